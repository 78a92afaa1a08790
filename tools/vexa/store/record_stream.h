#pragma once
// The stream of position records of an import. The module adds a record, sets its
// channel values and ends it; the stream keeps the record's values until its end and
// then hands the whole row to every sink at once: the store's record and track writer,
// the CSV and the GeoJSON export. Nothing is read back from the store.

#include <cmath>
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
    std::int64_t unitCode = 0, perUnitCode = 0;
    // For a rate per area the stream works out, the slot of the flow it comes from; -1
    // for a channel the module sets.
    int rateOf = -1;
};

// A longer time between two records is a gap: no swath spans it, no rate per area and
// no total applied is taken over it.
inline constexpr double kRecordGapSeconds = 30;
// Below this ground speed (m/s) a rate per area means nothing: the machine stands.
inline constexpr double kMinRateSpeed = 0.1;

// A task as the sinks see it: its channels in the order of their values in a row.
struct StreamTask {
    std::int64_t id = 0;
    std::int64_t batch = 0;
    std::string key;
    std::vector<StreamChannel> channels;
};

// The rate per area of a flow at a record: flow / flowSeconds (per second) over the
// area worked per second (speed in m/s x width in m), per hectare; NaN where it has no
// meaning (out of operation, no width, the machine standing, a value that is none).
double RatePerArea(double flow, double flowSeconds, double speed, double width, bool inOperation);

struct StreamRecord {
    std::int64_t seq = 0;
    double x = 0.0, y = 0.0, time = 0.0;
    std::int64_t status = 0, inOperation = 0;
    double elapsed = 0.0, distance = 0.0, width = 0.0;
    // One per channel of the task; NaN for a value the module did not set.
    std::vector<double> values;
    // Set by the stream as the record goes to the sinks: the step of the task's track to
    // this record's position and the track's length so far, in metres (see TrackLength).
    double step = 0.0, taskDistance = 0.0;
};

// The length of a task's track so far, in metres: the haversine steps between its
// positioned records, on a sphere of the mean earth radius. The stream adds them up once
// per record; the store's track length and the exports' task_distance are that one sum.
class TrackLength {
public:
    void Reset() {
        metres_ = 0.0;
        havePrevious_ = false;
    }
    // Adds the step to (x, y), longitude and latitude in degrees, unless it is no position;
    // returns the step.
    double Add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
        constexpr double kRad = 3.14159265358979323846 / 180.0;
        const double cosLat = std::cos(y * kRad);
        double step = 0.0;
        if (havePrevious_) {
            const double dLat = (y - previousY_) * kRad, dLon = (x - previousX_) * kRad;
            const double sLat = std::sin(dLat / 2), sLon = std::sin(dLon / 2);
            const double a = sLat * sLat + previousCos_ * cosLat * sLon * sLon;
            step = 2 * 6371008.8 * std::asin(std::sqrt(std::fmin(1.0, a)));
        }
        previousX_ = x;
        previousY_ = y;
        previousCos_ = cosLat;
        havePrevious_ = true;
        metres_ += step;
        return step;
    }
    double Metres() const { return metres_; }

private:
    double metres_ = 0.0;
    double previousX_ = 0.0, previousY_ = 0.0, previousCos_ = 1.0;
    bool havePrevious_ = false;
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
    // The stream runs its sinks on threads (RunOnThreads; called once, before the first
    // task): a sink may then do work that needs no store on a thread of its own, as long
    // as what it writes, and in which order, stays the same.
    virtual void RunBeside() {}
    // The stream was abandoned: the sink's own threads end at once (their work dropped).
    virtual void Abandon() {}
};

// The thread a sink runs on when the stream runs its sinks beside its caller
// (RunOnThreads): the store's sinks share one, as they share its connection; the
// exports another.
enum class SinkLane { Store, Exports };

class SinkThreads;

class RecordStream {
public:
    RecordStream();
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    void AddSink(std::unique_ptr<RecordSink> sink, SinkLane lane = SinkLane::Store);
    // From here on (before the first task, after the last AddSink) the sinks run on
    // threads of their own, a thread a lane, fed through a few chunks of rows: the
    // caller's thread only works out the rows. The store is then the store lane's
    // while rows are on their way: the caller Settles before it uses the store itself.
    // A sink's failure is raised by the next call that hands rows on (End, BeginTask,
    // Finish) or by Settle.
    void RunOnThreads();
    // Returns once the store's sinks wrote every row handed to the stream (at once for a
    // stream without threads); raises a sink's failure.
    void Settle();
    // Ends the sinks' threads at once, dropping what they did not write yet (a failed or
    // stopped import, whose batch is rolled back); the sinks are not finished.
    void Abandon();
    // Has the stream work out a rate per area for each flow channel of a task (a quantity
    // per time, FlowSeconds): a channel of the store's beside the flow (RateChannelOf),
    // flow / (ground speed x width) at each record in operation, l/ha for l/hr. The ground
    // speed is the advance of the console's distance counter over the elapsed time, else
    // the step between the positions. Channels the store keeps as rates are then not taken
    // from the module (or the stored records) but worked out again.
    void DeriveRates(StoreEngine* store) { rates_ = store; }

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
    std::vector<SinkLane> lanes_;  // each sink's
    std::unique_ptr<SinkThreads> threads_;
    TrackLength track_;  // the current task's
    std::unordered_map<std::int64_t, Task> tasks_;
    Task* current_ = nullptr;
    StreamRecord open_;
    bool isOpen_ = false;
    std::size_t guess_ = 0;
    std::int64_t records_ = 0;
    StoreEngine* rates_ = nullptr;
    bool hasRates_ = false;  // the current task has a rate slot
    double previousDistance_ = 0.0;
    bool havePrevious_ = false;
    void WorkOutRates();
};

// The sink that writes the records into the store's record table (one row per record)
// and each task's working passes into its track table.
std::unique_ptr<RecordSink> MakeStoreSink(Store& store);

// What an import stores of its records: their rates per area (DeriveRates), the records
// and tracks (MakeStoreSink) and the swaths, coverage and totals (swaths.h).
void AttachStore(RecordStream& stream, Store& store);

}  // namespace vexa
