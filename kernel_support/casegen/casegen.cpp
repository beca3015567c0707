// casegen: writes the case-mapping and character-class tables of the kernel
// support layer from ICU's Unicode character data. Run at build time; its
// output is included by case.cpp.
//
//   casegen <output file>
//
// Case tables: the simple lower- and upper-case mappings of U+0000-U+FFFF as
// signed 8-bit deltas in blocks of 128 code points. A mapping is kept only when
// it stays within one case class and one script (the two characters fold to the
// same character and belong to the same script): that leaves out the Turkic
// dotted/dotless i, which other languages must not map, and symbols whose case
// partner lives in another script (U+00B5 MICRO SIGN, U+0345). A delta that does
// not fit in -127..127 is marked -128 and the pair goes into the exception list
// of its direction, sorted by code point.
//
// Class tables: sorted, merged [lo, hi] ranges of U+0000-U+10FFFF built from
// the general categories that the NLS service's class bit sets name, so that a
// test answers the same with or without the service.
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Class bits: one per general category, in the order the Unicode character
// database lists them (normative categories first, then informative ones).
int categoryBit(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER: return 0;
    case U_LOWERCASE_LETTER: return 1;
    case U_TITLECASE_LETTER: return 2;
    case U_NON_SPACING_MARK: return 3;
    case U_COMBINING_SPACING_MARK: return 4;
    case U_ENCLOSING_MARK: return 5;
    case U_DECIMAL_DIGIT_NUMBER: return 6;
    case U_LETTER_NUMBER: return 7;
    case U_OTHER_NUMBER: return 8;
    case U_SPACE_SEPARATOR: return 9;
    case U_LINE_SEPARATOR: return 10;
    case U_PARAGRAPH_SEPARATOR: return 11;
    case U_CONTROL_CHAR: return 12;
    case U_FORMAT_CHAR: return 13;
    case U_SURROGATE: return 14;
    case U_PRIVATE_USE_CHAR: return 15;
    case U_UNASSIGNED: return 16;
    case U_MODIFIER_LETTER: return 17;
    case U_OTHER_LETTER: return 18;
    case U_CONNECTOR_PUNCTUATION: return 19;
    case U_DASH_PUNCTUATION: return 20;
    case U_START_PUNCTUATION: return 21;
    case U_END_PUNCTUATION: return 22;
    case U_INITIAL_PUNCTUATION: return 23;
    case U_FINAL_PUNCTUATION: return 24;
    case U_OTHER_PUNCTUATION: return 25;
    case U_MATH_SYMBOL: return 26;
    case U_CURRENCY_SYMBOL: return 27;
    case U_MODIFIER_SYMBOL: return 28;
    case U_OTHER_SYMBOL: return 29;
    default: return 16;
    }
}
uint32_t classBits(UChar32 c) { return 1u << categoryBit(c); }

// The bit sets of the class tests (shared with case.cpp through the output).
constexpr uint32_t kDigit = 0x40, kLower = 0x2, kUpper = 0x1, kAlpha = 0x60007, kPrint = 0x3ffe0fff,
                   kPunct = 0x3f80000, kGraph = 0xfffe81ff, kControl = 0x3c00;

using Pair = std::pair<uint32_t, uint32_t>;

std::vector<Pair> ranges(const std::function<bool(UChar32)> &member) {
    std::vector<Pair> out;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (!member(c)) continue;
        if (!out.empty() && out.back().second + 1 == static_cast<uint32_t>(c))
            out.back().second = static_cast<uint32_t>(c);
        else
            out.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(c)});
    }
    return out;
}

bool sameScript(UChar32 a, UChar32 b) {
    UErrorCode e1 = U_ZERO_ERROR, e2 = U_ZERO_ERROR;
    return uscript_getScript(a, &e1) == uscript_getScript(b, &e2) && U_SUCCESS(e1) && U_SUCCESS(e2);
}

// The kept simple mapping of c (c itself when there is none).
UChar32 keptMapping(UChar32 c, UChar32 mapped) {
    if (mapped == c) return c;
    if (u_foldCase(c, U_FOLD_CASE_DEFAULT) != u_foldCase(mapped, U_FOLD_CASE_DEFAULT)) return c;
    if (!sameScript(c, mapped)) return c;
    return mapped;
}

struct Output {
    FILE *f;
    void line(const std::string &s) { std::fputs((s + "\n").c_str(), f); }
    template <typename T> void numbers(const std::vector<T> &v, const char *format, int perLine) {
        for (size_t i = 0; i < v.size(); ++i) {
            std::fprintf(f, i % perLine == 0 ? "    " : " ");
            std::fprintf(f, format, v[i]);
            std::fputc(',', f);
            if (i % perLine == static_cast<size_t>(perLine - 1) || i + 1 == v.size()) std::fputc('\n', f);
        }
    }
    void pairs(const char *name, const std::vector<Pair> &v) {
        std::fprintf(f, "const uint32_t %s[%zu][2] = {\n", name, v.size());
        for (size_t i = 0; i < v.size(); ++i)
            std::fprintf(f, "%s{0x%04X, 0x%04X},%s", i % 4 == 0 ? "    " : " ", v[i].first, v[i].second,
                         i % 4 == 3 || i + 1 == v.size() ? "\n" : "");
        std::fprintf(f, "};\n");
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: casegen <output file>\n");
        return 2;
    }

    // ---- case tables ----------------------------------------------------------
    std::vector<int> down(0x10000, 0), up(0x10000, 0);
    std::vector<Pair> downAux, upAux;
    for (UChar32 c = 0; c < 0x10000; ++c) {
        if (U_IS_SURROGATE(c)) continue;
        UChar32 lo = keptMapping(c, u_tolower(c)), hi = keptMapping(c, u_toupper(c));
        int dl = lo - c, du = hi - c;
        if (dl != 0 && (dl < -127 || dl > 127)) {
            downAux.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(lo)});
            dl = -128;
        }
        if (du != 0 && (du < -127 || du > 127)) {
            upAux.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(hi)});
            du = -128;
        }
        down[c] = dl;
        up[c] = du;
    }
    // One pass over an exception list must be enough: no target may be mapped again.
    for (auto *list : {&downAux, &upAux})
        for (const Pair &p : *list)
            for (const Pair &q : *list)
                if (q.first == p.second) {
                    std::fprintf(stderr, "casegen: U+%04X maps to U+%04X, which maps again\n", p.first, p.second);
                    return 1;
                }

    std::vector<int16_t> meta(512, -1);
    std::vector<int> downShift, upShift;
    int blocks = 0;
    for (int b = 0; b < 512; ++b) {
        bool any = false;
        for (int i = 0; i < 128; ++i) any = any || down[b * 128 + i] != 0 || up[b * 128 + i] != 0;
        if (!any) continue;
        meta[b] = static_cast<int16_t>(blocks * 128);
        ++blocks;
        for (int i = 0; i < 128; ++i) {
            downShift.push_back(down[b * 128 + i]);
            upShift.push_back(up[b * 128 + i]);
        }
    }

    // ---- class tables -----------------------------------------------------------
    auto byBits = [](uint32_t bits) { return [bits](UChar32 c) { return (classBits(c) & bits) != 0; }; };
    auto digit = ranges(byBits(kDigit));
    auto xdigit = ranges([](UChar32 c) { return (classBits(c) & kDigit) || u_hasBinaryProperty(c, UCHAR_HEX_DIGIT); });
    auto lower = ranges(byBits(kLower));
    auto upper = ranges(byBits(kUpper));
    auto alpha = ranges(byBits(kAlpha));
    auto space = ranges([](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
    auto print = ranges(byBits(kPrint));
    auto punct = ranges(byBits(kPunct));
    auto graph = ranges(byBits(kGraph));
    auto control = ranges(byBits(kControl));

    std::string path = argv[1], temp = path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "w");
    if (!f) {
        std::perror(temp.c_str());
        return 1;
    }
    Output out{f};
    out.line("// Generated by casegen from ICU " U_ICU_VERSION " (Unicode " U_UNICODE_VERSION "). Do not edit.");
    out.line("// Included once, by case.cpp.");
    out.line("");
    std::fprintf(f, "#define QZ_CASE_BLOCKS %d\n", blocks);
    std::fprintf(f, "#define QZ_CASE_DOWNAUX_PAIRS %zu\n", downAux.size());
    std::fprintf(f, "#define QZ_CASE_UPAUX_PAIRS %zu\n\n", upAux.size());
    out.line("// Exported through their declarations in qzks_case.h.");
    out.line("extern \"C\" {");
    out.line("const int16_t skz_metatable[512] = {");
    out.numbers(meta, "%d", 16);
    out.line("};");
    std::fprintf(f, "const int8_t skz_downshift[%d] = {\n", blocks * 128);
    out.numbers(downShift, "%d", 16);
    out.line("};");
    std::fprintf(f, "const int8_t skz_upshift[%d] = {\n", blocks * 128);
    out.numbers(upShift, "%d", 16);
    out.line("};");
    for (auto [name, list] : {std::make_pair("skz_downaux", &downAux), std::make_pair("skz_upaux", &upAux)}) {
        std::fprintf(f, "const uint32_t %s[%zu] = {\n", name, list->size() * 2 + 2);
        std::vector<uint32_t> flat;
        for (const Pair &p : *list) {
            flat.push_back(p.first);
            flat.push_back(p.second);
        }
        flat.push_back(0);
        flat.push_back(0);
        out.numbers(flat, "0x%04X", 8);
        out.line("};");
    }
    out.line("} // extern \"C\"");
    out.line("");
    out.line("namespace {");
    out.pairs("digitranges", digit);
    out.pairs("lowerranges", lower);
    out.pairs("upperranges", upper);
    out.pairs("alpharanges", alpha);
    out.pairs("spaceranges", space);
    out.pairs("printranges", print);
    out.pairs("xdigitranges", xdigit);
    out.pairs("punctranges", punct);
    out.pairs("graphranges", graph);
    out.pairs("controlranges", control);
    // ansi_ccl: code point, class bits, category number, 0, upper-case partner,
    // lower-case partner (0 when none), 0, 0.
    out.line("const uint32_t ansi_ccl[128][8] = {");
    for (UChar32 c = 0; c < 128; ++c) {
        UChar32 u = u_toupper(c), l = u_tolower(c);
        std::fprintf(f, "    {0x%02X, 0x%08X, %d, 0, 0x%02X, 0x%02X, 0, 0},\n", c, classBits(c), categoryBit(c),
                     u != c ? u : 0, l != c ? l : 0);
    }
    out.line("};");
    out.line("} // namespace");
    if (std::fclose(f) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    return 0;
}
