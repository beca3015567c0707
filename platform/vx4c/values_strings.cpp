// Value recipes: assignment and conversion between every pair of kinds that
// involves a string or a decimal, concatenation, comparison, LIKE, IN and
// substring assignment.
#include "values_internal.h"

namespace vx4 {

using namespace vals;

namespace {

std::string num(int64_t v) { return std::to_string(v); }

// The range of an integer type, as C double literals.
std::string lo(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt: return "-128.0";
    case TK::SmallInt: return "-32768.0";
    case TK::Int: return "-2147483648.0";
    default: return "-9223372036854775808.0";
    }
}
std::string hi(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt: return "127.0";
    case TK::SmallInt: return "32767.0";
    case TK::Int: return "2147483647.0";
    default: return "9223372036854775807.0";
    }
}
// The same range as C integer constants.
std::string loInt(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt: return "-128LL";
    case TK::SmallInt: return "-32768LL";
    case TK::Int: return "-2147483648LL";
    // C has no negative literals, and 9223372036854775808 alone does not fit a long long, so the
    // minimum is written as a sum.
    default: return "(-9223372036854775807LL - 1)";
    }
}
std::string hiInt(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt: return "127LL";
    case TK::SmallInt: return "32767LL";
    case TK::Int: return "2147483647LL";
    default: return "9223372036854775807LL";
    }
}
// The narrow types are held in an int32_t too; their range is kept by the lo and hi checks, not by
// this cast.
std::string cInt(const Type &t) { return t.kind == TK::BigInt ? "int64_t" : "int32_t"; }
// A real keeps single precision: its value is rounded to a float.
std::string realCast(const Type &t) { return t.kind == TK::Real ? "(double)(float)" : ""; }
// Goes to both vx4v_clocktos and vx4v_stoclock, so writing and reading a clock value use the same
// numbers.
int clockKind(const Type &t) { return t.kind == TK::Date ? 0 : t.kind == TK::Time ? 1 : 2; }
std::string ansiArg(const Ctx &c) { return c.ansi ? "1" : "0"; }

// The indicator of a double written as text: by default a null double is
// the missing value '.' and is written so.
std::string textInd(const Ctx &c, const CVal &s) {
    // A literal "0" indicator can never be null and is passed as it is. Outside ansimode an
    // indicator x becomes (x == -1 ? -88 : x), so a null is written as missing while other missing
    // codes stay.
    const std::string i = indOf(s);
    return c.ansi || i == "0" ? i : "(" + i + " == -1 ? -88 : " + i + ")";
}

// Into a string target.
void toString(Ctx &c, const CVal &t, const CVal &s) {
    // The order of the tests matters: a typeless null has no value to name, and Real must come
    // before the last branch, which would write it with a double's digits. Integers and decimals
    // pass their indicator unchanged; dates and floating values pass it through textInd.
    const TK k = s.type.kind;
    if (k == TK::Null) c.emit(joined("vx4v_snull(", t.value, ");"));
    else if (isCString(s.type)) c.emit(joined("vx4v_scopy(", t.value, ", ", s.value, ");"));
    else if (isInteger(k)) c.emit(joined("vx4v_itos(", t.value, ", (int64_t)(", s.value, "), ", indOf(s), ");"));
    else if (isTemporal(k))
        c.emit(joined("vx4v_clocktos(", t.value, ", ", asDouble(s), ", ", textInd(c, s), ", ", num(clockKind(s.type)),
                      ");"));
    else if (isCDecimal(s.type))
        // Every decimal value is fitted to its type's scale, or to less where
        // it gave scale up for its integer digits: written with the digits it
        // has, padded to the type's scale as far as 52 digits allow.
        c.emit(joined(t.value, "->strategy->decSextToStr(0, ", num(s.type.scale), ", ", s.value, ", ", indOf(s), ", ",
                      t.value, ");"));
    else if (k == TK::Real) c.emit(joined("vx4v_ftos(", t.value, ", vx4v_realshort(", asDouble(s), "), ",
                                          textInd(c, s), ");"));
    else c.emit(joined("vx4v_ftos(", t.value, ", ", asDouble(s), ", ", textInd(c, s), ");"));
}

// Into a decimal target: the value, then fitted to the target's precision and scale.
void toDecimal(Ctx &c, const CVal &t, const CVal &s) {
    const TK k = s.type.kind;
    // Fits the target in place: it is both source and result. Needed where the conversion call
    // does not take the precision and scale itself.
    const std::string fit = "qzed_decsextassign(" + c.env + ", " + c.block + ", " + t.value + ", " + t.ind + ", " +
                            num(t.type.precision) + ", " + num(t.type.scale) + ", " + t.value + ", &" + t.ind + ");";
    if (k == TK::Null) {
        // The value keeps its old digits; the negative indicator alone makes it null.
        c.emit(joined(t.ind, " = -1;"));
        return;
    }
    // A decimal source goes to the target in one fitting call, even when the types are equal.
    if (isCDecimal(s.type)) {
        c.emit(joined("qzed_decsextassign(", c.env, ", ", c.block, ", ", s.value, ", ", s.ind, ", ",
                      num(t.type.precision), ", ", num(t.type.scale), ", ", t.value, ", &", t.ind, ");"));
        return;
    }
    if (isInteger(k)) {
        // Made and fitted in one call.
        c.emit(joined("qzed_i64todecsext(", c.env, ", ", c.block, ", (int64_t)(", s.value, "), ", indOf(s), ", ",
                      num(t.type.precision), ", ", num(t.type.scale), ", ", t.value, ", &", t.ind, ");"));
        return;
    }
    if (isCString(s.type)) c.emit(joined("vx4v_stodec(", c.env, ", ", s.value, ", ", t.value, ", &", t.ind, ");"));
    else
        c.emit(joined("vx4v_dtodec(", c.env, ", ", c.block, ", ", asDouble(s), ", ", indOf(s), ", ", t.value, ", &",
                      t.ind, ");"));
    // Guarded so that a null or failed conversion keeps the indicator that the call before it set.
    c.emit(joined("if (", t.ind, " >= 0) ", fit));
}

// Into a number target (integers, floating, dates).
void toNumber(Ctx &c, const CVal &t, const CVal &s) {
    const TK tk = t.type.kind, k = s.type.kind;
    const bool integer = isInteger(tk);
    if (k == TK::Null) {
        setNull(c, t);
        return;
    }
    // A floating target never holds an infinity or a NaN (text like '1e999',
    // a double beyond a real's range): it is missing, with a message.
    const std::string finite = "vx4v_finite(" + c.env + ", &" + t.value + ", &" + t.ind + ", " +
                               std::string(c.ansi ? "-1" : "-88") + ");";
    if (isCString(s.type)) {
        if (!integer) {
            if (isTemporal(tk))
                c.emit(joined(t.value, " = vx4v_stoclock(", c.env, ", ", s.value, ", &", t.ind, ", ", ansiArg(c), ", ",
                              num(clockKind(t.type)), ");"));
            else c.emit(joined(t.value, " = ", realCast(t.type), "vx4v_stod(", c.env, ", ", s.value, ", &", t.ind,
                               ", ", ansiArg(c), ");"));
            // Comes after the cast to float, because the cast itself can make an infinity: 1e300
            // is a fine double but not a fine real.
            c.emit(finite);
            return;
        }
        c.emit(joined(t.value, " = (", cInt(t.type), ")vx4v_stoi(", c.env, ", ", c.block, ", ", s.value, ", &", t.ind,
                      ", ", lo(t.type), ", ", hi(t.type), ");"));
        return;
    }
    if (isCDecimal(s.type)) {
        if (integer) {
            // Exactly, cut toward zero: through a double a bigint would round.
            c.emit(joined(t.value, " = (", cInt(t.type), ")qzed_decsexttoint(", c.env, ", ", c.block, ", ", s.value,
                          ", ", s.ind, ", ", loInt(t.type), ", ", hiInt(t.type), ", &", t.ind, "); if (", t.ind,
                          " == -2) { qzed_error(", c.block, "); ", t.ind, " = -1; }"));
            return;
        }
        // The block opened here is closed by the next emit; vx4v_d is local to it, so several
        // conversions can stand in one function.
        c.emit(joined("{ double vx4v_d = qzed_decsexttof(", c.env, ", ", c.block, ", ", s.value, ", ", s.ind, ", &",
                      t.ind, ");"));
        // A negative indicator is kept, any other is set to plain 0.
        c.emit(joined("  if (", t.ind, " >= 0) ", t.ind, " = 0; ", t.value, " = ", realCast(t.type), "vx4v_d; }"));
        // A decimal of 52 digits is near 1e52, well inside a double but beyond a float's 3.4e38,
        // so only a real needs the check.
        if (tk == TK::Real) c.emit(finite);
        return;
    }
    // number to number
    if (integer && !isInteger(k)) {
        // The indicator is copied to a local first: the source's may be the literal 0, which has
        // no address, and the call reports through the pointer.
        c.emit(joined("{ int8_t vx4v_i = ", indOf(s), "; ", t.value, " = (", cInt(t.type), ")vx4v_dtoi(", c.env, ", ",
                      c.block, ", ", asDouble(s), ", &vx4v_i, ", lo(t.type), ", ", hi(t.type), "); ", t.ind,
                      " = vx4v_i; }"));
    } else if (integer) {
        // Integers keep every digit; only a narrower target checks its range.
        c.emit(joined("{ int64_t vx4v_v = (int64_t)(", s.value, "); int8_t vx4v_i = ", indOf(s), ";"));
        // 300 into a tinyint: 300.0 > 127.0, so the error is raised and the indicator becomes -1.
        // For a bigint target neither test can be true, since the upper bound rounds to 2^63 as a
        // double.
        c.emit(joined("  if (vx4v_i >= 0 && ((double)vx4v_v < ", lo(t.type), " || (double)vx4v_v > ", hi(t.type),
                      ")) { qzed_iovflow2(", c.env, ", (double)vx4v_v); qzed_error(", c.block, "); vx4v_i = -1; }"));
        // A null integer has the value 0 and the indicator -1 in both null modes, whatever
        // negative code the source had.
        c.emit(joined("  ", t.value, " = vx4v_i < 0 ? 0 : (", cInt(t.type), ")vx4v_v; ", t.ind,
                      " = vx4v_i < 0 ? -1 : 0; }"));
    } else {
        // A null integer has no missing code of its own, so it becomes -88 outside ansimode and -1
        // in it; a floating or date source hands on its own code. The value is then vx4v_missing
        // of that same code, so value and indicator agree.
        c.emit(joined("{ int8_t vx4v_i = ", indOf(s), "; ", t.value, " = vx4v_i < 0 ? vx4v_missing(",
                      (isInteger(k) ? std::string(c.ansi ? "-1" : "-88") : "vx4v_i"), ") : ", realCast(t.type),
                      asDouble(s), "; ", t.ind, " = vx4v_i < 0 ? ",
                      (isInteger(k) ? std::string(c.ansi ? "-1" : "-88") : "vx4v_i"), " : 0; }"));
        // An integer source needs no check: the largest bigint, about 9.2e18, is far inside a
        // float's range.
        if (!isInteger(k)) c.emit(finite);
    }
}

} // namespace

// A target that is not a string needs a value and an indicator that C can assign to and take the
// address of; a string target is reached through its value alone.
void assign(Ctx &c, const CVal &target, const CVal &source) {
    if (isCString(target.type)) toString(c, target, source);
    else if (isCDecimal(target.type)) toDecimal(c, target, source);
    else toNumber(c, target, source);
}

// Unlike assign it looks at no kinds and converts nothing, so both sides must already be what
// vx4v_sborrow takes.
void borrow(Ctx &c, const CVal &target, const CVal &source) {
    c.emit(joined("vx4v_sborrow(", target.value, ", ", source.value, ");"));
}

// With equal types the source itself comes back, not a copy, so a caller must not write to the
// result.
CVal convert(Ctx &c, const CVal &source, const Type &to) {
    if (sameType(source.type, to)) return source;
    CVal t = temp(c, to);
    assign(c, t, source);
    return t;
}

CVal concat(Ctx &c, const CVal &a, const CVal &b, const Type &resultType) {
    // A result type that is no string gives no length to go by, so the longest string is taken.
    const Type rt = isCString(resultType) ? resultType : text(kMaxStringLength);
    CVal x = isCString(a.type) ? a : convert(c, a, textFor(a.type));
    CVal y = isCString(b.type) ? b : convert(c, b, textFor(b.type));
    CVal t = temp(c, rt);
    c.emit(joined(t.value, "->strategy->cat(", x.value, ", ", y.value, ", ", t.value, ");"));
    return t;
}

// The target is the first operand and the result of one cat call, so its text is extended without
// a temporary.
void append(Ctx &c, const CVal &target, const CVal &b) {
    CVal y = isCString(b.type) ? b : convert(c, b, text(32));
    c.emit(joined(target.value, "->strategy->cat(", target.value, ", ", y.value, ", ", target.value, ");"));
}

namespace {

// Applied to a three-way result against 0: for Le, a result of -1 gives -1 <= 0, which is true.
const char *relation(Op op) {
    switch (op) {
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    default: return ">=";
    }
}

// A decimal operand of a comparison (numbers converted).
CVal asDecimal(Ctx &c, const CVal &v) {
    if (isCDecimal(v.type)) return v;
    // Leaves 36 digits before the point, enough for the 19 of a bigint, and 16 after it.
    return convert(c, v, Type::dec(52, 16));
}

} // namespace

CVal compare(Ctx &c, Op op, const CVal &a, const CVal &b) {
    CVal r = temp(c, i32());
    // One string operand is enough to compare as text; the other is written out first. Otherwise
    // both sides go through decimals, so a bigint is not rounded through a double.
    if (isCString(a.type) || isCString(b.type)) {
        CVal x = isCString(a.type) ? a : convert(c, a, textFor(a.type));
        CVal y = isCString(b.type) ? b : convert(c, b, textFor(b.type));
        if (c.ansi)
            c.emit(joined(r.value, " = vx4v_strcmp(", x.value, ", ", y.value, ", &", r.ind, ") ", relation(op), " 0;"));
        else c.emit(joined(r.value, " = vx4v_strcmpz(", x.value, ", ", y.value, ") ", relation(op), " 0;"));
    } else {
        CVal x = asDecimal(c, a), y = asDecimal(c, b);
        c.emit(joined(r.value, " = vx4v_deccmp(", c.env, ", ", c.block, ", ", x.value, ", ", x.ind, ", ", y.value,
                      ", ", y.ind, ", &", r.ind, ") ", relation(op), " 0;"));
    }
    // Outside ansimode a comparison always has a value.
    if (c.ansi) c.emit(joined("if (", r.ind, " < 0) ", r.value, " = 0;"));
    else c.emit(joined(r.ind, " = 0;"));
    return r;
}

CVal like(Ctx &c, const CVal &s, const CVal &pattern, const CVal &esc, bool negated) {
    CVal r = temp(c, i32());
    CVal x = isCString(s.type) ? s : convert(c, s, textFor(s.type));
    CVal p = isCString(pattern.type) ? pattern : convert(c, pattern, textFor(pattern.type));
    std::string e = "(struct _VX4String *)0";
    std::string nulls = strIsNull(x) + " || " + strIsNull(p);
    // An empty expression means no escape was given; the run time then gets a null pointer. A
    // given escape that is null makes the result null in ansimode, like the other operands.
    if (!esc.value.empty()) {
        CVal ev = isCString(esc.type) ? esc : convert(c, esc, textFor(esc.type));
        e = ev.value;
        appendAll(nulls, " || ", strIsNull(ev));
    }
    c.emit(joined("{ uint8_t vx4v_m = 0; ", x.value, "->strategy->like(", x.value, ", ", p.value, ", ", e,
                  ", &vx4v_m); ", r.value, " = ", (negated ? "!vx4v_m" : "vx4v_m != 0"), "; ", r.ind, " = 0; }"));
    // Runs after the match and overrides it, also when negated: without it NOT LIKE on a null
    // would come out true.
    if (c.ansi) c.emit(joined("if (", nulls, ") { ", r.value, " = 0; ", r.ind, " = -1; }"));
    return r;
}

CVal in(Ctx &c, const CVal &x, const std::vector<CVal> &list, bool negated) {
    CVal r = temp(c, i32());
    c.emit(joined(r.value, " = 0; ", r.ind, " = 0;"));
    std::string sawNull = "0";
    for (const CVal &v : list) {
        // Every item is compared, with no early exit, since a later match must still win over a
        // null seen before.
        CVal e = compare(c, Op::Eq, x, v);
        c.emit(joined("if (", e.ind, " >= 0 && ", e.value, ") ", r.value, " = 1;"));
        // -2 marks a null seen so far. 3 IN (1, null, 3) ends with value 1 and indicator 0; 3 IN
        // (1, null) keeps value 0 and its -2 becomes -1.
        if (c.ansi) c.emit(joined("if (", e.ind, " < 0) ", r.ind, " = -2;"));
    }
    // ansimode: not found with a null somewhere is null.
    if (c.ansi) c.emit(joined("if (", r.value, ") ", r.ind, " = 0; else if (", r.ind, " == -2) ", r.ind, " = -1;"));
    // A null stays null when negated. An empty list gives 0, so negated it gives 1.
    if (negated) c.emit(joined("if (", r.ind, " >= 0) ", r.value, " = !", r.value, ";"));
    return r;
}

void substrAssign(Ctx &c, const CVal &target, const CVal &pos, const CVal &len, const CVal &source) {
    CVal s = isCString(source.type) ? source : convert(c, source, textFor(source.type));
    // The flag passed along tells a missing length from a length of 0, as both send 0.0.
    const bool hasLen = !len.value.empty();
    c.emit(joined("vx4v_substrset(", c.env, ", ", c.block, ", ", target.value, ", ", asDouble(pos), ", ", indOf(pos),
                  ", ", (hasLen ? asDouble(len) : "0.0"), ", ", (hasLen ? indOf(len) : "0"), ", ", (hasLen ? "1" : "0"),
                  ", ", s.value, ");"));
}

} // namespace vx4
