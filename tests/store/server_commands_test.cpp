// vexa's commands on a server store, run as a user runs them, against the private server
// of this program (pg_server.h): import (with its skips, its exports, a stop and several
// importers at once), report, export, batches, check, forget and copy, each compared
// with the same command on a GeoPackage store of the same import.
#include <regex>

#include "tests/store/pg_server.h"
#include "tests/vexa/vexa_test_util.h"

namespace {

namespace fs = std::filesystem;
using pgtest::Name;
using vexa_test::Quote;
using vexa_test::ReadAll;
using vexa_test::Result;
using vexa_test::Sandbox;

// The page of a report without what names the store or the moment it was made and
// imported: the title, the header line and the batch's import time.
std::string PageOf(const std::string& html) {
    std::string page = std::regex_replace(html, std::regex("<title>[^<]*</title>"), "<title/>");
    page = std::regex_replace(page, std::regex("<header>.*</header>"), "<header/>");
    return std::regex_replace(page, std::regex("imported [0-9T:.Z-]+:"), "imported (time):");
}

// The number in the first row and column of a psql query on the test database.
std::string Psql(const std::string& sql) {
    std::string out;
    pgtest::Shell("/usr/lib/postgresql/15/bin/psql -X -At -h " + pgtest::Socket() + " -U postgres -d vexa_test -c " +
                      Quote(sql) + " 2>&1",
                  out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(ServerImport, SkipsWhatIsThereAndReadsBackAsTheGeoPackageDoes) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium", store = Name("imp");
    Result first = box.Vexa({"import", medium, "-o", store, "--csv", "import.csv"});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_NE(first.err.find("imported 4 tasks, 856 records from " + medium + " into " + store + " (batch 1)"),
              std::string::npos)
        << first.err;
    Result again = box.Vexa({"import", medium, "-o", store});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("nothing new on " + medium + ": its 4 tasks are in " + store + " (batch 1)"),
              std::string::npos)
        << again.err;
    ASSERT_EQ(box.Vexa({"import", medium, "-o", "g.gpkg", "--csv", "g-import.csv"}).code, 0);
    // The import's export is put in place after the commit, as into a GeoPackage.
    EXPECT_EQ(ReadAll(box.Path("import.csv")), ReadAll(box.Path("g-import.csv")));

    // What the commands read back is what they read of the GeoPackage.
    for (const char* kind : {"--csv", "--geojson"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(box.Vexa({"export", store, kind, "s.out"}).code, 0);
        ASSERT_EQ(box.Vexa({"export", "g.gpkg", kind, "g.out"}).code, 0);
        EXPECT_EQ(ReadAll(box.Path("s.out")), ReadAll(box.Path("g.out")));
        fs::remove(box.Path("s.out"));
        fs::remove(box.Path("g.out"));
    }
    Result report = box.Vexa({"report", store, "-o", "s.html"});
    ASSERT_EQ(report.code, 0) << report.err;
    ASSERT_EQ(box.Vexa({"report", "g.gpkg", "-o", "g.html"}).code, 0);
    const std::string server = ReadAll(box.Path("s.html")), file = ReadAll(box.Path("g.html"));
    EXPECT_EQ(PageOf(server), PageOf(file));
    EXPECT_NE(server.find("<title>Tasks of vexa_test (schema imp)</title>"), std::string::npos);
    Result one = box.Vexa({"report", store, "--task", "2", "--format", "svg", "-o", "s.svg"});
    ASSERT_EQ(one.code, 0) << one.err;
    ASSERT_EQ(box.Vexa({"report", "g.gpkg", "--task", "2", "--format", "svg", "-o", "g.svg"}).code, 0);
    EXPECT_EQ(ReadAll(box.Path("s.svg")), ReadAll(box.Path("g.svg")));

    Result batches = box.Vexa({"batches", store, "--format", "csv"});
    ASSERT_EQ(batches.code, 0) << batches.err;
    EXPECT_NE(batches.out.find(",4,856,"), std::string::npos) << batches.out;
    Result check = box.Vexa({"check", store});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, store + ": sound: 1 batch, 4 tasks, 856 records\n");
    // A fault check finds: a task's count that does not match its records.
    Psql("UPDATE imp.task SET record_count = 5 WHERE id = 1");
    Result damaged = box.Vexa({"check", store});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_NE(damaged.out.find("task 1: counts 5 records, holds 214"), std::string::npos) << damaged.out;
    Psql("UPDATE imp.task SET record_count = 214 WHERE id = 1");

    const char* columns = "SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = "
                          "'imp.record'::regclass AND attnum > 0 AND NOT attisdropped";
    const std::string recordColumns = Psql(columns);
    Result forget = box.Vexa({"forget", store, "--batch", "1"});
    EXPECT_EQ(forget.code, 0) << forget.err;
    EXPECT_EQ(Psql("SELECT count(*) FROM imp.record") + Psql("SELECT count(*) FROM imp.task_claim"), "00");
    // Forgotten, the medium is new to the store again, and its values go into the columns
    // they had.
    Result back = box.Vexa({"import", medium, "-o", store});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_NE(back.err.find("imported 4 tasks"), std::string::npos) << back.err;
    EXPECT_EQ(Psql(columns), recordColumns);
    EXPECT_EQ(Psql("SELECT count(\"Flow per area\") > 0 FROM imp.record"), "t");
}

// Another medium whose tasks share the samples' ids and console starts but not their
// contents (the generator names its datalogs and jobs as the samples were named) is new
// to a server store as it is to a GeoPackage: the claim of the id and start does not
// turn it away.
TEST(ServerImport, OtherContentsUnderTheSameIdsAndStartsAreNewTasks) {
    Sandbox box;
    box.Setup();
    const std::string store = Name("same");
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "2", "--minutes", "3"}).code, 0);
    for (const std::string& target : {store, std::string("g.gpkg")}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(box.Vexa({"config", "attribute-map", Sandbox::SamplesDir() + "/config"}).code, 0);
        Result samples = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", target});
        ASSERT_EQ(samples.code, 0) << samples.err;
        ASSERT_EQ(box.Vexa({"config", "attribute-map", "gen/config"}).code, 0);
        Result other = box.Vexa({"import", "gen/medium", "-o", target});
        ASSERT_EQ(other.code, 0) << other.err;
        EXPECT_NE(other.err.find("imported 4 tasks"), std::string::npos) << other.err;
        Result again = box.Vexa({"import", "gen/medium", "-o", target});
        EXPECT_NE(again.err.find("nothing new on gen/medium"), std::string::npos) << again.err;
    }
    Result s = box.Vexa({"batches", store, "--format", "csv"}), g = box.Vexa({"batches", "g.gpkg", "--format", "csv"});
    ASSERT_EQ(s.code, 0) << s.err;
    auto counts = [](const std::string& csv) { return std::regex_replace(csv, std::regex("[0-9]{4}-[0-9T:.Z-]+"), "T"); };
    EXPECT_EQ(counts(s.out), counts(g.out));
    EXPECT_NE(s.out.find(",4,"), s.out.rfind(",4,")) << s.out;
}

TEST(ServerImport, AStoreOfVersion4IsReadAsItIsAndUpgradedByTheNextBatch) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium", store = Name("four");
    fs::create_directories(box.Path("one"));
    fs::copy_file(medium + "/LOG0001.acf", box.Path("one/LOG0001.acf"));
    ASSERT_EQ(box.Vexa({"import", "one", "-o", store}).code, 0);
    // What version 4 held: task properties without units.
    Psql("BEGIN; DROP VIEW four.task_property_list; ALTER TABLE four.task_property DROP COLUMN unit, DROP COLUMN "
         "resolution; CREATE VIEW four.task_property_list AS SELECT task.id AS task_id, task.key AS task_key, task.name "
         "AS task_name, p.seq, p.name, p.value FROM four.task JOIN four.task_property AS p ON p.task_id = task.id; "
         "UPDATE four.vexa_store SET value = '4' WHERE key = 'version'; COMMIT");
    ASSERT_EQ(Psql("SELECT value FROM four.vexa_store WHERE key = 'version'"), "4");
    Result report = box.Vexa({"report", store, "-o", "old.html"});
    ASSERT_EQ(report.code, 0) << report.err;
    EXPECT_NE(ReadAll(box.Path("old.html")).find("<th>Fuel</th><td>0.3</td>"), std::string::npos);
    EXPECT_EQ(box.Vexa({"batches", store}).code, 0);
    EXPECT_EQ(box.Vexa({"check", store}).code, 0);
    EXPECT_EQ(Psql("SELECT value FROM four.vexa_store WHERE key = 'version'"), "4");

    fs::create_directories(box.Path("two"));
    fs::copy_file(medium + "/LOG0002.acf", box.Path("two/LOG0002.acf"));
    Result upgrade = box.Vexa({"import", "two", "-o", store});
    ASSERT_EQ(upgrade.code, 0) << upgrade.err;
    EXPECT_NE(upgrade.err.find("to version 5: the tasks' totals keep their units from now on"), std::string::npos)
        << upgrade.err;
    EXPECT_EQ(Psql("SELECT value FROM four.vexa_store WHERE key = 'version'"), "5");
    EXPECT_EQ(Psql("SELECT string_agg(coalesce(unit, '-'), ',' ORDER BY task_id, seq) FROM four.task_property_list "
                   "WHERE name = 'Fuel'"),
              "-,-,l,l");
    ASSERT_EQ(box.Vexa({"report", store, "-o", "new.html"}).code, 0);
    EXPECT_NE(ReadAll(box.Path("new.html")).find("<th>Fuel</th><td>0.6 l</td>"), std::string::npos);
}

TEST(ServerImport, AStopBeforeTheCommitStoresNothing) {
    Sandbox box;
    box.Setup();
    const std::string store = Name("stop");
    // vexa stops itself (SIGSTOP) once its batch and exports are written; Ctrl-C then.
    // (A command the shell starts in the background ignores SIGINT unless told otherwise.)
    const std::string line = "VEXA_TEST_STOP_AT=before-commit env --default-signal=INT " + Quote(KRY_VEXA_PATH) +
                             " import " +
                             Quote(Sandbox::SamplesDir() + "/medium") + " -o " + Quote(store) +
                             " --csv out.csv 2>err.txt & p=$!; "
                             "for i in $(seq 600); do grep -q '^State:[[:space:]]*T' /proc/$p/status && break; "
                             "sleep 0.05; done; kill -INT $p; kill -CONT $p; wait $p; echo $?";
    Result r = box.Shell("bash -c " + Quote(line));
    EXPECT_EQ(r.out, "130\n") << ReadAll(box.Path("err.txt"));
    EXPECT_NE(ReadAll(box.Path("err.txt")).find("stopped by SIGINT, nothing stored"), std::string::npos)
        << ReadAll(box.Path("err.txt"));
    EXPECT_FALSE(fs::exists(box.Path("out.csv")));
    EXPECT_EQ(Psql("SELECT count(*) FROM stop.batch") + Psql("SELECT count(*) FROM stop.record") +
                  Psql("SELECT count(*) FROM stop.task_claim"),
              "000");
    // Nor of the catalog it added as it went (on a connection of its own), nor of the
    // record table's channel columns.
    EXPECT_EQ(Psql("SELECT (SELECT count(*) FROM stop.node) + (SELECT count(*) FROM stop.operator) + (SELECT count(*) "
                   "FROM stop.task_type) + (SELECT count(*) FROM stop.machine)"),
              "0");
    EXPECT_EQ(Psql("SELECT count(*) FROM pg_attribute WHERE attrelid = 'stop.record'::regclass AND attnum > 0 AND NOT "
                   "attisdropped"),
              "12");
}

TEST(ServerImport, FourImportersAtOnceStoreEveryBatchOnce) {
    Sandbox box;
    box.Setup();
    for (int seed = 2; seed <= 4; ++seed) {
        Result g = box.Vexa({"generate", "gen" + std::to_string(seed), "--files", "2", "--minutes", "3", "--seed",
                             std::to_string(seed)});
        ASSERT_EQ(g.code, 0) << g.err;
    }
    const std::string store = Name("many");
    const std::vector<std::string> media = {Sandbox::SamplesDir() + "/medium", "gen2/medium", "gen3/medium",
                                            "gen4/medium"};
    auto all = [&](const std::vector<std::string>& which) {
        std::string line;
        for (std::size_t k = 0; k < which.size(); ++k)
            line += Quote(KRY_VEXA_PATH) + " import " + Quote(which[k]) + " -o " + Quote(store) + " 2>err" +
                    std::to_string(k) + ".txt & ";
        line += "fail=0; for p in $(jobs -p); do wait $p || fail=1; done; echo $fail";
        return box.Shell("bash -c " + Quote(line));
    };
    // Four media at once into a store that is not there yet.
    Result r = all(media);
    std::string errors;
    for (int k = 0; k < 4; ++k) errors += ReadAll(box.Path("err" + std::to_string(k) + ".txt"));
    ASSERT_EQ(r.out, "0\n") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM many.batch"), "4");
    // Every task once, and every task's records once.
    EXPECT_EQ(Psql("SELECT count(*) FROM (SELECT key FROM many.task GROUP BY key, start_time HAVING count(*) > 1) d"),
              "0");
    EXPECT_EQ(Psql("SELECT count(*) FROM many.task t WHERE t.record_count <> (SELECT count(*) FROM many.record r "
                   "WHERE r.task_id = t.id)"),
              "0");
    const std::string tasks = Psql("SELECT count(*) FROM many.task");
    // The same media again, twice each at once: nothing new, nothing stored twice.
    Result again = all({media[0], media[1], media[2], media[3], media[0], media[1], media[2], media[3]});
    errors.clear();
    for (int k = 0; k < 8; ++k) errors += ReadAll(box.Path("err" + std::to_string(k) + ".txt"));
    EXPECT_EQ(again.out, "0\n") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM many.task"), tasks);
    EXPECT_EQ(Psql("SELECT count(*) FROM many.batch"), "4");
    EXPECT_NE(errors.find("nothing new on gen3/medium"), std::string::npos) << errors;
    Result check = box.Vexa({"check", store});
    EXPECT_EQ(check.code, 0) << check.out;
}

TEST(ServerImport, OneMediumTwiceAtOnceIsStoredOnce) {
    Sandbox box;
    box.Setup();
    const std::string store = Name("twice"), medium = Sandbox::SamplesDir() + "/medium";
    const std::string line = Quote(KRY_VEXA_PATH) + " import " + Quote(medium) + " -o " + Quote(store) + " 2>a.txt & a=$!; " +
                             Quote(KRY_VEXA_PATH) + " import " + Quote(medium) + " -o " + Quote(store) +
                             " 2>b.txt & b=$!; wait $a; x=$?; wait $b; echo $x$?";
    Result r = box.Shell("bash -c " + Quote(line));
    const std::string errors = ReadAll(box.Path("a.txt")) + ReadAll(box.Path("b.txt"));
    EXPECT_EQ(r.out, "00\n") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM twice.task"), "4") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM twice.record"), "856") << errors;
}

// The same datalogs under other names (a copy of the stick) imported while the first
// import of them is about to commit: the second waits for it and then stores nothing.
TEST(ServerImport, ACopyUnderOtherNamesImportedAtTheSameMomentIsStoredOnce) {
    Sandbox box;
    box.Setup();
    const std::string store = Name("copies"), medium = Sandbox::SamplesDir() + "/medium";
    fs::create_directories(box.Path("copy"));
    fs::copy_file(medium + "/LOG0001.acf", box.Path("copy/LOG0101.acf"));
    fs::copy_file(medium + "/LOG0002.acf", box.Path("copy/LOG0102.acf"));
    // The first stops itself (SIGSTOP) with its batch written and its claims taken; the
    // second starts then, and the first goes on a moment later.
    const std::string line = "VEXA_TEST_STOP_AT=before-commit " + Quote(KRY_VEXA_PATH) + " import " + Quote(medium) +
                             " -o " + Quote(store) + " --csv a.csv 2>a.txt & a=$!; " +
                             "for i in $(seq 600); do grep -q '^State:[[:space:]]*T' /proc/$a/status && break; "
                             "sleep 0.05; done; " +
                             Quote(KRY_VEXA_PATH) + " import copy -o " + Quote(store) + " 2>b.txt & b=$!; " +
                             "sleep 1; kill -CONT $a; wait $a; x=$?; wait $b; echo $x$?";
    Result r = box.Shell("bash -c " + Quote(line));
    const std::string errors = ReadAll(box.Path("a.txt")) + ReadAll(box.Path("b.txt"));
    EXPECT_EQ(r.out, "00\n") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM copies.batch"), "1") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM copies.task"), "4") << errors;
    EXPECT_EQ(Psql("SELECT count(*) FROM copies.record"), "856") << errors;
    EXPECT_NE(ReadAll(box.Path("b.txt")).find("nothing new on copy"), std::string::npos) << errors;
    // Each stored task holds its claim under its id and as a copy of its datalog.
    EXPECT_EQ(Psql("SELECT count(*) FROM copies.task_claim WHERE task_id IS NOT NULL"), "8") << errors;
}

TEST(ServerCopy, AGeoPackagesSeasonGoesInOnceWithTheSameTasksAndRecords) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "2", "--minutes", "3", "--seed", "7"}).code, 0);
    const std::string samples = Sandbox::SamplesDir() + "/medium", store = Name("team");
    ASSERT_EQ(box.Vexa({"import", samples, "-o", "office.gpkg"}).code, 0);
    ASSERT_EQ(box.Vexa({"import", "gen/medium", "-o", "office.gpkg"}).code, 0);
    // The team's store holds the samples already (imported elsewhere): their batch is
    // skipped, the other one copied.
    ASSERT_EQ(box.Vexa({"import", samples, "-o", store}).code, 0);
    Result copy = box.Vexa({"copy", "office.gpkg", store});
    ASSERT_EQ(copy.code, 0) << copy.err;
    EXPECT_NE(copy.err.find("copied batch 2 of office.gpkg into " + store + " as batch 2"), std::string::npos)
        << copy.err;
    EXPECT_NE(copy.err.find("skipped 4 tasks already in " + store), std::string::npos) << copy.err;
    Result again = box.Vexa({"copy", "office.gpkg", store});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.err.find("copied 0 batches"), std::string::npos) << again.err;

    // Batch 2 of both: the same records (values, positions, times) and the same page.
    for (const char* kind : {"--csv", "--geojson"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(box.Vexa({"export", store, "--batch", "2", kind, "s.out", "-O"}).code, 0);
        ASSERT_EQ(box.Vexa({"export", "office.gpkg", "--batch", "2", kind, "g.out", "-O"}).code, 0);
        EXPECT_EQ(ReadAll(box.Path("s.out")), ReadAll(box.Path("g.out")));
    }
    ASSERT_EQ(box.Vexa({"report", store, "--batch", "2", "-o", "s.html"}).code, 0);
    ASSERT_EQ(box.Vexa({"report", "office.gpkg", "--batch", "2", "-o", "g.html"}).code, 0);
    const std::string page = ReadAll(box.Path("s.html"));
    EXPECT_EQ(PageOf(page), PageOf(ReadAll(box.Path("g.html"))));
    // The totals' units came along (the pages would agree without them too).
    EXPECT_NE(page.find(" l</td>"), std::string::npos);
    EXPECT_NE(page.find(" hr</td>"), std::string::npos);
    // Copied with its import's time.
    Result listed = box.Vexa({"batches", store, "--format", "csv"});
    Result office = box.Vexa({"batches", "office.gpkg", "--format", "csv"});
    EXPECT_EQ(vexa_test::Lines(listed.out).back(), vexa_test::Lines(office.out).back());

    // And back: the server's store into a new GeoPackage holds the same.
    ASSERT_EQ(box.Vexa({"copy", store, "back.gpkg"}).code, 0);
    ASSERT_EQ(box.Vexa({"export", "back.gpkg", "--csv", "b.csv"}).code, 0);
    ASSERT_EQ(box.Vexa({"export", store, "--csv", "s.csv"}).code, 0);
    EXPECT_EQ(ReadAll(box.Path("b.csv")), ReadAll(box.Path("s.csv")));
    const char* properties = "SELECT name || ' ' || value || ' ' || ifnull(unit, '-') || ' ' || "
                             "ifnull(round(resolution, 6), '-') FROM task_property ORDER BY task_id, seq";
    EXPECT_EQ(vexa_test::StoreReader(box.Path("back.gpkg")).Column(properties),
              vexa_test::StoreReader(box.Path("office.gpkg")).Column(properties));
    EXPECT_EQ(box.Vexa({"check", "back.gpkg"}).code, 0);
    EXPECT_EQ(box.Vexa({"check", store}).code, 0);
    // A store copied into itself is refused.
    EXPECT_EQ(box.Vexa({"copy", store, store}).code, 2);
}

}  // namespace
