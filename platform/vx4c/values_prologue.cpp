// The C text every value recipe relies on: the run-time layouts it reads
// (the string object, its operation table, decsext, descriptors), the
// exported routines it calls, and small helpers the recipes' calls share.
#include "values.h"

namespace vx4 {

namespace {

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
uint32_t qzed_error(void *);
int32_t qzed_iovflow2(void *, double);
double qzed_ind2dblmiss(int8_t);
int8_t qzed_dblmiss2ind(double);
decsext *qzed_chartodecsext(void *, void *, const char *, int64_t, decsext *, int8_t *);
decsext *qzed_itodecsext(void *, void *, int32_t, int8_t, decsext *, int8_t *);
decsext *qzed_ftodecsext(void *, void *, double, int8_t, decsext *, int8_t *);
int64_t qzed_decsexttoi(void *, void *, const decsext *, int8_t, int8_t *);
double qzed_decsexttof(void *, void *, const decsext *, int8_t, int8_t *);
decsext *qzed_decsextassign(void *, void *, const decsext *, int8_t, int32_t, int32_t, decsext *, int8_t *);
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
/* A double rounded to an integer of [lo, hi]; outside it the run-time error
 * of an integer overflow. */
static int64_t vx4v_dtoi(void *env, void *blk, double d, int8_t *ind, double lo, double hi) {
    if (*ind < 0) { *ind = -1; return 0; }
    d = d < 0 ? -(double)(int64_t)(-d + 0.5) : (double)(int64_t)(d + 0.5);
    if (!(d >= lo && d <= hi)) {
        qzed_iovflow2(env, d);
        qzed_error(blk);
        *ind = -1;
        return 0;
    }
    return (int64_t)d;
}
/* Text as an integer of [lo, hi]: read whole (a bigint keeps every digit). */
static int64_t vx4v_stoi(void *env, void *blk, struct _VX4String *s, int8_t *ind, double lo, double hi) {
    int64_t v = 0;
    int8_t i = -1;
    if (s->curlen >= 0 && s->strategy->strToInt(s, &v, &i) != 0) i = -1;
    if (i < 0) { *ind = -1; return 0; }
    if (!((double)v >= lo && (double)v <= hi)) {
        qzed_iovflow2(env, (double)v);
        qzed_error(blk);
        *ind = -1;
        return 0;
    }
    *ind = 0;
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
#endif
)C";

} // namespace

const std::string &valuesPrologue() {
    static const std::string text(kPrologue);
    return text;
}

} // namespace vx4
