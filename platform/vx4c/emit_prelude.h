// The fixed C text every emitted unit starts with, and the names it declares.
#ifndef VX4C_EMIT_PRELUDE_H
#define VX4C_EMIT_PRELUDE_H

#include "emit.h"

#include <string>

namespace vx4 {
namespace emit {

std::string prelude(const EmitOptions &opt);
// The run-time and C library names the prelude declares (NULL-terminated).
extern const char *const kPreludeExterns[];

} // namespace emit
} // namespace vx4

#endif
