// The report as HTML and a task's map as SVG.
#include "tools/vexa/report/report_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "report_assets.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"

namespace vexa::report {

namespace {

// The colors of the classes a channel's range is cut into, low to high (perceptually
// even and readable by most color-blind readers), and of the two states of "in operation".
const char* const* const kPalette = kMapPalette;
// Colors are looked up with classes 0 to kClasses - 1, so kPalette must hold at least this many
// entries.
constexpr int kClasses = kMapClasses;
// The color for class -1: a track point before the first value, or a swath without a mean.
const char* const kNoValue = "#b0b0b0";
const char* const kOperationColors[] = {"#8c8c8c", "#1b9e77"};  // out, in operation
// Written through Fixed1, so only one decimal survives: 0.34 would come out as 0.3.
constexpr double kDimOpacity = 0.3;
constexpr double kMapMargin = 24;
// The spacing DrawingOf starts from; it grows when a track keeps too many points.
constexpr double kThinPixels = 1.0;
// The charts use it too, to decide whether empty columns split the band.
constexpr double kGapSeconds = 30;  // a longer silence breaks the track
// The plot between the left and right insets is 720 - 64 - 8 = 648 pixels wide.
constexpr double kChartWidth = 720, kChartHeight = 64, kChartLeft = 64, kChartRight = 8;
constexpr double kLegendHeight = 46;
constexpr double kOverviewWidth = 1100, kOverviewHeight = 420;

// Rounds to a tenth and drops a trailing ".0", which keeps path data short: 12.04 gives "12" and
// 12.46 gives "12.5".
std::string Fixed1(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    std::string s = buffer;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    // A small negative such as -0.04 prints as "-0.0", loses its ".0" above and ends here as "0".
    if (s == "-0") s = "0";
    return s;
}

// A path command with its point: "L12.5 40".
void AppendPoint(std::string& out, char command, double x, double y) {
    out += command;
    out += Fixed1(x);
    out += ' ';
    out += Fixed1(y);
}

// A value for people: up to six significant digits.
std::string Value(double v) {
    if (!std::isfinite(v)) return "–";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

// A value in the page's data: up to six significant digits, null for none.
std::string DataValue(double v) {
    // printf would write "nan" or "inf", neither of which is valid JSON.
    if (!std::isfinite(v)) return "null";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

std::string WithUnit(double v, const std::string& unit) {
    // The dash for a missing value stands alone, without the unit.
    if (!std::isfinite(v)) return "–";
    return unit.empty() ? Value(v) : Value(v) + " " + unit;
}

// A value in a fixed number of digits after the point (-1: six significant digits).
std::string Digits(double v, int decimals) {
    if (decimals < 0 || !std::isfinite(v)) return Value(v);
    char buffer[64];
    // The precision is capped at nine digits, and snprintf cuts whatever would not fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::min(decimals, 9), v);
    std::string text = buffer;
    // Only a text made up of zeros loses its sign: -0.04 with one digit becomes "0.0", while -0.14
    // stays "-0.1".
    if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);  // no "-0.0"
    return text;
}

std::string TotalText(const Total& t) {
    // Checked here although Digits gives a dash as well, because the unit would otherwise be added
    // to it. The result is plain text that the caller has to escape.
    if (!std::isfinite(t.value)) return "–";
    return t.unit.empty() ? Digits(t.value, t.decimals) : Digits(t.value, t.decimals) + " " + t.unit;
}

// JSON for a script element: "</" cannot end the element early.
std::string ScriptJson(const std::string& text) {
    std::string s = JsonString(text), out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

// Local time: at the offset the import recorded, else (filled in by the page's script) the
// reader's own; without the script, UTC.
std::string LocalTime(const Task& t, double when) {
    // The result may be markup (the time element below), so callers insert it without escaping it.
    if (!std::isfinite(when)) return "–";
    if (t.timeZoneHours) return FormatLocalTime(when, *t.timeZoneHours);
    return "<time class=\"local\" data-t=\"" + FormatDouble(when) + "\">" + FormatTime(when, 0) + "</time>";
}

std::string Distance(double metres) {
    if (!std::isfinite(metres)) return "–";
    char buffer[32];
    // The unit is chosen on the unrounded length: 999 gives "999 m" and 1234 gives "1.23 km".
    if (metres >= 1000) std::snprintf(buffer, sizeof buffer, "%.2f km", metres / 1000);
    else std::snprintf(buffer, sizeof buffer, "%.0f m", metres);
    return buffer;
}

// The first and last known time of the records (0 and 1 without any).
std::pair<double, double> TimeSpan(const Records& r) {
    // Takes the first and last finite times in stored order, without comparing them, so it relies
    // on the records being in time order.
    double first = kNaN, last = kNaN;
    for (double t : r.time) {
        if (!std::isfinite(t)) continue;
        if (std::isnan(first)) first = t;
        last = t;
    }
    if (std::isnan(first)) return {0, 1};
    return {first, last};
}

// ---- coloring ------------------------------------------------------------------------

// The class of every drawn point for a channel: 0..kClasses-1, or -1 without a value
// yet (a missing value takes the last one before it). For "in operation" (channel -1)
// the class is the state.
std::vector<int> ClassesOf(const Task& t, int channel, const Range& range, const std::vector<std::size_t>& kept) {
    // Runs parallel to kept: classes[k] belongs to record kept[k], not to record k.
    std::vector<int> classes(kept.size(), -1);
    // Returns before range or a value column is read, so callers may pass an empty range for "in
    // operation".
    if (channel < 0) {
        for (std::size_t k = 0; k < kept.size(); ++k) classes[k] = t.records.inOperation[kept[k]] ? 1 : 0;
        return classes;
    }
    const auto& values = t.records.values[static_cast<std::size_t>(channel)];
    // Classed on the values as the page's data holds them, so that the page's script,
    // drawing the same channel again, gives each point the same class.
    const auto asInPage = [](double v) { return std::strtod(DataValue(v).c_str(), nullptr); };
    // The ends go through the same text rounding as the values; rounding only one side could move
    // a value lying on a break into the neighboring class.
    const double lo = asInPage(range.lo), hi = asInPage(range.hi);
    double last = kNaN;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        double v = values[kept[k]];
        // Values are carried along the kept points only; one held by a record that thinning
        // dropped is not seen here.
        if (std::isfinite(v)) last = v;
        else v = last;
        if (!std::isfinite(v) || range.empty) continue;
        v = asInPage(v);
        const double span = hi - lo;
        // With ends 10 and 20, a value of 15 lies at 0.5 and gets the class floor(0.5 * kClasses).
        // A value equal to the upper end works out as kClasses, one too many, and is brought back
        // by the clamp, as are values beyond either end. A range without width puts its values in
        // the middle class.
        int c = span > 0 ? static_cast<int>(std::floor((v - lo) / span * kClasses)) : kClasses / 2;
        classes[k] = std::clamp(c, 0, kClasses - 1);
    }
    return classes;
}

const char* ColorOf(int channel, int cls) {
    // Tested before the lookup, as -1 would index outside both color tables.
    if (cls < 0) return kNoValue;
    return channel < 0 ? kOperationColors[cls] : kPalette[cls];
}

// What the map draws of a task, worked out once for the page and the SVG.
struct Drawing {
    // Set first: the thinning that fills kept measures in this frame's pixels.
    MapFrame frame;
    std::vector<int> decimals;         // per channel, of its class breaks
    // Ascending indices into the task's records. Anything indexed by k, such as breaks or the
    // result of ClassesOf, must be rebuilt when this changes.
    std::vector<std::size_t> kept;
    std::vector<std::uint8_t> breaks;  // breaks[k]: no line from kept[k-1] to kept[k]
    // Holds an entry for each channel, empty when the channel has no breaks, so that a channel
    // number indexes it directly.
    std::vector<Range> ranges;         // per channel
    int channel = -1;
};

// The points a task's track may be drawn through: a share of what the whole page may
// hold, by the task's records, so that a large medium makes a page that opens quickly
// (a little under one a pixel of track, which leaves room for the swaths' outlines).
constexpr double kPagePoints = 55000, kTaskPointsMin = 1000, kTaskPointsMax = 18000;

// The class breaks of every channel of the page, by its name and unit, so that a color
// means the same value on every map: the robust range of the values of every task
// (those in operation, where a task has enough of them), its ends and the class width
// whole multiples of the channel's resolution.
struct Breaks {
    Range range;
    int decimals = 0;
};
using PageBreaks = std::map<std::pair<std::string, std::string>, Breaks>;

PageBreaks BreaksOf(const std::vector<const Task*>& tasks) {
    // Keyed by name and unit together: two tasks with "Rate" in l/ha share one pool, while "Rate"
    // in kg/ha gets its own, as the numbers could not share a scale.
    std::map<std::pair<std::string, std::string>, std::vector<double>> pooled;
    for (const Task* t : tasks) {
        const Records& r = t->records;
        for (std::size_t c = 0; c < t->channels.size(); ++c) {
            std::vector<double>& into = pooled[{t->channels[c].name, t->channels[c].unit}];
            const std::size_t before = into.size();
            for (std::size_t i = 0; i < r.Size(); ++i)
                if (r.inOperation[i] && std::isfinite(r.values[c][i])) into.push_back(r.values[c][i]);
            // The threshold applies to this task's share, not to the pool. If the pool held 300
            // values and the task added 12, it is cut back to 300, leaving the earlier tasks'
            // values alone, and then takes all finite values of the task.
            if (into.size() - before < 20) {
                into.resize(before);
                for (double v : r.values[c])
                    if (std::isfinite(v)) into.push_back(v);
            }
        }
    }
    PageBreaks breaks;
    for (const auto& [key, values] : pooled) {
        Breaks& b = breaks[key];
        const double resolution = Resolution(values);
        // No mask is passed, because the choice of values in operation was already made while
        // pooling.
        b.range = RoundBreaks(RobustRange(values), resolution, kClasses);
        // RobustRange counted against the raw percentiles. Rounding has moved the ends since, so
        // the counts are taken again for the legend's note to agree with the breaks it stands
        // under.
        b.range.below = b.range.above = 0;
        for (double v : values) {
            b.range.below += v < b.range.lo;
            b.range.above += v > b.range.hi;
        }
        b.decimals = b.range.empty ? 0 : DecimalsOf((b.range.hi - b.range.lo) / kClasses);
        // A resolution finer than the class width may add digits, but at most one. If the width
        // needs none and the resolution two, the result is max(0, min(2, 1)) = 1.
        b.decimals = std::max(b.decimals, std::min(DecimalsOf(resolution), b.decimals + 1));
    }
    return breaks;
}

// Works in a fixed order: the frame, then the thinning that measures in it, then the breaks
// between the points finally kept. The ranges are copied out of breaks, so the drawing does not
// depend on that map afterwards.
Drawing DrawingOf(const Task& t, const RenderOptions& o, const PageBreaks& breaks, double maxPoints = kTaskPointsMax) {
    Drawing d;
    d.frame = FrameFor(t.records, kMapWidth, kMapHeight, kMapMargin);
    // One point a pixel; where that is more than the task may hold, farther apart.
    double spacing = kThinPixels;
    d.kept = ThinTrack(t.records, d.frame, spacing, kGapSeconds);
    // Each round widens the spacing by the excess: 30000 points against a limit of 10000 triple
    // it. Points at state changes and track breaks are kept at any spacing, so the limit may never
    // be reached; hence the fixed number of rounds. Five percent over is accepted.
    for (int round = 0; round < 4 && static_cast<double>(d.kept.size()) > maxPoints * 1.05; ++round) {
        spacing *= static_cast<double>(d.kept.size()) / maxPoints;
        d.kept = ThinTrack(t.records, d.frame, spacing, kGapSeconds);
    }
    // The first point has nothing before it, so its entry stays 1; the loop below starts at the
    // second.
    d.breaks.assign(d.kept.size(), 1);
    for (std::size_t k = 1; k < d.kept.size(); ++k)
        d.breaks[k] = TrackBreaks(t.records, d.kept[k - 1], d.kept[k], kGapSeconds);
    for (const Channel& c : t.channels) {
        // A key that is not found still adds an entry, which keeps ranges and decimals in step
        // with the channels.
        const auto b = breaks.find({c.name, c.unit});
        d.ranges.push_back(b != breaks.end() ? b->second.range : Range{});
        d.decimals.push_back(b != breaks.end() ? b->second.decimals : 0);
    }
    d.channel = DefaultChannel(t, o.colorBy);
    return d;
}

// The track's paths: one per class and state, the dimmed (out of operation) ones first so
// that the work is drawn over them.
std::string TrackPaths(const Task& t, const Drawing& d) {
    // Declared apart so that the reference below has an object to bind to when no channel is
    // selected.
    const Range none;
    const Range& range = d.channel >= 0 ? d.ranges[static_cast<std::size_t>(d.channel)] : none;
    std::vector<int> classes = ClassesOf(t, d.channel, range, d.kept);
    // std::map runs through its keys in ascending order, so the 0 of the dimmed state puts those
    // paths first, and SVG paints later elements over earlier ones.
    std::map<std::pair<int, int>, std::string> paths;  // (dimmed ? 0 : 1, class) -> d
    std::map<std::pair<int, int>, std::size_t> ends;   // where each path's last segment ended
    for (std::size_t k = 1; k < d.kept.size(); ++k) {
        if (d.breaks[k]) continue;
        const std::size_t a = d.kept[k - 1], b = d.kept[k];
        // A segment takes the state and class of the point it starts from.
        const std::pair<int, int> key{t.records.inOperation[a] ? 1 : 0, classes[k - 1]};
        std::string& path = paths[key];
        auto end = ends.find(key);
        // A new move is needed only when this path's last segment did not end at point a. With
        // classes 2, 2, 5, 2 the first two segments run on in the path of class 2, the third goes
        // to class 5, and the fourth, back in class 2, has to start afresh.
        if (end == ends.end() || end->second != k - 1) {
            AppendPoint(path, 'M', d.frame.X(t.records.lon[a]), d.frame.Y(t.records.lat[a]));
        }
        AppendPoint(path, 'L', d.frame.X(t.records.lon[b]), d.frame.Y(t.records.lat[b]));
        ends[key] = k;
    }
    std::string out;
    for (const auto& [key, path] : paths) {
        out += "<path stroke=\"";
        out += ColorOf(d.channel, key.second);
        out += "\"";
        if (key.first == 0) out += " stroke-opacity=\"" + Fixed1(kDimOpacity) + "\"";
        out += " d=\"" + path + "\"/>";
    }
    // A lone point (a task of one position) is drawn as a dot.
    if (paths.empty() && !d.kept.empty()) {
        // Also reached when breaks separate all the kept points; the dot then marks the first of
        // them.
        const std::size_t a = d.kept[0];
        out += "<circle r=\"3\" fill=\"" + std::string(ColorOf(d.channel, classes[0])) + "\" cx=\"" +
               Fixed1(d.frame.X(t.records.lon[a])) + "\" cy=\"" + Fixed1(d.frame.Y(t.records.lat[a])) + "\"/>";
    }
    return out;
}

// A length for the scale bar: 1, 2 or 5 times a power of ten metres, near a fifth of the
// map's width.
double ScaleLength(double metresAcross) {
    const double target = metresAcross / 5;
    // The lower limit keeps the argument of log10 positive when the width is zero.
    double step = std::pow(10.0, std::floor(std::log10(std::max(target, 1e-3))));
    // Tried from the largest down, so the result does not exceed the target: 1200 m across gives a
    // target of 240 and a step of 100; 500 is too long and 200 fits. AxisStep goes the other way
    // and rounds up.
    for (double m : {5.0, 2.0, 1.0})
        if (step * m <= target) return step * m;
    return step;
}

// The rings of polygons as one path's data in map pixels, each ring thinned to the points
// at least minPixels from the last one kept (a ring of fewer than three is left out).
std::string PolygonPath(const Polygons& polygons, const MapFrame& f, double minPixels) {
    std::string out;
    for (const auto& polygon : polygons)
        for (const auto& ring : polygon) {
            std::string part;
            double lastX = kNaN, lastY = kNaN;
            int kept = 0;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const double x = f.X(ring[k].first), y = f.Y(ring[k].second);
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                // The first point passes because kept is still 0, so the NaN start values are
                // never compared. The last point of a ring is exempt from the distance test, so
                // that the outline reaches its recorded end.
                if (kept && k + 1 < ring.size() && std::hypot(x - lastX, y - lastY) < minPixels) continue;
                AppendPoint(part, kept ? 'L' : 'M', x, y);
                lastX = x;
                lastY = y;
                ++kept;
            }
            // The ring is collected in part so that it can be dropped whole: with fewer than three
            // points it encloses no area.
            if (kept >= 3) out += part + "Z";
        }
    return out;
}

// The class of a swath's mean for a channel (-1 without one; for "in operation" 1).
int SwathClass(const Swath& w, int channel, const Range& range) {
    // A swath is the area of a working pass, so it takes the color of the working state.
    if (channel < 0) return 1;
    // A swath may hold fewer values than there are channels; a missing one counts as NaN and gives
    // class -1.
    const double v = static_cast<std::size_t>(channel) < w.values.size() ? w.values[static_cast<std::size_t>(channel)] : kNaN;
    if (!std::isfinite(v) || range.empty) return -1;
    const double span = range.hi - range.lo;
    // The same rule as for track points, so a swath and the track over it share the legend: the
    // upper end falls in the last class and a range without width in the middle one.
    const int c = span > 0 ? static_cast<int>(std::floor((v - range.lo) / span * kClasses)) : kClasses / 2;
    return std::clamp(c, 0, kClasses - 1);
}

// The point spacing for swath and coverage outlines, coarser than the one pixel a track starts
// with.
constexpr double kSwathPixels = 1.5;

// SVG has no depth other than document order, so the order of the appends below is the order of
// painting: the ground, the swaths, the coverage outline, the track, its end markers, and last the
// scale bar and north arrow. Coordinates start at 0,0, which lets RenderTaskSvg shift the whole
// map with a transform.
std::string MapContent(const Task& t, const Drawing& d) {
    const MapFrame& f = d.frame;
    std::string out;
    out += "<rect class=\"ground\" width=\"" + Fixed1(f.width) + "\" height=\"" + Fixed1(f.height) +
           "\" fill=\"#f6f6f1\" stroke=\"#c9c9bf\"/>";
    // The swaths of the working passes, each filled with the class of its mean, under the
    // coverage's outline and the track.
    const Range none;
    const Range& range = d.channel >= 0 ? d.ranges[static_cast<std::size_t>(d.channel)] : none;
    if (!t.swaths.empty()) {
        // Under the even-odd rule an inner ring cuts a hole whichever way it winds, so the rings
        // need no particular direction.
        out += "<g class=\"swaths\" fill-rule=\"evenodd\" fill-opacity=\"0.85\">";
        for (const Swath& w : t.swaths)
            out += "<path fill=\"" + std::string(ColorOf(d.channel, SwathClass(w, d.channel, range))) + "\" d=\"" +
                   PolygonPath(w.polygons, f, kSwathPixels) + "\"/>";
        out += "</g>";
    }
    if (!t.coverage.empty())
        out += "<path class=\"coverage\" fill=\"none\" stroke=\"#1d1d1b\" stroke-width=\"1.2\" d=\"" +
               PolygonPath(t.coverage, f, kSwathPixels) + "\"/>";
    // The track is drawn thinner over swaths, so that their fill stays visible beneath it.
    out += std::string("<g class=\"track\" fill=\"none\" stroke-width=\"") + (t.swaths.empty() ? "3" : "1.5") +
           "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
    out += TrackPaths(t, d);
    out += "</g>";
    // Must return before the scale bar: an empty frame has only the default pixelsPerMetre, so a
    // length drawn from it would mean nothing.
    if (f.empty) {
        out += "<text x=\"" + Fixed1(f.width / 2) + "\" y=\"" + Fixed1(f.height / 2) +
               "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#555\">no positions recorded</text>";
        return out;
    }
    // Start and end of the track.
    if (!d.kept.empty()) {
        const std::size_t a = d.kept.front(), b = d.kept.back();
        out += "<circle class=\"start\" r=\"4.5\" fill=\"#fff\" stroke=\"#111\" stroke-width=\"1.5\" cx=\"" +
               Fixed1(f.X(t.records.lon[a])) + "\" cy=\"" + Fixed1(f.Y(t.records.lat[a])) + "\"><title>start</title></circle>";
        // A rect is placed by its corner, so half its 8 pixels are taken off to center it on the
        // point.
        out += "<rect class=\"end\" width=\"8\" height=\"8\" fill=\"#111\" x=\"" + Fixed1(f.X(t.records.lon[b]) - 4) +
               "\" y=\"" + Fixed1(f.Y(t.records.lat[b]) - 4) + "\"><title>end</title></rect>";
    }
    // Scale bar, bottom left.
    const double across = (f.width - 2 * f.margin) / f.pixelsPerMetre;
    const double metres = ScaleLength(across);
    const double px = metres * f.pixelsPerMetre;
    const double x0 = 12, y0 = f.height - 12;
    char label[32];
    if (metres >= 1000) std::snprintf(label, sizeof label, "%g km", metres / 1000);
    else std::snprintf(label, sizeof label, "%g m", metres);
    // The text's real width is not known here, so the backing box allows 6.5 pixels for each
    // character of the label. A larger font needs a larger allowance.
    out += "<g class=\"scale\" font-size=\"11\" fill=\"#222\"><rect x=\"" + Fixed1(x0 - 4) + "\" y=\"" + Fixed1(y0 - 18) +
           "\" width=\"" + Fixed1(px + 8 + 6.5 * static_cast<double>(std::string(label).size())) +
           "\" height=\"24\" fill=\"#fff\" fill-opacity=\"0.8\"/>";
    out += "<path d=\"M" + Fixed1(x0) + " " + Fixed1(y0 - 4) + "V" + Fixed1(y0) + "H" + Fixed1(x0 + px) + "V" +
           Fixed1(y0 - 4) + "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>";
    out += "<text x=\"" + Fixed1(x0 + px + 4) + "\" y=\"" + Fixed1(y0) + "\">" + label + "</text></g>";
    // North arrow, top right (the projection is north up).
    const double nx = f.width - 20, ny = 12;
    // The lowercase path commands are relative to the tip at nx, ny, so the arrow and its letter
    // move together with those two numbers.
    out += "<g class=\"north\" fill=\"#222\" font-size=\"11\" text-anchor=\"middle\"><path d=\"M" + Fixed1(nx) + " " +
           Fixed1(ny) + "l6 18l-6 -5l-6 5z\"/><text x=\"" + Fixed1(nx) + "\" y=\"" + Fixed1(ny + 30) + "\">N</text></g>";
    return out;
}

std::string ChannelLabel(const Task& t, int channel) {
    // The result is plain text and holds names from the data, so it must be escaped before it goes
    // into the page.
    if (channel < 0) return "in operation";
    const Channel& c = t.channels[static_cast<std::size_t>(channel)];
    return c.unit.empty() ? c.name : c.name + " (" + c.unit + ")";
}

// The legend of one channel: its classes with the range's ends, or the two states.
std::string LegendContent(const Task& t, const Drawing& d, int channel) {
    // The channel is passed apart from d.channel because the page draws a legend for each choice
    // in its list, while the single SVG needs just the selected one.
    std::string out = "<g font-size=\"11\" fill=\"#222\">";
    if (channel < 0) {
        out += "<rect x=\"0\" y=\"6\" width=\"22\" height=\"10\" fill=\"" + std::string(kOperationColors[1]) +
               "\"/><text x=\"28\" y=\"15\">in operation</text>";
        out += "<rect x=\"120\" y=\"6\" width=\"22\" height=\"10\" fill=\"" + std::string(kOperationColors[0]) +
               "\" fill-opacity=\"" + Fixed1(kDimOpacity) + "\"/><text x=\"148\" y=\"15\">not in operation (faint)</text>";
        out += "</g>";
        return out;
    }
    const Range& r = d.ranges[static_cast<std::size_t>(channel)];
    out += "<text x=\"0\" y=\"15\">" + Escape(ChannelLabel(t, channel)) +
           "</text><text x=\"0\" y=\"30\" fill=\"#555\">faint: not in operation</text>";
    // This early return has to close the group opened at the top, as does the one for "in
    // operation".
    if (r.empty) {
        out += "<text x=\"200\" y=\"15\">no values recorded</text></g>";
        return out;
    }
    // The classes with every break, shared by every map of the page.
    const double x0 = 200, w = 40;
    const int decimals = d.decimals[static_cast<std::size_t>(channel)];
    for (int c = 0; c < kClasses; ++c)
        out += "<rect x=\"" + Fixed1(x0 + c * w) + "\" y=\"4\" width=\"" + Fixed1(w) + "\" height=\"12\" fill=\"" +
               kPalette[c] + "\"/>";
    out += "<g font-size=\"9\" text-anchor=\"middle\">";
    // One label more than there are classes, since both ends of the range are labelled. The digits
    // come from BreaksOf, which chose them for the class width.
    for (int c = 0; c <= kClasses; ++c)
        out += "<text x=\"" + Fixed1(x0 + c * w) + "\" y=\"27\">" +
               Escape(Digits(r.lo + (r.hi - r.lo) * c / kClasses, decimals)) + "</text>";
    out += "</g>";
    std::string note;
    // The counts and extremes come from the pooled values of all tasks given to BreaksOf, not from
    // this task alone.
    if (r.below || r.above) {
        note = "2nd to 98th percentile of the page; " + std::to_string(r.below + r.above) + " beyond at the ends (" +
               Value(r.min) + " to " + Value(r.max) + ")";
    } else {
        note = "all values of the page";
    }
    out += "<text x=\"" + Fixed1(x0) + "\" y=\"41\" fill=\"#555\">" + Escape(note) + "</text>";
    out += "</g>";
    return out;
}

// The markers of the track's ends, as the map draws them.
std::string EndMarkers(double x) {
    // The shapes repeat the sizes and colors that MapContent gives the start and end markers;
    // change both together or the legend no longer matches the map. x is the left edge of the
    // block.
    return "<g font-size=\"11\" fill=\"#222\"><circle r=\"4.5\" fill=\"#fff\" stroke=\"#111\" stroke-width=\"1.5\" cx=\"" +
           Fixed1(x + 5) + "\" cy=\"10\"/><text x=\"" + Fixed1(x + 14) + "\" y=\"14\">start</text><rect width=\"8\" "
           "height=\"8\" fill=\"#111\" x=\"" + Fixed1(x + 1) + "\" y=\"22\"/><text x=\"" + Fixed1(x + 14) +
           "\" y=\"30\">end</text></g>";
}

// A channel over time: a band from the smallest to the largest value of each column, a
// column a pixel (fewer when the task's share of the page is small).
std::string ChartSvg(const Task& t, std::size_t channel, double maxPoints) {
    const double plotW = kChartWidth - kChartLeft - kChartRight;
    // A tenth of the point limit, between 60 columns and one a pixel: a limit of 1000 gives 100
    // columns of 6.48 pixels, while 18000 would give 1800 and is held at 648.
    const auto columns = static_cast<std::size_t>(std::clamp(maxPoints / 10, 60.0, plotW));
    const double step = plotW / static_cast<double>(columns);
    const auto& values = t.records.values[channel];
    const auto [t0, t1] = TimeSpan(t.records);
    ChartColumns c = ChartOf(t.records.time, values, t0, t1, columns);
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t k = 0; k < columns; ++k) {
        // ChartOf fills min and max of a column together, so testing one of them is enough.
        if (std::isnan(c.min[k])) continue;
        lo = std::min(lo, c.min[k]);
        hi = std::max(hi, c.max[k]);
    }
    // The data attributes carry the time span and the plot's left edge and width, which is what it
    // takes to turn a horizontal position into a time and back.
    std::string out = "<svg class=\"chart\" viewBox=\"0 0 " + Fixed1(kChartWidth) + " " + Fixed1(kChartHeight) +
                      "\" width=\"" + Fixed1(kChartWidth) + "\" height=\"" + Fixed1(kChartHeight) +
                      "\" data-t0=\"" + FormatDouble(t0) + "\" data-t1=\"" + FormatDouble(t1) + "\" data-left=\"" +
                      Fixed1(kChartLeft) + "\" data-width=\"" + Fixed1(plotW) + "\">";
    const double top = 4, bottom = kChartHeight - 4;
    out += "<rect x=\"" + Fixed1(kChartLeft) + "\" y=\"" + Fixed1(top) + "\" width=\"" + Fixed1(plotW) + "\" height=\"" +
           Fixed1(bottom - top) + "\" fill=\"#fafaf7\" stroke=\"#ddd\"/>";
    // With no column filled, lo and hi are still the infinities they started with.
    if (!(lo <= hi)) {
        out += "<text x=\"" + Fixed1(kChartLeft + 8) + "\" y=\"" + Fixed1(kChartHeight / 2 + 4) +
               "\" font-size=\"11\" fill=\"#555\">no values recorded</text></svg>";
        return out;
    }
    // The axis from and to whole steps of a nice length, labelled in the digits they need.
    const double axisStep = AxisStep(lo, hi);
    const int axisDecimals = DecimalsOf(axisStep);
    if (hi > lo) {
        // The small allowance keeps an end that already lies on a step where it is. With a lo of
        // 0.3 and a step of 0.1 the division gives slightly less than 3, which would otherwise
        // floor to 2 and start the axis at 0.2.
        lo = std::floor(lo / axisStep + 1e-9) * axisStep;
        hi = std::ceil(hi / axisStep - 1e-9) * axisStep;
    }
    const double span = hi > lo ? hi - lo : 1;
    // Larger values are higher up, where y is smaller. A constant channel has no span to scale by
    // and is drawn along the middle.
    auto Y = [&](double v) { return hi > lo ? bottom - (v - lo) / span * (bottom - top) : (top + bottom) / 2; };
    // Runs of columns with values, joined across empty columns unless the silence
    // between them is longer than a break of the track.
    std::vector<std::size_t> filled;
    for (std::size_t k = 0; k < columns; ++k)
        if (!std::isnan(c.min[k])) filled.push_back(k);
    // Falls back to one second in the same way as ChartOf; the two must agree for a column to
    // stand for the same stretch of time.
    const double secondsPerColumn = (t1 > t0 ? t1 - t0 : 1.0) / static_cast<double>(columns);
    std::string d;
    std::size_t k = 0;
    while (k < filled.size()) {
        std::size_t e = k + 1;
        // The difference less one is the number of empty columns between two filled ones. At 10
        // seconds a column, three empty ones make 30 seconds and are bridged, while four start a
        // new run.
        while (e < filled.size() &&
               static_cast<double>(filled[e] - filled[e - 1] - 1) * secondsPerColumn <= kGapSeconds)
            ++e;
        // The run k..e-1: along the largest values and back along the smallest.
        auto X = [&](std::size_t j) { return kChartLeft + (static_cast<double>(filled[j]) + 0.5) * step; };
        for (std::size_t j = k; j < e; ++j) AppendPoint(d, j == k ? 'M' : 'L', X(j), Y(c.max[filled[j]]));
        // j-- > k compares first and then decrements, so the loop covers e-1 down to k without the
        // unsigned index going below zero. A run of a single column encloses no area, so only the
        // stroke set below can show it.
        for (std::size_t j = e; j-- > k;) AppendPoint(d, 'L', X(j), Y(c.min[filled[j]]));
        d += "Z";
        k = e;
    }
    out += "<path d=\"" + d + "\" fill=\"#3b528b\" stroke=\"#3b528b\" stroke-width=\"1\" stroke-linejoin=\"round\"/>";
    out += "<g font-size=\"10\" fill=\"#333\" text-anchor=\"end\"><text x=\"" + Fixed1(kChartLeft - 4) + "\" y=\"" +
           Fixed1(top + 8) + "\">" + Escape(Digits(hi, axisDecimals)) + "</text><text x=\"" + Fixed1(kChartLeft - 4) +
           "\" y=\"" + Fixed1(bottom) + "\">" + Escape(Digits(lo, axisDecimals)) + "</text></g>";
    out += "<line class=\"cursor\" y1=\"" + Fixed1(top) + "\" y2=\"" + Fixed1(bottom) +
           "\" stroke=\"#d62728\" stroke-width=\"1\" display=\"none\"/>";
    out += "</svg>";
    return out;
}

std::string Row(const std::string& name, const std::string& html) {
    // The name is escaped but html goes in as it is, so that cells can hold markup. Whoever calls
    // this has to escape any text taken from the data.
    return "<tr><th>" + Escape(name) + "</th><td>" + html + "</td></tr>";
}

std::string Summary(const Task& t) {
    std::string out = "<table class=\"summary\">";
    out += Row("Farm", Escape(t.farm));
    out += Row("Field", Escape(t.field));
    out += Row("Task type", Escape(t.taskType));
    out += Row("Name", Escape(t.name));
    out += Row("Operator", Escape(t.operatorName));
    out += Row("Machine", Escape(t.machine));
    // Local time (the importing computer's offset, or else the reader's) and UTC.
    auto both = [&](double when) {
        // Written as a std::string because a lambda's return statements must all deduce the same
        // type.
        if (!std::isfinite(when)) return std::string("–");
        return LocalTime(t, when) + "<br>" + FormatTime(when, 0);
    };
    out += Row("Start", both(t.start));
    out += Row("End", both(t.end));
    // The difference is NaN when either time is missing, so one test covers both.
    out += Row("Duration", std::isfinite(t.end - t.start) ? FormatDuration(t.end - t.start) : "–");
    out += Row("Records", std::to_string(t.recordCount));
    out += Row("Distance", Distance(t.distance));
    out += Row(t.workedArea.name, Escape(WithUnit(t.workedArea.value, t.workedArea.unit)));
    for (const Total& total : t.totals) out += Row(total.name, Escape(TotalText(total)));
    out += Row("Task ID", Escape(t.key));
    // What --task takes to pick this one among the tasks a medium imported again gave.
    out += Row("Number in the store", std::to_string(t.id));
    out += "</table>";
    return out;
}

// The data the page's script draws from: the drawn points' positions in map pixels,
// times from the task's start, states and every channel's values.
std::string TrackData(const Task& t, const Drawing& d) {
    const auto& r = t.records;
    // Times are written as tenths of a second after this start, which keeps them short; the start
    // itself is written once in full.
    const double t0 = TimeSpan(r).first;
    std::string out = "{\"t0\":" + FormatDouble(t0) + ",\"tz\":" +
                      (t.timeZoneHours ? DataValue(*t.timeZoneHours) : std::string("null")) +
                      ",\"sel\":" + std::to_string(d.channel);
    // Writes one array with an entry for each kept point, so that a position k means the same
    // point in all the lists.
    auto list = [&](const char* name, auto&& value) {
        out += ",\"";
        out += name;
        out += "\":[";
        for (std::size_t k = 0; k < d.kept.size(); ++k) {
            if (k) out += ',';
            out += value(d.kept[k], k);
        }
        out += "]";
    };
    list("t", [&](std::size_t i, std::size_t) {
        return std::isfinite(r.time[i] - t0) ? Fixed1(r.time[i] - t0) : std::string("null");
    });
    // ThinTrack keeps only records with a position, so x and y need no null, unlike the times.
    list("x", [&](std::size_t i, std::size_t) { return Fixed1(d.frame.X(r.lon[i])); });
    list("y", [&](std::size_t i, std::size_t) { return Fixed1(d.frame.Y(r.lat[i])); });
    out += ",\"op\":\"";
    // States and breaks are packed as one digit a point in a string, shorter than an array with
    // its commas.
    for (std::size_t i : d.kept) out += r.inOperation[i] ? '1' : '0';
    out += "\",\"brk\":\"";
    for (std::uint8_t b : d.breaks) out += b ? '1' : '0';
    out += "\",\"ch\":[";
    for (std::size_t c = 0; c < t.channels.size(); ++c) {
        if (c) out += ',';
        const Range& range = d.ranges[c];
        // Names and units go through ScriptJson because they end up inside a script element, where
        // text is read as it stands.
        out += "{\"name\":" + ScriptJson(t.channels[c].name) + ",\"unit\":" + ScriptJson(t.channels[c].unit) +
               ",\"lo\":" + (range.empty ? "null" : DataValue(range.lo)) +
               ",\"hi\":" + (range.empty ? "null" : DataValue(range.hi)) + ",\"sw\":[";
        for (std::size_t k = 0; k < t.swaths.size(); ++k)
        {
            if (k) out += ',';
            // A swath without a value for this channel still writes null, so that the list stays
            // aligned with the order of the swaths.
            out += DataValue(c < t.swaths[k].values.size() ? t.swaths[k].values[c] : kNaN);
        }
        out += "],\"v\":[";
        for (std::size_t k = 0; k < d.kept.size(); ++k) {
            if (k) out += ',';
            // Gaps are written as null and not filled from the point before, as ClassesOf does
            // when it colors the track.
            out += DataValue(r.values[c][d.kept[k]]);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

std::string TaskTitle(const Task& t) {
    // Falls back to the key when the task has no name. The field is added only if the title does
    // not contain it already: "Spraying North" stays as it is for the field "North" and becomes
    // "Spraying North – South" for "South". The result is not escaped.
    std::string title = t.name.empty() ? t.key : t.name;
    if (!t.field.empty() && title.find(t.field) == std::string::npos) title += " – " + t.field;
    return title;
}

std::string TaskSection(const Task& t, const RenderOptions& o, const PageBreaks& breaks, double maxPoints) {
    // Made once and shared by the map, the legends and the data for the script, so that all three
    // agree on points, ranges and the selected channel.
    Drawing d = DrawingOf(t, o, breaks, maxPoints);
    // The section's id is what the links in Overview and BatchSection point to, so the "task-"
    // form has to stay the same in all three.
    const std::string id = std::to_string(t.id);
    std::string out = "<section class=\"task\" id=\"task-" + id + "\">";
    out += "<h2>" + Escape(TaskTitle(t)) + "</h2>";
    out += "<div class=\"cols\">" + Summary(t) + "<div class=\"mapbox\">";
    out += "<label class=\"colorby\">Color by <select>";
    out += std::string("<option value=\"-1\"") + (d.channel < 0 ? " selected" : "") + ">in operation</option>";
    for (std::size_t c = 0; c < t.channels.size(); ++c)
        out += "<option value=\"" + std::to_string(c) + "\"" + (static_cast<int>(c) == d.channel ? " selected" : "") +
               ">" + Escape(ChannelLabel(t, static_cast<int>(c))) + "</option>";
    out += "</select></label>";
    // The hidden cursor circle is added after MapContent and not inside it, so the standalone SVG
    // does not carry one.
    out += "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Fixed1(d.frame.width) + " " +
           Fixed1(d.frame.height) + "\" width=\"" + Fixed1(d.frame.width) + "\" height=\"" + Fixed1(d.frame.height) +
           "\" role=\"img\" aria-label=\"" + Escape("Map of " + TaskTitle(t)) + "\">" + MapContent(t, d) +
           "<circle class=\"cursor\" r=\"6\" fill=\"none\" stroke=\"#d62728\" stroke-width=\"2.5\" display=\"none\"/></svg>";
    out += "<svg class=\"legend\" viewBox=\"0 0 " + Fixed1(kMapWidth) + " " + Fixed1(kLegendHeight) + "\" width=\"" +
           Fixed1(kMapWidth) + "\" height=\"" + Fixed1(kLegendHeight) + "\">";
    // Starts at -1 to include "in operation". All the legends share the same place, and those not
    // selected are hidden.
    for (int c = -1; c < static_cast<int>(t.channels.size()); ++c)
        out += "<g data-channel=\"" + std::to_string(c) + "\"" + (c == d.channel ? "" : " display=\"none\"") + ">" +
               LegendContent(t, d, c) + "</g>";
    out += EndMarkers(kMapWidth - 64) + "</svg><div class=\"tip\" hidden></div></div></div>";
    if (!t.channels.empty()) {
        out += "<div class=\"charts\">";
        for (std::size_t c = 0; c < t.channels.size(); ++c)
            out += "<figure><figcaption>" + Escape(ChannelLabel(t, static_cast<int>(c))) + "</figcaption>" +
                   ChartSvg(t, c, maxPoints) + "</figure>";
        if (!t.records.time.empty())
            out += "<p class=\"axis\"><span>" + FormatTime(TimeSpan(t.records).first, t.timeZoneHours.value_or(0)) +
                   "</span><span>" + FormatTime(TimeSpan(t.records).second, t.timeZoneHours.value_or(0)) + "</span></p>";
        out += "</div>";
    }
    // The data goes in without Escape: a script element's content is not decoded for entities, so
    // an escaped quote would spoil the JSON.
    out += "<script type=\"application/json\" class=\"track-data\">" + TrackData(t, d) + "</script>";
    out += "</section>\n";
    return out;
}

// Every task of the page on one map: its coverage (else its track, thinned to a few
// pixels), numbered and linked to its section.
std::string Overview(const std::vector<const Task*>& tasks) {
    Records extent;
    for (const Task* t : tasks) {
        const Records& r = t->records;
        for (std::size_t i = 0; i < r.Size(); ++i) {
            if (!std::isfinite(r.lon[i]) || !std::isfinite(r.lat[i])) continue;
            // FrameFor takes the number of records from the time column, so it has to be filled
            // even though only the positions matter for the frame.
            extent.time.push_back(r.time[i]);
            extent.lon.push_back(r.lon[i]);
            extent.lat.push_back(r.lat[i]);
        }
    }
    const MapFrame f = FrameFor(extent, kOverviewWidth, kOverviewHeight, kMapMargin);
    // Without a single position there is nothing to place, and the page gets no overview section.
    if (f.empty) return {};
    std::string out = "<section class=\"overview\"><h2>Overview</h2><svg class=\"overview\" viewBox=\"0 0 " +
                      Fixed1(f.width) + " " + Fixed1(f.height) + "\" width=\"" + Fixed1(f.width) + "\" height=\"" +
                      Fixed1(f.height) + "\" role=\"img\" aria-label=\"Map of every task\"><rect width=\"" +
                      Fixed1(f.width) + "\" height=\"" + Fixed1(f.height) + "\" fill=\"#f6f6f1\" stroke=\"#c9c9bf\"/>";
    for (std::size_t k = 0; k < tasks.size(); ++k) {
        const Task& t = *tasks[k];
        // Steps of three keep neighboring tasks apart in color: the first three take 2, 5 and 8
        // modulo kClasses. The colors are all used before one repeats as long as kClasses is not a
        // multiple of three.
        const char* color = kPalette[(k * 3 + 2) % kClasses];
        out += "<a href=\"#task-" + std::to_string(t.id) + "\"><title>" + Escape(TaskTitle(t)) + "</title>";
        double sx = 0, sy = 0, n = 0;
        if (!t.coverage.empty()) {
            out += "<path fill=\"" + std::string(color) + "\" fill-opacity=\"0.6\" fill-rule=\"evenodd\" stroke=\"" +
                   color + "\" d=\"" + PolygonPath(t.coverage, f, 2) + "\"/>";
        } else {
            std::string path;
            double lastX = kNaN, lastY = kNaN;
            for (std::size_t i = 0; i < t.records.Size(); ++i) {
                const double x = f.X(t.records.lon[i]), y = f.Y(t.records.lat[i]);
                // For the first point the distance from NaN is NaN, and NaN < 3 is false, so the
                // point passes and starts the path.
                if (!std::isfinite(x) || !std::isfinite(y) || std::hypot(x - lastX, y - lastY) < 3) continue;
                AppendPoint(path, path.empty() ? 'M' : 'L', x, y);
                lastX = x;
                lastY = y;
            }
            out += "<path fill=\"none\" stroke-width=\"2\" stroke=\"" + std::string(color) + "\" d=\"" + path + "\"/>";
        }
        for (std::size_t i = 0; i < t.records.Size(); ++i)
            if (std::isfinite(t.records.lon[i]) && std::isfinite(t.records.lat[i])) {
                sx += f.X(t.records.lon[i]);
                sy += f.Y(t.records.lat[i]);
                ++n;
            }
        // The number is placed at the mean pixel position of the task's records. A task without
        // positions has no mean, and the test avoids dividing by zero.
        if (n > 0)
            out += "<text x=\"" + Fixed1(sx / n) + "\" y=\"" + Fixed1(sy / n) +
                   "\" font-size=\"13\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#111\" stroke=\"#fff\" "
                   "stroke-width=\"3\" paint-order=\"stroke\">" + std::to_string(t.id) + "</text>";
        out += "</a>";
    }
    out += "</svg></section>\n";
    return out;
}

std::string BatchSection(const Batch& b) {
    std::int64_t records = 0;
    // Adds up the record counts stored with the tasks, not the lengths of the loaded columns.
    for (const Task& t : b.tasks) records += t.recordCount;
    std::string out = "<section class=\"batch\" id=\"batch-" + std::to_string(b.id) + "\">";
    out += "<h2>Batch " + std::to_string(b.id) + "</h2><p>" + Escape(b.medium) + ", imported " +
           Escape(b.importedAt) + ": " + std::to_string(b.tasks.size()) + (b.tasks.size() == 1 ? " task, " : " tasks, ") +
           std::to_string(records) + " records.</p>";
    out += "<table class=\"tasks\"><thead><tr><th>Task</th><th>Farm</th><th>Field</th><th>Type</th><th>Start (UTC)</th>"
           "<th>Duration</th><th>Records</th><th>Distance</th><th>Worked area</th></tr></thead><tbody>";
    for (const Task& t : b.tasks) {
        out += "<tr><td><a href=\"#task-" + std::to_string(t.id) + "\">" + Escape(TaskTitle(t)) + "</a></td><td>" +
               Escape(t.farm) + "</td><td>" + Escape(t.field) + "</td><td>" + Escape(t.taskType) + "</td><td>" +
               FormatTime(t.start, 0) + "</td><td>" +
               (std::isfinite(t.end - t.start) ? FormatDuration(t.end - t.start) : "–") + "</td><td class=\"n\">" +
               std::to_string(t.recordCount) + "</td><td class=\"n\">" + Distance(t.distance) + "</td><td class=\"n\">" +
               Escape(WithUnit(t.workedArea.value, t.workedArea.unit)) + "</td></tr>";
    }
    out += "</tbody></table></section>\n";
    return out;
}

}  // namespace

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Drops the control characters that XML 1.0 does not allow, since the same text also
            // goes into the SVG file. The cast matters: as a signed char, the bytes of a UTF-8
            // character would be negative and would be dropped here too.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
            out += c;
        }
    }
    return out;
}

std::string FormatDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "–";
    // Rounded before the unit is chosen, so that 59.6 gives "1 min 00 s" and not "60 s".
    auto s = static_cast<long long>(std::llround(seconds));
    char buffer[48];
    if (s < 60) std::snprintf(buffer, sizeof buffer, "%lld s", s);
    else if (s < 3600) std::snprintf(buffer, sizeof buffer, "%lld min %02lld s", s / 60, s % 60);
    else std::snprintf(buffer, sizeof buffer, "%lld h %02lld min", s / 3600, s / 60 % 60);
    return buffer;
}

std::string FormatTime(double when, double offsetHours) {
    if (!std::isfinite(when)) return "–";
    // The offset is rounded to whole minutes, as the zone is shown in hours and minutes; one that
    // is not finite counts as UTC.
    const double offsetSeconds = std::isfinite(offsetHours) ? std::round(offsetHours * 60) * 60 : 0;
    std::string iso = IsoTime(std::floor(when + offsetSeconds + 0.5));
    // "2024-05-15T06:30:02Z" -> "2024-05-15 06:30:02"
    if (iso.size() >= 20 && iso[10] == 'T') {
        iso[10] = ' ';
        iso.pop_back();
    }
    if (offsetSeconds == 0) return iso + " UTC";
    // The sign is printed apart, so the minutes have to be positive: an offset of -3.5 hours is
    // 210 minutes and gives "UTC-03:30".
    const auto minutes = static_cast<long long>(std::llabs(static_cast<long long>(offsetSeconds / 60)));
    char zone[48];
    std::snprintf(zone, sizeof zone, " UTC%c%02lld:%02lld", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return iso + zone;
}

std::string FormatLocalTime(double when, double offsetHours) {
    if (!std::isfinite(when)) return "–";
    const double offsetSeconds = std::isfinite(offsetHours) ? std::round(offsetHours * 60) * 60 : 0;
    // Shifts the time itself and formats it with no offset, so that the text ends in exactly "
    // UTC", the four characters cut off next. The dash for a missing time is shorter than that,
    // which is why such a time returns earlier.
    std::string text = FormatTime(when + offsetSeconds, 0);
    text.resize(text.size() - 4);  // " UTC"
    const auto minutes = static_cast<long long>(std::llabs(static_cast<long long>(offsetSeconds / 60)));
    char zone[48];
    std::snprintf(zone, sizeof zone, " local (UTC%c%02lld:%02lld)", offsetSeconds < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text + zone;
}

std::string RenderHtml(const Report& report, const RenderOptions& o) {
    std::size_t tasks = 0;
    // Kept as a double for the division that works out each task's share below.
    double records = 0;
    for (const Batch& b : report.batches) {
        tasks += b.tasks.size();
        for (const Task& t : b.tasks) records += static_cast<double>(t.records.Size());
    }
    std::string out;
    // The policy in this head forbids loading anything from outside apart from data: images and
    // allows inline style and script. The stylesheet and the script therefore have to be written
    // into the page itself, as is done below.
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
           "script-src 'unsafe-inline'; img-src data:\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    out += "<title>" + Escape("Tasks of " + (report.title.empty() ? BaseName(report.source) : report.title)) + "</title><style>";
    out += kReportCSS;
    out += "</style></head><body>\n<header><h1>" + Escape("Tasks of " + (report.title.empty() ? BaseName(report.source) : report.title)) + "</h1><p>" +
           Escape(report.source) + ": " + std::to_string(report.batches.size()) +
           (report.batches.size() == 1 ? " batch, " : " batches, ") + std::to_string(tasks) +
           (tasks == 1 ? " task" : " tasks") + ". Made " + Escape(o.generatedAt) + " by vexa " + Escape(o.version) +
           ".</p></header>\n<main>\n";
    if (tasks == 0) out += "<p class=\"empty\">The store holds no tasks.</p>\n";
    // Holds pointers into report, which has to outlive this list.
    std::vector<const Task*> all;
    for (const Batch& b : report.batches)
        for (const Task& t : b.tasks) all.push_back(&t);
    // Worked out over all tasks before any section is written, since each section is colored by
    // these shared breaks.
    const PageBreaks breaks = BreaksOf(all);
    if (all.size() > 1) out += Overview(all);
    for (const Batch& b : report.batches) {
        out += BatchSection(b);
        for (const Task& t : b.tasks) {
            // Of 100000 records on the page, a task with 20000 gets 11000 points, and one with
            // 1000 would get 550 and is raised to 1000. A task alone on the page is held at 18000.
            // Because of the lower limit, a page of many small tasks may go over the page's total.
            const double share = records > 0 ? kPagePoints * static_cast<double>(t.records.Size()) / records : 0;
            out += TaskSection(t, o, breaks, std::clamp(share, kTaskPointsMin, kTaskPointsMax));
        }
    }
    // Hands the colors and the dimming to the script, so that they are defined in one place only.
    out += "</main>\n<div id=\"palette\" hidden data-classes=\"";
    for (int c = 0; c < kClasses; ++c) out += std::string(c ? " " : "") + kPalette[c];
    out += "\" data-operation=\"" + std::string(kOperationColors[0]) + " " + kOperationColors[1] + "\" data-none=\"" +
           kNoValue + "\" data-dim=\"" + Fixed1(kDimOpacity) + "\"></div>\n<script>";
    // The script comes last in the body, so the sections and the palette element above already
    // exist when it runs.
    out += kReportJS;
    out += "</script></body></html>\n";
    return out;
}

std::string RenderTaskSvg(const Task& t, const RenderOptions& o) {
    // The breaks come from this task alone, so its colors can stand for other values than on a
    // page where it shares a channel with other tasks. The limit on points is the default,
    // kTaskPointsMax.
    Drawing d = DrawingOf(t, o, BreaksOf({&t}));
    const double title = 40;
    // The title band, the map, a gap of 8 and the legend: a map 300 pixels high gives 40 + 300 + 8
    // + 46 = 394.
    const double height = title + d.frame.height + 8 + kLegendHeight;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      Fixed1(d.frame.width) + " " + Fixed1(height) + "\" width=\"" + Fixed1(d.frame.width) +
                      "\" height=\"" + Fixed1(height) + "\" font-family=\"sans-serif\">\n";
    out += "<title>" + Escape(TaskTitle(t)) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>";
    std::string sub = t.farm;
    if (std::isfinite(t.start)) sub += (sub.empty() ? "" : ", ") + FormatTime(t.start, t.timeZoneHours.value_or(0));
    // Needs no test for an empty text: a finite difference means that the start is finite too, so
    // the line above has already added it.
    if (std::isfinite(t.end - t.start)) sub += ", " + FormatDuration(t.end - t.start);
    out += "<text x=\"0\" y=\"16\" font-size=\"15\" font-weight=\"bold\">" + Escape(TaskTitle(t)) +
           "</text><text x=\"0\" y=\"33\" font-size=\"11\" fill=\"#444\">" + Escape(sub) + "</text>\n";
    out += "<g transform=\"translate(0 " + Fixed1(title) + ")\">" + MapContent(t, d) + "</g>\n";
    // Only the legend of the drawn channel is written, as this file has no script to switch to
    // another.
    out += "<g transform=\"translate(0 " + Fixed1(title + d.frame.height + 8) + ")\">" + LegendContent(t, d, d.channel) +
           EndMarkers(d.frame.width - 64) + "</g>\n</svg>\n";
    return out;
}

}  // namespace vexa::report
