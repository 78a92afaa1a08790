// Pending exports: the owner's side and the finishing of what a stopped import left.
#include "tools/vexa/export/pending_exports.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/export/store_export.h"
#include "tools/vexa/store/open_store.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// The tag of an import's claim beside the store: ".STORE.exports-XXXXXX".
constexpr const char* kClaimTag = "exports";

// Where the tests stop an import (VEXA_TEST_STOP_AT names the moment), so that they can
// kill it there: it stops itself and waits to be killed or continued.
void StopForTests(const char* moment) {
#ifndef _WIN32
    const char* at = std::getenv("VEXA_TEST_STOP_AT");
    if (at && *at && std::strcmp(at, moment) == 0) std::raise(SIGSTOP);
#else
    (void)moment;
#endif
}

// The claims lie beside the store's file itself (its links followed), whichever name of
// it a command was given.
std::string StoreFile(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(PathOf(AbsolutePath(path)), ec);
    return ec ? AbsolutePath(path) : Utf8Path(real);
}

std::string OptionOf(const std::string& kind) { return kind == "csv" ? "--csv" : "--geojson"; }

// A word for a shell: quoted when it holds more than letters, digits and "/._-+:,=".
std::string ShellWord(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("/._-+:,=", c)) plain = false;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool NotedIn(const std::vector<std::string>& lines, const std::string& kind) {
    for (const std::string& line : lines)
        if (line == "placed " + kind || line == "failed " + kind) return true;
    return false;
}

using PendingRow = PendingExportRow;

// The pending rows by the claim of the import that wrote them.
std::map<std::string, std::vector<PendingRow>> PendingByOwner(StoreEngine& store) {
    std::map<std::string, std::vector<PendingRow>> owners;
    for (PendingRow& row : store.PendingExportRows()) owners[row.owner].push_back(std::move(row));
    return owners;
}

// Renames a written export over its target, as the import would have: it takes the mode
// of the file it replaces, or the mode a new file gets. The reason on failure.
std::string PutInPlace(const std::string& temporary, const std::string& target) {
    std::error_code ec;
    auto old = fs::status(PathOf(target), ec);
    if (!ec && fs::is_regular_file(old)) {
        fs::permissions(PathOf(temporary), old.permissions(), fs::perm_options::replace, ec);
    } else {
#ifndef _WIN32
        mode_t mask = umask(0);
        umask(mask);
        chmod(temporary.c_str(), 0666 & ~mask);
#endif
    }
    return MoveFileOver(temporary, target);
}

}  // namespace

std::string ExportCommand(const std::string& storePath, std::int64_t batch, const std::string& kind,
                          const std::string& target) {
    std::string command = "vexa export ";
    command.append(ShellWord(storePath)).append(" --batch ").append(std::to_string(batch));
    command.append(" ").append(OptionOf(kind)).append(" ").append(ShellWord(target)).append(" --overwrite");
    return command;
}

// ---- the import's side ----------------------------------------------------------------

PendingExports::PendingExports(std::string storePath)
    : storePath_(std::move(storePath)), onServer_(IsServerStoreName(storePath_)) {}

PendingExports::~PendingExports() { Abandon(); }

void PendingExports::Record(StoreEngine& store, std::int64_t batch, const std::vector<ExportOutput>& outputs) {
    outputs_.clear();
    for (const ExportOutput& o : outputs)
        if (o.file && !o.file->IsStream()) outputs_.push_back(o);
    batch_ = batch;
    // A server store's exports are this machine's files, which no importer elsewhere
    // could finish: they are put in place after the commit, and nothing is noted.
    if (outputs_.empty()) return;
    if (!onServer_) {
        if (!claim_) claim_ = std::make_unique<Claim>(StoreFile(storePath_), kClaimTag);
        const std::string owner = BaseName(claim_->Path());
        for (const ExportOutput& o : outputs_)
            store.AddPendingExport(
                {owner, batch, o.kind, AbsolutePath(o.file->Target()), AbsolutePath(o.file->Temporary())});
    }
    StopForTests("before-commit");
}

void PendingExports::Abandon() {
    outputs_.clear();
    if (claim_) claim_->Remove();
    claim_.reset();
}

std::vector<std::string> PendingExports::Place() {
    StopForTests("after-commit");
    std::vector<std::string> failures;
    for (const ExportOutput& o : outputs_) {
        try {
            o.file->Place();
            if (claim_) claim_->Note(std::string("placed ") + o.kind);
        } catch (const Failure& f) {
            if (claim_) claim_->Note(std::string("failed ") + o.kind);
            failures.push_back(f.message + " ('" + ExportCommand(storePath_, batch_, o.kind, o.file->Path()) +
                               "' writes it again)");
        }
        StopForTests(&o == &outputs_.front() ? "after-first-place" : "");
    }
    StopForTests("after-places");
    if (!claim_) return failures;
    // The rows go in a transaction of their own. When another writer holds the store for
    // longer than a moment they stay: the claim says every export is in place, and the
    // next command that writes the store removes them.
    try {
        if (!IsRegularFile(storePath_)) throw Failure{kExitFailure, storePath_ + ": the store is gone"};
        std::unique_ptr<StoreEngine> store = OpenStore(storePath_, /*forWriting=*/true);
        store->SetWait([](int attempt) { return attempt < 30; });
        store->Begin();
        if (store->IsNew()) {
            store->Rollback();
        } else {
            store->RemovePendingExports(BaseName(claim_->Path()));
            store->Commit();
            claim_->Remove();
        }
    } catch (const Failure& f) {
        Detail("%s: the exports are in place; the next command that writes the store clears their note (%s)",
               storePath_.c_str(), f.message.c_str());
    }
    claim_.reset();
    outputs_.clear();
    return failures;
}

// ---- what a stopped import left ---------------------------------------------------------

bool FinishStoppedExports(StoreEngine& store) {
    if (IsServerStoreName(store.Path())) return false;
    const std::string storeFile = StoreFile(store.Path());
    const std::string folder = ParentFolder(storeFile);
    std::map<std::string, std::vector<PendingRow>> owners = PendingByOwner(store);
    bool changed = false;
    for (const auto& [owner, rows] : owners) {
        const std::string claimPath = JoinPath(folder, owner);
        // An import that holds its claim is still at work; a claim that is not there is
        // taken as one nobody holds, with nothing noted.
        std::unique_ptr<Claim> claim = Claim::TakeOver(claimPath);
        if (!claim && Exists(claimPath)) continue;
        const std::vector<std::string> noted = claim ? claim->Lines() : std::vector<std::string>();
        const std::int64_t batch = rows.front().batch;
        std::vector<std::string> done;
        std::vector<const PendingRow*> lost;
        for (const PendingRow& row : rows) {
            if (NotedIn(noted, row.kind)) continue;
            if (IsRegularFile(row.temporary)) {
                const std::string why = PutInPlace(row.temporary, row.target);
                if (why.empty()) {
                    if (claim) claim->Note("placed " + row.kind);
                    done.push_back(row.target + " put in place");
                    continue;
                }
                Warn(row.target + ": cannot put the export of batch " + std::to_string(batch) + " in place: " + why);
            }
            lost.push_back(&row);
        }
        if (!lost.empty()) {
            // Written again from the store, by the sinks that wrote them.
            std::unique_ptr<OutputFile> csv, geojson;
            try {
                for (const PendingRow* row : lost)
                    (row->kind == "csv" ? csv : geojson) =
                        std::make_unique<OutputFile>(row->target, OptionOf(row->kind), /*overwrite=*/true);
                ExportStoredTasks(store, StoredTasksOf(store, {batch}), csv.get(), geojson.get());
                for (const PendingRow* row : lost) {
                    (row->kind == "csv" ? csv : geojson)->Place();
                    if (claim) claim->Note("placed " + row->kind);
                    done.push_back(row->target + " written again from the store");
                }
            } catch (const Failure& f) {
                std::string message = f.message + "; the export of batch " + std::to_string(batch) +
                                      " that a stopped import left is not written:";
                for (const PendingRow* row : lost)
                    message.append(" '").append(ExportCommand(store.Path(), batch, row->kind, row->target)).append("'");
                Warn(message + " writes it");
            }
        }
        store.RemovePendingExports(owner);
        changed = true;
        if (claim) claim->Remove();
        if (done.empty()) continue;
        std::string what;
        for (const std::string& d : done) what.append(what.empty() ? "" : ", ").append(d);
        Status("finished the exports of batch %lld that a stopped import left: %s\n", static_cast<long long>(batch),
               what.c_str());
    }
    // Claims that no row names and nobody holds: their imports stopped before their batch
    // was committed.
    for (const std::string& path : ClaimsBeside(storeFile, kClaimTag)) {
        auto named = owners.find(BaseName(path));
        if (named != owners.end() && Exists(path)) continue;
        if (LookAtClaim(path).state == ClaimLook::State::Free) RemoveFile(path);
    }
    return changed;
}

std::vector<std::string> StoppedExports(StoreEngine& store) {
    if (IsServerStoreName(store.Path())) return {};
    const std::string folder = ParentFolder(StoreFile(store.Path()));
    std::vector<std::string> commands;
    for (const auto& [owner, rows] : PendingByOwner(store)) {
        ClaimLook look = LookAtClaim(JoinPath(folder, owner));
        if (look.state == ClaimLook::State::Held) continue;
        for (const PendingRow& row : rows)
            if (!NotedIn(look.lines, row.kind))
                commands.push_back(ExportCommand(store.Path(), row.batch, row.kind, row.target));
    }
    return commands;
}

}  // namespace vexa
