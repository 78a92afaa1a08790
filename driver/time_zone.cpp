/*
 * Reads the platform's time-zone settings during static initialisation and keeps the resulting
 * offset, so later zone or daylight changes don't alter it.
 */
#include "driver/time_zone.h"

double TimeZoneHoursFrom(DWORD zoneId, const TIME_ZONE_INFORMATION& info) {
    LONG bias = 0;
    switch (zoneId) {
    case TIME_ZONE_ID_STANDARD: bias = info.Bias + info.StandardBias; break;
    // Bias 300 with DaylightBias -60 gives 240 minutes, returned as -4.0 hours.
    case TIME_ZONE_ID_DAYLIGHT: bias = info.Bias + info.DaylightBias; break;
    case TIME_ZONE_ID_UNKNOWN: bias = info.Bias; break;
    default: bias = 0; break;
    }
    // The bias counts minutes from local time to universal time.
    return static_cast<double>(-bias) / 60.0;
}

double CurrentTimeZoneHours() {
    TIME_ZONE_INFORMATION info{};
    DWORD id = GetTimeZoneInformation(&info);
    return TimeZoneHoursFrom(id, info);
}

const double timeZoneHours = CurrentTimeZoneHours();
