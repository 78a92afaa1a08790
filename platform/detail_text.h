#pragma once
// Text helpers shared by the platform's own sources (not part of its API).

#include <string>
#include <string_view>

#include "platform/types.h"

namespace kry_platform {

// Length of a zero-terminated UTF-16 text (0 for null).
inline std::size_t textLength(const char16_t* s) {
    if (!s) return 0;
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}
inline std::u16string_view textView(const char16_t* s) { return s ? std::u16string_view(s, textLength(s)) : std::u16string_view(); }

// ASCII case folding, as registry names compare.
inline char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
std::u16string foldAscii(std::u16string_view s);
bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b);
// ASCII and Latin-1 letters folded to lower case, as file names compare.
char16_t foldLatin1(char16_t c);

// File system paths. Bytes that are not UTF-8 map to U+DC80..U+DCFF and back,
// so that every name read from the disk can be given back to it.
std::u16string pathFromNative(std::string_view bytes);
// False for a path the file system cannot name (an unpaired surrogate outside
// the U+DC80..U+DCFF escapes).
bool pathToNative(std::u16string_view path, std::string* bytes);

// UTF-8 with failure on anything invalid (store and data files).
bool decodeUtf8Strict(std::string_view bytes, std::u16string* out);
void appendUtf8(std::string& out, char32_t cp);

}  // namespace kry_platform
