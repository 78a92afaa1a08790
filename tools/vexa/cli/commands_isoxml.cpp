// vexa export-isoxml: the store's tasks as a task data set of the farm machinery's common
// format, for farm-management software and terminals that read it.
#include <algorithm>
#include <memory>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "kry_version.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/cli/stop_signals.h"
#include "tools/vexa/cli/store_name.h"
#include "tools/vexa/export/isoxml.h"
#include "tools/vexa/store/open_store.h"

namespace vexa {

namespace {

// Exports tasks of a store as an ISOXML folder. The command first checks the batch numbers, the
// store's name and the target folder, then opens the store for reading and resolves --batch and
// --task to task numbers. WriteTaskDataSet gets these in the store's order, inside the same read
// the selection was made in, so both work between one BeginRead and its Rollback. Selection notes
// are gathered in a list and printed before the writing; the writer's warnings follow once the
// read has ended.
bool IsWholeNumber(const std::string& text) {
    // At most 18 digits pass, so std::stoll on an accepted text cannot overflow 64 bits. Signs,
    // spaces and the empty text are refused.
    return !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The tasks named, in the store's order (by batch, then as they were imported): a whole
// number is a task's number in the store, other text a task's id on the medium, which
// takes the newest task of that id (of the batches named, when they are).
std::vector<std::int64_t> ChosenTasks(StoreEngine& store, const std::string& path, const std::vector<std::int64_t>& batches,
                                      const std::vector<std::string>& wanted, std::vector<std::string>& notes) {
    const std::vector<StoredTaskKey> stored = store.TaskKeys();
    std::set<std::int64_t> known;
    for (const BatchRow& b : store.Batches()) known.insert(b.id);
    // An unknown batch is an error here; otherwise it would just match no task and the export
    // would quietly lack it.
    for (std::int64_t b : batches)
        if (!known.count(b)) Fail(path + ": no batch " + std::to_string(b) + " (see vexa batches)");
    // No batch named means every batch is in scope.
    const auto inScope = [&](const StoredTaskKey& t) {
        return batches.empty() || std::find(batches.begin(), batches.end(), t.batch) != batches.end();
    };
    // A set, so a task named twice, say by number and by id, is exported once.
    std::set<std::int64_t> chosen;
    if (wanted.empty()) {
        for (const StoredTaskKey& t : stored)
            if (inScope(t)) chosen.insert(t.id);
    }
    for (const std::string& w : wanted) {
        std::string message = "export-isoxml: --task ";
        message.append(w).append(": ");
        // Digits are taken as a store number first, so an id on the medium made of up to 18 digits
        // cannot be chosen by that id; a longer one falls through to the id search.
        if (IsWholeNumber(w)) {
            const std::int64_t number = std::stoll(w);
            const auto found = std::find_if(stored.begin(), stored.end(), [&](const StoredTaskKey& t) { return t.id == number; });
            // The lines below dereference found, which relies on Fail not returning.
            if (found == stored.end()) Fail(message.append("no task of number ").append(w).append(" in ").append(path));
            if (!inScope(*found))
                Fail(message.append("task ").append(w).append(" is in batch ").append(std::to_string(found->batch)).append(
                    ", not in the batches named"));
            chosen.insert(found->id);
            continue;
        }
        // The pointers lead into stored, which stays unchanged until the function returns.
        std::vector<const StoredTaskKey*> held;
        for (const StoredTaskKey& t : stored)
            if (t.key == w && inScope(t)) held.push_back(&t);
        if (held.empty()) Fail(message.append("no such task in ").append(path).append(batches.empty() ? "" : " (in the batches named)"));
        const StoredTaskKey* newest = held.back();  // the store's order: batch, then id
        chosen.insert(newest->id);
        if (held.size() > 1)
            notes.push_back(w + ": " + std::to_string(held.size()) + " tasks have this id; taking the newest, number " +
                            std::to_string(newest->id) + " of batch " + std::to_string(newest->batch) +
                            " (--task NUMBER names another)");
    }
    // The set is sorted by task number, not by batch. Walking stored again restores the store's
    // order: if it lists task 9 of batch 1 before task 5 of batch 2, the result is 9, 5.
    std::vector<std::int64_t> ordered;
    for (const StoredTaskKey& t : stored)
        if (chosen.count(t.id)) ordered.push_back(t.id);
    return ordered;
}

std::vector<std::int64_t> BatchNumbers(const Args& args) {
    std::vector<std::int64_t> batches;
    for (const std::string& b : args.All("--batch")) {
        // The digit test comes first so that std::stoll gets text it can convert; 0 passes that
        // test and is refused by the second.
        if (!IsWholeNumber(b) || std::stoll(b) < 1)
            Usage("export-isoxml: --batch " + b + ": not a batch number (see vexa batches)");
        batches.push_back(std::stoll(b));
    }
    return batches;
}

std::string Version() {
    // Four 32-bit numbers of up to 11 characters each and three dots take 47 characters plus the
    // end mark, so 64 is enough.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", KRY_VERSION_MAJOR, KRY_VERSION_MINOR, KRY_VERSION_PATCH,
                  KRY_VERSION_BUILD);
    return buffer;
}

}  // namespace

int CmdExportIsoxml(const Arguments& argv) {
    Args args("export-isoxml", {"STORE OUTDIR [OPTIONS]"},
              "Writes the store's tasks as an ISOXML task data set (version 4) for farm-management software "
              "and terminals: OUTDIR/TASKDATA/TASKDATA.XML with the customers, farms, fields, workers, the "
              "machines as devices and the tasks with their times and totals (area worked, what each flow "
              "applied), and per task a time log (TLGnnnnn.XML and TLGnnnnn.BIN) with every record: its time, "
              "position, work state, width, ground speed and channels. STORE is a GeoPackage or a server store. "
              "The folder TASKDATA appears whole or not at all. The store is only read.",
              argv);
    args.Value("--batch", "-b", "N", "the tasks of this batch (see vexa batches); repeat it for more", "every batch");
    args.Value("--task", "-t", "ID",
               "a task, by its number in the store or its id (vexa scan); an id that several batches hold takes the "
               "task of the latest; repeat it for more",
               "every task of those batches");
    args.Flag("--overwrite", "-O", "replace an existing OUTDIR/TASKDATA (without it one is refused)");
    if (args.Parse()) return 0;
    args.ExpectPositional(2, 2, "the store STORE and the folder OUTDIR");
    const std::string path = args.Positional()[0], outdir = args.Positional()[1];
    const std::vector<std::int64_t> batches = BatchNumbers(args);
    const bool overwrite = args.Has("--overwrite");
    // A server store is no local file, so its name is checked instead of a path on disk.
    if (IsServerStoreName(path)) {
        ExpectStoreName("export-isoxml", "STORE", path);
    } else {
        if (!Exists(path)) Fail(path + ": no such store");
        if (!IsRegularFile(path)) Fail(path + ": not a regular file (the store is a GeoPackage file)");
    }
    // Where the set goes is checked before the store is read.
    const std::string target = TaskDataFolder(outdir, overwrite);

    // Set up before the store is opened and kept until the command returns, so it covers the whole
    // export.
    StopSignals stopSignals;
    const std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/false);
    StoreEngine& store = *opened;
    store.BeginRead();
    IsoxmlWritten written;
    std::vector<std::string> notes;
    try {
        const std::vector<std::int64_t> tasks = ChosenTasks(store, path, batches, args.All("--task"), notes);
        if (!Quiet())
            for (const std::string& note : notes) std::fprintf(stderr, "vexa: note: %s\n", Shown(note).c_str());
        IsoxmlOptions options;
        options.version = Version();
        // Called back by the writer: a received signal becomes a Failure carrying the signal's
        // exit code, which passes through the catch below and so ends the read too.
        options.checkpoint = [&target] {
            if (const int signal = StopSignals::Received())
                throw Failure{StopSignals::ExitCode(signal), target + ": stopped by " + StopSignals::Name(signal) + ", nothing written"};
        };
        written = WriteTaskDataSet(store, tasks, outdir, overwrite, options);
    } catch (...) {
        // The read is ended before the failure goes on to the caller, which gets it unchanged.
        store.Rollback();
        throw;
    }
    // Nothing was changed in the store, so success ends the read with a rollback as well.
    store.Rollback();
    for (const std::string& w : written.warnings) Warn(w);
    Status("exported %lld task%s, %lld records of %s to %s\n", static_cast<long long>(written.tasks),
           written.tasks == 1 ? "" : "s", static_cast<long long>(written.records), path.c_str(), written.folder.c_str());
    return kExitOk;
}

}  // namespace vexa
