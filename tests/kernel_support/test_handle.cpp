// The kernel handle: extension entries, the forwarders into the numbered
// service request, qzWait and the journal fronts, against a fake handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <qzks_kernel.h>
#include <qzks_prim.h>

namespace {

// ---- a fake handle whose service request records what it gets --------------

struct Request {
    // What one service request received. Tests compare these snapshots after the call has
    // returned, so anything behind the argument pointer has to be copied out while the request is
    // still running.
    uint32_t code;
    uint32_t flags;
    // Kept as a bare address. In many rows it is a made-up number such as 0x1111, so it may be
    // compared but not dereferenced.
    void *arg;
    std::vector<uint64_t> words;  // the record, as many words as the row says
};

// Script and log of the fake kernel in one object. Assigning a fresh Recorder clears both, which
// tests do between cases so that a count of one request refers to the current case alone.
struct Recorder {
    std::vector<Request> calls;
    // Zero means the argument is not read at all, which calls passing a made-up address depend on.
    size_t recordWords = 0;           // words to copy out of the record
    std::vector<uint64_t> writeBack;  // (index, value) pairs written into the record
    QZStatus status = 0;
} gRec;

// Stands in for the kernel's numbered request. It first copies the record, then writes its
// scripted answers into it, then logs the call. That order matters: qzModuleLoadp is expected to
// send 0 in word 4 and to return the 0xAB placed there, so copying after the write would log the
// answer instead of what was sent.
QZStatus fakeRequest(QZHandle *, uint32_t code, void *arg, uint32_t flags) {
    Request r{code, flags, arg, {}};
    auto *w = static_cast<uint64_t *>(arg);
    for (size_t i = 0; i < gRec.recordWords; ++i) r.words.push_back(w[i]);
    // Steps over pairs; testing i + 1 keeps an incomplete last pair from being read past the end.
    for (size_t i = 0; i + 1 < gRec.writeBack.size(); i += 2) {
        // 33 is a marker here, not a word index. The bktRestoreStackWindows row uses it because
        // its argument is a single 32-bit cell, and a 64-bit store would run past the end of it.
        // No record in these tests has more than six words, so the marker cannot collide with a
        // real index.
        if (gRec.writeBack[i] == 33) {  // the one u32 cell
            *static_cast<uint32_t *>(arg) = static_cast<uint32_t>(gRec.writeBack[i + 1]);
            continue;
        }
        w[gRec.writeBack[i]] = gRec.writeBack[i + 1];
    }
    gRec.calls.push_back(r);
    // Deriving the status from the code makes each request's answer distinct: code 14 yields
    // 0x70E, code 46 yields 0x72E. A forwarder that sent the wrong code would therefore also
    // return the wrong status.
    return gRec.status ? gRec.status : 0x700 + code;
}

// Puts a fake handle into the global Exported_QZHandle for each test and puts the former one back
// afterwards.
class KernelHandle : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Exported_QZHandle;
        // Zeroing first gives the fields a test does not set a known value: no default locale, no
        // fallback thread and no flag bits. The run-trace row of the table needs this, because bit
        // 0 of flags would suppress its request.
        memset(&h_, 0, sizeof h_);
        h_.magic = QZ_MAGIC_NEVO;
        h_.qzServiceRequest = fakeRequest;
        Exported_QZHandle = &h_;
        // gRec is a global and outlives the fixture, so calls and scripted answers from an earlier
        // test must be dropped here.
        gRec = Recorder();
    }
    // h_ is destroyed with the fixture, so leaving its address in the global would leave a
    // dangling pointer. This also undoes tests that set the global to null.
    void TearDown() override { Exported_QZHandle = saved_; }
    QZHandle h_;
    QZHandle *saved_ = nullptr;
};

// Gives the bit pattern of a double, so that amounts can travel through the 64-bit record words
// unchanged. memcpy does this without breaking the aliasing rules.
uint64_t bits(double d) {
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

// P and U turn numbers into pointers and back, so that pointer arguments can be checked as plain
// values. The addresses made this way point at nothing usable.
void *P(uint64_t v) { return reinterpret_cast<void *>(v); }
uint64_t U(const void *p) { return reinterpret_cast<uint64_t>(p); }

// The values all differ, so two arguments swapped in a record make the comparison fail.
const uint64_t A = 0x1111, B = 0x2222, C = 0x3333, D = 0x4444, E = 0x5555;
const uint64_t kNa = QZ_E_NOT_AVAILABLE;

// One forwarder call and all that is expected of it. The same rows serve two tests, one with the
// fake handle installed and one with no handle, so the calls must work in both settings.
struct Row {
    const char *name;
    // Wraps the call so that functions with different signatures fit one table; pointer results
    // are converted to integers by U.
    std::function<uint64_t()> call;
    uint32_t code;
    uint32_t flags;                   // beyond 0x10000000
    // When false, the argument is the address of a record or cell, which the test cannot know in
    // advance, so its contents are compared instead.
    bool plain;                       // the argument itself is passed
    uint64_t arg;                     // when plain
    std::vector<uint64_t> record;     // else the record's words
    std::vector<uint64_t> writeBack;  // what the kernel writes into the record
    // Usually the fake's status, 0x700 plus the code. Functions that return a pointer or value
    // give what writeBack placed in the record, and qztInitializeQZSignalHandlers is expected to
    // return 0 although the fake answers 0x701.
    uint64_t result;                  // expected return
    // QZ_E_NOT_AVAILABLE for functions that return a status, 0 for those that return a pointer.
    uint64_t noHandle;                // expected return without a kernel handle
};

std::vector<Row> forwarderTable() {
    // The upper half must be zero: a 32-bit argument is not sign-extended into its record word.
    // qzexit differs, as its -2 is passed as the full 64-bit 0xFFFFFFFFFFFFFFFE.
    const uint64_t m2 = 0xFFFFFFFEu;  // -2 as a u32 in the low half
    // Two 32-bit fields can share one record word, the first in the low half. For
    // qzSetExtendedPaths, 5 and -2 become 5 | (0xFFFFFFFE << 32), that is 0xFFFFFFFE00000005. In
    // the qzLogRtraceEntry row the last argument, 7, takes the low half and the first, -3, the
    // high half. qzmSetRealMemsize sends its 4096 as the bits of a double. Requests 14 and 46 are
    // missing here because they have tests of their own below.
    std::vector<Row> t = {
        {"qztConfigureSignals", [] { return qztConfigureSignals(P(A), 0x5); }, 0, 0x5, true, A, {}, {}, 0x700, kNa},
        {"qztInitializeQZSignalHandlers", [] { return qztInitializeQZSignalHandlers(); }, 1, 0, true, 0, {}, {}, 0, kNa},
        {"qzbStartQZAT", [] { return qzbStartQZAT(P(A), 0); }, 3, 0, true, A, {}, {}, 0x703, kNa},
        {"qzbLogStatMessage", [] { return qzbLogStatMessage(P(A), 2); }, 4, 2, true, A, {}, {}, 0x704, kNa},
        {"qzbProcessQZATcommand", [] { return qzbProcessQZATcommand(P(A), 0); }, 5, 0, true, A, {}, {}, 0x705, kNa},
        {"qzbProcessQZATrequest", [] { return qzbProcessQZATrequest(P(A), 0); }, 6, 0, true, A, {}, {}, 0x706, kNa},
        {"qzzSetSupVerNum", [] { return qzzSetSupVerNum(P(A), 1); }, 7, 1, true, A, {}, {}, 0x707, kNa},
        {"qzzstats", [] { return qzzstats(reinterpret_cast<QZKernelStats *>(A)); }, 8, 0, true, A, {}, {}, 0x708, kNa},
        {"qzzSetDefaultLocale", [] { return qzzSetDefaultLocale(P(A)); }, 9, 0, true, A, {}, {}, 0x709, kNa},
        {"qzzGetIOCount", [] { return qzzGetIOCount(P(A)); }, 10, 0, true, A, {}, {}, 0x70a, kNa},
        {"qzlSetLogLoc", [] { return qzlSetLogLoc(P(A)); }, 11, 0, true, A, {}, {}, 0x70b, kNa},
        {"qzbLogTraceMessage", [] { return qzbLogTraceMessage(P(A), P(B), -2); }, 12, 0, false, 0, {A, B, m2}, {}, 0x70c, kNa},
        {"qzModuleLoadp", [] { return U(qzModuleLoadp(P(A), P(B), 7, P(D))); }, 13, 0, false, 0, {A, B, 7, D, 0}, {4, 0xAB}, 0xAB, 0},
        {"qzexit", [] { return qzexit(-2); }, 17, 0, true, 0xFFFFFFFFFFFFFFFEull, {}, {}, 0x711, kNa},
        {"qzzSetEncodings", [] { return qzzSetEncodings(); }, 19, 0, true, 0, {}, {}, 0x713, kNa},
        {"skSetAttentionNotify", [] { return skSetAttentionNotify(P(A)); }, 20, 0, true, A, {}, {}, 0x714, kNa},
        {"qzatnenq", [] { return qzatnenq(P(A)); }, 21, 0, true, A, {}, {}, 0x715, kNa},
        {"qzatndeq", [] { return U(qzatndeq()); }, 22, 0, false, 0, {0}, {0, 0xCE11}, 0xCE11, 0},
        {"qztChangeMethods", [] { return qztChangeMethods(P(A)); }, 24, 0, true, A, {}, {}, 0x718, kNa},
        {"qztGetExcSupport", [] { return qztGetExcSupport(P(A)); }, 25, 0, true, A, {}, {}, 0x719, kNa},
        {"qztResetMethods", [] { return qztResetMethods(); }, 26, 0, true, 0, {}, {}, 0x71a, kNa},
        {"qztSetAsyncThreadId", [] { return qztSetAsyncThreadId(P(A)); }, 27, 0, true, A, {}, {}, 0x71b, kNa},
        {"qztClearAsyncThreadid", [] { return qztClearAsyncThreadid(); }, 28, 0, true, 0, {}, {}, 0x71c, kNa},
        {"qztSetSignalHandlers", [] { return qztSetSignalHandlers(P(A)); }, 29, 0, true, A, {}, {}, 0x71d, kNa},
        {"qztClearSignalHandlers", [] { return qztClearSignalHandlers(); }, 30, 0, true, 0, {}, {}, 0x71e, kNa},
        {"bktThreadInit", [] { return bktThreadInit(P(A)); }, 31, 0, true, A, {}, {}, 0x71f, kNa},
        {"bktSetupThreadStackGuar", [] { return bktSetupThreadStackGuar(); }, 32, 0, true, 0, {}, {}, 0x720, kNa},
        {"bktRestoreStackWindows", [] { return uint64_t(bktRestoreStackWindows()); }, 33, 0, false, 0, {}, {33, 0x77}, 0x77, kNa},
        {"qzbEnableRtrace", [] { return qzbEnableRtrace(-2, P(B)); }, 34, 0, false, 0, {m2, B}, {}, 0x722, kNa},
        {"qzbDisableRtrace", [] { return qzbDisableRtrace(3, P(B)); }, 35, 0, false, 0, {3, B}, {}, 0x723, kNa},
        {"qzLogRtraceEntry", [] { return qzLogRtraceEntry(-3, P(B), P(C), 7); }, 36, 0, false, 0,
         {0, B, C, 7 | (0xFFFFFFFDull << 32)}, {}, 0x724, kNa},
        {"qzSetExternalRtrace", [] { return qzSetExternalRtrace(P(A)); }, 37, 0, true, A, {}, {}, 0x725, kNa},
        {"qzbRtraceReleaseEntry", [] { return qzbRtraceReleaseEntry(P(A)); }, 38, 0, true, A, {}, {}, 0x726, kNa},
        {"qzAddAbortCallback", [] { return U(qzAddAbortCallback(P(A), P(B), -2)); }, 39, 0, false, 0, {0, A, B, m2}, {0, 0xCB}, 0xCB, 0},
        {"qzRemoveAbortCallback", [] { return qzRemoveAbortCallback(P(A)); }, 40, 0, true, A, {}, {}, 0x728, kNa},
        {"qzInvokeAbortCallbacks", [] { return qzInvokeAbortCallbacks(P(A)); }, 41, 0, true, A, {}, {}, 0x729, kNa},
        {"qzSetExtendedPaths", [] { return qzSetExtendedPaths(P(A), P(B), 5, -2); }, 42, 0, false, 0, {A, B, 5 | (m2 << 32)}, {}, 0x72a, kNa},
        {"qztSaveFPControl", [] { return qztSaveFPControl(P(A)); }, 43, 0, true, A, {}, {}, 0x72b, kNa},
        {"qztRestoreFPControl", [] { return qztRestoreFPControl(P(A)); }, 44, 0, true, A, {}, {}, 0x72c, kNa},
        {"qztMaskAllFPExceptions", [] { return qztMaskAllFPExceptions(); }, 45, 0, true, 0, {}, {}, 0x72d, kNa},
        {"qzmSetRealMemsize", [] { return qzmSetRealMemsize(4096); }, 47, 0, false, 0, {bits(4096.0), 0}, {}, 0x72f, kNa},
        {"qztSetPthreadId", [] { return qztSetPthreadId(); }, 48, 0, true, 0, {}, {}, 0x730, kNa},
        {"qzbSetIsNative", [] { return qzbSetIsNative(); }, 49, 0, true, 0, {}, {}, 0x731, kNa},
        {"qzbClearIsNative", [] { return qzbClearIsNative(); }, 50, 0, true, 0, {}, {}, 0x732, kNa},
        {"qzzGetShortVer", [] { return qzzGetShortVer(P(A), P(B), P(C), P(D), P(E)); }, 51, 0, false, 0, {A, B, C, D, E}, {}, 0x733, kNa},
        {"qzGetOSPath", [] { return U(qzGetOSPath(-2)); }, 52, 0, false, 0, {0, m2}, {0, 0xF00}, 0xF00, 0},
        {"qzReleaseOSPath", [] { return qzReleaseOSPath(P(A)); }, 53, 0, false, 0, {A, 0}, {}, 0x735, kNa},
        {"skassert", [] { return uint64_t(uint32_t(skassert("e", "f", "12", 1))); }, 54, 0, false, 0,
         {}, {}, 0x736, kNa},
        {"qzbRegisterPerfmon", [] { return qzbRegisterPerfmon(P(A)); }, 55, 0, true, A, {}, {}, 0x737, kNa},
        {"qzzPushTrackResourceHandler", [] { return U(qzzPushTrackResourceHandler(P(A), P(B), P(C))); }, 57, 0, false, 0,
         {A, B, C, 0, 0}, {4, 0x7AC}, 0x7AC, 0},
        {"qzzPopTrackResourceHandler", [] { return qzzPopTrackResourceHandler(P(A), P(B)); }, 58, 0, false, 0, {A, B}, {}, 0x73a, kNa},
        {"qzzResourceChange", [] { return qzzResourceChange(P(A), P(B), P(C)); }, 59, 0, false, 0, {A, B, C}, {}, 0x73b, kNa},
        {"qzzGetCurrRootAddr", [] { return U(qzzGetCurrRootAddr()); }, 60, 0, false, 0, {0}, {0, 0x5007}, 0x5007, 0},
        {"qzzSetCurrRootCB", [] { return qzzSetCurrRootCB(P(A)); }, 61, 0, true, A, {}, {}, 0x73d, kNa},
        {"qzsFindLoadlibs", [] { return qzsFindLoadlibs(P(A), P(B)); }, 62, 0, false, 0, {A, B}, {}, 0x73e, kNa},
    };
    return t;
}

// Runs each row against the fake and checks code, flags, argument and return value, with exactly
// one request per call.
TEST_F(KernelHandle, EveryForwarderMakesItsRequest) {
    static const char expr[] = "e", file[] = "f", line[] = "12";
    for (Row &row : forwarderTable()) {
        SCOPED_TRACE(row.name);
        gRec = Recorder();
        // A plain row has an empty record, so the fake reads no words through its made-up address.
        gRec.recordWords = row.record.size();
        gRec.writeBack = row.writeBack;
        bool assertRow = row.code == QZ_REQ_ASSERT;
        // The skassert row leaves its record empty because the addresses of its string literals
        // are not known to the table. The count must be set by hand, or no words would be copied
        // and the check for four below would fail.
        if (assertRow) gRec.recordWords = 4;
        uint64_t got = row.call();
        // Has to be an ASSERT: the next line refers to the first element, which does not exist if
        // no request was made.
        ASSERT_EQ(gRec.calls.size(), 1u);
        const Request &r = gRec.calls[0];
        EXPECT_EQ(r.code, row.code);
        // The row holds just the extra bits. For qztConfigureSignals that is 0x5, on top of the
        // common request flag.
        EXPECT_EQ(r.flags, QZ_REQ_FLAG | row.flags);
        if (row.plain) {
            EXPECT_EQ(U(r.arg), row.arg);
        }
        if (assertRow) {
            // The strings are the caller's own: compare their texts.
            ASSERT_EQ(r.words.size(), 4u);
            EXPECT_STREQ(reinterpret_cast<const char *>(r.words[0]), expr);
            EXPECT_STREQ(reinterpret_cast<const char *>(r.words[1]), file);
            EXPECT_STREQ(reinterpret_cast<const char *>(r.words[2]), line);
            EXPECT_EQ(r.words[3], 1u);
        } else if (!row.plain) {
            // Compares length as well as contents. For bktRestoreStackWindows both sides are
            // empty, so that row is judged by its code, flags and return value.
            EXPECT_EQ(r.words, row.record);
        }
        EXPECT_EQ(got, row.result);
    }
}

// With the global null, each call must return its fallback value without reaching the fake. The
// functions missing from the table are checked one by one after the loop.
TEST_F(KernelHandle, WithoutAKernelHandleNoForwarderDereferencesIt) {
    Exported_QZHandle = nullptr;
    for (Row &row : forwarderTable()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.noHandle);
    }
    uint32_t st = 0;
    EXPECT_EQ(qzzGetVerconInfo(P(A), P(B), 1, &st, P(E)), nullptr);
    // The null result alone does not say why the call failed; the reason is delivered through the
    // status cell.
    EXPECT_EQ(st, QZ_E_NOT_AVAILABLE);
    uint64_t out = 99;
    EXPECT_EQ(qzmrlmem(&out, 1), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(qzmGuessHostFriendlyMemAvail(&out, 1, 0, 0), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(qzzGetDefLocale(), nullptr);
    EXPECT_TRUE(gRec.calls.empty());
}

// Request 14 has two results: the returned pointer comes from word 5 of the record, while the
// request's own status, 0x700 + 14 = 0x70E, goes to the caller's cell.
TEST_F(KernelHandle, VerconInfoReturnsTheRecordAndTheStatusSeparately) {
    gRec.recordWords = 6;
    gRec.writeBack = {5, 0xBEEF};
    uint32_t st = 0;
    EXPECT_EQ(U(qzzGetVerconInfo(P(A), P(B), 9, &st, P(E))), 0xBEEFu);
    EXPECT_EQ(st, 0x70Eu);
    EXPECT_EQ(gRec.calls[0].code, 14u);
    // The address of the status cell is not part of the record, so E follows 9 directly. The last
    // word is still 0 because the fake copies the words before it writes 0xBEEF.
    EXPECT_EQ(gRec.calls[0].words, (std::vector<uint64_t>{A, B, 9, E, 0, 0}));
    EXPECT_EQ(U(qzzGetVerconInfo(P(A), P(B), 9, nullptr, P(E))), 0xBEEFu);  // no status cell
}

// Either condition alone is enough to suppress the request, and the result is still QZ_OK. The
// first call has flags at 0 and a null entry, the second a valid entry and bit 0 set.
TEST_F(KernelHandle, RunTraceEntryMakesNoRequestWithoutEntryOrWhenSwitchedOff) {
    EXPECT_EQ(qzLogRtraceEntry(1, nullptr, P(C), 2), QZ_OK);
    h_.flags = 1;
    EXPECT_EQ(qzLogRtraceEntry(1, P(B), P(C), 2), QZ_OK);
    EXPECT_TRUE(gRec.calls.empty());
    h_.flags = 2;  // other bits do not switch it off
    gRec.recordWords = 4;
    EXPECT_EQ(qzLogRtraceEntry(1, P(B), P(C), 2), 0x724u);
    EXPECT_EQ(gRec.calls.size(), 1u);
}

// The kernel reports the amount as a double in word 0, and the function turns it into an integer
// limited by a minimum and a maximum.
TEST_F(KernelHandle, MemoryAmountsAreCappedAndConvertedSafely) {
    struct Case {
        double amount;
        // A maximum of 0 means no cap. An amount below the minimum gives 0, while one equal to it
        // passes: 1000 with minimum 1000 stays 1000. With minimum 600 and maximum 500, 1000 is
        // first capped to 500, which is below 600, so the result is 0. An amount too large for 64
        // bits, such as 1e30, becomes UINT64_MAX.
        uint64_t minimum, maximum, expect;
    } cases[] = {
        {1000.0, 0, 0, 1000},
        {1000.0, 0, 500, 500},
        {1000.0, 2000, 0, 0},
        {1000.0, 600, 500, 0},   // the minimum is tested against the capped amount
        {1000.0, 1000, 0, 1000},
        {std::nan(""), 0, 0, 0},  // no undefined conversion of a NaN or a negative amount
        {-5.0, 0, 0, 0},
        {1e30, 0, 0, UINT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amount);
        gRec = Recorder();
        gRec.recordWords = 2;
        gRec.writeBack = {0, bits(c.amount)};
        // Starts at a value that no case expects, so an expected 0 shows that the function really
        // stored it.
        uint64_t out = 7;
        // The return value is the status of the request, 0x700 + 46, and stays the same when the
        // amount comes out as 0.
        EXPECT_EQ(qzmGuessHostFriendlyMemAvail(&out, -1, c.minimum, c.maximum), 0x72Eu);
        EXPECT_EQ(out, c.expect);
        ASSERT_EQ(gRec.calls.size(), 1u);
        EXPECT_EQ(gRec.calls[0].code, 46u);
        // The second argument, -1, arrives as an unsigned 32-bit value with the upper half of the
        // word clear.
        EXPECT_EQ(gRec.calls[0].words[1], 0xFFFFFFFFu);
    }
    // qzmrlmem uses the same request but takes no limits. The fraction is cut off, not rounded, so
    // 123.9 gives 123, and a null output pointer is accepted.
    gRec = Recorder();
    gRec.writeBack = {0, bits(123.9)};
    uint64_t out = 0;
    EXPECT_EQ(qzmrlmem(&out, 2), 0x72Eu);
    EXPECT_EQ(out, 123u);
    EXPECT_EQ(qzmrlmem(nullptr, 2), 0x72Eu);
}

// The locale is reached through two pointers: the handle holds the address of a cell, and the cell
// holds the locale. Either one being null gives null.
TEST_F(KernelHandle, DefaultLocaleComesFromTheHandlesCell) {
    EXPECT_EQ(qzzGetDefLocale(), nullptr);  // no default-locale field
    QZLocale *cell = nullptr;
    h_.defaultLocale = &cell;
    EXPECT_EQ(qzzGetDefLocale(), nullptr);
    // The cell is changed after an earlier call, so this also shows that it is read anew each
    // time. The locale address is invented and is only compared.
    cell = reinterpret_cast<QZLocale *>(0x10CA1E);
    EXPECT_EQ(qzzGetDefLocale(), cell);
    EXPECT_TRUE(gRec.calls.empty());
}

// Both entries must replace the handle already stored, so they are called with different ones.
// qzextver also reports the version, 5 and 1.
TEST_F(KernelHandle, ExtensionEntriesStoreTheHandle) {
    QZHandle other;
    uint64_t major = 0, minor = 0;
    EXPECT_EQ(qzextver(&other, &major, &minor), QZ_OK);
    EXPECT_EQ(major, 5u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(Exported_QZHandle, &other);
    // Also moves the global off the local variable before that goes out of scope.
    EXPECT_EQ(qzextent(&h_), QZ_OK);
    EXPECT_EQ(Exported_QZHandle, &h_);
}

// ---- qzWait ----------------------------------------------------------------

struct FakeThread {
    // Must stay the first member: fakeWait receives the address of this field and casts it back to
    // the enclosing FakeThread.
    QZThread t;
    int waits = 0;
    uint64_t count = 0;
    QZEvent **events = nullptr;
    uint64_t *fired = nullptr;
    QZBoolean waitAll = 0;
    uint32_t timeout = 0;
};

QZStatus fakeWait(QZThread *t, uint64_t count, QZEvent **events, uint64_t *fired, QZBoolean waitAll,
                  uint32_t timeoutMs) {
    FakeThread *f = reinterpret_cast<FakeThread *>(t);
    ++f->waits;
    f->count = count, f->events = events, f->fired = fired, f->waitAll = waitAll, f->timeout = timeoutMs;
    // An arbitrary mark that shows the result came from a thread's wait function and not from an
    // early return in qzWait.
    return 0x55;
}

FakeThread *gSelf = nullptr;
// A null gSelf plays the part of a caller that the kernel does not know as one of its threads.
QZThread *fakeSelf(QZHandle *) { return gSelf ? &gSelf->t : nullptr; }

// Follows the choice of thread: a named thread is used as it is, null or the handle means the
// calling thread, then the fallback thread, and without any of these the call fails.
TEST_F(KernelHandle, WaitPicksTheCallingThreadForNullOrTheHandle) {
    FakeThread self, fallback, other;
    for (FakeThread *f : {&self, &fallback, &other}) {
        // Clears just the embedded thread, and does so before the function pointer is set, since
        // the reverse order would wipe it.
        memset(&f->t, 0, sizeof f->t);
        f->t.qzThreadWait = fakeWait;
    }
    h_.qzThreadSelf = fakeSelf;
    QZEvent *events[2] = {reinterpret_cast<QZEvent *>(0xE1), reinterpret_cast<QZEvent *>(0xE2)};
    uint64_t fired = 0;

    gSelf = &self;
    EXPECT_EQ(qzWait(nullptr, 2, events, &fired, 1, 250), 0x55u);
    EXPECT_EQ(self.waits, 1);
    EXPECT_EQ(self.count, 2u);
    EXPECT_EQ(self.events, events);
    EXPECT_EQ(self.fired, &fired);
    EXPECT_EQ(self.waitAll, 1);
    EXPECT_EQ(self.timeout, 250u);
    // The handle's address passed as a thread counts as no thread named, so the calling thread
    // waits a second time.
    EXPECT_EQ(qzWait(reinterpret_cast<QZThread *>(&h_), 1, events, nullptr, 0, 0), 0x55u);
    EXPECT_EQ(self.waits, 2);

    EXPECT_EQ(qzWait(&other.t, 1, events, nullptr, 0, 0), 0x55u);  // a named thread waits itself
    EXPECT_EQ(other.waits, 1);

    gSelf = nullptr;  // not a kernel thread: the fallback thread
    h_.fallbackThread = &fallback.t;
    EXPECT_EQ(qzWait(nullptr, 1, events, nullptr, 0, 0), 0x55u);
    EXPECT_EQ(fallback.waits, 1);
    h_.fallbackThread = nullptr;
    EXPECT_EQ(qzWait(nullptr, 1, events, nullptr, 0, 0), QZ_E_NOT_AVAILABLE);
    Exported_QZHandle = nullptr;
    EXPECT_EQ(qzWait(nullptr, 1, events, nullptr, 0, 0), QZ_E_NOT_AVAILABLE);
    // Two waits on self, one on other and one on fallback. The total of 4 proves that the two
    // failing calls reached no thread.
    EXPECT_EQ(self.waits + fallback.waits + other.waits, 4);
}

// ---- journal fronts ------------------------------------------------------------

struct FakeJnl {
    // Must come first, because the fake entries cast the journal pointer back to FakeJnl.
    QZJnl j;
    std::string last;
    int64_t firstArg = 0;
};

// Reads from a copy, so the caller's argument list does not advance. The value is fetched as
// int64_t, which is why the tests wrap their variable arguments in int64_t(...); a plain int would
// not match the type read here.
int64_t firstVarArg(va_list args) {
    va_list copy;
    va_copy(copy, args);
    int64_t v = va_arg(copy, int64_t);
    va_end(copy);
    return v;
}

QZStatus jMessageToBuf(QZJnl *j, const QZChar *format, int64_t formatLength, QZChar *buffer, uint64_t capacity,
                       uint64_t *lengthOut, va_list args) {
    FakeJnl *f = reinterpret_cast<FakeJnl *>(j);
    // Packs the arguments into one string for a single comparison. The first number is the code of
    // the first format character, 120 for 'x'. The two digits at the end tell whether buffer and
    // lengthOut were null, so "00" means both were given.
    f->last = "m2b " + std::to_string(uint32_t(format[0])) + " " + std::to_string(formatLength) + " " +
              std::to_string(capacity) + " " + std::to_string(buffer == nullptr) + std::to_string(lengthOut == nullptr);
    f->firstArg = firstVarArg(args);
    // Each fake entry returns a different number, from 1 to 4, so the result alone tells which one
    // a front reached.
    return 1;
}
QZStatus jMessageToJnl(QZJnl *j, uint32_t severity, const QZChar *format, int64_t formatLength, va_list args) {
    FakeJnl *f = reinterpret_cast<FakeJnl *>(j);
    f->last = "m2j " + std::to_string(severity) + " " + std::to_string(uint32_t(format[0])) + " " + std::to_string(formatLength);
    f->firstArg = firstVarArg(args);
    return 2;
}
// The status parameter is 64 bits wide, so the logged text shows whether a negative 32-bit status
// kept its sign on the way.
QZStatus jStatusToBuf(QZJnl *j, int64_t status, QZChar *, uint64_t capacity, uint64_t *, va_list args) {
    FakeJnl *f = reinterpret_cast<FakeJnl *>(j);
    f->last = "s2b " + std::to_string(status) + " " + std::to_string(capacity);
    f->firstArg = firstVarArg(args);
    return 3;
}
QZStatus jStatusToJnl(QZJnl *j, uint32_t severity, int64_t status, va_list args) {
    FakeJnl *f = reinterpret_cast<FakeJnl *>(j);
    f->last = "s2j " + std::to_string(severity) + " " + std::to_string(status);
    f->firstArg = firstVarArg(args);
    return 4;
}
void *jGetLocale(QZJnl *) { return reinterpret_cast<void *>(0x10C); }

// Each front must reach its own journal entry with the arguments in order and the variable ones
// still readable.
TEST_F(KernelHandle, JournalFrontsPassTheirArgumentsOn) {
    FakeJnl f;
    // Clears only the embedded journal; zeroing the whole FakeJnl would overwrite its std::string.
    memset(&f.j, 0, sizeof f.j);
    f.j.magic = QZ_MAGIC_NEVO;
    f.j.MessageToBuf = jMessageToBuf;
    f.j.MessageToJnl = jMessageToJnl;
    f.j.StatusToBuf = jStatusToBuf;
    f.j.StatusToJnl = jStatusToJnl;
    f.j.GetLocale = jGetLocale;
    const QZChar fmt[] = U"x%d";
    QZChar buf[8];
    uint64_t len = 0;

    EXPECT_EQ(qzlMessageToBuf(&f.j, fmt, 3, buf, 8, &len, int64_t(41)), 1u);
    EXPECT_EQ(f.last, "m2b 120 3 8 00");
    EXPECT_EQ(f.firstArg, 41);
    // A format length of 0 is handed on as it is and not replaced by a computed length, as the
    // final 0 in the expected text shows.
    EXPECT_EQ(qzlMessageToJnl(&f.j, QZ_SEV_ERROR, fmt, 0, int64_t(42)), 2u);
    EXPECT_EQ(f.last, "m2j 4 120 0");
    EXPECT_EQ(f.firstArg, 42);
    EXPECT_EQ(qzlStatusToBuf(&f.j, -5, buf, 8, &len, int64_t(43)), 3u);
    EXPECT_EQ(f.last, "s2b -5 8");  // widened with its sign
    EXPECT_EQ(f.firstArg, 43);
    EXPECT_EQ(qzlStatusToJnl(&f.j, QZ_SEV_WARNING, int32_t(0x803fc003), int64_t(44)), 4u);
    // As a 32-bit signed value 0x803fc003 is negative, so the text must contain -2143305725.
    // Widened without its sign it would read 2151661571.
    EXPECT_EQ(f.last, "s2j 3 " + std::to_string(int64_t(int32_t(0x803fc003))));
    EXPECT_EQ(f.firstArg, 44);
    EXPECT_EQ(qzlGetLocale(&f.j), reinterpret_cast<void *>(0x10C));

    // A null journal has no entries to call, so the fronts answer for themselves: an error where a
    // status is returned, null for the locale.
    EXPECT_EQ(qzlMessageToJnl(nullptr, 0, fmt, 0), QZ_E_INVALID);
    EXPECT_EQ(qzlStatusToJnl(nullptr, 0, 1), QZ_E_INVALID);
    EXPECT_EQ(qzlGetLocale(nullptr), nullptr);
}

}  // namespace
