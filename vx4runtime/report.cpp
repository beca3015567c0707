// The reporter of VX4 run-time messages and the run-time checks built on it:
// SQLSTATE by code, severity and logger level, the error logger, the
// diagnostic records of a table-services handle, the host's callback.
#include <qzed_log.h>
#include <qzed_report.h>
#include <qzed_sql.h>
#include <qzext_edcm.h>
#include <qzks_diag.h>
#include <qzks_kernel.h>
#include <qzks_log.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>

namespace {

// Message codes of the reporter and the checks.
constexpr uint32_t kDiagInfo = 0x817FF156u;
// The three diagnostic codes follow the severity found for a record: up to 2 takes the one above,
// 3 takes this one, anything higher the next.
constexpr uint32_t kDiagWarn = 0x817FF1A9u;
constexpr uint32_t kDiagError = 0x817FF3F2u;
constexpr uint32_t kTranscodeWarning = 0x817FF1A5u;
constexpr uint32_t kDivZero = 0x817FF264u;
constexpr uint32_t kIntOverflow = 0x817FF2BCu;
// Goes out with the offending value as text; the code above is sent without arguments.
constexpr uint32_t kIntOverflowValue = 0x817FF2BDu;
constexpr uint32_t kArrayBound = 0x817FF1FBu;
constexpr uint32_t kArrayDim = 0x817FF1FCu;
constexpr uint32_t kDoIteration = 0x817FF24Cu;
constexpr uint32_t kNullRef = 0x817FF25Fu;
constexpr uint32_t kStop2 = 0x817FF148u;
constexpr uint32_t kStop1 = 0x817FF149u;
constexpr uint32_t kCommit = 0x817FF228u;
constexpr uint32_t kRollback = 0x817FF345u;
constexpr uint32_t kDoNeverEnds = 0x817FF143u;
constexpr uint32_t kDoByMissing = 0x817FF144u;
constexpr uint32_t kDoStartMissing = 0x817FF145u;
constexpr uint32_t kDoEndMissing = 0x817FF146u;
constexpr uint32_t kDoByZero = 0x817FF147u;
constexpr uint32_t kDoNotWhole = 0x817FF19Eu;
// The two codes ending in N lead with a number that their plain partners lack;
// qzedOutputConvOverflow picks between them by n > 0.
constexpr uint32_t kConvOverflowN = 0x817FF31Eu;
constexpr uint32_t kConvOverflow = 0x817FF31Fu;
constexpr uint32_t kTypeOverflowN = 0x817FF320u;
constexpr uint32_t kTypeOverflow = 0x817FF321u;

constexpr int kNumberText = 4096;  // characters of a formatted number
constexpr int kTypeName = 4096;

// These arrays have static storage, so the pointers qzed_sqlstate4code hands out stay valid for
// the whole run and must not be freed.
const QZChar kState01000[] = U"01000";
const QZChar kState02000[] = U"02000";
const QZChar kStateHY000[] = U"HY000";
const QZChar kStateHY001[] = U"HY001";
const QZChar kState08003[] = U"08003";
const QZChar kState3D000[] = U"3D000";
const QZChar kState42S02[] = U"42S02";

// The message codes lie above INT32_MAX while the reporting calls take an int32_t. The cast keeps
// the bits, so 0x817FF264 travels as -2122321308 and qzed_sqlstate4code casts it back before
// comparing.
int32_t signedCode(uint32_t code) { return static_cast<int32_t>(code); }

// Matches the severities of qzed_severity4sqlstate: 0 and 2 log as information, 3 as a warning, 4
// as an error.
uint32_t levelOf(int32_t severity) { return severity <= 2 ? QZ_LOG_INFO : severity == 3 ? QZ_LOG_WARN : QZ_LOG_ERROR; }

// Operation n of a handle: its primary table's, else its fallback table's.
const QZTSPair *operation(QZTSHandle *h, int n) {
    // The choice is made per operation, not per table: a primary table with an empty slot n still
    // lets the fallback answer. The index is not checked against a table's size, so pass one of
    // the QZTS_ constants.
    if (h->primary != nullptr && h->primary[n].fn != nullptr) return &h->primary[n];
    if (h->fallback != nullptr && h->fallback[n].fn != nullptr) return &h->fallback[n];
    return nullptr;
}

// "%.14G" of a value into out (kNumberText + 1 characters), NUL-terminated.
int64_t numberText(double value, QZChar *out) {
    uint64_t length = 0;
    // The room given includes the terminator's place. A cut result still counts as text; any other
    // failure leaves length 0, so callers get an empty string, not stray stack contents.
    QZStatus st = qzzFormatBuff(nullptr, U"%.14G", 0, out, kNumberText + 1, &length, value);
    if (st != QZ_OK && st != QZ_NLS_CUT) length = 0;
    out[length] = 0;
    return static_cast<int64_t>(length);
}

// Turns an ellipsis into the va_list that render takes. The caller must have checked that render
// is there, as withPlace does, and must expect a null result.
QZText *renderText(QZLogger *logger, const QZChar *format, ...) {
    va_list args;
    va_start(args, format);
    QZText *t = logger->ops->render(logger, 0, format, 0, args);
    va_end(args);
    return t;
}

// A message of the running program with where it is, as compilers put it:
// "orders.vx4:12: in method fill: Integer overflow." The generated code keeps
// the statement's site (QZED_CW_SITE); outside a method the message stays bare.
QZText *withPlace(QZEDS *env, QZLogger *logger, QZText *t) {
    // Each early return hands back the plain text, so a message is not lost because its place is
    // unknown.
    if (env == nullptr || t == nullptr || logger->ops->render == nullptr) return t;
    const auto *site = reinterpret_cast<const QZEDSite *>(env->compilerWords[QZED_CW_SITE]);
    const char *source = reinterpret_cast<const char *>(env->compilerWords[QZED_CW_SOURCE]);
    // A site without a positive line or without a method name counts as being outside a method.
    if (site == nullptr || site->line <= 0 || site->method == nullptr) return t;
    // An ellipsis does not convert an argument to the type its reader expects, so the width is
    // fixed here: integers go out as int64_t, like the other message arguments.
    const int64_t line = site->line;
    const char *method = site->method;
    QZText *placed = source != nullptr
                         ? renderText(logger, U"%hs:%d: in method %hs: %.*s", source, line, method, static_cast<int64_t>(t->length), t->text)
                         : renderText(logger, U"line %d: in method %hs: %.*s", line, method, static_cast<int64_t>(t->length), t->text);
    // If rendering fails, the message still goes out without its place.
    return placed != nullptr ? placed : t;
}

}  // namespace

extern "C" {

// Tests the ranges first, then single codes, and lets the rest end as HY000. The state decides the
// log level later: 0x817FF149 gives 02000 and severity 2, 0x817FF1A5 gives 01000 and severity 3,
// 0x817FF1FB gives HY000 and severity 4. Code 0 has no state and answers null.
QZED_EXPORT const QZChar *qzed_sqlstate4code(QZEDS *env, int32_t code) {
    uint32_t c = static_cast<uint32_t>(code);
    if (c == 0) return nullptr;
    if (c >= 0x817FF0CAu && c <= 0x817FF12Bu) {
        // The mode touches this range alone. A null environment behaves as mode 0 and gets 01000.
        // Mode 1 answers null, which qzed_severity4sqlstate reads as 00000, severity 0.
        switch (env != nullptr ? env->sqlstateMode : 0) {
        case 1: return nullptr;
        case 2: return kState02000;
        case 4: return kStateHY000;
        default: return kState01000;
        }
    }
    // Both ends are included, and the ranges do not touch: 0x817FF190 and 0x817FF191, for example,
    // belong to neither neighbour and go on to the tests below.
    if (c >= 0x817FF12Eu && c <= 0x817FF18Fu) return kState02000;
    if (c >= 0x817FF192u && c <= 0x817FF1F3u) return kState01000;
    if (c == QZ_E_NOMEM) return kStateHY001;
    if (c == QZED_E_NO_CONNECTION) return kState08003;
    if (c == 0x817FF252u || c == 0x817FF225u || c == 0x817FF38Fu) return kState3D000;
    if (c == 0x817FF24Eu || c == 0x817FF24Fu) return kState42S02;
    if (c == 0x83FFD01Au) return kState02000;
    return kStateHY000;
}

QZED_EXPORT int32_t qzed_severity4sqlstate(QZEDS *env, const QZChar *sqlState, int32_t code, uint32_t flags) {
    // Starting from five zeros gives every input a full state: null or empty text becomes 00000
    // and severity 0, and a short "01" becomes 01000 and severity 3.
    QZChar s[5] = {U'0', U'0', U'0', U'0', U'0'};
    if (sqlState != nullptr && sqlState[0] != 0)
        for (int i = 0; i < 5 && sqlState[i] != 0; ++i) s[i] = sqlState[i];
    // Compares only the prefix's characters, so "01" matches a whole class and "01998" a single
    // state. A prefix must not be longer than the five characters of s.
    auto is = [&](const char *prefix) {
        for (int i = 0; prefix[i] != 0; ++i)
            if (s[i] != static_cast<QZChar>(prefix[i])) return false;
        return true;
    };
    // State 22021 drops to a warning if any one of the three conditions holds: the code, bit 0 of
    // flags, or the environment's mode. Otherwise it falls through to severity 4.
    if (is("22021") && (static_cast<uint32_t>(code) == kTranscodeWarning || (flags & 1u) != 0 ||
                        (env != nullptr && env->transcodeErrorMode == 1)))
        return 3;
    // Must stand before the test for "01", which would also match it and answer 3.
    if (is("01998")) return 2;
    if (is("01")) return 3;
    if (is("02")) return 2;
    if (is("00")) return 0;
    return 4;
}

// Asks the handle how many diagnostic records it has, then reads them one by one and logs each at
// the level its own SQLSTATE gives. It leaves the records in place; qzedOutputErrDiagV clears them
// later if the host's answer allows it.
QZED_EXPORT void DiagRecsToLog4ZOR(QZEDS *env, QZLogger *logger, QZTSHandle *handle, int32_t kind) {
    if (handle == nullptr || logger == nullptr) return;
    int fieldOp, recOp;
    // Each kind of handle has its own slots for the two operations. An unknown kind returns here,
    // before any table is indexed.
    switch (QZTS_KIND(static_cast<uint32_t>(kind))) {
    case QZTS_HANDLE_ENV: fieldOp = QZTS_ENV_GET_DIAG_FIELD, recOp = QZTS_ENV_GET_DIAG_REC; break;
    case QZTS_HANDLE_DBC: fieldOp = QZTS_DBC_GET_DIAG_FIELD, recOp = QZTS_DBC_GET_DIAG_REC; break;
    case QZTS_HANDLE_STMT: fieldOp = QZTS_STMT_GET_DIAG_FIELD, recOp = QZTS_STMT_GET_DIAG_REC; break;
    default: return;
    }
    const QZTSPair *field = operation(handle, fieldOp);
    const QZTSPair *rec = operation(handle, recOp);
    if (field == nullptr) return;
    int32_t count = 0, lengthOut = 0;
    // The count is asked for with record number 0; the records themselves are numbered from 1,
    // which is why the loop runs from 1 to count inclusive.
    QZStatus st = reinterpret_cast<QZTSGetDiagFieldFn>(field->fn)(field->context, 0, QZTS_DIAG_NUMBER, &count,
                                                                   QZTS_IS_INTEGER, &lengthOut);
    if (!QZTS_SUCCEEDED(st) || count <= 0 || rec == nullptr) return;
    constexpr int32_t kText = 512;
    for (int32_t i = 1; i <= count; ++i) {
        // Cleared for each record, so a call that leaves the state unwritten yields an empty state
        // and not that of the record before.
        QZChar state[6] = {0};
        QZChar text[kText];
        int32_t native = 0, textLength = 0;
        st = reinterpret_cast<QZTSGetDiagRecFn>(rec->fn)(rec->context, i, state, &native, text, kText, &textLength);
        // A record that cannot be read is skipped; the ones after it are still tried.
        if (!QZTS_SUCCEEDED(st)) continue;
        // The length out is the full length: only what the buffer holds is shown.
        if (textLength < 0) textLength = 0;
        // A message of 700 characters reports 700 but is shown with 511, the last place of the
        // buffer being the terminator's.
        if (textLength > kText - 1) textLength = kText - 1;
        int32_t severity = qzed_severity4sqlstate(env, state, native, 0);
        uint32_t level = levelOf(severity);
        uint32_t code = severity <= 2 ? kDiagInfo : severity == 3 ? kDiagWarn : kDiagError;
        // Tested before the capture, so no text is built for a level the logger would drop.
        if (!qzLogEnabled(logger, level)) continue;
        QZText *t = LoggerCapture(logger, signedCode(code), state, static_cast<int64_t>(textLength), text,
                                  static_cast<int64_t>(native));
        if (t != nullptr) logger->ops->log(logger, level, 0, 0, 0, "300", "qzedse", QZ_CEI_QZCHAR, nullptr, t);
    }
}

// The other reporting calls end here. The order matters: the handle's records are logged, then the
// message, then the host's callback is asked, and only then may the records be cleared. The result
// is the callback's answer, or 1 when there is none.
QZED_EXPORT int32_t qzedOutputErrDiagV(QZEDS *env, QZTSHandle *handle, int32_t kind, int32_t code, va_list args) {
    const QZChar *state = qzed_sqlstate4code(env, code);
    QZLogger *logger = qzed_getLogger(env, QZED_LOGGER_ERRORS);
    if (logger != nullptr) {
        if (handle != nullptr) DiagRecsToLog4ZOR(env, logger, handle, kind);
        uint32_t level = levelOf(qzed_severity4sqlstate(env, state, code, 0));
        if (qzLogEnabled(logger, level) && logger->ops->capture != nullptr) {
            // The arguments may be read twice, once for the log and once for the callback. A
            // va_list is used up by reading, so each reader gets its own copy and args itself
            // stays unread.
            va_list copy;
            va_copy(copy, args);
            QZText *t = logger->ops->capture(logger, static_cast<int64_t>(code), copy);
            va_end(copy);
            // The placed text goes in beside the captured message t, which is passed unchanged;
            // the two are the same pointer when no place is known.
            if (t != nullptr) logger->ops->log(logger, level, 0, 0, 0, "", "", QZ_CEI_QZCHAR, withPlace(env, logger, t), t);
        }
    }
    // With nobody to ask, the answer is 1 and the handle keeps its records.
    if (env == nullptr || env->diagCallback == nullptr) return 1;
    va_list copy;
    va_copy(copy, args);
    int32_t answer = env->diagCallback(env->diagContext, state, static_cast<int64_t>(code), handle, kind, copy);
    va_end(copy);
    // An answer of 0 drops the handle's records; with any other answer they stay for the program
    // to read.
    if (answer == 0 && handle != nullptr) {
        auto *m = static_cast<TSDiagMgr *>(handle->diagMgr);
        if (m != nullptr && m->clear != nullptr) m->clear(m, 0);
    }
    return answer;
}

QZED_EXPORT int32_t qzedOutputErrDiag(QZEDS *env, QZTSHandle *handle, int32_t kind, int32_t code, ...) {
    va_list args;
    va_start(args, code);
    int32_t r = qzedOutputErrDiagV(env, handle, kind, code, args);
    va_end(args);
    return r;
}

// Without a handle, both the logging and the clearing of diagnostic records are skipped.
QZED_EXPORT int32_t qzedOutputErrV(QZEDS *env, int32_t code, va_list args) {
    return qzedOutputErrDiagV(env, nullptr, 0, code, args);
}

// Arguments pass through the ellipsis as they are, so callers widen their integers to int64_t
// themselves; a plain int would have a different width from what the other messages send.
QZED_EXPORT int32_t qzedOutputErr(QZEDS *env, int32_t code, ...) {
    va_list args;
    va_start(args, code);
    int32_t r = qzedOutputErrDiagV(env, nullptr, 0, code, args);
    va_end(args);
    return r;
}

QZED_EXPORT QZStatus qzedMessageToJnl(QZJnl *jnl, uint32_t severity, const QZChar *format, int64_t formatLength,
                                      ...) {
    // Without a journal, or without its message operation, nothing is formatted and the answer is
    // 0.
    if (jnl == nullptr || jnl->MessageToJnl == nullptr) return 0;
    va_list args;
    va_start(args, formatLength);
    QZStatus st = jnl->MessageToJnl(jnl, severity, format, formatLength, args);
    va_end(args);
    return st;
}

// Reports before jumping, since the jump need not come back. Running out of memory keeps its own
// message and every other status is reported as QZED_E_CALL_ENDED, yet the block receives the
// status it was given.
QZED_EXPORT uint32_t qzed_longjump(QZEDS *env, QZEDSC_EXEC *block, uint32_t status) {
    qzedOutputErr(env, signedCode(status == QZED_E_NOMEM ? QZED_E_NOMEM : QZED_E_CALL_ENDED));
    return qzed_ljmp_gcb(block, status);
}

QZED_EXPORT int32_t qzedOutputConvOverflow(QZEDS *env, int32_t fromType, int32_t toType, int64_t a, int64_t b,
                                           int32_t n) {
    // Each buffer holds 4096 characters of four bytes, so this frame takes about 32 KB of stack.
    QZChar to[kTypeName], from[kTypeName];
    int64_t toLength = qzed_LoadTypeName(env, toType, to, kTypeName);
    // Equal types mean a value too large for its own type, and the message names that type once.
    // Otherwise both names are sent, the target before the source. In either case a positive n
    // goes in front of a and b.
    if (fromType == toType) {
        if (n > 0) return qzedOutputErr(env, signedCode(kTypeOverflowN), int64_t(n), a, b, toLength, to);
        return qzedOutputErr(env, signedCode(kTypeOverflow), a, b, toLength, to);
    }
    int64_t fromLength = qzed_LoadTypeName(env, fromType, from, kTypeName);
    if (n > 0)
        return qzedOutputErr(env, signedCode(kConvOverflowN), int64_t(n), a, b, toLength, to, fromLength, from);
    return qzedOutputErr(env, signedCode(kConvOverflow), a, b, toLength, to, fromLength, from);
}

// Passing the type as both source and target selects the branch with a single type name.
QZED_EXPORT int32_t qzedOutputTypeOverflow(QZEDS *env, int32_t type, int64_t a, int64_t b, int32_t n) {
    return qzedOutputConvOverflow(env, type, type, a, b, n);
}

QZED_EXPORT int32_t qzed_divzero(QZEDS *env) { return qzedOutputErr(env, signedCode(kDivZero)); }

QZED_EXPORT int32_t qzed_iovflow(QZEDS *env) { return qzedOutputErr(env, signedCode(kIntOverflow)); }

QZED_EXPORT int32_t qzed_iovflow2(QZEDS *env, double value) {
    QZChar text[kNumberText + 1];
    // With "%.14G", 3000000000.0 is shown as 3000000000, while 9007199254740992.0 has too many
    // digits and becomes 9.007199254741E+15.
    int64_t length = numberText(value, text);
    return qzedOutputErr(env, signedCode(kIntOverflowValue), text, length);
}

QZED_EXPORT int32_t qzed_arrbound(QZEDS *env, QZEDSC_EXEC *, int32_t nameLength, const QZChar *name, int32_t a,
                                  int32_t b, int32_t c, int32_t d) {
    // Name and length are replaced together, so a positive length cannot go out with a null
    // pointer, nor a negative one with a real name. qzed_arrdim does the same.
    if (name == nullptr || nameLength <= 0) name = U"", nameLength = 0;
    return qzedOutputErr(env, signedCode(kArrayBound), int64_t(a), int64_t(b), int64_t(nameLength), name,
                         int64_t(c), int64_t(d));
}

QZED_EXPORT int32_t qzed_arrdim(QZEDS *env, QZEDSC_EXEC *, int32_t nameLength, const QZChar *name, int32_t a) {
    if (name == nullptr || nameLength <= 0) name = U"", nameLength = 0;
    return qzedOutputErr(env, signedCode(kArrayDim), int64_t(a), int64_t(nameLength), name);
}

QZED_EXPORT int32_t qzed_doloopiter(QZEDS *env, int32_t a) {
    qzedOutputErr(env, signedCode(kDoIteration), int64_t(a));
    // The answer is 2 whatever the host's callback said.
    return 2;
}

// Unlike the plain checks, this one takes the error exit after its message. It returns only if
// qzed_ljmp_gcb does, with that call's result.
QZED_EXPORT int32_t qzed_nullref(QZEDS *env, QZEDSC_EXEC *block) {
    qzedOutputErr(env, signedCode(kNullRef));
    return static_cast<int32_t>(qzed_ljmp_gcb(block, QZED_EXIT_RUNTIME));
}

QZED_EXPORT int32_t qzed_stopmsg(QZEDS *env, int32_t second, int32_t a, int32_t b) {
    if (second != 0) return qzedOutputErr(env, signedCode(kStop2), int64_t(a), int64_t(b));
    return qzedOutputErr(env, signedCode(kStop1), int64_t(a));
}

QZED_EXPORT int32_t qzed_commit(QZEDS *env) { return qzedOutputErr(env, signedCode(kCommit)); }

QZED_EXPORT int32_t qzed_rollback(QZEDS *env) { return qzedOutputErr(env, signedCode(kRollback)); }

QZED_EXPORT int32_t qzed_doloopmsg(QZEDS *env, int32_t line, int8_t startInd, int8_t endInd, int8_t byInd,
                                   double start, double end, double by) {
    // A negative indicator marks a missing value. Each missing one gets its own message, up to
    // three per loop, and the numbers are not looked at afterwards because they mean nothing then.
    if (startInd < 0 || endInd < 0 || byInd < 0) {
        if (startInd < 0) qzedOutputErr(env, signedCode(kDoStartMissing), int64_t(line));
        if (endInd < 0) qzedOutputErr(env, signedCode(kDoEndMissing), int64_t(line));
        if (byInd < 0) qzedOutputErr(env, signedCode(kDoByMissing), int64_t(line));
        return 0;
    }
    // Comes before the comparison of the bounds, so a zero step is reported even when start equals
    // end, and the direction test below can rely on a nonzero step.
    if (by == 0) {
        qzedOutputErr(env, signedCode(kDoByZero), int64_t(line));
        return 0;
    }
    if (start == end) return 0;
    // Compares the direction of the range with that of the step. From 1 to 10 by -1 gives true
    // against false and is reported; from 10 to 1 by -1 gives false twice and passes.
    if ((start < end) != (0 < by)) {
        QZChar s[kNumberText + 1], e[kNumberText + 1], b[kNumberText + 1];
        numberText(start, s);
        numberText(end, e);
        numberText(by, b);
        qzedOutputErr(env, signedCode(kDoNeverEnds), int64_t(line), s, e, b);
    }
    return 0;
}

// Answers 2 only when the step truncates to zero, else 0. A step of 2.5 becomes 2 and brings one
// message; 0.5 becomes 0 and brings two; a NaN is treated like 0.5. An exact 0.0 equals its
// truncation and returns quietly.
QZED_EXPORT int32_t qzed_dolooprounding(QZEDS *env, int32_t line, int32_t a, double by) {
    // Truncation towards zero, kept inside the 32-bit range (a NaN gives 0).
    double whole = std::isnan(by) ? 0.0 : std::trunc(by);
    // The limits must be applied before the cast, because converting a double outside the int32_t
    // range is undefined in C++. A step of 3000000000 is held at 2147483647 and then reported as
    // changed.
    if (whole > INT32_MAX) whole = INT32_MAX;
    if (whole < INT32_MIN) whole = INT32_MIN;
    int32_t t = static_cast<int32_t>(whole);
    if (by == static_cast<double>(t)) return 0;
    QZChar b[kNumberText + 1];
    numberText(by, b);
    qzedOutputErr(env, signedCode(kDoNotWhole), int64_t(line), int64_t(a), b, int64_t(t));
    if (t == 0) {
        qzedOutputErr(env, signedCode(kDoByZero), int64_t(line));
        return 2;
    }
    return 0;
}

}  // extern "C"
