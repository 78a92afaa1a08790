/*
 * Converts GUIDs to and from their braced 38-character text. All formatting goes through
 * formatGuid and all parsing through KryGuidFromString; the COM-style functions add argument
 * checks, task memory and result codes around these two. CLSIDFromString alone goes further and
 * looks up unbraced text as a ProgID. Nothing here keeps state between calls.
 */
#include <cstring>

#include "platform/com.h"
#include "platform/detail_text.h"
#include "platform/guid.h"

namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The caller must ensure that at + digits lies within s, and at most 8 digits fit the result. "1F"
// gives 1 * 16 + 15 = 31. On a bad digit *out stays unchanged.
bool readHex(std::u16string_view s, std::size_t at, std::size_t digits, std::uint32_t* out) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int h = hexDigit(s[at + i]);
        if (h < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(h);
    }
    *out = v;
    return true;
}

// Needs room for 39 units: 38 of text and the terminator.
void formatGuid(REFGUID g, char16_t* out) {
    static const char hex[] = "0123456789ABCDEF";
    // Captures out by reference, so each call moves the shared write position on. Digits go out
    // highest first: 0x1A with two digits shifts by 4 for "1", then by 0 for "A".
    auto put = [&out](std::uint32_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) *out++ = static_cast<char16_t>(hex[(v >> (4 * i)) & 0xF]);
    };
    *out++ = u'{';
    put(g.Data1, 8);
    *out++ = u'-';
    put(g.Data2, 4);
    *out++ = u'-';
    put(g.Data3, 4);
    *out++ = u'-';
    // The first two bytes of Data4 form the fourth group, the other six the last.
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    *out++ = u'-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    *out++ = u'}';
    *out = 0;
}

#ifndef _WIN32
HRESULT allocGuidText(REFGUID g, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    formatGuid(g, *out);
    return S_OK;
}

#endif

}  // namespace

bool KryGuidFromString(std::u16string_view s, GUID* guid) {
    // The length is tested first, which keeps the fixed indexes here and in readHex inside the
    // text.
    if (s.size() != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
        s[24] != u'-')
        return false;
    // Parsed into a local, so a failure midway leaves *guid as it was. A null guid just validates
    // the text.
    GUID g{};
    std::uint32_t v;
    if (!readHex(s, 1, 8, &v)) return false;
    g.Data1 = v;
    if (!readHex(s, 10, 4, &v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!readHex(s, 15, 4, &v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Where each byte of Data4 starts; the step from 22 to 25 passes over the dash at 24.
    static const std::size_t at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(s, at[i], 2, &v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    if (guid) *guid = g;
    return true;
}

std::u16string KryGuidToString(REFGUID guid) {
    char16_t buffer[39];
    formatGuid(guid, buffer);
    // The length is given to leave the terminator out of the string.
    return std::u16string(buffer, 38);
}

#ifndef _WIN32
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < 39) return 0;
    formatGuid(rguid, lpsz);
    return 39;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return allocGuidText(rclsid, lplpsz); }
HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return allocGuidText(riid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    auto text = kry_platform::textView(lpsz);
    if (KryGuidFromString(text, pclsid)) return S_OK;
    // Text that starts with a brace is not tried as a ProgID, so a malformed GUID fails without a
    // lookup.
    if (!text.empty() && text[0] != u'{') {
        CLSID fromProgId;
        if (SUCCEEDED(CLSIDFromProgID(lpsz, &fromProgId))) {
            *pclsid = fromProgId;
            return S_OK;
        }
    }
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    if (!lpsz) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    auto text = kry_platform::textView(lpsz);
    // A failed parse leaves *lpiid unchanged, whereas CLSIDFromString sets its output to
    // GUID_NULL.
    if (KryGuidFromString(text, lpiid)) return S_OK;
    // As on Windows: the braced length that does not read as a GUID is a bad
    // interface string, any other text a bad argument.
    return text.size() == 38 && text.front() == u'{' && text.back() == u'}' ? CO_E_IIDSTRING : E_INVALIDARG;
}
#endif  // _WIN32
