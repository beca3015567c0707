// The code builder's compile options, its listing compile and the "%P"
// address directive of its formatted add.
#include <qzext_cg.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "ext_test.h"

namespace {

// A journal that keeps each line with its severity.
struct ListingJnl {
    // Has to stay the first member: the callback gets only the QZJnl pointer and casts it back to
    // ListingJnl, which works because both start at the same address.
    QZJnl head{};
    std::vector<std::pair<uint32_t, std::string>> lines;

    ListingJnl() {
        head.magic = QZ_MAGIC_NEVO;
        // The format and length are ignored and the first variadic argument is taken as the line,
        // so this suits only messages whose text is passed whole as a zero-terminated QZChar
        // string.
        head.MessageToJnl = [](QZJnl *j, uint32_t severity, const QZChar *, int64_t, va_list args) -> QZStatus {
            const QZChar *text = va_arg(args, const QZChar *);
            std::string line;
            // Each character is narrowed to one byte, so text outside ASCII would not be kept
            // faithfully.
            for (const QZChar *p = text; *p != 0; ++p) line.push_back(static_cast<char>(*p));
            reinterpret_cast<ListingJnl *>(j)->lines.emplace_back(severity, line);
            return QZ_OK;
        };
    }
    QZJnl *jnl() { return &head; }
};

// Upper-case hex with no 0x and no leading zeros, the form the tests expect from "%P"; 0x7F0A
// gives "7F0A".
std::string hex(const void *p) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return digits;
}

class CgOptionsTest : public ExtFixture<QZExtCg> {
protected:
    CgOptionsTest() : ExtFixture(U"qzcg") {}

    // EXPECT rather than ASSERT because a gtest ASSERT cannot be used in a function that returns a
    // value; callers check for null themselves before using the result.
    QZGBuilder *make() {
        QZGBuilder *b = ext->qzgCreate(ext, nullptr);
        EXPECT_NE(b, nullptr);
        return b;
    }
    static std::string source(QZGBuilder *b) { return b->ops->qzgGetSource(b); }
};

TEST_F(CgOptionsTest, PointerDirectivesPrintBareHexAmongTheUsualConversions) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    // Wider than 32 bits, so a compiled read that dropped the upper half would be noticed.
    int64_t cell = 0x1234567890;
    int8_t flag = -3;
    // The arguments must match the directives in order, and a starred directive takes two: "%*d"
    // uses 3 as width and 9 as value, giving "  9", and "%.*s" keeps 2 characters of "xyz". 300
    // under "%hhd" wraps to 300 - 256 = 44, and a null "%P" prints a plain 0.
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "[0x%P|%P|%d|%s|%5.2f|%lld|%c|%%|%x|%*d|%-4s|%.*s|%zu|%hhd|%Lg|%p]", &cell,
                                  nullptr, -7, "txt", 3.14159, (long long)1 << 40, 'z', 255u, 3, 9, "ab", 2, "xyz",
                                  (size_t)12, 300, (long double)0.5, &flag),
              QZ_OK);
    char expected[512];
    // "%p" is left to snprintf here as well, since its form depends on the C library, while the
    // "%P" address comes from hex().
    std::snprintf(expected, sizeof expected, "[0x%s|0|-7|txt| 3.14|1099511627776|z|%%|ff|  9|ab  |xy|12|44|0.5|%p]",
                  hex(&cell).c_str(), static_cast<void *>(&flag));
    EXPECT_EQ(source(b), expected);

    // Addresses written into the text are read by the compiled code.
    ASSERT_EQ(b->ops->qzgAddText(b, 1, "\n", -1), QZ_OK);
    // "%P" writes no prefix, so the text supplies the 0x that makes the digits a C literal.
    ASSERT_EQ(b->ops->qzgAddTextF(b, 1,
                                  "long long readCell(void) { return *(long long *)0x%P; }\n"
                                  "int readFlag(void) { return *(signed char *)0x%P; }\n",
                                  &cell, &flag),
              QZ_OK);
    // The first line is not C: start over with the functions alone.
    std::string text = source(b).substr(source(b).find('\n') + 1);
    // The functions were already copied into text, so the old builder can go before the new one is
    // filled.
    EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
    b = make();
    ASSERT_EQ(b->ops->qzgAddText(b, 1, text.c_str(), -1), QZ_OK);
    QZGModule *m = b->ops->qzgCompile(b, nullptr, "cells");
    ASSERT_NE(m, nullptr);
    auto readCell = reinterpret_cast<long long (*)(void)>(m->ops->qzgFindSymbol(m, "readCell"));
    auto readFlag = reinterpret_cast<int (*)(void)>(m->ops->qzgFindSymbol(m, "readFlag"));
    ASSERT_TRUE(readCell && readFlag);
    EXPECT_EQ(readCell(), 0x1234567890);
    // Changing the variable after the compile shows that the code holds its address and reads it
    // at each call, not a value fixed at compile time.
    cell = 5;
    EXPECT_EQ(readCell(), 5);
    EXPECT_EQ(readFlag(), -3);
    // Destroyed last because the module goes with its builder, and readCell and readFlag point
    // into that module.
    EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
}

TEST_F(CgOptionsTest, RefusedDirectivesAddNothing) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->ops->qzgAddText(b, 1, "kept", -1), QZ_OK);
    int n = 0;
    const char *formats[] = {"%n", "%1$d", "x%", "%5P", "%lP", "%#P", "%y", "%Lc", "%ls", "%hf", "%-%"};
    // Every format is given &n, so a "%n" that was carried out would store a count there and break
    // the zero check below.
    for (const char *f : formats) {
        EXPECT_EQ(b->ops->qzgAddTextF(b, 1, f, &n), QZ_E_INVALID) << f;
    }
    EXPECT_EQ(n, 0);
    // "x%" has an ordinary character before its bad directive; the unchanged text shows that a
    // refused format does not leave even that part behind.
    EXPECT_EQ(source(b), "kept");
    EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
}

TEST_F(CgOptionsTest, OptionsAreCheckedAndWarningLevelsDecideWhatAWarningDoes) {
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    struct Setting {
        int32_t option;
        int64_t value;
        QZStatus expected;
    };
    const Setting settings[] = {
        {QZG_OPT_WARNINGS, 0, QZ_OK},      {QZG_OPT_WARNINGS, 3, QZ_OK},      {QZG_OPT_WARNINGS, 4, QZ_E_INVALID},
        {QZG_OPT_WARNINGS, -1, QZ_E_INVALID}, {QZG_OPT_KEEP_MODULES, 1, QZ_OK}, {QZG_OPT_KEEP_MODULES, 0, QZ_OK},
        {QZG_OPT_KEEP_MODULES, 2, QZ_E_INVALID}, {7, 1, QZ_E_UNSUPPORTED},    {-49, 1, QZ_E_UNSUPPORTED},
    };
    for (const Setting &s : settings) {
        EXPECT_EQ(b->ops->qzgSetOption(b, s.option, s.value), s.expected) << s.option << " = " << s.value;
    }
    // The table pointer is taken while the builder is alive, because b->ops may not be read once b
    // is destroyed.
    const QZGBuilderOps *ops = b->ops;
    EXPECT_EQ(ops->qzgDestroy(b), QZ_OK);
    EXPECT_EQ(ops->qzgSetOption(b, QZG_OPT_WARNINGS, 1), QZ_E_INVALID);  // a builder no longer alive

    // A unit with one warning, at each level.
    struct Level {
        int64_t level;
        bool compiles;
        size_t warnings, errors;
    };
    // Levels 1 and 2 both report this warning and still compile; level 3 reports it as an error
    // instead, so no module results and the error class is QZG_ERR_PARSE.
    const Level levels[] = {{0, true, 0, 0}, {1, true, 1, 0}, {2, true, 1, 0}, {3, false, 0, 1}};
    for (const Level &l : levels) {
        SCOPED_TRACE(l.level);
        // A fresh journal per level, so that the counts below start from nothing.
        ListingJnl rec;
        b = make();
        ASSERT_EQ(b->ops->qzgSetOption(b, QZG_OPT_WARNINGS, l.level), QZ_OK);
        // Returning the integer 5 as a char * is the unit's single warning.
        ASSERT_EQ(b->ops->qzgAddText(b, 1, "char *f(void) { return 5; }\n", -1), QZ_OK);
        QZGModule *m = b->ops->qzgCompile(b, rec.jnl(), "warn");
        EXPECT_EQ(m != nullptr, l.compiles);
        EXPECT_EQ(b->ops->qzgErrorClass(b), l.compiles ? QZG_ERR_NONE : QZG_ERR_PARSE);
        size_t warnings = 0, errors = 0;
        for (const auto &line : rec.lines) {
            warnings += line.first == QZ_SEV_WARNING;
            errors += line.first == QZ_SEV_ERROR;
        }
        EXPECT_EQ(warnings, l.warnings);
        EXPECT_EQ(errors, l.errors);
        EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
    }
}

TEST_F(CgOptionsTest, KeptModulesOutliveTheirBuilderUntilDestroyedOrReleased) {
    QZGModule *kept[2] = {};
    QZGModule *plain = nullptr;
    QZGBuilder *b = make();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->ops->qzgAddText(b, 1, "int plain(void) { return 1; }\n", -1), QZ_OK);
    plain = b->ops->qzgCompile(b, nullptr, "plain");  // compiled before the option: goes with the builder
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(b->ops->qzgSetOption(b, QZG_OPT_KEEP_MODULES, 1), QZ_OK);
    for (int i = 0; i < 2; ++i) {
        // The index goes into both the name and the result: kept0 returns 40 and kept1 returns 41.
        ASSERT_EQ(b->ops->qzgAddTextF(b, 1, "int kept%d(void) { return %d; }\n", i, 40 + i), QZ_OK);
        kept[i] = b->ops->qzgCompile(b, nullptr, "kept");
        ASSERT_NE(kept[i], nullptr);
    }
    EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
    // Taken from a kept module because plain went with the builder and its own ops can no longer
    // be read. The copy also serves the second destroy of kept[0] below.
    const QZGModuleOps *ops = kept[0]->ops;
    EXPECT_EQ(ops->qzgFindSymbol(plain, "plain"), nullptr);  // gone with the builder
    for (int i = 0; i < 2; ++i) {
        auto f = reinterpret_cast<int (*)(void)>(kept[i]->ops->qzgFindSymbol(kept[i], i == 0 ? "kept0" : "kept1"));
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f(), 40 + i);
    }
    EXPECT_EQ(ops->qzgModuleDestroy(kept[0]), QZ_OK);
    // A repeated destroy is refused with a status instead of freeing the module twice.
    EXPECT_EQ(ops->qzgModuleDestroy(kept[0]), QZ_E_INVALID);
    EXPECT_NE(kept[1]->ops->qzgFindSymbol(kept[1], "kept1"), nullptr);
    // kept[1] is freed with the extension record at the end of the test.
}

TEST_F(CgOptionsTest, AListingCompileWritesTheNumberedTextTheDiagnosticsAndAClosingLine) {
    struct Case {
        const char *what, *text;
        bool compiles;
        // The number of entries is also the exact number of lines expected: three when the text
        // compiles, four when a diagnostic comes before the closing line.
        std::vector<std::string> starts;  // each listing line starts so
    };
    const Case cases[] = {
        {"compiled", "int one(void)\n{ return 1; }\n", true,
         {"    1  int one(void)", "    2  { return 1; }", "Method Call: compiled, "}},
        {"failed", "int one(void)\n{ return 1 }\n", false,
         {"    1  int one(void)", "    2  { return 1 }", "Method Call:2: error: ", "Method Call: not compiled, 1 "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two journals tell the destinations apart: listing is handed to the compile, own belongs
        // to the builder.
        ListingJnl listing, own;
        QZGBuilder *b = ext->qzgCreate(ext, own.jnl());
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->ops->qzgAddText(b, 1, c.text, -1), QZ_OK);
        QZGModule *m = b->ops->qzgCompileListing(b, listing.jnl(), "Method Call");
        EXPECT_EQ(m != nullptr, c.compiles);
        // Must be an ASSERT, since the loop below indexes listing.lines by the size of starts.
        ASSERT_EQ(listing.lines.size(), c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i) {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the line is left open.
            EXPECT_EQ(listing.lines[i].second.rfind(c.starts[i], 0), 0u) << listing.lines[i].second;
        }
        EXPECT_TRUE(own.lines.empty());
        // Without a stream the compile is the plain one, its diagnostics the builder's.
        QZGModule *again = b->ops->qzgCompileListing(b, nullptr, "Method Call");
        EXPECT_EQ(again != nullptr, c.compiles);
        // The failed case reports its one error again, so the text is still in the builder after a
        // failed compile, and no numbered lines reach its journal.
        EXPECT_EQ(own.lines.size(), c.compiles ? 0u : 1u);
        EXPECT_EQ(b->ops->qzgDestroy(b), QZ_OK);
    }
}

}  // namespace
