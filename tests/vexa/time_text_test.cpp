// The stores' time text read back: every time written reads back as itself, to the
// millisecond, and text of any other form is no time.
#include "tools/vexa/base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(TimeText, WrittenTimesReadBack) {
    // 1970, a leap day, the years on either side of 2000 and 2100, and times with and
    // without milliseconds.
    for (double seconds : {0.0, 951782400.0, 951868799.999, 1715754603.25, 1715754603.0, 4107542399.5, 4107542400.001}) {
        const std::string text = vexa::IsoTime(seconds);
        EXPECT_NEAR(vexa::SecondsFromIso(text), seconds, 1e-6) << text;
    }
    EXPECT_EQ(vexa::SecondsFromIso("2024-05-15T06:30:03.250Z"), 1715754603.25);
}

TEST(TimeText, OtherTextIsNoTime) {
    for (const char* text : {"", "Z", "2024-05-15T06:30:03", "2024-05-15 06:30:03Z", "2024-5-15T06:30:03Z",
                             "+024-05-15T06:30:03Z", "2024-05-15T06:30:3Z", "2024-13-01T00:00:00Z",
                             "2024-05-00T00:00:00Z", "2024-05-15T24:00:00Z", "2024-05-15T06:30:03.25Zx",
                             "2024-05-15T06:30:03.Z5", "2024-05-15T06:30:03+02:00", "1715754603"})
        EXPECT_TRUE(std::isnan(vexa::SecondsFromIso(text))) << text;
}

}  // namespace
