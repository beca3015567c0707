// The Python engine's extension record: a binary interface shared by both
// deliverables, so every offset is fixed.
#pragma once

#include <sf_types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KIVPY_EXTENSION {
    uint32_t magic; /* "nevo" */
    uint32_t pad;
    const char *name;
    QZStatus (*Release)(struct KIVPY_EXTENSION *ext);
    QZStatus (*GetReqVersion)(struct KIVPY_EXTENSION *ext, uint64_t *major, uint64_t *minor, uint64_t *patch);
    QZStatus (*GetVersion)(struct KIVPY_EXTENSION *ext, uint64_t *major, uint64_t *minor, uint64_t *patch);
    QZHandle *handle;
    QZStatus (*Destroy)(struct KIVPY_EXTENSION *ext);
    /* Zero from the entry; the kernel's loader fills both, as in every
     * extension record: the entry lookup in the engine's library and its own. */
    void *(*qzExtGetEntry)(struct KIVPY_EXTENSION *ext, const char *entryName);
    void *loaderData;
    QZStatus (*CompilePython)(struct KIVPY_EXTENSION *ext, SF_ENV_INT *env);
    QZStatus (*ExecPython)(struct KIVPY_EXTENSION *ext, SF_ENV_INT *env, const char *entryName,
                           SF_MODULE_CONTEXT *module, uint32_t revision, void *table);
    QZStatus (*SetEncoding)(struct KIVPY_EXTENSION *ext, int32_t encoding);
    void (*ThreadInterupt)(struct KIVPY_EXTENSION *ext, int64_t pyThreadId);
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

#ifdef __cplusplus
} /* extern "C" */
#endif

static_assert(sizeof(KIVPY_EXTENSION) == 176, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, CompilePython) == 0x48, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, ThreadInterupt) == 0x60, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, Release) == offsetof(QZExtension, Release), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, qzExtGetEntry) == offsetof(QZExtension, qzExtGetEntry), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, loaderData) == offsetof(QZExtension, loaderData), "engine record");
static_assert(offsetof(KIVPY_EXTENSION, sessionEncoding) == 0x98, "engine record");
static_assert(offsetof(KIVPY_EXTENSION, fromUTF8Transcoder) == 0xa8, "engine record");
