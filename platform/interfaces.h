/*
 * Declares the COM interfaces used by the platform and ties each one to its IID at compile time.
 * KRY_DEFINE_IID declares a small function for an interface, KryIidOf finds it through a tag type,
 * and the IID_ constants at the end are computed from that, so each value is written once. Off
 * Windows the interfaces are declared here as well; the IID functions are defined on both. The
 * order of methods is a binary contract: append or reorder nothing in a published interface.
 */
#pragma once
// The component object model's standard interfaces and their IIDs.
//
// An interface is a struct of pure virtual methods with no data members and
// no virtual destructor; the order of declaration is the position in the
// method table, exactly as on Windows. There is no __uuidof here: the IID of
// an interface comes from KryIidOf<Interface>() (or the IID_ constants).
// Declare the IID of a new interface once, next to it (same namespace):
//   KRY_DEFINE_IID(IqeNode, "f49263fb-4cdd-43ca-80b1-40729a16ddc3")

#include "platform/guid.h"
#include "platform/oleauto.h"

// The IID of an interface is found by argument-dependent lookup of
// kryInterfaceIid(KryIidTag<Interface>) in the interface's own namespace, so
// KRY_DEFINE_IID works in any namespace and never hands out a base's IID for
// an interface that lacks its own.
template <class Interface>
struct KryIidTag {};

// The tags of a base and a derived interface are unrelated types, so no conversion can pick the
// base's function. An interface without its own KRY_DEFINE_IID therefore fails to compile here.
template <class Interface>
constexpr IID KryIidOf() {
    return kryInterfaceIid(KryIidTag<Interface>{});
}

// KryGuid is consteval, so a malformed text stops the build. The function is constexpr and thus
// implicitly inline, so the header can be included in many sources without duplicate definitions.
#define KRY_DEFINE_IID(Interface, text) \
    [[maybe_unused]] constexpr IID kryInterfaceIid(KryIidTag<Interface>) { return KryGuid(text); }

#ifndef _WIN32
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// Takes positions 0 to 2 of every method table below, so each interface's own methods start at 3.
// With no virtual destructor, an object must not be deleted through an interface pointer; its life
// ends through Release.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

// Creates objects of one class. By COM's rules a non-null pUnkOuter asks for aggregation, and
// LockServer(TRUE) keeps the server loaded until it is balanced by LockServer(FALSE).
struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// Type information is not provided by this platform (a registered library describes no types);
// these two interfaces exist so that dispatch code compiles and keeps its
// method positions. Placeholder methods hold the positions nobody calls.
struct ITypeLib;
// Own methods run from position 3 to 21. The numbers in the comments mark some of them; inserting
// a method would shift everything after it.
struct ITypeInfo : IUnknown {
    // The void** outputs stand where Windows declares pointers to description structures. A
    // pointer of another type leaves the position and the shape of the call unchanged.
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(void** ppTypeAttr) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown** ppTComp) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, void** ppFuncDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, void** ppVarDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, DWORD* pRefType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
    // By COM's convention the first name is the member and any further ones are its parameters.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;  // 10
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INT invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                                                  WORD* pwOrdinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(DWORD hRefType, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INT invKind, PVOID* ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;
    // The forward declaration of ITypeLib above is enough for this pointer; the two interfaces
    // refer to each other, so one has to be declared ahead.
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
    // The three Release methods are the counterparts of GetTypeAttr, GetFuncDesc and GetVarDesc:
    // in COM a description goes back to the same object that handed it out.
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(void* pTypeAttr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(void* pFuncDesc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(void* pVarDesc) = 0;
};

// Own methods run from position 3 to 12. GetTypeInfoCount returns the count itself, unlike the
// method of that name in IDispatch, which returns an HRESULT and writes the count through a
// pointer.
struct ITypeLib : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, INT* pTKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(void** ppTLibAttr) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown** ppTComp) = 0;
    // In COM an index of -1 asks about the library itself rather than one of its types.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
    // In COM pcFound works both ways: on entry the room in the two arrays, on return the number of
    // entries filled.
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo,
                                               MEMBERID* rgMemId, USHORT* pcFound) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(void* pTLibAttr) = 0;
};

// Own methods take positions 3 to 6, so an interface derived from this one starts at 7. A
// late-bound caller first turns a name into a DISPID with GetIDsOfNames and then passes it to
// Invoke.
struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                    DISPID* rgDispId) = 0;
    // By the automation rules the arguments in pDispParams are stored last to first, so for f(a,
    // b) rgvarg[0] is b. puArgErr reports an index into that reversed array.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                             DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;
};
using LPDISPATCH = IDispatch*;

struct IEnumVARIANT : IUnknown {
    // By COM's rules S_FALSE means fewer than celt elements were delivered, and pCeltFetched may
    // be null only when celt is 1. The caller clears the VARIANTs it receives.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The copy starts at the current position of the original, and the two then advance
    // independently.
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** ppEnum) = 0;
};

// By COM's rules a caller asks this before reading the thread's error information, since an
// installed object might otherwise stem from an unrelated earlier call.
struct ISupportErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// The reading side of error information. The object's creator writes through ICreateErrorInfo,
// which is not derived from this interface, so it must use QueryInterface to get the pointer that
// SetErrorInfo takes.
struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

#endif  // _WIN32

// Defined outside the _WIN32 guard, so KryIidOf also works with the interfaces of the Windows
// headers. The values are the published COM IIDs; binaries built elsewhere compare against them,
// so they must not change.
KRY_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");
KRY_DEFINE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");
KRY_DEFINE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");
KRY_DEFINE_IID(ITypeInfo, "00020401-0000-0000-C000-000000000046");
KRY_DEFINE_IID(ITypeLib, "00020402-0000-0000-C000-000000000046");
KRY_DEFINE_IID(IEnumVARIANT, "00020404-0000-0000-C000-000000000046");
KRY_DEFINE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");
KRY_DEFINE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");
KRY_DEFINE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119");

#ifndef _WIN32
// These must follow the KRY_DEFINE_IID lines, because each is evaluated right here and needs its
// function already defined. Being inline, each constant is one object across all sources.
inline constexpr IID IID_IUnknown = KryIidOf<IUnknown>();
inline constexpr IID IID_IClassFactory = KryIidOf<IClassFactory>();
inline constexpr IID IID_IDispatch = KryIidOf<IDispatch>();
inline constexpr IID IID_ITypeInfo = KryIidOf<ITypeInfo>();
inline constexpr IID IID_ITypeLib = KryIidOf<ITypeLib>();
inline constexpr IID IID_IEnumVARIANT = KryIidOf<IEnumVARIANT>();
inline constexpr IID IID_ISupportErrorInfo = KryIidOf<ISupportErrorInfo>();
inline constexpr IID IID_IErrorInfo = KryIidOf<IErrorInfo>();
inline constexpr IID IID_ICreateErrorInfo = KryIidOf<ICreateErrorInfo>();
#endif  // _WIN32
