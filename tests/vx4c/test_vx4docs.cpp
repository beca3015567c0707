// The VX4 code blocks of the language guide (docs/vx4-language.md) through
// the front end: whole modules parse as they stand, unit items inside a
// package and statements inside a method, all without a diagnostic. The
// reference of the built-in packages (docs/vx4-packages.md): every example
// checks clean against the package sources, and every method is listed; the
// same for the native packages (docs/vx4-native-packages.md).
#include "parser.h"
#include "vx4_package_repo.h"
#include "vx4_docs_reader.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vx4;
using vx4docs::Block;
using vx4docs::PackageReference;
using vx4docs::readReference;
using vx4docs::vx4Blocks;

namespace {


TEST(VX4Docs, EveryBlockOfTheLanguageGuideParses) {
    std::vector<Block> blocks = vx4Blocks(std::string(QZ_DOCS_DIR) + "/vx4-language.md");
    ASSERT_GE(blocks.size(), 5u);
    for (const Block &b : blocks) {
        std::string source;
        if (b.label == "vx4 module")
            source = b.text;
        else if (b.label == "vx4 items")
            source = "package guide;\n" + b.text + "endpackage;\n";
        else if (b.label == "vx4 statements")
            source = "data _null_;\nmethod run();\n" + b.text + "end;\nenddata;\n";
        else
            FAIL() << "line " << b.line << ": unknown block label '" << b.label << "'";
        std::u32string text;
        ASSERT_TRUE(vx4test::decodeUtf8(source, text)) << "the block at line " << b.line << " is not UTF-8";
        ParseResult r = parseModule(text);
        EXPECT_TRUE(r.ok()) << "the block at line " << b.line << " (" << b.label << "):\n"
                            << vx4test::diagText(r.diagnostics);
    }
}

// The guide's list of reserved words is the compiler's keyword table, word
// for word and in its order: a word added to one and not the other fails here.
TEST(VX4Docs, TheGuideListsTheReservedWordsOfTheCompiler) {
    std::ifstream in(std::string(QZ_DOCS_DIR) + "/vx4-language.md");
    ASSERT_TRUE(in) << "cannot read the language guide";
    std::string line, list;
    bool inList = false;
    while (std::getline(in, line)) {
        const size_t at = line.find("Reserved words:");
        if (!inList && at != std::string::npos) {
            inList = true;
            line = line.substr(at);
        } else if (inList && (line.empty() || line.rfind("- ", 0) == 0)) {
            break;  // the list is one paragraph of its bullet
        }
        if (inList) list += line + " ";
    }
    ASSERT_TRUE(inList) << "the guide has no 'Reserved words:' list";
    std::vector<std::string> listed;
    for (size_t at = list.find('`'); at != std::string::npos; at = list.find('`', at)) {
        const size_t end = list.find('`', at + 1);
        ASSERT_NE(end, std::string::npos) << list;
        listed.push_back(list.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    std::vector<std::string> table;
    for (std::string_view w : keywords()) table.emplace_back(w);
    EXPECT_EQ(listed, table);
}

// ---- the reference of the built-in packages ---------------------------------------

vx4::CheckResult checkText(const std::string &source, vx4::ParseResult &parsed) {
    std::u32string text;
    EXPECT_TRUE(vx4test::decodeUtf8(source, text));
    parsed = parseModule(text);
    return vx4::check(parsed.module, vx4test::builtinRepo().finder());
}

std::string referencePath() { return std::string(QZ_DOCS_DIR) + "/vx4-packages.md"; }

// Each example runs in a method of its own after the prelude and its
// section's setup, and checks without an error or a warning.
TEST(VX4PackageDocs, EveryExampleChecksAgainstThePackages) {
    PackageReference ref = readReference(referencePath());
    ASSERT_FALSE(ref.prelude.empty());
    ASSERT_EQ(ref.sections.size(), 19u);
    for (const auto &s : ref.sections) {
        ASSERT_FALSE(s.second.setup.empty()) << s.first << " has no setup block";
        for (size_t i = 0; i < s.second.methods.size(); ++i) {
            const std::string &example = s.second.methods[i].second;
            std::string source = "vx4_options ansimode;\ndata _null_;\nmethod run();\n" + ref.prelude +
                                 s.second.setup + example + "\nend;\nenddata;\n";
            ParseResult parsed;
            vx4::CheckResult checked = checkText(source, parsed);
            EXPECT_TRUE(parsed.ok() && checked.ok() && checked.warnings.empty())
                << "line " << s.second.lines[i] << " (" << s.first << "): " << example << "\n"
                << vx4test::diagText(parsed.diagnostics) << vx4test::diagText(checked.diagnostics)
                << vx4test::diagText(checked.warnings);
        }
    }
    for (const Block &b : ref.modules) {
        ParseResult parsed;
        vx4::CheckResult checked = checkText(b.text, parsed);
        EXPECT_TRUE(parsed.ok() && checked.ok()) << "the block at line " << b.line << ":\n"
                                                  << vx4test::diagText(parsed.diagnostics)
                                                  << vx4test::diagText(checked.diagnostics);
    }
}

// "type name" parameters of a listed signature as the checker writes their types.
std::string listedTypes(const std::string &signature) {
    size_t open = signature.find('('), depth = 0, close = open;
    for (size_t i = open; i < signature.size(); ++i) {
        if (signature[i] == '(') ++depth;
        if (signature[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    std::string params = signature.substr(open + 1, close - open - 1), out, current;
    depth = 0;
    std::vector<std::string> parts;
    for (char c : params) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    for (std::string p : parts) {
        p = p.substr(p.find_first_not_of(' '));
        if (p.rfind("in_out ", 0) == 0) p = p.substr(7);
        size_t blank = p.rfind(' ');
        out += (out.empty() ? "" : ",") + (blank == std::string::npos ? std::string("any") : p.substr(0, blank));
    }
    return signature.substr(0, open) + "(" + out + ")";
}

// The methods a reference's section must list: "name(types)" of each public
// method, constructor and overload.
std::multiset<std::string> offeredMethods(const vx4::PackageInterface &pkg) {
    std::multiset<std::string> offered;
    for (const vx4::MethodSig &m : pkg.methods) {
        if (m.isPrivate || m.isInit || m.isTerm) continue;
        std::string types;
        for (const vx4::ParamSig &p : m.params)
            types += (types.empty() ? "" : ",") + (p.type.kind == vx4::TK::Any ? std::string("any") : vx4::typeText(p.type));
        offered.insert(m.spelling + "(" + types + ")");
    }
    return offered;
}

// Every public method of every package (each overload and constructor) has
// its entry, and the reference lists nothing the packages do not have.
TEST(VX4PackageDocs, EveryMethodOfEveryPackageIsListed) {
    PackageReference ref = readReference(referencePath());
    for (const auto &s : ref.sections) {
        vx4::PackagePtr pkg = vx4test::builtinRepo().find(s.first);
        ASSERT_NE(pkg, nullptr) << s.first << "\n" << vx4test::builtinRepo().problems();
        std::multiset<std::string> listed, offered;
        for (const auto &m : s.second.methods) listed.insert(listedTypes(m.first));
        offered = offeredMethods(*pkg);
        for (const std::string &m : offered) EXPECT_EQ(listed.count(m), 1u) << s.first << ": " << m << " is not listed";
        for (const std::string &m : listed) EXPECT_EQ(offered.count(m), 1u) << s.first << ": " << m << " is not a method";
    }
}

// ---- the native packages -----------------------------------------------------------

std::string nativePath() { return std::string(QZ_DOCS_DIR) + "/vx4-native-packages.md"; }

// hash, hiter, logger and http each have a section whose every method of the
// compiler's interface is listed under the spelling the compiler reports.
TEST(VX4NativeDocs, EveryMethodOfEveryNativePackageIsListed) {
    PackageReference ref = readReference(nativePath());
    std::set<std::string> sections;
    for (const auto &s : ref.sections) sections.insert(s.first);
    EXPECT_EQ(sections, (std::set<std::string>{"hash", "hiter", "http", "logger"}));
    for (const auto &s : ref.sections) {
        vx4::PackagePtr pkg = vx4::nativePackage(s.first, s.first);
        ASSERT_NE(pkg, nullptr) << s.first;
        std::multiset<std::string> listed, offered = offeredMethods(*pkg);
        for (const auto &m : s.second.methods) listed.insert(listedTypes(m.first));
        EXPECT_EQ(listed, offered) << s.first;
    }
}

// Each example checks clean after the prelude and its section's setup, and
// each whole module checks clean.
TEST(VX4NativeDocs, EveryExampleAndModuleChecksClean) {
    PackageReference ref = readReference(nativePath());
    ASSERT_FALSE(ref.prelude.empty());
    size_t examples = 0;
    for (const auto &s : ref.sections) {
        ASSERT_FALSE(s.second.setup.empty()) << s.first << " has no setup block";
        for (size_t i = 0; i < s.second.methods.size(); ++i, ++examples) {
            std::string source = "data _null_;\nmethod run();\n" + ref.prelude + s.second.setup +
                                 s.second.methods[i].second + "\nend;\nenddata;\n";
            ParseResult parsed;
            vx4::CheckResult checked = checkText(source, parsed);
            EXPECT_TRUE(parsed.ok() && checked.ok() && checked.warnings.empty())
                << "line " << s.second.lines[i] << " (" << s.first << "): " << s.second.methods[i].second << "\n"
                << vx4test::diagText(parsed.diagnostics) << vx4test::diagText(checked.diagnostics)
                << vx4test::diagText(checked.warnings);
        }
    }
    EXPECT_GE(examples, 20u);
    EXPECT_GE(ref.modules.size(), 3u);
    for (const Block &b : ref.modules) {
        ParseResult parsed;
        vx4::CheckResult checked = checkText(b.text, parsed);
        EXPECT_TRUE(parsed.ok() && checked.ok() && checked.warnings.empty())
            << "the block at line " << b.line << ":\n" << vx4test::diagText(parsed.diagnostics)
            << vx4test::diagText(checked.diagnostics) << vx4test::diagText(checked.warnings);
    }
}

}  // namespace
