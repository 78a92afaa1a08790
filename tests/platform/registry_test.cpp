// The registry store file and KRYQEL_REGISTRY exist only in the stand-in.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "helpers.h"

namespace {

using kry_test::EnvOverride;
using kry_test::readFile;
using kry_test::TempDir;
using kry_test::u16;
using kry_test::u8;
using kry_test::writeFile;

// Stores text as REG_SZ and counts the terminator in the size: u"x" goes in as (1 + 1) * 2 = 4
// bytes. The call therefore reads one unit past the end of the view, so the view must be followed
// by a zero unit, as literals and whole std::u16string objects are. A null name sets the key's
// default value.
LSTATUS setText(HKEY key, const char16_t* name, std::u16string_view value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// The text of a value, or "<error N>".
std::u16string getText(HKEY key, const char16_t* name) {
    // Asks twice: the first call has no buffer and only reports the size in bytes, the second
    // fills a buffer of size / 2 units.
    DWORD type = 0, size = 0;
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    // The code becomes part of the text, so a failed read shows up in the caller's comparison: a
    // missing value gives "<error 2>".
    if (s != ERROR_SUCCESS) return u"<error " + u16(std::to_string(s)) + u">";
    std::u16string buffer(size / 2, u'\0');
    s = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (s != ERROR_SUCCESS) return u"<error " + u16(std::to_string(s)) + u">";
    // Takes off one terminator, which the stored size includes. An empty text comes back as a
    // single zero unit and ends up empty here.
    if (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
    return buffer;
}

// Creates or opens a key and hands the handle to the caller, who must close it. A failure is
// recorded without stopping the test, so the caller goes on with whatever handle it got. Tests
// that only need the key to exist wrap the call in RegCloseKey.
HKEY create(HKEY parent, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, 0, sam, nullptr, &key, disposition), ERROR_SUCCESS) << u8(path);
    return key;
}

// Collects the subkey names in the order the enumeration gives them, so callers can check that
// order as well as the names.
std::vector<std::u16string> subkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // The count works both ways: room in the buffer going in, length without the terminator
        // coming out. It must be set anew for each index, or the length of one name would limit
        // the next.
        DWORD cch = 256;
        LSTATUS s = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(s, ERROR_SUCCESS);
        // Without this break an error that is not the end of the list, such as a bad handle, would
        // repeat for ever.
        if (s != ERROR_SUCCESS) break;
        names.emplace_back(name, cch);
    }
    return names;
}

// Gives each test a store of its own. The members depend on their order: the folder comes first,
// the path is built from it, and the override publishes the path. Destruction runs backwards, so
// the variable is restored before the folder is removed.
class RegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string storePath = dir.file("store/sub/registry");  // folders made on first write
    EnvOverride registry{"KRYQEL_REGISTRY", storePath};
};

TEST_F(RegistryTest, RoundTripOfKeysAndValues) {
    EXPECT_EQ(KryRegistryPath(), storePath);
    HKEY missing = nullptr;
    // Nothing has been written yet, so there is no store file; it counts as an empty registry, not
    // as an error of its own.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);

    DWORD disposition = 0;
    HKEY qeld = create(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The same path in another case must open the existing key instead of making a second one.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\kry\\qeld", KEY_READ, &disposition));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    ASSERT_EQ(setText(qeld, u"ConfigurationPath", u"/media/config"), ERROR_SUCCESS);
    ASSERT_EQ(setText(qeld, nullptr, u"the default"), ERROR_SUCCESS);
    DWORD number = 0x2A;
    ASSERT_EQ(RegSetValueExW(qeld, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number), 4), ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 0xFF};
    ASSERT_EQ(RegSetValueExW(qeld, u"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
    // Text stored without its terminator still reads back terminated.
    ASSERT_EQ(RegSetValueExW(qeld, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6), ERROR_SUCCESS);

    EXPECT_EQ(getText(qeld, u"configurationpath"), u"/media/config");
    // An empty name and a null name both mean the default value, which was set above with null.
    EXPECT_EQ(getText(qeld, u""), u"the default");
    EXPECT_EQ(getText(qeld, u"Bare"), u"abc");
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(qeld, u"Bare", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Six bytes were stored for "abc"; the two of the added terminator make eight.
    EXPECT_EQ(size, 8u);
    BYTE small[4];
    size = sizeof small;
    // A buffer that is too small gets ERROR_MORE_DATA and the size needed: "/media/config" has 13
    // units, and with the terminator 14 * 2 = 28 bytes.
    EXPECT_EQ(RegQueryValueExW(qeld, u"ConfigurationPath", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 28u);
    DWORD readBack = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExW(qeld, u"Count", nullptr, &type, reinterpret_cast<BYTE*>(&readBack), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(readBack, 0x2Au);
    EXPECT_EQ(getText(qeld, u"Nothing"), u"<error 2>");

    // Values enumerate in the order first set; replacing keeps the place.
    ASSERT_EQ(setText(qeld, u"CONFIGURATIONPATH", u"/other"), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[64];
        DWORD cch = 64;
        if (RegEnumValueW(qeld, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, cch);
    }
    // The value replaced as CONFIGURATIONPATH also keeps the spelling it was first given. The
    // default value is listed with an empty name.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"ConfigurationPath", u"", u"Count", u"Blob", u"Bare"}));

    // Starts at 9 so that the 0 expected below can only come from the call.
    DWORD subkeys = 9, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(qeld, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 5u);
    // The longest name is "ConfigurationPath", 17 units without a terminator. Data is measured in
    // bytes with it: "the default" takes (11 + 1) * 2 = 24, more than the 14 of "/other".
    EXPECT_EQ(maxName, 17u);
    EXPECT_EQ(maxData, 24u);

    EXPECT_EQ(RegDeleteValueW(qeld, u"count"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(qeld, u"Count"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(qeld, u"Count", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(qeld);
}

TEST_F(RegistryTest, KeysEnumerateByNameAndDeleteAsOnWindows) {
    HKEY drivers = create(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers");
    RegCloseKey(create(drivers, u"zeta"));
    // Creating a nested path makes the missing key KRYQEL1 on the way.
    RegCloseKey(create(drivers, u"KRYQEL1\\Inner"));
    RegCloseKey(create(drivers, u"alpha"));
    // Sorted without regard to case, not in order of creation. By plain code units KRYQEL1 would
    // come before alpha.
    EXPECT_EQ(subkeyNames(drivers), (std::vector<std::u16string>{u"alpha", u"KRYQEL1", u"zeta"}));

    char16_t tiny[3];
    DWORD cch = 3;
    // Index 1 is KRYQEL1, whose 7 units and terminator do not fit in 3.
    EXPECT_EQ(RegEnumKeyExW(drivers, 1, tiny, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    EXPECT_EQ(RegDeleteKeyW(drivers, u"kryqel1"), ERROR_ACCESS_DENIED);  // it has a subkey
    EXPECT_EQ(RegDeleteKeyW(drivers, u"KRYQEL1\\inner"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(drivers, u"KRYQEL1"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(drivers, u"KRYQEL1"), ERROR_FILE_NOT_FOUND);

    RegCloseKey(create(drivers, u"alpha\\a\\b\\c"));
    // This handle stays open while the tree above it is deleted, to show what a handle to a
    // vanished key reports.
    HKEY held = create(drivers, u"alpha\\a");
    EXPECT_EQ(RegDeleteTreeW(drivers, u"ALPHA"), ERROR_SUCCESS);
    EXPECT_EQ(subkeyNames(drivers), (std::vector<std::u16string>{u"zeta"}));
    EXPECT_EQ(setText(held, u"v", u"x"), ERROR_KEY_DELETED);  // its key is gone
    RegCloseKey(held);

    // A null subkey empties the key itself and keeps it.
    ASSERT_EQ(setText(drivers, u"v", u"x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(drivers, nullptr), ERROR_SUCCESS);
    DWORD subkeys = 1, values = 1;
    ASSERT_EQ(RegQueryInfoKeyW(drivers, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Both counts started at 1, so a sum of 0 shows that the call set them and that value and
    // subkey are gone.
    EXPECT_EQ(subkeys + values, 0u);
    RegCloseKey(drivers);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers", 0, KEY_READ, &again), ERROR_SUCCESS);
    RegCloseKey(again);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);  // never a root
}

TEST_F(RegistryTest, ClassesRootIsMachineSoftwareClassesAndNamesKeepTheirSpelling) {
    RegCloseKey(create(HKEY_CLASSES_ROOT, u"kryQEL1.QELDescriptions\\CurVer"));
    HKEY classes = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CLASSES", 0, KEY_READ, &classes), ERROR_SUCCESS);
    // The key made through HKEY_CLASSES_ROOT appears under the machine's classes, with its
    // capitals as given.
    EXPECT_EQ(subkeyNames(classes), (std::vector<std::u16string>{u"kryQEL1.QELDescriptions"}));
    RegCloseKey(classes);
    HKEY user = create(HKEY_CURRENT_USER, u"Software\\Classes\\Own");
    RegCloseKey(user);
    HKEY check = nullptr;
    // Classes of the current user are not merged into HKEY_CLASSES_ROOT here, unlike the combined
    // view that Windows gives.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Own", 0, KEY_READ, &check), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AccessRightsAndHandles) {
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\KRY"));
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    // Rights are those asked for when the handle was opened, so changes through a KEY_READ handle
    // fail even though the key itself can be written.
    EXPECT_EQ(setText(readOnly, u"v", u"x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly, u"v"), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(readOnly, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(readOnly, nullptr), ERROR_ACCESS_DENIED);

    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY", 0, KEY_WRITE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(setText(writeOnly, u"v", u"x"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(writeOnly, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    // The value written through the other handle is visible at once: a handle refers to the key
    // and holds no copy of it from the time of opening.
    EXPECT_EQ(getText(readOnly, u"v"), u"x");

    EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
    // A closed handle must be recognised as such, both by a second close and by a later query.
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(readOnly, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds and has no effect, since the next call still uses it.
    // That call fails only because its path starts with a backslash.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &child), ERROR_BAD_PATHNAME);
    RegCloseKey(writeOnly);
}

TEST_F(RegistryTest, StoreFileIsReadableTextThatRoundTripsAnyName) {
    HKEY key = create(HKEY_CLASSES_ROOT, u"CLSID\\{14915DE8-DF7C-475d-9584-81B7E0318AEA}\\InprocServer32");
    ASSERT_EQ(setText(key, nullptr, u"/opt/kry/kryQEL1.so"), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(create(HKEY_CLASSES_ROOT, u"CLSID\\{14915DE8-DF7C-475d-9584-81B7E0318AEA}\\Programmable"));
    std::string text = readFile(storePath);
    // Keys are written under their real place, so HKEY_CLASSES_ROOT becomes
    // HKEY_LOCAL_MACHINE\Software\Classes. The default value is written as @, and the values
    // follow their key's line directly.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{14915DE8-DF7C-475d-9584-81B7E0318AEA}"
                        "\\InprocServer32]\n@=sz:\"/opt/kry/kryQEL1.so\"\n\"ThreadingModel\"=sz:\"Apartment\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\\Programmable]\n"), std::string::npos) << "an empty key has its own line";

    // Awkward names and texts survive a trip through the file.
    const std::u16string odd = u"50% \"quoted\" [x] \\ back\ttab\nline \u00e4\U0001F33E \xD800 end";
    std::u16string keyName = odd;
    std::replace(keyName.begin(), keyName.end(), u'\\', u'/');  // key names cannot hold '\'
    key = create(HKEY_CURRENT_USER, keyName.c_str());
    ASSERT_EQ(setText(key, odd.c_str(), odd), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string before = readFile(storePath);
    writeFile(storePath, before + "\n# a comment a person added\n");  // forces a fresh read
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_READ, &reopened), ERROR_SUCCESS);
    EXPECT_EQ(getText(reopened, odd.c_str()), odd);
    RegCloseKey(reopened);
    // Lines end in a bare line feed, and the text above has no carriage return of its own.
    EXPECT_EQ(before.find('\r'), std::string::npos);
}

// A backslash separates keys in a path, so a name containing one can only come from the file,
// where it is written as the escape %005C. If a rewrite put it out unescaped, the next read would
// see key b below key a.
TEST_F(RegistryTest, AnEscapedBackslashInAKeyNameStaysOneKeyWhenTheStoreIsRewritten) {
    RegCloseKey(create(HKEY_USERS, u"first"));  // makes the store's folders
    writeFile(storePath, "KRYQEL REGISTRY 1\n[HKEY_USERS\\a%005Cb]\n\"v\"=sz:\"1\"\n");
    RegCloseKey(create(HKEY_USERS, u"other"));  // rewrites the store
    const std::string text = readFile(storePath);
    // The escape comes back with lower-case hex digits, so the text differs from the input while
    // the name stays the same.
    EXPECT_NE(text.find("[HKEY_USERS\\a%005cb]\n\"v\"=sz:\"1\"\n"), std::string::npos) << text;
    // The key "first" is missing because writeFile replaced the whole store.
    EXPECT_EQ(subkeyNames(HKEY_USERS), (std::vector<std::u16string>{u"a\\b", u"other"}));
    HKEY a = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"a", 0, KEY_READ, &a), ERROR_FILE_NOT_FOUND) << "no key a was made";
}

// Several processes, each with several threads, add keys to one store at the same time. Each
// change rewrites a shared file, so a writer working from an outdated copy would drop the keys of
// another; both kinds of concurrency have to be kept apart.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kProcesses = 4, kThreads = 3, kKeys = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([p, t] {
                    for (int k = 0; k < kKeys; ++k) {
                        // Process, thread and counter make each name unique, for example p0t1k2,
                        // so no two writers share a key.
                        std::u16string name = u16("Software\\Load\\p" + std::to_string(p) + "t" + std::to_string(t) +
                                                  "k" + std::to_string(k));
                        HKEY key = nullptr;
                        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            &key, nullptr) != ERROR_SUCCESS ||
                            setText(key, u"n", name) != ERROR_SUCCESS)
                            _exit(1);
                        RegCloseKey(key);
                    }
                });
            for (auto& th : threads) th.join();
            // Leaves without running destructors or the rest of the test program. A normal return
            // would let the child's copy of the fixture delete the folder that the parent and the
            // other children still use.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY load = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Load", 0, KEY_READ, &load), ERROR_SUCCESS);
    auto names = subkeyNames(load);
    // 4 processes * 3 threads * 15 keys = 180 keys.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kProcesses * kThreads * kKeys));
    for (const auto& name : names) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(load, name.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        // Each value holds its own key's path, so a value that was lost or landed under another
        // key is noticed.
        EXPECT_EQ(getText(key, u"n"), u"Software\\Load\\" + name);
        RegCloseKey(key);
    }
    RegCloseKey(load);
}

TEST_F(RegistryTest, ACrashBeforeTheReplaceLeavesTheOldStore) {
    HKEY key = create(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD");
    ASSERT_EQ(setText(key, u"ConfigurationPath", u"/old"), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string before = readFile(storePath);

    // The simulated crash ends the process, so it happens in a child; the switch set there does
    // not reach the parent's memory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KryRegistryCrashBeforeReplace(true);
        HKEY k = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD", 0, KEY_WRITE, &k);
        setText(k, u"ConfigurationPath", u"/new");
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Differs from the 0 the child returns if it gets past the write, which proves that the crash
    // point was reached.
    EXPECT_EQ(WEXITSTATUS(status), 86);

    // New contents go to a ".tmp" file beside the store, which then replaces it. A crash between
    // the two steps leaves the store byte for byte as it was.
    EXPECT_EQ(readFile(storePath), before);
    EXPECT_NE(readFile(storePath + ".tmp").find("/new"), std::string::npos) << "the crash came after the write";
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(getText(key, u"ConfigurationPath"), u"/old");
    // The next writer is not disturbed by the leftover file.
    ASSERT_EQ(setText(key, u"Other", u"1"), ERROR_SUCCESS);
    EXPECT_EQ(getText(key, u"ConfigurationPath"), u"/old");
    EXPECT_EQ(getText(key, u"Other"), u"1");
    RegCloseKey(key);
}

// A store that cannot be parsed must fail for readers and writers alike. Treating it as empty
// would let the next write replace it and lose what a person could still repair.
TEST_F(RegistryTest, ADamagedStoreIsReportedAndLeftUntouched) {
    HKEY key = create(HKEY_LOCAL_MACHINE, u"Software\\KRY\\QELD");
    ASSERT_EQ(setText(key, u"ConfigurationPath", u"/cfg"), ERROR_SUCCESS);
    std::string damaged = readFile(storePath) + "@=sz:\"unterminated\n";
    writeFile(storePath, damaged);

    // The handle was opened while the store was still good; the query notices the damage because
    // it looks at the file again.
    EXPECT_EQ(RegQueryValueExW(key, u"ConfigurationPath", nullptr, nullptr, nullptr, nullptr), ERROR_BADDB);
    std::string why = KryRegistryLastError();
    EXPECT_NE(why.find(storePath), std::string::npos) << why;
    EXPECT_NE(why.find("damaged"), std::string::npos) << why;
    // The appended text has a line of its own after the five the store wrote, and the message
    // gives its number.
    EXPECT_NE(why.find("line 6"), std::string::npos) << why;
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &other), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other,
                              nullptr),
              ERROR_BADDB);
    EXPECT_EQ(setText(key, u"ConfigurationPath", u"/lost?"), ERROR_BADDB);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_BADDB);
    CLSID clsid;
    // The class lookup reads the same store and reports the damage with its own code, not as an
    // unknown class.
    EXPECT_EQ(CLSIDFromProgID(u"kryQEL1.kryDriver", &clsid), REGDB_E_READREGDB);
    EXPECT_EQ(readFile(storePath), damaged);

    // Other kinds of damage, and a store that cannot be read at all.
    for (const char* bytes : {"not a registry\n", "KRYQEL REGISTRY 1\n\"v\"=sz:\"x\"\n",
                              "KRYQEL REGISTRY 1\n[HKEY_NOWHERE\\x]\n", "KRYQEL REGISTRY 1\n[HKEY_USERS\\\xC3]\n",
                              "KRYQEL REGISTRY 1\n[HKEY_USERS\\a]\n\"v\"=dword:12\n"}) {
        // In turn: no header line, a value before any key, an unknown root, a byte sequence that
        // is not UTF-8, and a dword with only two digits.
        writeFile(storePath, bytes);
        EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"a", 0, KEY_READ, &other), ERROR_BADDB) << bytes;
        EXPECT_EQ(readFile(storePath), bytes);
    }
    std::filesystem::remove(storePath);
    std::filesystem::create_directory(storePath);
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"a", 0, KEY_READ, &other), ERROR_BADDB);
    EXPECT_NE(KryRegistryLastError().find("cannot be read"), std::string::npos) << KryRegistryLastError();
    std::filesystem::remove(storePath);
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"a", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);  // missing: empty
    // A successful read clears the message, so an old error is not taken for a new one.
    EXPECT_EQ(KryRegistryLastError(), "");
    RegCloseKey(key);
}

TEST(RegistryPath, DefaultsToTheUsersDataFolder) {
    TempDir dir;
    EnvOverride unset("KRYQEL_REGISTRY", "");  // empty counts as unset
    {
        // The inner block ends this override before the next case sets the same variable
        // differently.
        EnvOverride data("XDG_DATA_HOME", dir.file("data"));
        EXPECT_EQ(KryRegistryPath(), dir.file("data") + "/kryqel/registry");
    }
    EnvOverride home("HOME", dir.path().string());
    // A relative data folder is ignored, and the path falls back to .local/share under HOME. HOME
    // points into the scratch folder, so the key created below does not touch the real user's
    // registry.
    EnvOverride relative("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(KryRegistryPath(), dir.path().string() + "/.local/share/kryqel/registry");
    HKEY key = create(HKEY_LOCAL_MACHINE, u"Software\\KRY");
    RegCloseKey(key);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".local/share/kryqel/registry"));
}

}  // namespace

namespace {

TEST(RegistryStore, AStoreThatCannotBeWrittenFailsClearly) {
    TempDir dir;
    std::string store = dir.file("registry");
    EnvOverride registry("KRYQEL_REGISTRY", store);
    // A folder occupying the temporary file's name makes the write fail without depending on
    // permissions, which would not stop a test run as root.
    std::filesystem::create_directory(store + ".tmp");  // the new contents cannot be written
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\KRY", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_CANTWRITE);
    EXPECT_EQ(key, nullptr);
    EXPECT_NE(KryRegistryLastError().find("cannot be created"), std::string::npos) << KryRegistryLastError();
    EXPECT_FALSE(std::filesystem::exists(store));

    // A store path below a plain file is refused on reading already.
    writeFile(dir.file("plain"), "a file, not a folder");
    // Overrides the same variable a second time. The inner object is destroyed first and restores
    // the store path, then the outer one restores the original value.
    EnvOverride below("KRYQEL_REGISTRY", dir.file("plain") + "/registry");
    // A path that leads through a plain file is an error, not a missing store; that would have
    // given ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_NE(KryRegistryLastError().find("Not a directory"), std::string::npos) << KryRegistryLastError();
}

}  // namespace

#endif  // _WIN32
