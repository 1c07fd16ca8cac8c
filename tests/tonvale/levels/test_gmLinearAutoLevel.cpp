#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/gr32/GR32.h"
#include "LinearAutoReference.h"
#include "support/TestImages.h"
#include "tonvale/levels/gmLinearAutoContrast.h"
#include "tonvale/levels/gmLinearAutoLevel.h"

using namespace tonvale;
using gr32::Color32;
using gr32::TBitmap32;
using gr32::TColor32;

namespace {

using Counts = std::array<std::array<uint64_t, 256>, 3>;

TEST(LinearAutoLevel, ClipPercentSettersKeepZeroTo999) {
    const struct { float in, stored; } cases[] = {
        {12.0f, 9.99f}, {-1.0f, 0.0f}, {5.0f, 5.0f}, {9.99f, 9.99f}, {10.0f, 9.99f}, {0.0f, 0.0f},
        {-0.0f, -0.0f}, {std::numeric_limits<float>::infinity(), 9.99f}, {-std::numeric_limits<float>::infinity(), 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& c : cases) {
        TgmLinearAutoLevel level;
        TgmLinearAutoContrast contrast;
        EXPECT_EQ(level.ShadowsClipPercent(), 0.1f);
        EXPECT_EQ(contrast.HighlightsClipPercent(), 0.1f);
        level.SetShadowsClipPercent(c.in);
        level.SetHighlightsClipPercent(c.in);
        contrast.SetShadowsClipPercent(c.in);
        EXPECT_EQ(level.ShadowsClipPercent(), c.stored) << c.in;
        EXPECT_EQ(level.HighlightsClipPercent(), c.stored) << c.in;
        EXPECT_EQ(contrast.ShadowsClipPercent(), c.stored) << c.in;
    }
}

// One channel's counts: the pairs (level, count); the other two channels get the same.
Counts Same(const std::vector<std::pair<int, uint64_t>>& levels) {
    Counts c{};
    for (const auto& lc : levels)
        for (auto& ch : c) ch[static_cast<size_t>(lc.first)] += lc.second;
    return c;
}

TEST(LinearAutoLevel, ClipCountsAndLevelSearch) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint64_t>> levels;
        float shadows, highlights;
        int low, high;
    };
    const Case cases[] = {
        // 400 pixels at 0.1 %: S = H = round(0.4) = 0: nothing stretched at either end.
        {"S = H = 0", {{50, 200}, {150, 200}}, 0.1f, 0.1f, 0, 255},
        // 600 x 1.75 x 0.01 = 10.5 in this order -> 10 (half to even); 600 x 0.0175 would give 11.
        {"S = 10.5 -> 10", {{5, 10}, {6, 1}, {100, 589}}, 1.75f, 0.0f, 5, 255},
        {"H = 10.5 -> 10", {{250, 10}, {249, 1}, {100, 589}}, 0.0f, 1.75f, 0, 250},
        // 300 x 0.5 x 0.01 = 1.5 -> 2.
        {"S = 1.5 -> 2", {{3, 1}, {4, 1}, {100, 298}}, 0.5f, 0.0f, 4, 255},
        // 100 x 0.5 x 0.01 = 0.5 -> 0.
        {"S = 0.5 -> 0", {{3, 1}, {100, 99}}, 0.5f, 0.5f, 0, 255},
        // 1000 x 1000 at 0.1 %: S = H = 1000; running sums reach it exactly.
        {"S = H = 1000", {{10, 999}, {11, 1}, {12, 1}, {128, 998'000}, {240, 1}, {241, 999}}, 0.1f, 0.1f, 11, 240},
        {"just short", {{10, 998}, {11, 1}, {12, 1}, {128, 998'000}, {240, 1}, {241, 998}, {242, 1}}, 0.1f, 0.1f, 12, 240},
        // One level only: low equals high.
        {"single level", {{77, 5000}}, 9.99f, 9.99f, 77, 77},
    };
    for (const Case& c : cases) {
        uint64_t n = 0;
        for (const auto& lc : c.levels) n += lc.second;
        TgmLinearLevelRanges r;
        LinearLevelRangesFromCounts(Same(c.levels), n, c.shadows, c.highlights, r);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(r.Low[ch], c.low) << c.what;
            EXPECT_EQ(r.High[ch], c.high) << c.what;
        }
    }
    // A level never reached stays 0: counts short of N (S above every running sum).
    TgmLinearLevelRanges r;
    LinearLevelRangesFromCounts(Same({{9, 1}}), 100'000, 9.99f, 9.99f, r);
    EXPECT_EQ(r.Low[0], 0);
    EXPECT_EQ(r.High[0], 0);
    // Channels are searched each on its own.
    Counts mixed{};
    mixed[0][20] = 1000; mixed[0][200] = 1000;
    mixed[1][40] = 1000; mixed[1][180] = 1000;
    mixed[2][60] = 1000; mixed[2][220] = 1000;
    LinearLevelRangesFromCounts(mixed, 2000, 0.1f, 0.1f, r);
    EXPECT_EQ(r.Low, (std::array<int, 3>{20, 40, 60}));
    EXPECT_EQ(r.High, (std::array<int, 3>{200, 180, 220}));
}

TEST(LinearAutoLevel, StretchEntries) {
    const struct { int i, low, high; bool highIncluded; int expected; } cases[] = {
        {20, 20, 200, true, 0}, {19, 20, 200, true, 0}, {200, 20, 200, true, 255}, {199, 20, 200, true, 254},
        {110, 20, 200, true, 128},   // 90 / 180 x 255 = 127.5 -> 128 (even)
        {21, 20, 200, true, 1},      // 1.4166
        {120, 20, 220, false, 128},  // 127.5 -> 128
        {220, 20, 220, false, 255}, {221, 20, 220, false, 255},
        {100, 100, 100, true, 0}, {101, 100, 100, true, 255},   // threshold
        {100, 100, 100, false, 0}, {101, 100, 100, false, 255},
        {150, 200, 100, true, 0}, {250, 200, 100, true, 255},   // low above high: threshold at low
        {40, 0, 200, true, 51},      // 40 / 200 x 255 = 51
        {2, 0, 4, true, 128},        // 127.5 -> 128
        {6, 0, 12, true, 128},
        {1, 0, 2, false, 128},
        {3, 0, 2, false, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinearStretchEntry(c.i, c.low, c.high, c.highIncluded), c.expected)
            << c.i << " in " << c.low << ".." << c.high << (c.highIncluded ? " level" : " contrast");
}

TEST(LinearAutoLevel, StretchesEachChannelOverItsOwnRangeKeepingAlpha) {
    const int low[3] = {20, 40, 60}, high[3] = {200, 180, 220};
    linearauto::CheckRamp<TgmLinearAutoLevel>(low, high, true);
}

TEST(LinearAutoLevel, MatchesThePlainTranscriptionOnRandomImages) {
    linearauto::CheckAgainstReference<TgmLinearAutoLevel>(false);
}

// The split counter gives the plain counts whether the pixels come at once, in uneven runs (the
// four sets then start anywhere), with the counts read half way, or as padded b, g, r rows;
// images with long runs of one colour (where the sets take turns on one level) included.
TEST(LinearAutoLevel, ChannelCounterMatchesPlainCounting) {
    std::vector<std::unique_ptr<TBitmap32>> images;
    uint32_t seed = 11;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 777}, {777, 1}, {33, 47}}) {
        images.push_back(std::make_unique<TBitmap32>());
        linearauto::FillBandedNoise(*images.back(), w, h, seed++);
    }
    auto runs = std::make_unique<TBitmap32>(101, 89);
    testimg::Rng rng(3);
    TColor32 colour = 0;
    for (int k = 0, left = 0; k < 101 * 89; ++k, --left) {
        if (left <= 0) { colour = rng.Next(); left = rng.Int(1, 40); }
        runs->Bits()[k] = colour;
    }
    images.push_back(std::move(runs));
    for (const auto& img : images) {
        SCOPED_TRACE(testing::Message() << img->Width() << "x" << img->Height());
        const Counts plain = linearauto::PlainCounts(*img);
        const int64_t n = int64_t{img->Width()} * img->Height();

        TgmChannelCounter whole, pieces, rows;
        whole.AddPixels(img->Bits(), n);
        for (int64_t k = 0, len = 1; k < n; k += len, len = len % 7 + 1) {
            pieces.AddPixels(img->Bits() + k, std::min(len, n - k));
            if (k <= n / 2 && n / 2 < k + len) {
                EXPECT_EQ(pieces.PixelCount(), uint64_t(std::min(k + len, n)));
                pieces.Counts(); // a read half way changes nothing
            }
        }
        // Rows of a 24-bit layout padded to 4 bytes; the padding must not be counted.
        const int stride = (img->Width() * 3 + 3) / 4 * 4;
        std::vector<uint8_t> bgr(size_t(stride) * size_t(img->Height()), 0xEE);
        for (int y = 0; y < img->Height(); ++y)
            for (int x = 0; x < img->Width(); ++x) gr32::Color32ToBGR(img->Pixel(x, y), &bgr[size_t(y) * stride + 3 * x]);
        for (int y = 0; y < img->Height(); ++y) rows.AddBGR(&bgr[size_t(y) * stride], img->Width());

        for (TgmChannelCounter* c : {&whole, &pieces, &rows}) {
            EXPECT_EQ(c->PixelCount(), uint64_t(n));
            EXPECT_EQ(c->Counts(), plain);
        }
    }
    TgmChannelCounter none;
    EXPECT_EQ(none.PixelCount(), 0u);
    EXPECT_EQ(none.Counts(), Counts{});
    // No pixels: nothing to do for either correction.
    TgmChannelTables tables;
    EXPECT_FALSE(TgmLinearAutoLevel().ChannelTables(none.Counts(), 0, tables));
    EXPECT_FALSE(TgmLinearAutoContrast().ChannelTables(none.Counts(), 0, tables));
}

TEST(LinearAutoLevel, UnchangedCases) {
    TgmLinearAutoLevel level;
    TgmLinearAutoContrast contrast;
    level.Execute(nullptr);
    contrast.Execute(nullptr);
    TBitmap32 empty(0, 5);
    level.Execute(&empty);
    contrast.Execute(&empty);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 5);

    // Every pixel the same colour (alpha differing): low equals high everywhere.
    TBitmap32 oneColour(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) oneColour.SetPixel(x, y, Color32(12, 200, 77, static_cast<uint8_t>(x + y)));
    // 400 pixels at the default percentages: S = H = 0, levels 0 and 255.
    TBitmap32 small(20, 20);
    testimg::Rng rng(4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) small.SetPixel(x, y, rng.Next());
    for (TBitmap32* bmp : {&oneColour, &small}) {
        TBitmap32 before;
        before.Assign(*bmp);
        level.Execute(bmp);
        contrast.Execute(bmp);
        for (int y = 0; y < bmp->Height(); ++y)
            for (int x = 0; x < bmp->Width(); ++x) ASSERT_EQ(bmp->Pixel(x, y), before.Pixel(x, y)) << bmp->Width();
    }
}

} // namespace
