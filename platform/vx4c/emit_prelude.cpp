// The fixed head of every emitted C unit: integer types, the run-time layouts
// generated code reads (offsets taken from the public headers), the run-time
// routines it calls, and the checked arithmetic and comparison helpers.
#include "emit_prelude.h"
#include "values.h"

#include <qzed_exec.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

namespace vx4 {
namespace emit {

namespace {

// Passes of a loop between two polls of the cancel flag and the attention.
constexpr unsigned kBackEdgePeriod = 4096;

// "char _pN[k];" filling the bytes from `at` to `to`.
std::string pad(size_t &at, size_t to, int &n) {
    std::string s;
    if (to > at) s = "  char _p" + std::to_string(n++) + "[" + std::to_string(to - at) + "];\n";
    at = to;
    return s;
}

std::string execStruct() {
    int n = 0;
    size_t at = 0;
    std::string s = "typedef struct QZEDSC_EXEC {\n";
    s += "  uint32_t flags;\n  uint32_t errorState;\n";
    at = 8;
    s += pad(at, offsetof(QZEDSC_EXEC, env), n);
    s += "  void *env;\n";
    at += sizeof(void *);
    // The method table and the pool key a native call site's cache.
    s += pad(at, offsetof(QZEDSC_EXEC, methodTable), n);
    s += "  void *methodTable;\n";
    at += sizeof(void *);
    s += pad(at, offsetof(QZEDSC_EXEC, pool), n);
    s += "  void *pool;\n";
    at += sizeof(void *);
    s += pad(at, offsetof(QZEDSC_EXEC, compilerWords), n);
    s += "  uint64_t cw[8];\n";
    at += 8 * sizeof(uint64_t);
    s += pad(at, sizeof(QZEDSC_EXEC), n);
    s += "} QZEDSC_EXEC;\n";
    return s;
}

// The stack floor (the run time's qzed_stackfloor) of the thread that runs
// the instance, kept in the environment that every block of the instance
// shares: set at every way in from the host (VX4_ENTERED), compared with the
// frame on every method's entry before the frame is written. A method reaches
// the environment's words through a pointer it loads once (vx4_w): the code
// generator keeps no value in a register from one statement to the next, so
// each use through blk->env would load both pointers again. A frame that is
// surely small compares its frame pointer (VX4_STACKCHECK): the reserve below
// the floor holds the rest of it. A large frame, or one that grew by a size
// the call decides, compares its real bottom (VX4_STACKCHECK_EXACT, on
// x86-64); below the floor the stack pointer goes back up to the frame's top
// before the call that ends the run, so that nothing is written below the
// floor but by that call. The exact form costs a local, which moves the
// frame of every small method: they keep the cheap form.
std::string stackCheck() {
    static_assert(offsetof(QZEDS, compilerWords) % sizeof(uint64_t) == 0, "the floor is a word of the environment");
    const size_t words = offsetof(QZEDS, compilerWords) / sizeof(uint64_t);
    const std::string floor = "vx4_w[" + std::to_string(QZED_CW_FLOOR) + "]";
    const std::string site = "vx4_w[" + std::to_string(QZED_CW_SITE) + "]";
    std::string s = "uint64_t qzed_stackfloor(void);\nvoid qzed_stackdeep(QZEDSC_EXEC *block);\n";
    s += "#define VX4_WORDS(b) (((uint64_t *)(b)->env) + " + std::to_string(words) + ")\n";
    // Where the program is, for the run time's messages: each statement that
    // calls anything stores its site (line and method, one constant each),
    // and stores it again after each method it calls returns, so that a
    // failure after a call returned is the caller's.
    static_assert(offsetof(QZEDSite, line) == 0 && offsetof(QZEDSite, method) == sizeof(int64_t) &&
                      sizeof(QZEDSite) == 2 * sizeof(uint64_t),
                  "the site layout the prelude spells out");
    s += "typedef struct vx4_site { int64_t line; const char *method; } vx4_site;\n";
    s += "#define VX4_SITE " + site + "\n";
    s += "#define VX4_AT(b, s) (" + site + " = (uint64_t)&(s))\n";
    // The store after a call of the method itself, which may be left out.
    s += "#define VX4_BACK(b, s) VX4_AT(b, s)\n";
    s += "#define VX4_ENTERED(b) (VX4_WORDS(b)[" + std::to_string(QZED_CW_SITE) + "] = 0, VX4_WORDS(b)[" +
         std::to_string(QZED_CW_FLOOR) + "] = qzed_stackfloor())\n";
    s += "#define VX4_STACKCHECK(b) if ((uint64_t)__builtin_frame_address(0) < " + floor + ") qzed_stackdeep(b)\n";
    s += "#if defined(__x86_64__)\n"
         "#define VX4_STACKCHECK_EXACT(b) { uint64_t vx4_sp; __asm__ volatile(\"mov %%rsp, %0\" : \"=r\"(vx4_sp)); \\\n"
         "  if (vx4_sp < " + floor + ") { __asm__ volatile(\"lea -512(%%rbp), %%rsp\" ::: \"memory\"); qzed_stackdeep(b); } }\n"
         "#else\n"
         "#define VX4_STACKCHECK_EXACT(b) VX4_STACKCHECK(b)\n"
         "#endif\n";
    return s;
}

// The declarations of the service's and the run time's entry points that
// generated code calls, and the macros that reach the pool and the stop flag.
std::string serviceDeclarations() {
    static_assert(offsetof(QZEDSC_OBJ_EXEC, refCount) == 8 && offsetof(QZEDSC_OBJ_EXEC, env) == 16,
                  "package reference layout the prelude spells out");
    // The fixed-width integer types come with the code generator's stddef.h.
    std::string s = "typedef unsigned int QZChar;\n";
    s += execStruct();
    s += "typedef struct VX4Obj { QZEDSC_EXEC *instance; int32_t refCount; uint32_t serial; void *env; } VX4Obj;\n";
    s += "int32_t qzed_iovflow(void *env);\n"
         "int32_t qzed_iovflow2(void *env, double value);\n"
         "int32_t qzed_divzero(void *env);\n"
         "uint32_t qzed_error(void *block);\n"
         "uint32_t qzed_ljmp_gcb(QZEDSC_EXEC *block, uint32_t status);\n"
         "int32_t qzed_arrbound(void *env, QZEDSC_EXEC *block, int32_t nameLength, const QZChar *name, int32_t a,"
         " int32_t b, int32_t c, int32_t d);\n"
         "int32_t qzed_nullref(void *env, QZEDSC_EXEC *block);\n"
         "int32_t qzed_doloopmsg(void *env, int32_t line, int8_t startInd, int8_t endInd, int8_t byInd, double start,"
         " double end, double by);\n"
         "int32_t qzed_dolooprounding(void *env, int32_t line, int32_t a, double by);\n"
         "uint32_t qzed_initexec(QZEDSC_EXEC *parent, QZEDSC_EXEC *child, void *env, void *methodTable, void *aux);\n"
         "int32_t qzed_arrdim(void *env, QZEDSC_EXEC *block, int32_t nameLength, const QZChar *name, int32_t a);\n"
         "QZEDSC_EXEC *qzed_getgcb(QZEDSC_EXEC *block);\n"
         "VX4Obj *qzed_objnew(QZEDSC_EXEC *block, uint64_t n, void *trace);\n"
         "void qzed_objfree(VX4Obj *reference);\n"
         "void qzed_objsettle(QZEDSC_EXEC *block);\n"
         "double pow(double x, double y);\n";
    // Pool functions sit at fixed places of the pool object.
    s += "#define VX4_ALLOC(pool, n) ((void *(*)(void *, uint64_t, uint32_t))(((void **)(pool))[3]))(pool, n, 0x80000000u)\n"
         "#define VX4_FREE(pool, p) ((void (*)(void *, void *))(((void **)(pool))[4]))(pool, p)\n";
    // r = x + y (x - y) of two 64-bit integers, or the overflow exit. The
    // code generator makes a value of each C operation it sees: the flag the
    // addition sets is a fraction of what a test of the signs costs.
    s += "#if defined(__x86_64__)\n"
         "#define VX4_ADDO(r, x, y) { unsigned char vx4_o; __asm__(\"addq %2, %0\\n\\tseto %1\" : \"=r\"(r), \"=q\"(vx4_o)"
         " : \"r\"((int64_t)(y)), \"0\"((int64_t)(x))); if (vx4_o) { vx4_ovf(blk); r = 0; } }\n"
         "#define VX4_SUBO(r, x, y) { unsigned char vx4_o; __asm__(\"subq %2, %0\\n\\tseto %1\" : \"=r\"(r), \"=q\"(vx4_o)"
         " : \"r\"((int64_t)(y)), \"0\"((int64_t)(x))); if (vx4_o) { vx4_ovf(blk); r = 0; } }\n"
         // The same of 64-bit variables, read and written where they lie: the
         // code generator would load each into a register and store it back.
         "#define VX4_ADDM(r, x, y) { unsigned char vx4_o; __asm__(\"movq %2, %%rax\\n\\taddq %3, %%rax\\n\\tmovq %%rax, %0\\n\\t"
         "seto %1\" : \"=m\"(r), \"=m\"(vx4_o) : \"m\"(x), \"m\"(y) : \"rax\", \"cc\"); if (vx4_o) { vx4_ovf(blk); r = 0; } }\n"
         "#define VX4_SUBM(r, x, y) { unsigned char vx4_o; __asm__(\"movq %2, %%rax\\n\\tsubq %3, %%rax\\n\\tmovq %%rax, %0\\n\\t"
         "seto %1\" : \"=m\"(r), \"=m\"(vx4_o) : \"m\"(x), \"m\"(y) : \"rax\", \"cc\"); if (vx4_o) { vx4_ovf(blk); r = 0; } }\n"
         // The same into a variable the caller sees (an in_out parameter):
         // stored only when no overflow, so the overflow exit leaves it as
         // it was.
         "#define VX4_ADDP(r, x, y) { unsigned char vx4_o; int64_t vx4_v; __asm__(\"addq %2, %0\\n\\tseto %1\" : \"=r\"(vx4_v), "
         "\"=q\"(vx4_o) : \"r\"((int64_t)(y)), \"0\"((int64_t)(x))); if (vx4_o) { vx4_ovf(blk); r = 0; } else r = vx4_v; }\n"
         "#define VX4_SUBP(r, x, y) { unsigned char vx4_o; int64_t vx4_v; __asm__(\"subq %2, %0\\n\\tseto %1\" : \"=r\"(vx4_v), "
         "\"=q\"(vx4_o) : \"r\"((int64_t)(y)), \"0\"((int64_t)(x))); if (vx4_o) { vx4_ovf(blk); r = 0; } else r = vx4_v; }\n"
         "#else\n"
         "#define VX4_ADDO(r, x, y) { int64_t vx4_x = (x), vx4_y = (y); r = (int64_t)((uint64_t)vx4_x + (uint64_t)vx4_y);"
         " if (((vx4_x ^ r) & (vx4_y ^ r)) < 0) { vx4_ovf(blk); r = 0; } }\n"
         "#define VX4_SUBO(r, x, y) { int64_t vx4_x = (x), vx4_y = (y); r = (int64_t)((uint64_t)vx4_x - (uint64_t)vx4_y);"
         " if (((vx4_x ^ vx4_y) & (vx4_x ^ r)) < 0) { vx4_ovf(blk); r = 0; } }\n"
         "#define VX4_ADDM(r, x, y) VX4_ADDO(r, x, y)\n"
         "#define VX4_SUBM(r, x, y) VX4_SUBO(r, x, y)\n"
         "#define VX4_ADDP(r, x, y) { int64_t vx4_v; VX4_ADDO(vx4_v, x, y) r = vx4_v; }\n"
         "#define VX4_SUBP(r, x, y) { int64_t vx4_v; VX4_SUBO(vx4_v, x, y) r = vx4_v; }\n"
         "#endif\n";
    s += "#define VX4_STOPPED(b) (*(volatile uint64_t *)(b)->cw[1])\n";
    s += stackCheck();
    return s;
}

// The back-edge check: a method's loops count their passes down in a
// local (vx4_bc, kept in the block between calls); when the count runs
// out, vx4_poll reads the cancel flag and queries the running thread's
// attention. A loop whose body calls out reads the flag on every pass too.
struct PollChecks {
    std::string flag; // the cancel flag's read, or empty
    std::string attn; // the attention query, or empty
    bool any() const { return !flag.empty() || !attn.empty(); }
};

PollChecks pollChecks(const EmitOptions &opt) {
    static_assert(offsetof(QZAttn, qzAttnQuery) == 2 * sizeof(void *), "the attention query the back-edge check calls");
    PollChecks p;
    char buf[200];
    if (opt.cancelFlag) {
        std::snprintf(buf, sizeof buf, "*(volatile uint64_t *)0x%llxull",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opt.cancelFlag)));
        p.flag = buf;
    }
    if (opt.attention) {
        std::snprintf(buf, sizeof buf, "((void *(*)(void *, uint32_t))(((void **)0x%llxull)[2]))((void *)0x%llxull, 0x4000000u)",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opt.attention)),
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(opt.attention)));
        p.attn = buf;
    }
    return p;
}

std::string backEdgeMacros(const PollChecks &p) {
    if (!p.any()) return "#define VX4_BACKEDGE(b) ((void)0)\n#define VX4_BACKEDGE_CALLS(b) ((void)0)\n";
    // Any count at or above the period (a block's first use) polls at once.
    return "#define VX4_BACKEDGE(b) if (--vx4_bc >= " + std::to_string(kBackEdgePeriod) + "u) vx4_poll(b, &vx4_bc)\n" +
           "#define VX4_BACKEDGE_CALLS(b) if (" + (p.flag.empty() ? std::string() : p.flag + " || ") + "--vx4_bc >= " +
           std::to_string(kBackEdgePeriod) + "u) vx4_poll(b, &vx4_bc)\n";
}

// vx4_cancelled, and vx4_poll when there is something to poll.
std::string pollFunctions(const EmitOptions &opt, const PollChecks &p) {
    std::string s = "static void vx4_cancelled(QZEDSC_EXEC *b) { qzed_ljmp_gcb(b, " + std::to_string(opt.cancelStatus) + "u); }\n";
    if (p.any())
        s += "static void vx4_poll(QZEDSC_EXEC *b, uint32_t *count) {\n  *count = " + std::to_string(kBackEdgePeriod - 1) +
             "u;\n  if (" + p.flag + (p.flag.empty() || p.attn.empty() ? "" : " || ") + p.attn + ") vx4_cancelled(b);\n}\n";
    return s;
}

// The native-call interface of native packages, and the making and freeing
// of their instances.
std::string nativeCalls() {
    std::string s;
    s += "void *qzed_dnicall(QZEDSC_EXEC *gcb);\n"
         "void qzed_dni_clear(void *call);\n"
         "void qzed_dnifree(void *call);\n"
         "uint32_t qzed_dni_int_arg(void *call, int32_t value, int8_t indicator);\n"
         "uint32_t qzed_dni_int_arg_inout(void *call, int32_t *value, int8_t *indicator);\n"
         "uint32_t qzed_dni_bigint_arg(void *call, int64_t value, int8_t indicator);\n"
         "uint32_t qzed_dni_bigint_arg_inout(void *call, int64_t *value, int8_t *indicator);\n"
         "uint32_t qzed_dni_double_arg(void *call, double value, int8_t indicator);\n"
         "uint32_t qzed_dni_double_arg_inout(void *call, double *value, int8_t *indicator);\n"
         "uint32_t qzed_dni_vx4string_arg(void *call, struct _VX4String *s);\n"
         "uint32_t qzed_dni_vx4string_arg_inout(void *call, struct _VX4String *s);\n"
         "uint32_t qzed_dni_pkg_arg(void *call, VX4Obj *reference);\n"
         "int32_t qzed_dni_get_void_method(void *call, const QZChar *name);\n"
         "int32_t qzed_dni_get_int_method(void *call, const QZChar *name);\n"
         "int32_t qzed_dni_get_bigint_method(void *call, const QZChar *name);\n"
         "int32_t qzed_dni_get_double_method(void *call, const QZChar *name);\n"
         "int32_t qzed_dni_get_vx4string_method(void *call, const QZChar *name);\n"
         "int32_t qzed_dni_call_void_method(void *call, int32_t index);\n"
         "int32_t qzed_dni_call_int_method(void *call, int32_t index, int32_t *result, int8_t *indicator);\n"
         "int32_t qzed_dni_call_bigint_method(void *call, int32_t index, int64_t *result, int8_t *indicator);\n"
         "int32_t qzed_dni_call_double_method(void *call, int32_t index, double *result, int8_t *indicator);\n"
         "int32_t qzed_dni_call_vx4string_method(void *call, int32_t index, struct _VX4String *result);\n"
         "int32_t qzed_dni_get_void_method_site(void *call, const QZChar *name, void *site);\n"
         "int32_t qzed_dni_get_int_method_site(void *call, const QZChar *name, void *site);\n"
         "int32_t qzed_dni_get_bigint_method_site(void *call, const QZChar *name, void *site);\n"
         "int32_t qzed_dni_get_double_method_site(void *call, const QZChar *name, void *site);\n"
         "int32_t qzed_dni_get_vx4string_method_site(void *call, const QZChar *name, void *site);\n"
         "void *qzed_dni_site_fn(QZEDSC_EXEC *gcb, const void *site, const uint64_t **refusals);\n"
         "void qzed_dni_site_refused(QZEDSC_EXEC *gcb);\n";
    s += R"C(static void *vx4_ncall(VX4Obj *o) {
  QZEDSC_EXEC *c = o->instance;
  if (!c->cw[6]) c->cw[6] = (uint64_t)qzed_dnicall(c);
  return (void *)c->cw[6];
}
/* The last reference to a native instance: its state freed by _free_, then its call object. */
static void vx4_nfree(QZEDSC_EXEC *c) {
  static const QZChar name[] = {'_', 'f', 'r', 'e', 'e', '_', 0};
  void *call = vx4_ncall((VX4Obj *)c - 1);
  int32_t k;
  if (!call) return;
  k = qzed_dni_get_void_method(call, name);
  if (k >= 0) qzed_dni_call_void_method(call, k);
  qzed_dni_clear(call);
  qzed_dnifree(call);
  c->cw[6] = 0;
}
static VX4Obj *vx4_nnew(QZEDSC_EXEC *blk, int32_t k) {
  QZEDSC_EXEC *root = qzed_getgcb(blk), *c;
  VX4Obj *o = qzed_objnew(blk, sizeof(VX4Obj) + sizeof(QZEDSC_EXEC), 0);
  if (!o) { qzed_ljmp_gcb(blk, 0x817FF30Au); return 0; }
  c = (QZEDSC_EXEC *)(o + 1);
  qzed_initexec(root, c, root->env, ((void **)root->cw[5])[k], 0);
  c->pool = root->pool;
  c->cw[1] = root->cw[1];
  c->cw[4] = (uint64_t)vx4_nfree;
  o->instance = c;
  return o;
}
)C";
    return s;
}

// The checked arithmetic, conversions, comparisons with missing values, and
// the reference counting of package instances.
std::string checkedHelpers() {
    std::string s;
    s += R"C(static void vx4_ovf(QZEDSC_EXEC *b) { qzed_iovflow(b->env); qzed_error(b); }
static void vx4_ovfd(QZEDSC_EXEC *b, double x) { qzed_iovflow2(b->env, x); qzed_error(b); }
static int32_t vx4_add32(QZEDSC_EXEC *b, int32_t x, int32_t y) { int64_t r = (int64_t)x + y; if (r < -2147483647LL - 1 || r > 2147483647LL) { vx4_ovf(b); return 0; } return (int32_t)r; }
static int32_t vx4_sub32(QZEDSC_EXEC *b, int32_t x, int32_t y) { int64_t r = (int64_t)x - y; if (r < -2147483647LL - 1 || r > 2147483647LL) { vx4_ovf(b); return 0; } return (int32_t)r; }
static int32_t vx4_mul32(QZEDSC_EXEC *b, int32_t x, int32_t y) { int64_t r = (int64_t)x * y; if (r < -2147483647LL - 1 || r > 2147483647LL) { vx4_ovf(b); return 0; } return (int32_t)r; }
static int32_t vx4_neg32(QZEDSC_EXEC *b, int32_t x) { if (x == -2147483647 - 1) { vx4_ovf(b); return 0; } return -x; }
static const int64_t vx4_max64 = 9223372036854775807LL;
static int64_t vx4_add64(QZEDSC_EXEC *b, int64_t x, int64_t y) { if ((y > 0 && x > vx4_max64 - y) || (y < 0 && x < -vx4_max64 - 1 - y)) { vx4_ovf(b); return 0; } return x + y; }
static int64_t vx4_sub64(QZEDSC_EXEC *b, int64_t x, int64_t y) { if ((y < 0 && x > vx4_max64 + y) || (y > 0 && x < -vx4_max64 - 1 + y)) { vx4_ovf(b); return 0; } return x - y; }
static int64_t vx4_neg64(QZEDSC_EXEC *b, int64_t x) { if (x == -vx4_max64 - 1) { vx4_ovf(b); return 0; } return -x; }
static int64_t vx4_mul64(QZEDSC_EXEC *b, int64_t x, int64_t y) {
  int64_t r;
  if (x == 0 || y == 0) return 0;
  if (x == -1) return vx4_neg64(b, y);
  if (y == -1) return vx4_neg64(b, x);
  r = (int64_t)((uint64_t)x * (uint64_t)y);
  if (r / y != x) { vx4_ovf(b); return 0; }
  return r;
}
static int32_t vx4_to32(QZEDSC_EXEC *b, int64_t x) { if (x < -2147483647LL - 1 || x > 2147483647LL) { vx4_ovf(b); return 0; } return (int32_t)x; }
static int32_t vx4_narrow(QZEDSC_EXEC *b, int32_t x, int32_t lo, int32_t hi) { if (x < lo || x > hi) { vx4_ovf(b); return 0; } return x; }
static int32_t vx4_f2i32(QZEDSC_EXEC *b, double x) { if (!(x > -2147483649.0 && x < 2147483648.0)) { vx4_ovfd(b, x); return 0; } return (int32_t)x; }
static int64_t vx4_f2i64(QZEDSC_EXEC *b, double x) { if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) { vx4_ovfd(b, x); return 0; } return (int64_t)x; }
static double vx4_real(double x) { return (double)(float)x; }
static int vx4_mrank(int8_t i) { if (i == -89) return 0; if (i >= -87 && i <= -62) return 2 + (i + 87); return 1; }
static int vx4_cmpd(double x, int8_t xi, double y, int8_t yi) {
  if (xi || yi) { int rx, ry; if (!(xi && yi)) return xi ? -1 : 1; rx = vx4_mrank(xi); ry = vx4_mrank(yi); return rx < ry ? -1 : rx > ry; }
  return x < y ? -1 : x > y;
}
static int vx4_cmpi(int64_t x, int8_t xi, int64_t y, int8_t yi) {
  if (xi || yi) { int rx, ry; if (!(xi && yi)) return xi ? -1 : 1; rx = vx4_mrank(xi); ry = vx4_mrank(yi); return rx < ry ? -1 : rx > ry; }
  return x < y ? -1 : x > y;
}
static void vx4_bound(QZEDSC_EXEC *b, const QZChar *name, int32_t length, int64_t i, int64_t n) {
  qzed_arrbound(b->env, b, length, name, i < -2147483647LL ? -2147483647 : i > 2147483647LL ? 2147483647 : (int32_t)i, 1, 1, (int32_t)n);
  qzed_error(b);
}
static void vx4_nullref(QZEDSC_EXEC *b) { qzed_nullref(b->env, b); qzed_error(b); }
static void vx4_addref(VX4Obj *o) { if (o) ++o->refCount; }
static void vx4_drop(VX4Obj *o) {
  QZEDSC_EXEC *c;
  if (!o || --o->refCount != 0) return;
  c = o->instance;
  ((void (*)(QZEDSC_EXEC *))c->cw[4])(c);
  qzed_objfree(o);
}
static void vx4_arrdim(QZEDSC_EXEC *b, const QZChar *name, int32_t length, int32_t n) { qzed_arrdim(b->env, b, length, name, n); qzed_error(b); }
)C";
    return s;
}

} // namespace

std::string scaledProduct() {
    // Only in a text that multiplies scaled decimals: every other text keeps
    // the code it had, at the addresses it had.
    return R"C(/* x * y into *r when it fits 64 bits (1), else 0: decimal values kept as scaled integers. */
static int vx4_dmul(int64_t x, int64_t y, int64_t *r) {
  if ((uint64_t)x + 2147483648ULL <= 4294967295ULL && (uint64_t)y + 2147483648ULL <= 4294967295ULL) { *r = x * y; return 1; }
  if (x == 0 || y == 0) { *r = 0; return 1; }
  if ((x == -1 && y == -vx4_max64 - 1) || (y == -1 && x == -vx4_max64 - 1)) return 0;
  *r = (int64_t)((uint64_t)x * (uint64_t)y);
  return *r / y == x;
})C" "\n";
}

namespace {

// The prelude's pieces that are the same for every program of the process
// (all but the two that read the cancel flag and the attention), made once,
// with the names each declares: every publish emits the prelude.
struct FixedPiece {
    std::string text;
    std::vector<std::string> names;
    explicit FixedPiece(std::string t) : text(std::move(t)), names(declaredNames(text)) {}
};

const FixedPiece &services() {
    static const FixedPiece p(serviceDeclarations());
    return p;
}
// The values' prologue, then the native-call interface (native packages),
// after the string object's declaration.
const FixedPiece &valuesAndNatives() {
    static const FixedPiece p(valuesPrologue() + nativeCalls());
    return p;
}
const FixedPiece &helpers() {
    static const FixedPiece p(checkedHelpers());
    return p;
}

} // namespace

std::string prelude(const EmitOptions &opt) {
    const PollChecks poll = pollChecks(opt);
    const std::string macros = backEdgeMacros(poll), polls = pollFunctions(opt, poll);
    std::string s;
    s.reserve(services().text.size() + macros.size() + valuesAndNatives().text.size() + polls.size() +
              helpers().text.size());
    s += services().text;
    s += macros;
    s += valuesAndNatives().text;
    s += polls;
    s += helpers().text;
    return s;
}

std::vector<std::string> preludeNames(const EmitOptions &opt) {
    // Each piece ends its last line, so no prototype runs from one piece
    // into the next: the names of the whole are those of the pieces in turn.
    const PollChecks poll = pollChecks(opt);
    std::vector<std::string> out = services().names;
    for (std::string &n : declaredNames(backEdgeMacros(poll))) out.push_back(std::move(n));
    out.insert(out.end(), valuesAndNatives().names.begin(), valuesAndNatives().names.end());
    for (std::string &n : declaredNames(pollFunctions(opt, poll))) out.push_back(std::move(n));
    out.insert(out.end(), helpers().names.begin(), helpers().names.end());
    return out;
}

std::vector<std::string> declaredNames(const std::string &text) {
    // Lines are read in place: the prelude is tens of kilobytes and read on
    // every compile.
    const std::string_view all(text);
    auto lineAt = [&all](size_t at) {
        size_t end = all.find('\n', at);
        return all.substr(at, end == std::string_view::npos ? all.size() - at : end - at);
    };
    auto startsWith = [](std::string_view l, std::string_view p) { return l.compare(0, p.size(), p) == 0; };
    std::vector<std::string> out;
    std::string joined;
    for (size_t at = 0; at < all.size();) {
        std::string_view l = lineAt(at);
        at += l.size() + 1;
        // A prototype starts at the line's start and may go on over indented lines.
        if (l.empty() || l[0] == '#' || l[0] == ' ' || l[0] == '}' || startsWith(l, "typedef") ||
            startsWith(l, "static") || startsWith(l, "_Static_assert") || startsWith(l, "struct") ||
            l.find('(') == std::string_view::npos || l.find("(*") != std::string_view::npos)
            continue;
        if (l.back() != ';' && l.find('{') == std::string_view::npos && at < all.size() && all[at] == ' ') {
            joined.assign(l);
            while (joined.back() != ';' && joined.find('{') == std::string::npos && at < all.size() && all[at] == ' ') {
                std::string_view next = lineAt(at);
                at += next.size() + 1;
                joined.append(next);
            }
            l = joined;
        }
        if (l.back() != ';' || l.find('{') != std::string_view::npos) continue;
        size_t paren = l.find('(');
        size_t e = paren;
        while (e > 0 && l[e - 1] == ' ') --e;
        size_t b = e;
        while (b > 0 && (std::isalnum(static_cast<unsigned char>(l[b - 1])) || l[b - 1] == '_')) --b;
        if (b < e) out.emplace_back(l.substr(b, e - b));
    }
    return out;
}

} // namespace emit
} // namespace vx4
