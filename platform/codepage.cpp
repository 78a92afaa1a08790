// Code pages through iconv.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <string>

#include "platform/codepage.h"
#include "platform/detail_text.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Naming the byte order matches char16_t as it lies in memory and keeps iconv from treating a byte
// order mark as part of the conversion.
const char* const kUtf16 = "UTF-16LE";
#else
const char* const kUtf16 = "UTF-16BE";
#endif

// Numbers without a case of their own go to iconv by pattern, so 1251 becomes "CP1251". Whether
// iconv knows that name only shows when the converter is opened.
std::string codePageName(UINT codePage) {
    switch (codePage) {
    case CP_ACP: return KryAnsiCodePageName();
    case CP_OEMCP: return "CP437";
    case CP_UTF8: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
    }
}

// Converters cached per thread (an iconv descriptor is not shareable).
class Converters {
public:
    // Runs when the thread ends. The cache owns the descriptors, so code that got one from get
    // must not close it.
    ~Converters() {
        for (auto& [key, cd] : open_) iconv_close(cd);
    }
    iconv_t get(const std::string& to, const std::string& from) {
        // The newline keeps the two names apart, so different pairs cannot run together into the
        // same key.
        std::string key = to + '\n' + from;
        auto it = open_.find(key);
        if (it != open_.end()) {
            // An earlier conversion may have stopped midway, as a strict decode does, and its
            // shift state would otherwise leak into the next text.
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return it->second;
        }
        iconv_t cd = iconv_open(to.c_str(), from.c_str());
        // A failed open is handed back but not stored, so the destructor never meets an invalid
        // descriptor and the next call tries again.
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        open_.emplace(std::move(key), cd);
        return cd;
    }

private:
    std::map<std::string, iconv_t> open_;
};
thread_local Converters converters;

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes text into out; characters the code page lacks become defaultChar.
bool encode(const std::string& codePage, std::u16string_view text, const std::string& defaultChar, std::string* out,
            bool* usedDefault) {
    // An unknown code page is the one failure here; unconvertible characters are not. usedDefault
    // is only ever set to true, so the caller has to start it at false.
    iconv_t cd = converters.get(codePage, kUtf16);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    std::size_t pos = 0;
    // The size is an estimate, not a limit: when the buffer fills up, the loop saves what is there
    // and goes round again.
    std::string buffer(text.size() * 4 + 16, '\0');
    while (pos < text.size()) {
        char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data() + pos));
        // iconv counts bytes while pos counts UTF-16 units, hence the doubling here and the
        // halving when pos is worked out again.
        std::size_t inLeft = (text.size() - pos) * 2;
        char* dst = buffer.data();
        std::size_t dstLeft = buffer.size();
        std::size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        // Saved at once, because the append below may allocate and change errno.
        int err = errno;
        // iconv converts as much as it can before it reports an error, so the output is kept on
        // failure too.
        out->append(buffer.data(), buffer.size() - dstLeft);
        pos = text.size() - inLeft / 2;
        if (r != static_cast<std::size_t>(-1)) break;
        // Only the buffer was full: pos already stands at the first unread unit, and no character
        // is replaced.
        if (err == E2BIG) continue;
        // EILSEQ or EINVAL: one character the code page cannot hold (or an
        // unpaired surrogate) becomes the default character.
        std::size_t skip = isHigh(text[pos]) && pos + 1 < text.size() && isLow(text[pos + 1]) ? 2 : 1;
        *out += defaultChar;
        *usedDefault = true;
        // U+1F600 is the pair D83D DE00, so skip is 2 and the pair gives one default character. A
        // D83D without its partner gives skip 1, and the unit after it is still converted.
        pos += skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush a stateful encoding.
    char* dst = buffer.data();
    std::size_t dstLeft = buffer.size();
    // With no input but an output buffer, iconv writes whatever brings the text back to its
    // initial shift state. Encodings without such states add nothing.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out->append(buffer.data(), buffer.size() - dstLeft);
    return true;
}

// The two failures are kept apart because MultiByteToWideChar reports a different last error for
// each.
enum class Decoded { Ok, UnknownCodePage, Invalid };

// The same loop as encode in the other direction: pos counts bytes and the output is measured in
// UTF-16 units. After Invalid, out holds the part decoded before the bad byte.
Decoded decode(const std::string& codePage, std::string_view bytes, bool strict, std::u16string* out) {
    iconv_t cd = converters.get(kUtf16, codePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) return Decoded::UnknownCodePage;
    out->clear();
    std::size_t pos = 0;
    std::u16string buffer(bytes.size() + 16, u'\0');
    while (pos < bytes.size()) {
        char* in = const_cast<char*>(bytes.data() + pos);
        std::size_t inLeft = bytes.size() - pos;
        char* dst = reinterpret_cast<char*>(buffer.data());
        std::size_t dstLeft = buffer.size() * 2;
        std::size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        int err = errno;
        out->append(buffer.data(), (buffer.size() * 2 - dstLeft) / 2);
        pos = bytes.size() - inLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG) continue;
        if (strict) return Decoded::Invalid;
        *out += u'\xFFFD';
        // Just one byte is passed over, so the bytes after a bad lead byte are tried again on
        // their own. A character cut off at the end of the input is handled in the same way.
        ++pos;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return Decoded::Ok;
}

}  // namespace

std::string KryAnsiCodePageName() {
    // The variable is read on every call, and one that is set but empty counts as unset.
    // Converters are cached by name, so a changed value simply selects another converter.
    const char* name = std::getenv("KRYQEL_ANSI_CODEPAGE");
    return name && *name ? name : "WINDOWS-1252";
}

UINT GetACP() {
    std::string name = KryAnsiCodePageName();
    // Only ASCII letters are raised, independent of the locale, so "windows-1252" matches the
    // prefix below.
    for (auto& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char* prefix : {"WINDOWS-", "CP"}) {
        std::size_t n = std::strlen(prefix);
        // The length test rejects a bare "CP", which the search for non-digits would let through.
        // "CP1252" fails the first prefix, matches the second and gives 1252.
        if (name.compare(0, n, prefix) == 0 && name.size() > n &&
            name.find_first_not_of("0123456789", n) == std::string::npos)
            return static_cast<UINT>(std::strtoul(name.c_str() + n, nullptr, 10));
    }
    if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
    return 0;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // -1 is the only negative length accepted. UTF-8 can hold every character, so asking for a
    // default character along with it is an error.
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // For "ab" with -1 the count is 3, terminator included. With an explicit length the result
    // ends in a zero only if the input did.
    std::size_t count = cchWideChar == -1 ? kry_platform::textLength(lpWideCharStr) + 1
                                          : static_cast<std::size_t>(cchWideChar);
    std::u16string_view text(lpWideCharStr, count);
    std::string bytes;
    bool usedDefault = false;
    if (CodePage == CP_UTF8) {
        // This check has to come before the conversion, because KryUtf8FromUtf16 turns unpaired
        // surrogates into U+FFFD and the error could no longer be seen.
        if (dwFlags & WC_ERR_INVALID_CHARS) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
                    ++i;
                } else if (isHigh(text[i]) || isLow(text[i])) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
            }
        }
        bytes = KryUtf8FromUtf16(text);
    } else {
        std::string defaultChar = lpDefaultChar ? std::string(1, *lpDefaultChar) : std::string("?");
        if (!encode(codePageName(CodePage), text, defaultChar, &bytes, &usedDefault)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // Set before the size checks, so a caller that only asks for the size, or whose buffer is too
    // small, learns it too.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    // The size is returned as an int, so a larger result cannot be reported.
    if (bytes.size() > static_cast<std::size_t>(0x7FFFFFFF)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (cbMultiByte == 0) return static_cast<int>(bytes.size());
    // The whole result is built first, so a buffer that is too small is left untouched.
    if (bytes.size() > static_cast<std::size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As in WideCharToMultiByte, -1 counts the terminator in, and it is converted with the text.
    std::size_t count = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::string_view bytes(lpMultiByteStr, count);
    bool strict = dwFlags & MB_ERR_INVALID_CHARS;
    std::u16string text;
    if (CodePage == CP_UTF8) {
        if (strict) {
            if (!kry_platform::decodeUtf8Strict(bytes, &text)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
        } else {
            text = KryUtf16FromUtf8(bytes);
        }
    } else if (Decoded d = decode(codePageName(CodePage), bytes, strict, &text); d != Decoded::Ok) {
        // An unknown code page is reported as a bad argument; ERROR_NO_UNICODE_TRANSLATION is left
        // for input that strict decoding refuses.
        SetLastError(d == Decoded::Invalid ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (text.size() > static_cast<std::size_t>(0x7FFFFFFF)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Sizes here are in UTF-16 units, not bytes, so a character outside the basic plane counts as
    // two.
    if (cchWideChar == 0) return static_cast<int>(text.size());
    if (text.size() > static_cast<std::size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), lpWideCharStr);
    return static_cast<int>(text.size());
}
