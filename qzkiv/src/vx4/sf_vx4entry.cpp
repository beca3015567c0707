// VX4 entry points and instances at run time: finding a revision and the
// method (and its client function) a table names on the calling worker's
// instance, the string context a table takes from its worker's instance, one
// call with its jump point and the recompile road after a run-time error, the
// prologue and epilogue calls, the compiler's three callbacks and the module
// error log.
#include "vx4/sf_vx4.h"
#include "core/sf_clock.h"
#include "core/sf_guard.h"
#include "core/sf_guestmem.h"
#include "core/sf_handoff.h"
#include "args/sfsym_internal.h"

#include <sf_utils.h>

#include <csetjmp>
#include <cstring>

namespace {
const char kSfSource[] = "qzsfVX4";

using sf::load;
using sf::store;

typedef void (*BlockFn)(QZEDSC_EXEC *block);

// The body of a prologue or epilogue call: a jump point of its own inside
// the guarded frame, so that the run time's error exit never leaves the
// guard's frame behind. No object here has a destructor.
struct BlockCall {
    BlockFn fn;
    QZEDSC_EXEC *block;
    QZThread *self;
    uint32_t jumped;
    QZStatus operator()() {
        QZEDJumpArea area;
        block->thread = self;
        block->jumpBuffer = &area;
        int rc = sigsetjmp(area.jb, 0);
        if (rc == 0)
            fn(block);
        else
            jumped = static_cast<uint32_t>(rc);
        block->jumpBuffer = nullptr;
        block->thread = nullptr;
        return QZ_OK;
    }
};


// The rebuild of this worker's instance of revision r, which a run-time
// error broke, from the revision's own source, under a guard of its own.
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

// After the run time's error exit ended a call: the instance is broken (its
// epilogue never runs), the revision counts one more error, and either the
// worker gets a new instance of the same revision or, past the limit or when
// the rebuild fails, the revision is marked for deletion.
QZStatus afterRuntimeError(SF_ENV_INT *env, QZThread *self, SF_MODULE_CONTEXT *m, int32_t number, SF_VX4_REVISION *r,
                           uint32_t jump) {
    SF_GCB *g = env->gcb;
    SF_VX4_INSTANCE *inst = &r->vx4Instances[env->threadNdx];
    if (inst->execContext) inst->execContext->flags |= QZED_XF_HOST_ERROR;
    if (jump == 0x867FD00Cu && m->owner) sfConnCheck(m->owner);
    int32_t count = __atomic_add_fetch(&r->head.recompileCount, 1, __ATOMIC_ACQ_REL);
    QZStatus status;
    if (count > load(&g->vx4MaxRecompileCount)) {
        sfRevSetDelPending(g, m, number);
        status = SF_E_VX4_RECOMPILE_LIMIT;
    } else {
        sfDeleteVX4ModuleFromThread(g, m, &r->head, env->threadNdx);
        if (rebuildInstance(env, self, m, r) == QZ_OK) {
            status = jump == QZED_E_NOMEM || jump == QZ_E_NOMEM ? SF_E_GUEST_NO_MEMORY : SF_E_VX4_RECOMPILED;
        } else {
            sfRevSetDelPending(g, m, number);
            status = SF_E_VX4_RECOMPILE_FAILED;
        }
    }
    sfLogModuleError(env, m, number, status);
    return status;
}

}  // namespace

namespace sf {

QZStatus runBlockMethod(SF_GCB *g, SF_VX4_INSTANCE *inst, int32_t index) {
    if (!inst || !inst->execContext || !inst->methods || index < 0 || index >= inst->numMethods) return QZ_E_INVALID;
    void *fn = inst->methods[index].fn;
    if (!fn) return QZ_OK;  // the compiler made no code for it
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (!self) return SF_E_NO_RECOVERY;
    BlockCall call{reinterpret_cast<BlockFn>(fn), inst->execContext, self, 0};
    QZStatus st = guarded(
        unwindGuard(self, g->cgJnl, U"Exception encountered in a VX4 initialisation or termination method.",
                    SF_E_EXEC_EXCEPTION),
        call);
    if (call.jumped) {
        inst->execContext->flags |= QZED_XF_HOST_ERROR;
        return call.jumped;
    }
    return st;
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
    SF_VX4_METHOD *rec = findVX4Method(inst, entryName, table);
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
    if (jump == 0) return st;
    // An interrupt that the program heard itself (its loops test the cancel
    // flag and the thread's attention) ends the call like any interrupt:
    // the instance is not rebuilt.
    if (jump == SF_E_VX4_CANCELLED || load(&env->cancelFlag) != 0 || (self && self->qzThreadIsInterrupted(self))) {
        if (bracket) {
            sfCancel(env);
            if (self) self->qzThreadClearInterrupt(self);
            for (;;) {
                uint64_t old = load(&env->cancelFlag);
                if (qzAtomicSet(&env->cancelFlag, old, 0)) break;
            }
        }
        return SF_E_INTERRUPTED;
    }
    return afterRuntimeError(env, self, m, number, r, jump);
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
