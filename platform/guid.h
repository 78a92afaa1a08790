#pragma once
// GUIDs as text: the registry's "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" form.

#include <string>
#include <string_view>

#include "platform/types.h"

namespace kry_detail {
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr std::uint64_t hexField(std::string_view text, std::size_t at, std::size_t digits) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        int h = hexValue(text[at + i]);
        if (h < 0) throw "KryGuid: not a hex digit";  // compile-time only
        v = v * 16 + static_cast<std::uint64_t>(h);
    }
    return v;
}
}  // namespace kry_detail

// A GUID constant from its text, checked when compiling:
//   constexpr IID IID_IqeNode = KryGuid("f49263fb-4cdd-43ca-80b1-40729a16ddc3");
// Braces are optional; hex digits in either case.
consteval GUID KryGuid(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "KryGuid: expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(kry_detail::hexField(text, 0, 8));
    g.Data2 = static_cast<std::uint16_t>(kry_detail::hexField(text, 9, 4));
    g.Data3 = static_cast<std::uint16_t>(kry_detail::hexField(text, 14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(kry_detail::hexField(text, 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(kry_detail::hexField(text, 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(kry_detail::hexField(text, 24 + 2 * static_cast<std::size_t>(i), 2));
    return g;
}

#ifndef _WIN32
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex) and a
// terminator; returns 39 (characters written, terminator included) or 0 when
// cchMax is below 39.
extern "C" KRY_PLATFORM_API int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The same text in memory from CoTaskMemAlloc (free with CoTaskMemFree).
STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
STDAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Parses the braced form (hex digits in either case). A null text gives
// GUID_NULL. CLSIDFromString also accepts a registered ProgID; a text that is
// neither gives CO_E_CLASSSTRING.
STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Braced form only; anything else gives E_INVALIDARG.
STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

#endif  // _WIN32

// The braced text of a GUID, and the parse of one (braces required); false
// when the text is not a GUID.
KRY_PLATFORM_API std::u16string KryGuidToString(REFGUID guid);
KRY_PLATFORM_API bool KryGuidFromString(std::u16string_view text, GUID* guid);
