// QZChar text helpers and the number conversions (against a fake locale that
// records what it is asked).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qzks_kernel.h>
#include <qzks_text.h>

namespace {

// Takes exactly n units, so a terminator inside the field is compared like any other unit.
std::u32string field(const QZChar *p, size_t n) { return std::u32string(p, n); }

// ---- qzzscat ----------------------------------------------------------------

TEST(QZCharText, ScatJoinsPiecesIntoField) {
    const QZChar *ab = U"ab", *cde = U"cde";
    struct Case {
        const char *what;
        // A negative capacity is the complement of the room and asks for a terminator: ~5 means
        // five units plus the terminator. A plain capacity gets its unused room filled with blanks
        // instead.
        int64_t capacity;
        // Goes between pieces, even after an empty one: lengths 0, 3 and 1 with '-' give "-cde-a".
        // It takes up room like text does, so with a capacity of 3 "ab" and "cde" come out as
        // "ab,".
        uint32_t separator;
        std::vector<std::pair<const QZChar *, int64_t>> pieces;
        std::u32string expected;  // the buffer up to the end of the field (and terminator)
        // Counts text and separators, but neither filling blanks nor the terminator: "abcde" in a
        // field of eight gives 5.
        int64_t result;
    } cases[] = {
        {"separator cuts the second piece", 5, ',', {{ab, 2}, {cde, 3}}, U"ab,cd", 5},
        {"terminator asked for", ~int64_t(5), ',', {{ab, 2}, {cde, 3}}, std::u32string(U"ab,cd") + U'\0', 5},
        {"rest filled with blanks", 8, QZZS_NO_SEPARATOR, {{ab, 2}, {cde, 3}}, U"abcde   ", 5},
        {"terminator right after short text", ~int64_t(8), QZZS_NO_SEPARATOR, {{ab, 2}},
         std::u32string(U"ab") + U'\0', 2},
        {"separator after an empty piece", 6, '-', {{ab, 0}, {cde, 3}, {ab, 1}}, U"-cde-a", 6},
        {"separator fills the room", 3, ',', {{ab, 2}, {cde, 3}}, U"ab,", 3},
        {"negative lengths count as empty", 4, QZZS_NO_SEPARATOR, {{ab, -7}, {cde, 2}}, U"cd  ", 2},
        {"no room at all", 0, ',', {{ab, 2}}, U"", 0},
        {"no pieces", 3, ',', {}, U"   ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QZChar buf[16];
        // A marker that no piece or separator uses, so that a unit written past the field can be
        // told from one left alone.
        for (QZChar &q : buf) q = U'#';
        int64_t r;
        const auto &p = c.pieces;
        // A variable argument list cannot be built from a vector, so each number of pieces needs
        // its own call. The default branch reads p[2] and passes three pieces, which is the
        // largest number a table row may have.
        switch (p.size()) {
            case 0: r = qzzscat(buf, c.capacity, c.separator, 0); break;
            case 1: r = qzzscat(buf, c.capacity, c.separator, 1, p[0].first, p[0].second); break;
            case 2:
                r = qzzscat(buf, c.capacity, c.separator, 2, p[0].first, p[0].second, p[1].first, p[1].second);
                break;
            default:
                r = qzzscat(buf, c.capacity, c.separator, 3, p[0].first, p[0].second, p[1].first, p[1].second,
                            p[2].first, p[2].second);
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(field(buf, c.expected.size()), c.expected);
        EXPECT_EQ(buf[c.expected.size()], U'#');  // nothing beyond the field
    }
}

// ---- searching ----------------------------------------------------------------

TEST(QZCharText, SearchesGiveFirstPositionOrMinusOne) {
    const QZChar *abcd = U"abcd";
    // An empty pattern is found at 0, even when it is null. Lengths bound the search, not
    // terminators: "cd" is not found in the first three units of "abcd". For "ab" in "aab" the
    // failed match at 0 must not skip the second 'a', where the match starts.
    struct Ndx {
        const QZChar *text;
        int64_t length;
        const QZChar *pattern;
        int64_t patternLength;
        int64_t expected;
    } ndx[] = {
        {abcd, 4, U"cd", 2, 2},   {abcd, 4, U"abcde", 5, -1}, {abcd, 4, nullptr, 0, 0},
        {nullptr, 0, U"a", 1, -1}, {U"aab", 3, U"ab", 2, 1},  {U"abab", 4, U"b", 1, 1},
        {abcd, 4, U"ce", 2, -1},  {abcd, 3, U"cd", 2, -1},
    };
    for (const Ndx &c : ndx) EXPECT_EQ(qzzsndx(c.text, c.length, c.pattern, c.patternLength), c.expected);

    struct Scan {
        const QZChar *text;
        int64_t length;
        uint32_t ch;
        // notResult is the position of the first unit that differs from ch, posResult of the first
        // that equals it. Empty, null and negative-length text gives 0 for the former, while text
        // made up wholly of ch gives -1, so a 0 does not prove that a differing unit exists.
        int64_t notResult, posResult;
    } scans[] = {
        {U"", 0, ' ', 0, -1},          {nullptr, 5, ' ', 0, -1}, {U"   ", 3, ' ', -1, 0},
        {U"  x ", 4, ' ', 2, 0},       {U"xy ", 3, ' ', 0, 2},   {U"abc", -1, 'a', 0, -1},
    };
    for (const Scan &c : scans) {
        EXPECT_EQ(qzzsnot(c.text, c.length, c.ch), c.notResult);
        EXPECT_EQ(qzzspos(c.text, c.length, c.ch), c.posResult);
    }
}

// ---- trimming -----------------------------------------------------------------

TEST(QZCharText, StripBlanksByMode) {
    struct Case {
        std::u32string text;
        // Lengths left after trailing blanks are cut, from the narrowest idea of a blank to the
        // widest. The plain form and mode 0 cut U+0020 alone, mode 2 adds the other Unicode
        // separators, and mode 1 also takes the tab. For "ab", blank, U+3000, blank, mode 0 stops
        // at 4 because U+3000 blocks it, while mode 2 goes on down to 2.
        uint64_t plain, mode0, mode2, mode1;
    } cases[] = {
        {U"ab  ", 2, 2, 2, 2},
        {U"ab\u00A0", 3, 3, 2, 2},            // no-break space: a blank in modes 2 and 1
        {U"ab \u3000 ", 4, 4, 2, 2},          // ideographic space under a blank
        {U"ab\t", 3, 3, 3, 2},                // a tab is a space, not a separator
        {U"ab\u200A\u2028\u202F\u205F", 6, 6, 2, 2},
        {U"ab\u200B", 3, 3, 3, 3},            // zero width space is no blank
        {U"   ", 0, 0, 0, 0},
        {U"", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const QZChar *t = c.text.data();
        uint64_t n = c.text.size();
        EXPECT_EQ(qzzstrp(t, n), c.plain);
        EXPECT_EQ(qzzsStripBlanks(t, n, 0), c.mode0);
        EXPECT_EQ(qzzsStripBlanks(t, n, 2), c.mode2);
        EXPECT_EQ(qzzsStripBlanks(t, n, 1), c.mode1);
    }
    // Null text has length 0 whatever length is passed with it.
    EXPECT_EQ(qzzstrp(nullptr, 4), 0u);
}

TEST(QZCharText, JustifyMovesTextWithinItsField) {
    struct Case {
        std::u32string field;
        // L, C or R in either case. Another letter such as 'X' leaves the field as it is, but the
        // two outputs are still filled in.
        uint8_t how;
        std::u32string expected;
        // start is where the text begins after the move, and trimmed is its length without the
        // outer blanks. Centring "ab" in seven units leaves five spare blanks; 5 / 2 rounds down
        // to 2, so the text starts at 2 with three blanks behind it. A field of nothing but blanks
        // gives 0 for both.
        uint64_t start, trimmed;
    } cases[] = {
        {U"  ab   ", 'C', U"  ab   ", 2, 2},
        {U"  ab   ", 'L', U"ab     ", 0, 2},
        {U"  ab   ", 'l', U"ab     ", 0, 2},
        {U"  ab   ", 'R', U"     ab", 5, 2},
        {U"  ab   ", 'X', U"  ab   ", 2, 2},
        {U"ab     ", 'c', U"  ab   ", 2, 2},   // an odd spare blank goes to the right
        {U"a b    ", 'r', U"    a b", 4, 3},   // inner blanks move with the text
        {U"     ab", 'L', U"ab     ", 0, 2},   // moves further than the text is long
        {U"abc", 'R', U"abc", 0, 3},
        {U"    ", 'C', U"    ", 0, 0},
        {U"", 'L', U"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field.begin(), c.field.end()) + " " + static_cast<char>(c.how));
        // The field is changed in place, so each case works on a copy of its table entry.
        std::u32string f = c.field;
        // No case expects 99, so an output that was left unset fails the checks.
        uint64_t start = 99, trimmed = 99;
        qzzsjls(f.data(), static_cast<int32_t>(f.size()), c.how, &trimmed, &start);
        EXPECT_EQ(f, c.expected);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(trimmed, c.trimmed);
    }
    QZChar one[] = U" a";
    qzzsjls(one, 2, 'L', nullptr, nullptr);  // outputs are optional
    EXPECT_EQ(field(one, 2), U"a ");
}

// ---- comparing ------------------------------------------------------------------

TEST(QZCharText, CompareExactAndIgnoringCase) {
    // With the two units added below, these strings hold 302 units, long enough for the separate
    // path that the table mentions. The accented letter makes that path fold case beyond ASCII as
    // well.
    std::u32string longLower(300, U'a'), longUpper(300, U'A');
    longLower += U"\u00e9z";
    longUpper += U"\u00c9Z";
    std::u32string longOther = longUpper;
    // Differs in the very last unit, so a comparison that stopped early would wrongly report a
    // match.
    longOther.back() = U'Y';
    struct Case {
        std::u32string a, b;
        // 1 means equal and 0 means different; there is no ordering. Lengths must match too: "abc"
        // and "abcd" differ in both comparisons, with no padding of the shorter one.
        int32_t exact, norm;
    } cases[] = {
        {U"ABC", U"abc", 0, 1},
        {U"abc", U"abcd", 0, 0},
        {U"abc", U"abc", 1, 1},
        {U"", U"", 1, 1},
        {U"ab\u00c0", U"AB\u00e0", 0, 1},
        {longLower, longUpper, 0, 1},   // the character-by-character road
        {longLower, longOther, 0, 0},
        {longLower, longLower, 1, 1},
    };
    for (const Case &c : cases) {
        // Separate copies give the checks below something to compare with, since a comparison that
        // folds case could do so in the caller's buffer.
        std::u32string a = c.a, b = c.b;
        EXPECT_EQ(qzzsCompare(a.data(), a.size(), b.data(), b.size()), c.exact);
        EXPECT_EQ(qzzsCompareNorm(a.data(), a.size(), b.data(), b.size()), c.norm);
        EXPECT_EQ(a, c.a);  // inputs unchanged
        EXPECT_EQ(b, c.b);
    }
}

// ---- number conversions -------------------------------------------------------------

struct Call {
    std::string op;
    int64_t value;        // integer value, or precision for doubles
    int32_t width, precision;
    uint32_t flags;
    double d;
};
// Conversions in the order they reached the locale. The parse functions store the text length in
// the value field.
std::vector<Call> gCalls;
int gCreates = 0;
// Returned by each of the fake operations, which set their outputs whatever the status is.
QZStatus gStatus = 0;

// The four format functions report lengths 1 to 4, so the length a caller gets back shows which of
// them ran.
QZStatus fmtInt(QZLocale *, int64_t v, int32_t w, int32_t p, uint32_t f, QZChar *out, int64_t cap, uint64_t *len) {
    gCalls.push_back({"int", v, w, p, f, 0});
    // One test passes a capacity of 0, where not even the first unit may be written.
    if (cap > 0) out[0] = U'7';
    *len = 1;
    return gStatus;
}
QZStatus fmtLong(QZLocale *, int64_t v, int32_t w, int32_t p, uint32_t f, QZChar *, int64_t, uint64_t *len) {
    gCalls.push_back({"long", v, w, p, f, 0});
    *len = 2;
    return gStatus;
}
QZStatus fmtHex(QZLocale *, uint64_t v, int32_t w, int32_t p, uint32_t f, QZChar *, int64_t, uint64_t *len) {
    // The cast keeps a value widened with zeros recognisable: 0xFFFFFFFF is recorded as
    // 4294967295, not as -1.
    gCalls.push_back({"hex", static_cast<int64_t>(v), w, p, f, 0});
    *len = 3;
    return gStatus;
}
QZStatus fmtDouble(QZLocale *, double v, int32_t w, int32_t p, uint32_t f, QZChar *, int64_t, uint64_t *len) {
    gCalls.push_back({"double", 0, w, p, f, v});
    *len = 4;
    return gStatus;
}
QZStatus parseDouble(QZLocale *, const QZChar *, int64_t length, double *v, int64_t *end) {
    gCalls.push_back({"pdouble", length, 0, 0, 0, 0});
    *v = 2.5;
    *end = length;
    return gStatus;
}
QZStatus parseInt(QZLocale *, const QZChar *, int64_t length, uint32_t f, int32_t *v, int64_t *end) {
    gCalls.push_back({"pint", length, 0, 0, f, 0});
    *v = -12;
    *end = length;
    return gStatus;
}
QZStatus parseHex(QZLocale *, const QZChar *, int64_t length, uint32_t f, uint32_t *v, int64_t *end) {
    gCalls.push_back({"phex", length, 0, 0, f, 0});
    *v = 0xABu;
    *end = length;
    return gStatus;
}
// The value needs more than 32 bits, so a result narrowed on its way to the caller would be
// noticed.
QZStatus parseLong(QZLocale *, const QZChar *, int64_t length, uint32_t f, int64_t *v, int64_t *end) {
    gCalls.push_back({"plong", length, 0, 0, f, 0});
    *v = -5000000000LL;
    *end = length;
    return gStatus;
}
QZStatus parseLong2(QZLocale *, const QZChar *, int64_t length, uint32_t f, uint64_t *v, int64_t *end) {
    gCalls.push_back({"plong2", length, 0, 0, f, 0});
    *v = 0xFFFFFFFFFFull;
    *end = length;
    return gStatus;
}

// The same object is handed out on each creation, so gCreates, not the pointer, tells whether a
// new locale was asked for.
QZLocale gLocale;
std::string gAskedName;
QZLocale *localeCreate(QZNls *, const char *name, int64_t length) {
    ++gCreates;
    // The name comes with a length and is copied by it, without relying on a terminator.
    gAskedName.assign(name, static_cast<size_t>(length));
    return &gLocale;
}

// Puts a fake handle, NLS service and locale behind the global Exported_QZHandle for one test and
// restores the old handle afterwards.
class NumberConversion : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Exported_QZHandle;
        memset(&h_, 0, sizeof h_);
        memset(&nls_, 0, sizeof nls_);
        memset(&gLocale, 0, sizeof gLocale);
        gLocale.qznlsLocaleIntFormat = fmtInt;
        gLocale.qznlsLocaleLongFormat = fmtLong;
        gLocale.qznlsLocaleHexFormat = fmtHex;
        gLocale.qznlsLocaleDoubleFormat = fmtDouble;
        gLocale.qznlsLocaleParseDouble = parseDouble;
        gLocale.qznlsLocaleParseInt = parseInt;
        gLocale.qznlsLocaleParseHex = parseHex;
        gLocale.qznlsLocaleParseLong = parseLong;
        gLocale.qznlsLocaleParseLong2 = parseLong2;
        nls_.qznlsLocaleCreate = localeCreate;
        h_.nls = &nls_;
        Exported_QZHandle = &h_;
        gCalls.clear();
        gCreates = 0;
        gStatus = 0;
        // The cache outlives a test, and the next fixture's handle may land at the same address.
        // Without the reset a locale cached earlier could be served again, and the creation counts
        // would be off.
        qzzsLocaleCacheReset();
    }
    void TearDown() override { Exported_QZHandle = saved_; }
    QZHandle h_;
    QZNls nls_;
    QZHandle *saved_ = nullptr;
};

TEST_F(NumberConversion, EachConversionAsksItsLocaleOperation) {
    QZChar out[8];
    uint64_t len = 99;
    // The calls from here on must stay in the order of the expected table, which is compared row
    // by row with what the locale recorded.
    EXPECT_EQ(qzzi2s(-3, out, 8, &len), 0u);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(out[0], U'7');
    EXPECT_EQ(qzzi2h(0xFFFFFFFFu, out, 8, &len), 0u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(qzzl2s(INT64_MIN, out, 8, &len), 0u);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(qzzd2s(-2, out, 8, &len, 1.25), 0u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(qzzd2s(3, out, 8, nullptr, 0.5), 0u);  // length out is optional

    const QZChar *t = U"12";
    int64_t end = 0;
    int32_t i = 0;
    uint32_t u = 0;
    int64_t l = 0;
    double d = 0;
    // The third argument picks the parser: nonzero goes to the signed decimal one, zero to the hex
    // one. qzzs2l chooses in the same way between parseLong and parseLong2. qzzh2i also uses the
    // hex parser, but passes flag 1 where qzzs2i passes 0.
    EXPECT_EQ(qzzs2i(t, 2, 1, &end, &i), 0u);
    EXPECT_EQ(i, -12);
    EXPECT_EQ(end, 2);
    EXPECT_EQ(qzzs2i(t, 2, 0, &end, &i), 0u);
    EXPECT_EQ(i, 0xAB);
    EXPECT_EQ(qzzh2i(t, 1, &end, &u), 0u);
    EXPECT_EQ(u, 0xABu);
    EXPECT_EQ(qzzs2l(t, 2, 7, &end, &l), 0u);
    EXPECT_EQ(l, -5000000000LL);
    EXPECT_EQ(qzzs2l(t, 2, 0, &end, &l), 0u);
    EXPECT_EQ(l, 0xFFFFFFFFFFLL);
    EXPECT_EQ(qzzs2d(t, 2, &end, &d), 0u);
    EXPECT_EQ(d, 2.5);

    struct Expect {
        const char *op;
        int64_t value;
        int32_t width, precision;
        uint32_t flags;
        double d;
    } expected[] = {
        {"int", -3, 0, 1, 0x40000, 0},           // widened with its sign
        {"hex", 0xFFFFFFFF, 0, 1, 0x40080, 0},   // widened with zeros, upper-case digits
        {"long", INT64_MIN, 0, 1, 0, 0},
        {"double", 0, 0, -2, 1, 1.25},
        {"double", 0, 0, 3, 1, 0.5},
        {"pint", 2, 0, 0, 0, 0},
        {"phex", 2, 0, 0, 0, 0},
        {"phex", 1, 0, 0, 1, 0},
        {"plong", 2, 0, 0, 0, 0},
        {"plong2", 2, 0, 0, 0, 0},
        {"pdouble", 2, 0, 0, 0, 0},
    };
    // Has to stop the test on a mismatch, since the loop indexes the expected table by the number
    // of recorded calls.
    ASSERT_EQ(gCalls.size(), sizeof expected / sizeof expected[0]);
    for (size_t k = 0; k < gCalls.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(gCalls[k].op, expected[k].op);
        EXPECT_EQ(gCalls[k].value, expected[k].value);
        EXPECT_EQ(gCalls[k].width, expected[k].width);
        EXPECT_EQ(gCalls[k].precision, expected[k].precision);
        EXPECT_EQ(gCalls[k].flags, expected[k].flags);
        EXPECT_EQ(gCalls[k].d, expected[k].d);
    }
    // One locale served every conversion.
    EXPECT_EQ(gCreates, 1);
    EXPECT_EQ(gAskedName, "en_US");
}

TEST_F(NumberConversion, StatusesAndTheLocaleCache) {
    QZChar out[4];
    uint64_t len = 99;
    gStatus = QZ_E_INVALID;  // the locale's status comes back, with its length
    // With no room at all and a failing status, the length is still handed back.
    EXPECT_EQ(qzzi2s(5, out, 0, &len), QZ_E_INVALID);
    EXPECT_EQ(len, 1u);

    // Another kernel, and a kernel that went and came back, get their own locale.
    QZHandle other = h_;
    Exported_QZHandle = &other;
    qzzi2s(1, out, 4, nullptr);
    EXPECT_EQ(gCreates, 2);
    Exported_QZHandle = &h_;
    qzzi2s(1, out, 4, nullptr);
    EXPECT_EQ(gCreates, 3);
    qzzi2s(1, out, 4, nullptr);
    EXPECT_EQ(gCreates, 3);
    qzzsLocaleCacheReset();
    qzzi2s(1, out, 4, nullptr);
    EXPECT_EQ(gCreates, 4);

    // Without an NLS service nothing is asked; without the locale, not available.
    h_.nls = nullptr;
    gCalls.clear();
    len = 99;
    int64_t end = 0;
    double d = 0;
    EXPECT_EQ(qzzl2s(1, out, 4, &len), QZ_E_NO_NLS);
    // On this failure the length output is left as it was.
    EXPECT_EQ(len, 99u);
    EXPECT_EQ(qzzs2d(U"1", 1, &end, &d), QZ_E_NO_NLS);
    EXPECT_TRUE(gCalls.empty());
    Exported_QZHandle = nullptr;
    EXPECT_EQ(qzzi2h(1, out, 4, &len), QZ_E_NO_NLS);
    Exported_QZHandle = &h_;
    h_.nls = &nls_;
    nls_.qznlsLocaleCreate = [](QZNls *, const char *, int64_t) -> QZLocale * { return nullptr; };
    // Without this reset the locale cached for h_ could still answer, and the failing creation
    // would not be reached.
    qzzsLocaleCacheReset();
    EXPECT_EQ(qzzi2s(1, out, 4, &len), QZ_E_NOT_AVAILABLE);
    EXPECT_TRUE(gCalls.empty());
}

}  // namespace
