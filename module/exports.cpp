// The module's entry points, through which a host loads it.

#include "module/module_state.h"
#include "platform/platform.h"

KRY_MODULE_EXPORT HRESULT DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

KRY_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

KRY_MODULE_EXPORT HRESULT DllRegisterServer() { return S_OK; }

KRY_MODULE_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
