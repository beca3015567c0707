// Executing an entry point: the hand-off of a table to its worker, the run
// on the worker with its reference, hit and latency accounting, the guarded
// call into compiled code, interrupts, and the externs of generated code
// (module-to-module calls and the worker's context).
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_worker_loss.h"
#include "args/sfsym_internal.h"

#include <sf_cmodule.h>

#include <cstring>
#include <ctime>

namespace {
const char kSfSource[] = "qzsf";

using sf::load;

double monotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The number that revision 0 stands for: the one the table was made for,
// else the newest revision now. One execution references, runs and
// releases that same number even when a publish lands meanwhile.
int32_t concreteRevision(SF_MODULE_CONTEXT *m, int32_t revision, SFSym_h table) {
    if (revision != 0) return revision;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    if (t && t->moduleCtx == m && t->resolvedRevision > 0) return t->resolvedRevision;
    SF_REVISION *r = sfGetRevision(m, 0);
    return r ? r->number : 0;
}

// The wrapper of a C entry point of a revision this execution holds a
// reference on: found even when the revision was marked for deletion after
// the reference was taken, since the reference keeps it alive.
// The table's own revision needs no walk; any other lookup walks the list
// under the contexts lock, since the collector may free a revision that the
// walk would pass over.
void *referencedCEntry(SF_MODULE_CONTEXT *m, int32_t number, const char *name, SFSym_h table) {
    if (!name) return nullptr;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    SF_REVISION *r = nullptr;
    if (t && t->moduleCtx == m && t->resolvedRev && t->resolvedRevision == number) {
        r = t->resolvedRev;
    } else {
        sf::lockContexts();
        r = m->revisions;
        while (r && r->number != number) r = r->next;
        sf::unlockContexts();
    }
    if (!r) return nullptr;
    const SF_C_REVISION *c = reinterpret_cast<const SF_C_REVISION *>(r);
    for (int32_t i = 0; c->cEntries && i < c->cEntryCount; ++i)
        if (c->cEntries[i].name && std::strcmp(c->cEntries[i].name, name) == 0) return c->cEntries[i].entryFn;
    return nullptr;
}

// One call into compiled code, with the table brought into the routine's
// form before and what the routine left in it read back after, all under
// the guard: guest code may hand back anything.
struct CompiledCall {
    SF_C_WRAPPER fn;
    SF_ENV_INT *env;
    SF_MODULE_CONTEXT *m;
    SFSym_h table;
    bool bracket;  // an execution of the table's own entry, not a call between modules
    QZStatus operator()() {
        if (bracket) sfSymOnExecBefore(table, 0);
        fn(env, m, table);
        return bracket ? static_cast<QZStatus>(sfSymOnExecAfter(table)) : QZ_OK;
    }
};

// The call into compiled code. An interrupt seen before or after the call
// is acknowledged once, cleared, and reported.
QZStatus execCompiled(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, void *fn, SFSym_h table, bool bracket) {
    SF_GCB *g = env->gcb;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (!self) return SF_E_NO_RECOVERY;
    QZStatus st = QZ_OK;
    if (!self->qzThreadIsInterrupted(self)) {
        CompiledCall call{reinterpret_cast<SF_C_WRAPPER>(fn), env, m, table, bracket};
        bool excepted = false;
        st = sf::guarded(sf::unwindGuard(self, g->cgJnl, U"Exception encountered during in-memory codestream execution.",
                                         SF_E_EXEC_EXCEPTION),
                         call, &excepted);
        if (excepted) return st;
    }
    if (self->qzThreadIsInterrupted(self)) {
        sfCancel(env);
        self->qzThreadClearInterrupt(self);
        for (;;) {
            uint64_t old = load(&env->cancelFlag);
            if (qzAtomicSet(&env->cancelFlag, old, 0)) break;
        }
        return SF_E_INTERRUPTED;
    }
    return st;
}

// The engine's execution under the guard. The interpreter is never left by
// a jump: a fault inside it retires Python and this worker's thread, and the
// call answers SF_E_PYTHON_RETIRED, as does every call after it.
QZStatus execPython(SF_GCB *g, KIVPY_EXTENSION *ext, SF_ENV_INT *env, const char *entry, SF_MODULE_CONTEXT *m,
                    int32_t revision, SFSym_h table) {
    if (sf::pythonRetired()) return sf::refusePython(g);
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    QZJnl *jnl = m->journal ? m->journal : g->cgJnl;
    auto call = [&]() -> QZStatus { return ext->ExecPython(ext, env, entry, m, static_cast<uint32_t>(revision), table); };
    return sf::guarded(
        sf::pythonGuard(env, self, jnl, U"Exception encountered executing Python code.", SF_E_EXEC_EXCEPTION), call);
}

// sfExecute from the table's own worker (Python code running there): the
// request runs in place, keeping the fields of the request already running.
QZStatus executeInPlace(SF_ENV_INT *env, SFSymTable *t) {
    SF_USER_CONTEXT *userCtx = env->userCtx;
    SF_MODULE_CONTEXT *moduleCtx = env->moduleCtx;
    int32_t revision = env->revision;
    char *entryName = env->entryName;
    void *argTable = env->argTable;
    env->userCtx = t->moduleCtx ? t->moduleCtx->owner : nullptr;
    env->moduleCtx = t->moduleCtx;
    env->revision = static_cast<int32_t>(t->revision);
    env->entryName = t->entryPoint;
    env->argTable = t;
    QZStatus st = execRoutineName(env, t->moduleCtx, static_cast<int32_t>(t->revision), t->entryPoint, t);
    env->userCtx = userCtx;
    env->moduleCtx = moduleCtx;
    env->revision = revision;
    env->entryName = entryName;
    env->argTable = argTable;
    return st;
}
}  // namespace

extern "C" {

SF_EXPORT QZStatus sfExecute(SFSym_h table) {
    SF_GCB *g = sfSymGetGCB(table);
    if (!g) return SF_E_REVISION_UNKNOWN;
    SF_MODULE_CONTEXT *m = sfSymGetModuleContext(table);
    int32_t revision = concreteRevision(m, static_cast<int32_t>(sfSymGetRevision(table)), table);
    if (revision <= 0 || sfRevIsDelPending(g, m, revision)) return SF_E_REVISION_UNKNOWN;
    SF_EXEC_REQUEST req{0, table, {nullptr, nullptr}};
    uint64_t result = SF_E_HOP_FAILED;
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, scheduleExecution, &req, &result) != QZ_OK) return SF_E_HOP_FAILED;
    return static_cast<QZStatus>(result);
}

SF_EXPORT uint64_t scheduleExecution(void *arg) {
    SF_EXEC_REQUEST *req = static_cast<SF_EXEC_REQUEST *>(arg);
    SFSymTable *t = static_cast<SFSymTable *>(req->table);
    SF_GCB *g = t->gcb;
    if (t->threadNdx >= 0 && t->threadNdx < g->workerCount) {
        QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
        WorkerSlot *own = &g->workers[t->threadNdx];
        // Posting our own Work event and waiting for our own Done would
        // never end.
        if (self && own->thread == self) return executeInPlace(own->env, t);
    }
    SF_ENV_INT *env = nullptr;
    int32_t index = -1;
    WorkerSlot *w = nullptr;
    uint8_t borrowedHere = 0;
    QZStatus st = sfSymGetThreadInfo(t, &env, &index, &w, &borrowedHere);
    if (st != QZ_OK) return st;
    // Data that an earlier execution left in the worker goes to its cleanup
    // before the slot is replaced, instead of being lost with nothing freed.
    if (env->userExt.pfnCleanup) env->userExt.pfnCleanup(&env->userExt);
    env->userExt = req->userExt;
    req->userExt.pfnCleanup = nullptr;
    w->workEvent->qzEventPost(w->workEvent, 0);
    QZEvent *done = w->doneEvent;
    qzWait(nullptr, 1, &done, nullptr, 0, 0);
    st = env->status;
    done->qzEventReset(done);
    sf::replaceLostWorker(g, index);
    sf::store(&env->userCtx, static_cast<SF_USER_CONTEXT *>(nullptr));
    sf::store(&env->moduleCtx, static_cast<SF_MODULE_CONTEXT *>(nullptr));
    sf::store(&env->entryName, static_cast<char *>(nullptr));
    sf::store(&env->revision, -1);
    if (borrowedHere) sfReturnThread(g, index);
    return st;
}

SF_EXPORT QZStatus execRoutineName(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                                   SFSym_h table) {
    SF_GCB *g = env->gcb;
    int32_t number = concreteRevision(m, revision, table);
    SFAtomics *held = number > 0 ? sf::holdRevision(g, m, number, true) : nullptr;
    if (!held) return SF_E_REVISION_UNKNOWN;
    QZStatus st;
    double elapsed = 0.0;
    if (m->language == SF_LANG_PYTHON) {
        KIVPY_EXTENSION *ext = g->pythonExt;
        if (!ext || !ext->ExecPython) {
            st = SF_E_NO_PYTHON;
        } else {
            st = execPython(g, ext, env, entryName, m, number, table);
        }
    } else {
        void *fn = m->language == SF_LANG_C ? referencedCEntry(m, number, entryName, table) : nullptr;
        if (!fn) {
            st = SF_E_ENTRY_NOT_FOUND;
        } else {
            double start = monotonicSeconds();
            st = execCompiled(env, m, fn, table, true);
            elapsed = monotonicSeconds() - start;
        }
    }
    sf::releaseRevision(held, elapsed);
    return st;
}

SF_EXPORT void *findEntrypoint(SF_ENV_INT *, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                               SFSym_h) {
    SF_GCB *g = load(&gcb);
    if (!g || !m || sfRevIsDelPending(g, m, revision)) return nullptr;
    if (m->language != SF_LANG_C) return nullptr;  // VX4 entry points need the VX4 compiler
    SF_C_ENTRY *e = getCEntryPt(m, static_cast<uint32_t>(revision), entryName);
    return e ? e->entryFn : nullptr;
}

SF_EXPORT void *getEntryPoint(SF_MODULE_CONTEXT *m, const char *entryName) {
    SF_C_ENTRY *e = getCEntryPt(m, 0, entryName);
    return e ? e->entryFn : nullptr;
}

SF_EXPORT QZStatus sfCancel(SF_ENV_INT *env) {
    if (!env || !qzAtomicSet(&env->cancelFlag, 0, 1)) return QZ_OK;
    QZAttn *attn = env->attention;
    if (!attn) return QZ_OK;
    while (void *item = attn->qzAttnQuery(attn, 0x4000000u))
        if (attn->qzAttnAck(attn, 0x800000u, item) != QZ_OK) break;
    return QZ_OK;
}

SF_EXPORT QZStatus xCall(SF_ENV_INT *env, SF_USER_CONTEXT *ctx, const char *moduleName, uint32_t revision,
                         const char *entryName, SFSym_h table) {
    if (!env || !ctx || !moduleName) return SF_E_MODULE_UNKNOWN;
    SF_MODULE_CONTEXT *m = nullptr;
    sf::lockContexts();
    for (int32_t i = 0; i < ctx->numRegEntries && ctx->nameRegistry; ++i) {
        const char *name = ctx->nameRegistry[i].name;
        if (name && std::strcmp(name, moduleName) == 0) {
            m = ctx->nameRegistry[i].module;
            break;
        }
    }
    sf::unlockContexts();
    if (!m) return SF_E_MODULE_UNKNOWN;
    SF_GCB *g = env->gcb;
    int32_t number = concreteRevision(m, static_cast<int32_t>(revision), nullptr);
    // Calls between modules count no hit but keep their callee alive.
    SFAtomics *held = number > 0 ? sf::holdRevision(g, m, number, false) : nullptr;
    if (!held) return SF_E_CALLEE_NOT_FOUND;
    void *fn = m->language == SF_LANG_C ? referencedCEntry(m, number, entryName, nullptr) : nullptr;
    QZStatus st = fn ? execCompiled(env, m, fn, table, false) : SF_E_CALLEE_NOT_FOUND;
    sf::releaseRevision(held, 0.0);
    return st;
}

SF_EXPORT void sfGetKIVContext(SF_KIV_CONTEXT *context) {
    if (!context) return;
    SF_GCB *g = load(&gcb);
    context->gcb = g;
    context->transactionPool = nullptr;
    if (!g) return;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    SF_ENV_INT *env = self ? sfGetSfeByThreadHandle(g, self) : nullptr;
    if (env) context->transactionPool = env->transactionPool;
}

}  // extern "C"
