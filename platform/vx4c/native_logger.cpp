// The native package logger (being written): no methods yet.
#include "native_internal.h"

namespace vx4n {
void loggerRows(std::vector<Row> &) {}
void loggerSymbols(std::vector<Symbol> &) {}

}  // namespace vx4n
