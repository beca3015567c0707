// Exec contexts of a compiled program: the VX4 environment with its own pool,
// loggers, class record and string factory, and the root block whose record
// holds the main unit's package variables. The answered pointer is the root
// block; the host sets its thread and jump buffer before each call.
#include "qzeds_internal.h"

#include <checker.h>
#include <qzed_exec.h>
#include <qzed_log.h>
#include <qzed_memory.h>
#include <native_packages.h>
#include <sf_status.h>

#include <ctime>

namespace edsc {

namespace {

struct Context {
    QZEDSC_EXEC root; // first: the context is known by its root block
    QZEDS env;
    QZLogger *loggers[QZED_LOGGER_COUNT];
    QZEDSC_CLASS classInfo;
    QZEDSC_SHARED shared;
    QZEDSC_INSTANCE instance;
    DniMethodTable methods;
    QZEdsConnCallback connCallback; // the host's, reached through connectionOf
    void *connContext;
    QZExtension *eaa;           // hash and iterator factory of the string context
    QZExtension *cg;            // compiles the native methods' call wrappers
    void *stringContext;
    bool decimals;
    DniMethodTable **natives;   // the native packages' tables (root compilerWords[5])
    int32_t nativeCount;
    uint64_t magic;
    Instance *owner;
    // the instance record follows
};

constexpr uint64_t kMagic = 0x7178346578656331ull;

// The run time asks for the connection with one argument; the host's callback takes two.
void *connectionOf(void *context) {
    auto *x = static_cast<Context *>(context);
    return x->connCallback ? x->connCallback(x->connContext, nullptr) : nullptr;
}

template <class F>
F fn(Instance *c, const char *name) {
    return reinterpret_cast<F>(resolve(&c->pub, name));
}

void release(Context *x) {
    QZEDS &env = x->env;
    Instance *c = x->owner;
    for (int32_t k = 0; k < x->nativeCount; ++k) vx4NativeTableRelease(x->natives[k]);
    if (x->stringContext) {
        if (auto destroy = fn<QZStatus (*)(void *)>(c, "VX4StringContextDestroy")) destroy(x->stringContext);
    }
    if (x->decimals) {
        if (auto destroy = fn<int32_t (*)(QZEDS *)>(c, "qzed_DestroyDecimalExt")) destroy(&env);
    }
    if (x->eaa) x->eaa->Release(x->eaa);
    if (x->cg) x->cg->Release(x->cg);
    if (auto *f = static_cast<QZExtension *>(env.stringFactory)) f->Release(f);
    if (env.sessionToQZChar) env.sessionToQZChar->qznlsTPDestroy(env.sessionToQZChar);
    if (x->shared.lock) x->shared.lock->qzLockDestroy(x->shared.lock);
    x->magic = 0;
    QZPool *pool = env.pool;
    pool->qzmPoolDestroy(pool); // the context and every package instance go with it
}

} // namespace

QZStatus newExecContext(Instance *c, void **out, QZJnl *jnl) {
    if (!c->module) return QZ_E_INVALID; // nothing compiled to run
    using InitLoggers = void (*)(QZLogger **);
    using InitGcb = void (*)(QZEDS *, QZEDSC_EXEC *);
    auto initLoggers = reinterpret_cast<InitLoggers>(resolve(&c->pub, "qzed_InitLoggers"));
    auto initGcb = reinterpret_cast<InitGcb>(resolve(&c->pub, "qzed_initgcb"));
    if (!initLoggers || !initGcb) return QZ_E_NOT_FOUND;
    QZHandle *h = c->pub.ext->head.handle;
    // With an account from the host, everything the program takes (the
    // context, its instances, strings and native states) is charged to it.
    QZPool *pool = nullptr;
    if ((c->pub.parms.flags[3] & QZEDS_F3_MEMORY) && c->pub.parms.memory) {
        using MakePool = QZPool *(*)(QZHandle *, QZJnl *, const QZChar *, QZEDMemoryAccount *);
        if (auto make = fn<MakePool>(c, "qzed_accountedpool"))
            pool = make(h, jnl, U"qzeds Exec Context Pool", c->pub.parms.memory);
    } else {
        pool = qzext::makePool(h, jnl, U"qzeds Exec Context Pool");
    }
    if (!pool) return QZ_E_NOMEM;
    auto *x = static_cast<Context *>(pool->qzmAlloc(pool, sizeof(Context) + c->instanceSize, QZ_ALLOC_ZERO));
    if (!x) {
        pool->qzmPoolDestroy(pool);
        return QZ_E_NOMEM;
    }
    QZEDS &env = x->env;
    env.pool = pool;
    env.messageService = jnl ? jnl : h->defaultJournal;
    env.nls = h->nls;
    env.cei = QZ_CEI_UTF8;
    // Seconds since 1960-01-01, the run time's epoch.
    env.startTime = double(std::time(nullptr)) + 315619200.0;
    env.classInfo = &x->classInfo;
    env.loggers = x->loggers;
    initLoggers(x->loggers);
    // The run time's messages name the source (the exec context does not
    // outlive its compiler instance, whose pool holds the text).
    env.compilerWords[QZED_CW_SOURCE] = reinterpret_cast<uintptr_t>(c->pub.parms.sourceName);
    if (h->nls) env.sessionToQZChar = h->nls->qznlsTPCreateToQZChar(h->nls, QZ_CEI_UTF8, 0, nullptr);
    env.stringFactory = h->qzExtensionLoad(h, U"qzstring", 8, jnl);
    x->shared.lock = h->qzLockCreate(h, nullptr, jnl, U"qzeds generation");
    x->instance.shared = &x->shared;
    x->methods.env = &env;
    x->owner = c;
    x->magic = kMagic;
    if (c->pub.parms.flags[2] & QZEDS_F2_CALLBACKS) {
        x->connCallback = c->pub.parms.connCallback;
        x->connContext = c->pub.parms.connContext;
        env.stmtAllocCallback = reinterpret_cast<void *>(&connectionOf);
        env.stmtAllocContext = x;
    }
    x->eaa = h->qzExtensionLoad(h, U"qzeaa", 5, jnl);
    // Native-method wrappers are compiled on first use by the code generator.
    x->cg = h->qzExtensionLoad(h, U"qzcg", 4, jnl);
    env.codegenFactory = x->cg;
    env.hashFactory = x->eaa;
    env.iteratorFactory = x->eaa;
    if (c->ansimode) {
        env.modes[0] |= 0x1u;
        x->root.flags |= QZED_XF_ANSI;
    }
    if (!env.stringFactory || !x->shared.lock || !x->eaa || !x->cg) {
        release(x);
        return QZ_E_NOMEM;
    }
    QZEDSC_EXEC &root = x->root;
    root.env = &env;
    root.instance = &x->instance;
    root.pool = pool;
    // PUT lines go to the PUT logger and to the journal the host gave (a
    // bounded one); without a journal PUT would write nothing at all.
    root.putJournal = env.messageService;
    root.methodTable = &x->methods;
    root.compilerWords[0] = reinterpret_cast<uintptr_t>(x + 1);          // the package variables
    root.compilerWords[1] = reinterpret_cast<uintptr_t>(&root.compilerWords[2]); // the stop flag
    initGcb(&env, &root);
    // Decimals and strings: the binding, the block's decimal context, the string context.
    auto enable = fn<uint32_t (*)(QZEDS *)>(c, "qzed_EnableDecimal");
    auto initDec = fn<int32_t (*)(QZEDS *, void *)>(c, "qzed_InitDecContext");
    auto makeStrings = fn<void *(*)(QZEDS *, QZEDSC_EXEC *, const uint8_t *, uint32_t)>(c, "VX4StringContextCreate");
    if (enable && initDec && enable(&env) == 0) {
        x->decimals = true;
        initDec(&env, &root.decContext);
    }
    if (makeStrings) x->stringContext = makeStrings(&env, &root, nullptr, c->pub.parms.oneThread ? 0x1u : 0u);
    root.stringContext = x->stringContext;
    if (!x->stringContext) {
        release(x);
        return QZ_E_NOMEM;
    }
    if (c->nativeCount > 0) {
        x->natives = static_cast<DniMethodTable **>(
            pool->qzmAlloc(pool, sizeof(DniMethodTable *) * size_t(c->nativeCount), QZ_ALLOC_ZERO));
        if (!x->natives) {
            release(x);
            return QZ_E_NOMEM;
        }
        // A native call that waits (http) hears a cancel or an interrupt as
        // the program's loops do, and ends the call the same way.
        VX4NativeWatch watch{};
        if (c->pub.parms.flags[3] & QZEDS_F3_CANCEL) {
            watch.cancelFlag = c->pub.parms.cancelFlag;
            watch.attention = c->pub.parms.attention;
            watch.leave = fn<uint32_t (*)(QZEDSC_EXEC *, uint32_t)>(c, "qzed_ljmp_gcb");
            watch.status = SF_E_VX4_CANCELLED;
        }
        for (int32_t k = 0; k < c->nativeCount; ++k) {
            x->natives[k] = vx4NativeTable(h, &env, pool, c->nativeClasses[2 * k + 1], c->nativeClasses[2 * k]);
            if (!x->natives[k]) {
                release(x);
                return QZ_E_NOMEM;
            }
            vx4NativeTableWatch(x->natives[k], &watch);
            x->nativeCount = k + 1;
        }
        root.compilerWords[5] = reinterpret_cast<uintptr_t>(x->natives);
    }
    ++c->liveContexts;
    *out = &root;
    return QZ_OK;
}

QZStatus freeExecContext(Instance *c, void **context) {
    auto *x = static_cast<Context *>(*context);
    if (x->magic != kMagic || x->owner != c) return QZ_E_INVALID;
    *context = nullptr;
    --c->liveContexts;
    release(x);
    return QZ_OK;
}

} // namespace edsc
