// Replaying a journal's lines into a caller's buffer or a per-line callback:
// a temporary line sink is attached to the journal for one Flush.
#include <qzks_jnl.h>
#include <qzks_kernel.h>

#include <cstring>

namespace {

constexpr uint64_t kMagicNevo = 0x6f76656eu;  // "nevo"
constexpr uint64_t kLocalArea = 1000;         // bytes of a line that misses the buffer
constexpr int32_t kCeiUtf8 = 20;
constexpr int32_t kCeiQZChar = 27;
constexpr int32_t kCeiLatin1 = 62;

// The sink's head must be the kernel's line-sink shape; the rest is ours.
struct JnlLineSink {
    QZJnlSinkHead head;
    QZJnlLineCallback callback;
    void *buffer;
    uint64_t capacity;
    uint64_t used;
    void *context;
    QZTP *tp;
    uint64_t zero;
    QZChar *qzBuffer;
    int32_t sessionCei;
};
static_assert(offsetof(JnlLineSink, head) == 0, "the sink starts with the kernel's head");

JnlLineSink *asSink(QZJnlSinkHead *s) { return reinterpret_cast<JnlLineSink *>(s); }

QZStatus sinkNothing(QZJnlSinkHead *) { return QZ_OK; }

QZStatus sinkWrite(QZJnlSinkHead *s, const uint8_t *bytes, uint64_t length) {
    JnlLineSink *k = asSink(s);
    if (k->buffer != nullptr && k->used + length <= k->capacity) {
        std::memcpy(static_cast<uint8_t *>(k->buffer) + k->used, bytes, length);
        k->used += length;
    } else if (k->callback != nullptr) {
        k->callback(k->context, bytes, static_cast<int64_t>(length));
    }
    return QZ_OK;
}

// Transcodes one line into target (room bytes, zero-filled); answers the bytes
// written. Without a pipeline, or when it fails, each character keeps its low
// eight bits, never past the room.
uint64_t lineToBytes(JnlLineSink *k, const QZChar *line, uint64_t n, uint8_t *target, uint64_t room) {
    if (k->tp != nullptr) {
        QZTPOptions options{};
        options.flags = 1;  // cut at a character boundary rather than fail
        uint64_t written = 0;
        QZStatus st = k->tp->qznlsTranscodeByTP(k->tp, line, n * sizeof(QZChar), target, room, &written, &options);
        if (st == QZ_OK || st == QZ_NLS_CUT) return written < room ? written : room;
    }
    uint64_t m = n < room ? n : room;
    for (uint64_t i = 0; i < m; ++i) target[i] = static_cast<uint8_t>(line[i] & 0xFFu);
    return m;
}

QZStatus sinkWriteLine(QZJnlSinkHead *s, const QZChar *line, uint64_t n) {
    JnlLineSink *k = asSink(s);
    if (n == 0 || line == nullptr) return QZ_OK;
    uint64_t estimate = n;
    if (k->tp != nullptr) {
        QZNls *nls = Exported_QZHandle != nullptr ? Exported_QZHandle->nls : nullptr;
        uint64_t bytes = 0;
        if (nls != nullptr && nls->qznlsByteEstimate != nullptr &&
            nls->qznlsByteEstimate(nls, kCeiQZChar, line, n * sizeof(QZChar), k->tp->targetCei, &bytes) == QZ_OK)
            estimate = bytes;
        else
            estimate = n * 4;
    }
    if (k->buffer != nullptr && k->used + estimate + 1 <= k->capacity) {
        uint8_t *target = static_cast<uint8_t *>(k->buffer) + k->used;
        uint64_t room = k->capacity - k->used;
        std::memset(target, 0, room);
        // Keep one byte for the newline.
        uint64_t written = lineToBytes(k, line, n, target, room - 1);
        target[written] = '\n';
        k->used += written + 1;
        return QZ_OK;
    }
    uint8_t local[kLocalArea];
    std::memset(local, 0, sizeof local);
    uint64_t written = lineToBytes(k, line, n, local, kLocalArea - 1);
    if (k->callback != nullptr) k->callback(k->context, local, static_cast<int64_t>(written));
    return QZ_OK;
}

QZStatus sinkWriteLineQZChar(QZJnlSinkHead *s, const QZChar *line, uint64_t n) {
    JnlLineSink *k = asSink(s);
    if (n == 0 || line == nullptr) return QZ_OK;
    if (k->qzBuffer != nullptr && k->used + n + 1 <= k->capacity) {
        std::memcpy(k->qzBuffer + k->used, line, n * sizeof(QZChar));
        k->qzBuffer[k->used + n] = U'\n';
        k->used += n + 1;
    } else if (k->callback != nullptr) {
        k->callback(k->context, line, static_cast<int64_t>(n));
    }
    return QZ_OK;
}

int32_t sessionEncoding() {
    QZHandle *h = Exported_QZHandle;
    if (h == nullptr) return kCeiLatin1;
    int64_t cei = 0;
    uint64_t length = sizeof cei;
    if (h->qzNameValueGet != nullptr &&
        h->qzNameValueGet(h, U"QZNLS.YRM_SESSION_CEI", 21, 3, &cei, &length) == QZ_OK && cei > 0)
        return static_cast<int32_t>(cei);
    int32_t session = 0;
    if (h->nls != nullptr && h->nls->qznlsGetSessionEncoding != nullptr &&
        h->nls->qznlsGetSessionEncoding(h->nls, &session) == QZ_OK && session > 0)
        return session;
    return kCeiLatin1;
}

}  // namespace

extern "C" int32_t qzjnltobuf(QZJnl *source, void *buffer, uint64_t *capacity, QZJnlLineCallback callback,
                              void *context, uint32_t flags) {
    if (source == nullptr || source->Config == nullptr || source->Flush == nullptr) return 1;
    JnlLineSink sink;
    std::memset(&sink, 0, sizeof sink);
    sink.head.magic = kMagicNevo;
    sink.head.Destroy = sinkNothing;
    sink.head.Flush = sinkNothing;
    sink.head.Write = sinkWrite;
    sink.callback = callback;
    sink.capacity = capacity != nullptr ? *capacity : 0;
    sink.context = context;
    sink.sessionCei = sessionEncoding();
    if (flags & QZJNLTOBUF_QZCHAR) {
        sink.head.WriteLine = sinkWriteLineQZChar;
        sink.qzBuffer = static_cast<QZChar *>(buffer);
    } else {
        sink.head.WriteLine = sinkWriteLine;
        sink.buffer = buffer;
        QZNls *nls = Exported_QZHandle != nullptr ? Exported_QZHandle->nls : nullptr;
        if (nls != nullptr && nls->qznlsTPCreateFromQZChar != nullptr)
            sink.tp = nls->qznlsTPCreateFromQZChar(nls, (flags & QZJNLTOBUF_UTF8) ? kCeiUtf8 : sink.sessionCei, 0,
                                                  nullptr);
    }
    if (source->Config(source, QZ_JNL_CFG_SINK, 0, &sink.head, 0, 0, 0, 0, 0) != QZ_OK) {
        if (sink.tp != nullptr) sink.tp->qznlsTPDestroy(sink.tp);
        return 1;
    }
    source->Flush(source);
    source->Config(source, QZ_JNL_CFG_SINK, 0, nullptr, 0, 0, 0, 0, 0);
    if (sink.tp != nullptr) sink.tp->qznlsTPDestroy(sink.tp);
    if (capacity != nullptr) *capacity = sink.used;
    return 0;
}
