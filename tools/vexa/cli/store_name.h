#pragma once
// What names a store that vexa import may make or write: the one place that decides it.

#include <string>

namespace vexa {

// True when `name` names a store: a GeoPackage file, "NAME.gpkg" in any case.
bool NamesStore(const std::string& name);
// Raises a usage error, with a hint for what the name looks like instead (a CSV or
// GeoJSON file, another format), unless `name` names a store; `command` and `option`
// lead the message ("import: -o records.csv: ...").
void ExpectStoreName(const std::string& command, const std::string& option, const std::string& name);

}  // namespace vexa
