// The service handle and its start: kernel, pool, loggers, journals,
// transcoders, named options, extensions, the worker and collector threads,
// and the undoing of all of it when a step fails.
#include "core/sf_allocpolicy.h"
#include "core/sf_callpool.h"
#include "core/sf_compilethread.h"
#include "core/sf_guestmem.h"
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"
#include "core/sf_pyengine.h"

#include <qzks_boot.h>
#include <qzks_prim.h>
#include <sf_sym.h>

#include <pthread.h>
#include <cstdio>
#include <cstring>

// Brings up the live service on a kernel that the host supplied, an earlier start booted or this
// start boots, and hands back the running service when there already is one. sfGetHandle picks the
// kernel, then build passes one Start through an ordered list of steps, where later steps use what
// earlier ones put in the SF_GCB. A step that answers false sends the start to unwind, so steps
// record what they make before anything else can fail. The service mutex covers starts, the
// setting of gcb and the count of services on the booted kernel.
SF_GCB *gcb = nullptr;

namespace {
const char kSfSource[] = "qzsf";

// Serialises starts and the bookkeeping of shutdowns, so that two racing
// first calls build one service.
pthread_mutex_t g_serviceMutex = PTHREAD_MUTEX_INITIALIZER;

// The kernel this service booted itself, and how many services (the live one
// and any left behind by a shutdown) still stand on it.
QZHandle *g_bootedKernel = nullptr;
// Changed with the service mutex held. A start on the booted kernel adds one before it builds, and
// releaseKernel takes one off, so a failed start gives its share back.
uint64_t g_bootedUsers = 0;

// Same order as the slots array in startWorker, which pairs the two by index. A new event needs an
// entry in both, and both sizes and the loop bound changed.
constexpr const QZChar *kWorkerEventNames[7] = {U"Entry", U"Exit", U"Work", U"Done", U"Ready", U"Compile", U"Term"};

// Decimal text of a non-negative index.
size_t indexText(int32_t i, QZChar *out) {
    // An int32_t has at most 10 decimal digits, so 12 places are enough here and in the caller's
    // array. No terminator is written; the caller adds its own at the returned length.
    char digits[12];
    size_t n = 0;
    uint32_t v = static_cast<uint32_t>(i);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < sizeof digits);
    // The digits were collected lowest first, so they are copied out backwards: 207 is gathered as
    // 7, 0, 2 and written as 207. Index 0 still gives one digit because the loop above runs before
    // it tests.
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<QZChar>(digits[n - 1 - k]);
    return n;
}

// A conversion buffer of the start: grows to the bytes needed plus 4,
// rounded up to a multiple of 256.
struct ConvBuffer {
    QZChar *data;
    // In bytes, not characters. Stays 0 until the first growBuffer, so the first use allocates
    // even for empty text.
    uint64_t capacity;
};

// Makes room for the text and a 4-byte terminator, and never shrinks the buffer, so one buffer
// serves a series of texts. 252 bytes need 256, while 253 need 512. On failure the old block and
// its capacity stay in the struct, and its owner still has to release it. Growth may move the
// block, so pointers taken from data earlier must not be used afterwards.
bool growBuffer(SF_GCB *g, ConvBuffer *b, uint64_t bytes) {
    uint64_t need = ((bytes + 4 + 255) / 256) * 256;
    if (b->capacity >= need) return true;
    void *p = b->data ? g->Pool->qzmRealloc(g->Pool, b->data, need, QZ_ALLOC_ZERO)
                      : g->Pool->qzmAlloc(g->Pool, need, QZ_ALLOC_ZERO);
    if (!p) return false;
    b->data = static_cast<QZChar *>(p);
    b->capacity = need;
    return true;
}

// Session text of the given byte length (characters when the session text
// is QZChar text) to terminated QZChar text in the buffer.
bool convertText(SF_GCB *g, const char *text, int64_t length, ConvBuffer *b, uint64_t *chars, const QZChar *what,
                 bool cfgFile) {
    // A negative length means terminated text that is measured here: in bytes when transcoding is
    // needed, otherwise in QZChar characters. The rest of the method counts in the same unit.
    if (length < 0) length = g->needsTranscode ? static_cast<int64_t>(std::strlen(text))
                                               : static_cast<int64_t>(skStrTLen(reinterpret_cast<const QZChar *>(text)));
    uint64_t n = static_cast<uint64_t>(length);
    if (!g->needsTranscode) {
        // Without transcoding n counts characters of 4 bytes each, so 13 characters ask for 52
        // bytes and get a block of 256. The terminator fits because growBuffer adds its 4 bytes.
        if (!growBuffer(g, b, n * 4)) {
            SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
            return false;
        }
        std::memcpy(b->data, text, n * 4);
        b->data[n] = 0;
        *chars = n;
        return true;
    }
    uint64_t estimate = 0;
    QZStatus st = g->nls->qznlsByteEstimate(g->nls, g->sessionEncoding, text, n, CEI_QZCHAR, &estimate);
    if (st != QZ_OK) {
        // The caller that passes cfgFile as true gives no text for what, so this branch has a
        // message of its own that does not use it.
        if (cfgFile)
            SF_LOG(g, LogLevel_Error, SF_E_TEXT, U"Failed to estimate size of cfg file name.");
        else
            SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL3, U"sfGetHandle", U"qznlsByteEstimate", what);
        return false;
    }
    if (!growBuffer(g, b, estimate)) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    uint64_t written = 0;
    // The transcoder is told of 4 bytes less than the buffer holds. Even when it fills its whole
    // share, the terminator written below at the character count still lies inside the block.
    st = g->toQZCharTranscoder->qznlsTranscodeByTP(g->toQZCharTranscoder, text, n, b->data, b->capacity - 4, &written,
                                                    nullptr);
    if (st != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_TRANSCODE, static_cast<int64_t>(st), static_cast<int64_t>(n));
        return false;
    }
    *chars = written / sizeof(QZChar);
    b->data[*chars] = 0;
    return true;
}

QZEvent *newEvent(SF_GCB *g, QZJnl *jnl, const QZChar *name) {
    uint8_t parms[64] = {};
    return g->qzPtr->qzEventCreate(g->qzPtr, parms, jnl, name);
}

// Takes the address of the field so that it can be cleared along with the release. A field that
// was never filled, or was released before, is passed over, which lets unwind run after a failure
// at any step.
void releaseExt(QZExtension **ext) {
    if (*ext) {
        (*ext)->Release(*ext);
        *ext = nullptr;
    }
}

// Same pattern as releaseExt: the field is nulled after the event is destroyed, so half-made event
// sets can be passed through here one field at a time.
void destroyEvent(QZEvent **e) {
    if (*e) {
        (*e)->qzEventDestroy(*e);
        *e = nullptr;
    }
}

void waitOne(QZEvent *e) { qzWait(nullptr, 1, &e, nullptr, 0, 0); }

// Clamps of the collector's period and the grace period.
uint32_t clampInterval(SF_GCB *g, int32_t v) {
    if (v == 0) {
        SF_LOG(g, LogLevel_Debug, SF_D_GC_INTERVAL_DEFAULT, int64_t{60});
        return 60;
    }
    if (v < 10) {
        SF_LOG(g, LogLevel_Debug, SF_D_GC_INTERVAL_LOW, static_cast<int64_t>(v), int64_t{10}, int64_t{60});
        return 60;
    }
    if (v > 3600) {
        SF_LOG(g, LogLevel_Debug, SF_D_GC_INTERVAL_HIGH, static_cast<int64_t>(v), int64_t{3600}, int64_t{60});
        return 60;
    }
    return static_cast<uint32_t>(v);
}

// Works like clampInterval with the range 5 to 300 and the default 10: 3 and 600 both become 10,
// while 5 and 300 pass unchanged.
uint32_t clampGrace(SF_GCB *g, int32_t v) {
    if (v == 0) {
        SF_LOG(g, LogLevel_Debug, SF_D_GRACE_DEFAULT, int64_t{10});
        return 10;
    }
    if (v < 5) {
        SF_LOG(g, LogLevel_Debug, SF_D_GRACE_LOW, static_cast<int64_t>(v), int64_t{5}, int64_t{10});
        return 10;
    }
    if (v > 300) {
        SF_LOG(g, LogLevel_Debug, SF_D_GRACE_HIGH, static_cast<int64_t>(v), int64_t{300}, int64_t{10});
        return 10;
    }
    return static_cast<uint32_t>(v);
}

// The entries are untyped pointers, so whoever calls through the table must cast each one back to
// the exact signature of its function. The compiler cannot notice when a signature here changes
// and the binding does not. The table comes zeroed from the pool, so an entry that nothing fills
// reads as null.
void fillPythonVtbl(KIVPythonVtbl *v) {
    v->sfNewUserContext = reinterpret_cast<void *>(sfNewUserContext);
    v->sfDeleteUserContext = reinterpret_cast<void *>(sfDeleteUserContext);
    v->sfNewModuleContext = reinterpret_cast<void *>(sfNewModuleContext);
    v->sfGetModuleContext = reinterpret_cast<void *>(sfGetModuleContext);
    v->sfDeleteModuleContext = reinterpret_cast<void *>(sfDeleteModuleContext);
    v->sfDeleteRevision = reinterpret_cast<void *>(sfDeleteRevision);
    v->sfGetCurrentCTX = reinterpret_cast<void *>(sfGetCurrentCTX);
    v->sfRevisionExists = reinterpret_cast<void *>(sfRevisionExists);
    v->sfGetSfeByThreadHandle = reinterpret_cast<void *>(sfGetSfeByThreadHandle);
    v->sfExecOnCurrentQZThread = reinterpret_cast<void *>(sfExecOnCurrentQZThread);
    v->sfPublish = reinterpret_cast<void *>(sfPublish);
    v->sfGetRevisionCreationDT = reinterpret_cast<void *>(sfGetRevisionCreationDT);
    v->sfGetCompilationMessages = reinterpret_cast<void *>(sfGetCompilationMessages);
    v->sfCopyRevisionDictionary = reinterpret_cast<void *>(sfCopyRevisionDictionary);
    v->sfFreeRevisionDictionaryCopy = reinterpret_cast<void *>(sfFreeRevisionDictionaryCopy);
    v->sfGetRevisionHitCount = reinterpret_cast<void *>(sfGetRevisionHitCount);
    v->sfGetRevisionAvgLatency = reinterpret_cast<void *>(sfGetRevisionAvgLatency);
    v->sfExecute = reinterpret_cast<void *>(sfExecute);
    sfSymInitKIVPythonVtbl(v);
}

struct ExtSpec {
    // Address of the SF_GCB field that receives the extension. The load loops store straight into
    // it, so unwind finds what was loaded even when a later entry of the same list fails.
    QZExtension **slot;
    const QZChar *name;
    int64_t length;
};

// What the host asked of the start.
struct StartRequest {
    int32_t workers;
    int32_t encoding;
    const char *cfgFile;
    int64_t cfgFileLength;
    int32_t gcIntervalSeconds;
    int32_t graceSeconds;
    QZJnl *journal;
    // Names and values are paired by index. A name at or beyond valueCount is still stored, with
    // an empty value.
    int32_t nameCount;
    const char **names;
    const int64_t *nameLengths;
    int32_t valueCount;
    const char **values;
    const int64_t *valueLengths;
};

// One start: what was asked, where its messages go, and what it has built
// besides the SF_GCB fields.
struct Start {
    // The request lives in the frame of sfGetHandle and its pointers belong to the host. What has
    // to outlast the call must be copied, as configureLogging does with the file name.
    const StartRequest *req;
    QZHandle *h;
    SF_GCB *g;
    QZPool *pool;
    QZJnl *msgJnl;  // the caller's journal, else the kernel's, else (once made) the service's
    ConvBuffer nameBuf;
    ConvBuffer valueBuf;
    // The converted file name while configureLogging works on it. It is null again after success,
    // so unwind has something to release here only when that step failed.
    QZChar *cfgQZ;
    bool runtimeValueSet;
    // Set as soon as the worker tables are attempted, not when threads run. It tells unwind that
    // the thread part may hold something, even if that is one table and no thread.
    bool threadsMade;
};

// Undoes a start: every step only for what exists, threads first.
void unwind(Start *s) {
    SF_GCB *g = s->g;
    QZHandle *h = g->qzPtr;
    sf::detachEntries(g);
    if (s->threadsMade) {
        sf::stopThreads(g);
        sfDestroyThreads(g);
    }
    // The named value holds the address of this SF_GCB and lives in the kernel, which may outlast
    // the service. Left in place, it would point into a destroyed pool.
    if (s->runtimeValueSet) h->qzNameValueDelete(h, U"QZKIV.RUNTIME", 13);
    if (g->tsDbc) sf::freeTsHandle(g, g->tsDbc);
    if (g->tsEnv) sf::freeTsHandle(g, g->tsEnv);
    g->tsDbc = g->tsEnv = nullptr;
    if (g->exeLock) g->exeLock->qzLockDestroy(g->exeLock);
    g->exeLock = nullptr;
    releaseExt(&g->qzedcmExt);
    releaseExt(&g->qzeaaExt);
    releaseExt(&g->qzstringExt);
    if (g->pythonExt) g->pythonExt->Release(kivpyHead(g->pythonExt));
    g->pythonExt = nullptr;
    releaseExt(&g->cgFactory);
    releaseExt(&g->qzedsExt);
    // Kept in a local because the SF_GCB was allocated from this very pool. Destroying the pool
    // frees g as well, so that call has to come last and nothing may touch g after it.
    QZPool *pool = g->Pool;
    if (s->cfgQZ) pool->qzmRelease(pool, s->cfgQZ);
    if (g->cfgFileName) pool->qzmRelease(pool, g->cfgFileName);
    if (s->nameBuf.data) pool->qzmRelease(pool, s->nameBuf.data);
    if (s->valueBuf.data) pool->qzmRelease(pool, s->valueBuf.data);
    if (g->fromQZCharTranscoder) g->fromQZCharTranscoder->qznlsTPDestroy(g->fromQZCharTranscoder);
    if (g->toQZCharTranscoder) g->toQZCharTranscoder->qznlsTPDestroy(g->toQZCharTranscoder);
    if (g->cgJnl) g->cgJnl->Destroy(g->cgJnl);
    if (g->jnlh) g->jnlh->Destroy(g->jnlh);
    pool->qzmPoolDestroy(pool);
}

// ---- start steps: each reports its own failure and answers false; the
// caller then unwinds whatever exists. ----------------------------------------

// The service's loggers.
bool getLoggers(Start &s) {
    SF_GCB *g = s.g;
    QZLoggerFactory *f = g->loggerFactory;
    // A missing factory ends in the same failure as a missing logger, so the second lookup below
    // can use f without a test. Failures in this step go to the journal, if there is one, because
    // the logger is what is lacking.
    g->logger = f ? f->getLoggerL(f, U"App.qz.KIV", 10) : nullptr;
    if (!g->logger) {
        if (s.msgJnl) qzlMessageToJnl(s.msgJnl, QZ_SEV_ERROR, U"Failed to get App.qz.KIVlogger.", 0);
        return false;
    }
    g->codeGenLogger = f->getLoggerL(f, U"App.qz.KIV.CodeGen", 18);
    if (!g->codeGenLogger) {
        if (s.msgJnl) qzlMessageToJnl(s.msgJnl, QZ_SEV_ERROR, U"Failed to get App.qz.KIV.CodeGenlogger.", 0);
        return false;
    }
    // Only fatal messages of code generation pass from the start on; a host that wants more must
    // lower this level itself.
    g->codeGenLogger->ops->setLevel(g->codeGenLogger, LogLevel_Fatal);
    return true;
}

// Journals, each routed to its logger.
bool makeJournals(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    QZJnlParms jp{};
    jp.attributes = 0x30000;
    jp.pool = s.pool;
    g->jnlh = h->qzJnlCreate(h, &jp, 0, U"KIV Journal");
    if (!g->jnlh) {
        if (s.msgJnl) qzlMessageToJnl(s.msgJnl, QZ_SEV_ERROR, U"Failed to create journal.", 0);
        return false;
    }
    // Unless the host gave a journal, later messages go to the service's own, even if the kernel's
    // default was used so far. From here on msgJnl is not null, which is why the next failure
    // report does not test it.
    if (!s.req->journal) s.msgJnl = g->jnlh;
    if (g->jnlh->Config(g->jnlh, QZ_JNL_CFG_LOGGER, 0, const_cast<QZChar *>(U"App.qz.KIV"), 0, 0, 0, 0, 0) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_TEXT, U"Failed to configure KIV journal to logger.");
        return false;
    }
    g->cgJnl = h->qzJnlCreate(h, &jp, 0, U"KIV Code Gen Jnl");
    if (!g->cgJnl) {
        qzlMessageToJnl(s.msgJnl, QZ_SEV_ERROR, U"Failed to create journal.", 0);
        return false;
    }
    if (g->cgJnl->Config(g->cgJnl, QZ_JNL_CFG_LOGGER, 0, const_cast<QZChar *>(U"App.qz.KIV.CodeGen"), 0, 0, 0, 0,
                         0) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_TEXT, U"Failed to configure KIV journal to logger.");
        return false;
    }
    return true;
}

// Session encoding and its transcoders.
bool makeTranscoders(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    QZNls *nls = g->nls;
    if (!nls) {
        SF_LOG(g, LogLevel_Error, QZ_E_NO_NLS);
        return false;
    }
    // UTF-8 asked for by the host takes the dedicated transcoders. An encoding found by the lookup
    // below goes through the general ones, even if it turns out to be UTF-8.
    if (g->sessionEncoding == QZ_CEI_UTF8) {
        g->toQZCharTranscoder = nls->qznlsTPCreateToQZChar(nls, QZ_CEI_UTF8, 0, s.msgJnl);
        if (!g->toQZCharTranscoder) {
            SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL, U"sfGetHandle", U"qznlsTPCreateToQZChar");
            return false;
        }
        g->fromQZCharTranscoder = nls->qznlsTPCreateFromQZChar(nls, QZ_CEI_UTF8, 0, s.msgJnl);
        if (!g->fromQZCharTranscoder) {
            SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL, U"sfGetHandle", U"qznlsTPCreateFromQZChar");
            return false;
        }
    } else {
        // Zero means the host named no encoding. The kernel's named value is tried first, then the
        // session encoding of the language services, and Latin-1 is the last resort. A value of
        // zero or less from either source counts as no answer. The result is kept in
        // sessionEncoding, where convertText and the Python engine's SetEncoding find it.
        if (g->sessionEncoding == 0) {
            int64_t cei = 0;
            uint64_t len = sizeof cei;
            int32_t session = 0;
            if (h->qzNameValueGet(h, U"QZNLS.YRM_SESSION_CEI", 21, 3, &cei, &len) == QZ_OK && cei > 0)
                g->sessionEncoding = static_cast<int32_t>(cei);
            else if (nls->qznlsGetSessionEncoding(nls, &session) == QZ_OK && session > 0)
                g->sessionEncoding = session;
            else
                g->sessionEncoding = QZ_CEI_LATIN1;
        }
        g->toQZCharTranscoder = nls->qznlsTPCreate(nls, g->sessionEncoding, CEI_QZCHAR, nullptr, nullptr);
        if (g->toQZCharTranscoder)
            g->fromQZCharTranscoder = nls->qznlsTPCreate(nls, CEI_QZCHAR, g->sessionEncoding, nullptr, nullptr);
        if (!g->toQZCharTranscoder || !g->fromQZCharTranscoder) {
            SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL, U"sfGetHandle", U"qznlsTPCreate");
            return false;
        }
    }
    // Decides how convertText reads host text: as bytes to transcode or as QZChar characters to
    // copy. It must be settled before the options and the configuration file name are converted in
    // the next steps.
    g->needsTranscode = nls->qznlsNeedsTranscode(nls, g->sessionEncoding, CEI_QZCHAR, 0) ? 1 : 0;
    return true;
}

// Named options, stored as kernel named values.
bool storeNamedOptions(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    const StartRequest &r = *s.req;
    for (int32_t i = 0; r.names && i < r.nameCount; ++i) {
        const char *name = r.names[i];
        // Without a length array each name is taken as terminated text, since -1 makes convertText
        // measure it. Null names and names of length 0 are skipped together with their values.
        int64_t nameLength = r.nameLengths ? r.nameLengths[i] : -1;
        if (!name || nameLength == 0) continue;
        // The kernel handle handed over as an option is no text to store.
        if (nameLength == 20 && std::memcmp(name, "QZSFExportedQZHandle", 20) == 0) continue;
        uint64_t nameChars = 0;
        if (!convertText(g, name, nameLength, &s.nameBuf, &nameChars, U"name.", false)) return false;
        const QZChar *value = U"";
        uint64_t valueChars = 0;
        // A null value, a length of 0 or a missing length array leaves the empty text in place, so
        // the option is still set. Unlike names, values without a length array are not measured.
        if (i < r.valueCount && r.values && r.values[i] && r.valueLengths && r.valueLengths[i] != 0) {
            if (!convertText(g, r.values[i], r.valueLengths[i], &s.valueBuf, &valueChars, U"value.", false))
                return false;
            value = s.valueBuf.data;
        }
        // The name length is given in characters and the value length in bytes: a value of 3
        // characters is passed as 12.
        if (h->qzNameValueSet(h, s.nameBuf.data, static_cast<int64_t>(nameChars), 1, 4, value,
                              valueChars * sizeof(QZChar)) != QZ_OK) {
            SF_LOG(g, LogLevel_Error, SF_E_KERNEL_CALL3, U"sfGetHandle", U"qzNameValueSet", U"Name-value pair.");
            return false;
        }
    }
    return true;
}

// Logging configuration, when a file is named.
bool configureLogging(Start &s) {
    SF_GCB *g = s.g;
    QZPool *pool = s.pool;
    const char *cfgFile = s.req->cfgFile;
    int64_t cfgFileLength = s.req->cfgFileLength;
    if (!cfgFile || cfgFileLength == 0) return true;
    // A negative length does not mean terminated text here, as it does for option names. It is
    // refused before it could be turned into a huge unsigned size.
    if (cfgFileLength < 0) {
        SF_LOG(g, LogLevel_Error, SF_E_LOG_CONFIG, U"(of negative length)");
        return false;
    }
    g->cfgFileName = static_cast<char *>(pool->qzmAlloc(pool, static_cast<uint64_t>(cfgFileLength) + 1, QZ_ALLOC_ZERO));
    if (!g->cfgFileName) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    std::memcpy(g->cfgFileName, cfgFile, static_cast<size_t>(cfgFileLength));
    ConvBuffer cfg{};
    uint64_t chars = 0;
    bool ok = convertText(g, cfgFile, cfgFileLength, &cfg, &chars, nullptr, true);
    // Handed to the Start before the result is tested, because convertText may have allocated the
    // buffer and then failed. Unwind then releases it.
    s.cfgQZ = cfg.data;
    if (!ok) return false;
    QZLoggerFactory *f = g->loggerFactory;
    if (f->Log4ZORConfigure(f, s.cfgQZ, static_cast<int64_t>(chars), U"kiv", 3) != QZ_OK) {
        SF_LOG(g, LogLevel_Debug, SF_E_KERNEL_CALL, U"sfGetHandle", U"Log4ZORConfigure");
        SF_LOG(g, LogLevel_Error, SF_E_LOG_CONFIG, s.cfgQZ);
        return false;
    }
    pool->qzmRelease(pool, s.cfgQZ);
    s.cfgQZ = nullptr;
    return true;
}

// Collector period and grace; defaults.
bool setPeriods(Start &s) {
    SF_GCB *g = s.g;
    g->gcIntervalSeconds = clampInterval(g, s.req->gcIntervalSeconds);
    g->deleteGraceSeconds = clampGrace(g, s.req->graceSeconds);
    // These three have no parameter in sfGetHandle, so each start sets them to the same fixed
    // values.
    g->dbConnRetryCount = 10;
    g->dbConnRetryInterval = 5;
    g->vx4MaxRecompileCount = 1000;
    return true;
}

// Extensions: the required ones, then the Python engine, which may be absent.
bool loadExtensions(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    const ExtSpec required[3] = {{&g->qzedsExt, U"qzeds", 5}, {&g->cgFactory, U"qzcg", 4}, {&g->qzstringExt, U"qzstring", 8}};
    for (const auto &e : required) {
        *e.slot = h->qzExtensionLoad(h, e.name, e.length, s.msgJnl);
        if (!*e.slot) {
            SF_LOG(g, LogLevel_Error, QZ_E_EXT_LOAD, e.name);
            return false;
        }
    }
    // Only the engine of this library's own interpreter is loaded: one built
    // on another interpreter cannot share the process with it.
    const bool ownIsFirst = std::strcmp(kivpythonOwnEngine(), "qzkivpy3") == 0;
    // No journal is passed for the Python engines, because their absence does not fail the start;
    // it shows up as a warning in the log. The result is kept as KIVPY_EXTENSION, which is why
    // unwind releases it through kivpyHead and not through releaseExt.
    g->pythonExt = ownIsFirst ? reinterpret_cast<KIVPY_EXTENSION *>(h->qzExtensionLoad(h, U"qzkivpy3", 8, nullptr))
                              : nullptr;
    if (g->pythonExt) {
        SF_LOG(g, LogLevel_Debug, SF_E_TEXT, U"qzkivpy3 loaded.");
        if (g->pythonExt->SetEncoding) g->pythonExt->SetEncoding(g->pythonExt, g->sessionEncoding);
    } else {
        // Reached when qzkivpy3 failed to load and also when it was not tried because the
        // library's own engine is another one. In the first case qzkivpy2 is not tried either, so
        // both warnings appear and the service runs without a Python engine.
        SF_LOG(g, LogLevel_Warn, QZ_E_EXT_LOAD, U"qzkivpy3");
        if (!ownIsFirst)
            g->pythonExt = reinterpret_cast<KIVPY_EXTENSION *>(h->qzExtensionLoad(h, U"qzkivpy2", 8, nullptr));
        if (g->pythonExt)
            SF_LOG(g, LogLevel_Debug, SF_E_TEXT, U"qzkivpy2 loaded.");
        else
            SF_LOG(g, LogLevel_Warn, QZ_E_EXT_LOAD, U"qzkivpy2");
    }
    const ExtSpec more[2] = {{&g->qzeaaExt, U"qzeaa", 5}, {&g->qzedcmExt, U"qzedcm", 6}};
    for (const auto &e : more) {
        *e.slot = h->qzExtensionLoad(h, e.name, e.length, s.msgJnl);
        if (!*e.slot) {
            SF_LOG(g, LogLevel_Error, QZ_E_EXT_LOAD, e.name);
            return false;
        }
    }
    return true;
}

// Worker borrowing lock.
bool makeLock(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    uint8_t lockParms[64] = {};
    g->exeLock = h->qzLockCreate(h, lockParms, s.msgJnl, U"exeLock");
    if (!g->exeLock) {
        SF_LOG(g, LogLevel_Error, SF_E_LOCK_CREATE, U"exeLock");
        return false;
    }
    uint8_t one = 1;
    // The result is not looked at, so a kernel that refuses this setting does not stop the start.
    h->qzNameValueSet(h, U"QZIOM.SSPI_ENABLE", 17, 1, 0, &one, 1);
    return true;
}

// Worker count: the request, or the processor count with a floor of 5.
bool countWorkers(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    int32_t workers = s.req->workers;
    int64_t cpus = 0;
    uint64_t cpusLength = sizeof cpus;
    bool cpusKnown = h->qzNameValueGet(h, U"host.cpucount", 13, 3, &cpus, &cpusLength) == QZ_OK && cpus > 0;
    int32_t count = workers;
    // A request below 1 leaves the choice to the service: 16 processors give 16 workers, 2 give 5,
    // and an unknown count gives 5 with a logged message. The cap at 0x7fffffff keeps the cast to
    // int32_t in range.
    if (workers < 1) {
        if (cpusKnown) {
            count = cpus > 5 ? static_cast<int32_t>(cpus > 0x7fffffff ? 0x7fffffff : cpus) : 5;
        } else {
            SF_LOG(g, LogLevel_Error, SF_E_NO_CPU_COUNT, int64_t{5});
            count = 5;
        }
    } else if (cpusKnown && static_cast<int64_t>(workers) > 4 * cpus) {
        // A count the host asked for is refused, not reduced. With 16 processors 64 workers are
        // accepted and 65 are not. If the processor count is unknown, the request is taken as it
        // is.
        SF_LOG(g, LogLevel_Error, SF_E_TOO_MANY_WORKERS, static_cast<int64_t>(workers), int64_t{4});
        return false;
    }
    SF_LOG(g, LogLevel_Debug, SF_I_WORKER_COUNT, static_cast<int64_t>(count));
    g->workerCount = count;
    return true;
}

// Worker tables.
bool makeWorkerTables(Start &s) {
    SF_GCB *g = s.g;
    QZPool *pool = s.pool;
    uint64_t n = static_cast<uint64_t>(g->workerCount);
    g->workers = static_cast<WorkerSlot *>(pool->qzmAlloc(pool, n * sizeof(WorkerSlot), QZ_ALLOC_ZERO));
    if (g->workers) std::memcpy(g->version, "2.2.0", 6);
    // Each table is tried only if the one before it was made, so a non-null exitEvents proves that
    // all three exist. That is why the single test below is enough.
    if (g->workers) g->readyEvents = static_cast<QZEvent **>(pool->qzmAlloc(pool, n * sizeof(QZEvent *), QZ_ALLOC_ZERO));
    if (g->readyEvents) g->exitEvents = static_cast<QZEvent **>(pool->qzmAlloc(pool, n * sizeof(QZEvent *), QZ_ALLOC_ZERO));
    // From here the thread part's unwinding releases what of the tables exists.
    s.threadsMade = true;
    if (!g->exitEvents) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    return true;
}

// The collector's events and thread.
bool startCollector(Start &s) {
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    QZEvent **gcEvents[4] = {&g->gcTimerEvent, &g->gcEntryEvent, &g->gcExitEvent, &g->gcTermEvent};
    const QZChar *gcNames[4] = {U"GCTimer", U"GCEntry", U"GCExit", U"GCTerm"};
    for (int k = 0; k < 4; ++k) {
        *gcEvents[k] = newEvent(g, s.msgJnl, gcNames[k]);
        if (!*gcEvents[k]) {
            SF_LOG(g, LogLevel_Error, SF_E_EVENT_CREATE, gcNames[k], int64_t{0});
            return false;
        }
    }
    // All four events exist by now, so a non-null gcThread implies them. stopThreads depends on
    // this when it posts to them without a test.
    g->gcThread = h->qzThreadCreate(h, GCThreadMain, g, g->gcEntryEvent, g->gcExitEvent, 0x80000000u, s.msgJnl,
                                    U"Garbage Collector");
    if (!g->gcThread) {
        SF_LOG(g, LogLevel_Error, SF_E_THREAD_CREATE, int64_t{0}, static_cast<int64_t>(g->workerCount));
        return false;
    }
    return true;
}

// Worker i: its events, environment, transaction pool with its call pool and
// guest memory account (under the host's ceiling), attention object and thread.
bool startWorker(Start &s, int32_t i, uint64_t ceiling) {
    // The parts are stored in the slot or its environment as they are made. If a later part fails,
    // sfDestroyThreads finds and destroys the earlier ones, and nothing is undone here.
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    WorkerSlot *w = &g->workers[i];
    QZEvent **slots[7] = {&w->entryEvent, &w->exitEvent,    &w->workEvent, &w->doneEvent,
                          &w->readyEvent, &w->compileEvent, &w->termEvent};
    for (int k = 0; k < 7; ++k) {
        *slots[k] = newEvent(g, s.msgJnl, kWorkerEventNames[k]);
        if (!*slots[k]) {
            SF_LOG(g, LogLevel_Error, SF_E_EVENT_CREATE, kWorkerEventNames[k], static_cast<int64_t>(i) + 1);
            return false;
        }
    }
    // The two arrays repeat handles that the slot owns, indexed by worker. sfDestroyThreads
    // destroys the events through the slots and releases just the arrays, so no event is destroyed
    // twice.
    g->readyEvents[i] = w->readyEvent;
    g->exitEvents[i] = w->exitEvent;
    SF_ENV_INT *env = static_cast<SF_ENV_INT *>(s.pool->qzmAlloc(s.pool, sizeof(SF_ENV_INT), QZ_ALLOC_ZERO));
    if (!env) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    // Linked before the pools, the attention object and the thread are made, because
    // sfDestroyThreads reaches them only through w->env.
    w->env = env;
    env->gcb = g;
    env->worker = w;
    env->threadNdx = i;
    QZChar digits[12];
    size_t nd = indexText(i, digits);
    // Names carry at most three digits, which bounds the text in poolName and codeStreamName.
    // Worker index 1234 is therefore named with 123, like worker 123, so these names do not
    // identify a worker from 1000 on. Messages use i + 1 instead, with 0 for the collector.
    if (nd > 3) nd = 3;
    QZChar poolName[64] = U"KIV TransactionPoolForThread_";
    size_t base = skStrTLen(poolName);
    std::memcpy(poolName + base, digits, nd * sizeof(QZChar));
    poolName[base + nd] = 0;
    QZPoolParms tp{};
    tp.attributes = 0x80020000u;
    tp.reserved = 0x8000;
    env->transactionPool = h->qzPoolCreate(h, &tp, nullptr, poolName);
    if (!env->transactionPool) {
        SF_LOG(g, LogLevel_Error, SF_E_KERNEL_OP, U"sfGetHandle", U"qzPoolCreate");
        return false;
    }
    env->transactionPool->qzmPoolSetExtent(env->transactionPool, 0x8000);
    // Both calls take just the environment, so its transaction pool has to be in place first.
    // Either failure is reported as lack of memory.
    if (!sf::makeCallPool(env) || !sf::makeGuestAccount(env, ceiling)) {
        SF_LOG(g, LogLevel_Error, QZ_E_NOMEM);
        return false;
    }
    QZAttnParms ap{0, 0, 1, 0x80000000u};
    env->attention = h->qzAttnCreate(h, &ap);
    // A worker without an attention object is accepted. Code that uses env->attention must
    // therefore test it for null, as this line and sfDestroyThreads do.
    if (env->attention) env->attention->qzAttnEnable(env->attention, 0, 1);
    std::memcpy(env->codeStreamName, "KIVCodeStream", 13);
    for (size_t k = 0; k < nd; ++k) env->codeStreamName[13 + k] = static_cast<char>(digits[k]);
    env->codeStreamName[13 + nd] = 0;
    w->thread = h->qzThreadCreate(h, threadMain, w, w->entryEvent, w->exitEvent, 0x80000000u, s.msgJnl, U"KIV Worker");
    if (!w->thread) {
        SF_LOG(g, LogLevel_Error, SF_E_THREAD_CREATE, static_cast<int64_t>(i) + 1,
               static_cast<int64_t>(g->workerCount));
        return false;
    }
    return true;
}

bool startWorkers(Start &s) {
    // Worked out once, so every worker gets the same ceiling even if the host's figures change
    // while the loop runs.
    const uint64_t ceiling = sf::guestCeiling(s.g);
    for (int32_t i = 0; i < s.g->workerCount; ++i)
        if (!startWorker(s, i, ceiling)) return false;
    return true;
}

// The record of host calls and, on every worker, the records of its tables.
bool attachEntries(Start &s) { return sf::attachEntries(s.g); }

// Start gate: the collector and the workers run from here; then the service
// is announced and named for the kernel.
bool openGate(Start &s) {
    // Threads made by the earlier steps have been waiting on their entry events, so tables,
    // environments and entry records are complete before any of them runs. Two more steps follow
    // the gate, and a failure there has running threads to stop.
    SF_GCB *g = s.g;
    QZHandle *h = s.h;
    g->gcEntryEvent->qzEventPost(g->gcEntryEvent, 0);
    for (int32_t i = 0; i < g->workerCount; ++i) g->workers[i].entryEvent->qzEventPost(g->workers[i].entryEvent, 0);
    g->ctxAtomics = nullptr;
    g->shuttingDown = 0;
    SF_LOG(g, LogLevel_Info, SF_I_STARTED);
    SF_GCB *self = g;
    // The value stored is the address of the SF_GCB, not a copy of it, hence the pointer to a
    // pointer and its size. A failure is only a warning; runtimeValueSet then stays false and
    // unwind does not try to delete the name.
    if (h->qzNameValueSet(h, U"QZKIV.RUNTIME", 13, 4, 5, &self, sizeof self) == QZ_OK)
        s.runtimeValueSet = true;
    else
        SF_LOG(g, LogLevel_Warn, SF_E_RUNTIME_VALUE);
    return true;
}

// The operations table of an outside Python binding.
bool makePythonVtbl(Start &s) {
    SF_GCB *g = s.g;
    g->pythonVtbl = static_cast<KIVPythonVtbl *>(s.pool->qzmAlloc(s.pool, sizeof(KIVPythonVtbl), QZ_ALLOC_ZERO));
    if (!g->pythonVtbl) {
        SF_LOG(g, LogLevel_Error, SF_E_VTBL);
        return false;
    }
    fillPythonVtbl(g->pythonVtbl);
    return true;
}

// The service's table-services handles, made on a kernel thread.
bool getConnHandles(Start &s) {
    SF_GCB *g = s.g;
    uint64_t connResult = 0;
    QZStatus hop = s.h->qzRunOnQZThread(s.h, sfThreadedGetConnHndl, g, &connResult);
    // Two results are tested: whether the call reached a kernel thread at all, and what the
    // function returned there. Handles already stored in tsEnv or tsDbc are left to unwind.
    if (hop != QZ_OK || connResult != 0) {
        SF_LOG(g, LogLevel_Error, SF_E_CONN_HANDLES);
        s.pool->qzmRelease(s.pool, g->pythonVtbl);
        g->pythonVtbl = nullptr;
        return false;
    }
    return true;
}

// The steps of a start, in order.
bool (*const kStartSteps[])(Start &) = {
    getLoggers,    makeJournals,  makeTranscoders,  storeNamedOptions, configureLogging, setPeriods,
    loadExtensions, makeLock,     countWorkers,     makeWorkerTables,  startCollector,   startWorkers,
    attachEntries, openGate,      makePythonVtbl,   getConnHandles,
};

// The start proper; the caller holds the service mutex. h is the kernel,
// booted tells whether the service owns it.
SF_GCB *build(QZHandle *h, bool booted, bool storedExported, const StartRequest &req) {
    // May still be null when neither the host nor the kernel has a journal. The reports up to the
    // making of the service's journal therefore test it first.
    QZJnl *msgJnl = req.journal ? req.journal : h->defaultJournal;

    // Pool and handle: nothing to unwind before both exist.
    QZPoolParms poolParms{};
    QZPool *pool = h->qzPoolCreate(h, &poolParms, msgJnl, U"KIV Global Pool");
    if (!pool) {
        if (msgJnl) qzlMessageToJnl(msgJnl, QZ_SEV_ERROR, U"Failed to create sfgcbPool.", 0);
        return nullptr;
    }
    // The zeroed block is what makes unwind work at any point: each pointer not yet set reads as
    // null.
    SF_GCB *g = static_cast<SF_GCB *>(pool->qzmAlloc(pool, sizeof(SF_GCB), QZ_ALLOC_ZERO));
    if (!g) {
        if (msgJnl) qzlStatusToJnl(msgJnl, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM));
        pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    g->Pool = pool;
    g->qzPtr = h;
    g->sessionEncoding = req.encoding;
    g->flags = booted ? 0 : SF_GCB_KERNEL_SUPPLIED;
    g->nls = h->nls;
    g->loggerFactory = h->loggerFactory;
    // Remembers that this service put the handle into Exported_QZHandle, as opposed to a host that
    // had set it before the call.
    g->storedExportedHandle = storedExported ? h : nullptr;

    Start s{};
    s.req = &req;
    s.h = h;
    s.g = g;
    s.pool = pool;
    s.msgJnl = msgJnl;
    // The order of the list matters. The encoding is settled before text is converted, the worker
    // count before the tables, and the environments before attachEntries and the gate. After
    // unwind the SF_GCB is gone, so only null can be returned.
    for (bool (*step)(Start &) : kStartSteps) {
        if (!step(s)) {
            unwind(&s);
            return nullptr;
        }
    }
    if (s.nameBuf.data) pool->qzmRelease(pool, s.nameBuf.data);
    if (s.valueBuf.data) pool->qzmRelease(pool, s.valueBuf.data);
    return g;
}
}  // namespace

namespace sf {

// The mutex is not recursive. sfGetHandle holds it during the whole start, so what runs inside a
// start, including reapAbandoned and releaseKernel, must not take it again.
void lockService() { pthread_mutex_lock(&g_serviceMutex); }
void unlockService() { pthread_mutex_unlock(&g_serviceMutex); }

// A service that no longer uses its kernel: the kernel goes when it was
// booted here and nothing else stands on it.
void releaseKernel(QZHandle *h, bool booted) {
    // A kernel supplied by the host is never destroyed here. Call with the service mutex held.
    // With a live service and one left behind, the count is 2: the first release leaves 1 and the
    // kernel stays, the second reaches 0 and destroys it.
    if (!booted || h != g_bootedKernel) return;
    if (g_bootedUsers > 0) --g_bootedUsers;
    if (g_bootedUsers == 0) {
        g_bootedKernel = nullptr;
        qzDestroy(h);
    }
}

void stopThreads(SF_GCB *g) {
    // Threads that have not passed their entry event are let through, told
    // to end, and waited for; only then are their objects destroyed.
    if (g->gcThread) {
        // The term event goes first, so a thread that was still waiting at its entry finds the
        // order to end already posted when it is let through.
        g->gcTermEvent->qzEventPost(g->gcTermEvent, 0);
        g->gcEntryEvent->qzEventPost(g->gcEntryEvent, 0);
        waitOne(g->gcExitEvent);
    }
    for (int32_t i = 0; g->workers && i < g->workerCount; ++i) {
        WorkerSlot *w = &g->workers[i];
        // A start that failed midway leaves slots without a thread. Waiting for their exit would
        // never end, since no one would post the event, and the event itself may be missing.
        if (!w->thread) continue;
        w->termEvent->qzEventPost(w->termEvent, 0);
        w->entryEvent->qzEventPost(w->entryEvent, 0);
        waitOne(w->exitEvent);
    }
}

}  // namespace sf

extern "C" {

SF_EXPORT int32_t qzsf(void) { return 0; }

SF_EXPORT QZHandle *sfBoot(void) {
    char error[256] = {};
    uint64_t errorLength = sizeof error;
    char option[] = "delaylaunch";
    char *options[1] = {option};
    // The handle is returned without being recorded. It is sfGetHandle that notes it as the booted
    // kernel and counts its users, so a host that calls sfBoot directly owns the kernel it gets.
    QZHandle *h = qzBootOpt(0, nullptr, 1, options, error, &errorLength);
    // No kernel means no journal yet: the reason goes to the host's stderr,
    // with the remedy, instead of a bare null handle.
    if (!h)
        std::fprintf(stderr,
                     "qzkiv: cannot boot the kernel:%s\n"
                     "qzkiv: set QZPATH to the folder holding qzmk.so and its extensions "
                     "(a build's lib folder), or install the service (cmake --install)\n",
                     error[0] ? error : " no message");
    return h;
}

// Expects threads that have already ended, as stopThreads ensures; it destroys objects without
// waiting for anyone. It copes with partly filled tables and slots, because unwind calls it from
// the moment the tables were attempted. Fields are nulled as their objects go.
SF_EXPORT void sfDestroyThreads(SF_GCB *g) {
    if (!g) return;
    sf::endCompileThread(g);
    if (g->gcThread) g->gcThread->qzThreadDestroy(g->gcThread);
    g->gcThread = nullptr;
    destroyEvent(&g->gcEntryEvent);
    destroyEvent(&g->gcExitEvent);
    destroyEvent(&g->gcTimerEvent);
    destroyEvent(&g->gcTermEvent);
    QZPool *pool = g->Pool;
    for (int32_t i = 0; g->workers && i < g->workerCount; ++i) {
        WorkerSlot *w = &g->workers[i];
        if (w->thread) w->thread->qzThreadDestroy(w->thread);
        w->thread = nullptr;
        destroyEvent(&w->entryEvent);
        destroyEvent(&w->exitEvent);
        destroyEvent(&w->workEvent);
        destroyEvent(&w->doneEvent);
        destroyEvent(&w->readyEvent);
        destroyEvent(&w->compileEvent);
        destroyEvent(&w->termEvent);
        if (SF_ENV_INT *env = w->env) {
            // The extension's cleanup runs while the environment, its attention object and its
            // transaction pool still exist.
            if (env->userExt.pfnCleanup) env->userExt.pfnCleanup(&env->userExt);
            if (env->attention) env->attention->qzAttnDestroy(env->attention);
            // The transaction pool is a kernel object of its own: it goes
            // with its worker.
            if (env->transactionPool) env->transactionPool->qzmPoolDestroy(env->transactionPool);
            // The environment came from the global pool, not from the transaction pool destroyed
            // just above, so it is still valid here and needs its own release.
            pool->qzmRelease(pool, env);
            w->env = nullptr;
        }
    }
    if (g->workers) pool->qzmRelease(pool, g->workers);
    if (g->readyEvents) pool->qzmRelease(pool, g->readyEvents);
    if (g->exitEvents) pool->qzmRelease(pool, g->exitEvents);
    g->workers = nullptr;
    g->readyEvents = nullptr;
    g->exitEvents = nullptr;
}

SF_EXPORT SF_GCB *sfGetHandle(int32_t workers, int32_t encoding, const char *cfgFile, int64_t cfgFileLength,
                              int32_t gcIntervalSeconds, int32_t graceSeconds, QZJnl *journal, int32_t nameCount,
                              const char **names, const int64_t *nameLengths, int32_t valueCount,
                              const char **values, const int64_t *valueLengths) {
    sf::lockService();
    // The order of choice is the exported handle, then one passed as an option, then a kernel
    // booted by an earlier start. Only if none of these exists is a new one booted further down.
    QZHandle *h = Exported_QZHandle;
    bool storedExported = false;
    if (!h && nameCount > 0 && names && nameLengths) {
        for (int32_t i = 0; i < nameCount; ++i) {
            if (names[i] && nameLengths[i] == 20 && i < valueCount && values &&
                std::memcmp(names[i], "QZSFExportedQZHandle", 20) == 0)
                h = reinterpret_cast<QZHandle *>(const_cast<char *>(values[i]));
        }
        if (h) {
            Exported_QZHandle = h;
            storedExported = true;
        }
    }
    // The kernel booted for an earlier start serves the next ones too.
    if (!h) h = g_bootedKernel;
    bool booted = h && h == g_bootedKernel;
    if (h) sf::reapAbandoned(h);
    // A kept service finished just now clears the handle it stored, which
    // may be the one this start took over: stored again, it goes with this
    // service instead of outliving it (and perhaps its kernel).
    if (h && !booted && !Exported_QZHandle) {
        Exported_QZHandle = h;
        storedExported = true;
    }

    if (h && gcb) {
        SF_GCB *g = gcb;
        // A service on its way down is neither handed out nor replaced, so the caller gets null
        // and may try again later.
        if (sf::load(&g->shuttingDown)) {
            sf::unlockService();
            return nullptr;
        }
        QZJnl *j = journal ? journal : g->jnlh ? g->jnlh : h->defaultJournal;
        if (j) {
            // The running service is returned as it is, and the new request's settings are not
            // applied. A differing explicit worker count is reported as an error and then also as
            // a warning; otherwise the warning stands alone.
            if (workers > 0 && workers != g->workerCount)
                qzlStatusToJnl(j, QZ_SEV_ERROR, static_cast<int32_t>(SF_W_ALREADY_STARTED),
                               static_cast<int64_t>(g->workerCount), static_cast<int64_t>(workers));
            qzlStatusToJnl(j, QZ_SEV_WARNING, static_cast<int32_t>(SF_W_ALREADY_STARTED),
                           static_cast<int64_t>(g->workerCount), static_cast<int64_t>(workers));
        }
        sf::unlockService();
        return g;
    }
    if (!h) {
        h = sfBoot();
        if (!h) {
            sf::unlockService();
            return nullptr;
        }
        g_bootedKernel = h;
        g_bootedUsers = 0;
        booted = true;
    }
    // Counted before the build so that both outcomes balance. If the first start on a new kernel
    // fails, the count goes from 1 to 0 and the kernel is destroyed; with another service still on
    // it, the count goes from 2 to 1 and it stays.
    if (booted) ++g_bootedUsers;

    // Before the first worker compiles anything: see sf_allocpolicy.cpp.
    sf::fixAllocatorThresholds();
    const StartRequest req{workers,     encoding, cfgFile,     cfgFileLength, gcIntervalSeconds, graceSeconds, journal,
                           nameCount,   names,    nameLengths, valueCount,    values,            valueLengths};
    SF_GCB *g = build(h, booted, storedExported, req);
    if (!g) {
        // Only a handle that this start stored is taken back; one that the host had set stays for
        // its next attempt. The kernel is released after that and after build has unwound, since
        // unwinding still calls into it.
        if (storedExported && Exported_QZHandle == h) Exported_QZHandle = nullptr;
        sf::releaseKernel(h, booted);
    } else {
        // Set only once all steps have succeeded, so other code that reads gcb does not see a
        // half-built service.
        sf::store(&gcb, g);
        // Host calls with the handle are taken from here.
        sf::openEntries(g);
    }
    sf::unlockService();
    return g;
}

SF_EXPORT SF_GCB *sfcxxGetHandle(int32_t workers, int32_t encoding, const char *cfgFile, int32_t cfgFileLength,
                                 int32_t gcIntervalSeconds, int32_t graceSeconds, QZJnl *journal) {
    // Passes no named options, so a kernel handle cannot be supplied as an option through this
    // entry. Widening keeps the sign, and a negative file name length is still refused by
    // configureLogging.
    return sfGetHandle(workers, encoding, cfgFile, static_cast<int64_t>(cfgFileLength), gcIntervalSeconds,
                       graceSeconds, journal, 0, nullptr, nullptr, 0, nullptr, nullptr);
}

}  // extern "C"
