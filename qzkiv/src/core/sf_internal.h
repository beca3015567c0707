// Internal contract between the service core's source files.
#pragma once

#include <sf_service_int.h>
#include <qzks_kernel.h>
#include <qzks_log.h>

#include "core/sf_hooks.h"

#include <cstdarg>
#include <cstdint>

// Thread-locals read on every execution: reached by an offset from the
// thread pointer instead of a lookup call each time.
#define SF_HOT_TLS __attribute__((tls_model("initial-exec")))

// Line number of the call site as text, for log records.
#define SF_STR2(x) #x
#define SF_STR(x) SF_STR2(x)
#define SF_LINE SF_STR(__LINE__)

// Logging at a call site. Each source file defines kSfSource (its name in log
// records) before using these.
#define SF_LOG(g, level, code, ...) sfLogCode((g), (level), SF_LINE, kSfSource, (code), ##__VA_ARGS__)
#define SF_LOG_TEXT(g, level, text) sfLogText((g), (level), SF_LINE, kSfSource, (text))
#define SF_HOP(g, level, code, ...) sfHopCode((g), (level), SF_LINE, kSfSource, (code), ##__VA_ARGS__)
#define SF_HOP_TEXT(g, level, text) sfHopText((g), (level), SF_LINE, kSfSource, (text))

// The service handle of the process, set while the service lives.
extern SF_GCB *gcb;

struct SFRevisionCache;  // args/sfsym_internal.h

namespace sf {

// Atomic reads and writes of fields shared between threads.
template <typename T> inline T load(const T *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
template <typename T> inline void store(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline double loadDouble(const double *p) {
    double v;
    __atomic_load(p, &v, __ATOMIC_ACQUIRE);
    return v;
}
inline void storeDouble(double *p, double v) { __atomic_store(p, &v, __ATOMIC_RELEASE); }
inline uint64_t *word(void *p) { return reinterpret_cast<uint64_t *>(p); }

// Guards the context lists (userContexts, each user context's modules and
// name registry): host threads and the collector change them at once.
// Never held while calling out of the service (cleanup callbacks, the
// language teardowns), so a kernel exception cannot leave it taken.
void lockContexts();
void unlockContexts();

// QZChar text of a session-encoded name for messages: fallback when the name
// is NULL, "<transcoding error>" (after logging errorMessage at level 6) when
// it cannot be converted. *owned receives the converted block, if any, which
// the caller hands to releaseName.
const QZChar *nameForLog(SF_GCB *g, const char *name, const QZChar *fallback, const QZChar *errorMessage,
                         QZChar **owned);
void releaseName(SF_GCB *g, QZChar *owned);

// A zero-terminated copy in pool of n bytes of text (or all of it), NULL
// when the pool has no room.
char *poolCopy(QZPool *pool, const char *text, size_t n);
char *poolCopy(QZPool *pool, const char *text);

// ---- bookkeeping records (sf_atomics.cpp) ----
// A read section around every walk of the record tree: no record unlinked
// after it began is freed before it ends. Short, never nested around a wait
// for another thread, never left by a jump.
uint32_t enterRecords(uint64_t *phase = nullptr);  // phase: the records' phase it entered in
void leaveRecords(uint32_t ticket);
// Removals from the tree (unlinks) take the removals lock, one at a time;
// lookups never take it. awaitReaders, under that lock, never inside a read
// section and never with the contexts lock held (a read section may take
// it), returns once no lookup can still reach what was unlinked.
void lockRemovals();
void unlockRemovals();
void awaitReaders();
// Under the removals lock: unlinks r from the list at head; false when it
// is not there. The record stays whole for lookups still on it.
bool retireRecord(SFAtomics **head, SFAtomics *r);
// Frees an unlinked and awaited record with every record below it.
void freeRecords(SF_GCB *g, SFAtomics *r);
// References taken through a record held already (the count only).
void keepRecord(SFAtomics *r);
void releaseRecord(SFAtomics *r);
// A reference on an object that is neither delete-pending nor unknown, or
// NULL: the count goes up before the mark is read, so that a collector
// pass either sees the reference or the caller sees the mark.
SFAtomics *holdUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx);
SFAtomics *holdModule(SF_GCB *g, SF_MODULE_CONTEXT *m);
SFAtomics *holdRevisionRecord(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, bool countHit);
// Adds the seconds to the revision's latency, then drops the reference.
void releaseRevisionRecord(SFAtomics *r, double seconds);
// A revision's reference taken on a worker: counted on that worker's own
// line of the record (counts), or, when there is none, as holdRevisionRecord
// takes it (counts null). record is null when the revision is pending or unknown.
struct HeldRevision {
    SFAtomics *record;
    void *counts;
};
// The record a worker last found for a table's revision, kept in the table
// and trusted only while no removal has happened since (any removal moves
// the records' phase on): an execution then skips the walk of the tree.
using RevisionCache = ::SFRevisionCache;
HeldRevision holdRevisionOnWorker(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, bool countHit, int32_t worker,
                                  RevisionCache *cache = nullptr);
void releaseHeldRevision(HeldRevision held, double seconds);
// A revision's hits and latency sum, every worker's included.
void revisionTotals(const SFAtomics *r, int64_t *hits, double *latency);
// The record of a number no revision took: moved off every number and
// marked, so that no lookup finds it and the collector frees it.
void retireRevisionNumber(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number);
void setRevisionFootprint(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t number, uint64_t footprint);
// Delete-pending answers (1 pending, 0 live, 255 no record) with, when the
// answer is not 0 and name is given, a pool copy of the context's name (the
// module's for a revision; NULL when it has none or no record), taken while
// the record keeps the context alive. The caller releases the copy. For a
// revision, *moduleKnown tells whether its module has a record.
uint8_t pendingUserContext(SF_GCB *g, SF_USER_CONTEXT *ctx, char **name);
uint8_t pendingModule(SF_GCB *g, SF_MODULE_CONTEXT *m, char **name);
uint8_t pendingRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, char **name,
                        bool *moduleKnown = nullptr);

// ---- the delete-pending refusal (sf_gc.cpp) ----
// True when the object is delete-pending or has no record, after logging
// code at level 3 with its name ("<not found>" without a record). A user
// context refused with a label logs (label, name); a revision logs by the
// code: (name, number) for the source and dictionary, (number, name) for
// the creation time, the module's name alone otherwise.
bool userContextGone(SF_GCB *g, SF_USER_CONTEXT *ctx, uint32_t code, const char *label = nullptr);
bool moduleGone(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t code);
bool revisionGone(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, uint32_t code);

// The worker's compile: the compiler of the module's language.
QZStatus compileDispatch(SF_ENV_INT *env);

// Worker routines (compile, execute) that the language Parts provide.
QZStatus runCompile(SF_ENV_INT *env);
QZStatus runExecute(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entry, void *table);
// Language part of a revision teardown; releases the record too.
QZStatus runRevisionTeardown(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_REVISION *r);

// Serialises starts with the end of shutdowns.
void lockService();
void unlockService();
// Drops one service's claim on a kernel it booted; the last one destroys it.
void releaseKernel(QZHandle *h, bool booted);

// Stops every thread of the service that exists (whether or not the start
// gate was passed) and waits for each to end: used when a start fails.
void stopThreads(SF_GCB *g);

// Frees the table-services handles of a context or of the service.
void freeTsHandle(SF_GCB *g, void *handle);

// Services left behind by a shutdown whose workers outlived the grace
// period; finished when their workers have ended.
void reapAbandoned(QZHandle *kernel);

// Whether a kernel event has been posted (none given: not posted).
inline bool posted(QZEvent *e) {
    QZStatus status = 0;
    return e && e->qzEventTest(e, &status) != 0;
}

}  // namespace sf

extern "C" {
// Level test of the service: own level, else inherited level, else isEnabled.
bool sfLevelOn(QZLogger *logger, uint32_t level);
// Direct logging on the service logger from the calling thread.
void sfLogCode(SF_GCB *g, uint32_t level, const char *line, const char *source, uint32_t code, ...);
void sfLogText(SF_GCB *g, uint32_t level, const char *line, const char *source, const QZChar *text);
// Logging through the hop (written on a kernel thread).
void sfHopCode(SF_GCB *g, uint32_t level, const char *line, const char *source, uint32_t code, ...);
void sfHopText(SF_GCB *g, uint32_t level, const char *line, const char *source, const QZChar *text);
}

// Revisions: numbers, the list, lookups and references, in one place.
#include "core/sf_revisions.h"
