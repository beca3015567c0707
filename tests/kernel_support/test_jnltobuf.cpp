// Replaying a journal's lines into a buffer or a callback, against a journal
// that keeps its lines and hands them to an attached sink on Flush.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <qzks_jnl.h>
#include <qzks_kernel.h>

#include <string>
#include <vector>

namespace {

// Replays journal lines through qzjnltobuf and checks which of them land in the caller's buffer
// and which reach the callback. The fake journal supplies Config, which stores the sink it is
// given, and Flush, which passes the kept lines to that sink's WriteLine and then forgets them. A
// replay therefore attaches a sink, flushes and detaches again. Whether a kernel handle is
// exported decides if text is transcoded, so the tests set that global themselves and put the old
// value back at the end.
struct LineJournal {
    // Stays the first member: asLines casts a pointer to this head back to the whole LineJournal.
    QZJnl head{};
    std::vector<std::u32string> lines;
    QZJnlSinkHead *sink = nullptr;
    bool refuseSink = false;
    // Counts refused calls as well as accepted ones.
    int configs = 0;
};

// Valid just for a head that sits inside a LineJournal.
LineJournal *asLines(QZJnl *j) { return reinterpret_cast<LineJournal *>(j); }

QZStatus lineFlush(QZJnl *j) {
    LineJournal *l = asLines(j);
    // The length handed to the sink counts characters, not bytes.
    for (const std::u32string &s : l->lines)
        if (l->sink) l->sink->WriteLine(l->sink, s.data(), s.size());
    // Without a sink the lines are discarded too, so a second flush has nothing to replay.
    l->lines.clear();
    return QZ_OK;
}

// A null object is accepted like any other, which is how a sink gets detached.
QZStatus lineConfig(QZJnl *j, uint32_t code, uint64_t, void *object, uint64_t, uint32_t, uint32_t, uint8_t,
                    uint64_t) {
    LineJournal *l = asLines(j);
    ++l->configs;
    if (code != QZ_JNL_CFG_SINK) return QZ_E_UNSUPPORTED;
    if (l->refuseSink) return QZ_E_UNSUPPORTED;
    l->sink = static_cast<QZJnlSinkHead *>(object);
    return QZ_OK;
}

struct Collected {
    std::vector<std::string> bytes;
    std::vector<std::u32string> chars;
};

// Copies the text during the call, so the test does not depend on how long the caller keeps it.
// Here the length counts bytes.
QZStatus collectBytes(void *context, const void *text, int64_t length) {
    static_cast<Collected *>(context)->bytes.emplace_back(static_cast<const char *>(text), length);
    return QZ_OK;
}

// Here the length counts QZChar units, so the callback must match the mode passed to qzjnltobuf.
QZStatus collectChars(void *context, const void *text, int64_t length) {
    static_cast<Collected *>(context)->chars.emplace_back(static_cast<const QZChar *>(text), length);
    return QZ_OK;
}

class JnlToBuf : public ::testing::Test {
protected:
    void SetUp() override {
        // The handle is a process-wide global; TearDown restores it so that later tests see what
        // they had before.
        saved = Exported_QZHandle;
        Exported_QZHandle = nullptr;  // no kernel: no transcoder, low bytes
        jnl.head.Flush = lineFlush;
        jnl.head.Config = lineConfig;
        jnl.lines = {U"first", U"", U"second line", U"caf\u00e9 \u20ac"};
    }
    void TearDown() override { Exported_QZHandle = saved; }
    QZHandle *saved = nullptr;
    LineJournal jnl;
};

TEST_F(JnlToBuf, LinesThatFitGoToTheBufferEachWithANewline) {
    char buffer[64];
    // In and out: the room on entry, the amount written on return. The checks build their string
    // from the returned value, as the buffer is not taken to be terminated.
    uint64_t capacity = sizeof buffer;
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectBytes, &got, 0), 0);
    // Empty lines leave nothing; the euro sign keeps its low byte without a transcoder.
    std::string expected = "first\nsecond line\ncaf\xe9 \xac\n";
    EXPECT_EQ(std::string(buffer, capacity), expected);
    EXPECT_TRUE(got.bytes.empty());
    EXPECT_EQ(jnl.sink, nullptr) << "the sink is detached after the replay";
    // One call attaches the sink and one detaches it.
    EXPECT_EQ(jnl.configs, 2);
}

TEST_F(JnlToBuf, ALineThatDoesNotFitGoesToTheCallbackAndLaterLinesStillFit) {
    // The first line takes 10 bytes and a newline, leaving 5 of 16. The second needs 26 and goes
    // to the callback; the third needs 4 and still fits, for 15 in total.
    jnl.lines = {U"0123456789", U"this one is much too long", U"abc"};
    char buffer[16];
    uint64_t capacity = sizeof buffer;
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectBytes, &got, 0), 0);
    EXPECT_EQ(std::string(buffer, capacity), "0123456789\nabc\n");
    ASSERT_EQ(got.bytes.size(), 1u);
    // The callback gets the line without the newline that buffered lines receive.
    EXPECT_EQ(got.bytes[0], "this one is much too long");
}

TEST_F(JnlToBuf, WithoutABufferEveryNonEmptyLineReachesTheCallback) {
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, nullptr, nullptr, collectBytes, &got, 0), 0);
    // Four lines are kept, but the empty one is skipped.
    EXPECT_EQ(got.bytes.size(), 3u);
    EXPECT_EQ(got.bytes[1], "second line");
    // And with neither, lines are dropped without harm.
    jnl.lines = {U"dropped"};
    EXPECT_EQ(qzjnltobuf(&jnl.head, nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(JnlToBuf, LongLinesStayInsideTheLocalArea) {
    jnl.lines = {std::u32string(5000, U'x')};
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, nullptr, nullptr, collectBytes, &got, 0), 0);
    ASSERT_EQ(got.bytes.size(), 1u);
    // 5000 characters are cut to 999 bytes, even though the callback itself sets no limit.
    EXPECT_EQ(got.bytes[0], std::string(999, 'x'));
}

TEST_F(JnlToBuf, QZCharModeCopiesCharactersAndCountsInCharacters) {
    QZChar buffer[20];
    uint64_t capacity = 20;
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectChars, &got, QZJNLTOBUF_QZCHAR), 0);
    // The two lines take 6 and 12 characters, leaving 2 of 20. The last line needs 7 with its
    // newline, so it goes to the callback, with its euro sign intact because nothing is narrowed
    // in this mode.
    EXPECT_EQ(std::u32string(buffer, capacity), U"first\nsecond line\n");
    ASSERT_EQ(got.chars.size(), 1u);
    EXPECT_EQ(got.chars[0], U"caf\u00e9 \u20ac");
}

TEST_F(JnlToBuf, ARefusedSinkAnswersOneAndABadJournalToo) {
    jnl.refuseSink = true;
    uint64_t capacity = 8;
    char buffer[8];
    EXPECT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, nullptr, nullptr, 0), 1);
    EXPECT_EQ(capacity, 8u) << "nothing reported back";
    // The refusal comes before any flush, since lineFlush would have emptied the list.
    EXPECT_EQ(jnl.lines.size(), 4u) << "nothing replayed";
    EXPECT_EQ(qzjnltobuf(nullptr, buffer, &capacity, nullptr, nullptr, 0), 1);
}

// With the stand-in kernel the lines are transcoded: a line fits the buffer
// by its encoded bytes, and a line cut to the local area keeps whole
// characters.
TEST(JnlToBufTranscoded, Utf8LinesFitByTheirBytesAndCutsKeepWholeCharacters) {
    void *lib = dlopen(QZ_LIB_DIR "/qzmk.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto boot = reinterpret_cast<QZHandle *(*)(void)>(dlsym(lib, "qzmkTestBoot"));
    auto destroy = reinterpret_cast<void (*)(QZHandle *)>(dlsym(lib, "qzmkTestDestroy"));
    ASSERT_TRUE(boot && destroy);
    QZHandle *saved = Exported_QZHandle;
    QZHandle *h = boot();
    ASSERT_NE(h, nullptr);
    Exported_QZHandle = h;
    // A separate encoder, so the expected bytes do not come from the kernel being tested. For
    // example U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    auto utf8 = [](const std::u32string &text) {
        std::string out;
        for (char32_t ch : text) {
            if (ch < 0x80) out += char(ch);
            else if (ch < 0x800) out += {char(0xC0 | (ch >> 6)), char(0x80 | (ch & 0x3F))};
            else if (ch < 0x10000)
                out += {char(0xE0 | (ch >> 12)), char(0x80 | ((ch >> 6) & 0x3F)), char(0x80 | (ch & 0x3F))};
            else
                out += {char(0xF0 | (ch >> 18)), char(0x80 | ((ch >> 12) & 0x3F)), char(0x80 | ((ch >> 6) & 0x3F)),
                        char(0x80 | (ch & 0x3F))};
        }
        return out;
    };
    struct Case {
        std::u32string line;
        uint64_t capacity;   // of the buffer
        bool inBuffer;       // else the callback gets it
        // The largest multiple of the character size within 999: 499 two-byte characters make 998,
        // 333 three-byte ones 999, and 249 four-byte ones 996.
        size_t calledBytes;  // the first bytes of the line the callback gets
    } cases[] = {
        {U"caf\u00e9", 6, true, 0},                         // exactly its five bytes and the newline
        {U"caf\u00e9", 5, false, 5},                        // one byte short
        {std::u32string(600, U'\u00e9'), 8, false, 998},     // 999 bytes of room hold no half character
        {std::u32string(400, U'\u20ac'), 8, false, 999},
        {std::u32string(300, U'\U0001F600'), 8, false, 996},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calledBytes);
        LineJournal jnl;
        jnl.head.Flush = lineFlush;
        jnl.head.Config = lineConfig;
        jnl.lines = {c.line};
        // Larger than the capacity in each case, so the fit is decided by the stated capacity and
        // not by the array.
        char buffer[16];
        uint64_t capacity = c.capacity;
        Collected got;
        ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectBytes, &got, QZJNLTOBUF_UTF8), 0);
        const std::string whole = utf8(c.line);
        if (c.inBuffer) {
            EXPECT_EQ(std::string(buffer, capacity), whole + "\n");
            EXPECT_TRUE(got.bytes.empty());
        } else {
            // A line that does not fit leaves no partial text in the buffer.
            EXPECT_EQ(capacity, 0u);
            ASSERT_EQ(got.bytes.size(), 1u);
            EXPECT_EQ(got.bytes[0], whole.substr(0, c.calledBytes));
        }
    }
    destroy(h);
    Exported_QZHandle = saved;
}

}  // namespace
