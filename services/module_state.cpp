#include "services/module_state.h"

#include "kry_version.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<LONG> lockCount{0};
}

void Lock() { lockCount.fetch_add(1, std::memory_order_relaxed); }
void Unlock() { lockCount.fetch_sub(1, std::memory_order_relaxed); }
LONG GetLockCount() { return lockCount.load(std::memory_order_relaxed); }

std::u16string GetVersionText() {
    // This platform has no version resources: the product version is the build's
    // version number, compiled in. The four numbers are formatted as the version
    // resource's would be: most significant half high and low, then the other half.
    const unsigned ms = (static_cast<unsigned>(KRY_VERSION_MAJOR) << 16) | static_cast<unsigned>(KRY_VERSION_MINOR);
    const unsigned ls = (static_cast<unsigned>(KRY_VERSION_PATCH) << 16) | static_cast<unsigned>(KRY_VERSION_BUILD);
    char text[48];
    int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                          static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    std::u16string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(text[i]));
    return out;
}
