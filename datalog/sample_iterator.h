#pragma once
// Rows of sensor values: the iterator walks the readings of a sensor data, all of
// them or only those within the time intervals of one job, and hands out one row
// per time stamp with the latest value of every sensor (sample and hold: a
// sensor without a reading at a row's time keeps its previous value, 0.0 before
// its first reading).
//
// Without a job the readings come bucket by bucket in ascending base time, each
// bucket in arrival order. With a job, each interval (base, start, end) yields,
// in arrival order, the readings of the bucket of its base whose time stamp lies
// between start and end, both included; consecutive intervals of one base share
// one scan of the bucket. A row ends at a reading with a later time stamp, at the
// change of interval and at the change of bucket.

#include <cstdint>
#include <vector>

#include "datalog/sensor_data.h"

class clsJob;
struct clsJobInterval;

// What the iterator hands out; valid until its next call.
struct SampleRow {
    std::uint32_t timeStamp = 0;  // milliseconds on the log clock
    std::int64_t baseTime = 0;    // base time of the bucket of the row's first reading
    std::vector<double> values;   // one per sensor
};

class clsSampleIterator final {
public:
    // Over all readings when job is null, else over the job's intervals. The
    // sensor data and the job must outlive the iterator and stay unchanged while
    // it is used.
    clsSampleIterator(const clsSensorData& data, const clsJob* job);
    virtual ~clsSampleIterator();
    clsSampleIterator(const clsSampleIterator&) = delete;
    clsSampleIterator& operator=(const clsSampleIterator&) = delete;

    // Restarts and returns the first row, or null when no reading is in scope.
    virtual const SampleRow* First();
    // The next row, or null at the end.
    virtual const SampleRow* Next();
    // Moves the current reading on to the next reading in scope, or to none.
    virtual void Advance();

    // The number of readings in scope, for progress reports: the readings the
    // iteration visits (without a job all readings; with a job, those of each
    // interval's bucket that lie in the interval, as Next yields them).
    std::uint64_t Count() const;
    // The same number found by walking the scan reading by reading; Count uses it
    // when a bucket's readings are not in time order.
    std::uint64_t CountByScan() const;

private:
    // Positions the scan at the first reading in scope; false for a job without
    // intervals.
    bool Start();
    // Positions the scan at the first reading of a bucket (null: no readings).
    void OpenBucket(const ReadingBucket* bucket);
    // The same for a new interval: the scan would step over every reading before
    // the interval's start, so in a bucket in time order it starts at the first
    // reading at or after it, found by binary search.
    void OpenBucketForInterval(const ReadingBucket* bucket);
    // Takes the reading at the position and steps on; null when the bucket has
    // none left.
    const Reading* TakeReading() {
        while (cursor_ == runEnd_) {
            if (bucket_ == nullptr || run_ + 1 >= bucket_->runs.size()) return nullptr;
            ++run_;
            cursor_ = bucket_->runs[run_].data;
            runEnd_ = cursor_ + bucket_->runs[run_].count;
        }
        return cursor_++;
    }
    // Moves to the next interval of the job; false when there is none.
    bool NextInterval();
    void AdvanceAll();
    void AdvanceInJob();

    const clsSensorData& data_;
    const clsJob* job_;
    SampleRow row_;
    const Reading* current_ = nullptr;

    // The scan: a bucket, a run of it and the next reading in that run.
    std::map<std::int64_t, ReadingBucket>::const_iterator nextBucket_;  // without a job: the bucket after bucket_
    const ReadingBucket* bucket_ = nullptr;
    std::size_t run_ = 0;
    const Reading* cursor_ = nullptr;
    const Reading* runEnd_ = nullptr;

    // With a job: the current interval and its index.
    std::int32_t intervalIndex_ = 0;
    std::int64_t intervalBase_ = 0;
    std::uint32_t intervalStart_ = 0;
    std::uint32_t intervalEnd_ = 0;
};
