// The README's first command, run in a clean folder: its outputs are checked as a user
// would check them.
#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

// Builds the expected bytes of one job file record: the four bytes 01 00 00 00, then each text
// with a closing NUL. An empty text still adds its NUL, so {"a", ""} gives 01 00 00 00 61 00 00.
std::string JobFileRecord(const std::vector<std::string>& texts) {
    // The length 4 must be given: the literal holds NULs, and without it the string would end
    // after its first byte.
    std::string r("\x01\x00\x00\x00", 4);
    for (const auto& t : texts) r += t + std::string(1, '\0');
    return r;
}

TEST(QuickStart, RunsInACleanFolderAndProducesTheExpectedData) {
    Sandbox box;
    Result r = box.Shell("bash " + Quote(std::string(KRY_SOURCE_DIR) + "/scripts/demo.sh"),
                         "VEXA=" + Quote(KRY_VEXA_PATH) + " OUT_DIR=" + Quote(box.Path("out").string()));
    // Everything below reads what the script wrote, so a failed run stops here with its output
    // shown.
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("imported 4 tasks, 856 records"), std::string::npos) << r.err;

    // The store: four tasks in one batch, their records and channel values.
    StoreReader store(box.Path("out/store.gpkg"));
    ASSERT_TRUE(store.Ok());
    EXPECT_EQ(store.Count("SELECT count(*) FROM batch"), 1);
    EXPECT_EQ(store.Count("SELECT count(*) FROM task"), 4);
    EXPECT_EQ(store.Count("SELECT count(*) FROM record"), 856);
    // Counts the rows where either channel is missing; 0 means that each of the 856 records has
    // both.
    EXPECT_EQ(store.Count("SELECT count(*) FROM record WHERE \"Speed\" IS NULL OR \"CAN_LOAD\" IS NULL"), 0);
    EXPECT_EQ(store.Column("SELECT key FROM task ORDER BY id"),
              (std::vector<std::string>{"T17_LOG0001_Spray Am Bach", "T17_LOG0001_Fert Langer Acker",
                                        "T18_LOG0002_Spray Kirchstueck", "T18_LOG0002_Fert Suedhang"}));
    // In SQLite, joining NULL to text gives NULL, so "Commodity=" shows that the missing commodity
    // is stored as an empty text, not as NULL.
    EXPECT_EQ(store.Column("SELECT key || '=' || value FROM task_reference WHERE task_id = 1 ORDER BY seq"),
              (std::vector<std::string>{"SerialNumber=SN-4711-1", "Farm=Meyer Farm", "Field=Am Bach", "Commodity=",
                                        "Task=spraying"}));
    // A top node has no parent, and its NULL would blank the whole joined line; ifnull writes "-"
    // instead. Nodes 2 and 3 hang under node 1, nodes 5 and 6 under node 4.
    EXPECT_EQ(store.Column("SELECT name || ' ' || level || ' ' || ifnull(parent_id, '-') FROM node ORDER BY id"),
              (std::vector<std::string>{"Meyer Farm 128 -", "Am Bach 64 1", "Langer Acker 64 1",
                                        "Gut Wiesengrund 128 -", "Kirchstueck 64 4", "Suedhang 64 4"}));
    // From 06:30:02 to 06:33:36 is 3 min 34 s, thus 214 s, and the task has as many records.
    EXPECT_EQ(store.Column("SELECT start_time || ' ' || end_time || ' ' || duration_s || ' ' || record_count "
                           "FROM task WHERE id = 1"),
              (std::vector<std::string>{"2024-05-15T06:30:02.000Z 2024-05-15T06:33:36.000Z 214.0 214"}));
    // The worked area reaches the task's totals and its sensor machine's element.
    EXPECT_EQ(store.Column("SELECT worked_area FROM task WHERE id = 1"), (std::vector<std::string>{"0.6688"}));
    EXPECT_EQ(store.Column("SELECT worked_area FROM element WHERE key = 'SensorMachine0/Machine'"),
              (std::vector<std::string>{"0.6688"}));

    // One known record as the module passed it (the first of the first task), its numbers
    // to 15 significant digits: a raw 1862 at scale 0.1 is 186.2, a float's widening is cut.
    const std::string known =
        "T17_LOG0001_Spray Am Bach,1,2024-05-15T06:30:03Z,8.04999987465896,52.2301249282763,1,1,1,2.79,0,24,10.16,"
        "186.2,,1883,320000,94,47,14.2167730331421,,42";
    std::vector<std::string> csv = Lines(ReadAll(box.Path("out/records.csv")));
    // One header line and 856 records.
    ASSERT_EQ(csv.size(), 857u);
    EXPECT_EQ(csv[0],
              "task,batch,time,x,y,status,in_operation,elapsed,distance,task_distance,width,Speed,Flow [l/hr],"
              "Flow per area [l/ha],Engine Speed [rpm],Pressure [pascal],Tank Level [%],Oil Temperature [C],"
              "Fuel Rate [l/hr],Fuel Rate per area [l/ha],CAN_LOAD");
    // The two empty fields are the rates per area, which have no value in this record; their
    // commas must stay so that later columns keep their place.
    EXPECT_EQ(csv[1], known);
    EXPECT_EQ(store.Column("SELECT \"Speed\" FROM record WHERE fid = 1"), (std::vector<std::string>{"10.16"}));

    std::string geo = ReadAll(box.Path("out/records.geojson"));
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(geo.rfind("{\"type\": \"FeatureCollection\"", 0), 0u);
    // Coordinates run longitude first, and in_operation is a JSON boolean here where the CSV has
    // 1.
    EXPECT_NE(geo.find("{\"type\": \"Point\", \"coordinates\": [8.04999987465896, 52.2301249282763]}, "
                       "\"properties\": {\"task\": \"T17_LOG0001_Spray Am Bach\", \"batch\": 1, "
                       "\"time\": \"2024-05-15T06:30:03Z\", \"status\": 1, \"in_operation\": true"),
              std::string::npos);

    // The job file, byte for byte.
    std::string expected = std::string("HRVX3\x01\x00\x00\x00", 9) +
                           JobFileRecord({"Spray Am Bach", "Herbicide 2.5l", "Meyer Farm", "Am Bach", "Region West"}) +
                           JobFileRecord({"Fert Langer Ack", "CAN 27", "Meyer Farm", "Langer Acker", "Region West"}) +
                           JobFileRecord({"Fert Suedhang", "", "Gut Wiesengrund", "Suedhang", ""}) +
                           JobFileRecord({"Contractor Hans", "CAN 27", "Gut Wiesengrund", "Suedhang", ""});
    // Compares the whole file, so stray or missing bytes at the end fail too. The name "Fert
    // Langer Acker" is expected cut to 15 characters.
    EXPECT_EQ(ReadAll(box.Path("out/JOBFILE.hx3")), expected);
}

}  // namespace
}  // namespace vexa_test
