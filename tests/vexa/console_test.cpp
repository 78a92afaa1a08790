// What the module and the core print while they read a datalog, said as warnings about
// it: line by line as the text comes, repeats counted, and streamed while the reading
// runs, however much is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "tools/vexa/base/console.h"

namespace {

TEST(LineWarnings, SaysEachLineOnceItEndsAndCountsRepeats) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a line in pieces, cut anywhere",
         {"We are resyncing starting at file position(8) ..", ".found a valid sync ", "sample at file position(90)\n"},
         "vexa: warning: d.acf: We are resyncing starting at file position(8) ...found a valid sync sample at file "
         "position(90)\n"},
        {"blank lines and CR line ends",
         {"\n\nFound an unsupported log type: 10!\r\n\n"},
         "vexa: warning: d.acf: Found an unsupported log type: 10!\n"},
        {"repeats right after each other, then another line",
         {"Found an unmapped sensor value\nFound an unmapped sensor value\n", "Found an unmapped sensor value\nx\n"},
         "vexa: warning: d.acf: Found an unmapped sensor value\n"
         "vexa: warning: d.acf: Found an unmapped sensor value (2 more times)\n"
         "vexa: warning: d.acf: x\n"},
        {"one repeat at the end, the last line without its end",
         {"a\nb\nb"},
         "vexa: warning: d.acf: a\nvexa: warning: d.acf: b\nvexa: warning: d.acf: b (1 more time)\n"},
        {"a line that comes again after another is said again", {"a\nb\na\n"},
         "vexa: warning: d.acf: a\nvexa: warning: d.acf: b\nvexa: warning: d.acf: a\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        {
            vexa::LineWarnings warnings("d.acf");
            for (const std::string& piece : c.pieces) warnings.Add(piece);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.name;
    }
}

// Each line reaches the handler while the body still runs (nothing is held to the end),
// everything in order, also far more than a pipe holds; descriptor 1 is as it was after.
TEST(ForwardStdout, HandsOverWhatIsPrintedWhileTheBodyRunsAndInOrder) {
    std::mutex mutex;
    std::string got;
    auto have = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    };
    bool seenWhileRunning = false;
    std::string expected;
    vexa::ForwardStdout(
        [&] {
            std::fputs("first line\n", stdout);
            std::fflush(stdout);
            for (int i = 0; i < 200 && !seenWhileRunning; ++i) {
                seenWhileRunning = have() == "first line\n";
                if (!seenWhileRunning) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            // A megabyte, which would fill a pipe that nobody reads.
            for (int i = 0; i < 20000; ++i) std::printf("line %05d of the module's output, in order\n", i);
        },
        [&](std::string_view text) {
            std::lock_guard<std::mutex> lock(mutex);
            got.append(text);
        });
    EXPECT_TRUE(seenWhileRunning);
    expected = "first line\n";
    char line[64];
    for (int i = 0; i < 20000; ++i) {
        std::snprintf(line, sizeof line, "line %05d of the module's output, in order\n", i);
        expected += line;
    }
    EXPECT_TRUE(have() == expected) << have().size() << " bytes of " << expected.size();
    // Standard output leads where it led before.
    testing::internal::CaptureStdout();
    std::fputs("after\n", stdout);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
}

// A body that fails still leaves descriptor 1 as it was, with what it printed handed over.
TEST(ForwardStdout, AFailingBodyLeavesStandardOutputAsItWas) {
    std::string got;
    EXPECT_THROW(vexa::ForwardStdout(
                     [] {
                         std::fputs("before the failure\n", stdout);
                         vexa::Fail("failed");
                     },
                     [&](std::string_view text) { got.append(text); }),
                 vexa::Failure);
    EXPECT_EQ(got, "before the failure\n");
    testing::internal::CaptureStdout();
    std::fputs("after\n", stdout);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
}

}  // namespace
