// The VX4 compiler extension. Compiler instances can be made and destroyed;
// compiling answers "not supported" until the VX4 compiler exists. Each
// instance has its own pool, so destroying it frees everything it made.
#include <qzext_eds.h>

#include "ext_common.h"

namespace {

struct Ext;

struct Instance {
    QZEdsCompiler pub;
    qzext::Link link;  // in the record's list of live instances
};

struct Ext {
    QZExtEds pub;
    QZPool *pool;
    qzext::Mutex mutex;
    qzext::Link instances;
};

Instance *instanceOf(qzext::Link *l) {
    return reinterpret_cast<Instance *>(reinterpret_cast<char *>(l) - offsetof(Instance, link));
}

void freeInstance(Instance *c) {
    c->pub.ops = nullptr;
    QZPool *pool = c->pub.pool;  // the instance lives in it
    pool->qzmPoolDestroy(pool);
}

QZStatus destroyOp(QZEdsCompiler *p) {
    if (!p || !p->ops) return QZ_E_INVALID;
    auto *c = reinterpret_cast<Instance *>(p);
    Ext *ext = reinterpret_cast<Ext *>(p->ext);
    {
        qzext::Guard g(&ext->mutex);
        qzext::listRemove(&c->link);
    }
    freeInstance(c);
    return QZ_OK;
}

QZStatus compileOp(QZEdsCompiler *c, QZString *source, QZJnl *) {
    if (!c || !source) return QZ_E_INVALID;
    return QZ_E_UNSUPPORTED;
}

void *nativeModuleOp(QZEdsCompiler *) { return nullptr; }

QZStatus newExecContextOp(QZEdsCompiler *c, void **out, QZJnl *, uint64_t) {
    if (out) *out = nullptr;
    if (!c || !out) return QZ_E_INVALID;
    return QZ_E_UNSUPPORTED;  // nothing compiled to run
}

QZStatus freeExecContextOp(QZEdsCompiler *c, void **execContext) {
    if (!c || !execContext) return QZ_E_INVALID;
    if (!*execContext) return QZ_OK;
    return QZ_E_INVALID;  // not one of ours: this instance never made a context
}

const QZEdsCompilerOps kOps = {destroyOp, compileOp, nativeModuleOp, newExecContextOp, freeExecContextOp};

QZEdsCompiler *createOp(QZExtEds *e, const QZEdsParms *parms, QZJnl *jnl, uint64_t) {
    Ext *ext = reinterpret_cast<Ext *>(e);
    if (!ext) return nullptr;
    QZPool *pool = qzext::makePool(ext->pub.head.handle, jnl, U"qzeds Compiler Pool");
    if (!pool) return nullptr;
    auto *c = qzext::allocZero<Instance>(pool);
    if (!c) {
        pool->qzmPoolDestroy(pool);
        return nullptr;
    }
    c->pub.ops = &kOps;
    c->pub.ext = e;
    c->pub.pool = pool;
    c->pub.jnl = jnl;
    if (parms) c->pub.parms = *parms;
    qzext::Guard g(&ext->mutex);
    qzext::listAdd(&ext->instances, &c->link);
    return &c->pub;
}

QZStatus destroyRecord(QZExtension *head) {
    Ext *ext = reinterpret_cast<Ext *>(head);
    if (!ext) return QZ_E_INVALID;
    {
        qzext::Guard g(&ext->mutex);
        while (!qzext::listEmpty(&ext->instances)) {
            Instance *c = instanceOf(ext->instances.next);
            qzext::listRemove(&c->link);
            freeInstance(c);
        }
    }
    ext->mutex.destroy();
    qzext::endRecord(ext);
    return QZ_OK;
}

}  // namespace

QZEXT_ENTRY QZExtension *qzeds(QZHandle *h, QZJnl *jnl) {
    Ext *ext = qzext::newRecord<Ext>(h, jnl, U"qzeds Pool", "qzeds", destroyRecord);
    if (!ext) return nullptr;
    ext->pub.qzedsCreate = createOp;
    ext->mutex.init();
    qzext::listInit(&ext->instances);
    return &ext->pub.head;
}
