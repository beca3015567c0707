// The PUT statement: a line of QZChar text assembled from format texts and
// typed values, then stored into a string variable or written to the PUT
// logger, the block's PUT journal and an attached debugger.
#include <qzed_conv.h>
#include <qzed_decimal.h>
#include <qzed_log.h>
#include <qzed_put.h>
#include <qzed_report.h>
#include <qzks_kernel.h>
#include <qzks_log.h>
#include <vx4_string.h>

#include <cstring>

namespace {

constexpr int64_t kWorkMax = 0x7FFFFFFF;
// A line PUT INTO a string keeps at most this many characters.
constexpr int64_t kPutIntoMax = 32767;
constexpr uint32_t kPutLevel = QZ_LOG_INFO;

int32_t sc(uint32_t code) { return static_cast<int32_t>(code); }

// Every field starts cleared: initialisation keeps the flags it finds, and a
// stray released flag would keep the buffer from ever going back to the pool.
void workString(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *d) {
    std::memset(d, 0, sizeof *d);
    qzed_strinit(env, block, QZ_CEI_QZCHAR, env->pool, nullptr, 0, kWorkMax, 0, d);
    d->curlen = 0;
}

// Appends the piece in place (qzed_strcat would copy the whole line for each
// piece); the line stops at kWorkMax and keeps what it had when it cannot grow.
void putCat(QZEDSC_STRING *result, const QZChar *text, int64_t n) {
    if (text == nullptr || n <= 0) return;
    int64_t have = result->curlen > 0 ? result->curlen : 0;
    if (n > kWorkMax - have) n = kWorkMax - have;
    int64_t need = have + n;
    if (result->s == nullptr || need > result->alloclen) {
        if (qzedStringGrow(result, need) < need) {
            // No room (the grow has reported it): the line keeps what it had.
            result->curlen = have;
            return;
        }
    }
    std::memcpy(result->s + have, text, static_cast<size_t>(n) * sizeof(QZChar));
    result->curlen = need;
}

// A converted piece: its current length, nothing when the conversion left it null.
void putCatDescriptor(QZEDSC_STRING *result, const QZEDSC_STRING *piece) {
    if (piece != nullptr && piece->curlen > 0 && piece->s != nullptr) putCat(result, piece->s, piece->curlen);
}

void fixedCharString(QZEDSC_CHARSTRING *d, const char *data, int64_t length, uint32_t cei) {
    std::memset(d, 0, sizeof *d);
    d->s = const_cast<char *>(data);
    d->curlen = length;
    d->maxlen = length;
    d->alloclen = length;
    d->outcei = cei;
}

// Reads one directive's arguments and appends its text. Answers false when a
// VX4 string could not be converted.
bool directive(QZEDS *env, QZEDSC_EXEC *block, QZChar d, va_list *ap, QZEDSC_STRING *result,
               QZEDSC_STRING *conv) {
    conv->curlen = 0;
    switch (d) {
    case U'%': {
        static const QZChar kPercent[1] = {U'%'};
        putCat(result, kPercent, 1);
        return true;
    }
    case U'a': {
        auto *str = va_arg(*ap, _VX4String *);
        if (str == nullptr || str->strategy == nullptr || str->strategy->strToQzedsStr(str, conv) != 0) return false;
        putCatDescriptor(result, conv);
        return true;
    }
    case U'd': {
        int32_t value = va_arg(*ap, int32_t);
        int32_t ind = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_itostr(env, value, static_cast<int8_t>(ind), conv));
        return true;
    }
    case U'l': {
        int64_t value = va_arg(*ap, int64_t);
        int32_t ind = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_itostr(env, value, static_cast<int8_t>(ind), conv));
        return true;
    }
    case U'f': {
        double value = va_arg(*ap, double);
        int32_t digits = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_dtostr(env, static_cast<int8_t>(digits), conv, value));
        return true;
    }
    case U'g': {
        double value = static_cast<double>(static_cast<float>(va_arg(*ap, double)));
        int32_t digits = va_arg(*ap, int32_t);
        if (digits < 0) digits = -1;
        putCatDescriptor(result, qzed_dtostr(env, static_cast<int8_t>(digits), conv, value));
        return true;
    }
    case U'o': {
        int32_t p = va_arg(*ap, int32_t);
        int32_t s = va_arg(*ap, int32_t);
        auto *value = va_arg(*ap, const decsext *);
        int32_t ind = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_decsexttostr(env, block, p, s, value, static_cast<int8_t>(ind), conv));
        return true;
    }
    case U'p': {
        auto *date = va_arg(*ap, tagQZTS_DATE_STRUCT *);
        int32_t ind = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_datetostr(env, date, static_cast<int8_t>(ind), conv));
        return true;
    }
    case U'q': {
        auto *time = va_arg(*ap, tagQZTS_TIMESTAMP_STRUCT *);
        int32_t ind = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_timetostr(env, time, static_cast<int8_t>(ind), conv));
        return true;
    }
    case U'r': {
        auto *stamp = va_arg(*ap, tagQZTS_TIMESTAMP_STRUCT *);
        int32_t ind = va_arg(*ap, int32_t);
        putCatDescriptor(result, qzed_timestamptostr(env, stamp, static_cast<int8_t>(ind), conv));
        return true;
    }
    case U's': {
        auto *text = va_arg(*ap, const QZChar *);
        int64_t length = va_arg(*ap, int64_t);
        putCat(result, text, length);
        return true;
    }
    case U'v': {
        int32_t length = va_arg(*ap, int32_t);
        auto *text = va_arg(*ap, const QZChar *);
        putCat(result, text, length);
        return true;
    }
    case U't': {
        // A null descriptor (curlen -1) appends nothing.
        putCatDescriptor(result, va_arg(*ap, QZEDSC_STRING *));
        return true;
    }
    case U'h': {
        auto *data = va_arg(*ap, const char *);
        int64_t length = va_arg(*ap, int64_t);
        int32_t cei = va_arg(*ap, int32_t);
        if (data == nullptr || length <= 0) return true;
        QZEDSC_CHARSTRING source;
        fixedCharString(&source, data, length, static_cast<uint32_t>(cei));
        putCatDescriptor(result, qzed_cstrtostr(block, env, &source, conv));
        return true;
    }
    case U'x': {
        auto *data = va_arg(*ap, const char *);
        int64_t length = va_arg(*ap, int64_t);
        if (data == nullptr || length <= 0) return true;
        QZEDSC_CHARSTRING source;
        fixedCharString(&source, data, length, 0);
        putCatDescriptor(result, qzed_bstrtostr(env, &source, conv));
        return true;
    }
    case U'u': {
        auto *source = va_arg(*ap, QZEDSC_CHARSTRING *);
        if (source == nullptr || source->curlen <= 0 || source->s == nullptr) return true;
        putCatDescriptor(result, qzed_bstrtostr(env, source, conv));
        return true;
    }
    default:
        return true;  // an unknown directive is dropped and reads nothing
    }
}

void logLine(QZLogger *logger, const char *lineText, const QZChar *text, int64_t length) {
    if (!qzLogEnabled(logger, kPutLevel)) return;
    QZText *t = LoggerRender(logger, U"%.*s", 0, length, text);
    if (t != nullptr) logger->ops->log(logger, kPutLevel, 0, 0, 0, lineText, "qzedsl", QZ_CEI_QZCHAR, t, nullptr);
}

// One send; the status instead of an exit, so that callers can free first.
QZStatus sendBytes(QZEDS *env, QZEDDebugConnection *c, const void *bytes, uint64_t length) {
    if (c == nullptr || c->send == nullptr) return QZED_E_DEBUG_SEND;
    uint64_t n = length;
    uint64_t result = 0;
    return c->send(c, bytes, &n, 0, &result, env != nullptr ? env->messageService : nullptr) == 0 ? 0
                                                                                                   : QZED_E_DEBUG_SEND;
}

// The digits of n (every 64-bit value) in the debugger's encoding, then a
// line feed. Answers 0, QZED_E_TRANSCODE or QZED_E_DEBUG_SEND.
QZStatus sendNumber(QZEDS *env, QZEDDebugConnection *c, uint64_t n) {
    QZChar digits[32];
    int count = 0;
    char reversed[24];
    do {
        reversed[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    for (int i = 0; i < count; ++i) digits[i] = static_cast<QZChar>(reversed[count - 1 - i]);
    unsigned char bytes[128];
    uint64_t written = 0;
    auto *tp = env != nullptr ? static_cast<QZTP *>(env->debugTranscoder) : nullptr;
    if (tp != nullptr) {
        QZTPOptions options;
        std::memset(&options, 0, sizeof options);
        QZStatus st = tp->qznlsTranscodeByTP(tp, digits, uint64_t(count) * sizeof(QZChar), bytes, sizeof bytes,
                                             &written, &options);
        if (st != 0) return QZED_E_TRANSCODE;
    } else {
        for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(digits[i]);
        written = static_cast<uint64_t>(count);
    }
    static const unsigned char kLineFeed[1] = {'\n'};
    QZStatus st = sendBytes(env, c, bytes, written);
    return st != 0 ? st : sendBytes(env, c, kLineFeed, 1);
}

bool quiet(QZEDSC_EXEC *block) { return block != nullptr && (block->flags & QZED_XF_QUIET) != 0; }

// A debugger failure: its message unless the block is quiet, then the exit.
void debuggerFailed(QZEDS *env, QZEDSC_EXEC *block, QZStatus st) {
    if (!quiet(block)) qzedOutputErr(env, sc(st));
    qzed_ljmp_gcb(block, QZED_EXIT_RUNTIME);
}

// The line to an attached debugger: its byte length, a line feed, its bytes
// in UTF-8. Everything allocated here is freed before the status is answered.
QZStatus sendToDebugger(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *line) {
    auto *debugger = static_cast<QZEDDebugger *>(env->debugger);
    if (debugger == nullptr) return 0;
    QZEDSC_CHARSTRING utf8;
    std::memset(&utf8, 0, sizeof utf8);
    qzed_cstrinit(env, block, QZ_CEI_UTF8, env->pool, nullptr, 0, kWorkMax, 0, &utf8);
    qzed_strtocstr(block, env, line, &utf8);
    QZStatus st = 0;
    if (utf8.curlen > 0 && utf8.s != nullptr) {
        st = sendNumber(env, debugger->connection, static_cast<uint64_t>(utf8.curlen));
        if (st == 0) st = sendBytes(env, debugger->connection, utf8.s, static_cast<uint64_t>(utf8.curlen));
    }
    qzed_cfreestr(&utf8, 0);
    return st;
}

// Appends the groups (format text, length, arguments) up to the closing
// null to result, converting values through conv. Answers false when a VX4
// string could not be converted.
bool formatGroups(QZEDS *env, QZEDSC_EXEC *block, va_list *ap, QZEDSC_STRING *result, QZEDSC_STRING *conv) {
    bool converted = true;
    for (;;) {
        const QZChar *format = va_arg(*ap, const QZChar *);
        if (format == nullptr) break;
        int32_t length = va_arg(*ap, int32_t);
        int64_t n = length >= 0 ? length : 0;
        if (length < 0)
            while (format[n] != 0) ++n;
        int64_t i = 0;
        while (i < n) {
            // A run of ordinary characters is one piece.
            int64_t start = i;
            while (i < n && format[i] != U'%') ++i;
            putCat(result, format + start, i - start);
            if (i >= n) break;
            // A lone percent sign at the end of its text reads nothing beyond it.
            if (i + 1 >= n) break;
            if (!directive(env, block, format[i + 1], ap, result, conv)) converted = false;
            i += 2;
        }
    }
    return converted;
}

// A statement's work descriptor, emptied for the next line: its buffer
// stays for the next pass. One that was never set up (or released for good)
// is set up afresh.
void reuseWork(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *d) {
    if (d->pool == nullptr || (d->flags & QZED_DF_RELEASED) != 0) workString(env, block, d);
    d->curlen = 0;
}

}  // namespace

extern "C" {

QZED_EXPORT void qzed_putwork(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *work) {
    if (env == nullptr || work == nullptr) return;
    workString(env, block, &work[0]);
    workString(env, block, &work[1]);
}

QZED_EXPORT void qzed_putworkfree(QZEDSC_STRING *work) {
    if (work == nullptr) return;
    qzed_freestr(&work[0], 1);
    qzed_freestr(&work[1], 1);
}

QZED_EXPORT void qzed_putinto(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *work, _VX4String *target,
                              _VX4String *rest, ...) {
    if (env == nullptr || block == nullptr || work == nullptr || target == nullptr || target->strategy == nullptr)
        return;
    QZEDSC_STRING *line = &work[0], *conv = &work[1];
    reuseWork(env, block, line);
    reuseWork(env, block, conv);
    // Appending keeps the target's text where it is and joins only the rest
    // of the line: the same text as the whole line moved in, for a varying
    // target of one fixed encoding (the emitter asks only where the line
    // cannot pass kPutIntoMax characters).
    const bool append = rest != nullptr && rest->strategy != nullptr;
    const bool inPlace = append && (target->flags & VX4S_F_VARYING) != 0 &&
                         ((target->flags & VX4S_F_FLOATING) == 0 || target->cei == VX4STR_CEI_QZCHAR);
    bool conversionFailed = false;
    if (append && !inPlace) {
        if (target->strategy->strToQzedsStr(target, conv) != 0) conversionFailed = true;
        else putCatDescriptor(line, conv);
    }
    va_list ap;
    va_start(ap, rest);
    if (!formatGroups(env, block, &ap, line, conv)) conversionFailed = true;
    va_end(ap);
    if (line->curlen > kPutIntoMax) line->curlen = kPutIntoMax;
    if (inPlace) {
        rest->strategy->qzedsStrToStr(line, rest);
        target->strategy->cat(target, rest, target);
    } else {
        target->strategy->qzedsStrToStr(line, target);
    }
    if (conversionFailed) qzedOutputErr(env, sc(QZED_E_PUT_CONVERSION));
}

QZED_EXPORT void qzed_put(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *target, ...) {
    if (env == nullptr || block == nullptr) return;
    // A PUT into a variable needs no journal; a PUT to the log does.
    if (target == nullptr && block->putJournal == nullptr) return;
    QZLogger *logger = qzed_getLogger(env, QZED_LOGGER_PUT);
    QZEDSC_STRING result, conv;
    workString(env, block, &result);
    workString(env, block, &conv);

    va_list ap;
    va_start(ap, target);
    bool conversionFailed = !formatGroups(env, block, &ap, &result, &conv);
    va_end(ap);

    QZStatus journalStatus = 0;
    QZStatus debuggerStatus = 0;
    if (target != nullptr) {
        qzed_strmov(&result, target);
    } else {
        QZJnl *jnl = block->putJournal;
        if (result.curlen <= 0) {
            static const QZChar kBlank[1] = {U' '};
            logLine(logger, "765", kBlank, 1);
            journalStatus = qzlMessageToJnl(jnl, 0, U" ", 1);
        } else {
            logLine(logger, "737", result.s, result.curlen);
            journalStatus = qzlMessageToJnl(jnl, 0, U"%.*s", 4, result.curlen, result.s);
            debuggerStatus = sendToDebugger(env, block, &result);
        }
        if (jnl->Flush != nullptr) jnl->Flush(jnl);
    }
    qzed_freestr(&result, 0);
    qzed_freestr(&conv, 0);

    if (conversionFailed) qzedOutputErr(env, sc(QZED_E_PUT_CONVERSION));
    if (journalStatus != 0) {
        qzedOutputErr(env, sc(QZED_E_CALL_ENDED));
        if (journalStatus == QZED_JNL_NO_ROOM) qzedOutputErr(env, sc(QZED_E_OUTPUT_FULL));
    }
    if (debuggerStatus != 0 && !quiet(block)) qzedOutputErr(env, sc(debuggerStatus));
    if (journalStatus != 0 || debuggerStatus != 0) qzed_ljmp_gcb(block, QZED_EXIT_RUNTIME);
}

QZED_EXPORT void qzed_send_num(QZEDSC_EXEC *block, QZEDS *env, QZEDDebugConnection *connection, uint64_t n) {
    QZStatus st = sendNumber(env, connection, n);
    if (st != 0) debuggerFailed(env, block, st);
}

QZED_EXPORT void qzed_debug_send(QZEDSC_EXEC *block, QZEDS *env, QZEDDebugConnection *connection,
                                 const void *bytes, uint64_t length) {
    QZStatus st = sendBytes(env, connection, bytes, length);
    if (st != 0) debuggerFailed(env, block, st);
}

}  // extern "C"
