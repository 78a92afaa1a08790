// Text as vexa passes it on.
#include "tools/vexa/base/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

#ifndef _WIN32
#include <locale.h>
#include <wctype.h>
#endif

#include "platform/codepage.h"

namespace vexa {

// Converts text between UTF-8, UTF-16 and the ANSI code page, and renders doubles, times and
// quoted fields for output. UTF-16 is the middle form: Shown and FoldCase go through Utf16 and
// come back through Utf8, and FromAnsi ends in Utf8 too, so a lone surrogate carrying a raw
// file-name byte becomes visible text at that last step. IsoTime builds on SplitTime and
// CivilFromDays, and SecondsFromIso runs the same calendar arithmetic backwards. Apart from the
// case locale, made once where the system is not Windows, no state is kept between calls.
std::u16string Utf16(std::string_view s) { return KryPathFromNative(s); }

std::string Utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Pairs are tested before the escape range below, since a low half may itself lie in
        // DC80..DCFF: D800 DC80 is the one character U+10080, while DC80 alone is the raw byte 80.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // A byte of a file name that is not UTF-8, shown as the byte it stands for.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp - 0xDC00));
            out += escape;
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // What is left here is an unpaired half outside the escape range; encoded directly it
            // would give bytes that are not valid UTF-8.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Each further byte carries six bits and the lead byte the rest: U+20AC becomes E2 82
            // AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string Shown(std::string_view text) { return Utf8(Utf16(text)); }

namespace {

#ifndef _WIN32
// The C library's Unicode case data (glibc's C.UTF-8 locale), made once; null where the
// system has none.
locale_t UnicodeCase() {
    // The first call makes the locale and later ones share it, from other threads too. A null is
    // kept as well, so a failed attempt is not repeated. The process's own locale stays untouched.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}
#endif

}  // namespace

std::string FoldCase(std::string_view utf8) {
    std::u16string text = Utf16(utf8);
#ifdef _WIN32
    // The system's own mappings, the same whatever the user's language.
    const int units = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    if (units > 0) {
        std::u16string upper(text.size(), u'\0'), lower(text.size(), u'\0');
        // Both calls must return as many units as they were given; a failure (0) falls through to
        // the ASCII letters at the end. Lower case is made from the upper-case result, which is
        // what brings ς and σ together.
        if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(text.data()), units,
                         reinterpret_cast<LPWSTR>(upper.data()), units) == units &&
            LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, reinterpret_cast<LPCWSTR>(upper.data()), units,
                         reinterpret_cast<LPWSTR>(lower.data()), units) == units)
            return Utf8(lower);
    }
#else
    if (const locale_t locale = UnicodeCase()) {
        std::u16string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                              text[i + 1] <= 0xDFFF;
            // Stepping i here consumes the low half, so the loop goes on with the next character.
            if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            // A lone surrogate (a byte of a file name that is no UTF-8) stays as it is.
            if (pair || c < 0xD800 || c > 0xDFFF)
                c = static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), locale), locale));
            // Splits what was joined above: U+10428 gives D801 DC28.
            if (c >= 0x10000) {
                out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(c));
            }
        }
        return Utf8(out);
    }
#endif
    std::string out(utf8);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Goes through UTF-16 like the other paths, so a name with raw bytes gets the same \xNN
    // spelling whichever path folded it.
    return Utf8(Utf16(out));
}

std::string ToAnsi(std::u16string_view text) {
    if (const std::size_t end = text.find(u'\0'); end != std::u16string_view::npos) text = text.substr(0, end);
    if (text.empty()) return {};
    const bool utf8 = GetACP() == CP_UTF8;
    // Declared outside the block because text becomes a view into it and is read until the end of
    // the function.
    std::u16string single;
    if (!utf8) {
        // A character beyond 16 bits as one the code page cannot hold, not as two.
        single.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() &&
                              text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            single.push_back(pair ? u'\uFFFD' : text[i]);
            i += pair;
        }
        text = single;
    }
    // WideCharToMultiByte fails for UTF-8 when given WC_NO_BEST_FIT_CHARS, so the flag goes to the
    // other code pages alone.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int units = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    const auto* wide = reinterpret_cast<LPCWCH>(text.data());
    // This call measures and the next one writes. As the length is passed, no terminating zero is
    // counted or added.
    const int needed = WideCharToMultiByte(CP_ACP, flags, wide, units, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    const int size = WideCharToMultiByte(CP_ACP, flags, wide, units, bytes.data(), needed, nullptr, nullptr);
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return bytes;
}

std::string FromAnsi(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    // If the system cannot convert at all, the bytes are returned as they came.
    if (n <= 0) return std::string(bytes);
    std::u16string wide(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<LPWSTR>(wide.data()), n);
    return Utf8(wide);
}

std::string AnsiCodePageName() { return KryAnsiCodePageName(); }

std::string NativePath(std::u16string_view path) {
#ifndef _WIN32
    std::string bytes;
    if (KryPathToNative(path, &bytes)) return bytes;
#endif
    return Utf8(path);
}

std::string FormatDouble(double value) {
    // Handled before to_chars so that a NaN with its sign bit set also reads "nan".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer holds it and the
    // error code is not looked at. The decimal point does not depend on the locale.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 in eras of 400 years (146097 days), with years starting in March so
    // that the leap day comes last. Day 0 becomes 719468: era 4, day 135080 of it, year 369 and
    // day 306 of that year, which is month 10 from March, so 1 January.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year and belong to the next civil one: 1969 above
    // becomes 1970.
    if (m <= 2) ++y;
}
}  // namespace

bool SplitTime(double seconds, std::int64_t& days, int& secondsOfDay, int& milliseconds) {
    // A NaN would pass the limit, as comparing it is false, so it needs its own test. The limit
    // keeps the cast to 64 bits in range.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13) return false;
    double whole = std::floor(seconds);
    auto ms = static_cast<int>(std::llround((seconds - whole) * 1000.0));
    auto total = static_cast<std::int64_t>(whole);
    // 1.9996 has 999.6 ms after its whole second, which rounds to 1000 and gives 2 s and 0 ms.
    if (ms == 1000) {
        ms = 0;
        ++total;
    }
    // Integer division rounds towards zero, so negative totals are rounded down by hand: -1 gives
    // day -1 and second 86399, keeping the second of the day in 0..86399.
    days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    secondsOfDay = static_cast<int>(total - days * 86400);
    milliseconds = ms;
    return true;
}

std::string IsoTime(double seconds) {
    std::int64_t days;
    int rest, ms;
    if (!SplitTime(seconds, days, rest, ms)) return FormatDouble(seconds);
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    char buffer[64];
    if (ms != 0) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                      rest / 3600, rest / 60 % 60, rest % 60, ms);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                      rest / 3600, rest / 60 % 60, rest % 60);
    }
    return buffer;
}

double SecondsFromIso(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS, digit by digit (the stores hold millions of these).
    const auto number = [&](std::size_t at, std::size_t digits, int& out) {
        out = 0;
        for (std::size_t k = at; k < at + digits; ++k) {
            if (k >= t.size() || t[k] < '0' || t[k] > '9') return false;
            out = out * 10 + (t[k] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec;
    // The length test comes first: it covers the separators read here and t[19] below, and 20 is
    // the shortest form, ending in Z.
    if (t.size() < 20 || !number(0, 4, y) || t[4] != '-' || !number(5, 2, mo) || t[7] != '-' || !number(8, 2, d) ||
        t[10] != 'T' || !number(11, 2, h) || t[13] != ':' || !number(14, 2, mi) || t[16] != ':' || !number(17, 2, sec))
        return std::nan("");
    double fraction = 0;
    std::size_t at = 19;
    if (t[at] == '.') {
        double scale = 0.1;
        for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, scale /= 10) fraction += (t[at] - '0') * scale;
    }
    // The length is compared before t[at] is read, since the digits may have run to the end of the
    // text. Second 60 is let through for leap seconds and counts as the first second of the next
    // minute.
    if (at + 1 != t.size() || t[at] != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return std::nan("");
    // Days from the civil date (proleptic Gregorian).
    const int yy = y - (mo <= 2);
    // The inverse of CivilFromDays. 2024-05-14 is era 5, year 24 of it, day 74 from 1 March (61 +
    // 14 - 1), so day 8840 of the era, and 730485 + 8840 - 719468 gives day 19857.
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(yy - era * 400);
    const unsigned doy = (153 * static_cast<unsigned>(mo + (mo > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const double days = static_cast<double>(era) * 146097.0 + static_cast<double>(doe) - 719468.0;
    return days * 86400.0 + h * 3600.0 + mi * 60.0 + sec + fraction;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // A quote inside is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Unsigned, because a negative char from a UTF-8 sequence would pass the test for control
        // characters below. Bytes from 80 up are copied as they are, so the caller must pass
        // UTF-8.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace vexa
