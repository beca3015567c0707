// The kernel handle: boot and destroy, the handle's operation table, named
// values, UUIDs, service requests, object counting, failure injection and the
// test hooks.
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <new>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core_internal.h"
#include "qzmk_test.h"

namespace qzk {

// ---- object counting and failure injection --------------------------------

namespace {
// Counters with static storage start at zero. They are process-wide, so two kernels booted side by
// side add into the same totals.
std::atomic<int64_t> g_live[kObjectKinds];
std::atomic<uint64_t> g_createCount{0};
std::atomic<uint64_t> g_failCountdown{0};  // 0: disarmed
}  // namespace

// An out-of-range kind is ignored rather than indexing past g_live. Relaxed order is enough
// because the counts are only read as numbers and guard no other data.
void objectCreated(ObjectKind kind) {
    if (kind >= 0 && kind < kObjectKinds) g_live[kind].fetch_add(1, std::memory_order_relaxed);
}

void objectDestroyed(ObjectKind kind) {
    if (kind >= 0 && kind < kObjectKinds) g_live[kind].fetch_sub(1, std::memory_order_relaxed);
}

// A negative balance reads as zero, since the cast would otherwise turn -1 into a huge unsigned
// count. Unlike the two functions above, this one does not check kind, so it must be a valid
// index.
uint64_t liveObjects(ObjectKind kind) {
    int64_t n = g_live[kind].load(std::memory_order_relaxed);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// Returns true exactly once per arming. With the countdown at 3, the first call takes it to 2 and
// the second to 1, both returning false; the third takes it to 0 and returns true, and later calls
// find it disarmed. The call is counted whether or not a failure is armed.
bool injectCreateFailure() {
    g_createCount.fetch_add(1, std::memory_order_relaxed);
    uint64_t c = g_failCountdown.load(std::memory_order_relaxed);
    while (c != 0) {
        // A failed exchange reloads c, so the loop retries with the current value and stops if
        // another thread has meanwhile reached zero. Only the thread that swaps 1 for 0 reports
        // the failure, even when several creates race.
        if (g_failCountdown.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return c == 1;
    }
    return false;
}

// Reports one status with one text argument to a journal. A null journal, or one without
// StatusToJnl, drops the message silently, so callers need no check of their own.
void journalStatus(QZJnl *jnl, uint32_t severity, uint32_t status, const QZChar *text) {
    if (!jnl || !jnl->StatusToJnl) return;
    // StatusToJnl takes a va_list, and one can only be built inside a variadic function. This
    // local helper exists to turn the single text argument into such a list.
    struct Call {
        static QZStatus go(QZJnl *j, uint32_t sev, int64_t st, ...) {
            va_list ap;
            va_start(ap, st);
            QZStatus r = j->StatusToJnl(j, sev, st, ap);
            va_end(ap);
            return r;
        }
    };
    Call::go(jnl, severity, static_cast<int64_t>(status), text);
}

// ---- named values ----------------------------------------------------------------

struct NamedValue {
    uint32_t a;
    uint32_t type;
    std::vector<uint8_t> bytes;
};

// Reads share the lock and writes take it alone. The transparent std::less<> lets find() compare a
// u32string_view with the stored keys, so a lookup does not build a temporary string.
struct NameTable {
    std::shared_mutex lock;
    std::map<std::u32string, NamedValue, std::less<>> values;
};

namespace {

constexpr uint32_t kTypeInteger = 3;
constexpr uint32_t kTypeQZChar = 4;
const std::u32string_view kCpuCount = U"host.cpucount";

// A length of zero or less means the name is measured with qzlen; a positive length is taken as
// given. The view points into the caller's text, so it must not outlive the call; nvSet makes its
// own copy for the key. Empty names are refused.
bool nameView(const QZChar *name, int64_t length, std::u32string_view *out) {
    if (!name) return false;
    size_t n = length > 0 ? static_cast<size_t>(length) : qzlen(name);
    if (n == 0) return false;
    *out = std::u32string_view(name, n);
    return true;
}

// Decimal (or 0x hexadecimal) integer text with optional blanks and sign;
// trailing NULs of a stored terminator are allowed.
template <typename Unit>
bool parseInteger(const Unit *s, size_t n, int64_t *out) {
    while (n && (s[n - 1] == 0 || s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned base = 10;
    // Needs at least one character beyond the "0", so a lone "0" stays decimal. For "0x" alone the
    // prefix is consumed and the empty check below rejects it.
    if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= n) return false;
    uint64_t v = 0;
    // The negative range reaches one further than the positive: "-9223372036854775808" is
    // accepted, while the same digits without the sign are refused.
    const uint64_t limit = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    for (; i < n; ++i) {
        // Where char is signed, a byte of 0x80 or more widens to a huge value here and so fails
        // every digit range below.
        uint64_t c = static_cast<uint64_t>(s[i]);
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Tests before multiplying, so v * base + d cannot pass the limit or wrap. With the
        // positive limit, v = 922337203685477580 may take a final 7 but not an 8.
        if (v > (limit - d) / base) return false;
        v = v * base + d;
    }
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// A guess by shape: whole 4-byte units, none above the last Unicode code point. Eight ASCII digits
// fail it, since "1234" read as one unit is 0x34333231. An empty value passes, which is why
// integerOf also tests for emptiness.
bool looksLikeQZChar(const std::vector<uint8_t> &b) {
    if (b.size() % 4) return false;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t u;
        std::memcpy(&u, &b[i], 4);
        if (u > 0x10FFFF) return false;
    }
    return true;
}

// Tries the readings in order: a typed integer, QZChar text, byte text, then eight raw bytes. The
// first that works wins, so the order decides the result for bytes that fit more than one.
bool integerOf(const NamedValue &v, int64_t *out) {
    const auto &b = v.bytes;
    if (v.type == kTypeInteger && (b.size() == 1 || b.size() == 2 || b.size() == 4 || b.size() == 8)) {
        // Little-endian, sign-extended from its width.
        uint64_t u = 0;
        std::memcpy(&u, b.data(), b.size());
        // Moves the stored sign bit to bit 63 so that the right shift spreads it. One byte 0xFF
        // gives shift 56 and the result -1; two bytes FF 00 give shift 48 and 255.
        unsigned shift = static_cast<unsigned>(64 - 8 * b.size());
        *out = static_cast<int64_t>(u << shift) >> shift;
        return true;
    }
    if ((v.type == kTypeQZChar || looksLikeQZChar(b)) && !b.empty()) {
        std::vector<uint32_t> units(b.size() / 4);
        std::memcpy(units.data(), b.data(), b.size());
        if (parseInteger(units.data(), units.size(), out)) return true;
    }
    if (parseInteger(reinterpret_cast<const char *>(b.data()), b.size(), out)) return true;
    // Last resort for a value that is not number text: its eight bytes are taken as the integer in
    // machine order.
    if (b.size() == 8) {
        std::memcpy(out, b.data(), 8);
        return true;
    }
    return false;
}

// An integer read converts the stored value and writes eight bytes, so value must have room for
// them whatever valueLength says. Any other type returns the stored bytes as they are, without
// comparing type with the one given to nvSet.
QZStatus nvGet(QZHandle *h, const QZChar *name, int64_t nameLength, uint32_t type, void *value,
               uint64_t *valueLength) {
    std::u32string_view key;
    if (!h || !nameView(name, nameLength, &key)) return QZ_E_INVALID;
    NameTable *t = impl(h)->names;
    int64_t number = 0;
    try {
        std::shared_lock<std::shared_mutex> g(t->lock);
        auto it = t->values.find(key);
        if (it == t->values.end()) {
            // A stored host.cpucount takes precedence over the machine's own count, and deleting
            // it brings the machine's count back. Any other missing name is reported as not found.
            if (key != kCpuCount) return QZ_E_NOT_FOUND;
            long n = sysconf(_SC_NPROCESSORS_ONLN);
            // sysconf returns -1 on failure; callers then see one processor rather than a negative
            // count.
            number = n > 0 ? n : 1;
        } else if (type == kTypeInteger) {
            if (!integerOf(it->second, &number)) return QZ_E_INVALID;
        } else {
            if (!valueLength) return QZ_E_INVALID;
            const auto &b = it->second.bytes;
            // Copies what fits and then reports the full size. A 10-byte value read into a 4-byte
            // buffer yields 4 bytes and a length of 10, still with QZ_OK, so the caller must
            // compare lengths to notice truncation. A null value just asks for the size.
            if (value) std::memcpy(value, b.data(), std::min<uint64_t>(*valueLength, b.size()));
            *valueLength = b.size();
            return QZ_OK;
        }
    } catch (...) {
        return QZ_E_NOMEM;
    }
    if (type == kTypeInteger) {
        if (!value) return QZ_E_INVALID;
        std::memcpy(value, &number, 8);
        if (valueLength) *valueLength = 8;
        return QZ_OK;
    }
    // The machine's value of an unset host.cpucount, in another type.
    if (!valueLength) return QZ_E_INVALID;
    if (value) std::memcpy(value, &number, std::min<uint64_t>(*valueLength, 8));
    *valueLength = 8;
    return QZ_OK;
}

// Stores a private copy of the bytes, replacing bytes, type and a together if the name exists. A
// zero length stores an empty value, which is different from deleting the name.
QZStatus nvSet(QZHandle *h, const QZChar *name, int64_t nameLength, uint32_t a, uint32_t type, const void *value,
               uint64_t valueLength) {
    std::u32string_view key;
    if (!h || !nameView(name, nameLength, &key) || (!value && valueLength)) return QZ_E_INVALID;
    NameTable *t = impl(h)->names;
    try {
        // The copy is made before the lock is taken, so readers do not wait for it, and a failed
        // allocation leaves the old value untouched.
        NamedValue v{a, type, std::vector<uint8_t>()};
        if (valueLength) {
            const auto *p = static_cast<const uint8_t *>(value);
            v.bytes.assign(p, p + valueLength);
        }
        std::unique_lock<std::shared_mutex> g(t->lock);
        auto it = t->values.find(key);
        if (it != t->values.end()) it->second = std::move(v);
        else t->values.emplace(std::u32string(key), std::move(v));
    } catch (...) {
        return QZ_E_NOMEM;
    }
    return QZ_OK;
}

QZStatus nvDelete(QZHandle *h, const QZChar *name, int64_t nameLength) {
    std::u32string_view key;
    if (!h || !nameView(name, nameLength, &key)) return QZ_E_INVALID;
    NameTable *t = impl(h)->names;
    std::unique_lock<std::shared_mutex> g(t->lock);
    auto it = t->values.find(key);
    if (it == t->values.end()) return QZ_E_NOT_FOUND;
    t->values.erase(it);
    return QZ_OK;
}

// ---- UUIDs, clock, statistics, assertions -----------------------------------------

QZStatus uuidGenerate(QZHandle *h, uint8_t uuid[16]) {
    if (!h || !uuid) return QZ_E_INVALID;
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where it stopped. Any other error leaves got below 16 and selects the
    // fallback, which rewrites all 16 bytes.
    while (got < 16) {
        ssize_t r = getrandom(uuid + got, 16 - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(r);
    }
    if (got < 16) {
        // No kernel entropy: a per-thread generator seeded from the clock.
        thread_local uint64_t state = 0;
        // Zero marks a thread that has not been seeded, and it is also the one state the shifts
        // below could never leave. The address of the thread's own variable helps separate threads
        // that seed at the same instant.
        if (!state) {
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            state = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
                    reinterpret_cast<uintptr_t>(&state) ^ 0x9E3779B97F4A7C15ull;
        }
        for (int i = 0; i < 16; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            uuid[i] = static_cast<uint8_t>(state >> 24);
        }
    }
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return QZ_OK;
}

// Ten years of 365 days plus the leap days of 1960, 1964 and 1968 make 3653 days.
constexpr double kSeconds1960To1970 = 3653.0 * 86400.0;

QZStatus fillClock(QZClockRecord *r) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t now = tv.tv_sec;
    if (!localtime_r(&now, &local)) return QZ_E_INVALID;
    r->gmtSeconds1960 = static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6 + kSeconds1960To1970;
    // tm_gmtoff is positive east of Greenwich and the record uses the opposite sign: one hour east
    // gives -3600. Daylight saving is included because the offset belongs to the current local
    // time.
    r->offsetSeconds = -static_cast<double>(local.tm_gmtoff);
    return QZ_OK;
}

// Pools, events, locks and journals are the numbers alive now, across all kernels in the process.
// The extensions field counts successful loads and does not drop on release. The values are read
// one after another, so they need not describe a single instant.
QZStatus fillStats(QZKernelStats *s) {
    std::memset(s, 0, sizeof *s);
    s->version = 0;
    s->threads = static_cast<uint32_t>(kernelThreadsLive());
    s->pools = static_cast<uint32_t>(liveObjects(kPool));
    s->events = static_cast<uint32_t>(liveObjects(kEvent));
    poolTotals(&s->poolBlocks, &s->poolBytes, &s->allocs, &s->frees);
    s->extensions = counterSum(kCtrExtLoads);
    s->waits = counterSum(kCtrWaits);
    s->posts = counterSum(kCtrPosts);
    s->runOnThread = counterSum(kCtrRunOn);
    s->exceptions = counterSum(kCtrExceptions);
    s->locks = liveObjects(kLock);
    s->journals = liveObjects(kJournal);
    return QZ_OK;
}

// The layout callers pass through serviceRequest as an untyped pointer, so field order and types
// must stay as they are. The line number arrives as text.
struct AssertRecord {
    const char *expression;
    const char *file;
    const char *line;
    uint32_t abort;
};

QZStatus reportAssertion(HandleImpl *h, const AssertRecord *r) {
    const char *expr = r->expression ? r->expression : "?";
    const char *file = r->file ? r->file : "?";
    const char *line = r->line ? r->line : "?";
    char text[1024];
    int n = std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %s", expr, file, line);
    if (n < 0) return QZ_OK;
    // snprintf returns the length the full text would have had. A 2000-character message is cut to
    // 1023 here, which keeps the loop and the terminator inside both 1024-element arrays.
    size_t len = std::min(static_cast<size_t>(n), sizeof text - 1);
    QZLoggerFactory *f = h->pub.loggerFactory;
    QZLogger *logger = (f && f->getLogger) ? f->getLogger(f, "App.qz") : nullptr;
    if (logger) {
        QZChar wide[1024];
        // Going through unsigned char keeps bytes of 0x80 and above in the range 128 to 255
        // instead of sign-extending them.
        for (size_t i = 0; i < len; ++i) wide[i] = static_cast<unsigned char>(text[i]);
        wide[len] = 0;
        loggingWrite(f, logger, QZ_LOG_ERROR, wide, len);
    } else {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(len), text);
    }
    // The host keeps running whatever the abort flag asks.
    return QZ_OK;
}

// The code decides what arg points to, and nothing checks that they agree. A null arg is refused
// for the known codes, while an unknown code gives QZ_E_UNSUPPORTED whatever arg is.
QZStatus serviceRequest(QZHandle *h, uint32_t code, void *arg, uint32_t) {
    if (!h) return QZ_E_INVALID;
    switch (code) {
    case QZ_REQ_STATS: return arg ? fillStats(static_cast<QZKernelStats *>(arg)) : QZ_E_INVALID;
    case QZ_REQ_CLOCK: return arg ? fillClock(static_cast<QZClockRecord *>(arg)) : QZ_E_INVALID;
    case QZ_REQ_ASSERT: return arg ? reportAssertion(impl(h), static_cast<const AssertRecord *>(arg)) : QZ_E_INVALID;
    case QZ_REQ_MEMFILE: return arg ? memFileRequest(impl(h), static_cast<const QZMemFileRequest *>(arg)) : QZ_E_INVALID;
    default: return QZ_E_UNSUPPORTED;
    }
}

// ---- remaining slots ------------------------------------------------------------

QZJnl *jnlCreate(QZHandle *h, const QZJnlParms *parms, uint64_t flags, const QZChar *name) {
    return h ? journalCreate(h, parms, flags, name) : nullptr;
}

QZJnl *jnlCreateFile(QZHandle *h, const void *ioArgs, uint64_t, uint64_t, const char *name) {
    return fileJournalCreate(h, ioArgs, name);
}

// These adapters give the message functions the signatures the operation table needs; the va_list
// is passed straight on, so the caller still owns it and must end it.
void *slotCaptureV(QZHandle *h, void *a, int64_t code, va_list args) { return msgCaptureV(h, a, code, args); }
QZStatus slotFormatBuffV(QZHandle *h, QZMsgContext *ctx, const QZChar *format, int64_t formatLength, QZChar *out,
                         int64_t capacity, uint64_t *lengthOut, uint64_t reserved, va_list args) {
    return msgFormatBuffV(h, ctx, format, formatLength, out, capacity, lengthOut, reserved, args);
}
void *slotRender(QZHandle *h, QZMsgContext *ctx, void *a, void *b) { return msgRender(h, ctx, a, b); }
void *slotRenderFmtV(QZHandle *h, QZMsgContext *ctx, void *a, void *b, void *d, va_list args) {
    return msgRenderFmtV(h, ctx, a, b, d, args);
}
QZStatus slotStatusBuffV(QZHandle *h, QZMsgContext *ctx, int64_t status, void *a, void *b, void *d, va_list args) {
    return msgStatusBuffV(h, ctx, status, a, b, d, args);
}

// ---- boot and destroy --------------------------------------------------------------

void teardown(HandleImpl *h) {
    QZHandle &p = h->pub;
    if (h->exts) extTableDestroy(h);
    if (p.defaultJournal && p.defaultJournal->Destroy) p.defaultJournal->Destroy(p.defaultJournal);
    p.defaultJournal = nullptr;
    if (p.loggerFactory) loggingDestroy(p.loggerFactory);
    p.loggerFactory = nullptr;
    if (p.nls) nlsDestroy(p.nls);
    p.nls = nullptr;
    delete h->names;
    h->names = nullptr;
    memFilesDestroy(h->files);
    h->files = nullptr;
    fallbackDestroy(h->fallback);
    h->fallback = nullptr;
    p.fallbackThread = nullptr;
}

QZStatus handleDestroy(QZHandle *handle, QZBootHandleManager manager, void **libraryOut) {
    if (!handle || handle->magic != QZ_MAGIC_NEVO) return QZ_E_INVALID;
    HandleImpl *h = impl(handle);
    teardown(h);
    recoveryRelease();
    // Saved before the handle is deleted, because the caller gets it back through libraryOut only
    // at the end.
    void *library = h->library;
    // Tells the host's manager that there is no handle any more; boot made the matching call with
    // the new handle.
    if (manager) manager(nullptr);
    h->pub.magic = 0;
    delete h;
    objectDestroyed(kHandle);
    if (libraryOut) *libraryOut = library;
    return QZ_OK;
}

// On entry length is the buffer's capacity including the terminator; on return it is the text
// length without it. A capacity of 8 stores seven characters and a NUL and returns 7.
void bootMessage(char *buffer, uint64_t *length, const char *text) {
    if (!buffer || !length || *length == 0) return;
    size_t n = std::min<size_t>(std::strlen(text), *length - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    *length = n;
}

// Each option string may hold several words separated by blanks. Only a whole word in the same
// case counts, so "delaylaunch=1" does not match "delaylaunch". Null entries are skipped.
bool hasOption(char **options, int64_t count, const char *word) {
    if (!options) return false;
    size_t wl = std::strlen(word);
    for (int64_t i = 0; i < count; ++i) {
        const char *o = options[i];
        if (!o) continue;
        while (*o) {
            while (*o == ' ' || *o == '\t') ++o;
            const char *start = o;
            while (*o && *o != ' ' && *o != '\t') ++o;
            if (static_cast<size_t>(o - start) == wl && std::strncmp(start, word, wl) == 0) return true;
        }
    }
    return false;
}

}  // namespace

}  // namespace qzk

using namespace qzk;

extern "C" {

// Fills the operation table first, then builds the parts that need the handle. On failure it
// returns null, with the reason in errorBuffer if one was given, and the manager is not called.
QZK_EXPORT QZHandle *qzBoot6(uint64_t, char **, char *errorBuffer, uint64_t *errorLength, void *bootContext,
                             QZBootHandleManager manager, char **options, int64_t optionCount) {
    auto *h = new (std::nothrow) HandleImpl();
    if (!h) {
        bootMessage(errorBuffer, errorLength, "qzBoot6: out of memory for the kernel handle");
        return nullptr;
    }
    QZHandle &p = h->pub;
    p.qzHandleDestroy = handleDestroy;
    p.qzPoolCreate = poolCreate;
    p.qzLockCreate = lockCreate;
    p.qzEventCreate = eventCreate;
    p.qzThreadCreate = threadCreate;
    p.qzThreadSelf = threadSelf;
    p.qzJnlCreate = jnlCreate;
    p.qzJnlCreateFile = jnlCreateFile;
    p.qzRunOnQZThread = runOnKernelThread;
    p.qzExtensionLoad = extensionLoad;
    p.qzNameValueGet = nvGet;
    p.qzNameValueSet = nvSet;
    p.qzNameValueDelete = nvDelete;
    p.qzUuidGenerate = uuidGenerate;
    p.qzServiceRequest = serviceRequest;
    p.qzAttnCreate = attnCreate;
    p.qzzCaptureV = slotCaptureV;
    p.qzzFormatBuffV = slotFormatBuffV;
    p.qzzRender = slotRender;
    p.qzzRenderFmtV = slotRenderFmtV;
    p.qzzStatusBuffV = slotStatusBuffV;
    p.magic = QZ_MAGIC_NEVO;
    p.flags = 0;
    p.defaultLocale = &h->localeCell;
    h->delayLaunch = hasOption(options, optionCount, "delaylaunch");
    // The library pointer sits 8 bytes into the boot context. It is only kept here, for
    // handleDestroy to hand back.
    if (bootContext) std::memcpy(&h->library, static_cast<char *>(bootContext) + 8, sizeof(void *));
    objectCreated(kHandle);
    // Must be balanced by one recoveryRelease, which both the failure path below and handleDestroy
    // make.
    recoveryAcquire();

    h->names = new (std::nothrow) NameTable();
    h->exts = extTableCreate();
    h->files = memFilesCreate();
    h->fallback = fallbackCreate(h);
    // The four required parts are created without stopping at the first failure, and one check
    // covers them all because teardown accepts any mix of built and missing parts.
    if (!h->names || !h->exts || !h->files || !h->fallback) {
        teardown(h);
        recoveryRelease();
        delete h;
        objectDestroyed(kHandle);
        bootMessage(errorBuffer, errorLength, "qzBoot6: out of memory while building the kernel handle");
        return nullptr;
    }
    p.fallbackThread = &h->fallback->ops;
    // The parts below may be missing; the kernel runs without them.
    p.nls = nlsCreate(&p);
    p.loggerFactory = loggingCreate(&p);
    QZJnlParms jp;
    std::memset(&jp, 0, sizeof jp);
    p.defaultJournal = journalCreate(&p, &jp, 0, U"QZ Default Journal");
    // Called last, so the manager receives a handle whose parts are all in place. Its result is
    // ignored.
    if (manager) manager(&p);
    return &p;
}

static QZStatus noopManager(QZHandle *) { return QZ_OK; }

QZK_EXPORT QZHandle *qzmkTestBoot(void) {
    return qzBoot6(0, nullptr, nullptr, nullptr, nullptr, noopManager, nullptr, 0);
}

// Goes through the handle's own table entry, as a host would, and discards the returned library
// pointer.
QZK_EXPORT void qzmkTestDestroy(QZHandle *h) {
    if (!h) return;
    void *library = nullptr;
    h->qzHandleDestroy(h, noopManager, &library);
}

QZK_EXPORT int qzmkSpinLimit(void) { return qzk::spinLimit(); }

// Sums every kind, including kHandle, so a running kernel itself counts as one.
QZK_EXPORT uint64_t qzmkLiveObjects(void) {
    uint64_t n = 0;
    for (int k = 0; k < kObjectKinds; ++k) n += liveObjects(static_cast<ObjectKind>(k));
    return n;
}

// The nth create check from now fails, once; 1 fails the very next and 0 disarms.
QZK_EXPORT void qzmkFailCreateAt(uint64_t n) { g_failCountdown.store(n, std::memory_order_relaxed); }

QZK_EXPORT uint64_t qzmkCreateCount(void) { return g_createCount.load(std::memory_order_relaxed); }

QZK_EXPORT void qzmkResetCreateCount(void) { g_createCount.store(0, std::memory_order_relaxed); }

QZK_EXPORT uint64_t qzmkExtensionLoadCount(QZHandle *h, const char *name) {
    return (h && name) ? extLoadCount(impl(h), name) : 0;
}

// Takes names separated by ':', such as "one:two". Each call replaces the previous list for the
// whole process, and null or an empty string clears it.
QZK_EXPORT void qzmkRefuseExtensions(const char *names) { extRefuse(names); }

QZK_EXPORT size_t qzmkFileText(QZHandle *h, const char *name, char *buf, size_t capacity) {
    return memFileText(impl(h), name, buf, capacity);
}

}  // extern "C"
