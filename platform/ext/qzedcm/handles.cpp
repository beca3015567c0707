// Handle records and what table services do themselves on every handle:
// attributes, diagnostic records, the blotted connection text and freeing.
//
// Locks: each handle has a recursive mutex around its operations; the
// record's mutex guards the list of handles and the children counts. A
// handle's mutex may be held while the record's is taken, never the reverse.
#include "edcm_internal.h"

namespace edcm {

namespace {

constexpr uint32_t kDefaultOdbcVersion = 3;
constexpr uint32_t kDefaultTxnIsolation = 2;  // read committed

// Integer attributes go out as four bytes, by memcpy, so the buffer needs no alignment. No buffer
// length comes in, so the caller must have room for the four bytes. A null buffer is an error
// here, unlike in writeText, which then answers the length alone.
QZStatus writeInt(Handle *h, uint32_t value, void *buffer, int32_t *lengthOut) {
    if (!buffer) return fail(h, "HY009", "Invalid use of null pointer");
    memcpy(buffer, &value, sizeof value);
    if (lengthOut) *lengthOut = int32_t(sizeof value);
    return QZTS_SUCCESS;
}

// Like writeInt with the pointer itself as the value: the caller gets the address, not what it
// points at, and a length of sizeof(void *).
QZStatus writePointer(Handle *h, void *value, void *buffer, int32_t *lengthOut) {
    if (!buffer) return fail(h, "HY009", "Invalid use of null pointer");
    memcpy(buffer, &value, sizeof value);
    if (lengthOut) *lengthOut = int32_t(sizeof value);
    return QZTS_SUCCESS;
}

// Integer attributes travel in the pointer argument itself, as in ODBC: the address is the number
// and is not followed. The low 32 bits are kept.
uint32_t intValue(const void *value) { return uint32_t(reinterpret_cast<uintptr_t>(value)); }

QZStatus badValue(Handle *h) { return fail(h, "HY024", "Invalid attribute value"); }

// The length counts characters, not bytes, or is QZTS_NTS for a text that ends with a 0. A null
// text with length 0 or QZTS_NTS empties the catalog; with another length it is an HY009 error.
// The caller holds the handle's mutex.
QZStatus setCatalog(Handle *h, const void *value, int32_t length) {
    const QZChar *text = static_cast<const QZChar *>(value);
    uint64_t n;
    if (!text) {
        if (length != 0 && length != QZTS_NTS) return fail(h, "HY009", "Invalid use of null pointer");
        n = 0;
    } else if (length == QZTS_NTS) {
        n = qzext::qzlen(text);
    } else if (length < 0) {
        return fail(h, "HY090", "Invalid string or buffer length");
    } else {
        n = uint64_t(length);
    }
    QZPool *pool = extOf(h)->pool;
    QZChar *copy = nullptr;
    // An empty catalog is kept as NULL with length 0; writeText copes with that because it copies
    // nothing when there are no characters.
    if (n) {
        copy = static_cast<QZChar *>(pool->qzmAlloc(pool, (n + 1) * sizeof(QZChar), 0));
        if (!copy) return fail(h, "HY001", "Memory allocation error");
        memcpy(copy, text, n * sizeof(QZChar));
        copy[n] = 0;
    }
    // The old text goes after the new copy is made, so a failed allocation leaves the catalog as
    // it was, and a value that points into the old catalog is still readable while it is copied.
    qzext::release(pool, h->catalog);
    h->catalog = copy;
    h->catalogLength = uint32_t(n);
    return QZTS_SUCCESS;
}

// ---- fallback operations: the context is the handle ------------------------------

QZStatus setAttr(void *context, int32_t attribute, const void *value, int32_t length) {
    // The context is the address of Handle::pub, the first member, so the cast gives back the
    // whole record.
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    // Clears the records of the operation before, so what getDiagRec reads afterwards belongs to
    // this call. finish at the end stores the status that getDiagField answers as the return code.
    begin(h);
    uint32_t v = intValue(value);
    QZStatus st = QZTS_SUCCESS;
    // The journal is accepted whatever the kind of handle, so it is tested before the attributes
    // split by kind. The handle keeps the pointer without owning it: destroyHandle leaves the
    // journal alone.
    if (attribute == QZTS_ATTR_JOURNAL) {
        h->journal = static_cast<QZJnl *>(const_cast<void *>(value));
    } else if (h->pub.kind == QZTS_HANDLE_ENV) {
        switch (attribute) {
        case QZTS_ATTR_ODBC_VERSION:
            if (v == 2 || v == 3) h->odbcVersion = v;
            else st = badValue(h);
            break;
        case QZTS_ATTR_OUTPUT_NTS:
            if (v != 1) st = badValue(h);  // texts always end with a 0
            break;
        default:
            st = fail(h, "HY092", "Invalid attribute/option identifier");
        }
    } else {
        switch (attribute) {
        case QZTS_ATTR_ACCESS_MODE:
            if (v <= 1) h->accessMode = v;
            else st = badValue(h);
            break;
        case QZTS_ATTR_AUTOCOMMIT:
            if (v <= 1) h->autocommit = v;
            else st = badValue(h);
            break;
        case QZTS_ATTR_LOGIN_TIMEOUT:
            h->loginTimeout = v;
            break;
        case QZTS_ATTR_CONNECTION_TIMEOUT:
            h->connectionTimeout = v;
            break;
        case QZTS_ATTR_TXN_ISOLATION:
            // One isolation bit at a time: 1, 2, 4 and 8 pass, while 3, which sets two bits, is
            // refused with HY024 and leaves the stored level unchanged.
            if (v == 1 || v == 2 || v == 4 || v == 8) h->txnIsolation = v;
            else st = badValue(h);
            break;
        case QZTS_ATTR_CURRENT_CATALOG:
            st = setCatalog(h, value, length);
            break;
        default:
            st = fail(h, "HY092", "Invalid attribute/option identifier");
        }
    }
    return finish(h, st);
}

QZStatus getAttr(void *context, int32_t attribute, void *buffer, int32_t bufferLength, int32_t *lengthOut) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    begin(h);
    QZStatus st;
    if (attribute == QZTS_ATTR_JOURNAL) {
        st = writePointer(h, h->journal, buffer, lengthOut);
    } else if (h->pub.kind == QZTS_HANDLE_ENV) {
        switch (attribute) {
        case QZTS_ATTR_ODBC_VERSION: st = writeInt(h, h->odbcVersion, buffer, lengthOut); break;
        // The setter accepts nothing but 1 for this attribute, so the answer is a constant and
        // needs no field.
        case QZTS_ATTR_OUTPUT_NTS: st = writeInt(h, 1, buffer, lengthOut); break;
        default: st = fail(h, "HY092", "Invalid attribute/option identifier");
        }
    } else {
        switch (attribute) {
        case QZTS_ATTR_ACCESS_MODE: st = writeInt(h, h->accessMode, buffer, lengthOut); break;
        case QZTS_ATTR_AUTOCOMMIT: st = writeInt(h, h->autocommit, buffer, lengthOut); break;
        case QZTS_ATTR_LOGIN_TIMEOUT: st = writeInt(h, h->loginTimeout, buffer, lengthOut); break;
        case QZTS_ATTR_CONNECTION_TIMEOUT: st = writeInt(h, h->connectionTimeout, buffer, lengthOut); break;
        case QZTS_ATTR_TXN_ISOLATION: st = writeInt(h, h->txnIsolation, buffer, lengthOut); break;
        case QZTS_ATTR_CURRENT_CATALOG:
            // bufferLength matters to this attribute alone, as the others have a fixed size. It
            // counts bytes, whereas the length given to setCatalog counts characters.
            st = writeText(h, h->catalog, h->catalogLength, buffer, bufferLength, lengthOut);
            break;
        default: st = fail(h, "HY092", "Invalid attribute/option identifier");
        }
    }
    return finish(h, st);
}

QZStatus getDiagRec(void *context, int32_t recNo, QZChar *sqlState, int32_t *native, QZChar *text,
                    int32_t capacity, int32_t *textLength) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    // Neither begin nor finish is called in this function: clearing the records would destroy what
    // the caller came to read, and the stored return code has to stay that of the operation being
    // examined.
    if (recNo < 1 || capacity < 0) return QZTS_ERROR;
    if (uint32_t(recNo) > h->diagCount) return QZTS_NO_DATA;
    const DiagRec &r = h->diags[recNo - 1];
    // Five characters are copied without a closing 0, so the caller must not treat the result as a
    // terminated text.
    if (sqlState) memcpy(sqlState, r.state, sizeof r.state);
    if (native) *native = r.native;
    if (textLength) *textLength = int32_t(r.length);
    if (!text || capacity == 0) return QZTS_SUCCESS;  // only the length asked for
    uint32_t n = r.length;
    QZStatus st = QZTS_SUCCESS;
    // The capacity counts characters and includes the closing 0. For a text of 10 characters, a
    // capacity of 11 takes all of it, while 10 takes nine and the 0 and answers
    // QZTS_SUCCESS_WITH_INFO; textLength says 10 in both cases.
    if (uint32_t(capacity) <= n) {
        n = uint32_t(capacity) - 1;
        st = QZTS_SUCCESS_WITH_INFO;
    }
    memcpy(text, r.text, n * sizeof(QZChar));
    text[n] = 0;
    return st;
}

QZStatus getDiagField(void *context, int32_t recNo, int32_t field, void *buffer, int32_t bufferLength,
                      int32_t *lengthOut) {
    Handle *h = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&h->mutex);
    if (recNo < 0) return QZTS_ERROR;
    // Record 0 is the header: the number of records and the status that finish stored last. Both
    // are four-byte values; another field is an error.
    if (recNo == 0) {
        uint32_t v;
        if (field == QZTS_DIAG_NUMBER) v = h->diagCount;
        else if (field == QZTS_DIAG_RETURNCODE) v = h->lastStatus;
        else return QZTS_ERROR;
        if (!buffer) return QZTS_ERROR;
        memcpy(buffer, &v, sizeof v);
        if (lengthOut) *lengthOut = int32_t(sizeof v);
        return QZTS_SUCCESS;
    }
    if (uint32_t(recNo) > h->diagCount) return QZTS_NO_DATA;
    const DiagRec &r = h->diags[recNo - 1];
    switch (field) {
    // The null handle keeps writeText from posting an 01004 record, which would add to the very
    // list being read. bufferLength is in bytes, so five characters and the 0 need 6 * 4 = 24.
    case QZTS_DIAG_SQLSTATE: return writeText(nullptr, r.state, 5, buffer, bufferLength, lengthOut);
    case QZTS_DIAG_MESSAGE_TEXT: return writeText(nullptr, r.text, r.length, buffer, bufferLength, lengthOut);
    case QZTS_DIAG_NATIVE:
        if (!buffer) return QZTS_ERROR;
        memcpy(buffer, &r.native, sizeof r.native);
        if (lengthOut) *lengthOut = int32_t(sizeof r.native);
        return QZTS_SUCCESS;
    default: return QZTS_ERROR;
    }
}

// The connection takes its environment's driver, so under an environment that fell back to "none"
// no ODBC connection is tried. The environment's mutex is held while makeHandle takes the
// record's, which is the permitted order. Errors are recorded on the environment, as there is no
// connection to carry them.
QZStatus allocConnection(void *context, QZTSHandle **out, uint64_t) {
    Handle *env = impl(static_cast<QZTSHandle *>(context));
    qzext::Guard g(&env->mutex);
    begin(env);
    if (!out) return finish(env, fail(env, "HY009", "Invalid use of null pointer"));
    *out = nullptr;
    Handle *dbc = makeHandle(extOf(env), QZTS_HANDLE_DBC, env, env->pub.driver);
    if (!dbc) return finish(env, fail(env, "HY001", "Memory allocation error"));
    *out = &dbc->pub;
    return finish(env, QZTS_SUCCESS);
}

// Freeing through the pairs is unforced: a handle that is still connected or has live children is
// refused with HY010.
QZStatus freeOp(void *context) { return freeHandle(impl(static_cast<QZTSHandle *>(context)), false); }

// Blots the value of every PWD= or PASSWORD= pair; values may be braced.
uint32_t blot(const QZChar *in, uint32_t n, QZChar *out) {
    static const QZChar kStars[] = U"********";
    // i counts what has been read and o what has been written. "UID=me;PWD=x;" becomes
    // "UID=me;PWD=********;". The output can be longer than the input, so the caller provides the
    // room, and it also adds the closing 0.
    uint32_t o = 0;
    uint32_t i = 0;
    while (i < n) {
        uint32_t keyStart = i;
        while (i < n && in[i] != '=' && in[i] != ';') ++i;
        // With no '=' before the ';' or the end there is nothing to blot, and the piece is copied
        // as it stands.
        if (i == n || in[i] == ';') {  // a piece without a value
            while (keyStart < i) out[o++] = in[keyStart++];
            if (i < n) out[o++] = in[i++];
            continue;
        }
        // Spaces around the keyword are left out of the comparison but still copied, so " pwd =x"
        // is recognised and keeps its spacing.
        uint32_t a = keyStart, b = i;
        while (a < b && in[a] == ' ') ++a;
        while (b > a && in[b - 1] == ' ') --b;
        // Letters a to z of the input are folded to capitals, so word must be given in capitals.
        // The length test keeps PWDX from matching PWD.
        auto is = [&](const char *word) {
            uint32_t len = uint32_t(strlen(word));
            if (b - a != len) return false;
            for (uint32_t k = 0; k < len; ++k) {
                QZChar c = in[a + k];
                if (c >= 'a' && c <= 'z') c -= 32;
                if (c != QZChar(word[k])) return false;
            }
            return true;
        };
        bool secret = is("PWD") || is("PASSWORD");
        ++i;  // past '='
        uint32_t valueStart = i;
        uint32_t v = i;
        while (v < n && in[v] == ' ') ++v;
        if (v < n && in[v] == '{') {  // braced: runs to the closing brace, "}}" standing for one
            ++v;
            while (v < n) {
                if (in[v] == '}') {
                    // Both characters are stepped over together. Otherwise the first would end the
                    // value, and in "{a}};b}" the ';' inside the braces would be taken for the end
                    // of the pair, letting "b}" through in the clear.
                    if (v + 1 < n && in[v + 1] == '}') {
                        v += 2;
                        continue;
                    }
                    ++v;
                    break;
                }
                ++v;
            }
        }
        while (v < n && in[v] != ';') ++v;
        while (keyStart < valueStart) out[o++] = in[keyStart++];
        if (secret) {
            // Eight stars whatever the value's length, so the result does not tell how long the
            // password was. They replace the braces too, and an empty value also gets them.
            for (uint32_t k = 0; k < 8; ++k) out[o++] = kStars[k];
        } else {
            while (keyStart < v) out[o++] = in[keyStart++];
        }
        // Goes on behind the value, so an '=' or ';' inside braces is not read as the start of
        // another pair.
        i = v;
        if (i < n) out[o++] = in[i++];  // the ';'
    }
    return o;
}

}  // namespace

// setAttr sits in the unnamed namespace; this wrapper makes it callable from the other files.
QZStatus setAttrOp(void *context, int32_t attribute, const void *value, int32_t length) {
    return setAttr(context, attribute, value, length);
}

// ---- diagnostics -------------------------------------------------------------------

void clearDiag(Handle *h) { h->diagCount = 0; }

// A full list drops the new record, so the earliest four stay. The prefix takes 9 of the 255
// characters and leaves 246 for the text; the rest is cut. state must have five readable
// characters. Each byte of text becomes one character, so UTF-8 belongs in postDiagUtf8.
void postDiag(Handle *h, const char *state, int32_t native, const char *text) {
    if (h->diagCount >= kMaxDiag) return;
    DiagRec &r = h->diags[h->diagCount++];
    for (int i = 0; i < 5; ++i) r.state[i] = QZChar(state[i]);
    r.native = native;
    static const char kPrefix[] = "[qzedcm] ";
    uint32_t n = 0;
    for (const char *p = kPrefix; *p && n < kDiagText; ++p) r.text[n++] = QZChar(*p);
    for (const char *p = text; *p && n < kDiagText; ++p) r.text[n++] = QZChar(static_cast<unsigned char>(*p));
    r.text[n] = 0;
    r.length = n;
}

void postDiagUtf8(Handle *h, const char *state, int32_t native, const char *text, size_t n) {
    if (h->diagCount >= kMaxDiag) return;
    DiagRec &r = h->diags[h->diagCount++];
    for (int i = 0; i < 5; ++i) r.state[i] = QZChar(static_cast<unsigned char>(state[i]));
    r.native = native;
    // The capacity is that of the whole array with its closing 0, so at most 255 characters are
    // kept.
    r.length = utf8ToQZ(text, n, r.text, kDiagText + 1);
}

// Writes at most capacity - 1 characters and a closing 0; with a capacity of 0 it writes nothing,
// not even the 0. Text that does not fit is cut between characters, and the caller is not told.
uint32_t utf8ToQZ(const char *in, size_t n, QZChar *out, uint32_t capacity) {
    if (capacity == 0) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    uint32_t o = 0;
    size_t i = 0;
    while (i < n && o + 1 < capacity) {
        uint32_t c = p[i];
        // The lead byte gives the number of bytes that follow it; 4 marks a byte that cannot start
        // a sequence, such as a stray continuation byte.
        uint32_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // A sequence that would run past the end counts as bad: with n = 3 and a three-byte lead
        // at i = 1, i + extra is 3, and p[3] is not read.
        if (extra == 4 || (extra && i + extra >= n)) {
            out[o++] = 0xFFFD;
            ++i;
            continue;
        }
        // Strips the length bits from the lead byte. For E2 82 AC extra is 2, so c starts as 0xE2
        // & 0x0F = 2, then becomes 0x82 and finally 0x20AC, the euro sign.
        if (extra) c &= 0x3F >> extra;
        bool ok = true;
        for (uint32_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            out[o++] = 0xFFFD;
            // Moves on by one byte and not by the expected sequence, so a good character after a
            // broken lead survives: C3 41 gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        out[o++] = QZChar(c);
        i += extra + 1;
    }
    out[o] = 0;
    return o;
}

void begin(Handle *h) { clearDiag(h); }

QZStatus finish(Handle *h, QZStatus st) {
    h->lastStatus = st;
    return st;
}

// Posts the record and hands st back without storing it in lastStatus; the operation passes the
// result to finish for that.
QZStatus fail(Handle *h, const char *state, const char *text, QZStatus st, int32_t native) {
    postDiag(h, state, native, text);
    return st;
}

QZStatus writeText(Handle *h, const QZChar *text, uint32_t n, void *buffer, int32_t bufferLength,
                   int32_t *lengthOut) {
    if (bufferLength < 0) return h ? fail(h, "HY090", "Invalid string or buffer length") : QZTS_ERROR;
    // The full length in bytes, without the closing 0, goes out before the buffer is looked at, so
    // a caller can ask with a null buffer first and then allocate.
    if (lengthOut) *lengthOut = int32_t(n * sizeof(QZChar));
    if (!buffer) return QZTS_SUCCESS;
    uint32_t room = uint32_t(bufferLength) / sizeof(QZChar);
    // Not even the 0 fits, so nothing is written. Without this exit, room - 1 below would wrap
    // around.
    if (room == 0) {
        if (h) postDiag(h, "01004", 0, "String data, right truncated");
        return QZTS_SUCCESS_WITH_INFO;
    }
    QZChar *out = static_cast<QZChar *>(buffer);
    // One character is held back for the 0. With 10 characters and a buffer of 20 bytes, room is 5
    // and m is 4: four characters and the 0 are written, and lengthOut says 40.
    uint32_t m = n < room - 1 ? n : room - 1;
    if (m) memcpy(out, text, m * sizeof(QZChar));
    out[m] = 0;
    if (m == n) return QZTS_SUCCESS;
    if (h) postDiag(h, "01004", 0, "String data, right truncated");
    return QZTS_SUCCESS_WITH_INFO;
}

// ---- handles ----------------------------------------------------------------------------

uint32_t pairsFor(uint32_t kind) {
    switch (kind) {
    case QZTS_HANDLE_ENV: return QZTS_ENV_PAIRS;
    case QZTS_HANDLE_DBC: return QZTS_DBC_PAIRS;
    case QZTS_HANDLE_STMT: return QZTS_STMT_PAIRS;
    default: return 0;
    }
}

Handle *live(QZTSHandle *h, uint32_t kind) {
    // makeHandle sets the magic last and destroyHandle clears it first, so a handle that is half
    // made or being taken apart does not pass.
    if (!h || h->magic != QZTS_HANDLE_MAGIC || QZTS_KIND(h->kind) != kind) return nullptr;
    return impl(h);
}

void installFallback(Handle *h) {
    QZTSPair *p = h->fallbackPairs();
    void *ctx = &h->pub;
    // The context is the handle itself, which the operations above turn back with impl. Positions
    // not set here stay zero from the allocation, and dispatch answers QZTS_EMPTY_SLOT for them
    // unless the driver fills the primary pair.
    auto set = [&](uint32_t pos, void *fn) {
        p[pos].fn = fn;
        p[pos].context = ctx;
    };
    switch (h->pub.kind) {
    case QZTS_HANDLE_ENV:
        set(QZTS_ENV_ALLOC_HANDLE, reinterpret_cast<void *>(&allocConnection));
        set(QZTS_ENV_FREE_HANDLE, reinterpret_cast<void *>(&freeOp));
        set(QZTS_ENV_SET_ATTR, reinterpret_cast<void *>(&setAttr));
        set(QZTS_ENV_GET_ATTR, reinterpret_cast<void *>(&getAttr));
        set(QZTS_ENV_GET_DIAG_FIELD, reinterpret_cast<void *>(&getDiagField));
        set(QZTS_ENV_GET_DIAG_REC, reinterpret_cast<void *>(&getDiagRec));
        break;
    case QZTS_HANDLE_DBC:
        set(QZTS_DBC_SET_ATTR, reinterpret_cast<void *>(&setAttr));
        set(QZTS_DBC_GET_ATTR, reinterpret_cast<void *>(&getAttr));
        set(QZTS_DBC_GET_DIAG_FIELD, reinterpret_cast<void *>(&getDiagField));
        set(QZTS_DBC_GET_DIAG_REC, reinterpret_cast<void *>(&getDiagRec));
        set(QZTS_DBC_FREE_HANDLE, reinterpret_cast<void *>(&freeOp));
        break;
    case QZTS_HANDLE_STMT:
        set(QZTS_STMT_GET_DIAG_FIELD, reinterpret_cast<void *>(&getDiagField));
        set(QZTS_STMT_GET_DIAG_REC, reinterpret_cast<void *>(&getDiagRec));
        set(QZTS_STMT_FREE_STMT, reinterpret_cast<void *>(&freeOp));
        break;
    }
}

Handle *makeHandle(Ext *ext, uint32_t kind, Handle *parent, const QZTSDriver *driver, void *native) {
    uint32_t pairs = pairsFor(kind);
    // The Handle and its two arrays of pairs are one zeroed block, so a single release frees them
    // together.
    auto *h = qzext::allocZero<Handle>(ext->pool, 2 * pairs * sizeof(QZTSPair));
    if (!h) return nullptr;
    // Must come before fallbackPairs() is called, which finds its array by skipping pairCount
    // primary pairs.
    h->pairCount = pairs;
    h->pub.kind = kind;
    h->pub.primary = h->primaryPairs();
    h->pub.fallback = h->fallbackPairs();
    h->pub.driver = driver;
    h->pub.parent = parent ? &parent->pub : nullptr;
    h->pub.ext = &ext->pub;
    h->mutex.initRecursive();
    h->odbcVersion = kDefaultOdbcVersion;
    h->autocommit = 1;
    h->txnIsolation = kDefaultTxnIsolation;
    installFallback(h);
    // Failing to attach does not fail the call. pub.driver has to change along with the pairs,
    // because destroyHandle compares it to decide whether there is an ODBC handle to detach.
    if (driver != &kOdbcDriver || !attachOdbc(h, native)) {
        h->pub.driver = &kNoneDriver;
        installNone(h);
    }
    {
        // Listing the handle and counting it in its parent happen under one lock, so freeHandle
        // cannot see the one without the other.
        qzext::Guard g(&ext->mutex);
        qzext::listAdd(&ext->handles, &h->link);
        if (parent) ++parent->children;
    }
    __atomic_store_n(&h->pub.magic, QZTS_HANDLE_MAGIC, __ATOMIC_RELEASE);
    return h;
}

void destroyHandle(Handle *h) {
    QZPool *pool = extOf(h)->pool;
    // Cleared before the parts are freed, so that live() refuses the handle from here on.
    __atomic_store_n(&h->pub.magic, 0u, __ATOMIC_RELEASE);
    if (h->pub.driver == &kOdbcDriver) detachOdbc(h);
    qzext::release(pool, h->catalog);
    qzext::release(pool, const_cast<QZChar *>(h->pub.blottedConnStr));
    // The mutex lies inside the block released next, so it must not be held here; freeHandle lets
    // its guard go before it calls.
    h->mutex.destroy();
    pool->qzmRelease(pool, h);
}

// force lifts the check for an open connection but not the one for children, which is why
// destroyRecord zeroes the count before it calls. A refused handle stays in the list with its
// magic set.
QZStatus freeHandle(Handle *h, bool force) {
    Ext *ext = extOf(h);
    // A statement's ODBC handle goes while its connection is held, as every
    // statement operation holds it.
    if (h->pub.kind == QZTS_HANDLE_STMT && h->pub.driver == &kOdbcDriver) releaseStatement(h);
    {
        qzext::Guard g(&h->mutex);
        begin(h);
        if (h->connected) {
            if (!force) return finish(h, fail(h, "HY010", "Function sequence error"));
            auto disconnect = reinterpret_cast<QZTSDisconnectFn>(h->pub.primary[QZTS_DBC_DISCONNECT].fn);
            // The status of the disconnect is not looked at: the handle is marked as disconnected
            // and the freeing goes on.
            if (disconnect) disconnect(h->pub.primary[QZTS_DBC_DISCONNECT].context);
            h->connected = false;
        }
        bool busy;
        {
            qzext::Guard eg(&ext->mutex);
            // The count is read and the handle unlinked under one hold of the record's mutex, so
            // the count cannot change in between. The handle's own mutex is already held, in
            // keeping with the lock order.
            busy = h->children != 0;
            if (!busy) {
                qzext::listRemove(&h->link);
                if (h->pub.parent) --impl(h->pub.parent)->children;
            }
        }
        if (busy) return finish(h, fail(h, "HY010", "Function sequence error"));
    }
    destroyHandle(h);
    return QZTS_SUCCESS;
}

QZStatus rememberConnStr(Handle *h, const QZChar *in, int32_t inLength) {
    uint32_t n = inLength == QZTS_NTS ? uint32_t(qzext::qzlen(in)) : uint32_t(inLength);
    QZPool *pool = extOf(h)->pool;
    // Blotting turns "PWD=;" (5 characters) into 13 at most.
    uint64_t room = uint64_t(n) * 3 + 16;
    auto *text = static_cast<QZChar *>(pool->qzmAlloc(pool, room * sizeof(QZChar), 0));
    if (!text) return fail(h, "HY001", "Memory allocation error");
    uint32_t m = in ? blot(in, n, text) : 0;
    text[m] = 0;
    const QZChar *old = h->pub.blottedConnStr;
    // Readers take the text without a lock: an unchanged text is kept where it is.
    if (old && qzext::qzlen(old) == m && memcmp(old, text, m * sizeof(QZChar)) == 0) {
        pool->qzmRelease(pool, text);
        return QZTS_SUCCESS;
    }
    __atomic_store_n(&h->pub.blottedConnStr, text, __ATOMIC_RELEASE);
    qzext::release(pool, const_cast<QZChar *>(old));
    return QZTS_SUCCESS;
}

}  // namespace edcm
