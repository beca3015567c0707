// Shared helpers of the VX4 front-end tests: diagnostics as text, and UTF-8
// files and blocks read as the QZChar text the compiler receives.
#pragma once

#include "lexer.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vx4test {

// "line:col message" per diagnostic, one a line.
inline std::string diagText(const std::vector<vx4::Diagnostic> &d) {
    std::string out;
    for (const auto &x : d) out += std::to_string(x.line) + ":" + std::to_string(x.col) + " " + x.message + "\n";
    return out;
}

// UTF-8 as QZChar; false on a malformed sequence.
inline bool decodeUtf8(const std::string &s, std::u32string &out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        out += cp;
        i += n;
    }
    return true;
}

// A UTF-8 file as QZChar; false when it cannot be read or is not UTF-8.
inline bool readSource(const std::string &path, std::u32string &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    return decodeUtf8(ss.str(), out);
}

}  // namespace vx4test
