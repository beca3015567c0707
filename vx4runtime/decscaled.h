// DECIMAL values of up to 38 digits as scaled 128-bit integers: the packed
// layout of qzext_decnm.h read and written directly, and the arithmetic and
// fitting the run time's decimal routines take before the extension's.
#pragma once

#include <qzdec_declets.h>
#include <qzext_decnm.h>

#include <cstdint>
#include <cstring>

namespace qzeddec {
namespace scaled {

typedef unsigned __int128 u128;

// A finite value: (-1)^negative * coefficient * 10^exponent.
struct Value {
    u128 coefficient;
    int32_t exponent;
    bool negative;
};

// Coefficients below 10^38 (38 digits, 13 declets whose top one is below 100)
// and exponents well inside the format's range: nothing a result of two such
// values needs can be clamped, made subnormal or rounded to the format.
constexpr int kMaxDigits = 38;
constexpr int32_t kMaxExponent = 1000;
constexpr int32_t kBias = QZDECNM_EMAX + QZDECNM_DIGITS - 2;

constexpr u128 pow10(int n) { return n == 0 ? u128(1) : u128(10) * pow10(n - 1); }
struct Powers {
    u128 p[kMaxDigits + 1];
    constexpr Powers() : p() {
        for (int k = 0; k <= kMaxDigits; ++k) p[k] = pow10(k);
    }
};
constexpr Powers kPowers;
constexpr u128 kLimit = pow10(kMaxDigits);

// Densely packed declets, as the layout defines them.
static constexpr const qzdpd::Tables &kDeclets = qzdpd::kTables;

// Six declets (18 digits) from bits [0, 60) of w: independent lookups and
// products, no chain through the digits.
inline uint64_t readSix(uint64_t w) {
    const uint16_t *d = kDeclets.decode;
    const uint64_t low = d[w & 0x3ff] + uint64_t(d[w >> 10 & 0x3ff]) * 1000 + uint64_t(d[w >> 20 & 0x3ff]) * 1000000;
    const uint64_t high = d[w >> 30 & 0x3ff] + uint64_t(d[w >> 40 & 0x3ff]) * 1000 + uint64_t(d[w >> 50 & 0x3ff]) * 1000000;
    return high * 1000000000 + low;
}

// Three declets of a value below 10^9.
inline uint64_t writeThree(uint32_t v) {
    const uint16_t *e = kDeclets.encode;
    return e[v % 1000] | uint64_t(e[v / 1000 % 1000]) << 10 | uint64_t(e[v / 1000000]) << 20;
}

// Six declets of a value below 10^18.
inline uint64_t writeSix(uint64_t v) {
    if (v < 1000000000) return writeThree(static_cast<uint32_t>(v));
    const uint64_t high = v / 1000000000;
    return writeThree(static_cast<uint32_t>(v - high * 1000000000)) | writeThree(static_cast<uint32_t>(high)) << 30;
}

// True, with the value, when it is finite with at most 38 digits and an
// exponent within +-kMaxExponent; false for everything the extension must do.
inline bool unpack(const decsext *in, Value *out) {
    // Word by word: a write of the value just before was word by word too,
    // and a wider read would wait for it instead of taking it forwarded.
    uint64_t w[3];
    std::memcpy(&w[0], in->bytes, 8);
    std::memcpy(&w[1], in->bytes + 8, 8);
    std::memcpy(&w[2], in->bytes + 16, 8);
    const uint32_t g = static_cast<uint32_t>(w[2] >> 58) & 0x1f;
    // A leading digit (the 52nd) or a special value; declets 13 to 16.
    if ((g & 7) != 0 || (g >> 3) == 3 || (w[2] & ((uint64_t(1) << 42) - 4)) != 0) return false;
    const int32_t exponent = static_cast<int32_t>((g >> 3) << 16 | (w[2] >> 42 & 0xffff)) - kBias;
    if (exponent > kMaxExponent || exponent < -kMaxExponent) return false;
    out->exponent = exponent;
    out->negative = (w[2] >> 63) != 0;
    const uint64_t low = readSix(w[0]);
    if ((w[0] >> 60) == 0 && w[1] == 0 && (w[2] & 3) == 0) {
        out->coefficient = low;
        return true;
    }
    const uint64_t mid = readSix(w[0] >> 60 | w[1] << 4);
    const uint32_t top = kDeclets.decode[(w[1] >> 56 | w[2] << 8) & 0x3ff];
    if (top >= 100) return false;
    out->coefficient = (u128(top) * 1000000000000000000ull + mid) * 1000000000000000000ull + low;
    return true;
}

// Writes a value unpack would accept (coefficient below 10^38, exponent
// within +-kMaxExponent).
inline void pack(const Value &v, decsext *out) {
    uint64_t w0, w1 = 0, w2 = 0;
    uint64_t low, mid = 0, top = 0;
    if ((v.coefficient >> 64) == 0) {
        low = static_cast<uint64_t>(v.coefficient);
        if (low >= 1000000000000000000ull) {
            mid = low / 1000000000000000000ull;
            low %= 1000000000000000000ull;
        }
    } else {
        const u128 rest = v.coefficient / 1000000000000000000ull;
        low = static_cast<uint64_t>(v.coefficient - rest * 1000000000000000000ull);
        top = static_cast<uint64_t>(rest / 1000000000000000000ull);
        mid = static_cast<uint64_t>(rest - u128(top) * 1000000000000000000ull);
    }
    w0 = writeSix(low);
    if (mid | top) {
        const uint64_t m = writeSix(mid), t = kDeclets.encode[top];
        w0 |= m << 60;
        w1 = m >> 4 | t << 56;
        w2 = t >> 8;
    }
    const uint32_t biased = static_cast<uint32_t>(v.exponent + kBias);
    w2 |= uint64_t(biased >> 16) << 61 | uint64_t(biased & 0xffff) << 42 | uint64_t(v.negative ? 1 : 0) << 63;
    std::memcpy(out->bytes, &w0, 8);
    std::memcpy(out->bytes + 8, &w1, 8);
    std::memcpy(out->bytes + 16, &w2, 8);
}

// Digits of a coefficient below 10^38 (1 for zero): from its bit length,
// then one comparison.
inline int digits(u128 c) {
    const uint64_t high = static_cast<uint64_t>(c >> 64);
    const int bits = high != 0 ? 128 - __builtin_clzll(high) : 64 - __builtin_clzll(static_cast<uint64_t>(c) | 1);
    const int guess = (bits * 1233) >> 12;  // floor(log10(2^bits)), within one
    return guess + (c >= kPowers.p[guess] || guess == 0 ? 1 : 0);
}

// c * 10^n, false when it reaches 10^38.
inline bool shiftUp(u128 c, int n, u128 *out) {
    if (n > kMaxDigits) return c == 0 ? (*out = 0, true) : false;
    u128 r;
    if (__builtin_mul_overflow(c, kPowers.p[n], &r) || r >= kLimit) return false;
    *out = r;
    return true;
}

// The context the short road agrees with the extension on: the format's
// digits and exponent limits, a known rounding mode.
inline bool plainContext(const QZDecnmContext *c) {
    return c->digits == QZDECNM_DIGITS && c->emax == QZDECNM_EMAX && c->emin == QZDECNM_EMIN &&
           c->round <= QZDECNM_ROUND_05UP;
}

// a + b (b negated when subtract), exactly; false when it does not fit.
inline bool add(const Value &a, const Value &b, bool subtract, uint32_t round, Value *out) {
    const bool bNegative = b.negative != subtract;
    const int32_t e = a.exponent < b.exponent ? a.exponent : b.exponent;
    u128 x, y;
    if (!shiftUp(a.coefficient, a.exponent - e, &x) || !shiftUp(b.coefficient, b.exponent - e, &y)) return false;
    out->exponent = e;
    if (a.negative == bNegative) {
        out->coefficient = x + y;
        out->negative = a.negative;
        return out->coefficient < kLimit;
    }
    if (x == y) {
        // An exact zero of opposite signs is positive, but when rounding toward -infinity.
        out->coefficient = 0;
        out->negative = round == QZDECNM_ROUND_FLOOR;
    } else if (x > y) {
        out->coefficient = x - y;
        out->negative = a.negative;
    } else {
        out->coefficient = y - x;
        out->negative = bNegative;
    }
    return true;
}

inline bool multiply(const Value &a, const Value &b, Value *out) {
    u128 c;
    if (__builtin_mul_overflow(a.coefficient, b.coefficient, &c) || c >= kLimit) return false;
    const int32_t e = a.exponent + b.exponent;
    if (e > kMaxExponent || e < -kMaxExponent) return false;
    out->coefficient = c;
    out->exponent = e;
    out->negative = a.negative != b.negative;
    return true;
}

// The value to scale fraction digits, rounded with the mode, then at most
// precision digits (0: no fit). Answers the status flags the extension's fit
// sets (rounded, inexact); false when the extension must decide (the
// integer part too long, coefficients past 38 digits).
inline bool fit(Value *v, int32_t precision, int32_t scale, uint32_t round, uint32_t *status) {
    *status = 0;
    if (precision <= 0) return true;
    if (scale < 0 || scale > kMaxExponent) return false;
    const int32_t target = -scale;
    if (v->exponent < target) {
        const int drop = target - v->exponent;
        u128 q = 0, r = v->coefficient;
        int half;  // remainder against half the unit dropped: -1, 0, 1
        if (drop <= kMaxDigits) {
            const u128 unit = kPowers.p[drop];
            if ((v->coefficient >> 64) == 0 && drop <= 19) {  // the usual case, without a 128-bit division
                const uint64_t c = static_cast<uint64_t>(v->coefficient), u = static_cast<uint64_t>(unit);
                q = c / u;
                r = c % u;
            } else {
                q = v->coefficient / unit;
                r = v->coefficient - q * unit;
            }
            const u128 twice = r * 2;
            half = twice < unit ? -1 : twice == unit ? 0 : 1;
        } else {
            half = -1;  // coefficient < 10^38 <= half of 10^drop
        }
        bool up = false;
        if (r != 0) {
            switch (round) {
                case QZDECNM_ROUND_CEILING: up = !v->negative; break;
                case QZDECNM_ROUND_UP: up = true; break;
                case QZDECNM_ROUND_HALF_UP: up = half >= 0; break;
                case QZDECNM_ROUND_HALF_EVEN: up = half > 0 || (half == 0 && (q & 1) != 0); break;
                case QZDECNM_ROUND_HALF_DOWN: up = half > 0; break;
                case QZDECNM_ROUND_FLOOR: up = v->negative; break;
                case QZDECNM_ROUND_05UP: up = q % 5 == 0; break;
                default: break;  // down
            }
            *status = QZDECNM_INEXACT | QZDECNM_ROUNDED;
        } else if (v->coefficient != 0) {
            *status = QZDECNM_ROUNDED;  // digits dropped, all zeros (a zero drops none)
        }
        v->coefficient = q + (up ? 1 : 0);
        v->exponent = target;
    } else if (v->exponent > target) {
        if (!shiftUp(v->coefficient, v->exponent - target, &v->coefficient)) return false;
        v->exponent = target;
    }
    const int32_t p = precision > QZDECNM_DIGITS ? QZDECNM_DIGITS : precision;
    return v->coefficient < kLimit && (v->coefficient == 0 || digits(v->coefficient) <= p);
}

}  // namespace scaled
}  // namespace qzeddec
