// The argument table in the service: making one, its record taken from its
// worker's table records or from its pool; the table of an entry point of a
// revision on a worker; handing it to a worker for an execution; destroying
// it, which gives its record and a borrowed worker back; and the table
// operations of the Python binding's vtable.
#include "core/sf_symservice.h"
#include "core/sf_revisions.h"
#include "core/sf_lifetime.h"
#include "core/sf_handoff.h"
#include "core/sf_roads.h"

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

namespace {
// A table whose creation failed: its record goes back, or its block.
void discardNew(QZPoolh p, SFSymTable *t) {
    if (!sf::dropTableRecord(t)) release(p, t);
}
}  // namespace

SFSymTable *sfsymNewTable(const SFSymTableParams *pp) {
    if (!pp || !pp->pool || pp->numInputs < 0 || pp->numOutputs < 0) return nullptr;
    int64_t size = static_cast<int64_t>(pp->numInputs) + pp->numOutputs;
    if (size > INT32_MAX) return nullptr;
    QZPoolh p = pp->pool;
    // A table of a service's worker takes one of the worker's records, which
    // outlive the table: a destroyed handle is then known without reading
    // released memory.
    SFSymTable *t = sf::takeTableRecord(pp->gcb, pp->threadNdx, p);
    if (!t) {
        t = static_cast<SFSymTable *>(alloc(p, sizeof(SFSymTable), true));
        if (!t) {
            SFSYM_LOG(pp->gcb, LogLevel_Error, SF_SYM_E_NO_MEMORY);
            return nullptr;
        }
        sf::forgetRetiredRecords(t);
    }
    if (size <= 8) {
        t->slots = t->inlineSlots;
    } else {
        t->slots = static_cast<SF_ARG *>(alloc(p, static_cast<uint64_t>(size) * sizeof(SF_ARG), true));
        if (!t->slots) {
            discardNew(p, t);
            SFSYM_LOG(pp->gcb, LogLevel_Error, SF_SYM_E_NO_MEMORY);
            return nullptr;
        }
    }
    if (pp->entryPoint) {
        size_t n = std::strlen(pp->entryPoint) + 1;
        t->entryPoint = static_cast<char *>(alloc(p, n, false));
        if (!t->entryPoint) {
            if (t->slots != t->inlineSlots) release(p, t->slots);
            discardNew(p, t);
            SFSYM_LOG(pp->gcb, LogLevel_Error, SF_SYM_E_NO_MEMORY);
            return nullptr;
        }
        std::memcpy(t->entryPoint, pp->entryPoint, n);
    }
    t->gcb = pp->gcb;
    t->pool = p;
    t->moduleCtx = pp->moduleCtx;
    t->revision = pp->revision;
    t->threadNdx = pp->threadNdx;
    t->threadBorrowed = pp->threadBorrowed;
    t->vx4Compiler = pp->vx4Compiler;
    t->vx4ExecContext = pp->vx4ExecContext;
    t->size = static_cast<int32_t>(size);
    t->inputCount = pp->numInputs;
    t->language = pp->language;
    t->vx4Home = nullptr;
    t->liveMark = SFSYM_LIVE_MARK;
    return t;
}

SFSymTable *sfsymNewMethodTable(const SFSymTableParams *params, const SF_METHOD *method) {
    if (!params || !method) return nullptr;
    SFSymTableParams p = *params;
    p.numInputs = method->numInputs;
    p.numOutputs = method->numOutputs;
    SFSymTable *t = sfsymNewTable(&p);
    if (!t || p.language == SF_LANG_PYTHON || !method->args) return t;
    for (int32_t i = 0; i < t->size; ++i) {
        sfsymDeclareSlot(t, i, method->args[i].type, method->args[i].form, method->args[i].arraySize);
        // A VX4 parameter is an output by its in_out mark, wherever it stands.
        if (p.language == SF_LANG_VX4) {
            if ((method->args[i].flag & SF_METHOD_ARG_OUTPUT) || !method->args[i].isInput)
                t->slots[i].flags |= SF_ARGFLAG_OUTPUT;
            else
                t->slots[i].flags &= ~SF_ARGFLAG_OUTPUT;
        }
    }
    return t;
}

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
        // Numbers need nothing of the instance before the call, which hands
        // the executing worker's own context over for its duration. String
        // values are made in a string context, which only an instance has:
        // the table takes the one of its worker's instance for them.
        bool strings = false;
        for (int32_t i = 0; method->args && i < method->numInputs + method->numOutputs; ++i)
            if (isStringType(method->args[i].type)) strings = true;
        if (!sf::vx4TableContext(r, threadNdx, strings, &vx4Home, &vx4Env, &vx4Exec)) {
            sf::releaseRevision(held, 0.0);
            SFSYM_LOG(g, LogLevel_Error, SF_SYM_E_NO_VX4);
            return nullptr;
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

void sfSymDestroy(SFSym_h h) {
    SFSymTable *t = table(h);
    if (!t) return;
    // A destroyed table, or one whose service shut down, is left alone.
    sf::Claim claim;
    if (sf::enterTableDestroy(t, &claim) != QZ_OK) return;
    // Of two destroys at once, one goes on.
    uint32_t live = SFSYM_LIVE_MARK;
    if (!__atomic_compare_exchange_n(&t->liveMark, &live, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        sf::leave(&claim);
        return;
    }
    QZPoolh p = t->pool;
    for (int32_t i = 0; i < t->size; ++i) releaseValue(t, &t->slots[i]);
    // The strings are gone: the instance that held their context may go too.
    if (t->vx4Home) sf::releaseHome(t->gcb, t->vx4Home);
    t->vx4Home = nullptr;
    SF_GCB *g = t->gcb;
    int32_t worker = t->threadNdx;
    bool borrowed = t->threadBorrowed == 1;
    if (t->slots != t->inlineSlots) release(p, t->slots);
    release(p, t->entryPoint);
    if (!sf::giveTableRecord(&claim)) release(p, t);
    if (worker != -1 && borrowed) returnWorker(g, worker);
    sf::leave(&claim);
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
