#include "datalog/sample_iterator.h"

#include "job/job_object.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Random access by position to a bucket whose readings are in time order.
class OrderedBucket {
public:
    explicit OrderedBucket(const ReadingBucket& bucket) : bucket_(bucket) {}
    std::uint64_t Size() const { return bucket_.count; }
    // The first position at or after `from` whose time stamp is at least t
    // (above false) or above t (above true).
    std::uint64_t Bound(std::uint64_t from, std::uint32_t t, bool above) const {
        std::uint64_t lo = from, hi = bucket_.count;
        while (lo < hi) {
            std::uint64_t mid = lo + (hi - lo) / 2;
            std::uint32_t ts = At(mid).timeStamp;
            if (above ? ts <= t : ts < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // The run holding a position below Size(), and the position's offset in it.
    std::pair<std::size_t, std::uint64_t> Locate(std::uint64_t position) const {
        const auto& starts = bucket_.runStarts;
        const std::size_t run =
            static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), position) - starts.begin()) - 1;
        return {run, position - starts[run]};
    }

private:
    const Reading& At(std::uint64_t position) const {
        const auto [run, offset] = Locate(position);
        return bucket_.runs[run].data[offset];
    }
    const ReadingBucket& bucket_;
};

}  // namespace

clsSampleIterator::clsSampleIterator(const clsSensorData& data, const clsJob* job)
    : data_(data), job_(job), nextBucket_(data.Buckets().end()) {}

clsSampleIterator::~clsSampleIterator() = default;

void clsSampleIterator::OpenBucket(const ReadingBucket* bucket) {
    bucket_ = bucket;
    run_ = 0;
    if (bucket == nullptr || bucket->runs.empty()) {
        cursor_ = runEnd_ = nullptr;
        return;
    }
    cursor_ = bucket->runs[0].data;
    runEnd_ = cursor_ + bucket->runs[0].count;
}

void clsSampleIterator::OpenBucketForInterval(const ReadingBucket* bucket) {
    OpenBucket(bucket);
    if (bucket == nullptr || !bucket->inOrder || bucket->count == 0 || intervalStart_ == 0) return;
    const OrderedBucket ordered(*bucket);
    const std::uint64_t first = ordered.Bound(0, intervalStart_, false);
    if (first == 0) return;
    if (first == ordered.Size()) {
        run_ = bucket->runs.size() - 1;
        cursor_ = runEnd_ = bucket->runs[run_].data + bucket->runs[run_].count;
        return;
    }
    const auto [run, offset] = ordered.Locate(first);
    run_ = run;
    cursor_ = bucket->runs[run].data + offset;
    runEnd_ = bucket->runs[run].data + bucket->runs[run].count;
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
    current_ = nullptr;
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
    if (!Start()) return nullptr;
    return Next();
}

void clsSampleIterator::Advance() {
    if (job_ == nullptr) AdvanceAll();
    else AdvanceInJob();
}

void clsSampleIterator::AdvanceAll() {
    for (;;) {
        if (const Reading* reading = TakeReading()) {
            current_ = reading;
            return;
        }
        if (nextBucket_ == data_.Buckets().end()) {
            current_ = nullptr;
            return;
        }
        OpenBucket(&nextBucket_->second);
        ++nextBucket_;
    }
}

void clsSampleIterator::AdvanceInJob() {
    for (;;) {
        const Reading* reading = TakeReading();
        if (reading == nullptr) {
            // The bucket is used up: on to the next interval and its bucket, from
            // its first reading.
            if (!NextInterval()) {
                current_ = nullptr;
                return;
            }
            OpenBucketForInterval(data_.FindBucket(intervalBase_));
            continue;
        }
        for (;;) {
            if (reading->timeStamp < intervalStart_) break;  // before the interval: take the next reading
            if (reading->timeStamp > intervalEnd_) {
                const std::int64_t base = bucket_->baseTime;
                if (!NextInterval()) {
                    current_ = nullptr;
                    return;
                }
                // An interval of the same base goes on with the same scan and
                // looks at this reading again.
                if (intervalBase_ == base) continue;
                OpenBucketForInterval(data_.FindBucket(intervalBase_));
                break;
            }
            current_ = reading;
            return;
        }
    }
}

const SampleRow* clsSampleIterator::Next() {
    if (current_ == nullptr) return nullptr;
    std::vector<double>& values = row_.values;
    row_.timeStamp = current_->timeStamp;
    row_.baseTime = bucket_->baseTime;
    if (current_->sensorIndex < values.size()) values[current_->sensorIndex] = current_->value;
    const std::int32_t interval = intervalIndex_;
    const ReadingBucket* bucket = bucket_;
    Advance();
    // Readings of the same time stamp (or, out of order, an earlier one) join the
    // row while they stay in its interval and its bucket: base times differ
    // between buckets, so their time stamps do not compare.
    while (current_ != nullptr && current_->timeStamp <= row_.timeStamp && intervalIndex_ == interval &&
           bucket_ == bucket) {
        if (current_->sensorIndex < values.size()) values[current_->sensorIndex] = current_->value;
        Advance();
    }
    return &row_;
}


std::uint64_t clsSampleIterator::Count() const {
    if (job_ == nullptr) return data_.ReadingCount();
    const std::int32_t intervals = job_->GetIntervalCount();
    for (std::int32_t i = 0; i < intervals; ++i) {
        const ReadingBucket* bucket = data_.FindBucket(job_->GetInterval(i)->baseTime);
        if (bucket != nullptr && !bucket->inOrder) return CountByScan();
    }
    // Each interval takes, from where the scan stands in its bucket, the readings
    // between its start and its end; the scan then stays at the first reading
    // after the end for a following interval of the same base, and starts the
    // bucket afresh after the bucket ran out or the base changed.
    std::uint64_t count = 0;
    std::int64_t openBase = 0;
    std::unique_ptr<OrderedBucket> open;
    std::uint64_t position = 0;
    bool sameScan = false;
    for (std::int32_t i = 0; i < intervals; ++i) {
        const clsJobInterval& interval = *job_->GetInterval(i);
        if (!sameScan) {
            position = 0;
            if (!open || openBase != interval.baseTime) {
                const ReadingBucket* bucket = data_.FindBucket(interval.baseTime);
                open = bucket ? std::make_unique<OrderedBucket>(*bucket) : nullptr;
                openBase = interval.baseTime;
            }
        }
        if (!open) {
            sameScan = false;
            continue;
        }
        const std::uint64_t first = open->Bound(position, interval.startMs, false);
        const std::uint64_t end = open->Bound(first, interval.endMs, true);
        count += end - first;
        const clsJobInterval* next = job_->GetInterval(i + 1);
        sameScan = end < open->Size() && next != nullptr && next->baseTime == interval.baseTime;
        position = end;
    }
    return count;
}

std::uint64_t clsSampleIterator::CountByScan() const {
    if (job_ == nullptr) return data_.ReadingCount();
    clsSampleIterator scan(data_, job_);
    std::uint64_t count = 0;
    if (scan.Start()) {
        while (scan.current_ != nullptr) {
            ++count;
            scan.Advance();
        }
    }
    return count;
}
