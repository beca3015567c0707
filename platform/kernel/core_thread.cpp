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
//
// Interrupts: besides the flag and the attention item, an interrupt of a
// kernel thread is delivered as a signal of the kernel's own, at once and
// again by a small deliverer thread every few milliseconds while the thread
// stays interrupted inside a handler that hears interrupts. On the thread,
// the signal calls that handler with the interrupted instruction's address;
// the handler decides whether the code there may be left.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <new>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core_internal.h"

namespace qzk {

namespace {

QZK_HOT_TLS thread_local ThreadImpl *t_self = nullptr;
std::atomic<uint64_t> g_kernelThreads{0};

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// What a thread's `firing` says: which kind of call into a handler is under way.
constexpr sig_atomic_t kFiringFault = 1;
constexpr sig_atomic_t kFiringInterrupt = 2;
constexpr sig_atomic_t kFiringRaise = 3;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QZK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QZK_THREAD_SANITIZER 1
#endif

// The interrupt handler may land inside the thread sanitizer's own code:
// it is left out of the sanitizer's bookkeeping.
#define QZK_NO_TSAN __attribute__((no_sanitize("thread")))

// The signal that carries interrupts. ThreadSanitizer holds asynchronous
// signals back until the thread next enters an intercepted function, which a
// spinning loop never does; SIGTRAP is one of those it hands on at once (and
// without taking locks of its own first, unlike SIGSYS).
int interruptSignal() {
#ifdef QZK_THREAD_SANITIZER
    return SIGTRAP;
#else
    return SIGRTMIN + 3;
#endif
}

// Re-delivery: every 2 ms, for at most 30 s per interrupt.
constexpr int kDeliveryPeriodMs = 2;
constexpr uint32_t kDeliveryLimit = 15000;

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

void *thPushHandlerEx(QZThread *th, QZExceptionHandler handler, void *block, QZJnl *jnl, uint32_t flags) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    // Only the calling thread's own kernel thread can be guarded: the fault
    // handler looks the handler up on the thread that faults.
    if (!t || !handler || t != t_self || t->kind == kFallbackThread) return nullptr;
    uint32_t d = t->handlerDepth;
    if (d >= kMaxHandlers) return nullptr;
    t->handlers[d] = HandlerRec{handler, block, jnl, flags};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t->handlerDepth = d + 1;
    return &t->handlers[d];
}

void *thPushHandler(QZThread *th, QZExceptionHandler handler, void *block, QZJnl *jnl) {
    return thPushHandlerEx(th, handler, block, jnl, 0);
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

void deliverInterrupt(ThreadImpl *t);

// The flag and the thread's interrupt items change together under the
// attention lock: a clear never leaves an item behind for the thread's
// attention to find, and an interrupt never sets the flag without its item
// (bar a failed allocation, when the flag alone carries it).
QZStatus thInterrupt(QZThread *th, uint64_t a, uint64_t b) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t) return QZ_E_INVALID;
    auto *item = static_cast<AttnItem *>(std::malloc(sizeof(AttnItem)));
    {
        FutexGuard g(t->attnLock);
        t->interrupted.store(1, std::memory_order_release);
        if (item && t->attnCount >= kMaxAttnItems) {
            std::free(item);  // enough are pending; the flag is set
        } else if (item) {
            *item = AttnItem{nullptr, kAttnInterrupt, a, b};
            AttnItem **tail = &t->attnHead;
            while (*tail) tail = &(*tail)->next;
            *tail = item;
            ++t->attnCount;
        }
    }
    // The flag is set first: the thread's handler acts only on a set flag.
    deliverInterrupt(t);
    return item ? QZ_OK : QZ_E_NOMEM;
}

QZStatus thClearInterrupt(QZThread *th) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t) return QZ_E_INVALID;
    AttnItem *dropped = nullptr;
    {
        FutexGuard g(t->attnLock);
        t->interrupted.store(0, std::memory_order_release);
        for (AttnItem **p = &t->attnHead; *p;) {
            AttnItem *i = *p;
            if (i->kind != kAttnInterrupt) {
                p = &i->next;
                continue;
            }
            *p = i->next;
            --t->attnCount;
            i->next = dropped;
            dropped = i;
        }
    }
    while (dropped) {
        AttnItem *next = dropped->next;
        std::free(dropped);
        dropped = next;
    }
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

// The fault signals and the interrupt signal: blocked while their handler
// runs, and unblocked again by a resume out of it.
void recoverySignals(sigset_t *set) {
    sigemptyset(set);
    for (int s : kFaultSignals) sigaddset(set, s);
    sigaddset(set, interruptSignal());
}

void thResume(QZThread *th, void *resumePoint, uint64_t code, uint64_t, uint64_t, uint64_t, void *) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!resumePoint) return;
    if (t && t->firing == kFiringFault) counterAdd(kCtrExceptions);
    // A resume point saved without the signal mask would leave the signal
    // blocked, and the thread's next fault would kill the process (or its
    // next interrupt would never arrive). An interrupt that waited meanwhile
    // arrives here, while the thread still counts as firing, and passes.
    sigset_t set;
    recoverySignals(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (t) t->firing = 0;
    int value = (code && code <= 0x7fffffff) ? static_cast<int>(code) : 1;
    siglongjmp(*static_cast<sigjmp_buf *>(resumePoint), value);
}

QZStatus thRaise(QZThread *th, uint64_t a, uint64_t b) {
    auto *t = reinterpret_cast<ThreadImpl *>(th);
    if (!t || t != t_self) return QZ_E_INVALID;
    if (t->firing || t->handlerDepth == 0) return QZ_E_NOT_AVAILABLE;
    HandlerRec rec = t->handlers[t->handlerDepth - 1];
    t->firing = kFiringRaise;
    rec.handler(&t->ops, rec.block, QZ_EXC_RAISED, a, b, 0);
    t->firing = 0;  // the handler did not resume
    return QZ_E_NOT_AVAILABLE;
}

// ---- alternate signal stacks -------------------------------------------------

constexpr size_t kAltStackSize = 128 * 1024;

struct AltStack {
    void *mem = nullptr;
    bool checked = false;
    bool hadPrevious = false;
    stack_t previous{};  // the stack ours replaced, put back at the end
    ~AltStack() {
        if (!mem) return;
        stack_t cur;
        if (sigaltstack(nullptr, &cur) == 0 && cur.ss_sp == mem) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(hadPrevious ? &previous : &off, nullptr);
        }
        munmap(mem, kAltStackSize);
    }
};
QZK_HOT_TLS thread_local AltStack t_altStack;

// ---- the fault handler -------------------------------------------------------

std::mutex g_recoveryLock;
int g_recoveryUsers;
struct sigaction g_previous[4];
struct sigaction g_previousInterrupt;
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

// Hands the signal to the host's handler that was there before us, if any.
bool passToPrevious(const struct sigaction &prev, int sig, siginfo_t *si, void *uc) {
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(sig, si, uc);
        return true;
    }
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return true;
    }
    return false;
}

// No handler of ours takes the fault: a host handler that was there before us
// gets it; otherwise the default action is put back and the signal raised
// again (delivered when this handler returns, or at once for a fault that
// re-executes), so the default action stands.
void passOn(int sig, siginfo_t *si, void *uc) {
    int i = signalIndex(sig);
    if (i >= 0 && passToPrevious(g_previous[i], sig, si, uc)) return;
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
    t->firing = kFiringFault;
    rec.handler(&t->ops, rec.block, exceptionCode(sig, si), reinterpret_cast<uint64_t>(si ? si->si_addr : nullptr),
                static_cast<uint64_t>(sig), 0);
    // The handler did not resume: nothing can continue here.
    t->firing = 0;
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

// ---- interrupts ------------------------------------------------------------------

QZK_NO_TSAN uint64_t interruptedAddress(const void *uc) {
    if (!uc) return 0;
    const ucontext_t *u = static_cast<const ucontext_t *>(uc);
#if defined(__x86_64__)
    return static_cast<uint64_t>(u->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uint64_t>(u->uc_mcontext.pc);
#else
    (void)u;
    return 0;
#endif
}

// Runs on the interrupted thread. Only what is safe in a signal handler: no
// lock, no allocation. An interrupt that finds the thread outside code that
// hears interrupts withdraws it from re-delivery: code that pushes such a
// handler afterwards checks the flag itself once it is pushed.
QZK_NO_TSAN void onInterrupt(int sig, siginfo_t *si, void *uc) {
    int savedErrno = errno;
    // Ours are sent by this process to one thread; any other (a debugger's
    // trap, a host's own use of the signal) belongs to whoever handled it
    // before us.
    if (!si || si->si_code != SI_TKILL || si->si_pid != getpid()) {
        if (!passToPrevious(g_previousInterrupt, sig, si, uc) && g_previousInterrupt.sa_handler != SIG_IGN) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
        errno = savedErrno;
        return;
    }
    ThreadImpl *t = t_self;
    if (t && !t->firing) {
        uint32_t d = t->handlerDepth;
        if (d > 0 && (t->handlers[d - 1].flags & QZ_HANDLER_INTERRUPTS) &&
            t->interrupted.load(std::memory_order_acquire)) {
            HandlerRec rec = t->handlers[d - 1];
            t->firing = kFiringInterrupt;
            rec.handler(&t->ops, rec.block, QZ_EXC_INTERRUPT, interruptedAddress(uc), static_cast<uint64_t>(sig), 0);
            t->firing = 0;  // declined: the thread goes on where it was
        } else {
            t->signalArmed.store(0, std::memory_order_relaxed);
        }
    }
    errno = savedErrno;
}

// The deliverer: the threads with an interrupt to deliver and the thread that
// re-delivers it. Made once and never destroyed, so that nothing of it goes
// away at exit under a thread that still uses it.
struct Deliverer {
    std::mutex lock;
    std::condition_variable wake;
    // guarded by lock
    ThreadImpl *head = nullptr;  // linked through deliverNext
    bool open = false;           // our interrupt handler is installed
    bool running = false;
    bool stopping = false;
    pthread_t tid{};
};

Deliverer &deliverer() {
    static Deliverer *d = new Deliverer();
    return *d;
}

void *delivererMain(void *) {
    Deliverer &d = deliverer();
    std::unique_lock<std::mutex> l(d.lock);
    while (!d.stopping) {
        if (!d.head) {
            d.wake.wait(l);
            continue;
        }
        d.wake.wait_for(l, std::chrono::milliseconds(kDeliveryPeriodMs));
        if (d.stopping) break;
        for (ThreadImpl **p = &d.head; *p;) {
            ThreadImpl *t = *p;
            if (!t->signalArmed.load(std::memory_order_relaxed) || !t->interrupted.load(std::memory_order_acquire) ||
                t->deliveriesLeft == 0) {
                *p = t->deliverNext;
                t->deliverNext = nullptr;
                t->delivering = false;
                continue;
            }
            --t->deliveriesLeft;
            pthread_kill(t->tid, interruptSignal());
            p = &t->deliverNext;
        }
    }
    return nullptr;
}

// Starts the deliverer thread; the caller holds its lock. The thread blocks
// every signal, so that none meant for the host lands on it.
void delivererStart(Deliverer &d) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    if (pthread_create(&d.tid, nullptr, delivererMain, nullptr) == 0) d.running = true;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void deliverInterrupt(ThreadImpl *t) {
    // Adopted and fallback thread objects may be gone before a re-delivery.
    if (t->kind != kKernelThread) return;
    Deliverer &d = deliverer();
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (!d.open || t->ended) return;
        t->signalArmed.store(1, std::memory_order_relaxed);
        t->deliveriesLeft = kDeliveryLimit;
        if (!d.running && !d.stopping) delivererStart(d);
        if (!t->delivering && d.running) {
            t->delivering = true;
            t->deliverNext = d.head;
            d.head = t;
            d.wake.notify_one();
        }
    }
    // The first delivery at once, outside the lock: a thread that interrupts
    // itself may be resumed out of this very call. The caller keeps the
    // thread object alive, so a thread that ended meanwhile is not yet joined.
    pthread_kill(t->tid, interruptSignal());
}

// Called by the thread itself before it ends: from here on no signal may be
// sent to it, since whoever joins it may do so at once.
void deliveryForget(ThreadImpl *t) {
    Deliverer &d = deliverer();
    std::lock_guard<std::mutex> g(d.lock);
    t->ended = true;
    if (!t->delivering) return;
    for (ThreadImpl **p = &d.head; *p; p = &(*p)->deliverNext) {
        if (*p == t) {
            *p = t->deliverNext;
            break;
        }
    }
    t->deliverNext = nullptr;
    t->delivering = false;
}

// Stops re-delivery before our interrupt handler goes; the caller holds the
// recovery lock.
void delivererStop() {
    Deliverer &d = deliverer();
    pthread_t tid{};
    bool join = false;
    {
        std::lock_guard<std::mutex> g(d.lock);
        d.open = false;
        if (d.running) {
            d.stopping = true;
            tid = d.tid;
            join = true;
            d.wake.notify_all();
        }
    }
    if (join) pthread_join(tid, nullptr);
    std::lock_guard<std::mutex> g(d.lock);
    for (ThreadImpl *t = d.head; t;) {
        ThreadImpl *next = t->deliverNext;
        t->deliverNext = nullptr;
        t->delivering = false;
        t = next;
    }
    d.head = nullptr;
    d.running = false;
    d.stopping = false;
}

// ---- kernel thread life --------------------------------------------------------

void *trampoline(void *p) {
    auto *t = static_cast<ThreadImpl *>(p);
    t_self = t;
    ensureAltStack(true);
    // A thread inherits its creator's mask: a host that blocks signals in
    // its own threads must not keep faults or interrupts from ours.
    sigset_t recovery;
    recoverySignals(&recovery);
    pthread_sigmask(SIG_UNBLOCK, &recovery, nullptr);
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
        deliveryForget(t);
        t_self = nullptr;
        // Finished before the exit event: whoever saw the event and destroys
        // the thread joins it. A thread destroyed while running frees itself.
        s = kRunning;
        bool orphaned = !t->state.compare_exchange_strong(s, kFinished);
        if (t->exit) eventPost(reinterpret_cast<EventImpl *>(t->exit), 0);
        if (orphaned) freeThread(t);
        return nullptr;
    }
    deliveryForget(t);  // cancelled before it ran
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

void ensureAltStack(bool ownThread) {
    AltStack &as = t_altStack;
    if (as.checked) return;
    as.checked = true;
    stack_t cur;
    // A stack that somebody else installed (a sanitizer runtime, the host)
    // stays, and serves our handler, when it is as large as ours: a fault
    // or interrupt handler that overflows it kills the process. On our own
    // threads a smaller one (a sanitizer's is about 54 KB) is replaced for
    // the thread's life and put back as it ends, so that its owner frees it.
    if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) {
        if (!ownThread || cur.ss_size >= kAltStackSize) return;
        as.previous = cur;
        as.previous.ss_flags = 0;
        as.hadPrevious = true;
    }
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
    t->ops.qzThreadPushHandlerEx = thPushHandlerEx;
    t->ops.qzThreadRaise = thRaise;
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
    // A stack of a known size, whatever the process's limit: compilers size
    // the frames they allow by it.
    pthread_attr_t attr;
    bool made = pthread_attr_init(&attr) == 0;
    if (made && pthread_attr_setstacksize(&attr, QZ_THREAD_STACK_SIZE) != 0) {
        pthread_attr_destroy(&attr);
        made = false;
    }
    int rc = pthread_create(&t->tid, made ? &attr : nullptr, trampoline, t);
    if (made) pthread_attr_destroy(&attr);
    if (rc != 0) {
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

namespace {
// The record a host thread runs under while it is adopted: made on its first
// call and kept for the thread's life, so that a call sets up no record of
// its own. Plain data between calls; freed when the thread ends.
struct AdoptedRecord {
    ThreadImpl *t = nullptr;
    ~AdoptedRecord() {
        if (!t) return;
        freeAttnItems(t);
        delete t;
    }
};
QZK_HOT_TLS thread_local AdoptedRecord t_adopted;

ThreadImpl *adoptedRecord(HandleImpl *h) {
    ThreadImpl *t = t_adopted.t;
    if (!t) {
        t = new (std::nothrow) ThreadImpl();
        if (!t) return nullptr;
        threadOpsInit(t, h, kAdoptedThread);
        t->tid = pthread_self();
        std::strcpy(t->name, "adopted");
        t_adopted.t = t;
    } else if (t->h != h) {
        threadOpsInit(t, h, kAdoptedThread);
    }
    // Each call starts as a fresh record would: no handlers, no interrupt.
    t->handlerDepth = 0;
    t->firing = 0;
    t->interrupted.store(0, std::memory_order_relaxed);
    t->exitArmed = false;
    t->state.store(kRunning, std::memory_order_relaxed);
    return t;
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
    // Not counted among live objects: a shared counter here would be written
    // by every host thread on every call.
    ensureAltStack();
    ThreadImpl *t = adoptedRecord(impl(h));
    if (!t) return QZ_E_NOMEM;
    t_self = t;
    uint64_t r = runAdopted(t, routine, arg);
    t_self = nullptr;
    freeAttnItems(t);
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
    // An interrupt waits while a fault is being handled: the fault's handler
    // may leave through a resume, which unblocks it again.
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, interruptSignal());
    for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &sa, &g_previous[i]);
    struct sigaction ia;
    std::memset(&ia, 0, sizeof ia);
    ia.sa_sigaction = onInterrupt;
    // Restarted where the system allows it: an interrupt must not make a
    // blocking call of the thread fail.
    ia.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ia.sa_mask);
    sigaction(interruptSignal(), &ia, &g_previousInterrupt);
    g_installed.store(true, std::memory_order_release);
    Deliverer &d = deliverer();
    std::lock_guard<std::mutex> dg(d.lock);
    d.open = true;
}

void recoveryRelease() {
    std::lock_guard<std::mutex> g(g_recoveryLock);
    if (g_recoveryUsers == 0 || --g_recoveryUsers > 0) return;
    // No interrupt is sent once our handler is gone.
    delivererStop();
    // The library may be unloaded next: no action may point into it.
    for (int i = 0; i < 4; ++i) {
        struct sigaction cur;
        if (sigaction(kFaultSignals[i], nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) &&
            cur.sa_sigaction == onFault)
            sigaction(kFaultSignals[i], &g_previous[i], nullptr);
    }
    struct sigaction cur;
    if (sigaction(interruptSignal(), nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) &&
        cur.sa_sigaction == onInterrupt) {
        // An interrupt sent just before may still be on its way: where the
        // default action was in place it would end the process, so it is
        // ignored instead.
        struct sigaction back = g_previousInterrupt;
        if (!(back.sa_flags & SA_SIGINFO) && back.sa_handler == SIG_DFL) back.sa_handler = SIG_IGN;
        sigaction(interruptSignal(), &back, nullptr);
    }
    g_installed.store(false, std::memory_order_release);
}

}  // namespace qzk
