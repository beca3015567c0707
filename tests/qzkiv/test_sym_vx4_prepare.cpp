// Preparing a VX4 table around a call: indicators before, output strings
// kept for the method to read (in_out), output arrays grown to their
// declared size; after the call,
// missing values by indicator and fresh copies of the output strings.
#include "sym_vx4_fixture.h"

#include <cmath>

using namespace symv;
using symt::Decl;

namespace {

const Decl kStr{SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, 0};

// What a VX4 routine does to a string it was handed: assigns session bytes.
void routineWrites(SFSymTable *t, _VX4String *s, const std::string &bytes) {
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(sfSymGetGCB(t)->sessionEncoding, s->cei);
    ASSERT_EQ(QZ_OK, s->strategy->charToStr(bytes.data(), int64_t(bytes.size()), s->cei, s));
}

// One call's round: inputs get indicators, outputs are made fresh and grown,
// and what the routine leaves is read back in the table's form.
TEST_F(Vx4Table, BeforeAndAfterACall) {
    SFSymTable *t = make(4, 5,
                         {
                             {SF_ARGTYPE_INT, SF_FORM_SCALAR, 0},       // 0 present int
                             {SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0},    // 1 another NaN: missing
                             {SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY, 0},     // 2 elements: 1, another NaN, missing
                             kStr,                                      // 3 input string: left alone
                             kStr,                                      // 4 output string
                             {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 3},    // 5 output string array, none yet
                             {SF_ARGTYPE_INT, SF_FORM_ARRAY, 5},        // 6 output int array of 2
                             {SF_ARGTYPE_BIGINT, SF_FORM_SCALAR, 0},    // 7 output bigint
                             {SF_ARGTYPE_SMALLINT, SF_FORM_SCALAR, 0},  // 8 small integer 0
                         });
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sfSymSetInt(t, 0, 7));
    ASSERT_EQ(0, sfSymSetDouble(t, 1, symt::nanWithBits(0x7FF8000000000001ull)));
    double ds[] = {1.0, symt::nanWithBits(0x7FF8000000000001ull), symt::nanWithBits(SF_MISSING_DOUBLE_BITS)};
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 2, ds, 3));
    ASSERT_EQ(0, sfSymSetString(t, 3, "input"));
    ASSERT_EQ(0, sfSymSetString(t, 4, "left from before"));
    int32_t is[] = {10, SF_MISSING_INT};
    ASSERT_EQ(0, sfSymSetIntArray(t, 6, is, 2));
    ASSERT_EQ(0, sfSymSetInt(t, 8, 0));
    sfSymGetArgument(t, 8)->value.i.ind = 77;

    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, sfSymOnExecBefore(t, 0)) << round;
        EXPECT_EQ(0, sfSymVX4GetInt(t, 0)->ind);
        EXPECT_EQ(-1, sfSymVX4GetDouble(t, 1)->ind);
        SF_DOUBLE_ARR *da = sfSymVX4GetDoubleArray(t, 2);
        ASSERT_NE(nullptr, da->ind);
        EXPECT_EQ((std::vector<int8_t>{0, 0, -1}), std::vector<int8_t>(da->ind, da->ind + 3));
        EXPECT_EQ("input", Vx4Table::textOf(t, 3));
        // An output string is passed by reference: the method reads what
        // the caller (or the last call) left there before it writes.
        _VX4String *out = sfSymVX4GetString(t, 4);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(sessionCei, out->cei);
        EXPECT_EQ(round == 0 ? std::string("left from before") : "r\xC3\xA9sultat 0", Vx4Table::textOf(t, 4));
        // Output arrays reach their declared size.
        SF_VX4STRING_ARR *sa = sfSymVX4GetStringArray(t, 5);
        ASSERT_NE(nullptr, sa);
        ASSERT_EQ(3, sa->num);
        // Its elements, like the scalar's, are what the last call left.
        EXPECT_EQ(round == 0 ? (std::vector<std::string>{"<null>", "<null>", "<null>"})
                             : (std::vector<std::string>{"first", "<null>", "third"}),
                  Vx4Table::textsOf(t, 5));
        SF_INT_ARR *ia = sfSymVX4GetIntArray(t, 6);
        ASSERT_EQ(5, ia->num);
        // Former elements keep their values: the routine's last ones after a call.
        EXPECT_EQ(round == 0 ? (std::vector<int8_t>{0, -1, -1, -1, -1}) : (std::vector<int8_t>{-1, -1, -1, -1, 0}),
                  std::vector<int8_t>(ia->ind, ia->ind + 5));
        EXPECT_EQ(0, sfSymGetArgument(t, 8)->value.i.ind) << "a small integer has its indicator too";
        if (round == 0) {
            EXPECT_TRUE(svc.log.has(LogLevel_Trace, SF_SYM_T_ARRAY_GROWN, {5, 3}));
            EXPECT_TRUE(svc.log.has(LogLevel_Trace, SF_SYM_T_ARRAY_GROWN, {6, 5}));
        }

        // The routine.
        routineWrites(t, out, "r\xC3\xA9sultat " + std::to_string(round));
        routineWrites(t, &sa->s[0], "first");
        routineWrites(t, &sa->s[2], "third");
        static_cast<int32_t *>(ia->val)[4] = 44;
        ia->ind[4] = 4;
        ia->ind[0] = -4;
        SF_BIGINT *bi = sfSymVX4GetBigInt(t, 7);
        bi->val = 99;
        bi->ind = static_cast<int8_t>(round == 0 ? -8 : 8);

        ASSERT_EQ(0, sfSymOnExecAfter(t)) << round;
        EXPECT_EQ("r\xC3\xA9sultat " + std::to_string(round), Vx4Table::textOf(t, 4));
        EXPECT_EQ((std::vector<std::string>{"first", "<null>", "third"}), Vx4Table::textsOf(t, 5));
        int32_t *ints = nullptr;
        int32_t n = 0;
        ASSERT_EQ(0, sfSymGetIntArray(t, 6, &ints, &n));
        ASSERT_EQ(5, n);
        EXPECT_EQ(SF_MISSING_INT, ints[0]);
        EXPECT_EQ(44, ints[4]);
        int64_t big = 0;
        ASSERT_EQ(0, sfSymGetBigInt(t, 7, &big));
        EXPECT_EQ(round == 0 ? SF_MISSING_BIGINT : 99, big);
        // Inputs are not touched after the call.
        EXPECT_EQ("input", Vx4Table::textOf(t, 3));
    }
}

// Tables of other languages pass through unchanged.
TEST_F(Vx4Table, OtherLanguagesPassThrough) {
    for (int32_t language : {SF_LANG_C, SF_LANG_PYTHON}) {
        SFSymTable *t = symt::makeTable(pool, &svc, language, 1, 1, {kStr, kStr});
        ASSERT_EQ(0, sfSymSetString(t, 1, "kept"));
        EXPECT_EQ(0, sfSymOnExecBefore(t, 0));
        EXPECT_EQ(0, sfSymOnExecAfter(t));
        EXPECT_EQ("kept", Vx4Table::textOf(t, 1));
        sfSymDestroy(t);
    }
}

// A failure is reported, never taken for success: an output string or an
// indicator array that cannot be made fails the preparation, and a copy that
// cannot be made after the call fails it and leaves no earlier text behind.
TEST_F(Vx4Table, FailuresAroundACallAreReported) {
    // Before: the output string's object.
    {
        SFSymTable *t = make(0, 1, {kStr});
        pool.failNext(1);
        EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), sfSymOnExecBefore(t, 0));
        pool.failNext(0);
        destroy(t);
    }
    // Before: a double array's indicators.
    {
        SFSymTable *t = make(1, 0, {{SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY, 0}});
        double ds[] = {1.0, 2.0};
        ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, ds, 2));
        pool.failNext(1);
        EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), sfSymOnExecBefore(t, 0));
        pool.failNext(0);
        destroy(t);
    }
    // After: the copy of a longer output text.
    {
        SFSymTable *t = make(0, 2, {kStr, {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 1}});
        ASSERT_EQ(0, sfSymOnExecBefore(t, 0));
        routineWrites(t, sfSymVX4GetString(t, 0), "ab");
        routineWrites(t, &sfSymVX4GetStringArray(t, 1)->s[0], "cd");
        ASSERT_EQ(0, sfSymOnExecAfter(t));
        ASSERT_EQ(0, sfSymOnExecBefore(t, 0));
        const std::string longer(200, 'z');
        routineWrites(t, sfSymVX4GetString(t, 0), longer);
        routineWrites(t, &sfSymVX4GetStringArray(t, 1)->s[0], longer);
        pool.failNext(1);
        EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), sfSymOnExecAfter(t));
        pool.failNext(0);
        EXPECT_EQ("<null>", Vx4Table::textOf(t, 0));  // never the earlier "ab"
        EXPECT_EQ((std::vector<std::string>{longer}), Vx4Table::textsOf(t, 1));
        destroy(t);
    }
}

// What a routine may have left is read within bounds: a string whose length
// claims more than its buffer, and an array grown past the indicators made
// for the call.
TEST_F(Vx4Table, WhatARoutineLeftIsReadWithinBounds) {
    SFSymTable *t = make(0, 2, {kStr, {SF_ARGTYPE_INT, SF_FORM_ARRAY, 0}});
    ASSERT_NE(nullptr, t);
    int32_t two[] = {1, 2};
    ASSERT_EQ(0, sfSymSetIntArray(t, 1, two, 2));
    ASSERT_EQ(0, sfSymOnExecBefore(t, 0));
    _VX4String *s = sfSymVX4GetString(t, 0);
    routineWrites(t, s, "abc");
    s->curlen = s->alloclen + 64;
    int32_t six[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, sfSymSetIntArray(t, 1, six, 6));
    sfSymVX4GetIntArray(t, 1)->ind[1] = -4;
    EXPECT_EQ(static_cast<int32_t>(QZ_E_INVALID), sfSymOnExecAfter(t));
    EXPECT_EQ("<null>", Vx4Table::textOf(t, 0));
    int32_t *ints = nullptr;
    int32_t n = 0;
    ASSERT_EQ(0, sfSymGetIntArray(t, 1, &ints, &n));
    EXPECT_EQ((std::vector<int32_t>{1, SF_MISSING_INT, 3, 4, 5, 6}), std::vector<int32_t>(ints, ints + n));
    s->curlen = 3;
}

// A string too long for the 32-bit size of its copy is refused before any
// byte is read or any room is asked for, never cut by a narrowed length.
TEST_F(Vx4Table, LengthsBeyondACopysSizeAreRefused) {
    SFSymTable *t = make(0, 2, {kStr, {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 1}});
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sfSymOnExecBefore(t, 0));
    _VX4String *scalar = sfSymVX4GetString(t, 0);
    _VX4String *element = &sfSymVX4GetStringArray(t, 1)->s[0];
    routineWrites(t, scalar, "abc");
    routineWrites(t, element, "abc");
    struct Saved {
        _VX4String *s;
        int64_t curlen, alloclen;
    } saved[] = {{scalar, scalar->curlen, scalar->alloclen}, {element, element->curlen, element->alloclen}};
    // Lengths the 32-bit sizes (unsigned for a scalar's copy, signed for an
    // element's) cannot hold; the buffers are never read.
    scalar->curlen = scalar->alloclen = int64_t(UINT32_MAX) + 10;
    element->curlen = element->alloclen = int64_t(INT32_MAX) + 10;
    uint64_t before = pool.allocs;
    EXPECT_EQ(static_cast<int32_t>(SF_SYM_E_COPY_TOO_LONG), sfSymOnExecAfter(t));
    EXPECT_EQ(before, pool.allocs);
    for (const Saved &k : saved) {
        k.s->curlen = k.curlen;
        k.s->alloclen = k.alloclen;
    }
    EXPECT_EQ("<null>", Vx4Table::textOf(t, 0));
    EXPECT_EQ((std::vector<std::string>{"<null>"}), Vx4Table::textsOf(t, 1));
}

}  // namespace
