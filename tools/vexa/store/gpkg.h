#pragma once
// The GeoPackage side of the store: geometry blobs (the GeoPackage header followed by
// little-endian WKB), the spatial reference systems, the R-tree spatial index of a
// feature table and the SQL functions its triggers call.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

namespace vexa {

inline constexpr std::int32_t kGpkgApplicationId = 0x47504B47;  // "GPKG"
inline constexpr int kGpkgUserVersion = 10300;                  // GeoPackage 1.3
inline constexpr std::int32_t kWgs84 = 4326;

struct LonLat {
    double x = 0.0, y = 0.0;
};

// A time as a GeoPackage DATETIME, ISO 8601 UTC with milliseconds
// ("2024-05-15T06:30:02.000Z"), from seconds since 1970 or from ISO 8601 text without them.
std::string GpkgTime(double secondsSince1970);
std::string GpkgTime(std::string iso);

// The two time texts above for a stream of times, fast: the date part is made once a day.
class TimeText {
public:
    // ISO 8601 UTC as IsoTime gives it ("2024-05-15T06:30:02Z"), or with milliseconds always
    // (a GeoPackage DATETIME). The text lives until the next call.
    const std::string& Iso(double secondsSince1970) { return Make(secondsSince1970, false); }
    const std::string& Gpkg(double secondsSince1970) { return Make(secondsSince1970, true); }

private:
    const std::string& Make(double seconds, bool withMilliseconds);
    std::int64_t day_ = INT64_MIN;
    std::string date_, text_;
};

// A point in EPSG:4326; a NaN coordinate makes the empty point.
std::string PointBlob(double x, double y);
inline constexpr std::size_t kPointBlobSize = 29;
// The same blob written into a buffer of kPointBlobSize bytes.
void PointBlobInto(double x, double y, unsigned char* out);
// A line string with its envelope; an empty list makes the empty line string.
std::string LineStringBlob(const std::vector<LonLat>& points);
// A multi-polygon with its envelope: polygons of rings (the exterior first, then its
// holes), each ring closed (its last point is its first). None makes the empty one.
std::string MultiPolygonBlob(const std::vector<std::vector<std::vector<LonLat>>>& polygons);

// The WKB of a GeoPackage geometry blob (what follows its header and envelope); empty for
// a blob that is none.
std::string_view GpkgBlobWkb(std::string_view blob);
// The polygons of a WKB polygon or multi-polygon (either byte order; a Z or M value is
// skipped): false, with nothing kept, for anything else or a truncated one.
bool ReadPolygonsWkb(std::string_view wkb, std::vector<std::vector<std::vector<std::pair<double, double>>>>& polygons);

// The three spatial reference systems every GeoPackage holds (EPSG:4326, the undefined
// cartesian and the undefined geographic one).
extern const char* const kGpkgCoreSchema;
// The R-tree of a feature table's geometry column and the triggers that keep it up to
// date (the spatial index extension); table and column are plain identifiers.
std::string RtreeSchema(const std::string& table, const std::string& column, const std::string& idColumn);

// The trigger that adds a new row's geometry to the R-tree; an import drops it while it
// writes its records and loads their index in bulk instead.
std::string RtreeInsertTrigger(const std::string& table, const std::string& column, const std::string& idColumn);

struct RtreeEntry {
    std::int64_t id;
    double minX, maxX, minY, maxY;
};
// Adds entries to the R-tree named (a virtual table of SQLite's rtree module, two
// dimensions) straight in its shadow tables. The entries come in ascending order of id,
// above every id the tree holds (the records of an import); anything else is refused
// before the tree is touched. They are packed into full leaves in that order, the levels
// above sort-tile-recursive, until they are few enough for one node; those cells join a
// node on one path down from the root (the way the batch's box grows the tree least),
// which splits in two when it overflows, and a root that overflows is packed one level
// lower under a new root. The cost depends on the number of entries added and the tree's
// depth, never on the entries it holds: the root and the nodes of one path are all that
// is read of it. An empty tree is bulk loaded the same way. Any tree the rtree module
// built or changed can be added to, and the result is one it searches and changes.
void AppendRtree(sqlite3* db, const std::string& rtree, const std::vector<RtreeEntry>& added);

// ST_IsEmpty, ST_MinX, ST_MaxX, ST_MinY and ST_MaxY on geometry blobs, which the R-tree
// triggers call; any SQLite client that changes a feature table needs them (GDAL has its
// own).
void RegisterGeometryFunctions(sqlite3* db);

}  // namespace vexa
