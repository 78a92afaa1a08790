#include "datalog/sample_iterator.h"

#include "job/job_object.h"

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

bool clsSampleIterator::NextInterval() {
    const clsJobInterval* interval = job_->GetInterval(intervalIndex_ + 1);
    if (interval == nullptr) return false;
    ++intervalIndex_;
    intervalBase_ = interval->baseTime;
    intervalStart_ = interval->startMs;
    intervalEnd_ = interval->endMs;
    return true;
}

const SampleRow* clsSampleIterator::First() {
    row_.timeStamp = 0;
    row_.baseTime = 0;
    row_.values.assign(data_.SensorCount(), 0.0);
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
        if (interval == nullptr) return nullptr;  // a job without intervals has no rows
        intervalBase_ = interval->baseTime;
        intervalStart_ = interval->startMs;
        intervalEnd_ = interval->endMs;
        // No bucket of that base time: Advance moves on to the next interval.
        OpenBucket(data_.FindBucket(intervalBase_));
    }
    Advance();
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
            OpenBucket(data_.FindBucket(intervalBase_));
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
                OpenBucket(data_.FindBucket(intervalBase_));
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
    std::uint64_t count = 0;
    for (std::int32_t i = 0; i < job_->GetIntervalCount(); ++i) {
        if (const ReadingBucket* bucket = data_.FindBucket(job_->GetInterval(i)->baseTime)) count += bucket->count;
    }
    return count;
}
