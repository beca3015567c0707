/*
 * qzks_diag.h - the diagnostic record manager: SQL-style records (SQLSTATE,
 * native error, message, row and column) of one unit of work, ranked by
 * severity class, read back by record or by field, saved and restored on a
 * stack, copied between managers, filtered by SQLSTATE prefix and written to
 * journals. A manager can also present itself as a journal.
 *
 * Callers reach the operations through the slots at the head of the manager;
 * only tsdAlloc and tsdDestroy are called by name.
 */
#ifndef QZKS_DIAG_H
#define QZKS_DIAG_H

#include <qzkernel.h>
#include <qzks_jnl.h>

#ifndef QZKS_EXPORT
#define QZKS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the manager (the kernel's SQL family). */
#define TSD_SUCCESS_WITH_INFO 0x80fff801u /* a text was cut on output */
#define TSD_ERROR             0x80fff802u /* bad argument, limit reached, no saved level */
#define TSD_NO_DATA           0x80fff804u
#define TSD_NO_DATA_FOUND     0x80fff820u
#define TSD_OUT_OF_MEMORY_MSG 0x80fff876u /* message of the spare record "HY001" */
#define TSD_BAD_OPTION_VALUE  0x80fff888u
#define TSD_BAD_FIELD         0x80fff88bu /* invalid or read-only field */
#define TSD_RECORD_LINE_MSG   0x80fff8b2u /* journal line: SQLSTATE, text, native */
#define TSD_TRUNCATED         0x80fff8b4u /* message kept cut */
#define TSD_NO_LOCALE_JOURNAL 0x80fff8bcu
#define TSD_VJNL_NOT_PUBLISHED 0x80fff97fu
#define TSD_FREE_TEXT_MSG     0x80fffa0cu /* arguments: i64 length, QZChar* text */

#define TSD_MAX_RECORDS  1024
#define TSD_MAX_TEXT     512 /* QZChar kept of an added message */
#define TSD_SPARE_TEXT   128

/* Fields of getDiagField and setField. */
#define TSD_DIAG_RETURNCODE        1
#define TSD_DIAG_NUMBER            2
#define TSD_DIAG_SQLSTATE          4
#define TSD_DIAG_NATIVE            5
#define TSD_DIAG_MESSAGE_TEXT      6
#define TSD_DIAG_CLASS_ORIGIN      8
#define TSD_DIAG_SUBCLASS_ORIGIN   9
#define TSD_DIAG_CONNECTION_NAME   10
#define TSD_DIAG_SERVER_NAME       11
#define TSD_DIAG_COLUMN_NUMBER     (-1247)
#define TSD_DIAG_ROW_NUMBER        (-1248)

/* Options of setOption and getOption. */
#define TSD_OPT_FILTER    1 /* QZChar text: blank-separated SQLSTATE prefixes kept out of journals */
#define TSD_OPT_FULL_STOP 2 /* one byte: end a message whose trailing blanks were stripped with '.' */

/* Flags. */
#define TSD_ALLOC_VJNL   0x1u /* tsdAlloc: make the virtual journal at once */
#define TSD_POP_DISCARD  0x1u /* pop: release the saved level's records */
#define TSD_POP_KEEP     0x2u /* pop: keep the current state */
#define TSD_POP_MERGE    0x4u /* pop: saved records go in front of the current ones */
#define TSD_PUSH_COPY    0x2u /* push: the new level starts with copies of the saved records */
#define TSD_COPY_MOVE    0x1u /* copy: clear the source afterwards */
#define TSD_COPY_REPLACE 0x2u /* copy: clear the destination first */

typedef struct TSDiagRec TSDiagRec;
typedef struct TSDiagMgr TSDiagMgr;

struct TSDiagRec {
    QZChar sqlstate[5]; /* no terminator */
    int32_t native;
    int32_t column;     /* -1 when unknown */
    int32_t row;        /* 0 when unknown */
    uint32_t recNo;     /* 1-based; newer records have higher numbers */
    uint32_t rank;      /* severity class 0 (first) to 5 */
    TSDiagRec *next;       /* record chain, newest first */
    TSDiagRec *nextSorted; /* rank-sorted chain */
    uint32_t textLength;   /* in QZChar */
    QZChar text[1];        /* textLength QZChar and a 0; the record is allocated to fit */
};

/* The spare record, which stands for any record that cannot be allocated. */
typedef struct TSDiagSpare {
    TSDiagRec rec;
    QZChar room[TSD_SPARE_TEXT];
} TSDiagSpare;

struct TSDiagMgr {
    QZStatus (*setLocale)(TSDiagMgr *m, uint64_t locale);
    QZStatus (*clear)(TSDiagMgr *m, uint32_t keep);
    TSDiagRec *(*getRec)(TSDiagMgr *m, int32_t recNo);
    QZStatus (*addRec)(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, uint32_t *recNoOut, int32_t code, ...);
    QZStatus (*addRecV)(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, uint32_t *recNoOut, int32_t code,
                        va_list args);
    QZStatus (*setField)(TSDiagMgr *m, uint32_t recNo, int32_t field, const void *value, int32_t length);
    QZStatus (*getDiagRec)(TSDiagMgr *m, int32_t n, QZChar *sqlstate, int32_t *native, QZChar *text,
                           int32_t capacity, int32_t *textLength);
    QZStatus (*getDiagField)(TSDiagMgr *m, uint32_t n, int32_t field, void *buffer, int32_t bufferLength,
                             uint32_t *lengthOut);
    QZStatus (*push)(TSDiagMgr *m, uint32_t flags);
    QZStatus (*pop)(TSDiagMgr *m, uint32_t flags);
    QZStatus (*toJournal)(TSDiagMgr *m, QZJnl *journal);
    QZStatus (*copy)(TSDiagMgr *m, TSDiagMgr *source, uint32_t flags);
    VJnlCallbacks *(*tsdCreateVJnlCB)(TSDiagMgr *m, QZPool *pool);
    QZJnl *(*getVJnlHandle)(TSDiagMgr *m);
    const QZChar *(*getSqlStateText)(TSDiagMgr *m, int32_t status);

    QZPool *pool;
    uint64_t locale;
    QZJnl *localeJournal; /* "TSDiagMgr": renders message texts in the locale */
    QZJnl *vjnl;          /* made once, published by compare-and-swap */
    VJnlCallbacks *vjnlCallbacks;
    QZLock *lock;         /* "TSDiagMgr": shared for readers, exclusive for changes */
    TSDiagRec *records;   /* newest first */
    uint32_t returnCode;
    uint32_t rowOffset;   /* added to every non-zero row set through setField */
    uint32_t count;
    uint32_t lastRecNo;
    TSDiagRec *sorted;    /* NULL: to be rebuilt */
    TSDiagMgr *saved;     /* the saved level (a full copy) or NULL */
    QZChar *filter;
    int64_t filterLength;
    int64_t filterCapacity;
    uint32_t options;     /* bit 0: full stop mark */
    uint32_t reserved;
    QZStatus (*setOption)(TSDiagMgr *m, uint32_t option, const void *value, uint64_t valueLength);
    QZStatus (*getOption)(TSDiagMgr *m, uint32_t option, void *buffer, uint64_t bufferLength,
                          uint64_t *lengthOut);
    uint32_t spareInUse;  /* the spare's record number while it is in the chain */
    uint32_t reserved2;
    TSDiagSpare spare;
};

/* Makes a manager in pool, its messages rendered in locale; *out is NULL on failure. */
QZKS_EXPORT QZStatus tsdAlloc(TSDiagMgr **out, QZPool *pool, uint64_t locale, uint32_t flags);
/* NULL is ignored. No other thread may use the manager then. */
QZKS_EXPORT void tsdDestroy(TSDiagMgr *m);

/* The operations by name (the slots point at these). */
QZKS_EXPORT QZStatus tsdSetLocale(TSDiagMgr *m, uint64_t locale);
QZKS_EXPORT QZStatus tsdClear(TSDiagMgr *m, uint32_t keep);
QZKS_EXPORT TSDiagRec *tsdGetRec(TSDiagMgr *m, int32_t recNo);
QZKS_EXPORT QZStatus tsdAddRec(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, uint32_t *recNoOut,
                               int32_t code, ...);
QZKS_EXPORT QZStatus tsdAddRecV(TSDiagMgr *m, const QZChar *sqlstate, int32_t native, uint32_t *recNoOut,
                                int32_t code, va_list args);
QZKS_EXPORT QZStatus tsdSetField(TSDiagMgr *m, uint32_t recNo, int32_t field, const void *value, int32_t length);
QZKS_EXPORT QZStatus tsdGetDiagRec(TSDiagMgr *m, int32_t n, QZChar *sqlstate, int32_t *native, QZChar *text,
                                   int32_t capacity, int32_t *textLength);
QZKS_EXPORT QZStatus tsdGetDiagField(TSDiagMgr *m, uint32_t n, int32_t field, void *buffer, int32_t bufferLength,
                                     uint32_t *lengthOut);
QZKS_EXPORT QZStatus tsdPush(TSDiagMgr *m, uint32_t flags);
QZKS_EXPORT QZStatus tsdPop(TSDiagMgr *m, uint32_t flags);
QZKS_EXPORT QZStatus tsdToJournal(TSDiagMgr *m, QZJnl *journal);
QZKS_EXPORT QZStatus tsdCopy(TSDiagMgr *m, TSDiagMgr *source, uint32_t flags);
QZKS_EXPORT VJnlCallbacks *tsdCreateVJnlCB(TSDiagMgr *m, QZPool *pool);
QZKS_EXPORT QZJnl *tsdGetVJnlHandle(TSDiagMgr *m);
/* A static 5-QZChar SQLSTATE (no terminator) for a status. */
QZKS_EXPORT const QZChar *tsdGetSqlStateText(TSDiagMgr *m, int32_t status);
QZKS_EXPORT QZStatus tsdSetOption(TSDiagMgr *m, uint32_t option, const void *value, uint64_t valueLength);
QZKS_EXPORT QZStatus tsdGetOption(TSDiagMgr *m, uint32_t option, void *buffer, uint64_t bufferLength,
                                  uint64_t *lengthOut);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QZKS_DIAG_H */
