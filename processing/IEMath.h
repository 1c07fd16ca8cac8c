// The rounding words and small integer helpers shared by every processing routine.
// Results are fixed to the bit, so each word does exactly one thing: round is half to even,
// trunc is toward zero, and every double-to-int conversion is guarded (NaN gives 0, values
// beyond the int range saturate) so a stray input can never reach an undefined cast.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace pictor {

// Nearest integer, halves to the even neighbour (the default rounding mode).
inline int IERound(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    if (r >= 2147483648.0) return INT_MAX;
    if (r < -2147483648.0) return INT_MIN;
    return static_cast<int>(r);
}

// Toward zero.
inline int IETrunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) return INT_MAX;
    if (v <= -2147483649.0) return INT_MIN;
    return static_cast<int>(v);
}

// n / d rounded to the nearest integer, halves to the even neighbour, in integers only. For
// 0 < d <= 65536 this is exactly IERound(n / double(d)): an exact half is representable, and
// every other quotient lies further from a half than the double's rounding error.
inline int IERoundDiv(int n, int d) {
    const int q = n / d;
    const int twiceRest = 2 * (n % d); // same sign as n; |n % d| < d <= 65536, so no overflow
    const int odd = q & 1;
    // Without branches: the quotients of neighbouring pixels round either way unpredictably.
    const int up = (twiceRest > d) | ((twiceRest == d) & odd);
    const int down = (twiceRest < -d) | ((twiceRest == -d) & odd);
    return q + up - down;
}

// n / d truncated toward zero, as the integer division gives it, through one single-precision
// division (which vectorises; an integer division does not), for d >= 1 and |n| + d <= 2^24
// (the colour models divide |n| <= 65025 by d <= 255, checked pair by pair in the tests; the
// HSV ramps divide up to 578259 by 5940, checked with every input of their row form).
// Why it is exact: n and d are whole floats, and the division rounds the true quotient to the
// nearest float. A whole quotient k is a float, so it comes out as k. Otherwise |n| / d lies
// between k and k + 1 (k = |n| / d truncated) at least 1 / d from either, while the rounding
// moves it by at most half a float step, below (k + 1) * 2^-24; since d (k + 1) <= |n| + d - 1
// < 2^24, it never reaches k + 1, and it never falls below the float k. The sign is symmetric.
inline int IETruncDivSmall(int n, int d) {
    return static_cast<int>(static_cast<float>(n) / static_cast<float>(d));
}

// The sum of nine bytes (0..2295) divided by 9, truncated, by a multiply and a shift, which
// vector units do in 16-bit lanes: exact over that range (a test checks every value).
constexpr uint16_t IEDivNineBytesBy9(uint16_t sum) { return static_cast<uint16_t>((uint32_t(sum) * 7282u) >> 16); }

inline int imax(int a, int b) { return a > b ? a : b; }
inline int imin(int a, int b) { return a < b ? a : b; }

// Clamps to 0..255.
inline int blimit(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// blimit(IETrunc(v)) without branches, so that whole rows of it go through vector units: v >= 255
// truncates to 255 or more, v <= 0 and NaN give 0 (both comparisons fail for NaN).
inline int IETruncToByte(double v) {
    const double c = v >= 255 ? 255.0 : (v > 0 ? v : 0.0);
    return static_cast<int>(c);
}
// Clamps to lo..hi.
inline int ilimit(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Smallest and largest of three.
inline void MinMaxInt(int a, int b, int c, int& vmin, int& vmax) {
    vmin = imin(a, imin(b, c));
    vmax = imax(a, imax(b, c));
}
inline void MinMaxByte(uint8_t a, uint8_t b, uint8_t c, uint8_t& vmin, uint8_t& vmax) {
    vmin = a < b ? a : b;
    if (c < vmin) vmin = c;
    vmax = a > b ? a : b;
    if (c > vmax) vmax = c;
}

// x to the whole power n >= 0 by repeated squaring, every product rounded to T.
template <typename T>
inline T IEPowerBySquaring(T base, int64_t n) {
    T result = 1;
    while (n > 0) {
        while ((n & 1) == 0) {
            n >>= 1;
            base *= base;
        }
        --n;
        result *= base;
    }
    return result;
}

// x to the power e in double precision. A whole exponent goes by repeated squaring, so a
// negative base is allowed and the result differs from pow() in the last bits exactly as
// the conversions expect; any other exponent is exp(e * ln x).
inline double power(double x, double e) {
    if (e == 0.0) return 1.0;
    if (x == 0.0 && e > 0.0) return 0.0;
    if (std::trunc(e) == e && std::fabs(e) <= 2147483647.0) {
        const double result = IEPowerBySquaring(x, static_cast<int64_t>(std::fabs(e)));
        return e < 0.0 ? 1.0 / result : result;
    }
    return std::exp(e * std::log(x));
}

// A double stored as single precision, rounded to nearest as the processor stores it: beyond the
// largest single (after rounding) it becomes an infinity of that sign, NaN stays NaN. Spelled out
// because converting an out-of-range double to float is undefined.
inline float IESingle(double v) {
    constexpr double overflow = 340282356779733661637539395458142568448.0; // 2^128 - 2^103
    constexpr double largest = 340282346638528859811704183484516925440.0;  // FLT_MAX
    if (v >= overflow) return std::numeric_limits<float>::infinity();
    if (v <= -overflow) return -std::numeric_limits<float>::infinity();
    if (v > largest) return std::numeric_limits<float>::max();
    if (v < -largest) return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

// power in single precision, as the histogram equalisations weigh their bins: a whole exponent
// goes by the same repeated squaring with every product rounded to single (a negative one
// takes the reciprocal in double, rounded to single); any other exponent is exp(e * ln x) in
// double, rounded to single once. Not powf: the last bits differ.
inline float powerSingle(float x, float e) {
    if (e == 0.0f) return 1.0f;
    if (x == 0.0f && e > 0.0f) return 0.0f;
    const double de = e;
    if (std::trunc(de) == de && std::fabs(de) <= 2147483647.0) {
        const float result = IEPowerBySquaring(x, static_cast<int64_t>(std::fabs(de)));
        return e < 0.0f ? IESingle(1.0 / static_cast<double>(result)) : result;
    }
    return IESingle(std::exp(de * std::log(static_cast<double>(x))));
}

} // namespace pictor
