/*
 * Exercises class creation, ProgID lookup and COM initialisation with a small object and factory
 * whose reference counts can be observed. Creation is tried along two routes: through a factory
 * registered in memory, and through an InprocServer32 entry in a registry store that belongs to
 * the test. The registry tests share a fixture that places the store in a temporary directory and
 * writes default values under HKEY_CLASSES_ROOT. Several checks give an output variable a stale
 * value first, to prove that a failing call clears it.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using kry_test::EnvOverride;
using kry_test::TempDir;

constexpr CLSID kClsid = KryGuid("809baa7f-6dc7-4d78-baca-3c86eeb3f1aa");

// Answer follows the three IUnknown methods and so takes vtable slot 3.
struct IProbe : IUnknown {
    virtual int STDMETHODCALLTYPE Answer() = 0;
};
KRY_DEFINE_IID(IProbe, "0a32aa43-70ea-41f3-b4f8-8b38b3cbebc4");

// Starts with one reference that belongs to its creator. The private destructor leaves Release as
// the way to destroy it, and live counts the objects that still exist, so a test can detect a
// leak.
class Probe final : public IProbe {
public:
    static inline int live = 0;
    Probe() { ++live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == KryIidOf<IProbe>()) {
            *ppv = static_cast<IProbe*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists once the object has deleted
        // itself.
        ULONG left = --refs_;
        if (!left) {
            --live;
            delete this;
        }
        return left;
    }
    int STDMETHODCALLTYPE Answer() override { return 42; }

private:
    ~Probe() = default;
    ULONG refs_ = 1;
};

// Release never deletes, because the test keeps the factory on its stack. The public count lets
// the test see which references the runtime holds.
class Factory final : public IClassFactory {
public:
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        // Returns without touching *ppv, so the factory does not clear the caller's pointer in
        // this case.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* p = new Probe();
        HRESULT hr = p->QueryInterface(riid, ppv);
        // Gives up the creator's reference. On success the count goes 1, 2, 1 and the caller owns
        // the rest; if the interface is refused it goes from 1 to 0 and the probe is destroyed.
        p->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

#ifndef _WIN32
// Class registration through the stand-in's registry store (KRYQEL_REGISTRY).
class ClassesTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must be declared after dir: its initialiser uses dir, and being destroyed in reverse order
    // it is gone before the directory object.
    EnvOverride registry{"KRYQEL_REGISTRY", dir.file("registry")};

    void setClassesText(const std::u16string& path, const std::u16string& value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The null name addresses the key's default value, which is where the lookups expect the
        // class text.
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(ClassesTest, CreatesFromARegisteredClassObject) {
    Factory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    // One reference is the test's own, the second is held by the class table until the object is
    // revoked.
    EXPECT_EQ(factory.refs, 2u);

    IProbe* probe = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, KryIidOf<IProbe>(), reinterpret_cast<void**>(&probe)),
              S_OK);
    EXPECT_EQ(probe->Answer(), 42);
    probe->Release();
    EXPECT_EQ(Probe::live, 0);
    EXPECT_EQ(factory.refs, 2u);  // the factory reference taken for the call was given back

    IUnknown* outer = &factory;
    // Starts as a non-null dummy. The factory refuses aggregation before writing its output, so
    // the null checked below has to come from CoCreateInstance.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kClsid, outer, CLSCTX_ALL, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.refs, 1u);
    // A cookie is good for one revocation; using it again is reported as an error and leaves the
    // count alone.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    // With the factory revoked and no InprocServer32 entry in this test's store, neither route can
    // find the class.
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassesTest, ProgIdLookupsBothWays) {
    // The value is written with "4d78" while the key path below has "4D78": GUID text is parsed
    // without regard to case.
    setClassesText(u"kryQEL1.kryDriver\\CLSID", u"{809BAA7F-6DC7-4d78-BACA-3C86EEB3F1AA}");
    setClassesText(u"CLSID\\{809BAA7F-6DC7-4D78-BACA-3C86EEB3F1AA}\\ProgID", u"kryQEL1.kryDriver.1");

    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"kryQEL1.kryDriver", &clsid), S_OK);
    EXPECT_EQ(clsid, kClsid);
    ASSERT_EQ(CLSIDFromProgID(u"KRYQEL1.KRYDRIVER", &clsid), S_OK);  // registry names ignore case
    // CLSIDFromString accepts a ProgID as well as braced GUID text.
    EXPECT_EQ(CLSIDFromString(u"kryQEL1.kryDriver", &clsid), S_OK);
    EXPECT_EQ(clsid, kClsid);
    EXPECT_EQ(CLSIDFromProgID(u"QELM.qeProperties", &clsid), CO_E_CLASSSTRING);
    // clsid held kClsid from the lookup before, so this shows that a failed lookup resets it.
    EXPECT_EQ(clsid, GUID_NULL);
    // A key exists at this very path, but a name with a backslash in it is still no valid ProgID.
    EXPECT_EQ(CLSIDFromProgID(u"kryQEL1.kryDriver\\CLSID", &clsid), CO_E_CLASSSTRING);

    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kClsid, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"kryQEL1.kryDriver.1");
    CoTaskMemFree(progId);
    EXPECT_EQ(ProgIDFromCLSID(KryGuid("8689c66f-e791-46c2-bcb5-d8987606c4ec"), &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);

    // The key is present but its text does not parse, which gives the same error as an unknown
    // name.
    setClassesText(u"Broken\\CLSID", u"not a guid");
    EXPECT_EQ(CLSIDFromProgID(u"Broken", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ClassesTest, ModuleRegistrationFailuresAreReported) {
    const std::u16string key = u"CLSID\\{809BAA7F-6DC7-4D78-BACA-3C86EEB3F1AA}\\InprocServer32";
    void* out = nullptr;
    // Nothing creates this file, so the class is registered but its module cannot be loaded.
    setClassesText(key, kry_test::u16(dir.file("missing.so")));
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_DLLNOTFOUND);
    // A loadable module without the class-object export.
    HMODULE self = nullptr;
    // Finds the module that contains SysAllocString. The unchanged-refcount flag means there is no
    // handle to release afterwards.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&SysAllocString), &self));
    char16_t path[1024];
    ASSERT_GT(GetModuleFileNameW(self, path, 1024), 0u);
    // Overwrites the path set above, so the same class now leads to a module that loads but cannot
    // hand out a class object.
    setClassesText(key, path);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_ERRORINDLL);
    EXPECT_EQ(out, nullptr);
}

#endif  // _WIN32

TEST(Com, InitialisationCountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as an initialisation and needs its own CoUninitialize. The S_OK after
    // two of them shows that the count returned to zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
#ifndef _WIN32
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);  // Wine's OleRun reads through the null object and faults
#endif
    // The non-null start value proves that the failed load clears the pointer.
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
    EXPECT_EQ(LoadRegTypeLib(GUID_NULL, 1, 0, 0x409, &lib), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(lib, nullptr);
}

}  // namespace
