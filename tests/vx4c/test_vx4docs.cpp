// The VX4 code blocks of the language guide (docs/vx4-language.md) through
// the front end: whole modules parse as they stand, unit items inside a
// package and statements inside a method, all without a diagnostic.
#include "parser.h"

#include <gtest/gtest.h>

#include "vx4c_test.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vx4;

namespace {

struct Block {
    std::string label;
    std::string text;
    int line = 0;  // of the opening fence
};

std::vector<Block> vx4Blocks(const std::string &path) {
    std::ifstream in(path);
    std::vector<Block> out;
    std::string line;
    int number = 0;
    Block *open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (!open && line.rfind("```vx4", 0) == 0) {
            out.push_back({line.substr(3), "", number});
            open = &out.back();
        } else if (open && line.rfind("```", 0) == 0) {
            open = nullptr;
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return out;
}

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

}  // namespace
