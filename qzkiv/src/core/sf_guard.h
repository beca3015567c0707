// The one guarded call: every entry into guest code (compiled code, a
// compile, a Python call) and every collection runs through sf::guarded.
#pragma once

#include <sf_service_int.h>

namespace sf {

// What a kernel exception inside the body does.
enum class OnFault {
    // Jump back to the guard and answer the exception status: the body's
    // own state is abandoned (generated code, a compile, a collection).
    unwind,
    // Never jump: the body's state lives on its stack and outlives the
    // fault (an interpreter). The retire routine runs on the faulting
    // thread, inside the signal handler on the alternate stack, and never
    // returns; a guard without one does not run its body.
    retire,
};

typedef QZStatus (*GuardBody)(void *arg);
typedef void (*RetireRoutine)(void *arg, uint64_t code);

struct Guard {
    QZThread *self;              // the calling kernel thread
    QZJnl *jnl;                  // where an exception is journaled
    const QZChar *message;       // "... Exception code: %d" text
    QZStatus exceptionStatus;    // the answer when an exception ends the body
    OnFault onFault;
    RetireRoutine retire;        // OnFault::retire only
    void *retireArg;
    // Generated code that an interrupt may leave mid-way: when the thread is
    // interrupted on an instruction in [codeBegin, codeEnd), the body is
    // unwound and the guard answers SF_E_INTERRUPTED. Anywhere else (the C
    // library, the service, the kernel: a lock may be held there) the
    // interrupt stays with the thread's flag. An empty range hears none.
    uintptr_t codeBegin = 0;
    uintptr_t codeEnd = 0;
    // When set, an interrupt is heard only while *interruptFor names this
    // request (or SF_ANY_REQUEST): one meant for an earlier request of the
    // same thread never ends a later one.
    const uint32_t *interruptFor = nullptr;
    uint32_t request = 0;
};

// Whether an interrupt seen by a guard is meant for its request.
inline bool interruptMeantFor(const uint32_t *interruptFor, uint32_t request) {
    if (!interruptFor) return true;
    uint32_t target = __atomic_load_n(interruptFor, __ATOMIC_ACQUIRE);
    return target == request || target == SF_ANY_REQUEST;
}

// Runs body(arg) under a recovery frame on guard.self. Answers the body's
// status; SF_E_NO_RECOVERY when no frame could be pushed (the body did not
// run); guard.exceptionStatus after a kernel exception ended the body, which
// is journaled with guard.message first; *excepted, when given, tells which.
// An unwind guard also answers SF_E_INTERRUPTED when an interrupt left its
// code range, and SF_E_GUEST_ENDED when guest code asked to end (see
// endGuardedCall); neither counts as an exception.
// Nothing with a non-trivial destructor may live in the body's frames.
QZStatus guarded(const Guard &guard, GuardBody body, void *arg, bool *excepted = nullptr);

// The same for a callable object: f lives in the caller's frame, which the
// jump never crosses.
template <typename F>
QZStatus guarded(const Guard &guard, F &f, bool *excepted = nullptr) {
    return guarded(guard, [](void *p) -> QZStatus { return (*static_cast<F *>(p))(); }, &f, excepted);
}

// The guard most frames use: unwind, answer `status`.
inline Guard unwindGuard(QZThread *self, QZJnl *jnl, const QZChar *message, QZStatus status) {
    return Guard{self, jnl, message, status, OnFault::unwind, nullptr, nullptr};
}

// Ends the calling thread's innermost guarded call, which answers
// SF_E_GUEST_ENDED after logging that guest code called `what` (static
// text). Returns only when no guarded call of the thread could be ended.
void endGuardedCall(const QZChar *what);

}  // namespace sf
