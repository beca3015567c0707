// Loggers of the kernel's logging facility: names, level precedence, writing
// through log4cxx and configuration files.
#include <gtest/gtest.h>

#include <qzkernel.h>
#include <qzmk_test.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns the captured text without its terminator; n is the length without it, so the buffer is
// one byte larger.
std::string memoryText() {
    size_t n = qzmkMemoryAppenderText(nullptr, 0);
    std::string s(n + 1, '\0');
    qzmkMemoryAppenderText(&s[0], s.size());
    s.resize(n);
    return s;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = qzmkTestBoot();
        ASSERT_NE(h, nullptr);
        // Taken from the handle and valid only as long as it, so TearDown destroys just the
        // handle.
        f = h->loggerFactory;
        ASSERT_NE(f, nullptr);
        qzmkMemoryAppenderClear();
    }
    void TearDown() override {
        // Detached before clearing, so no later record can put text back.
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
        qzmkTestDestroy(h);
    }

    QZLogger *get(const char *name) { return f->getLogger(f, name); }

    // Variadic front for the capture operation. The tests pass one returned text to several log
    // calls, so log must leave it usable.
    static QZText *capture(QZLogger *l, int64_t code, ...) {
        va_list args;
        va_start(args, code);
        QZText *t = l->ops->capture(l, code, args);
        va_end(args);
        return t;
    }
    // The same for a format string; the two zeros are passed on unchanged.
    static QZText *render(QZLogger *l, const char32_t *format, ...) {
        va_list args;
        va_start(args, format);
        QZText *t = l->ops->render(l, 0, format, 0, args);
        va_end(args);
        return t;
    }
    // The level test every call site makes.
    static bool levelOn(QZLogger *l, uint32_t level) {
        // Zero means "not set", so the nearest setting decides first and the call into the logger
        // is made only when neither field is set. The comparison includes the level itself: a
        // logger at ERROR passes ERROR.
        if (l->ownLevel != 0) return level >= l->ownLevel;
        if (l->inheritedLevel != 0) return level >= l->inheritedLevel;
        return l->ops->isEnabled(l, level) != 0;
    }

    QZHandle *h = nullptr;
    QZLoggerFactory *f = nullptr;
};

TEST_F(LoggerTest, SameNameGivesSameObject) {
    QZLogger *a = get("App.qz.KIV");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(get("App.qz.KIV"), a);
    // The length of 10 ends the name after "App.qz.KIV", so the trailing "xyz" is ignored.
    EXPECT_EQ(f->getLoggerL(f, U"App.qz.KIVxyz", 10), a);
    // Length 0 means that the name runs to its terminator.
    EXPECT_EQ(f->getLoggerL(f, U"App.qz.KIV", 0), a);
    EXPECT_NE(get("App.qz.KIV.CodeGen"), a);
    EXPECT_NE(f->getRootLogger(f), a);
    EXPECT_EQ(get(nullptr), nullptr);
}

TEST_F(LoggerTest, OwnLevelThenInheritedThenRoot) {
    QZLogger *parent = get("Lvl.a");
    QZLogger *child = get("Lvl.a.b");
    QZLogger *grandchild = get("Lvl.a.b.c");
    QZLogger *own = get("Lvl.a.x");
    QZLogger *underOwn = get("Lvl.a.x.y");
    // Both fields are 0 while no ancestor below the root has a level; the root's own level is not
    // copied into them.
    EXPECT_EQ(child->ownLevel, 0u);
    EXPECT_EQ(child->inheritedLevel, 0u);

    // Set before the parent's level, to show that a later change further up does not override a
    // nearer one.
    ASSERT_EQ(own->ops->setLevel(own, QZ_LOG_ERROR), QZ_OK);
    ASSERT_EQ(parent->ops->setLevel(parent, QZ_LOG_INFO), QZ_OK);
    EXPECT_EQ(parent->ownLevel, QZ_LOG_INFO);
    EXPECT_EQ(child->inheritedLevel, QZ_LOG_INFO);
    EXPECT_EQ(grandchild->inheritedLevel, QZ_LOG_INFO);
    EXPECT_EQ(own->ownLevel, QZ_LOG_ERROR);
    EXPECT_EQ(underOwn->inheritedLevel, QZ_LOG_ERROR);  // nearest own level wins

    // A change on the parent reaches the descendants without a level between.
    ASSERT_EQ(parent->ops->setLevel(parent, QZ_LOG_DEBUG), QZ_OK);
    EXPECT_EQ(child->inheritedLevel, QZ_LOG_DEBUG);
    EXPECT_EQ(grandchild->inheritedLevel, QZ_LOG_DEBUG);
    EXPECT_EQ(underOwn->inheritedLevel, QZ_LOG_ERROR);
    EXPECT_EQ(get("Lvl.a.later")->inheritedLevel, QZ_LOG_DEBUG);  // made after the change

    // Own level 6: level 7 passes, level 5 does not, isEnabled agrees.
    EXPECT_TRUE(levelOn(own, QZ_LOG_FATAL));
    EXPECT_FALSE(levelOn(own, QZ_LOG_WARN));
    EXPECT_EQ(own->ops->isEnabled(own, QZ_LOG_WARN), 0);
    EXPECT_TRUE(levelOn(child, QZ_LOG_DEBUG));
    EXPECT_FALSE(levelOn(child, QZ_LOG_TRACE));

    // Unsetting the parent leaves the child on the root's level (WARN by default).
    ASSERT_EQ(parent->ops->setLevel(parent, 0), QZ_OK);
    EXPECT_EQ(parent->ownLevel, 0u);
    // The field returns to 0 instead of taking the root's level, so the two checks below go
    // through isEnabled.
    EXPECT_EQ(child->inheritedLevel, 0u);
    EXPECT_TRUE(levelOn(child, QZ_LOG_WARN));
    EXPECT_FALSE(levelOn(child, QZ_LOG_INFO));

    QZLogger *root = f->getRootLogger(f);
    // The child has no level of its own or from a parent, so it follows the root down to TRACE.
    ASSERT_EQ(root->ops->setLevel(root, QZ_LOG_TRACE), QZ_OK);
    EXPECT_TRUE(levelOn(child, QZ_LOG_TRACE));

    EXPECT_EQ(root->ops->setLevel(root, 0), QZ_E_INVALID);   // the root always has a level
    // Neither 1 nor 99 is accepted as a level, and both are refused on an ordinary logger too.
    EXPECT_EQ(child->ops->setLevel(child, 1), QZ_E_INVALID);
    EXPECT_EQ(child->ops->setLevel(child, 99), QZ_E_INVALID);
}

TEST_F(LoggerTest, CapturedAndRenderedTextsReachTheAppender) {
    qzmkMemoryAppenderAttach("Mem");
    QZLogger *l = get("Mem.svc");
    ASSERT_EQ(l->ops->setLevel(l, QZ_LOG_INFO), QZ_OK);

    // The 8 is the insert that shows up in "runs 8 worker threads".
    QZText *captured = capture(l, 0x8B3FF011, 8);
    ASSERT_NE(captured, nullptr);
    // Line number and file name are handed over but do not appear in the captured text compared
    // below.
    EXPECT_EQ(l->ops->log(l, QZ_LOG_ERROR, 0, 0, 0, "123", "/src/qzsf.cpp", QZ_CEI_QZCHAR, nullptr, captured),
              QZ_OK);
    QZText *rendered = render(l, U"x=%d h\u00e9", 5);
    // Both texts are given and the rendered one wins: the output has "x=5", not the captured
    // sentence a second time.
    EXPECT_EQ(l->ops->log(l, QZ_LOG_INFO, 0, 0, 0, "7", "f.cpp", QZ_CEI_QZCHAR, rendered, captured), QZ_OK);
    // Below the logger's level, or without a text: nothing is written.
    EXPECT_EQ(l->ops->log(l, QZ_LOG_DEBUG, 0, 0, 0, "8", "f.cpp", QZ_CEI_QZCHAR, rendered, nullptr), QZ_OK);
    EXPECT_EQ(l->ops->log(l, QZ_LOG_FATAL, 0, 0, 0, "9", "f.cpp", QZ_CEI_QZCHAR, nullptr, nullptr), QZ_OK);
    QZText *status = l->ops->renderStatus(l, QZ_E_NOMEM);
    // Null line and file are accepted.
    EXPECT_EQ(l->ops->log(l, QZ_LOG_WARN, 0, 0, 0, nullptr, nullptr, QZ_CEI_QZCHAR, status, nullptr), QZ_OK);
    // A logger outside the attached branch is not captured.
    QZLogger *other = get("Elsewhere");
    // Given the INFO level so that its record is missing only because the appender sits on "Mem",
    // not because of the level.
    other->ops->setLevel(other, QZ_LOG_INFO);
    other->ops->log(other, QZ_LOG_INFO, 0, 0, 0, "1", "f.cpp", QZ_CEI_QZCHAR, rendered, nullptr);

    // Records are separated by newlines with none after the last, and U+00E9 comes out as the two
    // UTF-8 bytes C3 A9.
    EXPECT_EQ(memoryText(),
              "ERROR Mem.svc - The service runs 8 worker threads.\n"
              "INFO Mem.svc - x=5 h\xc3\xa9\n"
              "WARN Mem.svc - Out of memory.");
}

TEST_F(LoggerTest, AnyThreadMayLog) {
    qzmkMemoryAppenderAttach("Par");
    QZLogger *l = get("Par.t");
    ASSERT_EQ(l->ops->setLevel(l, QZ_LOG_INFO), QZ_OK);
    const int kThreads = 4, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // l and t are copied into the lambda; the logger itself is shared by the four threads
        // without any lock in the test.
        threads.emplace_back([l, t] {
            for (int i = 0; i < kEach; ++i) {
                // The level is tested before rendering, so a disabled level costs no text.
                if (!levelOn(l, QZ_LOG_INFO)) continue;
                QZText *text = render(l, U"thread %d record %d", t, i);
                l->ops->log(l, QZ_LOG_INFO, 0, 0, 0, "1", "par.cpp", QZ_CEI_QZCHAR, text, nullptr);
            }
        });
    }
    for (auto &th : threads) th.join();
    std::string text = memoryText();
    // The last record has no newline, so counting starts at 1 for non-empty text: 400 records
    // contain 399 newlines.
    size_t lines = text.empty() ? 0 : 1;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
    // Looked up anywhere in the text, since the order between threads is not fixed.
    EXPECT_NE(text.find("INFO Par.t - thread 3 record 99"), std::string::npos);
}

class ConfigTest : public LoggerTest {
protected:
    void SetUp() override {
        LoggerTest::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place; the name is copied
        // only after that.
        char tmpl[] = "/tmp/qzlogcfgXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The files go first, since rmdir removes only an empty directory.
        for (const std::string &p : files) std::remove(p.c_str());
        rmdir(dir.c_str());
        LoggerTest::TearDown();
    }
    // Writes a file into the test's directory and records it for TearDown. The temporary stream
    // closes at the end of its statement, so the content is on disk before the path is returned.
    std::string write(const std::string &name, const std::string &content) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << content;
        files.push_back(path);
        return path;
    }
    QZStatus configure(const std::string &path) {
        // Widens byte by byte, which is right for ASCII paths only; the test with other names
        // builds its own wide string.
        std::u32string name(path.begin(), path.end());
        return f->Log4ZORConfigure(f, name.c_str(), static_cast<int64_t>(name.size()), U"kiv", 3);
    }

    std::string dir;
    std::vector<std::string> files;
};

TEST_F(ConfigTest, PropertiesFileSetsLevelsOfExistingAndNewLoggers) {
    QZLogger *a = get("Cfg.a");
    // Both loggers exist before the file is read, so the configuration has to reach them
    // afterwards.
    QZLogger *deep = get("Cfg.a.b.c");
    EXPECT_EQ(a->ownLevel, 0u);
    EXPECT_EQ(deep->inheritedLevel, 0u);

    std::string path = write("log.properties",
                             "log4j.rootLogger=ERROR, err\n"
                             "log4j.appender.err=org.apache.log4j.ConsoleAppender\n"
                             "log4j.appender.err.Target=System.err\n"
                             "log4j.appender.err.layout=org.apache.log4j.PatternLayout\n"
                             "log4j.appender.err.layout.ConversionPattern=%p %c - %m%n\n"
                             "log4j.logger.Cfg.a=DEBUG\n"
                             "log4j.logger.Cfg.a.b=FATAL\n");
    ASSERT_EQ(configure(path), QZ_OK);
    EXPECT_EQ(a->ownLevel, QZ_LOG_DEBUG);
    // The level comes from "Cfg.a.b", a logger this test never asks for; it is nearer than the
    // DEBUG on "Cfg.a".
    EXPECT_EQ(deep->inheritedLevel, QZ_LOG_FATAL);
    // Created after the configuration; "Cfg.a.b" is not on its path, so it takes DEBUG.
    EXPECT_EQ(get("Cfg.a.z")->inheritedLevel, QZ_LOG_DEBUG);
    EXPECT_EQ(f->getRootLogger(f)->ownLevel, QZ_LOG_ERROR);
    QZLogger *plain = get("Unconfigured");
    EXPECT_FALSE(levelOn(plain, QZ_LOG_WARN));  // the root now says ERROR
    EXPECT_TRUE(levelOn(plain, QZ_LOG_ERROR));

    // The memory appender survives a configuration that replaces the root's appenders.
    qzmkMemoryAppenderAttach("");
    ASSERT_EQ(configure(path), QZ_OK);
    QZText *t = render(a, U"after");
    a->ops->log(a, QZ_LOG_DEBUG, 0, 0, 0, "1", "c.cpp", QZ_CEI_QZCHAR, t, nullptr);
    // Exactly one record, although the configuration was applied twice.
    EXPECT_EQ(memoryText(), "DEBUG Cfg.a - after");
}

// The name arrives as QZChar text; a character beyond ASCII must reach the
// file system as UTF-8 whatever the process locale, for both file kinds.
TEST_F(ConfigTest, NamesBeyondAsciiAreRead) {
    struct Row {
        const char *onDisk;  // UTF-8
        std::u32string name;
        std::string content;
        uint32_t level;
    };
    const Row rows[] = {
        {"niveau_\xC3\xA9.properties", U"niveau_\u00E9.properties", "log4j.logger.Cfg.intl=WARN\n", QZ_LOG_WARN},
        {"\xE6\x97\xA5\xE5\xBF\x97.xml", U"\u65E5\u5FD7.xml",
         "<?xml version=\"1.0\"?>\n<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">"
         "<logger name=\"Cfg.intl\"><level value=\"TRACE\"/></logger></log4j:configuration>\n",
         QZ_LOG_TRACE},
    };
    // One logger serves both rows: it goes to WARN, then to TRACE, so the second row cannot pass
    // on what the first left behind.
    QZLogger *l = get("Cfg.intl");
    for (const Row &r : rows) {
        write(r.onDisk, r.content);
        // The directory name is ASCII, so byte-wise widening is enough; only the file name goes
        // beyond it.
        std::u32string name(dir.begin(), dir.end());
        name += U"/" + r.name;
        // The length counts characters, not UTF-8 bytes: the second file name has 6 characters but
        // 10 bytes on disk.
        ASSERT_EQ(f->Log4ZORConfigure(f, name.c_str(), static_cast<int64_t>(name.size()), U"kiv", 3), QZ_OK)
            << r.onDisk;
        EXPECT_EQ(l->ownLevel, r.level) << r.onDisk;
    }
}

TEST_F(ConfigTest, MissingOrBrokenFilesAreRefused) {
    // The first three cases only require a failure, without fixing which status it is.
    EXPECT_NE(configure(dir + "/absent.properties"), QZ_OK);
    EXPECT_NE(configure(dir), QZ_OK);  // a directory
    // The document ends inside an open tag, so it is not well-formed XML.
    EXPECT_NE(configure(write("broken.xml", "<log4j:configuration><logger name=\"x\"")), QZ_OK);
    EXPECT_EQ(f->Log4ZORConfigure(f, nullptr, 0, nullptr, 0), QZ_E_INVALID);
}

}  // namespace
