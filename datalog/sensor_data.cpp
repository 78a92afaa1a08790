/*
 * Packs readings that share a time stamp into groups within large memory blocks, and keeps the
 * sensors and value kinds of a group apart as a numbered pattern that equal groups share.
 * StartGroup opens a group and guesses its pattern from what followed the last one; Diverge turns
 * to a second guess or to a scratch list when a reading does not match. CloseGroup settles the
 * pattern, writes the header and enters the group in the bucket of its base time, so readers find
 * a group there after it is closed. They walk a bucket stretch by stretch, header to header.
 */
#include "datalog/sensor_data.h"

#include <algorithm>

namespace {

// Bytes per block: small at first, so that a short datalog stays small, then
// doubling up to 4 MiB. Blocks are
// not cleared: a page costs memory only once readings are written into it.
constexpr std::size_t kFirstBlock = 16384;
// The ninth block is the first of this size: 16384 doubled eight times is 4194304.
constexpr std::size_t kLargestBlock = std::size_t(4) << 20;

// The room a group may take in a block: its header, its values at 8 bytes each,
// and the whole word written after its last value.
constexpr std::size_t kGroupRoom =
    clsSensorData::kGroupHeader + clsSensorData::kMaxGroup * 8 + 8;
// StartGroup makes one new block when room runs out and does not check again, so even the smallest
// block has to take the largest group.
static_assert(kGroupRoom <= kFirstBlock, "a group fits a block");
// A pattern entry's offset fits its 16 bits.
static_assert(clsSensorData::kMaxGroup * 8 <= 65535, "value offsets fit 16 bits");

std::u16string_view Cut(std::u16string_view text, std::size_t limit) {
    return text.size() > limit ? text.substr(0, limit) : text;
}

// The kinds in the order they are tried when a sensor's kind widens: narrowest first.
constexpr ValueKind kWidening[] = {ValueKind::u8,  ValueKind::i8,  ValueKind::u16, ValueKind::i16,
                                   ValueKind::u32, ValueKind::i32, ValueKind::f32, ValueKind::f64};

// Whether every value of kind `inner` is a value of kind `outer`.
bool Holds(ValueKind outer, ValueKind inner) {
    // Indexed by the numeric value of the kind, so the order of both tables has to match the enum.
    constexpr double low[6] = {0.0, -128.0, 0.0, -32768.0, 0.0, -2147483648.0};
    constexpr double high[6] = {255.0, 127.0, 65535.0, 32767.0, 4294967295.0, 2147483647.0};
    if (inner == ValueKind::none || outer == ValueKind::f64 || outer == inner) return true;
    // A float kind never narrows back to an integer kind, even if the values so far were whole
    // numbers.
    if (outer == ValueKind::none || inner == ValueKind::f64 || inner == ValueKind::f32) return false;
    const auto i = static_cast<std::size_t>(inner);
    // So u16 (up to 65535) can widen to f32, while u32 and i32 reach past 2 to the 24th and go on
    // to f64.
    if (outer == ValueKind::f32) return low[i] >= -16777216.0 && high[i] <= 16777216.0;  // exact in a float
    const auto o = static_cast<std::size_t>(outer);
    return low[o] <= low[i] && high[i] <= high[o];
}

// Covers the entry count, the order and each entry's sensor and kind, the same things
// FindOrAddPattern compares. Equal hashes do not prove equal patterns, so the comparison is still
// needed.
std::uint64_t HashEntries(const std::vector<PatternEntry>& entries) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ entries.size();
    for (const PatternEntry& e : entries) {
        h ^= (static_cast<std::uint64_t>(e.sensor) << 8) | static_cast<std::uint64_t>(e.kind);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return h;
}

}  // namespace

clsSensorData::clsSensorData() = default;

clsSensorData::~clsSensorData() = default;

std::uint32_t clsSensorData::AddSensor(std::u16string_view name, std::u16string_view unitSymbol, double scale,
                                       std::int32_t offset) {
    // Cut before the search, so two names that differ only past the limit are one sensor.
    name = Cut(name, kMaxText);
    for (std::size_t i = 0; i < sensors_.size(); ++i) {
        // A known sensor keeps its first unit, scale and offset; the arguments of the later call
        // are ignored.
        if (sensors_[i].name == name) return static_cast<std::uint32_t>(i);
    }
    SensorDefinition sensor;
    sensor.name.assign(name);
    sensor.unitSymbol.assign(Cut(unitSymbol, kMaxText));
    sensor.scale = scale;
    sensor.offset = offset;
    sensors_.push_back(std::move(sensor));
    Channel channel;
    channel.scale = scale;
    channel.offset = offset;
    channels_.push_back(channel);
    auto index = static_cast<std::int64_t>(sensors_.size() - 1);
    // An unset (empty) position name names no sensor, so that a variable with an
    // empty log name does not become a position sensor by accident.
    bool position = false;
    if (!longitudeName_.empty() && name == longitudeName_ && longitudeIndex_ == -1) {
        longitudeIndex_ = index;
        position = true;
    } else if (!latitudeName_.empty() && name == latitudeName_ && latitudeIndex_ == -1) {
        latitudeIndex_ = index;
        position = true;
    }
    channels_.back().position = position;
    channelCount_ = static_cast<std::uint32_t>(channels_.size());
    return static_cast<std::uint32_t>(index);
}

// Cut to the limit AddSensor uses, or a long name would never match. AddSensor compares the name
// while it adds a sensor, so a name set afterwards does not mark a sensor that already exists; the
// same goes for the longitude name.
void clsSensorData::SetLatitudeName(std::u16string_view name) { latitudeName_.assign(Cut(name, kMaxText)); }

void clsSensorData::SetLongitudeName(std::u16string_view name) { longitudeName_.assign(Cut(name, kMaxText)); }

// The Seal comes before the lookup because a group enters its bucket's counts and stretches in
// CloseGroup, not while it is being filled.
const ReadingBucket* clsSensorData::FindBucket(std::int64_t baseTime) const {
    Seal();
    auto it = readingsByBase_.find(baseTime);
    return it == readingsByBase_.end() ? nullptr : &it->second;
}

// Moves the channel to the first kind that holds its present kind, atLeast and the new value, and
// returns the value packed in it. A u8 channel that meets -5 passes over i8, which cannot hold
// 255, and u16, which cannot hold -5, and becomes i16.
std::uint64_t clsSensorData::Widen(Channel& channel, double raw, ValueKind atLeast) {
    for (ValueKind kind : kWidening) {
        std::uint64_t word = 0;
        if (Holds(kind, channel.kind) && Holds(kind, atLeast) && Pack(kind, raw, word)) {
            // Groups stored earlier still decode, since their patterns name the kind they were
            // written with; later readings of this sensor lead to a different pattern.
            channel.kind = kind;
            return word;
        }
    }
    // Not reached: a double holds every raw value.
    channel.kind = ValueKind::f64;
    return std::bit_cast<std::uint64_t>(raw);
}

// The rest of the previous block stays unused. Growing the block list moves the owning pointers
// and not the bytes, so the addresses held in stretches remain valid.
void clsSensorData::NewBlock() {
    const std::size_t size = nextBlockSize_ == 0 ? kFirstBlock : nextBlockSize_;
    blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
    blockBytes_ += size;
    writeCursor_ = blocks_.back().get();
    writeLimit_ = writeCursor_ + size;
    nextBlockSize_ = std::min(size * 2, kLargestBlock);
}

// Picks the pattern in order of cost: the guess if the group filled it exactly, then the
// alternative if it has just these readings, else a search by hash. A group that stops after 3 of
// 5 expected readings takes one of the last two ways.
inline void clsSensorData::CloseGroup() {
    std::uint32_t id;
    if (matching_ && openCount_ == expectedCount_) {
        id = expected_;
    } else if (matching_ && AlternativeFits(openCount_, true)) {
        id = alternative_;
    } else {
        // Nothing was collected while the readings matched, so the list is copied now from the
        // part of the guess that came true.
        if (matching_) scratch_.assign(expectedEntries_, expectedEntries_ + openCount_);
        id = FindOrAddPattern();
    }
    if (lastPattern_ != kNoPattern) {
        // Taken after the search, which may add a pattern and move the list. Keeps the two latest
        // different followers: after B then C, next is C and nextBefore is B; another B swaps
        // them.
        ReadingPattern& last = patterns_[lastPattern_];
        if (last.next != id) {
            last.nextBefore = last.next;
            last.next = id;
        }
    }
    lastPattern_ = id;
    groupOpen_ = false;
    matching_ = false;

    // The pattern number is known only now, so the header is written last: time stamp in the low
    // 32 bits, number in the high 32.
    StoreWord(openHeader_, static_cast<std::uint64_t>(openTimeStamp_) | (static_cast<std::uint64_t>(id) << 32));
    ReadingBucket& bucket = *openBucket_;
    if (!openFollows_) {
        ReadingStretch stretch;
        stretch.data = openHeader_;
        // Both positions are the bucket's totals before this group, so the totals must be raised
        // after this.
        stretch.firstGroup = bucket.groups;
        stretch.firstReading = bucket.count;
        stretch.firstTimeStamp = openTimeStamp_;
        bucket.stretches.push_back(stretch);
    }
    ++bucket.stretches.back().groups;
    // Equal time stamps still count as in order. Once false it stays false, and the iterator then
    // scans instead of using binary search.
    if (bucket.groups != 0 && openTimeStamp_ < bucket.lastTimeStamp) bucket.inOrder = false;
    bucket.lastTimeStamp = openTimeStamp_;
    bucket.count += openCount_;
    readingCount_ += openCount_;
    ++bucket.groups;
    // The next group begins right after the last value and overwrites the spare bytes of the last
    // word written.
    writeCursor_ = valueCursor_;
    bucket.lastEnd = valueCursor_;
}

void clsSensorData::StartGroup(std::int64_t baseTime, std::uint32_t timeStamp) {
    if (groupOpen_) CloseGroup();
    if (openBucket_ == nullptr || openBucket_->baseTime != baseTime) {
        auto [it, created] = readingsByBase_.try_emplace(baseTime);
        if (created) it->second.baseTime = baseTime;
        openBucket_ = &it->second;
    }
    ReadingBucket& bucket = *openBucket_;
    // The group goes on the bucket's last stretch when it directly follows it (no
    // group of another bucket and no new block came between).
    openFollows_ = bucket.groups > 0 && bucket.lastEnd == writeCursor_ &&
                   bucket.stretches.back().groups < kStretchGroups;
    // Checked once for the largest possible group, so that a group never runs across two blocks.
    if (static_cast<std::size_t>(writeLimit_ - writeCursor_) < kGroupRoom) {
        NewBlock();
        // The test above compared against the cursor in the old block.
        openFollows_ = false;
    }
    openHeader_ = writeCursor_;
    valueCursor_ = openHeader_ + kGroupHeader;
    openTimeStamp_ = timeStamp;
    openBaseTime_ = baseTime;
    openCount_ = 0;
    groupOpen_ = true;
    // A console repeats its ticks: expect one of the two patterns that followed
    // the last one before (the later first), or else the last one again.
    scratch_.clear();
    matching_ = false;
    alternative_ = kNoPattern;
    if (lastPattern_ == kNoPattern) return;
    const ReadingPattern& last = patterns_[lastPattern_];
    // With B and then C as the latest followers of A, the guess is C and the alternative B. With B
    // alone, the alternative is A itself; with none, both would be A and the alternative is
    // dropped.
    std::uint32_t guess = last.next != kNoPattern ? last.next : lastPattern_;
    alternative_ = last.nextBefore != kNoPattern ? last.nextBefore : lastPattern_;
    if (alternative_ == guess) alternative_ = kNoPattern;
    Expect(guess);
}

void clsSensorData::Expect(std::uint32_t pattern) {
    matching_ = true;
    expected_ = pattern;
    expectedCount_ = patterns_[pattern].count;
    // Points into the shared entry list, so it holds until FindOrAddPattern adds a pattern;
    // CloseGroup copies what it needs before that and ends the matching.
    expectedEntries_ = patternEntries_.data() + patterns_[pattern].first;
}

// Works only while matching, when the first openCount_ entries of the guess stand for the readings
// taken so far. Kinds must agree too, as those values are already written in these widths.
bool clsSensorData::AlternativeFits(std::uint32_t count, bool exact) const {
    if (alternative_ == kNoPattern) return false;
    const ReadingPattern& other = patterns_[alternative_];
    if (exact ? other.count != count : other.count < count) return false;
    const PatternEntry* entries = patternEntries_.data() + other.first;
    for (std::uint32_t i = 0; i < openCount_; ++i)
        if (entries[i].sensor != expectedEntries_[i].sensor || entries[i].kind != expectedEntries_[i].kind)
            return false;
    return true;
}

// With A B C expected and A B D as the alternative, a D after two readings switches to the
// alternative and keeps both.
void clsSensorData::Diverge(std::uint32_t sensor, const Channel& channel) {
    // The other likely pattern, when it has the readings so far and this one next.
    if (AlternativeFits(openCount_ + 1, false)) {
        const PatternEntry& e = patternEntries_[patterns_[alternative_].first + openCount_];
        if (e.sensor == sensor && e.kind == channel.kind) {
            Expect(alternative_);
            // Each group has one alternative; a further mismatch goes to the scratch list.
            alternative_ = kNoPattern;
            return;
        }
    }
    scratch_.assign(expectedEntries_, expectedEntries_ + openCount_);
    matching_ = false;
    AppendScratch(sensor, channel);
}

std::uint32_t clsSensorData::FindOrAddPattern() {
    const std::uint64_t hash = HashEntries(scratch_);
    // A new hash starts with an empty chain, so the loop is skipped and the pattern is added.
    auto [slot, added] = patternsByHash_.try_emplace(hash, kNoPattern);
    for (std::uint32_t id = slot->second; id != kNoPattern; id = patterns_[id].sameHash) {
        const ReadingPattern& pattern = patterns_[id];
        if (pattern.count != scratch_.size()) continue;
        const PatternEntry* entries = patternEntries_.data() + pattern.first;
        bool same = true;
        for (std::size_t i = 0; i < scratch_.size() && same; ++i)
            same = entries[i].sensor == scratch_[i].sensor && entries[i].kind == scratch_[i].kind;
        if (same) return id;
    }
    ReadingPattern pattern;
    pattern.first = static_cast<std::uint32_t>(patternEntries_.size());
    pattern.count = static_cast<std::uint32_t>(scratch_.size());
    for (const PatternEntry& e : scratch_) {
        pattern.valueBytes += kWidth[static_cast<std::size_t>(e.kind)];
        // Lets the iterator check a whole group against its sensor count once instead of at each
        // value.
        pattern.maxSensor = std::max(pattern.maxSensor, e.sensor);
    }
    pattern.next = kNoPattern;
    pattern.nextBefore = kNoPattern;
    // The new pattern goes to the front of its hash chain. Existing numbers never change, which
    // the stored headers rely on.
    pattern.sameHash = slot->second;
    patternEntries_.insert(patternEntries_.end(), scratch_.begin(), scratch_.end());
    const auto id = static_cast<std::uint32_t>(patterns_.size());
    patterns_.push_back(pattern);
    slot->second = id;
    return id;
}

// Adds to the end of out without clearing it, in arrival order, which is time order only when the
// bucket's inOrder is set.
void clsSensorData::AppendReadings(const ReadingBucket& bucket, std::vector<Reading>& out) const {
    Seal();
    for (const ReadingStretch& stretch : bucket.stretches) {
        const unsigned char* header = stretch.data;
        for (std::uint32_t g = 0; g < stretch.groups; ++g) {
            const std::uint32_t timeStamp = GroupTimeStamp(header);
            const ReadingPattern& pattern = patterns_[GroupPattern(header)];
            const PatternEntry* entries = PatternEntries(pattern);
            const unsigned char* values = header + kGroupHeader;
            for (std::uint32_t i = 0; i < pattern.count; ++i)
                out.push_back(Reading{entries[i].sensor, timeStamp, Decode(entries[i], values)});
            // Headers carry no length; the pattern's byte count leads to the next one.
            header = values + pattern.valueBytes;
        }
    }
}

// Counts reserved capacity, including unused block space, but not the sensors, the hash table or
// the map's own nodes.
std::uint64_t clsSensorData::StorageBytes() const {
    std::uint64_t bytes = blockBytes_ + patterns_.capacity() * sizeof(ReadingPattern) +
                          patternEntries_.capacity() * sizeof(PatternEntry);
    for (const auto& [base, bucket] : readingsByBase_) bytes += bucket.stretches.capacity() * sizeof(ReadingStretch);
    return bytes;
}
