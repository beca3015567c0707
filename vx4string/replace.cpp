// Overwriting a run of characters of a string in place with another string's
// text, the target's tail moving to close or open the gap.
#include "vx4s_internal.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vx4s {

namespace {

// Characters in the string's text, counted from the text itself: the cached
// count is not trusted, it may be stale after a write.
QZStatus charsOf(const _VX4String *str, uint64_t *n) {
    *n = 0;
    if (str->curlen <= 0) return 0;
    if (str->flags & VX4S_F_SINGLE_BYTE) {
        *n = static_cast<uint64_t>(str->curlen);
        return 0;
    }
    if (str->cei == VX4STR_CEI_QZCHAR) {
        *n = static_cast<uint64_t>(str->curlen / 4);
        return 0;
    }
    if (str->smh == nullptr) return kInvalid;
    return str->smh->qznlsNumChars(str->smh, str->s, str->curlen, 0, n);
}

// Bytes of the first `chars` characters of the string (chars below its count).
QZStatus leadingBytes(_VX4String *str, int64_t chars, int64_t *bytes) {
    if (str->flags & VX4S_F_SINGLE_BYTE) {
        *bytes = chars < str->curlen ? chars : str->curlen;
        return 0;
    }
    if (str->cei == VX4STR_CEI_QZCHAR) {
        *bytes = chars < str->curlen / 4 ? chars * 4 : str->curlen - str->curlen % 4;
        return 0;
    }
    uint64_t offset = 0;
    uint64_t n = 0;
    // The locator counts in 32 bits: clamp rather than keep the low bits.
    int32_t c = chars > INT32_MAX ? INT32_MAX : static_cast<int32_t>(chars);
    if (QZStatus st = VX4StrLocateSubStrMBCS(str, 1, c, &offset, &n)) return st;
    *bytes = static_cast<int64_t>(n);
    return 0;
}

}  // namespace

QZStatus replaceSubStr(_VX4String *source, int64_t position, int64_t count, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    target->flags &= ~VX4S_F_WRITE_CLEAR;
    VX4StringContext *ctx = target->context;
    int64_t capChars = target->maxlen / static_cast<int64_t>(maxBytes(target));
    if (position < 1 || count < 0 || position > capChars) {
        reportInvalidArgument(ctx);
        return kInvalid;
    }
    if (source == nullptr || source->curlen < 0 || target->curlen < 0) return target->strategy->nullToStr(target);
    // Nothing is written past the declared length: no more characters are
    // replaced than the capacity holds from the position on.
    if (count > capChars - position + 1) count = capChars - position + 1;
    int64_t unit = static_cast<int64_t>(unitWidth(target));
    int32_t cut = (source->flags & VX4S_F_VARYING) && (target->flags & VX4S_F_VARYING) ? 0 : 1;

    uint64_t sourceChars = 0;
    uint64_t targetChars = 0;
    if (QZStatus st = charsOf(source, &sourceChars)) return mapStatus(ctx, st, "qznlsNumChars", target);
    if (QZStatus st = charsOf(target, &targetChars)) return mapStatus(ctx, st, "qznlsNumChars", target);

    int64_t sourceBytes = source->curlen;
    int64_t used = sourceChars < static_cast<uint64_t>(count) ? static_cast<int64_t>(sourceChars) : count;
    if (used < static_cast<int64_t>(sourceChars))
        if (QZStatus st = leadingBytes(source, used, &sourceBytes)) return mapStatus(ctx, st, nullptr, target);
    int64_t padBytes = unit * (count - used);

    QZNls *nls = ctx->nls;
    bool sameCei = source->cei == target->cei;
    bool transcode = !sameCei && nls->qznlsNeedsTranscode(nls, source->cei, target->cei, 0);
    int64_t room = transcode ? static_cast<int64_t>(maxBytes(target)) * used : sourceBytes;

    // Where the replacement goes and what of the target it takes the place of.
    int64_t head = 0, gap = 0, removed = 0;
    if (static_cast<uint64_t>(position) <= targetChars) {
        if (target->flags & VX4S_F_SINGLE_BYTE) {
            head = position - 1;
            removed = target->curlen - head < count ? target->curlen - head : count;
        } else if (target->cei == VX4STR_CEI_QZCHAR) {
            head = (position - 1) * 4;
            removed = target->curlen - head < count * 4 ? target->curlen - head : count * 4;
        } else {
            uint64_t offset = 0, n = 0;
            int32_t c = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
            if (QZStatus st = VX4StrLocateSubStrMBCS(target, position, c, &offset, &n))
                return mapStatus(ctx, st, nullptr, target);
            head = static_cast<int64_t>(offset);
            removed = static_cast<int64_t>(n);
        }
    } else {
        head = target->curlen;
        gap = (position - static_cast<int64_t>(targetChars) - 1) * unit;
    }
    int64_t tail = target->curlen - head - removed;
    if (tail < 0) tail = 0;

    // The result is put together in a block of its own, so a target that is
    // also the source is read whole before it changes.
    uint64_t total = 0;
    for (int64_t part : {head, gap, room, padBytes, tail}) {
        if (part < 0 || __builtin_add_overflow(total, static_cast<uint64_t>(part), &total) ||
            total > static_cast<uint64_t>(INT64_MAX))
            return mapStatus(ctx, kNoMem, nullptr, target);
    }
    QZTP *tp = nullptr;
    if (transcode)
        if (QZStatus st = findPipeline(ctx, source->cei, target->cei, target, &tp)) return st;
    QZPool *pool = target->pool;
    char *block = pool != nullptr ? static_cast<char *>(pool->qzmAlloc(pool, total == 0 ? 1 : total, 0)) : nullptr;
    if (block == nullptr) return mapStatus(ctx, kNoMem, nullptr, target);
    // A status that maps to a long jump leaves the block to its pool.
    auto fail = [&](uint32_t st, const char *name) -> uint32_t {
        uint32_t r = mapStatus(ctx, st, name, target);
        if (r != 0) pool->qzmRelease(pool, block);
        return r;
    };
    const char *old = static_cast<const char *>(target->s);
    if (head > 0) std::memcpy(block, old, static_cast<size_t>(head));
    uint64_t filled = 0;
    if (QZStatus st = fillBlanks(target, block + head, gap, &filled))
        if (uint32_t r = fail(st, "qznlsBlankPad")) return r;
    if (filled > static_cast<uint64_t>(gap)) filled = static_cast<uint64_t>(gap);
    int64_t at = head + static_cast<int64_t>(filled);

    uint64_t written = 0;
    if (sourceBytes <= 0) {
        written = 0;
    } else if (sameCei) {
        std::memcpy(block + at, source->s, static_cast<size_t>(sourceBytes));
        written = static_cast<uint64_t>(sourceBytes);
    } else if (!transcode) {
        QZStatus st = target->smh->qznlsMove(target->smh, source->s, sourceBytes, block + at, room, &written,
                                             static_cast<uint32_t>(cut));
        if (uint32_t r = fail(st, "qznlsMove")) return r;
    } else {
        QZTPOptions options{};
        options.flags = static_cast<uint32_t>(cut);
        QZStatus st = tp->qznlsTranscodeByTP(tp, source->s, static_cast<uint64_t>(sourceBytes), block + at,
                                             static_cast<uint64_t>(room), &written, &options);
        if (st == QZ_OK && options.result != 0)
            st = (options.result & 0x1u) ? QZ_NLS_UNMAPPABLE : (options.result & 0x2u) ? QZ_NLS_CUT : 0x803FE806u;
        if (uint32_t r = fail(st, "qznlsTranscodeByTP")) return r;
    }
    if (written > static_cast<uint64_t>(room)) written = static_cast<uint64_t>(room);
    at += static_cast<int64_t>(written);
    if (QZStatus st = fillBlanks(target, block + at, padBytes, &filled))
        if (uint32_t r = fail(st, "qznlsBlankPad")) return r;
    if (filled > static_cast<uint64_t>(padBytes)) filled = static_cast<uint64_t>(padBytes);
    at += static_cast<int64_t>(filled);
    if (tail > 0) std::memcpy(block + at, old + head + removed, static_cast<size_t>(tail));
    at += tail;

    // The result never ends past the declared length: fixed-width text is
    // cut here, other text at a character boundary by the assignment.
    int64_t length = at;
    int64_t hint = INT64_MAX;
    if ((target->flags & VX4S_F_SINGLE_BYTE) || target->cei == VX4STR_CEI_QZCHAR) {
        int64_t limit = target->maxlen - target->maxlen % unit;
        if (length > limit) length = limit;
        hint = length / unit;
    }
    QZStatus st = charToStrWithHint(block, length, target->cei, hint, cut, target, 1);
    pool->qzmRelease(pool, block);
    return st;
}

}  // namespace vx4s
