#pragma once
// Automation strings (BSTR) and variants (VARIANT), laid out as on Windows.
//
// A BSTR points at the first character of a block that carries a 32-bit byte
// length just before that character and a 16-bit zero just after the last one.
// A null BSTR is the empty string everywhere.
//
// Variant conversions use the English (United States) locale whatever lcid is
// passed. Text to number: spaces around, a sign, "," grouping, a "." fraction
// and an exponent are accepted; fractions round half to even. Numbers to
// text: "1.5", "0.333333333333333" (15 digits), "1E+20". Dates to text:
// "3/13/2011 7:06:40 AM", the date alone at midnight, the time alone on day
// 0. VT_BOOL to text: "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL.
// Objects convert to VT_UNKNOWN / VT_DISPATCH by QueryInterface; a VT_DISPATCH
// object converts to other types through its value property (DISPID_VALUE).

#include <string_view>

#include "platform/types.h"

// ---- Text at the system's calls ---------------------------------------------

// The module's text is char16_t; the system's OLECHAR and WCHAR are char16_t here
// and wchar_t (also 16 bits) on Windows. These are the one place where one is
// taken for the other: text goes to a system call through KrySysText and comes
// back through KryText.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));
inline const OLECHAR* KrySysText(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }
inline OLECHAR* KrySysText(char16_t* text) { return reinterpret_cast<OLECHAR*>(text); }
inline const char16_t* KryText(const OLECHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* KryText(OLECHAR* text) { return reinterpret_cast<char16_t*>(text); }

// The text of a BSTR (empty for null), valid while the BSTR lives.
KRY_PLATFORM_API std::u16string_view KryBstrView(const OLECHAR* bstr);
// A new BSTR with a copy of the text (an empty, non-null BSTR for empty text);
// null only when out of memory.
KRY_PLATFORM_API BSTR KryBstrFromView(std::u16string_view text);

#ifndef _WIN32
struct IUnknown;
struct IDispatch;
struct SAFEARRAY;
struct IRecordInfo;

// ---- BSTR ----------------------------------------------------------------

// A new BSTR holding a copy of the zero-terminated text; null for null text.
extern "C" KRY_PLATFORM_API BSTR SysAllocString(const OLECHAR* psz);
// A new BSTR of ui characters copied from strIn; with null strIn the
// characters are left uninitialised (the terminator is still written).
extern "C" KRY_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// A new BSTR of len bytes copied from psz (uninitialised when psz is null).
extern "C" KRY_PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr with a new copy of psz (the old string is freed). FALSE when
// out of memory; *pbstr is then unchanged.
extern "C" KRY_PLATFORM_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
extern "C" KRY_PLATFORM_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
extern "C" KRY_PLATFORM_API void SysFreeString(BSTR bstrString);
// Characters (length / 2) and bytes of a BSTR; 0 for null.
extern "C" KRY_PLATFORM_API UINT SysStringLen(BSTR pbstr);
extern "C" KRY_PLATFORM_API UINT SysStringByteLen(BSTR bstr);


// ---- VARIANT -------------------------------------------------------------

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0FFF,
};

struct CY {
    LONGLONG int64;
};

struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
};

struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                FLOAT* pfltVal;
                DOUBLE* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                PVOID byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                struct {
                    PVOID pvRecord;
                    IRecordInfo* pRecInfo;
                };
            };
        };
        DECIMAL decVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT must keep the Windows layout");
static_assert(offsetof(VARIANT, lVal) == 8, "VARIANT value must follow the three reserved words");

#define V_VT(X) ((X)->vt)
#define V_I2(X) ((X)->iVal)
#define V_I4(X) ((X)->lVal)
#define V_I8(X) ((X)->llVal)
#define V_R4(X) ((X)->fltVal)
#define V_R8(X) ((X)->dblVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_DATE(X) ((X)->date)
#define V_BSTR(X) ((X)->bstrVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_UI1(X) ((X)->bVal)
#define V_ERROR(X) ((X)->scode)
#define V_BYREF(X) ((X)->byref)

// wFlags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_INVARIANT = 0x007F;

// VT_EMPTY, nothing else touched.
extern "C" KRY_PLATFORM_API void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, an interface reference) and leaves
// VT_EMPTY. DISP_E_BADVARTYPE for types this platform does not hold (arrays,
// records); the variant is then left as it was.
STDAPI VariantClear(VARIANTARG* pvarg);
// Clears pvargDest, then copies pvargSrc into it (a new BSTR, an added
// reference). Copying a variant onto itself does nothing.
STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts pvarSrc to type vt into pvargDest (which may be pvarSrc). On
// failure pvargDest is unchanged. Results: DISP_E_TYPEMISMATCH (the value
// cannot be read as that type, e.g. empty or non-numeric text for a number),
// DISP_E_OVERFLOW (out of the target's range), E_NOINTERFACE (an object
// without the requested interface), DISP_E_BADVARTYPE.
STDAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
STDAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                           VARTYPE vt);

// ---- Dispatch call frames ------------------------------------------------

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};
#endif  // _WIN32

#ifdef _WIN32
// The system declares the source of these as non-const, though it only reads it;
// these overloads let the same calls compile on both systems.
inline HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
    return ::VariantCopy(dest, const_cast<VARIANTARG*>(source));
}
inline HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
    return ::VariantChangeType(dest, const_cast<VARIANTARG*>(source), flags, vt);
}
inline HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt) {
    return ::VariantChangeTypeEx(dest, const_cast<VARIANTARG*>(source), lcid, flags, vt);
}
#endif
