// The exports' number text is byte for byte what std::to_chars writes: the shortcuts for
// whole numbers and short decimals must agree with it at their edges (where fixed
// notation gives way to scientific, where a decimal stops reading back as the double)
// and on numbers of every size.
#include "tools/vexa/export/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Shortest(double v) {
    char text[vexa::kShortestTextMax];
    return std::string(text, vexa::ShortestText(text, v));
}

std::string Reference(double v) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// v and its nearest neighbours on both sides, each with both signs.
void ExpectAround(double v, int steps = 3) {
    double up = v, down = v;
    for (int k = 0; k <= steps; ++k) {
        for (double x : {up, down, -up, -down}) {
            if (!std::isfinite(x)) continue;
            ASSERT_EQ(Shortest(x), Reference(x)) << std::hexfloat << x;
        }
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
    }
}

TEST(NumberText, TheEdgesOfTheShortcutsReadAsStdToChars) {
    const struct {
        double value;
        const char* text;
    } known[] = {
        {0.0, "0"}, {-0.0, "-0"}, {7.0, "7"}, {-42.0, "-42"}, {10000.0, "10000"}, {99999.0, "99999"},
        {100000.0, "1e+05"}, {320000.0, "320000"}, {1200000.0, "1200000"}, {10000000.0, "1e+07"},
        {2.79, "2.79"}, {-186.2, "-186.2"}, {0.001, "0.001"}, {0.0015, "0.0015"}, {0.0001, "1e-04"},
        {0.00012, "0.00012"}, {186.20000000000002, "186.20000000000002"}, {1e-05, "1e-05"},
        {9007199254740992.0, "9007199254740992"}, {1e22, "1e+22"}, {5e-324, "5e-324"},
    };
    for (const auto& k : known) {
        EXPECT_EQ(Shortest(k.value), k.text) << k.text;
        EXPECT_EQ(Reference(k.value), k.text) << k.text;
    }
    // Where the shortcuts start and stop, and powers of ten on both sides of them.
    for (double edge : {0.001, 0.0001, 4294967296.0, 9007199254740992.0, 100000.0, 1e5 + 0.5, 0.5, 1.0})
        ExpectAround(edge, 8);
    for (int e = -20; e <= 20; ++e) ExpectAround(std::pow(10.0, e));
}

TEST(NumberText, NumbersOfEverySizeReadAsStdToChars) {
    // Every decimal of up to five places below 20.
    for (int m = 0; m <= 2000000; m += 7)
        for (double scale : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0}) ASSERT_EQ(Shortest(m / scale), Reference(m / scale)) << m / scale;
    std::mt19937_64 random(20240515);
    std::uniform_int_distribution<int> places(0, 6);
    for (int i = 0; i < 300000; ++i) {
        // Any bit pattern; decimals of every length and size, and their neighbours; a
        // float widened (a sensor's reading); whole numbers with trailing zeros.
        std::uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        double decimal = static_cast<double>(random() >> (random() % 64)) / std::pow(10.0, places(random));
        double widened = static_cast<double>(static_cast<float>(decimal));
        double round = static_cast<double>(static_cast<std::int64_t>(random() % 100000) * std::pow(10.0, places(random)));
        for (double v : {any, decimal, -decimal, std::nextafter(decimal, 0.0), std::nextafter(decimal, 1e300), widened, round}) {
            if (!std::isfinite(v)) continue;
            ASSERT_EQ(Shortest(v), Reference(v)) << std::hexfloat << v;
        }
    }
}

}  // namespace
