// The one guarded call: every entry into guest code (compiled code, a
// compile, a Python call) and every collection runs through sf::guarded.
#pragma once

#include <sf_service.h>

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
};

// Runs body(arg) under a recovery frame on guard.self. Answers the body's
// status; SF_E_NO_RECOVERY when no frame could be pushed (the body did not
// run); guard.exceptionStatus after a kernel exception ended the body, which
// is journaled with guard.message first; *excepted, when given, tells which.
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

}  // namespace sf
