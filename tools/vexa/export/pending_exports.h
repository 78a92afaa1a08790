#pragma once
// An import's exports on their way into place, and what an import stopped on that way
// left behind.
//
// The exports are written whole to their temporary files before the batch commits. In
// the batch's transaction each one that is a regular file is noted in the store's table
// pending_export (its batch, kind, target and temporary file) under a claim (claim_file.h)
// that the import holds beside the store until its exports are in place. After the commit
// the import renames each temporary file over its target, notes that in its claim, and
// then removes its rows in a short transaction of its own. An import that is killed on
// the way leaves its rows and its claim, which nobody holds any more: the next vexa that
// writes the store finishes them under the write lock (a file still written is put in
// place, one that is lost is written again from the store), so that the exports agree
// with the store once more. A server store's exports are files of the importer's machine,
// which nobody elsewhere could finish: they are written and put in place the same way,
// but not noted in the store; an import killed between its commit and their placing
// leaves the old files (and the temporary ones beside them), and vexa export writes
// them again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/vexa/base/claim_file.h"
#include "tools/vexa/base/output_file.h"
#include "tools/vexa/store/store_engine.h"

namespace vexa {

// One export of an import: its kind ("csv" or "geojson") and its output (none when the
// import writes no such export).
struct ExportOutput {
    const char* kind;
    OutputFile* file;
};

class PendingExports {
public:
    explicit PendingExports(std::string storePath);
    ~PendingExports();
    PendingExports(const PendingExports&) = delete;
    PendingExports& operator=(const PendingExports&) = delete;

    // Inside the batch's transaction, once the outputs are written and closed: each one
    // that is a regular file is noted in the store, under a claim this import holds from
    // now on.
    void Record(StoreEngine& store, std::int64_t batch, const std::vector<ExportOutput>& outputs);
    // The batch did not commit, or went into a store that is gone: nothing is pending.
    void Abandon();
    // After the commit: puts each output in place, then removes the batch's rows. The
    // messages of the outputs that could not be put in place, each naming the command that
    // writes it again.
    std::vector<std::string> Place();

private:
    std::string storePath_;
    std::int64_t batch_ = 0;
    std::vector<ExportOutput> outputs_;
    std::unique_ptr<Claim> claim_;
    bool onServer_ = false;
};

// Finishes the pending exports whose imports are gone, under the write lock (after Begin,
// on a store that is not new), each import's with one status line; removes the claims
// nobody holds or names. True when it changed the store (the caller commits).
bool FinishStoppedExports(StoreEngine& store);
// The pending exports whose imports are gone and that are not in place (inside
// BeginRead): what FinishStoppedExports has to do, as the commands that would write each
// of them again (none: nothing to do).
std::vector<std::string> StoppedExports(StoreEngine& store);

// The command that writes a batch's export again.
std::string ExportCommand(const std::string& storePath, std::int64_t batch, const std::string& kind,
                          const std::string& target);

}  // namespace vexa
