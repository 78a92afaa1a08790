// The module's entry points, through which a host loads it.

#include "module/class_table.h"
#include "services/localization.h"
#include "services/module_state.h"
#include "module/registry_scripts.h"
#include "platform/platform.h"

namespace {

// The registry scripts of the creatable classes, in class-table order.
const std::vector<RegistryScript>* const kClassScripts[] = {&DescriptionsRegistryScript(), &DriverRegistryScript()};

HRESULT RunScripts(bool registering) {
    std::u16string modulePath = ModuleFilePath();
    if (modulePath.empty()) return E_UNEXPECTED;
    for (const auto* script : kClassScripts) {
        HRESULT hr = ApplyRegistryScript(*script, registering, modulePath);
        if (FAILED(hr)) return hr;
    }
    // Then the type library, from the module's own file.
    return ApplyRegistryScript(TypeLibraryRegistryScript(), registering, modulePath);
}

}  // namespace

KRY_MODULE_EXPORT HRESULT DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

KRY_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return GetModuleClassObject(clsid, iid, ppv);
}

KRY_MODULE_EXPORT HRESULT DllRegisterServer() { return RunScripts(true); }

KRY_MODULE_EXPORT HRESULT DllUnregisterServer() { return RunScripts(false); }
