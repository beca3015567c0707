// The three initialisers of a VX4 string: a declared string, a temporary and
// a copy of another string.
#include "vx4s_internal.h"

namespace vx4s {

namespace {

// Null when there is no execution or it carries no string context. The initialisers test for that
// only after begin() has run, so even a refused string has its fields set.
VX4StringContext *contextOf(QZEDSC_EXEC *exec) {
    return exec != nullptr ? static_cast<VX4StringContext *>(exec->stringContext) : nullptr;
}

// Fields every initialiser sets the same way; the string can be destroyed
// (the multi-byte table) from here on, whatever fails next.
void begin(_VX4String *str, VX4StringContext *ctx, QZPool *pool, void *buffer, int64_t alloclen, uint32_t flags) {
    str->maxlen = 0;
    str->curlen = -1;
    str->s = buffer;
    // A length passed without a buffer is dropped, so alloclen never claims room that s does not
    // have.
    str->alloclen = buffer != nullptr ? alloclen : 0;
    str->context = ctx;
    // The caller's pool wins over the context's. With neither, the pool stays null.
    str->pool = pool != nullptr ? pool : ctx != nullptr ? ctx->pool : nullptr;
    str->cachelen = 0;
    str->cache = nullptr;
    str->cachealloclen = 0;
    str->flags = flags | (buffer != nullptr ? VX4S_F_CALLER_BUF : 0) | (pool != nullptr ? VX4S_F_OWN_POOL : 0);
    str->cei = 0;
    str->cursorChars = 0;
    str->cursorBytes = 0;
    str->smh = nullptr;
    str->strategy = &gVX4StrStrategyMBCS;
}

// The encoding's entry, made on demand.
QZStatus takeEncoding(_VX4String *str, VX4StringContext *ctx, int32_t cei) {
    // A complete entry is used as it is, and ensureEntry runs only when there is none. On failure
    // takeEntry is not reached, so cei stays 0 and smh null as begin() left them.
    const VX4CeiEntry *e = completeEntry(ctx, cei);
    if (e == nullptr)
        if (QZStatus st = ensureEntry(ctx, cei, nullptr, &e)) return st;
    takeEntry(str, cei, e);
    return 0;
}

// A varying string may hold any length up to both maxlen and alloclen, a fixed one exactly maxlen.
// With both at 10, a curlen of 7 passes as varying and fails as fixed. A null (-1) passes if
// varying, otherwise only with the ANSI flag.
bool validSingleByte(const _VX4String *str) {
    if (str->flags & VX4S_F_VARYING)
        return str->curlen == -1 || (str->curlen >= 0 && str->curlen <= str->maxlen && str->curlen <= str->alloclen);
    if (str->curlen == -1) return (str->flags & VX4S_F_ANSI) != 0;
    return str->curlen == str->maxlen && str->curlen <= str->alloclen;
}

}  // namespace

}  // namespace vx4s

using namespace vx4s;

extern "C" VX4STR_EXPORT QZStatus VX4StrInit(QZEDS *, QZEDSC_EXEC *exec, int32_t cei, QZPool *pool, void *buffer,
                                             int64_t curlen, int64_t maxlen, int64_t alloclen, uint32_t flags,
                                             uint32_t options, _VX4String *str) {
    if (str == nullptr) return kInvalid;
    VX4StringContext *ctx = contextOf(exec);
    begin(str, ctx, pool, buffer, alloclen, flags);
    str->maxlen = maxlen;
    str->curlen = curlen;
    if (ctx == nullptr) return kInvalid;
    if (QZStatus st = takeEncoding(str, ctx, cei)) {
        str->strategy = &gVX4StrStrategyMBCS;
        return st;
    }
    // Tested before the adopt option, so null wins when both are given. Varying and ANSI strings
    // become null by length alone; for the others the strategy's nullToStr decides.
    if (options & VX4S_INIT_NULL) {
        if (str->flags & (VX4S_F_VARYING | VX4S_F_ANSI)) {
            str->flags &= ~VX4S_F_WRITE_CLEAR;
            str->curlen = -1;
            return 0;
        }
        return str->strategy->nullToStr(str);
    }
    // The buffer already holds curlen bytes of text. A string that is not floating returns the
    // status of updateAfterWrite. A floating one is checked here, with isValid called only if the
    // quick single-byte test does not pass, and 0 is returned either way.
    if (options & VX4S_INIT_ADOPT) {
        if (!(str->flags & VX4S_F_FLOATING)) return str->strategy->updateAfterWrite(str);
        str->flags &= ~VX4S_F_WRITE_CLEAR;
        if (!((str->flags & VX4S_F_SINGLE_BYTE) && validSingleByte(str))) str->strategy->isValid(str);
        return 0;
    }
    // With neither option the caller's lengths stand unchecked.
    return 0;
}

extern "C" VX4STR_EXPORT QZStatus VX4StrInitTemp(QZEDS *, QZEDSC_EXEC *exec, QZPool *pool, void *buffer,
                                                 int64_t alloclen, _VX4String *str) {
    if (str == nullptr) return kInvalid;
    VX4StringContext *ctx = contextOf(exec);
    begin(str, ctx, pool, buffer, alloclen, VX4S_F_VARYING | VX4S_F_FLOATING);
    str->maxlen = 0x7fffffff;
    // Empty until the encoding is taken, null only after that: an early error return leaves curlen
    // at 0, not -1.
    str->curlen = 0;
    if (ctx == nullptr) return kInvalid;
    if (QZStatus st = takeEncoding(str, ctx, VX4STR_CEI_QZCHAR)) {
        str->strategy = &gVX4StrStrategyMBCS;
        return st;
    }
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    str->curlen = -1;
    return 0;
}

extern "C" VX4STR_EXPORT QZStatus VX4StrInitCopy(QZEDS *, QZEDSC_EXEC *exec, QZPool *pool, void *buffer,
                                                 int64_t alloclen, _VX4String *source, _VX4String *target) {
    if (target == nullptr) return kInvalid;
    VX4StringContext *ctx = contextOf(exec);
    // Only the two lowest flag bits come from the source; its cache, cursor and streaming state
    // belong to its own text and buffer.
    begin(target, ctx, pool, buffer, alloclen, source != nullptr ? (source->flags & 0x3u) : 0);
    target->curlen = 0;
    if (ctx == nullptr || source == nullptr) return kInvalid;
    // Set before the copy, which is handed the target and needs its declared length in place.
    target->maxlen = source->maxlen;
    QZStatus st = takeEncoding(target, ctx, source->cei);
    if (st == 0) st = target->strategy->copy(source, target);
    // Covers a failed copy as well as a failed encoding: the target goes back to the multi-byte
    // table that begin() relies on for destruction.
    if (st != 0) target->strategy = &gVX4StrStrategyMBCS;
    return st;
}
