// Chained kernel-string builders: appends, quoting, replace, numbers, and a
// failing string service ending a chain without being called again.
#include "vx4rt_fixture.h"

#include <qzed_qzstr.h>

#include <string>

namespace {

// Builds kernel strings through chains in which each builder takes a string and returns either
// that string or null, so the result has to replace the caller's variable. The first tests use the
// real string service for content and null handling. FailingString then swaps in operations that
// count calls and fail from a chosen one on, to show that a failure destroys the string and that
// the null result carries through the rest of the chain.
std::u32string text(const QZString *s) { return s ? std::u32string(s->text, s->length) : U"<null>"; }

class QZStrTest : public ::testing::Test {
protected:
    Vx4Program program;
    // Each call makes a new string, which the test has to destroy.
    QZString *fresh(const char32_t *t = U"") { return qzed_qzstrdupText(&program.env, nullptr, t); }
};

TEST_F(QZStrTest, AppendsQuotesReplacesAndCounts) {
    QZString *s = qzed_qzstrNew(&program.env, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 0u);
    s = qzed_qzstrcatText(s, U"SELECT ");
    s = qzed_qzstrqqcatText(s, U"a\"b'c");  // only double quotes doubled
    // Twelve characters end just after the opening quote, so "zzz" is cut off.
    s = qzed_qzstrcatTextL(s, U" WHERE x = 'zzz", 12);
    // Single quotes are doubled here, giving it''s. The next steps append a closing quote measured
    // by -1, then nothing for length 0 and nothing for null.
    s = qzed_qzstrqcatText(s, U"it's");
    s = qzed_qzstrcatTextL(s, U"'", -1);
    s = qzed_qzstrcatTextL(s, U"ignored", 0);
    s = qzed_qzstrcatText(s, nullptr);
    s = qzed_qzstrcatInt(s, -5);
    EXPECT_EQ(text(s), U"SELECT a\"\"b'c WHERE x = 'it''s'-5");

    QZString *other = fresh(U"o\"k");
    s = qzed_qzstrcpyText(s, U"");  // empty keeps the content
    EXPECT_EQ(text(s), U"SELECT a\"\"b'c WHERE x = 'it''s'-5");
    // The copy replaces the content with o"k, the quoted append adds o""k, and the null source
    // changes nothing.
    s = qzed_qzstrcpy(s, other);
    s = qzed_qzstrqqcat(s, other);
    s = qzed_qzstrqcat(s, nullptr);
    // Text and length pairs run up to a null pointer, which is cast to the pointer type read from
    // the list. "xyz" with length 2 adds xy.
    s = qzed_qzstrcatTextLVA(s, U"[", 1, U"xyz", 2, U"]", -1, static_cast<const QZChar *>(nullptr));
    s = qzed_qzstrcatVA(s, other, other, static_cast<const QZString *>(nullptr));
    EXPECT_EQ(text(s), U"o\"ko\"\"k[xy]o\"ko\"k");

    const char utf8[] = "\xC3\xA9t\xC3\xA9";  // bytes, measured by the service up to its 0
    s = qzed_qzceicatTextL(s, QZ_CEI_UTF8, utf8, -1);
    // Five UTF-8 bytes become three characters, so the last three are compared.
    EXPECT_EQ(text(s).substr(text(s).size() - 3), U"\u00e9t\u00e9");

    QZString *copy = qzed_qzstrdup(&program.env, nullptr, s);
    EXPECT_EQ(text(copy), text(s));
    EXPECT_EQ(qzed_qzstrdup(&program.env, nullptr, nullptr), nullptr);
    EXPECT_EQ(qzed_qzstrdupText(nullptr, nullptr, U"x"), nullptr);
    // The copies share nothing that is destroyed twice: s, other and copy are three strings, each
    // destroyed once.
    for (QZString *x : {s, other, copy}) x->ops->qzstringDestroy(x);
}

TEST_F(QZStrTest, NullPassesThroughEveryRoutine) {
    EXPECT_EQ(qzed_qzstrcatText(nullptr, U"x"), nullptr);
    EXPECT_EQ(qzed_qzstrqcatText(nullptr, U"'"), nullptr);
    EXPECT_EQ(qzed_qzstrqqcatText(nullptr, U"\""), nullptr);
    EXPECT_EQ(qzed_qzstrcpyText(nullptr, U"x"), nullptr);
    EXPECT_EQ(qzed_qzstrcatInt(nullptr, 7), nullptr);
    // A NULL list head reads none of its arguments.
    EXPECT_EQ(qzed_qzstrcatTextLVA(nullptr), nullptr);
    EXPECT_EQ(qzed_qzstrcatVA(nullptr), nullptr);
}

// A string whose service fails from the Nth operation on, counting calls.
struct FailingString {
    // Must stay the first member, because of() casts the string pointer back to FailingString.
    QZString s{};
    QZStringOps ops{};
    int calls = 0, failAt = 0, destroyed = 0;

    static FailingString *of(QZString *s) { return reinterpret_cast<FailingString *>(s); }
    static QZStatus put(QZString *s, const void *, int64_t, int64_t) {
        FailingString *f = of(s);
        // The count is raised before the test, so failAt 2 lets the first call pass and fails the
        // second and every later one.
        return ++f->calls >= f->failAt ? QZ_E_NOMEM : QZ_OK;
    }
    static QZStatus destroy(QZString *s) {
        // Just counts: the object lives on the test's stack, and its counters are read after the
        // builder has destroyed it.
        ++of(s)->destroyed;
        return QZ_OK;
    }
    explicit FailingString(int at) : failAt(at) {
        ops.qzstringAppend = put;
        ops.qzstringSet = put;
        ops.qzstringDestroy = destroy;
        s.ops = &ops;
    }
};

TEST_F(QZStrTest, AFailureDestroysTheStringAndEndsTheChain) {
    struct Case {
        const char *what;
        QZString *(*step)(QZString *);
        int failAt, callsExpected;
    };
    // Each case gives the call that fails and the calls expected. Quoting a'b takes three
    // operations, while text without quotes goes in one, so failAt 9 is not reached there. The
    // list fails on its second item and never tries the third.
    const Case cases[] = {
        {"append", [](QZString *s) { return qzed_qzstrcatText(s, U"abc"); }, 1, 1},
        {"set", [](QZString *s) { return qzed_qzstrcpyText(s, U"abc"); }, 1, 1},
        {"quote without quotes is one append", [](QZString *s) { return qzed_qzstrqcatText(s, U"abc"); }, 9, 1},
        {"quote per character", [](QZString *s) { return qzed_qzstrqcatText(s, U"a'b"); }, 3, 3},
        {"list stops at the failure",
         [](QZString *s) {
             return qzed_qzstrcatTextLVA(s, U"a", 1, U"b", 1, U"c", 1, static_cast<const QZChar *>(nullptr));
         },
         2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FailingString f(c.failAt);
        QZString *r = c.step(&f.s);
        EXPECT_EQ(f.calls, c.callsExpected);
        // A failing call within the expected number means the builder failed; otherwise the same
        // string must come back undestroyed.
        if (c.failAt <= c.callsExpected) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(f.destroyed, 1);
            // The rest of a chain never reaches the service again.
            EXPECT_EQ(qzed_qzstrcatText(qzed_qzstrcatInt(r, 3), U"x"), nullptr);
            EXPECT_EQ(f.calls, c.callsExpected);
        } else {
            EXPECT_EQ(r, &f.s);
            EXPECT_EQ(f.destroyed, 0);
        }
    }
}

}  // namespace
