// The kernel's national-language service (QZNls): encoding properties, byte
// estimates and transcoding pipelines (QZTP).
//
// A pipeline decodes one source character to a code point and encodes it in
// the target, so it can stop exactly at a character boundary. Pipelines hold
// only pointers to immutable process-wide tables: one pipeline may be used by
// any number of threads at once, and a call allocates nothing.
//
// Decisions the interface leaves open:
// - Text that does not fit is always cut after the last whole character that
//   fits (QZ_NLS_CUT, result bit 1), whatever the cut flag says: writing part
//   of a character, or past the capacity, is never an option.
// - A character the target cannot hold is replaced by the target's substitute
//   (0x1A, EBCDIC 0x3F); the call goes on and answers QZ_NLS_UNMAPPABLE with
//   result bit 0, so the caller decides whether the text is acceptable.
// - Malformed source (bad UTF-8, a lone surrogate, a value above U+10FFFF, a
//   byte with no character) stops the call with QZ_NLS_INVALID_INPUT; what was
//   written before it is reported in written/consumed.
// - Binary (encoding 0) is bytes taken as the code points 0-255.
#include <cstdlib>
#include <new>

#include <atomic>
#include <mutex>

#include <udb_icu.h>
#include "kernel_internal.h"
#include "nls_codec.h"
#include "nls_internal.h"

namespace qzk {
namespace {

using namespace nls;

// The Unicode database extension's answers, once loaded.
struct UdbEntries {
    QZBoolean (*classTest)(QZNls *, uint32_t, uint32_t);
    uint32_t (*toLower)(QZNls *, uint32_t);
    uint32_t (*toUpper)(QZNls *, uint32_t);
};

struct NlsService {
    QZNls ops;  // first: callers see a QZNls
    int32_t sessionCei;
    QZHandle *handle;
    // "qznlsudb" is loaded on the first case or class question. Until then, or
    // when it cannot be loaded, the same database answers from here.
    std::once_flag udbOnce;
    QZExtension *udbExt = nullptr;
    std::atomic<const UdbEntries *> udb{nullptr};
    UdbEntries udbEntries{};
};

struct Pipeline {
    QZTP tp;  // first: callers see a QZTP
    Codec src;
    Codec tgt;
    bool byteCopy;     // every byte maps to itself: bytes are copied
    bool asciiIn;      // a source byte below 0x80 is that ASCII character
    bool asciiOut;     // an ASCII character is stored as its own byte
};

bool asciiBytes(const Codec &c) {
    switch (c.form()) {
    case Form::Utf8:
    case Form::Ascii:
    case Form::Latin1:
    case Form::Binary:
        return true;
    case Form::Sbcs:
        return (c.enc->props.flags & QZ_ENC_ASCII_COMPATIBLE) != 0;
    default:
        return false;
    }
}

bool latin1Bytes(Form f) { return f == Form::Latin1 || f == Form::Binary; }

// ---- the transcoding loop ------------------------------------------------

struct Run {
    uint64_t written = 0;
    uint64_t consumed = 0;
    uint32_t result = 0;  // QZTPOptions result bits
};

constexpr uint32_t kResultUnmappable = 0x1;
constexpr uint32_t kResultCut = 0x2;

// Stores the character cp at dst + o when it fits; false (and the cut bit)
// when it does not.
inline bool put(const Pipeline &p, uint32_t cp, uint8_t *dst, size_t cap, size_t &o, uint32_t &result) {
    uint8_t tmp[4];
    size_t k = encode(p.tgt, cp, tmp);
    if (!k) {
        tmp[0] = p.tgt.enc->substitute;
        k = 1;
        result |= kResultUnmappable;
    }
    if (k > cap - o) {
        result |= kResultCut;
        return false;
    }
    std::memcpy(dst + o, tmp, k);
    o += k;
    return true;
}

// Transcodes whole characters of src into dst. Stops at the end of the
// source, before a character that does not fit (cut bit), at a malformed
// character (kDecInvalid) or at an incomplete last character (kDecTruncated).
Decoded transcodeChars(const Pipeline &p, const uint8_t *src, size_t len, uint8_t *dst, size_t cap, Run &r) {
    size_t i = 0, o = 0;
    Decoded d = kDecOk;
    if (p.byteCopy) {
        size_t n = len < cap ? len : cap;
        if (n) std::memcpy(dst, src, n);
        if (n < len) r.result |= kResultCut;
        i = o = n;
    } else if (p.src.form() == Form::QZChar && p.tgt.form() == Form::QZChar) {
        // Same units: validate and copy whole units.
        while (i < len) {
            uint32_t cp;
            size_t used;
            d = decode(p.src, src + i, len - i, cp, used);
            if (d != kDecOk) break;
            if (cap - o < 4) {
                r.result |= kResultCut;
                break;
            }
            std::memcpy(dst + o, src + i, 4);
            o += 4;
            i += 4;
        }
    } else {
        const bool qzIn = p.src.form() == Form::QZChar, qzOut = p.tgt.form() == Form::QZChar;
        const bool utf8ToLatin1 = p.src.form() == Form::Utf8 && p.tgt.form() == Form::Latin1;
        while (i < len) {
            // Runs of ASCII need no table.
            if (utf8ToLatin1) {
                // Up to U+00FF a UTF-8 character is at most two bytes and one
                // Latin-1 byte. Output never outgrows input here: with room
                // for all of it, no byte needs the room checked.
                if (cap - o >= len - i) {
                    while (i + 1 < len) {
                        const uint8_t b = src[i];
                        if (b < 0x80) {
                            dst[o++] = b;
                            ++i;
                        } else if ((b & 0xFE) == 0xC2 && (src[i + 1] & 0xC0) == 0x80) {
                            dst[o++] = uint8_t(((b & 0x1F) << 6) | (src[i + 1] & 0x3F));
                            i += 2;
                        } else {
                            break;
                        }
                    }
                }
                while (i < len && o < cap) {
                    const uint8_t b = src[i];
                    if (b < 0x80) {
                        dst[o++] = b;
                        ++i;
                    } else if ((b == 0xC2 || b == 0xC3) && len - i >= 2 && (src[i + 1] & 0xC0) == 0x80) {
                        dst[o++] = uint8_t(((b & 0x1F) << 6) | (src[i + 1] & 0x3F));
                        i += 2;
                    } else {
                        break;
                    }
                }
            } else if (p.asciiIn && p.asciiOut) {
                size_t run = asciiPrefix(src + i, len - i < cap - o ? len - i : cap - o);
                if (run != 0) std::memcpy(dst + o, src + i, run);  // dst may be null when cap is 0
                i += run;
                o += run;
            } else if (p.asciiIn && qzOut) {
                while (i < len && cap - o >= 4 && src[i] < 0x80) {
                    uint32_t v = src[i++];
                    std::memcpy(dst + o, &v, 4);
                    o += 4;
                }
            } else if (qzIn && p.asciiOut) {
                while (len - i >= 4 && o < cap) {
                    uint32_t v;
                    std::memcpy(&v, src + i, 4);
                    if (v >= 0x80) break;
                    dst[o++] = uint8_t(v);
                    i += 4;
                }
            }
            if (i >= len) break;
            uint32_t cp;
            size_t used;
            d = decode(p.src, src + i, len - i, cp, used);
            if (d != kDecOk) break;
            if (!put(p, cp, dst, cap, o, r.result)) break;
            i += used;
        }
    }
    r.consumed = i;
    r.written = o;
    return d;
}

QZStatus statusOf(const Run &r) {
    if (r.result & kResultUnmappable) return QZ_NLS_UNMAPPABLE;
    if (r.result & kResultCut) return QZ_NLS_CUT;
    return QZ_OK;
}

QZStatus checkBuffers(const void *source, uint64_t length, const void *target, uint64_t capacity) {
    if ((!source && length) || (!target && capacity)) return QZ_E_INVALID;
    return QZ_OK;
}

QZStatus tpDestroy(QZTP *tp) {
    if (!tp) return QZ_E_INVALID;
    delete reinterpret_cast<Pipeline *>(tp);
    objectDestroyed(kTranscoder);
    return QZ_OK;
}

QZStatus tpTranscode(QZTP *tp, const void *source, uint64_t length, void *target, uint64_t capacity,
                     uint64_t *written, QZTPOptions *options) {
    if (written) *written = 0;
    if (options) {
        options->result = 0;
        options->consumed = 0;
    }
    if (!tp) return QZ_E_INVALID;
    if (QZStatus st = checkBuffers(source, length, target, capacity)) return st;
    const Pipeline &p = *reinterpret_cast<const Pipeline *>(tp);
    Run r;
    Decoded d = transcodeChars(p, static_cast<const uint8_t *>(source), length, static_cast<uint8_t *>(target),
                               capacity, r);
    if (written) *written = r.written;
    if (options) {
        options->result = r.result;
        options->consumed = r.consumed;
    }
    // In a single call a character cut short by the end of the source is as
    // malformed as any other.
    if (d != kDecOk) return QZ_NLS_INVALID_INPUT;
    return statusOf(r);
}

QZStatus tpTranscodeStream(QZTP *tp, const void *source, uint64_t length, void *target, uint64_t capacity,
                           uint64_t *written, QZTPStreamState *state, QZTPOptions *options) {
    if (written) *written = 0;
    if (options) {
        options->result = 0;
        options->consumed = 0;
    }
    if (!tp || !state) return QZ_E_INVALID;
    state->consumed = 0;
    if (QZStatus st = checkBuffers(source, length, target, capacity)) return st;
    const Pipeline &p = *reinterpret_cast<const Pipeline *>(tp);
    if (state->pendingLength >= p.src.maxBytes()) return QZ_E_INVALID;  // not a state this pipeline left behind

    const uint8_t *src = static_cast<const uint8_t *>(source);
    uint8_t *dst = static_cast<uint8_t *>(target);
    Run r;
    size_t head = 0;  // source bytes that completed the pending character
    size_t o = 0;

    auto finish = [&](QZStatus st) {
        if (written) *written = r.written;
        if (options) {
            options->result = r.result;
            options->consumed = r.consumed;
        }
        state->consumed = r.consumed;
        return st;
    };

    if (state->pendingLength) {
        const size_t pl = state->pendingLength;
        uint8_t buf[8];
        std::memcpy(buf, state->pending, pl);
        size_t take = length < sizeof buf - pl ? length : sizeof buf - pl;
        if (take) std::memcpy(buf + pl, src, take);
        uint32_t cp;
        size_t used;
        Decoded d = decode(p.src, buf, pl + take, cp, used);
        if (d == kDecTruncated) {
            // Still not whole (this piece is short): keep it all for the next one.
            std::memcpy(state->pending + pl, src, take);
            state->pendingLength = uint8_t(pl + take);
            r.consumed = take;
            return finish(QZ_NLS_STREAM_PARTIAL);
        }
        if (d == kDecInvalid) return finish(QZ_NLS_INVALID_INPUT);
        if (!put(p, cp, dst, capacity, o, r.result)) return finish(QZ_NLS_CUT);  // the state keeps it
        state->pendingLength = 0;
        std::memset(state->pending, 0, sizeof state->pending);
        head = used - pl;
        r.written = o;
        r.consumed = head;
    }

    Run rest;
    Decoded d = transcodeChars(p, src + head, length - head, dst + o, capacity - o, rest);
    r.written += rest.written;
    r.consumed += rest.consumed;
    r.result |= rest.result;
    if (d == kDecInvalid) return finish(QZ_NLS_INVALID_INPUT);
    if (d == kDecTruncated) {
        // The piece ends inside a character: keep its bytes for the next piece.
        size_t tail = length - head - rest.consumed;
        std::memcpy(state->pending, src + head + rest.consumed, tail);
        state->pendingLength = uint8_t(tail);
        r.consumed += tail;
        QZStatus st = statusOf(r);
        return finish(st ? st : QZ_NLS_STREAM_PARTIAL);
    }
    return finish(statusOf(r));
}

Pipeline *makePipeline(int32_t sourceCei, int32_t targetCei) {
    Codec s, t;
    if (!resolveCodec(sourceCei, &s) || !resolveCodec(targetCei, &t)) return nullptr;
    if (injectCreateFailure()) return nullptr;
    Pipeline *p = new (std::nothrow) Pipeline();
    if (!p) return nullptr;
    p->tp.qznlsTPDestroy = tpDestroy;
    p->tp.qznlsTranscodeByTP = tpTranscode;
    p->tp.qznlsTranscodeStream = tpTranscodeStream;
    p->tp.sourceCei = sourceCei;
    p->tp.targetCei = targetCei;
    p->src = s;
    p->tgt = t;
    p->byteCopy = latin1Bytes(s.form()) && latin1Bytes(t.form());
    p->asciiIn = asciiBytes(s);
    p->asciiOut = asciiBytes(t);
    objectCreated(kTranscoder);
    return p;
}

// ---- estimates -------------------------------------------------------------

// Upper bound of the target bytes for the source bytes. Exact for a text that
// starts on a character boundary. A stream piece may also complete a character
// kept from the previous piece: a piece that visibly starts inside a
// character gets one more target character. (A QZChar, UTF-16 or UTF-32 piece
// of whole units is taken to start on a unit boundary.)
uint64_t estimateBytes(const Codec &s, const Codec &t, const uint8_t *p, size_t n) {
    if (!n) return 0;
    if (s.maxBytes() == 1 && s.enc == t.enc) return n;
    const uint64_t maxOut = t.maxBytes();
    const size_t unit = s.enc->unitBytes;
    if (n % unit) return (n + unit - 1) / unit * maxOut;  // cut inside a unit: nothing to read safely

    uint64_t total = 0;
    bool slack = false;
    // Shift_JIS trail bytes look like characters of their own.
    if (s.form() == Form::Sjis && p[0] >= 0x40 && p[0] != 0x7F && p[0] <= 0xFC) slack = true;
    const size_t resync = s.maxBytes() - unit;  // at most this much may belong to a kept character
    size_t i = 0;
    uint8_t tmp[4];
    while (i < n) {
        uint32_t cp;
        size_t used;
        Decoded d = decode(s, p + i, n - i, cp, used);
        if (d == kDecTruncated) break;  // kept for the next piece, or malformed: no output
        if (d == kDecInvalid) {
            if (i + unit > resync) break;  // the transcoding stops here
            slack = true;
            i += unit;
            continue;
        }
        size_t k = encode(t, cp, tmp);
        total += k ? k : 1;
        i += used;
    }
    return total + (slack ? maxOut : 0);
}

// ---- the service slots -----------------------------------------------------

QZStatus byteEstimate(QZNls *, int32_t sourceCei, const void *bytes, uint64_t length, int32_t targetCei,
                      uint64_t *bytesOut) {
    if (!bytesOut || (!bytes && length)) return QZ_E_INVALID;
    *bytesOut = 0;
    Codec s, t;
    if (!resolveCodec(sourceCei, &s) || !resolveCodec(targetCei, &t)) return QZ_NLS_BAD_CEI;
    *bytesOut = estimateBytes(s, t, static_cast<const uint8_t *>(bytes), length);
    return QZ_OK;
}

// False only when the bytes of the source are, unchanged, the same text in the
// target: the same encoding, or binary and ISO-8859-1 (both are the bytes as
// code points 0-255). Other pairs that share ASCII still need the source
// checked, so they transcode.
QZBoolean needsTranscode(QZNls *, int32_t sourceCei, int32_t targetCei, uint64_t) {
    if (sourceCei == targetCei) return 0;
    auto latin = [](int32_t c) { return c == QZ_CEI_BINARY || c == QZ_CEI_LATIN1; };
    return latin(sourceCei) && latin(targetCei) ? 0 : 1;
}

QZStatus getEncodingProperties(QZNls *, int32_t cei, const QZEncodingProperties **out) {
    if (!out) return QZ_E_INVALID;
    Codec c;
    if (!resolveCodec(cei, &c)) {
        *out = nullptr;
        return QZ_NLS_BAD_CEI;
    }
    *out = &c.enc->props;
    return QZ_OK;
}

// The option block (word 0 is 4 from every caller) and the arena carry nothing
// this service needs: pipelines are small and come from the heap.
QZTP *tpCreate(QZNls *, int32_t sourceCei, int32_t targetCei, const void *, void *) {
    Pipeline *p = makePipeline(sourceCei, targetCei);
    return p ? &p->tp : nullptr;
}

QZTP *tpCreateToQZChar(QZNls *, int32_t cei, uint64_t, QZJnl *) {
    Pipeline *p = makePipeline(cei, QZ_CEI_QZCHAR);
    return p ? &p->tp : nullptr;
}

QZTP *tpCreateFromQZChar(QZNls *, int32_t cei, uint64_t, QZJnl *) {
    Pipeline *p = makePipeline(QZ_CEI_QZCHAR, cei);
    return p ? &p->tp : nullptr;
}

// Locales are shared objects of the process: "creating" one hands out the
// cached object.
QZLocale *localeCreate(QZNls *, const char *name, int64_t length) { return localeByName(name, length); }

QZStatus getSessionEncoding(QZNls *n, int32_t *ceiOut) {
    if (!n || !ceiOut) return QZ_E_INVALID;
    *ceiOut = reinterpret_cast<NlsService *>(n)->sessionCei;
    return QZ_OK;
}

const UdbEntries *udbOf(QZNls *n) {
    NlsService *s = reinterpret_cast<NlsService *>(n);
    std::call_once(s->udbOnce, [s] {
        QZHandle *h = s->handle;
        QZExtension *ext = h && h->qzExtensionLoad ? h->qzExtensionLoad(h, U"qznlsudb", 8, nullptr) : nullptr;
        if (!ext) return;
        UdbEntries e;
        e.classTest = reinterpret_cast<QZBoolean (*)(QZNls *, uint32_t, uint32_t)>(
            ext->qzExtGetEntry(ext, "qznlsudbClassTest"));
        e.toLower = reinterpret_cast<uint32_t (*)(QZNls *, uint32_t)>(ext->qzExtGetEntry(ext, "qznlsudbToLower"));
        e.toUpper = reinterpret_cast<uint32_t (*)(QZNls *, uint32_t)>(ext->qzExtGetEntry(ext, "qznlsudbToUpper"));
        if (!e.classTest || !e.toLower || !e.toUpper) {
            if (ext->Release) ext->Release(ext);
            return;
        }
        s->udbExt = ext;
        s->udbEntries = e;
        s->udb.store(&s->udbEntries, std::memory_order_release);
    });
    return s->udb.load(std::memory_order_acquire);
}

uint32_t toLower(QZNls *n, uint32_t codePoint) {
    if (!n) return udb::toLower(codePoint);
    const UdbEntries *u = udbOf(n);
    return u ? u->toLower(n, codePoint) : udb::toLower(codePoint);
}

uint32_t toUpper(QZNls *n, uint32_t codePoint) {
    if (!n) return udb::toUpper(codePoint);
    const UdbEntries *u = udbOf(n);
    return u ? u->toUpper(n, codePoint) : udb::toUpper(codePoint);
}

QZBoolean classTest(QZNls *n, uint32_t codePoint, uint32_t bits) {
    if (!n) return udb::classTest(codePoint, bits);
    const UdbEntries *u = udbOf(n);
    return u ? u->classTest(n, codePoint, bits) : (udb::classTest(codePoint, bits) ? 1 : 0);
}

}  // namespace

QZNls *nlsCreate(QZHandle *h) {
    NlsService *s = new (std::nothrow) NlsService();
    if (!s) return nullptr;
    QZNls &o = s->ops;
    o.qznlsByteEstimate = byteEstimate;
    o.qznlsNeedsTranscode = needsTranscode;
    o.qznlsGetEncodingProperties = getEncodingProperties;
    o.qznlsTPCreate = tpCreate;
    o.qznlsTPCreateToQZChar = tpCreateToQZChar;
    o.qznlsTPCreateFromQZChar = tpCreateFromQZChar;
    o.qznlsLocaleCreate = localeCreate;
    o.qznlsSMCreate = smCreate;
    o.qznlsGetSessionEncoding = getSessionEncoding;
    o.qznlsToLower = toLower;
    o.qznlsToUpper = toUpper;
    o.qznlsudbClassTest = classTest;
    s->sessionCei = defaultSessionEncoding();
    s->handle = h;
    return &s->ops;
}

// Pipelines, string managers and the locale do not point back at the
// service: they outlive it safely.
void nlsDestroy(QZNls *n) {
    NlsService *s = reinterpret_cast<NlsService *>(n);
    if (s->udbExt && s->udbExt->Release) s->udbExt->Release(s->udbExt);
    delete s;
}

}  // namespace qzk
