// Executing an entry point: the hand-off of a table to its worker, the run
// on the worker with its reference, hit and latency accounting, the guarded
// call into compiled code, interrupts, and the externs of generated code
// (module-to-module calls and the worker's context).
#include "core/sf_callpool.h"
#include "core/sf_clock.h"
#include "core/sf_guard.h"
#include "core/sf_internal.h"
#include "core/sf_lifetime.h"
#include "core/sf_handoff.h"
#include "core/sf_worker_loss.h"
#include "core/sf_pyengine.h"
#include "core/sf_roads.h"
#include "core/sf_symservice.h"

#include <qzext_cg.h>
#include <sf_cmodule.h>

#include <csetjmp>
#include <cstring>

namespace {
using sf::load;

// The worker whose line of a revision's record this call counts on: the
// environment's, when the calling thread is that worker's (each line has
// one writer); -1 otherwise, for the record's shared counts.
int32_t countingWorker(const SF_ENV_INT *env, const QZThread *self) {
    const WorkerSlot *w = env->worker;
    return (w && self && w->thread == self) ? env->threadNdx : -1;
}

// The number that revision 0 stands for: the one the table was made for,
// else the newest revision now. One execution references, runs and
// releases that same number even when a publish lands meanwhile.
int32_t concreteRevision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, SFSym_h table) {
    if (revision != 0) return revision;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    if (t && t->moduleCtx == m && t->resolvedRevision > 0) return t->resolvedRevision;
    return sf::newestRevisionNumberOf(g, m);
}

// The entry record of a C entry point of a revision this execution holds a
// reference on: found even when the revision was marked for deletion after
// the reference was taken, since the reference keeps it alive. *code gets the
// revision's compiled module, whose code an interrupt may leave. The table's
// own revision needs no walk; any other is found by the revisions' owner.
const SF_C_ENTRY *referencedCEntry(SF_MODULE_CONTEXT *m, int32_t number, const char *name, SFSym_h table,
                                   const QZGModule **code) {
    if (!name) return nullptr;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    bool own = t && t->moduleCtx == m && t->resolvedRev && t->resolvedRevision == number;
    SF_REVISION *r = own ? t->resolvedRev : sf::findRevision(m, number);
    if (!r) return nullptr;
    *code = static_cast<const QZGModule *>(r->compiledModule);
    if (own && t->resolvedEntry && name == t->entryIdentity) return t->resolvedEntry;
    const SF_C_REVISION *c = reinterpret_cast<const SF_C_REVISION *>(r);
    for (int32_t i = 0; c->cEntries && i < c->cEntryCount; ++i)
        if (c->cEntries[i].name && std::strcmp(c->cEntries[i].name, name) == 0) return &c->cEntries[i];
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
    QZThread *self;
    bool bracket;  // an execution of the table's own entry, not a call between modules
    QZEDSC_EXEC *block;    // VX4: the instance's block, whose error exit returns here
    uint32_t *jumpStatus;  // VX4: the status the error exit delivered, 0 when the call returned
    QZStatus operator()() {
        // Read once the guard hears interrupts: one that reached the thread
        // before found it outside such a guard and is not delivered again.
        if (self->qzThreadIsInterrupted(self)) return SF_E_INTERRUPTED;
        // A VX4 routine reads the table's indicators, also when another
        // module calls it: its table is prepared and read back either way.
        const bool prepare = bracket || block;
        if (prepare) sfSymOnExecBefore(table, 0);
        if (block) {
            // The routine runs on this worker's instance, which the table
            // names only for the call: the strings the table made above
            // stay in the context the table holds for them.
            SFSymTable *t = static_cast<SFSymTable *>(table);
            struct QZEDS *ownEnv = t->vx4Compiler;
            struct QZEDSC_EXEC *ownExec = t->vx4ExecContext;
            t->vx4Compiler = block->env;
            t->vx4ExecContext = block;
            // The jump point lives in this frame, inside the guard: the
            // error exit never leaves the guard's frame on the thread.
            QZEDJumpArea area;
            block->thread = self;
            block->jumpBuffer = &area;
            int rc = sigsetjmp(area.jb, 0);
            if (rc == 0) fn(env, m, table);
            block->jumpBuffer = nullptr;
            block->thread = nullptr;
            t->vx4Compiler = ownEnv;
            t->vx4ExecContext = ownExec;
            if (rc != 0) {
                *jumpStatus = static_cast<uint32_t>(rc);
                return QZ_OK;
            }
        } else {
            fn(env, m, table);
        }
        return prepare ? static_cast<QZStatus>(sfSymOnExecAfter(table)) : QZ_OK;
    }
};

// The call into compiled code. An interrupt ends it: before the call, by
// unwinding it while it runs the module's own code, or after it returned;
// the outermost call acknowledges the interrupt once, clears it, and reports
// it. A call between modules leaves the interrupt set, so that its caller's
// code is ended too.
QZStatus execCompiled(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, void *fn, const QZGModule *code,
                      SFSym_h table, bool bracket, QZEDSC_EXEC *block = nullptr, uint32_t *jumpStatus = nullptr) {
    SF_GCB *g = env->gcb;
    if (!self) return SF_E_NO_RECOVERY;
    // An interrupt left over from an earlier request of this worker (it ended
    // before the interrupt landed) is dropped, not taken for this one's.
    if (bracket) sf::settleInterrupts(env, self);
    const uint32_t request = load(&env->requestSeq);
    CompiledCall call{reinterpret_cast<SF_C_WRAPPER>(fn), env, m, table, self, bracket, block, jumpStatus};
    sf::Guard guard = sf::unwindGuard(self, g->cgJnl, U"Exception encountered during in-memory codestream execution.",
                                      SF_E_EXEC_EXCEPTION);
    if (code && code->code) {
        guard.codeBegin = reinterpret_cast<uintptr_t>(code->code);
        guard.codeEnd = guard.codeBegin + code->codeSize;
    }
    guard.interruptFor = &env->interruptSeq;
    guard.request = request;
    bool excepted = false;
    // What the module took from its call pool goes once the outputs have been
    // copied, whatever ended the call; a call between modules hands its
    // outputs to its caller as they are, so they go with the caller's call.
    const sf::CallMark mark = bracket ? sf::markCallPool(env) : sf::CallMark{};
    QZStatus st = sf::guarded(guard, call, &excepted);
    sf::rewindCallPool(env, mark);
    if (excepted || !self->qzThreadIsInterrupted(self)) return st;
    if (!sf::interruptMeantFor(&env->interruptSeq, request)) return st;
    if (bracket) {
        sfCancel(env);
        self->qzThreadClearInterrupt(self);
        for (;;) {
            uint64_t old = load(&env->cancelFlag);
            if (qzAtomicSet(&env->cancelFlag, old, 0)) break;
        }
    }
    return SF_E_INTERRUPTED;
}

}  // namespace

namespace sf {
QZStatus execCompiledCall(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, void *fn, const QZGModule *code,
                          SFSym_h table, bool bracket, QZEDSC_EXEC *block, uint32_t *jumpStatus) {
    *jumpStatus = 0;
    return execCompiled(env, self, m, fn, code, table, bracket, block, jumpStatus);
}
}  // namespace sf

namespace {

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
    sf::SavedRequest saved;
    sf::saveRequest(env, &saved);
    sf::setRunFields(env, t->moduleCtx ? t->moduleCtx->owner : nullptr, t->moduleCtx,
                     static_cast<int32_t>(t->revision), t->entryPoint, t);
    QZStatus st = execRoutineName(env, t->moduleCtx, static_cast<int32_t>(t->revision), t->entryPoint, t);
    sf::restoreRequest(env, &saved);
    return st;
}
}  // namespace

extern "C" {

static QZStatus execute(SFSym_h table) {
    SF_GCB *g = sfSymGetGCB(table);
    if (!g) return SF_E_REVISION_UNKNOWN;
    SF_MODULE_CONTEXT *m = sfSymGetModuleContext(table);
    int32_t revision = concreteRevision(g, m, static_cast<int32_t>(sfSymGetRevision(table)), table);
    // A revision marked for deletion is refused by the worker, which takes
    // its reference only on a live revision: the caller needs no walk of its own.
    if (revision <= 0) return SF_E_REVISION_UNKNOWN;
    SF_EXEC_REQUEST req{0, table, {nullptr, nullptr}};
    uint64_t result = SF_E_HOP_FAILED;
    if (g->qzPtr->qzRunOnQZThread(g->qzPtr, scheduleExecution, &req, &result) != QZ_OK) return SF_E_HOP_FAILED;
    return static_cast<QZStatus>(result);
}

// The table is checked against the live service before it is read: a
// destroyed table, or one of a service that shut down, is answered.
SF_EXPORT QZStatus sfExecute(SFSym_h table) {
    sf::Claim c;
    const SFSymTable *t = static_cast<const SFSymTable *>(table);
    QZStatus st = sf::enterTable(t, &c);
    if (st != QZ_OK) return st;
    st = execute(table);
    sf::leave(&c);
    return st;
}

// One execution of a table that this caller has taken: on its own worker in
// place, else handed to the table's worker or to one borrowed for the call.
static QZStatus executeTaken(SF_EXEC_REQUEST *req, SFSymTable *t) {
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
    QZStatus st = sfsym::workerOf(t, &env, &index, &w, &borrowedHere);
    if (st != QZ_OK) return st;
    // The entry's name as the revision spells it, when the table knows it:
    // the worker shows the same address while it runs, and so writes nothing.
    sfsym::fillRunFields(t, env, t->entryIdentity ? t->entryIdentity : t->entryPoint);
    // Data that an earlier execution left in the worker goes to its cleanup
    // before the slot is replaced, instead of being lost with nothing freed.
    if (env->userExt.pfnCleanup) env->userExt.pfnCleanup(&env->userExt);
    if (env->userExt.pData != req->userExt.pData || env->userExt.pfnCleanup != req->userExt.pfnCleanup)
        env->userExt = req->userExt;
    req->userExt.pfnCleanup = nullptr;
    st = sf::handOff(w, sf::Request::Execute, t);
    if (borrowedHere) sfReturnThread(g, index);
    return st;
}

SF_EXPORT uint64_t scheduleExecution(void *arg) {
    SF_EXEC_REQUEST *req = static_cast<SF_EXEC_REQUEST *>(arg);
    SFSymTable *t = static_cast<SFSymTable *>(req->table);
    // One execution of a table at a time: a second one would overwrite the
    // running request's fields and wait for a Done that is not its own.
    uint32_t idle = 0;
    if (!__atomic_compare_exchange_n(&t->executing, &idle, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return SF_E_TABLE_BUSY;
    QZStatus st = executeTaken(req, t);
    __atomic_store_n(&t->executing, 0u, __ATOMIC_RELEASE);
    return st;
}

SF_EXPORT QZStatus execRoutineName(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                                   SFSym_h table) {
    SF_GCB *g = env->gcb;
    int32_t number = concreteRevision(g, m, revision, table);
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    SFSymTable *t = static_cast<SFSymTable *>(table);
    sf::HeldRevision held =
        sf::holdRevisionOnWorker(g, m, number, true, countingWorker(env, self), t ? &t->revisionCache : nullptr);
    if (!held.record) return SF_E_REVISION_UNKNOWN;
    QZStatus st;
    double elapsed = 0.0;
    if (m->language == SF_LANG_PYTHON) {
        KIVPY_EXTENSION *ext = g->pythonExt;
        if (!ext || !ext->ExecPython) {
            st = SF_E_NO_PYTHON;
        } else {
            st = execPython(g, ext, env, entryName, m, number, table);
        }
    } else if (m->language == SF_LANG_VX4) {
        const bool outsideRun = !sf::requestRunning(load(&env->requestSeq));
        sf::nextRequestNumber(env);
        st = sf::vx4Execute(env, self, m, number, entryName, table, true, &elapsed);
        if (outsideRun) sf::endRun(env);
    } else {
        const QZGModule *code = nullptr;
        const SF_C_ENTRY *e = m->language == SF_LANG_C ? referencedCEntry(m, number, entryName, table, &code) : nullptr;
        void *fn = e ? e->entryFn : nullptr;
        if (!fn) {
            st = SF_E_ENTRY_NOT_FOUND;
        } else {
            // An interrupt finds the running entry point by the revision's
            // own copy of its name, which lives while this call holds it.
            // The request's number first: an interrupter that matched the
            // name reads it to say which request its interrupt is for.
            // A call made outside the worker loop shows its worker idle again after.
            const bool outsideRun = !sf::requestRunning(load(&env->requestSeq));
            sf::nextRequestNumber(env);
            if (load(&env->entryName) != e->name) sf::store(&env->entryName, e->name);
            uint64_t start = sf::clockTicks();
            st = execCompiled(env, self, m, fn, code, table, true);
            elapsed = sf::secondsBetween(start, sf::clockTicks());
            if (outsideRun) sf::endRun(env);
        }
    }
    sf::releaseHeldRevision(held, elapsed);
    return st;
}

SF_EXPORT void *findEntrypoint(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                               SFSym_h table) {
    SF_GCB *g = load(&gcb);
    if (!g || !m || sfRevIsDelPending(g, m, revision)) return nullptr;
    if (m->language == SF_LANG_VX4) return sf::vx4ClientFunction(env, m, revision, entryName, table);
    if (m->language != SF_LANG_C) return nullptr;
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
    int32_t number = concreteRevision(g, m, static_cast<int32_t>(revision), nullptr);
    // Calls between modules count no hit but keep their callee alive.
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    sf::HeldRevision held = sf::holdRevisionOnWorker(g, m, number, false, countingWorker(env, self));
    if (!held.record) return SF_E_CALLEE_NOT_FOUND;
    QZStatus st;
    if (m->language == SF_LANG_VX4) {
        // The callee runs on its own instance on this worker, which the
        // table names only for the call.
        double elapsed = 0.0;
        st = table ? sf::vx4Execute(env, self, m, number, entryName, table, false, &elapsed) : SF_E_CALLEE_NOT_FOUND;
        if (st == SF_E_ENTRY_NOT_FOUND || st == SF_E_REVISION_UNKNOWN) st = SF_E_CALLEE_NOT_FOUND;
    } else {
        const QZGModule *code = nullptr;
        const SF_C_ENTRY *e =
            m->language == SF_LANG_C ? referencedCEntry(m, number, entryName, nullptr, &code) : nullptr;
        void *fn = e ? e->entryFn : nullptr;
        st = fn ? execCompiled(env, self, m, fn, code, table, false) : SF_E_CALLEE_NOT_FOUND;
    }
    sf::releaseHeldRevision(held, 0.0);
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
    if (env) context->transactionPool = env->callPool ? env->callPool : env->transactionPool;
}

}  // extern "C"
