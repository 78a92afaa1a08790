// The job whose name the decoding refuses.
#include "tools/vexa/medium/job_names.h"

#include <limits>

#include "job/job_attribute.h"
#include "job/job_object.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"
#include "xml/telo_exception.h"

namespace vexa {

// Measures each job name against the job model's length limit as the decoding asks for it, and
// keeps the first one over. OverlongJobNameOf runs a whole decoding through such a repository and
// turns the kept name into a message.
std::size_t TaskNameLimit() {
    static const std::size_t limit = [] {
        clsJob job;
        // A missing attribute or a negative maximum counts as no limit.
        const auto* name = dynamic_cast<const clsTextAttribute*>(job.FindAttribute(u"name"));
        return name && name->GetMaxLength() >= 0 ? static_cast<std::size_t>(name->GetMaxLength())
                                                 : std::numeric_limits<std::size_t>::max();
    }();
    return limit;
}

clsJob* JobNameRepository::FindOrCreateJob(std::u16string_view name) {
    // Noted before the base call, so that the name is kept even when that call throws.
    if (!overlong_ && name.size() > TaskNameLimit()) overlong_ = std::u16string(name);
    return clsJobRepository::FindOrCreateJob(name);
}

std::string OverlongJobNameText(const std::u16string& name) {
    std::string text = "the job name \"";
    text.append(Utf8(name)).append("\" has ").append(std::to_string(name.size()));
    text.append(" characters, more than the ").append(std::to_string(TaskNameLimit()));
    text.append(" a task name may have");
    return text;
}

std::string OverlongJobNameOf(const std::string& datalog) {
    JobNameRepository repository;
    try {
        CaptureStdout([&] { repository.Load(Utf16(datalog)); });
    } catch (...) {
        // The decoding's failure is what the caller reports; only the name is wanted here.
    }
    // Reached after a failed load too; the empty string means no name was over the limit.
    return repository.Overlong() ? OverlongJobNameText(*repository.Overlong()) : std::string();
}

}  // namespace vexa
