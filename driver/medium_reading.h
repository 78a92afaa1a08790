#pragma once
// The reading of a medium's datalogs into one job repository each, on as many
// threads as the machine gives the process (the module's ReadThreads setting, a
// DWORD under HKLM\Software\KRY\QELD, limits them; 1 reads on the calling thread
// alone, 0 or no setting leaves the machine's count).
//
// What the caller sees is what one thread reading the datalogs in turn gives: the
// repositories in the order of the entries, every diagnostic a datalog's reading
// says given out on the calling thread's standard output with that datalog's lines
// together, datalog after datalog in the order of the entries, and the failure of
// the first failing datalog raised on the calling thread, after what the datalogs
// before it said and what it said itself, with the repositories up to and including
// it appended and nothing of the datalogs after it. The readers touch no component
// object and no host: they only load repositories.

#include <memory>
#include <string>
#include <vector>

class clsJobRepository;

// A datalog to read, or (with a note) a line to say in its place instead.
struct MediumEntry {
    std::u16string path;
    std::string note;  // not empty: said as a diagnostic line; nothing is read
};

// The number of readers to use for `datalogs` datalogs: the processors this process
// may run on, at most the ReadThreads setting, at most the datalogs, at least 1.
unsigned ReadThreadCount(std::size_t datalogs);

// Reads the entries in order (see above) on `threads` readers, appending one
// repository per datalog to `repositories`.
void ReadDatalogs(const std::vector<MediumEntry>& entries, unsigned threads,
                  std::vector<std::shared_ptr<clsJobRepository>>& repositories);
