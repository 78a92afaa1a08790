// A season in one store: each import takes only what is new on its medium, batches are
// listed and forgotten, and several importers share one store.
#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

std::string Script(const std::string& text) { return "bash -c " + Quote(text); }

// What every store must pass after any command: SQLite's and the R-trees' own checks,
// every foreign key, and one R-tree entry per record and per track line.
void ExpectSound(const fs::path& path) {
    StoreReader store(path);
    ASSERT_TRUE(store.Ok()) << path;
    EXPECT_EQ(store.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << path;
    EXPECT_EQ(store.Column("PRAGMA foreign_key_check"), std::vector<std::string>{}) << path;
    for (const char* table : {"record", "track"}) {
        const std::string rtree = std::string("rtree_") + table + "_geom";
        EXPECT_EQ(store.Column("SELECT rtreecheck('" + rtree + "')"), std::vector<std::string>{"ok"}) << table;
        EXPECT_EQ(store.Count("SELECT count(*) FROM " + rtree),
                  store.Count(std::string("SELECT count(*) FROM ") + table + " WHERE geom IS NOT NULL"))
            << table;
    }
    EXPECT_EQ(store.Count("SELECT count(*) FROM batch WHERE task_count <> (SELECT count(*) FROM task "
                          "WHERE task.batch_id = batch.id)"),
              0);
}

void Copy(const Sandbox& box, const std::string& from, const std::string& to, std::size_t bytes = 0) {
    fs::create_directories(box.Path(to).parent_path());
    std::string data = ReadAll(Sandbox::SamplesDir() + "/medium/" + from);
    if (bytes) data.resize(bytes);
    std::ofstream(box.Path(to), std::ios::binary | std::ios::trunc) << data;
}

struct Step {
    // Puts the stick in the state of this step.
    std::function<void(const Sandbox&)> stick;
    std::vector<std::string> flags;
    const char* status;       // a line the import says
    std::int64_t batches;     // in the store afterwards
    std::int64_t tasks;
    std::int64_t records;
};

struct SeasonCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SeasonCase& c, std::ostream* os) { *os << c.name; }

class SeasonImports : public ::testing::TestWithParam<SeasonCase> {};

TEST_P(SeasonImports, EachImportTakesWhatIsNewAndTheStoreStaysSound) {
    Sandbox box;
    box.Setup();
    int n = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        step.stick(box);
        std::vector<std::string> args = {"import", "stick", "-o", "s.gpkg"};
        args.insert(args.end(), step.flags.begin(), step.flags.end());
        Result r = box.Vexa(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(step.status), std::string::npos) << r.err;
        StoreReader store(box.Path("s.gpkg"));
        EXPECT_EQ(store.Count("SELECT count(*) FROM batch"), step.batches);
        EXPECT_EQ(store.Count("SELECT count(*) FROM task"), step.tasks);
        EXPECT_EQ(store.Count("SELECT count(*) FROM record"), step.records);
        if (step.flags.empty()) {  // without --reimport no task is there twice
            EXPECT_EQ(store.Count("SELECT count(*) FROM (SELECT key, start_time FROM task GROUP BY 1, 2)"), step.tasks);
        }
        ExpectSound(box.Path("s.gpkg"));
    }
}

const auto kLog1 = [](const Sandbox& b) { Copy(b, "LOG0001.acf", "stick/LOG0001.acf"); };
const auto kLog2 = [](const Sandbox& b) { Copy(b, "LOG0002.acf", "stick/LOG0002.acf"); };
// The first datalog as the console had written it a minute into its first task.
const auto kLog1Early = [](const Sandbox& b) { Copy(b, "LOG0001.acf", "stick/LOG0001.acf", 30000); };
const auto kSame = [](const Sandbox&) {};

INSTANTIATE_TEST_SUITE_P(
    Vexa, SeasonImports,
    ::testing::Values(
        SeasonCase{"the_same_stick_twice",
                   {{kLog1, {}, "imported 2 tasks, 428 records", 1, 2, 428},
                    {kSame, {}, "nothing new on stick: its 2 tasks are in s.gpkg (batch 1)", 1, 2, 428},
                    {kSame, {"--keep-going"}, "nothing new on stick", 1, 2, 428}}},
        SeasonCase{"a_new_datalog_beside_an_old_one",
                   {{kLog1, {}, "imported 2 tasks", 1, 2, 428},
                    {kLog2, {}, "skipped 2 tasks already in s.gpkg (batch 1)", 2, 4, 856},
                    {kSame, {}, "nothing new on stick: its 4 tasks are in s.gpkg (batches 1, 2)", 2, 4, 856}}},
        SeasonCase{"a_task_that_grew",
                   {{kLog1Early, {}, "imported 1 task, 41 records", 1, 1, 41},
                    // Its grown task takes the place of the stored one; the batch that
                    // held only that task is gone.
                    {kLog1, {}, "replaced 1 task that had grown since batch 1", 1, 2, 428},
                    {kSame, {}, "nothing new on stick: its 2 tasks are in s.gpkg (batch 2)", 1, 2, 428}}},
        SeasonCase{"reimport_keeps_its_meaning",
                   {{kLog1, {}, "imported 2 tasks", 1, 2, 428},
                    {kSame, {"--reimport"}, "imported 2 tasks, 428 records from stick into s.gpkg (batch 2)", 2, 4,
                     856}}},
        SeasonCase{"a_datalog_named_in_bytes_that_are_not_utf8",
                   {{[](const Sandbox& b) { Copy(b, "LOG0001.acf", "stick/LOG\xe4.acf"); }, {}, "imported 2 tasks", 1,
                     2, 428},
                    {kSame, {}, "nothing new on stick", 1, 2, 428}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows of every table a user reads, in order; the R-trees by their entries.
std::string Contents(const fs::path& path) {
    StoreReader store(path);
    std::string text;
    for (const std::string& table :
         store.Column("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'rtree%' "
                      "AND name NOT IN ('sqlite_sequence', 'gpkg_contents', 'batch') ORDER BY name")) {
        text += "== " + table + "\n";
        // Each row as the quoted values of its columns (but when QGIS's styles were written).
        std::string values;
        for (const std::string& column :
             store.Column("SELECT name FROM pragma_table_info('" + table + "') WHERE name <> 'update_time' ORDER BY cid"))
            values.append(values.empty() ? "" : " || '|' || ").append("quote(\"" + column + "\")");
        for (const std::string& row : store.Column("SELECT " + values + " FROM \"" + table + "\" ORDER BY rowid"))
            text += row + "\n";
    }
    for (const char* rtree : {"rtree_record_geom", "rtree_track_geom"})
        for (const std::string& row :
             store.Column(std::string("SELECT id || ' ' || minx || ' ' || maxx || ' ' || miny || ' ' || maxy FROM ") +
                          rtree + " ORDER BY id"))
            text += row + "\n";
    for (const std::string& row : store.Column("SELECT table_name || ' ' || ifnull(min_x, '') || ' ' || ifnull(max_y, '') "
                                               "FROM gpkg_contents ORDER BY 1"))
        text += row + "\n";
    return text;
}

TEST(Season, ForgetLeavesTheStoreAsItWasBeforeTheBatch) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "other", "--files", "1", "--minutes", "4", "--seed", "9"}).code, 0);
    Copy(box, "LOG0001.acf", "first/LOG0001.acf");
    ASSERT_EQ(box.Vexa({"import", "first", "-o", "one.gpkg"}).code, 0);
    ASSERT_EQ(box.Vexa({"import", "first", "-o", "s.gpkg"}).code, 0);
    Result second = box.Vexa({"import", "other/medium", "-o", "s.gpkg"});
    ASSERT_EQ(second.code, 0) << second.err;
    Result third = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"});
    ASSERT_EQ(third.code, 0) << third.err;

    Result list = box.Vexa({"batches", "s.gpkg", "--format", "csv"});
    ASSERT_EQ(list.code, 0) << list.err;
    ASSERT_EQ(Lines(list.out).size(), 4u) << list.out;
    EXPECT_EQ(Lines(list.out)[0], "batch,imported_at,medium,tasks,records,module_version");
    EXPECT_EQ(Fields(Lines(list.out)[3])[3], "2");  // the samples' LOG0002 (LOG0001 was skipped)

    Result forget = box.Vexa({"forget", "s.gpkg", "--batch", "2", "--batch", "3"});
    ASSERT_EQ(forget.code, 0) << forget.err;
    EXPECT_NE(forget.err.find("forgot 2 batches of s.gpkg"), std::string::npos) << forget.err;
    ExpectSound(box.Path("s.gpkg"));
    EXPECT_EQ(Contents(box.Path("s.gpkg")), Contents(box.Path("one.gpkg")));

    // A batch number is never given again, and one that is not there is refused.
    ASSERT_EQ(box.Vexa({"import", "other/medium", "-o", "s.gpkg"}).code, 0);
    StoreReader store(box.Path("s.gpkg"));
    EXPECT_EQ(store.Column("SELECT id FROM batch ORDER BY id"), (std::vector<std::string>{"1", "4"}));
    Result missing = box.Vexa({"forget", "s.gpkg", "--batch", "2"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("s.gpkg: no batch 2"), std::string::npos) << missing.err;
    EXPECT_EQ(box.Vexa({"forget", "s.gpkg", "--batch", "x"}).code, 2);
    EXPECT_EQ(box.Vexa({"batches", "none.gpkg"}).code, 1);
    EXPECT_FALSE(fs::exists(box.Path("none.gpkg")));
}

// The record table's columns after its own, as a comma-separated list.
std::string ChannelColumns(const StoreReader& store, const char* table) {
    std::string list;
    for (const std::string& c : store.Column(std::string("SELECT name FROM pragma_table_info('") + table +
                                             "') WHERE cid > (SELECT cid FROM pragma_table_info('" + table +
                                             "') WHERE name = 'width')"))
        list.append(list.empty() ? "" : ",").append(c);
    return list;
}

TEST(Season, AMediumForgottenAndImportedAgainFillsTheColumnsItHadBefore) {
    Sandbox box;
    box.Setup();
    Copy(box, "LOG0001.acf", "first/LOG0001.acf");
    Copy(box, "LOG0002.acf", "second/LOG0002.acf");
    const char* rates = "SELECT count(\"Flow per area\") FROM record JOIN task ON task.id = record.task_id "
                        "WHERE task.key LIKE '%LOG0001%'";
    // Forgotten alone (no channel left in the store) and beside a batch that keeps its own.
    for (const char* name : {"alone.gpkg", "beside.gpkg"}) {
        ASSERT_EQ(box.Vexa({"import", "first", "-o", name}).code, 0);
        if (std::string(name) == "beside.gpkg") {
            ASSERT_EQ(box.Vexa({"import", "second", "-o", name}).code, 0);
        }
        const std::string before = ChannelColumns(StoreReader(box.Path(name)), "record");
        const std::int64_t rated = StoreReader(box.Path(name)).Count(rates);
        ASSERT_GT(rated, 0);
        ASSERT_EQ(box.Vexa({"forget", name, "--batch", "1"}).code, 0);
        Result again = box.Vexa({"import", "first", "-o", name});
        ASSERT_EQ(again.code, 0) << again.err;
        StoreReader store(box.Path(name));
        EXPECT_EQ(ChannelColumns(store, "record"), before) << name;
        EXPECT_EQ(ChannelColumns(store, "swath"), before) << name;
        // The values are in the one column, as many as the first import wrote.
        EXPECT_EQ(store.Count(rates), rated) << name;
        EXPECT_GT(store.Count("SELECT count(\"Flow per area\") FROM swath"), 0) << name;
        ExpectSound(box.Path(name));
    }
}

TEST(Season, ConcurrentImportsIntoOneNewStoreAllLand) {
    Sandbox box;
    box.Setup();
    for (const char* i : {"1", "2", "3", "4"})
        ASSERT_EQ(box.Vexa({"generate", std::string("g") + i, "--files", "1", "--minutes", "3", "--seed", i}).code, 0);
    const std::string vexa = Quote(KRY_VEXA_PATH);
    // Four different media at once, then four imports of one medium at once.
    Result r = box.Shell(Script("s=0; p=; for i in 1 2 3 4; do " + vexa + " import g$i/medium -o a.gpkg 2>e$i.txt & "
                                "p=\"$p $!\"; done; for j in $p; do wait $j || s=1; done; p=; "
                                "for i in 1 2 3 4; do " + vexa + " import g1/medium -o b.gpkg 2>f$i.txt & "
                                "p=\"$p $!\"; done; for j in $p; do wait $j || s=1; done; exit $s"));
    std::string said;
    for (const char* name : {"e1.txt", "e2.txt", "e3.txt", "e4.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"})
        said += std::string(name) + ": " + ReadAll(box.Path(name));
    EXPECT_EQ(r.code, 0) << said;
    {
        StoreReader a(box.Path("a.gpkg"));
        EXPECT_EQ(a.Column("SELECT id FROM batch ORDER BY id"), (std::vector<std::string>{"1", "2", "3", "4"}));
        EXPECT_EQ(a.Count("SELECT count(DISTINCT medium) FROM batch"), 4);
        StoreReader b(box.Path("b.gpkg"));
        EXPECT_EQ(b.Count("SELECT count(*) FROM batch"), 1);
        EXPECT_EQ(b.Count("SELECT count(*) FROM task"), 2);
    }
    int nothingNew = 0;
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt"})
        nothingNew += ReadAll(box.Path(name)).find("nothing new") != std::string::npos;
    EXPECT_EQ(nothingNew, 3);
    ExpectSound(box.Path("a.gpkg"));
    ExpectSound(box.Path("b.gpkg"));
    // Nothing of the imports is left beside the stores.
    for (const auto& entry : fs::directory_iterator(box.dir))
        EXPECT_EQ(entry.path().filename().string().find(".gpkg."), std::string::npos) << entry.path();
}

// A first import is stopped while it holds the store and a second waits for it: the
// second still lands, and a reader meanwhile sees the store as last committed.
TEST(Season, AStoppedImporterLeavesTheOneWaitingItsStore) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "big", "--files", "1", "--minutes", "900", "--seed", "5"}).code, 0);
    Copy(box, "LOG0001.acf", "small/LOG0001.acf");
    const std::string vexa = Quote(KRY_VEXA_PATH);
    {
        // Into a new store: the first is held still while it writes, a second makes the
        // store meanwhile, then the first is stopped; the second's store stays.
        Result r = box.Shell(Script(
            vexa + " import big/medium -o n.gpkg 2>first.txt & first=$!; "
            "while ! ls .n.gpkg.new-*-journal >/dev/null 2>&1 && kill -0 $first 2>/dev/null; do :; done; "
            "kill -STOP $first; " + vexa + " import small -o n.gpkg 2>second.txt; echo \"second $?\"; "
            "kill -TERM $first; kill -CONT $first; wait $first; echo \"first $?\""));
        EXPECT_NE(r.out.find("second 0"), std::string::npos) << r.out << ReadAll(box.Path("second.txt"));
        EXPECT_NE(r.out.find("first 143"), std::string::npos) << r.out << ReadAll(box.Path("first.txt"));
        StoreReader store(box.Path("n.gpkg"));
        EXPECT_EQ(store.Column("SELECT medium FROM batch"), std::vector<std::string>{box.Path("small").string()});
        ExpectSound(box.Path("n.gpkg"));
        for (const auto& entry : fs::directory_iterator(box.dir))
            EXPECT_EQ(entry.path().filename().string().find(".n.gpkg."), std::string::npos) << entry.path();
    }
    ASSERT_EQ(box.Vexa({"import", "small", "-o", "s.gpkg"}).code, 0);
    // The first holds the write lock while its journal is there: it is held still there
    // (SIGSTOP) while the second starts and says it waits and a reader lists the store,
    // then stopped for good (SIGTERM, then SIGCONT to take it).
    Result r = box.Shell(Script(
        vexa + " import big/medium -o s.gpkg 2>first.txt & first=$!; "
        "while [ ! -e s.gpkg-journal ] && kill -0 $first 2>/dev/null; do :; done; kill -STOP $first; "
        "[ -e s.gpkg-journal ] || { echo 'the first import was not caught writing' >&2; kill -CONT $first; exit 3; }; "
        "cp " + Quote(Sandbox::SamplesDir() + "/medium/LOG0002.acf") + " small/; " +
        vexa + " import small -o s.gpkg 2>second.txt & second=$!; "
        "for i in $(seq 600); do grep -q 'waiting for another import of s.gpkg' second.txt && break; sleep 0.05; done; " +
        vexa + " batches s.gpkg --format csv >during.csv; "
        "kill -TERM $first; kill -CONT $first; wait $first; echo \"first $?\"; wait $second; echo \"second $?\""));
    ASSERT_EQ(r.code, 0) << r.err << ReadAll(box.Path("first.txt")) << ReadAll(box.Path("second.txt"));
    EXPECT_NE(ReadAll(box.Path("second.txt")).find("waiting for another import of s.gpkg"), std::string::npos)
        << ReadAll(box.Path("second.txt"));
    EXPECT_NE(r.out.find("first 143"), std::string::npos) << r.out << ReadAll(box.Path("first.txt"));
    EXPECT_NE(r.out.find("second 0"), std::string::npos) << r.out << ReadAll(box.Path("second.txt"));
    EXPECT_EQ(Lines(ReadAll(box.Path("during.csv"))).size(), 2u) << ReadAll(box.Path("during.csv"));
    StoreReader store(box.Path("s.gpkg"));
    EXPECT_EQ(store.Column("SELECT medium FROM batch ORDER BY id"),
              (std::vector<std::string>{box.Path("small").string(), box.Path("small").string()}));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task"), 4);
    ExpectSound(box.Path("s.gpkg"));
}

}  // namespace
}  // namespace vexa_test
