/*
 * Counts the processors in this process's affinity mask and falls back to the hardware's thread
 * count when the system gives no mask.
 */
#include "tools/vexa/base/processors.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include "platform/platform.h"
#else
#include <sched.h>
#endif

namespace vexa {

unsigned ProcessorsAvailable() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit, so 0b1011 takes three steps.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vexa
