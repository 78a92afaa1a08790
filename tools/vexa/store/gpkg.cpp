// GeoPackage geometry blobs, the core tables and the R-tree spatial index.
#include "tools/vexa/store/gpkg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include <sqlite3.h>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/store/memory_rows.h"

namespace vexa {

namespace {

void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutDouble(std::string& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}
// The same into a buffer: the coordinates of a line string are most of its bytes.
unsigned char* PutDouble(unsigned char* out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) *out++ = static_cast<unsigned char>(bits >> (8 * i));
    return out;
}

// The header: magic "GP", version 0, flags (little endian, the envelope kind, empty),
// the SRS id, the envelope.
void PutHeader(std::string& out, int envelope, bool empty) {
    out += "GP";
    out += '\0';
    out += static_cast<char>(0x01 | (envelope << 1) | (empty ? 0x10 : 0));
    PutU32(out, static_cast<std::uint32_t>(kWgs84));
}

}  // namespace

std::string GpkgTime(std::string iso) {
    if (iso.size() == 20 && iso.back() == 'Z' && iso[10] == 'T') iso.insert(19, ".000");
    return iso;
}
std::string GpkgTime(double seconds) { return GpkgTime(IsoTime(seconds)); }

const std::string& TimeText::Make(double seconds, bool withMs) {
    std::int64_t day;
    int rest, ms;
    if (!SplitTime(seconds, day, rest, ms)) {
        text_ = withMs ? GpkgTime(seconds) : IsoTime(seconds);
        return text_;
    }
    if (day != day_) {
        std::string iso = IsoTime(static_cast<double>(day) * 86400.0);
        date_ = iso.substr(0, iso.find('T') + 1);
        day_ = day;
    }
    char clock[16];
    int h = rest / 3600, m = rest / 60 % 60, sec = rest % 60;
    clock[0] = static_cast<char>('0' + h / 10);
    clock[1] = static_cast<char>('0' + h % 10);
    clock[2] = ':';
    clock[3] = static_cast<char>('0' + m / 10);
    clock[4] = static_cast<char>('0' + m % 10);
    clock[5] = ':';
    clock[6] = static_cast<char>('0' + sec / 10);
    clock[7] = static_cast<char>('0' + sec % 10);
    std::size_t n = 8;
    if (withMs || ms != 0) {
        clock[8] = '.';
        clock[9] = static_cast<char>('0' + ms / 100);
        clock[10] = static_cast<char>('0' + ms / 10 % 10);
        clock[11] = static_cast<char>('0' + ms % 10);
        n = 12;
    }
    clock[n++] = 'Z';
    text_.assign(date_);
    text_.append(clock, n);
    return text_;
}

std::string PointBlob(double x, double y) {
    std::string out;
    out.reserve(kPointBlobSize);
    bool empty = std::isnan(x) || std::isnan(y);
    PutHeader(out, 0, empty);
    out += '\x01';
    PutU32(out, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PutDouble(out, empty ? nan : x);
    PutDouble(out, empty ? nan : y);
    return out;
}

void PointBlobInto(double x, double y, unsigned char* out) {
    // The header and the WKB point's byte order and type are the same for every point:
    // made once, then only the coordinates change.
    static const std::string empty = PointBlob(std::numeric_limits<double>::quiet_NaN(), 0.0);
    static const std::string full = PointBlob(0.0, 0.0);
    if (std::isnan(x) || std::isnan(y)) {
        std::memcpy(out, empty.data(), kPointBlobSize);
        return;
    }
    std::memcpy(out, full.data(), kPointBlobSize - 16);
    unsigned char* p = out + kPointBlobSize - 16;
    for (double v : {x, y}) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) *p++ = static_cast<unsigned char>(bits >> (8 * i));
    }
}

std::string LineStringBlob(const std::vector<LonLat>& points) {
    std::string out;
    out.reserve(8 + 32 + 9 + 16 * points.size());
    if (points.empty()) {
        PutHeader(out, 0, true);
    } else {
        double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
        for (const auto& p : points) {
            minX = std::fmin(minX, p.x);
            maxX = std::fmax(maxX, p.x);
            minY = std::fmin(minY, p.y);
            maxY = std::fmax(maxY, p.y);
        }
        PutHeader(out, 1, false);
        PutDouble(out, minX);
        PutDouble(out, maxX);
        PutDouble(out, minY);
        PutDouble(out, maxY);
    }
    out += '\x01';
    PutU32(out, 2);
    PutU32(out, static_cast<std::uint32_t>(points.size()));
    const std::size_t header = out.size();
    out.resize(header + 16 * points.size());
    auto* at = reinterpret_cast<unsigned char*>(out.data() + header);
    for (const auto& p : points) at = PutDouble(PutDouble(at, p.x), p.y);
    return out;
}

std::string_view GpkgBlobWkb(std::string_view blob) {
    if (blob.size() < 8 || blob[0] != 'G' || blob[1] != 'P') return {};
    static const std::size_t kEnvelopeBytes[] = {0, 32, 48, 48, 64};
    const unsigned kind = (static_cast<unsigned char>(blob[3]) >> 1) & 7;
    if (kind >= std::size(kEnvelopeBytes) || blob.size() < 8 + kEnvelopeBytes[kind]) return {};
    return blob.substr(8 + kEnvelopeBytes[kind]);
}

namespace {

// Reads WKB from the front of a view, in the byte order its geometry names.
struct WkbReader {
    std::string_view in;
    bool little = true;
    bool Take(std::size_t n, unsigned char* out) {
        if (in.size() < n) return false;
        for (std::size_t k = 0; k < n; ++k) out[little ? k : n - 1 - k] = static_cast<unsigned char>(in[k]);
        in.remove_prefix(n);
        return true;
    }
    bool U32(std::uint32_t& v) {
        unsigned char b[4];
        if (!Take(4, b)) return false;
        v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        return true;
    }
    bool Double(double& v) {
        unsigned char b[8];
        if (!Take(8, b)) return false;
        std::memcpy(&v, b, 8);  // little-endian hosts, as every target is
        return true;
    }
    // A geometry's byte order and type: its base type and how many coordinates a point has.
    bool Head(std::uint32_t& base, int& dims) {
        if (in.empty() || static_cast<unsigned char>(in[0]) > 1) return false;
        little = in[0] == 1;
        in.remove_prefix(1);
        std::uint32_t type;
        if (!U32(type)) return false;
        dims = 2;
        if (type & 0x80000000u) ++dims;  // EWKB's Z and M flags
        if (type & 0x40000000u) ++dims;
        type &= 0x0fffffffu;
        if (type >= 3000) dims = 4, type -= 3000;
        else if (type >= 1000) dims = 3, type -= type >= 2000 ? 2000 : 1000;
        base = type;
        return true;
    }
    bool Polygon(int dims, std::vector<std::vector<std::pair<double, double>>>& rings) {
        std::uint32_t count;
        if (!U32(count) || count > in.size() / 4) return false;
        rings.resize(count);
        for (auto& ring : rings) {
            std::uint32_t points;
            if (!U32(points) || points > in.size() / (8u * static_cast<unsigned>(dims))) return false;
            ring.resize(points);
            for (auto& [x, y] : ring) {
                double skip;
                if (!Double(x) || !Double(y)) return false;
                for (int d = 2; d < dims; ++d)
                    if (!Double(skip)) return false;
            }
        }
        return true;
    }
};

}  // namespace

bool ReadPolygonsWkb(std::string_view wkb, std::vector<std::vector<std::vector<std::pair<double, double>>>>& polygons) {
    polygons.clear();
    WkbReader r{wkb};
    std::uint32_t type;
    int dims;
    if (!r.Head(type, dims)) return false;
    bool ok = true;
    if (type == 3) {
        polygons.emplace_back();
        ok = r.Polygon(dims, polygons.back());
    } else if (type == 6) {
        std::uint32_t count;
        ok = r.U32(count) && count <= r.in.size() / 9;
        for (std::uint32_t k = 0; ok && k < count; ++k) {
            std::uint32_t part;
            polygons.emplace_back();
            ok = r.Head(part, dims) && part == 3 && r.Polygon(dims, polygons.back());
        }
    } else {
        ok = false;
    }
    if (!ok) polygons.clear();
    return ok;
}

std::string MultiPolygonBlob(const std::vector<std::vector<std::vector<LonLat>>>& polygons) {
    std::string out;
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    std::size_t points = 0;
    for (const auto& polygon : polygons)
        for (const auto& ring : polygon)
            for (const LonLat& p : ring) {
                minX = std::fmin(minX, p.x);
                maxX = std::fmax(maxX, p.x);
                minY = std::fmin(minY, p.y);
                maxY = std::fmax(maxY, p.y);
                ++points;
            }
    out.reserve(8 + 32 + 9 + 9 * polygons.size() + 16 * points);
    if (points == 0) {
        PutHeader(out, 0, true);
    } else {
        PutHeader(out, 1, false);
        PutDouble(out, minX);
        PutDouble(out, maxX);
        PutDouble(out, minY);
        PutDouble(out, maxY);
    }
    out += '\x01';
    PutU32(out, 6);
    PutU32(out, points == 0 ? 0 : static_cast<std::uint32_t>(polygons.size()));
    if (points == 0) return out;
    for (const auto& polygon : polygons) {
        out += '\x01';
        PutU32(out, 3);
        PutU32(out, static_cast<std::uint32_t>(polygon.size()));
        for (const auto& ring : polygon) {
            PutU32(out, static_cast<std::uint32_t>(ring.size()));
            for (const LonLat& p : ring) {
                PutDouble(out, p.x);
                PutDouble(out, p.y);
            }
        }
    }
    return out;
}

const char* const kGpkgCoreSchema = R"SQL(
CREATE TABLE gpkg_spatial_ref_sys (
  srs_name TEXT NOT NULL,
  srs_id INTEGER PRIMARY KEY,
  organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL,
  definition TEXT NOT NULL,
  description TEXT
);
INSERT INTO gpkg_spatial_ref_sys VALUES
  ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', 'undefined cartesian coordinate reference system'),
  ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', 'undefined geographic coordinate reference system'),
  ('WGS 84 geodetic', 4326, 'EPSG', 4326,
   'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]]',
   'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid');
CREATE TABLE gpkg_contents (
  table_name TEXT NOT NULL PRIMARY KEY,
  data_type TEXT NOT NULL,
  identifier TEXT UNIQUE,
  description TEXT DEFAULT '',
  last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE,
  min_y DOUBLE,
  max_x DOUBLE,
  max_y DOUBLE,
  srs_id INTEGER,
  CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id)
);
CREATE TABLE gpkg_geometry_columns (
  table_name TEXT NOT NULL,
  column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL,
  z TINYINT NOT NULL,
  m TINYINT NOT NULL,
  CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),
  CONSTRAINT uk_gc_table_name UNIQUE (table_name),
  CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id)
);
CREATE TABLE gpkg_extensions (
  table_name TEXT,
  column_name TEXT,
  extension_name TEXT NOT NULL,
  definition TEXT NOT NULL,
  scope TEXT NOT NULL,
  CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name)
);
)SQL";

namespace {
std::string RtreeValues(const std::string& c, const std::string& i) {
    return "VALUES (NEW." + i + ", ST_MinX(NEW." + c + "), ST_MaxX(NEW." + c + "), ST_MinY(NEW." + c + "), ST_MaxY(NEW." +
           c + "));\n";
}
}  // namespace

std::string RtreeInsertTrigger(const std::string& t, const std::string& c, const std::string& i) {
    const std::string r = "rtree_" + t + "_" + c;
    return "CREATE TRIGGER " + r + "_insert AFTER INSERT ON " + t + " WHEN (new." + c +
           " NOT NULL AND NOT ST_IsEmpty(NEW." + c + "))\nBEGIN\n  INSERT OR REPLACE INTO " + r + " " +
           RtreeValues(c, i) + "END;\n";
}

std::string RtreeSchema(const std::string& t, const std::string& c, const std::string& i) {
    const std::string r = "rtree_" + t + "_" + c;
    const std::string values = RtreeValues(c, i);
    std::string s;
    s += "CREATE VIRTUAL TABLE " + r + " USING rtree(id, minx, maxx, miny, maxy);\n";
    // The extension's name and definition are the values the GeoPackage format registers
    // for it (readers look them up as they stand).
    s += "INSERT INTO gpkg_extensions VALUES ('" + t + "', '" + c +
         "', 'gpkg_rtree_index', 'http://www.geopackage.org/spec/#extension_rtree', 'write-only');\n";
    s += RtreeInsertTrigger(t, c, i);
    s += "CREATE TRIGGER " + r + "_update1 AFTER UPDATE OF " + c + " ON " + t + " WHEN OLD." + i + " = NEW." + i +
         " AND (NEW." + c + " NOTNULL AND NOT ST_IsEmpty(NEW." + c + "))\nBEGIN\n  INSERT OR REPLACE INTO " + r + " " +
         values + "END;\n";
    s += "CREATE TRIGGER " + r + "_update2 AFTER UPDATE OF " + c + " ON " + t + " WHEN OLD." + i + " = NEW." + i +
         " AND (NEW." + c + " IS NULL OR ST_IsEmpty(NEW." + c + "))\nBEGIN\n  DELETE FROM " + r + " WHERE id = OLD." +
         i + ";\nEND;\n";
    s += "CREATE TRIGGER " + r + "_update3 AFTER UPDATE ON " + t + " WHEN OLD." + i + " != NEW." + i + " AND (NEW." +
         c + " NOTNULL AND NOT ST_IsEmpty(NEW." + c + "))\nBEGIN\n  DELETE FROM " + r + " WHERE id = OLD." + i +
         ";\n  INSERT OR REPLACE INTO " + r + " " + values + "END;\n";
    s += "CREATE TRIGGER " + r + "_update4 AFTER UPDATE ON " + t + " WHEN OLD." + i + " != NEW." + i + " AND (NEW." +
         c + " IS NULL OR ST_IsEmpty(NEW." + c + "))\nBEGIN\n  DELETE FROM " + r + " WHERE id IN (OLD." + i + ", NEW." +
         i + ");\nEND;\n";
    s += "CREATE TRIGGER " + r + "_delete AFTER DELETE ON " + t + " WHEN old." + c + " NOT NULL\nBEGIN\n  DELETE FROM " +
         r + " WHERE id = OLD." + i + ";\nEND;\n";
    return s;
}

// ---- the R-tree, written straight into its shadow tables ---------------------------------

namespace {

// An R-tree node of SQLite's rtree module is a blob: the tree's depth (root only) and the
// cell count as 16-bit big-endian numbers, then the cells: a 64-bit big-endian rowid (a
// child's node number above the leaves) and the box as 32-bit big-endian floats, each
// minimum rounded down and maximum rounded up. The root is node 1; the leaves are at
// height 0 and the root at the tree's depth.
struct Cell {
    std::int64_t id;
    float box[4];  // minX, maxX, minY, maxY
};

float Down(double v) {
    float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -INFINITY) : f;
}
float Up(double v) {
    float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, INFINITY) : f;
}

void PutBigU16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
unsigned BigU16(const unsigned char* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

std::string NodeBlob(std::size_t size, unsigned depth, const Cell* cells, std::size_t count) {
    std::string blob(size, '\0');
    auto* p = reinterpret_cast<unsigned char*>(blob.data());
    PutBigU16(p, depth);
    PutBigU16(p + 2, static_cast<unsigned>(count));
    p += 4;
    for (std::size_t k = 0; k < count; ++k) {
        auto id = static_cast<std::uint64_t>(cells[k].id);
        for (int b = 7; b >= 0; --b) *p++ = static_cast<unsigned char>(id >> (8 * b));
        for (float f : cells[k].box) {
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            for (int b = 3; b >= 0; --b) *p++ = static_cast<unsigned char>(bits >> (8 * b));
        }
    }
    return blob;
}

// The cells of a node blob.
std::vector<Cell> NodeCells(const unsigned char* p) {
    std::vector<Cell> cells(BigU16(p + 2));
    p += 4;
    for (Cell& c : cells) {
        std::uint64_t id = 0;
        for (int b = 0; b < 8; ++b) id = id << 8 | *p++;
        c.id = static_cast<std::int64_t>(id);
        for (float& f : c.box) {
            std::uint32_t bits = 0;
            for (int b = 0; b < 4; ++b) bits = bits << 8 | *p++;
            std::memcpy(&f, &bits, sizeof f);
        }
    }
    return cells;
}

// The cell over `count` cells from `first`: the box around them, under the number of the
// node that holds them.
Cell Around(std::int64_t number, const Cell* first, std::size_t count) {
    Cell box{number, {first->box[0], first->box[1], first->box[2], first->box[3]}};
    for (std::size_t k = 1; k < count; ++k) {
        const Cell& c = first[k];
        box.box[0] = std::fmin(box.box[0], c.box[0]);
        box.box[1] = std::fmax(box.box[1], c.box[1]);
        box.box[2] = std::fmin(box.box[2], c.box[2]);
        box.box[3] = std::fmax(box.box[3], c.box[3]);
    }
    return box;
}

// The cell of a node that takes in a box with the least growth of its area, the rtree
// module's own choice of a subtree for an entry; boxes without area (a line of points)
// compare by the growth of their half perimeter, then the smaller box wins and, on a
// tie, the later cell (the newer side of a tree that these appends grew).
std::size_t LeastEnlarged(const std::vector<Cell>& cells, const Cell& box) {
    auto area = [](const float* b) { return (static_cast<double>(b[1]) - b[0]) * (static_cast<double>(b[3]) - b[2]); };
    auto margin = [](const float* b) {
        return (static_cast<double>(b[1]) - b[0]) + (static_cast<double>(b[3]) - b[2]);
    };
    std::size_t best = 0;
    double bestKey[3] = {INFINITY, INFINITY, INFINITY};
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const Cell pair[2] = {cells[k], box};
        const Cell both = Around(0, pair, 2);
        const double key[3] = {area(both.box) - area(cells[k].box), margin(both.box) - margin(cells[k].box),
                               area(cells[k].box)};
        if (!std::lexicographical_compare(bestKey, bestKey + 3, key, key + 3)) {
            best = k;
            std::copy(key, key + 3, bestKey);
        }
    }
    return best;
}

// Groups the cells of one level into nodes of at most `most` cells, reordering them, and
// gives the end of each node's cells. Leaves take the entries in the order given (fid
// order), full: the records of a task follow its track, so the neighbours of a record in
// time lie beside it on the ground and a leaf covers a stretch of track. The levels above
// are sort-tile-recursive: slices by x, nodes by y within a slice, a slice's cells shared
// evenly among its nodes, so that no node above the leaves is left with a handful.
std::vector<std::size_t> Tile(std::vector<Cell>& cells, std::size_t most, bool leaves) {
    const std::size_t n = cells.size();
    std::vector<std::size_t> ends;
    if (leaves) {
        for (std::size_t end = most; end < n; end += most) ends.push_back(end);
        ends.push_back(n);
        return ends;
    }
    auto by = [](int axis) {
        return [axis](const Cell& a, const Cell& b) {
            return static_cast<double>(a.box[2 * axis]) + a.box[2 * axis + 1] <
                   static_cast<double>(b.box[2 * axis]) + b.box[2 * axis + 1];
        };
    };
    const std::size_t nodes = (n + most - 1) / most;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
    std::sort(cells.begin(), cells.end(), by(0));
    for (std::size_t s = 0; s < slices; ++s) {
        const std::size_t first = n * s / slices, last = n * (s + 1) / slices;
        if (first == last) continue;
        std::sort(cells.begin() + static_cast<std::ptrdiff_t>(first), cells.begin() + static_cast<std::ptrdiff_t>(last),
                  by(1));
        const std::size_t count = last - first, parts = (count + most - 1) / most;
        for (std::size_t k = 1; k <= parts; ++k) ends.push_back(first + count * k / parts);
    }
    return ends;
}

// Pairs of numbers as a table of two columns, a and b.
// With `numbered`, the first numbers go into a table's rowid in ascending order, above the
// rowids it holds (the greatest is `after`): one that follows the one before by one (or
// `after`, at the start) is left NULL, since SQLite gives a new row the next rowid itself
// and so looks up no given one.
struct Pairs final : RowSource {
    const std::vector<std::pair<std::int64_t, std::int64_t>>* list = nullptr;
    bool numbered = false;
    std::int64_t after = 0;
    std::size_t Rows() const override { return list ? list->size() : 0; }
    void Column(std::size_t row, int column, sqlite3_context* result) const override {
        const auto& pair = (*list)[row];
        if (column != 0) {
            sqlite3_result_int64(result, pair.second);
        } else if (numbered && pair.first == (row == 0 ? after : (*list)[row - 1].first) + 1) {
            sqlite3_result_null(result);
        } else {
            sqlite3_result_int64(result, pair.first);
        }
    }
};

[[noreturn]] void RtreeFail(sqlite3* db, const std::string& rtree) {
    Fail("store: cannot write the spatial index " + rtree + ": " + sqlite3_errmsg(db));
}
[[noreturn]] void RtreeDamaged(const std::string& rtree, const std::string& what) {
    Fail("store: the spatial index " + rtree + " is damaged (" + what + ")");
}

struct Stmt {
    Stmt(sqlite3* db, const std::string& sql, const std::string& rtree) : db(db), rtree(rtree) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) RtreeFail(db, rtree);
    }
    ~Stmt() { sqlite3_finalize(s); }
    void Run() {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) RtreeFail(db, rtree);
    }
    // The first column of the one row; nothing for NULL.
    std::optional<std::int64_t> Number() {
        int rc = sqlite3_step(s);
        std::optional<std::int64_t> value;
        if (rc == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) value = sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
        if (rc != SQLITE_ROW) RtreeFail(db, rtree);
        return value;
    }
    sqlite3* db;
    std::string rtree;
    sqlite3_stmt* s = nullptr;
};

std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A node read from the tree: its number and cells, and whether they changed since.
struct Node {
    std::int64_t number = 0;
    std::vector<Cell> cells;
    bool changed = false;
};

}  // namespace

void AppendRtree(sqlite3* db, const std::string& rtree, const std::vector<RtreeEntry>& added) {
    const std::string nodeTable = Quoted(rtree + "_node"), rowidTable = Quoted(rtree + "_rowid");
    Stmt read(db, "SELECT data FROM " + nodeTable + " WHERE nodeno = ?", rtree);
    std::size_t nodeSize = 0, most = 0;
    auto load = [&](std::int64_t number, unsigned* depth) {
        sqlite3_bind_int64(read.s, 1, number);
        if (sqlite3_step(read.s) != SQLITE_ROW) {
            sqlite3_reset(read.s);
            if (number == 1) Fail("store: the spatial index " + rtree + " is not a two-dimensional R-tree");
            RtreeDamaged(rtree, "node " + std::to_string(number) + " is missing");
        }
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(read.s, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(read.s, 0));
        if (number == 1) {
            nodeSize = size;
            most = size >= 4 ? (size - 4) / 24 : 0;
            if (most < 2) {
                sqlite3_reset(read.s);
                Fail("store: the spatial index " + rtree + " is not a two-dimensional R-tree");
            }
        }
        Node node{number, {}, false};
        bool whole = p && size == nodeSize && BigU16(p + 2) <= most;
        if (whole) node.cells = NodeCells(p);
        if (depth && whole) *depth = BigU16(p);
        sqlite3_reset(read.s);
        if (!whole) RtreeDamaged(rtree, "node " + std::to_string(number) + " is not a node of the tree");
        return node;
    };
    unsigned depth = 0;
    Node root = load(1, &depth);
    if (added.empty()) return;
    // A root without cells is an empty tree, whatever depth its blob gives.
    if (root.cells.empty()) depth = 0;

    // The entries go in above the ids the tree holds, in ascending order: their rowid rows
    // are appended to the table's b-tree.
    const std::optional<std::int64_t> held = Stmt(db, "SELECT max(rowid) FROM " + rowidTable, rtree).Number();
    const std::int64_t lastId = held.value_or(std::numeric_limits<std::int64_t>::min());
    std::int64_t lastNode = Stmt(db, "SELECT max(nodeno) FROM " + nodeTable, rtree).Number().value_or(1);
    for (std::size_t k = 0; k < added.size(); ++k)
        if ((k > 0 || held) && added[k].id <= (k == 0 ? lastId : added[k - 1].id))
            Fail("store: the spatial index " + rtree +
                 " takes entries in ascending order of id, above the ids it holds (" + std::to_string(added[k].id) +
                 " is not)");
    std::vector<Cell> pending;
    pending.reserve(added.size());
    for (const auto& e : added) pending.push_back(Cell{e.id, {Down(e.minX), Up(e.maxX), Down(e.minY), Up(e.maxY)}});
    const Cell batch = Around(0, pending.data(), pending.size());

    Stmt insert(db, "INSERT INTO " + nodeTable + "(nodeno, data) VALUES(?1, ?2)", rtree);
    Stmt update(db, "UPDATE " + nodeTable + " SET data = ?2 WHERE nodeno = ?1", rtree);
    auto write = [&](std::int64_t number, unsigned depthField, const std::vector<Cell>& cells, std::size_t first,
                     std::size_t count, bool fresh) {
        std::string blob = NodeBlob(nodeSize, depthField, cells.data() + first, count);
        Stmt& s = fresh ? insert : update;
        sqlite3_bind_int64(s.s, 1, number);
        sqlite3_bind_blob(s.s, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        s.Run();
    };
    // Which node holds each cell written: the new entries' rowid rows, the rowid rows of
    // entries the tree held that moved to another leaf, and the parent rows of nodes (new
    // ones and those that moved), all written at the end.
    std::vector<std::pair<std::int64_t, std::int64_t>> entries, moved, parents;
    entries.reserve(added.size());
    auto own = [&](unsigned height, const std::vector<Cell>& cells, std::size_t first, std::size_t count,
                   std::int64_t number) {
        for (std::size_t k = first; k < first + count; ++k)
            (height > 0 ? parents : cells[k].id > lastId ? entries : moved).emplace_back(cells[k].id, number);
    };
    // New nodes at the height over the pending cells, which become the nodes' cells.
    auto pack = [&](unsigned height) {
        const std::vector<std::size_t> ends = Tile(pending, most, height == 0);
        std::vector<Cell> up;
        up.reserve(ends.size());
        std::size_t first = 0;
        for (std::size_t end : ends) {
            const std::int64_t number = ++lastNode;
            write(number, 0, pending, first, end - first, true);
            own(height, pending, first, end - first, number);
            up.push_back(Around(number, pending.data() + first, end - first));
            first = end;
        }
        pending = std::move(up);
    };

    // The nodes of one path down from the root, the way the batch's box grows the tree
    // least: path[h] is the node at height h, read once the batch's cells at that height
    // are few enough for one node (the heights from `lowest` up).
    std::vector<Node> path(depth);
    unsigned lowest = depth;
    // The cell of a node for its child on the path, fitted to the child's cells.
    auto refit = [&](Node& node, const Node& child) {
        auto cell = std::find_if(node.cells.begin(), node.cells.end(),
                                 [&](const Cell& c) { return c.id == child.number; });
        if (cell == node.cells.end())
            RtreeDamaged(rtree, "node " + std::to_string(child.number) + " is not under its parent");
        const Cell fitted = Around(child.number, child.cells.data(), child.cells.size());
        if (std::memcmp(fitted.box, cell->box, sizeof fitted.box) != 0) {
            *cell = fitted;
            node.changed = true;
        }
    };

    // Level by level from the leaves up, `pending` holds the cells that still need a node
    // at height h: the batch's entries, then the cells over the nodes made for them.
    for (unsigned h = 0;; ++h) {
        if (h == depth) {
            if (h > 0 && h - 1 < path.size() && path[h - 1].changed) refit(root, path[h - 1]);
            if (root.cells.size() + pending.size() <= most) {
                if (pending.empty() && !root.changed) break;
                own(h, pending, 0, pending.size(), 1);
                root.cells.insert(root.cells.end(), pending.begin(), pending.end());
                write(1, depth, root.cells, 0, root.cells.size(), false);
                break;
            }
            // The root overflows: its cells and the new ones are packed into nodes of its
            // height, under a new root one level higher. A root leaf's entries have ids
            // below the new ones and take their place before them in fid order.
            if (depth == 0) {
                std::sort(root.cells.begin(), root.cells.end(),
                          [](const Cell& a, const Cell& b) { return a.id < b.id; });
            }
            pending.insert(pending.begin(), root.cells.begin(), root.cells.end());
            root.cells.clear();
            root.changed = true;
            pack(h);
            ++depth;
            continue;
        }
        while (h < lowest && pending.size() <= most) {
            const Node& above = lowest == depth ? root : path[lowest];
            if (above.cells.empty()) RtreeDamaged(rtree, "node " + std::to_string(above.number) + " has no cells");
            const std::int64_t child = above.cells[LeastEnlarged(above.cells, batch)].id;
            path[--lowest] = load(child, nullptr);
        }
        if (h < lowest) {
            pack(h);
            continue;
        }
        Node& node = path[h];
        if (h > 0 && path[h - 1].changed) refit(node, path[h - 1]);
        if (node.cells.size() + pending.size() <= most) {
            if (pending.empty() && !node.changed) break;  // nothing above changes
            own(h, pending, 0, pending.size(), node.number);
            node.cells.insert(node.cells.end(), pending.begin(), pending.end());
            node.changed = true;
            pending.clear();
            write(node.number, 0, node.cells, 0, node.cells.size(), false);
        } else if (h == 0) {
            // A full leaf keeps its entries; the batch's go into leaves of their own.
            pack(h);
        } else {
            // The node splits: it keeps the first of the nodes its cells and the new ones
            // are tiled into, and the others go up to its parent.
            std::vector<Cell> all = node.cells;
            all.insert(all.end(), pending.begin(), pending.end());
            const std::vector<std::size_t> ends = Tile(all, most, false);
            node.cells.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(ends[0]));
            node.changed = true;
            write(node.number, 0, all, 0, ends[0], false);
            own(h, all, 0, ends[0], node.number);
            pending.clear();
            for (std::size_t k = 1; k < ends.size(); ++k) {
                const std::int64_t number = ++lastNode;
                write(number, 0, all, ends[k - 1], ends[k] - ends[k - 1], true);
                own(h, all, ends[k - 1], ends[k] - ends[k - 1], number);
                pending.push_back(Around(number, all.data() + ends[k - 1], ends[k] - ends[k - 1]));
            }
        }
    }

    // The rows: the new entries' go in by one statement from a table of them in memory,
    // as do the nodes' parents (a node that moved has its row replaced); the few entries
    // that moved have theirs changed one by one.
    Stmt move(db, "UPDATE " + rowidTable + " SET nodeno = ?2 WHERE rowid = ?1", rtree);
    for (auto [id, number] : moved) {
        sqlite3_bind_int64(move.s, 1, id);
        sqlite3_bind_int64(move.s, 2, number);
        move.Run();
    }
    Pairs pairs;
    pairs.after = held.value_or(0);
    MemoryRows table(db, "vexa_pending_pairs", {"a", "b"}, pairs);
    for (auto [list, sql] :
         {std::pair{&entries, "INSERT INTO " + rowidTable + "(rowid, nodeno)"},
          std::pair{&parents, "INSERT OR REPLACE INTO " + Quoted(rtree + "_parent") + "(nodeno, parentnode)"}}) {
        if (list->empty()) continue;
        pairs.list = list;
        pairs.numbered = list == &entries;
        Stmt rows(db, sql + " SELECT a, b FROM " + table.Name(), rtree);
        rows.Run();
        if (static_cast<std::size_t>(sqlite3_changes(db)) != list->size())
            Fail("store: the spatial index " + rtree + " did not take all its rows");
    }
    // Every entry has its rowid row, under its own id.
    if (Stmt(db, "SELECT max(rowid) FROM " + rowidTable, rtree).Number() != std::optional(added.back().id))
        Fail("store: the spatial index " + rtree + " did not take its entries as they were numbered");
}

namespace {

// The envelope of a geometry blob: from its header when it has one, else from the
// coordinates of its WKB (points and line strings, little or big endian). False for an
// empty geometry or a blob that is not one.
struct Envelope {
    double minX, maxX, minY, maxY;
};

double ReadDouble(const unsigned char* p, bool little) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(p[little ? k : 7 - k]) << (8 * k);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
std::uint32_t ReadU32(const unsigned char* p, bool little) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(p[little ? k : 3 - k]) << (8 * k);
    return v;
}

bool IsEmptyBlob(const unsigned char* b, int n) { return n >= 8 && b[0] == 'G' && b[1] == 'P' && (b[3] & 0x10); }

bool EnvelopeOf(const unsigned char* b, int n, Envelope& e) {
    if (n < 8 || b[0] != 'G' || b[1] != 'P' || (b[3] & 0x10)) return false;
    bool little = b[3] & 1;
    int kind = (b[3] >> 1) & 7;
    static const int kSizes[] = {0, 32, 48, 48, 64};
    if (kind > 4) return false;
    if (kind > 0) {
        if (n < 8 + 32) return false;
        e = {ReadDouble(b + 8, little), ReadDouble(b + 16, little), ReadDouble(b + 24, little), ReadDouble(b + 32, little)};
        return true;
    }
    const unsigned char* w = b + 8 + kSizes[kind];
    int left = n - 8 - kSizes[kind];
    if (left < 5) return false;
    bool wl = w[0] == 1;
    std::uint32_t type = ReadU32(w + 1, wl);
    if (type == 1 && left >= 21) {
        double x = ReadDouble(w + 5, wl), y = ReadDouble(w + 13, wl);
        if (std::isnan(x) || std::isnan(y)) return false;
        e = {x, x, y, y};
        return true;
    }
    if (type == 2 && left >= 9) {
        std::uint32_t count = ReadU32(w + 5, wl);
        if (count == 0 || static_cast<std::uint64_t>(left - 9) < 16ull * count) return false;
        e = {INFINITY, -INFINITY, INFINITY, -INFINITY};
        for (std::uint32_t k = 0; k < count; ++k) {
            double x = ReadDouble(w + 9 + 16 * k, wl), y = ReadDouble(w + 17 + 16 * k, wl);
            e = {std::fmin(e.minX, x), std::fmax(e.maxX, x), std::fmin(e.minY, y), std::fmax(e.maxY, y)};
        }
        return true;
    }
    return false;
}

template <int Which>
void EnvelopeFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* b = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    int n = sqlite3_value_bytes(argv[0]);
    Envelope e;
    if (!b || !EnvelopeOf(b, n, e)) {
        sqlite3_result_null(ctx);
        return;
    }
    const double v[] = {e.minX, e.maxX, e.minY, e.maxY};
    sqlite3_result_double(ctx, v[Which]);
}

void IsEmptyFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* b = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    int n = sqlite3_value_bytes(argv[0]);
    if (!b) {
        sqlite3_result_null(ctx);
        return;
    }
    Envelope e;
    sqlite3_result_int(ctx, IsEmptyBlob(b, n) || !EnvelopeOf(b, n, e) ? 1 : 0);
}

}  // namespace

void RegisterGeometryFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "ST_IsEmpty", 1, flags, nullptr, IsEmptyFunction, nullptr, nullptr);
    sqlite3_create_function(db, "ST_MinX", 1, flags, nullptr, EnvelopeFunction<0>, nullptr, nullptr);
    sqlite3_create_function(db, "ST_MaxX", 1, flags, nullptr, EnvelopeFunction<1>, nullptr, nullptr);
    sqlite3_create_function(db, "ST_MinY", 1, flags, nullptr, EnvelopeFunction<2>, nullptr, nullptr);
    sqlite3_create_function(db, "ST_MaxY", 1, flags, nullptr, EnvelopeFunction<3>, nullptr, nullptr);
}

}  // namespace vexa
