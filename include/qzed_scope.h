/*
 * qzed_scope.h - the scope stack of an execution block and the debug
 * variables attached to its scopes, package references and their counts,
 * named kernel pools and the run time's allocation helpers.
 *
 * Every allocation failure here ends the VX4 call through the error exit;
 * where no exit can be taken (another thread) the function answers NULL and
 * leaves what it was given as it was.
 */
#ifndef QZED_SCOPE_H
#define QZED_SCOPE_H

#include <qzed_descr.h>
#include <qzed_names.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A debug variable: a symbol of a scope that a debugger may watch. */
typedef struct QZEDSC_DEBUGVAR {
    QZString *name;
    uint32_t type;                 /* QZEDS_Type of the symbol */
    uint32_t reserved;
    QZEDS_SYMBOL *symbol;
    struct QZEDSC_DEBUGVAR *next;  /* the scope's list, newest first */
    QZEDSC_CHARSTRING value;       /* varying, up to 65535 bytes, encoding 0 */
} QZEDSC_DEBUGVAR;

/* One open scope in a block's `scopes` array. */
typedef struct QZEDSC_SCOPE {
    void *data;                    /* generated code's own word */
    QZPool *pool;
    QZEDS_SYMTAB *symbols;
    const QZChar *name;
    int32_t nameLength;
    uint32_t kind;
    uint32_t debugVarCount;
    uint32_t reserved;
    QZEDSC_DEBUGVAR *debugVars;
    QZEDS *env;
    uint8_t closed;
    uint8_t reserved2[7];
} QZEDSC_SCOPE;

/* The class functions a package instance is released with. */
typedef void (*QZEDPackageFn)(QZEDSC_EXEC *instance);

/* The environment's iterator factory: its create operation first. */
typedef struct QZEDIteratorFactory {
    void *(*create)(struct QZEDIteratorFactory *factory, const uint64_t parms[2]);
} QZEDIteratorFactory;

#define QZED_SCOPE_GROWTH   5
#define QZED_DEBUG_VALUE_MAX 65535
#define QZED_POOL_NAME_MAX  1023    /* bytes of a pool name, without its NUL */
#define QZED_POOL_SIZE_HINT 0x20000u

/* ---- scopes ---- */
/* Pushes a scope; answers the scope array (NULL when it could not grow and no
 * exit could be taken). The array lives in the block's pool. */
QZED_EXPORT QZEDSC_SCOPE *qzed_allocscope(QZEDS *env, QZEDSC_EXEC *block, QZPool *pool, QZEDS_SYMTAB *symbols,
                                          const QZChar *name, int32_t nameLength, uint32_t kind);
/* Pops one scope, or every scope when all is not 0, freeing their debug variables. */
QZED_EXPORT void qzed_freescope(QZEDS *env, QZEDSC_EXEC *block, uint32_t all);
/* The top and the first scope; NULL for an empty stack. */
QZED_EXPORT QZEDSC_SCOPE *qzed_curscope(QZEDSC_EXEC *block);
QZED_EXPORT QZEDSC_SCOPE *qzed_globalscope(QZEDSC_EXEC *block);
/* Releases the block's scopes and their array (a block that is torn down). */
QZED_EXPORT void qzed_freescopes(QZEDSC_EXEC *block);

/* ---- debug variables ---- */
QZED_EXPORT void qzed_debvars(QZEDS *env, QZEDSC_EXEC *block);
QZED_EXPORT QZEDSC_DEBUGVAR *AllocDebVar(QZEDS *env, QZEDSC_EXEC *block, QZEDS_SYMBOL *symbol, QZEDSC_SCOPE *scope);
QZED_EXPORT void qzed_debvar(QZEDS *env, QZEDSC_EXEC *block, const QZChar *name, int32_t nameLength,
                             QZEDSC_CHARSTRING *value);

/* ---- package references ---- */
QZED_EXPORT QZEDSC_OBJ_EXEC *qzed_allocpkg(QZEDS *env, QZEDSC_EXEC *block);
QZED_EXPORT void qzed_objinc(QZEDSC_OBJ_EXEC *reference);
QZED_EXPORT void qzed_objdec(void *any, QZEDSC_OBJ_EXEC **slot);
QZED_EXPORT void qzed_objdec2(QZEDSC_OBJ_EXEC *reference);
QZED_EXPORT QZEDSC_OBJ_EXEC *qzed_objupdate(QZEDS *env, QZEDSC_OBJ_EXEC **slot, QZEDSC_OBJ_EXEC *reference);
QZED_EXPORT void qzed_freepkg(void *any, QZEDSC_OBJ_EXEC *reference, int32_t callDestructor, int32_t releaseHandle);

/* ---- pools and memory ---- */
/* A kernel pool named "VX4|0x<block>|a|b" (cut with "...." at 1023 bytes). */
QZED_EXPORT QZPool *qzed_makepool(QZEDS *env, QZEDSC_EXEC *block, int64_t sizeHint, const char *a, const char *b);
/* Writes the pool name into out (QZED_POOL_NAME_MAX + 1 bytes); answers its length. */
QZED_EXPORT int64_t qzed_poolname(char *out, const QZEDSC_EXEC *block, const char *a, const char *b);
QZED_EXPORT void *qzed_allocr(QZEDS *env, QZEDSC_EXEC *block, QZPool *pool, uint64_t size, uint32_t flags,
                              QZLock *lock);
QZED_EXPORT void *qzed_allocg(QZEDS *env, QZEDSC_EXEC *block, QZPool *pool, uint64_t size, uint32_t flags);
QZED_EXPORT void qzed_rfree(QZPool *pool, void *memory);
/* Gives a varying descriptor without data its maximum length; a failure
 * reports and ends the call (the descriptor keeps no data). */
QZED_EXPORT void qzed_vstralloc(void *any, QZEDSC_STRING *d);
QZED_EXPORT void *qzed_getIterator(QZEDS *env, uint64_t source);
QZED_EXPORT void qzed_ft(uint32_t ch, QZChar *p, int64_t n);
QZED_EXPORT void qzed_fb(int32_t byte, uint8_t *p, int64_t n);

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(QZEDSC_SCOPE) == 72, "scope record");
QZED_ASSERT(offsetof(QZEDSC_SCOPE, debugVars) == 48, "scope record");
QZED_ASSERT(offsetof(QZEDSC_SCOPE, closed) == 64, "scope record");
QZED_ASSERT(offsetof(QZEDSC_DEBUGVAR, value) == 32, "debug variable record");

#endif /* QZED_SCOPE_H */
