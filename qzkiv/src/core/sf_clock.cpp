// The latency clock: the CPU's time-stamp counter where it ticks at one rate
// whatever the CPU's state, with that rate measured once against the
// monotonic clock; the monotonic clock itself elsewhere.
#include "core/sf_clock.h"

#include <ctime>

#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace {

uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

#if defined(__x86_64__)
bool invariantCounter() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d)) return false;
    return (d & (1u << 8)) != 0;
}

// Seconds per tick, measured over two milliseconds on first use; 0 when the
// counter cannot serve.
double secondsPerTick() {
    static const double rate = [] {
        if (!invariantCounter()) return 0.0;
        uint64_t n0 = monotonicNs();
        uint64_t t0 = __rdtsc();
        uint64_t n1 = n0;
        while (n1 - n0 < 2000000u) n1 = monotonicNs();
        uint64_t t1 = __rdtsc();
        return t1 > t0 ? static_cast<double>(n1 - n0) * 1e-9 / static_cast<double>(t1 - t0) : 0.0;
    }();
    return rate;
}
#endif

}  // namespace

namespace sf {

uint64_t clockTicks() {
#if defined(__x86_64__)
    if (secondsPerTick() > 0.0) return __rdtsc();
#endif
    return monotonicNs();
}

double secondsBetween(uint64_t start, uint64_t end) {
    if (end <= start) return 0.0;
    double ticks = static_cast<double>(end - start);
#if defined(__x86_64__)
    if (double rate = secondsPerTick(); rate > 0.0) return ticks * rate;
#endif
    return ticks * 1e-9;
}

uint64_t monotonicMs() { return monotonicNs() / 1000000u; }

}  // namespace sf
