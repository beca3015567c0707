// Guest threads: guest code run on a kernel thread of its own with a time
// limit, interrupted at the limit and given up on when it still runs; the
// shutdown's deadline for them and the records of those given up on.
#include "core/sf_guestthread.h"
#include "core/sf_clock.h"
#include "core/sf_internal.h"

#include <pthread.h>

#include <cstring>
#include <ctime>
#include <new>

namespace {
const char kSfSource[] = "qzsf";

// How long a termination method may run unless a host or a test says
// otherwise.
constexpr uint32_t kTermLimitMs = 5000;
// How long an interrupted guest thread gets to leave the guest's code.
constexpr uint32_t kCutShortWaitMs = 500;

using sf::monotonicMs;

using sf::posted;

// Waits on the service's own kernel, from a kernel thread or a host's.
void waitFor(QZHandle *h, QZEvent *e, uint32_t ms) {
    QZThread *waiter = h->qzThreadSelf(h);
    if (!waiter) waiter = h->fallbackThread;
    if (waiter) waiter->qzThreadWait(waiter, 1, &e, nullptr, 0, ms);
}

struct GuestThread {
    SF_GCB *g;
    SF_MODULE_CONTEXT *m;
    int32_t revision;
    sf::GuestRoutine routine;
    QZStatus status;
    QZThread *thread;
    QZEvent *entry;
    QZEvent *exit;
    bool abandoned;
    GuestThread *next;
    // The routine's own copy: a thread that is given up on may use it after
    // its caller has returned.
    alignas(16) unsigned char arg[sf::kGuestArgMax];
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// guarded by g_lock: the guest threads that run, and those given up on
GuestThread *g_threads = nullptr;
// guarded by g_lock: the service whose shutdown bounds its guest threads
SF_GCB *g_deadlineOf = nullptr;
uint64_t g_deadline = 0;

uint32_t g_termLimitMs = 0;  // atomic; 0: kTermLimitMs

uint64_t guestMain(void *arg) {
    GuestThread *t = static_cast<GuestThread *>(arg);
    t->status = t->routine(t->arg);
    return 0;
}

void destroy(GuestThread *t) {
    if (t->thread) t->thread->qzThreadDestroy(t->thread);
    if (t->entry) t->entry->qzEventDestroy(t->entry);
    if (t->exit) t->exit->qzEventDestroy(t->exit);
    delete t;
}

void unlinkLocked(GuestThread *t) {
    for (GuestThread **link = &g_threads; *link; link = &(*link)->next) {
        if (*link == t) {
            *link = t->next;
            return;
        }
    }
}

// Under g_lock: frees g's given-up threads that have ended since; answers
// whether any of them still runs.
bool reapLocked(SF_GCB *g) {
    bool running = false;
    for (GuestThread **link = &g_threads; *link;) {
        GuestThread *t = *link;
        if (t->g != g || !t->abandoned) {
            link = &t->next;
            continue;
        }
        if (!posted(t->exit)) {
            running = true;
            link = &t->next;
            continue;
        }
        *link = t->next;
        destroy(t);
    }
    return running;
}

}  // namespace

namespace sf {

GuestEnd runGuestThread(SF_GCB *g, GuestRoutine routine, void *arg, size_t argSize, uint32_t limitMs,
                        SF_MODULE_CONTEXT *m, int32_t revision, QZStatus *status) {
    *status = QZ_OK;
    if (!g || !routine || argSize > kGuestArgMax) return GuestEnd::notRun;
    pthread_mutex_lock(&g_lock);
    reapLocked(g);
    const uint64_t deadline = g_deadlineOf == g ? g_deadline : 0;
    pthread_mutex_unlock(&g_lock);
    if (deadline) {
        const uint64_t now = monotonicMs();
        if (now >= deadline) return GuestEnd::notRun;
        if (deadline - now < limitMs) limitMs = static_cast<uint32_t>(deadline - now);
    }
    if (limitMs == 0) limitMs = 1;  // a wait of 0 has no end

    GuestThread *t = new (std::nothrow) GuestThread();
    if (!t) return GuestEnd::notRun;
    t->g = g;
    t->m = m;
    t->revision = revision;
    t->routine = routine;
    std::memcpy(t->arg, arg, argSize);
    QZHandle *h = g->qzPtr;
    uint8_t parms[64] = {};
    t->entry = h->qzEventCreate(h, parms, g->jnlh, U"Guest Entry");
    t->exit = h->qzEventCreate(h, parms, g->jnlh, U"Guest Exit");
    if (t->entry && t->exit)
        t->thread = h->qzThreadCreate(h, guestMain, t, t->entry, t->exit, 0x80000000u, g->jnlh, U"KIV Guest");
    if (!t->thread) {
        SF_LOG(g, LogLevel_Error, SF_E_THREAD_CREATE, int64_t{0}, static_cast<int64_t>(g->workerCount));
        destroy(t);
        return GuestEnd::notRun;
    }
    pthread_mutex_lock(&g_lock);
    t->next = g_threads;
    g_threads = t;
    pthread_mutex_unlock(&g_lock);

    t->entry->qzEventPost(t->entry, 0);
    waitFor(h, t->exit, limitMs);
    GuestEnd end = GuestEnd::finished;
    if (!posted(t->exit)) {
        t->thread->qzThreadInterrupt(t->thread, 0, 0);
        waitFor(h, t->exit, kCutShortWaitMs);
        end = posted(t->exit) ? GuestEnd::cutShort : GuestEnd::abandoned;
    }
    pthread_mutex_lock(&g_lock);
    if (end == GuestEnd::abandoned) {
        // Kept with everything it may still use; freed once it has ended.
        t->abandoned = true;
        pthread_mutex_unlock(&g_lock);
        return end;
    }
    unlinkLocked(t);
    pthread_mutex_unlock(&g_lock);
    // Joined before its results are read.
    t->thread->qzThreadDestroy(t->thread);
    t->thread = nullptr;
    std::memcpy(arg, t->arg, argSize);
    *status = t->status;
    destroy(t);
    return end;
}

void interruptGuestThreads(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    pthread_mutex_lock(&g_lock);
    for (GuestThread *t = g_threads; t; t = t->next)
        if (t->g == g && t->m == m && (revision == 0 || t->revision == revision))
            t->thread->qzThreadInterrupt(t->thread, 0, 0);
    pthread_mutex_unlock(&g_lock);
}

void setGuestDeadline(SF_GCB *g, uint64_t deadlineMs) {
    pthread_mutex_lock(&g_lock);
    if (deadlineMs) {
        g_deadlineOf = g;
        g_deadline = deadlineMs;
    } else if (g_deadlineOf == g) {
        g_deadlineOf = nullptr;
        g_deadline = 0;
    }
    pthread_mutex_unlock(&g_lock);
}

bool guestThreadsEnded(SF_GCB *g) {
    pthread_mutex_lock(&g_lock);
    bool running = reapLocked(g);
    pthread_mutex_unlock(&g_lock);
    return !running;
}

uint32_t termTimeLimitMs() {
    uint32_t ms = __atomic_load_n(&g_termLimitMs, __ATOMIC_RELAXED);
    return ms ? ms : kTermLimitMs;
}

}  // namespace sf

extern "C" {

SF_EXPORT void qzsfSetTermTimeLimit(uint32_t milliseconds) {
    __atomic_store_n(&g_termLimitMs, milliseconds, __ATOMIC_RELAXED);
}

}  // extern "C"
