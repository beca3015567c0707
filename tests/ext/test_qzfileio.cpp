// File journals made through the kernel handle with the I/O extension
// "qzfileio", and the extension's own outputs, read back from kernel memory.
#include <qzext_fileio.h>

#include <thread>
#include <vector>

#include "ext_test.h"

namespace {

std::string fileText(QZHandle *h, const char *name) {
    size_t n = qzmkFileText(h, name, nullptr, 0);
    if (n == SIZE_MAX) return "<none>";
    std::string s(n + 1, '\0');
    qzmkFileText(h, name, &s[0], s.size());
    s.resize(n);
    return s;
}

// The journal's slot takes a va_list, so this turns plain arguments into one. Callers pass
// integers as int64_t even for %d, and a bare int would not match that.
QZStatus messageToJnl(QZJnl *j, uint32_t severity, const QZChar *format, ...) {
    va_list ap;
    va_start(ap, format);
    QZStatus st = j->MessageToJnl(j, severity, format, 0, ap);
    va_end(ap);
    return st;
}

QZStatus statusToJnl(QZJnl *j, int64_t status, ...) {
    va_list ap;
    va_start(ap, status);
    QZStatus st = j->StatusToJnl(j, QZ_SEV_ERROR, status, ap);
    va_end(ap);
    return st;
}

// The blocks that callers hand to qzJnlCreateFile.
struct Blocks {
    QZFioParms fio{};
    QZIOArgs io{};
    Blocks(const QZChar *output, int64_t outputLength, uint32_t mode = QZFIO_MODE_WRITE, uint64_t buffer = 1024,
           const QZChar *extension = U"qzfileio") {
        fio.output = output;
        fio.outputLength = outputLength;
        fio.mode = mode;
        fio.bufferChars = buffer;
        io.extension = extension;
        // Fixed at the length of "qzfileio", so another name passed to the constructor must have
        // eight characters too.
        io.extensionLength = 8;
        // This points into the same object. A copied Blocks would still refer to the fio of the
        // first one, so pass it by reference and keep it alive during the create call.
        io.parms = &fio;
    }
};

class FileJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = extKernel();
        ASSERT_NE(h, nullptr);
        // Counted after the kernel has been fetched, so that its own objects are part of the
        // baseline and TearDown sees just what the test left.
        liveBefore = qzmkLiveObjects();
    }
    void TearDown() override {
        // A live journal holds its extension loaded, so each test must have destroyed its journals
        // by the time it ends.
        EXPECT_EQ(qzmkExtensionLoadCount(h, "qzfileio"), 0u) << "a journal kept its extension";
        EXPECT_EQ(qzmkLiveObjects(), liveBefore) << "kernel objects left behind";
    }
    QZFileJnl *create(const Blocks &b, const char *name = "test") {
        return reinterpret_cast<QZFileJnl *>(h->qzJnlCreateFile(h, &b.io, 0, 0, name));
    }

    QZHandle *h = nullptr;
    uint64_t liveBefore = 0;
};

TEST_F(FileJournalTest, WritesLinesThroughBufferFlushAndDestroy) {
    Blocks b(U"vx_trace", 8);
    QZFileJnl *f = create(b, "vx_trace");
    ASSERT_NE(f, nullptr);
    QZJnl *j = &f->jnl;
    EXPECT_EQ(j->magic, QZ_MAGIC_NEVO);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qzfileio"), 1u);
    EXPECT_EQ(fileText(h, "vx_trace"), "") << "opening for writing makes an empty output";
    EXPECT_EQ(j->HasData(j), 0u);

    EXPECT_EQ(f->Write(f, U"    Count", 9, QZFIO_WRITE_EOL), QZ_OK);
    EXPECT_EQ(f->Write(f, U"ab", 2, 0), QZ_OK);
    EXPECT_EQ(f->Write(f, U"c\u00e9", 2, QZFIO_WRITE_EOL), QZ_OK);
    EXPECT_EQ(j->HasData(j), 1u);
    EXPECT_EQ(fileText(h, "vx_trace"), "") << "short text stays in the buffer until a flush";
    EXPECT_EQ(j->Flush(j), QZ_OK);
    EXPECT_EQ(fileText(h, "vx_trace"), "    Count\nabc\u00e9\n");

    EXPECT_EQ(messageToJnl(j, QZ_SEV_PLAIN, U"%d items of %s", int64_t(3), U"x"), QZ_OK);
    EXPECT_EQ(statusToJnl(j, int64_t(0x803fc002)), QZ_OK);
    EXPECT_EQ(j->Destroy(j), QZ_OK);
    std::string text = fileText(h, "vx_trace");
    EXPECT_EQ(text.rfind("    Count\nabc\u00e9\n3 items of x\n", 0), 0u) << text;
    // The wording of the status message is not fixed here, so the test asks for the known lines as
    // a prefix and then for more than one further character, which rules out a bare newline.
    EXPECT_GT(text.size(), std::string("    Count\nabc\u00e9\n3 items of x\n").size() + 1);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(FileJournalTest, FullBufferGoesOutBeforeFlush) {
    Blocks b(U"long_out", 8, QZFIO_MODE_WRITE, 16);
    QZFileJnl *f = create(b);
    ASSERT_NE(f, nullptr);
    std::u32string line(40, U'x');
    EXPECT_EQ(f->Write(f, line.data(), line.size(), QZFIO_WRITE_EOL), QZ_OK);
    EXPECT_EQ(fileText(h, "long_out"), std::string(32, 'x')) << "two full buffers of 16";
    // Of the 40 characters, 32 went out in two buffers. The other 8 and the newline are still
    // held, and Destroy has to write them.
    EXPECT_EQ(f->jnl.Destroy(&f->jnl), QZ_OK);
    EXPECT_EQ(fileText(h, "long_out"), std::string(40, 'x') + "\n");
}

TEST_F(FileJournalTest, WriteModeReplacesAndAppendModeKeeps) {
    struct Case {
        uint32_t mode;
        const char *expect;
    } cases[] = {{QZFIO_MODE_WRITE, "one\n"}, {QZFIO_MODE_APPEND, "one\ntwo\n"}, {QZFIO_MODE_WRITE, "three\n"}};
    const QZChar *texts[] = {U"one", U"two", U"three"};
    // The rounds build on each other through the one output name: the second appends to what the
    // first left, and the third replaces both. Reordering the cases changes the expected texts.
    for (size_t i = 0; i < 3; ++i) {
        Blocks b(U"mw_code", 7, cases[i].mode);
        QZFileJnl *f = create(b, "mw_code");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Write(f, texts[i], std::char_traits<char32_t>::length(texts[i]), QZFIO_WRITE_EOL), QZ_OK);
        EXPECT_EQ(f->jnl.Destroy(&f->jnl), QZ_OK);
        EXPECT_EQ(fileText(h, "mw_code"), cases[i].expect) << "case " << i;
    }
}

TEST_F(FileJournalTest, RefusesBadBlocksAndLeavesNothingLoaded) {
    QZFioParms good{};
    good.output = U"out";
    good.outputLength = 3;
    good.mode = QZFIO_MODE_WRITE;
    struct Case {
        const char *what;
        QZIOArgs io;
        QZFioParms fio;
        bool noParms;
    };
    QZFioParms badMode = good, noName = good, emptyName = good;
    badMode.mode = 7;
    noName.output = nullptr;
    emptyName.output = U"";
    emptyName.outputLength = 0;
    std::vector<Case> cases = {
        {"no extension name", {nullptr, 0, nullptr, {0, 0}}, good, false},
        {"extension not found", {U"nosuchio", 8, nullptr, {0, 0}}, good, false},
        {"an extension without files", {U"qzstring", 8, nullptr, {0, 0}}, good, false},
        {"a name with a path", {U"../qzfileio", 11, nullptr, {0, 0}}, good, false},
        {"no fioparms", {U"qzfileio", 8, nullptr, {0, 0}}, good, true},
        {"bad mode", {U"qzfileio", 8, nullptr, {0, 0}}, badMode, false},
        {"no output name", {U"qzfileio", 8, nullptr, {0, 0}}, noName, false},
        {"empty output name", {U"qzfileio", 8, nullptr, {0, 0}}, emptyName, false},
    };
    for (Case &c : cases) {
        // The pointer is set here and not in the table, because the entries are copied into the
        // vector and a pointer taken earlier would refer to the wrong fio.
        if (!c.noParms) c.io.parms = &c.fio;
        EXPECT_EQ(h->qzJnlCreateFile(h, &c.io, 0, 0, "x"), nullptr) << c.what;
        // Some blocks can be refused only after an extension was found, so the counts show that a
        // refusal also gives the extension back.
        EXPECT_EQ(qzmkExtensionLoadCount(h, "qzfileio"), 0u) << c.what;
        EXPECT_EQ(qzmkExtensionLoadCount(h, "qzstring"), 0u) << c.what;
    }
    EXPECT_EQ(h->qzJnlCreateFile(h, nullptr, 0, 0, "x"), nullptr);
    // The bad-mode case names this output, and being refused it must not have created it.
    EXPECT_EQ(fileText(h, "out"), "<none>");
}

TEST_F(FileJournalTest, ConcurrentWritersKeepWholeLines) {
    Blocks b(U"shared_out", 10, QZFIO_MODE_WRITE, 64);
    QZFileJnl *f = create(b);
    ASSERT_NE(f, nullptr);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([f, t] {
            for (int i = 0; i < kLines; ++i) messageToJnl(&f->jnl, QZ_SEV_PLAIN, U"thread %d line %d", int64_t(t), int64_t(i));
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(f->jnl.Destroy(&f->jnl), QZ_OK);
    std::string text = fileText(h, "shared_out");
    size_t lines = 0, pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1, ++lines)
        EXPECT_EQ(text.compare(pos, 7, "thread "), 0) << text.substr(pos, nl - pos);
    EXPECT_EQ(lines, size_t(kThreads * kLines));
    // After the loop pos stands behind the last newline, so equality means that no unfinished line
    // trails the 4 * 200 = 800 whole ones.
    EXPECT_EQ(pos, text.size());
}

TEST_F(FileJournalTest, UnsupportedSlotsSayNotSupported) {
    Blocks b(U"slots_out", 9);
    QZFileJnl *f = create(b);
    ASSERT_NE(f, nullptr);
    QZJnl *j = &f->jnl;
    EXPECT_EQ(j->Concat(j, nullptr, 0), QZ_E_UNSUPPORTED);
    EXPECT_EQ(j->Tee(j, nullptr, 0), QZ_E_UNSUPPORTED);
    EXPECT_EQ(j->Config(j, QZ_JNL_CFG_SINK, 0, nullptr, 0, 0, 0, 0, 0), QZ_E_UNSUPPORTED);
    EXPECT_EQ(j->RegisterJnlP(j, nullptr), QZ_E_UNSUPPORTED);
    // Null text with a length of 3 is refused before anything is buffered, which is why the output
    // is still empty after Destroy.
    EXPECT_EQ(f->Write(f, nullptr, 3, 0), QZ_E_INVALID);
    EXPECT_EQ(j->Destroy(j), QZ_OK);
    EXPECT_EQ(fileText(h, "slots_out"), "");
}

// The extension used directly, as the kernel uses it.
class FileIOExtTest : public ExtFixture<QZExtFileIO> {
protected:
    FileIOExtTest() : ExtFixture(U"qzfileio") {}
};

TEST_F(FileIOExtTest, OpensWritesAndClosesTerminatedNames) {
    QZFioParms p{};
    p.output = U"direct_out";  // length up to the terminator
    p.mode = QZFIO_MODE_APPEND;
    QZFioFile *file = ext->qzfioOpen(ext, &p);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fileText(h, "direct_out"), "");
    EXPECT_EQ(file->HasData(file), 0u);
    // Empty text with the end-of-line flag still writes a newline, the first character of the
    // final "\nz".
    EXPECT_EQ(file->Write(file, U"", 0, QZFIO_WRITE_EOL), QZ_OK);
    EXPECT_EQ(file->Write(file, U"z", 1, 0), QZ_OK);
    // Although bufferChars was left at 0, the text is held back and reported as pending until
    // Close writes it.
    EXPECT_EQ(file->HasData(file), 1u);
    EXPECT_EQ(file->Close(file), QZ_OK);
    EXPECT_EQ(fileText(h, "direct_out"), "\nz");
    // A file left open goes with the record.
    EXPECT_NE(ext->qzfioOpen(ext, &p), nullptr);
}

}  // namespace
