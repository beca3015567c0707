// Enumeration names, type words, flag names and the texts built from them,
// never past the capacity a caller gives.
#include "vx4rt_fixture.h"

#include <qzed_enums.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// The lookups may answer with a null pointer, from which std::u32string must not be built. The
// marker lets the tables expect "no name" like other text.
std::u32string s(const QZChar *t) { return t ? std::u32string(t) : U"<null>"; }

TEST(Vx4Enums, ValuesToNames) {
    // The values sit at the edges: the last valid one, the one after it, and gaps inside a range,
    // such as 27 between the statement kinds 26 and 29. The enumeration lookups answer bad values
    // with a BADVALUE text, whereas the flag lookups answer null for zero, for an unnamed bit and
    // for two bits at once, as in 0x3.
    struct Case {
        const QZChar *(*fn)(uint64_t);
        uint64_t value;
        std::u32string name;
    } cases[] = {
        {enumnameStmtKind, 0, U"QZEDSC_StmtNull"},          {enumnameStmtKind, 26, U"QZEDSC_StmtCommit"},
        {enumnameStmtKind, 27, U"QZEDSC_Stmt_BADVALUE"},    {enumnameStmtKind, 29, U"QZEDSC_StmtSyncFP"},
        {enumnameExprKind, 30, U"QZEDSC_ExprScalar"},       {enumnameExprKind, 45, U"QZEDSC_ExprSel"},
        {enumnameExprKind, 29, U"QZEDSC_ExprKind_BADVALUE"}, {enumnameOp, 46, U"QZEDSC_ExprPlus"},
        {enumnameOp, 73, U"QZEDSC_ExprSDeref"},             {enumnameOp, 74, U"QZEDSC_Op_BADVALUE"},
        {enumnameSymKind, 74, U"QZEDS_SymVar"},             {enumnameSymKind, 86, U"QZEDS_SymThreadParm"},
        {enumnameSymKind, 1ull << 40, U"QZEDS_SymKind_BADVALUE"}, {enumnameType, 33, U"QZEDS_TypeAny"},
        {enumnameType, 34, U"QZEDS_Type_BADVALUE"},         {enumnamePkgLang, 3, U"QZEDS_PackLang_ZUNT"},
        {enumnamePkgLang, 4, U"QZEDS_PackLang_BADVALUE"},
        {qzed_TypeName, 3, U"Int"},                         {qzed_TypeName, 9, U"VX4String"},
        {qzed_TypeName, 24, U"TimeStamp"},                  {qzed_TypeName, 99, U"_BADVALUE"},
        {qzed_SymKindName, 74, U"Var"},                     {qzed_SymKindName, 1, U"Kind_BADVALUE"},
        {nameSymFlagBit, 0x10, U"DROP"},                    {nameSymFlagBit, 0x10000, U"DROP"},
        {nameSymFlagBit, 0x8000, U"<null>"},                {nameSymFlagBit, 0x3, U"<null>"},
        {nameSymFlagBit, 0x4000000000, U"SRCLGTVARL"},      {nameSymFlagBit, 0x2000000000, U"<null>"},
        {nameStmtFlagBit, 0x400, U"DOWRAP"},                {nameStmtFlagBit, 0x4, U"<null>"},
        {nameExprFlagBit, 0x80000, U"RES_UNK"},             {nameExprFlagBit, 0x8000, U"<null>"},
        {nameArrFlagBit, 0x8, U"EXPANDED"},                 {nameArrFlagBit, 0, U"<null>"},
    };
    for (const Case &c : cases) EXPECT_EQ(s(c.fn(c.value)), c.name) << c.value;
    // These codes are signed, so they need a table of their own. Zero has a name here, while -7
    // has none and gives "unknown".
    struct Code {
        int32_t code;
        std::u32string name;
    } codes[] = {{1, U"QZTS_CHAR"}, {-10000, U"QZTS_FDNUM"}, {-10, U"QZTS_WLONGVARCHAR"}, {0, U"QZTS_TYPE_NULL"},
                 {501, U"QZTS_VX4_PACKAGE"}, {-7, U"unknown"}};
    for (const Code &c : codes) EXPECT_EQ(s(qzed_QZTSTypeText(c.code)), c.name);
    EXPECT_EQ(s(qzed_HaveKindText(2)), U"format");
    EXPECT_EQ(s(qzed_HaveKindText(-1)), U"unknown");
}

TEST(Vx4Enums, TypeWords) {
    // For type 9 two flags act independently: 0x800000000 adds the "n" and 0x200 adds the "var",
    // so 0x800000200 gives nvarchar and no flags give char. Type 11 has the "n" without any flag.
    struct Case {
        uint32_t type;
        uint64_t flags;
        std::u32string word;
    } cases[] = {
        {9, 0x800000200, U"nvarchar"}, {9, 0x800000000, U"nchar"}, {9, 0x200, U"varchar"}, {9, 0, U"char"},
        {10, 0, U"char"},              {11, 0x200, U"nvarchar"},    {28, 0, U"binary"},     {12, 0, U"void"},
        {13, 0, U"object"},            {19, 0, U"null"},            {32, 0, U"var"},        {14, 0, U"unknown"},
        {3, 0, U"int"},                {24, 0, U"timestamp"},
    };
    for (const Case &c : cases) {
        QZEDS_TYPEREC t{};
        t.type = c.type;
        t.flags = c.flags;
        EXPECT_EQ(s(qzed_TypeText(&t)), c.word);
    }
    QZEDS env{};
    EXPECT_EQ(s(qzed_QZTSType2TypeText(&env, 12)), U"varchar");
    // The parameter is unsigned but the codes may be negative. The cast turns -5 into 0xFFFFFFFB,
    // which must be understood as -5 again to find bigint.
    EXPECT_EQ(s(qzed_QZTSType2TypeText(&env, uint32_t(-5))), U"bigint");
}

TEST(Vx4Enums, SymbolTexts) {
    // The varying flag 0x200 reaches the symbol through its typeInfo pointer, which is what turns
    // char(20) into varchar(20) below.
    QZEDS_TYPEINFO varying{0x200, nullptr};
    QZEDS_SYMBOL dec{}, chr{}, ts{};
    dec.type = 5;
    // A decimal prints its length and scale, a character type its length alone, and a timestamp
    // its scale alone. TextualizeSymTypeName leaves out the parentheses.
    dec.length = 10;
    dec.scale = 2;
    chr.type = 10;
    chr.length = 20;
    chr.typeInfo = &varying;
    ts.type = 24;
    ts.scale = 3;
    QZChar buffer[128];
    EXPECT_EQ(s(qzed_TextualizeSymType(buffer, 128, &dec)), U"decimal(10,2)");
    EXPECT_EQ(s(qzed_TextualizeSymType(buffer, 128, &chr)), U"varchar(20)");
    EXPECT_EQ(s(qzed_TextualizeSymType(buffer, 128, &ts)), U"timestamp(3)");
    EXPECT_EQ(s(qzed_TextualizeSymTypeName(buffer, 128, &chr)), U"varchar");
    QZEDSC_EXPRNODE e{};
    e.kind = QZEDSC_EXPR_SCALAR;
    // An expression's type text is taken from the symbol its item points to, so the result equals
    // that of the decimal itself.
    e.item = &dec;
    EXPECT_EQ(s(qzed_TextualizeExprType(buffer, 128, &e)), U"decimal(10,2)");

    chr.name = U"city";
    chr.nameLength = 4;
    chr.qztstype = 12;
    chr.colsize = 20;
    chr.indflag = 1;
    chr.seen = -1;
    EXPECT_EQ(s(TextualizeSymbol(buffer, 128, &chr)),
              U"city:{type=varchar(20),qztstype=QZTS_VARCHAR,colsize=20,indflag=1,seen=-1}");
    // Twelve units hold eleven characters and the terminator. The text is cut to "city:{ty" so
    // that the three dots still fit.
    EXPECT_EQ(s(TextualizeSymbol(buffer, 12, &chr)), U"city:{ty...");
}

TEST(Vx4Enums, FlagWords) {
    QZChar buffer[256];
    // Named bits come first, each after a space: 0x1 is DECLARED and 0x10 is DROP. What is left,
    // 0x8000, follows as a hex number.
    EXPECT_EQ(s(decodeSymFlags(buffer, 256, 0x8011)), U" DECLARED DROP 0x00008000");
    EXPECT_EQ(s(decodeExprFlags(buffer, 256, 0)), U"");
    EXPECT_EQ(s(decodeArrFlags(buffer, 256, 0xF)), U" ALIAS NOBNDS DIMBNDS EXPANDED");
    EXPECT_EQ(s(decodeStmtFlags(buffer, 256, 0x8000000000000001ull)),
              U" VISITED 0x8000000000000000");  // the top bit ends the walk
    uint8_t parm[7] = {0x01, 0, 0, 0x01, 0, 0, 0};
    EXPECT_EQ(s(nameParmFlagBits(buffer, 256, parm)), U" ANSIMODE NETEZZA");
    // Eight bits are set in the last byte but only seven words are expected: the bit without a
    // name is passed over silently, unlike the hex remainder of decodeSymFlags.
    uint8_t last[7] = {0, 0, 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(s(nameParmFlagBits(buffer, 256, last)), U" TRACE TYPEWARN USERFORMATS VALIDATE_ONLY WINDOWS XMLDUMP DBZ_IGNORE");
    uint8_t compiler[4] = {0x09, 0x01, 0x20, 0x80};  // the unnamed bits show nothing
    EXPECT_EQ(s(nameQZEDSCFlagBits(buffer, 256, compiler)), U" ALLOW_INOUT VX4_SOURCE");

    QZChar at[4] = {0, 0, 0, 0};
    // The bound at + 2 leaves room for two units, so "xyz" cannot fit and the bound itself is
    // returned. A third letter copied regardless would land in at[2], which must still be zero.
    EXPECT_EQ(safeqzcharcat(at, at + 2, U"xyz"), at + 2);
    EXPECT_EQ(at[2], 0u);
}

TEST(Vx4Enums, TextsStayInsideSmallBuffers) {
    uint8_t all[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    QZChar buffer[16];
    // The filler is neither zero nor a letter the builders write, so a stray write or a missing
    // terminator stands out.
    std::fill(buffer, buffer + 16, QZChar(0x7777));
    // With a capacity of 8, " ANS" and three dots take seven units and the terminator takes
    // buffer[7]; buffer[8] must keep its filler.
    EXPECT_EQ(s(nameParmFlagBits(buffer, 8, all)), U" ANS...");
    EXPECT_EQ(buffer[7], 0u);
    EXPECT_EQ(buffer[8], 0x7777u);

    // Every builder, at every small capacity, writes nothing past it.
    QZEDS_SYMBOL dec{};
    dec.type = 5;
    dec.length = 10;
    dec.scale = 2;
    dec.name = U"amount";
    dec.nameLength = 6;
    // The range includes zero, where nothing may be written, and capacities below four, which
    // cannot hold three dots and a terminator.
    for (int32_t capacity = 0; capacity <= 9; ++capacity) {
        SCOPED_TRACE(capacity);
        struct Build {
            std::function<QZChar *(QZChar *)> fn;
        } builds[] = {
            {[&](QZChar *b) { return nameParmFlagBits(b, uint64_t(capacity), all); }},
            {[&](QZChar *b) { return nameQZEDSCFlagBits(b, uint64_t(capacity), all); }},
            {[&](QZChar *b) { return qzed_TextualizeSymType(b, capacity, &dec); }},
            {[&](QZChar *b) { return qzed_TextualizeSymTypeName(b, capacity, &dec); }},
            {[&](QZChar *b) { return TextualizeSymbol(b, capacity, &dec); }},
            {[&](QZChar *b) { return decodeSymFlags(b, capacity, 0xFFFFFFFFFFull); }},
            {[&](QZChar *b) { return decodeExprFlags(b, capacity, 0x8011); }},
        };
        for (auto &b : builds) {
            // The builder gets the area from index 4 on. That leaves four guard units in front
            // and, at the largest capacity of 9, eleven behind.
            QZChar guard[24];
            std::fill(guard, guard + 24, QZChar(0x7777));
            QZChar *inside = guard + 4;
            // Each builder returns the buffer it was given, even at capacity zero, so callers can
            // use the call directly as an argument.
            EXPECT_EQ(b.fn(inside), inside);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(guard[i], 0x7777u);
            for (int i = 4 + capacity; i < 24; ++i) EXPECT_EQ(guard[i], 0x7777u) << i;
            if (capacity > 0) {  // terminated inside
                bool terminated = false;
                // Only units within the capacity are searched. The filler is not zero, so a zero
                // found here was written by the builder.
                for (int i = 0; i < capacity; ++i) terminated |= inside[i] == 0;
                EXPECT_TRUE(terminated);
            }
        }
    }
}

}  // namespace
