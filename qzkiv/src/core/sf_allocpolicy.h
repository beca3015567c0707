// The C allocator's trim and mmap thresholds: fixed once per process when the
// service first starts, unless the host has chosen its own.
#pragma once

#include <cstddef>

namespace sf {

// Free memory the allocator keeps before it gives pages back; the collector
// trims after deleting revisions only once this much lies free.
constexpr size_t kTrimAbove = size_t(16) << 20;
// Blocks from this size on are mapped on their own rather than carved from an
// arena. Half the trim threshold: the pair glibc's own rule sets once it has
// freed a mapped block of this size.
constexpr size_t kMapAbove = size_t(8) << 20;

// Whether the process environment sets any of the
// allocator's thresholds (GLIBC_TUNABLES or the older MALLOC_*_ variables);
// lookup reads one variable, as getenv does.
bool hostSetsAllocatorThresholds(const char *(*lookup)(const char *name));

// Sets both thresholds on the first call in the process unless the host set
// any; true when this call set them. Later calls do nothing, so a host that
// changes the thresholds after the first start keeps its values.
bool fixAllocatorThresholds();

}  // namespace sf
