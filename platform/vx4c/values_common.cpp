// Value recipes shared by every group: kinds, encodings, the C prologue the
// recipes' text relies on, and the declaration and lifetime of variables.
#include "values_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vx4 {

// Sorts types into three shapes that the C text treats differently: numbers held directly with an
// indicator beside them, decimals held by address with an indicator, and strings held by address
// whose null state lives in the object. declare, ref and element build names for these shapes, so
// the "_i" suffix they use for indicators has to stay the same in all three. Strings and binary
// values then need init before use and release afterwards, because init builds the run-time object
// that setNull and release act on. The vals helpers supply literal text, scratch types and small
// expressions.
bool isCNumber(const Type &t) { return (isNumeric(t.kind) && t.kind != TK::Decimal) || isTemporal(t.kind); }
bool isCString(const Type &t) { return isCharacter(t.kind) || isBinary(t.kind); }
bool isCDecimal(const Type &t) { return t.kind == TK::Decimal; }

// Finds the encoding number handed to vx4v_sinit. Spelling differences are dropped before the
// lookup: "UTF-8" becomes "utf8" and gives 20, and "ISO_8859-1" becomes "iso88591" and gives 62. A
// negative answer is not a usable encoding; vx4v_sinit replaces it with the one qzeds_cei reports
// for the environment.
int ceiOf(const Type &t) {
    // Binary is decided before the name is looked at, so an encoding set on a binary type has no
    // effect. Binary literals pass the same 62 to charToStr, and the two must agree for the bytes
    // to go in unchanged.
    if (isBinary(t.kind)) return 62;
    // A national type without a name gets 27, the same number the SQL helper passes along with its
    // uint32_t text. Other character types get -1, which leaves the choice to run time.
    if (t.encoding.empty()) return isNational(t.kind) ? 27 : -1;
    std::string n;
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 0x7F can be.
    for (char ch : t.encoding)
        if (ch != '-' && ch != '_' && ch != ' ') n += char(std::tolower(static_cast<unsigned char>(ch)));
    // Names are stored as they look after normalising, in lower case without hyphens, underscores
    // or blanks; an entry written "utf-8" would not match anything.
    static const struct {
        const char *name;
        int cei;
    } kNames[] = {
        {"utf8", 20},      {"utf16be", 24},   {"utf16le", 25},     {"utf32be", 26},  {"utf32le", 27},
        {"utf32", 27},     {"qzchar", 27},    {"ascii", 28},       {"usascii", 28},  {"cp1252", 29},
        {"windows1252", 29}, {"latin1", 62},  {"iso88591", 62},    {"ebcdic37", 77}, {"cp037", 77},
        {"ibm037", 77},    {"sjis", 94},      {"shiftjis", 94},
    };
    for (const auto &e : kNames)
        if (n == e.name) return e.cei;
    // A name that is not in the table answers -2, which a caller can tell from the -1 of a type
    // with no name.
    return -2;
}

namespace vals {

// Decodes one sequence per pass, taking its length from the lead byte. Empty input gives empty
// output.
std::u32string utf32(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4
        // is 14, so three; 0xF0 >> 3 is 30, so four. A byte from 0x80 to 0xBF cannot lead and
        // gives 0.
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // Covers a bad lead byte and a sequence cut off by the end of the text, so the loop
        // further down cannot read past the string. Only one byte is skipped, and decoding resumes
        // at the next.
        if (n == 0 || i + n > s.size()) {
            out += U'\xFFFD';
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        // Each following byte adds six bits. For 0xE2 0x82 0xAC the lead leaves 2, then 0x82 makes
        // it 0x82, and 0xAC makes it 0x20AC.
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += n;
    }
    return out;
}

// The closing 0 keeps the initialiser valid for empty text, which gives {0}. It is not part of the
// text: literal passes e.str.size() as the length separately.
std::string qzcharArray(const std::u32string &s) {
    std::string out = "{";
    char buf[16];
    for (char32_t ch : s) {
        // The longest entry is "0x", eight hex digits, a comma and the terminator, 12 bytes in
        // all, so 16 is enough.
        std::snprintf(buf, sizeof buf, "0x%X,", unsigned(ch));
        out += buf;
    }
    out += "0}";
    return out;
}

CVal temp(Ctx &c, const Type &t) { return c.temp(t); }
Type dbl() { return Type::of(TK::Double); }
Type i32() { return Type::of(TK::Int); }
Type i64() { return Type::of(TK::BigInt); }
Type text(int64_t n) { return Type::str(TK::VarChar, n); }
Type textFor(const Type &t) {
    // The widest texts are "-9223372036854775808" with 20 characters and "-2147483648" with 11.
    if (isInteger(t.kind)) return text(t.kind == TK::BigInt ? 20 : 11);
    // Precision counts digits only, so sign and point add two: precision 5 and scale 2 need 7 for
    // "-123.45". When every digit is a fraction digit a leading zero is added too: precision 2 and
    // scale 2 need 5 for "-0.12".
    if (t.kind == TK::Decimal) return text(t.precision + (t.scale == t.precision ? 3 : 2));
    return text(32);
}

// The indicator is not consulted here, so the caller has to carry or test it separately.
std::string asDouble(const CVal &v) { return joined("((double)(", v.value, "))"); }
// Strings have no indicator text, so this gives "0" for them even when they are null; strIsNull is
// the test for a string.
std::string indOf(const CVal &v) { return v.ind.empty() ? std::string("0") : joined("(", v.ind, ")"); }
std::string strIsNull(const CVal &v) { return joined("((", v.value, ")->curlen < 0)"); }

} // namespace vals

// ---------------------------------------------------------------- variables

namespace {

// "cname" or "cname[dim]".
std::string dimmed(const std::string &cname, int64_t dim) {
    // A dim of zero or less means a single variable, the same rule init and release follow.
    return dim > 0 ? cname + "[" + std::to_string(dim) + "]" : cname;
}

// Small integer kinds share int32_t; kinds not listed, dates and times among them, are doubles.
std::string cNumberType(const Type &t) {
    switch (t.kind) {
    case TK::TinyInt:
    case TK::SmallInt:
    case TK::Int: return "int32_t";
    case TK::BigInt: return "int64_t";
    default: return "double";
    }
}

// The declared characters (bytes for binary) of a string type; at least 1.
int64_t charsOf(const Type &t) { return std::max<int64_t>(t.length, 1); }

// Flags of a string variable: varying types only.
const char *stringFlags(const Type &t) {
    return t.kind == TK::VarChar || t.kind == TK::NVarChar || t.kind == TK::VarBinary ? "1u" : "0u";
}

} // namespace

// Only reserves storage. For an array the indicators form a second array of the same length, so
// element k of "x" is described by "x_i[k]". A string is raw memory until init has run on it.
std::string declare(const Type &t, const std::string &cname, int64_t dim) {
    if (isCString(t)) return joined("struct _VX4String ", dimmed(cname, dim), ";\n");
    if (isCDecimal(t)) return joined("decsext ", dimmed(cname, dim), "; int8_t ", dimmed(cname + "_i", dim), ";\n");
    return joined(cNumberType(t), " ", dimmed(cname, dim), "; int8_t ", dimmed(cname + "_i", dim), ";\n");
}

// The address forms are parenthesised so that callers can append "->" or put them into larger
// expressions. The empty indicator of a string is what indOf recognises.
CVal ref(const Type &t, const std::string &cname) {
    if (isCString(t)) return {joined("(&", cname, ")"), "", t};
    if (isCDecimal(t)) return {joined("(&", cname, ")"), joined(cname, "_i"), t};
    return {cname, joined(cname, "_i"), t};
}

// index0 counts from zero and is pasted in as written. Decimals and numbers carry it in both the
// value and the indicator, so it may be evaluated twice and must have no side effects.
CVal element(const Type &t, const std::string &cname, const std::string &index0) {
    if (isCString(t)) return {joined("(&", cname, "[", index0, "])"), "", t};
    if (isCDecimal(t)) return {joined("(&", cname, "[", index0, "])"), joined(cname, "_i[", index0, "]"), t};
    return {joined(cname, "[", index0, "]"), joined(cname, "_i[", index0, "]"), t};
}

// The null state differs by shape: a string is told through its operation table and so must
// already be built, a decimal keeps its old bytes under a negative indicator, and an integer also
// gets the value 0. Other numbers get the missing value that belongs to their indicator, -1 in
// ansi mode and -88 otherwise. The indicator is assigned first because vx4v_missing reads it back.
void setNull(Ctx &c, const CVal &target) {
    if (isCString(target.type)) c.emit(joined("vx4v_snull(", target.value, ");"));
    else if (isCDecimal(target.type)) c.emit(joined(target.ind, " = -1;"));
    else if (isInteger(target.type.kind)) c.emit(joined(target.ind, " = -1; ", target.value, " = 0;"));
    else c.emit(joined(target.ind, " = ", std::string(c.ansi ? "-1" : "-88"), "; ", target.value, " = vx4v_missing(",
                       target.ind, ");"));
}

// Leaves the variable null and ready for use. A string is built in full, so calling this on a live
// string would drop what it holds without freeing it; release comes first.
void init(Ctx &c, const Type &t, const std::string &cname, int64_t dim) {
    auto one = [&](const CVal &v) {
        if (isCString(t)) {
            // One string built in place: every string temporary of a method comes through here.
            c.emit(joined("vx4v_sinit(", c.env, ", ", c.block, ", ", v.value, ", ", ceiOf(t), ", ", charsOf(t), ", ",
                          stringFlags(t), ");"));
        } else {
            setNull(c, v);
        }
    };
    if (dim <= 0) {
        one(ref(t, cname));
        return;
    }
    // Every element made null (strings: each object built) in one loop.
    c.emit(joined("{ int32_t vx4v_k; for (vx4v_k = 0; vx4v_k < ", dim, "; ++vx4v_k) {"));
    // The index text must match the counter declared in the loop's opening line. That counter sits
    // in its own block, so several of these loops can follow one another in one function.
    one(element(t, cname, "vx4v_k"));
    c.emit("} }");
}

// Undoes init for strings; numbers and decimals own nothing outside their storage. dim has to be
// the value given to init, or elements are left out or touched beyond the array. vx4v_sfree skips
// an object whose strategy is null, so a string whose construction failed can still be passed
// here.
void release(Ctx &c, const Type &t, const std::string &cname, int64_t dim) {
    if (!isCString(t)) return;
    if (dim <= 0) {
        c.emit(joined("vx4v_sfree(&", cname, ");"));
        return;
    }
    c.emit(
        joined("{ int32_t vx4v_k; for (vx4v_k = 0; vx4v_k < ", dim, "; ++vx4v_k) vx4v_sfree(&", cname, "[vx4v_k]); }"));
}

} // namespace vx4
