/*
 * qzed_memory.h - what a VX4 program's memory is charged to: pools that
 * charge an account with a ceiling.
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

#ifdef __cplusplus
} /* extern "C" */
#endif

QZED_ASSERT(sizeof(QZEDMemoryAccount) == 32, "memory account");

#endif /* QZED_MEMORY_H */
