/*
 * sf_sym.h - the argument table (SFSym_h): one call's inputs and outputs.
 *
 * A table has one 64-byte SF_ARG slot per parameter of an entry point, inputs
 * first. Typed accessors read and write the slots with the conversion and
 * missing-value rules of the service. The value structs below are read by
 * generated code: their sizes and the offsets of their published fields are
 * pinned by the static assertions at the end and may never move.
 *
 * Accessor answers: 0 success, -1 bad index or wrong form, -2 no conversion
 * (or another type), -3 declared untyped slot (getters), QZ_E_NOMEM
 * (0x803FC002) out of memory, SF_SYM_E_RANGE (0x8B3FF0BC) a bigint outside the
 * 32-bit range asked as an int. VX4 string stores answer the string
 * library's status when a string cannot be made (QZ_E_NOMEM out of memory)
 * and leave the slot missing.
 */
#ifndef SF_SYM_H
#define SF_SYM_H

#include <sf_types.h>

#include <sf_export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SFSym_h;

struct QZEDS;
struct QZEDSC_EXEC;
struct _VX4String;

/* ---- internal type codes (SF_ARG.type, SF_METHOD_ARG.type) ------------- */
#define SF_ARGTYPE_OTHER     1
#define SF_ARGTYPE_POINTER   10
#define SF_ARGTYPE_PYDESC    16
#define SF_ARGTYPE_BOOLEAN   100
#define SF_ARGTYPE_CHAR      101
#define SF_ARGTYPE_SMALLINT  103 /* handled as a 32-bit integer */
#define SF_ARGTYPE_INT       104
#define SF_ARGTYPE_BIGINT    105
#define SF_ARGTYPE_REAL      106
#define SF_ARGTYPE_DOUBLE    107
#define SF_ARGTYPE_VARCHAR   108
#define SF_ARGTYPE_NCHAR     109
#define SF_ARGTYPE_NVARCHAR  110
#define SF_ARGTYPE_DATE      111
#define SF_ARGTYPE_TIME      112
#define SF_ARGTYPE_TIMESTAMP 113
#define SF_ARGTYPE_DATETIME  150
#define SF_ARGTYPE_UNTYPED   160

/* ---- public type codes (sfSymGetType, the serialised directory) -------- */
#define SF_TYPE_STRING         0
#define SF_TYPE_STRING_ARRAY   1
#define SF_TYPE_INT            2
#define SF_TYPE_INT_ARRAY      3
#define SF_TYPE_BIGINT         4
#define SF_TYPE_BIGINT_ARRAY   5
#define SF_TYPE_DOUBLE         6
#define SF_TYPE_DOUBLE_ARRAY   7
#define SF_TYPE_BOOL           8
#define SF_TYPE_BOOL_ARRAY     9
#define SF_TYPE_DATETIME       10
#define SF_TYPE_DATETIME_ARRAY 11
#define SF_TYPE_DATE           12
#define SF_TYPE_DATE_ARRAY     13
#define SF_TYPE_TIME           14
#define SF_TYPE_TIME_ARRAY     15
#define SF_TYPE_UNKNOWN        99

/* ---- slot flags and forms ----------------------------------------------- */
#define SF_ARGFLAG_DECLARED 0x8000000u /* type and form fixed */
#define SF_ARGFLAG_OUTPUT   0x8u       /* slot index >= input count */
#define SF_FORM_SCALAR 0
#define SF_FORM_ARRAY  1

/* ---- missing values ----------------------------------------------------- */
#define SF_MISSING_INT    ((int32_t)0x80000000)
#define SF_MISSING_BIGINT ((int64_t)0x8000000000000000ull)
#define SF_MISSING_BOOL   ((unsigned char)0xFF)
#define SF_MISSING_DOUBLE_BITS 0xFFFFFE0000000000ull /* any NaN reads as missing */
#define SF_MISSING_DT     ((int64_t)0x8000000000000000ull)

/* ---- statuses of the table ---------------------------------------------- */

/* ---- value structs ------------------------------------------------------ */
/* ind: the null indicator of generated VX4 code; the accessors never write it. */
typedef struct SF_INT {
    int8_t ind;
    int32_t val;
} SF_INT;

typedef struct SF_BIGINT {
    int8_t ind;
    int64_t val;
} SF_BIGINT;

typedef struct SF_DOUBLE {
    int8_t ind;
    double val;
} SF_DOUBLE;

typedef struct SF_BOOL {
    int8_t ind;
    unsigned char val;
} SF_BOOL;

/* Numeric arrays: capacity (unpublished) is the number of elements the val
 * block holds; any array struct handed to an accept operation carries it. */
#define SF_NUMERIC_ARRAY_FIELDS \
    int8_t *ind;                \
    void *val;                  \
    int32_t num;                \
    int32_t capacity;
typedef struct SF_INT_ARR { SF_NUMERIC_ARRAY_FIELDS } SF_INT_ARR;
typedef struct SF_BIGINT_ARR { SF_NUMERIC_ARRAY_FIELDS } SF_BIGINT_ARR;
typedef struct SF_DOUBLE_ARR { SF_NUMERIC_ARRAY_FIELDS } SF_DOUBLE_ARR;
typedef struct SF_BOOL_ARR { SF_NUMERIC_ARRAY_FIELDS } SF_BOOL_ARR;
#undef SF_NUMERIC_ARRAY_FIELDS

/* A string of a C or Python table: s is NULL and curlen < 0 when missing. */
typedef struct SF_CSTRING {
    char *s;
    int64_t curlen;
    int64_t alloclen;
} SF_CSTRING;

typedef struct SF_CSTRING_ARR {
    SF_CSTRING *s;        /* element records */
    int32_t num;          /* elements in use; -1 missing */
    int32_t capacity;     /* element records allocated (unpublished) */
    char **getCache;      /* one text pointer per element */
    char **dataReturned;  /* texts a C routine hands back */
    int32_t numReturned;  /* their count */
} SF_CSTRING_ARR;

/* A string of a VX4 table (unpublished). */
typedef struct SF_VX4STRING {
    struct _VX4String *str;
    char *cCopy;
    uint32_t cCopySize;
} SF_VX4STRING;

typedef struct SF_VX4STRING_ARR {
    struct _VX4String *s;
    int32_t num;
    int32_t capacity;       /* unpublished */
    char **getCache;
    int32_t *getCacheSizes; /* unpublished */
} SF_VX4STRING_ARR;

/* Dates and date-times: milliseconds since 1960-01-01 00:00; times:
 * milliseconds of the day. */
typedef struct SF_C_DT {
    int64_t millisecondsSince1960;
    const char *szTimeZone;
} SF_C_DT;

typedef struct SF_C_DT_ARR {
    void *val;                  /* SF_C_DT elements */
    int32_t num;                /* -1 missing */
    int32_t reserved;
    int64_t *msCache;           /* filled by the array getters, owned by the slot */
    const char **zoneCache;
} SF_C_DT_ARR;

/* One argument slot: 64 bytes. */
typedef struct SF_ARG {
    uint64_t type;      /* internal type code */
    uint32_t flags;     /* SF_ARGFLAG_* */
    uint32_t arraySize; /* declared element count of an array parameter */
    int32_t form;       /* 0 scalar, 1 array */
    int32_t reserved;
    union {
        SF_INT i;
        SF_BIGINT bi;
        SF_DOUBLE d;
        SF_BOOL b;
        SF_INT_ARR ia;
        SF_BIGINT_ARR bia;
        SF_DOUBLE_ARR da;
        SF_BOOL_ARR ba;
        SF_CSTRING cs;
        SF_CSTRING_ARR csa;
        SF_VX4STRING vs;
        SF_VX4STRING_ARR vsa;
        SF_C_DT dt;
        SF_C_DT_ARR dta;
        void *ptr;
        uint64_t words[5];
    } value;
} SF_ARG;

/* ---- externs and struct definitions handed to the C code generator ----- */
typedef struct SF_EXTERN_ENTRY {
    const char *name;
    void *addr;
    const char *prototype;
} SF_EXTERN_ENTRY;

/* A field row: the declarator holds one "%s" for the field name. */
typedef struct SF_FIELD_DEF {
    const char *name;
    uint64_t size;
    uint64_t offset;
    const char *declarator;
} SF_FIELD_DEF;

typedef struct SF_STRUCT_DEF {
    const char *name;
    uint64_t size;
    const SF_FIELD_DEF *fields;
} SF_STRUCT_DEF;

SF_EXPORT extern const SF_EXTERN_ENTRY sfSymExterns[];
/* Declares the argument-table handle type, the structs of sfSymStructDefs and
 * every function of sfSymExterns (bound to its address, with its prototype) in
 * a code builder, before a module's own text is added. */
struct QZGBuilder;
SF_EXPORT void sfSymDefineFunctions(struct QZGBuilder *builder);
SF_EXPORT extern const SF_STRUCT_DEF sfSymStructDefs[];
SF_EXPORT extern const SF_STRUCT_DEF sfStructDefs[];
SF_EXPORT extern const SF_FIELD_DEF sfExternEntryDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfDoubleDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfDoubleArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfIntDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfIntArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfBigintDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfBigintArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfBoolDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfBoolArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfStringDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfStringArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfVX4StringArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfC_DTDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfC_DTArrayDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfArgumentDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfGCBDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfSFUSEREXTDataDef[];
SF_EXPORT extern const SF_FIELD_DEF sfEnvDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfUserContextDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfModuleContextDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfGenericContainerDefinition[];
SF_EXPORT extern const SF_FIELD_DEF sfKIVContextDefinition[];

/* ---- the table ----------------------------------------------------------
 * A table must not be used once it is destroyed, nor once its service has
 * shut down: the handle is then dead. Where it is cheap the service notices
 * (sfExecute, sfSymDestroy and the sfcxx table entries answer
 * SF_E_BAD_HANDLE for a destroyed table and SF_E_SHUTTING_DOWN once shutdown
 * began, or do nothing), but a dead handle whose memory was taken by a new
 * table reaches that table, and the other sfSym accessors do not check. */
/* Holds a worker until the table is destroyed; waits for one while none is
 * idle. NULL (with SF_E_WORKERS_HELD logged) when every worker is already
 * held by the calling thread's own tables. */
SF_EXPORT SFSym_h sfSymCreate(struct SF_GCB *gcb, struct SF_MODULE_CONTEXT *moduleCtx, uint32_t revision,
                           char *entryPoint);
SF_EXPORT SFSym_h _sfSymCreate(struct SF_GCB *gcb, struct SF_MODULE_CONTEXT *moduleCtx, int32_t revision,
                            char *entryPoint, int32_t threadNdx);
SF_EXPORT void sfSymDestroy(SFSym_h t);
SF_EXPORT void sfSymReset(SFSym_h t);
SF_EXPORT struct SF_GCB *sfSymGetGCB(const SFSym_h t);
SF_EXPORT struct SF_MODULE_CONTEXT *sfSymGetModuleContext(const SFSym_h t);
SF_EXPORT uint32_t sfSymGetRevision(const SFSym_h t);
SF_EXPORT int32_t sfSymGetInputCount(const SFSym_h t);
SF_EXPORT int32_t sfSymGetSize(const SFSym_h t);
SF_EXPORT QZPoolh sfSymGetPool(const SFSym_h t);
SF_EXPORT struct QZEDS *sfSymGetVX4Compiler(SFSym_h t);
SF_EXPORT struct QZEDSC_EXEC *sfSymGetVX4ExecutionContext(SFSym_h t);
SF_EXPORT SF_ARG *sfSymGetArgument(const SFSym_h t, int32_t ndx);
SF_EXPORT SF_ARG *sfSymGetArgMetadata(const SFSym_h t, int32_t ndx);
SF_EXPORT void sfSymReturnTransactionThread(SFSym_h t);
SF_EXPORT QZStatus sfSymGetThreadInfo(SFSym_h t, struct SF_ENV_INT **env, int32_t *threadNdx,
                                   struct WorkerSlot **slot, uint8_t *borrowedHere);
SF_EXPORT uint8_t sfSymCompareSignatures(SFSym_h t, const void *vx4Signature);
SF_EXPORT void sfSymSetMissing(const SFSym_h t, int32_t ndx);
SF_EXPORT unsigned char sfSymIsMissing(const SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetArraySize(const SFSym_h t, int32_t ndx);
SF_EXPORT unsigned char sfSymIsPassByRef(const SFSym_h t, int32_t ndx);
SF_EXPORT unsigned char sfSymIsOutputArg(const SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetType(const SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfTypeIsArray(int32_t publicType);
SF_EXPORT void sfSymPyInit(SFSym_h t, int32_t ndx, uint64_t type, uint32_t form, int32_t declaredSize);
SF_EXPORT void sfSymInitKIVPythonVtbl(struct KIVPythonVtbl *vtbl);

/* ---- numeric and boolean ------------------------------------------------ */
/* A conversion between slot kinds: (table, slot value struct, caller value). */
typedef int32_t (*SFSymConversion)(SFSym_h t, void *slotValue, void *callerValue);

SF_EXPORT int32_t sfSymCheckTypeForGet(SFSym_h t, int32_t ndx, uint64_t type, uint32_t form, SFSymConversion *conv);
/* Scalars: writes the value in its C type (int32, int64, double, unsigned char,
 * char* text, int64 milliseconds, void* pointer); arrays: the element pointer
 * (NULL when the count is below 1). */
SF_EXPORT int32_t sfSymGetData(SFSym_h t, int32_t ndx, uint64_t type, uint32_t form, void *out);
SF_EXPORT void *sfSymGetPointer(SFSym_h t, int32_t ndx);
SF_EXPORT void sfSymSetRawPointer(SFSym_h t, int32_t ndx, void *value);

SF_EXPORT int32_t sfSymGetInt(const SFSym_h t, int32_t ndx, int32_t *out);
SF_EXPORT int32_t sfSymSetInt(SFSym_h t, int32_t ndx, int32_t value);
SF_EXPORT int32_t sfSymAddInt(SFSym_h t, int32_t ndx);
SF_EXPORT SF_INT *sfSymVX4GetInt(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetIntArray(const SFSym_h t, int32_t ndx, int32_t **out, int32_t *count);
SF_EXPORT int32_t sfSymSetIntArray(SFSym_h t, int32_t ndx, int32_t *values, int32_t count);
SF_EXPORT int32_t sfSymAddIntArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptIntArray(SFSym_h t, int32_t ndx, SF_INT_ARR *arr);
SF_EXPORT SF_INT_ARR *sfSymVX4GetIntArray(const SFSym_h t, int32_t ndx);
SF_EXPORT void sfInitIntArray(SF_INT_ARR *arr, int32_t count, QZPoolh pool);

SF_EXPORT int32_t sfSymGetBigInt(const SFSym_h t, int32_t ndx, int64_t *out);
SF_EXPORT int32_t sfSymSetBigInt(SFSym_h t, int32_t ndx, int64_t value);
SF_EXPORT int32_t sfSymAddBigInt(SFSym_h t, int32_t ndx);
SF_EXPORT SF_BIGINT *sfSymVX4GetBigInt(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetBigIntArray(const SFSym_h t, int32_t ndx, int64_t **out, int32_t *count);
SF_EXPORT int32_t sfSymSetBigIntArray(SFSym_h t, int32_t ndx, int64_t *values, int32_t count);
SF_EXPORT int32_t sfSymAddBigIntArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptBigIntArray(SFSym_h t, int32_t ndx, SF_BIGINT_ARR *arr);
SF_EXPORT SF_BIGINT_ARR *sfSymVX4GetBigIntArray(const SFSym_h t, int32_t ndx);
SF_EXPORT void sfInitBigIntArray(SF_BIGINT_ARR *arr, int32_t count, QZPoolh pool);

SF_EXPORT int32_t sfSymGetDouble(const SFSym_h t, int32_t ndx, double *out);
SF_EXPORT int32_t sfSymSetDouble(SFSym_h t, int32_t ndx, double value);
SF_EXPORT int32_t sfSymAddDouble(SFSym_h t, int32_t ndx);
SF_EXPORT SF_DOUBLE *sfSymVX4GetDouble(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetDoubleArray(const SFSym_h t, int32_t ndx, double **out, int32_t *count);
SF_EXPORT int32_t sfSymSetDoubleArray(SFSym_h t, int32_t ndx, double *values, int32_t count);
SF_EXPORT int32_t sfSymAddDoubleArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptDoubleArray(SFSym_h t, int32_t ndx, SF_DOUBLE_ARR *arr);
SF_EXPORT SF_DOUBLE_ARR *sfSymVX4GetDoubleArray(const SFSym_h t, int32_t ndx);
SF_EXPORT void sfInitDoubleArray(SF_DOUBLE_ARR *arr, int32_t count, QZPoolh pool);

SF_EXPORT int32_t sfSymGetBool(const SFSym_h t, int32_t ndx, unsigned char *out);
SF_EXPORT int32_t sfSymSetBool(SFSym_h t, int32_t ndx, unsigned char value);
SF_EXPORT int32_t sfSymAddBool(SFSym_h t, int32_t ndx);
SF_EXPORT SF_BOOL *sfSymVX4GetBool(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetBoolArray(const SFSym_h t, int32_t ndx, unsigned char **out, int32_t *count);
SF_EXPORT int32_t sfSymSetBoolArray(SFSym_h t, int32_t ndx, unsigned char *values, int32_t count);
SF_EXPORT int32_t sfSymAddBoolArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptBoolArray(SFSym_h t, int32_t ndx, SF_BOOL_ARR *arr);
SF_EXPORT SF_BOOL_ARR *sfSymVX4GetBoolArray(const SFSym_h t, int32_t ndx);
SF_EXPORT void sfInitBoolArray(SF_BOOL_ARR *arr, int32_t count, QZPoolh pool);

/* ---- dates, times and date-times ---------------------------------------- */
SF_EXPORT int32_t sfSymGetDatetime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone);
SF_EXPORT int32_t sfSymSetDatetime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone);
SF_EXPORT int32_t sfSymAddDatetime(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptDatetime(SFSym_h t, int32_t ndx, const SF_C_DT *value);
SF_EXPORT int32_t sfSymGetDatetimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones,
                                     int32_t *count);
SF_EXPORT int32_t sfSymSetDatetimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count);
SF_EXPORT int32_t sfSymAddDatetimeArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptDatetimeArray(SFSym_h t, int32_t ndx, SF_C_DT_ARR *arr);

SF_EXPORT int32_t sfSymGetDate(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone);
SF_EXPORT int32_t sfSymSetDate(SFSym_h t, int32_t ndx, int64_t ms, const char *zone);
SF_EXPORT int32_t sfSymAddDate(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptDate(SFSym_h t, int32_t ndx, const SF_C_DT *value);
SF_EXPORT int32_t sfSymGetDateArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count);
SF_EXPORT int32_t sfSymSetDateArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count);
SF_EXPORT int32_t sfSymAddDateArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptDateArray(SFSym_h t, int32_t ndx, SF_C_DT_ARR *arr);

SF_EXPORT int32_t sfSymGetTime(const SFSym_h t, int32_t ndx, int64_t *ms, const char **zone);
SF_EXPORT int32_t sfSymSetTime(SFSym_h t, int32_t ndx, int64_t ms, const char *zone);
SF_EXPORT int32_t sfSymAddTime(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptTime(SFSym_h t, int32_t ndx, const SF_C_DT *value);
SF_EXPORT int32_t sfSymGetTimeArray(const SFSym_h t, int32_t ndx, int64_t **ms, const char ***zones, int32_t *count);
SF_EXPORT int32_t sfSymSetTimeArray(SFSym_h t, int32_t ndx, int64_t *ms, const char **zones, int32_t count);
SF_EXPORT int32_t sfSymAddTimeArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymAcceptTimeArray(SFSym_h t, int32_t ndx, SF_C_DT_ARR *arr);

SF_EXPORT void sfSymResetDatetimeType(SFSym_h t, int32_t ndx, int32_t publicType);
SF_EXPORT void sfInitCDatetimeArray(SF_C_DT_ARR *arr, int32_t count, QZPoolh pool);

/* ---- strings ------------------------------------------------------------ */
SF_EXPORT int32_t sfSymSetString(SFSym_h t, int32_t ndx, const char *value);
SF_EXPORT int32_t sfSymAddString(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t _setCString(SFSym_h t, int32_t ndx, const char *value);
SF_EXPORT int32_t sfSymSetVX4StringByLen(SFSym_h t, int32_t ndx, const char *bytes, int64_t length);
SF_EXPORT int32_t sfSymAcceptCString(SFSym_h t, int32_t ndx, SF_CSTRING *value);
SF_EXPORT int32_t sfSymGetString(const SFSym_h t, int32_t ndx, char **out);
SF_EXPORT struct _VX4String *sfSymVX4GetString(const SFSym_h t, int32_t ndx);
SF_EXPORT SF_CSTRING *sfSymCGetString(const SFSym_h t, int32_t ndx);
SF_EXPORT QZStatus sfSymInitVX4StringZ(SFSym_h t, struct _VX4String *target, const char *text, int32_t encoding);
SF_EXPORT void sfInitCString(SF_CSTRING *value, QZPoolh pool);
SF_EXPORT QZStatus sfVX4StrToChar(struct SF_GCB *gcb, QZLogger *logger, QZPoolh pool, struct _VX4String *source,
                               char **out, int32_t encoding, int64_t *outLength);

SF_EXPORT int32_t sfSymSetStringArray(SFSym_h t, int ndx, char **values, int32_t count);
SF_EXPORT int32_t _setCStringArray(SFSym_h t, int ndx, char **values, int32_t count);
SF_EXPORT int32_t sfSymSetVX4StringArrayByLen(SFSym_h t, int32_t ndx, const char **texts, int64_t *lengths,
                                           int32_t count);
SF_EXPORT int32_t sfSymAcceptCStringArray(SFSym_h t, int32_t ndx, SF_CSTRING_ARR *arr);
SF_EXPORT int32_t sfSymAddStringArray(SFSym_h t, int32_t ndx);
SF_EXPORT int32_t sfSymGetStringArray(const SFSym_h t, int ndx, char ***out, int32_t *count);
SF_EXPORT SF_VX4STRING_ARR *sfSymVX4GetStringArray(SFSym_h t, int32_t ndx);
SF_EXPORT SF_CSTRING_ARR *sfSymCGetStringArray(SFSym_h t, int32_t ndx);
SF_EXPORT void sfInitCStringArray(SF_CSTRING_ARR *arr, int32_t count, QZPoolh pool);

/* ---- around a compiled call --------------------------------------------- */
SF_EXPORT int32_t sfSymOnExecBefore(SFSym_h t, int32_t reserved);
SF_EXPORT int32_t sfSymOnExecAfter(SFSym_h t);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layouts read by generated code. */
#ifndef SF_STATIC_ASSERT
#ifdef __cplusplus
#define SF_STATIC_ASSERT static_assert
#else
#define SF_STATIC_ASSERT _Static_assert
#endif
#endif
SF_STATIC_ASSERT(sizeof(SF_INT) == 8 && offsetof(SF_INT, ind) == 0 && offsetof(SF_INT, val) == 4, "SF_INT");
SF_STATIC_ASSERT(sizeof(SF_BIGINT) == 16 && offsetof(SF_BIGINT, val) == 8, "SF_BIGINT");
SF_STATIC_ASSERT(sizeof(SF_DOUBLE) == 16 && offsetof(SF_DOUBLE, val) == 8, "SF_DOUBLE");
SF_STATIC_ASSERT(sizeof(SF_BOOL) == 2 && offsetof(SF_BOOL, val) == 1, "SF_BOOL");
SF_STATIC_ASSERT(sizeof(SF_INT_ARR) == 24 && offsetof(SF_INT_ARR, ind) == 0 && offsetof(SF_INT_ARR, val) == 8 &&
                     offsetof(SF_INT_ARR, num) == 16 && offsetof(SF_INT_ARR, capacity) == 20,
                 "SF_INT_ARR");
SF_STATIC_ASSERT(sizeof(SF_BIGINT_ARR) == 24 && offsetof(SF_BIGINT_ARR, val) == 8 &&
                     offsetof(SF_BIGINT_ARR, num) == 16,
                 "SF_BIGINT_ARR");
SF_STATIC_ASSERT(sizeof(SF_DOUBLE_ARR) == 24 && offsetof(SF_DOUBLE_ARR, val) == 8 &&
                     offsetof(SF_DOUBLE_ARR, num) == 16,
                 "SF_DOUBLE_ARR");
SF_STATIC_ASSERT(sizeof(SF_BOOL_ARR) == 24 && offsetof(SF_BOOL_ARR, val) == 8 && offsetof(SF_BOOL_ARR, num) == 16,
                 "SF_BOOL_ARR");
SF_STATIC_ASSERT(sizeof(SF_CSTRING) == 24 && offsetof(SF_CSTRING, s) == 0 && offsetof(SF_CSTRING, curlen) == 8 &&
                     offsetof(SF_CSTRING, alloclen) == 16,
                 "SF_CSTRING");
SF_STATIC_ASSERT(sizeof(SF_CSTRING_ARR) == 40 && offsetof(SF_CSTRING_ARR, num) == 8 &&
                     offsetof(SF_CSTRING_ARR, capacity) == 12 && offsetof(SF_CSTRING_ARR, getCache) == 16 &&
                     offsetof(SF_CSTRING_ARR, dataReturned) == 24 && offsetof(SF_CSTRING_ARR, numReturned) == 32,
                 "SF_CSTRING_ARR");
SF_STATIC_ASSERT(sizeof(SF_VX4STRING) == 24 && offsetof(SF_VX4STRING, cCopy) == 8 &&
                     offsetof(SF_VX4STRING, cCopySize) == 16,
                 "SF_VX4STRING");
SF_STATIC_ASSERT(sizeof(SF_VX4STRING_ARR) == 32 && offsetof(SF_VX4STRING_ARR, num) == 8 &&
                     offsetof(SF_VX4STRING_ARR, capacity) == 12 && offsetof(SF_VX4STRING_ARR, getCache) == 16 &&
                     offsetof(SF_VX4STRING_ARR, getCacheSizes) == 24,
                 "SF_VX4STRING_ARR");
SF_STATIC_ASSERT(sizeof(SF_C_DT) == 16 && offsetof(SF_C_DT, millisecondsSince1960) == 0 &&
                     offsetof(SF_C_DT, szTimeZone) == 8,
                 "SF_C_DT");
SF_STATIC_ASSERT(sizeof(SF_C_DT_ARR) == 32 && offsetof(SF_C_DT_ARR, val) == 0 && offsetof(SF_C_DT_ARR, num) == 8 &&
                     offsetof(SF_C_DT_ARR, msCache) == 16 && offsetof(SF_C_DT_ARR, zoneCache) == 24,
                 "SF_C_DT_ARR");
SF_STATIC_ASSERT(sizeof(SF_ARG) == 64 && offsetof(SF_ARG, type) == 0 && offsetof(SF_ARG, flags) == 8 &&
                     offsetof(SF_ARG, arraySize) == 12 && offsetof(SF_ARG, form) == 16 &&
                     offsetof(SF_ARG, value) == 24,
                 "SF_ARG");
SF_STATIC_ASSERT(sizeof(SF_EXTERN_ENTRY) == 24 && offsetof(SF_EXTERN_ENTRY, addr) == 8 &&
                     offsetof(SF_EXTERN_ENTRY, prototype) == 16,
                 "SF_EXTERN_ENTRY");
SF_STATIC_ASSERT(sizeof(SF_FIELD_DEF) == 32 && sizeof(SF_STRUCT_DEF) == 24, "definition rows");

#endif /* SF_SYM_H */
