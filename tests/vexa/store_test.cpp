// The store as GIS tools and SQLite clients see it, the exports beside it, the files
// vexa refuses to touch and the output paths users give.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tests/vexa/vexa_test_util.h"
#include "tools/vexa/export/number_text.h"

namespace vexa_test {
namespace {

const std::string kFirstTask = "T17_LOG0001_Spray Am Bach";

// The samples imported into store.gpkg with both exports.
void ImportSamples(const Sandbox& box, const std::vector<std::string>& more = {}) {
    // Extra arguments go after the fixed ones, so callers add only options. The fatal assertion
    // below leaves just this helper: after a failed import the calling test still runs on, already
    // marked as failed.
    std::vector<std::string> args = {"import", Sandbox::SamplesDir() + "/medium", "-o", "store.gpkg"};
    args.insert(args.end(), more.begin(), more.end());
    Result r = box.Vexa(args);
    ASSERT_EQ(r.code, 0) << r.err;
}

// The export's text of a number the store holds (SQLite's quote() of it reads back exactly):
// 15 significant digits, and no further from the stored double than they allow.
std::string ExportText(const std::string& stored) {
    const double v = std::strtod(stored.c_str(), nullptr);
    char text[vexa::kShortestTextMax];
    std::string out(text, vexa::ShortestText(text, v));
    EXPECT_LE(std::fabs(std::strtod(out.c_str(), nullptr) - v), std::fabs(v) * 5e-15) << stored << " as " << out;
    return out;
}

// A command line of several commands, under the sandbox's environment.
std::string Script(const std::string& text) { return "bash -c " + Quote(text); }

// Both tools have to be found: the && makes the exit code 0 only if neither lookup fails.
bool HasGdal(const Sandbox& box) { return box.Shell(Script("command -v ogrinfo && command -v ogr2ogr")).code == 0; }

TEST(Store, GdalOpensItAsAGeoPackageWithItsLayersAndIndex) {
    Sandbox box;
    box.Setup();
    ImportSamples(box);
    ASSERT_TRUE(HasGdal(box)) << "ogrinfo and ogr2ogr (gdal-bin) are needed; scripts/test.sh installs them";

    Result info = box.Shell("ogrinfo -so -al store.gpkg");
    ASSERT_EQ(info.code, 0) << info.err;
    // GDAL has nothing to complain about (times, version, geometry).
    EXPECT_EQ(info.err.find("Warning"), std::string::npos) << info.err;
    EXPECT_NE(info.out.find("using driver `GPKG' successful"), std::string::npos) << info.out;
    for (const char* layer : {"Layer name: record\n", "Layer name: track\n", "Layer name: task\n", "Layer name: batch\n"})
        EXPECT_NE(info.out.find(layer), std::string::npos) << layer;
    auto section = [&](const std::string& layer) {
        std::size_t at = info.out.find("Layer name: " + layer + "\n");
        std::size_t end = info.out.find("Layer name: ", at + 1);
        return at == std::string::npos ? std::string() : info.out.substr(at, end - at);
    };
    const std::string record = section("record"), track = section("track"), task = section("task");
    EXPECT_NE(record.find("Geometry: Point"), std::string::npos) << record;
    EXPECT_NE(record.find("Feature Count: 856"), std::string::npos) << record;
    EXPECT_NE(record.find("ID[\"EPSG\",4326]"), std::string::npos) << record;
    for (const char* field : {"time: DateTime", "in_operation: Integer(Boolean)", "Speed: Real", "Fuel Rate: Real"})
        EXPECT_NE(record.find(field), std::string::npos) << field << "\n" << record;
    EXPECT_NE(track.find("Geometry: Line String"), std::string::npos) << track;
    EXPECT_NE(track.find("ID[\"EPSG\",4326]"), std::string::npos) << track;
    EXPECT_NE(task.find("Geometry: None"), std::string::npos) << task;
    EXPECT_NE(task.find("Feature Count: 4"), std::string::npos) << task;

    // The spatial index answers a box query as the coordinates do.
    StoreReader store(box.Path("store.gpkg"));
    const std::string box4 = "8.0502 52.231 8.0506 52.2325";
    int inBox = store.Count("SELECT count(*) FROM record WHERE longitude BETWEEN 8.0502 AND 8.0506 AND "
                            "latitude BETWEEN 52.231 AND 52.2325");
    ASSERT_GT(inBox, 0);
    ASSERT_LT(inBox, 856);
    Result spatial = box.Shell(Script("ogrinfo -q store.gpkg record -spat " + box4 + " | grep -c '^OGRFeature'"));
    EXPECT_EQ(spatial.out, std::to_string(inBox) + "\n") << spatial.err;
    EXPECT_EQ(store.Column("SELECT rtreecheck('rtree_record_geom')"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(store.Count("SELECT count(*) FROM rtree_record_geom"), 856);

    // The GeoPackage's own tables, header fields and geometry blobs: "GP", version 0, flags
    // (little endian, no envelope), SRS 4326, then a little-endian WKB point.
    EXPECT_EQ(store.Column("PRAGMA application_id"), (std::vector<std::string>{"1196444487"}));
    EXPECT_EQ(store.Column("PRAGMA user_version"), (std::vector<std::string>{"10300"}));
    EXPECT_EQ(store.Column("SELECT table_name || ' ' || data_type || ' ' || ifnull(srs_id, '-') FROM gpkg_contents "
                           "ORDER BY table_name"),
              (std::vector<std::string>{"batch attributes -", "coverage features 4326", "layer_styles attributes -",
                                        "record features 4326", "swath features 4326", "task attributes -",
                                        "track features 4326"}));
    EXPECT_EQ(store.Column("SELECT srs_id FROM gpkg_spatial_ref_sys ORDER BY srs_id"),
              (std::vector<std::string>{"-1", "0", "4326"}));
    EXPECT_EQ(store.Column("SELECT DISTINCT hex(substr(geom, 1, 13)) || ' ' || length(geom) FROM record"),
              (std::vector<std::string>{"47500001E61000000101000000 29"}));
    // Every foreign key of vexa's tables has an index that starts with it.
    EXPECT_EQ(store.Column("SELECT m.name || '.' || f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f "
                           "WHERE m.type = 'table' AND m.name NOT LIKE 'gpkg_%' AND NOT EXISTS (SELECT 1 FROM "
                           "pragma_index_list(m.name) i, pragma_index_info(i.name) c WHERE c.seqno = 0 AND "
                           "c.name = f.\"from\")"),
              std::vector<std::string>{});
    EXPECT_EQ(store.Column("SELECT extension_name FROM gpkg_extensions ORDER BY table_name"),
              (std::vector<std::string>(4, "gpkg_rtree_index")));

    // The tracks: one line per working pass, together as long as the task's distance.
    EXPECT_EQ(store.Count("SELECT count(*) FROM task WHERE abs(distance_m - (SELECT sum(length_m) FROM track "
                          "WHERE track.task_id = task.id)) > 1e-6"),
              0);
    EXPECT_EQ(store.Count("SELECT count(*) FROM track WHERE in_operation = 0"), store.Count("SELECT count(*) FROM track "
                                                                                            "WHERE in_operation = 1") -
                                                                                    4);

    // ogr2ogr writes it out for other tools.
    for (const auto& [driver, file] : std::vector<std::pair<std::string, std::string>>{
             {"FlatGeobuf", "records.fgb"}, {"GeoJSON", "records.json"}, {"ESRI Shapefile", "shp"}}) {
        Result out = box.Shell("ogr2ogr -f " + Quote(driver) + " " + file + " store.gpkg record");
        ASSERT_EQ(out.code, 0) << driver << ": " << out.err;
        Result count = box.Shell(Script("ogrinfo -so -al " + file + " | grep 'Feature Count'"));
        EXPECT_EQ(count.out, "Feature Count: 856\n") << driver << ": " << count.out << count.err;
    }
}

TEST(Store, ARecordHasTheSameValuesInTheStoreTheCsvAndTheGeoJson) {
    Sandbox box;
    box.Setup();
    ImportSamples(box, {"--csv", "r.csv", "--geojson", "r.geojson"});
    StoreReader store(box.Path("store.gpkg"));
    // The 100th record of the second task.
    const std::string where = "FROM record WHERE task_id = 2 AND seq = 99";
    std::vector<std::string> csv = Lines(ReadAll(box.Path("r.csv")));
    std::vector<std::string> header = Fields(csv[0]);
    std::vector<std::string> row = Fields(csv[214 + 100]);
    ASSERT_EQ(row.size(), header.size());
    ASSERT_EQ(row[0], "T17_LOG0001_Fert Langer Acker");
    std::string geo = ReadAll(box.Path("r.geojson"));
    std::vector<std::string> features = Lines(geo);
    ASSERT_EQ(features.size(), 858u);
    const std::string feature = features[1 + 214 + 99];
    ASSERT_NE(feature.find("\"task\": \"T17_LOG0001_Fert Langer Acker\""), std::string::npos) << feature;

    auto geoValue = [&](const std::string& name) {
        std::string key = "\"" + name + "\": ";
        std::size_t at = feature.find(key);
        if (at == std::string::npos) return std::string("<none>");
        at += key.size();
        return feature.substr(at, feature.find_first_of(",}", at) - at);
    };
    EXPECT_EQ(store.Column("SELECT time " + where), (std::vector<std::string>{row[2].substr(0, 19) + ".000Z"}));
    EXPECT_EQ(geoValue("time"), "\"" + row[2] + "\"");
    // Every channel: its store column, its CSV column and its GeoJSON property ("name [unit]").
    std::vector<std::string> channels = store.Column(
        "SELECT channel.record_column || '|' || channel.unit FROM channel JOIN element ON element.id = channel.element_id "
        "JOIN task_machine ON task_machine.machine_id = element.machine_id WHERE task_machine.task_id = 2 "
        "ORDER BY channel.id");
    ASSERT_EQ(channels.size(), 10u);  // eight the module sets, two rates per area
    for (const std::string& c : channels) {
        std::string column = c.substr(0, c.find('|')), unit = c.substr(c.find('|') + 1);
        std::string name = unit.empty() ? column : column + " [" + unit + "]";
        auto at = std::find(header.begin(), header.end(), name);
        ASSERT_NE(at, header.end()) << name;
        std::string stored = store.Column("SELECT quote(\"" + column + "\") " + where).at(0);
        const std::string& inCsv = row[static_cast<std::size_t>(at - header.begin())];
        EXPECT_EQ(ExportText(stored), inCsv) << name;
        EXPECT_EQ(geoValue(name), inCsv) << name;
    }
    for (const auto& [column, index] : std::vector<std::pair<std::string, std::size_t>>{
             {"longitude", 3}, {"latitude", 4}, {"elapsed", 7}, {"distance", 8}, {"width", 10}}) {
        std::string stored = store.Column("SELECT quote(" + column + ") " + where).at(0);
        EXPECT_EQ(ExportText(stored), row[index]) << column;
    }
    EXPECT_EQ(header[9], "task_distance");
    EXPECT_EQ(geoValue("distance"), row[8]);
    EXPECT_EQ(geoValue("task_distance"), row[9]);
    EXPECT_EQ(geoValue("width"), row[10]);
    EXPECT_EQ(geoValue("batch"), "1");
    EXPECT_EQ(geoValue("status"), row[5]);
    EXPECT_EQ(geoValue("in_operation"), row[6] == "1" ? "true" : "false");
}

// task_distance is the task's own track so far: 0 at its first record, never less at the
// next, and at its last the length the store gives the task, in the CSV and the GeoJSON.
TEST(Store, TaskDistanceAddsUpToTheTasksStoredLength) {
    Sandbox box;
    box.Setup();
    ImportSamples(box, {"--csv", "r.csv", "--geojson", "r.geojson"});
    StoreReader store(box.Path("store.gpkg"));
    std::map<std::string, std::string> stored;
    for (const std::string& t : store.Column("SELECT key || '|' || quote(distance_m) FROM task")) {
        stored[t.substr(0, t.rfind('|'))] = ExportText(t.substr(t.rfind('|') + 1));
    }
    ASSERT_EQ(stored.size(), 4u);
    std::vector<std::string> csv = Lines(ReadAll(box.Path("r.csv")));
    std::vector<std::string> features = Lines(ReadAll(box.Path("r.geojson")));
    ASSERT_EQ(features.size(), csv.size() + 1);
    std::map<std::string, std::string> last;
    std::string task;
    double previous = 0.0;
    for (std::size_t i = 1; i < csv.size(); ++i) {
        std::vector<std::string> row = Fields(csv[i]);
        const double metres = std::strtod(row[9].c_str(), nullptr);
        if (row[0] != task) {
            EXPECT_EQ(row[9], "0") << csv[i];
            task = row[0];
        } else {
            EXPECT_GE(metres, previous) << csv[i];
        }
        previous = metres;
        last[task] = row[9];
        EXPECT_NE(features[i].find("\"distance\": " + row[8] + ", \"task_distance\": " + row[9] + ", \"width\": "),
                  std::string::npos)
            << features[i];
    }
    EXPECT_EQ(last, stored);
    EXPECT_NE(stored.begin()->second, "0");
}

TEST(Store, TasksWithOtherChannelsShareTheRecordLayerAndTheExportsColumns) {
    Sandbox box;
    box.Setup();
    // The first datalog without its fuel rate sensor (variable 118): its tasks have seven
    // channels, the second datalog's eight.
    fs::create_directories(box.Path("medium"));
    ASSERT_EQ(box.Vexa({"convert", Sandbox::SamplesDir() + "/medium/LOG0001.acf", "log.txt", "--to", "text"}).code, 0);
    ASSERT_EQ(box.Shell("sed -i -E '/^[0-9]+,(4294901764,)?118,/d' log.txt").code, 0);
    ASSERT_EQ(box.Vexa({"convert", "log.txt", "medium/LOG0001.acf", "--to", "binary"}).code, 0);
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("medium/LOG0002.acf"));
    Result r = box.Vexa({"import", "medium", "-o", "store.gpkg", "--csv", "r.csv", "--geojson", "r.geojson"});
    ASSERT_EQ(r.code, 0) << r.err;

    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Column("SELECT task_id || ' ' || count(\"Fuel Rate\") FROM record GROUP BY task_id ORDER BY task_id"),
              (std::vector<std::string>{"1 0", "2 0", "3 214", "4 214"}));
    // The CSV's header names every channel of the import; the earlier rows have the
    // later column, empty.
    std::vector<std::string> csv = Lines(ReadAll(box.Path("r.csv")));
    ASSERT_EQ(csv.size(), 857u);
    std::vector<std::string> header = Fields(csv[0]);
    ASSERT_EQ(header.size(), 21u) << csv[0];
    EXPECT_EQ(header.back(), "Fuel Rate per area [l/ha]") << csv[0];
    for (std::size_t i = 1; i < csv.size(); ++i) {
        std::vector<std::string> row = Fields(csv[i]);
        ASSERT_EQ(row.size(), header.size()) << i << ": " << csv[i];
        EXPECT_EQ(row[header.size() - 2].empty(), i <= 428) << i << ": " << csv[i];  // Fuel Rate [l/hr]
    }
    std::vector<std::string> features = Lines(ReadAll(box.Path("r.geojson")));
    EXPECT_EQ(features[1].find("Fuel Rate"), std::string::npos) << features[1];
    EXPECT_NE(features[1 + 428].find("\"Fuel Rate [l/hr]\": "), std::string::npos) << features[1 + 428];

    // Standard output gets the same bytes, named "-" or by the system's name for it
    // (which vexa's own descriptor 1, pointed at stderr, must not stand in for).
    for (const char* name : {"-", "/dev/stdout"}) {
        fs::remove(box.Path("other.gpkg"));
        Result piped = box.Vexa({"import", "medium", "-o", "other.gpkg", "--csv", name});
        ASSERT_EQ(piped.code, 0) << name << ": " << piped.err;
        EXPECT_TRUE(piped.out == ReadAll(box.Path("r.csv"))) << name;
    }
}

// One file to be refused. Either sql or text makes it, and sql wins if it is set; text must not be
// null when sql is.
struct ForeignFile {
    const char* name;
    const char* sql;  // made with sqlite3; null: the text below
    const char* text;
    // Has to follow "other.db: " directly in the error, but may be just the beginning of what vexa
    // says.
    const char* message;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the struct; otherwise
// failures show the parameter as raw bytes.
void PrintTo(const ForeignFile& f, std::ostream* os) { *os << f.name; }

// Holds no state; it only ties the parameter type to the TEST_P below.
class StoreRefuses : public ::testing::TestWithParam<ForeignFile> {};

TEST_P(StoreRefuses, AFileThatIsNoStoreOfThisVersionAndLeavesItByteIdentical) {
    const ForeignFile& f = GetParam();
    Sandbox box;
    box.Setup();
    if (f.sql) {
        ASSERT_EQ(box.Shell("sqlite3 other.gpkg " + Quote(f.sql)).code, 0);
    } else {
        std::ofstream(box.Path("other.gpkg"), std::ios::binary) << f.text;
    }
    const std::string before = ReadAll(box.Path("other.gpkg"));
    Result r = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "other.gpkg", "--csv", "r.csv"});
    EXPECT_EQ(r.code, 1);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("other.gpkg: " + std::string(f.message)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the file was left as it is"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(box.Path("other.gpkg")) == before);
    EXPECT_FALSE(fs::exists(box.Path("other.gpkg-journal")));
    EXPECT_FALSE(fs::exists(box.Path("r.csv")));
}

INSTANTIATE_TEST_SUITE_P(
    Vexa, StoreRefuses,
    ::testing::Values(
        ForeignFile{"foreign_database", "CREATE TABLE task(id INTEGER PRIMARY KEY, what TEXT); INSERT INTO task VALUES(1, 'x');",
                    nullptr, "not a vexa store: a SQLite database with 1 table of its own"},
        ForeignFile{"older_store", "CREATE TABLE batch(id INTEGER); CREATE TABLE record_value(record_id INTEGER);", nullptr,
                    "a vexa store of version 1"},
        ForeignFile{"newer_store",
                    "PRAGMA application_id = 1196444487; CREATE TABLE vexa_store(key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT INTO vexa_store VALUES('version', '6');",
                    nullptr, "a vexa store of version 6"},
        // Said to be of the version before, but not a store of it: the upgrade fails whole.
        ForeignFile{"broken_older_store",
                    "PRAGMA application_id = 1196444487; CREATE TABLE vexa_store(key TEXT PRIMARY KEY, value TEXT);"
                    "INSERT INTO vexa_store VALUES('version', '3');",
                    nullptr, "a vexa store of version 3 that could not be upgraded"},
        ForeignFile{"not_a_database", nullptr, "just some text, not a database at all\n", "not a vexa store"}),
    [](const auto& info) { return std::string(info.param.name); });

// The layers' default styles (what a GIS draws a layer in when it opens it) follow the
// swaths' values, leave a default a user chose in its place, and come back when removed.
TEST(Store, LayerStylesFollowTheDataAndKeepAUsersDefault) {
    Sandbox box;
    box.Setup();
    ImportSamples(box);
    auto styles = [&] {
        StoreReader store(box.Path("store.gpkg"));
        return store.Column("SELECT f_table_name || ' ' || f_geometry_column || ' ' || useAsDefault || ' ' || "
                            "CASE WHEN styleQML LIKE '%type=\"graduatedSymbol\" attr=\"Flow per area%' THEN "
                            "'graduated' WHEN styleQML LIKE '%type=\"categorizedSymbol\" attr=\"in_operation\"%' "
                            "THEN 'in_operation' WHEN styleQML LIKE '%type=\"singleSymbol\"%' THEN 'single' "
                            "ELSE 'other' END FROM layer_styles WHERE styleName NOT LIKE 'vexa: %' ORDER BY id");
    };
    // The styles by each further channel, not the layers' defaults.
    auto others = [&] {
        StoreReader store(box.Path("store.gpkg"));
        return store.Column("SELECT f_table_name || ' ' || useAsDefault || ' ' || styleName FROM layer_styles WHERE "
                            "styleName LIKE 'vexa: %' ORDER BY id");
    };
    auto qml = [&](const char* table) {
        StoreReader store(box.Path("store.gpkg"));
        return store.Column(std::string("SELECT styleQML FROM layer_styles WHERE styleName = 'vexa as-applied' AND "
                                        "f_table_name = '") + table + "'");
    };
    EXPECT_EQ(styles(), (std::vector<std::string>{"record geom 1 graduated", "track geom 1 single",
                                                  "swath geom 1 graduated", "coverage geom 1 single"}));
    const std::vector<std::string> swath = qml("swath");
    ASSERT_EQ(swath.size(), 1u);
    // Nine classes, the outer ones open, their breaks rounded (no binary tails).
    std::size_t ranges = 0;
    for (std::size_t at = 0; (at = swath[0].find("<range ", at)) != std::string::npos; ++at) ++ranges;
    EXPECT_EQ(ranges, 9u);
    EXPECT_NE(swath[0].find("lower=\"-1e+300\""), std::string::npos);
    EXPECT_EQ(swath[0].find("00000000"), std::string::npos) << swath[0];
    EXPECT_NE(swath[0].find(" l/ha\""), std::string::npos);
    // Every further rate, and each channel of the module's, as a style of its own the
    // user can choose: the samples' second rate first.
    const std::vector<std::string> named = others();
    ASSERT_GE(named.size(), 4u);
    EXPECT_EQ(named[0], "swath 0 vexa: Fuel Rate per area (l/ha)");
    EXPECT_EQ(named[1], "record 0 vexa: Fuel Rate per area (l/ha)");
    EXPECT_NE(std::find(named.begin(), named.end(), "swath 0 vexa: Flow (l/hr)"), named.end());
    EXPECT_EQ(std::find(named.begin(), named.end(), "swath 0 vexa: Flow per area (l/ha)"), named.end());  // the default
    const std::vector<std::string> fuel = StoreReader(box.Path("store.gpkg")).Column(
        "SELECT styleQML FROM layer_styles WHERE f_table_name = 'swath' AND styleName = 'vexa: Fuel Rate per area (l/ha)'");
    ASSERT_EQ(fuel.size(), 1u);
    EXPECT_NE(fuel[0].find("attr=\"Fuel Rate per area\""), std::string::npos);

    // A user makes a style of their own the swaths' default, as a GIS does.
    ASSERT_EQ(box.Shell("sqlite3 store.gpkg \"UPDATE layer_styles SET useAsDefault = 0 WHERE f_table_name = 'swath'; "
                        "INSERT INTO layer_styles(f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
                        "styleName, styleQML, useAsDefault) VALUES('', '', 'swath', 'geom', 'mine', '<qgis/>', 1)\"")
                  .code,
              0);
    // Without swaths there is nothing to classify: the records by whether in operation.
    ASSERT_EQ(box.Vexa({"forget", "store.gpkg", "--batch", "1"}).code, 0);
    EXPECT_EQ(styles(), (std::vector<std::string>{"record geom 1 in_operation", "track geom 1 single",
                                                  "swath geom 0 single", "coverage geom 1 single", "swath geom 1 other"}));
    EXPECT_EQ(others(), std::vector<std::string>{});

    // A store without the table (made before it was kept) gets it at its next import.
    ASSERT_EQ(box.Shell("sqlite3 store.gpkg \"DROP TABLE layer_styles; DELETE FROM gpkg_contents WHERE table_name = "
                        "'layer_styles'\"")
                  .code,
              0);
    ImportSamples(box);
    EXPECT_EQ(styles(), (std::vector<std::string>{"record geom 1 graduated", "track geom 1 single",
                                                  "swath geom 1 graduated", "coverage geom 1 single"}));
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM gpkg_contents WHERE table_name = 'layer_styles' AND "
                          "data_type = 'attributes'"),
              1);
}

TEST(Store, AnEmptyFileBecomesAStore) {
    Sandbox box;
    box.Setup();
    // Leaves a file of zero bytes, which SQLite takes for an empty database. Unlike the files
    // refused above, it has nothing in it to lose.
    std::ofstream(box.Path("store.gpkg")).flush();
    ImportSamples(box);
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Count("SELECT count(*) FROM record"), 856);
}

TEST(Store, TheSameMediumIsImportedOnceUnlessAskedAgain) {
    Sandbox box;
    box.Setup();
    ImportSamples(box);
    const std::string before = ReadAll(box.Path("store.gpkg"));
    Result again = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "store.gpkg"});
    EXPECT_EQ(again.code, 0) << again.err;
    ASSERT_EQ(Lines(again.err).size(), 1u) << again.err;
    EXPECT_NE(again.err.find("nothing new on " + Sandbox::SamplesDir() + "/medium: its 4 tasks are in store.gpkg (batch 1)"),
              std::string::npos)
        << again.err;
    EXPECT_TRUE(ReadAll(box.Path("store.gpkg")) == before);

    // The same contents under another name are known too.
    fs::create_directories(box.Path("copy"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0002.acf", box.Path("copy/RENAMED.acf"));
    Result copy = box.Vexa({"import", "copy", "-o", "store.gpkg"});
    EXPECT_EQ(copy.code, 0) << copy.err;
    EXPECT_NE(copy.err.find("nothing new on copy: its 2 tasks are in store.gpkg (batch 1)"), std::string::npos)
        << copy.err;
    EXPECT_TRUE(ReadAll(box.Path("store.gpkg")) == before);

    // Nor is a copy on the same medium taken twice.
    fs::create_directories(box.Path("twice"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("twice/A.acf"));
    fs::copy_file(Sandbox::SamplesDir() + "/medium/LOG0001.acf", box.Path("twice/B.acf"));
    Result twice = box.Vexa({"import", "twice", "-o", "new.gpkg"});
    EXPECT_EQ(twice.code, 1);
    EXPECT_NE(twice.err.find("twice/B.acf: the same contents as"), std::string::npos) << twice.err;
    EXPECT_FALSE(fs::exists(box.Path("new.gpkg")));

    Result asked = box.Vexa({"import", Sandbox::SamplesDir() + "/medium", "-o", "store.gpkg", "--reimport"});
    ASSERT_EQ(asked.code, 0) << asked.err;
    StoreReader store(box.Path("store.gpkg"));
    EXPECT_EQ(store.Column("SELECT task_count FROM batch ORDER BY id"), (std::vector<std::string>{"4", "4"}));
    // The second import's records joined the spatial index the first one made.
    EXPECT_EQ(store.Column("SELECT rtreecheck('rtree_record_geom')"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(store.Count("SELECT count(*) FROM rtree_record_geom"), 2 * 856);
    EXPECT_EQ(store.Count("SELECT count(*) FROM record JOIN rtree_record_geom AS r ON r.id = record.fid WHERE "
                          "r.minx <= 8.0506 AND r.maxx >= 8.0502 AND r.miny <= 52.2325 AND r.maxy >= 52.231"),
              store.Count("SELECT count(*) FROM record WHERE longitude BETWEEN 8.0502 AND 8.0506 AND "
                          "latitude BETWEEN 52.231 AND 52.2325"));
}

TEST(Store, TheTotalsOfUnrelatedMediaStayApart) {
    Sandbox box;
    box.Setup();
    ImportSamples(box);
    ASSERT_EQ(box.Vexa({"generate", "gen", "--files", "1", "--minutes", "3", "--seed", "7"}).code, 0);
    Result r = box.Vexa({"import", "gen/medium", "-o", "store.gpkg"});
    ASSERT_EQ(r.code, 0) << r.err;
    StoreReader store(box.Path("store.gpkg"));
    // Each import has its own sensor machines, so each element holds its own task's totals.
    EXPECT_EQ(store.Count("SELECT count(*) FROM machine WHERE key = 'SensorMachine0'"), 2);
    EXPECT_EQ(store.Count("SELECT count(*) FROM element JOIN task_machine ON task_machine.machine_id = element.machine_id "
                          "JOIN task ON task.id = task_machine.task_id WHERE element.worked_area != task.worked_area"),
              0);
    EXPECT_EQ(store.Count("SELECT count(*) FROM element"), 6);
    // A channel's record column is shared by the channels of its name and unit.
    EXPECT_EQ(store.Count("SELECT count(DISTINCT record_column) FROM channel"), 10);
    EXPECT_EQ(store.Count("PRAGMA foreign_key_check"), -1);
}

// ---- outputs ----------------------------------------------------------------------------------

TEST(Outputs, CsvToStandardOutputGoesDownAPipeWithTheSummaryOnStderr) {
    Sandbox box;
    box.Setup();
    Result r = box.Shell(Script(Quote(KRY_VEXA_PATH) + " import " + Quote(Sandbox::SamplesDir() + "/medium") +
                                " -o store.gpkg --csv - | cat > piped.csv; exit ${PIPESTATUS[0]}"));
    // PIPESTATUS[0] is vexa's exit code; the pipeline's own would be that of cat and hide a
    // failure. It exists in bash but not in plain sh.
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> piped = Lines(ReadAll(box.Path("piped.csv")));
    // Exactly the header and the records: a summary line on standard output would make it more.
    ASSERT_EQ(piped.size(), 857u);
    EXPECT_EQ(piped[0].rfind("task,batch,time,x,y,", 0), 0u) << piped[0];
    EXPECT_NE(r.err.find("imported 4 tasks, 856 records"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(box.Path("-")));
}

TEST(Outputs, ALinkIsFollowedAndAPipeIsWrittenInPlace) {
    Sandbox box;
    box.Setup();
    fs::create_directories(box.Path("real"));
    // The target is relative to the link's own directory and doesn't exist yet, so vexa has to
    // create the file through a dangling link.
    fs::create_symlink("real/records.csv", box.Path("link.csv"));
    ASSERT_EQ(box.Shell("mkfifo fifo.geojson").code, 0);
    // The reader gives up after a while should vexa never open the pipe.
    Result r = box.Shell(Script(Quote(KRY_VEXA_PATH) + " import " + Quote(Sandbox::SamplesDir() + "/medium") +
                                " -o store.gpkg --csv link.csv --geojson fifo.geojson & pid=$!; "
                                "timeout 60 cat fifo.geojson > from-fifo.geojson; wait $pid"));
    // Opening a FIFO for writing waits for a reader, so vexa runs in the background while cat
    // reads. As wait comes last, the code checked here is vexa's and not cat's.
    ASSERT_EQ(r.code, 0) << r.err;
    // Renaming a finished file over the path would have replaced the link, or the FIFO below, with
    // a regular file.
    EXPECT_TRUE(fs::is_symlink(box.Path("link.csv")));
    EXPECT_EQ(Lines(ReadAll(box.Path("real/records.csv"))).size(), 857u);
    EXPECT_EQ(fs::status(box.Path("fifo.geojson")).type(), fs::file_type::fifo);
    std::string geo = ReadAll(box.Path("from-fifo.geojson"));
    EXPECT_EQ(Lines(geo).size(), 858u);
    // The closing brackets show that the reader got the document to its end.
    EXPECT_EQ(geo.substr(geo.size() - 3), "]}\n");

    // A descriptor the shell opened, named as the system names it (a link of the
    // kernel's own to a pipe), is written in place too.
    Result fd = box.Shell(Script("set -o pipefail; " + Quote(KRY_VEXA_PATH) + " import " + Quote(Sandbox::SamplesDir() + "/medium") +
                                 " -o fd.gpkg --geojson /dev/fd/3 3>&1 >/dev/null | cat"));
    // The order of the redirections matters: 3>&1 ties descriptor 3 to the pipe before standard
    // output is thrown away; the other way round both would go to /dev/null. With pipefail a
    // failure of vexa isn't hidden by cat.
    ASSERT_EQ(fd.code, 0) << fd.err;
    EXPECT_EQ(Lines(fd.out).size(), 858u);
}

TEST(Outputs, AnExistingFileIsReplacedOnlyWithOverwriteAndKeepsItsMode) {
    Sandbox box;
    box.Setup();
    std::ofstream(box.Path("records.csv")) << "keep me\n";
    fs::permissions(box.Path("records.csv"), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    Result refused = box.Vexa({"import", medium, "-o", "store.gpkg", "--csv", "records.csv"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("records.csv: exists; give --overwrite to replace it (--csv)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadAll(box.Path("records.csv")), "keep me\n");
    EXPECT_FALSE(fs::exists(box.Path("store.gpkg")));

    Result replaced = box.Vexa({"import", medium, "-o", "store.gpkg", "--csv", "records.csv", "--overwrite"});
    ASSERT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(Lines(ReadAll(box.Path("records.csv"))).size(), 857u);
    EXPECT_EQ(fs::status(box.Path("records.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& entry : fs::directory_iterator(box.dir))
        EXPECT_EQ(entry.path().filename().string().find("records.csv.vexa-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace vexa_test
