// The layers' default styles in the GeoPackage's layer_styles table.
#include "tools/vexa/store/layer_styles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vexa/base/class_breaks.h"
#include "tools/vexa/store/store.h"

namespace vexa {

namespace {

// The table as a GIS makes it in a GeoPackage when it saves a style there.
const char kLayerStylesSchema[] = R"(
CREATE TABLE IF NOT EXISTS layer_styles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  f_table_catalog TEXT(256),
  f_table_schema TEXT(256),
  f_table_name TEXT(256),
  f_geometry_column TEXT(256),
  styleName TEXT(30),
  styleQML TEXT,
  styleSLD TEXT,
  useAsDefault BOOLEAN,
  description TEXT,
  owner TEXT(30),
  ui TEXT(30),
  update_time DATETIME DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
INSERT INTO gpkg_contents(table_name, data_type, identifier, description)
  SELECT 'layer_styles', 'attributes', 'layer_styles', 'the default style of each layer'
  WHERE NOT EXISTS (SELECT 1 FROM gpkg_contents WHERE table_name = 'layer_styles');
)";

// The rows of the default styles are looked up by layer and this name, so another name would add
// new rows beside the old ones. It does not begin with kChannelStylePrefix, which keeps the
// default styles out of the clean-up at the end of RefreshLayerStyles.
const char kStyleName[] = "vexa as-applied";
// The styles by one channel each are named after it: "vexa: Fuel Rate per area (l/ha)".
const char kChannelStylePrefix[] = "vexa: ";
// The tables that get a default style. QmlOf must know each of them, since it gives an empty
// document for a name it does not know.
const char* const kLayers[] = {"record", "track", "swath", "coverage"};
const char kOutOfOperation[] = "#8c8c8c";
const char kInOperation[] = "#1b9e77";
const char kTrackColor[] = "#d95f02";
const char kCoverageColor[] = "#1d1d1b";
// The outer classes take every value beyond the breaks.
constexpr double kOpenEnd = 1e300;

// Used to compare column names, which SQLite takes as the same whatever their case. The cast to
// unsigned char is needed because tolower is undefined for a negative char.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Makes text fit for an XML attribute in either kind of quote. It goes byte by byte in one pass,
// so UTF-8 sequences come through whole and the ampersand of an entity just written is not escaped
// again.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// "#21918c" as "33,145,140,255".
std::string Rgba(const char* hex, int alpha = 255) {
    // The parts start at zero, so what sscanf cannot read of a colour counts as 0.
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(hex, "#%02x%02x%02x", &r, &g, &b);
    std::string out = std::to_string(r);
    out.append(",").append(std::to_string(g)).append(",").append(std::to_string(b));
    out.append(",").append(std::to_string(alpha));
    return out;
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    // A small negative value rounds to a zero with a sign: -0.04 at one decimal prints "-0.0",
    // which becomes "0.0". "-0.5" keeps its sign, as the search finds the 5.
    if (text == "-0" || text.rfind("-0.", 0) == 0) {
        bool zero = text.find_first_not_of("-0.") == std::string::npos;
        if (zero) text.erase(0, 1);
    }
    return text;
}

// A break as its rounded value reads (no binary fraction's tail).
std::string Number(double value) {
    char buffer[64];
    // Twelve digits drop the error of a computed break, so 0.30000000000000004 reads "0.3". The
    // open ends read "-1e+300" and "1e+300".
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    return buffer;
}

using Props = std::vector<std::pair<const char*, std::string>>;

// A symbol layer's properties, written both as an option map and as the older
// key-value list, so that older and newer readers take them alike.
std::string SymbolLayer(const char* cls, const Props& props) {
    std::string out = "      <layer class=\"";
    out.append(cls).append("\" pass=\"0\" locked=\"0\" enabled=\"1\">\n        <Option type=\"Map\">\n");
    // The values alone are escaped; the keys are literals of this file and need none.
    for (const auto& [k, v] : props)
        out.append("          <Option type=\"QString\" name=\"").append(k).append("\" value=\"").append(Escape(v)).append("\"/>\n");
    out += "        </Option>\n";
    for (const auto& [k, v] : props)
        out.append("        <prop k=\"").append(k).append("\" v=\"").append(Escape(v)).append("\"/>\n");
    out += "      </layer>\n";
    return out;
}

// The name is the number a range or category gives in its symbol attribute, so the two must agree.
// The layer is finished XML and goes in as it is.
std::string Symbol(const char* type, int name, const std::string& layer) {
    std::string out = "     <symbol type=\"";
    out.append(type).append("\" name=\"").append(std::to_string(name));
    out.append("\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\">\n").append(layer).append("     </symbol>\n");
    return out;
}

std::string Fill(int name, const char* color) {
    return Symbol("fill", name,
                  SymbolLayer("SimpleFill", {{"color", Rgba(color)}, {"style", "solid"}, {"outline_style", "no"},
                                             {"outline_color", Rgba(color)}, {"outline_width", "0"},
                                             {"outline_width_unit", "MM"}, {"joinstyle", "bevel"}}));
}
std::string Point(int name, const char* color) {
    return Symbol("marker", name,
                  SymbolLayer("SimpleMarker", {{"name", "circle"}, {"color", Rgba(color)}, {"size", "1.2"},
                                               {"size_unit", "MM"}, {"outline_style", "no"},
                                               {"outline_color", Rgba(color)}, {"outline_width", "0"},
                                               {"angle", "0"}, {"scale_method", "diameter"}}));
}
std::string Line(int name, const char* color, const char* width) {
    return Symbol("line", name,
                  SymbolLayer("SimpleLine", {{"line_color", Rgba(color)}, {"line_width", width},
                                             {"line_width_unit", "MM"}, {"line_style", "solid"},
                                             {"capstyle", "round"}, {"joinstyle", "round"}}));
}
// A polygon of which just the border is drawn: the fill has style "no" and alpha 0 ("29,29,27,0"
// for the coverage), so the layers beneath stay visible.
std::string Outline(int name, const char* color) {
    return Symbol("fill", name,
                  SymbolLayer("SimpleFill", {{"color", Rgba(color, 0)}, {"style", "no"}, {"outline_style", "solid"},
                                             {"outline_color", Rgba(color)}, {"outline_width", "0.5"},
                                             {"outline_width_unit", "MM"}, {"joinstyle", "miter"}}));
}

// Wraps one renderer as a whole QML document. The categories name Symbology alone, as the renderer
// is all it holds.
std::string Document(const std::string& renderer) {
    std::string out = "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n"
                      "<qgis version=\"3.22.0\" styleCategories=\"Symbology\">\n";
    out.append(renderer).append("</qgis>\n");
    return out;
}

// The symbol passed in must be the one named 0, as the callers build it.
std::string SingleRenderer(const std::string& symbol) {
    std::string out = " <renderer-v2 type=\"singleSymbol\" symbollevels=\"0\" enableorderby=\"0\" forceraster=\"0\">\n"
                      "  <symbols>\n";
    out.append(symbol).append("  </symbols>\n </renderer-v2>\n");
    return out;
}

// What the swaths and records are classified on.
struct Classes {
    std::string column, unit;
    // False leaves the breaks empty, so whoever draws or describes the classes looks at this
    // first.
    bool graduated = false;
    std::vector<double> breaks;  // kMapClasses + 1, rounded
    // Digits after the point in the legend's labels; the bounds of the ranges are written by
    // Number instead.
    int decimals = 0;
};

// The values of a swath column, where the swath table has it.
std::vector<double> SwathValues(sqlite3* db, const std::string& column) {
    std::vector<double> values;
    // The column is looked for first because the query below names it in its text and needs it to
    // exist. A missing column gives no values, the same as an empty one.
    Statement has(db, "SELECT count(*) FROM pragma_table_info('swath') WHERE lower(name) = lower(?)");
    has.Bind(1, column);
    if (!has.Step() || has.Int(0) == 0) return values;
    Statement s(db, "SELECT " + QuoteIdentifier(column) + " FROM swath WHERE " + QuoteIdentifier(column) + " IS NOT NULL");
    while (s.Step()) {
        const double v = s.Real(0);
        // SQLite can hold an infinity in a REAL column; one such value would spoil the quantiles
        // and the width of the classes.
        if (std::isfinite(v)) values.push_back(v);
    }
    return values;
}

// The classes of a column's values (none without values).
Classes ClassesFor(const std::string& column, const std::string& unit, std::vector<double> values) {
    Classes c;
    c.column = column;
    c.unit = unit;
    if (values.empty()) return c;
    const double resolution = Resolution(values);
    // Fewer than 20 values are taken over their whole range. From 20 on the range runs from the
    // 2nd to the 98th percentile, so a few odd values do not stretch the classes; they fall into
    // the open outer ones.
    double lo = Quantile(values, values.size() < 20 ? 0.0 : 0.02);
    double hi = Quantile(values, values.size() < 20 ? 1.0 : 0.98);
    // Rounding moves lo and hi themselves, so the breaks and the class width must be worked out
    // after it.
    RoundBreaks(lo, hi, resolution, kMapClasses);
    for (int k = 0; k <= kMapClasses; ++k) c.breaks.push_back(lo + (hi - lo) * k / kMapClasses);
    c.decimals = DecimalsOf((hi - lo) / kMapClasses);
    // The labels show at least the decimals the class width needs, and one more at most where the
    // values are finer. A width needing 1 and a resolution needing 3 give max(1, min(3, 2)) = 2;
    // with a resolution needing 0 it stays at 1.
    c.decimals = std::max(c.decimals, std::min(DecimalsOf(resolution), c.decimals + 1));
    c.graduated = true;
    return c;
}

// A channel the swaths can be coloured by: its column (shared by the channels of its name
// and unit), name and unit.
struct Colourable {
    std::string column, name, unit;
    // Set for a channel derived from another one, which is how the store marks a rate per area.
    bool rate = false;
};

// Every channel column, the rates per area first, each once, in the order of their channels.
std::vector<Colourable> ColourableChannels(sqlite3* db) {
    std::vector<Colourable> channels;
    // The rate column is 1 or 0, so the descending order puts the rates first, and the id settles
    // the order within each group. ClassesOf relies on this to stop at the first channel that is
    // no rate.
    Statement s(db, "SELECT record_column, name, unit, derived_from IS NOT NULL AS rate FROM channel "
                    "ORDER BY rate DESC, id");
    while (s.Step()) {
        Colourable c{s.Text(0), s.Text(1), s.Text(2), s.Int(3) != 0};
        // Of the channels sharing a column the first one read stands for it, so a column counts as
        // a rate if one of its channels is a rate.
        bool seen = false;
        for (const Colourable& o : channels) seen = seen || Lower(o.column) == Lower(c.column);
        if (!seen) channels.push_back(std::move(c));
    }
    return channels;
}

// The first rate per area the swaths hold values of (a rate of a forgotten batch may have
// left an empty column behind).
Classes ClassesOf(sqlite3* db) {
    for (const Colourable& c : ColourableChannels(db)) {
        // No rate can follow a channel that is none, so the search ends here and the empty Classes
        // makes the callers fall back to the plain styles.
        if (!c.rate) break;
        std::vector<double> values = SwathValues(db, c.column);
        if (!values.empty()) return ClassesFor(c.column, c.unit, std::move(values));
    }
    return Classes{};
}

// Takes graduated classes only, as it reads the breaks without checking for them. Ranges and
// symbols are built in the same loop, so range k points to symbol k, drawn in colour k of the
// palette: markers for the records, fills for the swaths.
std::string GraduatedRenderer(const Classes& c, bool points) {
    std::string ranges, symbols;
    const std::string unit = c.unit.empty() ? std::string() : " " + c.unit;
    for (int k = 0; k < kMapClasses; ++k) {
        // The first and last class reach to the open ends, so the first and last break set the
        // class width but appear neither in a range nor in a label.
        const double lower = k == 0 ? -kOpenEnd : c.breaks[static_cast<std::size_t>(k)];
        const double upper = k == kMapClasses - 1 ? kOpenEnd : c.breaks[static_cast<std::size_t>(k) + 1];
        std::string label;
        // Were there three classes with breaks 10, 20, 30 and 40, the labels would read "< 20",
        // "20 – 30" and "≥ 30", each followed by the unit.
        if (k == 0)
            label.append("< ").append(Fixed(c.breaks[1], c.decimals));
        else if (k == kMapClasses - 1)
            label.append("\u2265 ").append(Fixed(c.breaks[static_cast<std::size_t>(k)], c.decimals));
        else
            label.append(Fixed(lower, c.decimals)).append(" \u2013 ").append(Fixed(upper, c.decimals));
        label += unit;
        ranges.append("   <range lower=\"").append(Number(lower)).append("\" upper=\"").append(Number(upper));
        // The label is escaped because the first one begins with a less-than sign, and the unit
        // may hold a character XML reserves.
        ranges.append("\" symbol=\"").append(std::to_string(k)).append("\" label=\"").append(Escape(label));
        ranges.append("\" render=\"true\"/>\n");
        symbols += points ? Point(k, kMapPalette[k]) : Fill(k, kMapPalette[k]);
    }
    std::string out = " <renderer-v2 type=\"graduatedSymbol\" attr=\"";
    out.append(Escape(c.column)).append("\" graduatedMethod=\"GraduatedColor\" symbollevels=\"0\" "
                                        "enableorderby=\"0\" forceraster=\"0\">\n  <ranges>\n");
    out.append(ranges).append("  </ranges>\n  <symbols>\n").append(symbols).append("  </symbols>\n");
    out.append("  <classificationMethod id=\"EqualInterval\">\n   <labelFormat format=\"%1 - %2\" "
               "trimtrailingzeroes=\"0\" labelprecision=\"")
        .append(std::to_string(c.decimals))
        .append("\"/>\n  </classificationMethod>\n </renderer-v2>\n");
    return out;
}

// The categories are the two values the store's sink writes to in_operation, 0 and 1, and each
// symbol's name equals its category's value.
std::string InOperationRenderer() {
    std::string out = " <renderer-v2 type=\"categorizedSymbol\" attr=\"in_operation\" symbollevels=\"0\" "
                      "enableorderby=\"0\" forceraster=\"0\">\n  <categories>\n"
                      "   <category value=\"0\" symbol=\"0\" label=\"out of operation\" render=\"true\"/>\n"
                      "   <category value=\"1\" symbol=\"1\" label=\"in operation\" render=\"true\"/>\n"
                      "  </categories>\n  <symbols>\n";
    out.append(Point(0, kOutOfOperation)).append(Point(1, kInOperation)).append("  </symbols>\n </renderer-v2>\n");
    return out;
}

// Chooses the renderer by table. Records and swaths draw from the same classes, so a colour means
// the same range in both layers; without classes the swaths take the green of the records in
// operation.
std::string QmlOf(const std::string& table, const Classes& c) {
    if (table == "record") return Document(c.graduated ? GraduatedRenderer(c, true) : InOperationRenderer());
    if (table == "swath") return Document(c.graduated ? GraduatedRenderer(c, false) : SingleRenderer(Fill(0, kInOperation)));
    if (table == "track") return Document(SingleRenderer(Line(0, kTrackColor, "0.4")));
    if (table == "coverage") return Document(SingleRenderer(Outline(0, kCoverageColor)));
    return {};
}

// Follows the choices QmlOf makes, so a change of renderer there needs its text changed here. The
// last line takes whatever table is left, which for the layers styled here is the coverage.
std::string DescriptionOf(const std::string& table, const Classes& c) {
    if ((table == "record" || table == "swath") && c.graduated)
        return "coloured by " + c.column + " in " + std::to_string(kMapClasses) + " classes";
    if (table == "record") return "coloured by whether the machine is in operation";
    if (table == "swath") return "the area worked";
    if (table == "track") return "the track of each working pass";
    return "the outline of the area each task covered";
}

}  // namespace

// Works the classes out anew from the swaths on each call and writes nothing. RefreshLayerStyles
// works them out once for all layers instead.
std::string LayerStyleQml(sqlite3* db, const std::string& table) { return QmlOf(table, ClassesOf(db)); }

// Call it once the swaths are written, as the classes come from their values. It opens no
// transaction of its own, so its writes belong to whatever transaction the caller has open.
void RefreshLayerStyles(sqlite3* db, const std::string& path) {
    // The script makes only what is missing and can run on every call. It has to come before the
    // statements below, which cannot be prepared without the table.
    if (sqlite3_exec(db, kLayerStylesSchema, nullptr, nullptr, nullptr) != SQLITE_OK) FailOnStore(db, path, "the layer styles");
    const Classes classes = ClassesOf(db);
    // IS gives 0 rather than NULL when the stored styleQML is NULL, so such a row is rewritten.
    Statement find(db, "SELECT id, styleQML IS ?2 FROM layer_styles WHERE f_table_name = ?1 AND styleName = ?3");
    // useAsDefault and the owner are left alone, so a rewritten style keeps the place a user gave
    // it.
    Statement update(db, "UPDATE layer_styles SET styleQML = ?2, description = ?3, "
                         "update_time = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1");
    // The first style of a layer is its default; a layer a user gave a default of their
    // own keeps it.
    Statement insert(db, "INSERT INTO layer_styles(f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
                         "styleName, styleQML, styleSLD, useAsDefault, description, owner, ui) "
                         "VALUES('', '', ?1, 'geom', ?2, ?3, '', NOT EXISTS (SELECT 1 FROM layer_styles WHERE "
                         "f_table_name = ?1 AND useAsDefault), ?4, 'vexa', NULL)");
    // The styles by channel go in with useAsDefault 0, so they cannot take the default's place
    // even on a layer that has none.
    Statement insertOther(db, "INSERT INTO layer_styles(f_table_catalog, f_table_schema, f_table_name, "
                              "f_geometry_column, styleName, styleQML, styleSLD, useAsDefault, description, owner, ui) "
                              "VALUES('', '', ?1, 'geom', ?2, ?3, '', 0, ?4, 'vexa', NULL)");
    // Each style where it changed; the default's name first for every layer.
    auto put = [&](const char* table, const std::string& name, const std::string& qml, const std::string& description,
                   bool asDefault) {
        find.Bind(1, table).Bind(2, qml).Bind(3, name);
        if (find.Step()) {
            // Both columns are read before the reset, which ends the row. The reset comes before
            // the write so that no read of layer_styles stays open while the table changes.
            const std::int64_t id = find.Int(0);
            const bool same = find.Int(1) != 0;
            find.Reset();
            // An unchanged style is not touched at all, so its update_time still tells when it
            // last changed.
            if (!same) update.Bind(1, id).Bind(2, qml).Bind(3, description).Run();
        } else {
            find.Reset();
            (asDefault ? insert : insertOther).Bind(1, table).Bind(2, name).Bind(3, qml).Bind(4, description).Run();
        }
    };
    for (const char* table : kLayers) put(table, kStyleName, QmlOf(table, classes), DescriptionOf(table, classes), true);
    // The swaths and records coloured by each other channel they hold values of (the
    // rates per area first): styles a GIS offers beside the default, named after the
    // channel and its unit.
    std::vector<std::string> names;
    for (const Colourable& channel : ColourableChannels(db)) {
        // The default style already shows this column. As its name is not noted in names either, a
        // channel style left from a time when another rate was the default is removed below.
        if (classes.graduated && Lower(channel.column) == Lower(classes.column)) continue;
        Classes c = ClassesFor(channel.column, channel.unit, SwathValues(db, channel.column));
        // A channel without values is not noted in names, which is what lets the clean-up remove
        // its earlier styles.
        if (!c.graduated) continue;
        std::string name = kChannelStylePrefix + channel.name;
        if (!channel.unit.empty()) name.append(" (").append(channel.unit).append(")");
        // Two channels of one name and unit (a rate and a channel of the module's): the
        // column tells them apart.
        if (std::find(names.begin(), names.end(), name) != names.end()) name.append(" [").append(channel.column).append("]");
        // The list serves twice: to spot a name already taken, and to tell the clean-up which
        // styles to keep.
        names.push_back(name);
        for (const char* table : {"swath", "record"})
            put(table, name, Document(GraduatedRenderer(c, std::string(table) == "record")), DescriptionOf(table, c), false);
    }
    // vexa's styles of channels that have no values any more go; one a user made a
    // layer's default stays.
    std::vector<std::pair<std::int64_t, std::string>> own;
    {
        // substr compares the prefix exactly, where LIKE would ignore the case of letters. A row
        // whose useAsDefault is NULL fails the condition and stays.
        Statement s(db, "SELECT id, styleName FROM layer_styles WHERE owner = 'vexa' AND NOT useAsDefault AND "
                        "substr(styleName, 1, ?) = ?");
        s.Bind(1, static_cast<std::int64_t>(std::string_view(kChannelStylePrefix).size())).Bind(2, kChannelStylePrefix);
        while (s.Step()) own.emplace_back(s.Int(0), s.Text(1));
    }
    // The rows were collected first, so none is deleted while the query above still walks the
    // table.
    Statement remove(db, "DELETE FROM layer_styles WHERE id = ?");
    for (const auto& [id, name] : own)
        if (std::find(names.begin(), names.end(), name) == names.end()) remove.Bind(1, id).Run();
}

}  // namespace vexa
