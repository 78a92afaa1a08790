#pragma once
// What one datalog file yields: the jobs found in it, the decoded sensor data and
// at most one sample iterator over that data. Jobs are created on demand, by name,
// as the datalog parser meets them; every job created while a file is loaded
// remembers that file's path.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datalog/parse_target.h"
#include "datalog/sample_iterator.h"
#include "datalog/sensor_data.h"
#include "job/job_object.h"

class clsJobRepository : public clsParseTarget {
public:
    clsJobRepository();
    // Destroys every job, the sample iterator and the sensor data.
    virtual ~clsJobRepository();
    clsJobRepository(const clsJobRepository&) = delete;
    clsJobRepository& operator=(const clsJobRepository&) = delete;

    // Parses one binary datalog file into the repository. A file that cannot be
    // opened for reading is skipped without a word; failures of the parse
    // (attribute map, attribute validation) pass to the caller as CTELOException.
    // Several files may be loaded in turn: jobs of one name collect the data of
    // all of them and keep the path of the file in which they first appeared.
    void Load(std::u16string_view path);

    std::int32_t GetJobCount() const { return static_cast<std::int32_t>(jobs_.size()); }
    // Null when the index is negative or not below the count.
    clsJob* GetJob(std::int32_t index) const;

    // The job whose object name equals `name` exactly (case-sensitive); otherwise
    // a new job with the current source as its sourcePath, that object name and
    // its "name" attribute set with validation (a name over 50 code units raises
    // "The text value is too long for attribute name" and adds no job).
    clsJob* FindOrCreateJob(std::u16string_view name) override;

    std::int32_t GetSensorCount() const { return static_cast<std::int32_t>(sensorData_.SensorCount()); }
    // Null when the index is out of range.
    const std::u16string* GetSensorName(std::int32_t index) const;
    const std::u16string* GetSensorUnit(std::int32_t index) const;

    // Replaces the repository's iterator by a new one: -1 for all samples, else
    // the samples of the job at that index; null (and no iterator kept) for any
    // other index. The iterator stays valid until the next call or the
    // repository's destruction.
    clsSampleIterator* CreateSampleIterator(std::int32_t jobIndex);

    clsSensorData& SensorData() override { return sensorData_; }
    const clsSensorData& SensorData() const { return sensorData_; }
    // The path of the file being loaded; empty outside Load.
    const std::u16string& CurrentSource() const { return currentSource_; }

private:
    std::vector<std::unique_ptr<clsJob>> jobs_;
    // The jobs by object name, so that a switch finds its job in constant time.
    std::unordered_map<std::u16string, clsJob*> jobsByName_;
    clsSensorData sensorData_;
    std::unique_ptr<clsSampleIterator> iterator_;
    std::u16string currentSource_;
};
