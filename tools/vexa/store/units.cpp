// Units as the store and the exports write them.
#include "tools/vexa/store/units.h"

namespace vexa {

std::string UnitSymbol(UnitCodes c) {
    struct Row {
        LONG unit, perUnit;
        const char* symbol;
    };
    static const Row kRows[] = {{35, 0, "l"},      {31, 0, "%"},    {134, 293, "rpm"}, {33, 0, "m"},
                                {30, 0, "C"},      {309, 0, "hr"},  {277, 0, "sec"},   {4112, 0, "pascal"},
                                {66, 0, "ha"},     {34, 0, "m2"},   {35, 309, "l/hr"},
                                {35, 277, "l/sec"}, {35, 66, "l/ha"}};
    for (const Row& r : kRows)
        if (r.unit == c.unit && r.perUnit == c.perUnit) return r.symbol;
    return {};
}

std::string UnitText(UnitCodes c) {
    std::string symbol = UnitSymbol(c);
    if (!symbol.empty() || (c.unit == 0 && c.perUnit == 0)) return symbol;
    return "code " + std::to_string(c.unit) + "/" + std::to_string(c.perUnit);
}

namespace {
constexpr LONG kHour = 309, kSecond = 277, kHectare = 66;
}  // namespace

double FlowSeconds(UnitCodes c) {
    // The time units the unit component knows; the quantity is any unit that is no time.
    if (c.unit == 0 || c.unit == kHour || c.unit == kSecond) return 0;
    if (c.perUnit == kHour) return 3600;
    if (c.perUnit == kSecond) return 1;
    return 0;
}

UnitCodes RatePerAreaUnit(UnitCodes flow) { return {flow.unit, kHectare}; }
UnitCodes AppliedUnit(UnitCodes flow) { return {flow.unit, 0}; }

}  // namespace vexa
