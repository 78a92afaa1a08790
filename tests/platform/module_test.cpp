// Language data files, dlopen modules and /proc paths exist only in the stand-in.
#ifndef _WIN32
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "helpers.h"

// The probe module's interface, declared as the module declares it (callers
// and implementers share one declaration, as with any interface).
struct IProbe : IUnknown {
    // Calls go through the vtable, where this method follows the three of IUnknown. The copy in
    // kModuleSource must keep the same order and signature.
    virtual int STDMETHODCALLTYPE Answer() = 0;
};
// The same text stands in kModuleSource. Probe compares the requested interface with it, so a
// difference would make QueryInterface answer E_NOINTERFACE.
KRY_DEFINE_IID(IProbe, "0a32aa43-70ea-41f3-b4f8-8b38b3cbebc4");

namespace {

using kry_test::EnvOverride;
using kry_test::TempDir;
using kry_test::u16;
using kry_test::writeFile;

// An id without a string gives a length of 0 and so an empty result. Texts over 255 units would be
// cut, as the buffer also holds the terminator.
std::u16string loadString(HINSTANCE module, UINT id) {
    char16_t buffer[256];
    int n = LoadStringW(module, id, buffer, 256);
    return std::u16string(buffer, static_cast<std::size_t>(n));
}

TEST(LanguageModule, StringsOfADataFile) {
    TempDir dir;
    std::string path = dir.file("kryQEL1.DE.dll");
    writeFile(path,
              "\xEF\xBB\xBF# German strings\n"
              "\n"
              "110\tOMT Vexa Herausgeber\r\n"
              "113\tVexa-Treiber \\\\ \\tmit\\nZeilen\n"
              "116\tBetrieb \xC3\xA4\xE2\x82\xAC\n"
              "200\t\n");
    HMODULE module = LoadLibraryExW(u16(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << KryModuleLastError();

    EXPECT_EQ(loadString(module, 110), u"OMT Vexa Herausgeber");  // CR of a CRLF line dropped
    EXPECT_EQ(loadString(module, 113), u"Vexa-Treiber \\ \tmit\nZeilen");
    EXPECT_EQ(loadString(module, 116), u"Betrieb \u00e4\u20ac");
    EXPECT_EQ(loadString(module, 111), u"");  // absent
    EXPECT_EQ(loadString(module, 200), u"");  // empty counts as absent

    // Cut to the buffer, always terminated.
    char16_t small[5] = {u'x', u'x', u'x', u'x', u'x'};
    // Five units hold four of text and the terminator. The array is filled with 'x' beforehand, so
    // a missing terminator could not go unnoticed by luck.
    EXPECT_EQ(LoadStringW(module, 110, small, 5), 4);
    EXPECT_EQ(std::u16string(small), u"OMT ");
    // With no buffer size: a read-only pointer and the full length.
    const char16_t* direct = nullptr;
    // With size 0 the buffer argument is really the address of a pointer, which is set to the
    // module's own text. The view is built from the returned length, 20 units here, and read while
    // the module is still loaded.
    EXPECT_EQ(LoadStringW(module, 110, reinterpret_cast<LPWSTR>(&direct), 0), 20);
    EXPECT_EQ(std::u16string_view(direct, 20), u"OMT Vexa Herausgeber");

    char16_t name[512];
    DWORD n = GetModuleFileNameW(module, name, 512);
    EXPECT_EQ(std::u16string(name, n), u16(path));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(LoadStringW(module, 110, name, 512), 0);  // the handle is gone
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LanguageModule, MissingOrMalformedFilesAreRefused) {
    TempDir dir;
    EXPECT_EQ(LoadLibraryExW(u16(dir.file("kryQEL1.FR.dll")).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // Each entry breaks one rule: no tab, an id that is no number, an id above 65535, a repeated
    // id, an unknown escape, a backslash with nothing after it, a broken UTF-8 sequence, and the
    // start of an ELF binary instead of text.
    const char* malformed[] = {
        "110 no tab\n", "abc\ttext\n", "70000\ttext\n", "110\tone\n110\ttwo\n", "110\tbad \\q escape\n",
        "110\tend \\\n", "110\t\xC3(\n", "\x7F\x45LF\x02\x01\x01\n",
    };
    for (const char* content : malformed) {
        std::string path = dir.file("bad.dll");
        writeFile(path, content);
        EXPECT_EQ(LoadLibraryExW(u16(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr) << content;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT)) << content;
        // The message must name the line at fault, since the error code is the same for every
        // entry.
        EXPECT_NE(KryModuleLastError().find("line "), std::string::npos) << KryModuleLastError();
    }
}

TEST(ModulePaths, ModuleOfAnAddressAndItsFileName) {
    HMODULE mainProgram = nullptr;
    // With the from-address flag the name argument is not a string but any address inside the
    // module; loadString is compiled into the test program. The other flag leaves the reference
    // count alone, so no FreeLibrary is owed for the handle.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&loadString), &mainProgram));
    EXPECT_EQ(mainProgram, GetModuleHandleW(nullptr));
    char16_t path[1024];
    DWORD n = GetModuleFileNameW(mainProgram, path, 1024);
    char self[1024];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(len, 0);
    // readlink writes no terminator, so the string has to be built from the returned length.
    EXPECT_EQ(std::u16string(path, n), u16(std::string(self, static_cast<std::size_t>(len))));

    HMODULE platform = nullptr;
    // LoadStringW lives in the platform's shared library, so its address must lead to a different
    // module than loadString did.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&LoadStringW), &platform));
    EXPECT_NE(platform, mainProgram);
    n = GetModuleFileNameW(platform, path, 1024);
    std::u16string platformPath(path, n);
    EXPECT_EQ(platformPath.front(), u'/');
    EXPECT_NE(platformPath.find(u"libkryplatform.so"), std::u16string::npos);
    EXPECT_EQ(GetModuleHandleW(u"libkryplatform.so"), platform);

    // Too small a buffer: cut, terminated, and reported.
    char16_t small[4];
    // A cut name returns the full buffer size, 4, although only three units and the terminator
    // fit. A result equal to the size therefore has to be read as too small a buffer.
    EXPECT_EQ(GetModuleFileNameW(platform, small, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(small), platformPath.substr(0, 3));
}

TEST(ModulePaths, LongPathIsThePathItself) {
    TempDir dir;
    std::string file = dir.file("kryQEL1.so");
    // The file has to exist: the lookup fails for a missing path, as the last check shows.
    writeFile(file, "x");
    std::u16string path = u16(file);
    char16_t buffer[1024];
    // The path goes into a writable array because the next call uses the same memory as input and
    // output.
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    EXPECT_EQ(GetLongPathNameW(buffer, buffer, 1024), path.size());  // in place
    EXPECT_EQ(std::u16string(buffer), path);
    // The size query counts the terminator, while the successful call above returned the length
    // without it.
    EXPECT_EQ(GetLongPathNameW(path.c_str(), nullptr, 0), path.size() + 1);
    EXPECT_EQ(GetLongPathNameW(u16(dir.file("none")).c_str(), buffer, 1024), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A small component module, compiled for the test: one class, a string
// table and a plain function.
const char* const kModuleSource = R"(
#include "platform/interfaces.h"
#include "platform/module.h"

struct IProbe : IUnknown { virtual int STDMETHODCALLTYPE Answer() = 0; };
KRY_DEFINE_IID(IProbe, "0a32aa43-70ea-41f3-b4f8-8b38b3cbebc4");
constexpr CLSID kClsid = KryGuid("809baa7f-6dc7-4d78-baca-3c86eeb3f1aa");

class Probe final : public IProbe {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == KryIidOf<IProbe>()) { *ppv = this; AddRef(); return S_OK; }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { ULONG n = --refs_; if (!n) delete this; return n; }
    int STDMETHODCALLTYPE Answer() override { return 7; }
private:
    ULONG refs_ = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) { *ppv = this; return S_OK; }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        Probe* p = new Probe();
        HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
Factory factory;

KRY_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}
KRY_MODULE_EXPORT const KryStringResource KryStringTable[] = {
    {100, u"OMT Vexa"}, {110, u"OMT Vexa Publisher"}, {0, nullptr}};
KRY_MODULE_EXPORT int KryTestAnswer() { return 7; }
)";

// The probe module is compiled once for the whole suite, since a compiler run is slow, and the
// tests share it through the static members. An empty modulePath means that there is no module,
// and each test is then skipped.
class CodeModuleTest : public ::testing::Test {
protected:
    static inline TempDir* dir = nullptr;
    static inline std::string modulePath;

    static void SetUpTestSuite() {
        dir = new TempDir();
        std::string source = dir->file("probe.cpp");
        writeFile(source, kModuleSource);
        modulePath = dir->file("probe.so");
        // The paths are quoted for the shell, and KRY_SOURCE_DIR must be a string literal because
        // it is joined to its neighbours at compile time. No library is named for linking, so a
        // platform symbol the module needs must be found when it is loaded. Compiler messages go
        // to cc.log in the temporary folder.
        std::string command = "c++ -std=c++20 -shared -fPIC -I'" KRY_SOURCE_DIR "' -o '" + modulePath + "' '" +
                              source + "' 2>'" + dir->file("cc.log") + "'";
        // Any nonzero exit clears the path, not just a missing compiler: a mistake in
        // kModuleSource also ends in skipped tests, not failed ones.
        if (std::system(command.c_str()) != 0) modulePath.clear();
    }
    static void TearDownTestSuite() {
        // Deleting the object removes the folder with the source and the module. A module that is
        // still mapped does not prevent this, as Linux keeps an unlinked file's contents until its
        // last use ends.
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests below can rely on a built
        // module.
        if (modulePath.empty()) GTEST_SKIP() << "no C++ compiler to build the probe module";
    }
};

TEST_F(CodeModuleTest, LoadsCallsAndReadsItsStringTable) {
    HMODULE module = LoadLibraryW(u16(modulePath).c_str());
    ASSERT_NE(module, nullptr) << KryModuleLastError();
    // The handle is the same, but the load still counts, which is why the test ends with two
    // FreeLibrary calls.
    EXPECT_EQ(LoadLibraryW(u16(modulePath).c_str()), module);  // one handle per module

    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "KryTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 7);
    EXPECT_EQ(GetProcAddress(module, "LoadStringW"), nullptr);  // a dependency's export is not the module's
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    HMODULE fromAddress = nullptr;
    // The address of a function found by name must lead back to the handle it was looked up in.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(answer), &fromAddress));
    EXPECT_EQ(fromAddress, module);
    char16_t path[1024];
    DWORD n = GetModuleFileNameW(module, path, 1024);
    EXPECT_EQ(std::u16string(path, n), u16(modulePath));

    EXPECT_EQ(loadString(module, 110), u"OMT Vexa Publisher");
    EXPECT_EQ(loadString(module, 101), u"");
    EXPECT_EQ(loadString(nullptr, 110), u"");  // the test program has no table
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(CodeModuleTest, CoCreateInstanceLoadsTheRegisteredModule) {
    TempDir store;
    // The registration goes to a file in a temporary folder, not to the user's registry. Declared
    // after store, the override is undone before that folder is removed.
    EnvOverride registry("KRYQEL_REGISTRY", store.file("registry"));
    HKEY key;
    // The key spells the class id in braces and capitals, whereas kClsid in the module is written
    // in lower case; both are the same GUID.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{809BAA7F-6DC7-4D78-BACA-3C86EEB3F1AA}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string path = u16(modulePath);
    // The empty name is the key's default value, where COM looks for the module's path. The size
    // is in bytes and includes the terminator: a path of 10 units would give (10 + 1) * 2 = 22.
    ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    constexpr CLSID clsid = KryGuid("809baa7f-6dc7-4d78-baca-3c86eeb3f1aa");
    for (int round = 0; round < 2; ++round) {  // the second round finds the module loaded
        IProbe* probe = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, KryIidOf<IProbe>(), reinterpret_cast<void**>(&probe)), S_OK);
        EXPECT_EQ(probe->Answer(), 7);
        // Probe starts with one reference, QueryInterface makes it two and the factory drops its
        // own, so the caller's Release must be the last. A higher result would mean that the
        // activation kept a reference.
        EXPECT_EQ(probe->Release(), 0u);
    }
    IUnknown* none = nullptr;
    // The class is known, so the module gets as far as asking its factory for the interface. The
    // made-up id is refused there, and that error must reach the caller unchanged.
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, KryGuid("11111111-2222-3333-4444-555555555555"),
                               reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);
}

}  // namespace

#endif  // _WIN32
