#pragma once
// The records of stored tasks handed to a record stream again, as their import handed
// them: the same tasks in the same order, each with its channels, and the same values
// (a NULL for a reading that was none comes back as NaN). Sinks that write an
// import's records (the exports) write the same bytes from the store.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store_engine.h"

namespace vexa {

// The tasks of the batches named (every batch when none), in the order they were
// imported: by batch, and in a batch as the module added them.
std::vector<StoredTaskKey> StoredTasksOf(StoreEngine& store, const std::vector<std::int64_t>& batches);

// Hands the tasks' records to the stream, then finishes it. The number of records.
std::int64_t ReplayRecords(StoreEngine& store, const std::vector<StoredTaskKey>& tasks, RecordStream& stream);

// The stored tasks of a store being upgraded (inside its transaction) given what the
// import of this version works out: rates per area in the records' columns, swaths,
// coverage and the totals applied.
void UpgradeTasks(Store& store);

}  // namespace vexa
