// Text streams into descriptors: chunks transcoded into NCHAR or CHAR, or
// copied into CHAR and BINARY, appended one by one; closing pads a fixed target.
//
// Frames hold nothing with a destructor: growth and fatal transcoding
// failures leave through the error exit.
#include <qzed_stream.h>
#include <qzed_report.h>
#include <qzks_kernel.h>

#include "descr_room.h"

#include <cstring>

namespace {

constexpr uint32_t kUntranscodable = 0x817FF382u;
constexpr uint32_t kTranscodeWarning = 0x817FF1A5u;
constexpr uint32_t kFull = 0x817FF1A4u;          // the text was cut to fit its target
constexpr uint32_t kEarlierFailed = 0x817FF409u;  // an earlier piece of the stream failed
// Word 1 of a state just opened: no chunk has been offered yet. The kernel
// overwrites the word with a count on every chunk, so no count looks like it.
constexpr uint64_t kOpened = ~uint64_t(0);

int32_t code(uint32_t c) { return static_cast<int32_t>(c); }
int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }
bool quiet(const QZEDSC_EXEC *gcb) { return gcb != nullptr && (gcb->flags & QZED_XF_QUIET) != 0; }
bool sqlNullMode(const QZEDS *qzeds) { return qzeds != nullptr && (qzeds->modes[0] & 0x1u) != 0; }

QZNls *nlsOf(const QZEDS *qzeds) {
    if (qzeds != nullptr && qzeds->nls != nullptr) return qzeds->nls;
    QZHandle *h = Exported_QZHandle;
    return h != nullptr ? h->nls : nullptr;
}

template <class D>
int64_t fixedRoom(const D *d) {
    if (d->s == nullptr) return 0;
    int64_t n = min64(d->maxlen, d->alloclen);
    return n < 0 ? 0 : min64(n, 0x7FFFFFFF);
}

// Where the target's room ends: a varying one may grow up to maxlen.
template <class D>
int64_t roomEnd(const D *d) {
    if (d->pool == nullptr) return fixedRoom(d);
    return d->s != nullptr ? min64(d->alloclen, d->maxlen) : 0;
}

// The start of a chunk: settles a fresh stream and refuses a failed one.
// Answers 0 to go on, else the status to answer.
template <class D>
uint32_t begin(QZEDS *qzeds, D *t, uint64_t *state, uint64_t *consumed) {
    if (consumed != nullptr) *consumed = 0;
    if (t == nullptr || consumed == nullptr) return QZ_E_INVALID;
    bool opened = state != nullptr && state[1] == kOpened;
    if (opened) state[1] = 0;
    if (opened || (t->flags & QZED_DF_STREAMING) == 0) {
        // The first chunk: a null target, or a fixed one at its whole length
        // (a fresh fixed descriptor is blanks), has nothing to append to.
        t->flags |= QZED_DF_STREAMING;
        if (t->curlen < 0 || (t->pool == nullptr && t->curlen >= fixedRoom(t))) t->curlen = 0;
        return 0;
    }
    if (t->curlen < 0) {
        QZEDS *env = qzeds != nullptr ? qzeds : t->qzeds;
        if (env != nullptr) qzedOutputErr(env, code(kEarlierFailed));
        return kEarlierFailed;
    }
    return 0;
}

// A non-empty chunk of which nothing fitted: said, so that the caller does
// not offer it again for ever.
uint32_t full(QZEDSC_EXEC *gcb, QZEDS *qzeds) {
    if (qzeds != nullptr && !quiet(gcb)) qzedOutputErr(qzeds, code(kFull));
    return kFull;
}

// Grows a varying target for `more` units after its text, by the stream's
// rule; false when the growth failed (the target is then null).
template <class D>
bool growFor(D *t, int64_t more, int64_t (*grow)(D *, int64_t)) {
    int64_t need = t->curlen + more;
    int64_t alloc = t->s != nullptr ? t->alloclen : 0;
    if (t->pool == nullptr || need <= alloc || alloc >= t->maxlen || 2 * need <= alloc) return true;
    return grow(t, 2 * need) != 0;
}

// Where a chunk of bytes in the target's own encoding may be cut to keep at
// most n of them after cur bytes of text, without splitting a character.
int64_t boundary(uint32_t cei, int64_t cur, const char *chunk, int64_t n) {
    auto byte = [&](int64_t i) { return static_cast<unsigned char>(chunk[i]); };
    if (cei == QZ_CEI_UTF8) {
        while (n > 0 && (byte(n) & 0xC0) == 0x80) --n;
        return n;
    }
    int unit = cei == QZ_CEI_UTF16BE || cei == QZ_CEI_UTF16LE ? 2 : cei == QZ_CEI_UTF32BE || cei == QZ_CEI_QZCHAR ? 4 : 1;
    if (unit == 1) return n;
    n -= (cur + n) % unit;
    if (unit == 2 && n >= 2) {
        unsigned hi = cei == QZ_CEI_UTF16BE ? byte(n - 2) : byte(n - 1);
        if (hi >= 0xD8 && hi <= 0xDB) n -= 2;  // never end on the first half of a pair
    }
    return n < 0 ? 0 : n;
}

// Appends bytes unchanged (BINARY, and CHAR of the chunk's own encoding).
uint32_t appendBytes(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length, uint64_t *consumed,
                     QZEDSC_CHARSTRING *t) {
    if (length == 0) return 0;
    if (chunk == nullptr) return QZ_E_INVALID;
    int64_t len = static_cast<int64_t>(min64(static_cast<int64_t>(length & 0x7FFFFFFFFFFFFFFFull), 0x7FFFFFFF));
    if (!growFor(t, len, qzedCharStringGrow)) return QZED_E_NOMEM;
    int64_t n = min64(roomEnd(t) - t->curlen, len);
    if (n > 0 && n < len) n = boundary(t->outcei, t->curlen, chunk, n);
    if (n <= 0) return full(gcb, qzeds != nullptr ? qzeds : t->qzeds);
    std::memcpy(t->s + t->curlen, chunk, static_cast<size_t>(n));
    t->curlen += n;
    *consumed = static_cast<uint64_t>(n);
    return 0;
}

void makeNull(QZEDSC_STRING *wide, QZEDSC_CHARSTRING *bytes) {
    if (wide != nullptr) wide->curlen = -1;
    else bytes->curlen = -1;
}

// Transcodes a chunk into the target (a QZChar one when wide is set).
uint32_t transcodeChunk(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length, uint64_t *consumed,
                        int32_t encoding, uint64_t *state, QZEDSC_STRING *wide, QZEDSC_CHARSTRING *bytes) {
    if (length == 0) return 0;
    if (chunk == nullptr || state == nullptr) return QZ_E_INVALID;
    QZEDS *env = qzeds != nullptr ? qzeds : wide != nullptr ? wide->qzeds : bytes->qzeds;
    QZNls *nls = nlsOf(env);
    uint32_t targetCei = wide != nullptr ? QZ_CEI_QZCHAR : bytes->outcei;
    int64_t unit = wide != nullptr ? 4 : 1;
    uint64_t estimate = 0;
    QZTP *tp = nullptr;
    bool owned = false, oom = false;
    if (nls != nullptr &&
        nls->qznlsByteEstimate(nls, encoding, chunk, length, static_cast<int32_t>(targetCei), &estimate) == QZ_OK)
        tp = qzedPipelineFor(gcb, nls, static_cast<uint32_t>(encoding), targetCei, &owned, &oom);
    if (oom) {
        makeNull(wide, bytes);
        qzedOutputErr(env, code(QZED_E_NOMEM));
        qzed_ljmp_gcb(gcb, QZED_E_NOMEM);
        return QZED_E_NOMEM;
    }
    if (tp == nullptr) {
        qzedOutputErr(env, code(kUntranscodable));
        makeNull(wide, bytes);
        return kUntranscodable;
    }
    int64_t more = static_cast<int64_t>(min64(static_cast<int64_t>(estimate / unit), 0x7FFFFFFF));
    bool grown = wide != nullptr ? growFor(wide, more, qzedStringGrow) : growFor(bytes, more, qzedCharStringGrow);
    if (!grown) {
        if (owned) tp->qznlsTPDestroy(tp);
        return QZED_E_NOMEM;
    }
    int64_t cur = wide != nullptr ? wide->curlen : bytes->curlen;
    int64_t room = (wide != nullptr ? roomEnd(wide) : roomEnd(bytes)) - cur;
    if (room < 0) room = 0;
    void *at = wide != nullptr ? static_cast<void *>(wide->s + cur) : static_cast<void *>(bytes->s + cur);
    QZTPOptions options;
    std::memset(&options, 0, sizeof options);
    uint64_t written = 0;
    auto *st = reinterpret_cast<QZTPStreamState *>(state);
    QZStatus status = tp->qznlsTranscodeStream(tp, chunk, length, room > 0 ? at : nullptr,
                                               static_cast<uint64_t>(room * unit), &written, st, &options);
    if (owned) tp->qznlsTPDestroy(tp);
    if (status == QZ_NLS_OK_INFO || status == QZ_NLS_UNMAPPABLE) {
        uint32_t mode = env != nullptr ? env->transcodeErrorMode : 0;
        if (mode == 1) {
            if (!quiet(gcb)) qzedOutputErr(env, code(kTranscodeWarning));
        } else if (mode != 2) {
            // Fatal: the target is null before the exit leaves this frame.
            makeNull(wide, bytes);
            qzedOutputErr(env, code(kUntranscodable));
            qzed_ljmp_gcb(gcb, kUntranscodable);
            return kUntranscodable;
        }
    } else if (status != QZ_OK && status != QZ_NLS_CUT && status != QZ_NLS_STREAM_PARTIAL) {
        if (!quiet(gcb)) qzedOutputErr(env, code(kUntranscodable));
        makeNull(wide, bytes);
        return status;
    }
    if (written > static_cast<uint64_t>(room * unit)) {  // never trusted past the room given
        if (!quiet(gcb)) qzedOutputErr(env, code(kUntranscodable));
        makeNull(wide, bytes);
        return kUntranscodable;
    }
    if (wide != nullptr) wide->curlen += static_cast<int64_t>(written) / 4;
    else bytes->curlen += static_cast<int64_t>(written);
    *consumed = st->consumed;
    if (*consumed == 0) return full(gcb, env);
    return 0;
}

// Pads a fixed target at the close of its stream.
template <class D, typename Fill>
int32_t close(D *t, Fill fill) {
    if (t == nullptr) return 0;
    t->flags &= ~QZED_DF_STREAMING;
    if (t->pool != nullptr) return 0;
    int64_t room = fixedRoom(t);
    if (t->curlen < 0 && sqlNullMode(t->qzeds)) return 0;
    int64_t from = t->curlen < 0 ? 0 : min64(t->curlen, room);
    if (room > from) fill(t, from, room - from);
    t->curlen = room;
    return 0;
}

}  // namespace

extern "C" {

QZED_EXPORT int32_t qzed_initstreamtostr(QZEDSC_EXEC *, QZEDS *, uint64_t *state) {
    if (state != nullptr) {
        state[0] = 0;
        state[1] = kOpened;
    }
    return 0;
}
QZED_EXPORT int32_t qzed_initstreamtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint64_t *state) {
    return qzed_initstreamtostr(gcb, qzeds, state);
}
QZED_EXPORT int32_t qzed_initstreamtobstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, uint64_t *state) {
    return qzed_initstreamtostr(gcb, qzeds, state);
}

QZED_EXPORT uint32_t qzed_streamtostr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length,
                                      uint64_t *consumed, int32_t encoding, uint64_t *state, QZEDSC_STRING *target) {
    if (uint32_t st = begin(qzeds, target, state, consumed)) return st;
    return transcodeChunk(gcb, qzeds, chunk, length, consumed, encoding, state, target, nullptr);
}

QZED_EXPORT uint32_t qzed_streamtocstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length,
                                       uint64_t *consumed, int32_t encoding, uint64_t *state,
                                       QZEDSC_CHARSTRING *target) {
    if (uint32_t st = begin(qzeds, target, state, consumed)) return st;
    QZNls *nls = nlsOf(qzeds != nullptr ? qzeds : target->qzeds);
    if (nls != nullptr && !nls->qznlsNeedsTranscode(nls, encoding, static_cast<int32_t>(target->outcei), 0))
        return appendBytes(gcb, qzeds, chunk, length, consumed, target);
    return transcodeChunk(gcb, qzeds, chunk, length, consumed, encoding, state, nullptr, target);
}

QZED_EXPORT uint32_t qzed_streamtobstr(QZEDSC_EXEC *gcb, QZEDS *qzeds, const char *chunk, uint64_t length,
                                       uint64_t *consumed, QZEDSC_CHARSTRING *target) {
    if (uint32_t st = begin(qzeds, target, nullptr, consumed)) return st;
    return appendBytes(gcb, qzeds, chunk, length, consumed, target);
}

QZED_EXPORT int32_t qzed_termstreamtostr(QZEDSC_EXEC *, QZEDS *, QZEDSC_STRING *target) {
    return close(target, [](QZEDSC_STRING *t, int64_t from, int64_t n) {
        for (int64_t i = 0; i < n; ++i) t->s[from + i] = 0x20;
    });
}

QZED_EXPORT int32_t qzed_termstreamtocstr(QZEDSC_EXEC *, QZEDS *, QZEDSC_CHARSTRING *target) {
    return close(target, [](QZEDSC_CHARSTRING *t, int64_t from, int64_t n) {
        qzed_blankpad(nlsOf(t->qzeds), t->outcei, t->s + from, static_cast<int32_t>(n));
    });
}

QZED_EXPORT int32_t qzed_termstreamtobstr(QZEDSC_EXEC *, QZEDS *, QZEDSC_CHARSTRING *target) {
    return close(target, [](QZEDSC_CHARSTRING *t, int64_t from, int64_t n) {
        std::memset(t->s + from, 0, static_cast<size_t>(n));
    });
}

}  // extern "C"
