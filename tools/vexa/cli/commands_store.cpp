// The commands on a store itself: batches (what it holds, import by import), forget (a
// batch taken out again) and export (the records of batches as their imports exported
// them).
#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/output_file.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/cli/listing.h"
#include "tools/vexa/cli/stop_signals.h"
#include "tools/vexa/export/pending_exports.h"
#include "tools/vexa/export/store_export.h"
#include "tools/vexa/cli/store_name.h"
#include "tools/vexa/store/open_store.h"

namespace vexa {

namespace {

// A store that is there: vexa batches and forget make none. A server store's name is
// checked as a name; whether the server holds the store is told once it is opened.
void ExpectStore(const std::string& command, const std::string& path) {
    // No path is looked up for a server name, since none of the file checks below can apply to it.
    if (IsServerStoreName(path)) {
        ExpectStoreName(command, "STORE", path);
        return;
    }
    // Existence is tested first, so a mistyped path and a folder given as the store get different
    // messages.
    if (!Exists(path)) Fail(path + ": no such store");
    if (!IsRegularFile(path)) Fail(path + ": not a regular file (the store is a GeoPackage file)");
}

// The numbers of --batch.
std::vector<std::int64_t> BatchNumbers(const Args& args) {
    // Keeps the numbers in the order given, duplicates included. An empty result means that
    // --batch was not given; forget refuses that, export takes it as every batch.
    std::vector<std::int64_t> batches;
    for (const std::string& b : args.All("--batch")) {
        // n stays 0 when the conversion throws, so the n < 1 test below also refuses an empty
        // value, for which used and the size are both 0.
        double n = 0;
        std::size_t used = 0;
        try {
            n = std::stod(b, &used);
        } catch (const std::exception&) {
            // std::stod throws on text that starts with no number and on one out of range. With
            // used at 0 the length test below turns either into the usage error instead of an
            // exception.
            used = 0;
        }
        // The whole text has to be the number, and a whole number from 1 up: "3x" converts to 3
        // but uses one character of two, and "2.5" comes back from the integer cast as 2.
        if (used != b.size() || n < 1 || n != static_cast<double>(static_cast<std::int64_t>(n)))
            Usage(args.Command() + ": --batch " + b + ": not a batch number (see vexa batches)");
        batches.push_back(static_cast<std::int64_t>(n));
    }
    return batches;
}

// How a command waits for another that writes the store: it says so once; a stop signal
// gives the wait up.
StoreWait Waiting(const std::string& path) {
    // The flag outlives this function and is shared by all copies of the callback, so the message
    // comes once however often the wait is asked about. A plain captured bool could not be set in
    // a lambda that is not mutable.
    auto announced = std::make_shared<bool>(false);
    return [path, announced](int) {
        if (!*announced && !Quiet()) Status("waiting for another import of %s\n", path.c_str());
        *announced = true;
        // True goes on waiting, false gives up. The commands that pass this callback hold a
        // StopSignals object while they wait.
        return StopSignals::Received() == 0;
    };
}

}  // namespace

// Collects the rows as text inside one read transaction and prints them once it has ended.
int CmdBatches(const Arguments& argv) {
    Args args("batches", {"STORE [OPTIONS]"},
              "Lists the batches of the store, one per import: its number, when it was imported, the medium "
              "it came from, and its tasks and records. A batch being imported meanwhile is not shown until "
              "it is committed.",
              argv);
    args.Value("--format", "-f", "table|csv|json", "how the batches are listed", "table");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string format = args.Format({"table", "csv", "json"});
    const std::string path = args.Positional()[0];
    ExpectStore("batches", path);
    std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/false);
    StoreEngine& store = *opened;
    store.BeginRead();
    // The second list is one shorter than the first: module_version is the sixth cell of each row
    // and has no heading there. A row's cells have to follow the order of the first list.
    Listing listing{{"batch", "imported_at", "medium", "tasks", "records", "module_version"},
                    {"Batch", "Imported", "Medium", "Tasks", "Records"},
                    {}};
    for (const BatchRow& b : store.Batches())
        listing.rows.push_back({std::to_string(b.id), b.importedAt, b.medium, std::to_string(b.tasks),
                                std::to_string(b.records), b.moduleVersion});
    // Nothing was written, so the rollback just ends the read. It comes before the printing, so
    // slow output does not keep the transaction open.
    store.Rollback();
    PrintListing(listing, format);
    return kExitOk;
}

// Checks the arguments and the store's name first, then removes all the batches in one write
// transaction, with a stop signal looked at once more just before the commit.
int CmdForget(const Arguments& argv) {
    Args args("forget", {"STORE --batch N [OPTIONS]"},
              "Removes the batches named from the store, with everything only they hold: their tasks, "
              "records and tracks, datalogs, the sensor machines they numbered, and farms, fields, operators "
              "and machines no other task refers to. One transaction: the store is as it was before those "
              "batches, or unchanged when anything fails. Waits its turn when an import writes the store.",
              argv);
    args.Value("--batch", "-b", "N", "a batch to remove, by its number (see vexa batches); repeat it for more");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string path = args.Positional()[0];
    std::vector<std::int64_t> batches = BatchNumbers(args);
    if (batches.empty()) Usage("forget: name the batch to remove with --batch N (see vexa batches)");
    ExpectStore("forget", path);
    // Made before the store is opened, so that a signal during the wait for the lock or during the
    // removal is seen by Waiting and by the test before the commit.
    StopSignals stopSignals;
    // A server that holds no such store is told so; forget makes none.
    if (IsServerStoreName(path)) {
        // The probe is closed at the end of this block, before the store is opened for writing.
        std::unique_ptr<StoreEngine> probe = OpenStore(path, /*forWriting=*/false);
        probe->BeginRead();
        probe->Rollback();
    }
    std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/true);
    StoreEngine& store = *opened;
    // Set before Begin, where the wait for another writer may happen.
    store.SetWait(Waiting(path));
    Forgotten total;
    try {
        store.Begin();
        // An empty file passes ExpectStore, as it exists and is a regular file, so it is caught
        // here.
        if (store.IsNew()) Fail(path + (IsServerStoreName(path) ? ": no vexa store yet (the schema was empty)" : ": no vexa store yet (an empty file)"));
        // What a stopped import left of its exports is finished first, in a transaction of
        // its own.
        if (FinishStoppedExports(store)) {
            // Committed apart from the removal: if a batch number below turns out unknown, the
            // finished exports stay and just the removal is undone. Commit ends the transaction,
            // so a new one has to begin before the batches are touched.
            store.Commit();
            store.Begin();
        }
        // All batches share the transaction. With --batch 1 --batch 9 and no batch 9 in the store,
        // the failure at 9 also brings batch 1 back through the rollback below.
        for (std::int64_t b : batches) {
            Forgotten one;
            if (!store.ForgetBatch(b, one)) Fail(path + ": no batch " + std::to_string(b) + " (see vexa batches)");
            total.tasks += one.tasks;
            total.records += one.records;
        }
        // The last point at which a stop still undoes everything. The throw goes through the
        // rollback below, and the exit code tells which signal it was.
        if (const int signal = StopSignals::Received())
            throw Failure{StopSignals::ExitCode(signal), path + ": stopped by " + StopSignals::Name(signal) + ", nothing removed"};
        store.Commit();
    } catch (...) {
        // Every way out by exception passes here, the failures raised above included, and goes on
        // to the caller unchanged.
        store.Rollback();
        throw;
    }
    Status("forgot %zu batch%s of %s: %lld task%s, %lld records\n", batches.size(), batches.size() == 1 ? "" : "es",
           path.c_str(), static_cast<long long>(total.tasks), total.tasks == 1 ? "" : "s",
           static_cast<long long>(total.records));
    if (store.Upgraded()) Status("%s\n", store.UpgradeNote().c_str());
    return kExitOk;
}

// Runs the check and, for a sound store, the totals in the same read transaction, so both speak of
// the same state.
int CmdCheck(const Arguments& argv) {
    Args args("check", {"STORE"},
              "Checks the whole store: SQLite's integrity check of the file, every foreign key, the spatial "
              "indexes of the record and track layers (their own checks, and one entry per feature), and the "
              "batches' and tasks' counts. Says what is wrong in words and exits 1, or says the store is "
              "sound. A journal that a stopped import left is rolled back first where the file may be "
              "written; nothing else is changed. Of a server store: every foreign key, the batches' and "
              "tasks' counts, the task claims and the geometry columns' type and SRS.",
              argv);
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string path = args.Positional()[0];
    ExpectStore("check", path);
    std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/false);
    StoreEngine& store = *opened;
    store.BeginRead();
    std::vector<std::string> problems = store.Check();
    if (problems.empty()) {
        // The totals are summed from the counts kept in the batch rows; the records themselves are
        // not counted again here.
        std::int64_t batches = 0, tasks = 0, records = 0;
        for (const BatchRow& b : store.Batches()) ++batches, tasks += b.tasks, records += b.records;
        Print("%s: sound: %lld batch%s, %lld task%s, %lld records\n", path.c_str(), static_cast<long long>(batches),
              batches == 1 ? "" : "es", static_cast<long long>(tasks), tasks == 1 ? "" : "s",
              static_cast<long long>(records));
        return kExitOk;
    }
    Print("%s: %zu problem%s:\n", path.c_str(), problems.size(), problems.size() == 1 ? "" : "s");
    for (const std::string& p : problems) {
        // SQLite's own findings come several to a line.
        std::string line;
        // The added newline flushes the last line, which otherwise would stay in the buffer
        // unprinted.
        for (char c : p + "\n") {
            if (c != '\n') {
                line += c;
            } else if (!line.empty()) {
                Print("  %s\n", line.c_str());
                // Later lines of one problem are indented deeper than its first: "a\nb" prints a
                // after two spaces and b after six, so each problem can be told from its
                // continuation.
                line = "    ";
            }
        }
    }
    return kExitFailure;
}

namespace {

// "batch 3" or "batches 1, 3".
std::string BatchesText(const std::vector<std::int64_t>& batches) {
    // The set sorts the numbers and drops duplicates, so 3, 1, 3 gives "batches 1, 3" and 3, 3
    // gives "batch 3". Callers leave the text out when there are no numbers.
    std::set<std::int64_t> sorted(batches.begin(), batches.end());
    std::string text = sorted.size() == 1 ? "batch " : "batches ";
    bool first = true;
    for (std::int64_t b : sorted) {
        text.append(first ? "" : ", ").append(std::to_string(b));
        first = false;
    }
    return text;
}

// Finishes what stopped imports left of their exports before a command reads the store:
// under the write lock, as a writer would. A store that cannot be written is read as it
// is, with a warning that names the commands that write those exports.
void FinishStoppedExportsFirst(const std::string& path) {
    // Gathered in the reading pass because the warning at the end needs them when the store cannot
    // be opened for writing.
    std::vector<std::string> commands;
    {
        std::unique_ptr<StoreEngine> store = OpenStore(path, /*forWriting=*/false);
        store->BeginRead();
        commands = StoppedExports(*store);
        store->Rollback();
    }
    // The usual case ends here, without asking for the write lock, so an export does not wait for
    // a running import when nothing is left to finish.
    if (commands.empty()) return;
    StopSignals stopSignals;
    try {
        std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/true);
        StoreEngine& store = *opened;
        store.SetWait(Waiting(path));
        store.Begin();
        // The store was closed between the two passes, so its state is looked at afresh under the
        // lock.
        if (store.IsNew()) {
            store.Rollback();
            return;
        }
        try {
            // False means there was nothing to finish, as when another command did it between the
            // two passes; the transaction is then dropped.
            if (FinishStoppedExports(store))
                store.Commit();
            else
                store.Rollback();
        } catch (...) {
            // Rolls back first, then hands on to the outer handler, which turns a Failure into a
            // warning. An exception of another type leaves this function and ends the export.
            store.Rollback();
            throw;
        }
    } catch (const Failure& f) {
        std::string message = f.message + "; the exports a stopped import left stay unfinished:";
        for (const std::string& c : commands) message.append(" '").append(c).append("'");
        std::fprintf(stderr, "vexa: warning: %s write them\n", Shown(message).c_str());
    }
}

}  // namespace

// Settles the arguments and outputs first, then finishes stopped exports, then writes from one
// read transaction, and puts the files in place last.
int CmdExport(const Arguments& argv) {
    Args args("export", {"STORE [OPTIONS]"},
              "Writes the records of the store's batches as CSV and GeoJSON: the same bytes that vexa import "
              "--csv and --geojson wrote for them, the same rows in the same order under the same header. A "
              "failed export leaves an existing file as it was. Reads the store as it was last committed and "
              "changes nothing of its records; exports that a stopped import left unfinished are finished "
              "first, as every command that writes the store does.",
              argv);
    args.Value("--batch", "-b", "N", "the records of this batch (see vexa batches); repeat it for more",
               "every batch");
    args.Value("--task", "-t", "ID", "the records of the task of this id (see vexa scan); repeat it for more",
               "every task of those batches");
    args.Value("--csv", "", "FILE", "write the records as CSV ('-' is standard output)");
    args.Value("--geojson", "", "FILE", "write the records as GeoJSON points ('-' is standard output)");
    args.Flag("--overwrite", "-O", "replace an existing --csv or --geojson file (without it one is refused)");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string path = args.Positional()[0];
    const std::vector<std::int64_t> batches = BatchNumbers(args);
    const std::vector<std::string> wanted = args.All("--task");
    const auto csvPath = args.Get("--csv");
    const auto geoPath = args.Get("--geojson");
    if (!csvPath && !geoPath) Usage("export: name an output with --csv FILE or --geojson FILE");
    // Each output is a file of its own, and none is the store (nor its journal).
    if (auto same = SameFile({"STORE", path}, {{"--csv", csvPath.value_or("-")}, {"--geojson", geoPath.value_or("-")}}))
        Usage("export: " + same->first.path + ": named by both " + same->second.label + " and " + same->first.label);
    ExpectStore("export", path);
    const bool overwrite = args.Has("--overwrite");
    // A pointer stays null for an output not asked for, and is passed on as null to
    // ExportStoredTasks.
    std::unique_ptr<OutputFile> csvOut, geoOut;
    if (csvPath) csvOut = std::make_unique<OutputFile>(*csvPath, "--csv", overwrite);
    if (geoPath) geoOut = std::make_unique<OutputFile>(*geoPath, "--geojson", overwrite);
    // CSV and GeoJSON mixed in one stream could be read as neither.
    if (csvOut && geoOut && csvOut->IsStandardOutput() && geoOut->IsStandardOutput())
        Usage("export: --csv and --geojson cannot both be standard output");

    // Has to come before the read transaction below, so that the export reads the store with this
    // work already committed.
    FinishStoppedExportsFirst(path);
    std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/false);
    StoreEngine& store = *opened;
    store.BeginRead();
    std::int64_t records = 0;
    std::vector<StoredTaskKey> tasks;
    try {
        // Every batch number is checked before any record is written. Without --batch the loop has
        // nothing to check.
        std::set<std::int64_t> stored;
        for (const BatchRow& b : store.Batches()) stored.insert(b.id);
        for (std::int64_t b : batches)
            if (!stored.count(b)) Fail(path + ": no batch " + std::to_string(b) + " (see vexa batches)");
        tasks = StoredTasksOf(store, batches);
        if (!wanted.empty()) {
            // An id that matches no task fails the command instead of being left out silently. It
            // is sought just among the tasks of the chosen batches, hence their names in the
            // message.
            for (const std::string& w : wanted)
                if (std::none_of(tasks.begin(), tasks.end(), [&](const StoredTaskKey& t) { return t.key == w; }))
                    Fail(path + ": no task " + w + (batches.empty() ? std::string() : " in " + BatchesText(batches)));
            // Keeps the order in which StoredTasksOf gave the tasks, not that of the --task
            // options. An id held by batches 1 and 2 keeps both its tasks, as the key alone is
            // compared.
            tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                                       [&](const StoredTaskKey& t) {
                                           return std::find(wanted.begin(), wanted.end(), t.key) == wanted.end();
                                       }),
                        tasks.end());
        }
        records = ExportStoredTasks(store, tasks, csvOut.get(), geoOut.get());
    } catch (...) {
        store.Rollback();
        throw;
    }
    // Reached once all records are written. The files are placed after this, so a failure above
    // leaves by the rethrow without placing either.
    store.Rollback();
    if (csvOut) csvOut->Place();
    if (geoOut) geoOut->Place();
    // Taken from the tasks exported, not from --batch: the message names the batches even when
    // none was given, and leaves out one whose tasks --task filtered away.
    std::set<std::int64_t> of;
    for (const StoredTaskKey& t : tasks) of.insert(t.batch);
    Status("exported %zu task%s, %lld records of %s%s\n", tasks.size(), tasks.size() == 1 ? "" : "s",
           static_cast<long long>(records), path.c_str(),
           of.empty() ? "" : (" (" + BatchesText({of.begin(), of.end()}) + ")").c_str());
    if (csvOut) Status("wrote %s\n", csvOut->IsStandardOutput() ? "the CSV to standard output" : csvPath->c_str());
    if (geoOut) Status("wrote %s\n", geoOut->IsStandardOutput() ? "the GeoJSON to standard output" : geoPath->c_str());
    return kExitOk;
}

}  // namespace vexa
