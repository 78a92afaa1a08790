/*
 * Gives code written against the Windows types the same names on either kind of platform. Under
 * _WIN32 it pulls in the system headers and sets the export macros; elsewhere it defines
 * fixed-width aliases, so LONG and ULONG stay 32 bits even where the native long has 64. Result
 * codes are signed integers whose top bit means failure, and the helpers that test, build and
 * split them rest on that layout. The static_asserts stop the build if a character is not two
 * bytes or a GUID not sixteen.
 */
#pragma once
// The component object model's basic vocabulary on this platform: scalar types,
// result codes, GUIDs and the calling and export conventions. On Windows the
// system headers provide all of this.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

// The project's own helpers are linked statically into every binary there.
#define KRY_PLATFORM_API
// Sets C linkage only; the macro by itself does not mark a function as a DLL export.
#define KRY_MODULE_EXPORT extern "C"
static_assert(sizeof(OLECHAR) == 2);
#else

// Keeps the symbol visible to other binaries even when the build hides symbols by default.
#define KRY_PLATFORM_API __attribute__((visibility("default")))
#define STDMETHODCALLTYPE
#define STDAPI extern "C" KRY_PLATFORM_API HRESULT
// For functions that return something other than an HRESULT, which STDAPI fixes as the result
// type.
#define STDAPI_(type) extern "C" KRY_PLATFORM_API type
// Exports of a component module (DllGetClassObject and the rest).
#define KRY_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

using HRESULT = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using VARTYPE = std::uint16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCWCH = const WCHAR*;

using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPCCH = const char*;
using FLOAT = float;
using DOUBLE = double;
using SCODE = std::int32_t;
using LSTATUS = std::int32_t;
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using LPBOOL = BOOL*;
using HANDLE = void*;
using LPHANDLE = HANDLE*;

// Longest path the Windows-shaped calls accept in a fixed buffer, terminator included.
constexpr DWORD MAX_PATH = 260;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// All sixteen bits are set, so a bitwise NOT gives VARIANT_FALSE. It differs from TRUE, so compare
// against zero rather than mixing the two.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The failure codes do not fit a positive 32-bit integer, so they are written unsigned and cast:
// 0x80004005 becomes -2147467259.
constexpr HRESULT kryHr(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr HRESULT S_OK = 0;
// A success code: SUCCEEDED accepts it, while a comparison with S_OK does not.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = kryHr(0x80004001);
constexpr HRESULT E_ABORT = kryHr(0x80004004);
// Codes of the form 0x8007xxxx wrap a system error number; this one equals HRESULT_FROM_WIN32(6).
constexpr HRESULT E_HANDLE = kryHr(0x80070006);
constexpr HRESULT E_NOINTERFACE = kryHr(0x80004002);
constexpr HRESULT E_POINTER = kryHr(0x80004003);
constexpr HRESULT E_FAIL = kryHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = kryHr(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = kryHr(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = kryHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = kryHr(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = kryHr(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = kryHr(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = kryHr(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = kryHr(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = kryHr(0x80040151);
constexpr HRESULT REGDB_E_IIDNOTREG = kryHr(0x80040155);
constexpr HRESULT CO_E_CLASSSTRING = kryHr(0x800401F3);
constexpr HRESULT CO_E_NOTINITIALIZED = kryHr(0x800401F0);
constexpr HRESULT CO_E_DLLNOTFOUND = kryHr(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = kryHr(0x800401F9);
constexpr HRESULT CO_E_OBJNOTREG = kryHr(0x800401FB);
constexpr HRESULT CO_E_IIDSTRING = kryHr(0x800401F4);
constexpr HRESULT RPC_E_CHANGED_MODE = kryHr(0x80010106);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = kryHr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = kryHr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = kryHr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = kryHr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = kryHr(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = kryHr(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = kryHr(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = kryHr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = kryHr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = kryHr(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = kryHr(0x8002000C);
constexpr HRESULT DISP_E_ARRAYISLOCKED = kryHr(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = kryHr(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = kryHr(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = kryHr(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = kryHr(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = kryHr(0x80029C4A);

// The severity bit is the sign bit, so S_FALSE and other positive codes count as success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr DWORD FACILITY_WIN32 = 7;
constexpr DWORD FACILITY_ITF = 4;
// severity must be 0 or 1. Only code is masked, so a facility wider than 15 bits would spill into
// the severity bit. MAKE_HRESULT(1, FACILITY_ITF, 0x200) gives 0x80040200.
constexpr HRESULT MAKE_HRESULT(DWORD severity, DWORD facility, DWORD code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | (code & 0xFFFF));
}
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFF; }
// The mask drops the severity bit and the two bits below it: 0x80070005 shifts to 0x8007 and
// leaves 7.
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFF; }
// A system error code (ERROR_*) as an HRESULT; 0 and values that already are
// HRESULTs pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    // Read as signed, 0 and values with the top bit set are not positive and pass through. Error 5
    // becomes 0x80070005; bits of a positive error above the low sixteen are lost.
    return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                            : static_cast<HRESULT>((error & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// The fields add up to 4 + 2 + 2 + 8 bytes with no padding, which the assertion below checks.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Being inline, this is one object shared by the whole program, with the same address wherever the
// header is included.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

static_assert(sizeof(GUID) == 16);
static_assert(sizeof(OLECHAR) == 2);
#endif  // _WIN32
