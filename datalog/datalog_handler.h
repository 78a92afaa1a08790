#pragma once
// Handlers that a consumer registers with a datalog file, and the kinds that
// decide when the reader calls them.

#include <cstdint>

class clsDatalogSample;

// Called with a sample and the consumer's context. The sample stays owned by the
// file and lives only for the call: a handler that needs it later keeps a copy
// (CloneSample).
using DatalogHandler = void (*)(const clsDatalogSample& sample, void* context);

enum class DatalogHandlerKind : std::uint8_t {
    // Called as soon as the sample is read.
    immediate,
    // Held until the time stamp changes; numeric samples arrive as text.
    stringValue,
    // Held until the time stamp changes; only the last of a time stamp is handed over.
    jobSwitch,
    // Held until the time stamp changes.
    accumulator,
};
