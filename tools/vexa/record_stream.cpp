// The stream of position records and the store's sink.
#include "tools/vexa/record_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <sqlite3.h>

#include "tools/vexa/cli.h"
#include "tools/vexa/gpkg.h"

namespace vexa {

// ---- the stream -------------------------------------------------------------------------

RecordStream::Task& RecordStream::TaskOf(std::int64_t id) {
    // The entry is made at first use, so that channels can be added to a task before it is begun.
    Task& t = tasks_[id];
    t.info.id = id;
    return t;
}

void RecordStream::AddChannel(std::int64_t task, const ChannelRow& channel, const std::string& unit) {
    Task& t = TaskOf(task);
    // A channel keeps the slot it got first. The slot is its index both in info.channels and in a
    // record's values, so it is taken before the push_back makes the list longer.
    if (t.slotOf.count(channel.id)) return;
    t.slotOf.emplace(channel.id, t.info.channels.size());
    t.info.channels.push_back(StreamChannel{channel.id, channel.name, channel.column, unit});
}

void RecordStream::EndCurrent() {
    // The open record goes out first: End needs current_, and the sinks must get the record before
    // the task's end.
    if (isOpen_) End();
    if (current_ && current_->begun)
        for (auto& s : sinks_) s->EndTask(current_->info);
    if (current_) {
        // Copied, because the erase destroys the entry that current_ points into.
        std::int64_t id = current_->info.id;
        current_ = nullptr;
        tasks_.erase(id);
    }
}

void RecordStream::BeginTask(std::int64_t task, std::int64_t batch, const std::string& key) {
    // This must come before TaskOf, since it erases the current task's entry: a reference taken
    // earlier would dangle if the same task were begun again. Such a task starts with no channels.
    EndCurrent();
    Task& t = TaskOf(task);
    t.info.batch = batch;
    t.info.key = key;
    current_ = &t;
    t.begun = true;
    for (auto& s : sinks_) s->BeginTask(t.info);
}

void RecordStream::Open(std::int64_t task, const StreamRecord& fields) {
    if (isOpen_) End();
    if (!current_ || current_->info.id != task) {
        // A record of a task that was not begun (the module adds tasks one at a time).
        auto it = tasks_.find(task);
        // Batch and key are copied out before BeginTask, which erases the current task's entry.
        // The new task takes over the batch of the one it follows, or 0 when there is none.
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
    // NaN marks a channel without a value in this record; the store's sink writes it as NULL.
    open_.values.assign(current_->info.channels.size(), std::numeric_limits<double>::quiet_NaN());
    isOpen_ = true;
    guess_ = 0;
}

void RecordStream::SetValue(const ChannelRow& channel, const std::string& unit, double value) {
    if (!isOpen_ || !current_) return;
    // The module sets the values in the same order for every record: the slot after the
    // last one set is tried first.
    const auto& channels = current_->info.channels;
    std::size_t slot;
    // With channels 0, 1 and 2 set in order, each one hits the guess. If a record leaves out 1,
    // channel 2 misses the guess of 1, is found through slotOf, and guess_ moves on to 3.
    if (guess_ < channels.size() && channels[guess_].id == channel.id) {
        slot = guess_;
    } else {
        auto it = current_->slotOf.find(channel.id);
        if (it == current_->slotOf.end()) {
            // A channel first met in the middle of a record goes to the end of the task's list;
            // the values grow to its slot below.
            AddChannel(current_->info.id, channel, unit);
            slot = current_->info.channels.size() - 1;
        } else {
            slot = it->second;
        }
    }
    guess_ = slot + 1;
    if (open_.values.size() <= slot) open_.values.resize(slot + 1, std::numeric_limits<double>::quiet_NaN());
    open_.values[slot] = value;
}

bool RecordStream::End() {
    if (!isOpen_) return false;
    // Cleared before the sinks run, so that a record whose sink throws is not sent again by the
    // next Open or EndCurrent.
    isOpen_ = false;
    // A channel may have been added since Open. The padding gives the sinks one value for each
    // channel of the task.
    if (open_.values.size() < current_->info.channels.size())
        open_.values.resize(current_->info.channels.size(), std::numeric_limits<double>::quiet_NaN());
    ++records_;
    for (auto& s : sinks_) s->Record(current_->info, open_);
    return true;
}

void RecordStream::Finish() {
    EndCurrent();
    for (auto& s : sinks_) s->Finish();
}

// ---- the store's sink ------------------------------------------------------------------------

namespace {

// A record without a position is still stored and counted, but adds no index entry, step, bounds
// or track point.
bool HasPosition(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Turns the stream into rows of the record and track tables. Records wait in pending_ and values_
// until a batch is full, the task or its columns change, or the task ends; meanwhile the current
// pass gathers its points, length and times until WritePass stores it. Fids, bounds and index
// entries run on across tasks until Finish.
class StoreSink final : public RecordSink {
public:
    explicit StoreSink(Store& store) : store_(store) {}

    void BeginTask(const StreamTask&) override {
        count_ = 0;
        length_ = 0.0;
        havePrevious_ = false;
        pass_ = 0;
        points_.clear();
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        // The statements fit one set of channels, and Flush binds task_ to each row. Held rows
        // must therefore go in under the old layout before Prepare replaces it.
        if (!single_ || columns_ != task.channels.size() || task_ != task.id) {
            Flush();
            Prepare(task);
        }
        // Rows wait here and go in by rows_ per statement: SQLite's cost per statement is
        // larger than its cost per row.
        bool positioned = HasPosition(r.x, r.y);
        Pending& p = pending_[held_];
        p.fid = nextFid_++;
        p.seq = r.seq;
        p.x = r.x;
        p.y = r.y;
        p.status = r.status;
        p.inOperation = r.inOperation ? 1 : 0;
        p.elapsed = r.elapsed;
        p.distance = r.distance;
        p.width = r.width;
        std::string blob = PointBlob(r.x, r.y);
        std::memcpy(p.point, blob.data(), sizeof p.point);
        const std::string& time = times_.Gpkg(r.time);
        p.timeSize = std::min(time.size(), sizeof p.time);
        std::memcpy(p.time, time.data(), p.timeSize);
        // Row k's channel values start at k * columns_. The copy relies on the record having at
        // least columns_ values, which RecordStream::End ensures.
        std::copy(r.values.begin(), r.values.begin() + static_cast<std::ptrdiff_t>(columns_),
                  values_.begin() + static_cast<std::ptrdiff_t>(held_ * columns_));
        // Flush only sets held_ back to 0, so p can still be read for the index entry below.
        if (++held_ == rows_) Flush();
        if (positioned) indexed_.push_back(RtreeEntry{p.fid, r.x, r.x, r.y, r.y});
        ++count_;
        // The step from the last position, in metres (haversine); it belongs to the pass
        // this record is in, so that the passes' lengths add up to the task's.
        double step = 0.0;
        if (positioned) {
            bounds_.Add(r.x, r.y);
            constexpr double kRad = 3.14159265358979323846 / 180.0;
            double cosLat = std::cos(r.y * kRad);
            // A record without a position leaves previous_ alone, so the next step spans the gap.
            // For example, 0.001 degrees due north gives about 111.2 m.
            if (havePrevious_) {
                double dLat = (r.y - previous_.y) * kRad, dLon = (r.x - previous_.x) * kRad;
                double sLat = std::sin(dLat / 2), sLon = std::sin(dLon / 2);
                double a = sLat * sLat + previousCos_ * cosLat * sLon * sLon;
                // The fmin keeps rounding from pushing the argument of asin above 1, which would
                // give NaN and spoil the length sums.
                step = 2 * 6371008.8 * std::asin(std::sqrt(std::fmin(1.0, a)));
            }
            previous_ = {r.x, r.y};
            previousCos_ = cosLat;
            havePrevious_ = true;
        }
        length_ += step;
        // Working passes: a new one starts where "in operation" changes; it begins
        // at the last point of the one before, so that the track has no gaps.
        bool working = r.inOperation != 0;
        // For flags 1, 1, 0 the third record writes pass 1 with two records, then opens pass 2
        // with pass 1's last point and the step from it. passWorking_ keeps its old value until
        // after WritePass, which stores it.
        if (pass_ > 0 && working != passWorking_) {
            std::vector<LonLat> carried;
            if (!points_.empty()) carried.push_back(points_.back());
            WritePass(task.id);
            points_ = std::move(carried);
            passRecords_ = 0;
            passLength_ = 0.0;
        }
        if (pass_ == 0 || working != passWorking_) {
            ++pass_;
            passWorking_ = working;
            passStart_ = r.time;
        }
        if (positioned) points_.push_back({r.x, r.y});
        ++passRecords_;
        passLength_ += step;
        passEnd_ = r.time;
    }

    void EndTask(const StreamTask& task) override {
        Flush();
        // No change of flag closes the last pass, so it is written here.
        if (pass_ > 0 && passRecords_ > 0) WritePass(task.id);
        store_.SetTaskTrack(task.id, count_, length_);
        pass_ = 0;
        passRecords_ = 0;
        passLength_ = 0.0;
        points_.clear();
    }

    void Finish() override {
        // Two opposite corners are enough to extend each table by the whole box; without a
        // positioned record the extents stay untouched.
        if (bounds_.any) {
            store_.Extend("record", bounds_.minX, bounds_.minY);
            store_.Extend("record", bounds_.maxX, bounds_.maxY);
            store_.Extend("track", bounds_.minX, bounds_.minY);
            store_.Extend("track", bounds_.maxX, bounds_.maxY);
        }
        // Has to run while the statements still exist, as any rows left are written through them.
        Flush();
        single_.reset();
        multi_.reset();
        track_.reset();
        store_.IndexRecords(indexed_);
        indexed_.clear();
    }

private:
    // Call only with no rows held: columns_, task_ and values_ are replaced, and held rows would
    // be read with the wrong layout.
    void Prepare(const StreamTask& task) {
        std::string sql = "INSERT INTO record(fid, geom, task_id, seq, time, longitude, latitude, status, in_operation, "
                          "elapsed, distance, width";
        std::string row = "(?,?,?,?,?,?,?,?,?,?,?,?";
        for (const auto& c : task.channels) {
            sql += ", " + QuoteIdentifier(c.column);
            row += ",?";
        }
        row += ")";
        sql += ") VALUES";
        // As many rows a statement as SQLite's limit on bound values allows a task of
        // many channels (at most kRows).
        const auto perRow = static_cast<std::size_t>(12 + task.channels.size());
        const auto limit = static_cast<std::size_t>(sqlite3_limit(store_.Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1));
        // With 40 channels a row binds 52 values, so a limit of 999 gives 19 rows a statement, and
        // a limit of 32766 gives the full 64.
        rows_ = std::max<std::size_t>(1, std::min(kRows, limit / perRow));
        std::string rows;
        for (std::size_t k = 0; k < rows_; ++k) rows += (k ? "," : "") + row;
        single_ = std::make_unique<Statement>(store_.Handle(), sql + row);
        multi_ = std::make_unique<Statement>(store_.Handle(), sql + rows);
        columns_ = task.channels.size();
        task_ = task.id;
        values_.assign(kRows * columns_, 0.0);
        // Looked up once per sink, then counted on in Record, because the index entries need each
        // fid before its row is inserted. A table that never held a row starts at 1.
        if (nextFid_ == 0) {
            // The fids go on from the highest ever given (the table's AUTOINCREMENT counter).
            Statement last(store_.Handle(), "SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'record'), 0), "
                                            "ifnull((SELECT max(fid) FROM record), 0))");
            nextFid_ = (last.Step() ? last.Int(0) : 0) + 1;
        }
    }

    void Flush() {
        if (held_ == 0) return;
        const int perRow = 12 + static_cast<int>(columns_);
        // Parameters count from 1 and row k's follow k * perRow others. With 2 channels a row has
        // 14, so row 1 binds its fid at 15 and its first channel at 27.
        auto bindRow = [&](sqlite3_stmt* s, int base, std::size_t k) {
            const Pending& p = pending_[k];
            auto real = [s](int i, double v) {
                // Only NaN differs from itself.
                if (v != v)
                    sqlite3_bind_null(s, i);
                else
                    sqlite3_bind_double(s, i, v);
            };
            sqlite3_bind_int64(s, base + 1, p.fid);
            // SQLITE_STATIC makes SQLite keep the pointer instead of a copy; pending_ does not
            // change before the statement has run.
            sqlite3_bind_blob(s, base + 2, p.point, sizeof p.point, SQLITE_STATIC);
            sqlite3_bind_int64(s, base + 3, task_);
            sqlite3_bind_int64(s, base + 4, p.seq);
            sqlite3_bind_text(s, base + 5, p.time, static_cast<int>(p.timeSize), SQLITE_STATIC);
            real(base + 6, p.x);
            real(base + 7, p.y);
            sqlite3_bind_int64(s, base + 8, p.status);
            sqlite3_bind_int(s, base + 9, p.inOperation);
            real(base + 10, p.elapsed);
            real(base + 11, p.distance);
            real(base + 12, p.width);
            for (std::size_t i = 0; i < columns_; ++i) real(base + 13 + static_cast<int>(i), values_[k * columns_ + i]);
        };
        auto run = [&](sqlite3_stmt* s) {
            int rc = sqlite3_step(s);
            // Reset so that the statement can be bound again. Old bindings survive a reset, but
            // bindRow sets every parameter anew.
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) Fail("store " + store_.Path() + ": " + sqlite3_errmsg(store_.Handle()));
        };
        if (held_ == rows_) {
            sqlite3_stmt* s = multi_->Raw();
            for (std::size_t k = 0; k < rows_; ++k) bindRow(s, static_cast<int>(k) * perRow, k);
            run(s);
        } else {
            // A partial batch cannot use multi_, whose parameters cover exactly rows_ rows, so its
            // rows go in one by one.
            for (std::size_t k = 0; k < held_; ++k) {
                bindRow(single_->Raw(), 0, k);
                run(single_->Raw());
            }
        }
        held_ = 0;
    }

    // A line string needs two points: a pass of one position is a line of no length at it.
    void WritePass(std::int64_t task) {
        if (!track_)
            track_ = std::make_unique<Statement>(
                store_.Handle(), "INSERT INTO track(geom, task_id, pass, in_operation, start_time, end_time, "
                                 "record_count, length_m) VALUES(?,?,?,?,?,?,?,?)");
        std::vector<LonLat>& line = points_;
        if (line.size() == 1) line.push_back(line[0]);
        const double length = passLength_;
        Statement& s = *track_;
        // A pass without any position still gets its row, with its times and record count but a
        // NULL geometry.
        if (line.empty())
            s.BindNull(1);
        else
            s.BindBlob(1, LineStringBlob(line));
        s.Bind(2, task).Bind(3, static_cast<std::int64_t>(pass_)).Bind(4, static_cast<std::int64_t>(passWorking_ ? 1 : 0));
        s.Bind(5, GpkgTime(passStart_)).Bind(6, GpkgTime(passEnd_)).Bind(7, passRecords_).Bind(8, length);
        s.Run();
    }

    struct Bounds {
        bool any = false;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        void Add(double x, double y) {
            // The first point sets both corners, so that the initial zeros never stretch the box
            // to 0, 0.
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

    // Sizes pending_ and values_, so rows_ must never exceed it.
    static constexpr std::size_t kRows = 64;
    struct Pending {
        std::int64_t fid, seq, status;
        int inOperation;
        double x, y, elapsed, distance, width;
        char point[29];
        char time[32];
        std::size_t timeSize;
    };

    Store& store_;
    std::unique_ptr<Statement> single_, multi_, track_;
    Pending pending_[kRows];
    std::vector<double> values_;
    std::size_t held_ = 0;
    std::size_t rows_ = kRows;  // rows a multi-row statement holds
    // 0 until Prepare has looked up the first free one.
    std::int64_t nextFid_ = 0;
    std::size_t columns_ = 0;
    std::int64_t task_ = 0;
    std::int64_t count_ = 0;
    double length_ = 0.0;
    LonLat previous_;
    double previousCos_ = 1.0;
    double passLength_ = 0.0;
    bool havePrevious_ = false;
    // The number of the current pass, from 1 on in each task; 0 means none has begun.
    int pass_ = 0;
    bool passWorking_ = false;
    double passStart_ = 0.0, passEnd_ = 0.0;
    std::int64_t passRecords_ = 0;
    std::vector<LonLat> points_;
    Bounds bounds_;
    std::vector<RtreeEntry> indexed_;
    TimeText times_;
};

}  // namespace

// The sink keeps a reference, so the store must outlive it.
std::unique_ptr<RecordSink> MakeStoreSink(Store& store) { return std::make_unique<StoreSink>(store); }

}  // namespace vexa
