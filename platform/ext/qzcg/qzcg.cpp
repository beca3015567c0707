// C code generation and in-memory compilation. For now only the extension
// record: the code builder arrives with C modules.
#include <qzkernel.h>

#include <cstdlib>
#include <new>

namespace {

QZStatus version(QZExtension *, uint64_t *major, uint64_t *minor, uint64_t *patch) {
    if (major) *major = 1;
    if (minor) *minor = 0;
    if (patch) *patch = 0;
    return QZ_OK;
}

QZStatus destroy(QZExtension *ext) {
    delete ext;
    return QZ_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) QZExtension *qzcg(QZHandle *h, QZJnl *) {
    QZExtension *ext = new (std::nothrow) QZExtension();
    if (!ext) return nullptr;
    ext->magic = QZ_MAGIC_NEVO;
    ext->name = "qzcg";
    ext->GetReqVersion = version;
    ext->GetVersion = version;
    ext->handle = h;
    ext->Destroy = destroy;
    return ext;
}
