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
                                {66, 0, "ha"},     {34, 0, "m2"},   {35, 309, "l/hr"}};
    for (const Row& r : kRows)
        if (r.unit == c.unit && r.perUnit == c.perUnit) return r.symbol;
    return {};
}

std::string UnitText(UnitCodes c) {
    std::string symbol = UnitSymbol(c);
    if (!symbol.empty() || (c.unit == 0 && c.perUnit == 0)) return symbol;
    return "code " + std::to_string(c.unit) + "/" + std::to_string(c.perUnit);
}

}  // namespace vexa
