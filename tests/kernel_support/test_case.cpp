// Case mapping and character classes, with and without the NLS service.
#include <gtest/gtest.h>
#include <qzks_case.h>
#include <qzks_kernel.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- a kernel whose NLS service answers recognisably ----------------------------
struct FakeNls {
    // Must stay the first member: of() turns a pointer to this object back into a pointer to the
    // whole FakeNls.
    QZNls nls;
    std::vector<uint32_t> asked; // code points the service was asked about
    uint32_t lastBits = 0;
    bool classAnswer = true;
    // Both marks lie above 0x10FFFF, so OR-ing one in never yields a valid code point. The service
    // lower-cases 0xC0 to 0x10000C0, which cannot be confused with the 0xE0 that the tables give.
    static constexpr uint32_t kLowerMark = 0x1000000, kUpperMark = 0x2000000;

    FakeNls() {
        // Clears every slot first, so that any slot not filled below is null instead of holding
        // garbage.
        std::memset(&nls, 0, sizeof nls);
        // The lambdas must stay captureless to convert to plain function pointers, so they reach
        // the recording state through the service pointer they are handed.
        nls.qznlsToLower = [](QZNls *n, uint32_t c) -> uint32_t {
            of(n)->asked.push_back(c);
            return c | kLowerMark;
        };
        nls.qznlsToUpper = [](QZNls *n, uint32_t c) -> uint32_t {
            of(n)->asked.push_back(c);
            return c | kUpperMark;
        };
        nls.qznlsudbClassTest = [](QZNls *n, uint32_t c, uint32_t bits) -> QZBoolean {
            of(n)->asked.push_back(c);
            of(n)->lastBits = bits;
            return of(n)->classAnswer;
        };
    }
    // Valid only for a pointer to the nls member of a FakeNls; a free-standing QZNls would make
    // the callbacks write into foreign memory.
    static FakeNls *of(QZNls *n) { return reinterpret_cast<FakeNls *>(n); }
};
static_assert(offsetof(FakeNls, nls) == 0, "the service object comes first");

class CaseTest : public ::testing::Test {
protected:
    // Each test starts with no exported handle, so it runs on the built-in tables until it calls
    // withService() or withHandleButNoService(). The handle is prepared here but not yet
    // published.
    void SetUp() override {
        saved_ = Exported_QZHandle;
        std::memset(&handle_, 0, sizeof handle_);
        handle_.magic = QZ_MAGIC_NEVO;
        Exported_QZHandle = nullptr;
    }
    // The exported pointer may still refer to handle_, which dies with the fixture, so it has to
    // be put back before the next test runs.
    void TearDown() override { Exported_QZHandle = saved_; }
    // Can be called again at any time to republish the handle. It does not reset service_:
    // recorded questions, classAnswer and cleared slots carry over.
    void withService() {
        handle_.nls = &service_.nls;
        Exported_QZHandle = &handle_;
    }
    void withHandleButNoService() {
        handle_.nls = nullptr;
        Exported_QZHandle = &handle_;
    }
    QZHandle handle_;
    FakeNls service_;

private:
    QZHandle *saved_ = nullptr;
};

// Takes the string by value because the mapping works in place; the caller's text stays as it was
// and the changed copy is returned.
std::u32string lower(std::u32string s) {
    qzzstlo(s.data(), s.size());
    return s;
}
std::u32string upper(std::u32string s) {
    qzzstup(s.data(), s.size());
    return s;
}
std::u32string minForm(std::u32string s) {
    qzzstmin(s.data(), s.size());
    return s;
}
std::u32string maxForm(std::u32string s) {
    qzzstmax(s.data(), s.size());
    return s;
}
std::u32string one(uint32_t c) { return std::u32string(1, static_cast<char32_t>(c)); }

// Two-step lookup: the upper bits pick a block of 128 characters, whose entry is a row start or
// negative for "no mapping". For 0x0178 the block is 2 and the position 120. The index is only
// valid for c below 0x10000, since the block table is read here as 512 entries.
int downDelta(uint32_t c) {
    int b = skz_metatable[c >> 7];
    return b < 0 ? 0 : skz_downshift[b + (c & 127)];
}
int upDelta(uint32_t c) {
    int b = skz_metatable[c >> 7];
    return b < 0 ? 0 : skz_upshift[b + (c & 127)];
}
// Reads a flat list of from/to pairs up to the first zero "from" value. The list must end in that
// zero, or the loop runs past its end.
std::vector<std::pair<uint32_t, uint32_t>> auxList(const uint32_t *aux) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; aux[2 * i] != 0; ++i) out.push_back({aux[2 * i], aux[2 * i + 1]});
    return out;
}

// ---- tables ---------------------------------------------------------------------------

TEST_F(CaseTest, TablesHoldTheTellingRows) {
    for (uint32_t block : {0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480, 0x0500, 0x0580,
                           0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00})
        EXPECT_GE(skz_metatable[block >> 7], 0) << std::hex << block;
    // Blocks without any case mapping have a negative entry and therefore no row in the shift
    // tables.
    for (uint32_t block : {0x3000, 0x4E00, 0xAC00, 0xE000})
        EXPECT_LT(skz_metatable[block >> 7], 0) << std::hex << block;
    // Row starts are multiples of 128, so adding the low seven bits of a character can never reach
    // into the next row.
    for (int i = 0; i < 512; ++i) EXPECT_TRUE(skz_metatable[i] < 0 || skz_metatable[i] % 128 == 0);

    for (uint32_t c = 0x41; c <= 0x5A; ++c) EXPECT_EQ(downDelta(c), 32);
    for (uint32_t c = 0x61; c <= 0x7A; ++c) EXPECT_EQ(upDelta(c), -32);
    // 0xFF + 121 is 0x178, and the next line checks the way back. The upper-case form has the
    // larger code here, which matters for the min and max forms.
    EXPECT_EQ(upDelta(0x00FF), 121);
    EXPECT_EQ(downDelta(0x0178), -121);
    // 0x01C5 is a title-case letter between 0x01C4 and 0x01C6, so it has a shift in both
    // directions.
    EXPECT_EQ(downDelta(0x01C5), 1);
    EXPECT_EQ(upDelta(0x01C5), -1);
    EXPECT_EQ(downDelta(0x24B6), 26);
    EXPECT_EQ(downDelta(0xFF21), 32);
    EXPECT_EQ(upDelta(0xFF41), -32);
    for (uint32_t c : {0x0130, 0x00B5}) {
        EXPECT_EQ(downDelta(c), 0) << std::hex << c;
        EXPECT_EQ(upDelta(c), 0) << std::hex << c;
    }
}

TEST_F(CaseTest, ExceptionListsAreSortedMarkedAndHoldTheKnownPairs) {
    auto down = auxList(skz_downaux), up = auxList(skz_upaux);
    for (auto *list : {&down, &up}) {
        ASSERT_FALSE(list->empty());
        // Strictly ascending order also rules out two entries for the same character.
        for (size_t i = 1; i < list->size(); ++i) EXPECT_LT((*list)[i - 1].first, (*list)[i].first);
    }
    // Each listed character must carry the marker in the shift table in place of a distance. Only
    // this direction is checked: a marker without a list entry would not be noticed here.
    for (auto &p : down) EXPECT_EQ(downDelta(p.first), QZ_CASE_EXCEPTION) << std::hex << p.first;
    for (auto &p : up) EXPECT_EQ(upDelta(p.first), QZ_CASE_EXCEPTION) << std::hex << p.first;
    auto has = [](const std::vector<std::pair<uint32_t, uint32_t>> &l, uint32_t from, uint32_t to) {
        for (auto &p : l)
            if (p.first == from) return p.second == to;
        return false;
    };
    // These pairs must be found in both lists, once from upper to lower and once reversed.
    const std::pair<uint32_t, uint32_t> known[] = {
        {0x0181, 0x0253}, {0x0186, 0x0254}, {0x018A, 0x0257}, {0x018F, 0x0259}, {0x0190, 0x025B},
        {0x0193, 0x0260}, {0x0194, 0x0263}, {0x0196, 0x0269}, {0x0197, 0x0268}, {0x019C, 0x026F},
        {0x019D, 0x0272}, {0x01A9, 0x0283}, {0x01AE, 0x0288}, {0x01B1, 0x028A}, {0x01B2, 0x028B},
        {0x01B7, 0x0292}, {0x1FF8, 0x1F78}, {0x1FF9, 0x1F79}};
    for (auto &p : known) {
        EXPECT_TRUE(has(down, p.first, p.second)) << std::hex << p.first;
        EXPECT_TRUE(has(up, p.second, p.first)) << std::hex << p.second;
    }
    // Kept out of the pairs above because it runs one way only: 0x017F goes up to 0x53, but 0x53
    // goes down to 0x73.
    EXPECT_TRUE(has(up, 0x017F, 0x0053));
}

// ---- case mapping -----------------------------------------------------------------------

TEST_F(CaseTest, MappingByTheTables) {
    EXPECT_EQ(lower(U"ABC\u00C0"), U"abc\u00E0");
    EXPECT_EQ(upper(U"abc\u00E0\u00FF"), U"ABC\u00C0\u0178");
    struct {
        uint32_t c, lower, upper;
    } cases[] = {
        {0x0130, 0x0130, 0x0130}, {0x00B5, 0x00B5, 0x00B5}, {0x017F, 0x017F, 0x0053}, {0x0253, 0x0253, 0x0181},
        {0x0181, 0x0253, 0x0181}, {0x1FF8, 0x1F78, 0x1FF8}, {0x1F78, 0x1F78, 0x1FF8}, {0x01C5, 0x01C6, 0x01C4},
        {0x0391, 0x03B1, 0x0391}, {0x0436, 0x0436, 0x0416}, {0x24B6, 0x24D0, 0x24B6}, {0xFF21, 0xFF41, 0xFF21},
        {0x10A0, 0x2D00, 0x10A0}, {0x13A0, 0xAB70, 0x13A0}, {0x2C00, 0x2C30, 0x2C00}, {0x0031, 0x0031, 0x0031},
        // Outside the BMP the tables change nothing (the service may).
        {0x10400, 0x10400, 0x10400}, {0x1E900, 0x1E900, 0x1E900}, {0x110000, 0x110000, 0x110000},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c);
        EXPECT_EQ(lower(one(c.c)), one(c.lower));
        EXPECT_EQ(upper(one(c.c)), one(c.upper));
    }
    // A handle without an NLS service maps the same way.
    withHandleButNoService();
    EXPECT_EQ(lower(U"ABC\u00C0\u0181"), U"abc\u00E0\u0253");
    // A null pointer with a nonzero length must be ignored. There is nothing to compare, so the
    // check is that the call returns.
    qzzstlo(nullptr, 5);
    QZChar untouched = U'A';
    qzzstlo(&untouched, 0);
    EXPECT_EQ(untouched, U'A');
}

TEST_F(CaseTest, ServiceMapsEverythingFromU0080) {
    withService();
    // Mixes ASCII with three characters from U+0080 up, one of them outside the BMP. Only those
    // three may reach the service, in text order, while ASCII is mapped without asking.
    const std::u32string text = U"Ab\u00C0\u0181\U00010400z";
    const uint32_t L = FakeNls::kLowerMark, U = FakeNls::kUpperMark;
    std::u32string expectLower = {U'a', U'b', char32_t(0xC0 | L), char32_t(0x181 | L), char32_t(0x10400 | L), U'z'};
    std::u32string expectUpper = {U'A', U'B', char32_t(0xC0 | U), char32_t(0x181 | U), char32_t(0x10400 | U), U'Z'};
    EXPECT_EQ(lower(text), expectLower);
    EXPECT_EQ(service_.asked, (std::vector<uint32_t>{0xC0, 0x181, 0x10400}));
    service_.asked.clear();
    EXPECT_EQ(upper(text), expectUpper);
    EXPECT_EQ(service_.asked, (std::vector<uint32_t>{0xC0, 0x181, 0x10400}));

    // A service without case slots, or values beyond Unicode: the tables.
    service_.asked.clear();
    // The value comes back without the service's mark, so the service was not asked. Its low 16
    // bits are those of 'A', so a table lookup that dropped the upper bits would change it too.
    EXPECT_EQ(lower(one(0x110041)), one(0x110041));
    // With the slot empty the tables take over: 0xC0 + 32 is 0xE0. The empty question list below
    // covers this call and the one before.
    service_.nls.qznlsToLower = nullptr;
    EXPECT_EQ(lower(U"\u00C0"), U"\u00E0");
    EXPECT_TRUE(service_.asked.empty());
}

TEST_F(CaseTest, MinAndMaxGiveTheExtremeCaseForm) {
    // The minimum is not always the upper-case form: it is for 'a' (0x41 < 0x61), but 0xFF stays
    // as it is because its upper form 0x178 is larger.
    EXPECT_EQ(minForm(U"aA"), U"AA");
    EXPECT_EQ(maxForm(U"aA"), U"aa");
    struct {
        uint32_t c, min, max;
    } cases[] = {
        // Forms known only to the other direction's exception list.
        {0x0181, 0x0181, 0x0253}, {0x0253, 0x0181, 0x0253}, {0x1FF8, 0x1F78, 0x1FF8}, {0x1F78, 0x1F78, 0x1FF8},
        {0x017F, 0x0053, 0x017F}, {0x01C5, 0x01C4, 0x01C6}, {0x10A0, 0x10A0, 0x2D00}, {0x2D00, 0x10A0, 0x2D00},
        {0x13A0, 0x13A0, 0xAB70}, {0xAB70, 0x13A0, 0xAB70}, {0x2C62, 0x026B, 0x2C62}, {0x026B, 0x026B, 0x2C62},
        {0x00FF, 0x00FF, 0x0178}, {0x0178, 0x00FF, 0x0178}, {0x0031, 0x0031, 0x0031}, {0x10400, 0x10400, 0x10400},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c);
        EXPECT_EQ(minForm(one(c.c)), one(c.min));
        EXPECT_EQ(maxForm(one(c.c)), one(c.max));
    }
    // Every character of the BMP: min and max bound its own lower and upper forms.
    for (uint32_t c = 0; c < 0x10000; ++c) {
        std::u32string s = one(c);
        uint32_t lo = lower(s)[0], up = upper(s)[0], mn = minForm(s)[0], mx = maxForm(s)[0];
        // Uses ASSERT so that a broken table stops at the first bad character instead of reporting
        // thousands.
        ASSERT_TRUE(mn <= c && mn <= lo && mn <= up && mx >= c && mx >= lo && mx >= up) << std::hex << c;
        // The bounds alone would accept any small enough value. Requiring one of the three
        // candidates pins the result to the smallest of the character, its lower form and its
        // upper form.
        ASSERT_TRUE(mn == c || mn == lo || mn == up) << std::hex << c;
        ASSERT_TRUE(mx == c || mx == lo || mx == up) << std::hex << c;
    }
    // The service plays no part.
    withService();
    // Had the service been used, its mark would show up in the result.
    EXPECT_EQ(maxForm(U"\u0181"), U"\u0253");
    EXPECT_TRUE(service_.asked.empty());
}

TEST_F(CaseTest, ComparisonsIgnoringCase) {
    EXPECT_EQ(qzzseqn(U"Name", 4, U"NAME", 4), 1);
    EXPECT_EQ(qzzseqn(U"Name", 4, U"Names", 5), 0);
    EXPECT_EQ(qzzseqn(U"Name", 4, U"Nome", 4), 0);
    EXPECT_EQ(qzzseqn(U"", 0, U"", 0), 1);
    // With length 0 the pointer does not matter, so null equals an empty string; null with a
    // nonzero length equals nothing in the next check.
    EXPECT_EQ(qzzseqn(nullptr, 0, U"x", 0), 1);
    EXPECT_EQ(qzzseqn(nullptr, 3, U"abc", 3), 0);
    EXPECT_EQ(qzzseqn(U"\u00C0\u0181", 2, U"\u00E0\u0253", 2), 1);

    // The size of the result tells the kind of difference: 0 for equal apart from trailing blanks,
    // 1 for a difference in case only, 2 for different letters. Letters are compared first without
    // case, so "a" against "B" gives -2 although 'a' has the larger code. When only case differs,
    // the first differing character sets the sign: "aBc " against "AbC" gives 1 because 0x61 >
    // 0x41.
    struct {
        const char32_t *a, *b;
        int32_t expected;
    } cases[] = {
        {U"abc", U"abc  ", 0}, {U"abc  ", U"abc", 0}, {U"ABC", U"abc", -1}, {U"abc", U"ABC", 1},
        {U"abd", U"ABC", 2},   {U"ab", U"abc", -2},   {U"abc", U"ab", 2},   {U"a", U"B", -2},
        {U"b", U"A", 2},       {U"", U"", 0},         {U"", U"   ", 0},     {U"aBc ", U"AbC", 1},
        {U"\u0181", U"\u0253", -1},
    };
    for (auto &c : cases) {
        std::u32string a = c.a, b = c.b;
        EXPECT_EQ(qzzsncmp(a.data(), a.size(), b.data(), b.size()), c.expected)
            << std::string(a.begin(), a.end()) << "|" << std::string(b.begin(), b.end());
    }
    EXPECT_EQ(qzzsncmp(U"abc", -1, U"", 0), 0); // a negative length counts as empty
    // Null sorts like an empty string here, whatever length is passed.
    EXPECT_EQ(qzzsncmp(nullptr, 3, U"x", 1), -2);

    // Both comparisons lower-case by the tables alone, even with a service.
    withService();
    EXPECT_EQ(qzzseqn(U"\u00C0", 1, U"\u00E0", 1), 1);
    // Equal after lower-casing, so the raw codes decide: 0xC0 < 0xE0 gives -1.
    EXPECT_EQ(qzzsncmp(U"\u00C0", 1, U"\u00E0", 1), -1);
    EXPECT_TRUE(service_.asked.empty());
}

// ---- classes ----------------------------------------------------------------------------

using ClassTest = int32_t (*)(uint32_t);
// Pairs a class test with the bit mask it is expected to hand to the service. The zero for "space"
// is never compared, as that test does not ask.
struct NamedTest {
    const char *name;
    ClassTest test;
    uint32_t bits;
};
const NamedTest kTests[] = {
    {"digit", qznlsisdigit, 0x40},      {"lower", qznlsislower, 0x2},        {"upper", qznlsisupper, 0x1},
    {"alpha", qznlsisalpha, 0x60007},   {"alnum", qznlsisalnum, 0x60047},    {"print", qznlsisprint, 0x3ffe0fff},
    {"xdigit", qznlsisxdigit, 0x40},    {"punct", qznlsispunct, 0x3f80000}, {"graph", qznlsisgraph, 0xfffe81ff},
    {"cntrl", qznlsiscntrl, 0x3c00},    {"space", qznlsisspace, 0},
};

TEST_F(CaseTest, ClassesByTheRangeTables) {
    // Many rows sit on either side of a boundary: 0xFF26 is a hex digit but 0xFF47 is not, and
    // 0xE000 counts as graphic but not as printable.
    struct {
        ClassTest test;
        uint32_t c;
        int32_t expected;
    } cases[] = {
        {qznlsisdigit, U'5', 1},     {qznlsisdigit, 0x0660, 1},   {qznlsisdigit, 0x1D7CE, 1},  {qznlsisdigit, 0x1E959, 1},
        {qznlsisdigit, U'a', 0},     {qznlsisdigit, 0x00B2, 0},   {qznlsislower, U'a', 1},     {qznlsislower, 0x00DF, 1},
        {qznlsislower, U'A', 0},     {qznlsisupper, U'A', 1},     {qznlsisupper, 0x0181, 1},   {qznlsisupper, 0x10400, 1},
        {qznlsisalpha, 0x00B5, 1},   {qznlsisalpha, 0x2F800, 1},  {qznlsisalpha, 0x4E00, 1},   {qznlsisalpha, U'1', 0},
        {qznlsisalnum, U'1', 1},     {qznlsisalnum, U'z', 1},     {qznlsisalnum, U'_', 0},     {qznlsisspace, 0x00A0, 1},
        {qznlsisspace, 0x0009, 1},   {qznlsisspace, 0x3000, 1},   {qznlsisspace, 0x2029, 1},   {qznlsisspace, 0x200B, 0},
        {qznlsiscntrl, 0x00AD, 1},   {qznlsiscntrl, 0x0000, 1},   {qznlsiscntrl, 0x2028, 1},   {qznlsiscntrl, 0xE0001, 1},
        {qznlsiscntrl, 0x110BD, 1},  {qznlsiscntrl, U'a', 0},     {qznlsisxdigit, 0xFF41, 1},  {qznlsisxdigit, 0xFF26, 1},
        {qznlsisxdigit, 0x0660, 1},  {qznlsisxdigit, U'g', 0},    {qznlsisxdigit, 0xFF47, 0},  {qznlsispunct, U'!', 1},
        {qznlsispunct, 0x3001, 1},   {qznlsispunct, U'+', 0},     {qznlsisprint, U' ', 1},     {qznlsisprint, U'\t', 0},
        {qznlsisprint, 0xE000, 0},   {qznlsisgraph, U' ', 0},     {qznlsisgraph, 0xE000, 1},   {qznlsisgraph, 0x1F600, 1},
    };
    for (auto &c : cases) EXPECT_EQ(c.test(c.c), c.expected) << std::hex << c.c;
    // Nothing beyond Unicode belongs to any class.
    for (auto &t : kTests)
        for (uint32_t c : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(t.test(c), 0) << t.name;
}

TEST_F(CaseTest, ClassesThroughTheService) {
    withService();
    // Non-ASCII goes to the service with the test's bit set.
    for (auto &t : kTests) {
        if (t.test == qznlsisspace) continue;
        service_.asked.clear();
        service_.classAnswer = true;
        // The fake says yes to everything, so even "lower" answers 1 for this digit, which shows
        // that the service's answer is passed through.
        EXPECT_EQ(t.test(0x1D7CE), 1) << t.name;
        ASSERT_EQ(service_.asked.size(), 1u) << t.name;
        EXPECT_EQ(service_.lastBits, t.bits) << t.name;
        service_.classAnswer = false;
        EXPECT_EQ(t.test(0x00E0), 0) << t.name;
        EXPECT_EQ(t.test(0x110000), 0) << t.name; // never asked about non-characters
        // Two questions in all: one for 0x1D7CE and one for 0x00E0, none for 0x110000.
        EXPECT_EQ(service_.asked.size(), 2u) << t.name;
    }
    service_.asked.clear();
    // classAnswer is still false from the loop, so a 1 here cannot have come from the service.
    EXPECT_EQ(qznlsisxdigit(0xFF41), 1); // answered without the service
    EXPECT_EQ(qznlsisspace(0x00A0), 1);  // white space never asks
    EXPECT_EQ(qznlsisspace(0x0041), 0);
    EXPECT_TRUE(service_.asked.empty());

    // ASCII answers come from the built-in records and agree with the range tables.
    for (uint32_t c = 0; c < 0x80; ++c) {
        for (auto &t : kTests) {
            // Has to be repeated for each test, because the handle is removed again below to get
            // the answer of the range tables.
            withService();
            int32_t with = t.test(c);
            Exported_QZHandle = nullptr;
            EXPECT_EQ(with, t.test(c)) << t.name << " " << c;
        }
    }
    EXPECT_TRUE(service_.asked.empty());

    // A service without the class slot: the range tables.
    withService();
    service_.nls.qznlsudbClassTest = nullptr;
    // Since classAnswer is still false, the 1 can only come from the range tables.
    EXPECT_EQ(qznlsisalpha(0x00E0), 1);
    EXPECT_EQ(qznlsisdigit(0x0660), 1);
}

TEST(CaseMin, GivesTheSmaller) {
    EXPECT_EQ(min(3, -4), -4);
    EXPECT_EQ(min(-4, 3), -4);
    // Guards against comparing by subtraction, which would overflow for these two values.
    EXPECT_EQ(min(INT32_MIN, INT32_MAX), INT32_MIN);
}

} // namespace
