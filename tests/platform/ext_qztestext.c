/* A small kernel extension for the loader tests: its entry makes a "nevo"
 * record, and a few exported probes let the tests see what the loader did. */
#include <qzkernel.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

static int g_verCalls, g_entCalls, g_entryCalls, g_destroyCalls;
static QZHandle *g_handle;

EXPORT QZStatus qzextver(QZHandle *h, uint64_t *major, uint64_t *minor) {
    g_handle = h;
    *major = 5;
    *minor = 1;
    ++g_verCalls;
    return 0;
}

EXPORT QZStatus qzextent(QZHandle *h) {
    g_handle = h;
    ++g_entCalls;
    return 0;
}

static QZStatus destroyRecord(QZExtension *ext) {
    ++g_destroyCalls;
    free(ext);
    return 0;
}

EXPORT QZExtension *qztestext(QZHandle *h, QZJnl *jnl) {
    (void)jnl;
    QZExtension *ext = calloc(1, sizeof *ext);
    if (!ext) return NULL;
    ext->magic = QZ_MAGIC_NEVO;
    ext->name = "qztestext";
    ext->handle = h;
    ext->Destroy = destroyRecord;
    ++g_entryCalls;
    return ext;
}

/* Counts of calls: ver, ent, entry, destroy; and whether the kernel handle seen matched. */
EXPORT void qztestext_calls(int out[4], QZHandle **handle) {
    out[0] = g_verCalls;
    out[1] = g_entCalls;
    out[2] = g_entryCalls;
    out[3] = g_destroyCalls;
    *handle = g_handle;
}
