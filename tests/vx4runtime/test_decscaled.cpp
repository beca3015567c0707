// The decimal routines' short road (values of up to 38 digits as scaled
// integers) against the extension's own operations, composed as the routines
// composed them before: the same bytes, indicator and status on both sides of
// every boundary the short road has, in every rounding mode.
#include "vx4values.h"

#include <qzed_decarith.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Values around the short road's edges: 18/19 and 38/39 digits, signed zeros,
// halves at the last digit, exponents near and past its limit, the format's
// 52 digits, and the specials.
const std::vector<std::string> kValues = {
    "0", "-0", "0.00", "-0.000", "1", "-1", "0.01", "7", "-3", "0.5", "-0.5", "0.005", "0.015", "-0.025",
    "0.0050", "123.456", "-999.995", "999.995", "12345.6", "2147483647", "-2147483648",
    "999999999999999999", "1000000000000000000", "-9223372036854775808", "18446744073709551616",
    "12345678901234567.89", "99999999999999999999999999999999999999", "-99999999999999999999999999999999999999",
    "100000000000000000000000000000000000000", "9999999999999999999999999999999999999.95",
    "0.99999999999999999999999999999999999995", "1234567890123456789012345678901234567890123456789012",
    "1E+5", "-2.5E+3", "1E-30", "5E-38", "1E+999", "1E+1000", "1E+1001", "3E-1000", "3E-1001", "Infinity",
    "-Infinity", "NaN"};

// Pairs of precision and scale for the fits. A precision of 0 asks for no fit at all (refFit skips
// the call), (38,38) and (3,3) leave no room for a whole digit, and (60,2) declares more digits
// than the format's 52.
const std::vector<std::pair<int32_t, int32_t>> kTypes = {
    {0, 0}, {1, 0}, {3, 3}, {5, 2}, {10, 0}, {18, 2}, {19, 2}, {18, 0}, {19, 0}, {30, 2}, {31, 2},
    {38, 0}, {38, 2}, {39, 2}, {38, 38}, {39, 38}, {52, 16}, {52, 0}, {60, 2}};

// The reference helpers and the routines under test share one context, ctx(), and so one status
// word. A test has to run the reference, save its status, and then call the routine; in the other
// order the first outcome is lost.
class Vx4DecScaled : public Vx4DecimalTest {
protected:
    // Parses through the extension itself, so both sides start from identical operand bytes. The
    // parse works on the shared context and may leave flags there, which is why the helpers clear
    // the status after their operands are made.
    decsext value(const std::string &t) {
        decsext v{};
        ops()->qzdecnmFromChar(ops()->instance, &v, t.data(), static_cast<uint32_t>(t.size()), -1, -1, ctx());
        return v;
    }
    // Looks at the status as well as the value, so it is meaningful only directly after the
    // operation it judges. An Infinity or NaN that raised no error flag still counts as unusable.
    bool usable(const decsext &v) {
        return (ctx()->status & QZDECNM_ERRORS) == 0 && ops()->qzdecnmIsFinite(&v);
    }

    // What each routine made before it had a short road.
    int8_t refBinary(int which, const decsext &a, const decsext &b, decsext *r) {
        // The flags are cleared first because usable() reads them afterwards; an error left over
        // from parsing an operand would turn a good result into -1.
        ctx()->status = 0;
        // The numbers 0, 1 and anything else stand for add, subtract and multiply, in the order of
        // the routines[] and names[] tables that are indexed with the same number.
        if (which == 0) ops()->qzdecnmAdd(r, &a, &b, ctx());
        else if (which == 1) ops()->qzdecnmSubtract(r, &a, &b, ctx());
        else ops()->qzdecnmMultiply(r, &a, &b, ctx());
        // 24 is the indicator these tests expect for a present decimal, -1 the one for null.
        return usable(*r) ? 24 : -1;
    }
    // Keeps the status as it finds it, so flags of the operation before the fit count towards the
    // outcome. After an error the fit is skipped and the answer is -1, with the operation's own
    // flags standing.
    int8_t refFit(decsext *v, int32_t p, int32_t s) {
        if (p != 0 && (ctx()->status & QZDECNM_ERRORS) == 0) ops()->qzdecnmFit(ops()->instance, v, p, s, ctx());
        return usable(*v) ? 24 : -1;
    }
    // An assignment is a copy and a fit with a fresh status. With p = 0 it is the copy alone, and
    // the indicator then depends just on whether the source is finite.
    int8_t refAssign(const decsext &source, int32_t p, int32_t s, decsext *t) {
        ctx()->status = 0;
        *t = source;
        return refFit(t, p, s);
    }
    // Unlike an assignment, a result whose whole part is too long for (p,s) is not refused: the
    // type is widened to the format's full precision, giving up fraction digits where needed. Only
    // a whole part longer than the format itself makes it null.
    int8_t refResult(const decsext &source, int32_t p, int32_t s, decsext *t) {
        ctx()->status = 0;
        *t = source;
        // Digits and exponent say nothing useful about an Infinity or NaN. The fit with precision
        // 0 does no work and yields -1, because the value is not finite.
        if (!ops()->qzdecnmIsFinite(t)) return refFit(t, 0, 0);
        // Digits before the point: 123.456 has 6 digits and exponent -3, so 3; 0.005 gives 1 - 3 =
        // -2, which fits any scale here. A zero counts as 0 whatever its exponent, so that it
        // never causes widening.
        const int32_t whole = ops()->qzdecnmIsZero(t) ? 0 : ops()->qzdecnmDigits(t) + ops()->qzdecnmExponent(t);
        // 1E+999 gives 1 + 999 = 1000 whole digits and ends here. No fit has run, so the expected
        // status is still 0 although the value is null.
        if (whole > QZDECNM_DIGITS) return -1;
        // For (5,2) the room is 3 whole digits. 123.456 stays with (5,2); 12345.6 has 5 and is
        // fitted to 52 digits with scale 2; the 52-digit integer leaves 52 - 52 = 0 fraction
        // digits, so its scale drops from 2 to 0.
        if (whole > p - s) {
            s = QZDECNM_DIGITS - whole < s ? QZDECNM_DIGITS - whole : s;
            p = QZDECNM_DIGITS;
        }
        return refFit(t, p, s);
    }

    // One routine's outcome against the reference's: indicator, status, and
    // the bytes of a present result; a message exactly when it failed.
    void same(const char *what, int8_t refInd, uint32_t refStatus, const decsext &ref, int8_t ind,
              const decsext &got) {
        // Reads the live status and message list, so it must directly follow the routine under
        // test, and the caller must have cleared reported.codes before that routine ran.
        SCOPED_TRACE(what);
        EXPECT_EQ(ind, refInd);
        EXPECT_EQ(ctx()->status, refStatus);
        // The bytes of a null result carry no meaning and are left out. If just one side is null,
        // the indicator check above has already failed.
        if (refInd >= 0 && ind >= 0) {
            EXPECT_EQ(std::memcmp(ref.bytes, got.bytes, sizeof ref.bytes), 0);
            EXPECT_TRUE(reported.codes.empty());
        }
    }
};

// The shape shared by the four arithmetic routines: environment, block, left operand and
// indicator, right operand and indicator, then result and its indicator. It lets the tests pick a
// routine by index.
typedef decsext *(*Binary)(QZEDS *, QZEDSC_EXEC *, const decsext *, int8_t, const decsext *, int8_t, decsext *,
                           int8_t *);

// Takes every ordered pair of values, so subtraction sees both orders. Floor and ceiling round by
// sign instead of by nearness, which makes the positive and negative twins in kValues give
// different last digits.
TEST_F(Vx4DecScaled, ArithmeticMatchesTheExtensionInEveryRoundingMode) {
    const Binary routines[] = {qzed_decsextadd, qzed_decsextsub, qzed_decsextmult};
    const char *names[] = {"add", "sub", "mult"};
    for (uint32_t round : {QZDECNM_ROUND_HALF_EVEN, QZDECNM_ROUND_FLOOR, QZDECNM_ROUND_CEILING}) {
        for (const std::string &ta : kValues) {
            for (const std::string &tb : kValues) {
                SCOPED_TRACE(ta + " and " + tb + " rounding " + std::to_string(round));
                // Set before the operands are parsed, so that parsing, reference and routine all
                // work under the same mode.
                ctx()->round = round;
                const decsext a = value(ta), b = value(tb);
                // k selects the branch in refBinary, the routine and the trace name together, so
                // the three must keep one order.
                for (int k = 0; k < 3; ++k) {
                    decsext ref{}, got{};
                    const int8_t refInd = refBinary(k, a, b, &ref);
                    // Has to be copied now: the routine called below reports through the same
                    // status word.
                    const uint32_t refStatus = ctx()->status;
                    int8_t ind = 0;
                    reported.codes.clear();
                    ctx()->status = QZDECNM_OVERFLOW;  // a stale flag changes nothing
                    routines[k](env(), block(), &a, 24, &b, 24, &got, &ind);
                    same(names[k], refInd, refStatus, ref, ind, got);
                }
            }
        }
    }
}

// The fused operation and fit against the two calls it stands for, messages
// included (division takes the two calls' road itself).
TEST_F(Vx4DecScaled, OperationWithItsFitMatchesTheTwoCalls) {
    // Indexed directly with the operation code in the loop below, so the order here must be that
    // of QZED_DEC_ADD to QZED_DEC_DIV, counting from 0.
    const Binary routines[] = {qzed_decsextadd, qzed_decsextsub, qzed_decsextmult, qzed_decsextdiv};
    const std::vector<std::pair<int32_t, int32_t>> types = {{1, 0}, {12, 2}, {19, 2}, {31, 2}, {38, 0}, {39, 2}, {52, 16}};
    for (uint32_t round : {QZDECNM_ROUND_HALF_EVEN, QZDECNM_ROUND_DOWN}) {
        ctx()->round = round;
        for (const std::string &ta : kValues) {
            for (const std::string &tb : kValues) {
                const decsext a = value(ta), b = value(tb);
                for (int op = QZED_DEC_ADD; op <= QZED_DEC_DIV; ++op) {
                    for (auto [p, s] : types) {
                        SCOPED_TRACE(ta + " op " + std::to_string(op) + " " + tb + " as (" + std::to_string(p) + "," +
                                     std::to_string(s) + ") rounding " + std::to_string(round));
                        // got begins as the left operand because the fused call gets it as both
                        // operand and result. The call must therefore have finished with its
                        // operands before it writes; the reference keeps a untouched.
                        decsext ref{}, got = a;
                        int8_t refInd = 0, ind = 0;
                        reported.codes.clear();
                        routines[op](env(), block(), &a, 24, &b, 24, &ref, &refInd);
                        // Fits in place and passes refInd on as the input indicator, so a null
                        // from the operation travels through the second call just as it does in
                        // two separate statements.
                        qzed_decsextresult(env(), block(), &ref, refInd, p, s, &ref, &refInd);
                        // Messages of both reference calls gather in one list. The fused call must
                        // report the same codes in the same order, so the list is copied before it
                        // is emptied.
                        const std::vector<uint32_t> refCodes = reported.codes;
                        const uint32_t refStatus = ctx()->status;
                        reported.codes.clear();
                        qzed_decsextarith(env(), block(), op, &got, 24, &b, 24, p, s, &got, &ind);  // result is a
                        EXPECT_EQ(ind, refInd);
                        EXPECT_EQ(ctx()->status, refStatus);
                        // Stricter than same() about messages: the whole list is compared for null
                        // and present results alike.
                        EXPECT_EQ(reported.codes, refCodes);
                        if (ind >= 0 && refInd >= 0) {
                            EXPECT_EQ(std::memcmp(ref.bytes, got.bytes, sizeof ref.bytes), 0);
                        }
                    }
                }
            }
        }
    }
    // A null left operand gives a null result. ind starts at 0, so the -1 has to come from the
    // call.
    decsext r{};
    int8_t ind = 0;
    const decsext one = value("1");
    qzed_decsextarith(env(), block(), QZED_DEC_ADD, &one, -1, &one, 24, 5, 2, &r, &ind);
    EXPECT_EQ(ind, -1);
    ind = 0;
    // 9 lies outside the codes the loops above run through; it must answer null instead of picking
    // some operation.
    qzed_decsextarith(env(), block(), 9, &one, 24, &one, 24, 5, 2, &r, &ind);
    EXPECT_EQ(ind, -1);
}

// An assignment of an operation in one call (qzed_decsextarithto), and with an
// integer operand (qzed_decsextarithito), against the calls generated code
// made for it before: the integer made a decimal, the operation with its fit,
// then the fit to the target. Bytes, indicator, status and messages, with the
// target one of the operands as a running sum has it.
TEST_F(Vx4DecScaled, AnAssignedOperationMatchesItsCallsOneByOne) {
    // (result type, target type): narrowing, widening, the 18/19 and 38/39
    // digit edges, a target with fewer fraction digits, and the format's limit.
    const std::vector<std::array<int32_t, 4>> fits = {{31, 2, 30, 2},  {12, 2, 30, 2}, {19, 2, 18, 2}, {39, 2, 38, 2},
                                                      {38, 0, 39, 0},  {52, 16, 5, 2}, {20, 4, 19, 1}, {1, 0, 19, 0}};
    // The two types are applied one after the other through a temporary, so a value may round
    // twice. Under half-even, 0.25004 becomes 0.2500 at scale 4 and then 0.2 at scale 1, where a
    // single rounding would give 0.3; the one-call routine has to reproduce the 0.2.
    auto reference = [&](int op, const decsext &a, int8_t aInd, const decsext &b, int8_t bInd,
                         const std::array<int32_t, 4> &f, decsext *r, int8_t *rInd) {
        decsext t{};
        int8_t tInd = 0;
        qzed_decsextarith(env(), block(), op, &a, aInd, &b, bInd, f[0], f[1], &t, &tInd);
        qzed_decsextassign(env(), block(), &t, tInd, f[2], f[3], r, rInd);
    };
    // Compares the status just for present results, unlike same(); for a null the indicator and
    // the messages decide.
    auto check = [&](const decsext &ref, int8_t refInd, uint32_t refStatus, const std::vector<uint32_t> &refCodes,
                     const decsext &got, int8_t ind) {
        EXPECT_EQ(ind, refInd);
        EXPECT_EQ(reported.codes, refCodes);
        if (refInd >= 0 && ind >= 0) {
            EXPECT_EQ(ctx()->status, refStatus);
            EXPECT_EQ(std::memcmp(ref.bytes, got.bytes, sizeof ref.bytes), 0);
        }
    };
    for (uint32_t round : {QZDECNM_ROUND_HALF_EVEN, QZDECNM_ROUND_FLOOR}) {
        ctx()->round = round;
        for (const std::string &ta : kValues) {
            for (const std::string &tb : kValues) {
                const decsext a = value(ta), b = value(tb);
                for (int op = QZED_DEC_ADD; op <= QZED_DEC_DIV; ++op) {
                    for (const auto &f : fits) {
                        SCOPED_TRACE(ta + " op " + std::to_string(op) + " " + tb + " as (" + std::to_string(f[0]) +
                                     "," + std::to_string(f[1]) + ") into (" + std::to_string(f[2]) + "," +
                                     std::to_string(f[3]) + ") rounding " + std::to_string(round));
                        decsext ref{}, got = a;
                        int8_t refInd = 0, ind = 0;
                        reported.codes.clear();
                        reference(op, a, 24, b, 24, f, &ref, &refInd);
                        // Codes and status are saved together before the list is cleared and the
                        // status overwritten for the second call.
                        const std::vector<uint32_t> refCodes = reported.codes;
                        const uint32_t refStatus = ctx()->status;
                        reported.codes.clear();
                        ctx()->status = QZDECNM_OVERFLOW;  // a stale flag changes nothing
                        // Result type first, then target type, the same four numbers the reference
                        // lambda spreads over its two calls.
                        qzed_decsextarithto(env(), block(), op, &got, 24, &b, 24, f[0], f[1], f[2], f[3], &got, &ind);
                        check(ref, refInd, refStatus, refCodes, got, ind);
                    }
                }
            }
        }
    }

    // Integers at int's and bigint's edges, on either side of the operator.
    const std::vector<int64_t> integers = {0,         1,          -1,         7,          -3,        2147483647,
                                           -2147483647 - 1, 999999999999999999, 1000000000000000000,
                                           INT64_MAX, INT64_MIN};
    // Nothing sets the rounding again here, so these cases run with floor, the last mode of the
    // loop above.
    for (int64_t n : integers) {
        for (const std::string &tb : kValues) {
            const decsext b = value(tb);
            for (int op = QZED_DEC_ADD; op <= QZED_DEC_DIV; ++op) {
                for (bool nLeft : {false, true}) {
                    for (const auto &f : fits) {
                        SCOPED_TRACE(std::to_string(n) + (nLeft ? " left" : " right") + " op " + std::to_string(op) +
                                     " " + tb + " into (" + std::to_string(f[2]) + "," + std::to_string(f[3]) + ")");
                        decsext d{}, ref{}, got{};
                        int8_t dInd = 0, refInd = 0, ind = 0;
                        reported.codes.clear();
                        // 19 digits hold every 64-bit integer (INT64_MAX is 9223372036854775807,
                        // 19 digits), so making the operand loses nothing and any rounding seen
                        // later belongs to the operation or its fits.
                        qzed_i64todecsext(env(), block(), n, 0, 19, 0, &d, &dInd);
                        // The side matters for subtraction and division: with n = 7 on the left
                        // the case is 7 - b, on the right b - 7.
                        if (nLeft) reference(op, d, dInd, b, 24, f, &ref, &refInd);
                        else reference(op, b, 24, d, dInd, f, &ref, &refInd);
                        const std::vector<uint32_t> refCodes = reported.codes;
                        const uint32_t refStatus = ctx()->status;
                        reported.codes.clear();
                        // The decimal operand comes first in the argument list whichever side it
                        // stands on; the flag added to the operation code tells that the integer
                        // is the left one. The 0 after n is the integer's indicator, meaning
                        // present.
                        qzed_decsextarithito(env(), block(), op | (nLeft ? QZED_DEC_INT_LEFT : 0), &b, 24, n, 0, f[0],
                                             f[1], f[2], f[3], &got, &ind);
                        check(ref, refInd, refStatus, refCodes, got, ind);
                    }
                }
            }
        }
    }

    // A null or missing operand, and an operation not listed, make the target null without a message.
    const decsext one = value("1");
    for (int8_t missing : {int8_t(-1), int8_t(-88)}) {
        // Sides 0 and 1 are the left and right decimal operands of the first routine, side 2 the
        // integer operand of the second.
        for (int side = 0; side < 3; ++side) {
            SCOPED_TRACE("indicator " + std::to_string(missing) + " on side " + std::to_string(side));
            // Target and indicator start out as a present value, so the -1 expected below must
            // have been written by the call.
            decsext r = one;
            int8_t ind = 24;
            reported.codes.clear();
            if (side == 2) qzed_decsextarithito(env(), block(), QZED_DEC_ADD, &one, 24, 5, missing, 5, 2, 5, 2, &r, &ind);
            else qzed_decsextarithto(env(), block(), QZED_DEC_ADD, &one, side == 0 ? missing : 24, &one,
                                     side == 1 ? missing : 24, 5, 2, 5, 2, &r, &ind);
            EXPECT_EQ(ind, -1);
            EXPECT_TRUE(reported.codes.empty());
        }
    }
    int8_t ind = 24;
    decsext r{};
    qzed_decsextarithto(env(), block(), 9, &one, 24, &one, 24, 5, 2, 5, 2, &r, &ind);
    EXPECT_EQ(ind, -1);
    ind = 24;
    // The flag for a left integer must not hide that the operation beneath it is unlisted.
    qzed_decsextarithito(env(), block(), 9 | QZED_DEC_INT_LEFT, &one, 24, 1, 0, 5, 2, 5, 2, &r, &ind);
    EXPECT_EQ(ind, -1);
}

// Walks the rounding modes by number, which relies on their constants running without a gap from
// QZDECNM_ROUND_CEILING to QZDECNM_ROUND_05UP.
TEST_F(Vx4DecScaled, AssignmentResultAndIncrementMatchTheExtension) {
    for (uint32_t round = QZDECNM_ROUND_CEILING; round <= QZDECNM_ROUND_05UP; ++round) {
        for (const std::string &t : kValues) {
            for (auto [p, s] : kTypes) {
                SCOPED_TRACE(t + " as (" + std::to_string(p) + "," + std::to_string(s) + ") rounding " +
                             std::to_string(round));
                ctx()->round = round;
                const decsext source = value(t);
                decsext ref{}, got{};
                int8_t refInd = refAssign(source, p, s, &ref), ind = 0;
                uint32_t refStatus = ctx()->status;
                reported.codes.clear();
                qzed_decsextassign(env(), block(), &source, 24, p, s, &got, &ind);
                same("assign", refInd, refStatus, ref, ind, got);

                // refResult overwrites ref and clears the status, so nothing of the assignment
                // above leaks into this comparison.
                refInd = refResult(source, p, s, &ref);
                refStatus = ctx()->status;
                got = source;
                reported.codes.clear();
                qzed_decsextresult(env(), block(), &got, 24, p, s, &got, &ind);  // in place, as generated code does
                same("result", refInd, refStatus, ref, ind, got);

                // Parsed before the status is cleared two lines down, because parsing uses the
                // same context. The small negative addend moves values across a tie or zero: 0.005
                // becomes -0.005, a half at scale 2 with the other sign.
                const decsext cent = value("-0.01");
                ref = source;
                ctx()->status = 0;
                ops()->qzdecnmAdd(&ref, &ref, &cent, ctx());
                // refFit instead of refAssign, since the flags raised by the addition must stay in
                // the expected status.
                refInd = refFit(&ref, p, s);
                refStatus = ctx()->status;
                got = source;
                ind = 8;  // an increment leaves a present indicator as it was
                reported.codes.clear();
                qzed_decsextplusequaldecsext(env(), block(), p, s, &got, &ind, &cent);
                // refFit answers 24 for a present value but the routine keeps the 8 it was given,
                // so the expected indicator is translated before the comparison.
                same("+=", refInd < 0 ? int8_t(-1) : int8_t(8), refStatus, ref, ind, got);
            }
        }
    }
}

TEST_F(Vx4DecScaled, IntegersAndNullsTakeTheirOwnRoads) {
    // The smallest int is written as a subtraction because 2147483648 does not fit an int; a
    // literal of a wider type would leave the list without one common element type.
    for (int32_t i : {0, 1, -1, 7, 999, 1000, -1000000, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(i);
        decsext ref{}, got{};
        ctx()->status = 0;
        ops()->qzdecnmFromInt32(&ref, i, ctx());
        int8_t ind = 0;
        ctx()->status = QZDECNM_OVERFLOW;
        qzed_itodecsext(env(), block(), i, 0, &got, &ind);
        // The expected status is a plain 0: an int has at most 10 digits and converts exactly, so
        // the overflow flag planted above must be gone.
        same("int", 24, 0, ref, ind, got);
    }
    // 64-bit integers made and fitted in one call, against the two calls (or
    // the text) they stand for, messages included.
    for (int64_t i : {int64_t(0), int64_t(-5), int64_t(12345), int64_t(2147483647), int64_t(2147483648),
                      int64_t(-999999999999999999), int64_t(1000000000000000000), INT64_MAX, INT64_MIN}) {
        for (auto [p, s] : kTypes) {
            SCOPED_TRACE(std::to_string(i) + " as (" + std::to_string(p) + "," + std::to_string(s) + ")");
            const std::string t = std::to_string(i);
            decsext ref{}, got{};
            int8_t refInd = 0, ind = 0;
            reported.codes.clear();
            // The reference goes through text because the extension's integer conversion used
            // above takes 32 bits. The fit that follows works in place and carries refInd along.
            qzed_chartodecsext(env(), block(), t.data(), static_cast<int64_t>(t.size()), &ref, &refInd);
            qzed_decsextassign(env(), block(), &ref, refInd, p, s, &ref, &refInd);
            const std::vector<uint32_t> refCodes = reported.codes;
            const uint32_t refStatus = ctx()->status;
            reported.codes.clear();
            qzed_i64todecsext(env(), block(), i, 0, p, s, &got, &ind);
            same("int64", refInd, refStatus, ref, ind, got);
            EXPECT_EQ(reported.codes, refCodes);
        }
    }
    // A null or missing operand is null, the target's bytes untouched.
    const decsext one = value("1"), two = value("2");
    for (int8_t missing : {int8_t(-1), int8_t(-88)}) {
        // One target serves the four calls below, so the single comparison after them shows
        // whether any of them wrote to it. The indicator is set back to 24 before each call.
        decsext target = two;
        int8_t ind = 24;
        qzed_decsextadd(env(), block(), &one, missing, &two, 24, &target, &ind);
        EXPECT_EQ(ind, -1);
        ind = 24;
        qzed_decsextassign(env(), block(), &one, missing, 30, 2, &target, &ind);
        EXPECT_EQ(ind, -1);
        ind = 24;
        qzed_itodecsext(env(), block(), 5, missing, &target, &ind);
        EXPECT_EQ(ind, -1);
        ind = 24;
        qzed_i64todecsext(env(), block(), 5, missing, 30, 2, &target, &ind);
        EXPECT_EQ(ind, -1);
        EXPECT_EQ(std::memcmp(target.bytes, two.bytes, sizeof two.bytes), 0);
        // Here the target itself is the missing operand. Its indicator must stay exactly as it
        // was, so -88 is not turned into -1 as it is by the other routines.
        ind = missing;
        qzed_decsextplusequaldecsext(env(), block(), 30, 2, &target, &ind, &one);
        EXPECT_EQ(ind, missing);
        EXPECT_EQ(std::memcmp(target.bytes, two.bytes, sizeof two.bytes), 0);
    }
    // Overflow into an error on the short road's side of the boundary: the
    // message names the declared precision and the value is null.
    const decsext big = value("99999999999999999999999999999.995");
    decsext target{};
    int8_t ind = 0;
    reported.codes.clear();
    // (30,2) leaves room for 28 digits before the point, and the value needs more once it is
    // rounded to two fraction digits.
    qzed_decsextassign(env(), block(), &big, 24, 30, 2, &target, &ind);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{0x817FF23Cu});
}

// Values generated code keeps as 64-bit integers at their scale: read only
// when exact at that scale, within +-(2^63 - 1) and not a negative zero;
// written back to the very bytes they were read from.
TEST_F(Vx4DecScaled, ScaledIntegersRoundTripTheirValues) {
    const decsext limit = value("9223372036854775807");
    for (const std::string &t : kValues) {
        const decsext v = value(t);
        for (int32_t s : {0, 2, 3, 18}) {
            SCOPED_TRACE(t + " at scale " + std::to_string(s));
            // A marker that a refused read must leave alone; the check after the accepted branch
            // looks for it.
            int64_t m = 12345;
            const int32_t got = qzed_decsexttoscaled(&v, s, &m);
            // An accepted value answers 2 and must come back byte for byte, exponent included.
            // Everything after this branch deals with refusals and asks whether each had a reason.
            if (got != 0) {
                ASSERT_EQ(got, 2);
                decsext back{};
                qzed_scaledtodecsext(m, s, &back);
                EXPECT_EQ(std::memcmp(back.bytes, v.bytes, sizeof v.bytes), 0);
                continue;
            }
            EXPECT_EQ(m, 12345);
            // Refused: not finite, another exponent, a negative zero, or past the limit.
            if (!ops()->qzdecnmIsFinite(&v) || ops()->qzdecnmExponent(&v) != -s) continue;
            // An integer has no negative zero, so -0.000 must be refused at scale 3 while 0.00 is
            // read at scale 2.
            if (ops()->qzdecnmIsZero(&v)) {
                EXPECT_TRUE(ops()->qzdecnmIsSigned(&v));
                continue;
            }
            // What remains must be too large. The magnitude times 10^s gives the coefficient:
            // -9223372036854775808 at scale 0 gives 9223372036854775808, one above the limit. The
            // comparison must then be neither negative nor zero.
            decsext coefficient{}, order{};
            ctx()->status = 0;
            ops()->qzdecnmAbs(&coefficient, &v, ctx());
            decsext unit = value("1E" + std::to_string(s));
            ops()->qzdecnmMultiply(&coefficient, &coefficient, &unit, ctx());
            ops()->qzdecnmCompare(&order, &coefficient, &limit, ctx());
            EXPECT_FALSE(ops()->qzdecnmIsSigned(&order) || ops()->qzdecnmIsZero(&order));
        }
    }
    for (int64_t m : {int64_t(0), int64_t(1), int64_t(-1), int64_t(123456789012345678), int64_t(999999999999999999),
                      int64_t(-999999999999999999), int64_t(1000000000000000000), INT64_MAX, INT64_MIN + 1, INT64_MIN}) {
        for (int32_t s : {0, 2, 9, 18}) {
            SCOPED_TRACE(std::to_string(m) + " at scale " + std::to_string(s));
            // The magnitude is taken in unsigned arithmetic because negating INT64_MIN overflows a
            // signed integer; this way it yields 9223372036854775808.
            std::string digits = std::to_string(m < 0 ? 0 - uint64_t(m) : uint64_t(m));
            // Pads so that at least one digit stands before the point: 1 at scale 2 becomes 001
            // and, with the point put in, 0.01; 0 becomes 0.00.
            if (digits.size() <= size_t(s)) digits.insert(0, size_t(s) + 1 - digits.size(), '0');
            if (s > 0) digits.insert(digits.size() - size_t(s), ".");
            const decsext ref = value((m < 0 ? "-" : "") + digits);
            decsext got{};
            qzed_scaledtodecsext(m, s, &got);
            EXPECT_EQ(std::memcmp(got.bytes, ref.bytes, sizeof ref.bytes), 0);
            int64_t back = 0;
            // INT64_MIN can be written as a decimal but not read back, since reading stops at a
            // magnitude of 2^63 - 1. INT64_MIN + 1 is the lowest value that makes the full trip.
            EXPECT_EQ(qzed_decsexttoscaled(&got, s, &back), m == INT64_MIN ? 0 : 2);
            if (m != INT64_MIN) {
                EXPECT_EQ(back, m);
            }
        }
    }
}

}  // namespace
