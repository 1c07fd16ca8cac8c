/*
 * Tests the white-balance routines: per-channel coefficient scaling, averages and minima/maxima,
 * the near-white mean with its excluded hue bands, grey world, white at a point, gain and offset,
 * and the processor operations that wrap them. The two reference functions recompute the sums in
 * double precision, one pixel after another, and the routines must match them exactly, with one
 * thread and with eight. In 24-bit factors and limits, index 0 is the first stored byte, blue,
 * while in 48-bit limits index 0 is the r word. Progress follows trunc((100.0 / H) * row), so 50
 * rows end at 98.
 */
#include "processing/WhiteBalance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/pictor/IEParallel.h"
#include "processing/IEColorConv.h"
#include "support/TestImages.h"
#include "PerPixelTestSupport.h"

using namespace pictor;
using namespace perpixel;

namespace {

// Empty progress event, passed wherever progress is not being watched.
TIEProgressEvent None;

// Plain transcriptions: every byte added in double precision, one pixel after the other.
TIEChannelFactors RefAverages(const TIEBitmap& bmp) {
    // Index 0 collects blue, 1 green and 2 red, in the order the routines' factors use.
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            TRGB p = const_cast<TIEBitmap&>(bmp).Pixels_ie24RGB(x, y);
            sum[0] += p.b;
            sum[1] += p.g;
            sum[2] += p.r;
            ++count;
        }
    return {sum[0] / count, sum[1] / count, sum[2] / count};
}

// A pixel counts only if its hue lies outside the three closed bands and it has saturation below
// 0.3 and lightness above 0.7; (200, 190, 190) counts, with hue 0, S = 10 / 120 and L = 390 / 510.
// If no pixel counts, every channel falls back to 255.
TIEChannelFactors RefWhites(const TIEBitmap& bmp) {
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            TRGB p = const_cast<TIEBitmap&>(bmp).Pixels_ie24RGB(x, y);
            double H, S, L;
            RGB2HSL(p, H, S, L);
            bool removed = (H >= 0.01 && H <= 0.04) || (H >= 0.35 && H <= 0.5) || (H >= 0.57 && H <= 0.59);
            if (!removed && S < 0.3 && L > 0.7) {
                sum[0] += p.b;
                sum[1] += p.g;
                sum[2] += p.r;
                ++count;
            }
        }
    if (count == 0) return {255, 255, 255};
    return {sum[0] / count, sum[1] / count, sum[2] / count};
}

TRGB At(TIEBitmap& b, int x, int y) { return b.Pixels_ie24RGB(x, y); }

} // namespace

// ---- IEApplyCoefficients ----

TEST(WhiteBalanceCoefficients, TableOfCases) {
    // Results are truncated and clamped to 0..255: 2 x 128 = 256 gives 255, 0.5 x 255 = 127.5
    // gives 127, negative and NaN coefficients give 0, and infinity gives 255.
    struct Case { double coef; int in, out; } cases[] = {
        {1.0, 0, 0}, {1.0, 255, 255}, {2.0, 100, 200}, {2.0, 128, 255}, {2.0, 255, 255}, {0.5, 255, 127},
        {0.5, 1, 0}, {-1.0, 200, 0}, {-0.001, 0, 0}, {1e300, 1, 255}, {NAN, 200, 0}, {INFINITY, 3, 255},
    };
    for (const Case& c : cases) {
        auto bmp = Image24(1, 1, {Px(c.in, c.in, c.in)});
        IEApplyCoefficients(*bmp, {c.coef, c.coef, c.coef}, None, nullptr);
        EXPECT_EQ(At(*bmp, 0, 0), Px(c.out, c.out, c.out)) << "coefficient " << c.coef << " on " << c.in;
    }
}

TEST(WhiteBalanceCoefficients, IndexZeroIsBlue) {
    auto bmp = Image24(1, 1, {Px(100, 100, 100)});
    // The first coefficient scales blue: 100 x 0.5 = 50 lands in the last Px argument, and 100 x 2
    // = 200 in the first.
    IEApplyCoefficients(*bmp, {0.5, 1.0, 2.0}, None, nullptr);
    EXPECT_EQ(At(*bmp, 0, 0), Px(200, 100, 50));
}

TEST(WhiteBalanceCoefficients, OtherFormatsAndEmptyBitmapsUnchanged) {
    auto g = testimg::Noise(5, 4, ie8g);
    TIEBitmap copy;
    copy.Assign(*g);
    IEApplyCoefficients(*g, {2, 2, 2}, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, copy), "");
    TIEBitmap empty(0, 0, ie24RGB);
    // The empty bitmap only has to pass through without failing.
    IEApplyCoefficients(empty, {2, 2, 2}, None, nullptr);
}

// trunc((100.0 / H) * r): on 50 rows, row 29 reports 58 where the fraction formula gives 57.
TEST(WhiteBalanceCoefficients, ProgressFormula) {
    auto bmp = testimg::Noise(3, 50);
    EventLog log;
    int sender = 0;
    // The sender is the address of a local int; the test only compares it as a pointer.
    IEApplyCoefficients(*bmp, {1, 1, 1}, log.Event(), reinterpret_cast<TObject*>(&sender));
    ASSERT_EQ(log.progress.size(), 50u);
    EXPECT_EQ(log.progress[0], 0);
    EXPECT_EQ(log.progress[29], 58);
    // The last row reports 98; this routine does not itself report 100.
    EXPECT_EQ(log.progress[49], 98);
    EXPECT_EQ(log.senders[0], reinterpret_cast<TObject*>(&sender));
}

// ---- Averages, minima and maxima ----

TEST(WhiteBalanceAverages, MatchPlainDoubleSums) {
    // The last is summed in bands of rows (over a million pixels, odd sizes) on one and eight threads.
    for (auto* bmp : {testimg::Noise(37, 23).release(), testimg::PhotoLike(64, 31).release(),
                      testimg::PhotoLike(1031, 1019, 5).release()}) {
        std::unique_ptr<TIEBitmap> own(bmp);
        const TIEChannelFactors want = RefAverages(*bmp);
        for (int threads : {1, 8}) {
            // Pins the thread count for this scope; exact double equality means splitting into
            // bands must not change the sums.
            const TIEThreadCount pin(threads);
            TIEChannelFactors got;
            IEGetAverageValues(*bmp, got);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[c], want[c]) << c << " threads " << threads;
        }
    }
}

TEST(WhiteBalanceAverages, ChannelOrderAndEmptyBitmap) {
    auto bmp = Image24(2, 1, {Px(10, 20, 30), Px(11, 20, 31)});
    TIEChannelFactors avg;
    IEGetAverageValues(*bmp, avg);
    // (30 + 31) / 2: index 0 is blue.
    EXPECT_EQ(avg[0], 30.5);
    EXPECT_EQ(avg[1], 20.0);
    EXPECT_EQ(avg[2], 10.5);
    TIEBitmap empty(0, 5, ie24RGB);
    IEGetAverageValues(empty, avg);
    // An empty bitmap yields zero means.
    EXPECT_EQ(avg[0], 0.0);
    EXPECT_EQ(avg[2], 0.0);
}

TEST(WhiteBalanceMinMax, BytesAndWordsByPosition) {
    auto bmp = Image24(3, 1, {Px(10, 200, 7), Px(20, 100, 9), Px(15, 150, 8)});
    TIEChannelLimits lo, hi;
    IEGetMinMax(*bmp, lo, hi);
    // For 24-bit, limits follow byte order: blue, green, red.
    EXPECT_EQ(lo, (TIEChannelLimits{7, 100, 10}));
    EXPECT_EQ(hi, (TIEChannelLimits{9, 200, 20}));

    TIEBitmap w(2, 1, ie48RGB);
    w.Pixels_ie48RGB(0, 0) = TRGB48{1000, 2000, 3000};
    w.Pixels_ie48RGB(1, 0) = TRGB48{60000, 5, 3001};
    IEGetMinMax(w, lo, hi);
    EXPECT_EQ(lo, (TIEChannelLimits{1000, 5, 3000})); // index 0 is the r word
    EXPECT_EQ(hi, (TIEChannelLimits{60000, 2000, 3001}));

    TIEBitmap g(2, 2, ie8g);
    IEGetMinMax(g, lo, hi);
    // Other formats leave the starting limits: 65535 for each minimum and 0 for each maximum.
    EXPECT_EQ(lo, (TIEChannelLimits{65535, 65535, 65535}));
    EXPECT_EQ(hi, (TIEChannelLimits{0, 0, 0}));
}

// ---- Near-white pixels ----

TEST(WhiteBalanceAutoWhite, RemovedHueBandsAreClosed) {
    struct Case { double h; bool removed; } cases[] = {
        {0.0, false}, {0.0099, false}, {0.01, true}, {0.04, true}, {0.0401, false}, {0.3499, false},
        {0.35, true}, {0.5, true}, {0.5001, false}, {0.5699, false}, {0.57, true}, {0.59, true}, {0.5901, false},
        {0.9, false}};
    for (const Case& c : cases) EXPECT_EQ(IEWhiteBalance_ToRemove(c.h), c.removed) << c.h;
}

TEST(WhiteBalanceAutoWhite, AverageWhitesMatchesFullTranscription) {
    // Light noise: many pixels sit around lightness 0.7 and saturation 0.3.
    auto bmp = std::make_unique<TIEBitmap>(97, 61, ie24RGB);
    testimg::Rng rng(99);
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97; ++x) bmp->Pixels_ie24RGB(x, y) = Px(rng.Int(150, 255), rng.Int(150, 255), rng.Int(150, 255));
    // and every grey and every pair around the lightness limit (max + min 355..359)
    auto edge = std::make_unique<TIEBitmap>(256, 8, ie24RGB);
    for (int x = 0; x < 256; ++x)
        for (int k = 0; k < 8; ++k) {
            // Each column pairs a maximum hi and a minimum lo with hi + lo = sum, putting
            // lightness (hi + lo) / 510 near 0.7; when no valid pair exists, the column falls back
            // to grey x.
            const int sum = 353 + k, hi = std::min(255, std::max(x, sum - x)), lo = sum - hi;
            edge->Pixels_ie24RGB(x, k) = lo >= 0 && lo <= hi ? Px(hi, (hi + lo) / 2, lo) : Px(x, x, x);
        }
    // and pairs around the saturation limit: (hi - lo) near 0.3 (510 - hi - lo), hue 0
    auto sat = std::make_unique<TIEBitmap>(153, 3, ie24RGB);
    for (int sum = 357; sum < 510; ++sum)
        for (int k = 0; k < 3; ++k) {
            // d is placed around 0.3 x (510 - sum), the saturation limit for light pixels: for sum
            // 400 it runs 32, 33, 34 around 33.
            const int d = std::max(0, (3 * (510 - sum)) / 10 - 1 + k);
            const int hi = std::min(255, (sum + d) / 2), lo = std::max(0, sum - hi);
            sat->Pixels_ie24RGB(sum - 357, k) = Px(hi, lo, lo);
        }
    // and the light noise over a million pixels (odd sizes), summed in bands of rows
    auto large = std::make_unique<TIEBitmap>(1031, 1019, ie24RGB);
    for (int y = 0; y < large->Height(); ++y)
        for (int x = 0; x < large->Width(); ++x)
            large->Pixels_ie24RGB(x, y) = Px(rng.Int(150, 255), rng.Int(150, 255), rng.Int(150, 255));
    for (TIEBitmap* b : {bmp.get(), edge.get(), sat.get(), large.get()}) {
        const TIEChannelFactors want = RefWhites(*b);
        for (int threads : {1, 8}) {
            const TIEThreadCount pin(threads);
            TIEChannelFactors got;
            IEGetAverageWhites(*b, got);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[c], want[c]) << c << " threads " << threads;
        }
    }
}

TEST(WhiteBalanceAutoWhite, LightPixelOfRemovedHueNeverCounts) {
    // (200, 192, 190): hue 2 / 10 / 6 = 0.033 lies in 0.01..0.04; (200, 190, 190) has hue 0.
    auto bmp = Image24(2, 1, {Px(200, 192, 190), Px(200, 190, 190)});
    TIEChannelFactors avg;
    IEGetAverageWhites(*bmp, avg);
    // Only the second pixel counts, giving blue 190, green 190 and red 200.
    EXPECT_EQ(avg, (TIEChannelFactors{190, 190, 200}));
    auto only = Image24(1, 1, {Px(200, 192, 190)});
    IEGetAverageWhites(*only, avg);
    EXPECT_EQ(avg, (TIEChannelFactors{255, 255, 255}));
}

TEST(WhiteBalanceAutoWhite, ScalesTheNearWhiteMeanToWhite) {
    // Only the first pixel is near-white (hue 0.083, saturation 0.18, lightness 0.78), so the
    // factors are 255/190, 255/200, 255/210 (b, g, r). 210 * (255 / 210) is 254.99999999999997
    // and truncates to 254: automatic white tops out at 254 for such channels.
    auto bmp = Image24(2, 1, {Px(210, 200, 190), Px(100, 50, 20)});
    IEWhiteBalance_2(*bmp, None, nullptr);
    EXPECT_EQ(At(*bmp, 0, 0), Px(254, 254, 255));
    // The second pixel uses the same factors, each product truncated.
    EXPECT_EQ(At(*bmp, 1, 0), Px(static_cast<int>(100 * (255.0 / 210)), static_cast<int>(50 * (255.0 / 200)),
                                 static_cast<int>(20 * (255.0 / 190))));
}

TEST(WhiteBalanceAutoWhite, NoNearWhitePixelLeavesTheImage) {
    auto bmp = Image24(3, 2, {Px(10, 20, 30), Px(200, 100, 0), Px(0, 0, 0), Px(128, 128, 128)});
    TIEBitmap before;
    before.Assign(*bmp);
    // With no near-white pixel, the fallback of 255 per channel is expected to leave every value
    // as it was.
    IEWhiteBalance_2(*bmp, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*bmp, before), "");
}

// ---- Grey world ----

TEST(WhiteBalanceGrayWorld, ZeroChannelStaysAndOthersMeetTheLargestMean) {
    auto bmp = Image24(2, 1, {Px(100, 40, 0), Px(100, 60, 0)});
    // Means are red 100, green 50 and blue 0: green doubles to meet red, and the zero blue channel
    // stays at 0.
    IEWhiteBalance_grayworld(*bmp, None, nullptr);
    EXPECT_EQ(At(*bmp, 0, 0), Px(100, 80, 0));
    EXPECT_EQ(At(*bmp, 1, 0), Px(100, 120, 0));
}

TEST(WhiteBalanceGrayWorld, BlackImageUnchanged) {
    auto bmp = Image24(2, 2, {Px(0, 0, 0)});
    IEWhiteBalance_grayworld(*bmp, None, nullptr);
    EXPECT_EQ(At(*bmp, 1, 1), Px(0, 0, 0));
}

// ---- White at a point ----

TEST(WhiteBalanceWhiteAt, ScalesThePointToTheMaxima) {
    auto bmp = Image24(2, 1, {Px(100, 200, 50), Px(200, 100, 100)});
    IEWhiteBalance_3(*bmp, 0, 0, None, nullptr); // factors 200/100, 200/200, 100/50
    EXPECT_EQ(At(*bmp, 0, 0), Px(200, 200, 100));
    // 200 x 2 clamps to 255; green x 1 stays 100; blue 100 x 2 = 200.
    EXPECT_EQ(At(*bmp, 1, 0), Px(255, 100, 200));
}

TEST(WhiteBalanceWhiteAt, ZeroChannelDividesByOne) {
    auto bmp = Image24(2, 1, {Px(0, 10, 10), Px(3, 10, 10)});
    // Factor 3 = maximum red 3 divided by 1, since the point's red is 0: 3 x 3 = 9, and 0 stays 0.
    IEWhiteBalance_3(*bmp, 0, 0, None, nullptr); // red factor 3 / 1
    EXPECT_EQ(At(*bmp, 0, 0).r, 0);
    EXPECT_EQ(At(*bmp, 1, 0).r, 9);
}

TEST(WhiteBalanceWhiteAt, PointOutsideChangesNothing) {
    // Every point outside the image, including the extreme ints, leaves the image unchanged.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 1}, {INT32_MAX, INT32_MIN}}) {
        auto bmp = Image24(2, 1, {Px(100, 200, 50), Px(200, 100, 100)});
        IEWhiteBalance_3(*bmp, x, y, None, nullptr);
        EXPECT_EQ(At(*bmp, 0, 0), Px(100, 200, 50)) << x << "," << y;
    }
}

// ---- Gain and offset ----

TEST(GainOffset, SpansAndTheirTopValue) {
    // (255.0 / span) * span falls just short of 255 for these spans, so the top maps to 254.
    struct Case { int lo, hi, top; } cases[] = {
        {10, 200, 255}, {10, 35, 254}, {0, 29, 254}, {0, 50, 254}, {0, 53, 254}, {0, 58, 254}, {0, 91, 254},
        {0, 93, 254}, {0, 100, 254}, {0, 255, 255}, {3, 4, 255}};
    for (const Case& c : cases) {
        // Green and blue already span 0..255, so only red is stretched.
        auto bmp = Image24(2, 1, {Px(c.lo, 0, 0), Px(c.hi, 255, 255)});
        IEAdjustGainOffset(*bmp, None, nullptr);
        EXPECT_EQ(At(*bmp, 0, 0).r, 0) << c.lo << ".." << c.hi;
        EXPECT_EQ(At(*bmp, 1, 0).r, c.top) << c.lo << ".." << c.hi;
    }
}

TEST(GainOffset, EveryValueIsTruncOfGainTimesOffset) {
    auto bmp = testimg::PhotoLike(40, 30);
    TIEChannelLimits lo, hi;
    IEGetMinMax(*bmp, lo, hi);
    TIEBitmap before;
    before.Assign(*bmp);
    IEAdjustGainOffset(*bmp, None, nullptr);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Byte index c of the scan line lines up with index c of the limits read above.
            const uint8_t* s = before.ScanLine(y) + x * 3;
            const uint8_t* d = bmp->ScanLine(y) + x * 3;
            for (int c = 0; c < 3; ++c) {
                const double gain = 255.0 / (hi[c] - lo[c]);
                ASSERT_EQ(d[c], static_cast<int>(gain * (s[c] - lo[c]))) << x << "," << y << " c" << c;
            }
        }
}

TEST(GainOffset, SixteenBitChannelsStretchOnTheirOwn) {
    TIEBitmap w(2, 1, ie48RGB);
    // Each channel is stretched on its own range, even the 10-wide blue 30000..30010.
    w.Pixels_ie48RGB(0, 0) = TRGB48{1000, 0, 30000};
    w.Pixels_ie48RGB(1, 0) = TRGB48{2000, 65535, 30010};
    IEAdjustGainOffset(w, None, nullptr);
    EXPECT_EQ(w.Pixels_ie48RGB(0, 0), (TRGB48{0, 0, 0}));
    EXPECT_EQ(w.Pixels_ie48RGB(1, 0), (TRGB48{65535, 65535, 65535}));
}

TEST(GainOffset, FlatChannelStays) {
    auto bmp = Image24(2, 1, {Px(77, 10, 0), Px(77, 20, 0)});
    IEAdjustGainOffset(*bmp, None, nullptr);
    // Red has no span (77..77) and stays, while green 10..20 stretches to 0 and 255.
    EXPECT_EQ(At(*bmp, 0, 0), Px(77, 0, 0));
    EXPECT_EQ(At(*bmp, 1, 0), Px(77, 255, 0));
}

TEST(GainOffset, ProgressFormula) {
    auto bmp = testimg::Noise(2, 50);
    EventLog log;
    IEAdjustGainOffset(*bmp, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 50u);
    // Same rule as for the coefficients: 2 x 29 = 58.
    EXPECT_EQ(log.progress[29], 58);
}

// ---- The operations in their frame ----

TEST(WhiteBalanceOps, CoefArgumentsScaleTheirOwnChannel) {
    ViewFixture f(Image24(1, 1, {Px(100, 100, 100)}));
    // The operation takes red, green and blue in that order: its first argument doubles red,
    // unlike the routine, whose index 0 is blue.
    f.Proc().WhiteBalance_coef(2.0, 1.0, 0.5);
    EXPECT_EQ(At(f.Bitmap(), 0, 0), Px(200, 100, 50));
    EXPECT_EQ(f.Proc().UndoCount(), 1);
    EXPECT_EQ(f.Proc().UndoCaptions(0), "White Balance");
}

TEST(WhiteBalanceOps, WhiteAtIsRelativeToTheSelectionBox) {
    // 4 x 1 image, selection columns 2..3: the box copy is (50,100,200), (100,100,100);
    // point (0, 0) of the copy is image pixel 2.
    ViewFixture f(Image24(4, 1, {Px(10, 10, 10), Px(250, 250, 250), Px(50, 100, 200), Px(100, 100, 100)}));
    f.view.SelectRect(2, 0, 3, 0);
    f.Proc().WhiteBalance_WhiteAt(0, 0);
    // Pixels outside the selection box are left untouched.
    EXPECT_EQ(At(f.Bitmap(), 0, 0), Px(10, 10, 10));
    EXPECT_EQ(At(f.Bitmap(), 1, 0), Px(250, 250, 250));
    EXPECT_EQ(At(f.Bitmap(), 2, 0), Px(100, 100, 200)); // factors 100/50, 100/100, 200/200
    EXPECT_EQ(At(f.Bitmap(), 3, 0), Px(200, 100, 100));
}

TEST(WhiteBalanceOps, EightBitGreyIsConvertedAndUndone) {
    auto g = std::make_unique<TIEBitmap>(3, 2, ie8g);
    g->Pixels_ie8(0, 0) = 100;
    ViewFixture f(std::move(g));
    EventLog log;
    log.Hook(f.Proc());
    // With the default automatic conversion, 8-bit grey is turned into 24-bit for the operation;
    // undo restores the grey format.
    f.Proc().WhiteBalance_GrayWorld();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(log.finished, 1);
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back(), 100);
    f.Proc().Undo();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie8g);
}

TEST(WhiteBalanceOps, RefusedFormatDoesNothingButKeepsTheUndoStep) {
    auto g = std::make_unique<TIEBitmap>(3, 2, ie8g);
    ViewFixture f(std::move(g));
    // With conversion off, the operation refuses the format: no progress, no finished event, but
    // the undo step is still recorded.
    f.Proc().AutoConvertFormat = false;
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().AdjustGainOffset();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie8g);
    EXPECT_EQ(log.finished, 0);
    EXPECT_TRUE(log.progress.empty());
    EXPECT_EQ(f.Proc().UndoCount(), 1);
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Adjust Gain Offset");
}

TEST(WhiteBalanceOps, NoBitmapRaises) {
    TPictorView view;
    view.Layers(0)->SetBitmap(nullptr);
    // A view whose layer has no bitmap raises, and so does a processor with no view at all.
    EXPECT_THROW(view.Proc().WhiteBalance_AutoWhite(), EIEException);
    TPictorProc lone;
    EXPECT_THROW(lone.WhiteBalance_coef(1, 1, 1), EIEException);
}

TEST(WhiteBalanceOps, GainOffsetOn48Bit) {
    auto w = std::make_unique<TIEBitmap>(2, 1, ie48RGB);
    w->Pixels_ie48RGB(0, 0) = TRGB48{100, 200, 300};
    w->Pixels_ie48RGB(1, 0) = TRGB48{200, 400, 600};
    ViewFixture f(std::move(w));
    f.Proc().AdjustGainOffset();
    // 48-bit is processed as is, without conversion, and the largest values stretch to 65535.
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie48RGB);
    EXPECT_EQ(f.Bitmap().Pixels_ie48RGB(1, 0), (TRGB48{65535, 65535, 65535}));
}
