#pragma once
// The local offset from universal time, in hours, as the module saw it when it was
// loaded. Task imports hand it to the host's timing and take it off record times.

#include "platform/platform.h"

// Computed once, when the module is loaded.
extern const double timeZoneHours;

// The offset the time-zone information gives: the bias of the time in force
// (standard or daylight), the plain bias for a zone without daylight rules, 0 when
// the information could not be read; in hours east of universal time.
double TimeZoneHoursFrom(DWORD zoneId, const TIME_ZONE_INFORMATION& info);
// The same for the platform's current zone.
double CurrentTimeZoneHours();
