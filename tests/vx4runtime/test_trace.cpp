// Structure dumps, the statement timing trace and its table in the trace
// file (a real file journal in kernel memory), and the kernel access routines.
#include "vx4values.h"

#include <qzed_log.h>
#include <qzed_report.h>
#include <qzed_trace.h>
#include <qzmk_test.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

std::string traceFile() {
    QZHandle *h = vx4Kernel();
    size_t n = qzmkFileText(h, QZED_TRACE_OUTPUT, nullptr, 0);
    if (n == SIZE_MAX) return "<none>";
    std::string s(n + 1, '\0');
    qzmkFileText(h, QZED_TRACE_OUTPUT, &s[0], s.size());
    s.resize(n);
    return s;
}

// Each test gets its own program and its own recorder of reported codes. SetUp connects the
// recorder before the body runs, and its fatal assertion skips the body when the string factory
// that text() needs is absent.
class Vx4Trace : public ::testing::Test {
protected:
    Vx4Program program;
    Reported reported;
    QZExtString *strings() { return static_cast<QZExtString *>(program.env.stringFactory); }
    // The test owns the string it gets back and has to destroy it through its ops.
    QZString *text(const QZChar *t) { return strings()->qzstringCreate(strings(), nullptr, t, -1, 0); }
    void SetUp() override {
        ASSERT_NE(program.env.stringFactory, nullptr);
        reported.listen(program.env);
    }
};

TEST_F(Vx4Trace, AnEmptyListWritesOnlyTheTotal) {
    // With no records the column heading is left out too, and the call still answers 0.
    EXPECT_EQ(qzed_ptrace(&program.env, nullptr), 0);
    EXPECT_EQ(traceFile(), " \nTotal statement time = 0.000000000000000 \n");
}

TEST_F(Vx4Trace, TheTableRunsOldestFirstAndLeavesTheListAlone) {
    // The records are linked newest first, as newest, middle, oldest, while the expected table
    // lists the counts 3, 1, 12.
    QZEDTraceRecord oldest{}, middle{}, newest{};
    oldest.source = text(U"x = 1;");
    oldest.count = 3;
    oldest.seconds = 0.5;
    middle.source = text(U"put x;");
    middle.count = 1;
    middle.seconds = 2.0;
    middle.flags = QZED_TRACE_NO_TOTAL;  // listed, not added
    newest.source = text(U"y = x;");
    newest.count = 12;
    newest.seconds = 0.25;
    newest.next = &middle;
    middle.next = &oldest;

    // The total is 0.5 + 0.25 = 0.75; the 2.0 seconds of the flagged record show in its row but
    // stay out of the sum.
    EXPECT_EQ(qzed_ptrace(&program.env, &newest), 0);
    EXPECT_EQ(traceFile(),
              "    Count     Total Seconds         Source\n"
              " \n"
              "         3 0.500000000000000 x = 1;\n"
              "         1 2.000000000000000 put x;\n"
              "        12 0.250000000000000 y = x;\n"
              " \n"
              "Total statement time = 0.750000000000000 \n");
    // Printing in the opposite order must not leave the links reversed, so all three next pointers
    // are compared after the call.
    EXPECT_EQ(newest.next, &middle);
    EXPECT_EQ(middle.next, &oldest);
    EXPECT_EQ(oldest.next, nullptr);
    // The records only point at their source texts, so these are released after the table has been
    // written and checked.
    for (QZEDTraceRecord *r : {&oldest, &middle, &newest}) r->source->ops->qzstringDestroy(r->source);
}

TEST_F(Vx4Trace, ATraceFileThatCannotBeMadeIsReportedAndAnswered) {
    Vx4Root root(program);
    struct Args {
        QZEDS *env;
        int32_t result;
    } args{&program.env, -1};
    // Both answers start at values the test does not expect, status at 1 and result at -1, so a
    // routine that never ran cannot pass.
    uint32_t status = 1;
    onKernelThread([&] {
        root.own();
        // The refusal is set before qzed_ptrace runs and reset with null once vx4Run is back, so
        // that it covers this one call.
        qzmkRefuseExtensions("qzfileio");
        // A lambda without captures converts to a plain function pointer, which is why the
        // environment and the result travel through args.
        status = vx4Run(&root.block, [](void *p) {
            auto *a = static_cast<Args *>(p);
            a->result = qzed_ptrace(a->env, nullptr);
        }, &args);
        qzmkRefuseExtensions(nullptr);
    });
    // The failure comes back as the routine's own answer 1 plus a single report; vx4Run still ends
    // with 0.
    EXPECT_EQ(status, 0u) << "no exit was taken";
    EXPECT_EQ(args.result, 1);
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{QZ_E_NOMEM});
}

TEST_F(Vx4Trace, EndingAStatementCountsAndAddsElapsedTime) {
    // One start followed by two ends gives a count of 2: the count rises at the end of a
    // statement, and a start can be measured from more than once.
    QZEDTraceRecord r{};
    qzed_btrace(nullptr, &r);
    qzed_etrace(nullptr, &r);
    qzed_etrace(nullptr, &r);
    EXPECT_EQ(r.count, 2);
    EXPECT_GE(r.seconds, 0.0);
    EXPECT_LT(r.seconds, 5.0);
    // A start one second ahead of now reads as a run across midnight: a day
    // less that second, never a negative or wrapped time.
    QZEDTraceRecord late{};
    qzed_btrace(nullptr, &late);
    late.startSecond += 1.0;
    // Carries the added second by hand. 10:59:59.5 becomes 11:00:00.5, and 23:59:59.5 becomes
    // 00:00:00.5, where the plain difference to the present time is again a day less one second.
    if (late.startSecond >= 60.0) {
        late.startSecond -= 60.0;
        if (++late.startMinute == 60) {
            late.startMinute = 0;
            late.startHour = (late.startHour + 1) % 24;
        }
    }
    qzed_etrace(nullptr, &late);
    // The expected value is about 86400 - 1 = 86399 plus the time between the two calls. The upper
    // limit holds as long as that time is under a second.
    EXPECT_GT(late.seconds, 86390.0);
    EXPECT_LT(late.seconds, 86400.0);
}

TEST(Vx4Dumps, StructureLinesAtTraceLevelOnly) {
    qzmkMemoryAppenderClear();
    qzmkMemoryAppenderAttach("App.TableServices.qzeds.misc.walk");
    QZLoggerFactory *f = vx4Kernel()->loggerFactory;
    QZLogger *logger = f->getLogger(f, "App.TableServices.qzeds.misc.walk");
    ASSERT_NE(logger, nullptr);
    // s2 and s3 stay null and must print as empty quoted values. The quote inside cmp is printed
    // as it stands, without an escape.
    QZEDSC_NAME name{};
    name.num = 3;
    name.s1 = U"pkg";
    name.cmp = U"c\"x";

    logger->ops->setLevel(logger, QZ_LOG_DEBUG);
    qzed_emitQZEDSC_NAME(logger, &name, "a.vx4", 12);
    // A null logger must be accepted and add nothing to the captured text.
    qzed_emitStructEnd(nullptr);
    EXPECT_EQ(vx4Captured(), "") << "not enabled at level 2";

    logger->ops->setLevel(logger, QZ_LOG_TRACE);
    qzed_emitQZEDSC_NAME(logger, &name, "a.vx4", 12);
    // A null name and a null value leave both places blank, without quotes.
    qzed_emitAttr(logger, nullptr, nullptr);
    std::string text = vx4Captured();
    // The logger name and the address are matched by pattern. regex_match has to cover the whole
    // capture, so an extra or missing line fails; only the last newline is optional.
    std::regex expect(
        "TRACE [^ ]+ - <struct type=QZEDSC_NAME sz=40 addr=0x[0-9a-f]+>\n"
        "TRACE [^ ]+ - <locn file=a\\.vx4 line=12 />\n"
        "TRACE [^ ]+ - <attr name=num valu=3 />\n"
        "TRACE [^ ]+ - <attr name=s1 valu=\"pkg\" />\n"
        "TRACE [^ ]+ - <attr name=s2 valu=\"\" />\n"
        "TRACE [^ ]+ - <attr name=s3 valu=\"\" />\n"
        "TRACE [^ ]+ - <attr name=cmp valu=\"c\"x\" />\n"
        "TRACE [^ ]+ - </struct>\n"
        "TRACE [^ ]+ - <attr name= valu= />\n?");
    EXPECT_TRUE(std::regex_match(text, expect)) << text;
    // Level and appender are put back because the logger belongs to the kernel's factory, not to
    // this test.
    logger->ops->setLevel(logger, 0);
    qzmkMemoryAppenderDetach();
    qzmkMemoryAppenderClear();

    QZChar buffer[6];
    // Six places hold the opening quote, four characters and the terminator, so "ef" and the
    // closing quote are dropped.
    EXPECT_EQ(std::u32string(bufferizeQZChar(buffer, 6, U"abcdef")), U"\"abcd");
    EXPECT_EQ(std::u32string(bufferizeInt(buffer, 6, -42)), U"-42");
}

TEST(Vx4KernelAccess, HandleAtomicsExtensionsAndCreate) {
    EXPECT_EQ(qzed_qzGetHandle(), vx4Kernel());
    uint64_t word = 77;
    EXPECT_EQ(qzed_qzAtomicGet(&word), 77u);

    // qzstring has no vx4api entry: the extension itself comes back, and
    // qzed_qzsDestroy releases it through its third word.
    QZHandle *h = vx4Kernel();
    // The count is compared with its value before the load, so loads made elsewhere do not disturb
    // the test.
    uint64_t loads = qzmkExtensionLoadCount(h, "qzstring");
    // The number after the name is its length: 8 for "qzstring" and 9 for the unknown name below.
    void *ext = qzed_qzExtensionLoad(nullptr, "qzstring", 8, nullptr);
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(static_cast<QZExtension *>(ext)->name, "qzstring");
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qzstring"), loads + 1);
    qzed_qzsDestroy(ext);
    EXPECT_EQ(qzmkExtensionLoadCount(h, "qzstring"), loads);
    EXPECT_EQ(qzed_qzExtensionLoad(nullptr, "nosuchext", 9, nullptr), nullptr);

    // The api member has to stay first: the callback receives its address and casts it back to the
    // whole struct to record what it was given.
    struct Api {
        QZEDVX4Api api;
        uint64_t block[9];
        uint64_t args[3];
    } api{};
    api.api.qzedsExtCreate = [](QZEDVX4Api *a, uint64_t *block, uint64_t w11, uint64_t w10, uint64_t w12) -> void * {
        auto *self = reinterpret_cast<Api *>(a);
        // The block is copied during the call, so the checks below do not depend on how long the
        // caller keeps it.
        std::memcpy(self->block, block, sizeof self->block);
        self->args[0] = w11;
        self->args[1] = w10;
        self->args[2] = w12;
        return self;
    };
    uint64_t parms[13] = {};
    // Each word is 100 plus its index, so a value in the results shows which parameter it came
    // from.
    for (int i = 0; i < 13; ++i) parms[i] = 100 + i;
    EXPECT_EQ(qzed_qzedsExtCreate(nullptr, parms), nullptr);
    EXPECT_EQ(qzed_qzedsExtCreate(&api.api, parms), &api);
    // The block takes parameters 1, 11 and 10, the address of the parameter array itself,
    // parameter 12, and then four zero words.
    uint64_t expect[9] = {101, 111, 110, reinterpret_cast<uint64_t>(parms), 112, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(api.block[i], expect[i]) << i;
    EXPECT_EQ(api.args[0], 111u);
    EXPECT_EQ(api.args[1], 110u);
    EXPECT_EQ(api.args[2], 112u);
}

}  // namespace

namespace {

TEST_F(Vx4Trace, ExtremeLoopIncrementsAndClocksStayDefined) {
    // Increments beyond 32 bits or not a number: no undefined conversion.
    struct Case {
        double by;
        int32_t result;
        std::vector<uint32_t> codes;
    } cases[] = {{std::nan(""), 2, {0x817FF19Eu, 0x817FF147u}},
                 {-1e12, 0, {0x817FF19Eu}},
                 {HUGE_VAL, 0, {0x817FF19Eu}},
                 {3.0, 0, {}}};
    // Not a number answers 2 with two reports; a huge step in either direction answers 0 with one
    // report; the ordinary step 3.0 answers 0 with none.
    for (const Case &c : cases) {
        reported.codes.clear();
        EXPECT_EQ(qzed_dolooprounding(&program.env, 7, 1, c.by), c.result) << c.by;
        EXPECT_EQ(reported.codes, c.codes) << c.by;
    }
    // A start time in the future (a clock set back) shows no time, not a wrapped one.
    qzmkMemoryAppenderClear();
    qzmkMemoryAppenderAttach("App.TableServices.VX4.Runtime.Timing");
    QZLogger *timing = qzed_getLogger(&program.env, QZED_LOGGER_TIMING);
    ASSERT_NE(timing, nullptr);
    timing->ops->setLevel(timing, QZ_LOG_INFO);
    // Moves the start 1000 ahead of the clock, so now minus start is negative when the timer line
    // is written.
    program.env.startTime += 1000.0;
    qzed_logTimer(&program.env, QZ_LOG_INFO, "t", 0, nullptr);
    std::string text = vx4Captured();
    // Only this part of the line is checked; what follows it is left open.
    EXPECT_NE(text.find(" - t:0:"), std::string::npos) << text;
    timing->ops->setLevel(timing, 0);
    qzmkMemoryAppenderDetach();
    qzmkMemoryAppenderClear();
}

}  // namespace
