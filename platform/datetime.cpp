/*
 * Converts between calendar fields, 100-nanosecond file times, automation dates and Unix seconds,
 * and works out the local zone's offsets and daylight rules from the C library. Nearly every
 * conversion goes through a count of days since 1970-01-01 plus a second of the day: daysFromCivil
 * and civilFromDays tie that count to the calendar, splitDate and joinDate to automation dates,
 * and plain arithmetic to file times. The zone code samples local time across the current year,
 * narrows down each daylight change and writes it as a weekday rule. It relies on the C library's
 * zone data, which is loaded before the first sample.
 */
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "platform/datetime.h"
#include "platform/detail_calendar.h"
#include "platform/detail_text.h"

namespace kry_platform {

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to begin in March, which puts the leap day last, so month offsets do not
    // depend on leap years. January and February belong to the year before.
    y -= m <= 2;
    // Division rounds towards zero, so negative years are shifted first to get the 400-year block
    // below them.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March on have 153 days, which gives the month offsets without a table.
    // Adding -3 to an unsigned m wraps round to m - 3, so March is 0 and January is 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A block of 400 years has 146097 days. For 1970-01-01 the era is 4, yoe 369 and doy 306, so
    // doe is 135080 and 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing. On the last day of a block, 146096,
    // they give 145999 / 365 = 399; without them the result would be 400, a year too far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The month counted from March: day 306 gives 10, which is January, and the year below then
    // goes up by one.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

unsigned weekdayFromDays(std::int64_t z) {
    // The remainder keeps the sign of the dividend: -5 (1969-12-27) gives -1, which the next line
    // turns into 6, Saturday.
    std::int64_t w = (z + 4) % 7;  // 1970-01-01 was a Thursday
    return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

// m indexes the table, so it must already be 1 to 12.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static const unsigned len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : len[m - 1];
}

namespace {
const std::int64_t kMinDays = daysFromCivil(100, 1, 1);
const std::int64_t kMaxDays = daysFromCivil(9999, 12, 31);
}  // namespace

bool splitDate(double date, std::int64_t* days, std::int64_t* secondOfDay) {
    // A rough range that keeps the cast to an integer defined for huge values; the exact limits
    // are checked once the day is known.
    if (!std::isfinite(date) || date < -700000.0 || date > 3000000.0) return false;
    double whole = std::trunc(date);
    // The time of day runs forward even in negative dates: -1.25 is 06:00 on the day before the
    // epoch, not 18:00 two days before it.
    double fraction = std::fabs(date - whole);
    auto seconds = static_cast<std::int64_t>(std::llround(fraction * 86400.0));
    auto day = static_cast<std::int64_t>(whole) + kDateEpochDays;
    // Rounding can reach a full day: a fraction of 0.999999 is 86399.9 seconds, which becomes
    // midnight of the next day.
    if (seconds >= 86400) {
        seconds -= 86400;
        day += 1;
    }
    // Tested after the carry, so a time rounded past the end of year 9999 is refused too. The
    // outputs are written only on success.
    if (day < kMinDays || day > kMaxDays) return false;
    *days = day;
    *secondOfDay = seconds;
    return true;
}

double joinDate(std::int64_t days, std::int64_t secondOfDay) {
    auto offset = static_cast<double>(days - kDateEpochDays);
    double fraction = static_cast<double>(secondOfDay) / 86400.0;
    // The fraction moves away from zero, as splitDate expects: day -1 at 06:00 is -1.25. Adding it
    // would give -0.75, which reads as day 0 at 18:00.
    return offset >= 0 ? offset + fraction : offset - fraction;
}

}  // namespace kry_platform

using namespace kry_platform;

namespace {

constexpr std::int64_t kFileTimeUnixDelta = 11644473600LL;  // seconds from 1601 to 1970
constexpr std::int64_t kTicksPerSecond = 10000000;

std::uint64_t ticksOf(const FILETIME* ft) {
    return (static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

void fillSystemTime(std::int64_t days, std::int64_t secondOfDay, unsigned milliseconds, SYSTEMTIME* st) {
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>(weekdayFromDays(days));
    st->wHour = static_cast<WORD>(secondOfDay / 3600);
    st->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    st->wSecond = static_cast<WORD>(secondOfDay % 60);
    st->wMilliseconds = static_cast<WORD>(milliseconds);
}

bool validSystemTime(const SYSTEMTIME* st, WORD minYear, WORD maxYear) {
    // The month is tested before daysInMonth uses it as an index. wDayOfWeek is not looked at.
    return st->wYear >= minYear && st->wYear <= maxYear && st->wMonth >= 1 && st->wMonth <= 12 && st->wDay >= 1 &&
           st->wDay <= daysInMonth(st->wYear, st->wMonth) && st->wHour < 24 && st->wMinute < 60 && st->wSecond < 60 &&
           st->wMilliseconds < 1000;
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (!lpFileTime || !lpSystemTime) return FALSE;
    std::uint64_t ticks = ticksOf(lpFileTime);
    // Values with the top bit set are refused, so the seconds below fit a signed number.
    if (ticks >= 0x8000000000000000ULL) return FALSE;
    auto seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kFileTimeUnixDelta;
    auto ms = static_cast<unsigned>(ticks % kTicksPerSecond / 10000);
    // Rounds down for times before 1970: -1 second gives day -1 and second 86399, which is
    // 23:59:59 on 1969-12-31.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    fillSystemTime(days, seconds - days * 86400, ms, lpSystemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    // 1601 is where file times begin, so the tick count cannot be negative. The upper year keeps
    // it below the top bit that FileTimeToSystemTime refuses.
    if (!lpSystemTime || !lpFileTime || !validSystemTime(lpSystemTime, 1601, 30827)) return FALSE;
    std::int64_t days = daysFromCivil(lpSystemTime->wYear, lpSystemTime->wMonth, lpSystemTime->wDay);
    std::int64_t seconds = days * 86400 + lpSystemTime->wHour * 3600 + lpSystemTime->wMinute * 60 +
                           lpSystemTime->wSecond + kFileTimeUnixDelta;
    auto ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
                 static_cast<std::uint64_t>(lpSystemTime->wMilliseconds) * 10000;
    lpFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (!lpSystemTimeAsFileTime) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto ticks = static_cast<std::uint64_t>(now.tv_sec + kFileTimeUnixDelta) * kTicksPerSecond +
                 static_cast<std::uint64_t>(now.tv_nsec / 100);
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, lpSystemTime);
}

INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE* pvtime) {
    if (!lpSystemTime || !pvtime) return FALSE;
    // As on Windows: a day beyond the month's end rolls into the next month (day
    // 0 is the last of the one before), up to day 31; years below 30 are 20xx,
    // below 100 19xx. Milliseconds are ignored.
    const SYSTEMTIME& st = *lpSystemTime;
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDay > 31 || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
        return FALSE;
    std::int64_t year = st.wYear < 30 ? st.wYear + 2000 : st.wYear < 100 ? st.wYear + 1900 : st.wYear;
    if (year > 9999) return FALSE;
    // Counting from the first of the month makes the rollover plain addition: 31 April becomes 1
    // May, and day 0 of March the last day of February.
    std::int64_t days = daysFromCivil(year, st.wMonth, 1) + st.wDay - 1;
    *pvtime = joinDate(days, st.wHour * 3600 + st.wMinute * 60 + st.wSecond);
    return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return FALSE;
    std::int64_t days, seconds;
    if (!splitDate(vtime, &days, &seconds)) return FALSE;
    fillSystemTime(days, seconds, 0, lpSystemTime);
    return TRUE;
}

DATE KryDateFromUnixSeconds(std::int64_t seconds) { return 25569.0 + static_cast<double>(seconds) / 86400.0; }

// ---- Time zone -------------------------------------------------------------

namespace {

struct LocalInfo {
    long offset;  // seconds east of UTC
    bool dst;
};

LocalInfo localAt(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_gmtoff, tm.tm_isdst > 0};
}

// The first second at or after lo whose daylight flag differs from lo's,
// given that hi's differs.
std::time_t findChange(std::time_t lo, std::time_t hi) {
    // Throughout the search lo keeps the starting flag and hi has the other one, so when they are
    // one second apart hi is the first second after the change. A week takes about 20 steps.
    bool start = localAt(lo).dst;
    while (hi - lo > 1) {
        std::time_t mid = lo + (hi - lo) / 2;
        if (localAt(mid).dst == start)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

// A change moment as the day-in-month rule of its year, in the local time
// that was in force just before it.
SYSTEMTIME ruleOf(std::time_t change) {
    SYSTEMTIME rule{};
    // The rule needs the clock as it stood before the change. Where 02:00 jumps to 03:00, the
    // second before is 01:59:59, and one more gives 02:00.
    std::time_t before = change - 1;
    std::tm tm{};
    localtime_r(&before, &tm);
    // One second past the local clock's last second before the change.
    long second = tm.tm_hour * 3600L + tm.tm_min * 60L + tm.tm_sec + 1;
    unsigned day = static_cast<unsigned>(tm.tm_mday);
    unsigned month = static_cast<unsigned>(tm.tm_mon + 1);
    int year = tm.tm_year + 1900;
    unsigned weekday = static_cast<unsigned>(tm.tm_wday);
    // A change at midnight has 23:59:59 before it, so the rule belongs to the next day, perhaps in
    // the next month.
    if (second >= 86400) {
        second -= 86400;
        weekday = (weekday + 1) % 7;
        if (++day > daysInMonth(year, month)) {
            day = 1;
            if (++month > 12) month = 1;
        }
    }
    rule.wYear = 0;
    rule.wMonth = static_cast<WORD>(month);
    rule.wDayOfWeek = static_cast<WORD>(weekday);
    unsigned week = (day - 1) / 7 + 1;
    // A weekday with no further occurrence in its month counts as the last: 25 March gives 32 > 31
    // and so week 5, while 24 March stays week 4.
    if (day + 7 > daysInMonth(year, month)) week = 5;
    rule.wDay = static_cast<WORD>(week);
    rule.wHour = static_cast<WORD>(second / 3600);
    rule.wMinute = static_cast<WORD>(second / 60 % 60);
    return rule;
}

void copyName(WCHAR* out, const char* name) {
    std::memset(out, 0, 32 * sizeof(WCHAR));
    if (!name) return;
    // At most 31 characters are copied into the zeroed array, so the name stays terminated.
    for (int i = 0; i < 31 && name[i]; ++i) out[i] = static_cast<unsigned char>(name[i]);
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
    if (!tzi) return TIME_ZONE_ID_INVALID;
    std::memset(tzi, 0, sizeof *tzi);
    // Loads the zone from TZ and fills tzname, which is read below; localtime_r alone need not do
    // either.
    tzset();
    std::time_t now = std::time(nullptr);
    LocalInfo current = localAt(now);

    std::tm nowTm{};
    localtime_r(&now, &nowTm);
    std::int64_t yearStartDays = daysFromCivil(nowTm.tm_year + 1900, 1, 1);
    // Local clocks run up to 14 hours ahead of UTC, so the span is widened by that much at both
    // ends to cover the whole local year.
    auto yearStart = static_cast<std::time_t>(yearStartDays * 86400 - 14 * 3600);
    auto yearEnd = static_cast<std::time_t>(daysFromCivil(nowTm.tm_year + 1901, 1, 1) * 86400 + 14 * 3600);

    // Sample the year every week for the two offsets and the changes between them.
    bool haveStd = false, haveDst = false;
    long stdOffset = current.offset, dstOffset = current.offset;
    std::time_t toDst = 0, toStd = 0;
    for (std::time_t t = yearStart; t < yearEnd; t += 7 * 86400) {
        std::time_t next = t + 7 * 86400 < yearEnd ? t + 7 * 86400 : yearEnd;
        LocalInfo here = localAt(t);
        if (here.dst) {
            haveDst = true;
            dstOffset = here.offset;
        } else {
            haveStd = true;
            stdOffset = here.offset;
        }
        LocalInfo there = localAt(next);
        if (there.dst != here.dst) {
            std::time_t change = findChange(t, next);
            if (there.dst)
                toDst = change;
            else
                toStd = change;
        }
    }
    // What is in force now overrides the samples, in case an offset changed during the year.
    if (current.dst) {
        haveDst = true;
        dstOffset = current.offset;
    } else {
        haveStd = true;
        stdOffset = current.offset;
    }
    // With daylight time all year there is no standard offset to read, so one hour less is
    // assumed.
    if (!haveStd) stdOffset = dstOffset - 3600;

    tzi->Bias = static_cast<LONG>(-stdOffset / 60);
    tzi->StandardBias = 0;
    copyName(tzi->StandardName, tzname[0]);
    copyName(tzi->DaylightName, tzname[1]);
    if (!haveDst) return TIME_ZONE_ID_UNKNOWN;

    // Relative to Bias: with offsets of 3600 and 7200 seconds both are -60, and together they give
    // -120 in summer.
    tzi->DaylightBias = static_cast<LONG>(-(dstOffset - stdOffset) / 60);
    // Without a change this year the date stays zeroed, and its wMonth of 0 says there is none.
    if (toDst) tzi->DaylightDate = ruleOf(toDst);
    if (toStd) tzi->StandardDate = ruleOf(toStd);
    return current.dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
