// libFuzzer target: the VX4 lexer, parser, checker and C emitter on any text.
// Every input either parses into a module or answers diagnostics that point
// inside the source; a clean parse can be walked and checked, and a clean
// check emitted (not compiled), without crash, hang or leak.
#include "fuzz_check.h"

#include "checker.h"
#include "emit.h"
#include "parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// UTF-8 where it is valid; any other byte stands for itself (Latin-1), so
// mutations of text seeds stay text and every byte value still reaches the lexer.
std::u32string decode(const uint8_t *d, size_t n) {
    std::u32string s;
    s.reserve(n);
    for (size_t i = 0; i < n;) {
        const uint8_t b = d[i];
        size_t len = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (b >= 0xF8 || i + len > n) len = 1;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) {
            if ((d[i + k] & 0xC0) != 0x80) {
                len = 1;
                c = b;
                break;
            }
            c = (c << 6) | (d[i + k] & 0x3F);
        }
        s += c;
        i += len;
    }
    return s;
}

void walk(const vx4::Stmt &s) {
    FUZZ_CHECK(s.line >= 1 && s.col >= 1);
    FUZZ_CHECK(!vx4::dumpStmt(s).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::u32string src = decode(data, size);
    int lines = 1;
    for (size_t i = 0; i < src.size(); ++i) {
        if (src[i] == U'\n' || (src[i] == U'\r' && (i + 1 == src.size() || src[i + 1] != U'\n'))) ++lines;
    }

    // Tokens come in source order and the list ends with exactly one End.
    const vx4::LexResult lexed = vx4::lex(src);
    FUZZ_CHECK(!lexed.tokens.empty() && lexed.tokens.back().kind == vx4::Tok::End);
    for (size_t i = 1; i < lexed.tokens.size(); ++i) {
        const auto &a = lexed.tokens[i - 1], &b = lexed.tokens[i];
        FUZZ_CHECK(a.kind != vx4::Tok::End);
        FUZZ_CHECK(a.line < b.line || (a.line == b.line && a.col < b.col));
    }

    const vx4::ParseResult r = vx4::parseModule(src);
    for (const auto &d : r.diagnostics) {
        FUZZ_CHECK(d.line >= 1 && d.line <= lines && d.col >= 1);
        FUZZ_CHECK(!d.message.empty());
    }
    if (r.ok()) {
        FUZZ_CHECK(r.module.unit != nullptr);
        for (const auto &item : r.module.unit->items) {
            FUZZ_CHECK(item.kind != vx4::ItemKind::Method || item.method);
            if (item.method) {
                for (const auto &s : item.method->body) {
                    FUZZ_CHECK(s != nullptr);
                    walk(*s);
                }
            }
        }
        // The checker answers errors inside the source, and lists entry points
        // only of this module's methods.
        const vx4::CheckResult c = vx4::check(r.module, [](const std::string &n) -> vx4::PackagePtr {
            return n == "other" ? vx4::nativePackage("hash", "other") : nullptr;
        });
        for (const auto &d : c.diagnostics) {
            FUZZ_CHECK(d.line >= 1 && d.line <= lines && d.col >= 1);
            FUZZ_CHECK(!d.message.empty());
        }
        for (const auto &d : c.warnings) FUZZ_CHECK(d.line >= 1 && d.line <= lines);
        for (const auto &e : c.entries) FUZZ_CHECK(e.method != nullptr && e.method->decl != nullptr);
        c.exprs.forEach([](const vx4::Expr *e, const vx4::ExprInfo &) { FUZZ_CHECK(e != nullptr); });
        if (c.ok()) {
            // What checks clean is emitted: C text with the prologue and
            // epilogue last among its methods, or messages inside the source.
            static const volatile uint64_t cancel = 0;
            vx4::EmitOptions opt;
            opt.cancelFlag = &cancel;
            const vx4::EmitOutput o = vx4::emitProgram({{&r.module, &c}}, opt);
            for (const auto &d : o.errors) FUZZ_CHECK(d.line >= 1 && d.line <= lines && !d.message.empty());
            if (o.errors.empty()) {
                FUZZ_CHECK(!o.text.empty() && o.methods.size() >= 2);
                FUZZ_CHECK(o.methods[o.methods.size() - 2].name == "_prologue" && o.methods.back().name == "_epilogue");
            }
        }
    }
    return 0;
}
