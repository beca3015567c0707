// The string functions on descriptors, each case run for NCHAR and for CHAR:
// concatenation, trimming, justification, substrings, comparisons and case,
// with null, room, in-place and failure rules.
#include "vx4values.h"

#include <qzed_conv.h>
#include <qzed_strfn.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>

namespace {

// Reported by the substring functions once for each argument they had to replace.
constexpr uint32_t kDefaulted = 0x817FF1A1u;
// Reported when case conversion meets an encoding that has no string manager.
constexpr uint32_t kNoEncoding = 0x817FF2C0u;
// Stands for a missing numeric argument: a NaN position or length.
const double kMissing = std::nan("");

// How a case's target starts.
struct Tgt {
    int64_t fixed = 0;         // > 0: a fixed target of that many units
    const char *text = nullptr;  // a varying target's value (nullptr: null)
};

// The functions of one kind, so that one table of cases runs for both.
struct WideKind {
    // WideKind and ByteKind carry no data: a K() argument picks the make() overload, and the
    // templates call the functions through K. Both must therefore offer the same member names,
    // with matching argument orders.
    typedef QZEDSC_STRING D;
    static constexpr const char *name = "NCHAR";
    static constexpr auto strcat = qzed_strcat;
    static constexpr auto trimcat = qzed_strtrimcat;
    static constexpr auto cat1 = qzed_cat1;
    static constexpr auto catt1 = qzed_catt1;
    static constexpr auto cats1 = qzed_cats1;
    static constexpr auto cat = qzed_cat;
    static constexpr auto catt = qzed_catt;
    static constexpr auto cats = qzed_cats;
    static constexpr auto catx = qzed_catx;
    static constexpr auto trim = qzed_trim;
    static constexpr auto left = qzed_left;
    static constexpr auto right = qzed_right;
    static constexpr auto substr3 = qzed_substr3;
    static constexpr auto substr2 = qzed_substr2;
    // The three comparisons differ in signature: this one takes the indicator last, the other two
    // take it first.
    static constexpr auto cmp = qzed_strcmp;
    static constexpr auto cmpTrim = qzed_strcmpTrim;
    static constexpr auto cmpNoTrim = qzed_strcmpNoTrim;
    static constexpr auto upcase = qzed_upcase;
    static constexpr auto lowcase = qzed_lowcase;
};
struct ByteKind {
    typedef QZEDSC_CHARSTRING D;
    static constexpr const char *name = "CHAR";
    static constexpr auto strcat = qzed_cstrcat;
    static constexpr auto trimcat = qzed_cstrtrimcat;
    static constexpr auto cat1 = qzed_ccat1;
    static constexpr auto catt1 = qzed_ccatt1;
    static constexpr auto cats1 = qzed_ccats1;
    static constexpr auto cat = qzed_ccat;
    static constexpr auto catt = qzed_ccatt;
    static constexpr auto cats = qzed_ccats;
    static constexpr auto catx = qzed_ccatx;
    static constexpr auto trim = qzed_ctrim;
    static constexpr auto left = qzed_cleft;
    static constexpr auto right = qzed_cright;
    static constexpr auto substr3 = qzed_csubstr3;
    static constexpr auto substr2 = qzed_csubstr2;
    static constexpr auto cmp = qzed_cstrcmp;
    static constexpr auto cmpTrim = qzed_cstrcmpTrim;
    static constexpr auto cmpNoTrim = qzed_cstrcmpNoTrim;
    static constexpr auto upcase = qzed_cupcase;
    static constexpr auto lowcase = qzed_clowcase;
};

// Supplies descriptors to the table-driven templates below. make() initialises and fills one, the
// function under test works on the pointers, and show() turns a result into a string that both
// kinds can be compared with. The descriptors stay alive until TearDown, so a test may create as
// many as it likes without freeing them.
class Vx4StrFn : public ::testing::Test {
public:
    Vx4Program program;
    CachedRoot root{program};
    Reported reported;
    // Deques, because make() returns pointers into them and appending to a deque does not move its
    // elements, as a growing vector would.
    std::deque<QZEDSC_STRING> wide;
    std::deque<QZEDSC_CHARSTRING> bytes;
    // The same holds for the buffers: a short string may keep its characters inside the string
    // object, so moving the object would leave a fixed descriptor pointing at the old place.
    std::deque<std::u32string> wideBuffers;
    std::deque<std::string> byteBuffers;

    void SetUp() override { reported.listen(program.env); }
    // Runs before the members are destroyed, so the pool is still there to take the storage back.
    void TearDown() override {
        for (auto &d : wide) qzed_freestr(&d, 1);
        for (auto &d : bytes) qzed_cfreestr(&d, 1);
    }

    // A varying operand holding text (nullptr: null), or a fixed one of `fixed` units.
    QZEDSC_STRING *make(WideKind, const char *text, Tgt t = {}) {
        wide.emplace_back();
        QZEDSC_STRING *d = &wide.back();
        if (t.fixed > 0) {
            wideBuffers.emplace_back(static_cast<size_t>(t.fixed), U'?');
            qzed_strinit(&program.env, &root.block, QZ_CEI_QZCHAR, nullptr, &wideBuffers.back()[0], 0, t.fixed,
                         t.fixed, d);
        } else {
            qzed_strinit(&program.env, &root.block, QZ_CEI_QZCHAR, program.env.pool, nullptr, 0, 100, 0, d);
        }
        // Null text leaves the descriptor as initialised, which reads as null when varying; "" is
        // stored and gives an empty value instead.
        if (text != nullptr) {
            std::u32string w;
            // Going through unsigned char keeps byte 0xE9 as U+00E9; where char is signed, a
            // direct cast would extend the sign.
            for (const char *p = text; *p; ++p) w += static_cast<char32_t>(static_cast<unsigned char>(*p));
            qzed_qzchartostr(w.data(), static_cast<int64_t>(w.size()), d);
        }
        return d;
    }
    // The text's bytes are taken to be in `cei` already, the same encoding as the descriptor, so
    // they are stored as written. Its length comes from strlen, so values with embedded NULs, such
    // as UTF-16, have to be stored by a separate call.
    QZEDSC_CHARSTRING *make(ByteKind, const char *text, Tgt t = {}, uint32_t cei = QZ_CEI_ASCII) {
        bytes.emplace_back();
        QZEDSC_CHARSTRING *d = &bytes.back();
        if (t.fixed > 0) {
            byteBuffers.emplace_back(static_cast<size_t>(t.fixed), '?');
            qzed_cstrinit(&program.env, &root.block, cei, nullptr, &byteBuffers.back()[0], 0, t.fixed, t.fixed, d);
        } else {
            qzed_cstrinit(&program.env, &root.block, cei, program.env.pool, nullptr, 0, 100, 0, d);
        }
        if (text != nullptr)
            qzed_chartocstr(&root.block, &program.env, text, static_cast<int64_t>(std::strlen(text)), cei, d);
        return d;
    }
    // The value of a descriptor as bytes ("null" for null; QZChar as their low byte).
    static std::string show(const QZEDSC_STRING *d) {
        if (d->curlen < 0) return "null";
        std::string s;
        for (int64_t i = 0; i < d->curlen; ++i) s += static_cast<char>(d->s[i]);
        return s;
    }
    static std::string show(const QZEDSC_CHARSTRING *d) { return d->curlen < 0 ? "null" : bytesOf(*d); }
};

enum class Op { Cat2, TrimCat, Cat1, Catt1, Cats1, Cat, Catt, Cats, Catx, Trim, Left, Right };

// One row serves both kinds, so its texts must be plain characters that read the same in NCHAR and
// CHAR. A null pointer among the operands is a null operand, and an expected "null" is a null
// result.
struct ConcatCase {
    const char *name;
    Op op;
    std::vector<const char *> operands;  // for CATX the separator first
    Tgt target;
    const char *expected;
};

// Builds the target and the operands for kind K, makes the one call that the operation names, then
// checks the target and that the operands still hold their text.
template <class K, class Fixture>
void runConcat(Fixture &f, const ConcatCase &c) {
    SCOPED_TRACE(testing::Message() << K::name << ": " << c.name);
    // A fixed target is made without text, since Tgt's text is meant for varying ones.
    typename K::D *t = f.make(K(), c.target.fixed > 0 ? nullptr : c.target.text, c.target);
    std::vector<typename K::D *> a;
    for (const char *o : c.operands) a.push_back(f.make(K(), o));
    switch (c.op) {
    case Op::Cat2: EXPECT_EQ(K::strcat(a[0], a[1], t), t); break;
    case Op::TrimCat: K::trimcat(a[0], a[1], t); break;
    case Op::Cat1: K::cat1(t, a[0]); break;
    case Op::Catt1: K::catt1(t, a[0]); break;
    case Op::Cats1: K::cats1(t, a[0]); break;
    case Op::Trim: K::trim(t, a[0]); break;
    case Op::Left: K::left(t, a[0]); break;
    case Op::Right: K::right(t, a[0]); break;
    case Op::Cat:
    case Op::Catt:
    case Op::Cats: {
        // The three functions share one type, so a single pointer can hold any of them. The number
        // passed is one less than the count of operands: 1 for two of them, 2 for three.
        auto fn = c.op == Op::Cat ? K::cat : c.op == Op::Catt ? K::catt : K::cats;
        if (a.size() == 2) EXPECT_EQ(fn(t, 1, a[0], a[1]), t);
        else fn(t, 2, a[0], a[1], a[2]);
        break;
    }
    case Op::Catx:
        // The separator is not counted: 1 here means a separator and two operands to join.
        if (a.size() == 3) K::catx(t, 1, a[0], a[1], a[2]);
        else K::catx(t, 2, a[0], a[1], a[2], a[3]);
        break;
    }
    EXPECT_EQ(Fixture::show(t), c.expected);
    // Operands are read, never changed.
    for (size_t i = 0; i < c.operands.size(); ++i)
        EXPECT_EQ(Fixture::show(a[i]), c.operands[i] ? c.operands[i] : "null") << "operand " << i;
}

// TRIM-CAT strips both operands, joins them and pads to the sum of their original lengths: "ab  "
// and "cd" give "abcd" and then two blanks, 4 + 2 = 6. LEFT moves the leading blanks to the end,
// and does so before cutting to a fixed target: "  abcd" in three units gives "abc", not "a" and
// two blanks. Appending an empty text turns a null target into an empty one, but appending only
// blanks with trimming leaves it null.
TEST_F(Vx4StrFn, ConcatenationTrimmingAndJustificationForBothKinds) {
    const ConcatCase cases[] = {
        {"cat of null and text", Op::Cat2, {nullptr, "ab"}, {}, "ab"},
        {"cat of two nulls is empty", Op::Cat2, {nullptr, nullptr}, {}, ""},
        {"cat into a short fixed target", Op::Cat2, {"abcd", "ef"}, {3}, "abc"},
        {"trim-cat pads to both lengths", Op::TrimCat, {"ab  ", "cd"}, {}, "abcd  "},
        {"trim-cat aligns both", Op::TrimCat, {"  ab", " cd"}, {}, "abcd   "},
        {"trim-cat of blanks", Op::TrimCat, {"   ", nullptr}, {}, "   "},
        {"cat1 appends", Op::Cat1, {" x"}, {0, "ab"}, "ab x"},
        {"cat1 of empty on null", Op::Cat1, {""}, {}, ""},
        {"catt1 trims trailing", Op::Catt1, {" x  "}, {0, "ab"}, "ab x"},
        {"catt1 of blanks leaves null", Op::Catt1, {"   "}, {}, "null"},
        {"cats1 trims both", Op::Cats1, {"  x  "}, {0, "ab"}, "abx"},
        {"cats1 of null leaves the target", Op::Cats1, {nullptr}, {0, "ab"}, "ab"},
        {"catt skips a null", Op::Catt, {"a ", nullptr, " b "}, {0, "old"}, "a b"},
        {"cats", Op::Cats, {"  x  ", "y"}, {}, "xy"},
        {"cat into fixed", Op::Cat, {"abcd", "ef"}, {3}, "abc"},
        {"catx skips blanks and nulls", Op::Catx, {"-", "a", "   ", "b"}, {}, "a-b"},
        {"catx separator untrimmed", Op::Catx, {" , ", " a", "b "}, {}, "a , b"},
        {"catx of blanks only", Op::Catx, {"-", "  ", nullptr}, {0, "old"}, ""},
        {"trim", Op::Trim, {"ab  "}, {}, "ab"},
        {"trim of null", Op::Trim, {nullptr}, {0, "old"}, "null"},
        {"trim of empty", Op::Trim, {""}, {0, "old"}, ""},
        {"left", Op::Left, {"  ab"}, {}, "ab  "},
        {"left into a short fixed target", Op::Left, {"  abcd"}, {3}, "abc"},
        {"right", Op::Right, {"ab  "}, {}, "  ab"},
        {"right of null", Op::Right, {nullptr}, {0, "x"}, "null"},
    };
    for (const ConcatCase &c : cases) {
        runConcat<WideKind>(*this, c);
        runConcat<ByteKind>(*this, c);
    }
    // Cutting a result to a short fixed target is silent: those cases report nothing either.
    EXPECT_TRUE(reported.codes.empty());
}

// An operand may be the target itself: it is read before the target is written.
template <class K, class Fixture>
void runInPlace(Fixture &f) {
    SCOPED_TRACE(K::name);
    // The values build on one another from here on, so the order of the calls matters.
    typename K::D *x = f.make(K(), "ab  "), *y = f.make(K(), "cd");
    K::trim(x, x);  // trimming into itself shortens
    EXPECT_EQ(Fixture::show(x), "ab");
    K::strcat(x, y, x);
    EXPECT_EQ(Fixture::show(x), "abcd");
    // The second operand is the target: writing "abcd" into y first would destroy the "cd" still
    // to be appended.
    K::strcat(x, y, y);
    EXPECT_EQ(Fixture::show(y), "abcdcd");
    K::cat1(x, x);
    EXPECT_EQ(Fixture::show(x), "abcdabcd");
    typename K::D *z = f.make(K(), "  zz"), *w = f.make(K(), " w");
    // The blanks come from both operands: " w" and "  zz" are 2 + 4 = 6 units, so "wzz" gets three
    // blanks.
    K::trimcat(w, z, z);
    EXPECT_EQ(Fixture::show(z), "wzz   ");
    K::left(w, w);
    EXPECT_EQ(Fixture::show(w), "w ");
    // Source and target overlap: places 2 to 4 of "abcdabcd" move to the front of the same buffer.
    K::substr3(x, x, 2, 3);
    EXPECT_EQ(Fixture::show(x), "bcd");
    K::upcase(x, x);
    EXPECT_EQ(Fixture::show(x), "BCD");
    K::lowcase(x, x);
    EXPECT_EQ(Fixture::show(x), "bcd");
    // A copy of a descriptor shares its buffer: the target's growth must not
    // leave the copy's text behind.
    typename K::D *g = f.make(K(), "0123456789");
    typename K::D copy = *g;
    // Thirty units are needed where ten were stored. If the old buffer were released on growth
    // before the copies were read, their pointers would refer to freed storage.
    K::cat(g, 2, &copy, &copy, &copy);
    EXPECT_EQ(Fixture::show(g), "012345678901234567890123456789");
    // A list that names its own target joins the target's old value.
    typename K::D *p = f.make(K(), "ab"), *q = f.make(K(), "c");
    // CAT replaces its target, so the old "ab" survives only because p is also listed as an
    // operand.
    K::cat(p, 1, p, q);
    EXPECT_EQ(Fixture::show(p), "abc");
    // Here q is the separator and p both operands: "abc", "c", "abc".
    K::catx(p, 1, q, p, p);
    EXPECT_EQ(Fixture::show(p), "abccabc");
    typename K::D *fx = f.make(K(), nullptr, Tgt{6});
    K::strcat(q, q, fx);
    K::catt(fx, 1, fx, q);
    // Two units and one more make three; these calls do not pad the value to the six units of the
    // fixed target.
    EXPECT_EQ(Fixture::show(fx), "ccc");
}

TEST_F(Vx4StrFn, OperandsMayBeTheTarget) {
    runInPlace<WideKind>(*this);
    runInPlace<ByteKind>(*this);
}

TEST_F(Vx4StrFn, BlanksAreThoseOfEachKind) {
    // NCHAR TRIM drops every kernel space (a no-break space too); CATT only U+0020.
    QZChar text[] = {U'a', U'b', 0xA0, U' '};
    QZEDSC_STRING *nb = make(WideKind(), nullptr), *t = make(WideKind(), nullptr);
    qzed_qzchartostr(text, 4, nb);
    // From the end come a blank and then a no-break space. TRIM removes both, whereas the append
    // below stops at the no-break space and keeps it.
    qzed_trim(t, nb);
    EXPECT_EQ(charsOf(*t), U"ab");
    QZEDSC_STRING *u = make(WideKind(), nullptr);
    qzed_catt1(u, nb);
    EXPECT_EQ(charsOf(*u), std::u32string(U"ab\u00A0"));
    // CHAR trims the blank byte of its encoding: 0x40 in EBCDIC, not 0x20.
    QZEDSC_CHARSTRING *e = make(ByteKind(), "ab \x40\x40", {}, QZ_CEI_EBCDIC37);
    QZEDSC_CHARSTRING *r = make(ByteKind(), nullptr, {}, QZ_CEI_EBCDIC37);
    qzed_ccatt1(r, e);
    EXPECT_EQ(bytesOf(*r), "ab ");
    qzed_ctrim(r, e);
    EXPECT_EQ(bytesOf(*r), "ab ");
    qzed_cleft(r, make(ByteKind(), "\x40\x40x", {}, QZ_CEI_EBCDIC37));
    EXPECT_EQ(bytesOf(*r), "x\x40\x40");
    // A wide encoding's blank is a whole character, never a lone byte of one.
    struct Wide {
        uint32_t cei;
        std::string text, trimmed, left;
    } wides[] = {
        {QZ_CEI_UTF16BE, std::string("\0 \0a\0 \0 ", 8), std::string("\0 \0a", 4), std::string("\0a\0 \0 \0 ", 8)},
        {QZ_CEI_UTF16LE, std::string(" \0a\0 \0", 6), std::string(" \0a\0", 4), std::string("a\0 \0 \0", 6)},
        {QZ_CEI_UTF16BE, std::string("\0a\x20\x20", 4), std::string("\0a\x20\x20", 4), std::string("\0a\x20\x20", 4)},
    };
    for (const Wide &w : wides) {
        SCOPED_TRACE(testing::Message() << "encoding " << w.cei);
        QZEDSC_CHARSTRING *x = make(ByteKind(), nullptr, {}, w.cei), *y = make(ByteKind(), nullptr, {}, w.cei);
        // Stored with an explicit length, because make() would stop at the first NUL byte.
        qzed_chartocstr(&root.block, &program.env, w.text.data(), static_cast<int64_t>(w.text.size()), w.cei, x);
        qzed_ctrim(y, x);
        EXPECT_EQ(bytesOf(*y), w.trimmed);
        // The next call appends, so the target is emptied first to show its result alone.
        y->curlen = 0;
        qzed_ccatt1(y, x);
        EXPECT_EQ(bytesOf(*y), w.trimmed);
        qzed_cleft(y, x);
        EXPECT_EQ(bytesOf(*y), w.left);
        uint8_t ind = 0;
        // y now holds the justified text. It equals the original only where justifying changed
        // nothing, as in the last row; both operand orders are tried.
        EXPECT_EQ(qzed_cstrcmp(x, y, &ind) == 0, w.text == w.left);
        EXPECT_EQ(qzed_cstrcmp(y, x, &ind) == 0, w.text == w.left);
        QZEDSC_CHARSTRING *t = make(ByteKind(), nullptr, {}, w.cei);
        qzed_chartocstr(&root.block, &program.env, w.trimmed.data(), static_cast<int64_t>(w.trimmed.size()), w.cei, t);
        EXPECT_EQ(qzed_cstrcmp(t, x, &ind), 0);  // equal but for whole trailing blanks
        EXPECT_EQ(qzed_cstrcmp(x, t, &ind), 0);
    }
    // With length -1 the function finds the end of the text itself and answers the length without
    // the trailing blanks. A null pointer answers 0 even with a length given.
    EXPECT_EQ(qzed_strip(const_cast<char *>("ab  "), -1, ' '), 2);
    EXPECT_EQ(qzed_strip(nullptr, 4, ' '), 0);
}

template <class K, class Fixture>
void runSubstrings(Fixture &f) {
    // Fractions are cut off, not rounded: position 2.9 and length 3.7 act as 2 and 3 and give
    // "bcd". A missing or negative length means up to the end, and a missing position gives an
    // empty result; each such argument is reported. Positions outside the text and lengths past
    // its end are ordinary input and report nothing, even at 1e12, which does not fit 32 bits.
    struct Case {
        const char *source;
        double position, length;  // length NaN and withLength false: SUBSTR to the end
        bool withLength;
        const char *expected;
        std::vector<int64_t> places;  // messages 0x817FF1A1, by argument place
    } cases[] = {
        {"abcdef", 2.9, 3.7, true, "bcd", {}},
        {"abc", 2, 10, true, "bc", {}},
        {"abc", 4, 1, true, "", {}},
        {"abc", 0, 1, true, "", {}},
        {nullptr, 1, 1, true, "null", {}},
        {"abcdef", 3, kMissing, true, "cdef", {3}},
        {"abcdef", kMissing, 2, true, "", {2}},
        {"abcdef", kMissing, kMissing, true, "", {2, 3}},
        {"abc", 1, -2, true, "abc", {3}},
        {"abc", 1e12, 1, true, "", {}},
        {"abc", -1e12, 1, true, "", {}},
        {"abc", 2, 1e12, true, "bc", {}},
        {"abcdef", 3, 0, false, "cdef", {}},
        {"abcdef", kMissing, 0, false, "", {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << K::name << " " << (c.source ? c.source : "null") << " at " << c.position
                                        << " for " << c.length);
        // The target starts with text, so an empty or null result has to be written over it.
        typename K::D *s = f.make(K(), c.source), *t = f.make(K(), "old");
        // One report is expected for each listed place; the comparison is of codes and their
        // number.
        std::vector<uint32_t> expected(c.places.size(), kDefaulted);
        f.reported.codes.clear();
        if (c.withLength) K::substr3(t, s, c.position, c.length);
        else K::substr2(t, s, c.position);
        EXPECT_EQ(Fixture::show(t), c.expected);
        EXPECT_EQ(f.reported.codes, expected);
    }
}

TEST_F(Vx4StrFn, SubstringsTruncateAndDefaultTheirArguments) {
    runSubstrings<WideKind>(*this);
    runSubstrings<ByteKind>(*this);
}

template <class K, class Fixture>
void runComparisons(Fixture &f) {
    // `padded` is the sign when trailing blanks do not count, `exact` the sign when they do: "ab"
    // against "ab" with two blanks is 0 in the first and -1 in the second, where the shorter value
    // comes first.
    struct Case {
        const char *a, *b;
        int padded;  // sign
        int exact;
    } cases[] = {
        {"ab", "ab  ", 0, -1}, {"ab  ", "ab", 0, 1},  {"abc", "abd", -1, -1}, {"b", "a   ", 1, 1},
        {"ab", "ab", 0, 0},    {"", "  ", 0, -1},     {"a", "ab", -1, -1},
    };
    // Only the sign is compared, so the functions are free to return any magnitude.
    auto sign = [](int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << K::name << " '" << c.a << "' '" << c.b << "'");
        typename K::D *a = f.make(K(), c.a), *b = f.make(K(), c.b);
        uint8_t ind = 0;
        EXPECT_EQ(sign(K::cmp(a, b, &ind)), c.padded);
        EXPECT_EQ(ind, 4);
        EXPECT_EQ(sign(K::cmpTrim(&ind, a, b)), c.padded);
        EXPECT_EQ(sign(K::cmpNoTrim(&ind, a, b)), c.exact);
        EXPECT_EQ(ind, 8);
    }
    typename K::D *n = f.make(K(), nullptr), *a = f.make(K(), "a");
    uint8_t ind = 0;
    // With a null operand the number means little: it is 1 from two of the functions and 0 from
    // the third. The indicator of 0xFF is what tells a caller, so it has to be read before the
    // result.
    EXPECT_EQ(K::cmp(n, a, &ind), 1);
    EXPECT_EQ(ind, 0xFF);
    // Cleared between the calls so that the 0xFF must come from the call being checked.
    ind = 0;
    EXPECT_EQ(K::cmpTrim(&ind, a, n), 1);
    EXPECT_EQ(ind, 0xFF);
    ind = 0;
    EXPECT_EQ(K::cmpNoTrim(&ind, a, n), 0);
    EXPECT_EQ(ind, 0xFF);
}

TEST_F(Vx4StrFn, ComparisonsPadWithBlanksOrCountThem) {
    runComparisons<WideKind>(*this);
    runComparisons<ByteKind>(*this);
    // Only the encoding's blank pads: a tab is greater than nothing.
    uint8_t ind = 0;
    // Comparing the tab, 0x09, with a padding blank, 0x20, would put the shorter value last. The
    // expected order is the opposite: a tail that is not all blanks makes the longer value
    // greater.
    EXPECT_LT(qzed_cstrcmp(make(ByteKind(), "ab"), make(ByteKind(), "ab\t"), &ind), 0);
    // NCHAR units compare as signed 32-bit values.
    QZChar high[] = {0x80000000u};
    QZEDSC_STRING *h = make(WideKind(), nullptr);
    qzed_qzchartostr(high, 1, h);
    EXPECT_EQ(qzed_strcmp(h, make(WideKind(), "a"), &ind), -1);
}

TEST_F(Vx4StrFn, CaseConversionAndItsFailures) {
    // The brace is the ASCII character right after z and must not be shifted with the letters. In
    // UTF-8 the accented letter changes only its second byte, from A9 to 89.
    struct Case {
        const char *source;
        uint32_t cei;
        const char *upper, *lower;
    } cases[] = {
        {"abZ{1", QZ_CEI_ASCII, "ABZ{1", "abz{1"},
        {"ab\xE9Z", QZ_CEI_LATIN1, "AB\xC9Z", "ab\xE9z"},
        {"ab\xC3\xA9Z", QZ_CEI_UTF8, "AB\xC3\x89Z", "ab\xC3\xA9z"},
        {"", QZ_CEI_LATIN1, "", ""},
        {nullptr, QZ_CEI_LATIN1, "null", "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.cei << " " << (c.source ? c.source : "null"));
        QZEDSC_CHARSTRING *s = make(ByteKind(), c.source, {}, c.cei), *t = make(ByteKind(), "old", {}, c.cei);
        qzed_cupcase(t, s);
        EXPECT_EQ(show(t), c.upper);
        qzed_clowcase(t, s);
        EXPECT_EQ(show(t), c.lower);
    }
    QZChar w[] = {U'a', 0xE9, U'Z'};
    QZEDSC_STRING *ws = make(WideKind(), nullptr), *wt = make(WideKind(), nullptr);
    qzed_qzchartostr(w, 3, ws);
    qzed_upcase(wt, ws);
    EXPECT_EQ(charsOf(*wt), std::u32string(U"A\u00C9Z"));
    qzed_lowcase(wt, ws);
    EXPECT_EQ(charsOf(*wt), std::u32string(U"a\u00E9z"));
    EXPECT_TRUE(reported.codes.empty());

    // An encoding the kernel has no string manager for: reported, and null,
    // never the text passed on unchanged; in a fixed target outside SQL-null
    // mode that null reads as blanks.
    QZEDSC_CHARSTRING *odd = make(ByteKind(), nullptr, {}, 100);
    // Filled by hand rather than through a conversion call. The memory comes from the pool the
    // descriptor was initialised with, because TearDown frees it like the others.
    odd->s = static_cast<char *>(program.env.pool->qzmAlloc(program.env.pool, 3, 0));
    std::memcpy(odd->s, "abc", 3);
    odd->curlen = odd->alloclen = 3;
    QZEDSC_CHARSTRING *t = make(ByteKind(), "old");
    qzed_cupcase(t, odd);
    EXPECT_EQ(t->curlen, -1);
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{kNoEncoding});
    QZEDSC_CHARSTRING *fixed = make(ByteKind(), nullptr, {4}, QZ_CEI_ASCII);
    reported.codes.clear();
    qzed_clowcase(fixed, odd);
    // The same failure as above, seen through a fixed target: the caller finds four blanks, so
    // only the report tells it apart from a blank text.
    EXPECT_EQ(bytesOf(*fixed), "    ");
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{kNoEncoding});
    // RIGHT cannot justify it either.
    qzed_cright(t, odd);
    EXPECT_EQ(t->curlen, -1);
}

TEST_F(Vx4StrFn, StringManagersAreKeptInTheEnvironmentsTable) {
    // One slot per encoding, indexed by its number and empty at first, so a filled slot must have
    // been written by the call below.
    QZSMH *table[QZED_STRING_MANAGER_SLOTS] = {};
    program.env.stringManagers = table;
    QZEDSC_CHARSTRING *s = make(ByteKind(), "ab", {}, QZ_CEI_LATIN1), *t = make(ByteKind(), nullptr, {}, QZ_CEI_LATIN1);
    qzed_cupcase(t, s);
    EXPECT_EQ(bytesOf(*t), "AB");
    ASSERT_NE(table[QZ_CEI_LATIN1], nullptr);
    QZSMH *kept = table[QZ_CEI_LATIN1];
    // RIGHT also needs a manager for this encoding; it must use the one in the slot and leave the
    // pointer there unchanged.
    qzed_cright(t, make(ByteKind(), "x ", {}, QZ_CEI_LATIN1));
    EXPECT_EQ(bytesOf(*t), " x");
    EXPECT_EQ(table[QZ_CEI_LATIN1], kept);
    // The test supplied the table, so it also destroys the manager left in it. The environment is
    // then detached, because the table is a local array that ends with this test while TearDown
    // still uses the environment.
    kept->qznlsSMDestroy(kept);
    program.env.stringManagers = nullptr;
}

}  // namespace

namespace {

// Appending a copy of the target to the target forces a second allocation, and the pool refuses
// it. The first half gives the call a block to leave through, the second takes the block away; in
// both the target must end as null instead of holding a partial value.
TEST_F(Vx4StrFn, NoMemoryForAHeldOperandEndsTheCallWithTheTargetNull) {
    RefusingPool refusing(program.env.pool);
    // These descriptors are outside the fixture's deques, so TearDown does not free them and the
    // test has to.
    struct Run {
        QZEDSC_STRING target, copy;
    } run{};
    qzed_strinit(&program.env, &root.block, QZ_CEI_QZCHAR, &refusing.ops, nullptr, 0, 100, 0, &run.target);
    qzed_qzchartostr(U"abc", 3, &run.target);
    run.copy = run.target;  // shares the target's buffer: must be held aside
    // Set only now, since storing "abc" above needed the pool to deliver.
    refusing.refuse = true;
    onKernelThread([&] {
        root.own();
        uint32_t st = vx4Run(
            &root.block,
            [](void *p) {
                auto *r = static_cast<Run *>(p);
                qzed_cat1(&r->target, &r->copy);
                // Marks the test as failed if the append returns; the expected exit skips this
                // line and makes vx4Run return the out-of-memory status.
                ADD_FAILURE() << "the append returned";
            },
            &run);
        EXPECT_EQ(st, QZED_E_NOMEM);
    });
    EXPECT_EQ(run.target.curlen, -1);
    // Without a block to leave through, the call returns with the target null.
    run.target.curlen = 3;
    // Without its block the descriptor offers no way out. The length was set back to 3 just
    // before, so the call again starts from a value that is not null.
    run.target.gcb = nullptr;
    reported.codes.clear();
    qzed_strcat(&run.copy, &run.copy, &run.target);
    EXPECT_EQ(run.target.curlen, -1);
    // The call returns no status, so the report is where the reason for the null can be seen.
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{0x803FC002u});
    refusing.refuse = false;
    // Freed while the refusing pool still exists, since the descriptor was initialised with it.
    // The copy shares the buffer and must not be freed as well.
    qzed_freestr(&run.target, 1);
}

}  // namespace
