// The record stream's sinks on threads of their own, fed through a few reused chunks.
#include "tools/vexa/store/sink_threads.h"

namespace vexa {

namespace {
// Rows a chunk holds, and chunks there are: the feeder fills one while the lanes go
// through the others.
constexpr std::size_t kChunkRecords = 1024;
// Four chunks of 1024 records each bound what is held at once to 4096 rows; when no chunk is free,
// Filling waits and the feeder is held back.
constexpr std::size_t kChunks = 4;
}  // namespace

// Pairs that name the same lane share one Lane and so one thread, their sinks kept in the given
// order. Lanes and chunks are in place before the first thread starts, as Run works on them from
// then on.
SinkThreads::SinkThreads(const std::vector<std::pair<SinkLane, RecordSink*>>& sinks) {
    for (const auto& [which, sink] : sinks) {
        Lane* lane = nullptr;
        for (auto& l : lanes_)
            if (l->which == which) lane = l.get();
        if (!lane) {
            lanes_.push_back(std::make_unique<Lane>());
            lane = lanes_.back().get();
            lane->which = which;
        }
        lane->sinks.push_back(sink);
        if (which == SinkLane::Store) store_ = lane;
    }
    for (std::size_t k = 0; k < kChunks; ++k) {
        chunks_.push_back(std::make_unique<Chunk>());
        free_.push_back(chunks_.back().get());
    }
    // An object whose constructor throws gets no destructor call, and destroying a std::thread
    // that is still joinable ends the program, so the threads already started are joined here
    // before the exception goes on.
    try {
        for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { Run(*l); });
    } catch (...) {
        Abandon();
        throw;
    }
}

SinkThreads::~SinkThreads() { Abandon(); }

void SinkThreads::RaiseFailure(std::unique_lock<std::mutex>& lock) {
    if (!failed_) return;
    std::exception_ptr failure = failure_;
    lock.unlock();
    std::rethrow_exception(failure);
}

SinkThreads::Chunk& SinkThreads::Filling() {
    if (filling_) return *filling_;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waking on a failure too keeps the feeder from waiting for a chunk once the lanes have given
    // up their work; RaiseFailure then throws instead of taking one.
    changed_.wait(lock, [this] { return !free_.empty() || failed_; });
    RaiseFailure(lock);
    filling_ = free_.back();
    free_.pop_back();
    filling_->taskCount = 0;
    filling_->recordCount = 0;
    filling_->events.clear();
    return *filling_;
}

// The task as it stands now, copied into the chunk once for the rows that see it so (a
// task only ever gains channels, at the end of its list).
std::uint32_t SinkThreads::Snapshot(Chunk& chunk, const StreamTask& task, bool fresh) {
    // Within a chunk, a task of 3 channels that gains a fourth gets a second snapshot, while the
    // rows before it keep the first. A new chunk starts with taskCount 0, so a task that runs on
    // is copied into it again.
    if (!fresh && chunk.taskCount > 0) {
        const StreamTask& last = chunk.tasks[chunk.taskCount - 1];
        if (last.id == task.id && last.channels.size() == task.channels.size())
            return static_cast<std::uint32_t>(chunk.taskCount - 1);
    }
    if (chunk.taskCount == chunk.tasks.size()) chunk.tasks.emplace_back();
    chunk.tasks[chunk.taskCount] = task;
    return static_cast<std::uint32_t>(chunk.taskCount++);
}

void SinkThreads::BeginTask(const StreamTask& task) {
    if (ended_) return;
    Chunk& chunk = Filling();
    chunk.events.push_back({Event::Begin, Snapshot(chunk, task, true), 0});
}

void SinkThreads::Record(const StreamTask& task, const StreamRecord& record) {
    if (ended_) return;
    Chunk& chunk = Filling();
    const std::uint32_t snapshot = Snapshot(chunk, task, false);
    if (chunk.recordCount == chunk.records.size()) chunk.records.emplace_back();
    // Assigned into the reused slot: its values keep their room from chunk to chunk.
    chunk.records[chunk.recordCount++] = record;
    // Consecutive rows of one snapshot are counted in one event: 300 rows, a new channel and 724
    // more give two Rows events, of 300 and 724. Write relies on that order to find each event's
    // records.
    if (!chunk.events.empty() && chunk.events.back().kind == Event::Rows && chunk.events.back().task == snapshot)
        ++chunk.events.back().records;
    else
        chunk.events.push_back({Event::Rows, snapshot, 1});
    if (chunk.recordCount == kChunkRecords) Hand();
}

void SinkThreads::EndTask(const StreamTask& task) {
    if (ended_) return;
    Chunk& chunk = Filling();
    chunk.events.push_back({Event::End, Snapshot(chunk, task, false), 0});
}

void SinkThreads::Hand() {
    if (!filling_) return;
    Chunk* chunk = filling_;
    filling_ = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (chunk->events.empty() || failed_ || abandoned_) {
        free_.push_back(chunk);
        RaiseFailure(lock);
        return;
    }
    // Set before a lane can take the chunk, under the same lock: the lane that brings this count
    // to 0 is the last reader and gives the chunk back to free_.
    chunk->lanesLeft = static_cast<int>(lanes_.size());
    for (auto& lane : lanes_) lane->queue.push_back(chunk);
    work_.notify_all();
}

void SinkThreads::Settle() {
    Hand();
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough: a lane takes a chunk off its queue before writing it, and busy
    // covers that time. The other lanes may still be writing when this returns.
    if (store_ && !joined_)
        changed_.wait(lock, [this] { return (store_->queue.empty() && !store_->busy) || failed_; });
    RaiseFailure(lock);
}

void SinkThreads::Finish() {
    if (ended_) return;
    try {
        Hand();
    } catch (...) {
        Abandon();
        throw;
    }
    // With closing_ set but not abandoned_, a lane empties its queue and, if nothing failed,
    // finishes its sinks before it ends. The failure is looked at after the joins, since a sink's
    // Finish can fail as well.
    Stop(false);
    ended_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    RaiseFailure(lock);
}

void SinkThreads::Abandon() {
    ended_ = true;
    if (filling_) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(filling_);
        filling_ = nullptr;
    }
    Stop(true);
}

void SinkThreads::Stop(bool abandon) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (joined_) return;
        closing_ = true;
        if (abandon) {
            abandoned_ = true;
            dropped_ = true;
        }
    }
    work_.notify_all();
    // The lock is released by now: a lane needs it to see closing_ and leave Run, so joining under
    // it would hang.
    for (auto& lane : lanes_)
        if (lane->thread.joinable()) lane->thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    joined_ = true;
}

void SinkThreads::Run(Lane& lane) {
    for (;;) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return !lane.queue.empty() || closing_; });
            if (abandoned_ || (lane.queue.empty() && closing_)) break;
            chunk = lane.queue.front();
            lane.queue.pop_front();
            // After a failure the lanes still take chunks off their queues and count them down,
            // without writing them, so that chunks come free again.
            lane.busy = !failed_;
        }
        if (lane.busy) {
            try {
                Write(lane, *chunk);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!failed_) failure_ = std::current_exception();
                failed_ = true;
                dropped_ = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lane.busy = false;
            if (--chunk->lanesLeft == 0) free_.push_back(chunk);
        }
        changed_.notify_all();
    }
    // Every row is through: the sinks finish, unless the work was dropped or failed.
    bool finish;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finish = !abandoned_ && !failed_;
    }
    if (!finish) return;
    try {
        for (RecordSink* sink : lane.sinks) sink->Finish();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_) failure_ = std::current_exception();
        failed_ = true;
        dropped_ = true;
    }
}

void SinkThreads::Write(Lane& lane, const Chunk& chunk) {
    std::size_t next = 0;
    for (const Event& e : chunk.events) {
        if (dropped_.load(std::memory_order_relaxed)) return;
        const StreamTask& task = chunk.tasks[e.task];
        switch (e.kind) {
            case Event::Begin:
                for (RecordSink* sink : lane.sinks) sink->BeginTask(task);
                break;
            case Event::Rows:
                for (std::size_t k = next; k < next + e.records; ++k) {
                    // In a full chunk this looks at rows 0, 256, 512 and 768, so a lane stops soon
                    // after the work is dropped, even inside one long Rows event.
                    if (k % 256 == 0 && dropped_.load(std::memory_order_relaxed)) return;
                    for (RecordSink* sink : lane.sinks) sink->Record(task, chunk.records[k]);
                }
                next += e.records;
                break;
            case Event::End:
                for (RecordSink* sink : lane.sinks) sink->EndTask(task);
                break;
        }
    }
}

}  // namespace vexa
