// The "qznlsudb" extension: the Unicode character database that the kernel's
// NLS service asks for case mappings and character classes of characters
// beyond ASCII. Its answers are exported by name; the record carries nothing
// else. Everything here is stateless and may be called from any thread.
#include <new>

#include "ext_common.h"
#include <udb_icu.h>

namespace {

QZStatus destroyRecord(QZExtension *e) {
    delete e;
    return QZ_OK;
}

}  // namespace

// (nls, code point, class bit set): 1 when the character's category is in the set.
QZEXT_ENTRY QZBoolean qznlsudbClassTest(QZNls *, uint32_t codePoint, uint32_t bits) {
    return udb::classTest(codePoint, bits) ? 1 : 0;
}

QZEXT_ENTRY uint32_t qznlsudbToLower(QZNls *, uint32_t codePoint) { return udb::toLower(codePoint); }
QZEXT_ENTRY uint32_t qznlsudbToUpper(QZNls *, uint32_t codePoint) { return udb::toUpper(codePoint); }

QZEXT_ENTRY QZExtension *qznlsudb(QZHandle *h, QZJnl *) {
    if (!h) return nullptr;
    QZExtension *e = new (std::nothrow) QZExtension();
    if (!e) return nullptr;
    qzext::initHead(e, h, "qznlsudb", destroyRecord);
    return e;
}
