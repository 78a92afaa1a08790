#pragma once
// The report's model: what `vexa report` shows, apart from where it came from. The
// loader (report_store.cpp) fills it from the store; the renderer (report_render.h)
// turns it into the page or a task's map. The helpers below are the measurements the
// renderer draws with: a task's local projection, the robust range of a channel, the
// default channel to color by, and the thinning of a track to the pixels it can show.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/vexa/base/class_breaks.h"

namespace vexa::report {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Channel {
    std::string name;
    std::string unit;  // its symbol, empty when it has none
};

struct Total {
    std::string name;
    double value = kNaN;
    std::string unit;
    int decimals = -1;  // digits after the point it is shown with; -1: six significant digits
};

// A multi-polygon in degrees: polygons of rings (the exterior, then its holes) of
// (longitude, latitude).
using Polygons = std::vector<std::vector<std::vector<std::pair<double, double>>>>;

// The area a working pass covered, with the pass's time-weighted mean of each channel
// (values[c] for channels[c], NaN when the store holds none).
struct Swath {
    std::int64_t pass = 0;
    Polygons polygons;
    std::vector<double> values;
};

// A task's records, one column per quantity, in time order. values[c][i] is the value of
// channels[c] in record i (NaN when the record has none).
struct Records {
    std::vector<double> time;  // seconds since 1970-01-01 UTC
    std::vector<double> lon, lat;  // degrees, NaN when the record has no position
    std::vector<std::int64_t> status;
    std::vector<std::uint8_t> inOperation;
    std::vector<std::vector<double>> values;
    std::size_t Size() const { return time.size(); }
};

struct Task {
    std::int64_t id = 0;
    std::string key;  // the task's id on the medium
    std::string name, farm, field, taskType, operatorName, machine;
    double start = kNaN, end = kNaN;  // seconds since 1970-01-01 UTC
    std::optional<double> timeZoneHours;  // the console's offset from UTC, when known
    std::int64_t recordCount = 0;
    double distance = kNaN;  // metres
    Total workedArea{"Worked area", kNaN, {}};
    std::vector<Total> totals;
    std::vector<Channel> channels;
    Records records;
    std::vector<Swath> swaths;  // by pass; none in a store without them
    Polygons coverage;          // the union of the swaths
};

struct Batch {
    std::int64_t id = 0;
    std::string medium, importedAt;
    std::vector<Task> tasks;
};

struct Report {
    std::string source;  // the store's path, as named
    // What the page's title names: the store file's name, or a server store's database
    // (and schema); empty: the last part of source.
    std::string title;
    std::vector<Batch> batches;
};

// ---- measurements -----------------------------------------------------------------------

// The range a channel is colored over: its 2nd to 98th percentile, so that a few wild
// values do not wash out the rest (they take the end colors). With a mask, of the values
// where it is set, when there are enough of them (the work, not the turns, sets the
// scale); else of all.
struct Range {
    bool empty = true;
    double lo = 0, hi = 0;
    std::size_t below = 0, above = 0;  // values outside [lo, hi]
    double min = 0, max = 0;
};
Range RobustRange(const std::vector<double>& values, const std::vector<std::uint8_t>* mask = nullptr);

// The name of the pseudo-channel a track is colored by when it has no channel to show.
inline constexpr char kInOperation[] = "in operation";
// Whether a channel name the user gave names a channel: the same text without regard to
// case (see FoldCase).
bool SameChannel(const std::string& given, const std::string& name);

// The channel a task's track is colored by unless the reader chooses another: the one
// named by preferred when the task has it (the name itself, else the first one that is
// the same without regard to case), else the first application-rate-like channel
// (a rate per area, or a flow, dose or rate that is not the engine's or the fuel's);
// -1 stands for "in operation".
int DefaultChannel(const Task& task, const std::string& preferred = {});

// A local projection of a task's positions: metres east and north of the centre of its
// extent (equirectangular at the centre's latitude, so a field keeps its shape), scaled to
// fit a frame of at most maxWidth x maxHeight pixels, north up.
struct MapFrame {
    bool empty = true;
    double lon0 = 0, lat0 = 0;  // centre
    double metresPerDegLon = 0, metresPerDegLat = 0;
    double pixelsPerMetre = 1;
    double width = 0, height = 0;  // pixels, margins included
    double margin = 0;
    double cx = 0, cy = 0;  // the centre's pixel position
    // Pixel position of a position (y grows downwards).
    double X(double lon) const { return cx + (lon - lon0) * metresPerDegLon * pixelsPerMetre; }
    double Y(double lat) const { return cy - (lat - lat0) * metresPerDegLat * pixelsPerMetre; }
};
MapFrame FrameFor(const Records& records, double maxWidth, double maxHeight, double margin);

// The records a track is drawn through: the first and last with a position, every one
// where "in operation" changes or the track breaks (a gap in time or position), and
// otherwise one whenever the track has moved minPixels from the last one kept. Indices
// into records, ascending; the records themselves stay whole.
std::vector<std::size_t> ThinTrack(const Records& records, const MapFrame& frame, double minPixels,
                                   double gapSeconds);
// Whether the track breaks between two records drawn one after the other.
bool TrackBreaks(const Records& records, std::size_t from, std::size_t to, double gapSeconds);

// A channel over time reduced to one column per pixel: the smallest and largest value of
// the records that fall in each column (NaN for a column without any).
struct ChartColumns {
    std::vector<double> min, max;
};
ChartColumns ChartOf(const std::vector<double>& time, const std::vector<double>& values, double t0, double t1,
                     std::size_t columns);

// The step a channel's values are recorded in and the digits it shows in (base/).
using vexa::DecimalsOf;
using vexa::Resolution;
// A range cut into classes of equal width whose breaks are whole multiples of the
// resolution: its low end rounded down, its class width up (a resolution of 0 or one
// finer than a twentieth of a class takes the power of ten below half a class).
Range RoundBreaks(Range range, double resolution, int classes);
// The step of a nice axis over [lo, hi] (1, 2 or 5 times a power of ten, about a fourth of it).
double AxisStep(double lo, double hi);

// The distance a task covered along its positions, in metres.
double TrackLength(const Records& records);

}  // namespace vexa::report
