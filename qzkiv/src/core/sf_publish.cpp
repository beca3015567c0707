// Publishing: a module's source becomes a new numbered revision, compiled on
// a worker chosen by the module's language (a VX4 program is compiled off
// its workers, which only start it); the compilation messages that a
// compile leaves in the module context and the copies handed out of them.
#include "core/sf_compilethread.h"
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"
#include "core/sf_handoff.h"
#include "core/sf_worker_loss.h"
#include "core/sf_pyengine.h"
#include "core/sf_roads.h"

#include <sf_cmodule.h>

#include <cstring>
#include <pthread.h>

namespace sf {
QZStatus compileLanguage(SF_ENV_INT *env);
}  // namespace sf

namespace {
const char kSfSource[] = "qzsf";

using sf::load;

// Publishes of one module context run one at a time: the number a compile
// will give is registered before the compile, so that the revision is never
// visible without its bookkeeping record. Publishes of different modules
// run side by side. Nodes live on the publishers' stacks.
struct InFlight {
    SF_MODULE_CONTEXT *module;
    InFlight *next;
};
pthread_mutex_t g_flightLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_flightDone = PTHREAD_COND_INITIALIZER;
InFlight *g_inFlight = nullptr;

bool flying(SF_MODULE_CONTEXT *m) {
    for (InFlight *f = g_inFlight; f; f = f->next)
        if (f->module == m) return true;
    return false;
}

void enterPublish(InFlight *node) {
    pthread_mutex_lock(&g_flightLock);
    while (flying(node->module)) pthread_cond_wait(&g_flightDone, &g_flightLock);
    node->next = g_inFlight;
    g_inFlight = node;
    pthread_mutex_unlock(&g_flightLock);
}

void leavePublish(InFlight *node) {
    pthread_mutex_lock(&g_flightLock);
    InFlight **link = &g_inFlight;
    while (*link && *link != node) link = &(*link)->next;
    if (*link) *link = node->next;
    pthread_cond_broadcast(&g_flightDone);
    pthread_mutex_unlock(&g_flightLock);
}

void clearMessages(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    int32_t n = m->numCompileMessages;
    if (n <= 0) return;
    if (n > SF_MAX_COMPILE_MESSAGES) n = SF_MAX_COMPILE_MESSAGES;
    for (int32_t i = 0; i < n; ++i) {
        if (m->compileMessages[i]) g->Pool->qzmRelease(g->Pool, m->compileMessages[i]);
        m->compileMessages[i] = nullptr;
    }
    m->numCompileMessages = 0;
}

void addMessage(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *text) {
    if (m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) return;
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(g->Pool->qzmAlloc(g->Pool, n + 1, QZ_ALLOC_ZERO));
    if (copy) std::memcpy(copy, text, n);
    m->compileMessages[m->numCompileMessages++] = copy;
}

// The engine's compile under a recovery frame on the calling worker. A frame
// that cannot be pushed is a failed compile. The interpreter is never left
// by a jump: a fault inside it (a module body runs guest code) retires
// Python and this worker's thread; the compile, like every Python compile
// after it, answers SF_E_PYTHON_RETIRED, which the module's compilation
// messages tell too.
QZStatus guardedPythonCompile(SF_GCB *g, SF_ENV_INT *env, QZThread *self, const QZChar *exceptionText) {
    KIVPY_EXTENSION *ext = g->pythonExt;
    if (!ext || !ext->CompilePython) {
        env->newRevision = 0;
        return SF_E_NO_PYTHON;
    }
    if (sf::pythonRetired()) {
        env->newRevision = 0;
        if (env->moduleCtx)
            addMessage(g, env->moduleCtx,
                       "The Python engine is retired after a fault inside the interpreter; no Python work is taken.");
        return sf::refusePython(g);
    }
    auto compile = [ext, env]() -> QZStatus { return ext->CompilePython(ext, env); };
    QZStatus st = sf::guarded(sf::pythonGuard(env, self, g->cgJnl, exceptionText, SF_E_COMPILE_EXCEPTION), compile);
    if (st == SF_E_NO_RECOVERY) env->newRevision = 0;
    return st;
}

void fillCommon(SF_ENV_INT *env, SF_PUBLISH_REQUEST *req) {
    sf::setModule(env, req->moduleCtx);
    env->publishTag = const_cast<char *>(req->publishTag);
    env->newRevision = 0;
    env->footprint = 0;
}

// The compiler of the language under a recovery frame of its own: a kernel
// exception ends the compile, not the execution that publishes.
QZStatus guardedLanguageCompile(SF_GCB *g, SF_ENV_INT *env, QZThread *self) {
    auto compile = [env]() -> QZStatus { return sf::compileLanguage(env); };
    bool excepted = false;
    QZStatus st = sf::guarded(
        sf::unwindGuard(self, g->cgJnl, U"Exception encountered during compile phase.", SF_E_COMPILE_EXCEPTION), compile,
        &excepted);
    if (st == SF_E_NO_RECOVERY || excepted) env->newRevision = 0;
    if (excepted) SF_LOG(g, LogLevel_Error, SF_E_TEXT, U"Unexpected exception during compilation.");
    return st;
}

// A compile on the calling worker, which runs the publisher's code and so
// can never be borrowed: waiting for it, or for another worker when none
// may come free, would never end. The request is swapped into the
// worker's environment and the running request's fields are put back
// after. The worker's interrupt mark belongs to that running request and
// is left alone. Answers the new revision number; *footprint and *status
// receive the compile's.
int32_t compileInPlace(SF_PUBLISH_REQUEST *req, SF_ENV_INT *env, QZThread *self, uint64_t *footprint,
                       QZStatus *status, SF_VX4_REVISION **vx4Target = nullptr) {
    SF_GCB *g = req->gcb;
    *footprint = 0;
    QZChar *sourceQZ = nullptr;
    if (req->moduleCtx->language == SF_LANG_VX4 &&
        (chars2QZChars(g, req->source, &sourceQZ, g->Pool) != QZ_OK || !sourceQZ)) {
        SF_LOG_TEXT(g, LogLevel_Error, U"scheduleCompile: Error transcoding source code to QZChar.");
        *status = SF_E_TRANSCODE;
        return 0;
    }
    sf::SavedRequest saved;
    sf::saveRequest(env, &saved);
    fillCommon(env, req);
    env->publishOptions = static_cast<int32_t>(req->publishOptions);
    if (req->moduleCtx->language == SF_LANG_VX4) {
        env->sourceQZ = sourceQZ;
        env->vx4Source = const_cast<char *>(req->source);
        env->isRecompile = 0;
        env->internalUse = req->moduleCtx->internalUseOnly;
        sf::store(&env->userCtx, static_cast<SF_USER_CONTEXT *>(nullptr));
        sf::store(&env->entryName, static_cast<char *>(nullptr));
    } else {
        env->cSource = const_cast<char *>(req->source);
    }
    SF_VX4_REVISION *savedTarget = sf::vx4Target(env);
    if (vx4Target) sf::vx4Target(env) = *vx4Target;
    *status = guardedLanguageCompile(g, env, self);
    if (vx4Target) *vx4Target = sf::vx4Target(env);
    sf::vx4Target(env) = savedTarget;
    int32_t revision = env->newRevision;
    *footprint = env->footprint;
    sf::restoreRequest(env, &saved);
    if (sourceQZ) g->Pool->qzmRelease(g->Pool, sourceQZ);
    return revision;
}

// The worker that the calling kernel thread is, or null.
SF_ENV_INT *callingWorker(SF_GCB *g, QZThread **self) {
    *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    return *self ? sfGetSfeByThreadHandle(g, *self) : nullptr;
}

// A compile on whichever worker is idle first, waiting for one; the source
// goes into the environment field of the module's language. Python requests
// carry no options and report no footprint.
int32_t compileOnBorrowed(SF_PUBLISH_REQUEST *req, char *SF_ENV_INT::*sourceField, bool optionsAndFootprint) {
    SF_GCB *g = req->gcb;
    QZStatus why = SF_E_NO_WORKER;
    int32_t i = sf::borrowWorker(g, -1, &why);
    if (i < 0) {
        req->compileStatus = why;
        return 0;
    }
    SF_ENV_INT *env = g->workers[i].env;
    fillCommon(env, req);
    env->*sourceField = const_cast<char *>(req->source);
    if (optionsAndFootprint) env->publishOptions = static_cast<int32_t>(req->publishOptions);
    req->compileStatus = sf::handOff(&g->workers[i], sf::Request::Compile);
    int32_t revision = env->newRevision;
    if (optionsAndFootprint) req->footprint = env->footprint;
    env->*sourceField = nullptr;
    sf::setModule(env, nullptr);
    env->publishTag = nullptr;
    sfReturnThread(g, i);
    return revision;
}

int32_t scheduleC(SF_PUBLISH_REQUEST *req) {
    QZThread *self = nullptr;
    if (SF_ENV_INT *own = callingWorker(req->gcb, &self))
        return compileInPlace(req, own, self, &req->footprint, &req->compileStatus);
    return compileOnBorrowed(req, &SF_ENV_INT::cSource, true);
}

// A failed VX4 publish leaves nothing: the instances the workers before the
// failing one built go with the revision that was never linked, and its
// number goes back to the next publish.
int32_t abandonVX4(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_VX4_REVISION *pending) {
    if (pending) {
        int32_t number = sf::vx4Head(pending)->number;
        sf::releaseVX4Revision(g, pending);
        sf::returnRevisionNumber(m, number);
    }
    return 0;
}

// The worker to build the next instance on: one still to do that is idle
// now, so that a publish does not wait behind another publish's long compile
// on a worker it can take later; else the first still to do; -1 when none is
// left. done[i] is set once worker i has its instance.
int32_t nextWorker(SF_GCB *g, const uint8_t *done) {
    int32_t first = -1;
    for (int32_t i = 0; i < g->workerCount; ++i) {
        if (done[i]) continue;
        QZStatus ignored = 0;
        if (g->readyEvents[i]->qzEventTest(g->readyEvents[i], &ignored)) return i;
        if (first < 0) first = i;
    }
    return first;
}

// A build of worker's instance on a kernel thread, which the publisher
// waits for: the worker stays free for calls and for the publishes of other
// user contexts while the compiler runs, and the compile keeps a kernel
// thread's stack, by whose size the compiler sizes frames.
struct OffWorkerBuild {
    SF_GCB *g;
    SF_ENV_INT *worker;
    SF_MODULE_CONTEXT *m;
    const QZChar *sourceQZ;
    const char *tag;
    bool first;
    SF_VX4_BUILT *built;
    QZStatus status;
};

// The build under its guard; false when a kernel exception ended it.
bool buildGuarded(void *arg) {
    auto *b = static_cast<OffWorkerBuild *>(arg);
    SF_GCB *g = b->g;
    auto build = [b]() -> QZStatus {
        return sf::buildVX4(b->g, b->worker, b->m, b->sourceQZ, b->tag, b->first, &b->built);
    };
    bool excepted = false;
    b->status = sf::guarded(sf::unwindGuard(g->qzPtr->qzThreadSelf(g->qzPtr), g->cgJnl,
                                            U"Exception encountered during compile phase.", SF_E_COMPILE_EXCEPTION),
                            build, &excepted);
    if (excepted) SF_LOG(g, LogLevel_Error, SF_E_TEXT, U"Unexpected exception during compilation.");
    return !excepted;
}

uint64_t offWorkerBuildMain(void *arg) {
    buildGuarded(arg);
    return 0;
}

// Runs the build on the service's kept compile thread, or, when another
// publish holds it, on a thread of its own; false when no thread could be
// had (the worker then compiles the program itself, as a recompile does).
bool buildOffWorker(OffWorkerBuild *b) {
    if (sf::runOnCompileThread(b->g, buildGuarded, b)) return true;
    QZHandle *h = b->g->qzPtr;
    uint8_t parms[64] = {};
    QZEvent *exit = h->qzEventCreate(h, parms, b->g->jnlh, U"Compile Exit");
    if (!exit) return false;
    QZThread *t = h->qzThreadCreate(h, offWorkerBuildMain, b, nullptr, exit, 0x80000000u, b->g->jnlh, U"KIV Compile");
    if (!t) {
        exit->qzEventDestroy(exit);
        return false;
    }
    qzWait(nullptr, 1, &exit, nullptr, 0, 0);
    t->qzThreadDestroy(t);  // joins it
    exit->qzEventDestroy(exit);
    return true;
}

// Builds the program's instance for every worker, in the order nextWorker
// chooses, and links the revision once all have one. sourceQZ: the source
// as the compiler reads it.
int32_t scheduleVX4On(SF_PUBLISH_REQUEST *req, uint8_t *done, const QZChar *sourceQZ) {
    SF_GCB *g = req->gcb;
    SF_MODULE_CONTEXT *m = req->moduleCtx;
    SF_VX4_REVISION *pending = nullptr;  // made by the first worker, linked after the last
    uint64_t footprint = 0;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    for (int32_t i; (i = nextWorker(g, done)) >= 0;) {
        done[i] = 1;
        // A worker that publishes builds its own instance in place: waiting
        // for itself to become idle would never end.
        if (self && g->workers[i].thread == self) {
            clearMessages(g, m);
            QZStatus st = QZ_OK;
            int32_t made = compileInPlace(req, g->workers[i].env, self, &footprint, &st, &pending);
            if (st != QZ_OK || made <= 0) {
                req->compileStatus = st != QZ_OK ? st : static_cast<QZStatus>(SF_E_VX4_COMPILE);
                return abandonVX4(g, m, pending);
            }
            continue;
        }
        clearMessages(g, m);
        SF_ENV_INT *env = g->workers[i].env;
        // Compiled before the worker is borrowed: the worker is held only
        // while it runs the prologue, never behind a compile.
        OffWorkerBuild b{g, env, m, sourceQZ, req->publishTag, pending == nullptr, nullptr, QZ_OK};
        if (buildOffWorker(&b) && !b.built) {
            req->compileStatus = b.status != QZ_OK ? b.status : static_cast<QZStatus>(SF_E_VX4_COMPILE);
            return abandonVX4(g, m, pending);
        }
        QZStatus why = SF_E_NO_WORKER;
        if (sf::borrowWorker(g, i, &why) < 0) {
            sf::releaseVX4Built(g, m, b.built);
            req->compileStatus = why;
            return abandonVX4(g, m, pending);
        }
        fillCommon(env, req);
        env->sourceQZ = const_cast<QZChar *>(sourceQZ);
        env->vx4Source = const_cast<char *>(req->source);
        env->publishOptions = static_cast<int32_t>(req->publishOptions);
        env->isRecompile = 0;
        // A publish compiles with the module's own setting, never with what
        // an earlier request left in the worker.
        env->internalUse = m->internalUseOnly;
        sf::vx4Target(env) = pending;
        sf::vx4Built(env) = b.built;
        sf::store(&env->userCtx, static_cast<SF_USER_CONTEXT *>(nullptr));
        sf::store(&env->entryName, static_cast<char *>(nullptr));
        QZStatus st = sf::handOff(&g->workers[i], sf::Request::Compile);
        int32_t made = env->newRevision;
        footprint = env->footprint;
        pending = sf::vx4Target(env);
        sf::vx4Target(env) = nullptr;
        sf::vx4Built(env) = nullptr;
        env->sourceQZ = nullptr;
        env->vx4Source = nullptr;
        sf::setModule(env, nullptr);
        env->publishTag = nullptr;
        sfReturnThread(g, i);
        // What the worker did not take (it never reached the compile) goes now.
        sf::releaseVX4Built(g, m, b.built);
        if (st != QZ_OK || made <= 0) {
            req->compileStatus = st != QZ_OK ? st : static_cast<QZStatus>(SF_E_VX4_COMPILE);
            return abandonVX4(g, m, pending);
        }
    }
    if (!pending) {
        req->compileStatus = SF_E_VX4_COMPILE;
        return 0;
    }
    QZStatus st = sf::settleVX4(req, pending);
    if (st != QZ_OK) {
        req->compileStatus = st;
        return abandonVX4(g, m, pending);
    }
    req->footprint = footprint * static_cast<uint64_t>(g->workerCount);
    return sf::vx4Head(pending)->number;
}

int32_t scheduleVX4(SF_PUBLISH_REQUEST *req) {
    SF_GCB *g = req->gcb;
    QZChar *sourceQZ = nullptr;
    if (chars2QZChars(g, req->source, &sourceQZ, g->Pool) != QZ_OK || !sourceQZ) {
        SF_LOG_TEXT(g, LogLevel_Error, U"scheduleCompile: Error transcoding source code to QZChar.");
        req->compileStatus = SF_E_TRANSCODE;
        return 0;
    }
    auto *done = static_cast<uint8_t *>(g->Pool->qzmAlloc(g->Pool, static_cast<uint64_t>(g->workerCount), QZ_ALLOC_ZERO));
    int32_t made = 0;
    if (done) {
        made = scheduleVX4On(req, done, sourceQZ);
        g->Pool->qzmRelease(g->Pool, done);
    } else {
        req->compileStatus = QZ_E_NOMEM;
    }
    g->Pool->qzmRelease(g->Pool, sourceQZ);
    return made;
}

int32_t schedulePython(SF_PUBLISH_REQUEST *req) {
    SF_GCB *g = req->gcb;
    QZThread *self = nullptr;
    if (SF_ENV_INT *own = callingWorker(g, &self)) {
        // Python code running on this worker publishes: compile right here,
        // keeping the fields of the request the worker is running.
        sf::SavedRequest saved;
        sf::saveRequest(own, &saved);
        sf::setModule(own, req->moduleCtx);
        own->pySource = const_cast<char *>(req->source);
        own->publishTag = const_cast<char *>(req->publishTag);
        own->newRevision = 0;
        req->compileStatus = guardedPythonCompile(g, own, self, U"*** Exception thrown by compilePython() ***");
        int32_t revision = own->newRevision;
        sf::restoreRequest(own, &saved);
        return revision;
    }
    return compileOnBorrowed(req, &SF_ENV_INT::pySource, false);
}

}  // namespace

namespace sf {
// The compiler of the module's language, on the calling thread.
QZStatus compileLanguage(SF_ENV_INT *env) {
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    if (!m) {
        env->newRevision = 0;
        return SF_E_MODULE_UNKNOWN;
    }
    SF_GCB *g = env->gcb;
    switch (m->language) {
    case SF_LANG_VX4:
        return sf::compileVX4(env);
    case SF_LANG_C:
        return compileC(env);
    case SF_LANG_PYTHON:
        return guardedPythonCompile(g, env, g->qzPtr->qzThreadSelf(g->qzPtr),
                                    U"*** Exception thrown by compilePython() extension function ***");
    default:
        env->newRevision = 0;
        return SF_E_UNKNOWN_LANGUAGE;
    }
}

// The worker's compile: the compiler of the module's language, after which
// an interrupt aimed at the compile is cleared.
QZStatus compileDispatch(SF_ENV_INT *env) {
    QZStatus st = compileLanguage(env);
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    if (!m || m->language < SF_LANG_VX4 || m->language > SF_LANG_PYTHON) return st;
    SF_GCB *g = env->gcb;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (self && self->qzThreadIsInterrupted(self)) self->qzThreadClearInterrupt(self);
    return st;
}
}  // namespace sf

extern "C" {

SF_EXPORT uint64_t scheduleCompile(void *arg) {
    SF_PUBLISH_REQUEST *req = static_cast<SF_PUBLISH_REQUEST *>(arg);
    SF_GCB *g = req->gcb;
    SF_MODULE_CONTEXT *m = req->moduleCtx;
    clearMessages(g, m);
    int32_t revision = 0;
    switch (m->language) {
    case SF_LANG_C: revision = scheduleC(req); break;
    case SF_LANG_VX4: revision = scheduleVX4(req); break;
    case SF_LANG_PYTHON: revision = schedulePython(req); break;
    default: req->compileStatus = SF_E_UNKNOWN_LANGUAGE; break;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(revision));
}

static int32_t publishWithOptions(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *source, const char *publishTag,
                                  uint32_t options) {
    if (!g) return 0;
    if (!m) {
        SF_HOP_TEXT(g, LogLevel_Error, U"sfPublish: Cannot publish new revision as Module Context is NULL.");
        return 0;
    }
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_PUBLISH)) return 0;
    if (!source) {
        SF_HOP_TEXT(g, LogLevel_Error, U"sfPublish: Cannot publish new revision as source code is NULL.");
        return 0;
    }
    int32_t language = m->language;
    if (language < SF_LANG_VX4 || language > SF_LANG_PYTHON) return 0;
    if (language == SF_LANG_PYTHON && !g->pythonExt) {
        SF_HOP(g, LogLevel_Error, SF_E_NO_PYTHON);
        return 0;
    }
    SFAtomics *held = sf::holdModule(g, m);
    if (!held) return 0;

    InFlight node{m, nullptr};
    enterPublish(&node);
    int32_t predicted = sf::registerComingRevision(g, m);
    int32_t result = 0;
    if (predicted > 0) {
        SF_PUBLISH_REQUEST req;
        std::memset(&req, 0, sizeof req);
        req.gcb = g;
        req.moduleCtx = m;
        req.source = source;
        req.publishTag = publishTag;
        req.publishOptions = options;
        uint64_t answer = 0;
        QZStatus hop = g->qzPtr->qzRunOnQZThread(g->qzPtr, scheduleCompile, &req, &answer);
        int32_t made = static_cast<int32_t>(static_cast<int64_t>(answer));
        result = sf::settleComingRevision(g, m, predicted, made, hop == QZ_OK && req.compileStatus == QZ_OK,
                                          req.footprint);
    }
    leavePublish(&node);
    sf::releaseRecord(held);
    return result;
}

static int32_t publish(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *source, const char *publishTag) {
    return sfPublishWithOptions(g, m, source, publishTag, 0);
}

static QZStatus getCompilationMessages(SF_GCB *g, SF_MODULE_CONTEXT *m, char ***messages, int32_t *count) {
    if (!g || !messages || !count) return SF_E_MISSING_ARG;
    if (sf::moduleGone(g, m, SF_E_MTX_PENDING_MESSAGES)) return SF_E_MODULE_UNKNOWN;
    SFAtomics *held = sf::holdModule(g, m);
    if (!held) return SF_E_MODULE_UNKNOWN;
    QZPool *pool = g->Pool;
    int32_t n = m->numCompileMessages;
    if (n > SF_MAX_COMPILE_MESSAGES) n = SF_MAX_COMPILE_MESSAGES;
    *count = n;
    if (n <= 0) {
        *count = 0;
        *messages = nullptr;
        sf::releaseRecord(held);
        return QZ_OK;
    }
    char **copy = static_cast<char **>(pool->qzmAlloc(pool, static_cast<uint64_t>(n) * sizeof(char *), QZ_ALLOC_ZERO));
    if (!copy) {
        sf::releaseRecord(held);
        return QZ_E_NOMEM;
    }
    for (int32_t i = 0; i < n; ++i) {
        const char *text = m->compileMessages[i];
        if (!text) continue;
        size_t len = std::strlen(text);
        copy[i] = static_cast<char *>(pool->qzmAlloc(pool, len + 1, QZ_ALLOC_ZERO));
        if (!copy[i]) {
            for (int32_t k = 0; k < i; ++k)
                if (copy[k]) pool->qzmRelease(pool, copy[k]);
            pool->qzmRelease(pool, copy);
            sf::releaseRecord(held);
            return QZ_E_NOMEM;
        }
        std::memcpy(copy[i], text, len);
    }
    *messages = copy;
    sf::releaseRecord(held);
    return QZ_OK;
}

static void deleteCompilationMessages(SF_MODULE_CONTEXT *, char **messages, int32_t count) {
    // The copy is the caller's, in the service pool: it is freed whatever
    // has become of the module context meanwhile.
    SF_GCB *g = load(&gcb);
    if (!g || !messages) return;
    for (int32_t i = 0; i < count; ++i)
        if (messages[i]) g->Pool->qzmRelease(g->Pool, messages[i]);
    g->Pool->qzmRelease(g->Pool, messages);
}

// ---- exported entries: each runs under a claim on the live service ----------
SF_EXPORT int32_t sfPublishWithOptions(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *source, const char *publishTag,
                                       uint32_t options) {
    return sf::hostCall(g, publishWithOptions, 0, g, m, source, publishTag, options);
}

SF_EXPORT int32_t sfPublish(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *source, const char *publishTag) {
    return sf::hostCall(g, publish, 0, g, m, source, publishTag);
}

SF_EXPORT QZStatus sfGetCompilationMessages(SF_GCB *g, SF_MODULE_CONTEXT *m, char ***messages, int32_t *count) {
    return sf::hostCall(g, getCompilationMessages, SF_E_SHUTTING_DOWN, g, m, messages, count);
}

SF_EXPORT void sfDeleteCompilationMessages(SF_MODULE_CONTEXT *m, char **messages, int32_t count) {
    // Once no service takes calls, the copy has gone with the service's pool.
    sf::Claim c;
    if (!sf::enterOpen(&c)) return;
    deleteCompilationMessages(m, messages, count);
    sf::leave(&c);
}

}  // extern "C"
