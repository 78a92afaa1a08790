#include "datalog/sensor_data.h"

namespace {

// Readings per block: small at first, so that a short datalog stays small, then
// growing to 1 MiB blocks. The unused tail of the newest block is all the store
// wastes.
constexpr std::size_t kFirstBlock = 1024;
constexpr std::size_t kLargestBlock = 65536;

std::u16string_view Cut(std::u16string_view text, std::size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

}  // namespace

clsSensorData::clsSensorData() : nextBlockSize_(kFirstBlock) {}

clsSensorData::~clsSensorData() = default;

std::uint32_t clsSensorData::AddSensor(std::u16string_view name, std::u16string_view unitSymbol, double scale,
                                       std::int32_t offset) {
    name = Cut(name, kMaxText);
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        if (sensors_[i].name == name) return static_cast<std::uint32_t>(i);
    }
    SensorDefinition sensor;
    sensor.name.assign(name);
    sensor.unitSymbol.assign(Cut(unitSymbol, kMaxText));
    sensor.scale = scale;
    sensor.offset = offset;
    sensors_.push_back(std::move(sensor));
    auto index = static_cast<std::int64_t>(sensors_.size() - 1);
    // An unset (empty) position name names no sensor, so that a variable with an
    // empty log name does not become a position sensor by accident.
    if (!longitudeName_.empty() && name == longitudeName_ && longitudeIndex_ == -1) {
        longitudeIndex_ = index;
    } else if (!latitudeName_.empty() && name == latitudeName_ && latitudeIndex_ == -1) {
        latitudeIndex_ = index;
    }
    return static_cast<std::uint32_t>(index);
}

void clsSensorData::SetLatitudeName(std::u16string_view name) { latitudeName_.assign(Cut(name, kMaxText)); }

void clsSensorData::SetLongitudeName(std::u16string_view name) { longitudeName_.assign(Cut(name, kMaxText)); }

const ReadingBucket* clsSensorData::FindBucket(std::int64_t baseTime) const {
    auto it = readingsByBase_.find(baseTime);
    return it == readingsByBase_.end() ? nullptr : &it->second;
}

void clsSensorData::SelectBucket(std::int64_t baseTime) {
    auto [it, created] = readingsByBase_.try_emplace(baseTime);
    lastBucket_ = &it->second;
    if (created) lastBucket_->baseTime = baseTime;
    lastRun_ = lastBucket_->runs.empty() ? nullptr : &lastBucket_->runs.back();
}

void clsSensorData::StartRun() {
    if (writeCursor_ == writeLimit_) {
        blocks_.push_back(std::make_unique_for_overwrite<Reading[]>(nextBlockSize_));
        writeCursor_ = blocks_.back().get();
        writeLimit_ = writeCursor_ + nextBlockSize_;
        if (nextBlockSize_ < kLargestBlock) nextBlockSize_ *= 2;
    }
    lastBucket_->runs.push_back(ReadingRun{writeCursor_, 0});
    lastBucket_->runStarts.push_back(lastBucket_->count);
    lastRun_ = &lastBucket_->runs.back();
}
