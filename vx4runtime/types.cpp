// Type maps between SQL type codes, value types and C buffer types; the SQL
// text of a column declaration; date and time comparison and moves; the
// compiler's expression tests; names for generated code; variable information.
#include <qzed_enums.h>
#include <qzed_qzstr.h>
#include <qzed_report.h>
#include <qzed_types.h>
#include <qzks_case.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// qzed_SQLTypeName reports this code for a type without an SQL name, and qzed_AppendSQLType then
// returns it as its status.
constexpr uint32_t kNoSqlName = 0x817FF3D2u;
constexpr uint32_t kNoDeclaration = 0x817FF2B8u;
constexpr uint32_t kBadEncoding = 0x817FF2C0u;
constexpr uint32_t kSymLiteral = 75, kSymArr = 79;
// kLiteralIsNumber must be set before a literal counts as a numeric constant. The other two bits
// are read by qzeds_sym_pdv_ptr, where kKeepBinding matters only if the caller also asks to keep
// the binding.
constexpr uint64_t kLiteralIsNumber = 0x400, kBoundScalar = 0x2000, kKeepBinding = 0x100000000ull;
constexpr uint32_t kDbmsName = 17;
// This is a size in bytes, not characters, so the buffer in qzed_isConCaseInsensitive divides it
// by sizeof(QZChar).
constexpr int32_t kInfoBytes = 1024;

// The report routine is given signed codes. The bits stay the same: 0x817FF3D2 has its top bit set
// and becomes -2122320942.
int32_t signedCode(uint32_t c) { return static_cast<int32_t>(c); }

bool isStringType(uint32_t t) { return t == 9 || t == 10 || t == 11; }

// No length is given, so the text must end in a NUL.
QZStatus append(QZString *out, const QZChar *text) {
    return out->ops->qzstringAppend(out, text, -1, QZ_CEI_QZCHAR);
}

// Widens byte by byte into a fixed buffer, so text beyond 63 characters is cut. The callers here
// format into 50 bytes, which always fits.
QZStatus appendAscii(QZString *out, const char *text) {
    QZChar wide[64];
    size_t n = 0;
    while (text[n] != '\0' && n < 63) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended into a huge
        // character value.
        wide[n] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    wide[n] = 0;
    return append(out, wide);
}

// Fields must be passed from most to least significant, because the first unequal pair decides and
// the rest are not looked at. The callers pass uint16_t values, whose difference always fits an
// int32_t.
template <class T>
int32_t firstDifference(const T *a, const T *b, int fields) {
    for (int i = 0; i < fields; ++i)
        if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return 0;
}

// Fractions use the full 32 unsigned bits, so a plain subtraction could wrap and give the wrong
// sign. This one therefore yields only -1, 0 or 1.
int32_t fractionDifference(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// A value is present only with a non-null pointer and a non-negative indicator. The comparisons
// return 1 when either side is missing, which looks like "greater", so a caller has to read indOut
// to tell them apart: 4 for a real comparison, 255 for none.
bool bothPresent(const void *a, int32_t indA, const void *b, int32_t indB, uint8_t *indOut) {
    bool present = a != nullptr && b != nullptr && indA >= 0 && indB >= 0;
    if (indOut != nullptr) *indOut = present ? 4 : 255;
    return present;
}

// The handle points to a pointer to the record, so the result can be null even for a non-null
// handle, and callers test it again.
QZEDVarRecord *varRecord(void *handle) { return handle != nullptr ? *static_cast<QZEDVarRecord **>(handle) : nullptr; }

// Walks the record's linked list and returns the first entry of the kind asked for. A null handle,
// a null record and an empty list all end in null. The callers below use kind 1 for the label, 2
// for the format and 3 for the informat.
const QZEDVarAttr *attribute(void *handle, int32_t kind) {
    QZEDVarRecord *r = varRecord(handle);
    for (const QZEDVarAttr *a = r != nullptr ? r->attributes : nullptr; a != nullptr; a = a->next)
        if (a->kind == kind) return a;
    return nullptr;
}

// Leaves the compile after reporting that the string service ran out of memory.
QZString *stringFailed(QZEDSC_COMPILE *context) {
    qzedOutputErr(context != nullptr ? context->env : nullptr, signedCode(QZ_E_NOMEM));
    qzed_ljmp_comp(context, QZED_E_NOMEM);
    // Reached only if the jump comes back; qzed_createTableName still tests for this null.
    return nullptr;
}

}  // namespace

extern "C" {

// ---- type maps -------------------------------------------------------------------------------

QZED_EXPORT int32_t qzed_qzts2CType(uint32_t sqlType) {
    // The negative SQL codes arrive as large unsigned numbers, and the cast restores them:
    // 0xFFFFFFF7 becomes -9.
    switch (static_cast<int32_t>(sqlType)) {
    case -9: case -8: return 3;
    case -6: return 14;
    case -5: return 8;
    case -3: case -2: return 2;
    // Codes 2 and 3, the numeric and decimal types in qzed_qztsType2qzedsType, share the result of
    // the character codes 1 and 12.
    case 1: case 2: case 3: case 12: return 1;
    case 4: return 10;
    case 5: return 12;
    case 7: return 4;
    case 8: return 6;
    case 91: return 17;
    // Time and timestamp share one C type, just as qzed_timecmp and qzed_timestampcmp both work on
    // a QZEDTime.
    case 92: case 93: return 19;
    // 0 means that there is no C type for the code, so it must not be used as a buffer type.
    default: return 0;
    }
}

QZED_EXPORT int32_t qzed_bindCType(const QZEDS_SYMBOL *column) {
    if (column == nullptr) return 0;
    // For the codes -9 and -8 the column's own storage decides: 3 if it is a QZEDS_TypeString or
    // its encoding is QZChar, otherwise 1. The plain map would answer 3 in both cases.
    if (column->qztstype == -9 || column->qztstype == -8)
        return column->type == QZEDS_TypeString || column->cei == QZ_CEI_QZCHAR ? 3 : 1;
    return qzed_qzts2CType(static_cast<uint32_t>(column->qztstype));
}

QZED_EXPORT uint64_t qzed_columnSizeToDisplaySize(int32_t sqlType, uint64_t size) {
    switch (sqlType) {
    case -9: case -8: case 1: case 12: case 91: case 92: case 93: return size;
    // One extra place for the sign: ten digits need 11, as in -2147483648.
    case -6: case -5: case 4: case 5: return size + 1;
    // Two characters are shown for each byte, so 16 bytes need 32.
    case -3: case -2: return size * 2;
    // Sign and decimal point add two: precision 5 gives 7, as in -123.45.
    case 2: case 3: return size + 2;
    case 7: return size + 7;
    case 8: return size + 9;
    default: return 0;
    }
}

QZED_EXPORT int32_t qzed_qztsTypeIsVarying(int32_t sqlType) {
    return sqlType == -10 || sqlType == -9 || sqlType == -3 || sqlType == -1 || sqlType == 12 ? 1 : 0;
}

QZED_EXPORT uint32_t qzed_qztsType2qzedsType(QZEDS *env, int32_t sqlType, int32_t hint) {
    // A null environment counts as the mode bit being clear, so with hint 0 the character types
    // then become QZEDS_TypeVX4String.
    bool eightBit = env != nullptr && (env->modes[0] & 0x08) != 0;
    switch (sqlType) {
    case 1: case 12: case -1:
        // Hint 50 has to be tested first, since the next line takes any nonzero hint as a request
        // for the other string type. With hint 0 the mode bit alone decides.
        if (hint == 50) return QZEDS_TypeVX4String;
        return eightBit || hint != 0 ? QZEDS_TypeCharString : QZEDS_TypeVX4String;
    case -10: case -9: case -8:
        if (hint == 50) return QZEDS_TypeVX4String;
        return eightBit || hint != 0 ? QZEDS_TypeString : QZEDS_TypeVX4String;
    case -12: case -3: case -2: return QZEDS_TypeBinary;
    case 8: case 6: case -10000: return QZEDS_TypeDouble;
    case 7: return QZEDS_TypeReal;
    case 3: return QZEDS_TypeDec;
    case 2: return QZEDS_TypeNum;
    case 4: return QZEDS_TypeInt;
    case 5: return QZEDS_TypeSmallInt;
    case -6: return QZEDS_TypeTinyInt;
    case -5: return QZEDS_TypeBigInt;
    case 91: return QZEDS_TypeDate;
    case 92: return QZEDS_TypeTime;
    case 93: return QZEDS_TypeTimeStamp;
    case 501: return QZEDS_TypeObj;
    default: return QZEDS_TypeNone;
    }
}

// Passes hint 0, so the type chosen for a character column depends on the environment's mode bit.
// Only flags, type and word1 are filled in; length, scale and encoding keep their cleared values.
QZED_EXPORT QZEDS_TYPEREC *qzed_qzts2type(QZEDS *env, uint32_t sqlType, QZEDS_TYPEREC *out) {
    if (out == nullptr) return nullptr;
    int32_t code = static_cast<int32_t>(sqlType);
    *out = QZEDS_TYPEREC{};
    out->flags = qzed_qztsTypeIsVarying(code) ? QZED_TF_VARYING : 0;
    out->type = qzed_qztsType2qzedsType(env, code, 0);
    out->word1 = 1;
    return out;
}

QZED_EXPORT QZEDS_TYPEREC *qzed_sym2type(const QZEDS_SYMBOL *symbol, QZEDS_TYPEREC *out) {
    if (out == nullptr || symbol == nullptr) return nullptr;
    uint64_t flags = symbol->flags;
    // For strings and binaries, flags such as QZED_TF_VARYING may sit in the type information
    // rather than in the symbol, so both sets are merged.
    if (isStringType(symbol->type) || symbol->type == QZEDS_TypeBinary) {
        const QZEDS_TYPEINFO *info = symbol->typeInfo;
        // An array's own type information describes the array, so the flags are taken from its
        // element. A missing element simply adds none.
        if (info != nullptr && symbol->kind == kSymArr) info = info->element;
        if (info != nullptr) flags |= info->flags;
    }
    *out = QZEDS_TYPEREC{};
    // The mask keeps bits that concern only the symbol out of the type record.
    out->flags = flags & QZED_TF_KEPT;
    out->type = symbol->type;
    out->length = symbol->length;
    out->scale = symbol->scale;
    out->word1 = symbol->word1;
    out->word2 = symbol->word2;
    out->cei = symbol->cei;
    return out;
}

QZED_EXPORT QZEDS_TYPEREC *qzed_expr2type(QZEDSC_EXPRNODE *expr, QZEDS_TYPEREC *out) {
    if (out == nullptr || expr == nullptr) return nullptr;
    // A symbol describes its type more fully than the node does, so it is preferred. Without one,
    // only the node's type and length are known, and scale and encoding stay cleared.
    QZEDS_SYMBOL *symbol = qzed_exprSymbol(expr);
    if (symbol != nullptr) return qzed_sym2type(symbol, out);
    *out = QZEDS_TYPEREC{};
    out->type = expr->type;
    out->length = expr->length;
    out->word1 = 1;
    return out;
}

// Reads the varying bit from the type information alone. Unlike qzed_sym2type it does not step
// from an array to its element, nor does it look at the symbol's own flags.
QZED_EXPORT int32_t qzed_isVstring(const QZEDS_SYMBOL *symbol) {
    return symbol != nullptr && isStringType(symbol->type) && symbol->typeInfo != nullptr &&
                   (symbol->typeInfo->flags & QZED_TF_VARYING) != 0
               ? 1
               : 0;
}

QZED_EXPORT int32_t qzed_isVbinary(const QZEDS_SYMBOL *symbol) {
    return symbol != nullptr && symbol->type == QZEDS_TypeBinary && symbol->typeInfo != nullptr &&
                   (symbol->typeInfo->flags & QZED_TF_VARYING) != 0
               ? 1
               : 0;
}

// ---- SQL type texts -------------------------------------------------------------------------------

QZED_EXPORT const QZChar *qzed_SQLTypeName(QZEDS *env, const QZEDS_TYPEREC *t) {
    // A null record gives null without a report, while a type with no name gives null after one.
    // The names are string literals, so the caller must not free them.
    if (t == nullptr) return nullptr;
    bool varying = (t->flags & QZED_TF_VARYING) != 0;
    switch (t->type) {
    case 1: return U"TINYINT";
    case 2: return U"SMALLINT";
    case 3: return U"INTEGER";
    case 4: return U"BIGINT";
    case 5: return U"DECIMAL";
    case 6: return U"NUMERIC";
    case 7: return U"REAL";
    case 8: return U"DOUBLE";
    case 9:
        // Type 9 serves both national and ordinary text, and the flag decides between them; types
        // 10 and 11 are fixed to one side.
        if (t->flags & QZED_TF_NATIONAL) return varying ? U"NVARCHAR" : U"NCHAR";
        return varying ? U"VARCHAR" : U"CHAR";
    case 10: return varying ? U"VARCHAR" : U"CHAR";
    case 11: return varying ? U"NVARCHAR" : U"NCHAR";
    case 22: return U"DATE";
    case 23: return U"TIME";
    case 24: return U"TIMESTAMP";
    case 28: return varying ? U"VARBINARY" : U"BINARY";
    default:
        qzedOutputErr(env, signedCode(kNoSqlName), qzed_TypeText(t));
        return nullptr;
    }
}

QZED_EXPORT QZStatus qzed_AppendSQLType(QZEDS *env, QZString *out, const QZEDS_TYPEREC *type) {
    if (out == nullptr || type == nullptr) return QZ_E_INVALID;
    // Works on a copy, because the type may be changed below and the caller's record has to stay
    // as it is.
    QZEDS_TYPEREC t = *type;
    // A QZEDS_TypeString keeps its type only if it is in QZChar and carries no character set flag.
    // The change has to come before the name is looked up, since both the name and the switch
    // below go by t.type.
    if (t.type == QZEDS_TypeString && !(t.cei == QZ_CEI_QZCHAR && (t.flags & QZED_TF_CHARSET) == 0))
        t.type = QZEDS_TypeCharString;
    const QZChar *name = qzed_SQLTypeName(env, &t);
    // qzed_SQLTypeName has already reported the problem, so it is not reported twice.
    if (name == nullptr) return kNoSqlName;
    char number[50];
    QZStatus st = QZ_OK;
    switch (t.type) {
    case 1: case 2: case 3: case 4: case 7: case 8:
        // An identity column gets the word IDENTITY in place of its type name, not after it.
        st = append(out, (t.flags & QZED_TF_IDENTITY) ? U"IDENTITY" : name);
        break;
    case 5: case 6:
        // For decimals the length field holds the precision: length 10 and scale 2 give
        // DECIMAL(10,2).
        std::snprintf(number, sizeof number, "(%lld,%u)", static_cast<long long>(t.length), t.scale);
        st = append(out, name);
        if (st == QZ_OK) st = appendAscii(out, number);
        break;
    case 9: case 10: case 11: case 28: {
        std::snprintf(number, sizeof number, "(%llu)", static_cast<unsigned long long>(t.length));
        st = append(out, name);
        if (st == QZ_OK) st = appendAscii(out, number);
        // A character set is named only for types 9 and 10 that are not national, and only when an
        // encoding is set and the flag asks for it.
        bool charset = (t.type == 9 || t.type == 10) && (t.flags & QZED_TF_NATIONAL) == 0 && t.cei != 0 &&
                       (t.flags & QZED_TF_CHARSET) != 0;
        if (st != QZ_OK || !charset) break;
        auto *service = env != nullptr ? static_cast<QZEDEncodingService *>(env->encodingService) : nullptr;
        const QZEDEncodingInfo *info = nullptr;
        // When the encoding cannot be looked up, the error is reported but st is still QZ_OK, so
        // the declaration stands without its character set clause.
        if (service == nullptr || service->getProperties(service, t.cei, &info) != QZ_OK || info == nullptr) {
            qzedOutputErr(env, signedCode(kBadEncoding), static_cast<int64_t>(t.cei));
            break;
        }
        if (info->name != nullptr && info->name[0] != 0) {
            st = append(out, U" CHARACTER SET \"");
            if (st == QZ_OK) st = append(out, info->name);
            if (st == QZ_OK) st = append(out, U"\"");
        }
        break;
    }
    case 22: st = append(out, name); break;
    case 23: case 24:
        // The scale is the number of fractional digits of the seconds: scale 6 gives TIMESTAMP(6).
        std::snprintf(number, sizeof number, "(%u)", t.scale);
        st = append(out, name);
        if (st == QZ_OK) st = appendAscii(out, number);
        break;
    default:
        qzedOutputErr(env, signedCode(kNoDeclaration), int64_t(18), U"AddSelectedSymbols");
        return kNoDeclaration;
    }
    // Any failed append becomes QZ_E_NOMEM. Earlier pieces are not taken back, so after a failure
    // out may hold part of a declaration.
    return st == QZ_OK ? QZ_OK : QZ_E_NOMEM;
}

QZED_EXPORT QZStatus qzed_SymAppendSQLType(QZEDS *env, QZString *out, const QZEDS_SYMBOL *symbol) {
    QZEDS_TYPEREC t{};
    // The local record is never null, so this fails only for a null symbol.
    if (qzed_sym2type(symbol, &t) == nullptr) return QZ_E_INVALID;
    return qzed_AppendSQLType(env, out, &t);
}

// ---- indicators -----------------------------------------------------------------------------------

QZED_EXPORT uint32_t qzed_indSizeToByteLen(uint32_t code) {
    // Codes 1, 2 and 4 are their own byte counts, but 0 stands for eight bytes and 8 for none, so
    // the code cannot be used as a length directly. 0xFFFFFFFF marks an unknown code.
    switch (code) {
    case 0: return 8;
    case 1: return 1;
    case 2: return 2;
    case 4: return 4;
    case 8: return 0;
    default: return 0xFFFFFFFFu;
    }
}

// ---- dates and times ------------------------------------------------------------------------------

QZED_EXPORT int32_t qzed_datecmp(const QZEDDate *a, int32_t indA, const QZEDDate *b, int32_t indB, uint8_t *indOut) {
    if (!bothPresent(a, indA, b, indB, indOut)) return 1;
    // The year is compared apart from the uint16_t arrays, which would turn a negative year into a
    // large positive one.
    if (a->year != b->year) return static_cast<int32_t>(a->year) - b->year;
    const uint16_t x[2] = {a->month, a->day}, y[2] = {b->month, b->day};
    // 2024-03-01 against 2024-02-28 gives 1 from the months, and the days are never reached.
    return firstDifference(x, y, 2);
}

// Compares only the clock fields; the year, month and day in the same structure are ignored.
// 10:15:30 against 10:20:05 gives -5 from the minutes.
QZED_EXPORT int32_t qzed_timecmp(const QZEDTime *a, int32_t indA, const QZEDTime *b, int32_t indB, uint8_t *indOut) {
    if (!bothPresent(a, indA, b, indB, indOut)) return 1;
    const uint16_t x[3] = {a->hour, a->minute, a->second}, y[3] = {b->hour, b->minute, b->second};
    int32_t d = firstDifference(x, y, 3);
    return d != 0 ? d : fractionDifference(a->fraction, b->fraction);
}

QZED_EXPORT int32_t qzed_timestampcmp(const QZEDTime *a, int32_t indA, const QZEDTime *b, int32_t indB,
                                      uint8_t *indOut) {
    if (!bothPresent(a, indA, b, indB, indOut)) return 1;
    if (a->year != b->year) return static_cast<int32_t>(a->year) - b->year;
    const uint16_t x[5] = {a->month, a->day, a->hour, a->minute, a->second};
    const uint16_t y[5] = {b->month, b->day, b->hour, b->minute, b->second};
    int32_t d = firstDifference(x, y, 5);
    // The fraction decides only when all the fields down to the second are equal.
    return d != 0 ? d : fractionDifference(a->fraction, b->fraction);
}

// The value is copied even under a negative indicator, and a null source leaves the target
// untouched while the indicator is still written. The target's content therefore means something
// only together with indOut.
QZED_EXPORT QZEDDate *qzed_datemov(const QZEDDate *source, int32_t ind, QZEDDate *target, uint8_t *indOut) {
    if (source != nullptr && target != nullptr) *target = *source;
    // Narrowing to a byte turns -1 into 255, the value bothPresent also writes for a missing
    // operand.
    if (indOut != nullptr) *indOut = static_cast<uint8_t>(ind);
    return target;
}

QZED_EXPORT QZEDTime *qzed_timemov(const QZEDTime *source, int32_t ind, QZEDTime *target, uint8_t *indOut) {
    // Copies the whole structure, so the date fields travel along with the time.
    if (source != nullptr && target != nullptr) *target = *source;
    if (indOut != nullptr) *indOut = static_cast<uint8_t>(ind);
    return target;
}

// ---- expression tests -----------------------------------------------------------------------------

QZED_EXPORT QZEDSC_EXPRNODE *qzed_bareExpr(QZEDSC_EXPRNODE *node) {
    while (node != nullptr && node->kind == QZEDSC_EXPR_PAREN) node = static_cast<QZEDSC_EXPRNODE *>(node->item);
    return node;
}

// Looks at this node only. An array inside parentheses gives null unless the caller strips them
// with qzed_bareExpr first; the same holds for qzed_exprScalar.
QZED_EXPORT QZEDS_SYMBOL *qzed_exprArray(QZEDSC_EXPRNODE *node) {
    return node != nullptr && node->kind == QZEDSC_EXPR_ARR ? static_cast<QZEDS_SYMBOL *>(node->item) : nullptr;
}

QZED_EXPORT QZEDS_SYMBOL *qzed_exprScalar(QZEDSC_EXPRNODE *node) {
    return node != nullptr && node->kind == QZEDSC_EXPR_SCALAR ? static_cast<QZEDS_SYMBOL *>(node->item) : nullptr;
}

// A scalar node keeps its symbol in item, so its tempSymbol is not consulted.
QZED_EXPORT QZEDS_SYMBOL *qzed_exprTemp(QZEDSC_EXPRNODE *node) {
    return node != nullptr && node->kind != QZEDSC_EXPR_SCALAR ? node->tempSymbol : nullptr;
}

QZED_EXPORT QZEDS_SYMBOL *qzed_exprSymbol(QZEDSC_EXPRNODE *node) {
    QZEDS_SYMBOL *s = qzed_exprScalar(node);
    return s != nullptr ? s : qzed_exprTemp(node);
}

QZED_EXPORT int32_t qzed_ExprHasSideEffect(QZEDSC_EXPRNODE *node) {
    if (node == nullptr || node->kind == QZEDSC_EXPR_SCALAR) return 0;
    // An array node without a left operand has nothing to evaluate. With one, it falls through to
    // the node's own sideEffects mark.
    if (node->kind == QZEDSC_EXPR_ARR && node->left == nullptr) return 0;
    switch (node->kind) {
    // These kinds count as having an effect even if sideEffects is 0.
    case QZEDSC_EXPR_METH: case QZEDSC_EXPR_THREAD: case QZEDSC_EXPR_NEW: case QZEDSC_EXPR_DELETE: return 1;
    default: return node->sideEffects != 0 ? 1 : 0;
    }
}

QZED_EXPORT int32_t qzed_constantTree(QZEDSC_EXPRNODE *node) {
    // A missing operand counts as constant, so it does not spoil the result for the operator above
    // it.
    if (node == nullptr) return 1;
    switch (node->kind) {
    case QZEDSC_EXPR_SCALAR: {
        auto *s = static_cast<QZEDS_SYMBOL *>(node->item);
        return s != nullptr && s->kind == kSymLiteral ? 1 : 0;
    }
    case QZEDSC_EXPR_UNOP: return qzed_constantTree(node->left);
    case QZEDSC_EXPR_BINOP:
        // The left side of an assignment is its target, so only the assigned value has to be
        // constant.
        if (node->op == QZEDSC_OP_ASGN) return qzed_constantTree(node->right);
        return qzed_constantTree(node->left) && qzed_constantTree(node->right) ? 1 : 0;
    // Parentheses, arrays and calls are not looked into and count as not constant, even if a
    // literal is inside.
    default: return 0;
    }
}

QZED_EXPORT int32_t qzed_numericConstantOp(QZEDSC_EXPRNODE *node) {
    QZEDS_SYMBOL *s = qzed_exprScalar(node);
    // Three things must hold: the symbol is a literal, its type is one of the numeric codes 1 to
    // 8, and its number flag is set.
    if (s == nullptr || s->kind != kSymLiteral || s->type < 1 || s->type > 8) return 0;
    return (s->flags & kLiteralIsNumber) != 0 ? 1 : 0;
}

QZED_EXPORT int32_t qzed_stringConstantOp(QZEDSC_EXPRNODE *node) {
    QZEDS_SYMBOL *s = qzed_exprScalar(node);
    return s != nullptr && s->kind == kSymLiteral && isStringType(s->type) ? 1 : 0;
}

QZED_EXPORT int32_t qzed_numericConstantTree(QZEDSC_COMPILE *context, QZEDSC_EXPRNODE *node) {
    if (node == nullptr) return 1;
    switch (node->kind) {
    case QZEDSC_EXPR_SCALAR: return qzed_numericConstantOp(node);
    case QZEDSC_EXPR_UNOP: return qzed_numericConstantTree(context, node->left);
    case QZEDSC_EXPR_BINOP: {
        if (node->op == QZEDSC_OP_ASGN) return qzed_numericConstantTree(context, node->right);
        // With this mode bit on, a division makes the whole tree non-constant, even for two
        // literals such as 6 / 2. Without a context or environment the bit counts as off.
        if (node->op == QZEDSC_OP_DIV) {
            QZEDS *env = context != nullptr ? context->env : nullptr;
            if (env != nullptr && (env->modes[6] & 0x80) != 0) return 0;
        }
        return qzed_numericConstantTree(context, node->left) && qzed_numericConstantTree(context, node->right) ? 1
                                                                                                            : 0;
    }
    default: return 0;
    }
}

// Finds where a symbol's value lives. For a bound scalar the holder contains a pointer to the
// value, and that pointer is returned; in all other cases the holder itself is the answer.
QZED_EXPORT void *qzeds_sym_pdv_ptr(void *holder, const QZEDS_SYMBOL *symbol, int8_t keep) {
    if (holder == nullptr || symbol == nullptr) return holder;
    uint32_t t = symbol->type;
    // Only numbers and the date and time types are reached through the pointer; strings and
    // binaries always stay with the holder.
    bool scalar = (t >= 1 && t <= 8) || t == 22 || t == 23 || t == 24;
    if ((symbol->flags & kBoundScalar) == 0 || !scalar) return holder;
    // keep alone is not enough: the symbol must carry kKeepBinding as well.
    if (keep != 0 && (symbol->flags & kKeepBinding) != 0) return holder;
    return *static_cast<void **>(holder);
}

// ---- names for generated code ------------------------------------------------------------------------

QZED_EXPORT QZString *qzed_stringCreate(QZEDSC_COMPILE *context, const QZChar *text, int32_t length) {
    QZEDS *env = context != nullptr ? context->env : nullptr;
    // Length 0 is passed on as -1, the same value append uses for text without a stated length, so
    // 0 does not ask for an empty string. A missing environment is handled like a failed
    // allocation.
    QZString *s = env != nullptr ? qzed_qzstrdupTextL(env, env->stringPool, text, length == 0 ? -1 : length) : nullptr;
    return s != nullptr ? s : stringFailed(context);
}

// Joins the parts with underscores: a, b and c give a_b_c, and without a middle part a_c.
QZED_EXPORT QZString *qzed_createTableName(QZEDSC_COMPILE *context, QZEDTextL prefix, const QZChar *middle,
                                           int32_t middleLength, const QZChar *name, int32_t nameLength) {
    QZString *s = qzed_stringCreate(context, prefix.text, prefix.length);
    if (s == nullptr) return nullptr;
    // A concatenation may hand back a different string, so s is replaced each time and the old
    // pointer must not be used again.
    s = qzed_qzstrcatTextL(s, U"_", 1);
    if (middleLength > 0) {
        s = qzed_qzstrcatTextL(s, middle, middleLength);
        s = qzed_qzstrcatTextL(s, U"_", 1);
    }
    // Only a length of 0 drops the name; a negative one is passed on, unlike middleLength, which
    // must be positive.
    if (name != nullptr && nameLength != 0) s = qzed_qzstrcatTextL(s, name, nameLength);
    return s != nullptr ? s : stringFailed(context);
}

QZED_EXPORT void uniqFileName(QZEDS *env, QZChar *out, int64_t capacity, uint64_t *lengthOut, const QZString *name,
                              const QZChar *kind, const QZChar *extension) {
    // Set first, so that the early returns below leave a length of 0.
    if (lengthOut != nullptr) *lengthOut = 0;
    if (out == nullptr || capacity <= 0) return;
    // A start time of 1.5 gives 150, which is 96 in hexadecimal, so the file name begins with
    // 000096-.
    double stamp = env != nullptr ? env->startTime * 100.0 : 0.0;
    // Truncated to an integer and kept to its low 32 bits; out-of-range times count as 0.
    uint32_t number = std::isfinite(stamp) && std::fabs(stamp) < 9.0e18
                          ? static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(stamp)))
                          : 0u;
    char head[16];
    // Six digits are a minimum, not a limit. The largest number takes eight, and with the dash and
    // the NUL that is 10 of the 16 bytes.
    std::snprintf(head, sizeof head, "%06X-", number);
    // The name's file-name form: at most nine bytes a character, and its NUL.
    const QZChar *nameText = name != nullptr ? name->text : U"table";
    uint64_t nameLength = name != nullptr ? name->length : 5;
    char small[256];
    // Names of up to 28 characters need at most 253 bytes and use the stack buffer; 29 need 262
    // and go to the heap.
    uint64_t need = 9 * nameLength + 1;
    char *encoded = need <= sizeof small ? small : static_cast<char *>(std::malloc(need));
    if (encoded == nullptr) {
        // Without memory the caller gets an empty name and length 0, not a partial one.
        out[0] = 0;
        return;
    }
    qzed_encodeFileNameForCompiler(encoded, nameText, static_cast<int64_t>(nameLength));
    int64_t n = 0;
    // Both helpers advance the same n and stop one short of the capacity, which leaves room for
    // the NUL. A name that is too long is cut at its end, so the extension is the first part to be
    // lost.
    auto putWide = [&](const QZChar *t) {
        while (t != nullptr && *t != 0 && n < capacity - 1) out[n++] = *t++;
    };
    auto putNarrow = [&](const char *t) {
        while (*t != '\0' && n < capacity - 1) out[n++] = static_cast<unsigned char>(*t++);
    };
    putNarrow(head);
    putWide(kind != nullptr ? kind : U"vx4");
    putNarrow("-");
    putNarrow(encoded);
    putNarrow(".");
    putWide(extension != nullptr ? extension : U"c");
    out[n] = 0;
    // Only a heap buffer may be freed; for short names encoded points to the stack.
    if (encoded != small) std::free(encoded);
    if (lengthOut != nullptr) *lengthOut = static_cast<uint64_t>(n);
}

// Asks the connection for its database name. An unknown handle kind, a missing function or a
// failed call all give 0, so 0 does not prove that the connection is case-sensitive.
QZED_EXPORT int32_t qzed_isConCaseInsensitive(QZTSHandle *handle) {
    if (handle == nullptr) return 0;
    QZChar info[kInfoBytes / sizeof(QZChar)] = {};
    int32_t length = 0;
    QZStatus st;
    if (handle->kind == 2 || handle->kind == 32) {
        const QZTSPair *pair = handle->primary != nullptr ? &handle->primary[QZTS_DBC_GET_INFO] : nullptr;
        if (pair == nullptr || pair->fn == nullptr) return 0;
        // Handles of kinds 2 and 32 are called through a table entry, which supplies its own
        // context as the first argument; kinds 3 and 33 pass the handle itself to the driver.
        st = reinterpret_cast<QZTSGetInfoFn>(pair->fn)(pair->context, kDbmsName, info, kInfoBytes, &length);
    } else if (handle->kind == 3 || handle->kind == 33) {
        if (handle->driver == nullptr || handle->driver->GetInfo == nullptr) return 0;
        st = handle->driver->GetInfo(handle, kDbmsName, info, kInfoBytes, &length);
    } else {
        return 0;
    }
    // The length comes in bytes.
    if ((st != QZ_OK && st != 0x80FFF801u) || length != 4 * static_cast<int32_t>(sizeof(QZChar))) return 0;
    // By now the name is known to be exactly four characters long, so comparing four cannot accept
    // a longer name that merely starts the same way.
    return qzzseqn(info, 4, U"BASE", 4) || qzzseqn(info, 4, U"KTRN", 4) ? 1 : 0;
}

// ---- variable information ---------------------------------------------------------------------------------

QZED_EXPORT const QZChar *qzed_varinfo_name(void *handle) {
    QZEDVarRecord *r = varRecord(handle);
    // The pointer leads into the record itself, so it must not be freed or used after the record
    // is gone.
    return r != nullptr ? r->name : nullptr;
}

QZED_EXPORT int32_t qzed_varinfo_namelen(void *handle) {
    QZEDVarRecord *r = varRecord(handle);
    return r != nullptr ? static_cast<int32_t>(r->nameLength) : 0;
}

QZED_EXPORT const QZChar *qzed_varinfo_format(void *handle) {
    const QZEDVarAttr *a = attribute(handle, 2);
    return a != nullptr ? a->text : nullptr;
}

QZED_EXPORT int32_t qzed_varinfo_formatlen(void *handle) {
    const QZEDVarAttr *a = attribute(handle, 2);
    // A missing attribute gives 0, the same as an empty one; only the null from
    // qzed_varinfo_format tells them apart.
    return a != nullptr ? static_cast<int32_t>(a->length) : 0;
}

QZED_EXPORT const QZChar *qzed_varinfo_informat(void *handle) {
    const QZEDVarAttr *a = attribute(handle, 3);
    return a != nullptr ? a->text : nullptr;
}

QZED_EXPORT int32_t qzed_varinfo_informatlen(void *handle) {
    const QZEDVarAttr *a = attribute(handle, 3);
    return a != nullptr ? static_cast<int32_t>(a->length) : 0;
}

// The stored label is quoted: its text starts after the opening quote.
QZED_EXPORT const QZChar *qzed_varinfo_label(void *handle) {
    const QZEDVarAttr *a = attribute(handle, 1);
    if (a == nullptr || a->text == nullptr) return nullptr;
    // The closing quote is still in the text, so the label has to be read with
    // qzed_varinfo_labellen and not up to a terminator.
    return a->length >= 1 ? a->text + 1 : a->text;
}

QZED_EXPORT int32_t qzed_varinfo_labellen(void *handle) {
    const QZEDVarAttr *a = attribute(handle, 1);
    // Both quotes are taken off: a stored 'Age' has length 5 and gives 3. Below two characters
    // there is no pair of quotes, and the result is 0 instead of a negative length.
    return a != nullptr && a->length >= 2 ? static_cast<int32_t>(a->length - 2) : 0;
}

}  // extern "C"
