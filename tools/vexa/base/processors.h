#pragma once
// The processors this process may run on: its affinity (as taskset or the job
// object sets it), not every processor of the machine; at least 1.

namespace vexa {

unsigned ProcessorsAvailable();

}  // namespace vexa
