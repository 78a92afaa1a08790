// The GeoPackage store's reads for the report, the exports and the import target, and
// the rest of the store's interface that store.cpp does not hold.
#include <cmath>
#include <cstdio>
#include <sqlite3.h>

#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store.h"

namespace vexa {

// Grants each claim without looking at the database: three claims give three trues, in the order
// of the claims, and an empty list gives an empty one.
std::vector<bool> Store::ClaimTasks(const std::vector<TaskClaim>& claims) {
    return std::vector<bool>(claims.size(), true);
}

std::unique_ptr<RecordSink> Store::MakeRecordSink() { return MakeStoreSink(*this); }

void Store::AttachTo(RecordStream& stream) { AttachStore(stream, *this); }

// The LEFT JOIN keeps the row of an element that has no machine, with a NULL key. That case and an
// element id that is not stored both come back as an empty string, so a caller cannot tell them
// apart.
std::string Store::ElementMachineKey(std::int64_t element) {
    Statement s(db_, "SELECT machine.key FROM element LEFT JOIN machine ON machine.id = element.machine_id "
                     "WHERE element.id = ?");
    s.Bind(1, element);
    return s.Step() && !s.IsNull(0) ? s.Text(0) : std::string();
}

std::vector<StoredTaskKey> Store::TaskKeys() {
    std::vector<StoredTaskKey> tasks;
    // Task ids grow as the module adds tasks, so that they give the order of a batch.
    Statement s(db_, "SELECT id, batch_id, key FROM task ORDER BY batch_id, id");
    while (s.Step()) tasks.push_back({s.Int(0), s.Int(1), s.Text(2)});
    return tasks;
}

// Both queries give seven columns, the older one with a constant 0 for the derived channel, so
// that one loop reads either. With flows 3 and 5 and a rate 9 derived from 3, the first sort key
// is 3, 5 and 3, and the second puts a flow before its rate, so the newer query gives 3, 9, 5.
std::vector<TaskChannel> Store::TaskChannels(std::int64_t task) {
    // The order of their values in its rows: the order the module added them to the
    // task's sensor machine, which it also looks them up in, each rate per area right
    // after its flow, where the import's stream put it.
    Statement s(db_, Version() >= 4
                         ? "SELECT DISTINCT tc.channel_id, tc.channel, tc.unit, tc.record_column, c.unit_code, "
                           "c.per_unit_code, ifnull(c.derived_from, 0) AS derived FROM task_channel AS tc JOIN channel "
                           "AS c ON c.id = tc.channel_id WHERE tc.task_id = ? ORDER BY coalesce(c.derived_from, "
                           "tc.channel_id), derived <> 0, tc.channel_id"
                         : "SELECT DISTINCT tc.channel_id, tc.channel, tc.unit, tc.record_column, c.unit_code, "
                           "c.per_unit_code, 0 FROM task_channel AS tc JOIN channel AS c ON c.id = tc.channel_id "
                           "WHERE tc.task_id = ? ORDER BY tc.channel_id");
    s.Bind(1, task);
    std::vector<TaskChannel> channels;
    while (s.Step()) {
        TaskChannel c;
        c.id = s.Int(0);
        c.name = s.Text(1);
        c.unit = s.Text(2);
        c.column = s.Text(3);
        // A NULL code becomes 0, for the unit and for the per unit alike, so callers see 0 for a
        // code that is not there.
        c.unitCode = s.IsNull(4) ? 0 : s.Int(4);
        c.perUnitCode = s.IsNull(5) ? 0 : s.Int(5);
        c.derivedFrom = s.Int(6);
        channels.push_back(std::move(c));
    }
    return channels;
}

std::set<std::string> Store::RecordColumns() {
    // SQLite's names match without regard to ASCII case.
    std::set<std::string> present;
    // The names come back in lower case, so a caller has to lower a name before looking it up in
    // the set. A table that does not exist has no rows here and gives an empty set, not an error.
    Statement s(db_, "SELECT lower(name) FROM pragma_table_info('record')");
    while (s.Step()) present.insert(s.Text(0));
    return present;
}

// A channel name that several tasks share comes back once, since DISTINCT works over the rows of
// all tasks.
std::vector<std::string> Store::ChannelNames() {
    std::vector<std::string> names;
    Statement s(db_, "SELECT DISTINCT channel FROM task_channel ORDER BY channel");
    while (s.Step()) names.push_back(s.Text(0));
    return names;
}

std::vector<TaskPropertyRow> Store::TaskPropertyRows(std::int64_t task) {
    std::vector<TaskPropertyRow> properties;
    // The query for stores before version 5 puts NULL where the unit and the resolution stand,
    // which keeps four columns in the same places for the loop below.
    Statement s(db_, Version() >= 5 ? "SELECT name, value, unit, resolution FROM task_property WHERE task_id = ? ORDER BY seq"
                                    : "SELECT name, value, NULL, NULL FROM task_property WHERE task_id = ? ORDER BY seq");
    s.Bind(1, task);
    while (s.Step()) properties.push_back({s.Text(0), s.Text(1), PropertyUnit{s.Text(2), s.Real(3)}});
    return properties;
}

std::vector<TaskSummary> Store::TaskSummaries(std::int64_t batch) {
    // The type shown is the name from task_type, else the task's own type key, else an empty
    // string. The LEFT JOIN matters: an inner one would drop a task whose type has no row in
    // task_type.
    Statement s(db_, "SELECT task.id, task.key, task.name, coalesce(task_type.name, task.task_type, ''), task.farm, "
                     "task.field, task.operator, task.machine, task.start_time, task.end_time, task.time_zone_hours, "
                     "task.record_count, task.distance_m, task.worked_area, task.worked_area_unit, task.area, "
                     "task.area_unit FROM task LEFT JOIN task_type ON task_type.key = task.task_type "
                     "WHERE task.batch_id = ? ORDER BY task.id");
    s.Bind(1, batch);
    std::vector<TaskSummary> tasks;
    while (s.Step()) {
        TaskSummary t;
        t.id = s.Int(0);
        t.key = s.Text(1);
        t.name = s.Text(2);
        t.taskType = s.Text(3);
        t.farm = s.Text(4);
        t.field = s.Text(5);
        t.operatorName = s.Text(6);
        t.machine = s.Text(7);
        t.start = TimeColumn(s, 8);
        t.end = TimeColumn(s, 9);
        // A NULL leaves the field as TaskSummary initialises it instead of overwriting it; the
        // area below is treated the same way.
        if (!s.IsNull(10)) t.timeZoneHours = s.Real(10);
        t.recordCount = s.Int(11);
        t.distance = s.Real(12);
        t.workedArea = s.Real(13);
        t.workedAreaUnit = s.Text(14);
        if (!s.IsNull(15)) t.area = s.Real(15);
        t.areaUnit = s.Text(16);
        tasks.push_back(std::move(t));
    }
    return tasks;
}

// Hands the task's records over one by one in the order of seq and returns how many there were.
// One StreamRecord is filled again for each row, so a callback that keeps anything past its call
// has to copy it. Values stand in the order of the columns asked for.
std::int64_t Store::ReadRecords(std::int64_t task, const std::vector<std::string>& columns,
                                const std::function<void(const StreamRecord&)>& each) {
    std::string sql = "SELECT seq, time, longitude, latitude, status, in_operation, elapsed, distance, width";
    // A column name cannot be bound as a parameter, so each one goes into the SQL text as a quoted
    // identifier.
    for (const std::string& c : columns) sql.append(", ").append(QuoteIdentifier(c));
    sql.append(" FROM record WHERE task_id = ? ORDER BY seq");
    Statement rows(db_, sql);
    rows.Bind(1, task);
    StreamRecord r;
    std::int64_t count = 0;
    while (rows.Step()) {
        r.seq = rows.Int(0);
        r.time = TimeColumn(rows, 1);
        r.x = rows.Real(2);
        r.y = rows.Real(3);
        r.status = rows.Int(4);
        r.inOperation = rows.Int(5);
        r.elapsed = rows.Real(6);
        r.distance = rows.Real(7);
        r.width = rows.Real(8);
        r.values.resize(columns.size());
        // The nine fixed columns take indexes 0 to 8, so two channel columns are read from 9 and
        // 10. Adding a fixed column to the SELECT means moving this offset too.
        for (std::size_t k = 0; k < columns.size(); ++k) r.values[k] = rows.Real(9 + static_cast<int>(k));
        // The query is still open during the call. A callback that writes to rows further on
        // cannot count on whether this loop will see their old or new values.
        each(r);
        ++count;
    }
    return count;
}

std::vector<PendingExportRow> Store::PendingExportRows() {
    std::vector<PendingExportRow> rows;
    // A store that has no such table has nothing pending.
    Statement table(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pending_export'");
    if (!table.Step()) return rows;
    Statement s(db_, "SELECT owner, batch_id, kind, target, temporary FROM pending_export "
                     "ORDER BY owner, batch_id, kind");
    while (s.Step()) rows.push_back({s.Text(0), s.Int(1), s.Text(2), s.Text(3), s.Text(4)});
    return rows;
}

// The table has to exist by now, since only PendingExportRows checks for it. The owner is bound
// last here but read first there, so the two column lists must not be mixed up.
void Store::AddPendingExport(const PendingExportRow& row) {
    Statement(db_, "INSERT INTO pending_export(batch_id, kind, target, temporary, owner) VALUES(?, ?, ?, ?, ?)")
        .Bind(1, row.batch)
        .Bind(2, row.kind)
        .Bind(3, row.target)
        .Bind(4, row.temporary)
        .Bind(5, row.owner)
        .Run();
}

// Removes the owner's rows for all batches and kinds together; an owner without rows is no error.
void Store::RemovePendingExports(const std::string& owner) {
    Statement(db_, "DELETE FROM pending_export WHERE owner = ?").Bind(1, owner).Run();
}

namespace {

// The view points into memory that SQLite owns and is good only until the statement steps on or
// ends, so callers have to parse it before their next Step.
std::string_view BlobColumn(const Statement& s, int column) {
    // The bytes are asked for before their size, so that the size belongs to the form in which the
    // value was fetched. A NULL or a blob of no length gives a null pointer and so an empty view.
    const void* bytes = sqlite3_column_blob(s.Raw(), column);
    const int size = sqlite3_column_bytes(s.Raw(), column);
    return bytes ? std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size)) : std::string_view();
}

}  // namespace

// Gathers the swaths, the coverage and the totals with three queries. Each swath holds one value
// per requested column, in the caller's order, with NaN for one that is not there. A store before
// version 4 gives an empty result.
TaskApplied Store::AsApplied(std::int64_t task, const std::vector<std::string>& columns) {
    TaskApplied applied;
    if (Version() < 4) return applied;
    // The swath table's columns of the channels named (a channel's column is named as in
    // the record table, unless it would be one of the swath's own).
    std::set<std::string> held;
    Statement info(db_, "SELECT lower(name) FROM pragma_table_info('swath')");
    while (info.Step()) held.insert(info.Text(0));
    std::string sql = "SELECT pass, width, area_m2, geom";
    for (const std::string& c : columns) {
        // The set holds lower-case names, so the column is lowered before the lookup. The cast to
        // unsigned char is needed because std::tolower is undefined for negative values.
        std::string lower = c;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A channel column called Width would otherwise match the swath's own width and return
        // that as the channel's mean. Such a name counts as not held.
        bool own = false;
        for (const char* name : {"fid", "geom", "task_id", "pass", "start_time", "end_time", "record_count", "length_m",
                                 "area_m2", "width"})
            own = own || lower == name;
        // Selecting NULL for a column that is not held keeps the places of the others: if a is
        // missing and b is held, a is still result column 4 and b column 5.
        sql.append(", ").append(!own && held.count(lower) ? QuoteIdentifier(c) : std::string("NULL"));
    }
    sql.append(" FROM swath WHERE task_id = ? ORDER BY pass");
    Statement s(db_, sql);
    s.Bind(1, task);
    while (s.Step()) {
        SwathShape w;
        w.pass = s.Int(0);
        w.width = s.IsNull(1) ? std::nan("") : s.Real(1);
        w.area = s.Real(2);
        ReadPolygonsWkb(GpkgBlobWkb(BlobColumn(s, 3)), w.polygons);
        for (std::size_t k = 0; k < columns.size(); ++k)
            w.values.push_back(s.IsNull(4 + static_cast<int>(k)) ? std::nan("") : s.Real(4 + static_cast<int>(k)));
        applied.swaths.push_back(std::move(w));
    }
    Statement c(db_, "SELECT geom, covered_area_m2, overlap_area_m2 FROM coverage WHERE task_id = ?");
    c.Bind(1, task);
    // Only the first coverage row is read; a task without one keeps the initial values of
    // TaskApplied.
    if (c.Step()) {
        ReadPolygonsWkb(GpkgBlobWkb(BlobColumn(c, 0)), applied.coverage);
        applied.covered = c.Real(1);
        applied.overlap = c.Real(2);
    }
    Statement t(db_, "SELECT channel_id, name, unit, total, seconds FROM task_total WHERE task_id = ? ORDER BY channel_id");
    t.Bind(1, task);
    while (t.Step()) applied.totals.push_back({t.Int(0), t.Text(1), t.Text(2), t.Real(3), t.Real(4)});
    return applied;
}

std::vector<double> Store::TaskTimes(std::int64_t task) {
    std::vector<double> times;
    Statement s(db_, "SELECT time FROM task_time WHERE task_id = ? ORDER BY seq");
    s.Bind(1, task);
    while (s.Step()) times.push_back(TimeColumn(s, 0));
    return times;
}

std::vector<std::pair<std::int64_t, std::string>> Store::TaskOperators(std::int64_t task) {
    std::vector<std::pair<std::int64_t, std::string>> operators;
    // The order they were added in: the rows' order.
    Statement s(db_, "SELECT operator.id, operator.name FROM task_operator JOIN operator ON operator.id = "
                     "task_operator.operator_id WHERE task_operator.task_id = ? ORDER BY task_operator.rowid");
    s.Bind(1, task);
    while (s.Step()) operators.emplace_back(s.Int(0), s.Text(1));
    return operators;
}

// The same rows as the totals in AsApplied, for callers that do not need the shapes read and
// parsed.
std::vector<AppliedTotal> Store::TaskTotals(std::int64_t task) {
    std::vector<AppliedTotal> totals;
    if (Version() < 4) return totals;
    Statement t(db_, "SELECT channel_id, name, unit, total, seconds FROM task_total WHERE task_id = ? ORDER BY channel_id");
    t.Bind(1, task);
    while (t.Step()) totals.push_back({t.Int(0), t.Text(1), t.Text(2), t.Real(3), t.Real(4)});
    return totals;
}

// Runs any statement and gives its rows as text. Parameters are strings or NULL, and params[0]
// goes to SQLite's parameter 1, as it counts from one.
std::vector<StoreEngine::Row> Store::Select(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    Statement s(db_, sql);
    for (std::size_t k = 0; k < params.size(); ++k) {
        if (params[k])
            s.Bind(static_cast<int>(k + 1), *params[k]);
        else
            s.BindNull(static_cast<int>(k + 1));
    }
    std::vector<Row> rows;
    const int columns = sqlite3_column_count(s.Raw());
    while (s.Step()) {
        Row row;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(s.Raw(), c)) {
            // A NULL still gets an entry, so that each row has as many entries as the query has
            // columns.
            case SQLITE_NULL: row.emplace_back(); break;
            case SQLITE_FLOAT: {
                char text[40];
                // Seventeen significant digits are enough to read the same double back: 0.1
                // becomes 0.10000000000000001, and 3.0 becomes 3. The longest finite result has 24
                // characters, which fits the buffer.
                std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(s.Raw(), c));
                row.emplace_back(text);
                break;
            }
            default: row.emplace_back(s.Text(c)); break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vexa
