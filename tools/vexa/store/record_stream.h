#pragma once
// The stream of position records of an import. The module adds a record, sets its
// channel values and ends it; the stream keeps the record's values until its end and
// then hands the whole row to every sink at once: the store's record and track writer,
// the CSV and the GeoJSON export. Nothing is read back from the store.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/vexa/store/store.h"

namespace vexa {

struct StreamChannel {
    std::int64_t id = 0;
    std::string name;
    // The record table's column of the channel and its unit as text.
    std::string column;
    std::string unit;
};

// A task as the sinks see it: its channels in the order of their values in a row.
struct StreamTask {
    std::int64_t id = 0;
    std::int64_t batch = 0;
    std::string key;
    std::vector<StreamChannel> channels;
};

struct StreamRecord {
    std::int64_t seq = 0;
    double x = 0.0, y = 0.0, time = 0.0;
    std::int64_t status = 0, inOperation = 0;
    double elapsed = 0.0, distance = 0.0, width = 0.0;
    // One per channel of the task; NaN for a value the module did not set.
    std::vector<double> values;
};

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Every record of a task comes between its BeginTask and EndTask; a task may gain
    // channels after its first record (the later values then have more entries).
    virtual void BeginTask(const StreamTask&) {}
    virtual void Record(const StreamTask& task, const StreamRecord& record) = 0;
    virtual void EndTask(const StreamTask&) {}
    // After the last task: everything is written (before the batch commits).
    virtual void Finish() {}
};

class RecordStream {
public:
    void AddSink(std::unique_ptr<RecordSink> sink) { sinks_.push_back(std::move(sink)); }

    // A channel the module looked up for a task: its values have a place in the task's rows.
    void AddChannel(std::int64_t task, const ChannelRow& channel, const std::string& unit);
    // A new task; the one before it ends.
    void BeginTask(std::int64_t task, std::int64_t batch, const std::string& key);
    // Opens a record of the task (ending an open one that was not ended).
    void Open(std::int64_t task, const StreamRecord& fields);
    void SetValue(const ChannelRow& channel, const std::string& unit, double value);
    // Ends the open record: the row goes to every sink. False when none was open.
    bool End();
    // Ends the last task and finishes every sink.
    void Finish();
    std::int64_t Records() const { return records_; }

private:
    struct Task {
        StreamTask info;
        std::unordered_map<std::int64_t, std::size_t> slotOf;
        bool begun = false;
    };
    Task& TaskOf(std::int64_t id);
    void EndCurrent();

    std::vector<std::unique_ptr<RecordSink>> sinks_;
    std::unordered_map<std::int64_t, Task> tasks_;
    Task* current_ = nullptr;
    StreamRecord open_;
    bool isOpen_ = false;
    std::size_t guess_ = 0;
    std::int64_t records_ = 0;
};

// The sink that writes the records into the store's record table (one row per record)
// and each task's working passes into its track table.
std::unique_ptr<RecordSink> MakeStoreSink(Store& store);

}  // namespace vexa
