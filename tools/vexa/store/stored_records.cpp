// Stored records handed to a record stream again.
#include "tools/vexa/store/stored_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <sqlite3.h>

#include "tools/vexa/base/text.h"
#include "tools/vexa/store/swaths.h"

namespace vexa {


std::vector<StoredTaskKey> StoredTasksOf(Store& store, const std::vector<std::int64_t>& batches) {
    std::vector<StoredTaskKey> tasks;
    auto take = [&](Statement& s) {
        while (s.Step()) tasks.push_back({s.Int(0), s.Int(1), s.Text(2)});
    };
    // Task ids grow as the module adds tasks, so that they give the order of a batch.
    if (batches.empty()) {
        Statement all(store.Handle(), "SELECT id, batch_id, key FROM task ORDER BY batch_id, id");
        take(all);
        return tasks;
    }
    std::vector<std::int64_t> ordered = batches;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    Statement of(store.Handle(), "SELECT id, batch_id, key FROM task WHERE batch_id = ? ORDER BY id");
    for (std::int64_t batch : ordered) {
        of.Bind(1, batch);
        take(of);
        of.Reset();
    }
    return tasks;
}

std::int64_t ReplayRecords(Store& store, const std::vector<StoredTaskKey>& tasks, RecordStream& stream) {
    // The task's channels in the order of their values in its rows: the order the module
    // added them to the task's sensor machine, which it also looks them up in, each rate
    // per area right after its flow, where the import's stream put it.
    Statement channelsOf(
        store.Handle(),
        store.Version() >= 4
            ? "SELECT DISTINCT tc.channel_id, tc.channel, tc.unit, tc.record_column, c.unit_code, c.per_unit_code, "
              "ifnull(c.derived_from, 0) AS derived FROM task_channel AS tc JOIN channel AS c ON c.id = tc.channel_id "
              "WHERE tc.task_id = ? ORDER BY coalesce(c.derived_from, tc.channel_id), derived <> 0, tc.channel_id"
            : "SELECT DISTINCT tc.channel_id, tc.channel, tc.unit, tc.record_column, c.unit_code, c.per_unit_code, 0 "
              "FROM task_channel AS tc JOIN channel AS c ON c.id = tc.channel_id WHERE tc.task_id = ? "
              "ORDER BY tc.channel_id");
    std::int64_t records = 0;
    for (const StoredTaskKey& task : tasks) {
        // As in the import: the task begins before its channels are known to the stream.
        stream.BeginTask(task.id, task.batch, task.key);
        std::vector<ChannelRow> channels;
        std::vector<std::string> units;
        channelsOf.Bind(1, task.id);
        while (channelsOf.Step()) {
            ChannelRow row;
            row.id = channelsOf.Int(0);
            row.name = channelsOf.Text(1);
            row.column = channelsOf.Text(3);
            row.unit = channelsOf.Int(4);
            row.perUnit = channelsOf.Int(5);
            row.derivedFrom = channelsOf.Int(6);
            channels.push_back(std::move(row));
            units.push_back(channelsOf.Text(2));
        }
        channelsOf.Reset();
        for (std::size_t k = 0; k < channels.size(); ++k) stream.AddChannel(task.id, channels[k], units[k]);

        std::string sql = "SELECT seq, time, longitude, latitude, status, in_operation, elapsed, distance, width";
        for (const ChannelRow& c : channels) sql.append(", ").append(QuoteIdentifier(c.column));
        sql.append(" FROM record WHERE task_id = ? ORDER BY seq");
        Statement rows(store.Handle(), sql);
        rows.Bind(1, task.id);
        while (rows.Step()) {
            StreamRecord r;
            r.seq = rows.Int(0);
            r.time = TimeColumn(rows, 1);
            r.x = rows.Real(2);
            r.y = rows.Real(3);
            r.status = rows.Int(4);
            r.inOperation = rows.Int(5);
            r.elapsed = rows.Real(6);
            r.distance = rows.Real(7);
            r.width = rows.Real(8);
            stream.Open(task.id, r);
            for (std::size_t k = 0; k < channels.size(); ++k)
                stream.SetValue(channels[k], units[k], rows.Real(9 + static_cast<int>(k)));
            stream.End();
            ++records;
        }
    }
    stream.Finish();
    return records;
}

namespace {

// Writes the rates per area the stream worked out into the stored records' columns.
class RateColumnsSink final : public RecordSink {
public:
    explicit RateColumnsSink(Store& store) : store_(store) {}
    void BeginTask(const StreamTask&) override { update_.reset(); }
    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (!update_ || channels_ != task.channels.size()) Prepare(task);
        if (slots_.empty()) return;
        int k = 1;
        for (std::size_t slot : slots_) update_->Bind(k++, slot < r.values.size() ? r.values[slot] : std::nan(""));
        update_->Bind(k, task.id);
        update_->Bind(k + 1, r.seq).Run();
    }

private:
    void Prepare(const StreamTask& task) {
        slots_.clear();
        std::string sql = "UPDATE record SET ";
        for (std::size_t c = 0; c < task.channels.size(); ++c) {
            if (task.channels[c].rateOf < 0) continue;
            if (!slots_.empty()) sql.append(", ");
            sql.append(QuoteIdentifier(task.channels[c].column)).append(" = ?");
            slots_.push_back(c);
        }
        sql.append(" WHERE task_id = ? AND seq = ?");
        channels_ = task.channels.size();
        update_.reset();
        if (!slots_.empty()) update_ = std::make_unique<Statement>(store_.Handle(), sql);
    }
    Store& store_;
    std::unique_ptr<Statement> update_;
    std::vector<std::size_t> slots_;
    std::size_t channels_ = 0;
};

}  // namespace

void UpgradeTasks(Store& store) {
    std::vector<StoredTaskKey> tasks = StoredTasksOf(store, {});
    RecordStream stream;
    stream.DeriveRates(&store);
    stream.AddSink(std::make_unique<RateColumnsSink>(store));
    stream.AddSink(MakeSwathSink(store));
    ReplayRecords(store, tasks, stream);
}

}  // namespace vexa
