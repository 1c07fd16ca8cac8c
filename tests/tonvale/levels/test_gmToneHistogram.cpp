/*
 * Checks the tone histogram. Calculation counts a bitmap into channels 0 to 3: the per-pixel
 * maximum of r, g and b, then red, green and blue, with alpha ignored. get_count sums bins over a
 * clamped level range, and channel 5 gives the sum of red, green and blue. Drawing renders one
 * channel's bins as columns in HistogramMap on a linear or logarithmic scale. Bad channel or bin
 * indices raise a range error. RedRow builds test images of known red counts, and ColumnHeight
 * reads a drawn column back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/gr32/GR32.h"
#include "platform/rtl/SysUtils.h"
#include "tonvale/levels/gmToneHistogram.h"

using namespace tonvale;
using gr32::Color32;
using gr32::TBitmap32;

namespace {

// A one-row bitmap holding `count` pixels of red level `level` for each pair.
std::unique_ptr<TBitmap32> RedRow(const std::vector<std::pair<int, int>>& levelCounts) {
    int n = 0;
    // The pairs' counts add up to the row's width.
    for (const auto& lc : levelCounts) n += lc.second;
    auto bmp = std::make_unique<TBitmap32>(n, 1);
    int x = 0;
    for (const auto& lc : levelCounts)
        for (int k = 0; k < lc.second; ++k, ++x) bmp->SetPixel(x, 0, Color32(lc.first, 0, 0, static_cast<uint8_t>(x * 37)));
    return bmp;
}

// Height of the column drawn at x: line-coloured pixels from the bottom up, background above.
// -1 when the column is not of that shape.
int ColumnHeight(const TBitmap32& map, int x, TColor32 line, TColor32 background) {
    int y = map.Height() - 1;
    int height = 0;
    // Counts line-coloured pixels upward from the bottom row. Every pixel above them must be
    // background, or the column's shape is rejected with -1.
    while (y >= 0 && map.Pixel(x, y) == line) { ++height; --y; }
    for (; y >= 0; --y)
        if (map.Pixel(x, y) != background) return -1;
    return height;
}

TEST(ToneHistogram, CountsValueRedGreenBlueButNotAlpha) {
    TBitmap32 bmp(2, 2);
    // Channel 0 takes max(r, g, b): (10, 20, 30) lands in bin 30 and (10, 200, 5) lands in bin
    // 200.
    bmp.SetPixel(0, 0, Color32(10, 20, 30, 0));
    bmp.SetPixel(1, 0, Color32(10, 200, 5, 77));
    bmp.SetPixel(0, 1, Color32(255, 0, 0, 255));
    bmp.SetPixel(1, 1, Color32(0, 0, 0, 1));
    TgmToneHistogram hist;
    EXPECT_EQ(hist.NChannels(), 0);
    // Before any calculation, count queries answer 0 instead of raising.
    EXPECT_EQ(hist.tone_histogram_get_count(1, 0, 255), 0.0);
    hist.tone_histogram_calculate(&bmp);
    EXPECT_EQ(hist.NChannels(), 4);
    const struct { int channel, bin; double count; } bins[] = {
        {1, 10, 2}, {1, 255, 1}, {1, 0, 1}, {2, 20, 1}, {2, 200, 1}, {2, 0, 2}, {3, 30, 1}, {3, 5, 1},
        {3, 0, 2}, {0, 30, 1}, {0, 200, 1}, {0, 255, 1}, {0, 0, 1}, {0, 77, 0}, {1, 77, 0},
    };
    for (const auto& b : bins) EXPECT_EQ(hist.tone_histogram_get_value(b.channel, b.bin), b.count) << b.channel << " " << b.bin;

    // Red -10..10 clamps to 0..10: bin 0 holds 1 and bin 10 holds 2, giving 3. Start above end
    // gives 0. Channel 5 sums the three colour channels: 4 + 4 + 4 = 12 in all, and 1 + 2 + 2 = 5
    // at bin 0. Channels 4 and 6 give 0.
    const struct { int channel, start, end; double count; } counts[] = {
        {0, 0, 255, 4}, {5, 0, 255, 12}, {1, 200, 100, 0}, {1, -10, 10, 3}, {1, 11, 1000, 1},
        {1, 300, 400, 1},  // both clamped to 255
        {1, -9, -1, 1},    // both clamped to 0
        {5, 0, 0, 5}, {4, 0, 255, 0}, {6, 0, 255, 0}, {2, 21, 199, 0},
    };
    for (const auto& c : counts)
        EXPECT_EQ(hist.tone_histogram_get_count(c.channel, c.start, c.end), c.count) << c.channel << " " << c.start << ".." << c.end;

    // A new count starts from zero; an absent region changes nothing.
    TBitmap32 one(1, 1);
    one.SetPixel(0, 0, Color32(1, 2, 3));
    // The 1-pixel count replaces the earlier one. The null call leaves it in place (channel 5
    // total 3), while the empty bitmap resets every count to 0.
    hist.tone_histogram_calculate(&one);
    hist.tone_histogram_calculate(nullptr);
    EXPECT_EQ(hist.tone_histogram_get_count(5, 0, 255), 3.0);
    EXPECT_EQ(hist.tone_histogram_get_value(0, 3), 1.0);
    TBitmap32 empty;
    hist.tone_histogram_calculate(&empty);
    EXPECT_EQ(hist.tone_histogram_get_count(0, 0, 255), 0.0);
}

struct DrawCase {
    const char* what;
    TgmToneHistogramScale scale;
    int width;
    // Only non-empty columns are listed; each one absent from the list is expected to be height 0.
    std::vector<std::pair<int, int>> columnHeights; // x, height; every other column is empty
};

TEST(ToneHistogram, DrawsColumnsOnBothScalesAndAnyWidth) {
    // Red: 4 pixels at 0, 2 at 128, 1 at 255; the map is 101 high, so a full column is 100.
    auto linear = RedRow({{0, 4}, {128, 2}, {255, 1}});
    // 20 at 0, 3 at 128, 1 at 255: log max = ln 20 / ln 2.71828 = 2.9957.. -> m = 3;
    // 100 x 2.9957 / 3 -> 100, 100 x 1.0986 / 3 = 36.6 -> 37, log 1 = 0 -> nothing.
    auto logarithmic = RedRow({{0, 20}, {128, 3}, {255, 1}});
    const DrawCase cases[] = {
        {"linear 256", TONE_HISTOGRAM_SCALE_LINEAR, 256, {{0, 100}, {128, 50}, {255, 25}}},
        {"linear 128: two bins a column", TONE_HISTOGRAM_SCALE_LINEAR, 128, {{0, 100}, {64, 50}, {127, 25}}},
        {"linear 512: bin i always read", TONE_HISTOGRAM_SCALE_LINEAR, 512,
         {{0, 100}, {1, 100}, {256, 50}, {257, 50}, {510, 25}, {511, 25}}},
        {"linear 3", TONE_HISTOGRAM_SCALE_LINEAR, 3, {{0, 100}, {1, 50}, {2, 25}}},
        {"logarithmic 256", TONE_HISTOGRAM_SCALE_LOGARITHMIC, 256, {{0, 100}, {128, 37}}},
    };
    for (const DrawCase& c : cases) {
        TgmToneHistogram hist;
        hist.tone_histogram_calculate(c.scale == TONE_HISTOGRAM_SCALE_LINEAR ? linear.get() : logarithmic.get());
        hist.SetScale(c.scale);
        hist.SetLineColor(0x12345678u);
        hist.SetBackgroundColor(0x00ABCDEFu);
        // The map is cleared to a colour that is neither line nor background. Any pixel the draw
        // leaves alone makes ColumnHeight return -1, so every pixel must be repainted.
        hist.HistogramMap()->SetSize(c.width, 101);
        hist.HistogramMap()->Clear(0xFF000000u);
        // Channel 1 draws the red counts.
        hist.tone_histogram_view_expose(1);
        for (int x = 0; x < c.width; ++x) {
            int expected = 0;
            for (const auto& xh : c.columnHeights)
                if (xh.first == x) expected = xh.second;
            ASSERT_EQ(ColumnHeight(*hist.HistogramMap(), x, 0x12345678u, 0x00ABCDEFu), expected) << c.what << " x " << x;
        }
    }
}

TEST(ToneHistogram, DefaultsAndMaximumScalingToZero) {
    TgmToneHistogram hist;
    // A fresh histogram has a 256 x 256 map, light grey lines on white, and the linear scale.
    EXPECT_EQ(hist.HistogramMap()->Width(), 256);
    EXPECT_EQ(hist.HistogramMap()->Height(), 256);
    EXPECT_EQ(hist.LineColor(), 0xFFBFBFBFu);
    EXPECT_EQ(hist.BackgroundColor(), 0xFFFFFFFFu);
    EXPECT_EQ(hist.Scale(), TONE_HISTOGRAM_SCALE_LINEAR);
    // Largest bin 1 on the logarithmic scale: m = 0, background only.
    auto single = RedRow({{7, 1}, {9, 1}});
    hist.tone_histogram_calculate(single.get());
    hist.SetScale(TONE_HISTOGRAM_SCALE_LOGARITHMIC);
    hist.tone_histogram_view_expose(1);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(ColumnHeight(*hist.HistogramMap(), x, 0xFFBFBFBFu, 0xFFFFFFFFu), 0) << x;
    // No pixels at all, linear: background only.
    TBitmap32 empty;
    // With every count 0, the linear draw leaves background only.
    hist.tone_histogram_calculate(&empty);
    hist.SetScale(TONE_HISTOGRAM_SCALE_LINEAR);
    hist.tone_histogram_view_expose(0);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(ColumnHeight(*hist.HistogramMap(), x, 0xFFBFBFBFu, 0xFFFFFFFFu), 0) << x;
}

TEST(ToneHistogram, EveryBadIndexRaisesRangeError) {
    TgmToneHistogram never;
    TgmToneHistogram hist;
    auto bmp = RedRow({{1, 1}});
    hist.tone_histogram_calculate(bmp.get());
    // Values and drawings accept only channels 0 to 3, so the summed channel 5 cannot be drawn.
    // Bins must lie in 0..255, and both values and drawings need a prior calculation. get_count
    // rejects -1, yet answers 0 for channels 4 and 6.
    const struct { const char* what; std::function<void()> call; } cases[] = {
        {"value before any count", [&] { never.tone_histogram_get_value(0, 0); }},
        {"drawing before any count", [&] { never.tone_histogram_view_expose(0); }},
        {"value channel 4", [&] { hist.tone_histogram_get_value(4, 0); }},
        {"value channel -1", [&] { hist.tone_histogram_get_value(-1, 0); }},
        {"value bin 256", [&] { hist.tone_histogram_get_value(0, 256); }},
        {"value bin -1", [&] { hist.tone_histogram_get_value(0, -1); }},
        {"count channel -1", [&] { hist.tone_histogram_get_count(-1, 0, 255); }},
        {"drawing channel 4", [&] { hist.tone_histogram_view_expose(4); }},
        {"drawing channel 5", [&] { hist.tone_histogram_view_expose(5); }},
        {"drawing channel -1", [&] { hist.tone_histogram_view_expose(-1); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.call(), rtl::ERangeError) << c.what;
    // The failed calls leave the counts as they were.
    EXPECT_EQ(hist.tone_histogram_get_count(1, 0, 255), 1.0);
}

} // namespace
