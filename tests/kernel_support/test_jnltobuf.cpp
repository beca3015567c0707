// Replaying a journal's lines into a buffer or a callback, against a journal
// that keeps its lines and hands them to an attached sink on Flush.
#include <gtest/gtest.h>

#include <qzks_jnl.h>
#include <qzks_kernel.h>

#include <string>
#include <vector>

namespace {

struct LineJournal {
    QZJnl head{};
    std::vector<std::u32string> lines;
    QZJnlSinkHead *sink = nullptr;
    bool refuseSink = false;
    int configs = 0;
};

LineJournal *asLines(QZJnl *j) { return reinterpret_cast<LineJournal *>(j); }

QZStatus lineFlush(QZJnl *j) {
    LineJournal *l = asLines(j);
    for (const std::u32string &s : l->lines)
        if (l->sink) l->sink->WriteLine(l->sink, s.data(), s.size());
    l->lines.clear();
    return QZ_OK;
}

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

QZStatus collectBytes(void *context, const void *text, int64_t length) {
    static_cast<Collected *>(context)->bytes.emplace_back(static_cast<const char *>(text), length);
    return QZ_OK;
}

QZStatus collectChars(void *context, const void *text, int64_t length) {
    static_cast<Collected *>(context)->chars.emplace_back(static_cast<const QZChar *>(text), length);
    return QZ_OK;
}

class JnlToBuf : public ::testing::Test {
protected:
    void SetUp() override {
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
    uint64_t capacity = sizeof buffer;
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectBytes, &got, 0), 0);
    // Empty lines leave nothing; the euro sign keeps its low byte without a transcoder.
    std::string expected = "first\nsecond line\ncaf\xe9 \xac\n";
    EXPECT_EQ(std::string(buffer, capacity), expected);
    EXPECT_TRUE(got.bytes.empty());
    EXPECT_EQ(jnl.sink, nullptr) << "the sink is detached after the replay";
    EXPECT_EQ(jnl.configs, 2);
}

TEST_F(JnlToBuf, ALineThatDoesNotFitGoesToTheCallbackAndLaterLinesStillFit) {
    jnl.lines = {U"0123456789", U"this one is much too long", U"abc"};
    char buffer[16];
    uint64_t capacity = sizeof buffer;
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectBytes, &got, 0), 0);
    EXPECT_EQ(std::string(buffer, capacity), "0123456789\nabc\n");
    ASSERT_EQ(got.bytes.size(), 1u);
    EXPECT_EQ(got.bytes[0], "this one is much too long");
}

TEST_F(JnlToBuf, WithoutABufferEveryNonEmptyLineReachesTheCallback) {
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, nullptr, nullptr, collectBytes, &got, 0), 0);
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
    EXPECT_EQ(got.bytes[0], std::string(999, 'x'));
}

TEST_F(JnlToBuf, QZCharModeCopiesCharactersAndCountsInCharacters) {
    QZChar buffer[20];
    uint64_t capacity = 20;
    Collected got;
    ASSERT_EQ(qzjnltobuf(&jnl.head, buffer, &capacity, collectChars, &got, QZJNLTOBUF_QZCHAR), 0);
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
    EXPECT_EQ(jnl.lines.size(), 4u) << "nothing replayed";
    EXPECT_EQ(qzjnltobuf(nullptr, buffer, &capacity, nullptr, nullptr, 0), 1);
}

}  // namespace
