// Placeholder until kernel journals land.
#include "kernel_internal.h"
namespace qzk {
QZJnl *journalCreate(QZHandle *, const QZJnlParms *, uint64_t, const QZChar *) { return nullptr; }
}  // namespace qzk
