// The store a name names.
#include "tools/vexa/store/open_store.h"

#include <algorithm>
#include <cctype>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/store.h"
#ifndef _WIN32
#include "tools/vexa/store/server_store.h"
#endif

namespace vexa {

namespace {

// Picks the engine by how a store's name begins: a server prefix in either case leads to
// ServerStore, or to Fail on Windows, and any other name is opened by Store as a GeoPackage's
// path.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

// Only the beginning counts, so "PG:dbname=fields" names a server while a file called "pg.gpkg"
// does not.
bool IsServerStoreName(std::string_view text) {
    return StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://") ||
           StartsWithNoCase(text, "pg:");
}

std::unique_ptr<StoreEngine> OpenStore(const std::string& name, bool forWriting) {
    if (IsServerStoreName(name)) {
#ifdef _WIN32
        // Fail must not return here, or the server's name would go on to be opened as a file.
        Fail("the team store on a PostgreSQL server is for the Linux build of vexa; vexa.exe keeps the GeoPackage "
             "store (a file whose name ends in .gpkg)");
#else
        return std::make_unique<ServerStore>(name, forWriting ? ServerStore::Access::Write : ServerStore::Access::Read);
#endif
    }
    return std::make_unique<Store>(name, forWriting ? Store::Access::Write : Store::Access::Read);
}

}  // namespace vexa
