#pragma once
// The signals that stop an import: an interrupt from the keyboard (SIGINT), a request to
// end (SIGTERM), a closed terminal (SIGHUP) and an output pipe whose reader went away
// (SIGPIPE; those two where the system has them). While a
// StopSignals lives, each of them only marks the import as stopped (the next progress
// step asks the module to stop, and the command ends with nothing stored) instead of
// ending vexa on the spot; once it is gone they act as before. Once an import's commit
// has begun a signal stops nothing: it only has the line Finishing names said at once.

#include <string>

namespace vexa {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the first signal received while one lived, 0 for none.
    static int Received();
    // The exit code for a command that a signal ended: 128 + its number, as shells give.
    static int ExitCode(int signal) { return 128 + signal; }
    // "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE" or "a signal".
    static const char* Name(int signal);
    // The line a signal has written to stderr from now on (once, at once: the handler
    // writes it), or none (empty). When a signal came already, it is written here.
    static void Finishing(const std::string& line);
};

// Raised where an import notices a signal between its steps.
struct StoppedBySignal {};

}  // namespace vexa
