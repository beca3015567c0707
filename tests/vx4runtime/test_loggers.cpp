// The run-time logger table, the piecewise line formatter and the timer
// line, written through the kernel's logging facility.
#include "vx4rt_fixture.h"

#include <qzmk_test.h>

#include <cstdarg>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

const char kLog[] = "App.TableServices.VX4.Runtime.Log";

class Vx4Loggers : public ::testing::Test {
protected:
    void SetUp() override {
        qzmkMemoryAppenderClear();
        qzmkMemoryAppenderAttach("App.TableServices");
        log = qzed_getLogger(&program.env, QZED_LOGGER_ERRORS);
        ASSERT_NE(log, nullptr);
        ASSERT_EQ(log->ops->setLevel(log, QZ_LOG_INFO), QZ_OK);
    }
    void TearDown() override {
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
    }
    // What generated code does: hands its own argument list on.
    int32_t l4z(uint32_t level, int32_t position, const char *format, ...) {
        va_list args;
        va_start(args, format);
        int32_t r = qzed_l4z_VA(&program.env, log, level, line, position, format, &args);
        va_end(args);
        return r;
    }
    static std::string lineOf(const std::string &text) { return std::string("INFO ") + kLog + " - " + text; }

    Vx4Program program;
    QZLogger *log = nullptr;
    QZChar line[QZED_LINE_CAPACITY];
};

TEST_F(Vx4Loggers, TheTableHoldsTheRootAndTheNamedLoggers) {
    QZLoggerFactory *f = vx4Kernel()->loggerFactory;
    EXPECT_EQ(qzed_getRootLogger(&program.env), f->getRootLogger(f));
    for (int32_t i = 1; i < QZED_LOGGER_COUNT; ++i) {
        SCOPED_TRACE(i);
        const char *name = qzed_LoggerName(i);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).rfind("App.TableServices.", 0), 0u);
        EXPECT_EQ(qzed_getLogger(&program.env, i), f->getLogger(f, name));
    }
    EXPECT_STREQ(qzed_LoggerName(QZED_LOGGER_SQL), "App.TableServices.VX4.Runtime.SQL");
    EXPECT_STREQ(qzed_LoggerName(QZED_LOGGER_TIMING), "App.TableServices.VX4.Runtime.Timing");
    EXPECT_STREQ(qzed_LoggerName(QZED_LOGGER_PUT), "App.TableServices.VX4.Runtime.Put");
    EXPECT_STREQ(qzed_LoggerName(QZED_LOGGER_ERRORS), kLog);
    EXPECT_STREQ(qzed_LoggerName(36), "App.TableServices.qzeds.qzedset.any");
    EXPECT_EQ(qzed_LoggerName(37), nullptr);
    EXPECT_EQ(qzed_getLogger(nullptr, QZED_LOGGER_ERRORS), nullptr);
    EXPECT_EQ(qzed_getLogger(&program.env, 37), nullptr);
    EXPECT_EQ(qzed_getLogger(&program.env, -1), nullptr);
}

TEST_F(Vx4Loggers, LinesAreBuiltPieceByPieceAndLoggedAtTheirNewline) {
    struct Case {
        const char *format;
        int value;
        int32_t position;      // answered
        const char *logged;    // the captured records, "" none
    } cases[] = {
        {"x=%d\n", 42, 0, "x=42"},
        {"x=%d", 42, 4, ""},
        {"h=%x\n", 42, 0, "h=0x0000002a"},
        {"a%qb%%c\n", 0, 0, "abc"},       // unknown directives and %% write nothing
        {"tail %", 0, 5, ""},             // a lone % at the end too
        {"one\ntwo\n", 0, 0, "one|two"},  // every newline ends a line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        qzmkMemoryAppenderClear();
        EXPECT_EQ(l4z(QZ_LOG_INFO, 0, c.format, c.value), c.position);
        std::string expect;
        std::string logged = c.logged;
        for (size_t start = 0; !logged.empty() && start <= logged.size();) {
            size_t bar = logged.find('|', start);
            if (bar == std::string::npos) bar = logged.size();
            if (!expect.empty()) expect += '\n';
            expect += lineOf(logged.substr(start, bar - start));
            start = bar + 1;
        }
        EXPECT_EQ(vx4Captured(), expect);
    }
    // Pieces of one line across calls; below the level the line is dropped but ended.
    qzmkMemoryAppenderClear();
    int32_t pos = l4z(QZ_LOG_INFO, 0, "n=%d", 7);
    pos = l4z(QZ_LOG_INFO, pos, " s=%S", U"qz\nchar");
    pos = l4z(QZ_LOG_INFO, pos, " b=%s\n", "caf\xC3\xA9\nx");
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(vx4Captured(), lineOf("n=7 s=qz\\nchar b=caf\xC3\xA9\\nx"));
    qzmkMemoryAppenderClear();
    EXPECT_EQ(l4z(QZ_LOG_DEBUG, 0, "quiet %d\n", 1), 0);
    EXPECT_EQ(vx4Captured(), "");
    // No logger: the position comes back and nothing is read.
    EXPECT_EQ(qzed_l4z_VA(&program.env, nullptr, QZ_LOG_INFO, line, 9, "%s\n", nullptr), 9);
}

TEST_F(Vx4Loggers, AFullLineLogsTheOverflowMarkerAndWhatItHeld) {
    for (int i = 0; i < QZED_LINE_CAPACITY; ++i) line[i] = U'a' + i % 26;
    std::string held;
    for (int i = 0; i < QZED_LINE_CAPACITY; ++i) held += char('a' + i % 26);
    const std::string marker = lineOf("*** OVERFLOW IN BUFFER ***");

    EXPECT_EQ(l4z(QZ_LOG_INFO, QZED_LINE_CAPACITY, "more\n"), 0);
    EXPECT_EQ(vx4Captured(), marker + "\n" + lineOf(held));

    // One character short of full: an escaped newline (two characters) does not fit.
    qzmkMemoryAppenderClear();
    EXPECT_EQ(l4z(QZ_LOG_INFO, QZED_LINE_CAPACITY - 1, "%S", U"\n"), 0);
    EXPECT_EQ(vx4Captured(), marker + "\n" + lineOf(held.substr(0, QZED_LINE_CAPACITY - 1)));

    // Exactly full, then the newline: the whole line, no marker.
    qzmkMemoryAppenderClear();
    EXPECT_EQ(l4z(QZ_LOG_INFO, QZED_LINE_CAPACITY - 1, "z\n"), 0);
    EXPECT_EQ(vx4Captured(), lineOf(held.substr(0, QZED_LINE_CAPACITY - 1) + "z"));

    // A number that does not fit the room left.
    qzmkMemoryAppenderClear();
    EXPECT_EQ(l4z(QZ_LOG_INFO, QZED_LINE_CAPACITY - 2, "%d\n", 123456), 0);
    EXPECT_EQ(vx4Captured(), marker + "\n" + lineOf(held.substr(0, QZED_LINE_CAPACITY - 2)));

    // A format longer than the work area.
    qzmkMemoryAppenderClear();
    std::string huge(5000, 'f');
    EXPECT_EQ(l4z(QZ_LOG_INFO, 2, huge.c_str()), 0);
    EXPECT_EQ(vx4Captured(), marker + "\n" + lineOf(held.substr(0, 2)));
}

TEST_F(Vx4Loggers, TheTimerLineJoinsItsTextsWithTheElapsedTime) {
    QZLogger *timing = qzed_getLogger(&program.env, QZED_LOGGER_TIMING);
    ASSERT_NE(timing, nullptr);
    ASSERT_EQ(timing->ops->setLevel(timing, QZ_LOG_INFO), QZ_OK);
    program.env.startTime -= 2.0;  // started two seconds ago
    qzed_logTimer(&program.env, QZ_LOG_INFO, "step", 0, "", 0, "one", 0, "two-and-more", 3, nullptr);
    std::string text = vx4Captured();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(
        "INFO App\\.TableServices\\.VX4\\.Runtime\\.Timing - steponetwo:([0-9]+):([0-9]+\\.[0-9]+)")))
        << text;
    uint64_t micros = std::stoull(m[1].str());
    EXPECT_GE(micros, 2000000u);
    EXPECT_LT(micros, 60000000u);

    // Texts stop at the first that would not fit the 1023 bytes.
    qzmkMemoryAppenderClear();
    std::string big(1000, 'b');
    qzed_logTimer(&program.env, QZ_LOG_INFO, big.c_str(), 0, "0123456789012345678901234", 0, "c", 0, nullptr);
    text = vx4Captured();
    EXPECT_NE(text.find(" - " + big + ":"), std::string::npos) << text.substr(0, 80);

    // Below the level, or with no environment, nothing.
    qzmkMemoryAppenderClear();
    qzed_logTimer(&program.env, QZ_LOG_DEBUG, "x", 0, nullptr);
    qzed_logTimer(nullptr, QZ_LOG_INFO, "x", 0, nullptr);
    EXPECT_EQ(vx4Captured(), "");
}

}  // namespace
