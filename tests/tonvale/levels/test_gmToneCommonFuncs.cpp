/*
 * Checks the small tone helpers: clamps, round-then-clamp, the weighted intensity used as
 * lightness, and RGBSet.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tonvale/levels/gmToneCommonFuncs.h"
#include "tonvale/levels/gmToneRGB.h"

using namespace tonvale;

namespace {

TEST(ClampInt, LowIsTestedFirst) {
    const struct { int v, lo, hi, expected; } cases[] = {
        {5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 10, 0, 10}, {-5, 10, 0, 10}, {20, 10, 0, 0},
    };
    // Low is tested before high, so when lo = 10 and hi = 0, a value of 5 gives 10 and a value of
    // 20 gives 0.
    for (const auto& c : cases) EXPECT_EQ(ClampInt(c.v, c.lo, c.hi), c.expected) << c.v << " " << c.lo << " " << c.hi;
    EXPECT_EQ(ClampDouble(0.5, 1.0, 0.0), 1.0);
    EXPECT_EQ(ClampDouble(-0.5, 0.0, 1.0), 0.0);
    EXPECT_EQ(ClampDouble(1.5, 0.0, 1.0), 1.0);
}

TEST(RoundClamp, HalvesToEvenThenClamps) {
    const struct { double v; int lo, hi, expected; } cases[] = {
        {2.5, 0, 255, 2}, {3.5, 0, 255, 4}, {-0.5, 0, 255, 0}, {254.5, 0, 255, 254}, {255.5, 0, 255, 255},
        {300.0, 0, 255, 255}, {-3.0, 0, 255, 0}, {1e300, 0, 255, 255}, {std::numeric_limits<double>::quiet_NaN(), 1, 255, 1},
    };
    // Halves round to even (2.5 -> 2, 254.5 -> 254) before clamping. 1e300 gives hi and NaN gives
    // lo.
    for (const auto& c : cases) EXPECT_EQ(RoundClamp(c.v, c.lo, c.hi), c.expected) << c.v;
}

TEST(RGBIntensity, WeightsAndGreyLightness) {
    EXPECT_DOUBLE_EQ(RGBIntensity(100, 0, 0), 30.0);
    EXPECT_DOUBLE_EQ(RGBIntensity(0, 100, 0), 59.0);
    EXPECT_DOUBLE_EQ(RGBIntensity(0, 0, 100), 11.0);
    // A grey's lightness rounds back to its own level.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(RoundClamp(RGBIntensity(v, v, v), 0, 255), v) << v;
    TgmRGB rgb;
    RGBSet(rgb, 1.0, 2.0, 3.0);
    EXPECT_EQ(rgb.r, 1.0);
    EXPECT_EQ(rgb.g, 2.0);
    EXPECT_EQ(rgb.b, 3.0);
}

} // namespace
