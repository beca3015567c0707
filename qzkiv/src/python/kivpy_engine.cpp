// The Python engine as a kernel extension: its record, the start of the
// embedded interpreter, the version stamp, the session encoding, interrupts
// and the release of a revision's module object.
#include "core/sf_worker_loss.h"
#include "python/kivpy_internal.h"

#include <qzks_dates.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

#ifndef KIVPY_ENTRY
#error "KIVPY_ENTRY names the engine's entry function (qzkivpy2 or qzkivpy3)"
#endif
#define KIVPY_STR2(x) #x
#define KIVPY_STR(x) KIVPY_STR2(x)

namespace {

const char kSfSource[] = "qzkivpython";
const char kEngineName[] = KIVPY_STR(KIVPY_ENTRY);

// Set once the interpreter may be entered; read by every operation.
bool g_ready = false;

// The version record: 26 words, every pointer at text that lives as long
// as the library.
const char kHotfix[] = "ZOR_VERSION_HOTFIX_NUMBER=                                       ";
const char kImage[] = "VERCON_IMAGE_DESCRIPTION=                                        ";
static_assert(sizeof kHotfix == 66 && sizeof kImage == 66, "65-character version slots");
const char kBuildDate[] = "Sat Dec 12 00:00:00 UTC 2026";
static_assert(sizeof kBuildDate == 29, "28-character build date");
const void *const kVersionRecord[26] = {
    "2.2.0",                                    // release identifier
    "kiv:qzkiv:main",                           // build streams
    "",                                         //
    reinterpret_cast<const void *>(1797033600), // build time, seconds since 1970
    KIVPY_STR(KIVPY_ENTRY),                     // component
    "KIVPYENGINE1",                             // 12-character token
    KIVPY_STR(KIVPY_ENTRY),                     // component again
    "KIVPYTHONENGINEBUILD01",                   // 22-character token
    "",
    "version",
    "::",
    "",
    kHotfix,
    "KIVPYTHONENGINEVERSIONRECORDTOKEN000001",  // 39-character token
    kImage,
    "linux-x86_64",
    kBuildDate,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
static_assert(sizeof kVersionRecord == 208, "version record");

QZStatus getReqVersion(QZExtension *, uint64_t *major, uint64_t *minor, uint64_t *patch) {
    if (major) *major = 5;
    if (minor) *minor = 1;
    if (patch) *patch = 1;
    return QZ_OK;
}

QZStatus getVersion(QZExtension *, uint64_t *major, uint64_t *minor, uint64_t *patch) {
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (patch) *patch = 0;
    return QZ_OK;
}

void destroyTranscoders(KIVPY_EXTENSION *ext) {
    if (ext->toUTF8Transcoder) ext->toUTF8Transcoder->qznlsTPDestroy(ext->toUTF8Transcoder);
    if (ext->fromUTF8Transcoder) ext->fromUTF8Transcoder->qznlsTPDestroy(ext->fromUTF8Transcoder);
    ext->toUTF8Transcoder = nullptr;
    ext->fromUTF8Transcoder = nullptr;
}

QZStatus destroyEngine(QZExtension *head) {
    auto *ext = reinterpret_cast<KIVPY_EXTENSION *>(head);
    if (!ext) return QZ_OK;
    // The pipelines are kernel objects of their own: give them back too, or
    // every start and shutdown of the service would leave two behind.
    destroyTranscoders(ext);
    QZPool *pool = ext->pool;
    if (pool) pool->qzmPoolDestroy(pool);
    return QZ_OK;
}

QZStatus setEncodingOp(KIVPY_EXTENSION *ext, int32_t encoding) { return kivpy::setEncoding(ext, encoding); }

void threadInterrupt(KIVPY_EXTENSION *, int64_t call) { kivpy::interruptCall(call); }

// The language part of a Python revision: its module object and functions
// go under the interpreter lock of the engine that made them, then the record.
QZStatus releasePythonRevision(SF_GCB *g, SF_MODULE_CONTEXT *, SF_REVISION *r) {
    void *module = r->compiledModule;
    if (module) {
        KIVPY_REVISION *rev = reinterpret_cast<KIVPY_REVISION *>(r);
        void (*release)(void *, void *) = nullptr;
        KIVPY_EXTENSION *ext = g ? g->pythonExt : nullptr;
        if (!ext || ext->CompilePython == &kivpythonCompilePython) {
            release = &kivpythonReleaseRevisionObjects;
        } else if (ext->qzExtGetEntry) {
            // The engine of the other deliverable built it: its own routine,
            // through the loader's entry lookup, owns that interpreter.
            release = reinterpret_cast<void (*)(void *, void *)>(
                ext->qzExtGetEntry(kivpyHead(ext), "kivpythonReleaseRevisionObjects"));
        }
        if (release) release(module, rev->functions);
        r->compiledModule = nullptr;
        rev->functions = nullptr;
    }
    // The compile copied the module name into the revision; the common
    // deletion frees the other copies only.
    if (r->dictionary.moduleName) g->Pool->qzmRelease(g->Pool, r->dictionary.moduleName);
    r->dictionary.moduleName = nullptr;
    g->Pool->qzmRelease(g->Pool, r);
    return QZ_OK;
}

// The service of this library frees Python revisions through this engine's
// code whichever engine it runs.
struct RegisterTeardown {
    RegisterTeardown() { qzsfSetRevisionTeardown(SF_LANG_PYTHON, releasePythonRevision); }
} g_registerTeardown;

// Another Python runtime library loaded beside ours: the two deliverables can
// meet in one process (the service of one falling back to the engine of the
// other), and extension modules that one interpreter loads would then bind
// to the other's symbols. The name of the other library, or NULL.
int countPython(struct dl_phdr_info *info, size_t, void *data) {
    const char *name = info->dlpi_name;
    const char *base = name ? std::strrchr(name, '/') : nullptr;
    base = base ? base + 1 : name;
    if (base && std::strncmp(base, "libpython", 9) == 0) {
        auto *seen = static_cast<const char **>(data);
        if (!seen[0])
            seen[0] = name;
        else if (!seen[1])
            seen[1] = name;
    }
    return 0;
}

const char *foreignInterpreter() {
    const char *seen[2] = {nullptr, nullptr};
    dl_iterate_phdr(countPython, seen);
    if (!seen[1]) return nullptr;
    // Ours is the one this library's own calls reach.
    Dl_info own{};
    if (dladdr(reinterpret_cast<void *>(&Py_GetVersion), &own) && own.dli_fname &&
        std::strcmp(own.dli_fname, seen[0]) == 0)
        return seen[1];
    return seen[0];
}

// A worker's interpreter state, kept by one extra hold of the lock API that
// is given back when the thread ends.
struct KeptThreadState {
    bool kept = false;
    ~KeptThreadState() {
        if (!kept || !kivpy::ready()) return;
        PyGILState_STATE state = PyGILState_Ensure();
        PyGILState_Release(PyGILState_LOCKED);  // the extra hold, lock kept
        PyGILState_Release(state);              // the last: state dropped, lock given up
    }
};
SF_HOT_TLS thread_local KeptThreadState t_kept;

// The interpreter state this thread last entered Python with: read in the
// fault handler, so plain data that enter() has already touched.
SF_HOT_TLS thread_local PyThreadState *t_state = nullptr;

}  // namespace

namespace kivpy {

PyGILState_STATE enter(bool keepThreadState) {
    PyGILState_STATE state = PyGILState_Ensure();
    if (keepThreadState && !t_kept.kept) {
        // Making a thread state maps and unmaps memory; once per worker is
        // enough.
        PyGILState_Ensure();
        t_kept.kept = true;
    }
    t_state = PyThreadState_Get();
    return state;
}

// A fault inside the interpreter retires it for the process: from then on
// it is not entered, not even to release what it holds.
bool ready() { return __atomic_load_n(&g_ready, __ATOMIC_ACQUIRE) && !sf::pythonRetired(); }

void logf(QZLogger *logger, uint32_t level, const char *line, const QZChar *format, ...) {
    if (!on(logger, level)) return;
    va_list ap;
    va_start(ap, format);
    QZText *t = logger->ops->render(logger, 0, format, 0, ap);
    va_end(ap);
    if (t) logger->ops->log(logger, level, 0, 0, 0, line, kSfSource, QZ_CEI_QZCHAR, t, nullptr);
}

QZChar *qzName(QZLogger *logger, SF_GCB *g, const char *text, const QZChar *failure) {
    QZChar *out = nullptr;
    if (!g || !g->Pool || chars2QZChars(g, text ? text : "", &out, g->Pool) != QZ_OK || !out) {
        if (failure) logf(logger, LogLevel_Trace, SF_LINE, U"%s", failure);
        return nullptr;
    }
    return out;
}

void freeQz(SF_GCB *g, QZChar *text) {
    if (text && g && g->Pool) g->Pool->qzmRelease(g->Pool, text);
}

PyObject *objectBytes(PyObject *o, const char **text) {
    *text = nullptr;
    if (!o) return nullptr;
    PyObject *bytes = nullptr;
    if (PyUnicode_Check(o)) {
        bytes = PyUnicode_AsUTF8String(o);
    } else if (KIVPY_BYTES_CHECK(o)) {
        Py_INCREF(o);
        bytes = o;
    } else {
        PyObject *repr = PyObject_Repr(o);
        if (!repr) return nullptr;
        if (PyUnicode_Check(repr)) {
            bytes = PyUnicode_AsUTF8String(repr);
            Py_DECREF(repr);
        } else {
            bytes = repr;
        }
    }
    if (!bytes) return nullptr;
    *text = KIVPY_BYTES_AS_STRING(bytes);
    if (!*text) {
        Py_DECREF(bytes);
        return nullptr;
    }
    return bytes;
}

char *objectText(QZPool *pool, PyObject *o) {
    const char *text = nullptr;
    PyObject *bytes = objectBytes(o, &text);
    if (!bytes) return nullptr;
    char *copy = sfAllocAndCopyString(pool, text);
    Py_DECREF(bytes);
    return copy;
}

QZStatus setEncoding(KIVPY_EXTENSION *ext, int32_t encoding) {
    if (!ext) return QZ_OK;
    ext->sessionEncoding = encoding;
    ext->pad2 = 1;  // the encoding was given
    destroyTranscoders(ext);
    QZNls *nls = ext->nls;
    if (!nls || !nls->qznlsNeedsTranscode(nls, encoding, QZ_CEI_UTF8, 0)) return QZ_OK;
    ext->toUTF8Transcoder = nls->qznlsTPCreate(nls, encoding, QZ_CEI_UTF8, nullptr, ext->journal);
    if (ext->toUTF8Transcoder)
        ext->fromUTF8Transcoder = nls->qznlsTPCreate(nls, QZ_CEI_UTF8, encoding, nullptr, ext->journal);
    if (!ext->toUTF8Transcoder || !ext->fromUTF8Transcoder) {
        if (ext->journal) qzlStatusToJnl(ext->journal, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM));
        destroyTranscoders(ext);
    }
    return QZ_OK;
}

void adoptEncoding(KIVPY_EXTENSION *ext, SF_GCB *g) {
    // The service hands its encoding only to the engine it loaded under the
    // first-choice name; a fallback engine would otherwise pass session
    // bytes to Python as if they were UTF-8.
    if (ext->pad2 || !g) return;
    setEncoding(ext, g->sessionEncoding);
}

}  // namespace kivpy

extern "C" {

const char *kivpythonOwnEngine(void) { return kEngineName; }

SF_EXPORT void qzvercn1(void *buffer) {
    if (buffer) std::memcpy(buffer, kVersionRecord, sizeof kVersionRecord);
}

SF_EXPORT QZExtension *KIVPY_ENTRY(QZHandle *handle, QZJnl *journal) {
    QZHandle *h = handle ? handle : Exported_QZHandle;
    if (!h) return nullptr;
    QZJnl *jnl = journal ? journal : h->defaultJournal;
    QZLoggerFactory *factory = h->loggerFactory;
    static const QZChar kLoggerName[] = U"App.qz.KIV.Python";
    QZLogger *logger = factory ? factory->getLoggerL(factory, kLoggerName, 17) : nullptr;
    if (!logger) {
        if (jnl) qzlStatusToJnl(jnl, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM));
        return nullptr;
    }
    kivpy::logf(logger, LogLevel_Debug, SF_LINE, U"Constructing qzkivpython...");
    if (const char *other = foreignInterpreter()) {
        kivpy::logf(logger, LogLevel_Error, SF_LINE,
                    U"Another Python library (%hs) is loaded in the process; this engine embeds Python %hs and is not "
                    U"started.",
                    other,
                    PY_VERSION);
        return nullptr;
    }
    QZPoolParms parms{};
    QZPool *pool = h->qzPoolCreate(h, &parms, nullptr, U"KIV qzkivpython Pool");
    if (!pool) {
        if (jnl) qzlStatusToJnl(jnl, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM));
        return nullptr;
    }
    auto *ext = static_cast<KIVPY_EXTENSION *>(pool->qzmAlloc(pool, sizeof(KIVPY_EXTENSION), QZ_ALLOC_ZERO));
    if (!ext) {
        if (jnl) qzlStatusToJnl(jnl, QZ_SEV_ERROR, static_cast<int32_t>(QZ_E_NOMEM));
        pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    ext->magic = QZ_MAGIC_NEVO;
    ext->name = kEngineName;
    ext->GetReqVersion = getReqVersion;
    ext->GetVersion = getVersion;
    ext->handle = h;
    ext->Destroy = destroyEngine;
    ext->CompilePython = kivpythonCompilePython;
    ext->ExecPython = kivpythonExecPython;
    ext->SetEncoding = setEncodingOp;
    ext->ThreadInterupt = threadInterrupt;
    ext->handle2 = h;
    ext->journal = jnl;
    ext->loggerFactory = factory;
    ext->logger = logger;
    ext->pool = pool;
    ext->nls = h->nls;

    if (sf::pythonRetired()) {
        // An earlier service of this process saw the interpreter fault: it
        // is not touched again, and Python work is refused.
        kivpy::logf(logger, LogLevel_Error, SF_LINE,
                    U"The Python interpreter of this process was retired by a fault inside it; it is not started "
                    U"again.");
        return kivpyHead(ext);
    }
#if !KIVPY3 || PY_MINOR_VERSION < 12
    Py_NoSiteFlag = 1;
#endif
    if (Py_IsInitialized()) {
        // The host runs Python (or an earlier start of the service left it
        // running): its interpreter and lock discipline stand; the datetime
        // interface is imported on first use. The guards go into it all the
        // same: guest code must not end the host whoever started Python.
        PyGILState_STATE state = PyGILState_Ensure();
        bool prepared = kivpy::prepareInterpreter(logger);
        PyGILState_Release(state);
        if (prepared) __atomic_store_n(&g_ready, true, __ATOMIC_RELEASE);
        return kivpyHead(ext);
    }
#if defined(__SANITIZE_ADDRESS__) && KIVPY3
    // Under the address sanitizer the interpreter allocates with malloc: the
    // sanitizer then checks every Python object the engine touches (its own
    // arenas would hide a reference-count slip), and the leak checker sees
    // what the objects in them hold.
    setenv("PYTHONMALLOC", "malloc", 0);
#endif
    // No signal handlers of Python's own: the kernel owns the process's
    // signals and the host its interrupt key.
    Py_InitializeEx(0);
#if !KIVPY3
    PyEval_InitThreads();  // before any other thread takes the lock
#endif
    if (!kivpy::importDateTime(logger) || !PyImport_AddModule("__main__") || !kivpy::prepareInterpreter(logger)) {
        Py_Finalize();
        return kivpyHead(ext);
    }
    // From here on every entry takes the lock with PyGILState_Ensure.
    PyEval_SaveThread();
    __atomic_store_n(&g_ready, true, __ATOMIC_RELEASE);
    return kivpyHead(ext);
}

SF_EXPORT void kivpythonReleaseRevisionObjects(void *module, void *functions) {
    if (!module || !kivpy::ready()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    Py_XDECREF(static_cast<PyObject *>(functions));
    PyObject *m = static_cast<PyObject *>(module);
    // The module's entry in the interpreter's table, and its plain name if
    // it still answers it, go with the revision, or they would keep the
    // module for the rest of the process.
    kivpy::forgetModule(m);
    Py_DECREF(m);
    PyGILState_Release(state);
}

// On the faulting thread, in the fault signal's handler: the interpreter
// lock is given up when this thread holds it, so that other workers' calls
// waiting for it can go on. The thread itself never runs Python again.
void kivpythonLeaveOnFault(void) {
    PyThreadState *mine = t_state;
    if (!mine) return;
#if KIVPY3 && PY_VERSION_HEX >= 0x030D0000
    PyThreadState *holder = PyThreadState_GetUnchecked();
#elif KIVPY3
    PyThreadState *holder = _PyThreadState_UncheckedGet();
#else
    PyThreadState *holder = _PyThreadState_Current;
#endif
    // A foreign call (ctypes) runs with the lock given up: then another
    // thread may hold it, or nobody, and it is not ours to release.
    if (holder == mine) PyEval_SaveThread();
}

// Converts a session-encoded text for a message; the copy comes from the
// global pool and goes back there.
SF_EXPORT QZStatus kivpythonGetQZChar(QZLogger *logger, SF_GCB *g, const char *text, QZChar **out,
                                      const QZChar *message) {
    if (!out) return SF_E_MISSING_ARG;
    QZStatus st = g ? chars2QZChars(g, text, out, g->Pool) : SF_E_MISSING_ARG;
    if (st != QZ_OK && message) kivpy::logf(logger, LogLevel_Trace, SF_LINE, U"%s", message);
    return st;
}

}  // extern "C"
