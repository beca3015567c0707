/*
 * qzext_fileio.h - file journals: the parameter blocks of qzJnlCreateFile, the
 * file journal object it answers, and the I/O extension "qzfileio" behind it.
 *
 * qzJnlCreateFile(h, &ioArgs, 0, 0, name) loads the I/O extension named in the
 * block, opens the output named in its fioparms and answers a file journal: a
 * QZJnl whose slots work as usual (MessageToJnl and StatusToJnl write one line
 * each, Flush pushes pending text out, Destroy flushes, closes and releases)
 * followed by a Write slot for raw text. The stand-in extension writes nothing
 * to disk: each output lives in the kernel's memory under its name, in UTF-32
 * text, until the kernel ends (tests read it through qzmk_test.h).
 */
#ifndef QZEXT_FILEIO_H
#define QZEXT_FILEIO_H

#include <qzkernel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* fioparms mode: start the output empty (an earlier output of that name is replaced). */
#define QZFIO_MODE_WRITE  1u
/* fioparms mode: keep what the output already holds and write after it. */
#define QZFIO_MODE_APPEND 2u

/* Write flag: end the line after the text. */
#define QZFIO_WRITE_EOL 1u

/* The output's parameters: 40 bytes. */
typedef struct QZFioParms {
    const QZChar *output;    /* output name */
    int64_t outputLength;    /* its length in QZChar; 0 or less: up to its 0 */
    uint32_t mode;           /* QZFIO_MODE_* */
    uint32_t reserved0;
    uint64_t bufferChars;    /* text kept before it is pushed out; 0 = 1024 */
    uint64_t reserved1;
} QZFioParms;

/* The I/O arguments of qzJnlCreateFile: 40 bytes. */
typedef struct QZIOArgs {
    const QZChar *extension; /* I/O extension name, e.g. "qzfileio" */
    int64_t extensionLength; /* its length in QZChar; 0 or less: up to its 0 */
    const QZFioParms *parms;
    uint64_t reserved[2];
} QZIOArgs;

typedef struct QZFileJnl QZFileJnl;

/* A file journal: the journal slots, then Write. */
struct QZFileJnl {
    QZJnl jnl;
    /* Appends text (length in QZChar) to the output; QZFIO_WRITE_EOL ends the line. */
    QZStatus (*Write)(QZFileJnl *f, const QZChar *text, uint64_t length, uint32_t flags);
};

/* ---- the I/O extension, as the kernel sees it ------------------------- */

typedef struct QZFioFile QZFioFile;
typedef struct QZExtFileIO QZExtFileIO;

struct QZFioFile {
    QZStatus (*Write)(QZFioFile *f, const QZChar *text, uint64_t length, uint32_t flags);
    QZStatus (*Flush)(QZFioFile *f);
    /* Flushes and frees the file. */
    QZStatus (*Close)(QZFioFile *f);
    /* Non-zero once anything was written. */
    uint8_t (*HasData)(QZFioFile *f);
};

/* The extension record (what qzExtensionLoad(h, "qzfileio", 8, jnl) answers). */
struct QZExtFileIO {
    QZExtension head;
    /* Opens the output the block names; NULL for a bad block or no memory. */
    QZFioFile *(*qzfioOpen)(QZExtFileIO *x, const QZFioParms *parms);
};

/* Kernel service request through which an I/O extension keeps its outputs in
 * the kernel's memory: record QZMemFileRequest, flag QZ_REQ_FLAG. */
#define QZ_REQ_MEMFILE 64u
#define QZ_MEMFILE_TRUNCATE 1u /* the output (made when absent) becomes empty */
#define QZ_MEMFILE_APPEND   2u /* the text is added to the output (made when absent) */

typedef struct QZMemFileRequest {
    uint32_t op;
    uint32_t reserved;
    const QZChar *name;
    uint64_t nameLength;
    const QZChar *text;
    uint64_t length;
} QZMemFileRequest;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(QZFioParms) == 40, "fioparms is 40 bytes");
static_assert(sizeof(QZIOArgs) == 40, "qzIOArgs is 40 bytes");
static_assert(offsetof(QZFileJnl, Write) == sizeof(QZJnl), "Write follows the journal slots");
#endif

#endif /* QZEXT_FILEIO_H */
