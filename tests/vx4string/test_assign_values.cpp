// Assigning run-time string descriptors (CHAR, BINARY and NCHAR) and decimal
// values into strings of a single-byte, a multi-byte and the QZChar encoding:
// cutting, padding, the null rule, floating targets and missing values; and
// dates, times and timestamps in their fixed text forms.
#include "vx4s_fixture.h"

#include <qzed_conv.h>

#include <string>

namespace {

// Assigns descriptors, decimals and clock values through the strategy of the target and compares
// the result with a table of expected texts. Most cases get a fresh world and target, and the
// decimal and clock tables run once per encoding and once each as VARCHAR and CHAR. Expected texts
// are written once in ASCII and converted to the encoding under test, while target sizes are given
// in characters and scaled to bytes. Where a null result matters, the target often holds "old"
// first, so a call that left it alone would be noticed. A null is expected as length -1, or as
// blanks in a CHAR target without ANSI.
int64_t msg(uint32_t code) { return int64_t(int32_t(code)); }

std::string bytesOf(const _VX4String &s) {
    return s.curlen > 0 ? std::string(static_cast<const char *>(s.s), size_t(s.curlen)) : std::string();
}

std::string qz(const std::u32string &t) { return std::string(reinterpret_cast<const char *>(t.data()), t.size() * 4); }

// ASCII text as the bytes of an encoding.
std::string in(const std::string &ascii, int32_t cei) {
    // ASCII text has the same bytes in Latin-1 and UTF-8, so only QZChar needs a conversion. Text
    // beyond ASCII must not be passed here: a Latin-1 result would need other bytes than a UTF-8
    // one.
    if (cei != kQZChar) return ascii;
    return qz(std::u32string(ascii.begin(), ascii.end()));
}

// Bytes a character of the encoding may take.
int64_t widest(int32_t cei) { return cei == kLatin1 ? 1 : 4; }

_VX4String target(Vx4StringWorld &world, int32_t cei, uint32_t flags, int64_t maxlen) {
    _VX4String t;
    // EXPECT is used because ASSERT cannot leave a function that returns a value. A failed
    // initialization is therefore reported, but the test carries on with the string.
    EXPECT_EQ(VX4StrInit(&world.program.env, world.exec(), cei, nullptr, nullptr, 0, maxlen, 0, flags,
                         VX4S_INIT_NULL, &t),
              0u);
    return t;
}

enum class Kind { Char, Binary, NChar };

// The lengths maxlen and curlen are bytes of the target, as in the string itself, even where the
// source descriptor counts characters. A curlen of -1 expects null.
struct DescCase {
    const char *what;
    Kind kind;
    std::string source;  // bytes; QZChar text for NCHAR
    int32_t sourceCei;   // outcei of CHAR and NCHAR; the encoding handed with BINARY
    bool varying;        // the descriptor has a pool
    bool nullSource;
    int32_t targetCei;
    uint32_t flags;
    uint32_t rootFlags;
    int64_t maxlen;
    int64_t curlen;
    std::string expect;
};

QZStatus assignDesc(const DescCase &c, Vx4StringWorld &world, _VX4String &t) {
    QZEDS *env = &world.program.env;
    QZPool *pool = c.varying ? env->pool : nullptr;
    // The descriptor needs a writable pointer and the case is constant, so it points into a local
    // copy. That copy lives until the assignment has returned.
    std::string text = c.source;
    // An NCHAR descriptor counts characters and the other two count bytes: the 16 bytes of "xyzw"
    // as QZChar make a length of 4.
    int64_t units = c.kind == Kind::NChar ? int64_t(text.size() / 4) : int64_t(text.size());
    // A null source keeps its buffer and its other lengths, so a call that overlooked the -1 would
    // assign "ab" and fail the comparison.
    int64_t curlen = c.nullSource ? -1 : units;
    if (c.kind == Kind::NChar) {
        QZEDSC_STRING d{curlen, units, units, reinterpret_cast<QZChar *>(&text[0]), pool,
                        uint32_t(c.sourceCei), 0, env, world.exec(), 0, 0};
        return t.strategy->qzedsStrToStr(&d, &t);
    }
    // A BINARY descriptor carries the encoding 0. Its bytes have none of their own, so the
    // encoding goes into the call as a separate argument.
    QZEDSC_CHARSTRING d{curlen, units, units, &text[0], pool, uint32_t(c.kind == Kind::Binary ? 0 : c.sourceCei),
                        0, env, world.exec(), 0, 0};
    return c.kind == Kind::Char ? t.strategy->qzedscStrToStr(&d, &t)
                                : t.strategy->qzedsbStrToStr(&d, c.sourceCei, &t);
}

// CHAR and NCHAR sources are transcoded into the encoding of the target, while BINARY bytes go in
// as they are, even when the encoding handed over differs. Padding and cutting still follow the
// target. "ä€" into a UTF-8 CHAR of 16 bytes is two of four characters, so 2 + 3 bytes and two
// blanks make 7. The nine BINARY bytes for a QZChar target hold two whole characters, and the
// ninth byte is dropped.
TEST(Vx4StringAssignValues, DescriptorsOfEachKindAreCutPaddedAndNulledByEncoding) {
    const std::string euro = "\xe2\x82\xac";
    const DescCase cases[] = {
        {"char: utf8 into latin1 varchar", Kind::Char, "a\xc3\xa4" "b", kUtf8, true, false, kLatin1,
         VX4S_F_VARYING, 0, 10, 3, "a\xe4" "b"},
        {"char: latin1 into utf8 char, padded", Kind::Char, "a\xe4", kLatin1, false, false, kUtf8, 0, 0, 12, 4,
         "a\xc3\xa4 "},
        {"char: utf8 into utf8 varchar, cut at 2 characters", Kind::Char, "a\xc3\xa4" + euro + "b", kUtf8, true,
         false, kUtf8, VX4S_F_VARYING, 0, 8, 3, "a\xc3\xa4"},
        {"char: utf8 into qzchar char, padded", Kind::Char, "ab", kUtf8, false, false, kQZChar, 0, 0, 12, 12,
         qz(U"ab ")},
        {"char: latin1 into latin1 char, cut", Kind::Char, "abcdef", kLatin1, false, false, kLatin1, 0, 0, 4, 4,
         "abcd"},
        {"char: null into varchar", Kind::Char, "ab", kLatin1, true, true, kUtf8, VX4S_F_VARYING, 0, 8, -1, ""},
        {"char: null into char, ZOR", Kind::Char, "ab", kUtf8, false, true, kLatin1, 0, 0, 4, 4, "    "},
        {"char: null into char, ANSI", Kind::Char, "ab", kUtf8, false, true, kQZChar, 0, QZED_XF_ANSI, 8, -1, ""},
        {"binary: bytes kept, never transcoded", Kind::Binary, "\xc3\xa4", kUtf8, false, false, kLatin1, 0, 0, 4, 4,
         "\xc3\xa4  "},
        {"binary: a piece of a code unit is left out", Kind::Binary, qz(U"ab") + "x", kUtf8, true, false, kQZChar,
         VX4S_F_VARYING, 0, 40, 8, qz(U"ab")},
        {"binary: cut at 2 characters", Kind::Binary, "abcdef", kUtf8, true, false, kUtf8, VX4S_F_VARYING, 0, 8, 2,
         "ab"},
        {"binary: null into char, ANSI", Kind::Binary, "ab", kLatin1, false, true, kLatin1, 0, QZED_XF_ANSI, 4, -1,
         ""},
        {"nchar into latin1 varchar", Kind::NChar, qz(U"a\u00e4b"), kLatin1, true, false, kLatin1, VX4S_F_VARYING,
         0, 10, 3, "a\xe4" "b"},
        {"nchar into utf8 char, padded", Kind::NChar, qz(U"\u00e4\u20ac"), kUtf8, false, false, kUtf8, 0, 0, 16, 7,
         "\xc3\xa4" + euro + "  "},
        {"nchar into qzchar char, cut", Kind::NChar, qz(U"xyzw"), kQZChar, false, false, kQZChar, 0, 0, 12, 12,
         qz(U"xyz")},
        {"nchar into utf8 varchar, cut at 2 characters", Kind::NChar, qz(U"\u20acab"), kUtf8, true, false, kUtf8,
         VX4S_F_VARYING, 0, 8, 4, euro + "a"},
        {"nchar: null into char, ZOR", Kind::NChar, qz(U"ab"), kQZChar, false, true, kLatin1, 0, 0, 3, 3, "   "},
        {"nchar: null into varchar, ANSI", Kind::NChar, qz(U"ab"), kQZChar, true, true, kUtf8, VX4S_F_VARYING,
         QZED_XF_ANSI, 8, -1, ""},
    };
    for (const DescCase &c : cases) {
        SCOPED_TRACE(c.what);
        Vx4StringWorld world(c.rootFlags);
        _VX4String t = target(world, c.targetCei, c.flags, c.maxlen);
        EXPECT_EQ(assignDesc(c, world, t), 0u);
        // These targets do not float, so their encoding must survive the assignment, including a
        // null source and BINARY bytes handed over with another encoding.
        EXPECT_EQ(t.cei, c.targetCei);
        EXPECT_EQ(t.curlen, c.curlen);
        EXPECT_EQ(bytesOf(t), c.expect);
        EXPECT_EQ(t.strategy->isValid(&t), 1);
        EXPECT_TRUE(world.messages.take().empty());  // cutting is silent
        t.strategy->destroy(&t, 0);
    }
}

TEST(Vx4StringAssignValues, FloatingTargetsTakeTheDescriptorsEncoding) {
    Vx4StringWorld world;
    QZEDS *env = &world.program.env;
    const uint32_t floating = VX4S_F_VARYING | VX4S_F_FLOATING;
    char raw[] = "a\xc3\xa4";
    // One descriptor serves two blocks of this test, first with a usable encoding and at the end
    // with one that is refused.
    QZEDSC_CHARSTRING bin{3, 3, 3, raw, nullptr, 0, 0, env, world.exec(), 0, 0};
    {
        SCOPED_TRACE("binary with an encoding: the bytes stay as they are");
        _VX4String t = target(world, kQZChar, floating, 40);
        EXPECT_EQ(t.strategy->qzedsbStrToStr(&bin, kUtf8, &t), 0u);
        EXPECT_EQ(t.cei, kUtf8);
        EXPECT_EQ(bytesOf(t), "a\xc3\xa4");
        t.strategy->destroy(&t, 0);
    }
    {
        SCOPED_TRACE("binary without an encoding is QZChar text");
        // Two characters of four bytes and one stray byte give the length 9 below. With the
        // encoding 0 the bytes count as QZChar text, so the eight bytes of whole characters
        // remain.
        std::string text = qz(U"\u20acb") + "z";
        QZEDSC_CHARSTRING d{9, 9, 9, &text[0], nullptr, 0, 0, env, world.exec(), 0, 0};
        _VX4String t = target(world, kLatin1, floating, 40);
        EXPECT_EQ(t.strategy->qzedsbStrToStr(&d, 0, &t), 0u);
        EXPECT_EQ(t.cei, kQZChar);
        EXPECT_EQ(bytesOf(t), qz(U"\u20acb"));
        t.strategy->destroy(&t, 0);
    }
    std::u32string wide = U"a\u00e4";
    {
        SCOPED_TRACE("nchar going out in latin1");
        // The text in the descriptor is QZChar, but the target takes the encoding named for
        // output. The two characters therefore end as two Latin-1 bytes, where the next block,
        // with QZChar as output, keeps all eight.
        QZEDSC_STRING d{2, 2, 2, &wide[0], nullptr, uint32_t(kLatin1), 0, env, world.exec(), 0, 0};
        _VX4String t = target(world, kQZChar, floating, 40);
        EXPECT_EQ(t.strategy->qzedsStrToStr(&d, &t), 0u);
        EXPECT_EQ(t.cei, kLatin1);
        EXPECT_EQ(bytesOf(t), "a\xe4");
        t.strategy->destroy(&t, 0);
    }
    {
        SCOPED_TRACE("nchar going out as QZChar");
        QZEDSC_STRING d{2, 2, 2, &wide[0], nullptr, uint32_t(kQZChar), 0, env, world.exec(), 0, 0};
        _VX4String t = target(world, kUtf8, floating, 40);
        EXPECT_EQ(t.strategy->qzedsStrToStr(&d, &t), 0u);
        EXPECT_EQ(t.cei, kQZChar);
        EXPECT_EQ(bytesOf(t), qz(wide));
        t.strategy->destroy(&t, 0);
    }
    // Checked here because the next block reports a message on purpose.
    EXPECT_TRUE(world.messages.take().empty());
    {
        SCOPED_TRACE("an encoding that does not exist leaves the target null");
        _VX4String t = target(world, kLatin1, floating, 40);
        // Gives the target a value first, so the null afterwards must come from the failed
        // assignment and not from the initialization.
        ASSERT_EQ(t.strategy->charToStr("old", 3, kLatin1, &t), 0u);
        EXPECT_EQ(t.strategy->qzedsbStrToStr(&bin, 300, &t), VX4STR_E_BAD_CEI);
        EXPECT_EQ(t.curlen, -1);
        // The refused encoding must not rub off on the string: it keeps the Latin-1 it had, and
        // only its value is lost.
        EXPECT_EQ(t.cei, kLatin1);
        EXPECT_EQ(world.messages.take(), std::vector<int64_t>{msg(VX4STR_E_BAD_CEI)});
        t.strategy->destroy(&t, 0);
    }
}

const char *const kDigits52 = "1234567890123456789012345678901234567890123456789012";

// With p and s both 0 the value keeps its own digits. A scale rounds or fills: 2.55 with one
// decimal place gives "2.6" and 1.5 with two gives "1.50". An indicator of 0 or more means a value
// is present. The codes -88 and -62 do not print "." or "Z" here but follow the null rule, with
// and without ANSI.
TEST(Vx4StringAssignValues, DecimalsAsTextAcrossEncodingsWithMissingValuesNull) {
    struct Case {
        std::string value;
        int32_t p, s;
        int8_t indicator;
        uint32_t rootFlags;
        const char *expect;  // nullptr: the null rule
        int64_t message;     // 0: nothing reported
    } cases[] = {
        {kDigits52, 0, 0, 24, 0, kDigits52, 0},
        {std::string("-") + kDigits52, 0, 0, 24, 0, nullptr, 0},
        {std::string("0.") + kDigits52, 0, 0, 24, 0, nullptr, 0},
        {"2.55", 3, 1, 24, 0, "2.6", 0},
        {"1.5", 0, 2, 24, 0, "1.50", 0},
        {"7", 0, 0, -1, 0, nullptr, 0},
        {"7", 0, 0, -88, 0, nullptr, 0},  // the missing value "."
        {"7", 0, 0, -62, 0, nullptr, 0},  // the missing value "Z"
        {"7", 0, 0, -88, QZED_XF_ANSI, nullptr, 0},
        {"123", 2, 0, 24, 0, nullptr, msg(0x817FF23Eu)},  // does not fit DECIMAL(2,0)
    };
    for (Case &c : cases) {
        // The value's own text unless the case says otherwise or is null.
        bool present = c.indicator >= 0 && c.message == 0;
        // A present value without an expected text must print exactly as it was written. A null or
        // a value that does not fit leaves the text empty, which the CHAR branch below turns into
        // blanks.
        std::string text = present ? (c.expect != nullptr ? c.expect : c.value.c_str()) : "";
        for (int32_t cei : {kUtf8, kLatin1, kQZChar}) {
            for (uint32_t flags : {VX4S_F_VARYING, 0u}) {
                SCOPED_TRACE(testing::Message() << c.value << " p " << c.p << " s " << c.s << " indicator "
                                                << int(c.indicator) << " encoding " << cei
                                                << (flags ? " VARCHAR" : " CHAR"));
                Vx4DecimalWorld world(c.rootFlags);
                decsext v = world.dec(c.value);
                // Sixty characters leave room for the longest text of the table, "0." and 52
                // digits with 54 characters, so no case here depends on cutting.
                _VX4String t = target(world, cei, flags, 60 * widest(cei));
                ASSERT_EQ(t.strategy->charToStr("old", 3, kLatin1, &t), 0u);
                // The status is 0 even for 123 as DECIMAL(2,0). That failure shows only in the
                // null result and the reported message.
                EXPECT_EQ(t.strategy->decSextToStr(c.p, c.s, &v, c.indicator, &t), 0u);
                bool ansiNull = (c.rootFlags & QZED_XF_ANSI) != 0;
                // A missing result is null in a VARCHAR, and in a CHAR under ANSI. The remaining
                // case, a CHAR without ANSI, goes to the other branch and is compared with 60
                // blanks.
                if (!present && (flags != 0 || ansiNull)) {
                    EXPECT_EQ(t.curlen, -1);
                } else {
                    // The blanks are added before the conversion, so they are counted in
                    // characters: 52 digits get 8 blanks, which in QZChar are 32 bytes.
                    std::string expect = in(flags != 0 ? text : text + std::string(60 - text.size(), ' '), cei);
                    EXPECT_EQ(bytesOf(t), expect);
                }
                EXPECT_EQ(t.strategy->isValid(&t), 1);
                std::vector<int64_t> reported = world.messages.take();
                if (c.message != 0) EXPECT_EQ(reported, std::vector<int64_t>{c.message});
                else EXPECT_TRUE(reported.empty());
                t.strategy->destroy(&t, 0);
            }
        }
    }
}

// A target that is too short differs from a precision that is too small. The text loses its end
// without a message and the result is not null: of the 52 digits the first 10 remain, in each of
// the three encodings.
TEST(Vx4StringAssignValues, DecimalTextThatDoesNotFitIsCutSilently) {
    Vx4DecimalWorld world;
    decsext v = world.dec(kDigits52);
    for (int32_t cei : {kUtf8, kLatin1, kQZChar}) {
        SCOPED_TRACE(cei);
        _VX4String t = target(world, cei, VX4S_F_VARYING, 10 * widest(cei));
        EXPECT_EQ(t.strategy->decSextToStr(0, 0, &v, 24, &t), 0u);
        EXPECT_EQ(bytesOf(t), in(std::string(kDigits52, 10), cei));
        t.strategy->destroy(&t, 0);
    }
    EXPECT_TRUE(world.messages.take().empty());
}

enum class Clock { Date, Time, Stamp };

// Lets one table drive three calls. A date is passed as its own structure, made from the first
// three fields, while times and timestamps both get the whole value, of which a time must ignore
// the date part.
QZStatus assignClock(Clock kind, const tagQZTS_TIMESTAMP_STRUCT &v, int8_t indicator, _VX4String &t) {
    tagQZTS_DATE_STRUCT date{v.year, v.month, v.day};
    switch (kind) {
    case Clock::Date: return t.strategy->dateToStr(&date, indicator, &t);
    case Clock::Time: return t.strategy->timeToStr(&v, indicator, &t);
    default: return t.strategy->timeStampToStr(&v, indicator, &t);
    }
}

// Years are filled to four digits, so year 7 prints as "0007". A fraction of zero is left out, and
// any other in the table prints with nine digits: 5 gives ".000000005". Fields out of range, such
// as year 10000, month 100 or hour 100, give the same result as a null indicator. The year -5 in a
// time does no harm, since that part is not read.
TEST(Vx4StringAssignValues, DatesTimesAndTimestampsAsTextWithOutOfRangeNull) {
    struct Case {
        Clock kind;
        tagQZTS_TIMESTAMP_STRUCT value;  // a date uses year, month and day
        int8_t indicator;
        uint32_t rootFlags;
        const char *expect;  // nullptr: the null rule
    } cases[] = {
        {Clock::Date, {2024, 2, 29, 0, 0, 0, 0}, 0, 0, "2024-02-29"},
        {Clock::Date, {7, 1, 2, 0, 0, 0, 0}, 0, QZED_XF_ANSI, "0007-01-02"},
        {Clock::Date, {2024, 2, 29, 0, 0, 0, 0}, -1, 0, nullptr},
        {Clock::Date, {2024, 2, 29, 0, 0, 0, 0}, -88, 0, nullptr},  // a missing value is null here
        {Clock::Date, {-1, 1, 1, 0, 0, 0, 0}, 0, 0, nullptr},         // out of range: null, not blanks
        {Clock::Date, {10000, 1, 1, 0, 0, 0, 0}, 0, QZED_XF_ANSI, nullptr},
        {Clock::Date, {2024, 100, 1, 0, 0, 0, 0}, 0, 0, nullptr},
        {Clock::Time, {0, 0, 0, 23, 59, 58, 0}, 0, 0, "23:59:58"},
        {Clock::Time, {-5, 0, 0, 1, 2, 3, 5}, 0, 0, "01:02:03.000000005"},  // the date part is not read
        {Clock::Time, {0, 0, 0, 100, 0, 0, 0}, 0, 0, nullptr},
        {Clock::Time, {0, 0, 0, 1, 2, 3, 0}, -1, QZED_XF_ANSI, nullptr},
        {Clock::Stamp, {1999, 12, 31, 23, 59, 59, 0}, 0, 0, "1999-12-31 23:59:59"},
        {Clock::Stamp, {2000, 1, 1, 0, 0, 0, 123456789}, 0, 0, "2000-01-01 00:00:00.123456789"},
        {Clock::Stamp, {-3, 1, 1, 0, 0, 0, 0}, 0, 0, nullptr},
        {Clock::Stamp, {2000, 1, 1, 0, 100, 0, 0}, 0, QZED_XF_ANSI, nullptr},
    };
    for (Case &c : cases) {
        std::string text = c.expect != nullptr ? c.expect : "";
        for (int32_t cei : {kUtf8, kLatin1, kQZChar}) {
            for (uint32_t flags : {VX4S_F_VARYING, 0u}) {
                SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.value.year << "-" << c.value.month
                                                << "-" << c.value.day << " " << c.value.hour << ":"
                                                << c.value.minute << " indicator " << int(c.indicator)
                                                << " encoding " << cei << (flags ? " VARCHAR" : " CHAR"));
                Vx4StringWorld world(c.rootFlags);
                // The longest text, a timestamp with its fraction, has 29 characters, so 40 leave
                // room for each case and a CHAR target gets at least 11 blanks.
                _VX4String t = target(world, cei, flags, 40 * widest(cei));
                ASSERT_EQ(t.strategy->charToStr("old", 3, kLatin1, &t), 0u);
                // A value out of range is no error for the caller: the status is 0 and, as checked
                // below, no message is reported.
                EXPECT_EQ(assignClock(c.kind, c.value, c.indicator, t), 0u);
                bool ansiNull = (c.rootFlags & QZED_XF_ANSI) != 0;
                // The same rule as for decimals: null for a VARCHAR or under ANSI, and otherwise
                // the empty text padded to 40 blanks.
                if (c.expect == nullptr && (flags != 0 || ansiNull)) {
                    EXPECT_EQ(t.curlen, -1);
                } else {
                    std::string expect = in(flags != 0 ? text : text + std::string(40 - text.size(), ' '), cei);
                    EXPECT_EQ(bytesOf(t), expect);
                }
                EXPECT_EQ(t.strategy->isValid(&t), 1);
                EXPECT_TRUE(world.messages.take().empty());
                t.strategy->destroy(&t, 0);
            }
        }
    }
}

// Ten characters end exactly after the date part of "2024-02-29 12:30:45". The cut text fills the
// target, so CHAR and VARCHAR give the same result and no blanks are added.
TEST(Vx4StringAssignValues, TimestampTextIsCutToTheTargetsCharacters) {
    Vx4StringWorld world;
    const tagQZTS_TIMESTAMP_STRUCT v{2024, 2, 29, 12, 30, 45, 0};
    for (int32_t cei : {kUtf8, kLatin1, kQZChar}) {
        for (uint32_t flags : {VX4S_F_VARYING, 0u}) {
            SCOPED_TRACE(testing::Message() << "encoding " << cei << (flags ? " VARCHAR" : " CHAR"));
            _VX4String t = target(world, cei, flags, 10 * widest(cei));
            EXPECT_EQ(t.strategy->timeStampToStr(&v, 0, &t), 0u);
            EXPECT_EQ(bytesOf(t), in("2024-02-29", cei));
            EXPECT_TRUE(world.messages.take().empty());  // cutting is silent
            t.strategy->destroy(&t, 0);
        }
    }
    // No value at all is null, as a null indicator is.
    _VX4String t = target(world, kUtf8, VX4S_F_VARYING, 40);
    ASSERT_EQ(t.strategy->charToStr("old", 3, kLatin1, &t), 0u);
    // The indicator 0 says a value is present, yet the pointer is null. The call must check the
    // pointer too, and it answers with null and status 0 instead of an error.
    EXPECT_EQ(t.strategy->dateToStr(nullptr, 0, &t), 0u);
    EXPECT_EQ(t.curlen, -1);
    t.strategy->destroy(&t, 0);
}

}  // namespace
