// Decimal locals kept as scaled 64-bit integers: each program runs twice,
// once on locals (which the emitter may keep as integers) and once on
// one-element arrays (which always take the run time's calls), and both
// leave the same text, indicators and messages.
#include "emit_harness.h"

#include <checker.h>
#include <emit.h>
#include <parser.h>

#include <qzmk_test.h>
#include <vx4_string.h>

namespace {

struct ScaledCase {
    // Becomes the last part of the test's name, so it has to be unique among the rows and hold
    // only letters, digits and underscores.
    const char *name;
    // The body of t(in_out varchar(400) r). $x, $y, $z and $w are decimal
    // variables: plain locals in one run, elements of one-element arrays
    // in the other; i, k (int, k null) and b (bigint) are plain in both.
    const char *body;
    // What r holds at the end. Each SHOW adds the null flag and then the value, and catx leaves
    // out a null value, so a null result shows as a lone 1: "1 0 999.98" is a null followed by
    // 999.98.
    const char *expect;
    // Compared with how often "does not fit" occurs in the messages. With decimal(5,2), 1000.00,
    // 1999.96 and -1000.00 are too wide, which makes 3.
    int misfits = 0;  // results that do not fit their type, each reported
    bool ansi = false;
};

// Every result written as text in three encodings and as its null test.
#define SHOW(v) " r = catx(' ', r, null(" v "), " v "); u8 = " v "; l1 = " v "; n4 = " v ";" \
                " if u8 ^= l1 or u8 ^= n4 then r = catx(' ', r, 'encodings differ');"

// The rows press on the limits of the integer form. In EighteenAndNineteenDigits,
// 7999999999999999992 is still below the 64-bit limit 9223372036854775807, but its double
// 15999999999999999984 is past it and must come out exact all the same. TheEdgesOf64Bits steps
// over both ends by one and back.
const ScaledCase kCases[] = {
    {"TheBenchmarkKernel",
     "declare decimal(30,2) $z, $y; $z = 0; do i = 1 to 1000; $y = i * 0.01n; $z = $z + $y; end;" SHOW("$z") SHOW("$y"),
     "0 5005.00 0 10.00"},
    {"EighteenAndNineteenDigits",
     "declare decimal(30,0) $x, $z; $x = 999999999999999999n; $z = $x + $x;" SHOW("$z")
     " $z = $z * 4;" SHOW("$z") " $z = $z * 2;" SHOW("$z") " $z = $z + 1;" SHOW("$z") " $z = $z - $z;" SHOW("$z"),
     "0 1999999999999999998 0 7999999999999999992 0 15999999999999999984 0 15999999999999999985 0 0"},
    {"TheEdgesOf64Bits",
     "declare decimal(30,0) $x, $z; $x = 0; b = 9223372036854775807; $z = b + $x;" SHOW("$z")
     " $z = $z + 1;" SHOW("$z") " b = -b - 1; $z = b * 1;" SHOW("$z") " $z = $z - 1;" SHOW("$z")
     " $z = b + $x;" SHOW("$z") " $z = $z + 0;" SHOW("$z") " $z = $x - b;" SHOW("$z"),
     "0 9223372036854775807 0 9223372036854775808 0 -9223372036854775808 0 -9223372036854775809"
     " 0 -9223372036854775808 0 -9223372036854775808 0 9223372036854775808"},
    {"NegativesAndScaleChanges",
     "declare decimal(10,2) $x; declare decimal(10,4) $y; declare decimal(12,4) $z; declare decimal(12,2) $w;"
     " $x = -12.34n; $y = 0.0001n; $z = $x + $y;" SHOW("$z") " $z = $y - $x;" SHOW("$z") " $z = $x * $y;" SHOW("$z")
     " $w = $x * 3;" SHOW("$w") " $w = 3 - $x;" SHOW("$w") " $w = $x - 0.5n;" SHOW("$w") " $w = $x * 0.5n;" SHOW("$w")
     " $z = $z * 10000;" SHOW("$z"),
     "0 -12.3399 0 12.3401 0 -0.0012 0 -37.02 0 15.34 0 -12.84 0 -6.17 0 -12.0000"},
    {"OverflowAtTheDeclaredPrecision",
     "declare decimal(5,2) $x, $z; $x = 999.99n; $z = $x + 0.01n;" SHOW("$z") " $z = $x - 0.01n;" SHOW("$z")
     " $z = $z * 2;" SHOW("$z") " $z = -1 * $x;" SHOW("$z") " $z = $z - 0.01n;" SHOW("$z"),
     "1 0 999.98 1 0 -999.99 1", 3},
    {"OverflowAtTwentyEightIntegerDigits",
     "declare decimal(30,2) $x, $z; $x = 9999999999999999999999999999.99n; $z = $x + 0.01n;" SHOW("$z")
     " $z = $x - 1;" SHOW("$z") " $z = $z + 1;" SHOW("$z") " $z = $z + 0.01n;" SHOW("$z"),
     "1 0 9999999999999999999999999998.99 0 9999999999999999999999999999.99 1", 2},
    {"NullOperandsAndTargets",
     "declare decimal(10,2) $x, $y, $z; $y = 2.5n; $z = $x + 1;" SHOW("$z") " $z = $y * k;" SHOW("$z")
     " $z = $y + $y;" SHOW("$z") " $z = $x * $y;" SHOW("$z") " $z = $y - $x;" SHOW("$z") " $z = $y + 0.25n;" SHOW("$z"),
     "1 1 0 5.00 1 1 0 2.75"},
    {"AnsiNulls",
     "declare decimal(10,2) $x, $y, $z; $y = 2.5n; $z = $x + 1;" SHOW("$z") " $z = $y + 1;" SHOW("$z")
     " r = catx(' ', r, null($z > $x), $z > 3);",
     "1 0 3.50 1 1", 0, true},
    {"LiteralForms",
     "declare decimal(20,3) $x, $z; $x = 1.5n; $z = $x + 12n;" SHOW("$z") " $z = 0.5n * $x * 1;" SHOW("$z")
     " $z = $x - 0.005n;" SHOW("$z") " $z = 1000000000000000n + $x;" SHOW("$z") " $z = $x * 0n;" SHOW("$z")
     " $x = -1.5n; $z = $x * 0n;" SHOW("$z") " $z = $x + 1.500n;" SHOW("$z") " $z = 00.010n + $x;" SHOW("$z")
     " $z = 3 * -2.125n;" SHOW("$z") " $z = $x + -0.010n;" SHOW("$z") " $z = -0n * $x;" SHOW("$z")
     " $z = $x - -999999999999999.999n;" SHOW("$z"),
     "0 13.500 0 0.750 0 1.495 0 1000000000000001.500 0 0.000 0 0.000 0 0.000 0 -1.490 0 -6.375 0 -1.510 0 0.000"
     " 0 999999999999998.499"},
    {"ChainsAndOtherUses",
     "declare decimal(12,2) $x, $y, $z; $x = 1.25n; $y = 2; $z = $x + $y; $z = $z + $z; $z = $z - $y; $y = $z * i;"
     " $z += 1; $z = $z + $x;" SHOW("$z") SHOW("$y") " bump($z); $z = $z * 2;" SHOW("$z")
     " if $z > 10 then r = catx(' ', r, 'big'); $x = $z; $z = $z - $x;" SHOW("$z"),
     "0 6.75 0 13.50 0 14.50 big 0 0.00"},
    {"DeclaredAfreshInABlock",
     "declare decimal(10,2) $z; $z = 0; do i = 1 to 3; do; declare decimal(10,2) $w; $w = $w + 1;"
     " r = catx(' ', r, null($w)); $w = i * 1.5n; $z = $z + $w; end; end;" SHOW("$z"),
     "1 1 1 0 9.00"},
    {"StringsAtTheirLengths",
     "declare decimal(18,0) $z; declare varchar(32767) s; s = repeat('9', 32767); r = length(s);"
     " $z = 99999999999999999n; $z = $z * 10; $z = $z + 9;" SHOW("$z") " s = $z; r = catx(' ', r, length(s));"
     " $z = $z + 1;" SHOW("$z"),
     "32767 0 999999999999999999 18 1", 1},
};

// Turns a body into one of its two forms by rewriting each $ mark: "$z = $z + 1" becomes "z = z +
// 1" or "z[1] = z[1] + 1". The subscript goes in one character after the mark's place, so a marked
// name must be a single letter. Declarations go through the same rewrite, which is what makes the
// variables arrays.
std::string expand(const char *body, bool arrays) {
    std::string s = body;
    // The search resumes at the letter that took the mark's place, so no mark is skipped although
    // the string changes length.
    for (size_t at = s.find('$'); at != std::string::npos; at = s.find('$', at)) {
        s.erase(at, 1);
        if (arrays) s.insert(at + 1, "[1]");
    }
    return s;
}

// Wraps a body in the program both runs share. i starts at 3, k is never set and so serves as the
// null operand, and u8, l1 and n4 are the three targets SHOW writes to. The option line has to
// come before the data program.
std::string source(const ScaledCase &k, bool arrays) {
    return std::string(k.ansi ? "vx4_options ansimode;\n" : "") +
           dataProgram("private method bump(in_out decimal(12,2) d); d = d + 0.5n; end;\n"
                       "method t(in_out varchar(400) cei 'utf-8' r);\n"
                       "declare int i, k; declare bigint b; i = 3;\n"
                       "declare varchar(60) cei 'utf-8' u8; declare varchar(60) cei 'latin1' l1; declare nvarchar(60) n4;\n" +
                       expand(k.body, arrays) + "\nend;");
}

// What one run leaves behind, in a form two runs can be compared by: a null r reads "<null>", and
// the messages have lost their time stamps.
struct Outcome {
    std::string text;
    uint32_t status = 0;
    std::string messages;
};

// Compiles a program, calls t once and gathers what it left. The checks here don't stop the run,
// so a failed compile is reported together with the source and the later steps still execute. It
// is called on the kernel thread.
Outcome run(const std::string &src) {
    Outcome o;
    Vx4Compiled p;
    EXPECT_EQ(p.compile(src), QZ_OK) << p.journal() << src;
    EXPECT_EQ(p.start(), 0u);
    // The result string belongs to this function: it starts as null, is passed to t by address and
    // is destroyed before the program finishes. Its 1600 is the 400 characters of r at four UTF-8
    // bytes each.
    _VX4String r;
    EXPECT_EQ(VX4StrInit(p.root->env, p.root, QZ_CEI_UTF8, nullptr, nullptr, -1, 1600, 0, VX4S_F_VARYING,
                         VX4S_INIT_NULL, &r),
              0u);
    // Cleared before attaching, so that messages of an earlier run or of the compile don't count.
    // The text is copied out before the appender is detached and cleared again.
    qzmkMemoryAppenderClear();
    qzmkMemoryAppenderAttach("App.TableServices");
    o.status = p.call("t", &r);
    o.messages = vx4Captured();
    qzmkMemoryAppenderDetach();
    qzmkMemoryAppenderClear();
    // Each line without its time stamp.
    std::string kept;
    // Cuts the captured text into lines and keeps each from " ERROR " on. The two runs happen at
    // different times, so whole lines would never compare equal.
    for (size_t at = 0; at < o.messages.size();) {
        size_t end = o.messages.find('\n', at);
        // The last line may come without a line end; it is kept too, and gets one like the others.
        if (end == std::string::npos) end = o.messages.size();
        const std::string one = o.messages.substr(at, end - at);
        const size_t level = one.find(" ERROR ");
        // A line of another level has no such mark and stays whole.
        kept += (level == std::string::npos ? one : one.substr(level)) + "\n";
        at = end + 1;
    }
    o.messages = kept;
    // A negative curlen means null and counts as length 0 here. The spare bytes keep the buffer
    // from being empty, and the resize below cuts it to the bytes written.
    std::string out(size_t(r.curlen > 0 ? r.curlen : 0) + 8, '\0');
    uint64_t bytes = 0;
    // Skipped for a null string; bytes then stays 0 and the text becomes "<null>".
    if (r.curlen >= 0) r.strategy->strToChar(&r, &out[0], int64_t(out.size()), QZ_CEI_UTF8, &bytes);
    out.resize(size_t(bytes));
    o.text = r.curlen < 0 ? std::string("<null>") : out;
    r.strategy->destroy(&r, 0);
    EXPECT_EQ(p.finish(), 0u);
    return o;
}

// The C text of a program, as the compiler hands it to the code generator.
std::string emitted(const std::string &src) { return emitSource(src).text; }

class EmitScaled : public ::testing::TestWithParam<ScaledCase> {};

// Checks first that the two programs really take different roads, then that both give the row's
// text and agree on status and messages.
TEST_P(EmitScaled, LocalsLeaveWhatTheRunTimeRoadLeaves) {
    const ScaledCase &k = GetParam();
    const std::string onLocals = source(k, false), onElements = source(k, true);
    // The locals' program takes the integer road somewhere; the other never does.
    EXPECT_NE(emitted(onLocals).find("qzed_decsexttoscaled(&l"), std::string::npos);
    // Without this check a change in the emitter could send both programs down one road, and the
    // comparison below would prove nothing.
    EXPECT_EQ(emitted(onElements).find("qzed_decsexttoscaled(&l"), std::string::npos);
    onKernelThread([&] {
        const Outcome fast = run(onLocals), slow = run(onElements);
        // Both runs are held against the written text as well as each other, so a mistake they
        // share still shows.
        EXPECT_EQ(fast.text, k.expect) << onLocals;
        EXPECT_EQ(slow.text, k.expect) << onElements;
        EXPECT_EQ(fast.status, slow.status);
        EXPECT_EQ(fast.messages, slow.messages);
        // Counting in one run is enough, since the messages of both were just compared.
        size_t misfits = 0;
        for (size_t at = fast.messages.find("does not fit"); at != std::string::npos;
             at = fast.messages.find("does not fit", at + 1))
            ++misfits;
        EXPECT_EQ(misfits, size_t(k.misfits)) << fast.messages;
    });
}

// Makes one test per row, named after it, so a single program can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Programs, EmitScaled, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScaledCase> &i) { return std::string(i.param.name); });

} // namespace
