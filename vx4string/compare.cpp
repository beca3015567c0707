// Two strings related: the three-way comparison with the null and blank rules
// of both null semantics, the SQL LIKE match, and normalised equality. Strings
// whose encodings cannot hold each other's text meet on their QZChar copies.
#include "vx4s_internal.h"

namespace vx4s {

namespace {

bool isNull(const _VX4String *s) { return s->curlen < 0; }

bool isBlank(const _VX4String *s) {
    return s->curlen > 0 && (s->smh->qznlsSignificantLength(s->smh, s->s, s->curlen, 0) & 0xffu) != 0;
}

// A CHAR string under ZOR rules stores null as blanks: empty or blank is null.
bool nullEquivalent(const _VX4String *s) {
    return (s->flags & (VX4S_F_VARYING | VX4S_F_ANSI)) == 0 && (s->curlen == 0 || isBlank(s));
}

// The texts two strings meet on: directly in one of their encodings, or as
// QZChar copies under the manager of encoding 27.
struct Meeting {
    QZSMH *smh = nullptr;
    const void *a = nullptr, *b = nullptr;
    int64_t aBytes = 0, bBytes = 0;
};

QZStatus meet(_VX4String *a, _VX4String *b, Meeting *m) {
    VX4StringContext *ctx = a->context;
    QZNls *nls = ctx->nls;
    m->a = a->s;
    m->aBytes = a->curlen > 0 ? a->curlen : 0;
    m->b = b->s;
    m->bBytes = b->curlen > 0 ? b->curlen : 0;
    if (a->cei == b->cei || !nls->qznlsNeedsTranscode(nls, b->cei, a->cei, 0)) m->smh = a->smh;
    else if (!nls->qznlsNeedsTranscode(nls, a->cei, b->cei, 0)) m->smh = b->smh;
    if (m->smh != nullptr) return 0;
    const VX4CeiEntry *q = completeEntry(ctx, VX4STR_CEI_QZCHAR);
    if (q == nullptr) return kNotAvailable;
    m->smh = q->smh;
    _VX4String *sides[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        _VX4String *s = sides[i];
        if (s->curlen <= 0 || s->cei == VX4STR_CEI_QZCHAR) continue;
        if (!(s->flags & VX4S_F_CACHE_VALID))
            if (QZStatus st = cacheData(s)) return st;
        (i == 0 ? m->a : m->b) = s->cache;
        (i == 0 ? m->aBytes : m->bBytes) = s->cachelen * 4;
    }
    return 0;
}

}  // namespace

QZStatus cmp(_VX4String *a, _VX4String *b, int64_t *result, uint32_t options) {
    *result = 0;
    if (a == b) return 0;
    bool an = isNull(a), bn = isNull(b);
    if (an && bn) return 0;
    if (an) {
        *result = nullEquivalent(b) ? 0 : -1;
        return 0;
    }
    if (bn) {
        *result = nullEquivalent(a) ? 0 : 1;
        return 0;
    }
    // An empty text equals an all-blank one, in every null semantics.
    if (a->curlen == 0 && b->curlen == 0) return 0;
    if (a->curlen == 0) {
        *result = isBlank(b) ? 0 : -1;
        return 0;
    }
    if (b->curlen == 0) {
        *result = isBlank(a) ? 0 : 1;
        return 0;
    }
    Meeting m;
    if (QZStatus st = meet(a, b, &m)) {
        *result = 1;
        return st;
    }
    *result = m.smh->qznlsCompare(m.smh, m.a, m.aBytes, m.b, m.bBytes, options & 1u);
    return 0;
}

QZStatus normEqual(_VX4String *a, _VX4String *b, uint8_t *equal) {
    *equal = 0;
    if (a == b) {
        *equal = 1;
        return 0;
    }
    if (isNull(a)) {
        *equal = isNull(b) ? 1 : 0;
        return 0;
    }
    if (isNull(b)) return 0;
    Meeting m;
    if (QZStatus st = meet(a, b, &m)) return st;
    *equal = static_cast<uint8_t>(m.smh->qznlsNormEqual(m.smh, m.a, m.aBytes, m.b, m.bBytes, 1) & 0xffu);
    return 0;
}

QZStatus like(_VX4String *str, _VX4String *pattern, _VX4String *escape, uint8_t *match) {
    if (str == nullptr) return kInvalid;
    VX4StringContext *ctx = str->context;
    if (pattern == nullptr || match == nullptr) {
        reportInvalidArgument(ctx);
        return kInvalid;
    }
    *match = 0;
    _VX4String *ops[3] = {str, pattern, escape};
    const void *text[3] = {nullptr, nullptr, nullptr};
    int64_t bytes[3] = {0, 0, 0};
    QZSMH *smh = str->smh;
    bool direct = pattern->cei == str->cei && (escape == nullptr || escape->cei == str->cei) && smh != nullptr &&
                  smh->qznlsStringLike != nullptr;
    if (!direct) {
        const VX4CeiEntry *q = completeEntry(ctx, VX4STR_CEI_QZCHAR);
        if (q == nullptr) return kNotAvailable;
        smh = q->smh;
    }
    for (int i = 0; i < 3; ++i) {
        _VX4String *s = ops[i];
        if (s == nullptr || s->curlen <= 0) continue;
        if (direct || s->cei == VX4STR_CEI_QZCHAR) {
            text[i] = s->s;
            bytes[i] = s->curlen;
            continue;
        }
        if (!(s->flags & VX4S_F_CACHE_VALID))
            if (QZStatus st = cacheData(s)) return st;
        text[i] = s->cache;
        bytes[i] = s->cachelen * 4;
    }
    QZBoolean m = 0;
    QZStatus st = smh->qznlsStringLike(smh, text[0], bytes[0], text[1], bytes[1], 0, 0, 0, text[2], bytes[2], &m);
    if (uint32_t r = mapStatus(ctx, st, "qznlsStringLike", nullptr)) return r;
    *match = m ? 1 : 0;
    return 0;
}

}  // namespace vx4s
