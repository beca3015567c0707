// Taking characters by position and count out of a string, and finding the
// bytes of a run of characters in a multi-byte string.
#include "vx4s_internal.h"

#include <cstdint>
#include <cstring>

namespace vx4s {

namespace {

// The kernel's cursor counts in 32 bits; a larger count is capped rather than
// cut to its low bits, which would land on an unrelated character.
int64_t capCount(int64_t n) { return n > INT32_MAX ? INT32_MAX : n; }

// Characters a substring may walk past before its text's QZChar copy pays.
constexpr int64_t kNearWalk = 4096;

// ---- well-formed UTF-8 --------------------------------------------------------
// Every byte that is not a continuation byte starts a character: characters
// are counted eight bytes at a time, with no call per character.

constexpr uint64_t kLowBits = 0x0101010101010101ull;

inline bool continues(uint8_t b) { return (b & 0xC0) == 0x80; }

// The bytes of the word that start a character. The continuation bytes,
// one bit each at the bottom of their byte, are summed into the top byte by
// one multiplication (the build may not assume a population count).
inline int starts(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return 8 - static_cast<int>((((w >> 7) & ~(w >> 6) & kLowBits) * kLowBits) >> 56);
}

// From a character's start (or the end) at `at`, past *left characters: the
// start of the next one, or n with *left the characters there were not.
int64_t forward(const uint8_t *p, int64_t at, int64_t n, int64_t *left) {
    int64_t k = *left;
    while (k > 0 && n - at >= 8) {
        const int s = starts(p + at);
        if (s > k) break;
        k -= s;
        at += 8;
    }
    for (; at < n; ++at)
        if (!continues(p[at]) && k-- == 0) break;
    *left = k < 0 ? 0 : k;
    return at;
}

// From a character's start (or the end) at `at`, back `back` characters
// (fewer lie before it only at the start of the text).
int64_t backward(const uint8_t *p, int64_t at, int64_t back) {
    // More characters are wanted than a word can start: it is passed whole,
    // and the character its first byte belongs to is counted later.
    while (back > 8 && at >= 8) {
        back -= starts(p + at - 8);
        at -= 8;
    }
    while (back > 0 && at > 0)
        if (!continues(p[--at])) --back;
    return at;
}

// locate() for a well-formed UTF-8 text (not empty, position within 32
// bits): the same answers and cursor, found without the string manager.
QZStatus locateChecked(_VX4String *str, int64_t position, int64_t length, uint64_t *offset, uint64_t *bytes,
                       int64_t *chars, bool keepStart) {
    const uint8_t *p = static_cast<const uint8_t *>(str->s);
    const int64_t n = str->curlen, to = position - 1;
    int64_t fromChars = 0, fromAt = 0;
    if ((str->flags & VX4S_F_CURSOR) && int64_t{str->cursorBytes} <= n) {
        fromChars = str->cursorChars;
        fromAt = str->cursorBytes;
    }
    int64_t at;
    if (fromChars <= to) {
        int64_t left = to - fromChars;
        at = forward(p, fromAt, n, &left);
        if (left > 0) return QZ_NLS_BEYOND_END;
    } else if (fromChars - to <= to) {
        at = backward(p, fromAt, fromChars - to);
    } else {
        int64_t left = to;
        at = forward(p, 0, n, &left);
    }
    if (at >= n) return QZ_NLS_BEYOND_END;
    *offset = static_cast<uint64_t>(at);
    int64_t left = capCount(length);
    int64_t end = forward(p, at, n, &left);
    // Running off the end, or stopping exactly at it, takes the rest.
    if (left > 0 || end >= n) {
        end = n;
        if (keepStart) keepCursor(str, to, at);
    } else {
        if (keepStart) keepCursor(str, to, at);
        else keepCursor(str, to + capCount(length), end);
        if (chars != nullptr) *chars = capCount(length);
    }
    *bytes = static_cast<uint64_t>(end - at);
    return 0;
}

// The bytes of `length` characters from `position`; *chars (when given) the
// characters they hold when the walk stopped short of the end, else -1.
QZStatus locate(_VX4String *str, int64_t position, int64_t length, uint64_t *offset, uint64_t *bytes,
                int64_t *chars = nullptr) {
    if (chars != nullptr) *chars = -1;
    if (str == nullptr || offset == nullptr || bytes == nullptr || position < 1 || length < 0) return kInvalid;
    int64_t curlen = str->curlen < 0 ? 0 : str->curlen;
    qznlsStr cursor{};
    cursor.text = static_cast<uint8_t *>(str->s);
    cursor.length = curlen;
    cursor.capacity = curlen;
    cursor.position = curlen == 0 ? QZ_CURSOR_NO_CHAR : 0;
    QZSMH *smh = str->smh;
    const bool utf8 = str->cei == QZ_CEI_UTF8, hasCursor = (str->flags & VX4S_F_CURSOR) != 0;
    // A UTF-8 piece that begins before the cursor keeps its own start as the
    // cursor, not its end: slices taken backward a little at a time then
    // step back a few characters each, not the whole piece and more.
    const bool keepStart = utf8 && hasCursor && position - 1 < str->cursorChars;
    if (utf8 && (str->flags & VX4S_F_CHECKED) && curlen > 0 && position - 1 <= INT32_MAX && str->s != nullptr)
        return locateChecked(str, position, length, offset, bytes, chars, keepStart);
    if (curlen != 0) {
        // No string holds more characters than the cursor can count.
        if (position - 1 > INT32_MAX || smh == nullptr) return QZ_NLS_BEYOND_END;
        // A seek starts where the last substring ended when that lies before
        // it: slices taken in order each cost their own characters.
        int32_t origin = QZ_CURSOR_START;
        int64_t n = position - 1;
        // In UTF-8 a seek also steps back from it when that is near.
        const bool near = str->cursorChars <= n || (utf8 && str->cursorChars - n <= kNearWalk + 4 * capCount(length));
        if (hasCursor && near && int64_t{str->cursorBytes} <= curlen) {
            cursor.charIndex = str->cursorChars;
            cursor.position = int64_t{str->cursorBytes} == curlen ? QZ_CURSOR_NO_CHAR
                                                                  : static_cast<int32_t>(str->cursorBytes);
            origin = QZ_CURSOR_CURRENT;
            n -= str->cursorChars;
        }
        if (smh->qznlsCursorSeek(smh, &cursor, origin, n, 0) == QZ_CURSOR_PAST_END) return QZ_NLS_BEYOND_END;
    }
    if (cursor.position < 0 || cursor.position > curlen) return QZ_NLS_BEYOND_END;
    int64_t at = cursor.position;
    *offset = static_cast<uint64_t>(at);
    if (curlen == 0) {
        *bytes = 0;
        return 0;
    }
    int64_t end = smh->qznlsCursorSeek(smh, &cursor, QZ_CURSOR_CURRENT, capCount(length), 0);
    // Running off the end, or stopping exactly at it, takes the rest.
    if (end < at || end > curlen || cursor.position < 0) {
        end = curlen;
        if (keepStart) keepCursor(str, position - 1, at);
    } else {
        if (keepStart) keepCursor(str, position - 1, at);
        else keepCursor(str, position - 1 + capCount(length), end);
        if (chars != nullptr) *chars = capCount(length);
    }
    *bytes = static_cast<uint64_t>(end - at);
    return 0;
}

// Whether reaching position would walk far more characters than the piece
// holds: it lies far beyond the cursor or before it (UTF-8 steps back from
// the cursor too; a first substring walks from the start, which also leaves
// a cursor for the next).
bool farFromCursor(const _VX4String *str, int64_t position, int64_t length) {
    const int64_t near = kNearWalk + 4 * capCount(length), to = position - 1;
    const bool utf8 = str->cei == QZ_CEI_UTF8;
    if (!(str->flags & VX4S_F_CURSOR)) return !utf8 && to > near;
    const int64_t from = str->cursorChars;
    if (from <= to) return to - from > near;
    if (utf8 && from - to <= near) return false;
    // A cursor at the end is the count's, not a walk's: a substring far
    // before it is a first one.
    if (int64_t{str->cursorBytes} == str->curlen) return !utf8 && to > near;
    return to > near;
}

}  // namespace

void keepCursor(_VX4String *str, int64_t chars, int64_t at) {
    if (chars < 0 || chars > INT32_MAX || at < 0 || at > INT32_MAX) return;
    str->cursorChars = static_cast<int32_t>(chars);
    str->cursorBytes = static_cast<uint32_t>(at);
    str->flags |= VX4S_F_CURSOR;
}

QZStatus subStr(_VX4String *source, int64_t position, int64_t length, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    if (source == nullptr || position < 1 || length < 0) {
        reportInvalidArgument(target->context);
        return kInvalid;
    }
    if (source->curlen < 0) return target->strategy->nullToStr(target);
    int32_t cut = (source->flags & VX4S_F_VARYING) && (target->flags & VX4S_F_VARYING) ? 0 : 1;
    if (source->curlen < position) {
        target->strategy->nullToStr(target);
        return QZ_NLS_BEYOND_END;
    }
    uint64_t offset = 0;
    uint64_t bytes = 0;
    int64_t pieceChars = -1;  // the piece's characters when known
    // One byte a character, or a text whose count of characters (known since
    // its last write) is its count of bytes: positions are byte offsets.
    const bool bytewise = (source->flags & VX4S_F_SINGLE_BYTE) ||
                          ((source->flags & VX4S_F_COUNT_KNOWN) == VX4S_F_COUNT_KNOWN &&
                           source->cachelen == source->curlen);
    if (bytewise) {
        offset = static_cast<uint64_t>(position - 1);
        int64_t rest = source->curlen - position + 1;
        bytes = static_cast<uint64_t>(length < rest ? length : rest);
    } else if (source->cei == VX4STR_CEI_QZCHAR) {
        // Four bytes a character: no walk either.
        int64_t chars = source->curlen / 4;
        if (position > chars) {
            target->strategy->nullToStr(target);
            return QZ_NLS_BEYOND_END;
        }
        offset = static_cast<uint64_t>(position - 1) * 4;
        int64_t rest = chars - position + 1;
        bytes = static_cast<uint64_t>(length < rest ? length : rest) * 4;
    } else if (farFromCursor(source, position, length) && !(source->flags & VX4S_F_FLOATING)) {
        // A long walk (backwards, or far ahead): the text's copy in QZChars,
        // made once until its next write, reaches any position at once.
        if (!(source->flags & VX4S_F_CACHE_VALID))
            if (QZStatus st = cacheData(source)) {
                target->strategy->nullToStr(target);
                return st;
            }
        int64_t chars = source->cachelen;
        if (position > chars) {
            target->strategy->nullToStr(target);
            return QZ_NLS_BEYOND_END;
        }
        int64_t rest = chars - position + 1;
        int64_t n = length < rest ? length : rest;
        return charToStrWithHint(source->cache + (position - 1), n * 4, VX4STR_CEI_QZCHAR, n, cut, target, 0);
    } else if (QZStatus st = locate(source, position, length, &offset, &bytes, &pieceChars)) {
        target->strategy->nullToStr(target);
        return st;
    }
    // A target that is also the source is read through a copy by the
    // central routine, so the text cannot move under its own growth. The
    // piece holds at most `length` characters: a hint that lets a target
    // declared at that length take it without counting again.
    const int64_t hint = length < static_cast<int64_t>(bytes) ? length : static_cast<int64_t>(bytes);
    QZStatus st = charToStrWithHint(static_cast<const char *>(source->s) + offset, static_cast<int64_t>(bytes),
                                    source->cei, hint, cut, target, 0);
    // A varying target that took the whole piece of a walk that stopped
    // short of the end holds exactly `length` characters.
    if (st == 0 && pieceChars >= 0 && (target->flags & VX4S_F_VARYING) && target->cei == source->cei &&
        target->curlen == static_cast<int64_t>(bytes)) {
        target->cachelen = pieceChars;
        // A piece cut at characters of a well-formed text is well-formed.
        target->flags |= VX4S_F_COUNT_KNOWN | (source->flags & VX4S_F_CHECKED);
    }
    return st;
}

}  // namespace vx4s

extern "C" VX4STR_EXPORT QZStatus VX4StrLocateSubStrMBCS(_VX4String *str, int64_t position, int32_t length,
                                                         uint64_t *offset, uint64_t *bytes) {
    return vx4s::locate(str, position, length, offset, bytes);
}
