#include <ctime>
#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using kry_test::EnvOverride;

#ifndef _WIN32
// The zone from TZ is the stand-in's; Windows takes it from the system's setting.
struct ZoneCase {
    const char* tz;
    LONG bias, standardBias, daylightBias;
    bool hasDaylight;
};

TEST(TimeZone, BiasFollowsTz) {
    const ZoneCase cases[] = {
        {"UTC0", 0, 0, 0, false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, 0, -60, true},
        {"EST5EDT,M3.2.0,M11.1.0", 300, 0, -60, true},
        {"IST-5:30", -330, 0, 0, false},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", -720, 0, -60, true},  // daylight time spans the new year
    };
    for (const auto& c : cases) {
        EnvOverride tz("TZ", c.tz);
        TIME_ZONE_INFORMATION info;
        DWORD id = GetTimeZoneInformation(&info);
        EXPECT_EQ(info.Bias, c.bias) << c.tz;
        EXPECT_EQ(info.StandardBias, c.standardBias) << c.tz;
        EXPECT_EQ(info.DaylightBias, c.daylightBias) << c.tz;
        if (!c.hasDaylight) {
            EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN) << c.tz;
            EXPECT_EQ(info.DaylightDate.wMonth, 0) << c.tz;
            continue;
        }
        // Which one is in force now, as the C library sees it.
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        EXPECT_EQ(id, tm.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD) << c.tz;
    }
    tzset();
}

TEST(TimeZone, ChangeRulesInDayInMonthForm) {
    EnvOverride tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    TIME_ZONE_INFORMATION info;
    GetTimeZoneInformation(&info);
    // Last Sunday of March at 2:00 standard time; last Sunday of October at 3:00 daylight time.
    EXPECT_EQ(info.DaylightDate.wMonth, 3);
    EXPECT_EQ(info.DaylightDate.wDayOfWeek, 0);
    EXPECT_EQ(info.DaylightDate.wDay, 5);
    EXPECT_EQ(info.DaylightDate.wHour, 2);
    EXPECT_EQ(info.StandardDate.wMonth, 10);
    EXPECT_EQ(info.StandardDate.wDay, 5);
    EXPECT_EQ(info.StandardDate.wHour, 3);
    EXPECT_EQ(kry_test::str(info.StandardName), u"CET");
    EXPECT_EQ(kry_test::str(info.DaylightName), u"CEST");

    EnvOverride us("TZ", "EST5EDT,M3.2.0,M11.1.0");
    GetTimeZoneInformation(&info);
    EXPECT_EQ(info.DaylightDate.wMonth, 3);
    EXPECT_EQ(info.DaylightDate.wDay, 2);  // second Sunday
    EXPECT_EQ(info.StandardDate.wMonth, 11);
    EXPECT_EQ(info.StandardDate.wDay, 1);
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}
#endif

TEST(Dates, UnixSecondsFileTimeAndCalendar) {
    EXPECT_DOUBLE_EQ(KryDateFromUnixSeconds(0), 25569.0);
    EXPECT_DOUBLE_EQ(KryDateFromUnixSeconds(86400 / 2), 25569.5);
    EXPECT_DOUBLE_EQ(KryDateFromUnixSeconds(-86400), 25568.0);

    // 1300000000 seconds as a file time, to calendar time, to a DATE.
    ULONGLONG ticks = (1300000000ULL + 11644473600ULL) * 10000000ULL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2011);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 13);
    EXPECT_EQ(st.wDayOfWeek, 0);  // a Sunday
    EXPECT_EQ(st.wHour, 7);
    EXPECT_EQ(st.wMinute, 6);
    EXPECT_EQ(st.wSecond, 40);
    DOUBLE date = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
    EXPECT_DOUBLE_EQ(date, KryDateFromUnixSeconds(1300000000));

    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);

    SYSTEMTIME fromDate{};
    ASSERT_TRUE(VariantTimeToSystemTime(date, &fromDate));
    EXPECT_EQ(fromDate.wYear, 2011);
    EXPECT_EQ(fromDate.wHour, 7);
    EXPECT_EQ(fromDate.wSecond, 40);

    SYSTEMTIME early{1899, 12, 0, 29, 6, 0, 0, 0};  // before day 0: negative, time as a positive fraction
    ASSERT_TRUE(SystemTimeToVariantTime(&early, &date));
    EXPECT_DOUBLE_EQ(date, -1.25);
    ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &fromDate));
    EXPECT_EQ(fromDate.wDay, 29);
    EXPECT_EQ(fromDate.wHour, 6);

    EXPECT_FALSE(VariantTimeToSystemTime(1e9, &fromDate));
}

TEST(Dates, SystemTimeToVariantTimeRollsDaysOverAndWindowsYears) {
    struct {
        WORD year, month, day;
        BOOL ok;
        double date;
    } cases[] = {
        {1980, 1, 1, TRUE, 29221.0},   {1980, 1, 0, TRUE, 29220.0},     // day 0: the last of the month before
        {2011, 2, 30, TRUE, 40604.0},  {2011, 12, 31, TRUE, 40908.0},   // into the next month; the last day
        {1980, 1, 32, FALSE, 0},       {1980, 13, 1, FALSE, 0},         {9999, 1, 1, TRUE, 2958101.0},
        {10000, 1, 1, FALSE, 0},       {0xFFFF, 1, 1, FALSE, 0},        {90, 12, 31, TRUE, 33238.0},
        {50, 1, 1, TRUE, 18264.0},     {29, 1, 1, TRUE, 47119.0},       {0, 1, 1, TRUE, 36526.0},
    };
    // Years 30 to 49 are left out: the century they fall in is a setting of the
    // system (1930 to 2029 here, as on older Windows; Wine 8 and newer Windows
    // read 2030 to 2049).
    for (const auto& c : cases) {
        SYSTEMTIME st{c.year, c.month, 0, c.day, 0, 0, 0, 0};
        DOUBLE date = -1;
        EXPECT_EQ(SystemTimeToVariantTime(&st, &date), c.ok) << c.year << '-' << c.month << '-' << c.day;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(date, c.date) << c.year << '-' << c.month << '-' << c.day;
        }
    }
}

}  // namespace
