// VX4 string slots of an argument table: scalars and arrays stored and read in
// the session encoding, the missing and null rules, index and form checks,
// untyped slots, reset, and conversion of a table's string out.
#include "sym_vx4_fixture.h"

using namespace symv;
using symt::Decl;

namespace {

const Decl kStr{SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, 0};
const Decl kStrArr{SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0};
const Decl kInt{SF_ARGTYPE_INT, SF_FORM_SCALAR, 0};

std::string bytesOf(const _VX4String *s) {
    return s->curlen < 0 ? "<null>" : std::string(static_cast<const char *>(s->s), static_cast<size_t>(s->curlen));
}

// Each way into a scalar slot, in the session encoding: the string object
// holds exactly the bytes, the copy readers get holds them and a NUL.
TEST_P(Vx4TableEnc, ScalarsHoldTheSessionBytes) {
    struct Case {
        const char *what;
        std::string bytes;  // "<null>" for missing
        int (*store)(SFSymTable *, const std::string &);
    };
    const std::string accent = accented();
    const Case cases[] = {
        {"set text", "abc", [](SFSymTable *t, const std::string &) { return sfSymSetString(t, 0, "abc"); }},
        {"set by length 3 of abcdef", "abc",
         [](SFSymTable *t, const std::string &) { return sfSymSetVX4StringByLen(t, 0, "abcdef", 3); }},
        {"accented", accent,
         [](SFSymTable *t, const std::string &b) { return sfSymSetVX4StringByLen(t, 0, b.data(), int64_t(b.size())); }},
        {"empty", "", [](SFSymTable *t, const std::string &) { return sfSymSetString(t, 0, ""); }},
        {"null text", "<null>", [](SFSymTable *t, const std::string &) { return sfSymSetString(t, 0, nullptr); }},
        {"add", "<null>", [](SFSymTable *t, const std::string &) { return sfSymAddString(t, 0); }},
        {"length -1", "<null>", [](SFSymTable *t, const std::string &) { return sfSymSetVX4StringByLen(t, 0, "x", -1); }},
        {"no bytes for a length", "<null>",
         [](SFSymTable *t, const std::string &) { return sfSymSetVX4StringByLen(t, 0, nullptr, 4); }},
    };
    for (const Case &c : cases) {
        SFSymTable *t = make(1, 0, {kStr});
        ASSERT_NE(nullptr, t);
        // A second store replaces the first.
        ASSERT_EQ(0, sfSymSetString(t, 0, "something longer than the rest")) << c.what;
        ASSERT_EQ(0, c.store(t, accent)) << c.what;
        EXPECT_EQ(c.bytes, textOf(t, 0)) << c.what;
        EXPECT_EQ(c.bytes == "<null>", sfSymIsMissing(t, 0) != 0) << c.what;
        _VX4String *s = sfSymVX4GetString(t, 0);
        ASSERT_NE(nullptr, s) << c.what;
        EXPECT_EQ(c.bytes, bytesOf(s)) << c.what;
        EXPECT_EQ(sessionCei, s->cei) << c.what;
        EXPECT_TRUE(s->flags & VX4S_F_VARYING) << c.what;
        EXPECT_EQ(INT64_MAX, s->maxlen) << c.what;
        EXPECT_TRUE(pool.owns(s)) << c.what;
        EXPECT_EQ(SF_TYPE_STRING, sfSymGetType(t, 0));
        destroy(t);
    }
}

// Arrays: texts with their lengths, or NUL-terminated; null entries and no
// texts give missing elements; counts 0 and -1 keep what was made.
TEST_P(Vx4TableEnc, ArraysHoldTheSessionBytes) {
    SFSymTable *t = make(2, 0, {kStrArr, kStrArr});
    ASSERT_NE(nullptr, t);
    const std::string accent = accented();
    char *values[] = {const_cast<char *>("a"), nullptr, const_cast<char *>(""), const_cast<char *>(accent.c_str())};
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, 4));
    EXPECT_EQ((std::vector<std::string>{"a", "<null>", "", accent}), textsOf(t, 0));
    SF_VX4STRING_ARR *arr = sfSymVX4GetStringArray(t, 0);
    ASSERT_NE(nullptr, arr);
    ASSERT_EQ(4, arr->num);
    EXPECT_EQ(-1, arr->s[1].curlen);
    EXPECT_EQ(0, arr->s[2].curlen);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(sessionCei, arr->s[i].cei);

    const char *texts[] = {"abcdef", "x", nullptr, accent.data()};
    int64_t lengths[] = {3, -1, 0, int64_t(accent.size())};
    ASSERT_EQ(0, sfSymSetVX4StringArrayByLen(t, 1, texts, lengths, 4));
    EXPECT_EQ((std::vector<std::string>{"abc", "<null>", "", accent}), textsOf(t, 1));

    // A smaller count reuses the objects; capacity stays.
    _VX4String *objects = arr->s;
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, 1));
    EXPECT_EQ((std::vector<std::string>{"a"}), textsOf(t, 0));
    EXPECT_EQ(objects, arr->s);
    EXPECT_EQ(4, arr->capacity);
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, nullptr, 2));
    EXPECT_EQ((std::vector<std::string>{"<null>", "<null>"}), textsOf(t, 0));
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, 0));
    EXPECT_EQ(0, sfSymGetArraySize(t, 0));
    EXPECT_EQ(0, sfSymIsMissing(t, 0));
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, -1));
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    EXPECT_EQ(4, arr->capacity);
    ASSERT_EQ(0, sfSymAddStringArray(t, 1));
    EXPECT_EQ((std::vector<std::string>{"<missing>"}), textsOf(t, 1));
    EXPECT_EQ(SF_TYPE_STRING_ARRAY, sfSymGetType(t, 1));
}

// A C string array handed to a VX4 table is converted and always consumed.
TEST_P(Vx4TableEnc, AcceptedCArraysAreConvertedAndConsumed) {
    SFSymTable *t = make(2, 0, {kStrArr, kStr});
    ASSERT_NE(nullptr, t);
    const std::string accent = accented();
    const char *given[] = {"one", nullptr, accent.c_str()};
    SF_CSTRING_ARR arr{};
    sfInitCStringArray(&arr, 3, pool.pool());
    for (int32_t i = 0; i < 3; ++i) {
        if (!given[i]) continue;
        size_t n = std::strlen(given[i]);
        arr.s[i].s = static_cast<char *>(symt::TestPool::alloc(pool.pool(), n + 1, 0));
        std::memcpy(arr.s[i].s, given[i], n + 1);
        arr.s[i].curlen = int64_t(n);
        arr.s[i].alloclen = int64_t(n + 1);
        arr.getCache[i] = arr.s[i].s;
    }
    ASSERT_EQ(0, sfSymAcceptCStringArray(t, 0, &arr));
    EXPECT_EQ((std::vector<std::string>{"one", "<null>", accent}), textsOf(t, 0));
    EXPECT_EQ(nullptr, arr.s);
    EXPECT_EQ(nullptr, arr.getCache);
    EXPECT_EQ(0, arr.num);
    // Refused (a scalar slot): the caller's blocks go back all the same.
    SF_CSTRING_ARR refused{};
    sfInitCStringArray(&refused, 2, pool.pool());
    EXPECT_EQ(-1, sfSymAcceptCStringArray(t, 1, &refused));
    EXPECT_EQ(nullptr, refused.s);
}

INSTANTIATE_TEST_SUITE_P(SessionEncodings, Vx4TableEnc, ::testing::Values(QZ_CEI_UTF8, QZ_CEI_LATIN1),
                         [](const ::testing::TestParamInfo<int32_t> &i) {
                             return std::string(i.param == QZ_CEI_UTF8 ? "Utf8" : "Latin1");
                         });

// Index, form and type checks: the slot is left as it was; bad indexes are
// logged with index + 1 and the slot count.
TEST_F(Vx4Table, ChecksRefuseAndLeaveTheSlot) {
    SFSymTable *t = make(2, 1, {kInt, kStrArr, kStr});
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sfSymSetString(t, 2, "kept"));
    struct Case {
        const char *what;
        int32_t expected;
        int32_t (*call)(SFSymTable *);
    };
    const Case cases[] = {
        {"string into int", -2, [](SFSymTable *t) { return sfSymSetString(t, 0, "x"); }},
        {"string into string array", -1, [](SFSymTable *t) { return sfSymSetVX4StringByLen(t, 1, "x", 1); }},
        {"array into scalar", -1,
         [](SFSymTable *t) {
             const char *x[] = {"x"};
             int64_t n[] = {1};
             return sfSymSetVX4StringArrayByLen(t, 2, x, n, 1);
         }},
        {"array into a scalar int", -1, [](SFSymTable *t) { return sfSymSetStringArray(t, 0, nullptr, 1); }},
        {"index 3", -1, [](SFSymTable *t) { return sfSymSetVX4StringByLen(t, 3, "x", 1); }},
        {"index -1", -1, [](SFSymTable *t) { return sfSymSetString(t, -1, "x"); }},
        {"array index 7", -1, [](SFSymTable *t) { return sfSymSetStringArray(t, 7, nullptr, 1); }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, c.call(t)) << c.what;
        EXPECT_EQ("kept", textOf(t, 2)) << c.what;
    }
    EXPECT_TRUE(svc.log.has(LogLevel_Warn, SF_SYM_W_SET_INDEX, {4, 3}));
    EXPECT_TRUE(svc.log.has(LogLevel_Warn, SF_SYM_W_SET_INDEX, {0, 3}));
    EXPECT_TRUE(svc.log.has(LogLevel_Warn, SF_SYM_W_SET_INDEX, {8, 3}));
    EXPECT_EQ(nullptr, sfSymVX4GetString(t, 3));
    EXPECT_TRUE(svc.log.has(LogLevel_Warn, SF_SYM_W_GET_INDEX, {4, 3}));
    EXPECT_EQ(nullptr, sfSymVX4GetString(t, 1));       // an array slot
    EXPECT_EQ(nullptr, sfSymVX4GetString(t, 0));       // not a string
    EXPECT_EQ(nullptr, sfSymVX4GetStringArray(t, 2));  // a scalar slot
    char *out = nullptr;
    EXPECT_EQ(-2, sfSymGetString(t, 0, &out));
    EXPECT_EQ(-1, sfSymGetString(t, 1, &out));
}

// Undeclared slots are declared varying strings by the first store, with the
// output flag by index; untyped slots become varying strings read as missing,
// and a declared untyped slot answers -3.
TEST_F(Vx4Table, UndeclaredAndUntypedSlotsBecomeVaryingStrings) {
    const Decl untyped{SF_ARGTYPE_UNTYPED, SF_FORM_SCALAR, 0};
    SFSymTable *t = make(3, 3, {kInt, untyped, untyped, kInt, untyped, kStr});
    ASSERT_NE(nullptr, t);
    // Undeclared: an input and an output slot lose their declaration.
    sfSymPyInit(t, 0, SF_ARGTYPE_INT, SF_FORM_SCALAR, 0);
    sfSymPyInit(t, 3, SF_ARGTYPE_INT, SF_FORM_SCALAR, 0);
    ASSERT_EQ(0, sfSymSetVX4StringByLen(t, 0, "in", 2));
    const char *x[] = {"o1", "o2"};
    int64_t n[] = {2, 2};
    ASSERT_EQ(0, sfSymSetVX4StringArrayByLen(t, 3, x, n, 2));
    SF_ARG *in = sfSymGetArgument(t, 0), *outArr = sfSymGetArgument(t, 3);
    EXPECT_EQ(uint64_t(SF_ARGTYPE_VARCHAR), in->type);
    EXPECT_EQ(SF_ARGFLAG_DECLARED, in->flags & (SF_ARGFLAG_DECLARED | SF_ARGFLAG_OUTPUT));
    EXPECT_EQ(uint64_t(SF_ARGTYPE_VARCHAR), outArr->type);
    EXPECT_EQ(SF_FORM_ARRAY, outArr->form);
    EXPECT_EQ(SF_ARGFLAG_DECLARED | SF_ARGFLAG_OUTPUT, outArr->flags & (SF_ARGFLAG_DECLARED | SF_ARGFLAG_OUTPUT));
    EXPECT_EQ("in", textOf(t, 0));
    EXPECT_EQ((std::vector<std::string>{"o1", "o2"}), textsOf(t, 3));

    // Untyped and undeclared: the first getter types the slot and reads it
    // missing; an array with a declared size gets that many null elements.
    sfSymPyInit(t, 2, SF_ARGTYPE_UNTYPED, SF_FORM_SCALAR, 0);
    sfSymPyInit(t, 4, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, 3);
    EXPECT_EQ("<null>", textOf(t, 2));
    EXPECT_EQ(uint64_t(SF_ARGTYPE_VARCHAR), sfSymGetArgument(t, 2)->type);
    EXPECT_EQ(1, sfSymIsMissing(t, 2));
    EXPECT_EQ((std::vector<std::string>{"<null>", "<null>", "<null>"}), textsOf(t, 4));
    EXPECT_EQ(uint64_t(SF_ARGTYPE_VARCHAR), sfSymGetArgument(t, 4)->type);
    ASSERT_NE(nullptr, sfSymVX4GetStringArray(t, 4));
    EXPECT_EQ(3, sfSymVX4GetStringArray(t, 4)->num);
    // The typed slot now stores like any other.
    ASSERT_EQ(0, sfSymSetString(t, 2, "now"));
    EXPECT_EQ("now", textOf(t, 2));

    // Untyped and declared: every typed getter answers -3.
    char *out = nullptr;
    EXPECT_EQ(-3, sfSymGetString(t, 1, &out));
    EXPECT_EQ(nullptr, sfSymVX4GetString(t, 1));
    EXPECT_EQ(-2, sfSymSetString(t, 1, "x"));
}

// Missing and reset: strings become null (objects kept), copies go, arrays
// read missing; declared types and the made objects survive for reuse.
TEST_F(Vx4Table, MissingAndResetKeepTheObjects) {
    SFSymTable *t = make(2, 1, {kStr, kStrArr, kInt});
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sfSymSetString(t, 0, "abc"));
    char *values[] = {const_cast<char *>("x"), const_cast<char *>("y")};
    ASSERT_EQ(0, sfSymSetStringArray(t, 1, values, 2));
    _VX4String *s = sfSymVX4GetString(t, 0);
    sfSymSetMissing(t, 0);
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    EXPECT_EQ("<null>", textOf(t, 0));
    EXPECT_EQ(s, sfSymVX4GetString(t, 0));
    EXPECT_EQ(-1, s->curlen);

    ASSERT_EQ(0, sfSymSetString(t, 0, "again"));
    EXPECT_EQ(s, sfSymVX4GetString(t, 0));  // the object is reused
    sfSymReset(t);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(1, sfSymIsMissing(t, i)) << i;
    EXPECT_EQ("<null>", textOf(t, 0));
    EXPECT_EQ((std::vector<std::string>{"<missing>"}), textsOf(t, 1));
    SF_VX4STRING_ARR *arr = sfSymVX4GetStringArray(t, 1);
    EXPECT_EQ(2, arr->capacity);
    EXPECT_EQ(-1, arr->s[0].curlen);
    EXPECT_EQ(-1, arr->s[1].curlen);
    EXPECT_EQ(uint64_t(SF_ARGTYPE_VARCHAR), sfSymGetArgument(t, 0)->type);
    ASSERT_EQ(0, sfSymSetStringArray(t, 1, values, 2));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), textsOf(t, 1));
}

// Every allocation a store makes may fail: the store answers the status,
// the slot reads missing, and nothing the store made is left behind.
TEST_F(Vx4Table, EveryFailingAllocationIsAnsweredAndLeavesNothing) {
    const std::string longer(300, 'q');
    for (int64_t failAt = 1; failAt < 40; ++failAt) {
        SFSymTable *t = make(2, 0, {kStr, kStrArr});
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(0, sfSymSetString(t, 0, "short"));
        const char *texts[] = {"a", longer.c_str(), "b", longer.c_str(), nullptr};
        int64_t lengths[] = {1, int64_t(longer.size()), 1, int64_t(longer.size()), -1};
        ASSERT_EQ(0, sfSymSetVX4StringArrayByLen(t, 1, texts, lengths, 2));
        pool.failNext(failAt);
        int32_t scalar = sfSymSetVX4StringByLen(t, 0, longer.data(), int64_t(longer.size()));
        int32_t array = sfSymSetVX4StringArrayByLen(t, 1, texts, lengths, 5);
        pool.failNext(0);
        if (scalar != 0) {
            EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), scalar) << failAt;
            EXPECT_EQ(1, sfSymIsMissing(t, 0)) << failAt;
            EXPECT_EQ("<null>", textOf(t, 0)) << failAt;
        } else {
            EXPECT_EQ(longer, textOf(t, 0)) << failAt;
        }
        if (array != 0) {
            EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), array) << failAt;
            EXPECT_EQ(1, sfSymIsMissing(t, 1)) << failAt;
        } else {
            EXPECT_EQ((std::vector<std::string>{"a", longer, "b", longer, "<null>"}), textsOf(t, 1)) << failAt;
        }
        destroy(t);
        ASSERT_EQ(0u, pool.liveBlocks()) << "left behind when allocation " << failAt << " failed";
    }
}

// A string made for generated code in an encoding it names, or the session's;
// an encoding that cannot be made is answered, never assigned into.
TEST_F(Vx4Table, InitialisedStringsTakeTheirEncoding) {
    SFSymTable *t = make(1, 0, {kStr});
    ASSERT_NE(nullptr, t);
    struct Case {
        const char *text;
        int32_t encoding;
        QZStatus status;
        int32_t cei;
        int64_t curlen;
    };
    const Case cases[] = {
        {"abc", 0, QZ_OK, QZ_CEI_UTF8, 3},
        {nullptr, 0, QZ_OK, QZ_CEI_UTF8, -1},
        {"abc", QZ_CEI_LATIN1, QZ_OK, QZ_CEI_LATIN1, 3},
        {"abc", 300, VX4STR_E_BAD_CEI, -1, -1},
    };
    for (const Case &c : cases) {
        _VX4String s;
        std::memset(&s, 0x5A, sizeof s);
        EXPECT_EQ(c.status, sfSymInitVX4StringZ(t, &s, c.text, c.encoding)) << c.encoding;
        if (c.status == QZ_OK) {
            EXPECT_EQ(c.cei, s.cei);
            EXPECT_EQ(c.curlen, s.curlen);
            if (c.text) {
                EXPECT_EQ(std::string(c.text), bytesOf(&s));
            }
        }
        s.strategy->destroy(&s, 0);
    }
}

// A table's string out in another encoding, in a buffer of the caller's
// pool: null gives no text, a present empty string an empty text (not a
// missing one), and without an out pointer only the byte length.
TEST_F(Vx4Table, StringsConvertOutInAnyEncoding) {
    sessionCei = QZ_CEI_LATIN1;
    svc.gcb.sessionEncoding = QZ_CEI_LATIN1;
    SFSymTable *t = make(3, 0, {kStr, kStr, kStr});
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sfSymSetString(t, 0, "h\xE9llo"));
    ASSERT_EQ(0, sfSymSetString(t, 1, ""));
    ASSERT_EQ(0, sfSymSetString(t, 2, nullptr));
    struct Case {
        int32_t slot;
        int32_t encoding;
        bool wantOut;
        const char *text;  // nullptr: no text
        int64_t length;
    };
    const Case cases[] = {
        {0, 0, true, "h\xE9llo", 5},
        {0, QZ_CEI_LATIN1, true, "h\xE9llo", 5},
        {0, QZ_CEI_UTF8, false, nullptr, 6},
        {1, QZ_CEI_UTF8, true, "", 0},
        {1, 0, true, "", 0},
        {2, QZ_CEI_UTF8, true, nullptr, 0},
    };
    for (const Case &c : cases) {
        char *out = reinterpret_cast<char *>(1);
        int64_t length = -5;
        ASSERT_EQ(QZ_OK, sfVX4StrToChar(&svc.gcb, &svc.log.logger, pool.pool(), sfSymVX4GetString(t, c.slot),
                                        c.wantOut ? &out : nullptr, c.encoding, &length))
            << c.slot;
        EXPECT_EQ(c.length, length) << c.slot;
        if (!c.wantOut) continue;
        if (c.text) {
            ASSERT_NE(nullptr, out) << c.slot;
            EXPECT_EQ(std::string(c.text), std::string(out)) << c.slot;
            EXPECT_TRUE(pool.owns(out));
            pool.release(pool.pool(), out);
        } else {
            EXPECT_EQ(nullptr, out) << c.slot;
        }
    }
    // No pool and no service to take one from.
    char *out = nullptr;
    EXPECT_EQ(SF_E_NULL_CONTEXT,
              sfVX4StrToChar(nullptr, &svc.log.logger, nullptr, sfSymVX4GetString(t, 0), &out, 0, nullptr));
    EXPECT_TRUE(svc.log.has(LogLevel_Error, SF_E_NULL_CONTEXT, {}));
}

// Into another encoding the string library converts.
TEST_F(Vx4Table, StringsConvertOutIntoAnotherEncoding) {
    sessionCei = QZ_CEI_LATIN1;
    svc.gcb.sessionEncoding = QZ_CEI_LATIN1;
    SFSymTable *t = make(1, 0, {kStr});
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(0, sfSymSetString(t, 0, "h\xE9llo"));
    char *out = nullptr;
    int64_t length = -5;
    QZStatus st = sfVX4StrToChar(&svc.gcb, &svc.log.logger, pool.pool(), sfSymVX4GetString(t, 0), &out, QZ_CEI_UTF8,
                                 &length);
    ASSERT_EQ(QZ_OK, st);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(std::string("h\xC3\xA9llo"), std::string(out));
    EXPECT_EQ(6, length);
    pool.release(pool.pool(), out);
}

}  // namespace
