// The passes of a task's track, as both stores write them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/vexa/store/track_passes.h"

namespace {

using vexa::StreamRecord;
using vexa::TrackPass;
using vexa::TrackPasses;

// A record at time t, working or not, at (x, 0) (no position for NaN), its step given.
StreamRecord At(double t, bool working, double x, double step, double distance) {
    StreamRecord r;
    r.time = t;
    r.inOperation = working ? 1 : 0;
    r.x = x;
    r.y = std::isnan(x) ? x : 0.0;
    r.step = step;
    r.taskDistance = distance;
    return r;
}

// A pass as text: number, working, times, records, length and the x of its positions.
std::string Text(const TrackPass& p) {
    std::string out = std::to_string(p.pass);
    out.append(p.working ? " work " : " idle ").append(std::to_string(int(p.start))).append("-");
    out.append(std::to_string(int(p.end))).append(" n").append(std::to_string(p.records)).append(" m");
    out.append(std::to_string(int(p.length))).append(" x");
    for (const auto& q : p.points) out.append(" ").append(std::to_string(int(q.x)));
    return out;
}

TEST(TrackPasses, APassEndsWhereWorkChangesAndTheNextBeginsAtItsLastPosition) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<StreamRecord> records;
        std::vector<std::string> passes;
    } cases[] = {
        {"no records", {}, {}},
        {"one record", {At(0, true, 1, 0, 0)}, {"1 work 0-0 n1 m0 x 1"}},
        {"work, idle, work: each pass from the last position of the one before",
         {At(0, true, 1, 0, 0), At(1, true, 2, 10, 10), At(2, false, 3, 10, 20), At(3, false, 4, 10, 30),
          At(4, true, 5, 10, 40)},
         {"1 work 0-1 n2 m10 x 1 2", "2 idle 2-3 n2 m20 x 2 3 4", "3 work 4-4 n1 m10 x 4 5"}},
        {"a record of no position counts, and the carried position is the last one known",
         {At(0, true, 1, 0, 0), At(1, true, none, 0, 0), At(2, false, none, 0, 0), At(3, false, 4, 30, 30)},
         {"1 work 0-1 n2 m0 x 1", "2 idle 2-3 n2 m30 x 1 4"}},
        {"a pass of no position at all", {At(0, false, none, 0, 0), At(1, true, 2, 0, 0)},
         {"1 idle 0-0 n1 m0 x", "2 work 1-1 n1 m0 x 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackPasses passes;
        std::vector<std::string> got;
        double lengths = 0.0;
        auto done = [&](TrackPass& p) {
            got.push_back(Text(p));
            lengths += p.length;
        };
        // Twice: a task's passes never run into the next task's.
        for (int task = 0; task < 2; ++task) {
            got.clear();
            lengths = 0.0;
            passes.Begin();
            for (const StreamRecord& r : c.records) passes.Add(r, !std::isnan(r.x), done);
            passes.End(done);
            EXPECT_EQ(got, c.passes);
            EXPECT_EQ(passes.Records(), static_cast<std::int64_t>(c.records.size()));
            // The passes' lengths add up to the task's.
            EXPECT_DOUBLE_EQ(lengths, passes.Length());
        }
    }
}

}  // namespace
