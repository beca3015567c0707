// The other encodings: binary, UTF-16/32, US-ASCII, windows-1252, EBCDIC 037, Shift_JIS.
#include <vector>

#include "nls_test_util.h"

namespace {

using nlstest::bytesOf;
using nlstest::NlsTest;

// Used both as sources and as targets in the estimate test. Its eleven entries match the number of
// supported ids checked below, so a new encoding belongs in both places.
const int32_t kAll[] = {QZ_CEI_BINARY, QZ_CEI_UTF8,   QZ_CEI_UTF16BE, QZ_CEI_UTF16LE,  QZ_CEI_UTF32BE, QZ_CEI_QZCHAR,
                        QZ_CEI_ASCII,  QZ_CEI_CP1252, QZ_CEI_LATIN1,  QZ_CEI_EBCDIC37, QZ_CEI_SJIS};

// Builds a string from byte values. A plain literal would end at its first zero byte, and several
// expected results contain zeros.
std::string B(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

TEST_F(NlsTest, PropertiesOfEveryEncoding) {
    struct Case {
        int32_t cei;
        uint32_t unitKind, flags, blank;
        uint8_t maxBytes;
    };
    // Short names that keep the table rows readable.
    const uint32_t MB = QZ_ENC_MULTIBYTE, A = QZ_ENC_ASCII_COMPATIBLE;
    // Unit kinds 1, 2 and 3 go with code units of one, two and four bytes. Shift_JIS is multi-byte
    // but does not carry the ASCII-compatible flag; the blank is 0x20 except for EBCDIC (0x40) and
    // binary (0).
    const Case cases[] = {
        {QZ_CEI_BINARY, 1, 0, 0x00, 1},    {QZ_CEI_UTF8, 1, MB | A, 0x20, 4}, {QZ_CEI_UTF16BE, 2, MB, 0x20, 4},
        {QZ_CEI_UTF16LE, 2, MB, 0x20, 4},  {QZ_CEI_UTF32BE, 3, MB, 0x20, 4},  {QZ_CEI_QZCHAR, 3, MB, 0x20, 4},
        {QZ_CEI_ASCII, 1, A, 0x20, 1},     {QZ_CEI_CP1252, 1, A, 0x20, 1},    {QZ_CEI_LATIN1, 1, A, 0x20, 1},
        {QZ_CEI_EBCDIC37, 1, 0, 0x40, 1},  {QZ_CEI_SJIS, 1, MB, 0x20, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        const QZEncodingProperties *p = nullptr;
        ASSERT_EQ(nls->qznlsGetEncodingProperties(nls, c.cei, &p), QZ_OK);
        EXPECT_EQ(p->id, uint32_t(c.cei));
        EXPECT_EQ(p->unitKind, c.unitKind);
        EXPECT_EQ(p->flags, c.flags);
        EXPECT_EQ(p->blank, c.blank);
        EXPECT_EQ(p->maxBytesPerChar, c.maxBytes);
    }
}

// The run time pads with a fixed blank byte for these ranges of ids; the
// kernel's blank must agree wherever it supports one of them.
TEST_F(NlsTest, BlanksAgreeWithTheRunTimeTable) {
    struct Range {
        // Both ends belong to the range.
        int lo, hi;
        uint8_t blank;
    };
    const Range fixed[] = {{28, 76, 0x20},   {114, 116, 0x20}, {163, 163, 0x20}, {227, 229, 0x20},
                           {242, 247, 0x20}, {77, 93, 0x40},   {95, 106, 0x40},  {108, 113, 0x40},
                           {164, 164, 0x40}, {170, 170, 0x40}, {173, 203, 0x40}, {207, 226, 0x40},
                           {230, 233, 0x40}};
    int supported = 0;
    for (int cei = 0; cei <= 248; ++cei) {
        const QZEncodingProperties *p = nullptr;
        QZStatus st = nls->qznlsGetEncodingProperties(nls, cei, &p);
        // Most ids in the loop are not supported and are skipped; any other status than QZ_OK is a
        // failure.
        if (st == QZ_NLS_BAD_CEI) continue;
        ASSERT_EQ(st, QZ_OK) << cei;
        ++supported;
        for (const Range &r : fixed) {
            if (cei >= r.lo && cei <= r.hi) {
                // Only the low byte is compared, because the table holds one byte while a blank
                // may belong to a wider unit.
                EXPECT_EQ(p->blank & 0xFF, r.blank) << cei;
            }
        }
        // The blank is a character of the encoding (binary's is the zero byte).
        QZTP *tp = nls->qznlsTPCreateToQZChar(nls, cei, 0, nullptr);
        ASSERT_NE(tp, nullptr) << cei;
        uint8_t in[4] = {};
        // Size of one code unit in bytes, derived from the unit kind.
        size_t unit = p->unitKind == 3 ? 4 : p->unitKind == 2 ? 2 : 1;
        for (size_t i = 0; i < unit; ++i) {
            bool bigEndian = cei == QZ_CEI_UTF16BE || cei == QZ_CEI_UTF32BE;
            // Lays the blank out in the encoding's byte order. For UTF-16BE the shifts are 8 and
            // then 0, giving 00 20; for UTF-16LE they are 0 and then 8, giving 20 00. QZChar takes
            // the low-byte-first way as well.
            in[i] = uint8_t(p->blank >> (8 * (bigEndian ? unit - 1 - i : i)));
        }
        QZChar out = 0;
        uint64_t written = 0;
        // The capacity of 4 is in bytes, which is room for exactly one QZChar.
        EXPECT_EQ(tp->qznlsTranscodeByTP(tp, in, unit, &out, 4, &written, nullptr), QZ_OK) << cei;
        EXPECT_EQ(out, cei == QZ_CEI_BINARY ? U'\0' : U' ') << cei;
        tp->qznlsTPDestroy(tp);
    }
    // Keeps the loop from passing by skipping too much, and has to change when an encoding is
    // added.
    EXPECT_EQ(supported, 11);
}

TEST_F(NlsTest, SingleByteCodePages) {
    struct Case {
        const char *name;
        int32_t cei;
        std::u32string chars;
        std::string bytes;
    };
    // Each row is checked in both directions. The binary row gives its length explicitly, because
    // its text starts with a zero character and would otherwise be empty.
    const std::vector<Case> cases = {
        {"EBCDIC letters and blanks", QZ_CEI_EBCDIC37, U"A b 1.", B({0xC1, 0x40, 0x82, 0x40, 0xF1, 0x4B})},
        {"EBCDIC accents", QZ_CEI_EBCDIC37, U"\u00E9\u00A2|", B({0x51, 0x4A, 0x4F})},
        {"windows-1252 euro and friends", QZ_CEI_CP1252, U"\u20AC\u0178\u2122a", B({0x80, 0x9F, 0x99, 0x61})},
        {"US-ASCII", QZ_CEI_ASCII, U"plain ~", "plain ~"},
        {"binary bytes as code points", QZ_CEI_BINARY, std::u32string(U"\0\x7F\x80\xFF", 4), B({0, 0x7F, 0x80, 0xFF})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto in = transcode(QZ_CEI_QZCHAR, c.cei, bytesOf(c.chars));
        EXPECT_EQ(in.status, QZ_OK);
        EXPECT_EQ(in.out, c.bytes);
        auto out = transcode(c.cei, QZ_CEI_QZCHAR, c.bytes);
        EXPECT_EQ(out.status, QZ_OK);
        EXPECT_EQ(out.out, bytesOf(c.chars));
    }
    // Every byte of the full code pages survives a trip through QZChar.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    // US-ASCII is left out since it rejects bytes from 0x80 up. The four listed here must map all
    // 256 values, and each to a different character.
    for (int32_t cei : {QZ_CEI_EBCDIC37, QZ_CEI_CP1252, QZ_CEI_BINARY, QZ_CEI_LATIN1}) {
        auto q = transcode(cei, QZ_CEI_QZCHAR, all);
        ASSERT_EQ(q.status, QZ_OK) << cei;
        EXPECT_EQ(transcode(QZ_CEI_QZCHAR, cei, q.out).out, all) << cei;
    }
}

TEST_F(NlsTest, LegacyTargetsSubstituteWhatTheyCannotHold) {
    struct Case {
        int32_t cei;
        std::string want;
    };
    // "a" U+20AC U+00E9 U+1F600
    const std::string in = bytesOf(U"a\u20AC\u00E9\U0001F600");
    // The substitute is 0x1A, except in EBCDIC, where it is 0x3F. Windows-1252 has the euro sign
    // at 0x80, so only the last character is replaced there.
    const Case cases[] = {
        {QZ_CEI_LATIN1, B({'a', 0x1A, 0xE9, 0x1A})},  {QZ_CEI_CP1252, B({'a', 0x80, 0xE9, 0x1A})},
        {QZ_CEI_ASCII, B({'a', 0x1A, 0x1A, 0x1A})},   {QZ_CEI_EBCDIC37, B({0x81, 0x3F, 0x51, 0x3F})},
        {QZ_CEI_BINARY, B({'a', 0x1A, 0xE9, 0x1A})},  {QZ_CEI_SJIS, B({'a', 0x1A, 0x1A, 0x1A})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        auto r = transcode(QZ_CEI_QZCHAR, c.cei, in);
        // The status reports the loss, but the output is complete with one substitute per
        // character.
        EXPECT_EQ(r.status, QZ_NLS_UNMAPPABLE);
        // Stays 1 whether one character was replaced (windows-1252) or three (US-ASCII), so it is
        // no count.
        EXPECT_EQ(r.bits, 1u);
        EXPECT_EQ(r.out, c.want);
    }
    // Invalid input is handled differently from an unmappable character: nothing is substituted
    // and the output stops before the bad byte.
    auto ascii = transcode(QZ_CEI_ASCII, QZ_CEI_UTF8, "ok\x80");
    EXPECT_EQ(ascii.status, QZ_NLS_INVALID_INPUT);
    EXPECT_EQ(ascii.out, "ok");
}

TEST_F(NlsTest, ShiftJis) {
    // "A\" U+65E5 U+672C U+8A9E (Japanese) and a half-width katakana.
    const std::u32string chars = U"A\\\u65E5\u672C\u8A9E\uFF71";
    // Six characters in nine bytes: "A", the backslash and the katakana take one each, the three
    // Japanese characters two each.
    const std::string sjis = B({0x41, 0x5C, 0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0xB1});
    auto to = transcode(QZ_CEI_QZCHAR, QZ_CEI_SJIS, bytesOf(chars));
    EXPECT_EQ(to.status, QZ_OK);
    EXPECT_EQ(to.out, sjis);
    auto from = transcode(QZ_CEI_SJIS, QZ_CEI_QZCHAR, sjis);
    EXPECT_EQ(from.status, QZ_OK);
    EXPECT_EQ(from.out, bytesOf(chars));
    auto utf8 = transcode(QZ_CEI_SJIS, QZ_CEI_UTF8, sjis);
    // The way back starts from UTF-8, so the conversion is also covered with neither side being
    // QZChar.
    EXPECT_EQ(transcode(QZ_CEI_UTF8, QZ_CEI_SJIS, utf8.out).out, sjis);
    // Controls are ASCII too.
    EXPECT_EQ(transcode(QZ_CEI_SJIS, QZ_CEI_QZCHAR, B({0x1A, 0x1C, 0x7F})).out, bytesOf(U"\x1A\x1C\x7F"));

    // Cut one byte short of a double-byte character.
    auto cut = transcode(QZ_CEI_QZCHAR, QZ_CEI_SJIS, bytesOf(U"A\u65E5"), 2);
    EXPECT_EQ(cut.status, QZ_NLS_CUT);
    EXPECT_EQ(cut.out, "A");
    // Counts source bytes: only "A", one QZChar of four bytes, was used, so a caller could go on
    // with the second character.
    EXPECT_EQ(cut.consumed, 4u);
    // A lead byte at the end, a lead byte with a bad trail, a byte that is no character.
    for (const std::string &bad : {B({0x41, 0x93}), B({0x41, 0x93, 0x20}), B({0x41, 0xA0})}) {
        auto r = transcode(QZ_CEI_SJIS, QZ_CEI_QZCHAR, bad);
        EXPECT_EQ(r.status, QZ_NLS_INVALID_INPUT);
        // What came before the bad bytes is kept.
        EXPECT_EQ(r.out, bytesOf(U"A"));
    }
}

TEST_F(NlsTest, UtfForms) {
    struct Case {
        int32_t cei;
        std::string bytes;  // "a" U+00E9 U+1F600
    };
    // U+1F600 becomes the surrogate pair D83D DE00 in UTF-16 and a single unit in UTF-32.
    const Case cases[] = {
        {QZ_CEI_UTF16BE, B({0, 0x61, 0, 0xE9, 0xD8, 0x3D, 0xDE, 0x00})},
        {QZ_CEI_UTF16LE, B({0x61, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE})},
        {QZ_CEI_UTF32BE, B({0, 0, 0, 0x61, 0, 0, 0, 0xE9, 0, 1, 0xF6, 0})},
    };
    const std::string chars = bytesOf(U"a\u00E9\U0001F600");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cei);
        EXPECT_EQ(transcode(QZ_CEI_QZCHAR, c.cei, chars).out, c.bytes);
        EXPECT_EQ(transcode(c.cei, QZ_CEI_QZCHAR, c.bytes).out, chars);
        // One byte short of the astral character: cut after the BMP ones.
        size_t bmp = c.cei == QZ_CEI_UTF32BE ? 8 : 4;
        // For UTF-16 the limit is 7 bytes: 4 are used and the 3 left cannot hold a surrogate pair,
        // so no half pair may be written. For UTF-32 it is 11, of which 8 are used.
        auto cut = transcode(QZ_CEI_QZCHAR, c.cei, chars, c.bytes.size() - 1);
        EXPECT_EQ(cut.status, QZ_NLS_CUT);
        EXPECT_EQ(cut.out, c.bytes.substr(0, bmp));
    }
    // Lone surrogates: a high one followed by a letter, a low one alone, a high one at the end.
    for (const std::string &bad : {B({0xD8, 0x3D, 0x00, 0x61}), B({0xDE, 0x00}), B({0xD8, 0x3D})}) {
        // The valid "a" in front shows that output before the lone surrogate survives.
        auto r = transcode(QZ_CEI_UTF16BE, QZ_CEI_UTF8, B({0, 0x61}) + bad);
        EXPECT_EQ(r.status, QZ_NLS_INVALID_INPUT);
        EXPECT_EQ(r.out, "a");
    }
    // The bytes spell 0x110000, one past the last Unicode code point.
    EXPECT_EQ(transcode(QZ_CEI_UTF32BE, QZ_CEI_UTF8, B({0, 0x11, 0, 0})).status, QZ_NLS_INVALID_INPUT);
}

TEST_F(NlsTest, EstimatesBoundEveryPairOfEncodings) {
    const std::u32string texts[] = {U"plain text", U"caf\u00E9 \u00FF", U"\u20AC\u65E5\u672C\uFF71",
                                    U"x\U0001F600\U0001D11E", U""};
    for (const std::u32string &text : texts) {
        for (int32_t src : kAll) {
            bool ok = false;
            std::string in = encodeText(src, text, ok);
            // The source encoding cannot hold this text, so there is nothing to convert from.
            if (!ok) continue;
            for (int32_t tgt : kAll) {
                SCOPED_TRACE(std::to_string(src) + "->" + std::to_string(tgt) + " " + std::to_string(text.size()));
                uint64_t est = 0;
                ASSERT_EQ(nls->qznlsByteEstimate(nls, src, in.data(), in.size(), tgt, &est), QZ_OK);
                // The estimate is used as the output limit, so one that is too small would show up
                // as QZ_NLS_CUT and fail the next check.
                auto r = transcode(src, tgt, in, est);
                EXPECT_TRUE(r.status == QZ_OK || r.status == QZ_NLS_UNMAPPABLE) << std::hex << r.status;
                EXPECT_EQ(r.consumed, in.size());
                // Exact except where a Shift_JIS piece might continue a kept character.
                if (src != QZ_CEI_SJIS || in.empty()) {
                    EXPECT_EQ(est, r.out.size());
                }
            }
        }
    }
    // Binary counts one character per byte: a bound for any session encoding into QZChar.
    uint64_t est = 0;
    EXPECT_EQ(nls->qznlsByteEstimate(nls, QZ_CEI_BINARY, "\xE2\x82\xAC", 3, QZ_CEI_QZCHAR, &est), QZ_OK);
    // Three bytes count as three characters of four bytes each; read as UTF-8 they would be one
    // character and need only 4.
    EXPECT_EQ(est, 12u);
}

TEST_F(NlsTest, StreamsOfEveryMultiByteEncoding) {
    const std::u32string text = U"a\u00E9\u65E5\U0001F600z";
    for (int32_t cei : {QZ_CEI_UTF16BE, QZ_CEI_UTF16LE, QZ_CEI_UTF32BE, QZ_CEI_QZCHAR, QZ_CEI_SJIS}) {
        std::u32string t = text;
        // Shift_JIS has no place for U+00E9 or U+1F600, so it gets a text it can hold, still
        // mixing one-byte and two-byte characters.
        if (cei == QZ_CEI_SJIS) t = U"a\uFF71\u65E5\u672Cz";
        bool ok = false;
        std::string in = encodeText(cei, t, ok);
        ASSERT_TRUE(ok) << cei;
        QZTP *tp = nls->qznlsTPCreateToQZChar(nls, cei, 0, nullptr);
        ASSERT_NE(tp, nullptr);
        // Splits the input at every byte, also inside a character. With cut 0 or the full size,
        // one of the two pieces is empty.
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            SCOPED_TRACE(std::to_string(cei) + " cut " + std::to_string(cut));
            // Fresh for each cut, then shared by both pieces: it carries the bytes of a split
            // character from the first call to the second.
            QZTPStreamState st{};
            std::string acc;
            for (const std::string &piece : {in.substr(0, cut), in.substr(cut)}) {
                char out[64];
                uint64_t written = 0, est = 0;
                // The estimate of each piece leaves room for what it completes.
                ASSERT_EQ(nls->qznlsByteEstimate(nls, cei, piece.data(), piece.size(), QZ_CEI_QZCHAR, &est), QZ_OK);
                // The limit is the estimate, not the size of out, so the estimate has to allow for
                // a character begun in the previous piece.
                QZStatus s = tp->qznlsTranscodeStream(tp, piece.data(), piece.size(), out, est, &written, &st, nullptr);
                EXPECT_TRUE(s == QZ_OK || s == QZ_NLS_STREAM_PARTIAL) << std::hex << s;
                // Bytes held back for the next piece count as consumed too, so the caller never
                // passes them again.
                EXPECT_EQ(st.consumed, piece.size());
                acc.append(out, written);
            }
            // After the second piece no byte may be left waiting.
            EXPECT_EQ(st.pendingLength, 0u);
            EXPECT_EQ(acc, bytesOf(t));
        }
        tp->qznlsTPDestroy(tp);
    }
}

TEST_F(NlsTest, BinaryAndLatin1ShareTheirBytes) {
    EXPECT_FALSE(nls->qznlsNeedsTranscode(nls, QZ_CEI_BINARY, QZ_CEI_LATIN1, 0));
    EXPECT_FALSE(nls->qznlsNeedsTranscode(nls, QZ_CEI_LATIN1, QZ_CEI_BINARY, 0));
    EXPECT_TRUE(nls->qznlsNeedsTranscode(nls, QZ_CEI_BINARY, QZ_CEI_QZCHAR, 0));
    // ASCII needs a conversion even into UTF-8, although valid text has the same bytes in both.
    EXPECT_TRUE(nls->qznlsNeedsTranscode(nls, QZ_CEI_ASCII, QZ_CEI_UTF8, 0));
    auto r = transcode(QZ_CEI_BINARY, QZ_CEI_LATIN1, B({0, 0x80, 0xFF, 0x41}), 3);
    // The limit holds even where the bytes stay the same: four go in, three fit. The leading zero
    // byte does not end the text.
    EXPECT_EQ(r.status, QZ_NLS_CUT);
    EXPECT_EQ(r.out, B({0, 0x80, 0xFF}));
}

}  // namespace
