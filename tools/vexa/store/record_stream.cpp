// The stream of position records and the store's sink.
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/track_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <sqlite3.h>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/memory_rows.h"
#include "tools/vexa/store/sink_threads.h"
#include "tools/vexa/store/swaths.h"
#include "tools/vexa/store/units.h"

namespace vexa {

// ---- the stream -------------------------------------------------------------------------

RecordStream::RecordStream() = default;

// The threads end before the sinks they use go.
RecordStream::~RecordStream() { threads_.reset(); }

// sinks_ and lanes_ run in parallel, entry k of one belonging to entry k of the other. Add the
// sinks before RunOnThreads: the threads get the list as it is then, and one added later would see
// no records.
void RecordStream::AddSink(std::unique_ptr<RecordSink> sink, SinkLane lane) {
    sinks_.push_back(std::move(sink));
    lanes_.push_back(lane);
}

// Does nothing when the threads already run or there is no sink. The threads get plain pointers,
// while the stream goes on owning the sinks.
void RecordStream::RunOnThreads() {
    if (threads_ || sinks_.empty()) return;
    std::vector<std::pair<SinkLane, RecordSink*>> sinks;
    for (std::size_t k = 0; k < sinks_.size(); ++k) sinks.emplace_back(lanes_[k], sinks_[k].get());
    // Each sink is told before a thread exists that could call it.
    for (auto& s : sinks_) s->RunBeside();
    threads_ = std::make_unique<SinkThreads>(sinks);
}

// Without threads the sinks have done their work within each call, so there is nothing to wait
// for.
void RecordStream::Settle() {
    if (threads_) threads_->Settle();
}

// The threads are abandoned first, then the sinks they were feeding. Without threads this does
// nothing.
void RecordStream::Abandon() {
    if (!threads_) return;
    threads_->Abandon();
    for (auto& s : sinks_) s->Abandon();
}

// Makes the task when it is first named, so channels can be added to a task before it is begun.
RecordStream::Task& RecordStream::TaskOf(std::int64_t id) {
    Task& t = tasks_[id];
    t.info.id = id;
    return t;
}

// Gives NaN, stored as NULL, where no rate can be told: out of operation, a unit that is no flow,
// or a speed or width missing or too small. A speed near zero would send the rate towards
// infinity. The form !(x > 0) also turns NaN away.
double RatePerArea(double flow, double flowSeconds, double speed, double width, bool inOperation) {
    if (!inOperation || !std::isfinite(flow) || !(flowSeconds > 0) || !std::isfinite(speed) || speed < kMinRateSpeed ||
        !std::isfinite(width) || !(width > 0))
        return std::numeric_limits<double>::quiet_NaN();
    // The flow per second over the square metres worked per second, times 10000 for a hectare. At
    // 36 l/h (3600 seconds), 2 m/s and 5 m: 0.01 l/s over 10 m² per second is 0.001 l/m², or 10
    // l/ha.
    return flow / flowSeconds / (speed * width) * 10000.0;
}

// Gives the channel the task's next slot and, where rates are derived and the channel is a flow,
// the slot after it to the rate worked out from it. A channel that already has a slot is left as
// it is, so calling again does no harm.
void RecordStream::AddChannel(std::int64_t task, const ChannelRow& channel, const std::string& unit) {
    Task& t = TaskOf(task);
    if (t.slotOf.count(channel.id)) return;
    // A stored rate is worked out again beside its flow, not read.
    if (rates_ && channel.derivedFrom != 0) return;
    const std::size_t slot = t.info.channels.size();
    t.slotOf.emplace(channel.id, slot);
    StreamChannel c{channel.id, channel.name, channel.column, unit};
    c.unitCode = channel.unit;
    c.perUnitCode = channel.perUnit;
    t.info.channels.push_back(std::move(c));
    // A unit without a time in it is no flow, and no rate is made for it.
    if (!rates_ || FlowSeconds(UnitCodes{static_cast<LONG>(channel.unit), static_cast<LONG>(channel.perUnit)}) <= 0)
        return;
    // The store may still be the sinks' thread's.
    Settle();
    const ChannelRow rate = rates_->RateChannelOf(channel);
    // The rate may have its slot already, from another flow that leads to the same rate channel;
    // the first flow keeps it.
    if (t.slotOf.count(rate.id)) return;
    t.slotOf.emplace(rate.id, t.info.channels.size());
    StreamChannel r{rate.id, rate.name, rate.column,
                    UnitText(UnitCodes{static_cast<LONG>(rate.unit), static_cast<LONG>(rate.perUnit)})};
    r.unitCode = rate.unit;
    r.perUnitCode = rate.perUnit;
    // Points at the flow's slot, which comes before the rate's own. Zero or more marks a rate, and
    // a negative value a channel the module sets.
    r.rateOf = static_cast<int>(slot);
    t.info.channels.push_back(std::move(r));
    // BeginTask looked at the channels known then; a flow that turns up in the middle of the task
    // has to switch the rates on here.
    if (current_ == &t) hasRates_ = true;
}

// Fills the rate slots of the open record. End calls it after the step is known and before
// previousDistance_ moves on to this record.
void RecordStream::WorkOutRates() {
    const auto& channels = current_->info.channels;
    double speed = std::numeric_limits<double>::quiet_NaN();
    const double elapsed = open_.elapsed;
    // The first record of a task, and one after too long a gap, have no speed, and so their rates
    // are all NaN.
    if (havePrevious_ && std::isfinite(elapsed) && elapsed > 0 && elapsed <= kRecordGapSeconds) {
        const double advance = open_.distance - previousDistance_;
        // The machine's distance counter is preferred, and the step between positions stands in
        // when the counter did not advance. From 120 to 124 m in 2 s gives 2 m/s; a counter stuck
        // at 120 with a step of 3 m gives 1.5 m/s.
        speed = std::isfinite(advance) && advance > 0 ? advance / elapsed : open_.step / elapsed;
    }
    for (std::size_t c = 0; c < channels.size() && c < open_.values.size(); ++c) {
        const StreamChannel& ch = channels[c];
        if (ch.rateOf < 0) continue;
        const StreamChannel& flow = channels[static_cast<std::size_t>(ch.rateOf)];
        const double per =
            FlowSeconds(UnitCodes{static_cast<LONG>(flow.unitCode), static_cast<LONG>(flow.perUnitCode)});
        open_.values[c] = RatePerArea(open_.values[static_cast<std::size_t>(ch.rateOf)], per, speed, open_.width,
                                      open_.inOperation != 0);
    }
}

// Closes the open record first, so that it reaches the sinks before the end of its task does. Safe
// to call with no task current.
void RecordStream::EndCurrent() {
    if (isOpen_) End();
    if (current_ && current_->begun) {
        if (threads_)
            threads_->EndTask(current_->info);
        else
            for (auto& s : sinks_) s->EndTask(current_->info);
    }
    if (current_) {
        // The id is copied and current_ cleared before the erase, which destroys the task they
        // belong to. The task's channels go with it and must be added again if the task comes
        // back.
        std::int64_t id = current_->info.id;
        current_ = nullptr;
        tasks_.erase(id);
    }
}

// Ends the task before, then keeps whatever channels were already added to this one. Beginning the
// task that is current ends it too, so it starts over without channels.
void RecordStream::BeginTask(std::int64_t task, std::int64_t batch, const std::string& key) {
    EndCurrent();
    Task& t = TaskOf(task);
    t.info.batch = batch;
    t.info.key = key;
    current_ = &t;
    t.begun = true;
    // The track and the previous record belong to the last task; carried over, they would give
    // this task's first record a step and a speed from another place.
    track_.Reset();
    havePrevious_ = false;
    hasRates_ = false;
    for (const StreamChannel& c : t.info.channels) hasRates_ = hasRates_ || c.rateOf >= 0;
    if (threads_)
        threads_->BeginTask(t.info);
    else
        for (auto& s : sinks_) s->BeginTask(t.info);
}

// Starts a record, ending one still open. The step, the distance in the task and the rates are
// left for End to fill in.
void RecordStream::Open(std::int64_t task, const StreamRecord& fields) {
    if (isOpen_) End();
    if (!current_ || current_->info.id != task) {
        // A record of a task that was not begun (the module adds tasks one at a time).
        auto it = tasks_.find(task);
        // Batch and key are copied before BeginTask, which ends the current task and drops it.
        std::int64_t batch = current_ ? current_->info.batch : 0;
        std::string key = it != tasks_.end() ? it->second.info.key : std::string();
        BeginTask(task, batch, key);
    }
    open_.seq = fields.seq;
    open_.x = fields.x;
    open_.y = fields.y;
    open_.time = fields.time;
    open_.status = fields.status;
    open_.inOperation = fields.inOperation;
    open_.elapsed = fields.elapsed;
    open_.distance = fields.distance;
    open_.width = fields.width;
    // All slots start as NaN, so a channel without a value in this record does not show the value
    // of the one before.
    open_.values.assign(current_->info.channels.size(), std::numeric_limits<double>::quiet_NaN());
    isOpen_ = true;
    guess_ = 0;
}

// A value that comes while no record is open is dropped. A channel not seen before is added to the
// task on the spot.
void RecordStream::SetValue(const ChannelRow& channel, const std::string& unit, double value) {
    if (!isOpen_ || !current_) return;
    // The module sets the values in the same order for every record: the slot after the
    // last one set is tried first.
    const auto& channels = current_->info.channels;
    std::size_t slot;
    if (guess_ < channels.size() && channels[guess_].id == channel.id) {
        slot = guess_;
    } else {
        auto it = current_->slotOf.find(channel.id);
        if (it == current_->slotOf.end()) {
            // This can add two channels, the flow and its rate. The channels reference names the
            // vector itself, so it stays good when the vector grows.
            AddChannel(current_->info.id, channel, unit);
            it = current_->slotOf.find(channel.id);
            if (it == current_->slotOf.end()) return;  // a stored rate, worked out again
            slot = it->second;
        } else {
            slot = it->second;
        }
    }
    // With a flow in slot 0, its rate in 1 and another channel in 2, the guess after the flow is 1
    // and moves on to 2.
    guess_ = slot + 1;
    // The module sets no rate: the slot after one is tried next.
    while (guess_ < channels.size() && channels[guess_].rateOf >= 0) ++guess_;
    // A channel added while the record is open has its slot beyond the values sized in Open.
    if (open_.values.size() <= slot) open_.values.resize(slot + 1, std::numeric_limits<double>::quiet_NaN());
    open_.values[slot] = value;
}

// Completes the open record and hands it to the sinks; false when none was open. The order
// matters: the step comes first, as the speed may need it, then the rates, and only then does this
// record's distance become the previous one.
bool RecordStream::End() {
    if (!isOpen_) return false;
    isOpen_ = false;
    // The sinks count on a value for each channel, including those added since the record was
    // opened.
    if (open_.values.size() < current_->info.channels.size())
        open_.values.resize(current_->info.channels.size(), std::numeric_limits<double>::quiet_NaN());
    ++records_;
    open_.step = track_.Add(open_.x, open_.y);
    open_.taskDistance = track_.Metres();
    if (hasRates_) WorkOutRates();
    previousDistance_ = open_.distance;
    havePrevious_ = true;
    // What is handed over is open_ itself, which the next record overwrites, so a receiver has to
    // copy what it keeps.
    if (threads_)
        threads_->Record(current_->info, open_);
    else
        for (auto& s : sinks_) s->Record(current_->info, open_);
    return true;
}

// The last task ends before the sinks finish, so they get its last record and its end first.
void RecordStream::Finish() {
    EndCurrent();
    if (threads_)
        threads_->Finish();
    else
        for (auto& s : sinks_) s->Finish();
}

// ---- the store's sink ------------------------------------------------------------------------

namespace {

bool HasPosition(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// A record waiting for its row: the columns every record has (the channel values wait
// beside it, a row of them per record).
struct PendingRecord {
    // The fid is not part of the INSERT. It is the number the row is expected to get, checked in
    // Flush and used for the spatial index.
    std::int64_t fid, seq, status, inOperation;
    double x, y, elapsed, distance, width;
    unsigned char point[kPointBlobSize];
    // Holds the text without a terminating zero; timeSize tells its length.
    char time[32];
    int timeSize;
};

// The waiting records as the store's INSERT reads them: the record columns, then the
// channels' values v0, v1, ...
class PendingBatch final : public RowSource {
public:
    // Must equal the number of names ColumnNames begins with and of the cases in Column. Column 12
    // is then channel 12 - 10 = 2, named v2.
    static constexpr int kFixedColumns = 10;  // geom ... width

    static std::vector<std::string> ColumnNames(std::size_t channels) {
        std::vector<std::string> names = {"geom",         "seq",     "time",     "longitude", "latitude",
                                          "in_operation", "status",  "elapsed",  "distance",  "width"};
        for (std::size_t i = 0; i < channels; ++i) names.push_back(std::string(1, 'v').append(std::to_string(i)));
        return names;
    }

    std::size_t Rows() const override { return count; }
    void Column(std::size_t row, int column, sqlite3_context* result) const override {
        const PendingRecord& r = records[row];
        switch (column) {
            // SQLITE_STATIC lets SQLite read the bytes in place. That holds because the waiting
            // records stay unchanged until the step that reads them is over.
            case 0: sqlite3_result_blob(result, r.point, static_cast<int>(kPointBlobSize), SQLITE_STATIC); break;
            case 1: sqlite3_result_int64(result, r.seq); break;
            case 2: sqlite3_result_text(result, r.time, r.timeSize, SQLITE_STATIC); break;
            case 3: ResultReal(result, r.x); break;
            case 4: ResultReal(result, r.y); break;
            case 5: sqlite3_result_int64(result, r.inOperation); break;
            case 6: sqlite3_result_int64(result, r.status); break;
            case 7: ResultReal(result, r.elapsed); break;
            case 8: ResultReal(result, r.distance); break;
            case 9: ResultReal(result, r.width); break;
            default: {
                const auto channel = static_cast<std::size_t>(column - kFixedColumns);
                // The values lie row after row: with 4 channels, channel 2 of row 3 is at 3 * 4 +
                // 2 = 14.
                if (channel < columns)
                    ResultReal(result, values[row * columns + channel]);
                else
                    sqlite3_result_null(result);
            }
        }
    }

    // Flush points these at the waiting rows. Between batches the count is 0, so the table then
    // reads as empty.
    const PendingRecord* records = nullptr;
    const double* values = nullptr;  // `columns` per record
    std::size_t count = 0;
    std::size_t columns = 0;
};

// Gathers records in memory and writes a batch of them with one INSERT ... SELECT that reads them
// back through batch_. Prepare makes that statement anew when the task or its number of channels
// changes. The track's passes are built alongside and written as they are completed, while the
// entries of the spatial index wait until Finish.
class StoreSink final : public RecordSink {
public:
    explicit StoreSink(Store& store) : store_(store) { records_.resize(kBatch); }
    ~StoreSink() override {
        // Statements first, then the tables they read.
        insert_.reset();
        tables_.clear();
    }

    // The INSERT is left to the first record, when the task's channels are known.
    void BeginTask(const StreamTask&) override { passes_.Begin(); }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        // The waiting rows belong to the old statement's task and columns, so they must go in
        // before Prepare replaces it.
        if (!insert_ || columns_ != task.channels.size() || task_ != task.id) {
            Flush();
            Prepare(task);
        }
        // Rows wait here and go in a batch at a time.
        bool positioned = HasPosition(r.x, r.y);
        PendingRecord& p = records_[held_];
        // Each record takes a number, with or without a position, to stay in step with the numbers
        // SQLite gives.
        p.fid = nextFid_++;
        p.seq = r.seq;
        p.x = r.x;
        p.y = r.y;
        p.status = r.status;
        p.inOperation = r.inOperation ? 1 : 0;
        p.elapsed = r.elapsed;
        p.distance = r.distance;
        p.width = r.width;
        PointBlobInto(r.x, r.y, p.point);
        const std::string& time = times_.Gpkg(r.time);
        p.timeSize = static_cast<int>(std::min(time.size(), sizeof p.time));
        std::memcpy(p.time, time.data(), static_cast<std::size_t>(p.timeSize));
        // Needs at least columns_ values in the record, which RecordStream::End sees to by filling
        // up the missing ones.
        std::copy(r.values.begin(), r.values.begin() + static_cast<std::ptrdiff_t>(columns_),
                  values_.begin() + static_cast<std::ptrdiff_t>(held_ * columns_));
        // p is still good after the flush, as Flush resets the count but leaves the records in
        // place.
        if (++held_ == kBatch) Flush();
        // A point goes into the index as a box of no size. Records without a position are left out
        // of the index and the bounds but still have their row.
        if (positioned) indexed_.push_back(RtreeEntry{p.fid, r.x, r.x, r.y, r.y});
        if (positioned) bounds_.Add(r.x, r.y);
        passes_.Add(r, positioned, [&](TrackPass& pass) { WritePass(task.id, pass); });
    }

    // The records go in first, then the pass still open, and last the totals, which are complete
    // only once that pass has ended.
    void EndTask(const StreamTask& task) override {
        Flush();
        passes_.End([&](TrackPass& pass) { WritePass(task.id, pass); });
        store_.SetTaskTrack(task.id, passes_.Records(), passes_.Length());
    }

    void Finish() override {
        // The two opposite corners are enough to extend a layer to the whole box. Nothing is
        // extended when no record had a position.
        if (bounds_.any) {
            store_.Extend("record", bounds_.minX, bounds_.minY);
            store_.Extend("record", bounds_.maxX, bounds_.maxY);
            store_.Extend("track", bounds_.minX, bounds_.minY);
            store_.Extend("track", bounds_.maxX, bounds_.maxY);
        }
        Flush();
        insert_.reset();
        track_.reset();
        store_.IndexRecords(indexed_);
        indexed_.clear();
        // The spatial index's pages go to the file's writer while the batch is finished.
        store_.WritePagesBehind();
    }

private:
    // Builds the INSERT for a task, pairing each channel's column with v0, v1 and so on. The
    // task's id is the same for a whole batch and is bound once; a binding outlasts the reset
    // after each step.
    void Prepare(const StreamTask& task) {
        // The fid is left to SQLite (no look-up of the given one per row).
        std::string columns = "geom, task_id, seq, time, longitude, latitude, status, in_operation, "
                              "elapsed, distance, width";
        std::string values = "geom, ?1, seq, time, longitude, latitude, status, in_operation, "
                             "elapsed, distance, width";
        // A table of the waiting rows for each number of channels.
        const std::size_t channels = task.channels.size();
        auto table = std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.first == channels; });
        if (table == tables_.end()) {
            // SQLite holds the address of the MemoryRows, so it lives behind a unique_ptr and does
            // not move when the vector grows.
            tables_.emplace_back(channels, std::make_unique<MemoryRows>(
                                               store_.Handle(), "vexa_pending_records_" + std::to_string(channels),
                                               PendingBatch::ColumnNames(channels), batch_));
            table = tables_.end() - 1;
        }
        for (std::size_t i = 0; i < task.channels.size(); ++i) {
            columns += ", " + QuoteIdentifier(task.channels[i].column);
            values += ", v" + std::to_string(i);
        }
        insert_.reset();
        insert_ = std::make_unique<Statement>(
            store_.Handle(), "INSERT INTO record(" + columns + ") SELECT " + values + " FROM " + table->second->Name());
        insert_->Bind(1, task.id);
        store_.NoteRecordsOf(task.id);
        columns_ = task.channels.size();
        task_ = task.id;
        // May move the values in memory, which is why Flush takes their address again for each
        // batch.
        values_.assign(kBatch * columns_, 0.0);
        // The store is asked once, before the first record, and the sink counts on from there.
        // With a counter at 500 and a highest fid of 480 the next is 501.
        if (nextFid_ == 0) {
            // The fids go on from the highest ever given (the table's AUTOINCREMENT counter).
            Statement last(store_.Handle(), "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'record'), 0), "
                                            "ifnull((SELECT max(fid) FROM record), 0))");
            nextFid_ = (last.Step() ? last.Int(0) : 0) + 1;
        }
    }

    // Writes the waiting rows in a single step. With none waiting it returns before touching
    // insert_, which is still null when the first record arrives.
    void Flush() {
        if (held_ == 0) return;
        batch_.records = records_.data();
        batch_.values = values_.data();
        batch_.columns = columns_;
        batch_.count = held_;
        sqlite3_stmt* s = insert_->Raw();
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        // Empties the table again, so the same rows cannot be read twice.
        batch_.count = 0;
        if (rc != SQLITE_DONE) Fail("store " + store_.Path() + ": " + sqlite3_errmsg(store_.Handle()));
        // SQLite numbers new rows on from the highest fid ever given, as vexa does: the
        // R-tree's entries name the rows by the fids vexa counted.
        if (sqlite3_last_insert_rowid(store_.Handle()) != records_[held_ - 1].fid)
            Fail("store " + store_.Path() + ": the records were not numbered as expected");
        held_ = 0;
        // Every so many rows the pages made so far go to the file's writer (a store
        // written behind): few enough that the pages written again (the tables' last
        // ones) cost nothing, often enough that the commit finds little left to write.
        if (++flushes_ % kBatchesWrittenBehind == 0) store_.WritePagesBehind();
    }

    // A line string needs two points: a pass of one position is a line of no length at it.
    void WritePass(std::int64_t task, TrackPass& pass) {
        // Prepared at the first pass and kept for the passes of later tasks until Finish.
        if (!track_)
            track_ = std::make_unique<Statement>(
                store_.Handle(), "INSERT INTO track(geom, task_id, pass, in_operation, start_time, end_time, "
                                 "record_count, length_m) VALUES(?,?,?,?,?,?,?,?)");
        std::vector<LonLat>& line = pass.points;
        if (line.size() == 1) line.push_back(line[0]);
        Statement& s = *track_;
        // A pass without a single position keeps its row, with a NULL geometry.
        if (line.empty())
            s.BindNull(1);
        else
            s.BindBlob(1, LineStringBlob(line));
        s.Bind(2, task).Bind(3, pass.pass).Bind(4, static_cast<std::int64_t>(pass.working ? 1 : 0));
        s.Bind(5, GpkgTime(pass.start)).Bind(6, GpkgTime(pass.end)).Bind(7, pass.records).Bind(8, pass.length);
        s.Run();
    }

    struct Bounds {
        bool any = false;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        // The first point sets all four sides; starting from the zeros would pull the point 0, 0
        // into the box.
        void Add(double x, double y) {
            if (!any) {
                minX = maxX = x;
                minY = maxY = y;
                any = true;
                return;
            }
            minX = std::fmin(minX, x);
            maxX = std::fmax(maxX, x);
            minY = std::fmin(minY, y);
            maxY = std::fmax(maxY, y);
        }
    };

    static constexpr std::size_t kBatch = 1024;
    // Counted in flushes: with full batches, every 16 * 1024 = 16384 rows.
    static constexpr std::size_t kBatchesWrittenBehind = 16;

    Store& store_;
    std::size_t flushes_ = 0;
    std::unique_ptr<Statement> insert_, track_;
    PendingBatch batch_;  // what the tables of waiting rows show while a batch goes in
    std::vector<std::pair<std::size_t, std::unique_ptr<MemoryRows>>> tables_;
    std::vector<PendingRecord> records_;
    // Room for kBatch rows of columns_ values each, filled in step with records_.
    std::vector<double> values_;
    // Rows waiting in records_ and values_; below kBatch between calls, as a full batch goes in at
    // once.
    std::size_t held_ = 0;
    std::int64_t nextFid_ = 0;
    std::size_t columns_ = 0;
    std::int64_t task_ = 0;
    TrackPasses passes_;
    Bounds bounds_;
    std::vector<RtreeEntry> indexed_;
    TimeText times_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeStoreSink(Store& store) { return std::make_unique<StoreSink>(store); }

// Attach the store before channels are added: a flow added while no rates are derived gets no rate
// and is not looked at again. The sinks refer to the store, so it must outlive the stream.
void AttachStore(RecordStream& stream, Store& store) {
    stream.DeriveRates(&store);
    stream.AddSink(MakeStoreSink(store));
    stream.AddSink(MakeSwathSink(store));
}

}  // namespace vexa
