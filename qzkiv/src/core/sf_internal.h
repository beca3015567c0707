// Internal contract between the service core's source files.
#pragma once

#include <sf_service_int.h>
#include <qzks_kernel.h>
#include <qzks_log.h>

#include "python/kivpy_extension.h"
#include "core/sf_hooks.h"

#include <cstdarg>
#include <cstdint>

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

// A reference on a revision that is neither delete-pending nor unknown, found
// once for the whole use: NULL otherwise. The release takes the reference
// back and adds the seconds to the revision's latency.
SFAtomics *holdRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, bool countHit);
void releaseRevision(SFAtomics *r, double seconds);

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
