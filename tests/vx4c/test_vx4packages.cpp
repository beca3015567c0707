// The built-in VX4 packages of vx4packages/ through the front end: each file
// parses without a diagnostic into a package of its own name with overwrite=yes.
#include "parser.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vx4;
using vx4test::diagText;
using vx4test::readSource;

namespace {

struct PackageFile {
    const char *name;    // the package, and the file's name without ".vx4"
    bool options;        // the source begins with the options statement
};

// One row per built-in package source.
const PackageFile kPackages[] = {
    {"tap_logger", true},
    {"tap_hash", true},
    {"tap_hiter", true},
    {"tap_utilities", true},
    {"tap_datatype", true},
    {"tap_time", true},
    {"tap_datetime_static_data", true},
    {"tap_datetime", true},
    {"tap_datetime_utilities", true},
    {"tap_encoder", true},
    {"tap_tokenizer", true},
    {"tap_array", true},
    {"tap_int_array", true},
    {"tap_boolean_array", true},
    {"tap_float_array", true},
    {"tap_datetime_array", true},
    {"tap_string_array", true},
    {"tap_table", true},
    {"tap_restcallout", false},
};

std::string packagesDir() { return QZ_VX4_PACKAGES_DIR; }

class VX4Package : public ::testing::TestWithParam<PackageFile> {};

TEST_P(VX4Package, ParsesAsAnOverwritingPackageOfItsName) {
    const PackageFile &p = GetParam();
    std::u32string src;
    ASSERT_TRUE(readSource(packagesDir() + "/" + p.name + ".vx4", src)) << p.name;
    const ParseResult r = parseModule(src);
    EXPECT_TRUE(r.ok()) << p.name << ":\n" << diagText(r.diagnostics);
    ASSERT_NE(r.module.unit, nullptr);
    EXPECT_EQ(r.module.unit->kind, UnitKind::Package);
    EXPECT_EQ(r.module.unit->name, p.name);
    EXPECT_TRUE(r.module.unit->overwrite);
    EXPECT_TRUE(r.module.unit->extension.empty() || r.module.unit->items.empty());
    EXPECT_EQ(r.module.hasOptions, p.options);
    // Only a package over a native one may be empty.
    EXPECT_FALSE(r.module.unit->items.empty() && r.module.unit->extension.empty());
}

// Every method is introduced by a '//' line saying what it does.
TEST_P(VX4Package, EveryMethodHasAComment) {
    const PackageFile &p = GetParam();
    std::ifstream f(packagesDir() + "/" + p.name + ".vx4");
    ASSERT_TRUE(f) << p.name;
    std::string line, previous;
    int number = 0;
    while (std::getline(f, line)) {
        ++number;
        const size_t b = line.find_first_not_of(" \t\r");
        const std::string t = b == std::string::npos ? "" : line.substr(b);
        if (t.rfind("method ", 0) == 0 || t.rfind("private method ", 0) == 0) {
            EXPECT_EQ(previous.rfind("//", 0), 0u) << p.name << ":" << number << " " << t;
        }
        previous = t;
    }
}

INSTANTIATE_TEST_SUITE_P(Builtin, VX4Package, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<PackageFile> &i) { return std::string(i.param.name); });

// Every source in the folder has its row above, so none goes unchecked.
TEST(VX4Packages, EveryFileHasARow) {
    std::set<std::string> rows;
    for (const auto &p : kPackages) rows.insert(std::string(p.name) + ".vx4");
    DIR *d = opendir(packagesDir().c_str());
    ASSERT_NE(d, nullptr) << packagesDir();
    int files = 0;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".vx4") != 0) continue;
        ++files;
        EXPECT_EQ(rows.count(n), 1u) << n << " has no row in the table";
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

// The logger package is published as a module: exactly its six logging
// methods are host entry points, each with one varchar input.
TEST(VX4Packages, LoggerOffersExactlySixHostEntryPoints) {
    std::u32string src;
    ASSERT_TRUE(readSource(packagesDir() + "/tap_logger.vx4", src));
    ParseResult r = parseModule(src);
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
