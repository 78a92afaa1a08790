// The module's creatable classes and their class objects.

#include "module/class_table.h"

#include "driver/driver_ids.h"
#include "driver/kry_driver.h"
#include "module/descriptions.h"
#include "services/module_state.h"

#include <atomic>
#include <mutex>

namespace {

using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// A standard class factory. It does not lock the module by being alive (the class
// table holds it until unload); LockServer does.
class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(Creator creator) : creator_(creator) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The factory offers only these two interfaces; the out pointer is already null when it
        // refuses.
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An outer object must ask for IUnknown, because only the inner object's own unknown lets
        // it control the aggregate.
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return creator_(outer, iid, out);
    }
    // Each call with TRUE needs a matching call with FALSE.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            Lock();
        else
            Unlock();
        return S_OK;
    }

private:
    Creator creator_;
    // The initial reference belongs to the class table; callers get theirs through QueryInterface.
    std::atomic<ULONG> refs_{1};
};

struct ClassEntry {
    const CLSID* clsid;
    Creator creator;
    CClassFactory* factory;  // created on first request, kept until unload
};

ClassEntry classTable[] = {
    {&CLSID_QELDescriptions, &CreateQELDescriptions, nullptr},
    {&CLSID_KRYDriver, &CreateKRYDriver, nullptr},
};

std::mutex classTableLock;

// Releases the class objects when the module is unloaded.
struct ClassTableTeardown {
    // Gives up only the table's reference, so a factory is deleted here only if no client holds
    // one.
    ~ClassTableTeardown() {
        for (ClassEntry& entry : classTable)
            if (entry.factory) {
                entry.factory->Release();
                entry.factory = nullptr;
            }
    }
} teardown;

}  // namespace

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (ClassEntry& entry : classTable) {
        if (*entry.clsid != clsid) continue;
        {
            // The lock keeps two first requests from creating two factories. The pointer then
            // stays unchanged until teardown, so it is used below without the lock.
            std::lock_guard<std::mutex> guard(classTableLock);
            if (!entry.factory) {
                entry.factory = new (std::nothrow) CClassFactory(entry.creator);
                // The entry stays null, so a later request tries again.
                if (!entry.factory) return E_OUTOFMEMORY;
            }
        }
        // Adds the caller's reference. If iid is not supported, the factory remains in the table
        // for later requests.
        return entry.factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
