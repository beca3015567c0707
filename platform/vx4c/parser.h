// The VX4 parser: recursive descent from tokens to a Module, reporting every
// error it meets and going on from the next statement.
#ifndef VX4C_PARSER_H
#define VX4C_PARSER_H

#include "ast.h"
#include "lexer.h"

#include <string_view>
#include <vector>

namespace vx4 {

// Statement and expression nesting deeper than this ends the parse with one
// diagnostic, so hostile input cannot exhaust the stack.
constexpr int kMaxNesting = 256;
// After this many diagnostics the parse gives up with one more.
constexpr size_t kMaxDiagnostics = 100;

struct ParseResult {
    Module module;
    std::vector<Diagnostic> diagnostics; // lexer and parser, ordered by line and column
    bool ok() const { return diagnostics.empty(); }
};

ParseResult parseModule(std::u32string_view source);
inline ParseResult parseModule(const QZChar *text, size_t length) {
    return parseModule(std::u32string_view(text, length));
}

} // namespace vx4

#endif
