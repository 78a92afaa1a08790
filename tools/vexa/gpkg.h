#pragma once
// The GeoPackage side of the store: geometry blobs (the GeoPackage header followed by
// little-endian WKB), the spatial reference systems, the R-tree spatial index of a
// feature table and the SQL functions its triggers call.

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace vexa {

inline constexpr std::int32_t kGpkgApplicationId = 0x47504B47;  // "GPKG"
inline constexpr int kGpkgUserVersion = 10400;                  // GeoPackage 1.4
inline constexpr std::int32_t kWgs84 = 4326;

struct LonLat {
    double x = 0.0, y = 0.0;
};

// A point in EPSG:4326; a NaN coordinate makes the empty point.
std::string PointBlob(double x, double y);
// A line string with its envelope; an empty list makes the empty line string.
std::string LineStringBlob(const std::vector<LonLat>& points);

// The three spatial reference systems every GeoPackage holds (EPSG:4326, the undefined
// cartesian and the undefined geographic one).
extern const char* const kGpkgCoreSchema;
// The R-tree of a feature table's geometry column and the triggers that keep it up to
// date (the spatial index extension); table and column are plain identifiers.
std::string RtreeSchema(const std::string& table, const std::string& column, const std::string& idColumn);

// ST_IsEmpty, ST_MinX, ST_MaxX, ST_MinY and ST_MaxY on geometry blobs, which the R-tree
// triggers call; any SQLite client that changes a feature table needs them (GDAL has its
// own).
void RegisterGeometryFunctions(sqlite3* db);

}  // namespace vexa
