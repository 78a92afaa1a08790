#pragma once
// What names a store that vexa import may make or write: the one place that decides it.

#include <string>

namespace vexa {

// True when `name` names a store: a GeoPackage file, "NAME.gpkg" in any case, or a
// server store (a postgresql:// or postgres:// URI, or a "PG:" connection text).
bool NamesStore(const std::string& name);
// Raises a usage error, with a hint for what the name looks like instead (a CSV or
// GeoJSON file, another format), unless `name` names a store; `command` and `option`
// lead the message ("import: -o records.csv: ..."). A server store's name that libpq
// cannot read, or that holds a password, is refused as well (the password belongs in
// PGPASSWORD or ~/.pgpass; vexa.exe refuses every server store).
void ExpectStoreName(const std::string& command, const std::string& option, const std::string& name);

}  // namespace vexa
