// Value dumps: method parameters with their symbols and values, named strings
// and text lists, written to a run-time logger at debug level.
#include "vx4values.h"

#include <qzed_conv.h>
#include <qzed_decimal.h>
#include <qzed_dump.h>
#include <qzmk_test.h>

#include <cstdio>
#include <cstring>

namespace {

// This name has two uses: SetUp attaches the memory appender to it, and lines() strips it from the
// captured text. It must be the name of the logger that SetUp fetches with 4, or nothing useful is
// captured.
const char kCalls[] = "App.TableServices.VX4.Runtime.Calls";

// Fields not passed in stay zero. The length counts the units before the terminator, and the
// default kind 84 is the one the dump prints as Parm.
QZEDSymbolRecord symbol(const QZChar *name, uint32_t type, uint64_t flags = 0, uint32_t kind = 84) {
    QZEDSymbolRecord r{};
    r.name = name;
    r.nameLength = static_cast<int32_t>(std::char_traits<char32_t>::length(name));
    r.type = type;
    r.flags = flags;
    r.kind = kind;
    return r;
}

// The text after "DEBUG logger - " of each captured line.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::string prefix = std::string("DEBUG ") + kCalls + " - ";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then passes text.size()
        // and the loop ends. A trailing newline adds no empty entry.
        if (nl == std::string::npos) nl = text.size();
        std::string l = text.substr(pos, nl - pos);
        // A line without the prefix is kept whole, so output from another level or logger shows up
        // as a mismatch instead of vanishing.
        out.push_back(l.rfind(prefix, 0) == 0 ? l.substr(prefix.size()) : l);
        pos = nl + 1;
    }
    return out;
}

// Eight digits is a minimum, not a limit: a null pointer gives 00000000, while a wider address
// keeps all its digits.
std::string hex(const void *p) {
    char b[40];
    std::snprintf(b, sizeof b, "%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}

class Vx4Dump : public ::testing::Test {
protected:
    Vx4Program program;
    QZLogger *logger = nullptr;
    void SetUp() override {
        // The captured text outlives a single test, so it is emptied before the appender is
        // attached and again in TearDown.
        qzmkMemoryAppenderClear();
        qzmkMemoryAppenderAttach(kCalls);
        logger = qzed_getLogger(&program.env, 4);
        ASSERT_NE(logger, nullptr);
        logger->ops->setLevel(logger, QZ_LOG_DEBUG);
    }
    void TearDown() override {
        logger->ops->setLevel(logger, 0);
        qzmkMemoryAppenderDetach();
        qzmkMemoryAppenderClear();
    }
};

TEST_F(Vx4Dump, ParametersOfEveryKindReadInStep) {
    // The type and QZED_SYM_BYREF decide what follows each symbol in the variable arguments.
    // BigInt b and Double d come by value, BYREF symbols by pointer, and Dec, Date and TimeStamp
    // by pointer even without the flag.
    QZEDSymbolRecord big = symbol(U"b", 4), dbl = symbol(U"d", 8), dec = symbol(U"amount", 5),
                     num = symbol(U"n", 6, QZED_SYM_BYREF), after = symbol(U"i", 3, QZED_SYM_BYREF | 0x8011),
                     obj = symbol(U"o", 13), real = symbol(U"r", 7, QZED_SYM_BYREF), date = symbol(U"dt", 22),
                     stamp = symbol(U"ts", 24), odd = symbol(U"x", 99, 0, 1);
    decsext amount{};
    // Filling every byte, padding included, makes the raw dump of the decimal predictable: "a5"
    // once for each byte of the structure.
    std::memset(&amount, 0xA5, sizeof amount);
    int32_t i = -7;
    float r = 1.5f;
    tagQZTS_DATE_STRUCT d{2024, 3, 9};
    tagQZTS_TIMESTAMP_STRUCT ts{};
    ts.year = 2024;
    ts.month = 3;
    ts.day = 9;
    ts.hour = 8;
    ts.minute = 7;
    ts.second = 6;
    ts.fraction = 5;
    // Each group is a name, a symbol, a value and an indicator, with two exceptions: object o has
    // no indicator, and x, of unknown type 99, has neither value nor indicator, so the next
    // nullptr ends the list. One value read at the wrong width would shift all later groups.
    qzed_logParmValues(logger, U"m", U"b", &big, int64_t(5), 8, U"bn", &big, int64_t(5), -1, U"d", &dbl, 0.5, 0,
                       U"amount", &dec, &amount, 24, U"n", &num, &amount, -1, U"i", &after, &i, 0, U"o", &obj,
                       nullptr, U"r", &real, &r, 0, U"dt", &date, &d, 0, U"ts", &stamp, &ts, 0, U"x", &odd,
                       nullptr);
    std::string hexAmount;
    for (size_t k = 0; k < sizeof amount; ++k) hexAmount += "a5";
    // The heading shows the name argument and name= shows the symbol's own, which is why "bn" is
    // followed by name=b. A negative indicator suppresses val. Flags 0x8011 with BYREF print as
    // DECLARED (0x1), DROP (0x10), the nameless bit 0x8000 in hex, then BYREF.
    std::vector<std::string> expect = {
        "method m {{{1",
        "b {{{2", "name=b type=BigInt kind=Parm", "flags: none", "val=5 ind=8", "}}}2",
        "bn {{{2", "name=b type=BigInt kind=Parm", "flags: none", "ind=-1", "}}}2",
        "d {{{2", "name=d type=Double kind=Parm", "flags: none", "val=0.50000000000000000 ind=0", "}}}2",
        "amount {{{2", "name=amount type=Dec kind=Parm", "flags: none", "val=decsext:" + hexAmount + " ind=24", "}}}2",
        "n {{{2", "name=n type=Num kind=Parm", "flags: BYREF", "ind=-1", "}}}2",
        "i {{{2", "name=i type=Int kind=Parm", "flags: DECLARED DROP 0x00008000 BYREF", "val=-7 ind=0", "}}}2",
        "o {{{2", "name=o type=Obj kind=Parm", "flags: none", "val=NULL", "}}}2",
        "r {{{2", "name=r type=Real kind=Parm", "flags: BYREF", "val=1.50000000000000000 ind=0", "}}}2",
        "dt {{{2", "name=dt type=Date kind=Parm", "flags: none", "val=2024-03-09 ind=0", "}}}2",
        "ts {{{2", "name=ts type=TimeStamp kind=Parm", "flags: none", "val=2024-03-09 08:07:06.5 ind=0", "}}}2",
        "x {{{2", "name=x type=_BADVALUE kind=Kind_BADVALUE", "flags: none", "unrecognized type: 99", "}}}2",
        "}}}1"};
    EXPECT_EQ(lines(vx4Captured()), expect);
}

TEST_F(Vx4Dump, DescriptorsShowWholeAddressesAndTenUnitsALine) {
    char bytes[12];
    // The bytes run from f0 to fb, all negative where char is signed, so sign extension in the
    // dump would show. Twelve bytes fill one line of ten and leave two for the line labelled
    // s[10].
    for (int k = 0; k < 12; ++k) bytes[k] = static_cast<char>(0xF0 + k);
    QZEDSC_CHARSTRING c{};
    c.s = bytes;
    c.curlen = 12;
    c.maxlen = 20;
    c.alloclen = 12;
    c.outcei = 20;
    c.pool = program.env.pool;
    c.qzeds = &program.env;
    // The middle unit does not fit in 16 bits, so it shows that units are dumped at full width, as
    // 0001f600.
    QZChar wide[3] = {U'a', 0x1F600, U'z'};
    QZEDSC_STRING s{};
    s.s = wide;
    s.curlen = 3;
    s.maxlen = 3;
    s.alloclen = 3;
    s.outcei = 27;
    // A current length of -1 marks a null value: the header lines are still written, but no data
    // line follows.
    QZEDSC_CHARSTRING nullBinary{};
    nullBinary.curlen = -1;
    QZEDSymbolRecord cs = symbol(U"c", 10), ns = symbol(U"s", 11), bin = symbol(U"bin", 28);
    qzed_logParmValues(logger, U"m", U"c", &cs, &c, U"s", &ns, &s, U"bin", &bin, &nullBinary, nullptr);
    std::vector<std::string> got = lines(vx4Captured());
    std::vector<std::string> expect = {
        "method m {{{1",
        "c {{{2", "name=c type=CharString kind=Parm", "flags: none", "curlen=12 maxlen=20 alloclen=12",
        "s=" + hex(bytes) + " cei=20 pool=" + hex(program.env.pool) + " qzeds=" + hex(&program.env),
        "s[ 0]: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9", "s[10]: fa fb", "}}}2",
        "s {{{2", "name=s type=String kind=Parm", "flags: none", "curlen=3 maxlen=3 alloclen=3",
        "s=" + hex(wide) + " outcei=27 pool=00000000 qzeds=00000000", "s[ 0]: 00000061 0001f600 0000007a", "}}}2",
        "bin {{{2", "name=bin type=Binary kind=Parm", "flags: none", "curlen=-1 maxlen=0 alloclen=0",
        "s=00000000 cei=0 pool=00000000 qzeds=00000000", "}}}2",
        "}}}1"};
    EXPECT_EQ(got, expect);
    // This confirms the premise of the test: only an address wider than 32 bits can reveal a dump
    // that cuts pointers short.
    EXPECT_GT(hex(bytes).size(), 8u) << "a stack address takes more than 32 bits here";
}

// Reads one symbol's value with the logger given, then a sentinel.
int32_t dumpThenSentinel(QZLogger *logger, const QZEDSymbolRecord *sym, ...) {
    va_list args;
    va_start(args, sym);
    // Passing the address of the list lets the callee advance it for this function too. The next
    // va_arg yields the sentinel only if the callee took exactly the value and its indicator.
    qzed_logSymbolValueVA(logger, 3, sym, &args);
    int32_t sentinel = va_arg(args, int32_t);
    va_end(args);
    return sentinel;
}

TEST_F(Vx4Dump, ValuesAreConsumedEvenWhenNothingIsWritten) {
    // At this level the debug output is suppressed, but the arguments must still be taken from the
    // list, or a caller looping over parameters would lose its place.
    logger->ops->setLevel(logger, QZ_LOG_INFO);
    decsext amount{};
    int64_t big = 9;
    tagQZTS_TIMESTAMP_STRUCT ts{};
    QZEDSymbolRecord dec = symbol(U"a", 5), bigRef = symbol(U"b", 4, QZED_SYM_BYREF), t = symbol(U"t", 23),
                     dbl = symbol(U"d", 8);
    EXPECT_EQ(dumpThenSentinel(logger, &dec, &amount, 24, 4242), 4242);
    EXPECT_EQ(dumpThenSentinel(logger, &bigRef, &big, 0, 4243), 4243);
    EXPECT_EQ(dumpThenSentinel(logger, &t, &ts, 0, 4244), 4244);
    EXPECT_EQ(dumpThenSentinel(logger, &dbl, 1.0, 0, 4245), 4245);
    EXPECT_EQ(vx4Captured(), "");
}

TEST_F(Vx4Dump, NamedStringsAndTextLists) {
    QZExtString *f = static_cast<QZExtString *>(program.env.stringFactory);
    ASSERT_NE(f, nullptr);
    QZString *s = f->qzstringCreate(f, nullptr, U"hello", -1, 0);
    // The length limits the text, so three units of "xyzw" give "xyz". A length of zero prints
    // NULL, just as a null pointer does.
    qzed_logStringL(logger, QZ_LOG_DEBUG, U"a", 3, U"xyzw");
    qzed_logStringL(logger, QZ_LOG_DEBUG, U"b", 0, U"xyz");
    qzed_logStringL(logger, QZ_LOG_DEBUG, U"c", 2, nullptr);
    qzed_logQZString(logger, QZ_LOG_DEBUG, U"k", s);
    qzed_logQZString(logger, QZ_LOG_DEBUG, U"z", nullptr);
    qzed_logStringL(logger, QZ_LOG_TRACE, U"hidden", 1, U"x");  // below the logger's level
    qzed_logStrings(logger, U"one", U"two", nullptr);
    // A null logger must be accepted and write nothing; "never" is absent from the expected lines.
    qzed_logStrings(nullptr, U"never", nullptr);
    EXPECT_EQ(lines(vx4Captured()),
              (std::vector<std::string>{"a=xyz", "b=NULL", "c=NULL", "k=hello", "z=NULL", "one", "two"}));
    // The test created this string through the factory and destroys it only after the logging
    // calls have used it.
    s->ops->qzstringDestroy(s);
}

}  // namespace
