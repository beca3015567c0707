// VX4 identifiers: ASCII character classes, normalisation, symbol lookup,
// C names and file names for generated code, reserved words and keywords.
#include <qzed_names.h>
#include <qzed_report.h>
#include <qzks_case.h>
#include <qzks_prim.h>

#include <cstring>

namespace {

// The status qzedsGetInfo answers for every request except the keyword list; text and length are
// then left as the caller had them.
constexpr uint32_t kInfoNoData = 0x80FFF804u;
constexpr int64_t kLocalName = 1024;  // names up to this many characters are normalised on the stack

// The length is taken from the literal at compile time, less its terminator: "abort" occupies six
// characters and is recorded as 5.
#define K(w, t) {int32_t(sizeof(w) / sizeof(QZChar) - 1), w, t}
// A record of length 0 ends a table. Every scan stops on that length, so a real entry must never
// have it.
#define END {0, {0}, 0}

// Every keyword stands in the table of its own first character, so that the
// lookup, which picks the table by that character, finds each of them.
const KeywordRecord kUnderscore[] = {K(U"___kplist", 326), K(U"_all_", 271), K(U"_hostname_", 263), K(U"_new_", 415), K(U"_nranks_", 264), K(U"_nrankthreads_", 265), K(U"_nthreads_", 266), K(U"_null_", 346), K(U"_rankid_", 267), K(U"_rankthreadid_", 268), K(U"_rc", 426), K(U"_rowset_", 371), K(U"_temporary_", 398), K(U"_threadid_", 269), END};
// Words within a table stand in ascending code-point order, which findKeyword needs to stop early.
// "_" (0x5F) sorts before the lower-case letters, so "in_out" comes before "indsname". New words
// must be lower case and placed accordingly.
const KeywordRecord kA[] = {K(U"abort", 270), K(U"and", 272), K(U"as", 273), END};
const KeywordRecord kB[] = {K(U"bigint", 274), K(U"binary", 275), K(U"by", 276), END};
const KeywordRecord kC[] = {K(U"call", 277), K(U"catalog", 278), K(U"cei", 279), K(U"char", 280), K(U"character", 281), K(U"commit", 282), K(U"continue", 284), END};
const KeywordRecord kD[] = {K(U"data", 285), K(U"date", 286), K(U"dcl", 287), K(U"decimal", 288), K(U"declare", 289), K(U"delete", 290), K(U"descending", 291), K(U"dim", 292), K(U"do", 293), K(U"double", 294), K(U"drop", 295), END};
const KeywordRecord kE[] = {K(U"elif", 297), K(U"else", 298), K(U"end", 299), K(U"enddata", 300), K(U"endpackage", 301), K(U"endtable", 302), K(U"endthread", 303), K(U"eq", 304), K(U"error", 305), K(U"escape", 306), END};
const KeywordRecord kF[] = {K(U"float", 307), K(U"format", 308), K(U"forward", 309), K(U"from", 310), K(U"function", 311), END};
const KeywordRecord kG[] = {K(U"ge", 312), K(U"goto", 313), K(U"gt", 314), END};
const KeywordRecord kH[] = {K(U"having", 315), END};
// "int" and "integer" share token 323. A lookup by token takes the first match, so 323 gives back
// "int".
const KeywordRecord kI[] = {K(U"identity", 316), K(U"if", 317), K(U"in", 318), K(U"in_out", 324), K(U"indsname", 319), K(U"indsnum", 320), K(U"informat", 321), K(U"input", 322), K(U"int", 323), K(U"integer", 323), END};
// A letter without keywords still has a table holding just the end record, so the scans need no
// check for a null table.
const KeywordRecord kJ[] = {END};
const KeywordRecord kK[] = {K(U"keep", 325), END};
const KeywordRecord kL[] = {K(U"label", 327), K(U"le", 328), K(U"leave", 329), K(U"like", 330), K(U"list", 331), K(U"lt", 332), END};
const KeywordRecord kM[] = {K(U"merge", 334), K(U"method", 335), K(U"missing", 337), K(U"modify", 338), END};
const KeywordRecord kN[] = {K(U"national", 339), K(U"nchar", 340), K(U"ne", 341), K(U"ng", 342), K(U"nl", 343), K(U"not", 344), K(U"null", 345), K(U"numeric", 347), K(U"nvarchar", 348), END};
const KeywordRecord kO[] = {K(U"ods", 349), K(U"or", 350), K(U"order", 351), K(U"other", 352), K(U"otherwise", 353), K(U"output", 354), END};
const KeywordRecord kP[] = {K(U"package", 355), K(U"partition", 356), K(U"precision", 358), K(U"private", 359), K(U"program", 360), K(U"put", 361), END};
const KeywordRecord kQ[] = {END};
const KeywordRecord kR[] = {K(U"real", 362), K(U"remove", 363), K(U"rename", 364), K(U"replace", 365), K(U"require", 366), K(U"retain", 367), K(U"return", 368), K(U"returns", 369), K(U"rollback", 370), K(U"rvok_options", 296), END};
const KeywordRecord kS[] = {K(U"select", 372), K(U"set", 373), K(U"smallint", 374), K(U"sqlsub", 375), K(U"stop", 376), K(U"stored", 377), K(U"substr", 417), K(U"system", 400), END};
const KeywordRecord kT[] = {K(U"t_udf", 425), K(U"table", 378), K(U"then", 379), K(U"this", 399), K(U"thread", 380), K(U"threads", 381), K(U"time", 382), K(U"timestamp", 383), K(U"tinyint", 384), K(U"to", 385), K(U"transaction", 386), END};
const KeywordRecord kU[] = {K(U"until", 388), K(U"update", 389), END};
// "vx4_options" has the same token, 296, as "rvok_options". The table for "r" is searched first,
// so the token maps back to "rvok_options".
const KeywordRecord kV[] = {K(U"vararray", 390), K(U"varbinary", 391), K(U"varchar", 392), K(U"varlist", 393), K(U"varying", 394), K(U"vx4_options", 296), END};
const KeywordRecord kW[] = {K(U"when", 395), K(U"where", 396), K(U"while", 397), END};
const KeywordRecord kX[] = {END};
const KeywordRecord kY[] = {END};
const KeywordRecord kZ[] = {END};

#undef K
#undef END

// The reserved words generated code must not use as they are: the listed 32
// first (qzed_Reserved), then every other word C reserves.
struct Word {
    // The longest word listed, "_Static_assert", has 14 characters and fits with its terminator. A
    // longer addition needs a larger array.
    QZChar name[16];
    uint32_t length;
};
// The array initialises the name and its size gives the length without the terminator, so "auto"
// is stored with 4.
#define W(w) {w, uint32_t(sizeof(w) / sizeof(QZChar) - 1)}
const Word kReserved[] = {
    W(U"auto"),     W(U"actual"),   W(U"break"),  W(U"case"),   W(U"char"),    W(U"const"),    W(U"continue"),
    W(U"default"),  W(U"do"),       W(U"double"), W(U"else"),   W(U"enum"),    W(U"extern"),   W(U"float"),
    W(U"for"),      W(U"goto"),     W(U"if"),     W(U"int"),    W(U"long"),    W(U"register"), W(U"restrict"),
    W(U"return"),   W(U"short"),    W(U"signed"), W(U"struct"), W(U"switch"),  W(U"typedef"),  W(U"union"),
    W(U"unsigned"), W(U"void"),     W(U"volatile"), W(U"while"), {{0}, 0}};
// Only qzed_encodeNameForCompiler consults this list. qzed_Reserved answers 0 for "static", yet
// the encoder still turns it into "__r_static".
const Word kAlsoReservedInC[] = {
    W(U"sizeof"),   W(U"static"),   W(U"inline"),   W(U"_Bool"),     W(U"_Complex"),     W(U"_Imaginary"),
    W(U"_Alignas"), W(U"_Alignof"), W(U"_Atomic"),  W(U"_Generic"),  W(U"_Noreturn"),    W(U"_Static_assert"),
    W(U"_Thread_local"), W(U"_BitInt"), W(U"_Decimal32"), W(U"_Decimal64"), W(U"_Decimal128"), W(U"alignas"),
    W(U"alignof"),  W(U"bool"),     W(U"constexpr"), W(U"false"),    W(U"nullptr"),      W(U"static_assert"),
    W(U"thread_local"), W(U"true"), W(U"typeof"),    W(U"typeof_unqual"), W(U"asm"),    {{0}, 0}};
#undef W

// Folds A to Z only, by the fixed distance of 32 between the cases ('A' 65, 'a' 97); all other
// code points pass through unchanged.
uint32_t asciiLower(uint32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

bool equalsIgnoringCase(const QZChar *a, const QZChar *b, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// The length is compared first, so text is read only when it has exactly as many characters as the
// word. A null text with n 0 is therefore never read, because the end record stops the loop before
// it could match.
bool inList(const Word *list, const QZChar *text, int64_t n) {
    for (const Word *w = list; w->length != 0; ++w)
        if (w->length == n && equalsIgnoringCase(w->name, text, n)) return true;
    return false;
}

bool isLetter(uint32_t c) { return qzed_asCompilerAlpha(c) != 0; }

// What the first character says about normalising (both normalisers share it):
// false when the text stays as it is.
bool mayChange(const QZChar *text, int64_t n) {
    // Callers have already ruled out a null or empty text, so the first character can be read.
    QZChar c = text[0];
    // Text that begins with a brace or a single quote is left entirely alone, including any
    // letters further in.
    if (c == U'{' || c == U'\'') return false;
    // A lone dot counts as changeable, and so does a dot before a letter, as in ".Name"; ".5" does
    // not. The length test comes first and keeps text[1] within the text.
    if (c == U'.') return n == 1 || isLetter(text[1]);
    return c == U'_' || c == U'"' || isLetter(c);
}

const char kHex[] = "0123456789ABCDEF";

// Writes exactly nine bytes, "_" and eight upper-case hex digits, and answers the position after
// them without a terminator. A space (0x20) becomes "_00000020". The fixed width lets an escape
// end without a closing mark.
char *putEscape(char *p, uint32_t c) {
    *p++ = '_';
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(c >> shift) & 0xF];
    return p;
}

const KeywordRecord *findKeyword(const QZChar *word, int32_t n) {
    // The limit leaves room for at least one zero after the word in the local buffer. Longer words
    // are not keywords and are refused before the copy.
    if (word == nullptr || n <= 0 || n >= QZED_KEYWORD_MAX) return nullptr;
    QZChar lower[QZED_KEYWORD_MAX] = {};
    std::memcpy(lower, word, static_cast<size_t>(n) * sizeof(QZChar));
    // The tables hold lower-case words, so the copy is folded and the caller's text stays
    // untouched.
    qzzstlo(lower, static_cast<uint64_t>(n));
    int table;
    // Table 0 is for "_" and 1 to 26 are for a to z, matching the order of ScanKeywords: "date"
    // gives 'd' - 'a' + 1 = 4, which is kD.
    if (lower[0] == U'_') table = 0;
    else if (lower[0] >= U'a' && lower[0] <= U'z') table = static_cast<int>(lower[0] - U'a') + 1;
    else return nullptr;
    for (const KeywordRecord *r = ScanKeywords[table]; r->length != 0; ++r) {
        // Records of other lengths are passed over without comparing, so the order test below
        // applies among words of equal length.
        if (r->length != n) continue;
        int order = 0;
        // Stops at the first differing character, leaving -1, 0 or 1 for the record being before,
        // equal to or after the word.
        for (int32_t i = 0; i < n && order == 0; ++i)
            order = r->name[i] < lower[i] ? -1 : r->name[i] > lower[i] ? 1 : 0;
        if (order == 0) return r;
        // The record already sorts after the word, so no later one of this length can match.
        // "dare" ends at "data", because 't' is above 'r'.
        if (order > 0) return nullptr;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// findKeyword computes its index from the first character, so the order must stay "_" and then a
// to z. It also decides the order of the keyword list and which word wins when two share a token.
const KeywordRecord *const ScanKeywords[QZED_KEYWORD_TABLES] = {
    kUnderscore, kA, kB, kC, kD, kE, kF, kG, kH, kI, kJ, kK, kL, kM,
    kN,          kO, kP, kQ, kR, kS, kT, kU, kV, kW, kX, kY, kZ};

// ---- characters ------------------------------------------------------------------

QZED_EXPORT uint32_t qzed_asCompilerAlpha(uint32_t ch) {
    // The answer is the character itself, or 0, so callers can use it both as a test and as the
    // value to write.
    return (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') ? ch : 0;
}

QZED_EXPORT uint32_t qzed_asCompilerDigit(uint32_t ch) { return ch >= U'0' && ch <= U'9' ? ch : 0; }

QZED_EXPORT uint32_t qzed_asCompilerAlnum(uint32_t ch) {
    uint32_t c = qzed_asCompilerAlpha(ch);
    return c != 0 ? c : qzed_asCompilerDigit(ch);
}

QZED_EXPORT uint32_t qzed_asCompilerFnameChar(uint32_t ch) {
    // Underscore is not among these characters; qzed_encodeFileNameForCompiler accepts it
    // separately.
    if (ch == U'.' || ch == U'-' || ch == U',') return ch;
    return qzed_asCompilerAlnum(ch);
}

QZED_EXPORT int32_t qzed_isaCompilerName(const QZChar *text, int64_t n) {
    if (text == nullptr || n <= 0) return 0;
    // The first character may not be a digit, while the ones after it may. A single "_" passes.
    if (text[0] != U'_' && !isLetter(text[0])) return 0;
    for (int64_t i = 1; i < n; ++i)
        if (text[i] != U'_' && qzed_asCompilerAlnum(text[i]) == 0) return 0;
    return 1;
}

// ---- normalisation -----------------------------------------------------------------

QZED_EXPORT int64_t qzed_NormalizeAllIdents(QZChar *text, int64_t n) {
    if (text == nullptr || n <= 0) return 0;
    if (!mayChange(text, n)) return n;
    // Quotes come off only when what they enclose is a plain name: the seven characters of "Total"
    // in quotes become five. Text such as "my col" keeps its quotes. Requiring two characters
    // stops a lone quote from serving as both ends.
    if (text[0] == U'"' && n >= 2 && text[n - 1] == U'"' && qzed_isaCompilerName(text + 1, n - 2)) {
        std::memmove(text, text + 1, static_cast<size_t>(n - 2) * sizeof(QZChar));
        // The two places freed at the end are zeroed, so no remnant of the old text follows the
        // shorter name.
        text[n - 2] = 0;
        text[n - 1] = 0;
        n -= 2;
    }
    // The whole text is folded here, including the inside of a quoted name that kept its quotes.
    // qzed_NormalizeUnquotedIdents differs in leaving quoted parts alone.
    qzzstlo(text, static_cast<uint64_t>(n));
    return n;
}

QZED_EXPORT int64_t qzed_NormalizeUnquotedIdents(QZChar *text, int64_t n) {
    if (text == nullptr || n <= 0) return 0;
    if (!mayChange(text, n)) return n;
    bool quoted = false;
    for (int64_t i = 0; i < n; ++i) {
        // A doubled quote inside a quoted part flips the state twice and so leaves it as it was.
        // Quotes are kept, which is why the length never changes.
        if (text[i] == U'"') quoted = !quoted;
        else if (!quoted) qzzstlo(text + i, 1);
    }
    return n;
}

QZED_EXPORT int64_t qzed_Colname2Ident(QZChar *text, int64_t n) {
    // Text that already starts with a quote is taken as quoted and returned as it is, without
    // looking for the closing one.
    if (text == nullptr || n < 1 || text[0] == U'"' || qzed_isaCompilerName(text, n)) return n;
    int64_t quotes = 0;
    for (int64_t i = 0; i < n; ++i)
        if (text[i] == U'"') ++quotes;
    // The caller's buffer must have room for this length, since the text grows in place: two
    // enclosing quotes and one more for each quote inside. The three characters a"b become six,
    // "a""b". No terminator is added.
    int64_t length = n + 2 + quotes;
    // From the end towards the start: every character is read before its place is written.
    int64_t to = length - 1;
    text[to--] = U'"';
    for (int64_t from = n - 1; from >= 0; --from) {
        text[to--] = text[from];
        if (text[from] == U'"') text[to--] = U'"';
    }
    text[to] = U'"';
    return length;
}

// ---- symbol tables ---------------------------------------------------------------------

QZED_EXPORT uint32_t qzed_symHash(const QZChar *normalised, int64_t m) {
    // Arithmetic wraps at 32 bits. The result has to equal the hash stored in a symbol, so any
    // change here must also reach whatever fills the tables. For "a" the four bytes give 97 * 33 *
    // 33 * 33 = 3485889.
    uint32_t h = 0;
    for (int64_t i = 0; i < m; ++i) {
        uint32_t c = normalised[i];
        // Each character as its four little-endian bytes.
        for (int b = 0; b < 4; ++b) h = h * 33u + ((c >> (8 * b)) & 0xFFu);
    }
    // Mixes higher bits into the low ones, which are the bits that select a bucket. For "a" this
    // adds 108934 and gives 3594823.
    return h + (h >> 5);
}

QZED_EXPORT QZEDS_SYMBOL *qzedGetSym(QZEDS_SYMTAB *table, const QZChar *name, int64_t n, uint32_t searchOuter) {
    if (table == nullptr || name == nullptr || n <= 0) return nullptr;
    QZChar local[kLocalName];
    QZPool *pool = table->pool;
    // Normalising rewrites its text, so it works on a copy: on the stack for short names,
    // otherwise from the table's pool. A failed copy answers null, just as an unknown name does.
    QZChar *copy = qzed_buf_or_dup(local, kLocalName, name, n, pool);
    if (copy == nullptr) return nullptr;
    int64_t m = qzed_NormalizeAllIdents(copy, n);
    uint32_t key = qzed_symHash(copy, m);
    QZEDS_SYMBOL *found = nullptr;
    // The search goes from the given table outwards and ends at the first match, so an inner
    // symbol hides an outer one of the same name. With searchOuter 0 only the given table is
    // searched.
    for (QZEDS_SYMTAB *t = table; t != nullptr && found == nullptr; t = searchOuter ? t->parent : nullptr) {
        // A table without buckets is skipped rather than ending the search; its parents are still
        // visited.
        if (t->buckets == nullptr || t->bucketCount == 0) continue;
        // The mask reaches every bucket only when bucketCount is a power of two: 16 buckets use
        // the low four bits of the hash.
        for (QZEDS_SYMBOL *s = t->buckets[(t->bucketCount - 1) & key]; s != nullptr; s = s->next) {
            // Hash and length are checked before the text, so the memory comparison runs only for
            // likely matches and never beyond the shorter name.
            if (s->hash == key && s->nameLength == m &&
                std::memcmp(s->name, copy, static_cast<size_t>(m) * sizeof(QZChar)) == 0) {
                found = s;
                break;
            }
        }
    }
    // Only a copy that came from the pool is given back; the stack buffer must not be.
    if (copy != local) pool->qzmRelease(pool, copy);
    return found;
}

QZED_EXPORT QZEDS_SYMTAB *qzedGetGlobalHtbl(QZEDS_SYMTAB *table) {
    if (table == nullptr) return nullptr;
    while (table->parent != nullptr) table = table->parent;
    return table;
}

QZED_EXPORT QZChar *qzed_buf_or_dup(QZChar *buffer, int64_t capacity, const QZChar *text, int64_t n, QZPool *pool) {
    if (n < 0) n = 0;
    // The length must be strictly below the capacity because the terminator takes a place: a
    // buffer of 1024 holds at most 1023 characters.
    if (buffer != nullptr && n < capacity) {
        if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n) * sizeof(QZChar));
        buffer[n] = 0;
        return buffer;
    }
    // The caller can tell which copy it got by comparing the result with its buffer, and must
    // release one that came from the pool.
    if (pool == nullptr) return nullptr;
    return static_cast<QZChar *>(skMemDup(text, static_cast<uint64_t>(n) * sizeof(QZChar), pool));
}

// ---- C names -------------------------------------------------------------------------------

QZED_EXPORT int32_t qzed_Reserved(const QZChar *text, int32_t n) {
    // The longest listed words have eight characters. The encoder passes 9 for anything longer, so
    // that narrowing a large length to 32 bits cannot produce a small one that matches.
    if (text == nullptr || n <= 0 || n >= 9) return 0;
    return inList(kReserved, text, n) ? 1 : 0;
}

// The encoding is one-to-one: a plain name keeps its text and never begins
// with "__"; every other name gets a prefix naming its class, and in the
// classes that escape characters "_" is escaped too, so that an escape can be
// told from an underscore that precedes what looks like eight hex digits.
QZED_EXPORT char *qzed_encodeNameForCompiler(char *out, const QZChar *name, int64_t n) {
    // The caller provides the space: at worst four bytes of prefix, nine for each character and
    // the terminator.
    if (out == nullptr) return out;
    if (name == nullptr || n < 0) n = 0;
    char *p = out;
    const QZChar *body = name;
    int64_t length = n;
    bool escapeUnderscore = true;
    // Quoted names are tested first and lose their quotes, with the prefix recording that they had
    // them: "a_b" in quotes becomes __q_a_0000005Fb, while the plain name a_b stays a_b.
    if (n >= 2 && name[0] == U'"' && name[n - 1] == U'"') {
        std::memcpy(p, "__q_", 4);
        body = name + 1;
        length = n - 2;
    } else if (qzed_Reserved(name, static_cast<int32_t>(n > 9 ? 9 : n)) || inList(kAlsoReservedInC, name, n)) {
        std::memcpy(p, "__r_", 4);
        escapeUnderscore = false;  // the reserved words are fixed plain names
    } else if (!qzed_isaCompilerName(name, n) || (n >= 2 && name[0] == U'_' && (name[1] == U'_' ||
                                                                                 (name[1] >= U'A' && name[1] <= U'Z')))) {
        // Also a quote that is not closed, and the names C keeps for itself
        // ("__x", "_X"), among them any that looks like an encoding already.
        std::memcpy(p, "__e_", 4);
    } else {
        // A plain name gets no prefix; moving back here cancels the step over the prefix below, so
        // its text begins at out.
        escapeUnderscore = false;
        p -= 4;
    }
    p += 4;
    for (int64_t i = 0; i < length; ++i) {
        uint32_t c = body[i];
        // Only ASCII letters and digits are copied directly, so the narrowing to char loses
        // nothing.
        uint32_t a = qzed_asCompilerAlnum(c);
        if (a != 0) *p++ = static_cast<char>(a);
        else if (c == U'_' && !escapeUnderscore) *p++ = '_';
        else p = putEscape(p, c);
    }
    *p = '\0';
    return out;
}

QZED_EXPORT char *qzed_encodeFileNameForCompiler(char *out, const QZChar *name, int64_t n) {
    if (out == nullptr) return out;
    if (name == nullptr || n < 0) n = 0;
    char *p = out;
    for (int64_t i = 0; i < n; ++i) {
        uint32_t c = name[i];
        uint32_t a = qzed_asCompilerFnameChar(c);
        // A slash (0x2F) is written as _0000002F, so the result contains no path separator.
        if (a != 0 || c == U'_') *p++ = static_cast<char>(c);
        else p = putEscape(p, c);
    }
    *p = '\0';
    return out;
}

QZED_EXPORT char *qzed_CreatePrefixedCompilerName(QZEDSC_COMPILE *context, QZPool *pool, const char *prefix,
                                                  const QZChar *name, int64_t n) {
    if (context == nullptr || pool == nullptr) return nullptr;
    if (name == nullptr || n < 0) n = 0;
    uint64_t need = QZED_CNAME_BYTES(n);
    // The scratch buffer belongs to the context and is reused from name to name; it is replaced
    // only when too small.
    if (context->names == nullptr || need > context->namesCapacity) {
        // The extra 256 bytes let somewhat longer names reuse the buffer: a name of 10 characters
        // reserves 346 bytes.
        uint64_t capacity = 9u * static_cast<uint64_t>(n) + 256u;
        auto *scratch = static_cast<char *>(qzed_alloc(context, context->pool, capacity, 0));
        if (scratch == nullptr) return nullptr;
        // The old buffer goes only after the new one exists. An allocation that fails or jumps
        // away thus leaves the context with a usable buffer and matching capacity.
        if (context->names != nullptr) context->pool->qzmRelease(context->pool, context->names);
        context->names = scratch;
        context->namesCapacity = capacity;
    }
    qzed_encodeNameForCompiler(context->names, name, n);
    context->namesLength = std::strlen(context->names);
    size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
    auto *result = static_cast<char *>(qzed_alloc(context, pool, prefixLength + context->namesLength + 1, 0));
    if (result == nullptr) return nullptr;
    if (prefixLength > 0) std::memcpy(result, prefix, prefixLength);
    // The added one copies the terminator. The result lies in the caller's pool and does not
    // change when the scratch buffer is reused.
    std::memcpy(result + prefixLength, context->names, context->namesLength + 1);
    return result;
}

QZED_EXPORT char *qzed_CreateCompilerName(QZEDSC_COMPILE *context, QZPool *pool, const QZChar *name, int64_t n) {
    return qzed_CreatePrefixedCompilerName(context, pool, nullptr, name, n);
}

// ---- compile-time memory -----------------------------------------------------------------------

QZED_EXPORT void *qzed_alloc(QZEDSC_COMPILE *context, QZPool *pool, uint64_t size, uint32_t flags) {
    // A null pool is handled like a refused allocation. Failure normally leaves through the jump,
    // so callers must have their shared state consistent before calling, and must still check for
    // null.
    void *p = pool != nullptr ? pool->qzmAlloc(pool, size, flags) : nullptr;
    if (p != nullptr) return p;
    qzedOutputErr(context != nullptr ? context->env : nullptr, static_cast<int32_t>(QZ_E_NOMEM));
    qzed_ljmp_comp(context, QZED_E_NOMEM);
    return nullptr;  // no jump could be made: the caller fails
}

QZED_EXPORT QZChar *qzed_strndup(QZEDSC_COMPILE *context, QZPool *pool, const QZChar *text, uint64_t n) {
    if (text == nullptr) return nullptr;
    auto *copy = static_cast<QZChar *>(qzed_alloc(context, pool, (n + 1) * sizeof(QZChar), 0));
    if (copy == nullptr) return nullptr;
    // Exactly n characters are read, so the text needs no terminator of its own; the copy always
    // gets one.
    if (n > 0) std::memcpy(copy, text, n * sizeof(QZChar));
    copy[n] = 0;
    return copy;
}

QZED_EXPORT QZChar *qzed_strdup(QZEDSC_COMPILE *context, QZPool *pool, const QZChar *text) {
    // An empty text answers null here, whereas qzed_strndup with length 0 gives an empty string.
    if (text == nullptr || text[0] == 0) return nullptr;
    return qzed_strndup(context, pool, text, skStrTLen(text));
}

// ---- keywords ----------------------------------------------------------------------------------

QZED_EXPORT int32_t qzed_getKeywordToken(const QZChar *word, int32_t n) {
    const KeywordRecord *r = findKeyword(word, n);
    return r != nullptr ? r->token : 0;
}

QZED_EXPORT int32_t qzed_isaKeyword(const QZChar *word, int32_t n) { return qzed_getKeywordToken(word, n) != 0; }

QZED_EXPORT const QZChar *qzed_getKeywordName(const QZChar *word, int32_t n) {
    // The name returned is the table's own lower-case text, not a copy, so it must not be
    // released.
    const KeywordRecord *r = findKeyword(word, n);
    return r != nullptr ? r->name : nullptr;
}

QZED_EXPORT const QZChar *qzed_getKeywordByToken(int32_t token) {
    if (token == 0) return nullptr;
    for (const KeywordRecord *table : ScanKeywords)
        for (const KeywordRecord *r = table; r->length != 0; ++r)
            if (r->token == token) return r->name;
    return nullptr;
}

QZED_EXPORT QZStatus qzed_getKeywordList(QZChar **text, int64_t *length, QZPool *pool) {
    if (text == nullptr || length == nullptr || pool == nullptr) return QZ_E_INVALID;
    uint64_t total = 0;
    // Counts one separator for each word although the first has none before it, so the block is
    // one character longer than the list.
    for (const KeywordRecord *table : ScanKeywords)
        for (const KeywordRecord *r = table; r->length != 0; ++r) total += static_cast<uint64_t>(r->length) + 1;
    // Takes memory from the pool directly instead of through qzed_alloc, so that failure comes
    // back as a status without a report or jump.
    auto *block = static_cast<QZChar *>(pool->qzmAlloc(pool, total * sizeof(QZChar), 0));
    if (block == nullptr) return QZ_E_NOMEM;
    QZChar *p = block;
    for (const KeywordRecord *table : ScanKeywords) {
        for (const KeywordRecord *r = table; r->length != 0; ++r) {
            // The write position equals the start only before the first word, so commas fall
            // between words and none leads or trails. The text is not terminated; the length
            // returned marks its end.
            if (p != block) *p++ = U',';
            std::memcpy(p, r->name, static_cast<size_t>(r->length) * sizeof(QZChar));
            p += r->length;
        }
    }
    *text = block;
    *length = p - block;
    return QZ_OK;
}

QZED_EXPORT QZStatus qzedsGetInfo(int32_t request, QZPool *pool, QZChar **text, int64_t *length) {
    if (request == QZED_INFO_KEYWORDS) return qzed_getKeywordList(text, length, pool);
    return kInfoNoData;
}

}  // extern "C"
