// The driver of every handle until a database backs table services: it keeps
// what it is given and answers "not supported" to everything that would need
// a database.
#include "edcm_internal.h"

namespace edcm {

namespace {

// Only records the refusal: the caller must already hold h's mutex, have called begin(h), and
// still pass the result through finish.
QZStatus unsupported(Handle *h) {
    return fail(h, "IM001", "Driver does not support this function", QZ_E_UNSUPPORTED, int32_t(QZ_E_UNSUPPORTED));
}

QZStatus allocStmt(void *context, QZTSHandle **out, uint64_t) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (!out) return finish(h, fail(h, "HY009", "Invalid use of null pointer"));
    *out = nullptr;
    // The caller's pointer is already null here, so ignoring the status cannot leave it using a
    // stale handle.
    return finish(h, unsupported(h));
}

QZStatus getInfo(QZTSHandle *p, uint32_t item, void *, int32_t, int32_t *) {
    // A statement is answered through its parent, so the lock taken and the record left are the
    // connection's, not the statement's.
    Handle *h = impl(QZTS_KIND(p->kind) == QZTS_HANDLE_STMT ? p->parent : p);
    qzext::Guard g(&h->mutex);
    begin(h);
    // The item itself is valid but needs an open connection, which this driver never makes; hence
    // "08003" here and "HY096" for other items.
    if (item == QZTS_INFO_DBMS_NAME) return finish(h, fail(h, "08003", "Connection not open"));
    return finish(h, fail(h, "HY096", "Invalid information type"));
}

QZStatus getInfoPair(void *context, uint32_t item, void *buffer, int32_t bufferLength, int32_t *lengthOut) {
    return getInfo(static_cast<QZTSHandle *>(context), item, buffer, bufferLength, lengthOut);
}

QZStatus connect(void *context, void *, const QZChar *in, int32_t inLength, QZChar *, int32_t,
                 int32_t *outLength, uint32_t) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    // Zeroed before the checks, so that every refusal below leaves a defined length.
    if (outLength) *outLength = 0;
    if (inLength < 0 && inLength != QZTS_NTS) return finish(h, fail(h, "HY090", "Invalid string or buffer length"));
    // Null text with length 0 or QZTS_NTS passes this check and goes on to rememberConnStr.
    if (!in && inLength > 0) return finish(h, fail(h, "HY009", "Invalid use of null pointer"));
    // The text is kept before the refusal; if keeping it fails, that status is returned instead of
    // "IM001".
    QZStatus st = rememberConnStr(h, in, inLength);
    if (st != QZTS_SUCCESS) return finish(h, st);
    return finish(h, unsupported(h));
}

QZStatus disconnect(void *context) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    return finish(h, unsupported(h));
}

QZStatus endTran(void *context, int32_t completion) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    if (completion != QZTS_COMMIT && completion != QZTS_ROLLBACK)
        return finish(h, fail(h, "HY012", "Invalid transaction operation code"));
    return finish(h, unsupported(h));
}

QZStatus release(QZTSHandle *p) {
    // Checked before impl and freeHandle touch the handle.
    if (!p || p->magic != QZTS_HANDLE_MAGIC) return QZTS_INVALID_HANDLE;
    return freeHandle(impl(p), true);
}

QZStatus allocFromStatement(QZTSHandle *connection, QZTSHandle **out, uint64_t reserved, void *) {
    // Must come first, because allocStmt locks the handle's mutex without checking the pointer.
    if (!live(connection, QZTS_HANDLE_DBC)) return QZTS_INVALID_HANDLE;
    return allocStmt(connection, out, reserved);
}

}  // namespace

const QZTSDriver kNoneDriver = {"none", release, getInfo, allocFromStatement};

// Each entry gets the public handle as its context, which the functions above cast back and pass
// to impl.
void installNone(Handle *h) {
    QZTSPair *p = h->primaryPairs();
    void *ctx = &h->pub;
    auto set = [&](uint32_t pos, void *fn) {
        p[pos].fn = fn;
        p[pos].context = ctx;
    };
    switch (h->pub.kind) {
    case QZTS_HANDLE_ENV:
        set(QZTS_ENV_END_TRAN, reinterpret_cast<void *>(&endTran));
        break;
    case QZTS_HANDLE_DBC:
        set(QZTS_DBC_ALLOC_HANDLE, reinterpret_cast<void *>(&allocStmt));
        set(QZTS_DBC_GET_INFO, reinterpret_cast<void *>(&getInfoPair));
        set(QZTS_DBC_DRIVER_CONNECT, reinterpret_cast<void *>(&connect));
        set(QZTS_DBC_DISCONNECT, reinterpret_cast<void *>(&disconnect));
        set(QZTS_DBC_END_TRAN, reinterpret_cast<void *>(&endTran));
        break;
    // Other kinds, statements among them, keep their pairs as they were.
    default:
        break;
    }
}

}  // namespace edcm
