// DECIMAL values: binding an environment to the decimal extension, the status
// check every decimal routine shares, and the conversions between decsext and
// text, descriptors, integers and doubles.
//
// Frames here hold no object with a destructor: growing a descriptor or
// transcoding may leave through the error exit.
#include <qzed_decimal.h>
#include <qzed_decarith.h>
#include "decimal_bind.h"
#include "decscaled.h"
#include <qzed_report.h>
#include <qzks_case.h>
#include <qzks_kernel.h>
#include <qzks_text.h>

#include <cstring>
#include <string>

namespace {

using namespace qzeddec;

// Each number goes through code() before qzedOutputErr takes it. The two names ending in P belong
// to values with a declared precision, and their reports carry the precision and scale as
// arguments; the other two format codes are reported bare.
constexpr uint32_t kNoMemory = 0x803FC002u;
constexpr uint32_t kFormatRangeP = 0x817FF23Eu;
constexpr uint32_t kFormatRange = 0x817FF23Fu;
constexpr uint32_t kFormatP = 0x817FF240u;
constexpr uint32_t kFormat = 0x817FF241u;
constexpr uint32_t kToDouble = 0x817FF244u;
constexpr uint32_t kToInteger = 0x817FF245u;
constexpr uint32_t kFreeText = 0x817FF2B8u;

constexpr int8_t kMissing = -88;  // the ordinary missing value "."
constexpr int8_t kEight = 8;
constexpr int kLocalText = 62;  // characters of a formatted value kept on the stack

// A null env counts as not being in SQL null mode. The answer decides which null indicator
// qzed_decsexttof gives back and whether qzedAdjustDecimalOut turns an empty result into length
// -1.
bool sqlNullMode(const QZEDS *env) { return env != nullptr && (env->modes[0] & 0x1u) != 0; }

// The length is counted up to the terminator, so the text has to be null-terminated; the callers
// here pass literals.
void freeText(QZEDS *env, const QZChar *text) {
    qzedOutputErr(env, code(kFreeText), static_cast<int64_t>(std::char_traits<QZChar>::length(text)), text);
}

// The scale handed to the extension. Without a declared precision nothing is
// rounded: the value keeps its own fraction digits, padded with zeros up to
// s of them as far as 52 digits allow.
int64_t formatScale(QZEDDecimalBinding *b, int32_t p, int32_t s, const decsext *value) {
    // With a declared precision the scale goes through as given, even zero or negative. The later
    // branches answer -1 when there is nothing to pad, which leaves the value's own fraction as it
    // is.
    if (p > 0) return s;
    if (s <= 0) return -1;
    int32_t exponent = b->numberOps->qzdecnmExponent(value);
    // Only a negative exponent means fraction digits: 1.25 has exponent -2 and so f = 2, while a
    // value with exponent 3 has none.
    int64_t f = exponent < 0 ? -int64_t(exponent) : 0;
    if (s <= f) return -1;
    // Padding zeros count against the digit limit. For 1.25 with s = 5 the room is 52 - 3 = 49, so
    // the scale becomes 2 + 3 = 5. A 50-digit value with two fraction digits has room for 2 and
    // stops at scale 4, and a full 52-digit value gets -1.
    int64_t room = QZDECNM_DIGITS - b->numberOps->qzdecnmDigits(value);
    int64_t scale = f + (s - f < room ? s - f : room);
    return scale > f ? scale : -1;
}

// Shared body of the two text-out entries; the size of Unit picks the 8-bit or the QZChar
// conversion. It returns the count of units written. Zero stands for a null value, a missing
// binding or a failed conversion, and only the last of these is reported, so callers cannot tell
// them apart by the count.
template <class Unit>
int64_t format(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, const decsext *value, int8_t indicator,
               Unit *buffer, int64_t capacity, uint32_t flags) {
    // Every negative indicator is a null or missing value: nothing to format.
    if (indicator < 0 || value == nullptr) return 0;
    QZEDDecimalBinding *b = bound(env);
    if (b == nullptr) return 0;
    QZDecnmContext *ctx = contextOf(b, block);
    int64_t scale = formatScale(b, p, s, value);
    // The extension takes a 32-bit capacity. Zero and negative capacities become 0 and larger ones
    // are held at 0xFFFFFFFF, since a plain cast would wrap: 0x100000000 would turn into 0.
    uint32_t cap = capacity <= 0 ? 0 : capacity > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(capacity);
    // The context outlives this call, so bits left by an earlier operation would be taken for a
    // failure of this conversion if they were not cleared first.
    b->contextOps->qzdecnmZeroStatus(ctx);
    uint32_t count;
    if constexpr (sizeof(Unit) == 1)
        count = b->numberOps->qzdecnmToChar(b->numberOps->instance, value, buffer, cap, p, scale, flags, ctx);
    else
        count = b->numberOps->qzdecnmToQZChar(b->numberOps->instance, value, buffer, cap, p, scale, flags, ctx);
    uint32_t st = b->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS);
    // Both tests are needed: a count of zero is a failure even when no error bit is set, and a
    // nonzero count does not stand if one is.
    if (count != 0 && st == 0) return count;
    // The range bit is looked at first because it has its own pair of messages; other failures,
    // including a zero count with clear status, share the general pair.
    if ((st & QZDECNM_RANGE) != 0) {
        if (p > 0) qzedOutputErr(env, code(kFormatRangeP), int64_t(p), scale);
        else qzedOutputErr(env, code(kFormatRange));
    } else if (p > 0) {
        qzedOutputErr(env, code(kFormatP), int64_t(p), scale);
    } else {
        qzedOutputErr(env, code(kFormat));
    }
    return 0;
}

// Parses trimmed text: refused (null) when longer than a decimal text may be.
template <class Unit>
decsext *parse(QZEDS *env, QZEDSC_EXEC *block, const Unit *text, int64_t length, int32_t p, int32_t s,
               decsext *result, int8_t *indicator) {
    QZEDDecimalBinding *b = bound(env);
    // Empty and overlong texts become null without a message. Callers trim beforehand, so a text
    // made only of blanks arrives here with length 0 and ends as null too.
    if (b == nullptr || length <= 0 || length > QZED_DEC_TEXT_MAX) {
        *indicator = kNull;
        return result;
    }
    *indicator = kDecimal;
    // Precision 0 means none was declared. It is turned into the same -1, -1 pair that the entries
    // without rounding pass, and the scale given with it is ignored.
    if (p == 0) p = s = -1;
    QZDecnmContext *ctx = contextOf(b, block);
    b->contextOps->qzdecnmZeroStatus(ctx);
    if constexpr (sizeof(Unit) == 1)
        b->numberOps->qzdecnmFromChar(b->numberOps->instance, result, text, static_cast<uint32_t>(length), p, s, ctx);
    else
        b->numberOps->qzdecnmFromQZChar(b->numberOps->instance, result, text, static_cast<uint32_t>(length), p, s,
                                        ctx);
    // The indicator already says kDecimal at this point; the status check receives its address and
    // has the final word on whether the result is kept.
    resultStands(env, b, ctx, result, true, p, s, indicator);
    return result;
}

// An 8-bit text's span without the blank characters of its encoding around it.
void trimBlanks(QZNls *nls, uint32_t cei, const char *text, int64_t *start, int64_t *length) {
    // Blanks are compared in whole code units of the text's encoding. Comparing single bytes in a
    // 2- or 4-byte encoding could match half of a character and shift the start off its boundary.
    int unit = cei == QZ_CEI_QZCHAR || cei == QZ_CEI_UTF32BE ? 4 : cei == QZ_CEI_UTF16BE || cei == QZ_CEI_UTF16LE ? 2 : 1;
    char blank[4];
    qzed_blankpad(nls, cei, blank, unit);
    // An incomplete unit at the end is left out before trimming, so the backward scan stays
    // aligned: 7 bytes of a 2-byte encoding are treated as 6.
    int64_t from = 0, to = *length - *length % unit;
    while (from < to && std::memcmp(text + from, blank, unit) == 0) from += unit;
    while (to > from && std::memcmp(text + to - unit, blank, unit) == 0) to -= unit;
    *start = from;
    *length = to - from;
}

// The block's scratch string; without a block (or a block without one) a
// string on the caller's stack stands in for it, room for any decimal's text.
struct ScratchText {
    // The returned descriptor may point into this object, so a ScratchText has to live as long as
    // the descriptor is used. Callers declare it in the same frame for that reason.
    QZChar text[QZED_DEC_TEXT_MAX + 1];
    QZEDSC_STRING local;
    QZEDSC_STRING *scratchOf(QZEDS *env, QZEDSC_EXEC *block) {
        if (block != nullptr && block->scratchString != nullptr)
            return static_cast<QZEDSC_STRING *>(block->scratchString);
        // Clearing the descriptor leaves its pool null, which marks the buffer as one that cannot
        // grow. Equal maxlen and alloclen then let qzed_decsexttostr write straight into text.
        std::memset(&local, 0, sizeof local);
        local.maxlen = local.alloclen = QZED_DEC_TEXT_MAX + 1;
        local.s = text;
        local.outcei = QZ_CEI_QZCHAR;
        local.qzeds = env;
        return &local;
    }
};

// A number made a decimal by convert (binding, context): null for a null
// input or no binding; else the shared status check decides.
template <typename Convert>
decsext *numberToDecimal(QZEDS *env, QZEDSC_EXEC *block, int8_t indicator, decsext *result, int8_t *resultIndicator,
                         Convert convert) {
    // Without an indicator there is no way to tell the caller whether the result is null, so
    // nothing is converted and result stays as it was.
    if (resultIndicator == nullptr) return result;
    QZEDDecimalBinding *b = bound(env);
    if (indicator < 0 || b == nullptr || result == nullptr) {
        *resultIndicator = kNull;
        return result;
    }
    *resultIndicator = kDecimal;
    QZDecnmContext *ctx = contextOf(b, block);
    b->contextOps->qzdecnmZeroStatus(ctx);
    // The callable receives the binding and context found here, so it works on the same context
    // whose status was just cleared and is checked next.
    convert(b, ctx);
    resultStands(env, b, ctx, result, false, 0, 0, resultIndicator);
    return result;
}

}  // namespace

extern "C" {

// ---- binding --------------------------------------------------------------------

QZED_EXPORT uint32_t qzed_LoadDecimalExt(QZEDS *env) {
    // Safe to call repeatedly: with decimals switched off or a binding already attached it does
    // nothing and returns 0. A return of 0 therefore does not prove that a binding exists.
    if (env == nullptr || (env->decimalSwitch & QZED_DECIMALS_ENABLED) == 0 || env->decimalBinding != nullptr) return 0;
    QZPool *pool = env->pool;
    auto *b = pool != nullptr
                  ? static_cast<QZEDDecimalBinding *>(pool->qzmAlloc(pool, sizeof(QZEDDecimalBinding), QZ_ALLOC_ZERO))
                  : nullptr;
    // A missing pool and a failed allocation end the same way, with a message and the
    // out-of-memory status.
    if (b == nullptr) {
        qzedOutputErr(env, code(kNoMemory));
        return QZED_E_NOMEM;
    }
    QZHandle *h = Exported_QZHandle;
    QZExtension *ext = h != nullptr ? h->qzExtensionLoad(h, U"qzdecnm", 7, env->messageService) : nullptr;
    // The record is the same object as ext seen through its decimal interface. When loading fails
    // both operation pointers stay null from the zeroed allocation, so the single test below
    // covers a missing handle, a failed load and a missing table.
    auto *record = reinterpret_cast<QZExtDecnm *>(ext);
    if (record != nullptr) {
        b->extension = ext;
        b->contextOps = record->qzdecnmGetContextOps(record);
        b->numberOps = record->qzdecnmGetNumberOps(record);
    }
    uint32_t status = 0;
    if (b->contextOps == nullptr || b->numberOps == nullptr) {
        freeText(env, U"LoadDecimalExt");
        status = 2;
    } else {
        b->contextOps->qzdecnmContextInit(&b->defaultContext, QZDECNM_KIND_192);
        // Any nonzero answer counts as a failed byte-order test; the value 1 only selects which of
        // the two texts is reported.
        int32_t endian = b->contextOps->qzdecnmEndianTest(1);
        if (endian != 0) {
            freeText(env, U"LoadDecimalExt Endian Test Failed");
            freeText(env, endian == 1 ? U"LITTLE ENDIAN" : U"BIG ENDIAN");
            status = 2;
        }
    }
    if (status != 0) {
        // Nothing half bound stays attached: a later load starts again.
        if (ext != nullptr && ext->Release != nullptr) ext->Release(ext);
        pool->qzmRelease(pool, b);
        return status;
    }
    // The constant and the blank character are filled in before the binding is attached, so a
    // routine that finds it on the environment finds it complete.
    b->numberOps->qzdecnmFromUInt32(&b->one, 1);
    // This is the blank that qzed_chartodecsextround trims; it is looked up once here rather than
    // for each text.
    b->blankChar = qzed_blankchar(env->nls, QZ_CEI_LATIN1);
    env->decimalBinding = b;
    return 0;
}

QZED_EXPORT uint32_t qzed_EnableDecimal(QZEDS *env) {
    if (env == nullptr) return 0;
    // The switch is set before loading because the loader refuses to run without it. It stays set
    // if the load fails, so a later qzed_LoadDecimalExt tries again.
    env->decimalSwitch |= QZED_DECIMALS_ENABLED;
    return qzed_LoadDecimalExt(env);
}

QZED_EXPORT int32_t qzed_DestroyDecimalExt(QZEDS *env) {
    // A second call finds no binding and does nothing. The enabling switch is not cleared, so the
    // extension can be loaded again afterwards.
    if (env == nullptr || env->decimalBinding == nullptr) return 0;
    auto *b = static_cast<QZEDDecimalBinding *>(env->decimalBinding);
    // Detached first: no routine may reach the operations of a released extension.
    env->decimalBinding = nullptr;
    // The extension is released through a pointer kept in the binding, so the binding's memory can
    // only go back to the pool after this.
    if (b->extension != nullptr && b->extension->Release != nullptr) b->extension->Release(b->extension);
    if (env->pool != nullptr) env->pool->qzmRelease(env->pool, b);
    return 0;
}

QZED_EXPORT int32_t qzed_InitDecContext(QZEDS *env, QZDecnmContext *context) {
    QZEDDecimalBinding *b = bound(env);
    // The return value is 0 even when there is no binding; the context is then left as the caller
    // passed it.
    if (b != nullptr && context != nullptr) b->contextOps->qzdecnmContextInit(context, QZDECNM_KIND_192);
    return 0;
}

// ---- text out ----------------------------------------------------------------------

QZED_EXPORT int64_t qzed_decsexttoqzcharround(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                              const decsext *value, int8_t indicator, QZChar *buffer,
                                              int64_t capacity, uint32_t flags) {
    return format(env, block, p, s, value, indicator, buffer, capacity, flags);
}

QZED_EXPORT int64_t qzed_decsexttocharround(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                            const decsext *value, int8_t indicator, char *buffer, int64_t capacity,
                                            uint32_t flags) {
    return format(env, block, p, s, value, indicator, buffer, capacity, flags);
}

QZED_EXPORT QZEDSC_STRING *qzed_decsexttostr(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                             const decsext *value, int8_t indicator, QZEDSC_STRING *d) {
    if (d == nullptr) return d;
    if (indicator < 0) return qzed_nulltostr(env, d);
    // The usable room is the smaller of the allocated and the maximum length, and 0 when there is
    // no buffer yet.
    int64_t alloc = d->s != nullptr ? (d->alloclen < d->maxlen ? d->alloclen : d->maxlen) : 0;
    // Formatting goes directly into the descriptor when its buffer is already at full size or
    // holds at least 62 characters. With maxlen 200, an alloclen of 80 is written directly, while
    // an alloclen of 20 takes the route through the local buffer.
    if (d->s != nullptr && (d->alloclen == d->maxlen || alloc >= kLocalText)) {
        d->curlen = format(env, block, p, s, value, indicator, d->s, alloc, 0);
        return d;
    }
    QZChar local[kLocalText];
    // The capacity never exceeds maxlen, so a value too long for the descriptor fails in format
    // and is reported there rather than being shortened here.
    int64_t count = format(env, block, p, s, value, indicator, local,
                           d->maxlen < kLocalText ? d->maxlen : kLocalText, 0);
    int64_t room;
    if (d->pool != nullptr && alloc < d->maxlen) {
        // The buffer grows only when the finished text needs it, and by the actual count: with 20
        // allocated and 35 characters formatted, growth to 35 is requested. Formatting first into
        // the local buffer is what makes the count known.
        if (count > alloc && qzedStringGrow(d, count) == 0) return d;  // null after a failed growth
        room = d->alloclen;
    } else {
        room = alloc;  // a fixed buffer holds no more than was allocated
    }
    int64_t n = count < room ? count : room;
    // With no characters the copy is skipped, which also covers a descriptor without a buffer,
    // where d->s is null.
    if (n > 0) std::memcpy(d->s, local, static_cast<size_t>(n) * sizeof(QZChar));
    d->curlen = n;
    return d;
}

QZED_EXPORT QZEDSC_CHARSTRING *qzed_decsexttocstr(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s,
                                                  const decsext *value, int8_t indicator, QZEDSC_CHARSTRING *d) {
    if (d == nullptr) return d;
    if (indicator < 0) return qzed_nulltocstr(env, d);
    ScratchText local;
    // The value is formatted as QZChar first and then transcoded to the target's encoding. If the
    // block has a scratch string its former content is overwritten, so it must not hold anything
    // still needed.
    QZEDSC_STRING *scratch = local.scratchOf(env, block);
    qzed_decsexttostr(env, block, p, s, value, indicator, scratch);
    return qzed_strtocstr(block, env, scratch, d);
}

// ---- text in ----------------------------------------------------------------------------

QZED_EXPORT decsext *qzed_chartodecsextround(QZEDS *env, QZEDSC_EXEC *block, const char *text, int64_t length,
                                             int32_t p, int32_t s, decsext *result, int8_t *indicator) {
    if (indicator == nullptr) return result;
    QZEDDecimalBinding *b = bound(env);
    if (b == nullptr || text == nullptr || length <= 0) {
        *indicator = kNull;
        return result;
    }
    // Only the session's blank byte is trimmed: a tab reaches the extension.
    char blank = static_cast<char>(b->blankChar);
    // Text made only of blanks leaves from equal to to, and parse turns that empty span into null.
    int64_t from = 0, to = length;
    while (from < to && text[from] == blank) ++from;
    while (to > from && text[to - 1] == blank) --to;
    return parse(env, block, text + from, to - from, p, s, result, indicator);
}

QZED_EXPORT decsext *qzed_chartodecsext(QZEDS *env, QZEDSC_EXEC *block, const char *text, int64_t length,
                                        decsext *result, int8_t *indicator) {
    // The pair -1, -1 means no declared precision or scale.
    return qzed_chartodecsextround(env, block, text, length, -1, -1, result, indicator);
}

QZED_EXPORT decsext *qzed_qzchartodecsextround(QZEDS *env, QZEDSC_EXEC *block, const QZChar *text, int64_t length,
                                               int32_t p, int32_t s, decsext *result, int8_t *indicator) {
    if (indicator == nullptr) return result;
    if (text == nullptr || length <= 0) {
        *indicator = kNull;
        return result;
    }
    // The trailing end is settled first, so the leading scan cannot run past it. Unlike the 8-bit
    // entry, which drops one blank character, the leading scan here skips whatever qznlsisspace
    // accepts.
    int64_t to = static_cast<int64_t>(qzzsStripBlanks(text, static_cast<uint64_t>(length), 1));
    int64_t from = 0;
    while (from < to && qznlsisspace(text[from])) ++from;
    return parse(env, block, text + from, to - from, p, s, result, indicator);
}

QZED_EXPORT decsext *qzed_qzchartodecsext(QZEDS *env, QZEDSC_EXEC *block, const QZChar *text, int64_t length,
                                          decsext *result, int8_t *indicator) {
    return qzed_qzchartodecsextround(env, block, text, length, -1, -1, result, indicator);
}

QZED_EXPORT decsext *qzed_strtodecsext(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_STRING *d, decsext *result,
                                       int8_t *indicator) {
    if (indicator == nullptr) return result;
    // A negative current length marks a null string. A length of 0 passes this test and becomes
    // null in the QZChar entry.
    if (d == nullptr || d->curlen < 0 || d->s == nullptr) {
        *indicator = kNull;
        return result;
    }
    return qzed_qzchartodecsext(env, block, d->s, d->curlen, result, indicator);
}

QZED_EXPORT decsext *qzed_cstrtodecsext(QZEDS *env, QZEDSC_EXEC *block, QZEDSC_CHARSTRING *d, decsext *result,
                                        int8_t *indicator) {
    if (indicator == nullptr) return result;
    QZNls *nls = env != nullptr ? env->nls : nullptr;
    *indicator = kNull;
    if (d == nullptr || d->curlen <= 0 || d->s == nullptr || nls == nullptr || bound(env) == nullptr) return result;
    // Blanks around the text are dropped first, so that only the text itself
    // has to fit; text longer than a decimal text may be is refused, never cut.
    int64_t start = 0, length = d->curlen;
    // The limits below apply to the trimmed span, so a short number in a long blank-padded column
    // is still accepted.
    trimBlanks(nls, d->outcei, d->s, &start, &length);
    // The estimate is in bytes of QZChar text, four to a character, hence the division by 4 before
    // it is compared with the character limit.
    uint64_t estimate = 0;
    if (length <= 0 ||
        nls->qznlsByteEstimate(nls, static_cast<int32_t>(d->outcei), d->s + start, static_cast<uint64_t>(length),
                               QZ_CEI_QZCHAR, &estimate) != QZ_OK ||
        estimate / 4 > QZED_DEC_TEXT_MAX)
        return result;
    // Only the descriptor is copied; piece still points into the caller's text, so d must stay
    // unchanged until the transcoding is done. All three lengths are set to the trimmed span to
    // keep the copy consistent.
    QZEDSC_CHARSTRING piece = *d;
    piece.s = d->s + start;
    piece.curlen = piece.maxlen = piece.alloclen = length;
    ScratchText local;
    QZEDSC_STRING *scratch = local.scratchOf(env, block);
    qzed_cstrtostr(block, env, &piece, scratch);
    // A block's own scratch string may be smaller than the text. An estimate of 48 bytes means 12
    // characters; if scratch holds only 10, then 40 < 48 and the result stays null instead of
    // becoming a different number.
    if (scratch->curlen < 0 || static_cast<uint64_t>(scratch->curlen) * 4 < estimate) return result;  // cut
    return qzed_strtodecsext(env, block, scratch, result, indicator);
}

// ---- numbers ----------------------------------------------------------------------------------


QZED_EXPORT decsext *qzed_itodecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t value, int8_t indicator,
                                     decsext *result, int8_t *resultIndicator) {
    // An integer is exact in any context: written directly.
    QZEDDecimalBinding *b = indicator >= 0 && result != nullptr && resultIndicator != nullptr ? bound(env) : nullptr;
    if (b != nullptr) {
        // No extension call runs on this path, so the status is cleared by hand to keep an earlier
        // operation's bits from being read as this one's.
        contextOf(b, block)->status = 0;
        // Widening comes before the sign change because the magnitude of -2147483648 does not fit
        // in 32 bits.
        const int64_t wide = value;
        scaled::pack(scaled::Value{static_cast<scaled::u128>(wide < 0 ? -wide : wide), 0, wide < 0}, result);
        *resultIndicator = kDecimal;
        return result;
    }
    return numberToDecimal(env, block, indicator, result, resultIndicator,
                           [&](QZEDDecimalBinding *b, QZDecnmContext *ctx) {
                               b->numberOps->qzdecnmFromInt32(result, value, ctx);
                           });
}

QZED_EXPORT decsext *qzed_i64todecsext(QZEDS *env, QZEDSC_EXEC *block, int64_t value, int8_t indicator, int32_t p,
                                       int32_t s, decsext *result, int8_t *resultIndicator) {
    if (resultIndicator == nullptr) return result;
    QZEDDecimalBinding *b = bound(env);
    if (indicator < 0 || b == nullptr || result == nullptr) {
        *resultIndicator = kNull;
        return result;
    }
    // The magnitude is formed by unsigned subtraction, since negating the smallest int64_t would
    // overflow; it yields 9223372036854775808 correctly.
    const scaled::Value v{value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), 0, value < 0};
    QZDecnmContext *ctx = contextOf(b, block);
    // The fit works on a copy, so v still holds the exact integer if the quick path is turned down
    // and the general one takes over.
    scaled::Value fitted = v;
    uint32_t status;
    if (scaled::plainContext(ctx) && scaled::fit(&fitted, p, s, ctx->round, &status)) {
        ctx->status = status;
        scaled::pack(fitted, result);
        *resultIndicator = kDecimal;
        return result;
    }
    // The integer is exact; fitting it is the arithmetic's to do and report.
    ctx->status = 0;
    // The exact integer is stored first and then assigned onto itself with p and s, so result is
    // both source and target. With p equal to 0 there is nothing to fit and the exact value is
    // returned.
    scaled::pack(v, result);
    *resultIndicator = kDecimal;
    return p == 0 ? result : qzed_decsextassign(env, block, result, kDecimal, p, s, result, resultIndicator);
}

QZED_EXPORT decsext *qzed_ftodecsext(QZEDS *env, QZEDSC_EXEC *block, double value, int8_t indicator,
                                     decsext *result, int8_t *resultIndicator) {
    return numberToDecimal(env, block, indicator, result, resultIndicator,
                           [&](QZEDDecimalBinding *b, QZDecnmContext *ctx) {
                               // The double goes in unrounded by any declared precision;
                               // numberToDecimal clears the status before this call and checks it
                               // afterwards.
                               b->numberOps->qzdecnmFromDouble(b->numberOps->instance, result, ctx, value);
                           });
}

QZED_EXPORT decsext *qzed_nulltodecsext(QZEDS *, QZEDSC_EXEC *, decsext *result, int8_t *indicator) {
    if (indicator != nullptr) *indicator = kNull;
    return result;
}

QZED_EXPORT int64_t qzed_decsexttoi(QZEDS *env, QZEDSC_EXEC *block, const decsext *value, int8_t indicator,
                                    int8_t *resultIndicator) {
    QZEDDecimalBinding *b = bound(env);
    if (indicator < 0 || b == nullptr || value == nullptr) {
        if (resultIndicator != nullptr) *resultIndicator = kNull;
        return 0;
    }
    QZDecnmContext *ctx = contextOf(b, block);
    b->contextOps->qzdecnmZeroStatus(ctx);
    // Fractions are rounded by the context's current mode, unlike qzed_decsexttoint, which cuts
    // them off.
    int64_t v = b->numberOps->qzdecnmToInt64(value, ctx, b->contextOps->qzdecnmGetRounding(ctx));
    bool failed = b->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) != 0;
    if (failed) qzedOutputErr(env, code(kToInteger));
    if (resultIndicator != nullptr) *resultIndicator = failed ? kNull : kEight;
    // After a failure the extension's value is still returned, so callers have to go by the
    // indicator; one who passes none learns of it only from the message.
    return v;
}

QZED_EXPORT int64_t qzed_decsexttoint(QZEDS *env, QZEDSC_EXEC *block, const decsext *value, int8_t indicator,
                                      int64_t lo, int64_t hi, int8_t *resultIndicator) {
    int8_t ignored;
    int8_t *ind = resultIndicator != nullptr ? resultIndicator : &ignored;
    QZEDDecimalBinding *b = bound(env);
    if (indicator < 0 || b == nullptr || value == nullptr) {
        *ind = kNull;
        return 0;
    }
    QZDecnmContext *ctx = contextOf(b, block);
    b->contextOps->qzdecnmZeroStatus(ctx);
    // The fraction is cut toward zero before the range test: 127.9 becomes 127 and passes hi =
    // 127, while 128 does not. Likewise -7.9 becomes -7.
    int64_t v = b->numberOps->qzdecnmToInt64(value, ctx, QZDECNM_ROUND_DOWN);
    // Inexact only says a fraction was cut; anything else is a value no
    // 64-bit integer holds.
    bool fits = b->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) == 0 && v >= lo && v <= hi;
    b->contextOps->qzdecnmZeroStatus(ctx);
    if (!fits) {
        // The overflow report takes a double, which can give an approximate size even for values
        // outside the 64-bit range. The status is cleared again after it so that this helper
        // conversion leaves no trace in the context.
        double approx = b->numberOps->qzdecnmToDouble(b->numberOps->instance, value, ctx, QZDECNM_ROUND_DOWN);
        b->contextOps->qzdecnmZeroStatus(ctx);
        qzed_iovflow2(env, approx);
        *ind = -2;
        return 0;
    }
    *ind = 0;
    return v;
}

QZED_EXPORT double qzed_decsexttof(QZEDS *env, QZEDSC_EXEC *block, const decsext *value, int8_t indicator,
                                   int8_t *resultIndicator) {
    // The null indicator depends on the mode: kNull in SQL null mode, otherwise the ordinary
    // missing value. It serves both null input and a failed conversion.
    int8_t null = sqlNullMode(env) ? kNull : kMissing;
    QZEDDecimalBinding *b = bound(env);
    if (indicator < 0 || b == nullptr || value == nullptr) {
        if (resultIndicator != nullptr) *resultIndicator = null;
        return 0.0;
    }
    QZDecnmContext *ctx = contextOf(b, block);
    b->contextOps->qzdecnmZeroStatus(ctx);
    double v = b->numberOps->qzdecnmToDouble(b->numberOps->instance, value, ctx, b->contextOps->qzdecnmGetRounding(ctx));
    bool failed = b->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) != 0;
    if (failed) qzedOutputErr(env, code(kToDouble));
    if (resultIndicator != nullptr) *resultIndicator = failed ? null : kEight;
    return v;
}

QZED_EXPORT double qzed_decsexttodouble(QZEDS *env, QZEDSC_EXEC *block, const decsext *value) {
    QZEDDecimalBinding *b = bound(env);
    if (b == nullptr || value == nullptr) return 0.0;
    QZDecnmContext *ctx = contextOf(b, block);
    // The status is neither cleared nor tested here, so bits from this conversion add to those
    // already in the context. Callers needing a null indicator or a message use qzed_decsexttof.
    return b->numberOps->qzdecnmToDouble(b->numberOps->instance, value, ctx, b->contextOps->qzdecnmGetRounding(ctx));
}

// ---- SQL parameters --------------------------------------------------------------------------------

QZED_EXPORT void qzedAdjustDecimalIn(QZEDS *env, QZEDSC_EXEC *block, const char *text, int64_t length,
                                     int64_t bufferLength, int32_t p, int32_t s, decsext *result, int8_t *indicator) {
    if (indicator == nullptr) return;
    // This replacement has to come before the test for lengths of zero or less, which would
    // otherwise turn -4 into a null.
    if (length == -4) length = bufferLength;
    if (length <= 0) {
        *indicator = kNull;
        return;
    }
    qzed_chartodecsextround(env, block, text, length, p, s, result, indicator);
}

QZED_EXPORT void qzedAdjustDecimalOut(QZEDS *env, QZEDSC_EXEC *block, char *buffer, int64_t *length, int64_t capacity,
                                      int32_t p, int32_t s, const decsext *value, int8_t indicator, uint32_t flags) {
    if (length == nullptr) return;
    // A count of 0 means a null value, no binding or a failed conversion. In SQL null mode all of
    // these reach the caller as length -1; otherwise the length is 0.
    int64_t count = qzed_decsexttocharround(env, block, p, s, value, indicator, buffer, capacity, flags);
    *length = sqlNullMode(env) && count <= 0 ? -1 : count;
}

// ---- predicates ---------------------------------------------------------------------------------------

QZED_EXPORT int32_t qzed_decsextdigits(QZEDS *env, const decsext *value) {
    QZEDDecimalBinding *b = bound(env);
    return b != nullptr && value != nullptr ? b->numberOps->qzdecnmDigits(value) : 0;
}

QZED_EXPORT int32_t qzed_decsextiszero(QZEDS *env, const decsext *value) {
    QZEDDecimalBinding *b = bound(env);
    // A 0 also comes back for a null value or without a binding, so it does not by itself prove a
    // nonzero number.
    return b != nullptr && value != nullptr ? b->numberOps->qzdecnmIsZero(value) : 0;
}

QZED_EXPORT int32_t qzed_decsextisnegative(QZEDS *env, const decsext *value) {
    QZEDDecimalBinding *b = bound(env);
    if (b == nullptr || value == nullptr) return 0;
    // The zero test keeps a zero that carries a minus sign from being called negative.
    return b->numberOps->qzdecnmIsSigned(value) && !b->numberOps->qzdecnmIsZero(value) ? 1 : 0;
}

QZED_EXPORT int32_t qzed_decsextispositive(QZEDS *env, const decsext *value) {
    QZEDDecimalBinding *b = bound(env);
    if (b == nullptr || value == nullptr) return 0;
    // Only the sign is looked at, so a zero without a minus sign answers 1.
    return b->numberOps->qzdecnmIsSigned(value) ? 0 : 1;
}

}  // extern "C"
