// The QZChar copy a string keeps beside its text, and the length operations
// that share its character count: character length, stripped byte and
// character lengths.
#include "vx4s_internal.h"

namespace vx4s {

namespace {

// Characters in (bytes, n) of the string's encoding.
QZStatus countOf(const _VX4String *str, const void *bytes, int64_t n, uint64_t *count) {
    if (n <= 0) {
        *count = 0;
        return 0;
    }
    if (maxBytes(str) == 1) {
        *count = static_cast<uint64_t>(n);
        return 0;
    }
    if (str->cei == VX4STR_CEI_QZCHAR) {
        *count = static_cast<uint64_t>(n / 4);
        return 0;
    }
    const VX4CeiEntry *e = completeEntry(str->context, str->cei);
    QZSMH *smh = e != nullptr ? e->smh : str->smh;
    uint64_t c = 0;
    QZStatus st = smh->qznlsNumChars(smh, bytes, n, 0, &c);
    if (uint32_t r = mapStatus(str->context, st, "qznlsNumChars", nullptr)) return r;
    *count = c;
    return 0;
}

}  // namespace

QZStatus cacheData(_VX4String *str) {
    const bool counted = (str->flags & VX4S_F_COUNT_KNOWN) == VX4S_F_COUNT_KNOWN && str->cachelen >= 0 &&
                         str->cachelen <= INT64_MAX / 4;
    str->flags &= ~VX4S_F_GROW_CLEAR;
    if (str->curlen <= 0) {
        str->cachelen = 0;
        str->flags |= VX4S_F_GROW_CLEAR;
        return 0;
    }
    VX4StringContext *ctx = str->context;
    uint64_t each = 0;
    // A count kept since the last write is the copy's size: no estimate.
    if (counted)
        each = static_cast<uint64_t>(str->cachelen) * 4;
    else if (QZStatus st = str->strategy->estimateByteLen(str, VX4STR_CEI_QZCHAR, &each))
        return st;
    int64_t estimate = each > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(each);
    // Whole QZChars only: a partial unit would be a character cut in half.
    estimate -= estimate % 4;
    int64_t limit = maxChars(str) > INT64_MAX / 4 ? INT64_MAX : maxChars(str) * 4;
    if (str->cachealloclen < estimate && str->cachealloclen < limit) {
        QZPool *pool = str->pool != nullptr ? str->pool : ctx->pool;
        void *grown = pool->qzmRealloc(pool, str->cache, static_cast<uint64_t>(estimate), 0x40000000u);
        // Out of memory keeps the old copy buffer and its capacity.
        if (grown == nullptr) return mapStatus(ctx, kNoMem, nullptr, nullptr);
        str->cache = static_cast<QZChar *>(grown);
        str->cachealloclen = estimate;
    }
    QZTP *tp = nullptr;
    if (QZStatus st = findPipeline(ctx, str->cei, VX4STR_CEI_QZCHAR, nullptr, &tp)) return st;
    QZTPOptions options{};
    uint64_t out = 0;
    QZStatus st = tp->qznlsTranscodeByTP(tp, str->s, static_cast<uint64_t>(str->curlen), str->cache,
                                         static_cast<uint64_t>(str->cachealloclen), &out, &options);
    if (st == QZ_OK && options.result != 0)
        st = (options.result & 0x1u) ? QZ_NLS_UNMAPPABLE : (options.result & 0x2u) ? QZ_NLS_CUT : 0x803FE806u;
    if (uint32_t r = mapStatus(ctx, st, "qznlsTranscodeByTP", nullptr)) return r;
    if (out > static_cast<uint64_t>(str->cachealloclen)) out = static_cast<uint64_t>(str->cachealloclen);
    str->cachelen = static_cast<int64_t>(out / 4);
    str->flags |= VX4S_F_GROW_CLEAR;
    return 0;
}

QZStatus charLen(_VX4String *str, uint64_t *count) {
    if (str->curlen < 0) {
        *count = 0;
        return 0;
    }
    // Every write clears the count: one kept since the last write is the
    // text's, and a long text asked again costs nothing.
    if ((str->flags & VX4S_F_COUNT_KNOWN) == VX4S_F_COUNT_KNOWN && str->cachelen >= 0) {
        *count = static_cast<uint64_t>(str->cachelen);
        return 0;
    }
    uint64_t n = 0;
    if (QZStatus st = countOf(str, str->s, str->curlen, &n)) return st;
    str->cachelen = static_cast<int64_t>(n);
    str->flags |= VX4S_F_COUNT_KNOWN;
    // The string manager counts a multi-byte text only when every character
    // in it is well-formed.
    if (str->curlen > 0 && maxBytes(str) > 1 && str->cei != VX4STR_CEI_QZCHAR) str->flags |= VX4S_F_CHECKED;
    // The whole text was read: its end is a place a first substring near it
    // can step back from (UTF-8) rather than walk to from the start. A cursor
    // a walk left is kept.
    if (!(str->flags & VX4S_F_CURSOR)) keepCursor(str, static_cast<int64_t>(n), str->curlen);
    *count = n;
    return 0;
}

QZStatus stripBL(_VX4String *str, uint64_t *bytes) {
    *bytes = str->curlen <= 0 ? 0 : static_cast<uint64_t>(trimmedEnd(str, str->curlen));
    return 0;
}

QZStatus stripCL(_VX4String *str, uint64_t *count) {
    int64_t t = str->curlen <= 0 ? 0 : trimmedEnd(str, str->curlen);
    if (t <= 0) {
        *count = 0;
        return 0;
    }
    uint64_t n = 0;
    if (QZStatus st = countOf(str, str->s, t, &n)) return st;
    *count = n;
    return 0;
}

}  // namespace vx4s
