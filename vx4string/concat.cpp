// Concatenation of two strings (whole or trimmed), repetition and lists with a
// separator, and the piece writer they share with the conversions out.
#include "vx4s_internal.h"

#include <qzks_text.h>

#include <cstdarg>
#include <cstring>

namespace vx4s {

namespace {

constexpr uint32_t kGrowFlags = 0x40000000u;

int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }

// The bytes a write may use. Call it again after growBL, which can change alloclen. A buffer of
// 4096 bytes behind a declared length of 100 still gives 100.
int64_t roomOf(const _VX4String *t) { return minOf(t->alloclen, t->maxlen); }

// a + b without wrapping: the sum saturates, since it only sizes a buffer
// that growth caps at the declared length anyway.
int64_t addSat(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// Saturates as addSat does, so a huge repeat count asks for the largest size instead of wrapping
// to a small or negative one.
int64_t mulSat(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
}

bool isVarying(const _VX4String *s) { return (s->flags & VX4S_F_VARYING) != 0; }

// A floating target takes cei (entry made on demand); failures leave it null.
QZStatus takeCei(_VX4String *target, int32_t cei) {
    if (target->cei == cei) return 0;
    const VX4CeiEntry *e = nullptr;
    if (QZStatus st = ensureEntry(target->context, cei, target, &e)) return st;
    takeEntry(target, cei, e);
    return 0;
}

// Sets *out to the bytes the text may need in targetCei, for growing a buffer before putPiece
// writes to it. Null (negative length) and empty text both give 0, and callers that test the
// estimate then skip the write.
QZStatus estimate(VX4StringContext *ctx, int32_t cei, const void *bytes, int64_t n, int32_t targetCei,
                  _VX4String *target, int64_t *out) {
    *out = 0;
    if (n <= 0) return 0;
    // Text already in the target's encoding keeps its size: no kernel call.
    if (cei == targetCei) {
        *out = n;
        return 0;
    }
    uint64_t e = 0;
    QZStatus st = ctx->nls->qznlsByteEstimate(ctx->nls, cei, bytes, static_cast<uint64_t>(n), targetCei, &e);
    if (uint32_t r = mapStatus(ctx, st, "qznlsByteEstimate", target)) return r;
    *out = e > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(e);
    return 0;
}

}  // namespace

// The declared length is in bytes, so the character limit assumes the widest character: 40 bytes
// at up to 4 bytes each allow 10 characters, however short the real ones are. fitToChars enforces
// this limit.
int64_t maxChars(const _VX4String *str) { return str->maxlen / static_cast<int64_t>(maxBytes(str)); }

// Writes one piece at dest, at most room bytes, by the cheapest route: a plain copy when the
// encodings match and it fits, qznlsMove when no conversion is needed, otherwise a conversion
// pipeline. *written is in bytes and stays 0 on an error. wasCut may be null.
QZStatus putPiece(const void *bytes, int64_t n, int32_t sourceCei, VX4StringContext *ctx, int32_t targetCei,
                  void *dest, int64_t room, int32_t cut, _VX4String *nulled, uint64_t *written, bool *wasCut) {
    *written = 0;
    // A full destination is not an error: the call returns 0 with nothing written, and only wasCut
    // tells the caller that text was left out.
    bool cutSeen = n > 0 && room < 1;
    if (wasCut != nullptr) *wasCut = cutSeen;
    if (n < 1 || room < 1) return 0;
    if (sourceCei == targetCei && n <= room) {
        std::memcpy(dest, bytes, static_cast<size_t>(n));
        *written = static_cast<uint64_t>(n);
        return 0;
    }
    QZNls *nls = ctx->nls;
    uint64_t out = 0;
    // Equal encodings get here only when the text is longer than the room, so the move has to
    // shorten it.
    if (sourceCei == targetCei || !nls->qznlsNeedsTranscode(nls, sourceCei, targetCei, 0)) {
        const VX4CeiEntry *e = nullptr;
        if (QZStatus st = ensureEntry(ctx, targetCei, nulled, &e)) return st;
        QZStatus st = e->smh->qznlsMove(e->smh, bytes, n, dest, room, &out, static_cast<uint32_t>(cut));
        cutSeen = st == QZ_NLS_CUT;
        if (uint32_t r = mapStatus(ctx, st, "qznlsMove", nulled)) return r;
    } else {
        QZTP *tp = nullptr;
        if (QZStatus st = findPipeline(ctx, sourceCei, targetCei, nulled, &tp)) return st;
        QZTPOptions options{};
        options.flags = static_cast<uint32_t>(cut) & 1u;
        QZStatus st = tp->qznlsTranscodeByTP(tp, bytes, static_cast<uint64_t>(n), dest, static_cast<uint64_t>(room),
                                             &out, &options);
        // The pipeline can return QZ_OK and still note a problem in options.result, so the note is
        // turned into a status here. An unmappable character takes precedence over a cut.
        if (st == QZ_OK && options.result != 0)
            st = (options.result & 0x1u) ? QZ_NLS_UNMAPPABLE : (options.result & 0x2u) ? QZ_NLS_CUT : 0x803FE806u;
        // The bit is tested again because the status holds one cause only: a result of 3 becomes
        // QZ_NLS_UNMAPPABLE, yet the text was cut as well.
        cutSeen = st == QZ_NLS_CUT || (options.result & 0x2u) != 0;
        if (uint32_t r = mapStatus(ctx, st, "qznlsTranscodeByTP", nulled)) return r;
    }
    if (wasCut != nullptr) *wasCut = cutSeen;
    // Nothing the kernel reports can lie beyond the room it was given.
    *written = out > static_cast<uint64_t>(room) ? static_cast<uint64_t>(room) : out;
    return 0;
}

// Finishes a write to a CHAR target by filling it with blanks up to maxlen. A varying, null or
// already full target is left as it is. If padding fails, the target goes to nullQuiet and the
// caller gets the status.
QZStatus padOrNull(_VX4String *target) {
    if (!isVarying(target) && target->curlen >= 0 && target->curlen < target->maxlen) {
        QZStatus st = target->strategy->blankPad(target);
        if (st != 0) nullQuiet(target);
        return st;
    }
    return 0;
}

// Shortens text that fits the declared bytes but holds too many characters. With maxlen 40 and up
// to 4 bytes a character the limit is 10, so 25 one-byte letters are cut to 10 bytes. Text with no
// more bytes than the limit returns early, since a character takes at least one byte.
void fitToChars(_VX4String *target) {
    if ((target->flags & VX4S_F_SINGLE_BYTE) || target->cei == VX4STR_CEI_QZCHAR || target->curlen <= 0) return;
    int64_t chars = maxChars(target);
    if (target->curlen <= chars) return;
    qznlsStr cursor{};
    cursor.text = static_cast<uint8_t *>(target->s);
    cursor.length = target->curlen;
    cursor.capacity = target->curlen;
    int64_t at = target->smh->qznlsCursorAdvance(target->smh, &cursor, chars);
    if (at >= 0 && at < target->curlen) target->curlen = at;
}

// Returns the byte length without trailing blanks. QZChar text is measured in 4-byte units, hence
// the division and the multiplication. In other encodings the result is clamped to 0..length, so
// callers can use it as a length unchecked.
int64_t trimmedEnd(const _VX4String *str, int64_t length) {
    if (length <= 0) return 0;
    if (str->cei == VX4STR_CEI_QZCHAR)
        return static_cast<int64_t>(qzzsStripBlanks(static_cast<const QZChar *>(str->s),
                                                    static_cast<uint64_t>(length / 4), 0)) * 4;
    int64_t t = str->smh->qznlsTrimmedLength(str->smh, str->s, length, 0);
    return t < 0 ? 0 : t > length ? length : t;
}

// Counts the leading blank bytes within the first t bytes. Callers that trim both ends pass the
// end already trimmed. The clamp to 0..t keeps their t - lead from going negative.
QZStatus leadingBlanks(const _VX4String *str, int64_t t, int64_t *lead, _VX4String *nulled) {
    *lead = 0;
    if (t <= 0) return 0;
    int32_t n = 0;
    QZStatus st = str->smh->qznlsJustify(str->smh, str->s, t, QZ_JUSTIFY_NONE, 0, &n, nullptr);
    if (uint32_t r = mapStatus(str->context, st, "qznlsJustify", nulled)) return r;
    *lead = n < 0 ? 0 : n > t ? t : n;
    return 0;
}

// Tests whether writing the target could disturb the operand's text. The whole allocation counts,
// not just the current text, because a write may reach any of it. With a target buffer at
// 100..199, an operand starting at 190 overlaps and one starting at 200 does not.
bool sharesBuffer(const _VX4String *operand, const _VX4String *target) {
    if (operand == target) return true;
    if (operand->s == nullptr || target->s == nullptr || operand->curlen <= 0 || target->alloclen <= 0) return false;
    auto *p = static_cast<const char *>(operand->s);
    auto *s = static_cast<const char *>(target->s);
    return p < s + target->alloclen && s < p + operand->curlen;
}

// Fills holder with a copy of the operand that has its own text, allocated from the target's pool.
// The QZChar copy stays with the operand, so the holder must not point to it or claim to have one.
// A null or empty operand keeps its curlen and needs no buffer.
QZStatus detach(const _VX4String *operand, _VX4String *target, _VX4String *holder) {
    *holder = *operand;
    holder->cache = nullptr;
    holder->cachealloclen = 0;
    holder->flags &= ~VX4S_F_GROW_CLEAR;
    holder->s = nullptr;
    holder->alloclen = 0;
    if (operand->curlen <= 0) return 0;
    QZPool *pool = target->pool;
    void *copy = pool->qzmAlloc(pool, static_cast<uint64_t>(operand->curlen), 0);
    if (copy == nullptr) return mapStatus(target->context, kNoMem, nullptr, target);
    std::memcpy(copy, operand->s, static_cast<size_t>(operand->curlen));
    holder->s = copy;
    holder->alloclen = operand->curlen;
    return 0;
}

// Pass the same target as to detach, because the text goes back to that target's pool. A holder
// without a buffer is accepted, and a second call does nothing.
void dropDetached(_VX4String *target, _VX4String *holder) {
    if (holder->s != nullptr) target->pool->qzmRelease(target->pool, holder->s);
    holder->s = nullptr;
}

// ---- two operands ----------------------------------------------------------------

namespace {

// The operands supply encoding and flags, while the text comes as separate pointers and lengths so
// that trimCat can pass just the part it keeps. The target's encoding is settled first, then both
// sizes are estimated, so the buffer grows at most once before anything is written.
QZStatus catCommon(const _VX4String *a, const _VX4String *b, const void *aBytes, const void *bBytes, int64_t aLen,
                   int64_t bLen, _VX4String *target) {
    VX4StringContext *ctx = target->context;
    int32_t cut = isVarying(a) && isVarying(b) && isVarying(target) ? 0 : 1;
    target->flags &= ~VX4S_F_WRITE_CLEAR;
    if (target->flags & VX4S_F_FLOATING) {
        QZNls *nls = ctx->nls;
        // A floating target takes a's encoding if b's text can go there without conversion, else
        // b's if the reverse holds, else QZChar.
        int32_t cei = a->cei == b->cei                                 ? a->cei
                      : !nls->qznlsNeedsTranscode(nls, b->cei, a->cei, 0) ? a->cei
                      : !nls->qznlsNeedsTranscode(nls, a->cei, b->cei, 0) ? b->cei
                                                                          : VX4STR_CEI_QZCHAR;
        if (QZStatus st = takeCei(target, cei)) return st;
    }
    int64_t ea = 0, eb = 0;
    if (QZStatus st = estimate(ctx, a->cei, aBytes, aLen, target->cei, target, &ea)) return st;
    if (QZStatus st = estimate(ctx, b->cei, bBytes, bLen, target->cei, target, &eb)) return st;
    int64_t need = addSat(ea, eb);
    if (target->alloclen < target->maxlen && target->alloclen < need)
        if (QZStatus st = growBL(target, need, kGrowFlags)) return st;
    int64_t room = roomOf(target);
    uint64_t wa = 0, wb = 0;
    // A null operand has a negative length, so its estimate is 0 and it adds nothing: null with
    // 'abc' gives 'abc'. Only two nulls give null, and callers handle that before coming here.
    if (ea > 0)
        if (QZStatus st = putPiece(aBytes, aLen, a->cei, ctx, target->cei, target->s, room, cut, target, &wa))
            return st;
    if (eb > 0)
        if (QZStatus st = putPiece(bBytes, bLen, b->cei, ctx, target->cei, static_cast<char *>(target->s) + wa,
                                   room - static_cast<int64_t>(wa), cut, target, &wb))
            return st;
    target->curlen = static_cast<int64_t>(wa + wb);
    // The character limit comes before the padding. In the other order the cut could shorten a
    // CHAR text that had just been filled to its declared length.
    fitToChars(target);
    return padOrNull(target);
}

// Both operands null: the target is null (a CHAR target under ZOR rules: blanks).
QZStatus bothNull(_VX4String *target) {
    QZStatus st = target->strategy->nullToStr(target);
    return (target->flags & (VX4S_F_VARYING | VX4S_F_ANSI)) ? 0 : st;
}

// Runs op with operands whose text does not lie in the target's buffer: an
// operand that shares it is replaced by a detached copy first, since the
// target's write (and growth) would move or overwrite that text.
template <typename Op>
QZStatus withDetached(_VX4String *a, _VX4String *b, _VX4String *target, Op op) {
    _VX4String ha, hb;
    bool da = sharesBuffer(a, target), db = b != nullptr && sharesBuffer(b, target);
    if (!da && !db) return op(a, b);
    if (da)
        if (QZStatus st = detach(a, target, &ha)) return st;
    if (db) {
        // When both operands are the target itself, one copy serves both. hb then points to ha's
        // buffer, so only ha is released below.
        if (b == a && da) {
            hb = ha;
        } else if (QZStatus st = detach(b, target, &hb)) {
            if (da) dropDetached(target, &ha);
            return st;
        }
    }
    // The status is held rather than returned at once, so the copies are released after a failure
    // too. For the same reason op must not keep pointers to its operands.
    QZStatus st = op(da ? &ha : a, db ? &hb : b);
    if (da) dropDetached(target, &ha);
    if (db && !(b == a && da)) dropDetached(target, &hb);
    return st;
}

// target = target || b, where the target varies in one fixed encoding and b
// lies outside its buffer: what catCommon writes, without copying the text
// already in place, so a string grown piece by piece costs each piece once.
bool appendsInPlace(const _VX4String *a, const _VX4String *b, const _VX4String *target) {
    // A CHAR target is excluded because it would need padding, and a floating one because its
    // encoding may have to change, which would mean rewriting the text in place.
    return a == target && b != target && isVarying(target) && !(target->flags & VX4S_F_FLOATING) &&
           !sharesBuffer(b, target);
}

QZStatus appendInPlace(const _VX4String *b, _VX4String *target) {
    VX4StringContext *ctx = target->context;
    int32_t cut = isVarying(b) ? 0 : 1;
    // A null target counts as empty here. cat has already dealt with the case where b is null as
    // well.
    int64_t have = target->curlen < 0 ? 0 : target->curlen;
    target->flags &= ~VX4S_F_WRITE_CLEAR;
    int64_t eb = 0;
    if (QZStatus st = estimate(ctx, b->cei, b->s, b->curlen, target->cei, target, &eb)) return st;
    int64_t need = addSat(have, eb);
    if (target->alloclen < target->maxlen && target->alloclen < need)
        if (QZStatus st = growBL(target, need, kGrowFlags)) return st;
    int64_t room = roomOf(target);
    uint64_t wb = 0;
    if (eb > 0)
        if (QZStatus st = putPiece(b->s, b->curlen, b->cei, ctx, target->cei, static_cast<char *>(target->s) + have,
                                   room - have, cut, target, &wb))
            return st;
    target->curlen = have + static_cast<int64_t>(wb);
    fitToChars(target);
    return 0;
}

}  // namespace

QZStatus cat(_VX4String *a, _VX4String *b, _VX4String *target) {
    if (a == nullptr || b == nullptr || target == nullptr) return kInvalid;
    // This must come before the append path, which treats a null target as empty and would turn
    // null with null into an empty string.
    if (a->curlen < 0 && b->curlen < 0) return bothNull(target);
    if (appendsInPlace(a, b, target)) return appendInPlace(b, target);
    return withDetached(a, b, target, [target](_VX4String *x, _VX4String *y) {
        return catCommon(x, y, x->s, y->s, x->curlen, y->curlen, target);
    });
}

QZStatus trimCat(_VX4String *a, _VX4String *b, _VX4String *target) {
    if (a == nullptr || b == nullptr || target == nullptr) return kInvalid;
    if (a->curlen < 0 && b->curlen < 0) return bothNull(target);
    return withDetached(a, b, target, [target](_VX4String *x, _VX4String *y) {
        const void *pieces[2] = {nullptr, nullptr};
        int64_t lengths[2] = {0, 0};
        _VX4String *ops[2] = {x, y};
        for (int i = 0; i < 2; ++i) {
            _VX4String *o = ops[i];
            if (o->curlen <= 0) continue;
            // The end is trimmed first and the leading blanks are counted inside what remains. For
            // '  ab ' in a one-byte encoding, t is 4 and lead is 2, leaving 2 bytes from offset 2.
            int64_t t = trimmedEnd(o, o->curlen), lead = 0;
            if (QZStatus st = leadingBlanks(o, t, &lead, target)) return st;
            pieces[i] = static_cast<const char *>(o->s) + lead;
            lengths[i] = t - lead;
        }
        return catCommon(x, y, pieces[0], pieces[1], lengths[0], lengths[1], target);
    });
}

// Writes count + 1 copies, so a count of 0 gives the source once. A null source gives a null
// target, and an empty one an empty text, padded for CHAR.
QZStatus repeat(_VX4String *source, int64_t count, _VX4String *target) {
    if (source == nullptr) {
        if (target == nullptr) return kInvalid;
        reportInvalidArgument(target->context);
        return kInvalid;
    }
    if (target == nullptr) return kInvalid;
    VX4StringContext *ctx = target->context;
    if (count < 0) {
        reportInvalidArgument(ctx);
        return kInvalid;
    }
    return withDetached(source, nullptr, target, [&](_VX4String *src, _VX4String *) -> QZStatus {
        if ((target->flags & VX4S_F_FLOATING) && target->cei != src->cei)
            if (QZStatus st = takeCei(target, src->cei)) return st;
        int32_t cut = isVarying(src) && isVarying(target) ? 0 : 1;
        if (src->curlen < 0) {
            target->strategy->nullToStr(target);
            return 0;
        }
        target->flags &= ~VX4S_F_WRITE_CLEAR;
        if (src->curlen == 0) {
            target->curlen = 0;
            return padOrNull(target);
        }
        // count + 1 copies, counted without wrapping: a count near the top of
        // the range is bounded by the room, not by the arithmetic.
        int64_t copies = count == INT64_MAX ? INT64_MAX : count + 1;
        int64_t whole = 0;
        // The plain copy loop is used only if copies of the source's full declared length would
        // fit: maxlen 10 with count 3 needs 40 bytes. An overflowing product counts as not
        // fitting.
        bool fits = src->cei == target->cei && !__builtin_mul_overflow(src->maxlen, copies, &whole) &&
                    whole <= target->maxlen;
        if (fits) {
            int64_t need = mulSat(src->curlen, copies);
            if (target->alloclen < target->maxlen && target->alloclen < need)
                if (QZStatus st = growBL(target, need, kGrowFlags)) return st;
            int64_t room = roomOf(target);
            target->curlen = 0;
            for (int64_t i = 0; i < copies && target->curlen + src->curlen <= room; ++i) {
                std::memcpy(static_cast<char *>(target->s) + target->curlen, src->s, static_cast<size_t>(src->curlen));
                target->curlen += src->curlen;
            }
        } else {
            uint64_t each = 0;
            if (QZStatus st = src->strategy->estimateByteLen(src, target->cei, &each)) {
                nullQuiet(target);
                return st;
            }
            int64_t e = each > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(each);
            int64_t need = mulSat(e, copies);
            if (target->alloclen < target->maxlen && target->alloclen < need)
                if (QZStatus st = growBL(target, need, kGrowFlags)) return st;
            int64_t room = roomOf(target);
            // The first copy is written in the target's encoding; the others
            // repeat its bytes, and the last that does not fit is cut at a
            // character boundary. A first copy that was itself cut ends it.
            uint64_t w = 0;
            bool wasCut = false;
            if (QZStatus st = putPiece(src->s, src->curlen, src->cei, ctx, target->cei, target->s, room, cut, target,
                                       &w, &wasCut))
                return st;
            int64_t once = static_cast<int64_t>(w);
            target->curlen = once;
            // A first copy that wrote nothing would never fill the room, so once > 0 keeps a huge
            // count from looping without progress. With room 10 and once 4, copies land at 0 and
            // 4, and the last 2 bytes go through putPiece.
            for (int64_t i = 1; i < copies && !wasCut && once > 0 && target->curlen < room; ++i) {
                char *at = static_cast<char *>(target->s) + target->curlen;
                if (room - target->curlen >= once) {
                    // The source is the first copy, and at lies at or beyond its end, so the
                    // ranges never overlap.
                    std::memcpy(at, target->s, static_cast<size_t>(once));
                    target->curlen += once;
                    continue;
                }
                if (QZStatus st = putPiece(target->s, once, target->cei, ctx, target->cei, at, room - target->curlen,
                                           cut, target, &w))
                    return st;
                target->curlen += static_cast<int64_t>(w);
                break;
            }
        }
        fitToChars(target);
        return padOrNull(target);
    });
}

// ---- lists -------------------------------------------------------------------------

namespace {

struct ListPlan {
    int32_t cut = 0;
    bool mixed = false;
    bool any = false;   // a non-null piece exists
    int64_t total = 0;  // bytes of the pieces and separators
};

int64_t separatorLength(const _VX4String *sep) { return sep != nullptr && sep->curlen > 0 ? sep->curlen : 0; }

// The target itself may stand in the list: its text is read from a detached copy.
_VX4String *pieceOf(_VX4String *p, _VX4String *target, _VX4String *self) { return p == target ? self : p; }

// Appends one piece (or the separator) at the end of the target's text.
QZStatus appendPiece(const _VX4String *from, const void *bytes, int64_t n, bool fits, int64_t extra,
                     _VX4String *target, int32_t cut) {
    // With fits set, catList has already sized the buffer for the whole list. Otherwise each piece
    // is estimated and the buffer grown here, with extra asking for the next separator's space in
    // advance.
    if (n <= 0) return 0;
    VX4StringContext *ctx = target->context;
    if (!fits) {
        int64_t e = 0;
        if (QZStatus st = estimate(ctx, from->cei, bytes, n, target->cei, target, &e)) return st;
        int64_t need = addSat(addSat(target->curlen, e), extra);
        if (target->alloclen < target->maxlen && target->alloclen < need)
            if (QZStatus st = growBL(target, need, 0)) return st;
    }
    int64_t room = roomOf(target) - target->curlen;
    uint64_t w = 0;
    if (QZStatus st = putPiece(bytes, n, from->cei, ctx, target->cei, static_cast<char *>(target->s) + target->curlen,
                               room, cut, target, &w))
        return st;
    target->curlen += static_cast<int64_t>(w);
    return 0;
}

QZStatus catList(_VX4String *first, _VX4String *target, _VX4String *sep, uint32_t flags, int32_t count,
                 va_list args, _VX4String *self) {
    VX4StringContext *ctx = target->context;
    ListPlan plan;
    int64_t sepLen = separatorLength(sep);
    plan.cut = isVarying(target) && isVarying(first) && (sep == nullptr || isVarying(sep)) ? 0 : 1;
    plan.mixed = (sep != nullptr && sep->cei != first->cei) ||
                 (!(target->flags & VX4S_F_FLOATING) && target->cei != first->cei);
    va_list scan;
    va_copy(scan, args);
    for (int32_t i = -1; i < count; ++i) {
        _VX4String *p = i < 0 ? first : va_arg(scan, _VX4String *);
        if (i >= 0 && !isVarying(p)) plan.cut = 1;
        if (i >= 0 && p->cei != first->cei) plan.mixed = true;
        if (p->curlen >= 0) {
            plan.any = true;
            // Every non-null piece is counted with a separator, even an empty one that is skipped
            // later, so the total is an upper bound. Pieces of 3, 0 and 4 bytes with a 1-byte
            // separator count as 9, but 8 are written.
            plan.total = addSat(plan.total, addSat(p->curlen, sepLen));
        }
    }
    va_end(scan);
    if (sepLen > 0 && plan.total > 0) plan.total -= sepLen;
    int32_t resultCei = plan.mixed ? VX4STR_CEI_QZCHAR : first->cei;
    if ((target->flags & VX4S_F_FLOATING) && target->cei != resultCei)
        if (QZStatus st = takeCei(target, resultCei)) return st;
    // Comparing bytes with the character limit is strict on purpose: text that passes can exceed
    // neither limit. It has to follow takeCei, since the limit depends on the target's encoding.
    bool fits = !plan.mixed && plan.total <= maxChars(target);
    if (!plan.any) return bothNull(target);
    target->flags &= ~VX4S_F_WRITE_CLEAR;
    // The scan above must be finished by now, because the target may be in the list and its own
    // length is lost here. The second walk reads self instead, which also keeps the old encoding.
    target->curlen = 0;
    if (fits && target->alloclen < target->maxlen && target->alloclen < plan.total)
        if (QZStatus st = growBL(target, plan.total, fits && flags == 0 && sepLen == 0 ? kGrowFlags : 0)) return st;
    int64_t sepEstimate = 0;
    if (!fits && sepLen > 0 && sep->cei != target->cei)
        if (QZStatus st = estimate(ctx, sep->cei, sep->s, sepLen, target->cei, target, &sepEstimate)) return st;
    if (sepLen > 0 && sep->cei == target->cei) sepEstimate = sepLen;
    va_list walk;
    va_copy(walk, args);
    QZStatus result = 0;
    for (int32_t i = -1; i < count && result == 0; ++i) {
        _VX4String *p = pieceOf(i < 0 ? first : va_arg(walk, _VX4String *), target, self);
        if (p->curlen <= 0) continue;
        int64_t end = p->curlen, lead = 0;
        if (flags & 0x2u) end = trimmedEnd(p, p->curlen);
        if (flags & 0x1u)
            if ((result = leadingBlanks(p, end, &lead, target)) != 0) break;
        if (end - lead <= 0) continue;
        // A separator is written only between texts, so null, empty and fully trimmed pieces leave
        // no doubled one: 'a', '' and 'b' with ',' give 'a,b'.
        bool withSep = target->curlen > 0 && sepLen > 0;
        if (withSep)
            if ((result = appendPiece(sep, pieceOf(sep, target, self)->s, sepLen, fits, 0, target, plan.cut)) != 0)
                break;
        result = appendPiece(p, static_cast<const char *>(p->s) + lead, end - lead, fits,
                             withSep ? 0 : (sepLen > 0 ? sepEstimate : 0), target, plan.cut);
    }
    va_end(walk);
    if (result != 0) return result;
    fitToChars(target);
    return padOrNull(target);
}

}  // namespace

// Exactly count string pointers must follow count, which cannot be verified here. All of them are
// checked for null before the target's text is touched.
QZStatus catVA(_VX4String *first, _VX4String *target, _VX4String *separator, uint32_t flags, int32_t count, ...) {
    if (target == nullptr) return kInvalid;
    VX4StringContext *ctx = target->context;
    if (first == nullptr || count < 0) return mapStatus(ctx, kInvalid, "VX4StrCatVA", nullptr);
    va_list args;
    va_start(args, count);
    bool holdsTarget = first == target || separator == target;
    for (int32_t i = 0; i < count; ++i) {
        _VX4String *p = va_arg(args, _VX4String *);
        if (p == nullptr) {
            va_end(args);
            return mapStatus(ctx, kInvalid, "VX4StrCatVA", target);
        }
        if (p == target) holdsTarget = true;
    }
    va_end(args);
    // The target's own text is read from a copy: the list is written over it.
    _VX4String self;
    if (holdsTarget) {
        if (QZStatus st = detach(target, target, &self)) return st;
        // The first piece and the separator can be redirected to the copy here, but the variable
        // arguments cannot be rewritten, so pieceOf redirects those during the walk.
        if (separator == target) separator = &self;
        if (first == target) first = &self;
    }
    va_start(args, count);
    QZStatus st = catList(first, target, separator, flags, count, args, holdsTarget ? &self : nullptr);
    va_end(args);
    if (holdsTarget) dropDetached(target, &self);
    return st;
}

}  // namespace vx4s
