// What names a store that vexa import may make or write.
#include "tools/vexa/cli/store_name.h"

#include <cctype>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/open_store.h"
#ifndef _WIN32
#include "tools/vexa/store/server_store.h"
#endif

namespace vexa {

namespace {

// The file name's extension in lower case, with its dot ("" for none).
std::string Extension(const std::string& name) {
    // Both separators count on every system, so a dot in a folder's name is not taken for the
    // extension: "a.gpkg/data" gives "".
    const std::size_t slash = name.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    // A leading dot marks a hidden file, not an extension: a file named just ".gpkg" yields "" and
    // so names no store.
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = file.substr(dot);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

bool NamesStore(const std::string& name) { return IsServerStoreName(name) || Extension(name) == ".gpkg"; }

// Returns only for an accepted name; each refusal leaves through Usage.
void ExpectStoreName(const std::string& command, const std::string& option, const std::string& name) {
    // Tested before the extension, since a server URI whose database name ends in .gpkg would
    // otherwise pass as a file.
    if (IsServerStoreName(name)) {
        std::string message = command;
        message.append(": ").append(option).append(" ");
#ifdef _WIN32
        Usage(message.append(name).append(": the team store on a PostgreSQL server is for the Linux build of vexa; "
                                          "vexa.exe keeps the GeoPackage store (a file whose name ends in .gpkg)"));
#else
        ServerAddress address;
        try {
            address = ParseServerAddress(name);
        } catch (const Failure& f) {
            // The name is not added to this message: it could not be parsed, so whether it holds a
            // password is unknown.
            Usage(message.append("(a server store): ").append(f.message));
        }
        // A password in the store's name would stand in the shell's history, the process
        // list and every message that names the store.
        if (address.hasPassword)
            Usage(message.append(address.shown).append(": a password in the store's name is refused (it would show in "
                                                      "the process list and the shell's history); give it in the "
                                                      "environment (PGPASSWORD) or in ~/.pgpass"));
        return;
#endif
    }
    if (Extension(name) == ".gpkg") return;
    const std::string extension = Extension(name);
    // The extension, already in lower case, picks the hint: "Records.CSV" is pointed to --csv,
    // while "records.shp" or a name without an extension gets the ogr2ogr advice.
    std::string message = command;
    message.append(": ").append(option).append(" ").append(name);
    message.append(": a store is a GeoPackage file, whose name ends in .gpkg; ");
    if (extension == ".csv")
        message.append("--csv FILE writes the records as CSV");
    else if (extension == ".geojson" || extension == ".json")
        message.append("--geojson FILE writes the records as GeoJSON");
    else
        message.append("ogr2ogr converts a store to other formats (ogr2ogr -f FORMAT OUT STORE.gpkg)");
    Usage(message);
}

}  // namespace vexa
