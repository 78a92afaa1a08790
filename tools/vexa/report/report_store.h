#pragma once
// Fills the report's model from the store. The one place that knows the store's tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vexa/report/report_model.h"

namespace vexa::report {

struct Selection {
    std::optional<std::int64_t> batch;  // one batch, else all
    // Tasks, else all: a whole number is a task's number in the store; any other text is
    // a task's id on the medium (as vexa scan lists it, never a whole number), and when
    // several tasks of the store have that id (the medium imported again, in another
    // batch) the newest of them: the one of the latest batch.
    std::vector<std::string> tasks;
    // The channel to color the tracks by, matched without regard to case: one of the
    // selected tasks must have it (or it is "in operation").
    std::string colorBy;
    // Whether the selection must come to one task (a task's map alone).
    bool oneTask = false;
};

// Opens the store read-only (a missing file is not created) and reads the selected
// batches and tasks with their records. Everything the selection names is checked before
// any record is read: Failure for a file that is not a store; exit code 2 (bad usage) for
// a batch, a task or a channel it does not hold, with what there is instead. A task id
// held by several tasks adds a line to notes saying which one was taken.
Report LoadReport(const std::string& path, const Selection& selection, std::vector<std::string>* notes = nullptr);

}  // namespace vexa::report
