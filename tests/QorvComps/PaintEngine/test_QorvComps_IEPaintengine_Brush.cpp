// Brush and opacity tables: the builders (one pixel, radius 1, a hard disc at feather 0, the
// dithered round brush against a plain transcription, brush bitmaps), the per-segment rebuild
// and its cache (kept across strokes while the fixed brush stays), the opacity tables,
// selectivity and pressure without a tablet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "StrokeHarness.h"
#include "platform/pictor/PictorProcCore.h"

using namespace qorvcomps;
using pehar::ProbeHarness;

namespace {

// The round brush written out plainly from its definition, with the same generator the engine
// uses (a Mersenne twister re-seeded from the clock's tick before each row, 24 bits a draw).
tpebrusharray PlainRoundBrush(int a, uint32_t step, uint32_t radius, uint8_t transparence, bool continuous,
                              bool ignoreSession, uint32_t feather, uint32_t gradation, uint32_t dithering,
                              uint32_t tick) {
    const double e = std::max(0.0, 1.0 - std::fabs(double(step) / (double(radius) + 0.05) - 0.3));
    const float g = float(transparence) / 255.0f;
    const float C = continuous ? 1.0f : 0.0f;
    const float f = ignoreSession ? float((1.0f - C) * 0.3f + g * g * 1.7f + e * 0.7 + 0.5f)
                                  : float((1.0f - C) * 0.3f + g * g + e * 0.3 + 0.5f);
    tpebrusharray out(size_t(2 * a), std::vector<uint8_t>(size_t(2 * a), 0));
    const double mx = std::max(feather / 100.0, 0.001);
    const float h = float(a) / 15.0f;
    std::mt19937 gen;
    for (int i = 0; i < 2 * a; ++i) {
        gen.seed(tick);
        for (int j = 0; j < 2 * a; ++j) {
            const float r1 = float(double(gen() >> 8) / 16777216.0);
            const float r2 = float(double(gen() >> 8) / 16777216.0);
            const float r3 = float(double(gen() >> 8) / 16777216.0);
            const float sgn = r3 > 0.5f ? 1.0f : -1.0f;
            const double t = std::sqrt(double((i - a) * (i - a) + (j - a) * (j - a))) / a;
            const float w = float(std::max(0.0, (float(dithering) / 100.0f + 0.01f) * float(feather) / 100.0f * (1.0 - t)));
            const float A = float(std::max(0.0, f - t));
            const float oi = sgn * r1 * w * h * A * A, oj = sgn * r2 * w * h * A * A;
            const float D = std::clamp(float(i - a) + oi, -float(a), float(a));
            const float E = std::clamp(float(j - a) + oj, -float(a), float(a));
            const double G = std::max(0.001, std::sqrt(double(D) * D + double(E) * E) / a);
            double v = 0;
            if (G > 1.0 - mx) v = std::min(1.0, std::pow((G - (1.0 - mx)) / mx, 1.0 / (gradation * 2.0 / 100.0 + 1.0)));
            out[size_t(i)][size_t(j)] = uint8_t(std::nearbyint(v * 255.0));
        }
    }
    return out;
}

} // namespace

TEST(PaintEngineBrush, RadiusZeroIsOnePixelAndRadiusOneTwoByTwo) {
    ProbeHarness h;
    h.e().Params_Paint()->SetRadius(0);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, (tpebrusharray{{0}}));
    EXPECT_EQ(h.e().fpeBrushStatus.PaintRadius, 0);
    h.e().DabAt(4, 5);
    int cleared = 0;
    for (int y = 0; y < h.layer().Height(); ++y)
        for (int x = 0; x < h.layer().Width(); ++x) cleared += h.alpha(x, y) == 0;
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(h.alpha(4, 5), 0);

    h.e().Params_Paint()->SetRadius(1);
    h.e().Params_Paint()->SetFeather(20);
    ASSERT_TRUE(h.e().Begin());
    // Left column feather / 100 * 255, right column the rest.
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, (tpebrusharray{{51, 204}, {51, 204}}));
}

TEST(PaintEngineBrush, FeatherZeroIsAHardDisc) {
    ProbeHarness h(30, 30);
    h.e().Params_Paint()->SetRadius(10);
    h.e().Params_Paint()->SetFeather(0);
    h.e().Params_Paint()->SetDithering(100); // no effect without feather
    ASSERT_TRUE(h.e().Begin());
    const auto& b = h.e().fpeBrushStatus.BrushArray;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            EXPECT_EQ(b[size_t(i)][size_t(j)], (i - 10) * (i - 10) + (j - 10) * (j - 10) < 100 ? 0 : 255) << i << "," << j;
}

TEST(PaintEngineBrush, RoundBrushMatchesThePlainTranscription) {
    struct Case {
        uint32_t radius, step, feather, gradation, dithering;
        uint8_t transparence;
        bool continuous;
        tPeSessionMode session;
    };
    const Case cases[] = {{2, 10, 20, 50, 100, 0, false, sm_KeepSessionMemory_UntilNext},
                          {7, 3, 100, 0, 0, 90, true, sm_IgnoreSessionMemory},
                          {13, 10, 55, 100, 40, 255, false, sm_KeepSessionMemory_UntilManualReset},
                          {40, 1, 80, 30, 100, 10, false, sm_IgnoreSessionMemory}};
    for (const Case& c : cases) {
        ProbeHarness h(90, 90);
        auto& p = *h.e().Params_Paint();
        p.SetRadius(c.radius);
        p.Step = c.step;
        p.SetFeather(c.feather);
        p.SetGradation(c.gradation);
        p.SetDithering(c.dithering);
        p.SetTransp(c.transparence);
        p.ContinuousPainting = c.continuous;
        p.SetSessionMode(c.session);
        ASSERT_TRUE(h.e().Begin());
        const tpebrusharray want =
            PlainRoundBrush(int(c.radius), c.step, c.radius, c.transparence, c.continuous,
                            c.session == sm_IgnoreSessionMemory, c.feather, c.gradation, c.dithering, rtl::GetTickCount());
        EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, want) << c.radius;
        EXPECT_EQ(h.e().fpeBrushStatus.BrushArray_Fixed, want) << c.radius;
        // Another tick gives another scatter, yet the same clock replays the same brush.
        if (c.dithering > 0 && c.feather > 0 && c.radius > 2) {
            rtl::AdvanceManualClock(1);
            ASSERT_TRUE(h.e().Begin());
            EXPECT_NE(h.e().fpeBrushStatus.BrushArray, want) << c.radius;
        }
    }
}

TEST(PaintEngineBrush, BrushBitmapsAreReadAsGreyAndNeverScaled) {
    ProbeHarness h;
    pictor::TIEBitmap small(3, 2, pictor::ie24RGB);
    small.Pixels_ie24RGB(0, 0) = pictor::TRGB{30, 60, 90};   // (30 + 60 + 90) div 3 = 60
    small.Pixels_ie24RGB(2, 1) = pictor::TRGB{255, 255, 254}; // 254
    h.e().Params_Paint()->Setbrushbitmap(&small);
    h.e().Params_Paint()->SetRadius(2);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray,
              (tpebrusharray{{60, 0, 0, 0}, {0, 0, 254, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
    // Another format goes through a 24-bit copy of it.
    pictor::TIEBitmap grey(4, 4, pictor::ie8g);
    grey.Fill(90);
    h.e().Params_Paint()->Setbrushbitmap(&grey);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, tpebrusharray(4, std::vector<uint8_t>(4, 90)));
}

namespace {

// The rebuild at radius r written out from its definition: the fixed brush as a grey bitmap,
// taken to 24 bits, resampled fast-linear to 2r x 2r, read back as the mean of its channels.
tpebrusharray PlainRebuild(const tpebrusharray& fixed, int r) {
    const int n = int(fixed.size());
    pictor::TIEBitmap grey(n, n, pictor::ie8g);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) grey.ScanLine(i)[j] = fixed[size_t(i)][size_t(j)];
    grey.ConvertTo(pictor::ie24RGB);
    pictor::TPictorProcCore proc;
    proc.SetAttachedIEBitmap(&grey);
    pictor::TIEBitmap sized;
    proc.ResampleTo(sized, 2 * r, 2 * r, pictor::rfFastLinear);
    tpebrusharray out(size_t(2 * r), std::vector<uint8_t>(size_t(2 * r), 0));
    for (int i = 0; i < 2 * r; ++i)
        for (int j = 0; j < 2 * r; ++j) {
            const uint8_t* p = sized.ScanLine(i) + 3 * j;
            out[size_t(i)][size_t(j)] = uint8_t((p[0] + p[1] + p[2]) / 3);
        }
    return out;
}

} // namespace

TEST(PaintEngineBrush, RebuildHalvesOddRadiiAndIsCachedBitForBit) {
    struct Case {
        uint32_t radius, feather, dithering;
        int rebuilt;
    };
    // Even radii take the fixed brush as it stands (the same size), odd ones resample; a dithered
    // soft brush has cells of every value, 400 is the largest brush.
    for (const Case c : {Case{1, 50, 0, 0}, Case{5, 50, 0, 4}, Case{10, 50, 0, 10}, Case{33, 50, 0, 32},
                         Case{34, 80, 60, 34}, Case{61, 100, 90, 60}, Case{400, 70, 40, 400}}) {
        ProbeHarness h(80, 80);
        h.e().Params_Paint()->SetRadius(c.radius);
        h.e().Params_Paint()->SetFeather(c.feather);
        h.e().Params_Paint()->SetDithering(c.dithering);
        ASSERT_TRUE(h.e().Begin());
        const tpebrusharray fixed = h.e().fpeBrushStatus.BrushArray_Fixed;
        h.e().Brush_CalculateNew(true, false);
        EXPECT_EQ(h.e().fpeBrushStatus.PaintRadius, c.rebuilt) << c.radius;
        const size_t side = c.rebuilt == 0 ? 1 : size_t(2 * c.rebuilt);
        ASSERT_EQ(h.e().fpeBrushStatus.BrushArray.size(), side) << c.radius;
        ASSERT_EQ(h.e().pBrush.size(), side);
        const tpebrusharray first = h.e().fpeBrushStatus.BrushArray;
        if (c.rebuilt > 0) {
            EXPECT_EQ(first, PlainRebuild(fixed, c.rebuilt)) << c.radius;
        }
        h.e().Brush_CalculateNew(true, false); // from the cache
        EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, first) << c.radius;
        h.e().fRebuildCache.clear(); // and built afresh
        h.e().Brush_CalculateNew(true, false);
        EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, first) << c.radius;
    }
}

TEST(PaintEngineBrush, RebuiltBrushesServeTheNextStrokeOnlyWhileTheFixedBrushStays) {
    ProbeHarness h(80, 80);
    auto& p = *h.e().Params_Paint();
    p.SetRadius(33);
    p.SetFeather(60);
    p.SetDithering(0);
    ASSERT_TRUE(h.e().Begin());
    h.e().Brush_CalculateNew(true, false);
    const tpebrusharray rebuilt = h.e().fpeBrushStatus.BrushArray;
    // The same brush again: the rebuild at 32 is still there and still right.
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().fRebuildCache.count(32), 1u);
    h.e().Brush_CalculateNew(true, false);
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, rebuilt);
    // A softer brush of the same radius: a stale rebuild would paint the old edge.
    p.SetFeather(100);
    ASSERT_TRUE(h.e().Begin());
    const tpebrusharray fixed = h.e().fpeBrushStatus.BrushArray_Fixed;
    h.e().Brush_CalculateNew(true, false);
    EXPECT_NE(h.e().fpeBrushStatus.BrushArray, rebuilt);
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, PlainRebuild(fixed, 32));
    // A dithered brush scatters anew at another tick: each stroke rebuilds its own.
    p.SetDithering(80);
    ASSERT_TRUE(h.e().Begin());
    h.e().Brush_CalculateNew(true, false);
    const tpebrusharray dithered = h.e().fpeBrushStatus.BrushArray;
    rtl::AdvanceManualClock(1);
    ASSERT_TRUE(h.e().Begin());
    const tpebrusharray fixed2 = h.e().fpeBrushStatus.BrushArray_Fixed;
    h.e().Brush_CalculateNew(true, false);
    EXPECT_NE(h.e().fpeBrushStatus.BrushArray, dithered);
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray, PlainRebuild(fixed2, 32));
}

TEST(PaintEngineBrush, ATurnedOnePixelBrushStaysOnePixel) {
    ProbeHarness h;
    h.e().Params_Paint()->SetRadius(0);
    ASSERT_TRUE(h.e().Begin());
    auto& co = h.e().fpeCoords;
    // Moving right turns it a quarter: still one cell, whose half side is 0.
    co.mem1x = 0, co.mem1y = 0, co.memx = 5, co.memy = 0;
    h.e().Brush_CalculateNew(false, true);
    EXPECT_EQ(h.e().fpeBrushStatus.PaintRadius, 0);
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray.size(), 1u);
    // A turned larger brush keeps a square of cells the dab rectangle matches.
    h.e().Params_Paint()->SetRadius(6);
    ASSERT_TRUE(h.e().Begin());
    co.mem1x = 0, co.mem1y = 0, co.memx = 3, co.memy = 5;
    h.e().Brush_CalculateNew(false, true);
    const int r = h.e().fpeBrushStatus.PaintRadius;
    EXPECT_GT(r, 0);
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray.size(), size_t(2 * r));
    EXPECT_EQ(h.e().fpeBrushStatus.BrushArray[0].size(), size_t(2 * r));
}

TEST(PaintEngineBrush, OpacityTables) {
    ProbeHarness h;
    h.e().Params_Paint()->SetTransp(255);
    ASSERT_TRUE(h.e().Begin());
    for (int t = 0; t < 256; ++t) EXPECT_EQ(h.e().TranspTable[size_t(t)], 255);
    h.e().Params_Paint()->SetTransp(100);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().TranspTable[0], 100);   // 255 - 255 * 155 div 255
    EXPECT_EQ(h.e().TranspTable[128], 178); // 255 - 127 * 155 div 255 = 255 - 77
    EXPECT_EQ(h.e().TranspTable[255], 255);
    for (const bool buffered : {false, true}) {
        h.e().Params_Paint()->SetSessionMode(buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
        ASSERT_TRUE(h.e().Begin());
        for (int t = 0; t < 256; ++t)
            for (int c = 0; c < 256; ++c) {
                const double p = c == 255 ? 0.0 : std::pow((255.0 - c) / 25000.0, c * 0.6 / 255.0 + 0.45);
                const int v = std::min(255, int(std::nearbyint((p + 1.0) * t)));
                const int paint = buffered ? v : int(std::nearbyint(v * 0.88 + t * 0.12));
                const int blend = buffered ? std::max(0, 2 * t - v) : std::max(0, 2 * t - int(std::nearbyint(v * 0.78 + t * 0.22)));
                ASSERT_EQ(h.e().PaintToAlphaTable[size_t(t * 256 + c)], paint) << t << "," << c;
                ASSERT_EQ(h.e().BlendToAlphaTable[size_t(t * 256 + c)], blend) << t << "," << c;
            }
        // Full alpha leaves the transparency; low alpha raises it a little.
        EXPECT_EQ(h.e().PaintToAlphaTable[size_t(200 * 256 + 255)], 200);
        EXPECT_GT(h.e().PaintToAlphaTable[size_t(200 * 256 + 0)], 200);
    }
}

TEST(PaintEngineBrush, SelectivityWeakensByColourDistance) {
    ProbeHarness h(20, 20);
    auto& layer = h.layer();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) layer.Pixels_ie24RGB(x, y) = pictor::TRGB{100, 100, 100};
    layer.Pixels_ie24RGB(15, 2) = pictor::TRGB{105, 100, 100}; // 5 off
    layer.Pixels_ie24RGB(16, 2) = pictor::TRGB{100, 100, 150}; // 50 off
    h.e().Params_Paint()->Selective = true;
    h.e().Params_Paint()->SetSelTolerance(20);
    h.e().Params_Paint()->SetRadius(4);
    vcl::Mouse->SetCursorPos(h.view->ClientToScreen(rtl::Point(5, 5)));
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().fpeUtils.AverageBGRA, (TbeBGRAbytearray{100, 100, 100, 0}));
    EXPECT_EQ(h.e().GetNewTranspbySelectivity(40, 3 * 3, 3), 40);   // same colour: s = 1
    EXPECT_EQ(h.e().GetNewTranspbySelectivity(40, 15 * 3, 2), 94);  // s = 0.75: 63.75 + 30
    EXPECT_EQ(h.e().GetNewTranspbySelectivity(0, 16 * 3, 2), 255);  // beyond the tolerance
    h.e().Params_Paint()->SetSelTolerance(0);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().GetNewTranspbySelectivity(40, 3 * 3, 3), 40);
    EXPECT_EQ(h.e().GetNewTranspbySelectivity(40, 15 * 3, 2), 255);
}

TEST(PaintEngineBrush, NoTabletMeansFullPressure) {
    ProbeHarness h;
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().GetTabletPressure(), 255);
    h.e().PArams_Tablet()->SetTablet_PressureSensitive(false);
    ASSERT_TRUE(h.e().Begin());
    EXPECT_EQ(h.e().GetTabletPressure(), 255);
}
