// What the service benchmarks share: a service on a kernel of its own, the
// trivial C module they publish, the bare two-thread hand-off through kernel
// events that the execute figures are held against, the alternating run of a
// piece of work beside its floor, and the process's resident bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <qzmk_test.h>
#include <sf_hooks.h>
#include <sf_service.h>
#include <sf_sym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <unistd.h>

namespace bench {

// The process's resident bytes, code mappings included; -1 if unknown.
inline int64_t residentBytes() {
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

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

// One hand-off from the calling thread: post Work, wait for Done, reset Done.
inline bool handOffOnce(QZThread *self, QZEvent *work, QZEvent *done) {
    work->qzEventPost(work, 0);
    self->qzThreadWait(self, 1, &done, nullptr, 0, 0);
    done->qzEventReset(done);
    return true;
}

// A kernel thread that answers each Work with a Done and nothing else: one
// execution's hand-off without the service around it.
class HandOffPair {
public:
    explicit HandOffPair(QZHandle *h) : o_{h, nullptr, nullptr, nullptr, nullptr} {
        if (!h) return;
        QZEvent **evs[] = {&o_.work, &o_.done, &o_.stop, &o_.exit};
        for (QZEvent **e : evs) *e = h->qzEventCreate(h, nullptr, nullptr, U"bench");
        thread_ = h->qzThreadCreate(h, handOffMain, &o_, nullptr, o_.exit, 0, nullptr, U"bench hand-off");
        self_ = h->fallbackThread;
    }
    ~HandOffPair() {
        if (!thread_) return;
        o_.stop->qzEventPost(o_.stop, 0);
        self_->qzThreadWait(self_, 1, &o_.exit, nullptr, 0, 0);
        thread_->qzThreadDestroy(thread_);
        QZEvent **evs[] = {&o_.work, &o_.done, &o_.stop, &o_.exit};
        for (QZEvent **e : evs) (*e)->qzEventDestroy(*e);
    }
    HandOffPair(const HandOffPair &) = delete;
    HandOffPair &operator=(const HandOffPair &) = delete;

    bool once() { return handOffOnce(self_, o_.work, o_.done); }

private:
    HandOff o_;
    QZThread *thread_ = nullptr;
    QZThread *self_ = nullptr;
};

// The same hand-off between the calling thread and a table's own worker,
// which answers Work with Done and runs nothing while the hand-off is
// begun: a floor measured on the very threads that executions use, wherever
// the system placed them.
class WorkerHandOff {
public:
    // run: what the worker does with each request it is handed meanwhile.
    WorkerHandOff(QZHandle *h, SFSym_h table, SfExecRoutine run = runNothing)
        : self_(h ? h->fallbackThread : nullptr), run_(run) {
        SF_ENV_INT *env = nullptr;
        int32_t index = -1;
        uint8_t borrowedHere = 0;
        if (table && sfSymGetThreadInfo(table, &env, &index, &slot_, &borrowedHere) != 0) slot_ = nullptr;
    }
    bool ready() const { return slot_ && self_; }
    // Between begin and end the table's worker runs no request it is handed,
    // only run.
    void begin() { qzsfSetWorkerRoutines(nullptr, run_); }
    void end() { qzsfSetWorkerRoutines(nullptr, nullptr); }
    bool once() { return handOffOnce(self_, slot_->workEvent, slot_->doneEvent); }

    static QZStatus runNothing(SF_ENV_INT *, SF_MODULE_CONTEXT *, int32_t, const char *, void *) { return 0; }

private:
    QZThread *self_;
    SfExecRoutine run_;
    WorkerSlot *slot_ = nullptr;
};

// What one execution's hand-off costs without the service around it: post
// Work to a kernel thread, wait for its Done, reset Done.
inline void bareHandOff(benchmark::State &state, QZHandle *h) {
    if (!h) {
        state.SkipWithError("no kernel");
        return;
    }
    HandOffPair pair(h);
    for (auto _ : state) pair.once();
}

// Two pieces of work run alternately, a batch of each per iteration (which
// goes first alternates too), each batch timed on its own: the figure is the
// median over iterations of the ratio of their times, so both sides see the
// same machine, however its load drifts. a and b answer false on failure;
// tidy, when given, runs after each a outside the clocks, and onSide before
// each batch, told whether the batch is of a. Counters: a_ns and b_ns
// (median time of one piece) and ratio.
template <class A, class B>
void runPaired(benchmark::State &state, int batch, A &&a, B &&b, const std::function<void()> &tidy = {},
               const std::function<void(bool)> &onSide = {}) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ta, tb, ratios;
    bool aFirst = true;
    for (auto _ : state) {
        double took[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            const bool runA = (side == 0) == aFirst;
            // One clock over the batch, or over each piece when a is tidied after it.
            const int perClock = runA && tidy ? 1 : batch;
            if (onSide) onSide(runA);
            for (int done = 0; done < batch; done += perClock) {
                bool ok = true;
                Clock::time_point t0 = Clock::now();
                for (int i = 0; ok && i < perClock; ++i) ok = runA ? a() : b();
                took[runA ? 0 : 1] += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
                if (!ok) {
                    state.SkipWithError(runA ? "the first piece failed" : "the floor failed");
                    return;
                }
                if (runA && tidy) tidy();
            }
        }
        aFirst = !aFirst;
        ta.push_back(took[0] / batch);
        tb.push_back(took[1] / batch);
        ratios.push_back(took[0] / took[1]);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["a_ns"] = median(ta);
    state.counters["b_ns"] = median(tb);
    state.counters["ratio"] = median(ratios);
}

// An execution on table beside the floor, alternately in batches: the floor
// is before() then the hand-off to the table's own worker, which runs
// onWorker in place of a request; before answers false on failure. The
// table is destroyed after.
template <class E, class F>
void runAgainstWorkerHandOff(benchmark::State &state, QZHandle *h, SFSym_h table, int batch, E &&execute,
                             F &&before, SfExecRoutine onWorker = WorkerHandOff::runNothing) {
    WorkerHandOff bare(h, table, onWorker);
    if (!table || !bare.ready()) {
        state.SkipWithError(!table ? "no table" : "no worker");
        if (table) sfSymDestroy(table);
        return;
    }
    auto onSide = [&](bool executing) { executing ? bare.end() : bare.begin(); };
    runPaired(state, batch, execute, [&] { return before() && bare.once(); }, {}, onSide);
    bare.end();
    sfSymDestroy(table);
}

}  // namespace bench
