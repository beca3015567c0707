// The value tests' world: the generated function's frame, the in-memory
// compile with every run-time routine bound by address, and the run.
#include "values_fixture.h"

#include <qzed_conv.h>
#include <qzed_decarith.h>
#include <qzed_descr.h>
#include <qzed_math.h>
#include <qzed_put.h>
#include <qzed_strfind.h>
#include <qzed_report.h>
#include <qzed_sql.h>
#include <qzed_qzstr.h>
#include <qzks_dates.h>

#include <algorithm>
#include <cstdarg>

using namespace vx4;

// The hooks capture this and append to the object's own text, so the context works only while this
// GenFn stays at its address. Recipes never see the buffers; text() joins them.
GenFn::GenFn(bool ansi) {
    ctx_.block = "blk";
    ctx_.env = "env";
    // Slot 0 is reserved for the SQL status record, so a test's own variables start at io[1].
    ctx_.sqlStatus = "((struct vx4v_sqlstatus *)io[0])";
    ctx_.ansi = ansi;
    ctx_.emit = [this](const std::string &s) { body_ += "    " + s + "\n"; };
    ctx_.temp = [this](const Type &t) {
        const std::string name = "t" + std::to_string(temps_++);
        decls_ += "    " + declare(t, name);
        // A copy of the context with its emit redirected: the recipe may ask for a temporary in
        // mid-statement, yet its init code must land at the function's entry and its release at
        // the exit, not in the body.
        Ctx at = ctx_;
        at.emit = [this](const std::string &s) { inits_ += "    " + s + "\n"; };
        init(at, t, name);
        at.emit = [this](const std::string &s) { releases_ += "    " + s + "\n"; };
        release(at, t, name);
        return ref(t, name);
    };
    ctx_.keep = [this](const std::string &decl, const std::string &init, const std::string &release, uint64_t) {
        // The counter is shared with temp, so numbers never repeat: t0, w1, t2.
        const std::string name = "w" + std::to_string(temps_++);
        auto named = [&name](std::string s) {
            // Each NAME is replaced and the search resumes behind the inserted name: with w3, "int
            // NAME = 0;" becomes "int w3 = 0;".
            for (size_t at = s.find("NAME"); at != std::string::npos; at = s.find("NAME", at + name.size()))
                s.replace(at, 4, name);
            return s.empty() ? s : "    " + s + "\n";
        };
        decls_ += named(decl);
        inits_ += named(init);
        releases_ += named(release);
        return name;
    };
}

// A string takes one slot because its null state lives in the object; the other kinds take two. A
// decimal at k = 1 has its indicator in io[2], so the next variable starts at io[3].
CVal GenFn::io(int k, const Type &t) {
    const std::string at = "io[" + std::to_string(k) + "]";
    const std::string ind = "(*(int8_t *)io[" + std::to_string(k + 1) + "])";
    if (isCString(t)) return {"((struct _VX4String *)" + at + ")", "", t};
    if (isCDecimal(t)) return {"((decsext *)" + at + ")", ind, t};
    // Each integer kind except BigInt is accessed as int32_t, so the test must supply four bytes
    // even for a smaller SQL type.
    const char *c = isInteger(t.kind) ? (t.kind == TK::BigInt ? "int64_t" : "int32_t") : "double";
    return {std::string("(*(") + c + " *)" + at + ")", ind, t};
}

// The order matters: the body uses temporaries that must already be declared and initialised, and
// the releases come after its last use of them.
std::string GenFn::text(const std::string &name) const {
    return "void " + name + "(void *env, void *blk, void **io) {\n" + decls_ + inits_ + body_ + releases_ + "}\n";
}

namespace {

struct Bound {
    const char *name;
    void *address;
};

#define B(f) {#f, reinterpret_cast<void *>(&f)}
// A recipe that calls another run-time routine needs a row here, since compile() declares just
// these addresses to the builder.
const Bound kBound[] = {
    B(VX4StrInit), B(qzeds_cei), B(qzedOutputErr), B(qzed_error), B(qzed_iovflow), B(qzed_iovflow2), B(qzed_divzero), B(qzed_ind2dblmiss),
    B(qzed_dblmiss2ind), B(qzed_chartodecsext), B(qzed_itodecsext), B(qzed_i64todecsext), B(qzed_ftodecsext), B(qzed_decsexttoi), B(qzed_decsexttoint),
    B(qzed_decsexttof), B(qzed_decsextassign), B(qzed_decsextresult), B(qzed_decsextarith), B(qzed_sqrt), B(qzed_exp), B(qzed_log), B(qzed_pow), B(qzed_fmod), B(qzed_decsextadd), B(qzed_decsextsub), B(qzed_decsextmult),
    B(qzed_decsextdiv), B(qzed_decsextminus), B(qzed_decsextsumadd), B(qzed_decsextsumsub), B(qzed_decsextmin),
    B(qzed_decsextmax), B(qzed_decsextcmp), B(qzed_absdec), B(qzed_ceildec), B(qzed_floordec), B(qzed_signdec),
    B(qzed_put), B(qzed_putinto), B(qzed_putwork), B(qzed_putworkfree), B(qzed_vindex), B(qzed_strinit), B(qzed_freestr),
    B(qzed_SQLAllocStmt), B(qzed_SQLPrepare), B(qzed_SQLExecute),
    B(qzed_SQLFreeStmt), B(qzed_qzstrNew), B(qzed_commit), B(qzed_rollback), B(qzzmdy), B(qzzdttme), B(qzzdtgmt),
    B(qzzyear), B(qzzmonth), B(zday), B(qzzhms), B(qzzudhms), B(qzfmtzdatprt), B(qzztimprt), B(qzfmtzhour),
    B(qzfmtzminute), B(qzfmtzsecond), B(qzed_qztsAllocStmt), B(qzed_SQLConnection),
};
#undef B

}  // namespace

LineJournal::LineJournal() {
    // MessageToJnl receives only the QZJnl pointer and casts it back to the LineJournal, which
    // holds only at offset 0.
    static_assert(offsetof(LineJournal, jnl) == 0, "the journal comes first");
    jnl.magic = QZ_MAGIC_NEVO;
    // The two forms writers use here: "%s" (QZChar text up to its 0) and
    // "%.*s" (a 64-bit length, then the text); anything else as written.
    jnl.MessageToJnl = [](QZJnl *j, uint32_t, const QZChar *format, int64_t length, va_list args) -> QZStatus {
        // A negative length means the format runs up to its terminating 0.
        std::u32string f = length < 0 ? std::u32string(format) : std::u32string(format, size_t(length));
        std::u32string text = f;
        if (f == U"%s") {
            text = va_arg(args, const QZChar *);
        } else if (f == U"%.*s") {
            int64_t n = va_arg(args, int64_t);
            const QZChar *q = va_arg(args, const QZChar *);
            text.assign(q, size_t(n));
        }
        std::string line;
        // Encodes each code point as UTF-8 by its range: U+00E9 is below 0x800 and gives 0xC0 | 3
        // and 0x80 | 0x29, the bytes C3 A9.
        for (char32_t c : text) {
            if (c < 0x80) line += char(c);
            else if (c < 0x800) line += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                line += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            else
                line += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                         char(0x80 | (c & 0x3F))};
        }
        reinterpret_cast<LineJournal *>(j)->lines.push_back(line);
        return 0;
    };
    jnl.Flush = [](QZJnl *) -> QZStatus { return 0; };
}

// A failed load leaves cg_ null; compile() then reports it as a test failure.
ValuesWorld::ValuesWorld(uint32_t rootFlags) : Vx4DecimalWorld(rootFlags) {
    QZHandle *h = vx4Kernel();
    cg_ = reinterpret_cast<QZExtCg *>(h->qzExtensionLoad(h, U"qzcg", 4, nullptr));
}

ValuesWorld::~ValuesWorld() {
    // The builder came from cg_, so it goes before the extension is released.
    if (builder_ != nullptr) builder_->ops->qzgDestroy(builder_);
    if (cg_ != nullptr) cg_->head.Release(&cg_->head);
}

bool ValuesWorld::compile(const std::vector<std::string> &functions) {
    if (cg_ == nullptr) {
        ADD_FAILURE() << "qzcg not loadable";
        return false;
    }
    QZHandle *h = vx4Kernel();
    builder_ = cg_->qzgCreate(cg_, h->defaultJournal);
    const QZGBuilderOps *ops = builder_->ops;
    ops->qzgSetOption(builder_, QZG_OPT_WARNINGS, 3);
    for (const Bound &b : kBound) ops->qzgDeclareExtern(builder_, b.name, b.address);
    std::string text = valuesPrologue();
    for (const auto &f : functions) text += f;
    ops->qzgAddText(builder_, 1, text.c_str(), -1);
    // The compiler's messages go to a local journal so that a failure can show them beside the
    // generated text. When a module results they are dropped, so warnings alone fail nothing.
    LineJournal diags;
    module_ = ops->qzgCompile(builder_, &diags.jnl, "values");
    std::string log;
    for (const auto &l : diags.lines) log += l + "\n";
    if (module_ == nullptr) ADD_FAILURE() << "the generated C did not compile:\n" << log << "\n" << text;
    return module_ != nullptr;
}

// Answers 0xFFFFFFFF when nothing could be run, which keeps that apart from a clean 0. A missing
// module adds no failure here because compile() has already added one.
uint32_t ValuesWorld::run(const std::string &name, std::vector<void *> io) {
    if (module_ == nullptr) return 0xFFFFFFFFu;
    using Fn = void (*)(void *, void *, void **);
    auto fn = reinterpret_cast<Fn>(module_->ops->qzgFindSymbol(module_, name.c_str()));
    if (fn == nullptr) {
        ADD_FAILURE() << "no function " << name;
        return 0xFFFFFFFFu;
    }
    // vx4Run takes a plain function and one pointer, so its lambda cannot capture; everything the
    // call needs travels in this record.
    struct Arg {
        Fn fn;
        QZEDSC_EXEC *blk;
        void **io;
    } arg{fn, exec(), io.data()};
    uint32_t status = 0;
    // The work uses this frame's locals by reference and status is read afterwards, so
    // onKernelThread must not return before the work is done.
    onKernelThread([&] {
        root.own();
        status = vx4Run(exec(), [](void *p) {
            auto *a = static_cast<Arg *>(p);
            a->fn(a->blk->env, a->blk, a->io);
        }, &arg);
        root.block.thread = nullptr;
    });
    return status;
}

_VX4String ValuesWorld::str(int32_t cei, int64_t chars, bool varying) {
    _VX4String s;
    if (cei < 0) cei = int32_t(program.env.cei);
    VX4StrInit(&program.env, exec(), cei, nullptr, nullptr, -1, chars, 0, varying ? VX4S_F_VARYING : 0, 0, &s);
    // Capacity is counted for the widest character: 400 characters at a width of 4 would give
    // 1600. The strategy exists only after VX4StrInit, and the caller later ends the string with
    // its destroy.
    s.maxlen = chars * int64_t(s.strategy->maxCharWidth(&s));
    s.strategy->nullToStr(&s);
    return s;
}

void ValuesWorld::set(_VX4String &s, const std::string &utf8) {
    s.strategy->charToStr(utf8.data(), int64_t(utf8.size()), QZ_CEI_UTF8, &s);
}

std::string ValuesWorld::text(_VX4String &s) {
    // Null is a negative length; an empty string has length 0 and comes back as "".
    if (s.curlen < 0) return "<null>";
    // Four bytes per unit of length plus 8, so a length of 3 gets 20 and an empty string still has
    // a buffer. The resize then cuts it to the bytes written.
    std::string out(size_t(s.curlen) * 4 + 8, '\0');
    uint64_t bytes = 0;
    s.strategy->strToChar(&s, &out[0], int64_t(out.size()), QZ_CEI_UTF8, &bytes);
    out.resize(size_t(bytes));
    return out;
}

// Reinterprets the code as signed before widening: 0x80000001 becomes -2147483647, not a large
// positive number.
int64_t code(uint32_t c) { return int64_t(int32_t(c)); }

CVal strLit(GenFn &g, const std::u32string &s, bool national, const std::string &encoding) {
    Expr e;
    e.kind = national ? ExprKind::NStrLit : ExprKind::StrLit;
    e.str = s;
    // The type's length is at least 1, so an empty literal is a varchar(1) holding no characters.
    Type t = Type::str(national ? TK::NVarChar : TK::VarChar, std::max<int64_t>(int64_t(s.size()), 1));
    t.encoding = encoding;
    return literal(g.ctx(), e, t);
}

CVal decLit(GenFn &g, const std::string &digits) {
    Expr e;
    e.kind = ExprKind::DecLit;
    e.text = digits;
    // Precision counts the characters without point and minus sign: "-12.50" has scale 6 - 3 - 1 =
    // 2 and precision 6 - 1 - 1 = 4. A leading zero counts too, so "0.05" is dec(3, 2).
    size_t dot = digits.find('.');
    int scale = dot == std::string::npos ? 0 : int(digits.size() - dot - 1);
    int p = int(digits.size()) - (dot == std::string::npos ? 0 : 1) - (digits[0] == '-' ? 1 : 0);
    return literal(g.ctx(), e, Type::dec(p, scale));
}

CVal binLit(GenFn &g, const std::vector<uint8_t> &bytes) {
    Expr e;
    e.kind = ExprKind::BinLit;
    e.bytes = bytes;
    return literal(g.ctx(), e, Type::str(TK::VarBinary, std::max<int64_t>(int64_t(bytes.size()), 1)));
}

// The parentheses keep a compound C expression whole wherever a recipe inserts it.
CVal dblC(const std::string &c, const std::string &ind) { return {"(" + c + ")", "(" + ind + ")", Type::of(TK::Double)}; }
CVal intC(const std::string &c, const std::string &ind, TK k) { return {"(" + c + ")", "(" + ind + ")", Type::of(k)}; }
// The indicator is fixed at "0", so a clock constant is never null.
CVal clockC(TK k, const std::string &c) { return {"(" + c + ")", "0", Type::of(k)}; }

void runValueCases(const std::vector<ValueCase> &cases) {
    int i = 0;
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.what);
        GenFn g(c.ansi);
        CVal v = c.build(g);
        Type out = Type::str(TK::VarChar, 400);
        out.encoding = "utf-8";
        // Emitted after build(), so the assignment follows the statements that compute the value.
        assign(g.ctx(), GenFn::io(1, out), v);
        const std::string name = "case" + std::to_string(i++);
        // The ANSI choice is given twice: to the recipes through GenFn and to the run-time block
        // through the root flags. Both must agree for a case to mean anything.
        ValuesWorld w(c.ansi ? QZED_XF_ANSI : 0);
        if (!w.compile({g.text(name)})) continue;
        _VX4String result = w.str(QZ_CEI_UTF8, 400, true);
        // Generated code reads this through io[0] as struct vx4v_sqlstatus, so the layouts must
        // match.
        struct {
            int64_t total;
            uint32_t state[5];
            uint32_t rows;
        } sql{};
        // Discards messages reported before the run, so the later comparison covers this case
        // alone.
        w.messages.take();
        EXPECT_EQ(w.run(name, {&sql, &result}), c.status);
        // After an error exit the assignment may not have happened, so the text is compared only
        // on status 0.
        if (c.status == 0) {
            EXPECT_EQ(ValuesWorld::text(result), c.expect);
        }
        EXPECT_EQ(w.messages.take(), c.messages);
        // Must happen while w is alive, since the string was made on its block. The checks above
        // are EXPECTs, so a failed one still gets here.
        result.strategy->destroy(&result, 0);
    }
}
