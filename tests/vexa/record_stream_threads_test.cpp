// The record stream with its sinks on threads of their own against the same stream
// calling them itself: the sinks see the same calls with the same tasks and rows, a
// sink's failure comes out of the feeding thread's calls, and abandoning ends the
// threads without writing what waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store_engine.h"

namespace {

using vexa::RecordStream;
using vexa::SinkLane;
using vexa::StreamRecord;
using vexa::StreamTask;

// Writes every call it gets as a line; fails (a Failure, or another kind) at a record.
class Recorder final : public vexa::RecordSink {
public:
    struct Log {
        std::vector<std::string> lines;
        std::atomic<std::int64_t> records{0};
        std::atomic<bool> finished{false};
    };
    Recorder(Log& log, std::int64_t failAt = -1, bool conflict = false)
        : log_(log), failAt_(failAt), conflict_(conflict) {}

    void BeginTask(const StreamTask& t) override { log_.lines.push_back(std::string("begin ").append(Task(t))); }
    void Record(const StreamTask& t, const StreamRecord& r) override {
        if (log_.records == failAt_) {
            if (conflict_) throw vexa::StoreConflict{{1, "another import got in the way"}};
            vexa::Fail("store s.gpkg: database or disk is full");
        }
        std::string line = "record ";
        line.append(Task(t)).append(" seq ").append(std::to_string(r.seq)).append(" at ");
        line.append(std::to_string(r.x)).append(" step ").append(std::to_string(r.step)).append(" of ");
        line.append(std::to_string(r.taskDistance)).append(":");
        for (double v : r.values) line.append(" ").append(std::to_string(v));
        log_.lines.push_back(line);
        ++log_.records;
    }
    void EndTask(const StreamTask& t) override { log_.lines.push_back(std::string("end ").append(Task(t))); }
    void Finish() override {
        log_.lines.push_back("finish");
        log_.finished = true;
    }

private:
    static std::string Task(const StreamTask& t) {
        std::string s = std::to_string(t.id);
        s.append("/").append(std::to_string(t.batch)).append("/").append(t.key).append(" [");
        for (const auto& c : t.channels) s.append(c.name).append(",");
        return s.append("]");
    }
    Log& log_;
    std::int64_t failAt_;
    bool conflict_;
};

vexa::ChannelRow Channel(std::int64_t id, const std::string& name) {
    vexa::ChannelRow c;
    c.id = id;
    c.name = name;
    c.column = name;
    return c;
}

// Three tasks: one of many chunks' rows that gains a channel on the way, one of a few
// rows, one of none; the second's channels are looked up before it begins. Stops after
// `records` rows when given fewer.
void Feed(RecordStream& stream, std::int64_t records = 1 << 30) {
    const vexa::ChannelRow speed = Channel(1, "Speed"), flow = Channel(2, "Flow"), level = Channel(3, "Level");
    std::int64_t fed = 0;
    stream.AddChannel(1, speed, "km/h");
    stream.BeginTask(1, 7, "T1");
    for (std::int64_t k = 0; k < 10000 && fed < records; ++k, ++fed) {
        StreamRecord r;
        r.seq = k;
        r.x = 8.0 + k * 1e-5;
        r.y = 52.0;
        r.time = 1.7e9 + k;
        stream.Open(1, r);
        stream.SetValue(speed, "km/h", k * 0.5);
        if (k >= 5000) stream.SetValue(flow, "l/hr", k * 2.0);  // a channel from its 5000th row on
        stream.End();
    }
    stream.AddChannel(2, level, "l");
    stream.BeginTask(2, 7, "T2");
    for (std::int64_t k = 0; k < 3 && fed < records; ++k, ++fed) {
        StreamRecord r;
        r.seq = k;
        stream.Open(2, r);
        stream.SetValue(level, "l", 40.0 - k);
        stream.End();
    }
    stream.BeginTask(3, 7, "T3");
    stream.Finish();
}

TEST(RecordStreamThreads, SinksSeeWhatTheyWouldSeeCalledInline) {
    Recorder::Log inlineStore, inlineExports, store, exports;
    {
        RecordStream stream;
        stream.AddSink(std::make_unique<Recorder>(inlineStore));
        stream.AddSink(std::make_unique<Recorder>(inlineExports), SinkLane::Exports);
        Feed(stream);
    }
    {
        RecordStream stream;
        stream.AddSink(std::make_unique<Recorder>(store));
        stream.AddSink(std::make_unique<Recorder>(exports), SinkLane::Exports);
        stream.RunOnThreads();
        Feed(stream);
        EXPECT_EQ(stream.Records(), 10003);
    }
    ASSERT_EQ(inlineStore.lines.size(), 10003u + 3 + 3 + 1);
    EXPECT_EQ(inlineStore.lines, inlineExports.lines);
    EXPECT_EQ(store.lines, inlineStore.lines);
    EXPECT_EQ(exports.lines, inlineStore.lines);
    // The task as the rows saw it: its new channel from the row that brought it.
    EXPECT_EQ(store.lines[5000].rfind("record 1/7/T1 [Speed,] seq 4999", 0), 0u) << store.lines[5000];
    EXPECT_EQ(store.lines[5001].rfind("record 1/7/T1 [Speed,Flow,] seq 5000", 0), 0u) << store.lines[5001];
}

// Settle hands over a part-filled chunk and returns once the store's sinks wrote it;
// the exports' lane is not waited for.
TEST(RecordStreamThreads, SettleReturnsOnceTheStoreSinksWroteEveryRow) {
    Recorder::Log store;
    RecordStream stream;
    stream.AddSink(std::make_unique<Recorder>(store));
    stream.RunOnThreads();
    stream.BeginTask(1, 1, "T1");
    for (std::int64_t k = 0; k < 4100; ++k) {
        StreamRecord r;
        r.seq = k;
        stream.Open(1, r);
        stream.End();
        if (k == 9 || k == 4099) {
            stream.Settle();
            EXPECT_EQ(store.records, k + 1);
        }
    }
    stream.Finish();
    EXPECT_TRUE(store.finished);
}

// A sink's failure, on either lane, comes out of a call of the feeding thread as the
// same exception (a conflict stays a conflict); nothing finishes and every thread ends.
TEST(RecordStreamThreads, ASinkFailureIsRaisedOnTheFeedingThread) {
    for (const auto lane : {SinkLane::Store, SinkLane::Exports})
        for (const bool conflict : {false, true}) {
            Recorder::Log failing, other;
            RecordStream stream;
            stream.AddSink(std::make_unique<Recorder>(failing, 6000, conflict), lane);
            stream.AddSink(std::make_unique<Recorder>(other),
                           lane == SinkLane::Store ? SinkLane::Exports : SinkLane::Store);
            stream.RunOnThreads();
            std::string message;
            bool wasConflict = false;
            try {
                Feed(stream);
            } catch (const vexa::StoreConflict& f) {
                message = f.message;
                wasConflict = true;
            } catch (const vexa::Failure& f) {
                message = f.message;
            }
            EXPECT_EQ(message, conflict ? "another import got in the way" : "store s.gpkg: database or disk is full");
            EXPECT_EQ(wasConflict, conflict);
            EXPECT_EQ(failing.records, 6000);
            EXPECT_FALSE(failing.finished);
            // Raised again by whatever the feeder calls next.
            EXPECT_THROW(stream.Settle(), vexa::Failure);
            stream.Abandon();
        }
}

// Abandoning while rows wait ends the threads at once: a slow sink writes no more than
// the row it is at, and nothing finishes.
TEST(RecordStreamThreads, AbandonEndsTheThreadsWithoutWritingWhatWaits) {
    class Slow final : public vexa::RecordSink {
    public:
        explicit Slow(std::atomic<std::int64_t>& seen) : seen_(seen) {}
        void Record(const StreamTask&, const StreamRecord&) override {
            ++seen_;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        void Finish() override { finished = true; }
        std::atomic<std::int64_t>& seen_;
        bool finished = false;
    };
    std::atomic<std::int64_t> seen{0};
    auto sink = std::make_unique<Slow>(seen);
    Slow* slow = sink.get();
    RecordStream stream;
    stream.AddSink(std::move(sink));
    stream.RunOnThreads();
    stream.BeginTask(1, 1, "T1");
    // More than the chunks hold: the feeder waits for the slow sink on the way.
    for (std::int64_t k = 0; k < 20000; ++k) {
        StreamRecord r;
        r.seq = k;
        stream.Open(1, r);
        stream.End();
    }
    stream.Abandon();
    // The last chunk was never handed over, the ones waiting were dropped.
    const std::int64_t at = seen;
    EXPECT_LT(at, 20000);
    stream.Finish();  // after Abandon: nothing more is written or finished
    EXPECT_EQ(seen, at);
    EXPECT_FALSE(slow->finished);
}

}  // namespace
