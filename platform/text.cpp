/*
 * Converts between UTF-8 bytes and UTF-16, and folds letter case. decodeOne and nextCodePoint each
 * read one code point, appendUtf8 and appendUtf16 each write one, and the conversions are loops
 * that join a reader to a writer. The loops differ in how they treat malformed input:
 * decodeUtf8Strict refuses it, the path pair carries stray bytes through as lone low surrogates,
 * and the Kry text pair replaces it with U+FFFD.
 */
#include "platform/codepage.h"
#include "platform/detail_text.h"

namespace kry_platform {

std::u16string foldAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = foldAscii(c);
    return out;
}

bool equalsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    // The lengths must match before the loop, which indexes b by the size of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

char16_t foldLatin1(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    // 0xD7 is the multiplication sign; adding 32 would turn it into 0xF7, the division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

// Does not check cp: callers must keep surrogates out, as they would be written as three-byte
// sequences. U+20AC gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// One UTF-8 sequence at bytes[i]; returns its length, 0 when invalid.
std::size_t decodeOne(std::string_view bytes, std::size_t i, char32_t* cp) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t v;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, v = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, v = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > bytes.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Lead bytes F5 to F7
    // pass the tests above and are stopped by the upper limit.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

// The code point at s[i] (a pair counts as one); unpaired surrogates as they are.
char32_t nextCodePoint(std::u16string_view s, std::size_t& i) {
    char16_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

bool decodeUtf8Strict(std::string_view bytes, std::u16string* out) {
    out->clear();
    // UTF-16 never needs more units than the UTF-8 had bytes.
    out->reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t len = decodeOne(bytes, i, &cp);
        // On failure out keeps the part decoded so far.
        if (!len) return false;
        appendUtf16(*out, cp);
        i += len;
    }
    return true;
}

std::u16string pathFromNative(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t len = decodeOne(bytes, i, &cp);
        if (len) {
            appendUtf16(out, cp);
            i += len;
        } else {
            // decodeOne accepts every byte below 0x80, so this yields DC80 to DCFF, which
            // pathToNative turns back into the byte. The bytes 61 FF 62 become 0061 DCFF 0062.
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

bool pathToNative(std::u16string_view path, std::string* bytes) {
    bytes->clear();
    bytes->reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        char32_t cp = nextCodePoint(path, i);
        // A native path ends at its first zero byte, so an embedded zero would cut the name short.
        if (cp == 0) return false;
        if (isSurrogate(cp)) {
            if (cp >= 0xDC80 && cp <= 0xDCFF) {
                *bytes += static_cast<char>(cp - 0xDC00);
                continue;
            }
            return false;
        }
        appendUtf8(*bytes, cp);
    }
    return true;
}

}  // namespace kry_platform

std::u16string KryPathFromNative(std::string_view bytes) { return kry_platform::pathFromNative(bytes); }

bool KryPathToNative(std::u16string_view path, std::string* bytes) {
    return bytes != nullptr && kry_platform::pathToNative(path, bytes);
}

std::string KryUtf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = kry_platform::nextCodePoint(text, i);
        kry_platform::appendUtf8(out, kry_platform::isSurrogate(cp) ? 0xFFFD : cp);
    }
    return out;
}

std::u16string KryUtf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t len = kry_platform::decodeOne(text, i, &cp);
        if (len) {
            kry_platform::appendUtf16(out, cp);
            i += len;
        } else {
            // One replacement for each refused byte: text ending in the cut-off sequence E2 82
            // gets two.
            out += u'\xFFFD';
            ++i;
        }
    }
    return out;
}
