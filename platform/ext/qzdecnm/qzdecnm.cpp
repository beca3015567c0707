// The decimal arithmetic extension: 52-digit decsext values computed with the
// decNumber library, packed into the 192-bit densely packed layout ourselves.
#include <qzdec_declets.h>
#include <qzext_decnm.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ext_common.h"

// Room for the format's 52 digits in every decNumber we declare.
#define DECNUMDIGITS 52
#include <decNumber.h>

namespace {

// Packed 24-byte decimal images are unpacked into decNumber values, worked on by the library and
// packed again. A typical operation checks its pointers with usable, makes a library context from
// the caller's with load, unpacks operands with decode, makes one library call, packs the result
// with encode and stores the status back. Status bits gather over successive calls until
// zeroStatus or contextInit clears them, so a chain of operations can be tested once at its end.
// Conversions from and to text and double follow the same path, with fitNumber applying a declared
// precision and scale to text.
static_assert(DECDPUN == 3, "a unit of three digits is one declet");
static_assert(DECNUMUNITS == 18, "52 digits in 18 units");
static_assert(QZDECNM_DIGITS == DECNUMDIGITS, "format digits");
static_assert(QZDECNM_CONVERSION_SYNTAX == DEC_Conversion_syntax && QZDECNM_DIVISION_BY_ZERO == DEC_Division_by_zero
                  && QZDECNM_INVALID_CONTEXT == DEC_Invalid_context && QZDECNM_OVERFLOW == DEC_Overflow
                  && QZDECNM_UNDERFLOW == DEC_Underflow && QZDECNM_INEXACT == DEC_Inexact,
              "status bits are the library's");
// The caller's rounding number is cast straight to the library's enum after a comparison with
// DEC_ROUND_MAX, which works only while both sides number the modes alike.
static_assert(QZDECNM_ROUND_CEILING == DEC_ROUND_CEILING && QZDECNM_ROUND_HALF_EVEN == DEC_ROUND_HALF_EVEN
                  && QZDECNM_ROUND_DOWN == DEC_ROUND_DOWN && QZDECNM_ROUND_FLOOR == DEC_ROUND_FLOOR
                  && QZDECNM_ROUND_05UP + 1 == DEC_ROUND_MAX,
              "rounding modes are the library's");

constexpr int32_t kDigits = QZDECNM_DIGITS;
// Added to the last digit's exponent so that it is stored without a sign. With an emax of 98304
// the largest such exponent is 98253, stored as 196607 or 0x2ffff. Its top two bits are thus 2 at
// most, which leaves the pattern 3 free to mark a large leading digit.
constexpr int32_t kBias = QZDECNM_EMAX + kDigits - 2;      // 98354
constexpr int32_t kQMin = QZDECNM_EMIN - (kDigits - 1);    // smallest exponent of the last digit
constexpr int32_t kQMax = QZDECNM_EMAX - (kDigits - 1);    // largest
// The longest text read: room for the plain notation of every value the
// format holds (98354 fraction digits after "-0."). Short texts are copied
// on the stack, longer ones into a block of their own.
constexpr uint32_t kMaxText = 100000;
constexpr uint32_t kStackText = 256;

// ---- densely packed declets ------------------------------------------------

constexpr const qzdpd::Tables &kDpd = qzdpd::kTables;

// ---- the 192-bit layout ----------------------------------------------------

struct Bits {
    uint64_t w[3];  // w[0] holds bits 0..63

    // Reads n bits from bit pos upwards, across a word border if needed. Declet 6 starts at bit
    // 60: four bits come from the top of w[0] and six from the bottom of w[1], moved up by four. n
    // may be 32 at most.
    uint32_t get(uint32_t pos, uint32_t n) const {
        const uint32_t word = pos / 64, shift = pos % 64;
        uint64_t v = w[word] >> shift;
        if (shift + n > 64) v |= w[word + 1] << (64 - shift);
        return static_cast<uint32_t>(v & ((uint64_t(1) << n) - 1));
    }
    // The value is ORed in, so a second write to a field would mix with the first. The mask keeps
    // an oversized value out of the neighbouring field.
    void put(uint32_t pos, uint32_t n, uint32_t value) {  // into zero bits
        const uint32_t word = pos / 64, shift = pos % 64;
        const uint64_t v = uint64_t(value) & ((uint64_t(1) << n) - 1);
        w[word] |= v << shift;
        if (shift + n > 64) w[word + 1] |= v >> (64 - shift);
    }
};

// From the bottom: 17 declets of ten bits, the low 16 exponent bits from 170, the five-bit
// combination field from 186 and the sign. The combination field joins the top two exponent bits
// with the leading digit.
constexpr uint32_t kSignBit = 191, kCombPos = 186, kExpPos = 170;
constexpr uint32_t kCombInf = 0x1e, kCombNaN = 0x1f;

void setNaN(decNumber *n) {
    decNumberZero(n);
    n->bits = DECNAN;
}

void decode(const decsext *in, decNumber *n) {
    Bits b;
    std::memcpy(b.w, in->bytes, sizeof b.w);
    decNumberZero(n);
    const uint8_t sign = b.get(kSignBit, 1) ? DECNEG : 0;
    const uint32_t g = b.get(kCombPos, 5);
    if (g == kCombInf) {
        n->bits = sign | DECINF;
        return;
    }
    if (g == kCombNaN) {
        n->bits = sign | (b.get(kExpPos + 15, 1) ? DECSNAN : DECNAN);
        return;
    }
    uint32_t top, lead;
    // A leading 8 or 9 does not fit three bits, so 11 in the top two bits announces another form:
    // two exponent bits, then one bit choosing 8 or 9. For g = 27 (11011) top is 1 and lead is 9;
    // for g = 13 (01101) top is 1 and lead is 5.
    if ((g >> 3) == 3) {
        top = g >> 1 & 3;
        lead = 8 + (g & 1);
    } else {
        top = g >> 3;
        lead = g & 7;
    }
    n->exponent = static_cast<int32_t>(top << 16 | b.get(kExpPos, 16)) - kBias;
    n->bits = sign;
    // Index of the highest nonzero unit, since digits must not count leading zeros. It stays -1
    // for a zero, which keeps its exponent and counts as one digit.
    int32_t high = -1;
    for (uint32_t k = 0; k < 17; ++k) {
        n->lsu[k] = kDpd.decode[b.get(10 * k, 10)];
        if (n->lsu[k]) high = static_cast<int32_t>(k);
    }
    n->lsu[17] = static_cast<decNumberUnit>(lead);
    if (lead) high = 17;
    if (high < 0) {
        n->digits = 1;
        return;
    }
    const uint32_t top3 = n->lsu[high];
    // Units below the highest count three digits each: 45 in unit 2 gives 3 * 2 + 2 = 8.
    n->digits = 3 * high + (top3 >= 100 ? 3 : top3 >= 10 ? 2 : 1);
}

// Writes a decNumber of at most 52 digits; an exponent outside the format
// is brought in (zeros added to the coefficient, or rounded away) with the
// flags that says so.
void encode(const decNumber *n, decsext *out, uint32_t *status) {
    // Zeroed because put needs clear bits, and because units the number does not have must read
    // back as 000.
    Bits b{};
    decNumber moved;
    if (n->bits & DECNEG) b.put(kSignBit, 1, 1);
    if (n->bits & DECINF) {
        b.put(kCombPos, 5, kCombInf);
    } else if (n->bits & (DECNAN | DECSNAN)) {
        b.put(kCombPos, 5, kCombNaN);
        if (n->bits & DECSNAN) b.put(kExpPos + 15, 1, 1);
    } else {
        decContext fmt;
        decContextDefault(&fmt, DEC_INIT_BASE);
        fmt.traps = 0;
        fmt.digits = kDigits;
        fmt.emax = QZDECNM_EMAX;
        fmt.emin = QZDECNM_EMIN;
        // The layout has no place for a 53rd digit. The nested call gets a NaN and takes the
        // branch above, so it does not recurse again.
        if (n->digits > kDigits) {
            setNaN(&moved);
            n = &moved;
            *status |= DEC_Invalid_operation;
            return encode(n, out, status);
        }
        // A large exponent still fits if enough zeros can be added to the coefficient. 1E+98304
        // has pad 51 and becomes 52 digits with exponent 98253; 12E+98304 would need 53 digits and
        // becomes infinity.
        if (n->exponent > kQMax) {
            const int32_t pad = n->exponent - kQMax;
            const bool zero = decNumberIsZero(n);
            if (!zero && n->digits + pad > kDigits) {
                decNumberZero(&moved);
                moved.bits = (n->bits & DECNEG) | DECINF;
                *status |= DEC_Overflow | DEC_Inexact | DEC_Rounded;
                return encode(&moved, out, status);
            }
            decNumberCopy(&moved, n);
            if (!zero) {
                decNumber by;
                decNumberFromInt32(&by, pad);
                decNumberShift(&moved, n, &by, &fmt);
            }
            // decNumberShift moves the digits but leaves the exponent alone, so it is lowered here
            // to keep the value the same.
            moved.exponent = kQMax;
            *status |= DEC_Clamped;
            n = &moved;
        } else if (n->exponent < kQMin) {
            decNumber at;
            decNumberFromInt32(&at, kQMin);
            decNumberRescale(&moved, n, &at, &fmt);
            *status |= DEC_Underflow | DEC_Inexact | DEC_Rounded;
            n = &moved;
        }
        const int32_t biased = n->exponent + kBias;
        // Units above the last digit may hold leftovers, so the digit count decides how many are
        // read.
        const uint32_t units = static_cast<uint32_t>((n->digits + DECDPUN - 1) / DECDPUN);
        for (uint32_t k = 0; k < 17 && k < units; ++k) b.put(10 * k, 10, kDpd.encode[n->lsu[k]]);
        const uint32_t lead = units > 17 ? n->lsu[17] : 0;
        const uint32_t top = static_cast<uint32_t>(biased) >> 16;
        // Reverses the split in decode. Exponent 0 is stored as 98354, so top is 1: a leading 5
        // gives 1 << 3 | 5 = 13, a leading 9 gives 0x18 | 2 | 1 = 27.
        b.put(kCombPos, 5, lead < 8 ? (top << 3 | lead) : (0x18 | top << 1 | (lead & 1)));
        b.put(kExpPos, 16, static_cast<uint32_t>(biased) & 0xffff);
    }
    std::memcpy(out->bytes, b.w, sizeof b.w);
}

void putNaN(decsext *out) {
    if (!out) return;
    decNumber n;
    setNaN(&n);
    uint32_t ignored = 0;
    encode(&n, out, &ignored);
}

// ---- contexts ----------------------------------------------------------------

// The library's context for a caller's: narrowed to the format, traps off.
// A context never filled (no digits, unknown rounding) is flagged.
decContext load(const QZDecnmContext *c) {
    decContext s;
    decContextDefault(&s, DEC_INIT_BASE);
    // The base defaults turn traps on, and the library would then raise SIGFPE on an error and not
    // just set a bit.
    s.traps = 0;
    s.digits = c->digits < 1 ? 1 : c->digits > kDigits ? kDigits : c->digits;
    s.emax = c->emax < 0 ? 0 : c->emax > QZDECNM_EMAX ? QZDECNM_EMAX : c->emax;
    s.emin = c->emin > 0 ? 0 : c->emin < QZDECNM_EMIN ? QZDECNM_EMIN : c->emin;
    s.round = c->round < DEC_ROUND_MAX ? static_cast<rounding>(c->round) : DEC_ROUND_HALF_EVEN;
    s.clamp = c->clamp ? 1 : 0;
    // Starting from the caller's flags lets operations store s.status back without losing earlier
    // ones.
    s.status = c->status;
    if (c->digits < 1 || c->round >= DEC_ROUND_MAX) s.status |= DEC_Invalid_context;
    return s;
}

QZDecnmContext *contextInit(QZDecnmContext *c, int32_t kind) {
    if (!c) return nullptr;
    std::memset(c, 0, sizeof *c);
    c->digits = kDigits;
    c->emax = QZDECNM_EMAX;
    c->emin = QZDECNM_EMIN;
    c->round = QZDECNM_ROUND_HALF_EVEN;
    c->clamp = 1;
    if (kind != QZDECNM_KIND_192) c->status = DEC_Invalid_context;
    return c;
}

uint32_t getRounding(const QZDecnmContext *c) { return c ? c->round : QZDECNM_ROUND_HALF_EVEN; }

int32_t endianTest(int32_t) {
    const uint32_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    const bool machineLittle = first == 1;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const bool builtLittle = true;
#else
    const bool builtLittle = false;
#endif
    if (builtLittle == machineLittle) return 0;
    return builtLittle ? 1 : -1;
}

uint32_t testStatus(const QZDecnmContext *c, uint32_t bits) { return c ? c->status & bits : 0; }

QZDecnmContext *zeroStatus(QZDecnmContext *c) {
    if (c) c->status = 0;
    return c;
}

const QZDecnmContextOps kContextOps = {contextInit, getRounding, endianTest, testStatus, zeroStatus};

// ---- operations ----------------------------------------------------------------

// False (and the caller's result made NaN) when an argument is missing.
bool usable(QZDecnmContext *c, decsext *result, bool operandsPresent) {
    if (c && result && operandsPresent) return true;
    if (c) c->status |= DEC_Invalid_operation;
    putNaN(result);
    return false;
}

// The operand is unpacked into a local before r is written, so r may be the same object as a. The
// result of op is ignored, which lets library functions and a lambda returning nothing share this
// frame.
template <class Op>
decsext *unary(decsext *r, const decsext *a, QZDecnmContext *c, Op op) {
    if (!usable(c, r, a)) return r;
    decContext s = load(c);
    decNumber x, out;
    decode(a, &x);
    op(&out, &x, &s);
    encode(&out, r, &s.status);
    c->status = s.status;
    return r;
}

// The library function is a template argument, so each instance is a plain function that fits a
// slot of the operations table. Both operands are unpacked before r is written, so r may be either
// of them.
template <decNumber *(*Op)(decNumber *, const decNumber *, const decNumber *, decContext *)>
decsext *binary(decsext *r, const decsext *a, const decsext *b, QZDecnmContext *c) {
    if (!usable(c, r, a && b)) return r;
    decContext s = load(c);
    decNumber x, y, out;
    decode(a, &x);
    decode(b, &y);
    Op(&out, &x, &y, &s);
    encode(&out, r, &s.status);
    c->status = s.status;
    return r;
}

decsext *absOp(decsext *r, const decsext *a, QZDecnmContext *c) { return unary(r, a, c, decNumberAbs); }
decsext *minusOp(decsext *r, const decsext *a, QZDecnmContext *c) { return unary(r, a, c, decNumberMinus); }

// The rounding argument replaces the context's for this call alone, since only the copy made by
// load changes. A null context is caught later by usable.
decsext *toIntegralOp(decsext *r, const decsext *a, QZDecnmContext *c, uint32_t rounding) {
    if (c && rounding >= DEC_ROUND_MAX) {
        c->status |= DEC_Invalid_context;
        putNaN(r);
        return r;
    }
    return unary(r, a, c, [rounding](decNumber *out, const decNumber *x, decContext *s) {
        s->round = static_cast<enum rounding>(rounding);
        decNumberToIntegralValue(out, x, s);
    });
}

decsext *fromUInt32Op(decsext *r, uint32_t value) {
    if (!r) return r;
    decNumber n;
    decNumberFromUInt32(&n, value);
    uint32_t ignored = 0;
    encode(&n, r, &ignored);
    return r;
}

// The context may be null and serves for status alone. Its digits are not applied, so a ten-digit
// value is stored whole even with digits set to 3.
decsext *fromInt32Op(decsext *r, int32_t value, QZDecnmContext *c) {
    if (!r) {
        if (c) c->status |= DEC_Invalid_operation;
        return r;
    }
    decNumber n;
    decNumberFromInt32(&n, value);
    uint32_t ignored = 0;
    encode(&n, r, c ? &c->status : &ignored);
    return r;
}

decsext *copyOp(decsext *r, const decsext *source) {
    if (r && source) std::memmove(r->bytes, source->bytes, sizeof r->bytes);
    return r;
}

// This is the exponent of the last digit: 1.50 is 150 with exponent -2. Infinity and NaN give 0.
int32_t exponentOp(const decsext *v) {
    if (!v) return 0;
    decNumber n;
    decode(v, &n);
    return n.exponent;
}

int32_t digitsOp(const decsext *v) {
    if (!v) return 0;
    decNumber n;
    decode(v, &n);
    return n.digits;
}

int32_t isFiniteOp(const decsext *v) {
    if (!v) return 0;
    decNumber n;
    decode(v, &n);
    return decNumberIsSpecial(&n) ? 0 : 1;
}

// Looks at the sign bit, not the value, so a negative zero counts as signed.
int32_t isSignedOp(const decsext *v) {
    if (!v) return 0;
    decNumber n;
    decode(v, &n);
    return decNumberIsNegative(&n) ? 1 : 0;
}

int32_t isZeroOp(const decsext *v) {
    if (!v) return 0;
    decNumber n;
    decode(v, &n);
    return decNumberIsZero(&n) ? 1 : 0;
}

// Sets the status bits of a parse from text the library reads; the value
// is NaN on syntax errors.
void parse(decNumber *n, const char *text, decContext *s) { decNumberFromString(n, text, s); }

decsext *fromDoubleOp(void *, decsext *r, QZDecnmContext *c, double value) {
    if (!usable(c, r, true)) return r;
    decContext s = load(c);
    decNumber n;
    if (std::isnan(value)) {
        setNaN(&n);
    } else if (std::isinf(value)) {
        decNumberZero(&n);
        n.bits = DECINF | (value < 0 ? DECNEG : 0);
    } else {
        // The shortest text that reads back as the same double.
        char text[40];
        // In this form 0.1 has one digit, where its exact binary value would have 55. to_chars
        // writes no terminator, so one byte is held back for the 0 stored next.
        const auto res = std::to_chars(text, text + sizeof text - 1, value);
        *res.ptr = 0;
        parse(&n, text, &s);
    }
    encode(&n, r, &s.status);
    c->status = s.status;
    return r;
}

int directionFor(uint32_t rounding) {
    switch (rounding) {
        case DEC_ROUND_CEILING: return FE_UPWARD;
        case DEC_ROUND_FLOOR: return FE_DOWNWARD;
        case DEC_ROUND_DOWN: return FE_TOWARDZERO;
        default: return FE_TONEAREST;
    }
}

double toDoubleOp(void *, const decsext *v, QZDecnmContext *c, uint32_t rounding) {
    if (!c || !v) {
        if (c) c->status |= DEC_Invalid_operation;
        return std::nan("");
    }
    decNumber n;
    decode(v, &n);
    if (decNumberIsNaN(&n)) {
        c->status |= DEC_Invalid_operation;
        return std::nan("");
    }
    if (decNumberIsInfinite(&n)) {
        c->status |= DEC_Overflow;
        return decNumberIsNegative(&n) ? -HUGE_VAL : HUGE_VAL;
    }
    char text[DECNUMDIGITS + 16];
    decNumberToString(&n, text);
    // The rounding direction is state of the whole thread, so it is changed around strtod alone
    // and then put back.
    const int saved = std::fegetround();
    std::fesetround(directionFor(rounding));
    const double d = std::strtod(text, nullptr);
    std::fesetround(saved);
    // Range trouble shows in the result of strtod: rounding to nearest, 1E+400 becomes infinity,
    // and 1E-400 becomes 0 although the decimal is not zero.
    if (std::isinf(d)) {
        c->status |= DEC_Overflow | DEC_Inexact;
    } else if (d == 0 && !decNumberIsZero(&n)) {
        c->status |= DEC_Underflow | DEC_Inexact;
    }
    return d;
}

// Rounds to an integer first and checks the range after. Failures return 0, so the caller needs
// the status to tell them from a real 0.
int64_t toInt64Op(const decsext *v, QZDecnmContext *c, uint32_t rounding) {
    if (!c || !v) {
        if (c) c->status |= DEC_Invalid_operation;
        return 0;
    }
    if (rounding >= DEC_ROUND_MAX) {
        c->status |= DEC_Invalid_context;
        return 0;
    }
    decNumber n, whole;
    decode(v, &n);
    if (decNumberIsSpecial(&n)) {
        c->status |= DEC_Invalid_operation;
        return 0;
    }
    decContext s = load(c);
    s.round = static_cast<enum rounding>(rounding);
    decNumberToIntegralValue(&whole, &n, &s);
    c->status = s.status;
    if (decNumberIsZero(&whole)) return 0;
    // 2^63 has 19 digits, so a longer integer cannot fit. The bound also keeps mag below 10^19 and
    // the multiplications below from wrapping.
    if (whole.digits + whole.exponent > 19) {
        c->status |= DEC_Invalid_operation;
        return 0;
    }
    unsigned __int128 mag = 0;
    for (int32_t k = (whole.digits + DECDPUN - 1) / DECDPUN - 1; k >= 0; --k) mag = mag * 1000 + whole.lsu[k];
    for (int32_t e = 0; e < whole.exponent; ++e) mag *= 10;
    const unsigned __int128 limit = (unsigned __int128)1 << 63;
    const bool negative = decNumberIsNegative(&whole);
    if (mag > limit || (!negative && mag == limit)) {
        c->status |= DEC_Invalid_operation;
        return 0;
    }
    // 2^63 fits as a negative value only, and its positive form does not exist in int64_t, so
    // INT64_MIN is returned without negating anything.
    if (negative) return mag == limit ? INT64_MIN : -static_cast<int64_t>(mag);
    return static_cast<int64_t>(mag);
}

// Rounds n to `scale` fraction digits and checks it has at most `precision`
// digits; false (with the overflow flag) when the integer part is too long.
bool fitNumber(decNumber *n, int64_t precision, int64_t scale, decContext *s) {
    if (decNumberIsInfinite(n)) {
        s->status |= DEC_Overflow;
        return false;
    }
    if (decNumberIsNaN(n) || decNumberIsSNaN(n)) {
        s->status |= DEC_Invalid_operation;
        return false;
    }
    // Keeps the exponent -scale within the format and so within int32_t for the cast below. A
    // negative scale is allowed: -2 rounds to hundreds.
    if (scale < -int64_t(kQMax) || scale > -int64_t(kQMin)) {
        s->status |= DEC_Invalid_context;
        return false;
    }
    if (precision > kDigits) precision = kDigits;
    // Works at full width but with the caller's rounding, because a context of few digits would
    // make the library refuse a coefficient that precision permits. The separate status lets the
    // library's flags be dropped when the value does not fit.
    decContext w = *s;
    w.digits = kDigits;
    w.emax = QZDECNM_EMAX;
    w.emin = QZDECNM_EMIN;
    w.status = 0;
    decNumber at, out;
    decNumberFromInt32(&at, static_cast<int32_t>(-scale));
    // 123.456 at scale 2 becomes 12346 with exponent -2: precision 5 accepts it, precision 4 does
    // not.
    decNumberRescale(&out, n, &at, &w);
    // The library answers NaN when the rounded coefficient needs more digits
    // than the format has: an integer part too long as well.
    if (decNumberIsNaN(&out) || (!decNumberIsZero(&out) && out.digits > precision)) {
        s->status |= DEC_Overflow;
        return false;
    }
    s->status |= w.status;
    decNumberCopy(n, &out);
    return true;
}

decsext *fitOp(void *, decsext *v, int64_t precision, int64_t scale, QZDecnmContext *c) {
    if (!c || !v) {
        if (c) c->status |= DEC_Invalid_operation;
        return v;
    }
    if (precision <= 0) return v;
    decContext s = load(c);
    decNumber n;
    decode(v, &n);
    if (fitNumber(&n, precision, scale, &s)) encode(&n, v, &s.status);
    c->status = s.status;
    return v;
}

// Returns the number of units written, without a terminator. A result of 0 means nothing was
// written; a buffer that is too small gives 0 with no flag for it. A negative scale leaves the
// fraction digits unrounded.
template <class Unit>
uint32_t toText(const decsext *v, Unit *buffer, uint32_t capacity, int64_t precision, int64_t scale,
                QZDecnmContext *c) {
    if (!c || !v || !buffer) {
        if (c) c->status |= DEC_Invalid_operation;
        return 0;
    }
    decNumber n;
    decode(v, &n);
    if (decNumberIsInfinite(&n)) {
        c->status |= DEC_Overflow;
        return 0;
    }
    if (decNumberIsSpecial(&n)) {
        c->status |= DEC_Invalid_operation;
        return 0;
    }
    decContext s = load(c);
    if (scale >= 0) {
        // With a declared precision the value must fit it; otherwise only the
        // format's 52 digits bound it.
        if (!fitNumber(&n, precision > 0 ? precision : kDigits, scale, &s)) {
            c->status = s.status;
            return 0;
        }
    } else if (precision > 0 && !decNumberIsZero(&n)
               && int64_t(n.digits) + (n.exponent > 0 ? n.exponent : 0) > precision) {
        c->status = s.status | DEC_Overflow;
        return 0;
    }
    c->status = s.status;

    uint8_t digits[DECNUMDIGITS];
    const bool zero = decNumberIsZero(&n);
    const int64_t count = n.digits;
    decNumberGetBCD(&n, digits);
    const int64_t e = n.exponent;
    // Decided after the rounding, so -0.001 at scale 2 is written as 0.00 without a sign.
    const bool negative = decNumberIsNegative(&n) && !zero;
    // Plain notation: digits then zeros, or a point inside or before them.
    int64_t length = negative ? 1 : 0;
    if (e >= 0) {
        length += zero ? 1 : count + e;
    } else {
        const int64_t f = -e;
        // 12345 with exponent -2 takes 3 + 1 + 2 = 6 units for 123.45; 5 with exponent -3 takes 1
        // + 1 + 3 = 5 for 0.005.
        length += (count > f ? count - f : 1) + 1 + f;
    }
    if (length > capacity) return 0;
    Unit *p = buffer;
    if (negative) *p++ = Unit('-');
    if (e >= 0) {
        if (zero) {
            *p++ = Unit('0');
        } else {
            for (int64_t i = 0; i < count; ++i) *p++ = Unit('0' + digits[i]);
            for (int64_t i = 0; i < e; ++i) *p++ = Unit('0');
        }
    } else {
        const int64_t f = -e;
        if (count > f) {
            for (int64_t i = 0; i < count - f; ++i) *p++ = Unit('0' + digits[i]);
        } else {
            *p++ = Unit('0');
        }
        *p++ = Unit('.');
        for (int64_t i = count; i < f; ++i) *p++ = Unit('0');
        for (int64_t i = count > f ? count - f : 0; i < count; ++i) *p++ = Unit('0' + digits[i]);
    }
    return static_cast<uint32_t>(p - buffer);
}

uint32_t toCharOp(void *, const decsext *v, char *buffer, uint32_t capacity, int64_t precision, int64_t scale,
                  uint32_t, QZDecnmContext *c) {
    return toText(v, buffer, capacity, precision, scale, c);
}

uint32_t toQZCharOp(void *, const decsext *v, QZChar *buffer, uint32_t capacity, int64_t precision, int64_t scale,
                    uint32_t, QZDecnmContext *c) {
    return toText(v, buffer, capacity, precision, scale, c);
}

// Copies the text into a terminated ASCII string, parses it, then fits it. Empty text may come
// with a null pointer; the parser turns it into NaN with a syntax flag.
template <class Unit>
decsext *fromText(decsext *r, const Unit *text, uint32_t length, int64_t precision, int64_t scale,
                  QZDecnmContext *c) {
    if (!usable(c, r, text || length == 0)) return r;
    decContext s = load(c);
    decNumber n;
    char local[kStackText + 1];
    char *ascii = local;
    bool ok = length <= kMaxText;
    if (ok && length > kStackText) {
        ascii = static_cast<char *>(std::malloc(length + 1));
        if (!ascii) {
            c->status |= DEC_Insufficient_storage;
            putNaN(r);
            return r;
        }
    }
    for (uint32_t i = 0; ok && i < length; ++i) {
        // Only ASCII reaches the library, and no 0 that would end the text early.
        const auto u = static_cast<uint32_t>(text[i]);
        // A negative char becomes a large unsigned number in the cast, so this bound refuses it
        // just as it does a wide unit.
        ok = u != 0 && u < 0x80;
        ascii[i] = static_cast<char>(u);
    }
    if (ok) {
        ascii[length] = 0;
        parse(&n, ascii, &s);
    } else {
        setNaN(&n);
        s.status |= DEC_Conversion_syntax;
    }
    if (ascii != local) std::free(ascii);
    // Flags the caller already had are masked out, so an old error does not switch off the fit for
    // a new value.
    if (precision > 0 && !(s.status & QZDECNM_ERRORS & ~c->status)) fitNumber(&n, precision, scale, &s);
    encode(&n, r, &s.status);
    c->status = s.status;
    return r;
}

decsext *fromCharOp(void *, decsext *r, const char *text, uint32_t length, int64_t precision, int64_t scale,
                    QZDecnmContext *c) {
    return fromText(r, text, length, precision, scale, c);
}

decsext *fromQZCharOp(void *, decsext *r, const QZChar *text, uint32_t length, int64_t precision, int64_t scale,
                      QZDecnmContext *c) {
    return fromText(r, text, length, precision, scale, c);
}

// ---- the record ----------------------------------------------------------------

struct Ext {
    QZExtDecnm pub;
    QZPool *pool;
    QZDecnmNumberOps numberOps;  // its instance is the record
};

const QZDecnmContextOps *getContextOps(QZExtDecnm *e) { return e ? &kContextOps : nullptr; }

const QZDecnmNumberOps *getNumberOps(QZExtDecnm *e) {
    return e ? &reinterpret_cast<Ext *>(e)->numberOps : nullptr;
}

QZStatus destroyRecord(QZExtension *head) {
    Ext *ext = reinterpret_cast<Ext *>(head);
    if (!ext) return QZ_E_INVALID;
    qzext::endRecord(ext);
    return QZ_OK;
}

}  // namespace

QZEXT_ENTRY QZExtension *qzdecnm(QZHandle *h, QZJnl *jnl) {
    Ext *ext = qzext::newRecord<Ext>(h, jnl, U"qzdecnm Pool", "qzdecnm", destroyRecord);
    if (!ext) return nullptr;
    ext->pub.qzdecnmGetContextOps = getContextOps;
    ext->pub.qzdecnmGetNumberOps = getNumberOps;
    // Values are matched by position, so their order must follow the fields of QZDecnmNumberOps.
    // The binary operations share one type, so a swapped pair would still compile. The first value
    // is the record itself.
    ext->numberOps = QZDecnmNumberOps{ext,
                                      fromDoubleOp,
                                      fromUInt32Op,
                                      fromInt32Op,
                                      exponentOp,
                                      toDoubleOp,
                                      toInt64Op,
                                      fitOp,
                                      toCharOp,
                                      toQZCharOp,
                                      fromCharOp,
                                      fromQZCharOp,
                                      absOp,
                                      minusOp,
                                      binary<decNumberAdd>,
                                      binary<decNumberDivide>,
                                      binary<decNumberMax>,
                                      binary<decNumberMin>,
                                      binary<decNumberMultiply>,
                                      binary<decNumberSubtract>,
                                      binary<decNumberCompare>,
                                      toIntegralOp,
                                      copyOp,
                                      digitsOp,
                                      isFiniteOp,
                                      isSignedOp,
                                      isZeroOp};
    return &ext->pub.head;
}
