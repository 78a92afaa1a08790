// The record R-tree appended to, as each import appends its records: the same batch added
// to a tree that already holds a season's million entries and to an empty one. The two
// should cost the same within noise (AppendRtree reads the root and one path of the tree,
// never the entries it holds): what a large tree adds is its depth, the path of the R-tree
// and of SQLite's b-trees under the shadow tables (and their pages in the journal), some
// tens of microseconds. The batch sizes run from a short task to a large import.
// Each append runs in a transaction that is rolled back untimed, so that every one starts
// from the same tree. Run on one core with medians:
//   taskset -c 2 bench_rtree_append --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// The database is made in /dev/shm when there is one (BENCH_STORE_DIR names another folder).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/vexa/store/gpkg.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kHeld = 1000000;

// The records of a task on a field: passes up and down, a metre or so apart along them.
std::vector<vexa::RtreeEntry> Field(std::int64_t first, std::int64_t count, double x0, double y0) {
    std::vector<vexa::RtreeEntry> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        const double along = static_cast<double>(k % 400) * 2.5e-5;
        const double x = x0 + static_cast<double>(k / 400) * 3e-4;
        const double y = y0 + ((k / 400) % 2 ? 0.01 - along : along);
        out.push_back(vexa::RtreeEntry{first + k, x, x, y, y});
    }
    return out;
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// One database with the record R-trees the benchmarks append to, each made once when
// first asked for: "held<N>" grown by imports of 5000 records each on fields spread over
// a region (none for an empty tree).
class Trees {
public:
    Trees() {
        const char* dir = std::getenv("BENCH_STORE_DIR");
        const fs::path base = dir                            ? fs::path(dir)
                              : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                             : fs::temp_directory_path();
        folder_ = base / ("bench-rtree-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        if (sqlite3_open((folder_ / "trees.gpkg").string().c_str(), &db_) != SQLITE_OK) std::exit(1);
        Exec(db_, "PRAGMA journal_mode = DELETE");
        Exec(db_, "PRAGMA cache_size = -1048576");
    }
    ~Trees() {
        sqlite3_close(db_);
        fs::remove_all(folder_);
    }
    sqlite3* db() const { return db_; }

    const std::string& Holding(std::int64_t entries) {
        std::string& name = names_[entries];
        if (!name.empty()) return name;
        name = "held" + std::to_string(entries);
        Exec(db_, ("CREATE VIRTUAL TABLE " + name + " USING rtree(id, minx, maxx, miny, maxy)").c_str());
        const std::int64_t perImport = 5000;
        for (std::int64_t i = 0; i * perImport < entries; ++i) {
            Exec(db_, "BEGIN");
            vexa::AppendRtree(db_, name,
                              Field(i * perImport + 1, std::min(perImport, entries - i * perImport),
                                    7.0 + static_cast<double>(i % 20) * 0.1, 51.0 + static_cast<double>(i / 20) * 0.1));
            Exec(db_, "COMMIT");
        }
        return name;
    }

private:
    fs::path folder_;
    sqlite3* db_ = nullptr;
    std::map<std::int64_t, std::string> names_;
};

Trees& Shared() {
    static Trees trees;
    return trees;
}

void Append(benchmark::State& state) {
    const std::int64_t held = state.range(0), added = state.range(1);
    Trees& trees = Shared();
    const std::string& tree = trees.Holding(held);
    const std::vector<vexa::RtreeEntry> batch = Field(held + 1, added, 8.05, 52.23);
    for (auto _ : state) {
        Exec(trees.db(), "BEGIN");
        vexa::AppendRtree(trees.db(), tree, batch);
        state.PauseTiming();
        Exec(trees.db(), "ROLLBACK");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * added);
}
BENCHMARK(Append)
    ->ArgNames({"held", "added"})
    ->ArgsProduct({{0, kHeld}, {1000, 20000, 680000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
