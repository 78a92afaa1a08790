// The server store against a private PostgreSQL server with PostGIS that this program
// starts (scripts/pg_test_server.sh) in a temporary folder and stops at its end. A
// server that does not start fails every test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "tools/vexa/base/text.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/server_store.h"
#include "tools/vexa/store/store.h"
#include "tests/store/pg_server.h"

namespace {

namespace fs = std::filesystem;
using vexa::ServerStore;
using pgtest::Name;
using pgtest::PgServer;
using pgtest::Shell;
using pgtest::Socket;

// Reads one value for an assertion. A missing row and a NULL come back as the texts "(no row)" and
// "NULL", so a failed comparison shows which of the two it met. Columns and rows after the first
// are ignored, which is why the queries below fold their result into one cell with string_agg or
// count.
std::string Scalar(ServerStore& s, const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) {
    auto rows = s.Query(sql, params);
    if (rows.empty() || rows[0].empty()) return "(no row)";
    return rows[0][0] ? *rows[0][0] : "NULL";
}

// Runs f and gives back the text of the vexa::Failure it throws, or "(no failure)", which tests
// compare against when a failure must or must not come. An exception of another type passes
// through and fails the test.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const vexa::Failure& e) {
        return e.message;
    }
    return "(no failure)";
}

struct Batch {
    std::int64_t batch = 0, task = 0;
};

// A batch of one task with a sensor machine and the channels named (flows in l/hr); its
// records as given, through the record writer alone or, attached, as an import stores them.
Batch OneTask(ServerStore& store, const std::u16string& key, const std::vector<std::u16string>& channels,
              const std::vector<vexa::StreamRecord>& records, bool attached = false) {
    // The caller must have called Begin and decides afterwards between Commit and Rollback;
    // nothing here ends the transaction, so the tests can also use this for batches that are
    // thrown away.
    Batch b;
    b.batch = store.AddBatch("/media/usb", "2.0.0.238", "2024-05-15T06:30:00Z");
    std::int64_t machine = store.AddMachine(u"SensorMachine0", u"Sprayer", u"", true);
    std::int64_t element = store.AddElement(machine, u"SensorMachine0/Machine", u"/Machine", 33, 0, 24.0);
    b.task = store.AddTask(b.batch, key, std::nullopt, std::nullopt, u"spraying");
    store.AddTaskMachine(b.task, machine);
    store.SetTaskTimeZone(b.task, 2.0);
    vexa::RecordStream stream;
    if (attached)
        store.AttachTo(stream);
    else
        stream.AddSink(vexa::MakeServerStoreSink(store));
    stream.BeginTask(b.task, b.batch, vexa::Utf8(key));
    // Kept in the order of the channels, so that values[c] of a record belongs to rows[c].
    std::vector<vexa::ChannelRow> rows;
    for (const auto& name : channels) {
        store.AddChannel(element, u"SensorMachine0/" + name, u"/" + name, name, 35, 309);
        // The lookup must use the same key as the AddChannel before it, since its result is
        // dereferenced unchecked.
        rows.push_back(*store.FindChannel(u"SensorMachine0/" + name));
        stream.AddChannel(b.task, rows.back(), "l/hr");
    }
    for (const auto& r : records) {
        stream.Open(b.task, r);
        // A NaN stands for a value not set: SetValue is skipped, and the cell is expected to be
        // NULL. A record with fewer values than channels leaves the rest unset, and surplus values
        // are dropped.
        for (std::size_t c = 0; c < rows.size() && c < r.values.size(); ++c)
            if (!std::isnan(r.values[c])) stream.SetValue(rows[c], "l/hr", r.values[c]);
        stream.End();
    }
    stream.Finish();
    store.FinishBatch(b.batch);
    return b;
}

// Records lie one second apart from 2024-05-15T06:30:00Z, so seq 2 is at 06:30:02. The other
// fields are fixed, and tests that need a different time or elapsed value overwrite it in the
// returned record.
vexa::StreamRecord At(std::int64_t seq, double x, double y, std::vector<double> values, bool working = true) {
    vexa::StreamRecord r;
    r.seq = seq;
    r.x = x;
    r.y = y;
    r.time = 1715754600.0 + static_cast<double>(seq);
    r.status = 1;
    r.inOperation = working;
    r.elapsed = 1.0;
    r.distance = 2.5;
    r.width = 24.0;
    r.values = std::move(values);
    return r;
}

// ---- the schema ---------------------------------------------------------------------------

// The tables and views with their columns, as "table: a, b, c" lines (the GeoPackage's
// own tables and its layers' default styles are the file's, not the server's).
std::set<std::string> GpkgColumns(const std::string& path) {
    // An empty transaction is enough to give a new file its tables, which the query then reads
    // through the store's own SQLite handle.
    vexa::Store store(path);
    store.Begin();
    store.Commit();
    std::set<std::string> out;
    // Each line holds a table's columns in sequence, so a column at another place makes the lines
    // differ just as a missing one does. The order of the tables themselves does not matter, as
    // the lines go into a set.
    vexa::Statement s(store.Handle(),
                      "SELECT m.name, group_concat(p.name, ', ') FROM sqlite_schema AS m, pragma_table_info(m.name) AS p "
                      "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'gpkg%' AND m.name NOT LIKE 'rtree%' "
                      "AND m.name NOT LIKE 'sqlite%' AND m.name <> 'layer_styles' GROUP BY m.name");
    while (s.Step()) out.insert(s.Text(0) + ": " + s.Text(1));
    return out;
}

// The first Begin makes the schema and says so through IsNew; a second store of the same name must
// find it there after the commit.
TEST(ServerStoreSchema, MadeOnceWithTheGeoPackageStoresTablesAndColumns) {
    ServerStore store(Name("schema_made"));
    store.Begin();
    EXPECT_TRUE(store.IsNew());
    store.Commit();
    ServerStore again(Name("schema_made"));
    again.Begin();
    EXPECT_FALSE(again.IsNew());
    again.Rollback();

    // Builds the same "table: a, b, c" lines as GpkgColumns, so the two sets can be compared
    // whole. task_claim is left out here and not on the other side: a GeoPackage that had such a
    // table would fail the comparison.
    std::set<std::string> server;
    for (const auto& row : store.Query(
             "SELECT c.table_name, string_agg(c.column_name, ', ' ORDER BY c.ordinal_position) FROM "
             "information_schema.columns c WHERE c.table_schema = 'schema_made' AND c.table_name NOT IN "
             "('task_claim') GROUP BY c.table_name"))
        server.insert(*row[0] + ": " + *row[1]);
    // The process id in the name keeps two runs at the same time from sharing the file. It is
    // removed after GpkgColumns has returned and its store is closed.
    const fs::path gpkg = fs::temp_directory_path() / ("server-store-columns-" + std::to_string(getpid()) + ".gpkg");
    std::set<std::string> local = GpkgColumns(gpkg.string());
    fs::remove(gpkg);
    EXPECT_EQ(server, local);

    // The layers a GIS lists, with their geometry types and spatial indexes.
    EXPECT_EQ(Scalar(store, "SELECT string_agg(f_table_name || ' ' || type || ' ' || srid, '; ' ORDER BY f_table_name) "
                            "FROM geometry_columns WHERE f_table_schema = 'schema_made'"),
              "coverage MULTIPOLYGON 4326; record POINT 4326; swath MULTIPOLYGON 4326; track LINESTRING 4326");
    // The indexes are found by their definition, not by name, so a further GiST index on a table
    // of this schema would change the list and fail here.
    EXPECT_EQ(Scalar(store, "SELECT string_agg(indexname, ' ' ORDER BY indexname) FROM pg_indexes WHERE schemaname = "
                            "'schema_made' AND indexdef LIKE '%USING gist%'"),
              "coverage_geom record_geom swath_geom track_geom");
    EXPECT_EQ(Scalar(store, "SELECT value FROM vexa_store WHERE key = 'version'"), std::to_string(vexa::kStoreVersion));
}

// Each thread opens a store of its own, so four connections race to make the schema in Begin. One
// must report it as new, and the other three must get through as well and find it made.
TEST(ServerStoreSchema, ManyMakersAtOnceMakeOneSchema) {
    std::vector<std::future<bool>> makers;
    for (int i = 0; i < 4; ++i)
        makers.push_back(std::async(std::launch::async, [] {
            ServerStore s(Name("schema_race"));
            s.Begin();
            bool made = s.IsNew();
            s.Commit();
            return made;
        }));
    int made = 0;
    // get() rethrows what a maker threw, so a thread that lost the race with an error fails the
    // test instead of counting as "not made".
    for (auto& m : makers) made += m.get() ? 1 : 0;
    EXPECT_EQ(made, 1);
}

TEST(ServerStoreSchema, AnotherVersionOrForeignTablesAreRefusedAndLeftAsTheyAre) {
    {
        // The inner scope closes this store before the next one opens, so the changed version is
        // met by a fresh connection.
        ServerStore store(Name("old_version"));
        store.Begin();
        store.Commit();
        store.Query("UPDATE vexa_store SET value = '99' WHERE key = 'version'");
    }
    ServerStore old(Name("old_version"));
    EXPECT_NE(Message([&] { old.Begin(); }).find("a vexa store of version 99, this vexa reads version " +
                                                  std::to_string(vexa::kStoreVersion)),
              std::string::npos);
    // Reading is refused like writing: a read of a store with another version must not get as far
    // as its tables.
    EXPECT_NE(Message([&] { old.BeginRead(); }).find("version 99"), std::string::npos);
    // Doubles as a check that the two refusals left the connection usable: PostgreSQL rejects
    // further commands in a transaction that has failed until it is ended.
    EXPECT_EQ(Scalar(old, "SELECT value FROM vexa_store WHERE key = 'version'"), "99");

    ServerStore other(Name("someone_else"));
    // The schema is there but holds a table that is not the store's, so Begin must refuse it
    // rather than add its own tables beside it. The count below must stay at 1.
    other.Query("CREATE SCHEMA someone_else");
    other.Query("CREATE TABLE someone_else.fields (id int)");
    EXPECT_NE(Message([&] { other.Begin(); }).find("not a vexa store: the schema someone_else holds 1 table of its own"),
              std::string::npos);
    EXPECT_EQ(Scalar(other, "SELECT count(*) FROM pg_tables WHERE schemaname = 'someone_else'"), "1");

    // A store opened for reading must not make what it does not find: BeginRead fails, and
    // pg_namespace still has no such schema afterwards.
    ServerStore none(Name("not_made"), ServerStore::Access::Read);
    EXPECT_NE(Message([&] { none.BeginRead(); }).find("no such store yet"), std::string::npos);
    EXPECT_EQ(Scalar(none, "SELECT count(*) FROM pg_namespace WHERE nspname = 'not_made'"), "0");
}

// A schema name is an identifier, quoted by the server: never SQL.
TEST(ServerStoreSchema, ANameWithQuotesAndSemicolonsIsOnlyAName) {
    const std::string schema = "we\"ird; DROP SCHEMA public CASCADE; --";
    std::string escaped;
    // Percent-encodes whatever is not a letter or digit for use in the URI: the quote becomes %22,
    // the semicolon %3B, the space %20. The buffer of 4 holds the three characters and the
    // terminating zero.
    for (char c : schema) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        escaped += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
    }
    ServerStore store("postgresql://postgres@/vexa_test?host=" + Socket() + "&schema=" + escaped);
    EXPECT_EQ(store.Schema(), schema);
    store.Begin();
    OneTask(store, u"T1", {u"Speed"}, {At(0, 8.0, 52.0, {1.0})});
    store.Commit();
    // The table is named without its schema, so the count of 1 also shows that the connection
    // resolves plain names to the oddly named schema.
    EXPECT_EQ(Scalar(store, "SELECT count(*) FROM record"), "1");
    // The name goes in as a parameter, so the test itself needs no quoting. The schema must exist
    // under exactly these characters.
    EXPECT_EQ(Scalar(store, "SELECT count(*) FROM pg_namespace WHERE nspname = $1", {schema}), "1");
    // Had the text run as SQL, dropping public with CASCADE would have removed an extension
    // installed there.
    EXPECT_EQ(Scalar(store, "SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"), "1");
}

// ---- records ----------------------------------------------------------------------------------

TEST(ServerStoreRecords, CopyRoundTripWithNullsNanAndNonAsciiChannels) {
    // Three records cover the awkward values. Record 1 has no position, so the working pass counts
    // 2 records but knows one point, which its line repeats to have the two points a line needs.
    // The batch's box likewise comes from records 0 and 2.
    ServerStore store(Name("records"));
    store.Begin();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<vexa::StreamRecord> records = {
        At(0, 8.05, 52.23, {1.5, nan, -0.0, 7.0}),
        At(1, nan, nan, {nan, 2.25, 1e300, -3.5}),  // no position: the empty point
        At(2, 8.0500001, 52.2300001, {std::numeric_limits<double>::infinity(), 3.0, 4.0, 5.0}, false),
    };
    // Checks a NaN in a fixed field, next to those in the channel values; it is read back as NULL
    // in cell(1, 6).
    records[1].elapsed = nan;
    records[2].time = 1715754600.1234;  // kept to the millisecond
    // "Speed" and "speed" differ in case only, so the second has to get the column speed_2. Its
    // rate per area follows the same rule and becomes "speed per area_2".
    Batch b = OneTask(store, u"T17_LOG0001_Spray", {u"Öldruck", u"Speed", u"speed", u"流量 l/h"}, records);
    store.Commit();

    // Channel names that differ in case only get columns of their own, as in the GeoPackage store;
    // each flow's rate per area comes right after it.
    EXPECT_EQ(Scalar(store, "SELECT string_agg(record_column, '|' ORDER BY id) FROM channel"),
              "Öldruck|Öldruck per area|Speed|Speed per area|speed_2|speed per area_2|流量 l/h|流量 l/h per area");
    // The cells below are addressed by their place in this list, counted from 0: 1 is the geometry
    // as text, 3 the longitude, 7 to 10 the channels, 11 the time in UTC. A column put in between
    // shifts all checks after it.
    auto rows = store.Query("SELECT seq, ST_AsText(geom), ST_SRID(geom), longitude, latitude, in_operation, elapsed, "
                            "\"Öldruck\", \"Speed\", speed_2, \"流量 l/h\", "
                            "to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS'), task_id "
                            "FROM record ORDER BY seq");
    ASSERT_EQ(rows.size(), 3u);
    auto cell = [&](std::size_t r, std::size_t c) { return rows[r][c] ? *rows[r][c] : std::string("NULL"); };
    EXPECT_EQ(cell(0, 1), "POINT(8.05 52.23)");
    EXPECT_EQ(cell(0, 2), "4326");
    EXPECT_EQ(cell(0, 7), "1.5");
    EXPECT_EQ(cell(0, 8), "NULL");  // a value the module did not set
    // Compared as text because -0 and 0 are equal as numbers; the text shows that the sign
    // survived.
    EXPECT_EQ(cell(0, 9), "-0");
    EXPECT_EQ(cell(0, 11), "2024-05-15T06:30:00.000");
    EXPECT_EQ(cell(0, 12), std::to_string(b.task));
    EXPECT_EQ(cell(1, 1), "POINT EMPTY");
    EXPECT_EQ(cell(1, 3), "NULL");  // NaN is NULL, as in the GeoPackage store
    EXPECT_EQ(cell(1, 6), "NULL");
    // A value near the upper end of a double's range comes back in PostgreSQL's shortest form, so
    // the comparison is exact.
    EXPECT_EQ(cell(1, 9), "1e+300");
    EXPECT_EQ(cell(2, 1), "POINT(8.0500001 52.2300001)");
    EXPECT_EQ(cell(2, 5), "f");
    EXPECT_EQ(cell(2, 7), "Infinity");
    EXPECT_EQ(cell(2, 11), "2024-05-15T06:30:00.123");
    // The tracks: a working pass and the one after it, which begins at its last point.
    EXPECT_EQ(Scalar(store, "SELECT string_agg(pass || ' ' || in_operation || ' ' || record_count || ' ' || "
                            "ST_AsText(geom), '; ' ORDER BY pass) FROM track"),
              "1 true 2 LINESTRING(8.05 52.23,8.05 52.23); 2 false 1 LINESTRING(8.05 52.23,8.0500001 52.2300001)");
    // The extent skips the record without a position: min_x is that of record 0, max_y that of
    // record 2, and the record still counts among the 3.
    EXPECT_EQ(Scalar(store, "SELECT task_count || ' ' || record_count || ' ' || min_x || ' ' || max_y FROM batch"),
              "1 3 8.05 52.2300001");
    EXPECT_EQ(Scalar(store, "SELECT record_count FROM task"), "3");
}

// What a GIS sees of the store: the two layers, in EPSG:4326, the channel columns as reals.
TEST(ServerStoreRecords, AGisListsTheRecordAndTrackLayers) {
    ServerStore store(Name("gis"));
    store.Begin();
    OneTask(store, u"T1", {u"Speed"}, {At(0, 8.0, 52.0, {1.0}), At(1, 8.001, 52.001, {2.0})});
    store.Commit();
    // The schemas option makes GDAL list this test's schema alone; without it the numbers 1 and 2
    // of the layers would depend on what other tests left in the database.
    const std::string pg = "PG:host=" + Socket() + " dbname=vexa_test user=postgres schemas=gis";
    std::string out;
    ASSERT_TRUE(Shell("ogrinfo -ro '" + pg + "' 2>&1", out)) << out;
    EXPECT_NE(out.find("1: record (Point)"), std::string::npos) << out;
    EXPECT_NE(out.find("2: track (Line String)"), std::string::npos) << out;
    ASSERT_TRUE(Shell("ogrinfo -ro -so '" + pg + "' record 2>&1", out)) << out;
    // Looked for one by one, not as a whole output, so other lines of ogrinfo do not matter to the
    // test.
    for (const char* line : {"Feature Count: 2", "FID Column = fid", "time: DateTime", "Speed: Real", "ID[\"EPSG\",4326]"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(ServerStoreRecords, ARolledBackOrFailedBatchLeavesNothing) {
    ServerStore store(Name("rolled_back"));
    // The empty schema is committed first. The rollbacks below then take back just the batches,
    // and the counts at the end still have tables to read.
    store.Begin();
    store.Commit();
    store.Begin();
    OneTask(store, u"T1", {u"Speed", u"Flow"}, {At(0, 8.0, 52.0, {1.0, 2.0}), At(1, 8.1, 52.1, {3.0, 4.0})});
    store.Rollback();
    // A batch that fails inside its COPY (a record of a task that is not there).
    store.Begin();
    store.AddBatch("m", "v", "2024-05-15T06:30:00Z");
    // Task 999999 does not exist, yet neither this call nor WriteRecord is expected to fail: the
    // server's foreign key error comes to light at Commit, which must name the table and the task.
    store.BeginRecords(999999, {});
    store.WriteRecord(At(0, 8.0, 52.0, {}));
    EXPECT_NE(Message([&] { store.Commit(); }).find("the batch breaks a foreign key (table record, referring to task 999999)"),
              std::string::npos);
    store.Rollback();
    // An import whose connection is lost (its process killed, its machine gone) midway.
    {
        ServerStore lost(Name("rolled_back"));
        lost.Begin();
        lost.AddBatch("m", "v", "2024-05-15T06:30:00Z");
        // Asked for before BeginRecords, because a connection in the middle of a COPY cannot run
        // another query.
        const std::string pid = Scalar(lost, "SELECT pg_backend_pid()");
        lost.BeginRecords(1, {});
        lost.WriteRecord(At(0, 8.0, 52.0, {}));
        // The other store's connection ends this one's server process, so the loss hits while the
        // COPY is still open.
        store.Query("SELECT pg_terminate_backend($1::int)", {pid});
        EXPECT_NE(Message([&] { lost.Commit(); }).find("store postgres@"), std::string::npos);
    }
    for (const char* table : {"batch", "task", "record", "track", "machine", "element", "channel", "task_claim"})
        EXPECT_EQ(Scalar(store, std::string("SELECT count(*) FROM ") + table), "0") << table;
    // PostgreSQL's changes to tables are part of the transaction, so the columns added for the
    // first batch's channels must be gone too, not just its rows.
    EXPECT_EQ(Scalar(store, "SELECT count(*) FROM information_schema.columns WHERE table_schema = 'rolled_back' AND "
                            "table_name = 'record' AND column_name IN ('Speed', 'Flow')"),
              "0");
}

// Two imports adding the same new entries of the catalog (a farm, an operator, a task
// type, a shared machine, a channel column) at once: the second neither waits for the
// first's batch nor deadlocks with it (its lock timeout would fail it here, both being on
// one thread). The first then fails: what the second's stored task uses stays, what only
// the first added goes with it.
TEST(ServerStoreCatalog, ImportsAddingTheSameEntriesGoSideBySideAndAFailureTakesOnlyItsOwn) {
    ServerStore first(Name("cold")), second(Name("cold"));
    first.Begin();
    first.Commit();
    // Adds what one import would: entries both imports share (Farm1, Op1, Sprayer, the Speed
    // channel) and a node and a channel named by own. The batch comes first, since the task needs
    // its id.
    auto adds = [](ServerStore& s, const std::u16string& own) {
        const std::int64_t batch = s.AddBatch("m", "v", "2024-05-15T06:30:00Z");
        const std::int64_t farm = s.AddNode(u"Farm1", u"Farm 1");
        s.SetNodeLevel(farm, 128);
        const std::int64_t ownNode = s.AddNode(own, own);
        s.SetNodeParent(ownNode, farm);
        s.AddOperator(u"Op1", u"Operator 1", u"");
        const std::int64_t machine = s.AddMachine(u"Sprayer", u"Sprayer", u"", false);
        s.SetMachineType(machine, u"sprayer");
        // The last argument makes this a machine of the batch, unlike the Sprayer above; the later
        // query for machines with batch_id NULL therefore expects the Sprayer alone.
        const std::int64_t sensor = s.AddMachine(u"SensorMachine0", u"Sensor", u"", true);
        const std::int64_t element = s.AddElement(sensor, u"SensorMachine0/Machine", u"/Machine", 33, 0, 24.0);
        s.AddChannel(element, u"SensorMachine0/Speed", u"/Speed", u"Speed", 35, 309);
        s.AddChannel(element, u"SensorMachine0/" + own, u"/" + own, own, 35, 309);
        const std::int64_t task = s.AddTask(batch, u"T", farm, std::nullopt, u"spraying");
        s.AddTaskMachine(task, machine);
        return batch;
    };
    first.Begin();
    adds(first, u"OnlyFirst");
    second.Begin();
    // PostgreSQL cancels a statement that waits longer than this for a lock. Without it, a second
    // import blocked by the first would hang the test, as the first can go on only when this
    // thread does.
    second.Query("SET lock_timeout = '5s'");
    const std::int64_t batch = adds(second, u"OnlySecond");
    second.FinishBatch(batch);
    second.Commit();
    // The first fails after the second has committed, the hard order: the shared entries were
    // entered by the first, but the second's stored task already refers to them.
    first.Rollback();
    EXPECT_EQ(Scalar(second, "SELECT string_agg(key || ' ' || level || ' ' || coalesce(parent_id::text, '-'), ', ' "
                             "ORDER BY id) FROM node"),
              "Farm1 128 -, OnlySecond 0 " + Scalar(second, "SELECT id FROM node WHERE key = 'Farm1'"));
    EXPECT_EQ(Scalar(second, "SELECT string_agg(key, ', ') FROM task_type"), "spraying");
    EXPECT_EQ(Scalar(second, "SELECT string_agg(key || ' ' || type, ', ') FROM machine WHERE batch_id IS NULL"),
              "Sprayer sprayer");
    // PostgreSQL keeps an entry in pg_attribute for a dropped column, hence the attisdropped test.
    // Speed_2 is asked for to show that the shared channel did not end up with two columns.
    EXPECT_EQ(Scalar(second, "SELECT string_agg(attname, ', ' ORDER BY attname) FROM pg_attribute WHERE attrelid = "
                             "'record'::regclass AND NOT attisdropped AND attname IN ('Speed', 'OnlyFirst', "
                             "'OnlySecond', 'Speed_2')"),
              "OnlySecond, Speed");
    // The swath table has a column per channel as well and must agree with the record table.
    EXPECT_EQ(Scalar(second, "SELECT string_agg(attname, ', ' ORDER BY attname) FROM pg_attribute WHERE attrelid = "
                             "'swath'::regclass AND NOT attisdropped AND attname IN ('Speed', 'OnlyFirst', "
                             "'OnlySecond', 'Speed_2')"),
              "OnlySecond, Speed");
    second.BeginRead();
    EXPECT_TRUE(second.Check().empty());
    second.Rollback();
}

TEST(ServerStoreRecords, ForgettingABatchRemovesWhatOnlyItHolds) {
    ServerStore store(Name("forget"));
    store.Begin();
    // Attached, so that swaths, coverage, totals and rates are stored as in an import; the plain
    // record sink would leave nothing of these to check.
    Batch b = OneTask(store, u"T1", {u"Flow"},
                      {At(0, 8.0, 52.0, {36.0}), At(1, 8.0001, 52.0, {36.0}), At(2, 8.0002, 52.0, {36.0})}, true);
    store.AddTaskTime(b.task, 45427.0);
    // A 0 as the last field means that the claim takes no stored batch's place.
    EXPECT_EQ(store.ClaimTasks({{u"T1", 1715754600.0, 0}}), std::vector<bool>{true});
    store.Commit();
    // What the import worked out of the records: the flow's rate per area, the swath of
    // the one working pass and the task's coverage, and the flow's total over the 3 s in
    // operation.
    EXPECT_EQ(Scalar(store, "SELECT string_agg(name || ' ' || unit || ' ' || (derived_from IS NOT NULL), '|' ORDER BY id) "
                            "FROM channel"),
              "Flow l/hr false|Flow per area l/ha true");
    EXPECT_EQ(Scalar(store, "SELECT count(*) || ' ' || min(pass) || ' ' || min(record_count) || ' ' || "
                            "ST_GeometryType(min(geom)) || ' ' || min(ST_SRID(geom)) || ' ' || min(\"Flow\") FROM swath"),
              "1 1 3 ST_MultiPolygon 4326 36");
    // The three positions span 0.0002 degrees of longitude, about 13.7 m at latitude 52. With a
    // width of 24 m that gives some 329 m², so 300 is a loose lower bound that does not depend on
    // the exact area method.
    EXPECT_EQ(Scalar(store, "SELECT swath_count || ' ' || (covered_area_m2 > 300) || ' ' || overlap_area_m2 FROM coverage"),
              "1 true 0");
    // 36 l/hr over 3 records of 1 s each is 36 * 3 / 3600 = 0.03 l. Rounding to 9 places hides the
    // floating-point noise of the sum.
    EXPECT_EQ(Scalar(store, "SELECT name || ' ' || round(total::numeric, 9) || ' ' || unit || ' ' || seconds FROM task_total"),
              "Flow 0.030000000 l 3");
    EXPECT_EQ(Scalar(store, "SELECT (covered_area_m2 > 300) || ' ' || overlap_area_m2 FROM task"), "true 0");
    store.BeginRead();
    EXPECT_EQ(store.Check(), std::vector<std::string>{});
    store.Rollback();
    ASSERT_EQ(store.Batches().size(), 1u);
    // The time given without a fraction to AddBatch is read back with milliseconds.
    EXPECT_EQ(store.Batches()[0].importedAt, "2024-05-15T06:30:00.000Z");
    store.Begin();
    vexa::Forgotten gone;
    EXPECT_TRUE(store.ForgetBatch(b.batch, gone));
    store.Commit();
    EXPECT_EQ(gone.records, 3);
    // The sensor machine and the channel go as well, because no other batch is there to use them.
    for (const char* table : {"batch", "task", "record", "track", "swath", "coverage", "task_total", "machine", "channel",
                              "task_claim", "task_time"})
        EXPECT_EQ(Scalar(store, std::string("SELECT count(*) FROM ") + table), "0") << table;
}

// ---- many importers -------------------------------------------------------------------------------

// Two imports of the same task at once: the second waits for the first; once that
// commits, the claim is refused (the second stores nothing of it); once that rolls back,
// the second takes it.
TEST(ServerStoreClaims, TwoImportsOfOneTaskStoreItOnce) {
    {
        // Makes the schema beforehand, so that the two imports below meet at their claims and not
        // already while making it.
        ServerStore s(Name("claims"));
        s.Begin();
        s.Commit();
    }
    for (bool firstCommits : {true, false}) {
        SCOPED_TRACE(firstCommits ? "the first commits" : "the first rolls back");
        ServerStore a(Name("claims")), b(Name("claims"));
        a.Begin();
        b.Begin();
        a.AddBatch("/media/a", "v", "2024-05-15T06:30:00Z");
        b.AddBatch("/media/b", "v", "2024-05-15T06:30:00Z");
        // The second import gives T1 a start 0.2 s earlier than this one, and the two must still
        // count as the same task.
        ASSERT_EQ(a.ClaimTasks({{u"T1", 1715754600.2, 0}, {u"T2", 1715758200.0, 0}}), (std::vector<bool>{true, true}));
        std::atomic<bool> answered{false};
        // Runs on a thread of its own because the claim blocks until the first import ends, which
        // this thread has yet to bring about. From here to second.get() the store b belongs to
        // that thread.
        auto second = std::async(std::launch::async, [&] {
            auto taken = b.ClaimTasks({{u"T2", 1715758200.0, 0}, {u"T3", 1715761800.0, 0}, {u"T1", 1715754600.0, 0}});
            answered = true;
            return taken;
        });
        // Gives the second claim time to reach the server. A slow machine could at worst let a
        // claim that would not wait go unnoticed; it cannot make a correct store fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(answered) << "the second claim did not wait for the first import";
        if (firstCommits)
            a.Commit();
        else
            a.Rollback();
        const auto taken = second.get();
        // The answers follow the order asked, T2, T3, T1. After a commit they are false, true,
        // false: T3 is free and is taken although its neighbours are refused. After a rollback all
        // three are true.
        EXPECT_EQ(taken, (std::vector<bool>{!firstCommits, true, !firstCommits}));
        b.Rollback();
        // The second import is rolled back in both rounds, so what remains is the first's: T1 and
        // T2, or nothing.
        EXPECT_EQ(Scalar(a, "SELECT count(*) FROM task_claim"), firstCommits ? "2" : "0");
        // Clears the claims for the next round, where the first import must be able to take T1 and
        // T2 again.
        a.Query("DELETE FROM task_claim");
        a.Query("DELETE FROM batch");
    }
}

// Two imports of a task that grew, each taking the stored one's place: one takes it.
TEST(ServerStoreClaims, TwoReplacementsOfOneGrownTaskOneWins) {
    std::int64_t stored = 0;
    {
        ServerStore s(Name("regrown"));
        s.Begin();
        // The id of this batch is what both later claims pass as the one they replace.
        stored = s.AddBatch("/media/a", "v", "2024-05-15T06:30:00Z");
        ASSERT_EQ(s.ClaimTasks({{u"T1", 1715754600.0, 0}}), std::vector<bool>{true});
        s.Commit();
    }
    ServerStore a(Name("regrown")), b(Name("regrown"));
    a.Begin();
    b.Begin();
    const std::int64_t batchA = a.AddBatch("/media/a", "v", "2024-05-16T06:30:00Z");
    b.AddBatch("/media/a", "v", "2024-05-16T06:30:00Z");
    EXPECT_EQ(a.ClaimTasks({{u"T1", 1715754600.0, stored}}), std::vector<bool>{true});
    auto second = std::async(std::launch::async, [&] { return b.ClaimTasks({{u"T1", 1715754600.0, stored}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    a.Commit();
    // By the time the second claim goes on, T1 belongs to batchA and no longer to the batch it
    // named, so it is refused instead of replacing the newer import.
    EXPECT_EQ(second.get(), std::vector<bool>{false});
    b.Rollback();
    EXPECT_EQ(Scalar(a, "SELECT batch_id FROM task_claim"), std::to_string(batchA));
}

// ---- connections and what messages show ------------------------------------------------------------

TEST(ServerStoreConnection, APasswordIsNeverShown) {
    const std::string password = "Pa55-w0rd_z9";
    {
        // The role is dropped first, as roles belong to the whole server and not to one schema.
        ServerStore admin(Name("vexa"));
        admin.Query("DROP ROLE IF EXISTS alice");
        admin.Query("CREATE ROLE alice LOGIN PASSWORD '" + password + "'");
    }
    const std::string host = Socket();
    // Each name fails in another way: a wrong password, a missing database, a bad port, an unknown
    // option, a quote left open, or an unquoted space that cuts the text short. These cover
    // refusals by the server as well as failures in reading the name itself, where an error text
    // is most likely to quote its input.
    const std::vector<std::string> wrong = {
        "postgresql://alice:" + password + "x@/vexa_test?host=" + host,
        "postgresql://alice:" + password + "@/no_such_db?host=" + host,
        "postgresql://alice:" + password + "@/vexa_test?host=" + host + "&port=notaport",
        "postgresql://alice@/vexa_test?host=" + host + "&password=" + password + "x",
        "postgresql://alice:" + password + "@/vexa_test?host=" + host + "&no_such_option=1",
        "PG:host=" + host + " dbname=vexa_test user=alice password='" + password + " x'",
        "PG:host=" + host + " dbname=vexa_test user=alice password=" + password + " x",
        "PG:host=" + host + " dbname=vexa_test user=alice password='" + password,
        "PG:host=" + host + " dbname=vexa_test user=alice password=" + password + " no_such_option=1",
    };
    for (const std::string& name : wrong) {
        SCOPED_TRACE(name);
        std::string message = Message([&] { ServerStore s(name); });
        EXPECT_NE(message, "(no failure)");
        if (getenv("SHOW_MESSAGES")) std::printf("%s\n", message.c_str());
        EXPECT_EQ(message.find(password), std::string::npos) << message;
        // The first characters alone are searched for too, which catches a message that shows a
        // cut-off piece of the password.
        EXPECT_EQ(message.find("Pa55"), std::string::npos) << message;
    }
    // The right one, in the URI and in a PG: text, and a message of a connected store.
    ServerStore uri("postgresql://alice:" + password + "@/vexa_test?host=" + host + "&schema=alice_store");
    // The shown name is put together without the password and with the default port 5432, which
    // the URI does not give.
    EXPECT_EQ(uri.Path(), "alice@" + host + ":5432/vexa_test (schema alice_store)");
    std::string refused = Message([&] { uri.Begin(); });  // alice may not make schemas
    EXPECT_NE(refused.find("store alice@" + host + ":5432/vexa_test (schema alice_store): "), std::string::npos) << refused;
    EXPECT_EQ(refused.find(password), std::string::npos);
    ServerStore pg("PG:host='" + host + "' dbname=vexa_test user=alice password='" + password + "' schemas=alice_store");
    EXPECT_EQ(pg.Schema(), "alice_store");
    // libpq's own password from the environment.
    setenv("PGPASSWORD", password.c_str(), 1);
    // Constructing the store already connects, so no failure here means the password from the
    // environment was used.
    EXPECT_EQ(Message([&] { ServerStore env("postgresql://alice@/vexa_test?host=" + host); }), "(no failure)");
    // The variable holds for the whole process; left set, it would supply a password to the stores
    // of later tests.
    unsetenv("PGPASSWORD");
}

TEST(ServerStoreConnection, NamesAndSchemasAreRead) {
    EXPECT_TRUE(vexa::IsServerStoreName("postgresql://u@h:5433/db"));
    EXPECT_TRUE(vexa::IsServerStoreName("postgres://h/db"));
    EXPECT_TRUE(vexa::IsServerStoreName("PG:dbname=db"));
    EXPECT_FALSE(vexa::IsServerStoreName("store.gpkg"));
    // The word alone does not make a server name; without "://" it stays a file name.
    EXPECT_FALSE(vexa::IsServerStoreName("postgresql.gpkg"));
    struct Case {
        std::string name, schema, shown;
    };
    // The schema is "vexa" when none is given, and is then left out of the shown name. A schema in
    // the URI is percent-decoded (%C3%A9 is é in UTF-8), a missing port is shown as 5432, and the
    // PG: form takes schemas or active_schema, with quotes around values that hold spaces.
    for (const Case& c : std::vector<Case>{
             {"postgresql://u@h:5433/db", "vexa", "u@h:5433/db"},
             {"postgresql://u:pw@h:5433/db?schema=team&sslmode=disable", "team", "u@h:5433/db (schema team)"},
             {"postgresql://u@h/db?schema=t%C3%A9am", "téam", "u@h:5432/db (schema téam)"},
             {"PG:dbname='db' host='h' port='5433' user='u' password='p w' schemas=team", "team", "u@h:5433/db (schema team)"},
             {"PG:dbname=db host=h user=u active_schema=x", "x", "u@h:5432/db (schema x)"},
         }) {
        SCOPED_TRACE(c.name);
        vexa::ServerAddress a = vexa::ParseServerAddress(c.name);
        EXPECT_EQ(a.schema, c.schema);
        EXPECT_EQ(a.shown, c.shown);
    }
    EXPECT_TRUE(vexa::ParseServerAddress("postgresql://u:pw@h/db").hasPassword);
    EXPECT_FALSE(vexa::ParseServerAddress("postgresql://u@h/db").hasPassword);
    // Refused while reading the name, with no server needed: an empty schema, two schemas at once,
    // a schema of PostgreSQL's own, and a keyword without a value.
    for (const std::string& bad : {std::string("postgresql://u@h/db?schema="), std::string("PG:dbname=db schemas=a,b"),
                                   std::string("postgresql://u@h/db?schema=pg_catalog"), std::string("PG:dbname")}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(Message([&] { vexa::ParseServerAddress(bad); }), "(no failure)");
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of a registered environment and deletes it, so it is made with
    // new and not deleted here. It must be registered before RUN_ALL_TESTS, which sets it up ahead
    // of the first test and tears it down after the last.
    PgServer::instance = new PgServer;
    ::testing::AddGlobalTestEnvironment(PgServer::instance);
    return RUN_ALL_TESTS();
}
