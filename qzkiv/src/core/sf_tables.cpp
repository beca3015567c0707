// The service's own table-services environment and connection, made once
// during the start on the "Get Conn Handle thread", and the release of
// table-services handles.
#include "core/sf_internal.h"

#include <qzext_edcm.h>

namespace {
const char kSfSource[] = "qzsf";
}

namespace sf {
// The driver stored in the handle does the release, so the service argument is unused. Handles
// whose kind is neither connection nor environment are left alone, as is a null handle or one
// without a driver.
void freeTsHandle(SF_GCB *, void *handle) {
    QZTSHandle *h = static_cast<QZTSHandle *>(handle);
    if (!h || !h->driver || !h->driver->Release) return;
    uint32_t kind = QZTS_KIND(h->kind);
    if (kind == QZTS_HANDLE_DBC || kind == QZTS_HANDLE_ENV) h->driver->Release(h);
}
}  // namespace sf

extern "C" {

// Thread body started by sfThreadedGetConnHndl. Each step needs the one before: the connection is
// allocated from the environment, and the catalog is set on the connection. The status starts as
// QZTS_INVALID_HANDLE, so a missing extension is reported as a failure.
SF_EXPORT uint64_t GetConnHndlThrdMain(void *arg) {
    SF_GCB *g = static_cast<SF_GCB *>(arg);
    QZExtEdcm *ext = reinterpret_cast<QZExtEdcm *>(g->qzedcmExt);
    QZStatus st = QZTS_INVALID_HANDLE;
    if (ext) {
        QZTSHandle *env = nullptr;
        st = ext->QZTSAllocHandle(ext, QZTS_HANDLE_ENV, nullptr, &env);
        g->tsEnv = env;
        if (!QZTS_SUCCEEDED(st) || !env) {
            SF_HOP(g, LogLevel_Error, SF_E_KERNEL_CALL, U"GetConnHndlThrdMain", U"QZTSAllocHandle");
        } else {
            QZTSHandle *dbc = nullptr;
            st = ext->QZTSAllocHandle(ext, QZTS_HANDLE_DBC, env, &dbc);
            g->tsDbc = dbc;
            if (!QZTS_SUCCEEDED(st) || !dbc) {
                SF_HOP(g, LogLevel_Error, SF_E_KERNEL_CALL, U"GetConnHndlThrdMain", U"QZTSAllocHandle");
            } else {
                // If this fails, both handles stay in g and only the status tells the starter
                // about it.
                st = ext->QZTSSetConnectAttr(ext, dbc, QZTS_ATTR_CURRENT_CATALOG, U"qzkiv", QZTS_NTS);
                if (!QZTS_SUCCEEDED(st))
                    SF_HOP(g, LogLevel_Error, SF_E_KERNEL_CALL, U"GetConnHndlThrdMain", U"QZTSSetConnectAttr");
            }
        }
        if (st == QZTS_SUCCESS_WITH_INFO) st = QZ_OK;
    }
    // Must be stored before the thread exits, because the starter reads it once the exit event
    // wakes it.
    g->connHandleStatus = static_cast<int32_t>(st);
    QZThread *self = g->qzPtr->qzThreadSelf(g->qzPtr);
    if (self) self->qzThreadExit(self, 0);
    return 0;
}

// Runs the connection setup on a thread of its own and blocks until it ends. Each failure path
// destroys the events made so far.
SF_EXPORT uint64_t sfThreadedGetConnHndl(void *arg) {
    SF_GCB *g = static_cast<SF_GCB *>(arg);
    QZHandle *h = g->qzPtr;
    uint8_t parms[64] = {};
    QZEvent *entry = h->qzEventCreate(h, parms, g->jnlh, U"getConnEntryEvent");
    if (!entry) {
        SF_HOP(g, LogLevel_Error, SF_E_EVENT_CREATE, U"getConnEntryEvent", int64_t{0});
        return SF_E_EVENT_CREATE;
    }
    QZEvent *exitEvent = h->qzEventCreate(h, parms, g->jnlh, U"getConnExitEvent");
    if (!exitEvent) {
        entry->qzEventDestroy(entry);
        SF_HOP(g, LogLevel_Error, SF_E_EVENT_CREATE, U"getConnExitEvent", int64_t{0});
        return SF_E_EVENT_CREATE;
    }
    QZThread *t = h->qzThreadCreate(h, GetConnHndlThrdMain, g, entry, exitEvent, 0x80000000u, g->jnlh,
                                    U"Get Conn Handle thread");
    if (!t) {
        entry->qzEventDestroy(entry);
        exitEvent->qzEventDestroy(exitEvent);
        SF_HOP(g, LogLevel_Error, SF_E_THREAD_CREATE, int64_t{0}, static_cast<int64_t>(g->workerCount));
        return SF_E_THREAD_CREATE;
    }
    entry->qzEventPost(entry, 0);
    // Thread and events may be destroyed, and connHandleStatus read, only after this wait.
    qzWait(nullptr, 1, &exitEvent, nullptr, 0, 0);
    t->qzThreadDestroy(t);
    entry->qzEventDestroy(entry);
    exitEvent->qzEventDestroy(exitEvent);
    // The cast through uint32_t keeps a negative status from filling the upper half: -1 is
    // returned as 4294967295.
    return static_cast<uint64_t>(static_cast<uint32_t>(g->connHandleStatus));
}

}  // extern "C"
