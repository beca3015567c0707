// Private layout of table-services handles and what the parts of qzedcm call
// in one another: handles.cpp (records, attributes, diagnostics, freeing),
// driver_odbc.cpp (the database driver over ODBC), driver_none.cpp (the
// driver of handles no database backs), qzedcm.cpp (the extension record).
#pragma once
#include <qzext_edcm.h>

#include "ext_common.h"

namespace edcm {

constexpr uint32_t kMaxDiag = 4;      // records kept per handle; later ones are dropped
constexpr uint32_t kDiagText = 255;   // characters of one record's text

struct DiagRec {
    QZChar state[5];
    int32_t native;
    uint32_t length;
    QZChar text[kDiagText + 1];
};

struct Ext;

struct Handle {
    QZTSHandle pub;
    qzext::Link link;  // in the record's list of live handles
    qzext::Mutex mutex;
    uint32_t pairCount;
    uint32_t children;  // environment: live connections; connection: live statements (under Ext::mutex)
    bool connected;
    QZStatus lastStatus;
    uint32_t diagCount;
    DiagRec diags[kMaxDiag];
    // attributes
    QZJnl *journal;
    uint32_t odbcVersion;
    uint32_t accessMode;
    uint32_t autocommit;
    uint32_t loginTimeout;
    uint32_t connectionTimeout;
    uint32_t txnIsolation;
    QZChar *catalog;  // NULL: empty
    uint32_t catalogLength;
    // then pairCount primary pairs and pairCount fallback pairs
    QZTSPair *primaryPairs() { return reinterpret_cast<QZTSPair *>(this + 1); }
    QZTSPair *fallbackPairs() { return primaryPairs() + pairCount; }
};

struct Ext {
    QZExtEdcm pub;
    QZPool *pool;
    qzext::Mutex mutex;  // the list of handles and the children counts
    qzext::Link handles;
};

inline Handle *impl(QZTSHandle *h) { return reinterpret_cast<Handle *>(h); }
inline Ext *extOf(Handle *h) { return reinterpret_cast<Ext *>(h->pub.ext); }

// The handle when it lives and is of that kind (1, 2 or 3), else NULL.
Handle *live(QZTSHandle *h, uint32_t kind);
uint32_t pairsFor(uint32_t kind);

// ---- diagnostics (handles.cpp); callers hold the handle's mutex ----
void clearDiag(Handle *h);
void postDiag(Handle *h, const char *state, int32_t native, const char *text);
// A record whose text is UTF-8 of n bytes, taken as it is (no prefix).
void postDiagUtf8(Handle *h, const char *state, int32_t native, const char *text, size_t n);
// Decodes UTF-8 (bad sequences become U+FFFD); answers the characters written.
uint32_t utf8ToQZ(const char *in, size_t n, QZChar *out, uint32_t capacity);
// Starts an operation: clears the records. finish() remembers and answers the status.
void begin(Handle *h);
QZStatus finish(Handle *h, QZStatus st);
QZStatus fail(Handle *h, const char *state, const char *text, QZStatus st = QZTS_ERROR, int32_t native = 0);

// Copies a text into a get buffer (bytes, 0-terminated); cut text answers
// QZTS_SUCCESS_WITH_INFO, with an "01004" record when h is given.
QZStatus writeText(Handle *h, const QZChar *text, uint32_t n, void *buffer, int32_t bufferLength,
                   int32_t *lengthOut);

// ---- handles (handles.cpp) ----
// A handle of the driver; an ODBC handle that cannot be made leaves it with
// the driver "none". native: the ODBC statement a statement handle wraps.
Handle *makeHandle(Ext *ext, uint32_t kind, Handle *parent, const QZTSDriver *driver, void *native = nullptr);
// Frees after the checks of QZTSDriver.Release (force: disconnect a connection first).
QZStatus freeHandle(Handle *h, bool force);
// Frees without checks; the caller holds Ext::mutex and has unlinked the handle.
void destroyHandle(Handle *h);
// Keeps the connection text with its passwords blotted out.
QZStatus rememberConnStr(Handle *h, const QZChar *in, int32_t inLength);
void installFallback(Handle *h);
// The fallback attribute setter (begins and finishes its own operation).
QZStatus setAttrOp(void *context, int32_t attribute, const void *value, int32_t length);

// ---- the ODBC driver (driver_odbc.cpp) ----
extern const QZTSDriver kOdbcDriver;
// Makes (environment, connection) or takes (statement) the ODBC handle and
// installs the driver's pairs; false when the ODBC handle cannot be made.
bool attachOdbc(Handle *h, void *native);
// Frees the ODBC handle (a connection is disconnected first).
void detachOdbc(Handle *h);
// Frees a statement's ODBC handle under its connection's mutex, then its own;
// the caller holds neither.
void releaseStatement(Handle *h);

// ---- the driver "none" (driver_none.cpp) ----
extern const QZTSDriver kNoneDriver;
void installNone(Handle *h);

}  // namespace edcm
