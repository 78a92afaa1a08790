// The exports' number text is the shortest text of the double that the value, rounded
// to 15 significant digits, reads back as: byte for byte what a plain reference makes of
// it (std::to_chars with 15 digits, read back with std::from_chars, written again with
// std::to_chars). The shortcuts for whole numbers and short decimals and the digit path
// must agree with it at their edges (where fixed notation gives way to scientific, where
// a decimal stops reading back as the double, at 10^15 where a whole number gets a 16th
// digit, at the far ends of the range) and on numbers of every size.
#include "tools/vexa/export/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Text(double v) {
    char text[vexa::kShortestTextMax];
    char* end = vexa::ShortestText(text, v);
    EXPECT_LE(static_cast<std::size_t>(end - text), vexa::kShortestTextMax);
    return std::string(text, end);
}

std::string Reference(double v) {
    char text[64];
    const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 15).ptr;
    double rounded = v;
    const auto read = std::from_chars(text, end, rounded);
    // A rounding past the largest double reads as none: the value keeps its own text.
    if (read.ec != std::errc()) rounded = v;
    return std::string(text, std::to_chars(text, text + sizeof text, rounded).ptr);
}

// v and its nearest neighbours on both sides, each with both signs.
void ExpectAround(double v, int steps = 3) {
    double up = v, down = v;
    for (int k = 0; k <= steps; ++k) {
        for (double x : {up, down, -up, -down}) {
            if (!std::isfinite(x)) continue;
            ASSERT_EQ(Text(x), Reference(x)) << std::hexfloat << x;
        }
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    }
}

TEST(NumberText, KnownTextsAndTheEdgesOfEachPath) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } known[] = {
        {0.0, "0"}, {-0.0, "-0"}, {7.0, "7"}, {-42.0, "-42"}, {10000.0, "10000"}, {99999.0, "99999"},
        {100000.0, "1e+05"}, {320000.0, "320000"}, {1200000.0, "1200000"}, {10000000.0, "1e+07"},
        {2.79, "2.79"}, {-186.2, "-186.2"}, {0.001, "0.001"}, {0.0015, "0.0015"}, {0.0001, "1e-04"},
        {0.00012, "0.00012"}, {1e-05, "1e-05"}, {1e22, "1e+22"}, {5e-324, "5e-324"},
        // What 15 digits change: a scaled raw value, a sum, a float widened, the last
        // digits of a long whole number.
        {1862 * 0.1, "186.2"}, {186.20000000000002, "186.2"}, {0.1 + 0.2, "0.3"}, {-(0.1 + 0.2), "-0.3"},
        {static_cast<double>(2.79f), "2.78999996185303"}, {1.0 / 3.0, "0.333333333333333"},
        {999999999999999.0, "999999999999999"}, {1e15, "1e+15"}, {1e15 + 1, "1e+15"},
        {1234567890123456.0, "1234567890123460"}, {9007199254740992.0, "9007199254740990"},
        {1e16, "1e+16"}, {1e16 + 2, "1e+16"}, {9999999999999989760.0, "9999999999999989760"},
        {123456789.123456789, "123456789.123457"},
        {52.520008333333335, "52.5200083333333"}, {13.404954000000001, "13.404954"},
        {0.000123456789012345678, "0.000123456789012346"}, {1.5e-7, "1.5e-07"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {1.79769313486231e308, "1.79769313486231e+308"}, {2.2250738585072014e-308, "2.2250738585072e-308"},
        {inf, "inf"}, {-inf, "-inf"}, {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(Text(k.value), k.text) << k.text;
        if (std::isfinite(k.value)) {
            EXPECT_EQ(Reference(k.value), k.text) << k.text;
        }
    }
    // Where the shortcuts and the digit path start and stop, and powers of ten on both
    // sides of them, into the subnormals and up to the largest double.
    for (double edge : {0.001, 0.0001, 4294967296.0, 1e15, 9007199254740992.0, 1e16, 1e20, 1e21, 100000.0,
                        1e5 + 0.5, 0.5, 1.0, 1e-300, 1e300, 2.2250738585072014e-308, 5e-324, 1.7976931348623157e308})
        ExpectAround(edge, 8);
    for (int e = -323; e <= 308; ++e) ExpectAround(std::pow(10.0, e));
}

TEST(NumberText, NumbersOfEverySizeReadAsTheReference) {
    // Every decimal of up to five places below 20.
    for (int m = 0; m <= 2000000; m += 7)
        for (double scale : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0})
            ASSERT_EQ(Text(m / scale), Reference(m / scale)) << m / scale;
    std::mt19937_64 random(20240515);
    std::uniform_int_distribution<int> places(0, 6);
    for (int i = 0; i < 300000; ++i) {
        // Any bit pattern; decimals of every length and size, and their neighbours; a
        // float widened (a sensor's reading); whole numbers with trailing zeros; a raw
        // count at a scale; a sum of two short decimals.
        std::uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        double decimal = static_cast<double>(random() >> (random() % 64)) / std::pow(10.0, places(random));
        double widened = static_cast<double>(static_cast<float>(decimal));
        double round = static_cast<double>(static_cast<std::int64_t>(random() % 100000) * std::pow(10.0, places(random)));
        double scaled = static_cast<double>(random() % 1000000) * 0.1;
        // Halfway between two 15-digit decimals: 16 digits ending in 5, at any exponent
        // (the double nearest it is above or below, its shortest text often it).
        const std::string half = std::to_string(100000000000000 + random() % 900000000000000) + "5e" +
                                 std::to_string(static_cast<int>(random() % 600) - 300);
        double halfway = std::strtod(half.c_str(), nullptr);
        double sum = static_cast<double>(random() % 1000) / 10 + static_cast<double>(random() % 1000) / 100;
        for (double v : {any, decimal, -decimal, std::nextafter(decimal, 0.0), std::nextafter(decimal, 1e300), widened,
                         round, scaled, sum, halfway, std::nextafter(halfway, 0.0), std::nextafter(halfway, 1e300)}) {
            if (!std::isfinite(v)) continue;
            ASSERT_EQ(Text(v), Reference(v)) << std::hexfloat << v;
        }
    }
}

}  // namespace
