#pragma once
// The exports of stored tasks: the CSV and GeoJSON that their import wrote, written again
// from the store by the same sinks.

#include <cstdint>
#include <vector>

#include "tools/vexa/base/output_file.h"
#include "tools/vexa/store/stored_records.h"

namespace vexa {

// Opens the outputs given (either may be null), writes the tasks' records into them and
// closes them; putting them in place is the caller's. The number of records.
std::int64_t ExportStoredTasks(StoreEngine& store, const std::vector<StoredTaskKey>& tasks, OutputFile* csv,
                               OutputFile* geojson);

}  // namespace vexa
