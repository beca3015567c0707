// Placeholder until the NLS service lands.
#include "kernel_internal.h"
namespace qzk {
QZNls *nlsCreate(QZHandle *) { return nullptr; }
void nlsDestroy(QZNls *) {}
}  // namespace qzk
