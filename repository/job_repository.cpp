/*
 * Turns datalog files into named jobs with sensor data that can be read back by index. Load passes
 * the repository itself to the parser as the parse target, and currentSource_ carries the path
 * from there to the jobs that FindOrCreateJob makes. jobs_ owns the jobs, while jobsByName_ and
 * the iterator work with plain pointers to them, so the destructor drops these two first.
 */
#include "repository/job_repository.h"

#include "datalog/datalog_file.h"
#include "datalog/datalog_parser.h"

clsJobRepository::clsJobRepository() = default;

clsJobRepository::~clsJobRepository() {
    iterator_.reset();
    jobsByName_.clear();
    jobs_.clear();
}

void clsJobRepository::Load(std::u16string_view path) {
    {
        // Only a file that can be opened for reading is parsed.
        clsBinaryDatalogFile probe;
        if (!probe.Open(path)) return;
    }
    currentSource_.assign(path);
    // The current source is cleared however the pass ends.
    struct ClearSource {
        std::u16string& source;
        ~ClearSource() { source.clear(); }
    } clearSource{currentSource_};
    clsDatalogParser parser;
    parser.Parse(*this, path);
}

clsJob* clsJobRepository::GetJob(std::int32_t index) const {
    if (index < 0 || index >= GetJobCount()) return nullptr;
    return jobs_[static_cast<std::size_t>(index)].get();
}

clsJob* clsJobRepository::FindOrCreateJob(std::u16string_view name) {
    if (auto found = jobsByName_.find(std::u16string(name)); found != jobsByName_.end()) return found->second;
    auto job = std::make_unique<clsJob>();
    job->sourcePath = currentSource_;
    job->SetName(name);
    // Validation first: a name the attribute refuses adds no job.
    if (clsJobAttribute* attribute = job->FindAttribute(u"name")) attribute->SetValue(name, true);
    // Taken before the move empties job. The pointer stays good when the vector grows, since only
    // the unique_ptr elements move and not the jobs.
    clsJob* added = job.get();
    jobs_.push_back(std::move(job));
    jobsByName_.emplace(added->GetName(), added);
    return added;
}

const std::u16string* clsJobRepository::GetSensorName(std::int32_t index) const {
    const SensorDefinition* sensor = sensorData_.Sensor(index);
    return sensor != nullptr ? &sensor->name : nullptr;
}

const std::u16string* clsJobRepository::GetSensorUnit(std::int32_t index) const {
    const SensorDefinition* sensor = sensorData_.Sensor(index);
    return sensor != nullptr ? &sensor->unitSymbol : nullptr;
}

clsSampleIterator* clsJobRepository::CreateSampleIterator(std::int32_t jobIndex) {
    // Dropped before the index is checked, so a refused index leaves no iterator: with 3 jobs, 3
    // and -2 both return null and the earlier iterator is gone.
    iterator_.reset();
    if (jobIndex == -1) {
        iterator_ = std::make_unique<clsSampleIterator>(sensorData_, nullptr);
    } else {
        const clsJob* job = GetJob(jobIndex);
        if (job == nullptr) return nullptr;
        iterator_ = std::make_unique<clsSampleIterator>(sensorData_, job);
    }
    return iterator_.get();
}
