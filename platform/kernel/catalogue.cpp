// The kernel's message catalogue: a sorted table built from catalogue.inc.
#include "kernel_internal.h"

namespace qzk {
namespace {

struct Entry {
    uint32_t code;
    const QZChar *format;
};

constexpr Entry kEntries[] = {
#define QZ_CATALOGUE(code, format) {code, format},
#include "catalogue.inc"
#undef QZ_CATALOGUE
};
constexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];

// The comparison is strict, so a repeated code fails the build just like a misplaced one. The
// binary search below relies on this order.
constexpr bool ascending() {
    for (size_t i = 1; i < kCount; ++i) {
        if (kEntries[i - 1].code >= kEntries[i].code) return false;
    }
    return true;
}
static_assert(ascending(), "catalogue.inc must list each code once, in ascending order");

}  // namespace

// Narrows to the first entry whose code is not below the one sought. A code above the last entry
// ends at kCount, hence the bound check before the read; unknown codes give nullptr.
const QZChar *catalogueFormat(uint32_t code) {
    size_t lo = 0, hi = kCount;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (kEntries[mid].code < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < kCount && kEntries[lo].code == code ? kEntries[lo].format : nullptr;
}

}  // namespace qzk
