// libFuzzer target: the decoders of text that comes from outside. The first
// byte picks the part (the kernel's encodings and number readers, a VX4 string
// assigned raw bytes and converted out, the native packages' UTF-8 helpers),
// the next bytes its settings, the rest is the text (at most 4 KiB).
#include "fuzz_check.h"

#include <native_internal.h>
#include <qzed_decimal.h>
#include <qzed_descr.h>
#include <qzed_exec.h>
#include <qzed_log.h>
#include <qzkernel.h>
#include <qzext_string.h>
#include <qzks_kernel.h>
#include <qzmk_test.h>
#include <vx4_string.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxText = 4096;

// Every encoding the kernel supports.
constexpr int32_t kCeis[] = {QZ_CEI_BINARY, QZ_CEI_UTF8,  QZ_CEI_UTF16BE, QZ_CEI_UTF16LE,
                             QZ_CEI_UTF32BE, QZ_CEI_QZCHAR, QZ_CEI_ASCII,  QZ_CEI_CP1252,
                             QZ_CEI_LATIN1, QZ_CEI_EBCDIC37, QZ_CEI_SJIS};
constexpr size_t kCeiCount = sizeof kCeis / sizeof kCeis[0];

// Encodings whose valid bytes decode and encode back to the very same bytes:
// the algorithmic forms and the single-byte code pages, whose every byte is
// one character of its own. Shift_JIS has several byte pairs for some
// characters: only the text comes back.
bool bytesRoundTrip(int32_t cei) { return cei != QZ_CEI_SJIS; }

bool isScalar(uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// A heap block of exactly n bytes, so that the address sanitizer sees any
// write past what a call was given.
struct Block {
    uint8_t *p;
    size_t n;
    explicit Block(size_t size) : p(static_cast<uint8_t *>(std::malloc(size ? size : 1))), n(size) {}
    ~Block() { std::free(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

// ---- the kernel, the VX4 environment and the string context, made once ----

int32_t discard(void *, const QZChar *, int64_t, QZTSHandle *, int32_t, va_list) { return 1; }

struct World {
    QZHandle *h = nullptr;
    QZNls *nls = nullptr;
    QZLocale *locale = nullptr;
    QZSMH *smh[kCeiCount] = {};
    QZTP *toQZ[kCeiCount] = {};
    QZTP *fromQZ[kCeiCount] = {};
    QZTP *pair[kCeiCount][kCeiCount] = {};
    QZEDS env{};
    QZLogger *loggers[QZED_LOGGER_COUNT] = {};
    QZEDSC_CLASS classInfo{};
    QZEDSC_EXEC root{};
    VX4StringContext *context = nullptr;
    QZPool *strings = nullptr;  // the pool of strings made with a pool of their own
    QZString *kernelString = nullptr;
};

World &world() {
    static World *w = [] {
        auto *m = new World;
        setenv("QZPATH", QZ_LIB_DIR, 0);
        m->h = qzmkTestBoot();
        FUZZ_CHECK(m->h != nullptr);
        Exported_QZHandle = m->h;
        m->nls = m->h->nls;
        FUZZ_CHECK(m->nls != nullptr);
        m->locale = m->nls->qznlsLocaleCreate(m->nls, "en_US", 5);
        FUZZ_CHECK(m->locale != nullptr);
        uint64_t options[8] = {4};
        for (size_t i = 0; i < kCeiCount; ++i) {
            FUZZ_CHECK(m->nls->qznlsSMCreate(m->nls, kCeis[i], 0, &m->smh[i]) == QZ_OK);
            m->toQZ[i] = m->nls->qznlsTPCreateToQZChar(m->nls, kCeis[i], 0, nullptr);
            m->fromQZ[i] = m->nls->qznlsTPCreateFromQZChar(m->nls, kCeis[i], 0, nullptr);
            FUZZ_CHECK(m->toQZ[i] && m->fromQZ[i]);
            for (size_t j = 0; j < kCeiCount; ++j) {
                m->pair[i][j] = m->nls->qznlsTPCreate(m->nls, kCeis[i], kCeis[j], options, nullptr);
                FUZZ_CHECK(m->pair[i][j] != nullptr);
            }
        }
        // The environment as a compiled program has it, with its messages
        // thrown away and no thread owning the root block: a fatal status
        // returns instead of jumping.
        QZHandle *h = m->h;
        m->env.pool = h->qzPoolCreate(h, nullptr, nullptr, U"fuzz text program");
        m->env.messageService = h->defaultJournal;
        m->env.nls = h->nls;
        m->env.cei = QZ_CEI_UTF8;
        m->env.classInfo = &m->classInfo;
        m->env.loggers = m->loggers;
        qzed_InitLoggers(m->loggers);
        m->env.diagCallback = &discard;
        // Every message is formatted and logged, into nowhere.
        static const char32_t kLogConfig[] = U"" QZ_FUZZ_LOG_CONFIG;
        QZLoggerFactory *lf = h->loggerFactory;
        FUZZ_CHECK(lf && lf->Log4ZORConfigure(lf, reinterpret_cast<const QZChar *>(kLogConfig),
                                         int64_t(sizeof kLogConfig / sizeof kLogConfig[0] - 1), nullptr, 0) == QZ_OK);
        auto *eaa = h->qzExtensionLoad(h, U"qzeaa", 5, nullptr);
        FUZZ_CHECK(eaa != nullptr);
        m->env.hashFactory = eaa;
        m->env.iteratorFactory = eaa;
        m->env.stringFactory = h->qzExtensionLoad(h, U"qzstring", 8, nullptr);
        m->root.env = &m->env;
        m->root.pool = m->env.pool;
        qzed_initgcb(&m->env, &m->root);
        FUZZ_CHECK(qzed_EnableDecimal(&m->env) == 0);
        qzed_InitDecContext(&m->env, reinterpret_cast<QZDecnmContext *>(&m->root.decContext));
        m->context = VX4StringContextCreate(&m->env, &m->root, nullptr, 0);
        FUZZ_CHECK(m->context != nullptr);
        m->root.stringContext = m->context;
        m->strings = h->qzPoolCreate(h, nullptr, nullptr, U"fuzz text strings");
        FUZZ_CHECK(m->env.pool && m->strings);
        auto *qs = static_cast<QZExtString *>(m->env.stringFactory);
        FUZZ_CHECK(qs != nullptr);
        m->kernelString = qs->qzstringCreate(qs, m->env.pool, U"", 0, 0);
        FUZZ_CHECK(m->kernelString != nullptr);
        return m;
    }();
    return *w;
}

uint64_t blocksOf(QZPool *p) {
    uint64_t blocks = 0, bytes = 0;
    p->qzmPoolStats(p, &blocks, &bytes);
    return blocks;
}

// ---- part 1: the kernel's encodings ----------------------------------------

struct Run {
    QZStatus status = 0;
    std::string out;
    uint64_t consumed = 0;
    uint32_t bits = 0;
};

// One whole-text transcoding into a block of exactly `capacity` bytes.
Run transcode(QZTP *tp, const void *in, size_t n, uint64_t capacity) {
    Block out(capacity);
    QZTPOptions o{};
    o.flags = 1;
    uint64_t written = ~0ull;
    Run r;
    r.status = tp->qznlsTranscodeByTP(tp, in, n, out.p, capacity, &written, &o);
    FUZZ_CHECK(written <= capacity);
    FUZZ_CHECK(o.consumed <= n);
    r.out.assign(reinterpret_cast<char *>(out.p), written);
    r.consumed = o.consumed;
    r.bits = o.result;
    return r;
}

uint64_t estimate(int32_t from, const void *in, size_t n, int32_t to) {
    uint64_t e = ~0ull;
    FUZZ_CHECK(world().nls->qznlsByteEstimate(world().nls, from, in, n, to, &e) == QZ_OK);
    FUZZ_CHECK(e <= uint64_t(n + 4) * 4);
    return e;
}

std::vector<uint32_t> unitsOf(const std::string &qz) {
    FUZZ_CHECK(qz.size() % 4 == 0);
    std::vector<uint32_t> v(qz.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), qz.data(), qz.size());
    return v;
}

// The parsers: whatever reads as a number formats as text that reads back
// as the same number.
void checkNumbers(QZSMH *smh, const uint8_t *p, size_t n) {
    World &w = world();
    QZLocale *l = w.locale;
    int64_t end = -1;
    int64_t iv = 0;
    const QZStatus si = smh->qznlsSMParseInt(smh, l, p, int64_t(n), QZ_NLS_PARSE_ROUND, &iv, &end);
    FUZZ_CHECK(si == QZ_OK || si == QZ_NLS_ROUNDED || si == QZ_NLS_NOT_A_NUMBER || si == QZ_NLS_OUT_OF_RANGE ||
          si == QZ_NLS_INVALID_INPUT);
    FUZZ_CHECK(end >= 0 && end <= int64_t(n));
    double dv = 0;
    end = -1;
    const QZStatus sd = smh->qznlsSMParseDouble(smh, l, p, int64_t(n), 0, &dv, &end);
    FUZZ_CHECK(sd == QZ_OK || sd == QZ_NLS_NOT_A_NUMBER || sd == QZ_NLS_OUT_OF_RANGE || sd == QZ_NLS_INVALID_INPUT);
    FUZZ_CHECK(end >= 0 && end <= int64_t(n));
    QZChar text[128];
    uint64_t len = 0;
    if (si == QZ_OK || si == QZ_NLS_ROUNDED) {
        FUZZ_CHECK(l->qznlsLocaleIntmaxFormat(l, iv, 0, 1, 0, text, 128, &len) == QZ_OK);
        int64_t back = 0;
        FUZZ_CHECK(l->qznlsLocaleParseLong(l, text, int64_t(len), 0, &back, nullptr) == QZ_OK);
        FUZZ_CHECK(back == iv);
        // A whole number reads as the same value as a double.
        if (si == QZ_OK) {
            FUZZ_CHECK(sd == QZ_OK);
            FUZZ_CHECK(dv == double(iv));
        }
    }
    if (sd == QZ_OK) {
        FUZZ_CHECK(l->qznlsLocaleDoubleFormat(l, dv, 0, 0, QZ_FMT_BEST, text, 128, &len) == QZ_OK);
        double back = 0;
        FUZZ_CHECK(l->qznlsLocaleParseDouble(l, text, int64_t(len), &back, nullptr) == QZ_OK);
        // Bit for bit: a missing value keeps its kind, zero its sign.
        FUZZ_CHECK(std::memcmp(&back, &dv, sizeof dv) == 0);
    }
}

// The locale's other readers over QZChar text: hexadecimal reads back from
// its own digits, the 32-bit reader agrees with the 64-bit one where both
// succeed, and the truncating reader stays within one of the rounded value.
void checkLocaleReaders(const std::vector<uint32_t> &chars) {
    QZLocale *l = world().locale;
    const QZChar *t = reinterpret_cast<const QZChar *>(chars.data());
    const int64_t n = int64_t(chars.size());
    QZChar text[128];
    uint64_t len = 0;
    uint32_t h32 = 0;
    if (l->qznlsLocaleParseHex(l, t, n, 0, &h32, nullptr) == QZ_OK) {
        FUZZ_CHECK(l->qznlsLocaleHexFormat(l, h32, 0, 1, 0, text, 128, &len) == QZ_OK);
        uint32_t back = ~h32;
        FUZZ_CHECK(l->qznlsLocaleParseHex(l, text, int64_t(len), 0, &back, nullptr) == QZ_OK && back == h32);
    }
    uint64_t h64 = 0;
    if (l->qznlsLocaleParseLong2(l, t, n, 0, &h64, nullptr) == QZ_OK) {
        FUZZ_CHECK(l->qznlsLocaleHexFormat(l, h64, 0, 1, QZ_FMT_UPPER, text, 128, &len) == QZ_OK);
        uint64_t back = ~h64;
        FUZZ_CHECK(l->qznlsLocaleParseLong2(l, text, int64_t(len), 0, &back, nullptr) == QZ_OK && back == h64);
    }
    int32_t i32 = 0;
    int64_t i64 = 0;
    const QZStatus s32 = l->qznlsLocaleParseInt(l, t, n, QZ_NLS_PARSE_ROUND, &i32, nullptr);
    const QZStatus s64 = l->qznlsLocaleParseLong(l, t, n, QZ_NLS_PARSE_ROUND, &i64, nullptr);
    if (s32 == QZ_OK || s32 == QZ_NLS_ROUNDED) FUZZ_CHECK(s64 == s32 && i64 == i32);
    int64_t whole = 0;
    if (l->qznlsLocaleParseNumber(l, t, n, 0, &whole, nullptr) == QZ_OK && (s64 == QZ_OK || s64 == QZ_NLS_ROUNDED))
        FUZZ_CHECK(whole - i64 <= 1 && i64 - whole <= 1);
}

void fuzzKernel(const uint8_t *head, const uint8_t *p, size_t n) {
    World &w = world();
    const size_t si = head[0] % kCeiCount;
    const int32_t src = kCeis[si];
    QZSMH *smh = w.smh[si];

    // Decoded into QZChar: within the estimate, never cut, never unmappable.
    const uint64_t est = estimate(src, p, n, QZ_CEI_QZCHAR);
    const Run dec = transcode(w.toQZ[si], p, n, est);
    FUZZ_CHECK(dec.status == QZ_OK || dec.status == QZ_NLS_INVALID_INPUT);
    FUZZ_CHECK(dec.bits == 0);
    const bool clean = dec.status == QZ_OK;
    FUZZ_CHECK(clean ? dec.consumed == n : dec.consumed < n);
    const std::vector<uint32_t> chars = unitsOf(dec.out);
    for (uint32_t c : chars) FUZZ_CHECK(isScalar(c));

    // The string manager agrees on what is a character.
    uint64_t count = ~0ull;
    const QZStatus sc = smh->qznlsNumChars(smh, p, int64_t(n), 0, &count);
    FUZZ_CHECK(clean ? (sc == QZ_OK && count == chars.size()) : sc == QZ_NLS_INVALID_INPUT);

    // Into every encoding, from QZChar and straight from the source: the
    // same bytes, within the estimate.
    for (size_t ti = 0; ti < kCeiCount; ++ti) {
        const int32_t tgt = kCeis[ti];
        const uint64_t e = estimate(QZ_CEI_QZCHAR, dec.out.data(), dec.out.size(), tgt);
        const Run enc = transcode(w.fromQZ[ti], dec.out.data(), dec.out.size(), e);
        FUZZ_CHECK(enc.status == QZ_OK || enc.status == QZ_NLS_UNMAPPABLE);
        FUZZ_CHECK((enc.bits & 2) == 0);
        FUZZ_CHECK(enc.consumed == dec.out.size());
        FUZZ_CHECK(enc.out.size() == e);
        const Run direct = transcode(w.pair[si][ti], p, n, estimate(src, p, n, tgt));
        FUZZ_CHECK((direct.bits & 2) == 0);
        FUZZ_CHECK(direct.out == enc.out);
        if (!clean) FUZZ_CHECK(direct.status == QZ_NLS_INVALID_INPUT);
        else FUZZ_CHECK(direct.status == enc.status);
        if (tgt != src || !clean) continue;
        // Back into its own encoding: every character it decoded has a
        // form there, and reads back as the same text.
        FUZZ_CHECK(enc.status == QZ_OK);
        if (bytesRoundTrip(src)) FUZZ_CHECK(enc.out.size() == n && std::memcmp(enc.out.data(), p, n) == 0);
        const Run again = transcode(w.toQZ[si], enc.out.data(), enc.out.size(), dec.out.size());
        FUZZ_CHECK(again.status == QZ_OK && again.out == dec.out);
    }

    // In pieces: what is kept between them completes in the next. Each piece
    // fits the estimate of the text it continues: its own bytes when nothing
    // is kept, else the kept bytes and its own (a wide piece of whole units
    // is estimated as if it started on a unit boundary).
    {
        size_t cuts[2] = {n ? head[1] % (n + 1) : 0, n ? head[2] % (n + 1) : 0};
        if (cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
        const size_t bounds[4] = {0, cuts[0], cuts[1], n};
        QZTPStreamState state{};
        std::string acc;
        QZStatus last = QZ_OK;
        bool invalid = false;
        for (int k = 0; k < 3 && !invalid; ++k) {
            const uint8_t *piece = p + bounds[k];
            const size_t len = bounds[k + 1] - bounds[k];
            std::string seen(reinterpret_cast<const char *>(state.pending), state.pendingLength);
            seen.append(reinterpret_cast<const char *>(piece), len);
            const uint64_t cap = estimate(src, seen.data(), seen.size(), QZ_CEI_QZCHAR);
            Block out(cap);
            uint64_t written = ~0ull;
            last = w.toQZ[si]->qznlsTranscodeStream(w.toQZ[si], piece, len, out.p, cap, &written, &state, nullptr);
            FUZZ_CHECK(written <= cap);
            FUZZ_CHECK(last == QZ_OK || last == QZ_NLS_STREAM_PARTIAL || last == QZ_NLS_INVALID_INPUT);
            acc.append(reinterpret_cast<char *>(out.p), written);
            if (last == QZ_NLS_INVALID_INPUT) invalid = true;
            else FUZZ_CHECK(state.consumed == len);
        }
        if (clean) {
            FUZZ_CHECK(!invalid);
            FUZZ_CHECK(state.pendingLength == 0);
            FUZZ_CHECK(acc == dec.out);
        } else if (!invalid) {
            // Only a text cut short at its very end gets through in pieces.
            FUZZ_CHECK(state.pendingLength > 0);
        }
    }

    // The string manager's operations in place, on copies.
    Block copy(n);
    if (n) std::memcpy(copy.p, p, n);
    const size_t cap = n ? head[1] % (n + 1) : 0;
    {
        Block moved(cap);
        uint64_t written = ~0ull;
        const QZStatus sm = smh->qznlsMove(smh, p, int64_t(n), moved.p, int64_t(cap), &written, 1);
        if (!clean) {
            FUZZ_CHECK(sm == QZ_NLS_INVALID_INPUT);
        } else {
            FUZZ_CHECK(sm == (written < n ? QZ_NLS_CUT : QZ_OK));
            FUZZ_CHECK(written <= cap);
            uint64_t c = 0;
            FUZZ_CHECK(smh->qznlsNumChars(smh, moved.p, int64_t(written), 0, &c) == QZ_OK);
        }
    }
    const int64_t trimmed = smh->qznlsTrimmedLength(smh, p, int64_t(n), 0);
    FUZZ_CHECK(trimmed >= 0 && trimmed <= int64_t(n));
    FUZZ_CHECK(smh->qznlsSignificantLength(smh, p, int64_t(n), 0) <= 1);
    FUZZ_CHECK(smh->qznlsCompare(smh, p, int64_t(n), p, int64_t(n), head[1] & 1) == 0);
    if (clean) FUZZ_CHECK(smh->qznlsNormEqual(smh, p, int64_t(n), copy.p, int64_t(n), head[1] & 1) == 1);
    // Reversed twice is the text again; a malformed text is left as it was.
    const QZStatus r1 = smh->qznlsReverse(smh, copy.p, int64_t(n), 0);
    FUZZ_CHECK(r1 == (clean ? QZ_OK : QZ_NLS_INVALID_INPUT));
    if (clean) FUZZ_CHECK(smh->qznlsReverse(smh, copy.p, int64_t(n), 0) == QZ_OK);
    FUZZ_CHECK(n == 0 || std::memcmp(copy.p, p, n) == 0);
    // Case and justification keep a sound text sound, and its length.
    const QZStatus sc2 = (head[1] & 2) ? smh->qznlsUpper(smh, copy.p, int64_t(n), 0)
                                       : smh->qznlsLower(smh, copy.p, int64_t(n), 0);
    FUZZ_CHECK(sc2 == QZ_OK);
    static const uint32_t kModes[] = {QZ_JUSTIFY_LEFT, QZ_JUSTIFY_RIGHT, QZ_JUSTIFY_CENTER, QZ_JUSTIFY_NONE};
    int32_t lead = -1;
    int64_t inner = -1;
    const QZStatus sj = smh->qznlsJustify(smh, copy.p, int64_t(n), kModes[head[2] % 4], 0, &lead, &inner);
    FUZZ_CHECK(lead >= 0 && size_t(lead) <= n && inner >= 0 && size_t(inner) <= n);
    if (clean) {
        FUZZ_CHECK(sj == QZ_OK);
        uint64_t c = ~0ull;
        FUZZ_CHECK(smh->qznlsNumChars(smh, copy.p, int64_t(n), 0, &c) == QZ_OK && c == chars.size());
    }
    // A cursor lands on the character boundaries the decoder found.
    if (clean) {
        const int64_t k = int64_t(head[2]) % int64_t(chars.size() + 2);
        qznlsStr cur{};
        cur.text = const_cast<uint8_t *>(p);
        cur.length = int64_t(n);
        cur.capacity = int64_t(n);
        cur.position = n ? 0 : QZ_CURSOR_NO_CHAR;
        const int64_t at = smh->qznlsCursorAdvance(smh, &cur, k);
        FUZZ_CHECK(at >= 0 && at <= int64_t(n));
        uint64_t c = ~0ull;
        FUZZ_CHECK(smh->qznlsNumChars(smh, p, at, 0, &c) == QZ_OK);
        FUZZ_CHECK(c == std::min<uint64_t>(uint64_t(k), chars.size()));
    }
    // LIKE with the text's own first characters as a prefix pattern.
    {
        QZBoolean match = 2;
        const QZStatus sl = smh->qznlsStringLike(smh, p, int64_t(n), p, int64_t(cap), 0, 0, 0, nullptr, 0, &match);
        FUZZ_CHECK(sl == QZ_OK || sl == QZ_E_INVALID);
        FUZZ_CHECK(match <= 1);
    }
    checkNumbers(smh, p, n);
    checkLocaleReaders(chars);
}

// ---- part 2: VX4 strings assigned raw bytes and converted out --------------

// The statuses the string library hands back from an assignment or a
// conversion of outside text, with no thread owning the block.
bool documented(QZStatus st) {
    switch (st) {
    case 0:
    case QZ_NLS_INVALID_INPUT:  // malformed source bytes
    case QZ_NLS_UNMAPPABLE:     // a character the target cannot hold (fatal mode, no jump)
    case VX4STR_E_TRANSCODE:
    case QZ_NLS_NOT_A_NUMBER:
    case QZ_NLS_OUT_OF_RANGE:
        return true;
    default:
        return false;
    }
}

void fuzzString(const uint8_t *head, const uint8_t *p, size_t n) {
    World &w = world();
    const int32_t cei = kCeis[head[0] % kCeiCount];
    const int32_t src = kCeis[(head[0] / kCeiCount) % kCeiCount];
    const uint8_t f = head[1];
    uint32_t flags = 0;
    if (f & 1) flags |= VX4S_F_VARYING;
    if (f & 2) flags |= VX4S_F_FLOATING;
    QZPool *pool = (f & 4) ? w.strings : nullptr;
    w.env.transcodeErrorMode = (f >> 3) % 3;
    static const int64_t kLengths[] = {1, 4, 7, 16, 64, 256, 1024, 8192};
    const int64_t maxlen = kLengths[(f >> 5) & 7];
    const bool clean = transcode(w.toQZ[(head[0] / kCeiCount) % kCeiCount], p, n, n * 4).status == QZ_OK;
    const uint64_t envBefore = blocksOf(w.env.pool);
    uint64_t envAfter = envBefore;

    for (int pass = 0; pass < 2; ++pass) {
        _VX4String s;
        FUZZ_CHECK(VX4StrInit(&w.env, &w.root, cei, pool, nullptr, 0, maxlen, 0, flags, VX4S_INIT_NULL, &s) == 0);
        const VX4StrStrategy *op = s.strategy;
        const QZStatus sa = op->charToStr(p, int64_t(n), src, &s);
        FUZZ_CHECK(documented(sa));
        // Bytes of the string's own encoding are copied as they come: only
        // a sound source promises a string that passes the validity check.
        if (clean) FUZZ_CHECK(s.strategy->isValid(&s) != 0);
        FUZZ_CHECK(s.curlen <= s.maxlen && s.curlen <= s.alloclen);
        if (sa != 0 && (s.flags & VX4S_F_VARYING)) FUZZ_CHECK(s.curlen == -1);
        op = s.strategy;

        // Numbers: the same answer twice, and an integer that reads back
        // from its own text.
        int64_t i1 = 0, i2 = 0;
        int8_t ind1 = 0, ind2 = 0;
        const QZStatus st1 = op->strToInt(&s, &i1, &ind1);
        const QZStatus st2 = op->strToInt(&s, &i2, &ind2);
        FUZZ_CHECK(documented(st1) && st1 == st2 && ind1 == ind2);
        FUZZ_CHECK(ind1 == 8 || ind1 == -1);
        if (ind1 == 8) {
            FUZZ_CHECK(st1 == 0 && i1 == i2);
            _VX4String t;
            // Room for the 20 characters of the longest integer at 4 bytes each.
            FUZZ_CHECK(VX4StrInit(&w.env, &w.root, QZ_CEI_UTF8, nullptr, nullptr, 0, 128, 0, VX4S_F_VARYING,
                             VX4S_INIT_NULL, &t) == 0);
            FUZZ_CHECK(t.strategy->intToStr(i1, 8, &t) == 0);
            int64_t back = 0;
            int8_t ind = 0;
            FUZZ_CHECK(t.strategy->strToInt(&t, &back, &ind) == 0 && ind == 8 && back == i1);
            t.strategy->destroy(&t, 0);
        }
        double d = 0;
        int8_t indd = 0;
        const QZStatus sd = op->strToFloat(&s, &d, &indd);
        FUZZ_CHECK(documented(sd));
        FUZZ_CHECK(indd == 8 || indd == -1 || (indd >= -89 && indd <= -62));
        if (indd == 8) FUZZ_CHECK(!std::isnan(d));
        decsext dec{};
        int8_t indx = 0;
        const QZStatus sx = op->strToDecSext(&s, &dec, &indx);
        FUZZ_CHECK(documented(sx));
        FUZZ_CHECK(indx == 24 || indx == -1);

        // Out into every encoding, cut to a capacity, and into QZChar.
        uint64_t chars = ~0ull;
        const QZStatus sl = op->charLen(&s, &chars);
        FUZZ_CHECK(documented(sl));
        const int64_t capacity = int64_t(head[2]) * 4;
        for (int32_t to : kCeis) {
            Block out{size_t(capacity)};
            uint64_t bytes = ~0ull;
            const QZStatus so = op->strToChar(&s, out.p, capacity, uint32_t(to), &bytes);
            FUZZ_CHECK(documented(so));
            FUZZ_CHECK(bytes <= uint64_t(capacity));
            if (so != 0) FUZZ_CHECK(bytes == 0);
        }
        {
            const int64_t room = int64_t(head[2]);
            Block out(size_t(room) * 4);
            uint64_t got = ~0ull;
            const QZStatus sq = op->strToQZChar(&s, reinterpret_cast<QZChar *>(out.p), room, &got);
            FUZZ_CHECK(documented(sq));
            FUZZ_CHECK(got <= uint64_t(room));
            if (sq == 0 && sl == 0 && s.curlen > 0 && s.cei != QZ_CEI_QZCHAR) FUZZ_CHECK(got == std::min<uint64_t>(chars, uint64_t(room)));
        }
        // The kernel's string object and the run time's fixed descriptors.
        {
            QZString *k = w.kernelString;
            const QZStatus sk = op->strToQZString(&s, k);
            FUZZ_CHECK(documented(sk));
            FUZZ_CHECK(k->length <= uint64_t(s.curlen > 0 ? s.curlen : 0));
            if (sk != 0) FUZZ_CHECK(k->length == 0);
            QZChar wide[64];
            QZEDSC_STRING dw;
            qzed_strinit(&w.env, &w.root, QZ_CEI_QZCHAR, nullptr, wide, 0, 64, 64, &dw);
            FUZZ_CHECK(documented(op->strToQzedsStr(&s, &dw)));
            FUZZ_CHECK(dw.curlen <= 64);
            char narrow[64];
            QZEDSC_CHARSTRING dn;
            qzed_cstrinit(&w.env, &w.root, uint32_t(kCeis[head[2] % kCeiCount]), nullptr, narrow, 0, 64, 64, &dn);
            FUZZ_CHECK(op->strToQzedscStr(&s, &dn) == 0);
            FUZZ_CHECK(dn.curlen <= 64);
        }
        // Read as the native packages read a string: its characters, or null.
        {
            vx4n::Text t;
            vx4n::readText(&w.root, &s, &t);
            if (s.curlen < 0) FUZZ_CHECK(t.null);
            // (QZChar bytes come in as they are, scalar values or not.)
            if (!t.null) FUZZ_CHECK(sl == 0 && t.n <= chars);
            vx4n::freeText(&w.root, &t);
        }
        s.strategy->destroy(&s, 0);
        if (pool) FUZZ_CHECK(blocksOf(pool) == 0);

        // The same bytes as a binary descriptor: taken as text of the
        // string's encoding (or of the given one, for a floating string).
        {
            _VX4String b;
            FUZZ_CHECK(VX4StrInit(&w.env, &w.root, cei, pool, nullptr, 0, maxlen, 0, flags, VX4S_INIT_NULL, &b) == 0);
            // A fixed descriptor starts null (blanks): the bytes come after.
            Block bytes(n);
            QZEDSC_CHARSTRING desc;
            qzed_bstrinit(&w.env, &w.root, nullptr, reinterpret_cast<char *>(bytes.p), 0, int64_t(n), int64_t(n),
                          &desc);
            if (n) std::memcpy(bytes.p, p, n);
            desc.curlen = int64_t(n);
            const QZStatus sb = b.strategy->qzedsbStrToStr(&desc, src, &b);
            FUZZ_CHECK(documented(sb));
            // The source is read, never written.
            FUZZ_CHECK(n == 0 || std::memcmp(bytes.p, p, n) == 0);
            FUZZ_CHECK(b.curlen <= b.maxlen && b.curlen <= b.alloclen);
            if (b.curlen > 0) FUZZ_CHECK(b.curlen % int64_t(b.cei == QZ_CEI_QZCHAR || b.cei == QZ_CEI_UTF32BE ? 4
                                                      : b.cei == QZ_CEI_UTF16BE || b.cei == QZ_CEI_UTF16LE ? 2 : 1) == 0);
            uint64_t chars2 = 0;
            FUZZ_CHECK(documented(b.strategy->charLen(&b, &chars2)));
            b.strategy->destroy(&b, 0);
            if (pool) FUZZ_CHECK(blocksOf(pool) == 0);
        }
        // What the first pass made for the context (an encoding entry, a
        // pipeline) stays; the same input again may make nothing more.
        const uint64_t now = blocksOf(w.env.pool);
        if (pass == 0) {
            if (now == envBefore) break;
            envAfter = now;
        } else {
            FUZZ_CHECK(now == envAfter);
        }
    }
}

// ---- part 3: the native packages' text helpers -----------------------------

void fuzzNative(const uint8_t *head, const uint8_t *p, size_t n) {
    World &w = world();
    const size_t maxChars = head[1] == 0xFF ? SIZE_MAX : size_t(head[1]) * 8;
    const std::u32string u = vx4n::fromUtf8(reinterpret_cast<const char *>(p), n, maxChars);
    FUZZ_CHECK(u.size() <= maxChars && u.size() <= n);
    for (char32_t c : u) FUZZ_CHECK(isScalar(uint32_t(c)));
    // Its UTF-8 is sound (the kernel reads it) and reads back as itself.
    const std::string back = vx4n::toUtf8(reinterpret_cast<const QZChar *>(u.data()), u.size());
    const size_t u8 = 1;  // index of UTF-8 in kCeis
    const Run k = transcode(w.toQZ[u8], back.data(), back.size(), back.size() * 4);
    FUZZ_CHECK(k.status == QZ_OK);
    FUZZ_CHECK(k.out.size() == u.size() * 4 && std::memcmp(k.out.data(), u.data(), k.out.size()) == 0);
    FUZZ_CHECK(vx4n::fromUtf8(back.data(), back.size(), SIZE_MAX) == u);
    // Sound UTF-8 comes through unchanged when it is not cut.
    const Run raw = transcode(w.toQZ[u8], p, n, n * 4);
    if (raw.status == QZ_OK && raw.out.size() / 4 <= maxChars) {
        FUZZ_CHECK(raw.out.size() == u.size() * 4 && std::memcmp(raw.out.data(), u.data(), raw.out.size()) == 0);
        FUZZ_CHECK(back.size() == n && std::memcmp(back.data(), p, n) == 0);
    }
    // Any 32-bit units leave as sound UTF-8.
    {
        std::vector<QZChar> units(n / 4);
        if (!units.empty()) std::memcpy(units.data(), p, units.size() * 4);
        const std::string out = vx4n::toUtf8(units.data(), units.size());
        const Run r = transcode(w.toQZ[u8], out.data(), out.size(), out.size() * 4);
        FUZZ_CHECK(r.status == QZ_OK && r.out.size() == units.size() * 4);
        const std::vector<uint32_t> got = unitsOf(r.out);
        for (size_t i = 0; i < units.size(); ++i)
            FUZZ_CHECK(got[i] == (isScalar(units[i]) ? units[i] : 0xFFFDu));
    }
    // A response written into a VX4 string and read back as the packages read it.
    static const int32_t kUnicode[] = {QZ_CEI_UTF8, QZ_CEI_UTF16LE, QZ_CEI_UTF32BE, QZ_CEI_QZCHAR};
    const int32_t cei = kUnicode[head[2] % 4];
    const uint64_t before = blocksOf(w.strings);
    _VX4String s;
    FUZZ_CHECK(VX4StrInit(&w.env, &w.root, cei, w.strings, nullptr, 0, int64_t(u.size() + 1) * 4, 0,
                     VX4S_F_VARYING, VX4S_INIT_NULL, &s) == 0);
    vx4n::writeText(&s, reinterpret_cast<const QZChar *>(u.data()), u.size());
    vx4n::Text t;
    vx4n::readText(&w.root, &s, &t);
    FUZZ_CHECK(!t.null);
    FUZZ_CHECK(t.n == u.size() && (t.n == 0 || std::memcmp(t.p, u.data(), t.n * 4) == 0));
    vx4n::freeText(&w.root, &t);
    s.strategy->destroy(&s, 0);
    FUZZ_CHECK(blocksOf(w.strings) == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    world();
    if (size < 4) return 0;
    const uint8_t part = data[0] % 3;
    const uint8_t *head = data + 1;
    const uint8_t *text = data + 4;
    size_t n = size - 4;
    if (n > kMaxText) n = kMaxText;
    switch (part) {
    case 0: fuzzKernel(head, text, n); break;
    case 1: fuzzString(head, text, n); break;
    default: fuzzNative(head, text, n); break;
    }
    return 0;
}
