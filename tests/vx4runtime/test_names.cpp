// Identifiers: character classes, normalisation, column names, symbol lookup
// through nested tables, C names and file names (one-to-one, bounded), the
// reserved words and every keyword of the language.
#include "vx4pool.h"
#include "vx4rt_fixture.h"

#include <qzed_names.h>
#include <qzed_report.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The functions under test work in place and report a length, so the result is cut by that count
// and not by a terminator.
std::u32string u32(const QZChar *p, int64_t n) { return std::u32string(p, static_cast<size_t>(n)); }

// Encodes through a buffer of exactly QZED_CNAME_BYTES, so each caller also checks that this bound
// is large enough for its name.
std::string encode(const std::u32string &name) {
    // The 0x7f fill keeps stray zeros out of the buffer: a NUL found below can only be one that
    // the encoder wrote.
    std::vector<char> out(QZED_CNAME_BYTES(name.size()), '\x7f');
    EXPECT_EQ(qzed_encodeNameForCompiler(out.data(), name.data(), static_cast<int64_t>(name.size())), out.data());
    // The NUL must fall inside the bound.
    EXPECT_NE(std::memchr(out.data(), 0, out.size()), nullptr);
    return out.data();
}

TEST(Vx4Names, CharacterClassesAreAsciiOnly) {
    struct Case {
        // Each expected value is the character itself when it belongs to the class and 0 when it
        // does not. The underscore is in none of the four classes, yet plain names and file names
        // accept it, so their functions must allow it separately. The last row is a code point
        // whose low 16 bits are 'A'; a classifier that narrowed its argument would take it for a
        // letter.
        uint32_t ch, alpha, digit, alnum, fname;
    } cases[] = {
        {U'a', U'a', 0, U'a', U'a'}, {U'Z', U'Z', 0, U'Z', U'Z'},  {U'7', 0, U'7', U'7', U'7'},
        {U'_', 0, 0, 0, 0},          {U'.', 0, 0, 0, U'.'},        {U'-', 0, 0, 0, U'-'},
        {U',', 0, 0, 0, U','},       {U'é', 0, 0, 0, 0},           {U'٣', 0, 0, 0, 0},  // an Arabic-Indic digit
        {U'Ａ', 0, 0, 0, 0},          {0x41u + 0x10000u, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ch);
        EXPECT_EQ(qzed_asCompilerAlpha(c.ch), c.alpha);
        EXPECT_EQ(qzed_asCompilerDigit(c.ch), c.digit);
        EXPECT_EQ(qzed_asCompilerAlnum(c.ch), c.alnum);
        EXPECT_EQ(qzed_asCompilerFnameChar(c.ch), c.fname);
    }
    struct Name {
        std::u32string text;
        // A plain name starts with an ASCII letter or an underscore and goes on with letters,
        // digits or underscores. An empty text is not one.
        int32_t plain;
    } names[] = {{U"a", 1}, {U"_", 1}, {U"_x1", 1}, {U"x_1", 1}, {U"1x", 0}, {U"a b", 0}, {U"é", 0}, {U"", 0}};
    for (const Name &n : names) EXPECT_EQ(qzed_isaCompilerName(n.text.data(), int64_t(n.text.size())), n.plain);
}

TEST(Vx4Names, NormalisingIdentifiers) {
    struct Case {
        // The column all is the result of qzed_NormalizeAllIdents, which also works on quoted
        // names; unquoted is that of qzed_NormalizeUnquotedIdents, which leaves quoted parts as
        // they are.
        std::u32string in, all, unquoted;
    } cases[] = {
        {U"\"Abc\"", U"abc", U"\"Abc\""},          // quotes around a plain name go
        {U"\"A b\"", U"\"a b\"", U"\"A b\""},      // kept, the whole text lower-cased
        {U"{ABC}", U"{ABC}", U"{ABC}"},            // never touched
        {U"'ABC'", U"'ABC'", U"'ABC'"},
        {U".A", U".a", U".a"},
        {U".", U".", U"."},
        {U".5X", U".5X", U".5X"},                  // a period and no letter: a number
        {U"_ROWSET_", U"_rowset_", U"_rowset_"},
        {U"Total", U"total", U"total"},
        {U"T.\"Col A\".X", U"t.\"col a\".x", U"t.\"Col A\".x"},
        {U"1ABC", U"1ABC", U"1ABC"},
        {U"\"", U"\"", U"\""},                      // a lone quote is no quoted name
        {U"\"\"", U"\"\"", U"\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
        // The two # characters lie outside the length passed on and show any write past the end.
        // For "Abc" in its quotes, 5 characters become 3: places 3 and 4 must be zero and the #
        // characters stay at 5 and 6.
        std::u32string a = c.in + U"##";
        int64_t n = qzed_NormalizeAllIdents(&a[0], int64_t(c.in.size()));
        EXPECT_EQ(u32(a.data(), n), c.all);
        if (n < int64_t(c.in.size())) {  // the freed places are zero, nothing past them moved
            EXPECT_EQ(a[size_t(n)], 0u);
            EXPECT_EQ(a[size_t(n) + 1], 0u);
            EXPECT_EQ(a.substr(c.in.size()), U"##");
        }
        std::u32string u = c.in;
        // This form only changes case, so the length comes back unchanged and no guard characters
        // are needed.
        EXPECT_EQ(qzed_NormalizeUnquotedIdents(&u[0], int64_t(u.size())), int64_t(c.in.size()));
        EXPECT_EQ(u, c.unquoted);
    }
    // A null text answers 0 whatever length is claimed, so the length must not be trusted before
    // the pointer has been looked at.
    EXPECT_EQ(qzed_NormalizeAllIdents(nullptr, 4), 0);
    QZChar one = U'A';
    EXPECT_EQ(qzed_NormalizeAllIdents(&one, 0), 0);
    EXPECT_EQ(qzed_NormalizeUnquotedIdents(nullptr, 3), 0);
}

// The conversion grows the text in place: quotes go around a name that is not plain and each inner
// quote is doubled. The cases that already begin with a quote come back unchanged, even the lone
// quote and the one whose quotes close too early.
TEST(Vx4Names, ColumnNamesBecomeQuotedIdentifiers) {
    struct Case {
        std::u32string in, out;
    } cases[] = {
        {U"a\"b", U"\"a\"\"b\""}, {U"first name", U"\"first name\""}, {U"plain_1", U"plain_1"},
        {U"\"quoted\"", U"\"quoted\""}, {U"\"\"x", U"\"\"x"}, {U"1st", U"\"1st\""}, {U"\"", U"\""},
        {U"x\"\"", U"\"x\"\"\"\"\""},
    };
    for (const Case &c : cases) {
        // The worst growth is every character a quote, doubled, plus the two outer quotes, so the
        // buffer holds 2n + 2 characters. The case x"" goes from 3 to 7 characters: 3, one more
        // for each of its two quotes, and the outer two.
        std::u32string buffer = c.in + std::u32string(c.in.size() + 2, U'#');
        int64_t n = qzed_Colname2Ident(&buffer[0], int64_t(c.in.size()));
        EXPECT_EQ(u32(buffer.data(), n), c.out);
    }
    // Unlike the normalising functions, which answer 0 for a null text, this one hands back the
    // length it was given.
    EXPECT_EQ(qzed_Colname2Ident(nullptr, 2), 2);
}

TEST(Vx4Names, ReservedWordsIgnoreCaseAndLength) {
    const char32_t *listed[] = {U"auto",   U"actual", U"break",    U"case",     U"char",   U"const",    U"continue",
                                U"default", U"do",    U"double",   U"else",     U"enum",   U"extern",   U"float",
                                U"for",    U"goto",   U"if",       U"int",      U"long",   U"register", U"restrict",
                                U"return", U"short",  U"signed",   U"struct",   U"switch", U"typedef",  U"union",
                                U"unsigned", U"void", U"volatile", U"while"};
    for (const char32_t *w : listed) {
        std::u32string s = w;
        EXPECT_EQ(qzed_Reserved(s.data(), int32_t(s.size())), 1);
        // Only a to z are shifted, by the ASCII distance of 32 between the cases.
        for (auto &c : s) c = c >= U'a' && c <= U'z' ? c - 32 : c;
        EXPECT_EQ(qzed_Reserved(s.data(), int32_t(s.size())), 1);
    }
    EXPECT_EQ(qzed_Reserved(U"sizeof", 6), 0);  // not in the list (still encoded, below)
    // The whole word has to match: neither a listed word with something after it nor the beginning
    // of one, such as "in" for "int", counts.
    EXPECT_EQ(qzed_Reserved(U"continues", 9), 0);
    EXPECT_EQ(qzed_Reserved(U"unsigned_", 9), 0);
    EXPECT_EQ(qzed_Reserved(U"in", 2), 0);
    EXPECT_EQ(qzed_Reserved(nullptr, 3), 0);
}

// A plain name that C leaves free stays as it is. Otherwise __r_ goes before a reserved word, __q_
// before a quoted name without its quotes, and __e_ before the rest. After __q_ and __e_, whatever
// is not a letter or digit becomes an underscore and eight hex digits, so a-b gives
// __e_a_0000002Db, '-' being 0x2D. The underscore is escaped there too, hence an underscore in
// such a body always starts an escape. After __r_ the word stands unescaped and keeps its case.
TEST(Vx4Names, CNamesOfVx4Names) {
    struct Case {
        std::u32string name;
        std::string c;
    } cases[] = {
        {U"x_1", "x_1"},
        {U"int", "__r_int"},
        {U"Int", "__r_Int"},
        {U"a-b", "__e_a_0000002Db"},
        {U"\"x y\"", "__q_x_00000020y"},
        {U"\"a_b\"", "__q_a_0000005Fb"},
        {U"\"ab", "__e__00000022ab"},         // no closing quote: no quoted name
        {U"é", "__e__000000E9"},
        {U"\U0001F600", "__e__0001F600"},
        // Words C reserves beyond the listed 32.
        {U"sizeof", "__r_sizeof"},
        {U"inline", "__r_inline"},
        {U"_Bool", "__r__Bool"},
        {U"static", "__r_static"},
        {U"_Static_assert", "__r__Static_assert"},
        // Names that look like encodings, or that C keeps for itself.
        {U"__r_int", "__e__0000005F_0000005Fr_0000005Fint"},
        {U"__e_x", "__e__0000005F_0000005Fe_0000005Fx"},
        {U"_X", "__e__0000005FX"},
        {U"", "__e_"},  // no name at all is still a name of its own
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(encode(c.name), c.c);
    }
}

// Generated C would silently mix up two variables if their names met. For example "-" becomes
// __e__0000002D, so a source name spelled exactly like that must be encoded once more and not
// passed through as plain.
TEST(Vx4Names, CNamesNeverCollide) {
    // Pairs whose encodings met before: a name that already carries a prefix,
    // and an escape next to an underscore.
    std::vector<std::u32string> names = {
        U"int",     U"__r_int", U"-",          U"__e__0000002D", U"__e_-",          U"a-_0000002D",
        U"a_0000002D-", U"\"x y\"", U"__q_x_00000020y", U"x y",   U"\"x_00000020y\"", U"x_00000020y",
        U"a_b",     U"\"a_b\"", U"a-b",        U"a_0000002Db",   U"__e_a_0000002Db", U"_",
        U"__",      U"\"_\"",   U"\"\"",       U"\"",            U"sizeof",         U"__r_sizeof",
        U"_Bool",   U"_bool",   U"Sizeof",     U"A",             U"a",               U"\"A\"",
    };
    std::map<std::string, std::u32string> seen;
    for (const auto &n : names) {
        std::string c = encode(n);
        // emplace does not overwrite: second is false when an earlier name already produced this C
        // name, and the entry in the map still tells which one.
        auto r = seen.emplace(c, n);
        EXPECT_TRUE(r.second) << c << " twice";
    }
}

// File names get no prefix and keep the underscore, period, hyphen and comma. Other characters use
// the same escape as C names, and an empty name stays empty.
TEST(Vx4Names, FileNames) {
    struct Case {
        std::u32string name;
        std::string file;
    } cases[] = {
        {U"My.table-1,2_x", "My.table-1,2_x"}, {U"a b", "a_00000020b"}, {U"a/b", "a_0000002Fb"}, {U"", ""}};
    for (const Case &c : cases) {
        // Each character takes at most nine bytes, the underscore and eight hex digits, and one
        // more byte holds the NUL.
        std::vector<char> out(9 * c.name.size() + 1, '\x7f');
        EXPECT_EQ(std::string(qzed_encodeFileNameForCompiler(out.data(), c.name.data(), int64_t(c.name.size()))),
                  c.file);
    }
}

// A compile context on the calling kernel thread.
struct Compile {
    // Zeroed, so there is no scratch buffer at first and its capacity is 0.
    QZEDSC_COMPILE c{};
    Compile(Vx4Program &program, QZPool *pool) {
        c.env = &program.env;
        c.pool = pool;
        QZHandle *h = vx4Kernel();
        // The compile belongs to the thread that constructs it, so an instance has to be made
        // inside onKernelThread, on the thread that later calls the functions with it.
        c.thread = h->qzThreadSelf(h);
    }
};

TEST(Vx4Names, PrefixedNamesFitTheScratchBufferForTheLongestEncoding) {
    Vx4Program program;
    TestPool scratch, out;
    onKernelThread([&] {
        Compile cc(program, scratch.pool());
        // From a single character up to a name whose encoding takes 9005 bytes; the scratch buffer
        // is too small in every round, so each one has to grow it.
        for (int64_t n : {1, 7, 100, 1000}) {
            SCOPED_TRACE(n);
            // A scratch buffer of 8n bytes: enough for the old growth rule, too
            // small for n escaped characters.
            if (cc.c.names != nullptr) scratch.pool()->qzmRelease(scratch.pool(), cc.c.names);
            // The longest encoding needs 9n + 5 bytes: four for __e_, nine for each character and
            // the NUL. For n = 1 that is 14 against the 8 given here, for n = 1000 it is 9005
            // against 8000. The capacity must match the block allocated next, since the function
            // relies on it to decide whether to grow.
            cc.c.namesCapacity = uint64_t(8 * n);
            cc.c.names = static_cast<char *>(scratch.pool()->qzmAlloc(scratch.pool(), cc.c.namesCapacity, 0));
            std::u32string name(size_t(n), U'é');
            std::string want = encode(name);
            ASSERT_EQ(want.size() + 1, QZED_CNAME_BYTES(n));  // the longest form
            // The scratch pool and the result pool are kept apart so that the checks below can
            // tell the growing buffer from the finished copy.
            char *c = qzed_CreatePrefixedCompilerName(&cc.c, out.pool(), "m_", name.data(), n);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(std::string(c), "m_" + want);
            EXPECT_GE(cc.c.namesCapacity, QZED_CNAME_BYTES(n));
            // The scratch length covers the encoded name alone, without the prefix or the NUL. The
            // copy in the result pool is 3 bytes longer: two for m_ and one for the NUL.
            EXPECT_EQ(cc.c.namesLength, want.size());
            EXPECT_EQ(out.lastSize, want.size() + 3);
            // A short plain name after a long one shows that nothing of the earlier encoding
            // remains in the reused scratch buffer.
            char *plain = qzed_CreateCompilerName(&cc.c, out.pool(), U"abc", 3);
            EXPECT_STREQ(plain, "abc");
        }
        EXPECT_EQ(scratch.foreign, 0);
        EXPECT_EQ(scratch.live.size(), 1u);  // every replaced scratch buffer went back
    });
}

// Stands in as the diagnostic callback of the environment: the context pointer is the Reported
// itself, and each reported code is appended in order.
struct Reported {
    std::vector<int64_t> codes;
    static int32_t call(void *ctx, const QZChar *, int64_t code, QZTSHandle *, int32_t, va_list) {
        static_cast<Reported *>(ctx)->codes.push_back(code);
        return 1;
    }
};

// On the thread of the compile, an allocation failure is first reported through the callback and
// then leaves by a jump to the buffer in the compile context. The first half checks the copying
// functions while memory is still available.
TEST(Vx4Names, CompileTimeMemoryFailureReportsAndLeavesTheCompile) {
    Vx4Program program;
    Reported reported;
    program.env.diagCallback = &Reported::call;
    program.env.diagContext = &reported;
    TestPool pool;
    onKernelThread([&] {
        Compile cc(program, pool.pool());
        QZChar *copy = qzed_strdup(&cc.c, pool.pool(), U"abc");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::u32string(copy), U"abc");
        EXPECT_EQ(pool.lastSize, 4 * sizeof(QZChar));  // with its NUL
        // An empty text gives NULL just as a null one does, so a NULL from qzed_strdup means there
        // was nothing to copy and callers must expect it.
        EXPECT_EQ(qzed_strdup(&cc.c, pool.pool(), U""), nullptr);
        EXPECT_EQ(qzed_strdup(&cc.c, pool.pool(), nullptr), nullptr);
        // The copy stops after two characters and is still terminated, since the comparison reads
        // it up to its NUL.
        QZChar *part = qzed_strndup(&cc.c, pool.pool(), U"abcdef", 2);
        EXPECT_EQ(std::u32string(part), U"ab");

        pool.failAfter = 0;
        // volatile, because an ordinary local changed after sigsetjmp may have an indeterminate
        // value once the jump has come back.
        volatile int reached = 0;
        // The buffer has to be set before any call that can fail. sigsetjmp answers 0 the first
        // time; the failing call then returns here a second time with the error status. The
        // argument 1 has the signal mask saved and restored as well.
        int status = sigsetjmp(cc.c.jumpBuffer.jb, 1);
        if (status == 0) {
            qzed_CreateCompilerName(&cc.c, pool.pool(), U"x", 1);
            reached = 1;
        }
        EXPECT_EQ(uint32_t(status), QZED_E_NOMEM);
        EXPECT_EQ(reached, 0);
        // One failure makes exactly one report, and the code reported is the kernel's, while the
        // jump carries the runtime's own status.
        ASSERT_EQ(reported.codes.size(), 1u);
        EXPECT_EQ(uint32_t(reported.codes[0]), QZ_E_NOMEM);
    });
    // Off the compile's thread there is no jump: the caller gets NULL.
    QZEDSC_COMPILE other{};
    // No thread is filled in here, so the calling thread does not match it. The pool was told to
    // fail above and nothing has reset that.
    other.env = &program.env;
    other.pool = pool.pool();
    EXPECT_EQ(qzed_alloc(&other, pool.pool(), 16, 0), nullptr);
}

// ---- symbol tables -----------------------------------------------------------------------

struct Table {
    // A hand-built scope. The table points into the buckets vector, so that vector must keep its
    // size and the Table must not be copied or moved once symbols or child tables refer to it.
    QZEDS_SYMTAB t{};
    std::vector<QZEDS_SYMBOL *> buckets;
    // Held by pointer so that a symbol keeps its address while this vector grows; the buckets and
    // the next links point straight at the symbols.
    std::vector<std::unique_ptr<QZEDS_SYMBOL>> symbols;
    std::vector<std::u32string> names;
    Table(QZEDS_SYMTAB *parent, QZPool *pool, uint32_t count) : buckets(count, nullptr) {
        t.parent = parent;
        t.pool = pool;
        t.bucketCount = count;
        t.buckets = buckets.data();
        // Symbols keep pointers into these strings, and a short string stores its text inside
        // itself, so a reallocation would leave them dangling. The reserve makes 64 the limit of
        // names per table; the fullest one here gets 21.
        names.reserve(64);
    }
    // The name must already be in normalised form, because lookup normalises what it is asked for
    // before hashing and comparing.
    QZEDS_SYMBOL *add(const std::u32string &normalised) {
        names.push_back(normalised);
        auto s = std::make_unique<QZEDS_SYMBOL>();
        s->name = names.back().data();
        s->nameLength = int32_t(normalised.size());
        s->hash = qzed_symHash(s->name, s->nameLength);
        // Masking picks the right bucket only when the count is a power of two. The tables here
        // have 8, 4 and 1; with 1 the mask is 0 and every symbol shares a single chain.
        QZEDS_SYMBOL *&head = buckets[(t.bucketCount - 1) & s->hash];
        // New symbols go to the front of the chain, so the latest one added to a bucket is met
        // first.
        s->next = head;
        head = s.get();
        symbols.push_back(std::move(s));
        return symbols.back().get();
    }
};

// The block lies within the method and the method within the global scope; total exists in both
// the outermost and the innermost, so the inner one must hide the other.
TEST(Vx4Names, SymbolsAreFoundThroughNestedScopes) {
    TestPool pool;
    Table global(nullptr, pool.pool(), 8), method(&global.t, pool.pool(), 4), block(&method.t, pool.pool(), 1);
    QZEDS_SYMBOL *g = global.add(U"total");
    // Stored with its quotes, because a name with a space keeps them when normalised. A quoted
    // plain name loses them, which is why "rate" in quotes finds rate below.
    QZEDS_SYMBOL *q = global.add(U"\"a b\"");
    QZEDS_SYMBOL *m = method.add(U"rate");
    QZEDS_SYMBOL *shadow = block.add(U"total");
    std::u32string longName(2000, U'x');
    QZEDS_SYMBOL *lng = method.add(longName);
    for (int i = 0; i < 20; ++i) block.add(U"v" + std::u32string(1, U'a' + i));  // long chains in one bucket

    struct Case {
        QZEDS_SYMTAB *from;
        std::u32string name;
        // With 0 only the table given is searched, with 1 its parents as well: rate asked of the
        // block is NULL in the first case and the method's symbol in the second.
        uint32_t outer;
        QZEDS_SYMBOL *want;
    } cases[] = {
        {&block.t, U"TOTAL", 0, shadow}, {&method.t, U"Total", 1, g},      {&block.t, U"rate", 0, nullptr},
        {&block.t, U"RATE", 1, m},       {&block.t, U"\"rate\"", 1, m},    {&block.t, U"\"A B\"", 1, q},
        {&block.t, U"nothing", 1, nullptr},
        {&block.t, std::u32string(2000, U'X'), 1, lng},                    // normalised in a pool copy
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qzedGetSym(c.from, c.name.data(), int64_t(c.name.size()), c.outer), c.want);
    }
    EXPECT_EQ(qzedGetSym(nullptr, U"x", 1, 1), nullptr);
    // The global table is the one reached by following parents until there is none.
    EXPECT_EQ(qzedGetGlobalHtbl(&block.t), &global.t);
    EXPECT_EQ(qzedGetGlobalHtbl(nullptr), nullptr);
    EXPECT_TRUE(pool.live.empty());  // the long name's copy went back to its pool
    EXPECT_GE(pool.releases, 1);
}

TEST(Vx4Names, BufferOrCopy) {
    TestPool pool;
    QZChar buffer[4] = {9, 9, 9, 9};
    // Three characters and the NUL fill the four places exactly, so the buffer is used. Four
    // characters leave no place for the NUL, and the next call has to take a block from the pool.
    EXPECT_EQ(qzed_buf_or_dup(buffer, 4, U"abc", 3, pool.pool()), buffer);
    EXPECT_EQ(std::u32string(buffer), U"abc");
    QZChar *copy = qzed_buf_or_dup(buffer, 4, U"abcd", 4, pool.pool());
    // Comparing the result with the buffer is how a caller learns whether there is a pool block to
    // give back.
    ASSERT_NE(copy, buffer);
    EXPECT_EQ(u32(copy, 4), U"abcd");
    EXPECT_EQ(pool.live.size(), 1u);
}

// ---- keywords --------------------------------------------------------------------------------

const std::vector<std::pair<std::u32string, int32_t>> &allKeywords() {
    // The expected tokens, written out independently of the runtime's tables. Tokens are not
    // unique: int and integer share 323, vx4_options and rvok_options share 296. A changed or
    // added keyword has to be entered here too, or the count check fails.
    static const std::vector<std::pair<std::u32string, int32_t>> list = {
        {U"___kplist", 326}, {U"_all_", 271}, {U"_hostname_", 263}, {U"_new_", 415}, {U"_nranks_", 264},
        {U"_nrankthreads_", 265}, {U"_nthreads_", 266}, {U"_null_", 346}, {U"_rankid_", 267},
        {U"_rankthreadid_", 268}, {U"_rc", 426}, {U"_rowset_", 371}, {U"_temporary_", 398}, {U"_threadid_", 269},
        {U"abort", 270}, {U"and", 272}, {U"as", 273}, {U"bigint", 274}, {U"binary", 275}, {U"by", 276},
        {U"call", 277}, {U"catalog", 278}, {U"cei", 279}, {U"char", 280}, {U"character", 281}, {U"commit", 282},
        {U"continue", 284}, {U"data", 285}, {U"date", 286}, {U"dcl", 287}, {U"decimal", 288}, {U"declare", 289},
        {U"delete", 290}, {U"descending", 291}, {U"dim", 292}, {U"do", 293}, {U"double", 294}, {U"drop", 295},
        {U"vx4_options", 296}, {U"elif", 297}, {U"else", 298}, {U"end", 299}, {U"enddata", 300},
        {U"endpackage", 301}, {U"endtable", 302}, {U"endthread", 303}, {U"eq", 304}, {U"error", 305},
        {U"escape", 306}, {U"float", 307}, {U"format", 308}, {U"forward", 309}, {U"from", 310},
        {U"function", 311}, {U"ge", 312}, {U"goto", 313}, {U"gt", 314}, {U"having", 315}, {U"identity", 316},
        {U"if", 317}, {U"in", 318}, {U"in_out", 324}, {U"indsname", 319}, {U"indsnum", 320}, {U"informat", 321},
        {U"input", 322}, {U"int", 323}, {U"integer", 323}, {U"keep", 325}, {U"label", 327}, {U"le", 328},
        {U"leave", 329}, {U"like", 330}, {U"list", 331}, {U"lt", 332}, {U"merge", 334}, {U"method", 335},
        {U"missing", 337}, {U"modify", 338}, {U"national", 339}, {U"nchar", 340}, {U"ne", 341}, {U"ng", 342},
        {U"nl", 343}, {U"not", 344}, {U"null", 345}, {U"numeric", 347}, {U"nvarchar", 348}, {U"ods", 349},
        {U"or", 350}, {U"order", 351}, {U"other", 352}, {U"otherwise", 353}, {U"output", 354},
        {U"package", 355}, {U"partition", 356}, {U"precision", 358}, {U"private", 359}, {U"program", 360},
        {U"put", 361}, {U"real", 362}, {U"remove", 363}, {U"rename", 364}, {U"replace", 365}, {U"require", 366},
        {U"retain", 367}, {U"return", 368}, {U"returns", 369}, {U"rollback", 370}, {U"select", 372},
        {U"set", 373}, {U"smallint", 374}, {U"sqlsub", 375}, {U"stop", 376}, {U"stored", 377}, {U"substr", 417},
        {U"system", 400}, {U"t_udf", 425}, {U"table", 378}, {U"then", 379}, {U"this", 399}, {U"thread", 380},
        {U"threads", 381}, {U"time", 382}, {U"timestamp", 383}, {U"tinyint", 384}, {U"to", 385},
        {U"transaction", 386}, {U"rvok_options", 296}, {U"until", 388}, {U"update", 389}, {U"vararray", 390},
        {U"varbinary", 391}, {U"varchar", 392}, {U"varlist", 393}, {U"varying", 394}, {U"when", 395},
        {U"where", 396}, {U"while", 397}};
    return list;
}

TEST(Vx4Keywords, EveryKeywordIsFoundInAnyCase) {
    ASSERT_EQ(allKeywords().size(), size_t(QZED_KEYWORD_COUNT));
    for (const auto &k : allKeywords()) {
        SCOPED_TRACE(std::string(k.first.begin(), k.first.end()));
        std::u32string upper = k.first;
        for (auto &c : upper) c = c >= U'a' && c <= U'z' ? c - 32 : c;
        for (const std::u32string &w : {k.first, upper}) {
            int32_t n = int32_t(w.size());
            EXPECT_EQ(qzed_getKeywordToken(w.data(), n), k.second);
            EXPECT_EQ(qzed_isaKeyword(w.data(), n), 1);
            const QZChar *name = qzed_getKeywordName(w.data(), n);
            ASSERT_NE(name, nullptr);
            // The name is that of the matched word in lower case, not one looked up by token:
            // INTEGER answers integer although its token 323 belongs to int as well.
            EXPECT_EQ(std::u32string(name), k.first);
        }
        // One character more or less is no keyword (unless it is one itself).
        std::u32string longer = k.first + U"x";
        bool longerIsKeyword = false;
        // The guard lets a future keyword that is another one plus an x be added without breaking
        // this check.
        for (const auto &o : allKeywords()) longerIsKeyword |= o.first == longer;
        if (!longerIsKeyword) {
            EXPECT_EQ(qzed_getKeywordToken(longer.data(), int32_t(longer.size())), 0);
        }
    }
}

// Covers first letters that begin no keyword, mere beginnings and tails of keywords, a leading
// digit, a quoted keyword, the empty word and a non-ASCII start. Each must answer 0, which is
// therefore not usable as a token.
TEST(Vx4Keywords, WordsThatAreNoKeyword) {
    struct Case {
        std::u32string word;
        int32_t n;
    } cases[] = {
        {U"j", 1},    {U"x", 1},       {U"intx", 4},    {U"ine", 3}, {U"9do", 3}, {U"\"do\"", 4},
        {U"d", 1},    {U"", 0},        {U"vx4", 3},     {U"options", 7},
        {U"_nrankthreads_xxxxxx", 20},  // 20 characters or more: never
        {U"éif", 3},
    };
    for (const Case &c : cases) EXPECT_EQ(qzed_getKeywordToken(c.word.data(), c.n), 0);
    EXPECT_EQ(qzed_getKeywordToken(nullptr, 3), 0);
    EXPECT_EQ(qzed_getKeywordName(U"zzz", 3), nullptr);
    // A longer text counts only its first n characters.
    EXPECT_EQ(qzed_getKeywordToken(U"integerX", 7), 323);
}

TEST(Vx4Keywords, TokensAndTheList) {
    // Where two words share a token, one spelling has to be chosen for the way back: 323 gives
    // int, never integer.
    EXPECT_EQ(std::u32string(qzed_getKeywordByToken(323)), U"int");
    EXPECT_EQ(std::u32string(qzed_getKeywordByToken(415)), U"_new_");
    // 333 is a gap in the numbering, between lt at 332 and merge at 334.
    EXPECT_EQ(qzed_getKeywordByToken(333), nullptr);
    EXPECT_EQ(qzed_getKeywordByToken(0), nullptr);

    TestPool pool;
    QZChar *text = nullptr;
    int64_t length = -1;
    ASSERT_EQ(qzedsGetInfo(QZED_INFO_KEYWORDS, pool.pool(), &text, &length), QZ_OK);
    ASSERT_NE(text, nullptr);
    std::u32string list(text, size_t(length));
    EXPECT_EQ(list.rfind(U"___kplist,_all_,_hostname_,", 0), 0u);
    std::set<std::u32string> words;
    size_t total = 0;
    // The bound includes the end itself, so that an empty word after a trailing comma would be
    // noticed. After the last word the position becomes size + 1 and the loop stops.
    for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(U',', at);
        if (comma == std::u32string::npos) comma = list.size();
        words.insert(list.substr(at, comma - at));
        // Each word counts with one extra place, its comma or, for the last one, the end. For
        // "a,bc" that is 2 + 3 = 5 places, and the length reported is 4.
        total += comma - at + 1;
        at = comma + 1;
    }
    // A set drops repeats, so reaching the full count proves that no keyword is listed twice.
    EXPECT_EQ(words.size(), size_t(QZED_KEYWORD_COUNT));
    for (const auto &k : allKeywords()) EXPECT_EQ(words.count(k.first), 1u);
    EXPECT_EQ(pool.lastSize, total * sizeof(QZChar));  // one block of the sum of (length + 1)
    EXPECT_EQ(size_t(length), total - 1);

    EXPECT_EQ(qzedsGetInfo(1, pool.pool(), &text, &length), 0x80FFF804u);
    pool.failAfter = 0;
    // This function takes no compile context, so running out of memory comes back as a status and
    // not as a jump.
    EXPECT_EQ(qzed_getKeywordList(&text, &length, pool.pool()), QZ_E_NOMEM);
}

TEST(Vx4Keywords, TablesKeepTheirOrder) {
    // Each keyword in the table of its first character; one length ascending.
    int count = 0;
    for (int t = 0; t < QZED_KEYWORD_TABLES; ++t) {
        // Table 0 holds the words that start with an underscore, and the letters follow from 1:
        // table 3 is 'a' + 2, the words in c.
        QZChar first = t == 0 ? U'_' : QZChar(U'a' + t - 1);
        std::map<int32_t, std::u32string> last;
        // A record of length 0 ends each table; without it the scan would run on past the end.
        for (const KeywordRecord *r = ScanKeywords[t]; r->length != 0; ++r, ++count) {
            std::u32string name(r->name, size_t(r->length));
            EXPECT_EQ(name[0], first);
            EXPECT_LT(r->length, QZED_KEYWORD_MAX);
            // The rest of the fixed-size name is zero. As the length stays below QZED_KEYWORD_MAX,
            // at least one zero follows, so the name can also be used as a terminated string.
            for (int32_t i = r->length; i < QZED_KEYWORD_MAX; ++i) EXPECT_EQ(r->name[i], 0u);
            // Order matters only among words of equal length. The first word of a length is
            // compared with the empty string that the map creates, which is smaller than any name.
            // Strictly ascending also rules out duplicates.
            EXPECT_LT(last[r->length], name);
            last[r->length] = name;
        }
    }
    EXPECT_EQ(count, QZED_KEYWORD_COUNT);
}

}  // namespace
