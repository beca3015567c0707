// The table itself: slots inline or in a block, missing values of every kind,
// reset, type queries, bad indexes, Python tables' untyped slots, raw
// pointers and the VX4 overload matcher.
#include "test_sym_support.h"

using namespace symt;

namespace {

// Each test gets a fresh pool and service. A table takes its memory from the pool and logs through
// svc, so the test body has to destroy each table it makes before it returns.
class TableTest : public ::testing::Test {
protected:
    TestPool pool;
    TestService svc;
    // Runs before the members are destroyed, while pool.live still shows what the body left
    // behind. The pool's destructor frees leftovers without complaint, so a leak has to be caught
    // here.
    void TearDown() override {
        EXPECT_EQ(0u, pool.liveBlocks());
        EXPECT_EQ(0u, pool.foreignReleases);
    }
};

// Compares slots with inlineSlots to see where the slots live, then uses both tables the same way
// to show that callers notice no difference between the two layouts.
TEST_F(TableTest, EightSlotsInlineNineInABlock) {
    std::vector<Decl> eight(8, Decl{SF_ARGTYPE_INT, SF_FORM_SCALAR, 0});
    SFSymTable *t8 = makeTable(pool, &svc, SF_LANG_C, 4, 4, eight);
    ASSERT_NE(nullptr, t8);
    EXPECT_EQ(t8->inlineSlots, t8->slots);
    EXPECT_EQ(2u, pool.liveBlocks());  // the table and its entry name
    std::vector<Decl> nine(9, Decl{SF_ARGTYPE_INT, SF_FORM_SCALAR, 0});
    SFSymTable *t9 = makeTable(pool, &svc, SF_LANG_C, 4, 5, nine);
    ASSERT_NE(nullptr, t9);
    EXPECT_NE(t9->inlineSlots, t9->slots);
    EXPECT_TRUE(pool.owns(t9->slots));
    // Two blocks of t8 plus three of t9: the table, its entry name and the separate slot block.
    EXPECT_EQ(5u, pool.liveBlocks());
    // Both tables have four inputs, so slots 4 and up must report as outputs, through the query
    // and through the flag. The last slot reads back 70 in t8 (7 * 10) and 80 in t9 (8 * 10).
    for (SFSymTable *t : {t8, t9}) {
        for (int32_t i = 0; i < t->size; ++i) {
            ASSERT_EQ(0, sfSymSetInt(t, i, i * 10));
            EXPECT_EQ(i >= 4, sfSymIsOutputArg(t, i) != 0);
            EXPECT_EQ(i >= 4, (sfSymGetArgument(t, i)->flags & SF_ARGFLAG_OUTPUT) != 0);
        }
        int32_t v = 0;
        ASSERT_EQ(0, sfSymGetInt(t, t->size - 1, &v));
        EXPECT_EQ((t->size - 1) * 10, v);
        EXPECT_EQ(4, sfSymGetInputCount(t));
    }
    // Destroying t9 must give back its three blocks, slot block included, and leave the two of t8
    // alone.
    sfSymDestroy(t9);
    EXPECT_EQ(2u, pool.liveBlocks());
    sfSymDestroy(t8);
}

// A nine-slot table needs three allocations, so refusing the first, second and third in turn
// covers each point where creation can stop. Whatever was allocated before the refusal has to be
// released again: with n = 3, two blocks already exist when the third is refused.
TEST_F(TableTest, CreationFailuresLeaveNothing) {
    std::vector<Decl> nine(9, Decl{SF_ARGTYPE_INT, SF_FORM_SCALAR, 0});
    for (int64_t n = 1; n <= 3; ++n) {
        pool.failNext(n);
        EXPECT_EQ(nullptr, makeTable(pool, &svc, SF_LANG_C, 9, 0, nine)) << n;
        EXPECT_EQ(0u, pool.liveBlocks()) << n;
        EXPECT_TRUE(svc.log.has(QZ_LOG_ERROR, SF_SYM_E_NO_MEMORY, {})) << n;
    }
    // Zero disarms the pool, since refuse() counts down only while failIn is positive.
    pool.failNext(0);
}

// The caller's buffer is changed after creation. A table that kept the caller's pointer would now
// read "XyEntry", and that pointer would not be a block of the pool.
TEST_F(TableTest, EntryNameIsCopied) {
    char name[] = "myEntry";
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 0, 0, {}, name);
    name[0] = 'X';
    EXPECT_STREQ("myEntry", t->entryPoint);
    EXPECT_TRUE(pool.owns(t->entryPoint));
    sfSymDestroy(t);
}

// Every kind, scalar and array: the add operation stores the missing value,
// the getter hands it out, the missing test sees it; a set value is present
// and setting it missing (or resetting) makes it missing again.
TEST_F(TableTest, MissingValuesOfEveryKind) {
    // The order of this list fixes the slot numbers used below: kind k is the scalar in slot k and
    // the array in slot 8 + k. The calls in addAll and setAll must follow the same order, because
    // they number their slots only by counting up.
    const uint64_t kinds[] = {SF_ARGTYPE_BOOLEAN, SF_ARGTYPE_INT,  SF_ARGTYPE_BIGINT,  SF_ARGTYPE_DOUBLE,
                              SF_ARGTYPE_VARCHAR, SF_ARGTYPE_DATE, SF_ARGTYPE_TIME, SF_ARGTYPE_DATETIME};
    std::vector<Decl> decls;
    for (uint64_t k : kinds) decls.push_back({k, SF_FORM_SCALAR, 0});
    for (uint64_t k : kinds) decls.push_back({k, SF_FORM_ARRAY, 0});
    const int32_t n = static_cast<int32_t>(decls.size());
    for (int32_t language : {SF_LANG_C, SF_LANG_PYTHON}) {
        // C tables take the signature; Python tables are declared by the setters.
        SFSymTable *t = makeTable(pool, &svc, language, n, 0, language == SF_LANG_C ? decls : std::vector<Decl>{});
        // Steps i through slots 0 to 15, one call per slot. In a Python table these calls are also
        // the first to give the slots a type, as no signature was passed.
        auto addAll = [&] {
            int32_t i = 0;
            EXPECT_EQ(0, sfSymAddBool(t, i++));
            EXPECT_EQ(0, sfSymAddInt(t, i++));
            EXPECT_EQ(0, sfSymAddBigInt(t, i++));
            EXPECT_EQ(0, sfSymAddDouble(t, i++));
            EXPECT_EQ(0, sfSymAddString(t, i++));
            EXPECT_EQ(0, sfSymAddDate(t, i++));
            EXPECT_EQ(0, sfSymAddTime(t, i++));
            EXPECT_EQ(0, sfSymAddDatetime(t, i++));
            EXPECT_EQ(0, sfSymAddBoolArray(t, i++));
            EXPECT_EQ(0, sfSymAddIntArray(t, i++));
            EXPECT_EQ(0, sfSymAddBigIntArray(t, i++));
            EXPECT_EQ(0, sfSymAddDoubleArray(t, i++));
            EXPECT_EQ(0, sfSymAddStringArray(t, i++));
            EXPECT_EQ(0, sfSymAddDateArray(t, i++));
            EXPECT_EQ(0, sfSymAddTimeArray(t, i++));
            EXPECT_EQ(0, sfSymAddDatetimeArray(t, i++));
        };
        // Gives each slot a present value, with arrays of one element. The null zone arguments
        // show that a date or time counts as present without a zone.
        auto setAll = [&] {
            int32_t i = 0;
            unsigned char b[] = {1};
            int32_t iv[] = {2};
            int64_t lv[] = {3};
            double dv[] = {4.0};
            char *sv[] = {const_cast<char *>("x")};
            int64_t ms[] = {5};
            EXPECT_EQ(0, sfSymSetBool(t, i++, 1));
            EXPECT_EQ(0, sfSymSetInt(t, i++, 2));
            EXPECT_EQ(0, sfSymSetBigInt(t, i++, 3));
            EXPECT_EQ(0, sfSymSetDouble(t, i++, 4.0));
            EXPECT_EQ(0, sfSymSetString(t, i++, "x"));
            EXPECT_EQ(0, sfSymSetDate(t, i++, 5, nullptr));
            EXPECT_EQ(0, sfSymSetTime(t, i++, 5, nullptr));
            EXPECT_EQ(0, sfSymSetDatetime(t, i++, 5, nullptr));
            EXPECT_EQ(0, sfSymSetBoolArray(t, i++, b, 1));
            EXPECT_EQ(0, sfSymSetIntArray(t, i++, iv, 1));
            EXPECT_EQ(0, sfSymSetBigIntArray(t, i++, lv, 1));
            EXPECT_EQ(0, sfSymSetDoubleArray(t, i++, dv, 1));
            EXPECT_EQ(0, sfSymSetStringArray(t, i++, sv, 1));
            EXPECT_EQ(0, sfSymSetDateArray(t, i++, ms, nullptr, 1));
            EXPECT_EQ(0, sfSymSetTimeArray(t, i++, ms, nullptr, 1));
            EXPECT_EQ(0, sfSymSetDatetimeArray(t, i++, ms, nullptr, 1));
        };
        // Checks the missing state in three ways: the missing test on each slot, the scalar
        // getters, and the size reported for arrays. The text in when tells which step of the
        // sequence failed.
        auto expectAllMissing = [&](const char *when) {
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(1, sfSymIsMissing(t, i)) << when << " slot " << i;
            unsigned char b = 0;
            int64_t big = 0, ms = 0;
            double d = 0;
            // A non-null start value, so that the null expected below can only come from the
            // getter writing it.
            char *s = reinterpret_cast<char *>(1);
            const char *zone = "z";
            EXPECT_EQ(0, sfSymGetBool(t, 0, &b));
            EXPECT_EQ(0xFF, b);
            // The getter has to turn the missing value of an int slot into the missing value of a
            // bigint. INT64_MIN does not fit in 32 bits, so simply widening the stored int could
            // not produce it.
            EXPECT_EQ(0, sfSymGetBigInt(t, 1, &big));  // the int slot (a bigint in Python)
            EXPECT_EQ(INT64_MIN, big);
            EXPECT_EQ(0, sfSymGetBigInt(t, 2, &big));
            EXPECT_EQ(INT64_MIN, big);
            EXPECT_EQ(0, sfSymGetDouble(t, 3, &d));
            // Compared as bits to check the exact pattern. Comparing as doubles would fail for any
            // NaN, even against itself, and could not tell one NaN from another.
            EXPECT_EQ(SF_MISSING_DOUBLE_BITS, bitsOf(d));
            EXPECT_EQ(0, sfSymGetString(t, 4, &s));
            EXPECT_EQ(nullptr, s);
            EXPECT_EQ(0, sfSymGetDate(t, 5, &ms, &zone));
            EXPECT_EQ(INT64_MIN, ms);
            EXPECT_EQ(0, sfSymGetTime(t, 6, &ms, &zone));
            EXPECT_EQ(INT64_MIN, ms);
            EXPECT_EQ(0, sfSymGetDatetime(t, 7, &ms, &zone));
            EXPECT_EQ(INT64_MIN, ms);
            // A missing array reports size -1, not 0, and the array getters below still return
            // success with that count. Callers therefore have to look at the count before they
            // touch the elements.
            for (int32_t i = 8; i < n; ++i) EXPECT_EQ(-1, sfSymGetArraySize(t, i)) << when << " slot " << i;
            int64_t *bigs;
            int32_t count = 0;
            // Slots 10, 12 and 15 are 8 + 2, 8 + 4 and 8 + 7: the bigint, varchar and datetime
            // arrays.
            EXPECT_EQ(0, sfSymGetBigIntArray(t, 10, &bigs, &count));
            EXPECT_EQ(-1, count);
            char **texts;
            EXPECT_EQ(0, sfSymGetStringArray(t, 12, &texts, &count));
            EXPECT_EQ(-1, count);
            int64_t *mss;
            const char **zones;
            EXPECT_EQ(0, sfSymGetDatetimeArray(t, 15, &mss, &zones, &count));
            EXPECT_EQ(-1, count);
        };
        auto expectNoneMissing = [&](const char *when) {
            for (int32_t i = 0; i < n; ++i) EXPECT_EQ(0, sfSymIsMissing(t, i)) << when << " slot " << i;
        };
        // The order matters: each step that should make values missing, except the first, follows
        // a setAll, so it has present values to clear. The first one starts from slots that have
        // not been set yet.
        addAll();
        expectAllMissing("added");
        setAll();
        expectNoneMissing("set");
        for (int32_t i = 0; i < n; ++i) sfSymSetMissing(t, i);
        expectAllMissing("set missing");
        setAll();
        sfSymReset(t);
        expectAllMissing("reset");
        // Declarations survive a reset: the next set needs no new declaration.
        setAll();
        expectNoneMissing("set after reset");
        // Slot 13 is 8 + 5, the date array. In the Python table this type came from the calls
        // above and not from a signature, so it shows that such a type outlives the reset too.
        EXPECT_EQ(SF_TYPE_DATE_ARRAY, sfSymGetType(t, 13));
        sfSymDestroy(t);
    }
}

// Arrays no larger than before must fit in the storage kept across a reset. The pool's allocs
// counts successful allocations and reallocations alike, so an unchanged count rules out both.
TEST_F(TableTest, ResetKeepsArrayStorage) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 2, 0,
                              {{SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY, 0}, {SF_ARGTYPE_VARCHAR, SF_FORM_ARRAY, 0}});
    double d[] = {1, 2, 3};
    char *s[] = {const_cast<char *>("a"), const_cast<char *>("bb")};
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, d, 3));
    ASSERT_EQ(0, sfSymSetStringArray(t, 1, s, 2));
    uint64_t allocs = pool.allocs;
    sfSymReset(t);
    // Two elements go into storage that held three. The string array repeats the same texts, so
    // neither its element count nor its text lengths grow.
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 0, d, 2));
    ASSERT_EQ(0, sfSymSetStringArray(t, 1, s, 2));
    EXPECT_EQ(allocs, pool.allocs);
    sfSymDestroy(t);
}

// Builds a one-slot table per row and compares the type code, the by-reference answer and the
// stored array size with what the row's type and form call for.
TEST_F(TableTest, TypeQueries) {
    struct Row {
        uint64_t type;
        uint32_t form;
        int32_t code;
    };
    // A supported type has an even code as a scalar and the next odd code as an array, and related
    // types share a pair: smallint gives 2 and int as an array gives 3. Other types give 99 as a
    // scalar and -1 as an array.
    const Row rows[] = {
        {SF_ARGTYPE_BOOLEAN, 0, 8},   {SF_ARGTYPE_BOOLEAN, 1, 9},   {SF_ARGTYPE_CHAR, 0, 0},
        {SF_ARGTYPE_SMALLINT, 0, 2},  {SF_ARGTYPE_INT, 1, 3},       {SF_ARGTYPE_BIGINT, 0, 4},
        {SF_ARGTYPE_BIGINT, 1, 5},    {SF_ARGTYPE_DOUBLE, 0, 6},    {SF_ARGTYPE_DOUBLE, 1, 7},
        {SF_ARGTYPE_VARCHAR, 1, 1},   {SF_ARGTYPE_NCHAR, 0, 0},     {SF_ARGTYPE_NVARCHAR, 1, 1},
        {SF_ARGTYPE_DATE, 0, 12},     {SF_ARGTYPE_DATE, 1, 13},     {SF_ARGTYPE_TIME, 0, 14},
        {SF_ARGTYPE_TIME, 1, 15},     {SF_ARGTYPE_DATETIME, 0, 10}, {SF_ARGTYPE_DATETIME, 1, 11},
        {SF_ARGTYPE_POINTER, 0, 99},  {SF_ARGTYPE_POINTER, 1, -1},  {SF_ARGTYPE_UNTYPED, 0, 99},
        {SF_ARGTYPE_UNTYPED, 1, -1},  {SF_ARGTYPE_REAL, 0, 99},     {SF_ARGTYPE_TIMESTAMP, 1, -1},
        {0, 0, 99},                   {1, 0, 99},                   {16, 1, -1},
    };
    for (const Row &r : rows) {
        // Each row passes an array size of 4, but a scalar slot must store 0 instead.
        SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{r.type, r.form, 4}});
        EXPECT_EQ(r.code, sfSymGetType(t, 0)) << r.type << "/" << r.form;
        EXPECT_EQ(r.form == 1, sfSymIsPassByRef(t, 0) != 0);
        EXPECT_EQ(r.form == 1 ? 4u : 0u, sfSymGetArgument(t, 0)->arraySize);
        sfSymDestroy(t);
    }
    // Only odd codes from 1 to 15 are arrays. The negative start matters: -1 and -3 also have
    // their lowest bit set, so testing that bit alone would wrongly accept the -1 that stands for
    // an unsupported array.
    for (int32_t code = -3; code < 70; ++code)
        EXPECT_EQ(code >= 0 && code <= 15 && (code & 1), sfTypeIsArray(code) != 0) << code;
    EXPECT_EQ(0, sfTypeIsArray(INT32_MIN));
}

// Covers an index equal to the size, one beyond it and negative ones. Functions with a status
// return -1, those that return a pointer give null, and the void ones have to leave the table fit
// to be destroyed at the end.
TEST_F(TableTest, BadIndexesAreLoggedAndRefused) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 2, 0,
                              {{SF_ARGTYPE_INT, SF_FORM_SCALAR, 0}, {SF_ARGTYPE_INT, SF_FORM_SCALAR, 0}});
    int32_t v = 5;
    EXPECT_EQ(-1, sfSymSetInt(t, 2, 1));
    // The message counts slots from one and adds the table size: index 2 in a table of two is
    // logged as 3 and 2, and index 7 below as 8 and 2.
    EXPECT_TRUE(svc.log.has(QZ_LOG_WARN, SF_SYM_W_SET_INDEX, {3, 2}));
    EXPECT_EQ(-1, sfSymGetInt(t, 7, &v));
    EXPECT_TRUE(svc.log.has(QZ_LOG_WARN, SF_SYM_W_GET_INDEX, {8, 2}));
    // A refused getter leaves the caller's variable as it was.
    EXPECT_EQ(5, v);
    EXPECT_EQ(-1, sfSymSetInt(t, -1, 1));
    // The result pointer is null as well, so the index has to be refused before anything is
    // written through it.
    EXPECT_EQ(-1, sfSymGetString(t, -5, nullptr));
    EXPECT_EQ(nullptr, sfSymVX4GetInt(t, 2));
    EXPECT_EQ(nullptr, sfSymCGetString(t, 2));
    EXPECT_EQ(nullptr, sfSymCGetStringArray(t, -1));
    EXPECT_EQ(nullptr, sfSymGetArgument(t, 2));
    // An index out of range reads as missing, so the missing test alone cannot tell a bad index
    // from an empty slot.
    EXPECT_EQ(1, sfSymIsMissing(t, -1));
    EXPECT_EQ(-1, sfSymGetType(t, 2));
    sfSymSetMissing(t, 9);
    sfSymPyInit(t, 2, SF_ARGTYPE_INT, 0, 0);
    EXPECT_TRUE(svc.log.has(QZ_LOG_WARN, SF_SYM_W_SET_INDEX, {3, 2}));
    sfSymSetRawPointer(t, 2, &v);
    sfSymResetDatetimeType(t, 4, SF_TYPE_DATE);
    // A null table is refused by the setter and ignored by destroy and reset.
    EXPECT_EQ(-1, sfSymSetInt(nullptr, 0, 1));
    sfSymDestroy(nullptr);
    sfSymReset(nullptr);
    sfSymDestroy(t);
}

// Follows slots whose type comes from their use. sfSymPyInit prepares a slot, and then the first
// getter or setter settles what it holds.
TEST_F(TableTest, PythonTablesStartUndeclared) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_PYTHON, 2, 3);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(SF_TYPE_UNKNOWN, sfSymGetType(t, i));
        EXPECT_EQ(1, sfSymIsMissing(t, i));
    }
    int32_t v;
    // The status -2 is distinct from the -1 of a bad index and from the -3 of a slot declared as
    // untyped.
    EXPECT_EQ(-2, sfSymGetInt(t, 0, &v));  // nothing to read from an undeclared slot
    // Untyped slots take the type of their first getter and read as missing.
    sfSymPyInit(t, 0, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, 3);
    // A count of -1 prepares a missing array, while the 3 and 2 used for the other arrays give
    // that many missing elements.
    sfSymPyInit(t, 1, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, -1);
    sfSymPyInit(t, 2, SF_ARGTYPE_UNTYPED, SF_FORM_SCALAR, 0);
    sfSymPyInit(t, 3, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, 2);
    sfSymPyInit(t, 4, SF_ARGTYPE_UNTYPED, SF_FORM_ARRAY, 2);
    int64_t *bigs;
    int32_t n = 0;
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 0, &bigs, &n));
    ASSERT_EQ(3, n);
    // The elements must be filled with the missing value when the getter types the slot, as
    // nothing has stored anything in them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(INT64_MIN, bigs[i]);
    EXPECT_EQ(SF_TYPE_BIGINT_ARRAY, sfSymGetType(t, 0));
    ASSERT_EQ(0, sfSymGetBigIntArray(t, 1, &bigs, &n));
    EXPECT_EQ(-1, n);
    int64_t ms = 0;
    const char *zone = "z";
    ASSERT_EQ(0, sfSymGetDate(t, 2, &ms, &zone));
    EXPECT_EQ(INT64_MIN, ms);
    // The getter also overwrites the zone, so the "z" set before the call must not survive.
    EXPECT_EQ(nullptr, zone);
    EXPECT_EQ(SF_TYPE_DATE, sfSymGetType(t, 2));
    // With two inputs, slot 2 is the first output. Preparing and typing it must not clear its
    // output flag.
    EXPECT_TRUE(sfSymIsOutputArg(t, 2));
    char **texts;
    ASSERT_EQ(0, sfSymGetStringArray(t, 3, &texts, &n));
    ASSERT_EQ(2, n);
    EXPECT_EQ(nullptr, texts[0]);
    int64_t *mss;
    const char **zones;
    ASSERT_EQ(0, sfSymGetTimeArray(t, 4, &mss, &zones, &n));
    ASSERT_EQ(2, n);
    EXPECT_EQ(INT64_MIN, mss[1]);
    // A declared slot keeps its type but becomes undeclared: another setter re-declares it.
    EXPECT_EQ(-1, sfSymSetDouble(t, 0, 1.0));  // typed by the getter: a declared array now
    // Takes away the declaration that made the setter above fail, so the same setter now succeeds
    // and declares the slot as a double.
    sfSymPyInit(t, 0, SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0);
    ASSERT_EQ(0, sfSymSetDouble(t, 0, 2.0));
    // The int passed here does not replace the double the slot already has; the type changes only
    // with the string setter that follows.
    sfSymPyInit(t, 0, SF_ARGTYPE_INT, SF_FORM_SCALAR, 0);
    EXPECT_EQ(SF_TYPE_DOUBLE, sfSymGetType(t, 0));
    ASSERT_EQ(0, sfSymSetString(t, 0, "now a string"));
    EXPECT_EQ(SF_TYPE_STRING, sfSymGetType(t, 0));
    // An undeclared slot given 104 by the engine holds a bigint in a Python table.
    sfSymPyInit(t, 1, SF_ARGTYPE_INT, SF_FORM_SCALAR, 0);
    EXPECT_EQ(SF_TYPE_BIGINT, sfSymGetType(t, 1));
    sfSymDestroy(t);
}

// Unlike the untyped slots of a Python table, this one is declared by the signature, so a getter
// may not give it a type. Getters with a status return -3 and the one that returns a pointer gives
// null.
TEST_F(TableTest, DeclaredUntypedSlotsRefuseGetters) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_UNTYPED, SF_FORM_SCALAR, 0}});
    int32_t v;
    char *s;
    int64_t ms;
    EXPECT_EQ(-3, sfSymGetInt(t, 0, &v));
    EXPECT_EQ(-3, sfSymGetString(t, 0, &s));
    EXPECT_EQ(-3, sfSymGetDatetime(t, 0, &ms, nullptr));
    EXPECT_EQ(nullptr, sfSymVX4GetDouble(t, 0));
    sfSymDestroy(t);
}

TEST_F(TableTest, RawPointers) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_PYTHON, 3, 0);
    // Even a null pointer turns the slot into a pointer slot. It reads as missing until a real
    // address is stored, and sfSymGetType has no code for pointers, so it reports unknown.
    sfSymSetRawPointer(t, 0, nullptr);
    EXPECT_EQ(SF_TYPE_UNKNOWN, sfSymGetType(t, 0));
    EXPECT_EQ(SF_ARGTYPE_POINTER, sfSymGetArgument(t, 0)->type);
    EXPECT_EQ(1, sfSymIsMissing(t, 0));
    int x;
    sfSymSetRawPointer(t, 0, &x);
    EXPECT_EQ(0, sfSymIsMissing(t, 0));
    void *out = nullptr;
    ASSERT_EQ(0, sfSymGetData(t, 0, SF_ARGTYPE_POINTER, SF_FORM_SCALAR, &out));
    EXPECT_EQ(&x, out);
    // A never-declared slot becomes a pointer slot, undeclared.
    void *area = sfSymGetPointer(t, 1);
    // The result is the address of the slot's own value field, not of a copy, so what a caller
    // writes there lands in the slot.
    EXPECT_EQ(&sfSymGetArgument(t, 1)->value, area);
    EXPECT_EQ(SF_ARGTYPE_POINTER, sfSymGetArgument(t, 1)->type);
    EXPECT_EQ(0u, sfSymGetArgument(t, 1)->flags & SF_ARGFLAG_DECLARED);
    // A pointer never replaces blocks a slot owns.
    double d[] = {1, 2};
    ASSERT_EQ(0, sfSymSetDoubleArray(t, 2, d, 2));
    // This call returns no status, so the refusal shows only in the array still being readable
    // below. Overwriting the slot would lose its blocks, and TearDown would count them as leaked.
    sfSymSetRawPointer(t, 2, &x);
    double *got;
    int32_t n;
    ASSERT_EQ(0, sfSymGetDoubleArray(t, 2, &got, &n));
    EXPECT_EQ(2.0, got[1]);
    sfSymDestroy(t);
}

// A VX4 method signature record: count at 240, records inline from 248 or
// through a pointer at 440; record: type, flags (0x8 output), check word.
struct Signature {
    // The sizes fit exactly: eight inline records of 24 bytes run from 248 to 440, where the
    // pointer takes the last 8 of the 448 bytes. Bytes the constructor does not write stay zero.
    alignas(8) uint8_t bytes[448] = {};
    std::vector<uint8_t> outOfLine;
    // Each entry of args holds type, flags and check word, in that order. The fields are written
    // with memcpy at 0, 8 and 16 within a record, so record 9 starts 216 bytes into the record
    // area.
    Signature(const std::vector<std::array<uint64_t, 3>> &args) {
        int32_t count = static_cast<int32_t>(args.size());
        std::memcpy(bytes + 240, &count, 4);
        uint8_t *records = bytes + 248;
        if (count > 8) {
            // The vector gets its full size before its address is stored, because a later resize
            // could move the records and leave the pointer at 440 stale. A copied Signature would
            // still point at the records of the first one.
            outOfLine.resize(24 * args.size());
            records = outOfLine.data();
            std::memcpy(bytes + 440, &records, sizeof records);
        }
        for (size_t i = 0; i < args.size(); ++i) {
            uint64_t type = args[i][0];
            uint32_t flags = static_cast<uint32_t>(args[i][1]), check = static_cast<uint32_t>(args[i][2]);
            std::memcpy(records + 24 * i, &type, 8);
            std::memcpy(records + 24 * i + 8, &flags, 4);
            std::memcpy(records + 24 * i + 16, &check, 4);
        }
    }
};

// A result of 1 means the signature fits the table. The temporary Signature objects live until the
// end of the full expression, so their bytes stay valid during the call.
TEST_F(TableTest, OverloadMatcher) {
    SFSymTable *t = makeTable(pool, &svc, SF_LANG_C, 1, 1,
                              {{SF_ARGTYPE_VARCHAR, 0, 0}, {SF_ARGTYPE_INT, 0, 0}});
    const uint64_t out = 0x8;
    // A varchar slot fits a parameter declared as nvarchar, as well as one declared as varchar.
    EXPECT_EQ(1, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_NVARCHAR, 0, 0}, {SF_ARGTYPE_INT, out, 0}}).bytes));
    EXPECT_EQ(1, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_VARCHAR, 0, 0}, {SF_ARGTYPE_INT, out, 0}}).bytes));
    // Direction: checked only when the record's word says so.
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_VARCHAR, 0, 0}, {SF_ARGTYPE_INT, 0, 0}}).bytes));
    // Same direction mismatch as in the line above, but a check word of 1 turns the comparison
    // off, so the signature matches.
    EXPECT_EQ(1, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_VARCHAR, 0, 0}, {SF_ARGTYPE_INT, 0, 1}}).bytes));
    // One record against two slots: a different count is enough to refuse, even though the first
    // type fits.
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_VARCHAR, 0, 0}}).bytes));
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_INT, 0, 0}, {SF_ARGTYPE_INT, out, 0}}).bytes));
    sfSymDestroy(t);
    // Not the reverse: a declared 108 against a slot of 110.
    t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_NVARCHAR, 0, 0}});
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_VARCHAR, 0, 0}}).bytes));
    sfSymDestroy(t);
    // Booleans and dates never match, and say why in the journal.
    t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_BOOLEAN, 0, 0}});
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_BOOLEAN, 0, 0}}).bytes));
    // Has to stop the test here, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(svc.journal.lines.empty());
    EXPECT_EQ("Overloaded VX4 method signature matcher encountered unspecified argument type.",
              svc.journal.lines.back());
    sfSymDestroy(t);
    t = makeTable(pool, &svc, SF_LANG_C, 1, 0, {{SF_ARGTYPE_DATE, 0, 0}});
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature({{SF_ARGTYPE_DATE, 0, 0}}).bytes));
    // The journal keeps the format text unexpanded, so %i is still in the line and the type number
    // has to be read from firstArgs.
    EXPECT_EQ("Overloaded VX4 method signature matcher encountered unsupported type: %i", svc.journal.lines.back());
    EXPECT_EQ(111, svc.journal.firstArgs.back());
    sfSymDestroy(t);
    // More than eight arguments lie out of line.
    std::vector<Decl> ten(10, Decl{SF_ARGTYPE_DOUBLE, 0, 0});
    t = makeTable(pool, &svc, SF_LANG_C, 10, 0, ten);
    std::vector<std::array<uint64_t, 3>> args(10, {SF_ARGTYPE_DOUBLE, 0, 0});
    EXPECT_EQ(1, sfSymCompareSignatures(t, Signature(args).bytes));
    // Changes only the last record, which lies beyond the eight that fit inline. The mismatch is
    // found only if the matcher follows the pointer and reads all ten records.
    args[9][0] = SF_ARGTYPE_INT;
    EXPECT_EQ(0, sfSymCompareSignatures(t, Signature(args).bytes));
    sfSymDestroy(t);
    // No slots and no records count as a match.
    t = makeTable(pool, &svc, SF_LANG_C, 0, 0);
    EXPECT_EQ(1, sfSymCompareSignatures(t, Signature({}).bytes));
    sfSymDestroy(t);
}

}  // namespace
