// Listings as a table, CSV or JSON.
#include "tools/vexa/cli/listing.h"

#include <algorithm>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"

namespace vexa {

namespace {

// The columns a cell of UTF-8 text takes.
std::size_t Cells(const std::string& s) {
    // Counts code points, so an accented letter stored as two bytes (C3 A9) adds 1: continuation
    // bytes look like 10xxxxxx and are skipped by the mask.
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Any format other than "json" or "csv" falls through to the table, without an error.
void PrintListing(const Listing& listing, const std::string& format) {
    const auto& keys = listing.keys;
    if (format == "json") {
        Write("[");
        for (std::size_t i = 0; i < listing.rows.size(); ++i) {
            const auto& r = listing.rows[i];
            Write(i ? ",\n  {" : "\n  {");
            // Keys drive the loop: a short row gets empty strings for its missing cells, and cells
            // beyond the keys are dropped.
            for (std::size_t k = 0; k < keys.size(); ++k)
                Write(k ? ", " : ""), Write(JsonString(keys[k])), Write(": "),
                    Write(JsonString(k < r.size() ? r[k] : std::string()));
            Write("}");
        }
        Write(listing.rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    if (format == "csv") {
        for (std::size_t k = 0; k < keys.size(); ++k) Write(k ? "," : ""), Write(CsvField(keys[k]));
        Write("\n");
        for (const auto& r : listing.rows) {
            // Unlike JSON, a CSV row keeps its own length and is neither padded nor cut to the
            // header.
            for (std::size_t k = 0; k < r.size(); ++k) Write(k ? "," : ""), Write(CsvField(r[k]));
            Write("\n");
        }
        return;
    }
    const std::size_t columns = listing.captions.size();
    std::vector<std::size_t> width(columns);
    for (std::size_t k = 0; k < columns; ++k) width[k] = Cells(listing.captions[k]);
    for (const auto& r : listing.rows)
        for (std::size_t k = 0; k < columns && k < r.size(); ++k) width[k] = std::max(width[k], Cells(r[k]));
    auto line = [&](const std::vector<std::string>& r) {
        std::string text;
        for (std::size_t k = 0; k < columns && k < r.size(); ++k) {
            text += r[k];
            // The last cell gets no padding, so lines don't end in spaces. The unsigned
            // subtraction cannot wrap, because each text printed was measured above: width 5 and a
            // 3-cell text give 4 spaces.
            if (k + 1 < columns && k + 1 < r.size()) text += std::string(width[k] - Cells(r[k]) + 2, ' ');
        }
        Write(text + "\n");
    };
    line(listing.captions);
    for (const auto& r : listing.rows) line(r);
}

}  // namespace vexa
