#include "datalog/datalog_parser.h"

#include <algorithm>
#include <cstdio>

#include "datalog/datalog_format.h"
#include "datalog/diagnostics.h"
#include "job/job_attribute.h"
#include "job/job_object.h"
#include "datalog/sensor_data.h"

namespace {

// Identifiers below this bound find their sensor in a flat table.
constexpr std::uint32_t kDirectSensorIds = 4096;

// The 8 characters that begin a job switch that stops the current job.
constexpr std::u16string_view kStopped = u"STOPPED ";

bool IsTextCode(std::uint32_t code) { return code == kTypeString; }

// Whether a variable of `dataType` can carry the meaning of `logType`: sensors and
// accumulators take numbers, the job switch takes texts, a job attribute either
// (the reader turns numbers into text for it).
bool Fits(int logType, std::uint32_t dataType) {
    switch (logType) {
    case kLogTypeGenericSensor:
    case kLogTypeGpsLatitude:
    case kLogTypeGpsLongitude:
    case kLogTypeAccumulator: return IsNumericTypeCode(dataType);
    case kLogTypeJobSwitch: return IsTextCode(dataType);
    case kLogTypeGenericString: return IsTextCode(dataType) || IsNumericTypeCode(dataType);
    default: return false;
    }
}

// Letters compared without case: ASCII and the Latin-1 letters datalog texts can hold.
char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

std::u16string Ascii(const char* text, std::size_t n) {
    std::u16string out(n, u'\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

// "%f" of a value.
std::u16string FixedText(double value) {
    char digits[datalog_format::kNumberRoom];
    char* end = datalog_format::FormatFixed(digits, value);
    return Ascii(digits, static_cast<std::size_t>(end - digits));
}

// "%u" of a value.
std::u16string UnsignedText(std::uint32_t value) {
    char digits[24];  // the room FormatInteger asks for
    char* end = datalog_format::FormatInteger(digits, value);
    return Ascii(digits, static_cast<std::size_t>(end - digits));
}

clsDatalogParser& Parser(void* context) { return *static_cast<clsDatalogParser*>(context); }

}  // namespace

clsDatalogParser::clsDatalogParser() = default;

clsDatalogParser::~clsDatalogParser() = default;

void clsDatalogParser::Parse(clsParseTarget& target, std::u16string_view path) {
    intervalStart_ = 0;
    target_ = &target;
    sensorData_ = &target.SensorData();
    auto file = std::make_unique<clsBinaryDatalogFile>();
    // The file is closed and released, and the target forgotten, however the
    // pass ends.
    struct EndPass {
        clsDatalogParser& parser;
        std::unique_ptr<clsBinaryDatalogFile>& file;
        ~EndPass() {
            file.reset();
            parser.file_ = nullptr;
            parser.target_ = nullptr;
            parser.sensorData_ = nullptr;
        }
    } endPass{*this, file};

    if (!file->Open(path)) return;
    file_ = file.get();
    file->SetContext(this);
    // Sensor readings on the reader's fast path go straight into the sensor data.
    file->SetSensorSink(sensorData_, &baseTime_, &lastSensorTime_);
    file->RegisterHandler(kDefinitionVariableId, &OnDefinition, DatalogHandlerKind::immediate);
    file->RegisterHandler(kTimeVariableId, &OnTime, DatalogHandlerKind::immediate);
    file->RegisterHandler(kVersionVariableId, &OnVersion, DatalogHandlerKind::immediate);
    file->ReadAll();
    file->Close();
    if (currentJob_ != nullptr) currentJob_->AddInterval(intervalStart_, lastSensorTime_, baseTime_);
}

// ---- handler entry points: each checks the class of its sample ------------------------

void clsDatalogParser::OnDefinition(const clsDatalogSample& sample, void* context) {
    if (sample.TypeCode() != kTypeVariableDefinition) return;
    Parser(context).HandleDefinition(static_cast<const clsVariableDefinitionDatalogSample&>(sample));
}

void clsDatalogParser::OnTime(const clsDatalogSample& sample, void* context) {
    if (sample.TypeCode() != kTypeTime) return;
    Parser(context).HandleTime(static_cast<const clsTimeDatalogSample&>(sample));
}

void clsDatalogParser::OnVersion(const clsDatalogSample& sample, void* context) {
    if (sample.TypeCode() != kTypeVersion) return;
    LoadDecoderConfiguration(Parser(context));
}

void clsDatalogParser::OnSensor(const clsDatalogSample& sample, void* context) {
    if (!IsNumericTypeCode(sample.TypeCode())) return;
    Parser(context).HandleSensor(static_cast<const clsNumberSample&>(sample));
}

// A sensor's handler for the data type of its definition: the samples of an
// identifier come in the class of its type, so the value is read without a look
// at the class; any other class goes the general way.
template <typename Sample>
void clsDatalogParser::OnSensorOf(const clsDatalogSample& sample, void* context) {
    if (sample.TypeCode() != Sample::kTypeCode) {
        OnSensor(sample, context);
        return;
    }
    Parser(context).HandleSensorOf(static_cast<const Sample&>(sample));
}

DatalogHandler clsDatalogParser::SensorHandler(std::uint32_t dataType) {
    switch (dataType) {
    case kTypeSignedInt8: return &OnSensorOf<clsSignedInt8DatalogSample>;
    case kTypeUnsignedInt8: return &OnSensorOf<clsUnsignedInt8DatalogSample>;
    case kTypeSignedInt16: return &OnSensorOf<clsSignedInt16DatalogSample>;
    case kTypeUnsignedInt16: return &OnSensorOf<clsUnsignedInt16DatalogSample>;
    case kTypeSignedInt32: return &OnSensorOf<clsSignedInt32DatalogSample>;
    case kTypeUnsignedInt32: return &OnSensorOf<clsUnsignedInt32DatalogSample>;
    case kTypeFloat: return &OnSensorOf<clsFloatDatalogSample>;
    case kTypeDouble: return &OnSensorOf<clsDoubleDatalogSample>;
    default: return &OnSensor;
    }
}

void clsDatalogParser::OnJobSwitch(const clsDatalogSample& sample, void* context) {
    if (sample.TypeCode() != kTypeString) return;
    Parser(context).HandleJobSwitch(static_cast<const clsStringDatalogSample&>(sample));
}

void clsDatalogParser::OnString(const clsDatalogSample& sample, void* context) {
    if (sample.TypeCode() != kTypeString) return;
    Parser(context).HandleString(static_cast<const clsStringDatalogSample&>(sample));
}

void clsDatalogParser::OnAccumulator(const clsDatalogSample& sample, void* context) {
    if (!IsNumericTypeCode(sample.TypeCode())) return;
    Parser(context).HandleAccumulator(static_cast<const clsNumberSample&>(sample));
}

// ---- handlers ----------------------------------------------------------------------------

void clsDatalogParser::BindSensor(std::uint32_t id, std::uint32_t sensorIndex) {
    // The handler registered just before stores nothing but the reading.
    file_->RegisterSensor(id, sensorIndex);
    if (id < kDirectSensorIds) {
        if (id >= sensorByIdDirect_.size()) sensorByIdDirect_.resize(static_cast<std::size_t>(id) + 1, -1);
        sensorByIdDirect_[id] = sensorIndex;
    } else {
        sensorByIdOther_[id] = sensorIndex;
    }
}

void clsDatalogParser::ClearHeldStrings() {
    heldStrings_.clear();
    lastHeldByPath_.clear();
    firstHeldById_.clear();
    heldHandedOver_ = 0;
}

void clsDatalogParser::HoldString(const clsStringDatalogSample& sample, const std::u16string& path) {
    const std::size_t at = heldStrings_.size();
    heldStrings_.push_back(std::make_unique<clsStringDatalogSample>(sample));
    lastHeldByPath_[path] = at;
    firstHeldById_.try_emplace(sample.variableId, at);
}

void clsDatalogParser::HandHeldStringsOver() {
    // The texts handed over before, in their order: the last of each path (the
    // earlier ones of a path are overwritten by it, and none of them can fail).
    handOverOrder_.clear();
    for (const auto& [path, at] : lastHeldByPath_)
        if (at < heldHandedOver_) handOverOrder_.push_back(at);
    std::sort(handOverOrder_.begin(), handOverOrder_.end());
    for (std::size_t at : handOverOrder_) {
        const clsStringDatalogSample& held = *heldStrings_[at];
        auto path = attributePathById_.find(held.variableId);
        if (path == attributePathById_.end()) continue;
        if (clsJobAttribute* attribute = currentJob_->FindByPath(path->second)) attribute->SetValue(held.text, true);
    }
    // The texts held since: each in turn, as the string handler takes it. It
    // replaces only entries before the one it is given, so walking by index is safe.
    const std::size_t end = heldStrings_.size();
    for (std::size_t i = heldHandedOver_; i < end; ++i) HandleString(*heldStrings_[i]);
    heldHandedOver_ = end;
}

void clsDatalogParser::HandleDefinition(const clsVariableDefinitionDatalogSample& definition) {
    ClearHeldStrings();
    std::u16string logName = definition.logName;
    datalog_format::TrimTrailingBlanks(logName);
    const std::uint32_t id = definition.definedId;

    const AttributeMapEntry* entry = nullptr;
    std::size_t entryIndex = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].logName == logName) {
            entry = &entries_[i];
            entryIndex = i;
            break;
        }
    }

    if (entry != nullptr && Fits(entry->logType, definition.dataType)) {
        switch (entry->logType) {
        case kLogTypeGenericSensor:
        case kLogTypeGpsLatitude:
        case kLogTypeGpsLongitude:
            file_->RegisterHandler(id, SensorHandler(definition.dataType), DatalogHandlerKind::immediate);
            BindSensor(id, target_->SensorData().AddSensor(entry->clientName, entry->unitSymbol, entry->unitM,
                                                                entry->unitB));
            break;
        case kLogTypeJobSwitch: file_->RegisterHandler(id, &OnJobSwitch, DatalogHandlerKind::jobSwitch); break;
        case kLogTypeGenericString:
            file_->RegisterHandler(id, &OnString, DatalogHandlerKind::stringValue);
            attributePathById_[id] = entry->clientName;
            break;
        case kLogTypeAccumulator:
            file_->RegisterHandler(id, &OnAccumulator, DatalogHandlerKind::accumulator);
            accumulatorById_[id] = entryIndex;
            break;
        default: break;
        }
    } else if (entry == nullptr && definition.IsNumeric()) {
        file_->RegisterHandler(id, SensorHandler(definition.dataType), DatalogHandlerKind::immediate);
        BindSensor(id, target_->SensorData().AddSensor(logName, u"", 1.0, 0));
    } else {
        // No meaning here (or one its data type cannot carry): the samples of the
        // identifier are dropped unseen, also when an earlier definition gave it
        // a handler.
        file_->RegisterHandler(id, nullptr, DatalogHandlerKind::immediate);
    }
}

void clsDatalogParser::HandleTime(const clsTimeDatalogSample& time) {
    // 10957 days lie between 1970-01-01 and 2000-01-01.
    const std::int64_t newBase = (static_cast<std::int64_t>(time.days) + 10957) * 86400 +
                                 static_cast<std::int64_t>(time.minutesOffset) * 60 +
                                 static_cast<std::int64_t>(time.millisecondOfDay / 1000) -
                                 static_cast<std::int64_t>(time.timeStamp / 1000);
    if (currentJob_ != nullptr) currentJob_->AddInterval(intervalStart_, lastSensorTime_, baseTime_);
    baseTime_ = newBase;
    intervalStart_ = time.timeStamp;
}

void clsDatalogParser::UnmappedSensor() { PrintDiagnostic("Found an unmapped sensor value\n"); }

void clsDatalogParser::HandleSensor(const clsNumberSample& sample) {
    switch (sample.TypeCode()) {
    case kTypeSignedInt8: HandleSensorOf(static_cast<const clsSignedInt8DatalogSample&>(sample)); break;
    case kTypeUnsignedInt8: HandleSensorOf(static_cast<const clsUnsignedInt8DatalogSample&>(sample)); break;
    case kTypeSignedInt16: HandleSensorOf(static_cast<const clsSignedInt16DatalogSample&>(sample)); break;
    case kTypeUnsignedInt16: HandleSensorOf(static_cast<const clsUnsignedInt16DatalogSample&>(sample)); break;
    case kTypeSignedInt32: HandleSensorOf(static_cast<const clsSignedInt32DatalogSample&>(sample)); break;
    case kTypeUnsignedInt32: HandleSensorOf(static_cast<const clsUnsignedInt32DatalogSample&>(sample)); break;
    case kTypeFloat: HandleSensorOf(static_cast<const clsFloatDatalogSample&>(sample)); break;
    case kTypeDouble: HandleSensorOf(static_cast<const clsDoubleDatalogSample&>(sample)); break;
    default: break;
    }
}

void clsDatalogParser::HandleString(const clsStringDatalogSample& sample) {
    auto path = attributePathById_.find(sample.variableId);
    if (path == attributePathById_.end()) {
        PrintDiagnostic("Found an unmapped string value\n");
        return;
    }
    if (currentJob_ == nullptr) {
        HoldString(sample, path->second);
        return;
    }
    if (clsJobAttribute* attribute = currentJob_->FindByPath(path->second)) attribute->SetValue(sample.text, true);
    // The latest value of identifiers 1 to 4 replaces the first held one of the
    // identifier, so that the jobs that become current later get it.
    if (sample.variableId >= 1 && sample.variableId <= 4) {
        auto first = firstHeldById_.find(sample.variableId);
        if (first != firstHeldById_.end()) {
            auto& held = heldStrings_[first->second];
            if (held.get() != &sample) held = std::make_unique<clsStringDatalogSample>(sample);
            return;
        }
        // Its value was just accepted by the current job: it counts as handed over.
        HoldString(sample, path->second);
        if (heldHandedOver_ + 1 == heldStrings_.size()) heldHandedOver_ = heldStrings_.size();
    }
}

void clsDatalogParser::HandleJobSwitch(const clsStringDatalogSample& sample) {
    if (currentJob_ != nullptr) currentJob_->AddInterval(intervalStart_, sample.timeStamp, baseTime_);
    intervalStart_ = sample.timeStamp;
    std::u16string name = sample.text;
    datalog_format::TrimTrailingBlanks(name);
    if (std::u16string_view(name).substr(0, kStopped.size()) == kStopped) {
        currentJob_ = nullptr;
        return;
    }
    currentJob_ = target_->FindOrCreateJob(name);
    if (clsJobAttribute* attribute = currentJob_->FindAttribute(u"name")) attribute->SetValue(name, true);
    // The held texts go to the new job.
    HandHeldStringsOver();
}

clsDoubleAttribute* clsDatalogParser::FindAccumulatorTotal(std::u16string_view name, std::size_t entryIndex) {
    clsJobObject* actualData = currentJob_->FindChild(u"actual_data");
    auto* list = actualData != nullptr ? dynamic_cast<clsListObject*>(actualData->FindChild(u"accumulators")) : nullptr;
    if (list == nullptr) return nullptr;
    clsJobObject* element = nullptr;
    for (std::int32_t i = 0; i < list->GetChildCount() && element == nullptr; ++i) {
        clsJobObject* item = list->GetChild(i);
        const clsJobAttribute* itemName = item->FindAttribute(u"name");
        if (itemName != nullptr && EqualsIgnoringCase(itemName->GetValue(), name)) element = item;
    }
    if (element == nullptr) {
        const AttributeMapEntry& entry = entries_[entryIndex];
        element = list->AddItem();
        auto set = [element](std::u16string_view attribute, std::u16string_view value) {
            if (clsJobAttribute* a = element->FindAttribute(attribute)) a->SetValue(value, false);
        };
        set(u"name", entry.clientName);
        set(u"total", u"0");
        set(u"unit", entry.unitSymbol);
        set(u"unit_id", u"-1");
        set(u"id", UnsignedText(static_cast<std::uint32_t>(entryIndex)));
    }
    return dynamic_cast<clsDoubleAttribute*>(element->FindAttribute(u"total"));
}

void clsDatalogParser::HandleAccumulator(const clsNumberSample& sample) {
    auto found = accumulatorById_.find(sample.variableId);
    if (found == accumulatorById_.end() || found->second >= entries_.size()) return;
    const std::size_t entryIndex = found->second;
    const AttributeMapEntry& entry = entries_[entryIndex];
    if (currentJob_ == nullptr) return;

    // The total of this accumulator in the current job: found once per job and
    // entry (and again when a reloaded map gives the entry another name), since
    // list elements are only ever added and never move.
    if (entryIndex >= accumulatorTotals_.size()) accumulatorTotals_.resize(entryIndex + 1);
    AccumulatorTotal& cached = accumulatorTotals_[entryIndex];
    if (cached.job != currentJob_ || cached.name != entry.clientName) {
        cached.total = FindAccumulatorTotal(entry.clientName, entryIndex);
        cached.job = currentJob_;
        cached.name = entry.clientName;
    }
    clsDoubleAttribute* total = cached.total;
    if (total == nullptr) return;

    const double reading = sample.GetValue() * entry.unitM + entry.unitB;
    // Readings pair up: the first of a pair is remembered, the second adds the
    // advance since the first.
    if (!total->hasLastReading) {
        total->lastReading = reading;
        total->hasLastReading = true;
        return;
    }
    const double sum = clsDoubleAttribute::ReadValue(total->GetValue()) + (reading - total->lastReading);
    total->SetValue(FixedText(sum), false);
}
