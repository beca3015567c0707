// Strings (C and Python forms; a VX4 table without a string context), dates,
// and what a C routine leaves in its output slots.
#include "test_sym_support.h"

using namespace symt;

namespace {

class StringTest : public ::testing::Test {
protected:
    TestPool pool;
    TestService svc;
    void TearDown() override {
        EXPECT_EQ(0u, pool.liveBlocks());
        EXPECT_EQ(0u, pool.foreignReleases);
    }
};

// null, empty and "abc" through every way into a string slot and back.
TEST_F(StringTest, NullEmptyAndTextInEveryForm) {
    struct Case {
        const char *text;
        int64_t curlen;
    };
    const Case cases[] = {{nullptr, -1}, {"", 0}, {"abc", 3}};
    for (int32_t language : {SF_LANG_C, SF_LANG_PYTHON}) {
        for (const Case &c : cases) {
            std::string what = std::string(c.text ? "\"" + std::string(c.text) + "\"" : "null") + " language " +
                               std::to_string(language);
            SFSymTable *t = makeTable(pool, &svc, language, 4, 1);
            // 0: sfSymSetString, 1: _setCString, 2: accept, 3: array element, 4: C routine output.
            ASSERT_EQ(0, sfSymSetString(t, 0, c.text)) << what;
            ASSERT_EQ(0, _setCString(t, 1, c.text)) << what;
            SF_CSTRING given{nullptr, -1, 0};
            if (c.text) {
                given.s = static_cast<char *>(TestPool::alloc(pool.pool(), std::strlen(c.text) + 1, 0));
                std::strcpy(given.s, c.text);
                given.curlen = c.curlen;
                given.alloclen = c.curlen + 1;
            }
            ASSERT_EQ(0, sfSymAcceptCString(t, 2, &given)) << what;
            char *values[] = {const_cast<char *>(c.text)};
            ASSERT_EQ(0, sfSymSetStringArray(t, 3, values, 1)) << what;
            for (int32_t i = 0; i < 3; ++i) {
                char *out = reinterpret_cast<char *>(1);
                ASSERT_EQ(0, sfSymGetString(t, i, &out)) << what << " slot " << i;
                if (c.text) {
                    ASSERT_NE(nullptr, out) << what;
                    EXPECT_STREQ(c.text, out) << what << " slot " << i;
                    EXPECT_NE(c.text, out) << what;  // a copy, never the caller's text
                } else {
                    EXPECT_EQ(nullptr, out) << what << " slot " << i;
                }
                EXPECT_EQ(c.text == nullptr, sfSymIsMissing(t, i) != 0) << what << " slot " << i;
                EXPECT_EQ(c.curlen, sfSymCGetString(t, i)->curlen) << what << " slot " << i;
            }
            char **texts = nullptr;
            int32_t n = 0;
            ASSERT_EQ(0, sfSymGetStringArray(t, 3, &texts, &n));
            ASSERT_EQ(1, n);
            if (c.text)
                EXPECT_STREQ(c.text, texts[0]) << what;
            else
                EXPECT_EQ(nullptr, texts[0]) << what;
            EXPECT_EQ(c.curlen, sfSymCGetStringArray(t, 3)->s[0].curlen);
            sfSymDestroy(t);
        }
    }
}

// A VX4 table whose execution context has no string context cannot make a
// VX4 string: the store answers the library's status, the slot stays
// missing and nothing is left allocated. (VX4 strings themselves:
// test_sym_vx4*.cpp.)
TEST_F(StringTest, VX4FormWithoutAStringContextAnswersAStatus) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_VX4, 2, 0);
    char *values[] = {const_cast<char *>("a")};
    EXPECT_EQ(static_cast<int32_t>(QZ_E_INVALID), sfSymSetString(t, 0, "abc"));
    EXPECT_EQ(static_cast<int32_t>(QZ_E_INVALID), sfSymSetStringArray(t, 1, values, 1));
    EXPECT_EQ(static_cast<int32_t>(QZ_E_INVALID), sfSymSetVX4StringByLen(t, 0, "abc", 3));
    EXPECT_EQ(nullptr, sfSymVX4GetString(t, 0));
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    EXPECT_EQ(1, sfSymIsMissing(t, 1));
    EXPECT_EQ(0, sfSymOnExecBefore(t, 0));
    // The C form is there in every table.
    ASSERT_EQ(0, _setCString(t, 0, "abc"));
    char *out = nullptr;
    ASSERT_EQ(0, sfSymGetString(t, 0, &out));
    EXPECT_STREQ("abc", out);
    char *text = reinterpret_cast<char *>(1);
    int64_t length = 5;
    EXPECT_EQ(QZ_OK, sfVX4StrToChar(nullptr, nullptr, nullptr, nullptr, &text, 0, &length));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(0, length);
    sfSymDestroy(t);
}

// A C or Python table has no string context: a VX4 store that makes nothing
// leaves the slot in the C form a routine is handed, missing (or empty).
TEST_F(StringTest, VX4StoresThatMakeNothingKeepTheCForm) {
    for (int32_t language : {SF_LANG_C, SF_LANG_PYTHON}) {
        SCOPED_TRACE(language);
        SFSymTable *t = makeTable(pool, &svc, language, 2, 1,
                                  {{SF_ARGTYPE_VARCHAR, 0, 0}, {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0},
                                   {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0}});
        ASSERT_EQ(0, _setCString(t, 0, "old"));
        const char *texts[] = {"a"};
        int64_t lengths[] = {1};
        EXPECT_EQ(static_cast<int32_t>(QZ_E_INVALID), sfSymSetVX4StringByLen(t, 0, "abc", 3));
        EXPECT_EQ(static_cast<int32_t>(QZ_E_INVALID), sfSymSetVX4StringArrayByLen(t, 1, texts, lengths, 1));
        EXPECT_EQ(0, sfSymSetVX4StringArrayByLen(t, 2, nullptr, nullptr, 0));
        // What the C entry wrappers read: never NULL for a string slot.
        SF_CSTRING *s = sfSymCGetString(t, 0);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(nullptr, s->s);
        EXPECT_LT(s->curlen, 0);
        EXPECT_EQ(1, sfSymIsMissing(t, 0));
        SF_CSTRING_ARR *a = sfSymCGetStringArray(t, 1);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(-1, a->num);
        EXPECT_EQ(1, sfSymIsMissing(t, 1));
        SF_CSTRING_ARR *e = sfSymCGetStringArray(t, 2);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(0, e->num);
        EXPECT_EQ(0, sfSymGetArraySize(t, 2));
        // And the slots take C texts again.
        ASSERT_EQ(0, _setCString(t, 0, "new"));
        char *out = nullptr;
        ASSERT_EQ(0, sfSymGetString(t, 0, &out));
        EXPECT_STREQ("new", out);
        sfSymDestroy(t);
    }
}

TEST_F(StringTest, DeclaredStringsStartMissing) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 1, {{SF_ARGTYPE_VARCHAR, 0, 0}, {SF_ARGTYPE_CHAR, 0, 0}});
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(1, sfSymIsMissing(t, i));
        char *s = reinterpret_cast<char *>(1);
        ASSERT_EQ(0, sfSymGetString(t, i, &s));
        EXPECT_EQ(nullptr, s);
    }
    sfSymDestroy(t);
}

TEST_F(StringTest, WrongTypeAndWrongForm) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 4, 0,
                              {{SF_ARGTYPE_INT, SF_FORM_SCALAR, 0},
                               {SF_ARGTYPE_VARCHAR, SF_FORM_SCALAR, 0},
                               {SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY, 0},
                               {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0}});
    char *values[] = {const_cast<char *>("a")};
    char *out;
    char **texts;
    int32_t n;
    EXPECT_EQ(-2, sfSymSetString(t, 0, "1"));             // string into a numeric slot
    EXPECT_EQ(-2, sfSymGetString(t, 0, &out));
    EXPECT_EQ(-1, sfSymSetStringArray(t, 1, values, 1));  // array into a scalar slot
    EXPECT_EQ(-1, sfSymGetStringArray(t, 1, &texts, &n));
    EXPECT_EQ(-2, sfSymSetStringArray(t, 2, values, 1));  // into a double array
    EXPECT_EQ(-1, sfSymSetString(t, 3, "a"));             // scalar into an array slot
    EXPECT_EQ(-2, sfSymSetInt(t, 1, 5));
    EXPECT_EQ(-1, sfSymSetIntArray(t, 0, nullptr, 2));    // numeric array into a scalar slot
    EXPECT_EQ(-1, sfSymSetDatetimeArray(t, 1, nullptr, nullptr, 1));
    // A refused accept still consumes the caller's buffer.
    SF_CSTRING s{static_cast<char *>(TestPool::alloc(pool.pool(), 4, 0)), 3, 4};
    std::strcpy(s.s, "abc");
    EXPECT_EQ(-2, sfSymAcceptCString(t, 0, &s));
    EXPECT_EQ(nullptr, s.s);
    SF_CSTRING_ARR arr;
    sfInitCStringArray(&arr, 2, pool.pool());
    EXPECT_EQ(-1, sfSymAcceptCStringArray(t, 1, &arr));
    EXPECT_EQ(nullptr, arr.s);
    EXPECT_EQ(nullptr, arr.getCache);
    sfSymDestroy(t);
}

TEST_F(StringTest, BuffersAreReusedAndGrown) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_VARCHAR, 0, 0}});
    ASSERT_EQ(0, sfSymSetString(t, 0, "abcdef"));
    SF_CSTRING *s = sfSymCGetString(t, 0);
    char *buffer = s->s;
    EXPECT_EQ(7, s->alloclen);
    ASSERT_EQ(0, sfSymSetString(t, 0, "xy"));
    EXPECT_EQ(buffer, s->s);
    EXPECT_EQ(7, s->alloclen);
    EXPECT_EQ(2, s->curlen);
    ASSERT_EQ(0, sfSymSetString(t, 0, nullptr));
    ASSERT_EQ(0, sfSymSetString(t, 0, "0123456789"));
    EXPECT_EQ(11, s->alloclen);
    EXPECT_STREQ("0123456789", s->s);
    // Setting a slot from its own text.
    char *own = nullptr;
    ASSERT_EQ(0, sfSymGetString(t, 0, &own));
    ASSERT_EQ(0, sfSymSetString(t, 0, own + 4));
    EXPECT_STREQ("456789", s->s);
    // Out of memory in the C form: -1 and a missing value.
    pool.failNext();
    EXPECT_EQ(-1, sfSymSetString(t, 0, "a much longer text than before"));
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    EXPECT_EQ(nullptr, s->s);
    sfSymDestroy(t);
}

TEST_F(StringTest, StringArrays) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0}});
    char *values[] = {const_cast<char *>("a"), nullptr, const_cast<char *>("")};
    char **texts;
    int32_t n;
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, 3));
    ASSERT_EQ(0, sfSymGetStringArray(t, 0, &texts, &n));
    ASSERT_EQ(3, n);
    EXPECT_STREQ("a", texts[0]);
    EXPECT_EQ(nullptr, texts[1]);
    EXPECT_STREQ("", texts[2]);
    SF_CSTRING_ARR *arr = sfSymCGetStringArray(t, 0);
    EXPECT_EQ(3, arr->capacity);
    // No values: every element missing.
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, nullptr, 2));
    ASSERT_EQ(0, sfSymGetStringArray(t, 0, &texts, &n));
    ASSERT_EQ(2, n);
    EXPECT_EQ(nullptr, texts[0]);
    EXPECT_EQ(nullptr, texts[1]);
    EXPECT_EQ(0, sfSymIsMissing(t, 0));
    // Empty and missing arrays keep what was allocated.
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, 0));
    EXPECT_EQ(0, sfSymGetArraySize(t, 0));
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, -1));
    EXPECT_EQ(-1, sfSymGetArraySize(t, 0));
    EXPECT_EQ(3, arr->capacity);
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, values, 1));
    EXPECT_EQ(3, arr->capacity);
    ASSERT_EQ(0, sfSymAddStringArray(t, 0));
    ASSERT_EQ(0, sfSymGetStringArray(t, 0, &texts, &n));
    EXPECT_EQ(-1, n);
    // Out of memory: the array is discarded, an empty array remains.
    char *many[5] = {values[0], values[0], values[0], values[0], values[0]};
    pool.failNext();
    EXPECT_EQ(-1, sfSymSetStringArray(t, 0, many, 5));
    EXPECT_EQ(0, arr->num);
    EXPECT_EQ(0, arr->capacity);
    EXPECT_EQ(nullptr, arr->s);
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, many, 5));
    sfSymDestroy(t);
}

TEST_F(StringTest, AcceptedStringArraysBelongToTheTable) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_PYTHON, 1, 0);
    ASSERT_EQ(0, sfSymSetStringArray(t, 0, nullptr, 4));  // something to replace
    SF_CSTRING_ARR arr;
    std::memset(&arr, 0x5A, sizeof arr);
    sfInitCStringArray(&arr, 2, pool.pool());
    EXPECT_EQ(2, arr.capacity);
    arr.s[0].s = static_cast<char *>(TestPool::alloc(pool.pool(), 3, 0));
    std::strcpy(arr.s[0].s, "hi");
    arr.s[0].curlen = 2;
    arr.s[0].alloclen = 3;
    ASSERT_EQ(0, sfSymAcceptCStringArray(t, 0, &arr));
    char **texts;
    int32_t n;
    ASSERT_EQ(0, sfSymGetStringArray(t, 0, &texts, &n));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("hi", texts[0]);
    EXPECT_EQ(nullptr, texts[1]);
    SF_CSTRING_ARR empty;
    sfInitCStringArray(&empty, 0, pool.pool());
    EXPECT_EQ(0, empty.num);
    EXPECT_EQ(nullptr, empty.s);
    pool.failNext();
    SF_CSTRING_ARR failed;
    sfInitCStringArray(&failed, 3, pool.pool());
    EXPECT_EQ(-1, failed.num);
    EXPECT_EQ(nullptr, failed.s);
    EXPECT_EQ(nullptr, failed.getCache);
    sfSymDestroy(t);
}

TEST_F(StringTest, UntypedStringSlots) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_PYTHON, 0, 3);
    sfSymPyInit(t, 0, SF_ARGTYPE_UNTYPED, SF_FORM_SCALAR, 0);
    sfSymPyInit(t, 1, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, 3);
    sfSymPyInit(t, 2, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, -1);
    SF_CSTRING *s = sfSymCGetString(t, 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(-1, s->curlen);
    EXPECT_EQ(SF_TYPE_STRING, sfSymGetType(t, 0));
    SF_CSTRING_ARR *arr = sfSymCGetStringArray(t, 1);
    ASSERT_NE(nullptr, arr);
    EXPECT_EQ(3, arr->num);
    EXPECT_EQ(nullptr, arr->getCache[2]);
    arr = sfSymCGetStringArray(t, 2);
    EXPECT_EQ(-1, arr->num);
    EXPECT_EQ(SF_TYPE_STRING_ARRAY, sfSymGetType(t, 2));
    sfSymDestroy(t);
}

TEST_F(StringTest, Dates) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_PYTHON, 2, 4);
    const char *zone = nullptr;
    int64_t ms = 0;
    ASSERT_EQ(0, sfSymSetDatetime(t, 0, 1234, "Europe/Paris"));
    ASSERT_EQ(0, sfSymGetDatetime(t, 0, &ms, &zone));
    EXPECT_EQ(1234, ms);
    EXPECT_STREQ("UTC", zone);
    ASSERT_EQ(0, sfSymAddDate(t, 1));
    ASSERT_EQ(0, sfSymGetDate(t, 1, &ms, &zone));
    EXPECT_EQ(INT64_MIN, ms);
    EXPECT_EQ(nullptr, zone);
    EXPECT_EQ(1, sfSymIsMissing(t, 1));
    static const char kZone[] = "America/Chicago";
    SF_C_DT dt{86399999, kZone};
    ASSERT_EQ(0, sfSymAcceptTime(t, 2, &dt));
    ASSERT_EQ(0, sfSymGetTime(t, 2, &ms, &zone));
    EXPECT_EQ(kZone, zone);
    EXPECT_EQ(-2, sfSymGetDatetime(t, 2, &ms, &zone));  // a time is not a date-time
    EXPECT_EQ(-2, sfSymSetDate(t, 2, 1, nullptr));
    int64_t *mss;
    const char **zones;
    int32_t n;
    EXPECT_EQ(-1, sfSymGetTimeArray(t, 2, &mss, &zones, &n));
    // Arrays: every zone is "UTC"; the caches follow the array as it grows.
    int64_t two[] = {0, INT64_MIN};
    const char *anyZones[] = {"a", "b"};
    ASSERT_EQ(0, sfSymSetDatetimeArray(t, 3, two, anyZones, 2));
    ASSERT_EQ(0, sfSymGetDatetimeArray(t, 3, &mss, &zones, &n));
    ASSERT_EQ(2, n);
    EXPECT_EQ(0, mss[0]);
    EXPECT_EQ(INT64_MIN, mss[1]);
    EXPECT_STREQ("UTC", zones[0]);
    EXPECT_STREQ("UTC", zones[1]);
    int64_t *firstCache = mss;
    ASSERT_EQ(0, sfSymGetDatetimeArray(t, 3, &mss, &zones, &n));
    EXPECT_EQ(firstCache, mss);
    int64_t many[40];
    for (int i = 0; i < 40; ++i) many[i] = i * 1000;
    ASSERT_EQ(0, sfSymSetDatetimeArray(t, 3, many, nullptr, 40));
    ASSERT_EQ(0, sfSymGetDatetimeArray(t, 3, &mss, &zones, &n));
    ASSERT_EQ(40, n);
    EXPECT_EQ(39000, mss[39]);
    EXPECT_STREQ("UTC", zones[39]);
    EXPECT_EQ(-2, sfSymSetTimeArray(t, 3, many, nullptr, 2));  // another date kind
    ASSERT_EQ(0, sfSymSetDatetimeArray(t, 3, nullptr, nullptr, 3));
    ASSERT_EQ(0, sfSymGetDatetimeArray(t, 3, &mss, &zones, &n));
    EXPECT_EQ(INT64_MIN, mss[2]);
    // Re-typing after a read from a buffer: only date kinds change kind.
    ASSERT_EQ(0, sfSymSetDatetime(t, 4, 5, nullptr));
    sfSymResetDatetimeType(t, 4, SF_TYPE_DATE);
    EXPECT_EQ(SF_TYPE_DATE, sfSymGetType(t, 4));
    ASSERT_EQ(0, sfSymSetInt(t, 5, 1));
    sfSymResetDatetimeType(t, 5, SF_TYPE_TIME);
    EXPECT_EQ(SF_TYPE_BIGINT, sfSymGetType(t, 5));
    // Building arrays in a pool.
    SF_C_DT_ARR arr;
    std::memset(&arr, 0x5A, sizeof arr);
    sfInitCDatetimeArray(&arr, 0, pool.pool());
    EXPECT_EQ(nullptr, arr.val);
    EXPECT_EQ(0, arr.num);
    sfInitCDatetimeArray(&arr, -1, pool.pool());
    EXPECT_EQ(-1, arr.num);
    sfInitCDatetimeArray(&arr, 2, pool.pool());
    ASSERT_EQ(2, arr.num);
    EXPECT_EQ(INT64_MIN, static_cast<SF_C_DT *>(arr.val)[1].millisecondsSince1960);
    EXPECT_EQ(nullptr, arr.msCache);
    TestPool::release(pool.pool(), arr.val);
    sfSymDestroy(t);
}

TEST_F(StringTest, DateCachesRenewWhenOutOfMemory) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_DATE, SF_FORM_ARRAY, 0}});
    int64_t ms[] = {1, 2, 3};
    ASSERT_EQ(0, sfSymSetDateArray(t, 0, ms, nullptr, 3));
    int64_t *out = nullptr;
    const char **zones = nullptr;
    int32_t n = 0;
    pool.failNext(2);  // the zone cache
    EXPECT_EQ(static_cast<int32_t>(QZ_E_NOMEM), sfSymGetDateArray(t, 0, &out, &zones, &n));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(3, sfSymGetArraySize(t, 0));
    ASSERT_EQ(0, sfSymGetDateArray(t, 0, &out, &zones, &n));
    EXPECT_EQ(3, out[2]);
    sfSymDestroy(t);
}

// A C routine writes pointers of its own into the output slots; after the
// call the table holds copies in its pool and never releases the routine's.
// The C wrappers write a routine's strings through these pointers: a slot
// that a host re-declared as another kind or form is not handed out, so the
// routine cannot overwrite the blocks that slot owns.
TEST_F(StringTest, CStringPointersOnlyForStringSlotsOfTheirForm) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 3,
                              {{SF_ARGTYPE_VARCHAR, 0, 0},
                               {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0},
                               {SF_ARGTYPE_VARCHAR, 0, 0},
                               {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0}});
    // Re-declared by later setters once the declarations are undone.
    for (int32_t i = 0; i < 4; ++i) sfSymPyInit(t, i, SF_ARGTYPE_UNTYPED, 0, 0);
    int64_t bigs[] = {1, 2, 3};
    char *texts[] = {const_cast<char *>("a")};
    ASSERT_EQ(0, sfSymSetBigIntArray(t, 1, bigs, 3));
    ASSERT_EQ(0, sfSymSetStringArray(t, 2, texts, 1));
    ASSERT_EQ(0, sfSymSetInt(t, 3, 5));
    EXPECT_EQ(nullptr, sfSymCGetStringArray(t, 1));
    EXPECT_EQ(nullptr, sfSymCGetString(t, 2));
    EXPECT_EQ(nullptr, sfSymCGetStringArray(t, 3));
    EXPECT_EQ(nullptr, sfSymCGetString(t, 3));
    // Slots of the string kind and form still are.
    ASSERT_EQ(0, sfSymSetString(t, 0, "s"));
    ASSERT_NE(nullptr, sfSymCGetString(t, 0));
    EXPECT_STREQ("s", sfSymCGetString(t, 0)->s);
    ASSERT_NE(nullptr, sfSymCGetStringArray(t, 2));
    EXPECT_EQ(1, sfSymCGetStringArray(t, 2)->num);
    int64_t *out = nullptr;
    int32_t n = 0;
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 1, &out, &n));
    ASSERT_EQ(3, n);
    EXPECT_EQ(3, out[2]);
    sfSymDestroy(t);
}

TEST_F(StringTest, CRoutineOutputsAreCopiedIntoThePool) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 5,
                              {{SF_ARGTYPE_VARCHAR, 0, 0},
                               {SF_ARGTYPE_VARCHAR, 0, 0},
                               {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0},
                               {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0},
                               {SF_ARGTYPE_INT, SF_FORM_ARRAY, 0},
                               {SF_ARGTYPE_VARCHAR, 0, 0}});
    ASSERT_EQ(0, sfSymSetString(t, 0, "input"));
    ASSERT_EQ(0, sfSymSetString(t, 5, "old"));
    EXPECT_EQ(0, sfSymOnExecBefore(t, 0));
    // What the generated client code hands the routine, and what it writes.
    static char literal[] = "from the routine";
    static char *returned[] = {const_cast<char *>("x"), nullptr};
    static int32_t ints[] = {7, 8, 9};
    sfSymCGetString(t, 1)->s = literal;
    SF_CSTRING_ARR *out2 = sfSymCGetStringArray(t, 2);
    out2->dataReturned = returned;
    out2->numReturned = 2;
    sfSymCGetStringArray(t, 3)->numReturned = -1;
    SF_INT_ARR *out4 = sfSymVX4GetIntArray(t, 4);
    out4->val = ints;
    out4->num = 3;
    std::strcpy(sfSymCGetString(t, 5)->s, "new");  // written in place
    EXPECT_EQ(0, sfSymOnExecAfter(t));
    char *s = nullptr;
    ASSERT_EQ(0, sfSymGetString(t, 1, &s));
    EXPECT_STREQ("from the routine", s);
    EXPECT_NE(literal, s);
    EXPECT_TRUE(pool.owns(s));
    ASSERT_EQ(0, sfSymGetString(t, 5, &s));
    EXPECT_STREQ("new", s);
    EXPECT_EQ(3, sfSymCGetString(t, 5)->curlen);
    char **texts;
    int32_t n;
    ASSERT_EQ(0, sfSymGetStringArray(t, 2, &texts, &n));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("x", texts[0]);
    EXPECT_EQ(nullptr, texts[1]);
    EXPECT_EQ(nullptr, out2->dataReturned);
    EXPECT_EQ(-1, out2->numReturned);
    EXPECT_EQ(-1, sfSymGetArraySize(t, 3));
    int32_t *iv;
    ASSERT_EQ(0, sfSymGetIntArray(t, 4, &iv, &n));
    ASSERT_EQ(3, n);
    EXPECT_NE(ints, iv);
    EXPECT_EQ(9, iv[2]);
    // Later stores reuse the table's own blocks, never the routine's.
    ASSERT_EQ(0, sfSymSetString(t, 1, "a longer text than the routine's text was"));
    int32_t more[] = {1, 2, 3, 4};
    ASSERT_EQ(0, sfSymSetIntArray(t, 4, more, 4));
    EXPECT_EQ(9, ints[2]);
    EXPECT_STREQ("from the routine", literal);
    // A call that failed leaves pointers of its routine behind: the next call
    // starts from the table's own storage, and the getters never hand them out.
    sfSymCGetString(t, 1)->s = literal;
    out2->dataReturned = returned;
    out2->numReturned = 2;
    out4->val = ints;
    ASSERT_EQ(0, sfSymGetString(t, 1, &s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(0, sfSymOnExecBefore(t, 0));
    EXPECT_EQ(nullptr, sfSymCGetString(t, 1)->s);
    EXPECT_EQ(nullptr, out2->dataReturned);
    EXPECT_EQ(-1, out2->numReturned);
    EXPECT_NE(static_cast<void *>(ints), out4->val);
    EXPECT_EQ(0, sfSymOnExecAfter(t));
    EXPECT_EQ(1, sfSymIsMissing(t, 1));
    EXPECT_EQ(1, sfSymIsMissing(t, 2));
    EXPECT_EQ(1, sfSymIsMissing(t, 4));
    // Python tables pass through unchanged.
    SFSymTable *py = makeTable(pool, &svc, SF_LANG_PYTHON, 0, 1);
    EXPECT_EQ(0, sfSymOnExecBefore(py, 0));
    EXPECT_EQ(0, sfSymOnExecAfter(py));
    sfSymDestroy(py);
    sfSymDestroy(t);
}

}  // namespace
