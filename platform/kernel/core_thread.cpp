// Kernel threads, the fallback thread of host threads, run-on-kernel-thread,
// attention objects and exception recovery.
//
// qzThreadExit leaves through siglongjmp back to the thread's trampoline (or,
// on an adopted host thread, back to qzRunOnQZThread). Unlike pthread_exit it
// does not unwind: glibc's forced unwind would run the destructors and
// catch(...) blocks of every C++ frame in between and abort the process on a
// catch that does not rethrow. Code that calls qzThreadExit promises that
// nothing between it and the thread's main needs cleaning up.
//
// Recovery: one process-wide handler for SIGSEGV, SIGBUS, SIGFPE and SIGILL,
// installed while any kernel handle lives and running on an alternate signal
// stack. On a kernel thread with a pushed handler it calls the handler, which
// resumes the guarded caller through qzThreadResume (a siglongjmp out of the
// signal frame). Otherwise the previous action is put back and the signal
// raised again, so the host's handler or the default action stands.
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core_internal.h"

namespace qzk {

namespace {

thread_local ThreadImpl *t_self = nullptr;
std::atomic<uint64_t> g_kernelThreads{0};

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void freeAttnItems(ThreadImpl *t) {
    AttnItem *i = t->attnHead;
    t->attnHead = nullptr;
    t->attnCount = 0;
    while (i) {
        AttnItem *next = i->next;
        std::free(i);
        i = next;
    }
}

void freeThread(ThreadImpl *t) {
    freeAttnItems(t);
    delete t;
    g_kernelThreads.fetch_sub(1, std::memory_order_relaxed);
    objectDestroyed(kThread);
}

// ---- thread operations -------------------------------------------------------

QZStatus thDestroy(QZThread *th) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t || t->kind != kKernelThread) return QZ_E_INVALID;
    uint32_t s = kStarting;
    if (t->state.compare_exchange_strong(s, kCancelled)) {
        // Still waiting for its entry: it ends without running main. The
        // state changes before the wake-up, so the woken thread sees it.
        eventPost(&t->cancel, 0);
        pthread_join(t->tid, nullptr);
        freeThread(t);
        return QZ_OK;
    }
    if (s == kRunning && t->state.compare_exchange_strong(s, kOrphaned)) {
        // Still running main (perhaps this very call): the thread frees its
        // object when it ends.
        pthread_detach(t->tid);
        return QZ_OK;
    }
    pthread_join(t->tid, nullptr);
    freeThread(t);
    return QZ_OK;
}

QZStatus thWait(QZThread *th, uint64_t count, QZEvent **events, uint64_t *fired, QZBoolean waitAll,
                uint32_t timeoutMs) {
    if (!th || !count || !events) return QZ_E_INVALID;
    for (uint64_t i = 0; i < count; ++i)
        if (!events[i]) return QZ_E_INVALID;
    static_assert(offsetof(EventImpl, ops) == 0, "an event is its head");
    return waitEvents(reinterpret_cast<EventImpl *const *>(events), count, fired, waitAll != 0, timeoutMs);
}

void *thPushHandler(QZThread *th, QZExceptionHandler handler, void *block, QZJnl *jnl) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    // Only the calling thread's own kernel thread can be guarded: the fault
    // handler looks the handler up on the thread that faults.
    if (!t || !handler || t != t_self || t->kind == kFallbackThread) return nullptr;
    uint32_t d = t->handlerDepth;
    if (d >= kMaxHandlers) return nullptr;
    t->handlers[d] = HandlerRec{handler, block, jnl};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t->handlerDepth = d + 1;
    return &t->handlers[d];
}

QZStatus thPopHandler(QZThread *th, void *token) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t || !token) return QZ_E_INVALID;
    for (uint32_t i = t->handlerDepth; i-- > 0;) {
        if (&t->handlers[i] == token) {
            t->handlerDepth = i;  // handlers pushed above it go too
            return QZ_OK;
        }
    }
    return QZ_E_INVALID;
}

QZStatus thInterrupt(QZThread *th, uint64_t a, uint64_t b) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t) return QZ_E_INVALID;
    t->interrupted.store(1, std::memory_order_release);
    auto *item = static_cast<AttnItem *>(std::malloc(sizeof(AttnItem)));
    if (!item) return QZ_E_NOMEM;
    *item = AttnItem{nullptr, 1, a, b};
    FutexGuard g(t->attnLock);
    if (t->attnCount >= kMaxAttnItems) {
        std::free(item);  // enough are pending; the flag is set
        return QZ_OK;
    }
    AttnItem **tail = &t->attnHead;
    while (*tail) tail = &(*tail)->next;
    *tail = item;
    ++t->attnCount;
    return QZ_OK;
}

QZStatus thClearInterrupt(QZThread *th) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t) return QZ_E_INVALID;
    t->interrupted.store(0, std::memory_order_release);
    return QZ_OK;
}

QZBoolean thIsInterrupted(QZThread *th) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    return t && t->interrupted.load(std::memory_order_acquire) ? 1 : 0;
}

void thExit(QZThread *th, uint64_t) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    // Only the calling thread's own kernel thread can end; for any other
    // thread object the call has no effect.
    if (!t || t != t_self || !t->exitArmed) return;
    t->handlerDepth = 0;
    t->firing = 0;
    siglongjmp(t->exitJump, 1);
}

void unblockFaultSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kFaultSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void thResume(QZThread *th, void *resumePoint, uint64_t code, uint64_t, uint64_t, uint64_t, void *) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!resumePoint) return;
    if (t && t->firing) {
        t->firing = 0;
        counterAdd(kCtrExceptions);
    }
    // A resume point saved without the signal mask would leave the fault
    // signal blocked, and the thread's next fault would kill the process.
    unblockFaultSignals();
    int value = (code && code <= 0x7fffffff) ? static_cast<int>(code) : 1;
    siglongjmp(*static_cast<sigjmp_buf *>(resumePoint), value);
}

// ---- alternate signal stacks -------------------------------------------------

constexpr size_t kAltStackSize = 128 * 1024;

struct AltStack {
    void *mem = nullptr;
    bool checked = false;
    ~AltStack() {
        if (!mem) return;
        stack_t cur;
        if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == mem) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(mem, kAltStackSize);
    }
};
thread_local AltStack t_altStack;

// ---- the fault handler -------------------------------------------------------

std::mutex g_recoveryLock;
int g_recoveryUsers;
struct sigaction g_previous[4];
std::atomic<bool> g_installed{false};

int signalIndex(int sig) {
    for (int i = 0; i < 4; ++i)
        if (kFaultSignals[i] == sig) return i;
    return -1;
}

uint64_t exceptionCode(int sig, const siginfo_t *si) {
    switch (sig) {
    case SIGSEGV: return QZ_EXC_ACCESS_VIOLATION;
    case SIGBUS: return QZ_EXC_BUS_ERROR;
    case SIGILL: return QZ_EXC_ILLEGAL_INSTR;
    case SIGFPE:
        return (si && (si->si_code == FPE_INTDIV || si->si_code == FPE_INTOVF)) ? QZ_EXC_INT_DIVIDE : QZ_EXC_FLOAT;
    default: return 0;
    }
}

// No handler of ours takes the fault: a host handler that was there before us
// gets it; otherwise the default action is put back and the signal raised
// again (delivered when this handler returns, or at once for a fault that
// re-executes), so the default action stands.
void passOn(int sig, siginfo_t *si, void *uc) {
    int i = signalIndex(sig);
    if (i >= 0) {
        const struct sigaction &prev = g_previous[i];
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
            prev.sa_sigaction(sig, si, uc);
            return;
        }
        if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
            return;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void onFault(int sig, siginfo_t *si, void *uc) {
    int savedErrno = errno;
    ThreadImpl *t = t_self;
    if (!t || t->firing || t->handlerDepth == 0) {
        passOn(sig, si, uc);
        errno = savedErrno;
        return;
    }
    HandlerRec rec = t->handlers[t->handlerDepth - 1];
    t->firing = 1;
    rec.handler(&t->ops, rec.block, exceptionCode(sig, si), reinterpret_cast<uint64_t>(si ? si->si_addr : nullptr),
                static_cast<uint64_t>(sig), 0);
    // The handler did not resume: nothing can continue here.
    t->firing = 0;
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

// ---- kernel thread life --------------------------------------------------------

void *trampoline(void *p) {
    auto *t = static_cast<ThreadImpl *>(p);
    t_self = t;
    ensureAltStack();
    if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
    if (t->entry) {
        EventImpl *gate[2] = {reinterpret_cast<EventImpl *>(t->entry), &t->cancel};
        waitEvents(gate, 2, nullptr, false, 0);
    }
    uint32_t s = kStarting;
    if (t->state.compare_exchange_strong(s, kRunning)) {
        if (sigsetjmp(t->exitJump, 0) == 0) {
            t->exitArmed = true;
            t->main(t->arg);
        }
        t->exitArmed = false;
        t->handlerDepth = 0;
        t_self = nullptr;
        // Finished before the exit event: whoever saw the event and destroys
        // the thread joins it. A thread destroyed while running frees itself.
        s = kRunning;
        bool orphaned = !t->state.compare_exchange_strong(s, kFinished);
        if (t->exit) eventPost(reinterpret_cast<EventImpl *>(t->exit), 0);
        if (orphaned) freeThread(t);
    }
    t_self = nullptr;
    return nullptr;
}

void nameToAscii(char out[16], const QZChar *name) {
    size_t n = 0;
    if (name) {
        for (; name[n] && n < 15; ++n) {
            QZChar c = name[n];
            out[n] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
        }
    }
    out[n] = 0;
}

// ---- attention objects ---------------------------------------------------------

struct AttnImpl {
    QZAttn ops;
};

QZStatus atDestroy(QZAttn *a) {
    if (!a) return QZ_E_INVALID;
    delete reinterpret_cast<AttnImpl *>(a);
    objectDestroyed(kAttn);
    return QZ_OK;
}

QZStatus atEnable(QZAttn *a, uint64_t, uint64_t) { return a ? QZ_OK : QZ_E_INVALID; }

void *atQuery(QZAttn *a, uint32_t) {
    ThreadImpl *t = t_self;
    if (!a || !t) return nullptr;
    FutexGuard g(t->attnLock);
    return t->attnHead;
}

QZStatus atAck(QZAttn *a, uint32_t, void *item) {
    ThreadImpl *t = t_self;
    if (!a || !t) return QZ_E_INVALID;
    AttnItem *found = nullptr;
    {
        FutexGuard g(t->attnLock);
        for (AttnItem **p = &t->attnHead; *p; p = &(*p)->next) {
            if (*p == item || !item) {
                found = *p;
                *p = found->next;
                --t->attnCount;
                break;
            }
        }
    }
    if (!found) return QZ_E_INVALID;
    std::free(found);
    return QZ_OK;
}

}  // namespace

void ensureAltStack() {
    AltStack &as = t_altStack;
    if (as.checked) return;
    as.checked = true;
    stack_t cur;
    // A stack that somebody else installed (a sanitizer runtime, the host)
    // stays; it also serves our handler.
    if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;
    void *mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t st{};
    st.ss_sp = mem;
    st.ss_size = kAltStackSize;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(mem, kAltStackSize);
        return;
    }
    as.mem = mem;
}

void threadOpsInit(ThreadImpl *t, HandleImpl *h, ThreadKind kind) {
    t->ops.qzThreadDestroy = thDestroy;
    t->ops.qzThreadWait = thWait;
    t->ops.qzThreadPushHandler = thPushHandler;
    t->ops.qzThreadPopHandler = thPopHandler;
    t->ops.qzThreadInterrupt = thInterrupt;
    t->ops.qzThreadClearInterrupt = thClearInterrupt;
    t->ops.qzThreadIsInterrupted = thIsInterrupted;
    t->ops.qzThreadExit = thExit;
    t->ops.qzThreadResume = thResume;
    t->h = h;
    t->kind = kind;
    eventInit(&t->cancel);
}

ThreadImpl *currentThread() { return t_self; }

QZThread *threadCreate(QZHandle *h, QZRoutine main, void *arg, QZEvent *entry, QZEvent *exit, uint32_t,
                       QZJnl *, const QZChar *name) {
    if (!h || !main || injectCreateFailure()) return nullptr;
    auto *t = new (std::nothrow) ThreadImpl();
    if (!t) return nullptr;
    threadOpsInit(t, impl(h), kKernelThread);
    t->main = main;
    t->arg = arg;
    t->entry = entry;
    t->exit = exit;
    t->state.store(kStarting, std::memory_order_relaxed);
    nameToAscii(t->name, name);
    objectCreated(kThread);
    g_kernelThreads.fetch_add(1, std::memory_order_relaxed);
    if (pthread_create(&t->tid, nullptr, trampoline, t) != 0) {
        freeThread(t);
        return nullptr;
    }
    return &t->ops;
}

QZThread *threadSelf(QZHandle *) {
    ThreadImpl *t = t_self;
    return t ? &t->ops : nullptr;
}

uint64_t kernelThreadsLive() { return g_kernelThreads.load(std::memory_order_relaxed); }

ThreadImpl *fallbackCreate(HandleImpl *h) {
    auto *t = new (std::nothrow) ThreadImpl();
    if (!t) return nullptr;
    threadOpsInit(t, h, kFallbackThread);
    std::strcpy(t->name, "host");
    objectCreated(kThread);
    return t;
}

void fallbackDestroy(ThreadImpl *t) {
    if (!t) return;
    freeAttnItems(t);
    delete t;
    objectDestroyed(kThread);
}

namespace {
// Runs the routine as the adopted kernel thread t; kept out of line so that
// the sigsetjmp frame holds nothing but plain data.
__attribute__((noinline)) uint64_t runAdopted(ThreadImpl *t, QZRoutine routine, void *arg) {
    volatile uint64_t result = 0;
    if (sigsetjmp(t->exitJump, 0) == 0) {
        t->exitArmed = true;
        result = routine(arg);
    }
    t->exitArmed = false;
    return result;
}
}  // namespace

QZStatus runOnKernelThread(QZHandle *h, QZRoutine routine, void *arg, uint64_t *result) {
    if (!h || !routine) return QZ_E_INVALID;
    counterAdd(kCtrRunOn);
    if (t_self) {
        uint64_t r = routine(arg);
        if (result) *result = r;
        return QZ_OK;
    }
    // A host thread becomes a kernel thread for the duration of the call.
    // The object is plain data and lives in this frame.
    ensureAltStack();
    ThreadImpl t{};
    threadOpsInit(&t, impl(h), kAdoptedThread);
    t.tid = pthread_self();
    t.state.store(kRunning, std::memory_order_relaxed);
    std::strcpy(t.name, "adopted");
    // Not counted among live objects: it lives in this frame only, and a
    // shared counter here would be written by every host thread on every call.
    t_self = &t;
    uint64_t r = runAdopted(&t, routine, arg);
    t_self = nullptr;
    freeAttnItems(&t);
    if (result) *result = r;
    return QZ_OK;
}

QZAttn *attnCreate(QZHandle *h, const QZAttnParms *) {
    if (!h || injectCreateFailure()) return nullptr;
    auto *a = new (std::nothrow) AttnImpl();
    if (!a) return nullptr;
    a->ops.qzAttnDestroy = atDestroy;
    a->ops.qzAttnEnable = atEnable;
    a->ops.qzAttnQuery = atQuery;
    a->ops.qzAttnAck = atAck;
    objectCreated(kAttn);
    return &a->ops;
}

void recoveryAcquire() {
    std::lock_guard<std::mutex> g(g_recoveryLock);
    if (g_recoveryUsers++ > 0) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &sa, &g_previous[i]);
    g_installed.store(true, std::memory_order_release);
}

void recoveryRelease() {
    std::lock_guard<std::mutex> g(g_recoveryLock);
    if (g_recoveryUsers == 0 || --g_recoveryUsers > 0) return;
    // The library may be unloaded next: no action may point into it.
    for (int i = 0; i < 4; ++i) {
        struct sigaction cur;
        if (sigaction(kFaultSignals[i], nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) &&
            cur.sa_sigaction == onFault)
            sigaction(kFaultSignals[i], &g_previous[i], nullptr);
    }
    g_installed.store(false, std::memory_order_release);
}

}  // namespace qzk
