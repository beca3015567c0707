// The one guarded call around guest code, compiles and collections: the
// recovery frame, its fault policy and the journaling of the exception.
#include "core/sf_guard.h"

#include <csetjmp>

namespace {

// The frame on the guarded thread's handler stack; the kernel hands the
// handler its address.
struct Frame {
    SF_RECOVERY_BLOCK block;  // first: what the exception journal reads
    const sf::Guard *guard;
};

int32_t onException(QZThread *thread, void *recoveryBlock, uint64_t code, uint64_t a, uint64_t b, uint64_t c) {
    Frame *f = static_cast<Frame *>(recoveryBlock);
    f->block.code = code;
    f->block.areaSize = SF_RECOVERY_AREA;
    const sf::Guard *g = f->guard;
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
    sigjmp_buf resume;
    frame.block.resumePoint = &resume;
    void *token = self ? self->qzThreadPushHandler(self, onException, &frame, guard.jnl) : nullptr;
    if (!token) return SF_E_NO_RECOVERY;
    // No signal mask is saved: that is a system call on every call, and the
    // kernel's resume unblocks the fault signals itself.
    if (sigsetjmp(resume, 0) == 0) {
        QZStatus st = body(arg);
        self->qzThreadPopHandler(self, token);
        return st;
    }
    self->qzThreadPopHandler(self, token);
    sfJournalException(guard.jnl, guard.message, frame.block);
    if (excepted) *excepted = true;
    return guard.exceptionStatus;
}

}  // namespace sf
