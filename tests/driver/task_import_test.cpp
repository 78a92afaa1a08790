// The import of one task, through the task file's IKRYFile, into the recording host:
// machine, sensor machine and channels, farm and field, task, properties, times, the
// thinned records, worked area and progress, and how failures end it.

#include <gtest/gtest.h>

#include <cmath>

#include "driver/task_import.h"
#include "driver/time_zone.h"
#include "tests/driver/driver_fixture.h"

namespace {

using namespace drvtest;
using rec::Fault;
using rec::RecordingHost;

// The order of the members matters: target and progress are created from host in their
// initialisers, so host has to come first. Destruction runs the other way, so file lets go of its
// objects first and host goes last, after the references to what it made.
class ImportTest : public ::testing::Test {
protected:
    RecordingHost host;
    RepoBuilder repo;
    CComRef<rec::ImportTarget> target = host.NewImportTarget();
    CComRef<rec::Progress> progress = host.NewProgress();

    // A job over [0, 10000] ms of kBase with the given attributes.
    clsJob& MakeJob(std::vector<std::pair<std::u16string, std::u16string>> attributes = {}) {
        clsJob& job = repo.Job(u"Plough", u"/logs/0042.acf");
        RepoBuilder::Set(job, u"terminal_id", u"T17");
        job.AddInterval(0, 10000, kBase);
        for (const auto& [path, value] : attributes) RepoBuilder::Set(job, path, value);
        return job;
    }
    // Binds job 0 and imports it with batch index n.
    HRESULT Import(LONG n = 0, bool withProgress = true) {
        file = Bind(repo.Repo());
        // EXPECT is used here and in OnlyTask because gtest's ASSERT macros return without a
        // value, which does not compile in a function that returns one.
        EXPECT_EQ(file->putref_Target(target->Unknown()), S_OK);
        EXPECT_EQ(file->putref_Progress(withProgress ? progress->Unknown() : nullptr), S_OK);
        // The bound task file stays in the fixture, so that a test can import a second time or
        // look at the references it still holds.
        return file->Import(n);
    }
    rec::Task& OnlyTask() {
        EXPECT_EQ(target->MadeTasks().size(), 1u);
        // With no task made, at(0) throws and the test ends as failed instead of reading past the
        // end of the list.
        return *target->MadeTasks().at(0).Get();
    }

    CComRef<CConsoleFile> file;
};

// Windows states the bias in minutes to add to local time to get UTC, so the sign is turned round
// and the result divided by 60. In daylight time -60 and -60 add up to -120 minutes, which gives
// 2.0 hours east.
TEST(TimeZone, BiasOfTheTimeInForceInHoursEast) {
    TIME_ZONE_INFORMATION info{};
    info.Bias = -60;
    info.StandardBias = 0;
    info.DaylightBias = -60;
    EXPECT_DOUBLE_EQ(TimeZoneHoursFrom(TIME_ZONE_ID_STANDARD, info), 1.0);
    EXPECT_DOUBLE_EQ(TimeZoneHoursFrom(TIME_ZONE_ID_DAYLIGHT, info), 2.0);
    // The daylight bias of -60 is still set but does not count when the zone id is unknown: 300
    // minutes give -5.0, not -4.0.
    info.Bias = 300;
    EXPECT_DOUBLE_EQ(TimeZoneHoursFrom(TIME_ZONE_ID_UNKNOWN, info), -5.0);
    EXPECT_DOUBLE_EQ(TimeZoneHoursFrom(TIME_ZONE_ID_INVALID, info), 0.0);
    // Negating a zero bias gives -0.0, which compares equal to 0.0 and would pass the check above,
    // yet can be printed with a minus sign. Hence the separate look at the sign bit.
    EXPECT_FALSE(std::signbit(TimeZoneHoursFrom(TIME_ZONE_ID_INVALID, info)));
    // The module-wide value was taken when the module was loaded.
    EXPECT_DOUBLE_EQ(timeZoneHours, CurrentTimeZoneHours());
}

TEST(UnitCodes, TableIgnoringCase) {
    struct Case {
        const char16_t* text;
        LONG unit, perUnit;
    };
    // A text that is not in the table gives 0 for both codes. "l/hr" combines the codes of "l" and
    // "hr", 35 and 309, but the match is on the text as a whole: "l/h" gives nothing although "l"
    // alone is known. A second code does not need a slash, as RPM shows.
    const Case cases[] = {{u"l", 35, 0},      {u"L", 35, 0},         {u"%", 31, 0},     {u"RPM", 134, 293},
                          {u"m", 33, 0},      {u"c", 30, 0},         {u"hr", 309, 0},   {u"Sec", 277, 0},
                          {u"pascal", 4112, 0}, {u"HA", 66, 0},      {u"m2", 34, 0},    {u"l/hr", 35, 309},
                          {u"L/HR", 35, 309}, {u"km", 0, 0},         {u"", 0, 0},       {u"l/h", 0, 0}};
    for (const Case& c : cases) {
        UnitCodes codes = UnitCodesFor(c.text);
        EXPECT_EQ(codes.unit, c.unit) << N(c.text);
        EXPECT_EQ(codes.perUnit, c.perUnit) << N(c.text);
    }
}

// Batch index n serves twice: it is the number in the sensor machine's key, and it places the
// task's progress between n * 100 and (n + 1) * 100. Index 2 gives SensorMachine2 and the stretch
// from 200 to 300.
TEST_F(ImportTest, BatchIndexNamesTheSensorMachineAndTheProgressStretch) {
    clsJob& job = MakeJob();
    // Gives the import a worked area to add to the totals of the machine element, whose look-up by
    // path is counted below.
    RepoBuilder::Accumulator(job, u"WorkedArea", u"3.5", u"ha");
    const std::uint32_t speed = repo.Sensor(u"Speed", u"km/h");
    repo.Value(kBase, 0, speed, 5.0);
    repo.Value(kBase, 1000, speed, 6.0);
    ASSERT_EQ(Import(2), S_OK);

    ASSERT_EQ(target->MadeMachines().size(), 1u);  // no machine identity: only the sensor machine
    const rec::Machine& sensorMachine = *target->MadeMachines()[0].Get();
    EXPECT_EQ(sensorMachine.key, u"SensorMachine2");
    EXPECT_EQ(sensorMachine.text3, u"SensorMachine2");
    EXPECT_EQ(sensorMachine.type, u"SensorMachine");
    ASSERT_EQ(target->MadeChannels().size(), 1u);
    EXPECT_EQ(target->MadeChannels()[0]->key, u"SensorMachine2/Speed");
    // The patterns leave out the object number that the log writes after the type name, so they
    // match whichever channel map or element map took the call.
    EXPECT_EQ(host.Log().Count("IqeChannelMap.get_Item(\"SensorMachine2/Speed\")"), 1u);
    EXPECT_EQ(host.Log().Count("IqeElementMap.get_Item(\"SensorMachine2/Machine\")"), 1u);
    // Two rows counted: steps at 200 and 250, then the end of the stretch.
    EXPECT_EQ(progress->Steps(), (std::vector<double>{200, 250, 300}));
}

// The attribute is in centimetres and the element wants metres: 450 becomes 4.5. Without the
// attribute the width is 3.0 m.
TEST_F(ImportTest, WorkingWidthInMetres) {
    struct Case {
        std::u16string width;  // empty: not set
        double metres;
    };
    const Case cases[] = {{u"450", 4.5}, {u"", 3.0}, {u"80.5", 0.805}};
    for (const Case& c : cases) {
        RepoBuilder fresh;
        clsJob& job = fresh.Job(u"Plough");
        job.AddInterval(0, 5000, kBase);
        if (!c.width.empty()) RepoBuilder::Set(job, u"actual_data/machine/workWidth", c.width);
        CComRef<CConsoleFile> task = Bind(fresh.Repo());
        // A repo and a target of its own for each case keep the lists of made objects at the count
        // of one import. No progress object is set, which the import accepts.
        CComRef<rec::ImportTarget> own = host.NewImportTarget();
        task->putref_Target(own->Unknown());
        ASSERT_EQ(task->Import(0), S_OK) << N(c.width);
        ASSERT_EQ(own->MadeElements().size(), 1u);
        const rec::Element& element = *own->MadeElements()[0].Get();
        EXPECT_EQ(element.path, u"/Machine");
        // The width is the second of the four doubles. Comparing vectors is exact, without the
        // tolerance of EXPECT_DOUBLE_EQ: 80.5 / 100 rounds to the same double as 0.805, while a
        // product with 0.01 need not.
        EXPECT_EQ(element.doubles, (std::vector<double>{0.0, c.metres, 0.0, 0.0})) << N(c.width);
        EXPECT_EQ(element.longs, (std::vector<LONG>{4, 4}));
    }
}

TEST_F(ImportTest, WidthThatIsNotANumberFailsTheImport) {
    MakeJob({{u"actual_data/machine/workWidth", u"wide"}});
    EXPECT_EQ(Import(), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ErrorDescription(), "Unknown Error");
    // The width is converted before the first machine is added, so a bad one leaves no machine
    // behind in the target.
    EXPECT_TRUE(target->MadeMachines().empty());
}

// Three values are derived from the same attributes, each with its own order of preference. The
// key is the auto id, else the name, else the serial number. The name falls back to the serial
// number or the id. The serial reference is the serial number, else the name, and stays empty when
// there is just an id.
TEST_F(ImportTest, MachineIdentityFromNameSerialAndId) {
    struct Case {
        std::u16string name, serial, autoId;
        std::u16string key, madeName, serialReference;  // key empty: no machine
    };
    const Case cases[] = {
        {u"Tractor", u"S9", u"", u"Tractor", u"Tractor", u"S9"},
        {u"", u"S9", u"", u"S9", u"S9", u"S9"},
        {u"", u"", u"M7", u"M7", u"M7", u""},
        {u"Tractor", u"", u"M7", u"M7", u"Tractor", u"Tractor"},
        {u"", u"", u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        RepoBuilder fresh;
        clsJob& job = fresh.Job(u"Plough");
        job.AddInterval(0, 5000, kBase);
        RepoBuilder::Set(job, u"actual_data/machine/name", c.name);
        RepoBuilder::Set(job, u"actual_data/machine/serial_number", c.serial);
        RepoBuilder::Set(job, u"actual_data/machine/auto_id", c.autoId);
        CComRef<CConsoleFile> task = Bind(fresh.Repo());
        CComRef<rec::ImportTarget> own = host.NewImportTarget();
        task->putref_Target(own->Unknown());
        ASSERT_EQ(task->Import(0), S_OK);
        const auto& machines = own->MadeMachines();
        const rec::Task& made = *own->MadeTasks().at(0).Get();
        // The task gets two machine entries even when the job names no machine. The first is then
        // null and the second is the sensor machine.
        ASSERT_EQ(made.Machines().size(), 2u);
        if (c.key.empty()) {
            ASSERT_EQ(machines.size(), 1u);
            EXPECT_FALSE(made.Machines()[0].machine);
        } else {
            ASSERT_EQ(machines.size(), 2u);
            EXPECT_EQ(machines[0]->key, c.key);
            EXPECT_EQ(machines[0]->name, c.madeName);
            EXPECT_EQ(made.Machines()[0].machine.Get(), machines[0]->As<IqeMachine>());
        }
        // The sensor machine carries the machine's name.
        EXPECT_EQ(machines.back()->name, c.madeName);
        // Guards the index in the next line. The serial number is the first reference the import
        // sets, and it is set even when it is empty.
        ASSERT_FALSE(own->References().empty());
        EXPECT_EQ(own->References()[0], std::make_pair(std::u16string(u"SerialNumber"), c.serialReference));
    }
}

// The first row starts the clock and makes no record. After that a row makes one when at least
// 1000 ms have passed since the last record, and the rows in between only update the values held.
TEST_F(ImportTest, RecordsThinnedToOnePerSecondCarryThePreviousRowsValues) {
    MakeJob();
    const std::uint32_t speed = repo.Sensor(u"Speed", u"km/h");
    const std::uint32_t depth = repo.Sensor(u"Depth", u"m");
    // Rows 400 and 900 come too early. Row 1000 makes a record with the values of row 900, 12 and
    // 22, and row 2500 makes one with those of row 1000, 13 and 23. The values of the last row, 14
    // and 24, reach no record.
    const std::uint32_t rows[] = {0, 400, 900, 1000, 2500};
    for (std::uint32_t i = 0; i < 5; ++i) {
        repo.Value(kBase, rows[i], speed, 10.0 + i);
        repo.Value(kBase, rows[i], depth, 20.0 + i);
    }
    ASSERT_EQ(Import(), S_OK);
    const auto& records = OnlyTask().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_DOUBLE_EQ(records[0].elapsed, 1.0);
    EXPECT_DOUBLE_EQ(records[1].elapsed, 1.5);
    EXPECT_DOUBLE_EQ(records[0].time, RecordTime(kBase, 1000, timeZoneHours));
    EXPECT_DOUBLE_EQ(records[1].time, RecordTime(kBase, 2500, timeZoneHours));
    // Fixes the formula with a zone of one hour: base time plus 2.5 s, less 3600 s for each hour
    // east. The checks above use the local zone and call the same function, so a wrong sign would
    // not show there.
    EXPECT_DOUBLE_EQ(RecordTime(kBase, 2500, 1.0), kBase + 2.5 - 3600.0);
    using Values = std::vector<std::pair<std::u16string, double>>;
    EXPECT_EQ(records[0].channels, (Values{{u"SensorMachine0/Speed", 12.0}, {u"SensorMachine0/Depth", 22.0}}));
    EXPECT_EQ(records[1].channels, (Values{{u"SensorMachine0/Speed", 13.0}, {u"SensorMachine0/Depth", 23.0}}));
    // With no sensors for operation, distance or position, the records get fixed values: in
    // operation, status 1, distance 1 and the default width of 3 m.
    for (const rec::Record& r : records) {
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.inOperation, 1);
        EXPECT_DOUBLE_EQ(r.double6, 1.0);
        EXPECT_DOUBLE_EQ(r.distance, 1.0);
        EXPECT_DOUBLE_EQ(r.width, 3.0);
        EXPECT_DOUBLE_EQ(r.spare, 0.0);
    }
    // Every record's channel values go through one channel look-up per import.
    EXPECT_EQ(host.Log().Count("IqeChannelMap.get_Item"), 2u);
    // Two records with two channels each make four calls, so the quantity is fetched again for
    // each record although the channel is not.
    EXPECT_EQ(host.Log().Count("IqeChannel.get_Quantity"), 4u);
}

// A false answer from AddRecord is not an error: the import goes on and returns S_OK, but skips
// the channel values and EndRecord. The recording host lists the refused record all the same, so
// one record is expected here, not ended. A failing HRESULT is another matter and ends the import.
TEST_F(ImportTest, ARecordRefusedByTheHostGetsNoChannelValues) {
    MakeJob();
    const std::uint32_t speed = repo.Sensor(u"Speed");
    repo.Value(kBase, 0, speed, 1.0);
    repo.Value(kBase, 1000, speed, 2.0);
    host.Inject("IqeTask.AddRecord", Fault::False());
    ASSERT_EQ(Import(), S_OK);
    ASSERT_EQ(OnlyTask().Records().size(), 1u);
    EXPECT_FALSE(OnlyTask().Records()[0].ended);
    EXPECT_EQ(host.Log().Count("IqeChannel.get_Quantity"), 0u);
}

TEST_F(ImportTest, ClockGoingBackMakesARecordAtOnce) {
    struct Case {
        std::int64_t secondBase;
        double elapsed;
    };
    // Rows at 0, 1000, 4000 ms of kBase, then 500 and 1500 ms of the second base: the
    // 500 ms row is below the last record's 4000 ms.
    // (With one base time both stretches share a bucket, and the late readings join the
    // row being built, so the clock can only go back across base times.)
    const Case cases[] = {{kBase + 10, 10.0 - 3.5}, {kBase - 100, -100.0 - 3.5}};
    for (const Case& c : cases) {
        RepoBuilder fresh;
        clsJob& job = fresh.Job(u"Plough");
        job.AddInterval(0, 5000, kBase);
        // The second interval has its own base time and covers the rows at 500 and 1500 ms, so the
        // import visits them after the rows of the first.
        job.AddInterval(500, 2000, c.secondBase);
        const std::uint32_t speed = fresh.Sensor(u"Speed");
        for (std::uint32_t ts : {0u, 1000u, 4000u}) fresh.Value(kBase, ts, speed, ts);
        for (std::uint32_t ts : {500u, 1500u}) fresh.Value(c.secondBase, ts, speed, ts);
        CComRef<CConsoleFile> task = Bind(fresh.Repo());
        CComRef<rec::ImportTarget> own = host.NewImportTarget();
        task->putref_Target(own->Unknown());
        ASSERT_EQ(task->Import(0), S_OK);
        const auto& records = own->MadeTasks().at(0)->Records();
        ASSERT_EQ(records.size(), 4u) << c.secondBase - kBase;  // 1000, 4000, 500, 1500
        EXPECT_DOUBLE_EQ(records[0].elapsed, 1.0);
        EXPECT_DOUBLE_EQ(records[1].elapsed, 3.0);
        EXPECT_DOUBLE_EQ(records[2].elapsed, c.elapsed) << c.secondBase - kBase;
        EXPECT_DOUBLE_EQ(records[2].time, RecordTime(c.secondBase, 500, timeZoneHours));
        // The record at 500 ms becomes the new starting point, so the next row is measured from
        // there and not from 4000 ms.
        EXPECT_DOUBLE_EQ(records[3].elapsed, 1.0);
        // Each record carries the values held just before its row, across the change of
        // base time as well.
        std::vector<double> speeds;
        for (const rec::Record& r : records) speeds.push_back(r.channels.at(0).second);
        EXPECT_EQ(speeds, (std::vector<double>{0, 1000, 4000, 500}));
    }
}

// The reading is cut to a whole number before it is compared with zero. 0.7 and -0.3 both become 0
// and mean out of operation; rounding would turn the first into 1, and rounding down would turn
// the second into -1. 2.5 becomes 2, which counts as in operation.
TEST_F(ImportTest, InOperateTruncatedTowardZeroDecidesOperation) {
    MakeJob();
    const std::uint32_t inOperate = repo.Sensor(u"InOperate");
    const double values[] = {1.0, 2.5, 0.0, 0.7, -0.3, 0.0};
    // Six rows one second apart give five records. The last value is still held when the rows end
    // and appears in none of them.
    for (std::uint32_t i = 0; i < 6; ++i) repo.Value(kBase, i * 1000, inOperate, values[i]);
    ASSERT_EQ(Import(), S_OK);
    const auto& records = OnlyTask().Records();
    ASSERT_EQ(records.size(), 5u);
    // Record k carries the value of row k - 1.
    const LONG operation[] = {1, 1, 0, 0, 0};
    // The status follows from the operation: 1 while in operation, 2 otherwise.
    const LONG status[] = {1, 1, 2, 2, 2};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(records[k].inOperation, operation[k]) << values[k];
        EXPECT_EQ(records[k].status, status[k]) << values[k];
    }
    // A special sensor makes no channel.
    EXPECT_TRUE(target->MadeChannels().empty());
}

TEST_F(ImportTest, PositionAndDistanceComeFromTheirSensors) {
    MakeJob();
    // The sensor names alone do not make a position; the repo has to be told which names stand for
    // latitude and longitude.
    repo.Repo()->SensorData().SetLatitudeName(u"latitude");
    repo.Repo()->SensorData().SetLongitudeName(u"longitude");
    const std::uint32_t lat = repo.Sensor(u"latitude");
    const std::uint32_t lon = repo.Sensor(u"longitude");
    const std::uint32_t distance = repo.Sensor(u"Distance", u"m");
    // The reading packs degrees and minutes as degrees * 100 + minutes, so 4830 is 48 + 30 / 60 =
    // 48.5 and 1115 is 11 + 15 / 60 = 11.25. Longitude goes into x and latitude into y.
    repo.Value(kBase, 0, lat, 4830.0);  // 48° 30'
    repo.Value(kBase, 0, lon, 1115.0);  // 11° 15'
    repo.Value(kBase, 0, distance, 7.5);
    // This row brings no position. Its job is to trigger the record, which carries the distance of
    // 7.5 held before it and not the new 8.0.
    repo.Value(kBase, 1000, distance, 8.0);
    ASSERT_EQ(Import(), S_OK);
    const auto& records = OnlyTask().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0].x, 11.25);
    EXPECT_DOUBLE_EQ(records[0].y, 48.5);
    EXPECT_DOUBLE_EQ(records[0].distance, 7.5);
    EXPECT_TRUE(target->MadeChannels().empty());
}

TEST_F(ImportTest, WithoutPositionDataRecordsSitAtTheOrigin) {
    MakeJob();
    // Sensors named like the position sensors, but never bound as such.
    const std::uint32_t lat = repo.Sensor(u"latitude");
    const std::uint32_t lon = repo.Sensor(u"longitude");
    for (std::uint32_t ts : {0u, 1000u, 2000u}) {
        repo.Value(kBase, ts, lat, 48.0);
        repo.Value(kBase, ts, lon, 11.0);
    }
    // The test depends on this: with a bound position the readings would be converted, and the
    // zeros below would prove nothing.
    ASSERT_FALSE(repo.Repo()->SensorData().HasPosition());
    ASSERT_EQ(Import(), S_OK);
    ASSERT_EQ(OnlyTask().Records().size(), 2u);
    for (const rec::Record& r : OnlyTask().Records()) {
        EXPECT_EQ(r.x, 0.0);
        EXPECT_EQ(r.y, 0.0);
    }
}

// No readings are added, because the channels are made from the list of sensors alone. The unknown
// unit "km" does not stop its channel from being made; the quantity just gets the codes 0 and 0.
TEST_F(ImportTest, ChannelUnitsFollowTheSensorUnits) {
    MakeJob();
    repo.Sensor(u"Rate", u"L/HR");
    repo.Sensor(u"Flow", u"l/hr");
    repo.Sensor(u"Speed", u"km");
    ASSERT_EQ(Import(), S_OK);
    ASSERT_EQ(target->MadeChannels().size(), 3u);
    const std::pair<LONG, LONG> expected[] = {{35, 309}, {35, 309}, {0, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const rec::Channel& channel = *target->MadeChannels()[i].Get();
        auto* quantity = rec::RecordedAs<rec::Quantity>(channel.quantity.Get());
        // RecordedAs can give null, so it is checked before the codes are read through the
        // pointer.
        ASSERT_NE(quantity, nullptr);
        EXPECT_EQ(std::make_pair(quantity->UnitCode(), quantity->PerUnitCode()), expected[i]) << N(channel.path);
        // The path is the sensor name with a leading '/', and the three texts repeat the name
        // without it.
        EXPECT_EQ(channel.texts, (std::vector<std::u16string>(3, channel.path.substr(1))));
        EXPECT_EQ(channel.longs, (std::vector<LONG>{0, -1, 0, 0}));
    }
}

TEST_F(ImportTest, WorkedAreaSetsTheTotalsAndOtherAccumulatorsBecomeProperties) {
    clsJob& job = MakeJob({{u"actual_data/machine/tachoHour", u"1234"},
                           {u"actual_data/machine/serial_number", u"S9"},
                           {u"actual_data/machine_operator/full_name/last_name", u"Miller"}});
    // WorkedArea is taken out of the accumulators by its name and goes to the totals. Fuel has no
    // such place and becomes a property, with its value passed on as text, trailing zeros
    // included.
    RepoBuilder::Accumulator(job, u"WorkedArea", u"25.500000", u"ha");
    RepoBuilder::Accumulator(job, u"Fuel", u"12.250000", u"l");
    ASSERT_EQ(Import(), S_OK);

    rec::TaskData& data = OnlyTask().Data();
    ASSERT_NE(data.GetProperties(), nullptr);
    std::vector<std::pair<std::string, std::string>> properties;
    for (const rec::PropertyEntry& e : data.GetProperties()->Contents().entries)
        properties.emplace_back(N(e.name), N(e.value));
    // The order counts: the two machine properties come first and the remaining accumulators
    // follow.
    EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{
                              {"MachineSerial", "S9"}, {"TachHours", "1234"}, {"Fuel", "12.250000"}}));

    ASSERT_NE(data.GetTotals(), nullptr);
    // Worked area and area get the same value, and the unit 66 is the code that the table gives
    // for "ha".
    for (rec::Quantity* quantity : {data.GetTotals()->WorkedArea(), data.GetTotals()->Area()}) {
        ASSERT_NE(quantity, nullptr);
        EXPECT_DOUBLE_EQ(quantity->Value(), 25.5);
        EXPECT_EQ(quantity->UnitCode(), 66);
    }
    ASSERT_EQ(target->MadeElements().size(), 1u);
    rec::Element& element = *target->MadeElements()[0].Get();
    ASSERT_NE(element.GetTotals(), nullptr);
    ASSERT_EQ(element.GetTotals()->Added().size(), 1u);
    // The element's totals receive the task's totals object itself. The comparison goes through
    // CoreOf and not through the interface pointers, because two interfaces of one COM object may
    // have different addresses.
    EXPECT_EQ(rec::CoreOf(element.GetTotals()->Added()[0].Get()), rec::CoreOf(data.GetTotals()->As<IqeTotals>()));

    // The operator and the times.
    ASSERT_EQ(OnlyTask().Operators().size(), 1u);
    ASSERT_EQ(target->MadeOperators().size(), 1u);
    EXPECT_EQ(target->MadeOperators()[0]->key, u"Miller");
    ASSERT_NE(data.GetTiming(), nullptr);
    EXPECT_EQ(data.GetTiming()->TimeZone(), timeZoneHours);
    // The two times are the start and the end of the job, 0 and 10000 ms after the base time. No
    // zone offset is applied to them, unlike the record times.
    EXPECT_EQ(data.GetTiming()->Times(), (std::vector<DATE>{ToDate(kBase), ToDate(kBase + 10)}));
    EXPECT_EQ(data.DataName(), u"Plough");
}

// When an Add call returns null without an error, the import takes it that the key exists already
// and looks the object up. The preloaded objects are what those look-ups find.
TEST_F(ImportTest, ExistingObjectsAreLookedUpByKey) {
    MakeJob({{u"actual_data/machine/name", u"Tractor"},
             {u"ownership/farm/name", u"Hill"},
             {u"ownership/farm_field/name", u"North"},
             {u"actual_data/machine_operator/full_name/last_name", u"Miller"}});
    CComRef<rec::Machine> machine = target->PreloadMachine(u"Tractor", u"Tractor");
    CComRef<rec::Node> farm = target->PreloadNode(u"Hill", u"Hill", kNodeLevelFarm);
    CComRef<rec::Item> op = target->PreloadOperator(u"Miller", u"Miller");
    // The whole argument list is in the pattern so that the fault hits the tractor alone. A bare
    // AddMachine would match the sensor machine too, and a null there ends the import with
    // E_POINTER. The farm's pattern is just as narrow, so that the field can still be added.
    host.Inject("IqeImportTarget.AddMachine(\"Tractor\", \"Tractor\", \"\", -1, 0, 0, 0, 0, 0, 0)", Fault::Null());
    host.Inject("IqeImportTarget.AddNode(\"Hill\", \"Hill\")", Fault::Null());
    host.Inject("IqeImportTarget.AddOperator", Fault::Null());
    ASSERT_EQ(Import(), S_OK);

    rec::Task& task = OnlyTask();
    EXPECT_EQ(task.Machines().at(0).machine.Get(), machine->As<IqeMachine>());
    ASSERT_EQ(task.Operators().size(), 1u);
    EXPECT_EQ(rec::CoreOf(task.Operators()[0].op.Get()), rec::CoreOf(op->Unknown()));
    // The new field goes under the farm that was found.
    ASSERT_EQ(target->MadeNodes().size(), 1u);
    rec::Node& field = *target->MadeNodes()[0].Get();
    EXPECT_EQ(field.Key(), u"North");
    EXPECT_EQ(field.Level(), kNodeLevelField);
    EXPECT_EQ(field.Parent(), farm->As<IqeNode>());
    EXPECT_EQ(task.field.Get(), field.As<IqeNode>());
    EXPECT_EQ(farm->Level(), kNodeLevelFarm);
    // An existing node keeps its level; the import must not overwrite what the host already holds.
    EXPECT_EQ(host.Log().Count("IqeNode.put_Level"), 1u);  // only on the new node
    // With no serial number the reference falls back to the machine name. Commodity and Task are
    // set even though they are empty.
    EXPECT_EQ(target->References(),
              (std::vector<std::pair<std::u16string, std::u16string>>{{u"SerialNumber", u"Tractor"},
                                                                      {u"Farm", u"Hill"},
                                                                      {u"Field", u"North"},
                                                                      {u"Commodity", u""},
                                                                      {u"Task", u""}}));
}

// A console logging a time sample every stretch gives a job many intervals over one
// bucket: the progress count is what the import walks, so the steps rise evenly
// through the task's stretch instead of standing still and leaping at the end.
TEST_F(ImportTest, ProgressRisesEvenlyOverIntervalsSharingABucket) {
    clsJob& job = repo.Job(u"Plough", u"/logs/0042.acf");
    RepoBuilder::Set(job, u"terminal_id", u"T17");
    job.AddInterval(0, 2000, kBase);
    job.AddInterval(3000, 5000, kBase);
    job.AddInterval(7000, 9000, kBase);
    const std::uint32_t speed = repo.Sensor(u"Speed", u"km/h");
    // Twenty rows go in, but those at 2500, 5500, 6000, 6500 and 9500 ms lie outside the
    // intervals. Both ends of an interval belong to it, so each holds five rows: the first has 0,
    // 500, 1000, 1500 and 2000.
    for (std::uint32_t ms = 0; ms <= 9500; ms += 500) repo.Value(kBase, ms, speed, ms / 100.0);

    clsSampleIterator* rows = repo.Repo()->CreateSampleIterator(0);
    std::uint64_t visited = 0;
    for (const SampleRow* row = rows->First(); row != nullptr; row = rows->Next()) ++visited;
    EXPECT_EQ(visited, 15u);
    // Count is the divisor for the progress position, so it has to equal the number of rows that
    // the walk really returns.
    EXPECT_EQ(rows->Count(), visited);

    ASSERT_EQ(Import(1), S_OK);
    const std::vector<double>& steps = progress->Steps();
    ASSERT_EQ(steps.size(), 16u);  // one per row, then the end of the stretch
    EXPECT_EQ(steps.front(), 100.0);
    EXPECT_EQ(steps.back(), 200.0);
    for (std::size_t k = 1; k < steps.size(); ++k) {
        EXPECT_GT(steps[k], steps[k - 1]) << k;
        // Row k stands at k * 100 / 15 in whole numbers: 0, 6, 13, 20 and so on up to 93.
        // Neighbours differ by 6 or 7, and so does the last gap, from 193 to 200.
        EXPECT_LE(steps[k] - steps[k - 1], 7.0) << k;  // 100 / 15 apart, rounded down
    }
}

// A typical log holds a dozen sensors per time stamp: the task's stretch of the bar is
// divided by rows, not by readings, and reaches its end in small steps; a row steps only
// where its position differs from the last one passed.
TEST_F(ImportTest, ProgressStepsOverRowsWithManyReadingsEach) {
    MakeJob();
    std::vector<std::uint32_t> sensors;
    // Twelve sensors with 200 time stamps make 2400 readings in 200 rows. Divided by readings, the
    // bar would get no further than 308 and then leap to 400.
    for (int i = 0; i < 12; ++i) sensors.push_back(repo.Sensor(u"S" + std::u16string(1, u'a' + i)));
    for (std::uint32_t ms = 0; ms < 10000; ms += 50)
        for (std::uint32_t s : sensors) repo.Value(kBase, ms, s, ms / 10.0);

    ASSERT_EQ(Import(3), S_OK);
    const std::vector<double>& steps = progress->Steps();
    // Row k stands at k * 100 / 200, so rows 0 and 1 share position 0 and the second of them sends
    // no step. That leaves 100 positions from 300 to 399.
    ASSERT_EQ(steps.size(), 101u);  // 200 rows at two rows a step, then the end of the stretch
    EXPECT_EQ(steps.front(), 300.0);
    EXPECT_EQ(steps.back(), 400.0);
    // The last row's step is within one row of the end.
    EXPECT_GE(steps[steps.size() - 2], 399.0);
    for (std::size_t k = 1; k < steps.size(); ++k) {
        EXPECT_GT(steps[k], steps[k - 1]) << k;
        EXPECT_LE(steps[k] - steps[k - 1], 1.0) << k;
    }
}

// Whatever the number of rows, the host sees each row's position k * 100 / rows once,
// at the first row that has it (before that row's record), and then the end of the
// stretch.
TEST_F(ImportTest, ProgressPassesEachPositionOnceAtItsFirstRow) {
    // The counts lie below and above 100 and mostly do not divide evenly. Above 100 some rows
    // share a position, while below it each row has its own. The largest, 333 rows of 20 ms, still
    // ends inside the interval of 10000 ms.
    for (std::uint32_t rows : {1u, 3u, 7u, 99u, 101u, 150u, 200u, 333u}) {
        RepoBuilder fresh;
        fresh.Job(u"Plough").AddInterval(0, 10000, kBase);
        const std::uint32_t speed = fresh.Sensor(u"Speed");
        // A row every 20 ms: a record every 50 rows.
        for (std::uint32_t k = 0; k < rows; ++k) fresh.Value(kBase, k * 20, speed, k);
        CComRef<CConsoleFile> task = Bind(fresh.Repo());
        // The references returned here end with the statement; the task file holds its own and
        // keeps both objects alive through the import.
        task->putref_Target(host.NewImportTarget()->Unknown());
        task->putref_Progress(host.NewProgress()->Unknown());
        // Removes the calls of the previous count, so that the lines read below belong to this
        // import alone.
        host.Log().Clear();
        ASSERT_EQ(task->Import(2), S_OK);
        std::vector<std::string> expected;
        std::string last;
        for (std::uint64_t k = 0; k < rows; ++k) {
            // Whole-number division, as in the import: 3 rows give 0, 33 and 66, so the steps are
            // 200, 233 and 266 before the closing 300.
            const std::string step = "Step(" + std::to_string(k * 100 / rows + 200) + ")";
            if (step != last) expected.push_back(last = step);
            // Row 0 starts the clock and makes no record. The push comes after the step's, because
            // a row reports its position before its record is written.
            if (k > 0 && k % 50 == 0) expected.push_back("AddRecord");
        }
        expected.push_back("Step(300)");
        std::vector<std::string> seen;
        for (const std::string& line : host.Log().Lines()) {
            if (line.find(".AddRecord(") != std::string::npos) seen.push_back("AddRecord");
            const std::size_t at = line.find(".Step(");
            // Cuts "Step(200)" out of the log line, closing bracket included. The object number
            // before it changes from case to case and the result behind it is of no interest.
            if (at != std::string::npos) seen.push_back(line.substr(at + 1, line.find(')', at) - at));
        }
        EXPECT_EQ(seen, expected) << rows << " rows";
    }
}

TEST_F(ImportTest, ProgressAskingToStopAtTheFirstRow) {
    clsJob& job = MakeJob();
    RepoBuilder::Accumulator(job, u"WorkedArea", u"25", u"ha");
    const std::uint32_t speed = repo.Sensor(u"Speed");
    for (std::uint32_t ts : {0u, 1000u, 2000u}) repo.Value(kBase, ts, speed, 1.0);
    // The first Step answers false, which is a request to stop and not an error.
    host.Inject("IqeProgress.Step", Fault::False(), 1);
    // A stop gives S_FALSE, so a caller that only tests for failure would take it for a finished
    // import.
    ASSERT_EQ(Import(1), S_FALSE);

    // The task and its channel are made before the first row and stay in the target after the
    // stop. No record follows, and the totals stay unset although the job has a worked area.
    EXPECT_EQ(target->MadeTasks().size(), 1u);
    EXPECT_EQ(target->MadeChannels().size(), 1u);
    EXPECT_TRUE(OnlyTask().Records().empty());
    EXPECT_EQ(OnlyTask().Data().GetTotals(), nullptr);
    // The closing step of the stretch is sent even after a stop, so the bar does not hang at 100.
    EXPECT_EQ(progress->Steps(), (std::vector<double>{100, 200}));
    // The task file forgot the progress object: a second import reports no progress.
    EXPECT_EQ(progress->Refs(), 1u);
    ASSERT_EQ(file->Import(1), S_OK);
    EXPECT_EQ(progress->Steps().size(), 2u);
    EXPECT_EQ(target->MadeTasks().size(), 2u);
}

// An error raised by the host comes back unchanged, with its description if it gave one and
// "Unknown Error" if not. A null object in place of a result becomes E_POINTER. The unit factory
// stands apart: its creation fails with E_OUTOFMEMORY, but the import reports E_POINTER.
TEST_F(ImportTest, FailuresEndTheImportWithTheirResult) {
    struct Case {
        const char* pattern;
        Fault fault;
        HRESULT hr;
        const char* description;
    };
    const Case cases[] = {
        {"IqeNode.put_Level", Fault::Fail(E_ACCESSDENIED, u"Level is locked"), E_ACCESSDENIED, "Level is locked"},
        {"IqeTask.AddRecord", Fault::Fail(E_FAIL), E_FAIL, "Unknown Error"},
        {"IqeImportTarget.AddTask", Fault::Null(), E_POINTER, "Unknown Error"},
        {"IqeTask.get_Data", Fault::Null(), E_POINTER, "Unknown Error"},
        {"IqeImportTarget.AddMachine", Fault::Null(), E_POINTER, "Unknown Error"},  // the sensor machine
        {"IqeTaskData.get_Timing", Fault::Null(), E_POINTER, "Unknown Error"},
        {"IqeTaskData.get_Elements", Fault::Null(), E_POINTER, "Unknown Error"},
        {"uvkUOMEngine.uvkUOMFactory.CreateInstance", Fault::Fail(E_OUTOFMEMORY), E_POINTER, "Unknown Error"},
        {"IuvkUOMFactory.CreateQuantity", Fault::Null(), E_POINTER, "Unknown Error"},
        {"IqeProgress.Step", Fault::Fail(E_ABORT, u"Cancelled"), E_ABORT, "Cancelled"},
    };
    for (const Case& c : cases) {
        RepoBuilder fresh;
        clsJob& job = fresh.Job(u"Plough");
        // The job has to reach all the calls in the table: the farm leads to put_Level, the worked
        // area to get_Elements, and two rows one second apart to a single AddRecord.
        RepoBuilder::Set(job, u"ownership/farm/name", u"Hill");
        RepoBuilder::Accumulator(job, u"WorkedArea", u"25", u"ha");
        job.AddInterval(0, 5000, kBase);
        const std::uint32_t speed = fresh.Sensor(u"Speed");
        for (std::uint32_t ts : {0u, 1000u}) fresh.Value(kBase, ts, speed, 1.0);
        CComRef<CConsoleFile> task = Bind(fresh.Repo());
        CComRef<rec::ImportTarget> own = host.NewImportTarget();
        CComRef<rec::Progress> steps = host.NewProgress();
        task->putref_Target(own->Unknown());
        task->putref_Progress(steps->Unknown());
        host.Inject(c.pattern, c.fault);
        // Without this, a description left by the previous case could satisfy the check for this
        // one.
        ClearErrorInfo();
        EXPECT_EQ(task->Import(0), c.hr) << c.pattern;
        EXPECT_EQ(ErrorDescription(), c.description) << c.pattern;
        // Takes the fault away before the next case, which would otherwise run with both.
        host.ClearFaults();
        // A failed import leaves the progress object set.
        EXPECT_EQ(steps->Refs(), 2u) << c.pattern;
    }
}

// The task file is bound here directly because the fixture's Import would set a target.
TEST_F(ImportTest, WithoutTargetTheImportFailsWithEPointer) {
    MakeJob();
    file = Bind(repo.Repo());
    ClearErrorInfo();
    EXPECT_EQ(file->Import(0), E_POINTER);
    EXPECT_EQ(ErrorDescription(), "Unknown Error");
}

TEST_F(ImportTest, RepeatedImportsAddAgainAndReleaseEverything) {
    MakeJob({{u"ownership/farm/name", u"Hill"}});
    const std::uint32_t speed = repo.Sensor(u"Speed");
    for (std::uint32_t ts : {0u, 1000u}) repo.Value(kBase, ts, speed, 1.0);
    ASSERT_EQ(Import(0), S_OK);
    ASSERT_EQ(file->Import(0), S_OK);
    EXPECT_EQ(target->MadeTasks().size(), 2u);
    // The unit factory is created anew for each import and not kept in the task file between them.
    EXPECT_EQ(host.Log().Count("uvkUOMEngine.uvkUOMFactory.CreateInstance"), 2u);
    // The fixture's own references count as live too, so all three are dropped before counting.
    // Zero then means that the two imports left no reference behind and no ring of objects holding
    // each other.
    file.Reset();
    target.Reset();
    progress.Reset();
    EXPECT_EQ(host.LiveObjects(), 0);
}

}  // namespace
