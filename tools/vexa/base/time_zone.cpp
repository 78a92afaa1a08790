// The importing computer's offset from universal time.
#include "tools/vexa/base/time_zone.h"

#include <cmath>

#include "platform/datetime.h"

namespace vexa {

double LocalTimeZoneHours() {
    TIME_ZONE_INFORMATION info{};
    LONG bias = 0;
    switch (GetTimeZoneInformation(&info)) {
    case TIME_ZONE_ID_STANDARD: bias = info.Bias + info.StandardBias; break;
    case TIME_ZONE_ID_DAYLIGHT: bias = info.Bias + info.DaylightBias; break;
    case TIME_ZONE_ID_UNKNOWN: bias = info.Bias; break;
    default: bias = 0; break;
    }
    // The bias counts minutes from local time to universal time.
    return static_cast<double>(-bias) / 60.0;
}

double UtcSecondsOfConsoleDate(double date, double timeZoneHours) {
    double seconds = (date - 25569.0) * 86400.0 - timeZoneHours * 3600.0;
    return std::isfinite(seconds) ? std::round(seconds) : seconds;
}

}  // namespace vexa
