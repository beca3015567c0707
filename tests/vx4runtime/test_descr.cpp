// String descriptors: null rules, blanks of each encoding, growth and its
// failure, fix-ups, release, and moves with and without transcoding.
#include "vx4values.h"

#include <cstring>

namespace {

// The member order matters: root is built from program and must be declared after it, which also
// has it destroyed first. The message listener is attached in SetUp, so each test starts with its
// own list.
class Vx4Descr : public ::testing::Test {
protected:
    Vx4Program program;
    CachedRoot root{program};
    Reported reported;
    QZPool *pool() { return program.env.pool; }
    void SetUp() override {
        // The tests that count pipelines read them from this cache, so without it there is no
        // point in going on.
        ASSERT_NE(root.cache, nullptr);
        reported.listen(program.env);
    }
    // A CHAR descriptor: fixed over buffer, or varying from the pool.
    QZEDSC_CHARSTRING charDescr(uint32_t cei, bool fixed, int64_t maxlen, char *buffer) {
        QZEDSC_CHARSTRING d{};
        // A fixed descriptor gets a buffer, no pool and its full allocation at once; a varying one
        // gets the pool and starts with nothing allocated, so its first move has to grow it.
        qzed_cstrinit(&program.env, &root.block, cei, fixed ? nullptr : pool(), fixed ? buffer : nullptr, 0, maxlen,
                      fixed ? maxlen : 0, &d);
        return d;
    }
    // Over bytes, which must outlive it.
    QZEDSC_CHARSTRING source(uint32_t cei, const std::string &bytes) {
        QZEDSC_CHARSTRING d{};
        d.curlen = d.maxlen = d.alloclen = static_cast<int64_t>(bytes.size());
        // The cast only suits the field's type. No pool is set, so the descriptor does not own
        // these bytes, and it should be used as a source and not as a target.
        d.s = const_cast<char *>(bytes.data());
        d.outcei = cei;
        d.qzeds = &program.env;
        return d;
    }
};

TEST_F(Vx4Descr, InitialisedDescriptorsAreNullOrBlankByKindAndMode) {
    struct Case {
        const char *what;
        uint32_t cei;  // 0 with binary: BINARY; 27 with wide: NCHAR
        bool wide, binary, fixed, sqlNull;
        int64_t curlen;
        std::string bytes;  // the fixed buffer afterwards
    } cases[] = {
        {"fixed NCHAR", 27, true, false, true, false, 3, std::string("\x20\0\0\0\x20\0\0\0\x20\0\0\0", 12)},
        {"fixed NCHAR, SQL null", 27, true, false, true, true, -1, std::string(12, 'x')},
        {"varying NCHAR", 27, true, false, false, false, -1, ""},
        {"fixed CHAR utf-8", 20, false, false, true, false, 3, "   "},
        {"fixed CHAR latin-1", 62, false, false, true, false, 3, "   "},
        {"fixed CHAR ebcdic", 77, false, false, true, false, 3, "\x40\x40\x40"},
        {"fixed CHAR in QZChar units", 27, false, false, true, false, 12,
         std::string("\x20\0\0\0\x20\0\0\0\x20\0\0\0", 12)},
        {"fixed CHAR, SQL null", 20, false, false, true, true, -1, "xxx"},
        {"varying CHAR", 20, false, false, false, false, -1, ""},
        {"fixed BINARY", 0, false, true, true, false, 3, std::string(3, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This mode decides how a fixed character descriptor begins: off, it is blank over its
        // full length; on, it is null and its buffer is not touched.
        program.env.modes[0] = c.sqlNull ? 1 : 0;
        char buffer[12];
        // Filled with x so that a buffer left alone can be told from one that was blanked.
        std::memset(buffer, 'x', sizeof buffer);
        // NCHAR lengths count characters, CHAR lengths count bytes: three wide blanks are 3 units
        // in the first case and 12 in the CHAR case of encoding 27. Cases without expected bytes
        // declare 3.
        int64_t units = c.wide ? 3 : static_cast<int64_t>(c.bytes.empty() ? 3 : c.bytes.size());
        if (c.wide) {
            QZEDSC_STRING d{};
            // 99 stands in the field and is passed as the current length too; the expected lengths
            // show that initialising replaces both.
            d.curlen = 99;
            qzed_strinit(&program.env, &root.block, 27, c.fixed ? nullptr : pool(),
                         c.fixed ? reinterpret_cast<QZChar *>(buffer) : nullptr, 99, units, c.fixed ? units : 0, &d);
            EXPECT_EQ(d.curlen, c.curlen);
        } else {
            QZEDSC_CHARSTRING d{};
            if (c.binary) {
                // Takes no encoding argument; the check below expects it to set the encoding to 0.
                qzed_bstrinit(&program.env, &root.block, c.fixed ? nullptr : pool(), c.fixed ? buffer : nullptr, 99,
                              units, c.fixed ? units : 0, &d);
            } else {
                qzed_cstrinit(&program.env, &root.block, c.cei, c.fixed ? nullptr : pool(), c.fixed ? buffer : nullptr,
                              99, units, c.fixed ? units : 0, &d);
            }
            EXPECT_EQ(d.curlen, c.curlen);
            EXPECT_EQ(d.outcei, c.cei);
        }
        if (c.fixed) {
            EXPECT_EQ(std::string(buffer, c.bytes.size()), c.bytes);
        }
    }
}

TEST_F(Vx4Descr, BlankOfEachEncodingPadsWholeCharacters) {
    QZNls *nls = program.env.nls;
    struct Case {
        uint32_t cei;
        uint32_t blank;
        std::string pad;  // 8 bytes of padding
    } cases[] = {
        {QZ_CEI_ASCII, 0x20, "        "},
        {QZ_CEI_LATIN1, 0x20, "        "},
        {QZ_CEI_UTF8, 0x20, "        "},        // from the kernel
        {QZ_CEI_EBCDIC37, 0x40, std::string(8, '\x40')},
        {QZ_CEI_SJIS, 0x20, "        "},        // from the kernel
        {QZ_CEI_BINARY, 0x00, std::string(8, '\0')},
        {QZ_CEI_QZCHAR, 0x20, std::string("\x20\0\0\0\x20\0\0\0", 8)},
        {QZ_CEI_UTF16BE, 0x20, std::string("\0\x20\0\x20\0\x20\0\x20", 8)},
        {QZ_CEI_UTF32BE, 0x20, std::string("\0\0\0\x20\0\0\0\x20", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        // This answers the blank's value while the padding below writes its bytes. In UTF-16BE the
        // value 0x20 becomes 00 20, four times in 8 bytes; for QZChar it is 20 00 00 00, the byte
        // order of a little-endian machine.
        EXPECT_EQ(qzed_blankchar(nls, c.cei), c.blank);
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        qzed_blankpad(nls, c.cei, buffer, 8);
        EXPECT_EQ(std::string(buffer, 8), c.pad);
    }
    // Checked for the blank's value alone, without padding.
    EXPECT_EQ(qzed_blankchar(nls, 163), 0x20u);
    EXPECT_EQ(qzed_blankchar(nls, 230), 0x40u);
}

TEST_F(Vx4Descr, GrowthDoublesThenStepsAndStopsAtTheDeclaredLength) {
    // The first growth asks for 5 and gets 10. From there 20 doubles to 40, 40000 gets a step of
    // 32767 and becomes 72767, 90000 would become 122767 but is held at the declared 100000, and a
    // request for 5 leaves the 10.
    struct Case {
        int64_t n, alloclen;
    } cases[] = {{20, 40}, {40000, 72767}, {90000, 100000}, {5, 10}};  // never shrinks
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        QZEDSC_STRING d{};
        qzed_strinit(&program.env, &root.block, 27, pool(), nullptr, 0, 100000, 0, &d);
        ASSERT_EQ(qzedStringGrow(&d, 5), 10);
        // Marks the last character of the old allocation, which must still be there after the
        // buffer has been replaced.
        d.s[9] = U'z';
        EXPECT_EQ(qzedStringGrow(&d, c.n), c.alloclen);
        EXPECT_EQ(d.alloclen, c.alloclen);
        EXPECT_EQ(d.s[9], U'z');
        // Lengths count characters of 4 bytes, so an allocation sized in bytes by mistake would
        // end long before this one.
        d.s[c.alloclen - 1] = U'e';  // the whole allocation is usable
        qzed_freestr(&d, 1);
    }
}

TEST_F(Vx4Descr, FailedGrowthKeepsTheOldBufferAndItsLength) {
    // Passes requests on to the real pool until refuse is set, so the first growth succeeds and
    // the second fails.
    RefusingPool refusing(pool());
    QZEDSC_CHARSTRING d{};
    qzed_cstrinit(&program.env, nullptr, QZ_CEI_UTF8, &refusing.ops, nullptr, 0, 1000, 0, &d);
    ASSERT_EQ(qzedCharStringGrow(&d, 4), 8);
    std::memcpy(d.s, "abcdefgh", 8);
    refusing.refuse = true;
    // No execution block: no exit, the growth answers 0 and the value is null.
    EXPECT_EQ(qzedCharStringGrow(&d, 100), 0);
    // Buffer and allocated length must still match after the failure, because the release at the
    // end of the test works from them. Just the current length changes, to null.
    EXPECT_EQ(d.alloclen, 8);
    ASSERT_NE(d.s, nullptr);
    EXPECT_EQ(std::string(d.s, 8), "abcdefgh");
    EXPECT_EQ(d.curlen, -1);
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{0x803FC002u});
    refusing.refuse = false;
    qzed_cfreestr(&d, 1);
}

TEST_F(Vx4Descr, FailedGrowthLeavesThroughTheRootWithTheTargetNull) {
    RefusingPool refusing(pool());
    // vx4Run hands its function a single untyped pointer, and the function captures nothing, so
    // both descriptors travel in one struct. It lives outside the call because the target is
    // examined after the call has ended.
    struct Run {
        QZEDSC_CHARSTRING source, target;
    } run{source(QZ_CEI_UTF8, "hello"), {}};
    qzed_cstrinit(&program.env, &root.block, QZ_CEI_UTF8, &refusing.ops, nullptr, 0, 100, 0, &run.target);
    refusing.refuse = true;
    // Leaving through the root needs a thread that owns the block. own() is therefore called on
    // the new thread itself, before the work starts.
    onKernelThread([&] {
        root.own();
        uint32_t st = vx4Run(
            &root.block,
            [](void *p) {
                auto *r = static_cast<Run *>(p);
                qzed_cstrmov(r->target.gcb, r->target.qzeds, &r->source, &r->target);
                // Reached only if the move comes back in spite of the failed allocation; the
                // expected way out skips it and ends at vx4Run.
                ADD_FAILURE() << "the move returned";
            },
            &run);
        EXPECT_EQ(st, QZED_E_NOMEM);
    });
    EXPECT_EQ(run.target.curlen, -1);
    EXPECT_EQ(run.target.s, nullptr);
    // The same block runs more work afterwards.
    refusing.refuse = false;
    // Called directly, without vx4Run around it: the pool answers again, so the move has no
    // failure to leave for.
    qzed_cstrmov(&root.block, &program.env, &run.source, &run.target);
    EXPECT_EQ(bytesOf(run.target), "hello");
    qzed_cfreestr(&run.target, 1);
}

TEST_F(Vx4Descr, FetchFixUpsByKindAndIndicator) {
    // Fetched NCHAR lengths are in bytes and become characters: 16 is 4, and 80 would be 20 but is
    // cut to the declared 10. -4 stands for an unknown length and gives the full 10. A fixed 8 is
    // 2 characters, with blanks from index 2 up to 10.
    struct Case {
        const char *what;
        bool fixed, wide, ansi;
        int64_t fetched;  // what the table services left in curlen
        int64_t curlen;
        int64_t blanksFrom;  // fixed: blanks from here on; -1 untouched
    } cases[] = {
        {"varying NCHAR bytes", false, true, false, 16, 4, -1},
        {"varying NCHAR too long", false, true, false, 80, 10, -1},
        {"varying NCHAR unknown", false, true, false, -4, 10, -1},
        {"varying NCHAR null", false, true, false, -1, -1, -1},
        {"varying CHAR too long", false, false, false, 11, 10, -1},
        {"varying CHAR unknown", false, false, false, -4, 10, -1},
        {"fixed NCHAR short", true, true, false, 8, 10, 2},
        {"fixed NCHAR unknown", true, true, false, -4, 10, -1},
        {"fixed NCHAR null, ANSI", true, true, true, -1, -1, -1},
        {"fixed NCHAR null", true, true, false, -1, 10, 0},
        {"fixed CHAR short", true, false, false, 3, 10, 3},
        {"fixed CHAR null", true, false, false, -1, 10, 0},
        {"fixed CHAR null, ANSI", true, false, true, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With this flag a fixed null stays null; without it the null becomes a value of blanks
        // over the full length. A varying null stays null without the flag as well.
        root.block.flags = c.ansi ? QZED_XF_ANSI : 0;
        QZChar wide[10];
        char narrow[10];
        for (QZChar &w : wide) w = U'x';
        std::memset(narrow, 'x', sizeof narrow);
        if (c.wide) {
            // The varying cases name the pool although the buffer is on the stack. The pool only
            // marks the kind here, so such a descriptor must be neither grown nor released.
            QZEDSC_STRING d{c.fetched, 10, 10, wide, c.fixed ? nullptr : pool(), 27, 0, &program.env, &root.block, 0, 0};
            if (c.fixed) qzedAdjustString(&root.block, &d);
            else qzedAdjustVarString(&root.block, &d);
            EXPECT_EQ(d.curlen, c.curlen);
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(wide[i], c.blanksFrom >= 0 && i >= c.blanksFrom ? U' ' : U'x') << i;
        } else {
            // Encoding 77 has 0x40 as its blank, so padding with the usual 0x20 would show. The
            // fixed routine is given the language handle as well; the varying one pads nothing and
            // does without.
            QZEDSC_CHARSTRING d{c.fetched, 10, 10, narrow, c.fixed ? nullptr : pool(), 77, 0, &program.env, &root.block, 0, 0};
            if (c.fixed) qzedAdjustCharString(&root.block, &d, program.env.nls);
            else qzedAdjustVarCharString(&root.block, &d);
            EXPECT_EQ(d.curlen, c.curlen);
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(narrow[i], c.blanksFrom >= 0 && i >= c.blanksFrom ? '\x40' : 'x') << i;
        }
    }
    char bin[4] = {'a', 'b', 'c', 'd'};
    QZEDSC_CHARSTRING b{1, 4, 4, bin, nullptr, 0, 0, &program.env, &root.block, 0, 0};
    // One byte was fetched into four: the rest becomes zeros, not blanks, and the length the full
    // 4. The expected string names its length because it contains zero bytes.
    qzedAdjustBinaryString(&root.block, &b);
    EXPECT_EQ(b.curlen, 4);
    EXPECT_EQ(std::string(bin, 4), std::string("a\0\0\0", 4));
}

TEST_F(Vx4Descr, ReleaseLeavesNoLengthOverAMissingBuffer) {
    // 0 releases the buffer but leaves the descriptor fit for use; 1 also marks it released for
    // good.
    for (int32_t final : {0, 1}) {
        SCOPED_TRACE(final);
        QZEDSC_STRING d{};
        qzed_strinit(&program.env, &root.block, 27, pool(), nullptr, 0, 50, 0, &d);
        QZEDSC_STRING text{3, 3, 3, const_cast<QZChar *>(U"abc"), nullptr, 27, 0, &program.env, &root.block, 0, 0};
        qzed_strmov(&text, &d);
        ASSERT_EQ(charsOf(d), U"abc");
        qzed_freestr(&d, final);
        // Pointer, allocated length and current length must change together: a length left over a
        // missing buffer would let a later move read or write through null.
        EXPECT_EQ(d.s, nullptr);
        EXPECT_EQ(d.alloclen, 0);
        EXPECT_EQ(d.curlen, -1);
        EXPECT_EQ((d.flags & QZED_DF_RELEASED) != 0, final != 0);
        qzed_freestr(&d, final);  // a second release does nothing
        if (final == 0) {
            // It grows again from nothing.
            qzed_strmov(&text, &d);
            EXPECT_EQ(charsOf(d), U"abc");
            qzed_freestr(&d, 1);
        }
    }
}

TEST_F(Vx4Descr, MovesPadFixedTargetsAndSizeVaryingOnes) {
    QZEDSC_STRING text{3, 3, 3, const_cast<QZChar *>(U"abc"), nullptr, 27, 0, &program.env, &root.block, 0, 0};
    QZChar fixed[5];
    QZEDSC_STRING f{};
    // Fixed at 5 characters without a pool, so the three characters moved in are followed by two
    // blanks and the length is 5.
    qzed_strinit(&program.env, &root.block, 27, nullptr, fixed, 0, 5, 5, &f);
    qzed_strmov(&text, &f);
    EXPECT_EQ(charsOf(f), U"abc  ");
    QZEDSC_STRING v{};
    // Declared at 2, shorter than the source, so growth ends at 2 and the third character is
    // dropped.
    qzed_strinit(&program.env, &root.block, 27, pool(), nullptr, 0, 2, 0, &v);
    EXPECT_EQ(qzed_strmov2(&text, &v), &v);
    EXPECT_EQ(charsOf(v), U"ab");  // cut at the declared length
    text.curlen = -1;
    qzed_strmov(&text, &f);
    EXPECT_EQ(charsOf(f), U"     ");  // null outside SQL-null mode: blanks
    qzed_freestr(&v, 1);

    // BINARY: zero padding, and a null stays null in every mode.
    char bytes[4];
    QZEDSC_CHARSTRING bf{};
    qzed_bstrinit(&program.env, &root.block, nullptr, bytes, 0, 4, 4, &bf);
    const std::string raw("\x01\x02", 2);
    QZEDSC_CHARSTRING bs = source(0, raw);
    qzed_bstrmov(&bs, &bf);
    EXPECT_EQ(bytesOf(bf), std::string("\x01\x02\0\0", 4));
    // The same step that gave blanks for NCHAR above, with the mode unchanged: a BINARY target
    // turns null instead.
    bs.curlen = -1;
    EXPECT_EQ(qzed_bstrmov2(&bs, &bf), &bf);
    EXPECT_EQ(bf.curlen, -1);
    EXPECT_TRUE(reported.codes.empty());
}

TEST_F(Vx4Descr, CharMovesAcrossEncodingsPadWithTheTargetsBlank) {
    // The order of the rows matters, since the last column counts pipelines added by that row. The
    // first 20 to 62 adds one and the second finds it cached; rows with equal encodings add none.
    struct Case {
        uint32_t from;
        std::string text;
        uint32_t to;
        bool fixed;
        int64_t maxlen;
        // With at most 4 bytes, the Latin-1 text of three characters needs 2 + 1 + 2 = 5 in UTF-8,
        // so it stops after 3. In the 27 to 27 row 2 bytes are left after one character, too few
        // for a 4-byte blank, and they become zeros.
        std::string bytes;
        uint64_t pipelines;  // cached afterwards
    } cases[] = {
        {20, "a\xC3\xA9", 62, true, 4, "a\xE9  ", 1},
        {20, "a\xC3\xA9", 62, false, 10, "a\xE9", 0},                      // the cached pipeline again
        {20, "a\xC3\xA9", 27, true, 12, std::string("a\0\0\0\xE9\0\0\0\x20\0\0\0", 12), 1},
        {62, "\xE9t\xE9", 20, false, 10, "\xC3\xA9t\xC3\xA9", 1},
        {62, "\xE9t\xE9", 20, false, 4, "\xC3\xA9t", 0},                  // cut at a character
        {27, std::string("\xE9\0\0\0", 4), 20, true, 5, "\xC3\xA9   ", 1},
        {20, "a\xC3\xA9", 20, false, 2, "a", 0},                          // same encoding: no pipeline, whole characters
        {20, "a\xC3\xA9", 20, true, 2, "a ", 0},
        {27, std::string("a\0\0\0b\0\0\0", 8), 27, true, 6, std::string("a\0\0\0\0\0", 6), 0},  // no half blank
        {62, "ab", 62, true, 4, "ab  ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " max " << c.maxlen);
        uint64_t before = root.pipelines();
        // Must hold the longest fixed target of the table, 12 bytes.
        char buffer[16];
        QZEDSC_CHARSTRING target = charDescr(c.to, c.fixed, c.maxlen, buffer);
        QZEDSC_CHARSTRING src = source(c.from, c.text);
        qzed_cstrmov2(&root.block, &program.env, &src, &target);
        EXPECT_EQ(bytesOf(target), c.bytes);
        EXPECT_EQ(root.pipelines() - before, c.pipelines);
        qzed_cfreestr(&target, 1);
    }
    // Cuts by the kernel while transcoding are reported as warnings.
    std::vector<uint32_t> cut{0x817FF1A4u};
    // One warning for the whole table, from the UTF-8 target of 4 bytes. The same-encoding rows
    // that cut at 2 bytes go through no pipeline and report nothing.
    EXPECT_EQ(reported.codes, cut);
}

// The euro sign has no place in Latin-1. Mode 2 takes the substitute silently, mode 1 takes it and
// reports a warning, and mode 0 gives up the move with an error.
TEST_F(Vx4Descr, UntranscodableCharactersFollowTheEnvironmentsMode) {
    const std::string euroText = "1\xE2\x82\xAC";
    QZEDSC_CHARSTRING euro = source(QZ_CEI_UTF8, euroText);
    for (uint32_t mode : {2u, 1u}) {
        SCOPED_TRACE(mode);
        reported.codes.clear();
        program.env.transcodeErrorMode = mode;
        QZEDSC_CHARSTRING target = charDescr(QZ_CEI_LATIN1, false, 10, nullptr);
        qzed_cstrmov(&root.block, &program.env, &euro, &target);
        EXPECT_EQ(bytesOf(target), "1\x1A");  // the kernel's substitute stands
        EXPECT_EQ(reported.codes, mode == 2 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x817FF1A5u});
        qzed_cfreestr(&target, 1);
    }
    // Fatal: on the owning thread the call ends at the root with the target null.
    program.env.transcodeErrorMode = 0;
    reported.codes.clear();
    // The source is shared by pointer and the target held by value, since the target's state is
    // checked after the call has ended at the root.
    struct Run {
        QZEDSC_CHARSTRING *source, target;
    } run{&euro, charDescr(QZ_CEI_LATIN1, false, 10, nullptr)};
    onKernelThread([&] {
        root.own();
        uint32_t st = vx4Run(
            &root.block,
            [](void *p) {
                auto *r = static_cast<Run *>(p);
                qzed_cstrmov(r->target.gcb, r->target.qzeds, r->source, &r->target);
                ADD_FAILURE() << "the move returned";
            },
            &run);
        // The call's status is the transcoding message itself, the same code the listener
        // receives.
        EXPECT_EQ(st, 0x817FF382u);
    });
    EXPECT_EQ(run.target.curlen, -1);
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{0x817FF382u});
    // On a thread that does not own the block the move returns, target null.
    root.block.thread = nullptr;
    QZEDSC_CHARSTRING other = charDescr(QZ_CEI_LATIN1, false, 10, nullptr);
    qzed_cstrmov(&root.block, &program.env, &euro, &other);
    EXPECT_EQ(other.curlen, -1);
    qzed_cfreestr(&other, 1);
    // The target is null but may already have been given a buffer before the failure, so it is
    // released like the others.
    qzed_cfreestr(&run.target, 1);
}

// The text goes from UTF-8 to NCHAR, to EBCDIC, back to NCHAR and back to UTF-8, so a loss at any
// step shows in the final bytes.
TEST_F(Vx4Descr, CharAndNcharConvertWithoutPadding) {
    const std::string text = "\xC3\xA9t\xC3\xA9";
    QZEDSC_CHARSTRING utf8 = source(QZ_CEI_UTF8, text);
    QZChar wide[8];
    QZEDSC_STRING w{};
    qzed_strinit(&program.env, &root.block, 27, nullptr, wide, 0, 8, 8, &w);
    EXPECT_EQ(qzed_cstrtostr(&root.block, &program.env, &utf8, &w), &w);
    EXPECT_EQ(charsOf(w), U"\u00E9t\u00E9");  // unpadded in a fixed target
    char ebcdic[8];
    QZEDSC_CHARSTRING e = charDescr(QZ_CEI_EBCDIC37, true, 8, ebcdic);
    qzed_strtocstr(&root.block, &program.env, &w, &e);
    // The buffer has room for 8 but the length is 3: unlike the moves between CHAR descriptors, a
    // conversion leaves a fixed target at the length of the text.
    EXPECT_EQ(e.curlen, 3);
    QZEDSC_CHARSTRING back{};
    qzed_cstrinit(&program.env, &root.block, QZ_CEI_UTF8, pool(), nullptr, 0, 20, 0, &back);
    QZEDSC_STRING w2{};
    qzed_strinit(&program.env, &root.block, 27, pool(), nullptr, 0, 20, 0, &w2);
    qzed_cstrtostr(&root.block, &program.env, &e, &w2);
    qzed_strtocstr(nullptr, &program.env, &w2, &back);  // no block: a pipeline for the call
    EXPECT_EQ(bytesOf(back), "\xC3\xA9t\xC3\xA9");
    // A null source makes the target null without a message, although w2 still holds text from the
    // conversion above.
    utf8.curlen = -1;
    qzed_cstrtostr(&root.block, &program.env, &utf8, &w2);
    EXPECT_EQ(w2.curlen, -1);
    EXPECT_TRUE(reported.codes.empty());
    qzed_freestr(&w2, 1);
    qzed_cfreestr(&back, 1);
}

TEST_F(Vx4Descr, ASourceInTheTargetsOwnBufferSurvivesTheTargetsGrowth) {
    // A copy of a descriptor shares its buffer; transcoding it back into the
    // descriptor grows that very buffer.
    QZEDSC_CHARSTRING a{};
    qzed_cstrinit(&program.env, &root.block, QZ_CEI_UTF8, pool(), nullptr, 0, 100, 0, &a);
    // Exactly 4 bytes, while the text needs 2 + 1 + 2 + 1 = 6 in UTF-8, so the move cannot avoid
    // growing the buffer.
    a.s = static_cast<char *>(pool()->qzmAlloc(pool(), 4, 0));
    ASSERT_NE(a.s, nullptr);
    std::memcpy(a.s, "\xE9t\xE9s", 4);
    a.alloclen = a.curlen = 4;
    QZEDSC_CHARSTRING copy = a;
    // The same bytes seen as Latin-1, which makes this a transcoding move from the buffer into
    // itself. If growth gave the old buffer back before the source was read, the text would be
    // lost.
    copy.outcei = QZ_CEI_LATIN1;
    qzed_cstrmov(&root.block, &program.env, &copy, &a);
    EXPECT_EQ(bytesOf(a), "\xC3\xA9t\xC3\xA9s");
    EXPECT_GE(a.alloclen, 6);
    EXPECT_TRUE(reported.codes.empty());
    // Only a is released. copy still points at the buffer a had before it grew, so releasing copy
    // as well would hand back memory it does not own.
    qzed_cfreestr(&a, 1);
}

}  // namespace
