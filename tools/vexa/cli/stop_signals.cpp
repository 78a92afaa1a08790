// The signals that stop an import.
#include "tools/vexa/cli/stop_signals.h"

#include <atomic>
#include <algorithm>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/host/task_view.h"

namespace vexa {

namespace {

constexpr int kSignals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGPIPE
    SIGPIPE,  // the reader of an output pipe went away (`vexa import --csv - | head`)
#endif
};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> received{0};
using Handler = void (*)(int);
Handler previous[kCount];

// The line Finishing names, for the handler: its bytes, then their number.
char finishing[256];
std::atomic<std::size_t> finishingSize{0};
std::atomic<bool> finishingSaid{false};
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    received.compare_exchange_strong(none, signal);
    CProgress::stopRequested = true;
    // Only what a handler may do: write(2) and lock-free atomics.
    if (const std::size_t n = finishingSize.load(); n > 0 && !finishingSaid.exchange(true)) {
        ClearProgressLineFromSignal();
        ssize_t written = write(2, finishing, n);
        (void)written;
    }
#ifdef _WIN32
    // The C runtime there resets the handler before calling it.
    std::signal(signal, OnStopSignal);
#endif
}

}  // namespace

StopSignals::StopSignals() {
    received = 0;
    finishingSize = 0;
    finishingSaid = false;
    for (int i = 0; i < kCount; ++i) {
        previous[i] = std::signal(kSignals[i], OnStopSignal);
        // A signal the caller ignores stays ignored (`nohup vexa import ...`, a background
        // job of a shell without job control).
        if (previous[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
    }
}

StopSignals::~StopSignals() {
    for (int i = 0; i < kCount; ++i) std::signal(kSignals[i], previous[i] == SIG_ERR ? SIG_DFL : previous[i]);
}

int StopSignals::Received() { return received.load(); }

void StopSignals::Finishing(const std::string& line) {
    finishingSize = 0;
    finishingSaid = false;
    if (line.empty()) return;
    const std::size_t n = std::min(line.size(), sizeof finishing);
    std::memcpy(finishing, line.data(), n);
    finishingSize = n;
    // A signal that came before the line was set is told here.
    if (Received() != 0 && !finishingSaid.exchange(true)) {
        ClearProgressLine();
        std::fwrite(finishing, 1, n, stderr);
        std::fflush(stderr);
    }
}

const char* StopSignals::Name(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
#ifdef SIGPIPE
    case SIGPIPE: return "SIGPIPE";
#endif
    default: return "a signal";
    }
}

}  // namespace vexa
