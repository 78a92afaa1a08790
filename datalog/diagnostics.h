#pragma once
// The one way the core says what it met while it read (a resynchronisation after
// damage, an unmapped variable, a missing decoder setting): on the C runtime's
// standard output, as it comes, flushed at once.
//
// A thread that reads on behalf of another (the driver's readers of a medium) gives
// its diagnostics a sink instead: while a DiagnosticSinkScope lives on a thread,
// everything the core says on that thread goes to its sink and nothing to standard
// output, so that the thread that owns standard output can give the text out in
// the order it chooses. Other threads print as before.

#include <string_view>

class clsDiagnosticSink {
public:
    virtual void Write(std::string_view text) = 0;

protected:
    ~clsDiagnosticSink() = default;
};

// Says text: into the calling thread's sink when it has one, else on standard output.
void PrintDiagnostic(std::string_view text);

// Gives the calling thread a sink for its lifetime (the earlier one comes back after).
class DiagnosticSinkScope {
public:
    explicit DiagnosticSinkScope(clsDiagnosticSink& sink);
    ~DiagnosticSinkScope();
    DiagnosticSinkScope(const DiagnosticSinkScope&) = delete;
    DiagnosticSinkScope& operator=(const DiagnosticSinkScope&) = delete;

private:
    clsDiagnosticSink* previous_;
};
