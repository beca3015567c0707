// The C text every value recipe relies on: the run-time layouts it reads
// (the string object, its operation table, decsext, descriptors), the
// exported routines it calls, and small helpers the recipes' calls share.
#include "values.h"

#include <vx4_string.h>

#include <cstdio>
#include <string>

namespace vx4 {

namespace {

// Holds C source as one constant, which valuesPrologue puts behind the flag macros that flagMacros
// builds from the library header. Strings in that source are worked through the strategy table of
// each object: vx4v_sinit fills it, the other helpers call its slots, and vx4v_sfree ends the
// object. Numbers and decimals travel with an int8_t indicator that is negative when the value is
// absent, and helpers test it before the value. The slot order and structure fields mirror the run
// time's binary layout, so they must not be reordered; the static assertions check total sizes,
// not the order.
const char kPrologue[] = R"C(
/* ---- value recipes: run-time layouts and routines ---- */
#ifndef VX4V_PROLOGUE
#define VX4V_PROLOGUE 1
typedef struct decsext { unsigned char bytes[24]; } decsext;
struct _VX4String;
typedef uint32_t (*vx4v_slot)(void);
struct VX4StrStrategy {
    int32_t (*isValid)(struct _VX4String *);
    uint32_t (*destroy)(struct _VX4String *, int32_t);
    uint32_t (*nullToStr)(struct _VX4String *);
    void *s3, *s4;
    uint32_t (*qzedsStrToStr)(void *desc, struct _VX4String *);
    uint32_t (*floatToStr)(double, int8_t, struct _VX4String *);
    uint32_t (*intToStr)(int64_t, int8_t, struct _VX4String *);
    uint32_t (*decSextToStr)(int32_t, int32_t, decsext *, int8_t, struct _VX4String *);
    uint32_t (*dateToStr)(const void *, int8_t, struct _VX4String *);
    uint32_t (*timeToStr)(const void *, int8_t, struct _VX4String *);
    uint32_t (*timeStampToStr)(const void *, int8_t, struct _VX4String *);
    void *s12;
    uint32_t (*strToQzedsStr)(struct _VX4String *, void *desc);
    uint32_t (*strToFloat)(struct _VX4String *, double *, int8_t *);
    uint32_t (*strToInt)(struct _VX4String *, int64_t *, int8_t *);
    uint32_t (*strToDecSext)(struct _VX4String *, decsext *, int8_t *);
    void *s17;
    uint32_t (*copy)(struct _VX4String *, struct _VX4String *);
    uint32_t (*cat)(struct _VX4String *, struct _VX4String *, struct _VX4String *);
    uint32_t (*trimCat)(struct _VX4String *, struct _VX4String *, struct _VX4String *);
    uint32_t (*growBL)(struct _VX4String *, int64_t, uint32_t);
    uint32_t (*blankPad)(struct _VX4String *);
    uint32_t (*computeByteLen)(struct _VX4String *);
    uint32_t (*maxCharWidth)(struct _VX4String *);
    uint32_t (*updateAfterWrite)(struct _VX4String *);
    void *s26;
    uint32_t (*charToStr)(const void *, int64_t, int32_t, struct _VX4String *);
    uint32_t (*qzcharToStr)(const uint32_t *, int64_t, struct _VX4String *);
    void *s29;
    uint32_t (*strToChar)(struct _VX4String *, void *, int64_t, uint32_t, uint64_t *);
    uint32_t (*strToQZChar)(struct _VX4String *, uint32_t *, int64_t, uint64_t *);
    uint32_t (*strToQZString)(struct _VX4String *, void *);
    uint32_t (*charLen)(struct _VX4String *, uint64_t *);
    uint32_t (*stripBL)(struct _VX4String *, uint64_t *);
    uint32_t (*stripCL)(struct _VX4String *, uint64_t *);
    uint32_t (*subStr)(struct _VX4String *, int64_t, int64_t, struct _VX4String *);
    uint32_t (*replaceSubStr)(struct _VX4String *, int64_t, int64_t, struct _VX4String *);
    uint32_t (*cmp)(struct _VX4String *, struct _VX4String *, int64_t *, uint32_t);
    void *s39, *s40;
    uint32_t (*leftTrim)(struct _VX4String *, struct _VX4String *);
    uint32_t (*rightTrim)(struct _VX4String *, struct _VX4String *);
    uint32_t (*trim)(struct _VX4String *, struct _VX4String *);
    uint32_t (*justify)(struct _VX4String *, struct _VX4String *, uint8_t);
    void *s45, *s46;
    uint32_t (*lowerCase)(struct _VX4String *, struct _VX4String *);
    uint32_t (*upperCase)(struct _VX4String *, struct _VX4String *);
    void *s49, *s50, *s51, *s52;
    uint32_t (*transcode)(struct _VX4String *, int32_t, struct _VX4String *);
    uint32_t (*catVA)(struct _VX4String *, struct _VX4String *, struct _VX4String *, uint32_t, int32_t, ...);
    uint32_t (*repeat)(struct _VX4String *, int64_t, struct _VX4String *);
    uint32_t (*like)(struct _VX4String *, struct _VX4String *, struct _VX4String *, uint8_t *);
    uint32_t (*justifySelf)(struct _VX4String *, uint8_t);
    uint32_t (*reverse)(struct _VX4String *, struct _VX4String *);
};
struct _VX4String {
    int64_t maxlen, curlen;
    void *s, *pool;
    int64_t alloclen;
    int32_t cei, reserved;
    void *smh;
    uint32_t flags, reserved2;
    const struct VX4StrStrategy *strategy;
    void *context;
    int64_t cachelen;
    void *cache;
    int64_t cachealloclen;
};
_Static_assert(sizeof(struct _VX4String) == 104, "string layout");
_Static_assert(sizeof(struct VX4StrStrategy) == 59 * sizeof(void *), "59 slots");
/* An NCHAR descriptor of the run time (PUT's target). */
struct vx4v_desc {
    int64_t curlen, maxlen, alloclen;
    uint32_t *s;
    void *pool;
    uint32_t outcei, r0;
    void *qzeds, *gcb;
    uint32_t flags, r1;
};
_Static_assert(sizeof(struct vx4v_desc) == 72, "descriptor layout");
struct vx4v_sqlstatus { int64_t rowCountTotal; uint32_t sqlState[5]; uint32_t rowCount; };
_Static_assert(sizeof(struct vx4v_sqlstatus) == 32, "SQL status layout");
struct vx4v_date { int16_t year; uint16_t month, day; };
struct vx4v_stamp { int16_t year; uint16_t month, day, hour, minute, second; uint32_t fraction; };

uint32_t VX4StrInit(void *, void *, int32_t, void *, void *, int64_t, int64_t, int64_t, uint32_t, uint32_t,
                    struct _VX4String *);
uint32_t qzeds_cei(void *);
int32_t qzedOutputErr(void *, int32_t, ...);
/* No prototype: compatible with the emitter's own declaration, whatever its block type. */
uint32_t qzed_error();
int32_t qzed_iovflow(void *);
int32_t qzed_iovflow2(void *, double);
int32_t qzed_divzero(void *);
double qzed_ind2dblmiss(int8_t);
int8_t qzed_dblmiss2ind(double);
decsext *qzed_chartodecsext(void *, void *, const char *, int64_t, decsext *, int8_t *);
decsext *qzed_itodecsext(void *, void *, int32_t, int8_t, decsext *, int8_t *);
decsext *qzed_i64todecsext(void *, void *, int64_t, int8_t, int32_t, int32_t, decsext *, int8_t *);
decsext *qzed_ftodecsext(void *, void *, double, int8_t, decsext *, int8_t *);
int64_t qzed_decsexttoi(void *, void *, const decsext *, int8_t, int8_t *);
double qzed_decsexttof(void *, void *, const decsext *, int8_t, int8_t *);
int64_t qzed_decsexttoint(void *, void *, const decsext *, int8_t, int64_t, int64_t, int8_t *);
decsext *qzed_decsextassign(void *, void *, const decsext *, int8_t, int32_t, int32_t, decsext *, int8_t *);
decsext *qzed_decsextresult(void *, void *, const decsext *, int8_t, int32_t, int32_t, decsext *, int8_t *);
decsext *qzed_decsextarith(void *, void *, int32_t, const decsext *, int8_t, const decsext *, int8_t, int32_t, int32_t, decsext *, int8_t *);
decsext *qzed_decsextarithto(void *, void *, int32_t, const decsext *, int8_t, const decsext *, int8_t, int32_t, int32_t, int32_t, int32_t, decsext *, int8_t *);
decsext *qzed_decsextarithito(void *, void *, int32_t, const decsext *, int8_t, int64_t, int8_t, int32_t, int32_t, int32_t, int32_t, decsext *, int8_t *);
int32_t qzed_decsexttoscaled(const decsext *, int32_t, int64_t *);
decsext *qzed_scaledtodecsext(int64_t, int32_t, decsext *);
decsext *qzed_decsextadd(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextsub(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextmult(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextdiv(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextminus(void *, void *, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextsumadd(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextsumsub(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextmin(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
decsext *qzed_decsextmax(void *, void *, const decsext *, int8_t, const decsext *, int8_t, decsext *, int8_t *);
int32_t qzed_decsextcmp(void *, void *, const decsext *, int8_t, const decsext *, int8_t, int8_t *);
decsext *qzed_absdec(void *, void *, decsext *, int8_t *, const decsext *, int8_t);
decsext *qzed_ceildec(void *, void *, decsext *, int8_t *, const decsext *, int8_t);
decsext *qzed_floordec(void *, void *, decsext *, int8_t *, const decsext *, int8_t);
double qzed_signdec(void *, void *, const decsext *, int8_t);
void qzed_put(void *, void *, void *, ...);
int32_t qzed_strinit(void *, void *, uint32_t, void *, uint32_t *, int64_t, int64_t, int64_t, struct vx4v_desc *);
void qzed_freestr(struct vx4v_desc *, int32_t);
void qzed_putwork(void *, void *, struct vx4v_desc *);
void qzed_putworkfree(struct vx4v_desc *);
int32_t qzed_vindex(void *, struct _VX4String *, struct _VX4String *, int8_t *);
void qzed_putinto(void *, void *, struct vx4v_desc *, struct _VX4String *, struct _VX4String *, ...);
void *qzed_SQLAllocStmt(void *);
uint32_t qzed_SQLPrepare(void *, const void *, void *);
uint32_t qzed_SQLExecute(void *, struct vx4v_sqlstatus *, uint64_t, void *);
uint32_t qzed_SQLFreeStmt(void *, void *);
void *qzed_qzstrNew(void *, void *);
int32_t qzed_commit(void *);
int32_t qzed_rollback(void *);
double qzzmdy(double, double, double);
double qzzdttme(void);
double qzzdtgmt(double *);
double qzzyear(double);
double qzzmonth(double);
double zday(double);
double qzzhms(double, double, double);
double qzzudhms(double, double, double, double);
double qzfmtzdatprt(double);
double qzztimprt(double);
double qzfmtzhour(double);
double qzfmtzminute(double);
double qzfmtzsecond(double);

/* The missing value of an indicator; NaN for null. */
static double vx4v_missing(int8_t ind) { return qzed_ind2dblmiss(ind); }

/* ---- strings ---- */
static void vx4v_sinit(void *env, void *blk, struct _VX4String *s, int32_t cei, int64_t chars, uint32_t flags) {
    if (cei < 0) cei = (int32_t)qzeds_cei(env);
    VX4StrInit(env, blk, cei, 0, 0, -1, chars, 0, flags, 0u, s);
    if (s->strategy == 0) return;
    s->maxlen = chars * (int64_t)s->strategy->maxCharWidth(s);
    s->strategy->nullToStr(s);
}
static void vx4v_sfree(struct _VX4String *s) { if (s->strategy) s->strategy->destroy(s, 0); }
static void vx4v_snull(struct _VX4String *s) { s->strategy->nullToStr(s); }
static struct _VX4String *vx4v_scopy(struct _VX4String *t, struct _VX4String *s) {
    if (s != t) t->strategy->copy(s, t);
    return t;
}
/* t (varying, just made null, never written after) reads s's text in place
 * when a copy would take it byte for byte: the same encoding, one byte a
 * character or UTF-8, and no more bytes than t's characters. It keeps a count
 * (and well-formedness) s knows, as a copy would; its own cursor and 4-byte
 * copy come from its own pool. Otherwise it takes a copy. */
static void vx4v_sborrow(struct _VX4String *t, struct _VX4String *s) {
    if (s != t && t->s == 0 && s->curlen > 0 && s->cei == t->cei && (t->flags & VX4V_S_FORM) == VX4V_S_VARYING &&
        ((t->flags & VX4V_S_SINGLE_BYTE) || t->cei == VX4V_CEI_UTF8) &&
        s->curlen <= t->maxlen / (int64_t)t->strategy->maxCharWidth(t)) {
        t->s = s->s;
        t->curlen = s->curlen;
        t->alloclen = s->curlen;
        t->flags = (t->flags & ~VX4V_S_WRITE_CLEAR) | VX4V_S_CALLER_BUF;
        if ((s->flags & VX4V_S_COUNT_KNOWN) == VX4V_S_COUNT_KNOWN && s->cachelen >= 0) {
            t->cachelen = s->cachelen;
            t->flags |= VX4V_S_COUNT_KNOWN | (s->flags & VX4V_S_CHECKED);
        }
        return;
    }
    vx4v_scopy(t, s);
}
static struct _VX4String *vx4v_sq(struct _VX4String *t, const uint32_t *q, int64_t n) {
    t->strategy->qzcharToStr(q, n, t);
    return t;
}
/* ---- numbers and text ---- */
#define VX4V_NOT_A_NUMBER ((int32_t)0x817FF2BEu)
/* Text as a double: blank or null text is absent; text that is not a number
 * is absent with a message. */
static double vx4v_stod(void *env, struct _VX4String *s, int8_t *ind, int ansi) {
    double v = 0;
    int8_t i = -1;
    int8_t none = ansi ? -1 : -88;
    if (s->curlen >= 0 && s->strategy->strToFloat(s, &v, &i) != 0) {
        qzedOutputErr(env, VX4V_NOT_A_NUMBER);
        i = -1;
    }
    if (s->curlen < 0 || i < 0) {
        *ind = i < -1 ? i : none;
        return vx4v_missing(*ind);
    }
    *ind = 0;
    return v;
}
/* A double cut toward zero to an integer of [lo, hi] (as the emitter's own
 * conversions do); outside it the run-time error of an integer overflow. */
static int64_t vx4v_dtoi(void *env, void *blk, double d, int8_t *ind, double lo, double hi) {
    if (*ind < 0 || d != d) { *ind = -1; return 0; }
    if (!(d > lo - 1 && d < hi + 1)) {
        qzed_iovflow2(env, d);
        qzed_error(blk);
        *ind = -1;
        return 0;
    }
    *ind = 0;
    return (int64_t)d;
}
/* Text as an integer of [lo, hi]: read as a number and cut toward zero;
 * integers beyond a double's exact range keep every digit of the text. */
static int64_t vx4v_stoi(void *env, void *blk, struct _VX4String *s, int8_t *ind, double lo, double hi) {
    int64_t v = 0;
    int8_t i = -1;
    double d = vx4v_stod(env, s, &i, 1);
    if (i < 0) { *ind = -1; return 0; }
    if (d > -9007199254740992.0 && d < 9007199254740992.0) { *ind = 0; return vx4v_dtoi(env, blk, d, ind, lo, hi); }
    if (s->strategy->strToInt(s, &v, &i) != 0 || i < 0 || !((double)v >= lo && (double)v <= hi)) {
        qzed_iovflow2(env, d);
        qzed_error(blk);
        *ind = -1;
        return 0;
    }
    *ind = 0;
    return v;
}
/* The text of an absent number in a PUT line: "." for null and the standard
 * missing value, "_" and "A" to "Z" for the special ones, in both modes. */
static void vx4v_misstext(struct _VX4String *t, int8_t ind) {
    uint32_t c = ind == -89 ? '_' : ind >= -87 && ind <= -62 ? (uint32_t)('A' + (ind + 87)) : '.';
    t->strategy->qzcharToStr(&c, 1, t);
}
/* The decimal of fewest digits (up to 9) that is the same real as v: a real
 * written as text is its own shortest form, not its double's. */
static double vx4v_realshort(double v) {
    double a = v < 0 ? -v : v, scale = 1;
    int e = 0, p;
    if (v != v || a == 0 || a > 3.4e38 || a < 1e-30) return v;
    while (a >= 10 * scale) { scale *= 10; ++e; }
    while (a < scale) { scale /= 10; --e; }
    for (p = 1; p <= 9; ++p) {
        int k = p - 1 - e, i;
        double m = 1, c;
        for (i = 0; i < (k < 0 ? -k : k); ++i) m *= 10;
        c = k >= 0 ? (double)(int64_t)(a * m + 0.5) / m : (double)(int64_t)(a / m + 0.5) * m;
        if ((float)c == (float)a) return v < 0 ? -c : c;
    }
    return v;
}
static void vx4v_itos(struct _VX4String *t, int64_t v, int8_t ind) { t->strategy->intToStr(v, ind, t); }
static void vx4v_ftos(struct _VX4String *t, double v, int8_t ind) { t->strategy->floatToStr(v, ind, t); }

/* ---- dates: days and seconds on the 1960 epoch ---- */
/* Days since 1960-01-01 to a calendar date (proleptic Gregorian). */
static void vx4v_civil(int64_t days, int64_t *y, int64_t *m, int64_t *d) {
    int64_t z = days - 3653 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}
static double vx4v_floor(double x) {
    double t = (double)(int64_t)x;
    return t > x ? t - 1 : t;
}
static int vx4v_put2(uint32_t *q, int64_t v) { q[0] = (uint32_t)('0' + v / 10 % 10); q[1] = (uint32_t)('0' + v % 10); return 2; }
/* Writes the text of a date (kind 0), time (1) or timestamp (2); answers its length. */
static int vx4v_clocktext(uint32_t *q, double v, int kind) {
    int n = 0;
    double secs = kind == 0 ? 0 : v;
    if (kind != 1) {
        int64_t y, m, d;
        double days = kind == 0 ? vx4v_floor(v) : vx4v_floor(v / 86400.0);
        vx4v_civil((int64_t)days, &y, &m, &d);
        if (y < 0) y = 0;
        n += vx4v_put2(q + n, y / 100);
        n += vx4v_put2(q + n, y);
        q[n++] = '-';
        n += vx4v_put2(q + n, m);
        q[n++] = '-';
        n += vx4v_put2(q + n, d);
        if (kind == 0) return n;
        q[n++] = ' ';
        secs = v - days * 86400.0;
    } else {
        secs = v - vx4v_floor(v / 86400.0) * 86400.0;
    }
    {
        int64_t whole = (int64_t)vx4v_floor(secs);
        int64_t nano = (int64_t)((secs - (double)whole) * 1e9 + 0.5);
        if (nano >= 1000000000) { nano -= 1000000000; whole += 1; }
        n += vx4v_put2(q + n, whole / 3600 % 24);
        q[n++] = ':';
        n += vx4v_put2(q + n, whole / 60 % 60);
        q[n++] = ':';
        n += vx4v_put2(q + n, whole % 60);
        if (nano > 0) {
            int k;
            int64_t div = 100000000;
            q[n++] = '.';
            for (k = 0; k < 9 && nano > 0; ++k) {
                q[n++] = (uint32_t)('0' + nano / div);
                nano %= div;
                div /= 10;
            }
        }
    }
    return n;
}
/* A date, time or timestamp as text; a missing one as its missing text. */
static void vx4v_clocktos(struct _VX4String *t, double v, int8_t ind, int kind) {
    uint32_t q[40];
    if (ind < 0 || v != v) { t->strategy->floatToStr(v, ind, t); return; }
    t->strategy->qzcharToStr(q, vx4v_clocktext(q, v, kind), t);
}
/* Reads one number of the text from *i; -1 when none. */
static int64_t vx4v_digits(const uint32_t *q, int64_t n, int64_t *i, int64_t *count) {
    int64_t v = 0;
    *count = 0;
    while (*i < n && q[*i] >= '0' && q[*i] <= '9') { v = v * 10 + (int64_t)(q[*i] - '0'); ++*i; ++*count; }
    return *count ? v : -1;
}
/* Text as a date (kind 0: yyyy-mm-dd), time (1: hh:mm:ss[.f]) or timestamp
 * (2: both, one blank between); else a plain number; else absent with a message. */
static double vx4v_stoclock(void *env, struct _VX4String *s, int8_t *ind, int ansi, int kind) {
    uint32_t q[64];
    uint64_t n = 0;
    int64_t i = 0, c, y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
    double frac = 0, r = 0;
    if (s->curlen <= 0 || s->strategy->strToQZChar(s, q, 64, &n) != 0 || n > 40) return vx4v_stod(env, s, ind, ansi);
    while (n > 0 && q[n - 1] == ' ') --n;
    while (i < (int64_t)n && q[i] == ' ') ++i;
    if (kind != 1) {
        y = vx4v_digits(q, n, &i, &c);
        if (c != 4 || i >= (int64_t)n || q[i++] != '-') return vx4v_stod(env, s, ind, ansi);
        m = vx4v_digits(q, n, &i, &c);
        if (c < 1 || i >= (int64_t)n || q[i++] != '-') return vx4v_stod(env, s, ind, ansi);
        d = vx4v_digits(q, n, &i, &c);
        if (c < 1 || m < 1 || m > 12 || d < 1 || d > 31) return vx4v_stod(env, s, ind, ansi);
        r = qzzmdy((double)m, (double)d, (double)y);
        if (r != r) return vx4v_stod(env, s, ind, ansi);
        if (kind == 0) { *ind = i == (int64_t)n ? 0 : -1; if (*ind) return vx4v_stod(env, s, ind, ansi); return r; }
        r *= 86400.0;
        if (i >= (int64_t)n || q[i++] != ' ') return vx4v_stod(env, s, ind, ansi);
    }
    hh = vx4v_digits(q, n, &i, &c);
    if (c < 1 || i >= (int64_t)n || q[i++] != ':') return vx4v_stod(env, s, ind, ansi);
    mi = vx4v_digits(q, n, &i, &c);
    if (c < 1 || i >= (int64_t)n || q[i++] != ':') return vx4v_stod(env, s, ind, ansi);
    ss = vx4v_digits(q, n, &i, &c);
    if (c < 1 || hh > 23 || mi > 59 || ss > 59) return vx4v_stod(env, s, ind, ansi);
    if (i < (int64_t)n && q[i] == '.') {
        double scale = 0.1;
        for (++i; i < (int64_t)n && q[i] >= '0' && q[i] <= '9'; ++i) { frac += scale * (double)(q[i] - '0'); scale /= 10; }
    }
    if (i != (int64_t)n) return vx4v_stod(env, s, ind, ansi);
    *ind = 0;
    return r + (double)(hh * 3600 + mi * 60 + ss) + frac;
}

/* ---- decimals ---- */
/* An integer as a decimal: int32 directly, wider ones through their digits. */
static void vx4v_i64todec(void *env, void *blk, int64_t v, int8_t ind, decsext *t, int8_t *ti) {
    char b[24];
    int n = 23;
    uint64_t u = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
    if (ind < 0) { *ti = -1; return; }
    if (v >= -2147483647 - 1 && v <= 2147483647) { qzed_itodecsext(env, blk, (int32_t)v, 0, t, ti); return; }
    b[n] = 0;
    do { b[--n] = (char)('0' + u % 10); u /= 10; } while (u);
    if (v < 0) b[--n] = '-';
    qzed_chartodecsext(env, blk, b + n, 23 - n, t, ti);
}
static void vx4v_dtodec(void *env, void *blk, double v, int8_t ind, decsext *t, int8_t *ti) {
    if (ind < 0 || v != v) { *ti = -1; return; }
    qzed_ftodecsext(env, blk, v, 0, t, ti);
}
static void vx4v_stodec(void *env, struct _VX4String *s, decsext *t, int8_t *ti) {
    *ti = -1;
    if (s->curlen < 0) return;
    if (s->strategy->strToDecSext(s, t, ti) != 0 || *ti < 0) {
        uint64_t blank = 0;
        if (s->strategy->stripCL(s, &blank) == 0 && blank > 0) qzedOutputErr(env, VX4V_NOT_A_NUMBER);
        *ti = -1;
    }
}
/* Compares two decimals: -1, 0, 1; *ind -1 when either is absent (then the
 * absent one sorts lowest). */
static int32_t vx4v_deccmp(void *env, void *blk, const decsext *a, int8_t ai, const decsext *b, int8_t bi, int8_t *ind) {
    int8_t ri = 0;
    int32_t r;
    if (ai < 0 || bi < 0) { *ind = -1; return ai < 0 && bi < 0 ? 0 : ai < 0 ? -1 : 1; }
    r = qzed_decsextcmp(env, blk, a, ai, b, bi, &ri);
    *ind = ri < 0 ? -1 : 0;
    return r;
}
/* By default null text reads as empty text: equal to empty or blank text,
 * below any other (as empty text compares). */
static int32_t vx4v_strcmpz(struct _VX4String *a, struct _VX4String *b) {
    uint64_t n = 0;
    int64_t r = 0;
    if (a->curlen >= 0 && b->curlen >= 0) {
        a->strategy->cmp(a, b, &r, 0);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    if (a->curlen < 0 && b->curlen < 0) return 0;
    if (a->curlen < 0) {
        b->strategy->stripCL(b, &n);
        return n == 0 ? 0 : -1;
    }
    a->strategy->stripCL(a, &n);
    return n == 0 ? 0 : 1;
}
/* Compares two strings, blank-padded; *ind -1 when either is null. */
static int32_t vx4v_strcmp(struct _VX4String *a, struct _VX4String *b, int8_t *ind) {
    int64_t r = 0;
    *ind = a->curlen < 0 || b->curlen < 0 ? -1 : 0;
    a->strategy->cmp(a, b, &r, 0);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}
/* substr(t, pos[, len]) = s: the characters pos .. pos + len - 1 of t (those
 * that exist) are overwritten by s, cut or padded with blanks to their count. */
static void vx4v_substrset(void *env, void *blk, struct _VX4String *t, double pos, int8_t posi, double len,
                           int8_t leni, int haslen, struct _VX4String *s) {
    uint64_t tl = 0;
    int64_t p, n;
    struct _VX4String piece;
    if (posi < 0 || (haslen && leni < 0) || t->curlen < 0) return;
    t->strategy->charLen(t, &tl);
    p = (int64_t)pos;
    n = haslen ? (int64_t)len : (int64_t)tl - p + 1;
    if (p < 1 || p > (int64_t)tl || n <= 0) return;
    if (p + n - 1 > (int64_t)tl) n = (int64_t)tl - p + 1;
    vx4v_sinit(env, blk, &piece, t->cei, n, 0u);
    if (piece.strategy == 0) return;
    if (s->curlen >= 0) piece.strategy->copy(s, &piece);
    else piece.strategy->blankPad(&piece);
    if (piece.curlen < 0) { piece.curlen = 0; piece.strategy->blankPad(&piece); }
    t->strategy->replaceSubStr(&piece, p, n, t);
    vx4v_sfree(&piece);
}
/* ---- memory of the environment's pool (the pool keeps its operations inline) ---- */
static void *vx4v_alloc(void *env, uint64_t bytes) {
    void *pool = *(void **)((char *)env + 88);
    void *(*fn)(void *, uint64_t, uint32_t) = *(void *(**)(void *, uint64_t, uint32_t))((char *)pool + 24);
    return fn(pool, bytes, 0u);
}
static void vx4v_free(void *env, void *p) {
    void *pool = *(void **)((char *)env + 88);
    uint32_t (*fn)(void *, void *) = *(uint32_t (**)(void *, void *))((char *)pool + 32);
    if (p) fn(pool, p);
}
/* The QZChar text of a string in a fresh block (NULL for null or no memory). */
static uint32_t *vx4v_chars(void *env, struct _VX4String *s, int64_t *n) {
    uint64_t count = 0;
    uint32_t *q;
    *n = 0;
    if (s->curlen < 0) return 0;
    s->strategy->charLen(s, &count);
    q = (uint32_t *)vx4v_alloc(env, (count + 1) * 4);
    if (q == 0) return 0;
    if (s->strategy->strToQZChar(s, q, (int64_t)count + 1, &count) != 0) { vx4v_free(env, q); return 0; }
    *n = (int64_t)count;
    return q;
}
static void vx4v_message(void *env, const uint32_t *text, int64_t n) { qzedOutputErr(env, (int32_t)0x817FF2B8u, n, text); }
/* A double that came out an infinity or a NaN: the message; its value is missing. */
static void vx4v_notfinite(void *env) {
    static const uint32_t m[] = {'T','h','e',' ','r','e','s','u','l','t',' ','i','s',' ','n','o','t',' ','a',' ',
                                 'f','i','n','i','t','e',' ','n','u','m','b','e','r',';',' ','i','t',' ','i','s',' ',
                                 'm','i','s','s','i','n','g','.'};
    vx4v_message(env, m, (int64_t)(sizeof m / sizeof m[0]));
}
/* A double just stored that is not finite becomes missing (none: the
 * indicator of '.' in the program's null mode), with the message. */
static void vx4v_finite(void *env, double *v, int8_t *ind, int8_t none) {
    if (*ind < 0 || *v - *v == 0) return;
    vx4v_notfinite(env);
    *ind = none;
    *v = vx4v_missing(none);
}

/* ---- text functions ---- */
static int32_t vx4v_length(struct _VX4String *s, int8_t *ind, int trailing) {
    uint64_t n = 0;
    if (s->curlen < 0) { *ind = -1; return 0; }
    *ind = 0;
    if (trailing) s->strategy->charLen(s, &n);
    else s->strategy->stripCL(s, &n);
    return (int32_t)n;
}
/* substr(s, pos[, len]): positions before 1 count from 1; past the end or a
 * negative length gives empty text; a null argument gives null. */
static void vx4v_substr(struct _VX4String *t, struct _VX4String *s, double pos, int8_t posi, double len, int8_t leni,
                        int haslen) {
    uint64_t n = 0;
    int64_t p, l;
    if (s->curlen < 0 || posi < 0 || (haslen && leni < 0)) { t->strategy->nullToStr(t); return; }
    s->strategy->charLen(s, &n);
    p = (int64_t)pos;
    l = haslen ? (int64_t)len : (int64_t)n;
    if (p < 1) { if (haslen) l += p - 1; p = 1; }
    if (l < 0) l = 0;
    if (p > (int64_t)n || l == 0) { t->strategy->qzcharToStr((const uint32_t *)"", 0, t); return; }
    s->strategy->subStr(s, p, l, t);
}
static void vx4v_repeat(struct _VX4String *t, struct _VX4String *s, double n, int8_t ni) {
    if (s->curlen < 0 || ni < 0) { t->strategy->nullToStr(t); return; }
    if (!(n >= 1)) { t->strategy->qzcharToStr((const uint32_t *)"", 0, t); return; }
    if (n > 2147483647.0) n = 2147483647.0;
    t->strategy->repeat(s, (int64_t)n - 1, t); /* the slot adds one copy */
}
static void vx4v_translate(void *env, struct _VX4String *t, struct _VX4String *s, struct _VX4String *to,
                           struct _VX4String *from) {
    int64_t n = 0, tn = 0, fn = 0, i, k;
    uint32_t *a, *b, *c;
    if (s->curlen < 0) { t->strategy->nullToStr(t); return; }
    a = vx4v_chars(env, s, &n);
    b = vx4v_chars(env, to, &tn);
    c = vx4v_chars(env, from, &fn);
    if (a) {
        for (i = 0; i < n; ++i)
            for (k = 0; c && k < fn; ++k)
                if (a[i] == c[k]) { a[i] = b && k < tn ? b[k] : ' '; break; }
        t->strategy->qzcharToStr(a, n, t);
    } else if (n == 0) {
        t->strategy->copy(s, t);
    }
    vx4v_free(env, a);
    vx4v_free(env, b);
    vx4v_free(env, c);
}

/* ---- numbers ---- */
/* An infinity or a NaN. sqrt, log and the built-ins over dates and times
 * answer a missing value for one. */
#define VX4V_NONFINITE(x) (!((x) >= -1.7976931348623157e308 && (x) <= 1.7976931348623157e308))
static double vx4v_trunc(double x) {
    if (!(x > -4503599627370496.0 && x < 4503599627370496.0)) return x;
    return (double)(int64_t)x;
}
static double vx4v_fl(double x) { double t = vx4v_trunc(x); return t > x ? t - 1 : t; }
static double vx4v_ce(double x) { double t = vx4v_trunc(x); return t < x ? t + 1 : t; }
/* sqrt, exp, log, ** and mod: the run time's, correctly rounded (mod exact). */
double qzed_sqrt(double);
double qzed_exp(double);
double qzed_log(double);
double qzed_pow(double, double);
double qzed_fmod(double, double);
/* Whether q * unit is x exactly: Dekker's product gives the rounding error
 * of q * unit without a fused multiply-add. */
static int vx4v_exact_product(double q, double unit, double x) {
    const double split = 134217729.0; /* 2^27 + 1 */
    double p = q * unit, c, qh, ql, uh, ul;
    c = split * q; qh = c - (c - q); ql = q - qh;
    c = split * unit; uh = c - (c - unit); ul = unit - uh;
    return p == x && ((qh * uh - p) + qh * ul + ql * uh) + ql * ul == 0;
}
/* round(x, unit): to the nearest multiple of unit, halves away from zero. */
static double vx4v_round(double x, double unit) {
    double q, a, w;
    if (unit < 0) unit = -unit;
    if (unit == 0) return x;
    q = x / unit;
    /* From 2^52 on every double is whole already. */
    if (q >= 4503599627370496.0 || q <= -4503599627370496.0) return x;
    /* The fraction decides, taken exactly (q + 0.5 would itself round). A
     * quotient the division rounded may lie a few units in the last place
     * below the half it stands for (2.675 / 0.01 is 267.49999999999997):
     * those units are absorbed, but only where they are far smaller than a
     * unit of the result, so that whole numbers never move. */
    a = q < 0 ? -q : q;
    w = vx4v_fl(a);
    if (a - w >= 0.5 || (a < 1099511627776.0 && a - w >= 0.5 - 8.9e-16 * a && !vx4v_exact_product(q, unit, x)))
        w += 1;
    q = q < 0 ? -w : w;
    if (unit < 1) {
        /* A unit like 0.01: dividing by 100 gives the nearest double of the
         * decimal result, multiplying by 0.01 may not. */
        double inv = vx4v_fl(1 / unit + 0.5);
        if (inv * unit > 1 - 1e-12 && inv * unit < 1 + 1e-12) return q / inv;
    }
    return q * unit;
}
/* |x| of a whole number; *ovf for the one whose magnitude 64 bits cannot hold. */
static int64_t vx4v_iabs(int64_t x, int *ovf) {
    if (x == -9223372036854775807LL - 1) { *ovf = 1; return 0; }
    return x < 0 ? -x : x;
}
/* round(x, unit) of whole numbers: the nearest multiple of |unit|, halves
 * away from zero, exactly; a zero unit leaves x. *ovf when the multiple
 * leaves 64 bits. */
static int64_t vx4v_iround(int64_t x, int64_t unit, int *ovf) {
    uint64_t m = unit < 0 ? (uint64_t)0 - (uint64_t)unit : (uint64_t)unit;
    uint64_t a = x < 0 ? (uint64_t)0 - (uint64_t)x : (uint64_t)x;
    uint64_t q, rest, n;
    if (m == 0) return x;
    q = a / m;
    rest = a % m;
    if (rest >= m - rest) ++q;
    if (q != 0 && m > 18446744073709551615ULL / q) { *ovf = 1; return 0; }
    n = q * m;
    if (n > (x < 0 ? 9223372036854775808ULL : 9223372036854775807ULL)) { *ovf = 1; return 0; }
    return x < 0 ? (int64_t)((uint64_t)0 - n) : (int64_t)n;
}
/* The running minimum, maximum or sum of doubles that skips absent values. */
static void vx4v_fold(int op, double *r, int8_t *ri, double x, int8_t xi) {
    if (xi < 0 || x != x) return;
    if (*ri < 0) { *r = x; *ri = 0; return; }
    if (op == 0) { if (x < *r) *r = x; }
    else if (op == 1) { if (x > *r) *r = x; }
    else *r += x;
}
/* The same over whole numbers, exactly: a sum that leaves 64 bits is an
 * overflow, as + is. */
static void vx4v_ifold(void *env, void *blk, int op, int64_t *r, int8_t *ri, int64_t x, int8_t xi) {
    int64_t s;
    if (xi < 0) return;
    if (*ri < 0) { *r = x; *ri = 0; return; }
    if (op == 0) { if (x < *r) *r = x; return; }
    if (op == 1) { if (x > *r) *r = x; return; }
    s = (int64_t)((uint64_t)*r + (uint64_t)x);
    if (((*r ^ s) & (x ^ s)) < 0) { qzed_iovflow(env); qzed_error(blk); s = 0; }
    *r = s;
}
static void vx4v_decfold(void *env, void *blk, int op, decsext *r, int8_t *ri, const decsext *x, int8_t xi) {
    int8_t ci = 0;
    int32_t c;
    if (xi < 0) return;
    if (*ri < 0) { qzed_decsextassign(env, blk, x, xi, 0, 0, r, ri); return; }
    if (op == 2) { qzed_decsextsumadd(env, blk, r, *ri, x, xi, r, ri); return; }
    c = vx4v_deccmp(env, blk, x, xi, r, *ri, &ci);
    if ((op == 0 && c < 0) || (op == 1 && c > 0)) qzed_decsextassign(env, blk, x, xi, 0, 0, r, ri);
}

/* ---- dates ---- */
static double vx4v_now(void) { return qzzdttme(); }
static double vx4v_gmt(int offset) {
    double off = 0, now = qzzdtgmt(&off);
    return offset ? off : now;
}
/* Weekday of a date, 1 = Sunday (1960-01-01 was a Friday). */
static double vx4v_weekday(double d) {
    int64_t w = ((int64_t)vx4v_fl(d) % 7 + 7 + 5) % 7;
    return (double)(w + 1);
}
/* The interval a text names: 0 day, 1 week, 2 month, 3 qtr, 4 year, 5 hour,
 * 6 minute, 7 second; -1 (with a message) for anything else. */
static int vx4v_interval(void *env, struct _VX4String *s) {
    static const char *names[8] = {"day", "week", "month", "qtr", "year", "hour", "minute", "second"};
    static const uint32_t msg[] = {'U','n','k','n','o','w','n',' ','i','n','t','e','r','v','a','l',';',' ',
                                   't','h','e',' ','r','e','s','u','l','t',' ','i','s',' ','n','u','l','l','.'};
    int64_t n = 0, i, k;
    uint32_t *q = vx4v_chars(env, s, &n);
    int found = -1;
    while (q && n > 0 && q[n - 1] == ' ') --n;
    for (k = 0; q && k < 8 && found < 0; ++k) {
        const char *w = names[k];
        for (i = 0; i < n && w[i]; ++i) {
            uint32_t c = q[i] >= 'A' && q[i] <= 'Z' ? q[i] + 32 : q[i];
            if (c != (uint32_t)w[i]) break;
        }
        if (i == n && w[i] == 0) found = (int)k;
    }
    vx4v_free(env, q);
    if (found < 0) vx4v_message(env, msg, (int64_t)(sizeof msg / sizeof msg[0]));
    return found;
}
static double vx4v_ymd(int64_t y, int64_t m, int64_t d) { return qzzmdy((double)m, (double)d, (double)y); }
/* intnx: the start of the interval n intervals after the one holding v.
 * seconds: 1 v counts seconds (time, timestamp), 0 days (date), 2 a plain
 * number. */
static double vx4v_intnx(int iv, double v, double n, int seconds) {
    int64_t y, m, d, k = (int64_t)vx4v_trunc(n);
    double day, r;
    /* A plain number counts in the interval's own unit: seconds for hours,
     * minutes and seconds, days for the rest. */
    if (seconds == 2) seconds = iv >= 5;
    if (iv >= 5) {
        double unit = iv == 5 ? 3600 : iv == 6 ? 60 : 1;
        if (!seconds) return v + (double)k * unit / 86400.0;
        return (vx4v_fl(v / unit) + (double)k) * unit;
    }
    day = seconds ? vx4v_fl(v / 86400.0) : vx4v_fl(v);
    vx4v_civil((int64_t)day, &y, &m, &d);
    if (iv == 0) r = day + (double)k;
    else if (iv == 1) r = day - (vx4v_weekday(day) - 1) + 7.0 * (double)k;
    else {
        int64_t months = iv == 2 ? 1 : iv == 3 ? 3 : 12, idx;
        idx = y * 12 + (m - 1);
        idx = idx - ((idx % months) + months) % months + k * months;
        r = vx4v_ymd(idx >= 0 ? idx / 12 : -((-idx + 11) / 12), ((idx % 12) + 12) % 12 + 1, 1);
    }
    return seconds ? r * 86400.0 : r;
}
/* intck: interval boundaries crossed from a to b. */
static double vx4v_intck(int iv, double a, double b, int seconds) {
    int64_t y1, m1, d1, y2, m2, d2;
    double da, db;
    if (seconds == 2) seconds = iv >= 5;
    if (iv >= 5) {
        double unit = iv == 5 ? 3600 : iv == 6 ? 60 : 1;
        if (!seconds) { a *= 86400.0; b *= 86400.0; }
        return vx4v_fl(b / unit) - vx4v_fl(a / unit);
    }
    da = seconds ? vx4v_fl(a / 86400.0) : vx4v_fl(a);
    db = seconds ? vx4v_fl(b / 86400.0) : vx4v_fl(b);
    if (iv == 0) return db - da;
    if (iv == 1) return ((db - (vx4v_weekday(db) - 1)) - (da - (vx4v_weekday(da) - 1))) / 7.0;
    vx4v_civil((int64_t)da, &y1, &m1, &d1);
    vx4v_civil((int64_t)db, &y2, &m2, &d2);
    if (iv == 2) return (double)((y2 * 12 + m2) - (y1 * 12 + m1));
    if (iv == 3) return (double)((y2 * 4 + (m2 - 1) / 3) - (y1 * 4 + (m1 - 1) / 3));
    return (double)(y2 - y1);
}
/* ---- SQL ---- */
#define VX4V_QZTS_ERROR 0x80fff802u
#define VX4V_QZTS_INFO 0x80fff801u
#define VX4V_QZTS_NO_DATA 0x80fff804u
#define VX4V_NO_CONNECTION 0x817ff411u
void *qzed_SQLConnection(void *);
void *qzed_qztsAllocStmt(void *, void *);
static void vx4v_setstate(struct vx4v_sqlstatus *st, const char *state) {
    int i;
    for (i = 0; i < 5; ++i) st->sqlState[i] = (uint32_t)state[i];
}
static void vx4v_qzsfree(void *qs) { if (qs) (*(uint32_t (**)(void *))(*(void **)qs))(qs); }
/* Runs one statement: the status in the program's record, the answer 0,
 * 1 (no data) or the negative status of the failure. */
static uint32_t vx4v_sqlrun(void *env, struct vx4v_sqlstatus *st, const uint32_t *text, int64_t n,
                            struct _VX4String *s) {
    void *conn = qzed_SQLConnection(env); /* logs why there is none */
    void *stmt, *qs;
    uint32_t rc = VX4V_QZTS_ERROR;
    if (!conn) {
        vx4v_setstate(st, "08003");
        return VX4V_NO_CONNECTION;
    }
    stmt = qzed_qztsAllocStmt(env, conn);
    qs = qzed_qzstrNew(env, 0);
    if (stmt && qs) {
        uint32_t (*set)(void *, const void *, int64_t, int64_t) =
            *(uint32_t (**)(void *, const void *, int64_t, int64_t))((char *)*(void **)qs + 2 * sizeof(void *));
        if (s ? s->strategy->strToQZString(s, qs) == 0 : set(qs, text, n, 27) == 0) {
            rc = qzed_SQLPrepare(env, qs, stmt);
            if (rc == 0) rc = qzed_SQLExecute(env, st, 0, stmt);
        }
    }
    if (stmt) qzed_SQLFreeStmt(env, stmt);
    vx4v_qzsfree(qs);
    return rc;
}
static int32_t vx4v_sqlexec(void *env, struct vx4v_sqlstatus *st, struct _VX4String *s) {
    uint32_t rc;
    int i;
    /* sqlstate() describes this statement only: a success leaves "00000". */
    for (i = 0; i < 5; ++i) st->sqlState[i] = 0;
    st->rowCount = 0;
    if (s->curlen < 0) return (int32_t)VX4V_QZTS_ERROR;
    rc = vx4v_sqlrun(env, st, 0, 0, s);
    if (rc == VX4V_QZTS_NO_DATA) vx4v_setstate(st, "02000");
    else if (rc != 0 && rc != VX4V_QZTS_INFO && st->sqlState[0] == 0) vx4v_setstate(st, "HY000"); /* refused before it ran */
    return rc == 0 || rc == VX4V_QZTS_INFO ? 0 : rc == VX4V_QZTS_NO_DATA ? 1 : (int32_t)rc;
}
static void vx4v_sqlstate(struct vx4v_sqlstatus *st, struct _VX4String *t) {
    static const uint32_t ok[5] = {'0', '0', '0', '0', '0'};
    t->strategy->qzcharToStr(st->sqlState[0] ? st->sqlState : ok, 5, t);
}
/* commit and rollback: the run time's note, then the statement (a failure,
 * as when no transaction is open, stays out of the program's record). */
static void vx4v_endtran(void *env, int commit) {
    static const uint32_t c[] = {'C', 'O', 'M', 'M', 'I', 'T'};
    static const uint32_t r[] = {'R', 'O', 'L', 'L', 'B', 'A', 'C', 'K'};
    struct vx4v_sqlstatus scratch = {0, {0, 0, 0, 0, 0}, 0};
    if (commit) { qzed_commit(env); vx4v_sqlrun(env, &scratch, c, 6, 0); }
    else { qzed_rollback(env); vx4v_sqlrun(env, &scratch, r, 8, 0); }
}
#endif
)C";

// The string flags and encoding the recipes test, from the library's own
// header, before the text that uses them.
std::string flagMacros() {
    // Writes a flag value as an unsigned C constant, so that 1 becomes "0x0001u". The u suffix
    // matters because the prologue combines these with a uint32_t flags field and inverts one of
    // them with ~, which should be done in unsigned arithmetic.
    auto hex = [](uint32_t v) {
        char b[16];
        // The 4 is a minimum width, so a larger value is printed whole and not cut: 0x12345 gives
        // "0x12345u". The longest result has eight digits and takes 12 bytes with prefix, suffix
        // and terminator, which fits the buffer.
        std::snprintf(b, sizeof b, "0x%04Xu", static_cast<unsigned>(v));
        return std::string(b);
    };
    // vx4v_sborrow depends on these values. FORM covers two bits, and comparing the masked flags
    // with VARYING accepts a target only when the floating bit is clear. It then drops the
    // WRITE_CLEAR bits, sets CALLER_BUF because the text belongs to the source, and copies the
    // known count. Its length limit is maxlen divided by the character width: 10 characters of
    // width 4 give a maxlen of 40, so at most 10 bytes are borrowed. One guard, tested on VARYING,
    // covers the whole group, so a new macro belongs inside it.
    return "#ifndef VX4V_S_VARYING\n#define VX4V_S_VARYING " + hex(VX4S_F_VARYING) +
           "\n#define VX4V_S_FORM " + hex(VX4S_F_VARYING | VX4S_F_FLOATING) +
           "\n#define VX4V_S_SINGLE_BYTE " + hex(VX4S_F_SINGLE_BYTE) +
           "\n#define VX4V_S_COUNT_KNOWN " + hex(VX4S_F_COUNT_KNOWN) +
           "\n#define VX4V_S_CHECKED " + hex(VX4S_F_CHECKED) +
           "\n#define VX4V_S_CALLER_BUF " + hex(VX4S_F_CALLER_BUF) +
           "\n#define VX4V_S_WRITE_CLEAR " + hex(VX4S_F_WRITE_CLEAR) +
           "\n#define VX4V_CEI_UTF8 " + std::to_string(QZ_CEI_UTF8) + "\n#endif\n";
}

} // namespace

// Gives the complete C text to be placed ahead of code made by the recipes. The text contains no
// include lines, yet it uses int32_t, uint64_t and the like, so those types have to be declared
// before it. Its own guard, VX4V_PROLOGUE, makes a second copy in the same C source harmless. The
// reference stays valid until the program ends, and callers share one string.
const std::string &valuesPrologue() {
    // The macros go first because the body of vx4v_sborrow names them, and a C macro must be
    // defined before the text that uses it. The string is built on the first call and reused
    // afterwards; C++ makes that first construction happen once even when threads call together.
    static const std::string text = flagMacros() + kPrologue;
    return text;
}

} // namespace vx4
