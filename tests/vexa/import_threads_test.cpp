// vexa's import with the store and the exports written on threads of their own beside
// the module's reading, against the same import held to one processor (where every
// stage runs on the one thread): the same store, row by row, the same exports and
// messages; a store write that fails mid-import, and a stop mid-import, leave nothing
// and say what they say on one processor.

#include "tests/vexa/vexa_test_util.h"

#include <sched.h>

#include <set>

namespace vexa_test {
namespace {

std::string Script(const std::string& text) { return "bash -c " + Quote(text); }

// A command prefix that holds vexa to one processor: the first this process may use.
std::string OnOneProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int first = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    return "taskset -c " + std::to_string(first) + " ";
}

std::string Import(const std::string& medium, const std::string& outputs) {
    return Quote(KRY_VEXA_PATH) + " import " + Quote(medium) + " -o s.gpkg " + outputs;
}

// Every table's rows in order, each as its columns' quoted values, but the times an
// import was run and a table last changed; the R-trees by their entries.
std::string Contents(const fs::path& path) {
    StoreReader store(path);
    std::string text;
    for (const std::string& table :
         store.Column("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'rtree%' "
                      "AND name <> 'sqlite_sequence' ORDER BY name")) {
        text.append("== ").append(table).append("\n");
        std::string values;
        for (const std::string& column :
             store.Column("SELECT name FROM pragma_table_info('" + table +
                          "') WHERE name NOT IN ('update_time', 'imported_at', 'last_change') ORDER BY cid"))
            values.append(values.empty() ? "" : " || '|' || ").append("quote(\"" + column + "\")");
        for (const std::string& row : store.Column("SELECT " + values + " FROM \"" + table + "\" ORDER BY rowid"))
            text.append(row).append("\n");
    }
    for (const char* rtree : {"rtree_record_geom", "rtree_track_geom", "rtree_swath_geom", "rtree_coverage_geom"})
        for (const std::string& row :
             store.Column(std::string("SELECT id || ' ' || minx || ' ' || maxx || ' ' || miny || ' ' || maxy FROM ") +
                          rtree + " ORDER BY id"))
            text.append(row).append("\n");
    return text;
}

// Two generated media whose tasks hold thousands of records each (the rows go to the
// threads in chunks of a thousand) and one small one.
void MakeMedia(const Sandbox& box) {
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "g", "--files", "2", "--minutes", "300", "--seed", "3"}).code, 0);
    ASSERT_EQ(box.Vexa({"generate", "h", "--files", "1", "--minutes", "20", "--seed", "5"}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "g/config"}).code, 0);
}

// Without its time and rate, the line an import ends with.
std::string Said(const std::string& err) {
    std::string said;
    for (const std::string& line : Lines(err))
        if (line.rfind("imported ", 0) != 0) said.append(line).append("\n");
    return said;
}

TEST(ImportThreads, GiveTheStoreAndExportsOfTheImportOnOneProcessor) {
    Sandbox box;
    MakeMedia(box);
    struct Run {
        std::string store, csv, geojson, said;
    };
    auto run = [&](const std::string& prefix) {
        Run r;
        for (const char* f : {"s.gpkg", "r.csv", "r.geojson"}) fs::remove(box.Path(f));
        // A new store (on more than one processor written behind, as it is made), then a
        // medium into the store that holds the first.
        for (const char* medium : {"g/medium", "h/medium"}) {
            Result i = box.Shell(prefix + Import(medium, "--csv r.csv --geojson r.geojson --overwrite"));
            EXPECT_EQ(i.code, 0) << i.err;
            r.said += Said(i.err);
            r.csv += ReadAll(box.Path("r.csv"));
            r.geojson += ReadAll(box.Path("r.geojson"));
        }
        r.store = Contents(box.Path("s.gpkg"));
        return r;
    };
    const Run one = run(OnOneProcessor()), many = run("");
    EXPECT_NE(one.store.find("== record\n"), std::string::npos);
    EXPECT_GT(one.csv.size(), 1000000u);
    EXPECT_TRUE(one.store == many.store);
    EXPECT_TRUE(one.csv == many.csv);
    EXPECT_TRUE(one.geojson == many.geojson);
    EXPECT_EQ(one.said, many.said);
}

// A store write that fails (a trigger of the store's refuses a record) in the middle of
// a task and at the last record of the import: the message of the import on one
// processor, exit 1, the store as it was and no export.
TEST(ImportThreads, AStoreWriteThatFailsStoresNothingAndIsToldAsOnOneProcessor) {
    Sandbox box;
    MakeMedia(box);
    ASSERT_EQ(box.Shell(Import("h/medium", "")).code, 0);
    const std::string before = Contents(box.Path("s.gpkg"));
    const std::set<std::string> names = Names(box);
    // The second medium's tasks hold 8098 records each (seq 0 to 8097), four of them. A
    // task's swaths and coverage reach the store after its geometry was worked out beside
    // the next task's records: those of the first task, and of the last at the very end.
    const std::string ofBatch = "(SELECT id FROM task WHERE batch_id = (SELECT max(id) FROM batch))";
    const struct {
        const char* table;
        std::string when;
        const char* why;
    } failures[] = {
        {"record", "NEW.seq = 6000", "no room left for record 6000"},
        {"record", "NEW.seq = 8097 AND (SELECT count(*) FROM task WHERE batch_id = (SELECT max(id) FROM batch)) = 4",
         "no room left for the last record"},
        {"swath", "NEW.task_id IN " + ofBatch, "no room left for a swath"},
        {"coverage", "(SELECT count(*) FROM coverage WHERE task_id IN " + ofBatch + ") = 3",
         "no room left for the last coverage"},
    };
    for (const auto& [table, when, why] : failures) {
        ASSERT_EQ(box.Shell("sqlite3 s.gpkg " + Quote(std::string("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse "
                                                                 "BEFORE INSERT ON ") +
                                                     table + " WHEN " + when + " BEGIN SELECT RAISE(ABORT, '" + why +
                                                     "'); END;"))
                      .code,
                  0);
        const std::string withTrigger = Contents(box.Path("s.gpkg"));
        Result said[2];
        for (int k = 0; k < 2; ++k) {
            said[k] = box.Shell((k == 0 ? OnOneProcessor() : std::string()) +
                                Import("g/medium", "--csv r.csv --geojson r.geojson"));
            EXPECT_EQ(said[k].code, 1) << why;
            // A record's failure is told as the host call's; a later one as the store's.
            if (std::string(table) == "record") {
                EXPECT_NE(said[k].err.find(std::string("nothing stored")), std::string::npos) << said[k].err;
                EXPECT_NE(said[k].err.find(std::string("store s.gpkg: ") + why), std::string::npos) << said[k].err;
            } else {
                EXPECT_NE(said[k].err.find(std::string("s.gpkg: ") + why), std::string::npos) << said[k].err;
            }
            // The store's reason alone, not the module's general text beside it.
            EXPECT_EQ(said[k].err.find("Unknown Error"), std::string::npos) << said[k].err;
            EXPECT_TRUE(Contents(box.Path("s.gpkg")) == withTrigger) << why;
            EXPECT_EQ(Names(box), names) << why;
        }
        EXPECT_EQ(said[1].err, said[0].err);
    }
    ASSERT_EQ(box.Shell("sqlite3 s.gpkg 'DROP TRIGGER refuse'").code, 0);
    EXPECT_TRUE(Contents(box.Path("s.gpkg")) == before);
}

// A new store whose file cannot grow past a size (a full disk, for the store alone):
// the write that fails, on the file's own thread or at the commit, ends the import on
// all processors and on one with exit 1 and the store named as the user named it (not
// by the name it is made under), and leaves no file; the next import makes the store.
TEST(ImportThreads, ANewStoreThatCannotGrowStoresNothing) {
    Sandbox box;
    MakeMedia(box);
    const std::set<std::string> names = Names(box);
    for (const std::string& prefix : {OnOneProcessor(), std::string()}) {
        SCOPED_TRACE(prefix.empty() ? "all processors" : prefix);
        // The store of g/medium takes some 8 MB: the limit is reached well before its end.
        Result r = box.Shell(Script("trap '' XFSZ; ulimit -f 2048; exec " + prefix + Import("g/medium", "")));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("s.gpkg: "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(".new-"), std::string::npos) << r.err;
        EXPECT_EQ(Names(box), names);
    }
    Result made = box.Shell(Import("g/medium", ""));
    EXPECT_EQ(made.code, 0) << made.err;
    StoreReader store(box.Path("s.gpkg"));
    EXPECT_EQ(store.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_GT(store.Count("SELECT count(*) FROM record"), 30000);
}

// A stop signal while the records are written: the GeoJSON goes to a pipe whose reader
// sends SIGTERM after its first bytes (a shell keeps SIGINT from what it starts in the
// background), while vexa waits on the pipe with records on their way, and then reads
// the rest. Exit 143, the store as it was, nothing left.
TEST(ImportThreads, AStopMidImportStoresNothing) {
    Sandbox box;
    MakeMedia(box);
    ASSERT_EQ(box.Shell(Import("h/medium", "")).code, 0);
    const std::string before = Contents(box.Path("s.gpkg"));
    ASSERT_EQ(box.Shell("mkfifo pipe").code, 0);
    const std::set<std::string> names = Names(box);
    for (const std::string& prefix : {OnOneProcessor(), std::string()}) {
        // A vexa that never opens the pipe would leave the reader waiting: the whole is timed out.
        Result r = box.Shell("timeout 300 " + Script(prefix + Import("g/medium", "--geojson pipe --csv r.csv") +
                                    " 2>err & pid=$!; { head -c 65536 >/dev/null; kill -TERM $pid; sleep 0.2; "
                                    "cat >/dev/null; } <pipe; wait $pid; echo $?"));
        EXPECT_EQ(r.out, "143\n") << ReadAll(box.Path("err"));
        EXPECT_EQ(ReadAll(box.Path("err")), "vexa: g/medium: the import was stopped by SIGTERM, nothing stored\n");
        fs::remove(box.Path("err"));
        EXPECT_TRUE(Contents(box.Path("s.gpkg")) == before);
        EXPECT_EQ(Names(box), names);
    }
}

}  // namespace
}  // namespace vexa_test
