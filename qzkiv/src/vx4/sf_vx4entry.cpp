// VX4 entry points and instances at run time: finding a revision and the
// method (and its client function) a table names on the calling worker's
// instance, the string context a table takes from its worker's instance, one
// call with its jump point and the recompile road after a run-time error or an
// interrupt, the prologue and epilogue calls, the compiler's three callbacks
// and the module error log.
#include "vx4/sf_vx4.h"
#include "core/sf_clock.h"
#include "core/sf_guard.h"
#include "core/sf_guestmem.h"
#include "core/sf_guestthread.h"
#include "core/sf_handoff.h"
#include "args/sfsym_internal.h"

#include <sf_utils.h>

#include <qzed_exec.h>

#include <csetjmp>
#include <cstring>
#include <ctime>

namespace {
const char kSfSource[] = "qzsfVX4";

using sf::load;
using sf::store;

typedef void (*BlockFn)(QZEDSC_EXEC *block);

// A prologue or epilogue call: the method, the instance's block and the
// code an interrupt may leave, and which interrupts end it. Plain data, so
// that a guest thread can take its own copy.
struct BlockRun {
    SF_GCB *g;
    BlockFn fn;
    QZEDSC_EXEC *block;
    uintptr_t codeBegin;
    uintptr_t codeEnd;
    const uint32_t *interruptFor;  // NULL: any interrupt of the thread
    uint32_t request;
    uint32_t jumped;               // the status the run time's error exit delivered
};

// The body of a prologue or epilogue call: a jump point of its own inside
// the guarded frame, so that the run time's error exit never leaves the
// guard's frame behind. No object here has a destructor.
struct BlockCall {
    BlockRun *run;
    QZThread *self;
    QZStatus operator()() {
        // Read once the guard hears interrupts: one that reached the thread
        // before found it outside such a guard and is not delivered again.
        if (self->qzThreadIsInterrupted(self) && sf::interruptMeantFor(run->interruptFor, run->request))
            return SF_E_INTERRUPTED;
        QZEDSC_EXEC *block = run->block;
        QZEDJumpArea area;
        block->thread = self;
        block->jumpBuffer = &area;
        int rc = sigsetjmp(area.jb, 0);
        if (rc == 0)
            run->fn(block);
        else
            run->jumped = static_cast<uint32_t>(rc);
        block->jumpBuffer = nullptr;
        block->thread = nullptr;
        return QZ_OK;
    }
};

QZStatus guardedBlock(BlockRun *run, QZThread *self) {
    BlockCall call{run, self};
    sf::Guard guard =
        sf::unwindGuard(self, run->g->cgJnl, U"Exception encountered in a VX4 initialisation or termination method.",
                        SF_E_EXEC_EXCEPTION);
    guard.codeBegin = run->codeBegin;
    guard.codeEnd = run->codeEnd;
    guard.interruptFor = run->interruptFor;
    guard.request = run->request;
    return sf::guarded(guard, call);
}

// On a worker the method runs in place. Between requests (a publish's or a
// rebuild's compile) it is a request of its own that shows the module, the
// revision and the method's name, so that an interrupt addressed to "init"
// or "term" finds it; inside a request (a publish from running code) it is
// part of that request and ends with its interrupts.
QZStatus blockOnWorker(SF_ENV_INT *env, QZThread *self, BlockRun *run, SF_MODULE_CONTEXT *m, int32_t number,
                       const char *name) {
    run->interruptFor = &env->interruptSeq;
    const uint32_t running = load(&env->requestSeq);
    if (sf::requestRunning(running)) {
        run->request = running;
        return guardedBlock(run, self);
    }
    SF_MODULE_CONTEXT *shownModule = load(&env->moduleCtx);
    const int32_t shownRevision = load(&env->revision);
    char *shownEntry = load(&env->entryName);
    store(&env->moduleCtx, m);
    store(&env->revision, number);
    store(&env->entryName, const_cast<char *>(name));
    run->request = sf::nextRequestNumber(env);
    sf::settleInterrupts(env, self);
    QZStatus st = guardedBlock(run, self);
    sf::endRun(env);
    store(&env->entryName, shownEntry);
    store(&env->revision, shownRevision);
    store(&env->moduleCtx, shownModule);
    // What an interrupt of the method left is not for what follows it.
    sf::settleInterrupts(env, self);
    return st;
}

// A guest thread's run of a termination method: any interrupt of the
// thread is meant for it.
QZStatus guestBlock(void *arg) {
    BlockRun *run = static_cast<BlockRun *>(arg);
    QZThread *self = run->g->qzPtr->qzThreadSelf(run->g->qzPtr);
    if (!self) return SF_E_NO_RECOVERY;
    // Read now, not by the method's first frame (reading it may allocate).
    qzed_stackfloor();
    return guardedBlock(run, self);
}

using sf::monotonicMs;

void logTerm(SF_GCB *g, uint32_t level, uint32_t code, SF_MODULE_CONTEXT *m, int32_t number, int64_t ms) {
    if (!sfLevelOn(g->logger, level)) return;
    QZChar *owned = nullptr;
    const QZChar *name = sf::nameForLog(g, m ? m->name : nullptr, U"<no display name>",
                                        U"runBlockMethod: Error transcoding module context name to QZChar.", &owned);
    SF_LOG(g, level, code, name, static_cast<int64_t>(number), ms);
    sf::releaseName(g, owned);
}

// Off the workers (the collector, the shutdown, a host's thread) a
// termination method runs on a guest thread, for its time limit at most:
// no service thread waits on guest code for ever. SF_E_TERM_ABANDONED when
// its thread still runs it, so that nothing it uses may be freed.
QZStatus blockOnGuestThread(SF_GCB *g, BlockRun *run, SF_MODULE_CONTEXT *m, int32_t number) {
    const uint64_t begun = monotonicMs();
    QZStatus st = QZ_OK;
    switch (sf::runGuestThread(g, guestBlock, run, sizeof *run, sf::termTimeLimitMs(), m, number, &st)) {
    case sf::GuestEnd::finished:
        if (st == SF_E_INTERRUPTED || run->jumped == SF_E_VX4_CANCELLED)
            logTerm(g, LogLevel_Warn, SF_W_TERM_CUT_SHORT, m, number, static_cast<int64_t>(monotonicMs() - begun));
        return st;
    case sf::GuestEnd::cutShort:
        logTerm(g, LogLevel_Warn, SF_W_TERM_CUT_SHORT, m, number, static_cast<int64_t>(monotonicMs() - begun));
        return st;
    case sf::GuestEnd::abandoned:
        logTerm(g, LogLevel_Error, SF_E_TERM_ABANDONED, m, number, 0);
        return SF_E_TERM_ABANDONED;
    case sf::GuestEnd::notRun:
        break;
    }
    logTerm(g, LogLevel_Warn, SF_W_TERM_NOT_RUN, m, number, 0);
    return SF_W_TERM_NOT_RUN;
}

// The rebuild of this worker's instance of revision r, which a run-time
// error or an interrupt broke, from the revision's own source, under a guard
// of its own.
struct RecompileBody {
    SF_ENV_INT *env;
    QZStatus operator()() { return sf::compileVX4(env); }
};

QZStatus rebuildInstance(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, SF_VX4_REVISION *r) {
    SF_GCB *g = env->gcb;
    QZChar *source = nullptr;
    if (!r->head.source || chars2QZChars(g, r->head.source, &source, g->Pool) != QZ_OK || !source)
        return SF_E_TRANSCODE;
    sf::SavedRequest saved;
    sf::saveRequest(env, &saved);
    sf::setModule(env, m);
    env->publishTag = r->head.publishTag;
    env->publishOptions = 0;
    env->isRecompile = 1;
    env->internalUse = m->internalUseOnly;
    env->sourceQZ = source;
    env->vx4Source = r->head.source;
    sf::vx4Target(env) = r;
    // The module's messages are left as they are: a host may be reading
    // them, and only a publish replaces them (a rebuild of a source that
    // compiled once adds none).
    RecompileBody body{env};
    QZStatus st = sf::guarded(
        sf::unwindGuard(self, g->cgJnl, U"Exception encountered during VX4 recompile.", SF_E_COMPILE_EXCEPTION), body);
    sf::vx4Target(env) = nullptr;
    sf::restoreRequest(env, &saved);
    g->Pool->qzmRelease(g->Pool, source);
    return st;
}

// Gives this worker a new instance of revision r in place of one a call left
// broken (its epilogue never ran, and what the call made is still held by it).
// Past the limit of run-time errors, or when the rebuild fails, the revision
// is marked for deletion instead. An interrupt is not the module's fault and
// does not count towards the limit.
QZStatus replaceInstance(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, int32_t number, SF_VX4_REVISION *r,
                         bool countsAsError) {
    SF_GCB *g = env->gcb;
    SF_VX4_INSTANCE *inst = &r->vx4Instances[env->threadNdx];
    if (inst->execContext) inst->execContext->flags |= QZED_XF_HOST_ERROR;
    if (countsAsError) {
        int32_t count = __atomic_add_fetch(&r->head.recompileCount, 1, __ATOMIC_ACQ_REL);
        if (count > load(&g->vx4MaxRecompileCount)) {
            sfRevSetDelPending(g, m, number);
            return SF_E_VX4_RECOMPILE_LIMIT;
        }
    }
    sfDeleteVX4ModuleFromThread(g, m, &r->head, env->threadNdx);
    if (rebuildInstance(env, self, m, r) == QZ_OK) return SF_E_VX4_RECOMPILED;
    sfRevSetDelPending(g, m, number);
    return SF_E_VX4_RECOMPILE_FAILED;
}

// The worker's own call has ended and its instance is to be rebuilt: the
// rebuild is no part of the call, and the worker shows a request of its own
// while it runs, so that the host's further interrupts of the call (a host
// interrupts until the call answers) neither end the rebuild nor outlive it.
void leaveCall(SF_ENV_INT *env, QZThread *self) {
    store(&env->entryName, static_cast<char *>(nullptr));
    sf::nextRequestNumber(env);
    sf::settleInterrupts(env, self);
}

// After the run time's error exit ended a call: the revision counts one more
// error and the worker's instance is replaced.
QZStatus afterRuntimeError(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, int32_t number, SF_VX4_REVISION *r,
                           uint32_t jump, bool bracket) {
    if (jump == 0x867FD00Cu && m->owner) sfConnCheck(m->owner);
    if (bracket) leaveCall(env, self);
    QZStatus status = replaceInstance(env, self, m, number, r, true);
    // A guest allocation that was refused names itself rather than the rebuild.
    if (status == SF_E_VX4_RECOMPILED && (jump == QZED_E_NOMEM || jump == QZ_E_NOMEM)) status = SF_E_GUEST_NO_MEMORY;
    sfLogModuleError(env, m, number, status);
    return status;
}

// After an interrupt ended the worker's own call (not one between modules,
// whose caller's code the interrupt still has to end): the jump out skipped
// the method's releases, so what the call made (a filled hash, say) is still
// held by the instance, and the worker gets a new one. Once the service shuts
// down (its interrupt ends every call) the broken instance only waits to be
// freed.
void afterInterrupt(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, int32_t number, SF_VX4_REVISION *r) {
    if (load(&env->gcb->shuttingDown)) {
        SF_VX4_INSTANCE *inst = &r->vx4Instances[env->threadNdx];
        if (inst->execContext) inst->execContext->flags |= QZED_XF_HOST_ERROR;
        return;
    }
    leaveCall(env, self);
    QZStatus replaced = replaceInstance(env, self, m, number, r, false);
    if (replaced != SF_E_VX4_RECOMPILED) sfLogModuleError(env, m, number, replaced);
}

}  // namespace

namespace sf {

QZStatus runBlockMethod(SF_GCB *g, SF_VX4_INSTANCE *inst, int32_t index, SF_MODULE_CONTEXT *m, int32_t number) {
    if (!inst || !inst->execContext || !inst->methods || index < 0 || index >= inst->numMethods) return QZ_E_INVALID;
    void *fn = inst->methods[index].fn;
    if (!fn) return QZ_OK;  // the compiler made no code for it
    const bool term = inst->methodSet && index == inst->methodSet->termIndex;
    BlockRun run{g, reinterpret_cast<BlockFn>(fn), inst->execContext, 0, 0, nullptr, 0, 0};
    if (inst->nativeModule && inst->nativeModule->code) {
        run.codeBegin = reinterpret_cast<uintptr_t>(inst->nativeModule->code);
        run.codeEnd = run.codeBegin + inst->nativeModule->codeSize;
    }
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    SF_ENV_INT *env = self ? sfGetSfeByThreadHandle(g, self) : nullptr;
    QZStatus st;
    if (env)
        st = blockOnWorker(env, self, &run, m, number, term ? kTermMethodName : kInitMethodName);
    else if (term)
        st = blockOnGuestThread(g, &run, m, number);
    else
        st = self ? guardedBlock(&run, self) : SF_E_NO_RECOVERY;
    if (st == SF_E_TERM_ABANDONED) return st;
    // A method that did not end by itself left the program half way.
    if (st != QZ_OK || run.jumped) inst->execContext->flags |= QZED_XF_HOST_ERROR;
    if (st == SF_E_INTERRUPTED || run.jumped == SF_E_VX4_CANCELLED) return SF_E_INTERRUPTED;
    return run.jumped ? run.jumped : st;
}

SF_VX4_METHOD *findVX4Method(SF_VX4_INSTANCE *inst, const char *entryName, SFSym_h table) {
    if (!inst || !inst->methods || !entryName) return nullptr;
    for (int32_t i = 0; i < inst->numMethods; ++i) {
        SF_VX4_METHOD *rec = &inst->methods[i];
        if (!rec->entry || nameCmpVX4Method(rec->name, entryName) != 0) continue;
        if (!rec->overloaded || !table) return rec;
        if (sfSymCompareSignatures(table, rec)) return rec;
    }
    return nullptr;
}

QZStatus vx4Execute(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, int32_t number, const char *entryName,
                    SFSym_h table, bool bracket, double *elapsed) {
    *elapsed = 0.0;
    SFSymTable *t = static_cast<SFSymTable *>(table);
    if (!t) return SF_E_MISSING_ARG;
    // The table's own revision needs no walk of the list.
    SF_REVISION *rev = (t->moduleCtx == m && t->resolvedRev && t->resolvedRevision == number) ? t->resolvedRev
                                                                                               : findRevision(m, number);
    if (!rev) return SF_E_REVISION_UNKNOWN;
    SF_VX4_REVISION *r = asVX4(rev);
    int32_t w = env->threadNdx;
    if (w < 0 || w >= r->workerCount || !r->vx4Instances) return SF_E_REVISION_UNKNOWN;
    SF_VX4_INSTANCE *inst = &r->vx4Instances[w];
    if (!inst->execContext) return SF_E_REVISION_UNKNOWN;
    // The table's own method is where the table found it last time when that
    // record holds the revision's own copy of the name asked for (so the
    // names match) and no other entry shares the name (overloads are chosen
    // by the table's signature, which may have changed since). A call between
    // modules names its callee in a table that is not the callee's.
    SF_VX4_METHOD *rec = nullptr;
    const int32_t at = t->vx4MethodAt;
    if (bracket && entryName && inst->methods && at >= 0 && at < inst->numMethods) {
        SF_VX4_METHOD *hinted = &inst->methods[at];
        if (hinted->identity == entryName && hinted->entry && !hinted->overloaded) rec = hinted;
    }
    if (!rec) {
        rec = findVX4Method(inst, entryName, table);
        if (bracket && rec && !rec->overloaded) t->vx4MethodAt = static_cast<int32_t>(rec - inst->methods);
    }
    if (!rec || !rec->clientFunction) return SF_E_ENTRY_NOT_FOUND;
    // An interrupt finds this call by the revision's own copy of the name.
    if (bracket && rec->identity && load(&env->entryName) != rec->identity)
        store(&env->entryName, const_cast<char *>(rec->identity));
    uint32_t jump = 0;
    const uint64_t refused = guestRefusals(env);
    uint64_t start = clockTicks();
    QZStatus st =
        execCompiledCall(env, self, m, rec->clientFunction, inst->nativeModule, table, bracket, inst->execContext, &jump);
    *elapsed = secondsBetween(start, clockTicks());
    // A refused allocation ends the call as out of memory, whatever the
    // guest made of the failure.
    if (st == QZ_OK && guestRefusals(env) != refused) jump = QZED_E_NOMEM;
    if (jump == 0) {
        // Unwound out of the module's code: the guard has answered the
        // interrupt already.
        if (st == SF_E_INTERRUPTED && bracket) afterInterrupt(env, self, m, number, r);
        return st;
    }
    // An interrupt that the program heard itself (its loops test the cancel
    // flag and the thread's attention) ends the call like any interrupt.
    if (jump == SF_E_VX4_CANCELLED || load(&env->cancelFlag) != 0 || (self && self->qzThreadIsInterrupted(self))) {
        if (bracket) {
            sfCancel(env);
            if (self) self->qzThreadClearInterrupt(self);
            for (;;) {
                uint64_t old = load(&env->cancelFlag);
                if (qzAtomicSet(&env->cancelFlag, old, 0)) break;
            }
            afterInterrupt(env, self, m, number, r);
        }
        return SF_E_INTERRUPTED;
    }
    return afterRuntimeError(env, self, m, number, r, jump, bracket);
}

}  // namespace sf

extern "C" {

SF_EXPORT SF_REVISION *findVX4Revision(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision) {
    if (!g || !m || sfRevIsDelPending(g, m, revision) != 0 || m->language != SF_LANG_VX4) return nullptr;
    return sf::findRevision(m, revision);
}

SF_EXPORT void *getVX4EntryPt(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                              SFSym_h table) {
    if (!env || !m) return nullptr;
    SF_REVISION *rev = findVX4Revision(env->gcb, m, revision);
    if (!rev) return nullptr;
    SF_VX4_REVISION *r = sf::asVX4(rev);
    if (env->threadNdx < 0 || env->threadNdx >= r->workerCount || !r->vx4Instances) return nullptr;
    return sf::findVX4Method(&r->vx4Instances[env->threadNdx], entryName, table);
}

}  // extern "C"

namespace sf {
bool vx4TableContext(SF_REVISION *r, int32_t worker, bool strings, SF_VX4_HOME **home, QZEDS **env,
                     QZEDSC_EXEC **exec) {
    *home = nullptr;
    *env = nullptr;
    *exec = nullptr;
    SF_VX4_REVISION *vr = asVX4(r);
    if (!vr->vx4Instances || worker >= vr->workerCount) return false;
    if (!strings) return true;
    *home = holdHome(&vr->vx4Instances[worker]);
    QZEDSC_EXEC *block = *home ? vr->vx4Instances[worker].execContext : nullptr;
    *exec = block;
    *env = block ? block->env : nullptr;
    return true;
}

void *vx4ClientFunction(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, const char *entryName,
                        SFSym_h table) {
    auto *rec = static_cast<SF_VX4_METHOD *>(getVX4EntryPt(env, m, revision, entryName, table));
    return rec ? rec->clientFunction : nullptr;
}
}  // namespace sf

extern "C" {

SF_EXPORT void *sfQZEDSQGetConHandle(void *, void *) {
    SF_GCB *g = load(&gcb);
    if (!g) return nullptr;
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    SF_ENV_INT *env = self ? sfGetSfeByThreadHandle(g, self) : nullptr;
    if (env) {
        SF_USER_CONTEXT *user = load(&env->userCtx);
        SF_MODULE_CONTEXT *m = load(&env->moduleCtx);
        // A compile runs without a user context of its own: the module's owner is it.
        if (!user && m) user = m->owner;
        if (user) return load(&user->tsDbc);
    }
    return load(&g->tsDbc);
}

SF_EXPORT int32_t ErrorMsgHandler(void *data, const QZChar *sqlState, int32_t code, uint64_t, uint64_t,
                                  va_list args) {
    TSDiagMgr *d = static_cast<TSDiagMgr *>(data);
    if (code == 0 || !d) return 0;
    d->addRecV(d, sqlState ? sqlState : U"HY000", code, nullptr, code, args);
    return 0;
}

SF_EXPORT int32_t sfQZEDSQErrorMsgV(void *, const QZChar *sqlState, ...) {
    SF_GCB *g = load(&gcb);
    if (!g || !sqlState || !sfLevelOn(g->logger, LogLevel_Debug)) return 0;
    QZChar text[] = U"SQLSTATE = .....";
    const size_t at = 11;
    for (size_t i = 0; i < 5 && sqlState[i]; ++i) text[at + i] = sqlState[i];
    SF_LOG_TEXT(g, LogLevel_Debug, text);
    return 0;
}

SF_EXPORT void sfLogModuleError(SF_ENV_INT *env, SF_MODULE_CONTEXT *m, int32_t revision, uint32_t code) {
    SF_GCB *g = env ? env->gcb : load(&gcb);
    if (!g || !m || !sfLevelOn(g->logger, LogLevel_Error)) return;
    QZChar *owned = nullptr;
    const QZChar *name = sf::nameForLog(g, m->name, U"<no display name>",
                                        U"sfLogModuleError: Error transcoding module context name to QZChar.", &owned);
    SF_LOG(g, LogLevel_Error, code, name, static_cast<int64_t>(revision));
    sf::releaseName(g, owned);
}

}  // extern "C"
