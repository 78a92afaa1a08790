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
    std::vector<std::string> tasks;     // tasks by id on the medium or number in the store, else all
};

// Opens the store read-only (a missing file is not created) and reads the selected
// batches and tasks with their records. Raises Failure for a file that is not a store, a
// batch or task the store does not hold (exit code 2, as bad usage).
Report LoadReport(const std::string& path, const Selection& selection);

}  // namespace vexa::report
