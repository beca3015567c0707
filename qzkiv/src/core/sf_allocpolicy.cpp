// The C allocator's thresholds, fixed once per process at the first start.
//
// glibc starts with trim and mmap thresholds of 128 KiB and raises both when
// it frees a mapped block over the mmap threshold. Whether a process ever
// frees such a block is an accident of its layout; without it, each C
// publish's compile state (about 1.5 MB) is given back to the system when the
// compiler frees it and faulted in again by the next publish. Fixed here at
// the values that rule reaches after freeing an 8 MiB block, a worker keeps
// its pages between compiles. The cost: each arena may hold up to kTrimAbove
// of free memory at its top, and blocks under kMapAbove come from arenas
// instead of mappings of their own; the collector trims all arenas once that
// much is free after deleting revisions.
#include "core/sf_allocpolicy.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sf {

namespace {

// Each of these, set by the host, turns off glibc's own adjustment of the
// thresholds: the host has taken charge of them.
constexpr const char *kTunables[] = {"glibc.malloc.trim_threshold", "glibc.malloc.mmap_threshold",
                                     "glibc.malloc.top_pad", "glibc.malloc.mmap_max"};
constexpr const char *kVariables[] = {"MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TOP_PAD_",
                                      "MALLOC_MMAP_MAX_"};

// Whether the GLIBC_TUNABLES text (name=value items separated by colons)
// sets one of kTunables.
bool tunablesSetThresholds(const char *text) {
    while (text && *text) {
        const char *end = std::strchr(text, ':');
        const size_t itemLength = end ? static_cast<size_t>(end - text) : std::strlen(text);
        const char *eq = static_cast<const char *>(std::memchr(text, '=', itemLength));
        const size_t nameLength = eq ? static_cast<size_t>(eq - text) : itemLength;
        for (const char *name : kTunables) {
            if (std::strlen(name) == nameLength && std::memcmp(name, text, nameLength) == 0) return true;
        }
        text = end ? end + 1 : nullptr;
    }
    return false;
}

#if defined(__GLIBC__)
const char *readEnvironment(const char *name) { return std::getenv(name); }
#endif

}  // namespace

bool hostSetsAllocatorThresholds(const char *(*lookup)(const char *name)) {
    if (tunablesSetThresholds(lookup("GLIBC_TUNABLES"))) return true;
    for (const char *name : kVariables) {
        if (lookup(name)) return true;
    }
    return false;
}

bool fixAllocatorThresholds() {
    static std::once_flag once;
    bool set = false;
    std::call_once(once, [&set] {
#if defined(__GLIBC__)
        if (hostSetsAllocatorThresholds(readEnvironment)) return;
        // The mmap threshold first: setting either ends glibc's adjustment.
        set = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapAbove)) == 1 &&
              mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimAbove)) == 1;
#endif
    });
    return set;
}

}  // namespace sf
