// A string's value handed to other forms: bytes of any encoding, QZChar text,
// a kernel string object, the run time's descriptors, a double, an integer and
// a decimal. Wanted QZChar text comes from the string's cached copy when it may keep one.
#include "vx4s_internal.h"

#include <qzed_conv.h>
#include <qzed_decimal.h>
#include <qzed_descr.h>
#include <qzed_report.h>
#include <qzks_kernel.h>

#include <cmath>
#include <cstring>

namespace vx4s {

namespace {

// Decimal text longer than this is refused: no 52-digit value needs more.
constexpr int64_t kDecimalChars = 124;

bool cacheRoute(const _VX4String *str) {
    return !(str->flags & VX4S_F_FLOATING) && (str->flags & VX4S_F_OWN_POOL) && str->cei != VX4STR_CEI_QZCHAR;
}

// The cached QZChar copy, built when it is not current.
QZStatus readyCache(_VX4String *str) {
    if ((str->flags & 0x900u) == 0x900u) return 0;
    return cacheData(str);
}

int8_t nullIndicator(const _VX4String *str) { return (str->flags & VX4S_F_ANSI) ? -1 : -88; }

// Parse statuses: the mapping without a function name (rounding warns, not
// transcodable follows the owner's mode, memory is fatal, a few codes report
// themselves, anything else is a value that is not a number, silently).
QZStatus parseStatus(VX4StringContext *ctx, QZStatus st) { return mapStatus(ctx, st, nullptr, nullptr); }

// The block whose decimal context this thread may use: the owner's block on
// its own thread, else a fresh context with the program's rounding.
QZEDSC_EXEC *decimalBlock(VX4StringContext *ctx, QZEDSC_EXEC *local) {
    QZEDSC_EXEC *block = ctx->exec;
    QZEDSC_EXEC *root = qzed_getgcb(block);
    QZHandle *h = Exported_QZHandle;
    if (root != nullptr && root->thread != nullptr && h != nullptr && h->qzThreadSelf(h) == root->thread) return block;
    std::memset(local, 0, sizeof *local);
    auto *mine = reinterpret_cast<QZDecnmContext *>(&local->decContext);
    qzed_InitDecContext(ctx->owner, mine);
    if (block != nullptr) mine->round = reinterpret_cast<const QZDecnmContext *>(&block->decContext)->round;
    return local;
}

}  // namespace

QZStatus strToChar(_VX4String *str, void *buffer, int64_t capacity, uint32_t targetCei, uint64_t *bytes) {
    *bytes = 0;
    if (str->curlen < 0) return 0;
    const void *src = str->s;
    int64_t n = str->curlen;
    int32_t cei = str->cei;
    if (targetCei == VX4STR_CEI_QZCHAR && cacheRoute(str) && n > 0) {
        if (QZStatus st = readyCache(str)) return st;
        src = str->cache;
        n = str->cachelen * 4;
        cei = VX4STR_CEI_QZCHAR;
    }
    if (n < 1) return 0;
    uint64_t w = 0;
    if (QZStatus st = putPiece(src, n, cei, str->context, static_cast<int32_t>(targetCei), buffer, capacity, 0,
                               nullptr, &w))
        return st;
    *bytes = w;
    return 0;
}

QZStatus strToQZChar(_VX4String *str, QZChar *buffer, int64_t capacity, uint64_t *count) {
    *count = 0;
    if (str->curlen < 1 || capacity < 1) return 0;
    if (str->cei == VX4STR_CEI_QZCHAR) {
        int64_t n = str->curlen / 4 < capacity ? str->curlen / 4 : capacity;
        std::memmove(buffer, str->s, static_cast<size_t>(n) * 4);
        *count = static_cast<uint64_t>(n);
        return 0;
    }
    if (cacheRoute(str)) {
        if (QZStatus st = readyCache(str)) return st;
        int64_t n = str->cachelen < capacity ? str->cachelen : capacity;
        std::memcpy(buffer, str->cache, static_cast<size_t>(n) * 4);
        *count = static_cast<uint64_t>(n);
        return 0;
    }
    int64_t room = capacity > INT64_MAX / 4 ? INT64_MAX - 3 : capacity * 4;
    uint64_t w = 0;
    if (QZStatus st = putPiece(str->s, str->curlen, str->cei, str->context, VX4STR_CEI_QZCHAR, buffer, room, 0,
                               nullptr, &w))
        return st;
    *count = w / 4;
    return 0;
}

QZStatus strToQZString(_VX4String *str, QZString *string) {
    if (string == nullptr) return kInvalid;
    static const QZChar kEmpty[1] = {0};
    // A set that fails leaves the object's old text: it is emptied, so that a
    // failure never hands back a former value.
    auto set = [string](const void *text, int64_t length, int32_t cei) {
        QZStatus st = string->ops->qzstringSet(string, text, length, cei);
        if (st != 0) string->ops->qzstringSet(string, kEmpty, 0, VX4STR_CEI_QZCHAR);
        return st;
    };
    if (str->curlen < 1) return set(kEmpty, 0, VX4STR_CEI_QZCHAR);
    if (str->cei == VX4STR_CEI_QZCHAR) return set(str->s, str->curlen / 4, VX4STR_CEI_QZCHAR);
    if ((str->flags & VX4S_F_FLOATING) || !(str->flags & VX4S_F_OWN_POOL)) return set(str->s, str->curlen, str->cei);
    if (QZStatus st = readyCache(str)) {
        set(kEmpty, 0, VX4STR_CEI_QZCHAR);
        return st;
    }
    return set(str->cache, str->cachelen, VX4STR_CEI_QZCHAR);
}

QZStatus strToQzedscStr(_VX4String *str, QZEDSC_CHARSTRING *desc) {
    if (desc == nullptr) return kInvalid;
    if (str->s != nullptr && str->s == desc->s) return 0;
    if (str->curlen < 0) qzed_nulltocstr(desc->qzeds, desc);
    else qzed_chartocstr(desc->gcb, desc->qzeds, static_cast<const char *>(str->s), str->curlen,
                         static_cast<uint32_t>(str->cei), desc);
    return 0;
}

QZStatus strToQzedsStr(_VX4String *str, QZEDSC_STRING *desc) {
    if (desc == nullptr) return kInvalid;
    if (str->s != nullptr && str->s == static_cast<void *>(desc->s)) return 0;
    VX4StringContext *ctx = str->context;
    if (str->curlen < 0) {
        qzed_nulltostr(desc->qzeds, desc);
        return 0;
    }
    if (str->cei == VX4STR_CEI_QZCHAR) {
        qzed_qzchartostr(static_cast<const QZChar *>(str->s), str->curlen / 4, desc);
        return 0;
    }
    if ((str->flags & VX4S_F_FLOATING) || !(str->flags & VX4S_F_OWN_POOL)) {
        qzed_chartostr(ctx->exec, ctx->owner, static_cast<const char *>(str->s), str->curlen,
                       static_cast<uint32_t>(str->cei), desc);
        return 0;
    }
    if (QZStatus st = readyCache(str)) {
        qzed_nulltostr(desc->qzeds, desc);
        return st;
    }
    qzed_qzchartostr(str->cache, str->cachelen, desc);
    return 0;
}

QZStatus strToFloat(_VX4String *str, double *value, int8_t *indicator) {
    int64_t t = str->curlen <= 0 ? 0 : trimmedEnd(str, str->curlen);
    if (t <= 0) {
        *indicator = nullIndicator(str);
        return 0;
    }
    VX4StringContext *ctx = str->context;
    double v = 0;
    int64_t end = 0;
    QZStatus st = str->smh->qznlsSMParseDouble(str->smh, ctx->locale, str->s, t, 0, &v, &end);
    if (uint32_t r = parseStatus(ctx, st)) {
        *indicator = nullIndicator(str);
        return r;
    }
    *value = v;
    if (!std::isnan(v)) {
        *indicator = 8;
    } else if (str->flags & VX4S_F_ANSI) {
        *indicator = -1;
    } else {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        uint32_t code = static_cast<uint32_t>(-static_cast<int32_t>((bits >> 40) & 0xff)) & 0xff;
        if (code < 1 || code > 28) code = 2;
        *indicator = static_cast<int8_t>(static_cast<int32_t>(code) - 90);
    }
    return 0;
}

QZStatus strToInt(_VX4String *str, int64_t *value, int8_t *indicator) {
    int64_t t = str->curlen <= 0 ? 0 : trimmedEnd(str, str->curlen);
    *indicator = -1;
    if (t <= 0) return 0;
    VX4StringContext *ctx = str->context;
    int64_t v = 0, end = 0;
    QZStatus st = str->smh->qznlsSMParseInt(str->smh, ctx->locale, str->s, t, QZ_NLS_PARSE_ROUND, &v, &end);
    if (uint32_t r = parseStatus(ctx, st)) {
        if (r == QZ_NLS_NOT_A_NUMBER) qzedOutputErr(ctx->owner, static_cast<int32_t>(VX4STR_E_NOT_INTEGER));
        return r;
    }
    *value = v;
    *indicator = 8;
    return 0;
}

QZStatus strToDecSext(_VX4String *str, decsext *value, int8_t *indicator) {
    *indicator = -1;
    if (str->curlen < 0) return 0;
    VX4StringContext *ctx = str->context;
    QZChar local[kDecimalChars + 1];
    const QZChar *text = nullptr;
    int64_t n = 0;
    if (str->cei == VX4STR_CEI_QZCHAR) {
        text = static_cast<const QZChar *>(str->s);
        n = str->curlen / 4;
    } else if (cacheRoute(str)) {
        if (QZStatus st = readyCache(str)) return st;
        text = str->cache;
        n = str->cachelen;
    } else {
        int64_t t = trimmedEnd(str, str->curlen), lead = 0;
        if (QZStatus st = leadingBlanks(str, t, &lead, nullptr)) return st;
        // One character more than a decimal may have tells a text that is too
        // long from one that fits exactly.
        uint64_t w = 0;
        if (QZStatus st = putPiece(static_cast<const char *>(str->s) + lead, t - lead, str->cei, ctx,
                                   VX4STR_CEI_QZCHAR, local, sizeof local, 0, nullptr, &w))
            return st;
        text = local;
        n = static_cast<int64_t>(w / 4);
    }
    // Blanks around the number do not count towards its length.
    while (n > 0 && text[n - 1] == U' ') --n;
    while (n > 0 && text[0] == U' ') {
        ++text;
        --n;
    }
    if (n == 0) return 0;
    if (n > kDecimalChars) return mapStatus(ctx, QZ_NLS_OUT_OF_RANGE, "VX4StrToDecSext", nullptr);
    QZEDSC_EXEC localBlock;
    qzed_qzchartodecsext(ctx->owner, decimalBlock(ctx, &localBlock), text, n, value, indicator);
    return 0;
}

}  // namespace vx4s
