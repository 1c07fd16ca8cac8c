// The rounding words of IEMath: a double stored as single precision without an undefined conversion,
// the small truncating division taken in single precision, and the division of a sum of nine
// bytes by 9.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "processing/IEMath.h"

using namespace pictor;

TEST(IESingle, RoundsAsTheProcessorStoresAndOverflowsToInfinity) {
    const float fmax = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    const double halfUlpAboveMax = std::ldexp(1.0, 103); // half the spacing of singles near FLT_MAX
    struct Case {
        double in;
        float want;
    } cases[] = {
        {0.1, 0.1f},
        {-2.5, -2.5f},
        {1.0 + std::ldexp(1.0, -24), 1.0f},                // a tie rounds to even
        {1.0 + 3 * std::ldexp(1.0, -24), 1.0f + std::ldexp(1.0f, -22)}, // the other tie rounds up to even
        {static_cast<double>(fmax), fmax},
        {static_cast<double>(fmax) + halfUlpAboveMax / 2, fmax}, // above FLT_MAX, still rounds down
        {static_cast<double>(fmax) + halfUlpAboveMax, inf},      // the tie goes to the even neighbour: 2^128
        {-(static_cast<double>(fmax) + halfUlpAboveMax), -inf},
        {1e300, inf},
        {-1e300, -inf},
        {std::numeric_limits<double>::infinity(), inf},
        {1e-50, 0.0f},
    };
    for (const Case& k : cases) EXPECT_EQ(IESingle(k.in), k.want) << k.in;
    EXPECT_TRUE(std::isnan(IESingle(std::numeric_limits<double>::quiet_NaN())));
}

// Every pair the colour conversions divide: the single-precision quotient, truncated, is the integer
// division's, for both signs of the numerator.
TEST(IETruncDivSmall, EqualsIntegerDivisionOverItsWholeRange) {
    int64_t wrong = 0;
    int firstN = 0, firstD = 0;
    for (int d = 1; d <= 255; ++d)
        for (int n = -65025; n <= 65025; ++n)
            if (IETruncDivSmall(n, d) != n / d && wrong++ == 0) {
                firstN = n;
                firstD = d;
            }
    EXPECT_EQ(wrong, 0) << "first at " << firstN << " / " << firstD;
}

TEST(IEDivNineBytesBy9, EqualsIntegerDivisionOverEverySumOfNineBytes) {
    for (int s = 0; s <= 9 * 255; ++s) ASSERT_EQ(IEDivNineBytesBy9(static_cast<uint16_t>(s)), s / 9) << s;
}
