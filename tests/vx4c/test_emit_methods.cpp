// The method set a compile leaves (names, native names, parameter types,
// flags and dimensions, the prologue and epilogue last) and host entry points
// called with the documented convention.
#include "emit_harness.h"

#include <lexer.h>

namespace {

const char kSample[] = R"(
package Sample;
   declare int calls;
   method init(); calls = 0; end;
   method term(); end;
   method sample(); end;
   private method hidden() returns int; return 1; end;
   method mix(tinyint a, smallint b, int c, bigint d, real e, double f, in_out double "Out Value");
      calls += 1;
      "Out Value" = a + b + c + d + e + f;
   end;
   method total(double v[*], in_out double s, in_out int n);
      declare int i;
      s = 0;
      do i = 1 to n; s += v[i]; end;
   end;
   method three(in_out int v[3]);
      declare int i;
      do i = 1 to 3; v[i] = v[i] * 10 + calls; end;
   end;
   method untouched(int v[*]);
      v[1] = 0;
   end;
   method count(in_out bigint c); c = calls; end;
endpackage;
)";

// The name is built from its pointer and length, so no terminator is relied on, and is turned into
// UTF-8 to compare with plain C++ strings.
std::string text(const QZEdsName &n) { return vx4::toUtf8(std::u32string(n.text, size_t(n.length))); }

TEST(MethodSet, DescribesEveryMethodThenThePrologueAndEpilogue) {
    Vx4Compiled p;
    ASSERT_EQ(p.compile(kSample), QZ_OK) << p.journal();
    const QZEdsMethodSet *set = p.methods();
    ASSERT_NE(set, nullptr);
    // The order is that of the declarations in the source, private methods included, and the loop
    // below compares by position. A method added to the sample needs its name here at the same
    // place.
    const char *names[] = {"init", "term", "sample", "hidden", "mix", "total", "three", "untouched", "count",
                           "_prologue", "_epilogue"};
    ASSERT_EQ(set->count, int32_t(std::size(names)));
    // These indexes point at the added prologue and epilogue, not at the package's own init and
    // term, which stay at 0 and 1. With eleven entries they are 9 and 10.
    EXPECT_EQ(set->initIndex, set->count - 2);
    EXPECT_EQ(set->termIndex, set->count - 1);
    auto *module = static_cast<QZGModule *>(p.c->ops->qzedsGetNativeModule(p.c));
    ASSERT_NE(module, nullptr);
    for (int32_t k = 0; k < set->count; ++k) {
        const QZEdsMethodDesc &d = set->methods[k];
        EXPECT_EQ(text(d.name), names[k]);
        // A description is useful only if its native name can be found in the compiled module, so
        // each one is looked up, the private method and the two added ones too.
        EXPECT_NE(module->ops->qzgFindSymbol(module, text(d.nativeName).c_str()), nullptr) << names[k];
    }
    EXPECT_EQ(set->methods[0].flags, QZEDS_METHOD_INIT);
    EXPECT_EQ(set->methods[1].flags, QZEDS_METHOD_TERM);
    // The method sample counts as the constructor although the package is written Sample, so the
    // match ignores case.
    EXPECT_EQ(set->methods[2].flags, QZEDS_METHOD_CONSTRUCTOR);
    EXPECT_EQ(set->methods[3].flags, QZEDS_METHOD_PRIVATE);
    EXPECT_EQ(set->methods[3].resultType, 4);
    EXPECT_EQ(set->methods[4].flags, QZEDS_METHOD_ENTRY);
    EXPECT_EQ(set->methods[4].line, 8u);
    const QZEdsMethodDesc &mix = set->methods[4];
    ASSERT_EQ(mix.numParams, 7);
    // One code for each parameter of mix, in order: tinyint, smallint, int, bigint, real, and
    // double twice. The int code 4 is also the result type expected of hidden.
    const int64_t types[] = {-6, 5, 4, -5, 7, 8, 8};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(mix.params[k].type, types[k]) << k;
        // Zero marks a scalar; total's [*] gives QZEDS_DIM_ANY and three's [3] gives 3.
        EXPECT_EQ(mix.params[k].dimension, 0u);
        EXPECT_EQ(mix.params[k].flags, k == 6 ? QZEDS_PARAM_INOUT : 0u) << k;
    }
    EXPECT_EQ(text(mix.params[0].name), "a");
    // A quoted name keeps its quotes, its space and its case.
    EXPECT_EQ(text(mix.params[6].name), "\"Out Value\"");
    const QZEdsMethodDesc &total = set->methods[5];
    EXPECT_EQ(total.params[0].dimension, QZEDS_DIM_ANY);
    EXPECT_EQ(set->methods[6].params[0].dimension, 3u);
    EXPECT_EQ(set->methods[6].params[0].flags, QZEDS_PARAM_INOUT);
    EXPECT_EQ(p.c->packageName->length, 6u); // lower-cased "sample"
    EXPECT_EQ(std::u32string(p.c->packageName->text, 6), U"sample");
    EXPECT_NE(p.c->codeBuilder, nullptr);
}

TEST(MethodSet, ADataProgramHasNoPackageName) {
    Vx4Compiled p;
    ASSERT_EQ(p.compile("data _null_; method m(in_out int x); x = 1; end; enddata;"), QZ_OK) << p.journal();
    EXPECT_EQ(p.c->packageName, nullptr);
    // The three are m, the prologue and the epilogue.
    EXPECT_EQ(p.methods()->count, 3);
}

TEST(EntryPoints, TakeValuesWithIndicatorsAndArraysWithTheirCount) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(kSample), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        // An indicator of 0 means present and a negative one null. The output's starts at -1, so
        // the 0 expected later must have been written by the call.
        int8_t i0 = 0, i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0, io = -1;
        double out = 0;
        // Each input is a value followed by the address of its indicator, and the in_out parameter
        // is two addresses. Tinyint and smallint travel as int32_t. The sum is 1 + 2 + 3 +
        // 4000000000 + 0.5 + 0.25.
        EXPECT_EQ(p.call("mix", int32_t(1), &i0, int32_t(2), &i1, int32_t(3), &i2, int64_t(4000000000), &i3, 0.5, &i4, 0.25,
                         &i5, &out, &io),
                  0u);
        EXPECT_EQ(io, 0);
        EXPECT_DOUBLE_EQ(out, 4000000006.75);
        // A tinyint input outside its range: an overflow before the method runs.
        EXPECT_EQ(p.call("mix", int32_t(300), &i0, int32_t(2), &i1, int32_t(3), &i2, int64_t(4), &i3, 0.5, &i4, 0.25,
                         &i5, &out, &io),
                  QZED_EXIT_RUNTIME);
        i3 = -1; // a null input makes the sum null
        // The value 4 is still passed but its indicator overrides it. A null result is no error,
        // so the call returns 0, and calls goes to 2.
        EXPECT_EQ(p.call("mix", int32_t(1), &i0, int32_t(2), &i1, int32_t(3), &i2, int64_t(4), &i3, 0.5, &i4, 0.25, &i5,
                         &out, &io),
                  0u);
        EXPECT_LT(io, 0);

        double v[3] = {1, 2, 4};
        int8_t vi[3] = {0, 0, 0};
        double s = 0;
        int8_t si = -1, ni = 0;
        int32_t n = 3;
        // An array takes three arguments: the values, one indicator for each element, and the
        // element count. The sum s comes in null and is set to 0 by the method, then 1 + 2 + 4
        // gives 7.
        EXPECT_EQ(p.call("total", v, vi, int32_t(3), &s, &si, &n, &ni), 0u);
        EXPECT_DOUBLE_EQ(s, 7);
        // A subscript past the count the host gave is a run-time error.
        EXPECT_EQ(p.call("total", v, vi, int32_t(2), &s, &si, &n, &ni), QZED_EXIT_RUNTIME);

        int32_t w[3] = {1, 2, 3};
        int8_t wi[3] = {0, 0, 0};
        EXPECT_EQ(p.call("three", w, wi, int32_t(3)), 0u);
        // The call refused for 300 never reached calls += 1, so the first element becomes 1 * 10 +
        // 2 and the third 3 * 10 + 2.
        EXPECT_EQ(w[0], 12); // calls is 2 after two mixes
        EXPECT_EQ(w[2], 32);
        // Fewer elements than the declared dimension: refused before the method runs.
        EXPECT_EQ(p.call("three", w, wi, int32_t(2)), QZED_EXIT_RUNTIME);
        // Had the body run again, this would be 12 * 10 + 2 = 122.
        EXPECT_EQ(w[0], 12);

        int32_t u[2] = {5, 6};
        int8_t ui[2] = {0, 0};
        EXPECT_EQ(p.call("untouched", u, ui, int32_t(2)), 0u);
        EXPECT_EQ(u[0], 5); // passed by value: the method changed its own copy

        int64_t c = 0;
        int8_t ci = -1;
        EXPECT_EQ(p.call("count", &c, &ci), 0u);
        EXPECT_EQ(c, 2);
    });
}

TEST(EntryPoints, TheClientBuilderCallsThemByName) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(kSample), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        auto *b = static_cast<QZGBuilder *>(p.c->codeBuilder);
        ASSERT_NE(b, nullptr);
        std::string native = text(p.desc("count")->nativeName);
        // The client text names the function without declaring it, so it depends on the builder
        // already knowing the package's functions. The execution block comes first, then the value
        // and indicator addresses.
        std::string client = "void client(QZEDSC_EXEC *blk, int64_t *c, int8_t *ci) { " + native + "(blk, c, ci); }\n";
        ASSERT_EQ(b->ops->qzgAddText(b, 1, client.c_str(), -1), QZ_OK);
        QZGModule *m = b->ops->qzgCompile(b, &p.jnl.head, "client");
        ASSERT_NE(m, nullptr) << p.jnl.text();
        // The pointer type must repeat the signature written in the client text, since the cast is
        // not checked.
        auto *fn = reinterpret_cast<void (*)(QZEDSC_EXEC *, int64_t *, int8_t *)>(m->ops->qzgFindSymbol(m, "client"));
        ASSERT_NE(fn, nullptr);
        int64_t c = -1;
        int8_t ci = -1;
        EXPECT_EQ(p.run([&](QZEDSC_EXEC *r) { fn(r, &c, &ci); }), 0u);
        // No mix has run, so calls still holds the 0 from init; the -1 set above shows that the
        // call wrote it.
        EXPECT_EQ(c, 0);
        EXPECT_EQ(ci, 0);
    });
}

} // namespace
