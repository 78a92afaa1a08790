// The report's loader: the store's batches, tasks and records into the report's model.
#include "tools/vexa/report/report_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/store/open_store.h"
#include "tools/vexa/store/record_stream.h"

namespace vexa::report {

namespace {

bool IsNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value);
}

// The task's channels and the record columns that hold them (channels of one name share
// a column); only columns the record table has.
std::vector<std::string> LoadChannels(StoreEngine& store, const std::set<std::string>& present, Task& t) {
    std::vector<std::string> columns;
    std::set<std::string> seen;
    for (const TaskChannel& c : store.TaskChannels(t.id)) {
        std::string lower = c.column;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (!present.count(lower) || !seen.insert(lower).second) continue;
        t.channels.push_back({c.name, c.unit});
        columns.push_back(c.column);
    }
    return columns;
}

void LoadRecords(StoreEngine& store, const std::vector<std::string>& columns, Task& t) {
    Records& r = t.records;
    r.values.assign(columns.size(), {});
    store.ReadRecords(t.id, columns, [&](const StreamRecord& s) {
        r.time.push_back(s.time);
        r.lon.push_back(s.x);
        r.lat.push_back(s.y);
        r.status.push_back(s.status);
        r.inOperation.push_back(s.inOperation != 0);
        for (std::size_t c = 0; c < columns.size(); ++c) r.values[c].push_back(s.values[c]);
    });
}

// The module's totals: in their unit, in the digits of the step a reading advances by;
// one whose unit the store does not know in the digits its text has, less the trailing
// zeros of the module's fixed notation.
void LoadTotals(StoreEngine& store, Task& t) {
    for (const TaskPropertyRow& p : store.TaskPropertyRows(t.id)) {
        double v;
        // Serial numbers are no totals.
        if (p.name.find("Serial") != std::string::npos || !IsNumber(p.value, v)) continue;
        int decimals = 0;
        if (p.unit.resolution > 0) {
            decimals = DecimalsOf(p.unit.resolution);
        } else if (p.value.find_first_of("eE") != std::string::npos) {
            decimals = -1;
        } else if (const std::size_t point = p.value.find('.'); point != std::string::npos) {
            const std::size_t last = p.value.find_last_not_of('0');
            decimals = last > point ? static_cast<int>(last - point) : 0;
        }
        t.totals.push_back({p.name, v, p.unit.symbol, decimals});
    }
}

// The swaths, coverage and totals applied, each total in the steps of its flow's values
// (the rate per area's flow, which the records hold beside it).
void LoadApplied(StoreEngine& store, const std::vector<std::string>& columns, Task& t) {
    TaskApplied applied = store.AsApplied(t.id, columns);
    for (SwathShape& w : applied.swaths) t.swaths.push_back({w.pass, std::move(w.polygons), std::move(w.values)});
    t.coverage = std::move(applied.coverage);
    if (std::isfinite(applied.covered)) t.totals.push_back({"Covered area", applied.covered / 10000, "ha", 2});
    if (std::isfinite(applied.overlap)) t.totals.push_back({"Overlap", applied.overlap / 10000, "ha", 2});
    for (const AppliedTotal& total : applied.totals) {
        int decimals = -1;
        for (std::size_t c = 0; c < t.channels.size(); ++c)
            if (t.channels[c].name == total.name) decimals = DecimalsOf(Resolution(t.records.values[c]));
        // A sum over thousands of readings is no finer than its fifth digit, however many
        // digits each reading has.
        if (std::isfinite(total.total) && total.total != 0) {
            const int digits = std::max(0, 4 - static_cast<int>(std::floor(std::log10(std::fabs(total.total)))));
            decimals = decimals < 0 ? digits : std::min(decimals, digits);
        }
        t.totals.push_back({"Applied " + total.name, total.total, total.unit, decimals});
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
void CheckColorBy(StoreEngine& store, const Report& report, const Selection& selection, const std::string& path) {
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
    for (const std::string& name : store.ChannelNames())
        if (SameChannel(given, name)) {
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
    std::unique_ptr<StoreEngine> opened = OpenStore(path, /*forWriting=*/false);
    StoreEngine& store = *opened;
    store.BeginRead();
    Report report;
    report.source = path;
    // A server store by its database (the part of its shown name after the host).
    if (IsServerStoreName(path)) report.title = store.Path().substr(store.Path().rfind('/') + 1);
    std::vector<std::int64_t> batchIds;
    for (const BatchRow& row : store.Batches()) {
        batchIds.push_back(row.id);
        if (selection.batch && row.id != *selection.batch) continue;
        Batch b;
        b.id = row.id;
        b.medium = row.medium;
        b.importedAt = row.importedAt;
        report.batches.push_back(std::move(b));
    }
    if (selection.batch && report.batches.empty()) {
        std::string message = "report: --batch ";
        message.append(std::to_string(*selection.batch)).append(": no such batch in ").append(path).append("; ");
        if (batchIds.empty()) Usage(message.append("it holds none"));
        message.append(batchIds.size() == 1 ? "its batch is " : "its batches are ").append(NumberList(batchIds));
        Usage(message.append(" (vexa batches ").append(path).append(" lists them)"));
    }
    std::vector<TaskRef> stored;
    for (const StoredTaskKey& t : store.TaskKeys()) stored.push_back({t.id, t.batch, t.key});
    std::sort(stored.begin(), stored.end(), [](const TaskRef& a, const TaskRef& b) { return a.id < b.id; });
    const std::set<std::int64_t> chosen = SelectTasks(stored, selection, path, notes);

    // The tasks with their summaries and channels first, the channel to color by checked
    // against them, and only then their records.
    const std::set<std::string> present = store.RecordColumns();
    std::vector<std::vector<std::string>> columns;
    for (Batch& b : report.batches) {
        for (const TaskSummary& s : store.TaskSummaries(b.id)) {
            if (!chosen.count(s.id)) continue;
            Task t;
            t.id = s.id;
            t.key = s.key;
            t.name = s.name;
            t.taskType = s.taskType;
            t.farm = s.farm;
            t.field = s.field;
            t.operatorName = s.operatorName;
            t.machine = s.machine;
            t.start = s.start;
            t.end = s.end;
            if (s.timeZoneHours) t.timeZoneHours = *s.timeZoneHours;
            t.recordCount = s.recordCount;
            t.distance = s.distance;
            t.workedArea = {"Worked area", s.workedArea, s.workedAreaUnit};
            if (s.area) t.totals.push_back({"Area", *s.area, s.areaUnit});
            columns.push_back(LoadChannels(store, present, t));
            b.tasks.push_back(std::move(t));
        }
    }
    if (!selection.tasks.empty())
        report.batches.erase(std::remove_if(report.batches.begin(), report.batches.end(),
                                            [](const Batch& b) { return b.tasks.empty(); }),
                             report.batches.end());
    if (selection.oneTask && chosen.size() != 1)
        Usage("report: --format svg draws one task; " + std::to_string(chosen.size()) +
              " are selected (name one with --task)");
    CheckColorBy(store, report, selection, path);

    std::size_t at = 0;
    for (Batch& b : report.batches)
        for (Task& t : b.tasks) {
            LoadTotals(store, t);
            LoadRecords(store, columns[at], t);
            LoadApplied(store, columns[at++], t);
            if (std::isnan(t.start) && !t.records.time.empty()) {
                t.start = t.records.time.front();
                t.end = t.records.time.back();
            }
        }
    return report;
}

}  // namespace vexa::report
