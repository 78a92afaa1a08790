#pragma once
// Stored tasks as a task data set of the farm machinery's common format (ISOXML, version
// 4): OUTDIR/TASKDATA/TASKDATA.XML with the customers, farms, fields, workers, devices
// and tasks, and per task a time log (TLGnnnnn.XML, the record's layout, and
// TLGnnnnn.BIN, one binary record per stored record). The folder TASKDATA is written
// beside its place under a name of its own and renamed into place whole, so that a
// failure or a stop leaves the old set (or none).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/vexa/store/store_engine.h"

namespace vexa {

struct IsoxmlOptions {
    // The managing software's version, as the set names it.
    std::string version;
    // Called every few thousand records; a stop is raised from it (nothing is placed).
    std::function<void()> checkpoint;
};

struct IsoxmlWritten {
    std::string folder;  // OUTDIR/TASKDATA
    std::int64_t tasks = 0, records = 0;
    // What the set could not hold as the store has it: texts cut, values out of their
    // identifier's range. One line each.
    std::vector<std::string> warnings;
};

// OUTDIR/TASKDATA, checked before the store is read: OUTDIR is a folder or can be made,
// and TASKDATA is not there yet unless overwrite. Fails with the reason.
std::string TaskDataFolder(const std::string& outdir, bool overwrite);

// Writes the tasks (ids of the store's task table, in that order) into OUTDIR/TASKDATA
// and puts it in place (over an old one only with overwrite); the store, of either
// engine, inside its BeginRead.
IsoxmlWritten WriteTaskDataSet(StoreEngine& store, const std::vector<std::int64_t>& tasks, const std::string& outdir,
                               bool overwrite, const IsoxmlOptions& options);

// A text as an attribute of the set: valid UTF-8 (a byte that is none becomes U+FFFD),
// control characters as blanks, at most maxCharacters characters (cut is set when it
// had more), escaped for an attribute in double quotes.
std::string IsoxmlText(std::string_view text, std::size_t maxCharacters, bool* cut = nullptr);

}  // namespace vexa
