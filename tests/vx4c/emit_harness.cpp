// The compile-and-run harness of the emitter tests: a qzeds instance whose
// messages are captured, an exec context, and guarded calls.
#include "emit_harness.h"

#include <checker.h>
#include <lexer.h>
#include <parser.h>

#include <cstdarg>

namespace {

// Null until a load succeeds; after a failed load the next edsRecord() call tries again.
QZExtEds *g_eds = nullptr;

// data is the Vx4Compiled that the constructor set as msgHandlerData. The variable arguments must
// be taken in this order and with these types: line, column, then the text, which may be null.
int32_t capture(void *data, const QZChar *, int32_t code, uint64_t, uint64_t, va_list args) {
    auto *self = static_cast<Vx4Compiled *>(data);
    EdsMessage m;
    m.code = code;
    m.line = va_arg(args, int64_t);
    m.col = va_arg(args, int64_t);
    const QZChar *t = va_arg(args, const QZChar *);
    std::u32string u;
    while (t && *t) u.push_back(*t++);
    m.text = vx4::toUtf8(u);
    self->messages.push_back(m);
    return 0;
}

std::u32string fromUtf8(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length, and the mask keeps its payload bits. For C3 A9 n is 2,
        // C3 & 1F is 3, and (3 << 6) | 29 gives E9.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

} // namespace

Vx4Journal::Vx4Journal() {
    head.magic = QZ_MAGIC_NEVO;
    head.MessageToJnl = [](QZJnl *j, uint32_t, const QZChar *format, int64_t, va_list args) -> QZStatus {
        std::u32string f(format);
        // Only a bare "%s" is expanded; any other format is kept as it stands, with its directives
        // unfilled.
        if (f == U"%s") f = va_arg(args, const QZChar *);
        // The cast holds because head is the first member of Vx4Journal.
        reinterpret_cast<Vx4Journal *>(j)->lines.push_back(f);
        return QZ_OK;
    };
}

std::string Vx4Journal::text() const {
    std::string s;
    for (const auto &l : lines) s += vx4::toUtf8(l) + "\n";
    return s;
}

QZExtEds *edsRecord() {
    if (!g_eds) {
        QZHandle *h = vx4Kernel();
        g_eds = reinterpret_cast<QZExtEds *>(h->qzExtensionLoad(h, U"qzeds", 5, nullptr));
    }
    return g_eds;
}

Vx4Compiled::Vx4Compiled(QZAttn *attention) {
    QZEdsParms p{};
    p.flags[3] |= QZEDS_F3_CANCEL;
    // The compiler is given addresses inside this object (cancel, the journal, this), so the
    // object must not move while c lives; copying is deleted.
    p.cancelFlag = &cancel;
    p.attention = attention;
    p.cei = QZ_CEI_QZCHAR;
    p.oneThread = 1;
    QZExtEds *e = edsRecord();
    if (!e) return;
    // On failure c stays null. The destructor allows for that, but compile(), start() and
    // methods() use c unchecked, so a test must look at c first.
    c = e->qzedsCreate(e, &p, &jnl.head, 0);
    if (!c) return;
    c->msgHandler = capture;
    c->msgHandlerData = this;
}

Vx4Compiled::~Vx4Compiled() {
    // The exec context is freed through c, so it has to go before the compiler.
    if (root) finish();
    if (c) c->ops->qzedsDestroy(c);
}

QZStatus Vx4Compiled::compile(const std::string &source) {
    QZHandle *h = vx4Kernel();
    auto *strings = reinterpret_cast<QZExtString *>(h->qzExtensionLoad(h, U"qzstring", 8, nullptr));
    std::u32string text = fromUtf8(source);
    QZString *s = strings->qzstringCreate(strings, nullptr, text.c_str(), int64_t(text.size()), 0);
    QZStatus st = c->ops->qzedsCompile(c, s, nullptr);
    s->ops->qzstringDestroy(s);
    strings->head.Release(&strings->head);
    return st;
}

// Call after a successful compile(). 0xDEAD means there was no method set or no prologue; root is
// set by then, so finish() or the destructor still frees the context.
uint32_t Vx4Compiled::start() {
    void *x = nullptr;
    QZStatus st = c->ops->qzedsNewExecContext(c, &x, nullptr, 0);
    if (st != QZ_OK) return st;
    root = static_cast<QZEDSC_EXEC *>(x);
    QZHandle *h = vx4Kernel();
    // Thread and jump buffer must be in place before any generated code runs, the prologue
    // included.
    root->thread = h->qzThreadSelf(h);
    root->jumpBuffer = &jump;
    const QZEdsMethodSet *set = methods();
    auto *pro = reinterpret_cast<void (*)(QZEDSC_EXEC *)>(fn("_prologue"));
    if (!set || !pro) return 0xDEADu;
    return run([&](QZEDSC_EXEC *r) { pro(r); });
}

// Needs a root from start(). The context is freed whatever the epilogue's status, and clearing
// root keeps the destructor from doing this again. Without an epilogue the status is 0.
uint32_t Vx4Compiled::finish() {
    uint32_t st = 0;
    if (auto *epi = reinterpret_cast<void (*)(QZEDSC_EXEC *)>(fn("_epilogue"))) st = run([&](QZEDSC_EXEC *r) { epi(r); });
    void *x = root;
    c->ops->qzedsFreeExecContext(c, &x);
    root = nullptr;
    return st;
}

const QZEdsMethodDesc *Vx4Compiled::desc(const std::string &name) const {
    const QZEdsMethodSet *set = methods();
    if (!set) return nullptr;
    for (int32_t k = 0; k < set->count; ++k) {
        const QZEdsName &n = set->methods[k].name;
        if (vx4::toUtf8(std::u32string(n.text, size_t(n.length))) == name) return &set->methods[k];
    }
    return nullptr;
}

// Goes from the declared name to the method's description, and from its native name to the symbol
// in the compiled module; null when any step finds nothing.
void *Vx4Compiled::fn(const std::string &name) const {
    const QZEdsMethodDesc *d = desc(name);
    auto *m = static_cast<QZGModule *>(c->ops->qzedsGetNativeModule(c));
    if (!d || !m) return nullptr;
    std::string native = vx4::toUtf8(std::u32string(d->nativeName.text, size_t(d->nativeName.length)));
    return m->ops->qzgFindSymbol(m, native.c_str());
}

// sigsetjmp returns 0 at first, and a second time with the status when an error exit jumps back,
// which skips the rest of body. The jump runs no destructors, so body should hold no objects that
// need them. The buffer is good only while this call is active.
uint32_t Vx4Compiled::run(const std::function<void(QZEDSC_EXEC *)> &body) {
    int v = sigsetjmp(jump.jb, 1);
    if (v != 0) return static_cast<uint32_t>(v);
    body(root);
    return 0;
}

std::string Vx4Compiled::journal() const {
    std::string s;
    for (const auto &m : messages) s += std::to_string(m.line) + ":" + std::to_string(m.col) + ": " + m.text + "\n";
    return s + jnl.text();
}

std::string dataProgram(const std::string &body) { return "data _null_;\n" + body + "\nenddata;\n"; }

vx4::EmitOutput emitSource(const std::string &source, uint64_t maxText) {
    // Each char becomes one code point with no UTF-8 decoding, unlike compile(), so source should
    // be ASCII.
    std::u32string text(source.begin(), source.end());
    vx4::ParseResult parsed = vx4::parseModule(text);
    EXPECT_TRUE(parsed.ok());
    vx4::CheckResult checked = vx4::check(parsed.module);
    EXPECT_TRUE(checked.ok());
    // Static, so the address put in the options stays valid after this function returns.
    static volatile uint64_t cancel = 0;
    vx4::EmitOptions options;
    options.cancelFlag = &cancel;
    options.maxText = maxText;
    return vx4::emitProgram({{&parsed.module, &checked}}, options);
}
