// The report: its measurements and renderer on models of our own, and `vexa report` on a
// store of the samples. (The page in a browser: tests/report/browser_test.py.)
#include <cmath>
#include <regex>

#include "tests/vexa/vexa_test_util.h"
#include "tools/vexa/base/json.h"
#include "tools/vexa/report/report_model.h"
#include "tools/vexa/report/report_render.h"

namespace vexa_test {
namespace {

using namespace vexa::report;

// Metres in one degree of latitude on a sphere of the Earth's mean radius: about 111195.
constexpr double kMetresPerDegLat = 6371008.8 * 3.14159265358979323846 / 180.0;

// A machine working passes north and south, one record a second: passes of `length`
// metres, `width` apart, at `speed` m/s, out of operation on the turns.
Task PassesTask(double lat0, std::size_t records, double length = 300, double width = 24, double speed = 3) {
    // The id shows up in the page as the section's anchor, "task-7"; tests that put several tasks
    // on one page give the others ids of their own.
    Task t;
    t.id = 7;
    t.key = "T1";
    t.name = "Spray North";
    t.channels = {{"Speed", "km/h"}, {"Rate", "l/ha"}};
    // One list of values per channel, in the order of the channels; each list grows by one entry a
    // record, in step with time and position.
    t.records.values.resize(2);
    // A degree of longitude shrinks with the cosine of the latitude: at 52.2 degrees it is about
    // 68 km, against 111 km for one of latitude.
    const double perLon = kMetresPerDegLat * std::cos(lat0 * 3.14159265358979323846 / 180.0);
    double y = 0, x = 0, heading = 1;
    for (std::size_t i = 0; i < records; ++i) {
        bool turning = false;
        y += heading * speed;
        // A step past either end is put back on the edge, and the machine moves one width east and
        // turns round. With 300 m at 3 m/s, record 99 reaches y = 300, record 100 would be at 303
        // and becomes the turn, and the next turn is record 201: one turn in 101 records.
        if (y > length || y < 0) {
            y = std::clamp(y, 0.0, length);
            heading = -heading;
            x += width;
            turning = true;
        }
        // The first record is at 2024-05-15 06:30:00 UTC, and the next follow one second apart.
        t.records.time.push_back(1715754600.0 + static_cast<double>(i));
        t.records.lon.push_back(8.0 + x / perLon);
        t.records.lat.push_back(lat0 + y / kMetresPerDegLat);
        t.records.status.push_back(1);
        t.records.inOperation.push_back(turning ? 0 : 1);
        // From m/s to the channel's km/h: 3 m/s is 10.8.
        t.records.values[0].push_back(speed * 3.6);
        // The rate runs through 150 to 159 at work and is 0 on a turn, so a scale taken from the
        // work alone starts at 150.
        t.records.values[1].push_back(turning ? 0 : 150 + static_cast<double>(i % 10));
    }
    t.recordCount = static_cast<std::int64_t>(records);
    // front and back need at least one record; calling this with 0 records is undefined behaviour.
    t.start = t.records.time.front();
    t.end = t.records.time.back();
    return t;
}

TEST(ReportMap, KeepsTheFieldsShapeAtItsLatitude) {
    // 200 m east and 200 m north at 60 degrees, where a degree of longitude is half as long.
    for (double lat : {0.0, 52.23, 60.0, -45.0}) {
        Records r;
        const double perLon = kMetresPerDegLat * std::cos(lat * 3.14159265358979323846 / 180.0);
        // The order matters below: record 0 is the corner, record 1 lies 200 m east of it and
        // record 2 lies 200 m north.
        for (auto [e, n] : {std::pair{0.0, 0.0}, {200.0, 0.0}, {0.0, 200.0}}) {
            r.time.push_back(r.time.size());
            r.lon.push_back(10 + e / perLon);
            r.lat.push_back(lat + n / kMetresPerDegLat);
            r.status.push_back(1);
            r.inOperation.push_back(1);
        }
        // Of 720 by 480 pixels, margins of 20 leave 680 by 440. The square extent is bound by the
        // height, so 200 m take 440 pixels, or 2.2 pixels a metre.
        MapFrame f = FrameFor(r, 720, 480, 20);
        const double east = f.X(r.lon[1]) - f.X(r.lon[0]);
        const double north = f.Y(r.lat[0]) - f.Y(r.lat[2]);  // y grows downwards
        // The tolerance leaves room for the choice of latitude: the extent's centre is 100 m north
        // of the corner the distances were laid out from, which at 60 degrees changes the cosine
        // by about 0.003 percent.
        EXPECT_NEAR(east, north, 1e-3 * north) << lat;  // projected at the centre of the extent
        EXPECT_NEAR(north, 440, 1e-6) << lat;  // the frame's height less its margins
        EXPECT_NEAR(east / 200, f.pixelsPerMetre, 1e-3 * f.pixelsPerMetre) << lat;
    }
}

TEST(ReportMap, ThinsToThePixelsAndKeepsEveryChangeOfState) {
    // At one turn in 101 records this makes 990 turns, so the field is nearly 24 km wide and 300 m
    // high. Fitted into the frame, a whole pass of 100 steps covers only about 9 pixels, so most
    // records fall on a pixel already drawn.
    const Task t = PassesTask(52.2, 100000, 300, 24, 3);
    MapFrame f = FrameFor(t.records, 720, 480, 20);
    std::vector<std::size_t> kept = ThinTrack(t.records, f, 1.0, 30);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(t.records.Size(), 100000u);  // the data stays whole
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.back(), 99999u);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    // The drawn path is about as long in pixels as the track, not as its records.
    EXPECT_LT(kept.size(), 100000u / 5);
    double pixels = 0;
    for (std::size_t i = 1; i < t.records.Size(); ++i)
        pixels += std::hypot(f.X(t.records.lon[i]) - f.X(t.records.lon[i - 1]),
                             f.Y(t.records.lat[i]) - f.Y(t.records.lat[i - 1]));
    // Allows one point for each pixel of the track's length, two for each turn (the change out of
    // operation and the change back, with 990 turns rounded up to 1000) and two for the ends.
    EXPECT_LE(static_cast<double>(kept.size()), pixels + 2 * 1000 + 2);
    // Every record where "in operation" changes is drawn.
    for (std::size_t i = 1; i < t.records.Size(); ++i)
        if (t.records.inOperation[i] != t.records.inOperation[i - 1]) {
            // The record that brings the new state must itself be kept, or the drawn change would
            // move along the track. The binary search relies on the ascending order checked above.
            EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), i)) << i;
        }
}

TEST(ReportMap, BreaksTheTrackAtGapsInTimeAndPosition) {
    Task t = PassesTask(52.2, 100);
    // Shifting all later records leaves a single gap: 601 s between records 49 and 50, with one
    // second between neighbours elsewhere.
    for (std::size_t i = 50; i < 100; ++i) t.records.time[i] += 600;  // ten minutes of silence
    t.records.lon[80] = kNaN;
    t.records.lat[80] = kNaN;
    MapFrame f = FrameFor(t.records, 720, 480, 20);
    std::vector<std::size_t> kept = ThinTrack(t.records, f, 1.0, 30);
    auto has = [&](std::size_t i) { return std::binary_search(kept.begin(), kept.end(), i); };
    EXPECT_TRUE(has(49) && has(50));  // both ends of the silence
    EXPECT_TRUE(has(79) && has(81));  // both sides of the missing position
    EXPECT_FALSE(has(80));
    EXPECT_TRUE(TrackBreaks(t.records, 49, 50, 30));
    // Records 79 and 81 are only two seconds apart, far under the limit of 30, so it is the
    // missing position between them that makes this break.
    EXPECT_TRUE(TrackBreaks(t.records, 79, 81, 30));
    // Neighbours one second apart with known positions stay joined.
    EXPECT_FALSE(TrackBreaks(t.records, 10, 11, 30));
}

TEST(ReportRange, ClipsOutliersAndCountsThem) {
    std::vector<double> v(1000);
    // The values run through 100 to 149, twenty times over, so both ends of the usual range are
    // well filled before three entries are replaced.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 100 + static_cast<double>(i % 50);
    v[3] = 1e6;
    v[4] = -1e6;
    v[5] = kNaN;
    Range r = RobustRange(v);
    ASSERT_FALSE(r.empty);
    // lo and hi are the ends of the scale and must stay within the usual values, while min and max
    // go on reporting the true extremes, outliers included.
    EXPECT_GE(r.lo, 100);
    EXPECT_LE(r.hi, 149);
    EXPECT_EQ(r.min, -1e6);
    EXPECT_EQ(r.max, 1e6);
    // Values cut off by the scale are counted by side: -1e6 below it, 1e6 above it.
    EXPECT_GE(r.below, 1u);
    EXPECT_GE(r.above, 1u);
    // The work sets the scale: zeros on the turns do not, when there is work enough.
    std::vector<double> rate(200, 150);
    std::vector<std::uint8_t> working(200, 1);
    // Forty of 200 values, a fifth, are zeros out of operation. That is too many to pass for
    // outliers, so without the mask the scale starts at 0, and with it at 150.
    for (std::size_t i = 0; i < 40; ++i) {
        rate[i] = 0;
        working[i] = 0;
    }
    EXPECT_EQ(RobustRange(rate).lo, 0);
    EXPECT_EQ(RobustRange(rate, &working).lo, 150);
    // Few values: their whole range; none: empty.
    Range few = RobustRange({3, 1e9, 2});
    // With three values there is no telling an outlier from the rest, so even 1e9 stays within the
    // scale.
    EXPECT_EQ(few.lo, 2);
    EXPECT_EQ(few.hi, 1e9);
    EXPECT_TRUE(RobustRange({kNaN, kNaN}).empty);
}

TEST(ReportChannel, TheDefaultIsAnApplicationRateElseInOperation) {
    struct Case {
        std::vector<Channel> channels;
        std::string preferred;
        // The index into channels, or -1 for coloring by "in operation".
        int expected;
    };
    // With no preference, a rate per area wins over one per hour, and a fuel rate is passed over
    // although its unit is l/hr. A preference that names no channel, such as "Nothing", falls back
    // to the same choice. Where "speed" and "Speed" both exist, the exact spelling wins, hence
    // index 1. The match without case must reach beyond ASCII: "Σ" and the final "ς" count as the
    // same letter, and there the fallback would have given 0.
    const Case cases[] = {
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}, {"Fuel Rate", "l/hr"}}, "", 1},
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}, {"Applied", "kg/ha"}}, "", 2},  // a rate per area first
        {{{"Fuel Rate", "l/hr"}, {"Engine Speed", "rpm"}}, "", -1},
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}}, "Speed", 0},
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}}, "in operation", -1},
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}}, "Nothing", 1},
        {{}, "", -1},
        // A channel named by the user matches without regard to case, its own name first.
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}}, "SPEED", 0},
        {{{"Speed", "km/h"}, {"Flow", "l/hr"}}, "In Operation", -1},
        {{{"speed", "km/h"}, {"Speed", "km/h"}, {"Flow", "l/hr"}}, "Speed", 1},
        {{{"Flow", "l/hr"}, {"Ölstand", "%"}}, "ÖLSTAND", 1},
        {{{"Flow", "l/hr"}, {"Σ Menge", "l"}}, "ς menge", 1},
        {{{"Flow", "l/hr"}, {"Дозa", "l/ha"}}, "ДОЗA", 1},
    };
    for (const Case& c : cases) {
        Task t;
        t.channels = c.channels;
        // Each channel gets one value, because a channel without values is never taken as the
        // default and would spoil the cases.
        t.records.values.assign(c.channels.size(), std::vector<double>{1.0});
        EXPECT_EQ(DefaultChannel(t, c.preferred), c.expected) << c.channels.size() << " " << c.preferred;
    }
    // A channel without any value is no default.
    Task empty;
    empty.channels = {{"Flow", "l/hr"}};
    empty.records.values = {{kNaN, kNaN}};
    // By its unit Flow would be chosen, but NaN does not count as a value, so the result is "in
    // operation".
    EXPECT_EQ(DefaultChannel(empty), -1);
}

TEST(ReportText, TimesDurationsAndEscapes) {
    EXPECT_EQ(FormatTime(1715754602, 0), "2024-05-15 06:30:02 UTC");
    EXPECT_EQ(FormatTime(1715754602, 2), "2024-05-15 08:30:02 UTC+02:00");
    // Offsets are in hours and may have a fraction: 3.5 hours before 06:30:02 is 03:00:02, and the
    // half hour is written as minutes, -03:30.
    EXPECT_EQ(FormatTime(1715754602, -3.5), "2024-05-15 03:00:02 UTC-03:30");
    EXPECT_EQ(FormatTime(kNaN, 0), "–");
    EXPECT_EQ(FormatLocalTime(1715754602, 2), "2024-05-15 08:30:02 local (UTC+02:00)");
    // Local times spell out a zero offset, where FormatTime writes plain UTC.
    EXPECT_EQ(FormatLocalTime(1715754602, 0), "2024-05-15 06:30:02 local (UTC+00:00)");
    // An offset can move the date as well: 9.5 hours back from 06:30:02 is 21:00:02 on the day
    // before.
    EXPECT_EQ(FormatLocalTime(1715754602, -9.5), "2024-05-14 21:00:02 local (UTC-09:30)");
    EXPECT_EQ(FormatDuration(42), "42 s");
    EXPECT_EQ(FormatDuration(214), "3 min 34 s");
    // From an hour on, seconds are dropped: 103515 s is 28 h, 45 min and 15 s.
    EXPECT_EQ(FormatDuration(103515), "28 h 45 min");
    // The five markup characters become entities. The control byte 01 is left out altogether,
    // since XML 1.0 does not allow it even when escaped.
    EXPECT_EQ(Escape("a<b>&\"c'\x01"), "a&lt;b&gt;&amp;&quot;c&#39;");
}

// Wraps tasks in a report of one batch, with fixed texts for the rest, so that pages differ only
// by their tasks and options.
Report OneBatch(std::vector<Task> tasks) {
    Report r;
    r.source = "/data/store.sqlite";
    Batch b;
    b.id = 1;
    b.medium = "/media/usb";
    b.importedAt = "2026-01-01T00:00:00Z";
    b.tasks = std::move(tasks);
    r.batches.push_back(std::move(b));
    return r;
}

TEST(ReportPage, NamesFromTheMediumCannotBreakOutOfThePage) {
    Task t = PassesTask(52.2, 50);
    t.farm = "<script>alert(1)</script>";
    t.name = "Spray \"A\" & <b>";
    t.channels[0].name = "</script><script>alert(2)</script>";
    t.channels[1].unit = "l/ha<img src=x onerror=alert(3)>";
    const std::string page = RenderHtml(OneBatch({t}), {});
    // Looks for the raw tags, which would mean that a name got into the page as markup. The names
    // are placed in a task's farm and name, in a channel's name and in a unit, as each of these
    // reaches the page by its own way.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The text must still be shown, in escaped form; leaving the name out would pass the checks
    // above but not this one.
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    // Three scripts: the data and the page's own one, nothing else.
    std::size_t scripts = 0;
    // Each search starts one character after the last hit. Closing tags read "</script" and so are
    // not counted.
    for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) ++scripts;
    EXPECT_EQ(scripts, 2u);
    const std::string svg = RenderTaskSvg(t, {});
    // A map on its own carries no script at all, so here any script tag is an error.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("<img"), std::string::npos);
}

TEST(ReportPage, IsSelfContainedWithOneSectionPerTaskAndItsDefaultChannel) {
    // Task a keeps the id 7 from PassesTask; b and c need ids of their own, as the sections are
    // found by them.
    Task a = PassesTask(52.2, 400), b = PassesTask(48.1, 300), c;
    b.id = 8;
    c.id = 9;
    c.key = "T3";  // no records at all
    const std::string page = RenderHtml(OneBatch({a, b, c}), {"Speed", "2026-01-01T00:00:00Z", "1.0"});
    // Nothing is loaded from elsewhere, and the page says so to the browser.
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
    // Matches src or href with an http, https or scheme-relative address. Links within the page,
    // such as "#task-8", do not match and stay allowed.
    std::regex external(R"((src|href)\s*=\s*["']?(https?:|//))");
    EXPECT_FALSE(std::regex_search(page, external));
    for (const char* id : {"task-7", "task-8", "task-9"}) EXPECT_NE(page.find(std::string("id=\"") + id), std::string::npos);
    std::size_t maps = 0;
    for (std::size_t at = page.find("<svg class=\"map\""); at != std::string::npos; at = page.find("<svg class=\"map\"", at + 1))
        ++maps;
    // The task without records gets a map element too, so the count equals that of the tasks.
    EXPECT_EQ(maps, 3u);
    // An option's value is the channel's index: Speed is 0, Rate is 1. The preferred Speed
    // displaces Rate, which would be the default for its unit l/ha.
    EXPECT_NE(page.find("<option value=\"0\" selected>Speed (km/h)"), std::string::npos);  // --color-by
    EXPECT_NE(page.find("no positions recorded"), std::string::npos);
    // Without a preference the rate per area colors the track.
    const std::string plain = RenderHtml(OneBatch({a}), {});
    EXPECT_NE(plain.find("<option value=\"1\" selected>Rate (l/ha)"), std::string::npos);
}

TEST(ReportBreaks, ResolutionBreaksAndAxesAreRoundNumbers) {
    // The result is the decimal step that the values need: 7.25 needs hundredths even among
    // coarser ones. NaN is skipped, and when nothing else is left the step is 0.
    EXPECT_EQ(Resolution({150, 152, NAN, 160}), 1);
    EXPECT_DOUBLE_EQ(Resolution({7.5, 7.25, 8}), 0.01);
    EXPECT_DOUBLE_EQ(Resolution({0.1, 0.3}), 0.1);
    EXPECT_EQ(Resolution({NAN}), 0);
    EXPECT_EQ(DecimalsOf(0.01), 2);
    EXPECT_EQ(DecimalsOf(5), 0);
    struct Case {
        double lo, hi, resolution, wantLo, wantHi;
    } cases[] = {
        {150.4, 159.6, 1, 150, 168},           // classes of whole numbers
        {150.4, 240.2, 1, 150, 249},
        {7.382, 8.221, 0.0001, 7.38, 8.28},    // a fine step takes a hundredth
        {3, 3, 1, 3, 12},                      // one value
    };
    for (const Case& c : cases) {
        Range r;
        r.empty = false;
        r.lo = c.lo;
        r.hi = c.hi;
        // Nine classes of one round width must cover the range from a round start. For 150.4 to
        // 240.2, starting at 150, a width of 10 would end at 240, just short, so it becomes 11 and
        // the end 150 + 99 = 249. For 7.382 to 8.221 a width of 0.1 from 7.38 ends at 8.28. A
        // single value still gets classes, 3 to 12 with a width of 1.
        const Range b = RoundBreaks(r, c.resolution, 9);
        EXPECT_NEAR(b.lo, c.wantLo, 1e-9) << c.lo << " " << c.hi;
        EXPECT_NEAR(b.hi, c.wantHi, 1e-9) << c.lo << " " << c.hi;
        // The breaks must enclose the range, or a value at its edge would belong to no class.
        EXPECT_LE(b.lo, c.lo);
        EXPECT_GE(b.hi, c.hi);
    }
    // A step of 5 puts marks at 0, 5 and 10; for 4.1 to 12 a step of 2 puts them at 6, 8, 10 and
    // 12.
    EXPECT_EQ(AxisStep(0, 12.3), 5);
    EXPECT_EQ(AxisStep(4.1, 12), 2);
    EXPECT_DOUBLE_EQ(AxisStep(0.01, 0.05), 0.01);
}

// Counts overlapping finds too, since each search starts one character after the last: "aa" is
// found twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A task's swaths: one rectangle a pass, with the pass's mean rate.
void AddSwaths(Task& t, const std::vector<double>& rates) {
    for (std::size_t k = 0; k < rates.size(); ++k) {
        // Each swath starts where the one before ended, 0.0003 degrees further east. The latitude
        // comes from the first record, so the task must already have records.
        const double x = 8.0 + 0.0003 * static_cast<double>(k), y = t.records.lat.front();
        // Swaths are numbered from 1. The ring is closed by repeating its first point, and the two
        // means follow the order of the channels: the speed, then the rate.
        t.swaths.push_back({static_cast<std::int64_t>(k + 1),
                            {{{{x, y}, {x + 0.0003, y}, {x + 0.0003, y + 0.002}, {x, y + 0.002}, {x, y}}}},
                            {10.8, rates[k]}});
    }
    t.coverage = {{{{8.0, t.records.lat.front()}, {8.01, t.records.lat.front()}, {8.01, t.records.lat.front() + 0.002},
                    {8.0, t.records.lat.front()}}}};
}

TEST(ReportPage, SwathsShareTheClassBreaksOfEveryTaskOfThePage) {
    Task a = PassesTask(52.2, 400), b = PassesTask(52.3, 400);
    b.id = 8;
    // The second task applied twice as much: on a shared scale its swaths take the top
    // classes, and both legends show the same breaks.
    for (double& v : b.records.values[1]) v *= 2;
    AddSwaths(a, {151, 155, 159});
    AddSwaths(b, {240, 310, 318});
    const std::string page = RenderHtml(OneBatch({a, b}), {});
    const std::size_t second = page.find("id=\"task-8\"");
    ASSERT_NE(second, std::string::npos);
    // Cuts out the legend of channel 1 that follows the given position. Without one, substr gets
    // npos and throws, so a missing legend fails the test instead of comparing two empty texts.
    const auto legendOf = [&](std::size_t from) {
        const std::size_t at = page.find("<g data-channel=\"1\"", from);
        return page.substr(at, page.find("</g></g>", at) - at);
    };
    EXPECT_EQ(legendOf(page.find("id=\"task-7\"")), legendOf(second));
    EXPECT_NE(legendOf(second).find(">150</text>"), std::string::npos) << legendOf(second);
    // Collects the fill colors of the first swath group after a position: 6 skips the characters
    // before "#", and 7 takes "#" with its six digits.
    const auto swathFills = [&](std::size_t from) {
        const std::size_t at = page.find("<g class=\"swaths\"", from);
        const std::string g = page.substr(at, page.find("</g>", at) - at);
        std::vector<std::string> fills;
        for (std::size_t f = g.find("fill=\"#", 10); f != std::string::npos; f = g.find("fill=\"#", f + 1))
            fills.push_back(g.substr(f + 6, 7));
        return fills;
    };
    // On breaks of its own the first task would spread over the colors. On the shared scale its
    // three swaths all fall into the lowest class.
    EXPECT_EQ(swathFills(0), (std::vector<std::string>{"#440154", "#440154", "#440154"}));
    // Nine classes 19 wide from 150 would reach 321, enough for 318. Then 240 falls into the
    // fifth, the middle color, and both 310 and 318 into the ninth, the top color.
    EXPECT_EQ(swathFills(second), (std::vector<std::string>{"#21918c", "#fde725", "#fde725"}));
    // The coverage's outline, the overview of both tasks linked to their sections, the
    // ends in the legend, the swaths' means in the page's data for its script.
    EXPECT_EQ(CountOf(page, "<path class=\"coverage\""), 2u);
    EXPECT_NE(page.find("<svg class=\"overview\""), std::string::npos);
    EXPECT_NE(page.find("<a href=\"#task-8\"><title>"), std::string::npos);
    EXPECT_NE(page.find(">start</text>"), std::string::npos);
    // The data holds the means themselves, not their classes.
    EXPECT_NE(page.find("\"sw\":[240,310,318]"), std::string::npos);
}

TEST(ReportPage, TotalsInTheDigitsOfTheirChannel) {
    Task a = PassesTask(52.2, 50);
    // The last number is the count of decimals: 1234.56789 with one becomes 1234.6, and a zero
    // with two is still written out as 0.00.
    a.totals.push_back({"Applied Flow", 1234.56789, "l", 1});
    a.totals.push_back({"Covered area", 0.0, "ha", 2});
    const std::string page = RenderHtml(OneBatch({a}), {});
    EXPECT_NE(page.find("<th>Applied Flow</th><td>1234.6 l</td>"), std::string::npos);
    EXPECT_NE(page.find("<th>Covered area</th><td>0.00 ha</td>"), std::string::npos);
}

TEST(ReportPage, TheDataOfEveryTaskIsValidJsonWhateverTheRecordsHold) {
    Task t = PassesTask(52.2, 300);
    t.records.time[0] = kNaN;  // the task's first time unknown
    t.records.time[7] = kNaN;
    t.records.values[0][3] = kNaN;
    t.records.values[1].assign(300, kNaN);  // a channel without any value
    // JSON has no way to write infinity or NaN, so either of them put out as a bare number would
    // make the parser fail.
    t.records.values[0][9] = INFINITY;
    // The name joins what could break the block: a quote and a backslash for the JSON string, a
    // newline, and a closing tag that would end the script element early.
    t.channels[0].name = "Speed \"\\ </script>\n";
    const std::string page = RenderHtml(OneBatch({t}), {});
    const std::string open = "<script type=\"application/json\" class=\"track-data\">";
    const std::size_t at = page.find(open);
    ASSERT_NE(at, std::string::npos);
    // The block ends at the first closing tag, as it would for a browser. A name written raw would
    // cut the JSON here and the parse would fail.
    const std::size_t from = at + open.size(), to = page.find("</script>", from);
    vexa::JsonValue data;
    try {
        data = vexa::ParseJson(std::string_view(page).substr(from, to - from));
    } catch (const vexa::JsonError& e) {
        FAIL() << e.what();
    }
    const vexa::JsonValue* channels = data.Find("ch");
    ASSERT_TRUE(channels && channels->items.size() == 2);
    // After parsing, the name must be the original one, so its escapes have to be undone by JSON
    // itself; entities would remain in the text.
    EXPECT_EQ(channels->items[0].Find("name")->string, t.channels[0].name);
    // A channel without values has no lower end, which is written as null.
    EXPECT_TRUE(channels->items[1].Find("lo")->IsNull());
    // Positions and times are read by the same index, so both lists must be equally long.
    EXPECT_EQ(data.Find("x")->items.size(), data.Find("t")->items.size());
    // Times count from the first known one.
    EXPECT_EQ(data.Find("t0")->number, t.records.time[1]);
    // Item 0 is the record without a time; item 1 is the record that gives t0, so its offset is 0.
    EXPECT_EQ(data.Find("t")->items[1].number, 0);
}

TEST(ReportPage, ALargeTaskStaysSmall) {
    // 100 000 records of two channels: the page holds the drawn points, not every record.
    const std::string page = RenderHtml(OneBatch({PassesTask(52.2, 100000)}), {});
    // That is about 21 bytes a record, too few to write out a position, a time and two values for
    // every one.
    EXPECT_LT(page.size(), 2u * 1024 * 1024) << page.size();
}

// ---- vexa report -------------------------------------------------------------------------

class ReportCommand : public ::testing::Test {
protected:
    // Runs once for the whole suite, and the tests share its folder. What one test writes is still
    // there for the next: none may write out.html, which the test of bad requests expects to be
    // absent, nor change the two stores.
    static void SetUpTestSuite() {
        box_ = new Sandbox;
        box_->Setup();
        Result r = box_->Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "store.gpkg"});
        ASSERT_EQ(r.code, 0) << r.err;
        // The samples imported twice: each task id is held by a task of batch 1 (numbers
        // 1 to 4) and one of batch 2 (5 to 8).
        for (const char* again : {"--quiet", "--reimport"}) {
            // The two runs differ only in their last argument. The second needs --reimport to
            // store the same files again as batch 2.
            r = box_->Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "twice.gpkg", again});
            ASSERT_EQ(r.code, 0) << r.err;
        }
        // A store renamed by its user is still one to the commands that read it.
        fs::rename(box_->Path("store.gpkg"), box_->Path("store.sqlite"));
    }
    static void TearDownTestSuite() {
        delete box_;
        box_ = nullptr;
    }
    static Sandbox* box_;
};
Sandbox* ReportCommand::box_ = nullptr;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(ReportCommand, WritesEveryTaskOrTheChosenOnes) {
    // With neither --task nor --batch, all four tasks of the store are written.
    Result r = box_->Vexa({"report", "store.sqlite", "-o", "all.html"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The status line (on whichever stream status goes).
    EXPECT_NE((r.out + r.err).find("wrote 4 tasks of store.sqlite to all.html\n"), std::string::npos);
    const std::string all = ReadAll(box_->Path("all.html"));
    EXPECT_EQ(Count(all, "<section class=\"task\""), 4u);
    EXPECT_NE(all.find("Meyer Farm"), std::string::npos);
    EXPECT_NE(all.find("Flow (l/hr)</option>"), std::string::npos);
    EXPECT_NE(all.find("0.6688 ha"), std::string::npos);
    // The swaths and coverage the store holds, read back for the maps, and the totals applied.
    EXPECT_EQ(Count(all, "<g class=\"swaths\""), 4u);
    EXPECT_EQ(Count(all, "<path class=\"coverage\""), 4u);
    EXPECT_NE(all.find("<th>Applied Flow</th><td>"), std::string::npos);
    // The module's totals in the units and digits the attribute map gives their readings.
    EXPECT_NE(all.find("<th>Fuel</th><td>0.3 l</td>"), std::string::npos);
    EXPECT_NE(all.find("<th>Engine Hours</th><td>0.0297 hr</td>"), std::string::npos);
    EXPECT_NE(all.find("<th>TachHours</th><td>0</td>"), std::string::npos);

    // --task may be repeated, and takes an id or a number: the id here is that of task 1, and "4"
    // is a number.
    r = box_->Vexa({"report", "store.sqlite", "-o", "two.html", "--task", "T17_LOG0001_Spray Am Bach", "--task", "4",
                    "--batch", "1", "--color-by", "Speed"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string two = ReadAll(box_->Path("two.html"));
    EXPECT_EQ(Count(two, "<section class=\"task\""), 2u);
    EXPECT_NE(two.find("id=\"task-1\""), std::string::npos);
    EXPECT_NE(two.find("id=\"task-4\""), std::string::npos);
    EXPECT_EQ(Count(two, "selected>Speed"), 2u);
}

TEST_F(ReportCommand, ReplacesAFileOnlyWhenAskedAndWritesToStandardOutput) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the program starts.
    std::ofstream(box_->Path("old.html")) << "yesterday";
    Result r = box_->Vexa({"report", "store.sqlite", "-o", "old.html", "--task", "1"});
    // The refusal must come with exit code 1 and leave the old content as it was.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(ReadAll(box_->Path("old.html")), "yesterday");
    r = box_->Vexa({"report", "store.sqlite", "-o", "old.html", "--task", "1", "--overwrite"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadAll(box_->Path("old.html")).find("id=\"task-1\""), std::string::npos);
    r = box_->Vexa({"report", "store.sqlite", "-o", "-", "--format", "svg", "--task", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Standard output must start with the XML declaration, so no status line may get in front of
    // the document.
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u);
    EXPECT_NE(r.out.find("</svg>"), std::string::npos);
}

TEST_F(ReportCommand, WritesOneTasksMapAsSvg) {
    // Runs without --overwrite, so map.svg must not exist in the shared folder yet.
    Result r = box_->Vexa({"report", "store.sqlite", "--format", "svg", "--task", "2", "-o", "map.svg"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string svg = ReadAll(box_->Path("map.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("class=\"track\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"scale\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"north\""), std::string::npos);
    // A well-formed document (libxml2's checker is a build dependency).
    Result lint = box_->Shell("xmllint --noout map.svg");
    EXPECT_EQ(lint.code, 0) << lint.err;
}

TEST_F(ReportCommand, ColorsByAChannelNamedInAnyCase) {
    for (const char* name : {"flow", "FLOW", "Flow"}) {
        Result r = box_->Vexa({"report", "store.sqlite", "-o", "-", "--color-by", name});
        ASSERT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_EQ(Count(r.out, "selected>Flow"), 4u) << name;
    }
    // "in operation" is a state of the records and no channel, yet it can be asked for by name
    // and, like one, in any case.
    Result r = box_->Vexa({"report", "store.sqlite", "-o", "-", "--color-by", "In Operation", "--task", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Count(r.out, "selected>in operation"), 1u);
}

TEST_F(ReportCommand, AnIdOfAReimportedTaskTakesTheNewestANumberThatOne) {
    const std::string id = "T17_LOG0001_Spray Am Bach";
    struct Case {
        std::vector<std::string> select;
        std::int64_t number, batch;
        bool note;  // the others held under the id are named
    };
    // An id alone fits two tasks, so the newest is taken and a note tells of the other. A number
    // fits one task only, and an id with a batch leaves one as well, so in those cases there must
    // be no note.
    const Case cases[] = {
        {{"--task", id}, 5, 2, true},
        {{"--task", "1"}, 1, 1, false},
        {{"--task", "5"}, 5, 2, false},
        {{"--task", id, "--batch", "1"}, 1, 1, false},
        {{"--task", id, "--batch", "2"}, 5, 2, false},
    };
    for (const Case& c : cases) {
        // Each case writes the same map.svg, hence --overwrite.
        std::vector<std::string> args = {"report", "twice.gpkg", "--format", "svg", "-o", "map.svg", "--overwrite"};
        args.insert(args.end(), c.select.begin(), c.select.end());
        Result r = box_->Vexa(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string wrote = "wrote the map of " + id + " (number " + std::to_string(c.number) + ", batch " +
                                  std::to_string(c.batch) + ") to map.svg";
        EXPECT_NE(r.err.find(wrote), std::string::npos) << r.err;
        // Compares whether the note was found with whether it is expected, so a note in the wrong
        // case fails just as a missing one does.
        EXPECT_EQ(r.err.find("vexa: note: " + id + ": 2 tasks of twice.gpkg have this id; taking the newest, "
                             "number 5 of batch 2 (--task 1 takes the one of batch 1)") != std::string::npos,
                  c.note)
            << r.err;
        // The page of the same selection holds that task alone.
        args = {"report", "twice.gpkg", "-o", "-"};
        args.insert(args.end(), c.select.begin(), c.select.end());
        r = box_->Vexa(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Count(r.out, "<section class=\"task\""), 1u);
        EXPECT_NE(r.out.find("id=\"task-" + std::to_string(c.number) + "\""), std::string::npos);
    }
    // Both copies, by their numbers; a number outside the batch named is refused.
    Result r = box_->Vexa({"report", "twice.gpkg", "-o", "-", "--task", "1", "--task", "5", "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Count(r.out, "<section class=\"task\""), 2u);
    r = box_->Vexa({"report", "twice.gpkg", "-o", "-", "--task", "5", "--batch", "1"});
    // Number 5 exists, but in batch 2. The two options contradict each other, and neither is
    // quietly dropped.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("--task 5: task 5 is in batch 2, not in batch 1"), std::string::npos) << r.err;
    // A task of another batch, by its id.
    r = box_->Vexa({"report", "store.sqlite", "-o", "-", "--task", "T18_LOG0002_Fert Suedhang", "--batch", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(ReportGrownTask, ItsIdNamesTheTaskThatTookTheOldOnesPlace) {
    Sandbox box;
    box.Setup();
    // The first datalog as the console had written it a minute into its first task, then
    // whole: the grown task replaces the stored one.
    const std::string log = ReadAll(Sandbox::SamplesDir() + "/medium/LOG0001.acf");
    fs::create_directories(box.Path("stick"));
    // Only the first 30000 bytes, so the log breaks off in the middle of its data.
    std::ofstream(box.Path("stick/LOG0001.acf"), std::ios::binary) << log.substr(0, 30000);
    ASSERT_EQ(box.Vexa({"import", "stick", "-o", "s.gpkg"}).code, 0);
    std::ofstream(box.Path("stick/LOG0001.acf"), std::ios::binary | std::ios::trunc) << log;
    Result r = box.Vexa({"import", "stick", "-o", "s.gpkg"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_NE(r.err.find("replaced 1 task that had grown"), std::string::npos) << r.err;
    const std::string number =
        StoreReader(box.Path("s.gpkg")).Column("SELECT id FROM task WHERE key = 'T17_LOG0001_Spray Am Bach'").at(0);
    // The grown task gets a new number instead of taking over number 1. The last check needs this:
    // --task 1 must then find nothing.
    ASSERT_NE(number, "1");

    r = box.Vexa({"report", "s.gpkg", "--format", "svg", "-o", "map.svg", "--task", "T17_LOG0001_Spray Am Bach"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole text is compared: with the old copy gone, one task has the id, and no note about
    // several may appear.
    EXPECT_EQ(r.err, "wrote the map of T17_LOG0001_Spray Am Bach (number " + number + ", batch 2) to map.svg\n");
    r = box.Vexa({"report", "s.gpkg", "--format", "svg", "-o", "old.svg", "--task", "1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "vexa: report: --task 1: no task of number 1 in s.gpkg\n");
    EXPECT_FALSE(fs::exists(box.Path("old.svg")));
}

TEST_F(ReportCommand, BadRequestsFailWithOneLineAndWriteNothing) {
    std::ofstream(box_->Path("notes.txt")) << "not a database";
    {
        // A store of the first version, and a database of someone else's.
        for (auto [name, sql] : {std::pair{"old.sqlite", "CREATE TABLE batch(id); CREATE TABLE record_value(id)"},
                                 std::pair{"other.sqlite", "CREATE TABLE task(id)"}}) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(box_->Path(name).c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
    }
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // Code 2 stands for arguments that do not fit the store or each other, code 1 for trouble with
    // files, such as a missing store or an output that exists. The task number of twenty nines is
    // beyond 64 bits and must be reported as not found, not wrap round to some other number. With
    // --task 2, the message lists the channels of the selected task only. With svg and a wrong
    // color at once, the count of tasks is reported.
    const Case cases[] = {
        {{"report", "missing.sqlite", "-o", "out.html"}, 1, "missing.sqlite: no such store"},
        {{"report", "notes.txt", "-o", "out.html"}, 1, "notes.txt: not a vexa store"},
        {{"report", "other.sqlite", "-o", "out.html"}, 1, "other.sqlite: not a vexa store"},
        {{"report", "old.sqlite", "-o", "out.html"}, 1, "old.sqlite: a vexa store of version 1, this vexa reads version"},
        {{"report", "store.sqlite", "-o", "out.html", "--format", "svg"}, 2, "--format svg draws one task; 4 are selected"},
        {{"report", "store.sqlite", "-o", "out.html", "--format", "pdf"}, 2, "--format pdf: not html or svg"},
        {{"report", "store.sqlite", "-o", "out.html", "--task", "T99"}, 2, "--task T99: no such task in store.sqlite"},
        {{"report", "store.sqlite", "-o", "out.html", "--task", "99"}, 2, "--task 99: no task of number 99 in store.sqlite"},
        {{"report", "store.sqlite", "-o", "out.html", "--task", "99999999999999999999"}, 2, "no task of number"},
        {{"report", "store.sqlite", "-o", "out.html", "--batch", "9"}, 2,
         "--batch 9: no such batch in store.sqlite; its batch is 1 (vexa batches store.sqlite lists them)"},
        {{"report", "store.sqlite", "-o", "out.html", "--batch", "0"}, 2, "--batch 0: not a batch number (vexa batches"},
        {{"report", "store.sqlite", "-o", "out.html", "--batch", "1.5"}, 2, "--batch 1.5: not a batch number"},
        {{"report", "store.sqlite", "-o", "out.html", "--color-by", "Colour"}, 2,
         "--color-by Colour: no such channel in store.sqlite; its channels are \"Speed\", \"Flow\", \"Flow per area\", \"Engine Speed\""},
        {{"report", "store.sqlite", "-o", "out.html", "--color-by", "Colour", "--task", "2"}, 2,
         "--color-by Colour: none of the selected tasks has this channel; theirs are \"Speed\""},
        {{"report", "store.sqlite", "-o", "out.html", "--color-by", "Colour", "--format", "svg"}, 2,
         "--format svg draws one task"},
        {{"report", "store.sqlite", "-o", "nofolder/out.html"}, 1, "no such folder"},
        {{"report", "store.sqlite", "-o", "store.sqlite"}, 2,
         "-o store.sqlite and the store store.sqlite are the same file"},
        {{"report", "store.sqlite", "-o", "notes.txt"}, 1, "notes.txt: exists; give --overwrite to replace it"},
    };
    // Nor does it touch a file it would replace, nor leave a temporary file beside it.
    std::ofstream(box_->Path("kept.html")) << "last week";
    // Lists the files in the folder whose names contain "vexa-part".
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(box_->dir))
            if (e.path().filename().string().find("vexa-part") != std::string::npos) names.push_back(e.path().string());
        return names;
    };
    for (const Case& c : cases) {
        Result r = box_->Vexa(c.args);
        EXPECT_EQ(r.code, c.code) << c.message << ": " << r.err;
        std::vector<std::string> lines = Lines(r.err);
        // Exactly one line, with nothing before or after it; the next check reads lines[0] and
        // needs it to exist.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(box_->Path("out.html")));
        // Every case must keep "-o" and its path as the third and fourth argument, since the path
        // is replaced by position here. The cases with another output are about that output, so
        // they run only once.
        if (c.args[3] != "out.html") continue;  // the cases about the output itself
        std::vector<std::string> replacing = c.args;
        replacing[3] = "kept.html";
        // With --overwrite the replacement would be allowed, so only the bad request itself keeps
        // the file from being touched.
        replacing.push_back("--overwrite");
        r = box_->Vexa(replacing);
        EXPECT_EQ(r.code, c.code) << c.message << ": " << r.err;
        EXPECT_EQ(ReadAll(box_->Path("kept.html")), "last week") << c.message;
        // The same request to standard output must fail with the same code and print nothing, not
        // even the start of a page.
        replacing[3] = "-";
        r = box_->Vexa(replacing);
        EXPECT_EQ(r.code, c.code) << c.message << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Comparing with an empty list, not just its size, shows the names of any files left over.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(box_->Path("missing.sqlite")));  // a report makes no store
    // notes.txt served both as a bad store and as an existing output, and neither use may change
    // it.
    EXPECT_EQ(ReadAll(box_->Path("notes.txt")), "not a database");
}

}  // namespace
}  // namespace vexa_test
