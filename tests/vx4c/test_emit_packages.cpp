// Package references and packages from the program repository: instances made
// by _new_ and by declarations with constructor arguments, shared through
// counted references, calls through them, a null reference ending the call,
// and packages of other modules compiled into the same unit.
#include "emit_harness.h"

#include <qzext_eaa.h>
#include <sf_export.h>
#include <sf_repository.h>
#include <sf_status.h>

#include <deque>

namespace {

// Packages that create and hand on instances of themselves or of other packages are compiled and
// run, and the returned numbers show which instance each call reached. One group works within a
// single source, covering shared and null references and in_out constructor parameters. The other
// puts package sources into a hash-backed repository, which is attached to the compile context
// before compiling so that a used package can be found by name. That repository must outlive the
// compile, so the tests declare it ahead of the compiled program.
const char kCounter[] = R"(
package counter;
   declare int n;
   method counter(int start); n = start; end;
   method bump() returns int; n = n + 1; return n; end;
   method value() returns int; return n; end;
   private method make(int start) returns package counter;
      return _new_ counter(start);
   end;
   method shared(in_out bigint r);
      declare package counter a, b;
      a = _new_ counter(10);
      b = a;
      a.bump();
      b.bump();
      r = a.bump();
   end;
   method declared(in_out bigint r);
      declare package counter c(5);
      r = c.bump();
   end;
   method returned(in_out bigint r);
      declare package counter c;
      c = make(20);
      r = c.bump() + make(30).bump();
   end;
   method compared(in_out bigint r);
      declare package counter a, b;
      r = (a = null) * 100;
      a = _new_ counter(1);
      b = a;
      r = r + (a = b) * 10 + (a ^= null);
      b = null;
      r = r * 10 + (b = null);
   end;
   method nullref(in_out bigint r);
      declare package counter c;
      r = c.bump();
   end;
   method self(in_out bigint r);
      n = 41;
      r = this.bump();
   end;
endpackage;
)";

TEST(Packages, ReferencesShareAnInstanceAndCount) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(kCounter), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        struct {
            const char *method;
            // In shared, a and b are one counter started at 10, so the third bump gives 13; with
            // separate counters it would be 12. In returned, 21 comes from the counter kept in c
            // and 31 from one that is used straight from the call. In compared, the null test
            // gives 100, equality and inequality add 10 and 1, and the last null test appends a 1:
            // 1111.
            int64_t expected;
        } calls[] = {{"shared", 13}, {"declared", 6}, {"returned", 52}, {"compared", 1111}, {"self", 42}};
        for (const auto &c : calls) {
            int64_t r = -1;
            int8_t ind = -1;
            EXPECT_EQ(p.call(c.method, &r, &ind), 0u) << c.method;
            EXPECT_EQ(ind, 0) << c.method;
            EXPECT_EQ(r, c.expected) << c.method;
        }
        int64_t r = -1;
        int8_t ind = 0;
        // The reference is declared but never given an instance, so the method call through it
        // ends the run with an error.
        EXPECT_EQ(p.call("nullref", &r, &ind), QZED_EXIT_RUNTIME);
        // A run after the error must still work, and gives 13 again because shared creates a new
        // counter.
        EXPECT_EQ(p.call("shared", &r, &ind), 0u);
        EXPECT_EQ(r, 13);
    });
}

// A string passed by value stays the caller's even when the method hands it
// on to a constructor whose parameter is in_out.
TEST(Packages, AConstructorsInOutParameterLeavesAByValueArgumentAlone) {
    onKernelThread([&] {
        Vx4Compiled p;
        ASSERT_EQ(p.compile(R"(
package holder;
   method holder(in_out varchar(10) s); s = 'changed'; end;
   private method byNew(varchar(10) s) returns int;
      declare package holder h;
      h = _new_ holder(s);
      return s = 'changed';
   end;
   private method byDeclare(varchar(10) s) returns int;
      declare package holder h(s);
      return s = 'changed';
   end;
   method t(in_out bigint r);
      declare varchar(10) x;
      x = 'orig';
      r = byNew(x) * 100;
      r = r + byDeclare(x) * 10 + (x = 'orig');
   end;
endpackage;
)"),
                  QZ_OK)
            << p.journal();
        ASSERT_EQ(p.start(), 0u);
        int64_t r = -1;
        int8_t ind = -1;
        EXPECT_EQ(p.call("t", &r, &ind), 0u);
        // The hundreds come from _new_ and the tens from the declaration, each showing that the
        // constructor changed the helper's own s. The units show that x in t still holds 'orig'.
        EXPECT_EQ(r, 111) << "the callee sees its own copy change, the caller's variable stays";
    });
}

// A program repository as the service keeps it: a hash from "qzkiv.<name>"
// (QZChar bytes) to entries holding each package's source.
class Repository {
public:
    // Both extensions are loaded first, because the hash is created through one and the sources
    // through the other. The lengths 5 and 8 are the character counts of the two names.
    Repository() {
        QZHandle *h = vx4Kernel();
        eaa_ = reinterpret_cast<QZExtEaa *>(h->qzExtensionLoad(h, U"qzeaa", 5, nullptr));
        strings_ = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, nullptr));
        QZEaaParms parms{};
        cache_.magic = SF_PROGRAM_CACHE_MAGIC;
        cache_.qzeaaExt = eaa_;
        cache_.qzstringExt = strings_;
        cache_.hash = eaa_->qzeaaCreate(eaa_, &parms, nullptr, U"test repository");
    }
    // The hash goes first since it refers to the entries. The strings go next, while their
    // extension is still loaded, and the extensions are released last.
    ~Repository() {
        cache_.hash->qzeaaDestroy(cache_.hash);
        for (auto &e : entries_) e.source->ops->qzstringDestroy(e.source);
        eaa_->head.Release(&eaa_->head);
        strings_->head.Release(&strings_->head);
    }
    void save(const std::string &name, const std::string &source) {
        // Each char is widened by itself, so sources and names must be plain ASCII.
        std::u32string text(source.begin(), source.end());
        entries_.push_back(SFProgramCacheEntry{SF_PROGRAM_ENTRY_VALID, 1,
                                               strings_->qzstringCreate(strings_, nullptr, text.c_str(),
                                                                        int64_t(text.size()), 0)});
        std::u32string key = U"qzkiv." + std::u32string(name.begin(), name.end());
        // The hash is given this address, so the entry must not move when later ones are added. A
        // deque keeps references valid on push_back; a vector could not be used here.
        SFProgramCacheEntry *e = &entries_.back();
        // The value handed over is the pointer e, passed by its address, and the key length is in
        // bytes: "qzkiv.shapes" is 12 characters times sizeof(QZChar). A failed assertion leaves
        // save but not the calling test.
        ASSERT_EQ(cache_.hash->qzeaaAdd(cache_.hash, &e, key.data(), key.size() * sizeof(QZChar)), QZ_OK);
    }
    SFProgramCache *cache() { return &cache_; }

private:
    QZExtEaa *eaa_ = nullptr;
    QZExtString *strings_ = nullptr;
    SFProgramCache cache_{};
    std::deque<SFProgramCacheEntry> entries_;
};

// Both init and the constructor set scale, so the area shows which ran last.
const char kShapes[] = R"(
package shapes;
   declare double scale;
   method init(); scale = 2; end;
   method shapes(double s); scale = s; end;
   method area(double w, double h) returns double; return w * h * scale; end;
endpackage;
)";

const char kUsesShapes[] = R"(
package geometry;
   method area(double w, double h, in_out double a);
      declare package shapes s(3);
      declare package shapes d;
      d = _new_ shapes(1);
      a = s.area(w, h) + d.area(1, 1);
   end;
endpackage;
)";

TEST(Packages, APackageOfTheRepositoryIsCompiledIntoTheProgram) {
    onKernelThread([&] {
        Repository repo;
        repo.save("shapes", kShapes);
        Vx4Compiled p;
        // The repository has to be set before compile, which is when the name shapes is looked up.
        p.c->programRepository = repo.cache();
        ASSERT_EQ(p.compile(kUsesShapes), QZ_OK) << p.journal();
        ASSERT_EQ(p.start(), 0u);
        double a = 0, w = 2, h = 5;
        int8_t ai = -1, wi = 0, hi = 0;
        EXPECT_EQ(p.call("area", w, &wi, h, &hi, &a, &ai), 0u);
        EXPECT_EQ(ai, 0);
        // The instance s has scale 3 and d has scale 1, so the result is 30 + 1 = 31. If init's 2
        // had stayed in place it would be 20 + 2 = 22.
        EXPECT_DOUBLE_EQ(a, 2 * 5 * 3 + 1);
        // Only the program's own methods are in its method set.
        EXPECT_EQ(p.methods()->count, 3);
    });
}

TEST(Packages, ErrorsOfARepositoryPackageAreReportedWithItsName) {
    Repository repo;
    repo.save("shapes", "package shapes; method area() returns double; return nosuch; end; endpackage;");
    Vx4Compiled p;
    p.c->programRepository = repo.cache();
    EXPECT_NE(p.compile(kUsesShapes), QZ_OK);
    // This must stop the test when it fails, because the first message is read next.
    ASSERT_FALSE(p.messages.empty());
    // The first message has to name both the package and the unknown variable, since the name
    // nosuch does not occur in the source being compiled.
    EXPECT_NE(p.messages[0].text.find("package shapes"), std::string::npos) << p.journal();
    EXPECT_NE(p.messages[0].text.find("nosuch"), std::string::npos) << p.journal();
}

TEST(Packages, PackagesThatUseEachOtherDoNotLoop) {
    Repository repo;
    repo.save("ping", "package ping; method m(); declare package pong o; end; endpackage;");
    repo.save("pong", "package pong; method m(); declare package ping o; end; endpackage;");
    Vx4Compiled p;
    p.c->programRepository = repo.cache();
    // Each package declares an instance of the other, so following the references without a stop
    // would never end. The compile has to return with an error and at least one message.
    EXPECT_NE(p.compile("data _null_; method t(); declare package ping x; end; enddata;"), QZ_OK);
    EXPECT_FALSE(p.messages.empty());
}

} // namespace
