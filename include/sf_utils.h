/*
 * sf_utils.h - small services shared by the service core, the argument
 * tables and the Python engine: pools, text conversion between the session
 * encoding and QZChar, the logging hop, generic containers and the time-zone
 * map.
 */
#ifndef SF_UTILS_H
#define SF_UTILS_H

#include <sf_types.h>

#include <sf_export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Logger levels of the service. */
typedef enum LogLevel {
    LogLevel_Trace = 2,
    LogLevel_Debug = 3,
    LogLevel_Info = 4,
    LogLevel_Warn = 5,
    LogLevel_Error = 6,
    LogLevel_Fatal = 7
} LogLevel;

/* 0 equal, else -1 or 1; a name starting with '"' compares exactly, others
 * ignore ASCII case; NULL on either side is 1. */
SF_EXPORT int32_t nameCmpVX4Method(const char *stored, const char *asked);

SF_EXPORT void *sfAlloc(QZPool *pool, uint64_t size, uint32_t flags);
SF_EXPORT void *sfRealloc(QZPool *pool, void *block, uint64_t newSize, uint32_t flags);
/* A pool copy of the text with its NUL; NULL for a NULL text or no memory. */
SF_EXPORT char *sfAllocAndCopyString(QZPool *pool, const char *text);
SF_EXPORT QZPool *sfCreateSerializedPool(const QZChar *name);
SF_EXPORT QZPool *sfCreateUnserializedPool(const QZChar *name);

/* Session text to a NUL-terminated QZChar copy from the pool, and back. */
SF_EXPORT QZStatus chars2QZChars(SF_GCB *gcb, const char *text, QZChar **out, QZPool *pool);
SF_EXPORT QZStatus QZChars2chars(SF_GCB *gcb, const QZChar *text, int32_t length, char **out, QZPool *pool);

/* Writes a captured message on a kernel thread when the service logger
 * passes the level test; returns 0. */
SF_EXPORT QZStatus _sfMorphAndLog(SF_GCB *gcb, uint32_t level, uint32_t messageId, const char *lineText,
                                  const char *sourcePath, QZText *captured);

typedef struct SFLogHopRecord {
    QZLogger *logger;
    uint32_t level;
    const char *lineText;
    const char *sourcePath;
    QZText *captured;
} SFLogHopRecord;
SF_EXPORT uint64_t sfThreadedLog(void *record);

/* Generic container and its map form. */
SF_EXPORT void *sfGenericContainerInit(QZPool *pool, SFEGenericContainer *c, uint64_t elementSize);
SF_EXPORT void *sfGenericContainerAdd(SFEGenericContainer *c);
SF_EXPORT int32_t sfGenericContainerDeleteClear(SFEGenericContainer *c);
SF_EXPORT void *sfGenericMapFind(SFEGenericContainer *c, const char *key);
SF_EXPORT void *sfGenericMapAdd(SFEGenericContainer *c, const char *key);

/* Time-zone map: every zone is interned as "UTC". */
typedef struct SFTimeZoneEntry {
    const char *name;
    int64_t value;
} SFTimeZoneEntry;
SF_EXPORT extern SFTimeZoneEntry _tzMapStaticEntry;
SF_EXPORT void sfTimeZoneMapInit(QZPool *pool, SFEGenericContainer *map);
SF_EXPORT SFTimeZoneEntry *sfTimeZoneMapAdd(SFEGenericContainer *map, const char *zone);
SF_EXPORT SFTimeZoneEntry *sfTimeZoneMapFind(SFEGenericContainer *map, const char *zone);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SF_UTILS_H */
