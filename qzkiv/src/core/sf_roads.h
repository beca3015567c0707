// What the core calls on the VX4 road (vx4/) and on the database connection
// (db/), declared here and defined there, so that the core includes no road's
// header; and the guarded call into compiled code that the VX4 road's calls
// run through. The Python engine's side is in sf_pyengine.h, the C road's in
// the public sf_cmodule.h.
#pragma once

#include <sf_service_int.h>
#include <qzed_exec.h>
#include <qzext_cg.h>

struct QZEDS;
// The VX4 road's own records, opaque to the core (vx4/sf_vx4.h).
struct SF_VX4_REVISION;  // a revision with one instance per worker, the common head first
struct SF_VX4_HOME;      // keeps an instance's string context for the tables that use it
struct SF_VX4_BUILT;     // a worker's instance compiled off the worker, its guest code not run yet

namespace sf {

// ---- the VX4 road ----------------------------------------------------------------------------
// The revision a compile adds its instance to: the revision a publish is
// building (set by the publish for every worker after the first, and by the
// first worker's compile for the publish to read), or the revision a
// recompile rebuilds. NULL asks the first worker of a publish to make one.
inline SF_VX4_REVISION *&vx4Target(SF_ENV_INT *env) {
    return *reinterpret_cast<SF_VX4_REVISION **>(&env->reservedCompile[0]);
}
// The common head of a VX4 revision.
inline SF_REVISION *vx4Head(SF_VX4_REVISION *r) { return reinterpret_cast<SF_REVISION *>(r); }

// The instance a publish built for this worker, which the worker's compile
// then only starts; NULL asks the worker to compile the source itself.
inline SF_VX4_BUILT *&vx4Built(SF_ENV_INT *env) {
    return *reinterpret_cast<SF_VX4_BUILT **>(&env->reservedCompile[1]);
}

// Builds this worker's instance of env->sourceQZ, or starts the one
// vx4Built names (sf_vx4compile.cpp).
QZStatus compileVX4(SF_ENV_INT *env);

// Builds worker's instance of a publish of m on the calling kernel thread,
// which need not be that worker: the worker's environment is only read (its
// bindings) and no guest code runs. first: the publish has no revision yet,
// and the build checks the package. *built receives the instance for the
// worker's compile to start; compilation messages go to m.
QZStatus buildVX4(SF_GCB *g, SF_ENV_INT *worker, SF_MODULE_CONTEXT *m, const QZChar *sourceQZ, const char *tag,
                  bool first, SF_VX4_BUILT **built);
// Frees a build and whatever its worker did not take of it.
void releaseVX4Built(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_VX4_BUILT *built);

// The revision every worker of a publish now has an instance of becomes the
// module's: its package is claimed and saved, then it is linked.
QZStatus settleVX4(SF_PUBLISH_REQUEST *req, SF_VX4_REVISION *r);

// Releases a revision that was never linked (a failed publish) or that the
// collector frees: every instance, the dictionary, the texts, the record.
void releaseVX4Revision(SF_GCB *g, SF_VX4_REVISION *r);

// One call of a VX4 entry point of revision number, held by the caller, on
// the calling worker, through the table, with the recompile road after a
// run-time error. bracket: the table's own execution (not a call between
// modules). *elapsed receives the seconds of the call.
QZStatus vx4Execute(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, int32_t number, const char *entryName,
                    SFSym_h table, bool bracket, double *elapsed);

// The client function of the calling worker's instance for an entry name and
// a table (findEntrypoint), or NULL.
void *vx4ClientFunction(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                        SFSym_h table);

// The string context a table of revision r made on worker takes: with
// strings, that of the worker's instance, held through its home (*home, *env
// and *exec stay NULL without strings or when the instance has no home).
// False when the revision has no instance on that worker. The caller owns
// the worker, so its instance is not being rebuilt meanwhile.
bool vx4TableContext(SF_REVISION *r, int32_t worker, bool strings, SF_VX4_HOME **home, QZEDS **env,
                     QZEDSC_EXEC **exec);
// A table's release of its hold on a home, which frees a parked instance
// with the last hold.
void releaseHome(SF_GCB *g, SF_VX4_HOME *home);

// ---- the database connection of a user context ---------------------------------------------
// Tells the context's "Connection Retry" thread to end and waits for it,
// bounded by the time one attempt can take. True when no thread is left
// (its objects are then destroyed); false when it did not end in time: its
// events and the context must then stay, as the thread still uses them.
bool stopConnRetry(SF_GCB *g, SF_USER_CONTEXT *ctx);

// Disconnects, then frees the context's table-services handles and its
// connection text. The retry thread has been stopped.
void closeContextConnection(SF_GCB *g, SF_USER_CONTEXT *ctx);

// ---- the execute road, for the VX4 road's calls (sf_execute.cpp) -----------------------------
// The guarded call into compiled code. With a block, the call runs under a
// jump point of its own inside the guarded frame: the run time's error exit
// returns there, and *jumpStatus receives its status (0 when the call returned).
QZStatus execCompiledCall(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, void *fn, const QZGModule *code,
                          SFSym_h table, bool bracket, QZEDSC_EXEC *block, uint32_t *jumpStatus);

}  // namespace sf

extern "C" {
// Releases the VX4 part of a revision and the record (the collector's teardown).
SF_EXPORT QZStatus sfTeardownVX4Revision(SF_GCB *gcb, SF_MODULE_CONTEXT *module, SF_REVISION *revision);
}
