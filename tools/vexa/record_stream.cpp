// The stream of position records and the store's sink.
#include "tools/vexa/record_stream.h"

#include <cmath>
#include <chrono>
#include <limits>

#include <sqlite3.h>

#include "tools/vexa/cli.h"
#include "tools/vexa/gpkg.h"

namespace vexa {

// ---- the stream -------------------------------------------------------------------------

RecordStream::Task& RecordStream::TaskOf(std::int64_t id) {
    Task& t = tasks_[id];
    t.info.id = id;
    return t;
}

void RecordStream::AddChannel(std::int64_t task, const ChannelRow& channel, const std::string& unit) {
    Task& t = TaskOf(task);
    if (t.slotOf.count(channel.id)) return;
    t.slotOf.emplace(channel.id, t.info.channels.size());
    t.info.channels.push_back(StreamChannel{channel.id, channel.name, channel.column, unit});
}

void RecordStream::EndCurrent() {
    if (isOpen_) End();
    if (current_ && current_->begun)
        for (auto& s : sinks_) s->EndTask(current_->info);
    if (current_) {
        std::int64_t id = current_->info.id;
        current_ = nullptr;
        tasks_.erase(id);
    }
}

void RecordStream::BeginTask(std::int64_t task, std::int64_t batch, const std::string& key) {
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
    open_.values.assign(current_->info.channels.size(), std::numeric_limits<double>::quiet_NaN());
    isOpen_ = true;
}

void RecordStream::SetValue(const ChannelRow& channel, const std::string& unit, double value) {
    if (!isOpen_ || !current_) return;
    auto it = current_->slotOf.find(channel.id);
    std::size_t slot;
    if (it == current_->slotOf.end()) {
        AddChannel(current_->info.id, channel, unit);
        slot = current_->info.channels.size() - 1;
    } else {
        slot = it->second;
    }
    if (open_.values.size() <= slot) open_.values.resize(slot + 1, std::numeric_limits<double>::quiet_NaN());
    open_.values[slot] = value;
}

bool RecordStream::End() {
    if (!isOpen_) return false;
    isOpen_ = false;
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

double GreatCircleMetres(double x1, double y1, double x2, double y2) {
    constexpr double kRadius = 6371008.8;
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    double dLat = (y2 - y1) * kRad, dLon = (x2 - x1) * kRad;
    double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(y1 * kRad) * std::cos(y2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kRadius * std::asin(std::sqrt(std::fmin(1.0, a)));
}

// ---- the store's sink ------------------------------------------------------------------------

namespace {

bool HasPosition(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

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
        static bool skip = getenv("SKIPSTORE"); if (skip) { ++count_; return; }
        if (!insert_ || columns_ != task.channels.size() || task_ != task.id) Prepare(task);
        // The hot path: bound in place, without copies.
        sqlite3_stmt* s = insert_->Raw();
        bool positioned = HasPosition(r.x, r.y);
        point_ = PointBlob(r.x, r.y);
        const std::string& time = times_.Gpkg(r.time);
        auto real = [s](int i, double v) {
            if (v != v)
                sqlite3_bind_null(s, i);
            else
                sqlite3_bind_double(s, i, v);
        };
        sqlite3_bind_blob(s, 1, point_.data(), static_cast<int>(point_.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, task.id);
        sqlite3_bind_int64(s, 3, r.seq);
        sqlite3_bind_text(s, 4, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
        real(5, r.x);
        real(6, r.y);
        sqlite3_bind_int64(s, 7, r.status);
        sqlite3_bind_int(s, 8, r.inOperation ? 1 : 0);
        real(9, r.elapsed);
        real(10, r.distance);
        real(11, r.width);
        for (std::size_t i = 0; i < columns_; ++i) real(12 + static_cast<int>(i), r.values[i]);
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) Fail("store " + store_.Path() + ": " + sqlite3_errmsg(store_.Handle()));
        ++count_;
        if (positioned) {
            indexed_.push_back(RtreeEntry{sqlite3_last_insert_rowid(store_.Handle()), r.x, r.x, r.y, r.y});
            bounds_.Add(r.x, r.y);
            if (havePrevious_) length_ += GreatCircleMetres(previous_.x, previous_.y, r.x, r.y);
            previous_ = {r.x, r.y};
            havePrevious_ = true;
        }
        // Working passes: a new one starts where "in operation" changes; it begins
        // at the last point of the one before, so that the track has no gaps.
        bool working = r.inOperation != 0;
        if (pass_ > 0 && working != passWorking_) {
            std::vector<LonLat> carried;
            if (!points_.empty()) carried.push_back(points_.back());
            WritePass(task.id);
            points_ = std::move(carried);
            passRecords_ = 0;
        }
        if (pass_ == 0 || working != passWorking_) {
            ++pass_;
            passWorking_ = working;
            passStart_ = r.time;
        }
        if (positioned) points_.push_back({r.x, r.y});
        ++passRecords_;
        passEnd_ = r.time;
    }

    void EndTask(const StreamTask& task) override {
        if (pass_ > 0 && passRecords_ > 0) WritePass(task.id);
        store_.SetTaskTrack(task.id, count_, length_);
        pass_ = 0;
        passRecords_ = 0;
        points_.clear();
    }

    void Finish() override {
        if (bounds_.any) {
            store_.Extend("record", bounds_.minX, bounds_.minY);
            store_.Extend("record", bounds_.maxX, bounds_.maxY);
            store_.Extend("track", bounds_.minX, bounds_.minY);
            store_.Extend("track", bounds_.maxX, bounds_.maxY);
        }
        insert_.reset();
        track_.reset();
        auto t0 = std::chrono::steady_clock::now();
        store_.IndexRecords(indexed_);
        if (getenv("TIMING")) fprintf(stderr, "rtree %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        indexed_.clear();
    }

private:
    void Prepare(const StreamTask& task) {
        std::string sql = "INSERT INTO record(geom, task_id, seq, time, longitude, latitude, status, in_operation, "
                          "elapsed, distance, width";
        std::string values = "?,?,?,?,?,?,?,?,?,?,?";
        for (const auto& c : task.channels) {
            sql += ", " + QuoteIdentifier(c.column);
            values += ",?";
        }
        insert_ = std::make_unique<Statement>(store_.Handle(), sql + ") VALUES(" + values + ")");
        columns_ = task.channels.size();
        task_ = task.id;
    }

    // A line string needs two points: a pass of one position is a line of no length at it.
    void WritePass(std::int64_t task) {
        if (!track_)
            track_ = std::make_unique<Statement>(
                store_.Handle(), "INSERT INTO track(geom, task_id, pass, in_operation, start_time, end_time, "
                                 "record_count, length_m) VALUES(?,?,?,?,?,?,?,?)");
        std::vector<LonLat> line = points_;
        if (line.size() == 1) line.push_back(line[0]);
        double length = 0.0;
        for (std::size_t i = 1; i < line.size(); ++i)
            length += GreatCircleMetres(line[i - 1].x, line[i - 1].y, line[i].x, line[i].y);
        Statement& s = *track_;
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

    Store& store_;
    std::unique_ptr<Statement> insert_, track_;
    std::size_t columns_ = 0;
    std::int64_t task_ = 0;
    std::int64_t count_ = 0;
    double length_ = 0.0;
    LonLat previous_;
    bool havePrevious_ = false;
    int pass_ = 0;
    bool passWorking_ = false;
    double passStart_ = 0.0, passEnd_ = 0.0;
    std::int64_t passRecords_ = 0;
    std::vector<LonLat> points_;
    Bounds bounds_;
    std::vector<RtreeEntry> indexed_;
    std::string point_;
    TimeText times_;
};

}  // namespace

std::unique_ptr<RecordSink> MakeStoreSink(Store& store) { return std::make_unique<StoreSink>(store); }

}  // namespace vexa
