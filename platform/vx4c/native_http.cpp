// The native package http (being written): no methods yet.
#include "native_internal.h"

namespace vx4n {
void httpRows(std::vector<Row> &) {}
void httpSymbols(std::vector<Symbol> &) {}
bool httpGlobalInit() { return true; }
}  // namespace vx4n
