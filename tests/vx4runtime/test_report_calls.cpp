// Statuses of called kernel functions, deferred argument errors, and the
// run-time modes handed to a table-services statement.
#include "vx4rt_fixture.h"

#include <qzed_report.h>
#include <qzext_edcm.h>
#include <qzmk_test.h>

#include <string>
#include <vector>

namespace {

// Builds the text a test expects back from vx4Captured: each line gets the level and the fixed
// logger name in front. The newline goes before a line, and only once out has text, so two lines
// are joined by one newline, nothing trails, and an empty list gives an empty string.
std::string logged(const std::vector<std::string> &lines, const char *level = "ERROR") {
    std::string out;
    for (const std::string &l : lines)
        out += (out.empty() ? "" : "\n") + std::string(level) + " App.TableServices.VX4.Runtime.Log - " + l;
    return out;
}

class Vx4Calls : public ::testing::Test {
protected:
    // The appender is cleared before it is attached, so records left by an earlier test cannot
    // enter a comparison. The errors logger is set to INFO because some expected reports are INFO
    // records, which a stricter level would drop.
    void SetUp() override {
        qzmkMemoryAppenderClear();
        qzmkMemoryAppenderAttach("App.TableServices");
        QZLogger *log = qzed_getLogger(&program.env, QZED_LOGGER_ERRORS);
        ASSERT_NE(log, nullptr);
        ASSERT_EQ(log->ops->setLevel(log, QZ_LOG_INFO), QZ_OK);
    }
    void TearDown() override {
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
    }
    // With modes[7] set, argument errors are added to the function's errorCount and not logged;
    // qzed_func_err reports the counts later.
    void defer(bool on) { program.env.modes[7] = on ? 1 : 0; }
    Vx4Program program;
};

TEST_F(Vx4Calls, AFunctionsStatusBecomesItsMessage) {
    // One row for each kind of status. Where a single argument is named, its number is the status
    // minus 0x1D804: 0x1D807 gives 3 and 0x1D80E gives 10. 0x1D804 itself would give 0, so its
    // message names no argument.
    struct Case {
        uint32_t status;
        int32_t result;
        bool marks;         // the block's errorState becomes 2
        const char *text;   // nullptr: nothing reported
    } cases[] = {
        {0x8001D80Fu, int32_t(0x8001D80Fu), true, "Function SUBSTR failed with a severe error."},
        {0x8001D811u, int32_t(0x8001D811u), true, "Function SUBSTR failed with a severe error."},
        {0x8001D802u, int32_t(0x8001D802u), true, "Function SUBSTR failed."},
        {2u, 2, false, nullptr},
        {0x1D801u, 0x1D801, false, nullptr},
        {0x8001D803u, int32_t(0x8001D803u), false, nullptr},
        {0x8001D84Au, 0, false, nullptr},  // go on as if it succeeded
        {0x1D807u, 0x1D807, false, "Argument 3 of function SUBSTR is in error."},
        {0x1D80Eu, 0x1D80E, false, "Argument 10 of function SUBSTR is in error."},
        {0x1D804u, 0x1D804, false, "Function SUBSTR reported an argument error."},
        {0x1D812u, 0x1D812, false, "INFO|Function SUBSTR reported a warning."},  // a "no data" code
        {0x8001D813u, int32_t(0x8001D813u), false, "Function SUBSTR reported an error."},
        {0x8001D855u, int32_t(0x8001D855u), false, "Function SUBSTR is not available."},
        {0x1234u, 0x1234, false, "Function SUBSTR returned an unexpected status."},
    };
    // The name's length of 7 includes the trailing '#', yet the messages say SUBSTR: the mark is
    // dropped when a name is reported.
    QZEDSC_FUNCTION f{nullptr, U"SUBSTR#", 7, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        qzmkMemoryAppenderClear();
        // A fresh zeroed block for each case, so an errorState of 2 can only come from the call
        // under test.
        QZEDSC_EXEC block{};
        EXPECT_EQ(qzed_errorchk_qzfnc(&program.env, &block, int32_t(c.status), &f, nullptr), c.result);
        EXPECT_EQ(block.errorState, c.marks ? 2u : 0u);
        std::string text = c.text ? c.text : "";
        // The INFO| prefix belongs to the table, not to the message. It selects the level, and its
        // 5 characters are cut before comparing.
        bool info = text.rfind("INFO|", 0) == 0;
        EXPECT_EQ(vx4Captured(), c.text ? logged({info ? text.substr(5) : text}, info ? "INFO" : "ERROR") : "");
    }
    // Errors that were logged at once are not counted as well.
    EXPECT_EQ(f.errorCount, 0);
    qzmkMemoryAppenderClear();
    // Block and function record may both be null. The status still comes back, and the empty name
    // leaves two spaces in the message.
    EXPECT_EQ(qzed_errorchk_qzfnc(&program.env, nullptr, int32_t(0x8001D802u), nullptr, nullptr),
              int32_t(0x8001D802u));
    EXPECT_EQ(vx4Captured(), logged({"Function  failed."}));
}

TEST_F(Vx4Calls, ArgumentErrorsAreReportedOrDeferred) {
    // Room for an 8-byte head and four 16-byte entries, which matches the count of 4 set below.
    // The alignment lets the bytes be used as the argument structure.
    alignas(8) unsigned char storage[8 + 4 * 16] = {};
    auto *args = reinterpret_cast<QZEDSC_FUNCTION_ARGS *>(storage);
    QZEDSC_FUNCTION f{nullptr, U"TRANWRD", 7, 0};
    // Marks the arguments afresh, because a check clears the marks it finds. Entries count from 0
    // and messages from 1, so entries[1] is argument 2.
    auto arm = [&] {
        args->count = 4;
        args->entries[1][1] = 0x3;  // argument 2, another bit kept
        args->entries[3][1] = 0x1;  // argument 4
    };
    arm();
    EXPECT_EQ(qzed_errorchk_qzfnc(&program.env, nullptr, 1, &f, args), 1);
    EXPECT_EQ(vx4Captured(), logged({"Argument 2 of function TRANWRD is in error.",
                                  "Argument 4 of function TRANWRD is in error."}));
    // Only the lowest bit is the error mark: 0x3 becomes 0x2. Clearing it keeps the next call from
    // reporting the same argument again.
    EXPECT_EQ(args->entries[1][1], 0x2);  // the error bits are cleared
    EXPECT_EQ(args->entries[3][1], 0x0);

    defer(true);
    qzmkMemoryAppenderClear();
    arm();
    qzed_errorchk_qzfnc(&program.env, nullptr, 0x1D804, &f, args);      // two arguments
    qzed_errorchk_qzfnc(&program.env, nullptr, 0x1D804, &f, args);      // none marked now: one
    qzed_errorchk_qzfnc(&program.env, nullptr, 0x1D806, &f, nullptr);   // argument 2
    EXPECT_EQ(vx4Captured(), "");
    // 2 + 1 + 1: the first call finds two marked arguments and clears them, the second falls back
    // on its status and counts one, and the third has no argument list and counts one.
    EXPECT_EQ(f.errorCount, 4);

    // At the end of the run: every record, in bucket and chain order, in its context.
    QZEDSC_FUNCTION g{nullptr, U"SCAN#", 5, 2};
    // h heads the last bucket and links to g, so the walk meets f, then h, then g. h has a count
    // of 0 and must be passed over without ending the walk.
    QZEDSC_FUNCTION h{&g, U"INDEX", 5, 0};
    QZEDSC_FUNCTION *buckets[3] = {&f, nullptr, &h};
    QZEDSC_FUNCTION_TABLE table{3, 3, buckets};
    program.env.functionTable = &table;
    // Only the functions that erred are reported, and their counts start again.
    qzed_func_err(&program.env);
    EXPECT_EQ(f.errorCount, 0);
    EXPECT_EQ(g.errorCount, 0);
    qzed_func_err(&program.env);  // nothing new: nothing reported again
    // The length bounds the name: only the first 2 characters of T1xx appear in the messages.
    QZEDSC_RUN_CONTEXT thread{U"T1xx", 2}, package{U"pkg.a", 5};
    program.env.threadContext = &thread;
    // The counts are set again by hand because the report before has reset them to 0.
    f.errorCount = 4;
    g.errorCount = 2;
    qzed_func_err(&program.env);
    // The thread context is still set here, and the expected messages name the package alone, so
    // the package takes precedence.
    program.env.packageContext = &package;
    f.errorCount = 4;
    g.errorCount = 2;
    qzed_func_err(&program.env);
    EXPECT_EQ(vx4Captured(), logged({"4 argument errors in calls of TRANWRD.",
                                  "2 argument errors in calls of SCAN.",
                                  "4 argument errors in calls of TRANWRD in thread T1.",
                                  "2 argument errors in calls of SCAN in thread T1.",
                                  "4 argument errors in calls of TRANWRD in package pkg.a.",
                                  "2 argument errors in calls of SCAN in package pkg.a."},
                                 "INFO"));
    EXPECT_EQ(h.errorCount, 0);
    // Not deferring, or nothing recorded: nothing.
    qzmkMemoryAppenderClear();
    f.errorCount = 1;
    // A record count of 0 ends the report before the buckets matter, although f still holds an
    // error.
    table.recordCount = 0;
    qzed_func_err(&program.env);
    table.recordCount = 3;
    defer(false);
    qzed_func_err(&program.env);
    EXPECT_EQ(vx4Captured(), "");
}

// A statement whose set-attribute operation records what it was given.
struct Statement {
    struct Call {
        int32_t attribute;
        uint64_t value;
        int32_t length;
    };
    QZTSHandle handle{};
    QZTSPair primary[QZTS_STMT_PAIRS] = {};
    std::vector<Call> calls;
    // What set answers; a test changes it to play success, success with information or refusal.
    QZStatus answer = QZTS_SUCCESS;
    // The attribute's value travels in the pointer argument itself, so it is converted to a number
    // and never dereferenced.
    static QZStatus set(void *ctx, int32_t attribute, const void *value, int32_t length) {
        auto *s = static_cast<Statement *>(ctx);
        s->calls.push_back({attribute, uint64_t(reinterpret_cast<uintptr_t>(value)), length});
        return s->answer;
    }
    // The handle points at this object's own table, and the table entry carries this as its
    // context. A copied or moved Statement would still lead to the first one, so it must stay
    // where it was built.
    Statement() {
        handle.kind = QZTS_HANDLE_STMT;
        handle.primary = primary;
        primary[QZTS_STMT_SET_ATTR] = {reinterpret_cast<void *>(&Statement::set), this};
    }
};

TEST_F(Vx4Calls, RunTimeModesAreHandedToStatements) {
    Statement s;
    program.env.childDriverFlags = 0x41;
    program.env.memoryLimit = 1ull << 33;
    program.env.transcodeErrorMode = 1;
    // The value handed over is the inverse of the mode: 0 here arrives as 1 in the second call,
    // and 1 further down arrives as 0.
    program.env.modes[0] = 0;  // SQL-null mode off: missing values
    EXPECT_EQ(qzed_fwdStmtAttr(&program.env, &s.handle), 0u);
    ASSERT_EQ(s.calls.size(), 4u);
    EXPECT_EQ(s.calls[0].attribute, 20106);
    EXPECT_EQ(s.calls[0].value, 0x41u);
    EXPECT_EQ(s.calls[0].length, -5);
    EXPECT_EQ(s.calls[1].attribute, 20301);
    EXPECT_EQ(s.calls[1].value, 1u);
    EXPECT_EQ(s.calls[2].attribute, 20114);
    EXPECT_EQ(s.calls[2].value, 1ull << 33);
    EXPECT_EQ(s.calls[2].length, -9);
    EXPECT_EQ(s.calls[3].attribute, 20309);
    EXPECT_EQ(s.calls[3].value, 1u);
    EXPECT_EQ(vx4Captured(), "");

    // No memory limit: nothing set for it. Success with information is success.
    s.calls.clear();
    program.env.memoryLimit = 0;
    program.env.modes[0] = 1;
    s.answer = QZTS_SUCCESS_WITH_INFO;
    EXPECT_EQ(qzed_fwdStmtAttr(&program.env, &s.handle), 0u);
    // The memory limit's call drops out and the others keep their order, so index 1 is still the
    // null mode.
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[1].value, 0u);

    // Refused: each is reported, each still tried.
    s.calls.clear();
    s.answer = QZTS_ERROR;
    program.env.memoryLimit = 5;
    // One refusal does not stop the rest: four calls are made, four messages logged, and a single
    // status sums them up. The flags 0x41 appear in decimal, as 65.
    EXPECT_EQ(qzed_fwdStmtAttr(&program.env, &s.handle), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(s.calls.size(), 4u);
    EXPECT_EQ(vx4Captured(), logged({"The driver flags 65 could not be set on the statement.",
                                  "The null mode could not be set on the statement.",
                                  "The memory limit could not be set on the statement.",
                                  "The transcoding mode could not be set on the statement."}));
    qzmkMemoryAppenderClear();
    // A null statement ends in the same status and message as a refusal by the statement.
    EXPECT_EQ(qzed_fwdXcodeWarn(&program.env, nullptr), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(vx4Captured(), logged({"The transcoding mode could not be set on the statement."}));
}

}  // namespace
