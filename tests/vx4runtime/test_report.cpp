// The reporter: SQLSTATEs, severities and levels, the error logger, the
// host's callback, handle records, the run-time checks and the exit that
// reports before it jumps.
#include "vx4rt_fixture.h"

#include <qzed_report.h>
#include <qzext_edcm.h>
#include <qzks_diag.h>
#include <qzmk_test.h>

#include <string>
#include <vector>

namespace {

// Reports errors through qzedOutputErr and its relatives, then compares the captured log text and
// what the host's callback was told. A code leads to an SQLSTATE, the SQLSTATE to a severity and
// log level, and the callback's answer becomes the caller's result. DiagHandle puts a real record
// manager behind a handle so that its records can be logged and cleared. The exit tests run under
// vx4Run on a kernel thread, where a report is followed by a jump back.
std::string line(const char *level, const std::string &text) {
    return std::string(level) + " App.TableServices.VX4.Runtime.Log - " + text;
}

struct Seen {
    std::u32string state;  // empty: none
    int64_t code;
    QZTSHandle *handle;
    int32_t kind;
    int64_t firstArg;
};

struct Callback {
    std::vector<Seen> seen;
    // Differs from 1, the result without a callback, so a 7 proves that the callback was asked and
    // its answer passed on.
    int32_t answer = 7;
    // Set where the report passes an int64_t as its first argument; reading one that was not
    // passed would be undefined.
    bool readArg = false;
    static int32_t call(void *context, const QZChar *sqlState, int64_t code, QZTSHandle *handle, int32_t kind,
                        va_list args) {
        auto *c = static_cast<Callback *>(context);
        // The five characters of the state are copied, so the record does not depend on the
        // pointer after the call. A null state is kept as an empty string.
        Seen s{sqlState ? std::u32string(sqlState, 5) : std::u32string(), code, handle, kind, 0};
        if (c->readArg) s.firstArg = va_arg(args, int64_t);
        c->seen.push_back(s);
        return c->answer;
    }
};

class Vx4Report : public ::testing::Test {
protected:
    void SetUp() override {
        qzmkMemoryAppenderClear();
        // Attached to the parent name, the appender is expected to capture the records of the
        // run-time error logger below it.
        qzmkMemoryAppenderAttach("App.TableServices");
        QZLogger *log = qzed_getLogger(&program.env, QZED_LOGGER_ERRORS);
        ASSERT_NE(log, nullptr);
        // INFO has to pass, because several cases expect INFO records.
        ASSERT_EQ(log->ops->setLevel(log, QZ_LOG_INFO), QZ_OK);
    }
    void TearDown() override {
        // Detached before clearing, so no record can arrive in between and be seen by the next
        // test.
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
    }
    // Not part of SetUp, as some tests need to run without a callback.
    void listen() {
        program.env.diagCallback = &Callback::call;
        program.env.diagContext = &callback;
    }
    Vx4Program program;
    Callback callback;
};

TEST_F(Vx4Report, EachCodeHasItsSqlstateSeverityAndLevel) {
    listen();
    // The log level follows the SQLSTATE, not the text: the same notice is INFO without a state in
    // mode 1, WARN with 01000 in mode 0, INFO with 02000 in mode 2 and ERROR with HY000 in mode 4.
    // Mode 9 gives the same result as mode 0.
    struct Case {
        uint32_t code;
        uint32_t sqlstateMode;
        const char32_t *state;  // nullptr: none
        const char *level;
        const char *text;
    } cases[] = {
        {0x817FF0D0u, 1, nullptr, "INFO", "VX4 run-time notice."},  // no SQLSTATE: "00000"
        {0x817FF0D0u, 0, U"01000", "WARN", "VX4 run-time notice."},
        {0x817FF0D0u, 2, U"02000", "INFO", "VX4 run-time notice."},
        {0x817FF0D0u, 4, U"HY000", "ERROR", "VX4 run-time notice."},
        {0x817FF0D0u, 9, U"01000", "WARN", "VX4 run-time notice."},
        {0x817FF12Cu, 0, U"HY000", "ERROR", "VX4 run-time error."},  // between the ranges
        {0x817FF12Eu, 0, U"02000", "INFO", "VX4 run time: no data."},
        {0x817FF1A5u, 0, U"01000", "WARN", "Some characters could not be transcoded."},
        {0x803FC002u, 0, U"HY001", "ERROR", "Out of memory."},
        {0x817FF225u, 0, U"3D000", "ERROR", "Invalid catalog name."},
        {0x817FF24Eu, 0, U"42S02", "ERROR", "Table or view not found."},
        {0x817FF264u, 0, U"HY000", "ERROR", "Division by zero."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " mode " << c.sqlstateMode);
        qzmkMemoryAppenderClear();
        callback.seen.clear();
        program.env.sqlstateMode = c.sqlstateMode;
        // These codes lie above the int32_t range and turn negative in the cast. The callback must
        // receive 0x817FF0D0 widened with its sign, as 0xFFFFFFFF817FF0D0.
        EXPECT_EQ(qzedOutputErr(&program.env, static_cast<int32_t>(c.code)), 7);
        EXPECT_EQ(vx4Captured(), line(c.level, c.text));
        ASSERT_EQ(callback.seen.size(), 1u);
        EXPECT_EQ(callback.seen[0].state, c.state ? std::u32string(c.state) : std::u32string());
        EXPECT_EQ(callback.seen[0].code, static_cast<int64_t>(static_cast<int32_t>(c.code)));  // sign-extended
    }
    // The arguments reach the logger and the callback alike; no callback answers 1.
    callback.readArg = true;
    callback.seen.clear();
    qzmkMemoryAppenderClear();
    EXPECT_EQ(qzedOutputErr(&program.env, 0x817FF24C, int64_t(-12)), 7);
    EXPECT_EQ(vx4Captured(), line("ERROR", "DO loop iteration error (-12)."));
    ASSERT_EQ(callback.seen.size(), 1u);
    EXPECT_EQ(callback.seen[0].firstArg, -12);
    program.env.diagCallback = nullptr;
    EXPECT_EQ(qzedOutputErr(&program.env, 0x817FF264), 1);
    // Below the logger's level nothing is logged, and the callback still hears it.
    listen();
    QZLogger *log = qzed_getLogger(&program.env, QZED_LOGGER_ERRORS);
    ASSERT_EQ(log->ops->setLevel(log, QZ_LOG_WARN), QZ_OK);
    qzmkMemoryAppenderClear();
    callback.seen.clear();
    // In mode 1 this notice is an INFO record, as in the first case above, so a WARN level drops
    // it.
    program.env.sqlstateMode = 1;
    qzedOutputErr(&program.env, 0x817FF0D0);
    EXPECT_EQ(vx4Captured(), "");
    EXPECT_EQ(callback.seen.size(), 1u);
    EXPECT_EQ(qzedOutputErr(nullptr, 0x817FF264), 1);  // no environment: nothing to log to
}

TEST_F(Vx4Report, SeverityFollowsTheSqlstatePrefixes) {
    // 01 states give 3 and 02 states 2, with 01998 lowered to 2. 00000, null and an empty state
    // give 0, and the other states 4. 22021 is the exception: it falls from 4 to 3 when the code
    // is 0x817FF1A5, the flags are 1 or the environment's transcoding mode is 1.
    struct Case {
        const char32_t *state;
        uint32_t code, flags, transcodeMode;
        int32_t severity;
    } cases[] = {
        {U"01998", 0, 0, 0, 2}, {U"01004", 0, 0, 0, 3}, {U"02000", 0, 0, 0, 2}, {U"00000", 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0},  {U"", 0, 0, 0, 0},      {U"HY000", 0, 0, 0, 4}, {U"42S02", 0, 0, 0, 4},
        {U"22021", 0x817FF1A5u, 0, 0, 3},  // the warning form of a transcoding failure
        {U"22021", 0, 1, 0, 3},
        {U"22021", 0, 0, 1, 3},
        {U"22021", 0x817FF382u, 0, 0, 4},
        {U"22021", 0, 0, 2, 4},
    };
    for (const Case &c : cases) {
        std::u32string state = c.state ? c.state : U"null";
        SCOPED_TRACE(std::string(state.begin(), state.end()));
        program.env.transcodeErrorMode = c.transcodeMode;
        EXPECT_EQ(qzed_severity4sqlstate(&program.env, c.state, static_cast<int32_t>(c.code), c.flags), c.severity);
    }
    // Without an environment there is no transcoding mode to soften 22021, so it stays at 4.
    EXPECT_EQ(qzed_severity4sqlstate(nullptr, U"22021", 0, 0), 4);
}

TEST_F(Vx4Report, RuntimeChecksReportTheirMessages) {
    // The expected levels depend on this mode, so it is fixed here.
    program.env.sqlstateMode = 0;
    // Expected text is the level, a bar and the message. An array name is cut to the given length,
    // so "ARRX" with 3 prints ARR, while a null name or length -1 prints nothing. In the
    // conversion rows the first type code is the source and the second the target: 8 and 1 read
    // "to TINYINT from DOUBLE". A last argument of 0 leaves out the element number. The loop check
    // answers 2 and is mapped to 1 to fit the common expectation.
    struct Case {
        int32_t (*check)(QZEDS *);
        const char *logged;
    } cases[] = {
        {[](QZEDS *e) { return qzed_divzero(e); }, "ERROR|Division by zero."},
        {[](QZEDS *e) { return qzed_iovflow(e); }, "ERROR|Integer overflow."},
        {[](QZEDS *e) { return qzed_iovflow2(e, 3e10); }, "ERROR|Integer overflow: 30000000000 does not fit an integer."},
        {[](QZEDS *e) { return qzed_arrbound(e, nullptr, 3, U"ARRX", 5, 1, 1, 3); },
         "ERROR|Subscript 5 of dimension 1 of array ARR lies outside 1 to 3."},
        {[](QZEDS *e) { return qzed_arrbound(e, nullptr, 4, nullptr, 0, 2, 1, 9); },
         "ERROR|Subscript 0 of dimension 2 of array  lies outside 1 to 9."},
        {[](QZEDS *e) { return qzed_arrdim(e, nullptr, -1, U"A", 4); }, "ERROR|Dimension 4 is not valid for array ."},
        {[](QZEDS *e) { return qzed_stopmsg(e, 1, 3, 4); }, "INFO|STOP 3, 4."},
        {[](QZEDS *e) { return qzed_stopmsg(e, 0, 3, 4); }, "INFO|STOP 3."},
        {[](QZEDS *e) { return qzed_commit(e); }, "ERROR|COMMIT."},
        {[](QZEDS *e) { return qzed_rollback(e); }, "ERROR|ROLLBACK."},
        {[](QZEDS *e) { return qzed_doloopiter(e, 9) == 2 ? 1 : 0; }, "ERROR|DO loop iteration error (9)."},
        {[](QZEDS *e) { return qzedOutputTypeOverflow(e, 3, 1, 2, 0); }, "ERROR|Overflow (1, 2) of type INT."},
        {[](QZEDS *e) { return qzedOutputTypeOverflow(e, 2, 1, 2, 4); },
         "ERROR|Overflow in element 4 (1, 2) of type SMALLINT."},
        {[](QZEDS *e) { return qzedOutputConvOverflow(e, 8, 1, 5, 6, 0); },
         "ERROR|Overflow (5, 6) converting to TINYINT from DOUBLE."},
        {[](QZEDS *e) { return qzedOutputConvOverflow(e, 4, 3, 5, 6, 2); },
         "ERROR|Overflow in element 2 (5, 6) converting to INT from BIGINT."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        qzmkMemoryAppenderClear();
        EXPECT_EQ(c.check(&program.env), 1);
        std::string expect = c.logged;
        // Splits at the first bar: the level lies before it and the message after it.
        size_t bar = expect.find('|');
        EXPECT_EQ(vx4Captured(), line(expect.substr(0, bar).c_str(), expect.substr(bar + 1)));
    }
}

TEST_F(Vx4Report, DoLoopsAreCheckedBeforeTheyRun) {
    // A loop is reported when its step leads away from the end, as from 1 to 10 by -1. From 4 to 4
    // by -1 is fine, since it starts at its end. A negative indicator means a missing value,
    // whatever the number. Missing values are reported together and stop the other checks: with
    // the end missing and BY 0, the zero is not mentioned.
    struct Case {
        int8_t startInd, endInd, byInd;
        double start, end, by;
        std::vector<std::string> logged;
    } cases[] = {
        {0, 0, 0, 1, 10, -1, {"Line 7: the DO loop from 1 to 10 by -1 never reaches its end."}},
        {0, 0, 0, 10, 1, 0.5, {"Line 7: the DO loop from 10 to 1 by 0.5 never reaches its end."}},
        {0, 0, 0, 1, 10, 1, {}},
        {0, 0, 0, 4, 4, -1, {}},
        {0, 0, 0, 1, 10, 0, {"Line 7: the BY value of the DO loop is zero."}},
        {-1, -88, -62, 1, 10, 1,
         {"Line 7: the start value of the DO loop is missing.", "Line 7: the end value of the DO loop is missing.",
          "Line 7: the BY value of the DO loop is missing."}},
        {0, -1, 0, 1, 10, 0, {"Line 7: the end value of the DO loop is missing."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.by);
        qzmkMemoryAppenderClear();
        // The result is 0 with or without messages, so the log is what tells the cases apart.
        EXPECT_EQ(qzed_doloopmsg(&program.env, 7, c.startInd, c.endInd, c.byInd, c.start, c.end, c.by), 0);
        std::string expect;
        // DO loop messages are in the "no data" range: SQLSTATE 02000, logged as information.
        for (const std::string &l : c.logged) expect += (expect.empty() ? "" : "\n") + line("INFO", l);
        EXPECT_EQ(vx4Captured(), expect);
    }
    qzmkMemoryAppenderClear();
    // 0.5 is cut to 0, which is then reported as a zero BY value as well, and the result is 2. The
    // next call cuts -2.5 toward zero to -2, which is usable, so it logs one warning and returns
    // 0.
    EXPECT_EQ(qzed_dolooprounding(&program.env, 3, 2, 0.5), 2);
    EXPECT_EQ(vx4Captured(), line("WARN", "Line 3: DO loop 2 has the increment 0.5, which is not a whole number; 0 is used.") +
                              "\n" + line("INFO", "Line 3: the BY value of the DO loop is zero."));
    qzmkMemoryAppenderClear();
    EXPECT_EQ(qzed_dolooprounding(&program.env, 3, 2, -2.5), 0);
    EXPECT_EQ(vx4Captured(), line("WARN", "Line 3: DO loop 2 has the increment -2.5, which is not a whole number; -2 is used."));
    qzmkMemoryAppenderClear();
    EXPECT_EQ(qzed_dolooprounding(&program.env, 3, 2, 4), 0);
    EXPECT_EQ(qzed_dolooprounding(&program.env, 3, 2, 1e12), 0);  // beyond 32 bits: kept at the limit
    EXPECT_EQ(vx4Captured().find("1E+12"), std::string::npos) << vx4Captured();
}

// vx4Run hands over a single pointer, so block and status travel as a pair. When the block's root
// owns the thread, qzed_longjump does not return here.
void longjumpBody(void *p) {
    auto *args = static_cast<std::pair<QZEDSC_EXEC *, uint32_t> *>(p);
    qzed_longjump(args->first->env, args->first, args->second);
}

void nullrefBody(void *p) { qzed_nullref(static_cast<QZEDSC_EXEC *>(p)->env, static_cast<QZEDSC_EXEC *>(p)); }

TEST_F(Vx4Report, TheExitReportsThenJumps) {
    onKernelThread([&] {
        Vx4Root root(program);
        // Taking ownership on this thread is what lets the exits below jump. The last part of the
        // test uses a root that has not done so.
        root.own();
        QZEDSC_EXEC child{};
        // The child hangs below root, so an exit raised in the child has to find its way to the
        // vx4Run started on the root.
        qzed_initexec(&root.block, &child, &program.env, &program.methods, nullptr);
        std::pair<QZEDSC_EXEC *, uint32_t> memory{&child, QZED_E_NOMEM}, other{&child, 0x817FF382u};
        EXPECT_EQ(vx4Run(&root.block, longjumpBody, &memory), QZED_E_NOMEM);
        EXPECT_EQ(vx4Run(&root.block, longjumpBody, &other), 0x817FF382u);
        EXPECT_EQ(vx4Run(&root.block, nullrefBody, &child), QZED_EXIT_RUNTIME);
        // One line for each run, in order. The second status comes back unchanged as 0x817FF382,
        // yet its message is the general one about the call being ended; the null reference is
        // turned into QZED_EXIT_RUNTIME.
        EXPECT_EQ(vx4Captured(), line("ERROR", "The VX4 run time is out of memory.") + "\n" +
                                  line("ERROR", "A VX4 run-time error ended the call.") + "\n" +
                                  line("ERROR", "Reference through a null object."));
    });
    // Not the owner: reported, and the status comes back.
    Vx4Root root(program);
    qzmkMemoryAppenderClear();
    EXPECT_EQ(qzed_longjump(&program.env, &root.block, QZED_E_NOMEM), QZED_E_NOMEM);
    // Without ownership there is no jump: the message is logged and the function returns 2 to its
    // caller.
    EXPECT_EQ(qzed_nullref(&program.env, &root.block), 2);
    EXPECT_EQ(vx4Captured(), line("ERROR", "The VX4 run time is out of memory.") + "\n" +
                              line("ERROR", "Reference through a null object."));
}

// A handle whose diagnostics are a real diagnostic record manager.
struct DiagHandle {
    QZTSHandle handle{};
    // Pairs of a function and its context. The constructor fills in the two diagnostic entries,
    // and the rest stay zero.
    QZTSPair fallback[QZTS_ENV_PAIRS] = {};
    TSDiagMgr *mgr = nullptr;

    static QZStatus field(void *ctx, int32_t recNo, int32_t f, void *buffer, int32_t bufferLength, int32_t *out) {
        uint32_t length = 0;
        // An integer field (a negative length code) is one 32-bit word to the manager.
        if (bufferLength < 0) bufferLength = int32_t(sizeof(int32_t));
        // ctx is the DiagHandle stored next to the function in the pair, which is how a static
        // function reaches its manager.
        QZStatus st = tsdGetDiagField(static_cast<DiagHandle *>(ctx)->mgr, uint32_t(recNo), f, buffer, bufferLength,
                                      &length);
        // The caller may pass no length pointer, as count does.
        if (out) *out = int32_t(length);
        return st;
    }
    static QZStatus rec(void *ctx, int32_t recNo, QZChar *state, int32_t *native, QZChar *text, int32_t capacity,
                        int32_t *textLength) {
        return tsdGetDiagRec(static_cast<DiagHandle *>(ctx)->mgr, recNo, state, native, text, capacity, textLength);
    }
    explicit DiagHandle(QZPool *pool) {
        // The manager has to exist before its pointer is copied into the handle. The pool comes
        // from the program, which must outlive this object because the destructor still destroys
        // the manager.
        tsdAlloc(&mgr, pool, 0, 0);
        handle.kind = QZTS_HANDLE_ENV;
        handle.fallback = fallback;
        handle.diagMgr = mgr;
        // Stores this, so a DiagHandle must not be copied or moved: the table would keep calling
        // into the old object.
        fallback[QZTS_ENV_GET_DIAG_FIELD] = {reinterpret_cast<void *>(&DiagHandle::field), this};
        fallback[QZTS_ENV_GET_DIAG_REC] = {reinterpret_cast<void *>(&DiagHandle::rec), this};
    }
    ~DiagHandle() { tsdDestroy(mgr); }
    void add(const char32_t *state, int32_t native, const std::u32string &text) {
        ASSERT_EQ(tsdAddRec(mgr, state, native, nullptr, int32_t(TSD_FREE_TEXT_MSG), int64_t(text.size()),
                            text.c_str()),
                  QZ_OK);
    }
    int32_t count() {
        // Starts at -1, so a read that fails cannot pass for a count of zero.
        int32_t n = -1;
        // Record number 0 is used to read the number of records. The integer length code is
        // negative, and field turns it into four bytes.
        field(this, 0, TSD_DIAG_NUMBER, &n, QZTS_IS_INTEGER, nullptr);
        return n;
    }
};

TEST_F(Vx4Report, AHandlesRecordsAreLoggedAndClearedWhenTheHostTakesThem) {
    listen();
    DiagHandle h(program.env.pool);
    ASSERT_NE(h.mgr, nullptr);
    h.add(U"01004", 0, U"data cut");
    h.add(U"42S02", 208, U"no such table");
    h.add(U"01998", 1, U"noted");
    callback.answer = 1;  // the host keeps the records
    // The answer 1 is passed back and the records stay. Each record is logged at the level of its
    // own SQLSTATE, not at that of the reported code: 01004 as WARN, 42S02 as ERROR and 01998 as
    // INFO.
    EXPECT_EQ(qzedOutputErrDiag(&program.env, &h.handle, QZTS_HANDLE_ENV, 0x817FF24F), 1);
    std::string text = vx4Captured();
    // Each line is searched for separately, so the order of the records is left open.
    EXPECT_NE(text.find(line("WARN", "[01004] data cut (native error 0)")), std::string::npos) << text;
    EXPECT_NE(text.find(line("ERROR", "[42S02] no such table (native error 208)")), std::string::npos) << text;
    EXPECT_NE(text.find(line("INFO", "[01998] noted (native error 1)")), std::string::npos) << text;
    EXPECT_NE(text.find(line("ERROR", "Table or view not found.")), std::string::npos) << text;
    // One callback for the whole report, although three records and the message itself were
    // logged.
    ASSERT_EQ(callback.seen.size(), 1u);
    EXPECT_EQ(callback.seen[0].handle, &h.handle);
    EXPECT_EQ(callback.seen[0].kind, QZTS_HANDLE_ENV);
    EXPECT_EQ(h.count(), 3);
    callback.answer = 0;  // taken: the records go
    // The answer 0 clears all three records, and the kind 31 is accepted just as QZTS_HANDLE_ENV
    // was.
    EXPECT_EQ(qzedOutputErrDiag(&program.env, &h.handle, 31, 0x817FF24F), 0);
    EXPECT_EQ(h.count(), 0);
    // A kind that names no handle kind logs no records.
    h.add(U"HY000", 5, U"kept");
    qzmkMemoryAppenderClear();
    callback.answer = 1;
    qzedOutputErrDiag(&program.env, &h.handle, 9, 0x817FF24F);
    EXPECT_EQ(vx4Captured(), line("ERROR", "Table or view not found."));
}

TEST_F(Vx4Report, MessagesGoToAJournalWithTheirArguments) {
    // Without a journal the call does nothing and answers 0, so callers need not check for one.
    EXPECT_EQ(qzedMessageToJnl(nullptr, QZ_SEV_ERROR, U"x", 0), 0u);
    QZHandle *k = vx4Kernel();
    QZJnlParms parms{};
    QZJnl *j = k->qzJnlCreate(k, &parms, 0, U"vx4 report journal");
    ASSERT_NE(j, nullptr);
    // The integer is passed as int64_t, the same width as the argument the callback reads in the
    // first test.
    EXPECT_EQ(qzedMessageToJnl(j, QZ_SEV_ERROR, U"n=%d s=%s", 0, int64_t(5), U"abc"), QZ_OK);
    EXPECT_TRUE(j->HasData(j));
    // The journal was made directly by the kernel, outside the fixture, so the test has to destroy
    // it.
    j->Destroy(j);
}

}  // namespace
