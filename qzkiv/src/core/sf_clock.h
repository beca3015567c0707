// The clock of execution latencies: read twice per execution, so it is the
// cheapest one that keeps nanosecond resolution.
#pragma once

#include <cstdint>

namespace sf {

// A reading of the latency clock, in ticks of its own.
uint64_t clockTicks();
// The seconds between two readings (0 when the later one is not later: a
// thread moved between CPUs whose counters disagree by a few ticks).
double secondsBetween(uint64_t start, uint64_t end);

// Milliseconds of the monotonic clock: deadlines and grace periods.
uint64_t monotonicMs();

}  // namespace sf
