#pragma once
// Number and text conversions of the datalog encodings. Numbers are formatted and
// parsed without the C locale's help, so a datalog reads and writes the same
// whatever locale the host process has set. Datalog texts are 8-bit: a byte maps
// to the character of the same code (0 to 255) and back.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace datalog_format {

// Room for any formatted number, "%f" of the largest double included.
inline constexpr std::size_t kNumberRoom = 400;

// "%u" / "%d" of an integer.
template <typename T>
inline char* FormatInteger(char* out, T value) {
    return std::to_chars(out, out + 24, value).ptr;
}

// "%f" of a double: fixed notation with six decimals, as in the C locale.
inline char* FormatFixed(char* out, double value) {
    auto result = std::to_chars(out, out + kNumberRoom - 1, value, std::chars_format::fixed, 6);
    return result.ptr;
}

// Whitespace as strtol and strtod skip it.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a decimal integer as the C conversion functions do: leading blanks, an
// optional sign, digits; anything after the digits is ignored. The value is
// stored into `field` modulo its width, so a 32-bit field takes back every value
// written as "%u" or "%d". A field without digits leaves `field` as it is.
template <typename T>
inline bool ParseInteger(std::string_view text, T& field) {
    static_assert(std::is_integral_v<T>);
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        value = value > (UINT64_MAX - d) / 10 ? UINT64_MAX : value * 10 + d;
    }
    if (digits == 0) return false;
    if (negative) value = ~value + 1;
    field = static_cast<T>(static_cast<std::make_unsigned_t<T>>(value));
    return true;
}

// Reads a decimal (or "inf" / "nan") text as a double: leading blanks and an
// optional plus sign are skipped; anything after the number is ignored. A field
// that holds no number leaves `value` as it is.
inline bool ParseDouble(std::string_view text, double& value) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double parsed = 0.0;
    auto result = std::from_chars(text.data() + i, text.data() + text.size(), parsed);
    // A text beyond the range of a double is taken as no number.
    if (result.ec != std::errc()) return false;
    value = parsed;
    return true;
}

// A double as a float or double; a value beyond a float's range becomes infinite.
template <typename T>
inline T NarrowReal(double value) {
    if constexpr (std::is_same_v<T, float>) {
        constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
        if (value > kMax) return std::numeric_limits<float>::infinity();
        if (value < -kMax) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<T>(value);
}

// Cleans a quoted text field of the text encoding: one trailing line feed goes,
// then one trailing double quote, one leading blank and one leading double quote.
inline std::string_view CleanTextField(std::string_view field) {
    if (!field.empty() && field.back() == '\n') field.remove_suffix(1);
    if (!field.empty() && field.back() == '"') field.remove_suffix(1);
    if (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    if (!field.empty() && field.front() == '"') field.remove_prefix(1);
    return field;
}

// 8-bit bytes to characters, at most maxChars of them.
inline void AssignBytes(std::u16string& out, std::string_view bytes, std::size_t maxChars) {
    if (bytes.size() > maxChars) bytes = bytes.substr(0, maxChars);
    out.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

// Characters to 8-bit bytes, as far as the first zero character (the encodings
// end a text with a zero byte or a quote). A character beyond 255 has no byte
// and is written as '?'.
inline void AppendBytes(std::string& out, std::u16string_view text) {
    for (char16_t c : text) {
        if (c == 0) break;
        out.push_back(c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
    }
}

// Removes trailing blanks (U+0020).
inline void TrimTrailingBlanks(std::u16string& text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == u' ') --n;
    text.resize(n);
}

// Writes all of `bytes`; true when the stream took them.
inline bool WriteAll(std::FILE* file, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace datalog_format
