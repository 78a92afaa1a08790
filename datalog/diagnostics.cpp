/*
 * Routes each diagnostic through a per-thread sink pointer, which nested scopes swap and restore
 * like a stack.
 */
#include "datalog/diagnostics.h"

#include <cstdio>

namespace {
thread_local clsDiagnosticSink* threadSink = nullptr;
}  // namespace

void PrintDiagnostic(std::string_view text) {
    if (threadSink != nullptr) {
        threadSink->Write(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Saves the old sink before replacing it, so scopes must end in reverse order on their own thread.
DiagnosticSinkScope::DiagnosticSinkScope(clsDiagnosticSink& sink) : previous_(threadSink) { threadSink = &sink; }

DiagnosticSinkScope::~DiagnosticSinkScope() { threadSink = previous_; }
