// Kernel journals: collecting, replaying into a line sink, tees, routing to a
// logger, rendering into buffers.
#include <gtest/gtest.h>

#include <qzkernel.h>
#include <qzmk_test.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A line sink that keeps what a Flush replays.
struct Sink {
    // Must stay the first member: WriteLine is handed a pointer to this head and casts it back to
    // the whole Sink.
    QZJnlSinkHead head;
    std::vector<std::u32string> lines;
    // Status that WriteLine returns for each line; a test sets it to an error to play a failing
    // sink.
    QZStatus answer = QZ_OK;

    Sink() {
        // Zeroed first, so that head fields not set below hold zero rather than stack garbage.
        std::memset(&head, 0, sizeof head);
        head.magic = QZ_MAGIC_NEVO;
        // A lambda without captures, since only such a lambda converts to a plain function
        // pointer; the Sink is found through s instead. The line is stored before the answer is
        // returned, so even a failing sink records what it was offered.
        head.WriteLine = [](QZJnlSinkHead *s, const QZChar *line, uint64_t length) -> QZStatus {
            auto *self = reinterpret_cast<Sink *>(s);
            self->lines.emplace_back(line, length);
            return self->answer;
        };
    }
};

std::string memoryText() {
    // The first call has no buffer and only asks for the length. The second copies into n + 1
    // bytes, leaving room for a terminator that the resize then drops.
    size_t n = qzmkMemoryAppenderText(nullptr, 0);
    std::string s(n + 1, '\0');
    qzmkMemoryAppenderText(&s[0], s.size());
    s.resize(n);
    return s;
}

// Turns a variable argument list into the va_list that MessageToJnl takes. The compiler does not
// check the arguments against the format, so a caller must match them itself.
QZStatus msg(QZJnl *j, uint32_t severity, const char32_t *format, ...) {
    va_list args;
    va_start(args, format);
    QZStatus st = j->MessageToJnl(j, severity, format, 0, args);
    va_end(args);
    return st;
}

// The arguments after code are the inserts of the message text, such as the 10 in "within 10
// seconds".
QZStatus status(QZJnl *j, uint32_t severity, int64_t code, ...) {
    va_list args;
    va_start(args, code);
    QZStatus st = j->StatusToJnl(j, severity, code, args);
    va_end(args);
    return st;
}

QZStatus statusBuf(QZJnl *j, std::u32string *out, uint64_t capacity, int64_t code, ...) {
    // The '#' fill and the start length of 77 make a bad result visible: if the call left length
    // alone, the substr below would return filler characters and the text comparison would fail.
    std::u32string buf(capacity + 1, U'#');
    uint64_t length = 77;
    va_list args;
    va_start(args, code);
    QZStatus st = j->StatusToBuf(j, code, &buf[0], capacity, &length, args);
    va_end(args);
    *out = buf.substr(0, length);
    return st;
}

QZStatus messageBuf(QZJnl *j, std::u32string *out, uint64_t capacity, const char32_t *format, ...) {
    // Prepared as in statusBuf, with one spare character and a length that the call has to
    // overwrite.
    std::u32string buf(capacity + 1, U'#');
    uint64_t length = 77;
    va_list args;
    va_start(args, format);
    QZStatus st = j->MessageToBuf(j, format, 0, &buf[0], capacity, &length, args);
    va_end(args);
    *out = buf.substr(0, length);
    return st;
}

// Passes value and object on and zeroes the remaining arguments. The const_cast lets tests hand
// over string literals, because Config takes a plain void pointer.
QZStatus config(QZJnl *j, uint32_t code, uint64_t value, const void *object) {
    return j->Config(j, code, value, const_cast<void *>(object), 0, 0, 0, 0, 0);
}

// Empties the journal and returns its lines, oldest first. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<std::u32string> drain(QZJnl *j) {
    Sink sink;
    EXPECT_EQ(config(j, QZ_JNL_CFG_SINK, 0, &sink.head), QZ_OK);
    EXPECT_EQ(j->Flush(j), QZ_OK);
    // The sink is a local variable, so it has to be taken out of the journal before this function
    // returns.
    EXPECT_EQ(config(j, QZ_JNL_CFG_SINK, 0, nullptr), QZ_OK);
    return sink.lines;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
        // Drops text that an earlier test may have left, since tests compare the whole captured
        // text.
        qzmkMemoryAppenderClear();
    }
    void TearDown() override {
        // Journals go before the handle they were created from.
        for (QZJnl *j : made) j->Destroy(j);
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
        qzmkTestDestroy(h);
    }
    // Creates a journal that TearDown destroys. A test that destroys its journal itself must call
    // qzJnlCreate directly, or the journal would be destroyed twice. With maxLines 0 a journal
    // still keeps at least the 800 lines of the concurrency test.
    QZJnl *make(uint64_t maxLines = 0, uint32_t attributes = 0) {
        QZJnlParms parms;
        std::memset(&parms, 0, sizeof parms);
        parms.maxLines = maxLines;
        parms.attributes = attributes;
        QZJnl *j = h->qzJnlCreate(h, &parms, 0, U"test journal");
        if (j != nullptr) made.push_back(j);
        return j;
    }

    QZHandle *h = nullptr;
    std::vector<QZJnl *> made;
};

TEST_F(JournalTest, FlushReplaysLinesIntoTheSinkAndClears) {
    QZJnl *j = make();
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->magic, QZ_MAGIC_NEVO);
    EXPECT_EQ(j->HasData(j), 0);
    EXPECT_EQ(msg(j, QZ_SEV_ERROR, U"first %d", 1), QZ_OK);
    EXPECT_EQ(status(j, QZ_SEV_WARNING, 0x8B3FF067, 10), QZ_OK);
    // An empty message still counts as a line, hence three lines below.
    EXPECT_EQ(msg(j, QZ_SEV_NOTE, U""), QZ_OK);
    EXPECT_EQ(j->HasData(j), 1);

    std::vector<std::u32string> lines = drain(j);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0] == U"first 1");
    EXPECT_TRUE(lines[1] == U"Not every worker ended within 10 seconds.");
    EXPECT_TRUE(lines[2].empty());
    EXPECT_EQ(j->HasData(j), 0);
    // A second replay brings nothing, which shows that Flush removed the lines instead of copying
    // them.
    EXPECT_TRUE(drain(j).empty());

    // Without a sink a Flush only empties the journal.
    msg(j, QZ_SEV_ERROR, U"dropped");
    EXPECT_EQ(j->Flush(j), QZ_OK);
    EXPECT_EQ(j->HasData(j), 0);

    // A sink's failure is reported; the lines are gone all the same.
    Sink failing;
    failing.answer = QZ_E_INVALID;
    msg(j, QZ_SEV_ERROR, U"a");
    msg(j, QZ_SEV_ERROR, U"b");
    // The sink is set by hand because drain expects Flush to succeed.
    config(j, QZ_JNL_CFG_SINK, 0, &failing.head);
    EXPECT_EQ(j->Flush(j), QZ_E_INVALID);
    // Both lines were offered although the sink had already refused the first.
    EXPECT_EQ(failing.lines.size(), 2u);
    EXPECT_EQ(j->HasData(j), 0);
}

TEST_F(JournalTest, LinesAreBoundedOldestFirstOut) {
    QZJnl *j = make(3);
    for (int i = 0; i < 5; ++i) msg(j, QZ_SEV_NOTE, U"line %d", i);
    std::vector<std::u32string> lines = drain(j);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0] == U"line 2");
    EXPECT_TRUE(lines[2] == U"line 4");
}

TEST_F(JournalTest, RoutedJournalWritesToItsLogger) {
    qzmkMemoryAppenderAttach("Jr");
    QZLoggerFactory *f = h->loggerFactory;
    QZLogger *l = f->getLogger(f, "Jr.route");
    // Opened to the lowest level so that the INFO lines below are not filtered out.
    ASSERT_EQ(l->ops->setLevel(l, QZ_LOG_TRACE), QZ_OK);

    QZJnl *j = make();
    ASSERT_EQ(config(j, QZ_JNL_CFG_LOGGER, 0, U"Jr.route"), QZ_OK);
    msg(j, QZ_SEV_ERROR, U"e %s", U"one");
    msg(j, QZ_SEV_WARNING, U"w");
    msg(j, QZ_SEV_NOTE, U"n");
    // Plain and note severities both arrive as INFO, and a status is logged as its message text.
    status(j, QZ_SEV_PLAIN, QZ_E_NOMEM);
    EXPECT_EQ(memoryText(),
              "ERROR Jr.route - e one\n"
              "WARN Jr.route - w\n"
              "INFO Jr.route - n\n"
              "INFO Jr.route - Out of memory.");
    EXPECT_EQ(drain(j).size(), 4u);  // the journal keeps its lines too

    // The logger's level still decides.
    qzmkMemoryAppenderClear();
    l->ops->setLevel(l, QZ_LOG_ERROR);
    msg(j, QZ_SEV_WARNING, U"quiet");
    msg(j, QZ_SEV_ERROR, U"loud");
    EXPECT_EQ(memoryText(), "ERROR Jr.route - loud");

    // Routing can be removed.
    qzmkMemoryAppenderClear();
    ASSERT_EQ(config(j, QZ_JNL_CFG_LOGGER, 0, nullptr), QZ_OK);
    msg(j, QZ_SEV_ERROR, U"unrouted");
    EXPECT_EQ(memoryText(), "");
}

TEST_F(JournalTest, TeeCopiesLaterMessages) {
    QZJnl *j = make();
    QZJnl *k = make();
    msg(j, QZ_SEV_NOTE, U"before");
    ASSERT_EQ(j->Tee(j, k, 0), QZ_OK);
    ASSERT_EQ(j->Tee(j, k, 0), QZ_OK);  // once only
    // Only this message reaches k: "before" came ahead of the tee, and setting the same tee twice
    // does not double the copy.
    msg(j, QZ_SEV_NOTE, U"after");
    std::vector<std::u32string> copied = drain(k);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_TRUE(copied[0] == U"after");
    EXPECT_EQ(drain(j).size(), 2u);

    EXPECT_EQ(j->Tee(j, j, 0), QZ_E_INVALID);
    // A cycle of tees ends.
    ASSERT_EQ(k->Tee(k, j, 0), QZ_OK);
    // Now j copies to k and k copies to j; the call has to return instead of passing the message
    // round forever.
    EXPECT_EQ(msg(j, QZ_SEV_NOTE, U"round"), QZ_OK);
    // At least the original line is there; whether the copy coming back is kept too is left open.
    EXPECT_GE(drain(j).size(), 1u);
    // Empties k, so that the HasData check at the end sees only what arrives after the tees are
    // gone.
    drain(k);

    ASSERT_EQ(j->Tee(j, nullptr, 0), QZ_OK);  // removes every tee
    msg(j, QZ_SEV_NOTE, U"alone");
    EXPECT_EQ(k->HasData(k), 0);
}

TEST_F(JournalTest, DestroyedTeeTargetIsSafe) {
    QZJnl *j = make();
    QZJnlParms parms;
    std::memset(&parms, 0, sizeof parms);
    // Not made through make(), because this test destroys k itself.
    QZJnl *k = h->qzJnlCreate(h, &parms, 0, U"short-lived");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(j->Tee(j, k, 0), QZ_OK);
    uint64_t live = qzmkLiveObjects();
    ASSERT_EQ(k->Destroy(k), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), live - 1);
    // The tee to k was never removed by j, so this write must cope with a target that no longer
    // exists.
    EXPECT_EQ(msg(j, QZ_SEV_ERROR, U"still fine"), QZ_OK);
    EXPECT_EQ(drain(j).size(), 1u);
}

TEST_F(JournalTest, ConcatAppendsOrMovesLines) {
    QZJnl *j = make();
    QZJnl *k = make();
    msg(j, QZ_SEV_NOTE, U"j1");
    msg(k, QZ_SEV_NOTE, U"k1");
    msg(k, QZ_SEV_NOTE, U"k2");
    ASSERT_EQ(j->Concat(j, k, 0), QZ_OK);
    EXPECT_EQ(k->HasData(k), 1);
    // Flag 0 copied k1 and k2 and left them in k; flag 1 appends them again and empties k. The
    // result is j1, k1, k2, k1, k2.
    ASSERT_EQ(j->Concat(j, k, 1), QZ_OK);
    EXPECT_EQ(k->HasData(k), 0);
    std::vector<std::u32string> lines = drain(j);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0] == U"j1" && lines[1] == U"k1" && lines[4] == U"k2");
    EXPECT_EQ(j->Concat(j, nullptr, 0), QZ_E_INVALID);
}

TEST_F(JournalTest, RendersIntoBuffersWithoutStoring) {
    QZJnl *j = make();
    std::u32string text;
    EXPECT_EQ(statusBuf(j, &text, 256, 0x8B3FF00C, U"exeLock"), QZ_OK);
    EXPECT_TRUE(text == U"Lock exeLock could not be created.");
    // A code without a message text falls back to its hexadecimal value.
    EXPECT_EQ(statusBuf(j, &text, 256, 0x0BADC0DE), QZ_OK);
    EXPECT_TRUE(text == U"status 0x0BADC0DE");
    // Capacity 4 yields three characters of text and a status that reports the cut.
    EXPECT_EQ(statusBuf(j, &text, 4, QZ_E_NOMEM), QZ_NLS_CUT);
    EXPECT_TRUE(text == U"Out");
    EXPECT_EQ(messageBuf(j, &text, 64, U"%s-%d", U"a", 1), QZ_OK);
    EXPECT_TRUE(text == U"a-1");
    EXPECT_EQ(j->HasData(j), 0);
    uint64_t length = 5;
    // A missing buffer is refused and length goes from 5 to 0, so a caller cannot take the old
    // value for a result.
    EXPECT_EQ(j->MessageToBuf(j, U"x", 0, nullptr, 10, &length, nullptr), QZ_E_INVALID);
    EXPECT_EQ(length, 0u);
}

TEST_F(JournalTest, ConfigLocaleAndOtherSlots) {
    QZJnl *j = make();
    EXPECT_EQ(j->GetLocale(j), nullptr);
    // The locale travels in the value argument, not in object. The number is only compared here,
    // never used as an address.
    EXPECT_EQ(config(j, QZ_JNL_CFG_LOCALE, 0x1234, nullptr), QZ_OK);
    EXPECT_EQ(j->GetLocale(j), reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(config(j, 0x40000, 1, nullptr), QZ_OK);  // unknown codes are accepted
    EXPECT_EQ(j->RegisterJnlP(j, nullptr), QZ_E_UNSUPPORTED);
    EXPECT_NE(h->defaultJournal, nullptr);
}

TEST_F(JournalTest, CreationCanBeMadeToFailAndIsCounted) {
    uint64_t live = qzmkLiveObjects();
    qzmkFailCreateAt(1);
    QZJnlParms parms;
    std::memset(&parms, 0, sizeof parms);
    EXPECT_EQ(h->qzJnlCreate(h, &parms, 0, U"doomed"), nullptr);
    // Switched off again before the next creation, which has to succeed.
    qzmkFailCreateAt(0);
    // Null parameters and a null name are accepted.
    QZJnl *j = h->qzJnlCreate(h, nullptr, 0, nullptr);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(qzmkLiveObjects(), live + 1);
    EXPECT_EQ(j->Destroy(j), QZ_OK);
    EXPECT_EQ(qzmkLiveObjects(), live);
}

TEST_F(JournalTest, ConcurrentWritersLoseNothing) {
    QZJnl *j = make();
    const int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([j, t] {
            for (int i = 0; i < kEach; ++i) msg(j, QZ_SEV_NOTE, U"%d:%d", t, i);
        });
    }
    // Joined before the drain, so that all 800 lines are written when they are counted.
    for (auto &th : threads) th.join();
    EXPECT_EQ(drain(j).size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(JournalTest, UnlockedJournalWorksForOneThread) {
    // Attribute 1 is used here from a single thread only.
    QZJnl *j = make(0, 1);
    msg(j, QZ_SEV_NOTE, U"solo");
    std::vector<std::u32string> lines = drain(j);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0] == U"solo");
}

}  // namespace
