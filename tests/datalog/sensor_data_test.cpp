// Sensor data (scaling, position sensors, the reading store) and the rows of the
// sample iterator.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalog/sample_iterator.h"
#include "datalog/sensor_data.h"
#include "job/job_object.h"

namespace {

constexpr std::int64_t B1 = 1600000000;
constexpr std::int64_t B2 = 1600003600;

struct Row {
    std::uint32_t timeStamp;
    std::int64_t baseTime;
    std::vector<double> values;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    os << "(" << r.timeStamp << " @" << r.baseTime << ";";
    for (double v : r.values) os << " " << v;
    return os << ")";
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The rows of a walk with First and Next. Wherever rows are taken, the count from the
// group headers must agree with the walk, and a walk with deferred values must give
// the same rows and, row by row, the same doubles bit for bit.
std::vector<Row> Rows(clsSampleIterator& it) {
    std::vector<Row> rows;
    for (const SampleRow* row = it.First(); row != nullptr; row = it.Next())
        rows.push_back({row->timeStamp, row->baseTime, row->values});
    EXPECT_EQ(it.RowCount(), rows.size());
    it.DeferValues(true);
    std::size_t k = 0;
    std::vector<double> held;
    for (const SampleRow* row = it.First(); row != nullptr; row = it.Next(), ++k) {
        if (k >= rows.size()) break;
        it.HeldValues(held);
        EXPECT_TRUE(row->timeStamp == rows[k].timeStamp && row->baseTime == rows[k].baseTime &&
                    SameBits(held, rows[k].values))
            << "deferred row " << k;
    }
    EXPECT_EQ(k, rows.size());
    it.DeferValues(false);
    return rows;
}

// A sensor data with one sensor "S" (no scaling) and readings (base, ms, value).
struct Store {
    clsSensorData data;
    explicit Store(std::initializer_list<std::tuple<std::int64_t, std::uint32_t, double>> readings) {
        data.AddSensor(u"S", u"", 1.0, 0);
        for (auto [base, ms, v] : readings) data.AddValue(base, ms, v, 0);
    }
};

}  // namespace

TEST(SensorData, ScalesAndHoldsValuesInRows) {
    clsSensorData data;
    std::uint32_t speed = data.AddSensor(u"Speed", u"km/h", 0.1, 0);
    std::uint32_t depth = data.AddSensor(u"Depth", u"cm", 1.0, -5);
    data.AddValue(B1, 1000, 120, speed);
    data.AddValue(B1, 1000, 15, depth);
    data.AddValue(B1, 2000, 130, speed);
    data.AddValue(B1, 3000, 1, 7);  // no such sensor: ignored
    clsSampleIterator it(data, nullptr);
    EXPECT_EQ(Rows(it), (std::vector<Row>{{1000, B1, {12.0, 10.0}}, {2000, B1, {13.0, 10.0}}}));
    EXPECT_EQ(it.Count(), 3u);
    // First restarts from scratch.
    EXPECT_EQ(Rows(it).size(), 2u);
}

TEST(SensorData, AddSensorKeepsTheFirstDefinitionOfAName) {
    clsSensorData data;
    EXPECT_EQ(data.AddSensor(u"Speed", u"km/h", 0.1, 0), 0u);
    EXPECT_EQ(data.AddSensor(u"Depth", u"", 1.0, 0), 1u);
    EXPECT_EQ(data.AddSensor(u"Speed", u"m/s", 9.0, 3), 0u);
    EXPECT_EQ(data.AddSensor(u"speed", u"", 1.0, 0), 2u);  // names compare exactly
    ASSERT_EQ(data.SensorCount(), 3u);
    EXPECT_EQ(data.Sensor(0)->scale, 0.1);
    EXPECT_EQ(data.Sensor(0)->unitSymbol, u"km/h");
    EXPECT_EQ(data.Sensor(3), nullptr);
    EXPECT_EQ(data.Sensor(-1), nullptr);
    std::u16string longName(70, u'n');
    std::uint32_t cut = data.AddSensor(longName, longName, 1.0, 0);
    EXPECT_EQ(data.Sensor(cut)->name.size(), 63u);
    EXPECT_EQ(data.Sensor(cut)->unitSymbol.size(), 63u);
    EXPECT_EQ(data.AddSensor(longName, u"", 1.0, 0), cut);
}

TEST(SensorData, PositionSensorsAreFoundByNameAndConverted) {
    clsSensorData data;
    data.SetLatitudeName(u"Lat");
    data.SetLongitudeName(u"Lon");
    std::uint32_t other = data.AddSensor(u"Speed", u"", 1.0, 0);
    std::uint32_t lat = data.AddSensor(u"Lat", u"", 1.0, 0);
    std::uint32_t lon = data.AddSensor(u"Lon", u"", 10.0, 0);
    std::uint32_t empty = data.AddSensor(u"", u"", 1.0, 0);
    EXPECT_EQ(data.LatitudeIndex(), static_cast<int>(lat));
    EXPECT_EQ(data.LongitudeIndex(), static_cast<int>(lon));
    data.SetLatitudeName(u"Speed");  // a name set later does not move an index found
    EXPECT_EQ(data.LatitudeIndex(), static_cast<int>(lat));
    data.AddValue(B1, 0, 5130.0, other);
    data.AddValue(B1, 0, 7.0, empty);
    EXPECT_FALSE(data.HasPosition());
    data.AddValue(B1, 0, 5130.0, lat);
    data.AddValue(B1, 0, -483.05, lon);  // scaled first: -4830.5
    EXPECT_TRUE(data.HasPosition());
    clsSampleIterator it(data, nullptr);
    const SampleRow* row = it.First();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->values[other], 5130.0);
    EXPECT_EQ(row->values[empty], 7.0);
    EXPECT_DOUBLE_EQ(row->values[lat], 51.5);
    EXPECT_NEAR(row->values[lon], -48.5083333333, 1e-9);
}

TEST(SensorData, LatitudeNameSetAfterTheSensorLeavesItOrdinary) {
    clsSensorData data;
    std::uint32_t lat = data.AddSensor(u"Lat", u"", 1.0, 0);
    data.SetLatitudeName(u"Lat");
    EXPECT_EQ(data.AddSensor(u"Lat", u"", 1.0, 0), lat);
    EXPECT_EQ(data.LatitudeIndex(), -1);
    data.AddValue(B1, 0, 5130.0, lat);
    EXPECT_FALSE(data.HasPosition());
}

TEST(SensorData, DegreesAndMinutes) {
    const double cases[][2] = {{5130.0, 51.5}, {4830.5, 48.50833333333333}, {-4830.5, -48.50833333333333},
                               {0.0, 0.0},     {59.4, 0.99},              {-15.0, -0.25}};
    for (const auto& c : cases) EXPECT_NEAR(clsSensorData::FromDegreesAndMinutes(c[0]), c[1], 1e-12) << c[0];
}

TEST(SensorData, ManyReadingsUnderAlternatingBaseTimesComeBackInOrder) {
    // Enough readings to fill several storage blocks while two buckets take turns.
    clsSensorData data;
    data.AddSensor(u"A", u"", 1.0, 0);
    data.AddSensor(u"B", u"", 1.0, 0);
    const std::uint32_t n = 300000;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::int64_t base = (i / 777) % 2 == 0 ? B2 : B1;
        data.AddValue(base, i, static_cast<double>(i), i % 2);
    }
    EXPECT_EQ(data.ReadingCount(), n);
    ASSERT_EQ(data.Buckets().size(), 2u);
    clsSampleIterator it(data, nullptr);
    EXPECT_EQ(it.Count(), n);
    // B1 first (the lower base), each in arrival order; one reading per row.
    std::vector<std::uint32_t> expected;
    for (std::int64_t base : {B1, B2})
        for (std::uint32_t i = 0; i < n; ++i)
            if (((i / 777) % 2 == 0 ? B2 : B1) == base) expected.push_back(i);
    std::size_t k = 0;
    bool ordered = true;
    for (const SampleRow* row = it.First(); row != nullptr; row = it.Next(), ++k) {
        if (k >= expected.size() || row->timeStamp != expected[k] ||
            row->values[expected[k] % 2] != static_cast<double>(expected[k]) ||
            row->baseTime != ((expected[k] / 777) % 2 == 0 ? B2 : B1)) {
            ordered = false;
            break;
        }
    }
    EXPECT_TRUE(ordered) << "at row " << k;
    EXPECT_EQ(k, expected.size());
    EXPECT_EQ(it.RowCount(), expected.size());
}

TEST(SampleIterator, BucketsDoNotShareRowsWithoutAJob) {
    // A second bucket whose log clock starts again at 0 gives rows of its own.
    Store s({{B1, 1000, 1}, {B1, 5000, 2}, {B2, 0, 3}, {B2, 1000, 4}});
    clsSampleIterator it(s.data, nullptr);
    EXPECT_EQ(Rows(it), (std::vector<Row>{{1000, B1, {1}}, {5000, B1, {2}}, {0, B2, {3}}, {1000, B2, {4}}}));
}

TEST(SampleIterator, JobIntervals) {
    struct Interval {
        std::int64_t base;
        std::uint32_t start, end;
    };
    struct Case {
        const char* what;
        std::vector<std::tuple<std::int64_t, std::uint32_t, double>> readings;
        std::vector<Interval> intervals;
        std::vector<Row> rows;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"two intervals of one bucket",
         {{B1, 1000, 1}, {B1, 6000, 2}, {B1, 8500, 3}},
         {{B1, 0, 5000}, {B1, 8000, 9000}},
         {{1000, B1, {1}}, {8500, B1, {3}}},
         2},
        {"first interval without a bucket",
         {{B2, 100, 1}, {B2, 200, 2}},
         {{B1, 0, 5000}, {B2, 0, 5000}},
         {{100, B2, {1}}, {200, B2, {2}}},
         2},
        {"bounds are included",
         {{B1, 999, 1}, {B1, 1000, 2}, {B1, 2000, 3}, {B1, 2001, 4}},
         {{B1, 1000, 2000}},
         {{1000, B1, {2}}, {2000, B1, {3}}},
         2},
        {"same time stamp in two intervals gives two rows",
         {{B1, 1000, 1}, {B2, 1000, 2}},
         {{B1, 0, 1000}, {B2, 1000, 2000}},
         {{1000, B1, {1}}, {1000, B2, {2}}},
         2},

        {"values are held across intervals and buckets",
         {{B1, 1000, 1}, {B2, 500, 2}},
         {{B1, 0, 1000}, {B2, 0, 1000}},
         {{1000, B1, {1}}, {500, B2, {2}}},
         2},
        {"an interval that ends before a used-up bucket restarts it",
         {{B1, 100, 1}, {B1, 200, 2}},
         {{B1, 0, 150}, {B1, 300, 400}, {B1, 0, 1000}},
         {{100, B1, {1}}, {100, B1, {1}}, {200, B1, {2}}},
         3},
        // A time sample every stretch gives many intervals over one bucket: each
        // counts only the readings it takes, not the whole bucket.
        {"three intervals over one bucket count what they visit",
         {{B1, 0, 1}, {B1, 400, 2}, {B1, 900, 3}, {B1, 1000, 4}, {B1, 2500, 5}, {B1, 3000, 6}, {B1, 3100, 7}},
         {{B1, 0, 400}, {B1, 900, 1000}, {B1, 3000, 3000}},
         {{0, B1, {1}}, {400, B1, {2}}, {900, B1, {3}}, {1000, B1, {4}}, {3000, B1, {6}}},
         5},
        {"no intervals", {{B1, 100, 1}}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clsSensorData data;
        data.AddSensor(u"S", u"", 1.0, 0);
        for (auto [base, ms, v] : c.readings) data.AddValue(base, ms, v, 0);
        clsJob job;
        for (const Interval& i : c.intervals) job.AddInterval(i.start, i.end, i.base);
        clsSampleIterator it(data, &job);
        EXPECT_EQ(Rows(it), c.rows);
        EXPECT_EQ(it.Count(), c.count);
    }
}

TEST(SampleIterator, ReadingsOfOneTimeStampFormOneRow) {
    clsSensorData data;
    data.AddSensor(u"A", u"", 1.0, 0);
    data.AddSensor(u"B", u"", 1.0, 0);
    data.AddValue(B1, 100, 1, 0);
    data.AddValue(B1, 100, 2, 1);
    data.AddValue(B1, 100, 3, 0);  // the later value of a sensor wins
    data.AddValue(B1, 50, 4, 1);   // out of order: joins the row being built
    data.AddValue(B1, 200, 5, 1);
    clsJob job;
    job.AddInterval(0, 1000, B1);
    for (const clsJob* scope : {static_cast<const clsJob*>(nullptr), static_cast<const clsJob*>(&job)}) {
        clsSampleIterator it(data, scope);
        EXPECT_EQ(Rows(it), (std::vector<Row>{{100, B1, {3, 4}}, {200, B1, {3, 5}}}));
    }
}

TEST(SampleIterator, EmptyDataHasNoRows) {
    clsSensorData data;
    clsSampleIterator all(data, nullptr);
    EXPECT_EQ(all.First(), nullptr);
    EXPECT_EQ(all.Next(), nullptr);
    EXPECT_EQ(all.Count(), 0u);
    EXPECT_EQ(all.RowCount(), 0u);
    data.AddSensor(u"S", u"", 1.0, 0);
    clsJob job;
    job.AddInterval(0, 1000, B1);
    clsSampleIterator some(data, &job);
    EXPECT_EQ(some.First(), nullptr);
    EXPECT_EQ(some.Count(), 0u);
    EXPECT_EQ(some.RowCount(), 0u);
}

namespace {

// The rows of a job as the plain model of the scan says, from the storage's own walk of
// each bucket: each interval takes, in arrival order, the readings of its base's bucket
// from its start to its end (passing over those before its start, stopping at the first
// after its end); one that follows an interval of the same base goes on where that one
// stopped unless the bucket ran out there, else it starts at the bucket's first reading.
// A row takes the readings after its first one in its interval whose time stamps are not
// later; values are held.
std::vector<Row> ModelJobRows(const clsSensorData& data, const clsJob& job) {
    std::vector<Row> rows;
    std::vector<double> values(data.SensorCount(), 0.0);
    std::vector<Reading> readings;
    std::int64_t openBase = 0;
    std::size_t at = 0;
    bool goOn = false;
    for (std::int32_t i = 0; i < job.GetIntervalCount(); ++i) {
        const clsJobInterval& interval = *job.GetInterval(i);
        if (!(goOn && interval.baseTime == openBase)) {
            readings.clear();
            if (const ReadingBucket* bucket = data.FindBucket(interval.baseTime)) data.AppendReadings(*bucket, readings);
            openBase = interval.baseTime;
            at = 0;
        }
        bool open = false;  // a row of this interval has begun
        for (; at < readings.size(); ++at) {
            const Reading& r = readings[at];
            if (r.timeStamp < interval.startMs) continue;
            if (r.timeStamp > interval.endMs) break;
            if (!open || r.timeStamp > rows.back().timeStamp) rows.push_back({r.timeStamp, interval.baseTime, {}});
            open = true;
            values[r.sensorIndex] = r.value;
            rows.back().values = values;
        }
        goOn = at < readings.size();
    }
    return rows;
}

}  // namespace

// The count found by binary search equals what the scan visits, and the rows are the
// plain model's, on random jobs: intervals in and out of order, overlapping, reversed,
// over missing buckets, over buckets with many runs (interleaved with another bucket),
// and the narrow windows of a job that takes turns with others over long buckets.
TEST(SampleIterator, CountEqualsTheReadingsTheScanVisits) {
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; ++round) {
        clsSensorData data;
        data.AddSensor(u"S", u"", 1.0, 0);
        const bool shuffled = round % 10 == 9;
        const bool windows = round % 3 == 1;
        std::uint32_t t1 = 0, t2 = 0;
        const std::uint32_t readings = 1 + next(windows ? 3000 : 400);
        for (std::uint32_t k = 0; k < readings; ++k) {
            t1 += next(3) * 100;
            t2 += next(3) * 100;
            data.AddValue(B1, shuffled ? next(20000) : t1, k, 0);
            if (next(2)) data.AddValue(B2, t2, 10000.0 + k, 0);
        }
        clsJob job;
        if (windows) {
            // Turns with other jobs: short windows, mostly of one base, far apart.
            for (std::uint32_t start = next(2000); start < t1 + 1000; start += 1000 + next(20000)) {
                const std::int64_t base = next(6) == 0 ? B2 : B1;
                job.AddInterval(start, start + next(3000), base);
            }
        } else {
            const std::uint32_t intervals = next(12);
            std::uint32_t at = 0;
            for (std::uint32_t k = 0; k < intervals; ++k) {
                const std::int64_t base = next(5) == 0 ? 7 : (next(2) ? B1 : B2);
                std::uint32_t start = next(4) == 0 ? next(20000) : at;
                std::uint32_t end = start + next(5000);
                if (next(8) == 0) std::swap(start, end);
                at = end;
                job.AddInterval(start, end, base);
            }
        }
        clsSampleIterator it(data, &job);
        std::uint64_t visited = it.CountByScan();
        ASSERT_EQ(it.Count(), visited) << "round " << round;
        if (visited > 0) {
            EXPECT_NE(it.First(), nullptr);
        }
        // Rows as well (Rows checks RowCount and the deferred values), with the job and without.
        ASSERT_TRUE(Rows(it) == ModelJobRows(data, job)) << "round " << round;
        clsSampleIterator all(data, nullptr);
        Rows(all);
    }
}

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The rows a plain model of the iteration gives for readings (sensor, ms, value)
// of one bucket, in arrival order: a row takes the readings after its first one
// whose time stamps are not later, and values are held.
std::vector<Row> ModelRows(const std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>& readings,
                           std::size_t sensors, std::int64_t base) {
    std::vector<Row> rows;
    std::vector<double> values(sensors, 0.0);
    for (std::size_t i = 0; i < readings.size();) {
        const std::uint32_t ts = std::get<1>(readings[i]);
        do {
            values[std::get<0>(readings[i])] = std::get<2>(readings[i]);
            ++i;
        } while (i < readings.size() && std::get<1>(readings[i]) <= ts);
        rows.push_back({ts, base, values});
    }
    return rows;
}

}  // namespace

// Raw values are stored as compactly as they allow (bytes, words, floats, doubles),
// and a sensor's storage widens as its values need; every reading still comes back
// as exactly raw × scale + offset, also for −0.0, NaN, infinities and the position
// sensors' converted values.
TEST(SensorData, ValuesComeBackExactlyWhateverTheirStorage) {
    clsSensorData data;
    data.SetLatitudeName(u"Lat");
    const std::uint32_t plain = data.AddSensor(u"Plain", u"", 1.0, 0);
    const std::uint32_t scaled = data.AddSensor(u"Scaled", u"", 0.01, -40);
    const std::uint32_t lat = data.AddSensor(u"Lat", u"", 0.1, 3);
    const double inf = std::numeric_limits<double>::infinity();
    const double raws[] = {0.0,  255.0,     256.0, -1.0,  -128.0, 70000.0, -70000.0, 3000000000.0, -2147483648.0,
                           0.5,  0.1,       -0.0,  inf,   -inf,   1e300,   4294967296.0, 16777217.0, 2.5e-8,
                           7.0,  -3.0,      std::numeric_limits<double>::quiet_NaN()};
    struct Stored {
        std::uint32_t sensor;
        double expected;
    };
    std::vector<Stored> stored;
    std::uint32_t ms = 0;
    auto expect = [&](std::uint32_t sensor, double raw) {
        const SensorDefinition& s = *data.Sensor(sensor);
        double value = raw * s.scale + s.offset;
        if (sensor == lat) value = clsSensorData::FromDegreesAndMinutes(value);
        stored.push_back({sensor, value});
    };
    for (double raw : raws) {
        for (std::uint32_t sensor : {plain, scaled, lat}) {
            data.AddValue(B1, ms += 10, raw, sensor);
            expect(sensor, raw);
        }
    }
    // Raw values of the samples' own types, also into sensors whose storage is wider.
    const std::uint32_t typed = data.AddSensor(u"Typed", u"", 0.5, 1);
    data.AddRawValue(B1, ms += 10, std::uint16_t{65535}, typed);
    expect(typed, 65535.0);
    data.AddRawValue(B1, ms += 10, std::int8_t{-7}, typed);
    expect(typed, -7.0);
    data.AddRawValue(B1, ms += 10, 1.25f, typed);
    expect(typed, 1.25);
    data.AddRawValue(B1, ms += 10, std::uint32_t{4000000000u}, typed);
    expect(typed, 4000000000.0);
    data.AddRawValue(B1, ms += 10, std::int32_t{-5}, lat);
    expect(lat, -5.0);
    data.AddRawValue(B1, ms += 10, -0.0f, plain);
    expect(plain, -0.0);
    data.AddRawValue(B1, ms += 10, std::uint8_t{9}, 99);  // no such sensor: ignored

    EXPECT_TRUE(data.HasPosition());
    EXPECT_EQ(data.ReadingCount(), stored.size());
    clsSampleIterator it(data, nullptr);
    std::size_t k = 0;
    for (const SampleRow* row = it.First(); row != nullptr; row = it.Next(), ++k) {
        ASSERT_LT(k, stored.size());
        EXPECT_TRUE(SameBits(row->values[stored[k].sensor], stored[k].expected))
            << "reading " << k << ": " << row->values[stored[k].sensor] << " for " << stored[k].expected;
    }
    EXPECT_EQ(k, stored.size());
    // Deferred, each value is worked out from the same stored bits.
    it.DeferValues(true);
    std::vector<double> held;
    k = 0;
    for (const SampleRow* row = it.First(); row != nullptr && k < stored.size(); row = it.Next(), ++k) {
        it.HeldValues(held);
        EXPECT_TRUE(SameBits(held.at(stored[k].sensor), stored[k].expected)) << "deferred reading " << k;
    }
    EXPECT_EQ(k, stored.size());
    std::vector<Reading> readings;
    data.AppendReadings(*data.FindBucket(B1), readings);
    ASSERT_EQ(readings.size(), stored.size());
    for (std::size_t i = 0; i < readings.size(); ++i) EXPECT_TRUE(SameBits(readings[i].value, stored[i].expected)) << i;
}

// Long runs of one time stamp (more readings than one stored group holds) and
// many shapes of rows (sensor orders that never repeat, and ones that come back
// at random) iterate as the plain model says, with and without a job.
TEST(SampleIterator, LongRunsOfOneTimeStampAndManyRowShapes) {
    std::uint32_t seed = 777;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    constexpr std::size_t kSensors = 40;
    clsSensorData data;
    for (std::size_t s = 0; s < kSensors; ++s) {
        const char16_t name[] = {u'S', static_cast<char16_t>(u'A' + s), 0};
        data.AddSensor(name, u"", 1.0, 0);
    }
    std::vector<std::tuple<std::uint32_t, std::uint32_t, double>> readings;
    std::vector<std::vector<std::uint32_t>> shapes = {{0, 1, 2}, {3, 1}, {5, 6, 7, 8, 9}};
    std::uint32_t ms = 0;
    for (int row = 0; row < 3000; ++row) {
        ms += 1 + next(100);
        std::vector<std::uint32_t> shape;
        switch (next(4)) {
        case 0:  // a new random shape
            for (std::uint32_t n = 1 + next(12); n > 0; --n) shape.push_back(next(kSensors));
            shapes.push_back(shape);
            break;
        case 1:  // a run far longer than one group
            for (std::uint32_t n = 200 + next(700); n > 0; --n) shape.push_back(next(kSensors));
            break;
        default: shape = shapes[next(static_cast<std::uint32_t>(shapes.size()))]; break;
        }
        for (std::uint32_t s : shape) {
            // Bytes, words, reals: the sensors' storage widens on the way.
            const double v = next(3) == 0 ? next(300) : (next(2) ? -static_cast<double>(next(70000)) : next(1000) / 8.0);
            data.AddValue(B1, ms, v, s);
            readings.emplace_back(s, ms, v);
        }
    }
    const std::vector<Row> expected = ModelRows(readings, kSensors, B1);
    clsSampleIterator all(data, nullptr);
    EXPECT_EQ(all.Count(), readings.size());
    EXPECT_TRUE(Rows(all) == expected);
    clsJob job;
    job.AddInterval(0, ms, B1);
    clsSampleIterator some(data, &job);
    EXPECT_EQ(some.Count(), readings.size());
    EXPECT_EQ(some.CountByScan(), readings.size());
    EXPECT_TRUE(Rows(some) == expected);
}

// Readings added after an iterator has looked at the data join the rows as if
// they had all been there at once.
TEST(SampleIterator, ReadingsAddedAfterAnIterationJoinTheirRow) {
    clsSensorData data;
    data.AddSensor(u"A", u"", 1.0, 0);
    data.AddSensor(u"B", u"", 1.0, 0);
    data.AddValue(B1, 100, 1, 0);
    {
        clsSampleIterator it(data, nullptr);
        EXPECT_EQ(Rows(it), (std::vector<Row>{{100, B1, {1, 0}}}));
    }
    data.AddValue(B1, 100, 2, 1);
    data.AddValue(B1, 200, 3, 0);
    clsSampleIterator it(data, nullptr);
    EXPECT_EQ(Rows(it), (std::vector<Row>{{100, B1, {1, 2}}, {200, B1, {3, 2}}}));
    EXPECT_EQ(it.Count(), 3u);
}
