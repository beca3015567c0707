// Enumeration, type and flag texts of the compiler's records, and the texts
// built from them into a caller's buffer, never past its capacity.
#include <qzed_enums.h>
#include <qzed_types.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Turns the compiler's enumeration values, type records and flag words into text. Names come from
// constant tables searched by lookup, and the enumname functions return these static texts
// directly. Longer texts are built in a caller's buffer: open sets the bounds, put and putAscii
// append while there is room, and finish must come last to add the NUL or mark a full buffer with
// dots. The decode functions, flagBytes and the Textualize functions all follow this order.
// Nothing is allocated and no state is kept between calls.
struct Named {
    uint64_t value;
    const QZChar *name;
};

// Searches from the front, so the first of two equal values would win. The fallback is returned as
// given and may be null, which the flag tables use to mark a bit without a name.
const QZChar *lookup(const Named *list, size_t n, uint64_t value, const QZChar *otherwise) {
    for (size_t i = 0; i < n; ++i)
        if (list[i].value == value) return list[i].name;
    return otherwise;
}
// The entry count comes from sizeof, so the list must be a real array; a pointer would give a
// wrong count.
#define LOOKUP(list, value, otherwise) lookup(list, sizeof(list) / sizeof(list[0]), value, otherwise)

// Values 27 and 28 have no entry and come out as the bad-value text. Statement, expression,
// operator and symbol kinds share one run of numbers, 0 to 86, so a value belongs to at most one
// of the four tables.
const Named kStmt[] = {
    {0, U"QZEDSC_StmtNull"},        {1, U"QZEDSC_StmtIf"},           {2, U"QZEDSC_StmtAssign"},
    {3, U"QZEDSC_StmtPut"},         {4, U"QZEDSC_StmtDo"},           {5, U"QZEDSC_StmtLabel"},
    {6, U"QZEDSC_StmtGoto"},        {7, U"QZEDSC_StmtReturn"},       {8, U"QZEDSC_StmtSelect"},
    {9, U"QZEDSC_StmtContinue"},    {10, U"QZEDSC_StmtTrapNull"},    {11, U"QZEDSC_StmtLeave"},
    {12, U"QZEDSC_StmtMethod"},     {13, U"QZEDSC_StmtCall"},        {14, U"QZEDSC_StmtOutput"},
    {15, U"QZEDSC_StmtPrologue"},   {16, U"QZEDSC_StmtEpilogue"},    {17, U"QZEDSC_StmtStatusCheck"},
    {18, U"QZEDSC_StmtArray"},      {19, U"QZEDSC_StmtArrayAssign"}, {20, U"QZEDSC_StmtVoid"},
    {21, U"QZEDSC_StmtThread"},     {22, U"QZEDSC_StmtPSubstr"},     {23, U"QZEDSC_StmtObjIniTerm"},
    {24, U"QZEDSC_StmtStop"},       {25, U"QZEDSC_StmtRollback"},    {26, U"QZEDSC_StmtCommit"},
    {29, U"QZEDSC_StmtSyncFP"}};

// Begins at 30, after the statement kinds: 30 looked up as a statement is a bad value, here it is
// QZEDSC_ExprScalar.
const Named kExprKind[] = {
    {30, U"QZEDSC_ExprScalar"}, {31, U"QZEDSC_ExprUnOp"},     {32, U"QZEDSC_ExprBinOp"},  {33, U"QZEDSC_ExprParen"},
    {34, U"QZEDSC_ExprConvert"}, {35, U"QZEDSC_ExprFunc"},    {36, U"QZEDSC_ExprArr"},    {37, U"QZEDSC_ExprConsList"},
    {38, U"QZEDSC_ExprMeth"},   {39, U"QZEDSC_ExprIn"},       {40, U"QZEDSC_ExprFormat"}, {41, U"QZEDSC_ExprThread"},
    {42, U"QZEDSC_ExprNew"},    {43, U"QZEDSC_ExprDelete"},   {44, U"QZEDSC_ExprCond"},   {45, U"QZEDSC_ExprSel"}};

// Takes the numbers 46 to 73, directly after the expression kinds.
const Named kOp[] = {
    {46, U"QZEDSC_ExprPlus"},     {47, U"QZEDSC_ExprMinus"},     {48, U"QZEDSC_ExprNot"},
    {49, U"QZEDSC_ExprAdd"},      {50, U"QZEDSC_ExprSub"},       {51, U"QZEDSC_ExprMult"},
    {52, U"QZEDSC_ExprDiv"},      {53, U"QZEDSC_ExprSumAdd"},    {54, U"QZEDSC_ExprSumSub"},
    {55, U"QZEDSC_ExprAsgn"},     {56, U"QZEDSC_ExprGt"},        {57, U"QZEDSC_ExprLt"},
    {58, U"QZEDSC_ExprLe"},       {59, U"QZEDSC_ExprGe"},        {60, U"QZEDSC_ExprNe"},
    {61, U"QZEDSC_ExprEqEq"},     {62, U"QZEDSC_ExprOr"},        {63, U"QZEDSC_ExprAnd"},
    {64, U"QZEDSC_ExprPow"},      {65, U"QZEDSC_ExprMin"},       {66, U"QZEDSC_ExprMax"},
    {67, U"QZEDSC_ExprConcat"},   {68, U"QZEDSC_ExprTrimcat"},   {69, U"QZEDSC_ExprPlusPlus"},
    {70, U"QZEDSC_ExprMinusMinus"}, {71, U"QZEDSC_ExprComma"},   {72, U"QZEDSC_ExprDeref"},
    {73, U"QZEDSC_ExprSDeref"}};

// Each name starts with QZEDS_Sym, which qzed_SymKindName cuts off for display.
const Named kSymKind[] = {
    {74, U"QZEDS_SymVar"},      {75, U"QZEDS_SymLiteral"},  {76, U"QZEDS_SymMethod"},         {77, U"QZEDS_SymClass"},
    {78, U"QZEDS_SymTemp"},     {79, U"QZEDS_SymArr"},      {80, U"QZEDS_SymPointer"},        {81, U"QZEDS_SymPointerPointer"},
    {82, U"QZEDS_SymThread"},   {83, U"QZEDS_SymParmInd"},  {84, U"QZEDS_SymParm"},           {85, U"QZEDS_SymParmArr"},
    {86, U"QZEDS_SymThreadParm"}};

// Numbered from 0 on its own, apart from the kinds above. The same numbers are written out as case
// labels in qzed_TypeText and putTypeText, so a new type has to be added there too if it needs a
// text or parameters.
const Named kType[] = {
    {0, U"QZEDS_TypeInvalid"},    {1, U"QZEDS_TypeTinyInt"},   {2, U"QZEDS_TypeSmallInt"},  {3, U"QZEDS_TypeInt"},
    {4, U"QZEDS_TypeBigInt"},     {5, U"QZEDS_TypeDec"},       {6, U"QZEDS_TypeNum"},       {7, U"QZEDS_TypeReal"},
    {8, U"QZEDS_TypeDouble"},     {9, U"QZEDS_TypeVX4String"}, {10, U"QZEDS_TypeCharString"}, {11, U"QZEDS_TypeString"},
    {12, U"QZEDS_TypeNone"},      {13, U"QZEDS_TypeObj"},      {14, U"QZEDS_TypeCatalog"},  {15, U"QZEDS_TypeSchema"},
    {16, U"QZEDS_TypeTable"},     {17, U"QZEDS_TypeFunc"},     {18, U"QZEDS_TypeTypeInfo"}, {19, U"QZEDS_TypeNull"},
    {20, U"QZEDS_TypeFormat"},    {21, U"QZEDS_TypeThread"},   {22, U"QZEDS_TypeDate"},     {23, U"QZEDS_TypeTime"},
    {24, U"QZEDS_TypeTimeStamp"}, {25, U"QZEDS_TypeInd8"},     {26, U"QZEDS_TypeIndLen"},   {27, U"QZEDS_TypeIdentity"},
    {28, U"QZEDS_TypeBinary"},    {29, U"QZEDS_TypeScoreData"}, {30, U"QZEDS_TypePackage"}, {31, U"QZEDS_TypeGCB"},
    {32, U"QZEDS_TypeVarinfo"},   {33, U"QZEDS_TypeAny"}};

const Named kPkgLang[] = {{0, U"QZEDS_PackLang_VX4"}, {1, U"QZEDS_PackLang_QZEX"}, {2, U"QZEDS_PackLang_RAWC"},
                          {3, U"QZEDS_PackLang_ZUNT"}};

// Negative codes are stored as 64-bit two's complement values. A lookup must therefore extend the
// sign of its code first, or none of them would match.
const Named kQZTSType[] = {
    {1, U"QZTS_CHAR"},         {12, U"QZTS_VARCHAR"},     {uint64_t(-1), U"QZTS_LONGVARCHAR"},
    {uint64_t(-8), U"QZTS_WCHAR"}, {uint64_t(-9), U"QZTS_WVARCHAR"}, {uint64_t(-10), U"QZTS_WLONGVARCHAR"},
    {uint64_t(-2), U"QZTS_BINARY"}, {uint64_t(-3), U"QZTS_VARBINARY"}, {8, U"QZTS_DOUBLE"},
    {6, U"QZTS_FLOAT"},        {uint64_t(-10000), U"QZTS_FDNUM"}, {7, U"QZTS_REAL"},
    {3, U"QZTS_DECIMAL"},      {2, U"QZTS_NUMERIC"},      {4, U"QZTS_INTEGER"},
    {5, U"QZTS_SMALLINT"},     {uint64_t(-6), U"QZTS_TINYINT"}, {uint64_t(-5), U"QZTS_BIGINT"},
    {92, U"QZTS_TYPE_TIME"},   {93, U"QZTS_TYPE_TIMESTAMP"}, {91, U"QZTS_TYPE_DATE"},
    {0, U"QZTS_TYPE_NULL"},    {501, U"QZTS_VX4_PACKAGE"}};

// Entries are single bits. The gaps, such as 0x4 and 0x8, are written as hex numbers by decode.
const Named kStmtFlags[] = {{0x1, U"VISITED"}, {0x2, U"MARKED"},    {0x10, U"HAS_ELIF"},
                            {0x20, U"TRACE"},  {0x40, U"DEBUG"},    {0x80, U"GENERATED"},
                            {0x100, U"SUBSET_IF"}, {0x200, U"NOCODE"}, {0x400, U"DOWRAP"}};

const Named kExprFlags[] = {
    {0x1, U"VISITED"},      {0x2, U"MARKED"},      {0x10, U"INDSET"},      {0x20, U"USETEMP"},
    {0x40, U"TEMPVALID"},   {0x80, U"NAME"},       {0x100, U"TEMP"},       {0x200, U"NOCONVERT"},
    {0x400, U"INDPARM"},    {0x800, U"CONVERT"},   {0x1000, U"FMT_COLON"}, {0x2000, U"FMT_DELIM"},
    {0x4000, U"FMT_BINOUT"}, {0x10000, U"NOSEMI"}, {0x20000, U"ARRAY"},    {0x40000, U"NOTNULL"},
    {0x80000, U"RES_UNK"}};

const Named kArrFlags[] = {{0x1, U"ALIAS"}, {0x2, U"NOBNDS"}, {0x4, U"DIMBNDS"}, {0x8, U"EXPANDED"}};

// Reaches past 32 bits, up to 0x4000000000, so symbol flags have to stay 64 bits wide on their way
// here.
const Named kSymFlags[] = {
    {0x1, U"DECLARED"},        {0x2, U"INBOUND"},        {0x4, U"IMPLDEF"},      {0x8, U"GLOBAL"},
    {0x10, U"DROP"},           {0x20, U"KEEP"},          {0x40, U"LVAL"},        {0x80, U"REFD"},
    {0x100, U"ESA"},           {0x200, U"VARYING"},      {0x400, U"CONS"},       {0x800, U"SETOFFSET"},
    {0x1000, U"PACKAGE"},      {0x2000, U"NATIVEBIND"},  {0x4000, U"BOUND"},     {0x10000, U"DROP"},
    {0x20000, U"RETIND"},      {0x80000, U"IDENTITY"},   {0x100000, U"RETAIN"},  {0x200000, U"IRETAIN"},
    {0x400000, U"STRRES"},     {0x800000, U"INPARM"},    {0x1000000, U"OUTPARM"}, {0x2000000, U"CHARSET"},
    {0x4000000, U"INEQ"},      {0x8000000, U"BYREF"},    {0x10000000, U"RETPTR"}, {0x20000000, U"VARINFO"},
    {0x40000000, U"BIND"},     {0x80000000, U"METHRET"}, {0x100000000, U"INDNOTBOUND"},
    {0x200000000, U"CIDSLENDIF"}, {0x400000000, U"SBCS"}, {0x800000000, U"NATIONAL"},
    {0x1000000000, U"PSEUDOLIT"}, {0x4000000000, U"SRCLGTVARL"}};

// Bit by bit, byte 0 first and each byte from bit 0x01; NULL: unnamed.
const QZChar *const kParmFlags[56] = {
    U" ANSIMODE", U" ASTER", U" CDUMP", U" CSOURCE", U" DB2", U" VX1_TO_C", U" VX_CODE", U" EP",
    U" FORCEDZORMODE", U" INDB2STAGE", U" INDB_NLS", U" INDBVX4", U" INDBSQL", U" INDBWINDOWING", U" INDBTAB",
    U" IPOFF",
    U" IPPAR", U" IPPASSTHRU", U" KEEPMODEL", U" KOPR", U" KOPR_SETUP", U" LOADQZX", U" MACRO", U" NEO",
    U" NETEZZA", U" NOCOMP", U" NONATIVEBIND", U" NOPERSIST", U" NOSTORE", U" OPTFULL", U" OPTNORM", U" PACKAGE",
    U" PARALLEL", U" PG", U" PKGARGS", U" RF", U" SCTHR", U" STANDALONE", U" STRICT", U" SWI",
    U" TABLE_NOMSG", U" TERA", U" TERAMULTI", U" TERATABLE", U" TEST", U" QZGDASM", U" QZGMAC", U" QZGOPT",
    U" TRACE", U" TYPEWARN", U" USERFORMATS", U" VALIDATE_ONLY", nullptr, U" WINDOWS", U" XMLDUMP",
    U" DBZ_IGNORE"};

// Laid out by bit position like the table before it: bit 0x02 of byte 1 is entry 1 * 8 + 1 = 9, "
// INTERR". Each name brings its own leading blank because flagBytes adds none. The null entries 8,
// 21 and 31 keep the later names in place, and their bits add no text when set.
const QZChar *const kCompilerFlags[32] = {
    U" ALLOW_INOUT", U" DATAERR", U" DROP", U" VX4_SOURCE", U" GLOBALDEC", U" GRETAIN", U" HAVE_STRING",
    U" HTBL_FIXED",
    nullptr, U" INTERR", U" JUSTECHOTHD", U" KEEP", U" NATIVEBIND", U" NOCODEGEN", U" NOFLAGS", U" NOLINEBREAK",
    U" NONDETERM", U" NOSYNERR", U" ONELEVELNM", U" OUTPUTSTMT", U" PARSE_KEEP", nullptr, U" PRINTIND",
    U" PUNK_OPT",
    U" RETAIN", U" SEMERR", U" STRARR_INIT", U" SYNERR", U" TUDF_FOUND", U" UDF_WRAPPER", U" UFMT", nullptr};

// Text appended into [buffer, buffer + capacity), cut as every builder here cuts.
struct Out {
    QZChar *buffer;
    // The next free position, between buffer and end. When it equals end the buffer is full, with
    // no place kept for the NUL.
    QZChar *p;
    QZChar *end;
    bool cut;
};

// A null buffer or a negative capacity becomes an empty range, so the appends store nothing and
// finish hands the pointer back without writing.
Out open(QZChar *buffer, int64_t capacity) {
    if (buffer == nullptr || capacity < 0) capacity = 0;
    return Out{buffer, buffer, buffer + capacity, false};
}

// A null text adds nothing, which lets callers pass an unnamed table entry straight in. The last
// place may be filled too, as finish takes back what it needs for the NUL.
void put(Out &o, const QZChar *text) {
    while (text != nullptr && *text != 0) {
        if (o.p == o.end) {
            o.cut = true;
            return;
        }
        *o.p++ = *text++;
    }
}

// Widens printf output in a local array, taking at most 63 characters a call.
void putAscii(Out &o, const char *text) {
    QZChar wide[64];
    size_t n = 0;
    while (text[n] != '\0' && n < 63) {
        // Through unsigned char, so that a byte above 0x7F does not turn into a huge code by sign
        // extension.
        wide[n] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    wide[n] = 0;
    put(o, wide);
}

// A NUL after the text; a text that filled the buffer ends with "..." and the
// NUL in its last positions, as far as the buffer has them.
QZChar *finish(Out &o) {
    int64_t capacity = o.end - o.buffer;
    // There is no room even for a NUL, and the buffer may be null.
    if (capacity == 0) return o.buffer;
    if (o.p == o.end) {
        // A full buffer counts as cut even if the text fitted exactly, so the longest text kept
        // whole is capacity - 1 units. With capacity 10, six units stay, places 6 to 8 become dots
        // and place 9 the NUL; with capacity 2 the result is a single dot.
        for (int64_t i = capacity >= 4 ? capacity - 4 : 0; i < capacity - 1; ++i) o.buffer[i] = U'.';
        o.buffer[capacity - 1] = 0;
    } else {
        *o.p = 0;
    }
    return o.buffer;
}

// After the longest common beginning of text and prefix.
const QZChar *withoutPrefix(const QZChar *text, const char *prefix) {
    // Stops at the first difference, and the end of the text is one, so it cannot run past it. The
    // result points into the text passed in. For an unknown type, "QZEDS_Type_BADVALUE" leaves
    // "_BADVALUE".
    size_t i = 0;
    while (prefix[i] != '\0' && text[i] == static_cast<unsigned char>(prefix[i])) ++i;
    return text + i;
}

QZChar *decode(QZChar *buffer, int64_t capacity, uint64_t flags, const QZChar *(*name)(uint64_t)) {
    Out o = open(buffer, capacity);
    // Goes from the lowest bit up and ends past the highest one set. The test for 0 is needed when
    // bit 63 is set: the next shift gives 0, which is still not above flags, and the loop would
    // not end.
    for (uint64_t bit = 1; bit != 0 && bit <= flags; bit <<= 1) {
        if ((flags & bit) == 0) continue;
        // Each entry starts with a blank, so a text that is not empty begins with one. Statement
        // flags 0x14 give " 0x00000004 HAS_ELIF", and flags 0 give an empty text.
        put(o, U" ");
        const QZChar *n = name(bit);
        if (n != nullptr) {
            put(o, n);
        } else {
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%08llx", static_cast<unsigned long long>(bit));
            putAscii(o, hex);
        }
    }
    return finish(o);
}

QZChar *flagBytes(QZChar *buffer, uint64_t capacity, const uint8_t *flags, const QZChar *const *names, int bytes) {
    // The limit keeps a capacity above INT64_MAX from turning negative in the cast, which open
    // would take as no room at all.
    Out o = open(buffer, capacity > INT64_MAX ? INT64_MAX : static_cast<int64_t>(capacity));
    // Null flags give an empty text. The names table needs bytes * 8 entries, since each set bit
    // indexes it directly.
    for (int i = 0; flags != nullptr && i < bytes * 8; ++i)
        if ((flags[i / 8] >> (i % 8)) & 1) put(o, names[i]);
    return finish(o);
}

// Appends to a text already begun, so the caller opens and finishes it. Length 10 and scale 2 give
// "decimal(10,2)", and a varying type 10 of length 20 gives "varchar(20)".
void putTypeText(Out &o, const QZEDS_TYPEREC &t, bool parameters) {
    put(o, qzed_TypeText(&t));
    if (!parameters) return;
    char text[64];
    switch (t.type) {
    case 5: case 6:
        std::snprintf(text, sizeof text, "(%llu,%llu)", static_cast<unsigned long long>(t.length),
                      static_cast<unsigned long long>(t.scale));
        break;
    case 9: case 10: case 11: case 28:
        std::snprintf(text, sizeof text, "(%llu)", static_cast<unsigned long long>(t.length));
        break;
    // Times and timestamps show their scale and not their length.
    case 23: case 24:
        std::snprintf(text, sizeof text, "(%llu)", static_cast<unsigned long long>(t.scale));
        break;
    // Types without parameters end with the bare name. Leaving here also keeps the unset text
    // array from being appended.
    default: return;
    }
    putAscii(o, text);
}

}  // namespace

extern "C" {

// This and the five lookups after it return a static text for any value, not null, so the result
// can be printed or stripped of its prefix without a test.
QZED_EXPORT const QZChar *enumnameStmtKind(uint64_t v) { return LOOKUP(kStmt, v, U"QZEDSC_Stmt_BADVALUE"); }
QZED_EXPORT const QZChar *enumnameExprKind(uint64_t v) { return LOOKUP(kExprKind, v, U"QZEDSC_ExprKind_BADVALUE"); }
QZED_EXPORT const QZChar *enumnameOp(uint64_t v) { return LOOKUP(kOp, v, U"QZEDSC_Op_BADVALUE"); }
QZED_EXPORT const QZChar *enumnameSymKind(uint64_t v) { return LOOKUP(kSymKind, v, U"QZEDS_SymKind_BADVALUE"); }
QZED_EXPORT const QZChar *enumnameType(uint64_t v) { return LOOKUP(kType, v, U"QZEDS_Type_BADVALUE"); }
QZED_EXPORT const QZChar *enumnamePkgLang(uint64_t v) { return LOOKUP(kPkgLang, v, U"QZEDS_PackLang_BADVALUE"); }

QZED_EXPORT const QZChar *qzed_TypeName(uint64_t type) { return withoutPrefix(enumnameType(type), "QZEDS_Type"); }
// An unknown kind loses the same beginning and shows as "Kind_BADVALUE".
QZED_EXPORT const QZChar *qzed_SymKindName(uint64_t kind) {
    return withoutPrefix(enumnameSymKind(kind), "QZEDS_Sym");
}

QZED_EXPORT const QZChar *qzed_QZTSTypeText(int32_t code) {
    // The step through int64_t extends the sign: -5 becomes 0xFFFFFFFFFFFFFFFB, as BIGINT is
    // stored. A direct cast says the same; the two steps make it plain.
    return LOOKUP(kQZTSType, static_cast<uint64_t>(static_cast<int64_t>(code)), U"unknown");
}

QZED_EXPORT const QZChar *qzed_HaveKindText(int64_t kind) {
    switch (kind) {
    case 0: return U"none";
    case 1: return U"label";
    case 2: return U"format";
    case 3: return U"informat";
    default: return U"unknown";
    }
}

// The four bit lookups expect one bit. A value with two bits set matches no entry and gives null,
// the sign for decode to write a hex number.
QZED_EXPORT const QZChar *nameStmtFlagBit(uint64_t bit) { return LOOKUP(kStmtFlags, bit, nullptr); }
QZED_EXPORT const QZChar *nameExprFlagBit(uint64_t bit) { return LOOKUP(kExprFlags, bit, nullptr); }
QZED_EXPORT const QZChar *nameSymFlagBit(uint64_t bit) { return LOOKUP(kSymFlags, bit, nullptr); }
QZED_EXPORT const QZChar *nameArrFlagBit(uint64_t bit) { return LOOKUP(kArrFlags, bit, nullptr); }

// The result is a static text and not null, so callers pass on a failed conversion's null record
// and get "unknown".
QZED_EXPORT const QZChar *qzed_TypeText(const QZEDS_TYPEREC *t) {
    if (t == nullptr) return U"unknown";
    bool varying = (t->flags & QZED_TF_VARYING) != 0;
    switch (t->type) {
    case 1: return U"tinyint";
    case 2: return U"smallint";
    case 3: return U"int";
    case 4: return U"bigint";
    case 5: return U"decimal";
    case 6: return U"numeric";
    case 7: return U"real";
    case 8: return U"double";
    case 9:
        // Type 9 covers both character sets, so the national flag decides between them; types 10
        // and 11 each stand for one set and look just at varying.
        if (t->flags & QZED_TF_NATIONAL) return varying ? U"nvarchar" : U"nchar";
        return varying ? U"varchar" : U"char";
    case 10: return varying ? U"varchar" : U"char";
    case 11: return varying ? U"nvarchar" : U"nchar";
    case 12: return U"void";
    case 13: return U"object";
    case 19: return U"null";
    case 22: return U"date";
    case 23: return U"time";
    case 24: return U"timestamp";
    case 28: return varying ? U"varbinary" : U"binary";
    case 32: return U"var";
    default: return U"unknown";
    }
}

QZED_EXPORT const QZChar *qzed_QZTSType2TypeText(QZEDS *env, uint32_t code) {
    QZEDS_TYPEREC t{};
    // The record is local, but the text returned is static and outlives it.
    return qzed_TypeText(qzed_qzts2type(env, code, &t));
}

QZED_EXPORT QZChar *qzed_TextualizeSymTypeName(QZChar *buffer, int32_t capacity, const QZEDS_SYMBOL *symbol) {
    QZEDS_TYPEREC t{};
    Out o = open(buffer, capacity);
    // Writes the bare type name; qzed_TextualizeSymType adds length and scale. A null from the
    // conversion becomes "unknown".
    put(o, qzed_TypeText(qzed_sym2type(symbol, &t)));
    return finish(o);
}

QZED_EXPORT QZChar *qzed_TextualizeSymType(QZChar *buffer, int32_t capacity, const QZEDS_SYMBOL *symbol) {
    QZEDS_TYPEREC t{};
    Out o = open(buffer, capacity);
    // The record is used only after the conversion succeeded; otherwise the text is "unknown" with
    // no parameters.
    if (qzed_sym2type(symbol, &t) != nullptr) putTypeText(o, t, true);
    else put(o, qzed_TypeText(nullptr));
    return finish(o);
}

QZED_EXPORT QZChar *qzed_TextualizeExprType(QZChar *buffer, int32_t capacity, QZEDSC_EXPRNODE *expr) {
    QZEDS_TYPEREC t{};
    Out o = open(buffer, capacity);
    if (qzed_expr2type(expr, &t) != nullptr) putTypeText(o, t, true);
    else put(o, qzed_TypeText(nullptr));
    return finish(o);
}

QZED_EXPORT QZChar *TextualizeSymbol(QZChar *buffer, int32_t capacity, const QZEDS_SYMBOL *symbol) {
    Out o = open(buffer, capacity);
    // Without a symbol the result is an empty text, still ended by finish.
    if (symbol == nullptr) return finish(o);
    // The name is counted and need not end in a NUL, while put reads up to one, so each unit is
    // passed as a small string of its own. A NUL inside the name ends it early.
    for (int32_t i = 0; symbol->name != nullptr && i < symbol->nameLength; ++i) {
        const QZChar one[2] = {symbol->name[i], 0};
        if (one[0] == 0) break;
        put(o, one);
    }
    put(o, U":{type=");
    // The type text is built and finished in its own buffer, then copied, because finishing it in
    // the shared one would end the text there. A decimal named x begins
    // "x:{type=decimal(10,2),qztstype=QZTS_DECIMAL".
    QZChar type[100];
    put(o, qzed_TextualizeSymType(type, 100, symbol));
    put(o, U",qztstype=");
    put(o, qzed_QZTSTypeText(symbol->qztstype));
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, ",colsize=%llu,indflag=%llu,seen=%lld}",
                  static_cast<unsigned long long>(symbol->colsize), static_cast<unsigned long long>(symbol->indflag),
                  static_cast<long long>(symbol->seen));
    putAscii(o, numbers);
    return finish(o);
}

QZED_EXPORT QZChar *nameParmFlagBits(QZChar *buffer, uint64_t capacity, const uint8_t *flags) {
    // Seven bytes match the 56 names of the table, and the caller's flags must be at least that
    // long.
    return flagBytes(buffer, capacity, flags, kParmFlags, 7);
}

QZED_EXPORT QZChar *nameQZEDSCFlagBits(QZChar *buffer, uint64_t capacity, const uint8_t *flags) {
    // Four bytes for the 32 names; the count here and the table's size must change together.
    return flagBytes(buffer, capacity, flags, kCompilerFlags, 4);
}

// The four decoders differ just in the bit lookup they hand to decode, so cutting, blanks and hex
// numbers are the same for each.
QZED_EXPORT QZChar *decodeStmtFlags(QZChar *b, int64_t c, uint64_t f) { return decode(b, c, f, nameStmtFlagBit); }
QZED_EXPORT QZChar *decodeExprFlags(QZChar *b, int64_t c, uint64_t f) { return decode(b, c, f, nameExprFlagBit); }
QZED_EXPORT QZChar *decodeSymFlags(QZChar *b, int64_t c, uint64_t f) { return decode(b, c, f, nameSymFlagBit); }
QZED_EXPORT QZChar *decodeArrFlags(QZChar *b, int64_t c, uint64_t f) { return decode(b, c, f, nameArrFlagBit); }

// Appends as far as end and returns the new position, so calls can be chained by passing the
// result back in. No NUL is written: the caller adds it and must keep a place for it, for instance
// by passing an end one short of the buffer's.
QZED_EXPORT QZChar *safeqzcharcat(QZChar *at, QZChar *end, const QZChar *text) {
    while (text != nullptr && *text != 0 && at < end) *at++ = *text++;
    return at;
}

}  // extern "C"
