#pragma once
// Reading a job's descriptive texts by attribute path.

#include <string>
#include <string_view>

#include "job/job_object.h"

// The value of the attribute at `path` when it exists and is not empty, else `fallback`.
inline std::u16string JobText(const clsJobObject& job, std::u16string_view path,
                              std::u16string_view fallback = {}) {
    const clsJobAttribute* attribute = job.FindByPath(path);
    if (attribute && !attribute->GetValue().empty()) return attribute->GetValue();
    return std::u16string(fallback);
}
