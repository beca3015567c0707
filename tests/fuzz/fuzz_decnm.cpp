// libFuzzer target: the decimal extension over untrusted text and untrusted
// 24-byte values. Whatever parses prints and parses back to the same bytes,
// a fitted value has the digits and exponent asked for, and every operation
// on any two values leaves a value that survives the same round trip.
#include "fuzz_check.h"

#include <qzext_decnm.h>
#include <qzmk_test.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const QZDecnmContextOps *cx;
const QZDecnmNumberOps *nx;

void loadOnce() {
    if (nx) return;
    setenv("QZPATH", QZ_LIB_DIR, 0);
    QZHandle *h = qzmkTestBoot();
    FUZZ_CHECK(h);
    auto *e = reinterpret_cast<QZExtDecnm *>(h->qzExtensionLoad(h, U"qzdecnm", 7, nullptr));
    FUZZ_CHECK(e);
    cx = e->qzdecnmGetContextOps(e);
    nx = e->qzdecnmGetNumberOps(e);
    FUZZ_CHECK(cx && nx);
}

// Room for the plain text of the largest exponent the format has.
char g_text[100000];

// A finite value prints in plain notation and reads back to the same value,
// and to the same bytes when they came from the extension (raw input may use
// the declet patterns no digits make, which the extension never writes).
void checkRoundTrip(const decsext &d, bool canonical = true) {
    if (!nx->qzdecnmIsFinite(&d)) return;
    QZDecnmContext c;
    cx->qzdecnmContextInit(&c, QZDECNM_KIND_192);
    const uint32_t n = nx->qzdecnmToChar(nx->instance, &d, g_text, sizeof g_text, -1, -1, 0, &c);
    FUZZ_CHECK(n > 0);
    decsext back;
    nx->qzdecnmFromChar(nx->instance, &back, g_text, n, -1, -1, &c);
    FUZZ_CHECK(cx->qzdecnmTestStatus(&c, QZDECNM_ERRORS) == 0);
    decsext cmp;
    nx->qzdecnmCompare(&cmp, &d, &back, &c);
    FUZZ_CHECK(nx->qzdecnmIsZero(&cmp));
    // Plain text keeps every digit after the point; trailing zeros of a
    // positive exponent come back as digits, and zero has no sign.
    if (nx->qzdecnmExponent(&d) <= 0) {
        FUZZ_CHECK(nx->qzdecnmExponent(&back) == nx->qzdecnmExponent(&d));
        if (canonical && !nx->qzdecnmIsZero(&d)) FUZZ_CHECK(std::memcmp(back.bytes, d.bytes, sizeof d.bytes) == 0);
    }
    // A double read back from the value gives itself again.
    const double v = nx->qzdecnmToDouble(nx->instance, &d, &c, QZDECNM_ROUND_HALF_EVEN);
    if (std::isfinite(v)) {
        decsext fromDouble;
        nx->qzdecnmFromDouble(nx->instance, &fromDouble, &c, v);
        const double again = nx->qzdecnmToDouble(nx->instance, &fromDouble, &c, QZDECNM_ROUND_HALF_EVEN);
        FUZZ_CHECK(std::memcmp(&again, &v, sizeof v) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    loadOnce();
    if (size < 3) return 0;
    QZDecnmContext c;
    cx->qzdecnmContextInit(&c, QZDECNM_KIND_192);
    c.round = data[0] % 8;
    const int64_t p = data[1] % 64;
    const int64_t s = int64_t(data[2] % 64) - 1;
    data += 3;
    size -= 3;

    // The input as text, fitted when it asks for a precision.
    decsext a;
    nx->qzdecnmFromChar(nx->instance, &a, reinterpret_cast<const char *>(data), uint32_t(size), p, s, &c);
    const uint32_t parsed = cx->qzdecnmTestStatus(&c, QZDECNM_ERRORS);
    if (!parsed && p > 0 && s >= 0 && nx->qzdecnmIsFinite(&a)) {
        FUZZ_CHECK(nx->qzdecnmExponent(&a) == -s);
        FUZZ_CHECK(nx->qzdecnmIsZero(&a) || nx->qzdecnmDigits(&a) <= p);
    }
    checkRoundTrip(a);
    char narrow[80];
    QZChar wide[80];
    cx->qzdecnmZeroStatus(&c);
    const uint32_t n = nx->qzdecnmToChar(nx->instance, &a, narrow, sizeof narrow, p, s, 0, &c);
    const uint32_t m = nx->qzdecnmToQZChar(nx->instance, &a, wide, 80, p, s, 0, &c);
    FUZZ_CHECK(n == m && n <= sizeof narrow);
    for (uint32_t i = 0; i < n; ++i) FUZZ_CHECK(wide[i] == QZChar(uint8_t(narrow[i])));

    // The input's first 48 bytes as two raw values, through every operation.
    if (size < 2 * sizeof(decsext)) return 0;
    decsext x, y, r;
    std::memcpy(x.bytes, data, sizeof x.bytes);
    std::memcpy(y.bytes, data + sizeof x.bytes, sizeof y.bytes);
    using Binary = decsext *(*)(decsext *, const decsext *, const decsext *, QZDecnmContext *);
    const Binary ops[] = {nx->qzdecnmAdd, nx->qzdecnmSubtract, nx->qzdecnmMultiply, nx->qzdecnmDivide,
                          nx->qzdecnmMax, nx->qzdecnmMin, nx->qzdecnmCompare};
    for (Binary op : ops) {
        op(&r, &x, &y, &c);
        checkRoundTrip(r);
    }
    checkRoundTrip(x, false);
    nx->qzdecnmAbs(&r, &x, &c);
    checkRoundTrip(r);
    nx->qzdecnmToIntegral(&r, &y, &c, data[0] % 9);
    checkRoundTrip(r);
    nx->qzdecnmToInt64(&x, &c, data[1] % 9);
    r = x;
    nx->qzdecnmFit(nx->instance, &r, p, s, &c);
    checkRoundTrip(r, false);
    return 0;
}
