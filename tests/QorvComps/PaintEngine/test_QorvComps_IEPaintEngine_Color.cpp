/*
 * Pins the colour helpers to hand-worked values. rgb2hls is checked over primaries, greys, black,
 * white and mixed colours, with hue kept in [0, 360). The luminance tests cover RGBtoLum's
 * rounding of weighted channels and LumRGBToLumRGB's rescaling of a colour from one luminance to
 * another, capped at 255.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QorvComps/PaintEngine/QorvComps_IEPaintEngine_Color.h"

using namespace qorvcomps;

namespace {

TEST(rgb2hls, HueLightnessSaturation) {
    struct Case {
        float r, g, b, h, l, s;
    };
    // For example, (0.25, 0.5, 0.75) has max 0.75 and min 0.25, so l = 0.5 and s = 0.5 / 1 = 0.5.
    // (0.2, 0.1, 0.1) gives l = 0.15 and s = 0.1 / 0.3 = 1/3.
    const Case cases[] = {
        {1, 0, 1, 300, 0.5f, 1},        {0.5f, 0.5f, 0.5f, 0, 0.5f, 0}, {1, 0, 0, 0, 0.5f, 1},
        {0, 1, 0, 120, 0.5f, 1},        {0, 0, 1, 240, 0.5f, 1},        {1, 1, 0, 60, 0.5f, 1},
        {0.25f, 0.5f, 0.75f, 210, 0.5f, 0.5f}, {0.8f, 0.9f, 1.0f, 210, 0.9f, 1.0f},
        {0.2f, 0.1f, 0.1f, 0, 0.15f, 1.0f / 3.0f}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at -1, so any output left unset fails the checks.
        float h = -1, l = -1, s = -1;
        rgb2hls(c.r, c.g, c.b, h, l, s);
        EXPECT_NEAR(h, c.h, 1e-4) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(l, c.l, 1e-6);
        EXPECT_NEAR(s, c.s, 1e-6);
        EXPECT_GE(h, 0.0f);
        EXPECT_LT(h, 360.0f);
    }
    // Negative raw hue (blue above green with red largest) gets 360 added.
    float h, l, s;
    // The raw hue (0 - 0.5) / 1 * 60 = -30 becomes 330.
    rgb2hls(1.0f, 0.0f, 0.5f, h, l, s);
    EXPECT_FLOAT_EQ(h, (0.0f - 0.5f) / 1.0f * 60.0f + 360.0f);
}

TEST(Luminance, RoundedWeightsAndRescale) {
    uint8_t lum = 0;
    RGBtoLum(255, 255, 255, lum);
    EXPECT_EQ(lum, 255);
    RGBtoLum(5, 0, 0, lum);  // 1.5 -> 2 (even)
    EXPECT_EQ(lum, 2);
    RGBtoLum(0, 0, 25, lum);  // 2.5 -> 2 (even)
    EXPECT_EQ(lum, 2);
    uint8_t r, g, b;
    LumRGBToLumRGB(200, 100, 50, 0, 2, r, g, b);  // old luminance 0 counts as 1; capped at 255
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 200);
    EXPECT_EQ(b, 100);
    LumRGBToLumRGB(10, 20, 30, 20, 10, r, g, b);  // 5, 10, 15
    EXPECT_EQ(r, 5);
    EXPECT_EQ(g, 10);
    EXPECT_EQ(b, 15);
    LumRGBToLumRGB(5, 15, 1, 10, 5, r, g, b);  // 2.5 -> 2, 7.5 -> 8, 0.5 -> 0
    EXPECT_EQ(r, 2);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 0);
}

} // namespace
