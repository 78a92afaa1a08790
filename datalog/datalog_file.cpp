#include "datalog/datalog_file.h"

#include "datalog/diagnostics.h"
#include "xml/file_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The longest text line the reader takes at once; the rest of a longer line is
// read as the next line.
constexpr std::size_t kMaxLine = 999;

// Spare sample objects kept per data type code for reuse.
constexpr std::size_t kMaxSpares = 256;

std::uint32_t LoadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void StoreU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// A job switch whose text begins with "STOPPED " (blank included) ends a job and
// goes out after the other held samples of its time stamp.
bool IsStoppedSwitch(const clsDatalogSample& sample) {
    if (sample.TypeCode() != kTypeString) return false;
    const auto& text = static_cast<const clsStringDatalogSample&>(sample).text;
    return std::u16string_view(text).substr(0, 8) == u"STOPPED ";
}

std::unique_ptr<clsDatalogSample> MakeSample(std::uint32_t code) {
    switch (code) {
    case kTypeString: return std::make_unique<clsStringDatalogSample>(0, 0);
    case kTypeSignedInt8: return std::make_unique<clsSignedInt8DatalogSample>(0, 0);
    case kTypeUnsignedInt8: return std::make_unique<clsUnsignedInt8DatalogSample>(0, 0);
    case kTypeSignedInt16: return std::make_unique<clsSignedInt16DatalogSample>(0, 0);
    case kTypeUnsignedInt16: return std::make_unique<clsUnsignedInt16DatalogSample>(0, 0);
    case kTypeSignedInt32: return std::make_unique<clsSignedInt32DatalogSample>(0, 0);
    case kTypeUnsignedInt32: return std::make_unique<clsUnsignedInt32DatalogSample>(0, 0);
    case kTypeFloat: return std::make_unique<clsFloatDatalogSample>(0, 0);
    case kTypeDouble: return std::make_unique<clsDoubleDatalogSample>(0, 0);
    case kTypeSync: return std::make_unique<clsSyncDatalogSample>(0);
    case kTypeTime: return std::make_unique<clsTimeDatalogSample>(0);
    case kTypeVersion: return std::make_unique<clsVersionDatalogSample>(0);
    case kTypeVariableDefinition: return std::make_unique<clsVariableDefinitionDatalogSample>(0);
    default: return nullptr;
    }
}

// Whether the payload fields of a text line that the end of the file cut before its
// line feed are all there: every field of the sample's type present and the last one
// not empty, a quoted text with its closing quote. A number cut between its digits
// cannot be told from a shorter number and is taken as it stands.
bool CutPayloadIsComplete(std::uint32_t code, clsTextFields fields) {
    std::size_t wanted = 0;
    bool quoted = false;
    switch (code) {
    case kTypeString: wanted = 1; quoted = true; break;
    case kTypeSync: wanted = 1; break;
    case kTypeTime:
    case kTypeVersion: wanted = 3; break;
    case kTypeVariableDefinition: wanted = 6; break;
    default:
        if (!IsNumericTypeCode(code)) return false;
        wanted = 1;
        break;
    }
    std::size_t count = 0;
    std::string_view field;
    std::string_view last;
    while (fields.Next(field)) {
        ++count;
        last = field;
    }
    if (count < wanted || last.empty()) return false;
    // A text is written as "%s" in double quotes; a comma inside it makes more fields,
    // and the last of them still ends with the quote.
    if (quoted) return last.back() == '"' && (count > 1 || last.size() >= 2);
    return true;
}

// The payload size of a numeric type code in the binary encoding; 0 for the others.
std::uint8_t NumericPayloadSize(std::uint32_t code) {
    switch (code) {
    case kTypeSignedInt8:
    case kTypeUnsignedInt8: return 1;
    case kTypeSignedInt16:
    case kTypeUnsignedInt16: return 2;
    case kTypeSignedInt32:
    case kTypeUnsignedInt32:
    case kTypeFloat: return 4;
    case kTypeDouble: return 8;
    default: return 0;
    }
}

// How CountAll steps over a binary sample of a type code: its payload size where the
// payload is whole and valid once its bytes are there (numbers, time, version);
// kWalkSync for a sync sample, valid when its marker matches; 0: BuildNext builds it.
constexpr std::uint8_t kWalkSync = 0x80;
std::uint8_t WalkStepOf(std::uint32_t code) {
    switch (code) {
    case kTypeTime: return 8;
    case kTypeVersion: return 5;
    case kTypeSync: return kWalkSync;
    default: return NumericPayloadSize(code);
    }
}

}  // namespace

// ---- life cycle -----------------------------------------------------------------

clsDatalogFile::clsDatalogFile(bool isText) : isText_(isText) {
    for (std::uint32_t code = 0; code < kTypeSlots; ++code) {
        current_[code] = MakeSample(code);
        if (IsNumericTypeCode(code)) fastSamples_[code] = MakeSample(code);
    }
    PrepareFastPath();
    SeedTypes();
}

namespace {

// Where the value of numeric class T starts, counted from its base sample, and
// whether 8 bytes from there stay inside the object.
template <typename T>
bool ValueSlot(std::size_t& offset) {
    T sample(0, 0);
    const clsDatalogSample* base = &sample;
    const auto* start = reinterpret_cast<const unsigned char*>(base);
    const auto* value = reinterpret_cast<const unsigned char*>(&sample.value);
    const auto* end = reinterpret_cast<const unsigned char*>(&sample) + sizeof(T);
    if (value < start || value + 8 > end) return false;
    offset = static_cast<std::size_t>(value - start);
    return true;
}

}  // namespace

void clsDatalogFile::PrepareFastPath() {
    // The fast path copies payload words as they lie in the file: little-endian only.
    if constexpr (std::endian::native != std::endian::little) return;
    std::size_t offsets[8] = {};
    bool ok = ValueSlot<clsSignedInt8DatalogSample>(offsets[0]) && ValueSlot<clsUnsignedInt8DatalogSample>(offsets[1]) &&
              ValueSlot<clsSignedInt16DatalogSample>(offsets[2]) &&
              ValueSlot<clsUnsignedInt16DatalogSample>(offsets[3]) &&
              ValueSlot<clsSignedInt32DatalogSample>(offsets[4]) &&
              ValueSlot<clsUnsignedInt32DatalogSample>(offsets[5]) && ValueSlot<clsFloatDatalogSample>(offsets[6]) &&
              ValueSlot<clsDoubleDatalogSample>(offsets[7]);
    for (std::size_t o : offsets) ok = ok && o == offsets[0];
    fastPath_ = ok && !isText_;
    valueOffset_ = offsets[0];
}

void clsDatalogFile::UpdateFastPath(std::uint32_t variableId) {
    const DatalogIdEntry* e = ids_.FindAny(variableId);
    const bool typed = e != nullptr && e->hasType;
    const std::uint8_t size = fastPath_ && typed && e->hasHandler && e->kind == DatalogHandlerKind::immediate
                                  ? NumericPayloadSize(e->type)
                                  : 0;
    // The walk reads its headers byte by byte: any host may take it.
    const std::uint8_t step = !isText_ && typed ? WalkStepOf(e->type) : 0;
    ids_.SetFast(variableId, size, size != 0 ? fastSamples_[e->type].get() : nullptr);
    ids_.SetWalkStep(variableId, step);
}

void clsDatalogFile::SetType(std::uint32_t variableId, std::uint32_t typeCode) {
    DatalogIdEntry& e = ids_.Insert(variableId);
    e.type = typeCode;
    e.hasType = true;
    UpdateFastPath(variableId);
}

clsDatalogFile::~clsDatalogFile() { Close(); }

void clsDatalogFile::SeedTypes() {
    const std::uint32_t reserved[][2] = {
        {kSyncVariableId, kTypeSync},          {kTimeVariableId, kTypeTime},
        {kVersionVariableId, kTypeVersion},    {kReservedVariableId3, kTypeReserved23},
        {kDefinitionVariableId, kTypeVariableDefinition}, {kReservedVariableId5, kTypeReserved25},
    };
    for (const auto& r : reserved) SetType(r[0], r[1]);
}

bool clsDatalogFile::OpenStream(std::u16string_view path, const char* mode) {
    Close();
    // A path that cannot name a file (a zero code unit, an unpaired surrogate)
    // opens nothing rather than another file.
    stream_ = OpenFileStream(path, mode);
    return stream_ != nullptr;
}

bool clsDatalogFile::Open(std::u16string_view path) {
#if defined(_WIN32)
    const char* mode = isText_ ? "rt" : "rb";
#else
    const char* mode = isText_ ? "r" : "rb";  // the C runtime here has no text mode of its own
#endif
    lastGoodPosition_ = 0;
    if (!OpenStream(path, mode)) return false;
    input_.Attach(stream_);
    return true;
}

bool clsDatalogFile::OpenForWrite(std::u16string_view path) {
#if defined(_WIN32)
    const char* mode = isText_ ? "wt" : "wb";
#else
    const char* mode = isText_ ? "w" : "wb";
#endif
    return OpenStream(path, mode);
}

bool clsDatalogFile::Close() {
    input_.Detach();
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    return true;
}

void clsDatalogFile::RegisterHandler(std::uint32_t variableId, DatalogHandler handler, DatalogHandlerKind kind) {
    DatalogIdEntry& e = ids_.Insert(variableId);
    e.handler = handler;
    e.kind = kind;
    e.hasHandler = handler != nullptr;
    e.sensor = DatalogIdEntry::kNoSensor;
    UpdateFastPath(variableId);
}

void clsDatalogFile::SetSensorSink(clsSensorData* data, const std::int64_t* baseTime, std::uint32_t* lastTime) {
    sink_ = data;
    sinkBaseTime_ = baseTime;
    sinkLastTime_ = lastTime;
}

void clsDatalogFile::RegisterSensor(std::uint32_t variableId, std::uint32_t sensorIndex) {
    ids_.Insert(variableId).sensor = sensorIndex;
}

inline void clsDatalogFile::StoreSensor(const DatalogIdEntry& entry, std::uint32_t timeStamp,
                                        const unsigned char* payload) {
    // The payload as it lies in the file (little-endian, as the fast path requires).
    auto store = [&](auto value) {
        std::memcpy(&value, payload, sizeof value);
        sink_->AddRawValue(*sinkBaseTime_, timeStamp, value, entry.sensor);
    };
    switch (entry.type) {
    case kTypeSignedInt8: store(std::int8_t{}); break;
    case kTypeUnsignedInt8: store(std::uint8_t{}); break;
    case kTypeSignedInt16: store(std::int16_t{}); break;
    case kTypeUnsignedInt16: store(std::uint16_t{}); break;
    case kTypeSignedInt32: store(std::int32_t{}); break;
    case kTypeUnsignedInt32: store(std::uint32_t{}); break;
    case kTypeFloat: store(float{}); break;
    default: store(double{}); break;
    }
    *sinkLastTime_ = timeStamp;
}

std::optional<std::uint32_t> clsDatalogFile::FindType(std::uint32_t variableId) const {
    const DatalogIdEntry* e = ids_.Find(variableId);
    if (e == nullptr || !e->hasType) return std::nullopt;
    return e->type;
}

bool clsDatalogFile::FindHandler(std::uint32_t variableId, DatalogHandler& handler, DatalogHandlerKind& kind) const {
    const DatalogIdEntry* e = ids_.Find(variableId);
    if (e == nullptr || !e->hasHandler) return false;
    handler = e->handler;
    kind = e->kind;
    return true;
}

// ---- building samples -------------------------------------------------------------

bool clsDatalogFile::ReadHeader(std::uint32_t& timeStamp, std::uint32_t& variableId, clsTextFields& fields,
                                std::string_view& line) {
    if (!isText_) {
        unsigned char header[8];
        if (!input_.Read(header, sizeof header)) return false;  // cut short by the end
        timeStamp = LoadU32(header);
        variableId = LoadU32(header + 4);
        return true;
    }
    bool cutByEnd = false;
    if (!input_.ReadLine(kMaxLine, line, cutByEnd)) return false;
    // A file written in text mode on Windows ends its lines with CR LF; the line
    // is the same without the CR (and a last line cut between the two, without it).
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
        line.remove_suffix(2);
    } else if (cutByEnd && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    fields = clsTextFields(line);
    std::string_view field;
    if (fields.Next(field)) datalog_format::ParseInteger(field, timeStamp);
    if (fields.Next(field)) datalog_format::ParseInteger(field, variableId);
    if (cutByEnd) {
        // The last line of a file need not end with a line feed; it is a sample when
        // all its fields are there, and otherwise one that the end of the file cut.
        const DatalogIdEntry* entry = ids_.Find(variableId);
        if (entry == nullptr || !entry->hasType || !CutPayloadIsComplete(entry->type, fields)) return false;
    }
    return true;
}

template <typename T>
clsDatalogSample* clsDatalogFile::BuildAs(std::uint32_t timeStamp, std::uint32_t variableId, clsTextFields& fields,
                                          bool& valid) {
    T* sample = static_cast<T*>(current_[T::kTypeCode].get());
    sample->timeStamp = timeStamp;
    sample->variableId = variableId;
    sample->ResetPayload();
    if (isText_) {
        valid = sample->ReadText(fields);
    } else {
        valid = sample->ReadBinary(input_);
        // A payload that the end of the file cut short is incomplete.
        if (input_.AtEnd()) valid = false;
    }
    return sample;
}

clsDatalogSample* clsDatalogFile::ToStringSample(const clsNumberSample& number, std::uint32_t typeCode) {
    char digits[datalog_format::kNumberRoom];
    char* end;
    double value = number.GetValue();
    switch (typeCode) {
    case kTypeSignedInt8:
    case kTypeSignedInt16:
    case kTypeSignedInt32: end = datalog_format::FormatInteger(digits, static_cast<std::int32_t>(value)); break;
    case kTypeUnsignedInt8:
    case kTypeUnsignedInt16:
    case kTypeUnsignedInt32: end = datalog_format::FormatInteger(digits, static_cast<std::uint32_t>(value)); break;
    default: end = datalog_format::FormatFixed(digits, value); break;
    }
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - digits), 63);
    auto* text = static_cast<clsStringDatalogSample*>(current_[kTypeString].get());
    text->timeStamp = number.timeStamp;
    text->variableId = number.variableId;
    text->capacity = clsStringDatalogSample::kDefaultCapacity;
    datalog_format::AssignBytes(text->text, std::string_view(digits, n), n);
    return text;
}

clsDatalogFile::BuiltSample clsDatalogFile::BuildNext() {
    BuiltSample built;
    if (!input_.IsAttached()) return built;
    std::uint32_t timeStamp = 0;
    std::uint32_t variableId = 0;
    clsTextFields fields{std::string_view()};
    std::string_view line;
    if (!ReadHeader(timeStamp, variableId, fields, line)) return built;

    const DatalogIdEntry* entry = ids_.Find(variableId);
    if (entry == nullptr || !entry->hasType) return built;
    std::uint32_t code = entry->type;
    if (entry->hasHandler) {
        built.handler = entry->handler;
        built.kind = entry->kind;
    }

    bool valid = true;
    clsDatalogSample* sample = nullptr;
    switch (code) {
    case kTypeString: sample = BuildAs<clsStringDatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeSignedInt8: sample = BuildAs<clsSignedInt8DatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeUnsignedInt8: sample = BuildAs<clsUnsignedInt8DatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeSignedInt16: sample = BuildAs<clsSignedInt16DatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeUnsignedInt16: sample = BuildAs<clsUnsignedInt16DatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeSignedInt32: sample = BuildAs<clsSignedInt32DatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeUnsignedInt32: sample = BuildAs<clsUnsignedInt32DatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeFloat: sample = BuildAs<clsFloatDatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeDouble: sample = BuildAs<clsDoubleDatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeSync: sample = BuildAs<clsSyncDatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeTime: sample = BuildAs<clsTimeDatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeVersion: sample = BuildAs<clsVersionDatalogSample>(timeStamp, variableId, fields, valid); break;
    case kTypeVariableDefinition:
        sample = BuildAs<clsVariableDefinitionDatalogSample>(timeStamp, variableId, fields, valid);
        break;
    default: {
        char message[80];
        std::snprintf(message, sizeof message, "\n\nFound an unsupported log type: %d!\n\n", static_cast<int>(code));
        PrintDiagnostic(message);
        return built;
    }
    }
    // A payload that reads as invalid (or is cut short) drops the sample: the
    // caller then searches for the next sync marker, or stops at the end.
    if (!valid) return built;

    if (built.handler != nullptr && built.kind == DatalogHandlerKind::stringValue && IsNumericTypeCode(code)) {
        sample = ToStringSample(static_cast<const clsNumberSample&>(*sample), code);
    }
    if (variableId == kDefinitionVariableId && code == kTypeVariableDefinition) {
        const auto& definition = static_cast<const clsVariableDefinitionDatalogSample&>(*sample);
        SetType(definition.definedId, definition.dataType);
    }
    built.sample = sample;
    return built;
}

std::unique_ptr<clsDatalogSample> clsDatalogFile::ReadNextSample() {
    BuiltSample built = BuildNext();
    if (built.sample == nullptr) return nullptr;
    return CloneSample(*built.sample);
}

// ---- held samples ------------------------------------------------------------------

void clsDatalogFile::Hold(std::uint32_t typeCode, std::vector<std::unique_ptr<clsDatalogSample>>& list) {
    // Hand the built object over and put a spare one in its place.
    std::unique_ptr<clsDatalogSample> spare;
    if (!spare_[typeCode].empty()) {
        spare = std::move(spare_[typeCode].back());
        spare_[typeCode].pop_back();
    } else {
        spare = MakeSample(typeCode);
    }
    list.push_back(nullptr);  // may throw; nothing has moved yet
    list.back() = std::move(current_[typeCode]);
    current_[typeCode] = std::move(spare);
}

void clsDatalogFile::HoldJobSwitch(std::uint32_t typeCode) {
    std::unique_ptr<clsDatalogSample> spare;
    if (!spare_[typeCode].empty()) {
        spare = std::move(spare_[typeCode].back());
        spare_[typeCode].pop_back();
    } else {
        spare = MakeSample(typeCode);
    }
    // An earlier job switch of this time stamp is dropped without being handed over.
    if (heldJobSwitch_ != nullptr) Recycle(std::move(heldJobSwitch_));
    heldJobSwitch_ = std::move(current_[typeCode]);
    current_[typeCode] = std::move(spare);
}

void clsDatalogFile::Recycle(std::unique_ptr<clsDatalogSample> sample) {
    if (sample == nullptr) return;
    auto& spares = spare_[sample->TypeCode()];
    if (spares.size() < kMaxSpares) spares.push_back(std::move(sample));
}

void clsDatalogFile::CallHandlerFor(const clsDatalogSample& sample) {
    if (context_ == nullptr) return;
    const DatalogIdEntry* entry = ids_.Find(sample.variableId);
    if (entry == nullptr || !entry->hasHandler) return;
    DatalogHandler handler = entry->handler;  // the entry may move while the handler runs
    handler(sample, context_);
}

void clsDatalogFile::FlushGroup() {
    std::unique_ptr<clsDatalogSample> jobSwitch = std::move(heldJobSwitch_);
    bool stopped = jobSwitch != nullptr && IsStoppedSwitch(*jobSwitch);
    if (jobSwitch != nullptr && !stopped) CallHandlerFor(*jobSwitch);
    // String values: the most recently held first.
    while (!heldStrings_.empty()) {
        CallHandlerFor(*heldStrings_.back());
        Recycle(std::move(heldStrings_.back()));
        heldStrings_.pop_back();
    }
    // Accumulator readings in the order they were held.
    for (auto& reading : heldAccumulators_) {
        CallHandlerFor(*reading);
        Recycle(std::move(reading));
    }
    heldAccumulators_.clear();
    if (stopped) CallHandlerFor(*jobSwitch);
    Recycle(std::move(jobSwitch));
}

void clsDatalogFile::DropHeld() {
    Recycle(std::move(heldJobSwitch_));
    for (auto& s : heldStrings_) Recycle(std::move(s));
    heldStrings_.clear();
    for (auto& s : heldAccumulators_) Recycle(std::move(s));
    heldAccumulators_.clear();
}

void clsDatalogFile::Dispatch(const BuiltSample& built) {
    clsDatalogSample& sample = *built.sample;
    switch (built.kind) {
    case DatalogHandlerKind::immediate: built.handler(sample, context_); break;
    case DatalogHandlerKind::stringValue: Hold(sample.TypeCode(), heldStrings_); break;
    case DatalogHandlerKind::jobSwitch: HoldJobSwitch(sample.TypeCode()); break;
    case DatalogHandlerKind::accumulator: Hold(sample.TypeCode(), heldAccumulators_); break;
    }
}

// ---- reading the whole stream ---------------------------------------------------------

void clsDatalogFile::ReadAll() {
    DropHeld();
    // Held samples are released however the reading ends, a handler's exception included.
    struct ReleaseHeld {
        clsDatalogFile* file;
        ~ReleaseHeld() { file->DropHeld(); }
    } releaseHeld{this};

    if (!input_.IsAttached() || input_.AtEnd()) return;
    std::uint32_t groupTimeStamp = 0;
    for (;;) {
        // Numeric samples for immediate handlers, the bulk of a datalog, take the
        // fast path; it hands back at the first sample that needs more care.
        if (fastPath_ && context_ != nullptr && !RunFastPath(groupTimeStamp)) break;
        if (!input_.IsAttached()) break;  // a handler closed the file
        BuiltSample built = BuildNext();
        if (built.sample != nullptr) {
            lastGoodPosition_ = input_.Position();
            clsDatalogSample& sample = *built.sample;
            // A sample without handler (or without a context to hand it to) is
            // dropped and never ends a group.
            if (built.handler != nullptr && context_ != nullptr) {
                if (sample.timeStamp != groupTimeStamp) {
                    if (HasHeld()) FlushGroup();
                    groupTimeStamp = sample.timeStamp;
                }
                // A handler of the flush may have taken the context away.
                if (context_ != nullptr) Dispatch(built);
            }
        } else if (!input_.AtEnd()) {
            Resync();
        } else {
            break;
        }
        if (input_.AtEnd()) break;
    }
    FlushGroup();
}

// Reads, in a tight loop, every sample whose whole header and payload lie in
// the buffer and that is numeric with an immediate handler, exactly as the
// general path would: the same grouping, the same positions. Returns false when
// the input ended before the next sample began (nothing is left to read), true
// when the next sample is for the general path.
bool clsDatalogFile::RunFastPath(std::uint32_t& groupTimeStamp) {
    // A sample's header and an 8-byte payload word: the longest fast sample is 16 bytes.
    constexpr std::size_t kWindow = 16;
    std::uint32_t group = groupTimeStamp;
    DatalogIdEntry heldEntry;
    unsigned char heldPayload[8];
    for (;;) {
        if (input_.Available() < kWindow && input_.Ensure(clsDatalogInput::kMaxRequest) < kWindow) {
            groupTimeStamp = group;
            // The tail of the file goes through the general path, which tells a
            // sample cut short; nothing at all left means the end.
            if (input_.Available() == 0) {
                input_.MarkEnd();
                return false;
            }
            return true;
        }
        const unsigned char* p = input_.Data();
        const unsigned char* last = p + input_.Available() - kWindow;  // last start with a whole window
        while (p <= last) {
            // Little-endian host: the header loads as it lies, one 64-bit word.
            std::uint64_t header;
            std::memcpy(&header, p, 8);
            auto timeStamp = static_cast<std::uint32_t>(header);
            auto variableId = static_cast<std::uint32_t>(header >> 32);
            std::size_t size = ids_.FastSize(variableId);
            if (size == 0) {
                groupTimeStamp = group;
                return true;
            }
            const DatalogIdEntry* entry = ids_.FindAny(variableId);
            const unsigned char* payload = p + 8;
            p += 8 + size;
            input_.MoveTo(p);
            lastGoodPosition_ = input_.Position();
            bool flushed = false;
            if (timeStamp != group) {
                group = timeStamp;
                if (HasHeld()) {
                    // The held samples' handlers may register handlers (the table may
                    // move) or touch the stream: this sample keeps the entry and the
                    // payload it was read with.
                    heldEntry = *entry;
                    entry = &heldEntry;
                    std::memcpy(heldPayload, payload, sizeof heldPayload);
                    payload = heldPayload;
                    FlushGroup();
                    flushed = true;
                    if (context_ == nullptr) {  // a held sample's handler took it away
                        groupTimeStamp = group;
                        return true;
                    }
                }
            }
            if (entry->sensor != DatalogIdEntry::kNoSensor && sink_ != nullptr) {
                // A sensor reading, stored here as its handler would.
                StoreSensor(*entry, timeStamp, payload);
                if (flushed && input_.Data() != p) {
                    groupTimeStamp = group;
                    return true;
                }
                continue;
            }
            clsDatalogSample* sample = entry->fastSample;
            // The value is the low bytes of the payload word, as it lies in the file.
            std::memcpy(reinterpret_cast<unsigned char*>(sample) + valueOffset_, payload, 8);
            sample->timeStamp = timeStamp;
            sample->variableId = variableId;
            entry->handler(*sample, context_);
            // A handler that touched the stream or took the context away ends the fast path.
            if (input_.Data() != p || context_ == nullptr) {
                groupTimeStamp = group;
                return true;
            }
        }
    }
}

// ---- walking the stream without handlers ------------------------------------------------

std::uint64_t clsDatalogFile::CountAll() {
    std::uint64_t count = 0;
    if (!input_.IsAttached() || input_.AtEnd()) return count;
    for (;;) {
        if (!isText_ && !CountFastPath(count)) break;
        BuiltSample built = BuildNext();
        if (built.sample != nullptr) {
            lastGoodPosition_ = input_.Position();
            ++count;
        } else if (!input_.AtEnd()) {
            Resync();
        } else {
            break;
        }
        if (input_.AtEnd()) break;
    }
    return count;
}

// RunFastPath without handlers: steps over, counting them, the samples whose header
// and payload lie whole in the buffer and whose payload is valid as it stands (a
// number, a time, a version, a sync marker that matches), as BuildNext would take
// them. Returns false when the input ended before the next sample began, true when
// the next sample is for the general path.
bool clsDatalogFile::CountFastPath(std::uint64_t& count) {
    constexpr std::size_t kWindow = 16;  // as RunFastPath's: the tail goes the general way
    std::uint64_t syncWord;
    std::memcpy(&syncWord, kSyncMarker, sizeof syncWord);
    for (;;) {
        if (input_.Available() < kWindow && input_.Ensure(clsDatalogInput::kMaxRequest) < kWindow) {
            if (input_.Available() == 0) {
                input_.MarkEnd();
                return false;
            }
            return true;
        }
        const unsigned char* p = input_.Data();
        const unsigned char* last = p + input_.Available() - kWindow;
        const unsigned char* const start = p;
        std::uint64_t n = 0;
        bool general = false;
        std::uint32_t directCount = 0;
        const std::uint8_t* directSteps = ids_.DirectWalkSteps(directCount);
        while (p <= last) {
            const std::uint32_t id = LoadU32(p + 4);
            // A step for each size rather than p += 8 + size: the branch is predicted
            // (a datalog repeats its pattern of variables), so the next header's load
            // does not wait for this one's lookup.
            const std::uint8_t step = id < directCount ? directSteps[id] : ids_.WalkStep(id);
            if (step == 2) {
                p += 10;
            } else if (step == 1) {
                p += 9;
            } else if (step == 4) {
                p += 12;
            } else if (step == 8) {
                p += 16;
            } else if (step == kWalkSync) {
                std::uint64_t marker;
                std::memcpy(&marker, p + 8, sizeof marker);
                if (marker == syncWord) p += 16;
                else general = true;  // BuildNext drops it, the reading resynchronises
            } else if (step == 5) {
                p += 13;
            } else {
                general = true;
            }
            if (general) break;
            ++n;
        }
        if (p != start) {
            input_.MoveTo(p);
            lastGoodPosition_ = input_.Position();
            count += n;
        }
        if (general) return true;
    }
}

// ---- resynchronisation ------------------------------------------------------------------

void clsDatalogFile::Resync() {
    char message[128];
    std::snprintf(message, sizeof message, "We are resyncing starting at file position(%lld) ...",
                  static_cast<long long>(input_.Position()));
    PrintDiagnostic(message);

    if (!input_.IsAttached() || !input_.Seek(lastGoodPosition_)) {
        input_.MarkEnd();
        PrintDiagnostic("didn't find a valid sync sample!\n");
        return;
    }
    constexpr std::size_t kMarker = sizeof kSyncMarker;
    for (;;) {
        std::size_t have = input_.Ensure(kMarker);
        if (have < kMarker) {
            // Fewer bytes left than a marker holds: the search ends at the end.
            input_.Skip(have);
            input_.MarkEnd();
            PrintDiagnostic("didn't find a valid sync sample!\n");
            return;
        }
        // Every start of a marker is tried in turn; the marker's first byte
        // occurs nowhere else in it, so no overlapping start can be missed.
        const unsigned char* data = input_.Data();
        std::size_t starts = have - kMarker + 1;
        const void* hit = std::memchr(data, kSyncMarker[0], starts);
        if (hit == nullptr) {
            input_.Skip(starts);
            continue;
        }
        std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        if (std::memcmp(data + at, kSyncMarker, kMarker) == 0) {
            input_.Skip(at + kMarker);
            break;
        }
        input_.Skip(at + 1);
    }
    std::int64_t found = input_.Position();
    // In the text encoding the sync sample's line still has its line end; the
    // next sample starts on the following line.
    if (isText_ && input_.Ensure(1) >= 1 && input_.Data()[0] == '\n') input_.Skip(1);
    lastGoodPosition_ = input_.Position();
    std::snprintf(message, sizeof message, "found a valid sync sample at file position(%lld)\n",
                  static_cast<long long>(found));
    PrintDiagnostic(message);
}

// ---- writing ----------------------------------------------------------------------------

bool clsBinaryDatalogFile::WriteSample(const clsDatalogSample& sample) {
    std::FILE* file = Stream();
    if (file == nullptr) return false;
    unsigned char header[8];
    StoreU32(header, sample.timeStamp);
    StoreU32(header + 4, sample.variableId);
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    ok = sample.WriteBinary(file) && ok;
    ok = std::fflush(file) == 0 && ok;
    return ok;
}

bool clsTextDatalogFile::WriteSample(const clsDatalogSample& sample) {
    std::FILE* file = Stream();
    if (file == nullptr) return false;
    char header[32];
    char* p = datalog_format::FormatInteger(header, sample.timeStamp);
    *p++ = ',';
    p = datalog_format::FormatInteger(p, sample.variableId);
    *p++ = ',';
    bool ok = datalog_format::WriteAll(file, std::string_view(header, static_cast<std::size_t>(p - header)));
    ok = sample.WriteText(file) && ok;
    ok = std::fflush(file) == 0 && ok;
    return ok;
}
