// What the emitter's stages share: the program being emitted, one unit's
// names, and the function emitter that writes one method's C body.
#ifndef VX4C_EMIT_INTERNAL_H
#define VX4C_EMIT_INTERNAL_H

#include "emit.h"
#include "text_append.h"
#include "values.h"

#include <qzed_exec.h>

#include <initializer_list>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace vx4 {
namespace emit {

// How a value travels in C: 32-bit integers (tinyint, smallint, int), 64-bit
// integers, doubles (real, double, dates and times), package references, and
// the value recipes' strings (struct _VX4String *) and decimals (decsext *).
enum class CT { I32, I64, F64, Ref, Null, Str, Dec, Bad };

CT ctOf(const Type &t);
const char *cType(CT t);

// A value in C: two side-effect-free expressions (value and indicator: 0
// present, negative null or a missing value) and how it travels. `owned`:
// a package reference that holds a count the consumer must take over or drop.
struct V {
    V() = default;
    V(std::string value, std::string ind, CT type, bool own = false)
        : v(std::move(value)), i(std::move(ind)), t(type), owned(own) {}
    std::string v;
    std::string i;
    CT t = CT::Bad;
    bool owned = false;
    bool condition = false; // v is a C condition (1 or 0): tested as it is
    Type ty;          // strings and decimals: their type (the recipes need it)
};

// Hands each expression a statement holds directly to onExpr and each
// statement it holds to onStmt: the walks that look through a body share it.
template <class OnExpr, class OnStmt> void eachPart(const Stmt &s, OnExpr &&onExpr, OnStmt &&onStmt) {
    for (const Expr *e : {s.target.get(), s.value.get(), s.from.get(), s.to.get(), s.by.get(), s.cond.get(),
                          s.subject.get()})
        if (e) onExpr(*e);
    for (const auto &a : s.arms) {
        if (a.cond) onExpr(*a.cond);
        if (a.body) onStmt(*a.body);
    }
    if (s.elseBody) onStmt(*s.elseBody);
    for (const auto &b : s.body)
        if (b) onStmt(*b);
    for (const auto &w : s.whens) {
        for (const auto &v : w.values)
            if (v) onExpr(*v);
        if (w.body) onStmt(*w.body);
    }
    for (const auto &it : s.items)
        if (it.expr) onExpr(*it.expr);
}

// The indicator of a result of type t that an absent operand (of a or b)
// makes absent: a double keeps the first missing value, others are null.
std::string absentInd(CT t, const V &a, const V &b);

// The indicator of a string object: -1 when it holds null.
std::string strInd(const std::string &s);

// C statements leaving x + y (or x - y) of two 64-bit integers in r, with the
// overflow exit. narrow: 1 when x is a widened 32-bit value, 2 when y is.
std::string checkedSum64(const std::string &x, const std::string &y, bool add, const std::string &r, int narrow,
                        bool seen = false);

struct Program;

// One unit of the C text: its prefix and its package.
struct UnitInfo {
    const Module *module = nullptr;
    const CheckResult *check = nullptr;
    std::string pfx;      // "vx4_" for the main unit, "vx4p<k>_" for a package it uses
    std::string name;     // lower-cased package name ("_null_" for data)
    std::string record;   // "struct vx4_inst"
};

struct Program {
    EmitOptions opt;
    std::vector<UnitInfo> units;
    std::set<std::string> externs;
    std::vector<Diagnostic> errors;
    std::string out;
    std::string consts; // QZChar constants, ahead of the units
    int nameCount = 0;
    std::map<std::u32string, std::string> names; // QZChar constants by text
    const UnitInfo *unitOf(const std::string &package) const;
    void error(int line, int col, const std::string &msg);
    std::string qzcharConst(const std::u32string &text);
    void use(const char *name) { externs.insert(name); }
    std::vector<NativeClass> natives;                 // native package classes the program uses
    uint64_t settled = 0;   // bytes of text moved out of `out` onto the finished pieces
    bool tooLarge = false;  // the text passed opt.maxText: emitting stopped
    int nativeIndex(const PackageInterface &pk);      // its slot in the exec context's table list
    bool scaledProducts = false; // the text calls vx4_dmul (emit_prelude.h)
    int siteCount = 0;
    std::string nativeSite();                         // a call site's DniSite in static storage
    // The C names of the methods that may end the call with a stop (their
    // own STOP, or one in a method they call): a call of any other needs no
    // look at the stop flag once it returns.
    std::set<std::string> stopping;
    bool mayStop(const std::string &fn) const { return stopping.count(fn) != 0; }
    // Whether a method has a second function for calls whose number
    // arguments passed by value all come present (emit_unit.cpp), by method.
    std::map<const Method *, bool> presentEntries;
    bool presentEntry(const UnitInfo &u, const MethodSig &m);
    // Whether that function's integer result is never null, so that it
    // returns no indicator: every way out returns an integer made of its
    // unassigned number parameters, integer constants, sums, differences
    // and products of them and calls of such functions of the unit.
    std::map<const Method *, bool> presentResults;
    bool presentResult(const UnitInfo &u, const MethodSig &m);
};

// The C name of a method's function and of its entry wrapper.
std::string methodName(const UnitInfo &u, const MethodSig &m);
std::string entryName(const UnitInfo &u, const MethodSig &m);
// The C name of a method's function for present number arguments, which
// takes none of their indicators (Program::presentEntry).
std::string presentName(const UnitInfo &u, const MethodSig &m);

// One operand of an assignment planned on scaled integers (emit_scaled.cpp):
// a shadowed decimal local, a decimal literal or its negation (its digits as
// an integer) or an integer expression that calls nothing.
struct ScaledOperand {
    enum Kind { Local, Literal, Integer } kind = Integer;
    const Expr *e = nullptr;
    const Symbol *sym = nullptr; // Local
    int64_t literal = 0;         // Literal: at the sum's scale for + and -, else its own
    int scale = 0;
    Type type;                   // the operand's own type
};
// target = a op b (+ - *) whose exact result is at the target's scale.
struct ScaledPlan {
    const Symbol *target = nullptr;
    Op op = Op::Add;
    ScaledOperand operand[2];
    int scale = 0;
};

// Writes one method's function.
class Fn {
public:
    // sig null: the unit's prologue or epilogue (no parameters, no locals).
    Fn(Program &p, const UnitInfo &u, const MethodSig *sig);
    // The whole function: its head, the body statements, the common exit.
    void emit();
    void emitPrologue();
    void presentCopy(size_t mark); // the body again for parameters that came present
    // That body, of the method's function for present number arguments
    // (Program::presentEntry), and whether it is a mere call of the other.
    std::string presentBody;
    bool presentForwards = false;
    // The body being emitted is that function's, and its result is never
    // null (Program::presentResult): returns store no indicator.
    bool resultPresent = false;
    // Bounds of present parameters (by C name) that every statement from the
    // current one on keeps: an earlier `if` returned when they were passed.
    std::map<std::string, int64_t> atLeast, atMost;
    void learnBounds(const Stmt &s);
    void emitEpilogue();

    // ---- used by the expression and statement stages
    Program &P;
    const UnitInfo &U;
    const MethodSig *sig;
    const Method *m;
    std::string decls;
    std::string body;
    int depth = 1;
    int temps = 0;
    int labels = 0;
    struct Loop {
        int brk;
        int cont;
    };
    std::vector<Loop> loops;
    // Loop variables whose loop body cannot make them null: read as present.
    std::set<const Symbol *> present;
    // Locals a loop's copy assumes present (checked on its entry): read as
    // present, assigned as any variable is.
    std::set<const Symbol *> assumed;
    bool counted = false; // the back-edge countdown is declared
    // Where a way out that gives no result goes: a method with a number's
    // result stores its null there, not on entry, so that a method that
    // returns a value stores it once.
    std::string nullExit = "Lx";
    // The statement line the block already holds where the next statement
    // starts (0: unknown): that statement need not store it again.
    int lineHeld = 0;
    // The line of the statement being emitted (0: none). A called method
    // leaves its own line stored: the caller stores this one back after it.
    int stmtLine = 0;
    // self: after a call of this very method, which may leave the store out.
    void siteBack(bool self = false);
    // A native call or a new instance may run code that stores another site
    // without putting this one back: the stores after self calls must stay.
    bool siteForeign = false;
    void dropSelfSiteBacks();
    // The site constants of the statements' lines (line -> C name) and the
    // prefix of their names ("vx4_a<k>_"), made on first use.
    std::map<int, std::string> sites;
    std::string sitePrefix;
    std::string siteOf(int line);
    // The C text defining the sites, for the method named where (empty: none).
    std::string siteConstants(const std::string &where) const;
    uint64_t tempBytes = 0;     // the temporaries' share of the frame (frameBytes)
    uint64_t declaredBytes = 0; // locals, temporaries and copies of parameters (refuseLargeFrame)
    // A local variable the next arithmetic node may leave its result in
    // (its value and indicator), in place of a temporary.
    const V *into = nullptr;
    // into is a variable its caller sees (an in_out parameter): it never
    // holds a value the operation did not finish.
    bool intoSeen = false;
    // A condition tested at once (an if's, a loop's): a comparison of
    // integers at its top stays an expression rather than a stored temporary.
    const Expr *condition = nullptr;
    bool bare = false; // the comparison being emitted may stay an expression
    V test(const Expr &cond);              // ex() of a condition
    std::vector<std::string> release; // references dropped when the method ends
    std::vector<std::string> pendingDrops; // owned temporaries dropped after the call being emitted

    const ExprInfo *info(const Expr &e) const { return U.check->info(&e); }
    // One line of the body at the current depth, its pieces appended in place.
    template <class... Parts> void line(const Parts &...parts) {
        appendAll(body, Spaces{size_t(depth) * 2}, parts..., '\n');
    }
    // A temporary for a value of type t (t<k> and t<k>_i), null until set.
    // written: the code that makes it stores both parts before anything can
    // read them (the value and indicator of an operation or a method call),
    // so it starts unset: a store fewer on each entry of the method.
    std::string temp(CT t, bool written = false);
    V tempOf(const Type &t);               // a string or decimal temporary (initialised on entry, released on exit)
    Ctx vctx(int line = 0);                // what the value recipes are handed
    CVal cv(const V &v, const Type &t) const;
    V fromC(const CVal &c) const;
    // The same, taking over the text of a value made for the call.
    CVal cv(V &&v, const Type &t) const;
    V fromC(CVal &&c) const;
    CVal exC(const Expr &e);               // ex() as a recipe value of its final type
    std::string inits;                     // statements run on entry (temporaries and locals)
    std::string releases;                  // statements run on every exit
    std::string baseName(const Symbol &s) const;
    int label() { return ++labels; }
    bool ansi() const { return U.check->ansimode; }
    void unsupported(const Expr &e, const std::string &what);

    // expressions
    V ex(const Expr &e);                  // with the checker's conversion applied
    V raw(const Expr &e);
    V conv(const V &v, const Type &from, const Type &to, const Expr &at);
    V materialise(const V &v);            // into a temporary
    std::string truth(const V &v);        // C condition: present and not zero
    // The C statement that makes a double result r (indicator ri) that is
    // not finite missing, with the message; empty for other types.
    std::string finite(CT t, const std::string &r, const std::string &ri);
    std::string holds(const V &v);        // C condition: the value is there (not null or missing)
    std::string nonzero(const V &v);      // C condition: a present value is not zero
    // An assignable place (value and indicator are lvalues); read: only its
    // value is wanted (a shadowed decimal stays current in both forms).
    V place(const Expr &e, bool read = false);
    V binary(const Expr &e);
    // a op b (+ - * / **) in the type rt, the operands already in it (ta, tb:
    // their value types). dest: where the result may go in place of a
    // temporary; narrow: 1 or 2 when that operand is a widened 32-bit value.
    V arithmetic(Op op, const V &a, const V &b, const Type &rt, const Type &ta, const Type &tb, const Expr &at,
                 const V *dest = nullptr, int narrow = 0, bool seen = false);
    V negate(const V &a, const Type &t, const Expr &at); // -a of a value of type t
    V unary(const Expr &e);
    V cond(const Expr &e);
    V inList(const Expr &e);
    V call(const Expr &e);
    V builtin(const Expr &e);
    V newObj(const Expr &e);
    // Native packages: a new instance built by its constructor, and a method call.
    V nativeNew(const PackageInterface &pk, const MethodSig *ctor, const std::vector<ExprPtr> &args);
    V nativeCall(const Expr &e, const MethodSig &m, const PackageInterface &pk, const V &obj, const V *dest = nullptr);
    // One argument of a native call, evaluated: the push that hands it to a
    // call object, and (plain arguments: numbers and strings) what a direct
    // call of the native function passes and the parameter types it takes.
    struct NativeArg {
        std::string push;   // the push's function and arguments after the call object
        std::string direct; // "" when the argument has no direct form
        std::string proto;
    };
    NativeArg nativeArg(const ParamSig &p, const Expr &arg, bool settled = false);
    void nativePush(const std::string &call, const ParamSig &p, const Expr &arg);
    V compare(Op op, const V &a, const V &b);
    V logic(const Expr &e);
    // presentArgs, when given: the same arguments without the indicators of
    // numbers passed by value, or empty when one of those may be null.
    std::string args(const Expr &call, const MethodSig &m, const std::vector<ExprPtr> &kids,
                     std::string *presentArgs = nullptr);
    void dropOwned(const V &v);
    void afterCall();
    V symbolValue(const Symbol &s, bool read = false);
    // Decimal locals kept as scaled integers (emit_scaled.cpp): those that some
    // planned assignment writes or reads, found before the body is written.
    std::set<const Symbol *> shadowed;
    bool scaledPlan(const Stmt &s, ScaledPlan *plan) const;
    void findScaled(const std::vector<StmtPtr> &body);
    void scanScaled(const Stmt &s);
    std::set<const Symbol *> counters;             // DO loop variables: never shadowed
    // Packs a shadowed local back: a read leaves both forms current, any
    // other use the packed one only.
    std::string shadowSync(const Symbol &s, bool read) const;
    bool scaledAssign(const Stmt &s);              // false: nothing emitted, not planned
    void store(const V &target, const Type &tt, const V &value); // value already in the target's type

    // statements
    void stmts(const std::vector<StmtPtr> &list);
    void stmt(const Stmt &s);
    void statement(const Stmt &s); // stmt() after the line is stored
    void assign(const Stmt &s);
    V assigned(const Expr &target); // place() of an assignment's target
    bool appendsToItself(const Stmt &s) const;
    void doIter(const Stmt &s);
    void doIterOnce(const Stmt &s);
    std::vector<const Symbol *> keptPresent(const Stmt &s);
    void ifChain(const Stmt &s);
    // now: poll at once (a counted loop's block of passes has run out).
    void backedge(const std::vector<StmtPtr> &body, bool now = false);
    void select(const Stmt &s);
    void declare(const Decl &d);
    void initSymbol(const Symbol &s, const Declarator &d); // null, or built by its constructor
    void ret(const Stmt &s);
    void put(const Stmt &s);

    // frames (emit_frame.cpp)
    // Sums the frame's declared bytes (declaredBytes) and refuses a frame
    // above kFrameLimit with a message. ms null: the unit's prologue.
    void refuseLargeFrame(const MethodSig *ms);
    // The stack check on entry of the function whose C text (after its
    // first line) is made of parts, its releases among them: the cheap form
    // when the frame is surely small.
    std::string entryCheck(std::initializer_list<const std::string *> parts) const;
};

// The passes of a counted loop between two polls of the cancel flag and the
// attention, when its body does not call out (as the back-edge countdown).
constexpr unsigned kBlockPasses = 4096;

// The bytes of a frame that a method's frame may hold at most: half the
// stack of the threads that run it, so that a call can go on from the
// largest frame.
constexpr uint64_t kFrameLimit = QZ_THREAD_STACK_SIZE / 2;
// A frame surely no larger than this is checked by its frame pointer: the
// run time's reserve below the floor holds it and what it calls.
constexpr uint64_t kSmallFrame = QZED_STACK_RESERVE / 4;
// The frame bytes of one value of type t, with its indicator, as the emitter
// declares it (each part rounded up to eight bytes).
uint64_t frameBytes(CT t);
// The bytes a variable takes in a frame or an instance record: its values,
// then its indicators (each part rounded up to eight bytes).
uint64_t variableBytes(const Symbol &s);
// The bytes an instance's package variables may take together: an instance
// is one allocation, made for every worker when the module is published.
constexpr uint64_t kInstanceLimit = uint64_t{256} << 20;

} // namespace emit
} // namespace vx4

#endif
