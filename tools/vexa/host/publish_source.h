#pragma once
// The host's data set for publishing, read from a JSON file:
//   { "entries": [ {"name", "node", "ref", "selected", "owner"} ... ],
//     "nodes":   [ {"key", "name", "level", "parent"} ... ],
//     "refs":    [ {"key", "name"} ... ],
//     "owners":  [ {"key", "name", "node", "ref"} ... ],
//     "aliases": [ {"key", "name"} ... ] }
// A key that names nothing is an absent object, as the host would answer. A missing
// "entries" or "owners" array is an absent list; missing maps are empty.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/vexa/host/com_base.h"

namespace vexa {

struct PublishDataSet;

// A text of the data set that the job file cannot hold whole: each of a record's texts
// is at most 15 bytes in the ANSI code page, and ends at a zero code unit.
struct CutText {
    std::string field;                 // name, ref, farm, field or level100, as vexa jobfile names them
    std::string given;                 // the text in the data set
    std::string written;               // the text in the job file, as vexa jobfile reads it back
    bool atZero = false;               // cut at a zero code unit, not at the field's length
    std::vector<std::size_t> records;  // the records of the job file that hold it, from 1
    std::string source;                // what the first of them comes from: entry 2 "NAME", owner "KEY"
};

// The field length of the job file's texts, in bytes.
inline constexpr std::size_t kJobFileTextBytes = 15;

// Reads and checks the data set; raises Failure naming the file, the place and the
// reason. With cut, also lists the texts that the job file written from it cuts (one
// each, in the order of their first record): the records the publisher writes, one per
// selected entry and then one per owner without entries, with the names of the nodes
// above each, measured against the field length in the ANSI code page in use.
CComRef<IqePublishSource> LoadPublishSource(const std::string& path, std::vector<CutText>* cut = nullptr);

}  // namespace vexa
