#pragma once
// Calls into outside components: every result is checked, and a failure is raised
// as an HRESULT error carrying the result, the interface's IID and, when the object
// supports error information for that interface, the object's error information.

#include "host/com_ptr.h"
#include "host/hresult_error.h"
#include "platform/platform.h"

// Raises the HRESULT error for a failed call on `object` through interface `iid`.
[[noreturn]] void RaiseCallFailure(IUnknown* object, HRESULT hr, REFIID iid);

// Checks the result of a call made on `object` through interface I.
template <class I>
inline HRESULT Check(I* object, HRESULT hr) {
    if (FAILED(hr)) RaiseCallFailure(object, hr, KryIidOf<I>());
    return hr;
}
template <class I>
inline HRESULT Check(const CComRef<I>& object, HRESULT hr) {
    return Check(object.Get(), hr);
}

// A required object (a raw pointer or a CComRef): null is raised as E_POINTER.
template <class P>
inline P& Required(P& object) {
    if (!object) throw CHResultError(E_POINTER);
    return object;
}

// Creates an outside component by ProgID and asks it for `iid`: CLSIDFromProgID,
// CoCreateInstance (no outer object, every context) for IUnknown, OleRun, then
// QueryInterface. Any failure leaves the result empty and is not reported here;
// whoever needs the object later raises E_POINTER.
IUnknown* CreateByProgIdRaw(const char16_t* progId, REFIID iid);
template <class I>
CComRef<I> CreateByProgId(const char16_t* progId) {
    return CComRef<I>::Adopt(static_cast<I*>(static_cast<void*>(CreateByProgIdRaw(progId, KryIidOf<I>()))));
}
