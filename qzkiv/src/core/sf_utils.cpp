// Service utilities: pools, text conversion between the session encoding and
// QZChar, the level test and the logging hop, generic containers and the
// time-zone map.
#include "core/sf_internal.h"

#include <qzks_prim.h>

#include <pthread.h>
#include <strings.h>
#include <cstring>

namespace {
const char kSfSource[] = "qzsfUtils";

// One lock for the whole process, not one per SF_GCB. It is not recursive, so a thread between
// lockContexts and unlockContexts must not lock it again.
pthread_mutex_t g_contextsMutex = PTHREAD_MUTEX_INITIALIZER;

// Status from the encoding service, rendered by the logger, at level 6.
void logNlsStatus(SF_GCB *g, const char *line, QZStatus status) {
    // The level is tested before rendering, so a suppressed message costs no text.
    if (!g || !g->logger || !sfLevelOn(g->logger, LogLevel_Error)) return;
    QZText *text = g->logger->ops->renderStatus(g->logger, static_cast<int64_t>(static_cast<int32_t>(status)));
    if (!text) return;
    g->logger->ops->log(g->logger, LogLevel_Error, 0, 0, 0, line, kSfSource, CEI_QZCHAR, text, nullptr);
}

void logNoMemory(SF_GCB *g, const char *line) {
    if (!g || !g->logger || !sfLevelOn(g->logger, LogLevel_Error)) return;
    QZText *text = LoggerCapture(g->logger, static_cast<int32_t>(QZ_E_NOMEM));
    if (!text) return;
    // A captured message goes in the last argument of log, while rendered text, as in
    // logNlsStatus, goes in the one before it.
    g->logger->ops->log(g->logger, LogLevel_Error, 0, 0, 0, line, kSfSource, CEI_QZCHAR, nullptr, text);
}

// Checks neither g nor its logger, so callers test both first. The caller also keeps the duty to
// call va_end. The code is sign-extended on its way to capture: 0x80000001 becomes -2147483647.
void logCapturedV(SF_GCB *g, uint32_t level, const char *line, const char *source, uint32_t code, va_list ap) {
    QZLogger *l = g->logger;
    QZText *text = l->ops->capture(l, static_cast<int64_t>(static_cast<int32_t>(code)), ap);
    if (text) l->ops->log(l, level, 0, 0, 0, line, source, CEI_QZCHAR, nullptr, text);
}

// Works from the process-wide handle rather than a service, so a pool can be made before any
// SF_GCB exists. Returns null while that handle is unset.
QZPool *createPool(uint32_t attributes, const QZChar *name) {
    QZHandle *h = Exported_QZHandle;
    if (!h) return nullptr;
    QZPoolParms parms{};
    parms.attributes = attributes;
    return h->qzPoolCreate(h, &parms, h->defaultJournal, name);
}
}  // namespace

namespace sf {

void lockContexts() { pthread_mutex_lock(&g_contextsMutex); }
void unlockContexts() { pthread_mutex_unlock(&g_contextsMutex); }

// The result is the fallback, a string literal or a fresh copy from g->Pool. Only the copy is also
// stored in owned, so the caller passes owned, not the result, to releaseName once the text has
// been logged.
const QZChar *nameForLog(SF_GCB *g, const char *name, const QZChar *fallback, const QZChar *errorMessage,
                         QZChar **owned) {
    *owned = nullptr;
    if (!name) return fallback;
    QZChar *out = nullptr;
    if (chars2QZChars(g, name, &out, g->Pool) != QZ_OK || !out) {
        if (errorMessage) sfLogText(g, LogLevel_Error, SF_LINE, kSfSource, errorMessage);
        return U"<transcoding error>";
    }
    *owned = out;
    return out;
}

void releaseName(SF_GCB *g, QZChar *owned) {
    // Null is accepted, so callers need not ask which kind of name they got. g must be the one
    // given to nameForLog, since the copy came from its pool.
    if (owned && g && g->Pool) g->Pool->qzmRelease(g->Pool, owned);
}

// Copies exactly n bytes, so text needs no terminator of its own. The extra zeroed byte ends the
// copy: n = 3 allocates 4 bytes.
char *poolCopy(QZPool *pool, const char *text, size_t n) {
    char *s = static_cast<char *>(pool->qzmAlloc(pool, n + 1, QZ_ALLOC_ZERO));
    if (s) std::memcpy(s, text, n);
    return s;
}

char *poolCopy(QZPool *pool, const char *text) { return poolCopy(pool, text, std::strlen(text)); }

}  // namespace sf

extern "C" {

// The first nonzero level decides, the logger's own before the inherited one; isEnabled is asked
// only when both are 0. With own 6 and inherited 4, level 5 is off, because the inherited level is
// never looked at. With own 0 it is on.
bool sfLevelOn(QZLogger *logger, uint32_t level) {
    if (!logger) return false;
    uint32_t own = logger->ownLevel;
    if (own) return level >= own;
    uint32_t inherited = logger->inheritedLevel;
    if (inherited) return level >= inherited;
    return logger->ops->isEnabled(logger, level) != 0;
}

// Logs on the calling thread; sfHopCode takes the same arguments but writes the message through a
// QZThread.
void sfLogCode(SF_GCB *g, uint32_t level, const char *line, const char *source, uint32_t code, ...) {
    if (!g || !g->logger || !sfLevelOn(g->logger, level)) return;
    va_list ap;
    va_start(ap, code);
    logCapturedV(g, level, line, source, code, ap);
    va_end(ap);
}

void sfLogText(SF_GCB *g, uint32_t level, const char *line, const char *source, const QZChar *text) {
    if (!g || !g->logger || !text || !sfLevelOn(g->logger, level)) return;
    // The text is passed as an argument to a fixed format, so a percent sign inside it is not read
    // as a placeholder.
    QZText *rendered = LoggerRender(g->logger, U"%s", 0, text);
    if (rendered) g->logger->ops->log(g->logger, level, 0, 0, 0, line, source, CEI_QZCHAR, rendered, nullptr);
}

void sfHopCode(SF_GCB *g, uint32_t level, const char *line, const char *source, uint32_t code, ...) {
    if (!g || !g->logger || !sfLevelOn(g->logger, level)) return;
    va_list ap;
    va_start(ap, code);
    // The arguments are captured here, before the hop, because the va_list belongs to this call
    // and ends with it.
    QZText *text = g->logger->ops->capture(g->logger, static_cast<int64_t>(static_cast<int32_t>(code)), ap);
    va_end(ap);
    _sfMorphAndLog(g, level, code, line, source, text);
}

void sfHopText(SF_GCB *g, uint32_t level, const char *line, const char *source, const QZChar *text) {
    if (!g || !g->logger || !text || !sfLevelOn(g->logger, level)) return;
    QZText *rendered = LoggerRender(g->logger, U"%s", 0, text);
    _sfMorphAndLog(g, level, 0, line, source, rendered);
}

// The stored name alone picks the rule: with a leading quote it must match byte for byte, quotes
// included, otherwise case is ignored. Stored run matches asked RUN, but stored "Run" against
// asked "RUN" gives 1, as u sorts after U. A null name gives 1, which callers read as no match.
SF_EXPORT int32_t nameCmpVX4Method(const char *stored, const char *asked) {
    if (!stored || !asked) return 1;
    if (stored[0] != '"') {
        int r = strcasecmp(stored, asked);
        return r == 0 ? 0 : (r < 0 ? -1 : 1);
    }
    const unsigned char *a = reinterpret_cast<const unsigned char *>(stored);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(asked);
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (*a == 0) return 0;
    }
}

SF_EXPORT void *sfAlloc(QZPool *pool, uint64_t size, uint32_t flags) {
    return pool ? pool->qzmAlloc(pool, size, flags) : nullptr;
}

SF_EXPORT void *sfRealloc(QZPool *pool, void *block, uint64_t newSize, uint32_t flags) {
    return pool ? pool->qzmRealloc(pool, block, newSize, flags) : nullptr;
}

SF_EXPORT char *sfAllocAndCopyString(QZPool *pool, const char *text) {
    if (!pool || !text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(pool->qzmAlloc(pool, n, 0));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// The two kinds of pool differ only in the lowest attribute bit.
SF_EXPORT QZPool *sfCreateSerializedPool(const QZChar *name) { return createPool(0x80000000u, name); }

SF_EXPORT QZPool *sfCreateUnserializedPool(const QZChar *name) { return createPool(0x80000001u, name); }

// On success the caller owns the block and releases it to the same pool. Null text also returns
// QZ_OK but leaves out null, so callers check the pointer as well as the status.
SF_EXPORT QZStatus chars2QZChars(SF_GCB *g, const char *text, QZChar **out, QZPool *pool) {
    if (!out) return SF_E_MISSING_ARG;
    *out = nullptr;
    if (!text) return QZ_OK;
    if (!g || !pool) return SF_E_MISSING_ARG;
    if (g->needsTranscode) {
        uint64_t n = std::strlen(text);
        uint64_t bytes = 0;
        QZStatus st = g->nls->qznlsByteEstimate(g->nls, g->sessionEncoding, text, n, CEI_QZCHAR, &bytes);
        if (st != QZ_OK) {
            logNlsStatus(g, SF_LINE, st);
            return st;
        }
        // Room for the terminator behind whatever the transcoder writes.
        QZChar *block = static_cast<QZChar *>(pool->qzmAlloc(pool, bytes + 8, QZ_ALLOC_ZERO));
        if (!block) {
            logNoMemory(g, SF_LINE);
            return QZ_E_NOMEM;
        }
        uint64_t written = 0;
        st = g->toQZCharTranscoder->qznlsTranscodeByTP(g->toQZCharTranscoder, text, n, block, bytes + 4, &written,
                                                        nullptr);
        if (st != QZ_OK) {
            logNlsStatus(g, SF_LINE, st);
            pool->qzmRelease(pool, block);
            return st;
        }
        // The index stays inside the block even when the output fills its capacity: an estimate of
        // 40 gives a block of 48 and a capacity of 44, so the terminator takes bytes 44 to 47.
        block[written / sizeof(QZChar)] = 0;
        *out = block;
        return QZ_OK;
    }
    // Without transcoding the char pointer already refers to QZChar data, so its length is counted
    // in QZChars and not with strlen.
    const QZChar *q = reinterpret_cast<const QZChar *>(text);
    uint64_t n = skStrTLen(q);
    QZChar *block = static_cast<QZChar *>(pool->qzmAlloc(pool, n * 4 + 4, QZ_ALLOC_ZERO));
    if (!block) {
        logNoMemory(g, SF_LINE);
        return QZ_E_NOMEM;
    }
    std::memcpy(block, q, n * 4);
    block[n] = 0;
    *out = block;
    return QZ_OK;
}

// The length counts QZChars, not bytes, and a negative one means the text is terminated. With a
// length given, no terminator is read: 5 converts exactly 20 bytes.
SF_EXPORT QZStatus QZChars2chars(SF_GCB *g, const QZChar *text, int32_t length, char **out, QZPool *pool) {
    if (!out) return SF_E_MISSING_ARG;
    *out = nullptr;
    if (!text) return QZ_OK;
    if (!g || !pool) return SF_E_MISSING_ARG;
    uint64_t chars = length < 0 ? skStrTLen(text) : static_cast<uint64_t>(length);
    uint64_t b = chars * 4;
    if (g->needsTranscode) {
        uint64_t bytes = 0;
        QZStatus st = g->nls->qznlsByteEstimate(g->nls, CEI_QZCHAR, text, b, g->sessionEncoding, &bytes);
        if (st != QZ_OK) {
            logNlsStatus(g, SF_LINE, st);
            return st;
        }
        char *block = static_cast<char *>(pool->qzmAlloc(pool, bytes + 1, 0));
        if (!block) {
            logNoMemory(g, SF_LINE);
            return QZ_E_NOMEM;
        }
        uint64_t written = 0;
        // The capacity leaves the last byte for the terminator.
        st = g->fromQZCharTranscoder->qznlsTranscodeByTP(g->fromQZCharTranscoder, text, b, block, bytes, &written,
                                                          nullptr);
        if (st != QZ_OK) {
            logNlsStatus(g, SF_LINE, st);
            pool->qzmRelease(pool, block);
            return st;
        }
        // The block was not allocated zeroed, so the terminator has to be written.
        block[written] = 0;
        *out = block;
        return QZ_OK;
    }
    char *block = static_cast<char *>(pool->qzmAlloc(pool, b + 4, 0));
    if (!block) {
        logNoMemory(g, SF_LINE);
        return QZ_E_NOMEM;
    }
    std::memcpy(block, text, b);
    // The output is still QZChar data here and needs a terminator of full width: 3 characters take
    // 12 bytes plus 4 zero bytes.
    std::memset(block + b, 0, 4);
    *out = block;
    return QZ_OK;
}

SF_EXPORT uint64_t sfThreadedLog(void *arg) {
    SFLogHopRecord *r = static_cast<SFLogHopRecord *>(arg);
    r->logger->ops->log(r->logger, r->level, 0, 0, 0, r->lineText, r->sourcePath, CEI_QZCHAR, nullptr, r->captured);
    return 0;
}

// Takes a message already captured or rendered and has sfThreadedLog write it. Returns QZ_OK on
// every path, so a dropped message does not reach the caller as an error.
SF_EXPORT QZStatus _sfMorphAndLog(SF_GCB *g, uint32_t level, uint32_t, const char *lineText, const char *sourcePath,
                                  QZText *captured) {
    if (!g || !g->logger || !sfLevelOn(g->logger, level)) return QZ_OK;
    if (!captured) return QZ_OK;
    // The record lives in this stack frame, so sfThreadedLog must be finished with it before this
    // function returns.
    SFLogHopRecord record{g->logger, level, lineText, sourcePath, captured};
    uint64_t result = 0;
    g->qzPtr->qzRunOnQZThread(g->qzPtr, sfThreadedLog, &record, &result);
    return QZ_OK;
}

// A failed allocation leaves capacity 0 and returns null, yet the container stays usable:
// sfGenericContainerAdd then tries again with 16 elements.
SF_EXPORT void *sfGenericContainerInit(QZPool *pool, SFEGenericContainer *c, uint64_t elementSize) {
    if (!c) return nullptr;
    c->pool = pool;
    c->elementSize = elementSize;
    c->capacity = 0;
    c->nEntries = 0;
    c->data = pool ? pool->qzmAlloc(pool, 16 * elementSize, QZ_ALLOC_ZERO) : nullptr;
    if (c->data) c->capacity = 16;
    return c->data;
}

// Returns the new element for the caller to fill. Growing may move the array, so pointers to
// earlier elements are good only until the next add. The 17th add, for instance, grows the
// capacity from 16 to 32.
SF_EXPORT void *sfGenericContainerAdd(SFEGenericContainer *c) {
    if (!c || !c->pool || c->elementSize == 0) return nullptr;
    if (static_cast<uint64_t>(c->nEntries) >= c->capacity) {
        uint64_t capacity = c->capacity ? c->capacity * 2 : 16;
        void *data = c->data ? c->pool->qzmRealloc(c->pool, c->data, capacity * c->elementSize, QZ_ALLOC_ZERO)
                             : c->pool->qzmAlloc(c->pool, capacity * c->elementSize, QZ_ALLOC_ZERO);
        if (!data) return nullptr;  // the container stays as it was
        c->data = data;
        c->capacity = capacity;
    }
    void *element = static_cast<uint8_t *>(c->data) + static_cast<uint64_t>(c->nEntries) * c->elementSize;
    c->nEntries++;
    return element;
}

SF_EXPORT int32_t sfGenericContainerDeleteClear(SFEGenericContainer *c) {
    if (!c) return 0;
    if (c->data && c->pool) c->pool->qzmRelease(c->pool, c->data);
    c->capacity = 0;
    c->nEntries = 0;
    c->data = nullptr;
    // With an element size of 0, sfGenericContainerAdd refuses the container until it is
    // initialised again.
    c->elementSize = 0;
    return 0;
}

// Treats the start of each element as a char pointer to its key, so it fits only containers filled
// that way. The scan is linear and skips elements whose key is null.
SF_EXPORT void *sfGenericMapFind(SFEGenericContainer *c, const char *key) {
    if (!c || !key || !c->data) return nullptr;
    for (int64_t i = 0; i < c->nEntries; ++i) {
        uint8_t *element = static_cast<uint8_t *>(c->data) + static_cast<uint64_t>(i) * c->elementSize;
        const char *k = *reinterpret_cast<char **>(element);
        if (k && std::strcmp(k, key) == 0) return element;
    }
    return nullptr;
}

// Returns the existing element when the key is present, so a key is not entered twice. Otherwise
// the rest of the new element, behind the key pointer, is the caller's to fill.
SF_EXPORT void *sfGenericMapAdd(SFEGenericContainer *c, const char *key) {
    if (!c || !key || c->elementSize < sizeof(char *)) return nullptr;
    if (void *found = sfGenericMapFind(c, key)) return found;
    size_t n = std::strlen(key) + 1;
    // The key is copied before an element is taken, so running out of memory here adds no element
    // without a key.
    char *copy = static_cast<char *>(c->pool->qzmAlloc(c->pool, n, QZ_ALLOC_ZERO));
    if (!copy) return nullptr;
    std::memcpy(copy, key, n);
    void *element = sfGenericContainerAdd(c);
    if (!element) {
        c->pool->qzmRelease(c->pool, copy);
        return nullptr;
    }
    *static_cast<char **>(element) = copy;
    return element;
}

// Add and find both return this one entry whatever the name, and the map stays untouched. It is
// shared and static, so callers must not release it, and a write through the pointer is seen by
// all of them.
SF_EXPORT SFTimeZoneEntry _tzMapStaticEntry = {"UTC", 0};

SF_EXPORT void sfTimeZoneMapInit(QZPool *, SFEGenericContainer *) {}

SF_EXPORT SFTimeZoneEntry *sfTimeZoneMapAdd(SFEGenericContainer *, const char *) { return &_tzMapStaticEntry; }

SF_EXPORT SFTimeZoneEntry *sfTimeZoneMapFind(SFEGenericContainer *, const char *) { return &_tzMapStaticEntry; }

}  // extern "C"
