// The operations that keep a string's lengths, padding and buffer consistent:
// growth, blank padding, null assignment, fitting and normalising the length,
// byte estimates, encoding change, stream start, validity and destroy.
#include "vx4s_internal.h"

#include <qzed_report.h>

#include <cstring>

namespace vx4s {

namespace {

// These strings can show null as curlen -1. A CHAR string under ZOR rules cannot, and holds blanks
// instead.
bool isAnsiOrVarying(const _VX4String *str) { return (str->flags & (VX4S_F_VARYING | VX4S_F_ANSI)) != 0; }

// Capacity in characters, rounded down: maxlen 30 with at most 3 bytes per character gives 10.
// maxBytes is at least 1, so the division is defined.
int64_t charsOf(const _VX4String *str) { return str->maxlen / static_cast<int64_t>(maxBytes(str)); }

// Byte offset after `chars` characters of the text (all of it when shorter).
int64_t cutAt(const _VX4String *str, int64_t chars) {
    qznlsStr cursor{};
    cursor.text = static_cast<uint8_t *>(str->s);
    cursor.length = str->curlen;
    cursor.capacity = str->curlen;
    // An empty text has no character to stand on, so the cursor starts in its no-character state.
    cursor.position = str->curlen == 0 ? QZ_CURSOR_NO_CHAR : 0;
    int64_t at = str->smh->qznlsCursorAdvance(str->smh, &cursor, chars);
    // A negative or overlong answer from the walk is taken as the end of the text, so callers can
    // store the result as curlen directly.
    if (at < 0 || at > str->curlen) at = str->curlen;
    return at;
}

// A CHAR string writes up to maxlen when padded or nulled: make the room
// first, so that no write runs past the buffer a creator gave.
QZStatus roomForMaxlen(_VX4String *str) {
    // For a CHAR string growBL goes straight to maxlen, so one call gives all the room that
    // padding can need.
    if (str->alloclen >= str->maxlen) return 0;
    return growBL(str, str->maxlen, 0x40000000u);
}

// Characters in the text: single-byte and QZChar without the kernel.
QZStatus countChars(_VX4String *str, const void *bytes, int64_t length, uint64_t *n) {
    // Null (-1) and empty both count as 0 characters, without touching the bytes.
    if (length <= 0) {
        *n = 0;
        return 0;
    }
    if (maxBytes(str) == 1) {
        *n = static_cast<uint64_t>(length);
        return 0;
    }
    if (str->cei == VX4STR_CEI_QZCHAR) {
        *n = static_cast<uint64_t>(length / 4);
        return 0;
    }
    return str->smh->qznlsNumChars(str->smh, bytes, length, 0, n);
}

}  // namespace

uint32_t maxBytes(const _VX4String *str) {
    const VX4CeiEntry *e = completeEntry(str->context, str->cei);
    // A missing entry or a zero width becomes 1, because callers divide by this value.
    uint32_t m = e != nullptr ? e->properties->maxBytesPerChar : 0;
    return m != 0 ? m : 1;
}

uint32_t unitWidth(const _VX4String *str) {
    const VX4CeiEntry *e = completeEntry(str->context, str->cei);
    uint32_t kind = e != nullptr ? e->properties->unitKind : 1;
    // Kind 3 is a 4-byte unit and kind 2 a 2-byte unit; other kinds, and an encoding without a
    // complete entry, count as 1 byte.
    return kind == 3 ? 4 : kind == 2 ? 2 : 1;
}

// Only whole QZChar blanks are written: 10 bytes give 2 blanks and *written 8, and the last 2
// bytes stay untouched. *written is zeroed first, so the early returns report nothing filled.
QZStatus fillBlanks(const _VX4String *str, void *at, int64_t bytes, uint64_t *written) {
    *written = 0;
    if (bytes <= 0) return 0;
    if (str->cei == VX4STR_CEI_QZCHAR) {
        auto *p = static_cast<QZChar *>(at);
        int64_t n = bytes / 4;
        for (int64_t i = 0; i < n; ++i) p[i] = U' ';
        *written = static_cast<uint64_t>(n * 4);
        return 0;
    }
    if (str->smh == nullptr) return kInvalid;
    return str->smh->qznlsBlankPad(str->smh, at, bytes, 0, written);
}

// The bytes a null CHAR string holds: maxlen for a single-byte or QZChar
// string, else one blank unit per character of its capacity.
static int64_t nullBytes(const _VX4String *str) {
    // With maxlen 40, at most 4 bytes per character and 2-byte units, the capacity is 10
    // characters, and 10 blanks take 20 bytes, not 40.
    if ((str->flags & VX4S_F_SINGLE_BYTE) || str->cei == VX4STR_CEI_QZCHAR) return str->maxlen;
    return charsOf(str) * static_cast<int64_t>(unitWidth(str));
}

void nullQuiet(_VX4String *str) {
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    // Without a buffer or a manager no blanks can be written, so such a CHAR string is left with
    // length 0.
    if (isAnsiOrVarying(str) || str->s == nullptr || str->smh == nullptr) {
        str->curlen = isAnsiOrVarying(str) ? -1 : 0;
        return;
    }
    int64_t bytes = nullBytes(str);
    // Unlike nullToStr this never grows the buffer; a short one just gets fewer blanks.
    if (bytes > str->alloclen) bytes = str->alloclen;
    uint64_t written = 0;
    // A failed fill is swallowed and leaves length 0. Mapping it here could lead back into the
    // null rule that mapStatus applies to its target.
    if (fillBlanks(str, str->s, bytes, &written) != QZ_OK) written = 0;
    str->curlen = static_cast<int64_t>(written);
}

QZStatus growBL(_VX4String *str, int64_t need, uint32_t reallocFlags) {
    // Success does not promise that need fits: a buffer already at maxlen is left alone. Callers
    // that may ask for more must check alloclen again.
    if (str->alloclen >= need || str->alloclen >= str->maxlen) return 0;
    str->flags &= ~VX4S_F_GROW_CLEAR;
    int64_t capacity;
    // A CHAR string gets its final size at once. A VARCHAR grows ahead of need to save later
    // calls: need 100 gives 200, need 0x8000 gives 0xffff, and the INT64_MAX test keeps the
    // addition from overflowing. The result is then capped at maxlen.
    if (!(str->flags & VX4S_F_VARYING)) capacity = str->maxlen;
    else capacity = need < 0x7fff ? 2 * need : (need > INT64_MAX - 0x7fff ? INT64_MAX : need + 0x7fff);
    if (capacity >= str->maxlen) capacity = str->maxlen;
    QZPool *pool = str->pool;
    void *grown = nullptr;
    if (pool != nullptr && (str->flags & VX4S_F_CALLER_BUF)) {
        // The creator's buffer is not the pool's to reallocate: the text
        // moves into a block of the pool, and the buffer stays the creator's.
        grown = pool->qzmAlloc(pool, static_cast<uint64_t>(capacity), reallocFlags);
        if (grown != nullptr) {
            // Only text that lies within the old buffer is copied; a null string, with curlen -1,
            // copies nothing. Clearing the flag afterwards makes the new block one that destroy
            // releases.
            int64_t keep = str->curlen < str->alloclen ? str->curlen : str->alloclen;
            if (keep > 0 && str->s != nullptr) std::memcpy(grown, str->s, static_cast<size_t>(keep));
            str->flags &= ~VX4S_F_CALLER_BUF;
        }
    } else if (pool != nullptr) {
        grown = pool->qzmRealloc(pool, str->s, static_cast<uint64_t>(capacity), reallocFlags);
    }
    // A string without a pool also ends here, since it has no way to grow.
    if (grown == nullptr) {
        // The old buffer and its length stay as they were; the string is null.
        return mapStatus(str->context, kNoMem, nullptr, str);
    }
    str->s = grown;
    str->alloclen = capacity;
    return 0;
}

QZStatus blankPadSBCS(_VX4String *str) {
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    // A null string is padded like an empty one and becomes all blanks.
    if (str->curlen < 0) str->curlen = 0;
    if (str->curlen >= str->maxlen) return 0;
    if (QZStatus st = roomForMaxlen(str)) return st;
    uint64_t written = 0;
    QZStatus st = fillBlanks(str, static_cast<char *>(str->s) + str->curlen, str->maxlen - str->curlen, &written);
    if (uint32_t r = mapStatus(str->context, st, "qznlsBlankPad", nullptr)) {
        // mapStatus was given no target, so the null state is set here by length alone, without
        // trying another fill.
        str->curlen = (str->flags & VX4S_F_ANSI) ? -1 : 0;
        return r;
    }
    str->curlen = str->maxlen;
    return 0;
}

QZStatus blankPadMBCS(_VX4String *str) {
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    if (str->curlen < 0) str->curlen = 0;
    // Every QZChar takes 4 bytes, so the missing bytes up to maxlen can be filled without counting
    // characters.
    if (str->cei == VX4STR_CEI_QZCHAR) {
        if (str->curlen >= str->maxlen) return 0;
        if (QZStatus st = roomForMaxlen(str)) return st;
        uint64_t written = 0;
        // The status can be ignored: for this encoding fillBlanks writes the blanks itself and
        // returns 0.
        fillBlanks(str, static_cast<char *>(str->s) + str->curlen, str->maxlen - str->curlen, &written);
        str->curlen += static_cast<int64_t>(written);
        return 0;
    }
    int64_t chars = charsOf(str);
    uint64_t present = 0;
    QZStatus st = countChars(str, str->s, str->curlen, &present);
    if (uint32_t r = mapStatus(str->context, st, "qznlsNumChars", nullptr)) {
        str->curlen = (str->flags & VX4S_F_ANSI) ? -1 : 0;
        return r;
    }
    // Padding is counted in characters. With maxlen 30 and at most 3 bytes per character the
    // capacity is 10; a text of 4 characters in 9 bytes lacks 6, so with 1-byte units curlen
    // becomes 15. A text already over capacity gets no padding and is not cut here.
    int64_t missing = chars > static_cast<int64_t>(present) ? chars - static_cast<int64_t>(present) : 0;
    int64_t pad = missing * static_cast<int64_t>(unitWidth(str));
    if (pad > 0) {
        if (str->curlen + pad > str->alloclen)
            if (QZStatus g = growBL(str, str->curlen + pad, 0x40000000u)) return g;
        // A buffer that cannot grow further is filled only as far as it goes.
        if (str->curlen + pad > str->alloclen) pad = str->alloclen - str->curlen;
        uint64_t written = 0;
        st = fillBlanks(str, static_cast<char *>(str->s) + str->curlen, pad, &written);
        if (uint32_t r = mapStatus(str->context, st, "qznlsBlankPad", nullptr)) {
            str->curlen = (str->flags & VX4S_F_ANSI) ? -1 : 0;
            return r;
        }
        str->curlen += static_cast<int64_t>(written);
        // Recomputed from the bytes really written, so that the stored count stays true when the
        // room was too small for the full padding.
        missing = static_cast<int64_t>(written) / static_cast<int64_t>(unitWidth(str));
    }
    str->cachelen = static_cast<int64_t>(present) + missing;
    str->flags |= VX4S_F_COUNT_KNOWN;
    return 0;
}

static QZStatus nullToStr(_VX4String *str) {
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    if (isAnsiOrVarying(str)) {
        str->curlen = -1;
        return 0;
    }
    // The length is dropped before growing, so that no old text is carried into a new block.
    str->curlen = 0;
    if (QZStatus st = roomForMaxlen(str)) return st;
    int64_t bytes = nullBytes(str);
    if (bytes > str->alloclen) bytes = str->alloclen;
    uint64_t written = 0;
    QZStatus st = fillBlanks(str, str->s, bytes, &written);
    if (uint32_t r = mapStatus(str->context, st, "qznlsBlankPad", nullptr)) {
        str->curlen = 0;
        return r;
    }
    str->curlen = static_cast<int64_t>(written);
    if (!(str->flags & VX4S_F_SINGLE_BYTE) && str->cei != VX4STR_CEI_QZCHAR) {
        // Each blank is one code unit, so the character count follows from the bytes without a
        // kernel call. Single-byte and QZChar strings get theirs from the length and need no
        // stored count.
        str->cachelen = static_cast<int64_t>(written) / static_cast<int64_t>(unitWidth(str));
        str->flags |= VX4S_F_COUNT_KNOWN;
    }
    return 0;
}

QZStatus nullToStrSBCS(_VX4String *str) { return nullToStr(str); }
QZStatus nullToStrMBCS(_VX4String *str) { return nullToStr(str); }

// A multi-byte CHAR string may be fully padded and still be shorter than maxlen; blankPad then
// counts, finds nothing missing and adds nothing. Null strings are left out, as padding would turn
// them into blanks.
static QZStatus padIfShortChar(_VX4String *str) {
    if (!(str->flags & VX4S_F_VARYING) && str->curlen >= 0 && str->curlen < str->maxlen)
        return str->strategy->blankPad(str);
    return 0;
}

QZStatus computeByteLen(_VX4String *str) {
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    // A null string stays null (or all blanks): fitting a length never turns
    // a missing value into an empty text.
    if (str->curlen < 0) return str->strategy->nullToStr(str);
    if (str->curlen > str->alloclen) str->curlen = str->alloclen;
    if (str->curlen > 0) {
        int64_t chars = charsOf(str);
        // These two encodings can be judged from the length alone. Others always go through cutAt,
        // which returns the whole length when the text is within capacity.
        bool fits = ((str->flags & VX4S_F_SINGLE_BYTE) && str->curlen <= chars) ||
                    (str->cei == VX4STR_CEI_QZCHAR && str->curlen / 4 <= chars);
        if (!fits) str->curlen = cutAt(str, chars);
    }
    return padIfShortChar(str);
}

uint32_t maxCharWidth(_VX4String *str) { return maxBytes(str); }

QZStatus updateAfterWrite(_VX4String *str) {
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    // A length of -4 is taken as text filling the string to maxlen; any other negative length
    // means null.
    if (str->curlen >= str->maxlen || str->curlen == -4) str->curlen = str->maxlen;
    else if (str->curlen < 0) {
        str->strategy->nullToStr(str);
        return 0;
    }
    // Nothing an outside writer did can lie beyond the buffer.
    if (str->curlen > str->alloclen) str->curlen = str->alloclen;
    int64_t chars = charsOf(str);
    // A character takes at least one byte, so a text with no more bytes than the capacity in
    // characters cannot exceed it, and the count is skipped. With capacity 10, 9 bytes pass at
    // once while 12 bytes are counted.
    if (str->curlen > chars) {
        uint64_t n = 0;
        QZStatus st = countChars(str, str->s, str->curlen, &n);
        if (uint32_t r = mapStatus(str->context, st, "qznlsNumChars", str)) return r;
        if (static_cast<int64_t>(n) > chars) str->curlen = cutAt(str, chars);
    }
    return padIfShortChar(str);
}

QZStatus estimateByteLen(_VX4String *str, int32_t targetCei, uint64_t *bytes) {
    if (bytes == nullptr) return kInvalid;
    // A null string has no text to estimate: no kernel call.
    if (str->curlen < 0) {
        *bytes = 0;
        return 0;
    }
    VX4StringContext *ctx = str->context;
    // The estimate goes into a local first, so a failed call leaves the caller's *bytes unchanged.
    uint64_t estimate = 0;
    QZStatus st = ctx->nls->qznlsByteEstimate(ctx->nls, str->cei, str->s, static_cast<uint64_t>(str->curlen),
                                              targetCei, &estimate);
    if (uint32_t r = mapStatus(ctx, st, "qznlsByteEstimate", nullptr)) return r;
    *bytes = estimate;
    return 0;
}

QZStatus changeCei(_VX4String *str, int32_t cei) {
    // Only a string flagged as floating may change its encoding; others are refused with text and
    // encoding untouched.
    if (!(str->flags & VX4S_F_FLOATING)) {
        reportInvalidArgument(str->context);
        return kInvalid;
    }
    const VX4CeiEntry *e = nullptr;
    // The entry must be complete before takeEntry switches the string over, so a failure never
    // leaves it with half of a new encoding.
    if (QZStatus st = ensureEntry(str->context, cei, str, &e)) return st;
    takeEntry(str, cei, e);
    // The old bytes mean nothing in the new encoding, so the text is dropped. The call goes
    // through the table that takeEntry has just set.
    return str->strategy->nullToStr(str);
}

QZStatus initStreamToStr(_VX4String *str) {
    // A start during an open stream ends that stream: the flag is cleared and the string made
    // null, so a later start can succeed.
    if (str->flags & VX4S_F_STREAMING) {
        qzedOutputErr(str->context->owner, static_cast<int32_t>(VX4STR_E_STREAM_BUSY));
        str->flags &= ~VX4S_F_STREAMING;
        str->strategy->nullToStr(str);
        return VX4STR_E_STREAM_BUSY;
    }
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    str->flags |= VX4S_F_STREAMING;
    str->curlen = 0;
    return 0;
}

QZStatus destroy(_VX4String *str, int32_t keep) {
    // A string destroyed with keep carries the kept flag, which turns a repeated destroy into a
    // no-op.
    if (str == nullptr || (str->flags & VX4S_F_KEPT)) return 0;
    str->flags &= ~VX4S_F_GROW_CLEAR;
    str->curlen = 0;
    uint32_t first = 0, second = 0;
    // A creator's buffer is neither released nor forgotten: s and alloclen stay as they are.
    if (!(str->flags & VX4S_F_CALLER_BUF)) {
        if (str->s != nullptr && str->pool != nullptr) first = str->pool->qzmRelease(str->pool, str->s);
        str->s = nullptr;
        // No buffer, no length: a kept record must not claim the old room.
        str->alloclen = 0;
    }
    if (keep) str->flags |= VX4S_F_KEPT;
    // The cache comes from the pool even when the text buffer is the creator's, so it is released
    // in both cases.
    if (str->cache != nullptr && str->pool != nullptr) second = str->pool->qzmRelease(str->pool, str->cache);
    str->cache = nullptr;
    str->cachealloclen = 0;
    // Both releases are tried; if both fail, the first status is the one returned.
    return first != 0 ? first : second;
}

// ---- validity ----------------------------------------------------------------

static int32_t invalid(_VX4String *str, int64_t known, int64_t counted) {
    // The validity slots return this function's 0 directly as their answer. A known count of -1 in
    // the report means that none was recorded.
    qzedOutputErr(str->context != nullptr ? str->context->owner : nullptr,
                  static_cast<int32_t>(VX4STR_E_INVALID_STRING),
                  (str->flags & VX4S_F_VARYING) ? U"VARCHAR" : U"CHAR", int64_t(charsOf(str)), int64_t(str->cei),
                  (str->flags & VX4S_F_ANSI) ? U"ANSI" : U"ZOR", int64_t(str->curlen), int64_t(str->maxlen),
                  int64_t(str->alloclen), int64_t(str->flags), int64_t(known), int64_t(counted));
    return 0;
}

static bool validBytes(const _VX4String *str) {
    if (str->flags & VX4S_F_VARYING)
        return str->curlen == -1 || (str->curlen >= 0 && str->curlen <= str->maxlen && str->curlen <= str->alloclen);
    // A CHAR string is null only under ANSI rules; otherwise it must be padded to exactly maxlen.
    if (str->curlen == -1) return (str->flags & VX4S_F_ANSI) != 0;
    return str->curlen == str->maxlen && str->curlen <= str->alloclen;
}

int32_t isValidSBCS(_VX4String *str) { return validBytes(str) ? 1 : invalid(str, -1, str->curlen); }

int32_t isValidMBCS(_VX4String *str) {
    bool knownSet = (str->flags & 0x500u) == 0x500u;
    // Read before the fresh count below overwrites cachelen; otherwise the final comparison would
    // test the new count against itself.
    int64_t known = !knownSet ? -1 : str->curlen <= 0 ? 0 : (str->flags & VX4S_F_SINGLE_BYTE) ? str->curlen
                                                                                           : str->cachelen;
    int64_t n = 0;
    bool ok = true;
    if (str->curlen == -1) {
        ok = isAnsiOrVarying(str);
    } else if (str->curlen < -1) {
        // No null state is below -1, so there is nothing to count.
        return invalid(str, known, 0);
    } else {
        uint64_t count = 0;
        QZStatus st = countChars(str, str->s, str->curlen, &count);
        if (mapStatus(str->context, st, "qznlsNumChars", nullptr) != 0) return invalid(str, known, 0);
        n = static_cast<int64_t>(count);
        str->cachelen = n;
        str->flags |= VX4S_F_COUNT_KNOWN;
        // A CHAR string under ZOR rules needs a buffer for all of maxlen, because padding and
        // nulling may write that far. The others need room only for their present text.
        ok = str->curlen <= str->maxlen &&
             (isAnsiOrVarying(str) ? str->curlen <= str->alloclen : str->maxlen <= str->alloclen);
    }
    int64_t maxchars = charsOf(str);
    ok = ok && maxchars <= str->maxlen;
    // With maxlen 30 and at most 3 bytes per character, a VARCHAR may hold up to 10 characters,
    // while a CHAR that is not null must hold exactly 10.
    if (str->curlen == -1) ok = ok && n == 0;
    else ok = ok && n <= str->curlen && ((str->flags & VX4S_F_VARYING) ? n <= maxchars : n == maxchars);
    // A recorded count that differs from the fresh one makes the string invalid even when its
    // lengths agree.
    if (knownSet) ok = ok && known == n;
    return ok ? 1 : invalid(str, known, n);
}

}  // namespace vx4s
