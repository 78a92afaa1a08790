// The host's store on SQLite.
#include "tools/vexa/store/store.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <sqlite3.h>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/units.h"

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
  id INTEGER PRIMARY KEY,
  medium TEXT NOT NULL,
  module_version TEXT NOT NULL,
  imported_at DATETIME NOT NULL,
  task_count INTEGER NOT NULL DEFAULT 0,
  record_count INTEGER NOT NULL DEFAULT 0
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
  record_column TEXT NOT NULL
);
CREATE UNIQUE INDEX channel_key ON channel(key, ifnull(batch_id, 0));
CREATE INDEX channel_element ON channel(element_id);
CREATE INDEX channel_batch ON channel(batch_id);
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
  worked_area_unit TEXT
);
CREATE INDEX task_batch ON task(batch_id);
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

CREATE VIEW task_channel AS
  SELECT task.id AS task_id, task.key AS task_key, task.name AS task_name, channel.id AS channel_id,
         channel.name AS channel, channel.unit AS unit, channel.record_column AS record_column
  FROM task JOIN task_machine ON task_machine.task_id = task.id
  JOIN element ON element.machine_id = task_machine.machine_id
  JOIN channel ON channel.element_id = element.id;
CREATE VIEW task_property_list AS
  SELECT task.id AS task_id, task.key AS task_key, task.name AS task_name, task_property.seq AS seq,
         task_property.name AS name, task_property.value AS value
  FROM task JOIN task_property ON task_property.task_id = task.id;
CREATE VIEW field_summary AS
  SELECT task.farm AS farm, task.field AS field, task.field_id AS field_id, count(*) AS task_count,
         sum(task.record_count) AS record_count, sum(task.duration_s) AS duration_s,
         sum(task.distance_m) AS distance_m, sum(task.worked_area) AS worked_area,
         task.worked_area_unit AS worked_area_unit, min(task.start_time) AS first_start,
         max(task.end_time) AS last_end
  FROM task GROUP BY task.field_id, task.field, task.farm, task.worked_area_unit;
)SQL";

[[noreturn]] void SqlFail(sqlite3* db, const std::string& what) {
    Fail("store " + std::string(db ? sqlite3_db_filename(db, "main") : "") + ": " + what + ": " +
         (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// ---- statements ---------------------------------------------------------------------

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) SqlFail(db, "cannot prepare a statement");
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
Statement& Statement::Bind(int index, double value) {
    if (value != value)
        sqlite3_bind_null(stmt_, index);
    else
        sqlite3_bind_double(stmt_, index, value);
    return *this;
}
Statement& Statement::BindBlob(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Statement& Statement::Bind(int index, std::u16string_view text) { return Bind(index, std::string_view(Utf8(text))); }
Statement& Statement::Bind(int index, std::optional<std::int64_t> value) {
    return value ? Bind(index, *value) : BindNull(index);
}
Statement& Statement::BindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    Fail("store " + std::string(sqlite3_db_filename(db_, "main")) + ": " + message);
}

void Statement::Run() {
    Step();
    Reset();
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
// SQLite keeps no NaN: a NaN the module passed is stored as NULL and read back as NaN.
double Statement::Real(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(stmt_, column);
}
std::string Statement::Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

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
const Content kContents[] = {
    {"record", "features", "position records, one per second of log time, with a column per channel", "POINT"},
    {"track", "features", "the track of each task, one line per working pass", "LINESTRING"},
    {"task", "attributes", "the imported tasks with their times, totals and record counts", nullptr},
    {"batch", "attributes", "one row per import", nullptr},
};

// Reads what the file holds without writing to it: nothing (a new store), vexa's store
// of this version, or something vexa refuses.
bool InspectExisting(const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto refuse = [&](const std::string& why) {
        sqlite3_close(db);
        throw Failure{kExitFailure, path + ": " + why + "; the file was left as it is"};
    };
    if (rc != SQLITE_OK) refuse(std::string("cannot open the store: ") + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_busy_timeout(db, 5000);
    auto scalar = [&](const char* sql, std::string& text) -> bool {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            text = sqlite3_errmsg(db);
            return false;
        }
        rc = sqlite3_step(st);
        bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        text = rc == SQLITE_ROW && sqlite3_column_text(st, 0)
                   ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                   : (ok ? "" : sqlite3_errmsg(db));
        sqlite3_finalize(st);
        return ok;
    };
    std::string tables, has, version;
    if (!scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table'", tables))
        refuse("not a vexa store (" + tables + ")");
    if (tables == "0") {
        sqlite3_close(db);
        return true;  // an empty database: the store is made in it
    }
    if (scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'vexa_store'", has) && has == "1") {
        if (!scalar("SELECT value FROM vexa_store WHERE key = 'version'", version))
            refuse("a damaged vexa store (" + version + ")");
        if (version != std::to_string(kStoreVersion))
            refuse("a vexa store of version " + (version.empty() ? std::string("unknown") : version) +
                   ", this vexa reads version " + std::to_string(kStoreVersion) + " (import into a new store)");
        std::string app;
        scalar("PRAGMA application_id", app);
        if (app != std::to_string(kGpkgApplicationId)) refuse("a damaged vexa store (not a GeoPackage)");
        sqlite3_close(db);
        return false;
    }
    if (scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('batch', 'record_value')", has) && has == "2")
        refuse("a vexa store of version 1, this vexa reads version " + std::to_string(kStoreVersion) +
               " (import into a new store)");
    refuse("not a vexa store: a SQLite database with " + tables + " table" + (tables == "1" ? "" : "s") +
           " of its own, to which vexa adds nothing (name a new file with -o)");
    return false;
}

}  // namespace

Store::Store(const std::string& path) : path_(path) {
    if (Exists(path) && !IsRegularFile(path))
        Fail(path + ": not a regular file (the store is a GeoPackage file; name a file with -o)");
    new_ = !Exists(path) || FileSize(path) == 0 || InspectExisting(path);
    // vexa uses its connection from one thread.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        Fail(path + ": cannot open the store: " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    RegisterGeometryFunctions(db_);
    try {
        // Foreign keys are checked once, before the batch commits.
        Exec("PRAGMA foreign_keys = OFF");
        Exec("PRAGMA journal_mode = DELETE");
        // A batch's pages stay in memory up to this size (KiB) before they spill.
        Exec("PRAGMA cache_size = -262144");
        for (const char* c : kRecordColumns) recordColumns_.push_back(c);
        if (!new_) {
            Statement s(db_, "SELECT name FROM pragma_table_info('record')");
            recordColumns_.clear();
            while (s.Step()) recordColumns_.push_back(Lower(s.Text(0)));
        }
    } catch (const Failure& f) {
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure{kExitFailure, path + ": not a usable store (" + f.message + ")"};
    }
}

Store::~Store() {
    statements_.clear();
    if (db_) sqlite3_close(db_);
}

void Store::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        Fail("store " + path_ + ": " + message);
    }
}

Statement& Store::Prepared(int slot, const char* sql) {
    if (statements_.size() <= static_cast<std::size_t>(slot)) statements_.resize(static_cast<std::size_t>(slot) + 1);
    auto& s = statements_[static_cast<std::size_t>(slot)];
    if (!s) s = std::make_unique<Statement>(db_, sql);
    return *s;
}

// The schema goes in with the batch's transaction, so that a failed first import
// leaves nothing behind.
void Store::Begin() {
    Exec("BEGIN IMMEDIATE");
    if (new_) MakeSchema();
    recordTasks_.clear();
    // The batch's records are indexed in bulk before it commits (IndexRecords), not
    // one by one as they are written.
    Exec("DROP TRIGGER IF EXISTS rtree_record_geom_insert");
}

void Store::IndexRecords(const std::vector<RtreeEntry>& entries) { AppendRtree(db_, "rtree_record_geom", entries); }

void Store::MakeSchema() {
    Exec(("PRAGMA application_id = " + std::to_string(kGpkgApplicationId)).c_str());
    Exec(("PRAGMA user_version = " + std::to_string(kGpkgUserVersion)).c_str());
    Exec(kGpkgCoreSchema);
    Exec(kSchema);
    Exec(RtreeSchema("record", "geom", "fid").c_str());
    Exec(RtreeSchema("track", "geom", "fid").c_str());
    Statement meta(db_, "INSERT INTO vexa_store(key, value) VALUES(?, ?)");
    meta.Bind(1, "format").Bind(2, "vexa store").Run();
    meta.Bind(1, "version").Bind(2, std::to_string(kStoreVersion)).Run();
    Statement content(db_, "INSERT INTO gpkg_contents(table_name, data_type, identifier, description, srs_id) "
                           "VALUES(?, ?, ?, ?, ?)");
    Statement geometry(db_, "INSERT INTO gpkg_geometry_columns VALUES(?, 'geom', ?, 4326, 0, 0)");
    for (const Content& c : kContents) {
        content.Bind(1, c.table).Bind(2, c.type).Bind(3, c.table).Bind(4, c.description);
        if (c.geometry) content.Bind(5, static_cast<std::int64_t>(kWgs84));
        content.Run();
        if (c.geometry) geometry.Bind(1, c.table).Bind(2, c.geometry).Run();
    }
}

void Store::Commit() {
    {
        // The foreign keys of every table but the record table, whose rows name only the
        // tasks the batch's records were written for: those are looked up, not each row.
        Statement tables(db_, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name <> 'record' "
                              "AND EXISTS (SELECT 1 FROM pragma_foreign_key_list(name))");
        std::vector<std::string> names;
        while (tables.Step()) names.push_back(tables.Text(0));
        for (const std::string& table : names) {
            Statement check(db_, "PRAGMA foreign_key_check(" + QuoteIdentifier(table) + ")");
            if (check.Step())
                Fail("store " + path_ + ": the batch breaks a foreign key (table " + check.Text(0) + ", row " +
                     check.Text(1) + ", referring to " + check.Text(2) + ")");
        }
        Statement task(db_, "SELECT 1 FROM task WHERE id = ?");
        for (std::int64_t id : recordTasks_) {
            task.Bind(1, id);
            if (!task.Step())
                Fail("store " + path_ + ": the batch breaks a foreign key (table record, referring to task " +
                     std::to_string(id) + ")");
            task.Reset();
        }
    }
    Statement extend(db_, "UPDATE gpkg_contents SET min_x = min(ifnull(min_x, ?1), ?1), min_y = min(ifnull(min_y, ?2), ?2), "
                          "max_x = max(ifnull(max_x, ?3), ?3), max_y = max(ifnull(max_y, ?4), ?4) WHERE table_name = ?5");
    for (const auto& [table, b] : bounds_)
        extend.Bind(1, b.minX).Bind(2, b.minY).Bind(3, b.maxX).Bind(4, b.maxY).Bind(5, table).Run();
    Statement changed(db_, "UPDATE gpkg_contents SET last_change = (SELECT imported_at FROM batch WHERE id = ?)");
    changed.Bind(1, batch_).Run();
    Exec(RtreeInsertTrigger("record", "geom", "fid").c_str());
    statements_.clear();
    Exec("COMMIT");
    new_ = false;
}

void Store::Rollback() {
    statements_.clear();
    bounds_.clear();
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::Extend(const std::string& table, double x, double y) {
    if (x != x || y != y) return;
    for (auto& [name, b] : bounds_)
        if (name == table) {
            b = {std::min(b.minX, x), std::min(b.minY, y), std::max(b.maxX, x), std::max(b.maxY, y)};
            return;
        }
    bounds_.emplace_back(table, Bounds{x, y, x, y});
}

std::int64_t Store::AddBatch(std::string_view medium, std::string_view version, std::string_view at) {
    Prepared(0, "INSERT INTO batch(medium, module_version, imported_at) VALUES(?,?,?)")
        .Bind(1, medium).Bind(2, version).Bind(3, GpkgTime(std::string(at))).Run();
    batch_ = sqlite3_last_insert_rowid(db_);
    return batch_;
}

void Store::FinishBatch(std::int64_t batch) {
    Statement times(db_,
                    "UPDATE task SET start_time = (SELECT time FROM task_time WHERE task_id = task.id ORDER BY seq LIMIT 1), "
                    "end_time = (SELECT time FROM task_time WHERE task_id = task.id ORDER BY seq DESC LIMIT 1) "
                    "WHERE batch_id = ?");
    times.Bind(1, batch).Run();
    Statement texts(
        db_,
        "UPDATE task SET duration_s = round((julianday(end_time) - julianday(start_time)) * 86400.0), "
        "farm_id = (SELECT parent_id FROM node WHERE id = task.field_id), "
        "field = coalesce((SELECT name FROM node WHERE id = task.field_id), "
        "  (SELECT value FROM task_reference WHERE task_id = task.id AND key = 'Field'), ''), "
        "farm = coalesce((SELECT farm.name FROM node JOIN node AS farm ON farm.id = node.parent_id "
        "  WHERE node.id = task.field_id), (SELECT value FROM task_reference WHERE task_id = task.id AND key = 'Farm'), ''), "
        "operator = coalesce((SELECT group_concat(operator.name, '; ') FROM task_operator JOIN operator ON "
        "  operator.id = task_operator.operator_id WHERE task_operator.task_id = task.id), ''), "
        "machine = coalesce((SELECT group_concat(machine.name, '; ') FROM task_machine JOIN machine ON "
        "  machine.id = task_machine.machine_id WHERE task_machine.task_id = task.id AND machine.batch_id IS NULL), '') "
        "WHERE batch_id = ?");
    texts.Bind(1, batch).Run();
    Statement counts(db_, "UPDATE batch SET task_count = (SELECT count(*) FROM task WHERE batch_id = ?1), "
                          "record_count = (SELECT ifnull(sum(record_count), 0) FROM task WHERE batch_id = ?1) WHERE id = ?1");
    counts.Bind(1, batch).Run();
}

std::int64_t Store::AddDatalog(std::int64_t batch, std::string_view name, std::uint64_t size, std::string_view hash) {
    Prepared(1, "INSERT INTO datalog(batch_id, name, size, content_hash) VALUES(?,?,?,?)")
        .Bind(1, batch).Bind(2, name).Bind(3, static_cast<std::int64_t>(size)).Bind(4, hash).Run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<EarlierImport> Store::FindImported(std::uint64_t size, std::string_view hash, std::u16string_view name) {
    auto& s = Prepared(33, "SELECT batch.id, batch.imported_at, datalog.name FROM datalog "
                           "JOIN batch ON batch.id = datalog.batch_id JOIN task ON task.datalog_id = datalog.id "
                           "WHERE datalog.size = ? AND datalog.content_hash = ? AND task.name = ? AND batch.id != ? "
                           "ORDER BY batch.id LIMIT 1");
    s.Bind(1, static_cast<std::int64_t>(size)).Bind(2, hash).Bind(3, name).Bind(4, batch_);
    std::optional<EarlierImport> found;
    if (s.Step()) found = EarlierImport{s.Int(0), s.Text(1), s.Text(2)};
    s.Reset();
    return found;
}

namespace {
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
void Store::SetNodeLevel(std::int64_t node, std::int64_t level) {
    Prepared(4, "UPDATE node SET level = ?1, kind = CASE ?1 WHEN 128 THEN 'farm' WHEN 64 THEN 'field' ELSE '' END "
                "WHERE id = ?2")
        .Bind(1, level).Bind(2, node).Run();
}
void Store::SetNodeParent(std::int64_t node, std::optional<std::int64_t> parent) {
    Prepared(5, "UPDATE node SET parent_id = ? WHERE id = ?").Bind(1, parent).Bind(2, node).Run();
}
std::int64_t Store::NodeLevel(std::int64_t node) {
    auto& s = Prepared(6, "SELECT level FROM node WHERE id = ?");
    s.Bind(1, node);
    std::int64_t level = s.Step() ? s.Int(0) : 0;
    s.Reset();
    return level;
}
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
    auto& s = Prepared(17, "INSERT INTO element(machine_id, batch_id, key, path, unit_code, per_unit_code, unit, width) "
                           "VALUES(?1, (SELECT batch_id FROM machine WHERE id = ?1), ?2, ?3, ?4, ?5, ?6, ?7)");
    s.Bind(1, machine).Bind(2, key).Bind(3, path).Bind(4, unit).Bind(5, perUnit);
    s.Bind(6, UnitText(UnitCodes{static_cast<LONG>(unit), static_cast<LONG>(perUnit)})).Bind(7, width);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<ChannelRow> Store::FindChannel(std::u16string_view key) {
    auto& s = Prepared(18, "SELECT id, element_id, name, unit_code, per_unit_code, record_column FROM channel "
                           "WHERE key = ?1 AND (batch_id IS NULL OR batch_id = ?2) ORDER BY batch_id IS NULL LIMIT 1");
    s.Bind(1, key).Bind(2, batch_);
    std::optional<ChannelRow> row;
    if (s.Step()) row = ChannelRow{s.Int(0), s.Int(1), s.Text(2), s.Int(3), s.Int(4), s.Text(5)};
    s.Reset();
    return row;
}

// A channel's values go into the record column of its name (shared by the channels of
// that name and unit); a name that SQLite would
// take for one of the record's own columns or for another channel's (it compares
// column names without regard to ASCII case) gets a number after it.
std::string Store::ColumnFor(std::string_view channelName, std::string_view unit) {
    {
        auto& s = Prepared(34, "SELECT record_column FROM channel WHERE name = ? AND unit = ? LIMIT 1");
        s.Bind(1, channelName).Bind(2, unit);
        std::string column = s.Step() ? s.Text(0) : std::string();
        s.Reset();
        if (!column.empty()) return column;
    }
    std::string base = channelName.empty() ? std::string("channel") : std::string(channelName);
    std::string column = base;
    auto taken = [&](const std::string& c) {
        return std::find(recordColumns_.begin(), recordColumns_.end(), Lower(c)) != recordColumns_.end();
    };
    for (int n = 2; taken(column); ++n) column = base + "_" + std::to_string(n);
    Exec(("ALTER TABLE record ADD COLUMN " + QuoteIdentifier(column) + " DOUBLE").c_str());
    recordColumns_.push_back(Lower(column));
    return column;
}

std::int64_t Store::AddChannel(std::int64_t element, std::u16string_view key, std::u16string_view path,
                               std::u16string_view name, std::int64_t unit, std::int64_t perUnit) {
    std::string unitText = UnitText(UnitCodes{static_cast<LONG>(unit), static_cast<LONG>(perUnit)});
    std::string column = ColumnFor(Utf8(name), unitText);
    auto& s = Prepared(19, "INSERT INTO channel(element_id, batch_id, key, path, name, unit_code, per_unit_code, unit, "
                           "record_column) VALUES(?1, (SELECT batch_id FROM element WHERE id = ?1), ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    s.Bind(1, element).Bind(2, key).Bind(3, path).Bind(4, name).Bind(5, unit).Bind(6, perUnit);
    s.Bind(7, unitText).Bind(8, column);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}

std::int64_t Store::AddTask(std::int64_t batch, std::u16string_view key, std::optional<std::int64_t> field,
                            std::u16string_view type) {
    // A task type the module did not add first is added here, so that the task refers to one.
    if (!type.empty()) AddTaskType(type, type, u"");
    auto& s = Prepared(20, "INSERT INTO task(batch_id, key, field_id, task_type) VALUES(?,?,?,?)");
    s.Bind(1, batch).Bind(2, key).Bind(3, field);
    if (type.empty())
        s.BindNull(4);
    else
        s.Bind(4, type);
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
// The console's task times are whole seconds: the DATE is rounded to one (its last bits
// differ between the systems that make it).
void Store::AddTaskTime(std::int64_t task, double date) {
    double seconds = (date - 25569.0) * 86400.0;
    if (std::isfinite(seconds)) seconds = std::round(seconds);
    Prepared(23, "INSERT INTO task_time(task_id, seq, time) VALUES(?1, "
                 "(SELECT count(*) FROM task_time WHERE task_id = ?1), ?2)")
        .Bind(1, task).Bind(2, GpkgTime(seconds)).Run();
}
void Store::AddTaskReference(std::int64_t task, std::u16string_view key, std::u16string_view value) {
    Prepared(24, "INSERT INTO task_reference(task_id, seq, key, value) VALUES(?1, "
                 "(SELECT count(*) FROM task_reference WHERE task_id = ?1), ?2, ?3)")
        .Bind(1, task).Bind(2, key).Bind(3, value).Run();
}
void Store::AddTaskProperty(std::int64_t task, std::u16string_view name, std::u16string_view value) {
    Prepared(25, "INSERT INTO task_property(task_id, seq, name, value) VALUES(?1, "
                 "(SELECT count(*) FROM task_property WHERE task_id = ?1), ?2, ?3)")
        .Bind(1, task).Bind(2, name).Bind(3, value).Run();
}
void Store::AddTaskMachine(std::int64_t task, std::optional<std::int64_t> machine) {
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
    RunTotals(Prepared(29, "UPDATE element SET area = area + ?, area_unit_ref = ?, area_unit = ?, "
                           "worked_area = worked_area + ?, worked_area_unit_ref = ?, worked_area_unit = ? WHERE id = ?"),
              area, areaUnit, worked, workedUnit, element);
}

}  // namespace vexa
