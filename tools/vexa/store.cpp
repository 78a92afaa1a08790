// The host's store on SQLite.
#include "tools/vexa/store.h"

#include <limits>

#include <sqlite3.h>

#include "tools/vexa/cli.h"

namespace vexa {

namespace {

// Run at the start of each transaction, hence IF NOT EXISTS. A table that is already there keeps
// its columns, so a change made here does not reach existing files. Nodes, operators, machines,
// elements and channels have unique keys and are shared by all batches; a task's key is not
// unique, so the same task may be stored again under another batch. Values sit in record_value,
// one row per record and channel, ordered by that pair. The index on (task_id, seq) serves reading
// a task's records in order.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS batch (
  id INTEGER PRIMARY KEY,
  medium TEXT NOT NULL,
  module_version TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  task_count INTEGER NOT NULL DEFAULT 0,
  record_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS node (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  level INTEGER NOT NULL DEFAULT 0,
  parent_id INTEGER REFERENCES node(id)
);
CREATE TABLE IF NOT EXISTS operator (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  text3 TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS machine (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  text3 TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT '',
  long1 INTEGER, long2 INTEGER, long3 INTEGER,
  double1 REAL, double2 REAL, double3 REAL, double4 REAL
);
CREATE TABLE IF NOT EXISTS task_type (
  key TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  text3 TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS element (
  id INTEGER PRIMARY KEY,
  machine_id INTEGER REFERENCES machine(id),
  key TEXT NOT NULL UNIQUE,
  path TEXT NOT NULL,
  text2 TEXT NOT NULL,
  text3 TEXT NOT NULL,
  unit INTEGER NOT NULL,
  per_unit INTEGER NOT NULL,
  double1 REAL, width REAL, double3 REAL, double4 REAL,
  long1 INTEGER, long2 INTEGER,
  area REAL DEFAULT 0,
  area_unit INTEGER NOT NULL DEFAULT 0,
  worked_area REAL DEFAULT 0,
  worked_area_unit INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS channel (
  id INTEGER PRIMARY KEY,
  element_id INTEGER NOT NULL REFERENCES element(id),
  key TEXT NOT NULL UNIQUE,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  text3 TEXT NOT NULL,
  text4 TEXT NOT NULL,
  unit INTEGER NOT NULL,
  per_unit INTEGER NOT NULL,
  long1 INTEGER, long2 INTEGER, long3 INTEGER, long4 INTEGER
);
CREATE TABLE IF NOT EXISTS task (
  id INTEGER PRIMARY KEY,
  batch_id INTEGER NOT NULL REFERENCES batch(id),
  key TEXT NOT NULL,
  long1 INTEGER NOT NULL,
  field_id INTEGER REFERENCES node(id),
  type TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  time_zone REAL,
  area REAL, area_unit INTEGER,
  worked_area REAL, worked_area_unit INTEGER
);
CREATE INDEX IF NOT EXISTS task_by_batch ON task(batch_id);
CREATE TABLE IF NOT EXISTS task_reference (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE IF NOT EXISTS task_property (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE IF NOT EXISTS task_time (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  time REAL NOT NULL,
  iso TEXT NOT NULL,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE IF NOT EXISTS task_machine (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  machine_id INTEGER REFERENCES machine(id),
  long1 INTEGER, text TEXT, long2 INTEGER,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE IF NOT EXISTS task_operator (
  task_id INTEGER NOT NULL REFERENCES task(id),
  operator_id INTEGER NOT NULL REFERENCES operator(id),
  long1 INTEGER
);
CREATE TABLE IF NOT EXISTS record (
  id INTEGER PRIMARY KEY,
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  x REAL, y REAL, time REAL,
  status INTEGER NOT NULL, in_operation INTEGER NOT NULL, double6 REAL,
  elapsed REAL, distance REAL, width REAL, spare REAL,
  ended INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS record_by_task ON record(task_id, seq);
CREATE TABLE IF NOT EXISTS record_value (
  record_id INTEGER NOT NULL REFERENCES record(id),
  channel_id INTEGER NOT NULL REFERENCES channel(id),
  value REAL,
  PRIMARY KEY (record_id, channel_id)
) WITHOUT ROWID;
)SQL";

// Takes a null handle too, which is what SQLite leaves when it cannot allocate one. The message is
// that of the handle's latest failed call, so this must come directly after the failure.
[[noreturn]] void SqlFail(sqlite3* db, const std::string& what) {
    Fail("store " + std::string(db ? sqlite3_db_filename(db, "main") : "") + ": " + what + ": " +
         (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// ---- statements ---------------------------------------------------------------------

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    // The -1 lets SQLite read the text up to its terminating zero. The tables named must exist by
    // now, which is why statements on them are prepared after the schema has been run.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) SqlFail(db, "cannot prepare a statement");
}
// Finalizing a null statement does nothing. It has to happen before the connection closes.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// Parameters count from 1, while the result columns read below count from 0. Returning the
// statement lets binds be chained up to Run.
Statement& Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
Statement& Statement::Bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}
// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go right
// afterwards. The length is passed along because a string_view need not end in a zero.
Statement& Statement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
// The converted text is a temporary that lives until the inner Bind returns, which is enough
// because that one copies it.
Statement& Statement::Bind(int index, std::u16string_view text) { return Bind(index, std::string_view(Utf8(text))); }
// No value becomes NULL, which the schema uses for absent references such as a node without a
// parent.
Statement& Statement::Bind(int index, std::optional<std::int64_t> value) {
    return value ? Bind(index, *value) : BindNull(index);
}
Statement& Statement::BindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

// True while there is a row to read, false at the end. Anything else, a broken constraint or a
// lock held too long among them, ends in a Failure.
bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Copied before the reset, since SQLite may overwrite its message in a later call. The reset
    // leaves a cached statement ready for its next use.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    Fail("store " + std::string(sqlite3_db_filename(db_, "main")) + ": " + message);
}

// For statements that return no rows: one step carries out the whole change. The reset that
// follows does not touch the connection's last inserted row id, so callers may still read it.
void Statement::Run() {
    Step();
    Reset();
}

// SQLite keeps bindings across a reset, so they are cleared separately. A parameter left unbound
// in the next use is then NULL and not the value of the previous one.
void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
// NULL reads as 0 here. Where the two must be told apart, as with a node's parent, ask IsNull
// first.
std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
// SQLite keeps no NaN: a NaN the module passed is stored as NULL and read back as NaN.
double Statement::Real(int column) const {
    // Without this test SQLite would convert NULL to 0.0, and a missing reading would look like a
    // measured zero.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(stmt_, column);
}
std::string Statement::Text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change its
    // size in bytes. The pointer lasts until the next step or reset, so the bytes are copied into
    // a string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

// ---- the store ------------------------------------------------------------------------

Store::Store(const std::string& path) : path_(path) {
    // Creates the file if it is missing, unlike the report's connection. The tables are not made
    // here but in Begin.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        Fail(path + ": cannot open the store: " + message);
    }
    // A lock held by another process is waited for up to 5000 ms before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
        Exec("PRAGMA foreign_keys = ON");
        // Keeps the rollback journal in a file beside the store, deleted at each commit, so that a
        // finished import leaves a single file.
        Exec("PRAGMA journal_mode = DELETE");
        // A file that is not a database fails here.
        Exec("SELECT count(*) FROM sqlite_master");
    } catch (const Failure& f) {
        // The destructor will not run after a throw from the constructor, so the handle is closed
        // here. No statement has been prepared yet that could hold it open.
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure{kExitFailure, path + ": not a usable store (" + f.message + ")"};
    }
}

Store::~Store() {
    // The cached statements go first; with one of them left, sqlite3_close would refuse and leave
    // the connection open.
    statements_.clear();
    if (db_) sqlite3_close(db_);
}

// Runs a text of one or more statements separated by semicolons, which the schema needs, as a
// prepared statement holds just one. It stops at the first that fails. Rows are discarded.
void Store::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        // The message was allocated by SQLite and must go back through its own free, after the
        // copy. A null pointer is accepted.
        sqlite3_free(error);
        Fail("store " + path_ + ": " + message);
    }
}

// Compiles a statement on first use and keeps it for later calls, which matters for the inserts
// repeated per record. The slot alone identifies it: once filled, the SQL passed is not looked at,
// so two texts sharing a slot would run the first one. Slots 0 to 32 are taken, and a new
// statement needs a number of its own. The vector holds pointers, so a reference stays good when
// the vector grows, but not after Rollback.
Statement& Store::Prepared(int slot, const char* sql) {
    if (statements_.size() <= static_cast<std::size_t>(slot)) statements_.resize(static_cast<std::size_t>(slot) + 1);
    auto& s = statements_[static_cast<std::size_t>(slot)];
    if (!s) s = std::make_unique<Statement>(db_, sql);
    return *s;
}

// The schema goes in with the batch's transaction, so that a failed first import
// leaves nothing behind.
void Store::Begin() {
    // IMMEDIATE takes the write lock now. A second import waits or fails here, before it has done
    // any work, and not at its first insert.
    Exec("BEGIN IMMEDIATE");
    Exec(kSchema);
}
// If this fails because a reader holds the file, the transaction stays open and Rollback can still
// undo it.
void Store::Commit() { Exec("COMMIT"); }
// Throws nothing when SQLite refuses, so it can be called while another failure is being handled.
void Store::Rollback() {
    // Statements may be halfway through their rows, and after a failed first import their tables
    // are gone. Dropping them all makes Prepared compile them afresh when next needed.
    statements_.clear();
    // Autocommit is on when no transaction is open. SQLite ends the transaction by itself after
    // some errors, such as a full disk, and a ROLLBACK would then be an error of its own.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The counts start at 0 and stay so until FinishBatch.
std::int64_t Store::AddBatch(std::string_view medium, std::string_view version, std::string_view at) {
    Prepared(0, "INSERT INTO batch(medium, module_version, imported_at) VALUES(?,?,?)")
        .Bind(1, medium).Bind(2, version).Bind(3, at).Run();
    // The id belongs to the latest insert on this connection, so it must be read before another
    // row goes in. The other Add methods that return an id rely on the same.
    return sqlite3_last_insert_rowid(db_);
}

// Counts the rows actually stored, so it belongs after the batch's last task and record. A batch
// with two tasks of 1000 and 500 records gets 2 and 1500. The numbered parameter ?1 stands in
// three places and is bound once.
void Store::FinishBatch(std::int64_t batch) {
    Prepared(1, "UPDATE batch SET task_count = (SELECT count(*) FROM task WHERE batch_id = ?1), "
                "record_count = (SELECT count(*) FROM record JOIN task ON task.id = record.task_id "
                "WHERE task.batch_id = ?1) WHERE id = ?1")
        .Bind(1, batch).Run();
}

namespace {
// Shared by the lookups by key. The statement must take the key as its one parameter and give the
// id in column 0. The keys are unique, so there is at most one row. An empty result means the
// caller has to add the row.
std::optional<std::int64_t> FindId(Statement& s, std::u16string_view key) {
    s.Bind(1, key);
    std::optional<std::int64_t> id;
    if (s.Step()) id = s.Int(0);
    // The answer is already copied. Left unreset, the cached statement would refuse its next Bind
    // and hold its read open.
    s.Reset();
    return id;
}
}  // namespace

std::optional<std::int64_t> Store::FindNode(std::u16string_view key) {
    return FindId(Prepared(2, "SELECT id FROM node WHERE key = ?"), key);
}
// A key that is already there breaks the UNIQUE rule and raises a Failure, so FindNode comes
// first. The node starts at level 0 with no parent; both are set afterwards, when the parent's row
// exists.
std::int64_t Store::AddNode(std::u16string_view key, std::u16string_view name) {
    Prepared(3, "INSERT INTO node(key, name) VALUES(?,?)").Bind(1, key).Bind(2, name).Run();
    return sqlite3_last_insert_rowid(db_);
}
void Store::SetNodeLevel(std::int64_t node, std::int64_t level) {
    Prepared(4, "UPDATE node SET level = ? WHERE id = ?").Bind(1, level).Bind(2, node).Run();
}
// An empty parent is written as NULL and makes the node a root.
void Store::SetNodeParent(std::int64_t node, std::optional<std::int64_t> parent) {
    Prepared(5, "UPDATE node SET parent_id = ? WHERE id = ?").Bind(1, parent).Bind(2, node).Run();
}
std::int64_t Store::NodeLevel(std::int64_t node) {
    auto& s = Prepared(6, "SELECT level FROM node WHERE id = ?");
    s.Bind(1, node);
    // A node that does not exist gives 0, the same as one whose level was never set.
    std::int64_t level = s.Step() ? s.Int(0) : 0;
    s.Reset();
    return level;
}
std::optional<std::int64_t> Store::NodeParent(std::int64_t node) {
    auto& s = Prepared(7, "SELECT parent_id FROM node WHERE id = ?");
    s.Bind(1, node);
    std::optional<std::int64_t> parent;
    // The null test is needed because Int would give 0 for a root, which would pass for an id. A
    // root and an unknown node both come back empty.
    if (s.Step() && !s.IsNull(0)) parent = s.Int(0);
    s.Reset();
    return parent;
}
std::string Store::NodeName(std::int64_t node) {
    auto& s = Prepared(8, "SELECT name FROM node WHERE id = ?");
    s.Bind(1, node);
    std::string name = s.Step() ? s.Text(0) : std::string();
    s.Reset();
    return name;
}

std::optional<std::int64_t> Store::FindOperator(std::u16string_view key) {
    return FindId(Prepared(9, "SELECT id FROM operator WHERE key = ?"), key);
}
// As with nodes, the key must be new; FindOperator tells.
std::int64_t Store::AddOperator(std::u16string_view key, std::u16string_view name, std::u16string_view text3) {
    Prepared(10, "INSERT INTO operator(key, name, text3) VALUES(?,?,?)").Bind(1, key).Bind(2, name).Bind(3, text3).Run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<std::int64_t> Store::FindMachine(std::u16string_view key) {
    return FindId(Prepared(11, "SELECT id FROM machine WHERE key = ?"), key);
}
// The arrays must hold three and four entries. They fill parameters 4 to 6 and 7 to 10: longs[2]
// goes to 6, doubles[0] to 7. The order must match the column list. The type is left at its
// default, the empty string.
std::int64_t Store::AddMachine(std::u16string_view key, std::u16string_view name, std::u16string_view text3,
                               const std::int64_t longs[3], const double doubles[4]) {
    auto& s = Prepared(12, "INSERT INTO machine(key, name, text3, long1, long2, long3, double1, double2, double3, "
                           "double4) VALUES(?,?,?,?,?,?,?,?,?,?)");
    s.Bind(1, key).Bind(2, name).Bind(3, text3);
    for (int i = 0; i < 3; ++i) s.Bind(4 + i, longs[i]);
    for (int i = 0; i < 4; ++i) s.Bind(7 + i, doubles[i]);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}
// The type matters to the report, which lists machines without one ahead of those with one.
void Store::SetMachineType(std::int64_t machine, std::u16string_view type) {
    Prepared(13, "UPDATE machine SET type = ? WHERE id = ?").Bind(1, type).Bind(2, machine).Run();
}
std::string Store::MachineKey(std::int64_t machine) {
    auto& s = Prepared(14, "SELECT key FROM machine WHERE id = ?");
    s.Bind(1, machine);
    std::string key = s.Step() ? s.Text(0) : std::string();
    s.Reset();
    return key;
}

// A key already known is skipped without an error and keeps its first name, so the same type may
// be added again by each import.
void Store::AddTaskType(std::u16string_view key, std::u16string_view name, std::u16string_view text3) {
    Prepared(15, "INSERT OR IGNORE INTO task_type(key, name, text3) VALUES(?,?,?)")
        .Bind(1, key).Bind(2, name).Bind(3, text3).Run();
}

std::optional<std::int64_t> Store::FindElement(std::u16string_view key) {
    return FindId(Prepared(16, "SELECT id FROM element WHERE key = ?"), key);
}
// The four doubles fill parameters 8 to 11, so doubles[1] is what lands in the width column.
// Without a machine the reference is NULL, and the element's channels are then found through the
// values of a task's records and not through its machines. The area sums start at their default of
// 0.
std::int64_t Store::AddElement(std::optional<std::int64_t> machine, std::u16string_view key,
                               std::u16string_view path, std::u16string_view text2, std::u16string_view text3,
                               std::int64_t unit, std::int64_t perUnit, const double doubles[4],
                               const std::int64_t longs[2]) {
    auto& s = Prepared(17, "INSERT INTO element(machine_id, key, path, text2, text3, unit, per_unit, double1, width, "
                           "double3, double4, long1, long2) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)");
    s.Bind(1, machine).Bind(2, key).Bind(3, path).Bind(4, text2).Bind(5, text3).Bind(6, unit).Bind(7, perUnit);
    for (int i = 0; i < 4; ++i) s.Bind(8 + i, doubles[i]);
    s.Bind(12, longs[0]).Bind(13, longs[1]);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<ChannelRow> Store::FindChannel(std::u16string_view key) {
    auto& s = Prepared(18, "SELECT id, element_id, name, unit, per_unit FROM channel WHERE key = ?");
    s.Bind(1, key);
    std::optional<ChannelRow> row;
    // Copies the row out before the reset, after which the columns can no longer be read. The
    // indexes follow the order in the SELECT.
    if (s.Step()) row = ChannelRow{s.Int(0), s.Int(1), s.Text(2), s.Int(3), s.Int(4)};
    s.Reset();
    return row;
}
// The element must be stored first, as the foreign key is checked. The key is unique across all
// elements. The four longs fill parameters 9 to 12.
std::int64_t Store::AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                               std::u16string_view name, std::u16string_view text3, std::u16string_view text4,
                               std::int64_t unit, std::int64_t perUnit, const std::int64_t longs[4]) {
    auto& s = Prepared(19, "INSERT INTO channel(element_id, key, path, name, text3, text4, unit, per_unit, long1, "
                           "long2, long3, long4) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    s.Bind(1, element).Bind(2, key).Bind(3, path).Bind(4, name).Bind(5, text3).Bind(6, text4).Bind(7, unit).Bind(8, perUnit);
    for (int i = 0; i < 4; ++i) s.Bind(9 + i, longs[i]);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}

// Adds a new row even if the key is known from an earlier batch. The name is empty and the time
// zone and areas are NULL until their setters are called, which lets a reader tell a value never
// given from a zero.
std::int64_t Store::AddTask(std::int64_t batch, std::u16string_view key, std::int64_t long1,
                            std::optional<std::int64_t> field, std::u16string_view type) {
    Prepared(20, "INSERT INTO task(batch_id, key, long1, field_id, type) VALUES(?,?,?,?,?)")
        .Bind(1, batch).Bind(2, key).Bind(3, long1).Bind(4, field).Bind(5, type).Run();
    return sqlite3_last_insert_rowid(db_);
}
void Store::SetTaskName(std::int64_t task, std::u16string_view name) {
    Prepared(21, "UPDATE task SET name = ? WHERE id = ?").Bind(1, name).Bind(2, task).Run();
}
void Store::SetTaskTimeZone(std::int64_t task, double hours) {
    Prepared(22, "UPDATE task SET time_zone = ? WHERE id = ?").Bind(1, hours).Bind(2, task).Run();
}
// The place in the list is the number of rows the task already has, so the first time gets 0 and
// the next 1. This works because rows are not removed one by one: after a gap the count would meet
// a number in use and break the primary key. References, properties and machines are numbered the
// same way. The date is kept both as a number to calculate with and as readable text.
void Store::AddTaskTime(std::int64_t task, double date) {
    Prepared(23, "INSERT INTO task_time(task_id, seq, time, iso) VALUES(?1, "
                 "(SELECT count(*) FROM task_time WHERE task_id = ?1), ?2, ?3)")
        .Bind(1, task).Bind(2, date).Bind(3, std::string_view(IsoFromDate(date))).Run();
}
void Store::AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value) {
    Prepared(24, "INSERT INTO task_reference(task_id, seq, key, value) VALUES(?1, "
                 "(SELECT count(*) FROM task_reference WHERE task_id = ?1), ?2, ?3)")
        .Bind(1, task).Bind(2, key).Bind(3, value).Run();
}
// The value is stored as text whatever it holds; which properties are numbers is decided when the
// report reads them.
void Store::AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value) {
    Prepared(25, "INSERT INTO task_property(task_id, seq, name, value) VALUES(?1, "
                 "(SELECT count(*) FROM task_property WHERE task_id = ?1), ?2, ?3)")
        .Bind(1, task).Bind(2, name).Bind(3, value).Run();
}
// The machine may be absent and is then NULL, while the row still takes its place in the order.
void Store::AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine, std::int64_t long1,
                           std::u16string_view text, std::int64_t long2) {
    Prepared(26, "INSERT INTO task_machine(task_id, seq, machine_id, long1, text, long2) VALUES(?1, "
                 "(SELECT count(*) FROM task_machine WHERE task_id = ?1), ?2, ?3, ?4, ?5)")
        .Bind(1, task).Bind(2, machine).Bind(3, long1).Bind(4, text).Bind(5, long2).Run();
}
// This table has no key, so calling it twice for one operator stores two rows. The report drops
// the repeats by asking for distinct names.
void Store::AddTaskOperator(std::int64_t task, std::int64_t op, std::int64_t long1) {
    Prepared(27, "INSERT INTO task_operator(task_id, operator_id, long1) VALUES(?,?,?)")
        .Bind(1, task).Bind(2, op).Bind(3, long1).Run();
}
// Replaces what was there, so it takes the task's final figures, whereas AddElementTotals adds to
// a sum.
void Store::SetTaskTotals(std::int64_t task, double area, std::int64_t areaUnit, double worked,
                          std::int64_t workedUnit) {
    Prepared(28, "UPDATE task SET area = ?, area_unit = ?, worked_area = ?, worked_area_unit = ? WHERE id = ?")
        .Bind(1, area).Bind(2, areaUnit).Bind(3, worked).Bind(4, workedUnit).Bind(5, task).Run();
}
// Elements are shared between tasks, so each call adds its share: a stored area of 1200 and a new
// 300 make 1500. The amounts are not converted, so they must come in the unit of the sum; the unit
// passed last is the one kept.
void Store::AddElementTotals(std::int64_t element, double area, std::int64_t areaUnit, double worked,
                             std::int64_t workedUnit) {
    Prepared(29, "UPDATE element SET area = area + ?, area_unit = ?, worked_area = worked_area + ?, "
                 "worked_area_unit = ? WHERE id = ?")
        .Bind(1, area).Bind(2, areaUnit).Bind(3, worked).Bind(4, workedUnit).Bind(5, element).Run();
}

// The caller numbers the records, and the report reads them back in that order. A NaN among the
// figures becomes NULL. The channel values follow through SetRecordValue, which needs the id
// returned here.
std::int64_t Store::AddRecord(std::int64_t task, std::int64_t seq, double x, double y, double time,
                              std::int64_t status, std::int64_t inOperation, double double6, double elapsed,
                              double distance, double width, double spare) {
    auto& s = Prepared(30, "INSERT INTO record(task_id, seq, x, y, time, status, in_operation, double6, elapsed, "
                           "distance, width, spare) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
    s.Bind(1, task).Bind(2, seq).Bind(3, x).Bind(4, y).Bind(5, time).Bind(6, status).Bind(7, inOperation);
    s.Bind(8, double6).Bind(9, elapsed).Bind(10, distance).Bind(11, width).Bind(12, spare);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}
// A record has one value per channel. A second one for the same pair replaces the first, so the
// last reading wins.
void Store::SetRecordValue(std::int64_t record, std::int64_t channel, double value) {
    Prepared(31, "INSERT OR REPLACE INTO record_value(record_id, channel_id, value) VALUES(?,?,?)")
        .Bind(1, record).Bind(2, channel).Bind(3, value).Run();
}
// A new record has ended at 0, so one that was begun and not closed can be recognized. Calling
// this again changes nothing.
void Store::EndRecord(std::int64_t record) {
    Prepared(32, "UPDATE record SET ended = 1 WHERE id = ?").Bind(1, record).Run();
}

}  // namespace vexa
