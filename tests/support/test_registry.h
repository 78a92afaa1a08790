#pragma once
// A registry of the test's own for as long as the object lives, so that no test
// sees another's values.
//
// On Linux the registry is a store file: the environment names a file in the
// test's folder. On Windows the registry is the system's: HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT of this process are pointed at fresh scratch keys under
// HKEY_CURRENT_USER, which are deleted again at the end.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"

#ifdef _WIN32
#include <atomic>
#endif

namespace testsupport {

class ScopedTestRegistry {
public:
    // `file`: where the Linux store lives (its folder must exist).
    explicit ScopedTestRegistry(const std::filesystem::path& file) {
#ifdef _WIN32
        static std::atomic<unsigned> serial{0};
        const std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
        scratch_ = u"Software\\kryQEL1 test registry\\" + std::u16string(id.begin(), id.end());
        (void)file;
        Override(HKEY_LOCAL_MACHINE, u"\\Machine");
        Override(HKEY_CLASSES_ROOT, u"\\Classes");
#else
        if (const char* old = std::getenv("KRYQEL_REGISTRY")) old_ = old;
        ::setenv("KRYQEL_REGISTRY", file.c_str(), 1);
#endif
    }
    ~ScopedTestRegistry() {
#ifdef _WIN32
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, KrySysText(scratch_.c_str()));
#else
        if (old_)
            ::setenv("KRYQEL_REGISTRY", old_->c_str(), 1);
        else
            ::unsetenv("KRYQEL_REGISTRY");
#endif
    }
    ScopedTestRegistry(const ScopedTestRegistry&) = delete;
    ScopedTestRegistry& operator=(const ScopedTestRegistry&) = delete;

private:
#ifdef _WIN32
    void Override(HKEY predefined, std::u16string_view part) {
        const std::u16string name = scratch_ + std::u16string(part);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, KrySysText(name.c_str()), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegOverridePredefKey(predefined, key);
            RegCloseKey(key);
        }
    }
    std::u16string scratch_;
#else
    std::optional<std::string> old_;
#endif
};

}  // namespace testsupport
