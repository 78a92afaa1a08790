// The data dictionary identifiers of the task data set.
#include "tools/vexa/export/isoxml_ddi.h"

#include <cstdio>

#include "tools/vexa/base/text.h"

namespace vexa {

namespace {

// Turns the units and names of stored values into data dictionary entries, each an identifier with
// a factor, unit and title. Unit symbols are looked up in one constant table that gives their kind
// and their size in a small base unit. The mapping functions pick the identifier from the kind,
// and for fuel and tank also from words in the name, then derive the factor from the sizes. What
// matches no case comes back as an empty mapping. No state is kept between calls.
enum class Kind { none, volume, mass, area, time, length };

// A unit symbol's kind and size in the dictionary's base of that kind: mm³, mg, m², s, mm.
struct Symbol {
    const char* text;
    Kind kind;
    double size;
};

// Spelled in lower case, since lookups use case-folded text. A lone "m" is a metre and minutes are
// "min", so "l/m" is no rate per time.
constexpr Symbol kSymbols[] = {
    {"l", Kind::volume, 1e6},   {"ml", Kind::volume, 1e3},  {"m3", Kind::volume, 1e9},  {"m³", Kind::volume, 1e9},
    {"kg", Kind::mass, 1e6},    {"g", Kind::mass, 1e3},     {"t", Kind::mass, 1e9},
    {"ha", Kind::area, 1e4},    {"m2", Kind::area, 1.0},    {"m²", Kind::area, 1.0},
    {"hr", Kind::time, 3600.0}, {"h", Kind::time, 3600.0},  {"min", Kind::time, 60.0},  {"sec", Kind::time, 1.0},
    {"s", Kind::time, 1.0},     {"m", Kind::length, 1e3},   {"km", Kind::length, 1e6},
};

// Matches the whole text, without trimming. The result's text points into the constant table, not
// into the argument, so callers may pass a temporary string.
Symbol SymbolOf(std::string_view text) {
    for (const Symbol& s : kSymbols)
        if (text == s.text) return s;
    // The size is 0 here, so the kind has to be tested before dividing by it.
    return {"", Kind::none, 0.0};
}

bool Contains(const std::string& folded, const char* word) { return folded.find(word) != std::string::npos; }

}  // namespace

DdiMapping MapChannel(std::string_view name, std::string_view unit) {
    const std::string folded = FoldCase(unit), what = FoldCase(name);
    const std::size_t slash = folded.find('/');
    // Without a slash the position is npos and the whole unit is taken.
    const Symbol top = SymbolOf(std::string_view(folded).substr(0, slash));
    const bool fuel = Contains(what, "fuel"), tank = Contains(what, "tank");
    if (slash != std::string::npos) {
        const Symbol per = SymbolOf(std::string_view(folded).substr(slash + 1));
        // For l/ha the factor is 1e6 / 1e4 * 100 = 10000, so 200 l/ha becomes 2,000,000 steps;
        // kg/ha gives 100 mg/m².
        if (per.kind == Kind::area) {
            // One step of the volume rate is 0.01 mm³/m².
            if (top.kind == Kind::volume)
                return {ddi::kActualVolumePerAreaRate, top.size / per.size * 100.0, "0.01 mm³/m²",
                        "Actual Volume Per Area Application Rate"};
            if (top.kind == Kind::mass)
                return {ddi::kActualMassPerAreaRate, top.size / per.size, "mg/m²", "Actual Mass Per Area Application Rate"};
        } else if (per.kind == Kind::time) {
            // Has to come before the general volume case, which would otherwise take fuel rates
            // too.
            if (top.kind == Kind::volume && fuel)
                return {ddi::kFuelConsumptionPerTime, top.size / per.size, "mm³/s", "Instantaneous Fuel Consumption per Time"};
            if (top.kind == Kind::volume)
                return {ddi::kActualVolumePerTimeRate, top.size / per.size, "mm³/s", "Actual Volume Per Time Application Rate"};
            if (top.kind == Kind::mass)
                return {ddi::kActualMassPerTimeRate, top.size / per.size, "mg/s", "Actual Mass Per Time Application Rate"};
            // km/h gives 1e6 / 3600, about 277.8 mm/s.
            if (top.kind == Kind::length) return {ddi::kActualSpeed, top.size / per.size, "mm/s", "Actual Speed"};
        }
        // A ratio that matched nothing ends here, so that "l/km" is not taken for a plain volume.
        return {};
    }
    // A quantity alone: volumes in ml, masses in g.
    if (top.kind == Kind::volume) {
        const double ml = top.size / 1e3;
        if (fuel) return {ddi::kTotalFuelConsumption, ml, "ml", "Total Fuel Consumption"};
        if (tank) return {ddi::kActualVolumeContent, ml, "ml", "Actual Volume Content"};
        return {ddi::kApplicationTotalVolume, ml, "ml", "Application Total Volume in [ml]"};
    }
    if (top.kind == Kind::mass) {
        const double g = top.size / 1e3;
        if (tank) return {ddi::kActualMassContent, g, "g", "Actual Mass Content"};
        return {ddi::kApplicationTotalMass, g, "g", "Application Total Mass in gram [g]"};
    }
    if (top.kind == Kind::area) return {ddi::kTotalArea, top.size, "m²", "Total Area"};
    return {};
}

DdiMapping MapArea(std::string_view unit) {
    const Symbol s = SymbolOf(FoldCase(unit));
    if (s.kind != Kind::area) return {};
    return {ddi::kTotalArea, s.size, "m²", "Total Area"};
}

// The span matters only for fuel volumes; times and lengths give an empty mapping.
DdiMapping MapTotal(std::string_view name, std::string_view unit, TotalSpan span) {
    const Symbol s = SymbolOf(FoldCase(unit));
    if (s.kind == Kind::area) return {ddi::kTotalArea, s.size, "m²", "Total Area"};
    // Volumes in ml, masses in g.
    if (s.kind == Kind::volume) {
        const double ml = s.size / 1e3;
        if (Contains(FoldCase(name), "fuel"))
            return span == TotalSpan::inOperation
                       ? DdiMapping{ddi::kEffectiveTotalFuel, ml, "ml", "Effective Total Fuel Consumption"}
                       : DdiMapping{ddi::kTotalFuelConsumption, ml, "ml", "Total Fuel Consumption"};
        return {ddi::kApplicationTotalVolume, ml, "ml", "Application Total Volume in [ml]"};
    }
    if (s.kind == Kind::mass) return {ddi::kApplicationTotalMass, s.size / 1e3, "g", "Application Total Mass in gram [g]"};
    return {};
}

DdiMapping WorkStateMapping() { return {ddi::kActualWorkState, 1.0, "", "Actual Work State"}; }
DdiMapping WorkingWidthMapping() { return {ddi::kActualWorkingWidth, 1e3, "mm", "Actual Working Width"}; }
DdiMapping GroundSpeedMapping() { return {ddi::kActualSpeed, 1e3, "mm/s", "Actual Speed"}; }

// Four upper-case digits padded with zeros: 141 becomes "008D". A 16-bit value needs at most four,
// so the buffer holds them and the terminator.
std::string DdiHex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

}  // namespace vexa
