// Readers of the VX4 documents: their labelled code blocks, and the
// reference of the built-in packages (sections, setup blocks, methods with
// their examples), shared by the front end's and the service's tests.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx4docs {

struct Block {
    std::string label;
    std::string text;
    int line = 0;  // of the opening fence
};

inline std::vector<Block> vx4Blocks(const std::string &path) {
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

// One package's section: its setup block, and each method with its example.
struct PackageSection {
    std::string setup;
    std::vector<std::pair<std::string, std::string>> methods;  // signature, example
    std::vector<int> lines;                                    // of each method
};

struct PackageReference {
    std::string prelude;
    std::vector<Block> modules;
    std::map<std::string, PackageSection> sections;
};

// Reads "## name" sections, their "vx4 setup" block and their method items:
// "- `signature`: what it does" with "  Example: `statement`" on the next line.
inline PackageReference readReference(const std::string &path) {
    PackageReference ref;
    for (const Block &b : vx4Blocks(path)) {
        if (b.label == "vx4 prelude") ref.prelude += b.text;
        if (b.label == "vx4 module") ref.modules.push_back(b);
    }
    std::ifstream in(path);
    std::string line, section, signature;
    int number = 0, signatureLine = 0;
    bool inSetup = false;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("## ", 0) == 0) {
            section = line.substr(3);
        } else if (line == "```vx4 setup") {
            inSetup = true;
        } else if (inSetup && line.rfind("```", 0) == 0) {
            inSetup = false;
        } else if (inSetup) {
            ref.sections[section].setup += line + "\n";
        } else if (line.rfind("- `", 0) == 0) {
            size_t end = line.find('`', 3);
            signature = end == std::string::npos ? "" : line.substr(3, end - 3);
            signatureLine = number;
        } else if (line.rfind("  Example: `", 0) == 0 && !signature.empty()) {
            std::string example = line.substr(12, line.rfind('`') - 12);
            ref.sections[section].methods.emplace_back(signature, example);
            ref.sections[section].lines.push_back(signatureLine);
            signature.clear();
        }
    }
    return ref;
}

}  // namespace vx4docs
