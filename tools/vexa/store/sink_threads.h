#pragma once
// The threads that run a record stream's sinks beside the thread that feeds the stream
// (RecordStream::RunOnThreads): one thread a lane (SinkLane), each running its lane's
// sinks in the order they were added and only there. The feeding thread puts the rows,
// each with the task as it stood at that row, into chunks of a thousand and hands
// each full chunk to every lane; a chunk is reused once every lane went through it, and
// only a few exist, so that a lane that falls behind holds the feeder up and the rows
// held stay a few chunks, whatever the import's size.
//
// A sink's failure (its exception) ends its lane's work and every lane's: it is raised
// on the feeding thread at its next hand-over, Settle or Finish. Abandon (and the
// destructor) ends the threads at once, dropping what waits; every thread is joined on
// every path.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tools/vexa/store/record_stream.h"

namespace vexa {

class SinkThreads {
public:
    // The sinks stay the caller's; from now on they are used on the lanes' threads only.
    explicit SinkThreads(const std::vector<std::pair<SinkLane, RecordSink*>>& sinks);
    ~SinkThreads();
    SinkThreads(const SinkThreads&) = delete;
    SinkThreads& operator=(const SinkThreads&) = delete;

    void BeginTask(const StreamTask& task);
    void Record(const StreamTask& task, const StreamRecord& record);
    void EndTask(const StreamTask& task);
    // Hands over what waits and returns once the store's lane went through every row
    // handed to it: until the next row the caller may use the store itself.
    void Settle();
    // Hands over what waits, has each lane finish its sinks and joins the threads;
    // raises a sink's failure.
    void Finish();
    // Ends the threads at once; nothing that waits is written.
    void Abandon();

private:
    struct Event {
        enum Kind : std::uint8_t { Begin, Rows, End } kind;
        std::uint32_t task;     // the task's snapshot in the chunk
        std::uint32_t records;  // for Rows: how many of the chunk's records, in order
    };
    struct Chunk {
        std::vector<StreamTask> tasks;
        std::size_t taskCount = 0;
        std::vector<StreamRecord> records;
        std::size_t recordCount = 0;
        std::vector<Event> events;
        int lanesLeft = 0;
    };
    struct Lane {
        SinkLane which;
        std::vector<RecordSink*> sinks;
        std::deque<Chunk*> queue;
        bool busy = false;
        std::thread thread;
    };

    Chunk& Filling();
    std::uint32_t Snapshot(Chunk& chunk, const StreamTask& task, bool fresh);
    void Hand();
    void Stop(bool abandon);
    void Run(Lane& lane);
    void Write(Lane& lane, const Chunk& chunk);
    // Under the lock: raises the first failure of a lane.
    void RaiseFailure(std::unique_lock<std::mutex>& lock);

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    Lane* store_ = nullptr;
    Chunk* filling_ = nullptr;  // the feeder's, until handed over
    bool ended_ = false;        // the feeder's: finished or abandoned, the calls do nothing

    std::mutex mutex_;
    std::condition_variable work_;     // a lane has a chunk, or the threads are to end
    std::condition_variable changed_;  // a chunk came free, a lane went idle or failed
    std::vector<Chunk*> free_;
    std::exception_ptr failure_;
    bool failed_ = false, closing_ = false, abandoned_ = false, joined_ = false;
    // Read by the lanes between rows: the work is dropped or failed, so that they end soon.
    std::atomic<bool> dropped_{false};
};

}  // namespace vexa
