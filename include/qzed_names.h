/*
 * qzed_names.h - VX4 identifiers: normalisation, symbol lookup in chained
 * scope tables, C identifiers and file names for generated code, reserved C
 * words and the language's keyword table.
 *
 * The symbol table and symbol records are the compiler's; the layouts below
 * are the fields the run time reads.
 */
#ifndef QZED_NAMES_H
#define QZED_NAMES_H

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The information a string or binary symbol's type carries; an array
 * symbol's points at its element's through `element`. */
typedef struct QZEDS_TYPEINFO {
    uint64_t flags;
    struct QZEDS_TYPEINFO *element;
} QZEDS_TYPEINFO;

/* A symbol of the compiler, as far as the run time reads it. */
typedef struct QZEDS_SYMBOL {
    const QZChar *name;           /* normalised */
    int32_t nameLength;           /* characters */
    uint32_t hash;                /* of the normalised name (qzedGetSym) */
    struct QZEDS_SYMBOL *next;    /* the bucket's chain */
    uint32_t kind;                /* QZEDS_SymKind */
    uint32_t type;                /* QZEDS_Type */
    uint64_t flags;
    int64_t length;               /* characters or precision */
    uint32_t scale;
    uint32_t word1;
    uint32_t word2;
    uint32_t cei;
    QZEDS_TYPEINFO *typeInfo;
    int32_t qztstype;             /* table-services SQL type */
    uint32_t indflag;
    uint64_t colsize;
    int32_t seen;
    uint32_t reserved;
} QZEDS_SYMBOL;

/* A scope's symbol table; bucketCount is a power of two. */
typedef struct QZEDS_SYMTAB {
    struct QZEDS_SYMTAB *parent;  /* the enclosing scope's, NULL for the outermost */
    QZEDS_SYMBOL **buckets;
    QZPool *pool;
    uint32_t bucketCount;
    uint32_t reserved;
} QZEDS_SYMTAB;

/* One keyword: its length (0 ends a table), its lower-case name padded with
 * zeros, its parser token. */
#define QZED_KEYWORD_MAX 20
typedef struct KeywordRecord {
    int32_t length;
    QZChar name[QZED_KEYWORD_MAX];
    int32_t token;
} KeywordRecord;

#define QZED_KEYWORD_TABLES 27
#define QZED_KEYWORD_COUNT  139
/* Tables for "_", then "a" to "z"; within a table, records of one length
 * stand in ascending order. */
QZED_EXPORT extern const KeywordRecord *const ScanKeywords[QZED_KEYWORD_TABLES];

/* The longest C identifier a name of n characters encodes to, NUL included. */
#define QZED_CNAME_BYTES(n) (4u + 9u * (uint64_t)(n) + 1u)

/* ---- characters: ASCII letters and digits only ---- */
QZED_EXPORT uint32_t qzed_asCompilerAlpha(uint32_t ch);
QZED_EXPORT uint32_t qzed_asCompilerDigit(uint32_t ch);
QZED_EXPORT uint32_t qzed_asCompilerAlnum(uint32_t ch);
/* As alnum, and '.', '-' and ',' as themselves. */
QZED_EXPORT uint32_t qzed_asCompilerFnameChar(uint32_t ch);
/* 1 for a letter or '_' followed by letters, digits and '_'. */
QZED_EXPORT int32_t qzed_isaCompilerName(const QZChar *text, int64_t n);

/* ---- normalisation in place ---- */
/* Answers the new length (quotes around a plain name are removed). */
QZED_EXPORT int64_t qzed_NormalizeAllIdents(QZChar *text, int64_t n);
/* Lower-cases what lies outside double quotes; answers n. */
QZED_EXPORT int64_t qzed_NormalizeUnquotedIdents(QZChar *text, int64_t n);
/* Quotes a column name that is no plain name, doubling its quotes; the buffer
 * holds n + 2 + the quotes in the text. Answers the new length. */
QZED_EXPORT int64_t qzed_Colname2Ident(QZChar *text, int64_t n);

/* ---- symbol tables ---- */
/* The normalised hash key of a name as symbols store it. */
QZED_EXPORT uint32_t qzed_symHash(const QZChar *normalised, int64_t m);
QZED_EXPORT QZEDS_SYMBOL *qzedGetSym(QZEDS_SYMTAB *table, const QZChar *name, int64_t n, uint32_t searchOuter);
QZED_EXPORT QZEDS_SYMTAB *qzedGetGlobalHtbl(QZEDS_SYMTAB *table);
/* The buffer holding a copy when n < capacity (then NUL-terminated), else a
 * copy from the pool (NULL when that fails). */
QZED_EXPORT QZChar *qzed_buf_or_dup(QZChar *buffer, int64_t capacity, const QZChar *text, int64_t n, QZPool *pool);

/* ---- C names ---- */
/* 1 when the text is one of the 32 listed reserved words, ignoring case. */
QZED_EXPORT int32_t qzed_Reserved(const QZChar *text, int32_t n);
/* Writes the C identifier of a VX4 name into out, which holds
 * QZED_CNAME_BYTES(n) bytes; answers out. */
QZED_EXPORT char *qzed_encodeNameForCompiler(char *out, const QZChar *name, int64_t n);
/* The file-name form: letters, digits, '_', '.', '-', ',' kept, others
 * escaped; out holds 9 * n + 1 bytes. */
QZED_EXPORT char *qzed_encodeFileNameForCompiler(char *out, const QZChar *name, int64_t n);
/* prefix (or NULL) then the encoded name, NUL-terminated, from pool. */
QZED_EXPORT char *qzed_CreatePrefixedCompilerName(QZEDSC_COMPILE *context, QZPool *pool, const char *prefix,
                                                  const QZChar *name, int64_t n);
QZED_EXPORT char *qzed_CreateCompilerName(QZEDSC_COMPILE *context, QZPool *pool, const QZChar *name, int64_t n);

/* ---- compile-time memory: a failure reports, then leaves the compile ---- */
QZED_EXPORT void *qzed_alloc(QZEDSC_COMPILE *context, QZPool *pool, uint64_t size, uint32_t flags);
QZED_EXPORT QZChar *qzed_strdup(QZEDSC_COMPILE *context, QZPool *pool, const QZChar *text);
/* n characters and a terminating 0. */
QZED_EXPORT QZChar *qzed_strndup(QZEDSC_COMPILE *context, QZPool *pool, const QZChar *text, uint64_t n);

/* ---- keywords ---- */
QZED_EXPORT int32_t qzed_getKeywordToken(const QZChar *word, int32_t n);
QZED_EXPORT int32_t qzed_isaKeyword(const QZChar *word, int32_t n);
QZED_EXPORT const QZChar *qzed_getKeywordName(const QZChar *word, int32_t n);
QZED_EXPORT const QZChar *qzed_getKeywordByToken(int32_t token);
/* Every keyword in table order separated by ',', in one block from the pool;
 * *length gets the characters written (no terminator). Answers 0. */
QZED_EXPORT QZStatus qzed_getKeywordList(QZChar **text, int64_t *length, QZPool *pool);
#define QZED_INFO_KEYWORDS 89
/* Request 89: the keyword list; any other: 0x80fff804. */
QZED_EXPORT QZStatus qzedsGetInfo(int32_t request, QZPool *pool, QZChar **text, int64_t *length);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(KeywordRecord) == 88, "keyword record");
QZED_ASSERT(offsetof(QZEDS_SYMTAB, pool) == 16, "symbol table layout");
QZED_ASSERT(offsetof(QZEDS_SYMTAB, bucketCount) == 24, "symbol table layout");

#endif /* QZED_NAMES_H */
