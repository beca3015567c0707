// String managers: counting, padding, moving with a cut, trimming, justifying,
// case, reversal, comparison, normalised equality, LIKE, number parsing and
// the character cursor, across the encodings.
#include <cmath>
#include <cstring>
#include <map>

#include "nls_test_util.h"

namespace {

using nlstest::NlsTest;

// Hands out one string manager per encoding, made on first request and kept for the rest of the
// test, and turns code points into the bytes of an encoding. The tests state their texts once as
// code points and run them through several encodings.
class SmTest : public NlsTest {
protected:
    // The managers are destroyed before the base fixture is torn down, since they were created
    // through its nls. Each destroy must report success.
    void TearDown() override {
        for (auto &kv : managers) EXPECT_EQ(kv.second->qznlsSMDestroy(kv.second), QZ_OK);
        managers.clear();
        NlsTest::TearDown();
    }
    // The reference points at the map's own slot, so the create call stores the new manager
    // directly in the cache. A slot that is still null is tried again on the next request.
    QZSMH *sm(int32_t cei) {
        QZSMH *&m = managers[cei];
        if (!m) {
            EXPECT_EQ(nls->qznlsSMCreate(nls, cei, 0, &m), QZ_OK) << cei;
        }
        return m;
    }
    // A character the encoding cannot hold is recorded as a test failure, not skipped. Tests
    // therefore have to choose characters that every encoding they loop over contains, or swap
    // them, as several do for Shift_JIS.
    std::string enc(int32_t cei, const std::u32string &text) {
        bool ok = false;
        std::string s = encodeText(cei, text, ok);
        EXPECT_TRUE(ok) << "cei " << cei;
        return s;
    }
    std::map<int32_t, QZSMH *> managers;
};

// Encodings for the tests that loop over all of them. Their blanks are one, two or four bytes
// wide, and EBCDIC has its own code for it. No single accented or Japanese character exists in all
// eight.
const int32_t kTextEncodings[] = {QZ_CEI_UTF8,   QZ_CEI_UTF16BE, QZ_CEI_UTF16LE, QZ_CEI_UTF32BE,
                                  QZ_CEI_QZCHAR, QZ_CEI_SJIS,    QZ_CEI_EBCDIC37, QZ_CEI_LATIN1};

TEST_F(SmTest, CountsCharactersAndRefusesMalformedText) {
    struct Case {
        int32_t cei;
        std::string bytes;
        QZStatus status;
        uint64_t count;
    };
    // The first row holds characters of 1, 2, 3 and 4 bytes, so ten bytes count as four. Rows with
    // zero bytes pass an explicit length, because a plain literal would end at the first of them.
    // In the binary encoding each byte counts as one character.
    const Case cases[] = {
        {QZ_CEI_UTF8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", QZ_OK, 4},
        {QZ_CEI_UTF8, "", QZ_OK, 0},
        {QZ_CEI_UTF8, "ab\xE2\x82", QZ_NLS_INVALID_INPUT, 0},  // cut short
        {QZ_CEI_UTF8, "\xC0\xAF", QZ_NLS_INVALID_INPUT, 0},    // overlong
        {QZ_CEI_UTF16BE, std::string("\x00" "a\xD8\x34\xDD\x1E", 6), QZ_OK, 2},
        {QZ_CEI_UTF16LE, std::string("\x1E\xDD", 2), QZ_NLS_INVALID_INPUT, 0},  // lone low surrogate
        {QZ_CEI_SJIS, "a\xB1\x93\xFA\x96\x7B", QZ_OK, 4},                       // a, half-width ｱ, 日, 本
        {QZ_CEI_SJIS, "a\x93", QZ_NLS_INVALID_INPUT, 0},                        // lead byte at the end
        {QZ_CEI_ASCII, "a\x80", QZ_NLS_INVALID_INPUT, 0},                       // no character there
        {QZ_CEI_LATIN1, "\xFF\x80", QZ_OK, 2},
        {QZ_CEI_BINARY, std::string("\x00\xFF", 2), QZ_OK, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " " << testing::PrintToString(c.bytes));
        uint64_t n = 99;
        QZSMH *m = sm(c.cei);
        EXPECT_EQ(m->qznlsNumChars(m, c.bytes.data(), int64_t(c.bytes.size()), 0, &n), c.status);
        // The count is compared on success alone; the 0 in the malformed rows is a filler.
        if (!c.status) {
            EXPECT_EQ(n, c.count);
        }
    }
    QZSMH *m = sm(QZ_CEI_UTF8);
    uint64_t n;
    // A null text with a length above zero and a negative length are refused as bad arguments, a
    // different status from the one for malformed text.
    EXPECT_EQ(m->qznlsNumChars(m, nullptr, 3, 0, &n), QZ_E_INVALID);
    EXPECT_EQ(m->qznlsNumChars(m, "a", -1, 0, &n), QZ_E_INVALID);
}

TEST_F(SmTest, BlankPadsInWholeUnitsOfTheEncodingsBlank) {
    struct Case {
        int32_t cei;
        int64_t bytes;
        std::string want;  // then the guard byte stays
    };
    // Padding stops at the last blank that fits whole. Five bytes of UTF-16 take two blanks and
    // leave the fifth byte alone, and three bytes of UTF-32 take none. Binary text is padded with
    // zero bytes instead of a blank.
    const Case cases[] = {
        {QZ_CEI_UTF8, 3, "   "},
        {QZ_CEI_EBCDIC37, 2, "\x40\x40"},
        {QZ_CEI_UTF16BE, 5, std::string("\x00\x20\x00\x20", 4)},
        {QZ_CEI_UTF16LE, 4, std::string("\x20\x00\x20\x00", 4)},
        {QZ_CEI_QZCHAR, 8, std::string("\x20\x00\x00\x00\x20\x00\x00\x00", 8)},
        {QZ_CEI_UTF32BE, 3, ""},
        {QZ_CEI_BINARY, 2, std::string("\x00\x00", 2)},
        {QZ_CEI_SJIS, 1, " "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        // The filler 0x5A differs from the bytes of all the blanks in the table, so the byte just
        // behind the padding shows whether the call wrote too far.
        std::string buf(16, '\x5A');
        uint64_t written = 99;
        QZSMH *m = sm(c.cei);
        EXPECT_EQ(m->qznlsBlankPad(m, buf.data(), c.bytes, 0, &written), QZ_OK);
        EXPECT_EQ(written, c.want.size());
        EXPECT_EQ(buf.substr(0, c.want.size()), c.want);
        EXPECT_EQ(buf[c.want.size()], '\x5A');
    }
}

// A move into too little room keeps the longest run of whole characters and reports QZ_NLS_CUT. In
// UTF-8 the text in the first row needs 1 + 3 bytes, so with room for 3 just the first byte is
// written.
TEST_F(SmTest, MoveCutsAtTheLastWholeCharacter) {
    struct Case {
        int32_t cei;
        std::u32string text;
        int64_t capacity;
        QZStatus status;
        std::u32string kept;
    };
    const Case cases[] = {
        {QZ_CEI_UTF8, U"a\u20AC", 3, QZ_NLS_CUT, U"a"},  // the euro needs 3 bytes
        {QZ_CEI_UTF8, U"a\u20AC", 4, QZ_OK, U"a\u20AC"},
        {QZ_CEI_UTF8, U"\U0001D11Eb", 3, QZ_NLS_CUT, U""},
        {QZ_CEI_UTF16LE, U"a\U0001D11E", 5, QZ_NLS_CUT, U"a"},  // never half a surrogate pair
        {QZ_CEI_UTF16BE, U"a\U0001D11E", 6, QZ_OK, U"a\U0001D11E"},
        {QZ_CEI_SJIS, U"a\u65E5\u672C", 4, QZ_NLS_CUT, U"a\u65E5"},
        {QZ_CEI_SJIS, U"a\u65E5", 2, QZ_NLS_CUT, U"a"},
        {QZ_CEI_QZCHAR, U"abc", 11, QZ_NLS_CUT, U"ab"},
        {QZ_CEI_EBCDIC37, U"abc", 2, QZ_NLS_CUT, U"ab"},
        {QZ_CEI_UTF8, U"", 0, QZ_OK, U""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " cap " << c.capacity);
        std::string src = enc(c.cei, c.text), want = enc(c.cei, c.kept);
        // Four guard bytes follow the stated capacity and must survive. What lies between the
        // written part and the capacity is not checked.
        std::string buf(size_t(c.capacity) + 4, '\x5A');
        uint64_t written = 99;
        QZSMH *m = sm(c.cei);
        // The last argument makes no difference in these rows: the status, the length and the kept
        // text are the same for 0 and 1.
        for (uint32_t cut : {0u, 1u}) {
            EXPECT_EQ(m->qznlsMove(m, src.data(), int64_t(src.size()), buf.data(), c.capacity, &written, cut),
                      c.status);
            EXPECT_EQ(buf.substr(0, written), want);
            EXPECT_EQ(buf.substr(size_t(c.capacity)), std::string(4, '\x5A'));
        }
    }
    QZSMH *m = sm(QZ_CEI_UTF8);
    char out[8];
    uint64_t written = 99;
    // Malformed input is not treated as a cut. The two good letters would fit, yet the written
    // length is 0.
    EXPECT_EQ(m->qznlsMove(m, "ab\xFF", 3, out, 8, &written, 1), QZ_NLS_INVALID_INPUT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(m->qznlsMove(m, "ab", 2, nullptr, 8, &written, 1), QZ_E_INVALID);
}

// Checks two answers about trailing blanks. The trimmed length is in bytes and leaves leading
// blanks in place. Despite its name, the low byte of the significant length is a flag here: 1 for
// a text that is empty or all blanks, 0 otherwise.
TEST_F(SmTest, TrimsAndTellsBlankTextInEveryEncoding) {
    for (int32_t cei : kTextEncodings) {
        SCOPED_TRACE(cei);
        QZSMH *m = sm(cei);
        // The width of one blank in bytes: 1, 2 or 4 depending on the encoding. Two trailing
        // blanks therefore shorten the text by 2 * unit.
        const size_t unit = enc(cei, U" ").size();
        // Shift_JIS has no e with acute, so it gets a kanji as its character beyond ASCII.
        std::string t = enc(cei, cei == QZ_CEI_SJIS ? U"  a\u65E5  " : U"  a\u00E9  ");
        EXPECT_EQ(m->qznlsTrimmedLength(m, t.data(), int64_t(t.size()), 0), int64_t(t.size() - 2 * unit));
        EXPECT_EQ(m->qznlsSignificantLength(m, t.data(), int64_t(t.size()), 0) & 0xFF, 0u);
        std::string b = enc(cei, U"   ");
        EXPECT_EQ(m->qznlsTrimmedLength(m, b.data(), int64_t(b.size()), 0), 0);
        EXPECT_EQ(m->qznlsSignificantLength(m, b.data(), int64_t(b.size()), 0) & 0xFF, 1u);
        EXPECT_EQ(m->qznlsSignificantLength(m, b.data(), 0, 0) & 0xFF, 1u);
        std::string tab = enc(cei, U"a\t");  // only the blank is padding
        EXPECT_EQ(m->qznlsTrimmedLength(m, tab.data(), int64_t(tab.size()), 0), int64_t(tab.size()));
    }
    // An EBCDIC text is padded with 0x40, and 0x20 is no blank there.
    QZSMH *e = sm(QZ_CEI_EBCDIC37);
    // 0xC1 is the letter A in EBCDIC. Two bytes of 0x40 are trimmed away and leave length 1, while
    // a trailing 0x20 counts as text.
    EXPECT_EQ(e->qznlsTrimmedLength(e, "\xC1\x40\x40", 3, 0), 1);
    EXPECT_EQ(e->qznlsTrimmedLength(e, "\xC1\x20", 2, 0), 2);
}

// Justifying moves the blanks within a field whose length stays the same. The modes 'X' and 'n'
// leave the text as it is.
TEST_F(SmTest, JustifiesWithinTheFieldByCharacters) {
    struct Case {
        uint32_t mode;
        std::u32string in, out;
        int32_t leadUnits;
    };
    // leadUnits is the number of leading blanks before the move: the 'R' row answers 2 although
    // its result starts with five. Centring one character among five blanks puts two on the left
    // and three on the right. A field of blanks reports all of them as leading.
    const Case cases[] = {
        {'C', U"  ab   ", U"  ab   ", 2},  // already centred: an odd spare blank is on the right
        {'L', U"  ab   ", U"ab     ", 2},
        {'l', U"  ab   ", U"ab     ", 2},
        {'R', U"  ab   ", U"     ab", 2},
        {'X', U"  ab   ", U"  ab   ", 2},
        {'n', U"   \u65E5 ", U"   \u65E5 ", 3},
        {'C', U"\u65E5     ", U"  \u65E5   ", 0},
        {'R', U"     ", U"     ", 5},
    };
    for (int32_t cei : kTextEncodings) {
        const int32_t unit = int32_t(enc(cei, U" ").size());
        for (const Case &c : cases) {
            // EBCDIC 037 and Latin-1 have no kanji, so these rows are left out for them.
            if ((cei == QZ_CEI_EBCDIC37 || cei == QZ_CEI_LATIN1) && c.in.find(U'\u65E5') != c.in.npos) continue;
            SCOPED_TRACE(testing::Message() << cei << " mode " << char(c.mode));
            std::string t = enc(cei, c.in);
            int32_t lead = -1;
            int64_t trimmed = -1;
            QZSMH *m = sm(cei);
            EXPECT_EQ(m->qznlsJustify(m, t.data(), int64_t(t.size()), c.mode, 0, &lead, &trimmed), QZ_OK);
            EXPECT_EQ(t, enc(cei, c.out));
            // The lead is reported in bytes, so two leading blanks give 2 in UTF-8 and 8 in
            // UTF-32.
            EXPECT_EQ(lead, c.leadUnits * unit);
            // The trimmed length leaves out the blanks on both sides, which makes it 2 for "ab".
            // It is checked in UTF-8, where bytes and characters agree for this text.
            if (cei == QZ_CEI_UTF8 && c.in == U"  ab   ") {
                EXPECT_EQ(trimmed, 2);
            }
        }
    }
    QZSMH *m = sm(QZ_CEI_UTF8);
    // An empty field may be null, and callers that do not want the lead or the trimmed length may
    // pass null for them.
    EXPECT_EQ(m->qznlsJustify(m, nullptr, 0, 'L', 0, nullptr, nullptr), QZ_OK);
}

TEST_F(SmTest, CaseChangesOnlyWhereTheByteLengthStays) {
    struct Case {
        int32_t cei;
        bool upper;
        std::u32string in, out;
    };
    // Case changes happen in place, so a letter is left alone when its other case has a different
    // byte length or is not in the encoding. U+0130 shows this: it stays in UTF-8, where i takes
    // one byte instead of two, but changes in UTF-16, where both take one unit. U+00FF stays in
    // Latin-1 and changes in CP1252, which has U+0178.
    const Case cases[] = {
        {QZ_CEI_UTF8, true, U"abc \u00E9\u0101\u03C3", U"ABC \u00C9\u0100\u03A3"},
        // U+0131 and U+017F upper-case to one-byte letters; U+1E9E lower-cases to a two-byte one.
        {QZ_CEI_UTF8, true, U"\u0131\u017Fz", U"\u0131\u017FZ"},
        {QZ_CEI_UTF8, false, U"\u0130\u1E9EAB\u00C0", U"\u0130\u1E9Eab\u00E0"},
        {QZ_CEI_UTF8, true, U"\U00010428x", U"\U00010400X"},  // beyond the BMP, same length
        {QZ_CEI_UTF16BE, true, U"a\u00E9\U00010428", U"A\u00C9\U00010400"},
        {QZ_CEI_UTF16LE, false, U"A\u0130\u03A3", U"ai\u03C3"},  // one unit either way
        {QZ_CEI_QZCHAR, true, U"\u0131\u00FF", U"I\u0178"},  // one unit whatever the letter
        {QZ_CEI_LATIN1, true, U"a\u00E9\u00FF", U"A\u00C9\u00FF"},  // U+0178 is not Latin-1
        {QZ_CEI_CP1252, true, U"a\u00FF", U"A\u0178"},
        {QZ_CEI_EBCDIC37, true, U"az\u00E9", U"AZ\u00C9"},
        {QZ_CEI_SJIS, true, U"a\uFF41\u65E5", U"A\uFF21\u65E5"},
        {QZ_CEI_SJIS, false, U"A\uFF21\u0391", U"a\uFF41\u03B1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << (c.upper ? " upper " : " lower ")
                                        << testing::PrintToString(enc(QZ_CEI_UTF8, c.in)));
        std::string t = enc(c.cei, c.in);
        const size_t n = t.size();
        QZSMH *m = sm(c.cei);
        // The same call shape serves both directions because the two operations are function
        // pointers of one type in the manager.
        EXPECT_EQ((c.upper ? m->qznlsUpper : m->qznlsLower)(m, t.data(), int64_t(n), 4), QZ_OK);
        EXPECT_EQ(t.size(), n);
        EXPECT_EQ(t, enc(c.cei, c.out));
    }
    // Binary bytes are not letters; a malformed byte stays as it is.
    std::string b = "ab";
    QZSMH *bin = sm(QZ_CEI_BINARY);
    EXPECT_EQ(bin->qznlsUpper(bin, b.data(), 2, 4), QZ_OK);
    EXPECT_EQ(b, "ab");
    // The literal is split because b is a hex digit and would otherwise become part of the \xFF
    // escape.
    std::string bad = "a\xFF" "b";
    QZSMH *u = sm(QZ_CEI_UTF8);
    // Unlike counting, reversing or moving, a case change does not refuse malformed text. It steps
    // over the bad byte and changes the letters on either side.
    EXPECT_EQ(u->qznlsUpper(u, bad.data(), 3, 4), QZ_OK);
    EXPECT_EQ(bad, "A\xFF" "B");
}

// The order of the characters turns round while the bytes inside each one keep theirs. Reversing
// plain bytes would break the multi-byte sequences and surrogate pairs in these rows.
TEST_F(SmTest, ReversesWholeCharacters) {
    struct Case {
        int32_t cei;
        std::u32string in, out;
    };
    const Case cases[] = {
        {QZ_CEI_UTF8, U"ab\u20AC\U0001D11E", U"\U0001D11E\u20ACba"},
        {QZ_CEI_UTF16LE, U"a\U0001D11E\u00E9", U"\u00E9\U0001D11Ea"},
        {QZ_CEI_UTF16BE, U"xy", U"yx"},
        {QZ_CEI_QZCHAR, U"abc", U"cba"},
        {QZ_CEI_SJIS, U"a\u65E5b\uFF71", U"\uFF71b\u65E5a"},
        {QZ_CEI_EBCDIC37, U"abc", U"cba"},
        {QZ_CEI_UTF8, U"", U""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        std::string t = enc(c.cei, c.in);
        QZSMH *m = sm(c.cei);
        EXPECT_EQ(m->qznlsReverse(m, t.data(), int64_t(t.size()), 0), QZ_OK);
        EXPECT_EQ(t, enc(c.cei, c.out));
    }
    std::string bad = "ab\xE2\x82";
    QZSMH *m = sm(QZ_CEI_UTF8);
    // The cut-short character stands at the very end, yet the refusal must leave even the letters
    // before it in place.
    EXPECT_EQ(m->qznlsReverse(m, bad.data(), 4, 0), QZ_NLS_INVALID_INPUT);
    EXPECT_EQ(bad, "ab\xE2\x82");
}

// Comparison promises no more than a sign, so results are reduced to -1, 0 or 1 before they are
// checked.
int sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST_F(SmTest, ComparesByCodePointWithBlankPadding) {
    struct Case {
        int32_t cei;
        std::u32string a, b;
        uint32_t options;
        int want;
    };
    // The shorter text counts as if it were filled with blanks, so "ab" equals "ab  " but sorts
    // after "ab" and a tab (0x09 is below 0x20). In UTF-16, U+FF21 sorts before U+1D11E although
    // its unit 0xFF21 is larger than the surrogate 0xD834.
    const Case cases[] = {
        {QZ_CEI_UTF8, U"ab", U"ab  ", 0, 0},
        {QZ_CEI_UTF8, U"ab", U"ab\t", 0, 1},  // the tab sorts before the padding blank
        {QZ_CEI_UTF8, U"ab", U"abc", 0, -1},
        {QZ_CEI_UTF8, U"ABC", U"abc", 0, -1},
        {QZ_CEI_UTF8, U"ABC", U"abc", QZ_NLS_IGNORE_CASE, 0},
        {QZ_CEI_UTF8, U"\u03A3A", U"\u03C3a ", QZ_NLS_IGNORE_CASE, 0},
        {QZ_CEI_EBCDIC37, U"a", U"A", 0, 1},          // bytes 0x81 < 0xC1, code points the other way
        {QZ_CEI_EBCDIC37, U"a1", U"a", 0, 1},         // digits sort after the blank
        {QZ_CEI_UTF16BE, U"\uFF21", U"\U0001D11E", 0, -1},  // surrogates sort by code point
        {QZ_CEI_SJIS, U"\u65E5", U"\u672C", 0, -1},
        {QZ_CEI_QZCHAR, U"", U"   ", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " " << testing::PrintToString(enc(QZ_CEI_UTF8, c.a)) << " vs "
                                        << testing::PrintToString(enc(QZ_CEI_UTF8, c.b)));
        std::string a = enc(c.cei, c.a), b = enc(c.cei, c.b);
        QZSMH *m = sm(c.cei);
        EXPECT_EQ(sign(m->qznlsCompare(m, a.data(), int64_t(a.size()), b.data(), int64_t(b.size()), c.options)),
                  c.want);
        // Swapping the operands must turn the sign round, which also runs the padding with the
        // shorter text on the other side.
        EXPECT_EQ(sign(m->qznlsCompare(m, b.data(), int64_t(b.size()), a.data(), int64_t(a.size()), c.options)),
                  -c.want);
    }
}

// Two texts are equal when they are canonically equivalent, so a letter with an accent equals the
// letter followed by the combining accent. Unlike the comparison above, no blanks are filled in.
// The checks look at the low byte of the answer alone.
TEST_F(SmTest, NormalisedEqualityFollowsCanonicalEquivalence) {
    struct Case {
        int32_t cei;
        std::u32string a, b;
        uint32_t options;
        uint32_t want;
    };
    const Case cases[] = {
        {QZ_CEI_UTF8, U"caf\u00E9", U"cafe\u0301", 0, 1},
        {QZ_CEI_UTF8, U"Caf\u00C9", U"cafe\u0301", 0, 0},
        {QZ_CEI_UTF8, U"Caf\u00C9", U"cafe\u0301", QZ_NLS_IGNORE_CASE, 1},
        {QZ_CEI_UTF8, U"a", U"a ", 0, 0},  // trailing blanks count
        {QZ_CEI_UTF8, U"", U"", 0, 1},
        {QZ_CEI_UTF16LE, U"\u212B", U"A\u030A", 0, 1},  // the angstrom sign is an A with a ring
        {QZ_CEI_QZCHAR, U"\U0001D11E", U"\U0001D11F", 0, 0},
        {QZ_CEI_SJIS, U"\u65E5\u672C", U"\u65E5\u672C", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cei << " " << testing::PrintToString(enc(QZ_CEI_UTF8, c.a)));
        std::string a = enc(c.cei, c.a), b = enc(c.cei, c.b);
        QZSMH *m = sm(c.cei);
        EXPECT_EQ(m->qznlsNormEqual(m, a.data(), int64_t(a.size()), b.data(), int64_t(b.size()), c.options) & 0xFF,
                  c.want);
    }
    // Longer than the stack areas.
    std::u32string longA(600, U'e'), longB;
    longA += U"\u00E9";
    for (int i = 0; i < 600; ++i) longB += U"e";
    longB += U"e\u0301";
    std::string a = enc(QZ_CEI_UTF8, longA), b = enc(QZ_CEI_UTF8, longB);
    QZSMH *m = sm(QZ_CEI_UTF8);
    EXPECT_EQ(m->qznlsNormEqual(m, a.data(), int64_t(a.size()), b.data(), int64_t(b.size()), 1) & 0xFF, 1u);
    EXPECT_EQ(m->qznlsNormEqual(m, "a\xFF", 2, "a\xFE", 2, 0) & 0xFF, 0u);  // malformed: never equal
}

TEST_F(SmTest, LikeMatchesWholeCharactersWithWildcardsAndEscape) {
    struct Case {
        std::u32string text, pattern, escape;
        QZStatus status;
        int match;
    };
    // '%' takes a run of characters, an empty one included, and '_' takes exactly one. An escape
    // makes the next pattern character literal, the escape itself included, as "a!!b" shows. An
    // escape at the end of the pattern or one longer than a character is a bad argument, not a
    // failed match.
    const Case cases[] = {
        {U"abc", U"abc", U"", QZ_OK, 1},
        {U"abc", U"a%", U"", QZ_OK, 1},
        {U"abc", U"%c", U"", QZ_OK, 1},
        {U"abc", U"a_c", U"", QZ_OK, 1},
        {U"abc", U"a_", U"", QZ_OK, 0},
        {U"abc", U"%b%", U"", QZ_OK, 1},
        {U"abcbd", U"a%b%d", U"", QZ_OK, 1},  // the first b is not the one
        {U"abcbe", U"a%b%d", U"", QZ_OK, 0},
        {U"abc  ", U"abc", U"", QZ_OK, 0},  // trailing blanks count
        {U"", U"", U"", QZ_OK, 1},
        {U"", U"%", U"", QZ_OK, 1},
        {U"", U"_", U"", QZ_OK, 0},
        {U"\u65E5\u672C\u8A9E", U"_\u672C%", U"", QZ_OK, 1},  // '_' takes a whole character
        {U"\U0001D11Ex", U"__", U"", QZ_OK, 1},
        {U"100%", U"100\\%", U"\\", QZ_OK, 1},
        {U"1000", U"100\\%", U"\\", QZ_OK, 0},
        {U"a_b", U"a!_b", U"!", QZ_OK, 1},
        {U"axb", U"a!_b", U"!", QZ_OK, 0},
        {U"a!b", U"a!!b", U"!", QZ_OK, 1},
        {U"ab", U"ab!", U"!", QZ_E_INVALID, 0},  // escape at the end
        {U"ab", U"ab", U"!!", QZ_E_INVALID, 0},  // escape of two characters
        {U"a%b", U"a\u00E9%b", U"\u00E9", QZ_OK, 1},  // a multi-byte escape
    };
    for (int32_t cei : {QZ_CEI_UTF8, QZ_CEI_UTF16LE, QZ_CEI_QZCHAR}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << cei << " " << testing::PrintToString(enc(QZ_CEI_UTF8, c.text))
                                            << " LIKE " << testing::PrintToString(enc(QZ_CEI_UTF8, c.pattern)));
            std::string t = enc(cei, c.text), p = enc(cei, c.pattern), e = enc(cei, c.escape);
            // Starts at 7, neither yes nor no. The refused rows expect 0, so the result has to be
            // cleared on an error as well.
            QZBoolean match = 7;
            QZSMH *m = sm(cei);
            // Zero for the wildcard characters selects the usual '_' and '%'. An empty text or
            // escape is passed as null with length 0, which has to be accepted.
            EXPECT_EQ(m->qznlsStringLike(m, t.empty() ? nullptr : t.data(), int64_t(t.size()), p.data(),
                                         int64_t(p.size()), 0, 0, 0, e.empty() ? nullptr : e.data(),
                                         int64_t(e.size()), &match),
                      c.status);
            EXPECT_EQ(match, c.match);
        }
    }
    // Other wildcard characters, and Shift_JIS.
    QZSMH *m = sm(QZ_CEI_UTF8);
    QZBoolean match = 0;
    // The single-character wildcard comes first, then the one for a run. With '?' and '*' in use,
    // the '?' takes the '%' of the text as an ordinary character and '*' takes the c.
    EXPECT_EQ(m->qznlsStringLike(m, "a%c", 3, "a?*", 3, '?', '*', 0, nullptr, 0, &match), QZ_OK);
    EXPECT_EQ(match, 1);
    std::string t = enc(QZ_CEI_SJIS, U"\u65E5a"), p = enc(QZ_CEI_SJIS, U"_a");
    QZSMH *s = sm(QZ_CEI_SJIS);
    // The kanji is two bytes in Shift_JIS, and '_' has to take both for the a to line up.
    EXPECT_EQ(s->qznlsStringLike(s, t.data(), int64_t(t.size()), p.data(), int64_t(p.size()), 0, 0, 0, nullptr, 0,
                                 &match),
              QZ_OK);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(m->qznlsStringLike(m, "a", 1, "a", 1, 0, 0, 0, nullptr, 0, nullptr), QZ_E_INVALID);
}

// Missing values are NaNs, which == cannot compare, so the test checks their bits.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST_F(SmTest, ParsesNumbersInTheManagersEncoding) {
    struct Case {
        std::u32string text;
        bool integer;
        uint32_t flags;
        QZStatus status;
        double value;
        uint64_t missingBits;  // non-zero: the value is this NaN
    };
    // Integers refuse a fraction unless QZ_NLS_PARSE_ROUND is given. Halves then go away from
    // zero: 2.5 gives 3 and -2.5 gives -3, with QZ_NLS_ROUNDED as the status. 7.0 loses nothing
    // and reports plain QZ_OK. A missing value is refused as an integer even with the flag.
    const Case cases[] = {
        {U"  12.5  ", false, 0, QZ_OK, 12.5, 0},
        {U"-1e3", false, 0, QZ_OK, -1000, 0},
        {U" .A ", false, 0, QZ_OK, 0, 0xFFFFFD0000000000ull},
        {U".", false, 0, QZ_OK, 0, 0xFFFFFE0000000000ull},
        {U"._", false, 0, QZ_OK, 0, 0xFFFFFF0000000000ull},
        {U".Z", false, 0, QZ_OK, 0, 0xFFFFE40000000000ull},
        {U"12x", false, 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {U"", false, 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {U" 42 ", true, 0, QZ_OK, 42, 0},
        {U"-9223372036854775808", true, 0, QZ_OK, -9223372036854775808.0, 0},
        {U"9223372036854775808", true, 0, QZ_NLS_OUT_OF_RANGE, 0, 0},
        {U"2.5", true, 0, QZ_NLS_NOT_A_NUMBER, 0, 0},
        {U"2.5", true, QZ_NLS_PARSE_ROUND, QZ_NLS_ROUNDED, 3, 0},
        {U"-2.5", true, QZ_NLS_PARSE_ROUND, QZ_NLS_ROUNDED, -3, 0},
        {U"7.0", true, QZ_NLS_PARSE_ROUND, QZ_OK, 7, 0},
        {U".A", true, QZ_NLS_PARSE_ROUND, QZ_NLS_NOT_A_NUMBER, 0, 0},
    };
    for (int32_t cei : {QZ_CEI_UTF8, QZ_CEI_UTF16BE, QZ_CEI_EBCDIC37, QZ_CEI_SJIS}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << cei << " " << testing::PrintToString(enc(QZ_CEI_UTF8, c.text)));
            std::string t = enc(cei, c.text);
            QZSMH *m = sm(cei);
            int64_t end = -1;
            if (c.integer) {
                int64_t v = 77;
                // The null locale is accepted, and the numbers are then read as in the table.
                EXPECT_EQ(m->qznlsSMParseInt(m, nullptr, t.data(), int64_t(t.size()), c.flags, &v, &end), c.status);
                if (c.status == QZ_OK || c.status == QZ_NLS_ROUNDED) {
                    EXPECT_EQ(v, int64_t(c.value));
                    // On success the end is the full byte length, so trailing blanks are consumed
                    // as well.
                    EXPECT_EQ(end, int64_t(t.size()));
                }
            } else {
                double v = 77;
                EXPECT_EQ(m->qznlsSMParseDouble(m, nullptr, t.data(), int64_t(t.size()), 0, &v, &end), c.status);
                if (c.status == QZ_OK && c.missingBits) {
                    // A missing value is checked by its bits, since a NaN would fail an ordinary
                    // comparison even against itself.
                    EXPECT_EQ(bitsOf(v), c.missingBits);
                } else if (c.status == QZ_OK) {
                    EXPECT_EQ(v, c.value);
                }
            }
        }
    }
    // The failure's end is a byte offset of the text as given.
    QZSMH *m = sm(QZ_CEI_UTF16LE);
    std::string t = enc(QZ_CEI_UTF16LE, U" 12x");
    double v;
    int64_t end = 0;
    EXPECT_EQ(m->qznlsSMParseDouble(m, nullptr, t.data(), int64_t(t.size()), 0, &v, &end), QZ_NLS_NOT_A_NUMBER);
    // The x is the character at index 3, and with two bytes per character in UTF-16 its offset is
    // 6.
    EXPECT_EQ(end, 6);
    QZLocale *en = nls->qznlsLocaleCreate(nls, "en_US", 5);
    // Four bytes hold just the blank and the 1, so the parser must stop there and never reach the
    // x. A named locale works in place of null.
    EXPECT_EQ(m->qznlsSMParseDouble(m, en, t.data(), 4, 0, &v, &end), QZ_OK);
    EXPECT_EQ(v, 1.0);
}

// Builds a zeroed cursor on the first character, or on QZ_CURSOR_NO_CHAR if the text is empty. The
// cursor points into t, so t has to outlive it and must not be resized or reassigned while it is
// in use.
qznlsStr cursorOver(std::string &t) {
    qznlsStr c;
    std::memset(&c, 0, sizeof c);
    c.text = reinterpret_cast<uint8_t *>(t.data());
    c.length = c.capacity = int64_t(t.size());
    c.position = t.empty() ? QZ_CURSOR_NO_CHAR : 0;
    return c;
}

// Positions are byte offsets, while steps count characters. The steps of one case share a cursor,
// so each starts from where the one before left it and their order matters.
TEST_F(SmTest, CursorSeeksAndAdvancesByCharacters) {
    struct Step {
        int32_t origin;
        int64_t n;
        int64_t answer;
    };
    struct Case {
        int32_t cei;
        std::u32string text;
        std::vector<Step> steps;
    };
    const int32_t S = QZ_CURSOR_START, C = QZ_CURSOR_CURRENT;
    // In the first text the characters start at 0, 1, 4 and 8. The place right after the last one
    // is QZ_CURSOR_NO_CHAR, and one step further is QZ_CURSOR_PAST_END. Going back beyond the
    // start also answers QZ_CURSOR_PAST_END, as the last step shows with -2 from the second
    // character.
    const Case cases[] = {
        // a(1) €(3) 𝄞(4) b(1)
        {QZ_CEI_UTF8, U"a\u20AC\U0001D11Eb",
         {{S, 2, 4}, {C, 1, 8}, {C, 1, QZ_CURSOR_NO_CHAR}, {C, 0, QZ_CURSOR_NO_CHAR}, {C, 1, QZ_CURSOR_PAST_END},
          {S, 0, 0}, {S, 5, QZ_CURSOR_PAST_END}, {S, 3, 8}, {C, -2, 1}, {C, -2, QZ_CURSOR_PAST_END}}},
        {QZ_CEI_UTF16LE, U"a\U0001D11Eb", {{S, 1, 2}, {C, 1, 6}, {S, 3, QZ_CURSOR_NO_CHAR}}},
        {QZ_CEI_SJIS, U"\u65E5a\u672C", {{S, 1, 2}, {C, 1, 3}, {S, 4, QZ_CURSOR_PAST_END}}},
        {QZ_CEI_UTF8, U"", {{S, 0, QZ_CURSOR_NO_CHAR}, {S, 1, QZ_CURSOR_PAST_END}}},
    };
    for (const Case &c : cases) {
        std::string t = enc(c.cei, c.text);
        qznlsStr cur = cursorOver(t);
        QZSMH *m = sm(c.cei);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE(testing::Message() << c.cei << " step " << i);
            EXPECT_EQ(m->qznlsCursorSeek(m, &cur, s.origin, s.n, 0), s.answer);
            // The answer is also stored in the cursor, the two special values included, so the
            // next relative step starts from them.
            EXPECT_EQ(cur.position, s.answer);
        }
    }
    // Advancing answers the bytes of the first n characters, all of a shorter text.
    std::string t = enc(QZ_CEI_UTF8, U"a\u20AC\U0001D11Eb");
    QZSMH *m = sm(QZ_CEI_UTF8);
    // The last three entries ask for as many characters as the text has or more, and all answer
    // its full length of 9 bytes instead of a special value.
    const int64_t want[] = {0, 1, 4, 8, 9, 9, 9};
    for (int64_t n = 0; n < 7; ++n) {
        qznlsStr cur = cursorOver(t);
        EXPECT_EQ(m->qznlsCursorAdvance(m, &cur, n), want[n]) << n;
    }
    qznlsStr cur = cursorOver(t);
    EXPECT_EQ(m->qznlsCursorAdvance(m, &cur, 1), 1);
    // The answer is an offset from the start of the text: the cursor moves from 1 to 8, and the
    // call answers 8, not the 7 bytes it passed.
    EXPECT_EQ(m->qznlsCursorAdvance(m, &cur, 2), 8);  // from where it stands
    EXPECT_EQ(m->qznlsCursorSeek(m, nullptr, S, 0, 0), QZ_CURSOR_PAST_END);
}

// Long runs of ASCII are read eight bytes at a time; whatever the run's
// length and what ends it (another character, a malformed byte, the end or a
// cut), counting, moving, case and the cursor answer what they answer one
// character at a time.
TEST_F(SmTest, AsciiRunsOfEveryLengthGiveWhatSingleCharactersGive) {
    // Every byte where a letter's range starts or ends, and letters.
    const std::u32string ascii = U"@AZ[`az{\x7F" U"0Hello, World! the quick brown fox";
    for (int32_t cei : {QZ_CEI_UTF8, QZ_CEI_LATIN1, QZ_CEI_CP1252, QZ_CEI_UTF16LE})
        for (char32_t other : {U'\u00E9', U'\u00FF', U'\u20AC'}) {
            // Together with the next line this leaves the euro sign to UTF-8 alone, where it ends
            // a run with a three-byte character. The other two are two bytes long there and a
            // single unit in the other encodings.
            if (other > 0xFF && cei != QZ_CEI_UTF8 && cei != QZ_CEI_UTF16LE) continue;
            if (other == U'\u20AC' && cei == QZ_CEI_UTF16LE) continue;
            QZSMH *m = sm(cei);
            std::u32string text;
            std::vector<size_t> runs;  // runs of 0 .. 20 ASCII characters between others
            // Lengths 0 to 20 put the end of a run before, on and after the eight- and
            // sixteen-byte marks. The start within ascii shifts by 7 from run to run, so different
            // letters land at each place.
            for (size_t run = 0; run <= 20; ++run) {
                for (size_t k = 0; k < run; ++k) text.push_back(ascii[(run * 7 + k) % ascii.size()]);
                text.push_back(other);
            }
            text += ascii + ascii;  // ends in a long run
            SCOPED_TRACE(testing::Message() << "encoding " << cei << ", other " << uint32_t(other));
            const std::string bytes = enc(cei, text);
            // The reference: each character on its own.
            std::vector<size_t> offsets{0};
            std::string upper, lower;
            for (char32_t ch : text) {
                // One character is at most four bytes here, so it can never fill a block of eight.
                // That makes these results independent of the fast path they are compared with.
                std::string one = enc(cei, std::u32string(1, ch)), up = one, low = one;
                EXPECT_EQ(m->qznlsUpper(m, up.data(), int64_t(up.size()), 4), QZ_OK);
                EXPECT_EQ(m->qznlsLower(m, low.data(), int64_t(low.size()), 4), QZ_OK);
                upper += up;
                lower += low;
                // offsets ends up with one entry more than there are characters. offsets[k] is the
                // first byte of character k, and the last entry is the length of the whole text.
                offsets.push_back(offsets.back() + one.size());
            }
            uint64_t count = 0;
            EXPECT_EQ(m->qznlsNumChars(m, bytes.data(), int64_t(bytes.size()), 0, &count), QZ_OK);
            EXPECT_EQ(count, text.size());
            std::string t = bytes;
            EXPECT_EQ(m->qznlsUpper(m, t.data(), int64_t(t.size()), 4), QZ_OK);
            EXPECT_EQ(t, upper);
            t = bytes;
            EXPECT_EQ(m->qznlsLower(m, t.data(), int64_t(t.size()), 4), QZ_OK);
            EXPECT_EQ(t, lower);
            // A move cut at every byte keeps the whole characters before the cut.
            for (size_t cap = 0; cap <= bytes.size(); cap += cap < 64 ? 1 : 13) {
                // Every capacity up to 64 is tried, then every thirteenth, which keeps the longer
                // cuts cheap.
                std::string out(bytes.size(), '\0');
                uint64_t written = 0;
                const QZStatus st =
                    m->qznlsMove(m, bytes.data(), int64_t(bytes.size()), out.data(), int64_t(cap), &written, 1);
                // fit becomes the number of whole characters that end at or before cap, so
                // offsets[fit] is the length the move has to report.
                size_t fit = 0;
                while (fit + 1 < offsets.size() && offsets[fit + 1] <= cap) ++fit;
                EXPECT_EQ(written, offsets[fit]) << "room " << cap;
                EXPECT_EQ(st, cap >= bytes.size() ? QZ_OK : QZ_NLS_CUT) << "room " << cap;
                EXPECT_EQ(out.substr(0, written), bytes.substr(0, written));
            }
            // The cursor lands on each character's first byte, from the start
            // and from the character before; advancing answers the same.
            qznlsStr from = cursorOver(t = bytes);
            // Three cursors are compared: cur starts anew and seeks to k, from is kept across the
            // loop and takes one step at a time, and adv advances by k. At the end of the text
            // both seeks answer QZ_CURSOR_NO_CHAR, while the advance answers the byte length.
            for (size_t k = 0; k <= text.size(); ++k) {
                const int64_t want = k == text.size() ? QZ_CURSOR_NO_CHAR : int64_t(offsets[k]);
                qznlsStr cur = cursorOver(t);
                EXPECT_EQ(m->qznlsCursorSeek(m, &cur, QZ_CURSOR_START, int64_t(k), 0), want) << k;
                // At k = 0 the kept cursor already stands on the first character, so its first
                // step belongs to k = 1.
                if (k > 0) {
                    EXPECT_EQ(m->qznlsCursorSeek(m, &from, QZ_CURSOR_CURRENT, 1, 0), want) << k;
                }
                qznlsStr adv = cursorOver(t);
                EXPECT_EQ(m->qznlsCursorAdvance(m, &adv, int64_t(k)), int64_t(offsets[k])) << k;
            }
            // Stepping back from the end, one character or several at a time,
            // lands where counting from the start does.
            for (int64_t back : {int64_t{1}, int64_t{5}}) {
                qznlsStr end = cursorOver(t);
                // The cursor has to stand right behind the last character before the backward
                // steps begin; otherwise all the expected offsets below would be off.
                ASSERT_EQ(m->qznlsCursorSeek(m, &end, QZ_CURSOR_START, int64_t(text.size()), 0), QZ_CURSOR_NO_CHAR);
                for (int64_t k = int64_t(text.size()) - back; k >= 0; k -= back)
                    EXPECT_EQ(m->qznlsCursorSeek(m, &end, QZ_CURSOR_CURRENT, -back, 0), int64_t(offsets[size_t(k)]))
                        << "back " << back << " to " << k;
            }
            // The cursor's case change stops after its count, inside a run too.
            for (int64_t n : {int64_t{3}, int64_t{9}, int64_t{17}, int64_t{40}}) {
                std::string c = bytes;
                qznlsStr cur = cursorOver(c);
                EXPECT_EQ(m->qznlsCursorUpper(m, &cur, n, 0), QZ_OK);
                const size_t end = offsets[size_t(n)];
                // The offsets of the unchanged bytes also fit the upper-case text, because a case
                // change never alters byte lengths. The first n characters must come from one and
                // the rest from the other.
                EXPECT_EQ(c, upper.substr(0, end) + bytes.substr(end)) << n;
            }
        }
    // A malformed byte after a long run is found wherever the run ends.
    QZSMH *u = sm(QZ_CEI_UTF8);
    // Runs of 0 to 17 letters place the bad byte at every position of a block of eight, and behind
    // two full blocks.
    for (size_t run = 0; run <= 17; ++run) {
        std::string bad = std::string(run, 'a') + "\xFF" + std::string(9, 'b');
        uint64_t count = 0;
        EXPECT_EQ(u->qznlsNumChars(u, bad.data(), int64_t(bad.size()), 0, &count), QZ_NLS_INVALID_INPUT) << run;
        std::string out(bad.size(), '\0');
        uint64_t written = 0;
        EXPECT_EQ(u->qznlsMove(u, bad.data(), int64_t(bad.size()), out.data(), int64_t(out.size()), &written, 1),
                  QZ_NLS_INVALID_INPUT)
            << run;
        // The case change succeeds on the text that counting and moving have just refused, and the
        // letters after the bad byte change as well.
        EXPECT_EQ(u->qznlsUpper(u, bad.data(), int64_t(bad.size()), 4), QZ_OK);
        EXPECT_EQ(bad, std::string(run, 'A') + "\xFF" + std::string(9, 'B')) << run;
    }
    // Stepping back over malformed and cut-short sequences lands where
    // counting from the start does, whatever the bytes around them.
    for (const std::string &bad : {std::string("ab\xC3\xA9\x80\x80" "cd\xE2\x82xyz\xF0\x9Dq\xA9\xA9\xA9rs"),
                                  std::string("\x80\x80\x80\x80\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3")}) {
        std::string t = bad;
        qznlsStr all = cursorOver(t);
        // A character takes at least one byte, so asking for as many characters as there are bytes
        // reaches the end. Where some sequence is longer the seek overshoots, hence the two
        // answers allowed below. The cursor's charIndex then gives the number of characters.
        const int64_t end = u->qznlsCursorSeek(u, &all, QZ_CURSOR_START, int64_t(bad.size()), 0);
        const int64_t chars = all.charIndex;
        ASSERT_TRUE(end == QZ_CURSOR_NO_CHAR || end == QZ_CURSOR_PAST_END);
        for (int64_t from = 1; from <= chars; ++from)
            for (int64_t back = 1; back <= from; ++back) {
                qznlsStr cur = cursorOver(t), ref = cursorOver(t);
                u->qznlsCursorSeek(u, &cur, QZ_CURSOR_START, from, 0);
                // Tries each pair of start and distance within the text. cur goes forward and then
                // back, ref goes straight to the target from the start, and both the answer and
                // the character index must agree.
                EXPECT_EQ(u->qznlsCursorSeek(u, &cur, QZ_CURSOR_CURRENT, -back, 0),
                          u->qznlsCursorSeek(u, &ref, QZ_CURSOR_START, from - back, 0))
                    << "from " << from << " back " << back;
                EXPECT_EQ(cur.charIndex, ref.charIndex);
            }
    }
}

// Every character of two UTF-8 bytes changes case as the 4-byte form
// changes it, unless its other case needs another byte length; the same
// text in Latin-1, UTF-16 and the 4-byte form agrees wherever the encoding
// holds both cases. Malformed and cut-short pairs stay as they are.
TEST_F(SmTest, TwoByteLettersChangeCaseAsTheFourByteFormSays) {
    QZSMH *u8 = sm(QZ_CEI_UTF8), *u32 = sm(QZ_CEI_QZCHAR);
    for (bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        std::u32string all, want;
        // U+0080 to U+07FF are exactly the code points that take two bytes in UTF-8.
        for (char32_t c = 0x80; c < 0x800; ++c) {
            std::string one = enc(QZ_CEI_QZCHAR, std::u32string(1, c));
            // In the 4-byte form every letter has the same length, so no mapping is held back.
            // That makes it the reference for what the other case is.
            EXPECT_EQ((upper ? u32->qznlsUpper : u32->qznlsLower)(u32, one.data(), int64_t(one.size()), 4), QZ_OK);
            char32_t mapped;
            std::memcpy(&mapped, one.data(), 4);
            all.push_back(c);
            all += U"ab";  // ASCII between, so runs end inside a word
            want.push_back(enc(QZ_CEI_UTF8, std::u32string(1, mapped)).size() == 2 ? mapped : c);
            want += upper ? U"AB" : U"ab";
        }
        std::string t = enc(QZ_CEI_UTF8, all);
        EXPECT_EQ((upper ? u8->qznlsUpper : u8->qznlsLower)(u8, t.data(), int64_t(t.size()), 4), QZ_OK);
        EXPECT_EQ(t, enc(QZ_CEI_UTF8, want));
        // The same through the cursor, a count ending on a two-byte letter.
        t = enc(QZ_CEI_UTF8, all);
        qznlsStr cur = cursorOver(t);
        // A group is one letter plus "ab", three characters. 300 characters are a hundred groups,
        // so the 301st is the two-byte letter U+00E4 and the change must stop right behind it.
        EXPECT_EQ((upper ? u8->qznlsCursorUpper : u8->qznlsCursorLower)(u8, &cur, 301, 4), QZ_OK);
        EXPECT_EQ(t, enc(QZ_CEI_UTF8, want.substr(0, 301) + all.substr(301)));
    }
    // One text in four encodings, a letter every few ASCII characters.
    const std::u32string text = U" Gr\u00FCne \u00C4pfel aus K\u00F6ln: the quick brown fox \u00E9t\u00E9 \u00FF\u00DF";
    const std::u32string up = U" GR\u00DCNE \u00C4PFEL AUS K\u00D6LN: THE QUICK BROWN FOX \u00C9T\u00C9 \u0178\u00DF";
    for (int32_t cei : {QZ_CEI_UTF8, QZ_CEI_LATIN1, QZ_CEI_UTF16LE, QZ_CEI_QZCHAR}) {
        SCOPED_TRACE(cei);
        std::u32string in = text, out = up;
        // The last two characters are U+0178 and U+00DF. Latin-1 cannot hold the first, so U+00FF
        // stays in lower case there. U+00DF has no single capital to change to in either version.
        if (cei == QZ_CEI_LATIN1) out.back() = U'\u00DF', out[out.size() - 2] = U'\u00FF';  // no U+0178 in Latin-1
        std::string t = enc(cei, in);
        QZSMH *m = sm(cei);
        EXPECT_EQ(m->qznlsUpper(m, t.data(), int64_t(t.size()), 4), QZ_OK);
        EXPECT_EQ(t, enc(cei, out));
        EXPECT_EQ(m->qznlsLower(m, t.data(), int64_t(t.size()), 4), QZ_OK);
        std::u32string low = text;
        // The text was upper-cased first, so lowering it gives back the original except for its
        // capitals G, U+00C4 and K, which are now small.
        for (char32_t &c : low) c = c == U'G' ? U'g' : c == U'\u00C4' ? U'\u00E4' : c == U'K' ? U'k' : c;
        EXPECT_EQ(t, enc(cei, low));
    }
    // A lead byte without its second byte, overlong leads and a pair cut at
    // the end stay as they are; the letters around them change.
    std::string bad = "ab\xC3" "c\xC0\xA9\xC1\xBFxy\xC3";
    EXPECT_EQ(u8->qznlsUpper(u8, bad.data(), int64_t(bad.size()), 4), QZ_OK);
    EXPECT_EQ(bad, "AB\xC3" "C\xC0\xA9\xC1\xBFXY\xC3");
}

TEST_F(SmTest, CursorChangesCaseInPlace) {
    // The record as callers lay it over a text: state word 0, no preparation.
    for (int32_t cei : {QZ_CEI_UTF8, QZ_CEI_UTF16BE, QZ_CEI_SJIS, QZ_CEI_EBCDIC37}) {
        SCOPED_TRACE(cei);
        QZSMH *m = sm(cei);
        // The state word has to be 0 right after creation, since callers rely on using the record
        // without a step in between.
        EXPECT_EQ(m->state, 0u);
        const bool sjis = cei == QZ_CEI_SJIS;
        std::string t = sjis ? enc(cei, U"abc \uFF45x") : enc(cei, U"abc \u00E9x");
        std::string up = sjis ? enc(cei, U"ABC \uFF25X") : enc(cei, U"ABC \u00C9X");
        qznlsStr cur = cursorOver(t);
        // A count of 0 means everything from the cursor to the end of the text.
        EXPECT_EQ(m->qznlsCursorUpper(m, &cur, 0, 4), QZ_OK);
        EXPECT_EQ(t, up);
        // The case change leaves the cursor where it was, so this call starts again at the first
        // character. Two characters turn small and the C keeps its case, which gives "abC".
        EXPECT_EQ(m->qznlsCursorLower(m, &cur, 2, 4), QZ_OK);  // two characters only
        EXPECT_EQ(t.substr(0, enc(cei, U"abC").size()), enc(cei, U"abC"));
        cur = cursorOver(t);
        // Four characters in stands the accented letter, or the full-width one for Shift_JIS. The
        // seek must answer a real offset, not one of the special values, which the check treats as
        // negative.
        EXPECT_GE(m->qznlsCursorSeek(m, &cur, QZ_CURSOR_START, 4, 0), 0);
        EXPECT_EQ(m->qznlsCursorLower(m, &cur, 0, 4), QZ_OK);  // from the cursor on
        std::string want = sjis ? enc(cei, U"abC \uFF45x") : enc(cei, U"abC \u00E9x");
        EXPECT_EQ(t, want);
    }
    std::string empty;
    qznlsStr cur = cursorOver(empty);
    QZSMH *m = sm(QZ_CEI_UTF8);
    EXPECT_EQ(m->qznlsCursorUpper(m, &cur, 0, 4), QZ_OK);
}

// Creates its manager directly instead of through sm(), so the live-object count must rise by
// exactly one and return to where it was.
TEST_F(SmTest, ManagersAreCountedAndCreationCanFail) {
    uint64_t before = qzmkLiveObjects();
    QZSMH *m = nullptr;
    ASSERT_EQ(nls->qznlsSMCreate(nls, QZ_CEI_SJIS, 0, &m), QZ_OK);
    EXPECT_EQ(m->cei, QZ_CEI_SJIS);
    EXPECT_EQ(m->properties->maxBytesPerChar, 2);
    EXPECT_EQ(qzmkLiveObjects(), before + 1);
    EXPECT_EQ(m->qznlsSMDestroy(m), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), before);
    qzmkResetCreateCount();
    qzmkFailCreateAt(1);
    // Any non-null value will do. It is never dereferenced; it proves that the failed create
    // itself sets the pointer to null.
    m = reinterpret_cast<QZSMH *>(this);
    EXPECT_EQ(nls->qznlsSMCreate(nls, QZ_CEI_UTF8, 0, &m), QZ_E_NOMEM);
    EXPECT_EQ(m, nullptr);
    // Clears the forced failure so that it does not reach creations made later.
    qzmkFailCreateAt(0);
}

// A character split between two pieces of a stream comes out whole, whatever
// the encoding's kind of multi-byte character.
TEST_F(SmTest, StreamJoinsACharacterSplitAcrossPieces) {
    struct Case {
        int32_t cei;
        std::u32string text;
    };
    const Case cases[] = {
        {QZ_CEI_SJIS, U"a\u65E5\u672Cb"},
        {QZ_CEI_UTF16LE, U"a\U0001D11Eb"},
        {QZ_CEI_UTF16BE, U"\U0001F600"},
        {QZ_CEI_UTF8, U"\u00E9\U0001D11E"},
    };
    for (const Case &c : cases) {
        std::string in = enc(c.cei, c.text);
        // The expected output is the text in the 4-byte form, the same for every place where the
        // input is cut.
        std::string want = nlstest::bytesOf(c.text);
        QZTP *tp = pipeline(c.cei, QZ_CEI_QZCHAR);
        ASSERT_NE(tp, nullptr);
        // Cuts at every byte, inside a unit as well as between the units of a pair. The first and
        // last cuts leave one of the two pieces empty.
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.cei << " cut " << cut);
            // A fresh state for each cut, shared by the two calls below. It carries the bytes of
            // an unfinished character from the first piece to the second.
            QZTPStreamState st{};
            std::string acc;
            for (const std::string &piece : {in.substr(0, cut), in.substr(cut)}) {
                char out[64];
                uint64_t written = 0;
                QZStatus s = tp->qznlsTranscodeStream(tp, piece.data(), piece.size(), out, sizeof out, &written,
                                                      &st, nullptr);
                // A piece that ends inside a character may report QZ_NLS_STREAM_PARTIAL, which is
                // not an error: the rest arrives with the next piece.
                EXPECT_TRUE(s == QZ_OK || s == QZ_NLS_STREAM_PARTIAL) << std::hex << s;
                acc.append(out, written);
            }
            // After the second piece the text is complete, so no bytes may be left waiting.
            EXPECT_EQ(st.pendingLength, 0u);
            EXPECT_EQ(acc, want);
        }
        tp->qznlsTPDestroy(tp);
    }
}

}  // namespace

namespace {

// Random bytes (fixed seed) through every operation of every manager: nothing
// reads or writes outside the text, and the invariants hold for whatever the
// bytes are. The sanitizer builds make a stray byte fatal.
TEST_F(SmTest, ArbitraryBytesStayWithinTheTextAndKeepInvariants) {
    const int32_t all[] = {QZ_CEI_BINARY, QZ_CEI_UTF8,  QZ_CEI_UTF16BE, QZ_CEI_UTF16LE, QZ_CEI_UTF32BE, QZ_CEI_QZCHAR,
                           QZ_CEI_ASCII,  QZ_CEI_CP1252, QZ_CEI_LATIN1, QZ_CEI_EBCDIC37, QZ_CEI_SJIS};
    // Bytes that start, continue or break multi-byte characters, blanks and letters.
    const uint8_t pool[] = {0x00, 0x20, 0x40, 0x41, 0x61, 0x25, 0x5F, 0x80, 0x81, 0x93, 0xB1, 0xC3, 0xA9,
                            0xD8, 0xDC, 0xE2, 0x82, 0xAC, 0xF0, 0x9D, 0x84, 0x9E, 0xFA, 0xFF, 0x2E, 0x31};
    uint32_t seed = 12345;
    // A small generator with fixed constants, so a failing round can be repeated from its trace.
    // It uses the upper 16 bits of the seed, and n must not be 0. All draws come from one
    // sequence, so adding or removing a call changes the data of everything after it.
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int32_t cei : all) {
        QZSMH *m = sm(cei);
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(testing::Message() << cei << " round " << round);
            const size_t n = rnd(25);
            std::vector<uint8_t> text(n);
            for (auto &b : text) b = pool[rnd(sizeof pool)];
            // A copy for each operation that writes, so text stays the reference for the whole
            // round. With no spare bytes behind the data, a write past the end is visible to the
            // sanitizers.
            auto exact = [&] { return std::vector<uint8_t>(text); };  // a block of exactly n bytes
            const int64_t len = int64_t(n);

            uint64_t count = 0;
            // Decides which of the later checks apply: malformed text must stay within bounds,
            // while valid text must also keep its characters.
            const bool valid = m->qznlsNumChars(m, text.data(), len, 0, &count) == QZ_OK;

            std::vector<uint8_t> dst(rnd(26));
            uint64_t written = 0;
            QZStatus st = m->qznlsMove(m, text.data(), len, dst.data(), int64_t(dst.size()), &written, 1);
            // The move refuses a text exactly when counting does. That holds even if the room ends
            // before the malformed byte, so the whole input has to be checked and not just the
            // part that fits.
            EXPECT_EQ(st == QZ_NLS_INVALID_INPUT, !valid);
            EXPECT_LE(written, dst.size());
            if (valid) {
                uint64_t kept = 0;
                EXPECT_EQ(m->qznlsNumChars(m, dst.data(), int64_t(written), 0, &kept), QZ_OK);  // whole characters
                if (written) {
                    EXPECT_EQ(std::memcmp(dst.data(), text.data(), written), 0);
                }
            }

            const int64_t t = m->qznlsTrimmedLength(m, text.data(), len, 0);
            EXPECT_GE(t, 0);
            EXPECT_LE(t, len);
            // The flag must be 1 exactly when trimming leaves nothing, which includes the empty
            // text.
            EXPECT_EQ(m->qznlsSignificantLength(m, text.data(), len, 0) & 0xFF, t == 0 && n ? 1u : (n ? 0u : 1u));

            for (uint32_t mode : {'L', 'R', 'C', 'n'}) {
                std::vector<uint8_t> j = exact();
                int32_t lead = -1;
                // The status is not checked, because the bytes may be malformed. The lead must
                // still lie between 0 and the length of the text.
                m->qznlsJustify(m, j.data(), len, mode, 0, &lead, nullptr);
                EXPECT_GE(lead, 0);
                EXPECT_LE(lead, len);
                if (mode == 'n') {
                    EXPECT_EQ(j, text);
                }
                uint64_t after = 0;
                if (valid) {
                    EXPECT_EQ(m->qznlsNumChars(m, j.data(), len, 0, &after), QZ_OK);
                    EXPECT_EQ(after, count);  // only blanks moved
                }
            }
            for (bool upper : {true, false}) {
                std::vector<uint8_t> c = exact();
                EXPECT_EQ((upper ? m->qznlsUpper : m->qznlsLower)(m, c.data(), len, 4), QZ_OK);
                uint64_t after = 0;
                if (valid) {
                    EXPECT_EQ(m->qznlsNumChars(m, c.data(), len, 0, &after), QZ_OK);
                    // Changing case may replace characters but must never split, join or drop one.
                    EXPECT_EQ(after, count);
                }
                // Built by hand because the text is a byte vector here and cursorOver takes a
                // string. An empty text has to start on QZ_CURSOR_NO_CHAR.
                qznlsStr cur;
                std::memset(&cur, 0, sizeof cur);
                cur.text = c.data();
                cur.length = cur.capacity = len;
                cur.position = n ? 0 : QZ_CURSOR_NO_CHAR;
                // Counts from 0 to 3, where 0 asks for the whole rest. The call has to succeed on
                // malformed bytes too.
                EXPECT_EQ((upper ? m->qznlsCursorUpper : m->qznlsCursorLower)(m, &cur, int64_t(rnd(4)), 4), QZ_OK);
            }
            std::vector<uint8_t> r = exact();
            // Success implies valid text, and reversing a second time must restore every byte.
            if (m->qznlsReverse(m, r.data(), len, 0) == QZ_OK) {
                EXPECT_TRUE(valid);
                m->qznlsReverse(m, r.data(), len, 0);
                EXPECT_EQ(r, text);
            } else {
                EXPECT_EQ(r, text);  // refused: untouched
            }
            EXPECT_EQ(m->qznlsCompare(m, text.data(), len, text.data(), len, rnd(2)), 0);
            // Identical bytes are equal even if they are malformed, whereas two different
            // malformed texts are not, as the test of canonical equivalence checks.
            EXPECT_EQ(m->qznlsNormEqual(m, text.data(), len, text.data(), len, 0) & 0xFF, 1u);
            // EBCDIC and binary are left out of the LIKE check. They get the 4-byte form here just
            // so that the encoding step succeeds, and the result is then not used.
            const std::string any = enc(cei == QZ_CEI_EBCDIC37 || cei == QZ_CEI_BINARY ? QZ_CEI_QZCHAR : cei, U"%");
            if (cei != QZ_CEI_EBCDIC37 && cei != QZ_CEI_BINARY) {
                QZBoolean match = 0;
                // A lone '%' has to match every text, malformed bytes included, with a status of
                // QZ_OK.
                EXPECT_EQ(m->qznlsStringLike(m, text.data(), len, any.data(), int64_t(any.size()), 0, 0, 0, nullptr, 0,
                                             &match),
                          QZ_OK);
                EXPECT_EQ(match, 1);
            }
            double d;
            int64_t end = -1;
            m->qznlsSMParseDouble(m, nullptr, text.data(), len, 0, &d, &end);
            // Whether or not the bytes form a number, the end has to be set and must be an offset
            // within the text.
            EXPECT_GE(end, 0);
            EXPECT_LE(end, len);

            qznlsStr cur;
            std::memset(&cur, 0, sizeof cur);
            cur.text = text.data();
            cur.length = cur.capacity = len;
            cur.position = n ? 0 : QZ_CURSOR_NO_CHAR;
            int64_t to = m->qznlsCursorSeek(m, &cur, QZ_CURSOR_START, int64_t(rnd(8)), 0);
            // A seek answers one of the two special values or the offset of a byte inside the
            // text, never the length itself.
            EXPECT_TRUE(to == QZ_CURSOR_NO_CHAR || to == QZ_CURSOR_PAST_END || (to >= 0 && to < len));
            // The cursor keeps both a byte position and a character index, so going back to the
            // start means resetting the two together.
            cur.position = n ? 0 : QZ_CURSOR_NO_CHAR;
            cur.charIndex = 0;
            // Up to 29 characters are asked for while a text has at most 24 bytes, so some
            // advances run past the end and must stop at the length.
            int64_t reached = m->qznlsCursorAdvance(m, &cur, int64_t(rnd(30)));
            EXPECT_GE(reached, 0);
            EXPECT_LE(reached, len);
            if (valid) {
                cur.position = n ? 0 : QZ_CURSOR_NO_CHAR;
                cur.charIndex = 0;
                // Asking for one character more than a valid text has must answer its full byte
                // length.
                EXPECT_EQ(m->qznlsCursorAdvance(m, &cur, int64_t(count) + 1), len);
            }
        }
    }
}

}  // namespace
