#pragma once
// The import of one task into the host's import target: machine, a sensor machine
// with one channel per logged sensor, farm and field, reference values, the task
// with its name, properties, operator and times, the position records (at most one
// per second of log time) and the worked-area totals.

#include <cstdint>
#include <string_view>

#include "driver/console_file.h"

class clsJobRepository;

// The unit-of-measure code pair for a unit text (compared ignoring case); (0, 0)
// for any text not in the table.
struct UnitCodes {
    LONG unit;
    LONG perUnit;
};
UnitCodes UnitCodesFor(std::u16string_view text);

// Imports job `jobIndex` of `repository`. A new unit-of-measure factory is made into
// `uomFactory` first. The batch index gives the sensor machine's key and the stretch
// of the progress range, [n × 100, n × 100 + 100]. Returns S_OK when done and
// S_FALSE when the progress object asked to stop; raises on any failure (what was
// added to the host before stays there).
HRESULT ImportTask(clsJobRepository& repository, std::int32_t jobIndex, const TaskFacts& facts,
                   IqeImportTarget* target, IqeProgress* progress, CComRef<IuvkUOMFactory>& uomFactory,
                   LONG batchIndex);

// The time of a record, in seconds since 1970 universal time: the row's calendar
// time (its base time plus its time stamp) less the local offset.
double RecordTime(std::int64_t baseTime, std::uint32_t timeStamp, double zoneHours);
