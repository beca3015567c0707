// Conversions between descriptors and numbers (with indicators and missing
// values), dates and times, raw text across encodings, and BINARY values.
#include "vx4values.h"

#include <qzed_conv.h>
#include <qzks_prim.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cstring>
#include <limits>

namespace {

// The code expected as the last one reported when an integer read meets text such as "x1".
constexpr uint32_t kNotANumberMessage = 0x817FF2BEu;

// Copies the bit pattern of a missing value into a double without any conversion. Index 28, used
// below, is the value whose indicator is -62, the same as for the text ".Z".
double missing(int kind) {
    double d;
    std::memcpy(&d, &skmissv_struct[kind], sizeof d);
    return d;
}

class Vx4Conv : public ::testing::Test {
protected:
    // Declared before root, which is built from it, and so destroyed after it. Each test gets a
    // fresh fixture, so a mode or locale set in one test does not reach the next.
    Vx4Program program;
    CachedRoot root{program};
    Reported reported;
    QZEDS *env() { return &program.env; }
    void SetUp() override {
        // A fatal failure here keeps the test body from running without a cache.
        ASSERT_NE(root.cache, nullptr);
        reported.listen(program.env);
    }
    // Runs before the members are destroyed, so the pool that varying targets draw from still
    // exists when they are freed.
    void TearDown() override {
        for (QZEDSC_STRING &d : wides) qzed_freestr(&d, 1);
        for (QZEDSC_CHARSTRING &d : narrows) qzed_cfreestr(&d, 1);
    }
    // An NCHAR text over chars, which must outlive it.
    QZEDSC_STRING text(const std::u32string &chars) {
        // The descriptor borrows the characters and owns nothing. Lengths count characters here,
        // while bytes() below counts bytes. An empty text has length 0; a test that wants a null
        // text sets curlen to -1 afterwards.
        QZEDSC_STRING d{};
        d.curlen = d.maxlen = d.alloclen = static_cast<int64_t>(chars.size());
        d.s = const_cast<QZChar *>(reinterpret_cast<const QZChar *>(chars.data()));
        d.outcei = QZ_CEI_QZCHAR;
        d.qzeds = env();
        return d;
    }
    QZEDSC_CHARSTRING bytes(uint32_t cei, const std::string &b) {
        QZEDSC_CHARSTRING d{};
        d.curlen = d.maxlen = d.alloclen = static_cast<int64_t>(b.size());
        d.s = const_cast<char *>(b.data());
        d.outcei = cei;
        d.qzeds = env();
        return d;
    }
    // Targets: varying from the pool (released at the end), or fixed over buffer.
    std::deque<QZEDSC_STRING> wides;  // a deque keeps the pointers handed out
    std::deque<QZEDSC_CHARSTRING> narrows;
    // A varying target gets the pool and starts with no storage; a fixed one gets no pool and its
    // whole maxlen at once, so buffer must hold at least maxlen characters. The descriptor is
    // registered in wides, which is what gets it released.
    QZEDSC_STRING *wide(int64_t maxlen = 100, QZChar *fixed = nullptr) {
        wides.emplace_back();
        qzed_strinit(env(), &root.block, QZ_CEI_QZCHAR, fixed ? nullptr : env()->pool, fixed, 0, maxlen,
                     fixed ? maxlen : 0, &wides.back());
        return &wides.back();
    }
    QZEDSC_CHARSTRING *narrow(uint32_t cei, int64_t maxlen = 100, char *fixed = nullptr) {
        narrows.emplace_back();
        qzed_cstrinit(env(), &root.block, cei, fixed ? nullptr : env()->pool, fixed, 0, maxlen, fixed ? maxlen : 0,
                      &narrows.back());
        return &narrows.back();
    }
};

// Indicators 4 and 8 mark a value that was read as integer or double. The integer read folds what
// it cannot read into -1, while the double read keeps the kind of missing value: "." is -88, "._"
// is -89 and ".A" is -87. In SQL-null mode the double read gives -1 as well.
TEST_F(Vx4Conv, TextReadsAsNumbersWithIndicators) {
    struct Case {
        const char32_t *text;  // nullptr: a null text
        bool sqlNull;
        int8_t intInd;
        int64_t intValue;
        int8_t dblInd;
        double dblValue;
        int messages;  // not-a-number messages of the integer read; -1: the kernel's choice
    } cases[] = {
        {U"  42  ", false, 4, 42, 8, 42.0, 0},
        {U"-7", false, 4, -7, 8, -7.0, 0},
        {U"2.5", false, 4, 2, 8, 2.5, 0},
        {U"2.5\n", false, 4, 2, 8, 2.5, 0},  // trailing kernel blanks drop for doubles as for integers
        {U"    ", false, -1, 0, -88, 0.0, 0},
        {U"", false, -1, 0, -88, 0.0, 0},
        {U"x1", false, -1, 0, -88, 0.0, 1},
        {nullptr, false, -1, 0, -88, 0.0, 0},
        {nullptr, true, -1, 0, -1, 0.0, 0},
        {U"x1", true, -1, 0, -1, 0.0, 1},
        {U".", false, -1, 0, -88, 0.0, -1},
        {U"._", false, -1, 0, -89, 0.0, -1},
        {U".A", false, -1, 0, -87, 0.0, -1},
        {U".z ", false, -1, 0, -62, 0.0, -1},
        {U".C", true, -1, 0, -1, 0.0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? std::string(c.text, c.text + std::char_traits<char32_t>::length(c.text))
                                       : std::string("(null)"));
        // Set in each round, because the cases change between the two modes.
        program.env.modes[0] = c.sqlNull ? 1 : 0;
        std::u32string chars = c.text != nullptr ? c.text : U"";
        QZEDSC_STRING t = text(chars);
        // A null text differs from the empty one only by its length, since both have no
        // characters.
        if (c.text == nullptr) t.curlen = -1;
        int8_t ind = 0;
        // The list of codes grows over the whole test, so a case is judged by the difference. The
        // case "x1" must add exactly one code, and cases marked -1 are not counted.
        size_t before = reported.codes.size();
        EXPECT_EQ(qzed_strtoi(env(), &t, &ind), c.intValue);
        if (c.messages >= 0) {
            EXPECT_EQ(reported.codes.size() - before, static_cast<size_t>(c.messages));
            if (c.messages > 0) {
                EXPECT_EQ(reported.codes.back(), kNotANumberMessage);
            }
        }
        EXPECT_EQ(ind, c.intInd);
        // Zero is not an expected indicator in any case, so a read that failed to set it would
        // show.
        ind = 0;
        before = reported.codes.size();
        EXPECT_EQ(qzed_strtof(env(), &t, &ind), c.dblValue);
        EXPECT_EQ(reported.codes.size(), before);  // doubles report nothing
        EXPECT_EQ(ind, c.dblInd);
    }
    // A negative length other than -1 is its own indicator.
    std::u32string none;
    QZEDSC_STRING t = text(none);
    // The last case left SQL-null mode on, and still -4 comes back rather than the -1 that mode
    // gives for missing text.
    t.curlen = -4;
    int8_t ind = 0;
    EXPECT_EQ(qzed_strtoi(env(), &t, &ind), 0);
    EXPECT_EQ(ind, -4);
}

// The same reads must give the same results whether or not the block offers a string to convert
// through.
TEST_F(Vx4Conv, CharTextReadsThroughTheScratchStringOrWithoutOne) {
    QZEDSC_STRING *scratch = wide(64);  // empty: it grows on first use
    for (bool withScratch : {false, true}) {
        SCOPED_TRACE(withScratch ? "block's scratch string" : "no scratch string");
        root.block.scratchString = withScratch ? scratch : nullptr;
        // The QZCHAR case is one character of four bytes, low byte first, so its length is 4
        // although the text is just "9". The Latin-1 case shows that the integer read cuts toward
        // zero: -3.25 gives -3.
        struct Case {
            uint32_t cei;
            std::string bytes;
            int64_t i;
            double d;
        } cases[] = {
            {QZ_CEI_UTF8, " 12345678 ", 12345678, 12345678.0},
            {QZ_CEI_LATIN1, "-3.25  ", -3, -3.25},
            {QZ_CEI_QZCHAR, std::string("9\0\0\0", 4), 9, 9.0},
        };
        for (const Case &c : cases) {
            QZEDSC_CHARSTRING operand = bytes(c.cei, c.bytes);
            int8_t ind = 0;
            EXPECT_EQ(qzed_cstrtoi(&root.block, env(), &operand, &ind), c.i);
            EXPECT_EQ(ind, 4);
            EXPECT_EQ(qzed_cstrtof(&root.block, env(), &operand, &ind), c.d);
            EXPECT_EQ(ind, 8);
        }
        QZEDSC_CHARSTRING null = bytes(QZ_CEI_UTF8, "");
        // A null operand has nothing to convert, so the double read is asked without a block at
        // all and answers -88.
        null.curlen = -1;
        int8_t ind = 0;
        qzed_cstrtof(nullptr, env(), &null, &ind);
        EXPECT_EQ(ind, -88);
    }
    // The scratch string is freed in TearDown while root is still alive, so the block must let go
    // of it first.
    root.block.scratchString = nullptr;
}

// Lengths are passed by hand and count the blanks, 4 for " 77\t" and 5 for "-1.5 ". With no
// indicator to carry a failure, "7x" gives 0 rather than the 7 it starts with, and nothing is
// reported.
TEST_F(Vx4Conv, RawTextReadsWithoutIndicators) {
    const std::u32string n = U" 77\t", d = U"-1.5 ", bad = U"7x";
    EXPECT_EQ(qzed_strtol(env(), reinterpret_cast<const QZChar *>(n.data()), 4), 77);
    EXPECT_EQ(qzed_strtod(env(), reinterpret_cast<const QZChar *>(d.data()), 5), -1.5);
    EXPECT_EQ(qzed_strtol(env(), reinterpret_cast<const QZChar *>(bad.data()), 2), 0);
    EXPECT_EQ(qzed_strtod(env(), reinterpret_cast<const QZChar *>(bad.data()), 2), 0.0);
    EXPECT_TRUE(reported.codes.empty());
}

// A dot and one letter, in either case and with blanks around it, counts down from the letter: A
// is -87, B is -86 and Z is -87 + 25 = -62. Other text, even the number "12", falls back to -88,
// or to -1 in SQL-null mode.
TEST_F(Vx4Conv, MissingValueTextsGiveTheirIndicators) {
    struct Case {
        const char32_t *text;
        bool sqlNull;
        int32_t expected;
    } cases[] = {
        {U" .b ", false, -86}, {U"._", false, -89}, {U".", false, -88},  {U"12", false, -88},
        {U".Z", false, -62},   {U"", false, -88},   {U"   ", false, -88}, {U". ", false, -88},
        {U".AB", false, -88},  {U".?", false, -88}, {U".a", true, -1},    {U"12", true, -1},
    };
    for (const Case &c : cases) {
        std::u32string chars = c.text;
        SCOPED_TRACE(std::string(chars.begin(), chars.end()));
        program.env.modes[0] = c.sqlNull ? 1 : 0;
        QZEDSC_STRING t = text(chars);
        EXPECT_EQ(qzed_strtoInd(env(), &t), c.expected);
    }
    QZEDSC_STRING t = text(U"");
    // SQL-null mode is still on from the last case, so this null text is read in that mode.
    t.curlen = -1;
    EXPECT_EQ(qzed_strtoInd(env(), &t), -1);
}

TEST_F(Vx4Conv, MissingValuesOfDoublesAndTheirIndicators) {
    // A present value reads as present, whatever it is.
    for (double v : {1.0, 0.0, -1.0, -88.0, std::numeric_limits<double>::infinity()}) EXPECT_EQ(qzed_dblmiss2ind(v), 0);
    EXPECT_EQ(qzed_dblmiss2ind(missing(SK_MISS_STANDARD)), -88);
    EXPECT_EQ(qzed_dblmiss2ind(missing(SK_MISS_UNDERSCORE)), -89);
    EXPECT_EQ(qzed_dblmiss2ind(missing(28)), -62);
    // A NaN that is none of the missing values counts as the ordinary one.
    EXPECT_EQ(qzed_dblmiss2ind(std::numeric_limits<double>::quiet_NaN()), -88);
    // Going to a double and back must keep the indicator, from the underscore at -89 up to Z at
    // -62.
    for (int8_t ind : {int8_t(-89), int8_t(-88), int8_t(-87), int8_t(-62)})
        EXPECT_EQ(qzed_dblmiss2ind(qzed_ind2dblmiss(ind)), ind);
    // Null has no missing value of its own among doubles, so -1 does not survive the round trip
    // and returns as -88.
    EXPECT_EQ(qzed_dblmiss2ind(qzed_ind2dblmiss(-1)), -88);
}

// Values to text: a varying NCHAR target, a varying UTF-8 CHAR target (the
// CHAR form), both unpadded; nullptr expected: the target is null.
TEST_F(Vx4Conv, NumbersBecomeTextOrMissingValueCharacters) {
    // A negative indicator wins over the value: -87 writes "A" even though d is 1.5. With 8 or 0
    // the value decides, and there a missing value held as a NaN still writes its character. The
    // dot is written only for the ordinary missing value, never in front of a letter.
    struct Case {
        const char *what;
        bool integer;
        int8_t indicator;
        double d;
        int64_t i;
        const char *expected;
    } cases[] = {
        {"double", false, 8, 1.5, 0, "1.5"},
        {"negative double", false, 8, -0.25, 0, "-0.25"},
        {"null", false, -1, 1.5, 0, nullptr},
        {".A by indicator", false, -87, 1.5, 0, "A"},
        {"._ by indicator", false, -89, 1.5, 0, "_"},
        {"out of range indicator", false, -100, 1.5, 0, "."},
        {"ordinary NaN", false, 8, std::numeric_limits<double>::quiet_NaN(), 0, "."},
        {".C as a NaN", false, 8, missing(SK_MISS_A + 2), 0, "C"},
        {"._ as a NaN", false, 0, missing(SK_MISS_UNDERSCORE), 0, "_"},
        {"integer", true, 4, 0, -5, "-5"},
        {"large integer", true, 4, 0, INT64_MIN, "-9223372036854775808"},
        {"null integer", true, -1, 0, 3, nullptr},
        {"missing integer", true, -88, 0, 3, "."},
        {".Z integer", true, -62, 0, 3, "Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QZEDSC_STRING *w = wide();
        QZEDSC_CHARSTRING *n = narrow(QZ_CEI_UTF8);
        if (c.integer) {
            // The conversions return the target they were given, which is checked along with the
            // text.
            EXPECT_EQ(qzed_itostr(env(), c.i, c.indicator, w), w);
            EXPECT_EQ(qzed_itocstr(&root.block, env(), c.i, c.indicator, n), n);
        } else {
            EXPECT_EQ(qzed_dtostr(env(), c.indicator, w, c.d), w);
            EXPECT_EQ(qzed_dtocstr(&root.block, env(), c.indicator, n, c.d), n);
        }
        if (c.expected == nullptr) {
            // Varying targets become null here without SQL-null mode; a fixed target would be
            // filled with blanks instead, as the date and raw text tests show.
            EXPECT_EQ(w->curlen, -1);
            EXPECT_EQ(n->curlen, -1);
            continue;
        }
        std::string e = c.expected;
        // The expected texts are plain ASCII, so widening them byte by byte gives the right
        // characters.
        EXPECT_EQ(charsOf(*w), std::u32string(e.begin(), e.end()));
        EXPECT_EQ(bytesOf(*n), e);
    }
}

TEST_F(Vx4Conv, NumberTextIsCutToAFixedTargetAndNotPadded) {
    // Three characters are the whole room: "12345" is cut to "123" with no error value in its
    // place, and "2.5" just fits.
    QZChar buffer[3];
    QZEDSC_STRING *w = wide(3, buffer);
    qzed_itostr(env(), 12345, 4, w);
    EXPECT_EQ(charsOf(*w), U"123");
    qzed_dtostr(env(), 8, w, 2.5);
    EXPECT_EQ(charsOf(*w), U"2.5");
    char latin[6];
    QZEDSC_CHARSTRING *n = narrow(QZ_CEI_LATIN1, 6, latin);
    // The field has six characters but the text stays one long, unlike a character move, which
    // would pad it with blanks.
    qzed_itocstr(&root.block, env(), 7, 4, n);
    EXPECT_EQ(bytesOf(*n), "7");
}

// A locale whose formatting writes one character into a field it fills with
// junk, or fails: only what it produced may be used.
struct ShortLocale {
    // Must stay the first member, because write casts the QZLocale pointer back to ShortLocale.
    QZLocale ops{};
    QZStatus status = QZ_OK;
    static QZStatus dbl(QZLocale *l, double, int32_t, int32_t, uint32_t, QZChar *out, int64_t capacity,
                        uint64_t *length) {
        return write(l, out, capacity, length);
    }
    static QZStatus imax(QZLocale *l, intmax_t, int32_t, int32_t, uint32_t, QZChar *out, int64_t capacity,
                         uint64_t *length) {
        return write(l, out, capacity, length);
    }
    // The junk is written before the status is looked at, so a failing call also leaves a full
    // field behind, and it leaves length unset. A caller that used the field anyway would show '#'
    // characters.
    static QZStatus write(QZLocale *l, QZChar *out, int64_t capacity, uint64_t *length) {
        for (int64_t i = 0; i < capacity; ++i) out[i] = U'#';  // what a field looks like past the text
        auto *self = reinterpret_cast<ShortLocale *>(l);
        if (self->status != QZ_OK) return self->status;
        out[0] = U'7';
        *length = 1;
        return QZ_OK;
    }
    // The other entries of ops stay null, so this locale serves number formatting and nothing
    // else.
    ShortLocale() {
        ops.qznlsLocaleDoubleFormat = &dbl;
        ops.qznlsLocaleIntmaxFormat = &imax;
    }
};

TEST_F(Vx4Conv, OnlyTheFormattedCharactersAreUsedAndAFailedFormatIsNull) {
    ShortLocale locale;
    program.env.locale = &locale.ops;
    for (QZStatus st : {QZ_OK, QZ_E_INVALID}) {
        SCOPED_TRACE(st);
        locale.status = st;
        QZEDSC_STRING *d = wide(), *i = wide();
        qzed_dtostr(env(), 8, d, 7.0);
        qzed_itostr(env(), 7, 4, i);
        // On success the length is the 1 that write stored, not the capacity it filled; on failure
        // the target is null.
        EXPECT_EQ(d->curlen, st == QZ_OK ? 1 : -1);
        EXPECT_EQ(i->curlen, st == QZ_OK ? 1 : -1);
        if (st == QZ_OK) {
            EXPECT_EQ(charsOf(*d), U"7");
            EXPECT_EQ(charsOf(*i), U"7");
        }
    }
    // The locale is a local of this test, while the program lives until the fixture is destroyed.
    program.env.locale = nullptr;
}

TEST_F(Vx4Conv, DatesAndTimesInTheirFixedForms) {
    enum Kind { Date, Time, Stamp };
    struct Case {
        const char *what;
        Kind kind;
        // The order is year, month, day, hour, minute, second, fraction. What decides is whether a
        // field fits its width: 30 February passes, while month 100 or year 10000 gives null. A
        // fraction of zero is left out; otherwise it has at least nine digits, so 5 becomes
        // 000000005 and 4000000000 keeps its ten.
        tagQZTS_TIMESTAMP_STRUCT v;
        int8_t indicator;
        const char *expected;  // nullptr: null in every mode
    } cases[] = {
        {"date without calendar check", Date, {2024, 2, 30, 0, 0, 0, 0}, 0, "2024-02-30"},
        {"early date", Date, {1, 1, 1, 0, 0, 0, 0}, 0, "0001-01-01"},
        {"year past 9999", Date, {10000, 1, 1, 0, 0, 0, 0}, 0, nullptr},
        {"negative year", Date, {-1, 1, 1, 0, 0, 0, 0}, 0, nullptr},
        {"month 100", Date, {2024, 100, 1, 0, 0, 0, 0}, 0, nullptr},
        {"missing date", Date, {2024, 1, 2, 0, 0, 0, 0}, -87, "A"},
        {"ordinary missing date", Date, {2024, 1, 2, 0, 0, 0, 0}, -88, "."},
        {"time", Time, {0, 0, 0, 7, 5, 9, 0}, 0, "07:05:09"},
        {"time with fraction", Time, {0, 0, 0, 7, 5, 9, 5}, 0, "07:05:09.000000005"},
        {"time ignores the date", Time, {10000, 0, 0, 23, 59, 59, 0}, 0, "23:59:59"},
        {"hour 100", Time, {0, 0, 0, 100, 0, 0, 0}, 0, nullptr},
        {"missing time", Time, {0, 0, 0, 1, 2, 3, 0}, -89, "_"},
        {"timestamp", Stamp, {2024, 1, 2, 3, 4, 5, 0}, 0, "2024-01-02 03:04:05"},
        {"timestamp with fraction", Stamp, {2024, 1, 2, 3, 4, 5, 5}, 0, "2024-01-02 03:04:05.000000005"},
        {"fraction past 31 bits", Stamp, {2024, 1, 2, 3, 4, 5, 4000000000u}, 0, "2024-01-02 03:04:05.4000000000"},
        {"timestamp year 10000", Stamp, {10000, 1, 2, 3, 4, 5, 0}, 0, nullptr},
        {"timestamp second 100", Stamp, {2024, 1, 2, 3, 4, 100, 0}, 0, nullptr},
        {"missing timestamp", Stamp, {2024, 1, 2, 3, 4, 5, 0}, -62, "Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tagQZTS_TIMESTAMP_STRUCT v = c.v;
        // The date conversions take a structure of their own, while the time and timestamp ones
        // read v itself.
        tagQZTS_DATE_STRUCT date{v.year, v.month, v.day};
        // Fixed targets outside SQL-null mode: a date that cannot exist is
        // still null, never a field of blanks.
        QZChar buffer[40];
        // Forty characters hold the longest expected text, which has 30, so nothing is cut in
        // these cases.
        QZEDSC_STRING *w = wide(40, buffer);
        char latin[40];
        QZEDSC_CHARSTRING *n = narrow(QZ_CEI_LATIN1, 40, latin);
        switch (c.kind) {
        case Date:
            qzed_datetostr(env(), &date, c.indicator, w);
            qzed_datetocstr(&root.block, env(), &date, c.indicator, n);
            break;
        case Time:
            qzed_timetostr(env(), &v, c.indicator, w);
            qzed_timetocstr(&root.block, env(), &v, c.indicator, n);
            break;
        case Stamp:
            qzed_timestamptostr(env(), &v, c.indicator, w);
            qzed_timestamptocstr(&root.block, env(), &v, c.indicator, n);
            break;
        }
        if (c.expected == nullptr) {
            EXPECT_EQ(w->curlen, -1);
            EXPECT_EQ(n->curlen, -1);
            continue;
        }
        std::string e = c.expected;
        EXPECT_EQ(charsOf(*w), std::u32string(e.begin(), e.end()));
        EXPECT_EQ(bytesOf(*n), e);
    }
    // A null indicator follows the target's null rule: blanks in a fixed target.
    tagQZTS_DATE_STRUCT date{2024, 1, 1};
    QZChar buffer[4];
    QZEDSC_STRING *w = wide(4, buffer);
    qzed_datetostr(env(), &date, -1, w);
    EXPECT_EQ(charsOf(*w), U"    ");
    // A second descriptor over the same buffer: the ten characters of the date are cut to four,
    // and being cut does not make the target null.
    QZEDSC_STRING *cut = wide(4, buffer);
    qzed_datetostr(env(), &date, 0, cut);
    EXPECT_EQ(charsOf(*cut), U"2024");
}

TEST_F(Vx4Conv, RawQZCharTextFillsFixedAndSizesVaryingTargets) {
    const std::u32string abc = U"abc";
    const QZChar *p = reinterpret_cast<const QZChar *>(abc.data());
    QZEDSC_STRING *v = wide(10);
    qzed_qzchartostr(p, 3, v);
    EXPECT_EQ(charsOf(*v), U"abc");
    QZChar five[5], two[2];
    QZEDSC_STRING *f = wide(5, five);
    qzed_qzchartostr(p, 3, f);
    EXPECT_EQ(charsOf(*f), U"abc  ");
    QZEDSC_STRING *t = wide(2, two);
    qzed_qzchartostr(p, 3, t);
    EXPECT_EQ(charsOf(*t), U"ab");
    // A real copy of one character would leave "a" and four blanks, so the unchanged text proves
    // that the call returned early.
    qzed_qzchartostr(f->s, 1, f);  // the target's own text: nothing happens
    EXPECT_EQ(charsOf(*f), U"abc  ");
    qzed_qzchartostr(p, -1, v);
    EXPECT_EQ(v->curlen, -1);
    qzed_qzchartostr(p, -1, f);  // outside SQL-null mode a fixed null is blanks
    EXPECT_EQ(charsOf(*f), U"     ");
    // With SQL-null mode on, the same call on the same fixed target makes it null instead of
    // blank.
    program.env.modes[0] = 1;
    qzed_qzchartostr(p, -1, f);
    EXPECT_EQ(f->curlen, -1);
}

// The same text through CHAR in encodings 20, 62 and 27 and back.
TEST_F(Vx4Conv, RawTextCrossesEncodings) {
    // Five characters, of which one is outside ASCII: 6 bytes in UTF-8, 5 in Latin-1 and 20 as
    // QZCHAR. Lengths of wide text below count characters, those of CHAR text count bytes.
    const std::u32string word = U"h\u00E9llo";
    const QZChar *w = reinterpret_cast<const QZChar *>(word.data());
    struct Case {
        uint32_t cei;
        std::string bytes;
    } cases[] = {
        {QZ_CEI_UTF8, "h\xC3\xA9llo"},
        {QZ_CEI_LATIN1, "h\xE9llo"},
        {QZ_CEI_QZCHAR, std::string("h\0\0\0\xE9\0\0\0l\0\0\0l\0\0\0o\0\0\0", 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        QZEDSC_CHARSTRING *n = narrow(c.cei);
        qzed_qzchartocstr(&root.block, env(), w, 5, n);
        EXPECT_EQ(bytesOf(*n), c.bytes);
        QZEDSC_STRING *back = wide();
        qzed_chartostr(&root.block, env(), c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.cei, back);
        EXPECT_EQ(charsOf(*back), word);
        // Covers each pair of the three encodings, including an encoding to itself.
        for (const Case &to : cases) {
            SCOPED_TRACE(to.cei);
            QZEDSC_CHARSTRING *m = narrow(to.cei);
            qzed_chartocstr(&root.block, env(), c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.cei, m);
            EXPECT_EQ(bytesOf(*m), to.bytes);
        }
    }
    // A fixed CHAR target from raw bytes is padded as a CHAR move pads.
    char four[7];
    QZEDSC_CHARSTRING *f = narrow(QZ_CEI_LATIN1, 7, four);
    // Three bytes of UTF-8 are two characters in Latin-1, so five blanks fill the field of seven.
    qzed_chartocstr(&root.block, env(), "h\xC3\xA9", 3, QZ_CEI_UTF8, f);
    EXPECT_EQ(bytesOf(*f), "h\xE9     ");
    QZEDSC_STRING *null = wide();
    // The length alone makes the source null, although the pointer is valid.
    qzed_chartostr(&root.block, env(), "x", -1, QZ_CEI_UTF8, null);
    EXPECT_EQ(null->curlen, -1);
    EXPECT_TRUE(reported.codes.empty());
}

TEST_F(Vx4Conv, BinaryValuesCopyBytesUnchanged) {
    const std::string five("\x01\x02\x03\x04\x05", 5);
    QZEDSC_STRING *w = wide();
    qzed_binarytostr(nullptr, env(), five.data(), 5, w);
    // Five bytes need two characters of four bytes, and the three bytes left over in the second
    // are zero.
    ASSERT_EQ(w->curlen, 2);
    EXPECT_EQ(std::memcmp(w->s, "\x01\x02\x03\x04\x05\0\0\0", 8), 0);
    // Length zero gives an empty text, which is not the same as the null that follows.
    qzed_binarytostr(nullptr, env(), five.data(), 0, w);
    EXPECT_EQ(w->curlen, 0);
    QZEDSC_CHARSTRING null = bytes(QZ_CEI_BINARY, "");
    null.curlen = -1;
    qzed_bstrtostr(env(), &null, w);
    EXPECT_EQ(w->curlen, -1);
    QZChar one[1];
    QZEDSC_STRING *f = wide(1, one);
    // One character has room for four bytes, so the fifth is dropped.
    qzed_binarytostr(nullptr, env(), five.data(), 5, f);
    EXPECT_EQ(f->curlen, 1);
    EXPECT_EQ(std::memcmp(one, "\x01\x02\x03\x04", 4), 0);

    // A source inside the target's own buffer is read before the tail is cleared.
    QZChar own[4];
    QZEDSC_STRING *o = wide(4, own);
    // Stored low byte first, the two characters hold the bytes 01 to 08 in order.
    own[0] = 0x04030201u;
    own[1] = 0x08070605u;
    QZEDSC_CHARSTRING inside = bytes(QZ_CEI_BINARY, "");
    // The source starts two bytes in and covers 03 to 07, and the result moves down to the start
    // of the same buffer. Clearing the tail, bytes 5 to 7, before the copy would wipe out the
    // source's 06 and 07.
    inside.s = reinterpret_cast<char *>(own) + 2;
    inside.curlen = 5;
    qzed_bstrtostr(env(), &inside, o);
    ASSERT_EQ(o->curlen, 2);
    EXPECT_EQ(std::memcmp(own, "\x03\x04\x05\x06\x07\0\0\0", 8), 0);

    char two[2];
    QZEDSC_CHARSTRING *c = narrow(QZ_CEI_LATIN1, 2, two);
    qzed_binarytocstr(nullptr, env(), "abc", 3, c);
    EXPECT_EQ(bytesOf(*c), "ab");
    QZEDSC_CHARSTRING *cv = narrow(QZ_CEI_UTF8);
    // FF is not valid UTF-8 and the second byte is zero, yet the three bytes arrive as they are:
    // the length counts, not a terminator.
    qzed_binarytocstr(nullptr, env(), "\xFF\x00z", 3, cv);
    EXPECT_EQ(bytesOf(*cv), std::string("\xFF\x00z", 3));  // no transcoding, no padding
    char bin[4];
    QZEDSC_CHARSTRING b{};
    // A fixed binary target of four bytes is filled up with zero bytes, where a CHAR target would
    // get blanks.
    qzed_bstrinit(env(), &root.block, nullptr, bin, 0, 4, 4, &b);
    qzed_binarytobstr("\x09\x08", 2, &b);
    EXPECT_EQ(bytesOf(b), std::string("\x09\x08\0\0", 4));
}

}  // namespace
