// Prints the C text the emitter makes of a VX4 data program (a file, or
// standard input): what a method costs per call and per pass is read there.
// Packages the program uses are not resolved. Not a test: built on request.
#include <checker.h>
#include <emit.h>
#include <parser.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::u32string decoded(const std::string &s) {
    std::u32string out;
    for (size_t k = 0; k < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int j = 1; j < n && k + j < s.size(); ++j) v = (v << 6) | (static_cast<unsigned char>(s[k + j]) & 0x3F);
        out += v;
        k += n;
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    std::stringstream in;
    if (argc > 1) {
        std::ifstream f(argv[1]);
        if (!f) {
            std::cerr << "cannot read " << argv[1] << "\n";
            return 2;
        }
        in << f.rdbuf();
    } else {
        in << std::cin.rdbuf();
    }
    vx4::ParseResult parsed = vx4::parseModule(decoded(in.str()));
    if (!parsed.ok()) {
        std::cerr << "the program does not parse\n";
        return 1;
    }
    vx4::CheckResult checked = vx4::check(parsed.module);
    if (!checked.ok()) {
        std::cerr << "the program does not check\n";
        return 1;
    }
    // The service always hands a cancel flag and an attention object: stand-ins
    // with recognisable addresses give the same text.
    static volatile uint64_t cancel = 0;
    static char attention[64];
    vx4::EmitOptions options;
    options.cancelFlag = &cancel;
    options.cancelStatus = 0x817F0001u;
    options.attention = attention;
    const vx4::EmitOutput o = vx4::emitProgram({{&parsed.module, &checked}}, options);
    for (const auto &d : o.errors) std::cerr << d.line << ":" << d.col << ": " << d.message << "\n";
    std::cout << o.text;
    return o.errors.empty() ? 0 : 1;
}
