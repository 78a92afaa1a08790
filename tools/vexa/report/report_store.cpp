// The report's loader: the store's batches, tasks and records into the report's model.
#include "tools/vexa/report/report_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <sqlite3.h>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/store/store.h"

namespace vexa::report {

namespace {

bool IsNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

// The columns of the record table, in lower case (SQLite's names match without regard to
// ASCII case).
std::set<std::string> RecordColumns(sqlite3* db) {
    std::set<std::string> present;
    Statement s(db, "SELECT lower(name) FROM pragma_table_info('record')");
    while (s.Step()) present.insert(s.Text(0));
    return present;
}

// The task's channels and the record columns that hold them (channels of one name share
// a column); only columns the record table has.
std::vector<std::string> LoadChannels(sqlite3* db, const std::set<std::string>& present, Task& t) {
    std::vector<std::string> columns;
    Statement s(db, "SELECT channel, unit, record_column FROM task_channel WHERE task_id = ? ORDER BY channel_id");
    s.Bind(1, t.id);
    std::set<std::string> seen;
    while (s.Step()) {
        std::string column = s.Text(2), lower = column;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!present.count(lower) || !seen.insert(lower).second) continue;
        t.channels.push_back({s.Text(0), s.Text(1)});
        columns.push_back(column);
    }
    return columns;
}

void LoadRecords(sqlite3* db, const std::vector<std::string>& columns, Task& t) {
    std::string sql = "SELECT time, longitude, latitude, status, in_operation";
    for (const auto& c : columns) sql.append(", ").append(QuoteIdentifier(c));
    sql += " FROM record WHERE task_id = ? ORDER BY seq";
    Statement s(db, sql.c_str());
    s.Bind(1, t.id);
    Records& r = t.records;
    r.values.assign(columns.size(), {});
    while (s.Step()) {
        r.time.push_back(TimeColumn(s, 0));
        r.lon.push_back(s.Real(1));
        r.lat.push_back(s.Real(2));
        r.status.push_back(s.Int(3));
        r.inOperation.push_back(s.Int(4) != 0);
        for (std::size_t c = 0; c < columns.size(); ++c) r.values[c].push_back(s.Real(static_cast<int>(5 + c)));
    }
}

void LoadTotals(sqlite3* db, Task& t) {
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

// Numbers as a short list: "1, 2, 5-9".
std::string NumberList(const std::vector<std::int64_t>& sorted) {
    std::string text;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(sorted[i]);
        if (j > i) text.append(j == i + 1 ? ", " : "-").append(std::to_string(sorted[j]));
        i = j + 1;
    }
    return text;
}

// Names quoted and listed: "\"Speed\", \"Flow\" and \"in operation\"".
std::string NameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += i + 1 == names.size() ? " and " : ", ";
        text.append("\"").append(names[i]).append("\"");
    }
    return text;
}

bool IsWholeNumber(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A task of the store as the selection sees it.
struct TaskRef {
    std::int64_t id = 0, batch = 0;
    std::string key;
};

// The tasks the selection names, by their numbers; every task of the batches in scope
// when it names none.
std::set<std::int64_t> SelectTasks(const std::vector<TaskRef>& stored, const Selection& selection,
                                   const std::string& path, std::vector<std::string>* notes) {
    std::set<std::int64_t> chosen;
    const auto inScope = [&](const TaskRef& t) { return !selection.batch || t.batch == *selection.batch; };
    const std::string scope = selection.batch ? "batch " + std::to_string(*selection.batch) : path;
    if (selection.tasks.empty()) {
        for (const TaskRef& t : stored)
            if (inScope(t)) chosen.insert(t.id);
        return chosen;
    }
    for (const std::string& w : selection.tasks) {
        std::string message = "report: --task ";
        message.append(w).append(": ");
        if (IsWholeNumber(w)) {
            // A task's number in the store.
            const TaskRef* found = nullptr;
            const std::int64_t number = w.size() < 19 ? std::stoll(w) : -1;
            for (const TaskRef& t : stored)
                if (t.id == number) found = &t;
            if (!found) Usage(message.append("no task of number ").append(w).append(" in ").append(path));
            if (!inScope(*found))
                Usage(message.append("task ").append(w).append(" is in batch ").append(std::to_string(found->batch)).append(
                    ", not in ").append(scope));
            chosen.insert(found->id);
            continue;
        }
        // A task's id on the medium: the newest task of the store that has it.
        std::vector<const TaskRef*> held, elsewhere;
        for (const TaskRef& t : stored)
            if (t.key == w) (inScope(t) ? held : elsewhere).push_back(&t);
        if (held.empty()) {
            if (elsewhere.empty()) Usage(message.append("no such task in ").append(path));
            std::vector<std::int64_t> batches;
            for (const TaskRef* t : elsewhere) batches.push_back(t->batch);
            std::sort(batches.begin(), batches.end());
            batches.erase(std::unique(batches.begin(), batches.end()), batches.end());
            Usage(message.append("not in ").append(scope).append(" (it is in ")
                      .append(batches.size() == 1 ? "batch " : "batches ").append(NumberList(batches)).append(")"));
        }
        const TaskRef* newest = *std::max_element(held.begin(), held.end(), [](const TaskRef* a, const TaskRef* b) {
            return std::pair(a->batch, a->id) < std::pair(b->batch, b->id);
        });
        chosen.insert(newest->id);
        if (held.size() > 1 && notes) {
            std::string note = w;
            note.append(": ").append(std::to_string(held.size())).append(" tasks of ").append(scope).append(
                " have this id; taking the newest, number ");
            note.append(std::to_string(newest->id)).append(" of batch ").append(std::to_string(newest->batch)).append(" (");
            bool first = true;
            for (const TaskRef* t : held) {
                if (t == newest) continue;
                note.append(first ? "--task " : ", --task ").append(std::to_string(t->id)).append(first ? " takes" : "");
                note.append(" the one of batch ").append(std::to_string(t->batch));
                first = false;
            }
            notes->push_back(note.append(")"));
        }
    }
    return chosen;
}

// Refuses a channel to color by that none of the tasks has, naming those there are.
void CheckColorBy(sqlite3* db, const Report& report, const Selection& selection, const std::string& path) {
    const std::string& given = selection.colorBy;
    if (given.empty() || SameChannel(given, kInOperation)) return;
    std::vector<std::string> names;
    for (const Batch& b : report.batches)
        for (const Task& t : b.tasks)
            for (const Channel& c : t.channels) {
                if (SameChannel(given, c.name)) return;
                if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
            }
    names.push_back(kInOperation);
    std::string message = "report: --color-by ";
    message.append(given).append(": ");
    if (selection.tasks.empty() && !selection.batch) {
        Usage(message.append("no such channel in ").append(path).append("; its channels are ").append(NameList(names)));
    }
    message.append("none of the selected tasks has this channel; theirs are ").append(NameList(names));
    Statement s(db, "SELECT DISTINCT channel FROM task_channel");
    while (s.Step())
        if (SameChannel(given, s.Text(0))) {
            message.append(" (other tasks of ").append(path).append(" have it)");
            break;
        }
    Usage(message);
}

}  // namespace

Report LoadReport(const std::string& path, const Selection& selection, std::vector<std::string>* notes) {
    // The store as it was last committed, checked as every command checks it; the
    // report changes nothing in it, nor makes one (a journal a stopped import left is
    // rolled back first, where the file may be written).
    Store store(path, Store::Access::Read);
    store.BeginRead();
    sqlite3* db = store.Handle();
    Report report;
    report.source = path;
    std::vector<std::int64_t> batchIds;
    {
        Statement s(db, "SELECT id, medium, imported_at FROM batch ORDER BY id");
        while (s.Step()) {
            batchIds.push_back(s.Int(0));
            if (selection.batch && s.Int(0) != *selection.batch) continue;
            Batch b;
            b.id = s.Int(0);
            b.medium = s.Text(1);
            b.importedAt = s.Text(2);
            report.batches.push_back(std::move(b));
        }
    }
    if (selection.batch && report.batches.empty()) {
        std::string message = "report: --batch ";
        message.append(std::to_string(*selection.batch)).append(": no such batch in ").append(path).append("; ");
        if (batchIds.empty()) Usage(message.append("it holds none"));
        message.append(batchIds.size() == 1 ? "its batch is " : "its batches are ").append(NumberList(batchIds));
        Usage(message.append(" (vexa batches ").append(path).append(" lists them)"));
    }
    std::vector<TaskRef> stored;
    {
        Statement s(db, "SELECT id, batch_id, key FROM task ORDER BY id");
        while (s.Step()) stored.push_back({s.Int(0), s.Int(1), s.Text(2)});
    }
    const std::set<std::int64_t> chosen = SelectTasks(stored, selection, path, notes);

    // The tasks with their summaries and channels first, the channel to color by checked
    // against them, and only then their records.
    const std::set<std::string> present = RecordColumns(db);
    std::vector<std::vector<std::string>> columns;
    Statement s(db, "SELECT task.id, task.key, task.name, coalesce(task_type.name, task.task_type, ''), task.farm, "
                    "task.field, task.operator, task.machine, task.start_time, task.end_time, task.time_zone_hours, "
                    "task.record_count, task.distance_m, task.worked_area, task.worked_area_unit, task.area, "
                    "task.area_unit FROM task LEFT JOIN task_type ON task_type.key = task.task_type "
                    "WHERE task.batch_id = ? ORDER BY task.id");
    for (Batch& b : report.batches) {
        s.Bind(1, b.id);
        while (s.Step()) {
            Task t;
            t.id = s.Int(0);
            if (!chosen.count(t.id)) continue;
            t.key = s.Text(1);
            t.name = s.Text(2);
            t.taskType = s.Text(3);
            t.farm = s.Text(4);
            t.field = s.Text(5);
            t.operatorName = s.Text(6);
            t.machine = s.Text(7);
            t.start = TimeColumn(s, 8);
            t.end = TimeColumn(s, 9);
            if (!s.IsNull(10)) t.timeZoneHours = s.Real(10);
            t.recordCount = s.Int(11);
            t.distance = s.Real(12);
            t.workedArea = {"Worked area", s.Real(13), s.Text(14)};
            if (!s.IsNull(15)) t.totals.push_back({"Area", s.Real(15), s.Text(16)});
            columns.push_back(LoadChannels(db, present, t));
            b.tasks.push_back(std::move(t));
        }
        s.Reset();
    }
    if (!selection.tasks.empty())
        report.batches.erase(std::remove_if(report.batches.begin(), report.batches.end(),
                                            [](const Batch& b) { return b.tasks.empty(); }),
                             report.batches.end());
    if (selection.oneTask && chosen.size() != 1)
        Usage("report: --format svg draws one task; " + std::to_string(chosen.size()) +
              " are selected (name one with --task)");
    CheckColorBy(db, report, selection, path);

    std::size_t at = 0;
    for (Batch& b : report.batches)
        for (Task& t : b.tasks) {
            LoadTotals(db, t);
            LoadRecords(db, columns[at++], t);
            if (std::isnan(t.start) && !t.records.time.empty()) {
                t.start = t.records.time.front();
                t.end = t.records.time.back();
            }
        }
    return report;
}

}  // namespace vexa::report
