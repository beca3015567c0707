// Kernel core speed: an event hand-off to a waiting kernel thread and back,
// next to the same ping-pong over std::condition_variable; pool allocation
// next to malloc/free.
#include <benchmark/benchmark.h>
#include <qzkernel.h>
#include <qzmk_test.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Booted by the first caller. The language guards this initialization, so benchmark threads that
// arrive together share one kernel.
QZHandle *kernel() {
    static QZHandle *h = qzmkTestBoot();
    return h;
}

struct PingPong {
    QZHandle *h;
    // ping wakes the other thread, pong is its answer, stop ends its loop, and exit is handed to
    // qzThreadCreate and waited for before the thread is destroyed.
    QZEvent *ping, *pong, *stop, *exit;
};

uint64_t pongMain(void *p) {
    auto *pp = static_cast<PingPong *>(p);
    QZThread *self = pp->h->qzThreadSelf(pp->h);
    QZEvent *wake[2] = {pp->stop, pp->ping};
    for (;;) {
        self->qzThreadWait(self, 2, wake, nullptr, 0, 0);
        // Either event can end the wait, so stop is tested first and ends the thread without an
        // answer.
        if (pp->stop->qzEventTest(pp->stop, nullptr)) return 0;
        // ping must be reset before pong is posted. The other side may post the next ping as soon
        // as it sees pong, and a later reset would wipe that out and leave both threads waiting
        // forever.
        pp->ping->qzEventReset(pp->ping);
        pp->pong->qzEventPost(pp->pong, 0);
    }
}

void BM_KernelEventPingPong(benchmark::State &state) {
    QZHandle *h = kernel();
    PingPong pp{h, nullptr, nullptr, nullptr, nullptr};
    QZEvent **evs[] = {&pp.ping, &pp.pong, &pp.stop, &pp.exit};
    // The events must exist before the thread starts, as it waits on them at once.
    for (QZEvent **e : evs) *e = h->qzEventCreate(h, nullptr, nullptr, U"bench");
    QZThread *t = h->qzThreadCreate(h, pongMain, &pp, nullptr, pp.exit, 0, nullptr, U"pong");
    QZThread *self = h->fallbackThread;
    for (auto _ : state) {
        pp.ping->qzEventPost(pp.ping, 0);
        self->qzThreadWait(self, 1, &pp.pong, nullptr, 0, 0);
        // Without this reset the next wait would return at once on the old post, and no round trip
        // would be timed.
        pp.pong->qzEventReset(pp.pong);
    }
    pp.stop->qzEventPost(pp.stop, 0);
    // The thread uses pp, which lives on this stack, so it must be finished before the events are
    // destroyed and the function returns.
    self->qzThreadWait(self, 1, &pp.exit, nullptr, 0, 0);
    t->qzThreadDestroy(t);
    for (QZEvent **e : evs) (*e)->qzEventDestroy(*e);
}
BENCHMARK(BM_KernelEventPingPong)->UseRealTime();

void BM_CondVarPingPong(benchmark::State &state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 1: the other thread's move, 0: ours
    bool stop = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            // The predicate covers spurious wakeups, and also a turn or stop set before this
            // thread began to wait.
            cv.wait(lk, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lk(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return turn == 0; });
    }
    {
        // stop is set under the mutex so that it cannot fall between the other thread's check and
        // its sleep, where the notification would be lost and join would hang.
        std::lock_guard<std::mutex> lk(m);
        stop = true;
    }
    cv.notify_all();
    other.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

// All benchmark threads use this one pool, so the runs with eight threads include their contention
// for it.
QZPool *sharedPool() {
    static QZPool *p = kernel()->qzPoolCreate(kernel(), nullptr, nullptr, U"bench pool");
    return p;
}

void BM_PoolAllocFree(benchmark::State &state) {
    QZPool *p = sharedPool();
    uint64_t size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        void *b = p->qzmAlloc(p, size, 0);
        benchmark::DoNotOptimize(b);
        p->qzmRelease(p, b);
    }
}
BENCHMARK(BM_PoolAllocFree)->Arg(64)->Arg(1024)->Threads(1)->Threads(8);

void BM_MallocFree(benchmark::State &state) {
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *b = std::malloc(size);
        // Without this the compiler could drop the malloc and free pair altogether.
        benchmark::DoNotOptimize(b);
        std::free(b);
    }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(1024)->Threads(1)->Threads(8);

// A burst of 100 live blocks, then all freed: closer to how a request uses its pool.
void BM_PoolBurst100(benchmark::State &state) {
    QZPool *p = sharedPool();
    void *blocks[100];
    for (auto _ : state) {
        // Sizes run from 48 to 147 bytes, so a burst mixes block sizes. The malloc version uses
        // the same ones.
        for (int i = 0; i < 100; ++i) blocks[i] = p->qzmAlloc(p, 48 + i, 0);
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < 100; ++i) p->qzmRelease(p, blocks[i]);
    }
}
BENCHMARK(BM_PoolBurst100)->Threads(1)->Threads(8);

void BM_MallocBurst100(benchmark::State &state) {
    void *blocks[100];
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) blocks[i] = std::malloc(48 + static_cast<size_t>(i));
        benchmark::DoNotOptimize(blocks);
        for (int i = 0; i < 100; ++i) std::free(blocks[i]);
    }
}
BENCHMARK(BM_MallocBurst100)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
