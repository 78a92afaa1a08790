// The as-applied map in the store: swaths and coverage worked out from records, rates
// per area and totals applied, the layers as GDAL reads them, and the upgrade of a store
// of the version before.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/vexa/vexa_test_util.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/local_frame.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/swaths.h"
#include "tools/vexa/store/units.h"

namespace {

using namespace vexa_test;
using vexa::SwathPoint;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records laid out in metres around a point of a field, one a second.
struct Drive {
    vexa::LocalFrame frame = vexa::LocalFrame::Around(8.05, 8.05, 52.23, 52.23);
    std::vector<SwathPoint> points;
    void At(double east, double north, bool working, double width = 10, double elapsed = 1) {
        SwathPoint p;
        p.lon = frame.Lon(east);
        p.lat = frame.Lat(north);
        p.inOperation = working;
        p.width = width;
        p.elapsed = elapsed;
        points.push_back(p);
    }
    // A straight pass from (x, y0) to (x, y1) in steps of one metre.
    void Pass(double x, double y0, double y1, bool working = true, double width = 10) {
        const int n = static_cast<int>(std::lround(std::fabs(y1 - y0)));
        for (int k = 0; k <= n; ++k) At(x, y0 + (y1 - y0) * k / n, working, width);
    }
};

struct GeometryCase {
    const char* name;
    Drive (*make)();
    double covered, overlap;  // m²
    std::size_t swaths;       // passes that cover something
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class Swaths : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Swaths, CoverWhatTheWidthSweptAndCountWhatWasCoveredAgain) {
    const GeometryCase& c = GetParam();
    const Drive d = c.make();
    const vexa::TaskCoverage cov = vexa::CoverageOf(d.points);
    // The frame's projection is kept to a part in ten thousand; GEOS's round joins to a few.
    const double tolerance = std::max(0.5, 2e-3 * c.covered);
    EXPECT_NEAR(cov.covered, c.covered, tolerance);
    EXPECT_NEAR(cov.overlap, c.overlap, std::max(0.5, 2e-3 * c.covered));
    EXPECT_NEAR(cov.swathArea, cov.covered + cov.overlap, 1e-6 * std::max(1.0, cov.swathArea));
    std::size_t covering = 0;
    for (const auto& p : cov.passes) covering += p.empty ? 0 : 1;
    EXPECT_EQ(covering, c.swaths);
    EXPECT_EQ(cov.empty, c.covered == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Vexa, Swaths,
    ::testing::Values(
        // 100 m at 10 m: 1000 m², flat at both ends.
        GeometryCase{"straight_pass", [] { Drive d; d.Pass(0, 0, 100); return d; }, 1000, 0, 1},
        // Back and forth 8 m apart at 10 m: 2 m of each pass are worked twice; the turn
        // between them is out of operation and covers nothing.
        GeometryCase{"back_and_forth_with_overlap",
                     [] {
                         Drive d;
                         d.Pass(0, 0, 100);
                         for (int k = 1; k <= 8; ++k) d.At(k, 100 + 4 * std::sin(k * 3.14159 / 8), false);
                         d.Pass(8, 100, 0);
                         return d;
                     },
                     2 * 1000 - 2 * 100, 2 * 100, 2},
        // A strip left between two passes 12 m apart: no overlap, nothing added for the gap.
        GeometryCase{"skipped_strip",
                     [] {
                         Drive d;
                         d.Pass(0, 0, 100);
                         d.At(6, 105, false);
                         d.At(12, 100, false);
                         d.Pass(12, 100, 0);
                         return d;
                     },
                     2000, 0, 2},
        GeometryCase{"turn_out_of_operation", [] { Drive d; d.Pass(0, 0, 100, false); return d; }, 0, 0, 0},
        GeometryCase{"no_width",
                     [] {
                         Drive d;
                         d.Pass(0, 0, 50, true, 0);
                         d.Pass(0, 51, 100, true, kNaN);
                         return d;
                     },
                     0, 0, 0},
        GeometryCase{"single_record", [] { Drive d; d.At(0, 0, true); return d; }, 0, 0, 0},
        // A minute without records, and a jump of a kilometre in a second, span nothing.
        GeometryCase{"time_gap_and_position_jump",
                     [] {
                         Drive d;
                         d.Pass(0, 0, 50);
                         d.At(0, 60, true, 10, 60);
                         d.Pass(0, 60, 100);
                         d.At(1000, 100, true);
                         d.At(1000, 101, true);
                         return d;
                     },
                     500 + 400 + 10, 0, 1},
        // The width changes within a pass: each run at its own width (a stretch has the
        // width of the record it leads to).
        GeometryCase{"width_changes",
                     [] {
                         Drive d;
                         d.Pass(0, 0, 50, true, 10);
                         d.Pass(0, 51, 100, true, 20);
                         return d;
                     },
                     500 + 50 * 20, 0, 1},
        // A circle of 40 m radius worked at 10 m: the ring between 35 and 45 m, the joints
        // between its stretches neither left open nor counted twice.
        GeometryCase{"turn_in_operation",
                     [] {
                         Drive d;
                         for (int k = 0; k <= 251; ++k)
                             d.At(40 * std::cos(k / 40.0), 40 * std::sin(k / 40.0), true);
                         return d;
                     },
                     3.14159265 * (45 * 45 - 35 * 35), 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Swaths, AHugeTaskOfBackAndForthPasses) {
    // 400 passes of 249 m, 24 m wide, each 1 m too close to the one before: 100 800 records.
    Drive d;
    for (int pass = 0; pass < 400; ++pass) {
        const double x = pass * 23.0;
        if (pass % 2 == 0)
            d.Pass(x, 0, 249, true, 24);
        else
            d.Pass(x, 249, 0, true, 24);
        // The headland turn onto the next pass's start, out of operation.
        d.At(x + 11.5, pass % 2 == 0 ? 255 : -6, false);
        d.At(x + 23, pass % 2 == 0 ? 249 : 0, false);
    }
    ASSERT_EQ(d.points.size(), 100800u);
    const vexa::TaskCoverage cov = vexa::CoverageOf(d.points);
    EXPECT_EQ(cov.passes.size(), 400u);
    // Each pass covers 249 m x 24 m (its first stretch starts at the turn's record and is
    // out of its swath's line); neighbours share a metre.
    const double each = 249 * 24.0;
    EXPECT_NEAR(cov.swathArea, 400 * each, 400 * each * 2e-3);
    EXPECT_NEAR(cov.overlap, 399 * 249.0, 399 * 249.0 * 0.02);
    EXPECT_NEAR(cov.covered + cov.overlap, cov.swathArea, 1.0);
}

TEST(Rates, PerAreaFromFlowSpeedAndWidthWithUnits) {
    // 3600 l/hr at 1 m/s over 10 m: 1 l over 10 m² a second, 1000 l/ha.
    EXPECT_DOUBLE_EQ(vexa::RatePerArea(3600, 3600, 1.0, 10, true), 1000);
    EXPECT_DOUBLE_EQ(vexa::RatePerArea(2, 1, 2.0, 10, true), 1000);  // l/sec
    for (double none : {vexa::RatePerArea(3600, 3600, 0.05, 10, true), vexa::RatePerArea(3600, 3600, 1, 0, true),
                        vexa::RatePerArea(3600, 3600, 1, kNaN, true), vexa::RatePerArea(kNaN, 3600, 1, 10, true),
                        vexa::RatePerArea(3600, 3600, kNaN, 10, true), vexa::RatePerArea(3600, 3600, 1, 10, false),
                        vexa::RatePerArea(3600, 0, 1, 10, true)})
        EXPECT_TRUE(std::isnan(none)) << none;

    using vexa::UnitCodes;
    EXPECT_EQ(vexa::FlowSeconds(UnitCodes{35, 309}), 3600);  // l/hr
    EXPECT_EQ(vexa::FlowSeconds(UnitCodes{35, 277}), 1);     // l/sec
    for (UnitCodes none : {UnitCodes{35, 0}, UnitCodes{309, 0}, UnitCodes{134, 293}, UnitCodes{0, 0}, UnitCodes{309, 309}})
        EXPECT_EQ(vexa::FlowSeconds(none), 0) << none.unit << "/" << none.perUnit;
    EXPECT_EQ(vexa::UnitText(vexa::RatePerAreaUnit(UnitCodes{35, 309})), "l/ha");
    EXPECT_EQ(vexa::UnitText(vexa::AppliedUnit(UnitCodes{35, 309})), "l");
}

// ---- the store ----------------------------------------------------------------------------------

void ExpectSound(const Sandbox& box, const std::string& store) {
    Result r = box.Vexa({"check", store});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

bool Has(const Sandbox& box, const std::string& program) {
    return box.Shell("sh -c " + Quote("command -v " + program + " >/dev/null")).code == 0;
}

const char* const kValidator = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py";

TEST(AsApplied, TheStoreHoldsSwathAndCoverageLayersThatGdalValidates) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "1", "--minutes", "20", "--seed", "3"}).code, 0);
    Result r = box.Vexa({"import", "gen/medium", "-o", "store.gpkg", "--csv", "r.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(Has(box, "ogrinfo")) << "ogrinfo (gdal-bin) is needed; scripts/test.sh installs it";
    Result info = box.Shell("ogrinfo -so -al store.gpkg");
    ASSERT_EQ(info.code, 0) << info.err;
    for (const char* layer : {"swath", "coverage"}) {
        std::size_t at = info.out.find(std::string("Layer name: ") + layer + "\n");
        ASSERT_NE(at, std::string::npos) << info.out;
        const std::string section = info.out.substr(at, info.out.find("Layer name: ", at + 1) - at);
        EXPECT_NE(section.find("Geometry: Multi Polygon"), std::string::npos) << section;
        EXPECT_NE(section.find("ID[\"EPSG\",4326]"), std::string::npos) << section;
        EXPECT_NE(section.find("task_id: Integer"), std::string::npos) << section;
    }
    Result swath = box.Shell("ogrinfo -so store.gpkg swath");
    for (const char* field : {"pass: Integer", "start_time: DateTime", "area_m2: Real", "Flow: Real",
                              "Flow per area: Real"})
        EXPECT_NE(swath.out.find(field), std::string::npos) << field << "\n" << swath.out;
    // GEOS (through GDAL's SQL) finds every polygon valid.
    Result valid = box.Shell("ogrinfo -q store.gpkg -dialect SQLite -sql " +
                             Quote("SELECT count(*) AS bad FROM swath WHERE NOT ST_IsValid(geom)"));
    EXPECT_NE(valid.out.find("bad (Integer) = 0"), std::string::npos) << valid.out << valid.err;
    if (fs::exists(kValidator)) {
        Result checked = box.Shell(std::string("python3 ") + kValidator + " store.gpkg");
        EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    }
    Result check = box.Vexa({"check", "store.gpkg"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;

    StoreReader store(box.Path("store.gpkg"));
    // Where the passes do not overlap the covered area is the module's worked area; what
    // they covered twice is in the overlap. Both are a task's own.
    for (const std::string& row : store.Column(
             "SELECT printf('%f %f %f', covered_area_m2, overlap_area_m2, worked_area * 10000) FROM task")) {
        std::istringstream in(row);
        double covered = 0, overlap = 0, worked = 0;
        in >> covered >> overlap >> worked;
        EXPECT_GT(covered, 0) << row;
        EXPECT_NEAR(covered + overlap, worked, worked * 0.02) << row;
        EXPECT_LT(overlap, covered * 0.05) << row;
    }
    EXPECT_EQ(store.Count("SELECT count(*) FROM coverage"), 2);
    EXPECT_EQ(store.Count("SELECT count(*) FROM swath WHERE task_id NOT IN (SELECT id FROM task)"), 0);
    // A swath for each working pass of the track.
    EXPECT_EQ(store.Count("SELECT count(*) FROM swath"),
              store.Count("SELECT count(*) FROM track WHERE in_operation AND length_m > 0"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM coverage JOIN task ON task.id = coverage.task_id WHERE "
                          "coverage.covered_area_m2 <> task.covered_area_m2"),
              0);
}

TEST(AsApplied, RatesPerAreaAndTotalsAppliedWithTheirUnits) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "1", "--minutes", "10", "--seed", "4"}).code, 0);
    ASSERT_EQ(box.Vexa({"import", "gen/medium", "-o", "store.gpkg", "--csv", "r.csv", "--geojson", "r.geojson"}).code, 0);
    StoreReader store(box.Path("store.gpkg"));
    // Each flow has its rate per area beside it, in the channel table, the record layer and
    // the exports, with its unit.
    EXPECT_EQ(store.Column("SELECT flow.name || ' ' || flow.unit || ' -> ' || rate.name || ' ' || rate.unit FROM channel "
                           "AS rate JOIN channel AS flow ON flow.id = rate.derived_from WHERE rate.id = flow.id + 1 "
                           "GROUP BY 1 ORDER BY 1"),
              (std::vector<std::string>{"Flow l/hr -> Flow per area l/ha", "Fuel Rate l/hr -> Fuel Rate per area l/ha"}));
    const std::vector<std::string> csv = Lines(ReadAll(box.Path("r.csv")));
    const std::vector<std::string> header = Fields(csv.at(0));
    auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t flow = column("Flow [l/hr]"), rate = column("Flow per area [l/ha]"), op = column("in_operation"),
                      elapsed = column("elapsed"), distance = column("distance"), width = column("width");
    ASSERT_LT(rate, header.size()) << csv[0];
    EXPECT_EQ(rate, flow + 1);
    EXPECT_NE(ReadAll(box.Path("r.geojson")).find("\"Flow per area [l/ha]\": "), std::string::npos);
    // The rate per area of a record: its flow over the distance counter's advance and the
    // width; none out of operation.
    std::size_t checked = 0;
    for (std::size_t i = 2; i < csv.size(); ++i) {
        const std::vector<std::string> row = Fields(csv[i]), before = Fields(csv[i - 1]);
        if (row[0] != before[0]) continue;
        if (row[op] == "0") {
            EXPECT_EQ(row[rate], "") << csv[i];
            continue;
        }
        const double speed = (std::stod(row[distance]) - std::stod(before[distance])) / std::stod(row[elapsed]);
        if (speed < 0.5) continue;
        const double expected = std::stod(row[flow]) / 3600 / (speed * std::stod(row[width])) * 10000;
        EXPECT_NEAR(std::stod(row[rate]), expected, expected * 1e-9) << csv[i];
        // A sprayer's rate: between 100 and 400 l/ha.
        EXPECT_GT(expected, 100) << csv[i];
        EXPECT_LT(expected, 400) << csv[i];
        ++checked;
    }
    EXPECT_GT(checked, 400u);
    // The totals: the flow over each record's time in operation, in litres.
    EXPECT_EQ(store.Column("SELECT DISTINCT name || ' ' || unit FROM task_total ORDER BY 1"),
              (std::vector<std::string>{"Flow l", "Fuel Rate l"}));
    EXPECT_EQ(store.Count("SELECT count(*) FROM task_total JOIN task ON task.id = task_total.task_id WHERE "
                          "task_total.name = 'Flow' AND abs(task_total.total - (SELECT sum(\"Flow\" * elapsed) / 3600 "
                          "FROM record WHERE record.task_id = task.id AND in_operation AND elapsed <= 30)) > 1e-6"),
              0);
    EXPECT_EQ(store.Count("SELECT count(*) FROM task_total WHERE name = 'Flow' AND total > 0"), 2);
}

TEST(AsApplied, AStoreOfTheVersionBeforeIsReadAsItIsAndUpgradedByTheNextImport) {
    Sandbox box;
    box.Setup();
    // A store the version before wrote of the samples' LOG0001 (gzip'd).
    fs::copy_file(std::string(KRY_SOURCE_DIR) + "/tests/vexa/data/store_v3.gpkg.gz", box.Path("old.gpkg.gz"));
    ASSERT_EQ(box.Shell("gzip -d old.gpkg.gz").code, 0);
    const std::string before = ReadAll(box.Path("old.gpkg"));
    // Reading commands read it as it is and change nothing.
    Result batches = box.Vexa({"batches", "old.gpkg"});
    EXPECT_EQ(batches.code, 0) << batches.err;
    Result check = box.Vexa({"check", "old.gpkg"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    Result exported = box.Vexa({"export", "old.gpkg", "--csv", "old.csv"});
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(Fields(Lines(ReadAll(box.Path("old.csv"))).at(0)).size(), 19u);  // no rates in it yet
    Result report = box.Vexa({"report", "old.gpkg", "-o", "old.html"});
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_TRUE(ReadAll(box.Path("old.gpkg")) == before);
    // So does an import with nothing new.
    fs::create_directories(box.Path("one"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("one/LOG0001.acf"));
    EXPECT_EQ(box.Vexa({"import", "one", "-o", "old.gpkg"}).code, 0);
    EXPECT_TRUE(ReadAll(box.Path("old.gpkg")) == before);

    // The next import that stores a batch upgrades it, in the batch's transaction.
    fs::create_directories(box.Path("two"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("two/LOG0002.acf"));
    Result upgrade = box.Vexa({"import", "two", "-o", "old.gpkg"});
    ASSERT_EQ(upgrade.code, 0) << upgrade.err;
    EXPECT_NE(upgrade.err.find("upgraded old.gpkg to version 5: swaths, coverage, rates per area and totals of its 2 "
                               "stored tasks"),
              std::string::npos)
        << upgrade.err;
    ExpectSound(box, "old.gpkg");
    // What the upgrade worked out of the stored tasks is what an import of them works out.
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "new.gpkg"}).code, 0);
    StoreReader old(box.Path("old.gpkg")), fresh(box.Path("new.gpkg"));
    EXPECT_EQ(old.Column("SELECT value FROM vexa_store WHERE key = 'version'"), (std::vector<std::string>{"5"}));
    const char* facts = "SELECT key || ' ' || round(covered_area_m2, 6) || ' ' || round(overlap_area_m2, 6) FROM task "
                        "ORDER BY key";
    EXPECT_EQ(old.Column(facts), fresh.Column(facts));
    const char* swaths = "SELECT task.key || ' ' || pass || ' ' || record_count || ' ' || round(area_m2, 6) || ' ' || "
                         "round(\"Flow per area\", 9) FROM swath JOIN task ON task.id = swath.task_id ORDER BY 1";
    EXPECT_EQ(old.Column(swaths), fresh.Column(swaths));
    const char* totals = "SELECT task.key || ' ' || task_total.name || ' ' || round(total, 9) || ' ' || unit FROM "
                         "task_total JOIN task ON task.id = task_total.task_id ORDER BY 1";
    EXPECT_EQ(old.Column(totals), fresh.Column(totals));
    EXPECT_EQ(old.Column("SELECT count(\"Flow per area\") FROM record GROUP BY task_id ORDER BY task_id"),
              fresh.Column("SELECT count(\"Flow per area\") FROM record GROUP BY task_id ORDER BY task_id"));
    // The upgraded layers carry their default styles, classed as the fresh store's are.
    const char* styles = "SELECT f_table_name || ' ' || useAsDefault || ' ' || styleQML FROM layer_styles ORDER BY id";
    EXPECT_EQ(old.Count("SELECT count(*) FROM layer_styles WHERE useAsDefault"), 4);
    EXPECT_EQ(old.Column(styles), fresh.Column(styles));
    // The old batch's export now has the rates, each beside its flow, as a new import's.
    ASSERT_EQ(box.Vexa({"export", "old.gpkg", "--batch", "1", "--csv", "again.csv"}).code, 0);
    ASSERT_EQ(box.Vexa({"export", "new.gpkg", "--task", "T17_LOG0001_Spray Am Bach", "--task",
                        "T17_LOG0001_Fert Langer Acker", "--csv", "fresh.csv"}).code, 0);
    std::vector<std::string> again = Lines(ReadAll(box.Path("again.csv"))), fresh1 = Lines(ReadAll(box.Path("fresh.csv")));
    ASSERT_EQ(again.size(), fresh1.size());
    EXPECT_EQ(again[0], fresh1[0]);
    for (std::size_t i = 1; i < again.size(); ++i) {
        // The batch numbers differ; the rest is the same.
        std::vector<std::string> a = Fields(again[i]), b = Fields(fresh1[i]);
        a[1] = b[1];
        EXPECT_EQ(a, b) << i;
    }
}

TEST(AsApplied, AStoreOfVersion4IsReadAsItIsAndTheNextImportKeepsTheUnitsOfItsTotals) {
    Sandbox box;
    box.Setup();
    // A store version 4 wrote of the samples' LOG0001 (gzip'd): its tasks' totals have no unit.
    fs::copy_file(std::string(KRY_SOURCE_DIR) + "/tests/vexa/data/store_v4.gpkg.gz", box.Path("old.gpkg.gz"));
    ASSERT_EQ(box.Shell("gzip -d old.gpkg.gz").code, 0);
    const std::string before = ReadAll(box.Path("old.gpkg"));
    for (std::vector<std::string> read : {std::vector<std::string>{"batches", "old.gpkg"}, {"check", "old.gpkg"},
                                          {"export", "old.gpkg", "--csv", "old.csv"},
                                          {"report", "old.gpkg", "-o", "old.html"}}) {
        Result r = box.Vexa(read);
        EXPECT_EQ(r.code, 0) << read[0] << ": " << r.out << r.err;
    }
    EXPECT_TRUE(ReadAll(box.Path("old.gpkg")) == before);
    // The module's text, shown without its fixed notation's trailing zeros.
    const std::string page = ReadAll(box.Path("old.html"));
    EXPECT_NE(page.find("<th>Fuel</th><td>0.3</td>"), std::string::npos);
    EXPECT_NE(page.find("<th>Engine Hours</th><td>0.029746</td>"), std::string::npos);

    fs::create_directories(box.Path("two"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("two/LOG0002.acf"));
    Result upgrade = box.Vexa({"import", "two", "-o", "old.gpkg"});
    ASSERT_EQ(upgrade.code, 0) << upgrade.err;
    EXPECT_NE(upgrade.err.find("upgraded old.gpkg to version 5: the tasks' totals keep their units from now on"),
              std::string::npos)
        << upgrade.err;
    ExpectSound(box, "old.gpkg");
    StoreReader old(box.Path("old.gpkg"));
    EXPECT_EQ(old.Column("SELECT value FROM vexa_store WHERE key = 'version'"), (std::vector<std::string>{"5"}));
    // The stored text stays as the module gave it; the new batch's totals have their units.
    EXPECT_EQ(old.Column("SELECT task.batch_id || ' ' || p.name || ' ' || p.value || ' ' || ifnull(p.unit, '-') || ' ' "
                         "|| ifnull(round(p.resolution, 6), '-') FROM task_property AS p JOIN task ON task.id = "
                         "p.task_id WHERE p.name IN ('Fuel', 'TachHours') ORDER BY p.task_id, p.seq"),
              (std::vector<std::string>{"1 TachHours 0 - -", "1 Fuel 0.300000 - -", "1 TachHours 0 - -",
                                        "1 Fuel 0.600000 - -", "2 TachHours 0 - -", "2 Fuel 0.600000 l 0.1",
                                        "2 TachHours 0 - -", "2 Fuel 0.200000 l 0.1"}));
    // A new store's schema is the upgraded one's.
    ASSERT_EQ(box.Vexa({"import", "two", "-o", "new.gpkg"}).code, 0);
    const char* columns = "SELECT name || ' ' || type FROM pragma_table_info('task_property') ORDER BY cid";
    EXPECT_EQ(old.Column(columns), StoreReader(box.Path("new.gpkg")).Column(columns));
    const char* view = "SELECT name FROM pragma_table_info('task_property_list') ORDER BY cid";
    EXPECT_EQ(old.Column(view), StoreReader(box.Path("new.gpkg")).Column(view));
}

TEST(AsApplied, CheckTellsABrokenSwathIndexAndForgetTakesTheSwathsAlong) {
    Sandbox box;
    box.Setup();
    ASSERT_EQ(box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "store.gpkg"}).code, 0);
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "1", "--minutes", "4", "--seed", "2"}).code, 0);
    ASSERT_EQ(box.Vexa({"import", "gen/medium", "-o", "store.gpkg"}).code, 0);
    ASSERT_EQ(box.Vexa({"forget", "store.gpkg", "--batch", "1"}).code, 0);
    ExpectSound(box, "store.gpkg");
    {
        StoreReader store(box.Path("store.gpkg"));
        for (const char* table : {"swath", "coverage", "task_total"})
            EXPECT_EQ(store.Count(std::string("SELECT count(*) FROM ") + table +
                                  " WHERE task_id NOT IN (SELECT id FROM task)"),
                      0)
                << table;
        EXPECT_EQ(store.Count("SELECT count(*) FROM coverage"), 2);
        EXPECT_EQ(store.Count("SELECT count(*) FROM rtree_swath_geom"), store.Count("SELECT count(*) FROM swath"));
    }
    ASSERT_EQ(box.Shell("sqlite3 store.gpkg " + Quote("DELETE FROM rtree_swath_geom WHERE id = (SELECT min(id) FROM "
                                                      "rtree_swath_geom)")).code,
              0);
    Result check = box.Vexa({"check", "store.gpkg"});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.out.find("the spatial index of the swath layer holds"), std::string::npos) << check.out << check.err;
}

}  // namespace

namespace vexa_test {
namespace {

TEST(AsApplied, PolygonsComeBackFromTheirBlobAndABrokenOneGivesNone) {
    const std::vector<std::vector<std::vector<vexa::LonLat>>> written = {
        {{{8, 52}, {8.1, 52}, {8.1, 52.1}, {8, 52}}, {{8.01, 52.01}, {8.02, 52.01}, {8.02, 52.02}, {8.01, 52.01}}},
        {{{9, 53}, {9.1, 53}, {9.1, 53.1}, {9, 53}}}};
    const std::string blob = vexa::MultiPolygonBlob(written);
    std::vector<std::vector<std::vector<std::pair<double, double>>>> read;
    ASSERT_TRUE(vexa::ReadPolygonsWkb(vexa::GpkgBlobWkb(blob), read));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(read[0].size(), 2u);
    EXPECT_EQ(read[0][1][2], std::make_pair(8.02, 52.02));
    EXPECT_EQ(read[1][0].size(), 4u);
    // The empty geometry has no polygons; a cut blob, another type or no blob is refused.
    ASSERT_TRUE(vexa::ReadPolygonsWkb(vexa::GpkgBlobWkb(vexa::MultiPolygonBlob({})), read));
    EXPECT_TRUE(read.empty());
    for (std::size_t cut : {blob.size() - 1, blob.size() / 2, std::size_t{45}}) {
        EXPECT_FALSE(vexa::ReadPolygonsWkb(vexa::GpkgBlobWkb(blob.substr(0, cut)), read)) << cut;
        EXPECT_TRUE(read.empty());
    }
    EXPECT_FALSE(vexa::ReadPolygonsWkb(vexa::GpkgBlobWkb(vexa::PointBlob(8, 52)), read));
    EXPECT_FALSE(vexa::ReadPolygonsWkb(vexa::GpkgBlobWkb("GP"), read));
}

}  // namespace
}  // namespace vexa_test
