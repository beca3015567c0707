// Type maps, SQL declarations, dates and times, the compiler's expression
// tests, names for generated code and variable information.
#include "vx4rt_fixture.h"

#include <qzed_enums.h>
#include <qzed_qzstr.h>
#include <qzed_types.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A null string becomes "<null>", so a missing result fails the comparison instead of crashing the
// test. The stored length is used, not a terminator.
std::u32string text(const QZString *s) { return s ? std::u32string(s->text, s->length) : U"<null>"; }

// Collects codes through the diagnostic callback. The context pointer carries the object, since
// the callback is a static function.
struct Reported {
    std::vector<uint32_t> codes;
    static int32_t call(void *ctx, const QZChar *, int64_t code, QZTSHandle *, int32_t, va_list) {
        // Keeps the low 32 bits, so a code that arrives sign-extended in 64 bits still equals its
        // unsigned constant.
        static_cast<Reported *>(ctx)->codes.push_back(uint32_t(code));
        return 1;
    }
};

TEST(Vx4Types, SqlTypeMaps) {
    struct Case {
        int32_t sql;
        // Zero stands for types without a C type, such as -1 and -10.
        int32_t cType;
        // For size 16, character and date types keep 16 and binary doubles to 32. Whole numbers
        // take one more (17), types 2 and 3 two more (18), type 7 seven more (23) and type 8 nine
        // more (25). The remaining types give 0.
        uint64_t display16;  // display size of a column of size 16
        int32_t varying;
        // Expected type without any mode, with the 8-bit mode, and with that mode plus hint 50.
        // Only text differs: SQL type 12 gives 9, 10, 9 and -9 gives 9, 11, 9.
        uint32_t plain, eightBit, hint50;
    } cases[] = {
        {1, 1, 16, 0, 9, 10, 9},    {12, 1, 16, 1, 9, 10, 9},     {-1, 0, 0, 1, 9, 10, 9},
        {-8, 3, 16, 0, 9, 11, 9},   {-9, 3, 16, 1, 9, 11, 9},     {-10, 0, 0, 1, 9, 11, 9},
        {-2, 2, 32, 0, 28, 28, 28}, {-3, 2, 32, 1, 28, 28, 28},   {-12, 0, 0, 0, 28, 28, 28},
        {8, 6, 25, 0, 8, 8, 8},     {6, 0, 0, 0, 8, 8, 8},        {-10000, 0, 0, 0, 8, 8, 8},
        {7, 4, 23, 0, 7, 7, 7},     {3, 1, 18, 0, 5, 5, 5},       {2, 1, 18, 0, 6, 6, 6},
        {4, 10, 17, 0, 3, 3, 3},    {5, 12, 17, 0, 2, 2, 2},      {-6, 14, 17, 0, 1, 1, 1},
        {-5, 8, 17, 0, 4, 4, 4},    {91, 17, 16, 0, 22, 22, 22},  {92, 19, 16, 0, 23, 23, 23},
        {93, 19, 16, 0, 24, 24, 24}, {0, 0, 0, 0, 12, 12, 12},    {501, 0, 0, 0, 13, 13, 13},
        {-7, 0, 0, 0, 12, 12, 12},  {94, 0, 0, 0, 12, 12, 12},
    };
    QZEDS env{}, eight{};
    // This one bit in the first mode byte is all that sets the two environments apart.
    eight.modes[0] = 0x08;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(qzed_qzts2CType(uint32_t(c.sql)), c.cType);
        EXPECT_EQ(qzed_columnSizeToDisplaySize(c.sql, 16), c.display16);
        EXPECT_EQ(qzed_qztsTypeIsVarying(c.sql), c.varying);
        EXPECT_EQ(qzed_qztsType2qzedsType(&env, c.sql, 0), c.plain);
        EXPECT_EQ(qzed_qztsType2qzedsType(&eight, c.sql, 0), c.eightBit);
        EXPECT_EQ(qzed_qztsType2qzedsType(&env, c.sql, 1), c.eightBit);  // any hint but 50 as the 8-bit mode
        // Hint 50 overrides the mode: text comes back as 9 even in the 8-bit environment.
        EXPECT_EQ(qzed_qztsType2qzedsType(&eight, c.sql, 50), c.hint50);
        QZEDS_TYPEREC t{};
        // A length left over from earlier use must be overwritten with 0, not kept.
        t.length = 99;
        qzed_qzts2type(&env, uint32_t(c.sql), &t);
        EXPECT_EQ(t.flags, c.varying ? QZED_TF_VARYING : 0u);
        EXPECT_EQ(t.type, c.plain);
        EXPECT_EQ(t.length, 0);
        EXPECT_EQ(t.word1, 1u);
        EXPECT_EQ(t.word2, 0u);
    }
    EXPECT_EQ(qzed_columnSizeToDisplaySize(8, 15), 24u);
    EXPECT_EQ(qzed_columnSizeToDisplaySize(-2, 16), 32u);
    EXPECT_EQ(qzed_columnSizeToDisplaySize(93, 26), 26u);
    EXPECT_EQ(qzed_columnSizeToDisplaySize(-7, 1), 0u);

    QZEDS_SYMBOL column{};
    // With the symbol's type still zero, -9 binds as 1, although the map above gives 3 for it. It
    // becomes 3 for a TypeString symbol, or for a TypeVX4String symbol whose cei is QZ_CEI_QZCHAR.
    column.qztstype = -9;
    EXPECT_EQ(qzed_bindCType(&column), 1);
    column.type = QZEDS_TypeString;
    EXPECT_EQ(qzed_bindCType(&column), 3);
    column.type = QZEDS_TypeVX4String;
    column.cei = QZ_CEI_QZCHAR;
    EXPECT_EQ(qzed_bindCType(&column), 3);
    // For a type that is not text the symbol's own type makes no difference: 4 binds as 10, as in
    // the map.
    column.qztstype = 4;
    EXPECT_EQ(qzed_bindCType(&column), 10);
}

TEST(Vx4Types, SymbolsAndExpressionsToTypeRecords) {
    // The array's info holds its own flag 0x40 and points at the element's info, which carries the
    // varying flag.
    QZEDS_TYPEINFO element{QZED_TF_VARYING | 0x1, nullptr}, array{0x40, &element};
    QZEDS_SYMBOL s{};
    s.kind = QZEDS_SymVar;
    s.type = QZEDS_TypeCharString;
    s.flags = QZED_TF_CHARSET | 0x8;  // 0x8 is not handed on
    s.length = 20;
    s.scale = 3;
    s.word1 = 7;
    s.word2 = 8;
    s.cei = 20;
    s.typeInfo = &element;
    QZEDS_TYPEREC t{};
    qzed_sym2type(&s, &t);
    // The two flags come from different places: charset from the symbol, varying from its type
    // info.
    EXPECT_EQ(t.flags, QZED_TF_CHARSET | QZED_TF_VARYING);
    EXPECT_EQ(t.type, 10u);
    EXPECT_EQ(t.length, 20);
    EXPECT_EQ(t.scale, 3u);
    EXPECT_EQ(t.word1, 7u);
    EXPECT_EQ(t.word2, 8u);
    EXPECT_EQ(t.cei, 20u);
    EXPECT_EQ(qzed_isVstring(&s), 1);
    s.kind = QZEDS_SymArr;  // an array takes its element's flags
    s.typeInfo = &array;
    qzed_sym2type(&s, &t);
    EXPECT_EQ(t.flags, QZED_TF_CHARSET | QZED_TF_VARYING);
    s.type = QZEDS_TypeDouble;  // not a string: the info is not read
    qzed_sym2type(&s, &t);
    // t still held the varying flag from the call before, so this also shows that flags are
    // replaced and not merged.
    EXPECT_EQ(t.flags, QZED_TF_CHARSET);
    EXPECT_EQ(qzed_isVstring(&s), 0);
    QZEDS_SYMBOL bin{};
    bin.type = QZEDS_TypeBinary;
    bin.typeInfo = &element;
    // The string and binary tests exclude each other even though both symbols share the same
    // varying info.
    EXPECT_EQ(qzed_isVbinary(&bin), 1);
    EXPECT_EQ(qzed_isVstring(&bin), 0);
    EXPECT_EQ(qzed_isVbinary(nullptr), 0);

    QZEDSC_EXPRNODE e{};
    e.kind = QZEDSC_EXPR_BINOP;
    e.type = QZEDS_TypeDouble;
    e.length = 8;
    qzed_expr2type(&e, &t);
    EXPECT_EQ(t.type, 8u);
    EXPECT_EQ(t.length, 8);
    // The record is reused here as well: the earlier charset flag is gone and word1 goes from 7
    // back to 1.
    EXPECT_EQ(t.flags, 0u);
    EXPECT_EQ(t.word1, 1u);
    QZEDS_SYMBOL temp{};
    temp.type = QZEDS_TypeBigInt;
    // Once a node has a temporary, the record describes the temporary: the type changes from 8 to
    // 4 though the node itself still says double.
    e.tempSymbol = &temp;
    qzed_expr2type(&e, &t);
    EXPECT_EQ(t.type, 4u);
}

struct Encodings {
    // Has to remain the first member, because get() casts the service pointer back to the whole
    // struct.
    QZEDEncodingService ops;
    QZEDEncodingInfo utf8{U"UTF-8"}, unnamed{U""};
    static QZStatus get(QZEDEncodingService *s, uint32_t cei, const QZEDEncodingInfo **out) {
        auto *self = reinterpret_cast<Encodings *>(s);
        if (cei == 20) *out = &self->utf8;
        else if (cei == 28) *out = &self->unnamed;
        else return QZ_NLS_BAD_CEI;
        return QZ_OK;
    }
    Encodings() { ops.getProperties = &get; }
};

TEST(Vx4Types, SqlDeclarations) {
    Vx4Program program;
    Reported reported;
    Encodings encodings;
    program.env.diagCallback = &Reported::call;
    program.env.diagContext = &reported;
    program.env.encodingService = &encodings.ops;
    struct Case {
        uint32_t type;
        uint64_t flags;
        int64_t length;
        uint32_t scale, cei;
        std::u32string sql;
        // Status of the call itself. It stays 0 for the unknown encoding 77, which is reported
        // while the declaration is still written; only type 13 fails, and it leaves the text
        // empty.
        QZStatus status;
    } cases[] = {
        {10, QZED_TF_VARYING | QZED_TF_CHARSET, 20, 0, 20, U"VARCHAR(20) CHARACTER SET \"UTF-8\"", 0},
        {9, QZED_TF_CHARSET, 5, 0, 28, U"CHAR(5)", 0},                  // an encoding without a name
        {9, QZED_TF_CHARSET, 5, 0, 77, U"CHAR(5)", 0},                  // unknown: reported, declared without
        {9, QZED_TF_NATIONAL | QZED_TF_CHARSET, 5, 0, 20, U"NCHAR(5)", 0},
        {9, QZED_TF_VARYING | QZED_TF_NATIONAL, 7, 0, 0, U"NVARCHAR(7)", 0},
        {11, QZED_TF_VARYING, 9, 0, 27, U"NVARCHAR(9)", 0},             // QZChar text stays national
        {11, QZED_TF_VARYING, 9, 0, 20, U"VARCHAR(9)", 0},              // other text is 8-bit
        {11, QZED_TF_VARYING | QZED_TF_CHARSET, 9, 0, 20, U"VARCHAR(9) CHARACTER SET \"UTF-8\"", 0},
        {4, QZED_TF_IDENTITY, 0, 0, 0, U"IDENTITY", 0},
        {4, 0, 0, 0, 0, U"BIGINT", 0},
        {5, 0, 10, 2, 0, U"DECIMAL(10,2)", 0},
        {6, 0, 52, 0, 0, U"NUMERIC(52,0)", 0},
        {8, 0, 0, 0, 0, U"DOUBLE", 0},
        {22, 0, 0, 0, 0, U"DATE", 0},
        {24, 0, 0, 6, 0, U"TIMESTAMP(6)", 0},
        {28, QZED_TF_VARYING, 16, 0, 0, U"VARBINARY(16)", 0},
        {13, 0, 0, 0, 0, U"", 0x817FF3D2u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sql.begin(), c.sql.end()));
        reported.codes.clear();
        // The routine appends, so every case starts with a new string; a shared one would still
        // hold the earlier declarations.
        QZString *out = qzed_qzstrNew(&program.env, nullptr);
        // The values are matched to the fields by position, so a change of field order in
        // QZEDS_TYPEREC would silently change what the cases test.
        QZEDS_TYPEREC t{c.flags, c.type, 0, c.length, c.scale, 1, 0, c.cei};
        EXPECT_EQ(qzed_AppendSQLType(&program.env, out, &t), c.status);
        EXPECT_EQ(text(out), c.sql);
        // There are three outcomes: one report for the unknown encoding, one report equal to the
        // failing status, or no report at all.
        if (c.cei == 77) EXPECT_EQ(reported.codes, std::vector<uint32_t>{0x817FF2C0u});
        else if (c.status != 0) EXPECT_EQ(reported.codes, std::vector<uint32_t>{c.status});
        else EXPECT_TRUE(reported.codes.empty());
        out->ops->qzstringDestroy(out);
    }
    QZEDS_SYMBOL s{};
    s.type = QZEDS_TypeDec;
    s.length = 9;
    s.scale = 4;
    QZString *out = qzed_qzstrNew(&program.env, nullptr);
    // The symbol route must build the same kind of declaration as a type record, here from type,
    // length 9 and scale 4.
    EXPECT_EQ(qzed_SymAppendSQLType(&program.env, out, &s), QZ_OK);
    EXPECT_EQ(text(out), U"DECIMAL(9,4)");
    out->ops->qzstringDestroy(out);
}

TEST(Vx4Types, IndicatorSizes) {
    struct Case {
        uint32_t code, bytes;
    } cases[] = {{0, 8}, {1, 1}, {2, 2}, {4, 4}, {8, 0}, {3, 0xFFFFFFFFu}, {16, 0xFFFFFFFFu}};
    for (const Case &c : cases) EXPECT_EQ(qzed_indSizeToByteLen(c.code), c.bytes);
}

TEST(Vx4Types, DatesAndTimesCompareAndMove) {
    struct Case {
        QZEDTime a, b;
        // A negative indicator marks a null value. Any negative number does, as -1 and -88 show.
        int32_t indA, indB;
        int sign;  // of the timestamp comparison
        // Looks at the time of day alone: 1:00 on 1 March comes before 2:00 on 29 February,
        // although the whole timestamp comes after.
        int timeSign;
        int dateSign;
        // 255 when either side is null, otherwise 4. With a null side the comparisons answer above
        // zero even though the values in the table are equal.
        uint8_t ind;
    } cases[] = {
        {{2024, 2, 29, 23, 59, 58, 5}, {2024, 2, 29, 23, 59, 58, 5}, 0, 0, 0, 0, 0, 4},
        {{1959, 12, 31, 0, 0, 0, 0}, {2024, 1, 1, 0, 0, 0, 0}, 0, 0, -1, 0, -1, 4},  // a signed year
        {{2024, 3, 1, 1, 0, 0, 0}, {2024, 2, 29, 2, 0, 0, 0}, 0, 0, 1, -1, 1, 4},
        {{2024, 3, 1, 1, 0, 0, 0xFFFFFFFFu}, {2024, 3, 1, 1, 0, 0, 1}, 0, 0, 1, 1, 0, 4},  // whole fractions
        {{2024, 3, 1, 1, 0, 0, 0}, {2024, 3, 1, 1, 0, 0, 0}, -1, 0, 1, 1, 1, 255},
        {{2024, 3, 1, 1, 0, 0, 0}, {2024, 3, 1, 1, 0, 0, 0}, 0, -88, 1, 1, 1, 255},
    };
    // The tests rely on the sign of a comparison only, so its size is reduced to -1, 0 or 1.
    auto sign = [](int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case &c : cases) {
        uint8_t ind = 0;
        EXPECT_EQ(sign(qzed_timestampcmp(&c.a, c.indA, &c.b, c.indB, &ind)), c.sign);
        EXPECT_EQ(ind, c.ind);
        EXPECT_EQ(sign(qzed_timecmp(&c.a, c.indA, &c.b, c.indB, &ind)), c.timeSign);
        QZEDDate da{c.a.year, c.a.month, c.a.day}, db{c.b.year, c.b.month, c.b.day};
        EXPECT_EQ(sign(qzed_datecmp(&da, c.indA, &db, c.indB, &ind)), c.dateSign);
        EXPECT_EQ(ind, c.ind);
    }
    QZEDTime from{2023, 7, 4, 12, 30, 15, 250000}, to{};
    uint8_t ind = 0;
    EXPECT_EQ(qzed_timemov(&from, 3, &to, &ind), &to);
    // The whole structure is compared, so the fraction of 250000 must arrive along with the date
    // and time.
    EXPECT_EQ(std::memcmp(&from, &to, sizeof to), 0);
    EXPECT_EQ(ind, 3);
    QZEDDate d{2001, 2, 3}, e{};
    qzed_datemov(&d, -1, &e, &ind);
    // The value is copied even when the indicator says null; the indicator -1 is stored in the
    // byte as 255.
    EXPECT_EQ(e.year, 2001);
    EXPECT_EQ(e.day, 3);
    EXPECT_EQ(ind, 255);
}

TEST(Vx4Types, ExpressionTests) {
    QZEDS_SYMBOL lit{}, strLit{}, var{}, temp{}, arr{};
    lit.kind = QZEDS_SymLiteral;
    lit.type = QZEDS_TypeInt;
    // This flag is what lets a literal count as a numeric constant; the test clears it further
    // down to show the difference.
    lit.flags = 0x400;
    strLit.kind = QZEDS_SymLiteral;
    strLit.type = QZEDS_TypeVX4String;
    var.kind = QZEDS_SymVar;
    var.type = QZEDS_TypeInt;
    arr.kind = QZEDS_SymArr;
    // The node comes back by value but only points at its symbol, so later changes to the symbol
    // show through every node made from it.
    auto scalar = [](QZEDS_SYMBOL *s) {
        QZEDSC_EXPRNODE n{};
        n.kind = QZEDSC_EXPR_SCALAR;
        n.item = s;
        return n;
    };
    QZEDSC_EXPRNODE one = scalar(&lit), two = scalar(&lit), str = scalar(&strLit), v = scalar(&var);
    QZEDSC_EXPRNODE div{}, paren{}, paren2{}, asgn{}, neg{}, index{}, call{};
    div.kind = QZEDSC_EXPR_BINOP;
    div.op = QZEDSC_OP_DIV;
    div.left = &one;
    div.right = &two;
    // With a temporary set, qzed_exprSymbol answers the temporary; for a plain scalar it answers
    // the scalar's symbol.
    div.tempSymbol = &temp;
    paren.kind = paren2.kind = QZEDSC_EXPR_PAREN;
    // Two layers of parentheses, so qzed_bareExpr has to keep going until it reaches the division.
    paren.item = &paren2;
    paren2.item = &div;
    asgn.kind = QZEDSC_EXPR_BINOP;
    asgn.op = QZEDSC_OP_ASGN;
    asgn.left = &v;
    asgn.right = &div;
    asgn.sideEffects = 1;
    neg.kind = QZEDSC_EXPR_UNOP;
    neg.left = &v;
    index.kind = QZEDSC_EXPR_ARR;
    index.item = &arr;
    call.kind = QZEDSC_EXPR_METH;

    EXPECT_EQ(qzed_bareExpr(&paren), &div);
    EXPECT_EQ(qzed_bareExpr(nullptr), nullptr);
    EXPECT_EQ(qzed_exprArray(&index), &arr);
    EXPECT_EQ(qzed_exprArray(&div), nullptr);
    EXPECT_EQ(qzed_exprScalar(&v), &var);
    EXPECT_EQ(qzed_exprTemp(&div), &temp);
    EXPECT_EQ(qzed_exprSymbol(&div), &temp);
    EXPECT_EQ(qzed_exprSymbol(&one), &lit);

    struct Case {
        QZEDSC_EXPRNODE *node;
        // A null node is constant and has no side effect. The assignment counts as constant
        // although the variable on its left does not. The parenthesised node answers 0 throughout
        // even though a constant division is inside, so these tests do not look through
        // parentheses.
        int32_t sideEffect, constant, numeric, numericNoDiv;
    } cases[] = {
        {nullptr, 0, 1, 1, 1}, {&one, 0, 1, 1, 1}, {&v, 0, 0, 0, 0},   {&div, 0, 1, 1, 0},
        {&asgn, 1, 1, 1, 0},   {&neg, 0, 0, 0, 0}, {&index, 0, 0, 0, 0}, {&call, 1, 0, 0, 0},
        {&str, 0, 1, 0, 0},    {&paren, 0, 0, 0, 0},
    };
    QZEDS env{}, noDiv{};
    // This mode bit stops a division from counting as a numeric constant. The assignment changes
    // with it because the division is its right side.
    noDiv.modes[6] = 0x80;
    QZEDSC_COMPILE cc{}, cd{};
    cc.env = &env;
    cd.env = &noDiv;
    for (const Case &c : cases) {
        EXPECT_EQ(qzed_ExprHasSideEffect(c.node), c.sideEffect);
        EXPECT_EQ(qzed_constantTree(c.node), c.constant);
        EXPECT_EQ(qzed_numericConstantTree(&cc, c.node), c.numeric);
        EXPECT_EQ(qzed_numericConstantTree(&cd, c.node), c.numericNoDiv);
    }
    // In the table the array node had no left operand and no side-effect mark and answered 0; with
    // both set it answers 1.
    index.left = &one;
    index.sideEffects = 1;
    EXPECT_EQ(qzed_ExprHasSideEffect(&index), 1);
    EXPECT_EQ(qzed_stringConstantOp(&str), 1);
    EXPECT_EQ(qzed_stringConstantOp(&one), 0);
    // one and two share this symbol, so both stop being numeric constants from here on.
    lit.flags = 0;
    EXPECT_EQ(qzed_numericConstantOp(&one), 0);

    double value = 2.5;
    void *bound = &value;
    QZEDS_SYMBOL b{};
    b.type = QZEDS_TypeDouble;
    // The first argument is the address of a holder that itself contains a pointer to the value.
    // The flag 0x2000 makes the routine follow that pointer.
    EXPECT_EQ(qzeds_sym_pdv_ptr(&bound, &b, 0), &bound);  // not bound: the holder itself
    b.flags = 0x2000;
    EXPECT_EQ(qzeds_sym_pdv_ptr(&bound, &b, 0), &value);
    // The second flag matters only together with a nonzero last argument: with 0 the pointer is
    // still followed, with 1 the holder comes back.
    b.flags = 0x2000 | 0x100000000ull;
    EXPECT_EQ(qzeds_sym_pdv_ptr(&bound, &b, 0), &value);
    EXPECT_EQ(qzeds_sym_pdv_ptr(&bound, &b, 1), &bound);
    // For this string type the holder is returned even though the symbol is marked as bound.
    b.type = QZEDS_TypeVX4String;
    b.flags = 0x2000;
    EXPECT_EQ(qzeds_sym_pdv_ptr(&bound, &b, 0), &bound);
}

TEST(Vx4Types, NamesForGeneratedCode) {
    Vx4Program program;
    QZEDSC_COMPILE cc{};
    cc.env = &program.env;
    // A length of 0 takes the whole text, while 3 keeps the first three characters.
    QZString *s = qzed_stringCreate(&cc, U"plain", 0);
    EXPECT_EQ(text(s), U"plain");
    s->ops->qzstringDestroy(s);
    s = qzed_stringCreate(&cc, U"plain", 3);
    EXPECT_EQ(text(s), U"pla");
    s->ops->qzstringDestroy(s);
    s = qzed_createTableName(&cc, QZEDTextL{U"tmp", 3}, U"sales", 5, U"rows", 4);
    EXPECT_EQ(text(s), U"tmp_sales_rows");
    s->ops->qzstringDestroy(s);
    // A null middle part disappears together with its underscore, so no double underscore is left.
    s = qzed_createTableName(&cc, QZEDTextL{U"tmp", 3}, nullptr, 0, U"rows", 4);
    EXPECT_EQ(text(s), U"tmp_rows");
    s->ops->qzstringDestroy(s);

    program.env.startTime = 1.5;  // 150 = 0x96
    QZChar out[64];
    uint64_t length = 0;
    // The three null arguments fall back to "table", "vx4" and "c". The number is the start time
    // in hundredths, written as six hexadecimal digits.
    uniqFileName(&program.env, out, 64, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::u32string(out, length), U"000096-vx4-table.c");
    QZString *name = qzed_qzstrdupText(&program.env, nullptr, U"my data");
    // 42949673 × 100 = 4294967300, which is 4 above 2^32, so the name starts with 000004.
    program.env.startTime = 42949673.0;  // × 100 beyond 32 bits: the low 32 bits
    uniqFileName(&program.env, out, 64, &length, name, U"pkg", U"h");
    // The space, 0x20, is not kept in a file name: it becomes an underscore and its code in eight
    // hexadecimal digits.
    EXPECT_EQ(std::u32string(out, length), U"000004-pkg-my_00000020data.h");
    // Eight places leave room for seven characters and the terminator, and the length reported is
    // that of the cut name.
    uniqFileName(&program.env, out, 8, &length, name, U"pkg", U"h");  // cut, terminated inside
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(out[7], 0u);
    name->ops->qzstringDestroy(name);
}

// Plays the driver's information call with a name and a status chosen by each case.
struct FakeInfo {
    std::u32string dbms;
    QZStatus status = QZ_OK;
    static QZStatus get(void *context, uint32_t item, void *buffer, int32_t bytes, int32_t *lengthOut) {
        auto *f = static_cast<FakeInfo *>(context);
        // Answers item 17 only, and only into a buffer of at least 1024 bytes, so a caller asking
        // for something else or offering less room gets an error.
        if (item != 17 || bytes < 1024) return QZ_E_INVALID;
        // The terminator is copied too, but the length given back counts the bytes of the name
        // alone. The buffer is filled before the status is returned, even for a failing case.
        std::memcpy(buffer, f->dbms.c_str(), (f->dbms.size() + 1) * sizeof(QZChar));
        *lengthOut = int32_t(f->dbms.size() * sizeof(QZChar));
        return f->status;
    }
};
// driverInfo gets no context argument, so it finds the fake through this pointer. It is set to a
// local of the test below and is valid only while that test runs.
FakeInfo *g_info;
QZStatus driverInfo(QZTSHandle *, uint32_t item, void *buffer, int32_t bytes, int32_t *lengthOut) {
    return FakeInfo::get(g_info, item, buffer, bytes, lengthOut);
}

TEST(Vx4Types, CaseInsensitiveConnections) {
    FakeInfo info;
    g_info = &info;
    QZTSPair pairs[QZTS_DBC_PAIRS] = {};
    // The connection reaches the fake through this pair of function and context, the statement
    // through its driver table. Both must give the same answer.
    pairs[QZTS_DBC_GET_INFO] = QZTSPair{reinterpret_cast<void *>(&FakeInfo::get), &info};
    QZTSDriver driver{};
    driver.GetInfo = &driverInfo;
    QZTSHandle dbc{}, stmt{}, env{};
    dbc.kind = 2;
    dbc.primary = pairs;
    stmt.kind = 33;
    stmt.driver = &driver;
    env.kind = 1;
    struct Case {
        std::u32string dbms;
        // A failing status does not settle the answer alone: 0x80FFF801 still lets the name count,
        // while QZ_E_INVALID gives 0.
        QZStatus status;
        int32_t answer;
    } cases[] = {{U"BASE", 0, 1}, {U"ktrn", 0, 1}, {U"BASES", 0, 0}, {U"SQLite", 0, 0},
                 {U"BASE", 0x80FFF801u, 1}, {U"BASE", QZ_E_INVALID, 0}};
    for (const Case &c : cases) {
        info.dbms = c.dbms;
        info.status = c.status;
        EXPECT_EQ(qzed_isConCaseInsensitive(&dbc), c.answer);
        EXPECT_EQ(qzed_isConCaseInsensitive(&stmt), c.answer);
        // A handle of kind 1 answers 0 whatever the name is.
        EXPECT_EQ(qzed_isConCaseInsensitive(&env), 0);
    }
    EXPECT_EQ(qzed_isConCaseInsensitive(nullptr), 0);
}

TEST(Vx4Types, VariableInformation) {
    // The attributes form a list running label, format, informat, so finding the informat means
    // passing the other two.
    QZEDVarAttr informat{3, 6, U"DATE9.", nullptr};
    QZEDVarAttr format{2, 5, U"BEST.", &informat};
    QZEDVarAttr label{1, 7, U"'Price'", &format};
    QZEDVarRecord record{U"price", 5, 0, &label};
    // The accessors take the address of a pointer to the record, not the record itself.
    QZEDVarRecord *handle = &record;
    EXPECT_EQ(std::u32string(qzed_varinfo_name(&handle), size_t(qzed_varinfo_namelen(&handle))), U"price");
    EXPECT_EQ(std::u32string(qzed_varinfo_format(&handle), size_t(qzed_varinfo_formatlen(&handle))), U"BEST.");
    EXPECT_EQ(std::u32string(qzed_varinfo_informat(&handle), size_t(qzed_varinfo_informatlen(&handle))), U"DATE9.");
    // The stored label includes its quotes and has length 7; the accessors give the text behind
    // the first quote and the length 5.
    EXPECT_EQ(std::u32string(qzed_varinfo_label(&handle), size_t(qzed_varinfo_labellen(&handle))), U"Price");
    // Short labels never give a negative length.
    for (uint32_t n : {0u, 1u, 2u}) {
        label.length = n;
        label.text = U"''";
        EXPECT_EQ(qzed_varinfo_labellen(&handle), 0);
    }
    // Without attributes a lookup gives a null text and length 0. A null handle is accepted as
    // well.
    record.attributes = nullptr;
    EXPECT_EQ(qzed_varinfo_format(&handle), nullptr);
    EXPECT_EQ(qzed_varinfo_formatlen(&handle), 0);
    EXPECT_EQ(qzed_varinfo_label(&handle), nullptr);
    EXPECT_EQ(qzed_varinfo_name(nullptr), nullptr);
}

}  // namespace
