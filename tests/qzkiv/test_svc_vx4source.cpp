// Reading VX4 module sources in the service: argument types of compiler type
// codes, comment stripping, method declarations and their parameters, and
// one package name per user context.
#include "svc_test.h"
#include "test_sym_support.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace svct;

namespace {

// A copy of the text in a block of exactly its size, so that a read past the
// terminating zero is a read past the block.
std::unique_ptr<char[]> exact(const std::string &s) {
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    std::memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

// The text functions need nothing of the service but its pool.
class Vx4Source : public ::testing::Test {
protected:
    symt::TestPool pool;
    SF_GCB g{};
    void SetUp() override { g.Pool = pool.pool(); }
    void TearDown() override {
        EXPECT_EQ(pool.liveBlocks(), 0u);
        EXPECT_EQ(pool.foreignReleases, 0u);
    }
    void release(char *p) {
        if (p) pool.pool()->qzmRelease(pool.pool(), p);
    }
    void releaseNames(SF_METHOD_ARG *args, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            release(args[i].name);
            args[i].name = nullptr;
        }
    }
};

TEST(Vx4TypeOid, EveryCompilerTypeMapsToItsArgumentType) {
    const struct {
        int64_t compiler;
        uint64_t internal;
    } cases[] = {
        {0, SF_VX4_TYPE_NONE},        {1, SF_ARGTYPE_CHAR},      {4, SF_ARGTYPE_INT},
        {5, SF_ARGTYPE_SMALLINT},     {-6, SF_ARGTYPE_SMALLINT}, {6, SF_ARGTYPE_REAL},
        {7, SF_ARGTYPE_REAL},         {8, SF_ARGTYPE_DOUBLE},    {-5, SF_ARGTYPE_BIGINT},
        {12, SF_ARGTYPE_VARCHAR},     {-8, SF_ARGTYPE_NCHAR},    {-9, SF_ARGTYPE_NVARCHAR},
        {91, SF_ARGTYPE_DATE},        {92, SF_ARGTYPE_TIME},     {93, SF_ARGTYPE_TIMESTAMP},
        {2, SF_ARGTYPE_OTHER},        {3, SF_ARGTYPE_OTHER},     {-2, SF_ARGTYPE_OTHER},
        {101, SF_ARGTYPE_OTHER},      {INT64_MIN, SF_ARGTYPE_OTHER},
        {(int64_t{1} << 32) | 4, SF_ARGTYPE_OTHER},  // never cut to 32 bits
    };
    for (const auto &c : cases) EXPECT_EQ(vx4typeoid(c.compiler), c.internal) << c.compiler;
}

TEST_F(Vx4Source, StripRemovesCommentsOutsideLiteralsAndMakesEveryRunOfBlanksOne) {
    const struct {
        const char *source;
        const char *stripped;  // NULL: the strip fails
    } cases[] = {
        {"a // note\nb", "a b"},
        {"a // note\r\nb", "a b"},
        {"a /* one\n two */ b", "a b"},
        {"a/**/b", "a b"},  // a comment still separates two words
        {"method m(); // last line without a line end", "method m(); "},
        {"//only", " "},
        {"x = 'http://host/a'; y = 1;", "x = 'http://host/a'; y = 1;"},
        {"x = 'it''s // not a comment'; // but this is", "x = 'it''s // not a comment'; "},
        {"x = '/* not */' /* yes */;", "x = '/* not */' ;"},
        {"\"odd // name\" = 1;", "\"odd // name\" = 1;"},
        {"\"a \"\" /* b\" = 2; /* c */", "\"a \"\" /* b\" = 2; "},
        {"s = '  two  blanks\t';", "s = '  two  blanks\t';"},
        {"  lead\t\r\n  trail  ", " lead trail "},
        {"a \\// kept", "a \\// kept"},
        {"a \\/* kept */", "a \\/* kept */"},
        {"x = 'never closed // here", "x = 'never closed // here"},
        {"", ""},
        {"a /* never closed", nullptr},
        {"a /* never closed */ and /* again", nullptr},
    };
    for (const auto &c : cases) {
        auto text = exact(c.source);
        char *out = stripVX4(&g, text.get());
        if (!c.stripped) {
            EXPECT_EQ(out, nullptr) << c.source;
        } else {
            ASSERT_NE(out, nullptr) << c.source;
            EXPECT_STREQ(out, c.stripped) << c.source;
        }
        release(out);
    }
    EXPECT_EQ(stripVX4(&g, nullptr), nullptr);
    EXPECT_EQ(stripVX4(nullptr, "a"), nullptr);
    pool.failNext();
    EXPECT_EQ(stripVX4(&g, "a"), nullptr);
}

TEST_F(Vx4Source, AMethodExistsOnlyWhereItIsDeclaredUnderItsWholeName) {
    const struct {
        const char *source;
        const char *name;
        int32_t exists;
    } cases[] = {
        {"method area(double w);", "area", 1},
        {"METHOD Area (double w);", "aREA", 1},
        {"package p; declare double s; private method area(); endpackage;", "area", 1},
        {"forward area; x = 1; method area(in_out double a); end;", "area", 1},
        {"method areas(double w);", "area", 0},
        {"method area2(double w);", "area", 0},
        {"method myarea(double w);", "area", 0},
        {"method area(double w);", "areas", 0},
        {"// method area(double w);\nmethod other();", "area", 0},
        {"/* method area(double w); */ method other();", "area", 0},
        {"x = 1 \\ // method area(double w);\nmethod other();", "area", 0},  // not escaped: a blank between
        {"x = 'method area(';", "area", 0},
        {"x = '; method area(';", "area", 0},
        {"area(1, 2); other.area(3);", "area", 0},  // calls only
        {"declare double area; area = 1;", "area", 0},
        {"forward area;", "area", 0},
        {"put method area(1);", "area", 0},  // not at the start of a statement
        {"method method(double x);", "method", 1},
        {"method \"My Area\"(double x);", "My Area", 1},
        {"method \"My Area\"(double x);", "my area", 0},  // a quoted name keeps its case
        {"method \"Area\"(double x);", "AREA", 1},        // unless it is a plain name
        {"method \"say \"\"hi\"\"\"(double x);", "say \"hi\"", 1},
        {"method \"My Area\"(double x);", "\"My Area\"", 1},
        {"method \"open(double x);", "open", 0},
        {"method area", "area", 0},  // no parameter list
        {"", "area", 0},
    };
    for (const auto &c : cases) {
        auto text = exact(c.source);
        EXPECT_EQ(methodExistsInSource(&g, text.get(), c.name), c.exists) << c.source << " / " << c.name;
        // The same answer on the stripped text, which is what the compile asks.
        char *stripped = stripVX4(&g, text.get());
        ASSERT_NE(stripped, nullptr) << c.source;
        EXPECT_EQ(methodExistsInSource(&g, stripped, c.name), c.exists) << c.source << " / " << c.name;
        release(stripped);
    }
    EXPECT_EQ(methodExistsInSource(&g, nullptr, "area"), 0);
    EXPECT_EQ(methodExistsInSource(&g, "method area();", nullptr), 0);
    EXPECT_EQ(methodExistsInSource(&g, "method area();", ""), 0);
}

// One parameter as scanArgs should report it.
struct Want {
    const char *name;
    bool output;
};

struct ScanCase {
    const char *source;
    const char *method;
    std::vector<std::pair<uint64_t, uint32_t>> preset;  // (type, form) the compiler knows; 0: any
    int32_t answer;
    std::vector<Want> params;  // empty when the answer is a failure
};

TEST_F(Vx4Source, ScanArgsReadsTheDeclarationsParametersAndEachDirection) {
    const uint64_t D = SF_ARGTYPE_DOUBLE, I = SF_ARGTYPE_INT, V = SF_ARGTYPE_VARCHAR;
    const std::vector<ScanCase> cases = {
        {"method m();", "m", {}, -1, {}},
        {"method m(double a, double b);", "M", {{0, 0}, {0, 0}}, -1, {{"a", false}, {"b", false}}},
        // Each parameter's own mark: an input after an in_out one stays an input.
        {"method m(double a, in_out double b, varchar(10) c);", "m", {{0, 0}, {0, 0}, {0, 0}}, 1,
         {{"a", false}, {"b", true}, {"c", false}}},
        {"method m(in_out varchar(40) cei 'utf-8' s, int n, IN_OUT bigint t);", "m", {{V, 0}, {I, 0}, {0, 0}}, 0,
         {{"s", true}, {"n", false}, {"t", true}}},
        {"private method m(in_out varchar(5) s);", "m", {{V, 0}}, 0, {{"s", true}}},
        // Types of several words, quoted names with their quotes.
        {"METHOD M(double precision x, char varying(5) \"Odd, Name\", national char(3) c);", "m",
         {{D, 0}, {V, 0}, {SF_ARGTYPE_NCHAR, 0}}, -1, {{"x", false}, {"\"Odd, Name\"", false}, {"c", false}}},
        // Arrays of any size or of a declared one.
        {"method m(double v[*], in_out int w[ 10 ]);", "m", {{D, 1}, {I, 1}}, 1, {{"v", false}, {"w", true}}},
        // The declaration, never a call before it, a longer name or a comment.
        {"m(1, 2); mm(3); method mm(double z, double y); // method m(double q, double r);\n"
         "method m(double a, double b);",
         "m", {{0, 0}, {0, 0}}, -1, {{"a", false}, {"b", false}}},
        // Overloads: the declaration whose parameters agree with the method's.
        {"method f(double x); method f(varchar(10) s, in_out int n);", "f", {{D, 0}}, -1, {{"x", false}}},
        {"method f(double x); method f(varchar(10) s, in_out int n);", "f", {{V, 0}, {I, 0}}, 1,
         {{"s", false}, {"n", true}}},
        {"method g(double x); method g(int n);", "g", {{I, 0}}, -1, {{"n", false}}},
        {"method g(double x); method g(int n);", "g", {{D, 0}}, -1, {{"x", false}}},
        {"method g(double x); method g(int n);", "g", {{0, 0}}, -1, {{"x", false}}},  // any: the first
        {"method g(double x); method g(double v[*]);", "g", {{D, 1}}, -1, {{"v", false}}},
        // Failures: no declaration fits, or none can be read.
        {"method f(double x);", "f", {{V, 0}}, -2, {}},
        {"method f(double x, double y, double z);", "f", {{0, 0}, {0, 0}}, -2, {}},  // more than the count
        {"method f(double x);", "f", {{0, 0}, {0, 0}}, -2, {}},
        {"method f();", "f", {{0, 0}}, -2, {}},
        {"method f(double x);", "f", {}, -2, {}},
        {"method f(double);", "f", {{0, 0}}, -2, {}},
        {"method f(, double a);", "f", {{0, 0}}, -2, {}},
        {"method f(double a,);", "f", {{0, 0}}, -2, {}},
        {"method f(double a[*] b);", "f", {{0, 0}}, -2, {}},
        {"method f(double a; end;", "f", {{0, 0}}, -2, {}},
        {"method f(double a", "f", {{0, 0}}, -2, {}},
        {"method f(varchar(10 a);", "f", {{0, 0}}, -2, {}},
        {"f(double a);", "f", {{0, 0}}, -2, {}},
        {"", "f", {}, -2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " / " + c.method);
        // One entry more than the count, which must stay untouched.
        std::vector<SF_METHOD_ARG> args(c.preset.size() + 1);
        for (size_t i = 0; i < c.preset.size(); ++i) {
            args[i].type = c.preset[i].first;
            args[i].form = c.preset[i].second;
        }
        args.back().flag = 0x55;
        auto text = exact(c.source);
        int32_t count = static_cast<int32_t>(c.preset.size());
        int32_t got = scanArgs(&g, text.get(), c.method, args.data(), count);
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(args.back().name, nullptr);
        EXPECT_EQ(args.back().flag, 0x55);
        if (c.answer >= -1) {
            ASSERT_EQ(c.params.size(), c.preset.size());
            for (size_t i = 0; i < c.params.size(); ++i) {
                ASSERT_NE(args[i].name, nullptr) << i;
                EXPECT_STREQ(args[i].name, c.params[i].name) << i;
                // An in_out parameter is an output, as a host reads the dictionary.
                EXPECT_EQ(args[i].isInput, c.params[i].output ? 0 : 1) << i;
                EXPECT_EQ(args[i].flag, c.params[i].output ? SF_METHOD_ARG_OUTPUT : 0u) << i;
            }
        } else {
            for (const SF_METHOD_ARG &a : args) EXPECT_EQ(a.name, nullptr);
        }
        // The stripped text gives the same answer.
        char *stripped = stripVX4(&g, text.get());
        if (stripped) {
            std::vector<SF_METHOD_ARG> again(args.size());
            for (size_t i = 0; i < c.preset.size(); ++i) {
                again[i].type = c.preset[i].first;
                again[i].form = c.preset[i].second;
            }
            EXPECT_EQ(scanArgs(&g, stripped, c.method, again.data(), count), c.answer);
            for (size_t i = 0; c.answer >= -1 && i < c.params.size(); ++i)
                EXPECT_STREQ(again[i].name, c.params[i].name) << i;
            releaseNames(again.data(), again.size());
            release(stripped);
        }
        releaseNames(args.data(), args.size());
    }
}

TEST_F(Vx4Source, ScanArgsRefusesWhatItCannotReadAndLeavesNoNamesWhenThePoolIsFull) {
    SF_METHOD_ARG args[3]{};
    const char *src = "method m(double a, in_out double b, double c);";
    EXPECT_EQ(scanArgs(&g, src, "m", nullptr, 3), -2);
    EXPECT_EQ(scanArgs(&g, src, "m", args, -1), -2);
    EXPECT_EQ(scanArgs(&g, nullptr, "m", args, 3), -2);
    EXPECT_EQ(scanArgs(&g, src, nullptr, args, 3), -2);
    EXPECT_EQ(scanArgs(&g, src, "", args, 3), -2);
    EXPECT_EQ(scanArgs(nullptr, src, "m", args, 3), -2);
    for (int fail = 1; fail <= 3; ++fail) {
        pool.failNext(fail);
        EXPECT_EQ(scanArgs(&g, src, "m", args, 3), -3) << fail;
        for (const SF_METHOD_ARG &a : args) EXPECT_EQ(a.name, nullptr) << fail;
    }
    pool.failNext(0);
    EXPECT_EQ(scanArgs(&g, src, "m", args, 3), 1);
    releaseNames(args, 3);
}

// The package rule on a running service: module contexts of one user context.
class Vx4Packages : public ::testing::Test {
protected:
    void SetUp() override {
        StartArgs a;
        a.grace = 5;
        g_ = start(k_.get(), a);
        ASSERT_NE(g_, nullptr);
        u_ = sfNewUserContext(g_, "owner");
        ASSERT_NE(u_, nullptr);
    }
    void TearDown() override {
        if (g_) {
            EXPECT_EQ(sfShutdown(g_), QZ_OK);
        }
    }
    SF_MODULE_CONTEXT *module(const char *name, SF_USER_CONTEXT *u = nullptr) {
        SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u ? u : u_, SF_LANG_VX4, name, 0);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    void collect(SF_MODULE_CONTEXT *m) {
        double t = sfFindMTXAtomics(g_, m)->delPendingTime;
        sfGarbageCollection(g_, t + 1e6);
    }
    HostKernel k_;
    SF_GCB *g_ = nullptr;
    SF_USER_CONTEXT *u_ = nullptr;
};

TEST_F(Vx4Packages, APackageNameBelongsToOneLiveModuleOfAUserContext) {
    SF_MODULE_CONTEXT *a = module("Alpha");
    SF_MODULE_CONTEXT *b = module("Beta");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(sfSetVX4PackageName(g_, a, "geometry", 1), QZ_OK);
    ASSERT_STREQ(a->packageName, "geometry");

    LogCapture log;
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, b, "geometry"), SF_E_DUPLICATE_PACKAGE);
    EXPECT_TRUE(contains(log.text(), rendered(g_, SF_E_DUPLICATE_PACKAGE, U"geometry", U"Alpha"))) << log.text();
    EXPECT_TRUE(contains(log.text(), "ERROR")) << log.text();
    log.clear();
    // Its own module, another name, another case, no name: nothing to refuse.
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, a, "geometry"), QZ_OK);
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, b, "shapes"), QZ_OK);
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, b, "Geometry"), QZ_OK);
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, b, nullptr), QZ_OK);
    EXPECT_EQ(log.text(), "");
    // Another user context has its own packages.
    SF_USER_CONTEXT *other = sfNewUserContext(g_, "other");
    SF_MODULE_CONTEXT *c = module("Gamma", other);
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, other, c, "geometry"), QZ_OK);
    EXPECT_EQ(sfSetVX4PackageName(g_, c, "geometry", 1), QZ_OK);

    // A claim that is refused leaves the module's name as it was.
    ASSERT_EQ(sfSetVX4PackageName(g_, b, "shapes", 1), QZ_OK);
    EXPECT_EQ(sfSetVX4PackageName(g_, b, "geometry", 1), SF_E_DUPLICATE_PACKAGE);
    EXPECT_STREQ(b->packageName, "shapes");
    // A module may take its own name again; a restore skips the check.
    EXPECT_EQ(sfSetVX4PackageName(g_, a, "geometry", 1), QZ_OK);
    EXPECT_EQ(sfSetVX4PackageName(g_, b, nullptr, 0), QZ_OK);
    EXPECT_EQ(b->packageName, nullptr);

    // A delete-pending module holds its name no more, and once the collector
    // has freed it the walk never meets it.
    ASSERT_EQ(sfDeleteModuleContext(g_, a), QZ_OK);
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, b, "geometry"), QZ_OK);
    collect(a);
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, b, "geometry"), QZ_OK);
    EXPECT_EQ(sfSetVX4PackageName(g_, b, "geometry", 1), QZ_OK);
    EXPECT_EQ(sfSetVX4PackageName(nullptr, b, "x", 1), QZ_E_INVALID);
    EXPECT_EQ(sfSetVX4PackageName(g_, nullptr, "x", 1), QZ_E_INVALID);
}

TEST_F(Vx4Packages, AModulesPackageNameGoesWithTheModule) {
    QZPool *pool = g_->Pool;
    auto blocks = [pool] {
        uint64_t n = 0, bytes = 0;
        EXPECT_EQ(pool->qzmPoolStats(pool, &n, &bytes), QZ_OK);
        return n;
    };
    // A first round makes whatever the service keeps for later modules.
    for (int round = 0; round < 2; ++round) {
        uint64_t before = blocks();
        SF_MODULE_CONTEXT *m = module("Temp");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(sfSetVX4PackageName(g_, m, "first", 1), QZ_OK);
        ASSERT_EQ(sfSetVX4PackageName(g_, m, "second", 1), QZ_OK);  // the first is released
        ASSERT_EQ(sfDeleteModuleContext(g_, m), QZ_OK);
        collect(m);
        if (round == 1) {
            EXPECT_EQ(blocks(), before);
        }
    }
}

// Many modules claim one name at once: exactly one gets it. Meanwhile other
// modules holding it are made, deleted and collected while checks walk the
// list, which must never reach a freed module.
TEST_F(Vx4Packages, ClaimsAreOneAtATimeAndChecksNeverMeetAFreedModule) {
    constexpr int kClaimers = 8;
    std::vector<SF_MODULE_CONTEXT *> mods;
    for (int i = 0; i < kClaimers; ++i) mods.push_back(module(("claim" + std::to_string(i)).c_str()));
    SF_MODULE_CONTEXT *checker = module("checker");
    ASSERT_NE(checker, nullptr);

    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClaimers; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            if (sfSetVX4PackageName(g_, mods[static_cast<size_t>(i)], "shared", 1) == QZ_OK) won.fetch_add(1);
        });
    std::thread churn([&] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < 60; ++round) {
            std::string name = "churn" + std::to_string(round);
            SF_MODULE_CONTEXT *m = sfNewModuleContext(g_, u_, SF_LANG_VX4, name.c_str(), 0);
            if (!m) continue;
            sfSetVX4PackageName(g_, m, "churned", 0);
            sfDeleteModuleContext(g_, m);
            sfGarbageCollection(g_, 1e12);  // long past any grace period
        }
        stop.store(true);
    });
    std::thread check([&] {
        while (!go.load()) std::this_thread::yield();
        while (!stop.load()) sfCheckForDuplicateVX4Package(g_, u_, checker, "churned");
    });
    go.store(true);
    for (auto &t : threads) t.join();
    churn.join();
    check.join();
    EXPECT_EQ(won.load(), 1);
    int holders = 0;
    for (SF_MODULE_CONTEXT *m : mods) holders += m->packageName && std::strcmp(m->packageName, "shared") == 0;
    EXPECT_EQ(holders, 1);
    // Every churned module is gone; the name is free.
    EXPECT_EQ(sfCheckForDuplicateVX4Package(g_, u_, checker, "churned"), QZ_OK);
}

}  // namespace
