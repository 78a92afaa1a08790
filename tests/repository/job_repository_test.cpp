// The job repository: jobs by name, sensors, sample iterators, and the load of a
// whole datalog.

#include <gtest/gtest.h>

#include "repository/job_repository.h"
#include "tests/datalog/repository_fixture.h"
#include "tests/job/job_test_util.h"

using repotest::Entry;
using repotest::LogBuilder;
using repotest::Workspace;

namespace {

// Base time of the datalog below, in seconds. Time stamps are milliseconds added to it, so stamp
// 1000 under B becomes start_time B + 1.
constexpr std::int64_t B = 1500000000;

// A missing attribute gives a marker text instead of a null dereference, so a table check fails
// readably and absence is not confused with an empty value.
std::string Attr(const clsJob* job, std::u16string_view path) {
    const clsJobAttribute* a = job->FindByPath(path);
    return a == nullptr ? "<none>" : Narrow(a->GetValue());
}

// A copy of one sample row, so collected rows do not depend on where the iterator stands. The
// comparison is exact, with no tolerance for the doubles.
struct Row {
    std::uint32_t timeStamp;
    std::int64_t baseTime;
    std::vector<double> values;
    bool operator==(const Row&) const = default;
};

// googletest finds this through the namespace of Row; without it a failed comparison would show
// raw bytes instead of stamps and values.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    os << "(" << r.timeStamp << " @" << r.baseTime << ";";
    for (double v : r.values) os << " " << v;
    return os << ")";
}

// The rows of a walk with First and Next, which the count from the group headers
// must agree with.
std::vector<Row> Rows(clsSampleIterator* it) {
    std::vector<Row> rows;
    for (const SampleRow* row = it->First(); row != nullptr; row = it->Next())
        rows.push_back({row->timeStamp, row->baseTime, row->values});
    // Not fatal on purpose of the flow: on a mismatch the walked rows are still returned and the
    // caller's comparison runs as well.
    EXPECT_EQ(it->RowCount(), rows.size());
    return rows;
}

}  // namespace

// A path that cannot be opened neither throws nor adds anything. Index lookups answer null on both
// sides of the range, while the iterator for -1 exists even with no jobs and simply has no first
// row.
TEST(JobRepository, StartsEmptyAndSkipsFilesItCannotOpen) {
    clsJobRepository repo;
    repo.Load(u"/nonexistent/folder/log.acf");
    EXPECT_EQ(repo.GetJobCount(), 0);
    EXPECT_EQ(repo.GetSensorCount(), 0);
    EXPECT_EQ(repo.GetJob(-1), nullptr);
    EXPECT_EQ(repo.GetJob(0), nullptr);
    EXPECT_EQ(repo.GetSensorName(0), nullptr);
    EXPECT_EQ(repo.GetSensorUnit(-1), nullptr);
    EXPECT_TRUE(repo.CurrentSource().empty());
    clsSampleIterator* all = repo.CreateSampleIterator(-1);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->First(), nullptr);
    EXPECT_EQ(all->Count(), 0u);
}

// Names are compared with case, so "Wheat" and "wheat" are two jobs, numbered in order of
// creation. A job made here, without a file, has an empty source path.
TEST(JobRepository, FindOrCreateJobByExactName) {
    clsJobRepository repo;
    clsJob* a = repo.FindOrCreateJob(u"Wheat");
    EXPECT_EQ(repo.FindOrCreateJob(u"Wheat"), a);
    clsJob* b = repo.FindOrCreateJob(u"wheat");
    EXPECT_NE(b, a);
    EXPECT_EQ(repo.GetJobCount(), 2);
    EXPECT_EQ(repo.GetJob(1), b);
    EXPECT_EQ(repo.GetJob(2), nullptr);
    EXPECT_EQ(Attr(a, u"name"), "Wheat");
    EXPECT_EQ(Narrow(a->GetName()), "Wheat");
    EXPECT_TRUE(a->sourcePath.empty());
    // The name limit is 50 characters: 51 throws, 50 is accepted. The count must still be 2 after
    // the throw, so a refused name leaves no half-made job behind.
    EXPECT_EQ(Narrow(CaughtMessage([&] { repo.FindOrCreateJob(std::u16string(51, u'x')); })),
              "The text value is too long for attribute name");
    EXPECT_EQ(repo.GetJobCount(), 2);
    EXPECT_NE(repo.FindOrCreateJob(std::u16string(50, u'x')), nullptr);
}

// With one job the accepted indexes are -1, for all jobs, and 0. Anything below -1 or from the job
// count upwards gives null, not an empty iterator.
TEST(JobRepository, SampleIteratorByJobIndex) {
    clsJobRepository repo;
    repo.FindOrCreateJob(u"A");
    EXPECT_NE(repo.CreateSampleIterator(-1), nullptr);
    EXPECT_NE(repo.CreateSampleIterator(0), nullptr);
    EXPECT_EQ(repo.CreateSampleIterator(-2), nullptr);
    EXPECT_EQ(repo.CreateSampleIterator(1), nullptr);
}

// A datalog as a console writes it: texts before the first job, two jobs, a stop,
// two time samples and accumulators.
TEST(JobRepository, LoadsADatalogIntoJobsIntervalsTotalsAndRows) {
    Workspace ws;
    ws.Configure({
        Entry(u"Speed", u"Speed", u"generic_sensor", u"0.1", u"0", u"km/h"),
        Entry(u"Job", u"job", u"job_switch"),
        Entry(u"Farm", u"ownership/farm/name", u"generic_string"),
        Entry(u"Field", u"ownership/farm_field/name", u"generic_string"),
        Entry(u"Area", u"Area", u"accumulator", u"1", u"0", u"ha"),
        Entry(u"Lat", u"latitude", u"gps_latitude"),
        Entry(u"Lon", u"longitude", u"gps_longitude"),
    });
    // Identifiers inside the log. Define ties each to a name, and that name matches the first text
    // of a configured entry.
    enum : std::uint32_t { kFarm = 3, kField = 9, kJob = 50, kSpeed = 100, kArea = 200, kLat = 300, kLon = 301 };
    LogBuilder log;
    log.Version(0).Sync(0).TimeAtBase(0, B);
    log.Define(0, kFarm, u"Farm", kTypeString)
        .Define(0, kField, u"Field", kTypeString)
        .Define(0, kJob, u"Job", kTypeString)
        .Define(0, kSpeed, u"Speed", kTypeUnsignedInt16)
        .Define(0, kArea, u"Area", kTypeUnsignedInt32)
        .Define(0, kLat, u"Lat", kTypeDouble)
        .Define(0, kLon, u"Lon", kTypeDouble);
    // Logged before any job runs. The field is never logged again, yet both jobs must end up with
    // "F7".
    log.Text(500, kFarm, u"North").Text(500, kField, u"F7");
    log.Text(1000, kJob, u"Alpha").U32(1000, kArea, 100).U16(1000, kSpeed, 50).Sync(1000);
    // Raw 100 with the factor 0.1 gives speed 10. Positions are degrees times 100 plus minutes:
    // 5130.0 is 51 degrees 30 minutes, hence 51.5, and 1000.0 is 10.
    log.U16(2000, kSpeed, 100).F64(2000, kLat, 5130.0).F64(2000, kLon, 1000.0);
    log.U32(3000, kArea, 130);
    log.Text(4000, kFarm, u"South");
    // A new time base in the middle of Alpha. It splits the job's interval and also interrupts the
    // accumulator's pairing.
    log.TimeAtBase(5000, B + 7);
    log.U32(5500, kArea, 145);
    log.U16(6000, kSpeed, 150).Sync(6000);
    // The stop text ends Alpha and must not create a job of its own. The speed that follows it
    // carries the same stamp, 7000, and still counts as Alpha's last row.
    log.U32(7000, kArea, 160).Text(7000, kJob, u"STOPPED Alpha").U16(7000, kSpeed, 200);
    log.Text(8000, kJob, u"Beta").U32(8000, kArea, 200).U16(8000, kSpeed, 300);
    log.U32(9000, kArea, 260);
    log.U16(9500, kSpeed, 400);
    const auto file = ws.File("day.acf");
    log.Write(file);

    clsJobRepository repo;
    std::string output = dltest::CaptureOutput([&] { repo.Load(file.u16string()); });
    EXPECT_EQ(output, "");
    EXPECT_TRUE(repo.CurrentSource().empty());
    ASSERT_EQ(repo.GetJobCount(), 2);
    const clsJob* alpha = repo.GetJob(0);
    const clsJob* beta = repo.GetJob(1);
    EXPECT_EQ(Narrow(alpha->GetName()), "Alpha");
    EXPECT_EQ(Narrow(beta->GetName()), "Beta");
    EXPECT_EQ(alpha->sourcePath, file.u16string());
    EXPECT_EQ(beta->sourcePath, file.u16string());

    struct Interval {
        std::int64_t base;
        std::uint32_t start, end;
        bool operator==(const Interval&) const = default;
    };
    auto intervals = [](const clsJob* job) {
        std::vector<Interval> out;
        for (std::int32_t i = 0; i < job->GetIntervalCount(); ++i) {
            const clsJobInterval* v = job->GetInterval(i);
            out.push_back({v->baseTime, v->startMs, v->endMs});
        }
        return out;
    };
    // Alpha's first interval ends at its last sensor reading, 2000, not at the area reading of
    // 3000. The second opens with the new base at 5000, before any reading, and closes at the
    // stop.
    EXPECT_EQ(intervals(alpha), (std::vector<Interval>{{B, 1000, 2000}, {B + 7, 5000, 7000}}));
    EXPECT_EQ(intervals(beta), (std::vector<Interval>{{B + 7, 8000, 9500}}));

    struct Expected {
        const clsJob* job;
        const char16_t* path;
        std::string value;
    };
    // Times are the interval's base plus whole seconds: Beta's end stamp 9500 gives B + 7 + 9, the
    // half second dropped. Alpha started under "North" but shows "South", because the text at 4000
    // arrived while it ran.
    const Expected attributes[] = {
        {alpha, u"name", "Alpha"},
        {alpha, u"ownership/farm/name", "South"},
        {alpha, u"ownership/farm_field/name", "F7"},
        {alpha, u"actual_data/start_time", std::to_string(B + 1)},
        {alpha, u"actual_data/end_time", std::to_string(B + 7 + 7)},
        {beta, u"name", "Beta"},
        {beta, u"ownership/farm/name", "South"},  // the newest text of identifier 3
        {beta, u"ownership/farm_field/name", "F7"},
        {beta, u"actual_data/start_time", std::to_string(B + 7 + 8)},
        {beta, u"actual_data/end_time", std::to_string(B + 7 + 9)},
    };
    for (const Expected& e : attributes) EXPECT_EQ(Attr(e.job, e.path), e.value) << Narrow(e.path);

    // Area: Alpha pairs (100, 130) and (145, 160), the last logged with the stop;
    // Beta pairs (200, 260), the first logged with the start.
    for (auto [job, total] : {std::pair{alpha, "45.000000"}, std::pair{beta, "60.000000"}}) {
        // Alpha's total is 30 + 15 = 45. The step from 130 to 145 across the new time base is left
        // out, as is the step from 160 to 200 between the jobs.
        const clsJobObject* list = job->FindChild(u"actual_data")->FindChild(u"accumulators");
        ASSERT_EQ(list->GetChildCount(), 1);
        const clsJobObject* area = list->GetChild(0);
        EXPECT_EQ(Narrow(area->FindAttribute(u"name")->GetValue()), "Area");
        EXPECT_EQ(Narrow(area->FindAttribute(u"total")->GetValue()), total);
        EXPECT_EQ(Narrow(area->FindAttribute(u"unit")->GetValue()), "ha");
        EXPECT_EQ(Narrow(area->FindAttribute(u"unit_id")->GetValue()), "-1");
        EXPECT_EQ(Narrow(area->FindAttribute(u"id")->GetValue()), "4");
    }

    // Speed and the two position channels are sensors; the accumulator and the texts are not. The
    // names come from the second text of an entry, so "Lat" is listed as "latitude".
    ASSERT_EQ(repo.GetSensorCount(), 3);
    const char* names[] = {"Speed", "latitude", "longitude"};
    const char* units[] = {"km/h", "", ""};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Narrow(*repo.GetSensorName(i)), names[i]);
        EXPECT_EQ(Narrow(*repo.GetSensorUnit(i)), units[i]);
    }
    EXPECT_EQ(repo.GetSensorName(3), nullptr);
    EXPECT_TRUE(repo.SensorData().HasPosition());

    // Six readings, four speeds and one position pair, make four rows because readings with equal
    // stamps share a row. Values not yet seen are 0, and later rows repeat the last known
    // position.
    clsSampleIterator* it = repo.CreateSampleIterator(0);
    EXPECT_EQ(it->Count(), 6u);  // the readings its rows are made of
    EXPECT_EQ(Rows(it), (std::vector<Row>{{1000, B, {5, 0, 0}},
                                          {2000, B, {10, 51.5, 10}},
                                          {6000, B + 7, {15, 51.5, 10}},
                                          {7000, B + 7, {20, 51.5, 10}}}));
    // Beta's rows start again with position 0: the last position read during Alpha is not carried
    // into the next job.
    it = repo.CreateSampleIterator(1);
    EXPECT_EQ(it->Count(), 2u);
    EXPECT_EQ(Rows(it), (std::vector<Row>{{8000, B + 7, {30, 0, 0}}, {9500, B + 7, {40, 0, 0}}}));
    it = repo.CreateSampleIterator(-1);
    EXPECT_EQ(it->Count(), 8u);
    EXPECT_EQ(Rows(it).size(), 6u);

    // A second file: the job of a known name collects more data and keeps the
    // path where it first appeared.
    LogBuilder more;
    // Loading adds to the repository: Alpha gets a third interval, Gamma becomes job 2, and Speed
    // is matched to the existing sensor. The two new readings raise the total from 8 to 10.
    more.Version(0).TimeAtBase(0, B + 3600);
    more.Define(0, kJob, u"Job", kTypeString).Define(0, kSpeed, u"Speed", kTypeUnsignedInt16);
    more.Text(1000, kJob, u"Alpha").U16(1000, kSpeed, 10).Text(2000, kJob, u"Gamma").U16(3000, kSpeed, 20);
    const auto second = ws.File("evening.acf");
    more.Write(second);
    repo.Load(second.u16string());
    ASSERT_EQ(repo.GetJobCount(), 3);
    // The pointer was fetched before the second load, so adding jobs must not move or replace
    // existing job objects.
    EXPECT_EQ(alpha->sourcePath, file.u16string());
    EXPECT_EQ(repo.GetJob(2)->sourcePath, second.u16string());
    EXPECT_EQ(alpha->GetIntervalCount(), 3);
    EXPECT_EQ(repo.GetSensorCount(), 3);
    EXPECT_EQ(repo.CreateSampleIterator(-1)->Count(), 10u);
}
