// Value recipes: every built-in function of the language (text, numbers,
// nulls, dates and times, the database), each as C text over the run time.
#include "values_internal.h"

namespace vx4 {

using namespace vals;

namespace {

// Writes the C statements that work out a call of a built-in function and answers the variable
// holding its result. The entry point, builtin, picks a recipe by name; a small helper bundles the
// context, the arguments and the result type, and brings arguments to text, double or decimal
// form. Those conversions may emit statements of their own, so they have to run before the
// statement or block that uses them is emitted. Names shared by several number kinds are tried as
// decimal first, then as whole numbers, then as doubles, so the order of the tests decides the
// arithmetic. Double recipes mostly end in one common step that stores the value, or marks it
// absent.
struct B {
    Ctx &c;
    const std::vector<CVal> &a;
    const Type &rt;

    // Argument i as a string (numbers written as text).
    CVal S(size_t i) const { return isCString(a[i].type) ? a[i] : convert(c, a[i], textFor(a[i].type)); }
    // Argument i as a C double and its indicator.
    CVal D(size_t i) const {
        // A number is used where it stands, without a temp. An untyped null has no C value at all,
        // so it becomes the constant 0.0 with indicator -1, which keeps the text built around it
        // valid C. Strings and decimals go through convert, which may emit statements at this
        // point.
        const CVal &v = a[i];
        if (isCNumber(v.type)) return {asDouble(v), indOf(v), dbl()};
        if (v.type.kind == TK::Null) return {"0.0", "-1", dbl()};
        return convert(c, v, dbl());
    }
    // Argument i as a decimal.
    CVal Dec(size_t i) const { return isCDecimal(a[i].type) ? a[i] : convert(c, a[i], Type::dec(52, 16)); }
    // The indicator of an absent double with no missing value of its own to pass on: null in
    // ansimode, '.' otherwise.
    std::string none() const { return c.ansi ? "-1" : "-88"; }

    // Stores a double expression into a fresh result of the result type;
    // `absent` is a C condition that makes it null instead.
    // missing: the indicator of an absent double result (the first absent
    // argument's, see firstAbsent); empty: '.'.
    // report: a result that is not finite (exp(1000)) gets the run time's
    // message; the date functions' NaN for no date is missing silently.
    CVal number(const std::string &value, const std::string &absent, const std::string &missing = "",
                bool report = false) const {
        // The emitted text names absent twice and guards value with it, so absent must be free of
        // side effects, and value is not evaluated when it holds. That lets callers pass a value
        // that would be invalid for absent arguments. The block opened next is closed by whichever
        // type branch below runs.
        CVal r = c.temp(rt);
        // A result that cannot be formed (an infinity, the kernel's NaN) is absent too.
        c.emit(joined("{ double vx4v_x = (", absent, ") ? 0.0 : (", value, "); int vx4v_no = (", absent, ");"));
        // x - x is 0 for a finite number but NaN for an infinity or a NaN, and NaN != 0 is true,
        // so one test catches both. The message depends on vx4v_no still being 0, so an argument
        // that was already absent stays silent.
        c.emit(joined("  if (!vx4v_no && vx4v_x - vx4v_x != 0) { ", (report ? "vx4v_notfinite(" + c.env + "); " : ""),
                      "vx4v_no = 1; }"));
        // Decimal and integer results know one kind of absence, so they take -1 and ignore the
        // missing argument.
        if (isCDecimal(rt)) {
            c.emit(joined("  if (vx4v_no) ", r.ind, " = -1; else vx4v_dtodec(", c.env, ", ", c.block, ", vx4v_x, 0, ",
                          r.value, ", &", r.ind, "); }"));
        } else if (isInteger(rt.kind)) {
            const bool big = rt.kind == TK::BigInt;
            // The indicator is set to 0 before the conversion because vx4v_dtoi receives its
            // address together with the bounds of the result type, and may change it. Zeroing it
            // afterwards would lose that.
            c.emit(joined("  if (vx4v_no) { ", r.value, " = 0; ", r.ind, " = -1; } else { ", r.ind, " = 0; ", r.value,
                          " = (", (big ? "int64_t" : "int32_t"), ")vx4v_dtoi(", c.env, ", ", c.block, ", vx4v_x, &",
                          r.ind, ", ", (big ? "-9223372036854775808.0" : "-2147483648.0"), ", ",
                          (big ? "9223372036854775807.0" : "2147483647.0"), "); } }"));
        } else {
            // The indicator is assigned first because vx4v_missing reads it to choose the value
            // that stands for that kind of absence.
            c.emit(joined("  if (vx4v_no) { ", r.ind, " = ", (missing.empty() ? none() : missing), "; ", r.value,
                          " = vx4v_missing(", r.ind, "); } else { ", r.value, " = vx4v_x; ", r.ind, " = 0; } }"));
        }
        return r;
    }
    // The indicator of a double result of these arguments when one is
    // absent: a missing value passes through as itself (the first one met),
    // else the result is '.'.
    std::string firstAbsent(const std::vector<CVal> &ds) const {
        std::string s = none();
        // Built from the last argument back, so the first one ends up outermost and wins. For x
        // and y by default this gives x's indicator if negative, else y's if negative, else -88:
        // with x at 0 and y at -87 the result is -87. When all are present but the result is
        // absent for another reason, the default remains.
        for (auto it = ds.rbegin(); it != ds.rend(); ++it) s = "((" + it->ind + ") < 0 ? (" + it->ind + ") : " + s + ")";
        return s;
    }
    // The absent test over the numeric arguments from..to-1.
    static std::string anyAbsent(const std::vector<CVal> &ds) {
        // Answers a bare chain such as (a) < 0 || (b) < 0, without outer brackets. Callers extend
        // it with further || terms, and number puts brackets round the whole. No arguments give 0,
        // a condition that is never true.
        std::string s;
        for (const auto &d : ds) appendAll(s, (s.empty() ? "" : " || "), "(", d.ind, ") < 0");
        return s.empty() ? "0" : s;
    }
    // Any of the values infinite or NaN (present or not).
    static std::string anyNonFinite(const std::vector<CVal> &ds) {
        std::string s;
        for (const auto &d : ds) appendAll(s, (s.empty() ? "" : " || "), "VX4V_NONFINITE(", d.value, ")");
        return s.empty() ? "0" : s;
    }
    CVal fn1(const std::string &f) const {
        // Asks for the report, so a present argument whose result overflows to infinity leaves a
        // message as well as a missing value.
        CVal x = D(0);
        return number(f + "(" + x.value + ")", anyAbsent({x}), firstAbsent({x}), true);
    }
    // A function of dates and times: an infinite or NaN argument is no date.
    CVal clock1(const std::string &f) const {
        // The finite test joins the absent condition, so the clock routine is not called with an
        // infinity or a NaN. No report is asked for.
        CVal x = D(0);
        return number(f + "(" + x.value + ")", anyAbsent({x}) + " || " + anyNonFinite({x}), firstAbsent({x}));
    }
    CVal str(const std::string &call) const {
        CVal r = c.temp(rt);
        // call already names the operation through the string's own strategy table; the string is
        // passed again as the first argument and the result object as the second. joined is
        // evaluated before emit runs, so statements from a conversion in S come out ahead of this
        // one.
        c.emit(joined(call, "(", S(0).value, ", ", r.value, ");"));
        return r;
    }
};

// abs, ceil, floor, int, round, mod, min, max, sum on decimals.
CVal decimalFunction(B &b, const std::string &name) {
    Ctx &c = b.c;
    CVal r = c.temp(b.rt);
    // Ends in a comma and a blank, so the remaining arguments can follow it directly.
    const std::string eb = c.env + ", " + c.block + ", ";
    if (name == "min" || name == "max" || name == "sum") {
        const char *op = name == "min" ? "0" : name == "max" ? "1" : "2";
        // The result variable is itself the accumulator of the folds below. A temp is initialised
        // on entry to the C function and not on each pass, so without this reset a statement in a
        // loop would fold onto the result of the previous pass.
        c.emit(joined(r.ind, " = -1;"));
        for (size_t i = 0; i < b.a.size(); ++i) {
            // Each argument is converted just before its own fold call, to the wide type dec(52,
            // 16) unless it is a decimal already.
            CVal x = b.Dec(i);
            c.emit(joined("vx4v_decfold(", eb, op, ", ", r.value, ", &", r.ind, ", ", x.value, ", ", x.ind, ");"));
        }
        // A sum can need more digits than any of its operands, so it is fitted in place to the
        // result type's precision and scale. A minimum or maximum is left as folded.
        if (name == "sum")
            c.emit(joined("qzed_decsextresult(", eb, r.value, ", ", r.ind, ", ", b.rt.precision, ", ", b.rt.scale, ", ",
                          r.value, ", &", r.ind, ");"));
        return r;
    }
    CVal x = b.Dec(0);
    if (name == "abs" || name == "ceil" || name == "floor") {
        const char *f = name == "abs" ? "qzed_absdec" : name == "ceil" ? "qzed_ceildec" : "qzed_floordec";
        c.emit(joined(std::string(f), "(", eb, r.value, ", &", r.ind, ", ", x.value, ", ", x.ind, ");"));
        return r;
    }
    if (name == "int") {
        // Cuts toward zero: negative values go up and the rest go down, so -2.5 gives -2 and 2.5
        // gives 2. An absent value fails the first test and takes the floor call, which is handed
        // its indicator.
        c.emit(joined("if (", x.ind, " >= 0 && qzed_signdec(", eb, x.value, ", ", x.ind, ") < 0) qzed_ceildec(", eb,
                      r.value, ", &", r.ind, ", ", x.value, ", ", x.ind, "); else qzed_floordec(", eb, r.value, ", &",
                      r.ind, ", ", x.value, ", ", x.ind, ");"));
        return r;
    }
    // round and mod work through a quotient q = x / unit.
    CVal u = b.a.size() > 1 ? b.Dec(1) : CVal{"(&vx4v_one)", "vx4v_onei", Type::dec(1, 0)};
    // The default unit is spelled as the name of vx4v_one, which exists inside this block alone,
    // so every statement that uses u has to stay within it. A unit given by the program was
    // converted before the block opened.
    c.emit("{ decsext vx4v_q, vx4v_h, vx4v_one; int8_t vx4v_qi = -1, vx4v_hi = -1, vx4v_onei = -1;");
    c.emit(joined("  qzed_itodecsext(", eb, "1, 0, &vx4v_one, &vx4v_onei);"));
    c.emit(joined("  qzed_decsextdiv(", eb, x.value, ", ", x.ind, ", ", u.value, ", ", u.ind, ", &vx4v_q, &vx4v_qi);"));
    if (name == "round") {
        c.emit(joined("  qzed_chartodecsext(", eb, "\"0.5\", 3, &vx4v_h, &vx4v_hi);"));
        // Halves go away from zero: a negative quotient loses 0.5 and is rounded up, any other
        // gains 0.5 and is rounded down. So -2.5 becomes -3.0 and then -3, while -2.4 becomes -2.9
        // and then -2.
        c.emit(joined("  if (vx4v_qi >= 0 && qzed_signdec(", eb, "&vx4v_q, vx4v_qi) < 0) { qzed_decsextsub(", eb,
                      "&vx4v_q, vx4v_qi, &vx4v_h, vx4v_hi, &vx4v_q, &vx4v_qi); qzed_ceildec(", eb,
                      "&vx4v_q, &vx4v_qi, &vx4v_q, vx4v_qi); }"));
        c.emit(joined("  else { qzed_decsextadd(", eb,
                      "&vx4v_q, vx4v_qi, &vx4v_h, vx4v_hi, &vx4v_q, &vx4v_qi); qzed_floordec(", eb,
                      "&vx4v_q, &vx4v_qi, &vx4v_q, vx4v_qi); }"));
        // Scales the whole quotient back by the unit: round(7.3, 0.5) has quotient 14.6, then
        // 15.1, then 15, and answers 7.5. The closing brace ends the block opened above.
        c.emit(joined("  qzed_decsextmult(", eb, "&vx4v_q, vx4v_qi, ", u.value, ", ", u.ind, ", ", r.value, ", &",
                      r.ind, "); }"));
    } else { // mod: x - unit * int(x / unit)
        // Cutting the quotient toward zero is what gives the result the sign of x. For mod(-7, 3)
        // the quotient -2.33 goes up to -2, and -7 - (-6) is -1; a plain floor would give 2.
        c.emit(joined("  if (vx4v_qi >= 0 && qzed_signdec(", eb, "&vx4v_q, vx4v_qi) < 0) qzed_ceildec(", eb,
                      "&vx4v_q, &vx4v_qi, &vx4v_q, vx4v_qi); else qzed_floordec(", eb,
                      "&vx4v_q, &vx4v_qi, &vx4v_q, vx4v_qi);"));
        // vx4v_q is reused here: from now on it holds unit * int(x / unit), not the quotient.
        c.emit(joined("  qzed_decsextmult(", eb, "&vx4v_q, vx4v_qi, ", u.value, ", ", u.ind, ", &vx4v_q, &vx4v_qi);"));
        c.emit(joined("  qzed_decsextsub(", eb, x.value, ", ", x.ind, ", &vx4v_q, vx4v_qi, ", r.value, ", &", r.ind,
                      "); }"));
    }
    return r;
}

// abs, ceil, floor, int, round and mod of whole numbers, exactly in 64 bits:
// a result outside the result type's range is an integer overflow.
CVal integerFunction(B &b, const std::string &name) {
    Ctx &c = b.c;
    CVal r = c.temp(b.rt);
    // Answers an argument as a pair of C texts, value and indicator. The cast to int64_t makes the
    // arithmetic 64-bit even for narrower operands, so the range can be checked afterwards.
    auto arg = [&](size_t i) -> std::pair<std::string, std::string> {
        const CVal &v = b.a[i];
        if (v.type.kind == TK::Null) return {"0", "-1"};
        return {"(int64_t)(" + v.value + ")", indOf(v)};
    };
    const auto x = arg(0);
    std::string absent = "(" + x.second + ") < 0", value;
    // A whole number is its own ceiling, floor and integer part, so these three just copy it. The
    // recipes for abs and round refer to vx4v_ovf, which is declared in the block emitted further
    // down.
    if (name == "ceil" || name == "floor" || name == "int") value = x.first;
    else if (name == "abs") value = "vx4v_iabs(" + x.first + ", &vx4v_ovf)";
    else if (name == "round") {
        const auto u = b.a.size() > 1 ? arg(1) : std::pair<std::string, std::string>{"1", "0"};
        appendAll(absent, " || (", u.second, ") < 0");
        value = "vx4v_iround(" + x.first + ", " + u.first + ", &vx4v_ovf)";
    } else { // mod: the sign of the dividend; by zero missing with a message
        const auto y = arg(1);
        appendAll(absent, " || (", y.second, ") < 0");
        // Emitted before the zero test is added to absent: the message needs both operands present
        // and the divisor 0. The next line then makes a zero divisor absent, so the remainder is
        // not evaluated for it.
        c.emit(joined("if (!(", absent, ") && ", y.first, " == 0) qzed_divzero(", c.env, ");"));
        appendAll(absent, " || ", y.first, " == 0");
        // Any whole number modulo -1 is 0, and the smallest 64-bit value % -1 overflows in C, so
        // that divisor is answered without dividing. For others C's % follows the dividend: -7 % 3
        // is -1.
        value = "(" + y.first + " == -1 ? 0 : " + x.first + " % " + y.first + ")";
    }
    const bool big = b.rt.kind == TK::BigInt;
    c.emit(joined("{ int vx4v_ovf = 0; int64_t vx4v_v = 0; if (", absent, ") ", r.ind, " = -1; else { vx4v_v = ", value,
                  "; ", r.ind, " = 0; }"));
    // A bigint relies on the overflow flag alone; an int result is also checked against its 32-bit
    // range before it is narrowed. For example abs(-2147483648) is 2147483648 in 64 bits, one past
    // the limit, so it is reported and becomes null.
    c.emit(joined("  if (vx4v_ovf", (big ? "" : " || vx4v_v < -2147483647LL - 1 || vx4v_v > 2147483647LL"),
                  ") { qzed_iovflow(", c.env, "); qzed_error(", c.block, "); ", r.ind, " = -1; vx4v_v = 0; }"));
    c.emit(joined("  ", r.value, " = (", (big ? "int64_t" : "int32_t"), ")vx4v_v; }"));
    return r;
}

CVal presentTest(Ctx &c, const CVal &v, bool nullOnly, const Type &rt) {
    CVal r = c.temp(rt);
    std::string test;
    if (isCString(v.type))
        test = nullOnly ? strIsNull(v)
                        : "(" + strIsNull(v) + (c.ansi ? std::string("") : " || vx4v_length(" + v.value + ", &" + r.ind + ", 0) == 0") +
                              ")";
    else if (v.type.kind == TK::Null) test = "1";
    // By default a null double is the missing value '.': one value.
    else if (nullOnly) test = c.ansi ? "(" + indOf(v) + " == -1)" : "(" + indOf(v) + " == -1 || " + indOf(v) + " == -88)";
    else test = "(" + indOf(v) + " < 0)";
    // The indicator is set last because the blank test for strings passes its address to
    // vx4v_length. The answer itself is always present, 1 or 0, even for a null argument.
    c.emit(joined(r.value, " = ", test, " ? 1 : 0; ", r.ind, " = 0;"));
    return r;
}

} // namespace

CVal builtin(Ctx &c, const std::string &name, const std::vector<CVal> &args, const Type &resultType) {
    // Holds references to the context, arguments and result type, so it must not outlive this
    // call.
    B b{c, args, resultType};
    const std::string eb = c.env + ", " + c.block;
    // ---- text
    if (name == "length" || name == "lengthc") {
        CVal r = c.temp(resultType);
        c.emit(joined(r.value, " = vx4v_length(", b.S(0).value, ", &", r.ind, ", ", (name == "lengthc" ? "1" : "0"),
                      ");"));
        return r;
    }
    if (name == "trim") return b.str(b.S(0).value + "->strategy->rightTrim");
    if (name == "strip") return b.str(b.S(0).value + "->strategy->trim");
    if (name == "upcase") return b.str(b.S(0).value + "->strategy->upperCase");
    if (name == "lowcase") return b.str(b.S(0).value + "->strategy->lowerCase");
    if (name == "reverse") return b.str(b.S(0).value + "->strategy->reverse");
    if (name == "left" || name == "right") {
        CVal s = b.S(0), r = c.temp(resultType);
        c.emit(joined(s.value, "->strategy->justify(", s.value, ", ", r.value, ", '", (name == "left" ? "L" : "R"),
                      "');"));
        return r;
    }
    if (name == "substr") {
        CVal s = b.S(0), p = b.D(1), r = c.temp(resultType);
        // Without a length the helper still gets a placeholder 0.0 that counts as present; the
        // last argument, 0, tells it that no length was given. An explicit length of 0 differs
        // from that by the flag.
        CVal l = args.size() > 2 ? b.D(2) : CVal{"0.0", "0", dbl()};
        c.emit(joined("vx4v_substr(", r.value, ", ", s.value, ", ", p.value, ", ", p.ind, ", ", l.value, ", ", l.ind,
                      ", ", (args.size() > 2 ? "1" : "0"), ");"));
        return r;
    }
    if (name == "index") {
        CVal r = c.temp(resultType);
        c.emit(r.value + " = qzed_vindex(" + c.env + ", " + b.S(0).value + ", " + b.S(1).value + ", &" + r.ind + ");");
        return r;
    }
    if (name == "repeat") {
        CVal s = b.S(0), n = b.D(1), r = c.temp(resultType);
        c.emit(joined("vx4v_repeat(", r.value, ", ", s.value, ", ", n.value, ", ", n.ind, ");"));
        return r;
    }
    if (name == "translate") {
        CVal r = c.temp(resultType);
        c.emit("vx4v_translate(" + c.env + ", " + r.value + ", " + b.S(0).value + ", " + b.S(1).value + ", " +
               b.S(2).value + ");");
        return r;
    }
    if (name == "cat" || name == "catt" || name == "cats" || name == "catx") {
        const bool x = name == "catx";
        // The first argument of catx is the separator, so its pieces start at the second.
        const size_t from = x ? 1 : 0;
        CVal r = c.temp(resultType);
        std::vector<std::string> pieces;
        for (size_t i = from; i < args.size(); ++i) {
            // A number's text is in a temp made by the conversion, so making it null below does
            // not touch the program's own variable. The indicator tested is that of the original
            // argument.
            CVal t = b.S(i);
            // The family skips absent numbers: a missing value is no text here.
            if (!isCString(args[i].type) && args[i].type.kind != TK::Null)
                c.emit(joined("if (", indOf(args[i]), " < 0) vx4v_snull(", t.value, ");"));
            pieces.push_back(t.value);
        }
        const std::string sep = x ? b.S(0).value : "(struct _VX4String *)0";
        const char *flags = name == "cat" ? "0u" : name == "catt" ? "2u" : "3u";
        // The first piece goes in a fixed place and the rest follow as variable arguments, so the
        // count passed is one less than the number of pieces: cat of three arguments passes 2. At
        // least one piece must exist.
        std::string call = r.value + "->strategy->catVA(" + pieces[0] + ", " + r.value + ", " + sep + ", " + flags + ", " +
                           std::to_string(pieces.size() - 1);
        for (size_t i = 1; i < pieces.size(); ++i) appendAll(call, ", ", pieces[i]);
        c.emit(joined(call, ");"));
        return r;
    }
    // ---- nulls
    if (name == "missing" || name == "null") return presentTest(c, args[0], name == "null", resultType);
    if (name == "coalesce") {
        CVal r = c.temp(resultType);
        // vx4v_done stops later arguments from replacing the first present one. By default a
        // missing value such as '.' has a negative indicator and is passed over just like a null.
        c.emit("{ int vx4v_done = 0;");
        for (const CVal &v : args) {
            if (v.type.kind == TK::Null) continue;
            const std::string present = isCString(v.type) ? "(" + v.value + ")->curlen >= 0" : "(" + indOf(v) + ") >= 0";
            c.emit(joined("if (!vx4v_done && ", present, ") {"));
            // assign emits its statements between the if and its closing brace, so an argument is
            // converted only when it is the one chosen.
            assign(c, r, v);
            c.emit("vx4v_done = 1; }");
        }
        c.emit("}");
        return r;
    }
    // ---- numbers
    if (isCDecimal(resultType) &&
        (name == "abs" || name == "ceil" || name == "floor" || name == "int" || name == "round" || name == "mod" ||
         name == "min" || name == "max" || name == "sum"))
        return decimalFunction(b, name);
    if ((name == "min" || name == "max" || name == "sum") && (resultType.kind == TK::Int || resultType.kind == TK::BigInt)) {
        // Whole numbers fold as 64-bit integers: doubles would round bigints
        // past 2^53.
        const char *op = name == "min" ? "0" : name == "max" ? "1" : "2";
        const bool big = resultType.kind == TK::BigInt;
        CVal r = c.temp(resultType);
        // The folds are gathered in a string and emitted together, because convert may emit
        // statements while the loop runs. Those then come out ahead of the block instead of in the
        // middle of it.
        std::string acc = "{ int64_t vx4v_r = 0; int8_t vx4v_ri = -1;";
        for (const CVal &v : args) {
            if (v.type.kind == TK::Null) continue;
            CVal x = isInteger(v.type.kind) ? v : convert(c, v, Type::of(TK::BigInt));
            appendAll(acc, " vx4v_ifold(", c.env, ", ", c.block, ", ", op, ", &vx4v_r, &vx4v_ri, (int64_t)(", x.value,
                      "), ", indOf(x), ");");
        }
        c.emit(acc);
        // An int result is checked once, after the last fold, so a running total may leave the
        // 32-bit range and return: sum(2147483647, 1, -1) passes through 2147483648 and ends at
        // 2147483647 without an error.
        if (big)
            c.emit(joined("  ", r.value, " = vx4v_r; ", r.ind, " = vx4v_ri < 0 ? -1 : 0; }"));
        else
            c.emit(
                joined("  if (vx4v_ri >= 0 && (vx4v_r < -2147483647LL - 1 || vx4v_r > 2147483647LL)) { qzed_iovflow(",
                       c.env, "); qzed_error(", c.block, "); vx4v_r = 0; }\n  ", r.value, " = (int32_t)vx4v_r; ", r.ind,
                       " = vx4v_ri < 0 ? -1 : 0; }"));
        return r;
    }
    bool whole = isInteger(resultType.kind);
    // An untyped null does not stop the integer path, but one double or decimal argument does,
    // even when the result type is an integer.
    for (const CVal &v : args) whole = whole && (isInteger(v.type.kind) || v.type.kind == TK::Null);
    if ((name == "abs" || name == "ceil" || name == "floor" || name == "int" || name == "round" || name == "mod") && whole)
        return integerFunction(b, name);
    if (name == "min" || name == "max" || name == "sum") {
        const char *op = name == "min" ? "0" : name == "max" ? "1" : "2";
        std::string acc = "{ double vx4v_r = 0; int8_t vx4v_ri = -1;";
        for (size_t i = 0; i < args.size(); ++i) {
            CVal x = b.D(i);
            appendAll(acc, " vx4v_fold(", std::string(op), ", &vx4v_r, &vx4v_ri, ", x.value, ", ", x.ind, ");");
        }
        c.emit(acc);
        // number must run between the two emits around it: its text reads vx4v_r and vx4v_ri,
        // which live in the block opened by acc. The result temp belongs to the whole function, so
        // it can be read after that block closes.
        CVal r = b.number("vx4v_r", "vx4v_ri < 0", "", true);
        c.emit("}");
        return r;
    }
    if (name == "abs") {
        CVal x = b.D(0);
        return b.number("(" + x.value + " < 0 ? -" + x.value + " : " + x.value + ")", B::anyAbsent({x}), b.firstAbsent({x}),
                        true);
    }
    if (name == "ceil") return b.fn1("vx4v_ce");
    if (name == "floor") return b.fn1("vx4v_fl");
    if (name == "int") return b.fn1("vx4v_trunc");
    if (name == "sign") {
        CVal x = b.D(0);
        // The difference of the two tests gives 1, 0 or -1: for -3 it is 0 - 1. No missing
        // indicator is passed on, so an absent argument gives the default one, whichever missing
        // value it held.
        return b.number("(double)((" + x.value + " > 0) - (" + x.value + " < 0))", B::anyAbsent({x}));
    }
    if (name == "round") {
        CVal x = b.D(0);
        CVal u = args.size() > 1 ? b.D(1) : CVal{"1.0", "0", dbl()};
        return b.number("vx4v_round(" + x.value + ", " + u.value + ")", B::anyAbsent({x, u}), b.firstAbsent({x, u}), true);
    }
    if (name == "mod") {
        CVal x = b.D(0), y = b.D(1);
        // The message needs both operands present. The zero divisor is tested again in the absent
        // condition below, which keeps qzed_fmod from being called; the result then has the
        // default indicator, since neither operand has one to pass on.
        c.emit(
            joined("if ((", y.ind, ") >= 0 && (", x.ind, ") >= 0 && ", y.value, " == 0) qzed_divzero(", c.env, ");"));
        return b.number("qzed_fmod(" + x.value + ", " + y.value + ")",
                        B::anyAbsent({x, y}) + " || " + y.value + " == 0", b.firstAbsent({x, y}), true);
    }
    if (name == "sqrt" || name == "log") {
        CVal x = b.D(0);
        const bool sq = name == "sqrt";
        // A NaN compares false with everything, so the sign test alone would let it through; the
        // second test catches it, and positive infinity too.
        const std::string bad = "(" + x.value + (sq ? " < 0" : " <= 0") + " || VX4V_NONFINITE(" + x.value + "))";
        static const std::u32string kMsg =
            U"The argument of a square root or logarithm is out of its domain; the result is missing.";
        // The indicator is checked first because an absent double holds a missing NaN, which would
        // otherwise count as out of domain and raise the message. As the message is given here,
        // number is not asked to report.
        c.emit(joined("if ((", x.ind, ") >= 0 && ", bad, ") { static const uint32_t vx4v_m[] = ", qzcharArray(kMsg),
                      "; vx4v_message(", c.env, ", vx4v_m, ", kMsg.size(), "); }"));
        return b.number(std::string(sq ? "qzed_sqrt(" : "qzed_log(") + x.value + ")", B::anyAbsent({x}) + " || " + bad,
                        b.firstAbsent({x}));
    }
    if (name == "exp") return b.fn1("qzed_exp");
    // ---- dates and times
    if (name == "today") return b.number("vx4v_fl(vx4v_now() / 86400.0)", "0");
    // The clock readings take no arguments, so the absent condition is the constant 0.
    if (name == "datetime") return b.number("vx4v_now()", "0");
    if (name == "gmtdatetime") return b.number("vx4v_gmt(0)", "0");
    if (name == "gmtoffset") return b.number("vx4v_gmt(1)", "0");
    if (name == "mdy") {
        CVal m = b.D(0), d = b.D(1), y = b.D(2);
        // A month, day and year that form no date come back as NaN, which the finite test in
        // number turns into a missing value without a message.
        return b.number("qzzmdy(" + m.value + ", " + d.value + ", " + y.value + ")",
                        B::anyAbsent({m, d, y}) + " || " + B::anyNonFinite({m, d, y}), b.firstAbsent({m, d, y}));
    }
    static const struct {
        const char *name;
        const char *fn;
    } kOne[] = {{"year", "qzzyear"},        {"month", "qzzmonth"},     {"day", "zday"},
                {"weekday", "vx4v_weekday"}, {"hour", "qzfmtzhour"},   {"minute", "qzfmtzminute"},
                {"second", "qzfmtzsecond"},  {"datepart", "qzfmtzdatprt"}, {"timepart", "qzztimprt"}};
    // Each of these takes one argument and differs only in the routine called, so a new one of
    // that shape needs just a row in the table.
    for (const auto &o : kOne)
        if (name == o.name) return b.clock1(o.fn);
    if (name == "qtr") {
        CVal x = b.D(0);
        // Months 1 to 12 become quarters 1 to 4: for May, (5 - 1) / 3 is 1.33, cut to 1, plus 1
        // gives 2.
        return b.number("vx4v_fl((qzzmonth(" + x.value + ") - 1) / 3) + 1",
                        B::anyAbsent({x}) + " || " + B::anyNonFinite({x}));
    }
    if (name == "hms") {
        CVal h = b.D(0), m = b.D(1), s = b.D(2);
        return b.number("qzzhms(" + h.value + ", " + m.value + ", " + s.value + ")",
                        B::anyAbsent({h, m, s}) + " || " + B::anyNonFinite({h, m, s}), b.firstAbsent({h, m, s}));
    }
    if (name == "dhms") {
        CVal d = b.D(0), h = b.D(1), m = b.D(2), s = b.D(3);
        return b.number("qzzudhms(" + d.value + ", " + h.value + ", " + m.value + ", " + s.value + ")",
                        B::anyAbsent({d, h, m, s}) + " || " + B::anyNonFinite({d, h, m, s}), b.firstAbsent({d, h, m, s}));
    }
    if (name == "intnx" || name == "intck") {
        CVal iv = b.S(0), x = b.D(1), y = b.D(2);
        // Dates count days, times and timestamps seconds; a plain number
        // counts in the interval's unit (decided at run time).
        const TK k1 = args[1].type.kind;
        const char *secs = k1 == TK::Time || k1 == TK::Timestamp ? "1" : k1 == TK::Date ? "0" : "2";
        // The interval name is looked up once, into a variable that both the absent condition and
        // the call read, so the block has to stay open round number. A negative answer makes the
        // result absent, and the interval routine is then not called.
        c.emit(joined("{ int vx4v_iv = vx4v_interval(", c.env, ", ", iv.value, ");"));
        CVal r = b.number(std::string(name == "intnx" ? "vx4v_intnx(" : "vx4v_intck(") + "vx4v_iv, " + x.value + ", " +
                              y.value + ", " + secs + ")",
                          "vx4v_iv < 0 || " + B::anyAbsent({x, y}) + " || " + B::anyNonFinite({x, y}), b.firstAbsent({x, y}));
        c.emit("}");
        return r;
    }
    // ---- the database
    if (name == "sqlexec") return sql(c, SqlKind::Exec, args);
    if (name == "sqlstate") return sql(c, SqlKind::State, args);
    if (name == "sqlrowcount") return sql(c, SqlKind::RowCount, args);
    (void)eb;
    // Reached when no test above matched the name: the caller still gets a variable of the result
    // type, but no statement is emitted to fill it.
    return c.temp(resultType);
}

} // namespace vx4
