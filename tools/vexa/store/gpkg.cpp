// GeoPackage geometry blobs, the core tables and the R-tree spatial index.
#include "tools/vexa/store/gpkg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// ---- bulk loading -------------------------------------------------------------------------

namespace {

// An R-tree node of SQLite's rtree module is a blob: the tree's depth (root only) and the
// cell count as 16-bit big-endian numbers, then the cells: a 64-bit big-endian rowid (a
// child's node number above the leaves) and the box as 32-bit big-endian floats, each
// minimum rounded down and maximum rounded up.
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

// Pairs of numbers as a table of two columns, a and b.
// With `numbered`, the first numbers go into an emptied table's rowid in ascending order:
// one that follows the one before by one (or is 1 at the start) is left NULL, since SQLite
// gives a new row the next rowid itself and so looks up no given one.
struct Pairs final : RowSource {
    const std::vector<std::pair<std::int64_t, std::int64_t>>* list = nullptr;
    bool numbered = false;
    std::size_t Rows() const override { return list ? list->size() : 0; }
    void Column(std::size_t row, int column, sqlite3_context* result) const override {
        const auto& pair = (*list)[row];
        if (column != 0) {
            sqlite3_result_int64(result, pair.second);
        } else if (numbered && pair.first == (row == 0 ? 1 : (*list)[row - 1].first + 1)) {
            sqlite3_result_null(result);
        } else {
            sqlite3_result_int64(result, pair.first);
        }
    }
};

[[noreturn]] void RtreeFail(sqlite3* db, const std::string& rtree) {
    Fail("store: cannot write the spatial index " + rtree + ": " + sqlite3_errmsg(db));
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
    sqlite3* db;
    std::string rtree;
    sqlite3_stmt* s = nullptr;
};

std::string Quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

void BulkLoadRtree(sqlite3* db, const std::string& rtree, const std::vector<RtreeEntry>& added) {
    std::size_t nodeSize = 0;
    std::vector<Cell> level;
    {
        Stmt size(db, "SELECT length(data) FROM " + Quoted(rtree + "_node") + " WHERE nodeno = 1", rtree);
        if (sqlite3_step(size.s) == SQLITE_ROW) nodeSize = static_cast<std::size_t>(sqlite3_column_int64(size.s, 0));
        Stmt all(db, "SELECT id, minx, maxx, miny, maxy FROM " + Quoted(rtree), rtree);
        int rc;
        while ((rc = sqlite3_step(all.s)) == SQLITE_ROW) {
            Cell c{sqlite3_column_int64(all.s, 0), {}};
            for (int k = 0; k < 4; ++k) c.box[k] = static_cast<float>(sqlite3_column_double(all.s, k + 1));
            level.push_back(c);
        }
        if (rc != SQLITE_DONE) RtreeFail(db, rtree);
    }
    const std::size_t maxCells = nodeSize >= 4 ? (nodeSize - 4) / 24 : 0;
    if (maxCells < 2) Fail("store: the spatial index " + rtree + " is not a two-dimensional R-tree");
    if (added.empty()) return;
    level.reserve(level.size() + added.size());
    for (const auto& e : added) level.push_back(Cell{e.id, {Down(e.minX), Up(e.maxX), Down(e.minY), Up(e.maxY)}});

    for (const char* shadow : {"_node", "_rowid", "_parent"}) {
        Stmt clear(db, "DELETE FROM " + Quoted(rtree + shadow), rtree);
        clear.Run();
    }
    Stmt node(db, "INSERT INTO " + Quoted(rtree + "_node") + "(nodeno, data) VALUES(?, ?)", rtree);
    // The leaves' rowids and the nodes' parents wait as pairs and go in by one statement
    // each, read from a table of them in memory.
    std::vector<std::pair<std::int64_t, std::int64_t>> leaves, parents;
    auto writeNode = [&](std::int64_t number, unsigned depth, const Cell* cells, std::size_t count, bool leaf) {
        std::string blob = NodeBlob(nodeSize, depth, cells, count);
        sqlite3_bind_int64(node.s, 1, number);
        sqlite3_bind_blob(node.s, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        node.Run();
        auto& pairs = leaf ? leaves : parents;
        for (std::size_t k = 0; k < count; ++k) pairs.emplace_back(cells[k].id, number);
    };

    // Packed level by level. The leaves take the entries in fid order: the records of a
    // task follow its track, so the neighbours of a record in time lie beside it on the
    // ground and a leaf covers a stretch of track (no sort of the entries is needed). The
    // levels above are sort-tile-recursive: slices by x, nodes by y within a slice.
    std::int64_t nextNode = 2;  // the root is node 1
    unsigned depth = 0;
    auto centre = [](const Cell& c, int axis) { return static_cast<double>(c.box[2 * axis]) + c.box[2 * axis + 1]; };
    while (level.size() > maxCells) {
        const std::size_t nodes = (level.size() + maxCells - 1) / maxCells;
        std::vector<Cell> up;
        up.reserve(nodes);
        // One node over `count` cells from `first`, and its cell in the level above.
        auto pack = [&](std::vector<Cell>::iterator first, std::size_t count) {
            Cell box{nextNode, {first->box[0], first->box[1], first->box[2], first->box[3]}};
            for (std::size_t k = 1; k < count; ++k) {
                const Cell& c = first[static_cast<std::ptrdiff_t>(k)];
                box.box[0] = std::fmin(box.box[0], c.box[0]);
                box.box[1] = std::fmax(box.box[1], c.box[1]);
                box.box[2] = std::fmin(box.box[2], c.box[2]);
                box.box[3] = std::fmax(box.box[3], c.box[3]);
            }
            writeNode(nextNode, 0, &*first, count, depth == 0);
            up.push_back(box);
            ++nextNode;
        };
        if (depth == 0) {
            auto byId = [](const Cell& a, const Cell& b) { return a.id < b.id; };
            if (!std::is_sorted(level.begin(), level.end(), byId)) std::sort(level.begin(), level.end(), byId);
            for (std::size_t n = 0; n < level.size(); n += maxCells)
                pack(level.begin() + static_cast<std::ptrdiff_t>(n), std::min(maxCells, level.size() - n));
        } else {
            const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
            const std::size_t perSlice = slices * maxCells;
            std::sort(level.begin(), level.end(), [&](const Cell& a, const Cell& b) { return centre(a, 0) < centre(b, 0); });
            for (std::size_t s = 0; s < level.size(); s += perSlice) {
                auto first = level.begin() + static_cast<std::ptrdiff_t>(s);
                auto last = level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), s + perSlice));
                std::sort(first, last, [&](const Cell& a, const Cell& b) { return centre(a, 1) < centre(b, 1); });
                for (auto n = first; n < last; n += static_cast<std::ptrdiff_t>(std::min<std::size_t>(maxCells, last - n)))
                    pack(n, std::min<std::size_t>(maxCells, static_cast<std::size_t>(last - n)));
            }
        }
        level = std::move(up);
        ++depth;
    }
    writeNode(1, depth, level.data(), level.size(), depth == 0);
    // In rowid order the rows are appended to the table's b-tree, not scattered over it
    // (the leaves hold the entries in fid order, unless the tree is a single leaf).
    if (!std::is_sorted(leaves.begin(), leaves.end())) std::sort(leaves.begin(), leaves.end());
    Pairs pairs;
    MemoryRows table(db, "vexa_pending_pairs", {"a", "b"}, pairs);
    for (auto [list, sql] : {std::pair{&leaves, "INSERT INTO " + Quoted(rtree + "_rowid") + "(rowid, nodeno)"},
                             std::pair{&parents, "INSERT INTO " + Quoted(rtree + "_parent") + "(nodeno, parentnode)"}}) {
        if (list->empty()) continue;
        pairs.list = list;
        pairs.numbered = list == &leaves;
        Stmt insert(db, sql + " SELECT a, b FROM " + table.Name(), rtree);
        insert.Run();
    }
    // Every entry has its rowid row, under its own id.
    Stmt check(db, "SELECT count(*), max(rowid) FROM " + Quoted(rtree + "_rowid"), rtree);
    if (sqlite3_step(check.s) != SQLITE_ROW ||
        static_cast<std::size_t>(sqlite3_column_int64(check.s, 0)) != leaves.size() ||
        sqlite3_column_int64(check.s, 1) != leaves.back().first)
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
