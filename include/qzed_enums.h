/*
 * qzed_enums.h - the compiler's enumerations shared with the run time
 * (statement and expression kinds, operators, symbol kinds, value types,
 * package languages) and the functions that show values, flag words, type
 * records and symbols as QZChar text.
 *
 * Every text answered is static and NUL-terminated. Functions that build into
 * a caller's buffer never write past its capacity: a text that does not fit
 * ends with "..." and the NUL in the last position.
 */
#ifndef QZED_ENUMS_H
#define QZED_ENUMS_H

#include <qzed_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QZEDS_Type values. */
enum {
    QZEDS_TypeInvalid = 0, QZEDS_TypeTinyInt, QZEDS_TypeSmallInt, QZEDS_TypeInt, QZEDS_TypeBigInt, QZEDS_TypeDec,
    QZEDS_TypeNum, QZEDS_TypeReal, QZEDS_TypeDouble, QZEDS_TypeVX4String, QZEDS_TypeCharString, QZEDS_TypeString,
    QZEDS_TypeNone, QZEDS_TypeObj, QZEDS_TypeCatalog, QZEDS_TypeSchema, QZEDS_TypeTable, QZEDS_TypeFunc,
    QZEDS_TypeTypeInfo, QZEDS_TypeNull, QZEDS_TypeFormat, QZEDS_TypeThread, QZEDS_TypeDate, QZEDS_TypeTime,
    QZEDS_TypeTimeStamp, QZEDS_TypeInd8, QZEDS_TypeIndLen, QZEDS_TypeIdentity, QZEDS_TypeBinary,
    QZEDS_TypeScoreData, QZEDS_TypePackage, QZEDS_TypeGCB, QZEDS_TypeVarinfo, QZEDS_TypeAny
};

/* QZEDS_SymKind values. */
enum {
    QZEDS_SymVar = 74, QZEDS_SymLiteral, QZEDS_SymMethod, QZEDS_SymClass, QZEDS_SymTemp, QZEDS_SymArr,
    QZEDS_SymPointer, QZEDS_SymPointerPointer, QZEDS_SymThread, QZEDS_SymParmInd, QZEDS_SymParm,
    QZEDS_SymParmArr, QZEDS_SymThreadParm
};

/* ---- value to name ---- */
QZED_EXPORT const QZChar *enumnameStmtKind(uint64_t value);
QZED_EXPORT const QZChar *enumnameExprKind(uint64_t value);
QZED_EXPORT const QZChar *enumnameOp(uint64_t value);
QZED_EXPORT const QZChar *enumnameSymKind(uint64_t value);
QZED_EXPORT const QZChar *enumnameType(uint64_t value);
QZED_EXPORT const QZChar *enumnamePkgLang(uint64_t value);
/* Without the prefix "QZEDS_Type" / "QZEDS_Sym". */
QZED_EXPORT const QZChar *qzed_TypeName(uint64_t type);
QZED_EXPORT const QZChar *qzed_SymKindName(uint64_t kind);
QZED_EXPORT const QZChar *qzed_QZTSTypeText(int32_t code);
QZED_EXPORT const QZChar *qzed_HaveKindText(int64_t kind);
/* The name of exactly one named bit, else NULL. */
QZED_EXPORT const QZChar *nameStmtFlagBit(uint64_t bit);
QZED_EXPORT const QZChar *nameExprFlagBit(uint64_t bit);
QZED_EXPORT const QZChar *nameSymFlagBit(uint64_t bit);
QZED_EXPORT const QZChar *nameArrFlagBit(uint64_t bit);
QZED_EXPORT const QZChar *qzed_TypeText(const QZEDS_TYPEREC *type);
QZED_EXPORT const QZChar *qzed_QZTSType2TypeText(QZEDS *env, uint32_t code);

/* ---- texts built into a buffer of capacity characters; answer the buffer ---- */
QZED_EXPORT QZChar *qzed_TextualizeSymTypeName(QZChar *buffer, int32_t capacity, const QZEDS_SYMBOL *symbol);
QZED_EXPORT QZChar *qzed_TextualizeSymType(QZChar *buffer, int32_t capacity, const QZEDS_SYMBOL *symbol);
QZED_EXPORT QZChar *qzed_TextualizeExprType(QZChar *buffer, int32_t capacity, QZEDSC_EXPRNODE *expr);
QZED_EXPORT QZChar *TextualizeSymbol(QZChar *buffer, int32_t capacity, const QZEDS_SYMBOL *symbol);
/* Seven and four bytes of flags. */
QZED_EXPORT QZChar *nameParmFlagBits(QZChar *buffer, uint64_t capacity, const uint8_t *flags);
QZED_EXPORT QZChar *nameQZEDSCFlagBits(QZChar *buffer, uint64_t capacity, const uint8_t *flags);
QZED_EXPORT QZChar *decodeStmtFlags(QZChar *buffer, int64_t capacity, uint64_t flags);
QZED_EXPORT QZChar *decodeExprFlags(QZChar *buffer, int64_t capacity, uint64_t flags);
QZED_EXPORT QZChar *decodeSymFlags(QZChar *buffer, int64_t capacity, uint64_t flags);
QZED_EXPORT QZChar *decodeArrFlags(QZChar *buffer, int64_t capacity, uint64_t flags);
/* Copies text up to its NUL while at is before end; answers the new end (no terminator). */
QZED_EXPORT QZChar *safeqzcharcat(QZChar *at, QZChar *end, const QZChar *text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZED_ENUMS_H */
