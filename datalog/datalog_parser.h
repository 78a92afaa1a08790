#pragma once
// The datalog parser: one pass over one binary datalog into a parse target (the
// job repository). It binds every variable, when its definition arrives, to a
// handler chosen by the attribute map and lets the datalog reader call those
// handlers:
//
//   - sensors (and numeric variables the map does not know): scaled readings
//     into the target's sensor data;
//   - the job-switch variable: a text selects (or creates) the current job, a
//     text beginning with "STOPPED " ends it; every switch closes the current
//     job's interval;
//   - texts: into an attribute of the current job by its path; texts that arrive
//     before a job is current are held and applied to every job that becomes
//     current, until the next variable definition;
//   - accumulators: readings pair up, and each pair adds its advance to the total
//     of the job's accumulator of that name.
//
// A time sample sets the base time (the calendar time at which the log clock read
// 0) and closes the current job's interval at the last sensor reading; a version
// sample reloads the attribute map.
//
// A variable whose data type does not fit the meaning the map gives it (a text
// mapped to a sensor or an accumulator, a number mapped to the job switch) gets
// no handler: its samples change nothing. Every handler also checks the class of
// the sample it is given, since a definition can give any identifier, the
// reserved ones included, another data type.
//
// Diagnostics ("Found an unmapped sensor value", "Found an unmapped string
// value") go to standard output, or to the thread's sink (datalog/diagnostics.h). Errors of the attribute map and of attribute
// validation end the pass and reach the caller of Parse; the file is closed on
// the way.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datalog/attribute_map.h"
#include "datalog/datalog_file.h"
#include "datalog/parse_target.h"
#include "datalog/sensor_data.h"

class clsDoubleAttribute;
class clsJob;

class clsDatalogParser {
public:
    clsDatalogParser();
    virtual ~clsDatalogParser();
    clsDatalogParser(const clsDatalogParser&) = delete;
    clsDatalogParser& operator=(const clsDatalogParser&) = delete;

    // One pass over the binary datalog at `path` into `target`. A file that
    // cannot be opened adds nothing.
    void Parse(clsParseTarget& target, std::u16string_view path);

    // The attribute map (filled by LoadDecoderConfiguration and LoadAttributeMap).
    std::vector<AttributeMapEntry>& Entries() { return entries_; }
    const std::vector<AttributeMapEntry>& Entries() const { return entries_; }
    // The target of the pass; null outside Parse.
    clsParseTarget* Target() const { return target_; }
    // The job that receives data; null before the first job switch and after a stop.
    clsJob* CurrentJob() const { return currentJob_; }
    std::int64_t BaseTime() const { return baseTime_; }

private:
    static void OnDefinition(const clsDatalogSample& sample, void* context);
    static void OnTime(const clsDatalogSample& sample, void* context);
    static void OnVersion(const clsDatalogSample& sample, void* context);
    static void OnSensor(const clsDatalogSample& sample, void* context);
    template <typename Sample>
    static void OnSensorOf(const clsDatalogSample& sample, void* context);
    static DatalogHandler SensorHandler(std::uint32_t dataType);
    static void OnJobSwitch(const clsDatalogSample& sample, void* context);
    static void OnString(const clsDatalogSample& sample, void* context);
    static void OnAccumulator(const clsDatalogSample& sample, void* context);

    void HandleDefinition(const clsVariableDefinitionDatalogSample& definition);
    void HandleTime(const clsTimeDatalogSample& time);
    void HandleSensor(const clsNumberSample& sample);
    template <typename Sample>
    void HandleSensorOf(const Sample& sample) {
        const std::int64_t index = FindSensor(sample.variableId);
        if (index < 0) {
            UnmappedSensor();
            return;
        }
        sensorData_->AddRawValue(baseTime_, sample.timeStamp, sample.value, static_cast<std::uint32_t>(index));
        lastSensorTime_ = sample.timeStamp;
    }
    static void UnmappedSensor();
    void HandleJobSwitch(const clsStringDatalogSample& sample);
    void HandleString(const clsStringDatalogSample& sample);
    void HandleAccumulator(const clsNumberSample& sample);

    // The "total" attribute of the current job's accumulator of that name (found
    // ignoring case, added when absent), or null without an accumulator list.
    clsDoubleAttribute* FindAccumulatorTotal(std::u16string_view name, std::size_t entryIndex);
    void BindSensor(std::uint32_t id, std::uint32_t sensorIndex);
    // The sensor index bound to an identifier, or -1.
    std::int64_t FindSensor(std::uint32_t id) const {
        if (id < sensorByIdDirect_.size()) return sensorByIdDirect_[id];
        auto it = sensorByIdOther_.find(id);
        return it == sensorByIdOther_.end() ? -1 : it->second;
    }

    std::int64_t baseTime_ = 0;
    clsDatalogFile* file_ = nullptr;
    clsParseTarget* target_ = nullptr;
    clsSensorData* sensorData_ = nullptr;  // the target's, for the pass
    clsJob* currentJob_ = nullptr;
    std::vector<AttributeMapEntry> entries_;
    // Identifiers bound to sensors: small identifiers index a flat table (-1:
    // none), the others go through a hash map.
    std::vector<std::int64_t> sensorByIdDirect_;
    std::unordered_map<std::uint32_t, std::uint32_t> sensorByIdOther_;
    std::unordered_map<std::uint32_t, std::u16string> attributePathById_;
    std::unordered_map<std::uint32_t, std::size_t> accumulatorById_;
    std::uint32_t lastSensorTime_ = 0;
    std::uint32_t intervalStart_ = 0;
    std::vector<std::unique_ptr<clsStringDatalogSample>> heldStrings_;
    // An index of the held texts, so that handing them to a new job costs the
    // number of attribute paths they fill, not the number of texts: for each path
    // the position of its last held text, for each identifier the position of its
    // first, and how many texts from the start were handed to a job once already
    // (every later hand-over of those gives the same result as the last text of each
    // path, since their values were accepted then).
    std::unordered_map<std::u16string, std::size_t> lastHeldByPath_;
    std::unordered_map<std::uint32_t, std::size_t> firstHeldById_;
    std::size_t heldHandedOver_ = 0;
    std::vector<std::size_t> handOverOrder_;  // reused
    void HoldString(const clsStringDatalogSample& sample, const std::u16string& path);
    void ClearHeldStrings();
    void HandHeldStringsOver();
    // Per accumulator entry, its total in the job it last went to.
    struct AccumulatorTotal {
        const clsJob* job = nullptr;
        std::u16string name;
        clsDoubleAttribute* total = nullptr;
    };
    std::vector<AccumulatorTotal> accumulatorTotals_;
};
