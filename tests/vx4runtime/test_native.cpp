// Native method calls end to end: C functions compiled through the code
// generator, found by name and signature, called through their compiled
// wrappers for every return kind and argument kind; refused calls, package
// classes, signature texts and the memory exit.
#include "native_fixture.h"

#include <qzed_memory.h>
#include <qzmk_test.h>
#include <vx4_string.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The native functions. Each counts its calls and leaves what it received
// in seen (addresses) and nums (numbers) for the test to read.
const char kNatives[] = R"C(
struct D { short y; unsigned short m, d; };
struct TS { short y; unsigned short mo, d, h, mi, s; unsigned int f; };
int calls;
void *seen[8];
long long nums[8];

int n_add(void *g, signed char *ri, int a, signed char *ai, int b, signed char *bi) {
    ++calls; seen[0] = g; *ri = (*ai < 0 || *bi < 0) ? -1 : 0; return a + b;
}
void n_bump(void *g, int *v, signed char *vi, int *arr, signed char *ai, int n) {
    ++calls; for (int i = 0; i < n; ++i) if (ai[i] >= 0) *v += arr[i]; *vi = 0;
}
double n_scale(void *g, signed char *ri, double x, signed char *xi, double *arr, signed char *ai, int n) {
    double s = 0; ++calls;
    for (int i = 0; i < n; ++i) if (ai[i] >= 0) s += arr[i];
    *ri = *xi; return s * x;
}
long long n_big(void *g, signed char *ri, long long a, signed char *ai, long long *io, signed char *ioi) {
    ++calls; *io *= 2; *ioi = 5; *ri = *ai; return a + *io;
}
void *n_pkg(void *g, void *cur, void *arg) { ++calls; seen[0] = cur; seen[1] = arg; return arg; }
void n_str(void *g, void *ret, void *a, void *b, void *first, int n) {
    ++calls; seen[0] = ret; seen[1] = a; seen[2] = b; seen[3] = first; nums[0] = n;
}
void n_nchar(void *g, void *ret, void *s, void *c, void *first, int n) {
    ++calls; seen[0] = ret; seen[1] = s; seen[2] = c; seen[3] = first; nums[0] = n;
}
void n_bin(void *g, void *ret, void *first, int n, double *dv, signed char *di) {
    ++calls; seen[0] = ret; seen[1] = first; nums[0] = n; *dv += 1; *di = 0;
}
void n_date(void *g, struct D *ret, signed char *ri, struct D *d, signed char *di,
            struct D *io, signed char *ioi, struct D *arr, signed char *ai, int n) {
    ++calls; *ret = *d; ret->d += 1; *ri = *di; io->y = 2000; *ioi = 0;
    nums[0] = arr[n - 1].d; nums[1] = ai[n - 1]; nums[2] = n;
}
void n_time(void *g, struct TS *ret, signed char *ri, struct TS *io, signed char *ioi, struct TS *ts,
            signed char *tsi) {
    ++calls; io->h = 23; *ret = *io; *ri = *ioi; nums[0] = ts->s; nums[1] = *tsi;
}
void n_ts(void *g, struct TS *ret, signed char *ri, struct TS *arr, signed char *ai, int n,
          long long *big, signed char *bi, int bn, struct TS *t, signed char *ti) {
    ++calls; *ret = arr[n - 1]; *ri = ai[n - 1]; nums[0] = big[bn - 1]; nums[1] = t->mi; nums[2] = *ti;
}
)C";

// Mode flags for the second field of an argument passed to declare; 0 there means by value. The
// mode is kept out of the signature text: (I[I)V reads the same whether its first INT is by value
// or in/out, so a lookup has to compare the flags as well.
constexpr uint32_t kArr = QZED_DNI_ARRAY;
constexpr uint32_t kIO = QZED_DNI_INOUT;

// By-value date and timestamp blocks as generated code hands them over.
struct DateBlock {
    // The value follows its indicator inside the block, so the layout depends on padding. The push
    // functions receive this block by address, and the two members must keep this order.
    int8_t indicator;
    tagQZTS_DATE_STRUCT value;
};
// Also carries TIME values: the time cases leave year, month and day at 0 and fill in the rest.
struct StampBlock {
    int8_t indicator;
    tagQZTS_TIMESTAMP_STRUCT value;
};
// Used for both in/out and array arguments of the date and time types. It points at the caller's
// storage, so what the native function writes through it shows up in the caller's variables after
// the call.
struct RefBlock {
    int8_t *indicators;
    void *values;
    int32_t count;
};
// Sizes with padding: one indicator byte, one pad byte and three 2-byte fields make 8; one byte,
// three pad bytes and a 16-byte timestamp make 20; two 8-byte pointers, a 4-byte count and four
// bytes of tail padding make 24. Another member order or alignment would break the pushes.
static_assert(sizeof(DateBlock) == 8 && sizeof(StampBlock) == 20 && sizeof(RefBlock) == 24, "push blocks");

// Member order matters: root and pkg are built from program, so program comes first and is
// destroyed last. The call object is made in SetUp, once the block has its method table, and given
// back in TearDown while the block still exists.
class NativeTest : public ::testing::Test {
protected:
    Vx4Program program;
    Vx4Root root{program};
    NativePackage pkg{program, kNatives};
    DniCall *call = nullptr;

    void SetUp() override {
        root.block.methodTable = pkg.table();
        call = qzed_dnicall(&root.block);
        ASSERT_NE(call, nullptr);
    }
    void TearDown() override { qzed_dnifree(call); }

    // These three read globals inside the module compiled from kNatives for pkg. The counter is
    // not reset between calls, so tests compare it with a value taken beforehand. A native
    // function that does not fill an entry of seen or nums leaves the value of an earlier call
    // there.
    int calls() { return *pkg.global<int>("calls"); }
    void **seen() { return pkg.global<void *>("seen"); }
    long long *nums() { return pkg.global<long long>("nums"); }
};

// One method of each return kind, each case pushing its own argument kinds,
// looking the method up, calling it and checking what came back. Every case
// runs twice: the wrapper is compiled by the first lookup only.
TEST_F(NativeTest, EveryReturnKindAndArgumentKindThroughTheWrapper) {
    // Zero-filled objects are enough here because the string, char and binary functions store the
    // addresses they get and do not look inside. The checks are on identity, so these objects stay
    // in place for both rounds.
    QZEDSC_STRING nchar{};
    QZEDSC_CHARSTRING chars[3]{}, bins[2]{}, binResult{};
    _VX4String strs[4]{};
    QZEDSC_STRING ncharResult{};
    QZEDSC_OBJ_EXEC current{}, given{};

    // The method index comes from declare, which runs while the array is being built. So all
    // methods are in the table before the first lookup, and each lookup has to pick its own among
    // them.
    struct Case {
        const char *what;
        int32_t method;
        std::function<void(DniCall *, int32_t index, int round)> run;
    };
    const Case cases[] = {
        {"int: two INT by value",
         pkg.declare(U"Add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}}),
         [&](DniCall *c, int32_t, int round) {
             // Round 0 pushes 40 and 0 with both indicators 0. Round 1 pushes 40 and 1 with the
             // second indicator -1, so n_add reports -1 but still returns the sum, 41. The second
             // round thus shows that a reused wrapper reads the newly pushed values, not those of
             // the first call.
             qzed_dni_int_arg(c, 40, 0);
             qzed_dni_int_arg(c, round, round == 0 ? 0 : -1);
             int32_t i = qzed_dni_get_int_method(c, U"ADD");
             ASSERT_GE(i, 0);
             int32_t r = 0;
             // Starts at a value n_add does not produce, so an indicator the wrapper failed to
             // pass on would show up as 9.
             int8_t ind = 9;
             ASSERT_EQ(qzed_dni_call_int_method(c, i, &r, &ind), 0);
             EXPECT_EQ(r, 40 + round);
             EXPECT_EQ(ind, round == 0 ? 0 : -1);
             EXPECT_EQ(seen()[0], &root.block);  // the wrapper hands the block on first
         }},
        {"void: INT in/out and INT array",
         pkg.declare(U"bump", "n_bump", U"(I[I)V", QZEDS_TypeNone, {{QZEDS_TypeInt, kIO}, {QZEDS_TypeInt, kArr}}),
         [&](DniCall *c, int32_t, int) {
             // The native loop skips elements with a negative indicator: 1 + 10 + 30 gives 41, and
             // the 20 is left out. The function also clears the in/out indicator, so vi goes from
             // -1 to 0.
             int32_t v = 1, arr[3] = {10, 20, 30};
             int8_t vi = -1, ai[3] = {0, -1, 0};
             qzed_dni_int_arg_inout(c, &v, &vi);
             qzed_dni_int_arr_arg(c, arr, ai, 3);
             int32_t i = qzed_dni_get_void_method(c, U"bump");
             ASSERT_GE(i, 0);
             ASSERT_EQ(qzed_dni_call_void_method(c, i), 0);
             EXPECT_EQ(v, 41);
             EXPECT_EQ(vi, 0);
         }},
        {"double: DOUBLE by value and DOUBLE array",
         pkg.declare(U"scale", "n_scale", U"(F[F)F", QZEDS_TypeDouble,
                     {{QZEDS_TypeDouble, 0}, {QZEDS_TypeDouble, kArr}}),
         [&](DniCall *c, int32_t, int) {
             double arr[2] = {1.5, 2.5};
             int8_t ai[2] = {0, 0};
             // The result is (1.5 + 2.5) * 2.0 = 8.0. The indicator 8 is copied by the function
             // into the return indicator, which shows that the byte travels unchanged in both
             // directions, not just as null or not null.
             qzed_dni_double_arg(c, 2.0, 8);
             qzed_dni_double_arr_arg(c, arr, ai, 2);
             int32_t i = qzed_dni_get_double_method(c, U"scale");
             ASSERT_GE(i, 0);
             double r = 0;
             int8_t ind = 0;
             ASSERT_EQ(qzed_dni_call_double_method(c, i, &r, &ind), 0);
             EXPECT_EQ(r, 8.0);
             EXPECT_EQ(ind, 8);
         }},
        {"bigint: BIGINT by value and in/out",
         pkg.declare(U"big", "n_big", U"(JJ)J", QZEDS_TypeBigInt,
                     {{QZEDS_TypeBigInt, 0}, {QZEDS_TypeBigInt, kIO}}),
         [&](DniCall *c, int32_t, int) {
             // The numbers need more than 32 bits, so a wrapper that narrowed a value would be
             // caught. The in/out value doubles from 2^40 to 2^41, and the result adds 3 * 2^33 to
             // the doubled value: 2224793059328.
             int64_t io = INT64_C(1) << 40;
             int8_t ioi = -1;
             qzed_dni_bigint_arg(c, INT64_C(3) << 33, 4);
             qzed_dni_bigint_arg_inout(c, &io, &ioi);
             int32_t i = qzed_dni_get_bigint_method(c, U"big");
             ASSERT_GE(i, 0);
             int64_t r = 0;
             int8_t ind = 0;
             ASSERT_EQ(qzed_dni_call_bigint_method(c, i, &r, &ind), 0);
             EXPECT_EQ(io, INT64_C(1) << 41);
             EXPECT_EQ(ioi, 5);
             EXPECT_EQ(r, (INT64_C(3) << 33) + (INT64_C(1) << 41));
             EXPECT_EQ(ind, 4);
         }},
        {"package: a package argument; the current reference goes in, the result comes back",
         pkg.declare(U"pkg", "n_pkg", U"(P)P", QZEDS_TypeObj, {{QZEDS_TypeObj, 0}}, {&pkg.table()->packageName}),
         [&](DniCall *c, int32_t, int) {
             // A package argument is matched through its reference: instance, then method table,
             // then package name. The declared class is this table's own name, so the instance has
             // to point at the same table for the lookup to succeed.
             QZEDSC_EXEC instance{};
             instance.methodTable = pkg.table();
             given.instance = &instance;
             qzed_dni_pkg_arg(c, &given);
             int32_t i = qzed_dni_get_package_method(c, U"pkg");
             ASSERT_GE(i, 0);
             // The pointer is passed by address because it works both ways: n_pkg sees &current as
             // its cur argument, and the call then replaces ref with the pointer the function
             // returned, &given.
             QZEDSC_OBJ_EXEC *ref = &current;
             ASSERT_EQ(qzed_dni_call_package_method(c, i, &ref), 0);
             EXPECT_EQ(seen()[0], &current);
             EXPECT_EQ(seen()[1], &given);
             EXPECT_EQ(ref, &given);
         }},
        {"vx4string: by value, in/out and array of strings reach the function as objects",
         pkg.declare(U"str", "n_str", U"(XX[X)X", QZEDS_TypeVX4String,
                     {{QZEDS_TypeVX4String, 0}, {QZEDS_TypeVX4String, kIO}, {QZEDS_TypeVX4String, kArr}}),
         [&](DniCall *c, int32_t, int) {
             qzed_dni_vx4string_arg(c, &strs[0]);
             qzed_dni_vx4string_arg_inout(c, &strs[1]);
             // The array starts at strs[2] and has two elements, strs[2] and strs[3]. The function
             // receives the address of the first one and the count as separate arguments.
             qzed_dni_vx4string_arr_arg(c, &strs[2], 2);
             int32_t i = qzed_dni_get_vx4string_method(c, U"str");
             ASSERT_GE(i, 0);
             // A string result is not returned by value: the function gets the address of the
             // caller's result object as its argument after the block, which is why seen()[0] is
             // compared with &result.
             _VX4String result{};
             ASSERT_EQ(qzed_dni_call_vx4string_method(c, i, &result), 0);
             EXPECT_EQ(seen()[0], &result);
             EXPECT_EQ(seen()[1], &strs[0]);
             EXPECT_EQ(seen()[2], &strs[1]);
             EXPECT_EQ(seen()[3], &strs[2]);
             EXPECT_EQ(nums()[0], 2);
         }},
        {"nchar: NCHAR by value, CHAR in/out and CHAR array",
         pkg.declare(U"nch", "n_nchar", U"(NC[C)N", QZEDS_TypeString,
                     {{QZEDS_TypeString, 0}, {QZEDS_TypeCharString, kIO}, {QZEDS_TypeCharString, kArr}}),
         [&](DniCall *c, int32_t, int) {
             // NCHAR and CHAR have different letters in the signature, N and C, and different
             // object types, yet all three arguments reach the function as plain object addresses
             // without indicators. The array alone adds a count.
             qzed_dni_nchar_arg(c, &nchar);
             qzed_dni_char_arg_inout(c, &chars[0]);
             qzed_dni_char_arr_arg(c, &chars[1], 2);
             int32_t i = qzed_dni_get_nchar_method(c, U"nch");
             ASSERT_GE(i, 0);
             ASSERT_EQ(qzed_dni_call_nchar_method(c, i, &ncharResult), 0);
             EXPECT_EQ(seen()[0], &ncharResult);
             EXPECT_EQ(seen()[1], &nchar);
             EXPECT_EQ(seen()[2], &chars[0]);
             EXPECT_EQ(seen()[3], &chars[1]);
             EXPECT_EQ(nums()[0], 2);
         }},
        {"binary: BINARY array and DOUBLE in/out",
         pkg.declare(U"bin", "n_bin", U"([BF)B", QZEDS_TypeBinary,
                     {{QZEDS_TypeBinary, kArr}, {QZEDS_TypeDouble, kIO}}),
         [&](DniCall *c, int32_t, int) {
             double d = 1.25;
             int8_t di = -1;
             // Mixes an object array, which has no indicator pointer, with a DOUBLE in/out, which
             // has one. If the wrapper got the argument list out of step, n_bin would not raise d
             // from 1.25 to 2.25 or set di to 0.
             qzed_dni_binary_arr_arg(c, bins, 2);
             qzed_dni_double_arg_inout(c, &d, &di);
             int32_t i = qzed_dni_get_binary_method(c, U"bin");
             ASSERT_GE(i, 0);
             ASSERT_EQ(qzed_dni_call_binary_method(c, i, &binResult), 0);
             EXPECT_EQ(seen()[0], &binResult);
             EXPECT_EQ(seen()[1], &bins[0]);
             EXPECT_EQ(nums()[0], 2);
             EXPECT_EQ(d, 2.25);
             EXPECT_EQ(di, 0);
         }},
        {"date: DATE by value, in/out and array",
         pkg.declare(U"date", "n_date", U"(DD[D)D", QZEDS_TypeDate,
                     {{QZEDS_TypeDate, 0}, {QZEDS_TypeDate, kIO}, {QZEDS_TypeDate, kArr}}),
         [&](DniCall *c, int32_t, int) {
             DateBlock byValue{0, {2024, 2, 28}};
             tagQZTS_DATE_STRUCT io{1999, 1, 1}, arr[2] = {{2001, 1, 5}, {2002, 3, 7}};
             int8_t ioi = -1, ai[2] = {0, -1};
             // The 77 must not survive the push. The array block below passes its count of 2
             // through, while the in/out block has its count replaced.
             RefBlock ioRef{&ioi, &io, 77}, arrRef{ai, arr, 2};
             qzed_dni_date_arg(c, &byValue);
             qzed_dni_date_arg_inout(c, &ioRef);
             qzed_dni_date_arr_arg(c, &arrRef);
             EXPECT_EQ(c->args[1].data.ref.count, 1);  // in/out sets the count to 1
             int32_t i = qzed_dni_get_date_method(c, U"date");
             ASSERT_GE(i, 0);
             tagQZTS_DATE_STRUCT r{};
             int8_t ind = 9;
             ASSERT_EQ(qzed_dni_call_date_method(c, i, &r, &ind), 0);
             // n_date copies the by-value date and adds one to the day field, 28 to 29. From the
             // array it reports the last element: day 7, indicator -1, count 2. The in/out date
             // keeps its month and day and gets year 2000.
             EXPECT_EQ(r.year, 2024);
             EXPECT_EQ(r.day, 29);
             EXPECT_EQ(ind, 0);
             EXPECT_EQ(io.year, 2000);
             EXPECT_EQ(ioi, 0);
             EXPECT_EQ(nums()[0], 7);
             EXPECT_EQ(nums()[1], -1);
             EXPECT_EQ(nums()[2], 2);
         }},
        {"time: TIME in/out and TIMESTAMP by value",
         pkg.declare(U"time", "n_time", U"(TS)T", QZEDS_TypeTime, {{QZEDS_TypeTime, kIO}, {QZEDS_TypeTimeStamp, 0}}),
         [&](DniCall *c, int32_t, int) {
             // n_time sets the in/out hour to 23 before copying the struct into the result. So
             // both io and r show hour 23, while second 3 and indicator 6 come from what was
             // pushed. The by-value timestamp is seen in nums as second 59 and indicator -1.
             tagQZTS_TIMESTAMP_STRUCT io{0, 0, 0, 1, 2, 3, 4};
             int8_t ioi = 6;
             RefBlock ioRef{&ioi, &io, 1};
             StampBlock stamp{-1, {2020, 5, 6, 7, 8, 59, 10}};
             qzed_dni_time_arg_inout(c, &ioRef);
             qzed_dni_timestamp_arg(c, &stamp);
             int32_t i = qzed_dni_get_time_method(c, U"time");
             ASSERT_GE(i, 0);
             tagQZTS_TIMESTAMP_STRUCT r{};
             int8_t ind = 0;
             ASSERT_EQ(qzed_dni_call_time_method(c, i, &r, &ind), 0);
             EXPECT_EQ(io.hour, 23);
             EXPECT_EQ(r.hour, 23);
             EXPECT_EQ(r.second, 3);
             EXPECT_EQ(ind, 6);
             EXPECT_EQ(nums()[0], 59);
             EXPECT_EQ(nums()[1], -1);
         }},
        {"timestamp: TIMESTAMP array, BIGINT array and TIME by value",
         pkg.declare(U"ts", "n_ts", U"([S[JT)S", QZEDS_TypeTimeStamp,
                     {{QZEDS_TypeTimeStamp, kArr}, {QZEDS_TypeBigInt, kArr}, {QZEDS_TypeTime, 0}}),
         [&](DniCall *c, int32_t, int) {
             // n_ts returns the last timestamp with its indicator 3 and reports the last BIGINT,
             // 2^50. Getting both right needs each array's own count, 2 and 3; swapped counts
             // would pick other elements. The by-value time contributes minute 34 and indicator 0.
             tagQZTS_TIMESTAMP_STRUCT arr[2] = {{2000, 1, 1, 0, 0, 0, 0}, {2010, 12, 31, 23, 59, 58, 999}};
             int8_t ai[2] = {0, 3};
             RefBlock arrRef{ai, arr, 2};
             int64_t big[3] = {1, 2, INT64_C(1) << 50};
             int8_t bi[3] = {0, 0, 0};
             StampBlock t{0, {0, 0, 0, 12, 34, 56, 0}};
             qzed_dni_timestamp_arr_arg(c, &arrRef);
             qzed_dni_bigint_arr_arg(c, big, bi, 3);
             qzed_dni_time_arg(c, &t);
             int32_t i = qzed_dni_get_timestamp_method(c, U"ts");
             ASSERT_GE(i, 0);
             tagQZTS_TIMESTAMP_STRUCT r{};
             int8_t ind = 0;
             ASSERT_EQ(qzed_dni_call_timestamp_method(c, i, &r, &ind), 0);
             EXPECT_EQ(r.year, 2010);
             EXPECT_EQ(r.fraction, 999u);
             EXPECT_EQ(ind, 3);
             EXPECT_EQ(nums()[0], INT64_C(1) << 50);
             EXPECT_EQ(nums()[1], 34);
             EXPECT_EQ(nums()[2], 0);
         }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (round == 0 ? " (first call)" : " (wrapper reused)"));
            // The native counter keeps growing over cases and rounds, so each case checks for a
            // step of exactly one: a call that was refused or made twice would not match.
            const int callsBefore = calls();
            c.run(call, c.method, round);
            EXPECT_EQ(calls(), callsBefore + 1);
            EXPECT_NE(pkg.method(c.method).wrapper, nullptr);
            // Needed between cases: the lookup has closed the signature text, and further pushes
            // would be appended after the return letter and match nothing.
            qzed_dni_clear(call);
        }
        // One builder per method, made by its first lookup only.
        EXPECT_EQ(pkg.codegen().creates, static_cast<int>(sizeof cases / sizeof cases[0]));
    }
    // Every wrapped method is on the environment's list once.
    int listed = 0;
    // Walks the chain that starts in the environment and goes on through nextWrapped. A method
    // linked again in the second round would make the count too high or the chain endless.
    for (auto *m = static_cast<DniMethod *>(program.env.wrappedMethods); m != nullptr; m = m->nextWrapped) ++listed;
    EXPECT_EQ(listed, static_cast<int>(sizeof cases / sizeof cases[0]));
}

TEST_F(NativeTest, SignatureTextsGrowTheSlotsByFiveAndClearKeepsThem) {
    // A new call object already holds the opening bracket. Pushes append type letters, and the
    // first lookup appends the closing bracket and the letter of its return kind, even if it finds
    // no method.
    EXPECT_EQ(signatureText(call), U"(");
    EXPECT_EQ(qzed_dni_get_void_method(call, U"nothing"), -1);
    EXPECT_EQ(signatureText(call), U"()V");
    // A second lookup, even of another kind, appends nothing.
    EXPECT_EQ(qzed_dni_get_int_method(call, U"nothing"), -1);
    EXPECT_EQ(signatureText(call), U"()V");
    qzed_dni_clear(call);

    double d[1] = {0};
    int8_t di[1] = {0};
    EXPECT_EQ(qzed_dni_int_arg(call, 1, 0), QZ_OK);
    EXPECT_EQ(qzed_dni_double_arr_arg(call, d, di, 1), QZ_OK);
    // A NULL reference is accepted by the push and adds its letter P. Whether it can match a
    // method is decided in the lookup.
    EXPECT_EQ(qzed_dni_pkg_arg(call, nullptr), QZ_OK);
    qzed_dni_get_vx4string_method(call, U"nothing");
    EXPECT_EQ(signatureText(call), U"(I[FP)X");
    // The slot of a pushed package holds QZTS_VX4_PACKAGE, not the QZEDS_TypeObj with which
    // methods declare such an argument, so the two codes must be treated as a pair when slots are
    // compared.
    EXPECT_EQ(call->args[2].type, QZTS_VX4_PACKAGE);
    qzed_dni_clear(call);

    // Five pushes fit in the first five slots; the sixth finds them full and the capacity goes to
    // 10.
    for (int k = 1; k <= 6; ++k) {
        qzed_dni_int_arg(call, k, 0);
        EXPECT_EQ(call->argCapacity, k <= 5 ? 5 : 10) << k;
    }
    EXPECT_EQ(signatureText(call), U"(IIIIII");
    // Clear resets counts, state, slot types, flags and signature text but keeps the enlarged slot
    // array, so a call object used for many calls does not have to grow again.
    qzed_dni_clear(call);
    EXPECT_EQ(call->argCapacity, 10);
    EXPECT_EQ(call->argCount, 0);
    EXPECT_EQ(call->state, 0u);
    EXPECT_EQ(signatureText(call), U"(");
    EXPECT_EQ(call->signature->head, nullptr);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(call->args[k].type, 0u);
        EXPECT_EQ(call->args[k].flags, 0u);
    }
    // A cleared slot takes a new mode alone: in/out does not keep an old array bit.
    int32_t v = 0;
    int8_t vi = 0;
    int32_t arr[1] = {0};
    // Without the reset of flags, slot 0 would carry both the array and the in/out bit after the
    // next push, and would then match neither declared mode.
    qzed_dni_int_arr_arg(call, arr, &vi, 1);
    qzed_dni_clear(call);
    qzed_dni_int_arg_inout(call, &v, &vi);
    EXPECT_EQ(call->args[0].flags, QZED_DNI_INOUT);
}

TEST_F(NativeTest, LookupsMatchTheNameInAnyCaseAndTheFirstClosedSignature) {
    // Both overloads name n_add, which takes two integers. That does no harm here, as this test
    // looks methods up and does not call them.
    const int32_t add = pkg.declare(U"Add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    const int32_t add3 = pkg.declare(U"Add", "n_add", U"(III)I", QZEDS_TypeInt,
                                     {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    qzed_dni_int_arg(call, 1, 0);
    qzed_dni_int_arg(call, 2, 0);
    // This lookup closes the text as (II)I. The lookups after it reuse that closed text, so from
    // here on the name alone decides until the next push.
    EXPECT_EQ(qzed_dni_get_int_method(call, U"aDD"), add);
    // The closed signature ends with I: the double lookup finds the same method.
    EXPECT_EQ(qzed_dni_get_double_method(call, U"add"), add);
    // The whole name must match: one that is a letter shorter or longer than Add fails, although
    // the signature still fits.
    EXPECT_EQ(qzed_dni_get_int_method(call, U"Ad"), -1);
    EXPECT_EQ(qzed_dni_get_int_method(call, U"Addd"), -1);
    // A push after the close leaves a signature that matches nothing.
    qzed_dni_int_arg(call, 3, 0);
    EXPECT_EQ(signatureText(call), U"(II)II");
    EXPECT_EQ(qzed_dni_get_int_method(call, U"add"), -1);
    qzed_dni_clear(call);
    for (int k = 0; k < 3; ++k) qzed_dni_int_arg(call, k, 0);
    EXPECT_EQ(qzed_dni_get_int_method(call, U"ADD"), add3);
}

// One call site (one name) calling overloads and two tables in turn finds
// the right method every time: what a site found last is checked, not trusted.
TEST_F(NativeTest, ASiteCallingOverloadsAndTablesInTurnFindsEachTime) {
    // A single array, so that each lookup passes the same name address. A lookup that remembered
    // its last result by that address alone would give the two-argument index for the
    // three-argument call.
    static const char32_t kSite[] = U"add";
    const int32_t add = pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    const int32_t add3 = pkg.declare(U"add", "n_add", U"(III)I", QZEDS_TypeInt,
                                     {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    // Clears first because the previous lookup closed the signature. The number of pushed integers
    // selects the overload: two for add, three for add3, and one for neither.
    auto find = [&](int args) {
        qzed_dni_clear(call);
        for (int k = 0; k < args; ++k) qzed_dni_int_arg(call, k, 0);
        return qzed_dni_get_int_method(call, kSite);
    };
    // The order within a pass makes every lookup follow one with a different answer, including a
    // failed one: after find(1) gives -1, the next pass must still find add.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(find(2), add);
        EXPECT_EQ(find(3), add3);
        EXPECT_EQ(find(1), -1);
    }
    {
        // A second package's table (its wrappers made by its own code
        // generator, so it goes first) with the method at another index.
        NativePackage other{program, kNatives};
        // Declared first so that add lands at index 1 in this table, while it has index 0 in the
        // fixture's table. An index remembered from the other table would then be visibly wrong.
        other.declare(U"bump", "n_bump", U"(I[I)V", QZEDS_TypeNone, {{QZEDS_TypeInt, kIO}, {QZEDS_TypeInt, kArr}});
        const int32_t otherAdd =
            other.declare(U"ADD", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
        ASSERT_NE(add, otherAdd);
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            root.block.methodTable = other.table();
            EXPECT_EQ(find(2), otherAdd);
            EXPECT_EQ(find(3), -1);
            // Each pass ends with the block back on the fixture's table, so it does not keep
            // pointing at the table of other once that package goes out of scope.
            root.block.methodTable = pkg.table();
            EXPECT_EQ(find(2), add);
            EXPECT_EQ(find(3), add3);
        }
        qzed_dni_clear(call);
    }
}

// Calls that do not fit the method are refused before its native code runs,
// whether or not the wrapper exists.
TEST_F(NativeTest, MismatchedCallsAreRefusedWithoutCallingNativeCode) {
    const int32_t add = pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    const int32_t bump =
        pkg.declare(U"bump", "n_bump", U"(I[I)V", QZEDS_TypeNone, {{QZEDS_TypeInt, kIO}, {QZEDS_TypeInt, kArr}});
    // The module has no function called n_missing. The declaration is accepted all the same, and
    // the gap shows at the call.
    const int32_t lost = pkg.declare(U"lost", "n_missing", U"(I)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}});
    int32_t r = 0, v = 0, arr[1] = {1};
    int8_t ind = 0, vi = 0, ai[1] = {0};
    auto pushAdd = [&](DniCall *c) {
        qzed_dni_int_arg(c, 1, 0);
        qzed_dni_int_arg(c, 2, 0);
    };
    // Signature text and return kind are right for bump here. The mode of the first argument alone
    // is wrong: the slot holds a number where the native function expects a pointer to write
    // through.
    auto byValueWhereInOut = [&](DniCall *c) {
        qzed_dni_int_arg(c, 1, 0);  // declared in/out
        qzed_dni_int_arr_arg(c, arr, ai, 1);
    };
    struct Case {
        const char *what;
        std::function<int32_t(DniCall *)> attempt;  // -1 expected, native code not run
    };
    // Kept apart from the main list because it must run while bump has no wrapper. The same
    // mistake is tried again later, once the wrapper exists, since the mode check has to hold in
    // both situations.
    const Case beforeWrappers[] = {
        {"an argument pushed by value where the method declares in/out",
         [&](DniCall *c) {
             byValueWhereInOut(c);
             return qzed_dni_get_void_method(c, U"bump");
         }},
    };
    for (const Case &c : beforeWrappers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.attempt(call), -1);
        qzed_dni_clear(call);
    }
    EXPECT_EQ(pkg.codegen().creates, 0);  // nothing was compiled for it
    EXPECT_EQ(pkg.method(bump).wrapper, nullptr);

    // Both methods get their wrappers through proper calls.
    pushAdd(call);
    // A call needs a successful lookup on the same pushed arguments first, which is why each of
    // these two blocks pushes, looks up, calls and clears in that order.
    ASSERT_EQ(qzed_dni_get_int_method(call, U"add"), add);
    ASSERT_EQ(qzed_dni_call_int_method(call, add, &r, &ind), 0);
    qzed_dni_clear(call);
    qzed_dni_int_arg_inout(call, &v, &vi);
    qzed_dni_int_arr_arg(call, arr, ai, 1);
    ASSERT_EQ(qzed_dni_get_void_method(call, U"bump"), bump);
    ASSERT_EQ(qzed_dni_call_void_method(call, bump), 0);
    qzed_dni_clear(call);

    const Case cases[] = {
        {"the wrong mode once the wrapper exists",
         [&](DniCall *c) {
             byValueWhereInOut(c);
             return qzed_dni_get_void_method(c, U"bump");
         }},
        {"a call without a lookup since the last clear",
         [&](DniCall *c) {
             pushAdd(c);
             return qzed_dni_call_int_method(c, add, &r, &ind);
         }},
        {"a call with fewer arguments than the method declares",
         [&](DniCall *c) {
             // With one argument the lookup fails, but the attempt goes on to call with the index
             // of add. The call must notice that itself, or the wrapper would read a second slot
             // that was not filled.
             qzed_dni_int_arg(c, 1, 0);
             qzed_dni_get_int_method(c, U"add");
             return qzed_dni_call_int_method(c, add, &r, &ind);
         }},
        {"a push after the lookup",
         [&](DniCall *c) {
             pushAdd(c);
             qzed_dni_get_int_method(c, U"add");
             // At the lookup the arguments fitted; this push changes them afterwards. An earlier
             // success must therefore not be enough for the call.
             qzed_dni_int_arg(c, 3, 0);
             return qzed_dni_call_int_method(c, add, &r, &ind);
         }},
        {"arguments of another method",
         [&](DniCall *c) {
             qzed_dni_int_arg_inout(c, &v, &vi);
             qzed_dni_int_arr_arg(c, arr, ai, 1);
             // This lookup succeeds, but for bump. The call then names add, so a successful lookup
             // counts for the method it found, not for another index in the same table.
             qzed_dni_get_void_method(c, U"bump");
             return qzed_dni_call_int_method(c, add, &r, &ind);
         }},
        {"the wrong return kind",
         [&](DniCall *c) {
             pushAdd(c);
             qzed_dni_get_int_method(c, U"add");
             double d = 0;
             return qzed_dni_call_double_method(c, add, &d, &ind);
         }},
        {"an index out of the table",
         [&](DniCall *c) {
             pushAdd(c);
             qzed_dni_get_int_method(c, U"add");
             // Two bad indexes in one attempt: count is one past the last method, and -1 lies
             // before the first. Two refusals give -1 + -1 + 1 = -1; if one of the calls returned
             // 0, the sum would be 0 and the check would fail.
             return qzed_dni_call_int_method(c, pkg.table()->count, &r, &ind) +
                    qzed_dni_call_int_method(c, -1, &r, &ind) + 1;
         }},
        {"a native function the module lacks",
         [&](DniCall *c) {
             qzed_dni_int_arg(c, 1, 0);
             EXPECT_EQ(qzed_dni_get_int_method(c, U"lost"), lost);  // the wrapper is made
             return qzed_dni_call_int_method(c, lost, &r, &ind);
         }},
        {"no call object", [&](DniCall *) { return qzed_dni_call_int_method(nullptr, add, &r, &ind); }},
    };
    // Taken after the two proper calls above, so that they do not count. From here on the counter
    // must not move at all.
    const int callsBefore = calls();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.attempt(call), -1);
        EXPECT_EQ(calls(), callsBefore);
        qzed_dni_clear(call);
    }
}

TEST_F(NativeTest, UnsupportedTypesAreRefusedBeforeAnyTextAndOnlyOnce) {
    // A package slot declared with the pushed code matches a push but has no
    // argument text; a CHAR result has no wrapper.
    const int32_t odd = pkg.declare(U"odd", "n_pkg", U"(P)V", QZEDS_TypeNone, {{QZTS_VX4_PACKAGE, 0}});
    // The raw type code 7 is used once as a result and once, in realArg, as an argument, so
    // refusal is checked on both sides of a method.
    const int32_t real = pkg.declare(U"real", "n_add", U"(I)I", 7u, {{QZEDS_TypeInt, 0}});
    const int32_t chars = pkg.declare(U"chars", "n_add", U"(I)C", QZEDS_TypeCharString, {{QZEDS_TypeInt, 0}});
    const int32_t realArg = pkg.declare(U"realArg", "n_add", U"(I)I", QZEDS_TypeInt, {{7u, 0}});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The odd method is reached through a lookup, since a pushed package fits its slot. The
        // other three go straight to GenReturnCode, where no pushed arguments are needed.
        qzed_dni_pkg_arg(call, nullptr);
        EXPECT_EQ(qzed_dni_get_void_method(call, U"odd"), -1);
        qzed_dni_clear(call);
        for (int32_t m : {real, chars, realArg}) EXPECT_EQ(GenReturnCode(pkg.table(), m), -1);
    }
    EXPECT_EQ(pkg.codegen().creates, 0);
    for (int32_t m : {odd, real, chars, realArg}) {
        // The refusal is stored in the method. Later rounds must give the same answer, and the
        // builder count of 0 shows that the generator was not started even in the first one.
        EXPECT_NE(pkg.method(m).wrapRefused, 0u) << m;
        EXPECT_EQ(pkg.method(m).wrapper, nullptr);
    }
    EXPECT_EQ(program.env.wrappedMethods, nullptr);
}

TEST(NativeNames, ClassNamesCompareExactlyWithTheDefaultQualifier) {
    // Fills just the four texts of a name and leaves the rest zero. A null part is meaningful: the
    // comparison replaces it by the default qualifier, by the compare text or by an empty text,
    // depending on which part it is.
    auto name = [](const QZChar *s1, const QZChar *s2, const QZChar *s3, const QZChar *cmp) {
        QZEDSC_NAME n{};
        n.s1 = s1;
        n.s2 = s2;
        n.s3 = s3;
        n.cmp = cmp;
        return n;
    };
    struct Case {
        const char *what;
        QZEDSC_NAME a, b;
        int32_t equal;
    };
    const Case cases[] = {
        {"all parts", name(U"q", U"lib", U"W", nullptr), name(U"q", U"lib", U"W", nullptr), 1},
        {"a missing first part is the default qualifier", name(nullptr, U"lib", U"W", nullptr),
         name(U"home", U"lib", U"W", nullptr), 1},
        {"another qualifier", name(nullptr, U"lib", U"W", nullptr), name(U"away", U"lib", U"W", nullptr), 0},
        {"the compare text stands for a missing third part", name(U"q", U"lib", nullptr, U"W"),
         name(U"q", U"lib", U"W", nullptr), 1},
        {"letter case counts", name(U"q", U"lib", U"W", nullptr), name(U"q", U"LIB", U"W", nullptr), 0},
        {"a longer part", name(U"q", U"lib", U"W", nullptr), name(U"q", U"lib", U"Wx", nullptr), 0},
        {"missing and empty parts agree", name(U"q", nullptr, U"W", nullptr), name(U"q", U"", U"W", nullptr), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both orders are checked because the rules for missing parts must apply to either side:
        // with the default home, a null first part equals home whether it stands in a or in b.
        EXPECT_EQ(qzed_equalName(U"home", &c.a, &c.b), c.equal);
        EXPECT_EQ(qzed_equalName(U"home", &c.b, &c.a), c.equal);
    }
}

TEST_F(NativeTest, PackageArgumentsMatchByClassAndReferencesWithoutOneMatchNothing) {
    QZEDSC_NAME widget{};
    widget.s2 = U"lib";
    widget.s3 = U"Widget";
    // The declared class leaves its first part null, while the widget's table spells out home. The
    // last case can match only if the lookup fills in the default qualifier before comparing.
    const int32_t take = pkg.declare(U"take", "n_pkg", U"(P)P", QZEDS_TypeObj, {{QZEDS_TypeObj, 0}}, {&widget});

    // The instance of a package of class home.lib.Widget, and one of another class.
    DniMethodTable widgetTable{}, otherTable{};
    widgetTable.packageName.s1 = U"home";
    widgetTable.packageName.s2 = U"lib";
    widgetTable.packageName.s3 = U"Widget";
    otherTable.packageName.s2 = U"lib";
    otherTable.packageName.s3 = U"Gadget";
    QZEDSC_EXEC widgetBlock{}, otherBlock{}, bareBlock{};
    widgetBlock.methodTable = &widgetTable;
    otherBlock.methodTable = &otherTable;
    // Each reference stops at a different step of the path from reference to instance to method
    // table to name. The lookup has to check each link before following it.
    QZEDSC_OBJ_EXEC aWidget{}, aGadget{}, noInstance{}, noTable{};
    aWidget.instance = &widgetBlock;
    aGadget.instance = &otherBlock;
    noTable.instance = &bareBlock;

    struct Case {
        const char *what;
        QZEDSC_OBJ_EXEC *reference;
        int32_t expected;
    };
    const Case cases[] = {
        {"a NULL reference", nullptr, -1},
        {"a reference without an instance", &noInstance, -1},
        {"an instance without a method table", &noTable, -1},
        {"another class", &aGadget, -1},
        {"the declared class", &aWidget, take},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The push succeeds for all five references, even NULL and incomplete ones. The class is
        // judged in the lookup, which answers -1 instead of failing on a missing link.
        EXPECT_EQ(qzed_dni_pkg_arg(call, c.reference), QZ_OK);
        EXPECT_EQ(qzed_dni_get_package_method(call, U"take"), c.expected);
        qzed_dni_clear(call);
    }
}

// A pool that hands out blocks of the program's pool until its Nth
// allocation or reallocation, which fails.
struct FailingPool {
    // Must stay the first member: the functions below receive a pointer to ops and cast it to the
    // whole object. With another member in front, the cast would give a wrong address.
    QZPool ops;
    QZPool *real;
    int count = 0;
    int failAt = 0;  // 0: never

    // Starts from a copy of the real pool's functions and replaces the three below, which pass the
    // real pool on as the pool argument. The object must outlive the blocks handed out through it,
    // because they are released through it too.
    explicit FailingPool(QZPool *r) : ops(*r), real(r) {
        ops.qzmAlloc = [](QZPool *p, uint64_t n, uint32_t f) -> void * {
            auto *self = reinterpret_cast<FailingPool *>(p);
            // Allocations and reallocations share one counter, and the comparison is for equality,
            // so one request fails and the following ones succeed again. With failAt 0 nothing
            // fails, as the counter is already 1 at the first request.
            if (++self->count == self->failAt) return nullptr;
            return self->real->qzmAlloc(self->real, n, f);
        };
        ops.qzmRealloc = [](QZPool *p, void *b, uint64_t n, uint32_t f) -> void * {
            auto *self = reinterpret_cast<FailingPool *>(p);
            if (++self->count == self->failAt) return nullptr;
            return self->real->qzmRealloc(self->real, b, n, f);
        };
        // Releases are not counted, so freeing blocks between two steps does not shift the request
        // that is to fail.
        ops.qzmRelease = [](QZPool *p, void *b) -> uint32_t {
            auto *self = reinterpret_cast<FailingPool *>(p);
            return self->real->qzmRelease(self->real, b);
        };
    }
    // Relative to the requests made so far, so a test need not know how many there were. It has to
    // be called directly before the step under test, or an earlier request uses up the failure.
    void failNext() { failAt = count + 1; }
};

// Everything a step needs, handed over as one pointer because vx4Run takes a plain function
// without captures. reachedEnd is set by the last statement of a step, so it stays 0 if the error
// exit leaves the step early.
struct MemoryWork {
    QZEDSC_EXEC *block;
    DniCall *call;
    FailingPool *pool;
    int reachedEnd;
};

TEST(NativeMemory, AFailedAllocationTakesTheErrorExitOrAnswersTheStatus) {
    Vx4Program program;
    FailingPool pool(program.env.pool);
    onKernelThread([&] {
        Vx4Root root(program);
        root.block.pool = &pool.ops;
        root.own();
        // Creating the call object.
        for (int at = 1; at <= 3; ++at) {
            SCOPED_TRACE(at);
            // Creation makes several requests, and each turn lets a later one fail: the first, the
            // second, then the third. The later turns therefore start the error exit with part of
            // the object already allocated.
            pool.failAt = pool.count + at;
            MemoryWork w{&root.block, nullptr, &pool, 0};
            EXPECT_EQ(vx4Run(&root.block, [](void *p) {
                          auto *w = static_cast<MemoryWork *>(p);
                          w->call = qzed_dnicall(w->block);
                          w->reachedEnd = 1;
                      }, &w),
                      QZED_E_NOMEM);
            EXPECT_EQ(w.reachedEnd, 0);
        }
        pool.failAt = 0;
        DniCall *call = qzed_dnicall(&root.block);
        ASSERT_NE(call, nullptr);
        // Fills the five initial slots, so that the next push has to ask the pool for more room.
        for (int k = 0; k < 5; ++k) qzed_dni_int_arg(call, k, 0);
        // Growing the slots, and a package argument's class name.
        using Push = void (*)(void *);
        const Push pushes[] = {
            [](void *p) {
                auto *w = static_cast<MemoryWork *>(p);
                w->pool->failNext();
                qzed_dni_int_arg(w->call, 6, 0);
                w->reachedEnd = 1;
            },
            [](void *p) {
                auto *w = static_cast<MemoryWork *>(p);
                // failNext is called inside the step, right before the push, so that no other
                // request can come between them.
                w->pool->failNext();
                qzed_dni_pkg_arg(w->call, nullptr);
                w->reachedEnd = 1;
            },
        };
        for (Push push : pushes) {
            MemoryWork w{&root.block, call, &pool, 0};
            EXPECT_EQ(vx4Run(&root.block, push, &w), QZED_E_NOMEM);
            EXPECT_EQ(w.reachedEnd, 0);
            // A failed push must leave the count alone. The second step relies on this too, since
            // it uses the same call object after the first one was left through the error exit.
            EXPECT_EQ(call->argCount, 5);
        }
        qzed_dnifree(call);
    });
    // A thread that does not own the block gets the status back, and nothing is pushed.
    Vx4Root root(program);
    // This block was not made the property of the running thread by own(), unlike the one above,
    // so the same failures have to come back as return values.
    root.block.pool = &pool.ops;
    pool.failAt = 0;
    DniCall *call = qzed_dnicall(&root.block);
    ASSERT_NE(call, nullptr);
    for (int k = 0; k < 5; ++k) qzed_dni_int_arg(call, k, 0);
    pool.failNext();
    EXPECT_EQ(qzed_dni_int_arg(call, 6, 0), QZED_E_NOMEM);
    EXPECT_EQ(call->argCount, 5);
    // The capacity is checked along with the count: had it been raised although the request
    // failed, a later push would write past the five slots that exist.
    EXPECT_EQ(call->argCapacity, 5);
    pool.failNext();
    EXPECT_EQ(qzed_dni_pkg_arg(call, nullptr), QZED_E_NOMEM);
    EXPECT_EQ(call->argCount, 5);
    // Creation has no status to return, so without the error exit a failed request is reported as
    // a null pointer.
    pool.failNext();
    EXPECT_EQ(qzed_dnicall(&root.block), nullptr);
    qzed_dnifree(call);
}

std::string hex(const void *p) {
    // Two characters of prefix, at most 16 digits for a 64-bit address and the closing zero need
    // 19 characters, so 32 is enough. The digits are lower case and unpadded, as they have to
    // equal the wrapper text character by character.
    char digits[32];
    std::snprintf(digits, sizeof digits, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return digits;
}

// The wrapper text as the listing stream "mw_code" holds it, line numbers
// and the closing line taken off.
std::string listedWrapper() {
    std::string text(4096, '\0');
    size_t n = qzmkFileText(vx4Kernel(), "mw_code", &text[0], text.size());
    // SIZE_MAX means that there is no such file. The marker text returned then differs from every
    // expected wrapper, so a missing listing shows up as a readable mismatch.
    if (n == SIZE_MAX) return "<no listing>";
    // The reported length may be larger than the buffer; the text is then cut to 4095 characters,
    // leaving out the last byte of the buffer.
    text.resize(std::min(n, text.size() - 1));
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // A listing line has five characters of line number, two blanks and then the source text,
        // which starts at position 7. For example "    3  {" becomes "{". Lines without blanks at
        // positions 5 and 6, or with nothing after them, are dropped.
        if (line.size() > 7 && line.compare(5, 2, "  ") == 0) out += line.substr(7) + "\n";
    }
    return out;
}

TEST_F(NativeTest, WrapperTextsReadEachArgumentFromItsDeclaredSlot) {
    QZEDSC_NAME anyClass{};
    struct Case {
        const char *what;
        int32_t method;
        // A function rather than a fixed text, because the wrapper contains the addresses of the
        // method's argument slots as literals, known only at run time. For the same reason the
        // slots must not move once a wrapper has been made.
        std::function<std::string(DniArgSlot *)> expected;
    };
    const Case cases[] = {
        {"void with two INT by value",
         pkg.declare(U"two", "n_bump", U"(II)V", QZEDS_TypeNone, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}}),
         [](DniArgSlot *a) {
             // For an INT by value the wrapper reads the number out of the slot at call time, but
             // passes the indicator as the address inside the slot. The blanks after the commas
             // are part of the comparison, so they must match the generator exactly.
             return "typedef void (*__f)(void *, ...);\n"
                    "void __mw(void *__gcb, __f __ff)\n"
                    "{\n"
                    "(*(__ff))(__gcb, *(int32_t *)" + hex(&a[0].data.i32.value) + ", (int8_t *)" +
                    hex(&a[0].data.i32.indicator) + ",*(int32_t *)" + hex(&a[1].data.i32.value) + ", (int8_t *)" +
                    hex(&a[1].data.i32.indicator) + ");\n"
                    "}\n";
         }},
        {"INT without arguments",
         pkg.declare(U"none", "n_add", U"()I", QZEDS_TypeInt, {}),
         [](DniArgSlot *) {
             // Without arguments the list ends right after __retind. A number is returned directly
             // through ret, while its indicator goes out through the extra pointer parameter.
             return std::string("typedef int32_t (*__f)(void *, ...);\n"
                                "int32_t __mw(void *__gcb, __f __ff, int8_t * __retind)\n"
                                "{\n"
                                "int32_t ret;\n"
                                "ret = (*(__ff))(__gcb, __retind);\n"
                                "return ret;\n"
                                "}\n");
         }},
        {"a package result and argument",
         pkg.declare(U"pk", "n_pkg", U"(P)P", QZEDS_TypeObj, {{QZEDS_TypeObj, kArr}}, {&anyClass}),
         [](DniArgSlot *a) {
             // The argument is declared with the array flag, yet the text has one pointer and no
             // count: for packages the flag changes nothing in the wrapper. The cast reads the
             // reference out of the slot, since the slot holds a pointer.
             return "typedef struct QZEDSC_OBJ_EXEC * (*__f)(void *, ...);\n"
                    "struct QZEDSC_OBJ_EXEC * __mw(void *__gcb, __f __ff, void *__ret)\n"
                    "{\n"
                    "struct QZEDSC_OBJ_EXEC * ret;\n"
                    "ret = (*(__ff))(__gcb, __ret, *(struct QZEDSC_OBJ_EXEC **)" + hex(&a[0].data.obj.object) +
                    ");\n"
                    "return ret;\n"
                    "}\n";
         }},
        {"a DATE result from a DATE array, NCHAR in/out, a string by value and BIGINT in/out",
         pkg.declare(U"mix", "n_date", U"([DNXJ)D", QZEDS_TypeDate,
                     {{QZEDS_TypeDate, kArr}, {QZEDS_TypeString, kIO}, {QZEDS_TypeVX4String, 0},
                      {QZEDS_TypeBigInt, kIO}}),
         [](DniArgSlot *a) {
             // A DATE result makes the wrapper void and passes the two result pointers through.
             // The array argument gives values, indicators and count; the BIGINT in/out gives the
             // first two without a count. NCHAR and the string are one pointer each, whatever
             // their mode.
             return "typedef void (*__f)(void *, ...);\n"
                    "void __mw(void *__gcb, __f __ff, void * __ret, int8_t * __retind)\n"
                    "{\n"
                    "(*(__ff))(__gcb, __ret, __retind, *(struct tagQZTS_DATE_STRUCT **)" +
                    hex(&a[0].data.ref.values) + ",*(int8_t **)" + hex(&a[0].data.ref.indicators) + ", *(int *)" +
                    hex(&a[0].data.ref.count) + ",*(struct QZEDSC_STRING **)" + hex(&a[1].data.obj.object) +
                    ",*(struct _VX4String **)" + hex(&a[2].data.obj.object) + ",*(int64_t **)" +
                    hex(&a[3].data.ref.values) + ", *(int8_t **)" + hex(&a[3].data.ref.indicators) + ");\n"
                    "}\n";
         }},
        {"a TIMESTAMP by value and a CHAR array into a string result",
         pkg.declare(U"obj", "n_str", U"(S[C)X", QZEDS_TypeVX4String,
                     {{QZEDS_TypeTimeStamp, 0}, {QZEDS_TypeCharString, kArr}}),
         [](DniArgSlot *a) {
             // The by-value timestamp lies in the slot itself, so its address is passed without
             // reading through it, unlike the pointer-valued CHAR array beside it, which is read
             // through and followed by its count.
             return "typedef void (*__f)(void *, ...);\n"
                    "void __mw(void *__gcb, __f __ff, void *__ret)\n"
                    "{\n"
                    "(*(__ff))(__gcb, __ret, (struct tagQZTS_TIMESTAMP_STRUCT *)" + hex(&a[0].data.stamp.value) +
                    ",(int8_t *)" + hex(&a[0].data.stamp.indicator) + ",*(struct QZEDSC_CHARSTRING **)" +
                    hex(&a[1].data.obj.object) + ", *(int *)" + hex(&a[1].data.obj.count) + ");\n"
                    "}\n";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the wrapper without a call object or pushed arguments: the declaration of the
        // method is enough. The listing has to be read before the next case is generated, because
        // the stream has the same name for each wrapper.
        ASSERT_EQ(GenReturnCode(pkg.table(), c.method), 0);
        EXPECT_EQ(listedWrapper(), c.expected(pkg.method(c.method).args));
        QZGModule *w = pkg.method(c.method).wrapper;
        ASSERT_NE(w, nullptr);
        EXPECT_NE(w->ops->qzgFindSymbol(w, "__mw"), nullptr);
        EXPECT_EQ(program.env.wrappedMethods, &pkg.method(c.method));  // linked at the head
    }
}

TEST_F(NativeTest, WithoutItsListingStreamNoWrapperIsMadeAndTheNextLookupTriesAgain) {
    const int32_t add = pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    // Begins with a clear, so it can be repeated after a failed lookup, which leaves the signature
    // closed. The pushed values 1 and 2 are those the final call adds up to 3.
    auto lookUp = [&] {
        qzed_dni_clear(call);
        qzed_dni_int_arg(call, 1, 0);
        qzed_dni_int_arg(call, 2, 0);
        return qzed_dni_get_int_method(call, U"add");
    };
    // The listing stream cannot be opened while this extension is refused; passing nullptr below
    // lifts the refusal. It is a kernel-wide setting, so it has to be undone before other lookups
    // are expected to work.
    qzmkRefuseExtensions("qzfileio");
    EXPECT_EQ(lookUp(), -1);
    // Repeated to show that the first failure neither left a half-made wrapper that the second
    // lookup would accept nor changed the answer.
    EXPECT_EQ(lookUp(), -1);
    qzmkRefuseExtensions(nullptr);
    EXPECT_EQ(pkg.method(add).wrapper, nullptr);
    EXPECT_EQ(pkg.method(add).wrapRefused, 0u);  // a passing failure is not remembered
    EXPECT_EQ(program.env.wrappedMethods, nullptr);
    ASSERT_EQ(lookUp(), add);
    int32_t r = 0;
    int8_t ind = 0;
    EXPECT_EQ(qzed_dni_call_int_method(call, add, &r, &ind), 0);
    EXPECT_EQ(r, 3);
}


// ---- call sites ------------------------------------------------------------------

using AddFn = int (*)(void *, int8_t *, int32_t, int8_t *, int32_t, int8_t *);

// One site's lookups: the first successful one on a table with a layout
// keeps the method's native function, later calls on any table of that
// layout get it without a lookup, and every call that is not kept answers
// exactly what the lookup answers.
TEST_F(NativeTest, ASiteKeepsWhatItsFirstLookupFoundForTheTablesOfOneLayout) {
    // Has to be nonzero, as 0 marks a table without a layout. The number itself carries no meaning
    // for the test; what counts is which tables share it.
    constexpr uint64_t kLayout = 0x7700;
    pkg.table()->layout = kLayout;
    const int32_t add = pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    const int32_t add3 = pkg.declare(U"add", "n_add", U"(III)I", QZEDS_TypeInt,
                                     {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    // The reference value for what a site stores: the address of the C function itself, not of its
    // wrapper.
    void *nAdd = pkg.module()->ops->qzgFindSymbol(pkg.module(), "n_add");
    ASSERT_NE(nAdd, nullptr);
    auto lookUp = [&](DniSite *site, int args) {
        qzed_dni_clear(call);
        // Pushes 20, 21 and so on, so a two-argument call adds up to 41. That gives the direct
        // call below a sum to be compared with.
        for (int k = 0; k < args; ++k) qzed_dni_int_arg(call, 20 + k, 0);
        return qzed_dni_get_int_method_site(call, U"ADD", site);
    };
    DniSite two{}, three{};
    // A recognisable value: a site that serves nothing must leave the caller's variable untouched,
    // so 99 is still there after the first query.
    uint64_t refusals = 99;
    EXPECT_EQ(qzed_dni_site_native(&root.block, &two, &refusals), nullptr) << "empty";
    EXPECT_EQ(refusals, 99u);
    // The first lookup fills the site; the overload with three arguments is
    // another site's.
    EXPECT_EQ(lookUp(&two, 2), add);
    EXPECT_EQ(two.layout, kLayout);
    EXPECT_EQ(two.index, add);
    EXPECT_EQ(two.native, nAdd);
    EXPECT_EQ(lookUp(&three, 3), add3);
    EXPECT_EQ(three.index, add3);
    EXPECT_EQ(two.index, add);
    // The direct call answers what the call through the wrapper answers.
    int32_t viaWrapper = 0;
    int8_t ind = 0;
    // Looked up again because the lookup for the other site has cleared and refilled the call
    // object in between. The site is already filled and must not disturb the normal way through
    // the wrapper.
    ASSERT_EQ(lookUp(&two, 2), add);
    ASSERT_EQ(qzed_dni_call_int_method(call, add, &viaWrapper, &ind), 0);
    auto f = reinterpret_cast<AddFn>(qzed_dni_site_native(&root.block, &two, &refusals));
    ASSERT_NE(f, nullptr);
    // The direct call bypasses slots and wrapper, so the caller supplies the indicator variables
    // itself, in the order n_add declares them. ri starts at -5 to show that the function wrote
    // it.
    int8_t ri = -5, ai = 0, bi = 0;
    EXPECT_EQ(f(&root.block, &ri, 20, &ai, 21, &bi), viaWrapper);
    EXPECT_EQ(ri, 0);
    EXPECT_EQ(refusals, qzed_poolrefusals(root.block.pool));
    qzed_dni_site_done(&root.block, refusals);  // nothing refused: it returns

    // Another table of the same layout (the same module: the same native
    // functions) is served by the site; one of another layout is not, and
    // its own lookups leave the site as it was.
    NativePackage same{program, kNatives}, other{program, kNatives};
    for (NativePackage *p : {&same, &other}) {
        // Sharing a layout promises that the same method has the same native function. That holds
        // here because these tables use the fixture's module instead of their own, so n_add has
        // one address for all three.
        p->table()->module = pkg.module();
        p->declare(U"bump", "n_bump", U"(I[I)V", QZEDS_TypeNone, {{QZEDS_TypeInt, kIO}, {QZEDS_TypeInt, kArr}});
        p->declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    }
    same.table()->layout = kLayout;
    other.table()->layout = kLayout + 1;
    // Copies of the block that differ in the method table alone, so the layout is what decides
    // whether the site serves them.
    QZEDSC_EXEC sameBlock = root.block, otherBlock = root.block;
    sameBlock.methodTable = same.table();
    otherBlock.methodTable = other.table();
    EXPECT_EQ(qzed_dni_site_native(&sameBlock, &two, &refusals), nAdd);
    EXPECT_EQ(qzed_dni_site_native(&otherBlock, &two, &refusals), nullptr);
    root.block.methodTable = other.table();
    // The answer is 1, the position of add in the other table, although the site still records
    // index 0. A site filled for another layout is passed over, not reused and not overwritten.
    EXPECT_EQ(lookUp(&two, 2), 1);
    EXPECT_EQ(two.layout, kLayout);
    EXPECT_EQ(two.index, add);
    DniSite fresh{};
    EXPECT_EQ(lookUp(&fresh, 2), 1);
    EXPECT_EQ(fresh.layout, kLayout + 1);
    // A table of no layout neither fills a site nor is served by one.
    root.block.methodTable = pkg.table();
    pkg.table()->layout = 0;
    DniSite none{};
    EXPECT_EQ(lookUp(&none, 2), add);
    EXPECT_EQ(none.layout, 0u);
    EXPECT_EQ(none.claimed, 0u);
    EXPECT_EQ(qzed_dni_site_native(&root.block, &two, &refusals), nullptr);
    qzed_dni_clear(call);

    // The site's other reading answers the same functions, with the address
    // of the count it would have read.
    root.block.methodTable = pkg.table();
    // Gives the table its layout back, after which the site filled earlier serves it again without
    // a new lookup.
    pkg.table()->layout = kLayout;
    struct Served {
        QZEDSC_EXEC *block;
        DniSite *site;
        void *expected;
    } served[] = {{&root.block, &two, nAdd}, {&root.block, &three, nAdd}, {&root.block, &none, nullptr},
                  {&sameBlock, &two, nAdd},  {&otherBlock, &two, nullptr}, {&otherBlock, &fresh, nAdd}};
    for (const Served &c : served) {
        const uint64_t *counter = nullptr;
        uint64_t count = 99;
        EXPECT_EQ(qzed_dni_site_fn(c.block, c.site, &counter), c.expected);
        EXPECT_EQ(qzed_dni_site_native(c.block, c.site, &count), c.expected);
        if (c.expected != nullptr) {
            ASSERT_NE(counter, nullptr);
            // One function hands out a pointer to the refusal count, the other a copy of it, so
            // both must agree at this moment. If the site serves nothing, the pointer stays null
            // and must not be read.
            EXPECT_EQ(*counter, count);
        } else {
            EXPECT_EQ(counter, nullptr);
        }
    }
    // A null block is answered with null before the missing counter pointer could matter.
    EXPECT_EQ(qzed_dni_site_fn(nullptr, &two, nullptr), nullptr);
}

// What a lookup refuses, a site refuses the same way and keeps nothing of;
// a call the site cannot serve on every pass is found but not kept.
TEST_F(NativeTest, ASiteKeepsNothingOfARefusedOrUnrepeatableCall) {
    pkg.table()->layout = 0x7800;
    QZEDSC_NAME widget{};
    // The reference below leads to a copy of the fixture's block, so its class is that of the
    // fixture's table. The declared name has to equal that one for the package case to be found at
    // all.
    widget.s3 = U"Natives";
    widget.s2 = U"lib";
    pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
    const int32_t take = pkg.declare(U"take", "n_str", U"(P)V", QZEDS_TypeNone, {{QZEDS_TypeObj, 0}}, {&widget});
    const int32_t lost = pkg.declare(U"lost", "n_missing", U"(I)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}});
    QZEDSC_EXEC self = root.block;
    QZEDSC_OBJ_EXEC reference{};
    reference.instance = &self;
    struct Case {
        const char *what;
        std::function<int32_t(DniSite *)> attempt;
        int32_t expected;
    };
    const Case cases[] = {
        {"arguments of other types",
         [&](DniSite *s) {
             qzed_dni_double_arg(call, 1, 0);
             qzed_dni_double_arg(call, 2, 0);
             return qzed_dni_get_int_method_site(call, U"add", s);
         },
         -1},
        {"an unknown name",
         [&](DniSite *s) {
             qzed_dni_int_arg(call, 1, 0);
             qzed_dni_int_arg(call, 2, 0);
             return qzed_dni_get_int_method_site(call, U"sub", s);
         },
         -1},
        {"another return kind",
         [&](DniSite *s) {
             qzed_dni_int_arg(call, 1, 0);
             qzed_dni_int_arg(call, 2, 0);
             return qzed_dni_get_bigint_method_site(call, U"add", s);
         },
         -1},
        {"a signature closed as int, looked up again as double",
         [&](DniSite *s) {
             qzed_dni_int_arg(call, 1, 0);
             qzed_dni_int_arg(call, 2, 0);
             // This lookup closes the text with the letter for int. The following one asks for a
             // double but matches the closed text, so it finds index 0. The site must not keep it,
             // since a fresh call at this place would be closed as double and refused.
             qzed_dni_get_int_method(call, U"add");
             return qzed_dni_get_double_method_site(call, U"add", s);
         },
         0},
        {"a package argument, whose class may change from pass to pass",
         [&](DniSite *s) {
             qzed_dni_pkg_arg(call, &reference);
             return qzed_dni_get_void_method_site(call, U"take", s);
         },
         take},
        {"a method without its native function",
         [&](DniSite *s) {
             qzed_dni_int_arg(call, 1, 0);
             return qzed_dni_get_int_method_site(call, U"lost", s);
         },
         lost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The second pass meets wrappers made in the first, where there are any, and must give the
        // same result. The site is new in each pass, so what is checked is the single attempt.
        for (int pass = 0; pass < 2; ++pass) {
            DniSite site{};
            qzed_dni_clear(call);
            EXPECT_EQ(c.attempt(&site), c.expected);
            EXPECT_EQ(site.layout, 0u);
            // Claimed is checked as well as layout: a claim left behind by a refused call would
            // keep a later, good call from filling the site.
            EXPECT_EQ(site.claimed, 0u);
            uint64_t refusals = 0;
            EXPECT_EQ(qzed_dni_site_native(&root.block, &site, &refusals), nullptr);
        }
    }
    qzed_dni_clear(call);
}

// A refusal of the pool during a direct call ends the call as one through
// the wrapper does: the error exit with the memory status.
TEST(NativeSites, ARefusalDuringADirectCallTakesTheErrorExit) {
    Vx4Program program;
    QZEDMemoryAccount account{};
    // Small enough that the 1 MB request below (1 << 20 bytes) is refused by the account, and not
    // by the machine running out of memory.
    account.limit = 4096;
    QZPool *pool = qzed_accountedpool(vx4Kernel(), nullptr, U"site refusals", &account);
    ASSERT_NE(pool, nullptr);
    onKernelThread([&] {
        Vx4Root root(program);
        root.block.pool = pool;
        root.own();
        struct Work {
            QZEDSC_EXEC *block;
            QZPool *pool;
            bool refuse;
            int reachedEnd;
        };
        for (bool refuse : {false, true}) {
            SCOPED_TRACE(refuse);
            Work w{&root.block, pool, refuse, 0};
            const uint32_t status = vx4Run(&root.block, [](void *p) {
                auto *w = static_cast<Work *>(p);
                // The count has to be read before the work starts. The difference between then and
                // the end is what marks a refusal, so refusals of earlier calls do not count
                // against this one.
                const uint64_t before = qzed_poolrefusals(w->pool);
                if (w->refuse) {
                    // The refused request just returns null here; nothing jumps yet. The step goes
                    // on, as native code that ignores the failure would, until the count is
                    // compared.
                    EXPECT_EQ(w->pool->qzmAlloc(w->pool, 1 << 20, 0), nullptr);
                }
                // With an unchanged count this returns and the end is reached, giving status 0.
                // With a higher count it does not return, and vx4Run answers QZED_E_NOMEM.
                qzed_dni_site_done(w->block, before);
                w->reachedEnd = 1;
            }, &w);
            EXPECT_EQ(status, refuse ? QZED_E_NOMEM : 0u);
            EXPECT_EQ(w.reachedEnd, refuse ? 0 : 1);
        }
    });
    EXPECT_EQ(pool->qzmPoolDestroy(pool), QZ_OK);
}

// The same through the count a site hands out: it follows the account's
// refusals (and stays 0 for a pool without an account), and a refusal seen
// there ends the call through the error exit.
TEST(NativeSites, ARefusalSeenThroughTheSitesCountTakesTheErrorExit) {
    Vx4Program program;
    QZEDMemoryAccount account{};
    account.limit = 4096;
    QZPool *accounted = qzed_accountedpool(vx4Kernel(), nullptr, U"site counts", &account);
    ASSERT_NE(accounted, nullptr);
    onKernelThread([&] {
        NativePackage pkg{program, kNatives};
        pkg.table()->layout = 0x7a00;
        pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
        Vx4Root root(program);
        root.own();  // the error exit jumps only on the block's own thread
        // The block's own pool is kept because the call object is made from it. The loop below
        // exchanges the block's pool, and the original must be back in place before that object is
        // freed.
        QZPool *plain = root.block.pool;
        root.block.methodTable = pkg.table();
        DniCall *call = qzed_dnicall(&root.block);
        DniSite site{};
        qzed_dni_int_arg(call, 1, 0);
        qzed_dni_int_arg(call, 2, 0);
        // Fills the site while the plain pool is in use. The cases then run with other pools: the
        // stored function depends on the table's layout, while the counter is fetched anew from
        // the block's current pool.
        ASSERT_GE(qzed_dni_get_int_method_site(call, U"add", &site), 0);
        qzed_dni_clear(call);
        struct Work {
            QZEDSC_EXEC *block;
            DniSite *site;
            QZPool *pool;
            bool refuse;
            int reachedEnd;
        };
        struct Case {
            QZPool *pool;
            bool refuse;
            uint32_t status;
        } cases[] = {{accounted, false, 0}, {accounted, true, QZED_E_NOMEM}, {plain, false, 0}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.refuse);
            root.block.pool = c.pool;
            Work w{&root.block, &site, c.pool, c.refuse, 0};
            const uint32_t status = vx4Run(&root.block, [](void *p) {
                auto *w = static_cast<Work *>(p);
                const uint64_t *counter = nullptr;
                ASSERT_NE(qzed_dni_site_fn(w->block, w->site, &counter), nullptr);
                // The pointer gives the live count, so the value has to be copied before the work.
                // Comparing it later with the pointed-to value costs one read and no further call.
                const uint64_t before = *counter;
                EXPECT_EQ(before, qzed_poolrefusals(w->pool));
                // 64 bytes fit under the limit of 4096 and 1 MB does not, so the count goes up by
                // one in the refusing case and stays as it was in the two others.
                void *big = w->pool->qzmAlloc(w->pool, w->refuse ? 1 << 20 : 64, 0);
                EXPECT_EQ(big == nullptr, w->refuse);
                // Given back before the step ends, so that the accounted pool has no block
                // outstanding from here when it is destroyed at the end of the test.
                if (big != nullptr) w->pool->qzmRelease(w->pool, big);
                EXPECT_EQ(*counter, before + (w->refuse ? 1 : 0));
                // Here the caller does the comparison itself and calls the error exit just when
                // the count has moved, whereas qzed_dni_site_done takes the old count and compares
                // on its own.
                if (*counter != before) qzed_dni_site_refused(w->block);
                w->reachedEnd = 1;
            }, &w);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(w.reachedEnd, c.status == 0 ? 1 : 0);
        }
        root.block.pool = plain;
        qzed_dnifree(call);
    });
    EXPECT_EQ(accounted->qzmPoolDestroy(accounted), QZ_OK);
}

// Threads that each run their own program and table of one layout share one
// site: the first lookup fills it, every thread's later calls read it, and
// all get the answers of the wrapper.
TEST(NativeSites, ThreadsOfManyTablesShareOneSite) {
    constexpr int kThreads = 6, kCalls = 300;
    Vx4Program first;
    // Supplies the module that all threads call into. It is declared before the threads and lives
    // until they are joined, so the function address kept in the site stays valid throughout.
    NativePackage shared{first, kNatives};
    DniSite site{};
    std::atomic<int> wrong{0}, direct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Program, package, block and call object belong to one thread each. The site, the
            // shared module and the two atomic counters are what the threads have in common.
            Vx4Program program;
            NativePackage pkg{program, kNatives};
            // Without this each thread would have its own copy of n_add, and a site filled by one
            // thread would lead the others into a module that may already be gone.
            pkg.table()->module = shared.module();
            pkg.table()->layout = 0x7900;
            pkg.declare(U"add", "n_add", U"(II)I", QZEDS_TypeInt, {{QZEDS_TypeInt, 0}, {QZEDS_TypeInt, 0}});
            Vx4Root root{program};
            root.block.methodTable = pkg.table();
            DniCall *call = qzed_dnicall(&root.block);
            for (int i = 0; i < kCalls; ++i) {
                int32_t r = -1;
                int8_t ri = -1, ai = 0, bi = 0;
                uint64_t refusals = 0;
                if (auto f = reinterpret_cast<AddFn>(qzed_dni_site_native(&root.block, &site, &refusals))) {
                    r = f(&root.block, &ri, t, &ai, i, &bi);
                    qzed_dni_site_done(&root.block, refusals);
                    // Counted after the check for refusals, so it stands for direct calls that ran
                    // to their end.
                    ++direct;
                } else {
                    qzed_dni_int_arg(call, t, 0);
                    qzed_dni_int_arg(call, i, 0);
                    // Several threads may get here at once while the site is still empty. Each one
                    // has its own pushed arguments and gets its answer from the normal lookup,
                    // whether or not it is the one that fills the site.
                    const int32_t k = qzed_dni_get_int_method_site(call, U"add", &site);
                    if (k < 0 || qzed_dni_call_int_method(call, k, &r, &ri) != 0) ++wrong;
                    qzed_dni_clear(call);
                }
                // The expected sum t + i differs between threads and turns, so arguments mixed up
                // between threads would be noticed. r starts at -1, which no valid sum equals.
                if (r != t + i || ri != 0) ++wrong;
            }
            qzed_dnifree(call);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Allows one lookup per thread: at least 6 * 299 = 1794 of the 1800 calls must have gone
    // directly.
    EXPECT_GE(direct.load(), kThreads * (kCalls - 1));
    // Each thread's table has add as its single method, so index 0 is right no matter which thread
    // filled the site.
    EXPECT_EQ(site.index, 0);
    EXPECT_EQ(site.native, shared.module()->ops->qzgFindSymbol(shared.module(), "n_add"));
}

}  // namespace
