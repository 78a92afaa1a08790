#pragma once
// The job whose name the decoding refuses: a task is named after its job, and the job
// model holds a name of a limited length, so a datalog with a job of a longer name
// cannot be read. vexa finds that job to say which it is.

#include <cstddef>
#include <optional>
#include <string>

#include "repository/job_repository.h"

namespace vexa {

// The longest name a task may have (in UTF-16 code units): the job model's limit on a
// job's name.
std::size_t TaskNameLimit();

// A job repository that keeps the first name it refused for its length.
class JobNameRepository : public clsJobRepository {
public:
    clsJob* FindOrCreateJob(std::u16string_view name) override;
    const std::optional<std::u16string>& Overlong() const { return overlong_; }

private:
    std::optional<std::u16string> overlong_;
};

// What to tell of a job name over the limit: the name, its length and the limit.
std::string OverlongJobNameText(const std::u16string& name);

// Why the decoding refuses the datalog when one of its jobs has a name over the limit
// (OverlongJobNameText); empty when none has. The datalog is decoded as the module
// decodes it, through the configured attribute map, without a word on stderr.
std::string OverlongJobNameOf(const std::string& datalog);

}  // namespace vexa
