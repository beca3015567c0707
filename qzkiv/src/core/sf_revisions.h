// The one owner of a module's revisions: the numbers compiles take and give
// back, the list of made revisions, finding one, the references that keep
// one alive while it is used, and the record a publish registers first.
#pragma once

#include <sf_types.h>

namespace sf {

// ---- numbers ----
// The number the next compile of the module will take.
int32_t nextRevisionNumber(SF_MODULE_CONTEXT *m);
// Takes the next number (it becomes the module's lastRevision).
int32_t reserveRevisionNumber(SF_MODULE_CONTEXT *m);
// Gives a number no revision took back to the next compile, unless a later
// number was taken meanwhile.
void returnRevisionNumber(SF_MODULE_CONTEXT *m, int32_t number);

// ---- the list: newest first, changed and walked under the contexts lock ----
// Links a complete revision (number and creationDT set) in number order and
// moves the module's and its user context's modification times to its
// creation time.
void linkRevision(SF_MODULE_CONTEXT *m, SF_REVISION *r);
// Unlinks the revision with that number; NULL when none.
SF_REVISION *unlinkRevision(SF_MODULE_CONTEXT *m, int32_t number);
// The revision with that number (0: the newest linked), or NULL. The
// pointer stays valid while a reference is held on the revision.
SF_REVISION *findRevision(SF_MODULE_CONTEXT *m, int32_t number);
// The newest linked revision's number, 0 when none; revision 0 stands for it.
int32_t newestRevisionNumber(SF_MODULE_CONTEXT *m);
// The same for a module the caller holds nothing of, which may be gone
// meanwhile: read only while its record is linked, else 0.
int32_t newestRevisionNumberOf(SF_GCB *g, SF_MODULE_CONTEXT *m);

// ---- references ----
// A reference on revision (0: the newest linked one) that is neither
// delete-pending nor unknown, found once for the whole use: NULL otherwise.
// *found receives the revision and *number its number (0 when none is
// linked). The release adds the seconds to the revision's latency and takes
// the reference back. (Executions on a worker hold a revision on the worker's
// own line of its record: holdRevisionOnWorker in sf_internal.h.)
void releaseRevision(SFAtomics *r, double seconds);
SFAtomics *holdRevisionOf(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, bool countHit, SF_REVISION **found,
                          int32_t *number);

// The identity of entry point name of revision number while it is linked:
// the revision's own copy of the name, compared by address only, so that
// it is never read after the revision may be gone. NULL when unknown.
const char *entryIdentity(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, const char *name);

// ---- publishing ----
// Registers the record of the number the coming compile will take, so that
// its revision is never linked without one. The number, or 0.
int32_t registerComingRevision(SF_GCB *g, SF_MODULE_CONTEXT *m);
// After the compile: the registered number when the compile made it (its
// record then takes the footprint); otherwise 0, the registered record
// retired and a revision that a failed compile left linked marked for
// deletion.
int32_t settleComingRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t registered, int32_t made, bool compiled,
                             uint64_t footprint);

}  // namespace sf
