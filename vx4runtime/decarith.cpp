// DECIMAL arithmetic: the operators and built-in functions of the VX4 DECIMAL
// type over the decimal extension, with their null rules, indicators, status
// checks and messages.
//
// Every routine that reads the context's status clears it first, so a flag
// left by an earlier operation on the same context never changes a result.
// Frames here hold nothing with a destructor.
#include <qzed_decarith.h>
#include <qzed_conv.h>
#include "decimal_bind.h"
#include "decscaled.h"

#include <cstdarg>

using namespace qzeddec;

namespace {

// Indicator of a truth or comparison result, set by qzed_decsextcmp, qzed_decsextor and
// qzed_decsextand where the arithmetic routines set kDecimal. It is not negative, so the "below
// zero means null" tests used on indicators here take it as a present value.
constexpr int8_t kLogical = 4;

// The shape of a two-operand entry in QZDecnmNumberOps. binary takes a pointer to the table member
// instead of the function itself, because the table is reached through the binding, which is known
// only after bound(env).
typedef decsext *(*BinaryOp)(decsext *, const decsext *, const decsext *, QZDecnmContext *);
typedef decsext *(*UnaryOp)(decsext *, const decsext *, QZDecnmContext *);

// One operation into result; either null operand makes the result null.
decsext *binary(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd, const decsext *b, int8_t bInd,
                decsext *result, int8_t *resultInd, BinaryOp QZDecnmNumberOps::*op) {
    // With no indicator there is nowhere to report null, so nothing is computed and result keeps
    // its old bytes.
    if (resultInd == nullptr) return result;
    QZEDDecimalBinding *bd = bound(env);
    // result is not written on this path. The indicator alone says null, and the old bytes stay
    // where they were.
    if (aInd < 0 || bInd < 0 || bd == nullptr || a == nullptr || b == nullptr || result == nullptr) {
        *resultInd = kNull;
        return result;
    }
    *resultInd = kDecimal;
    QZDecnmContext *ctx = contextOf(bd, block);
    bd->contextOps->qzdecnmZeroStatus(ctx);
    (bd->numberOps->*op)(result, a, b, ctx);
    // No DECIMAL(p,s) applies to a bare operation, hence false and the zeros; fitted passes true
    // with the real p and s. The call directly follows the operation because it receives that
    // operation's status through ctx.
    resultStands(env, bd, ctx, result, false, 0, 0, resultInd);
    return result;
}

// The short road of a binary operation: both values present and short
// (scaled::unpack), the context plain, the exact result short again. It
// leaves the bytes, indicator and status the extension's operation would.
template <typename Run>
bool shortBinary(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd, const decsext *b, int8_t bInd,
                 decsext *result, int8_t *resultInd, Run run) {
    // A refusal is not an error: false sends the caller on to binary, which repeats these tests
    // and sets the null indicator. So nothing may be written here until success is certain.
    if (resultInd == nullptr || aInd < 0 || bInd < 0 || a == nullptr || b == nullptr || result == nullptr) return false;
    QZEDDecimalBinding *bd = bound(env);
    if (bd == nullptr) return false;
    QZDecnmContext *ctx = contextOf(bd, block);
    scaled::Value x, y, r;
    // Both operands are unpacked into locals before result is packed, so result may be the same
    // object as a or b. run stands last in the chain because it needs x and y filled.
    if (!scaled::plainContext(ctx) || !scaled::unpack(a, &x) || !scaled::unpack(b, &y) || !run(x, y, ctx->round, &r))
        return false;
    // An exact result raises no flag, so a zero status replaces the clearing, the operation and
    // the status check that binary would go through.
    ctx->status = 0;
    scaled::pack(r, result);
    *resultInd = kDecimal;
    return true;
}

// The short road of a fit to DECIMAL(p,s) of a present value v; false when
// the extension must decide (and report). A null targetInd is left alone.
bool shortFit(QZDecnmContext *ctx, scaled::Value v, int32_t p, int32_t s, decsext *target, int8_t *targetInd) {
    uint32_t status;
    // v is a copy, so a refused fit changes nothing the caller still holds. Status, target and
    // indicator are written only once the fit has succeeded, which lets the caller start over on
    // the long road with its inputs intact.
    if (!scaled::fit(&v, p, s, ctx->round, &status)) return false;
    ctx->status = status;
    scaled::pack(v, target);
    if (targetInd != nullptr) *targetInd = kDecimal;
    return true;
}

// A present value v made a result of DECIMAL(p,s) as qzed_decsextresult
// makes it, in place; false when the extension must decide.
bool resultFit(scaled::Value *v, int32_t p, int32_t s, uint32_t round, uint32_t *status) {
    // Counts the digits before the decimal point: 123.45 is coefficient 12345 with exponent -2, so
    // 5 - 2 = 3, and 0.05 gives 1 - 2 = -1. Zero has no significant digit and is set to 0,
    // whatever its exponent.
    const int32_t whole = v->coefficient == 0 ? 0 : scaled::digits(v->coefficient) + v->exponent;
    if (whole > QZDECNM_DIGITS) return false;
    // More whole digits than p - s allows widen the type instead of failing. For DECIMAL(10,2) and
    // 123456789.55, whole is 9 and p - s is 8, so p becomes QZDECNM_DIGITS and s stays 2. The
    // scale shrinks only when whole digits and scale together would exceed QZDECNM_DIGITS, so
    // whole digits win over decimals.
    if (whole > p - s) {
        s = QZDECNM_DIGITS - whole < s ? QZDECNM_DIGITS - whole : s;
        p = QZDECNM_DIGITS;
    }
    return scaled::fit(v, p, s, round, status);
}

// The short road of qzed_decsextresult for a present value v.
bool shortResult(QZDecnmContext *ctx, scaled::Value v, int32_t p, int32_t s, decsext *target, int8_t *targetInd) {
    uint32_t status;
    // resultFit alters v, but v is this function's own copy. A caller that gets false, such as
    // qzed_decsextarith, still has the unrounded value and can hand it to the extension.
    if (!resultFit(&v, p, s, ctx->round, &status)) return false;
    ctx->status = status;
    scaled::pack(v, target);
    if (targetInd != nullptr) *targetInd = kDecimal;
    return true;
}

// The short road of an operation made a result of DECIMAL(p,s) and then
// fitted to DECIMAL(targetP,targetS): both fits on the one value, each as its
// own routine makes it, the status the last fit's. False, with nothing
// written, when the extension must decide.
bool shortArithTo(QZDecnmContext *ctx, int32_t op, const scaled::Value &x, const scaled::Value &y, int32_t p,
                  int32_t s, int32_t targetP, int32_t targetS, decsext *target, int8_t *targetInd) {
    // The range test relies on ADD, SUB and MULT being consecutive codes with ADD lowest and MULT
    // highest: past it, an op that is neither MULT nor SUB is taken as an addition. Division is
    // refused here and goes to the extension.
    if (op < QZED_DEC_ADD || op > QZED_DEC_MULT || !scaled::plainContext(ctx)) return false;
    scaled::Value r;
    uint32_t status;
    // The two fits must not be merged into one, because rounding twice can differ from rounding
    // once. Under half-up rounding, 2.449 fitted to scale 2 is 2.45 and then to scale 1 is 2.5,
    // while a single fit to scale 1 gives 2.4. The second fit overwrites status, just as
    // qzed_decsextassign drops the flags of the first step.
    if (!(op == QZED_DEC_MULT ? scaled::multiply(x, y, &r) : scaled::add(x, y, op == QZED_DEC_SUB, ctx->round, &r)) ||
        !resultFit(&r, p, s, ctx->round, &status) || !scaled::fit(&r, targetP, targetS, ctx->round, &status))
        return false;
    // Everything is written only now, after both fits have succeeded. targetInd is stored through
    // without a test, unlike in shortFit, so callers must have checked it.
    ctx->status = status;
    scaled::pack(r, target);
    *targetInd = kDecimal;
    return true;
}

// A one-operand operation; run produces the result from (binding, context).
template <typename Run>
decsext *unary(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd, decsext *result, int8_t *resultInd,
               Run run) {
    if (resultInd == nullptr) return result;
    QZEDDecimalBinding *bd = bound(env);
    if (aInd < 0 || bd == nullptr || a == nullptr || result == nullptr) {
        *resultInd = kNull;
        return result;
    }
    *resultInd = kDecimal;
    QZDecnmContext *ctx = contextOf(bd, block);
    bd->contextOps->qzdecnmZeroStatus(ctx);
    // run is called only after a and result were found non-null, so the lambdas passed in can use
    // the pointers they capture without testing them again.
    run(bd, ctx);
    resultStands(env, bd, ctx, result, false, 0, 0, resultInd);
    return result;
}

// -1, 0 or 1 in *order; false when the operands do not order (a NaN).
bool order(QZEDDecimalBinding *bd, QZDecnmContext *ctx, const decsext *a, const decsext *b, int32_t *order) {
    decsext r;
    // Each comparison clears the status for itself, so a flag from one pair in a list does not
    // reach the next. It also wipes any flags a caller has gathered, so order must not be called
    // in the middle of a computation whose status is still to be read.
    bd->contextOps->qzdecnmZeroStatus(ctx);
    bd->numberOps->qzdecnmCompare(&r, a, b, ctx);
    // Both tests are needed: a quiet NaN operand raises no error flag and shows only in the
    // compare result being a NaN itself. The order is still set, to 1, so a caller that ignores
    // the return value reads a defined number.
    if (bd->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) != 0 || !bd->numberOps->qzdecnmIsFinite(&r)) {
        *order = 1;
        return false;
    }
    *order = bd->numberOps->qzdecnmIsZero(&r) ? 0 : bd->numberOps->qzdecnmIsSigned(&r) ? -1 : 1;
    return true;
}

// Drops the ordered flag of order: 1 means greater, but also unordered, unbound or a null pointer.
// A result of 0 is given only for two values that really compared equal, which qzed_indec relies
// on.
int32_t compare(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, const decsext *b) {
    QZEDDecimalBinding *bd = bound(env);
    if (bd == nullptr || a == nullptr || b == nullptr) return 1;
    int32_t o;
    order(bd, contextOf(bd, block), a, b, &o);
    return o;
}

// The fit to DECIMAL(p,s) that closes an assignment or an in-place addition:
// the status was cleared before the value was made.
decsext *fitted(QZEDS *env, QZEDDecimalBinding *bd, QZDecnmContext *ctx, int32_t p, int32_t s, decsext *target,
                int8_t *targetInd) {
    // p == 0 stands for no declared precision and skips the fit. An error flag skips it too, so
    // the failed value is not reworked and resultStands sees the status of the step that failed.
    if (p != 0 && bd->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) == 0)
        bd->numberOps->qzdecnmFit(bd->numberOps->instance, target, p, s, ctx);
    resultStands(env, bd, ctx, target, true, p, s, targetInd);
    return target;
}

// A value other than zero counts as true, negative ones included; 0.00 is false just as 0 is.
bool truth(QZEDDecimalBinding *bd, const decsext *v) { return !bd->numberOps->qzdecnmIsZero(v); }

// Tells pick which way round to hand the two values to order; the rest of the selection is the
// same for both.
enum class Pick { Max, Min };

// MAX and MIN over the listed values; a value that does not order (NaN)
// makes the result null, as any other unusable result is.
decsext *pick(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n, const decsext *first,
              int32_t firstInd, const decsext *second, int32_t secondInd, va_list rest, Pick how) {
    if (resultInd == nullptr) return result;
    QZEDDecimalBinding *bd = bound(env);
    if (bd == nullptr || result == nullptr) {
        *resultInd = kNull;
        return result;
    }
    QZDecnmContext *ctx = contextOf(bd, block);
    // The running choice is a pointer into the caller's values, and null means that no present
    // value has been seen yet.
    const decsext *best = firstInd >= 0 ? first : nullptr;
    // A value that becomes best without a comparison must be tested by itself, or a lone NaN in
    // the list would be copied out as a good result. The flag is never reset, so one unusable
    // value makes the result null however the later ones compare.
    bool unordered = best != nullptr && !bd->numberOps->qzdecnmIsFinite(best);
    // The loop covers second plus n variadic values, since first is already in best. With n = 2 it
    // runs three times and four values are considered in all; with n zero or negative only first
    // and second are.
    int32_t count = n > 0 ? n + 1 : 1;
    for (int32_t k = 0; k < count; ++k) {
        const decsext *v = second;
        int32_t ind = secondInd;
        // Value and indicator are both taken before the null test below, because skipping a null
        // entry without reading its pair would shift the arguments that follow. The indicator is
        // read as int32_t because small integers are promoted to int when passed through an
        // ellipsis.
        if (k > 0) {
            v = va_arg(rest, const decsext *);
            ind = va_arg(rest, int32_t);
        }
        // Null entries are passed over and do not make the result null, unlike in binary. MAX of
        // null, 3 and 7 is 7.
        if (ind < 0 || v == nullptr) continue;
        if (best == nullptr) {
            best = v;
            unordered = unordered || !bd->numberOps->qzdecnmIsFinite(v);
            continue;
        }
        int32_t o;
        // For Max a negative order means best < v; for Min the operands are swapped, so it means v
        // < best. Either way a negative order is the signal to switch.
        if (!(how == Pick::Max ? order(bd, ctx, best, v, &o) : order(bd, ctx, v, best, &o))) unordered = true;
        else if (o < 0) best = v;  // equal values keep the earlier one
    }
    if (best == nullptr || unordered) {
        *resultInd = kNull;
        return result;
    }
    // The copy waits until the list is finished, because result may be one of the listed values
    // and an earlier write would change a value still to be compared.
    bd->numberOps->qzdecnmCopy(result, best);
    *resultInd = kDecimal;
    return result;
}

}  // namespace

extern "C" {

// ---- binary family ------------------------------------------------------------------

QZED_EXPORT decsext *qzed_decsextadd(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    // The rounding mode goes along even though the short sum is exact: in decimal arithmetic it
    // decides the sign of a zero sum of opposite values, which is negative when rounding toward
    // floor and positive in the other modes.
    if (shortBinary(env, block, a, aInd, b, bInd, result, resultInd,
                    [](const scaled::Value &x, const scaled::Value &y, uint32_t round, scaled::Value *r) {
                        return scaled::add(x, y, false, round, r);
                    }))
        return result;
    return binary(env, block, a, aInd, b, bInd, result, resultInd, &QZDecnmNumberOps::qzdecnmAdd);
}

// Uses the same scaled addition with its subtract flag set, so x must stay the minuend and y the
// subtrahend.
QZED_EXPORT decsext *qzed_decsextsub(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    if (shortBinary(env, block, a, aInd, b, bInd, result, resultInd,
                    [](const scaled::Value &x, const scaled::Value &y, uint32_t round, scaled::Value *r) {
                        return scaled::add(x, y, true, round, r);
                    }))
        return result;
    return binary(env, block, a, aInd, b, bInd, result, resultInd, &QZDecnmNumberOps::qzdecnmSubtract);
}

QZED_EXPORT decsext *qzed_decsextmult(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                      const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    // The rounding mode is left unnamed because scaled::multiply takes none. When it refuses the
    // product, the extension multiplies the untouched operands.
    if (shortBinary(env, block, a, aInd, b, bInd, result, resultInd,
                    [](const scaled::Value &x, const scaled::Value &y, uint32_t, scaled::Value *r) {
                        return scaled::multiply(x, y, r);
                    }))
        return result;
    return binary(env, block, a, aInd, b, bInd, result, resultInd, &QZDecnmNumberOps::qzdecnmMultiply);
}

// Has no short road, since a quotient often has no exact decimal form, as with 1 / 3. Each
// division runs in the extension under the context's precision and rounding.
QZED_EXPORT decsext *qzed_decsextdiv(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    return binary(env, block, a, aInd, b, bInd, result, resultInd, &QZDecnmNumberOps::qzdecnmDivide);
}

// Follows the null rule of the operators, so one null operand makes the result null. qzed_mindec,
// by contrast, skips nulls and takes the smallest of what is left.
QZED_EXPORT decsext *qzed_decsextmin(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    return binary(env, block, a, aInd, b, bInd, result, resultInd, &QZDecnmNumberOps::qzdecnmMin);
}

// The two-operand counterpart of qzed_maxdec, with the same difference in null handling: null and
// 7 give null here and 7 there.
QZED_EXPORT decsext *qzed_decsextmax(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                     const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    return binary(env, block, a, aInd, b, bInd, result, resultInd, &QZDecnmNumberOps::qzdecnmMax);
}

// Sum-statement addition, where a single null counts as nothing: null + 5 is 5. When both are
// null, neither test matches and qzed_decsextadd makes the result null. Testing that the other
// side is present is what keeps that case apart.
QZED_EXPORT decsext *qzed_decsextsumadd(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                        const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    if (aInd < 0 && bInd >= 0) return qzed_decsextmov(env, block, b, bInd, result, resultInd);
    if (bInd < 0 && aInd >= 0) return qzed_decsextmov(env, block, a, aInd, result, resultInd);
    return qzed_decsextadd(env, block, a, aInd, b, bInd, result, resultInd);
}

// A null on the left counts as zero, so null - 5 is -5 and the subtrahend has to be negated, not
// copied. A null on the right leaves a as it is, and two nulls fall through to qzed_decsextsub and
// give null.
QZED_EXPORT decsext *qzed_decsextsumsub(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                        const decsext *b, int8_t bInd, decsext *result, int8_t *resultInd) {
    if (aInd < 0 && bInd >= 0) return qzed_decsextminus(env, block, b, bInd, result, resultInd);
    if (bInd < 0 && aInd >= 0) return qzed_decsextmov(env, block, a, aInd, result, resultInd);
    return qzed_decsextsub(env, block, a, aInd, b, bInd, result, resultInd);
}

// ---- unary and assignment -------------------------------------------------------------

QZED_EXPORT decsext *qzed_decsextmov(QZEDS *env, QZEDSC_EXEC *, const decsext *source, int8_t sourceInd,
                                     decsext *target, int8_t *targetInd) {
    if (targetInd == nullptr) return target;
    QZEDDecimalBinding *bd = bound(env);
    if (sourceInd < 0 || bd == nullptr || source == nullptr || target == nullptr) {
        *targetInd = kNull;
        return target;
    }
    *targetInd = kDecimal;
    // A plain copy with no context involved, so the value is neither rounded nor fitted and the
    // status of earlier work is left alone. That is why the block parameter has no name.
    bd->numberOps->qzdecnmCopy(target, source);
    return target;
}

// Unary plus is the plain move and does not round to the context, so digits, scale and sign come
// through unchanged.
QZED_EXPORT decsext *qzed_decsextplus(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                      decsext *target, int8_t *targetInd) {
    return qzed_decsextmov(env, block, source, sourceInd, target, targetInd);
}

// Negation goes through the extension with the context, so unlike qzed_decsextplus it clears the
// status and has its result checked.
QZED_EXPORT decsext *qzed_decsextminus(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                       decsext *result, int8_t *resultInd) {
    return unary(env, block, a, aInd, result, resultInd, [&](QZEDDecimalBinding *bd, QZDecnmContext *ctx) {
        bd->numberOps->qzdecnmMinus(result, a, ctx);
    });
}

QZED_EXPORT decsext *qzed_decsextassign(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                        int32_t p, int32_t s, decsext *target, int8_t *targetInd) {
    if (targetInd == nullptr) return target;
    QZEDDecimalBinding *bd = bound(env);
    if (sourceInd < 0 || bd == nullptr || source == nullptr || target == nullptr) {
        *targetInd = kNull;
        return target;
    }
    QZDecnmContext *ctx = contextOf(bd, block);
    scaled::Value v;
    // Each step must hold for the short road to be taken. If one refuses, target has not been
    // written, so the long road below can still copy from source even when both are the same
    // object.
    if (scaled::plainContext(ctx) && scaled::unpack(source, &v) && shortFit(ctx, v, p, s, target, targetInd))
        return target;
    *targetInd = kDecimal;
    bd->contextOps->qzdecnmZeroStatus(ctx);
    bd->numberOps->qzdecnmCopy(target, source);
    // The copy is fitted in place, so target briefly holds the unrounded value. With p = 0 it
    // stays that way and only the check in resultStands remains.
    return fitted(env, bd, ctx, p, s, target, targetInd);
}

// Differs from qzed_decsextassign when the whole digits do not fit: assignment passes the declared
// p and s on as they are, while this routine first widens the type to keep the integer part.
QZED_EXPORT decsext *qzed_decsextresult(QZEDS *env, QZEDSC_EXEC *block, const decsext *source, int8_t sourceInd,
                                        int32_t p, int32_t s, decsext *target, int8_t *targetInd) {
    if (targetInd == nullptr) return target;
    QZEDDecimalBinding *bd = bound(env);
    if (sourceInd < 0 || bd == nullptr || source == nullptr || target == nullptr) {
        *targetInd = kNull;
        return target;
    }
    QZDecnmContext *ctx = contextOf(bd, block);
    scaled::Value v;
    if (scaled::plainContext(ctx) && scaled::unpack(source, &v) && shortResult(ctx, v, p, s, target, targetInd))
        return target;
    *targetInd = kDecimal;
    bd->contextOps->qzdecnmZeroStatus(ctx);
    // Callers such as qzed_decsextarith pass the same object for both, and then there is nothing
    // to copy.
    if (target != source) bd->numberOps->qzdecnmCopy(target, source);
    // Digits and exponent say nothing useful about a NaN or an infinity, so these leave before the
    // digit count. Precision 0 makes fitted skip the fit and go straight to the check.
    if (!bd->numberOps->qzdecnmIsFinite(target)) return fitted(env, bd, ctx, 0, 0, target, targetInd);
    const int32_t digits = bd->numberOps->qzdecnmDigits(target), exponent = bd->numberOps->qzdecnmExponent(target);
    const int32_t whole = bd->numberOps->qzdecnmIsZero(target) ? 0 : digits + exponent;  // integer digits
    // No precision can hold this many integer digits, so it is reported as a range error before
    // widening; past this point QZDECNM_DIGITS - whole cannot be negative. target keeps the value,
    // and only the indicator becomes null.
    if (whole > QZDECNM_DIGITS) {
        qzedOutputErr(env, code(kRange));
        *targetInd = kNull;
        return target;
    }
    // The same widening as in resultFit. The two must stay in step, or a result would depend on
    // whether the short or the long road produced it.
    if (whole > p - s) {
        s = QZDECNM_DIGITS - whole < s ? QZDECNM_DIGITS - whole : s;
        p = QZDECNM_DIGITS;
    }
    return fitted(env, bd, ctx, p, s, target, targetInd);
}

QZED_EXPORT decsext *qzed_decsextarith(QZEDS *env, QZEDSC_EXEC *block, int32_t op, const decsext *a, int8_t aInd,
                                       const decsext *b, int8_t bInd, int32_t p, int32_t s, decsext *result,
                                       int8_t *resultInd) {
    if (resultInd == nullptr) return result;
    QZEDDecimalBinding *bd = bound(env);
    // Only the three operations with a scaled form enter here. Null operands and bad pointers are
    // left to the routines in the switch, which set the null indicator themselves.
    if (op >= QZED_DEC_ADD && op <= QZED_DEC_MULT && aInd >= 0 && bInd >= 0 && bd != nullptr && a != nullptr &&
        b != nullptr && result != nullptr) {
        QZDecnmContext *ctx = contextOf(bd, block);
        scaled::Value x, y, r;
        if (scaled::plainContext(ctx) && scaled::unpack(a, &x) && scaled::unpack(b, &y) &&
            (op == QZED_DEC_MULT ? scaled::multiply(x, y, &r) : scaled::add(x, y, op == QZED_DEC_SUB, ctx->round, &r))) {
            if (shortResult(ctx, r, p, s, result, resultInd)) return result;
            // The exact value stands; fitting it is the extension's to do and report.
            ctx->status = 0;
            // From here on result holds the raw value and a and b are not read again, so this
            // works even when result is one of them. The next call then treats it as source and
            // target at once.
            scaled::pack(r, result);
            *resultInd = kDecimal;
            return qzed_decsextresult(env, block, result, *resultInd, p, s, result, resultInd);
        }
    }
    switch (op) {
        case QZED_DEC_ADD: qzed_decsextadd(env, block, a, aInd, b, bInd, result, resultInd); break;
        case QZED_DEC_SUB: qzed_decsextsub(env, block, a, aInd, b, bInd, result, resultInd); break;
        case QZED_DEC_MULT: qzed_decsextmult(env, block, a, aInd, b, bInd, result, resultInd); break;
        case QZED_DEC_DIV: qzed_decsextdiv(env, block, a, aInd, b, bInd, result, resultInd); break;
        // An unknown operation gives null without a message and returns at once, as there is no
        // value to fit.
        default: *resultInd = kNull; return result;
    }
    // A null from the operation passes through, because qzed_decsextresult answers a negative
    // source indicator with null again.
    return qzed_decsextresult(env, block, result, *resultInd, p, s, result, resultInd);
}

QZED_EXPORT decsext *qzed_decsextarithto(QZEDS *env, QZEDSC_EXEC *block, int32_t op, const decsext *a,
                                         int8_t aInd, const decsext *b, int8_t bInd, int32_t p, int32_t s,
                                         int32_t targetP, int32_t targetS, decsext *target, int8_t *targetInd) {
    if (targetInd == nullptr) return target;
    QZEDDecimalBinding *bd = bound(env);
    scaled::Value x, y;
    if (aInd >= 0 && bInd >= 0 && bd != nullptr && a != nullptr && b != nullptr && target != nullptr &&
        scaled::unpack(a, &x) && scaled::unpack(b, &y) &&
        shortArithTo(contextOf(bd, block), op, x, y, p, s, targetP, targetS, target, targetInd))
        return target;
    // Nothing is written before this point: target may still be a or b.
    qzed_decsextarith(env, block, op, a, aInd, b, bInd, p, s, target, targetInd);
    // The second fit runs only on a result that stood; a null from the first step is already the
    // final answer.
    if (*targetInd >= 0) qzed_decsextassign(env, block, target, *targetInd, targetP, targetS, target, targetInd);
    return target;
}

QZED_EXPORT decsext *qzed_decsextarithito(QZEDS *env, QZEDSC_EXEC *block, int32_t op, const decsext *a,
                                          int8_t aInd, int64_t n, int8_t nInd, int32_t p, int32_t s, int32_t targetP,
                                          int32_t targetS, decsext *target, int8_t *targetInd) {
    if (targetInd == nullptr) return target;
    // The flag rides on the operation code to say that the integer is the left operand. It must be
    // stripped before op is compared or passed on, since no operation code matches with the bit
    // still set.
    const bool nLeft = (op & QZED_DEC_INT_LEFT) != 0;
    op &= ~QZED_DEC_INT_LEFT;
    QZEDDecimalBinding *bd = bound(env);
    scaled::Value x;
    if (aInd >= 0 && nInd >= 0 && bd != nullptr && a != nullptr && target != nullptr && scaled::unpack(a, &x)) {
        // An integer is exact at scale 0, as qzed_i64todecsext makes it.
        const scaled::Value y{n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n), 0, n < 0};
        // Operand order matters for subtraction: with the flag set, n = 10 and a = 2.5 give 7.5,
        // without it -7.5.
        if (shortArithTo(contextOf(bd, block), op, nLeft ? y : x, nLeft ? x : y, p, s, targetP, targetS, target,
                         targetInd))
            return target;
    }
    // The long road turns n into a decimal and reuses qzed_decsextarithto. d is a local, so target
    // may be a without the converted operand being overwritten, and a null n travels on as dInd.
    decsext d;
    int8_t dInd;
    qzed_i64todecsext(env, block, n, nInd, 0, 0, &d, &dInd);
    return nLeft ? qzed_decsextarithto(env, block, op, &d, dInd, a, aInd, p, s, targetP, targetS, target, targetInd)
                 : qzed_decsextarithto(env, block, op, a, aInd, &d, dInd, p, s, targetP, targetS, target, targetInd);
}

// Gives the value as an integer scaled by 10^s, but only when the stored exponent is exactly -s:
// 12.50 with s = 2 gives 1250, while s = 1 is refused with 0 because nothing is rescaled. Negative
// zero is refused too, as an integer cannot carry its sign. *m is written only on success, which
// returns 2.
QZED_EXPORT int32_t qzed_decsexttoscaled(const decsext *source, int32_t s, int64_t *m) {
    scaled::Value v;
    if (source == nullptr || m == nullptr || !scaled::unpack(source, &v) || v.exponent != -s ||
        v.coefficient > scaled::u128(INT64_MAX) || (v.negative && v.coefficient == 0))
        return 0;
    // The bound checked above makes this cast and the negation exact. INT64_MIN is left out, since
    // its magnitude is one more than INT64_MAX.
    const int64_t c = static_cast<int64_t>(v.coefficient);
    *m = v.negative ? -c : c;
    return 2;
}

// The reverse of qzed_decsexttoscaled: m = -1250 with s = 2 becomes coefficient 1250, exponent -2,
// negative, which is -12.50. A scale outside 0 to 18 leaves target untouched, and there is no
// indicator to tell the caller.
QZED_EXPORT decsext *qzed_scaledtodecsext(int64_t m, int32_t s, decsext *target) {
    if (target == nullptr || s < 0 || s > 18) return target;
    // Negating as unsigned gives the right magnitude for INT64_MIN as well, where negating the
    // signed value would overflow.
    const uint64_t magnitude = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
    scaled::pack(scaled::Value{magnitude, -s, m < 0}, target);
    return target;
}

QZED_EXPORT decsext *qzed_absdec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd,
                                 const decsext *a, int8_t aInd) {
    return unary(env, block, a, aInd, result, resultInd, [&](QZEDDecimalBinding *bd, QZDecnmContext *ctx) {
        bd->numberOps->qzdecnmAbs(result, a, ctx);
    });
}

// Rounds toward positive infinity by the mode passed in the call, whatever the context's own
// rounding: 2.1 becomes 3 and -2.1 becomes -2.
QZED_EXPORT decsext *qzed_ceildec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd,
                                  const decsext *a, int8_t aInd) {
    return unary(env, block, a, aInd, result, resultInd, [&](QZEDDecimalBinding *bd, QZDecnmContext *ctx) {
        bd->numberOps->qzdecnmToIntegral(result, a, ctx, QZDECNM_ROUND_CEILING);
    });
}

// Rounds toward negative infinity in the same way: 2.9 becomes 2 and -2.1 becomes -3.
QZED_EXPORT decsext *qzed_floordec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd,
                                   const decsext *a, int8_t aInd) {
    return unary(env, block, a, aInd, result, resultInd, [&](QZEDDecimalBinding *bd, QZDecnmContext *ctx) {
        bd->numberOps->qzdecnmToIntegral(result, a, ctx, QZDECNM_ROUND_FLOOR);
    });
}

// Returns a double, so null is reported as a missing value instead of through an indicator. Zero
// is tested before the sign, which makes a negative zero give 0.0 and not -1.0.
QZED_EXPORT double qzed_signdec(QZEDS *env, QZEDSC_EXEC *, const decsext *a, int8_t aInd) {
    QZEDDecimalBinding *bd = bound(env);
    if (aInd < 0 || bd == nullptr || a == nullptr) return qzed_ind2dblmiss(QZED_IND_MISS);
    if (bd->numberOps->qzdecnmIsZero(a)) return 0.0;
    return bd->numberOps->qzdecnmIsSigned(a) ? -1.0 : 1.0;
}

// ---- in-place increments -----------------------------------------------------------------

QZED_EXPORT decsext *qzed_decsextplusplus(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, decsext *value,
                                          int8_t *indicator) {
    QZEDDecimalBinding *bd = bound(env);
    // The indicator is input as well as output: a value that is already null stays null and is not
    // counted up.
    if (indicator == nullptr || *indicator < 0 || bd == nullptr || value == nullptr) return value;
    QZDecnmContext *ctx = contextOf(bd, block);
    bd->contextOps->qzdecnmZeroStatus(ctx);
    bd->numberOps->qzdecnmAdd(value, value, &bd->one, ctx);
    bool failed = bd->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) != 0 || !bd->numberOps->qzdecnmIsFinite(value);
    // Without a declared precision (p = 0) there is no integer part to outgrow.
    if (!failed && p > 0) {
        // The sum is not fitted, only its integer part is measured. For DECIMAL(3,0), 999 + 1 is
        // 1000 with 4 digits and exponent 0, so 4 > 3 fails. The sum is done in 64 bits so that it
        // cannot overflow.
        int64_t integerDigits = int64_t(bd->numberOps->qzdecnmDigits(value)) + bd->numberOps->qzdecnmExponent(value);
        failed = integerDigits > int64_t(p) - s;
    }
    if (failed) {
        // The message with p and s makes sense only for a declared type; without one the failure
        // is reported as a range error. In both cases value already holds the sum, and the
        // indicator marks it as null.
        if (p > 0) qzedOutputErr(env, code(kDoesNotFit), int64_t(p), int64_t(s));
        else qzedOutputErr(env, code(kRange));
        *indicator = kNull;
    }
    return value;
}

QZED_EXPORT decsext *qzed_decsextplusequaldecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, decsext *a,
                                                  int8_t *aInd, const decsext *b) {
    QZEDDecimalBinding *bd = bound(env);
    if (aInd == nullptr || *aInd < 0 || bd == nullptr || a == nullptr || b == nullptr) return a;
    QZDecnmContext *ctx = contextOf(bd, block);
    scaled::Value x, y, r;
    // The null indicator argument makes shortFit leave *aInd alone, which was already found to be
    // that of a present value. a is written only by the final pack, so a refusal leaves both
    // addends whole for the extension.
    if (scaled::plainContext(ctx) && scaled::unpack(a, &x) && scaled::unpack(b, &y) &&
        scaled::add(x, y, false, ctx->round, &r) && shortFit(ctx, r, p, s, a, nullptr))
        return a;
    bd->contextOps->qzdecnmZeroStatus(ctx);
    bd->numberOps->qzdecnmAdd(a, a, b, ctx);
    return fitted(env, bd, ctx, p, s, a, aInd);
}

QZED_EXPORT decsext *qzed_decsextplusequalf(QZEDS *env, QZEDSC_EXEC *block, int32_t p, int32_t s, decsext *a,
                                            int8_t *aInd, double f) {
    QZEDDecimalBinding *bd = bound(env);
    if (aInd == nullptr || *aInd < 0 || bd == nullptr || a == nullptr) return a;
    QZDecnmContext *ctx = contextOf(bd, block);
    // The sum is a decimal one: a round trip of a through a double would keep
    // only about 17 of its 52 digits.
    decsext addend;
    // The status is cleared once, before the conversion, so a flag raised while turning f into a
    // decimal is still there when fitted looks at it after the addition.
    bd->contextOps->qzdecnmZeroStatus(ctx);
    bd->numberOps->qzdecnmFromDouble(bd->numberOps->instance, &addend, ctx, f);
    bd->numberOps->qzdecnmAdd(a, a, &addend, ctx);
    return fitted(env, bd, ctx, p, s, a, aInd);
}

QZED_EXPORT int64_t qzed_iplusequaldecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t i, int8_t *indicator,
                                           const decsext *d) {
    QZEDDecimalBinding *bd = bound(env);
    if (indicator == nullptr || *indicator < 0) return 0;
    if (bd == nullptr || d == nullptr) {
        *indicator = kNull;
        return 0;
    }
    QZDecnmContext *ctx = contextOf(bd, block);
    decsext sum;
    bd->contextOps->qzdecnmZeroStatus(ctx);
    bd->numberOps->qzdecnmFromInt32(&sum, i, ctx);
    bd->numberOps->qzdecnmAdd(&sum, &sum, d, ctx);
    // The fraction is dropped after the addition, not before: 5 and -2.7 give 2.3 and so 2, where
    // cutting -2.7 to -2 first would give 3. The conversion reports through the same status as the
    // steps before it, so one test below covers all three.
    int64_t v = bd->numberOps->qzdecnmToInt64(&sum, ctx, QZDECNM_ROUND_DOWN);
    if (bd->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) != 0) *indicator = kNull;
    return v;
}

// ---- comparisons and logic ----------------------------------------------------------------

QZED_EXPORT int32_t qzed_decsextcomparedecsext(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, const decsext *b) {
    return compare(env, block, a, b);
}

QZED_EXPORT int32_t qzed_icomparedecsext(QZEDS *env, QZEDSC_EXEC *block, int32_t i, const decsext *d) {
    QZEDDecimalBinding *bd = bound(env);
    if (bd == nullptr) return 1;
    decsext v;
    // The integer goes into a local decimal first; compare then clears the status itself, so
    // nothing has to be cleared here.
    bd->numberOps->qzdecnmFromInt32(&v, i, contextOf(bd, block));
    return compare(env, block, &v, d);
}

QZED_EXPORT int32_t qzed_decsextcomparei(QZEDS *env, QZEDSC_EXEC *block, const decsext *d, int32_t i) {
    QZEDDecimalBinding *bd = bound(env);
    if (bd == nullptr) return 1;
    decsext v;
    bd->numberOps->qzdecnmFromInt32(&v, i, contextOf(bd, block));
    return compare(env, block, d, &v);
}

QZED_EXPORT int32_t qzed_decsextcmp(QZEDS *env, QZEDSC_EXEC *block, const decsext *a, int8_t aInd,
                                    const decsext *b, int8_t bInd, int8_t *resultInd) {
    QZEDDecimalBinding *bd = bound(env);
    int32_t o = 1;
    // order is reached only after both values are known to be present, as it uses them unchecked.
    // The unordered case returns 1 like "greater", so the two can be told apart only by the
    // indicator.
    bool ordered = aInd >= 0 && bInd >= 0 && bd != nullptr && a != nullptr && b != nullptr &&
                   order(bd, contextOf(bd, block), a, b, &o);
    if (resultInd != nullptr) *resultInd = ordered ? kLogical : kNull;
    return ordered ? o : 1;
}

QZED_EXPORT int32_t qzed_decsextor(QZEDS *env, QZEDSC_EXEC *, const decsext *a, int8_t aInd, const decsext *b,
                                   int8_t bInd, int8_t *resultInd) {
    QZEDDecimalBinding *bd = bound(env);
    // An operand counts as known only with a binding, because truth needs the extension to look at
    // it. Without one both are unknown and the answer is null.
    bool aKnown = aInd >= 0 && a != nullptr && bd != nullptr, bKnown = bInd >= 0 && b != nullptr && bd != nullptr;
    // One true operand decides; else both must be known.
    if ((aKnown && truth(bd, a)) || (bKnown && truth(bd, b))) {
        if (resultInd != nullptr) *resultInd = kLogical;
        return 1;
    }
    if (aKnown && bKnown) {
        if (resultInd != nullptr) *resultInd = kLogical;
        return 0;
    }
    // Reached when one side is false and the other unknown, or both are unknown. The -1 lets a
    // caller that passed no indicator still see the null.
    if (resultInd != nullptr) *resultInd = kNull;
    return -1;
}

// The mirror of qzed_decsextor: null AND 0 is false, null AND 5 is null, and 2 AND 5 is true.
QZED_EXPORT int32_t qzed_decsextand(QZEDS *env, QZEDSC_EXEC *, const decsext *a, int8_t aInd, const decsext *b,
                                    int8_t bInd, int8_t *resultInd) {
    QZEDDecimalBinding *bd = bound(env);
    bool aKnown = aInd >= 0 && a != nullptr && bd != nullptr, bKnown = bInd >= 0 && b != nullptr && bd != nullptr;
    // One false operand decides; else both must be known.
    if ((aKnown && !truth(bd, a)) || (bKnown && !truth(bd, b))) {
        if (resultInd != nullptr) *resultInd = kLogical;
        return 0;
    }
    if (aKnown && bKnown) {
        if (resultInd != nullptr) *resultInd = kLogical;
        return 1;
    }
    if (resultInd != nullptr) *resultInd = kNull;
    return -1;
}

// ---- over lists ------------------------------------------------------------------------------

QZED_EXPORT decsext *qzed_maxdec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n,
                                 const decsext *first, int32_t firstInd, const decsext *second, int32_t secondInd,
                                 ...) {
    va_list rest;
    va_start(rest, secondInd);
    // pick reads the variadic values but does not end the list. va_start and va_end have to stay
    // in the same function, and pick returns early in several places.
    pick(env, block, result, resultInd, n, first, firstInd, second, secondInd, rest, Pick::Max);
    va_end(rest);
    return result;
}

QZED_EXPORT decsext *qzed_mindec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n,
                                 const decsext *first, int32_t firstInd, const decsext *second, int32_t secondInd,
                                 ...) {
    va_list rest;
    va_start(rest, secondInd);
    pick(env, block, result, resultInd, n, first, firstInd, second, secondInd, rest, Pick::Min);
    va_end(rest);
    return result;
}

QZED_EXPORT decsext *qzed_sumdec(QZEDS *env, QZEDSC_EXEC *block, decsext *result, int8_t *resultInd, int32_t n,
                                 const decsext *first, int32_t firstInd, const decsext *second, int32_t secondInd,
                                 ...) {
    if (resultInd == nullptr) return result;
    QZEDDecimalBinding *bd = bound(env);
    if (bd == nullptr || result == nullptr) {
        *resultInd = kNull;
        return result;
    }
    QZDecnmContext *ctx = contextOf(bd, block);
    // A flag left by an earlier operation must not null this sum.
    bd->contextOps->qzdecnmZeroStatus(ctx);
    // Summed apart from result: result may be one of the listed values.
    decsext sum;
    // Tells an empty sum from a sum of zero: a list of nulls gives null, while a list holding only
    // 0 gives 0.
    bool any = false;
    va_list rest;
    va_start(rest, secondInd);
    // first and second are part of each call, so the loop runs n + 2 times and takes variadic
    // pairs only from the third round on.
    int32_t count = n > 0 ? n + 2 : 2;
    for (int32_t k = 0; k < count; ++k) {
        const decsext *v = k == 0 ? first : second;
        int32_t ind = k == 0 ? firstInd : secondInd;
        if (k > 1) {
            v = va_arg(rest, const decsext *);
            ind = va_arg(rest, int32_t);
        }
        if (ind < 0 || v == nullptr) continue;
        // The first present value is copied and not added to a zero, so a single value comes
        // through with its own digits and scale. Null entries are skipped, so 2, null and 3 sum to
        // 5.
        if (!any) bd->numberOps->qzdecnmCopy(&sum, v);
        else bd->numberOps->qzdecnmAdd(&sum, &sum, v, ctx);
        any = true;
    }
    va_end(rest);
    if (!any) {
        *resultInd = kNull;
        return result;
    }
    bd->numberOps->qzdecnmCopy(result, &sum);
    // One check after the loop is enough, since the status is not cleared between additions and
    // error flags gather. result has already received the sum at this point; a bad one is marked
    // only by the null indicator, with no message.
    bool bad = bd->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS) != 0 || !bd->numberOps->qzdecnmIsFinite(&sum);
    *resultInd = bad ? kNull : kDecimal;
    return result;
}

// Looks for x among n variadic values, each passed as a pointer and an indicator, and stops at the
// first match. With n zero or negative nothing is read and the answer is 0.
QZED_EXPORT int32_t qzed_indec(QZEDS *env, QZEDSC_EXEC *block, int32_t n, const decsext *x, int32_t xInd, ...) {
    va_list rest;
    va_start(rest, xInd);
    int32_t found = 0;
    for (int32_t k = 0; k < n && found == 0; ++k) {
        const decsext *v = va_arg(rest, const decsext *);
        int32_t ind = va_arg(rest, int32_t);
        // A null x is found when the list holds a null, whereas a present x passes null entries
        // over. A NaN matches nothing, not even another NaN, because compare gives 1 for values
        // that do not order.
        if (xInd < 0) found = ind < 0 ? 1 : 0;
        else if (ind >= 0 && v != nullptr && x != nullptr && compare(env, block, x, v) == 0) found = 1;
    }
    va_end(rest);
    return found;
}

}  // extern "C"
