#pragma once
// Reading a datalog sample by sample in file order, for the offline commands: every
// identifier gets an immediate handler (definitions add theirs as they arrive), so the
// reader hands over each sample as it reads it, and resynchronises after damage.

#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datalog/datalog_file.h"
#include "tools/vexa/medium/fingerprint.h"

namespace vexa {

// True when the file looks like the text encoding (its first line "digits,digits,").
bool LooksLikeText(const std::string& path);
// A reader for the file's encoding, opened; raises Failure naming the file.
std::unique_ptr<clsDatalogFile> OpenDatalog(const std::string& path);
// Calls f for every sample in file order. Returns the number of resynchronisations.
// The reader's diagnostic lines (a resynchronisation's) are added to diagnostics, for
// the caller to say (WarnOfLines) once it knows the file is a datalog; left out without it.
int ForEachSample(clsDatalogFile& file, const std::function<void(const clsDatalogSample&)>& f,
                  std::string* diagnostics = nullptr);

// What a datalog's reading showed that a user should hear of: an empty file, a file
// without samples, a file whose end cuts a sample short. One line each, without the
// "vexa: warning: " that goes before them on stderr.
std::vector<std::string> DatalogWarnings(const std::string& path, std::uint64_t size, std::uint64_t samples,
                                         std::int64_t lastGoodPosition, bool text);
// The same for a datalog read here only for them (its diagnostics are not shown again):
// the reader walks its samples without handing them over, a fraction of the module's reading.
std::vector<std::string> DatalogWarnings(const std::string& path);
// The warnings of a datalog and, with `fingerprint`, the fingerprint of its contents
// from the same reading of the file, when that reading took in the whole file as it
// lies (a binary datalog read to its end); without it the caller takes FingerprintOf.
// onRead, when given, hears of every stretch of bytes read (for a progress display); what
// it raises ends the reading and leaves CheckDatalog.
struct DatalogCheck {
    std::vector<std::string> warnings;
    std::optional<Fingerprint> fingerprint;
};
DatalogCheck CheckDatalog(const std::string& path, bool fingerprint,
                          const std::function<void(std::size_t)>& onRead = {});
// CheckDatalog of every datalog of paths, begun at once on threads of their own so that
// the calling thread may do other work while they run, and handed out with HandOut.
// With `threads` 1 (or when not one thread can be had) nothing is begun here, and HandOut
// checks the datalogs one after the other on the calling thread. onRead hears of every
// stretch of bytes read, on the thread that reads it (so it must be safe to call from any
// thread); what it raises ends that datalog's reading, and is raised by HandOut in that
// datalog's turn. No check is begun after one that failed. The destructor abandons the
// checks still running (each ends at its next stretch) and waits for their threads, on
// every way out, also when HandOut was never called or raised.
class DatalogChecks {
public:
    DatalogChecks(std::vector<std::string> paths, bool fingerprint, unsigned threads,
                  std::function<void(std::size_t)> onRead);
    ~DatalogChecks();
    DatalogChecks(const DatalogChecks&) = delete;
    DatalogChecks& operator=(const DatalogChecks&) = delete;
    // True when the checks run on threads of their own (false: HandOut does them).
    bool Running() const;
    // Hands each result to done on the calling thread in the order of paths, once the
    // datalogs before it are done, and raises a check's failure in its turn, the checks of
    // the datalogs before it handed out first. While it waits, the calling thread calls
    // waiting every tenth of a second or so (checking on the calling thread: at every
    // stretch read); what waiting raises (a stop) ends every check at its next stretch and
    // then leaves. Called once.
    void HandOut(const std::function<void()>& waiting,
                 const std::function<void(std::size_t index, DatalogCheck& check)>& done);

private:
    struct Threads;
    std::vector<std::string> paths_;
    bool fingerprint_;
    std::function<void(std::size_t)> onRead_;
    std::unique_ptr<Threads> threads_;  // null when the checks run in HandOut
};
// DatalogChecks on up to `threads` threads (1, or a single datalog: on the calling thread
// alone), handed out at once.
void CheckDatalogs(const std::vector<std::string>& paths, bool fingerprint, unsigned threads,
                   const std::function<void(std::size_t)>& onRead, const std::function<void()>& waiting,
                   const std::function<void(std::size_t index, DatalogCheck& check)>& done);
// Writes each warning to stderr as one line.
void PrintWarnings(const std::vector<std::string>& warnings);

}  // namespace vexa
