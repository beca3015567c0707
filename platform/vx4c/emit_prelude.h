// The fixed C text every emitted unit starts with, and the names it declares.
#ifndef VX4C_EMIT_PRELUDE_H
#define VX4C_EMIT_PRELUDE_H

#include "emit.h"

#include <string>
#include <vector>

namespace vx4 {
namespace emit {

std::string prelude(const EmitOptions &opt);
// vx4_dmul, for a text whose scaled decimals take a product that may not fit.
std::string scaledProduct();
// The functions a C text declares by one-line prototypes at file scope: the
// run-time and C library names generated code may call.
std::vector<std::string> declaredNames(const std::string &text);
// declaredNames(prelude(opt)), without reading again the pieces every
// prelude of the process shares.
std::vector<std::string> preludeNames(const EmitOptions &opt);

} // namespace emit
} // namespace vx4

#endif
