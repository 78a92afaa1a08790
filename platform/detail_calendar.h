#pragma once
// Proleptic Gregorian calendar arithmetic shared by the time and variant code.

#include <cstdint>

#include "platform/datetime.h"

namespace kry_platform {

// Days since 1970-01-01 for a civil date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);
void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d);
// 0 Sunday .. 6 Saturday.
unsigned weekdayFromDays(std::int64_t z);
unsigned daysInMonth(std::int64_t y, unsigned m);

// The DATE epoch 1899-12-30 in days since 1970-01-01.
constexpr std::int64_t kDateEpochDays = -25569;

// A DATE split into calendar day (days since 1970) and second of day, rounded
// to the second. False outside years 100 to 9999 or for a non-finite value.
bool splitDate(double date, std::int64_t* days, std::int64_t* secondOfDay);
// Calendar day and second of day to a DATE (negative dates keep the time of
// day as a positive fraction, as automation dates do).
double joinDate(std::int64_t days, std::int64_t secondOfDay);

}  // namespace kry_platform
