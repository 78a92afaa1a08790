// The commands on a store itself: batches (what it holds, import by import) and forget
// (a batch taken out again).
#include <string>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/cli/listing.h"
#include "tools/vexa/cli/stop_signals.h"
#include "tools/vexa/store/store.h"

namespace vexa {

namespace {

// A store that is there: vexa batches and forget make none.
void ExpectStore(const std::string& path) {
    if (!Exists(path)) Fail(path + ": no such store");
    if (!IsRegularFile(path)) Fail(path + ": not a regular file (the store is a GeoPackage file)");
}

}  // namespace

int CmdBatches(const Arguments& argv) {
    Args args("batches",
              "usage: vexa batches STORE [--format table|csv|json]\n"
              "\n"
              "Lists the batches of the store, one per import: its number, when it was imported, the\n"
              "medium it came from, and its tasks and records. A batch being imported meanwhile is not\n"
              "shown until it is committed.\n",
              argv);
    args.Value("--format");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string format = args.Format({"table", "csv", "json"});
    const std::string path = args.Positional()[0];
    ExpectStore(path);
    Store store(path, Store::Access::Read);
    store.BeginRead();
    Listing listing{{"batch", "imported_at", "medium", "tasks", "records", "module_version"},
                    {"Batch", "Imported", "Medium", "Tasks", "Records"},
                    {}};
    for (const BatchRow& b : store.Batches())
        listing.rows.push_back({std::to_string(b.id), b.importedAt, b.medium, std::to_string(b.tasks),
                                std::to_string(b.records), b.moduleVersion});
    store.Rollback();
    PrintListing(listing, format);
    return kExitOk;
}

int CmdForget(const Arguments& argv) {
    Args args("forget",
              "usage: vexa forget STORE --batch N [--batch N ...]\n"
              "\n"
              "Removes the batches named (see vexa batches) from the store, with everything only they\n"
              "hold: their tasks, records and tracks, datalogs, the sensor machines they numbered, and\n"
              "farms, fields, operators and machines no other task refers to. One transaction: the store\n"
              "is as it was before those batches, or unchanged when anything fails. Waits its turn when\n"
              "an import writes the store.\n",
              argv);
    args.Value("--batch", "-b");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string path = args.Positional()[0];
    std::vector<std::int64_t> batches;
    for (const std::string& b : args.All("--batch")) {
        double n = 0;
        std::size_t used = 0;
        try {
            n = std::stod(b, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != b.size() || n < 1 || n != static_cast<double>(static_cast<std::int64_t>(n)))
            Usage("forget: --batch " + b + ": not a batch number (see vexa batches)");
        batches.push_back(static_cast<std::int64_t>(n));
    }
    if (batches.empty()) Usage("forget: name the batch to remove with --batch N (see vexa batches)");
    ExpectStore(path);
    StopSignals stopSignals;
    bool announced = false;
    Store store(path);
    store.SetWait([&](int) {
        if (!announced && !Quiet()) Status("waiting for another import of %s\n", path.c_str());
        announced = true;
        return StopSignals::Received() == 0;
    });
    Forgotten total;
    try {
        store.Begin();
        if (store.IsNew()) Fail(path + ": no vexa store yet (an empty file)");
        for (std::int64_t b : batches) {
            Forgotten one;
            if (!store.ForgetBatch(b, one)) Fail(path + ": no batch " + std::to_string(b) + " (see vexa batches)");
            total.tasks += one.tasks;
            total.records += one.records;
        }
        if (const int signal = StopSignals::Received())
            throw Failure{StopSignals::ExitCode(signal), path + ": stopped by " + StopSignals::Name(signal) + ", nothing removed"};
        store.Commit();
    } catch (...) {
        store.Rollback();
        throw;
    }
    Status("forgot %zu batch%s of %s: %lld task%s, %lld records\n", batches.size(), batches.size() == 1 ? "" : "es",
           path.c_str(), static_cast<long long>(total.tasks), total.tasks == 1 ? "" : "s",
           static_cast<long long>(total.records));
    return kExitOk;
}

int CmdCheck(const Arguments& argv) {
    Args args("check",
              "usage: vexa check STORE\n"
              "\n"
              "Checks the whole store: SQLite's integrity check of the file, every foreign key, the spatial\n"
              "indexes of the record and track layers (their own checks, and one entry per feature), and\n"
              "the batches' and tasks' counts. Says what is wrong in words and exits 1, or says the store\n"
              "is sound. A journal that a stopped import left is rolled back first where the file may be\n"
              "written; nothing else is changed.\n",
              argv);
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string path = args.Positional()[0];
    ExpectStore(path);
    Store store(path, Store::Access::Read);
    store.BeginRead();
    std::vector<std::string> problems = store.Check();
    if (problems.empty()) {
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
        for (char c : p + "\n") {
            if (c != '\n') {
                line += c;
            } else if (!line.empty()) {
                Print("  %s\n", line.c_str());
                line = "    ";
            }
        }
    }
    return kExitFailure;
}

}  // namespace vexa
