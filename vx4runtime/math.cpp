// The floating-point functions of generated code, from the C library: its
// results are correctly rounded, where series of our own were a unit off.
#include <qzed_math.h>

#include <cmath>

extern "C" {

QZED_EXPORT double qzed_sqrt(double x) { return std::sqrt(x); }
QZED_EXPORT double qzed_exp(double x) { return std::exp(x); }
QZED_EXPORT double qzed_log(double x) { return std::log(x); }
QZED_EXPORT double qzed_pow(double x, double y) { return std::pow(x, y); }
QZED_EXPORT double qzed_fmod(double x, double y) { return std::fmod(x, y); }

}  // extern "C"
