#pragma once
// Class keys that the system's component runtime itself must find: a ProgID's CLSID,
// a class's ProgID and InprocServer32.
//
// On Linux the component runtime is the stand-in's and reads the test's own registry
// (ScopedTestRegistry), so there is nothing to do here. Wine's ole32 reads class keys
// from the machine's real Classes key: it takes no notice of RegOverridePredefKey (the
// scratch keys of ScopedTestRegistry) nor of HKEY_CURRENT_USER\Software\Classes, which
// Wine does not merge into HKEY_CLASSES_ROOT. So on Windows the keys are written to the
// real HKEY_LOCAL_MACHINE\Software\Classes. Every test process writes the same contents,
// so parallel tests do not disturb each other; each process signs in under
// HKEY_CURRENT_USER\Software\kryQEL1 test registry\COM users while it needs the keys,
// and the last to leave (under a named mutex) removes them. Sign-ins of processes that
// have ended are ignored.

#include <string>
#include <vector>

#include "platform/platform.h"

#ifdef _WIN32
#include <atomic>
#endif

namespace testsupport {

struct ComClassValue {
    std::u16string key;   // under Classes, e.g. u"QELM.qeProperties\\CLSID"
    std::u16string name;  // empty: the key's default value
    std::u16string text;
};

#ifdef _WIN32
namespace detail {

// The real machine Classes key, opened before main (and so before any test points
// HKEY_LOCAL_MACHINE of the process elsewhere).
inline HKEY OpenRealClasses() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KrySysText(u"Software\\Classes"), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}
inline const HKEY realClasses = OpenRealClasses();

inline constexpr char16_t kUsersKey[] = u"Software\\kryQEL1 test registry\\COM users";

inline bool ProcessAlive(const std::u16string& user) {
    const DWORD pid = static_cast<DWORD>(std::stoul(std::string(user.begin(), user.end())));
    if (pid == GetCurrentProcessId()) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace detail

// The text values of `key` under `root` and of all its subkeys, appended to `out` with
// their paths under `root`.
inline void CollectTextValues(HKEY root, const std::u16string& key, std::vector<ComClassValue>& out) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, KrySysText(key.c_str()), 0, KEY_READ, &h) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        char16_t data[1024];
        DWORD nameLength = 256, size = sizeof data, type = 0;
        if (RegEnumValueW(h, index, KrySysText(name), &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &size) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ) continue;
        std::u16string text(data, size / sizeof(char16_t));
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        out.push_back({key, std::u16string(name, nameLength), text});
    }
    std::vector<std::u16string> subkeys;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(h, index, KrySysText(name), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, length);
    }
    RegCloseKey(h);
    // A key with no values of its own still has to exist (e.g. "Programmable").
    if (subkeys.empty() && (out.empty() || out.back().key != key)) out.push_back({key, {}, {}});
    for (const std::u16string& subkey : subkeys) CollectTextValues(root, key + u"\\" + subkey, out);
}

class SharedComClasses {
public:
    // `owned`: the keys (under Classes) removed whole by the last process to leave.
    SharedComClasses(std::vector<ComClassValue> values, std::vector<std::u16string> owned)
        : owned_(std::move(owned)) {
        static std::atomic<unsigned> serial{0};
        const std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
        user_.assign(id.begin(), id.end());
        mutex_ = CreateMutexW(nullptr, FALSE, KrySysText(u"kryQEL1-test-com-classes"));
        Lock lock(mutex_);
        if (!detail::realClasses) {
            error_ = "cannot open HKEY_LOCAL_MACHINE\\Software\\Classes";
            return;
        }
        HKEY users = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, KrySysText(detail::kUsersKey), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &users, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(users, KrySysText(user_.c_str()), 0, REG_SZ, nullptr, 0);
            RegCloseKey(users);
        }
        for (const ComClassValue& value : values) {
            HKEY key = nullptr;
            LSTATUS status = RegCreateKeyExW(detail::realClasses, KrySysText(value.key.c_str()), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
            if (status == ERROR_SUCCESS) {
                status = RegSetValueExW(key, value.name.empty() ? nullptr : KrySysText(value.name.c_str()), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.text.c_str()),
                                        static_cast<DWORD>((value.text.size() + 1) * sizeof(char16_t)));
                RegCloseKey(key);
            }
            if (status != ERROR_SUCCESS && error_.empty())
                error_ = "cannot write Classes\\" + std::string(value.key.begin(), value.key.end());
        }
    }
    ~SharedComClasses() {
        {
            Lock lock(mutex_);
            HKEY users = nullptr;
            bool others = false;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, KrySysText(detail::kUsersKey), 0, KEY_ALL_ACCESS, &users) ==
                ERROR_SUCCESS) {
                RegDeleteValueW(users, KrySysText(user_.c_str()));
                std::vector<std::u16string> gone;
                for (DWORD index = 0;; ++index) {
                    char16_t name[64];
                    DWORD length = 64;
                    if (RegEnumValueW(users, index, KrySysText(name), &length, nullptr, nullptr, nullptr, nullptr) !=
                        ERROR_SUCCESS)
                        break;
                    std::u16string user(name, length);
                    if (detail::ProcessAlive(user))
                        others = true;
                    else
                        gone.push_back(user);
                }
                for (const std::u16string& user : gone) RegDeleteValueW(users, KrySysText(user.c_str()));
                RegCloseKey(users);
            }
            if (!others && detail::realClasses)
                for (const std::u16string& key : owned_) RegDeleteTreeW(detail::realClasses, KrySysText(key.c_str()));
        }
        if (mutex_) CloseHandle(mutex_);
    }
    SharedComClasses(const SharedComClasses&) = delete;
    SharedComClasses& operator=(const SharedComClasses&) = delete;

    // Empty when every value was written.
    const std::string& Error() const { return error_; }

private:
    class Lock {
    public:
        explicit Lock(HANDLE mutex) : mutex_(mutex) {
            if (mutex_) WaitForSingleObject(mutex_, INFINITE);
        }
        ~Lock() {
            if (mutex_) ReleaseMutex(mutex_);
        }

    private:
        HANDLE mutex_;
    };

    std::vector<std::u16string> owned_;
    std::u16string user_;
    HANDLE mutex_ = nullptr;
    std::string error_;
};
#endif

}  // namespace testsupport
