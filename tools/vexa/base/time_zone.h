#pragma once
// The importing computer's offset from universal time, as the module takes it off the
// console's times, and a console time shifted by it to universal time.

namespace vexa {

// The local offset in hours east of universal time, from the system's time-zone
// information: the bias of the time in force (standard or daylight), the plain bias for a
// zone without daylight rules, 0 when it cannot be read. The module computes its offset in
// just this way when it is loaded, takes it off every record's time and hands it to the
// task's timing: the two must agree, so that a task's times and its records' are shifted
// alike.
double LocalTimeZoneHours();

// A console time (a DATE of the console's clock, its local time) as whole seconds since
// 1970-01-01 UTC: the DATE less the offset, rounded to the second (the console's times
// are whole seconds; the DATE's last bits differ between the systems that make it). A
// value that is not finite is passed on as it is.
double UtcSecondsOfConsoleDate(double date, double timeZoneHours);

}  // namespace vexa
