// The record R-tree appended to an import at a time: trees of any shape, the rtree
// module's own included, stay trees the module searches, checks and changes, and an
// append touches one path of the tree it grows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/gpkg.h"

namespace {

using vexa::RtreeEntry;

// Coordinates on a grid of 1/4096 degree stay the same as 32-bit floats, so that a
// query's answer can be worked out from the entries alone.
double OnGrid(double v) { return std::ldexp(std::round(std::ldexp(v, 12)), -12); }

// An in-memory database with one R-tree, "rt", and the entries it should hold.
class Tree {
public:
    Tree() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        Exec("CREATE VIRTUAL TABLE rt USING rtree(id, minx, maxx, miny, maxy)");
    }
    ~Tree() { sqlite3_close(db_); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    sqlite3* db() const { return db_; }
    const std::map<std::int64_t, RtreeEntry>& held() const { return held_; }
    std::int64_t NextId() const { return held_.empty() ? 1 : held_.rbegin()->first + 1; }

    void Exec(const std::string& sql) const {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
        sqlite3_free(error);
    }
    // The rows of a query, each row's columns joined by spaces.
    std::vector<std::string> Rows(const std::string& sql, const std::vector<double>& values = {}) const {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
        for (std::size_t k = 0; k < values.size(); ++k) sqlite3_bind_double(s, static_cast<int>(k + 1), values[k]);
        std::vector<std::string> rows;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const auto* text = sqlite3_column_text(s, c);
                if (c > 0) row += ' ';
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(s);
        return rows;
    }
    // The entries a query gives (id, minx, maxx, miny, maxy), the numbers as stored.
    std::vector<RtreeEntry> Entries(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
        std::vector<RtreeEntry> entries;
        while (sqlite3_step(s) == SQLITE_ROW)
            entries.push_back(RtreeEntry{sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1),
                                         sqlite3_column_double(s, 2), sqlite3_column_double(s, 3),
                                         sqlite3_column_double(s, 4)});
        sqlite3_finalize(s);
        return entries;
    }
    std::int64_t Number(const std::string& sql) const {
        std::vector<std::string> rows = Rows(sql);
        return rows.empty() ? -1 : std::stoll(rows[0]);
    }
    std::size_t MostCells() const {
        return static_cast<std::size_t>(Number("SELECT length(data) FROM rt_node WHERE nodeno = 1") - 4) / 24;
    }
    unsigned Depth() const {
        const std::string depth = Rows("SELECT hex(substr(data, 1, 2)) FROM rt_node WHERE nodeno = 1")[0];
        return static_cast<unsigned>(std::stoul(depth, nullptr, 16));
    }

    void Append(const std::vector<RtreeEntry>& batch) {
        vexa::AppendRtree(db_, "rt", batch);
        for (const auto& e : batch) held_[e.id] = e;
    }
    // Through the rtree module itself, as the triggers of a feature table change it.
    void Insert(const RtreeEntry& e) {
        Run("INSERT INTO rt VALUES(?1, ?2, ?3, ?4, ?5)", {static_cast<double>(e.id), e.minX, e.maxX, e.minY, e.maxY});
        held_[e.id] = e;
    }
    void Delete(std::int64_t id) {
        Run("DELETE FROM rt WHERE id = ?1", {static_cast<double>(id)});
        held_.erase(id);
    }

private:
    void Run(const std::string& sql, const std::vector<double>& values) const {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
        // The first value is the id.
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (k == 0)
                sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(values[0]));
            else
                sqlite3_bind_double(s, static_cast<int>(k + 1), values[k]);
        }
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(s);
    }

    sqlite3* db_ = nullptr;
    std::map<std::int64_t, RtreeEntry> held_;
};

// The records of a task: a walk from a random place, points mostly and now and then a
// small box, with ascending ids from `first`.
std::vector<RtreeEntry> Track(std::mt19937& rng, std::size_t count, std::int64_t first) {
    std::uniform_real_distribution<double> place(0.0, 100.0), step(-0.01, 0.01), size(0.0, 0.05);
    double x = place(rng), y = place(rng);
    std::vector<RtreeEntry> out;
    for (std::size_t k = 0; k < count; ++k) {
        x = OnGrid(std::clamp(x + step(rng), 0.0, 100.0));
        y = OnGrid(std::clamp(y + step(rng), 0.0, 100.0));
        const double w = k % 7 == 3 ? OnGrid(size(rng)) : 0.0, h = k % 7 == 3 ? OnGrid(size(rng)) : 0.0;
        out.push_back(RtreeEntry{first + static_cast<std::int64_t>(k), x, x + w, y, y + h});
    }
    return out;
}

std::string Text(const RtreeEntry& e) {
    auto number = [](double v) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        return std::string(buffer);
    };
    return std::to_string(e.id) + " " + number(e.minX) + " " + number(e.maxX) + " " + number(e.minY) + " " +
           number(e.maxY);
}

// The tree passes the rtree module's own check, holds exactly the entries it should, and
// answers box queries (from a point to a third of the ground, around entries it holds)
// as a scan of the entries does.
void ExpectSound(const Tree& tree, std::mt19937& rng, const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(tree.Rows("SELECT rtreecheck('rt')"), (std::vector<std::string>{"ok"}));
    const std::vector<RtreeEntry> scanned = tree.Entries("SELECT id, minx, maxx, miny, maxy FROM rt ORDER BY id");
    ASSERT_EQ(scanned.size(), tree.held().size());
    auto held = tree.held().begin();
    for (const RtreeEntry& e : scanned) {
        const RtreeEntry& h = (held++)->second;
        ASSERT_TRUE(e.id == h.id && e.minX == h.minX && e.maxX == h.maxX && e.minY == h.minY && e.maxY == h.maxY)
            << Text(e) << " in the tree, " << Text(h) << " added";
    }
    if (tree.held().empty()) return;
    std::vector<const RtreeEntry*> entries;
    for (const auto& [id, e] : tree.held()) entries.push_back(&e);
    std::uniform_int_distribution<std::size_t> pick(0, entries.size() - 1);
    for (double half : {0.0, 0.001, 0.01, 0.1, 1.0, 5.0, 17.0}) {
        const RtreeEntry& around = *entries[pick(rng)];
        const double x1 = around.minX - half, x2 = around.minX + half, y1 = around.minY - half, y2 = around.minY + half;
        std::vector<std::string> want;
        for (const RtreeEntry* e : entries)
            if (e->minX <= x2 && e->maxX >= x1 && e->minY <= y2 && e->maxY >= y1) want.push_back(std::to_string(e->id));
        std::sort(want.begin(), want.end());
        std::vector<std::string> got = tree.Rows(
            "SELECT id FROM rt WHERE minx <= ?2 AND maxx >= ?1 AND miny <= ?4 AND maxy >= ?3", {x1, x2, y1, y2});
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << "window of half size " << half << " around " << around.id;
    }
}

// Entries deleted through the rtree module (which condenses the nodes they leave) and
// new ones inserted through it.
void ChangeThroughModule(Tree& tree, std::mt19937& rng, std::size_t deletes, std::size_t inserts) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, e] : tree.held()) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng);
    tree.Exec("BEGIN");
    for (std::size_t k = 0; k < std::min(deletes, ids.size()); ++k) tree.Delete(ids[k]);
    std::vector<RtreeEntry> more = Track(rng, inserts, tree.NextId());
    std::shuffle(more.begin(), more.end(), rng);
    for (const auto& e : more) tree.Insert(e);
    tree.Exec("COMMIT");
}

TEST(AppendRtree, BatchesOfEverySizeMakeATreeTheModuleSearchesChecksAndChanges) {
    const std::size_t m = Tree().MostCells();
    ASSERT_GE(m, 8u);
    struct Case {
        const char* name;
        std::vector<std::size_t> batches;
    };
    const std::vector<Case> cases = {
        {"one entry", {1}},
        {"one full leaf", {m}},
        {"one entry more than a leaf", {m + 1}},
        {"a full tree of two levels", {m * m}},
        {"one entry more than that", {m * m + 1}},
        {"an entry at a time", std::vector<std::size_t>(4 * m + 3, 1)},
        {"a few at a time", std::vector<std::size_t>(3 * m, 5)},
        {"a large import, then small ones", {20000, 1, 3, m, m + 1, 7, 400, 1, 2}},
        {"imports ten times larger each", {10, 100, 1000, 10000, 60000}},
        {"large and small in turn", {3000, 1, 2700, m * (m + 1), 5, 40000, 2, m - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(17);
        Tree tree;
        for (std::size_t b = 0; b < c.batches.size(); ++b) {
            tree.Append(Track(rng, c.batches[b], tree.NextId()));
            ExpectSound(tree, rng, "after batch " + std::to_string(b + 1));
            if (HasFatalFailure()) return;
        }
        // Then the module changes the tree, and it is appended to again.
        ChangeThroughModule(tree, rng, std::min<std::size_t>(tree.held().size() / 3, 3000), 200);
        ExpectSound(tree, rng, "after the module's deletes and inserts");
        tree.Append(Track(rng, 700, tree.NextId()));
        ExpectSound(tree, rng, "appended after the module's changes");
        ChangeThroughModule(tree, rng, 100, 100);
        ExpectSound(tree, rng, "changed by the module once more");
        if (HasFatalFailure()) return;
    }
}

TEST(AppendRtree, TreesTheModuleBuiltAndCondensedTakeAppendsToo) {
    struct Case {
        const char* name;
        std::size_t built, deleted;
    };
    const std::vector<Case> cases = {
        {"a root leaf", 30, 0},
        {"built by the module", 5000, 0},
        {"condensed by deletes", 5000, 4000},
        {"deleted down to a few", 3000, 2990},
        {"emptied", 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        Tree tree;
        // Many short tracks inserted in a shuffled order, as the module's own splits see them.
        std::vector<RtreeEntry> entries;
        while (entries.size() < c.built) {
            std::vector<RtreeEntry> track = Track(rng, std::min<std::size_t>(97, c.built - entries.size()),
                                                 static_cast<std::int64_t>(entries.size()) + 1);
            entries.insert(entries.end(), track.begin(), track.end());
        }
        std::shuffle(entries.begin(), entries.end(), rng);
        tree.Exec("BEGIN");
        for (const auto& e : entries) tree.Insert(e);
        tree.Exec("COMMIT");
        ChangeThroughModule(tree, rng, c.deleted, 0);
        ExpectSound(tree, rng, "as the module left it");
        for (std::size_t n : {1, 60, 5000, 2}) {
            tree.Append(Track(rng, n, tree.NextId()));
            ExpectSound(tree, rng, "after appending " + std::to_string(n));
        }
        ChangeThroughModule(tree, rng, 1000, 300);
        ExpectSound(tree, rng, "changed by the module after the appends");
        if (HasFatalFailure()) return;
    }
}

// The nodes of the tree by number, with their blobs; the rowid and parent rows.
struct Snapshot {
    std::map<std::int64_t, std::string> nodes;
    std::vector<std::string> rowids, parents;
    explicit Snapshot(const Tree& tree) {
        for (const std::string& row : tree.Rows("SELECT nodeno, hex(data) FROM rt_node"))
            nodes[std::stoll(row.substr(0, row.find(' ')))] = row.substr(row.find(' ') + 1);
        rowids = tree.Rows("SELECT rowid, nodeno FROM rt_rowid ORDER BY rowid");
        parents = tree.Rows("SELECT nodeno, parentnode FROM rt_parent ORDER BY nodeno");
    }
};

std::size_t CountOf(const std::vector<std::string>& rows, const std::vector<std::string>& in) {
    std::set<std::string> set(in.begin(), in.end());
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return set.count(r) != 0; }));
}

// SQLite's virtual machine steps an append costs: it reads no rows of the tree it
// appends to but the root's and one path's, whatever the tree's size.
std::int64_t StepsToAppend(Tree& tree, const std::vector<RtreeEntry>& batch) {
    std::int64_t steps = 0;
    sqlite3_progress_handler(
        tree.db(), 1, [](void* count) { return ++*static_cast<std::int64_t*>(count), 0; }, &steps);
    tree.Append(batch);
    sqlite3_progress_handler(tree.db(), 0, nullptr, nullptr);
    return steps;
}

TEST(AppendRtree, AnAppendChangesOnePathOfTheTreeAndReadsNoMore) {
    const std::size_t m = Tree().MostCells();
    for (std::size_t n : {std::size_t{1}, std::size_t{40}, std::size_t{3000}}) {
        SCOPED_TRACE(std::to_string(n) + " entries appended");
        std::mt19937 rng(11);
        Tree large, small;
        large.Append(Track(rng, 30000, 1));
        small.Append(Track(rng, 100, 1));
        const unsigned depth = large.Depth();
        ASSERT_GE(depth, 2u);
        const Snapshot before(large);
        const std::vector<RtreeEntry> batch = Track(rng, n, 100000);
        const std::int64_t steps = StepsToAppend(large, batch);
        const std::int64_t smallSteps = StepsToAppend(small, batch);
        ExpectSound(large, rng, "the large tree");
        const Snapshot after(large);

        // Of the old nodes none is gone and only those of one path changed (the root, and
        // a node that split or took cells, with its ancestors' boxes).
        std::size_t changed = 0;
        for (const auto& [number, blob] : before.nodes) {
            ASSERT_TRUE(after.nodes.count(number)) << "node " << number << " is gone";
            changed += after.nodes.at(number) != blob;
        }
        EXPECT_LE(changed, depth + 1);
        // No entry the tree held moved; the nodes that moved to a new parent are those of
        // one split.
        EXPECT_EQ(CountOf(before.rowids, after.rowids), before.rowids.size());
        EXPECT_GE(CountOf(before.parents, after.parents) + 2 * m, before.parents.size());
        // As much work as the same batch costs a tree of a hundred entries, where reading
        // the large tree's rows would be some ten times more.
        EXPECT_LT(steps, smallSteps + smallSteps / 4 + 500) << steps << " steps against " << smallSteps;
    }
}

TEST(AppendRtree, SmallBatchesFillNodesInsteadOfMakingThinOnes) {
    std::mt19937 rng(23);
    Tree tree;
    const std::size_t m = tree.MostCells();
    tree.Append(Track(rng, 60000, 1));
    auto leaves = [&] { return tree.Number("SELECT count(DISTINCT nodeno) FROM rt_rowid"); };
    const std::int64_t leavesBefore = leaves();
    const int batches = 300;
    for (int b = 0; b < batches; ++b) tree.Append(Track(rng, 3, tree.NextId()));
    ExpectSound(tree, rng, "after the small batches");
    // Each batch added a leaf at most, and every node between the leaves and the root is
    // at least a third full (the least the rtree module keeps a node at).
    EXPECT_LE(leaves(), leavesBefore + batches);
    std::size_t inner = 0;
    for (const std::string& row : tree.Rows("SELECT nodeno, hex(substr(data, 3, 2)) FROM rt_node WHERE nodeno <> 1 AND "
                                            "nodeno IN (SELECT parentnode FROM rt_parent)")) {
        EXPECT_GE(std::stoul(row.substr(row.find(' ') + 1), nullptr, 16), m / 3) << "inner node " << row;
        ++inner;
    }
    EXPECT_GT(inner, 0u);
}

TEST(AppendRtree, BoxesRoundOutwardSoEveryEntryIsFoundAtItsOwnCoordinates) {
    // Coordinates that no 32-bit float holds: the stored box must still cover them.
    std::vector<RtreeEntry> first = {{1, 8.123456789, 8.123456789, 52.987654321, 52.987654321},
                                     {2, -0.1, -0.1, -33.3, -33.3},
                                     {3, 0.3, 0.7000001, 1e-9, 2e-9},
                                     {4, 179.99999999, 179.99999999, -89.9999999, -89.9999999}};
    std::vector<RtreeEntry> second;
    for (int k = 0; k < 200; ++k) {
        const double x = 8.1 + k * 1.1e-7, y = 52.2 - k * 0.7e-7;
        second.push_back(RtreeEntry{10 + k, x, x, y, y});
    }
    Tree tree;
    tree.Append(first);
    tree.Append(second);
    ASSERT_EQ(tree.Rows("SELECT rtreecheck('rt')"), (std::vector<std::string>{"ok"}));
    for (const auto& [id, e] : tree.held()) {
        std::vector<std::string> found =
            tree.Rows("SELECT id FROM rt WHERE minx <= ?1 AND maxx >= ?2 AND miny <= ?3 AND maxy >= ?4 AND id = " +
                          std::to_string(id),
                      {e.minX, e.maxX, e.minY, e.maxY});
        EXPECT_EQ(found, (std::vector<std::string>{std::to_string(id)})) << Text(e);
    }
}

TEST(AppendRtree, RefusesEntriesOutOfOrderOrAtIdsTheTreeHoldsAndLeavesItAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {"an id the tree holds", {100}},
        {"below the tree's last id", {50, 101}},
        {"out of order", {200, 150}},
        {"twice", {300, 300}},
    };
    std::mt19937 rng(3);
    Tree tree;
    tree.Append(Track(rng, 100, 1));
    const Snapshot before(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RtreeEntry> batch;
        for (std::int64_t id : c.ids) batch.push_back(RtreeEntry{id, 1.0, 1.0, 2.0, 2.0});
        EXPECT_THROW(vexa::AppendRtree(tree.db(), "rt", batch), vexa::Failure);
        const Snapshot after(tree);
        EXPECT_EQ(after.nodes, before.nodes);
        EXPECT_EQ(after.rowids, before.rowids);
    }
    // Nothing to add changes nothing either; the next ids in order are taken.
    tree.Append({});
    EXPECT_EQ(Snapshot(tree).nodes, before.nodes);
    tree.Append(Track(rng, 5, 101));
    ExpectSound(tree, rng, "after the refused batches");
}

}  // namespace
