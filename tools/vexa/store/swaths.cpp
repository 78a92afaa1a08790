// Swaths and coverage with GEOS, and the sink that stores them.
#include "tools/vexa/store/swaths.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include <geos_c.h>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/local_frame.h"
#include "tools/vexa/store/units.h"

namespace vexa {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// How far a pass's line may be straightened (metres).
constexpr double kSimplifyMetres = 0.05;

// A GEOS context of its own (the reentrant API), whose errors end the work with their text.
class Geos {
public:
    Geos() : handle_(GEOS_init_r()) {
        if (!handle_) Fail("store: the geometry engine could not start");
        GEOSContext_setErrorMessageHandler_r(handle_, &Geos::OnError, this);
        GEOSContext_setNoticeMessageHandler_r(handle_, nullptr, nullptr);
    }
    ~Geos() { GEOS_finish_r(handle_); }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    GEOSContextHandle_t H() const { return handle_; }
    [[noreturn]] void Failed(const char* what) const {
        std::string message = "store: the geometry engine failed to ";
        message.append(what);
        if (!error_.empty()) message.append(": ").append(error_);
        Fail(message);
    }
    template <class T>
    T* Check(T* result, const char* what) const {
        if (!result) Failed(what);
        return result;
    }

private:
    static void OnError(const char* message, void* self) { static_cast<Geos*>(self)->error_ = message ? message : ""; }
    GEOSContextHandle_t handle_;
    std::string error_;
};

// A geometry the code owns.
class Geom {
public:
    Geom() = default;
    Geom(const Geos& g, GEOSGeometry* p) : g_(&g), p_(p) {}
    Geom(Geom&& o) noexcept : g_(o.g_), p_(o.p_) { o.p_ = nullptr; }
    Geom& operator=(Geom&& o) noexcept {
        if (this != &o) {
            Reset();
            g_ = o.g_;
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Geom() { Reset(); }
    GEOSGeometry* Get() const { return p_; }
    GEOSGeometry* Release() {
        GEOSGeometry* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    void Reset() {
        if (p_) GEOSGeom_destroy_r(g_->H(), p_);
        p_ = nullptr;
    }
    const Geos* g_ = nullptr;
    GEOSGeometry* p_ = nullptr;
};

bool Positioned(const SwathPoint& p) { return std::isfinite(p.lon) && std::isfinite(p.lat); }

// A run of stretches: a line in the local frame, buffered by half its width.
Geom RunSwath(const Geos& g, const std::vector<double>& xy, double width) {
    auto* seq = g.Check(GEOSCoordSeq_copyFromBuffer_r(g.H(), xy.data(), static_cast<unsigned>(xy.size() / 2), 0, 0),
                        "make a line");
    Geom line(g, g.Check(GEOSGeom_createLineString_r(g.H(), seq), "make a line"));
    // The line without the positions' jitter: a point within a few centimetres of the
    // line through its neighbours adds nothing a map shows, but a joint to buffer and
    // vertices to unite.
    Geom simple(g, g.Check(GEOSSimplify_r(g.H(), line.Get(), kSimplifyMetres), "simplify a pass"));
    return Geom(g, g.Check(GEOSBufferWithStyle_r(g.H(), simple.Get(), width / 2, 8, GEOSBUF_CAP_FLAT, GEOSBUF_JOIN_ROUND,
                                                 5.0),
                           "buffer a pass"));
}

// The union of geometries (taken over), or the one there is.
Geom UnionOf(const Geos& g, std::vector<Geom>& parts) {
    if (parts.empty()) return {};
    if (parts.size() == 1) {
        Geom one = std::move(parts[0]);
        parts.clear();
        return one;
    }
    std::vector<GEOSGeometry*> raw;
    raw.reserve(parts.size());
    for (Geom& p : parts) raw.push_back(p.Release());
    parts.clear();
    Geom collection(g, GEOSGeom_createCollection_r(g.H(), GEOS_GEOMETRYCOLLECTION, raw.data(),
                                                   static_cast<unsigned>(raw.size())));
    if (!collection) {
        for (GEOSGeometry* p : raw) GEOSGeom_destroy_r(g.H(), p);
        g.Failed("collect the swaths");
    }
    return Geom(g, g.Check(GEOSUnaryUnion_r(g.H(), collection.Get()), "unite the swaths"));
}

double AreaOf(const Geos& g, const GEOSGeometry* geom) {
    double area = 0;
    if (!GEOSArea_r(g.H(), geom, &area)) g.Failed("measure an area");
    return area;
}

// The polygons of a geometry in degrees, as a MULTIPOLYGON blob with its envelope.
void ToBlob(const Geos& g, const GEOSGeometry* geom, const LocalFrame& frame, std::string& blob, Envelope2& env,
            bool& empty) {
    std::vector<std::vector<std::vector<LonLat>>> polygons;
    auto ring = [&](const GEOSGeometry* r) {
        std::vector<LonLat> points;
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(g.H(), r);
        unsigned size = 0;
        if (!seq || !GEOSCoordSeq_getSize_r(g.H(), seq, &size)) g.Failed("read a ring");
        points.reserve(size);
        for (unsigned k = 0; k < size; ++k) {
            double x = 0, y = 0;
            if (!GEOSCoordSeq_getXY_r(g.H(), seq, k, &x, &y)) g.Failed("read a ring");
            points.push_back({frame.Lon(x), frame.Lat(y)});
        }
        return points;
    };
    auto polygon = [&](const GEOSGeometry* p) {
        if (GEOSisEmpty_r(g.H(), p)) return;
        std::vector<std::vector<LonLat>> rings;
        rings.push_back(ring(GEOSGetExteriorRing_r(g.H(), p)));
        const int holes = GEOSGetNumInteriorRings_r(g.H(), p);
        for (int h = 0; h < holes; ++h) rings.push_back(ring(GEOSGetInteriorRingN_r(g.H(), p, h)));
        polygons.push_back(std::move(rings));
    };
    const int type = GEOSGeomTypeId_r(g.H(), geom);
    if (type == GEOS_POLYGON) {
        polygon(geom);
    } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
        const int n = GEOSGetNumGeometries_r(g.H(), geom);
        for (int k = 0; k < n; ++k) {
            const GEOSGeometry* part = GEOSGetGeometryN_r(g.H(), geom, k);
            if (GEOSGeomTypeId_r(g.H(), part) == GEOS_POLYGON) polygon(part);
        }
    }
    blob = MultiPolygonBlob(polygons);
    empty = polygons.empty();
    if (empty) return;
    env = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : polygons)
        for (const LonLat& q : p[0]) {
            env.minX = std::fmin(env.minX, q.x);
            env.maxX = std::fmax(env.maxX, q.x);
            env.minY = std::fmin(env.minY, q.y);
            env.maxY = std::fmax(env.maxY, q.y);
        }
}

}  // namespace

TaskCoverage CoverageOf(const std::vector<SwathPoint>& points, const SwathLimits& limits,
                        const std::atomic<bool>* stop) {
    TaskCoverage out;
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    double lonMin = INFINITY, lonMax = -INFINITY, latMin = INFINITY, latMax = -INFINITY;
    for (const SwathPoint& p : points) {
        if (!Positioned(p)) continue;
        lonMin = std::min(lonMin, p.lon);
        lonMax = std::max(lonMax, p.lon);
        latMin = std::min(latMin, p.lat);
        latMax = std::max(latMax, p.lat);
    }
    const bool anyPosition = lonMin <= lonMax;
    const LocalFrame frame = anyPosition ? LocalFrame::Around(lonMin, lonMax, latMin, latMax) : LocalFrame{};
    Geos g;
    std::vector<Geom> passGeoms;
    std::vector<Geom> runs;
    std::vector<double> run;  // x, y pairs in metres
    double runWidth = 0;
    auto endRun = [&] {
        if (run.size() >= 4) {
            Geom s = RunSwath(g, run, runWidth);
            if (!GEOSisEmpty_r(g.H(), s.Get())) runs.push_back(std::move(s));
        }
        run.clear();
    };
    int pass = 0;
    PassSwath* current = nullptr;
    auto endPass = [&] {
        if (!current) return;
        endRun();
        Geom united = UnionOf(g, runs);
        if (united) {
            current->area = AreaOf(g, united.Get());
            ToBlob(g, united.Get(), frame, current->blob, current->envelope, current->empty);
            if (!current->empty) passGeoms.push_back(std::move(united));
        }
        if (current->empty) current->blob = MultiPolygonBlob({});
        current = nullptr;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        const SwathPoint& p = points[i];
        if (i == 0 || p.inOperation != points[i - 1].inOperation) {
            endPass();
            if (stopped()) return out;
            ++pass;
            if (p.inOperation) {
                out.passes.push_back(PassSwath{});
                current = &out.passes.back();
                current->pass = pass;
                current->first = i;
                current->width = kNaN;
            }
        }
        if (!p.inOperation) continue;
        current->last = i;
        bool ok = i > 0 && Positioned(p) && Positioned(points[i - 1]) && std::isfinite(p.elapsed) && p.elapsed >= 0 &&
                  p.elapsed <= limits.gapSeconds && std::isfinite(p.width) && p.width > 0;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0, step = 0;
        if (ok) {
            x0 = frame.East(points[i - 1].lon);
            y0 = frame.North(points[i - 1].lat);
            x1 = frame.East(p.lon);
            y1 = frame.North(p.lat);
            // sqrt, correctly rounded everywhere, so that every platform's store holds the
            // same lengths (hypot is not the same function on all of them).
            step = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
            ok = step <= limits.maxSpeed * std::max(p.elapsed, 1.0);
        }
        if (!ok || (!run.empty() && p.width != runWidth)) endRun();
        if (!ok) continue;
        if (run.empty()) {
            run.push_back(x0);
            run.push_back(y0);
            runWidth = p.width;
            if (std::isnan(current->width)) current->width = p.width;
        }
        run.push_back(x1);
        run.push_back(y1);
        current->length += step;
    }
    endPass();
    if (stopped()) return out;
    for (const PassSwath& s : out.passes) out.swathArea += s.area;
    Geom all = UnionOf(g, passGeoms);
    if (all) {
        out.covered = AreaOf(g, all.Get());
        ToBlob(g, all.Get(), frame, out.blob, out.envelope, out.empty);
    }
    if (out.empty) out.blob = MultiPolygonBlob({});
    // What the passes worked beyond their union; rounding keeps it from going below 0.
    out.overlap = std::max(0.0, out.swathArea - out.covered);
    if (out.overlap < 1e-9 * std::max(1.0, out.swathArea)) out.overlap = 0;
    return out;
}

// ---- the sink ---------------------------------------------------------------------------------

namespace {

// A task's records as the swaths need them, with the swath table's columns of its channels.
struct TaskPoints {
    StreamTask task;
    std::vector<SwathPoint> points;
    std::vector<double> times;
    std::vector<std::vector<double>> values;  // a column per channel, a value per point
    bool positioned = false;
    std::vector<std::size_t> slots;     // the channels with a column in the swath table
    std::vector<std::string> columns;   // and those columns

    void Clear() {
        points.clear();
        times.clear();
        values.clear();
        positioned = false;
        slots.clear();
        columns.clear();
    }
};

class SwathSink final : public RecordSink {
public:
    explicit SwathSink(StoreEngine& store) : store_(store) {}
    ~SwathSink() override { Abandon(); }
    SwathSink(const SwathSink&) = delete;
    SwathSink& operator=(const SwathSink&) = delete;

    void RunBeside() override {
        if (worker_.joinable()) return;
        worker_ = std::thread([this] { Work(); });
    }

    void Abandon() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    void BeginTask(const StreamTask&) override {
        if (failed_.load(std::memory_order_relaxed)) WriteHeld();
        current_.Clear();
    }

    void Record(const StreamTask& task, const StreamRecord& r) override {
        if (failed_.load(std::memory_order_relaxed)) WriteHeld();
        TaskPoints& t = current_;
        SwathPoint p;
        p.lon = r.x;
        p.lat = r.y;
        p.elapsed = r.elapsed;
        p.width = r.width;
        p.inOperation = r.inOperation != 0;
        t.points.push_back(p);
        t.times.push_back(r.time);
        if (t.positioned == false && std::isfinite(r.x) && std::isfinite(r.y)) t.positioned = true;
        const std::size_t channels = task.channels.size();
        if (t.values.size() < channels) t.values.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            auto& column = t.values[c];
            // A channel the task gained later has no values before it.
            if (column.size() < t.points.size() - 1) column.resize(t.points.size() - 1, kNaN);
            column.push_back(c < r.values.size() ? r.values[c] : kNaN);
        }
    }

    void EndTask(const StreamTask& task) override {
        TaskPoints& t = current_;
        for (auto& column : t.values) column.resize(t.points.size(), kNaN);
        t.task = task;
        // The channels' columns in the swath table, as they stand at the task's end.
        for (std::size_t c = 0; c < task.channels.size(); ++c) {
            std::string column = store_.SwathColumnOf(task.channels[c].column);
            if (column.empty()) continue;
            t.slots.push_back(c);
            t.columns.push_back(std::move(column));
        }
        if (!worker_.joinable()) {
            const auto begun = std::chrono::steady_clock::now();
            const TaskCoverage cov = CoverageOf(t.points, limits_);
            Write(t, cov, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
            t.Clear();
            return;
        }
        // The task before goes into the store first; this one's geometry is worked out
        // while the next task's records are written.
        WriteHeld();
        std::swap(current_, held_);
        current_.Clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = queued_ = true;
            done_ = false;
        }
        wake_.notify_all();
    }

    void Finish() override { WriteHeld(); }

private:
    // The worker: works out the held task's geometry, one task at a time.
    void Work() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return queued_ || closing_; });
                if (closing_) return;
                queued_ = false;
            }
            const auto begun = std::chrono::steady_clock::now();
            TaskCoverage cov;
            std::exception_ptr failure;
            try {
                cov = CoverageOf(held_.points, limits_, &stop_);
            } catch (...) {
                failure = std::current_exception();
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                result_ = std::move(cov);
                failure_ = failure;
                ms_ = ms;
                done_ = true;
                if (failure) failed_ = true;
            }
            wake_.notify_all();
        }
    }

    // Waits for the held task's geometry and writes it (raising the worker's failure).
    void WriteHeld() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!holding_) return;
            wake_.wait(lock, [this] { return done_ || closing_; });
            if (!done_) return;
            holding_ = false;
            if (failure_) std::rethrow_exception(failure_);
        }
        Write(held_, result_, ms_);
        held_.Clear();
        result_ = TaskCoverage{};
    }

    void Write(const TaskPoints& t, const TaskCoverage& cov, double ms) {
        WriteSwaths(t, cov);
        std::int64_t swaths = 0;
        for (const PassSwath& p : cov.passes) swaths += p.empty ? 0 : 1;
        if (!cov.empty) {
            CoverageRow row;
            row.geometry = cov.blob;
            row.minX = cov.envelope.minX;
            row.minY = cov.envelope.minY;
            row.maxX = cov.envelope.maxX;
            row.maxY = cov.envelope.maxY;
            row.covered = cov.covered;
            row.overlap = cov.overlap;
            row.swaths = swaths;
            store_.AddCoverage(t.task.id, row);
        }
        store_.SetTaskCoverage(t.task.id, t.positioned ? cov.covered : kNaN, t.positioned ? cov.overlap : kNaN);
        WriteTotals(t);
        Detail("task %lld: %lld swaths, %.0f m2 covered, %.0f m2 again, in %.1f ms", static_cast<long long>(t.task.id),
               static_cast<long long>(swaths), cov.covered, cov.overlap, ms);
    }

    // The weight of a record's values: the time they held, up to the record (a gap holds none).
    double Weight(const TaskPoints& t, std::size_t i) const {
        const double e = t.points[i].elapsed;
        return std::isfinite(e) && e > 0 && e <= limits_.gapSeconds ? e : 0.0;
    }

    void WriteSwaths(const TaskPoints& t, const TaskCoverage& cov) {
        // A time-weighted mean of each channel with a column over the pass.
        std::vector<SwathRow> rows;
        for (const PassSwath& p : cov.passes) {
            if (p.empty) continue;
            SwathRow row;
            row.geometry = p.blob;
            row.minX = p.envelope.minX;
            row.minY = p.envelope.minY;
            row.maxX = p.envelope.maxX;
            row.maxY = p.envelope.maxY;
            row.pass = p.pass;
            row.start = t.times[p.first];
            row.end = t.times[p.last];
            row.records = static_cast<std::int64_t>(p.last - p.first + 1);
            row.length = p.length;
            row.area = p.area;
            row.width = p.width;
            for (std::size_t c : t.slots) row.means.push_back(Mean(t, t.values[c], p.first, p.last));
            rows.push_back(std::move(row));
        }
        store_.AddSwaths(t.task.id, t.columns, rows);
    }

    double Mean(const TaskPoints& t, const std::vector<double>& v, std::size_t first, std::size_t last) const {
        double sum = 0, weights = 0, plain = 0;
        std::size_t n = 0;
        for (std::size_t i = first; i <= last; ++i) {
            if (!std::isfinite(v[i])) continue;
            const double w = Weight(t, i);
            sum += v[i] * w;
            weights += w;
            plain += v[i];
            ++n;
        }
        if (weights > 0) return sum / weights;
        return n ? plain / static_cast<double>(n) : kNaN;
    }

    // A flow integrated over the time in operation: each record's value over its elapsed time.
    void WriteTotals(const TaskPoints& t) {
        for (std::size_t c = 0; c < t.task.channels.size(); ++c) {
            const StreamChannel& ch = t.task.channels[c];
            if (ch.rateOf >= 0) continue;
            const UnitCodes codes{static_cast<LONG>(ch.unitCode), static_cast<LONG>(ch.perUnitCode)};
            const double per = FlowSeconds(codes);
            if (per <= 0) continue;
            double total = 0, seconds = 0;
            for (std::size_t i = 0; i < t.points.size(); ++i) {
                if (!t.points[i].inOperation || !std::isfinite(t.values[c][i])) continue;
                const double w = Weight(t, i);
                total += t.values[c][i] * w / per;
                seconds += w;
            }
            store_.AddTaskTotal(t.task.id, ch.id, ch.name, total, AppliedUnit(codes), seconds);
        }
    }

    StoreEngine& store_;
    SwathLimits limits_;
    TaskPoints current_;  // the task whose records come in

    // Beside a stream on threads: the task before, whose geometry the worker works out,
    // and its result. held_ is the worker's while it works, else the store thread's.
    TaskPoints held_;
    TaskCoverage result_;
    double ms_ = 0;
    std::exception_ptr failure_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool holding_ = false;  // held_ waits to be written
    bool queued_ = false, done_ = false, closing_ = false;
    std::atomic<bool> stop_{false};    // read by the worker between passes
    std::atomic<bool> failed_{false};  // the worker failed: the store thread raises it soon
};

}  // namespace

std::unique_ptr<RecordSink> MakeSwathSink(StoreEngine& store) { return std::make_unique<SwathSink>(store); }

}  // namespace vexa
