// The execute road: sfExecute of a trivial C function on a reused table next
// to a direct call of the same function and a bare two-thread hand-off
// through kernel events, apart and alternately; executes per second from 1 to
// 8 host threads, of the C function and of the same VX4 method; the full
// create/execute/destroy cycle from 1, workers and 2 x workers host threads.
#include "bench_support.h"

#include <qzmk_test.h>
#include <sf_cmodule.h>
#include <sf_service.h>
#include <sf_sym.h>

#include <cstdlib>
#include <string>

namespace {

// Enough for the scaling run to give every host thread a worker of its own.
constexpr int32_t kWorkers = 8;

// The C module's function as a VX4 method, for the scaling of the VX4 road.
const char kVx4Trivial[] =
    "data _null_;\n"
    "method triv(int a, in_out int b);\n"
    "   b = a + 1;\n"
    "end;\n"
    "enddata;\n";

struct Road {
    QZHandle *kernel = nullptr;
    SF_GCB *g = nullptr;
    SF_USER_CONTEXT *ctx = nullptr;
    SF_MODULE_CONTEXT *m = nullptr;
    SF_MODULE_CONTEXT *vx4 = nullptr;
};

// One service for the whole program, on a kernel of its own.
Road &road() {
    static Road r = [] {
        Road x;
        x.g = bench::startService(QZ_BENCH_LIB_DIR, kWorkers, 0, &x.kernel);
        if (!x.g) std::abort();
        x.ctx = sfNewUserContext(x.g, "bench");
        x.m = sfNewModuleContext(x.g, x.ctx, SF_LANG_C, "triv", 0);
        if (sfPublish(x.g, x.m, bench::kTrivialModule, "bench") <= 0) std::abort();
        x.vx4 = sfNewModuleContext(x.g, x.ctx, SF_LANG_VX4, "vx4triv", 0);
        if (sfPublish(x.g, x.vx4, kVx4Trivial, "bench") <= 0) std::abort();
        return x;
    }();
    return r;
}

// Executes on one reused table of this thread's (and so a worker of its own),
// of the C module or of the VX4 one.
void executeReused(benchmark::State &state, bool vx4 = false) {
    Road &r = road();
    SFSym_h t = sfSymCreate(r.g, vx4 ? r.vx4 : r.m, 0, const_cast<char *>("triv"));
    if (!t) {
        state.SkipWithError("no table");
        return;
    }
    int32_t i = 0, out = 0;
    for (auto _ : state) {
        sfSymSetInt(t, 0, ++i);
        if (sfExecute(t) != QZ_OK) state.SkipWithError("execute failed");
        sfSymGetInt(t, 1, &out);
        benchmark::DoNotOptimize(out);
    }
    if (out != i + 1) state.SkipWithError("triv answered a wrong number");
    state.SetItemsProcessed(state.iterations());
    sfSymDestroy(t);
}

void BM_ExecuteReusedTable(benchmark::State &state) { executeReused(state); }
BENCHMARK(BM_ExecuteReusedTable)->UseRealTime();

// Executes per second with 1 to kWorkers host threads.
void BM_ExecuteThreads(benchmark::State &state) { executeReused(state); }
BENCHMARK(BM_ExecuteThreads)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(kWorkers);

void BM_Vx4ExecuteThreads(benchmark::State &state) { executeReused(state, true); }
BENCHMARK(BM_Vx4ExecuteThreads)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(kWorkers);

void BM_DirectCall(benchmark::State &state) {
    Road &r = road();
    SF_C_ENTRY *e = getCEntryPt(r.m, 0, "triv");
    auto fn = reinterpret_cast<void (*)(int, int *)>(e->moduleFn);
    int32_t i = 0, out = 0;
    for (auto _ : state) {
        fn(++i, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DirectCall);

// What one execution's hand-off costs without the service around it.
void BM_BareHandOff(benchmark::State &state) { bench::bareHandOff(state, road().kernel); }
BENCHMARK(BM_BareHandOff)->UseRealTime();

// Executes on a reused table and the hand-off to that table's own worker,
// alternately in batches: the ratio of the two on the same pair of threads,
// as the machine stands at each moment.
void BM_ExecuteAgainstHandOff(benchmark::State &state) {
    Road &r = road();
    SFSym_h t = sfSymCreate(r.g, r.m, 0, const_cast<char *>("triv"));
    int32_t i = 0, out = 0;
    auto execute = [&] {
        sfSymSetInt(t, 0, ++i);
        return sfExecute(t) == QZ_OK && sfSymGetInt(t, 1, &out) == 0 && out == i + 1;
    };
    bench::runAgainstWorkerHandOff(state, r.kernel, t, 2000, execute, [] { return true; });
}
BENCHMARK(BM_ExecuteAgainstHandOff)->UseRealTime();

void BM_CreateExecuteDestroy(benchmark::State &state) {
    Road &r = road();
    int32_t i = 0, out = 0;
    for (auto _ : state) {
        SFSym_h t = sfSymCreate(r.g, r.m, 0, const_cast<char *>("triv"));
        sfSymSetInt(t, 0, ++i);
        if (sfExecute(t) != QZ_OK) state.SkipWithError("execute failed");
        sfSymGetInt(t, 1, &out);
        benchmark::DoNotOptimize(out);
        sfSymDestroy(t);
    }
}
BENCHMARK(BM_CreateExecuteDestroy)->UseRealTime()->Threads(1)->Threads(kWorkers)->Threads(2 * kWorkers);

}  // namespace

BENCHMARK_MAIN();
