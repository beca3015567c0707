// A streamed assignment: pieces of a byte stream appended to a string between
// its start (an upkeep slot) and its end, which fits the result to the
// string's declared length in characters.
#include "vx4s_internal.h"

#include <qzed_report.h>

#include <cstring>

namespace vx4s {

namespace {

void report(const _VX4String *str, uint32_t code) {
    qzedOutputErr(str->context != nullptr ? str->context->owner : nullptr, static_cast<int32_t>(code));
}

bool validSingleByte(const _VX4String *str) {
    if (!(str->flags & VX4S_F_SINGLE_BYTE)) return false;
    if (str->flags & VX4S_F_VARYING)
        return str->curlen == -1 || (str->curlen >= 0 && str->curlen <= str->maxlen && str->curlen <= str->alloclen);
    if (str->curlen == -1) return (str->flags & VX4S_F_ANSI) != 0;
    return str->curlen == str->maxlen && str->curlen <= str->alloclen;
}

}  // namespace

QZStatus streamToStr(const void *bytes, int64_t length, int32_t cei, _VX4String *str, uint64_t *consumed,
                     QZTPStreamState *state) {
    if (str == nullptr) return kInvalid;
    if (!(str->flags & VX4S_F_STREAMING)) {
        report(str, VX4STR_E_NOT_STREAMING);
        str->curlen = -1;
        return VX4STR_E_NOT_STREAMING;
    }
    if (str->curlen < 0) {
        report(str, VX4STR_E_STREAM_FAILED);
        str->curlen = -1;
        return VX4STR_E_STREAM_FAILED;
    }
    if (length < 1 || str->curlen >= str->maxlen) return 0;
    VX4StringContext *ctx = str->context;
    QZNls *nls = ctx->nls;
    if (str->alloclen < str->maxlen) {
        uint64_t e = 0;
        QZStatus st = nls->qznlsByteEstimate(nls, cei, bytes, static_cast<uint64_t>(length), str->cei, &e);
        if (uint32_t r = mapStatus(ctx, st, "qznlsByteEstimate", nullptr)) {
            str->curlen = -1;
            return r;
        }
        int64_t est = e > static_cast<uint64_t>(INT64_MAX - str->curlen) ? INT64_MAX : str->curlen + int64_t(e);
        // Growth clears the cache bits, not the stream bit: the stream goes on.
        if (str->alloclen < est)
            if (QZStatus st2 = growBL(str, est, 0)) {
                str->curlen = -1;
                return st2;
            }
    }
    int64_t end = str->maxlen < str->alloclen ? str->maxlen : str->alloclen;
    if (end <= str->curlen) return 0;
    char *dest = static_cast<char *>(str->s) + str->curlen;
    if ((str->flags & VX4S_F_SINGLE_BYTE) && (cei == str->cei || !nls->qznlsNeedsTranscode(nls, cei, str->cei, 0))) {
        int64_t n = length < end - str->curlen ? length : end - str->curlen;
        std::memcpy(dest, bytes, static_cast<size_t>(n));
        str->curlen += n;
        if (consumed != nullptr) *consumed = static_cast<uint64_t>(n);
        return 0;
    }
    QZTP *tp = nullptr;
    if (QZStatus st = findPipeline(ctx, cei, str->cei, nullptr, &tp)) {
        str->curlen = -1;
        return st;
    }
    // Without a caller's state a piece stands alone.
    QZTPStreamState own{};
    if (state == nullptr) state = &own;
    QZTPOptions options{};
    uint64_t out = 0;
    QZStatus st = tp->qznlsTranscodeStream(tp, bytes, static_cast<uint64_t>(length), dest,
                                           static_cast<uint64_t>(end - str->curlen), &out, state, &options);
    if (st == QZ_NLS_STREAM_PARTIAL || st == QZ_NLS_CUT) st = 0;
    if (st == QZ_OK && options.result != 0)
        st = (options.result & 0x1u) ? QZ_NLS_UNMAPPABLE : (options.result & 0x2u) ? 0 : 0x803FE806u;
    if (uint32_t r = mapStatus(ctx, st, "qznlsTranscodeStream", nullptr)) {
        str->curlen = -1;
        return r;
    }
    if (out > static_cast<uint64_t>(end - str->curlen)) out = static_cast<uint64_t>(end - str->curlen);
    str->curlen += static_cast<int64_t>(out);
    if (consumed != nullptr) *consumed = state->consumed;
    return 0;
}

QZStatus termStreamToStr(_VX4String *str) {
    if (str == nullptr) return kInvalid;
    if (!(str->flags & VX4S_F_STREAMING)) {
        report(str, VX4STR_E_NO_STREAM);
        str->flags &= ~VX4S_F_STREAMING;
        str->strategy->nullToStr(str);
        return VX4STR_E_NO_STREAM;
    }
    if (!(str->flags & VX4S_F_FLOATING)) {
        str->flags &= ~VX4S_F_STREAMING;
        return str->strategy->updateAfterWrite(str);
    }
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    // A byte room holds more characters than a multi-byte string declares:
    // the text is cut to its capacity in characters before it is checked.
    fitToChars(str);
    if (validSingleByte(str)) return 0;
    str->strategy->isValid(str);
    return 0;
}

}  // namespace vx4s
