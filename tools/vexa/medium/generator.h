#pragma once
// The making of a synthetic but realistic console medium: datalogs of a sprayer working
// a field and the attribute map that decodes them. The same options give the same bytes.

#include <cstdint>
#include <string>

namespace vexa {

struct MediumOptions {
    int files = 2;           // datalogs, LOG0001.acf on
    double minutes = 10;     // logged in each
    double hz = 5;           // the sensors' logging rate
    std::uint64_t seed = 1;
};

// Writes the datalogs into OUTDIR/medium and the matching OUTDIR/config/a2_attribute_map.xml
// (the folders made as needed), a status line naming each file as it is written and a last
// one with the count and size of the datalogs. Fails with a message naming the file or
// folder that cannot be written.
void GenerateMedium(const std::string& outDir, const MediumOptions& options);

}  // namespace vexa
