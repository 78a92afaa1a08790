#pragma once
// A double's export text: the shortest text that reads back as the double nearest to the
// value rounded to 15 significant digits, written as std::to_chars(first, last, value)
// writes that double (fixed notation unless scientific is shorter). Fifteen digits is what
// a double always carries through a decimal and back, so a raw 1862 at scale 0.1 reads
// "186.2" and not "186.20000000000002", while the store keeps the exact double.
//
// Whole numbers below 10^15 and decimals of up to four places below 2^32, most of what
// the exports write, have no more than 15 digits and are their own 15-digit rounding; they
// are written here without the general algorithm. The other normal doubles are rounded
// to 15 digits from std::to_chars' texts (exact, correctly rounded, made by libstdc++
// itself on every platform, never by the C library's printf; see FifteenDigits). Between 10^-300 and 10^300 two decimals of at
// most 15 digits never read as the same double, so those digits, without trailing zeros,
// are the shortest text of the double they read as. Beyond that (subnormals, whose
// precision is less, and values whose rounding would overflow), and for the whole numbers
// of 16 to 20 digits that std::to_chars writes with their exact digits, the rounded text
// is read back and that double written in its shortest form.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace vexa {

// The most ShortestText writes ("-2.2250738585072014e-308" is 24).
inline constexpr std::size_t kShortestTextMax = 32;

namespace number_text_detail {

// The plain way: the 15-digit text read back, and that double's shortest text; a value
// whose rounding reads as no double (it would overflow) keeps its own.
[[gnu::noinline]] inline char* ReadBack(char* out, double v) {
    char text[kShortestTextMax];
    const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 15).ptr;
    double rounded = v;
    const auto read = std::from_chars(text, end, rounded);
    if (read.ec != std::errc() || !std::isfinite(rounded)) rounded = v;
    return std::to_chars(out, out + kShortestTextMax, rounded).ptr;
}

// The digits and decimal exponent of scientific text ("d.ddde-xx" or "de+xx"); returns
// how many digits.
inline int ScientificDigits(const char* text, const char* end, char* digits, int& exponent) {
    // The exponent's two or three digits and its sign end the text.
    const char* e = end - 1;
    int value = 0, scale = 1;
    while (*e != '+' && *e != '-') {
        value += (*e-- - '0') * scale;
        scale *= 10;
    }
    exponent = *e == '-' ? -value : value;
    --e;  // the 'e'
    int n = 0;
    digits[n++] = text[0];
    for (const char* d = text + 2; d < e; ++d) digits[n++] = *d;
    return n;
}

// Writes |v| (normal, 10^-300 < |v| < 10^300) from its 15 digits, in the notation
// std::to_chars chooses: the shorter of fixed and scientific, fixed when as short.
//
// The digits come from the shortest text S of the value (std::to_chars' fastest form).
// When S has at most 15 digits, it is the value's 15-digit rounding: S is within half a
// unit in the last place of the value, far less than half a unit in the 15th digit. With
// 16 or 17 digits, rounding S at its 15th digit gives the value's rounding too, unless a
// halfway point H between two 15-digit decimals (a 16-digit number ending in 5) lies
// between the value and S or is S: any point between the value and S reads back as the
// value, so H would have been the shortest text (a 17-digit S) or, as short and nearer,
// chosen instead of S (a 16-digit S). Only S = H is left, and there the value's own digits
// decide: std::to_chars rounds it to 15 digits exactly.
[[gnu::noinline]] inline char* FifteenDigits(char* out, double magnitude) {
    char sci[kShortestTextMax];
    char digits[17];
    int exponent = 0;
    const char* end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific).ptr;
    int n = ScientificDigits(sci, end, digits, exponent);
    if (n == 16 && digits[15] == '5') {
        end = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 14).ptr;
        n = ScientificDigits(sci, end, digits, exponent);
    } else if (n > 15) {
        const bool up = digits[15] >= '5';
        n = 15;
        if (up) {
            int k = n - 1;
            while (k >= 0 && digits[k] == '9') digits[k--] = '0';
            if (k >= 0) {
                ++digits[k];
            } else {
                digits[0] = '1';
                n = 1;
                ++exponent;
            }
        }
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    const int absExponent = exponent < 0 ? -exponent : exponent;
    const int scientific = n + (n > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixed = exponent >= 0 ? (n <= exponent + 1 ? exponent + 1 : n + 1) : 1 - exponent + n;
    if (fixed <= scientific) {
        // From 10^15 on, std::to_chars writes a whole number's own digits, not zeros,
        // after the shortest ones ("9999999999999989760"); those few go the plain way.
        if (exponent >= 15) return ReadBack(out, magnitude);
        if (exponent >= 0) {
            for (int k = 0; k <= exponent; ++k) *out++ = k < n ? digits[k] : '0';
            if (n > exponent + 1) {
                *out++ = '.';
                for (int k = exponent + 1; k < n; ++k) *out++ = digits[k];
            }
        } else {
            *out++ = '0';
            *out++ = '.';
            for (int k = 1; k < -exponent; ++k) *out++ = '0';
            std::memcpy(out, digits, static_cast<std::size_t>(n));
            out += n;
        }
        return out;
    }
    *out++ = digits[0];
    if (n > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<std::size_t>(n - 1));
        out += n - 1;
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (absExponent >= 100) *out++ = static_cast<char>('0' + absExponent / 100);
    *out++ = static_cast<char>('0' + absExponent / 10 % 10);
    *out++ = static_cast<char>('0' + absExponent % 10);
    return out;
}

}  // namespace number_text_detail

// Writes v at out (room for kShortestTextMax bytes); returns the end. Zero keeps its sign
// ("-0"); infinities and NaN are written as std::to_chars writes them.
inline char* ShortestText(char* out, double v) {
    constexpr double kTen15 = 1e15;
    if (v > -kTen15 && v < kTen15) {
        const auto whole = static_cast<std::int64_t>(v);
        if (static_cast<double>(whole) == v) {
            // Below 10^15 a whole number's digits are its own without the trailing zeros;
            // with at most four of those, fixed notation is never longer than scientific
            // ("10000" against "1e+04").
            const std::uint64_t magnitude =
                whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
            if (magnitude == 0 ? !std::signbit(v) : magnitude % 100000 != 0)
                return std::to_chars(out, out + kShortestTextMax, whole).ptr;
        } else {
            // Between 0.001 and 2^32 a double's neighbours are far closer than 0.0001,
            // so at most one decimal of four places reads back as it, and it is the
            // nearest one to v * 10^4; dropping its trailing zeros gives the shortest
            // text, and fixed notation is the shorter there (or as short: "0.001").
            // The division is correctly rounded, as reading the text back is.
            const double magnitude = std::fabs(v);
            if (magnitude >= 0.001 && magnitude < 4294967296.0) {
                auto scaled = static_cast<std::uint64_t>(magnitude * 10000.0 + 0.5);
                if (static_cast<double>(scaled) / 10000.0 == magnitude) {
                    int places = 4;
                    while (scaled % 10 == 0) {
                        scaled /= 10;
                        --places;
                    }
                    static constexpr std::uint64_t kTen[] = {1, 10, 100, 1000, 10000};
                    if (v < 0) *out++ = '-';
                    out = std::to_chars(out, out + 24, scaled / kTen[places]).ptr;
                    *out++ = '.';
                    std::uint64_t fraction = scaled % kTen[places];
                    for (int k = places - 1; k >= 0; --k) {
                        out[k] = static_cast<char>('0' + fraction % 10);
                        fraction /= 10;
                    }
                    return out + places;
                }
            }
        }
    }
    const double magnitude = std::fabs(v);
    if (magnitude > 1e-300 && magnitude < 1e300) {
        if (v < 0) *out++ = '-';
        return number_text_detail::FifteenDigits(out, magnitude);
    }
    if (magnitude == 0 || !std::isfinite(v)) return std::to_chars(out, out + kShortestTextMax, v).ptr;
    return number_text_detail::ReadBack(out, v);
}

}  // namespace vexa
