// The native package hash (being written): no methods yet.
#include "native_internal.h"

namespace vx4n {
void hashRows(std::vector<Row> &) {}
void hashSymbols(std::vector<Symbol> &) {}

}  // namespace vx4n
