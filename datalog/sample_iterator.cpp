#include "datalog/sample_iterator.h"

#include "job/job_object.h"

#include <algorithm>
#include <utility>

namespace {

// Access by position to the groups of a bucket whose readings are in time order.
// All readings of a group share its time stamp, so a bound on time stamps always
// falls between groups.
class OrderedBucket {
public:
    OrderedBucket(const clsSensorData& data, const ReadingBucket& bucket) : data_(data), bucket_(bucket) {}
    std::uint64_t Groups() const { return bucket_.groups; }

    // The first group at or after `from` whose time stamp is at least t (above
    // false) or above t (above true).
    std::uint64_t Bound(std::uint64_t from, std::uint32_t t, bool above) const {
        if (from >= bucket_.groups) return bucket_.groups;
        auto passes = [t, above](std::uint32_t ts) { return above ? ts > t : ts >= t; };
        const auto& stretches = bucket_.stretches;
        const std::size_t first = StretchOf(from);
        // The first later stretch that begins with a passing group; the bound lies
        // before it only in the stretch just before it.
        const auto after = std::partition_point(stretches.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                                stretches.end(), [&](const ReadingStretch& s) {
                                                    return !passes(s.firstTimeStamp);
                                                });
        const std::size_t walk = static_cast<std::size_t>(after - stretches.begin()) - 1;
        const ReadingStretch& stretch = stretches[walk];
        const unsigned char* header = stretch.data;
        for (std::uint32_t g = 0; g < stretch.groups; ++g) {
            const std::uint64_t position = stretch.firstGroup + g;
            if (position >= from && passes(clsSensorData::GroupTimeStamp(header))) return position;
            header = Skip(header);
        }
        return after == stretches.end() ? bucket_.groups : after->firstGroup;
    }

    // The number of readings before a group.
    std::uint64_t ReadingsBefore(std::uint64_t group) const {
        if (group >= bucket_.groups) return bucket_.count;
        const ReadingStretch& stretch = bucket_.stretches[StretchOf(group)];
        std::uint64_t readings = stretch.firstReading;
        const unsigned char* header = stretch.data;
        for (std::uint64_t g = stretch.firstGroup; g < group; ++g) {
            readings += data_.Pattern(clsSensorData::GroupPattern(header)).count;
            header = Skip(header);
        }
        return readings;
    }

    // The stretch holding a group below Groups().
    std::size_t StretchOf(std::uint64_t group) const {
        const auto& stretches = bucket_.stretches;
        const auto it = std::upper_bound(stretches.begin(), stretches.end(), group,
                                         [](std::uint64_t g, const ReadingStretch& s) { return g < s.firstGroup; });
        return static_cast<std::size_t>(it - stretches.begin()) - 1;
    }

    // The header of the group after the one at `header`.
    const unsigned char* Skip(const unsigned char* header) const {
        return header + clsSensorData::kGroupHeader + data_.Pattern(clsSensorData::GroupPattern(header)).valueBytes;
    }

private:
    const clsSensorData& data_;
    const ReadingBucket& bucket_;
};

}  // namespace

clsSampleIterator::clsSampleIterator(const clsSensorData& data, const clsJob* job)
    : data_(data), job_(job), nextBucket_(data.Buckets().end()) {}

clsSampleIterator::~clsSampleIterator() = default;

void clsSampleIterator::OpenBucket(const ReadingBucket* bucket) {
    bucket_ = bucket;
    stretch_ = 0;
    nextInStretch_ = 0;
    nextGroup_ = bucket != nullptr && !bucket->stretches.empty() ? bucket->stretches[0].data : nullptr;
}

void clsSampleIterator::SeekGroup(std::uint64_t group) {
    if (group >= bucket_->groups) {
        stretch_ = bucket_->stretches.size();
        nextInStretch_ = 0;
        nextGroup_ = nullptr;
        return;
    }
    const OrderedBucket ordered(data_, *bucket_);
    stretch_ = ordered.StretchOf(group);
    const ReadingStretch& stretch = bucket_->stretches[stretch_];
    nextGroup_ = stretch.data;
    nextInStretch_ = static_cast<std::uint32_t>(group - stretch.firstGroup);
    for (std::uint32_t g = 0; g < nextInStretch_; ++g) nextGroup_ = ordered.Skip(nextGroup_);
}

void clsSampleIterator::OpenBucketForInterval(const ReadingBucket* bucket) {
    OpenBucket(bucket);
    if (bucket == nullptr || !bucket->inOrder || bucket->groups == 0 || intervalStart_ == 0) return;
    const std::uint64_t first = OrderedBucket(data_, *bucket).Bound(0, intervalStart_, false);
    if (first != 0) SeekGroup(first);
}

void clsSampleIterator::SkipBeforeInterval() {
    // In a bucket in time order, every group before the first one at or after the
    // interval's start lies before it as well. The scan steps over those of its own
    // stretch; when the next stretch begins before the start too, it finds the group
    // by binary search instead (the interval that goes on with the scan of the one of
    // its base before it, past the readings of other jobs in between).
    if (!bucket_->inOrder) return;
    const auto& stretches = bucket_->stretches;
    if (stretch_ + 1 >= stretches.size() || stretches[stretch_ + 1].firstTimeStamp >= intervalStart_) return;
    const std::uint64_t next = stretches[stretch_].firstGroup + nextInStretch_;
    SeekGroup(OrderedBucket(data_, *bucket_).Bound(next, intervalStart_, false));
}

bool clsSampleIterator::NextInterval() {
    const clsJobInterval* interval = job_->GetInterval(intervalIndex_ + 1);
    if (interval == nullptr) return false;
    ++intervalIndex_;
    intervalBase_ = interval->baseTime;
    intervalStart_ = interval->startMs;
    intervalEnd_ = interval->endMs;
    return true;
}

bool clsSampleIterator::Start() {
    hasCurrent_ = false;
    groupCount_ = 0;
    OpenBucket(nullptr);
    intervalIndex_ = 0;
    if (job_ == nullptr) {
        nextBucket_ = data_.Buckets().begin();
        if (nextBucket_ != data_.Buckets().end()) {
            OpenBucket(&nextBucket_->second);
            ++nextBucket_;
        }
    } else {
        const clsJobInterval* interval = job_->GetInterval(0);
        if (interval == nullptr) return false;  // a job without intervals has no rows
        intervalBase_ = interval->baseTime;
        intervalStart_ = interval->startMs;
        intervalEnd_ = interval->endMs;
        // No bucket of that base time: Advance moves on to the next interval.
        OpenBucketForInterval(data_.FindBucket(intervalBase_));
    }
    Advance();
    return true;
}

const SampleRow* clsSampleIterator::First() {
    row_.timeStamp = 0;
    row_.baseTime = 0;
    row_.values.assign(data_.SensorCount(), 0.0);
    deferring_ = deferValues_;
    if (deferring_) held_.assign(data_.SensorCount(), HeldReading{});
    else held_.clear();
    if (!Start()) return nullptr;
    return Next();
}

void clsSampleIterator::Advance() {
    // The readings of a group share its time stamp, so the one after the current
    // reading in its group is in scope as well.
    if (hasCurrent_ && entry_ + 1 < groupCount_) {
        ++entry_;
        return;
    }
    if (job_ == nullptr) AdvanceAll();
    else AdvanceInJob();
}

void clsSampleIterator::AdvanceAll() {
    for (;;) {
        if (TakeGroup()) {
            hasCurrent_ = true;
            return;
        }
        if (nextBucket_ == data_.Buckets().end()) {
            hasCurrent_ = false;
            return;
        }
        OpenBucket(&nextBucket_->second);
        ++nextBucket_;
    }
}

void clsSampleIterator::AdvanceInJob() {
    for (;;) {
        if (!TakeGroup()) {
            // The bucket is used up: on to the next interval and its bucket, from
            // its first group.
            if (!NextInterval()) {
                hasCurrent_ = false;
                return;
            }
            OpenBucketForInterval(data_.FindBucket(intervalBase_));
            continue;
        }
        for (;;) {
            if (groupTimeStamp_ < intervalStart_) {
                // Before the interval: on to the next group, past a long run of them at once.
                SkipBeforeInterval();
                break;
            }
            if (groupTimeStamp_ > intervalEnd_) {
                const std::int64_t base = bucket_->baseTime;
                if (!NextInterval()) {
                    hasCurrent_ = false;
                    return;
                }
                // An interval of the same base goes on with the same scan and
                // looks at this group again.
                if (intervalBase_ == base) continue;
                OpenBucketForInterval(data_.FindBucket(intervalBase_));
                break;
            }
            hasCurrent_ = true;
            return;
        }
    }
}

void clsSampleIterator::StoreGroup() {
    std::vector<double>& values = row_.values;
    const ReadingPattern& pattern = data_.Pattern(patternNumber_);
    const PatternEntry* entries = data_.PatternEntries(pattern);
    const PatternEntry* entry = entries + entry_;
    const PatternEntry* end = entries + pattern.count;
    if (deferring_) {
        // Where each value lies, to be decoded if it is asked for.
        HeldReading* held = held_.data();
        auto place = [entries](const PatternEntry* e) { return static_cast<std::uint32_t>(e - entries); };
        if (pattern.maxSensor < held_.size()) {
            for (; entry != end; ++entry) held[entry->sensor] = HeldReading{patternNumber_, place(entry), values_};
        } else {
            for (; entry != end; ++entry)
                if (entry->sensor < held_.size())
                    held[entry->sensor] = HeldReading{patternNumber_, place(entry), values_};
        }
        entry_ = groupCount_ - 1;
        return;
    }
    double* out = values.data();
    if (pattern.maxSensor < values.size()) {
        for (; entry != end; ++entry) out[entry->sensor] = data_.Decode(*entry, values_);
    } else {
        for (; entry != end; ++entry)
            if (entry->sensor < values.size()) out[entry->sensor] = data_.Decode(*entry, values_);
    }
    // The group's last reading is the current one.
    entry_ = groupCount_ - 1;
}

const SampleRow* clsSampleIterator::Next() {
    if (!hasCurrent_) return nullptr;
    row_.timeStamp = groupTimeStamp_;
    row_.baseTime = bucket_->baseTime;
    const std::int32_t interval = intervalIndex_;
    const ReadingBucket* bucket = bucket_;
    // The rest of the group shares the row's time stamp, interval and bucket.
    StoreGroup();
    Advance();
    while (JoinsRow(row_.timeStamp, interval, bucket)) {
        StoreGroup();
        Advance();
    }
    return &row_;
}

void clsSampleIterator::HeldValues(std::vector<double>& out) const {
    if (!deferring_) {
        out.assign(row_.values.begin(), row_.values.end());
        return;
    }
    out.resize(held_.size());
    for (std::size_t s = 0; s < held_.size(); ++s) {
        const HeldReading& held = held_[s];
        out[s] = held.values != nullptr
                     ? data_.Decode(data_.PatternEntries(data_.Pattern(held.pattern))[held.entry], held.values)
                     : 0.0;
    }
}

std::uint64_t clsSampleIterator::RowCount() const {
    clsSampleIterator scan(data_, job_);
    std::uint64_t rows = 0;
    if (!scan.Start()) return 0;
    while (scan.hasCurrent_) {
        ++rows;
        const std::uint32_t timeStamp = scan.groupTimeStamp_;
        const std::int32_t interval = scan.intervalIndex_;
        const ReadingBucket* bucket = scan.bucket_;
        // Group by group, as Next takes them, without their values.
        do {
            scan.entry_ = scan.groupCount_ - 1;
            scan.Advance();
        } while (scan.JoinsRow(timeStamp, interval, bucket));
    }
    return rows;
}

std::uint64_t clsSampleIterator::Count() const {
    if (job_ == nullptr) return data_.ReadingCount();
    const std::int32_t intervals = job_->GetIntervalCount();
    for (std::int32_t i = 0; i < intervals; ++i) {
        const ReadingBucket* bucket = data_.FindBucket(job_->GetInterval(i)->baseTime);
        if (bucket != nullptr && !bucket->inOrder) return CountByScan();
    }
    // Each interval takes, from where the scan stands in its bucket, the groups
    // between its start and its end; the scan then stays at the first group after
    // the end for a following interval of the same base, and starts the bucket
    // afresh after the bucket ran out or the base changed.
    std::uint64_t count = 0;
    std::int64_t openBase = 0;
    const ReadingBucket* open = nullptr;
    bool opened = false;
    std::uint64_t position = 0;
    bool sameScan = false;
    for (std::int32_t i = 0; i < intervals; ++i) {
        const clsJobInterval& interval = *job_->GetInterval(i);
        if (!sameScan) {
            position = 0;
            if (!opened || openBase != interval.baseTime) {
                open = data_.FindBucket(interval.baseTime);
                openBase = interval.baseTime;
                opened = true;
            }
        }
        if (open == nullptr) {
            sameScan = false;
            continue;
        }
        const OrderedBucket ordered(data_, *open);
        const std::uint64_t first = ordered.Bound(position, interval.startMs, false);
        const std::uint64_t end = ordered.Bound(first, interval.endMs, true);
        count += ordered.ReadingsBefore(end) - ordered.ReadingsBefore(first);
        const clsJobInterval* next = job_->GetInterval(i + 1);
        sameScan = end < ordered.Groups() && next != nullptr && next->baseTime == interval.baseTime;
        position = end;
    }
    return count;
}

std::uint64_t clsSampleIterator::CountByScan() const {
    if (job_ == nullptr) return data_.ReadingCount();
    clsSampleIterator scan(data_, job_);
    std::uint64_t count = 0;
    if (scan.Start()) {
        while (scan.hasCurrent_) {
            // The current reading and the rest of its group.
            count += scan.groupCount_ - scan.entry_;
            scan.entry_ = scan.groupCount_ - 1;
            scan.Advance();
        }
    }
    return count;
}
