// The run-time loggers of a VX4 environment, the line formatter that
// generated code builds log lines with, and the elapsed-time line.
#include <qzed_log.h>
#include <qzks_dates.h>
#include <qzks_kernel.h>
#include <qzks_log.h>
#include <qzks_prim.h>

#include <cstring>

namespace {

// The position in this list is the logger number, so the order must match the QZED_LOGGER
// constants and a new name needs its constant at the same place. Entry 0 stands for the root
// logger and is not looked up by name.
const char *const kLoggerNames[QZED_LOGGER_COUNT] = {
    "",
    "App.TableServices.VX4.Config.Options",
    "App.TableServices.VX4.Config.Source",
    "App.TableServices.VX4.Config.Version",
    "App.TableServices.VX4.Runtime.Calls",
    "App.TableServices.VX4.Runtime.Codegen",
    "App.TableServices.VX4.Runtime.SQL",
    "App.TableServices.VX4.Runtime.Timing",
    "App.TableServices.VX4.Runtime.Memory",
    "App.TableServices.VX4.Runtime.Put",
    "App.TableServices.VX4.Runtime.Log",
    "App.TableServices.qzeds.defuse.any",
    "App.TableServices.qzeds.defuse.def",
    "App.TableServices.qzeds.defuse.use",
    "App.TableServices.qzeds.hlir.consfold",
    "App.TableServices.qzeds.hlir.consprop",
    "App.TableServices.qzeds.hlir.cse",
    "App.TableServices.qzeds.hlir.lower",
    "App.TableServices.qzeds.hlir.norm",
    "App.TableServices.qzeds.marshal.any",
    "App.TableServices.qzeds.marshal.read",
    "App.TableServices.qzeds.marshal.write",
    "App.TableServices.qzeds.misc.any",
    "App.TableServices.qzeds.misc.cfg",
    "App.TableServices.qzeds.misc.walk",
    "App.TableServices.qzeds.package.any",
    "App.TableServices.qzeds.parse.any",
    "App.TableServices.qzeds.parse.bison",
    "App.TableServices.qzeds.parse.error",
    "App.TableServices.qzeds.parse.flex",
    "App.TableServices.qzeds.stmt.any",
    "App.TableServices.qzeds.stmt.dcl",
    "App.TableServices.qzeds.vx4ip.any",
    "App.TableServices.qzeds.vx4ip.sql",
    "App.TableServices.qzeds.bind.any",
    "App.TableServices.qzeds.bind.native",
    "App.TableServices.qzeds.qzedset.any",
};

// Counted in characters, not bytes. The line buffer comes from the caller without a length, so it
// must hold at least this many QZChar.
constexpr int32_t kLine = QZED_LINE_CAPACITY;
// Work areas for transcoded 8-bit text: 16384 bytes each.
constexpr size_t kWorkChars = 4096;

// Two steps are needed: the outer macro expands __LINE__ to its number before the inner one quotes
// it. A single step would log the text "__LINE__".
#define QZED_STR2_(x) #x
#define QZED_STR_(x) QZED_STR2_(x)

// Logs len characters of text at level; the caller has tested the level.
void emit(QZLogger *logger, uint32_t level, const QZChar *text, int64_t len, const char *lineText,
          const char *file) {
    // The length is passed explicitly because a full line has no terminating zero.
    QZText *t = LoggerRender(logger, U"%.*s", 0, len, text);
    if (t != nullptr) logger->ops->log(logger, level, 0, 0, 0, lineText, file, QZ_CEI_QZCHAR, t, nullptr);
}

void emitLine(QZLogger *logger, uint32_t level, const QZChar *text, int64_t len) {
    if (qzLogEnabled(logger, level)) emit(logger, level, text, len, QZED_STR_(__LINE__), "qzedsl4z");
}

// The end of a line that does not fit: the marker, then what was kept.
int32_t overflow(QZLogger *logger, uint32_t level, const QZChar *line, int32_t position) {
    if (qzLogEnabled(logger, level)) {
        QZText *t = LoggerRender(logger, U"*** OVERFLOW IN BUFFER ***", 0);
        if (t != nullptr)
            logger->ops->log(logger, level, 0, 0, 0, QZED_STR_(__LINE__), "qzedsl4z", QZ_CEI_QZCHAR, t, nullptr);
    }
    // A caller can hand in a position past the end; without the clamp, emit would read beyond the
    // buffer.
    if (position > kLine) position = kLine;
    emitLine(logger, level, line, position);
    // The kept text is already logged, so the caller starts its next line at 0.
    return 0;
}

// 8-bit session text into QZChar; false when it cannot be transcoded or does
// not fit. Without a pipeline the bytes are taken as Latin-1.
bool toQZChar(QZEDS *env, const char *text, QZChar *out, size_t *lengthOut) {
    uint64_t n = skStrLen(text);
    QZTP *tp = env != nullptr ? env->sessionToQZChar : nullptr;
    if (tp == nullptr) {
        if (n > kWorkChars) return false;
        // The cast keeps high bytes positive: 0xE9 becomes U+00E9, where a signed char would be
        // extended to 0xFFFFFFE9.
        for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
        *lengthOut = n;
        return true;
    }
    QZTPOptions options;
    std::memset(&options, 0, sizeof options);
    uint64_t written = 0;
    // The pipeline counts its output in bytes, so the capacity is scaled up here and the result
    // scaled down below. A count that is no multiple of the character size means a broken
    // character and is refused.
    QZStatus st = tp->qznlsTranscodeByTP(tp, text, n, out, kWorkChars * sizeof(QZChar), &written, &options);
    if ((st != QZ_OK && st != QZ_NLS_OK_INFO) || written % sizeof(QZChar) != 0 ||
        written > kWorkChars * sizeof(QZChar))
        return false;
    *lengthOut = written / sizeof(QZChar);
    return true;
}

// Copies text into the line with each newline written as backslash and n;
// false when the line is full.
bool copyEscaped(QZChar *line, int32_t *position, const QZChar *text, size_t length) {
    int32_t pos = *position;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == U'\n') {
            // The pair is written whole or not at all: with one free place left an ordinary
            // character still fits, a newline does not. The position is stored on failure too, so
            // that overflow logs what was copied.
            if (pos > kLine - 2) return *position = pos, false;
            line[pos++] = U'\\';
            line[pos++] = U'n';
        } else {
            if (pos >= kLine) return *position = pos, false;
            line[pos++] = text[i];
        }
    }
    *position = pos;
    return true;
}

// Formats one integer into the line; false when it does not fit.
bool formatInt(QZChar *line, int32_t *position, const QZChar *format, int32_t value) {
    uint64_t written = 0;
    QZStatus st = qzzFormatBuff(nullptr, format, 0, line + *position, kLine - *position, &written,
                                static_cast<int64_t>(value));
    // A cut number counts as a failure and leaves the position alone, so no partial digits are
    // logged as if they were the value.
    if (st != QZ_OK) return false;
    *position += static_cast<int32_t>(written);
    return true;
}

}  // namespace

extern "C" {

QZED_EXPORT const char *qzed_LoggerName(int32_t index) {
    return index >= 0 && index < QZED_LOGGER_COUNT ? kLoggerNames[index] : nullptr;
}

QZED_EXPORT void qzed_InitLoggers(QZLogger **table) {
    if (table == nullptr) return;
    QZHandle *h = Exported_QZHandle;
    QZLoggerFactory *f = h != nullptr ? h->loggerFactory : nullptr;
    // Cleared first, so that without a factory every slot is null, which the logging functions
    // take as logging nothing.
    for (int32_t i = 0; i < QZED_LOGGER_COUNT; ++i) table[i] = nullptr;
    if (f == nullptr) return;
    table[QZED_LOGGER_ROOT] = f->getRootLogger(f);
    for (int32_t i = 1; i < QZED_LOGGER_COUNT; ++i) table[i] = f->getLogger(f, kLoggerNames[i]);
}

QZED_EXPORT QZLogger *qzed_getLogger(QZEDS *env, int32_t index) {
    if (env == nullptr || env->loggers == nullptr || index < 0 || index >= QZED_LOGGER_COUNT) return nullptr;
    return env->loggers[index];
}

QZED_EXPORT QZLogger *qzed_getRootLogger(QZEDS *env) { return qzed_getLogger(env, QZED_LOGGER_ROOT); }

// Appends to the line from position on and returns the new position, which the caller passes to
// the next call. Only a newline or an overflow logs the line. With position 0, the format
// "a=%d\nb" and 7, it logs "a=7" and returns 1, with "b" waiting in the line.
QZED_EXPORT int32_t qzed_l4z_VA(QZEDS *env, QZLogger *logger, uint32_t level, QZChar *line, int32_t position,
                                const char *format, va_list *args) {
    if (logger == nullptr) return position;
    if (line == nullptr || format == nullptr || args == nullptr) return 0;
    if (position < 0) position = 0;
    if (position >= kLine) return overflow(logger, level, line, position);

    // Two areas, because the format must stay intact while work is refilled for each %s. Together
    // they take 32768 bytes of stack.
    QZChar fmt[kWorkChars];
    QZChar work[kWorkChars];
    size_t fmtLength = 0;
    if (!toQZChar(env, format, fmt, &fmtLength)) return overflow(logger, level, line, position);

    // At the top of each pass position is below kLine: the test above ensures it at first, the one
    // at the end of the loop afterwards. The plain character store relies on this.
    for (size_t i = 0; i < fmtLength; ++i) {
        QZChar c = fmt[i];
        if (c == U'%') {
            // An unknown directive takes no argument, so later ones shift: "%u=%d" with 1 and 2
            // writes "=1".
            QZChar d = i + 1 < fmtLength ? fmt[++i] : 0;
            bool fits = true;
            if (d == U'd') {
                fits = formatInt(line, &position, U"%d", va_arg(*args, int32_t));
            } else if (d == U'x') {
                fits = formatInt(line, &position, U"0x%08x", va_arg(*args, int32_t));
            } else if (d == U'S') {
                const QZChar *s = va_arg(*args, const QZChar *);
                // A null string writes nothing, but its argument is still consumed, which keeps
                // the following ones in step.
                fits = s == nullptr || copyEscaped(line, &position, s, skStrTLen(s));
            } else if (d == U's') {
                const char *s = va_arg(*args, const char *);
                size_t n = 0;
                if (s != nullptr) fits = toQZChar(env, s, work, &n) && copyEscaped(line, &position, work, n);
            }
            // Any other directive, and a lone percent sign at the end, writes nothing.
            if (!fits) return overflow(logger, level, line, position);
        } else if (c == U'\n') {
            line[position] = 0;  // position < kLine: the buffer is never full here
            emitLine(logger, level, line, position);
            position = 0;
        } else {
            line[position++] = c;
        }
        if (position >= kLine && i + 1 < fmtLength) {
            // Full: only a newline may still end the line without loss.
            if (fmt[i + 1] != U'\n') return overflow(logger, level, line, position);
            // No terminating zero is written here, since index kLine lies outside the buffer.
            // Skipping the newline below keeps it from logging a second, empty line.
            emitLine(logger, level, line, position);
            position = 0;
            ++i;
        }
    }
    // May equal kLine when the last character filled the line; a next call with that position goes
    // straight to overflow.
    return position;
}

// The variable arguments are pairs of text and int32_t length, ended by a null text pointer.
// Length 0 means zero-terminated, a negative one skips the piece: "ab", 0, "cdef", 2 joins to
// "abcd".
QZED_EXPORT void qzed_logTimer(QZEDS *env, uint32_t level, ...) {
    QZLogger *logger = qzed_getLogger(env, QZED_LOGGER_TIMING);
    if (logger == nullptr) return;
    double now = qzzdttme();
    // Seconds to microseconds: 1.5 becomes 1500000. The upper bound below stays under 2^64, beyond
    // which the conversion to uint64_t is undefined; a NaN fails both comparisons and gives 0.
    double elapsed = (now - env->startTime) * 1000000.0;
    // A clock that went back, or a missing time, counts as no time at all.
    uint64_t micros = elapsed > 0 && elapsed < 1.8e19 ? static_cast<uint64_t>(elapsed) : 0;

    char joined[1024];
    std::memset(joined, 0, sizeof joined);
    size_t used = 0;
    va_list args;
    va_start(args, level);
    for (;;) {
        const char *text = va_arg(args, const char *);
        if (text == nullptr) break;
        int32_t given = va_arg(args, int32_t);
        // Tested only after the length has been read, so the next pass starts at a text pointer
        // again.
        if (given < 0) continue;
        uint64_t length = given == 0 ? skStrLen(text) : static_cast<uint64_t>(given);
        if (length == 0) continue;
        // A piece that does not fit whole ends the list, and later ones are dropped too. With 1000
        // bytes used, 23 more fit and 24 do not.
        if (length > sizeof joined - 1 - used) break;  // one byte stays free
        std::memcpy(joined + used, text, length);
        used += length;
    }
    va_end(args);

    if (qzLogEnabled(logger, level)) {
        QZText *t = LoggerRender(logger, U"%.*hs:%llu:%f", 0, static_cast<int64_t>(used), joined,
                                 static_cast<unsigned long long>(micros), now);
        if (t != nullptr)
            logger->ops->log(logger, level, 0, 0, 0, QZED_STR_(__LINE__), "qzedsu", QZ_CEI_QZCHAR, t, nullptr);
    }
}

}  // extern "C"
