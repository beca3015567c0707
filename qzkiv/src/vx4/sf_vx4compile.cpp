// Compiling a VX4 module for one worker: the compiler instance and its
// callbacks' data, the diagnostics that become compilation messages, the
// method records and the client code (built on any kernel thread), then on
// the worker the prologue and the revision that the first worker of a
// publish makes (settled and linked once every worker has its instance);
// the teardown of an instance and of a revision.
#include "vx4/sf_vx4.h"
#include "core/sf_guard.h"
#include "args/sfsym_internal.h"

#include <sf_repository.h>
#include <sf_utils.h>
#include <qzext_string.h>
#include <qzks_dates.h>
#include <qzks_prim.h>

#include <cstdio>
#include <cstring>

namespace {
const char kSfSource[] = "qzsfVX4";

using sf::load;

constexpr int32_t kDiagText = 512;

void release(QZPool *pool, void *block) {
    if (block) pool->qzmRelease(pool, block);
}

// A compilation message (session text) while the module has room for one.
void addMessage(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *text) {
    if (m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) return;
    char *copy = sf::poolCopy(g->Pool, text);
    if (copy) m->compileMessages[m->numCompileMessages++] = copy;
}

// A QZChar text as the next compilation message; a text that cannot be
// converted leaves no empty entry behind.
void addMessageQZ(SF_GCB *g, SF_MODULE_CONTEXT *m, const QZChar *text, int32_t length) {
    if (m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) return;
    char *converted = nullptr;
    if (QZChars2chars(g, text, length, &converted, g->Pool) != QZ_OK || !converted) {
        SF_LOG_TEXT(g, LogLevel_Error, U"compileVX4: Error transcoding diagnostic record from QZChar.");
        return;
    }
    m->compileMessages[m->numCompileMessages++] = converted;
}

// The compiler's diagnostics: all of them to the code-generation journal,
// the first ones (never more than the module holds) as messages.
void collectDiagnostics(SF_GCB *g, SF_MODULE_CONTEXT *m, TSDiagMgr *d) {
    if (!d) return;
    if (g->cgJnl) d->toJournal(d, g->cgJnl);
    // The manager answers the newest record first; the compiler reports in
    // the order of the source, so its messages are read from the oldest.
    int32_t count = static_cast<int32_t>(d->count);
    for (int32_t n = count; n >= 1 && m->numCompileMessages < SF_MAX_COMPILE_MESSAGES; --n) {
        QZChar state[5];
        QZChar text[kDiagText];
        int32_t native = 0, length = 0;
        QZStatus st = d->getDiagRec(d, n, state, &native, text, kDiagText, &length);
        if ((st != QZ_OK && st != TSD_SUCCESS_WITH_INFO) || length <= 0) continue;
        if (length > kDiagText - 1) length = kDiagText - 1;
        if (text[length - 1] == U'\n') --length;
        if (length > 0) addMessageQZ(g, m, text, length);
    }
}

// The compile itself runs under a guard: a kernel exception inside the
// compiler ends this compile, not the worker.
struct CompileBody {
    QZEdsCompiler *c;
    QZString *source;
    QZJnl *jnl;
    QZStatus operator()() { return c->ops->qzedsCompile(c, source, jnl); }
};

// The argument type a parameter has in tables and records: REAL travels
// as a double, which is how the native code takes it.
uint64_t slotType(int64_t compilerType) {
    uint64_t t = vx4typeoid(compilerType);
    return t == SF_ARGTYPE_REAL ? SF_ARGTYPE_DOUBLE : t;
}

bool callableType(uint64_t t) {
    return t == SF_ARGTYPE_CHAR || t == SF_ARGTYPE_SMALLINT || t == SF_ARGTYPE_INT || t == SF_ARGTYPE_BIGINT ||
           t == SF_ARGTYPE_DOUBLE || t == SF_ARGTYPE_VARCHAR || t == SF_ARGTYPE_NCHAR || t == SF_ARGTYPE_NVARCHAR;
}

bool dateType(uint64_t t) { return t == SF_ARGTYPE_DATE || t == SF_ARGTYPE_TIME || t == SF_ARGTYPE_TIMESTAMP; }

// Fills the method records from the method set; *dated is set when an
// entry point takes a date, time or timestamp (which the host cannot pass).
QZStatus fillRecords(SF_GCB *g, SF_VX4_INSTANCE *inst, bool *dated) {
    QZPool *pool = g->Pool;
    const QZEdsMethodSet *set = inst->methodSet;
    *dated = false;
    for (int32_t i = 0; i < inst->numMethods; ++i) {
        SF_VX4_METHOD *r = &inst->methods[i];
        const QZEdsMethodDesc *d = &set->methods[i];
        r->desc = d;
        r->type = vx4typeoid(d->resultType);
        if (d->name.text &&
            (QZChars2chars(g, d->name.text, static_cast<int32_t>(d->name.length), &r->name, pool) != QZ_OK ||
             !r->name))
            return SF_E_TRANSCODE;
        if (r->type == SF_ARGTYPE_CHAR || r->type == SF_ARGTYPE_VARCHAR) {
            r->resultLength = static_cast<uint32_t>(d->resultLength);
            r->resultCei = d->resultCei;
        } else if (r->type == SF_ARGTYPE_NCHAR || r->type == SF_ARGTYPE_NVARCHAR) {
            r->resultLength = static_cast<uint32_t>(d->resultLength * 4);
            r->resultCei = CEI_QZCHAR;
        }
        r->numArgs = d->numParams > 0 ? d->numParams : 0;
        r->params = r->inlineParams;
        if (r->numArgs > 8) {
            r->params = static_cast<SF_VX4_PARAM *>(
                pool->qzmAlloc(pool, sizeof(SF_VX4_PARAM) * static_cast<uint64_t>(r->numArgs), QZ_ALLOC_ZERO));
            if (!r->params) return QZ_E_NOMEM;
        }
        bool callable = r->type == SF_VX4_TYPE_NONE;
        for (int32_t k = 0; k < r->numArgs; ++k) {
            const QZEdsParam &p = d->params[k];
            SF_VX4_PARAM &q = r->params[k];
            q.type = slotType(p.type);
            q.direction = p.flags & QZEDS_PARAM_INOUT;
            q.arraySize = p.dimension == QZEDS_DIM_ANY ? 0 : p.dimension;
            q.form = p.dimension != 0 ? SF_FORM_ARRAY : SF_FORM_SCALAR;
            q.checkWord = 0;
            if (q.direction) r->hasOutput = 1;
            if (!callableType(q.type)) callable = false;
        }
        // The compiler names the host entry points; the service also needs
        // every parameter to be one a table can carry.
        bool entry = (d->flags & QZEDS_METHOD_ENTRY) != 0 && i != set->initIndex && i != set->termIndex;
        if (entry && !callable) {
            for (int32_t k = 0; k < r->numArgs; ++k)
                if (dateType(vx4typeoid(d->params[k].type))) *dated = true;
        }
        r->entry = entry && callable ? 1 : 0;
        if (d->nativeName.text) {
            char *native = nullptr;
            if (QZChars2chars(g, d->nativeName.text, static_cast<int32_t>(d->nativeName.length), &native, pool) !=
                    QZ_OK ||
                !native)
                return SF_E_TRANSCODE;
            r->fn = inst->nativeModule->ops->qzgFindSymbol(inst->nativeModule, native);
            pool->qzmRelease(pool, native);
        }
        if (r->entry) inst->numEntries++;
    }
    for (int32_t i = 0; i < inst->numMethods; ++i)
        for (int32_t k = i + 1; k < inst->numMethods; ++k)
            if (inst->methods[i].entry && inst->methods[k].entry &&
                nameCmpVX4Method(inst->methods[i].name, inst->methods[k].name) == 0)
                inst->methods[i].overloaded = inst->methods[k].overloaded = 1;
    return QZ_OK;
}

// The dictionary of a new revision: one SF_METHOD per entry point, its
// arguments in declaration order (slot k is parameter k). Every parameter is
// read by the method; an in_out one is written too (SF_METHOD_ARG_OUTPUT),
// so it counts among the outputs.
QZStatus buildDictionary(SF_GCB *g, SF_VX4_REVISION *r, const SF_VX4_INSTANCE *inst) {
    QZPool *pool = g->Pool;
    SF_DICTIONARY &dict = r->head.dictionary;
    dict.numMethods = 0;
    if (inst->numEntries == 0) return QZ_OK;
    dict.methods = static_cast<SF_METHOD *>(
        pool->qzmAlloc(pool, sizeof(SF_METHOD) * static_cast<uint64_t>(inst->numEntries), QZ_ALLOC_ZERO));
    if (!dict.methods) return QZ_E_NOMEM;
    for (int32_t i = 0; i < inst->numMethods; ++i) {
        const SF_VX4_METHOD &rec = inst->methods[i];
        if (!rec.entry) continue;
        SF_METHOD &method = dict.methods[dict.numMethods++];
        if (!(method.name = sf::poolCopy(pool, rec.name ? rec.name : ""))) return QZ_E_NOMEM;
        if (rec.numArgs == 0) continue;
        method.args = static_cast<SF_METHOD_ARG *>(
            pool->qzmAlloc(pool, sizeof(SF_METHOD_ARG) * static_cast<uint64_t>(rec.numArgs), QZ_ALLOC_ZERO));
        if (!method.args) return QZ_E_NOMEM;
        for (int32_t k = 0; k < rec.numArgs; ++k) {
            const SF_VX4_PARAM &p = rec.params[k];
            SF_METHOD_ARG &a = method.args[k];
            const QZEdsName &pn = rec.desc->params[k].name;
            if (pn.text) {
                if (QZChars2chars(g, pn.text, static_cast<int32_t>(pn.length), &a.name, pool) != QZ_OK) a.name = nullptr;
            }
            if (!a.name && !(a.name = sf::poolCopy(pool, ""))) return QZ_E_NOMEM;
            a.type = p.type;
            a.form = p.form;
            a.arraySize = p.form == SF_FORM_ARRAY ? p.arraySize : 0;
            int64_t length = rec.desc->params[k].length;
            a.length = sfsym::isStringType(p.type) && length > 0 && length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
            // An output is no input to a host, as C and Python dictionaries say.
            a.isInput = p.direction ? 0 : 1;
            a.flag = p.direction ? SF_METHOD_ARG_OUTPUT : 0;
            if (p.direction)
                method.numOutputs++;
            else
                method.numInputs++;
        }
    }
    return QZ_OK;
}

// The client code's builder: the compiler's when it made one, else the
// service's own.
QZStatus takeBuilder(SF_GCB *g, SF_VX4_INSTANCE *inst) {
    if (inst->compiler->codeBuilder) {
        inst->builder = static_cast<QZGBuilder *>(inst->compiler->codeBuilder);
        inst->ownsBuilder = 0;
        return QZ_OK;
    }
    QZExtCg *cg = reinterpret_cast<QZExtCg *>(g->cgFactory);
    inst->builder = cg && cg->qzgCreate ? cg->qzgCreate(cg, g->cgJnl) : nullptr;
    inst->ownsBuilder = 1;
    return inst->builder ? QZ_OK : static_cast<QZStatus>(SF_E_VX4_COMPILE);
}

// Debug lines of the compile, with the names they carry.
void logCompile(SF_GCB *g, uint32_t code, SF_MODULE_CONTEXT *m, const char *package, QZStatus status, bool withPackage,
                bool withStatus) {
    if (!sfLevelOn(g->logger, LogLevel_Debug)) return;
    QZChar *ctxOwned = nullptr, *modOwned = nullptr, *pkgOwned = nullptr;
    const QZChar *ctxName = sf::nameForLog(g, m->owner ? m->owner->name : nullptr, U"<no display name>",
                                           U"compileVX4: Error transcoding user context name to QZChar.", &ctxOwned);
    const QZChar *modName = sf::nameForLog(g, m->name, U"<no display name>",
                                           U"compileVX4: Error transcoding module context name to QZChar.", &modOwned);
    const QZChar *pkgName = sf::nameForLog(g, package, U"<no package>",
                                           U"compileVX4: Error transcoding module name to QZChar.", &pkgOwned);
    const QZChar *thread = U"KIV Worker";
    if (withStatus)
        SF_LOG(g, LogLevel_Debug, code, ctxName, modName, pkgName, thread, static_cast<int64_t>(status));
    else if (withPackage)
        SF_LOG(g, LogLevel_Debug, code, ctxName, modName, pkgName, thread);
    else
        SF_LOG(g, LogLevel_Debug, code, ctxName, modName, thread);
    sf::releaseName(g, ctxOwned);
    sf::releaseName(g, modOwned);
    sf::releaseName(g, pkgOwned);
}

// The package name a compile left in the compiler, as session text.
char *packageOf(SF_GCB *g, QZEdsCompiler *c) {
    if (!c->packageName || !c->packageName->text || c->packageName->length == 0) return nullptr;
    char *name = nullptr;
    if (QZChars2chars(g, c->packageName->text, static_cast<int32_t>(c->packageName->length), &name, g->Pool) !=
        QZ_OK) {
        SF_LOG_TEXT(g, LogLevel_Error,
                    U"compileVX4: Transcoding error while setting module context name to VX4 package name.");
        return nullptr;
    }
    return name;
}

// The first worker of a publish checks the package before any instance is
// built: a module keeps its package once it has more than one revision, and
// no other module of the user context may hold it. The name is claimed only
// when the publish succeeds. A refusal says which rule the package broke.
QZStatus checkPackage(SF_GCB *g, SF_MODULE_CONTEXT *m, const char *package) {
    if (!package) return QZ_OK;
    const char *held = load(&m->packageName);
    QZStatus status = held && load(&m->numRevisions) > 1 && std::strcmp(held, package) != 0
                          ? static_cast<QZStatus>(SF_E_VX4_COMPILE)
                          : sfCheckForDuplicateVX4Package(g, m->owner, m, package);
    if (status != QZ_OK) {
        char text[160];
        std::snprintf(text, sizeof text,
                      status == SF_E_DUPLICATE_PACKAGE
                          ? "The package %.100s belongs to another module of the user context."
                          : "The module keeps its package name once it has more than one revision, not %.100s.",
                      package);
        addMessage(g, m, text);
    }
    return status;
}

}  // namespace

// An instance built off its worker, waiting for the worker to start it.
struct SF_VX4_BUILT {
    SF_VX4_INSTANCE inst;
    char *package;  // session text; NULL none
};

namespace sf {

// The steps of a compile. Each leaves what it made in the instance (or the
// revision) and returns a status; one place unwinds it all (abandonInstance).
namespace {

// What building an instance reads. The worker's environment gives only the
// bindings of its instance (cancel flag, attention, memory account, index
// and code stream), which stay put for the worker's life: a build may run
// on another thread while the worker serves calls.
struct BuildJob {
    SF_GCB *g;
    SF_ENV_INT *worker;
    SF_MODULE_CONTEXT *m;
    const QZChar *sourceQZ;
    const char *tag;     // the publish tag, or NULL
    bool internalUse;    // no client code
    bool first;          // the publish's first instance: its package is checked
};

// This worker's compiler, bound to the user context's program repository,
// with the diagnostics manager its messages go to.
QZStatus createCompiler(const BuildJob &job, SF_VX4_INSTANCE *inst) {
    SF_GCB *g = job.g;
    SF_ENV_INT *env = job.worker;
    SF_USER_CONTEXT *ctx = job.m->owner;
    auto *eds = reinterpret_cast<QZExtEds *>(g->qzedsExt);
    QZEdsParms parms{};
    parms.flags[2] |= QZEDS_F2_CALLBACKS;
    parms.flags[3] |= QZEDS_F3_CANCEL;
    parms.connCallback = sfQZEDSQGetConHandle;
    parms.connContext = g->qzedcmExt;
    parms.msgCallback = sfQZEDSQErrorMsgV;
    parms.msgContext = g->qzedcmExt;
    parms.cancelFlag = &env->cancelFlag;
    parms.attention = env->attention;
    if (env->guestMemory) {
        // What the instance's programs take is charged to the worker.
        parms.flags[3] |= QZEDS_F3_MEMORY;
        parms.memory = env->guestMemory;
    }
    parms.cei = CEI_QZCHAR;
    parms.oneThread = 1;
    // Run-time messages name the source as the host tagged it, else the module.
    parms.sourceName = job.tag ? job.tag : job.m->name;
    inst->compiler = eds->qzedsCreate(eds, &parms, g->cgJnl, 0);
    if (!inst->compiler) {
        SF_LOG(g, LogLevel_Error, SF_E_KERNEL_OP, U"compileVX4", U"qzedsCreate");
        return QZED_E_NOMEM;
    }
    // Made once per user context, under the contexts lock.
    if (ctx) {
        QZStatus status = sfEnsureProgramRepository(g, ctx);
        if (status != QZ_OK) return status;
        inst->compiler->packageHash = load(&ctx->packageHash);
        sfProgramCacheSet(static_cast<SFProgramCache *>(load(&ctx->programRepository)), inst->compiler);
    }
    inst->compiler->hostData = inst->compiler;
    if (tsdAlloc(&inst->diagMgr, g->Pool, 0, 0) != QZ_OK || !inst->diagMgr) {
        inst->diagMgr = nullptr;
        return QZ_E_NOMEM;
    }
    inst->compiler->msgHandler = ErrorMsgHandler;
    inst->compiler->msgHandlerData = inst->diagMgr;
    return QZ_OK;
}

// The refusal of a THREAD program leads the messages, ahead of anything
// the compile said.
void refuseThread(SF_GCB *g, SF_MODULE_CONTEXT *m) {
    QZPool *pool = g->Pool;
    if (m->numCompileMessages >= SF_MAX_COMPILE_MESSAGES) {
        release(pool, m->compileMessages[SF_MAX_COMPILE_MESSAGES - 1]);
        m->numCompileMessages--;
    }
    char *text = sf::poolCopy(pool, "VX4 THREAD statement is not supported.");
    if (text) {
        std::memmove(&m->compileMessages[1], &m->compileMessages[0],
                     sizeof(char *) * static_cast<size_t>(m->numCompileMessages));
        m->compileMessages[0] = text;
        m->numCompileMessages++;
    }
}

// The compile's diagnostics become the module's messages, and its outcome
// the step's status. A THREAD program is refused with its own message
// first, whether or not the compiler also reported it as an error.
QZStatus reportDiagnostics(SF_GCB *g, SF_MODULE_CONTEXT *m, const SF_VX4_INSTANCE *inst, bool crashed,
                           QZStatus compiled) {
    const bool thread = !crashed && (inst->compiler->programFlags & QZEDS_PROGRAM_THREAD);
    collectDiagnostics(g, m, inst->diagMgr);
    if (thread) {
        refuseThread(g, m);
        return SF_E_VX4_THREAD;
    }
    if (crashed) {
        addMessage(g, m, "*** VX4 Compiler Crashed!  Program repository has been lost for this user context. ***");
        return SF_E_VX4_CRASHED;
    }
    if (compiled != QZ_OK) {
        // A failure always says so, also when the compiler said nothing.
        if (m->numCompileMessages == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "The VX4 compile failed with status 0x%08X.", static_cast<unsigned>(compiled));
            addMessage(g, m, text);
        }
        return compiled == SF_E_NO_RECOVERY ? compiled : static_cast<QZStatus>(SF_E_VX4_COMPILE);
    }
    return QZ_OK;
}

// The compile itself, under the program repository's lock and the guard.
QZStatus runCompile(SF_GCB *g, SF_MODULE_CONTEXT *m, const SF_VX4_INSTANCE *inst, QZString *source) {
    QZLock *lock = m->owner ? load(&m->owner->repoLock) : nullptr;
    if (lock && lock->qzLockAcquire(lock, 1, 1) != QZ_OK) {
        SF_LOG(g, LogLevel_Error, SF_E_REPO_LOCK);
        return SF_E_REPO_LOCK;
    }
    CompileBody body{inst->compiler, source, g->cgJnl};
    bool crashed = false;
    QZStatus compiled = sf::guarded(
        sf::unwindGuard(g->qzPtr->qzThreadSelf(g->qzPtr), g->cgJnl,
                        U"*** VX4 Compiler Crashed!  Program repository has been lost for this user context. ***",
                        SF_E_VX4_CRASHED),
        body, &crashed);
    if (lock) lock->qzLockRelease(lock);
    return reportDiagnostics(g, m, inst, crashed, compiled);
}

// The method records of the compiled program, bound to its native code, and
// the home the instance is parked in once its revision lets it go.
QZStatus buildMethodRecords(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_VX4_INSTANCE *inst) {
    QZPool *pool = g->Pool;
    inst->nativeModule = static_cast<QZGModule *>(inst->compiler->ops->qzedsGetNativeModule(inst->compiler));
    if (!inst->nativeModule) return SF_E_VX4_NO_NATIVE;
    inst->numMethods = inst->methodSet->count;
    if (inst->numMethods > 0) {
        inst->methods = static_cast<SF_VX4_METHOD *>(
            pool->qzmAlloc(pool, sizeof(SF_VX4_METHOD) * static_cast<uint64_t>(inst->numMethods), QZ_ALLOC_ZERO));
        if (!inst->methods) return QZ_E_NOMEM;
    }
    bool dated = false;
    QZStatus status = fillRecords(g, inst, &dated);
    if (status != QZ_OK) return status;
    inst->home = static_cast<SF_VX4_HOME *>(pool->qzmAlloc(pool, sizeof(SF_VX4_HOME), QZ_ALLOC_ZERO));
    if (!inst->home) return QZ_E_NOMEM;
    inst->home->refs = 1;
    if (dated) {
        addMessage(g, m, "A host entry point takes a date, time or timestamp parameter, which a host cannot pass.");
        return SF_E_NO_PUBLIC_TYPE;
    }
    return QZ_OK;
}

// The instance's execution context, and its prologue (package variables,
// init) run once under its own jump point: a run-time error in it, or an
// interrupt, fails the compile. number is the revision's, or the one the
// publish will give it.
QZStatus startProgram(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_VX4_INSTANCE *inst, int32_t number) {
    void *exec = nullptr;
    QZStatus status = inst->compiler->ops->qzedsNewExecContext(inst->compiler, &exec, g->cgJnl, 0);
    inst->execContext = static_cast<QZEDSC_EXEC *>(exec);
    if (status == QZ_OK && !exec) status = SF_E_VX4_COMPILE;
    if (status != QZ_OK) return status;
    const int32_t init = inst->methodSet->initIndex;
    if (init >= 0 && init < inst->numMethods) {
        status = runBlockMethod(g, inst, init, m, number);
        if (status == SF_E_INTERRUPTED) {
            addMessage(g, m, "The VX4 program's initialisation was interrupted.");
            QZChar *owned = nullptr;
            SF_LOG(g, LogLevel_Error, SF_E_INIT_INTERRUPTED,
                   sf::nameForLog(g, m->name, U"<no display name>",
                                  U"compileVX4: Error transcoding module context name to QZChar.", &owned));
            sf::releaseName(g, owned);
            status = SF_E_INIT_INTERRUPTED;
        } else if (status != QZ_OK) {
            addMessage(g, m, "The VX4 program's initialisation ended with a run-time error.");
        }
    }
    return status;
}

// The client code of every entry point, one compile for them all (the
// last entry's call makes it).
QZStatus buildClientCode(const BuildJob &job, SF_VX4_INSTANCE *inst) {
    QZStatus status = takeBuilder(job.g, inst);
    int32_t left = inst->numEntries;
    for (int32_t i = 0; status == QZ_OK && i < inst->numMethods; ++i)
        if (inst->methods[i].entry) status = genClientCode(job.worker, inst, i, --left == 0 ? 1 : 0);
    if (status != QZ_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "The client code of the VX4 program was not built (status 0x%08X).",
                      static_cast<unsigned>(status));
        addMessage(job.g, job.m, text);
    }
    return status;
}

// The revision the first worker of a publish makes, its dictionary from this
// worker's records; it takes the package name. *made holds whatever was made,
// for the caller to release should a step fail.
QZStatus makeRevision(SF_ENV_INT *env, const SF_VX4_INSTANCE *inst, char **package, SF_VX4_REVISION **made) {
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    QZPool *pool = g->Pool;
    SF_VX4_REVISION *r = static_cast<SF_VX4_REVISION *>(pool->qzmAlloc(pool, sizeof(SF_VX4_REVISION), QZ_ALLOC_ZERO));
    *made = r;
    if (!r) return QZ_E_NOMEM;
    r->head.moduleCtx = m;
    r->head.dictionary.language = SF_LANG_VX4;
    r->workerCount = g->workerCount;
    r->packageName = *package;
    *package = nullptr;
    r->vx4Instances = static_cast<SF_VX4_INSTANCE *>(
        pool->qzmAlloc(pool, sizeof(SF_VX4_INSTANCE) * static_cast<uint64_t>(g->workerCount), QZ_ALLOC_ZERO));
    if (!r->vx4Instances || !(r->head.source = sf::poolCopy(pool, env->vx4Source ? env->vx4Source : "")) ||
        (env->publishTag && !(r->head.publishTag = sf::poolCopy(pool, env->publishTag))) ||
        (m->name && !(r->head.dictionary.moduleName = sf::poolCopy(pool, m->name))))
        return QZ_E_NOMEM;
    QZStatus status = buildDictionary(g, r, inst);
    if (status != QZ_OK) return status;
    // The number is taken last: a publish that fails on a later worker
    // gives it back, and nothing else of the module has changed.
    int32_t number = reserveRevisionNumber(m);
    r->head.number = number;
    r->head.dictionary.number = number;
    vx4Target(env) = r;
    return QZ_OK;
}

// The worker's slot of the revision takes the instance, which cannot fail:
// a compile that failed leaves the revision as it found it.
void installInstance(SF_ENV_INT *env, SF_VX4_REVISION *target, SF_VX4_INSTANCE *inst) {
    // An interrupt finds the entry a worker runs by the dictionary's copy of its name.
    const SF_DICTIONARY &d = target->head.dictionary;
    for (int32_t i = 0; i < inst->numMethods; ++i) {
        SF_VX4_METHOD &rec = inst->methods[i];
        for (int32_t k = 0; rec.entry && d.methods && k < d.numMethods && !rec.identity; ++k)
            if (nameCmpVX4Method(d.methods[k].name, rec.name) == 0) rec.identity = d.methods[k].name;
    }
    target->vx4Instances[env->threadNdx] = *inst;
    if (!target->head.builder) target->head.builder = inst->builder;
    env->footprint = inst->nativeModule->codeSize + (inst->clientModule ? inst->clientModule->codeSize : 0);
    env->newRevision = target->head.number;
}

// The build: the compile, the method records and the client code. What it
// made stays in *inst and *package for the caller, also when it fails.
QZStatus buildInstance(const BuildJob &job, SF_VX4_INSTANCE *inst, char **package) {
    SF_GCB *g = job.g;
    SF_MODULE_CONTEXT *m = job.m;
    auto *stringExt = reinterpret_cast<QZExtString *>(g->qzstringExt);
    QZString *source = nullptr;
    if (!stringExt || !g->qzedsExt ||
        !(source = stringExt->qzstringCreate(stringExt, g->Pool, job.sourceQZ,
                                             static_cast<int64_t>(skStrTLen(job.sourceQZ)), 1)))
        return QZED_E_NOMEM;
    QZStatus status = createCompiler(job, inst);
    if (status == QZ_OK) {
        logCompile(g, SF_D_VX4_COMPILE_START, m, nullptr, 0, false, false);
        status = runCompile(g, m, inst, source);
    }
    source->ops->qzstringDestroy(source);
    if (status != QZ_OK) return status;
    inst->methodSet = static_cast<const QZEdsMethodSet *>(inst->compiler->methodSet);
    if (!inst->methodSet || inst->methodSet->count < 0) return SF_E_VX4_COMPILE;
    *package = packageOf(g, inst->compiler);
    if (job.first && (status = checkPackage(g, m, *package)) != QZ_OK) return status;
    if ((status = buildMethodRecords(g, m, inst)) != QZ_OK) return status;
    if (!job.internalUse && inst->numEntries > 0) status = buildClientCode(job, inst);
    return status;
}

// Unwinds a build or a start that failed: the instance as far as it was
// made (number: the revision its epilogue would run for) and the package
// name. Never answers success.
QZStatus abandonInstance(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_VX4_INSTANCE *inst, char *package, int32_t number,
                         QZStatus status) {
    logCompile(g, SF_D_VX4_COMPILE_FAILED, m, package, status, true, true);
    teardownInstance(g, inst, m, number);
    release(g->Pool, package);
    return status == QZ_OK ? static_cast<QZStatus>(QZ_E_NOMEM) : status;
}

// The start on the worker itself: the prologue runs, the first worker of a
// publish makes the revision, and the worker's slot takes the instance.
QZStatus startInstance(SF_ENV_INT *env, SF_VX4_INSTANCE *inst, char *package) {
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    SF_VX4_REVISION *target = vx4Target(env);
    const bool makesRevision = !target && !env->isRecompile;
    SF_VX4_REVISION *made = nullptr;
    QZStatus status = startProgram(g, m, inst, target ? target->head.number : load(&m->lastRevision) + 1);
    if (status == QZ_OK && makesRevision && (status = makeRevision(env, inst, &package, &made)) == QZ_OK)
        target = made;
    if (status != QZ_OK) {
        if (made) {
            vx4Target(env) = nullptr;
            releaseVX4Revision(g, made);
        }
        env->newRevision = 0;
        return abandonInstance(g, m, inst, package, target ? target->head.number : 0, status);
    }
    installInstance(env, target, inst);
    release(g->Pool, package);
    logCompile(g, SF_D_VX4_COMPILE_DONE, m, target->packageName, 0, true, false);
    return QZ_OK;
}

}  // namespace

QZStatus compileVX4(SF_ENV_INT *env) {
    if (!env) return QZ_E_INVALID;
    env->newRevision = 0;
    SF_GCB *g = env->gcb;
    SF_MODULE_CONTEXT *m = env->moduleCtx;
    SF_VX4_BUILT *built = vx4Built(env);
    if (!g || !m || (!env->sourceQZ && !built)) return QZ_E_INVALID;
    SF_VX4_REVISION *target = vx4Target(env);
    if (!target && env->isRecompile) return SF_E_REVISION_UNKNOWN;
    if (env->threadNdx < 0 || env->threadNdx >= g->workerCount) return SF_E_NO_WORKER;

    SF_VX4_INSTANCE inst{};
    char *package = nullptr;
    if (built) {
        // Built off this worker for a publish: the worker takes it and only starts it.
        inst = built->inst;
        package = built->package;
        std::memset(&built->inst, 0, sizeof built->inst);
        built->package = nullptr;
    } else {
        BuildJob job{g, env, m, env->sourceQZ, env->publishTag, env->internalUse != 0, !target && !env->isRecompile};
        QZStatus status = buildInstance(job, &inst, &package);
        if (status != QZ_OK)
            return abandonInstance(g, m, &inst, package, target ? target->head.number : 0, status);
    }
    return startInstance(env, &inst, package);
}

QZStatus buildVX4(SF_GCB *g, SF_ENV_INT *worker, SF_MODULE_CONTEXT *m, const QZChar *sourceQZ, const char *tag,
                  bool first, SF_VX4_BUILT **built) {
    *built = nullptr;
    if (!g || !worker || !m || !sourceQZ) return QZ_E_INVALID;
    auto *b = static_cast<SF_VX4_BUILT *>(g->Pool->qzmAlloc(g->Pool, sizeof(SF_VX4_BUILT), QZ_ALLOC_ZERO));
    if (!b) return QZ_E_NOMEM;
    BuildJob job{g, worker, m, sourceQZ, tag, m->internalUseOnly != 0, first};
    QZStatus status = buildInstance(job, &b->inst, &b->package);
    if (status != QZ_OK) {
        status = abandonInstance(g, m, &b->inst, b->package, 0, status);
        release(g->Pool, b);
        return status;
    }
    *built = b;
    return QZ_OK;
}

void releaseVX4Built(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_VX4_BUILT *built) {
    if (!built) return;
    teardownInstance(g, &built->inst, m, 0);
    release(g->Pool, built->package);
    release(g->Pool, built);
}

namespace {
// Frees what an instance holds; its epilogue has run or must not.
void freeInstance(SF_GCB *g, SF_VX4_INSTANCE *inst) {
    QZPool *pool = g->Pool;
    if (inst->clientModule) inst->clientModule->ops->qzgModuleDestroy(inst->clientModule);
    if (inst->builder && inst->ownsBuilder) inst->builder->ops->qzgDestroy(inst->builder);
    if (inst->compiler) {
        if (inst->execContext) {
            void *exec = inst->execContext;
            inst->compiler->ops->qzedsFreeExecContext(inst->compiler, &exec);
        }
        sfProgramCacheSet(nullptr, inst->compiler);
        inst->compiler->packageHash = nullptr;
        inst->compiler->ops->qzedsDestroy(inst->compiler);
    }
    if (inst->diagMgr) tsdDestroy(inst->diagMgr);
    for (int32_t i = 0; inst->methods && i < inst->numMethods; ++i) {
        SF_VX4_METHOD &r = inst->methods[i];
        release(pool, r.name);
        if (r.params && r.params != r.inlineParams) release(pool, r.params);
    }
    release(pool, inst->methods);
    std::memset(inst, 0, sizeof *inst);
}
}  // namespace

void teardownInstance(SF_GCB *g, SF_VX4_INSTANCE *inst, SF_MODULE_CONTEXT *m, int32_t number) {
    if (!inst) return;
    // The epilogue runs unless a run-time error or an interrupt left the
    // program half way; it runs now, whoever still holds the instance's
    // string context.
    if (inst->execContext && inst->methodSet && !(inst->execContext->flags & QZED_XF_HOST_ERROR)) {
        int32_t term = inst->methodSet->termIndex;
        if (term >= 0 && term < inst->numMethods && inst->methods && inst->methods[term].fn &&
            runBlockMethod(g, inst, term, m, number) == SF_E_TERM_ABANDONED) {
            // Its thread still runs the program: everything stays, and the
            // slot lets go of it.
            SF_VX4_HOME *home = inst->home;
            std::memset(inst, 0, sizeof *inst);
            if (home) releaseHome(g, home);
            return;
        }
        inst->execContext->flags |= QZED_XF_HOST_ERROR;  // never again
    }
    SF_VX4_HOME *home = inst->home;
    if (!home) {
        freeInstance(g, inst);
        return;
    }
    inst->home = nullptr;
    home->parked = *inst;
    std::memset(inst, 0, sizeof *inst);
    releaseHome(g, home);
}

SF_VX4_HOME *holdHome(SF_VX4_INSTANCE *inst) {
    if (!inst || !inst->home) return nullptr;
    __atomic_add_fetch(&inst->home->refs, 1, __ATOMIC_ACQ_REL);
    return inst->home;
}

void releaseHome(SF_GCB *g, SF_VX4_HOME *home) {
    if (!home || __atomic_sub_fetch(&home->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
    freeInstance(g, &home->parked);
    g->Pool->qzmRelease(g->Pool, home);
}

// The revision every worker now has an instance of becomes the module's:
// its package is claimed and saved, then it is linked, so that revision 0
// keeps naming the previous one until this moment. The publish calls it once
// every worker has built its instance.
QZStatus settleVX4(SF_PUBLISH_REQUEST *req, SF_VX4_REVISION *r) {
    SF_GCB *g = req->gcb;
    SF_MODULE_CONTEXT *m = req->moduleCtx;
    if (r->packageName) {
        QZStatus st = sfSetVX4PackageName(g, m, r->packageName, 1);
        if (st != QZ_OK) return st;
        if (m->owner) {
            st = sfRegisterInternalVX4Package(g, m->owner, r->packageName, req->source);
            if (st != QZ_OK) return st;
        }
    }
    r->head.creationDT = qzzdtgmt(nullptr);
    sf::linkRevision(m, &r->head);
    return QZ_OK;
}

void releaseVX4Revision(SF_GCB *g, SF_VX4_REVISION *r) {
    if (!r) return;
    QZPool *pool = g->Pool;
    for (int32_t i = 0; r->vx4Instances && i < r->workerCount; ++i)
        teardownInstance(g, &r->vx4Instances[i], r->head.moduleCtx, r->head.number);
    release(pool, r->vx4Instances);
    SF_DICTIONARY &dict = r->head.dictionary;
    for (int32_t i = 0; dict.methods && i < dict.numMethods; ++i) {
        SF_METHOD &method = dict.methods[i];
        for (int32_t k = 0; method.args && k < method.numInputs + method.numOutputs; ++k) release(pool, method.args[k].name);
        release(pool, method.args);
        release(pool, method.name);
    }
    release(pool, dict.methods);
    release(pool, dict.moduleName);
    release(pool, r->head.publishTag);
    release(pool, r->head.source);
    release(pool, r->packageName);
    release(pool, r);
}

}  // namespace sf

extern "C" {

SF_EXPORT QZStatus sfTeardownVX4Revision(SF_GCB *g, SF_MODULE_CONTEXT *, SF_REVISION *revision) {
    if (!g || !revision) return QZ_E_INVALID;
    sf::releaseVX4Revision(g, sf::asVX4(revision));
    return QZ_OK;
}

SF_EXPORT QZStatus sfDeleteVX4ModuleFromThread(SF_GCB *g, SF_MODULE_CONTEXT *m, SF_REVISION *revision,
                                               int32_t worker) {
    if (!g || !m || m->language != SF_LANG_VX4 || !revision) return SF_E_MODULE_UNKNOWN;
    SF_VX4_REVISION *r = sf::asVX4(revision);
    if (worker < 0 || worker >= r->workerCount || !r->vx4Instances) return SF_E_MODULE_UNKNOWN;
    // The slot is cleared before the teardown runs guest code: nothing
    // reaches the instance through the revision from then on.
    SF_VX4_INSTANCE inst = r->vx4Instances[worker];
    std::memset(&r->vx4Instances[worker], 0, sizeof inst);
    sf::teardownInstance(g, &inst, m, revision->number);
    return QZ_OK;
}

}  // extern "C"
