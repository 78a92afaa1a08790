// Stored records handed to a record stream again.
#include "tools/vexa/store/stored_records.h"

#include <algorithm>

namespace vexa {

std::vector<StoredTaskKey> StoredTasksOf(StoreEngine& store, const std::vector<std::int64_t>& batches) {
    std::vector<StoredTaskKey> tasks = store.TaskKeys();
    if (batches.empty()) return tasks;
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
        std::vector<std::string> units, columns;
        for (const TaskChannel& c : store.TaskChannels(task.id)) {
            ChannelRow row;
            row.id = c.id;
            row.name = c.name;
            row.column = c.column;
            channels.push_back(std::move(row));
            units.push_back(c.unit);
            columns.push_back(c.column);
        }
        for (std::size_t k = 0; k < channels.size(); ++k) stream.AddChannel(task.id, channels[k], units[k]);
        records += store.ReadRecords(task.id, columns, [&](const StreamRecord& r) {
            stream.Open(task.id, r);
            for (std::size_t k = 0; k < channels.size(); ++k) stream.SetValue(channels[k], units[k], r.values[k]);
            stream.End();
        });
    }
    stream.Finish();
    return records;
}

}  // namespace vexa
