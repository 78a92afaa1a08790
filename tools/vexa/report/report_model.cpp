// The report's measurements: ranges, the default channel, the projection, thinning.
#include "tools/vexa/report/report_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "tools/vexa/base/class_breaks.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/store/local_frame.h"

namespace vexa::report {

namespace {

// Turns a task's record columns into the numbers its map and charts are drawn from: value ranges,
// axis steps, a projection, thinned indices, column extremes and a length. The functions keep no
// state and leave the records unchanged. FrameFor has to run before ThinTrack, because thinning
// measures distances in the frame's pixels; TrackBreaks then applies the same position and time
// tests to the kept indices. A record without a finite position ends a run of track in both, while
// TrackLength measures straight across it.
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6371008.8;  // metres, mean radius

std::string Lower(std::string text) {
    // The cast comes first because std::tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }


bool HasPosition(const Records& r, std::size_t i) { return std::isfinite(r.lon[i]) && std::isfinite(r.lat[i]); }

}  // namespace

Range RobustRange(const std::vector<double>& values, const std::vector<std::uint8_t>* mask) {
    std::vector<double> v;
    v.reserve(values.size());
    if (mask) {
        // Values past the end of a shorter mask count as not set.
        for (std::size_t i = 0; i < values.size() && i < mask->size(); ++i)
            if ((*mask)[i] && std::isfinite(values[i])) v.push_back(values[i]);
        // Fewer than 20 masked values are dropped so that the next step falls back to all finite
        // ones: 19 set among 500 give a range over the 500.
        if (v.size() < 20) v.clear();
    }
    if (v.empty())
        for (double x : values)
            if (std::isfinite(x)) v.push_back(x);
    Range r;
    if (v.empty()) return r;
    r.empty = false;
    r.min = *std::min_element(v.begin(), v.end());
    r.max = *std::max_element(v.begin(), v.end());
    // Too few values for percentiles: the ends are the extremes, so below and above stay 0.
    if (v.size() < 20) {
        r.lo = r.min;
        r.hi = r.max;
        return r;
    }
    r.lo = Quantile(v, 0.02);
    r.hi = Quantile(v, 0.98);
    for (double x : v) {
        r.below += x < r.lo;
        r.above += x > r.hi;
    }
    return r;
}

Range RoundBreaks(Range r, double resolution, int classes) {
    if (r.empty || classes <= 0) return r;
    // The qualified call reaches the base function, which adjusts lo and hi of this copy. The
    // below and above counts still refer to the old ends; BreaksOf counts them again.
    vexa::RoundBreaks(r.lo, r.hi, resolution, classes);
    return r;
}

double AxisStep(double lo, double hi) {
    // A flat range takes its magnitude, at least 1, so that log10 below gets a positive number.
    const double span = hi > lo ? hi - lo : std::max(std::fabs(hi), 1.0);
    const double target = span / 4;
    // For a span of 30 the target is 7.5 and the power 1; 1, 2 and 5 fall short, so the step is
    // 10.
    const double power = std::pow(10.0, std::floor(std::log10(target)));
    for (double m : {1.0, 2.0, 5.0})
        if (power * m >= target) return power * m;
    return power * 10;
}

bool SameChannel(const std::string& given, const std::string& name) {
    return given == name || FoldCase(given) == FoldCase(name);
}

int DefaultChannel(const Task& task, const std::string& preferred) {
    if (!preferred.empty()) {
        for (std::size_t c = 0; c < task.channels.size(); ++c)
            if (task.channels[c].name == preferred) return static_cast<int>(c);
        // Tested between the exact and the case-blind match: a channel spelled exactly as
        // preferred wins over the pseudo-channel, which wins over one differing in case.
        if (SameChannel(preferred, kInOperation)) return -1;
        for (std::size_t c = 0; c < task.channels.size(); ++c)
            if (SameChannel(preferred, task.channels[c].name)) return static_cast<int>(c);
    }
    auto hasValues = [&](std::size_t c) {
        // A channel without a column in values counts as having no values.
        if (c >= task.records.values.size()) return false;
        for (double v : task.records.values[c])
            if (std::isfinite(v)) return true;
        return false;
    };
    // A rate per area first ("l/ha", "kg/ha"), then a flow, dose or rate of what is applied.
    for (std::size_t c = 0; c < task.channels.size(); ++c) {
        const std::string unit = Lower(task.channels[c].unit);
        if ((Contains(unit, "/ha") || Contains(unit, "/m2") || Contains(unit, "/ac")) && hasValues(c))
            return static_cast<int>(c);
    }
    for (std::size_t c = 0; c < task.channels.size(); ++c) {
        const std::string name = Lower(task.channels[c].name);
        const bool rateLike = Contains(name, "rate") || Contains(name, "flow") || Contains(name, "dose") ||
                              Contains(name, "applic");
        // Rules out names that also contain a rate word, such as "Fuel flow".
        const bool other = Contains(name, "fuel") || Contains(name, "engine") || Contains(name, "oil") ||
                           Contains(name, "air") || Contains(name, "data");
        if (rateLike && !other && hasValues(c)) return static_cast<int>(c);
    }
    return -1;
}

MapFrame FrameFor(const Records& r, double maxWidth, double maxHeight, double margin) {
    MapFrame f;
    f.margin = margin;
    double lonMin = INFINITY, lonMax = -INFINITY, latMin = INFINITY, latMax = -INFINITY;
    for (std::size_t i = 0; i < r.Size(); ++i) {
        if (!HasPosition(r, i)) continue;
        lonMin = std::min(lonMin, r.lon[i]);
        lonMax = std::max(lonMax, r.lon[i]);
        latMin = std::min(latMin, r.lat[i]);
        latMax = std::max(latMax, r.lat[i]);
    }
    // Without positions the limits are still infinite and inverted. The frame then stays marked
    // empty, with a size but no usable scale.
    if (!(lonMin <= lonMax)) {
        f.width = maxWidth;
        f.height = std::min(maxHeight, maxWidth * 0.5);
        f.cx = f.width / 2;
        f.cy = f.height / 2;
        return f;
    }
    f.empty = false;
    // The frame the store works out the task's swaths in.
    const LocalFrame local = LocalFrame::Around(lonMin, lonMax, latMin, latMax);
    f.lon0 = local.lon0;
    f.lat0 = local.lat0;
    f.metresPerDegLat = local.metresPerDegLat;
    f.metresPerDegLon = local.metresPerDegLon;
    // At least a metre, so that a single position does not divide by zero below.
    const double spanX = std::max((lonMax - lonMin) * f.metresPerDegLon, 1.0);
    const double spanY = std::max((latMax - latMin) * f.metresPerDegLat, 1.0);
    const double innerW = maxWidth - 2 * margin, innerH = maxHeight - 2 * margin;
    // The smaller scale lets both directions fit: 900 x 600 pixels for 300 x 300 m gives min(3, 2)
    // = 2 pixels a metre.
    f.pixelsPerMetre = std::min(innerW / spanX, innerH / spanY);
    // A frame no flatter than a quarter of its width, so that the scale bar and the
    // north arrow have room beside a narrow strip.
    f.width = maxWidth;
    // std::clamp needs maxWidth / 4 to be no more than maxHeight.
    f.height = std::clamp(spanY * f.pixelsPerMetre + 2 * margin, maxWidth / 4, maxHeight);
    f.cx = f.width / 2;
    f.cy = f.height / 2;
    return f;
}

bool TrackBreaks(const Records& r, std::size_t from, std::size_t to, double gapSeconds) {
    if (!HasPosition(r, from) || !HasPosition(r, to)) return true;
    // Checks the records in between too, since thinning may have dropped one that breaks the
    // track.
    for (std::size_t i = from + 1; i <= to; ++i) {
        if (!HasPosition(r, i)) return true;
        // Negated so that a NaN time counts as a break.
        if (!(r.time[i] - r.time[i - 1] <= gapSeconds)) return true;
    }
    return false;
}

std::vector<std::size_t> ThinTrack(const Records& r, const MapFrame& f, double minPixels, double gapSeconds) {
    std::vector<std::size_t> kept;
    const std::size_t n = r.Size();
    // The index n is never valid, so it stands for "none" here and in lastWithPosition.
    std::size_t last = n;  // the last record kept
    double lx = 0, ly = 0;
    std::size_t lastWithPosition = n;
    for (std::size_t i = 0; i < n; ++i) {
        const bool position = HasPosition(r, i);
        const bool gapBefore =
            i > 0 && (!position || !HasPosition(r, i - 1) || !(r.time[i] - r.time[i - 1] <= gapSeconds));
        if (gapBefore && lastWithPosition != n && lastWithPosition != last) {
            // The track ends here: its last point is drawn.
            kept.push_back(lastWithPosition);
            // lx and ly may stay stale: the next record with a position has gapBefore set and is
            // kept without the distance test.
            last = lastWithPosition;
        }
        if (!position) continue;
        const double x = f.X(r.lon[i]), y = f.Y(r.lat[i]);
        // The test for n comes first, as it guards the read of inOperation[last].
        bool keep = last == n || gapBefore || r.inOperation[i] != r.inOperation[last];
        if (!keep) keep = std::hypot(x - lx, y - ly) >= minPixels;
        if (keep) {
            kept.push_back(i);
            last = i;
            lx = x;
            ly = y;
        }
        lastWithPosition = i;
    }
    if (lastWithPosition != n && lastWithPosition != last) kept.push_back(lastWithPosition);
    return kept;
}

ChartColumns ChartOf(const std::vector<double>& time, const std::vector<double>& values, double t0, double t1,
                     std::size_t columns) {
    ChartColumns c;
    c.min.assign(columns, kNaN);
    c.max.assign(columns, kNaN);
    if (columns == 0) return c;
    const double span = t1 > t0 ? t1 - t0 : 1.0;
    for (std::size_t i = 0; i < time.size() && i < values.size(); ++i) {
        const double v = values[i];
        if (!std::isfinite(v) || !std::isfinite(time[i])) continue;
        double at = (time[i] - t0) / span * static_cast<double>(columns);
        // A time equal to t1 lands on the column count and is moved into the last column; times
        // outside the span go to the end columns.
        auto k = static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(columns - 1)));
        // An unfilled column holds NaN, which compares false, so it is tested apart.
        if (std::isnan(c.min[k]) || v < c.min[k]) c.min[k] = v;
        if (std::isnan(c.max[k]) || v > c.max[k]) c.max[k] = v;
    }
    return c;
}

double TrackLength(const Records& r) {
    double total = 0;
    std::size_t prev = r.Size();
    for (std::size_t i = 0; i < r.Size(); ++i) {
        if (!HasPosition(r, i)) continue;
        if (prev != r.Size()) {
            const double p1 = r.lat[prev] * kPi / 180, p2 = r.lat[i] * kPi / 180;
            const double dp = p2 - p1, dl = (r.lon[i] - r.lon[prev]) * kPi / 180;
            const double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
            // Rounding can take the haversine root just above 1, where asin would give NaN.
            total += 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
        }
        prev = i;
    }
    return total;
}

}  // namespace vexa::report
