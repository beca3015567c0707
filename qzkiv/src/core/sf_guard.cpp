// The one guarded call around guest code, compiles and collections: the
// recovery frame, its fault and interrupt policy, the end of a call that
// guest code asked for, and the journaling of an exception.
#include "core/sf_guard.h"
#include "core/sf_internal.h"

#include <csetjmp>

namespace {

const char kSfSource[] = "qzsf";

// The second word of the raise through which guest code's call ends.
constexpr uint64_t kGuestEndedTag = 0x47756573744E6421ull;

// The frame on the guarded thread's handler stack; the kernel hands the
// handler its address.
struct Frame {
    SF_RECOVERY_BLOCK block;  // first: what the exception journal reads
    const sf::Guard *guard;
    Frame *outer;             // the thread's guarded call around this one
    const QZChar *endedBy;    // what guest code called to end the call
};

// The calling thread's innermost guarded call, for guest code that asks to
// end it.
SF_HOT_TLS thread_local Frame *t_innermost = nullptr;

// Called by the kernel on the guarded thread: for a fault, in its signal
// handler; for an interrupt, in a signal handler that may only leave by the
// resume or return (no lock, no allocation), and that may have landed inside
// the thread sanitizer's own code, so it stays out of its bookkeeping; for a
// raise, in plain code.
__attribute__((no_sanitize("thread"))) int32_t onException(QZThread *thread, void *recoveryBlock, uint64_t code,
                                                           uint64_t a, uint64_t b, uint64_t c) {
    Frame *f = static_cast<Frame *>(recoveryBlock);
    const sf::Guard *g = f->guard;
    if (code == QZ_EXC_INTERRUPT) {
        // Only the guarded generated code may be left mid-way.
        if (a < g->codeBegin || a >= g->codeEnd) return 0;
        if (!sf::interruptMeantFor(g->interruptFor, g->request)) return 0;
    } else if (code == QZ_EXC_RAISED) {
        // An interpreter is never left by a jump.
        if (g->onFault == sf::OnFault::retire) return 0;
        if (b == kGuestEndedTag) f->endedBy = reinterpret_cast<const QZChar *>(a);
    }
    f->block.code = code;
    f->block.areaSize = SF_RECOVERY_AREA;
    if (g->onFault == sf::OnFault::retire) {
        // Never a jump: the retire routine does not return. Should it, the
        // kernel's default action for the fault ends the process, which is
        // still better than leaving the body's state half changed.
        g->retire(g->retireArg, code);
        return 2;
    }
    thread->qzThreadResume(thread, f->block.resumePoint, code, a, b, c, &f->block);
    return 2;
}

}  // namespace

namespace sf {

QZStatus guarded(const Guard &guard, GuardBody body, void *arg, bool *excepted) {
    if (excepted) *excepted = false;
    // A body that must not be jumped out of runs only with somewhere to go.
    if (guard.onFault == OnFault::retire && !guard.retire) return SF_E_NO_RECOVERY;
    QZThread *self = guard.self;
    // Only the words the handler reads are set: the work area is the
    // kernel's, and filling it on every call would cost more than the call.
    Frame frame;
    frame.block.code = 0;
    frame.block.areaSize = SF_RECOVERY_AREA;
    frame.guard = &guard;
    frame.outer = t_innermost;
    frame.endedBy = nullptr;
    sigjmp_buf resume;
    frame.block.resumePoint = &resume;
    uint32_t flags = guard.codeEnd > guard.codeBegin ? QZ_HANDLER_INTERRUPTS : 0u;
    void *token = self ? self->qzThreadPushHandlerEx(self, onException, &frame, guard.jnl, flags) : nullptr;
    if (!token) return SF_E_NO_RECOVERY;
    t_innermost = &frame;
    // No signal mask is saved: that is a system call on every call, and the
    // kernel's resume unblocks the fault signals itself.
    if (sigsetjmp(resume, 0) == 0) {
        QZStatus st = body(arg);
        self->qzThreadPopHandler(self, token);
        t_innermost = frame.outer;
        return st;
    }
    self->qzThreadPopHandler(self, token);
    t_innermost = frame.outer;
    if (frame.block.code == QZ_EXC_INTERRUPT) return SF_E_INTERRUPTED;
    if (frame.endedBy) {
        SF_LOG(load(&gcb), LogLevel_Error, SF_E_GUEST_ENDED, frame.endedBy);
        return SF_E_GUEST_ENDED;
    }
    sfJournalException(guard.jnl, guard.message, frame.block);
    if (excepted) *excepted = true;
    return guard.exceptionStatus;
}

void endGuardedCall(const QZChar *what) {
    Frame *f = t_innermost;
    if (!f) return;
    QZThread *self = f->guard->self;
    self->qzThreadRaise(self, reinterpret_cast<uint64_t>(what), kGuestEndedTag);
}

}  // namespace sf
