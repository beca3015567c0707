// Decimal recipes run for real: literals, exact arithmetic beyond a double's
// digits, division by zero, comparisons, running sums, conversions to and
// from the other numbers, and the decimal forms of the number functions.
#include "values_fixture.h"

using namespace vx4;

namespace {

// Runs decimal arithmetic, comparisons, running sums and conversions, and compares the printed
// digits, including trailing zeros, with an expected string. This helper forces a conversion by
// assigning a value to a fresh temp of the wanted type, which also gives an untyped null a decimal
// type. The arith helper covers plain two-operand cases, and the others spell out their lambda.
// Operands are written as decimal text, so they never pass through a double unless a case asks for
// one.
CVal into(GenFn &g, const Type &t, const CVal &v) {
    CVal r = g.ctx().temp(t);
    assign(g.ctx(), r, v);
    return r;
}

ValueCase arith(const char *what, Op op, const char *a, const char *b, Type rt, std::string expect,
                std::vector<int64_t> messages = {}) {
    // Both literals are built inside the lambda, since decLit needs the GenFn of the running case.
    // C++ does not fix which of the two is built first, so neither may depend on the other.
    return {what, [=](GenFn &g) { return decimalArith(g.ctx(), op, decLit(g, a), decLit(g, b), rt); }, expect, messages};
}

// Results are printed at the scale of the result type, so 1 / 8 with 16 decimals is
// 0.1250000000000000. The multiplication has 22 significant digits, more than a double can hold,
// so a detour through double would show.
TEST(Vx4ValuesDecimals, ArithmeticComparisonAndConversion) {
    // The code expected when a decimal is divided by zero; that result is null, not a missing
    // value.
    const int64_t divZero = code(0x817FF23Bu);
    // The pair 2 and 10 tells numeric order from text order, in which "2" would be the greater.
    // Rounding -2.345 to 0.01 means -234.5 units, and the half goes away from zero to -235, or
    // -2.35. A null is less than -5 in the default mode, but in ansimode the same comparison is
    // itself null.
    runValueCases({
        arith("exact tenths", Op::Add, "0.1", "0.2", Type::dec(3, 1), "0.3"),
        arith("beyond a double's digits", Op::Mul, "12345678901234567890.12", "10", Type::dec(24, 2),
              "123456789012345678901.20"),
        arith("subtraction", Op::Sub, "1.00", "2.5", Type::dec(4, 2), "-1.50"),
        arith("division", Op::Div, "1", "8", Type::dec(20, 16), "0.1250000000000000"),
        arith("division by zero: null and a message", Op::Div, "1", "0", Type::dec(20, 16), "<null>", {divZero}),
        {"negation",
         [](GenFn &g) { return decimalArith(g.ctx(), Op::Neg, decLit(g, "2.5"), CVal{}, Type::dec(2, 1)); }, "-2.5"},
        {"an int operand", [](GenFn &g) { return decimalArith(g.ctx(), Op::Add, decLit(g, "0.5"), intC("2"), Type::dec(12, 1)); },
         "2.5"},
        {"a null operand", [](GenFn &g) { return decimalArith(g.ctx(), Op::Add, decLit(g, "0.5"), intC("0", "-1"), Type::dec(12, 1)); },
         "<null>"},
        {"equal whatever the scale", [](GenFn &g) { return compare(g.ctx(), Op::Eq, decLit(g, "1.10"), decLit(g, "1.1")); }, "1"},
        {"numeric order", [](GenFn &g) { return compare(g.ctx(), Op::Gt, decLit(g, "2"), decLit(g, "10")); }, "0"},
        {"null sorts lowest outside ansimode",
         [](GenFn &g) { return compare(g.ctx(), Op::Lt, into(g, Type::dec(3, 0), CVal{"", "", Type::of(TK::Null)}), decLit(g, "-5")); },
         "1"},
        {"null compares null in ansimode",
         [](GenFn &g) { return compare(g.ctx(), Op::Lt, into(g, Type::dec(3, 0), CVal{"", "", Type::of(TK::Null)}), decLit(g, "-5")); },
         "<null>", {}, true},
        {"in", [](GenFn &g) { return in(g.ctx(), decLit(g, "2.0"), {decLit(g, "1"), decLit(g, "2")}, false); }, "1"},
        {"+= from null counts the null as absent",
         [](GenFn &g) {
             // The running sum starts as a null of type decimal(5,2). Both calls below update this
             // same temp, so their order and the shared t matter.
             CVal t = into(g, Type::dec(5, 2), CVal{"", "", Type::of(TK::Null)});
             // The null start counts as absent, so the sum becomes 2.50 instead of staying null.
             sumAssign(g.ctx(), t, decLit(g, "2.5"), false);
             // With true as the last argument the value is subtracted: 2.50 - 1 leaves 1.50. The
             // int is brought to the target's scale on the way.
             sumAssign(g.ctx(), t, intC("1"), true);
             return t;
         },
         "1.50"},
        {"int into decimal(5,2)", [](GenFn &g) { return into(g, Type::dec(5, 2), intC("42")); }, "42.00"},
        {"bigint into decimal", [](GenFn &g) { return into(g, Type::dec(19, 0), intC("-9000000000123LL", "0", TK::BigInt)); },
         "-9000000000123"},
        {"double into decimal(5,3)", [](GenFn &g) { return into(g, Type::dec(5, 3), dblC("0.1")); }, "0.100"},
        {"decimal into int cuts toward zero", [](GenFn &g) { return into(g, Type::of(TK::Int), decLit(g, "2.6")); }, "2"},
        {"decimal into double", [](GenFn &g) { return into(g, Type::of(TK::Double), decLit(g, "0.25")); }, "0.25"},
        {"missing double into decimal is null",
         [](GenFn &g) { return into(g, Type::dec(5, 2), dblC("vx4v_missing(-88)", "-88")); }, "<null>"},
        {"round to a unit, halves away from zero",
         [](GenFn &g) { return builtin(g.ctx(), "round", {decLit(g, "-2.345"), decLit(g, "0.01")}, Type::dec(5, 2)); },
         "-2.35"},
        {"mod", [](GenFn &g) { return builtin(g.ctx(), "mod", {decLit(g, "7.5"), decLit(g, "2")}, Type::dec(3, 1)); }, "1.5"},
        {"abs", [](GenFn &g) { return builtin(g.ctx(), "abs", {decLit(g, "-1.5")}, Type::dec(2, 1)); }, "1.5"},
        {"int", [](GenFn &g) { return builtin(g.ctx(), "int", {decLit(g, "-2.7")}, Type::dec(2, 0)); }, "-2"},
        {"floor", [](GenFn &g) { return builtin(g.ctx(), "floor", {decLit(g, "-2.1")}, Type::dec(2, 0)); }, "-3"},
        {"min skips nulls",
         [](GenFn &g) {
             // The null goes through into first, so min gets a decimal(3,1) that is null. It is
             // skipped, and the smaller of 1.5 and 0.5 is left.
             return builtin(g.ctx(), "min", {decLit(g, "1.5"), into(g, Type::dec(3, 1), CVal{"", "", Type::of(TK::Null)}), decLit(g, "0.5")},
                            Type::dec(3, 1));
         },
         "0.5"},
        {"sum", [](GenFn &g) { return builtin(g.ctx(), "sum", {decLit(g, "0.1"), decLit(g, "0.2"), intC("1")}, Type::dec(12, 1)); },
         "1.3"},
    });
}

}  // namespace
