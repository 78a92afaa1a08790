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
    // The same number found by walking the scan group by group; Count uses it
    // when a bucket's readings are not in time order.
    std::uint64_t CountByScan() const;
    // The number of rows First and Next hand out, found from the group headers
    // alone (no value is decoded or stored): the scan groups them as Next does.
    // Leaves this iterator as it is.
    std::uint64_t RowCount() const;

    // Defers the values: from the next First on, rows carry their time stamp and base
    // time but leave `values` at 0.0, and HeldValues works out the values of the row
    // last handed out, the very doubles the row would have held. For a caller that
    // needs the values of few rows: the rest are never decoded.
    void DeferValues(bool defer) { deferValues_ = defer; }
    // The values of the row last handed out, one per sensor (0.0 before the first row).
    void HeldValues(std::vector<double>& out) const;

    // The time stamp of the row the next call of Next hands out; false when there
    // is none. Lets a caller decide what to keep of the current row before Next
    // overwrites it.
    bool NextTimeStamp(std::uint32_t& timeStamp) const {
        if (!hasCurrent_) return false;
        timeStamp = groupTimeStamp_;
        return true;
    }

private:
    // Positions the scan at the first reading in scope; false for a job without
    // intervals.
    bool Start();
    // Positions the scan at the first group of a bucket (null: no readings).
    void OpenBucket(const ReadingBucket* bucket);
    // The same for a new interval: the scan would step over every group before
    // the interval's start, so in a bucket in time order it starts at the first
    // group at or after it, found by binary search.
    void OpenBucketForInterval(const ReadingBucket* bucket);
    // Positions the scan at a group of the open bucket, by its position.
    void SeekGroup(std::uint64_t group);
    // With the current group before the interval's start: moves the scan on over the
    // following groups that lie before it as well, where that saves stepping.
    void SkipBeforeInterval();
    // Takes the group at the position as the current group (its first reading
    // current) and steps the position on; false when the bucket has none left.
    bool TakeGroup() {
        while (bucket_ != nullptr && stretch_ < bucket_->stretches.size()) {
            if (nextInStretch_ < bucket_->stretches[stretch_].groups) {
                const unsigned char* header = nextGroup_;
                groupTimeStamp_ = clsSensorData::GroupTimeStamp(header);
                patternNumber_ = clsSensorData::GroupPattern(header);
                const ReadingPattern& pattern = data_.Pattern(patternNumber_);
                groupCount_ = pattern.count;
                values_ = header + clsSensorData::kGroupHeader;
                nextGroup_ = values_ + pattern.valueBytes;
                ++nextInStretch_;
                entry_ = 0;
                return true;
            }
            ++stretch_;
            nextInStretch_ = 0;
            nextGroup_ = stretch_ < bucket_->stretches.size() ? bucket_->stretches[stretch_].data : nullptr;
        }
        return false;
    }
    // Stores the current group's values from its current reading on into the row.
    void StoreGroup();
    // Whether the current group joins a row begun at that time stamp, in that
    // interval and bucket: a later group of the same time stamp (or, out of order,
    // an earlier one) does while it stays in the row's interval and bucket (base
    // times differ between buckets, so their time stamps do not compare).
    bool JoinsRow(std::uint32_t timeStamp, std::int32_t interval, const ReadingBucket* bucket) const {
        return hasCurrent_ && groupTimeStamp_ <= timeStamp && intervalIndex_ == interval && bucket_ == bucket;
    }
    // Moves to the next interval of the job; false when there is none.
    bool NextInterval();
    void AdvanceAll();
    void AdvanceInJob();

    const clsSensorData& data_;
    const clsJob* job_;
    SampleRow row_;
    bool hasCurrent_ = false;

    // With deferred values: the latest reading of each sensor so far, by its
    // group's pattern and its place in it (numbers, as for the current group), and
    // its group's values (null before its first reading).
    struct HeldReading {
        std::uint32_t pattern = 0;
        std::uint32_t entry = 0;
        const unsigned char* values = nullptr;
    };
    bool deferValues_ = false;  // as asked for
    bool deferring_ = false;    // as First found it
    std::vector<HeldReading> held_;

    // The scan: a bucket, the stretch and the group in it that come next, and
    // the current group with its current reading (entry_).
    std::map<std::int64_t, ReadingBucket>::const_iterator nextBucket_;  // without a job: the bucket after bucket_
    const ReadingBucket* bucket_ = nullptr;
    std::size_t stretch_ = 0;
    std::uint32_t nextInStretch_ = 0;
    const unsigned char* nextGroup_ = nullptr;
    std::uint32_t groupTimeStamp_ = 0;
    // The current group's pattern, by number (so that nothing here points into
    // the pattern list), and its reading count.
    std::uint32_t patternNumber_ = 0;
    std::uint32_t groupCount_ = 0;
    const unsigned char* values_ = nullptr;
    std::uint32_t entry_ = 0;

    // With a job: the current interval and its index.
    std::int32_t intervalIndex_ = 0;
    std::int64_t intervalBase_ = 0;
    std::uint32_t intervalStart_ = 0;
    std::uint32_t intervalEnd_ = 0;
};
