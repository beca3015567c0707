// The service's kept compile thread. A VX4 publish builds its program on a
// kernel thread, not on the publisher's or a worker's; making one for every
// publish maps and unmaps a stack and a signal stack each time, so one
// thread is kept per service and handed the builds in turn. A publish that
// finds it taken makes a thread of its own, as every publish did before.
#pragma once

#include <sf_types.h>

namespace sf {

// A build run on the kept thread; it answers false when the thread must not
// serve again (a kernel exception ended the build under its guard).
typedef bool (*CompileRoutine)(void *arg);

// Runs routine(arg) on g's kept compile thread, made on first use, and waits
// for it. False when it did not run: the thread is serving another publish,
// could not be made, or the service is shutting down.
bool runOnCompileThread(SF_GCB *g, CompileRoutine routine, void *arg);

// Ends the kept thread and frees it; the service's shutdown calls it once no
// host call is inside, so the thread is idle.
void endCompileThread(SF_GCB *g);

}  // namespace sf
