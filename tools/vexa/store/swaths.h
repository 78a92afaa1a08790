#pragma once
// The area an implement covered: each working pass's swath (the stretches between its
// records, the record's working width across the direction of travel) and each task's
// coverage (the union of its swaths), worked out with GEOS in the task's local metric
// frame (local_frame.h) and kept in EPSG:4326.
//
// A stretch runs from a record to the next one and belongs to the later record's pass,
// as the track's steps do; it has a swath when that record is in operation, both have a
// position, the time between them is no gap, the step no jump and the record's width a
// width. The stretches of a pass in one run of the same width are one line, buffered by
// half the width with flat ends and round joins: a turn within the run is swept as the
// boom sweeps it, without the wedges that quadrilaterals per stretch leave or pile up at
// every joint. A pass is the union of its runs.
//
// The overlap of a task is what its passes covered again: the sum of their areas less
// the area of their union. That counts a strip worked three times twice, as the product
// spread on it again twice; covered + overlap is the area the passes worked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store.h"

namespace vexa {

struct SwathPoint {
    double lon = 0, lat = 0;  // degrees; NaN without a position
    double elapsed = 0;       // seconds since the record before
    double width = 0;         // metres
    bool inOperation = false;
};

struct SwathLimits {
    double gapSeconds = kRecordGapSeconds;  // a longer time between records breaks the swath
    double maxSpeed = 20;         // m/s: a faster step is a jump of the position
};

struct Envelope2 {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct PassSwath {
    int pass = 0;              // the track's pass number
    std::size_t first = 0, last = 0;  // its records (indices into the points)
    double length = 0;         // metres of stretches with a swath
    double area = 0;           // m²
    double width = 0;          // metres, of its first run
    std::string blob;          // MULTIPOLYGON, EPSG:4326; empty geometry when it covers nothing
    Envelope2 envelope;
    bool empty = true;
};

struct TaskCoverage {
    std::vector<PassSwath> passes;  // the working passes, in order
    double covered = 0, overlap = 0;  // m²
    double swathArea = 0;             // the sum of the passes' areas
    std::string blob;                 // MULTIPOLYGON, EPSG:4326
    Envelope2 envelope;
    bool empty = true;
};

// The swaths and the coverage of a task's records, in their order. Once stop (when given)
// is set, the work ends soon and what it returns is incomplete.
TaskCoverage CoverageOf(const std::vector<SwathPoint>& points, const SwathLimits& limits = {},
                        const std::atomic<bool>* stop = nullptr);

// The sink that works out each task's swaths, coverage and totals applied (the flows
// integrated over the time in operation) at its end and writes them into the store.
// Beside a stream on threads (RunBeside) the geometry of a task is worked out on a
// thread of the sink's own while the store's thread writes the next task's records; the
// sink writes it at that next task's end (or at Finish), before that task's own rows, so
// that each of its tables gets the same rows in the same order as on one thread.
std::unique_ptr<RecordSink> MakeSwathSink(StoreEngine& store);

}  // namespace vexa
