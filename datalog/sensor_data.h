#pragma once
// Sensor channels and their readings. A sensor has a name, a unit and a linear
// scaling; a reading is one scaled value of one sensor at one time stamp of the
// log clock. Readings are grouped by base time (the calendar time, in seconds
// since 1970-01-01 universal time, at which the log clock read 0): the readings
// of one base time form a bucket, kept in arrival order; buckets are ordered by
// ascending base time.
//
// Storage is compact. A console logs its sensors tick by tick, so a bucket's
// readings are kept as groups: the readings in a row that share one time stamp
// (at most kMaxGroup of them). A group is a header (the time stamp and a pattern
// number, 8 bytes) and the packed raw values; the pattern, shared by every group
// of the same shape, lists the group's sensors and how each raw value is held
// (a whole number of 8, 16 or 32 bits, a float or a double). A reading's value
// is worked out when it is read: raw × scale + offset, taken from degrees and
// minutes for the position sensors; the same computation on the same operands
// each time, so a reading always gives the same double, nothing rounded.
//
// Each sensor has a storage kind that only ever widens (a sensor whose raw values
// have been bytes holds them as bytes until one does not fit), so that the
// patterns of a log stay few. A typical log takes about 3 to 6 bytes a reading.
//
// Groups are written into blocks of the bucket's own, growing to 4 MiB, and
// indexed by stretches of up to kStretchGroups groups, which let the iteration
// find an interval's first group by binary search.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

struct SensorDefinition {
    std::u16string name;        // at most 63 code units
    std::u16string unitSymbol;  // at most 63 code units, possibly empty
    double scale = 1.0;         // multiplier
    std::int32_t offset = 0;    // addend
};

// One reading as the iteration sees it.
struct Reading {
    std::uint32_t sensorIndex;
    std::uint32_t timeStamp;  // milliseconds on the log clock
    double value;             // scaled; decimal degrees for the position sensors
};

// How a raw value is held: a whole number of that range, a float or a double.
// `none` is the kind of a sensor without readings.
enum class ValueKind : std::uint8_t { u8, i8, u16, i16, u32, i32, f32, f64, none };

// The kind of a sample's raw value type.
template <typename T>
constexpr ValueKind NaturalKind() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return ValueKind::u8;
    else if constexpr (std::is_same_v<T, std::int8_t>) return ValueKind::i8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return ValueKind::u16;
    else if constexpr (std::is_same_v<T, std::int16_t>) return ValueKind::i16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ValueKind::u32;
    else if constexpr (std::is_same_v<T, std::int32_t>) return ValueKind::i32;
    else if constexpr (std::is_same_v<T, float>) return ValueKind::f32;
    else return ValueKind::f64;
}

// One reading of a pattern: its sensor, how its value is held and where the value
// lies among the group's value bytes.
struct PatternEntry {
    std::uint32_t sensor;
    ValueKind kind;
    // How the value is read: the kind, plus kPositionDecode for a position
    // sensor (whose value is then taken from degrees and minutes).
    std::uint8_t decode;
    std::uint16_t offset;  // from the group's first value byte
};
inline constexpr std::uint8_t kPositionDecode = 8;

// The shape of a group.
struct ReadingPattern {
    std::uint32_t first = 0;       // its first entry in the pattern entry list
    std::uint32_t count = 0;       // readings
    std::uint32_t valueBytes = 0;  // bytes of the values after the header
    std::uint32_t maxSensor = 0;   // the highest sensor index it names
    // The two patterns that last followed it, the latest first (kNoPattern: none).
    std::uint32_t next = 0;
    std::uint32_t nextBefore = 0;
    std::uint32_t sameHash = 0;    // the next pattern of the same hash (kNoPattern: none)
};

// Consecutive groups of one bucket that lie one after the other in one block.
struct ReadingStretch {
    const unsigned char* data = nullptr;  // the header of its first group
    std::uint64_t firstGroup = 0;         // the position of its first group in the bucket
    std::uint64_t firstReading = 0;       // the position of its first reading in the bucket
    std::uint32_t groups = 0;
    std::uint32_t firstTimeStamp = 0;
};

// The readings recorded under one base time, in arrival order.
struct ReadingBucket {
    std::int64_t baseTime = 0;
    std::vector<ReadingStretch> stretches;
    std::uint64_t count = 0;   // readings
    std::uint64_t groups = 0;
    // True while every reading's time stamp is at least the one before it (as the
    // console logs them); lets a count find an interval's share by binary search.
    bool inOrder = true;
    std::uint32_t lastTimeStamp = 0;

    // Just after its last group: a group written there goes on the last stretch.
    const unsigned char* lastEnd = nullptr;
};

class clsSensorData {
public:
    // Longest sensor name or unit symbol kept.
    static constexpr std::size_t kMaxText = 63;
    // Most readings in one group; a longer run of one time stamp takes several.
    static constexpr std::uint32_t kMaxGroup = 256;
    // Most groups in one stretch.
    static constexpr std::uint32_t kStretchGroups = 64;
    static constexpr std::uint32_t kNoPattern = 0xFFFFFFFFu;
    // Bytes of a group header: time stamp and pattern number.
    static constexpr std::size_t kGroupHeader = 8;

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
        if (index >= channelCount_) return;
        Channel& channel = channels_[index];
        std::uint64_t word;
        if (channel.kind == ValueKind::f64) word = std::bit_cast<std::uint64_t>(rawValue);
        else if (!Pack(channel.kind, rawValue, word)) word = Widen(channel, rawValue, ValueKind::none);
        Append(baseTime, timeStamp, index, channel, word);
    }

    // The same for a raw value of a sample's own type (a whole number, a float or
    // a double), which needs no look at the value to be packed.
    template <typename T>
    void AddRawValue(std::int64_t baseTime, std::uint32_t timeStamp, T raw, std::uint32_t index) {
        if constexpr (NaturalKind<T>() == ValueKind::f64) {
            AddValue(baseTime, timeStamp, raw, index);
        } else {
            if (index >= channelCount_) return;
            Channel& channel = channels_[index];
            constexpr ValueKind natural = NaturalKind<T>();
            std::uint64_t word;
            if (channel.kind == natural) {
                if constexpr (natural == ValueKind::f32) word = std::bit_cast<std::uint32_t>(raw);
                else word = static_cast<std::uint64_t>(static_cast<std::int64_t>(raw));
            } else if (!Pack(channel.kind, static_cast<double>(raw), word)) {
                word = Widen(channel, static_cast<double>(raw), natural);
            }
            Append(baseTime, timeStamp, index, channel, word);
        }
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
    const std::map<std::int64_t, ReadingBucket>& Buckets() const {
        Seal();
        return readingsByBase_;
    }
    // The bucket of a base time, or null.
    const ReadingBucket* FindBucket(std::int64_t baseTime) const;
    std::uint64_t ReadingCount() const { return readingCount_ + (groupOpen_ ? openCount_ : 0); }

    // The patterns of the groups, by number.
    const ReadingPattern& Pattern(std::uint32_t number) const { return patterns_[number]; }
    const PatternEntry* PatternEntries(const ReadingPattern& pattern) const {
        return patternEntries_.data() + pattern.first;
    }
    std::size_t PatternCount() const { return patterns_.size(); }

    // A stored raw value as its reading.
    double Decode(const PatternEntry& entry, const unsigned char* values) const {
        const std::uint64_t word = LoadWord(values + entry.offset);
        const auto kind = static_cast<unsigned>(entry.kind);
        double raw;
        if (kind < 6) {
            // A whole number of 8, 16 or 32 bits, signed for the odd kinds.
            const unsigned shift = kShift[kind];
            const std::uint64_t high = word << shift;
            raw = static_cast<double>((kind & 1) != 0 ? static_cast<std::int64_t>(high) >> shift
                                                      : static_cast<std::int64_t>(high >> shift));
        } else if (kind == static_cast<unsigned>(ValueKind::f32)) {
            raw = std::bit_cast<float>(static_cast<std::uint32_t>(word));
        } else {
            raw = std::bit_cast<double>(word);
        }
        const double value = Scaled(raw, channels_[entry.sensor]);
        return (entry.decode & kPositionDecode) != 0 ? FromDegreesAndMinutes(value) : value;
    }

    // Every reading of a bucket in arrival order, decoded one by one: the plain
    // walk over the storage that checks and tools compare the iteration with.
    void AppendReadings(const ReadingBucket& bucket, std::vector<Reading>& out) const;

    // The time stamp and pattern of the group whose header is at `header`.
    static std::uint32_t GroupTimeStamp(const unsigned char* header) {
        return static_cast<std::uint32_t>(LoadWord(header));
    }
    static std::uint32_t GroupPattern(const unsigned char* header) {
        return static_cast<std::uint32_t>(LoadWord(header) >> 32);
    }

    // Bytes of memory taken by the readings (blocks, stretches and patterns).
    std::uint64_t StorageBytes() const;

private:
    // What storing and reading a sensor's values needs, next to its definition.
    struct Channel {
        double scale = 1.0;
        double offset = 0.0;  // the definition's, as the double it is added as
        ValueKind kind = ValueKind::none;
        bool position = false;  // latitude or longitude: converted from degrees and minutes
    };

    // raw × scale + offset, as a reading's value has always been worked out.
    static double Scaled(double raw, const Channel& channel) { return raw * channel.scale + channel.offset; }

    // How far a whole number's word is shifted up and back to keep its bits.
    static constexpr unsigned kShift[6] = {56, 56, 48, 48, 32, 32};
    static constexpr std::uint8_t kWidth[9] = {1, 1, 2, 2, 4, 4, 4, 8, 0};

    // Up to 8 bytes at p, least significant first. Every group leaves room for a
    // whole word after its last value.
    static std::uint64_t LoadWord(const unsigned char* p) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (std::endian::native == std::endian::big) word = ByteSwap(word);
        return word;
    }
    static void StoreWord(unsigned char* p, std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::big) word = ByteSwap(word);
        std::memcpy(p, &word, 8);
    }
    static std::uint64_t ByteSwap(std::uint64_t v) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
        return r;
    }

    // The stored word of a raw value for a sensor of that kind; false when the
    // value does not fit the kind (or the kind is `none`).
    static bool Pack(ValueKind kind, double raw, std::uint64_t& word) {
        const std::size_t k = static_cast<std::size_t>(kind);
        if (k < 6) {
            if (!(raw >= kLow[k] && raw <= kHigh[k])) return false;
            const auto whole = static_cast<std::int64_t>(raw);
            // Bit for bit, so that −0.0 is not taken for 0.
            if (std::bit_cast<std::uint64_t>(static_cast<double>(whole)) != std::bit_cast<std::uint64_t>(raw))
                return false;
            word = static_cast<std::uint64_t>(whole);
            return true;
        }
        if (kind == ValueKind::f32) {
            // A finite value beyond a float's range has no float (the conversion would
            // be undefined); it is held as a double.
            if (std::isfinite(raw) && std::fabs(raw) > static_cast<double>(std::numeric_limits<float>::max()))
                return false;
            const auto narrow = static_cast<float>(raw);
            if (std::bit_cast<std::uint64_t>(static_cast<double>(narrow)) != std::bit_cast<std::uint64_t>(raw))
                return false;
            word = std::bit_cast<std::uint32_t>(narrow);
            return true;
        }
        if (kind == ValueKind::f64) {
            word = std::bit_cast<std::uint64_t>(raw);
            return true;
        }
        return false;
    }
    static constexpr double kLow[6] = {0.0, -128.0, 0.0, -32768.0, 0.0, -2147483648.0};
    static constexpr double kHigh[6] = {255.0, 127.0, 65535.0, 32767.0, 4294967295.0, 2147483647.0};

    // The word of a raw value that does not fit the channel's kind: the kind
    // widens to the narrowest one that holds its values so far, this one and
    // every value of kind `atLeast`, and the value is packed in it.
    std::uint64_t Widen(Channel& channel, double raw, ValueKind atLeast);

    // Appends a packed value to the open group, or to a new one.
    void Append(std::int64_t baseTime, std::uint32_t timeStamp, std::uint32_t index, Channel& channel,
                std::uint64_t word) {
        if (channel.position) hasPosition_ = true;
        if (!groupOpen_ || timeStamp != openTimeStamp_ || baseTime != openBaseTime_ || openCount_ == kMaxGroup)
            StartGroup(baseTime, timeStamp);
        const std::uint8_t width = kWidth[static_cast<std::size_t>(channel.kind)];
        if (matching_) {
            if (openCount_ >= expectedCount_ || expectedEntries_[openCount_].sensor != index ||
                expectedEntries_[openCount_].kind != channel.kind)
                Diverge(index, channel);
        } else {
            AppendScratch(index, channel);
        }
        StoreWord(valueCursor_, word);
        valueCursor_ += width;
        ++openCount_;
    }

    // Group writing: the open group collects the readings of one time stamp in
    // one bucket; it gets its pattern when it closes.
    void StartGroup(std::int64_t baseTime, std::uint32_t timeStamp);
    void CloseGroup();
    // Closes the open group, so that the buckets show every reading. Readings
    // added later start a group of their own, which iterates the same.
    void Seal() const {
        if (groupOpen_) const_cast<clsSensorData*>(this)->CloseGroup();
    }
    void Diverge(std::uint32_t sensor, const Channel& channel);
    // Whether the alternative pattern begins with the open group's readings so
    // far and has `count` readings (at least `count` when `exact` is false).
    bool AlternativeFits(std::uint32_t count, bool exact) const;
    void Expect(std::uint32_t pattern);
    void AppendScratch(std::uint32_t sensor, const Channel& channel) {
        const auto offset = static_cast<std::uint16_t>(valueCursor_ - (openHeader_ + kGroupHeader));
        const auto decode =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(channel.kind) + (channel.position ? kPositionDecode : 0));
        scratch_.push_back(PatternEntry{sensor, channel.kind, decode, offset});
    }
    std::uint32_t FindOrAddPattern();
    void NewBlock();

    std::vector<SensorDefinition> sensors_;
    std::vector<Channel> channels_;
    std::uint32_t channelCount_ = 0;
    std::map<std::int64_t, ReadingBucket> readingsByBase_;
    std::u16string longitudeName_;
    std::u16string latitudeName_;
    std::int64_t latitudeIndex_ = -1;
    std::int64_t longitudeIndex_ = -1;
    bool hasPosition_ = false;
    std::uint64_t readingCount_ = 0;  // of the closed groups

    // The blocks all buckets write into, and the free room of the newest: a datalog of
    // many base times costs its readings, not a block for each.
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::uint64_t blockBytes_ = 0;
    unsigned char* writeCursor_ = nullptr;
    unsigned char* writeLimit_ = nullptr;
    std::size_t nextBlockSize_ = 0;
    std::vector<ReadingPattern> patterns_;
    std::vector<PatternEntry> patternEntries_;
    std::unordered_map<std::uint64_t, std::uint32_t> patternsByHash_;

    // The open group.
    bool groupOpen_ = false;
    ReadingBucket* openBucket_ = nullptr;  // also the bucket of the last group
    unsigned char* openHeader_ = nullptr;
    unsigned char* valueCursor_ = nullptr;
    std::uint32_t openTimeStamp_ = 0;
    std::int64_t openBaseTime_ = 0;
    std::uint32_t openCount_ = 0;
    bool openFollows_ = false;  // it goes on the last stretch of its bucket
    // The pattern the open group is expected to have (one of the two that
    // followed the last pattern before), while its readings match it; otherwise
    // its entries so far in scratch_.
    bool matching_ = false;
    std::uint32_t expected_ = kNoPattern;
    std::uint32_t alternative_ = kNoPattern;  // the other one, or kNoPattern
    std::uint32_t expectedCount_ = 0;
    const PatternEntry* expectedEntries_ = nullptr;
    std::vector<PatternEntry> scratch_;
    std::uint32_t lastPattern_ = kNoPattern;
};
