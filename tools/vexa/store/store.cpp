// The host's store on SQLite.
#include "tools/vexa/store/store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include <sqlite3.h>

#include "tools/vexa/base/claim_file.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/processors.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/base/time_zone.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/layer_styles.h"
#include "tools/vexa/store/stored_records.h"
#include "tools/vexa/store/units.h"
#include "tools/vexa/store/write_behind.h"

namespace fs = std::filesystem;

namespace vexa {

namespace {

// vexa's own tables. Times are ISO 8601 UTC text; units are given as their codes (a unit
// reference is (unit code << 16) | per-unit code) and beside them as text.
constexpr const char* kSchema = R"SQL(
CREATE TABLE vexa_store (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE batch (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  medium TEXT NOT NULL,
  module_version TEXT NOT NULL,
  imported_at DATETIME NOT NULL,
  task_count INTEGER NOT NULL DEFAULT 0,
  record_count INTEGER NOT NULL DEFAULT 0,
  min_x DOUBLE,
  min_y DOUBLE,
  max_x DOUBLE,
  max_y DOUBLE
);
CREATE TABLE datalog (
  id INTEGER PRIMARY KEY,
  batch_id INTEGER NOT NULL REFERENCES batch(id),
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  content_hash TEXT NOT NULL
);
CREATE INDEX datalog_batch ON datalog(batch_id);
CREATE INDEX datalog_contents ON datalog(content_hash, size);
CREATE TABLE node (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  level INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL DEFAULT '',
  parent_id INTEGER REFERENCES node(id)
);
CREATE INDEX node_parent ON node(parent_id);
CREATE TABLE operator (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE machine (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT '',
  batch_id INTEGER REFERENCES batch(id)
);
CREATE UNIQUE INDEX machine_key ON machine(key, ifnull(batch_id, 0));
CREATE INDEX machine_batch ON machine(batch_id);
CREATE TABLE task_type (
  key TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE element (
  id INTEGER PRIMARY KEY,
  machine_id INTEGER REFERENCES machine(id),
  batch_id INTEGER REFERENCES batch(id),
  key TEXT NOT NULL,
  path TEXT NOT NULL,
  unit_code INTEGER NOT NULL,
  per_unit_code INTEGER NOT NULL,
  unit TEXT NOT NULL,
  width REAL,
  area REAL NOT NULL DEFAULT 0,
  area_unit_ref INTEGER NOT NULL DEFAULT 0,
  area_unit TEXT NOT NULL DEFAULT '',
  worked_area REAL NOT NULL DEFAULT 0,
  worked_area_unit_ref INTEGER NOT NULL DEFAULT 0,
  worked_area_unit TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX element_key ON element(key, ifnull(batch_id, 0));
CREATE INDEX element_machine ON element(machine_id);
CREATE INDEX element_batch ON element(batch_id);
CREATE TABLE channel (
  id INTEGER PRIMARY KEY,
  element_id INTEGER NOT NULL REFERENCES element(id),
  batch_id INTEGER REFERENCES batch(id),
  key TEXT NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  unit_code INTEGER NOT NULL,
  per_unit_code INTEGER NOT NULL,
  unit TEXT NOT NULL,
  record_column TEXT NOT NULL,
  derived_from INTEGER REFERENCES channel(id)
);
CREATE UNIQUE INDEX channel_key ON channel(key, ifnull(batch_id, 0));
CREATE INDEX channel_element ON channel(element_id);
CREATE INDEX channel_batch ON channel(batch_id);
CREATE INDEX channel_name ON channel(name, unit);
CREATE TABLE task (
  id INTEGER PRIMARY KEY,
  batch_id INTEGER NOT NULL REFERENCES batch(id),
  datalog_id INTEGER REFERENCES datalog(id),
  key TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  task_type TEXT REFERENCES task_type(key),
  farm_id INTEGER REFERENCES node(id),
  farm TEXT NOT NULL DEFAULT '',
  field_id INTEGER REFERENCES node(id),
  field TEXT NOT NULL DEFAULT '',
  operator TEXT NOT NULL DEFAULT '',
  machine TEXT NOT NULL DEFAULT '',
  start_time DATETIME,
  end_time DATETIME,
  duration_s REAL,
  time_zone_hours REAL,
  record_count INTEGER NOT NULL DEFAULT 0,
  distance_m REAL NOT NULL DEFAULT 0,
  area REAL,
  area_unit_ref INTEGER,
  area_unit TEXT,
  worked_area REAL,
  worked_area_unit_ref INTEGER,
  worked_area_unit TEXT,
  covered_area_m2 REAL,
  overlap_area_m2 REAL
);
CREATE INDEX task_batch ON task(batch_id);
CREATE INDEX task_key ON task(key);
CREATE INDEX task_datalog ON task(datalog_id);
CREATE INDEX task_task_type ON task(task_type);
CREATE INDEX task_farm ON task(farm_id);
CREATE INDEX task_field ON task(field_id);
CREATE TABLE task_reference (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE task_property (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  unit TEXT,
  resolution REAL,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE task_time (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  time DATETIME NOT NULL,
  PRIMARY KEY (task_id, seq)
);
CREATE TABLE task_machine (
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  machine_id INTEGER REFERENCES machine(id),
  PRIMARY KEY (task_id, seq)
);
CREATE INDEX task_machine_machine ON task_machine(machine_id);
CREATE TABLE task_operator (
  task_id INTEGER NOT NULL REFERENCES task(id),
  operator_id INTEGER NOT NULL REFERENCES operator(id)
);
CREATE INDEX task_operator_task ON task_operator(task_id);
CREATE INDEX task_operator_operator ON task_operator(operator_id);

CREATE TABLE record (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom POINT,
  task_id INTEGER NOT NULL REFERENCES task(id),
  seq INTEGER NOT NULL,
  time DATETIME NOT NULL,
  longitude DOUBLE,
  latitude DOUBLE,
  status INTEGER NOT NULL,
  in_operation BOOLEAN NOT NULL,
  elapsed DOUBLE,
  distance DOUBLE,
  width DOUBLE
);
CREATE INDEX record_task ON record(task_id, seq);
CREATE TABLE track (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom LINESTRING,
  task_id INTEGER NOT NULL REFERENCES task(id),
  pass INTEGER NOT NULL,
  in_operation BOOLEAN NOT NULL,
  start_time DATETIME NOT NULL,
  end_time DATETIME NOT NULL,
  record_count INTEGER NOT NULL,
  length_m DOUBLE NOT NULL
);
CREATE INDEX track_task ON track(task_id, pass);
-- The exports of a committed batch that its import has not put in place yet: the file
-- each becomes, the finished file it was written to beside it, and the claim file (beside
-- the store) its import holds while it lives. A row left by an import that is gone is
-- finished by the next vexa that writes the store.
CREATE TABLE pending_export (
  batch_id INTEGER NOT NULL REFERENCES batch(id),
  kind TEXT NOT NULL,
  target TEXT NOT NULL,
  temporary TEXT NOT NULL,
  owner TEXT NOT NULL,
  PRIMARY KEY (batch_id, kind)
);
CREATE INDEX pending_export_owner ON pending_export(owner);

CREATE VIEW task_channel AS
  SELECT task.id AS task_id, task.key AS task_key, task.name AS task_name, channel.id AS channel_id,
         channel.name AS channel, channel.unit AS unit, channel.record_column AS record_column
  FROM task JOIN task_machine ON task_machine.task_id = task.id
  JOIN element ON element.machine_id = task_machine.machine_id
  JOIN channel ON channel.element_id = element.id;
)SQL";

// A task's properties with their units (a view the upgrade of a store of version 4 makes
// again).
constexpr const char* kPropertyListView = R"SQL(
CREATE VIEW task_property_list AS
  SELECT task.id AS task_id, task.key AS task_key, task.name AS task_name, task_property.seq AS seq,
         task_property.name AS name, task_property.value AS value, task_property.unit AS unit
  FROM task JOIN task_property ON task_property.task_id = task.id;
)SQL";

// What the as-applied map adds, in a new store and in the upgrade of one of the version
// before: the swath of each working pass, the coverage of each task, the totals of its
// flows, and the field summary with the covered area.
constexpr const char* kAsAppliedSchema = R"SQL(
CREATE INDEX channel_derived ON channel(derived_from);
CREATE TABLE swath (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom MULTIPOLYGON,
  task_id INTEGER NOT NULL REFERENCES task(id),
  pass INTEGER NOT NULL,
  start_time DATETIME NOT NULL,
  end_time DATETIME NOT NULL,
  record_count INTEGER NOT NULL,
  length_m DOUBLE NOT NULL,
  area_m2 DOUBLE NOT NULL,
  width DOUBLE
);
CREATE INDEX swath_task ON swath(task_id, pass);
CREATE TABLE coverage (
  fid INTEGER PRIMARY KEY AUTOINCREMENT,
  geom MULTIPOLYGON,
  task_id INTEGER NOT NULL UNIQUE REFERENCES task(id),
  covered_area_m2 DOUBLE NOT NULL,
  overlap_area_m2 DOUBLE NOT NULL,
  swath_count INTEGER NOT NULL
);
CREATE TABLE task_total (
  task_id INTEGER NOT NULL REFERENCES task(id),
  channel_id INTEGER NOT NULL REFERENCES channel(id),
  name TEXT NOT NULL,
  total DOUBLE NOT NULL,
  unit_code INTEGER NOT NULL,
  per_unit_code INTEGER NOT NULL,
  unit TEXT NOT NULL,
  seconds DOUBLE NOT NULL,
  PRIMARY KEY (task_id, channel_id)
);
CREATE INDEX task_total_channel ON task_total(channel_id);
CREATE VIEW field_summary AS
  SELECT task.farm AS farm, task.farm_id AS farm_id, task.field AS field, task.field_id AS field_id,
         count(*) AS task_count, sum(task.record_count) AS record_count, sum(task.duration_s) AS duration_s,
         sum(task.distance_m) AS distance_m, sum(task.worked_area) AS worked_area,
         task.worked_area_unit AS worked_area_unit, min(task.start_time) AS first_start,
         max(task.end_time) AS last_end, sum(task.covered_area_m2) AS covered_area_m2,
         sum(task.overlap_area_m2) AS overlap_area_m2
  FROM task GROUP BY task.farm_id, task.farm, task.field_id, task.field, task.worked_area_unit;
)SQL";

// The columns of the swath table before its channel columns: a channel's column there is
// named as in the record table, unless it would be one of these.
const char* const kSwathColumns[] = {"fid",          "geom",     "task_id", "pass",  "start_time", "end_time",
                                     "record_count", "length_m", "area_m2", "width"};

// A null connection means that SQLite could not even allocate one, so there is no error state to
// read and the message names the lack of memory itself. With a connection, the text comes from its
// last error, so no other call on it may come in between.
[[noreturn]] void SqlFail(sqlite3* db, const std::string& what) {
    if (db) FailOnStore(db, sqlite3_db_filename(db, "main"), what);
    Fail("store: " + what + ": out of memory");
}

}  // namespace

namespace {

// Turns an SQLite result into a message that tells the user what to do. The code, the system's
// error number and the text come as arguments rather than from the connection, because
// WritePagesBehind has an error that the connection does not hold. An empty what leaves out the
// part that says what was being done.
[[noreturn]] void FailOnStoreWith(const std::string& path, const std::string& what, int code, int system,
                                  const std::string& message) {
    std::string folder = ParentFolder(AbsolutePath(path));
    std::string doing = what.empty() ? std::string() : what + ": ";
    // The low byte of an extended code is its primary code: SQLITE_READONLY_ROLLBACK is 776, and
    // 776 & 0xFF is 8, SQLITE_READONLY. The cases therefore take in the extended codes of their
    // kind, and the read-only case looks at the full code again to tell them apart.
    switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        Fail(path + ": the store is damaged (" + message + "); 'vexa check " + path + "' tells what is wrong");
    case SQLITE_FULL:
        Fail(path + ": " + doing + "cannot write the store: " + std::strerror(ENOSPC));
    case SQLITE_READONLY:
        // A journal left beside the store has to be rolled back before anything can be read, and a
        // connection that may not write cannot do that. This code is tested first, as the file's
        // and folder's permissions would not explain it.
        if (code == SQLITE_READONLY_ROLLBACK)
            Fail(path + ": the store needs recovery: an import was stopped while it wrote, and " + path +
                 "-journal holds what it had changed; the next vexa import, vexa check or vexa report that may "
                 "write in " + folder + " rolls it back");
        {
            // SQLite opens a file it may not write for reading alone, and says only that
            // it is read-only: the system's reason is asked for here.
            std::string file = WriteRefused(path), inFolder = WriteRefused(folder);
            // The narrowest cause is told first: the file itself, then the folder, where the
            // rollback journal has to be created, and at last whatever the system or SQLite said.
            // A writable file in a folder that refuses writing thus gets the message about the
            // folder.
            if (!file.empty()) Fail(path + ": " + doing + "cannot write the store: " + file);
            if (code == SQLITE_READONLY_DIRECTORY || code == SQLITE_READONLY_CANTINIT ||
                code == SQLITE_READONLY_CANTLOCK || !inFolder.empty())
                Fail(path + ": " + doing + "cannot write in the folder " + folder +
                     " (the store's journal goes beside it): " +
                     (!inFolder.empty() ? inFolder : system ? std::string(std::strerror(system)) : message));
            Fail(path + ": " + doing + "cannot write the store" +
                 (system ? std::string(": ") + std::strerror(system) : ": " + message));
        }
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
        // Without a system error number there is nothing more exact to say, and the general
        // message after the switch is used. If the store is there as a regular file, the folder is
        // named as what refused, else the opening of the store itself.
        if (system) {
            // The journal beside the store, or the store itself.
            bool journal = Exists(path) && IsRegularFile(path);
            Fail(path + ": " + doing + (journal ? "cannot write in the folder " + folder : std::string("cannot open the store")) +
                 ": " + std::strerror(system));
        }
        break;
    default:
        break;
    }
    Fail("store " + path + ": " + doing + message);
}

}  // namespace

// Reads the code, the system error and the text from the connection's last error. Call it straight
// after the call that failed: a rollback or another statement on the connection replaces all
// three.
void FailOnStore(sqlite3* db, const std::string& path, const std::string& what) {
    FailOnStoreWith(path, what, sqlite3_extended_errcode(db), sqlite3_system_errno(db), sqlite3_errmsg(db));
}

// ---- statements ---------------------------------------------------------------------

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    // The length of -1 makes SQLite read the text up to its terminating zero, and only its first
    // statement is compiled. On an error stmt_ is left null, so nothing has to be finalized when
    // the constructor throws.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) SqlFail(db, "cannot prepare a statement");
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
// NaN is the one value that differs from itself, which is what the test below uses. It is bound as
// NULL, and Real turns a NULL back into NaN, so an unknown number makes the round trip through a
// nullable column.
Statement& Statement::Bind(int index, double value) {
    if (value != value)
        sqlite3_bind_null(stmt_, index);
    else
        sqlite3_bind_double(stmt_, index, value);
    return *this;
}
Statement& Statement::BindBlob(int index, std::string_view bytes) {
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so the caller's buffer may
    // change or go before Step runs. The text form of Bind does the same, and callers count on it
    // when they pass temporary strings.
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
// The UTF-8 string is a temporary that is gone when this statement ends, long before the step that
// uses it; this works because the text overload has SQLite copy it.
Statement& Statement::Bind(int index, std::u16string_view text) { return Bind(index, std::string_view(Utf8(text))); }
Statement& Statement::Bind(int index, std::optional<std::int64_t> value) {
    return value ? Bind(index, *value) : BindNull(index);
}
Statement& Statement::BindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

// True means a row is there to read, false that the statement is through; an error does not come
// back as a value but is raised. After a true the statement stays open on its row until it is
// stepped to its end, reset or destroyed.
bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The connection's error stays until the next call on it: told before the reset.
    sqlite3_reset(stmt_);
    FailOnStore(db_, sqlite3_db_filename(db_, "main"), "");
}

// For statements whose rows, if they give one, do not matter. The reset afterwards makes the
// statement ready for another round of Bind calls, so a loop can use one Statement for many rows.
void Statement::Run() {
    Step();
    Reset();
}

// Resetting alone would keep the old parameter values. Clearing them makes a parameter left out in
// the next round NULL: MakeSchema relies on this when it binds the fifth parameter for the layers
// with a geometry and leaves it out for the others.
void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
// SQLite keeps no NaN: a NaN the module passed is stored as NULL and read back as NaN.
double Statement::Real(int column) const {
    // The type has to be asked first, since sqlite3_column_double gives 0.0 for NULL and an
    // unknown value would then look like a measured zero.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(stmt_, column);
}
std::string Statement::Text(int column) const {
    // The text is fetched before its length, because sqlite3_column_text may convert the value and
    // sqlite3_column_bytes then counts the converted form. Taking the length from SQLite also
    // keeps zero bytes within the text. NULL comes back as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

// Gives a time as a number whatever type the column's value has. Numbers are taken as they stand
// and NULL becomes NaN. Text is read as ISO time first; if that fails it is read as a plain
// number, so the text 12.5 gives 12.5, and text that starts with no number gives 0.
double TimeColumn(const Statement& s, int column) {
    switch (sqlite3_column_type(s.Raw(), column)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return sqlite3_column_double(s.Raw(), column);
    case SQLITE_NULL: return std::nan("");
    default: break;
    }
    const std::string text = s.Text(column);
    const double seconds = SecondsFromIso(text);
    return std::isnan(seconds) ? std::strtod(text.c_str(), nullptr) : seconds;
}

// Makes a channel's name usable as a column name in SQL text, where parameters cannot stand for
// identifiers. A quote within the name is doubled, as SQL asks: a"b becomes "a""b". Without that
// the name would end at its own quote.
std::string QuoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// ---- the store ------------------------------------------------------------------------

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // The detour over unsigned char is needed because std::tolower is undefined for negative
    // values, which the bytes of non-ASCII UTF-8 text are where char is signed. In the C locale
    // just the ASCII letters change, which matches how SQLite compares column names.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The columns of the record table before its channel columns.
const char* const kRecordColumns[] = {"fid",    "geom",     "task_id",      "seq",     "time",     "longitude",
                                      "latitude", "status", "in_operation", "elapsed", "distance", "width"};

// The tables of the store that a GIS lists (features and attributes) with their
// descriptions. The views are for SQL: a GIS would take their computed columns for text.
struct Content {
    const char* table;
    const char* type;
    const char* description;
    const char* geometry;  // the geometry type, for features
};
// MakeSchema registers each entry with the GeoPackage tables, and UpgradeAsApplied picks the swath
// and coverage entries out of it by name. A null geometry marks an attribute table, which gets
// neither a reference system nor a row in gpkg_geometry_columns.
const Content kContents[] = {
    {"record", "features", "position records, one per second of log time, with a column per channel", "POINT"},
    {"track", "features", "the track of each task, one line per working pass", "LINESTRING"},
    {"swath", "features", "the area each working pass covered, at the working width, with its mean channel values",
     "MULTIPOLYGON"},
    {"coverage", "features", "the area each task covered: the union of its swaths", "MULTIPOLYGON"},
    {"task", "attributes", "the imported tasks with their times, totals and record counts", nullptr},
    {"batch", "attributes", "one row per import", nullptr},
};

}  // namespace

// SQLite calls this when a lock is held elsewhere; 0 gives up, so that the blocked call returns
// SQLITE_BUSY, and 1 tries again. The caller's function, if one is set, decides from the attempt's
// number whether to go on. Without one this handler never gives up.
int StoreBusy(void* data, int attempt) {
    auto* wait = static_cast<StoreWait*>(data);
    if (wait && *wait && !(*wait)(attempt)) return 0;
    // Attempts 0 to 9 wait 5 ms each, some 50 ms together, so that a short write elsewhere costs
    // little time; from attempt 10 on it is 50 ms each, which spares the processor during a long
    // import.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 5 : 50));
    return 1;
}

// SQLite keeps the pointer, not a copy of the function, so what it points to has to outlive the
// connection's use. In return, a function stored there later takes effect without another call to
// this.
void WaitForLocks(sqlite3* db, StoreWait* wait) { sqlite3_busy_handler(db, StoreBusy, wait); }

// A claim file that is merely there proves nothing, as a stopped import leaves its own behind.
// Only one that is held now counts as an import at work.
bool StoreBeingMade(const std::string& path) {
    for (const std::string& claim : ClaimsBeside(path, "making"))
        if (LookAtClaim(claim).state == ClaimLook::State::Held) return true;
    return false;
}

// Clears up after imports that ended before their store was in place. Each claim file lists the
// files its import made; the claim is taken over first, so two processes cannot clear the same
// one, and a claim still held is passed over.
void RemoveStoresLeftBeingMade(const std::string& path) {
    for (const std::string& name : ClaimsBeside(path, "making")) {
        std::unique_ptr<Claim> claim = Claim::TakeOver(name);
        if (!claim) continue;  // its import is at work
        for (const std::string& made : claim->Lines()) {
            // Only a file this import made: beside the store, under the name it makes.
            std::string prefix(".");
            // For a store named farm.gpkg the prefix is .farm.gpkg.new- and a listed file has to
            // begin with it and lie in the store's own folder. Lines that do not match are
            // skipped, so a claim file with other contents cannot lead to the removal of unrelated
            // files.
            prefix.append(BaseName(path)).append(".new-");
            if (ParentFolder(AbsolutePath(made)) != ParentFolder(AbsolutePath(path)) ||
                BaseName(made).compare(0, prefix.size(), prefix) != 0)
                continue;
            RemoveFile(made);
            RemoveFile(made + "-journal");
        }
        // The claim goes last: if the clearing is interrupted before this, the list is still there
        // and the next run can start over with it.
        claim->Remove();
    }
}

namespace {

// A statement's journal (the pages it changed that the batch had before it, kept until
// the statement ends) stays in memory up to this size instead of going to a temporary
// file from 64 KiB on: each of the batch's multi-row inserts has one of some twenty
// pages, which cost the store's thread a write call each. SQLite takes the
// size as one piece of memory per journal, so it stays well below the size at which
// every statement would map and unmap memory of its own. Set before SQLite starts.
void ConfigureSqlite() {
    // sqlite3_config has an effect only before SQLite is initialised, and the first open does
    // that. A local static runs its initialiser once, also when two threads come here together, so
    // later stores skip it. The size is 512 << 10, which is 524288 bytes.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 512 << 10);
        return true;
    }();
    (void)configured;
}

}  // namespace

// Opens the file and sets up the connection without reading what the store holds; Begin or
// BeginRead does that through Inspect. So a file that is no store at all can get through here and
// is refused at the start of the first transaction.
Store::Store(const std::string& path, Access access) : path_(path) {
    ConfigureSqlite();
    // Without this check the user would get SQLite's general message that it cannot open the file.
    // The claim files beside the link's target tell whether an import is making the store just
    // now, which is worth waiting for, or whether there is none.
    if (access == Access::Read && !Exists(path))
        Fail(path + (StoreBeingMade(LinkTarget(path)) ? ": no such store yet: an import is making it" : ": no such store"));
    if (Exists(path) && !IsRegularFile(path))
        Fail(path + ": not a regular file (the store is a GeoPackage file; name a file with -o)");
    // vexa uses its connection from one thread. A store being made (a file still empty)
    // is written behind where another processor can do the writing.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (access == Access::Write ? SQLITE_OPEN_CREATE : 0);
    const char* vfs = nullptr;
    // Writing behind is limited to a file that is missing or empty, on a machine with a second
    // processor; a store that already holds batches goes through SQLite's default file layer. The
    // choice is kept in writeBehind_, which Begin and WritePagesBehind look at.
    if (access == Access::Write && ProcessorsAvailable() > 1 && (!Exists(path) || FileSize(path) == 0))
        vfs = WriteBehindVfs();
    writeBehind_ = vfs != nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, vfs);
    // Reading also starts with a read-write open, since a journal left by a stopped import can be
    // rolled back only by a connection that may write. Where that is refused, a second open for
    // reading alone follows. Writing has no such second try.
    if (rc != SQLITE_OK && access == Access::Read) {
        sqlite3_close(db_);
        db_ = nullptr;
        rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. A failed open
        // usually still hands out a connection, which has to be closed like any other; it is null
        // just when memory ran out.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        Fail(path + ": cannot open the store: " + message);
    }
    // The address of the member is handed over, so the function that decides about waiting can be
    // set or changed after the store is open.
    WaitForLocks(db_, &wait_);
    RegisterGeometryFunctions(db_);
}

// What the file holds, read under the write lock (so that no second writer can make or
// change the store between the look and the batch): nothing (a new store), vexa's store
// of this version, or something vexa refuses, with the transaction rolled back.
void Store::Inspect(bool forWriting) {
    // Ends the transaction before it throws, so that a refused file is left neither locked nor
    // changed. The addition about the file being left as it was is made for writing alone, as
    // reading would not have changed it.
    auto refuse = [&](const std::string& why) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure{kExitFailure, path_ + ": " + why + (forWriting ? "; the file was left as it is" : "")};
    };
    // Fetches the first column of the first row as text and does not throw. On true the text is
    // the value, or empty if there is no row or the value is NULL; on false it holds SQLite's
    // message, which the callers put into their refusal.
    auto scalar = [&](const char* sql, std::string& text) -> bool {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            text = sqlite3_errmsg(db_);
            return false;
        }
        int rc = sqlite3_step(st);
        bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        text = rc == SQLITE_ROW && sqlite3_column_text(st, 0)
                   ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                   : (ok ? "" : sqlite3_errmsg(db_));
        sqlite3_finalize(st);
        return ok;
    };
    std::string tables, has, version;
    if (!scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'", tables)) {
        // This first query is also the first real read of the file, so here SQLite notices that it
        // is no database. In that case tables holds the error message and not a count.
        if ((sqlite3_errcode(db_) & 0xFF) == SQLITE_NOTADB) refuse("not a vexa store (" + tables + ")");
        // Told from the connection's error before the rollback clears it.
        try {
            FailOnStore(db_, path_, "");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    if (tables == "0") {
        // An empty file, or an empty database, becomes the store; a few bytes that are no
        // database (SQLite takes a file too short for its header for an empty one) do not.
        std::string head;
        if (std::FILE* f = OpenFile(path_, "rb")) {
            char buffer[16];
            head.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
            std::fclose(f);
        }
        // A missing or zero-length file leaves head empty and passes. A text file of 5 bytes gives
        // a head of 5 bytes, which differs from the header and is refused. The length 16 is given
        // so that the header's closing zero byte belongs to the comparison.
        if (!head.empty() && head != std::string("SQLite format 3\0", 16))
            refuse("not a vexa store (not a SQLite database: " + std::to_string(FileSize(path_)) + " bytes of something else)");
        if (!forWriting) refuse("not a vexa store (an empty file)");
        // Begin makes the schema when it sees this flag. The version is set to the current one at
        // the same time, so that the upgrade step in Begin is passed over for a store that is just
        // being made.
        new_ = true;  // the store is made in it
        version_ = kStoreVersion;
        return;
    }
    new_ = false;
    if (scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'vexa_store'", has) && has == "1") {
        if (!scalar("SELECT value FROM vexa_store WHERE key = 'version'", version))
            refuse("a damaged vexa store (" + version + ")");
        bool known = false;
        // The versions are compared as text with each number vexa can bring up to date. A value
        // such as 04 or 4x matches none of them and is refused, so the std::stoi below meets
        // nothing but a plain number in that range.
        for (int v = kUpgradableStoreVersion; v <= kStoreVersion; ++v) known = known || version == std::to_string(v);
        if (!known)
            refuse("a vexa store of version " + (version.empty() ? std::string("unknown") : version) +
                   ", this vexa reads version " + std::to_string(kStoreVersion) +
                   (forWriting ? " (import into a new store)" : ""));
        version_ = std::stoi(version);
        std::string app;
        // The result is not looked at: if the query fails, app holds an error message, which
        // cannot equal the expected number, and the store is refused in the line below just the
        // same.
        scalar("PRAGMA application_id", app);
        if (app != std::to_string(kGpkgApplicationId)) refuse("a damaged vexa store (not a GeoPackage)");
        return;
    }
    // Stores of version 1 have no vexa_store table to tell their version and are known by two of
    // their tables. The count has to be 2, so a foreign database that happens to have a table
    // named batch still gets the last message.
    if (scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('batch', 'record_value')", has) && has == "2")
        refuse("a vexa store of version 1, this vexa reads version " + std::to_string(kStoreVersion) +
               " (import into a new store)");
    refuse("not a vexa store: a SQLite database with " + tables + " table" + (tables == "1" ? "" : "s") +
           " of its own" + (forWriting ? ", to which vexa adds nothing (name a new file with -o)" : ""));
}

Store::~Store() {
    // The prepared statements go first: sqlite3_close refuses with SQLITE_BUSY while a statement
    // is not finalized and would leave the connection open. A transaction still open at the close
    // is rolled back by SQLite.
    statements_.clear();
    if (db_) sqlite3_close(db_);
}

// Takes several statements in one text and runs them in order up to the first that fails. Rows are
// thrown away, so this is for schema changes, settings and transactions.
void Store::Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) FailOnStore(db_, path_, "");
}

// Each slot number stands for one SQL text, compiled at its first use. The text of later calls is
// not looked at, so a number used for two different statements would run the first one in both
// places. A reference stays good when the list grows, as the list holds pointers, but not past
// Commit or Rollback, which empty it.
Statement& Store::Prepared(int slot, const char* sql) {
    if (statements_.size() <= static_cast<std::size_t>(slot)) statements_.resize(static_cast<std::size_t>(slot) + 1);
    auto& s = statements_[static_cast<std::size_t>(slot)];
    if (!s) s = std::make_unique<Statement>(db_, sql);
    return *s;
}

// The schema goes in with the batch's transaction, so that a failed first import
// leaves nothing behind.
void Store::Begin() {
    {
        // Foreign keys are checked once, before the batch commits.
        char* error = nullptr;
        // The journal mode is the file's own: a store vexa makes keeps the default
        // (a rollback journal); one kept otherwise stays so.
        const char* setup = "PRAGMA foreign_keys = OFF; PRAGMA cache_size = -262144";
        // A batch's pages stay in memory up to that size (KiB) before they spill.
        if (sqlite3_exec(db_, setup, nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the message and expects it back through sqlite3_free, so it is
            // copied first. Either of the settings can be the first to touch the file, which is
            // why a file that is no database may already be noticed here.
            std::string message = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            if ((sqlite3_errcode(db_) & 0xFF) == SQLITE_NOTADB)
                Fail(path_ + ": not a vexa store (" + message + "); the file was left as it is");
            FailOnStore(db_, path_, "");
        }
    }
    // The write lock first: whether the store is new is decided under it.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        int code = sqlite3_errcode(db_);
        std::string message = sqlite3_errmsg(db_);
        // This comes up after the busy handler gave up, or where SQLite does not ask it. The
        // transaction has not begun, so there is nothing to roll back.
        if (code == SQLITE_BUSY) Fail(path_ + ": the store is in use by another process (" + message + ")");
        if (code == SQLITE_NOTADB) Fail(path_ + ": not a vexa store (" + message + "); the file was left as it is");
        FailOnStore(db_, path_, "");
    }
    // Sets new_ and version_, on which the steps after it depend, and throws with the transaction
    // ended if the file is not one vexa may write to.
    Inspect(true);
    // A new store written behind keeps few of its pages in memory: they are written as
    // the batch goes (WritePagesBehind), and a page written is dropped without a write.
    if (new_ && writeBehind_) Exec("PRAGMA cache_size = -32768");
    if (new_) MakeSchema();
    // From here on the file counts as vexa's store, which lets Damaged look into it. A file that
    // Inspect refused does not get this far.
    isStore_ = true;
    LoadColumns();
    // These lists gather what the batch does for the checks and extents at its end. They are
    // emptied here because one Store can run several batches, and entries of an earlier one would
    // have rows checked that this batch did not touch.
    recordTasks_.clear();
    reparented_.clear();
    removed_.clear();
    extentsStale_ = false;
    // The rows the batch adds come after these (one look-up of the last rowid each).
    lastRowids_.clear();
    {
        Statement tables(db_, "SELECT DISTINCT m.name FROM sqlite_schema AS m, pragma_foreign_key_list(m.name) "
                              "WHERE m.type = 'table' AND m.name <> 'record' ORDER BY m.name");
        std::vector<std::string> names;
        while (tables.Step()) names.push_back(tables.Text(0));
        for (const std::string& table : names) {
            // An empty table gives 0, so all rows it gets are checked later. If the last rowid of
            // task is 40, CheckForeignKeys looks at the rows from 41 on and leaves the 40 older
            // ones alone. The names were read into a list first, so the query that finds them is
            // through by now.
            Statement last(db_, "SELECT ifnull(max(rowid), 0) FROM " + QuoteIdentifier(table));
            last.Step();
            lastRowids_.emplace_back(table, last.Int(0));
        }
    }
    // The batch's records are indexed in bulk before it commits (IndexRecords), not
    // one by one as they are written.
    Exec("DROP TRIGGER IF EXISTS rtree_record_geom_insert");
    // The upgrade runs after the last rowids were noted, so rows it adds to the tables listed
    // above are checked with the batch's own before the commit. It is part of the same
    // transaction: an import that fails later also undoes the upgrade.
    if (version_ < kStoreVersion) {
        // Kept for the message, because Upgrade sets version_ to the new number before its last
        // step, which can still fail.
        const int from = version_;
        try {
            Upgrade();
        } catch (const Failure& f) {
            // Nothing of it stays: the batch's transaction is rolled back.
            Rollback();
            throw Failure{f.code, path_ + ": a vexa store of version " + std::to_string(from) +
                                      " that could not be upgraded (" + f.message + "); the file was left as it is"};
        }
    }
}

// The names are kept in lower case since SQLite takes Yield and yield for the same column, and
// each look-up in these lists lowers its name too. For a store that has no swath table yet, the
// second query gives no rows and the list stays empty.
void Store::LoadColumns() {
    recordColumns_.clear();
    swathColumns_.clear();
    Statement s(db_, "SELECT name FROM pragma_table_info('record')");
    while (s.Step()) recordColumns_.push_back(Lower(s.Text(0)));
    Statement w(db_, "SELECT name FROM pragma_table_info('swath')");
    while (w.Step()) swathColumns_.push_back(Lower(w.Text(0)));
}

// Tells where a channel's mean goes in the swath table. An empty result means that it has no place
// there: the name is one of the table's own columns, such as width in an older store, or the table
// lacks the column.
std::string Store::SwathColumnOf(const std::string& recordColumn) {
    for (const char* own : kSwathColumns)
        if (Lower(recordColumn) == own) return {};
    return std::find(swathColumns_.begin(), swathColumns_.end(), Lower(recordColumn)) != swathColumns_.end()
               ? recordColumn
               : std::string();
}

// Can be called again for a column that is there already, in any spelling, and then does nothing;
// the upgrade and ColumnFor count on that. The list is brought up to date with the table, so a
// second call in the same batch sees the new column.
void Store::AddSwathColumn(const std::string& column) {
    const std::string lower = Lower(column);
    for (const char* own : kSwathColumns)
        if (lower == own) return;  // a channel of an older store named as a swath's own column
    if (std::find(swathColumns_.begin(), swathColumns_.end(), lower) != swathColumns_.end()) return;
    Exec(("ALTER TABLE swath ADD COLUMN " + QuoteIdentifier(column) + " DOUBLE").c_str());
    swathColumns_.push_back(lower);
}

// An older store is brought to this version in the batch's transaction, a version at a
// time: one of version 3 gets the as-applied tables, its flows their rates per area
// (worked out from the stored records, in their columns) and its tasks their swaths,
// coverage and totals; one of version 4 the units of its task properties (those stored
// before keep none: the attribute map that named them is not known).
void Store::Upgrade() {
    // Remembered because version_ changes further down, while the last step and UpgradeNote still
    // have to know where the store came from.
    upgradedFrom_ = version_;
    if (version_ < 4) UpgradeAsApplied();
    Exec("ALTER TABLE task_property ADD COLUMN unit TEXT");
    Exec("ALTER TABLE task_property ADD COLUMN resolution REAL");
    // The older view does not show the unit column, and CREATE VIEW would fail while one of that
    // name exists. The column is added above, before the view that names it.
    Exec("DROP VIEW IF EXISTS task_property_list");
    Exec(kPropertyListView);
    Statement(db_, "UPDATE vexa_store SET value = ? WHERE key = 'version'").Bind(1, std::to_string(kStoreVersion)).Run();
    version_ = kStoreVersion;
    // Goes by the version the store had, as version_ already holds the new one. The tasks are
    // worked on after all tables and columns are in place, and their number is counted for the
    // note to the user.
    if (upgradedFrom_ < 4) {
        UpgradeTasks(*this);
        Statement tasks(db_, "SELECT count(*) FROM task");
        upgradedTasks_ = tasks.Step() ? tasks.Int(0) : 0;
    }
    upgraded_ = true;
}

// The order matters: the new schema puts an index on derived_from and a view over the covered
// areas, so these columns have to be added first, and the old field_summary has to go because the
// schema creates it again.
void Store::UpgradeAsApplied() {
    Exec("ALTER TABLE channel ADD COLUMN derived_from INTEGER REFERENCES channel(id)");
    Exec("ALTER TABLE task ADD COLUMN covered_area_m2 REAL");
    Exec("ALTER TABLE task ADD COLUMN overlap_area_m2 REAL");
    Exec("DROP VIEW IF EXISTS field_summary");
    Exec(kAsAppliedSchema);
    Exec(RtreeSchema("swath", "geom", "fid").c_str());
    Exec(RtreeSchema("coverage", "geom", "fid").c_str());
    {
        // The new layers take over the last_change of the record layer in place of the time of the
        // upgrade, since the data they are worked out from is as old as the records.
        Statement content(db_, "INSERT INTO gpkg_contents(table_name, data_type, identifier, description, srs_id, "
                               "last_change) VALUES(?, 'features', ?, ?, 4326, (SELECT last_change FROM gpkg_contents "
                               "WHERE table_name = 'record'))");
        Statement geometry(db_, "INSERT INTO gpkg_geometry_columns VALUES(?, 'geom', ?, 4326, 0, 0)");
        for (const Content& c : kContents) {
            if (std::strcmp(c.table, "swath") != 0 && std::strcmp(c.table, "coverage") != 0) continue;
            content.Bind(1, c.table).Bind(2, c.table).Bind(3, c.description).Run();
            geometry.Bind(1, c.table).Bind(2, c.geometry).Run();
        }
    }
    // Begin read the column lists while the swath table did not exist. They are read again here,
    // so that AddSwathColumn below sees the columns the new table starts with.
    LoadColumns();
    {
        std::vector<std::string> columns;
        // Channels of the same name and unit share a record column, so the columns are taken once
        // each. Names are collected before the table is altered, not while the query is still
        // running.
        Statement s(db_, "SELECT DISTINCT record_column FROM channel ORDER BY id");
        while (s.Step()) columns.push_back(s.Text(0));
        for (const std::string& c : columns) AddSwathColumn(c);
    }
    // The flows' rates, each beside its flow.
    std::vector<ChannelRow> flows;
    {
        // The list is complete before the first rate is added: RateChannelOf inserts into the
        // channel table, and a query still reading that table could meet the new rows. A channel
        // counts as a flow if FlowSeconds gives more than 0 for its units.
        Statement s(db_, "SELECT id, element_id, name, unit_code, per_unit_code, record_column FROM channel ORDER BY id");
        while (s.Step()) {
            ChannelRow row{s.Int(0), s.Int(1), s.Text(2), s.Int(3), s.Int(4), s.Text(5), 0};
            if (FlowSeconds(UnitCodes{static_cast<LONG>(row.unit), static_cast<LONG>(row.perUnit)}) > 0)
                flows.push_back(std::move(row));
        }
    }
    for (const ChannelRow& flow : flows) RateChannelOf(flow);
}

// An empty string means that no upgrade took place, so the caller has nothing to tell. A store
// that came from a version before 4 also gets the number of tasks that were worked through, with
// the singular for exactly one.
std::string Store::UpgradeNote() const {
    if (!upgraded_) return {};
    std::string note = "upgraded ";
    note.append(path_).append(" to version ").append(std::to_string(kStoreVersion));
    if (upgradedFrom_ < 4) {
        note.append(": swaths, coverage, rates per area and totals of its ").append(std::to_string(upgradedTasks_));
        note.append(upgradedTasks_ == 1 ? " stored task" : " stored tasks");
    } else {
        note.append(": the tasks' totals keep their units from now on");
    }
    return note;
}

// A plain BEGIN takes no lock by itself; the first query does. All reads until the transaction
// ends then see the same state of the store, also if an import commits meanwhile or tries to. A
// file that is refused has its transaction rolled back by Inspect.
void Store::BeginRead() {
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(path_ + ": not a vexa store (" + std::string(sqlite3_errmsg(db_)) + ")");
    // A read transaction starts at its first read: the schema's look below.
    Inspect(false);
}

// Has SQLite write out changed pages in the middle of the batch, which the write-behind layer can
// then carry on with beside the import. For a store that existed before, or without that layer, it
// does nothing, and the pages go out when the cache spills or at the commit.
void Store::WritePagesBehind() {
    if (!writeBehind_ || !new_) return;
    // The flush leaves its error with neither the connection's code nor its message.
    if (const int rc = sqlite3_db_cacheflush(db_); rc != SQLITE_OK)
        FailOnStoreWith(path_, "", rc, WriteBehindSystemError(), sqlite3_errstr(rc));
}

// Begin dropped the trigger that would index each record at its insert, so without this call the
// batch's records would be missing from the spatial index. With the trigger in place they would be
// entered twice. Commit puts the trigger back.
void Store::IndexRecords(const std::vector<RtreeEntry>& entries) { AppendRtree(db_, "rtree_record_geom", entries); }

// Runs within the transaction Begin opened. The order follows what the parts need: the GeoPackage
// tables before the rows that register the layers, and the tables of kSchema before the as-applied
// part, which puts an index on channel and a view over task.
void Store::MakeSchema() {
    Exec(("PRAGMA application_id = " + std::to_string(kGpkgApplicationId)).c_str());
    Exec(("PRAGMA user_version = " + std::to_string(kGpkgUserVersion)).c_str());
    Exec(kGpkgCoreSchema);
    Exec(kSchema);
    Exec(kPropertyListView);
    Exec(RtreeSchema("record", "geom", "fid").c_str());
    Exec(RtreeSchema("track", "geom", "fid").c_str());
    Exec(kAsAppliedSchema);
    Exec(RtreeSchema("swath", "geom", "fid").c_str());
    Exec(RtreeSchema("coverage", "geom", "fid").c_str());
    Statement meta(db_, "INSERT INTO vexa_store(key, value) VALUES(?, ?)");
    meta.Bind(1, "format").Bind(2, "vexa store").Run();
    // Inspect reads this row to tell which version the store has, and Upgrade changes it. Without
    // it the store would be refused the next time it is opened.
    meta.Bind(1, "version").Bind(2, std::to_string(kStoreVersion)).Run();
    Statement content(db_, "INSERT INTO gpkg_contents(table_name, data_type, identifier, description, srs_id) "
                           "VALUES(?, ?, ?, ?, ?)");
    Statement geometry(db_, "INSERT INTO gpkg_geometry_columns VALUES(?, 'geom', ?, 4326, 0, 0)");
    for (const Content& c : kContents) {
        content.Bind(1, c.table).Bind(2, c.type).Bind(3, c.table).Bind(4, c.description);
        // Tables without a geometry leave this parameter out and get NULL, as Run cleared the
        // bindings of the row before.
        if (c.geometry) content.Bind(5, static_cast<std::int64_t>(kWgs84));
        content.Run();
        if (c.geometry) geometry.Bind(1, c.table).Bind(2, c.geometry).Run();
    }
}

void Store::Commit() {
    // The checks come first because SQLite's own enforcement is off for this connection. A broken
    // key throws here with the transaction still open, so the caller has to roll back, and nothing
    // of the batch remains.
    CheckForeignKeys();
    // Has to come before the widening below: it sets the bounds anew from the batch rows, and this
    // batch's row does not hold its bounds yet. The other way round, the widening would be
    // overwritten.
    if (extentsStale_) RefreshExtents();
    // SQLite's min of two values is NULL as soon as one of them is, so ifnull puts the new value
    // in for bounds not set yet. With a stored min_x of 10.5 and a batch that reaches 9.8 the
    // result is 9.8; with 11.2 it stays 10.5.
    Statement extend(db_, "UPDATE gpkg_contents SET min_x = min(ifnull(min_x, ?1), ?1), min_y = min(ifnull(min_y, ?2), ?2), "
                          "max_x = max(ifnull(max_x, ?3), ?3), max_y = max(ifnull(max_y, ?4), ?4) WHERE table_name = ?5");
    bool swaths = extentsStale_;
    for (const auto& [table, b] : bounds_) {
        if (table == "swath" || table == "coverage") {
            swaths = true;
            continue;
        }
        extend.Bind(1, b.minX).Bind(2, b.minY).Bind(3, b.maxX).Bind(4, b.maxY).Bind(5, table).Run();
    }
    // The swaths' and coverage's bounds are their indexes' (a few rows a task), so that
    // forgetting a batch gives the same bounds as never having imported it.
    if (swaths) RefreshSwathExtents();
    // The batch keeps the bounds of its own records, from which RefreshExtents can work out the
    // layer's bounds again after another batch was removed. Without a batch added on this Store,
    // batch_ is 0 and there is no row to write to.
    for (const auto& [table, b] : bounds_) {
        if (table != "record" || batch_ == 0) continue;
        Statement own(db_, "UPDATE batch SET min_x = ?, min_y = ?, max_x = ?, max_y = ? WHERE id = ?");
        own.Bind(1, b.minX).Bind(2, b.minY).Bind(3, b.maxX).Bind(4, b.maxY).Bind(5, batch_).Run();
    }
    // The layers take the time of the import as their last change, not the moment of the commit.
    // If there is no such batch, coalesce leaves the time that is there, such as the one
    // ForgetBatch has set.
    Statement changed(db_, "UPDATE gpkg_contents SET last_change = "
                           "coalesce((SELECT imported_at FROM batch WHERE id = ?), last_change)");
    changed.Bind(1, batch_).Run();
    // Begin removed this trigger for the time of the batch. It goes back within the same
    // transaction, so other programs that insert records into the committed store find the index
    // kept up again.
    Exec(RtreeInsertTrigger("record", "geom", "fid").c_str());
    // The layers' default styles follow the data (their classes are the swaths').
    RefreshLayerStyles(db_, path_);
    // Finalizing the kept statements before the commit means that none of them can still stand on
    // a row and hold a read open past it. Prepared compiles them again when they are next asked
    // for.
    statements_.clear();
    Exec("COMMIT");
    // The store exists on disk now, so a further batch on this object no longer counts as the
    // making of a new one: WritePagesBehind does nothing from here on, and Damaged will look at
    // the file.
    new_ = false;
    bounds_.clear();
}

// Can be called whether or not a transaction is open. SQLite ends one by itself after some errors,
// such as a full disk, and a second ROLLBACK would then be an error; autocommit being on shows
// that case.
void Store::Rollback() {
    statements_.clear();
    bounds_.clear();
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Widens the table's box for this batch; Commit carries it over. A position with a NaN is left
// out, as one would spoil each later comparison. The first point makes a box without size: (10,
// 50) and then (12, 49) give 10 to 12 and 49 to 50.
void Store::Extend(const std::string& table, double x, double y) {
    if (x != x || y != y) return;
    for (auto& [name, b] : bounds_)
        if (name == table) {
            b = {std::min(b.minX, x), std::min(b.minY, y), std::max(b.maxX, x), std::max(b.maxY, y)};
            return;
        }
    bounds_.emplace_back(table, Bounds{x, y, x, y});
}

// The new id is also kept in batch_, which the look-ups of machines, elements and channels use to
// find the batch's own entries, and Commit for the bounds and the time. So the batch has to be
// added before any of those.
std::int64_t Store::AddBatch(std::string_view medium, std::string_view version, std::string_view at) {
    Prepared(0, "INSERT INTO batch(medium, module_version, imported_at) VALUES(?,?,?)")
        .Bind(1, medium).Bind(2, version).Bind(3, GpkgTime(std::string(at))).Run();
    batch_ = sqlite3_last_insert_rowid(db_);
    return batch_;
}

void Store::FinishBatch(std::int64_t batch) {
    // Start and end are the first and the last time in the order they were added, not the smallest
    // and the largest. A task without times gets NULL for both, and its duration then becomes NULL
    // too.
    Statement times(db_,
                    "UPDATE task SET start_time = (SELECT time FROM task_time WHERE task_id = task.id ORDER BY seq LIMIT 1), "
                    "end_time = (SELECT time FROM task_time WHERE task_id = task.id ORDER BY seq DESC LIMIT 1) "
                    "WHERE batch_id = ?");
    times.Bind(1, batch).Run();
    // Needs the times set just above. Julian days are fractions of a day, so half an hour is about
    // 0.0208333, times 86400 gives 1800 seconds, and round takes off the small error. For farm and
    // field the task's own reference text wins, unless it is empty; then the node's name is used.
    // Machines that belong to one batch alone are left out of the text.
    Statement texts(
        db_,
        "UPDATE task SET duration_s = round((julianday(end_time) - julianday(start_time)) * 86400.0), "
        "field = coalesce(nullif((SELECT value FROM task_reference WHERE task_id = task.id AND key = 'Field'), ''), "
        "  (SELECT name FROM node WHERE id = task.field_id), ''), "
        "farm = coalesce(nullif((SELECT value FROM task_reference WHERE task_id = task.id AND key = 'Farm'), ''), "
        "  (SELECT name FROM node WHERE id = task.farm_id), ''), "
        "operator = coalesce((SELECT group_concat(operator.name, '; ') FROM task_operator JOIN operator ON "
        "  operator.id = task_operator.operator_id WHERE task_operator.task_id = task.id), ''), "
        "machine = coalesce((SELECT group_concat(machine.name, '; ') FROM task_machine JOIN machine ON "
        "  machine.id = task_machine.machine_id WHERE task_machine.task_id = task.id AND machine.batch_id IS NULL), '') "
        "WHERE batch_id = ?");
    texts.Bind(1, batch).Run();
    // Counted from the stored tasks rather than kept along the way. The sum over no tasks would be
    // NULL, which the column does not allow, so ifnull makes it 0.
    Statement counts(db_, "UPDATE batch SET task_count = (SELECT count(*) FROM task WHERE batch_id = ?1), "
                          "record_count = (SELECT ifnull(sum(record_count), 0) FROM task WHERE batch_id = ?1) WHERE id = ?1");
    counts.Bind(1, batch).Run();
}

std::int64_t Store::AddDatalog(std::int64_t batch, std::string_view name, std::uint64_t size, std::string_view hash) {
    Prepared(1, "INSERT INTO datalog(batch_id, name, size, content_hash) VALUES(?,?,?,?)")
        .Bind(1, batch).Bind(2, name).Bind(3, static_cast<std::int64_t>(size)).Bind(4, hash).Run();
    return sqlite3_last_insert_rowid(db_);
}

namespace {
// The value is read before the reset, which ends the row. The reset itself leaves the shared
// statement ready for the next look-up and lets go of the table it was reading.
std::optional<std::int64_t> FindId(Statement& s, std::u16string_view key) {
    s.Bind(1, key);
    std::optional<std::int64_t> id;
    if (s.Step()) id = s.Int(0);
    s.Reset();
    return id;
}
std::optional<std::int64_t> FindScoped(Statement& s, std::u16string_view key, std::int64_t batch) {
    s.Bind(1, key).Bind(2, batch);
    std::optional<std::int64_t> id;
    if (s.Step()) id = s.Int(0);
    s.Reset();
    return id;
}
// NULL in batch_id marks an entry shared by all batches. The unique indexes use ifnull(batch_id,
// 0), so a key can be there once as shared and once more for each batch that numbered it for
// itself.
std::optional<std::int64_t> OrNull(std::int64_t batch, bool ofBatch) {
    return ofBatch ? std::optional<std::int64_t>(batch) : std::nullopt;
}
}  // namespace

std::optional<std::int64_t> Store::FindNode(std::u16string_view key) {
    return FindId(Prepared(2, "SELECT id FROM node WHERE key = ?"), key);
}
std::int64_t Store::AddNode(std::u16string_view key, std::u16string_view name) {
    Prepared(3, "INSERT INTO node(key, name) VALUES(?,?)").Bind(1, key).Bind(2, name).Run();
    return sqlite3_last_insert_rowid(db_);
}
// The level is kept as given and also put into words: 128 becomes farm, 64 becomes field, and any
// other number leaves the kind empty.
void Store::SetNodeLevel(std::int64_t node, std::int64_t level) {
    Prepared(4, "UPDATE node SET level = ?1, kind = CASE ?1 WHEN 128 THEN 'farm' WHEN 64 THEN 'field' ELSE '' END "
                "WHERE id = ?2")
        .Bind(1, level).Bind(2, node).Run();
}
void Store::SetNodeParent(std::int64_t node, std::optional<std::int64_t> parent) {
    // The node may be from an earlier batch, with a rowid below the ones CheckForeignKeys looks
    // at, so it is noted here to have its parent checked as well.
    reparented_.insert(node);
    Prepared(5, "UPDATE node SET parent_id = ? WHERE id = ?").Bind(1, parent).Bind(2, node).Run();
}
// An unknown node gives 0, the same as a node whose level was not set; the two cannot be told
// apart from the result.
std::int64_t Store::NodeLevel(std::int64_t node) {
    auto& s = Prepared(6, "SELECT level FROM node WHERE id = ?");
    s.Bind(1, node);
    std::int64_t level = s.Step() ? s.Int(0) : 0;
    s.Reset();
    return level;
}
// No value means either that the node has no parent or that there is no such node.
// RemoveUnreferencedCatalog asks for the row itself because it has to tell these apart.
std::optional<std::int64_t> Store::NodeParent(std::int64_t node) {
    auto& s = Prepared(7, "SELECT parent_id FROM node WHERE id = ?");
    s.Bind(1, node);
    std::optional<std::int64_t> parent;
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
std::int64_t Store::AddOperator(std::u16string_view key, std::u16string_view name, std::u16string_view description) {
    Prepared(10, "INSERT INTO operator(key, name, description) VALUES(?,?,?)")
        .Bind(1, key).Bind(2, name).Bind(3, description).Run();
    return sqlite3_last_insert_rowid(db_);
}

// The batch's own machine of a key comes before a shared one.
std::optional<std::int64_t> Store::FindMachine(std::u16string_view key) {
    // The order term is 0 for a row of this batch and 1 for a shared one, so the batch's own comes
    // first and LIMIT 1 takes it. Entries of other batches are not seen at all, even if they have
    // the same key.
    return FindScoped(Prepared(11, "SELECT id FROM machine WHERE key = ?1 AND (batch_id IS NULL OR batch_id = ?2) "
                                   "ORDER BY batch_id IS NULL LIMIT 1"),
                      key, batch_);
}
std::int64_t Store::AddMachine(std::u16string_view key, std::u16string_view name, std::u16string_view description,
                               bool ofBatch) {
    Prepared(12, "INSERT INTO machine(key, name, description, batch_id) VALUES(?,?,?,?)")
        .Bind(1, key).Bind(2, name).Bind(3, description).Bind(4, OrNull(batch_, ofBatch)).Run();
    return sqlite3_last_insert_rowid(db_);
}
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

void Store::AddTaskType(std::u16string_view key, std::u16string_view name, std::u16string_view description) {
    // A key that is there already keeps its name and description, and the new ones are dropped
    // without an error. AddTask uses this to make sure that the type exists without overwriting
    // one with a proper name.
    Prepared(15, "INSERT OR IGNORE INTO task_type(key, name, description) VALUES(?,?,?)")
        .Bind(1, key).Bind(2, name).Bind(3, description).Run();
}

std::optional<std::int64_t> Store::FindElement(std::u16string_view key) {
    return FindScoped(Prepared(16, "SELECT id FROM element WHERE key = ?1 AND (batch_id IS NULL OR batch_id = ?2) "
                                   "ORDER BY batch_id IS NULL LIMIT 1"),
                      key, batch_);
}
std::int64_t Store::AddElement(std::optional<std::int64_t> machine, std::u16string_view key,
                               std::u16string_view path, std::int64_t unit, std::int64_t perUnit, double width) {
    // The element belongs to the same batch as its machine, or is shared like it. With no machine
    // the inner query finds no row and batch_id stays NULL. AddChannel hands the batch on from the
    // element in the same way.
    auto& s = Prepared(17, "INSERT INTO element(machine_id, batch_id, key, path, unit_code, per_unit_code, unit, width) "
                           "VALUES(?1, (SELECT batch_id FROM machine WHERE id = ?1), ?2, ?3, ?4, ?5, ?6, ?7)");
    s.Bind(1, machine).Bind(2, key).Bind(3, path).Bind(4, unit).Bind(5, perUnit);
    s.Bind(6, UnitText(UnitCodes{static_cast<LONG>(unit), static_cast<LONG>(perUnit)})).Bind(7, width);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<ChannelRow> Store::FindChannel(std::u16string_view key) {
    // Here 0 in the last column means that the channel is not derived from another one, since
    // rowids given out by SQLite start at 1.
    auto& s = Prepared(18, "SELECT id, element_id, name, unit_code, per_unit_code, record_column, "
                           "ifnull(derived_from, 0) FROM channel "
                           "WHERE key = ?1 AND (batch_id IS NULL OR batch_id = ?2) ORDER BY batch_id IS NULL LIMIT 1");
    s.Bind(1, key).Bind(2, batch_);
    std::optional<ChannelRow> row;
    if (s.Step()) row = ChannelRow{s.Int(0), s.Int(1), s.Text(2), s.Int(3), s.Int(4), s.Text(5), s.Int(6)};
    s.Reset();
    return row;
}

// A channel's values go into the record column of its name (shared by the channels of
// that name and unit); a name that SQLite would
// take for one of the record's own columns or for another channel's (it compares
// column names without regard to ASCII case) gets a number after it.
std::string Store::ColumnFor(std::string_view channelName, std::string_view unit, bool derived) {
    {
        // A rate vexa works out never shares a column with a channel of the module's of
        // the same name and unit: a record would have two values for it.
        auto& s = Prepared(34, "SELECT record_column FROM channel WHERE name = ? AND unit = ? AND "
                               "(derived_from IS NOT NULL) = ? LIMIT 1");
        // The comparison derived_from IS NOT NULL gives 0 or 1 in SQLite, so the flag is bound as
        // one of these numbers.
        s.Bind(1, channelName).Bind(2, unit).Bind(3, static_cast<std::int64_t>(derived ? 1 : 0));
        std::string column = s.Step() ? s.Text(0) : std::string();
        s.Reset();
        if (!column.empty()) return column;
    }
    // A channel without a name still needs a column, and gets channel, then channel_2 and so on.
    std::string base = channelName.empty() ? std::string("channel") : std::string(channelName);
    std::string column = base;
    // The swath table's own columns are taken too: a channel's column is named alike in both.
    auto taken = [&](const std::string& c) {
        const std::string lower = Lower(c);
        for (const char* own : kSwathColumns)
            if (lower == own) return true;
        return std::find(recordColumns_.begin(), recordColumns_.end(), lower) != recordColumns_.end();
    };
    // Starts with the plain name and numbers from 2 on. A channel named Time clashes with the
    // record's own time and gets Time_2; if another channel holds that one too, it gets Time_3.
    // Each taken name is first looked at for whether a channel still uses it.
    for (int n = 2; taken(column); ++n) {
        // A channel column no channel names any more (its channels were forgotten with
        // their batches, and their records with them) holds no value: it is taken again
        // rather than left empty beside a new one.
        if (std::string unused = UnusedChannelColumn(column); !unused.empty()) {
            AddSwathColumn(unused);
            return unused;
        }
        column = base + "_" + std::to_string(n);
    }
    // SQLite adds such a column without rewriting the rows, so older records read NULL there. The
    // list is extended at once, because the next channel of this batch has to see the name as
    // taken.
    Exec(("ALTER TABLE record ADD COLUMN " + QuoteIdentifier(column) + " DOUBLE").c_str());
    recordColumns_.push_back(Lower(column));
    AddSwathColumn(column);
    return column;
}

// Returns the column's name as the record table spells it if it may be used again, and an empty
// string if it belongs to the tables themselves, if a channel still names it, or if the record
// table has no such column.
std::string Store::UnusedChannelColumn(const std::string& column) {
    const std::string lower = Lower(column);
    for (const char* own : kRecordColumns)
        if (lower == own) return {};
    for (const char* own : kSwathColumns)
        if (lower == own) return {};
    auto& used = Prepared(42, "SELECT 1 FROM channel WHERE lower(record_column) = lower(?) LIMIT 1");
    used.Bind(1, column);
    const bool named = used.Step();
    used.Reset();
    if (named) return {};
    // The record table's own spelling of it.
    auto& spelled = Prepared(43, "SELECT name FROM pragma_table_info('record') WHERE lower(name) = lower(?)");
    spelled.Bind(1, column);
    std::string name = spelled.Step() ? spelled.Text(0) : std::string();
    spelled.Reset();
    return name;
}

std::int64_t Store::AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                               std::u16string_view name, std::int64_t unit, std::int64_t perUnit) {
    std::string unitText = UnitText(UnitCodes{static_cast<LONG>(unit), static_cast<LONG>(perUnit)});
    // Comes before the insert because the row has to name its column; this may alter the record
    // and swath tables.
    std::string column = ColumnFor(Utf8(name), unitText, false);
    auto& s = Prepared(19, "INSERT INTO channel(element_id, batch_id, key, path, name, unit_code, per_unit_code, unit, "
                           "record_column) VALUES(?1, (SELECT batch_id FROM element WHERE id = ?1), ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    s.Bind(1, element).Bind(2, key).Bind(3, path).Bind(4, name).Bind(5, unit).Bind(6, perUnit);
    s.Bind(7, unitText).Bind(8, column);
    s.Run();
    // Read at once: RateChannelOf below inserts a row of its own, after which the connection's
    // last rowid would be the rate's and not this channel's.
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    // A flow's rate per area comes right after it, so that the two keep that order.
    if (FlowSeconds(UnitCodes{static_cast<LONG>(unit), static_cast<LONG>(perUnit)}) > 0) {
        ChannelRow flow{id, element, Utf8(name), unit, perUnit, column, 0};
        RateChannelOf(flow);
    }
    return id;
}

// Finds the rate that belongs to a flow or makes it, so a second call for the same flow gives the
// same channel. AddChannel uses it for new flows and the upgrade for the stored ones.
ChannelRow Store::RateChannelOf(const ChannelRow& flow) {
    {
        auto& s = Prepared(38, "SELECT id, element_id, name, unit_code, per_unit_code, record_column FROM channel "
                               "WHERE derived_from = ? ORDER BY id LIMIT 1");
        s.Bind(1, flow.id);
        std::optional<ChannelRow> row;
        if (s.Step()) row = ChannelRow{s.Int(0), s.Int(1), s.Text(2), s.Int(3), s.Int(4), s.Text(5), flow.id};
        s.Reset();
        if (row) return *row;
    }
    const UnitCodes rate = RatePerAreaUnit(UnitCodes{static_cast<LONG>(flow.unit), static_cast<LONG>(flow.perUnit)});
    std::string name = flow.name;
    name.append(" per area");
    const std::string unitText = UnitText(rate);
    const std::string column = ColumnFor(name, unitText, true);
    // Element and batch are copied from the flow's row, so the rate is shared or removed along
    // with it. The suffix on the key keeps the unique index on key and batch satisfied, and
    // derived_from ties the rate to its flow.
    auto& s = Prepared(39, "INSERT INTO channel(element_id, batch_id, key, path, name, unit_code, per_unit_code, unit, "
                           "record_column, derived_from) SELECT element_id, batch_id, key || '#per area', "
                           "path || '#per area', ?2, ?3, ?4, ?5, ?6, id FROM channel WHERE id = ?1");
    s.Bind(1, flow.id).Bind(2, name).Bind(3, static_cast<std::int64_t>(rate.unit));
    s.Bind(4, static_cast<std::int64_t>(rate.perUnit)).Bind(5, unitText).Bind(6, column);
    s.Run();
    return ChannelRow{sqlite3_last_insert_rowid(db_), flow.elementId, name, rate.unit, rate.perUnit, column, flow.id};
}

void Store::SetTaskCoverage(std::int64_t task, double covered, double overlap) {
    Prepared(40, "UPDATE task SET covered_area_m2 = ?, overlap_area_m2 = ? WHERE id = ?")
        .Bind(1, covered).Bind(2, overlap).Bind(3, task).Run();
}

void Store::AddTaskTotal(std::int64_t task, std::int64_t channel, const std::string& name, double total,
                         UnitCodes unit, double seconds) {
    // One total is kept for each task and channel. A second call for the same pair replaces the
    // row instead of failing on the primary key, so totals can be worked out again.
    Prepared(41, "INSERT OR REPLACE INTO task_total(task_id, channel_id, name, total, unit_code, per_unit_code, unit, "
                 "seconds) VALUES(?,?,?,?,?,?,?,?)")
        .Bind(1, task).Bind(2, channel).Bind(3, name).Bind(4, total).Bind(5, static_cast<std::int64_t>(unit.unit))
        .Bind(6, static_cast<std::int64_t>(unit.perUnit)).Bind(7, UnitText(unit)).Bind(8, seconds).Run();
}

// The column names go into the SQL text, so they have to exist in the swath table; SwathColumnOf
// gives such names. The means of each swath are in the order of the columns.
void Store::AddSwaths(std::int64_t task, const std::vector<std::string>& columns, const std::vector<SwathRow>& swaths) {
    if (swaths.empty()) return;
    std::string sql = "INSERT INTO swath(geom, task_id, pass, start_time, end_time, record_count, length_m, "
                      "area_m2, width";
    std::string params = "?,?,?,?,?,?,?,?,?";
    for (const std::string& column : columns) {
        sql.append(", ").append(QuoteIdentifier(column));
        params.append(",?");
    }
    sql.append(") VALUES(").append(params).append(")");
    Statement insert(db_, sql);
    for (const SwathRow& p : swaths) {
        insert.BindBlob(1, p.geometry).Bind(2, task).Bind(3, p.pass);
        insert.Bind(4, GpkgTime(p.start)).Bind(5, GpkgTime(p.end));
        insert.Bind(6, p.records).Bind(7, p.length).Bind(8, p.area);
        insert.Bind(9, p.width);
        // The nine fixed values come first, so the first channel is parameter 10; with two
        // channels they are 10 and 11. A swath with fewer means than columns gets NaN for the
        // rest, which is stored as NULL.
        int k = 10;
        for (std::size_t c = 0; c < columns.size(); ++c)
            insert.Bind(k++, c < p.means.size() ? p.means[c] : std::numeric_limits<double>::quiet_NaN());
        insert.Run();
        // Two opposite corners are enough to take in the whole box. For this table Commit uses the
        // entry just as a sign that the bounds have to be read from the index again.
        Extend("swath", p.minX, p.minY);
        Extend("swath", p.maxX, p.maxY);
    }
}

void Store::AddCoverage(std::int64_t task, const CoverageRow& c) {
    // The table allows one coverage per task, so adding a second for the same task raises an error
    // rather than replacing the first.
    Statement s(db_, "INSERT INTO coverage(geom, task_id, covered_area_m2, overlap_area_m2, "
                     "swath_count) VALUES(?,?,?,?,?)");
    s.BindBlob(1, c.geometry).Bind(2, task).Bind(3, c.covered).Bind(4, c.overlap).Bind(5, c.swaths).Run();
    Extend("coverage", c.minX, c.minY);
    Extend("coverage", c.maxX, c.maxY);
}

std::int64_t Store::AddTask(std::int64_t batch, std::u16string_view key, std::optional<std::int64_t> farm,
                            std::optional<std::int64_t> field, std::u16string_view type) {
    // A task type the module did not add first is added here, so that the task refers to one.
    if (!type.empty()) AddTaskType(type, type, u"");
    auto& s = Prepared(20, "INSERT INTO task(batch_id, key, farm_id, field_id, task_type) VALUES(?,?,?,?,?)");
    s.Bind(1, batch).Bind(2, key).Bind(3, farm).Bind(4, field);
    // No type is stored as NULL and not as an empty string, since an empty string would be a
    // reference to a task type of that key and fail the foreign key check.
    if (type.empty())
        s.BindNull(5);
    else
        s.Bind(5, type);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}
void Store::SetTaskName(std::int64_t task, std::u16string_view name) {
    Prepared(21, "UPDATE task SET name = ? WHERE id = ?").Bind(1, name).Bind(2, task).Run();
}
void Store::SetTaskDatalog(std::int64_t task, std::int64_t datalog) {
    Prepared(35, "UPDATE task SET datalog_id = ? WHERE id = ?").Bind(1, datalog).Bind(2, task).Run();
}
void Store::SetTaskTimeZone(std::int64_t task, double hours) {
    Prepared(22, "UPDATE task SET time_zone_hours = ? WHERE id = ?").Bind(1, hours).Bind(2, task).Run();
}
// The module's task times are the console's local clock; they are shifted to UTC by the
// task's time zone, as the module shifts its records' times (the module puts the time zone
// before the times; a time without one is taken as UTC), and rounded to the whole second
// the console keeps.
void Store::AddTaskTime(std::int64_t task, double date) {
    double hours = 0;
    {
        // The zone is read from the row each time, so a zone set after a time was added does not
        // move that time. A missing zone leaves the hours at 0.
        Statement zone(db_, "SELECT time_zone_hours FROM task WHERE id = ?");
        zone.Bind(1, task);
        if (zone.Step() && !zone.IsNull(0)) hours = zone.Real(0);
    }
    const double seconds = UtcSecondsOfConsoleDate(date, hours);
    // The number of times already stored is the next sequence number, so they run 0, 1, 2 in the
    // order of the calls. FinishBatch takes the lowest and the highest for start and end.
    // References, properties and machines are numbered the same way.
    Prepared(23, "INSERT INTO task_time(task_id, seq, time) VALUES(?1, "
                 "(SELECT count(*) FROM task_time WHERE task_id = ?1), ?2)")
        .Bind(1, task).Bind(2, GpkgTime(seconds)).Run();
}
void Store::AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value) {
    Prepared(24, "INSERT INTO task_reference(task_id, seq, key, value) VALUES(?1, "
                 "(SELECT count(*) FROM task_reference WHERE task_id = ?1), ?2, ?3)")
        .Bind(1, task).Bind(2, key).Bind(3, value).Run();
}
void Store::AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value,
                            const PropertyUnit& unit) {
    auto& s = Prepared(25, "INSERT INTO task_property(task_id, seq, name, value, unit, resolution) VALUES(?1, "
                           "(SELECT count(*) FROM task_property WHERE task_id = ?1), ?2, ?3, ?4, ?5)");
    s.Bind(1, task).Bind(2, name).Bind(3, value);
    // An empty symbol becomes NULL, so that a property without a unit looks the same as one stored
    // before the store kept units.
    if (unit.symbol.empty())
        s.BindNull(4);
    else
        s.Bind(4, unit.symbol);
    // A step that is no step is none.
    s.Bind(5, unit.resolution > 0 && std::isfinite(unit.resolution) ? unit.resolution
                                                                     : std::numeric_limits<double>::quiet_NaN());
    s.Run();
}
void Store::AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine) {
    // The machine may be missing; its place in the sequence is then kept with NULL, and the reader
    // of these rows in RemoveTask skips it.
    Prepared(26, "INSERT INTO task_machine(task_id, seq, machine_id) VALUES(?1, "
                 "(SELECT count(*) FROM task_machine WHERE task_id = ?1), ?2)")
        .Bind(1, task).Bind(2, machine).Run();
}
void Store::AddTaskOperator(std::int64_t task, std::int64_t op) {
    Prepared(27, "INSERT INTO task_operator(task_id, operator_id) VALUES(?,?)").Bind(1, task).Bind(2, op).Run();
}
namespace {
// Binds area and worked area with their unit references and texts, then the row's id.
void RunTotals(Statement& s, double area, std::int64_t areaUnit, double worked, std::int64_t workedUnit,
               std::int64_t id) {
    // Both statements that use this have their parameters in the same order, from 1 to 7, and have
    // to stay so. The unit's text is worked out from the reference, so the number and the text
    // beside it cannot differ.
    s.Bind(1, area).Bind(2, areaUnit).Bind(3, UnitText(UnitCodes::FromRef(static_cast<LONG>(areaUnit))));
    s.Bind(4, worked).Bind(5, workedUnit).Bind(6, UnitText(UnitCodes::FromRef(static_cast<LONG>(workedUnit))));
    s.Bind(7, id).Run();
}
}  // namespace

void Store::SetTaskTotals(std::int64_t task, double area, std::int64_t areaUnit, double worked,
                          std::int64_t workedUnit) {
    RunTotals(Prepared(28, "UPDATE task SET area = ?, area_unit_ref = ?, area_unit = ?, worked_area = ?, "
                           "worked_area_unit_ref = ?, worked_area_unit = ? WHERE id = ?"),
              area, areaUnit, worked, workedUnit, task);
}
void Store::SetTaskTrack(std::int64_t task, std::int64_t records, double length) {
    Prepared(30, "UPDATE task SET record_count = ?, distance_m = ? WHERE id = ?")
        .Bind(1, records).Bind(2, length).Bind(3, task).Run();
}
void Store::AddElementTotals(std::int64_t element, double area, std::int64_t areaUnit, double worked,
                             std::int64_t workedUnit) {
    // Unlike a task's totals, which are replaced, the areas here are added to what the element
    // has: 3 and then 2 give 5. The units are overwritten by those of the last call, and no
    // conversion takes place between calls.
    RunTotals(Prepared(29, "UPDATE element SET area = area + ?, area_unit_ref = ?, area_unit = ?, "
                           "worked_area = worked_area + ?, worked_area_unit_ref = ?, worked_area_unit = ? WHERE id = ?"),
              area, areaUnit, worked, workedUnit, element);
}

// ---- the batch's checks ----------------------------------------------------------------

namespace {

struct ForeignKey {
    std::string table, column, parent, parentColumn;
};

std::vector<ForeignKey> ForeignKeys(sqlite3* db) {
    // Asks the schema itself for its keys, so a table added later is taken in without a change
    // here. A key that does not name the column it refers to has NULL there and is taken to mean
    // the parent's rowid.
    Statement s(db, "SELECT m.name, f.\"from\", f.\"table\", ifnull(f.\"to\", 'rowid') FROM sqlite_schema AS m, "
                    "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' ORDER BY m.name, f.id, f.seq");
    std::vector<ForeignKey> keys;
    while (s.Step()) keys.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
    return keys;
}

}  // namespace

// The foreign keys of the rows the batch wrote (those after each table's last rowid
// when it began, and the nodes it gave another parent), and that nothing refers to a
// row it removed. The record table's rows name only the tasks its records were written
// for: those are looked up, not each row. Nothing here reads more than the batch's rows.
void Store::CheckForeignKeys() {
    auto breaks = [&](const std::string& table, const std::string& row, const std::string& parent) {
        Fail("store " + path_ + ": the batch breaks a foreign key (table " + table + ", row " + row + ", referring to " +
             parent + ")");
    };
    std::vector<ForeignKey> keys = ForeignKeys(db_);
    for (const auto& [table, last] : lastRowids_) {
        for (const ForeignKey& k : keys) {
            if (k.table != table) continue;
            // Looks for one new row whose reference is set but finds no parent; NULL is allowed
            // and passes. One hit is enough, as the batch fails with the first.
            Statement check(db_, "SELECT rowid FROM " + QuoteIdentifier(table) + " AS c WHERE rowid > ? AND c." +
                                     QuoteIdentifier(k.column) + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " +
                                     QuoteIdentifier(k.parent) + " AS p WHERE p." + QuoteIdentifier(k.parentColumn) +
                                     " = c." + QuoteIdentifier(k.column) + ") LIMIT 1");
            check.Bind(1, last);
            if (check.Step()) breaks(table, check.Text(0), k.parent);
        }
    }
    if (!reparented_.empty()) {
        // For nodes that were there before the batch and therefore lie below the noted rowid. A
        // node that was removed in the meantime gives no row and passes here.
        Statement node(db_, "SELECT 1 FROM node AS c WHERE id = ? AND parent_id IS NOT NULL AND "
                            "NOT EXISTS (SELECT 1 FROM node AS p WHERE p.id = c.parent_id)");
        for (std::int64_t id : reparented_) {
            node.Bind(1, id);
            if (node.Step()) breaks("node", std::to_string(id), "node");
            node.Reset();
        }
    }
    // Each task that records were written for is looked up once, however many records it has,
    // where a check of each row would cost one look-up per record.
    Statement task(db_, "SELECT 1 FROM task WHERE id = ?");
    for (std::int64_t id : recordTasks_) {
        task.Bind(1, id);
        if (!task.Step())
            Fail("store " + path_ + ": the batch breaks a foreign key (table record, referring to task " +
                 std::to_string(id) + ")");
        task.Reset();
    }
    for (const auto& [table, ids] : removed_) CheckNothingRefersTo(table, ids);
}

// Every foreign key that refers to the table, for each removed id (the referring
// columns are indexed).
void Store::CheckNothingRefersTo(const std::string& table, const std::vector<std::int64_t>& ids) {
    // Rows of older batches may refer to a removed one, and their rowids are not among those
    // checked above. This search goes the other way, from the removed id to whatever still names
    // it.
    for (const ForeignKey& k : ForeignKeys(db_)) {
        if (k.parent != table) continue;
        Statement s(db_, "SELECT rowid FROM " + QuoteIdentifier(k.table) + " WHERE " + QuoteIdentifier(k.column) +
                             " = ? LIMIT 1");
        for (std::int64_t id : ids) {
            s.Bind(1, id);
            if (s.Step())
                Fail("store " + path_ + ": removing " + table + " " + std::to_string(id) + " would leave table " +
                     k.table + ", row " + s.Text(0) + " referring to it");
            s.Reset();
        }
    }
}

// ---- tasks already stored, removing tasks and batches ---------------------------------------

namespace {

// The columns are read by position in StoredTasks, so the two have to be changed together. The
// left join keeps tasks without a datalog, which then show a size of 0 and empty texts.
constexpr const char* kStoredTaskColumns =
    "SELECT task.id, task.batch_id, ifnull(task.start_time, ''), ifnull(task.end_time, ''), "
    "ifnull(task.time_zone_hours, 0), task.record_count, task.name, ifnull(datalog.size, 0), "
    "ifnull(datalog.content_hash, ''), ifnull(datalog.name, '') FROM task LEFT JOIN datalog ON datalog.id = task.datalog_id ";

std::vector<StoredTask> StoredTasks(Statement& s) {
    std::vector<StoredTask> found;
    while (s.Step()) {
        StoredTask t;
        t.id = s.Int(0);
        t.batch = s.Int(1);
        t.startTime = s.Text(2);
        t.endTime = s.Text(3);
        t.timeZoneHours = s.Real(4);
        t.records = s.Int(5);
        t.name = s.Text(6);
        t.datalogSize = static_cast<std::uint64_t>(s.Int(7));
        t.datalogHash = s.Text(8);
        t.datalogName = s.Text(9);
        found.push_back(std::move(t));
    }
    s.Reset();
    return found;
}

}  // namespace

std::vector<StoredTask> Store::TasksOfKey(std::u16string_view key) {
    // The joined text is a temporary, which lasts until the call is over, and SQLite has compiled
    // it by then. Newest tasks come first, as ids grow with each one stored.
    auto& s = Prepared(36, (std::string(kStoredTaskColumns) + "WHERE task.key = ? ORDER BY task.id DESC").c_str());
    s.Bind(1, key);
    return StoredTasks(s);
}

std::vector<StoredTask> Store::TasksOfContents(std::uint64_t size, std::string_view hash) {
    auto& s = Prepared(37, (std::string(kStoredTaskColumns) +
                            "WHERE datalog.content_hash = ? AND datalog.size = ? ORDER BY task.id DESC").c_str());
    s.Bind(1, hash).Bind(2, static_cast<std::int64_t>(size));
    return StoredTasks(s);
}

namespace {
// Reads the first column of all rows into a list and leaves out NULL, which task_machine allows
// for a task without a known machine. Having the list complete lets the callers delete from the
// same table afterwards.
std::vector<std::int64_t> Ids(Statement&& s) {
    std::vector<std::int64_t> ids;
    while (s.Step())
        if (!s.IsNull(0)) ids.push_back(s.Int(0));
    return ids;
}
}  // namespace

// Takes out a task with all that hangs on it and returns the id of its batch, or 0 if there is no
// such task. What the task referred to is read first, because once its rows are gone nothing tells
// which catalog entries may have lost their last use.
std::int64_t Store::RemoveTask(std::int64_t task) {
    std::int64_t batch = 0, datalog = 0;
    std::vector<std::int64_t> nodes, operators, machines;
    std::vector<std::string> types;
    {
        Statement t(db_, "SELECT batch_id, ifnull(datalog_id, 0), field_id, farm_id, ifnull(task_type, '') "
                         "FROM task WHERE id = ?");
        t.Bind(1, task);
        if (!t.Step()) return 0;
        batch = t.Int(0);
        datalog = t.Int(1);
        for (int c : {2, 3})
            if (!t.IsNull(c)) nodes.push_back(t.Int(c));
        if (!t.Text(4).empty()) types.push_back(t.Text(4));
    }
    {
        Statement o(db_, "SELECT operator_id FROM task_operator WHERE task_id = ?");
        o.Bind(1, task);
        operators = Ids(std::move(o));
        Statement m(db_, "SELECT machine_id FROM task_machine WHERE task_id = ?");
        m.Bind(1, task);
        machines = Ids(std::move(m));
    }
    // The records and the track leave their R-trees through the GeoPackage's triggers.
    for (const char* table : {"record", "track", "swath", "coverage", "task_total", "task_reference", "task_property",
                              "task_time", "task_machine", "task_operator"}) {
        Statement del(db_, std::string("DELETE FROM ") + table + " WHERE task_id = ?");
        del.Bind(1, task).Run();
    }
    Statement(db_, "DELETE FROM task WHERE id = ?").Bind(1, task).Run();
    // SQLite's foreign keys are off, so removals are noted here and Commit checks through
    // CheckNothingRefersTo that no row still names them.
    removed_.push_back({"task", {task}});
    if (datalog != 0) {
        // Several tasks can come from one datalog. It goes with the last of them, and this query
        // runs after the task was deleted so that it does not find the task itself.
        Statement used(db_, "SELECT 1 FROM task WHERE datalog_id = ? LIMIT 1");
        used.Bind(1, datalog);
        if (!used.Step()) {
            Statement(db_, "DELETE FROM datalog WHERE id = ?").Bind(1, datalog).Run();
            removed_.push_back({"datalog", {datalog}});
        }
    }
    RemoveUnreferencedCatalog(nodes, operators, machines, types);
    RefreshBatchCounts(batch);
    // A box that lost some of its content cannot be made smaller from the box alone, so Commit
    // works out the bounds again when this is set.
    extentsStale_ = true;
    return batch;
}

// Catalog entries that the removed tasks referred to and nothing refers to any more:
// machines no task uses (with their elements and channels), nodes no task and no other
// node names (a field first, then its farm), operators and task types no task names.
void Store::RemoveUnreferencedCatalog(const std::vector<std::int64_t>& nodes, const std::vector<std::int64_t>& operators,
                                      const std::vector<std::int64_t>& machines,
                                      const std::vector<std::string>& types) {
    // A machine goes with its elements and their channels, from the channels up. The ids are read
    // before each delete, as the check before the commit needs them. The record columns of removed
    // channels stay in the table, and ColumnFor may use them again.
    for (std::int64_t machine : machines) {
        Statement used(db_, "SELECT 1 FROM task_machine WHERE machine_id = ? LIMIT 1");
        used.Bind(1, machine);
        if (used.Step()) continue;
        std::vector<std::int64_t> elements = Ids(std::move(Statement(db_, "SELECT id FROM element WHERE machine_id = ?").Bind(1, machine)));
        for (std::int64_t element : elements) {
            std::vector<std::int64_t> channels =
                Ids(std::move(Statement(db_, "SELECT id FROM channel WHERE element_id = ?").Bind(1, element)));
            Statement(db_, "DELETE FROM channel WHERE element_id = ?").Bind(1, element).Run();
            if (!channels.empty()) removed_.push_back({"channel", channels});
        }
        Statement(db_, "DELETE FROM element WHERE machine_id = ?").Bind(1, machine).Run();
        if (!elements.empty()) removed_.push_back({"element", elements});
        Statement(db_, "DELETE FROM machine WHERE id = ?").Bind(1, machine).Run();
        removed_.push_back({"machine", {machine}});
    }
    std::vector<std::int64_t> pending = nodes;
    std::set<std::int64_t> seen;
    while (!pending.empty()) {
        std::int64_t node = pending.back();
        pending.pop_back();
        // Farm and field may have been handed in more than once, and each node is looked at once
        // unless something below it was removed since.
        if (!seen.insert(node).second) continue;
        // A part without a hit is NULL, and in SQL NULL OR 1 is 1 while NULL alone stays NULL. So
        // the result is 1 if anything names the node, and otherwise NULL, which reads as 0.
        Statement used(db_, "SELECT (SELECT 1 FROM task WHERE field_id = ?1 LIMIT 1) OR "
                            "(SELECT 1 FROM task WHERE farm_id = ?1 LIMIT 1) OR "
                            "(SELECT 1 FROM node WHERE parent_id = ?1 LIMIT 1)");
        used.Bind(1, node);
        if (used.Step() && used.Int(0) != 0) continue;
        Statement parent(db_, "SELECT parent_id FROM node WHERE id = ?");
        parent.Bind(1, node);
        if (!parent.Step()) continue;
        std::optional<std::int64_t> up = parent.IsNull(0) ? std::nullopt : std::optional<std::int64_t>(parent.Int(0));
        Statement(db_, "DELETE FROM node WHERE id = ?").Bind(1, node).Run();
        removed_.push_back({"node", {node}});
        if (up) {
            // A parent may have been looked at too early. For a field 7 under farm 3, handed in as
            // 7 and 3, the farm is taken first and kept because the field still names it; after
            // the field is gone the farm is forgotten from seen and looked at again, and now it
            // can go.
            seen.erase(*up);
            pending.push_back(*up);
        }
    }
    for (std::int64_t op : operators) {
        Statement used(db_, "SELECT 1 FROM task_operator WHERE operator_id = ? LIMIT 1");
        used.Bind(1, op);
        if (used.Step()) continue;
        Statement(db_, "DELETE FROM operator WHERE id = ?").Bind(1, op).Run();
        removed_.push_back({"operator", {op}});
    }
    // Task types have text keys, while removed_ holds integer ids, so they are not noted there;
    // the query before the delete shows that no task names the type.
    for (const std::string& type : types) {
        Statement used(db_, "SELECT 1 FROM task WHERE task_type = ? LIMIT 1");
        used.Bind(1, type);
        if (!used.Step()) Statement(db_, "DELETE FROM task_type WHERE key = ?").Bind(1, type).Run();
    }
}

void Store::RefreshBatchCounts(std::int64_t batch) {
    Statement counts(db_, "UPDATE batch SET task_count = (SELECT count(*) FROM task WHERE batch_id = ?1), "
                          "record_count = (SELECT ifnull(sum(record_count), 0) FROM task WHERE batch_id = ?1) WHERE id = ?1");
    counts.Bind(1, batch).Run();
}

// Takes a whole import out of the store within the open transaction. False means that there is no
// such batch and nothing was changed. The counts for the caller are read first, because each
// RemoveTask below lowers them in the batch's row.
bool Store::ForgetBatch(std::int64_t batch, Forgotten& forgotten) {
    {
        Statement b(db_, "SELECT task_count, record_count FROM batch WHERE id = ?");
        b.Bind(1, batch);
        if (!b.Step()) return false;
        forgotten.tasks = b.Int(0);
        forgotten.records = b.Int(1);
    }
    for (std::int64_t task : Ids(std::move(Statement(db_, "SELECT id FROM task WHERE batch_id = ?").Bind(1, batch))))
        RemoveTask(task);
    // What the batch numbered for itself and no task of it holds any more.
    std::vector<std::int64_t> machines =
        Ids(std::move(Statement(db_, "SELECT id FROM machine WHERE batch_id = ?").Bind(1, batch)));
    // Machines numbered for this batch that no task ever used are not found through the tasks, so
    // they are handed in directly. Those that a task still names are kept by the check within.
    RemoveUnreferencedCatalog({}, {}, machines, {});
    for (const char* table : {"channel", "element"}) {
        std::vector<std::int64_t> ids =
            Ids(std::move(Statement(db_, std::string("SELECT id FROM ") + table + " WHERE batch_id = ?").Bind(1, batch)));
        Statement(db_, std::string("DELETE FROM ") + table + " WHERE batch_id = ?").Bind(1, batch).Run();
        if (!ids.empty()) removed_.push_back({table, ids});
    }
    // RemoveTask already took the datalogs that lost their last task; what is found here had no
    // task in the store.
    std::vector<std::int64_t> datalogs =
        Ids(std::move(Statement(db_, "SELECT id FROM datalog WHERE batch_id = ?").Bind(1, batch)));
    Statement(db_, "DELETE FROM datalog WHERE batch_id = ?").Bind(1, batch).Run();
    if (!datalogs.empty()) removed_.push_back({"datalog", datalogs});
    // Exports of the batch still on their way into place are no longer the store's.
    Statement(db_, "DELETE FROM pending_export WHERE batch_id = ?").Bind(1, batch).Run();
    Statement(db_, "DELETE FROM batch WHERE id = ?").Bind(1, batch).Run();
    removed_.push_back({"batch", {batch}});
    extentsStale_ = true;
    // The batch's row and its import time are gone, so the moment of the removal is taken for all
    // layers.
    Statement changed(db_, "UPDATE gpkg_contents SET last_change = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
    changed.Run();
    return true;
}

// Gives each problem as a line of text for the user and an empty list for a sound store. An error
// raised on the way becomes the last entry instead of leaving the function, so what was found
// before it is not lost.
std::vector<std::string> Store::Check() {
    std::vector<std::string> problems;
    auto rows = [&](const std::string& sql, int columns) {
        std::vector<std::vector<std::string>> out;
        Statement s(db_, sql);
        while (s.Step()) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c) row.push_back(s.IsNull(c) ? std::string() : s.Text(c));
            out.push_back(std::move(row));
        }
        return out;
    };
    try {
        // A sound file answers with the single row ok; otherwise there are up to 20 rows, each a
        // problem. The test asks for both, one row and that word, so that no answer at all is not
        // taken for a good one.
        auto integrity = rows("PRAGMA integrity_check(20)", 1);
        if (!(integrity.size() == 1 && integrity[0][0] == "ok")) {
            for (const auto& r : integrity) problems.push_back("the file is damaged: " + r[0]);
            // Past damage the other checks read garbage, or fail.
            return problems;
        }
        for (const auto& r : rows("PRAGMA foreign_key_check", 3))
            problems.push_back("table " + r[0] + ", row " + r[1] + " refers to a row of " + r[2] + " that is not there");
        std::vector<const char*> layers = {"record", "track"};
        // A store of version 3 can be read without an upgrade and has no swath or coverage table,
        // and asking for their indexes would end the check with an error.
        if (version_ >= 4) layers.insert(layers.end(), {"swath", "coverage"});
        for (const char* table : layers) {
            const std::string rtree = std::string("rtree_") + table + "_geom";
            auto check = rows("SELECT rtreecheck('" + rtree + "')", 1);
            if (!(check.size() == 1 && check[0][0] == "ok"))
                problems.push_back(std::string("the spatial index of the ") + table + " layer is not sound: " +
                                   (check.empty() ? std::string("no answer") : check[0][0]));
            // A sound index can still lack entries, for example if rows were added without the
            // trigger. Features with no geometry or an empty one have no entry in the index and
            // are left out of the count.
            auto counts = rows("SELECT (SELECT count(*) FROM " + rtree + "), (SELECT count(*) FROM " + table +
                                   " WHERE geom IS NOT NULL AND NOT ST_IsEmpty(geom))",
                               2);
            if (counts[0][0] != counts[0][1])
                problems.push_back(std::string("the spatial index of the ") + table + " layer holds " + counts[0][0] +
                                   " entries for " + counts[0][1] + " features");
        }
        for (const auto& r : rows("SELECT id, task_count, (SELECT count(*) FROM task WHERE batch_id = batch.id), "
                                  "record_count, (SELECT ifnull(sum(record_count), 0) FROM task WHERE batch_id = batch.id) "
                                  "FROM batch ORDER BY id",
                                  5)) {
            if (r[1] != r[2]) problems.push_back("batch " + r[0] + " counts " + r[1] + " tasks, the store holds " + r[2]);
            if (r[3] != r[4])
                problems.push_back("batch " + r[0] + " counts " + r[3] + " records, its tasks " + r[4]);
        }
        for (const auto& r : rows("SELECT task.id, task.key, task.record_count, (SELECT count(*) FROM record WHERE "
                                  "record.task_id = task.id) AS n FROM task WHERE n <> task.record_count",
                                  4))
            problems.push_back("task " + r[0] + " (" + r[1] + ") counts " + r[2] + " records, the store holds " + r[3]);
    } catch (const Failure& f) {
        problems.push_back(f.message);
    }
    return problems;
}

// Answers true also when the check itself cannot be run, since a file that cannot be read is no
// better than a damaged one. Before Begin got through, or for a store still being made, there is
// nothing to judge and the answer is false. quick_check leaves out the comparison of indexes with
// their tables.
bool Store::Damaged() {
    if (!isStore_ || new_) return false;
    sqlite3_stmt* st = nullptr;
    bool damaged = true;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        damaged = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) != "ok";
    sqlite3_finalize(st);
    return damaged;
}

std::int64_t Store::TaskCount(std::int64_t batch) {
    Statement s(db_, "SELECT count(*) FROM task WHERE batch_id = ?");
    s.Bind(1, batch);
    return s.Step() ? s.Int(0) : 0;
}

std::vector<BatchRow> Store::Batches() {
    Statement s(db_, "SELECT id, imported_at, medium, module_version, task_count, record_count FROM batch ORDER BY id");
    std::vector<BatchRow> rows;
    while (s.Step()) rows.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4), s.Int(5)});
    return rows;
}

// The GeoPackage's bounds of the record and track tables after rows left them: those
// of the batches that remain (each batch keeps the bounds of its records), or none when
// no batch is left. A batch that lost a task that grew keeps its bounds: they may be
// wider than its records now, as the GeoPackage allows.
void Store::RefreshExtents() {
    // The aggregates skip batches without bounds, and over no batches at all they give NULL, which
    // leaves the layers without an extent. Commit then widens the result by the batch it is about
    // to store.
    Statement set(db_, "UPDATE gpkg_contents SET min_x = (SELECT min(min_x) FROM batch), "
                       "min_y = (SELECT min(min_y) FROM batch), max_x = (SELECT max(max_x) FROM batch), "
                       "max_y = (SELECT max(max_y) FROM batch) WHERE table_name IN ('record', 'track')");
    set.Run();
}

void Store::RefreshSwathExtents() {
    for (const char* table : {"swath", "coverage"}) {
        const std::string rtree = std::string("rtree_") + table + "_geom";
        // The R-tree holds its boxes as 32-bit floats, rounded outward, so these bounds can be
        // wider than the exact ones by a tiny amount but do not cut anything off. With an empty
        // index they become NULL.
        Statement own(db_, "UPDATE gpkg_contents SET min_x = (SELECT min(minx) FROM " + rtree +
                               "), min_y = (SELECT min(miny) FROM " + rtree + "), max_x = (SELECT max(maxx) FROM " + rtree +
                               "), max_y = (SELECT max(maxy) FROM " + rtree + ") WHERE table_name = ?");
        own.Bind(1, table).Run();
    }
}

}  // namespace vexa
