// The built-in VX4 package sources of vx4packages/: each parses without a
// diagnostic into a package of its file's name, declared with overwrite=yes.
#include "parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vx4;

namespace {

struct PackageCase {
    const char *name;       // file stem and package name
    const char *extension;  // native package it renames, or ""
    bool options;           // the source begins with vx4_options
};

// One row per built-in package source.
const PackageCase kPackages[] = {
    {"tap_logger", "", true},
    {"tap_hash", "hash", true},
    {"tap_hiter", "hiter", true},
    {"tap_utilities", "", true},
    {"tap_datatype", "", true},
    {"tap_time", "", true},
    {"tap_datetime_static_data", "", true},
    {"tap_datetime", "", true},
    {"tap_datetime_utilities", "", true},
};

void PrintTo(const PackageCase &c, std::ostream *os) { *os << c.name; }

std::string dir() { return QZ_VX4_PACKAGES_DIR; }

// Decodes UTF-8 to QZChar text; a malformed byte becomes U+FFFD so that the
// lexer reports it rather than the test hiding it.
std::u32string fromUtf8(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = n == 0 ? c : (c & (0x3F >> n));
        bool bad = false;
        for (int k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (bad) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += cp;
        i += n + 1;
    }
    return out;
}

bool readFile(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

std::string diagText(const std::vector<Diagnostic> &d) {
    std::string out;
    for (const auto &x : d) out += std::to_string(x.line) + ":" + std::to_string(x.col) + " " + x.message + "\n";
    return out;
}

class VX4Package : public ::testing::TestWithParam<PackageCase> {};

TEST_P(VX4Package, ParsesAsItsOwnPackageWithOverwrite) {
    const PackageCase &c = GetParam();
    std::string raw;
    ASSERT_TRUE(readFile(dir() + "/" + c.name + ".vx4", raw)) << c.name;
    ParseResult r = parseModule(fromUtf8(raw));
    EXPECT_TRUE(r.ok()) << c.name << ":\n" << diagText(r.diagnostics);
    ASSERT_NE(r.module.unit, nullptr);
    const Unit &u = *r.module.unit;
    EXPECT_EQ(u.kind, UnitKind::Package);
    EXPECT_EQ(u.name, c.name);
    EXPECT_TRUE(u.overwrite);
    EXPECT_EQ(u.extension, c.extension);
    EXPECT_EQ(r.module.hasOptions, c.options);
    if (*c.extension) {
        EXPECT_TRUE(u.items.empty()) << "a native package's body declares nothing";
    } else {
        // Every package but the native renames carries at least one method.
        EXPECT_TRUE(std::any_of(u.items.begin(), u.items.end(),
                                [](const UnitItem &i) { return i.kind == ItemKind::Method; }));
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, VX4Package, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<PackageCase> &i) { return std::string(i.param.name); });

// A source dropped into the folder without a row would never be checked.
TEST(VX4Packages, EveryFileHasARow) {
    DIR *d = opendir(dir().c_str());
    ASSERT_NE(d, nullptr) << dir();
    std::vector<std::string> files;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".vx4") == 0) files.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
    for (const std::string &f : files) {
        bool found = std::any_of(std::begin(kPackages), std::end(kPackages),
                                 [&](const PackageCase &c) { return f == c.name; });
        EXPECT_TRUE(found) << f << ".vx4 has no row in kPackages";
    }
}

// The logger package is published as a module: exactly its six logging
// methods are host entry points, each with one varchar input.
TEST(VX4Packages, LoggerOffersExactlySixHostEntryPoints) {
    std::string raw;
    ASSERT_TRUE(readFile(dir() + "/tap_logger.vx4", raw));
    ParseResult r = parseModule(fromUtf8(raw));
    ASSERT_TRUE(r.ok()) << diagText(r.diagnostics);
    ASSERT_NE(r.module.unit, nullptr);
    std::vector<std::string> entries;
    for (const UnitItem &i : r.module.unit->items) {
        if (i.kind != ItemKind::Method) continue;
        const Method &m = *i.method;
        if (m.isPrivate || m.hasReturns || m.name == "tap_logger" || m.name == "init" || m.name == "term") continue;
        bool hostTypes = std::all_of(m.params.begin(), m.params.end(), [](const Param &p) {
            switch (p.type.kind) {
            case TypeKind::TinyInt: case TypeKind::SmallInt: case TypeKind::Int: case TypeKind::BigInt:
            case TypeKind::Real: case TypeKind::Double: case TypeKind::Char: case TypeKind::VarChar:
            case TypeKind::NChar: case TypeKind::NVarChar:
                return true;
            default:
                return false;
            }
        });
        if (!hostTypes) continue;
        entries.push_back(m.name);
        ASSERT_EQ(m.params.size(), 1u) << m.name;
        EXPECT_EQ(m.params[0].type.kind, TypeKind::VarChar) << m.name;
        EXPECT_FALSE(m.params[0].inOut) << m.name;
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"debug", "err", "fatal", "info", "trace", "warn"}));
}

} // namespace
