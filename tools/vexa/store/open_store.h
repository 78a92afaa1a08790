#pragma once
// Opens the store a name names: a GeoPackage file (store.h), or on Linux a schema on a
// PostgreSQL server (server_store.h), named by a postgresql:// or postgres:// URI or a
// "PG:" connection text as GDAL takes it. vexa.exe keeps the GeoPackage store alone and
// refuses a server name with that said.

#include <memory>
#include <string>
#include <string_view>

#include "tools/vexa/store/store_engine.h"

namespace vexa {

// Whether a store argument names a server store (whatever the build).
bool IsServerStoreName(std::string_view text);

// Opens the store named: for writing (nothing is written before Begin; a missing
// GeoPackage is made empty), or for reading.
std::unique_ptr<StoreEngine> OpenStore(const std::string& name, bool forWriting);

}  // namespace vexa
