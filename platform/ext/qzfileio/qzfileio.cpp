// The I/O extension "qzfileio": outputs opened by name, written as QZChar text
// through a buffer of their own. Nothing reaches the disk: full buffers, flushes
// and closes hand the text to the kernel's memory outputs (QZ_REQ_MEMFILE).
#include <qzext_fileio.h>

#include "ext_common.h"

namespace {

// Both limits count characters, not bytes. An opener that asks for 0 characters gets 1024, and one
// that asks for more than 1048576 gets that many instead of an error.
constexpr uint64_t kDefaultBuffer = 1024;
constexpr uint64_t kMaxBuffer = uint64_t(1) << 20;
constexpr uint64_t kMaxName = 255;

// The public part has to stay the first member, since openFile and destroyExt reach the Ext by
// casting the public pointer.
struct Ext {
    QZExtFileIO pub;
    QZPool *pool;
};

// Between calls used stays below capacity: append pushes a buffer as soon as it is full, and push
// empties it even on failure. The name is the file's own copy, because each request to the kernel
// names the output again.
struct File {
    QZFioFile pub;
    Ext *ext;
    QZChar *name;
    uint64_t nameLength;
    QZChar *pending;
    uint64_t used;
    uint64_t capacity;
    // Set by the first write that carries text or a line end and not reset, so HasData still
    // answers 1 after a flush has emptied the buffer.
    bool wrote;
};

QZStatus request(File *f, uint32_t op, const QZChar *text, uint64_t length) {
    QZHandle *h = f->ext->pub.head.handle;
    if (!h || !h->qzServiceRequest) return QZ_E_NOT_AVAILABLE;
    QZMemFileRequest r{};
    r.op = op;
    r.name = f->name;
    r.nameLength = f->nameLength;
    r.text = text;
    r.length = length;
    return h->qzServiceRequest(h, QZ_REQ_MEMFILE, &r, QZ_REQ_FLAG);
}

// Hands the buffered text to the output; the buffer is emptied either way, so
// a failed push is not repeated with every later write.
QZStatus push(File *f) {
    if (f->used == 0) return QZ_OK;
    QZStatus st = request(f, QZ_MEMFILE_APPEND, f->pending, f->used);
    f->used = 0;
    return st;
}

// With a capacity of 1024 and 1000 characters pending, 100 more are split: 24 complete the buffer,
// which is pushed, and 76 stay pending. Since a full buffer is pushed at once, room is at least 1
// in each round and the loop advances.
QZStatus append(File *f, const QZChar *text, uint64_t length) {
    while (length) {
        uint64_t room = f->capacity - f->used;
        uint64_t n = length < room ? length : room;
        for (uint64_t i = 0; i < n; ++i) f->pending[f->used + i] = text[i];
        f->used += n;
        text += n;
        length -= n;
        if (f->used == f->capacity) {
            QZStatus st = push(f);
            // The part of the text not yet copied is dropped as well; only the status tells the
            // caller.
            if (st != QZ_OK) return st;
        }
    }
    return QZ_OK;
}

QZStatus fileWrite(QZFioFile *pf, const QZChar *text, uint64_t length, uint32_t flags) {
    File *f = reinterpret_cast<File *>(pf);
    // A null text of length 0 is accepted, so QZFIO_WRITE_EOL alone writes a bare line end.
    if (!f || (!text && length)) return QZ_E_INVALID;
    static const QZChar kNewline[1] = {U'\n'};
    QZStatus st = append(f, text, length);
    if (st == QZ_OK && (flags & QZFIO_WRITE_EOL)) st = append(f, kNewline, 1);
    if (length || (flags & QZFIO_WRITE_EOL)) f->wrote = true;
    return st;
}

QZStatus fileFlush(QZFioFile *pf) {
    File *f = reinterpret_cast<File *>(pf);
    return f ? push(f) : QZ_E_INVALID;
}

// The file is released even when the last push fails, so the caller must not use or close it again
// whatever status comes back.
QZStatus fileClose(QZFioFile *pf) {
    File *f = reinterpret_cast<File *>(pf);
    if (!f) return QZ_E_INVALID;
    QZStatus st = push(f);
    QZPool *pool = f->ext->pool;
    qzext::release(pool, f->pending);
    qzext::release(pool, f->name);
    f->pub.Write = nullptr;
    pool->qzmRelease(pool, f);
    return st;
}

uint8_t fileHasData(QZFioFile *pf) {
    File *f = reinterpret_cast<File *>(pf);
    return f && f->wrote ? 1 : 0;
}

QZFioFile *openFile(QZExtFileIO *x, const QZFioParms *parms) {
    Ext *e = reinterpret_cast<Ext *>(x);
    if (!e || !parms || !parms->output) return nullptr;
    if (parms->mode != QZFIO_MODE_WRITE && parms->mode != QZFIO_MODE_APPEND) return nullptr;
    // A length of 0 or less means that the name is 0-terminated and has to be measured.
    uint64_t nameLength = parms->outputLength > 0 ? uint64_t(parms->outputLength) : qzext::qzlen(parms->output);
    if (nameLength == 0 || nameLength > kMaxName) return nullptr;
    uint64_t capacity = parms->bufferChars ? parms->bufferChars : kDefaultBuffer;
    if (capacity > kMaxBuffer) capacity = kMaxBuffer;
    QZPool *pool = e->pool;
    File *f = qzext::allocZero<File>(pool);
    if (!f) return nullptr;
    f->ext = e;
    f->name = static_cast<QZChar *>(pool->qzmAlloc(pool, nameLength * sizeof(QZChar), 0));
    f->pending = static_cast<QZChar *>(pool->qzmAlloc(pool, capacity * sizeof(QZChar), 0));
    if (f->name) {
        for (uint64_t i = 0; i < nameLength; ++i) f->name[i] = parms->output[i];
        f->nameLength = nameLength;
    }
    f->capacity = capacity;
    // Opening for writing starts the output empty; appending makes it exist.
    uint32_t op = parms->mode == QZFIO_MODE_WRITE ? QZ_MEMFILE_TRUNCATE : QZ_MEMFILE_APPEND;
    // Both allocations are checked here, before the request that needs the copied name. An output
    // the kernel refuses yields no file.
    if (!f->name || !f->pending || request(f, op, nullptr, 0) != QZ_OK) {
        qzext::release(pool, f->pending);
        qzext::release(pool, f->name);
        pool->qzmRelease(pool, f);
        return nullptr;
    }
    f->pub.Write = fileWrite;
    f->pub.Flush = fileFlush;
    f->pub.Close = fileClose;
    f->pub.HasData = fileHasData;
    return &f->pub;
}

// Files still open when the record ends go with its pool.
QZStatus destroyExt(QZExtension *h) {
    Ext *e = reinterpret_cast<Ext *>(h);
    if (!e) return QZ_E_INVALID;
    qzext::endRecord(e);
    return QZ_OK;
}

}  // namespace

QZEXT_ENTRY QZExtension *qzfileio(QZHandle *h, QZJnl *jnl) {
    Ext *e = qzext::newRecord<Ext>(h, jnl, U"qzfileio Pool", "qzfileio", destroyExt);
    if (!e) return nullptr;
    e->pub.qzfioOpen = openFile;
    return &e->pub.head;
}
