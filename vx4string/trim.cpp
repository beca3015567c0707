// Changed copies of a string: trims, justification (into another string or in
// place), upper and lower case, and reversal. The character rules are the
// encoding's string manager's; these operations choose the bytes.
#include "vx4s_internal.h"

namespace vx4s {

namespace {

// The null rule for a null source; slot 2's status for a CHAR target under ZOR rules.
QZStatus nullSource(_VX4String *target) {
    QZStatus st = target->strategy->nullToStr(target);
    return (target->flags & (VX4S_F_VARYING | VX4S_F_ANSI)) ? 0 : st;
}

// The most characters n bytes of the source can hold.
int64_t hintOf(const _VX4String *source, int64_t n) {
    if (source->flags & VX4S_F_SINGLE_BYTE) return n;
    if (source->cei == VX4STR_CEI_QZCHAR) return n / 4;
    int64_t hint = maxChars(source) < n ? maxChars(source) : n;
    if ((source->flags & VX4S_F_COUNT_KNOWN) == VX4S_F_COUNT_KNOWN && source->cachelen >= 0 &&
        source->cachelen < hint)
        hint = source->cachelen;
    return hint;
}

QZStatus trimInto(_VX4String *source, _VX4String *target, bool leading, bool trailing) {
    if (source == nullptr || target == nullptr) return kInvalid;
    if (source->curlen < 0) return nullSource(target);
    int64_t t = trailing ? trimmedEnd(source, source->curlen) : source->curlen;
    int64_t lead = 0;
    if (leading)
        if (QZStatus st = leadingBlanks(source, t, &lead, target)) return st;
    // The piece may lie in the target's own buffer (the source is the target):
    // the assignment reads it through a copy of its own.
    const char *piece = static_cast<const char *>(source->s) + lead;
    return charToStrWithHint(piece, t - lead, source->cei, hintOf(source, t - lead), 1, target, 0);
}

using InPlace = QZStatus (*)(QZSMH *, void *, int64_t, uint32_t);

QZStatus copyThen(_VX4String *source, _VX4String *target, InPlace op, uint32_t option, const char *name) {
    if (source == nullptr || target == nullptr) return kInvalid;
    if (source->curlen < 0) return nullSource(target);
    if (QZStatus st = target->strategy->copy(source, target)) return st;
    if (target->curlen < 1) return 0;
    // Case and reversal keep every character's bytes together and its byte
    // length: a count the copy knows stays true, and well-formed text stays so.
    target->flags &= ~(VX4S_F_WRITE_CLEAR & ~(VX4S_F_COUNT_KNOWN | VX4S_F_CHECKED));
    QZStatus st = op(target->smh, target->s, target->curlen, option);
    return mapStatus(target->context, st, name, target);
}

QZStatus upperOp(QZSMH *smh, void *s, int64_t n, uint32_t o) { return smh->qznlsUpper(smh, s, n, o); }
QZStatus lowerOp(QZSMH *smh, void *s, int64_t n, uint32_t o) { return smh->qznlsLower(smh, s, n, o); }
QZStatus reverseOp(QZSMH *smh, void *s, int64_t n, uint32_t o) { return smh->qznlsReverse(smh, s, n, o); }

}  // namespace

QZStatus leftTrim(_VX4String *source, _VX4String *target) { return trimInto(source, target, true, false); }
QZStatus rightTrim(_VX4String *source, _VX4String *target) { return trimInto(source, target, false, true); }
QZStatus trim(_VX4String *source, _VX4String *target) { return trimInto(source, target, true, true); }

QZStatus justifySelf(_VX4String *str, uint8_t mode) {
    if (str == nullptr) return kInvalid;
    if (str->curlen < 2) return 0;
    str->flags &= ~VX4S_F_WRITE_CLEAR;
    QZStatus st = str->smh->qznlsJustify(str->smh, str->s, str->curlen, mode, 0, nullptr, nullptr);
    return mapStatus(str->context, st, "qznlsJustify", str);
}

QZStatus justify(_VX4String *source, _VX4String *target, uint8_t mode) {
    if (source == nullptr || target == nullptr) return kInvalid;
    if (source->curlen < 0) {
        target->strategy->nullToStr(target);
        return 0;
    }
    if (QZStatus st = target->strategy->copy(source, target)) return st;
    return justifySelf(target, mode);
}

QZStatus upperCase(_VX4String *source, _VX4String *target) {
    return copyThen(source, target, upperOp, 4, "qznlsUpper");
}

QZStatus lowerCase(_VX4String *source, _VX4String *target) {
    return copyThen(source, target, lowerOp, 4, "qznlsLower");
}

QZStatus reverse(_VX4String *source, _VX4String *target) {
    return copyThen(source, target, reverseOp, 0, "qznlsReverse");
}

}  // namespace vx4s
