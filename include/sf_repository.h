/*
 * sf_repository.h - the program repository of a user context: VX4 package
 * sources keyed by namespace and package name, from which the VX4 compiler
 * takes the packages a program declares.
 *
 * The repository takes no lock of its own: callers hold the context's
 * repoLock exclusively around saves and removals.
 */
#ifndef SF_REPOSITORY_H
#define SF_REPOSITORY_H

#include <sf_export.h>
#include <sf_types.h>
#include <qzext_eaa.h>
#include <qzext_string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SF_PROGRAM_CACHE_MAGIC 0xD8CC70F06B804417ull
#define SF_PROGRAM_CACHE_SAVED 0x2ull /* flags: an entry has been saved */
#define SF_PROGRAM_ENTRY_VALID 0x1u

typedef struct SFProgramCache {
    uint64_t magic;
    uint64_t flags;
    QZPool *pool;             /* "KIV VX4 Program Repository Pool": the record, entries, keys, sources */
    QZExtString *qzstringExt;
    QZExtEaa *qzeaaExt;
    QZEaaHash *hash;          /* "VX4 Program Repository Hash": key characters -> entry pointer */
} SFProgramCache;

typedef struct SFProgramCacheEntry {
    uint32_t flags;   /* SF_PROGRAM_ENTRY_VALID */
    uint32_t number;  /* the version given when saved */
    QZString *source; /* the package source in QZChar */
} SFProgramCacheEntry;

/* The namespace of built-in and internal packages. */
#define SF_PACKAGE_NAMESPACE U"qzkiv"
#define SF_PACKAGE_NAMESPACE_LENGTH 5

SF_EXPORT SFProgramCache *sfProgramCacheCreate(SF_GCB *gcb);
/* Frees the repository with every entry (the collector's teardown). */
SF_EXPORT void sfProgramCacheDestroy(SFProgramCache *cache);
/* Saves (or replaces) the source under namespace.name: 0; 2 when the key or
 * a string cannot be made; QZ_E_NOMEM; or the hash's failing status. */
SF_EXPORT QZStatus sfProgramCacheSaveEntry(SFProgramCache *cache, SF_GCB *gcb, const QZChar *ns, int32_t nsLength,
                                           const QZChar *name, int32_t nameLength, uint32_t number,
                                           const QZChar *source);
/* 0, or SF_SYM_E_NO_VX4 (0x8B3FF01C) when no entry has that key. */
SF_EXPORT QZStatus sfProgramCacheRemoveEntry(SFProgramCache *cache, SF_GCB *gcb, const QZChar *ns, int32_t nsLength,
                                             const QZChar *name, int32_t nameLength);
/* The entry saved under namespace.name, or NULL. */
SF_EXPORT const SFProgramCacheEntry *sfProgramCacheFindEntry(SFProgramCache *cache, const QZChar *ns,
                                                             int32_t nsLength, const QZChar *name,
                                                             int32_t nameLength);
/* Hands the repository (or NULL) to a VX4 compiler instance (QZEdsCompiler*). */
SF_EXPORT void sfProgramCacheSet(SFProgramCache *cache, void *compiler);

/* Makes the context's repository, package hash and repoLock once; 0 when
 * they exist, else the status of what could not be made. */
SF_EXPORT QZStatus sfEnsureProgramRepository(SF_GCB *gcb, SF_USER_CONTEXT *ctx);

/* Saves a package source (session text) in the context's repository under
 * the namespace "qzkiv" and its lower-cased name. */
SF_EXPORT QZStatus sfRegisterInternalVX4Package(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *packageName,
                                                const char *source);
/* sfdsLoadOOTBPackages, which fills the repository with the built-in
 * packages, is a host's call: it is declared in sf_service.h. */
/* Removes the entry of that name (not lower-cased). */
SF_EXPORT QZStatus sfRemoveInternalPackage(SF_GCB *gcb, SF_USER_CONTEXT *ctx, const char *packageName);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SF_REPOSITORY_H */
