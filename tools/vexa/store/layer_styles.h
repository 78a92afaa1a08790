#pragma once
// The layers' default styles, in the table a GIS reads when it opens a layer of the
// GeoPackage (`layer_styles`, one QML document a row), so that the as-applied map opens
// in its colours with its legend.

#include <sqlite3.h>

#include <string>

namespace vexa {

// The QML style of each layer (record, track, swath, coverage) for the store as it is:
// the swaths and records are graduated on the first rate per area in classes from the
// swaths' values (the 2nd to the 98th percentile cut into equal classes with rounded
// breaks, the outer classes open), or, without one, drawn by whether the machine is in
// operation. Beside the defaults, a style of the swaths and one of the records for each
// other channel the swaths hold values of (every further rate per area, then the module's
// channels), named "vexa: CHANNEL (UNIT)", which a GIS offers in its list of the layer's
// styles. Made when missing (the table and its entry in gpkg_contents included),
// rewritten only where it changed, a channel's styles removed once it has no values; a
// style a user made the default keeps that place.
void RefreshLayerStyles(sqlite3* db, const std::string& path);

// The QML of one layer's style as RefreshLayerStyles writes it (empty for another table).
std::string LayerStyleQml(sqlite3* db, const std::string& table);

}  // namespace vexa
