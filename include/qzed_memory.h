/*
 * qzed_memory.h - what a VX4 program's memory is charged to and how its
 * package instances are kept: pools that charge an account with a ceiling,
 * and the instances of an environment with the collection of the cycles
 * their references make.
 */
#ifndef QZED_MEMORY_H
#define QZED_MEMORY_H

#include <qzed_exec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- accounts ------------------------------------------------------------------
 * What the pools of one or more environments (the instances a worker runs)
 * hold, against a ceiling. The owner sets limit at any time; the pools change
 * used and refused atomically, from whatever thread allocates or frees. */
typedef struct QZEDMemoryAccount {
    uint64_t limit;   /* bytes the account's pools may hold together; 0: no ceiling */
    uint64_t used;    /* bytes they hold, block headers included */
    uint64_t refused; /* allocations refused so far: past the ceiling, or no memory */
    uint64_t reserved;
} QZEDMemoryAccount;

/* A kernel pool made with the name and journal whose blocks are charged to
 * the account: an allocation or growth that would take the account past its
 * limit, or that the kernel cannot give, answers NULL and counts a refusal.
 * Every block carries 16 bytes of its own. Destroying the pool gives back what
 * it still held. The pool is as thread-safe as a kernel pool. NULL when the
 * kernel gives no pool or the account is NULL. */
QZED_EXPORT QZPool *qzed_accountedpool(QZHandle *h, QZJnl *jnl, const QZChar *name, QZEDMemoryAccount *account);
/* The refusals of the account a pool made by qzed_accountedpool charges; 0
 * for any other pool. */
QZED_EXPORT uint64_t qzed_poolrefusals(QZPool *pool);

/* ---- package instances ----------------------------------------------------------
 * Generated code makes every package instance with qzed_objnew: a zero-filled
 * QZEDSC_OBJ_EXEC (refCount 1) followed by the rest of the n bytes, from the
 * block's root pool, known to the environment. The instance's block (right
 * after the reference) must be set up by the caller before anything else runs:
 * its compilerWords[4] is the function that ends the instance (its epilogue,
 * which drops the references its record holds), called with the block.
 * trace, when not NULL, visits every reference the instance's record holds.
 * When no memory is left the call ends through the error exit with
 * QZED_E_NOMEM (NULL only when no exit can be taken). */
typedef void (*QZEDObjVisit)(QZEDSC_OBJ_EXEC *reference, void *arg);
typedef void (*QZEDObjTrace)(QZEDSC_EXEC *instance, QZEDObjVisit visit, void *arg);
QZED_EXPORT QZEDSC_OBJ_EXEC *qzed_objnew(QZEDSC_EXEC *block, uint64_t n, QZEDObjTrace trace);
/* Frees an instance whose count reached 0 (its end function already ran). */
QZED_EXPORT void qzed_objfree(QZEDSC_OBJ_EXEC *reference);
/* At the end of a host's call (no method of the environment running): once
 * enough instances were made since the last look, the instances that only
 * other unreachable instances refer to (cycles, and what only they hold) are
 * ended and freed. An end function that ends the call by the error exit
 * leaves the rest to the environment's pool. */
QZED_EXPORT void qzed_objsettle(QZEDSC_EXEC *block);
/* The instances the environment of a block holds now. */
QZED_EXPORT int64_t qzed_objcount(QZEDSC_EXEC *block);

/* The first look comes when this many instances are alive; after each look,
 * when twice as many are alive as were left (at least this many). */
#define QZED_OBJ_SETTLE_MIN 256

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(QZEDMemoryAccount) == 32, "memory account");

#endif /* QZED_MEMORY_H */
