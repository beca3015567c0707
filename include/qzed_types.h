/*
 * qzed_types.h - what the compiler and generated code need to bind VX4 values
 * to SQL columns: maps between table-services SQL type codes, QZEDS_Type
 * values and C buffer types, the SQL text of a column declaration, date and
 * time comparison and moves, the compiler's small expression tests, names
 * for generated code and accessors of variable information.
 *
 * Missing values and indicators (qzed_dblmiss2ind, qzed_ind2dblmiss) are in
 * qzed_conv.h.
 */
#ifndef QZED_TYPES_H
#define QZED_TYPES_H

#include <qzed_names.h>
#include <qzext_edcm.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- type records ---- */
#define QZED_TF_VARYING  0x200ull
#define QZED_TF_IDENTITY 0x80000ull
#define QZED_TF_CHARSET  0x2000000ull
#define QZED_TF_NATIONAL 0x800000000ull
#define QZED_TF_KEPT     0x802080200ull /* the flags a symbol hands to its type record */

typedef struct QZEDS_TYPEREC {
    uint64_t flags;
    uint32_t type;    /* QZEDS_Type */
    uint32_t reserved;
    int64_t length;   /* characters or precision */
    uint32_t scale;   /* DEC/NUM scale, TIME/TIMESTAMP fraction digits */
    uint32_t word1;
    uint32_t word2;
    uint32_t cei;
} QZEDS_TYPEREC;

/* ---- the compiler's expression nodes, as far as its tests read them ---- */
#define QZEDSC_EXPR_SCALAR 30
#define QZEDSC_EXPR_UNOP   31
#define QZEDSC_EXPR_BINOP  32
#define QZEDSC_EXPR_PAREN  33
#define QZEDSC_EXPR_ARR    36
#define QZEDSC_EXPR_METH   38
#define QZEDSC_EXPR_THREAD 41
#define QZEDSC_EXPR_NEW    42
#define QZEDSC_EXPR_DELETE 43
#define QZEDSC_OP_DIV      52
#define QZEDSC_OP_ASGN     55

typedef struct QZEDSC_EXPRNODE {
    int32_t kind;                     /* QZEDSC_ExprKind */
    int32_t sideEffects;
    QZEDS_SYMBOL *tempSymbol;         /* the temporary holding a computed value */
    int64_t length;
    uint32_t type;
    uint32_t op;                      /* UnOp, BinOp: QZEDSC_Op */
    void *item;                       /* Scalar, Arr: the symbol; Paren: the inner node */
    struct QZEDSC_EXPRNODE *left;     /* operands; an Arr node's index */
    struct QZEDSC_EXPRNODE *right;
} QZEDSC_EXPRNODE;

/* ---- dates and times ---- */
typedef struct QZEDDate {
    int16_t year;
    uint16_t month, day;
} QZEDDate;
typedef struct QZEDTime {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;
} QZEDTime;

/* ---- the environment's encoding service, for character-set names ---- */
typedef struct QZEDEncodingInfo {
    const QZChar *name;   /* NUL-terminated; empty: no name */
} QZEDEncodingInfo;
typedef struct QZEDEncodingService {
    QZStatus (*getProperties)(struct QZEDEncodingService *service, uint32_t cei, const QZEDEncodingInfo **out);
} QZEDEncodingService;

/* ---- variable information ---- */
typedef struct QZEDVarAttr {
    int32_t kind;                     /* 1 label, 2 format, 3 informat */
    uint32_t length;
    const QZChar *text;
    struct QZEDVarAttr *next;
} QZEDVarAttr;
typedef struct QZEDVarRecord {
    const QZChar *name;
    uint32_t nameLength;
    uint32_t reserved;
    QZEDVarAttr *attributes;
} QZEDVarRecord;

/* ---- type maps ---- */
QZED_EXPORT int32_t qzed_qzts2CType(uint32_t sqlType);
QZED_EXPORT int32_t qzed_bindCType(const QZEDS_SYMBOL *column);
QZED_EXPORT uint64_t qzed_columnSizeToDisplaySize(int32_t sqlType, uint64_t size);
QZED_EXPORT int32_t qzed_qztsTypeIsVarying(int32_t sqlType);
QZED_EXPORT uint32_t qzed_qztsType2qzedsType(QZEDS *env, int32_t sqlType, int32_t hint);
QZED_EXPORT QZEDS_TYPEREC *qzed_qzts2type(QZEDS *env, uint32_t sqlType, QZEDS_TYPEREC *out);
QZED_EXPORT QZEDS_TYPEREC *qzed_sym2type(const QZEDS_SYMBOL *symbol, QZEDS_TYPEREC *out);
QZED_EXPORT QZEDS_TYPEREC *qzed_expr2type(QZEDSC_EXPRNODE *expr, QZEDS_TYPEREC *out);
QZED_EXPORT int32_t qzed_isVstring(const QZEDS_SYMBOL *symbol);
QZED_EXPORT int32_t qzed_isVbinary(const QZEDS_SYMBOL *symbol);

/* ---- SQL type texts ---- */
QZED_EXPORT const QZChar *qzed_SQLTypeName(QZEDS *env, const QZEDS_TYPEREC *type);
QZED_EXPORT QZStatus qzed_AppendSQLType(QZEDS *env, QZString *out, const QZEDS_TYPEREC *type);
QZED_EXPORT QZStatus qzed_SymAppendSQLType(QZEDS *env, QZString *out, const QZEDS_SYMBOL *symbol);

/* ---- indicators ---- */
QZED_EXPORT uint32_t qzed_indSizeToByteLen(uint32_t code);

/* ---- dates and times: answer the first difference; indOut 4, or 255 and 1
 * when either indicator is negative ---- */
QZED_EXPORT int32_t qzed_datecmp(const QZEDDate *a, int32_t indA, const QZEDDate *b, int32_t indB, uint8_t *indOut);
QZED_EXPORT int32_t qzed_timecmp(const QZEDTime *a, int32_t indA, const QZEDTime *b, int32_t indB, uint8_t *indOut);
QZED_EXPORT int32_t qzed_timestampcmp(const QZEDTime *a, int32_t indA, const QZEDTime *b, int32_t indB,
                                      uint8_t *indOut);
QZED_EXPORT QZEDDate *qzed_datemov(const QZEDDate *source, int32_t ind, QZEDDate *target, uint8_t *indOut);
QZED_EXPORT QZEDTime *qzed_timemov(const QZEDTime *source, int32_t ind, QZEDTime *target, uint8_t *indOut);

/* ---- expression tests ---- */
QZED_EXPORT QZEDSC_EXPRNODE *qzed_bareExpr(QZEDSC_EXPRNODE *node);
QZED_EXPORT QZEDS_SYMBOL *qzed_exprArray(QZEDSC_EXPRNODE *node);
QZED_EXPORT QZEDS_SYMBOL *qzed_exprScalar(QZEDSC_EXPRNODE *node);
QZED_EXPORT QZEDS_SYMBOL *qzed_exprTemp(QZEDSC_EXPRNODE *node);
QZED_EXPORT QZEDS_SYMBOL *qzed_exprSymbol(QZEDSC_EXPRNODE *node);
QZED_EXPORT int32_t qzed_ExprHasSideEffect(QZEDSC_EXPRNODE *node);
QZED_EXPORT int32_t qzed_constantTree(QZEDSC_EXPRNODE *node);
QZED_EXPORT int32_t qzed_numericConstantTree(QZEDSC_COMPILE *context, QZEDSC_EXPRNODE *node);
QZED_EXPORT int32_t qzed_numericConstantOp(QZEDSC_EXPRNODE *node);
QZED_EXPORT int32_t qzed_stringConstantOp(QZEDSC_EXPRNODE *node);
/* The value pointer of a symbol's holder word (followed once for a bound scalar). */
QZED_EXPORT void *qzeds_sym_pdv_ptr(void *holder, const QZEDS_SYMBOL *symbol, int8_t keep);

/* ---- names for generated code ---- */
QZED_EXPORT QZString *qzed_stringCreate(QZEDSC_COMPILE *context, const QZChar *text, int32_t length);
typedef struct QZEDTextL {
    const QZChar *text;
    int32_t length;
} QZEDTextL;
QZED_EXPORT QZString *qzed_createTableName(QZEDSC_COMPILE *context, QZEDTextL prefix, const QZChar *middle,
                                           int32_t middleLength, const QZChar *name, int32_t nameLength);
/* "<hex>-<kind>-<name>.<ext>", cut to capacity - 1 characters and a 0. */
QZED_EXPORT void uniqFileName(QZEDS *env, QZChar *out, int64_t capacity, uint64_t *lengthOut, const QZString *name,
                              const QZChar *kind, const QZChar *extension);
QZED_EXPORT int32_t qzed_isConCaseInsensitive(QZTSHandle *handle);

/* ---- variable information: the handle's first word points at a QZEDVarRecord ---- */
QZED_EXPORT const QZChar *qzed_varinfo_name(void *handle);
QZED_EXPORT int32_t qzed_varinfo_namelen(void *handle);
QZED_EXPORT const QZChar *qzed_varinfo_format(void *handle);
QZED_EXPORT int32_t qzed_varinfo_formatlen(void *handle);
QZED_EXPORT const QZChar *qzed_varinfo_informat(void *handle);
QZED_EXPORT int32_t qzed_varinfo_informatlen(void *handle);
QZED_EXPORT const QZChar *qzed_varinfo_label(void *handle);
QZED_EXPORT int32_t qzed_varinfo_labellen(void *handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(QZEDS_TYPEREC) == 40, "type record");
QZED_ASSERT(sizeof(QZEDDate) == 6, "date layout");
QZED_ASSERT(sizeof(QZEDTime) == 16, "time layout");
QZED_ASSERT(offsetof(QZEDTime, fraction) == 12, "time layout");

#endif /* QZED_TYPES_H */
