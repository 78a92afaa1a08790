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

void LoadRecords(sqlite3* db, Task& t) {
    // The task's channels and the record columns that hold them (channels of one name
    // share a column); only columns the record table has.
    std::set<std::string> present;
    {
        Statement s(db, "SELECT lower(name) FROM pragma_table_info('record')");
        while (s.Step()) present.insert(s.Text(0));
    }
    std::vector<std::string> columns;
    {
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
    }
    std::string sql = "SELECT time, longitude, latitude, status, in_operation";
    for (const auto& c : columns) sql += ", " + QuoteIdentifier(c);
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

}  // namespace

Report LoadReport(const std::string& path, const Selection& selection) {
    // The store as it was last committed, checked as every command checks it; the
    // report changes nothing in it, nor makes one (a journal a stopped import left is
    // rolled back first, where the file may be written).
    Store store(path, Store::Access::Read);
    store.BeginRead();
    sqlite3* db = store.Handle();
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
    std::set<std::string> found;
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
            t.key = s.Text(1);
            if (!selection.tasks.empty()) {
                const std::string number = std::to_string(t.id);
                bool wanted = false;
                for (const auto& w : selection.tasks)
                    if (w == t.key || w == number) {
                        wanted = true;
                        found.insert(w);
                    }
                if (!wanted) continue;
            }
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
            LoadTotals(db, t);
            LoadRecords(db, t);
            if (std::isnan(t.start) && !t.records.time.empty()) {
                t.start = t.records.time.front();
                t.end = t.records.time.back();
            }
            b.tasks.push_back(std::move(t));
        }
        s.Reset();
    }
    for (const auto& w : selection.tasks)
        if (!found.count(w)) Usage("report: --task " + w + ": no such task in " + path);
    if (!selection.tasks.empty())
        report.batches.erase(std::remove_if(report.batches.begin(), report.batches.end(),
                                            [](const Batch& b) { return b.tasks.empty(); }),
                             report.batches.end());
    return report;
}

}  // namespace vexa::report
