/*
 * qzext_string.h - the kernel string extension "qzstring".
 *
 * A QZString is a growable QZChar text made in a pool. Callers read its text
 * and length directly and call its operations through `ops`. The extension
 * record (what qzExtensionLoad(h, "qzstring", 8, jnl) returns) is the string
 * factory.
 *
 * Lengths: for encoding 27 (QZ_CEI_QZCHAR) a length counts QZChar; for any
 * other encoding it counts bytes. A negative length means the text runs up to
 * its terminating 0 (a 0 unit of the encoding). Text in another encoding than
 * 27 is transcoded into QZChar through the kernel's NLS service.
 *
 * A QZString is used by one thread at a time; the factory may be shared. A
 * string must not be used after the factory that made it has been released.
 */
#ifndef QZEXT_STRING_H
#define QZEXT_STRING_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QZString QZString;
typedef struct QZStringOps QZStringOps;
typedef struct QZExtString QZExtString;

/* qzstringCreate flag: allocate exactly the text, no spare room. */
#define QZSTRING_EXACT 1u

/* Every operation takes the string first; a NULL string gives QZ_E_INVALID
 * (compare and length treat it as the empty text). A failed append or set
 * leaves the string as it was. */
struct QZStringOps {
    /* Frees the string and its text into its pool. */
    QZStatus (*qzstringDestroy)(QZString *s);
    /* Appends text of that length in encoding cei. */
    QZStatus (*qzstringAppend)(QZString *s, const void *text, int64_t length, int64_t cei);
    /* Replaces the whole content. */
    QZStatus (*qzstringSet)(QZString *s, const void *text, int64_t length, int64_t cei);
    /* The same as qzstringDestroy, for holders that release a string handed to them. */
    QZStatus (*qzstringRelease)(QZString *s);
    /* Length in QZChar. */
    uint64_t (*qzstringLength)(const QZString *s);
    /* The text, never NULL, terminated by a 0 QZChar. */
    const QZChar *(*qzstringText)(const QZString *s);
    /* Code point order, then length: below 0, 0 or above 0. */
    int32_t (*qzstringCompare)(const QZString *a, const QZString *b);
    /* The same against QZChar text (negative length: up to its 0). */
    int32_t (*qzstringCompareText)(const QZString *s, const QZChar *text, int64_t length);
};

struct QZString {
    const QZStringOps *ops; /* byte 0 */
    QZChar *text;           /* byte 8: never NULL, terminated by a 0 QZChar */
    uint32_t length;        /* byte 16: characters */
    uint32_t capacity;      /* byte 20: characters the text holds before it grows (terminator not counted) */
    QZPool *pool;           /* byte 24: where the string and its text live */
    QZExtString *factory;   /* byte 32: the record that made it */
};

/* The extension record. Both creators answer a new string or NULL (out of
 * memory, bad arguments). pool NULL: the record's own pool. */
struct QZExtString {
    QZExtension head;
    /* A string holding the QZChar text; flags QZSTRING_EXACT or 0. */
    QZString *(*qzstringCreate)(QZExtString *f, QZPool *pool, const QZChar *text, int64_t length,
                                uint64_t flags);
    /* A string holding the QZChar text with room for capacity characters. */
    QZString *(*qzstringCreateL)(QZExtString *f, QZPool *pool, const QZChar *text, int64_t length,
                                 uint64_t capacity);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define QZEXT_STRING_ASSERT static_assert
#else
#define QZEXT_STRING_ASSERT _Static_assert
#endif
QZEXT_STRING_ASSERT(offsetof(QZString, text) == 8, "string text");
QZEXT_STRING_ASSERT(offsetof(QZString, length) == 16, "string length");
QZEXT_STRING_ASSERT(sizeof(QZString) == 40, "string record");
QZEXT_STRING_ASSERT(offsetof(QZExtString, qzstringCreate) == sizeof(QZExtension), "factory operations follow the head");
QZEXT_STRING_ASSERT(sizeof(QZExtension) == 72, "extension head");

#endif /* QZEXT_STRING_H */
