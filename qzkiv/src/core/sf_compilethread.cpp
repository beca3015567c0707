// The kept compile thread: its record, its loop, the hand-over of one build
// and its end.
#include "core/sf_compilethread.h"
#include "core/sf_internal.h"

#include <sched.h>

#include <new>

namespace {

struct CompileThread {
    QZHandle *kernel;
    QZThread *thread;  // null until the first build, and after a build that faulted
    QZEvent *work;     // posted by the publisher holding the thread: a build is set
    QZEvent *done;     // posted by the thread: the build has run
    QZEvent *exit;     // posted by the kernel when the thread has ended
    uint32_t taken;    // atomic: a publisher holds the thread, and may set the fields below
    bool quit;         // atomic: the thread is to leave its loop
    bool again;        // the last build's answer
    sf::CompileRoutine routine;
    void *arg;
};

CompileThread *loadSlot(SF_GCB *g) {
    return static_cast<CompileThread *>(__atomic_load_n(&g->compileThread, __ATOMIC_ACQUIRE));
}

void destroyEvent(QZEvent *e) {
    if (e) e->qzEventDestroy(e);
}

bool posted(QZEvent *e) {
    QZStatus ignored = 0;
    return e->qzEventTest(e, &ignored);
}

// Waits on the service's own kernel until e is posted: a wait may also end
// for the waiting thread's own reasons.
void waitPosted(QZHandle *h, QZEvent *e) {
    QZThread *self = h->qzThreadSelf(h);
    if (!self) self = h->fallbackThread;
    while (!posted(e)) {
        if (!self || self->qzThreadWait(self, 1, &e, nullptr, 0, 0) != QZ_OK) sched_yield();
    }
}

// The thread's loop: one build per post of work, until told to end or until
// a build says the thread must not serve again.
uint64_t compileThreadMain(void *arg) {
    auto *c = static_cast<CompileThread *>(arg);
    for (;;) {
        waitPosted(c->kernel, c->work);
        c->work->qzEventReset(c->work);
        if (__atomic_load_n(&c->quit, __ATOMIC_ACQUIRE)) return 0;
        const bool again = c->routine(c->arg);
        c->again = again;
        c->done->qzEventPost(c->done, 0);
        if (!again) return 0;
    }
}

// Joins a thread that has left its loop or is about to: destroying a thread
// does not wait for it, its exit event does.
void join(CompileThread *c) {
    waitPosted(c->kernel, c->exit);
    c->thread->qzThreadDestroy(c->thread);
    c->thread = nullptr;
}

// Tells an idle thread to end and joins it.
void endThread(CompileThread *c) {
    if (!c->thread) return;
    __atomic_store_n(&c->quit, true, __ATOMIC_RELEASE);
    c->work->qzEventPost(c->work, 0);
    join(c);
}

void destroy(CompileThread *c) {
    endThread(c);
    destroyEvent(c->work);
    destroyEvent(c->done);
    destroyEvent(c->exit);
    delete c;
}

// The record, without its thread yet; null when it cannot be made.
CompileThread *make(SF_GCB *g) {
    auto *c = new (std::nothrow) CompileThread();
    if (!c) return nullptr;
    QZHandle *h = g->qzPtr;
    c->kernel = h;
    uint8_t parms[64] = {};
    c->work = h->qzEventCreate(h, parms, g->jnlh, U"Compile Work");
    c->done = h->qzEventCreate(h, parms, g->jnlh, U"Compile Done");
    c->exit = h->qzEventCreate(h, parms, g->jnlh, U"Compile Exit");
    if (!c->work || !c->done || !c->exit) {
        destroy(c);
        return nullptr;
    }
    return c;
}

// The holder's: a thread waiting for work in c, made when there is none.
bool ensureThread(SF_GCB *g, CompileThread *c) {
    if (c->thread) return true;
    c->quit = false;
    c->work->qzEventReset(c->work);
    c->exit->qzEventReset(c->exit);
    QZHandle *h = g->qzPtr;
    c->thread = h->qzThreadCreate(h, compileThreadMain, c, nullptr, c->exit, 0x80000000u, g->jnlh, U"KIV Compile");
    return c->thread != nullptr;
}

}  // namespace

namespace sf {

bool runOnCompileThread(SF_GCB *g, CompileRoutine routine, void *arg) {
    if (!g || !routine || load(&g->shuttingDown)) return false;
    // The record is made once and stays until the shutdown; taken says which
    // publisher may use it, or make or replace its thread.
    CompileThread *c = loadSlot(g);
    if (!c) {
        CompileThread *made = make(g);
        if (!made) return false;
        void *expected = nullptr;
        if (__atomic_compare_exchange_n(&g->compileThread, &expected, static_cast<void *>(made), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            c = made;
        } else {
            destroy(made);  // another publisher's came first
            c = static_cast<CompileThread *>(expected);
        }
    }
    uint32_t idle = 0;
    if (!__atomic_compare_exchange_n(&c->taken, &idle, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) return false;
    const bool ran = ensureThread(g, c);
    if (ran) {
        c->routine = routine;
        c->arg = arg;
        c->done->qzEventReset(c->done);
        c->work->qzEventPost(c->work, 0);
        waitPosted(g->qzPtr, c->done);
        c->routine = nullptr;
        c->arg = nullptr;
        if (!c->again) {
            // The thread leaves its loop: it is joined, and the next
            // publish makes a fresh one.
            join(c);
        }
    }
    __atomic_store_n(&c->taken, 0u, __ATOMIC_RELEASE);
    return ran;
}

void endCompileThread(SF_GCB *g) {
    if (!g) return;
    void *c = __atomic_exchange_n(&g->compileThread, static_cast<void *>(nullptr), __ATOMIC_ACQ_REL);
    if (c) destroy(static_cast<CompileThread *>(c));
}

}  // namespace sf
