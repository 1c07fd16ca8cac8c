// Sharpen and the unsharp mask against plain transcriptions: the neighbourhood summed anew for
// every pixel into a separate work bitmap, and the unsharp mask pixel by pixel over a blurred copy.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "platform/rtl/SysUtils.h"
#include "processing/GaussianBlur.h"
#include "processing/Sharpen.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// The window of half-width neighbourhood div 2 without the centre row and column; 0 for no pixels.
void RefMean(const TIEBitmap& src, int x, int y, int neighbourhood, int mean[3]) {
    // The window is clipped to the image and the centre's row and column are skipped. With
    // Neighbourhood 3 at an interior pixel, h = 1 and the four diagonal pixels remain.
    const int W = src.Width(), H = src.Height();
    int64_t h = neighbourhood / 2;
    // -7 / 2 is -3 in C++, so negative values are clamped to a zero half-width.
    if (h < 0) h = 0; // a negative Neighbourhood is the empty neighbourhood
    const int left = static_cast<int>(std::max<int64_t>(0, x - h)), right = static_cast<int>(std::min<int64_t>(W - 1, x + h));
    const int top = static_cast<int>(std::max<int64_t>(0, y - h)), bottom = static_cast<int>(std::min<int64_t>(H - 1, y + h));
    int64_t sum[3] = {0, 0, 0};
    for (int j = top; j <= bottom; ++j)
        for (int i = left; i <= right; ++i) {
            if (j == y || i == x) continue;
            const TRGB& p = src.Row<TRGB>(j)[i];
            sum[0] += p.b;
            sum[1] += p.g;
            sum[2] += p.r;
        }
    // Skipping one row and one column leaves (right - left) x (bottom - top) pixels: the corner
    // (0, 0) with Neighbourhood 5 gives 2 x 2 = 4; a zero half-width gives 0 and the mean is 0.
    const int64_t count = static_cast<int64_t>(right - left) * (bottom - top);
    // Integer division truncates, as the engine is expected to.
    for (int c = 0; c < 3; ++c) mean[c] = count == 0 ? 0 : static_cast<int>(sum[c] / count);
}

// v moves away from the mean by k times the difference; v 85, mean 0, k 0.4 gives 85 + 34 = 119.
int RefSharpValue(int v, int mean, double k) {
    double r = v + (v - mean) * k;
    // Clamping to -1..256 first keeps huge intensities such as INT_MAX / 10 inside int before the
    // truncating cast; the final clamp then maps them to 0 or 255.
    r = std::min(std::max(r, -1.0), 256.0); // in range before the cast
    const int t = static_cast<int>(r);
    return t < 0 ? 0 : t > 255 ? 255 : t;
}

// The work bitmap starts as a copy, so pixels outside the rectangle keep their values.
void RefSharpen(TIEBitmap& bmp, int x1, int y1, int x2, int y2, int intensity, int neighbourhood) {
    // Ends past the image are clipped; starts are used as given.
    x2 = std::min(x2, bmp.Width());
    y2 = std::min(y2, bmp.Height());
    TIEBitmap work;
    work.Assign(bmp);
    // Intensity is in tenths: 4 gives k = 0.4, 37 gives 3.7.
    const double k = intensity / 10.0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) {
            int m[3];
            RefMean(bmp, x, y, neighbourhood, m);
            const TRGB& p = bmp.Row<TRGB>(y)[x];
            TRGB& q = work.Row<TRGB>(y)[x];
            q.b = static_cast<uint8_t>(RefSharpValue(p.b, m[0], k));
            q.g = static_cast<uint8_t>(RefSharpValue(p.g, m[1], k));
            q.r = static_cast<uint8_t>(RefSharpValue(p.r, m[2], k));
        }
    bmp.Assign(work);
}

// The blurred copy is made from the whole image, so pixels near the rectangle's edge blend in
// neighbours outside it.
void RefUnsharp(TIEBitmap& bmp, int x1, int y1, int x2, int y2, double radius, double amount, double threshold) {
    x2 = std::min(x2, bmp.Width());
    y2 = std::min(y2, bmp.Height());
    TIEBitmap blurred;
    blurred.Assign(bmp);
    _IEGBlur(blurred, radius, {}, nullptr);
    // Threshold is a fraction of 255, and the test compares twice the difference with it:
    // Threshold 1 passes d = 128 (256 >= 255) but not d = 127 (254).
    const double t = threshold * 255;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            for (int c = 2; c >= 0; --c) { // red, green, blue
                uint8_t& v = bmp.ScanLine(y)[x * 3 + c];
                const double d = static_cast<double>(v - blurred.ScanLine(y)[x * 3 + c]);
                if (std::fabs(d * 2) >= t) {
                    const double r = std::min(std::max(v + d * amount, -1.0), 256.0);
                    // nearbyint in the default rounding mode rounds halves to even, so 100.5
                    // becomes 100 and 101.5 becomes 102.
                    const int n = static_cast<int>(std::nearbyint(r));
                    v = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
                }
            }
}

// A copy of everything (size, format, pixels, alpha).
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// grey holds w x h values row by row; each value goes into all three channels of its pixel.
std::unique_ptr<TIEBitmap> FromRows(int w, int h, const std::vector<int>& grey) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = static_cast<uint8_t>(grey[static_cast<size_t>(y * w + x)]);
            b->Pixels_ie24RGB(x, y) = CreateRGB(v, v, v);
        }
    return b;
}

} // namespace

// ---------------------------------------------------------------- neighbourhood means

TEST(NeighbourhoodMean, MatchesTheWindowSumInAnyRowOrder) {
    auto img = testimg::Noise(23, 19, ie24RGB, 8);
    // Negative, zero, even, odd and INT_MAX neighbourhoods, so empty, odd, even and image-sized
    // windows are all compared with the reference.
    for (int n : {-7, 0, 1, 2, 3, 4, 5, 6, 9, 15, 40, INT_MAX}) {
        TIENeighbourhoodMean mean(*img, n);
        std::vector<TRGB> got(23);
        // In order, then backwards and jumping (the sums are recomputed), then a narrower range.
        std::vector<int> order;
        for (int y = 0; y < 19; ++y) order.push_back(y);
        // After every row in order, rows 18, 15, ..., 0, so the mean object must give correct rows
        // out of order.
        for (int y = 18; y >= 0; y -= 3) order.push_back(y);
        for (int y : order) {
            mean.Row(y, 0, 23, got.data());
            for (int x = 0; x < 23; ++x) {
                int m[3];
                RefMean(*img, x, y, n, m);
                ASSERT_EQ(got[static_cast<size_t>(x)].b, m[0]) << n << " at " << x << "," << y;
                ASSERT_EQ(got[static_cast<size_t>(x)].g, m[1]);
                ASSERT_EQ(got[static_cast<size_t>(x)].r, m[2]);
            }
        }
        for (int y = 2; y < 19; ++y) {
            // A column range 5 to 9 writes four results starting at got[0], hence the x - 5 index.
            mean.Row(y, 5, 9, got.data());
            for (int x = 5; x < 9; ++x) {
                int m[3];
                RefMean(*img, x, y, n, m);
                ASSERT_EQ(got[static_cast<size_t>(x - 5)].r, m[2]) << n << " at " << x << "," << y;
            }
        }
    }
}

TEST(NeighbourhoodMean, DiagonalsOnlyForThreeAndTheCornerWindowForFive) {
    // 4 x 4 grey values; Neighbourhood 3 at (1, 1) averages (0,0), (2,0), (0,2), (2,2).
    auto img = FromRows(4, 4, {10, 20, 30, 40,  //
                               50, 60, 70, 80,  //
                               90, 100, 110, 120, //
                               130, 140, 150, 160});
    TIENeighbourhoodMean three(*img, 3);
    TRGB m[4];
    three.Row(1, 1, 2, m);
    // (10 + 30 + 90 + 110) / 4 = 240 / 4 = 60.
    EXPECT_EQ(m[0].g, (10 + 30 + 90 + 110) / 4);
    // Neighbourhood 5 at the corner (0, 0): rows and columns 1..2 only.
    TIENeighbourhoodMean five(*img, 5);
    five.Row(0, 0, 1, m);
    // Columns and rows 0..2 with row 0 and column 0 skipped leave 60, 70, 100 and 110: 340 / 4 =
    // 85.
    EXPECT_EQ(m[0].r, (60 + 70 + 100 + 110) / 4);
    // Integer division truncates: (60 + 70 + 100 + 111) / 4 = 85.25.
    img->Pixels_ie24RGB(2, 2).b = 111;
    TIENeighbourhoodMean again(*img, 5);
    again.Row(0, 0, 1, m);
    // The blue channel now sums 341, and 341 / 4 truncates to 85.
    EXPECT_EQ(m[0].b, 85);
}

// ---------------------------------------------------------------- Sharpen

TEST(Sharpen, MatchesTheTranscription) {
    struct Size { int w, h; };
    const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {5, 4}, {17, 13}, {40, 9}};
    // The seed advances per combination, so every size, neighbourhood and intensity gets different
    // noise.
    uint32_t seed = 100;
    for (const Size& s : sizes)
        for (int n : {-3, 0, 1, 2, 3, 4, 5, 10, 31})
            for (int intensity : {-15, 0, 3, 10, 37}) {
                auto img = testimg::Noise(s.w, s.h, ie24RGB, seed++);
                Dup want(*img);
                RefSharpen(want, 0, 0, s.w, s.h, intensity, n);
                // The whole image as the rectangle, no progress event and no second event.
                _Sharpen(*img, 0, 0, s.w, s.h, intensity, n, {}, nullptr);
                ASSERT_EQ("", testimg::CompareBitmaps(*img, want)) << s.w << "x" << s.h << " n " << n << " i " << intensity;
            }
}

// A rectangle of a megapixel and more runs in bands of rows on several threads: rows near a band
// edge are read as they were, whatever the neighbour band has written (window half-widths 1, 2
// and 5; the rectangle's edges inside the image, odd sizes).
TEST(Sharpen, LargeRectangleInBandsMatchesTheTranscription) {
    auto src = testimg::Noise(1105, 1003, ie24RGB, 17);
    for (int n : {3, 4, 10}) {
        Dup want(*src);
        // The reference is computed once per neighbourhood and serves both thread counts.
        RefSharpen(want, 2, 3, 1102, 1001, 37, n);
        for (int threads : {1, 8}) {
            // Scoped object setting the thread count for the call below, with 1 and 8 threads
            // expected to give the same bytes.
            TIEThreadCount count(threads);
            Dup img(*src);
            _Sharpen(img, 2, 3, 1102, 1001, 37, n, {}, nullptr);
            EXPECT_EQ("", testimg::CompareBitmaps(img, want)) << "n " << n << ", " << threads << " threads";
        }
    }
}

TEST(Sharpen, RectangleChangesOnlyItsPixelsAndReadsTheWholeImage) {
    struct Rect { int x1, y1, x2, y2; };
    // The last rectangle runs past the 14 x 12 image and is clipped; the others touch image edges
    // or cover a single pixel or column.
    for (const Rect r : {Rect{2, 3, 9, 8}, Rect{0, 0, 1, 1}, Rect{5, 0, 6, 12}, Rect{3, 4, 500, 500}})
        for (int n : {3, 5, 8}) {
            auto img = testimg::Noise(14, 12, ie24RGB, 7);
            Dup want(*img);
            RefSharpen(want, r.x1, r.y1, r.x2, r.y2, 25, n);
            _Sharpen(*img, r.x1, r.y1, r.x2, r.y2, 25, n, {}, nullptr);
            ASSERT_EQ("", testimg::CompareBitmaps(*img, want)) << r.x1 << "," << r.y1 << " n " << n;
        }
}

TEST(Sharpen, EmptyNeighbourhoodScalesEachChannel) {
    auto img = testimg::Noise(6, 5, ie24RGB, 12);
    // 85 is placed in the first byte because 85 + 85 x 0.4 lands on 119, where trunc(85 x 1.4)
    // would give 118.
    img->ScanLine(0)[0] = 85;
    // Neighbourhoods up to 1 have a zero half-width and no pixels, so the mean is 0 and each byte
    // is scaled by 1.4, capped at 255.
    for (int n : {-1000, -2, 0, 1}) {
        Dup out(*img);
        _Sharpen(out, 0, 0, 6, 5, 4, n, {}, nullptr);
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < 18; ++i) {
                const int v = img->ScanLine(y)[i];
                // v + (v - 0) * 0.4, which is not always trunc(v * 1.4): 85 gives 119, not 118.
                ASSERT_EQ(out.ScanLine(y)[i], std::min(255, static_cast<int>(v + v * 0.4))) << n;
            }
    }
}

TEST(Sharpen, HugeValuesAreClampedAndAHugeWindowIsTheImage) {
    auto img = testimg::Noise(9, 8, ie24RGB, 13);
    // Extreme intensities must be clamped exactly as the reference clamps them.
    for (int intensity : {INT_MAX, INT_MIN, 1000000}) {
        Dup out(*img), want(*img);
        RefSharpen(want, 0, 0, 9, 8, intensity, 3);
        _Sharpen(out, 0, 0, 9, 8, intensity, 3, {}, nullptr);
        ASSERT_EQ("", testimg::CompareBitmaps(out, want)) << intensity;
    }
    Dup out(*img), want(*img);
    // An INT_MAX neighbourhood covers the whole 9 x 8 image for every pixel.
    RefSharpen(want, 0, 0, 9, 8, 20, INT_MAX);
    _Sharpen(out, 0, 0, 9, 8, 20, INT_MAX, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(out, want));
}

// With Neighbourhood 5 every pixel of an 11 x 7 image has a non-empty window whose mean equals the
// pixel, so nothing changes.
TEST(Sharpen, ConstantImageUnchanged) {
    TIEBitmap img(11, 7, ie24RGB);
    img.Fill(0x336699);
    Dup want(img);
    _Sharpen(img, 0, 0, 11, 7, 50, 5, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(img, want));
}

TEST(Sharpen, ProgressByTheRowsFormula) {
    auto img = testimg::Noise(4, 10, ie24RGB, 1);
    std::vector<int> got;
    _Sharpen(*img, 0, 0, 4, 10, 10, 3, TIEProgressEvent([&](TObject*, int p) { got.push_back(p); }), nullptr);
    ASSERT_EQ(got.size(), 10u);
    // One report per row, trunc(100 / 9.5 x (j + 1)), rising past 100 to 105 on the last row.
    for (int j = 0; j < 10; ++j) EXPECT_EQ(got[static_cast<size_t>(j)], static_cast<int>(100.0 / 9.5 * (j + 1)));
    EXPECT_EQ(got.back(), 105);
    // A rectangle of rows 3..5 reports three values, the last above 100.
    got.clear();
    _Sharpen(*img, 0, 3, 4, 6, 10, 3, TIEProgressEvent([&](TObject*, int p) { got.push_back(p); }), nullptr);
    // Three rows give 100 / 2.5 x 1, 2, 3 = 40, 80, 120.
    EXPECT_EQ(got, (std::vector<int>{40, 80, 120}));
}

TEST(Sharpen, OtherFormatsAndEmptyRectanglesUnchanged) {
    // Formats other than 24-bit RGB are left exactly as they were.
    for (TIEPixelFormat f : {ie8g, ie32RGB, ie48RGB}) {
        auto img = testimg::Noise(5, 5, f, 3);
        Dup want(*img);
        _Sharpen(*img, 0, 0, 5, 5, 10, 3, {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << PixelFormatName(f);
    }
    auto img = testimg::Noise(5, 5, ie24RGB, 3);
    Dup want(*img);
    int calls = 0;
    const TIEProgressEvent ev([&](TObject*, int) { ++calls; });
    // A zero-width column, a reversed rectangle and rows 5..9 of a 5-row image all select no
    // pixels: nothing changes and no progress is reported.
    _Sharpen(*img, 3, 0, 3, 5, 10, 3, ev, nullptr);
    _Sharpen(*img, 4, 4, 1, 1, 10, 3, ev, nullptr);
    _Sharpen(*img, 0, 5, 5, 9, 10, 3, ev, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
    EXPECT_EQ(calls, 0);
    TIEBitmap empty;
    // An empty bitmap must be accepted without any pixel access.
    _Sharpen(empty, 0, 0, 5, 5, 10, 3, ev, nullptr);
}

// ---------------------------------------------------------------- Unsharp mask

TEST(UnsharpMask, MatchesTheTranscription) {
    struct Case { double radius, amount, threshold; };
    // Negative amount, negative threshold (every difference passes), huge amount (clamped), and
    // Threshold 1 (only differences of 128 or more).
    const Case cases[] = {{2, 0.9, 0.05}, {4, 1, 0.05}, {1, 0.5, 0}, {3, 2.5, 0.3}, {0.7, -1.5, 0.02},
                          {10, 0.25, -1}, {1.5, 1e9, 0}, {2, 0.9, 1}};
    const int sizes[][2] = {{1, 1}, {9, 1}, {1, 9}, {21, 17}};
    uint32_t seed = 50;
    for (const Case& c : cases)
        for (const auto& s : sizes) {
            auto img = testimg::Noise(s[0], s[1], ie24RGB, seed++);
            Dup want(*img);
            RefUnsharp(want, 0, 0, s[0], s[1], c.radius, c.amount, c.threshold);
            IEUnsharpMask(*img, 0, 0, s[0], s[1], c.radius, c.amount, c.threshold, {}, nullptr);
            ASSERT_EQ("", testimg::CompareBitmaps(*img, want)) << c.radius << " " << c.amount << " " << c.threshold;
        }
}

// Only pixels inside the rectangle change, but their blurred values come from a blur of the whole
// image.
TEST(UnsharpMask, RectangleUsesTheWholeBlurredCopy) {
    auto img = testimg::Noise(20, 16, ie24RGB, 77);
    Dup want(*img);
    RefUnsharp(want, 4, 5, 11, 9, 3, 1.2, 0.02);
    IEUnsharpMask(*img, 4, 5, 11, 9, 3, 1.2, 0.02, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
}

// A rectangle of a megapixel and more is sharpened in bands of rows on several threads: the
// bands (their edges inside the rectangle, not on the image's) give the transcription's bytes.
TEST(UnsharpMask, LargeRectangleInBandsMatchesTheTranscription) {
    // Four CPUs are claimed so the image is split into bands, and the override is reset before the
    // comparison.
    rtl::SetCPUCountOverride(4); // several bands even on a one-processor machine
    auto img = testimg::Noise(1100, 1001, ie24RGB, 91);
    Dup want(*img);
    RefUnsharp(want, 3, 2, 1097, 998, 2, 0.9, 0.05);
    IEUnsharpMask(*img, 3, 2, 1097, 998, 2, 0.9, 0.05, {}, nullptr);
    rtl::SetCPUCountOverride(0);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
}

// Differences of 127 and 128 against the blurred copy straddle Threshold 1 (t = 255), and
// Amount 0.5 with odd differences lands on halves that round to even.
TEST(UnsharpMask, ThresholdBoundaryAndTiesToEven) {
    auto img = testimg::Noise(64, 64, ie24RGB, 5);
    Dup blurred(*img);
    // The same blur radius as the unsharp calls below, so d is the difference the function tests.
    _IEGBlur(blurred, 6, {}, nullptr);
    Dup at1(*img), half(*img);
    // at1 uses Amount 1 and Threshold 1 (t = 255); half uses Amount 0.5 and Threshold 0, so every
    // difference passes.
    IEUnsharpMask(at1, 0, 0, 64, 64, 6, 1.0, 1.0, {}, nullptr);
    IEUnsharpMask(half, 0, 0, 64, 64, 6, 0.5, 0.0, {}, nullptr);
    int seen127 = 0, seen128 = 0, tiesEven = 0, tiesOdd = 0;
    for (int y = 0; y < 64; ++y)
        for (int i = 0; i < 64 * 3; ++i) {
            const int v = img->ScanLine(y)[i], d = v - blurred.ScanLine(y)[i];
            // 2 x 127 = 254 < 255: the byte must be unchanged.
            if (std::abs(d) == 127) {
                ++seen127;
                EXPECT_EQ(at1.ScanLine(y)[i], v);
            } else if (std::abs(d) == 128) {
                ++seen128;
                // 2 x 128 = 256 >= 255: the byte moves by the whole difference, clamped to 0..255.
                EXPECT_EQ(at1.ScanLine(y)[i], std::min(255, std::max(0, v + d)));
            }
            if (d == 1 || d == -1) {
                // v + d / 2 is a half: the even neighbour wins.
                const int lo = std::min(v, v + d), even = lo % 2 == 0 ? lo : lo + 1;
                EXPECT_EQ(half.ScanLine(y)[i], even) << v << " " << d;
                (v % 2 == 0 ? tiesEven : tiesOdd)++;
            }
        }
    // Each boundary and both tie parities must have occurred at least once for the checks above to
    // mean anything.
    EXPECT_GT(seen127, 0);
    EXPECT_GT(seen128, 0);
    EXPECT_GT(tiesEven, 0);
    EXPECT_GT(tiesOdd, 0);
}

TEST(UnsharpMask, ReportsTheBlursProgress) {
    auto img = testimg::Noise(6, 4, ie24RGB, 1);
    Dup copy(*img);
    std::vector<int> got, blur;
    IEUnsharpMask(*img, 0, 0, 6, 4, 2, 1, 0, TIEProgressEvent([&](TObject*, int p) { got.push_back(p); }), nullptr);
    _IEGBlur(copy, 2, TIEProgressEvent([&](TObject*, int p) { blur.push_back(p); }), nullptr);
    // The unsharp mask reports exactly the progress of a blur of the same image and radius.
    EXPECT_EQ(got, blur);
    EXPECT_EQ(got.size(), 10u);
}

TEST(UnsharpMask, BadInputLeavesTheImageAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case { double radius, amount, threshold; };
    // NaN or infinite amounts and thresholds, and radii that are zero, negative, NaN or infinite.
    const Case cases[] = {{2, nan, 0}, {2, inf, 0}, {2, -inf, 0}, {2, 1, nan}, {2, 1, inf}, {2, 1, -inf},
                          {0, 5, 0}, {-3, 5, 0}, {nan, 5, 0}, {inf, 5, 0}};
    for (const Case& c : cases) {
        auto img = testimg::Noise(8, 6, ie24RGB, 9);
        Dup want(*img);
        int calls = 0;
        IEUnsharpMask(*img, 0, 0, 8, 6, c.radius, c.amount, c.threshold,
                      TIEProgressEvent([&](TObject*, int) { ++calls; }), nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.radius << " " << c.amount << " " << c.threshold;
        // Such input must leave every byte alone and report no progress at all.
        EXPECT_EQ(calls, 0);
    }
    auto grey = testimg::Noise(8, 6, ie8g, 9);
    Dup want(*grey);
    // An 8-bit grey image is left unchanged even with valid parameters.
    IEUnsharpMask(*grey, 0, 0, 8, 6, 2, 1, 0, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*grey, want));
}
