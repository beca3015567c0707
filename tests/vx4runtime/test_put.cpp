// The PUT statement: every directive, lines into a string variable, to the
// PUT logger, the PUT journal (a real file journal) and a fake debugger, and
// the failures of the journal and the debugger.
#include "vx4values.h"

#include <qzed_conv.h>
#include <qzed_decimal.h>
#include <qzed_put.h>
#include <qzext_fileio.h>
#include <qzmk_test.h>
#include <vx4_string.h>

#include <cstring>
#include <functional>

namespace {

// Drives qzed_put through a fixture that owns a program environment, an execution block and, on
// request, a file journal, then compares what reached each destination. With a target descriptor
// the finished line is stored there and neither logged nor written; without one, a block that has
// a PUT journal sends it to the logger, the journal and then the debugger. The fakes replace a VX4
// string, a debugger connection and a full journal, and each gets back to its own object by
// casting the interface pointer it receives. Tests in which a failure ends the call run on a
// kernel thread, under vx4Run, after the root takes ownership.
std::string output(const char *name) {
    QZHandle *h = vx4Kernel();
    size_t n = qzmkFileText(h, name, nullptr, 0);
    if (n == SIZE_MAX) return "<none>";
    // The buffer is one byte longer than the text, and the later resize cuts it back to exactly n
    // bytes.
    std::string s(n + 1, '\0');
    qzmkFileText(h, name, &s[0], s.size());
    s.resize(n);
    return s;
}

// Callers must stay below U+10000, as the longest form built here is three bytes. U+00E9 takes the
// two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
std::string utf8(const std::u32string &s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A VX4 string stand-in: slot 13 writes "vx" into the descriptor, or fails.
struct FakeVX4 {
    // Must stay the first member: the callback casts the _VX4String pointer it receives straight
    // to FakeVX4.
    _VX4String str{};
    VX4StrStrategy strategy{};
    int calls = 0;
    bool fail = false;
    // str points at the strategy inside this same object, so a copy of a FakeVX4 would still refer
    // to the original's strategy.
    FakeVX4() {
        strategy.strToQzedsStr = [](_VX4String *s, QZEDSC_STRING *d) -> QZStatus {
            FakeVX4 *self = reinterpret_cast<FakeVX4 *>(s);
            // Counted before the failure check, so a refused conversion shows up in calls too. On
            // failure the descriptor is left untouched.
            ++self->calls;
            if (self->fail) return QZ_E_INVALID;
            qzed_qzchartostr(U"vx", 2, d);
            return 0;
        };
        str.strategy = &strategy;
    }
};

// A debugger connection that records what it is sent, or refuses.
struct FakeConnection {
    // Must stay first, for the same cast from interface pointer to object in send.
    QZEDDebugConnection ops{};
    std::string bytes;
    int sends = 0;
    int failAt = 0;  // 1: the first send fails
    FakeConnection() {
        ops.send = [](QZEDDebugConnection *c, const void *data, uint64_t *length, uint32_t flags, uint64_t *result,
                      QZJnl *) -> QZStatus {
            auto *self = reinterpret_cast<FakeConnection *>(c);
            ++self->sends;
            // sends is already at least 1 here, so failAt 0 matches no send. Non-zero flags or a
            // missing result pointer are refused as well, which turns an unexpected way of calling
            // into a visible send failure.
            if (self->failAt == self->sends || flags != 0 || result == nullptr) return QZ_E_NOT_AVAILABLE;
            // Pieces are joined with nothing between them, so bytes shows exactly the framing the
            // sender produced.
            self->bytes.append(static_cast<const char *>(data), *length);
            return 0;
        };
    }
};

// A journal whose every write fails as a full journal does.
struct FullJournal {
    QZJnl ops{};
    int flushes = 0;
    FullJournal() {
        ops.magic = QZ_MAGIC_NEVO;
        ops.MessageToJnl = [](QZJnl *, uint32_t, const QZChar *, int64_t, va_list) -> QZStatus {
            return QZED_JNL_NO_ROOM;
        };
        // Flushing succeeds and is counted, which lets a test see whether a flush still follows
        // the failed write.
        ops.Flush = [](QZJnl *j) -> QZStatus {
            ++reinterpret_cast<FullJournal *>(j)->flushes;
            return 0;
        };
    }
};

const char kPutLogger[] = "App.TableServices.VX4.Runtime.Put";

class Vx4Put : public ::testing::Test {
public:
    Vx4Program program;
    // Built from program, so program has to be declared first; members are initialised in
    // declaration order and destroyed in reverse.
    CachedRoot root{program};
    Reported reported;
    QZFileJnl *journal = nullptr;
    QZEDS *env() { return &program.env; }
    QZEDSC_EXEC *block() { return &root.block; }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // block without checking the cache again.
        ASSERT_NE(root.cache, nullptr);
        reported.listen(program.env);
        qzmkMemoryAppenderClear();
        qzmkMemoryAppenderAttach(kPutLogger);
        QZLogger *put = qzed_getLogger(env(), QZED_LOGGER_PUT);
        ASSERT_NE(put, nullptr);
        // PUT lines are expected as INFO records, so the logger's level has to let INFO through.
        put->ops->setLevel(put, QZ_LOG_INFO);
    }
    void TearDown() override {
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
        // TearDown runs before the fixture's members are destroyed, so the journal is closed while
        // program and block still exist. This also covers tests that stopped at a failed ASSERT.
        closeJournal();
    }
    // A real file journal as the block's PUT journal, output "put_out".
    void openJournal() {
        QZFioParms fio{};
        fio.output = U"put_out";
        // Lengths count characters without the terminator: 7 for "put_out", 8 for "qzfileio".
        fio.outputLength = 7;
        fio.mode = QZFIO_MODE_WRITE;
        QZIOArgs io{};
        io.extension = U"qzfileio";
        io.extensionLength = 8;
        io.parms = &fio;
        QZHandle *h = vx4Kernel();
        journal = reinterpret_cast<QZFileJnl *>(h->qzJnlCreateFile(h, &io, 0, 0, "put_out"));
        // This ASSERT leaves openJournal but not the test that called it. The block's pointer is
        // set afterwards, so a failed creation leaves the block without a PUT journal.
        ASSERT_NE(journal, nullptr);
        root.block.putJournal = &journal->jnl;
    }
    void closeJournal() {
        // Does nothing when no journal is open. Both pointers are cleared, so a second call is
        // harmless and the block keeps no pointer to a destroyed journal.
        if (journal != nullptr) journal->jnl.Destroy(&journal->jnl);
        journal = nullptr;
        root.block.putJournal = nullptr;
    }
    // A varying work descriptor from the program's pool.
    QZEDSC_STRING target() {
        // The descriptor starts out null, with curlen -1, until something is stored in it. It is
        // returned by value and the caller must pass it to qzed_freestr.
        QZEDSC_STRING d{};
        qzed_strinit(env(), block(), QZ_CEI_QZCHAR, env()->pool, nullptr, 0, 1000, 0, &d);
        return d;
    }
    // Taken before and after a call, the block count shows whether work strings were left behind.
    uint64_t poolBlocks() {
        uint64_t blocks = 0, bytes = 0;
        env()->pool->qzmPoolStats(env()->pool, &blocks, &bytes);
        return blocks;
    }
};

// Runs put(into) and answers the line it stored.
std::u32string lineOf(Vx4Put *t, const std::function<void(QZEDSC_STRING *)> &put) {
    QZEDSC_STRING d = t->target();
    put(&d);
    // The characters are copied out before qzed_freestr gives up the descriptor's storage.
    std::u32string s = charsOf(d);
    qzed_freestr(&d, 0);
    return s;
}

// Formats each case into a fresh descriptor. Where the text depends on a conversion routine, the
// expected value comes from calling that routine directly, so the test checks how PUT hands over
// arguments and not the number or date format itself.
TEST_F(Vx4Put, EveryDirectiveAppendsItsText) {
    // Decimal support is enabled and the block's context initialised before the first decimal text
    // is parsed; qzed_DestroyDecimalExt at the end is the counterpart.
    ASSERT_EQ(qzed_EnableDecimal(env()), 0u);
    qzed_InitDecContext(env(), reinterpret_cast<QZDecnmContext *>(&root.block.decContext));
    decsext dec{};
    int8_t decInd = 0;
    qzed_chartodecsext(env(), block(), "12.50", 5, &dec, &decInd);
    tagQZTS_DATE_STRUCT date{2024, 2, 29};
    tagQZTS_TIMESTAMP_STRUCT stamp{};
    stamp.year = 2024;
    stamp.month = 2;
    stamp.day = 29;
    stamp.hour = 13;
    stamp.minute = 5;
    stamp.second = 9;
    QZEDSC_STRING nchar = target();
    qzed_qzchartostr(U"nc", 2, &nchar);
    QZEDSC_STRING nullString = target();  // null: curlen -1
    const char bin[2] = {'\x01', '\xAB'};
    QZEDSC_CHARSTRING binDesc{};
    binDesc.s = const_cast<char *>(bin);
    // The bytes have no terminator, so the descriptor's lengths are what bounds them.
    binDesc.curlen = binDesc.maxlen = binDesc.alloclen = 2;
    FakeVX4 vx4;

    // Each expected text is what the named conversion gives on its own.
    auto conv = [&](const std::function<QZEDSC_STRING *(QZEDSC_STRING *)> &f) {
        QZEDSC_STRING d = target();
        f(&d);
        std::u32string s = charsOf(d);
        qzed_freestr(&d, 0);
        return s;
    };
    struct Case {
        const char *what;
        std::function<void(QZEDSC_STRING *)> put;
        std::u32string expect;
    };
    // An argument list is made of groups, each a text, its length and what its directives consume,
    // closed by nullptr. For "[%d]", 4, 5, 0 the text has four characters, 5 is the value and 0
    // its indicator; -1 there marks null. %s takes text then length, %v length then text. The %g
    // case expects 0.1 to be narrowed to float first. The unknown %k vanishes without taking an
    // argument, so 7 is left for %d and the result is "ab7".
    std::vector<Case> cases = {
        {"%%", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"a%%b", 4, nullptr); }, U"a%b"},
        {"%d", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"[%d]", 4, 5, 0, nullptr); }, U"[5]"},
        {"%d null", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"[%d]", 4, 5, -1, nullptr); },
         U"[" + conv([&](QZEDSC_STRING *t) { return qzed_itostr(env(), 5, -1, t); }) + U"]"},
        {"%l", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%l", 2, int64_t(-9000000000), 0, nullptr); },
         U"-9000000000"},
        {"%f", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%f", 2, 2.5, 0, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_dtostr(env(), 0, t, 2.5); })},
        {"%g", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%g", 2, 0.1, 3, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_dtostr(env(), 3, t, double(0.1f)); })},
        {"%o", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%o", 2, 5, 2, &dec, 24, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_decsexttostr(env(), block(), 5, 2, &dec, 24, t); })},
        {"%p", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%p", 2, &date, 0, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_datetostr(env(), &date, 0, t); })},
        {"%q", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%q", 2, &stamp, 0, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_timetostr(env(), &stamp, 0, t); })},
        {"%r", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%r", 2, &stamp, 0, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_timestamptostr(env(), &stamp, 0, t); })},
        {"%s", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"<%s>", 4, U"xyz", int64_t(2), nullptr); },
         U"<xy>"},
        {"%v", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"<%v>", 4, 3, U"xyz", nullptr); }, U"<xyz>"},
        {"%t", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"<%t>", 4, &nchar, nullptr); }, U"<nc>"},
        {"%t of a null descriptor", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"<%t>", 4, &nullString, nullptr); },
         U"<>"},
        {"%h", [&](QZEDSC_STRING *d) {
             // Variadic arguments are not converted to the type the callee reads, hence the
             // explicit int64_t length and int32_t encoding. The length counts bytes: five bytes
             // become the four characters of "café".
             qzed_put(env(), block(), d, U"%h", 2, "caf\xC3\xA9", int64_t(5), int32_t(QZ_CEI_UTF8), nullptr);
         },
         U"caf\u00e9"},
        {"%x", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%x", 2, bin, int64_t(2), nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_bstrtostr(env(), &binDesc, t); })},
        {"%u", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"%u", 2, &binDesc, nullptr); },
         conv([&](QZEDSC_STRING *t) { return qzed_bstrtostr(env(), &binDesc, t); })},
        {"%a", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"(%a)", 4, &vx4.str, nullptr); }, U"(vx)"},
        {"unknown %k reads nothing",
         [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"a%kb%d", 6, 7, 0, nullptr); }, U"ab7"},
        {"trailing lone %", [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"ab%d", 3, nullptr); }, U"ab"},
        {"several groups", [&](QZEDSC_STRING *d) {
             // Three groups make one line: "x=", then "%d," with 1 for "1,", then "%v" with one
             // character for "!". The length -1 has the text measured up to its terminator.
             qzed_put(env(), block(), d, U"x=", 2, U"%d,", 3, 1, 0, U"%v", -1, 1, U"!", nullptr);
         },
         U"x=1,!"},
    };
    for (const Case &c : cases) EXPECT_EQ(utf8(lineOf(this, c.put)), utf8(c.expect)) << c.what;
    // A single case uses %a, so one conversion is expected.
    EXPECT_EQ(vx4.calls, 1);
    EXPECT_TRUE(reported.codes.empty());
    // Released after the loop, because the cases hold references to these descriptors and read
    // them when they run.
    qzed_freestr(&nchar, 0);
    qzed_freestr(&nullString, 0);
    qzed_DestroyDecimalExt(env());
}

TEST_F(Vx4Put, IntoAStringVariableWithoutAPutJournal) {
    // Guards the premise: if the fixture ever came with a journal, this test would no longer show
    // that a target works without one.
    ASSERT_EQ(root.block.putJournal, nullptr);
    EXPECT_EQ(utf8(lineOf(this, [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"n=%d", 4, 42, 0, nullptr); })),
              "n=42");
    EXPECT_EQ(vx4Captured(), "");
}

TEST_F(Vx4Put, WithoutTargetOrJournalNothingIsRead) {
    FakeVX4 vx4;
    qzed_put(env(), block(), nullptr, U"%a", 2, &vx4.str, nullptr);
    // Zero calls show that the %a argument was never converted, not merely that its text was
    // dropped.
    EXPECT_EQ(vx4.calls, 0);
    EXPECT_EQ(vx4Captured(), "");
}

TEST_F(Vx4Put, LinesGoToTheLoggerAndTheJournal) {
    openJournal();
    qzed_put(env(), block(), nullptr, U"x=%d %s", 7, 5, 0, U"ok", int64_t(2), nullptr);
    qzed_put(env(), block(), nullptr, U"", 0, nullptr);  // an empty line is one blank
    // The file is read while the journal is still open, so the text can match only if it was
    // already flushed.
    EXPECT_EQ(output("put_out"), "x=5 ok\n \n") << "each PUT flushes the journal";
    std::string log = vx4Captured();
    EXPECT_NE(log.find(std::string("INFO ") + kPutLogger + " - x=5 ok"), std::string::npos) << log;
    // The record separator ends in a blank, and the second blank is the line itself.
    EXPECT_NE(log.find(std::string("INFO ") + kPutLogger + " -  "), std::string::npos) << log;

    // With a target nothing is logged or written.
    qzmkMemoryAppenderClear();
    EXPECT_EQ(utf8(lineOf(this, [&](QZEDSC_STRING *d) { qzed_put(env(), block(), d, U"quiet", 5, nullptr); })),
              "quiet");
    EXPECT_EQ(vx4Captured(), "");
    EXPECT_EQ(output("put_out"), "x=5 ok\n \n");
}

TEST_F(Vx4Put, ALineWithAFailedConversionIsStillWrittenAndReported) {
    openJournal();
    FakeVX4 vx4;
    vx4.fail = true;
    qzed_put(env(), block(), nullptr, U"[%a]", 4, &vx4.str, nullptr);
    // The failed %a adds nothing, while the text around it is kept. The failure is reported but
    // does not end the call, so no vx4Run is needed here.
    EXPECT_EQ(output("put_out"), "[]\n");
    EXPECT_EQ(reported.codes, std::vector<uint32_t>{QZED_E_PUT_CONVERSION});
}

TEST_F(Vx4Put, TheDebuggerGetsTheByteLengthThenTheUtf8Line) {
    openJournal();
    FakeConnection conn;
    QZEDDebugger debugger{&conn.ops};
    program.env.debugger = &debugger;
    qzed_put(env(), block(), nullptr, U"ab", 2, nullptr);
    // The length is sent as decimal digits and a line feed, and the text follows without a line
    // feed of its own.
    EXPECT_EQ(conn.bytes, "2\nab");
    conn.bytes.clear();
    qzed_put(env(), block(), nullptr, U"\u00e9", 1, nullptr);
    // The length counts bytes, not characters: one character here, two bytes in UTF-8.
    EXPECT_EQ(conn.bytes, "2\n\xC3\xA9");
    conn.bytes.clear();
    qzed_put(env(), block(), nullptr, U"", 0, nullptr);
    EXPECT_EQ(conn.bytes, "") << "an empty line is not sent";
    // Lengths beyond 32 bits keep every digit.
    qzed_send_num(block(), env(), &conn.ops, 5000000000ull);
    EXPECT_EQ(conn.bytes, "5000000000\n");
    // The digits go out in the debugger's encoding; the line feed is one byte.
    QZNls *nls = vx4Kernel()->nls;
    QZTP *tp = nls->qznlsTPCreateFromQZChar(nls, QZ_CEI_UTF16LE, 0, nullptr);
    ASSERT_NE(tp, nullptr);
    program.env.debugTranscoder = tp;
    conn.bytes.clear();
    qzed_send_num(block(), env(), &conn.ops, 12);
    // The explicit length 5 keeps the embedded zero bytes. The literal is split because "\02"
    // would be read as a single octal escape instead of a zero byte and the digit 2.
    EXPECT_EQ(conn.bytes, std::string("1\0" "2\0" "\n", 5));
    // The transcoder is unhooked before it is destroyed, so the environment does not point at a
    // dead object.
    program.env.debugTranscoder = nullptr;
    tp->qznlsTPDestroy(tp);
    // debugger and conn are locals of this test, so the environment must let go of them before it
    // returns.
    program.env.debugger = nullptr;
}

TEST_F(Vx4Put, AFailedDebuggerSendFreesTheLineThenEndsTheCall) {
    openJournal();
    FakeConnection conn;
    QZEDDebugger debugger{&conn.ops};
    program.env.debugger = &debugger;
    // The send is made to fail at the first, third and second step. With QZED_XF_QUIET the call
    // still ends with the same status, but no code is reported.
    struct Case {
        int failAt;
        uint32_t flags;
        std::vector<uint32_t> codes;
    } cases[] = {{1, 0, {QZED_E_DEBUG_SEND}}, {3, 0, {QZED_E_DEBUG_SEND}}, {2, QZED_XF_QUIET, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failAt);
        conn.failAt = c.failAt;
        // Restarted for each case, because failAt is compared with the running number of sends.
        conn.sends = 0;
        reported.codes.clear();
        root.block.flags = c.flags;
        uint64_t before = poolBlocks();
        uint32_t status = 0;
        onKernelThread([&] {
            // Ownership is taken on the thread that runs the call, since ending a call jumps back
            // to vx4Run and that works for the owner.
            root.own();
            status = vx4Run(block(), [](void *p) {
                // vx4Run takes a plain function and one pointer, so the lambda captures nothing
                // and receives the fixture as p.
                auto *t = static_cast<Vx4Put *>(p);
                qzed_put(t->env(), t->block(), nullptr, U"line %d", 7, 1, 0, nullptr);
            }, this);
        });
        EXPECT_EQ(status, QZED_EXIT_RUNTIME);
        EXPECT_EQ(reported.codes, c.codes);
        // Ending the call leaves qzed_put midway, so its work strings have to be freed before the
        // jump.
        EXPECT_EQ(poolBlocks(), before) << "work strings left in the pool";
    }
    program.env.debugger = nullptr;
    EXPECT_EQ(output("put_out"), "line 1\nline 1\nline 1\n") << "the line was written before the send";
}

TEST_F(Vx4Put, AFailedJournalWriteEndsTheCallAfterTheLog) {
    FullJournal full;
    root.block.putJournal = &full.ops;
    uint32_t status = 0;
    onKernelThread([&] {
        root.own();
        status = vx4Run(block(), [](void *p) {
            auto *t = static_cast<Vx4Put *>(p);
            qzed_put(t->env(), t->block(), nullptr, U"lost", 4, nullptr);
        }, this);
    });
    root.block.putJournal = nullptr;
    EXPECT_EQ(status, QZED_EXIT_RUNTIME);
    // The comparison is ordered: the end of the call is reported first, then the full output.
    EXPECT_EQ(reported.codes, (std::vector<uint32_t>{QZED_E_CALL_ENDED, QZED_E_OUTPUT_FULL}));
    EXPECT_EQ(full.flushes, 1);
    EXPECT_NE(vx4Captured().find("lost"), std::string::npos);
}

}  // namespace
