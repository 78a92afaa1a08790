#pragma once
// A listing of rows (vexa scan's tasks, vexa batches' batches) written to Out() in one
// of three formats: "table" (aligned columns under the captions), "csv" (RFC 4180, the
// keys as its header) or "json" (an array of objects by key, every value a string).

#include <string>
#include <vector>

namespace vexa {

struct Listing {
    std::vector<std::string> keys;      // for CSV and JSON
    std::vector<std::string> captions;  // for the table: one per key, or fewer (the
                                        // table then shows only the first columns)
    std::vector<std::vector<std::string>> rows;
};

void PrintListing(const Listing& listing, const std::string& format);

}  // namespace vexa
