// When the host has chosen the allocator's thresholds itself: the variables
// and tunables that say so, and those that do not.
#include "core/sf_allocpolicy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// The environment lookup reads this table instead of the process's.
const std::map<std::string, std::string> *g_environment = nullptr;

const char *lookup(const char *name) {
    auto it = g_environment->find(name);
    return it == g_environment->end() ? nullptr : it->second.c_str();
}

TEST(AllocatorPolicy, TheHostSetsTheThresholdsOnlyThroughTheNamesThatTurnOffGlibcsOwnRule) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool hostSets;
    };
    const Case cases[] = {
        {{}, false},
        {{{"GLIBC_TUNABLES", ""}}, false},
        {{{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}}, false},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2:glibc.cpu.hwcaps=-AVX2"}}, false},
        // A longer name that starts with one of the thresholds' is not it.
        {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold_x=1"}}, false},
        {{{"GLIBC_TUNABLES", "glibc.malloc.trim"}}, false},
        {{{"MALLOC_ARENA_MAX", "2"}, {"MALLOC_CHECK_", "3"}}, false},
        {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072"}}, true},
        {{{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072"}}, true},
        {{{"GLIBC_TUNABLES", "glibc.malloc.top_pad=0"}}, true},
        {{{"GLIBC_TUNABLES", "glibc.malloc.mmap_max=0"}}, true},
        // Anywhere in the list, with or without a value.
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0"}},
         true},
        {{{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.top_pad"}}, true},
        {{{"MALLOC_TRIM_THRESHOLD_", "131072"}}, true},
        {{{"MALLOC_MMAP_THRESHOLD_", "131072"}}, true},
        {{{"MALLOC_TOP_PAD_", "0"}}, true},
        {{{"MALLOC_MMAP_MAX_", "0"}}, true},
        // Set, even to nothing, is the host's choice.
        {{{"MALLOC_TRIM_THRESHOLD_", ""}}, true},
        {{{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}, {"MALLOC_MMAP_MAX_", "0"}}, true},
    };
    for (const Case &c : cases) {
        g_environment = &c.environment;
        std::string shown;
        for (const auto &e : c.environment) shown += e.first + "=" + e.second + " ";
        EXPECT_EQ(sf::hostSetsAllocatorThresholds(lookup), c.hostSets) << shown;
    }
    g_environment = nullptr;
}

TEST(AllocatorPolicy, TheThresholdsAreThePairGlibcsOwnRuleSets) {
    // glibc raises the trim threshold to twice the mmap threshold, and takes
    // no mmap threshold over 32 MiB on a 64-bit system.
    EXPECT_EQ(sf::kTrimAbove, 2 * sf::kMapAbove);
    EXPECT_LE(sf::kMapAbove, size_t(4) * 1024 * 1024 * sizeof(long));
}

}  // namespace
