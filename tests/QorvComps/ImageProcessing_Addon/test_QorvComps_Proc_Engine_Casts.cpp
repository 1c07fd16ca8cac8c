/*
 * Tests the engine's histogram, colour-cast estimates, automatic colour and colour balance against
 * plain per-pixel transcriptions written in this file. Helpers build uniform bitmaps and seeded,
 * nearly neutral bitmaps. ReferenceLimits recounts the histogram limits straight from the pixels,
 * and ReferenceCasts builds on them to recompute the shadow, midtone and highlight estimates one
 * pixel at a time. Many cases run with one and with eight threads, so work split into bands must
 * give exactly the single-pass result. Automatic colour is checked against Exec_ColorBalance fed
 * with amounts derived from GetAutoColorCasts_SMH, and colour balance against lookups from
 * BuildColorBalanceLUT.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "platform/pictor/IEParallel.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"
#include "EngineTestSupport.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using testimg::CompareBitmaps;

namespace {

using testimg::Clone;

using enginetest::ProgressLog;

// Rectangles here are inclusive on both ends (every loop below runs with <=), so the last column
// and row are width - 1 and height - 1; a 200 x 150 bitmap gives (0, 0, 199, 149).
TRect Whole(const TIEBitmap& b) { return rtl::Rect(0, 0, b.Width() - 1, b.Height() - 1); }

// Bytes are stored blue, green, red. The fourth byte of a 32-bit pixel is left as it was, so
// callers can set alpha separately.
void SetBGR(TIEBitmap& b, int x, int y, int blue, int green, int red) {
    // Every format other than ie32RGB is addressed as 3 bytes per pixel.
    const int bpp = b.PixelFormat() == pictor::ie32RGB ? 4 : 3;
    uint8_t* p = b.ScanLine(y) + x * bpp;
    p[0] = static_cast<uint8_t>(blue);
    p[1] = static_cast<uint8_t>(green);
    p[2] = static_cast<uint8_t>(red);
}

// Fills every pixel with one colour. With ie32RGB the alpha byte keeps whatever the constructor
// left there.
std::unique_ptr<TIEBitmap> Uniform(int w, int h, int blue, int green, int red,
                                   pictor::TIEPixelFormat f = pictor::ie24RGB) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetBGR(*b, x, y, blue, green, red);
    return b;
}

// Nearly neutral pixels (a small random cast around a grey ramp) with a global tint, so that
// many pixels of every zone take part in the estimates.
// With mixed, every other row carries a strong red cast, which raises the cast strength while the
// other rows stay nearly neutral. With sparse, below the first third of the rows only about one
// pixel in 3000 is nearly neutral and the others carry a cast far beyond any tolerance, so that
// some zones of a band see only a few pixels.
std::unique_ptr<TIEBitmap> NearlyNeutral(int w, int h, uint32_t seed, pictor::TIEPixelFormat f = pictor::ie24RGB,
                                         bool mixed = false, bool sparse = false) {
    // The generator is built from the seed, so a given seed reproduces the same bitmap for the
    // engine and for the reference.
    testimg::Rng rng(seed);
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A horizontal ramp over 0..255 that shifts 7 levels per row and wraps at 256. For w =
            // 300, x = 299 and y = 1: 299 * 255 / 299 = 255, plus 7 gives 262, and 262 % 256 = 6.
            // The max with 1 keeps a one-pixel-wide bitmap from dividing by zero.
            const int base = (x * 255 / std::max(w - 1, 1) + y * 7) % 256;
            // Each channel adds its tint and a jitter in -6..6, then is clamped to a byte. The
            // tints -3, +1 and +4 (blue, green, red) give a slight red-leaning cast; mixed rows
            // use +60 for red instead.
            auto ch = [&](int tint) { return std::clamp(base + tint + rng.Int(-6, 6), 0, 255); };
            // From row h / 3 on, a draw of 0..2999 must hit 0 (about 1 in 3000) to keep the nearly
            // neutral pixel. Every other pixel there gets the fixed strong red (20, 30, 230).
            if (sparse && y >= h / 3 && rng.Int(0, 2999) != 0) SetBGR(*b, x, y, 20, 30, 230);
            else SetBGR(*b, x, y, ch(-3), ch(1), ch(mixed && y % 2 == 0 ? 60 : 4));
            // Random alpha in 32-bit bitmaps, so any result that read the fourth byte would differ
            // from the reference.
            if (f == pictor::ie32RGB) b->ScanLine(y)[x * 4 + 3] = static_cast<uint8_t>(rng.Int(0, 255));
        }
    return b;
}

// ---- Plain transcriptions ----

struct RefLimits {
    // Indexed like the engine arrays: 0..2 blue, green, red, 4 grey. Slot 3 is never written and
    // stays zero.
    std::array<int, 5> mn{}, mx{}, av{};
};

// The histogram limits straight from the pixels: grey weights 33/58/9, thresholds as Singles times
// the count, searches bounded by the mean.
RefLimits ReferenceLimits(const TIEBitmap& b, int x1, int y1, int x2, int y2) {
    // Slot 3 (alpha) is never filled. Counts are 64-bit so sums of level times count over a
    // million pixels cannot overflow.
    std::array<std::array<int64_t, 256>, 5> h{};
    // For 8-bit formats the byte itself goes into channel 0 and into grey, as the histogram test
    // expects.
    const bool eight = b.PixelFormat() == pictor::ie8g || b.PixelFormat() == pictor::ie8p;
    const int bpp = eight ? 1 : b.PixelFormat() == pictor::ie32RGB ? 4 : 3;
    int64_t n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            const uint8_t* p = b.ScanLine(y) + x * bpp;
            ++n;
            if (eight) {
                ++h[0][p[0]];
                ++h[4][p[0]];
                continue;
            }
            for (int k = 0; k < 3; ++k) ++h[static_cast<size_t>(k)][p[k]];
            // Weights 33/58/9 sum to 100, so the integer quotient never exceeds 255.
            ++h[4][static_cast<size_t>((33 * p[2] + 58 * p[1] + 9 * p[0]) / 100)];
        }
    // Half the width-plus-height sum is taken in integers before dividing by 1000. A 100 x 100
    // bitmap gives 0.1 and 300 x 200 gives 0.25.
    const float scale = static_cast<float>(((b.Width() + b.Height()) / 2) / 1000.0);
    auto thr = [&](double frac) {
        // The product scale * frac is rounded to float before being multiplied by the pixel count.
        // nearbyint under the default rounding mode sends halves to even, so the 1.5 of the
        // hundred-square test becomes 2.
        return static_cast<int64_t>(std::nearbyint(static_cast<double>(static_cast<float>(scale * frac)) * n));
    };
    RefLimits r;
    for (int c : {0, 1, 2, 4}) {
        const auto& hc = h[static_cast<size_t>(c)];
        int64_t sum = 0;
        for (int l = 0; l < 256; ++l) sum += l * hc[static_cast<size_t>(l)];
        // Truncating mean. The rectangle must hold at least one pixel or this divides by zero.
        // Channels use 0.0015 / 0.0004 of the scaled count as thresholds, grey 0.002 / 0.0008.
        const int mean = static_cast<int>(sum / n);
        r.av[static_cast<size_t>(c)] = mean;
        const int64_t tMin = c == 4 ? thr(0.002) : thr(0.0015), tMax = c == 4 ? thr(0.0008) : thr(0.0004);
        int l = 0;
        int64_t run = 0;
        while (l < mean && run < tMin) run += hc[static_cast<size_t>(l++)];
        r.mn[static_cast<size_t>(c)] = l;
        l = 255;
        run = 0;
        while (l > mean && run < tMax) run += hc[static_cast<size_t>(l--)];
        r.mx[static_cast<size_t>(c)] = l;
    }
    return r;
}

// The cast estimates pixel by pixel, the tolerance evaluated afresh for every pixel.
void ReferenceCasts(int guess, std::array<int, 3>& sh, std::array<int, 3>& mid, std::array<int, 3>& hi,
                    const TIEBitmap& b, int x1, int y1, int x2, int y2) {
    const RefLimits lim = ReferenceLimits(b, x1, y1, x2, y2);
    // Each channel's cast is its mean minus the other two means, halved; maxMean keeps the
    // largest. The low start lets any value win. For means B100 G110 R120, red gives (10 + 20) / 2
    // = 15, which is the maximum.
    int maxMean = -1000;
    for (int k = 0; k < 3; ++k)
        maxMean = std::max(maxMean, ((lim.av[k] - lim.av[(k + 1) % 3]) + (lim.av[k] - lim.av[(k + 2) % 3])) / 2);
    // Capped at 1. A maxMean of 15 gives 15 / 36 ≈ 0.417.
    const float strength = std::min(1.0f, static_cast<float>(maxMean / 36.0));
    // Starting estimates are 227 for highlights, 128 for midtones and 40 for shadows. The n arrays
    // count, per zone, how many passing pixels had each channel as the dominant one.
    std::array<int, 3> H{227, 227, 227}, M{128, 128, 128}, S{40, 40, 40}, nH{}, nM{}, nS{};
    const int bpp = b.PixelFormat() == pictor::ie32RGB ? 4 : 3;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            const uint8_t* p = b.ScanLine(y) + x * bpp;
            int cast[3];
            // The same cast formula per pixel. d picks the largest cast, with ties going to the
            // lower index.
            for (int k = 0; k < 3; ++k) cast[k] = ((p[k] - p[(k + 1) % 3]) + (p[k] - p[(k + 2) % 3])) / 2;
            const int d = cast[0] >= cast[1] && cast[0] >= cast[2] ? 0 : cast[1] >= cast[0] && cast[1] >= cast[2] ? 1 : 2;
            // Pixels without a positive dominant cast (exact greys, for example) change nothing.
            if (cast[d] <= 0) continue;
            // Zones by the plain mean of the three bytes: above 200 is highlight, below 80 is
            // shadow, otherwise midtone.
            const int g = (p[0] + p[1] + p[2]) / 3;
            float t;
            // Tolerance grows toward the extremes. With strength 1: g = 255 gives 36 * (1 + 1) =
            // 72, g = 0 gives 7.2 * 2 = 14.4, and g = 128 gives 5.4.
            if (g > 200) t = static_cast<float>(36 * static_cast<double>(strength) * ((g - 200) / 55.0 + 1));
            else if (g < 80) t = static_cast<float>(36 * 0.2 * strength * ((80 - g) / 80.0 + 1));
            else t = static_cast<float>(36 * 0.15 * strength * (std::abs(g - 128) * 2 / 128.0 + 1));
            // Scaled by guess as a percentage. Guess 0 makes every t zero, so no pixel passes and
            // the starting values stay.
            t = static_cast<float>(static_cast<double>(t) * guess / 100);
            if (!(t > cast[d])) continue;
            // Weight of the pixel in the blend: near 1 for a tiny cast, near 0 when the cast
            // approaches t. With t = 5.4 and cast 2, f ≈ 0.63.
            const float f = static_cast<float>(1 - cast[d] / static_cast<double>(t));
            auto& est = g > 200 ? H : g < 80 ? S : M;
            ++(g > 200 ? nH : g < 80 ? nS : nM)[static_cast<size_t>(d)];
            // Each passing pixel pulls the estimate toward itself and the result is rounded at
            // once, so the outcome depends on pixel order. The band-split engine must reproduce
            // this exact order.
            for (int k = 0; k < 3; ++k)
                est[static_cast<size_t>(k)] = static_cast<int>(
                    std::nearbyint((1 - static_cast<double>(f)) * est[static_cast<size_t>(k)] + static_cast<double>(f) * p[k]));
        }
    // Maxima are taken before the adjustment below, floored at 0, and used to rescale afterwards.
    const int maxS = std::max({0, S[0], S[1], S[2]}), maxH = std::max({0, H[0], H[1], H[2]});
    for (size_t k = 0; k < 3; ++k) {
        // lowF is the histogram minimum as a fraction of 255; highF is the distance of the maximum
        // from 255.
        const float lowF = std::min(1.0f, static_cast<float>(lim.mn[k] / 255.0));
        const float highF = std::min(1.0f, static_cast<float>((255 - lim.mx[k]) / 255.0));
        // The +1 keeps the division defined when no pixel of channel k passed.
        const double n = nS[k] + nH[k] + nM[k] + 1.0;
        // Shadows rise by up to lowF / 5 and highlights fall by up to highF / 5, less when many
        // passing pixels in that zone had this channel dominant.
        S[k] = static_cast<int>(std::nearbyint(S[k] * (1 + static_cast<double>(lowF) / 5 * (1 - nS[k] / n))));
        H[k] = static_cast<int>(std::nearbyint(H[k] * (1 - static_cast<double>(highF) / 5 * (1 - nH[k] / n))));
    }
    // Rescales so the largest value returns to about its old maximum. For uniform grey 128 in 200
    // x 200, min = max = 128: S = 40 * 1.1004 → 44, giving 40 / 45 * 44 → 39; H = 227 * 0.9004 →
    // 204, giving 227 / 205 * 204 → 226.
    const int maxS2 = std::max({0, S[0], S[1], S[2]}) + 1, maxH2 = std::max({0, H[0], H[1], H[2]}) + 1;
    for (size_t k = 0; k < 3; ++k) {
        sh[k] = static_cast<int>(std::nearbyint(static_cast<double>(maxS) / maxS2 * S[k]));
        // Midtones are only masked to a byte, not rescaled.
        mid[k] = M[k] & 255;
        hi[k] = static_cast<int>(std::nearbyint(static_cast<double>(maxH) / maxH2 * H[k]));
    }
}

} // namespace

// ---- Histogram ----

TEST(EngineHistogram, CountsChannelsAndGreyWithItsOwnWeights) {
    TIEBitmap b(4, 2, pictor::ie24RGB);
    SetBGR(b, 0, 0, 255, 255, 255); // grey 255
    SetBGR(b, 1, 0, 0, 0, 255);     // pure red: (33 * 255) div 100 = 84
    SetBGR(b, 2, 0, 255, 0, 0);     // pure blue: (9 * 255) div 100 = 22
    SetBGR(b, 3, 0, 0, 255, 0);     // pure green: (58 * 255) div 100 = 147
    for (int x = 0; x < 4; ++x) SetBGR(b, x, 1, 10, 20, 40); // (1320 + 1160 + 90) div 100 = 25
    // Eight pixels: four coloured ones in row 0 and four equal ones in row 1.
    TbeHistogram h;
    h.GetHistogramfromBMP(&b, Whole(b));
    EXPECT_EQ(h.NumberofValues(), 8);
    EXPECT_EQ(h.Count(255, 4), 1);
    EXPECT_EQ(h.Count(84, 4), 1);
    EXPECT_EQ(h.Count(22, 4), 1);
    EXPECT_EQ(h.Count(147, 4), 1);
    EXPECT_EQ(h.Count(25, 4), 4);
    // Channel 2 is red, channel 0 blue: red 255 appears in the white and red pixels, blue 0 in the
    // red and green pixels.
    EXPECT_EQ(h.Count(255, 2), 2); // red byte 255 twice
    EXPECT_EQ(h.Count(0, 0), 2);   // blue byte 0 (red and green pixels)
    EXPECT_EQ(h.Count(40, 2), 4);
    for (int l = 0; l < 256; ++l) ASSERT_EQ(h.Count(l, 3), 0) << "alpha is never counted";

    // Other weights, and weights summing above 100 clamp the level rather than leaving the table.
    h.SetGrayConsts(0, 0, 100);
    h.GetHistogramfromBMP(&b, Whole(b));
    EXPECT_EQ(h.Count(255, 4), 2);
    // With weights summing to 300, every top-row pixel reaches at least 255 and clamps there. Row
    // 1 gives (10 + 20 + 40) = 70.
    h.SetGrayConsts(100, 100, 100);
    h.GetHistogramfromBMP(&b, Whole(b));
    EXPECT_EQ(h.Count(255, 4), 4);
    // Resetting restores 33/58/9, so pure red maps to 84 again.
    h.ResetGrayConsts();
    h.GetHistogramfromBMP(&b, Whole(b));
    EXPECT_EQ(h.Count(84, 4), 1);
}

TEST(EngineHistogram, FormatsRectanglesAndKeptContents) {
    // 8-bit: the byte itself in channels 0 and 4.
    auto g = testimg::Gradient(16, 4, pictor::ie8g);
    TbeHistogram h8;
    // An inclusive 4 x 2 rectangle, hence 8 values. The gradient's own byte appears in channel 0
    // and in grey.
    h8.GetHistogramfromBMP(g.get(), rtl::Rect(2, 1, 5, 2));
    EXPECT_EQ(h8.NumberofValues(), 8);
    for (int l = 0; l < 256; ++l) ASSERT_EQ(h8.Count(l, 0), h8.Count(l, 4));
    for (int l = 0; l < 256; ++l) ASSERT_EQ(h8.Count(l, 1), 0);
    EXPECT_EQ(h8.Count(g->ScanLine(1)[2], 0) > 0, true);

    // 32-bit: the fourth byte is not counted; a rectangle reaching outside is clamped.
    auto b32 = Uniform(5, 5, 1, 2, 3, pictor::ie32RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) b32->ScanLine(y)[x * 4 + 3] = 200;
    TbeHistogram h;
    // Columns -3..10 are clamped to 0..4 over rows 2..3: 5 * 2 = 10 pixels.
    h.GetHistogramfromBMP(b32.get(), rtl::Rect(-3, 2, 10, 3));
    EXPECT_EQ(h.NumberofValues(), 10);
    EXPECT_EQ(h.Count(1, 0), 10);
    EXPECT_EQ(h.Count(3, 2), 10);
    EXPECT_EQ(h.Count(200, 3), 0);

    // Nil, empty and unsupported bitmaps keep the previous contents.
    TIEBitmap deep(4, 4, pictor::ie48RGB), empty;
    // A null pointer, a 48-bit bitmap and an empty bitmap each leave the ten counts from before.
    for (const TIEBitmap* bad : std::vector<const TIEBitmap*>{nullptr, &deep, &empty}) {
        h.GetHistogramfromBMP(bad, rtl::Rect(0, 0, 3, 3));
        EXPECT_EQ(h.NumberofValues(), 10);
        EXPECT_EQ(h.Count(1, 0), 10);
    }
    // A rectangle outside the bitmap on both axes counts no pixel (two negative extents must not
    // multiply into a positive count).
    h.GetHistogramfromBMP(b32.get(), rtl::Rect(20, 20, 30, 30));
    EXPECT_EQ(h.NumberofValues(), 0);
    EXPECT_EQ(h.Count(1, 0), 0);
    h.AdjournHistogramData(false, 1.0f); // no division by the zero count
    EXPECT_EQ(h.BGRAGrayAverage()[0], 0);
}

TEST(EngineHistogram, LimitsOfAHundredSquareWithScale) {
    // 100 x 100 with bScale: PicScale 0.1, thresholds tMaxC 0, tMinC 2 (1.5 to even), tMaxG 1, tMinG 2.
    auto b = Uniform(100, 100, 128, 128, 128); // grey level = channel level (weights sum to 100)
    SetBGR(*b, 0, 0, 10, 10, 10);
    SetBGR(*b, 1, 0, 20, 20, 20);
    SetBGR(*b, 2, 0, 200, 200, 200);
    TbeHistogram h;
    h.GetHistogramAndDatafromBMP(b.get(), Whole(*b), false, true);
    // 9997 * 128 + 230 = 1279846, and 1279846 / 10000 = 127.
    const int mean = (10 + 20 + 200 + 9997 * 128) / 10000; // 64-bit sum, div
    for (size_t c : {0u, 1u, 2u, 4u}) {
        EXPECT_EQ(h.BGRAGrayAverage()[c], mean) << c;
        // Two pixels must be passed before the minimum search stops: one level past the second one.
        EXPECT_EQ(h.BGRAGrayMinEntry()[c], 21) << c;
    }
    for (size_t c : {0u, 1u, 2u}) EXPECT_EQ(h.BGRAGrayMaxEntry()[c], 255) << c; // tMaxC = 0
    EXPECT_EQ(h.BGRAGrayMaxEntry()[4], 199); // tMaxG = 1: stops one level below the first pixel
    EXPECT_EQ(h.BGRAGrayAverage()[3], 0);
    EXPECT_EQ(h.BGRAGrayMinEntry()[3], 0);
    EXPECT_EQ(h.BGRAGrayMaxEntry()[3], 0);

    // Without scale (PicScale 1) the thresholds are 4, 15, 8 and 20 pixels.
    h.GetHistogramAndDatafromBMP(b.get(), Whole(*b), false, false);
    EXPECT_EQ(h.BGRAGrayMinEntry()[0], mean); // 15 pixels are never passed below the mean
    EXPECT_EQ(h.BGRAGrayMaxEntry()[0], mean); // nor 4 above it

    // grayOnly computes channel 4 alone.
    TbeHistogram g;
    // The second flag asks for grey only; channel entries stay zero.
    g.GetHistogramAndDatafromBMP(b.get(), Whole(*b), true, true);
    EXPECT_EQ(g.BGRAGrayMinEntry()[4], 21);
    EXPECT_EQ(g.BGRAGrayAverage()[0], 0);
    EXPECT_EQ(g.BGRAGrayMaxEntry()[0], 0);
}

TEST(EngineHistogram, LimitsMatchPlainTranscriptionAndBracketTheMean) {
    // Rectangles include partly outside and 1 x 1 cases; every rectangle must keep at least one
    // pixel inside for the reference mean.
    struct Case { int w, h; pictor::TIEPixelFormat f; uint32_t seed; TRect r; };
    const Case cases[] = {
        {300, 200, pictor::ie24RGB, 1, rtl::Rect(0, 0, 299, 199)},
        {300, 200, pictor::ie24RGB, 2, rtl::Rect(17, 9, 250, 180)},
        {257, 311, pictor::ie32RGB, 3, rtl::Rect(0, 0, 256, 310)},
        {640, 480, pictor::ie24RGB, 4, rtl::Rect(-5, -5, 700, 470)},
        {1, 1, pictor::ie24RGB, 5, rtl::Rect(0, 0, 0, 0)},
        {999, 3, pictor::ie24RGB, 6, rtl::Rect(0, 0, 998, 2)},
        // Over a million pixels: counted in bands on every processor, odd sizes.
        {1101, 967, pictor::ie24RGB, 7, rtl::Rect(-3, 4, 1200, 960)},
        {1031, 1029, pictor::ie32RGB, 8, rtl::Rect(0, 0, 1030, 1028)},
    };
    for (const auto& c : cases)
    for (int threads : {1, 8}) {
        // Each case runs once with one thread and once with eight, and both must equal the
        // single-pass reference.
        const pictor::TIEThreadCount pin(threads);
        for (int kind = 0; kind < 2; ++kind) {
            // Kind 0 is the nearly neutral fixture, kind 1 the library noise.
            auto b = kind == 0 ? NearlyNeutral(c.w, c.h, c.seed, c.f) : testimg::Noise(c.w, c.h, c.f, c.seed);
            TbeBGRAbytearray mn{}, mx{}, av{};
            uint8_t gmn = 0, gmx = 0, gav = 0;
            TBE::GetHistogramLimits(false, b.get(), c.r, mn, mx, av, gmn, gmx, gav);
            // The rectangle is clamped to the bitmap before the reference, matching the clamping
            // shown in the format test.
            const int x1 = std::max(c.r.Left, 0), y1 = std::max(c.r.Top, 0);
            const int x2 = std::min(c.r.Right, c.w - 1), y2 = std::min(c.r.Bottom, c.h - 1);
            const RefLimits ref = ReferenceLimits(*b, x1, y1, x2, y2);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(mn[k], ref.mn[k]) << c.w << "x" << c.h << " k" << k << " threads " << threads;
                EXPECT_EQ(mx[k], ref.mx[k]) << c.w << "x" << c.h << " k" << k << " threads " << threads;
                EXPECT_EQ(av[k], ref.av[k]) << c.w << "x" << c.h << " k" << k << " threads " << threads;
                // Both searches stop at the mean, so the limits always bracket it.
                EXPECT_LE(mn[k], av[k]);
                EXPECT_GE(mx[k], av[k]);
            }
            EXPECT_EQ(gmn, ref.mn[4]) << c.w << "x" << c.h << " threads " << threads;
            EXPECT_EQ(gmx, ref.mx[4]) << c.w << "x" << c.h << " threads " << threads;
            EXPECT_EQ(gav, ref.av[4]) << c.w << "x" << c.h << " threads " << threads;
            // The alpha slot is reported as zero.
            EXPECT_EQ(mn[3], 0);
            EXPECT_EQ(mx[3], 0);
            EXPECT_EQ(av[3], 0);
        }
    }
}

TEST(EngineHistogram, DensitiesRatiosAndRescaleOrder) {
    // Grey pixels: 3 at 40 (dark band), 1 at 80, 3 at 200, 1 at 240 (top band), 2 at 120.
    auto b = Uniform(10, 1, 0, 0, 0);
    const int levels[10] = {40, 40, 40, 80, 200, 200, 200, 240, 120, 120};
    for (int x = 0; x < 10; ++x) SetBGR(*b, x, 0, levels[x], levels[x], levels[x]);
    TbeHistogram h;
    // Densities are fractions of the 10 pixels: 4 shadows → 0.4, 2 midtones → 0.2, 4 highlights.
    // Every channel of these grey pixels matches grey.
    h.GetHistogramAndDatafromBMP(b.get(), Whole(*b), false, false);
    // 0.75 matches the three of the four shadow pixels at level 40, and 0.25 the one highlight
    // pixel at 240 out of four.
    EXPECT_FLOAT_EQ(h.Ssignificant_shadows_ratio(), 0.75f);
    EXPECT_FLOAT_EQ(h.Highest_hilights_ratio(), 0.25f);
    EXPECT_EQ(h.NumberOfValuesinShadows()[4], 4);
    EXPECT_EQ(h.NumberOfValuesinMidTones()[4], 2);
    EXPECT_EQ(h.NumberOfValuesinHilights()[4], 4);
    EXPECT_EQ(h.BGRAGrayDensityS()[1], 0.4f);
    EXPECT_EQ(h.BGRAGrayDensityM()[2], 0.2f);
    EXPECT_EQ(h.BGRAGrayDensityH()[3], 0.0f); // alpha has no counts

    // Pure blue 200: grey (9 * 200) div 100 = 18 in the shadows, blue in the highlights, green and
    // red in the shadows. Averages S (1 + 1) / 2 = 1, M 0, H (0 + 1) / 2 = 0.5; rescaled one after
    // the other: S = 1 / 1.5, M = 0, H = 0.5 / (0 + S + 0.5), not 0.5 / 1.5.
    auto blue = Uniform(2, 2, 200, 0, 0);
    TbeHistogram hb;
    hb.GetHistogramAndDatafromBMP(blue.get(), Whole(*blue), false, false);
    const float S = static_cast<float>(1.0 / 1.5);
    EXPECT_EQ(hb.AverageGrayDensityS(), S);
    EXPECT_EQ(hb.AverageGrayDensityM(), 0.0f);
    EXPECT_EQ(hb.AverageGrayDensityH(), static_cast<float>(0.5 / (0.0 + static_cast<double>(S) + 0.5)));
    EXPECT_EQ(hb.Ssignificant_shadows_ratio(), 0.0f);

    // grayOnly: the largest density is the grey one itself.
    TbeHistogram hg;
    hg.GetHistogramAndDatafromBMP(blue.get(), Whole(*blue), true, false);
    EXPECT_EQ(hg.AverageGrayDensityS(), 1.0f);
    EXPECT_EQ(hg.AverageGrayDensityH(), 0.0f);
    EXPECT_EQ(hg.BGRAGrayDensityH()[0], 0.0f); // channel 0 not computed
}

TEST(EngineHistogram, VariancesOfEqualChannels) {
    // A grey gradient copied into all three channels, so every channel has the same histogram.
    auto b = testimg::Gradient(64, 8, pictor::ie8g);
    auto rgb = std::make_unique<TIEBitmap>(64, 8, pictor::ie24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            const int v = b->ScanLine(y)[x];
            SetBGR(*rgb, x, y, v, v, v);
        }
    TbeHistogram h;
    h.GetHistogramfromBMP(rgb.get(), Whole(*rgb));
    TbeBGRAGraysinglearray var{};
    // A sentinel in the alpha slot, to show it is left alone.
    var[3] = 42.0f;
    TbeBGRAGrayint64array s{}, m{}, hi{};
    h.GetHistogramvariances(var, s, m, hi);
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(var[c], 1.0f) << c;
    EXPECT_EQ(var[4], 1.0f);
    EXPECT_EQ(var[3], 42.0f); // not written
    int64_t total = 0, zs = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            const int v = b->ScanLine(y)[x];
            total += v;
            // Levels up to 90 make up the shadow zone, so s[2] must equal their plain sum.
            if (v <= 90) zs += v;
        }
    EXPECT_EQ(s[0] + m[0] + hi[0], total);
    EXPECT_EQ(s[2], zs);

    // A red-heavy image: red's total over the mean of the three.
    auto red = Uniform(4, 4, 10, 20, 90);
    h.GetHistogramfromBMP(red.get(), Whole(*red));
    h.GetHistogramvariances(var, s, m, hi);
    // Channel totals over 16 pixels are 160, 320 and 1440; their mean is 640, so red gives 2.25
    // and blue 0.25.
    const int64_t mean = (160 + 320 + 1440) / 3;
    EXPECT_EQ(var[2], static_cast<float>(1440.0 / mean));
    EXPECT_EQ(var[0], static_cast<float>(160.0 / mean));
}

// ---- Colour casts ----

TEST(EngineCasts, UniformGreyAndSingleColourExamples) {
    struct Case {
        int b, g, r, guess;
        std::array<int, 3> sh, mid, hi;
    };
    // Grey pixels have no cast, so guesses 88 and 100 give the same result (traced in
    // ReferenceCasts). The third case matches the amounts used by the automatic colour test.
    const Case cases[] = {
        {128, 128, 128, 88, {39, 39, 39}, {128, 128, 128}, {226, 226, 226}},
        {128, 128, 128, 100, {39, 39, 39}, {128, 128, 128}, {226, 226, 226}},
        {100, 110, 120, 88, {38, 38, 39}, {128, 128, 128}, {221, 224, 226}},
    };
    for (const auto& c : cases)
        for (auto fmt : {pictor::ie24RGB, pictor::ie32RGB}) {
            auto b = Uniform(200, 200, c.b, c.g, c.r, fmt);
            TBE e;
            TbeBGRAbytearray sh{}, mid{}, hi{};
            // A sentinel alpha entry that must survive the call.
            sh[3] = mid[3] = hi[3] = 77;
            e.GetAutoColorCasts_SMH(c.guess, sh, mid, hi, b.get(), Whole(*b));
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(sh[k], c.sh[k]) << c.b << " k" << k;
                EXPECT_EQ(mid[k], c.mid[k]) << c.b << " k" << k;
                EXPECT_EQ(hi[k], c.hi[k]) << c.b << " k" << k;
            }
            EXPECT_EQ(sh[3], 77);
            EXPECT_EQ(mid[3], 77);
            EXPECT_EQ(hi[3], 77);
        }
}

TEST(EngineCasts, NothingWrittenForOtherBitmaps) {
    TBE e;
    auto grey = testimg::Gradient(50, 50, pictor::ie8g);
    TIEBitmap deep(8, 8, pictor::ie48RGB), empty;
    // Unlike the histogram, the cast estimate also leaves 8-bit grey bitmaps untouched.
    for (const TIEBitmap* b : std::vector<const TIEBitmap*>{nullptr, grey.get(), &deep, &empty}) {
        TbeBGRAbytearray sh{5, 6, 7, 8}, mid{9, 10, 11, 12}, hi{13, 14, 15, 16};
        e.GetAutoColorCasts_SMH(88, sh, mid, hi, b, rtl::Rect(0, 0, 7, 7));
        EXPECT_EQ(sh, (TbeBGRAbytearray{5, 6, 7, 8}));
        EXPECT_EQ(mid, (TbeBGRAbytearray{9, 10, 11, 12}));
        EXPECT_EQ(hi, (TbeBGRAbytearray{13, 14, 15, 16}));
    }
}

TEST(EngineCasts, EstimatesFollowPixelOrderAsThePlainForm) {
    struct Case { int w, h; pictor::TIEPixelFormat f; uint32_t seed; int guess; TRect r; };
    const Case cases[] = {
        {240, 160, pictor::ie24RGB, 11, 88, rtl::Rect(0, 0, 239, 159)},
        {240, 160, pictor::ie24RGB, 12, 100, rtl::Rect(0, 0, 239, 159)},
        {240, 160, pictor::ie24RGB, 13, 82, rtl::Rect(30, 20, 200, 150)},
        {173, 91, pictor::ie32RGB, 14, 94, rtl::Rect(0, 0, 172, 90)},
        {300, 300, pictor::ie24RGB, 15, 500, rtl::Rect(-10, 5, 400, 290)},
        {64, 64, pictor::ie24RGB, 16, 0, rtl::Rect(0, 0, 63, 63)},
    };
    const Case mixedCases[] = {
        {250, 170, pictor::ie24RGB, 17, 88, rtl::Rect(0, 0, 249, 169)},
        {250, 170, pictor::ie32RGB, 18, 100, rtl::Rect(3, 7, 240, 160)},
        // Over a million pixels, odd sizes: the pixels are sorted in bands on every processor and
        // must still move the estimates in pixel order.
        {1037, 1013, pictor::ie24RGB, 19, 88, rtl::Rect(0, 0, 1036, 1012)},
        {1025, 1031, pictor::ie32RGB, 20, 100, rtl::Rect(2, 1, 1024, 1030)},
    };
    // Bands whose zones see many pixels and bands whose zones see a handful.
    const Case sparseCases[] = {
        {1043, 1019, pictor::ie24RGB, 21, 88, rtl::Rect(0, 0, 1042, 1018)},
        {1021, 1039, pictor::ie32RGB, 22, 94, rtl::Rect(5, 3, 1020, 1035)},
    };
    // Counts midtone entries that moved off 128, proving the fixtures actually exercise the
    // blending.
    int moved = 0;
    struct Layout { Case c; bool mixed, sparse; };
    std::vector<Layout> all;
    for (const auto& c : cases) all.push_back({c, false, false});
    for (const auto& c : mixedCases) all.push_back({c, true, false});
    for (const auto& c : sparseCases) all.push_back({c, false, true});
    // Each layout runs with one and with eight threads and is compared with the pixel-order
    // reference on the clamped rectangle.
    for (const auto& [c, mixed, sparse] : all)
    for (int threads : {1, 8}) {
        const pictor::TIEThreadCount pin(threads);
        auto b = NearlyNeutral(c.w, c.h, c.seed, c.f, mixed, sparse);
        TBE e;
        TbeBGRAbytearray sh{}, mid{}, hi{};
        e.GetAutoColorCasts_SMH(c.guess, sh, mid, hi, b.get(), c.r);
        std::array<int, 3> rs{}, rm{}, rh{};
        ReferenceCasts(c.guess, rs, rm, rh, *b, std::max(c.r.Left, 0), std::max(c.r.Top, 0),
                       std::min(c.r.Right, c.w - 1), std::min(c.r.Bottom, c.h - 1));
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(sh[k], rs[k]) << c.seed << " k" << k << " threads " << threads;
            EXPECT_EQ(mid[k], rm[k]) << c.seed << " k" << k << " threads " << threads;
            EXPECT_EQ(hi[k], rh[k]) << c.seed << " k" << k << " threads " << threads;
            if (rm[k] != 128) ++moved;
        }
    }
    EXPECT_GT(moved, 0) << "the fixtures must let pixels move the estimates";
}

// ---- Automatic colour ----

TEST(EngineAutoColor, SingleColourExampleFeedsTheColourBalance) {
    for (auto fmt : {pictor::ie24RGB, pictor::ie32RGB}) {
        auto src = Uniform(200, 200, 100, 110, 120, fmt);
        if (fmt == pictor::ie32RGB) {
            // Alpha 99 is placed on the diagonal only; the automatic colour must leave it as is.
            for (int y = 0; y < 200; ++y) src->ScanLine(y)[4 * y + 3] = 99;
        }
        TBE e;
        auto got = Clone(*src), want = Clone(*src);
        // Strength 4 uses guess 4 * 2 + 80 = 88. The estimates (38, 38, 39) average 38 and give 4
        // * (38 - sh) = (0, 0, -4); (221, 224, 226) average 223 and give (8, -4, -12).
        e.Exec_AutoColor(got.get(), Whole(*got), 4, pictor::TIEProgressEvent());
        // mSh 38, mMid 128, mHi 223: shadows (0, 0, -4), midtones 0, highlights (8, -4, -12).
        e.Exec_ColorBalance(want.get(), Whole(*want), false, {0, 0, -4, 0}, {0, 0, 0, 0}, {8, -4, -12, 0},
                            {0, 0, 0, 0}, pictor::TIEProgressEvent());
        EXPECT_EQ(CompareBitmaps(*got, *want), "");
        EXPECT_NE(CompareBitmaps(*got, *src), "");
        if (fmt == pictor::ie32RGB) {
            for (int y = 0; y < 200; ++y) ASSERT_EQ(got->ScanLine(y)[4 * y + 3], 99);
        }
    }
}

TEST(EngineAutoColor, GreyImageUnchangedWithOneReport) {
    auto src = Uniform(200, 150, 128, 128, 128);
    TBE e;
    // Even with OnProgress set, a grey image gets a single final report through the passed event.
    e.OnProgress = pictor::TIEProgressEvent([](rtl::TObject*, int) {});
    ProgressLog log;
    auto got = Clone(*src);
    e.Exec_AutoColor(got.get(), Whole(*got), 10, log.Event());
    EXPECT_EQ(CompareBitmaps(*got, *src), "");
    EXPECT_EQ(log.calls, std::vector<int>{100});
}

TEST(EngineAutoColor, MidtoneAmountsNotScaledByStrength) {
    auto src = NearlyNeutral(180, 120, 21, pictor::ie24RGB, true);
    for (int strength : {1, 4, 10}) {
        TBE e;
        TbeBGRAbytearray sh{}, mid{}, hi{};
        // The same guess formula the automatic colour uses, so these estimates are the ones it
        // sees. Shadow and highlight amounts are multiplied by strength, midtone amounts are not.
        e.GetAutoColorCasts_SMH(strength * 2 + 80, sh, mid, hi, src.get(), Whole(*src));
        const int mSh = (sh[0] + sh[1] + sh[2]) / 3, mMid = (mid[0] + mid[1] + mid[2]) / 3;
        const int mHi = (hi[0] + hi[1] + hi[2]) / 3;
        std::array<int, 4> s{}, m{}, h{};
        for (size_t k = 0; k < 3; ++k) {
            s[k] = strength * (mSh - sh[k]);
            m[k] = mMid - mid[k];
            h[k] = strength * (mHi - hi[k]);
        }
        auto got = Clone(*src), want = Clone(*src);
        e.Exec_AutoColor(got.get(), Whole(*got), strength, pictor::TIEProgressEvent());
        e.Exec_ColorBalance(want.get(), Whole(*want), false, s, m, h, {0, 0, 0, 0}, pictor::TIEProgressEvent());
        EXPECT_EQ(CompareBitmaps(*got, *want), "") << strength;
        if (strength == 10) {
            EXPECT_TRUE(m[0] != 0 || m[1] != 0 || m[2] != 0) << "the fixture must give midtone amounts";
        }
    }
}

TEST(EngineAutoColor, UnsupportedBitmapsAndEmptyRectanglesReportHundred) {
    TBE e;
    e.OnProgress = pictor::TIEProgressEvent([](rtl::TObject*, int) {});
    struct Case { std::unique_ptr<TIEBitmap> b; TRect r; };
    std::vector<Case> cases;
    // 8-bit, 48-bit, 1-bit, 16-bit, empty, an outside rectangle and an inverted one: each must
    // leave the bitmap unchanged and report only 100.
    cases.push_back({testimg::Gradient(40, 40, pictor::ie8g), rtl::Rect(0, 0, 39, 39)});
    cases.push_back({testimg::Noise(12, 12, pictor::ie48RGB), rtl::Rect(0, 0, 11, 11)});
    cases.push_back({testimg::Noise(16, 8, pictor::ie1g), rtl::Rect(0, 0, 15, 7)});
    cases.push_back({testimg::Noise(12, 12, pictor::ie16g), rtl::Rect(0, 0, 11, 11)});
    cases.push_back({std::make_unique<TIEBitmap>(), rtl::Rect(0, 0, 9, 9)});
    cases.push_back({NearlyNeutral(30, 30, 3), rtl::Rect(40, 40, 50, 50)}); // outside
    cases.push_back({NearlyNeutral(30, 30, 3), rtl::Rect(10, 10, 5, 20)});  // inverted
    for (auto& c : cases) {
        ProgressLog log;
        auto before = Clone(*c.b);
        e.Exec_AutoColor(c.b.get(), c.r, 4, log.Event());
        EXPECT_EQ(CompareBitmaps(*c.b, *before), "") << int(before->PixelFormat());
        EXPECT_EQ(log.calls, std::vector<int>{100}) << int(before->PixelFormat());
    }
    ProgressLog log;
    e.Exec_AutoColor(nullptr, rtl::Rect(0, 0, 9, 9), 4, log.Event());
    EXPECT_EQ(log.calls, std::vector<int>{100});
}

TEST(EngineAutoColor, ThroughTheEngineWithProgressAndPartialRect) {
    auto src = Uniform(120, 250, 100, 110, 120);
    TIEProc_EX_Filter f;
    // Filter ID 6 with a Strength parameter must give the same pixels as a direct Exec_AutoColor
    // call with that strength.
    f.ID = 6;
    f.Params()->AddParam("Strength", pt_Int, Variant(int32_t(4)));
    TBE e;
    std::vector<int> calls;
    e.OnProgress = pictor::TIEProgressEvent([&](rtl::TObject* s, int p) {
        EXPECT_EQ(s, &e);
        calls.push_back(p);
    });
    auto got = Clone(*src);
    e.ExecFilter(nullptr, &f, got.get(), Whole(*got));
    // Rows 0, 100, 200 of 250: Trunc(y * 100 / 249), then 100.
    EXPECT_EQ(calls, (std::vector<int>{0, 40, 80, 100}));
    auto want = Clone(*src);
    e.Exec_AutoColor(want.get(), Whole(*want), 4, pictor::TIEProgressEvent());
    EXPECT_EQ(CompareBitmaps(*got, *want), "");
    EXPECT_NE(CompareBitmaps(*got, *src), "");

    // Without OnProgress the rows report nothing, only the end.
    TBE quiet;
    ProgressLog log;
    auto q = Clone(*src);
    quiet.Exec_AutoColor(q.get(), Whole(*q), 4, log.Event());
    EXPECT_EQ(log.calls, std::vector<int>{100});

    // A partial rectangle: pixels outside stay, inside as the casts of that rectangle give.
    auto noisy = NearlyNeutral(90, 70, 31);
    auto part = Clone(*noisy);
    const TRect r = rtl::Rect(10, 12, 60, 50);
    e.ExecFilter(nullptr, &f, part.get(), r);
    // x runs over bytes (3 per 24-bit pixel), so x / 3 is the pixel column.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90 * 3; ++x)
            if (x / 3 < 10 || x / 3 > 60 || y < 12 || y > 50) {
                ASSERT_EQ(part->ScanLine(y)[x], noisy->ScanLine(y)[x]);
            }
    auto ref = Clone(*noisy);
    e.Exec_AutoColor(ref.get(), r, 4, pictor::TIEProgressEvent());
    EXPECT_EQ(CompareBitmaps(*part, *ref), "");

    // Without "Strength" the assertion comes before any pixel changes.
    TIEProc_EX_Filter lacking;
    lacking.ID = 6;
    auto untouched = Clone(*src);
    // A filter without the Strength parameter must throw before any pixel is written.
    EXPECT_THROW(e.ExecFilter(nullptr, &lacking, untouched.get(), Whole(*untouched)), rtl::EAssertionFailed);
    EXPECT_EQ(CompareBitmaps(*untouched, *src), "");
}

TEST(EngineAutoColor, ExtremeStrengthSaturatesInsteadOfOverflowing) {
    auto src = NearlyNeutral(120, 90, 41);
    const int strength = 2000000000;
    TBE e;
    // GuessAmount 2 * strength + 80 and the shadow/highlight products pass 32 bits: each is formed
    // in 64 bits and held to the Integer range.
    TbeBGRAbytearray sh{}, mid{}, hi{};
    e.GetAutoColorCasts_SMH(2147483647, sh, mid, hi, src.get(), Whole(*src));
    // Mirrors the saturation the engine must apply: 64-bit products clamped to the 32-bit range.
    auto sat = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -2147483648LL, 2147483647LL)); };
    const int mSh = (sh[0] + sh[1] + sh[2]) / 3, mMid = (mid[0] + mid[1] + mid[2]) / 3;
    const int mHi = (hi[0] + hi[1] + hi[2]) / 3;
    std::array<int, 4> s{}, m{}, h{};
    bool saturated = false;
    for (size_t k = 0; k < 3; ++k) {
        s[k] = sat(int64_t(strength) * (mSh - sh[k]));
        h[k] = sat(int64_t(strength) * (mHi - hi[k]));
        m[k] = mMid - mid[k];
        // At least one shadow or highlight amount must hit the limit, or the test would not
        // exercise saturation.
        saturated = saturated || std::abs(int64_t(s[k])) == 2147483647 || std::abs(int64_t(h[k])) >= 2147483647;
    }
    EXPECT_TRUE(saturated) << "the fixture must reach the saturation";
    auto got = Clone(*src), want = Clone(*src);
    e.Exec_AutoColor(got.get(), Whole(*got), strength, pictor::TIEProgressEvent());
    e.Exec_ColorBalance(want.get(), Whole(*want), false, s, m, h, {0, 0, 0, 0}, pictor::TIEProgressEvent());
    EXPECT_EQ(CompareBitmaps(*got, *want), "");
}

// ---- Colour balance (the automatic colour's last step) ----

TEST(EngineColorBalance, TablesEqualThePerPixelForm) {
    using A = std::array<int, 4>;
    struct Case { A sh, mid, hi, all; };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 10, 0}},
        {{0, 0, -4, 0}, {0, 0, 0, 0}, {8, -4, -12, 0}, {0, 0, 0, 0}},
        {{40, -60, 25, 0}, {-30, 80, 5, 0}, {100, -100, 50, 0}, {-20, 15, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {-255, 0, 255, 0}},
        {{100000, 0, 0, 0}, {0, 0, 0, 0}, {0, -100000, 0, 0}, {0, 0, 0, 0}},
    };
    // A small rectangle, and one of over a million pixels (odd sizes) mapped in bands on one and
    // on eight threads.
    struct Size { int w, h; TRect r; int threads; };
    const Size sizes[] = {{61, 43, rtl::Rect(3, 2, 57, 40), 1},
                          {1031, 1029, rtl::Rect(3, 2, 1029, 1027), 1},
                          {1031, 1029, rtl::Rect(3, 2, 1029, 1027), 8}};
    int changed = 0;
    for (const Size& z : sizes)
    for (auto fmt : {pictor::ie24RGB, pictor::ie32RGB})
        for (const auto& c : cases)
            for (bool uniform : {false, true}) {
                const pictor::TIEThreadCount pin(z.threads);
                auto src = testimg::Noise(z.w, z.h, fmt, 3);
                std::array<bool, 3> skip{};
                std::array<TbeLUT, 3> t{};
                for (size_t k = 0; k < 3; ++k) {
                    // Channels whose four amounts are all zero are skipped and keep their byte.
                    skip[k] = c.sh[k] == 0 && c.mid[k] == 0 && c.hi[k] == 0 && c.all[k] == 0;
                    if (!skip[k]) BuildColorBalanceLUT(t[k], c.sh[k], c.mid[k], c.hi[k], c.all[k]);
                }
                auto want = Clone(*src);
                const int bpp = fmt == pictor::ie24RGB ? 3 : 4;
                const TRect r = z.r;
                for (int y = r.Top; y <= r.Bottom; ++y)
                    for (int x = r.Left; x <= r.Right; ++x) {
                        uint8_t* p = want->ScanLine(y) + x * bpp;
                        int out[3], shift[3];
                        for (int k = 0; k < 3; ++k) {
                            shift[k] = 0;
                            out[k] = skip[static_cast<size_t>(k)] ? p[k] : t[static_cast<size_t>(k)][p[k]];
                            if (!skip[static_cast<size_t>(k)] && uniform) {
                                // Uniform mode averages the original with the mapped value, then
                                // hands a quarter of the change, with the opposite sign, to each
                                // other channel. With p = 100 and a table value of 140: out = 120,
                                // shift = (100 - 120) / 4 = -5, so each other channel gets -5.
                                out[k] = (p[k] + out[k]) / 2;
                                shift[k] = (p[k] - out[k]) / 4;
                            }
                        }
                        if (uniform) {
                            const int s0 = shift[0], s1 = shift[1], s2 = shift[2];
                            out[0] += s1 + s2;
                            out[1] += s0 + s2;
                            out[2] += s0 + s1;
                        }
                        for (int k = 0; k < 3; ++k) p[k] = Clamp255(out[k]);
                    }
                auto got = Clone(*src);
                TBE e;
                e.Exec_ColorBalance(got.get(), r, uniform, c.sh, c.mid, c.hi, c.all, pictor::TIEProgressEvent());
                ASSERT_EQ(CompareBitmaps(*got, *want), "") << int(fmt) << " uniform " << uniform << " " << z.w << "x" << z.h
                                                       << " threads " << z.threads;
                if (CompareBitmaps(*got, *src) != "") ++changed;
            }
    // Three sizes × two formats × five cases × two modes = 60 runs, and every one must change the
    // bitmap.
    EXPECT_EQ(changed, 3 * 2 * 5 * 2);
}
