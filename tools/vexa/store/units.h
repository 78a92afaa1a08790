#pragma once
// Units as the store and the exports write them: a unit is a pair of codes (unit,
// per-unit); the unit reference the module exchanges is (unit << 16) | per-unit.

#include <string>

#include "platform/types.h"

namespace vexa {

struct UnitCodes {
    LONG unit = 0;
    LONG perUnit = 0;
    LONG Ref() const { return static_cast<LONG>((static_cast<ULONG>(unit) << 16) | (static_cast<ULONG>(perUnit) & 0xFFFF)); }
    static UnitCodes FromRef(LONG ref) {
        auto r = static_cast<ULONG>(ref);
        return {static_cast<LONG>(r >> 16), static_cast<LONG>(r & 0xFFFF)};
    }
};

// The symbol vexa shows for a code pair ("l/hr" for 35/309); empty when it has none.
std::string UnitSymbol(UnitCodes codes);
// The unit as text for the store and the exports: its symbol, empty for the pair (0, 0),
// else the codes ("code 513/0").
std::string UnitText(UnitCodes codes);

// A quantity per time (l/hr, l/sec: a flow) is applied over area and time: the seconds
// of its per-unit (3600 for hr), 0 for any unit that is no quantity per time.
double FlowSeconds(UnitCodes codes);
// The units of what a flow comes to per area worked (l/ha for l/hr) and over time (l).
UnitCodes RatePerAreaUnit(UnitCodes flow);
UnitCodes AppliedUnit(UnitCodes flow);

}  // namespace vexa
