// Transcoding pipelines, estimates and properties of UTF-8, QZChar and ISO-8859-1.
#include <cstdlib>
#include <thread>
#include <vector>

#include "nls_test_util.h"

namespace {

using nlstest::bytesOf;
using nlstest::NlsTest;

// Checks the kernel's NLS calls against literal byte strings: whole-text and piecewise transcoding
// between UTF-8, QZChar and ISO-8859-1, size estimates, encoding properties, the session encoding
// and object counts. A shared table holds the same sample texts in each encoding, so it can drive
// both directions as well as the estimates. Tests of whole texts mainly go through the fixture's
// transcode, while those for streams, null arguments and threads hold a pipeline of their own and
// destroy it at the end. Successive stream calls are tied together by a state record that has to
// be passed again with the next piece.
struct Text {
    const char *name;
    std::string utf8;
    std::u32string chars;
    std::string latin1;  // empty when the text has characters outside ISO-8859-1
};

const std::vector<Text> &texts() {
    // Built on the first call and then shared. Initialisation of a local static is thread-safe,
    // which matters because the thread test calls texts() from its workers.
    static const std::vector<Text> t = {
        {"ascii", "Hello, world ~", U"Hello, world ~", "Hello, world ~"},
        {"latin1", "caf\xC3\xA9 na\xC3\xAFve \xC3\xBF\xC2\xA0", U"caf\u00E9 na\u00EFve \u00FF\u00A0",
         "caf\xE9 na\xEFve \xFF\xA0"},
        {"bmp", "\xE2\x82\xAC 1 \xE6\xBC\xA2\xE5\xAD\x97 \xE2\x98\x83", U"\u20AC 1 \u6F22\u5B57 \u2603", ""},
        {"astral", "\xF0\x9F\x98\x80x\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF", U"\U0001F600x\U0001D11E\U0010FFFF", ""},
        {"empty", "", U"", ""},
    };
    return t;
}

TEST_F(NlsTest, RoundTripsBetweenUtf8QZCharAndLatin1) {
    for (const Text &t : texts()) {
        SCOPED_TRACE(t.name);
        auto toQ = transcode(QZ_CEI_UTF8, QZ_CEI_QZCHAR, t.utf8);
        EXPECT_EQ(toQ.status, QZ_OK);
        EXPECT_EQ(toQ.out, bytesOf(t.chars));
        // Consumed counts source bytes, not characters: the euro sign alone adds 3 here, though it
        // is one QZChar.
        EXPECT_EQ(toQ.consumed, t.utf8.size());
        EXPECT_EQ(toQ.bits, 0u);
        auto back = transcode(QZ_CEI_QZCHAR, QZ_CEI_UTF8, toQ.out);
        EXPECT_EQ(back.status, QZ_OK);
        EXPECT_EQ(back.out, t.utf8);
        // Same encoding on both ends still checks and copies.
        EXPECT_EQ(transcode(QZ_CEI_UTF8, QZ_CEI_UTF8, t.utf8).out, t.utf8);
        EXPECT_EQ(transcode(QZ_CEI_QZCHAR, QZ_CEI_QZCHAR, toQ.out).out, toQ.out);
        // An empty latin1 beside non-empty chars means the text cannot be held in ISO-8859-1. The
        // "empty" text has both empty, so it does not skip and its zero-length conversions are
        // checked too.
        if (t.latin1.empty() && !t.chars.empty()) continue;
        auto toL = transcode(QZ_CEI_UTF8, QZ_CEI_LATIN1, t.utf8);
        EXPECT_EQ(toL.status, QZ_OK);
        EXPECT_EQ(toL.out, t.latin1);
        EXPECT_EQ(transcode(QZ_CEI_LATIN1, QZ_CEI_UTF8, t.latin1).out, t.utf8);
        EXPECT_EQ(transcode(QZ_CEI_LATIN1, QZ_CEI_QZCHAR, t.latin1).out, bytesOf(t.chars));
        EXPECT_EQ(transcode(QZ_CEI_QZCHAR, QZ_CEI_LATIN1, bytesOf(t.chars)).out, t.latin1);
    }
}

TEST_F(NlsTest, TargetTooSmallIsCutBeforeTheCharacterThatDoesNotFit) {
    struct Case {
        const char *name;
        int32_t src, tgt;
        std::string in;
        size_t capacity;
        std::string expect;
        // In source bytes, whereas capacity is in target bytes. For "ab" followed by a euro sign
        // from QZChar into 4 bytes of UTF-8, a and b use 2, the euro needs 3 and only 2 are left,
        // so the output is "ab" and consumed is two 4-byte units, 8.
        uint64_t consumed;
    };
    const std::string euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
    // Every input is longer than its room, including the "exact room" case: there the 4-byte
    // character just fits into 6 bytes after "ab" and it is the trailing c that is cut, giving
    // consumed 12. With 7 bytes for QZChar the first unit takes 4, and the 3 left over must stay
    // unused.
    const std::vector<Case> cases = {
        {"3-byte UTF-8, one byte short", QZ_CEI_QZCHAR, QZ_CEI_UTF8, bytesOf(U"ab\u20ACc"), 4, "ab", 8},
        {"4-byte UTF-8, one byte short", QZ_CEI_QZCHAR, QZ_CEI_UTF8, bytesOf(U"ab\U0001F600c"), 5, "ab", 8},
        {"4-byte UTF-8, exact room", QZ_CEI_QZCHAR, QZ_CEI_UTF8, bytesOf(U"ab\U0001F600c"), 6, "ab" + grin, 12},
        {"QZChar unit, three bytes of room", QZ_CEI_UTF8, QZ_CEI_QZCHAR, "a" + euro, 7, bytesOf(U"a"), 1},
        {"UTF-8 to UTF-8", QZ_CEI_UTF8, QZ_CEI_UTF8, "x" + euro + euro, 6, "x" + euro, 4},
        {"no room at all", QZ_CEI_UTF8, QZ_CEI_LATIN1, "abc", 0, "", 0},
        {"ASCII run", QZ_CEI_LATIN1, QZ_CEI_UTF8, "abcdef", 3, "abc", 3},
        {"Latin-1 letter needs two bytes", QZ_CEI_LATIN1, QZ_CEI_UTF8, "ab\xE9", 3, "ab", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = transcode(c.src, c.tgt, c.in, c.capacity);
        EXPECT_EQ(r.status, QZ_NLS_CUT);
        // Bit value 2 reports the cut; bit value 1, tested further down, reports a substitution.
        EXPECT_EQ(r.bits, 2u);
        EXPECT_EQ(r.out, c.expect);
        EXPECT_EQ(r.consumed, c.consumed);
    }
}

TEST_F(NlsTest, CutWorksWithoutAnOptionBlock) {
    QZTP *tp = nls->qznlsTPCreateFromQZChar(nls, QZ_CEI_UTF8, 0, nullptr);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->sourceCei, QZ_CEI_QZCHAR);
    EXPECT_EQ(tp->targetCei, QZ_CEI_UTF8);
    // Each of the two letters takes 2 bytes in UTF-8, so 3 bytes hold one letter and leave a byte
    // that cannot take half of the next.
    std::string in = bytesOf(U"\u00E9\u00E9"), out(3, '\0');
    // Starts at a value no correct call could leave, so a pipeline that forgets to store the count
    // is noticed.
    uint64_t written = 99;
    EXPECT_EQ(tp->qznlsTranscodeByTP(tp, in.data(), in.size(), out.data(), out.size(), &written, nullptr),
              QZ_NLS_CUT);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(out.substr(0, 2), "\xC3\xA9");
    tp->qznlsTPDestroy(tp);
}

TEST_F(NlsTest, UnmappableCharacterIsSubstitutedAndReported) {
    // The literal is split before b because b is a hex digit and would otherwise be read as part
    // of the \xAC escape. The source is 1 + 3 + 1 + 4 = 9 bytes, all consumed, and each unmappable
    // character becomes a single 0x1A byte whatever its source length.
    auto r = transcode(QZ_CEI_UTF8, QZ_CEI_LATIN1, "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80");
    EXPECT_EQ(r.status, QZ_NLS_UNMAPPABLE);
    EXPECT_EQ(r.bits, 1u);
    EXPECT_EQ(r.out, "a\x1A" "b\x1A");
    EXPECT_EQ(r.consumed, 9u);
    // Both at once: the unmappable status wins, both bits are set.
    auto both = transcode(QZ_CEI_QZCHAR, QZ_CEI_LATIN1, bytesOf(U"\u20ACxyz"), 2);
    EXPECT_EQ(both.status, QZ_NLS_UNMAPPABLE);
    EXPECT_EQ(both.bits, 3u);
    EXPECT_EQ(both.out, "\x1Ax");
}

TEST_F(NlsTest, MalformedSourceIsRejectedAfterTheGoodPart) {
    struct Case {
        const char *name;
        int32_t src;
        std::string bad;
    };
    // The QZChar entries give an explicit length because their zero bytes would end a plain C
    // string. Their bytes are in little-endian order: 00 D8 00 00 is the unit 0xD800 and 00 00 11
    // 00 is 0x110000. ISO-8859-1 has no entry as a source, since any byte is a character there.
    const std::vector<Case> cases = {
        {"truncated 2-byte", QZ_CEI_UTF8, "\xC3"},
        {"truncated 4-byte", QZ_CEI_UTF8, "\xF0\x9F\x98"},
        {"lone continuation", QZ_CEI_UTF8, "\x80z"},
        {"overlong", QZ_CEI_UTF8, "\xC0\xAF"},
        {"overlong 3-byte", QZ_CEI_UTF8, "\xE0\x80\xAF"},
        {"surrogate in UTF-8", QZ_CEI_UTF8, "\xED\xA0\x80"},
        {"above U+10FFFF", QZ_CEI_UTF8, "\xF4\x90\x80\x80"},
        {"byte FF", QZ_CEI_UTF8, "\xFFz"},
        {"lead then ASCII", QZ_CEI_UTF8, "\xE2\x82z"},
        {"QZChar surrogate", QZ_CEI_QZCHAR, std::string("\x00\xD8\x00\x00", 4)},
        {"QZChar above U+10FFFF", QZ_CEI_QZCHAR, std::string("\x00\x00\x11\x00", 4)},
        {"QZChar partial unit", QZ_CEI_QZCHAR, std::string("a\0", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The valid prefix has to be in the source's own encoding, so consumed must stop at 2
        // bytes for UTF-8 and at 8 for QZChar.
        std::string good = c.src == QZ_CEI_UTF8 ? "ab" : bytesOf(U"ab");
        for (int32_t tgt : {QZ_CEI_QZCHAR, QZ_CEI_UTF8, QZ_CEI_LATIN1}) {
            auto r = transcode(c.src, tgt, good + c.bad);
            EXPECT_EQ(r.status, QZ_NLS_INVALID_INPUT) << tgt;
            EXPECT_EQ(r.out, tgt == QZ_CEI_QZCHAR ? bytesOf(U"ab") : "ab") << tgt;
            EXPECT_EQ(r.consumed, good.size()) << tgt;
        }
    }
}

TEST_F(NlsTest, BadArgumentsAreRefused) {
    QZTP *tp = pipeline(QZ_CEI_UTF8, QZ_CEI_QZCHAR);
    ASSERT_NE(tp, nullptr);
    char out[16];
    uint64_t written = 0;
    // A null pointer is refused only together with a non-zero length. The all-null call with both
    // lengths 0 succeeds and reports 0 bytes written.
    EXPECT_EQ(tp->qznlsTranscodeByTP(tp, nullptr, 3, out, sizeof out, &written, nullptr), QZ_E_INVALID);
    EXPECT_EQ(tp->qznlsTranscodeByTP(tp, "abc", 3, nullptr, 8, &written, nullptr), QZ_E_INVALID);
    EXPECT_EQ(tp->qznlsTranscodeByTP(tp, nullptr, 0, nullptr, 0, &written, nullptr), QZ_OK);
    EXPECT_EQ(written, 0u);
    // The written count is optional, so a caller may pass null for it. The stream state in the
    // next call is not.
    EXPECT_EQ(tp->qznlsTranscodeByTP(tp, "ab", 2, out, sizeof out, nullptr, nullptr), QZ_OK);
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "ab", 2, out, sizeof out, &written, nullptr, nullptr), QZ_E_INVALID);
    QZTPStreamState st{};
    st.pendingLength = 4;  // UTF-8 never keeps more than 3 bytes
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "ab", 2, out, sizeof out, &written, &st, nullptr), QZ_E_INVALID);
    tp->qznlsTPDestroy(tp);
    EXPECT_EQ(nls->qznlsTPCreate(nls, QZ_CEI_UTF8, 999, nullptr, nullptr), nullptr);
    EXPECT_EQ(nls->qznlsTPCreateToQZChar(nls, -1, 0, nullptr), nullptr);
    // No target at all for a text: cut, nothing written (the ASCII run once
    // copied its empty piece through the null target).
    QZTP *ascii = pipeline(QZ_CEI_LATIN1, QZ_CEI_UTF8);
    ASSERT_NE(ascii, nullptr);
    EXPECT_EQ(ascii->qznlsTranscodeByTP(ascii, "abc", 3, nullptr, 0, &written, nullptr), QZ_NLS_CUT);
    EXPECT_EQ(written, 0u);
    ascii->qznlsTPDestroy(ascii);
}

// Splits the text at every byte position (and into single bytes) and checks
// that the pieces together give the whole text.
TEST_F(NlsTest, StreamKeepsACharacterSplitAcrossPieces) {
    const std::string in = "a\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9z";
    const std::string want = bytesOf(U"a\u20AC\U0001F600\u00E9z");
    QZTP *tp = pipeline(QZ_CEI_UTF8, QZ_CEI_QZCHAR);
    ASSERT_NE(tp, nullptr);
    // Feeds one piece with the caller's state and appends what came out. Bytes kept back for an
    // unfinished character still count as consumed, so consumed equals the piece's size even when
    // the status is partial, and the caller must not offer them again.
    auto piece = [&](QZTPStreamState &st, const std::string &p, std::string &acc) {
        char out[64];
        uint64_t written = 0;
        QZStatus s = tp->qznlsTranscodeStream(tp, p.data(), p.size(), out, sizeof out, &written, &st, nullptr);
        EXPECT_EQ(st.consumed, p.size());
        acc.append(out, written);
        return s;
    };
    // Both ends are included, so an empty first piece and an empty second piece are covered as
    // well.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        SCOPED_TRACE(cut);
        QZTPStreamState st{};
        std::string acc;
        QZStatus s1 = piece(st, in.substr(0, cut), acc);
        // Characters start at offsets 0, 1, 4, 8 and 10. Cuts at 2 and 3 fall inside the euro, 5
        // to 7 inside the 4-byte character and 9 inside the two-byte letter; any other cut lies on
        // a boundary and leaves nothing pending.
        bool inside = cut == 2 || cut == 3 || (cut >= 5 && cut <= 7) || cut == 9;
        EXPECT_EQ(s1, inside ? QZ_NLS_STREAM_PARTIAL : QZ_OK);
        EXPECT_EQ(st.pendingLength != 0, inside);
        EXPECT_EQ(piece(st, in.substr(cut), acc), QZ_OK);
        EXPECT_EQ(st.pendingLength, 0u);
        EXPECT_EQ(acc, want);
    }
    QZTPStreamState st{};
    std::string acc;
    // Single bytes make the state grow to its longest, three pending bytes before the last one
    // completes the 4-byte character.
    for (char c : in) piece(st, std::string(1, c), acc);
    EXPECT_EQ(acc, want);
    tp->qznlsTPDestroy(tp);
}

TEST_F(NlsTest, StreamCutAndBadContinuation) {
    QZTP *tp = pipeline(QZ_CEI_UTF8, QZ_CEI_QZCHAR);
    ASSERT_NE(tp, nullptr);
    QZTPStreamState st{};
    char out[16];
    uint64_t written = 0;
    QZTPOptions o{};
    // The x fills all 4 bytes of room, yet the status is partial and not cut: the lone lead byte
    // is kept in the state and needs no room yet.
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "x\xE2", 2, out, 4, &written, &st, &o), QZ_NLS_STREAM_PARTIAL);
    EXPECT_EQ(written, 4u);
    // The kept character does not fit: nothing of this piece is consumed and it stays kept.
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "\x82\xAC" "y", 3, out, 3, &written, &st, &o), QZ_NLS_CUT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(st.consumed, 0u);
    EXPECT_EQ(o.consumed, 0u);
    EXPECT_EQ(o.result, 2u);
    EXPECT_EQ(st.pendingLength, 1u);
    // Offered again with room for one character: the euro, and y is left over.
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "\x82\xAC" "y", 3, out, 7, &written, &st, &o), QZ_NLS_CUT);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(st.consumed, 2u);
    EXPECT_EQ(std::string(out, 4), bytesOf(U"\u20AC"));
    // A kept lead byte followed by something that cannot continue it.
    QZTPStreamState bad{};
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "\xE2", 1, out, 16, &written, &bad, nullptr), QZ_NLS_STREAM_PARTIAL);
    EXPECT_EQ(tp->qznlsTranscodeStream(tp, "A", 1, out, 16, &written, &bad, nullptr), QZ_NLS_INVALID_INPUT);
    tp->qznlsTPDestroy(tp);
}

TEST_F(NlsTest, EstimatesBoundEveryPair) {
    const int32_t ceis[] = {QZ_CEI_UTF8, QZ_CEI_QZCHAR, QZ_CEI_LATIN1};
    for (const Text &t : texts()) {
        for (int32_t src : ceis) {
            std::string in = src == QZ_CEI_UTF8 ? t.utf8 : src == QZ_CEI_QZCHAR ? bytesOf(t.chars) : t.latin1;
            if (src == QZ_CEI_LATIN1 && in.empty() && !t.chars.empty()) continue;
            for (int32_t tgt : ceis) {
                SCOPED_TRACE(std::string(t.name) + " " + std::to_string(src) + "->" + std::to_string(tgt));
                uint64_t est = 0;
                ASSERT_EQ(nls->qznlsByteEstimate(nls, src, in.data(), in.size(), tgt, &est), QZ_OK);
                // The estimate itself is the capacity, so one that is too low shows up as a cut.
                auto r = transcode(src, tgt, in, est);
                // QZ_OK is not demanded because texts outside ISO-8859-1 come back as unmappable.
                // Their estimate still holds, as a substitute takes one byte like any other
                // ISO-8859-1 character: the 8 characters of "bmp" give 8 bytes.
                EXPECT_NE(r.status, QZ_NLS_CUT);
                EXPECT_NE(r.status, QZ_NLS_INVALID_INPUT);
                EXPECT_EQ(r.consumed, in.size());
                // Whole characters of known size: the estimate is exact.
                EXPECT_EQ(est, r.out.size());
            }
        }
    }
    uint64_t est = 0;
    EXPECT_EQ(nls->qznlsByteEstimate(nls, QZ_CEI_UTF8, "a", 1, 999, &est), QZ_NLS_BAD_CEI);
    EXPECT_EQ(nls->qznlsByteEstimate(nls, QZ_CEI_UTF8, nullptr, 1, QZ_CEI_UTF8, &est), QZ_E_INVALID);
    EXPECT_EQ(nls->qznlsByteEstimate(nls, QZ_CEI_UTF8, "a", 1, QZ_CEI_UTF8, nullptr), QZ_E_INVALID);
}

TEST_F(NlsTest, EstimateCoversAStreamPieceThatCompletesAKeptCharacter) {
    const std::string in = "\xF0\x9F\x98\x80\xE2\x82\xAC";
    QZTP *tp = pipeline(QZ_CEI_UTF8, QZ_CEI_UTF8);
    ASSERT_NE(tp, nullptr);
    // The estimate sees only the rest, not the bytes kept in the state. With cut 1 the rest is 6
    // bytes, but the second call must write all 7, so the estimate has to allow for a character
    // begun earlier.
    for (size_t cut = 1; cut < in.size(); ++cut) {
        SCOPED_TRACE(cut);
        QZTPStreamState st{};
        char out[16];
        uint64_t w1 = 0, w2 = 0, est = 0;
        tp->qznlsTranscodeStream(tp, in.data(), cut, out, sizeof out, &w1, &st, nullptr);
        std::string rest = in.substr(cut);
        ASSERT_EQ(nls->qznlsByteEstimate(nls, QZ_CEI_UTF8, rest.data(), rest.size(), QZ_CEI_UTF8, &est), QZ_OK);
        EXPECT_EQ(tp->qznlsTranscodeStream(tp, rest.data(), rest.size(), out, est, &w2, &st, nullptr), QZ_OK);
        // The second call overwrites the first one's output, so only the lengths are compared.
        EXPECT_EQ(w1 + w2, in.size());
    }
    tp->qznlsTPDestroy(tp);
}

TEST_F(NlsTest, EncodingProperties) {
    struct Case {
        int32_t cei;
        uint32_t unitKind, flags, blank;
        uint8_t maxBytes;
    };
    const Case cases[] = {
        {QZ_CEI_UTF8, 1, QZ_ENC_MULTIBYTE | QZ_ENC_ASCII_COMPATIBLE, 0x20, 4},
        {QZ_CEI_QZCHAR, 3, QZ_ENC_MULTIBYTE, 0x20, 4},
        {QZ_CEI_LATIN1, 1, QZ_ENC_ASCII_COMPATIBLE, 0x20, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        const QZEncodingProperties *p = nullptr;
        ASSERT_EQ(nls->qznlsGetEncodingProperties(nls, c.cei, &p), QZ_OK);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->id, uint32_t(c.cei));
        EXPECT_EQ(p->unitKind, c.unitKind);
        EXPECT_EQ(p->flags, c.flags);
        EXPECT_EQ(p->blank, c.blank);
        EXPECT_EQ(p->maxBytesPerChar, c.maxBytes);
    }
    for (int32_t bad : {-1, 21, 249, 999}) {
        // Any non-null start value will do. It is never dereferenced and only shows that a failed
        // lookup resets the pointer to null.
        const QZEncodingProperties *p = reinterpret_cast<const QZEncodingProperties *>(&bad);
        EXPECT_EQ(nls->qznlsGetEncodingProperties(nls, bad, &p), QZ_NLS_BAD_CEI) << bad;
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(nls->qznlsGetEncodingProperties(nls, QZ_CEI_UTF8, nullptr), QZ_E_INVALID);
}

TEST_F(NlsTest, NeedsTranscodeOnlyWhenBytesChange) {
    EXPECT_FALSE(nls->qznlsNeedsTranscode(nls, QZ_CEI_UTF8, QZ_CEI_UTF8, 0));
    EXPECT_FALSE(nls->qznlsNeedsTranscode(nls, QZ_CEI_QZCHAR, QZ_CEI_QZCHAR, 0));
    // Binary data is left as it is whatever the other side's encoding.
    EXPECT_FALSE(nls->qznlsNeedsTranscode(nls, QZ_CEI_BINARY, QZ_CEI_LATIN1, 0));
    EXPECT_TRUE(nls->qznlsNeedsTranscode(nls, QZ_CEI_UTF8, QZ_CEI_QZCHAR, 0));
    EXPECT_TRUE(nls->qznlsNeedsTranscode(nls, QZ_CEI_LATIN1, QZ_CEI_UTF8, 0));
    // The answer depends on the pair of encodings alone, as no text is passed, so it is true even
    // though pure ASCII would keep its bytes.
    EXPECT_TRUE(nls->qznlsNeedsTranscode(nls, QZ_CEI_UTF8, QZ_CEI_LATIN1, 0));
}

TEST(NlsSession, DefaultIsUtf8UnlessTheEnvironmentNamesASupportedEncoding) {
    struct Case {
        const char *env;
        int32_t want;
    };
    // A null env stands for an unset variable. The value must be a whole number naming a supported
    // encoding: "62x" has trailing text and "999" is unknown, so both fall back to UTF-8, as does
    // an empty value.
    const Case cases[] = {{nullptr, QZ_CEI_UTF8}, {"62", QZ_CEI_LATIN1}, {"999", QZ_CEI_UTF8},
                          {"62x", QZ_CEI_UTF8}, {"", QZ_CEI_UTF8}};
    for (const Case &c : cases) {
        if (c.env) setenv("QZNLS_SESSION_CEI", c.env, 1);
        else unsetenv("QZNLS_SESSION_CEI");
        // Booted after the variable is set, with a new kernel for each case, so that each boot
        // meets its own value.
        QZHandle *h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
        int32_t cei = -1;
        EXPECT_EQ(h->nls->qznlsGetSessionEncoding(h->nls, &cei), QZ_OK);
        EXPECT_EQ(cei, c.want) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(h->nls->qznlsGetSessionEncoding(h->nls, nullptr), QZ_E_INVALID);
        qzmkTestDestroy(h);
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // boot their kernels.
    unsetenv("QZNLS_SESSION_CEI");
}

TEST_F(NlsTest, PipelinesAreCountedAndCreationCanFail) {
    // Counts are compared with this starting value and not with zero, because the fixture's kernel
    // is already running.
    uint64_t before = qzmkLiveObjects();
    QZTP *tp = pipeline(QZ_CEI_UTF8, QZ_CEI_LATIN1);
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(qzmkLiveObjects(), before + 1);
    EXPECT_EQ(tp->qznlsTPDestroy(tp), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), before);
    qzmkFailCreateAt(1);
    EXPECT_EQ(pipeline(QZ_CEI_UTF8, QZ_CEI_LATIN1), nullptr);
    qzmkFailCreateAt(0);
    // A failed creation must leave no object behind, so the count is back at the starting value.
    EXPECT_EQ(qzmkLiveObjects(), before);
}

TEST_F(NlsTest, OnePipelineServesManyThreads) {
    QZTP *tp = pipeline(QZ_CEI_UTF8, QZ_CEI_QZCHAR);
    ASSERT_NE(tp, nullptr);
    std::vector<std::thread> threads;
    // One slot per thread, so the counters need no lock; they are read only after all threads have
    // joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            // Picks the four non-empty texts. The longest has 14 characters, 56 bytes as QZChar,
            // which fits the 128-byte buffer.
            const Text &text = texts()[size_t(t) % 4];
            std::string want = bytesOf(text.chars);
            for (int i = 0; i < 200; ++i) {
                char out[128];
                uint64_t written = 0;
                QZTPOptions o{};
                QZStatus s = tp->qznlsTranscodeByTP(tp, text.utf8.data(), text.utf8.size(), out, sizeof out,
                                                    &written, &o);
                if (s != QZ_OK || std::string(out, written) != want) ++failures[size_t(t)];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    // Destroyed only after the joins, since the workers use the pipeline until they end.
    tp->qznlsTPDestroy(tp);
}

TEST_F(NlsTest, UnsupportedEncodingsAndLocalesAnswerPlainly) {
    for (int32_t cei : {1, 21, 63, 95, 248, -1}) {
        SCOPED_TRACE(cei);
        // A non-null start value, never used as a real handle, so the null check below proves that
        // the failed call cleared it.
        QZSMH *smh = reinterpret_cast<QZSMH *>(this);
        EXPECT_EQ(nls->qznlsSMCreate(nls, cei, 0, &smh), QZ_NLS_BAD_CEI);
        EXPECT_EQ(smh, nullptr);
        const QZEncodingProperties *p = nullptr;
        EXPECT_EQ(nls->qznlsGetEncodingProperties(nls, cei, &p), QZ_NLS_BAD_CEI);
    }
    EXPECT_EQ(nls->qznlsSMCreate(nls, QZ_CEI_UTF8, 0, nullptr), QZ_E_INVALID);
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, "de_DE", 5), nullptr);
    EXPECT_EQ(nls->qznlsLocaleCreate(nls, nullptr, 5), nullptr);
}

}  // namespace
