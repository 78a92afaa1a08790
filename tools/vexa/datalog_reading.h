#pragma once
// Reading a datalog sample by sample in file order, for the offline commands: every
// identifier gets an immediate handler (definitions add theirs as they arrive), so the
// reader hands over each sample as it reads it, and resynchronises after damage.

#include <functional>
#include <memory>
#include <string>

#include "datalog/datalog_file.h"

namespace vexa {

// True when the file looks like the text encoding (its first line "digits,digits,").
bool LooksLikeText(const std::string& path);
// A reader for the file's encoding, opened; raises Failure naming the file.
std::unique_ptr<clsDatalogFile> OpenDatalog(const std::string& path);
// Calls f for every sample in file order. Returns the number of resynchronisations
// (the reader's diagnostics are passed to stderr).
int ForEachSample(clsDatalogFile& file, const std::function<void(const clsDatalogSample&)>& f);

}  // namespace vexa
