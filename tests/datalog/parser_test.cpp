// The datalog parser, run through the repository's Load over datalogs written
// with the datalog writer and a decoder configuration of the test's own.

#include <gtest/gtest.h>

#include "datalog/datalog_parser.h"
#include "repository/job_repository.h"
#include "tests/datalog/repository_fixture.h"

using namespace repotest;

namespace {

// The base time in whole seconds. Time stamps are milliseconds added to it, so a start at 1000 ms
// is expected as B + 1.
constexpr std::int64_t B = 1600000000;

// The enum is unscoped with a fixed underlying type, so its values pass as identifiers without a
// cast. The numbers 3 and 9 matter: both variables are mapped the same way, and the parser treats
// their held texts differently by identifier. Renumbering them would break the tests of held
// texts.
enum : std::uint32_t {
    kFarm = 3,    // a text whose newest value replaces the held one
    kField = 9,   // a text whose first held value stays held
    kJob = 50,
    kSpeed = 100,
    kRpm = 101,   // numeric, not in the map
    kLabel = 102, // a text mapped to a sensor
    kMode = 103,  // a number mapped to the job switch
    kHeight = 104,  // a double not in the map
    kArea = 200,
    kVolume = 201,
    kLat = 300,
    kLon = 301,
};

// An entry gives the log name, the target name or path, the kind and, where needed, factor, offset
// and unit. A Speed of 123 thus becomes 12.3 km/h. Rpm and Height are absent on purpose, and
// "AREA" differs from "Area" only in case.
const std::vector<MapLine>& StandardMap() {
    static const std::vector<MapLine> lines = {
        Entry(u"Speed", u"Speed", u"generic_sensor", u"0.1", u"0", u"km/h"),
        Entry(u"Job", u"job", u"job_switch"),
        Entry(u"Farm", u"ownership/farm/name", u"generic_string"),
        Entry(u"Field", u"ownership/farm_field/name", u"generic_string"),
        Entry(u"Area", u"Area", u"accumulator", u"1", u"0", u"ha"),
        Entry(u"Volume", u"Volume", u"accumulator", u"0.5", u"1", u"l"),
        Entry(u"Lat", u"latitude", u"gps_latitude"),
        Entry(u"Lon", u"longitude", u"gps_longitude"),
        Entry(u"Label", u"Label", u"generic_sensor"),
        Entry(u"Mode", u"Mode", u"job_switch"),
        Entry(u"Area2", u"AREA", u"accumulator"),
    };
    return lines;
}

// The opening of every test datalog: version, time and the definitions.
LogBuilder Opening(std::u16string padding = u"") {
    LogBuilder log;
    log.Version(0).TimeAtBase(0, B);
    // The order of these definitions fixes the sensor indexes that later tests rely on: with the
    // standard map Speed is 0, Rpm 1, latitude 2 and longitude 3. The padding is appended to the
    // log name of Speed alone, to test how names are matched.
    log.Define(0, kFarm, u"Farm", kTypeString)
        .Define(0, kField, u"Field", kTypeString)
        .Define(0, kJob, u"Job", kTypeString)
        .Define(0, kSpeed, u"Speed" + padding, kTypeUnsignedInt16)
        .Define(0, kRpm, u"Rpm", kTypeUnsignedInt16)
        .Define(0, kLabel, u"Label", kTypeString)
        .Define(0, kMode, u"Mode", kTypeUnsignedInt16)
        .Define(0, kHeight, u"Height", kTypeDouble)
        .Define(0, kArea, u"Area", kTypeUnsignedInt32)
        .Define(0, kVolume, u"Volume", kTypeUnsignedInt32)
        .Define(0, kLat, u"Lat", kTypeDouble)
        .Define(0, kLon, u"Lon", kTypeDouble);
    return log;
}

struct Loaded {
    clsJobRepository repo;
    std::string output;
};

// The map has to be in place before Load, which reads it. With configure set to false the
// workspace is used as it stands: either configured by an earlier call or deliberately without any
// setting.
std::unique_ptr<Loaded> LoadLog(Workspace& ws, const LogBuilder& log, bool configure = true) {
    if (configure) ws.Configure(StandardMap());
    auto file = ws.File("log.acf");
    log.Write(file);
    // Kept on the heap so that the repository and its captured output can be returned together
    // without moving the repository.
    auto loaded = std::make_unique<Loaded>();
    loaded->output = dltest::CaptureOutput([&] { loaded->repo.Load(file.u16string()); });
    return loaded;
}

std::string Attr(const clsJob* job, std::u16string_view path) {
    const clsJobAttribute* a = job->FindByPath(path);
    return a == nullptr ? "<none>" : N(a->GetValue());
}

std::vector<std::string> JobNames(const clsJobRepository& repo) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < repo.GetJobCount(); ++i) names.push_back(N(repo.GetJob(i)->GetName()));
    return names;
}

// The comparison is exact, including case. A missing sensor gives -1, which must not be used as an
// index into the values of a row.
std::int32_t SensorIndex(const clsJobRepository& repo, std::u16string_view name) {
    for (std::int32_t i = 0; i < repo.GetSensorCount(); ++i)
        if (*repo.GetSensorName(i) == name) return i;
    return -1;
}

// Expects the job to have actual_data with an accumulators list below it, and returns null if no
// element has exactly this name.
const clsJobObject* Accumulator(const clsJob* job, std::u16string_view name) {
    const clsJobObject* list = job->FindChild(u"actual_data")->FindChild(u"accumulators");
    for (std::int32_t i = 0; i < list->GetChildCount(); ++i)
        if (list->GetChild(i)->FindAttribute(u"name")->GetValue() == name) return list->GetChild(i);
    return nullptr;
}

}  // namespace

TEST(DatalogParser, TimeSampleSplitsTheJobIntoTwoIntervals) {
    Workspace ws;
    LogBuilder log = Opening();
    // A Speed of 10 scaled by 0.1 is expected as 1.0. The time sample at 5000 sets a new base, B +
    // 100, for what follows, so the job needs a second interval: one interval has a single base
    // time.
    log.Text(1000, kJob, u"A").U16(1000, kSpeed, 10).U16(2000, kSpeed, 20).U16(3000, kSpeed, 30);
    log.TimeAtBase(5000, B + 100).U16(6000, kSpeed, 60).U16(7000, kSpeed, 70);
    log.Text(9000, kJob, u"STOPPED A");
    auto r = LoadLog(ws, log);
    ASSERT_EQ(JobNames(r->repo), std::vector<std::string>{"A"});
    const clsJob* a = r->repo.GetJob(0);
    ASSERT_EQ(a->GetIntervalCount(), 2);
    // The first ends at the last sensor reading before the time sample, the
    // second at the stop.
    EXPECT_EQ(a->GetInterval(0)->baseTime, B);
    EXPECT_EQ(a->GetInterval(0)->startMs, 1000u);
    EXPECT_EQ(a->GetInterval(0)->endMs, 3000u);
    EXPECT_EQ(a->GetInterval(1)->baseTime, B + 100);
    EXPECT_EQ(a->GetInterval(1)->startMs, 5000u);
    EXPECT_EQ(a->GetInterval(1)->endMs, 9000u);
    EXPECT_EQ(Attr(a, u"actual_data/start_time"), std::to_string(B + 1));
    // The end uses the base time of the last interval: 9000 ms after B + 100. The start uses the
    // first interval: 1000 ms after B.
    EXPECT_EQ(Attr(a, u"actual_data/end_time"), std::to_string(B + 100 + 9));
    EXPECT_EQ(Attr(a, u"name"), "A");

    clsSampleIterator* it = r->repo.CreateSampleIterator(0);
    std::vector<std::pair<std::uint32_t, double>> rows;
    std::int32_t speed = SensorIndex(r->repo, u"Speed");
    // The iterator runs through both intervals of the job in one pass. The time sample at 5000 and
    // the stop at 9000 carry no sensor value and give no row.
    for (const SampleRow* row = it->First(); row != nullptr; row = it->Next())
        rows.emplace_back(row->timeStamp, row->values[speed]);
    EXPECT_EQ(rows, (std::vector<std::pair<std::uint32_t, double>>{
                        {1000, 1.0}, {2000, 2.0}, {3000, 3.0}, {6000, 6.0}, {7000, 7.0}}));
}

TEST(DatalogParser, JobSwitchTexts) {
    struct Case {
        const char* what;
        std::vector<std::u16string> switches;  // one per second
        std::vector<std::string> jobs;
        std::vector<int> intervals;
    };
    // In the third case A is opened, stopped and, after B, opened again, so it has two intervals
    // but keeps its place at the front of the list. In the fourth B starts without a stop of A,
    // which must end A's interval by itself.
    const Case cases[] = {
        {"STOPPED and blanks names a job", {u"STOPPED   "}, {"STOPPED"}, {1}},
        {"names differing in case", {u"Field 1", u"field 1"}, {"Field 1", "field 1"}, {1, 1}},
        {"the same name again reuses the job", {u"A", u"STOPPED A", u"B", u"A"}, {"A", "B"}, {2, 1}},
        {"a job switch ends the previous job's interval", {u"A", u"B", u"STOPPED B"}, {"A", "B"}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        LogBuilder log = Opening();
        std::uint32_t ts = 1000;
        // The time stamp is raised before it is used, so the first switch is at 2000. Distinct
        // time stamps keep the switches from superseding one another.
        for (const auto& s : c.switches) log.Text(ts += 1000, kJob, s);
        auto r = LoadLog(ws, log);
        EXPECT_EQ(JobNames(r->repo), c.jobs);
        for (std::size_t i = 0; i < c.intervals.size() && i < c.jobs.size(); ++i)
            EXPECT_EQ(r->repo.GetJob(static_cast<std::int32_t>(i))->GetIntervalCount(), c.intervals[i]) << i;
    }
}

TEST(DatalogParser, OverlongJobNameEndsThePassWithTheValidationMessage) {
    Workspace ws;
    LogBuilder log = Opening();
    // The name has 51 code units, one more than allowed. The pass ends there: job A, created
    // before, remains, but no second job appears.
    log.Text(1000, kJob, u"A").Text(2000, kJob, std::u16string(51, u'x')).U16(3000, kSpeed, 1);
    ws.Configure(StandardMap());
    auto file = ws.File("log.acf");
    log.Write(file);
    clsJobRepository repo;
    try {
        repo.Load(file.u16string());
        // Without this line the test would pass if Load did not throw. LoadLog is not used here
        // because the repository has to be examined after the exception.
        ADD_FAILURE() << "no error";
    } catch (const CTELOException& e) {
        EXPECT_EQ(N(e.Message()), "The text value is too long for attribute name");
    }
    EXPECT_EQ(JobNames(repo), std::vector<std::string>{"A"});
    EXPECT_TRUE(repo.CurrentSource().empty());
    // Fifty code units are fine.
    LogBuilder fine = Opening();
    fine.Text(1000, kJob, std::u16string(50, u'x'));
    // The workspace was configured above, so the map is not written again; log.acf is overwritten
    // with the new log.
    auto r = LoadLog(ws, fine, false);
    EXPECT_EQ(r->repo.GetJobCount(), 1);
}

TEST(DatalogParser, AccumulatorReadingsPairUp) {
    struct Case {
        const char* what;
        std::uint32_t id;
        std::vector<std::uint32_t> raw;
        std::string total;
        bool holding;
        double held;
    };
    // Readings count in pairs, and the total grows by the difference within a pair: (25 - 10) +
    // (55 - 40) = 30. The step from 25 to 40 is not counted; last minus first would give 45. An
    // odd reading is held until its partner comes. For Volume 10 becomes 6 and 30 becomes 16, so
    // the offset cancels and 10 remains.
    const Case cases[] = {
        {"four readings, two pairs", kArea, {10, 25, 40, 55}, "30.000000", false, 0},
        {"three readings, the last held", kArea, {10, 25, 40}, "15.000000", true, 40},
        {"scaled by unit_m and unit_b", kVolume, {10, 30}, "10.000000", false, 0},
        {"one reading", kArea, {7}, "0", true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        LogBuilder log = Opening();
        // If this reading of 1 were kept, it would pair with the first one of the job. In the
        // first case the total would then be (10 - 1) + (40 - 25) = 24, with 55 held.
        log.U32(500, c.id, 1);  // before any job: dropped
        log.Text(1000, kJob, u"A");
        std::uint32_t ts = 1000;
        for (std::uint32_t v : c.raw) log.U32(ts += 1000, c.id, v);
        auto r = LoadLog(ws, log);
        ASSERT_EQ(r->repo.GetJobCount(), 1);
        const clsJob* job = r->repo.GetJob(0);
        const std::u16string name = c.id == kArea ? u"Area" : u"Volume";
        const clsJobObject* acc = Accumulator(job, name);
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(N(acc->FindAttribute(u"total")->GetValue()), c.total);
        // The held reading is not part of the attribute's text value, so the test needs the
        // concrete class to see it.
        auto* total = dynamic_cast<const clsDoubleAttribute*>(acc->FindAttribute(u"total"));
        EXPECT_EQ(total->hasLastReading, c.holding);
        if (c.holding) {
            EXPECT_EQ(total->lastReading, c.held);
        }
        EXPECT_EQ(N(acc->FindAttribute(u"unit")->GetValue()), c.id == kArea ? "ha" : "l");
        EXPECT_EQ(N(acc->FindAttribute(u"unit_id")->GetValue()), "-1");
        EXPECT_EQ(N(acc->FindAttribute(u"id")->GetValue()), c.id == kArea ? "4" : "5");
    }
}

TEST(DatalogParser, AccumulatorsOfOneNameIgnoringCaseShareAnElement) {
    Workspace ws;
    LogBuilder log = Opening();
    // The map gives this variable the name "AREA", which must find the existing element "Area".
    // The readings 10 and 50 come from different variables but form one pair, and the total is 40.
    log.Define(0, 202, u"Area2", kTypeUnsignedInt32);
    log.Text(1000, kJob, u"A").U32(2000, kArea, 10).U32(3000, 202, 50);
    auto r = LoadLog(ws, log);
    const clsJobObject* list = r->repo.GetJob(0)->FindChild(u"actual_data")->FindChild(u"accumulators");
    ASSERT_EQ(list->GetChildCount(), 1);
    EXPECT_EQ(N(list->GetChild(0)->FindAttribute(u"total")->GetValue()), "40.000000");
}

TEST(DatalogParser, HeldTextsGoToEveryLaterJobUntilTheNextDefinition) {
    Workspace ws;
    LogBuilder log = Opening();
    // No job is current yet, so these texts are held and handed to A when it starts.
    log.Text(500, kFarm, u"Farm 1").Text(500, kField, u"Field 1");
    log.Text(1000, kJob, u"A");
    // A receives both texts directly. The held values change differently: the farm becomes "Farm
    // 2", while the field stays "Field 1". B is therefore given "Farm 2" and "Field 1".
    log.Text(2000, kFarm, u"Farm 2").Text(2000, kField, u"Field 2");
    log.Text(3000, kJob, u"STOPPED A");
    log.Text(4000, kJob, u"B");
    log.Define(5000, kRpm, u"Rpm", kTypeUnsignedInt16);  // forgets the held texts
    log.Text(6000, kJob, u"C");
    auto r = LoadLog(ws, log);
    ASSERT_EQ(JobNames(r->repo), (std::vector<std::string>{"A", "B", "C"}));
    struct Expected {
        std::string farm, field;
    };
    const Expected expected[] = {
        {"Farm 2", "Field 2"},
        {"Farm 2", "Field 1"},  // identifier 3 kept its newest value, 9 its first
        {"", ""},
    };
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Attr(r->repo.GetJob(i), u"ownership/farm/name"), expected[i].farm);
        EXPECT_EQ(Attr(r->repo.GetJob(i), u"ownership/farm_field/name"), expected[i].field);
    }
}

// The held list as a whole: several held values of one identifier, a newer value
// that replaces only the first of them, and texts held again after a stop, each
// handed to every job that becomes current in list order.
TEST(DatalogParser, HeldTextsKeepTheirOrderAcrossManyJobs) {
    Workspace ws;
    LogBuilder log = Opening();
    // With no job current, each text is appended, even for an identifier that is already held. The
    // list is Farm 1, Farm 2, Field 1. It is applied in order, so A first gets "Farm 1" and then
    // "Farm 2", which stays.
    log.Text(100, kFarm, u"Farm 1").Text(200, kFarm, u"Farm 2").Text(300, kField, u"Field 1");
    log.Text(1000, kJob, u"A");                      // Farm 2, Field 1
    log.Text(2000, kFarm, u"Farm 3");                // A; replaces the held "Farm 1" only
    log.Text(3000, kJob, u"B");                      // "Farm 3" then "Farm 2": Farm 2
    log.Text(4000, kJob, u"STOPPED B");
    // After the stop no job is current, so this text is appended and does not just go to a job.
    // The list is now Farm 3, Farm 2, Field 1, Field 2, and the later entry of each identifier
    // wins.
    log.Text(4100, kField, u"Field 2");              // held behind the others
    log.Text(5000, kJob, u"C");                      // Farm 2, Field 2
    // A becomes current again and is handed the whole list once more. This overwrites the "Farm 3"
    // it received at 2000 and the "Field 1" from its first start.
    log.Text(6000, kJob, u"A");                      // A again: Farm 2, Field 2
    auto r = LoadLog(ws, log);
    ASSERT_EQ(JobNames(r->repo), (std::vector<std::string>{"A", "B", "C"}));
    const std::pair<std::string, std::string> expected[] = {
        {"Farm 2", "Field 2"}, {"Farm 2", "Field 1"}, {"Farm 2", "Field 2"}};
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Attr(r->repo.GetJob(i), u"ownership/farm/name"), expected[i].first);
        EXPECT_EQ(Attr(r->repo.GetJob(i), u"ownership/farm_field/name"), expected[i].second);
    }
}

TEST(DatalogParser, VariablesGetTheirMeaningFromTheMap) {
    Workspace ws;
    LogBuilder log = Opening(u"   ");  // "Speed   " matches the entry "Speed"
    log.Text(1000, kJob, u"A");
    log.U16(2000, kSpeed, 123).U16(2000, kRpm, 900).F64(2000, kHeight, 1.5).Text(2000, kLabel, u"7");
    // Positions are stored as degrees times 100 plus minutes: 5130.0 is 51 degrees 30 minutes,
    // thus 51.5, and 1000.0 is 10 degrees.
    log.U16(2000, kMode, 1).F64(2000, kLat, 5130.0).F64(2000, kLon, 1000.0);
    auto r = LoadLog(ws, log);
    EXPECT_EQ(r->output, "");
    // A double the map does not know gets no handler; a text mapped to a sensor
    // and a number mapped to the job switch are ignored.
    std::vector<std::string> sensors;
    for (std::int32_t i = 0; i < r->repo.GetSensorCount(); ++i) sensors.push_back(N(*r->repo.GetSensorName(i)));
    // Rpm is not in the map but becomes a sensor under its log name, as unmapped numbers do unless
    // they are doubles; Height is such a double and is missing here.
    EXPECT_EQ(sensors, (std::vector<std::string>{"Speed", "Rpm", "latitude", "longitude"}));
    EXPECT_EQ(N(*r->repo.GetSensorUnit(0)), "km/h");
    EXPECT_EQ(JobNames(r->repo), std::vector<std::string>{"A"});
    const clsSensorData& data = r->repo.SensorData();
    EXPECT_EQ(data.LatitudeIndex(), 2);
    EXPECT_EQ(data.LongitudeIndex(), 3);
    EXPECT_TRUE(data.HasPosition());
    // The index -1 selects the readings without tying them to a job; a later test gets rows this
    // way although it has no jobs. All four values share time stamp 2000 and so form a single row.
    const SampleRow* row = r->repo.CreateSampleIterator(-1)->First();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->timeStamp, 2000u);
    // Scaled and converted values are compared with a tolerance of a few units in the last place,
    // since 123 times 0.1 is not exact in binary. The unscaled Rpm must match exactly.
    EXPECT_DOUBLE_EQ(row->values[0], 12.3);
    EXPECT_EQ(row->values[1], 900.0);
    EXPECT_DOUBLE_EQ(row->values[2], 51.5);
    EXPECT_DOUBLE_EQ(row->values[3], 10.0);
    EXPECT_EQ(r->repo.SensorData().ReadingCount(), 4u);
}

TEST(DatalogParser, WithoutTheRegistrySettingNumbersBecomeSensorsByLogName) {
    Workspace ws;  // no registry key
    LogBuilder log = Opening();
    log.Text(1000, kJob, u"A").U16(2000, kSpeed, 123).U32(2000, kArea, 5).F64(2000, kLat, 5130.0);
    auto r = LoadLog(ws, log, false);
    // A missing setting is reported as output and the reading goes on, unlike a missing or
    // malformed map file, which ends it with an exception.
    EXPECT_EQ(r->output, "The registry setting for the Decoder Configuration file was not found\n");
    std::vector<std::string> sensors;
    for (std::int32_t i = 0; i < r->repo.GetSensorCount(); ++i) sensors.push_back(N(*r->repo.GetSensorName(i)));
    // Sensors follow the order of their definitions, with Area at index 3. The doubles Height, Lat
    // and Lon are left out. Without a map no variable is known as the job switch, so there are no
    // jobs either.
    EXPECT_EQ(sensors, (std::vector<std::string>{"Speed", "Rpm", "Mode", "Area", "Volume"}));
    EXPECT_EQ(r->repo.GetJobCount(), 0);
    const SampleRow* row = r->repo.CreateSampleIterator(-1)->First();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->values[0], 123.0);  // unscaled
    EXPECT_EQ(row->values[3], 5.0);
}

TEST(DatalogParser, MissingOrMalformedMapEndsThePass) {
    for (bool malformed : {false, true}) {
        SCOPED_TRACE(malformed);
        Workspace ws;
        ws.SetConfigurationPath();
        // The setting and the folder exist, so in the first round the map file is the only thing
        // missing. In the second it exists, but its tags do not match.
        std::filesystem::create_directories(ws.ConfigFolder());
        if (malformed) dltest::WriteString(ws.ConfigFolder() / "a2_attribute_map.xml", "<map><entry></map>");
        auto file = ws.File("log.acf");
        Opening().Write(file);
        clsJobRepository repo;
        try {
            repo.Load(file.u16string());
            ADD_FAILURE() << "no error";
        } catch (const CTELOException& e) {
            EXPECT_EQ(N(e.Message()), malformed ? "Error parsing the XML File" : "Could not open the XML File");
        }
        EXPECT_TRUE(repo.CurrentSource().empty());
        // The map fails before the definitions of the log are given a meaning, so none of its
        // variables has become a sensor.
        EXPECT_EQ(repo.GetSensorCount(), 0);
    }
}

// Sensor readings of every numeric type keep their exact values, and a variable
// defined again reads as its new definition says: another type, another sensor,
// or no meaning at all (its samples are then dropped).
TEST(DatalogParser, SensorReadingsOfEveryTypeAndVariablesDefinedAgain) {
    Workspace ws;
    LogBuilder log = Opening();
    log.Text(1000, kJob, u"A");
    // Every reading follows a new definition of the same identifier, so the parser must replace
    // its earlier binding each time. With a stale type a value would be misread; with a stale
    // sensor it would end up in the wrong column.
    log.Define(1000, kRpm, u"Rpm", kTypeSignedInt8).Add(std::make_unique<clsSignedInt8DatalogSample>(1100, kRpm, -5));
    log.Define(1200, kRpm, u"Rpm", kTypeFloat).Add(std::make_unique<clsFloatDatalogSample>(1300, kRpm, 1.25f));
    log.Define(1400, kRpm, u"Rpm", kTypeSignedInt32).Add(std::make_unique<clsSignedInt32DatalogSample>(1500, kRpm, -70000));
    // The log name is now "Speed", so the value goes to that sensor with its factor: 4000000000
    // times 0.1 is 400000000. The raw value also exceeds the signed 32-bit range.
    log.Define(1600, kRpm, u"Speed", kTypeUnsignedInt32).U32(1700, kRpm, 4000000000u);  // now the scaled Speed
    log.Define(1800, kRpm, u"Mode", kTypeUnsignedInt16).U16(1900, kRpm, 77);             // no meaning: dropped
    log.Define(2000, kRpm, u"Rpm", kTypeUnsignedInt8).Add(std::make_unique<clsUnsignedInt8DatalogSample>(2100, kRpm, 200));
    log.Define(2200, kRpm, u"Rpm", kTypeSignedInt16).Add(std::make_unique<clsSignedInt16DatalogSample>(2300, kRpm, -300));
    // The latitude becomes 48 degrees plus 30.5 / 60, about 48.5083. Height has no meaning in the
    // map, so its reading at 2500 leaves no row.
    log.F64(2400, kLat, 4830.5).F64(2500, kHeight, 2.0);
    auto r = LoadLog(ws, log);
    EXPECT_EQ(r->output, "");
    const std::int32_t rpm = SensorIndex(r->repo, u"Rpm"), speed = SensorIndex(r->repo, u"Speed");
    const std::int32_t lat = SensorIndex(r->repo, u"latitude");
    // Checked before the indexes are used: converted to std::size_t below, a -1 would become a
    // huge index.
    ASSERT_TRUE(rpm >= 0 && speed >= 0 && lat >= 0);
    struct Step {
        std::uint32_t ms;
        std::int32_t sensor;
        double value;
    };
    const Step steps[] = {{1100, rpm, -5.0},         {1300, rpm, 1.25},   {1500, rpm, -70000.0},
                          {1700, speed, 400000000.0}, {2100, rpm, 200.0}, {2300, rpm, -300.0},
                          {2400, lat, clsSensorData::FromDegreesAndMinutes(4830.5)}};
    clsSampleIterator* it = r->repo.CreateSampleIterator(-1);
    const SampleRow* row = it->First();
    // All time stamps differ, so each step is one row. The rows are compared in order, and an
    // additional one, such as the dropped reading at 1900, would fail the comparison of the next
    // time stamp.
    for (const Step& step : steps) {
        ASSERT_NE(row, nullptr) << step.ms;
        EXPECT_EQ(row->timeStamp, step.ms);
        EXPECT_EQ(row->values[static_cast<std::size_t>(step.sensor)], step.value) << step.ms;
        row = it->Next();
    }
    // After the seven steps the iterator must be exhausted, which shows that the reading at 2500
    // was dropped as well.
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(r->repo.SensorData().ReadingCount(), std::size(steps));
}
