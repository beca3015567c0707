// Value recipes of the VX4 C emitter: the C text for every operation on
// strings, decimals, dates, built-in functions, PUT and SQL.
#ifndef VX4C_VALUES_H
#define VX4C_VALUES_H

#include "checker.h"

#include <functional>
#include <string>
#include <vector>

namespace vx4 {

// ---------------------------------------------------------------------------
// How values look in generated C
//
//   numbers (tinyint..bigint: int32_t/int64_t, real/double: double)
//       value: a C rvalue (an lvalue for a target); ind: the C lvalue/rvalue of
//       its int8_t indicator.
//   dates, times, timestamps
//       numbers: a double of days (date) or seconds (time, timestamp) on the
//       1960 epoch, with an int8_t indicator, exactly as double.
//   decimal(p,s)
//       value: a C expression of type `decsext *`; ind: its int8_t indicator.
//   char, varchar, nchar, nvarchar, binary, varbinary
//       value: a C expression of type `struct _VX4String *`; ind: empty (the
//       string object holds its own null). Binary data is held in a
//       single-byte string (Latin-1): one byte a character.
//
// Indicators: >= 0 present (numbers 0, decimals 24), < 0 absent: -1 null,
// -88 '.', -89 '._', -87 '.A' .. -62 '.Z' (missing values of doubles; the
// double itself then holds the run time's missing NaN, qzed_ind2dblmiss).
//
// A CVal used as a target: numbers and indicators are lvalues; strings and
// decimals are the same pointers as for reading.
// ---------------------------------------------------------------------------
struct CVal {
    std::string value;
    std::string ind;
    Type type;
};

// What the emitter hands every recipe.
struct Ctx {
    std::string block;       // C expression: the current QZEDSC_EXEC *
    std::string env;         // C expression: its QZEDS *
    std::string sqlStatus;   // C expression: the instance's QZEDSC_SQLSTATUS * (SQL recipes only)
    bool ansi = false;       // vx4_options ansimode
    int line = 0;            // source line of the statement (messages)
    // A fresh variable of the type in the current C function: declared with
    // declare(), initialised with init() on entry and released with
    // release() on every exit by the emitter. Answers ref() of it.
    std::function<CVal(const Type &)> temp;
    // Appends one C statement (or several) before the expression being built.
    std::function<void(const std::string &)> emit;
    // A C variable the function keeps for its whole call (a statement's work
    // buffers, reused by every pass): decl declares it, init sets it up on
    // entry and release frees it on every exit, each with NAME standing for
    // its name; frameBytes is its size. Answers the name.
    std::function<std::string(const std::string &decl, const std::string &init, const std::string &release,
                              uint64_t frameBytes)>
        keep;
};

// Numbers in the sense above (integers, real, double, date, time, timestamp):
// the emitter's own. Every other kind goes through these recipes.
bool isCNumber(const Type &t);
bool isCString(const Type &t);   // character and binary types
bool isCDecimal(const Type &t);

// The encoding id of a character type: its cei name, 27 for national types,
// 62 for binary, -1 for the session encoding (chosen at run time), -2 for a
// name this compiler does not know (the emitter reports it).
int ceiOf(const Type &t);

// C declarations every recipe's text relies on (the string object and its
// operation table, decsext, the run-time routines called); once per unit,
// before any recipe's text. The run-time layouts are pinned by assertions.
const std::string &valuesPrologue();

// ---- variables --------------------------------------------------------------
// The C declaration of a variable (dim 0: scalar, else an array of dim), at
// file or function scope: "<decl>;" lines. Names derived: cname, cname_i.
std::string declare(const Type &t, const std::string &cname, int64_t dim = 0);
// Emits the statements that make it null (strings: build the object); for an
// array every element.
void init(Ctx &c, const Type &t, const std::string &cname, int64_t dim = 0);
// Emits the statements that release it (strings only do anything).
void release(Ctx &c, const Type &t, const std::string &cname, int64_t dim = 0);
// The variable, and an element (index0: a C int expression, 0-based, checked
// by the emitter).
CVal ref(const Type &t, const std::string &cname);
CVal element(const Type &t, const std::string &cname, const std::string &index0);
// Emits the statements that make target null.
void setNull(Ctx &c, const CVal &target);

// ---- literals -----------------------------------------------------------------
// StrLit, NStrLit, BinLit, DecLit, DateLit, TimeLit, TimestampLit: answers the
// value (strings and decimals in a temp filled where the literal is evaluated).
CVal literal(Ctx &c, const Expr &e, const Type &t);
// A decimal literal's value (from literal()) converted to another decimal
// type, converted on the first pass that succeeds and read after that.
CVal literalConverted(Ctx &c, const CVal &lit, const Type &to);

// ---- conversions and assignment -----------------------------------------------
// target = source for every pair the checker allows where either side is a
// string or a decimal (numbers both ways: shortest exact text, text that is
// not a number gives null and a message; strings cut at a character
// boundary; char padded; encodings converted). Also number -> number.
void assign(Ctx &c, const CVal &target, const CVal &source);
// target = source for two strings of the same type, target just made null and
// never written after: target reads source's text in place when a copy would
// take it byte for byte (same encoding, varying, within the declared
// characters), else takes a copy. Valid while source's text is not written.
void borrow(Ctx &c, const CVal &target, const CVal &source);
// source as a value of type `to` (a temp unless nothing is to be done).
CVal convert(Ctx &c, const CVal &source, const Type &to);
// target += source / -= source where target is a decimal: a null operand is absent.
void sumAssign(Ctx &c, const CVal &target, const CVal &source, bool subtract);
// substr(target, pos[, len]) = source; len.value empty: to the end.
void substrAssign(Ctx &c, const CVal &target, const CVal &pos, const CVal &len, const CVal &source);

// ---- operators ----------------------------------------------------------------------
// a || b into a temp of resultType.
CVal concat(Ctx &c, const CVal &a, const CVal &b, const Type &resultType);
// target = target || b for a varying target: b joined onto the text in place.
void append(Ctx &c, const CVal &target, const CVal &b);
// Arithmetic where the result type is decimal (operands converted here):
// Add, Sub, Mul, Div (by zero: null and a message), Neg (b ignored), Pos.
CVal decimalArith(Ctx &c, Op op, const CVal &a, const CVal &b, const Type &resultType);
// target = a op b for Add, Sub, Mul, Div with a decimal result type and a
// decimal target: made a result of its type, then fitted to the target's, in
// one call; false (nothing emitted) for anything else. One operand may be an
// integer: it is made a decimal of scale 0 by the same call.
bool decimalArithTo(Ctx &c, Op op, const CVal &a, const CVal &b, const Type &resultType, const CVal &target);
// Comparisons (Eq..Ge) of two strings (blank-padded) or two decimals:
// an int32_t 1/0 with an indicator (ansimode: -1 when an operand is null;
// otherwise a null string reads as blanks, a null decimal sorts lowest).
CVal compare(Ctx &c, Op op, const CVal &a, const CVal &b);
// s [not] like pattern [escape esc] (esc.value empty: none): int32_t and indicator.
CVal like(Ctx &c, const CVal &s, const CVal &pattern, const CVal &esc, bool negated);
// x [not] in (list): strings or decimals (the list converted to x's kind).
CVal in(Ctx &c, const CVal &x, const std::vector<CVal> &list, bool negated);

// ---- built-in functions -------------------------------------------------------------
// Every function of the language's built-in table by its lower-cased name,
// with the checked argument values and the checker's result type.
CVal builtin(Ctx &c, const std::string &name, const std::vector<CVal> &args, const Type &resultType);

// ---- PUT ------------------------------------------------------------------------------
struct PutPiece {
    enum Kind { Text, Value, NameEq } kind = Value;
    std::string text;  // Text: the literal's characters (UTF-8); NameEq: the name as written
    CVal value;        // Value, NameEq
};
// One PUT line: to the PUT logger and journal (into == nullptr) or into a string.
void put(Ctx &c, const std::vector<PutPiece> &pieces, const CVal *into);

// ---- SQL -----------------------------------------------------------------------------
enum class SqlKind { Exec, State, RowCount, Commit, Rollback };
// sqlexec(text): int32_t; sqlstate(): varchar(5); sqlrowcount(): int64_t.
// Commit/Rollback are statements: the answer's value is empty.
CVal sql(Ctx &c, SqlKind kind, const std::vector<CVal> &args);

// ---------------------------------------------------------------------------
// Rules these recipes settle where the language page is silent
// - Text to a number: blank or null text is null without a message; other
//   text that does not read as a number is null with the run time's "not a
//   number" message. Into an integer the number is cut toward zero (as the
//   emitter's own double-to-integer conversion); a value out of the
//   integer's range is the run-time error of an integer overflow.
// - A double written as text takes the fewest digits that read back as the
//   same double; a real the fewest that read back as the same real.
// - Text to a date, time or timestamp reads 'yyyy-mm-dd', 'hh:mm:ss[.f]' or
//   both with one blank between; anything else is read as a plain number.
//   Dates, times and timestamps assigned to text take those same forms, the
//   fraction without trailing zeros.
// - A decimal target takes its value fitted to its precision and scale with
//   the run time's rounding; a decimal into an integer is cut toward zero.
// - substr(s, p[, n]): positions before 1 count from 1; past the end, or a
//   negative length, gives empty text; a null argument gives null. As a
//   target it overwrites only characters that exist, the value cut or
//   padded with blanks to their count.
// - repeat(s, n) is n copies (none for n < 1); index(s, t) looks for t
//   without its trailing blanks; translate(s, to, from) turns characters of
//   from that have no partner in to into blanks.
// - round(x, unit) rounds halves away from zero; mod(a, b) takes the sign of
//   a; mod by zero, sqrt of a negative and log of a non-positive number are
//   missing with a message (sqrt and log of an infinity or a NaN too);
//   year(), month() and the like of a missing date, an infinity or a NaN are
//   null.
// - Weeks start on Sunday; intnx answers the first day (00:00:00) of the
//   interval it lands in, or for hour/minute/second the start of that unit;
//   intck counts the boundaries crossed; an unknown interval is null with a
//   message.
// - missing(s) of text is true for null and (outside ansimode) blank text;
//   null(s) only for null.
// - PUT: items follow one another; two values that meet are separated by one
//   blank, literal text is written as given; an absent number is written
//   as its missing-value text ("." for null, in both null modes).
// - sqlstate() describes the last sqlexec only: "00000" after a success,
//   "02000" for no data, the database's SQLSTATE after a failure ("HY000"
//   when the statement was refused before it ran). commit and rollback end
//   a transaction the program opened; outside one they change nothing the
//   program sees.
// - Binary data is held one byte a character (Latin-1); joined with or
//   assigned to text each byte reads as that Latin-1 character.
// - Unknown encoding names (ceiOf answers -2) fall back to the session
//   encoding at run time; the front end should report them.
// ---------------------------------------------------------------------------
// What the recipes' text needs of the instance (the emitter's exec context):
// - env->decimalBinding bound (qzed_EnableDecimal) and each block's decContext
//   filled (qzed_InitDecContext);
// - block->stringContext: a string context (VX4StringContextCreate; it needs
//   env->hashFactory / iteratorFactory = the qzeaa record);
// - env->stmtAllocCallback/Context: the table-services connection (SQL);
// - a QZEDSC_SQLSTATUS per instance, named by Ctx::sqlStatus.
// ---------------------------------------------------------------------------

} // namespace vx4

#endif
