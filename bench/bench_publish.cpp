// Publishing a C module: sfPublish of a trivial module next to libtcc driven
// directly on the same text (the floor), and the memory one published
// revision keeps and gives back once it is deleted and collected.
#include "bench_support.h"
#include <libtcc.h>

#include <qzks_dates.h>
#include <qzmk_test.h>
#include <sf_service.h>
#include <sf_service_int.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kWorkers = 4;
constexpr int kRevisions = 200;

using bench::Service;

// One service for the whole program, on a kernel of its own.
Service &service() {
    static Service s = bench::startServiceWithContext(QZ_BENCH_LIB_DIR, kWorkers);
    return s;
}

// A collector pass that frees whatever is marked, grace periods or not.
void collect(SF_GCB *g) { sfGarbageCollection(g, qzzdttme() + 1e6); }

using bench::residentBytes;

// Bytes the allocator has handed out and not had back, its own mappings for
// large blocks included.
int64_t heapInUse() {
    struct mallinfo2 mi = mallinfo2();
    return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

void BM_PublishC(benchmark::State &state) {
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_C, "published", 0);
    for (auto _ : state) {
        int32_t n = sfPublish(s.g, m, bench::kTrivialModule, "bench");
        if (n <= 0) state.SkipWithError("publish failed");
        state.PauseTiming();
        if (n > 1) sfDeleteRevision(s.g, m, static_cast<uint32_t>(n - 1));
        state.ResumeTiming();
    }
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_PublishC)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawCompileOfModuleText(benchmark::State &state) {
    for (auto _ : state) {
        TCCState *t = tcc_new();
        tcc_set_lib_path(t, QZ_BENCH_TCC_DIR);
        tcc_set_output_type(t, TCC_OUTPUT_MEMORY);
        if (tcc_compile_string(t, bench::kTrivialModule) != 0 || tcc_relocate(t, TCC_RELOCATE_AUTO) < 0) {
            state.SkipWithError("libtcc failed");
            tcc_delete(t);
            break;
        }
        benchmark::DoNotOptimize(tcc_get_symbol(t, "triv"));
        tcc_delete(t);
    }
}
BENCHMARK(BM_RawCompileOfModuleText)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Growth per revision is counted in resident bytes: they take in the code
// mappings, which the allocator does not see, and what the allocator keeps
// around the revision's blocks. The heap's own figure (blocks in use plus its
// large-block mappings) is reported beside it as heap_per_revision.
void BM_RevisionMemory(benchmark::State &state) {
    Service &s = service();
    SF_MODULE_CONTEXT *m = sfNewModuleContext(s.g, s.ctx, SF_LANG_C, "kept", 0);
    // One publish, delete and pass first, so that what is made once per
    // process (thread arenas, the compiler's first use) is not counted.
    int32_t first = sfPublish(s.g, m, bench::kTrivialModule, "warm");
    if (first > 0) sfDeleteRevision(s.g, m, static_cast<uint32_t>(first));
    collect(s.g);
    malloc_trim(0);
    for (auto _ : state) {
        int64_t rssBefore = residentBytes();
        int64_t heapBefore = heapInUse();
        std::vector<int32_t> numbers;
        for (int i = 0; i < kRevisions; ++i) {
            int32_t n = sfPublish(s.g, m, bench::kTrivialModule, "kept");
            if (n <= 0) {
                state.SkipWithError("publish failed");
                break;
            }
            numbers.push_back(n);
        }
        int64_t rssFull = residentBytes();
        int64_t heapFull = heapInUse();
        for (int32_t n : numbers) sfDeleteRevision(s.g, m, static_cast<uint32_t>(n));
        collect(s.g);
        int64_t rssAfter = residentBytes();
        state.counters["bytes_per_revision"] = static_cast<double>(rssFull - rssBefore) / kRevisions;
        state.counters["heap_per_revision"] = static_cast<double>(heapFull - heapBefore) / kRevisions;
        state.counters["rss_back_pct"] = 100.0 * static_cast<double>(rssAfter - rssBefore) / rssBefore;
    }
    sfDeleteModuleContext(s.g, m);
    collect(s.g);
}
BENCHMARK(BM_RevisionMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
