// How deeply C text makes the compiler recurse, measured before it sees the
// text: libtcc parses recursively, one chain of frames per level, and text
// nested without bound would run it off its thread's stack.
#pragma once

#include <cstddef>

namespace cgnest {

// The first line (counting from 1) on which the text nests deeper than limit
// levels, or 0 when it never does. Each of these counts one level while it is
// open: a bracket ( [ {; a prefix operator, sizeof or cast before its operand;
// an assignment or conditional operator before the end of its expression (so
// a = b = c and x ? y : z ? ... chain); a statement keyword (if, else, for,
// while, do, switch) before the end of its statement, so else-if chains and
// unbraced nested statements count. Comments, string and character literals
// and the directives that are not expressions (#include, #error, ...) count
// nothing; #if and #elif lines and each #define body are measured on their
// own. What a macro expands to is not seen here.
int deepestLine(const char *text, size_t length, int limit);

}  // namespace cgnest
