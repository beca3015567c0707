// The execute road: sfExecute of a trivial C function on a reused table next
// to a direct call of the same function and a bare two-thread hand-off
// through kernel events; executes per second from 1 to 8 host threads; the
// full create/execute/destroy cycle from 1, workers and 2 x workers host
// threads.
#include <benchmark/benchmark.h>

#include <qzmk_test.h>
#include <sf_cmodule.h>
#include <sf_service.h>
#include <sf_sym.h>

#include <cstdlib>
#include <string>

namespace {

// Enough for the scaling run to give every host thread a worker of its own.
constexpr int32_t kWorkers = 8;

const char kSource[] =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void triv(const int a, int *b);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void triv(const int a, int *b) { *b = a + 1; }\n";

struct Road {
    QZHandle *kernel = nullptr;
    SF_GCB *g = nullptr;
    SF_USER_CONTEXT *ctx = nullptr;
    SF_MODULE_CONTEXT *m = nullptr;
};

// One service for the whole program, on a kernel of its own.
Road &road() {
    static Road r = [] {
        Road x;
        setenv("QZPATH", QZ_BENCH_LIB_DIR, 0);
        x.kernel = qzmkTestBoot();
        const char *names[] = {"QZSFExportedQZHandle"};
        int64_t nameLengths[] = {20};
        const char *values[] = {reinterpret_cast<const char *>(x.kernel)};
        int64_t valueLengths[] = {8};
        x.g = sfGetHandle(kWorkers, 0, nullptr, 0, 3600, 300, nullptr, 1, names, nameLengths, 1, values, valueLengths);
        if (!x.g) std::abort();
        x.ctx = sfNewUserContext(x.g, "bench");
        x.m = sfNewModuleContext(x.g, x.ctx, SF_LANG_C, "triv", 0);
        if (sfPublish(x.g, x.m, kSource, "bench") <= 0) std::abort();
        return x;
    }();
    return r;
}

// Executes on one reused table of this thread's (and so a worker of its own).
void executeReused(benchmark::State &state) {
    Road &r = road();
    SFSym_h t = sfSymCreate(r.g, r.m, 0, const_cast<char *>("triv"));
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
    state.SetItemsProcessed(state.iterations());
    sfSymDestroy(t);
}

void BM_ExecuteReusedTable(benchmark::State &state) { executeReused(state); }
BENCHMARK(BM_ExecuteReusedTable)->UseRealTime();

// Executes per second with 1 to kWorkers host threads.
void BM_ExecuteThreads(benchmark::State &state) { executeReused(state); }
BENCHMARK(BM_ExecuteThreads)->UseRealTime()->Threads(1)->Threads(2)->Threads(4)->Threads(kWorkers);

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

struct HandOff {
    QZHandle *h;
    QZEvent *work, *done, *stop, *exit;
};

uint64_t handOffMain(void *p) {
    auto *o = static_cast<HandOff *>(p);
    QZThread *self = o->h->qzThreadSelf(o->h);
    QZEvent *wake[2] = {o->stop, o->work};
    for (;;) {
        self->qzThreadWait(self, 2, wake, nullptr, 0, 0);
        if (o->stop->qzEventTest(o->stop, nullptr)) return 0;
        o->work->qzEventReset(o->work);
        o->done->qzEventPost(o->done, 0);
    }
}

// What one execution's hand-off costs without the service around it.
void BM_BareHandOff(benchmark::State &state) {
    QZHandle *h = road().kernel;
    HandOff o{h, nullptr, nullptr, nullptr, nullptr};
    QZEvent **evs[] = {&o.work, &o.done, &o.stop, &o.exit};
    for (QZEvent **e : evs) *e = h->qzEventCreate(h, nullptr, nullptr, U"bench");
    QZThread *t = h->qzThreadCreate(h, handOffMain, &o, nullptr, o.exit, 0, nullptr, U"bench hand-off");
    QZThread *self = h->fallbackThread;
    for (auto _ : state) {
        o.work->qzEventPost(o.work, 0);
        self->qzThreadWait(self, 1, &o.done, nullptr, 0, 0);
        o.done->qzEventReset(o.done);
    }
    o.stop->qzEventPost(o.stop, 0);
    self->qzThreadWait(self, 1, &o.exit, nullptr, 0, 0);
    t->qzThreadDestroy(t);
    for (QZEvent **e : evs) (*e)->qzEventDestroy(*e);
}
BENCHMARK(BM_BareHandOff)->UseRealTime();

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
