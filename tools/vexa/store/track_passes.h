#pragma once
// A task's track split into its passes, as both stores keep it: a new pass starts where
// "in operation" changes, at the last position of the one before, so that the track has
// no gaps; the step from the last position belongs to the pass its record is in, so that
// the passes' lengths add up to the task's. The record sinks of both engines feed it
// their records and write each pass it hands back.

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/record_stream.h"

namespace vexa {

// A pass of a task's track: its number (from 1), whether the machine worked, its first
// and last record's time, its records, its length in metres and its positions.
struct TrackPass {
    std::int64_t pass = 0;
    bool working = false;
    double start = 0.0, end = 0.0;
    std::int64_t records = 0;
    double length = 0.0;
    std::vector<LonLat> points;
};

class TrackPasses {
public:
    // A new task.
    void Begin() {
        current_ = TrackPass{};
        records_ = 0;
        length_ = 0.0;
    }
    // Adds a record of the task; a pass that ends before it goes to done (a TrackPass&,
    // which it may change or take).
    template <typename Done>
    void Add(const StreamRecord& r, bool positioned, Done&& done) {
        ++records_;
        length_ = r.taskDistance;
        const bool working = r.inOperation != 0;
        if (current_.pass > 0 && working != current_.working) {
            const std::int64_t number = current_.pass;
            std::vector<LonLat> carried;
            if (!current_.points.empty()) carried.push_back(current_.points.back());
            done(current_);
            current_ = TrackPass{};
            current_.pass = number;
            current_.points = std::move(carried);
        }
        if (current_.pass == 0 || current_.records == 0) {
            ++current_.pass;
            current_.working = working;
            current_.start = r.time;
        }
        if (positioned) current_.points.push_back({r.x, r.y});
        ++current_.records;
        current_.length += r.step;
        current_.end = r.time;
    }
    // The task's last pass goes to done (none for a task of no records).
    template <typename Done>
    void End(Done&& done) {
        if (current_.pass > 0 && current_.records > 0) done(current_);
        current_ = TrackPass{};
    }
    // The task's records so far and its track's length in metres.
    std::int64_t Records() const { return records_; }
    double Length() const { return length_; }

private:
    TrackPass current_;
    std::int64_t records_ = 0;
    double length_ = 0.0;
};

}  // namespace vexa
