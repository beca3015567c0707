// Dumps of compiler structures as trace lines, the statement timing trace and
// its table in the trace file, and thin access to the kernel.
#include <qzed_report.h>
#include <qzed_trace.h>
#include <qzext_fileio.h>
#include <qzks_dates.h>
#include <qzks_kernel.h>
#include <qzks_log.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kDumpLevel = QZ_LOG_TRACE;
constexpr int64_t kQuotedChars = 4096;
constexpr int64_t kFieldChars = 100;

#define QZED_TR_STR2_(x) #x
#define QZED_TR_STR_(x) QZED_TR_STR2_(x)

// Renders and logs one dump line; the level was tested by the caller.
template <class... Args>
void dumpLine(QZLogger *logger, const char *lineText, const QZChar *format, Args... args) {
    // Integers must arrive as int64_t for %d, as the callers' casts ensure; %hs takes char text
    // and %s takes QZChar text. A line that cannot be rendered is dropped.
    QZText *t = LoggerRender(logger, format, 0, args...);
    if (t != nullptr) logger->ops->log(logger, kDumpLevel, 0, 0, 0, lineText, "qzedse", QZ_CEI_QZCHAR, t, nullptr);
}

bool dumping(QZLogger *logger) { return logger != nullptr && qzLogEnabled(logger, kDumpLevel); }

// ---- the trace file -------------------------------------------------------

QZFileJnl *openTraceFile() {
    QZHandle *h = Exported_QZHandle;
    // A null result covers both an absent kernel handle and a failed creation; qzed_ptrace reports
    // them alike.
    if (h == nullptr || h->qzJnlCreateFile == nullptr) return nullptr;
    QZFioParms fio;
    std::memset(&fio, 0, sizeof fio);
    fio.output = U"vx_trace";
    // The lengths are counted by hand, 8 units each for "vx_trace" and "qzfileio", and must change
    // along with the names.
    fio.outputLength = 8;
    fio.mode = QZFIO_MODE_WRITE;
    fio.bufferChars = 1024;
    QZIOArgs io;
    std::memset(&io, 0, sizeof io);
    io.extension = U"qzfileio";
    io.extensionLength = 8;
    io.parms = &fio;
    return reinterpret_cast<QZFileJnl *>(h->qzJnlCreateFile(h, &io, 0, 0, QZED_TRACE_OUTPUT));
}

// A length of zero or less writes no text but still ends the line when endLine is set, which
// writeRecord uses for a record without source.
bool writeText(QZFileJnl *f, const QZChar *text, int64_t length, bool endLine) {
    return f->Write(f, text, length > 0 ? static_cast<uint64_t>(length) : 0, endLine ? QZFIO_WRITE_EOL : 0) == 0;
}

bool writeLine(QZFileJnl *f, const QZChar *text) {
    return writeText(f, text, static_cast<int64_t>(std::char_traits<char32_t>::length(text)), true);
}

// One value formatted into a field of 100 characters, then written.
template <class T>
bool writeField(QZFileJnl *f, const QZChar *format, T value, bool endLine) {
    QZChar field[kFieldChars];
    uint64_t n = 0;
    // Only a failure that produced nothing is refused. If formatting fails after filling part of
    // the field, that part is written and the table goes on.
    if (qzzFormatBuff(nullptr, format, 0, field, kFieldChars, &n, value) != 0 && n == 0) return false;
    return writeText(f, field, static_cast<int64_t>(n), endLine);
}

// The three pieces share one output line, so only the last write ends it.
bool writeRecord(QZFileJnl *f, const QZEDTraceRecord *r) {
    if (!writeField(f, U"%10d ", int64_t(r->count), false)) return false;
    if (!writeField(f, U"%.15f ", r->seconds, false)) return false;
    const QZChar *source = r->source != nullptr ? r->source->text : nullptr;
    int64_t length = r->source != nullptr ? int64_t(r->source->length) : 0;
    return writeText(f, source, source != nullptr ? length : 0, true);
}

void closeTraceFile(QZFileJnl *f) {
    f->jnl.Flush(&f->jnl);
    f->jnl.Destroy(&f->jnl);
}

// Writes the table, oldest first, without changing the caller's list: the
// records are visited from the end of an array of their addresses.
int32_t writeTable(QZFileJnl *f, QZEDS *env, QZEDTraceRecord *newest) {
    // The list runs from newest to oldest, so it is counted first to size the array. Filling from
    // the end then reverses it: of 3 records the newest lands in order[2] and the oldest in
    // order[0]. An environment without a pool is answered like a failed allocation.
    int64_t count = 0;
    for (QZEDTraceRecord *r = newest; r != nullptr; r = r->next) ++count;
    double total = 0.0;
    if (count > 0) {
        QZPool *pool = env->pool;
        auto **order = pool != nullptr ? static_cast<QZEDTraceRecord **>(
                                             pool->qzmAlloc(pool, uint64_t(count) * sizeof(QZEDTraceRecord *), 0))
                                       : nullptr;
        if (order == nullptr) {
            qzedOutputErr(env, static_cast<int32_t>(QZED_E_NOMEM));
            return 1;
        }
        int64_t i = count;
        for (QZEDTraceRecord *r = newest; r != nullptr; r = r->next) order[--i] = r;
        bool ok = writeLine(f, U"    Count     Total Seconds         Source") && writeLine(f, U" ");
        // The first failed write stops the loop, yet the array is released before the result is
        // tested, so both outcomes give it back.
        for (i = 0; ok && i < count; ++i) {
            ok = writeRecord(f, order[i]);
            // A record flagged this way is still listed in the table; only its seconds stay out of
            // the total.
            if ((order[i]->flags & QZED_TRACE_NO_TOTAL) == 0) total += order[i]->seconds;
        }
        pool->qzmRelease(pool, order);
        if (!ok) return 1;
    }
    // An empty list skips the headings but still gets this blank line and a total of zero.
    if (!writeLine(f, U" ")) return 1;
    return writeField(f, U"Total statement time = %.15f ", total, true) ? 0 : 1;
}

}  // namespace

extern "C" {

// ---- dumps --------------------------------------------------------------------

QZED_EXPORT void qzed_emitStructStart(QZLogger *logger, const char *type, int32_t size, const void *address) {
    if (!dumping(logger)) return;
    dumpLine(logger, "2552", U"<struct type=%hs sz=%d addr=%p>", type != nullptr ? type : "", int64_t(size), address);
}

QZED_EXPORT void qzed_emitLocn(QZLogger *logger, const char *file, int32_t line) {
    if (!dumping(logger)) return;
    dumpLine(logger, "2541", U"<locn file=%hs line=%d />", file != nullptr ? file : "", int64_t(line));
}

QZED_EXPORT void qzed_emitAttr(QZLogger *logger, const char *name, const QZChar *value) {
    if (!dumping(logger)) return;
    dumpLine(logger, "2547", U"<attr name=%hs valu=%s />", name != nullptr ? name : "",
             value != nullptr ? value : U"");
}

// Puts the text in quotes, at most 4096 units of it; a null text gives an empty pair of quotes. In
// a smaller buffer the end is cut, closing quote included.
QZED_EXPORT QZChar *bufferizeQZChar(QZChar *buffer, int64_t capacity, const QZChar *text) {
    if (buffer == nullptr || capacity <= 0) return buffer;
    uint64_t n = 0;
    qzzFormatBuff(nullptr, U"\"%.*s\"", 0, buffer, capacity, &n, int64_t(kQuotedChars),
                  text != nullptr ? text : U"");
    // The terminator goes after the text, or into the last unit if the text filled the buffer:
    // with a capacity of 5 and n at 5 or more it lands at index 4.
    buffer[n < uint64_t(capacity) ? n : uint64_t(capacity) - 1] = 0;
    return buffer;
}

QZED_EXPORT QZChar *bufferizeInt(QZChar *buffer, int64_t capacity, int32_t value) {
    if (buffer == nullptr || capacity <= 0) return buffer;
    uint64_t n = 0;
    qzzFormatBuff(nullptr, U"%d", 0, buffer, capacity, &n, int64_t(value));
    buffer[n < uint64_t(capacity) ? n : uint64_t(capacity) - 1] = 0;
    return buffer;
}

QZED_EXPORT void qzed_emitAttrQZChar(QZLogger *logger, const char *name, const QZChar *text) {
    if (!dumping(logger)) return;
    // Room for 4096 units, two quotes and the terminator. That is about 16 KB of stack, taken only
    // by this function, and the level test above saves the formatting when dumps are off.
    QZChar quoted[kQuotedChars + 3];
    qzed_emitAttr(logger, name, bufferizeQZChar(quoted, kQuotedChars + 3, text));
}

QZED_EXPORT void qzed_emitAttrInt(QZLogger *logger, const char *name, int32_t value) {
    if (!dumping(logger)) return;
    // The longest value, -2147483648, needs 11 units and a terminator.
    QZChar digits[32];
    qzed_emitAttr(logger, name, bufferizeInt(digits, 32, value));
}

QZED_EXPORT void qzed_emitStructEnd(QZLogger *logger) {
    if (!dumping(logger)) return;
    dumpLine(logger, "2557", U"</struct>");
}

QZED_EXPORT void qzed_emitQZEDSC_NAME(QZLogger *logger, const QZEDSC_NAME *name, const char *file, int32_t line) {
    if (!dumping(logger) || name == nullptr) return;
    // The size is only printed; the values below are read through the structure's fields, so a
    // changed layout calls for a new number here.
    qzed_emitStructStart(logger, "QZEDSC_NAME", 40, name);
    qzed_emitLocn(logger, file, line);
    qzed_emitAttrInt(logger, "num", name->num);
    qzed_emitAttrQZChar(logger, "s1", name->s1);
    qzed_emitAttrQZChar(logger, "s2", name->s2);
    qzed_emitAttrQZChar(logger, "s3", name->s3);
    qzed_emitAttrQZChar(logger, "cmp", name->cmp);
    qzed_emitStructEnd(logger);
}

// ---- statement timing trace -------------------------------------------------

QZED_EXPORT void qzed_btrace(void *, QZEDTraceRecord *record) {
    if (record == nullptr) return;
    qzztime(&record->startHour, &record->startMinute, &record->startSecond);
}

// Adds the time since qzed_btrace to the record's running total, so one record gathers many runs
// of its statement. Only the time of day is known, so a run across midnight comes out right, but
// whole days are not counted.
QZED_EXPORT void qzed_etrace(void *, QZEDTraceRecord *record) {
    if (record == nullptr) return;
    uint32_t h = 0, m = 0;
    double s = 0.0;
    qzztime(&h, &m, &s);
    ++record->count;
    // Signed arithmetic throughout: a borrow never wraps an unsigned field.
    int64_t borrow = 0;
    // Borrows as in written subtraction. From 23:59:58.5 to 00:00:01.0 the seconds become 61.0
    // with a borrow, the minutes 0 - 1 - 59 = -60 become 0 with a borrow, and the hours 0 - 1 - 23
    // = -24 become 0, leaving 2.5 seconds. Since -60 and -24 are the lowest possible values, one
    // correction at each step is enough.
    if (record->startSecond > s) {
        s += 60.0;
        borrow = 1;
    }
    int64_t minutes = int64_t(m) - borrow - int64_t(record->startMinute);
    borrow = 0;
    if (minutes < 0) {
        minutes += 60;
        borrow = 1;
    }
    int64_t hours = int64_t(h) - borrow - int64_t(record->startHour);
    if (hours < 0) hours += 24;
    record->seconds += (s - record->startSecond) + double(minutes) * 60.0 + double(hours) * 3600.0;
}

// Answers 0 when the whole table was written and 1 otherwise. The records are only read, so their
// counts and seconds go on growing if tracing continues.
QZED_EXPORT int32_t qzed_ptrace(QZEDS *env, QZEDTraceRecord *newest) {
    if (env == nullptr) return 1;
    QZFileJnl *f = openTraceFile();
    if (f == nullptr) {
        // Reported and answered: no block is at hand whose exit could unwind.
        qzedOutputErr(env, static_cast<int32_t>(QZ_E_NOMEM));
        return 1;
    }
    // The result is kept until the file is closed, so a table that failed halfway still has its
    // file flushed and destroyed.
    int32_t result = writeTable(f, env, newest);
    closeTraceFile(f);
    return result;
}

// ---- kernel access ---------------------------------------------------------------

QZED_EXPORT QZHandle *qzed_qzGetHandle(void) { return Exported_QZHandle; }

// A null word answers 0, which a caller cannot tell from a stored 0.
QZED_EXPORT uint64_t qzed_qzAtomicGet(uint64_t *word) {
    return word != nullptr ? __atomic_load_n(word, __ATOMIC_SEQ_CST) : 0;
}

QZED_EXPORT void *qzed_qzExtensionLoad(void *, const char *name, int32_t nameLength, void *argument) {
    QZHandle *h = Exported_QZHandle;
    // The limit of 255 leaves the last of the 256 units for the terminator.
    if (h == nullptr || name == nullptr || nameLength <= 0 || nameLength > 255) return nullptr;
    QZChar wide[256];
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9 instead
    // of a sign-extended value.
    for (int32_t i = 0; i < nameLength; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    wide[nameLength] = 0;
    QZExtension *ext = h->qzExtensionLoad(h, wide, nameLength, static_cast<QZJnl *>(argument));
    if (ext == nullptr) return nullptr;
    using Entry = void *(*)(QZExtension *, void *);
    auto entry = ext->qzExtGetEntry != nullptr ? reinterpret_cast<Entry>(ext->qzExtGetEntry(ext, "vx4api")) : nullptr;
    // The caller gets whatever the "vx4api" entry returns, or the extension itself when it has no
    // such entry, so the pointer's type depends on the extension.
    return entry != nullptr ? entry(ext, argument) : ext;
}

QZED_EXPORT void qzed_qzsDestroy(void *object) {
    if (object == nullptr) return;
    using Release = QZStatus (*)(void *);
    Release release;
    // The object must hold its release function in its third pointer-sized word, at offset 16 with
    // 8-byte pointers; nothing here can check that.
    std::memcpy(&release, static_cast<char *>(object) + 2 * sizeof(void *), sizeof release);
    if (release != nullptr) release(object);
}

QZED_EXPORT void *qzed_qzedsExtCreate(QZEDVX4Api *api, uint64_t *parameters) {
    if (api == nullptr || parameters == nullptr || api->qzedsExtCreate == nullptr) return nullptr;
    // Five of the nine words are filled and the rest stay zero. The parameters array must have at
    // least 13 words, as index 12 is read, and its own address is passed on in block[3].
    uint64_t block[9];
    std::memset(block, 0, sizeof block);
    block[0] = parameters[1];
    block[1] = parameters[11];
    block[2] = parameters[10];
    block[3] = reinterpret_cast<uint64_t>(parameters);
    block[4] = parameters[12];
    // Words 11, 10 and 12 are handed over twice, in the block and as arguments, so both places
    // have to change together.
    return api->qzedsExtCreate(api, block, parameters[11], parameters[10], parameters[12]);
}

}  // extern "C"
