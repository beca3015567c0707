// The compiler's native packages reached from generated code through the
// run time's native-call interface: hash, hiter and logger instances made by
// _new_ and by declarations, their methods with every argument kind (a call
// among another call's arguments on the same instance too), and a native
// package published under a name of its own.
#include "emit_harness.h"

#include <qzmk_test.h>

namespace {

// A data program drives hash, hiter and logger packages, and each method packs the answers it got
// into one number that the test compares. The table of calls runs twice in one started program,
// then a call on a null instance must end with a run-time error and the program must still finish.
// A second test compiles a package that names a native extension and has no methods of its own.
// The methods of the first program create their own instances, so no call depends on the one
// before it.
const char kNative[] = R"(
data _null_;
   method hashes(in_out bigint r);
      declare package hash h;
      declare int v;
      declare varchar(10) s;
      h = _new_ hash();
      h.put('a', 1);
      h.put('b', 2);
      h.put(3, 'three');
      r = h.count() * 1000;
      if h.get('b', v) = 0 then r = r + v * 100;
      if h.get(3, s) = 0 and s = 'three' then r = r + 10;
      r = r + h.contains('zz') + (h.remove('a') = 0) + (h.remove('a') = 1);
   end;
   method iterate(in_out bigint r);
      declare package hash h;
      declare bigint k, v;
      declare int more;
      h = _new_ hash();
      h.put(2, 20);
      h.put(1, 10);
      h.put(3, 30);
      declare package hiter it(h);
      r = 0;
      more = it.first(k, v);
      do while (more = 0);
         r = r * 10 + k;
         more = it.next(k, v);
      end;
   end;
   method logs(in_out bigint r);
      declare package logger lg('App.Vx4.Test');
      lg.log(6, 'from a VX4 program');
      r = lg.isEnabled(7);
   end;
   method nested(in_out bigint r);
      declare package hash h;
      declare bigint x;
      declare int rc, k;
      h = _new_ hash();
      h.put(1, 10);
      h.put(2, h.count());
      rc = h.get(2, x);
      r = x * 10 + h.count();
      do k = 1 to 3;
         h.put(k, k * 7);
      end;
      rc = h.get(h.count(), x);
      r = r * 100 + x;
   end;
   private method bump(in_out int x) returns int;
      x = x + 10;
      return x;
   end;
   // A result returned into a local, the local also passed to the call, a
   // missing key and a null one (the variable untouched, 1 answered), and
   // arguments whose later one changes an earlier one through a method.
   method results(in_out bigint r);
      declare package hash h;
      declare int k, rc, n;
      declare bigint v;
      h = _new_ hash();
      h.put(1, 5);
      h.put(2, 7);
      k = 2;
      k = h.get(k, v);
      r = k * 10 + v;
      rc = 4;
      rc = h.get(9, v);
      r = r * 10 + rc;
      rc = h.get(n, v);
      r = r * 10 + rc;
      r = r * 10 + v;
      k = 3;
      h.put(k, bump(k));
      rc = h.get(3, v);
      r = r * 100 + v;
      r = r * 10 + h.get(13, v) + missing(n);
   end;
   method nullhash(in_out bigint r);
      declare package hash h;
      r = h.count();
   end;
enddata;
)";

TEST(NativePackages, HashHiterAndLoggerWork) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(kNative), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        // For hashes, three keys give 3000, the value 2 under 'b' adds 200, and the text under 3
        // adds 10. The absent 'zz' adds 0, and removing 'a' answers 0 once and 1 the second time,
        // which adds 2: 3212. For iterate, keys put in as 2, 1, 3 come back as 1, 2, 3.
        struct {
            const char *method;
            // For results, the found key leaves k at 0 and v at 7, so r is 7. The absent and the
            // null key each add a digit 1, and v, still 7, makes 7117. In put(k, bump(k)) the key
            // is taken as 3 before bump makes k 13, so get(3) gives 13 and r is 711713. Key 13 is
            // absent and n is missing, which adds 2 after the last shift: 7117132.
            int64_t expected;
        } calls[] = {{"hashes", 3212}, {"iterate", 123}, {"logs", 1}, {"nested", 1221}, {"results", 7117132}};
        // The second round finds every call site filled by the first.
        for (int round = 0; round < 2; ++round) {
            for (const auto &c : calls) {
                int64_t r = -1;
                int8_t ind = -1;
                // Clearing before each call keeps the messages of earlier calls out of the text
                // shown when this one fails.
                qzmkMemoryAppenderClear();
                qzmkMemoryAppenderAttach("App");
                EXPECT_EQ(p.call(c.method, &r, &ind), 0u) << c.method << vx4Captured();
                qzmkMemoryAppenderDetach();
                EXPECT_EQ(ind, 0) << c.method;
                EXPECT_EQ(r, c.expected) << c.method;
            }
        }
        int64_t r = -1;
        int8_t ind = -1;
        // The method declares h but never assigns it, so count() is called on a null reference.
        // The value of r is not checked after the error.
        EXPECT_EQ(p.call("nullhash", &r, &ind), QZED_EXIT_RUNTIME);
        // The failed call must leave the program in a state that can still be ended normally.
        EXPECT_EQ(p.finish(), 0u);
    });
}

TEST(NativePackages, ANativePackageUnderItsOwnName) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile("package bag / extension='hash'; endpackage;"), QZ_OK) << p.journal();
        // Unlike a data program, this one is a package, so it must have a name even with an empty
        // body.
        ASSERT_NE(p.c->packageName, nullptr);
        EXPECT_EQ(p.methods()->count, 2); // only the prologue and the epilogue
        EXPECT_EQ(p.start(), 0u);
        EXPECT_EQ(p.finish(), 0u);
    });
}

} // namespace
