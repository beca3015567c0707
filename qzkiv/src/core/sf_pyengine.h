// What the core calls on the Python engine (python/): its extension record, a
// binary interface shared by both deliverables, so every offset is fixed; the
// engine's name and entries; its part of a retirement after a fault.
#pragma once

#include <sf_types.h>

#ifdef __cplusplus
#include <type_traits>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The head, up to loaderData, is the kernel's extension head: its slots are
 * called as the kernel declares them (the loader calls Destroy, the service
 * Release and qzExtGetEntry), so they take the head, not this record
 * (kivpyHead gives it). */
typedef struct KIVPY_EXTENSION {
    uint32_t magic; /* "nevo" */
    uint32_t pad;
    const char *name;
    QZStatus (*Release)(QZExtension *ext);
    QZStatus (*GetReqVersion)(QZExtension *ext, uint64_t *major, uint64_t *minor, uint64_t *patch);
    QZStatus (*GetVersion)(QZExtension *ext, uint64_t *major, uint64_t *minor, uint64_t *patch);
    QZHandle *handle;
    QZStatus (*Destroy)(QZExtension *ext);
    /* Zero from the entry; the kernel's loader fills both, as in every
     * extension record: the entry lookup in the engine's library and its own. */
    void *(*qzExtGetEntry)(QZExtension *ext, const char *entryName);
    void *loaderData;
    QZStatus (*CompilePython)(struct KIVPY_EXTENSION *ext, SF_ENV_INT *env);
    QZStatus (*ExecPython)(struct KIVPY_EXTENSION *ext, SF_ENV_INT *env, const char *entryName,
                           SF_MODULE_CONTEXT *module, uint32_t revision, void *table);
    QZStatus (*SetEncoding)(struct KIVPY_EXTENSION *ext, int32_t encoding);
    /* Interrupts one Python call: the number the engine stored in the
     * worker's pyThreadId when that call began. A call that has ended, or
     * any other call, is left alone. */
    void (*ThreadInterupt)(struct KIVPY_EXTENSION *ext, int64_t call);
    QZHandle *handle2;
    QZJnl *journal;
    QZLoggerFactory *loggerFactory;
    QZLogger *logger;
    QZPool *pool;
    QZNls *nls;
    int32_t sessionEncoding;
    uint32_t pad2;
    QZTP *toUTF8Transcoder;
    QZTP *fromUTF8Transcoder;
} KIVPY_EXTENSION;

/* The name of the engine built into this library ("qzkivpy3" or "qzkivpy2"):
 * the only one its service may load, since an engine built on another
 * interpreter cannot share the process with this library's own. */
const char *kivpythonOwnEngine(void);

/* The engine's entry, exported under the deliverable's name; the kernel's
 * loader calls it as a QZExtensionEntry. */
QZExtension *qzkivpy3(QZHandle *handle, QZJnl *journal);
QZExtension *qzkivpy2(QZHandle *handle, QZJnl *journal);

static inline QZExtension *kivpyHead(struct KIVPY_EXTENSION *ext) { return (QZExtension *)(void *)ext; }

/* The engine's part of a retirement, on the faulting thread in the signal
 * handler: gives up the interpreter lock when this thread holds it, so that
 * calls of other workers already inside Python can finish. */
void kivpythonLeaveOnFault(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

static_assert(sizeof(KIVPY_EXTENSION) == 176, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, CompilePython) == 0x48, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, ThreadInterupt) == 0x60, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, Release) == offsetof(QZExtension, Release), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, qzExtGetEntry) == offsetof(QZExtension, qzExtGetEntry), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, loaderData) == offsetof(QZExtension, loaderData), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, GetReqVersion) == offsetof(QZExtension, GetReqVersion), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, GetVersion) == offsetof(QZExtension, GetVersion), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, Destroy) == offsetof(QZExtension, Destroy), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, sessionEncoding) == 0x98, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, fromUTF8Transcoder) == 0xa8, "engine record");
static_assert(std::is_same<decltype(&qzkivpy3), QZExtensionEntry>::value, "the loader's entry type");
static_assert(std::is_same<decltype(KIVPY_EXTENSION::Release), decltype(QZExtension::Release)>::value, "head slot");
static_assert(std::is_same<decltype(KIVPY_EXTENSION::GetReqVersion), decltype(QZExtension::GetReqVersion)>::value,
              "head slot");
static_assert(std::is_same<decltype(KIVPY_EXTENSION::GetVersion), decltype(QZExtension::GetVersion)>::value,
              "head slot");
static_assert(std::is_same<decltype(KIVPY_EXTENSION::Destroy), decltype(QZExtension::Destroy)>::value, "head slot");
static_assert(std::is_same<decltype(KIVPY_EXTENSION::qzExtGetEntry), decltype(QZExtension::qzExtGetEntry)>::value,
              "head slot");
