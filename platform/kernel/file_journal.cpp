// File journals (qzJnlCreateFile): a journal over an output opened through the
// I/O extension that the caller names, and the kernel's memory outputs that
// stand in for files: nothing is written to disk; each output is QZChar text
// kept per kernel and name until the kernel ends.
#include <qzext_fileio.h>

#include "core_internal.h"
#include "qzformat.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace qzk {

// One mutex guards the whole map, so requests on different outputs of a kernel also wait for each
// other.
struct MemFiles {
    std::mutex mu;
    std::map<std::u32string, std::u32string> outputs;
};

namespace {

// One output stops growing here; what comes beyond it is dropped.
constexpr size_t kMaxOutputChars = size_t(16) << 20;
// Formatting buffers start at 256 characters and double, so eight doublings land exactly on this
// limit: 256 * 2^8 = 65536.
constexpr size_t kMaxLineChars = size_t(1) << 16;
constexpr size_t kMaxNameChars = 255;

// Owns `file` and holds one use of `ext`; fjDestroy gives both back. `name` must not change after
// creation, because the public name field points into its storage.
struct FileJournal {
    QZFileJnl pub;  // first: the object is passed as QZJnl* and QZFileJnl*
    QZHandle *handle;
    QZExtension *ext;
    QZFioFile *file;
    std::mutex mu;
    std::string name;
};

// Valid only for journals made by fileJournalCreate, since the cast relies on `pub` being the
// first member.
FileJournal *asFile(QZJnl *j) { return reinterpret_cast<FileJournal *>(j); }

// Formats through produce(out, capacity), growing the buffer until the text
// fits or reaches kMaxLineChars, then writes it as one line.
template <class Produce>
QZStatus writeFormatted(FileJournal *f, Produce &&produce) {
    try {
        std::vector<QZChar> buf(256);
        FormatResult r{};
        // A 600-character text is cut at 256 and at 512 and fits at 1024. At 65536 the loop ends
        // even if the text is still cut, and the shortened line is written with no special status.
        for (;;) {
            r = produce(buf.data(), buf.size());
            if (!r.cut || buf.size() >= kMaxLineChars) break;
            buf.resize(buf.size() * 2);
        }
        // The text was built in a buffer local to this call, so the lock is needed only around the
        // write, where it keeps lines of several threads apart.
        std::lock_guard<std::mutex> g(f->mu);
        return f->file->Write(f->file, buf.data(), r.written, QZFIO_WRITE_EOL);
    } catch (const std::bad_alloc &) {
        return QZ_E_NOMEM;
    }
}

QZStatus fjDestroy(QZJnl *j) {
    if (!j) return QZ_E_INVALID;
    FileJournal *f = asFile(j);
    // The file was opened through the extension, so it is closed before the extension is released.
    // The object is freed whatever Close returns. No lock is taken here: this must be the last
    // call on the journal, with no other one still running.
    QZStatus st = f->file->Close(f->file);
    f->ext->Release(f->ext);
    f->pub.jnl.magic = 0;
    delete f;
    objectDestroyed(kJournal);
    return st;
}

QZStatus fjFlush(QZJnl *j) {
    if (!j) return QZ_E_INVALID;
    FileJournal *f = asFile(j);
    std::lock_guard<std::mutex> g(f->mu);
    return f->file->Flush(f->file);
}

QZStatus fjMessageToBuf(QZJnl *j, const QZChar *format, int64_t formatLength, QZChar *buffer, uint64_t capacity,
                        uint64_t *lengthOut, va_list args) {
    // Cleared before the checks, so a refused call reports length 0. Only the caller's buffer is
    // filled, which is why the journal's lock is not needed.
    if (lengthOut) *lengthOut = 0;
    if (!j || !format || !buffer || capacity == 0) return QZ_E_INVALID;
    FormatResult r = formatInto(buffer, capacity, format, formatLength, args);
    if (lengthOut) *lengthOut = r.written;
    return r.cut ? QZ_NLS_CUT : QZ_OK;
}

// The severity parameter is ignored; the written line does not carry it.
QZStatus fjMessageToJnl(QZJnl *j, uint32_t, const QZChar *format, int64_t formatLength, va_list args) {
    if (!j || !format) return QZ_E_INVALID;
    return writeFormatted(asFile(j), [&](QZChar *out, size_t cap) {
        return formatInto(out, cap, format, formatLength, args);
    });
}

QZStatus fjStatusToBuf(QZJnl *j, int64_t status, QZChar *buffer, uint64_t capacity, uint64_t *lengthOut,
                       va_list args) {
    if (lengthOut) *lengthOut = 0;
    if (!j || !buffer || capacity == 0) return QZ_E_INVALID;
    // Only the low 32 bits of the status count: a sign-extended 0xFFFFFFFF80000005 is looked up as
    // 0x80000005.
    FormatResult r = statusInto(buffer, capacity, static_cast<uint32_t>(status), args);
    if (lengthOut) *lengthOut = r.written;
    return r.cut ? QZ_NLS_CUT : QZ_OK;
}

QZStatus fjStatusToJnl(QZJnl *j, uint32_t, int64_t status, va_list args) {
    if (!j) return QZ_E_INVALID;
    return writeFormatted(asFile(j), [&](QZChar *out, size_t cap) {
        return statusInto(out, cap, static_cast<uint32_t>(status), args);
    });
}

// A file neither merges other journals nor replays into sinks.
QZStatus fjConcat(QZJnl *, QZJnl *, uint8_t) { return QZ_E_UNSUPPORTED; }
QZStatus fjTee(QZJnl *, QZJnl *, uint64_t) { return QZ_E_UNSUPPORTED; }
QZStatus fjConfig(QZJnl *, uint32_t, uint64_t, void *, uint64_t, uint32_t, uint32_t, uint8_t, uint64_t) {
    return QZ_E_UNSUPPORTED;
}
void *fjGetLocale(QZJnl *) { return nullptr; }
QZStatus fjRegisterJnlP(QZJnl *, QZJnl *) { return QZ_E_UNSUPPORTED; }

uint8_t fjHasData(QZJnl *j) {
    if (!j) return 0;
    FileJournal *f = asFile(j);
    std::lock_guard<std::mutex> g(f->mu);
    return f->file->HasData(f->file) ? 1 : 0;
}

QZStatus fjWrite(QZFileJnl *fj, const QZChar *text, uint64_t length, uint32_t flags) {
    // Null text is accepted only together with length 0. The flags reach the extension unchanged,
    // so a line end is requested only if the caller asks for it, unlike in writeFormatted.
    if (!fj || (!text && length)) return QZ_E_INVALID;
    FileJournal *f = reinterpret_cast<FileJournal *>(fj);
    std::lock_guard<std::mutex> g(f->mu);
    return f->file->Write(f->file, text, length, flags);
}

// A length of zero or below means that the text is terminated and gets measured, so `text` must
// not be null.
size_t textLength(const QZChar *text, int64_t length) {
    return length > 0 ? static_cast<size_t>(length) : qzlen(text);
}

}  // namespace

// Returns null on any failure, after giving back whatever was acquired up to that point. The
// caller ends a successful journal through its Destroy slot.
QZJnl *fileJournalCreate(QZHandle *h, const void *ioArgs, const char *name) {
    const auto *io = static_cast<const QZIOArgs *>(ioArgs);
    if (!h || !io || !io->extension || !io->parms || !h->qzExtensionLoad) return nullptr;
    size_t extLength = textLength(io->extension, io->extensionLength);
    if (extLength == 0 || extLength > kMaxNameChars) return nullptr;
    if (injectCreateFailure()) return nullptr;
    QZExtension *ext = h->qzExtensionLoad(h, io->extension, static_cast<int64_t>(extLength), nullptr);
    if (!ext) return nullptr;
    // Only an I/O extension has the open operation; any other record is refused.
    auto *fio = reinterpret_cast<QZExtFileIO *>(ext);
    QZFioFile *file = nullptr;
    // The name is compared before qzfioOpen is read, because the record of another extension need
    // not have that field at all.
    if (ext->name && std::string(ext->name) == "qzfileio" && fio->qzfioOpen) file = fio->qzfioOpen(fio, io->parms);
    FileJournal *f = file ? new (std::nothrow) FileJournal() : nullptr;
    if (f && name) {
        try {
            f->name = name;
        } catch (const std::bad_alloc &) {
            delete f;
            f = nullptr;
        }
    }
    // Common exit for a refused extension, a failed open and a failed allocation. `f` is already
    // null here, and the file, if open, is closed before its extension is released.
    if (!f) {
        if (file) file->Close(file);
        ext->Release(ext);
        return nullptr;
    }
    f->handle = h;
    f->ext = ext;
    f->file = file;
    QZJnl &s = f->pub.jnl;
    s.magic = QZ_MAGIC_NEVO;
    s.name = name ? reinterpret_cast<uint64_t>(f->name.c_str()) : 0;
    s.Destroy = fjDestroy;
    s.Flush = fjFlush;
    s.MessageToBuf = fjMessageToBuf;
    s.MessageToJnl = fjMessageToJnl;
    s.StatusToBuf = fjStatusToBuf;
    s.StatusToJnl = fjStatusToJnl;
    s.Concat = fjConcat;
    s.Tee = fjTee;
    s.HasData = fjHasData;
    s.Config = fjConfig;
    s.GetLocale = fjGetLocale;
    s.unnamed = nullptr;
    s.RegisterJnlP = fjRegisterJnlP;
    f->pub.Write = fjWrite;
    // Counted only once nothing can fail any more, so that each count is matched by the one in
    // fjDestroy.
    objectCreated(kJournal);
    return &s;
}

MemFiles *memFilesCreate() { return new (std::nothrow) MemFiles(); }

void memFilesDestroy(MemFiles *m) { delete m; }

QZStatus memFileRequest(HandleImpl *h, const QZMemFileRequest *r) {
    if (!h->files || !r->name || r->nameLength == 0 || r->nameLength > kMaxNameChars || (!r->text && r->length))
        return QZ_E_INVALID;
    if (r->op != QZ_MEMFILE_TRUNCATE && r->op != QZ_MEMFILE_APPEND) return QZ_E_INVALID;
    try {
        std::u32string key(r->name, r->nameLength);
        std::lock_guard<std::mutex> g(h->files->mu);
        // The lookup creates a missing output, so truncating an unknown name leaves an empty
        // output that memFileText then finds with length 0.
        std::u32string &out = h->files->outputs[key];
        if (r->op == QZ_MEMFILE_TRUNCATE) {
            out.clear();
            return QZ_OK;
        }
        // Testing the size first keeps the subtraction from wrapping. With 6 characters of room,
        // an append of 10 stores the first 6 and still returns QZ_OK.
        size_t room = out.size() < kMaxOutputChars ? kMaxOutputChars - out.size() : 0;
        out.append(r->text, r->length < room ? r->length : room);
    } catch (const std::bad_alloc &) {
        return QZ_E_NOMEM;
    }
    return QZ_OK;
}

// Test hook: the output as UTF-8, or SIZE_MAX when there is none of that name.
size_t memFileText(HandleImpl *h, const char *name, char *buf, size_t capacity) {
    if (!h || !h->files || !name) return SIZE_MAX;
    std::string utf8;
    try {
        std::u32string key;
        // Each byte becomes one character of the key without UTF-8 decoding, so an ASCII name
        // matches the same name given as QZChar text.
        for (const char *p = name; *p; ++p) key.push_back(static_cast<unsigned char>(*p));
        std::lock_guard<std::mutex> g(h->files->mu);
        auto it = h->files->outputs.find(key);
        if (it == h->files->outputs.end()) return SIZE_MAX;
        appendUtf8(utf8, it->second.data(), it->second.size());
    } catch (const std::bad_alloc &) {
        return SIZE_MAX;
    }
    if (buf && capacity) {
        // One byte is kept for the terminator: 10 bytes of text with capacity 5 copy 4 and a zero.
        // The return value is still 10, which tells the caller that the text was cut.
        size_t n = utf8.size() < capacity - 1 ? utf8.size() : capacity - 1;
        std::memcpy(buf, utf8.data(), n);
        buf[n] = 0;
    }
    return utf8.size();
}

}  // namespace qzk
