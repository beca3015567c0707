// Guest code that a service thread must not wait on for ever (a VX4 module's
// termination method, run when the collector, the shutdown or a host's
// thread tears an instance down) runs on a kernel thread of its own: the
// caller waits a limited time, then interrupts it, and gives up on a thread
// that still does not end.
#pragma once

#include <sf_types.h>

#include <cstddef>

namespace sf {

// Runs on the guest thread with the thread's own copy of the caller's
// argument, which is copied back when the thread ends in time.
typedef QZStatus (*GuestRoutine)(void *arg);

// The largest argument a guest routine takes.
constexpr size_t kGuestArgMax = 64;

enum class GuestEnd {
    finished,   // within its time
    cutShort,   // interrupted at the end of its time, then ended
    abandoned,  // still running after its interrupt: what it uses must stay
    notRun,     // no thread could be made, or a shutdown's time is over
};

// Runs routine on a new kernel thread and waits for it up to limitMs (less
// when the shutdown of g must end sooner). m and revision name what it runs
// for the host's interrupts (interruptGuestThreads). *status receives the
// routine's answer when it ended.
GuestEnd runGuestThread(SF_GCB *g, GuestRoutine routine, void *arg, size_t argSize, uint32_t limitMs,
                        SF_MODULE_CONTEXT *m, int32_t revision, QZStatus *status);

// Interrupts the guest threads of g that run for module m and revision
// (0: any of its revisions).
void interruptGuestThreads(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision);

// From now on no guest thread of g is waited for past deadlineMs (the
// monotonic clock's milliseconds), and none is started after it; 0 lifts it.
void setGuestDeadline(SF_GCB *g, uint64_t deadlineMs);

// Whether every guest thread of g that was given up on has ended (those that
// have are freed now).
bool guestThreadsEnded(SF_GCB *g);

// How long a termination method may run (qzsfSetTermTimeLimit).
uint32_t termTimeLimitMs();

}  // namespace sf
