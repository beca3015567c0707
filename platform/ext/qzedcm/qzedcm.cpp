// The table-services extension record: its operations check the handle and
// dispatch through the handle's pairs, primary first, then fallback.
#include <initializer_list>

#include "edcm_internal.h"

namespace edcm {

namespace {

// The bound follows from the handle's kind and is checked before either array is indexed; an
// unknown kind has 0 pairs, so no position passes. The handle must have been through a live()
// check, since its fields are read as they are.
const QZTSPair *pick(QZTSHandle *h, uint32_t pos) {
    if (pos >= pairsFor(QZTS_KIND(h->kind))) return nullptr;
    if (h->primary && h->primary[pos].fn) return &h->primary[pos];
    if (h->fallback && h->fallback[pos].fn) return &h->fallback[pos];
    return nullptr;
}

// Fn must be the type of the function stored at pos: the pair holds a bare void *, so the compiler
// cannot check the cast. The function gets the pair's context, not h. No lock is taken here; the
// fallback operations lock the handle themselves. Neither p nor h is touched after the call, which
// matters when the operation frees the handle.
template <class Fn, class... Args>
QZStatus dispatch(QZTSHandle *h, uint32_t pos, Args... args) {
    const QZTSPair *p = pick(h, pos);
    if (!p) return QZTS_EMPTY_SLOT;
    return reinterpret_cast<Fn>(p->fn)(p->context, args...);
}

// Position of an operation that exists for several kinds, by the handle's kind.
uint32_t posFor(uint32_t kind, uint32_t env, uint32_t dbc, uint32_t stmt) {
    // Whatever is neither environment nor connection counts as a statement, so callers check the
    // kind first.
    return kind == QZTS_HANDLE_ENV ? env : kind == QZTS_HANDLE_DBC ? dbc : stmt;
}

QZStatus allocHandle(QZExtEdcm *e, int32_t type, QZTSHandle *parent, QZTSHandle **out) {
    // Cleared before the checks, so a refusal leaves NULL in the caller's variable and not an old
    // value.
    if (out) *out = nullptr;
    switch (type) {
    case QZTS_HANDLE_ENV: {
        // An environment is the root of the tree, so a parent is refused. The record is needed
        // here because there is no parent to reach it through, as allocConnection does with its
        // environment.
        if (!e || !out || parent) return QZTS_ERROR;
        // makeHandle itself falls back to the driver "none" when ODBC cannot be attached, so NULL
        // means that the handle's block could not be allocated.
        Handle *env = makeHandle(reinterpret_cast<Ext *>(e), QZTS_HANDLE_ENV, nullptr, &kOdbcDriver);
        if (!env) return QZTS_ERROR;
        *out = &env->pub;
        return QZTS_SUCCESS;
    }
    case QZTS_HANDLE_DBC:
        if (!live(parent, QZTS_HANDLE_ENV)) return QZTS_INVALID_HANDLE;
        return dispatch<QZTSAllocFn>(parent, QZTS_ENV_ALLOC_HANDLE, out, uint64_t(0));
    case QZTS_HANDLE_STMT:
        if (live(parent, QZTS_HANDLE_DBC)) {
            // Statements come from the connection's driver only.
            const QZTSPair &p = parent->primary[QZTS_DBC_ALLOC_HANDLE];
            if (!p.fn) return QZTS_EMPTY_SLOT;
            return reinterpret_cast<QZTSAllocFn>(p.fn)(p.context, out, 0);
        }
        if (live(parent, QZTS_HANDLE_STMT)) {
            if (!parent->driver || !parent->driver->AllocStmt) return QZTS_SUCCESS;  // no routine: no statement
            // The new statement becomes a sibling of the given one: the driver gets that
            // statement's parent, the connection, together with its diagMgr.
            return parent->driver->AllocStmt(parent->parent, out, 0, parent->diagMgr);
        }
        return QZTS_INVALID_HANDLE;
    default: {
        // With an unknown type there is no kind to give live(), so the magic alone is checked and
        // the error is recorded on the parent, whatever its kind.
        Handle *h = parent && parent->magic == QZTS_HANDLE_MAGIC ? impl(parent) : nullptr;
        if (!h) return QZTS_ERROR;
        qzext::Guard g(&h->mutex);
        begin(h);
        return finish(h, fail(h, "HY092", "Invalid attribute/option identifier"));
    }
    }
}

QZStatus freeHandleOp(QZExtEdcm *, int32_t type, QZTSHandle *h) {
    // The type is reduced by QZTS_KIND just as live() reduces the handle's own kind, so like is
    // compared with like. After a success the handle is gone and must not be used again.
    uint32_t kind = QZTS_KIND(uint32_t(type));
    if (!live(h, kind)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSFreeFn>(h, posFor(kind, QZTS_ENV_FREE_HANDLE, QZTS_DBC_FREE_HANDLE, QZTS_STMT_FREE_STMT));
}

QZStatus setEnvAttr(QZExtEdcm *, QZTSHandle *env, int32_t attribute, const void *value, int32_t length) {
    // The check comes first because dispatch reads the handle's kind and pair pointers. The
    // wrappers below keep to the same order.
    if (!live(env, QZTS_HANDLE_ENV)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSSetAttrFn>(env, QZTS_ENV_SET_ATTR, attribute, value, length);
}

QZStatus getEnvAttr(QZExtEdcm *, QZTSHandle *env, int32_t attribute, void *buffer, int32_t bufferLength,
                    int32_t *lengthOut) {
    if (!live(env, QZTS_HANDLE_ENV)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSGetAttrFn>(env, QZTS_ENV_GET_ATTR, attribute, buffer, bufferLength, lengthOut);
}

QZStatus setConnectAttr(QZExtEdcm *, QZTSHandle *dbc, int32_t attribute, const void *value, int32_t length) {
    if (!live(dbc, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSSetAttrFn>(dbc, QZTS_DBC_SET_ATTR, attribute, value, length);
}

QZStatus getConnectAttr(QZExtEdcm *, QZTSHandle *dbc, int32_t attribute, void *buffer, int32_t bufferLength,
                        int32_t *lengthOut) {
    if (!live(dbc, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSGetAttrFn>(dbc, QZTS_DBC_GET_ATTR, attribute, buffer, bufferLength, lengthOut);
}

QZStatus driverConnect(QZExtEdcm *, QZTSHandle *dbc, void *window, const QZChar *in, int32_t inLength,
                       QZChar *out, int32_t outCapacity, int32_t *outLength, uint32_t completion) {
    if (!live(dbc, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    // installFallback leaves this position empty, as it does for disconnecting, ending a
    // transaction, information and tables, so without a routine in the driver's pairs the answer
    // is QZTS_EMPTY_SLOT.
    return dispatch<QZTSDriverConnectFn>(dbc, QZTS_DBC_DRIVER_CONNECT, window, in, inLength, out, outCapacity,
                                         outLength, completion);
}

QZStatus disconnectOp(QZExtEdcm *, QZTSHandle *dbc) {
    if (!live(dbc, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSDisconnectFn>(dbc, QZTS_DBC_DISCONNECT);
}

QZStatus endTranOp(QZExtEdcm *, int32_t type, QZTSHandle *h, int32_t completion) {
    uint32_t kind = QZTS_KIND(uint32_t(type));
    // Statements are refused here, so the 0 given to posFor as the statement's position is not
    // used.
    if (kind == QZTS_HANDLE_STMT || !live(h, kind)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSEndTranFn>(h, posFor(kind, QZTS_ENV_END_TRAN, QZTS_DBC_END_TRAN, 0), completion);
}

QZStatus getDiagRecOp(QZExtEdcm *, int32_t type, QZTSHandle *h, int32_t recNo, QZChar *sqlState,
                      int32_t *native, QZChar *text, int32_t capacity, int32_t *textLength) {
    uint32_t kind = QZTS_KIND(uint32_t(type));
    if (!live(h, kind)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSGetDiagRecFn>(
        h, posFor(kind, QZTS_ENV_GET_DIAG_REC, QZTS_DBC_GET_DIAG_REC, QZTS_STMT_GET_DIAG_REC), recNo, sqlState,
        native, text, capacity, textLength);
}

QZStatus getDiagFieldOp(QZExtEdcm *, int32_t type, QZTSHandle *h, int32_t recNo, int32_t field, void *buffer,
                        int32_t bufferLength, int32_t *lengthOut) {
    uint32_t kind = QZTS_KIND(uint32_t(type));
    if (!live(h, kind)) return QZTS_INVALID_HANDLE;
    // A recNo of 0 is passed on as it is: the fallback takes it for the header, whereas getDiagRec
    // refuses it.
    return dispatch<QZTSGetDiagFieldFn>(
        h, posFor(kind, QZTS_ENV_GET_DIAG_FIELD, QZTS_DBC_GET_DIAG_FIELD, QZTS_STMT_GET_DIAG_FIELD), recNo, field,
        buffer, bufferLength, lengthOut);
}

QZStatus getInfoOp(QZExtEdcm *, QZTSHandle *dbc, uint32_t item, void *buffer, int32_t bufferLength,
                   int32_t *lengthOut) {
    if (!live(dbc, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSGetInfoFn>(dbc, QZTS_DBC_GET_INFO, item, buffer, bufferLength, lengthOut);
}

QZStatus tablesOp(QZExtEdcm *, QZTSHandle *stmt, const QZChar *catalog, int32_t catalogLength,
                  const QZChar *schema, int32_t schemaLength, const QZChar *table, int32_t tableLength,
                  const QZChar *types, int32_t typesLength) {
    if (!live(stmt, QZTS_HANDLE_STMT)) return QZTS_INVALID_HANDLE;
    return dispatch<QZTSTablesFn>(stmt, QZTS_STMT_TABLES, catalog, catalogLength, schema, schemaLength, table,
                                  tableLength, types, typesLength);
}

// Frees every handle its users left: statements, then connections, then environments.
QZStatus destroyRecord(QZExtension *head) {
    Ext *ext = reinterpret_cast<Ext *>(head);
    if (!ext) return QZ_E_INVALID;
    // Children go before parents: freeing one lowers the count in its parent, which must still
    // exist, and a statement's ODBC handle is freed under its connection's mutex.
    for (uint32_t kind : {uint32_t(QZTS_HANDLE_STMT), uint32_t(QZTS_HANDLE_DBC), uint32_t(QZTS_HANDLE_ENV)}) {
        // The search starts again at the head for each victim, because the link it stood on is
        // freed with the handle.
        for (;;) {
            Handle *victim = nullptr;
            {
                // This guard must be gone before freeHandle runs, which takes the handle's mutex
                // first and the record's second; keeping it would turn the lock order round.
                qzext::Guard g(&ext->mutex);
                for (qzext::Link *l = ext->handles.next; l != &ext->handles; l = l->next) {
                    // The list joins the link members, so the Handle is found by stepping back
                    // over the link's offset.
                    Handle *h = reinterpret_cast<Handle *>(reinterpret_cast<char *>(l) - offsetof(Handle, link));
                    if (QZTS_KIND(h->pub.kind) == kind) {
                        victim = h;
                        break;
                    }
                }
                if (!victim) break;
                victim->children = 0;  // its children went in the earlier pass
            }
            // A refusal returns before freeHandle has unlinked the handle, so the removal below
            // does not happen twice. destroyHandle then frees it without asking again, and the
            // loop gets on to the next one.
            if (freeHandle(victim, true) != QZTS_SUCCESS) {
                qzext::Guard g(&ext->mutex);
                qzext::listRemove(&victim->link);
                destroyHandle(victim);
            }
        }
    }
    // The mutex lies inside the record and so goes before endRecord. No other thread may still be
    // using the record or its handles by now.
    ext->mutex.destroy();
    qzext::endRecord(ext);
    return QZ_OK;
}

}  // namespace

}  // namespace edcm

QZEXT_ENTRY QZExtension *qzedcm(QZHandle *h, QZJnl *jnl) {
    using namespace edcm;
    Ext *ext = qzext::newRecord<Ext>(h, jnl, U"qzedcm Pool", "qzedcm", destroyRecord);
    if (!ext) return nullptr;
    QZExtEdcm &r = ext->pub;
    r.QZTSAllocHandle = allocHandle;
    r.QZTSFreeHandle = freeHandleOp;
    r.QZTSSetEnvAttr = setEnvAttr;
    r.QZTSGetEnvAttr = getEnvAttr;
    r.QZTSSetConnectAttr = setConnectAttr;
    r.QZTSGetConnectAttr = getConnectAttr;
    r.QZTSDriverConnect = driverConnect;
    r.QZTSDisconnect = disconnectOp;
    r.QZTSEndTran = endTranOp;
    r.QZTSGetDiagRec = getDiagRecOp;
    r.QZTSGetDiagField = getDiagFieldOp;
    r.QZTSGetInfo = getInfoOp;
    r.QZTSTables = tablesOp;
    // Both must be ready before the record is handed out: makeHandle locks the mutex and adds to
    // the list, and destroyRecord walks the list until it is back at &ext->handles.
    ext->mutex.init();
    qzext::listInit(&ext->handles);
    // destroyRecord casts this head straight back to Ext, so pub must stay the first member of
    // Ext, and head the first of pub.
    return &ext->pub.head;
}
