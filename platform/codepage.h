#pragma once
// Code-page conversion. The ANSI code page (CP_ACP) is the iconv encoding
// named by $KRYQEL_ANSI_CODEPAGE, "WINDOWS-1252" when that is unset; CP_OEMCP
// is "CP437"; CP_UTF8 is UTF-8; any other number n is iconv's "CP<n>".
// Characters the code page cannot represent become the default character,
// "?" unless lpDefaultChar gives another.

#include <string>
#include <string_view>

#include "platform/errors.h"

#ifndef _WIN32
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

// cchWideChar -1: the text is zero-terminated and the terminator is converted
// too. cbMultiByte 0: returns the size needed. Returns the bytes written, or
// 0 with the last error ERROR_INSUFFICIENT_BUFFER (buffer too small),
// ERROR_INVALID_PARAMETER (bad arguments or an unknown code page) or
// ERROR_NO_UNICODE_TRANSLATION (CP_UTF8 with WC_ERR_INVALID_CHARS and an
// unpaired surrogate).
STDAPI_(int) WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                 LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                 LPBOOL lpUsedDefaultChar);
// The other way; bytes that do not decode become U+FFFD (or fail with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS).
STDAPI_(int) MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                 LPWSTR lpWideCharStr, int cchWideChar);
// The number of the ANSI code page when its name has one ("WINDOWS-1252",
// "CP1252" give 1252), else 0.
STDAPI_(UINT) GetACP();
#endif  // _WIN32

// The iconv name of the ANSI code page in use.
KRY_PLATFORM_API std::string KryAnsiCodePageName();
// UTF-16 and UTF-8: unpaired surrogates become U+FFFD, invalid UTF-8 bytes too.
KRY_PLATFORM_API std::string KryUtf8FromUtf16(std::u16string_view text);
KRY_PLATFORM_API std::u16string KryUtf16FromUtf8(std::string_view text);
// File names between the bytes of the file system and UTF-16, without loss: bytes that
// are not UTF-8 become the lone surrogates U+DC80..U+DCFF and go back to the same bytes.
// KryPathToNative is false for a path no file can have: a zero code unit or a lone
// surrogate outside those escapes.
KRY_PLATFORM_API std::u16string KryPathFromNative(std::string_view bytes);
KRY_PLATFORM_API bool KryPathToNative(std::u16string_view path, std::string* bytes);
