/*
 * Turns failed component calls into thrown CHResultError objects and creates components by ProgID,
 * where a failure at any step yields null instead.
 */
#include "host/checked_call.h"

void RaiseCallFailure(IUnknown* object, HRESULT hr, REFIID iid) {
    CComRef<IErrorInfo> info;
    if (object) {
        CComRef<ISupportErrorInfo> support;
        if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid())) && support &&
            support->InterfaceSupportsErrorInfo(iid) == S_OK) {
            // S_FALSE means no error object is set, and SUCCEEDED would accept it.
            if (GetErrorInfo(0, info.Out()) != S_OK) info.Reset();
        }
    }
    // The exception adds its own reference, so info can release during unwinding.
    throw CHResultError(hr, iid, info.Get());
}

IUnknown* CreateByProgIdRaw(const char16_t* progId, REFIID iid) {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(KrySysText(progId), &clsid))) return nullptr;
    CComRef<IUnknown> unknown;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.OutVoid())) || !unknown)
        return nullptr;
    if (FAILED(OleRun(unknown.Get()))) return nullptr;
    void* wanted = nullptr;
    if (FAILED(unknown->QueryInterface(iid, &wanted))) return nullptr;
    // The caller owns this reference; CreateByProgId adopts it without another AddRef.
    return static_cast<IUnknown*>(wanted);
}
