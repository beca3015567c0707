// The appender the emitter and the value recipes write C text with: every
// kind of piece lands as std::to_string and string concatenation would
// write it, into an empty string, a short one and one past its own buffer.
#include <text_append.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

struct Case {
    const char *what;
    std::string got;
    std::string want;
};

TEST(Vx4TextAppend, PiecesLandAsConcatenationWritesThem) {
    const std::string longText(32767, 'x');
    const std::string name = "vx4_a12_";
    const char *cType = "int64_t";
    const Case cases[] = {
        {"nothing", vx4::joined(), ""},
        {"empty pieces", vx4::joined("", std::string(), std::string_view()), ""},
        {"literal and string", vx4::joined("(", name, ")"), "(" + name + ")"},
        {"pointer", vx4::joined("(", cType, ")(x)"), "(int64_t)(x)"},
        {"characters", vx4::joined('{', "a", '\n'), "{a\n"},
        {"zero", vx4::joined(0), "0"},
        {"int", vx4::joined("L", 42, ":;"), "L42:;"},
        {"negative", vx4::joined(-7), std::to_string(-7)},
        {"int bounds", vx4::joined(INT_MIN, " ", INT_MAX), std::to_string(INT_MIN) + " " + std::to_string(INT_MAX)},
        {"int64 bounds", vx4::joined(INT64_MIN, " ", INT64_MAX),
         std::to_string(INT64_MIN) + " " + std::to_string(INT64_MAX)},
        {"uint64 bound", vx4::joined(UINT64_MAX), std::to_string(UINT64_MAX)},
        {"int8_t as a number", vx4::joined(int8_t(-128)), "-128"},
        {"size_t", vx4::joined(size_t(10), size_t(9), size_t(100)), "109100"},
        {"powers of ten", vx4::joined(9, 10, 99, 100, -9, -10, -99, -100), "91099100-9-10-99-100"},
        {"spaces", vx4::joined(vx4::Spaces{0}, "a", vx4::Spaces{3}, "b"), "a   b"},
        {"at its declared length", vx4::joined("'", longText, "'"), "'" + longText + "'"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Vx4TextAppend, AppendsAfterWhatTheStringHolds) {
    // Short text in the string's own buffer, text that outgrows it, and a
    // long text appended to again: each keeps what it held.
    std::string shortOne = "ab";
    vx4::appendAll(shortOne, "c", 1);
    EXPECT_EQ(shortOne, "abc1");
    std::string grows = "0123456789";
    vx4::appendAll(grows, " = ", std::string(40, 'y'), ';');
    EXPECT_EQ(grows, "0123456789 = " + std::string(40, 'y') + ";");
    std::string big(32767, 'z');
    for (int k = 0; k < 100; ++k) vx4::appendAll(big, vx4::Spaces{2}, "t", k, "_i = 0;", '\n');
    std::string want(32767, 'z');
    for (int k = 0; k < 100; ++k) want += "  t" + std::to_string(k) + "_i = 0;\n";
    EXPECT_EQ(big, want);
}

} // namespace
