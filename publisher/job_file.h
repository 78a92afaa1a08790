#pragma once
// The console job file, JOBFILE.hx3: the list of jobs the in-cab console offers.
//
// Layout (little-endian, no alignment, no count, no checksum):
//   header  "HRVX3", then 1 and 0 as unsigned 16-bit words (9 bytes)
//   records back to back to the end of the file, each
//           tag (unsigned 32-bit, 1), then name, refName, farmName, fieldName and
//           level100Name, each as its bytes and one NUL (1 to 16 bytes)
// Texts are converted to the ANSI code page and cut to 15 bytes.
//
// The writer walks the host's data set in two passes: one record per selected entry,
// then one per owner that has no entries. The farm, field and level 0x100 names come
// from the node hierarchy above the entry's or owner's node.
//
// The file is built under a new name in the target folder and renamed over
// JOBFILE.hx3 only once both passes and every write succeeded, so the console never
// finds a cut-off job list and a failed publish keeps the last good file.

#include <cstdio>
#include <string>
#include <string_view>

#include "host/publish_source.h"

inline constexpr char16_t kJobFileName[] = u"JOBFILE.hx3";

// The description a failed write, flush or rename is reported with, the system's reason
// after it ("The job file could not be written. No space left on device.").
inline constexpr char16_t kJobFileWriteFailed[] = u"The job file could not be written.";

// Opens a new file for binary writing; fails (with errno EEXIST) when a file of that
// name exists already, so that the writer can try the next name. The path is UTF-8.
using JobFileOpener = std::FILE* (*)(const std::string& path);
std::FILE* OpenNewJobFile(const std::string& path);

// The job file's path in folder: the folder, "/" and the file name. The separator is
// always inserted, also after a folder that ends with one.
std::u16string JobFilePath(std::u16string_view folder);

// Writes the job file of source into folder.
// Returns false when the file cannot be created (a missing folder, a folder text that
// cannot name a file): nothing is written and nothing is reported. Returns true when
// the file is complete and in place. Otherwise raises, and the previous job file, if
// any, is left as it was and no new file remains:
//   a failed host call            CHResultError with the host's HRESULT and error information
//   a null required object        CHResultError(E_POINTER)
//   a failed write, flush, rename CHResultError with kJobFileWriteFailed and the system's
//                                 reason as description
//   a null source                 std::invalid_argument
// open creates the new file; tests pass their own to make writes fail.
bool WriteJobFile(std::u16string_view folder, IqePublishSource* source, JobFileOpener open = OpenNewJobFile);
