// Faults around the store that must never cost the user a file or lock them out: an
// import killed at any moment, a store kept in another journal mode, files that are no
// store, links, damaged stores, and one command's rule for what a store is.
#include <unistd.h>

#include <algorithm>

#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

std::string Script(const std::string& text) { return "bash -c " + Quote(text); }

// An import killed with SIGKILL while it holds the store (at its journal's first sight,
// and later, into the commit) leaves a store the next report, import and check take:
// the journal is rolled back, and the store holds the first batch, or both.
TEST(StoreFaults, AnImportKilledAtAnyMomentLocksNoOneOut) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "big", "--files", "1", "--minutes", "900", "--seed", "4"}).code, 0);
    const std::string vexa = Quote(KRY_VEXA_PATH);
    for (const char* delay : {"0", "0.02", "0.05", "0.1", "0.15"}) {
        SCOPED_TRACE(std::string("killed ") + delay + " s after its journal appeared");
        fs::remove(box.Path("s.gpkg"));
        ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
        Result r = box.Shell(Script(vexa + " import big/medium -o s.gpkg 2>/dev/null & v=$!; "
                                           "while [ ! -e s.gpkg-journal ] && kill -0 $v 2>/dev/null; do :; done; "
                                           "sleep " + std::string(delay) + "; kill -KILL $v; wait $v; true"));
        ASSERT_EQ(r.code, 0) << r.err;
        Result report = box.Vexa({"report", "s.gpkg", "-o", "r.html", "--overwrite"});
        EXPECT_EQ(report.code, 0) << report.err;
        Result check = box.Vexa({"check", "s.gpkg"});
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("s.gpkg: sound"), std::string::npos) << check.out;
        {
            StoreReader store(box.Path("s.gpkg"));
            const std::int64_t batches = store.Count("SELECT count(*) FROM batch");
            EXPECT_TRUE(batches == 1 || batches == 2) << batches;
        }
        Result again = box.Vexa({"import", "big/medium", "-o", "s.gpkg"});
        EXPECT_EQ(again.code, 0) << again.err;
        // A journal the kill left that held nothing yet goes with the next write.
        EXPECT_FALSE(fs::exists(box.Path("s.gpkg-journal")));
    }
}

struct NoStore {
    const char* name;
    const char* sql;  // made with sqlite3 (null: the bytes below)
    const char* bytes;
    const char* message;
};
void PrintTo(const NoStore& c, std::ostream* os) { *os << c.name; }

class NoStoreIsChanged : public ::testing::TestWithParam<NoStore> {};

// What import refuses, report and check refuse by the same words, and no byte of it (nor
// its journal mode) changes.
TEST_P(NoStoreIsChanged, ByAnyCommand) {
    const NoStore& c = GetParam();
    Sandbox box;
    box.Setup();
    if (c.sql) {
        ASSERT_EQ(box.Shell("sqlite3 f.gpkg " + Quote(c.sql) + " >/dev/null").code, 0);
    } else {
        std::ofstream(box.Path("f.gpkg"), std::ios::binary) << c.bytes;
    }
    auto state = [&] {
        std::string s = ReadAll(box.Path("f.gpkg"));
        for (const char* extra : {"f.gpkg-wal", "f.gpkg-journal"})
            if (fs::exists(box.Path(extra))) s += std::string("+") + extra;
        return s;
    };
    const std::string before = state();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"import", Sandbox::SamplesDir() + "/medium", "-o", "f.gpkg"},
          std::vector<std::string>{"report", "f.gpkg", "-o", "r.html"}, std::vector<std::string>{"check", "f.gpkg"},
          std::vector<std::string>{"batches", "f.gpkg"}}) {
        Result r = box.Vexa(command);
        EXPECT_EQ(r.code, 1) << command[0];
        EXPECT_NE(r.err.find(std::string("f.gpkg: ") + c.message), std::string::npos) << command[0] << ": " << r.err;
        EXPECT_TRUE(state() == before) << command[0];
    }
    if (c.sql && std::string(c.sql).find("wal") != std::string::npos) {
        EXPECT_EQ(box.Shell("sqlite3 f.gpkg 'PRAGMA journal_mode'").out, "wal\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vexa, NoStoreIsChanged,
    ::testing::Values(NoStore{"one_byte", nullptr, "x", "not a vexa store (not a SQLite database: 1 bytes"},
                      NoStore{"a_few_bytes_of_text", nullptr, "not a store\n", "not a vexa store"},
                      NoStore{"foreign_database_in_wal_mode", "PRAGMA journal_mode=wal; CREATE TABLE t(x); INSERT INTO t VALUES(1);",
                              nullptr, "not a vexa store: a SQLite database with 1 table of its own"},
                      NoStore{"store_of_another_application",
                              "PRAGMA application_id = 7; CREATE TABLE vexa_store(key TEXT PRIMARY KEY, value TEXT);"
                              "INSERT INTO vexa_store VALUES('version', '3');",
                              nullptr, "a damaged vexa store (not a GeoPackage)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreFaults, AStoreKeptInWalModeStaysInIt) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"}).code, 0);
    ASSERT_EQ(box.Shell("sqlite3 s.gpkg 'PRAGMA journal_mode=wal' >/dev/null").code, 0);
    ASSERT_EQ(box.Vexa({"generate", "g", "--files", "1", "--minutes", "3"}).code, 0);
    Result r = box.Vexa({"import", "g/medium", "-o", "s.gpkg"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(box.Shell("sqlite3 s.gpkg 'PRAGMA journal_mode; SELECT count(*) FROM batch'").out, "wal\n2\n");
}

TEST(StoreFaults, ALinkThatLeadsNowhereYetIsFollowed) {
    Sandbox box;
    box.Setup();
    fs::create_directories(box.Path("stores"));
    fs::create_symlink("stores/season.gpkg", box.Path("link.gpkg"));
    // A failed import makes nothing, and leaves the link.
    fs::create_directories(box.Path("empty"));
    EXPECT_EQ(box.Vexa({"import", "empty", "-o", "link.gpkg"}).code, 1);
    EXPECT_TRUE(fs::is_symlink(box.Path("link.gpkg")));
    EXPECT_FALSE(fs::exists(box.Path("stores/season.gpkg")));
    Result r = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "link.gpkg"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(box.Path("link.gpkg")));
    EXPECT_TRUE(fs::is_regular_file(box.Path("stores/season.gpkg")));
    EXPECT_EQ(box.Vexa({"check", "link.gpkg"}).code, 0);
}

TEST(StoreFaults, ADamagedStoreIsSaidToBeAndCheckSaysWhatIsWrong) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "g", "--files", "1", "--minutes", "60"}).code, 0);
    ASSERT_EQ(box.Vexa({"import", "g/medium", "-o", "s.gpkg"}).code, 0);
    ASSERT_EQ(box.Vexa({"check", "s.gpkg"}).code, 0);
    {
        // The root page of the record table, which every import's records and every
        // report's read go through, overwritten.
        std::int64_t root = 0, pageSize = 0;
        {
            StoreReader store(box.Path("s.gpkg"));
            root = store.Count("SELECT rootpage FROM sqlite_master WHERE name = 'record'");
            pageSize = store.Count("PRAGMA page_size");
        }
        ASSERT_GT(root, 1);
        std::string bytes = ReadAll(box.Path("s.gpkg"));
        const auto at = static_cast<std::size_t>((root - 1) * pageSize);
        ASSERT_LE(at + static_cast<std::size_t>(pageSize), bytes.size());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(pageSize)), '\x5a');
        std::ofstream(box.Path("s.gpkg"), std::ios::binary | std::ios::trunc) << bytes;
    }
    Result check = box.Vexa({"check", "s.gpkg"});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.out.find("the file is damaged"), std::string::npos) << check.out;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"import", Sandbox::SamplesDir() + "/medium", "-o", "s.gpkg"},
          std::vector<std::string>{"report", "s.gpkg", "-o", "r.html"}}) {
        Result r = box.Vexa(command);
        EXPECT_EQ(r.code, 1) << command[0];
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << command[0] << ": " << r.err;
        EXPECT_NE(r.err.find("vexa check"), std::string::npos) << command[0] << ": " << r.err;
    }
}

// A report while the first import into a new store runs says so.
TEST(StoreFaults, AReportOfAStoreBeingMadeSaysSo) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "big", "--files", "1", "--minutes", "900", "--seed", "2"}).code, 0);
    const std::string vexa = Quote(KRY_VEXA_PATH);
    Result r = box.Shell(Script(vexa + " import big/medium -o n.gpkg 2>/dev/null & v=$!; "
                                       "while ! ls .n.gpkg.new-*-journal >/dev/null 2>&1 && kill -0 $v 2>/dev/null; do :; "
                                       "done; kill -STOP $v; " + vexa + " report n.gpkg -o r.html; echo \"report $?\"; "
                                       "kill -CONT $v; wait $v"));
    EXPECT_NE(r.err.find("n.gpkg: no such store yet: an import is making it"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("report 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(box.Vexa({"report", "n.gpkg", "-o", "r.html"}).code, 0);
}

// What an import killed outright while it made a new store left beside it is not taken
// for a store being made, and the next import removes it.
TEST(StoreFaults, WhatAKilledImportLeftOfANewStoreGoesWithTheNext) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "big", "--files", "1", "--minutes", "900", "--seed", "6"}).code, 0);
    const std::string vexa = Quote(KRY_VEXA_PATH);
    Result r = box.Shell(Script(vexa + " import big/medium -o n.gpkg 2>/dev/null & v=$!; "
                                       "while ! ls .n.gpkg.new-*-journal >/dev/null 2>&1 && kill -0 $v 2>/dev/null; do :; "
                                       "done; kill -KILL $v; wait $v; ls -a | grep -c '^\\.n\\.gpkg\\.'"));
    EXPECT_NE(r.out, "0\n") << "the kill left nothing to clear";
    Result report = box.Vexa({"report", "n.gpkg", "-o", "r.html"});
    EXPECT_EQ(report.code, 1);
    EXPECT_NE(report.err.find("n.gpkg: no such store\n"), std::string::npos) << report.err;
    Result again = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "n.gpkg"});
    ASSERT_EQ(again.code, 0) << again.err;
    for (const auto& entry : fs::directory_iterator(box.dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".n.gpkg.", 0), std::string::npos) << entry.path();
}

// A store, or its folder, that the user may not write: the message names which, with
// the system's reason; one that a stopped writer left a journal in is said to need
// recovery by every command, and the next that may write rolls it back. As root the
// commands run as nobody (setpriv), for whom permissions hold.
TEST(StoreFaults, AFolderOrStoreThatMayNotBeWrittenIsNamed) {
    Sandbox box;
    box.Setup();
    std::string as;
    if (geteuid() == 0) {
        if (box.Shell("setpriv --version >/dev/null").code != 0) GTEST_SKIP() << "setpriv (util-linux) is needed as root";
        as = "setpriv --reuid 65534 --regid 65534 --clear-groups ";
    }
    ASSERT_EQ(box.Vexa({"generate", "g", "--files", "1", "--minutes", "60", "--seed", "3"}).code, 0);
    fs::create_directories(box.Path("store"));
    ASSERT_EQ(box.Vexa({"import", "g/medium", "-o", "store/s.gpkg"}).code, 0);
    ASSERT_EQ(box.Shell("chmod 755 . && chmod -R a+rX .").code, 0);
    auto run = [&](const std::string& args) { return box.Shell(as + Quote(KRY_VEXA_PATH) + " " + args); };
    const std::string folder = fs::canonical(box.Path("store")).string();
    const std::string medium = Quote(Sandbox::SamplesDir() + "/medium");
    struct Case {
        const char* mode;  // of the store, then of its folder
        std::string args;
        std::string message;
    };
    for (const Case& c : {Case{"644 755", "import " + medium + " -o store/s.gpkg",
                               "store/s.gpkg: cannot write the store: Permission denied"},
                          Case{"666 555", "import " + medium + " -o store/s.gpkg",
                               "store/s.gpkg: cannot write in the folder " + folder +
                                   " (the store's journal goes beside it): Permission denied"},
                          Case{"666 555", "import " + medium + " -o store/new.gpkg",
                               "store/new.gpkg: cannot make the store in the folder " + folder + ": Permission denied"}}) {
        SCOPED_TRACE(c.mode + (" " + c.args));
        std::string mode(c.mode);
        ASSERT_EQ(box.Shell("chmod " + mode.substr(0, 3) + " store/s.gpkg && chmod " + mode.substr(4) + " store").code, 0);
        Result r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A journal that a stopped writer left, in a folder the user may not write.
    ASSERT_EQ(box.Shell("chmod 755 store && chmod 666 store/s.gpkg").code, 0);
    ASSERT_EQ(box.Shell("python3 -c " + Quote("import sqlite3, os\n"
                                              "c = sqlite3.connect('store/s.gpkg', isolation_level=None)\n"
                                              "c.execute('PRAGMA cache_size = 1'); c.execute('BEGIN')\n"
                                              "c.execute(\"UPDATE batch SET medium = 'changed'\")\n"
                                              "c.execute('CREATE TABLE junk(x)')\n"
                                              "c.execute('INSERT INTO junk SELECT randomblob(2000) FROM record LIMIT 3000')\n"
                                              "os._exit(0)\n"))
                  .code,
              0);
    ASSERT_TRUE(fs::exists(box.Path("store/s.gpkg-journal")));
    ASSERT_EQ(box.Shell("chmod 644 store/s.gpkg store/s.gpkg-journal && chmod 555 store").code, 0);
    for (const std::string& args : {std::string("report store/s.gpkg -o r.html"), std::string("batches store/s.gpkg"),
                                    std::string("check store/s.gpkg"), "import " + medium + " -o store/s.gpkg"}) {
        Result r = run(args);
        EXPECT_EQ(r.code, 1) << args;
        EXPECT_NE(r.err.find("store/s.gpkg: the store needs recovery"), std::string::npos) << args << ": " << r.err;
    }
    ASSERT_EQ(box.Shell("chmod 777 store && chmod 666 store/s.gpkg store/s.gpkg-journal").code, 0);
    Result check = run("check store/s.gpkg");
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_FALSE(fs::exists(box.Path("store/s.gpkg-journal")));
    StoreReader store(box.Path("store/s.gpkg"));
    EXPECT_EQ(store.Column("SELECT medium FROM batch"), std::vector<std::string>{box.Path("g/medium").string()});
}

}  // namespace
}  // namespace vexa_test
