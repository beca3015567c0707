// The argument table in the service: creating a table for an entry point of
// a revision on a worker, handing it to a worker for an execution, giving the
// worker back, and the table operations of the Python binding's vtable.
#include "args/sfsym_internal.h"
#include "core/sf_revisions.h"
#include "core/sf_lifetime.h"
#include "core/sf_handoff.h"
#include "vx4/sf_vx4.h"

#include <sf_cmodule.h>
#include <sf_service_int.h>
#include <qzks_log.h>

namespace sfsym {

void returnWorker(SF_GCB *gcb, int32_t threadNdx) {
    if (gcb && threadNdx >= 0) sfReturnTransactionThread(gcb, threadNdx);
}

QZStatus workerOf(SFSymTable *t, SF_ENV_INT **env, int32_t *threadNdx, WorkerSlot **slot, uint8_t *borrowedHere) {
    if (!t || !t->gcb || !t->gcb->workers) return SF_E_NO_WORKER;
    SF_GCB *g = t->gcb;
    int32_t worker = t->threadNdx;
    uint8_t here = 0;
    if (worker < 0) {
        QZStatus why = SF_E_NO_WORKER;
        worker = sf::borrowAnyWorker(g, &why);
        if (worker < 0) return why;
        here = 1;
    }
    WorkerSlot *w = &g->workers[worker];
    if (threadNdx) *threadNdx = worker;
    if (slot) *slot = w;
    if (env) *env = w->env;
    if (borrowedHere) *borrowedHere = here;
    return QZ_OK;
}

void fillRunFields(const SFSymTable *t, SF_ENV_INT *env, const char *entry) {
    // The number that runs: a table made for the newest revision names the
    // one it was made for, so an interrupt by number finds it.
    int32_t revision = t->revision != 0 ? static_cast<int32_t>(t->revision)
                                        : (t->resolvedRevision > 0 ? t->resolvedRevision : 0);
    sf::setRunFields(env, t->moduleCtx ? t->moduleCtx->owner : nullptr, t->moduleCtx, revision,
                     const_cast<char *>(entry), const_cast<SFSymTable *>(t));
}

namespace {

const QZChar kNotInDictionary[] = U"qzsfsym:_findDictionaryMethod(): Method %s is not in module dictionary.";
const QZChar kNoNameMemory[] = U"qzsfsym:_findDictionaryMethod(): Unable to allocate memory for method name.";
constexpr int64_t lengthOf(size_t bytes) { return static_cast<int64_t>(bytes / sizeof(QZChar)) - 1; }

bool sameName(int32_t language, const char *stored, const char *asked) {
    if (!stored || !asked) return false;
    if (language == SF_LANG_VX4) return nameCmpVX4Method(stored, asked) == 0;
    if (language == SF_LANG_C || language == SF_LANG_PYTHON) return std::strcmp(stored, asked) == 0;
    return false;
}

const SF_METHOD *findMethod(SF_GCB *g, const SF_REVISION *r, const char *entryPoint) {
    const SF_DICTIONARY &d = r->dictionary;
    for (int32_t i = 0; d.methods && i < d.numMethods; ++i)
        if (sameName(d.language, d.methods[i].name, entryPoint)) return &d.methods[i];
    if (!g || !qzLogEnabled(g->logger, LogLevel_Warn)) return nullptr;
    QZChar *name = nullptr;
    if (chars2QZChars(g, entryPoint, &name, g->Pool) == QZ_OK && name) {
        QZ_LOG_FMT(g->logger, LogLevel_Warn, kNotInDictionary, lengthOf(sizeof kNotInDictionary), name);
        g->Pool->qzmRelease(g->Pool, name);
    } else {
        QZ_LOG_FMT(g->logger, LogLevel_Trace, kNoNameMemory, lengthOf(sizeof kNoNameMemory));
    }
    return nullptr;
}

}  // namespace

}  // namespace sfsym

using namespace sfsym;

extern "C" {

SFSym_h _sfSymCreate(SF_GCB *g, SF_MODULE_CONTEXT *m, int32_t revision, char *entryPoint, int32_t threadNdx) {
    if (!g || !m || !entryPoint) return nullptr;
    if (threadNdx < 0 || threadNdx >= g->workerCount || !g->workers || !g->workers[threadNdx].env) return nullptr;
    if (sfRevIsDelPending(g, m, revision) != 0) {
        SFSYM_LOG(g, LogLevel_Error, SF_E_REVISION_UNKNOWN, static_cast<int64_t>(revision));
        return nullptr;
    }
    // The revision is read under a reference: one deleted meanwhile may be
    // freed by the collector at any moment.
    SF_REVISION *r = nullptr;
    int32_t number = 0;
    SFAtomics *held = sf::holdRevisionOf(g, m, revision, false, &r, &number);
    if (!held) {
        SFSYM_LOG(g, LogLevel_Error, SF_E_REVISION_UNKNOWN, static_cast<int64_t>(revision));
        return nullptr;
    }
    const SF_METHOD *method = findMethod(g, r, entryPoint);
    if (!method) {
        sf::releaseRevision(held, 0.0);
        return nullptr;
    }
    struct QZEDS *vx4Env = nullptr;
    struct QZEDSC_EXEC *vx4Exec = nullptr;
    SF_VX4_HOME *vx4Home = nullptr;
    if (m->language == SF_LANG_VX4) {
        SF_VX4_REVISION *vr = sf::asVX4(r);
        if (!vr->vx4Instances || threadNdx >= vr->workerCount) {
            sf::releaseRevision(held, 0.0);
            SFSYM_LOG(g, LogLevel_Error, SF_SYM_E_NO_VX4);
            return nullptr;
        }
        // Numbers need nothing of the instance before the call, which hands
        // the executing worker's own context over for its duration. String
        // values are made in a string context, which only an instance has:
        // the table takes the one of its worker's instance for them.
        bool strings = false;
        for (int32_t i = 0; method->args && i < method->numInputs + method->numOutputs; ++i)
            if (isStringType(method->args[i].type)) strings = true;
        if (strings) {
            // The caller owns the worker: its instance is not being rebuilt
            // now, and the hold keeps its string context for the table.
            vx4Home = sf::holdHome(&vr->vx4Instances[threadNdx]);
            QZEDSC_EXEC *exec = vx4Home ? vr->vx4Instances[threadNdx].execContext : nullptr;
            vx4Exec = exec;
            vx4Env = exec ? exec->env : nullptr;
        }
    }
    SFSymTableParams pp{};
    pp.gcb = g;
    pp.pool = g->workers[threadNdx].env->transactionPool;
    pp.moduleCtx = m;
    pp.language = m->language;
    pp.revision = static_cast<uint32_t>(revision);
    pp.entryPoint = entryPoint;
    pp.threadNdx = threadNdx;
    pp.threadBorrowed = 0;
    pp.numInputs = method->numInputs;
    pp.numOutputs = method->numOutputs;
    pp.vx4Compiler = vx4Env;
    pp.vx4ExecContext = vx4Exec;
    SFSymTable *t = m->language == SF_LANG_VX4 ? sfsymNewMethodTable(&pp, method) : sfsymNewTable(&pp);
    if (!t) sf::releaseHome(g, vx4Home);
    if (t) {
        t->vx4Home = vx4Home;
        t->resolvedRevision = number;
        t->resolvedRev = r;
        if (m->language == SF_LANG_C) {
            const SF_C_REVISION *c = reinterpret_cast<const SF_C_REVISION *>(r);
            for (int32_t i = 0; c->cEntries && i < c->cEntryCount; ++i) {
                if (c->cEntries[i].name && std::strcmp(c->cEntries[i].name, entryPoint) == 0) {
                    t->entryIdentity = c->cEntries[i].name;
                    t->resolvedEntry = &c->cEntries[i];
                    break;
                }
            }
        } else if (m->language == SF_LANG_VX4) {
            // The dictionary's first spelling of the name, which the worker
            // shows while it runs the method: the caller then writes the same
            // address and the worker's line is not handed back and forth.
            const SF_DICTIONARY &d = r->dictionary;
            for (int32_t i = 0; d.methods && i < d.numMethods && !t->entryIdentity; ++i)
                if (d.methods[i].name && nameCmpVX4Method(d.methods[i].name, entryPoint) == 0)
                    t->entryIdentity = d.methods[i].name;
        }
        // Python tables stay undeclared: the engine and the setters declare them.
        if (m->language == SF_LANG_C && method->args)
            for (int32_t i = 0; i < t->size; ++i)
                sfsymDeclareSlot(t, i, method->args[i].type, method->args[i].form, method->args[i].arraySize);
    }
    sf::releaseRevision(held, 0.0);
    return t;
}

static SFSym_h createOnBorrowed(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision, char *entryPoint) {
    if (!g) return nullptr;
    int32_t worker = sfBorrowTransactionThread(g);
    if (worker < 0) return nullptr;
    SFSymTable *t = table(_sfSymCreate(g, m, static_cast<int32_t>(revision), entryPoint, worker));
    if (!t) {
        sfReturnTransactionThread(g, worker);
        return nullptr;
    }
    t->threadBorrowed = 1;
    return t;
}

// Runs under a claim on the live service: refused (NULL) once it shuts down.
SFSym_h sfSymCreate(SF_GCB *g, SF_MODULE_CONTEXT *m, uint32_t revision, char *entryPoint) {
    return sf::hostCall(g, createOnBorrowed, nullptr, g, m, revision, entryPoint);
}

void sfSymReturnTransactionThread(SFSym_h h) {
    SFSymTable *t = table(h);
    // A worker the caller lent the table stays the caller's to return.
    if (!t || t->threadNdx == -1 || t->threadBorrowed != 1) return;
    returnWorker(t->gcb, t->threadNdx);
    t->threadNdx = -1;
}

QZStatus sfSymGetThreadInfo(SFSym_h h, SF_ENV_INT **env, int32_t *threadNdx, WorkerSlot **slot,
                            uint8_t *borrowedHere) {
    SFSymTable *t = table(h);
    SF_ENV_INT *e = nullptr;
    QZStatus st = workerOf(t, &e, threadNdx, slot, borrowedHere);
    if (st != QZ_OK) return st;
    if (env) *env = e;
    fillRunFields(t, e, t->entryPoint);
    return QZ_OK;
}

void sfSymInitKIVPythonVtbl(KIVPythonVtbl *vtbl) {
    if (!vtbl) return;
    vtbl->_sfSymCreate = reinterpret_cast<void *>(&_sfSymCreate);
    vtbl->sfSymCreate = reinterpret_cast<void *>(&sfSymCreate);
    vtbl->sfSymDestroy = reinterpret_cast<void *>(&sfSymDestroy);
}

}  // extern "C"
