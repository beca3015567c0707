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
    VX4StrInit(env, blk, cei, 0, 0, 0, -1, chars, 0, flags, 0u, s);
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
#endif
)C";

} // namespace

const std::string &valuesPrologue() {
    static const std::string text(kPrologue);
    return text;
}

} // namespace vx4
