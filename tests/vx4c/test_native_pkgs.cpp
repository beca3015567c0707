// The compiler's native packages hash, hiter, logger and http, called exactly
// as generated code calls them: a child block per instance on the package's
// table, the constructor, pushes, lookups and calls through the run time's
// native-call interface, and "_free_" at the end.
#include "http_server.h"
#include "native_packages.h"
#include "vx4s_ops.h"

#include <qzext_cg.h>
#include <qzmk_test.h>
#include <sf_status.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

// A by-value argument: its push kind (I int, J bigint, F double, X string)
// and value.
struct Arg {
    char kind = 'I';
    int64_t num = 0;
    double real = 0;
    std::u32string text;
    bool null = false;
    int32_t cei = kQZChar;  // the encoding of a text argument's string
};
Arg make(char kind, int64_t num = 0, double real = 0, std::u32string text = {}, bool null = false) {
    Arg a;
    a.kind = kind;
    a.num = num;
    a.real = real;
    a.text = std::move(text);
    a.null = null;
    return a;
}
Arg I(int32_t v) { return make('I', v); }
Arg J(int64_t v) { return make('J', v); }
Arg F(double v) { return make('F', 0, v); }
Arg X(std::u32string v) { return make('X', 0, 0, std::move(v)); }
Arg NullOf(char kind) { return make(kind, 0, 0, {}, true); }
Arg XIn(int32_t cei, std::u32string v) {
    Arg a = X(std::move(v));
    a.cei = cei;
    return a;
}

// A variable an in_out argument points at.
struct Var {
    char kind = 'I';
    int32_t i = 0;
    int64_t j = 0;
    double f = 0;
    int8_t ind = 0;
    _VX4String s{};
    bool made = false;
};

// One parameter of a call: by value, in_out, or a package reference.
struct Param {
    const Arg *arg = nullptr;
    Var *var = nullptr;
    QZEDSC_OBJ_EXEC *ref = nullptr;
    bool isRef = false;
};
Param In(const Arg &a) { return Param{&a}; }
Param Out(Var &v) { return Param{nullptr, &v}; }
Param Pkg(QZEDSC_OBJ_EXEC *r) { return Param{nullptr, nullptr, r, true}; }

std::string utf8(const std::u32string &t) { return enc(kUtf8, t); }

// Code points of UTF-8 text of one- and two-byte characters.
std::u32string decode(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            i += 1;
        } else {
            out.push_back(char32_t(((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            i += 2;
        }
    }
    return out;
}

// Strings of the tests hold 32767 characters of 4 bytes (lengths are bytes).
constexpr int64_t kRoom = 32767 * 4;

class NativePkgs : public ::testing::Test {
protected:
    struct Inst {
        QZEDSC_EXEC block{};
        QZEDSC_OBJ_EXEC ref{};
        DniCall *call = nullptr;
    };

    Vx4StringWorld world;
    QZExtCg *cg = nullptr;
    std::vector<DniMethodTable *> tables;
    std::vector<std::unique_ptr<Inst>> insts;
    std::deque<Var> vars;
    std::deque<_VX4String> temps;

    void SetUp() override {
        QZHandle *h = vx4Kernel();
        cg = reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", 4, nullptr));
        ASSERT_NE(cg, nullptr);
        world.program.env.codegenFactory = cg;
    }
    void TearDown() override {
        for (auto &i : insts) qzed_dnifree(i->call);
        releaseTables();
        for (Var &v : vars)
            if (v.made) v.s.strategy->destroy(&v.s, 0);
        world.program.env.codegenFactory = nullptr;
        if (cg != nullptr) cg->head.Release(&cg->head);
    }
    void releaseTables() {
        for (DniMethodTable *t : tables) vx4NativeTableRelease(t);
        tables.clear();
    }

    DniMethodTable *table(const char *kind, const char *className = nullptr) {
        DniMethodTable *t = vx4NativeTable(vx4Kernel(), &world.program.env, world.program.env.pool, kind, className);
        EXPECT_NE(t, nullptr) << kind;
        if (t != nullptr) tables.push_back(t);
        return t;
    }

    // An instance block on the table, as generated code makes one.
    Inst &make(DniMethodTable *t) {
        insts.push_back(std::make_unique<Inst>());
        Inst &i = *insts.back();
        qzed_initexec(&world.root.block, &i.block, &world.program.env, t, nullptr);
        i.block.pool = world.root.block.pool;
        i.ref.instance = &i.block;
        i.ref.refCount = 1;
        i.ref.env = &world.program.env;
        i.call = qzed_dnicall(&i.block);
        EXPECT_NE(i.call, nullptr);
        return i;
    }
    // Made and built by its constructor (named like the kind).
    Inst &build(DniMethodTable *t, const char32_t *ctor, std::vector<Param> args = {}) {
        Inst &i = make(t);
        callVoid(i, ctor, args);
        return i;
    }

    Var &var(char kind) {
        vars.emplace_back();
        Var &v = vars.back();
        v.kind = kind;
        if (kind == 'X') {
            v.s = makeStr(world, kQZChar, VX4S_F_VARYING, kRoom);
            v.made = true;
        }
        return v;
    }

    _VX4String *tempString(const std::u32string &text, bool null, int32_t cei = kQZChar) {
        temps.push_back(makeStr(world, cei, VX4S_F_VARYING, kRoom));
        _VX4String *s = &temps.back();
        if (!null) {
            EXPECT_EQ(s->strategy->qzcharToStr(text.data(), int64_t(text.size()), s), 0u);
        }
        return s;
    }

    void push(DniCall *c, const Param &p) {
        if (p.isRef) {
            qzed_dni_pkg_arg(c, p.ref);
        } else if (p.arg != nullptr) {
            const Arg &a = *p.arg;
            const int8_t ind = a.null ? -1 : 0;
            switch (a.kind) {
            case 'I': qzed_dni_int_arg(c, int32_t(a.num), ind); break;
            case 'J': qzed_dni_bigint_arg(c, a.num, ind); break;
            case 'F': qzed_dni_double_arg(c, a.real, ind); break;
            default: qzed_dni_vx4string_arg(c, tempString(a.text, a.null, a.cei)); break;
            }
        } else {
            Var &v = *p.var;
            switch (v.kind) {
            case 'I': qzed_dni_int_arg_inout(c, &v.i, &v.ind); break;
            case 'J': qzed_dni_bigint_arg_inout(c, &v.j, &v.ind); break;
            case 'F': qzed_dni_double_arg_inout(c, &v.f, &v.ind); break;
            default: qzed_dni_vx4string_arg_inout(c, &v.s); break;
            }
        }
    }
    void pushAll(Inst &i, const std::vector<Param> &args) {
        for (const Param &p : args) push(i.call, p);
    }
    void done(Inst &i) {
        qzed_dni_clear(i.call);
        for (auto &s : temps) s.strategy->destroy(&s, 0);
        temps.clear();
    }

    void callVoid(Inst &i, const char32_t *name, const std::vector<Param> &args = {}) {
        pushAll(i, args);
        int32_t m = qzed_dni_get_void_method(i.call, name);
        EXPECT_GE(m, 0) << "no method " << utf8(name);
        if (m >= 0) {
            EXPECT_EQ(qzed_dni_call_void_method(i.call, m), 0);
        }
        done(i);
    }
    int32_t callInt(Inst &i, const char32_t *name, const std::vector<Param> &args = {}) {
        pushAll(i, args);
        int32_t r = INT32_MIN;
        int8_t ind = -1;
        int32_t m = qzed_dni_get_int_method(i.call, name);
        EXPECT_GE(m, 0) << "no method " << utf8(name);
        if (m >= 0) {
            EXPECT_EQ(qzed_dni_call_int_method(i.call, m, &r, &ind), 0);
        }
        EXPECT_EQ(ind, 0);
        done(i);
        return r;
    }
    int64_t callBig(Inst &i, const char32_t *name) {
        int64_t r = INT64_MIN;
        int8_t ind = -1;
        int32_t m = qzed_dni_get_bigint_method(i.call, name);
        EXPECT_GE(m, 0);
        if (m >= 0) {
            EXPECT_EQ(qzed_dni_call_bigint_method(i.call, m, &r, &ind), 0);
        }
        done(i);
        return r;
    }
    // A string result, "null" for null.
    std::string callText(Inst &i, const char32_t *name) {
        _VX4String *r = tempString(U"", true);
        int32_t m = qzed_dni_get_vx4string_method(i.call, name);
        EXPECT_GE(m, 0);
        if (m >= 0) {
            EXPECT_EQ(qzed_dni_call_vx4string_method(i.call, m, r), 0);
        }
        std::string out = textOf(*r);
        done(i);
        return out;
    }

    static std::string textOf(const _VX4String &s) {
        if (s.curlen < 0) return "null";
        std::u32string t(static_cast<const char32_t *>(s.s), size_t(s.curlen / 4));
        return utf8(t);
    }
    // A variable's value as text: "null", the text, or the number.
    static std::string show(const Var &v) {
        if (v.kind == 'X') return textOf(v.s);
        if (v.ind < 0) return "null";
        char buf[40];
        if (v.kind == 'I') std::snprintf(buf, sizeof buf, "%d", v.i);
        else if (v.kind == 'J') std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.j));
        else std::snprintf(buf, sizeof buf, "%.17g", v.f);
        return buf;
    }
};

// ---- hash ---------------------------------------------------------------------

TEST_F(NativePkgs, HashStoresEveryKeyAndValueKindAndConvertsOnGet) {
    Inst &h = build(table("hash"), U"hash");
    struct Case {
        const char *what;
        Arg putKey, value, getKey;
        char target;
        const char *expect;
    } cases[] = {
        {"3 and 3.0 are one key", I(3), X(U"three"), F(3.0), 'X', "three"},
        {"trailing blanks of a text key do not count", X(U"ab"), I(7), X(U"ab  "), 'I', "7"},
        {"bigint key, double value as text", J(9000000000), F(2.5), J(9000000000), 'X', "2.5"},
        {"fractional key", F(-0.5), J(9000000000), F(-0.5), 'J', "9000000000"},
        {"text value read as int", X(U"n"), X(U"42"), X(U"n"), 'I', "42"},
        {"text value read as double", X(U"t"), X(U" 1.5e3 "), X(U"t"), 'F', "1500"},
        {"text that is no number reads as null", X(U"bad"), X(U"x1"), X(U"bad"), 'F', "null"},
        {"a fraction into an int is cut toward zero", I(1), F(-3.9), I(1), 'I', "-3"},
        {"out of an int's range reads as null", I(2), J(5000000000), I(2), 'I', "null"},
        {"a null value is stored as null", I(4), NullOf('I'), I(4), 'X', "null"},
        {"negative number as text", X(U"k"), I(-12), X(U"k"), 'X', "-12"},
        {"shortest exact text of a double", F(0.1), F(0.1), F(0.1), 'X', "0.1"},
        {"text keys and values beyond ASCII", X(U"Gr\u00FC\u00DFe"), X(U"\u00FCn\u00EF"), X(U"Gr\u00FC\u00DFe"), 'X',
         "\xC3\xBCn\xC3\xAF"},
        {"the same number pushed as int and bigint", J(77), I(1), I(77), 'J', "1"},
        // Integer keys with number values, each kind of target.
        {"int key, int value", I(5), I(50), I(5), 'I', "50"},
        {"bigint key found by an int", J(6), J(-9000000000), I(6), 'J', "-9000000000"},
        {"int value into a double", I(8), I(3), J(8), 'F', "3"},
        {"double value into an int, cut toward zero", J(10), F(7.9), I(10), 'I', "7"},
        {"double value into a double", I(11), F(2.25), I(11), 'F', "2.25"},
        {"bigint value out of an int's range", I(12), J(int64_t(1) << 40), J(12), 'I', "null"},
        {"null double value", I(13), NullOf('F'), I(13), 'F', "null"},
        {"int key found by an integral double", I(14), X(U"fourteen"), F(14.0), 'X', "fourteen"},
        {"negative int key, its value as text", I(-15), I(-1), J(-15), 'X', "-1"},
        {"the largest bigint key", J(INT64_MAX), I(1), J(INT64_MAX), 'I', "1"},
        {"the smallest int key", I(INT32_MIN), J(2), I(INT32_MIN), 'J', "2"},
        {"a value put again replaces the old", I(5), I(52), J(5), 'I', "52"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        callVoid(h, U"put", {In(c.putKey), In(c.value)});
        Var &v = var(c.target);
        EXPECT_EQ(callInt(h, U"get", {In(c.getKey), Out(v)}), 0);
        EXPECT_EQ(show(v), c.expect);
    }
    EXPECT_EQ(callBig(h, U"count"), 25);

    // Not found: 1, the variable unchanged.
    Var &kept = var('I');
    kept.i = 77;
    EXPECT_EQ(callInt(h, U"get", {In(I(99)), Out(kept)}), 1);
    EXPECT_EQ(show(kept), "77");

    // Null and missing keys are never stored.
    const Arg nullText = NullOf('X'), nullInt = NullOf('I'), missing = F(std::nan("")), v = X(U"v");
    for (const Arg *k : {&nullText, &nullInt, &missing}) {
        SCOPED_TRACE(k->kind);
        callVoid(h, U"put", {In(*k), In(v)});
        Var &out = var('X');
        EXPECT_EQ(callInt(h, U"get", {In(*k), Out(out)}), 1);
        EXPECT_EQ(callInt(h, U"contains", {In(*k)}), 0);
        EXPECT_EQ(callInt(h, U"remove", {In(*k)}), 1);
    }
    EXPECT_EQ(callBig(h, U"count"), 25);
}

TEST_F(NativePkgs, HashContainsRemoveCountAndClear) {
    Inst &h = build(table("hash"), U"hash");
    callVoid(h, U"put", {In(I(1)), In(I(10))});
    callVoid(h, U"put", {In(X(U"1")), In(I(20))});  // the text "1" is not the number 1
    struct Step {
        const char32_t *method;
        Arg key;
        int32_t expect;
        int64_t count;  // after the step
    } steps[] = {
        {U"contains", F(1.0), 1, 2},    {U"contains", X(U"1 "), 1, 2}, {U"contains", X(U"2"), 0, 2},
        {U"contains", J(1), 1, 2},      {U"remove", I(1), 0, 1},       {U"remove", I(1), 1, 1},
        {U"contains", F(1.0), 0, 1},    {U"remove", X(U"1"), 0, 0},    {U"remove", X(U"1"), 1, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(utf8(s.method));
        EXPECT_EQ(callInt(h, s.method, {In(s.key)}), s.expect);
        EXPECT_EQ(callBig(h, U"count"), s.count);
    }
    for (int k = 0; k < 50; ++k) callVoid(h, U"put", {In(I(k)), In(X(U"v"))});
    EXPECT_EQ(callBig(h, U"count"), 50);
    callVoid(h, U"clear");
    EXPECT_EQ(callBig(h, U"count"), 0);
    EXPECT_EQ(callInt(h, U"contains", {In(I(3))}), 0);
}

// Text keys and values are their characters, whatever the encoding of the
// string that carried them: a key put from one encoding is found from every
// other, at every length up to 32767 characters, and its value comes back
// whole.
TEST_F(NativePkgs, HashTextKeysAreTheSameInEveryEncodingAndAtFullLength) {
    Inst &h = build(table("hash"), U"hash");
    const std::u32string full(32767, U'x');
    std::u32string accented;
    while (accented.size() < 32767) accented += U"Gr\u00FC\u00DFe ";
    accented.resize(32766);
    accented += U'\u00FF';
    const std::u32string keys[] = {U"", U"a", U"Gr\u00FC\u00DFe", U"\u00FFa", full, accented};
    const int32_t ceis[] = {kLatin1, kUtf8, kQZChar};
    for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k)
        for (int32_t putCei : ceis) {
            SCOPED_TRACE(testing::Message() << "key " << k << " put from " << putCei);
            callVoid(h, U"hash");  // built again: empty
            callVoid(h, U"put", {In(XIn(putCei, keys[k])), In(XIn(putCei, keys[k]))});
            for (int32_t getCei : ceis) {
                Var &v = var('X');
                EXPECT_EQ(callInt(h, U"get", {In(XIn(getCei, keys[k] + U"  ")), Out(v)}), 0) << getCei;
                EXPECT_EQ(show(v), utf8(keys[k])) << getCei;
            }
            // One character less or more is another key.
            if (!keys[k].empty()) {
                EXPECT_EQ(callInt(h, U"contains", {In(X(keys[k].substr(0, keys[k].size() - 1)))}), 0);
            }
            if (keys[k].size() < 32767) {
                EXPECT_EQ(callInt(h, U"contains", {In(X(keys[k] + U"y"))}), 0);
            }
            EXPECT_EQ(callBig(h, U"count"), 1);
        }
}

// The hash against an ordered model through a long run of puts, replacements,
// removals and lookups over number and text keys, counters and widely spread
// numbers alike: the index grows, removed entries are dropped, and walks in
// both directions (some of them while the map changes under them) see what
// the model holds.
TEST_F(NativePkgs, HashAgreesWithAnOrderedModelThroughGrowthRemovalAndWalks) {
    struct MKey {
        bool text = false;
        long double num = 0;
        std::u32string s;
        std::string shown;
        bool operator<(const MKey &o) const {
            if (text != o.text) return !text;
            return text ? s < o.s : num < o.num;
        }
    };
    std::map<MKey, int64_t> model;
    Inst &h = build(table("hash"), U"hash");
    Inst &it = build(table("hiter"), U"hiter", {Pkg(&h.ref)});
    uint64_t seed = 12345;
    auto rnd = [&seed](uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    // A key of one of five shapes: a counter, a spread bigint, a fraction,
    // an ASCII text and a text beyond ASCII.
    auto keyOf = [&](uint64_t shape, int64_t i, Arg *arg) {
        MKey k;
        char buf[40];
        switch (shape) {
        case 0: *arg = I(int32_t(i)); k.num = i; break;
        case 1: *arg = J(i * 1024); k.num = i * 1024; break;
        case 2: *arg = F(double(i) + 0.5); k.num = (long double)i + 0.5L; break;
        case 3: *arg = X(U"k" + std::u32string(size_t((i % 7 + 7) % 7), U'-') + decode(std::to_string(i))); break;
        default: *arg = X(U"\u00FC" + decode(std::to_string(i))); break;
        }
        if (shape >= 3) {
            k.text = true;
            k.s = arg->text;
            k.shown = utf8(k.s);
        } else {
            if (shape == 2) std::snprintf(buf, sizeof buf, "%.1f", double(k.num));
            else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(k.num));
            k.shown = buf;
        }
        return k;
    };
    auto randomKey = [&](Arg *arg) {
        const uint64_t shape = rnd(5);
        const int64_t i = shape == 0 ? int64_t(rnd(3000)) - 300 : int64_t(rnd(600)) - 100;
        return keyOf(shape, i, arg);
    };
    auto step = [&](const char32_t *name, std::string *key, int64_t *value) {
        Var &k = var('X');
        Var &v = var('J');
        const int32_t r = callInt(it, name, {Out(k), Out(v)});
        *key = show(k);
        *value = v.j;
        return r;
    };
    // A whole walk one way against the model.
    auto walkAll = [&](bool forward) {
        std::vector<std::pair<std::string, int64_t>> seen, want;
        std::string key;
        int64_t value = 0;
        for (int32_t r = step(forward ? U"first" : U"last", &key, &value); r == 0 && seen.size() <= model.size();
             r = step(forward ? U"next" : U"prev", &key, &value))
            seen.emplace_back(key, value);
        for (const auto &kv : model) want.emplace_back(kv.first.shown, kv.second);
        if (!forward) std::reverse(want.begin(), want.end());
        EXPECT_EQ(seen, want);
    };

    for (int64_t op = 0; op < 6000; ++op) {
        Arg arg;
        const MKey k = randomKey(&arg);
        const uint64_t what = rnd(10);
        if (what < 6) {
            callVoid(h, U"put", {In(arg), In(J(op))});
            model[k] = op;
        } else if (what < 8) {
            EXPECT_EQ(callInt(h, U"remove", {In(arg)}), model.erase(k) == 1 ? 0 : 1) << k.shown;
        } else {
            Var &v = var('J');
            const auto m = model.find(k);
            EXPECT_EQ(callInt(h, U"get", {In(arg), Out(v)}), m != model.end() ? 0 : 1) << k.shown;
            if (m != model.end()) {
                EXPECT_EQ(v.j, m->second) << k.shown;
            }
        }
        if (op % 1500 == 1499) {
            SCOPED_TRACE(op);
            EXPECT_EQ(callBig(h, U"count"), int64_t(model.size()));
            walkAll(true);
            walkAll(false);
        }
    }

    auto argOf = [](const MKey &k) {
        if (k.text) return X(k.s);
        if (k.num != (long double)(int64_t)k.num) return F(double(k.num));
        return J(int64_t(k.num));
    };
    // Removes two keys of every three.
    auto thin = [&] {
        size_t at = 0;
        for (auto m = model.begin(); m != model.end();) {
            if (at++ % 3 == 0) {
                ++m;
                continue;
            }
            EXPECT_EQ(callInt(h, U"remove", {In(argOf(m->first))}), 0) << m->first.shown;
            m = model.erase(m);
        }
    };
    auto putRandom = [&](int64_t value) {
        Arg arg;
        const MKey k = keyOf(rnd(5), int64_t(rnd(6000)) - 1000, &arg);
        callVoid(h, U"put", {In(arg), In(J(value))});
        model[k] = value;
    };

    // Most keys removed: the rest still walk in order.
    thin();
    thin();
    walkAll(true);

    // A walk that removes each key it answers while keys are put anywhere,
    // ahead of it (seen later) and behind it (never seen), and now and then
    // most keys go at once.
    std::string key;
    int64_t value = 0;
    MKey last;
    int32_t r = step(U"first", &key, &value);
    for (int64_t n = 0; r == 0 && n < 5000; ++n) {
        const auto want = n > 0 ? model.upper_bound(last) : model.begin();
        ASSERT_NE(want, model.end()) << key;
        EXPECT_EQ(key, want->first.shown) << n;
        EXPECT_EQ(value, want->second) << n;
        last = want->first;
        EXPECT_EQ(callInt(h, U"remove", {In(argOf(last))}), 0);
        model.erase(last);
        if (n < 600) {
            putRandom(n);
            putRandom(-n);
        }
        if (n % 150 == 149) {
            thin();
            for (int k = 0; k < 3; ++k) putRandom(1000000 + n);
        }
        r = step(U"next", &key, &value);
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(model.upper_bound(last), model.end());
    EXPECT_EQ(callBig(h, U"count"), int64_t(model.size()));
    walkAll(false);  // what was put behind the walk
}

// Integer keys 1 to n sit in a dense part of the index while more than half
// of them are present, the others in the hashed index; a key moves between
// the two as the map grows, thins out and is cleared. Against a model
// through all of it: counters past several doublings, keys at the int and
// bigint limits and around the dense part's ends, integral doubles, values
// of every kind replaced by one another, removals, walks both ways.
TEST_F(NativePkgs, HashIntegerKeysAgreeWithAModelInTheDensePartAndOutOfIt) {
    struct NKey {
        int64_t i = 0;
        bool half = false;  // i + 0.5
        bool operator<(const NKey &o) const { return i != o.i ? i < o.i : half < o.half; }
    };
    std::map<NKey, std::string> model;  // the value as a text target shows it
    Inst &h = build(table("hash"), U"hash");
    Inst &it = build(table("hiter"), U"hiter", {Pkg(&h.ref)});
    Var &text = var('X');
    Var &big = var('J');
    Var &keyText = var('X');
    uint64_t seed = 99;
    auto rnd = [&seed](uint64_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (seed >> 33) % n;
    };
    auto shownKey = [](const NKey &k) {
        char buf[40];
        if (k.half) std::snprintf(buf, sizeof buf, "%.1f", double(k.i) + 0.5);
        else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(k.i));
        return std::string(buf);
    };
    // The key pushed as an int where it fits, else a bigint, and now and
    // then as the double of the same value.
    auto argOf = [&](const NKey &k) {
        if (k.half) return F(double(k.i) + 0.5);
        if (rnd(8) == 0 && k.i > -(int64_t(1) << 53) && k.i < (int64_t(1) << 53)) return F(double(k.i));
        return k.i >= INT32_MIN && k.i <= INT32_MAX ? I(int32_t(k.i)) : J(k.i);
    };
    // A value of one of five kinds, and how a text target shows it.
    auto valueOf = [&](int64_t n, std::string *shown) {
        switch (rnd(5)) {
        case 0: *shown = std::to_string(int32_t(n)); return I(int32_t(n));
        case 1: *shown = std::to_string(n * 3000000000ll); return J(n * 3000000000ll);
        case 2: *shown = std::to_string(n) + ".25"; return F(double(n) + 0.25);
        case 3: *shown = "v" + std::to_string(n); return X(decode(*shown));
        default: *shown = "null"; return NullOf(rnd(2) == 0 ? 'I' : 'X');
        }
    };
    auto put = [&](const NKey &k, int64_t n) {  // n from 0 to 100000
        std::string shown;
        const Arg v = valueOf(n, &shown);
        callVoid(h, U"put", {In(argOf(k)), In(v)});
        model[k] = shown;
    };
    auto putNumber = [&](const NKey &k, int32_t n) {
        callVoid(h, U"put", {In(argOf(k)), In(I(n))});
        model[k] = std::to_string(n);
    };
    auto remove = [&](const NKey &k) {
        EXPECT_EQ(callInt(h, U"remove", {In(argOf(k))}), model.erase(k) == 1 ? 0 : 1) << shownKey(k);
    };
    // Every key of the model read back, plus the given absent ones.
    auto checkAll = [&](const std::vector<NKey> &absent) {
        EXPECT_EQ(callBig(h, U"count"), int64_t(model.size()));
        for (const auto &kv : model) {
            text.s.strategy->qzcharToStr(U"unchanged", 9, &text.s);
            ASSERT_EQ(callInt(h, U"get", {In(argOf(kv.first)), Out(text)}), 0) << shownKey(kv.first);
            ASSERT_EQ(show(text), kv.second) << shownKey(kv.first);
        }
        for (const NKey &k : absent) {
            ASSERT_EQ(model.count(k), 0u);
            big.j = 77;
            big.ind = 0;
            EXPECT_EQ(callInt(h, U"get", {In(argOf(k)), Out(big)}), 1) << shownKey(k);
            EXPECT_EQ(callInt(h, U"contains", {In(argOf(k))}), 0) << shownKey(k);
            EXPECT_EQ(show(big), "77") << shownKey(k);
        }
    };
    auto walkAll = [&](bool forward) {
        std::vector<std::string> seen, want;
        for (int32_t r = callInt(it, forward ? U"first" : U"last", {Out(keyText), Out(text)});
             r == 0 && seen.size() <= model.size(); r = callInt(it, forward ? U"next" : U"prev", {Out(keyText), Out(text)}))
            seen.push_back(show(keyText) + "=" + show(text));
        for (const auto &kv : model) want.push_back(shownKey(kv.first) + "=" + kv.second);
        if (!forward) std::reverse(want.begin(), want.end());
        EXPECT_EQ(seen, want);
    };
    auto key = [](int64_t i) { return NKey{i, false}; };

    // A counter past several doublings, its numbers then replaced by every
    // kind of value, and some of those by numbers again.
    for (int32_t i = 1; i <= 40000; ++i) putNumber(key(i), 2 * i);
    checkAll({key(0), key(-1), key(40001), key(65536), key(65537), NKey{1, true}});
    for (int64_t i = 1; i <= 40000; i += 3) put(key(i), i);
    for (int64_t i = 1; i <= 40000; i += 12) putNumber(key(i), int32_t(-i));
    checkAll({});
    walkAll(true);
    walkAll(false);

    // Thinned to a third, then other counters beyond it and keys at the limits.
    for (int64_t i = 1; i <= 40000; ++i)
        if (i % 3 != 0) remove(key(i));
    for (int64_t i = 60000; i > 50000; --i) put(key(i), i);
    const int64_t limits[] = {0,         -1,        INT32_MIN, INT32_MAX, int64_t(INT32_MAX) + 1, INT64_MAX,
                              INT64_MIN, 1 << 30,   (1 << 30) + 1, 65536, 65537,            131072};
    for (size_t i = 0; i < sizeof limits / sizeof limits[0]; ++i) put(key(limits[i]), int64_t(i));
    put(NKey{7, true}, 7);
    // The text "3" is a key of its own beside the number 3.
    callVoid(h, U"put", {In(X(U"3")), In(X(U"text"))});
    EXPECT_EQ(callInt(h, U"get", {In(X(U"3")), Out(text)}), 0);
    EXPECT_EQ(show(text), "text");
    EXPECT_EQ(callInt(h, U"remove", {In(X(U"3"))}), 0);
    checkAll({key(1), key(2), key(40001), key(49999), key(60001), key(int64_t(INT32_MAX) - 1), NKey{8, true}});
    walkAll(true);

    // Mixed puts, removals and lookups over small and spread keys.
    for (int64_t op = 0; op < 20000; ++op) {
        const uint64_t what = rnd(10);
        NKey k = key(int64_t(rnd(5000)) - 20);
        if (rnd(10) == 0) k.half = true;
        if (rnd(20) == 0) k = key(limits[rnd(sizeof limits / sizeof limits[0])]);
        if (what < 5) {
            put(k, op);
        } else if (what < 8) {
            remove(k);
        } else {
            const auto m = model.find(k);
            text.s.strategy->qzcharToStr(U"unchanged", 9, &text.s);
            EXPECT_EQ(callInt(h, U"get", {In(argOf(k)), Out(text)}), m != model.end() ? 0 : 1) << shownKey(k);
            EXPECT_EQ(show(text), m != model.end() ? m->second : "unchanged") << shownKey(k);
        }
        if (op % 5000 == 4999) {
            SCOPED_TRACE(op);
            checkAll({});
            walkAll(op % 10000 == 4999);
        }
    }

    // Cleared, then a counter put backwards: the index first, then the dense part.
    callVoid(h, U"clear");
    model.clear();
    checkAll({key(1), key(3000)});
    for (int32_t i = 3000; i >= 1; --i) putNumber(key(i), i);
    checkAll({key(0), key(3001)});
    walkAll(false);
}

// A walk keeps its place while the keys around it move between the dense
// part and the entries: each step removes the key it answered, and now and
// then the counter ahead is thinned and keys far off are put (the dense part
// shrinks, its keys become entries with their values, texts included) or the
// counter is filled again (they move back). Numbers that fall between and
// beyond the counter's keys, and texts after them, are walked through too.
TEST_F(NativePkgs, AWalkKeepsItsPlaceWhileKeysMoveBetweenTheDensePartAndTheRest) {
    struct Case {
        bool forward;
        int64_t n;  // the counter's keys 1 to n
    };
    for (const Case c : {Case{true, 3000}, Case{false, 3000}, Case{true, 40}, Case{false, 40}}) {
        SCOPED_TRACE(std::string(c.forward ? "forward " : "backward ") + std::to_string(c.n));
        // Keys as the iterator shows them, ordered as the map orders them:
        // numbers by value, then texts.
        struct K {
            bool text = false;
            double num = 0;
            std::string s;
            bool operator<(const K &o) const {
                if (text != o.text) return !text;
                return text ? s < o.s : num < o.num;
            }
        };
        std::map<K, std::string> model;
        Inst &h = build(table("hash"), U"hash");
        Inst &it = build(table("hiter"), U"hiter", {Pkg(&h.ref)});
        Var &keyText = var('X');
        Var &text = var('X');
        auto shownOf = [](const K &k) {
            if (k.text) return k.s;
            char buf[64];
            std::snprintf(buf, sizeof buf, k.num == std::trunc(k.num) ? "%.0f" : "%.1f", k.num);
            return std::string(buf);
        };
        auto argOf = [](const K &k) {
            if (k.text) return X(decode(k.s));
            if (k.num == std::trunc(k.num)) return J(int64_t(k.num));
            return F(k.num);
        };
        uint64_t at = 0;
        auto put = [&](const K &k) {  // every kind of value
            std::string shown;
            Arg v;
            switch (at++ % 4) {
            case 0: shown = "t" + std::to_string(at); v = X(decode(shown)); break;
            case 1: shown = std::to_string(at); v = J(int64_t(at)); break;
            case 2: shown = std::to_string(at) + ".5"; v = F(double(at) + 0.5); break;
            default: shown = "null"; v = NullOf('X'); break;
            }
            callVoid(h, U"put", {In(argOf(k)), In(v)});
            model[k] = shown;
        };
        auto num = [](double d) { return K{false, d, {}}; };
        for (int64_t i = 1; i <= c.n; ++i) put(num(double(i)));
        for (double d : {-5.0, 0.5, 1.5, double(c.n) / 2 + 0.5, double(c.n) + 0.5, double(c.n) + 1, 1e18, 5e9 + 0.5})
            put(num(d));
        put(K{true, 0, "a"});
        put(K{true, 0, "7"});

        K last;
        std::string key, value;
        auto step = [&](const char32_t *name) {
            const int32_t r = callInt(it, name, {Out(keyText), Out(text)});
            key = show(keyText);
            value = show(text);
            return r;
        };
        int32_t r = step(c.forward ? U"first" : U"last");
        for (int64_t n = 0; r == 0 && n < 20000; ++n) {
            auto want = model.end();
            if (n == 0) {
                want = c.forward ? model.begin() : std::prev(model.end());
            } else if (c.forward) {
                want = model.upper_bound(last);
            } else {
                want = model.lower_bound(last);
                want = want == model.begin() ? model.end() : std::prev(want);
            }
            ASSERT_NE(want, model.end()) << key;
            ASSERT_EQ(key, shownOf(want->first)) << n;
            EXPECT_EQ(value, want->second) << n;
            last = want->first;
            EXPECT_EQ(callInt(h, U"remove", {In(argOf(last))}), 0) << key;
            model.erase(last);
            if (n % 97 == 50) {
                // Two keys of three of the counter gone, then keys far off:
                // the next rehash finds the counter too thin to stay dense.
                for (int64_t i = 1; i <= c.n; ++i) {
                    if (i % 3 == 0) continue;
                    const auto m = model.find(num(double(i)));
                    if (m == model.end()) continue;
                    EXPECT_EQ(callInt(h, U"remove", {In(J(i))}), 0);
                    model.erase(m);
                }
                for (int64_t i = 0; i < 40; ++i) put(num(double(1000000 + 40 * n + i)));
            } else if (n % 97 == 90) {
                for (int64_t i = 1; i <= c.n; ++i) put(num(double(i)));  // back to a full counter
            }
            r = step(c.forward ? U"next" : U"prev");
        }
        EXPECT_EQ(r, 1);
        if (c.forward) {
            EXPECT_EQ(model.upper_bound(last), model.end());
        } else {
            EXPECT_EQ(model.lower_bound(last), model.begin());
        }
        EXPECT_EQ(callBig(h, U"count"), int64_t(model.size()));
        for (const auto &kv : model) {
            ASSERT_EQ(callInt(h, U"get", {In(argOf(kv.first)), Out(text)}), 0) << shownOf(kv.first);
            EXPECT_EQ(show(text), kv.second) << shownOf(kv.first);
        }
    }
}

// A freed hash leaves its memory to the next hash made on the same table:
// that one starts empty whatever the first held (a counter, texts, removed
// keys), and a hash an iterator still walks is left to the iterator.
TEST_F(NativePkgs, AHashMadeAfterAnotherWasFreedStartsEmpty) {
    DniMethodTable *t = table("hash");
    Var &v = var('X');
    for (int32_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Inst &h = build(t, U"hash");
        EXPECT_EQ(callBig(h, U"count"), 0);
        for (const Arg &k : {I(1), I(2999), X(U"t7"), F(0.5)}) {
            EXPECT_EQ(callInt(h, U"contains", {In(k)}), 0);
        }
        // Each round a different shape: fewer or more keys than the last.
        const int32_t n = round % 2 == 0 ? 3000 : 700;
        for (int32_t i = 1; i <= n; ++i) callVoid(h, U"put", {In(I(i)), In(round == 1 ? X(U"v") : I(i + round))});
        for (int32_t i = 0; i < 50; ++i) callVoid(h, U"put", {In(X(U"t" + decode(std::to_string(i)))), In(X(U"w"))});
        callVoid(h, U"put", {In(F(0.5)), In(I(round))});
        for (int32_t i = 2; i <= n; i += 2) EXPECT_EQ(callInt(h, U"remove", {In(I(i))}), 0);
        EXPECT_EQ(callBig(h, U"count"), n - n / 2 + 51);
        EXPECT_EQ(callInt(h, U"get", {In(I(5)), Out(v)}), 0);
        EXPECT_EQ(show(v), round == 1 ? "v" : std::to_string(5 + round));
        EXPECT_EQ(callInt(h, U"get", {In(I(6)), Out(v)}), 1);
        callVoid(h, U"_free_");
    }

    // Freed while an iterator walks it: the next hash takes nothing from it.
    Inst &walked = build(t, U"hash");
    for (int32_t i = 1; i <= 100; ++i) callVoid(walked, U"put", {In(I(i)), In(I(-i))});
    Inst &it = build(table("hiter"), U"hiter", {Pkg(&walked.ref)});
    callVoid(walked, U"_free_");
    Inst &next = build(t, U"hash");
    EXPECT_EQ(callBig(next, U"count"), 0);
    for (int32_t i = 1; i <= 300; ++i) callVoid(next, U"put", {In(I(i)), In(I(i))});
    Var &k = var('J');
    Var &w = var('J');
    int64_t sum = 0, steps = 0;
    for (int32_t r = callInt(it, U"first", {Out(k), Out(w)}); r == 0; r = callInt(it, U"next", {Out(k), Out(w)})) {
        EXPECT_EQ(w.j, -k.j);
        sum += k.j;
        ++steps;
    }
    EXPECT_EQ(steps, 100);
    EXPECT_EQ(sum, 5050);
    EXPECT_EQ(callBig(next, U"count"), 300);
}

// An instance its constructor never built, and one freed, hold no state:
// every method answers as on an empty hash and leaves its variables, and the
// constructor builds it afterwards.
TEST_F(NativePkgs, HashAndIteratorWithoutStateAnswerAsEmptyAndLeaveTheirVariables) {
    DniMethodTable *ht = table("hash"), *it = table("hiter");
    struct Case {
        const char *what;
        bool built, freed;
    } cases[] = {{"never built", false, false}, {"built and freed", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Inst &h = c.built ? build(ht, U"hash") : make(ht);
        Inst &w = c.built ? build(it, U"hiter", {Pkg(&h.ref)}) : make(it);
        if (c.freed) {
            callVoid(h, U"put", {In(I(1)), In(I(10))});
            callVoid(h, U"_free_");
            callVoid(w, U"_free_");
        }
        EXPECT_EQ(h.block.aux, nullptr);
        for (const Arg &k : {I(1), J(1), F(1), X(U"1")}) {
            callVoid(h, U"put", {In(k), In(I(7))});
            for (char kind : {'I', 'J', 'F', 'X'}) {
                Var &v = var(kind);
                v.i = 41, v.j = 42, v.f = 4.5, v.ind = 0;
                if (kind == 'X') {
                    ASSERT_EQ(v.s.strategy->qzcharToStr(U"kept", 4, &v.s), 0u);
                }
                EXPECT_EQ(callInt(h, U"get", {In(k), Out(v)}), 1);
                EXPECT_EQ(show(v), kind == 'I' ? "41" : kind == 'J' ? "42" : kind == 'F' ? "4.5" : "kept");
            }
            EXPECT_EQ(callInt(h, U"contains", {In(k)}), 0);
            EXPECT_EQ(callInt(h, U"remove", {In(k)}), 1);
        }
        EXPECT_EQ(callBig(h, U"count"), 0);
        callVoid(h, U"clear");
        Var &k = var('J');
        Var &v = var('J');
        k.j = 3, v.j = 4, k.ind = v.ind = 0;
        for (const char32_t *step : {U"first", U"next", U"last", U"prev"}) {
            EXPECT_EQ(callInt(w, step, {Out(k), Out(v)}), 1);
        }
        EXPECT_EQ(k.j, 3);
        EXPECT_EQ(v.j, 4);

        callVoid(h, U"hash");
        callVoid(h, U"put", {In(I(2)), In(I(20))});
        EXPECT_EQ(callInt(h, U"get", {In(I(2)), Out(v)}), 0);
        EXPECT_EQ(v.j, 20);
        EXPECT_EQ(callBig(h, U"count"), 1);
    }
}

// ---- hiter ---------------------------------------------------------------------

TEST_F(NativePkgs, IteratorWalksKeysInOrderBothWays) {
    Inst &h = build(table("hash"), U"hash");
    const Arg keys[] = {I(10), X(U"b"), F(-2.5), X(U"a"), I(3), J(9000000000), X(U"a "), F(2.9999), X(U""),
                        J(-9000000000)};
    for (size_t k = 0; k < sizeof keys / sizeof keys[0]; ++k) callVoid(h, U"put", {In(keys[k]), In(I(int32_t(k)))});
    // Numbers first by value, then texts by code point; "a " replaced "a".
    const std::vector<std::string> order = {"-9000000000", "-2.5", "2.9999", "3", "10", "9000000000", "", "a", "b"};
    const std::vector<std::string> values = {"9", "2", "7", "4", "0", "5", "8", "6", "1"};

    Inst &it = build(table("hiter"), U"hiter", {Pkg(&h.ref)});
    struct Walk {
        const char32_t *start, *step;
        bool forward;
    } walks[] = {{U"first", U"next", true}, {U"last", U"prev", false}};
    for (const Walk &w : walks) {
        SCOPED_TRACE(utf8(w.start));
        std::vector<std::string> seen, seenValues;
        Var &k = var('X');
        Var &v = var('I');
        for (int32_t r = callInt(it, w.start, {Out(k), Out(v)}); r == 0 && seen.size() < 20;
             r = callInt(it, w.step, {Out(k), Out(v)})) {
            seen.push_back(show(k));
            seenValues.push_back(show(v));
        }
        std::vector<std::string> want = order, wantValues = values;
        if (!w.forward) {
            want.assign(order.rbegin(), order.rend());
            wantValues.assign(values.rbegin(), values.rend());
        }
        EXPECT_EQ(seen, want);
        EXPECT_EQ(seenValues, wantValues);
        // At the end: 1 again, the variables unchanged.
        EXPECT_EQ(callInt(it, w.step, {Out(k), Out(v)}), 1);
        EXPECT_EQ(show(k), want.back());
    }
    // Past the end, a step back answers the last key; before the start, a step on the first.
    Var &k = var('F');
    Var &v = var('X');
    EXPECT_EQ(callInt(it, U"last", {Out(k), Out(v)}), 0);
    EXPECT_EQ(callInt(it, U"next", {Out(k), Out(v)}), 1);
    EXPECT_EQ(callInt(it, U"prev", {Out(k), Out(v)}), 0);
    EXPECT_EQ(show(k), "null");  // the text key "b" is no number
    EXPECT_EQ(show(v), "1");
    EXPECT_EQ(callInt(it, U"first", {Out(k), Out(v)}), 0);
    EXPECT_EQ(callInt(it, U"prev", {Out(k), Out(v)}), 1);
    EXPECT_EQ(callInt(it, U"next", {Out(k), Out(v)}), 0);
    EXPECT_EQ(show(k), "-9000000000");
}

TEST_F(NativePkgs, IteratorStaysSoundWhileTheHashChangesAndAfterItIsFreed) {
    Inst &h = build(table("hash"), U"hash");
    for (int k = 1; k <= 5; ++k) callVoid(h, U"put", {In(I(k)), In(I(k * 100))});
    Inst &it = build(table("hiter"), U"hiter", {Pkg(&h.ref)});
    Var &k = var('F');
    Var &v = var('I');
    struct Step {
        const char *what;
        std::function<void()> change;
        const char32_t *step;
        int32_t expect;
        const char *key, *value;
    } steps[] = {
        {"start", [] {}, U"first", 0, "1", "100"},
        {"the next key was removed", [&] { callInt(h, U"remove", {In(I(2))}); }, U"next", 0, "3", "300"},
        {"the key answered was removed, a new one put after it",
         [&] {
             callInt(h, U"remove", {In(I(3))});
             callVoid(h, U"put", {In(F(3.5)), In(I(350))});
         },
         U"next", 0, "3.5", "350"},
        {"a value changed ahead", [&] { callVoid(h, U"put", {In(I(4)), In(I(-4))}); }, U"next", 0, "4", "-4"},
        {"back over a removed key", [&] { callInt(h, U"remove", {In(F(3.5))}); }, U"prev", 0, "1", "100"},
        {"cleared under the iterator", [&] { callVoid(h, U"clear"); }, U"next", 1, "1", "100"},
        {"put after the end", [&] { callVoid(h, U"put", {In(I(9)), In(I(900))}); }, U"prev", 0, "9", "900"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(callInt(it, s.step, {Out(k), Out(v)}), s.expect);
        EXPECT_EQ(show(k), s.key);
        EXPECT_EQ(show(v), s.value);
    }
    // The hash freed by its last reference: the iterator keeps its entries.
    callVoid(h, U"_free_");
    EXPECT_EQ(h.block.aux, nullptr);
    EXPECT_EQ(callInt(it, U"first", {Out(k), Out(v)}), 0);
    EXPECT_EQ(show(k), "9");
    EXPECT_EQ(callInt(it, U"next", {Out(k), Out(v)}), 1);
}

TEST_F(NativePkgs, IteratorOnNoHashIsAlwaysAtItsEnd) {
    const Arg name = X(U"App.NativeTest");
    Inst &lg = build(table("logger"), U"logger", {In(name)});
    QZEDSC_OBJ_EXEC nullRef{};
    struct Case {
        const char *what;
        QZEDSC_OBJ_EXEC *ref;
    } cases[] = {{"a null reference", nullptr}, {"a reference without instance", &nullRef},
                 {"a package of another kind", &lg.ref}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Inst &it = build(table("hiter"), U"hiter", {Pkg(c.ref)});
        Var &k = var('X');
        Var &v = var('X');
        for (const char32_t *step : {U"first", U"next", U"last", U"prev"})
            EXPECT_EQ(callInt(it, step, {Out(k), Out(v)}), 1);
    }
}

// ---- tables and instances ------------------------------------------------------

TEST_F(NativePkgs, RenamedPackagesKeepTheKindsMethodsUnderTheirClassName) {
    DniMethodTable *t = table("HASH", "MyHash");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u32string(t->packageName.s3), U"MyHash");
    Inst &a = build(t, U"myhash");  // the class's own constructor name
    Inst &b = build(t, U"hash");    // and the kind's
    callVoid(a, U"put", {In(X(U"k")), In(I(1))});
    EXPECT_EQ(callInt(b, U"contains", {In(X(U"k"))}), 0);  // instances are separate
    Inst &it = build(table("hiter"), U"hiter", {Pkg(&a.ref)});
    Var &k = var('X');
    Var &v = var('J');
    EXPECT_EQ(callInt(it, U"first", {Out(k), Out(v)}), 0);
    EXPECT_EQ(show(k), "k");

    EXPECT_EQ(vx4NativeKind("Logger"), 1);
    EXPECT_EQ(vx4NativeKind("map"), 0);
    EXPECT_EQ(vx4NativeTable(vx4Kernel(), &world.program.env, world.program.env.pool, "map", nullptr), nullptr);
    EXPECT_EQ(vx4NativeTable(nullptr, &world.program.env, world.program.env.pool, "hash", nullptr), nullptr);
}

TEST_F(NativePkgs, ReleasingATableFreesWhatGeneratedCodeNeverFreedAndItsWrappers) {
    DniMethodTable *t = table("hash");
    Inst &a = build(t, U"hash");
    build(t, U"hash");
    Inst &c = build(t, U"hash");
    callVoid(a, U"put", {In(I(1)), In(X(U"kept until the table goes"))});
    EXPECT_EQ(vx4NativeLiveStates(t), 3);
    callVoid(c, U"_free_");
    EXPECT_EQ(vx4NativeLiveStates(t), 2);
    callVoid(c, U"hash");  // built again: rebuilt, not leaked
    callVoid(c, U"hash");
    EXPECT_EQ(vx4NativeLiveStates(t), 3);
    EXPECT_NE(world.program.env.wrappedMethods, nullptr);
    // Leak checking shows the states go with the table.
    releaseTables();
    EXPECT_EQ(world.program.env.wrappedMethods, nullptr);
}

// Workers make their tables at the same time, each on its own environment:
// the rows are made once for the process and libcurl is set up once.
TEST(NativePkgTables, AreMadeOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4, kRounds = 10;
    std::atomic<int> made{0}, methods{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Vx4Program program;
            for (int round = 0; round < kRounds; ++round) {
                for (const char *kind : {"hash", "hiter", "logger", "http"}) {
                    DniMethodTable *table = vx4NativeTable(vx4Kernel(), &program.env, program.env.pool, kind,
                                                           round % 2 == 0 ? nullptr : "Renamed");
                    if (table == nullptr) continue;
                    made.fetch_add(1);
                    methods.fetch_add(table->count);
                    vx4NativeTableRelease(table);
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(made.load(), kThreads * kRounds * 4);
    // hash 44 (+1 renamed), hiter 66 (+1), logger 4 (+1), http 8 (+1), half the rounds renamed.
    EXPECT_EQ(methods.load(), kThreads * kRounds * (44 + 66 + 4 + 8) + kThreads * (kRounds / 2) * 4);
}

// A method declared `any` is found for the kinds generated code pushes and
// only with the declared modes: a by-value variable where in_out is declared
// finds nothing.
TEST_F(NativePkgs, LookupsMatchTheDeclaredModes) {
    Inst &h = build(table("hash"), U"hash");
    qzed_dni_int_arg(h.call, 1, 0);
    qzed_dni_int_arg(h.call, 2, 0);
    EXPECT_EQ(qzed_dni_get_int_method(h.call, U"get"), -1);
    done(h);
    Var &v = var('I');
    qzed_dni_int_arg(h.call, 1, 0);
    qzed_dni_int_arg_inout(h.call, &v.i, &v.ind);
    EXPECT_EQ(qzed_dni_get_void_method(h.call, U"put"), -1);
    done(h);
    EXPECT_EQ(qzed_dni_get_bigint_method(h.call, U"COUNT"), qzed_dni_get_bigint_method(h.call, U"count"));
    done(h);
}

// ---- logger --------------------------------------------------------------------

TEST_F(NativePkgs, LoggerWritesToTheKernelsLoggerOfItsName) {
    qzmkMemoryAppenderClear();
    qzmkMemoryAppenderAttach("App.NativeTest");
    QZLoggerFactory *f = vx4Kernel()->loggerFactory;
    QZLogger *kernelLogger = f->getLogger(f, "App.NativeTest.Orders");
    ASSERT_NE(kernelLogger, nullptr);
    ASSERT_EQ(kernelLogger->ops->setLevel(kernelLogger, QZ_LOG_INFO), QZ_OK);
    Inst &lg = build(table("logger"), U"logger", {In(X(U"App.NativeTest.Orders"))});

    struct Case {
        Arg level;
        const char *text;
        const char *captured;  // "" nothing
        int32_t enabled;
    } cases[] = {
        {I(4), "order 7 placed", "INFO App.NativeTest.Orders - order 7 placed", 1},
        {I(3), "debug detail", "", 0},
        {I(6), "Gr\xC3\xBC\xC3\x9F" "e failed", "ERROR App.NativeTest.Orders - Gr\xC3\xBC\xC3\x9F" "e failed", 1},
        {I(99), "above fatal", "FATAL App.NativeTest.Orders - above fatal", 1},
        {I(-3), "below trace", "", 0},
        {NullOf('I'), "no level", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qzmkMemoryAppenderClear();
        callVoid(lg, U"log", {In(c.level), In(X(decode(c.text)))});
        EXPECT_EQ(vx4Captured(), c.captured);
        EXPECT_EQ(callInt(lg, U"isEnabled", {In(c.level)}), c.enabled);
    }
    // A null text logs nothing.
    qzmkMemoryAppenderClear();
    callVoid(lg, U"log", {In(I(7)), In(NullOf('X'))});
    EXPECT_EQ(vx4Captured(), "");
    qzmkMemoryAppenderDetach();
    qzmkMemoryAppenderClear();
}

// ---- http ----------------------------------------------------------------------

std::u32string wide(const std::string &ascii) { return std::u32string(ascii.begin(), ascii.end()); }

TEST_F(NativePkgs, HttpPostsWithHeadersAndReadsTheAnswer) {
    qztest::HttpServer server;
    ASSERT_TRUE(server.ok());
    server.respond(201, "{\"id\":\"\xC3\xA9t\xC3\xA9\"}", "application/json");
    Inst &web = build(table("http"), U"http");
    EXPECT_EQ(callText(web, U"responseBody"), "null");  // nothing answered yet
    callVoid(web, U"createPost", {In(X(wide(server.url("/orders?x=1"))))});
    callVoid(web, U"addHeader", {In(X(U"X-Trace")), In(X(U"abc 123"))});
    callVoid(web, U"addHeader", {In(X(U"Authorization")), In(X(U"Bearer t0k"))});
    callVoid(web, U"setContentType", {In(X(U"application/json; charset=utf-8"))});
    callVoid(web, U"setTimeout", {In(F(5))});
    EXPECT_EQ(callInt(web, U"execute", {In(X(U"{\"name\":\"Gr\u00FC\u00DFe\"}"))}), 201);
    EXPECT_EQ(callText(web, U"responseBody"), "{\"id\":\"\xC3\xA9t\xC3\xA9\"}");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/orders?x=1");
    EXPECT_EQ(reqs[0].header("x-trace"), "abc 123");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t0k");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(reqs[0].body, "{\"name\":\"Gr\xC3\xBC\xC3\x9F" "e\"}");

    // The same request again, then a new one without the old headers.
    server.respond(404, "", "text/plain");
    EXPECT_EQ(callInt(web, U"execute", {In(NullOf('X'))}), 404);
    EXPECT_EQ(callText(web, U"responseBody"), "");
    callVoid(web, U"createPost", {In(X(wide(server.url("/next"))))});
    EXPECT_EQ(callInt(web, U"execute", {In(X(U"b"))}), 404);
    reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].header("X-Trace"), "abc 123");
    EXPECT_EQ(reqs[1].body, "");
    EXPECT_EQ(reqs[2].header("X-Trace"), "");
    EXPECT_EQ(reqs[2].path, "/next");
}

// A port nothing listens on.
int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(NativePkgs, HttpFailuresAnswerNegativeStatusesAndSendNothingRefused) {
    qztest::HttpServer server;
    ASSERT_TRUE(server.ok());
    const int32_t failed = static_cast<int32_t>(SF_E_HTTP_FAILED);
    const int32_t timedOut = static_cast<int32_t>(SF_E_HTTP_TIMEOUT);
    ASSERT_LT(failed, 0);
    ASSERT_LT(timedOut, 0);
    const std::string ok = server.url("/x");
    struct Case {
        const char *what;
        std::string url;  // "" no createPost
        std::u32string headerName, headerValue;
        int delayMs;
        double timeout;
        int32_t expect;
        size_t requests;  // the server saw, in all, after the case
    } cases[] = {
        {"no request made", "", U"", U"", 0, 0, failed, 0},
        {"another scheme", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", U"", U"", 0, 0, failed, 0},
        {"a local file", "file:///etc/hostname", U"", U"", 0, 0, failed, 0},
        {"a line end in the URL", ok + "\r\nX-Evil: 1", U"", U"", 0, 0, failed, 0},
        {"a line end in a header", ok, U"X-A", U"a\r\nX-Evil: 1", 0, 0, failed, 0},
        {"a colon in a header name", ok, U"X-A: b", U"c", 0, 0, failed, 0},
        {"connection refused", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", U"", U"", 0, 0, failed, 0},
        {"the server answers too late", ok, U"", U"", 3000, 0.3, timedOut, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.setDelay(std::chrono::milliseconds(c.delayMs));
        Inst &web = build(table("http"), U"http");
        if (!c.url.empty()) callVoid(web, U"createPost", {In(X(wide(c.url)))});
        if (!c.headerName.empty()) callVoid(web, U"addHeader", {In(X(c.headerName)), In(X(c.headerValue))});
        if (c.timeout > 0) callVoid(web, U"setTimeout", {In(F(c.timeout))});
        EXPECT_EQ(callInt(web, U"execute", {In(X(U"body"))}), c.expect);
        EXPECT_EQ(callText(web, U"responseBody"), "null");
        EXPECT_EQ(server.requestCount(), c.requests);
        callVoid(web, U"_free_");
    }
}

// What a watched request hears: a cancel flag, an attention that has an item
// once `item` is set, and the error exit, which here only records its status
// and returns (the native then answers a failure).
std::atomic<bool> g_attnItem{false};
std::atomic<uint32_t> g_leftWith{0};
void *fakeAttnQuery(QZAttn *a, uint32_t) { return g_attnItem.load() ? a : nullptr; }
uint32_t recordLeave(QZEDSC_EXEC *, uint32_t status) {
    g_leftWith = status;
    return status;
}

// A request the server takes and never answers ends within a fraction of a
// second of a cancel or an interrupt, through the error exit; one already
// cancelled sends nothing.
TEST_F(NativePkgs, HttpAWatchedRequestEndsOnACancelOrAnInterrupt) {
    qztest::HttpServer server([](const qztest::HttpRequest &) {
        return qztest::HttpResponse(200, "late").heldBack(std::chrono::hours(1));
    });
    ASSERT_TRUE(server.ok());
    volatile uint64_t cancel = 0;
    QZAttn attention{};
    attention.qzAttnQuery = fakeAttnQuery;
    DniMethodTable *t = table("http");
    VX4NativeWatch watch{&cancel, &attention, recordLeave, 0x8B3FF0CDu};
    vx4NativeTableWatch(t, &watch);
    const struct {
        const char *what;
        bool byFlag;      // else by the attention
        bool beforehand;  // set before execute begins
    } cases[] = {{"the cancel flag", true, false}, {"the attention", false, false}, {"a cancel already set", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        __atomic_store_n(&cancel, 0, __ATOMIC_RELEASE);
        g_attnItem = false;
        g_leftWith = 0;
        const size_t seen = server.requestCount();
        auto raise = [&] {
            if (c.byFlag) __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
            else g_attnItem = true;
        };
        if (c.beforehand) raise();
        std::chrono::steady_clock::time_point raised = std::chrono::steady_clock::now();
        std::thread interrupter([&] {
            if (c.beforehand || !server.waitForRequests(seen + 1, std::chrono::seconds(20))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            raised = std::chrono::steady_clock::now();
            raise();
        });
        Inst &web = build(t, U"http");
        callVoid(web, U"createPost", {In(X(wide(server.url("/never"))))});
        callVoid(web, U"setTimeout", {In(F(300))});
        EXPECT_EQ(callInt(web, U"execute", {In(X(U"{}"))}), static_cast<int32_t>(SF_E_HTTP_FAILED));
        const auto ended = std::chrono::steady_clock::now();
        interrupter.join();
        EXPECT_LT(ended - raised, std::chrono::seconds(1));
        EXPECT_EQ(g_leftWith.load(), 0x8B3FF0CDu);
        EXPECT_EQ(server.requestCount(), seen + (c.beforehand ? 0 : 1));
        callVoid(web, U"_free_");
    }
    g_attnItem = false;
}

TEST_F(NativePkgs, HttpBoundsTheResponseAndRefusesRedirectsToOtherSchemes) {
    qztest::HttpServer server;
    ASSERT_TRUE(server.ok());
    std::string big;
    for (int i = 0; i < 40000; ++i) big += "\xC3\xA9";
    server.respond(200, big);
    Inst &web = build(table("http"), U"http");
    callVoid(web, U"createPost", {In(X(wide(server.url("/big"))))});
    EXPECT_EQ(callInt(web, U"execute", {In(X(U""))}), 200);
    EXPECT_EQ(callText(web, U"responseBody"), big.substr(0, 32767 * 2));

    qztest::HttpServer mover;
    ASSERT_TRUE(mover.ok());
    mover.respond(302, "");
    mover.addResponseHeader("Location", "file:///etc/hostname");
    callVoid(web, U"createPost", {In(X(wide(mover.url("/move"))))});
    EXPECT_EQ(callInt(web, U"execute", {In(X(U""))}), static_cast<int32_t>(SF_E_HTTP_FAILED));
    EXPECT_EQ(callText(web, U"responseBody"), "null");
}

}  // namespace
