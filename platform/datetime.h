#pragma once
// Calendar time, file time, automation dates (DATE: days since 1899-12-30,
// the fraction being the time of day) and the local time zone.

#include "platform/types.h"

#ifndef _WIN32
// 100-nanosecond intervals since 1601-01-01 00:00:00 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 to 12
    WORD wDayOfWeek;  // 0 Sunday to 6 Saturday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// Bias: minutes to add to local time to reach UTC (UTC+1 gives -60).
// StandardDate / DaylightDate give the changes of the current year in the
// "day-in-month" form (wYear 0, wMonth, wDayOfWeek, wDay = week 1 to 5 with 5
// the last, wHour and wMinute of local time before the change); wMonth 0 when
// the zone has no daylight time.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The local zone as TZ (or the system's zone) defines it, and which of its
// times is in force now: TIME_ZONE_ID_UNKNOWN for zones without daylight time.
STDAPI_(DWORD) GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

STDAPI_(BOOL) FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
STDAPI_(BOOL) SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
STDAPI_(void) GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
STDAPI_(void) GetSystemTime(LPSYSTEMTIME lpSystemTime);
// Milliseconds are ignored; days up to 31 roll over into the next month (day 0:
// the last of the month before); years below 30 are 20xx, below 100 19xx, up to
// 9999. FALSE for any other field out of range.
STDAPI_(INT) SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE* pvtime);
// Rounded to the second; FALSE outside years 100 to 9999.
STDAPI_(INT) VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime);

#endif  // _WIN32

// Seconds since 1970-01-01 00:00:00 UTC as a DATE, no time-zone shift:
// 25569 + seconds / 86400.
KRY_PLATFORM_API DATE KryDateFromUnixSeconds(std::int64_t seconds);
