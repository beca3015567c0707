// Shared helpers of the value recipes: C text builders used by every group.
#ifndef VX4C_VALUES_INTERNAL_H
#define VX4C_VALUES_INTERNAL_H

#include "text_append.h"
#include "values.h"

#include <string>

namespace vx4 {
namespace vals {

// A C string literal of UTF-32 text as a QZChar array initialiser: {0x61,...,0}.
std::string qzcharArray(const std::u32string &s);
// UTF-8 to UTF-32 (invalid bytes become U+FFFD).
std::u32string utf32(const std::string &utf8);
// A fresh temp of the type through the context.
CVal temp(Ctx &c, const Type &t);
// The double type, int type, and a string type for texts.
Type dbl();
Type i32();
Type i64();
Type text(int64_t n);
// The varchar a value of a number type is written into: every character its
// text can take (a decimal's every digit, sign, point and leading zero).
Type textFor(const Type &t);
// A number value (any numeric kind) read as a C double expression (missing
// values and nulls keep their indicator).
std::string asDouble(const CVal &v);
// "(ind)" or "0" when the value has no indicator.
std::string indOf(const CVal &v);
// A string value's null test in C.
std::string strIsNull(const CVal &v);

} // namespace vals
} // namespace vx4

#endif
