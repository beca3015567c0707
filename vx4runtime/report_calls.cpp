// What the statuses of called kernel functions mean to a VX4 program, the
// argument errors deferred to the end of a run, and the run-time modes handed
// to table-services statements.
#include <qzed_report.h>
#include <qzext_edcm.h>
#include <qzks_kernel.h>

#include <cstdint>

namespace {

constexpr uint32_t kSevere = 0x817FF273u;
constexpr uint32_t kFailed = 0x817FF270u;
// This message names the function alone; the next also gives the position of the argument.
constexpr uint32_t kArgumentError = 0x817FF26Eu;
constexpr uint32_t kArgumentInError = 0x817FF26Fu;
constexpr uint32_t kWarning = 0x817FF14Fu;
constexpr uint32_t kReportedError = 0x817FF3D0u;
constexpr uint32_t kNotAvailable = 0x817FF3D9u;
constexpr uint32_t kUnexpected = 0x817FF27Au;
constexpr uint32_t kDeferred = 0x817FF14Du;
constexpr uint32_t kDeferredIn = 0x817FF14Eu;
constexpr uint32_t kDriverFlagsNotSet = 0x817FF35Fu;
constexpr uint32_t kNullModeNotSet = 0x817FF20Au;
constexpr uint32_t kMemoryLimitNotSet = 0x817FF210u;
constexpr uint32_t kTranscodeModeNotSet = 0x817FF3C9u;

constexpr int32_t kAttrChildDriverFlags = 20106;
constexpr int32_t kAttrMemoryLimit = 20114;
constexpr int32_t kAttrNullOrMissing = 20301;
constexpr int32_t kAttrTranscodeWarning = 20309;
constexpr int32_t kLengthUnsigned64 = -9;

int32_t sc(uint32_t code) { return static_cast<int32_t>(code); }

// Bit 0 of modes[7] switches argument errors from immediate messages to counts that qzed_func_err
// reports. Without an environment errors are reported at once.
bool deferring(QZEDS *env) { return env != nullptr && (env->modes[7] & 0x1u) != 0; }

// The name a message shows: without a trailing '#'.
int64_t shownLength(const QZEDSC_FUNCTION *f) {
    // A null name or a length below 1 shows as nothing. One trailing '#' is dropped, so FILL# is
    // shown with length 4.
    int64_t n = f->name != nullptr && f->nameLength > 0 ? f->nameLength : 0;
    if (n > 0 && f->name[n - 1] == U'#') --n;
    return n;
}

// Use together with shownLength: the pointer still leads to the full name, and only the length
// hides the '#'.
const QZChar *shownName(const QZEDSC_FUNCTION *f) { return f->name != nullptr ? f->name : U""; }

void reportName(QZEDS *env, uint32_t code, const QZEDSC_FUNCTION *f) {
    qzedOutputErr(env, sc(code), shownLength(f), shownName(f));
}

// When deferring, only the number of errors survives; the position k is not kept for the later
// message.
void argumentInError(QZEDS *env, QZEDSC_FUNCTION *f, int64_t k) {
    if (deferring(env))
        ++f->errorCount;
    else
        qzedOutputErr(env, sc(kArgumentInError), k, shownLength(f), shownName(f));
}

// Records the failure in the block without jumping, so the caller goes on to return its status.
void markFailed(QZEDSC_EXEC *block) {
    if (block != nullptr) block->errorState = QZED_EXIT_RUNTIME;
}

// Sets one statement attribute; reports and answers 0x803fc009 when it cannot.
QZStatus setAttribute(QZEDS *env, QZTSHandle *statement, int32_t attribute, uint64_t value, int32_t lengthCode,
                      uint32_t failure, bool withValue) {
    // Starts out as the empty-slot status, so a null statement, or one with the operation in
    // neither table, takes the same failure path as a refused call.
    QZStatus st = QZTS_EMPTY_SLOT;
    if (statement != nullptr) {
        const QZTSPair *pair = nullptr;
        if (statement->primary != nullptr && statement->primary[QZTS_STMT_SET_ATTR].fn != nullptr)
            pair = &statement->primary[QZTS_STMT_SET_ATTR];
        else if (statement->fallback != nullptr && statement->fallback[QZTS_STMT_SET_ATTR].fn != nullptr)
            pair = &statement->fallback[QZTS_STMT_SET_ATTR];
        // The value itself travels in the pointer argument; it is not an address and must not be
        // read through.
        if (pair != nullptr)
            st = reinterpret_cast<QZTSSetAttrFn>(pair->fn)(pair->context, attribute,
                                                           reinterpret_cast<const void *>(uintptr_t(value)),
                                                           lengthCode);
    }
    if (QZTS_SUCCEEDED(st)) return 0;
    // The flag says whether the failure message has a place for the value. The handle goes along
    // so that its diagnostic records are logged too.
    if (withValue)
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, sc(failure), static_cast<int64_t>(value));
    else
        qzedOutputErrDiag(env, statement, QZTS_HANDLE_STMT, sc(failure));
    return QZ_E_NOT_AVAILABLE;
}

}  // namespace

extern "C" {

// Turns a status into messages and hands it back unchanged, except for 0x8001D84A, which becomes
// 0. The severe and failed statuses also mark the block; the others leave it alone.
QZED_EXPORT int32_t qzed_errorchk_qzfnc(QZEDS *env, QZEDSC_EXEC *block, int32_t status, QZEDSC_FUNCTION *function,
                                        QZEDSC_FUNCTION_ARGS *args) {
    // Gives a missing function an empty name to report under, so nothing below needs a null test.
    // It lives only for this call.
    QZEDSC_FUNCTION unnamed{};
    QZEDSC_FUNCTION *f = function != nullptr ? function : &unnamed;
    uint32_t s = static_cast<uint32_t>(status);
    switch (s) {
    case 0x8001D80Fu:
    case 0x8001D810u:
    case 0x8001D811u:
        reportName(env, kSevere, f);
        markFailed(block);
        return status;
    case 2u:
    // These statuses go back without a message and without marking the block.
    case 0x1D801u:
    case 0x8001D803u: return status;
    case 0x8001D802u:
        reportName(env, kFailed, f);
        markFailed(block);
        return status;
    case 0x8001D84Au: return 0;
    // The function only says that some argument was wrong; which ones is read from bit 0 of each
    // entry's second byte.
    case 1u:
    case 0x1D804u: {
        bool any = false;
        uint64_t count = args != nullptr ? args->count : 0;
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t &flag = args->entries[i][1];
            if ((flag & 0x1u) == 0) continue;
            // The mark is taken off once seen, so using the same argument array again does not
            // report it twice. The other bits of the byte stay.
            flag = static_cast<uint8_t>(flag & ~0x1u);
            any = true;
            argumentInError(env, f, static_cast<int64_t>(i + 1));
        }
        // No argument was marked, so the error is put down to the function as a whole. Deferred,
        // it still adds one to the count.
        if (!any) {
            if (deferring(env))
                ++f->errorCount;
            else
                reportName(env, kArgumentError, f);
        }
        return status;
    }
    case 0x1D812u: reportName(env, kWarning, f); return status;
    case 0x8001D813u: reportName(env, kReportedError, f); return status;
    case 0x8001D855u: reportName(env, kNotAvailable, f); return status;
    default:
        // In this range the status itself carries the position: 0x1D805 means argument 1 and
        // 0x1D80E argument 10.
        if (s >= 0x1D805u && s <= 0x1D80Eu) {
            argumentInError(env, f, static_cast<int64_t>(s - 0x1D804u));
            return status;
        }
        reportName(env, kUnexpected, f);
        return status;
    }
}

// Reports what argumentInError and qzed_errorchk_qzfnc counted while errors were deferred, one
// message per function with the number of its errors.
QZED_EXPORT void qzed_func_err(QZEDS *env) {
    // The null environment is covered by deferring(), so it must be tested first; the table is
    // read through env right after.
    if (!deferring(env) || env->functionTable == nullptr) return;
    auto *table = static_cast<QZEDSC_FUNCTION_TABLE *>(env->functionTable);
    if (table->recordCount <= 0 || table->buckets == nullptr) return;
    auto *package = static_cast<QZEDSC_RUN_CONTEXT *>(env->packageContext);
    auto *thread = static_cast<QZEDSC_RUN_CONTEXT *>(env->threadContext);
    for (int32_t b = 0; b < table->bucketCount; ++b) {
        for (QZEDSC_FUNCTION *f = table->buckets[b]; f != nullptr; f = f->next) {
            // Only functions that erred are reported, and each count starts
            // again, so a second end of run does not repeat the first.
            int64_t count = f->errorCount;
            if (count == 0) continue;
            f->errorCount = 0;
            // A package context takes precedence over a thread context; with neither, the message
            // names the function alone.
            if (package != nullptr)
                qzedOutputErr(env, sc(kDeferredIn), count, shownLength(f), shownName(f), U"package",
                              package->nameLength, package->name);
            else if (thread != nullptr)
                qzedOutputErr(env, sc(kDeferredIn), count, shownLength(f), shownName(f), U"thread",
                              thread->nameLength, thread->name);
            else
                qzedOutputErr(env, sc(kDeferred), count, shownLength(f), shownName(f));
        }
    }
}

// A missing environment still sends the attribute, with 0. This is the one attribute whose failure
// message shows the value.
QZED_EXPORT QZStatus qzed_fwdChildDriverFlags(QZEDS *env, QZTSHandle *statement) {
    uint32_t flags = env != nullptr ? env->childDriverFlags : 0;
    return setAttribute(env, statement, kAttrChildDriverFlags, flags, QZTS_IS_UINTEGER, kDriverFlagsNotSet, true);
}

QZED_EXPORT QZStatus qzed_fwdNullOrMiss(QZEDS *env, QZTSHandle *statement) {
    // The sense is reversed: a set bit 0 in modes[0] sends 0, a clear one or a missing environment
    // sends 1.
    uint64_t missing = env != nullptr && (env->modes[0] & 0x1u) != 0 ? 0 : 1;
    return setAttribute(env, statement, kAttrNullOrMissing, missing, QZTS_IS_UINTEGER, kNullModeNotSet, false);
}

QZED_EXPORT QZStatus qzed_fwdMemLimit(QZEDS *env, QZTSHandle *statement) {
    uint64_t limit = env != nullptr ? env->memoryLimit : 0;
    // A limit of 0 means none was set: the statement is left as it is, and that counts as success.
    if (limit == 0) return 0;
    return setAttribute(env, statement, kAttrMemoryLimit, limit, kLengthUnsigned64, kMemoryLimitNotSet, false);
}

QZED_EXPORT QZStatus qzed_fwdXcodeWarn(QZEDS *env, QZTSHandle *statement) {
    uint32_t mode = env != nullptr ? env->transcodeErrorMode : 0;
    return setAttribute(env, statement, kAttrTranscodeWarning, mode, QZTS_IS_UINTEGER, kTranscodeModeNotSet, false);
}

QZED_EXPORT QZStatus qzed_fwdStmtAttr(QZEDS *env, QZTSHandle *statement) {
    QZStatus st = qzed_fwdChildDriverFlags(env, statement);
    // A failure does not stop the rest, so each attribute gets its try and its own message. Each
    // call answers either 0 or QZ_E_NOT_AVAILABLE, so combining them with OR gives one of those
    // two values and not a mixture.
    st |= qzed_fwdNullOrMiss(env, statement);
    st |= qzed_fwdMemLimit(env, statement);
    st |= qzed_fwdXcodeWarn(env, statement);
    return st;
}

}  // extern "C"
