// The report's loader: the store's batches, tasks and records into the report's model.
#include "tools/vexa/report_store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include <sqlite3.h>

#include "tools/vexa/cli.h"
#include "tools/vexa/store.h"
#include "tools/vexa/uom.h"

namespace vexa::report {

namespace {

// A read-only connection: the report never changes the store, nor makes one.
class Connection {
public:
    // Opens in two steps so that a missing file gets its own message instead of SQLite's general
    // one. SQLITE_OPEN_READONLY without the create flag is what keeps a mistyped path from leaving
    // an empty store behind.
    explicit Connection(const std::string& path) {
        if (!IsRegularFile(path)) Fail(path + ": no such store");
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            // SQLite usually hands back a handle even when opening fails, and it carries the
            // message. The destructor does not run for an object whose constructor throws, so the
            // handle is closed here, after its message has been copied.
            sqlite3_close(db_);
            db_ = nullptr;
            Fail(path + ": cannot open the store: " + message);
        }
        // Another process may be importing into the store. A read that meets its lock retries for
        // up to 5000 ms before it fails as busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    // Statements prepared on the handle must be finalized first, or sqlite3_close refuses with a
    // busy code. In LoadReport the connection is declared before the statements, so it is
    // destroyed after them.
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* Handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// The store keeps a unit of an area as one integer, which is split into its codes here. A
// channel's unit is stored as two integers and does not come this way.
std::string UnitText(std::int64_t ref) {
    return UnitSymbol(UnitCodes::FromRef(static_cast<LONG>(ref)));
}

// The store's tables this loader reads; a file without them is no store of ours.
void CheckSchema(sqlite3* db, const std::string& path) {
    // Compared by name alone, so columns are not checked here. A table that a new query cannot do
    // without belongs in this list, so that its absence is reported as a wrong file and not as an
    // SQL error.
    static const char* const kTables[] = {"batch", "node", "operator", "machine", "element", "channel", "task",
                                          "task_time", "task_machine", "task_operator", "task_property", "record",
                                          "record_value"};
    std::set<std::string> present;
    // Opening does not read the file, so one that is no database fails at this first query. The
    // failure is caught to put the path and a plain statement in front of SQLite's text.
    try {
        Statement s(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (s.Step()) present.insert(s.Text(0));
    } catch (const Failure& f) {
        Fail(path + ": not a vexa store (" + f.message + ")");
    }
    for (const char* table : kTables)
        if (!present.count(table)) Fail(path + ": not a vexa store (no table " + table + ")");
}

// Accepts text that is a number to its last character: "12.5" gives 12.5, while "12.5 ha" stops at
// the blank and is refused. Empty text, "nan" and "inf" are refused too. The value may have been
// written even when the result is false, so callers must test the result first.
bool IsNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

void LoadRecords(sqlite3* db, Task& t) {
    // The task's channels: those of its machines' elements, and any its records hold.
    std::map<std::int64_t, std::size_t> column;
    {
        Statement s(db, "SELECT channel.id, channel.name, channel.unit, channel.per_unit FROM channel "
                        "JOIN element ON element.id = channel.element_id "
                        "WHERE element.machine_id IN (SELECT machine_id FROM task_machine WHERE task_id = ?) "
                        "ORDER BY channel.id");
        s.Bind(1, t.id);
        while (s.Step()) {
            // The size is taken before the push, so it is the index the new channel is about to
            // get.
            column.emplace(s.Int(0), t.channels.size());
            t.channels.push_back({s.Text(1), UnitSymbol(UnitCodes{static_cast<LONG>(s.Int(2)), static_cast<LONG>(s.Int(3))})});
        }
    }
    Records& r = t.records;
    // From record.id to the record's position in the arrays. The ids need not start at 0 or be
    // without gaps, so they cannot serve as positions themselves.
    std::unordered_map<std::int64_t, std::size_t> row;
    {
        Statement s(db, "SELECT id, time, x, y, status, in_operation, distance FROM record WHERE task_id = ? "
                        "ORDER BY seq");
        s.Bind(1, t.id);
        double firstDistance = kNaN, lastDistance = kNaN;
        while (s.Step()) {
            row.emplace(s.Int(0), r.time.size());
            r.time.push_back(s.Real(1));
            r.lon.push_back(s.Real(2));
            r.lat.push_back(s.Real(3));
            r.status.push_back(s.Int(4));
            r.inOperation.push_back(s.Int(5) != 0);
            const double distance = s.Real(6);
            if (std::isfinite(distance)) {
                // The first and last finite readings frame the task; records without a reading in
                // between do not matter. With readings of 120, none and 1620 the distance is 1500.
                // With no reading the difference is NaN, and with a single one it is 0, so both
                // cases go to TrackLength.
                if (std::isnan(firstDistance)) firstDistance = distance;
                lastDistance = distance;
            }
        }
        t.recordCount = static_cast<std::int64_t>(r.time.size());
        // The distance counter runs over the task; without one, along the positions.
        t.distance = std::isfinite(lastDistance - firstDistance) && lastDistance > firstDistance
                         ? lastDistance - firstDistance
                         : TrackLength(r);
    }
    // Must follow the record loop, as the arrays take their length from it. NaN marks a record
    // that has no value for the channel, which a 0 would hide.
    r.values.assign(t.channels.size(), std::vector<double>(r.Size(), kNaN));
    // The rows come in no set order. Each finds its place through the two maps, so none is needed.
    Statement s(db, "SELECT record_value.record_id, record_value.channel_id, record_value.value, channel.name, "
                    "channel.unit, channel.per_unit FROM record_value JOIN record ON record.id = record_value.record_id "
                    "JOIN channel ON channel.id = record_value.channel_id WHERE record.task_id = ?");
    s.Bind(1, t.id);
    while (s.Step()) {
        auto at = row.find(s.Int(0));
        if (at == row.end()) continue;
        auto c = column.find(s.Int(1));
        // A channel of an element outside the task's machines turns up here first, with its value.
        // It is appended to t.channels and r.values together, filled with NaN for the whole task,
        // so that the two stay in step.
        if (c == column.end()) {
            c = column.emplace(s.Int(1), t.channels.size()).first;
            t.channels.push_back({s.Text(3), UnitSymbol(UnitCodes{static_cast<LONG>(s.Int(4)), static_cast<LONG>(s.Int(5))})});
            r.values.emplace_back(r.Size(), kNaN);
        }
        r.values[c->second][at->second] = s.Real(2);
    }
}

// Fills in what needs queries of its own, for a task whose id is already set. Without a finite
// time zone the task keeps the value it was created with.
void LoadTask(sqlite3* db, Task& t, double timeZone, bool hasTimeZone) {
    if (hasTimeZone && std::isfinite(timeZone)) t.timeZoneHours = timeZone;
    {
        // The inner DISTINCT names an operator once however many rows the task has for him. With
        // no operator at all, group_concat yields a single NULL, which Text turns into an empty
        // string.
        Statement s(db, "SELECT group_concat(name, ', ') FROM (SELECT DISTINCT operator.name AS name FROM task_operator "
                        "JOIN operator ON operator.id = task_operator.operator_id WHERE task_operator.task_id = ?)");
        s.Bind(1, t.id);
        if (s.Step()) t.operatorName = s.Text(0);
    }
    {
        // The machine the task names; the sensor machines the import made for its channels
        // carry the same name.
        Statement s(db, "SELECT DISTINCT machine.name FROM task_machine JOIN machine ON machine.id = task_machine.machine_id "
                        "WHERE task_machine.task_id = ? ORDER BY machine.type <> '', task_machine.seq");
        s.Bind(1, t.id);
        std::vector<std::string> names;
        while (s.Step())
            if (std::find(names.begin(), names.end(), s.Text(0)) == names.end()) names.push_back(s.Text(0));
        // The query sorts machines with an empty type first, since the comparison gives 0 for them
        // and 1 for the others. The names are joined in that order, so the first one comes from an
        // untyped machine if there is one.
        for (const auto& n : names) t.machine += (t.machine.empty() ? "" : ", ") + n;
    }
    {
        Statement s(db, "SELECT min(time), max(time) FROM task_time WHERE task_id = ?");
        s.Bind(1, t.id);
        // An aggregate returns a row even when the task has no times, with NULL in it. Without the
        // null test the start would lose its meaning as "not known yet", which the fallback to the
        // records below relies on.
        if (s.Step() && !s.IsNull(0)) {
            // Stored task times count days, while the model holds seconds, with day 25569 as zero.
            // A stored 25570.5 becomes 1.5 * 86400 = 129600.
            t.start = (s.Real(0) - 25569.0) * 86400.0;
            t.end = (s.Real(1) - 25569.0) * 86400.0;
        }
    }
    {
        Statement s(db, "SELECT name, value FROM task_property WHERE task_id = ? ORDER BY seq");
        s.Bind(1, t.id);
        while (s.Step()) {
            double v;
            const std::string name = s.Text(0);
            // Serial numbers are no totals.
            if (name.find("Serial") != std::string::npos || !IsNumber(s.Text(1), v)) continue;
            t.totals.push_back({name, v, ""});
        }
    }
    LoadRecords(db, t);
    // Without stored task times the first and last record give the span. The records are in seq
    // order, and their times are taken over without the conversion from days.
    if (std::isnan(t.start) && !t.records.time.empty()) {
        t.start = t.records.time.front();
        t.end = t.records.time.back();
    }
}

}  // namespace

// Checks the file, then reads the batches, then walks the tasks of each batch and hands each
// wanted one to LoadTask. A batch that does not exist ends the run before any task is read; an
// unknown task is noticed only after the walk, once all batches had their chance to match it.
Report LoadReport(const std::string& path, const Selection& selection) {
    Connection connection(path);
    sqlite3* db = connection.Handle();
    CheckSchema(db, path);
    Report report;
    report.source = path;
    {
        Statement s(db, "SELECT id, medium, imported_at FROM batch ORDER BY id");
        while (s.Step()) {
            if (selection.batch && s.Int(0) != *selection.batch) continue;
            Batch b;
            b.id = s.Int(0);
            b.medium = s.Text(1);
            b.importedAt = s.Text(2);
            report.batches.push_back(std::move(b));
        }
    }
    if (selection.batch && report.batches.empty())
        Usage("report: --batch " + std::to_string(*selection.batch) + ": no such batch in " + path);
    // The entries of the selection that matched at least one task, as they were given. What is
    // missing from it at the end is reported as unknown.
    std::set<std::string> found;
    // The left joins keep a task that has no field, farm or known type; its field and farm then
    // come out empty, and the type falls back to its key.
    Statement s(db, "SELECT task.id, task.key, task.name, coalesce(task_type.name, task.type), field.name, farm.name, "
                    "task.time_zone, task.worked_area, task.worked_area_unit, task.area, task.area_unit "
                    "FROM task LEFT JOIN node AS field ON field.id = task.field_id "
                    "LEFT JOIN node AS farm ON farm.id = field.parent_id "
                    "LEFT JOIN task_type ON task_type.key = task.type WHERE task.batch_id = ? ORDER BY task.id");
    for (Batch& b : report.batches) {
        s.Bind(1, b.id);
        while (s.Step()) {
            Task t;
            t.id = s.Int(0);
            t.key = s.Text(1);
            if (!selection.tasks.empty()) {
                // An entry matches by key or by number. Keys are not unique across batches, so one
                // entry may select several tasks; with a batch selected, only that batch's tasks
                // are looked at.
                const std::string number = std::to_string(t.id);
                bool wanted = false;
                for (const auto& w : selection.tasks)
                    if (w == t.key || w == number) {
                        wanted = true;
                        found.insert(w);
                    }
                // Leaves before LoadTask, so the records of unwanted tasks are not read.
                if (!wanted) continue;
            }
            t.name = s.Text(2);
            t.taskType = s.Text(3);
            t.field = s.Text(4);
            t.farm = s.Text(5);
            t.workedArea = {"Worked area", s.Real(7), s.IsNull(8) ? std::string() : UnitText(s.Int(8))};
            if (!s.IsNull(9)) t.totals.push_back({"Area", s.Real(9), s.IsNull(10) ? std::string() : UnitText(s.Int(10))});
            // Real turns NULL into NaN, so the null test is passed along beside the value.
            const bool hasZone = !s.IsNull(6);
            const double zone = s.Real(6);
            b.tasks.push_back(std::move(t));
            // The task is filled where it lies in the vector. The reference holds because nothing
            // is added to b.tasks until LoadTask returns. Its statements run on the same
            // connection while this one is between rows, which SQLite allows.
            LoadTask(db, b.tasks.back(), zone, hasZone);
        }
        // One prepared statement serves all batches. It must be rewound before the next Bind,
        // because SQLite refuses to bind on a statement that has been stepped and not reset.
        s.Reset();
    }
    for (const auto& w : selection.tasks)
        if (!found.count(w)) Usage("report: --task " + w + ": no such task in " + path);
    // With tasks named, batches that hold none of them are dropped. Without a task selection an
    // empty batch stays in the report.
    if (!selection.tasks.empty())
        report.batches.erase(std::remove_if(report.batches.begin(), report.batches.end(),
                                            [](const Batch& b) { return b.tasks.empty(); }),
                             report.batches.end());
    return report;
}

}  // namespace vexa::report
