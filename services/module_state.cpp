#include "services/module_state.h"

#include <atomic>
#include <cstdio>

#ifdef _WIN32
#include <winver.h>

#include <vector>

#include "services/localization.h"
#else
#include "kry_version.h"
#endif

namespace {
std::atomic<LONG> lockCount{0};
}

void Lock() { lockCount.fetch_add(1, std::memory_order_relaxed); }
void Unlock() { lockCount.fetch_sub(1, std::memory_order_relaxed); }
LONG GetLockCount() { return lockCount.load(std::memory_order_relaxed); }

namespace {

// The product version as the version resource's fixed part holds it, formatted
// "%d.%d.%d.%d": the most significant half high and low, then the other half.
std::u16string FormatVersion(unsigned ms, unsigned ls) {
    char text[48];
    int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                          static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    std::u16string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(text[i]));
    return out;
}

}  // namespace

#ifdef _WIN32
std::u16string GetVersionText() {
    // The module's own file (at most 255 characters of its path), its version
    // information and the product version of the fixed part; empty without one.
    std::u16string path = ModuleFilePath();
    if (path.size() > 255) path.resize(255);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(KrySysText(path.c_str()), &ignored);
    if (size == 0) return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(KrySysText(path.c_str()), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), KrySysText(u"\\"), reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    return FormatVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
}
#else
std::u16string GetVersionText() {
    // This platform has no version resources: the product version is the build's
    // version number, compiled in. The four numbers are formatted as the version
    // resource's would be: most significant half high and low, then the other half.
    const unsigned ms = (static_cast<unsigned>(KRY_VERSION_MAJOR) << 16) | static_cast<unsigned>(KRY_VERSION_MINOR);
    const unsigned ls = (static_cast<unsigned>(KRY_VERSION_PATCH) << 16) | static_cast<unsigned>(KRY_VERSION_BUILD);
    return FormatVersion(ms, ls);
}
#endif
