#include <gtest/gtest.h>

#include "LinearAutoReference.h"
#include "tonvale/levels/gmLinearAutoContrast.h"

using namespace tonvale;

namespace {

// Red 20..200, green 40..180, blue 60..220: one range 20..220 for all three.
TEST(LinearAutoContrast, StretchesOneCommonRangeKeepingAlpha) {
    const int low[3] = {20, 20, 20}, high[3] = {220, 220, 220};
    linearauto::CheckRamp<TgmLinearAutoContrast>(low, high, false);
}

TEST(LinearAutoContrast, MatchesThePlainTranscriptionOnRandomImages) {
    linearauto::CheckAgainstReference<TgmLinearAutoContrast>(true);
}

// A channel whose low equals its high while another differs: the common range still applies.
TEST(LinearAutoContrast, FlatChannelFollowsTheCommonRange) {
    gr32::TBitmap32 bmp(2, 1);
    bmp.SetPixel(0, 0, gr32::Color32(10, 50, 50, 9));
    bmp.SetPixel(1, 0, gr32::Color32(90, 50, 50, 200));
    TgmLinearAutoContrast().Execute(&bmp); // 2 pixels: S = H = 0, so 0..255: unchanged
    EXPECT_EQ(bmp.Pixel(0, 0), gr32::Color32(10, 50, 50, 9));
    TgmLinearAutoContrast strong;
    strong.SetShadowsClipPercent(9.99f);
    strong.SetHighlightsClipPercent(9.99f);
    gr32::TBitmap32 big(100, 10); // 1000 pixels, S = H = 100
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 100; ++x) big.SetPixel(x, y, gr32::Color32(x < 50 ? 10 : 90, 50, 50, static_cast<uint8_t>(x)));
    strong.Execute(&big);
    // Red 10..90, green and blue flat at 50: common range 10..90, 50 -> 40 / 80 x 255 = 127.5 -> 128.
    EXPECT_EQ(big.Pixel(0, 0), gr32::Color32(0, 128, 128, 0));
    EXPECT_EQ(big.Pixel(99, 9), gr32::Color32(255, 128, 128, 99));
}

} // namespace
