// One-line forwarders into the kernel's numbered service request.
//
// Records are built on the caller's stack as rows of 8-byte slots, zero-filled
// first; a 32-bit field takes the low half of its slot. Without a kernel
// handle no request is made: 0x803fc009 (or NULL) is answered instead.
#include <qzks_kernel.h>
#include <qzks_prim.h>

#include <cmath>
#include <cstring>

namespace {

// Carries exported calls to the kernel through one entry point, with a numeric code selecting the
// service. The argument is the caller's pointer, a plain value or a record laid out here; where a
// service answers with a value, it is read back from the record after the call. Codes and slot
// positions are therefore a contract with the kernel and cannot be changed on this side alone. The
// caller's flags are combined with QZ_REQ_FLAG.
inline QZStatus request(QZHandle *h, uint32_t code, void *arg, int32_t flags = 0) {
    return h->qzServiceRequest(h, code, arg, QZ_REQ_FLAG | static_cast<uint32_t>(flags));
}

inline void *word(uint64_t v) { return reinterpret_cast<void *>(v); }
inline uint64_t slot(const void *p) { return reinterpret_cast<uint64_t>(p); }
// Going through uint32_t clears the upper half: -1 becomes 0x00000000ffffffff. Without that, sign
// extension would spoil a field packed into the high half.
inline uint64_t slot32(int64_t v) { return static_cast<uint32_t>(v); }

// Forwarders whose only argument is passed through as the request's argument.
#define QZ_FWD_PLAIN(name, code)                                   \
    QZKS_EXPORT QZStatus name(void *a) {                           \
        QZHandle *h = Exported_QZHandle;                           \
        if (h == nullptr) return QZ_E_NOT_AVAILABLE;               \
        return request(h, code, a);                                \
    }
#define QZ_FWD_FLAGS(name, code)                                   \
    QZKS_EXPORT QZStatus name(void *a, int32_t flags) {            \
        QZHandle *h = Exported_QZHandle;                           \
        if (h == nullptr) return QZ_E_NOT_AVAILABLE;               \
        return request(h, code, a, flags);                         \
    }
#define QZ_FWD_NONE(name, code)                                    \
    QZKS_EXPORT QZStatus name(void) {                              \
        QZHandle *h = Exported_QZHandle;                           \
        if (h == nullptr) return QZ_E_NOT_AVAILABLE;               \
        return request(h, code, nullptr);                          \
    }

// The kernel reports memory amounts as doubles; a NaN, negative or huge
// amount must not turn into an undefined conversion.
uint64_t toUnsigned(double v) {
    // Written as a negated comparison because NaN > 0 is false, so NaN ends here along with zero
    // and negative amounts.
    if (!(v > 0)) return 0;
    // The constant is 2 to the 64th, the first value that no longer fits; converting it or a
    // larger one would be undefined.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

// Shared by requests 46 and 47: amount is the reply in the first and the input in the second.
struct MemRecord {
    double amount;
    uint64_t kind;
};
// The record stands in for two 8-byte slots, so a new field would break the layout.
static_assert(sizeof(MemRecord) == 16, "memory request record");

}  // namespace

extern "C" {

QZ_FWD_FLAGS(qztConfigureSignals, 0)

QZKS_EXPORT QZStatus qztInitializeQZSignalHandlers(void) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    (void)request(h, 1, nullptr);
    // The request's own status is dropped; with a handle present the caller gets QZ_OK.
    return QZ_OK;
}

QZ_FWD_FLAGS(qzbStartQZAT, 3)
QZ_FWD_FLAGS(qzbLogStatMessage, 4)
QZ_FWD_FLAGS(qzbProcessQZATcommand, 5)
QZ_FWD_FLAGS(qzbProcessQZATrequest, 6)
QZ_FWD_FLAGS(qzzSetSupVerNum, 7)

QZKS_EXPORT QZStatus qzzstats(QZKernelStats *stats) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    return request(h, QZ_REQ_STATS, stats);
}

QZ_FWD_PLAIN(qzzSetDefaultLocale, 9)
QZ_FWD_PLAIN(qzzGetIOCount, 10)
QZ_FWD_PLAIN(qzlSetLogLoc, 11)

QZKS_EXPORT QZStatus qzbLogTraceMessage(void *a, void *b, int32_t c) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    // The record lives in this stack frame, so the kernel must be finished with it when the
    // request returns.
    uint64_t rec[3] = {slot(a), slot(b), slot32(c)};
    return request(h, 12, rec);
}

QZKS_EXPORT void *qzModuleLoadp(void *a, void *b, uint32_t c, void *d) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return nullptr;
    // The last slot is for the reply. It starts at 0, so a request that fails without filling it
    // gives null.
    uint64_t rec[5] = {slot(a), slot(b), c, slot(d), 0};
    (void)request(h, 13, rec);
    return word(rec[4]);
}

QZKS_EXPORT void *qzzGetVerconInfo(void *a, void *b, uint32_t c, uint32_t *statusOut, void *e) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) {
        if (statusOut) *statusOut = QZ_E_NOT_AVAILABLE;
        return nullptr;
    }
    uint64_t rec[6] = {slot(a), slot(b), c, slot(e), 0, 0};
    QZStatus st = request(h, 14, rec);
    if (statusOut) *statusOut = st;
    return word(rec[5]);
}

QZKS_EXPORT QZStatus qzexit(int32_t code) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    // The exit code is the argument itself, not a pointer to a slot. It is sign-extended, so -1
    // arrives as 64 one bits, unlike through slot32.
    return request(h, 17, word(static_cast<uint64_t>(static_cast<int64_t>(code))));
}

QZ_FWD_NONE(qzzSetEncodings, 19)
QZ_FWD_PLAIN(skSetAttentionNotify, 20)
QZ_FWD_PLAIN(qzatnenq, 21)

QZKS_EXPORT void *qzatndeq(void) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return nullptr;
    uint64_t cell = 0;
    (void)request(h, 22, &cell);
    return word(cell);
}

QZ_FWD_PLAIN(qztChangeMethods, 24)
QZ_FWD_PLAIN(qztGetExcSupport, 25)
QZ_FWD_NONE(qztResetMethods, 26)
QZ_FWD_PLAIN(qztSetAsyncThreadId, 27)
QZ_FWD_NONE(qztClearAsyncThreadid, 28)
QZ_FWD_PLAIN(qztSetSignalHandlers, 29)
QZ_FWD_NONE(qztClearSignalHandlers, 30)
QZ_FWD_PLAIN(bktThreadInit, 31)
QZ_FWD_NONE(bktSetupThreadStackGuar, 32)

QZKS_EXPORT uint32_t bktRestoreStackWindows(void) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    // The cell, not the request's status, is the result; it stays 0 if the kernel does not write
    // it.
    uint32_t cell = 0;
    (void)request(h, 33, &cell);
    return cell;
}

QZKS_EXPORT QZStatus qzbEnableRtrace(int32_t a, void *b) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[2] = {slot32(a), slot(b)};
    return request(h, 34, rec);
}

QZKS_EXPORT QZStatus qzbDisableRtrace(int32_t a, void *b) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[2] = {slot32(a), slot(b)};
    return request(h, 35, rec);
}

// Run-trace entries are dropped cheaply: no request without an entry or when
// the kernel has run tracing switched off.
QZKS_EXPORT QZStatus qzLogRtraceEntry(int32_t a, void *b, void *c, int32_t d) {
    // Comes before the handle check, so a null entry gives QZ_OK even without a kernel handle.
    if (b == nullptr) return QZ_OK;
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    if (h->flags & 1u) return QZ_OK;
    // Slot 3 carries two fields, d in the low half and a in the high half: a = 1 and d = 2 give
    // 0x0000000100000002.
    uint64_t rec[4] = {0, slot(b), slot(c), slot32(d) | (slot32(a) << 32)};
    return request(h, 36, rec);
}

QZ_FWD_PLAIN(qzSetExternalRtrace, 37)
QZ_FWD_PLAIN(qzbRtraceReleaseEntry, 38)

QZKS_EXPORT void *qzAddAbortCallback(void *a, void *b, int32_t c) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return nullptr;
    uint64_t rec[4] = {0, slot(a), slot(b), slot32(c)};
    (void)request(h, 39, rec);
    return word(rec[0]);
}

QZ_FWD_PLAIN(qzRemoveAbortCallback, 40)
QZ_FWD_PLAIN(qzInvokeAbortCallbacks, 41)

QZKS_EXPORT QZStatus qzSetExtendedPaths(void *a, void *b, int32_t c, int32_t d) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    // Slot 2 packs c low and d high: c = 1 and d = 2 give 0x0000000200000001.
    uint64_t rec[3] = {slot(a), slot(b), slot32(c) | (slot32(d) << 32)};
    return request(h, 42, rec);
}

QZ_FWD_PLAIN(qztSaveFPControl, 43)
QZ_FWD_PLAIN(qztRestoreFPControl, 44)
QZ_FWD_NONE(qztMaskAllFPExceptions, 45)

QZKS_EXPORT QZStatus qzmrlmem(uint64_t *out, int32_t kind) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    MemRecord rec = {0.0, slot32(kind)};
    QZStatus st = request(h, 46, &rec);
    // Stored whatever the status, so callers must check the result before relying on the amount.
    if (out) *out = toUnsigned(rec.amount);
    return st;
}

QZKS_EXPORT QZStatus qzmGuessHostFriendlyMemAvail(uint64_t *out, int32_t kind, uint64_t minimum,
                                                  uint64_t maximum) {
    // qzmrlmem makes the same check, but returning here leaves *out untouched instead of setting
    // it to 0.
    if (Exported_QZHandle == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t amount = 0;
    QZStatus st = qzmrlmem(&amount, kind);
    // A bound of 0 is switched off. The cap comes first: an amount of 500 with maximum 400 drops
    // to 400, and a minimum of 450 then turns it into 0.
    if (maximum != 0 && amount > maximum) amount = maximum;
    if (minimum != 0 && minimum > amount) amount = 0;
    if (out) *out = amount;
    return st;
}

QZKS_EXPORT QZStatus qzmSetRealMemsize(uint64_t size) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    // A double holds integers exactly up to 2 to the 53rd; larger sizes may be rounded.
    MemRecord rec = {static_cast<double>(size), 0};
    return request(h, 47, &rec);
}

QZ_FWD_NONE(qztSetPthreadId, 48)
QZ_FWD_NONE(qzbSetIsNative, 49)
QZ_FWD_NONE(qzbClearIsNative, 50)

QZKS_EXPORT QZStatus qzzGetShortVer(void *a, void *b, void *c, void *d, void *e) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[5] = {slot(a), slot(b), slot(c), slot(d), slot(e)};
    return request(h, 51, rec);
}

QZKS_EXPORT void *qzGetOSPath(int32_t a) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return nullptr;
    // Slot 0 receives the returned pointer and slot 1 holds the argument; qzReleaseOSPath hands a
    // pointer back in slot 0 of a record of the same shape.
    uint64_t rec[2] = {0, slot32(a)};
    (void)request(h, 52, rec);
    return word(rec[0]);
}

QZKS_EXPORT QZStatus qzReleaseOSPath(void *a) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[2] = {slot(a), 0};
    return request(h, 53, rec);
}

QZKS_EXPORT int skassert(const char *expr, const char *file, const char *line, int abort) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return static_cast<int>(QZ_E_NOT_AVAILABLE);
    uint64_t rec[4] = {slot(expr), slot(file), slot(line), slot32(abort)};
    return static_cast<int>(request(h, QZ_REQ_ASSERT, rec));
}

QZ_FWD_PLAIN(qzbRegisterPerfmon, 55)

QZKS_EXPORT void *qzzPushTrackResourceHandler(void *a, void *b, void *c) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return nullptr;
    // The reply is in slot 4; slot 3 is passed as 0 and not read back.
    uint64_t rec[5] = {slot(a), slot(b), slot(c), 0, 0};
    (void)request(h, 57, rec);
    return word(rec[4]);
}

QZKS_EXPORT QZStatus qzzPopTrackResourceHandler(void *a, void *b) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[2] = {slot(a), slot(b)};
    return request(h, 58, rec);
}

QZKS_EXPORT QZStatus qzzResourceChange(void *a, void *b, void *c) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[3] = {slot(a), slot(b), slot(c)};
    return request(h, 59, rec);
}

QZKS_EXPORT void *qzzGetCurrRootAddr(void) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return nullptr;
    // One slot is the whole record. The status is discarded, so null can mean a failed request as
    // well as an empty reply.
    uint64_t cell = 0;
    (void)request(h, 60, &cell);
    return word(cell);
}

QZ_FWD_PLAIN(qzzSetCurrRootCB, 61)

QZKS_EXPORT QZStatus qzsFindLoadlibs(void *a, void *b) {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return QZ_E_NOT_AVAILABLE;
    uint64_t rec[2] = {slot(a), slot(b)};
    return request(h, 62, rec);
}

}  // extern "C"
