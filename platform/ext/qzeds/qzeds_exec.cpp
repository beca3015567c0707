// Exec contexts of a compiled program: the VX4 environment with its own pool,
// loggers, class record and string factory, and the root block whose record
// holds the main unit's package variables. The answered pointer is the root
// block; the host sets its thread and jump buffer before each call.
#include "qzeds_internal.h"

#include <checker.h>
#include <qzed_exec.h>
#include <qzed_log.h>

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
    uint64_t magic;
    Instance *owner;
    // the instance record follows
};

constexpr uint64_t kMagic = 0x7178346578656331ull;

void release(Context *x) {
    QZEDS &env = x->env;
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
    QZPool *pool = qzext::makePool(h, jnl, U"qzeds Exec Context Pool");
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
    if (h->nls) env.sessionToQZChar = h->nls->qznlsTPCreateToQZChar(h->nls, QZ_CEI_UTF8, 0, nullptr);
    env.stringFactory = h->qzExtensionLoad(h, U"qzstring", 8, jnl);
    x->shared.lock = h->qzLockCreate(h, nullptr, jnl, U"qzeds generation");
    x->instance.shared = &x->shared;
    x->methods.env = &env;
    x->owner = c;
    x->magic = kMagic;
    if (!env.stringFactory || !x->shared.lock) {
        release(x);
        return QZ_E_NOMEM;
    }
    QZEDSC_EXEC &root = x->root;
    root.env = &env;
    root.instance = &x->instance;
    root.pool = pool;
    root.methodTable = &x->methods;
    root.compilerWords[0] = reinterpret_cast<uintptr_t>(x + 1);          // the package variables
    root.compilerWords[1] = reinterpret_cast<uintptr_t>(&root.compilerWords[2]); // the stop flag
    initGcb(&env, &root);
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
