// Debug dumps of VX4 values: method parameters with their symbols and
// values, named strings and lists of texts, through a run-time logger.
#include <qzed_conv.h>
#include <qzed_decimal.h>
#include <qzed_descr.h>
#include <qzed_dump.h>
#include <qzed_enums.h>
#include <qzks_log.h>
#include <vx4_string.h>

#include <cstring>

namespace {

// Writes debug dumps of call arguments, named strings and text lists to a logger, one rendered
// line at a time. The variadic entry points test the level once, then walk their whole argument
// list whether or not output is on. Symbol values go through valueOf, which chooses the argument
// layout by type number and passes strings to the show functions, and these end in dataLines. One
// va_list is shared by address along this path, so what valueOf reads decides where the next
// parameter begins.
constexpr uint32_t kLevel = QZ_LOG_DEBUG;
// Sets both the step of a data dump and the size of its line buffer, so the two change together.
constexpr int kUnitsPerLine = 10;

// ---- lines ----------------------------------------------------------------------

template <class... Args>
void line(QZLogger *logger, const char *lineText, const QZChar *format, Args... args) {
    // A failed rendering drops the line without a report. The level is not tested here: callers do
    // that before they build their arguments. Integer arguments come in as 64 bits, even for %d.
    QZText *t = LoggerRender(logger, format, 0, args...);
    if (t != nullptr) logger->ops->log(logger, kLevel, 0, 0, 0, lineText, "qzedsl4z", QZ_CEI_QZCHAR, t, nullptr);
}

// The formats pad an address to eight digits, but a longer one still prints whole.
int64_t ptrWord(const void *p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// The data, ten units a line: bytes as " %02x", QZChar units as " %08x".
void dataLines(QZLogger *logger, const void *data, int64_t length, int unitBytes) {
    // A null descriptor has a negative curlen, so it ends here with no data lines.
    if (data == nullptr || length <= 0) return;
    static const char kHex[] = "0123456789abcdef";
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (int64_t offset = 0; offset < length; offset += kUnitsPerLine) {
        // The widest unit takes nine places, a blank and eight hex digits, so ten units and the
        // NUL need 91.
        QZChar text[kUnitsPerLine * 9 + 1];
        int n = 0;
        for (int64_t i = offset; i < length && i < offset + kUnitsPerLine; ++i) {
            uint32_t unit;
            // The copy reads four bytes without asking that the data be aligned for a 32-bit load.
            if (unitBytes == 4) std::memcpy(&unit, bytes + i * 4, 4);
            else unit = bytes[i];
            text[n++] = U' ';
            // Digits go out from the highest four bits down: the byte 0x41 gives " 41", the QZChar
            // 0x41 gives " 00000041".
            for (int d = unitBytes * 2 - 1; d >= 0; --d) text[n++] = static_cast<QZChar>(kHex[(unit >> (4 * d)) & 0xF]);
        }
        text[n] = 0;
        // The offset counts units, not bytes: 12 units give the lines s[ 0] and s[10], the second
        // with two units.
        line(logger, "dump", U"s[%2d]:%s", offset, text);
    }
}

void lengthsLine(QZLogger *logger, int64_t curlen, int64_t maxlen, int64_t alloclen) {
    line(logger, "lengths", U"curlen=%lld maxlen=%lld alloclen=%lld", curlen, maxlen, alloclen);
}

void showCharString(QZLogger *logger, const QZEDSC_CHARSTRING *d) {
    if (d == nullptr) {
        line(logger, "val", U"val=NULL");
        return;
    }
    // The lengths come first and are written even for a null or empty string, which then has no
    // data lines.
    lengthsLine(logger, d->curlen, d->maxlen, d->alloclen);
    // Whole 64-bit addresses: a cut one names nothing.
    line(logger, "ident", U"s=%08llx cei=%d pool=%08llx qzeds=%08llx", ptrWord(d->s), int64_t(d->outcei),
         ptrWord(d->pool), ptrWord(d->qzeds));
    dataLines(logger, d->s, d->curlen, 1);
}

void showStringValue(QZLogger *logger, const QZEDSC_STRING *d) {
    if (d == nullptr) {
        line(logger, "val", U"val=NULL");
        return;
    }
    lengthsLine(logger, d->curlen, d->maxlen, d->alloclen);
    line(logger, "ident", U"s=%08llx outcei=%d pool=%08llx qzeds=%08llx", ptrWord(d->s), int64_t(d->outcei),
         ptrWord(d->pool), ptrWord(d->qzeds));
    dataLines(logger, d->s, d->curlen, 4);
}

void showVX4CharValue(QZLogger *logger, const _VX4String *str) {
    if (str == nullptr) {
        line(logger, "val", U"val=NULL");
        return;
    }
    lengthsLine(logger, str->curlen, str->maxlen, str->alloclen);
    // The string context begins with its environment and block.
    const void *qzeds = nullptr, *gcb = nullptr;
    // Without a context both addresses stay null and print as zeros.
    if (str->context != nullptr) {
        const auto *words = reinterpret_cast<void *const *>(str->context);
        qzeds = words[0];
        gcb = words[1];
    }
    line(logger, "ident", U"s=%08llx cei=%d qzeds=%08llx gcb=%08llx flags=%08x", ptrWord(str->s), int64_t(str->cei),
         ptrWord(qzeds), ptrWord(gcb), int64_t(str->flags));
    dataLines(logger, str->s, str->curlen, 1);
}

// A signed byte travels through variable arguments as an int, and the cast brings back its sign:
// 255 and -1 both give -1, which means null. Reading it moves the caller's list on.
int32_t indicatorArg(va_list *args) { return static_cast<int8_t>(va_arg(*args, int)); }

// A negative indicator means null, so the value is left out and the indicator stands alone. The
// format must take the value first and the indicator second.
void valueLine(QZLogger *logger, bool on, int32_t ind, const QZChar *format, int64_t value) {
    if (!on) return;
    if (ind < 0) line(logger, "ind", U"ind=%d", int64_t(ind));
    else line(logger, "val", format, value, int64_t(ind));
}

void doubleLine(QZLogger *logger, bool on, int32_t ind, double value) {
    if (!on) return;
    if (ind < 0) line(logger, "ind", U"ind=%d", int64_t(ind));
    else line(logger, "val", U"val=%.17f ind=%d", value, int64_t(ind));
}

void pointerLine(QZLogger *logger, bool on, const void *p) {
    if (!on) return;
    if (p == nullptr) line(logger, "val", U"val=NULL");
    else line(logger, "val", U"val=%p", p);
}

// The value of one symbol, its arguments read whether or not a line is written.
void valueOf(QZLogger *logger, bool on, const QZEDSymbolRecord *sym, va_list *args) {
    // By reference the argument is an address, by value it is the promoted scalar. The address is
    // read through even when output is off or the indicator says null, so it has to be valid.
    bool byRef = (sym->flags & QZED_SYM_BYREF) != 0;
    switch (sym->type) {
    case 1: {
        // The value is read in a statement of its own because the order in which call arguments
        // are evaluated is not fixed, and the indicator must be taken from the list after it.
        int64_t v = byRef ? *va_arg(*args, const int8_t *) : static_cast<int8_t>(va_arg(*args, int));
        valueLine(logger, on, indicatorArg(args), U"val=%d ind=%d", v);
        return;
    }
    case 2: {
        int64_t v = byRef ? *va_arg(*args, const int16_t *) : static_cast<int16_t>(va_arg(*args, int));
        valueLine(logger, on, indicatorArg(args), U"val=%d ind=%d", v);
        return;
    }
    case 3: {
        int64_t v = byRef ? *va_arg(*args, const int32_t *) : va_arg(*args, int32_t);
        valueLine(logger, on, indicatorArg(args), U"val=%d ind=%d", v);
        return;
    }
    case 4: {
        int64_t v = byRef ? *va_arg(*args, const int64_t *) : va_arg(*args, int64_t);
        valueLine(logger, on, indicatorArg(args), U"val=%lld ind=%d", v);
        return;
    }
    case 5:
    case 6: {
        // Decimals travel by address; their 24 bytes are shown as they are.
        const auto *value = va_arg(*args, const decsext *);
        // Taken before any return, so that the list stands at the next parameter even when nothing
        // is written.
        int32_t ind = indicatorArg(args);
        if (!on) return;
        if (ind < 0 || value == nullptr) {
            line(logger, "ind", U"ind=%d", int64_t(ind));
            return;
        }
        static const char kHex[] = "0123456789abcdef";
        // Two digits a byte and the NUL: 49 units for 24 bytes. Bytes appear in memory order, so
        // 0x2C gives "2c".
        QZChar hex[2 * sizeof(decsext) + 1];
        const auto *b = reinterpret_cast<const uint8_t *>(value);
        for (size_t i = 0; i < sizeof(decsext); ++i) {
            hex[2 * i] = static_cast<QZChar>(kHex[b[i] >> 4]);
            hex[2 * i + 1] = static_cast<QZChar>(kHex[b[i] & 0xF]);
        }
        hex[2 * sizeof(decsext)] = 0;
        line(logger, "val", U"val=decsext:%s ind=%d", hex, int64_t(ind));
        return;
    }
    case 7: {
        // A float passed by value has been promoted to double, while by reference it is still a
        // float in memory.
        double v = byRef ? double(*va_arg(*args, const float *)) : va_arg(*args, double);
        doubleLine(logger, on, indicatorArg(args), v);
        return;
    }
    case 8: {
        double v = byRef ? *va_arg(*args, const double *) : va_arg(*args, double);
        doubleLine(logger, on, indicatorArg(args), v);
        return;
    }
    case 9: {
        // String descriptors have no indicator after them in the list; their null state shows in
        // curlen.
        const auto *str = va_arg(*args, const _VX4String *);
        if (on) showVX4CharValue(logger, str);
        return;
    }
    case 10:
    case 28: {
        const auto *d = va_arg(*args, const QZEDSC_CHARSTRING *);
        if (on) showCharString(logger, d);
        return;
    }
    case 11: {
        const auto *d = va_arg(*args, const QZEDSC_STRING *);
        if (on) showStringValue(logger, d);
        return;
    }
    case 13:
    case 32:
        pointerLine(logger, on, va_arg(*args, const void *));
        return;
    case 22: {
        const auto *date = va_arg(*args, const tagQZTS_DATE_STRUCT *);
        // Dates and timestamps are passed by address with or without the by-reference flag, and an
        // indicator follows.
        int32_t ind = indicatorArg(args);
        if (!on) return;
        if (ind < 0 || date == nullptr) line(logger, "ind", U"ind=%d", int64_t(ind));
        else
            line(logger, "val", U"val=%4d-%02d-%02d ind=%d", int64_t(date->year), int64_t(date->month),
                 int64_t(date->day), int64_t(ind));
        return;
    }
    case 23:
    case 24: {
        const auto *ts = va_arg(*args, const tagQZTS_TIMESTAMP_STRUCT *);
        int32_t ind = indicatorArg(args);
        if (!on) return;
        // Types 23 and 24 read the same structure; 23 leaves its date fields out.
        if (ind < 0 || ts == nullptr) line(logger, "ind", U"ind=%d", int64_t(ind));
        else if (sym->type == 24)
            line(logger, "val", U"val=%4d-%02d-%02d %02d:%02d:%02d.%u ind=%d", int64_t(ts->year),
                 int64_t(ts->month), int64_t(ts->day), int64_t(ts->hour), int64_t(ts->minute), int64_t(ts->second),
                 uint64_t(ts->fraction), int64_t(ind));
        else
            line(logger, "val", U"val=%02d:%02d:%02d.%u ind=%d", int64_t(ts->hour), int64_t(ts->minute),
                 int64_t(ts->second), uint64_t(ts->fraction), int64_t(ind));
        return;
    }
    default:
        if (on) line(logger, "type", U"unrecognized type: %d", int64_t(sym->type));
        return;
    }
}

}  // namespace

extern "C" {

QZED_EXPORT void qzed_logStringL(QZLogger *logger, uint32_t level, const QZChar *name, int32_t length,
                                 const QZChar *text) {
    if (logger == nullptr || !qzLogEnabled(logger, level)) return;
    const QZChar *shown = name != nullptr ? name : U"";
    // Length 0 and a null text both show as NULL, while a negative length shows an empty text
    // after the equals sign. The precision bounds the read, so the text needs no NUL.
    QZText *t = length != 0 && text != nullptr
                    ? LoggerRender(logger, U"%s=%.*s", 0, shown, int64_t(length > 0 ? length : 0), text)
                    : LoggerRender(logger, U"%s=NULL", 0, shown);
    // Logged directly and not through line, because the level here is the caller's.
    if (t != nullptr) logger->ops->log(logger, level, 0, 0, 0, "string", "qzedsl4z", QZ_CEI_QZCHAR, t, nullptr);
}

QZED_EXPORT void qzed_logQZString(QZLogger *logger, uint32_t level, const QZChar *name, const QZString *s) {
    if (s == nullptr) {
        qzed_logStringL(logger, level, name, 0, nullptr);
        return;
    }
    qzed_logStringL(logger, level, name, static_cast<int32_t>(s->length), s->text);
}

// The caller must end the list with a null pointer.
QZED_EXPORT void qzed_logStrings(QZLogger *logger, ...) {
    if (logger == nullptr) return;
    bool on = qzLogEnabled(logger, kLevel) != 0;
    va_list args;
    va_start(args, logger);
    while (const QZChar *text = va_arg(args, const QZChar *))
        if (on) line(logger, "strings", U"%s", text);
    va_end(args);
}

// The level passed in is ignored; the fixed debug level decides. The caller's list is left just
// after this symbol's value and indicator.
QZED_EXPORT void qzed_logSymbolValueVA(QZLogger *logger, uint32_t, const QZEDSymbolRecord *symbol, va_list *args) {
    if (logger == nullptr || symbol == nullptr || args == nullptr) return;
    bool on = qzLogEnabled(logger, kLevel) != 0;
    if (on) {
        // The name is cut to its counted length, so it need not end in a NUL.
        line(logger, "symbol", U"name=%.*s type=%s kind=%s", int64_t(symbol->nameLength > 0 ? symbol->nameLength : 0),
             symbol->name != nullptr ? symbol->name : U"", qzed_TypeName(symbol->type), qzed_SymKindName(symbol->kind));
        if (symbol->flags != 0) {
            QZChar flags[1024];
            decodeSymFlags(flags, 1024, symbol->flags);
            // No blank follows the colon because the decoded text puts one before each flag.
            line(logger, "flags", U"flags:%s", flags);
        } else {
            line(logger, "flags", U"flags: none");
        }
    }
    valueOf(logger, on, symbol, args);
}

// Arguments come in groups of name, symbol record and value, with an indicator where the type has
// one, and a null name ends them. A wrong group shifts all that follow.
QZED_EXPORT void qzed_logParmValues(QZLogger *logger, const QZChar *method, ...) {
    if (logger == nullptr) return;
    bool on = qzLogEnabled(logger, kLevel) != 0;
    if (on) line(logger, "method", U"method %s {{{1", method != nullptr ? method : U"");
    va_list args;
    va_start(args, method);
    while (const QZChar *name = va_arg(args, const QZChar *)) {
        const auto *symbol = va_arg(args, const QZEDSymbolRecord *);
        if (on) line(logger, "parm", U"%s {{{2", name);
        // With a null symbol no value is read, so the caller must pass none for that name.
        if (symbol != nullptr) qzed_logSymbolValueVA(logger, kLevel, symbol, &args);
        if (on) line(logger, "parm", U"}}}2");
    }
    va_end(args);
    if (on) line(logger, "method", U"}}}1");
}

}  // extern "C"
