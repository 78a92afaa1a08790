#pragma once
// Sensor channels and their readings. A sensor has a name, a unit and a linear
// scaling; a reading is one scaled value of one sensor at one time stamp of the
// log clock. Readings are grouped by base time (the calendar time, in seconds
// since 1970-01-01 universal time, at which the log clock read 0): the readings
// of one base time form a bucket, kept in arrival order; buckets are ordered by
// ascending base time.
//
// Storage is compact: readings are 16-byte records in large shared blocks, and a
// bucket is a list of contiguous runs in those blocks, so a stored reading costs
// 16 bytes plus, at most, the unused tail of the last block.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SensorDefinition {
    std::u16string name;        // at most 63 code units
    std::u16string unitSymbol;  // at most 63 code units, possibly empty
    double scale = 1.0;         // multiplier
    std::int32_t offset = 0;    // addend
};

struct Reading {
    std::uint32_t sensorIndex;
    std::uint32_t timeStamp;  // milliseconds on the log clock
    double value;             // scaled; decimal degrees for the position sensors
};
static_assert(sizeof(Reading) == 16, "readings are stored as 16-byte records");

// A contiguous stretch of one bucket's readings.
struct ReadingRun {
    const Reading* data;
    std::size_t count;
};

// The readings recorded under one base time, in arrival order.
struct ReadingBucket {
    std::int64_t baseTime = 0;
    std::vector<ReadingRun> runs;
    // The position in the bucket of each run's first reading.
    std::vector<std::uint64_t> runStarts;
    std::uint64_t count = 0;
    // True while every reading's time stamp is at least the one before it (as the
    // console logs them); lets a count find an interval's share by binary search.
    bool inOrder = true;
    std::uint32_t lastTimeStamp = 0;
};

class clsSensorData {
public:
    // Longest sensor name or unit symbol kept.
    static constexpr std::size_t kMaxText = 63;

    clsSensorData();
    virtual ~clsSensorData();
    clsSensorData(const clsSensorData&) = delete;
    clsSensorData& operator=(const clsSensorData&) = delete;

    // The index of the sensor of that name (compared exactly), left unchanged;
    // otherwise a new sensor (texts cut to 63 code units). A new sensor named as
    // the longitude (or else the latitude) sensor becomes that sensor, unless
    // one was found before.
    std::uint32_t AddSensor(std::u16string_view name, std::u16string_view unitSymbol, double scale,
                            std::int32_t offset);

    // The names the position sensors will have; an index found earlier stays.
    void SetLatitudeName(std::u16string_view name);
    void SetLongitudeName(std::u16string_view name);
    const std::u16string& LatitudeName() const { return latitudeName_; }
    const std::u16string& LongitudeName() const { return longitudeName_; }

    // Stores raw × scale + offset of the sensor at `index` under `baseTime`. The
    // position sensors' values are taken from degrees × 100 + minutes to decimal
    // degrees. An index outside the sensor list is ignored.
    void AddValue(std::int64_t baseTime, std::uint32_t timeStamp, double rawValue, std::uint32_t index) {
        if (index >= sensors_.size()) return;
        const SensorDefinition& sensor = sensors_[index];
        double value = rawValue * sensor.scale + sensor.offset;
        if (static_cast<std::int64_t>(index) == latitudeIndex_ || static_cast<std::int64_t>(index) == longitudeIndex_) {
            hasPosition_ = true;
            value = FromDegreesAndMinutes(value);
        }
        if (lastBucket_ == nullptr || lastBucket_->baseTime != baseTime) SelectBucket(baseTime);
        // A reading extends the bucket's last run when it directly follows it in
        // the current block; otherwise it starts a run of its own.
        if (lastRun_ == nullptr || writeCursor_ == writeLimit_ || lastRun_->data + lastRun_->count != writeCursor_)
            StartRun();
        *writeCursor_++ = Reading{index, timeStamp, value};
        ++lastRun_->count;
        if (lastBucket_->count != 0 && timeStamp < lastBucket_->lastTimeStamp) lastBucket_->inOrder = false;
        lastBucket_->lastTimeStamp = timeStamp;
        ++lastBucket_->count;
        ++readingCount_;
    }

    // Degrees × 100 + minutes as decimal degrees: 4830.5 gives 48.508333…,
    // −4830.5 gives −48.508333….
    static double FromDegreesAndMinutes(double value) {
        double degrees = std::trunc(value / 100.0);
        return (value - degrees * 100.0) / 60.0 + degrees;
    }

    std::size_t SensorCount() const { return sensors_.size(); }
    // Null outside the list.
    const SensorDefinition* Sensor(std::int64_t index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= sensors_.size()) return nullptr;
        return &sensors_[static_cast<std::size_t>(index)];
    }

    int LatitudeIndex() const { return static_cast<int>(latitudeIndex_); }
    int LongitudeIndex() const { return static_cast<int>(longitudeIndex_); }
    bool HasPosition() const { return hasPosition_; }

    // All readings, in ascending base time.
    const std::map<std::int64_t, ReadingBucket>& Buckets() const { return readingsByBase_; }
    // The bucket of a base time, or null.
    const ReadingBucket* FindBucket(std::int64_t baseTime) const;
    std::uint64_t ReadingCount() const { return readingCount_; }

private:
    void SelectBucket(std::int64_t baseTime);
    void StartRun();

    std::vector<SensorDefinition> sensors_;
    std::map<std::int64_t, ReadingBucket> readingsByBase_;
    std::u16string longitudeName_;
    std::u16string latitudeName_;
    std::int64_t latitudeIndex_ = -1;
    std::int64_t longitudeIndex_ = -1;
    bool hasPosition_ = false;

    // The blocks readings are written into, and where the next one goes.
    std::vector<std::unique_ptr<Reading[]>> blocks_;
    std::size_t nextBlockSize_;
    Reading* writeCursor_ = nullptr;
    Reading* writeLimit_ = nullptr;
    // The bucket readings go to now, and its last run (null when it has none).
    ReadingBucket* lastBucket_ = nullptr;
    ReadingRun* lastRun_ = nullptr;
    std::uint64_t readingCount_ = 0;
};
