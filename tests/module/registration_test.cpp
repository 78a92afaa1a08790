// The registration entry points linked into the test program. On Windows registration
// reads the type library from the module's own file, which the test program does not
// carry: there the DLL's registration is tested by Windows.Regsvr32AndVBScript and
// through ModuleHost.
#ifndef _WIN32
#include "services/localization.h"
#include "module/registry_scripts.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

// Runs the module's registration and unregistration in-process and checks the registry keys they
// leave. The fixture names a scratch file in KRYQEL_REGISTRY and deletes that file before and
// after a test, so no test builds on keys written by another and each has to register before it
// looks for the module's keys. Small helpers read through freshly opened keys, while SetValue
// plants foreign data that the module must either replace or leave alone. The last test goes one
// step further and loads the type library through the registration just written.
KRY_MODULE_EXPORT HRESULT DllRegisterServer();
KRY_MODULE_EXPORT HRESULT DllUnregisterServer();

namespace {

// Gives nullopt for a missing key, a missing value and a value that is not REG_SZ alike, so a test
// that expects nullopt cannot tell these apart. The empty default name reads the key's default
// value.
std::optional<std::u16string> Value(HKEY root, const std::u16string& key, const std::u16string& name = u"") {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
    char16_t buffer[1024];
    // The size goes in as the buffer's capacity in bytes, not characters: 1024 UTF-16 units make
    // 2048.
    DWORD size = sizeof buffer, type = 0;
    LSTATUS s = RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    if (s != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // Building from the pointer stops at the first zero unit, so the terminator that is stored
    // with the data does not become part of the result.
    return std::u16string(buffer);
}

bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// A key that cannot be opened counts as 0, the same as an existing key without subkeys. Pair it
// with KeyExists where the difference matters.
DWORD SubkeyCount(HKEY root, const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    DWORD n = 0;
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    return n;
}

// Creates the key if it is missing. A failed ASSERT returns from this helper alone; the calling
// test is marked as failed but runs on.
void SetValue(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& data) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
    // The length is in bytes and includes the terminator: u"kept" is written as (4 + 1) * 2 = 10
    // bytes.
    ASSERT_EQ(RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

// Both paths are relative to HKEY_CLASSES_ROOT; the tests append subkeys such as \ProgID to them.
constexpr char16_t kDescriptionsClsid[] = u"CLSID\\{14915DE8-DF7C-475d-9584-81B7E0318AEA}";
constexpr char16_t kDriverClsid[] = u"CLSID\\{809BAA7F-6DC7-4d78-BACA-3C86EEB3F1AA}";

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time from sharing one store.
        file = (std::filesystem::temp_directory_path() / ("kry-registration-" + std::to_string(getpid()) + ".reg"))
                   .string();
        std::filesystem::remove(file);
        // The final 1 overwrites a value already in the environment, so the fixture's path wins
        // over one set by the caller.
        setenv("KRYQEL_REGISTRY", file.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove(file); }
    std::string file;
};

TEST_F(Registration, WritesTheKeysOfBothClassesAndTheHostKey) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The same path is expected in three places: InprocServer32 of both classes and the platform
    // key of the type library.
    const std::u16string module = ModuleFilePath();
    struct Row {
        HKEY root;
        std::u16string key, name, data;
    };
    const std::u16string d = kDescriptionsClsid, r = kDriverClsid;
    // An empty name in a row stands for the key's default value. CurVer leads from the
    // version-independent name to the versioned one, and each CLSID key leads back to its names.
    const Row rows[] = {
        {HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions.1", u"", u"Harvix III Descriptions"},
        {HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions.1\\CLSID", u"", u"{14915DE8-DF7C-475d-9584-81B7E0318AEA}"},
        {HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions", u"", u"Harvix III Descriptions"},
        {HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions\\CLSID", u"", u"{14915DE8-DF7C-475d-9584-81B7E0318AEA}"},
        {HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions\\CurVer", u"", u"kryQEL1.QELDescriptions.1"},
        {HKEY_CLASSES_ROOT, d, u"", u"Harvix III Descriptions"},
        {HKEY_CLASSES_ROOT, d + u"\\ProgID", u"", u"kryQEL1.QELDescriptions.1"},
        {HKEY_CLASSES_ROOT, d + u"\\VersionIndependentProgID", u"", u"kryQEL1.QELDescriptions"},
        {HKEY_CLASSES_ROOT, d + u"\\InprocServer32", u"", module},
        {HKEY_CLASSES_ROOT, d + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {HKEY_CLASSES_ROOT, d + u"\\TypeLib", u"", u"{28E52A4E-30ED-418F-8ABA-3B941D888BA7}"},
        {HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\KRYQEL1", u"ProgID", u"kryQEL1.QELDescriptions"},
        {HKEY_CLASSES_ROOT, u"kryQEL1.kryDriver.1", u"", u"Harvix III QEL Driver"},
        {HKEY_CLASSES_ROOT, u"kryQEL1.kryDriver\\CurVer", u"", u"kryQEL1.kryDriver.1"},
        {HKEY_CLASSES_ROOT, r + u"\\ProgID", u"", u"kryQEL1.kryDriver.1"},
        {HKEY_CLASSES_ROOT, r + u"\\InprocServer32", u"", module},
    };
    for (const Row& row : rows) {
        // Narrowing unit by unit is enough because the paths in the table are plain ASCII. The
        // trace names the failing row's key.
        SCOPED_TRACE(std::string(row.key.begin(), row.key.end()));
        // A missing value arrives as nullopt and simply compares unequal, so one bad row does not
        // stop the others from being checked.
        EXPECT_EQ(Value(row.root, row.key, row.name), row.data);
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, d + u"\\Programmable"));
    const std::u16string lib = u"TypeLib\\{28E52A4E-30ED-418F-8ABA-3B941D888BA7}\\1.0";
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, lib), u"OMT Harvix III QEL 1.0 Type Library");
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, lib + u"\\409\\" + KRY_TYPELIB_PLATFORM), module);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, lib + u"\\FLAGS"), u"0");
    // The host key is named KRYQEL1 and holds the ProgID as a value; a key named after the
    // driver's ProgID must not appear beside it.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\kryQEL1.kryDriver"));
}

TEST_F(Registration, RegisteringTwiceReplacesTheClassKeysWhole) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::u16string d = kDescriptionsClsid;
    SetValue(HKEY_CLASSES_ROOT, d + u"\\Stale", u"", u"left over");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, d + u"\\Stale"));
    // The five are ProgID, VersionIndependentProgID, InprocServer32, TypeLib and Programmable.
    // Registration that merged into the old key would keep Stale and give six.
    EXPECT_EQ(SubkeyCount(HKEY_CLASSES_ROOT, d), 5u);
}

TEST_F(Registration, UnregisteringKeepsTheSystemAndHostKeys) {
    // Planted before registering, so the module's keys are added to and removed from a CLSID key
    // that already has another occupant.
    SetValue(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}", u"", u"someone else");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDescriptionsClsid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDriverClsid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"kryQEL1.kryDriver.1"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\KRYQEL1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib\\{28E52A4E-30ED-418F-8ABA-3B941D888BA7}"));
    // Only the library's own GUID key may go; the shared parent has to outlive it even when
    // nothing else is registered there.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"TypeLib"));
    // The module was the only driver: the host's key stays, empty.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers"));
    // SubkeyCount alone would also give 0 for a deleted key, hence the existence check before it.
    EXPECT_EQ(SubkeyCount(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers"), 0u);
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}"), u"someone else");
    // Unregistering again finds nothing to remove and still succeeds.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(Registration, AKeyWithSomeoneElsesSubkeysStays) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The foreign subkey sits below the module's own host key, so deleting that key as a whole
    // would take it along.
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\KRYQEL1\\Settings", u"Mine", u"kept");
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\KRYQEL1\\Settings", u"Mine"), u"kept");
    // Settings still exists below KRYQEL1, so nullopt here means that the module's ProgID value
    // was removed from a key that stayed.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\KRYQEL1", u"ProgID"), std::nullopt);
}

}  // namespace

namespace {

// The type library is found through its registration; it describes no interface of
// its own, so the task file's dual interface has no type information.
TEST_F(Registration, TypeLibraryIsFoundThroughItsRegistration) {
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadRegTypeLib(LIBID_KRYQEL1Lib, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The library is registered under language 409 but requested with language 0, and must still
    // be found. The 1 and 0 match the "1.0" key.
    ASSERT_EQ(LoadRegTypeLib(LIBID_KRYQEL1Lib, 1, 0, 0, &lib), S_OK);
    ASSERT_NE(lib, nullptr);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(KryGuid("f73a4c85-81a2-44c0-aefd-7a878a6992c7"), &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    lib->Release();
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // Removing the registration makes the lookup fail again, although the library was loaded
    // successfully a moment ago.
    EXPECT_EQ(LoadRegTypeLib(LIBID_KRYQEL1Lib, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace

#endif  // _WIN32
