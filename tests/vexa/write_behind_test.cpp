// A store's file written behind (its page writes on a thread of their own): what SQLite
// reads back, in the transaction that wrote it and after, is what it wrote, whether the
// page was still waiting to be written or not; a rolled-back transaction leaves the file
// as it was; and the file another connection opens without it is the same.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tools/vexa/store/write_behind.h"

namespace {

namespace fs = std::filesystem;

class WriteBehind : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("write-behind-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        path_ = (folder_ / "t.db").string();
        ASSERT_NE(vexa::WriteBehindVfs(), nullptr);
    }
    void TearDown() override {
        if (db_) sqlite3_close(db_);
        fs::remove_all(folder_);
    }
    void Open(const char* vfs) {
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs), SQLITE_OK);
    }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    std::string Text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        std::string text;
        if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return text;
    }
    fs::path folder_;
    std::string path_;
    sqlite3* db_ = nullptr;
};

// The numbers from..to as a table s(value), ahead of a statement.
std::string Series(int from, int to) {
    return "WITH RECURSIVE s(value) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT value + 1 FROM s WHERE value < " +
           std::to_string(to) + ") ";
}

TEST_F(WriteBehind, ReadsGiveWhatWasWrittenAndARollbackLeavesTheFileAsItWas) {
    Open(vexa::WriteBehindVfs());
    Exec("PRAGMA cache_size = 8");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)");
    const std::string sum = "SELECT count(*) || ' ' || sum(length(v)) || ' ' || sum(id * unicode(v)) FROM t";
    auto fill = [&](int from, int to) {
        Exec(Series(from, to) + "INSERT INTO t SELECT value, printf('%.*c', 300 + value % 200, char(97 + value % 26)) FROM s");
    };
    Exec("BEGIN");
    for (int k = 0; k < 20; ++k) {
        fill(k * 1000 + 1, k * 1000 + 1000);
        ASSERT_EQ(sqlite3_db_cacheflush(db_), SQLITE_OK);
        // Read in the middle of writing: the pages just flushed may still wait.
        EXPECT_EQ(Text("SELECT count(*) FROM t WHERE v >= 'm'"),
                  Text("SELECT count(*) FROM t WHERE unicode(substr(v, 1, 1)) >= 109"));
    }
    Exec("COMMIT");
    const std::string committed = Text(sum);
    EXPECT_EQ(committed.substr(0, 6), "20000 ");
    EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");

    // A transaction that wrote its pages into the file and then rolls back.
    Exec("BEGIN");
    fill(20001, 40000);
    Exec("UPDATE t SET v = upper(v) WHERE id % 3 = 0");
    ASSERT_EQ(sqlite3_db_cacheflush(db_), SQLITE_OK);
    Exec("ROLLBACK");
    EXPECT_EQ(Text(sum), committed);
    EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");

    // The file as another connection reads it, without the writer.
    Open(nullptr);
    EXPECT_EQ(Text(sum), committed);
    EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
