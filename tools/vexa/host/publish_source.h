#pragma once
// The host's data set for publishing, read from a JSON file:
//   { "entries": [ {"name", "node", "ref", "selected", "owner"} ... ],
//     "nodes":   [ {"key", "name", "level", "parent"} ... ],
//     "refs":    [ {"key", "name"} ... ],
//     "owners":  [ {"key", "name", "node", "ref"} ... ],
//     "aliases": [ {"key", "name"} ... ] }
// A key that names nothing is an absent object, as the host would answer. A missing
// "entries" or "owners" array is an absent list; missing maps are empty.

#include <string>

#include "tools/vexa/host/com_base.h"

namespace vexa {

struct PublishDataSet;

// Reads and checks the data set; raises Failure naming the file, the place and the
// reason.
CComRef<IqePublishSource> LoadPublishSource(const std::string& path);

}  // namespace vexa
