#pragma once
// The data dictionary identifiers (DDIs) of the task data set's time logs: which
// identifier a stored channel is logged under, and how its value in the store's unit
// becomes the identifier's integer (its unit and resolution). The one table of the
// mapping; the README's ISOXML section lists the same rows.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa {

namespace ddi {
// The identifiers the set writes, with the unit of one step of their integer.
inline constexpr std::uint16_t kActualVolumePerAreaRate = 0x0002;  // 0.01 mm³/m²
inline constexpr std::uint16_t kActualMassPerAreaRate = 0x0007;    // 1 mg/m²
inline constexpr std::uint16_t kActualVolumePerTimeRate = 0x0025;  // 1 mm³/s
inline constexpr std::uint16_t kActualMassPerTimeRate = 0x002A;    // 1 mg/s
inline constexpr std::uint16_t kActualWorkingWidth = 0x0043;       // 1 mm
inline constexpr std::uint16_t kActualVolumeContent = 0x0048;      // 1 ml
inline constexpr std::uint16_t kActualMassContent = 0x004B;        // 1 g
inline constexpr std::uint16_t kTotalArea = 0x0074;                // 1 m²
inline constexpr std::uint16_t kActualWorkState = 0x008D;          // 0 off, 1 on
inline constexpr std::uint16_t kTotalFuelConsumption = 0x0094;     // 1 ml
inline constexpr std::uint16_t kFuelConsumptionPerTime = 0x0095;   // 1 mm³/s
inline constexpr std::uint16_t kEffectiveTotalFuel = 0x013C;       // 1 ml, in working position
inline constexpr std::uint16_t kApplicationTotalVolume = 0x015F;   // 1 ml
inline constexpr std::uint16_t kApplicationTotalMass = 0x0160;     // 1 g
inline constexpr std::uint16_t kActualSpeed = 0x018D;              // 1 mm/s
// The range the dictionary leaves to makers' own meanings: a channel no identifier fits
// is logged under one of these, with its name as the designator.
inline constexpr std::uint16_t kFirstProprietary = 0xE000;
inline constexpr std::uint16_t kLastProprietary = 0xFFFE;
}  // namespace ddi

// How a value of the store becomes a time log's integer: round(value × factor).
struct DdiMapping {
    std::uint16_t ddi = 0;  // 0: no identifier fits (a proprietary one is given)
    double factor = 1.0;
    // The identifier's unit step as a user reads it ("mm³/s"), and the dictionary's name.
    const char* step = "";
    const char* name = "";
};

// The identifier of a channel of this name and unit (the unit text as the store keeps
// it: "l/hr", "l/ha", "kg/ha", "km/h" …; names and units in any case). By the unit's
// kind: a volume or mass per area is an application rate per area, per time an
// application rate per time (a fuel's: the fuel consumption per time), a volume or mass
// alone an application total (a tank's: its content; a fuel's: the fuel consumed), a
// length per time a speed, an area the total area. Any other unit, or none: ddi 0.
DdiMapping MapChannel(std::string_view name, std::string_view unit);

// The task totals: the area worked, in the unit the store gives it ("ha", "m2"), as the
// total area; ddi 0 for a unit that is no area.
DdiMapping MapArea(std::string_view unit);

// Over what time a task's total was counted: its time in operation (a flow integrated
// over it) or the whole task (a counter the console kept).
enum class TotalSpan { inOperation, wholeTask };

// The identifier of a task's total quantity, by its unit ("l", "kg" …, any case) and, for
// fuel, its name: a volume of fuel is the fuel consumed (over the time in operation, the
// effective fuel consumption), another volume or a mass the product applied, an area the
// total area. Any other unit (a count, a length, codes the store has no symbol for), or
// none: ddi 0, and the total is left out.
DdiMapping MapTotal(std::string_view name, std::string_view unit, TotalSpan span);

// The identifiers of the record's own readings: "in operation" (1 or 0) and the working
// width in metres.
DdiMapping WorkStateMapping();
DdiMapping WorkingWidthMapping();
// The ground speed worked out of the record's distance counter (m) over its elapsed time
// (s), or of its step from the record before: the actual speed.
DdiMapping GroundSpeedMapping();

// An identifier as the set writes it: four upper-case hexadecimal digits ("008D").
std::string DdiHex(std::uint16_t ddi);

}  // namespace vexa
