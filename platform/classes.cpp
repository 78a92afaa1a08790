// Component services: initialisation, task memory, class objects and
// creation by CLSID or ProgID.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/detail_text.h"
#include "platform/errors.h"
#include "platform/filesearch.h"
#include "platform/registry.h"

using namespace kry_platform;

namespace {

// Nesting depth of CoInitializeEx calls, kept separately for each thread.
thread_local int initCount = 0;

// The table owns one reference to object from registration until revocation.
struct ClassEntry {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;
};

std::mutex classMutex;
// Never freed, so the table stays usable while static objects are being destroyed. Callers hold
// classMutex.
std::vector<ClassEntry>& classTable() {
    static auto* table = new std::vector<ClassEntry>();
    return *table;
}
DWORD nextCookie = 1;

std::mutex libraryMutex;
std::map<std::string, void*>& libraries() {
    static auto* loaded = new std::map<std::string, void*>();  // modules stay loaded
    return *loaded;
}

// The default value of HKCR\<path> as text.
LSTATUS readClassesText(const std::u16string& path, std::u16string* text) {
    HKEY key = nullptr;
    LSTATUS s = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (s != ERROR_SUCCESS) return s;
    DWORD type = 0, size = 0;
    // The first query gets only type and size, the second the data. *text is assigned only when
    // both succeed.
    s = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    // A value that is not text is treated as missing. REG_EXPAND_SZ text is returned without
    // expanding its variables.
    if (s == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) s = ERROR_FILE_NOT_FOUND;
    if (s == ERROR_SUCCESS) {
        std::u16string buffer(size / 2 + 1, u'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * 2);
        s = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes);
        if (s == ERROR_SUCCESS) {
            // Stored text may or may not end in a zero, so trailing zeros are stripped: "abc" with
            // its terminator is 8 bytes, or 4 units, and ends as 3.
            buffer.resize(bytes / 2);
            while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
            *text = std::move(buffer);
        }
    }
    RegCloseKey(key);
    return s;
}

// The class object registered in this process, with an added reference.
IUnknown* registeredClassObject(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(classMutex);
    for (const auto& e : classTable())
        if (e.clsid == clsid) {
            // The reference is added under the lock; otherwise a concurrent revoke could release
            // the object before the caller gets it.
            e.object->AddRef();
            return e.object;
        }
    return nullptr;
}

// The module at path, loaded once.
void* loadModule(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(libraryMutex);
        auto it = libraries().find(path);
        if (it != libraries().end()) return it->second;
    }
    // Loading runs the module's initialisers, which may call back into this
    // layer: no lock is held meanwhile.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Failures are not remembered, so a later request for the same path tries to load it again.
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> lock(libraryMutex);
    auto [it, inserted] = libraries().emplace(path, handle);
    if (!inserted) dlclose(handle);  // another thread was first; its reference stays
    return it->second;
}

// Finds the module through the default value of CLSID\{clsid}\InprocServer32, then asks its
// DllGetClassObject for the class object. An unreadable registry, a missing registration, a module
// that does not load and a missing entry point each get their own error code.
HRESULT moduleClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    std::u16string path;
    LSTATUS s = readClassesText(u"CLSID\\" + KryGuidToString(rclsid) + u"\\InprocServer32", &path);
    if (s == ERROR_BADDB) return REGDB_E_READREGDB;
    if (s != ERROR_SUCCESS || path.empty()) return REGDB_E_CLASSNOTREG;
    std::string native;
    if (!pathToNative(path, &native)) return CO_E_DLLNOTFOUND;
    void* module = loadModule(native);
    if (!module) return CO_E_DLLNOTFOUND;
    auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    if (!entry) return CO_E_ERRORINDLL;
    return entry(rclsid, riid, ppv);
}

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// S_FALSE on a nested call is still a success and raises the count, so it needs its own
// CoUninitialize. Both arguments are ignored.
HRESULT CoInitializeEx(LPVOID, DWORD) { return initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    // Surplus calls are ignored; a negative count would make the next CoInitializeEx return
    // S_FALSE.
    if (initCount > 0) --initCount;
}

// malloc(0) may return null, which a caller would take for lack of memory, so at least one byte is
// requested.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// The same CLSID may be registered more than once. Each entry gets its own cookie, and lookups
// return the oldest one until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(classMutex);
    pUnk->AddRef();
    DWORD cookie = nextCookie++;
    classTable().push_back({cookie, rclsid, pUnk});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(classMutex);
        auto& table = classTable();
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->cookie == dwRegister) {
                // The table's reference passes to the local pointer here and is dropped by the
                // Release below. An unknown or already revoked cookie leaves it null.
                object = it->object;
                table.erase(it);
                break;
            }
    }
    if (!object) return CO_E_OBJNOTREG;
    object->Release();  // outside the lock: the object may call back
    return S_OK;
}

// Objects registered in this process take precedence, whatever dwClsContext says; the context only
// decides whether a module may be loaded.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (IUnknown* object = registeredClassObject(rclsid)) {
        HRESULT hr = object->QueryInterface(riid, ppv);
        // Drops the reference added by the lookup. On success the caller holds the one from
        // QueryInterface.
        object->Release();
        return hr;
    }
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    return moduleClassObject(rclsid, riid, ppv);
}

// Gets the class factory, has it create the object and releases the factory whether or not
// creation worked. The caller owns only the reference returned in *ppv.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (!factory) return E_NOINTERFACE;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    // A factory may fail and still leave something in *ppv; callers get null with any failure from
    // it.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    std::u16string_view progId = textView(lpszProgID);
    // The ProgID becomes part of a registry path, so a backslash would reach into a nested key.
    // For "kryQEL1.kryDriver" the key read is kryQEL1.kryDriver\CLSID.
    if (progId.empty() || progId.find(u'\\') != std::u16string_view::npos) return CO_E_CLASSSTRING;
    std::u16string text;
    LSTATUS s = readClassesText(std::u16string(progId) + u"\\CLSID", &text);
    if (s == ERROR_BADDB) return REGDB_E_READREGDB;
    if (s != ERROR_SUCCESS || !KryGuidFromString(text, lpclsid)) return CO_E_CLASSSTRING;
    return S_OK;
}

// On success the caller owns the string and frees it with CoTaskMemFree; when the lookup or the
// allocation fails, the output stays null.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string text;
    LSTATUS s = readClassesText(u"CLSID\\" + KryGuidToString(clsid) + u"\\ProgID", &text);
    if (s == ERROR_BADDB) return REGDB_E_READREGDB;
    if (s != ERROR_SUCCESS || text.empty()) return REGDB_E_CLASSNOTREG;
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    *lplpszProgID = out;
    return S_OK;
}

// Starts nothing and only checks that there is an object.
HRESULT OleRun(LPUNKNOWN pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }

namespace {

// A registered type library. This platform has no type-library files to read, so a
// library describes no types: every lookup of a type finds nothing.
class EmptyTypeLib final : public ITypeLib {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
        *ppv = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, ITypeInfo** ppTInfo) override { return NoType(ppTInfo); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT, INT*) override { return TYPE_E_ELEMENTNOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID, ITypeInfo** ppTinfo) override { return NoType(ppTinfo); }
    // Hands out no attributes, which is why ReleaseTLibAttr has nothing to free.
    HRESULT STDMETHODCALLTYPE GetLibAttr(void** attr) override {
        if (attr) *attr = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(IUnknown** comp) override {
        if (comp) *comp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT, BSTR*, BSTR*, DWORD*, BSTR*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // Finding no name is a successful answer here and in FindName, unlike the lookups by index or
    // GUID, which return an error.
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR, ULONG, BOOL* found) override {
        if (found) *found = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* pcFound) override {
        if (pcFound) *pcFound = 0;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(void*) override {}

private:
    static HRESULT NoType(ITypeInfo** out) {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // Starts at one: that reference belongs to the caller of LoadRegTypeLib, so no AddRef follows
    // the new.
    std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    // Version and locale numbers are lower-case hexadecimal in these key names, so version 1.10 is
    // looked up as "1.a".
    auto hex = [](unsigned n) {
        char digits[16];
        int len = std::snprintf(digits, sizeof digits, "%x", n);
        return std::u16string(digits, digits + len);
    };
    const std::u16string version =
        u"TypeLib\\" + KryGuidToString(rguid) + u"\\" + hex(wVerMajor) + u"." + hex(wVerMinor) + u"\\";
    // The locale asked for, then its primary language, then neutral, then English
    // (United States), the locale libraries are usually registered under.
    const unsigned locales[] = {lcid & 0xFFFFu, lcid & 0x3FFu, 0u, 0x409u};
    std::u16string path;
    LSTATUS s = ERROR_FILE_NOT_FOUND;
    for (unsigned locale : locales) {
        s = readClassesText(version + hex(locale) + u"\\" + KRY_TYPELIB_PLATFORM, &path);
        // An unreadable registry ends the search at once, while a missing key or an empty path
        // moves on to the next locale.
        if (s == ERROR_BADDB) return REGDB_E_READREGDB;
        if (s == ERROR_SUCCESS && !path.empty()) break;
    }
    if (s != ERROR_SUCCESS || path.empty()) return TYPE_E_LIBNOTREGISTERED;
    // Only the file's existence is checked; its contents are not read.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return TYPE_E_CANTLOADLIBRARY;
    *pptlib = new EmptyTypeLib();
    return S_OK;
}
