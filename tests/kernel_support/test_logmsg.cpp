// Logger fronts, the logging idiom and the message-text fronts, against a
// fake logger and a fake handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qzks_kernel.h>
#include <qzks_log.h>

namespace {

// Checks the logging macros and the message-text functions by putting recording fakes behind them.
// In the first half a FakeLogger's operation table notes what each macro asks and writes, which
// shows when an event is dropped before any text is built. In the second half a zeroed handle
// carries five fake services that write their arguments to the global gMsg, and the fixture
// exports that handle because most of the functions find it through the global. The fakes return
// distinct marker values, so a test can tell which one answered.
struct LogCall {
    uint32_t level;
    std::string line, file;
    uint32_t cei;
    QZText *rendered, *captured;
};

struct FakeLogger {
    // Stays the first member, because self casts the logger pointer back to the FakeLogger.
    QZLogger l;
    // The answer fIsEnabled gives; it matters just when the macro has to ask.
    bool enabled = false;
    // Makes both text builders return null, to show that no log entry follows.
    bool textNull = false;
    std::vector<uint32_t> enabledAsked;
    int captures = 0, renders = 0;
    int64_t lastCode = 0, lastArg = 0, lastLength = 0;
    // Starts at a value the tests do not expect, so a 0 found later must have come from a call.
    uint32_t lastMode = 99;
    std::vector<LogCall> logs;
    QZText text{U"t", 1};
};

FakeLogger *self(QZLogger *l) { return reinterpret_cast<FakeLogger *>(l); }

QZText *fCapture(QZLogger *l, int64_t code, va_list args) {
    FakeLogger *f = self(l);
    ++f->captures;
    f->lastCode = code;
    // Reads exactly one int64_t, so every call that gets this far must pass one. A plain int there
    // would be undefined behaviour, hence the int64_t(...) casts in the tests.
    f->lastArg = va_arg(args, int64_t);
    return f->textNull ? nullptr : &f->text;
}
QZBoolean fIsEnabled(QZLogger *l, uint32_t level) {
    self(l)->enabledAsked.push_back(level);
    return self(l)->enabled;
}
QZStatus fSetLevel(QZLogger *, uint32_t) { return 0; }
QZText *fRender(QZLogger *l, uint32_t mode, const QZChar *, int64_t formatLength, va_list args) {
    FakeLogger *f = self(l);
    ++f->renders;
    f->lastMode = mode;
    f->lastLength = formatLength;
    f->lastArg = va_arg(args, int64_t);
    return f->textNull ? nullptr : &f->text;
}
// The line number arrives as text, and the two text pointers show which builder supplied the
// message.
QZStatus fLog(QZLogger *l, uint32_t level, uint64_t, uint64_t, uint64_t, const char *lineText, const char *file,
              uint32_t cei, QZText *rendered, QZText *captured) {
    self(l)->logs.push_back({level, lineText, file, cei, rendered, captured});
    return 0;
}
// Filled by position, so the order must follow the members of QZLoggerOps.
const QZLoggerOps kOps = {fCapture, fIsEnabled, fSetLevel, fRender, fLog, nullptr};

// The caller owns the result and deletes it.
FakeLogger *makeLogger(uint32_t own, uint32_t inherited, bool enabled) {
    FakeLogger *f = new FakeLogger;
    f->l.ops = &kOps;
    f->l.ownLevel = own;
    f->l.inheritedLevel = inherited;
    f->enabled = enabled;
    return f;
}

// A threshold of 0 counts as unset, and an event passes when its level is at least the threshold:
// with 4 in force, level 6 is logged and level 3 is not. Where a threshold is set, enabled holds
// the opposite of the expected outcome, so a macro that followed the logger's answer instead would
// fail.
TEST(LoggingIdiom, LevelInForceIsOwnThenInheritedThenAsked) {
    struct Case {
        uint32_t own, inherited;
        bool enabled;
        uint32_t level;
        bool logs, asks;
    } cases[] = {
        {4, 0, false, 6, true, false},  // own level decides without asking
        {4, 0, true, 3, false, false},
        {4, 7, false, 4, true, false},  // own level wins over the inherited one
        {0, 5, false, 5, true, false},
        {0, 5, true, 4, false, false},
        {0, 0, false, 6, false, true},  // both unset: the logger is asked with the level
        {0, 0, true, 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.own << "/" << c.inherited << " at " << c.level);
        FakeLogger *f = makeLogger(c.own, c.inherited, c.enabled);
        QZ_LOG_MSG(&f->l, c.level, 0x8b3ff001, int64_t(7));
        EXPECT_EQ(f->logs.size(), c.logs ? 1u : 0u);
        EXPECT_EQ(f->captures, c.logs ? 1 : 0);  // no text is built for a dropped event
        if (c.asks) {
            // Asserted, not just expected, because the next line indexes the vector.
            ASSERT_EQ(f->enabledAsked.size(), 1u);
            EXPECT_EQ(f->enabledAsked[0], c.level);
        } else {
            EXPECT_TRUE(f->enabledAsked.empty());
        }
        delete f;
    }
    QZ_LOG_MSG(static_cast<QZLogger *>(nullptr), QZ_LOG_ERROR, 1);  // no logger: nothing
}

TEST(LoggingIdiom, LogsWithTheLineAsTextAndTheFile) {
    FakeLogger *f = makeLogger(QZ_LOG_DEBUG, 0, false);
    // Both statements share one source line so that __LINE__ matches the number the macro records.
    QZ_LOG_MSG(&f->l, QZ_LOG_WARN, -2, int64_t(33)); const int line = __LINE__;
    ASSERT_EQ(f->logs.size(), 1u);
    const LogCall &c = f->logs[0];
    EXPECT_EQ(c.level, QZ_LOG_WARN);
    EXPECT_EQ(c.line, std::to_string(line));
    EXPECT_EQ(c.file, __FILE__);
    EXPECT_EQ(c.cei, 27u);
    EXPECT_EQ(c.rendered, nullptr);
    EXPECT_EQ(c.captured, &f->text);
    EXPECT_EQ(f->lastCode, -2);  // the code widened with its sign
    EXPECT_EQ(f->lastArg, 33);

    const QZChar fmt[] = U"n=%d";
    QZ_LOG_FMT(&f->l, QZ_LOG_INFO, fmt, 0, int64_t(5));
    ASSERT_EQ(f->logs.size(), 2u);
    // Formatted text travels in the rendered slot and captured text in the other; the unused one
    // is null.
    EXPECT_EQ(f->logs[1].rendered, &f->text);
    EXPECT_EQ(f->logs[1].captured, nullptr);
    EXPECT_EQ(f->lastMode, 0u);
    EXPECT_EQ(f->lastLength, 0);
    EXPECT_EQ(f->lastArg, 5);

    // No text: nothing is written.
    f->textNull = true;
    QZ_LOG_MSG(&f->l, QZ_LOG_ERROR, 1, int64_t(0));
    QZ_LOG_FMT(&f->l, QZ_LOG_ERROR, fmt, 1, int64_t(0));
    // Still the two earlier entries: a missing text drops the event even though its level passes.
    EXPECT_EQ(f->logs.size(), 2u);
    EXPECT_EQ(LoggerCapture(nullptr, 1), nullptr);
    EXPECT_EQ(LoggerRender(nullptr, fmt, 0), nullptr);
    delete f;
}

// ---- message-text services of the handle --------------------------------------

struct MsgCall {
    int slot = 0;
    QZMsgContext *ctx = nullptr;
    // Contexts built inside a function may be gone once it returns, so tests read their fields
    // from this copy and use ctx for identity checks. The 99 shows that a later 0 was really
    // passed.
    QZMsgContext ctxCopy{nullptr, 99};
    int64_t code = 0;
    int64_t arg = 0;
    uint64_t reserved = 99;
    void *a = nullptr, *b = nullptr, *d = nullptr;
} gMsg;
// Lets a test prove that a call was refused before reaching any service.
int gMsgCalls = 0;

void note(int slot, QZMsgContext *ctx) {
    ++gMsgCalls;
    gMsg.slot = slot;
    gMsg.ctx = ctx;
    // A null context leaves the previous copy in place, so a test for null must look at ctx.
    if (ctx) gMsg.ctxCopy = *ctx;
}

void *mCapture(QZHandle *, void *a, int64_t code, va_list args) {
    // This service takes no context, so null is noted.
    note(16, nullptr);
    gMsg.a = a;
    gMsg.code = code;
    gMsg.arg = va_arg(args, int64_t);
    return reinterpret_cast<void *>(0xC0);
}
QZStatus mFormat(QZHandle *, QZMsgContext *ctx, const QZChar *, int64_t formatLength, QZChar *, int64_t capacity,
                 uint64_t *, uint64_t reserved, va_list args) {
    note(17, ctx);
    // Packs two arguments into one number: length 2 and capacity 16 give 2016.
    gMsg.code = formatLength * 1000 + capacity;
    gMsg.reserved = reserved;
    gMsg.arg = va_arg(args, int64_t);
    return 0x17;
}
void *mRender(QZHandle *, QZMsgContext *ctx, void *a, void *b) {
    note(18, ctx);
    gMsg.a = a, gMsg.b = b;
    return reinterpret_cast<void *>(0x18);
}
void *mRenderFmt(QZHandle *, QZMsgContext *ctx, void *a, void *b, void *d, va_list args) {
    note(19, ctx);
    gMsg.a = a, gMsg.b = b, gMsg.d = d;
    gMsg.arg = va_arg(args, int64_t);
    return reinterpret_cast<void *>(0x19);
}
QZStatus mStatus(QZHandle *, QZMsgContext *ctx, int64_t status, void *a, void *b, void *d, va_list args) {
    note(20, ctx);
    gMsg.code = status;
    gMsg.a = a, gMsg.b = b, gMsg.d = d;
    gMsg.arg = va_arg(args, int64_t);
    return 0x20;
}

class MessageFronts : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Exported_QZHandle;
        // Members not filled below stay null, among them defaultLocale, which the default-locale
        // test relies on at its start.
        memset(&h_, 0, sizeof h_);
        h_.qzzCaptureV = mCapture;
        h_.qzzFormatBuffV = mFormat;
        h_.qzzRender = mRender;
        h_.qzzRenderFmtV = mRenderFmt;
        h_.qzzStatusBuffV = mStatus;
        Exported_QZHandle = &h_;
        // The record is global, so values from an earlier test would otherwise still be there.
        gMsg = MsgCall();
        gMsgCalls = 0;
    }
    void TearDown() override { Exported_QZHandle = saved_; }
    QZHandle h_;
    QZHandle *saved_ = nullptr;
    // Made-up addresses that the fakes compare or store but do not dereference.
    QZLocale *const L = reinterpret_cast<QZLocale *>(0x10CA1);
    QZLocale *const Def = reinterpret_cast<QZLocale *>(0xDEF);
    void *const A = reinterpret_cast<void *>(0xA), *const B = reinterpret_cast<void *>(0xB),
               *const D = reinterpret_cast<void *>(0xD);
};

TEST_F(MessageFronts, OneFormsBuildTheContextFromTheLocale) {
    EXPECT_EQ(qzzCapture(&h_, A, -7, int64_t(70)), reinterpret_cast<void *>(0xC0));
    EXPECT_EQ(gMsg.code, -7);
    EXPECT_EQ(gMsg.a, A);
    EXPECT_EQ(gMsg.arg, 70);

    const QZChar fmt[] = U"%d";
    QZChar out[16];
    uint64_t len = 0;
    EXPECT_EQ(qzzFormatBuff(L, fmt, 2, out, 16, &len, int64_t(71)), 0x17u);
    EXPECT_EQ(gMsg.ctxCopy.locale, L);
    EXPECT_EQ(gMsg.ctxCopy.reserved, 0u);
    EXPECT_EQ(gMsg.code, 2016);
    EXPECT_EQ(gMsg.reserved, 0u);
    EXPECT_EQ(gMsg.arg, 71);

    EXPECT_EQ(qzzRender(nullptr, A, B), reinterpret_cast<void *>(0x18));
    // Rendering passes a missing locale on as null; the status functions treat that case
    // separately.
    EXPECT_EQ(gMsg.ctxCopy.locale, nullptr);
    EXPECT_EQ(gMsg.b, B);
    EXPECT_EQ(qzzRenderFmt(L, A, B, D, int64_t(72)), reinterpret_cast<void *>(0x19));
    EXPECT_EQ(gMsg.ctxCopy.locale, L);
    EXPECT_EQ(gMsg.d, D);
    EXPECT_EQ(gMsg.arg, 72);

    EXPECT_EQ(qzzStatusBuff(L, -3, A, B, D, int64_t(73)), 0x20u);
    EXPECT_EQ(gMsg.code, -3);
    EXPECT_EQ(gMsg.ctxCopy.locale, L);
    EXPECT_EQ(gMsg.arg, 73);
}

// Three states of defaultLocale matter, as it points to a locale pointer: a null field passes a
// null locale on, a field pointing at a null pointer is refused, and a field pointing at a real
// locale supplies it.
TEST_F(MessageFronts, StatusTextWithoutLocaleUsesTheDefault) {
    // No default-locale field: the context carries NULL.
    EXPECT_EQ(qzzStatusBuff(nullptr, 1, A, B, D, int64_t(0)), 0x20u);
    EXPECT_EQ(gMsg.ctxCopy.locale, nullptr);
    // A field pointing at no locale: refused without asking the kernel.
    QZLocale *cell = nullptr;
    h_.defaultLocale = &cell;
    // The call above was counted, so the count restarts before the refusals are checked.
    gMsgCalls = 0;
    EXPECT_EQ(qzzStatusBuff(nullptr, 1, A, B, D, int64_t(0)), QZ_E_NOT_AVAILABLE);
    QZMsgContext ctx = {nullptr, 0};
    EXPECT_EQ(qzzStatus2Buff(&ctx, 1, A, B, D, int64_t(0)), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(gMsgCalls, 0);
    // A default locale: used, and left in the caller's context by the two-form.
    cell = Def;
    // The handle points at cell, so changing cell is enough to install the default.
    EXPECT_EQ(qzzStatusBuff(nullptr, 1, A, B, D, int64_t(0)), 0x20u);
    EXPECT_EQ(gMsg.ctxCopy.locale, Def);
    EXPECT_EQ(qzzStatus2Buff(&ctx, 2, A, B, D, int64_t(5)), 0x20u);
    EXPECT_EQ(ctx.locale, Def);
    // The same object is passed through with its locale filled in, so a caller reusing it keeps
    // that locale.
    EXPECT_EQ(gMsg.ctx, &ctx);
    EXPECT_EQ(gMsg.arg, 5);
    // A context with its own locale keeps it; a NULL context is passed on as NULL.
    ctx.locale = L;
    qzzStatus2Buff(&ctx, 2, A, B, D, int64_t(0));
    EXPECT_EQ(ctx.locale, L);
    // A default locale is still set here, yet no context is made up to carry it.
    EXPECT_EQ(qzzStatus2Buff(nullptr, 2, A, B, D, int64_t(0)), 0x20u);
    EXPECT_EQ(gMsg.ctx, nullptr);
}

TEST_F(MessageFronts, TwoFormsPassTheCallersContextItself) {
    QZMsgContext ctx = {L, 0};
    const QZChar fmt[] = U"x";
    QZChar out[4];
    EXPECT_EQ(qzzFormat2Buff(&ctx, fmt, 1, out, 4, nullptr, int64_t(9)), 0x17u);
    // Comparing addresses proves that no copy was made on the way to the service.
    EXPECT_EQ(gMsg.ctx, &ctx);
    EXPECT_EQ(gMsg.arg, 9);
    EXPECT_EQ(qzzRender2(&ctx, A, B), reinterpret_cast<void *>(0x18));
    EXPECT_EQ(gMsg.ctx, &ctx);
    EXPECT_EQ(qzzRender2Fmt(nullptr, A, B, D, int64_t(8)), reinterpret_cast<void *>(0x19));
    EXPECT_EQ(gMsg.ctx, nullptr);
    EXPECT_EQ(gMsg.arg, 8);

    Exported_QZHandle = nullptr;  // no kernel: a status, no crash
    // No int64_t follows here, which is fine because no fake runs to read it.
    EXPECT_EQ(qzzFormat2Buff(&ctx, fmt, 1, out, 4, nullptr), QZ_E_NOT_AVAILABLE);
    EXPECT_EQ(qzzStatusBuff(nullptr, 1, A, B, D), QZ_E_NOT_AVAILABLE);
    // Functions returning a pointer report the missing kernel as null, those returning a status as
    // QZ_E_NOT_AVAILABLE.
    EXPECT_EQ(qzzRender(L, A, B), nullptr);
    EXPECT_EQ(qzzCapture(nullptr, A, 1), nullptr);
}

}  // namespace
