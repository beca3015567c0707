// The binding lookup, context choice and result check that every decimal
// routine of the run time shares (values and arithmetic alike).
#pragma once

#include <qzed_decimal.h>
#include <qzed_report.h>

namespace qzeddec {

constexpr uint32_t kDivisionByZero = 0x817FF23Bu;
constexpr uint32_t kDoesNotFit = 0x817FF23Cu;
constexpr uint32_t kRange = 0x817FF23Du;
constexpr int8_t kNull = -1;
constexpr int8_t kDecimal = 24;

inline int32_t code(uint32_t c) { return static_cast<int32_t>(c); }

// The binding, when the environment has a usable one.
inline QZEDDecimalBinding *bound(QZEDS *env) {
    if (env == nullptr) return nullptr;
    auto *b = static_cast<QZEDDecimalBinding *>(env->decimalBinding);
    return b != nullptr && b->numberOps != nullptr && b->contextOps != nullptr ? b : nullptr;
}

// The block's own decimal context, else the binding's default one.
inline QZDecnmContext *contextOf(QZEDDecimalBinding *b, QZEDSC_EXEC *block) {
    return block != nullptr ? reinterpret_cast<QZDecnmContext *>(&block->decContext) : &b->defaultContext;
}

// The common tail of a routine that produced a decsext: reports what the
// status says and nulls the indicator when the result cannot stand.
inline bool resultStands(QZEDS *env, QZEDDecimalBinding *b, QZDecnmContext *ctx, const decsext *result,
                         bool declared, int32_t p, int32_t s, int8_t *indicator) {
    uint32_t st = b->contextOps->qzdecnmTestStatus(ctx, QZDECNM_ERRORS);
    if (st == 0 && b->numberOps->qzdecnmIsFinite(result)) return true;
    if ((st & QZDECNM_RANGE) != 0) {
        if (declared && p > 0) qzedOutputErr(env, code(kDoesNotFit), int64_t(p), int64_t(s));
        else qzedOutputErr(env, code(kRange));
    }
    if ((st & QZDECNM_DIVISION_BY_ZERO) != 0) qzedOutputErr(env, code(kDivisionByZero));
    if (indicator != nullptr) *indicator = kNull;
    return false;
}

}  // namespace qzeddec
