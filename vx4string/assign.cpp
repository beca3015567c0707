// Assigning into a string: the one routine that copies, moves or transcodes
// text into a target (sizing, cutting at a character boundary, padding), and
// the table slots that bring their source to it.
#include "vx4s_internal.h"

#include <qzed_conv.h>
#include <qzed_decimal.h>
#include <qzks_kernel.h>

#include <cmath>
#include <cstring>

namespace vx4s {

namespace {

bool sameObjectBuffer(const void *source, int64_t bytes, const _VX4String *target) {
    if (source == nullptr || target->s == nullptr || bytes <= 0 || target->alloclen <= 0) return false;
    auto *p = static_cast<const char *>(source);
    auto *s = static_cast<const char *>(target->s);
    return p < s + target->alloclen && s < p + bytes;
}

// Byte offset after `chars` characters of a source text.
int64_t cutSource(QZSMH *smh, const void *source, int64_t bytes, int64_t chars) {
    qznlsStr cursor{};
    cursor.text = static_cast<uint8_t *>(const_cast<void *>(source));
    cursor.length = bytes;
    cursor.capacity = bytes;
    cursor.position = bytes == 0 ? QZ_CURSOR_NO_CHAR : 0;
    int64_t at = smh->qznlsCursorAdvance(smh, &cursor, chars);
    return at < 0 || at > bytes ? bytes : at;
}

QZStatus padIfShort(_VX4String *target) {
    if (!(target->flags & VX4S_F_VARYING) && target->curlen >= 0 && target->curlen < target->maxlen) {
        QZStatus st = target->strategy->blankPad(target);
        if (st != 0) nullQuiet(target);
        return st;
    }
    return 0;
}

QZStatus assign(const void *source, int64_t sourceBytes, int32_t sourceCei, int64_t hint, int32_t cut,
                _VX4String *target) {
    VX4StringContext *ctx = target->context;
    int64_t chars = target->maxlen / static_cast<int64_t>(maxBytes(target));
    bool sameCei = sourceCei == target->cei;
    // A piece of a code unit at the end of text in the target's own encoding
    // is no character: copied, it would leave the text and its padding off
    // the unit boundary.
    if (sameCei && sourceBytes > 0 && !(target->flags & VX4S_F_SINGLE_BYTE))
        sourceBytes -= sourceBytes % static_cast<int64_t>(unitWidth(target));
    int64_t room = target->alloclen < target->maxlen ? target->alloclen : target->maxlen;
    if (sameCei && hint <= chars && sourceBytes <= target->maxlen) {
        target->flags &= ~VX4S_F_WRITE_CLEAR;
        if (target->maxlen > target->alloclen && sourceBytes > target->alloclen)
            if (QZStatus st = growBL(target, sourceBytes, 0x40000000u)) return st;
        if (sourceBytes > 0) std::memcpy(target->s, source, static_cast<size_t>(sourceBytes));
        target->curlen = sourceBytes;
        return padIfShort(target);
    }
    target->flags &= ~VX4S_F_WRITE_CLEAR;
    if (sourceBytes < 0) sourceBytes = 0;
    if (chars < hint && !(target->flags & VX4S_F_SINGLE_BYTE) && sourceBytes > 0) {
        const VX4CeiEntry *se = nullptr;
        if (QZStatus st = ensureEntry(ctx, sourceCei, target, &se)) return st;
        bool whole = (se->properties->maxBytesPerChar == 1 && sourceBytes <= chars) ||
                     (sourceCei == VX4STR_CEI_QZCHAR && sourceBytes / 4 <= chars);
        if (!whole) sourceBytes = cutSource(se->smh, source, sourceBytes, chars);
    }
    QZNls *nls = ctx->nls;
    bool transcode = !sameCei && nls->qznlsNeedsTranscode(nls, sourceCei, target->cei, 0);
    if (target->maxlen > target->alloclen) {
        uint64_t need = static_cast<uint64_t>(sourceBytes);
        // Into one byte a character, no source character gives more bytes
        // than it takes: a room of the source's bytes needs no estimate.
        bool bounded = (target->flags & VX4S_F_SINGLE_BYTE) && sourceBytes <= target->alloclen;
        if (transcode && !bounded) {
            QZStatus st = nls->qznlsByteEstimate(nls, sourceCei, source, static_cast<uint64_t>(sourceBytes),
                                                 target->cei, &need);
            if (uint32_t r = mapStatus(ctx, st, "qznlsByteEstimate", target)) return r;
        }
        int64_t want = need > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(need);
        if (target->alloclen < want)
            if (QZStatus st = growBL(target, want, 0x40000000u)) return st;
        room = target->alloclen < target->maxlen ? target->alloclen : target->maxlen;
    }
    uint64_t written = 0;
    if (sourceBytes <= 0) {
        written = 0;
    } else if (sameCei && sourceBytes <= room) {
        std::memcpy(target->s, source, static_cast<size_t>(sourceBytes));
        written = static_cast<uint64_t>(sourceBytes);
    } else if (!transcode) {
        QZStatus st = target->smh->qznlsMove(target->smh, source, sourceBytes, target->s, room, &written,
                                             static_cast<uint32_t>(cut));
        if (uint32_t r = mapStatus(ctx, st, "qznlsMove", target)) return r;
    } else {
        QZTP *tp = nullptr;
        if (QZStatus st = findPipeline(ctx, sourceCei, target->cei, target, &tp)) return st;
        QZTPOptions options{};
        options.flags = static_cast<uint32_t>(cut);
        QZStatus st = tp->qznlsTranscodeByTP(tp, source, static_cast<uint64_t>(sourceBytes), target->s,
                                             static_cast<uint64_t>(room), &written, &options);
        if (st == QZ_OK && options.result != 0)
            st = (options.result & 0x1u) ? QZ_NLS_UNMAPPABLE : (options.result & 0x2u) ? QZ_NLS_CUT : 0x803FE806u;
        if (uint32_t r = mapStatus(ctx, st, "qznlsTranscodeByTP", target)) return r;
    }
    // Nothing the kernel reports can lie beyond the room it was given.
    if (written > static_cast<uint64_t>(room)) written = static_cast<uint64_t>(room);
    target->curlen = static_cast<int64_t>(written);
    return padIfShort(target);
}

}  // namespace

QZStatus charToStrWithHint(const void *source, int64_t sourceBytes, int32_t sourceCei, int64_t hint, int32_t cut,
                           _VX4String *target, uint8_t keep) {
    if (target == nullptr) return kInvalid;
    VX4StringContext *ctx = target->context;
    if ((target->flags & VX4S_F_FLOATING) && sourceCei != target->cei && !(keep & 1)) {
        const VX4CeiEntry *e = nullptr;
        if (QZStatus st = ensureEntry(ctx, sourceCei, target, &e)) return st;
        takeEntry(target, sourceCei, e);
    }
    if (sourceBytes < 0) {
        target->strategy->nullToStr(target);
        return 0;
    }
    if (source == nullptr && sourceBytes > 0) return mapStatus(ctx, kInvalid, "VX4CharToStrWithHint", target);
    // Text that lies in the target's own buffer would move under a growth:
    // it goes through a copy of its own.
    if (sameObjectBuffer(source, sourceBytes, target)) {
        QZPool *pool = target->pool;
        void *copy = pool->qzmAlloc(pool, static_cast<uint64_t>(sourceBytes), 0);
        if (copy == nullptr) return mapStatus(ctx, kNoMem, nullptr, target);
        std::memcpy(copy, source, static_cast<size_t>(sourceBytes));
        QZStatus st = assign(copy, sourceBytes, sourceCei, hint, cut, target);
        pool->qzmRelease(pool, copy);
        return st;
    }
    return assign(source, sourceBytes, sourceCei, hint, cut, target);
}

QZStatus charToStr(const void *bytes, int64_t length, int32_t cei, _VX4String *target) {
    return charToStrWithHint(bytes, length, cei, length, 1, target, 0);
}

QZStatus qzcharToStr(const QZChar *text, int64_t count, _VX4String *target) {
    if (count > INT64_MAX / 4) return mapStatus(target != nullptr ? target->context : nullptr, kInvalid,
                                                "VX4QZCharToStr", target);
    return charToStrWithHint(text, count < 0 ? count : count * 4, VX4STR_CEI_QZCHAR, count, 1, target, 0);
}

QZStatus qzstringToStr(QZString *string, _VX4String *target) {
    if (string == nullptr) return qzcharToStr(nullptr, -1, target);
    return qzcharToStr(string->text, static_cast<int64_t>(string->length), target);
}

namespace {

int64_t hintOf(const _VX4String *source) {
    if (source->flags & VX4S_F_SINGLE_BYTE) return source->curlen;
    if (source->cei == VX4STR_CEI_QZCHAR) return source->curlen / 4;
    int64_t hint = source->maxlen / static_cast<int64_t>(maxBytes(source));
    if (source->curlen < hint) hint = source->curlen;
    if ((source->flags & VX4S_F_COUNT_KNOWN) == VX4S_F_COUNT_KNOWN && source->cachelen >= 0 &&
        source->cachelen < hint)
        hint = source->cachelen;
    return hint;
}

int32_t cutFlag(const _VX4String *a, const _VX4String *b) {
    return (a->flags & VX4S_F_VARYING) && (b->flags & VX4S_F_VARYING) ? 0 : 1;
}

}  // namespace

QZStatus copy(_VX4String *source, _VX4String *target) {
    if (source == target) return 0;
    if (source == nullptr || target == nullptr) return kInvalid;
    // The QZChar cache route gives the same text; until the cache exists the
    // text itself is taken.
    const bool counted = (source->flags & VX4S_F_COUNT_KNOWN) == VX4S_F_COUNT_KNOWN && source->cachelen >= 0;
    const int64_t count = source->cachelen, bytes = source->curlen;
    QZStatus st = charToStrWithHint(source->s, source->curlen, source->cei, hintOf(source), cutFlag(source, target),
                                    target, 0);
    // The same bytes in the same encoding hold the same count of characters.
    if (st == 0 && counted && bytes >= 0 && target->curlen == bytes && target->cei == source->cei) {
        target->cachelen = count;
        target->flags |= VX4S_F_COUNT_KNOWN | (source->flags & VX4S_F_CHECKED);
    }
    return st;
}

QZStatus transcode(_VX4String *source, int32_t cei, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    VX4StringContext *ctx = target->context;
    if (source == nullptr || (!(target->flags & VX4S_F_FLOATING) && target->cei != cei)) {
        reportInvalidArgument(ctx);
        return kInvalid;
    }
    if (source == target) {
        if (target->cei == cei) return 0;
        reportInvalidArgument(ctx);
        return kInvalid;
    }
    int64_t hint = hintOf(source);
    if (target->cei != cei) {
        const VX4CeiEntry *e = nullptr;
        if (QZStatus st = ensureEntry(ctx, cei, target, &e)) return st;
        takeEntry(target, cei, e);
    }
    return charToStrWithHint(source->s, source->curlen, source->cei, hint, cutFlag(source, target), target, 1);
}

QZStatus floatToStr(double value, int8_t indicator, _VX4String *target) {
    static const char32_t kMissing[] = U"_.ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    VX4StringContext *ctx = target->context;
    if (indicator < 0) {
        if (!(target->flags & VX4S_F_ANSI) && indicator >= -89 && indicator <= -62)
            return qzcharToStr(&kMissing[indicator + 89], 1, target);
        target->strategy->nullToStr(target);
        return 0;
    }
    if (std::isnan(value)) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        uint32_t code = static_cast<uint32_t>(-static_cast<int32_t>((bits >> 40) & 0xff)) & 0xff;
        // Codes 1 to 28 are the special missing values; any other NaN is the
        // standard missing value ".".
        QZChar c = code == 1 ? U'_' : (code >= 3 && code <= 28) ? static_cast<QZChar>(code + 62) : U'.';
        return qzcharToStr(&c, 1, target);
    }
    QZChar text[100];
    uint64_t length = 0;
    QZStatus st = ctx->locale->qznlsLocaleDoubleFormat(ctx->locale, value, 32, 0, QZ_FMT_BEST, text, 100, &length);
    if (uint32_t r = mapStatus(ctx, st, "qznlsLocaleDoubleFormat", target)) return r;
    if (length > 100) length = 100;
    uint64_t lead = 0;
    while (lead < length && text[lead] == U' ') ++lead;
    return qzcharToStr(text + lead, static_cast<int64_t>(length - lead), target);
}

namespace {

// 0 when both ends vary (a descriptor with a pool into a VARCHAR target).
int32_t descCut(const QZPool *pool, const _VX4String *target) {
    return pool != nullptr && (target->flags & VX4S_F_VARYING) ? 0 : 1;
}

// A floating target takes cei before bytes that are already in it arrive.
QZStatus switchTo(_VX4String *target, int32_t cei, bool *switched) {
    *switched = false;
    if (!(target->flags & VX4S_F_FLOATING) || target->cei == cei) return 0;
    const VX4CeiEntry *e = nullptr;
    if (QZStatus st = ensureEntry(target->context, cei, target, &e)) return st;
    takeEntry(target, cei, e);
    *switched = true;
    return 0;
}

QZStatus noDescriptor(_VX4String *target, const char *name) {
    return mapStatus(target->context, kInvalid, name, target);
}

}  // namespace

QZStatus qzedscStrToStr(QZEDSC_CHARSTRING *desc, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    if (desc == nullptr) return noDescriptor(target, "VX4QZEDSCStrToStr");
    return charToStrWithHint(desc->s, desc->curlen, static_cast<int32_t>(desc->outcei), desc->curlen,
                             descCut(desc->pool, target), target, 0);
}

QZStatus qzedsbStrToStr(QZEDSC_CHARSTRING *desc, int32_t cei, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    if (desc == nullptr) return noDescriptor(target, "VX4QZEDSBStrToStr");
    bool switched = false;
    if (QZStatus st = switchTo(target, cei == 0 ? VX4STR_CEI_QZCHAR : cei, &switched)) return st;
    // The bytes are taken as they are, in the target's own encoding; a piece
    // of a code unit at the end is not a character and is left out.
    int64_t bytes = desc->curlen;
    if (bytes > 0) bytes -= bytes % static_cast<int64_t>(unitWidth(target));
    return charToStrWithHint(desc->s, bytes, target->cei, bytes, descCut(desc->pool, target), target, 1);
}

QZStatus qzedsStrToStr(QZEDSC_STRING *desc, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    if (desc == nullptr) return noDescriptor(target, "VX4QZEDSStrToStr");
    // The descriptor's text is QZChar; its outcei is the encoding it is meant
    // to take, which a floating target adopts (0 names none).
    int32_t out = static_cast<int32_t>(desc->outcei);
    bool switched = false;
    if (out != 0 && out != VX4STR_CEI_QZCHAR)
        if (QZStatus st = switchTo(target, out, &switched)) return st;
    int64_t count = desc->curlen;
    if (count > INT64_MAX / 4) return noDescriptor(target, "VX4QZEDSStrToStr");
    return charToStrWithHint(desc->s, count < 0 ? count : count * 4, VX4STR_CEI_QZCHAR, count,
                             descCut(desc->pool, target), target, switched ? 1 : 0);
}

QZStatus decSextToStr(int32_t precision, int32_t scale, decsext *value, int8_t indicator, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    // Every negative indicator (null or a missing value) is null here: it
    // never formats as a number.
    if (indicator < 0 || value == nullptr) {
        target->strategy->nullToStr(target);
        return 0;
    }
    VX4StringContext *ctx = target->context;
    // The block's decimal context belongs to the thread that owns the block;
    // any other thread formats with a fresh context of its own.
    QZEDSC_EXEC *block = ctx->exec;
    QZEDSC_EXEC local;
    QZEDSC_EXEC *root = qzed_getgcb(block);
    QZHandle *h = Exported_QZHandle;
    if (root == nullptr || root->thread == nullptr || h == nullptr || h->qzThreadSelf(h) != root->thread) {
        std::memset(&local, 0, sizeof local);
        auto *mine = reinterpret_cast<QZDecnmContext *>(&local.decContext);
        qzed_InitDecContext(ctx->owner, mine);
        // The program's rounding mode holds on every thread.
        if (block != nullptr) mine->round = reinterpret_cast<const QZDecnmContext *>(&block->decContext)->round;
        block = &local;
    }
    QZChar text[100];
    int64_t n = qzed_decsexttoqzcharround(ctx->owner, block, precision, scale, value, indicator, text, 100, 0);
    // A value that cannot be formatted was reported by the decimal routine;
    // the target is null rather than empty.
    if (n <= 0) {
        target->strategy->nullToStr(target);
        return 0;
    }
    return qzcharToStr(text, n > 100 ? 100 : n, target);
}

QZStatus intToStr(int64_t value, int8_t indicator, _VX4String *target) {
    VX4StringContext *ctx = target->context;
    if (indicator < 0) {
        target->strategy->nullToStr(target);
        return 0;
    }
    QZChar text[100];
    uint64_t length = 0;
    QZStatus st = ctx->locale->qznlsLocaleIntmaxFormat(ctx->locale, value, 0, 1, 0, text, 100, &length);
    if (uint32_t r = mapStatus(ctx, st, "qznlsLocaleIntmaxFormat", target)) return r;
    if (length > 100) length = 100;
    return qzcharToStr(text, static_cast<int64_t>(length), target);
}

namespace {

// A date, time or timestamp is written by the descriptor conversions into a
// fixed descriptor on the stack, whose text then goes to the target. A value
// the conversion leaves null (out of range, unformattable) makes the target
// null, never blanks.
template <typename Value, typename Fill>
QZStatus clockToStr(const void *value, int8_t indicator, _VX4String *target, Fill fill) {
    if (target == nullptr) return kInvalid;
    if (indicator < 0 || value == nullptr) {
        target->strategy->nullToStr(target);
        return 0;
    }
    VX4StringContext *ctx = target->context;
    QZChar text[100];
    QZEDSC_STRING d;
    qzed_strinit(ctx->owner, ctx->exec, QZ_CEI_QZCHAR, nullptr, text, 0, 100, 100, &d);
    d.curlen = -1;
    fill(ctx->owner, const_cast<Value *>(static_cast<const Value *>(value)), indicator, &d);
    if (d.curlen < 0) {
        target->strategy->nullToStr(target);
        return 0;
    }
    return qzcharToStr(text, d.curlen > 100 ? 100 : d.curlen, target);
}

}  // namespace

QZStatus dateToStr(const void *date, int8_t indicator, _VX4String *target) {
    return clockToStr<tagQZTS_DATE_STRUCT>(date, indicator, target, qzed_datetostr);
}

QZStatus timeToStr(const void *time, int8_t indicator, _VX4String *target) {
    return clockToStr<tagQZTS_TIMESTAMP_STRUCT>(time, indicator, target, qzed_timetostr);
}

QZStatus timeStampToStr(const void *stamp, int8_t indicator, _VX4String *target) {
    return clockToStr<tagQZTS_TIMESTAMP_STRUCT>(stamp, indicator, target, qzed_timestamptostr);
}

}  // namespace vx4s
