/*
 * qzext_eaa.h - the hash-table extension "qzeaa".
 *
 * A table maps keys (any bytes with a length; QZChar text is keyed by its
 * bytes, 4 per character) to values of a fixed size, copied in on add. Find
 * hands out the address of the stored value, which stays valid until that key
 * is removed or the table destroyed. The extension record (what
 * qzExtensionLoad(h, "qzeaa", 5, jnl) returns) creates tables and iterators.
 *
 * Thread safety: a table takes its own lock around every call unless it was
 * created with QZEAA_OPT_UNLOCKED, in which case its users serialise their
 * calls themselves. A value address handed out by find must not be used after
 * another thread may have removed that key.
 */
#ifndef QZEXT_EAA_H
#define QZEXT_EAA_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QZEaaParms QZEaaParms;
typedef struct QZEaaHash QZEaaHash;
typedef struct QZEaaIter QZEaaIter;
typedef struct QZExtEaa QZExtEaa;

/* qzeaaAdd: the key is already in the table (the table is unchanged). */
#define QZEAA_E_EXISTS 0x803fc00bu

/* options: the table takes no lock; its users serialise every call. */
#define QZEAA_OPT_UNLOCKED 0x8u

/* Creation parameters: 40 bytes; a zero word takes its default. */
struct QZEaaParms {
    QZPool *pool;            /* byte 0: memory of the table; NULL: the table makes its own pool */
    uint32_t flags;          /* byte 8: reserved, 0 */
    uint32_t valueSize;      /* byte 12: bytes stored per key; 0: 8 (one pointer) */
    uint32_t maxKeyLength;   /* byte 16: longest key in bytes; 0: no limit */
    uint32_t options;        /* byte 20: QZEAA_OPT_UNLOCKED; other bits ignored */
    uint32_t loadFactor;     /* byte 24: average keys per bucket before the buckets double; 0: 2 */
    uint32_t initialBuckets; /* byte 28: rounded up to a power of two; 0: 8 */
    int64_t maxEntries;      /* byte 32: keys the table accepts; 0 or negative: no limit */
};

/* A table. A NULL table gives QZ_E_INVALID (count: 0). */
struct QZEaaHash {
    /* Frees the table with every stored key and value; its iterators end. */
    QZStatus (*qzeaaDestroy)(QZEaaHash *t);
    /* 0 with *valueOut = address of the stored value, or 0 with *valueOut =
     * NULL when the key is absent; QZ_E_INVALID for bad arguments. */
    QZStatus (*qzeaaFind)(QZEaaHash *t, const void *key, uint64_t keyLength, void **valueOut);
    /* Stores a copy of valueSize bytes at value under a copy of the key: 0;
     * QZEAA_E_EXISTS; QZ_E_NOMEM (also when maxEntries is reached);
     * QZ_E_INVALID (bad arguments, key longer than maxKeyLength). */
    QZStatus (*qzeaaAdd)(QZEaaHash *t, const void *value, const void *key, uint64_t keyLength);
    /* Removes the key: 0, copying its value to valueOut when that is not NULL;
     * QZ_E_NOT_FOUND when absent. */
    QZStatus (*qzeaaRemove)(QZEaaHash *t, const void *key, uint64_t keyLength, void *valueOut);
    /* Keys stored. */
    uint64_t (*qzeaaCount)(QZEaaHash *t);
};

/* An iterator over one table, in no particular order. While it runs, the
 * entry it returned last may be removed; any other change of the table makes
 * the next call answer QZ_E_NOT_AVAILABLE. */
struct QZEaaIter {
    QZStatus (*qzeaiDestroy)(QZEaaIter *it);
    /* 0 with the next key, its length and its value address (each out may be
     * NULL); QZ_E_NOT_FOUND past the last entry; QZ_E_NOT_AVAILABLE when the
     * table changed or was destroyed. */
    QZStatus (*qzeaiNext)(QZEaaIter *it, const void **key, uint64_t *keyLength, void **value);
    /* Starts again from the first entry. */
    QZStatus (*qzeaiReset)(QZEaaIter *it);
};

/* The extension record: the table and iterator factory. Tables and iterators
 * still alive when the record is released are freed with it. */
struct QZExtEaa {
    QZExtension head;
    /* A new table or NULL. jnl and name are for the kernel objects it makes. */
    QZEaaHash *(*qzeaaCreate)(QZExtEaa *f, const QZEaaParms *parms, QZJnl *jnl, const QZChar *name);
    /* A new iterator over the table or NULL. */
    QZEaaIter *(*qzeaiCreate)(QZExtEaa *f, QZEaaHash *t, QZJnl *jnl, const QZChar *name);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZEXT_EAA_ASSERT static_assert
#else
#define QZEXT_EAA_ASSERT _Static_assert
#endif
QZEXT_EAA_ASSERT(sizeof(QZEaaParms) == 40, "hash creation block");
QZEXT_EAA_ASSERT(offsetof(QZEaaParms, valueSize) == 12, "hash creation block");
QZEXT_EAA_ASSERT(offsetof(QZEaaParms, maxKeyLength) == 16, "hash creation block");
QZEXT_EAA_ASSERT(offsetof(QZEaaParms, options) == 20, "hash creation block");
QZEXT_EAA_ASSERT(offsetof(QZEaaParms, maxEntries) == 32, "hash creation block");
QZEXT_EAA_ASSERT(offsetof(QZExtEaa, qzeaaCreate) == 72, "factory operations follow the head");

#endif /* QZEXT_EAA_H */
