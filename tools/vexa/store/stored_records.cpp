// Stored records handed to a record stream again.
#include "tools/vexa/store/stored_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "tools/vexa/store/store.h"
#include "tools/vexa/store/swaths.h"

namespace vexa {

std::vector<StoredTaskKey> StoredTasksOf(StoreEngine& store, const std::vector<std::int64_t>& batches) {
    std::vector<StoredTaskKey> tasks = store.TaskKeys();
    if (batches.empty()) return tasks;
    // remove_if keeps the order of what stays: batch 2 asked of tasks in batches 1, 2, 2, 3 leaves
    // the two middle ones as they stood. An unknown batch id matches nothing.
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [&](const StoredTaskKey& t) {
                                   return std::find(batches.begin(), batches.end(), t.batch) == batches.end();
                               }),
                tasks.end());
    return tasks;
}

std::int64_t ReplayRecords(StoreEngine& store, const std::vector<StoredTaskKey>& tasks, RecordStream& stream) {
    std::int64_t records = 0;
    for (const StoredTaskKey& task : tasks) {
        // As in the import: the task begins before its channels are known to the stream.
        stream.BeginTask(task.id, task.batch, task.key);
        std::vector<ChannelRow> channels;
        // channels, units and columns grow together, so one index k means the same channel in all
        // three, and in r.values, which ReadRecords fills in the order of columns.
        std::vector<std::string> units, columns;
        for (const TaskChannel& c : store.TaskChannels(task.id)) {
            ChannelRow row;
            row.id = c.id;
            row.name = c.name;
            row.column = c.column;
            row.unit = c.unitCode;
            row.perUnit = c.perUnitCode;
            row.derivedFrom = c.derivedFrom;
            channels.push_back(std::move(row));
            units.push_back(c.unit);
            columns.push_back(c.column);
        }
        // All channels are announced before the first record, so the stream knows the full set
        // from the start of the task's records.
        for (std::size_t k = 0; k < channels.size(); ++k) stream.AddChannel(task.id, channels[k], units[k]);
        records += store.ReadRecords(task.id, columns, [&](const StreamRecord& r) {
            stream.Open(task.id, r);
            for (std::size_t k = 0; k < channels.size(); ++k) stream.SetValue(channels[k], units[k], r.values[k]);
            stream.End();
        });
    }
    // Called once after the last task, and also when there were no tasks.
    stream.Finish();
    return records;
}

namespace {

// Writes the rates per area the stream worked out into the stored records' columns.
class RateColumnsSink final : public RecordSink {
public:
    explicit RateColumnsSink(Store& store) : store_(store) {}
    // Dropping the statement forces a new one for each task. The next task may have as many
    // channels with other columns, which the count compared in Record would not notice.
    void BeginTask(const StreamTask&) override { update_.reset(); }
    void Record(const StreamTask& task, const StreamRecord& r) override {
        // The channel count is compared because a task can gain channels between records; a longer
        // list may bring another rate to write.
        if (!update_ || channels_ != task.channels.size()) Prepare(task);
        if (slots_.empty()) return;
        int k = 1;
        // A record with no value for the slot binds NaN, which SQLite stores as NULL. With two
        // rates, parameters 1 and 2 are the rates, 3 the task and 4 the seq.
        for (std::size_t slot : slots_) update_->Bind(k++, slot < r.values.size() ? r.values[slot] : std::nan(""));
        update_->Bind(k, task.id);
        update_->Bind(k + 1, r.seq).Run();
    }

private:
    void Prepare(const StreamTask& task) {
        slots_.clear();
        std::string sql = "UPDATE record SET ";
        for (std::size_t c = 0; c < task.channels.size(); ++c) {
            // A negative rateOf marks a channel that is not a rate. With rateOf values -1, 0, -1
            // only slot 1 is written, and the stored readings stay untouched.
            if (task.channels[c].rateOf < 0) continue;
            if (!slots_.empty()) sql.append(", ");
            sql.append(QuoteIdentifier(task.channels[c].column)).append(" = ?");
            slots_.push_back(c);
        }
        sql.append(" WHERE task_id = ? AND seq = ?");
        channels_ = task.channels.size();
        update_.reset();
        // Without rates the SET list would be empty and the SQL invalid, so no statement is made;
        // Record checks slots_ before it uses one.
        if (!slots_.empty()) update_ = std::make_unique<Statement>(store_.Handle(), sql);
    }
    Store& store_;
    std::unique_ptr<Statement> update_;
    std::vector<std::size_t> slots_;
    std::size_t channels_ = 0;
};

}  // namespace

// The empty batch list selects all stored tasks. Both sinks join before the replay, so a single
// pass over the records feeds the rate columns and the swaths.
void UpgradeTasks(Store& store) {
    std::vector<StoredTaskKey> tasks = StoredTasksOf(store, {});
    RecordStream stream;
    stream.DeriveRates(&store);
    stream.AddSink(std::make_unique<RateColumnsSink>(store));
    stream.AddSink(MakeSwathSink(store));
    ReplayRecords(store, tasks, stream);
}

}  // namespace vexa
