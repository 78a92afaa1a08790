// vexa's import with the store and the exports written on threads of their own beside
// the module's reading, against the same import held to one processor (where every
// stage runs on the one thread): the same store, row by row, the same exports and
// messages; a store write that fails mid-import, and a stop mid-import, leave nothing
// and say what they say on one processor; the checks of the datalogs beside the module's
// reading of a medium say what they say on one processor, where they come first.

#include "tests/vexa/vexa_test_util.h"

#include <regex>
#include <set>

namespace vexa_test {
namespace {

std::string Script(const std::string& text) { return "bash -c " + Quote(text); }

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
            // Told as the import's failure, with the store's reason, wherever it came.
            EXPECT_NE(said[k].err.find("vexa: g/medium: the import failed, nothing stored: "), std::string::npos)
                << said[k].err;
            EXPECT_NE(said[k].err.find(std::string("s.gpkg: ") + why), std::string::npos) << said[k].err;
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
// all processors and on one with exit 1, as the import's failure, with the store named
// as the user named it (not by the name it is made under), and leaves no file; the next
// import makes the store.
TEST(ImportThreads, ANewStoreThatCannotGrowStoresNothing) {
    Sandbox box;
    MakeMedia(box);
    const std::set<std::string> names = Names(box);
    for (const std::string& prefix : {OnOneProcessor(), std::string()}) {
        SCOPED_TRACE(prefix.empty() ? "all processors" : prefix);
        // The store of g/medium takes some 8 MB: the limit is reached well before its end.
        Result r = box.Shell(Script("trap '' XFSZ; ulimit -f 2048; exec " + prefix + Import("g/medium", "")));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("vexa: g/medium: the import failed, nothing stored: "), std::string::npos) << r.err;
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

// The checks of a medium's datalogs (their warnings and fingerprints) run on threads
// beside the module's reading of the folders it reads in one call: with -v the import
// says, line by line, what it says on one processor, exits with the same code and stores
// the same tasks. The folders hold a datalog cut inside a sample and an empty one (the
// checks' warnings; the module reads the folder in one call), a damaged datalog (the
// module's resync lines: read one datalog at a time), one the module fails, one that
// cannot be opened (with --keep-going); each in several orders.
TEST(ImportThreads, TheChecksBesideTheModulesReadingSayWhatOneProcessorSays) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "k", "--files", "6", "--minutes", "20", "--seed", "9"}).code, 0);
    ASSERT_EQ(box.Vexa({"config", "attribute-map", "k/config"}).code, 0);
    auto log = [&](int n) { return ReadAll(box.Path("k/medium/LOG000" + std::to_string(n) + ".acf")); };
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(box.Path(name), std::ios::binary) << bytes;
    };
    for (const char* folder : {"w", "d", "f", "u"}) fs::create_directories(box.Path(folder));
    write("w/LOG0001.acf", log(1));
    write("w/LOG0002.acf", log(2).substr(0, 30001));
    write("w/LOG0003.acf", "");
    std::string damaged = log(4);
    for (std::size_t i = 50000; i < 50037; ++i) damaged[i] = '\xff';
    write("d/LOG0003.acf", log(3));
    write("d/LOG0004.acf", damaged);
    ASSERT_EQ(box.Vexa({"convert", "k/medium/LOG0005.acf", "five.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Shell("sed -i -E 's/^([0-9]+,50,)\"(Spray [A-Za-z ]+)\"$/\\1\"\\2 with a name well over fifty "
                        "characters long\"/' five.txt")
                  .code,
              0);
    ASSERT_EQ(box.Vexa({"convert", "five.txt", "f/LOG0005.acf", "--to", "binary"}).code, 0);
    write("u/LOG0006.acf", log(6));
    fs::create_symlink(box.Path("gone.acf"), box.Path("u/LOG0007.acf"));

    // Standard error without the times it took.
    auto said = [](const std::string& err) {
        static const std::regex kTime(", in [0-9.]+ ms$");
        std::string text;
        for (const std::string& line : Lines(err))
            if (line.rfind("imported ", 0) != 0) text.append(std::regex_replace(line, kTime, "")).append("\n");
        return text;
    };
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> shown;  // what the run on one processor must say
    } runs[] = {
        {{"w", "d"},
         0,
         {"vexa: warning: w/LOG0002.acf: cut inside a sample", "vexa: warning: w/LOG0003.acf: empty datalog",
          box.Path("d").string() + ": reading its datalogs one at a time",
          "vexa: warning: d/LOG0004.acf: We are resyncing"}},
        {{"d", "w"}, 0, {"vexa: warning: d/LOG0004.acf: We are resyncing", "the module lists 7 tasks"}},
        {{"w"}, 0, {"vexa: warning: w/LOG0002.acf: cut inside a sample", "the module lists 3 tasks"}},
        {{"d/LOG0004.acf", "w"}, 0, {"vexa: warning: d/LOG0004.acf: We are resyncing"}},
        {{"w", "f", "d"}, 1, {"vexa: f/LOG0005.acf: the job name \"Spray"}},
        {{"w", "u", "f", "d", "-k"},
         1,
         {"vexa: u/LOG0007.acf: cannot read datalog", "vexa: f/LOG0005.acf: the job name \"Spray",
          "vexa: 2 datalogs could not be read and were left out"}},
    };
    for (const auto& run : runs) {
        std::string args;
        for (const std::string& a : run.args) args.append(" ").append(a);
        SCOPED_TRACE(args);
        std::string command = Quote(KRY_VEXA_PATH) + " -v import" + args + " -o s.gpkg";
        Result r[2];
        std::string stored[2];
        for (int k = 0; k < 2; ++k) {
            fs::remove(box.Path("s.gpkg"));
            r[k] = box.Shell((k == 0 ? OnOneProcessor() : std::string()) + command);
            if (fs::exists(box.Path("s.gpkg"))) stored[k] = Contents(box.Path("s.gpkg"));
        }
        EXPECT_EQ(r[0].code, run.code) << r[0].err;
        for (const std::string& s : run.shown) EXPECT_NE(r[0].err.find(s), std::string::npos) << s << "\n" << r[0].err;
        // The folder of the cut and the empty datalog is read in one call.
        EXPECT_EQ(r[0].err.find(box.Path("w").string() + ": reading"), std::string::npos) << r[0].err;
        EXPECT_EQ(r[1].code, r[0].code);
        EXPECT_EQ(r[1].out, r[0].out);
        EXPECT_EQ(said(r[1].err), said(r[0].err));
        EXPECT_EQ(stored[0].empty(), run.code != 0 && run.args.back() != "-k");
        EXPECT_TRUE(stored[1] == stored[0]);
    }
}

}  // namespace
}  // namespace vexa_test
