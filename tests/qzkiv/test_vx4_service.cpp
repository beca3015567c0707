// The VX4 road through the service: publishing a program into numbered
// revisions with one instance per worker, its dictionary, executing entry
// points by name and overload, run-time errors and the recompile road,
// interrupts, failed publishes that leave nothing, and the compiler's
// callbacks.
#include "test_vx4_interrupt.h"
#include "test_vx4_support.h"

#include "vx4/sf_vx4.h"

#include <http_server.h>
#include <sf_repository.h>

#include <algorithm>
#include <cstdarg>
#include <functional>

using namespace vx4t;

namespace {

const std::string kAdd = dataProgram(
    "method add(int a, int b, in_out int c);\n"
    "   c = a + b;\n"
    "end;\n");

// A package variable per instance: each worker counts its own calls.
const std::string kCounter = dataProgram(
    "declare bigint calls;\n"
    "method init();\n"
    "   calls = 0;\n"
    "end;\n"
    "method count(in_out bigint n);\n"
    "   calls = calls + 1;\n"
    "   n = calls;\n"
    "end;\n");

// a + 2147483647 overflows for every a > 0: a run-time error.
const std::string kOverflow = dataProgram(
    "method bump(int a, int b, in_out int r);\n"
    "   r = a + 2147483647 + b;\n"
    "end;\n");

class Vx4 : public Vx4Service {};

class Vx4Four : public Vx4Service {
protected:
    int32_t workers() const override { return 4; }
};

TEST_F(Vx4, RevisionsAreNumberedAndZeroRunsTheNewest) {
    SF_MODULE_CONTEXT *m = vx4Module("adder");
    ASSERT_EQ(publish(m, kAdd), 1) << messages(m);
    ASSERT_EQ(publish(m, dataProgram("method add(int a, int b, in_out int c);\n   c = a * b;\nend;\n")), 2)
        << messages(m);
    EXPECT_EQ(m->numRevisions, 2);
    EXPECT_EQ(m->lastRevision, 2);
    struct Case {
        uint32_t revision;
        int32_t expected;
    } cases[] = {{0, 12}, {2, 12}, {1, 7}};
    for (const Case &c : cases) {
        SFSym_h t = table(m, "add", c.revision);
        ASSERT_NE(t, nullptr) << c.revision;
        int32_t out = 0;
        EXPECT_EQ(callInts(t, 3, 4, &out), QZ_OK) << c.revision;
        EXPECT_EQ(out, c.expected) << c.revision;
        sfSymDestroy(t);
    }
    EXPECT_EQ(table(m, "add", 3), nullptr);
}

// Names, types, forms, array sizes and directions: slot k is parameter k,
// and an in_out parameter is an output wherever it stands.
TEST_F(Vx4, TheDictionaryDescribesEveryParameter) {
    SF_MODULE_CONTEXT *m = vx4Module("shapes");
    const std::string source = dataProgram(
        "method shape(in_out int first, smallint s, bigint b, real r, double d, double v[3], in_out bigint w[*]);\n"
        "   first = s;\n"
        "end;\n"
        "method helper(int a) returns int;\n"
        "   return a;\n"
        "end;\n");
    ASSERT_EQ(publish(m, source), 1) << messages(m);
    SF_DICTIONARY *d = sfCopyRevisionDictionary(g_, m, 1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->numMethods, 1) << "a method with a result is no entry point";
    const SF_METHOD &method = d->methods[0];
    EXPECT_STREQ(method.name, "shape");
    EXPECT_EQ(method.numInputs, 5);
    EXPECT_EQ(method.numOutputs, 2);
    struct Arg {
        const char *name;
        uint64_t type;
        uint32_t form;
        uint32_t arraySize;
        bool output;
    } expected[] = {
        {"first", SF_ARGTYPE_INT, SF_FORM_SCALAR, 0, true},     {"s", SF_ARGTYPE_SMALLINT, SF_FORM_SCALAR, 0, false},
        {"b", SF_ARGTYPE_BIGINT, SF_FORM_SCALAR, 0, false},     {"r", SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0, false},
        {"d", SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0, false},     {"v", SF_ARGTYPE_DOUBLE, SF_FORM_ARRAY, 3, false},
        {"w", SF_ARGTYPE_BIGINT, SF_FORM_ARRAY, 0, true},
    };
    ASSERT_NE(method.args, nullptr);
    for (int32_t i = 0; i < 7; ++i) {
        const SF_METHOD_ARG &a = method.args[i];
        EXPECT_STREQ(a.name, expected[i].name) << i;
        EXPECT_EQ(a.type, expected[i].type) << i;
        EXPECT_EQ(a.form, expected[i].form) << i;
        EXPECT_EQ(a.arraySize, expected[i].arraySize) << i;
        EXPECT_EQ((a.flag & SF_METHOD_ARG_OUTPUT) != 0, expected[i].output) << i;
        // A host reads isInput as C and Python dictionaries give it: 0 for an output.
        EXPECT_EQ(a.isInput, expected[i].output ? 0 : 1) << i;
    }
    sfFreeRevisionDictionaryCopy(g_, d);

    SFSym_h t = table(m, "shape");
    ASSERT_NE(t, nullptr);
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(sfSymIsOutputArg(t, i) != 0, expected[i].output) << i;
    // The in_out parameter in front is written by the call.
    EXPECT_EQ(sfSymSetInt(t, 1, 41), 0);
    EXPECT_EQ(sfSymSetBigInt(t, 2, 1), 0);
    EXPECT_EQ(sfSymSetDouble(t, 3, 1.5), 0);
    EXPECT_EQ(sfSymSetDouble(t, 4, 2.5), 0);
    double v[3] = {1, 2, 3};
    EXPECT_EQ(sfSymSetDoubleArray(t, 5, v, 3), 0);
    int64_t w[2] = {7, 8};
    EXPECT_EQ(sfSymSetBigIntArray(t, 6, w, 2), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t first = 0;
    EXPECT_EQ(sfSymGetInt(t, 0, &first), 0);
    EXPECT_EQ(first, 41);
    sfSymDestroy(t);
}

// A REAL parameter reaches the method as the convention passes it, a double.
TEST_F(Vx4, RealParametersAreReadByTheMethod) {
    SF_MODULE_CONTEXT *m = vx4Module("reals");
    ASSERT_EQ(publish(m, dataProgram("method half(real r, in_out double h);\n   h = r / 2;\nend;\n")), 1)
        << messages(m);
    SFSym_h t = table(m, "half");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfSymSetDouble(t, 0, 3.0), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    double h = 0;
    EXPECT_EQ(sfSymGetDouble(t, 1, &h), 0);
    EXPECT_EQ(h, 1.5);
    sfSymDestroy(t);
}

// Every kind of slot an entry point takes, read and written through the
// client code the publish compiles: scalars and arrays of each number type
// and of strings, in and in_out. A declaration the client unit lacks fails
// the publish; a wrong one mixes up the values.
TEST_F(Vx4, EverySlotKindCrossesTheClientCode) {
    SF_MODULE_CONTEXT *m = vx4Module("slots");
    const std::string source = dataProgram(
        "method ints(smallint a, in_out int b, int v[*], in_out int w[*]);\n"
        "   b = a + b + v[2];\n"
        "   w[1] = w[1] * 10 + v[1];\n"
        "end;\n"
        "method bigs(bigint a, in_out bigint b, bigint v[*], in_out bigint w[*]);\n"
        "   b = a + b + v[2];\n"
        "   w[1] = w[1] * 10 + v[1];\n"
        "end;\n"
        "method reals(double a, in_out double b, double v[*], in_out double w[*]);\n"
        "   b = a + b + v[2];\n"
        "   w[1] = w[1] * 10 + v[1];\n"
        "end;\n"
        "method texts(varchar(20) a, in_out varchar(40) b, varchar(10) v[*], in_out varchar(10) w[*],\n"
        "             in_out nvarchar(10) n);\n"
        "   b = a || '+' || b || '+' || v[2];\n"
        "   w[1] = upcase(w[1]) || v[1];\n"
        "   n = n || '!';\n"
        "end;\n");
    ASSERT_EQ(publish(m, source), 1) << messages(m);

    struct Case {
        const char *entry;
        std::function<void(SFSym_h)> set;
        std::function<void(SFSym_h)> check;
    };
    int32_t iv[2] = {3, 4}, iw[1] = {5};
    int64_t bv[2] = {30000000000, 40}, bw[1] = {5};
    double dv[2] = {0.25, 0.5}, dw[1] = {1.5};
    char v0[] = "x", v1[] = "y", w0[] = "ab";
    char *sv[2] = {v0, v1}, *sw[1] = {w0};
    const Case cases[] = {
        {"ints",
         [&](SFSym_h t) {
             EXPECT_EQ(sfSymSetInt(t, 0, 1), 0);
             EXPECT_EQ(sfSymSetInt(t, 1, 2), 0);
             EXPECT_EQ(sfSymSetIntArray(t, 2, iv, 2), 0);
             EXPECT_EQ(sfSymSetIntArray(t, 3, iw, 1), 0);
         },
         [](SFSym_h t) {
             int32_t b = 0, *w = nullptr, n = 0;
             EXPECT_EQ(sfSymGetInt(t, 1, &b), 0);
             EXPECT_EQ(b, 7);
             ASSERT_EQ(sfSymGetIntArray(t, 3, &w, &n), 0);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(w[0], 53);
         }},
        {"bigs",
         [&](SFSym_h t) {
             EXPECT_EQ(sfSymSetBigInt(t, 0, 1), 0);
             EXPECT_EQ(sfSymSetBigInt(t, 1, 2), 0);
             EXPECT_EQ(sfSymSetBigIntArray(t, 2, bv, 2), 0);
             EXPECT_EQ(sfSymSetBigIntArray(t, 3, bw, 1), 0);
         },
         [](SFSym_h t) {
             int64_t b = 0, *w = nullptr;
             int32_t n = 0;
             EXPECT_EQ(sfSymGetBigInt(t, 1, &b), 0);
             EXPECT_EQ(b, 43);
             ASSERT_EQ(sfSymGetBigIntArray(t, 3, &w, &n), 0);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(w[0], 30000000050);
         }},
        {"reals",
         [&](SFSym_h t) {
             EXPECT_EQ(sfSymSetDouble(t, 0, 1), 0);
             EXPECT_EQ(sfSymSetDouble(t, 1, 2), 0);
             EXPECT_EQ(sfSymSetDoubleArray(t, 2, dv, 2), 0);
             EXPECT_EQ(sfSymSetDoubleArray(t, 3, dw, 1), 0);
         },
         [](SFSym_h t) {
             double b = 0, *w = nullptr;
             int32_t n = 0;
             EXPECT_EQ(sfSymGetDouble(t, 1, &b), 0);
             EXPECT_EQ(b, 3.5);
             ASSERT_EQ(sfSymGetDoubleArray(t, 3, &w, &n), 0);
             ASSERT_EQ(n, 1);
             EXPECT_EQ(w[0], 15.25);
         }},
        {"texts",
         [&](SFSym_h t) {
             EXPECT_EQ(sfSymSetString(t, 0, "in"), 0);
             EXPECT_EQ(sfSymSetString(t, 1, "io"), 0);
             EXPECT_EQ(sfSymSetStringArray(t, 2, sv, 2), 0);
             EXPECT_EQ(sfSymSetStringArray(t, 3, sw, 1), 0);
             EXPECT_EQ(sfSymSetString(t, 4, "n"), 0);
         },
         [](SFSym_h t) {
             char *b = nullptr, **w = nullptr, *n = nullptr;
             int32_t count = 0;
             ASSERT_EQ(sfSymGetString(t, 1, &b), 0);
             EXPECT_STREQ(b, "in+io+y");
             ASSERT_EQ(sfSymGetStringArray(t, 3, &w, &count), 0);
             ASSERT_EQ(count, 1);
             EXPECT_STREQ(w[0], "ABx");
             ASSERT_EQ(sfSymGetString(t, 4, &n), 0);
             EXPECT_STREQ(n, "n!");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        SFSym_h t = table(m, c.entry);
        ASSERT_NE(t, nullptr);
        c.set(t);
        EXPECT_EQ(sfExecute(t), QZ_OK);
        c.check(t);
        sfSymDestroy(t);
    }
}

// Entry points whose native functions take the same parameters share their
// declarations in the client code, whatever lies between them: each still
// calls its own method.
TEST_F(Vx4, EntriesOfOneShapeEachCallTheirOwnMethod) {
    SF_MODULE_CONTEXT *m = vx4Module("shapes");
    ASSERT_EQ(publish(m, dataProgram("method add(int a, int b, in_out int r);\n   r = a + b;\nend;\n"
                                     "method half(double a, in_out double r);\n   r = a / 2;\nend;\n"
                                     "method sub(int a, int b, in_out int r);\n   r = a - b;\nend;\n"
                                     "method mul(int a, int b, in_out int r);\n   r = a * b;\nend;\n")),
              1)
        << messages(m);
    const struct {
        const char *entry;
        int32_t want;
    } cases[] = {{"add", 26}, {"sub", 14}, {"mul", 120}};
    for (const auto &c : cases) {
        SFSym_h t = table(m, c.entry);
        ASSERT_NE(t, nullptr) << c.entry;
        int32_t out = 0;
        EXPECT_EQ(callInts(t, 20, 6, &out), QZ_OK) << c.entry;
        EXPECT_EQ(out, c.want) << c.entry;
        sfSymDestroy(t);
    }
    SFSym_h t = table(m, "half");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sfSymSetDouble(t, 0, 5), 0);
    EXPECT_EQ(sfExecute(t), QZ_OK);
    double r = 0;
    EXPECT_EQ(sfSymGetDouble(t, 1, &r), 0);
    EXPECT_EQ(r, 2.5);
    sfSymDestroy(t);
}

TEST_F(Vx4, EntryNamesMatchWithoutCase) {
    SF_MODULE_CONTEXT *m = vx4Module("cases");
    ASSERT_EQ(publish(m, kAdd), 1) << messages(m);
    for (const char *name : {"add", "ADD", "Add"}) {
        SFSym_h t = table(m, name);
        ASSERT_NE(t, nullptr) << name;
        int32_t out = 0;
        EXPECT_EQ(callInts(t, 20, 22, &out), QZ_OK) << name;
        EXPECT_EQ(out, 42) << name;
        sfSymDestroy(t);
    }
    EXPECT_EQ(table(m, "ad"), nullptr);
}

// Two methods of one name: the table's slot types choose.
TEST_F(Vx4, OverloadsAreResolvedByTheTablesSlotTypes) {
    SF_MODULE_CONTEXT *m = vx4Module("over");
    ASSERT_EQ(publish(m, dataProgram("method f(int a, in_out int r);\n   r = a + 1;\nend;\n"
                                     "method f(double a, in_out double r);\n   r = a * 2;\nend;\n")),
              1)
        << messages(m);
    // Declared from the first: the int overload.
    SFSym_h t = table(m, "f");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(sfSymSetInt(t, 0, 5), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    int32_t r = 0;
    EXPECT_EQ(sfSymGetInt(t, 1, &r), 0);
    EXPECT_EQ(r, 6);
    sfSymDestroy(t);

    // Re-typed to doubles: the double overload.
    t = table(m, "F");
    ASSERT_NE(t, nullptr);
    sfSymPyInit(t, 0, SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0);
    sfSymPyInit(t, 1, SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0);
    ASSERT_EQ(sfSymSetDouble(t, 0, 2.25), 0);
    ASSERT_EQ(sfSymSetDouble(t, 1, 0.0), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    double d = 0;
    EXPECT_EQ(sfSymGetDouble(t, 1, &d), 0);
    EXPECT_EQ(d, 4.5);
    sfSymDestroy(t);

    // A table that fits neither finds no entry point.
    t = table(m, "f");
    ASSERT_NE(t, nullptr);
    sfSymPyInit(t, 0, SF_ARGTYPE_BIGINT, SF_FORM_SCALAR, 0);
    ASSERT_EQ(sfSymSetBigInt(t, 0, 1), 0);
    EXPECT_EQ(sfExecute(t), SF_E_ENTRY_NOT_FOUND);
    sfSymDestroy(t);
}

// Tables reused call after call, each of its own method, keep finding that
// method: beside the other methods of the module, on an overloaded name
// whose table is re-typed between calls, in a newer revision that lays the
// methods out in another order, and not once their revision is deleted.
TEST_F(Vx4Four, ReusedTablesKeepFindingTheirOwnMethod) {
    SF_MODULE_CONTEXT *m = vx4Module("reused");
    ASSERT_EQ(publish(m, dataProgram("method one(int a, int b, in_out int c);\n   c = a + b + 1;\nend;\n"
                                     "method two(int a, int b, in_out int c);\n   c = a + b + 2;\nend;\n"
                                     "method f(int a, int b, in_out int c);\n   c = a + b + 3;\nend;\n"
                                     "method f(double a, double b, in_out double c);\n   c = (a + b) * 2;\nend;\n")),
              1)
        << messages(m);
    // A publish builds an instance on every worker: both come before the
    // tables, each of which holds a worker of its own.
    ASSERT_EQ(publish(m, dataProgram("method two(int a, int b, in_out int c);\n   c = a + b + 20;\nend;\n"
                                     "method one(int a, int b, in_out int c);\n   c = a + b + 10;\nend;\n")),
              2)
        << messages(m);
    SFSym_h one = table(m, "one", 1), two = table(m, "TWO", 1), f = table(m, "f", 1);
    ASSERT_TRUE(one && two && f);
    int32_t out = 0;
    for (int round = 0; round < 4; ++round) {
        EXPECT_EQ(callInts(one, round, 10, &out), QZ_OK);
        EXPECT_EQ(out, round + 11) << round;
        EXPECT_EQ(callInts(two, round, 10, &out), QZ_OK);
        EXPECT_EQ(out, round + 12) << round;
        if (round < 2) {
            EXPECT_EQ(callInts(f, round, 10, &out), QZ_OK);
            EXPECT_EQ(out, round + 13) << round;
            continue;
        }
        // Re-typed after two calls of the int overload: the double one.
        for (int32_t i = 0; round == 2 && i < 3; ++i) sfSymPyInit(f, i, SF_ARGTYPE_DOUBLE, SF_FORM_SCALAR, 0);
        sfSymSetDouble(f, 0, round + 0.25);
        sfSymSetDouble(f, 1, 10);
        sfSymSetDouble(f, 2, 0);
        EXPECT_EQ(sfExecute(f), QZ_OK);
        double d = 0;
        EXPECT_EQ(sfSymGetDouble(f, 2, &d), 0);
        EXPECT_EQ(d, (round + 10.25) * 2) << round;
    }
    sfSymDestroy(f);
    SFSym_h newOne = table(m, "one"), newTwo = table(m, "two");
    ASSERT_TRUE(newOne && newTwo);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(callInts(one, 1, 1, &out), QZ_OK);
        EXPECT_EQ(out, 3);
        EXPECT_EQ(callInts(newOne, 1, 1, &out), QZ_OK);
        EXPECT_EQ(out, 12);
        EXPECT_EQ(callInts(two, 1, 1, &out), QZ_OK);
        EXPECT_EQ(out, 4);
        EXPECT_EQ(callInts(newTwo, 1, 1, &out), QZ_OK);
        EXPECT_EQ(out, 22);
    }
    ASSERT_EQ(sfDeleteRevision(g_, m, 1), QZ_OK);
    for (SFSym_h gone : {one, two}) EXPECT_EQ(callInts(gone, 1, 1, &out), SF_E_REVISION_UNKNOWN);
    EXPECT_EQ(callInts(newOne, 2, 2, &out), QZ_OK);
    EXPECT_EQ(out, 14);
    for (SFSym_h t : {one, two, newOne, newTwo}) sfSymDestroy(t);
}

// Tables made in turn on every worker all run, each on that worker's own
// instance: each counts its own calls.
TEST_F(Vx4Four, EveryWorkerHasItsOwnInstance) {
    SF_MODULE_CONTEXT *m = vx4Module("counter");
    ASSERT_EQ(publish(m, kCounter), 1) << messages(m);
    std::vector<int32_t> held = holdAllWorkers();
    for (size_t k = 0; k < held.size(); ++k) {
        ASSERT_GE(held[k], 0);
        SFSym_h t = _sfSymCreate(g_, m, 0, const_cast<char *>("count"), held[k]);
        ASSERT_NE(t, nullptr) << held[k];
        // Worker k is called k + 1 times; its count starts from its own 0.
        for (size_t call = 0; call <= k; ++call) {
            ASSERT_EQ(sfExecute(t), QZ_OK);
            int64_t n = 0;
            EXPECT_EQ(sfSymGetBigInt(t, 0, &n), 0);
            EXPECT_EQ(n, static_cast<int64_t>(call + 1)) << "worker " << held[k];
        }
        sfSymDestroy(t);
    }
    giveBack(held);
}

TEST_F(Vx4, AThreadProgramIsRefusedWithItsMessage) {
    SF_MODULE_CONTEXT *m = vx4Module("threaded");
    EXPECT_EQ(publish(m, "thread t;\nmethod run();\nend;\nendthread;\n"), 0);
    EXPECT_EQ(messages(m).substr(0, 39), "VX4 THREAD statement is not supported.\n") << messages(m);
    EXPECT_EQ(m->revisions, nullptr);
    EXPECT_EQ(m->lastRevision, 0);
}

// One package name belongs to one module context of a user context.
TEST_F(Vx4, APackageNameHeldByAnotherModuleIsRefused) {
    const std::string source = "package dup;\nmethod one(in_out int r);\n   r = 1;\nend;\nendpackage;\n";
    SF_MODULE_CONTEXT *a = vx4Module("first");
    SF_MODULE_CONTEXT *b = vx4Module("second");
    ASSERT_EQ(publish(a, source), 1) << messages(a);
    ASSERT_NE(a->packageName, nullptr);
    EXPECT_STREQ(a->packageName, "dup");
    // The published package is in the user context's repository for others to use.
    auto *repo = static_cast<SFProgramCache *>(ctx_->programRepository);
    ASSERT_NE(repo, nullptr);
    const SFProgramCacheEntry *e = sfProgramCacheFindEntry(repo, SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, U"dup", 3);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->source, nullptr);
    EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t *>(e->source->text), e->source->length).substr(0, 12),
              U"package dup;");
    EXPECT_EQ(publish(b, source), 0);
    EXPECT_NE(messages(b).find("belongs to another module"), std::string::npos) << messages(b);
    EXPECT_EQ(b->packageName, nullptr);
    EXPECT_EQ(b->lastRevision, 0);
    // The holder itself publishes again.
    EXPECT_EQ(publish(a, source), 2) << messages(a);
}

// A publish that fails on a later worker neither claims nor saves its package.
TEST_F(Vx4, AFailedPublishLeavesThePackageUnclaimedAndUnsaved) {
    SF_MODULE_CONTEXT *m = vx4Module("solo");
    gate_.install(g_);
    gate_.failOn = 1;
    EXPECT_EQ(publish(m, "package solo;\nmethod one(in_out int r);\n   r = 1;\nend;\nendpackage;\n"), 0);
    EXPECT_EQ(m->packageName, nullptr);
    auto *repo = static_cast<SFProgramCache *>(ctx_->programRepository);
    if (repo) {
        EXPECT_EQ(sfProgramCacheFindEntry(repo, SF_PACKAGE_NAMESPACE, SF_PACKAGE_NAMESPACE_LENGTH, U"solo", 4), nullptr);
    }
    // Another module may then take the name.
    gate_.failOn = -1;
    SF_MODULE_CONTEXT *other = vx4Module("other");
    EXPECT_EQ(publish(other, "package solo;\nmethod one(in_out int r);\n   r = 2;\nend;\nendpackage;\n"), 1)
        << messages(other);
    EXPECT_STREQ(other->packageName, "solo");
}

// A run-time error answers SF_E_VX4_RECOMPILED, the worker gets a new
// instance of the same revision, and the next call works.
TEST_F(Vx4, ARunTimeErrorRebuildsTheInstanceAndTheNextCallWorks) {
    SF_MODULE_CONTEXT *m = vx4Module("overflow");
    ASSERT_EQ(publish(m, kOverflow), 1) << messages(m);
    SFSym_h t = table(m, "bump");
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(callInts(t, 1, 0, &out), SF_E_VX4_RECOMPILED) << round;
        EXPECT_EQ(callInts(t, 0, -7, &out), QZ_OK) << round;
        EXPECT_EQ(out, 2147483640) << round;
    }
    sfSymDestroy(t);
    EXPECT_EQ(sfRevisionExists(g_, m, 1), 1);
}

// The recompile rebuilds the revision that failed, not the newest one.
TEST_F(Vx4, TheRecompileRebuildsTheRevisionThatFailed) {
    SF_MODULE_CONTEXT *m = vx4Module("older");
    ASSERT_EQ(publish(m, kOverflow), 1) << messages(m);
    ASSERT_EQ(publish(m, dataProgram("method bump(int a, int b, in_out int r);\n   r = a - b;\nend;\n")), 2);
    SFSym_h t = table(m, "bump", 1);
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    EXPECT_EQ(callInts(t, 1, 0, &out), SF_E_VX4_RECOMPILED);
    EXPECT_EQ(callInts(t, 0, -7, &out), QZ_OK);
    EXPECT_EQ(out, 2147483640) << "revision 1 still runs its own program";
    sfSymDestroy(t);
    t = table(m, "bump", 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(callInts(t, 5, 3, &out), QZ_OK);
    EXPECT_EQ(out, 2);
    sfSymDestroy(t);
}

TEST_F(Vx4, TheRecompileLimitDeletesTheRevision) {
    SF_MODULE_CONTEXT *m = vx4Module("limited");
    ASSERT_EQ(publish(m, kOverflow), 1) << messages(m);
    ASSERT_EQ(sfSetVX4MaxRecompileCount(g_, 2), QZ_OK);
    SFSym_h t = table(m, "bump");
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    EXPECT_EQ(callInts(t, 1, 0, &out), SF_E_VX4_RECOMPILED);
    EXPECT_EQ(callInts(t, 1, 0, &out), SF_E_VX4_RECOMPILED);
    EXPECT_EQ(callInts(t, 1, 0, &out), SF_E_VX4_RECOMPILE_LIMIT);
    EXPECT_EQ(callInts(t, 0, 0, &out), SF_E_REVISION_UNKNOWN);
    EXPECT_EQ(sfRevisionExists(g_, m, 1), 0);
    sfSymDestroy(t);
}

// A loop that never ends is ended by an interrupt; the worker's instance is
// replaced without counting an error, and the next call on it works.
TEST_F(Vx4, AnInterruptEndsARunawayLoopAndRenewsTheInstance) {
    SF_MODULE_CONTEXT *m = vx4Module("spinner");
    ASSERT_EQ(publish(m, dataProgram("method spin(in_out bigint n);\n"
                                     "   n = 0;\n"
                                     "   do while (1 = 1);\n"
                                     "      n = n + 1;\n"
                                     "      if n > 1000000000 then n = 0;\n"
                                     "   end;\n"
                                     "end;\n"
                                     "method add(int a, int b, in_out int c);\n"
                                     "   c = a + b;\n"
                                     "end;\n")),
              1)
        << messages(m);
    expectInterruptEndsRunawayLoop(g_, m, gate_);
}

// An http request to a server that takes it and never answers is ended by an
// interrupt within a second, whatever its own timeout; the next request on
// the same worker gets its answer.
TEST_F(Vx4, AnInterruptEndsAnHttpRequestThatIsNeverAnswered) {
    qztest::HttpServer server([](const qztest::HttpRequest &r) {
        if (r.path == "/never") return qztest::HttpResponse(200, "late").heldBack(std::chrono::hours(1));
        return qztest::HttpResponse(201, "made");
    });
    ASSERT_TRUE(server.ok());
    SF_MODULE_CONTEXT *m = vx4Module("caller");
    ASSERT_EQ(publish(m, dataProgram("method post(varchar(200) url, in_out int status);\n"
                                     "   declare package http h;\n"
                                     "   h = _new_ http();\n"
                                     "   h.createPost(url);\n"
                                     "   h.setTimeout(300);\n"
                                     "   status = h.execute('{}');\n"
                                     "end;\n")),
              1)
        << messages(m);
    int32_t worker = sfBorrowTransactionThread(g_);
    ASSERT_GE(worker, 0);
    auto post = [&](const std::string &url, int32_t *status) {
        SFSym_h t = _sfSymCreate(g_, m, 0, const_cast<char *>("post"), worker);
        EXPECT_NE(t, nullptr);
        if (!t) return QZStatus(SF_E_ENTRY_NOT_FOUND);
        sfSymSetString(t, 0, url.c_str());
        QZStatus st = sfExecute(t);
        if (st == QZ_OK) sfSymGetInt(t, 1, status);
        sfSymDestroy(t);
        return st;
    };
    std::atomic<QZStatus> status{1};
    int32_t ignored = 0;
    std::thread host([&] { status = post(server.url("/never"), &ignored); });
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto interrupted = std::chrono::steady_clock::now();
    // Interrupts keep coming, as a host's would, until the call ends.
    while (status.load() == 1 && std::chrono::steady_clock::now() - interrupted < std::chrono::seconds(10)) {
        sfInterruptRequest(g_, m, 0, "post");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto took = std::chrono::steady_clock::now() - interrupted;
    if (status.load() == 1) {
        // The worker waits out the request's 300 s: end the program rather than hang it.
        std::fprintf(stderr, "the request ran on for 10 s of interrupts\n");
        std::_Exit(1);
    }
    host.join();
    EXPECT_EQ(status.load(), SF_E_INTERRUPTED);
    EXPECT_LT(took, std::chrono::seconds(1));
    int32_t answered = 0;
    EXPECT_EQ(post(server.url("/fine"), &answered), QZ_OK);
    EXPECT_EQ(answered, 201);
    sfReturnTransactionThread(g_, worker);
}

// A small publish of another user context does not queue behind a long
// one for the whole of it: it takes a worker the long one is not compiling
// on first, and finishes before the long one does.
TEST_F(Vx4, ASmallPublishIsNotQueuedBehindALongOneOfAnotherContext) {
    std::string chain = "method pick(int x, in_out int r);\n   if x = 0 then r = 0;\n";
    for (int k = 1; k < 10000; ++k)
        chain += "   else if x = " + std::to_string(k) + " then r = " + std::to_string(k) + ";\n";
    chain += "end;\n";
    SF_MODULE_CONTEXT *big = vx4Module("big");
    SF_USER_CONTEXT *other = sfNewUserContext(g_, "other");
    ASSERT_NE(other, nullptr);
    SF_MODULE_CONTEXT *small = sfNewModuleContext(g_, other, SF_LANG_VX4, "small", 0);
    ASSERT_NE(small, nullptr);
    gate_.install(g_);
    using Clock = std::chrono::steady_clock;
    std::atomic<int32_t> bigMade{-1};
    Clock::time_point bigEnd;
    std::thread publisher([&] {
        bigMade = publish(big, dataProgram(chain));
        bigEnd = Clock::now();
    });
    // The small publish starts once the long one compiles on its first worker.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (gate_.compiles.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto smallStart = Clock::now();
    EXPECT_EQ(publish(small, kAdd), 1) << messages(small);
    const auto smallEnd = Clock::now();
    publisher.join();
    EXPECT_EQ(bigMade.load(), 1) << messages(big);
    using ms = std::chrono::milliseconds;
    EXPECT_LT(smallEnd, bigEnd) << "the small publish took "
                                << std::chrono::duration_cast<ms>(smallEnd - smallStart).count()
                                << " ms and ended after the long one, which ended "
                                << std::chrono::duration_cast<ms>(bigEnd - smallStart).count() << " ms after it began";
}

// Host threads of different user contexts publish at once: the builds
// share the service's one kept compile thread or take threads of their own,
// and every publish gets its own program, numbered in its module's order.
TEST_F(Vx4Four, PublishesFromSeveralHostThreadsEachGetTheirOwnProgram) {
    constexpr int kThreads = 4, kRounds = 4;
    std::vector<SF_MODULE_CONTEXT *> modules;
    for (int k = 0; k < kThreads; ++k) {
        SF_USER_CONTEXT *ctx = sfNewUserContext(g_, ("publisher" + std::to_string(k)).c_str());
        ASSERT_NE(ctx, nullptr);
        modules.push_back(sfNewModuleContext(g_, ctx, SF_LANG_VX4, "adder", 0));
        ASSERT_NE(modules.back(), nullptr);
    }
    // Revision r of publisher k answers a + b + 100 * k + r.
    auto source = [](int k, int r) {
        return dataProgram("method add(int a, int b, in_out int c);\n   c = a + b + " + std::to_string(100 * k + r) +
                           ";\nend;\n");
    };
    std::vector<std::vector<int32_t>> made(kThreads, std::vector<int32_t>(kRounds, -1));
    std::vector<std::thread> publishers;
    for (int k = 0; k < kThreads; ++k)
        publishers.emplace_back([&, k] {
            for (int r = 1; r <= kRounds; ++r) made[k][r - 1] = publish(modules[k], source(k, r));
        });
    for (std::thread &t : publishers) t.join();
    for (int k = 0; k < kThreads; ++k) {
        for (int r = 1; r <= kRounds; ++r) {
            EXPECT_EQ(made[k][r - 1], r) << k << " " << messages(modules[k]);
            SFSym_h t = table(modules[k], "add", static_cast<uint32_t>(r));
            ASSERT_NE(t, nullptr) << k << " " << r;
            int32_t out = 0;
            EXPECT_EQ(callInts(t, 3, 4, &out), QZ_OK);
            EXPECT_EQ(out, 7 + 100 * k + r) << k << " " << r;
            sfSymDestroy(t);
        }
    }
}

// A shutdown while a host thread keeps publishing: every publish answers (a
// revision before the shutdown, nothing after), the shutdown ends, and the
// kept compile thread goes with the service.
TEST_F(Vx4, AShutdownWhileAHostThreadPublishesEndsAndEveryPublishAnswers) {
    SF_MODULE_CONTEXT *m = vx4Module("busy");
    std::atomic<int> published{0};
    std::atomic<bool> refused{false};
    SF_GCB *g = g_;
    std::thread publisher([&, g] {
        while (!refused.load()) {
            if (sfPublish(g, m, kAdd.c_str(), "vx4") > 0)
                ++published;
            else
                refused = true;
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (published.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(published.load(), 3);
    EXPECT_EQ(sfShutdown(g_), QZ_OK);
    g_ = nullptr;
    publisher.join();
    EXPECT_TRUE(refused.load());
}

// The collector tears down every worker's instance: what a VX4 revision
// leaves after its teardown is what a C revision leaves, its bookkeeping.
TEST_F(Vx4, DeletingARevisionFreesEveryInstance) {
    // The user context's repository is made by its first compile and stays.
    ASSERT_EQ(publish(vx4Module("warm"), kAdd), 1);
    auto cycle = [&](SF_MODULE_CONTEXT *m, const std::string &source) -> int64_t {
        uint64_t before = globalBlocks();
        EXPECT_EQ(publish(m, source), 1) << messages(m);
        EXPECT_EQ(sfDeleteRevision(g_, m, 1), QZ_OK);
        EXPECT_EQ(collectRevision(m, 1), QZ_OK);
        EXPECT_EQ(m->revisions, nullptr);
        return static_cast<int64_t>(globalBlocks()) - static_cast<int64_t>(before);
    };
    int64_t c = cycle(cModule("c"), cSource("void add(const int a, const int b, int *c);",
                                            "void add(const int a, const int b, int *c) { *c = a + b; }"));
    int64_t v = cycle(vx4Module("freed"), kAdd);
    EXPECT_EQ(v, c);
}

// Strings go in by value and come back through in_out parameters, which
// the method reads first: an in_out string keeps the caller's value.
TEST_F(Vx4, StringsGoInAndInOutStringsKeepTheirValue) {
    SF_MODULE_CONTEXT *m = vx4Module("texts");
    ASSERT_EQ(publish(m, dataProgram("method greet(varchar(20) name, in_out varchar(40) msg);\n"
                                     "   msg = msg || 'Hello ' || name;\n"
                                     "end;\n")),
              1)
        << messages(m);
    SFSym_h t = table(m, "greet");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(sfSymIsOutputArg(t, 0));
    EXPECT_TRUE(sfSymIsOutputArg(t, 1));
    ASSERT_EQ(sfSymSetString(t, 0, "Ada"), 0);
    ASSERT_EQ(sfSymSetString(t, 1, ">> "), 0);
    ASSERT_EQ(sfExecute(t), QZ_OK);
    char *msg = nullptr;
    ASSERT_EQ(sfSymGetString(t, 1, &msg), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, ">> Hello Ada");
    // The next call reads what the last one left.
    ASSERT_EQ(sfExecute(t), QZ_OK);
    ASSERT_EQ(sfSymGetString(t, 1, &msg), 0);
    EXPECT_STREQ(msg, ">> Hello AdaHello Ada");
    sfSymDestroy(t);
}

// A table with strings outlives a rebuild of its worker's instance: its
// strings never depend on an execution context that the rebuild freed.
TEST_F(Vx4, ATablesStringsOutliveARebuildOfItsWorkersInstance) {
    SF_MODULE_CONTEXT *m = vx4Module("mixed");
    ASSERT_EQ(publish(m, dataProgram("method greet(varchar(20) name, in_out varchar(40) msg);\n"
                                     "   msg = 'Hello ' || name;\n"
                                     "end;\n"
                                     "method bump(int a, int b, in_out int r);\n"
                                     "   r = a + 2147483647 + b;\n"
                                     "end;\n")),
              1)
        << messages(m);
    int32_t worker = sfBorrowTransactionThread(g_);
    ASSERT_GE(worker, 0);
    SFSym_h texts = _sfSymCreate(g_, m, 0, const_cast<char *>("greet"), worker);
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(sfSymSetString(texts, 0, "Ada"), 0);
    SFSym_h numbers = _sfSymCreate(g_, m, 0, const_cast<char *>("bump"), worker);
    ASSERT_NE(numbers, nullptr);
    for (int round = 0; round < 3; ++round) {
        int32_t out = 0;
        EXPECT_EQ(callInts(numbers, 1, 0, &out), SF_E_VX4_RECOMPILED);
        ASSERT_EQ(sfSymSetString(texts, 0, round % 2 ? "Bob" : "Ada"), 0);
        ASSERT_EQ(sfExecute(texts), QZ_OK) << round;
        char *msg = nullptr;
        ASSERT_EQ(sfSymGetString(texts, 1, &msg), 0);
        EXPECT_STREQ(msg, round % 2 ? "Hello Bob" : "Hello Ada");
    }
    sfSymDestroy(numbers);
    sfSymDestroy(texts);
    sfReturnTransactionThread(g_, worker);
}

// A C module calls a VX4 entry point through xCall: the callee runs on its
// own instance on the caller's worker, with a table made for it there.
SF_GCB *g_xg = nullptr;
SF_MODULE_CONTEXT *g_xvx4 = nullptr;
extern "C" int vx4XCallAdd(int a, int b) {
    QZThread *self = g_xg->qzPtr->qzThreadSelf(g_xg->qzPtr);
    SF_ENV_INT *env = sfGetSfeByThreadHandle(g_xg, self);
    if (!env) return -1;
    SFSym_h t = _sfSymCreate(g_xg, g_xvx4, 0, const_cast<char *>("ADD"), env->threadNdx);
    if (!t) return -2;
    sfSymSetInt(t, 0, a);
    if (b >= 0)
        sfSymSetInt(t, 1, b);
    else
        sfSymSetMissing(t, 1);
    QZStatus st = xCall(env, env->userCtx, "vx", 0, "add", t);
    int32_t sum = -3;
    if (st == QZ_OK) sfSymGetInt(t, 2, &sum);
    bool clean = sfSymGetVX4ExecutionContext(t) == nullptr;  // nothing of the callee stays in the table
    sfSymDestroy(t);
    return st == QZ_OK && clean ? sum : -4;
}
const SF_EXTERN_ENTRY kXCallExterns[] = {
    {"vx4XCallAdd", reinterpret_cast<void *>(&vx4XCallAdd), "int vx4XCallAdd(int a, int b);\n"},
    {nullptr, nullptr, nullptr},
};

TEST_F(Vx4, XCallReachesAVX4EntryPointWithItsOwnContext) {
    g_xg = g_;
    g_xvx4 = vx4Module("vx");
    ASSERT_EQ(publish(g_xvx4, kAdd), 1) << messages(g_xvx4);
    ASSERT_EQ(sfRegisterModuleName(g_, g_xvx4, "vx"), QZ_OK);
    SF_MODULE_CONTEXT *c = cModule("caller");
    sfModuleContextSetExterns(c, const_cast<SF_EXTERN_ENTRY *>(kXCallExterns), nullptr);
    ASSERT_EQ(sfPublish(g_, c,
                        cSource("void viaX(const int a, const int b, int *sum);",
                                "void viaX(const int a, const int b, int *sum) { *sum = vx4XCallAdd(a, b); }")
                            .c_str(),
                        "c"),
              1)
        << messages(c);
    for (int round = 0; round < g_->workerCount * 2; ++round) {
        SFSym_h t = table(c, "viaX");
        ASSERT_NE(t, nullptr);
        int32_t out = 0;
        EXPECT_EQ(callInts(t, 30, round, &out), QZ_OK);
        EXPECT_EQ(out, 30 + round);
        // The callee sees a missing input as null: the sum is null too.
        EXPECT_EQ(callInts(t, 30, -1, &out), QZ_OK);
        EXPECT_EQ(out, SF_MISSING_INT);
        sfSymDestroy(t);
    }
}

// The stress of the C road on a VX4 module compiled by the real compiler.
TEST_F(Vx4Four, CyclesOnTheNewestRevisionWhilePublishingAndDeleting) {
    stressNewestRevision([](int version) {
        std::string v = std::to_string(version);
        return dataProgram("method mix(int a, int b, in_out int out, in_out int version);\n"
                           "   out = a * " + v + " + b;\n"
                           "   version = " + v + ";\n"
                           "end;\n");
    });
}

// The same with native calls: every revision's call sites are filled by the
// first worker that gets there and read by all, while older revisions are
// deleted and collected under the running ones.
TEST_F(Vx4Four, NativeCallSitesServeEveryWorkerWhileRevisionsAreCollected) {
    stressNewestRevision([](int version) {
        std::string v = std::to_string(version);
        return dataProgram("method mix(int a, int b, in_out int out, in_out int version);\n"
                           "   declare package hash h;\n"
                           "   declare int rc, x, y;\n"
                           "   h = _new_ hash();\n"
                           "   h.put(a, b);\n"
                           "   h.put('v', " + v + ");\n"
                           "   rc = h.get(a, x);\n"
                           "   rc = h.get('v ', y);\n"
                           "   out = a * y + x;\n"
                           "   version = y;\n"
                           "end;\n");
    });
}

// The compiler's message handler keeps one record per message, "HY000"
// when no SQLSTATE is given, and nothing for a code of 0.
int32_t callHandler(TSDiagMgr *d, const QZChar *state, int32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    int32_t rc = ErrorMsgHandler(d, state, code, 0, 0, ap);
    va_end(ap);
    return rc;
}

TEST_F(Vx4, TheMessageHandlerRecordsCompilerMessages) {
    TSDiagMgr *d = nullptr;
    ASSERT_EQ(tsdAlloc(&d, g_->Pool, 0, 0), QZ_OK);
    EXPECT_EQ(callHandler(d, nullptr, 0), 0);
    EXPECT_EQ(d->count, 0u);
    EXPECT_EQ(callHandler(d, nullptr, static_cast<int32_t>(SF_E_VX4_THREAD)), 0);
    EXPECT_EQ(callHandler(d, U"42000", static_cast<int32_t>(SF_E_VX4_NO_NATIVE)), 0);
    ASSERT_EQ(d->count, 2u);
    // Records come back in the manager's own order: both are there.
    std::vector<std::pair<std::u32string, int32_t>> got;
    for (int32_t n = 1; n <= 2; ++n) {
        QZChar state[5];
        int32_t native = 0, length = 0;
        QZChar text[256];
        ASSERT_EQ(d->getDiagRec(d, n, state, &native, text, 256, &length), QZ_OK);
        got.emplace_back(std::u32string(state, state + 5), native);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], std::make_pair(std::u32string(U"42000"), static_cast<int32_t>(SF_E_VX4_NO_NATIVE)));
    EXPECT_EQ(got[1], std::make_pair(std::u32string(U"HY000"), static_cast<int32_t>(SF_E_VX4_THREAD)));
    tsdDestroy(d);
}

}  // namespace
