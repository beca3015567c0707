// What the service benchmarks share: a service on a kernel of its own, the
// trivial C module they publish, and the bare two-thread hand-off through
// kernel events that the execute figures are held against.
#pragma once

#include <benchmark/benchmark.h>

#include <qzmk_test.h>
#include <sf_service.h>

#include <cstdint>
#include <cstdlib>

namespace bench {

inline const char kTrivialModule[] =
    "#define KIV_Public_Func_Proto_Begin\n"
    "void triv(const int a, int *b);\n"
    "#define KIV_Public_Func_Proto_End\n"
    "void triv(const int a, int *b) { *b = a + 1; }\n";

// Boots a kernel (QZPATH naming the built extensions unless already set)
// and starts a service with the given workers on it; null on failure.
inline SF_GCB *startService(const char *libDir, int32_t workers, int32_t pythonThreads, QZHandle **kernel) {
    setenv("QZPATH", libDir, 0);
    *kernel = qzmkTestBoot();
    if (!*kernel) return nullptr;
    const char *names[] = {"QZSFExportedQZHandle"};
    const int64_t nameLengths[] = {20};
    const char *values[] = {reinterpret_cast<const char *>(*kernel)};
    const int64_t valueLengths[] = {8};
    return sfGetHandle(workers, pythonThreads, nullptr, 0, 3600, 300, nullptr, 1, names, nameLengths, 1, values,
                       valueLengths);
}

// A started service and a user context of its own ("bench"); a program
// that cannot start one has nothing to measure and ends.
struct Service {
    QZHandle *kernel = nullptr;
    SF_GCB *g = nullptr;
    SF_USER_CONTEXT *ctx = nullptr;
};

inline Service startServiceWithContext(const char *libDir, int32_t workers) {
    Service x;
    x.g = startService(libDir, workers, 0, &x.kernel);
    if (!x.g) std::abort();
    x.ctx = sfNewUserContext(x.g, "bench");
    if (!x.ctx) std::abort();
    return x;
}

struct HandOff {
    QZHandle *h;
    QZEvent *work, *done, *stop, *exit;
};

inline uint64_t handOffMain(void *p) {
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

// What one execution's hand-off costs without the service around it: post
// Work to a kernel thread, wait for its Done, reset Done.
inline void bareHandOff(benchmark::State &state, QZHandle *h) {
    if (!h) {
        state.SkipWithError("no kernel");
        return;
    }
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

}  // namespace bench
