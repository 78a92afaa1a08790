// The module's entry points, through which a host loads it.

#include "module/class_table.h"
#include "services/localization.h"
#include "services/module_state.h"
#include "module/registry_scripts.h"
#include "platform/platform.h"

namespace {

// The registry scripts of the creatable classes, in class-table order.
const std::vector<RegistryScript>* const kClassScripts[] = {&DescriptionsRegistryScript(), &DriverRegistryScript()};

#ifdef _WIN32
// The type library in the module's own file (resource TYPELIB 1), registered with
// the system, which writes HKCR\TypeLib\{LIBID}\1.0 itself.
HRESULT ApplyTypeLibrary(bool registering, const std::u16string& modulePath) {
    return KryApplyTypeLibrary(modulePath, registering);
}
#else
HRESULT ApplyTypeLibrary(bool registering, const std::u16string& modulePath) {
    return ApplyRegistryScript(TypeLibraryRegistryScript(), registering, modulePath);
}
#endif

HRESULT RunScripts(bool registering) {
    std::u16string modulePath = ModuleFilePath();
    if (modulePath.empty()) return E_UNEXPECTED;
    for (const auto* script : kClassScripts) {
        HRESULT hr = ApplyRegistryScript(*script, registering, modulePath);
        if (FAILED(hr)) return hr;
    }
    // Then the type library, from the module's own file.
    return ApplyTypeLibrary(registering, modulePath);
}

}  // namespace

#ifdef _WIN32
// The module state (class table, language) is built by static construction before
// the process attach reaches this and torn down by static destruction after the
// detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif

STDAPI DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return GetModuleClassObject(clsid, iid, ppv);
}

STDAPI DllRegisterServer() { return RunScripts(true); }

STDAPI DllUnregisterServer() { return RunScripts(false); }
