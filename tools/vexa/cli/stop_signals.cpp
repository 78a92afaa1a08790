// The signals that stop an import.
#include "tools/vexa/cli/stop_signals.h"

#include <atomic>
#include <csignal>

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

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    received.compare_exchange_strong(none, signal);
    CProgress::stopRequested = true;
#ifdef _WIN32
    // The C runtime there resets the handler before calling it.
    std::signal(signal, OnStopSignal);
#endif
}

}  // namespace

StopSignals::StopSignals() {
    received = 0;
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
