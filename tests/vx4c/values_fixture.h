// Runs value recipes for real: C text from the recipes, compiled in memory by
// the code generator with every run-time routine bound, called on a root
// block with a string context and decimals, results read back.
#pragma once

#include "vx4s_fixture.h"

#include <values.h>

#include <qzext_cg.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One generated function `void fn(void *env, void *blk, void **io)`: the
// recipes' statements, their temporaries declared, made on entry and
// released on exit.
class GenFn {
public:
    explicit GenFn(bool ansi = false);
    GenFn(const GenFn &) = delete;
    GenFn &operator=(const GenFn &) = delete;

    vx4::Ctx &ctx() { return ctx_; }
    // The test's variables, reached through io[k]: a string object; a decimal
    // (io[k]) with its indicator (io[k + 1]); a number of the type's C form
    // (io[k]) with its indicator (io[k + 1]).
    static vx4::CVal io(int k, const vx4::Type &t);
    std::string text(const std::string &name) const;

private:
    vx4::Ctx ctx_;
    std::string decls_, inits_, body_, releases_;
    int temps_ = 0;
};

// A journal that keeps every line written to it, as UTF-8.
struct LineJournal {
    QZJnl jnl{};  // first: the journal's address is the record's
    std::vector<std::string> lines;
    LineJournal();
};

// The program world of the value tests: strings, decimals, an SQL status
// record, the diagnostics reported, and a journal that keeps PUT lines.
struct ValuesWorld : Vx4DecimalWorld {
    explicit ValuesWorld(uint32_t rootFlags = 0);
    ~ValuesWorld();

    // Compiles the prologue and the functions; false (with the reason added
    // as a test failure) when the text does not compile.
    bool compile(const std::vector<std::string> &functions);
    // Runs a compiled function under the root's jump buffer on a kernel
    // thread that owns the block; answers 0 or the error exit's status.
    uint32_t run(const std::string &name, std::vector<void *> io);

    // A string of the type (cei: -1 the session's) made null.
    _VX4String str(int32_t cei, int64_t chars, bool varying);
    // Assigns UTF-8 text to a string.
    void set(_VX4String &s, const std::string &utf8);
    // The text of a string as UTF-8; "<null>" for null.
    static std::string text(_VX4String &s);

    LineJournal put;  // the block's PUT journal once usePutJournal() is called
    void usePutJournal() { root.block.putJournal = &put.jnl; }

private:
    QZExtCg *cg_ = nullptr;
    QZGBuilder *builder_ = nullptr;
    QZGModule *module_ = nullptr;
};

// ---- tables of cases: each builds a value with the recipes; the value is
// assigned to a varchar(400) in UTF-8 (io[1]) and read back as text.
struct ValueCase {
    const char *what;
    std::function<vx4::CVal(GenFn &)> build;
    std::string expect;                 // the text; "<null>" for null
    std::vector<int64_t> messages = {}; // codes reported, in order
    bool ansi = false;
    uint32_t status = 0;                // the error exit's status, 0: none
};
void runValueCases(const std::vector<ValueCase> &cases);

// Literal values as the parser makes them.
vx4::CVal strLit(GenFn &g, const std::u32string &s, bool national = false, const std::string &encoding = "");
vx4::CVal decLit(GenFn &g, const std::string &digits);
vx4::CVal binLit(GenFn &g, const std::vector<uint8_t> &bytes);
// Constants of the C number kinds.
vx4::CVal dblC(const std::string &c, const std::string &ind = "0");
vx4::CVal intC(const std::string &c, const std::string &ind = "0", vx4::TK k = vx4::TK::Int);
vx4::CVal clockC(vx4::TK k, const std::string &c);
int64_t code(uint32_t c);
