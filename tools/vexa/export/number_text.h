#pragma once
// A double's shortest exact text, the one std::to_chars(first, last, value) writes (the
// fewest digits that read back as the same double; fixed notation unless scientific is
// shorter). Whole numbers and decimals of up to four places, most of what the exports
// write, are written here without the general algorithm; the rest goes to std::to_chars.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vexa {

// The most ShortestText writes ("-2.2250738585072014e-308" is 24).
inline constexpr std::size_t kShortestTextMax = 32;

// Writes v at out (room for kShortestTextMax bytes); returns the end.
inline char* ShortestText(char* out, double v) {
    constexpr double kTwo53 = 9007199254740992.0;
    if (v > -kTwo53 && v < kTwo53) {
        const auto whole = static_cast<std::int64_t>(v);
        if (static_cast<double>(whole) == v) {
            // Below 2^53 a whole number's shortest digits are its own without the
            // trailing zeros; with at most four of those, fixed notation is never
            // longer than scientific ("10000" against "1e+04"). Zero's sign is kept
            // ("-0") by std::to_chars.
            const std::uint64_t magnitude = whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
            if (magnitude == 0 ? !std::signbit(v) : magnitude % 100000 != 0) return std::to_chars(out, out + kShortestTextMax, whole).ptr;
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
    return std::to_chars(out, out + kShortestTextMax, v).ptr;
}

}  // namespace vexa
