/*
 * Checks the image statistics workers (exact and sampled RGB average, standard deviation, colour
 * count, histograms and the grey-level histogram of any format) against plain transcriptions on
 * small built images, and checks the processor wrappers through a ViewFixture. Masked cases follow
 * one pattern: Selection marks pixels in a mask the size of the image and copies the mask's
 * bounding box, then the worker gets the copy plus the whole-image mask, so a copy pixel (x, y) is
 * tested at (x + fX1, y + fY1). The processor tests also check side effects: one finished event
 * through EventLog, no undo entry, the bitmap left alone or converted to ie24RGB, and a refusal
 * when AutoConvertFormat is off.
 */
#include "processing/ImageStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>

#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"
#include "support/TestImages.h"
#include "PerPixelTestSupport.h"

using namespace pictor;
using namespace perpixel;

namespace {

// Pixel (x, y) has red x, green y, blue 7: sampled positions show in the averages.
std::unique_ptr<TIEBitmap> Coordinates(int w, int h) {
    // Red x and green y make the mean of the sampled columns and rows show up directly in the
    // result. The & 255 wraps coordinates past 255, but every image built here is at most 100
    // pixels in each direction.
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = Px(x & 255, y & 255, 7);
    return b;
}

// The exact average transcribed: double sums pixel by pixel, trunc.
TRGB RefAverage(TIEBitmap& b, const TIEMask* mask, int x1, int y1, int x2, int y2) {
    // Sums are kept in byte order (blue, green, red) in doubles, so large rectangles cannot
    // overflow; the return swaps them back into Px's red, green, blue order.
    double s[3] = {0, 0, 0};
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) {
            // An empty mask counts every pixel. Otherwise the mask is checked at the box offset,
            // because the bitmap given with a mask is the box copy made by Selection.
            if (mask && !mask->IsEmpty() && !mask->IsPointInside(x + mask->fX1, y + mask->fY1)) continue;
            const TRGB p = b.Pixels_ie24RGB(x, y);
            s[0] += p.b;
            s[1] += p.g;
            s[2] += p.r;
            ++n;
        }
    // When no pixel is counted, a value-initialised TRGB is returned instead of dividing by zero;
    // the tests treat it as black.
    if (n == 0) return TRGB{};
    // The casts truncate, and the sums are never negative, so this is the floor: blue 200 and 255
    // average 227.5 and give 227.
    return Px(static_cast<int>(s[2] / n), static_cast<int>(s[1] / n), static_cast<int>(s[0] / n));
}

// A mask of the image's size with the given pixels set; a copy of its bounding box.
struct Selection {
    // fX1..fX2 and fY1..fY2 are read as an inclusive box around the set pixels, hence the + 1 in
    // the copy's size.
    TIEMask mask;
    std::unique_ptr<TIEBitmap> copy;
    // For points (5, 7), (8, 9), (6, 8) the box is 5..8 by 7..9, so the copy is 4 by 3 and copy
    // (0, 0) is image (5, 7).
    Selection(const TIEBitmap& image, std::initializer_list<std::pair<int, int>> points)
        : mask(image.Width(), image.Height(), 8) {
        // mask is declared before copy, so it is built first, and copy is made in the body only
        // after every point is set; otherwise the box would not yet cover the points.
        for (auto [x, y] : points) mask.SetPixel(x, y, 255);
        copy = std::make_unique<TIEBitmap>(image, mask.fX1, mask.fY1, mask.fX2 - mask.fX1 + 1,
                                           mask.fY2 - mask.fY1 + 1);
    }
};

// RGB2HSV's hue of every pixel of the rectangle x1..x2-1, y1..y2-1 counted by degree, plainly.
std::vector<uint32_t> PlainHueCounts(const TIEBitmap& b, int x1, int y1, int x2, int y2) {
    // Indexing by H assumes RGB2HSV returns a hue from 0 to 359, the same assumption
    // HueBinsByDegree makes.
    std::vector<uint32_t> counts(360, 0);
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) {
            int H, S, V;
            // GetPixels is used, so the reference hue does not depend on how the bitmap stores its
            // pixels.
            RGB2HSV(b.GetPixels(x, y), H, S, V);
            ++counts[static_cast<size_t>(H)];
        }
    return counts;
}

} // namespace

// ---- Exact average ----

TEST(AverageRGB, TruncatedMeanOfTheClippedRectangle) {
    auto b = Image24(2, 1, {Px(1, 10, 200), Px(2, 11, 255)});
    EXPECT_EQ(IEAverageRGB(*b, nullptr, 0, 0, 2, 1), Px(1, 10, 227));
    // A rectangle reaching past every edge is clipped to the bitmap, so the result equals the
    // whole-image average.
    EXPECT_EQ(IEAverageRGB(*b, nullptr, -5, -5, 99, 99), Px(1, 10, 227));
    EXPECT_EQ(IEAverageRGB(*b, nullptr, 1, 0, 2, 1), Px(2, 11, 255));
    // x1 == x2 counts nothing, so the exact average returns black.
    EXPECT_EQ(IEAverageRGB(*b, nullptr, 1, 0, 1, 1), Px(0, 0, 0)); // empty rectangle
    auto noise = testimg::PhotoLike(53, 41);
    // An off-origin rectangle on a photo-like image checks the truncated mean against the
    // double-sum reference.
    EXPECT_EQ(IEAverageRGB(*noise, nullptr, 3, 2, 50, 40), RefAverage(*noise, nullptr, 3, 2, 50, 40));
}

// The three points give a 4 by 3 copy, and only those three pixels of it are selected.
TEST(AverageRGB, MaskIsOffsetByItsBox) {
    auto img = testimg::Noise(12, 10, ie24RGB, 4);
    Selection sel(*img, {{5, 7}, {8, 9}, {6, 8}});
    const TRGB a = img->Pixels_ie24RGB(5, 7), b = img->Pixels_ie24RGB(8, 9), c = img->Pixels_ie24RGB(6, 8);
    const TRGB want = Px((a.r + b.r + c.r) / 3, (a.g + b.g + c.g) / 3, (a.b + b.b + c.b) / 3);
    // The expected value truncates each channel sum divided by 3, the same rounding the worker
    // applies.
    EXPECT_EQ(IEAverageRGB(*sel.copy, &sel.mask, 0, 0, sel.copy->Width(), sel.copy->Height()), want);
    // Only pixel (5, 7) lies in the copy's first row: a rectangle of that row sees one pixel.
    EXPECT_EQ(IEAverageRGB(*sel.copy, &sel.mask, 0, 0, 4, 1), a);
    // A rectangle with no selected pixel gives black.
    EXPECT_EQ(IEAverageRGB(*sel.copy, &sel.mask, 1, 0, 4, 1), Px(0, 0, 0));
    // An empty mask selects everything.
    TIEMask empty(12, 10, 8);
    // An empty mask gives the same result as passing no mask.
    EXPECT_EQ(IEAverageRGB(*img, &empty, 0, 0, 12, 10), RefAverage(*img, nullptr, 0, 0, 12, 10));
}

// The exact average handles only ie24RGB; a grey bitmap gives black, whereas the sampled form
// reads any format.
TEST(AverageRGB, OtherFormatsGiveBlack) {
    auto g = testimg::Noise(4, 4, ie8g);
    EXPECT_EQ(IEAverageRGB(*g, nullptr, 0, 0, 4, 4), Px(0, 0, 0));
}

// ---- Sampled average ----

TEST(AverageRGBSample, GridOf225On100x100StepsBy7) {
    // 225 samples make a 15 by 15 grid, and the step is the extent divided by one less than the
    // side: 100 div 14 = 7.
    auto b = Coordinates(100, 100);
    // variance is an output parameter; this test does not check it.
    int variance = -1;
    // columns and rows 0, 7, ..., 98: mean 49
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 0, 0, 100, 100, variance, 225, false), Px(49, 49, 7));
}

TEST(AverageRGBSample, NarrowRectangleSamplesEveryColumn) {
    // Ten columns are fewer than the fifteen grid columns, so the grid shrinks to one sample per
    // column.
    auto b = Coordinates(10, 40);
    int variance = -1;
    // 10 columns step 1 (mean 4.5, div 4); 15 rows step 40 div 14 = 2 (y 0..28, mean 14)
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 0, 0, 10, 40, variance, 225, false), Px(4, 14, 7));
}

TEST(AverageRGBSample, LastSampleMayFallOnePastTheRectangle) {
    // 8 wide with n = 5: step 8 div 4 = 2, samples 0, 2, 4, 6, 8; column 8 is outside the rectangle.
    auto b = Image24(20, 5, {Px(0, 0, 0)});
    // Column 8 is red 250 in all five rows. Five of the 25 samples land there: 1250 div 25 = 50,
    // which shows column 8 was read.
    for (int y = 0; y < 5; ++y) b->Pixels_ie24RGB(8, y) = Px(250, 0, 0);
    int variance = -1;
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 0, 0, 8, 5, variance, 25, false).r, 50);
    // At the bitmap's edge the sample is clamped to the last column.
    auto e = Image24(8, 5, {Px(0, 0, 0)});
    // With the bitmap only 8 wide, the out-of-range sample column 8 reads column 7, giving the
    // same 50.
    for (int y = 0; y < 5; ++y) e->Pixels_ie24RGB(7, y) = Px(250, 0, 0);
    EXPECT_EQ(IEAverageRGB_Sample(*e, nullptr, 0, 0, 8, 5, variance, 25, false).r, 50);
}

TEST(AverageRGBSample, OnePixelWideGivesTheTopPixel) {
    auto b = Coordinates(10, 10);
    // -7 is a sentinel that proves variance is left untouched on the one-column path and on the
    // empty path.
    int variance = -7;
    // A rectangle one pixel wide returns the pixel at (x1, y1), here red 3 and green 2, whatever
    // its height.
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 3, 2, 4, 10, variance, 225, false), Px(3, 2, 7));
    EXPECT_EQ(variance, -7);
    // x1 == x2 gives black.
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 5, 5, 5, 9, variance, 225, false), Px(0, 0, 0)); // empty
    EXPECT_EQ(variance, -7);
}

TEST(AverageRGBSample, EllipseRadiiBothFromTheWidth) {
    // 5 x 5 box, every pixel sampled: the four corners lie outside the inscribed circle.
    auto b = Image24(5, 5, {Px(0, 0, 0)});
    // Only the four corners are red, so any nonzero red in the result means a corner was counted.
    for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {0, 4}, {4, 4}}) b->Pixels_ie24RGB(x, y) = Px(250, 0, 0);
    int variance = -1;
    // With the ellipse flag set, all four corners are skipped and red averages to 0.
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 0, 0, 5, 5, variance, 25, true).r, 0);
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 0, 0, 5, 5, variance, 25, false).r, 40); // 1000 div 25
    // 5 wide, 9 high: rows 0, 2, 4, 6, 8 about centre row 4 with radius 2.5 (not 4.5): row 0 is out.
    auto t = Image24(5, 9, {Px(0, 0, 0)});
    // Row 0 lies outside the circle of radius 2.5 about row 4. If row 0 were counted, this 210
    // would raise the result above 1.
    t->Pixels_ie24RGB(2, 0) = Px(210, 0, 0);
    t->Pixels_ie24RGB(2, 2) = Px(21, 0, 0);
    // counted: row 2: x 1..3; row 4: 0..4; row 6: 1..3 -> 11 samples; 21 div 11 = 1
    EXPECT_EQ(IEAverageRGB_Sample(*t, nullptr, 0, 0, 5, 9, variance, 25, true).r, 1);
}

// The left half is pure red (hue 0) and the right half pure blue (hue 240).
TEST(AverageRGBSample, HueSpreadOfTheSamples) {
    auto b = Image24(10, 10, {Px(200, 0, 0)});
    for (int x = 5; x < 10; ++x)
        for (int y = 0; y < 10; ++y) b->Pixels_ie24RGB(x, y) = Px(0, 0, 200); // hue 240
    int variance = -1;
    IEAverageRGB_Sample(*b, nullptr, 0, 0, 10, 10, variance, 25, false);
    // variance comes out as the gap between the smallest and largest hue among the samples: 240 -
    // 0.
    EXPECT_EQ(variance, 240);
}

TEST(AverageRGBSample, AllSamplesOutsideTheMaskGiveTheExactAverage) {
    // Set pixels (3, 2) and (2, 3): box (2, 2)..(3, 3). The 2 x 2 copy is sampled at offsets 0
    // and 2 (step 2 div 1), i.e. image (2, 2), (4, 2), (2, 4), (4, 4): none is selected.
    auto img = testimg::Noise(8, 8, ie24RGB, 8);
    Selection sel(*img, {{3, 2}, {2, 3}});
    ASSERT_EQ(sel.copy->Width(), 2);
    int variance = -1;
    const TRGB got = IEAverageRGB_Sample(*sel.copy, &sel.mask, 0, 0, 2, 2, variance, 225, false);
    const TRGB a = img->Pixels_ie24RGB(3, 2), b = img->Pixels_ie24RGB(2, 3);
    // When no sample is selected, the result equals the exact masked average: the truncated mean
    // of the two selected pixels.
    EXPECT_EQ(got, Px((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2));
    // The fallback reports a hue spread of 0.
    EXPECT_EQ(variance, 0);
}

TEST(AverageRGBSample, MaskTestIsOffsetByTheBox) {
    // Set (4, 4) and (6, 6): box 3 x 3, grid step 3 div 2 = 1 samples every pixel of the copy;
    // only copy (0, 0) and (2, 2) count.
    auto img = testimg::Noise(10, 10, ie24RGB, 5);
    Selection sel(*img, {{4, 4}, {6, 6}});
    int variance = -1;
    const TRGB got = IEAverageRGB_Sample(*sel.copy, &sel.mask, 0, 0, 3, 3, variance, 25, false);
    const TRGB a = img->Pixels_ie24RGB(4, 4), b = img->Pixels_ie24RGB(6, 6);
    EXPECT_EQ(got, Px((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2));
    int ha, hb, s, v;
    RGB2HSV(a, ha, s, v);
    RGB2HSV(b, hb, s, v);
    // The two counted samples set variance to the distance between their two hues.
    EXPECT_EQ(variance, std::abs(ha - hb));
}

TEST(AverageRGBSample, SampleCountExtremes) {
    auto b = testimg::PhotoLike(100, 60);
    int variance = -1;
    // Count <= 0 still samples a 5 x 5 grid; a huge count samples every pixel (step 1), which
    // equals the exact average.
    const TRGB five = IEAverageRGB_Sample(*b, nullptr, 0, 0, 100, 60, variance, -1000, false);
    EXPECT_EQ(five, IEAverageRGB_Sample(*b, nullptr, 0, 0, 100, 60, variance, 25, false));
    EXPECT_EQ(five, IEAverageRGB_Sample(*b, nullptr, 0, 0, 100, 60, variance, 35, false)); // trunc(sqrt(35)) = 5
    // INT32_MAX makes the step 1, so every pixel is sampled and the result matches the exact
    // reference.
    EXPECT_EQ(IEAverageRGB_Sample(*b, nullptr, 0, 0, 100, 60, variance, INT32_MAX, false),
              RefAverage(*b, nullptr, 0, 0, 100, 60));
}

// 9 million white samples sum to 2.3e9, past the 32-bit range.
TEST(AverageRGBSample, LargeSampleSumsDoNotOverflow) {
    // 9,000,000 samples of 255 add up to 2,295,000,000, which exceeds INT32_MAX (2,147,483,647).
    TIEBitmap g(3000, 3000, ie8g);
    g.Fill(255);
    int variance = -1;
    // All samples are equal, so the mean is white and the hue spread is 0.
    EXPECT_EQ(IEAverageRGB_Sample(g, nullptr, 0, 0, 3000, 3000, variance, INT32_MAX, false), Px(255, 255, 255));
    EXPECT_EQ(variance, 0);
}

TEST(AverageRGBSample, ReadsAnyFormatThroughGetPixels) {
    TIEBitmap g(10, 10, ie8g);
    g.Fill(77);
    int variance = -1;
    // A grey value of 77 comes back as GetPixels's RGB for it, which shows the sampled average
    // converts through GetPixels.
    EXPECT_EQ(IEAverageRGB_Sample(g, nullptr, 0, 0, 10, 10, variance, 25, false), g.GetPixels(0, 0));
}

// ---- CalcAverageRGB ----

TEST(CalcAverageRGB, AveragesTheSelectedPixels) {
    auto img = testimg::Noise(12, 10, ie24RGB, 2);
    // The clone is kept so the test can check later that CalcAverageRGB did not change the bitmap.
    auto original = Clone(*img);
    ViewFixture f(std::move(img));
    TIEMask m(12, 10, 8);
    m.SetPixel(5, 7, 255);
    m.SetPixel(8, 9, 255);
    f.view.SelectMask(m);
    EventLog log;
    // The log is hooked after the selection is made, so only events from CalcAverageRGB are
    // counted.
    log.Hook(f.Proc());
    const TRGB a = original->Pixels_ie24RGB(5, 7), b = original->Pixels_ie24RGB(8, 9);
    // A count of 0 takes the exact average over the selected pixels, here the truncated mean of
    // two pixels.
    EXPECT_EQ(f.Proc().CalcAverageRGB(0), Px((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2));
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(f.Proc().UndoCount(), 0);
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *original), "");
}

TEST(CalcAverageRGB, SampledEqualsTheWorkerOnTheWholeImage) {
    auto img = testimg::PhotoLike(90, 70);
    // With no selection and ellipse off, CalcAverageRGB(225) must equal a direct sampled call on
    // the whole image.
    int variance = 0;
    const TRGB want = IEAverageRGB_Sample(*img, nullptr, 0, 0, 90, 70, variance, 225, false);
    ViewFixture f(std::move(img));
    EXPECT_EQ(f.Proc().CalcAverageRGB(225), want);
}

TEST(CalcAverageRGB, ConvertsWithoutUndoOrRefuses) {
    auto g = std::make_unique<TIEBitmap>(4, 4, ie8g);
    g->Fill(90);
    ViewFixture f(std::move(g));
    // With AutoConvertFormat at its default, a grey image is converted to ie24RGB in place, with
    // no undo entry, and grey 90 averages to (90, 90, 90).
    EXPECT_EQ(f.Proc().CalcAverageRGB(0), Px(90, 90, 90));
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(f.Proc().UndoCount(), 0);

    auto h = std::make_unique<TIEBitmap>(4, 4, ie8g);
    h->Fill(90);
    ViewFixture r(std::move(h));
    // Without conversion the call refuses: it returns black, sends no finished event and keeps
    // ie8g.
    r.Proc().AutoConvertFormat = false;
    EventLog log;
    log.Hook(r.Proc());
    EXPECT_EQ(r.Proc().CalcAverageRGB(0), Px(0, 0, 0));
    EXPECT_EQ(log.finished, 0);
    EXPECT_EQ(r.Bitmap().PixelFormat(), ie8g);
}

TEST(Analyses, EmptyImage) {
    ViewFixture f(std::make_unique<TIEBitmap>(0, 0, ie24RGB));
    EXPECT_EQ(f.Proc().CalcAverageRGB(0), Px(0, 0, 0));
    EXPECT_EQ(f.Proc().CalcAverageRGB(225), Px(0, 0, 0));
    EXPECT_EQ(f.Proc().CalcStdDev(), 0.0);
    EXPECT_EQ(f.Proc().CalcImageNumColors(), 0);
    EXPECT_TRUE(f.Proc().GetHistogram(IEHistContent({iehcRed})).empty());
    // A zero-width image gives an empty histogram even when it has rows.
    ViewFixture tall(std::make_unique<TIEBitmap>(0, 5, ie24RGB));
    EXPECT_TRUE(tall.Proc().GetHistogram(IEHistContent({iehcRed})).empty());
    ViewFixture flat(std::make_unique<TIEBitmap>(5, 0, ie24RGB));
    // Width 5 with no rows still yields the 256 counters, all zero.
    EXPECT_EQ(flat.Proc().GetHistogram(IEHistContent({iehcRed})).size(), 256u); // width 5: zeroed counters
    EXPECT_EQ(flat.Proc().CalcStdDev(), 0.0);
}

// ---- Standard deviation ----

TEST(StandardDeviation, PerChannelInByteOrder) {
    // Blue 100 and 104 give a population deviation of 2, and red 0 and 10 give 5.
    auto b = Image24(2, 1, {Px(0, 7, 100), Px(10, 7, 104)});
    std::array<double, 3> s = {0, 0, 0};
    IEGetStandardDeviation(*b, nullptr, 0, 0, 2, 1, s);
    EXPECT_EQ(s[0], 2.0); // blue
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], 5.0); // red
    // The scalar form averages the three channel deviations: (2 + 0 + 5) / 3.
    EXPECT_EQ(IEGetStandardDeviation(*b, nullptr, 0, 0, 2, 1), 7.0 / 3);
}

// Red 0, 200, 10 with pixels 0 and 2 selected: the mean 70 comes from all three pixels, the
// squares (70^2 + 60^2) only from the two selected ones.
TEST(StandardDeviation, MeansFromTheWholeBitmapSquaresFromTheSelection) {
    auto img = Image24(3, 1, {Px(0, 0, 0), Px(200, 0, 0), Px(10, 0, 0)});
    Selection sel(*img, {{0, 0}, {2, 0}});
    // The box runs from pixel 0 to pixel 2, so the copy is the whole image and its means use all
    // three pixels.
    ASSERT_EQ(sel.copy->Width(), 3);
    std::array<double, 3> s = {0, 0, 0};
    IEGetStandardDeviation(*sel.copy, &sel.mask, 0, 0, 3, 1, s);
    // The divisor 2 is the number of selected pixels, not the box's 3.
    EXPECT_EQ(s[2], std::sqrt((70.0 * 70.0 + 60.0 * 60.0) / 2));
    EXPECT_EQ(s[1], 0.0);
}

TEST(StandardDeviation, UniformEmptyAndOtherFormats) {
    auto u = Image24(5, 4, {Px(40, 50, 60)});
    EXPECT_EQ(IEGetStandardDeviation(*u, nullptr, 0, 0, 5, 4), 0.0);
    std::array<double, 3> s = {1, 2, 3};
    // x1 == x2 sets all three deviations to zero rather than keeping the old values.
    IEGetStandardDeviation(*u, nullptr, 3, 0, 3, 4, s); // empty rectangle
    EXPECT_EQ(s, (std::array<double, 3>{0, 0, 0}));
    auto g = testimg::Noise(4, 4, ie8g);
    s = {1, 2, 3};
    // A non-ie24RGB bitmap leaves the array as it was, and the scalar form returns 0.
    IEGetStandardDeviation(*g, nullptr, 0, 0, 4, 4, s);
    EXPECT_EQ(s, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(IEGetStandardDeviation(*g, nullptr, 0, 0, 4, 4), 0.0);
}

TEST(StandardDeviation, MatchesPlainTranscription) {
    auto b = testimg::PhotoLike(61, 47);
    double mean[3] = {0, 0, 0};
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 61; ++x) {
            // ScanLine bytes are in blue, green, red order, so index c lines up with s[c].
            const uint8_t* p = b->ScanLine(y) + x * 3;
            for (int c = 0; c < 3; ++c) mean[c] += p[c];
        }
    // The means divide by every pixel of the bitmap, while the squares at 441 cover only the 48 by
    // 35 rectangle, divided by its own count n.
    for (double& m : mean) m /= 61 * 47;
    double acc[3] = {0, 0, 0};
    int n = 0;
    for (int y = 5; y < 40; ++y)
        for (int x = 2; x < 50; ++x, ++n) {
            const uint8_t* p = b->ScanLine(y) + x * 3;
            for (int c = 0; c < 3; ++c) acc[c] += (p[c] - mean[c]) * (p[c] - mean[c]);
        }
    std::array<double, 3> s = {0, 0, 0};
    IEGetStandardDeviation(*b, nullptr, 2, 5, 50, 40, s);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s[c], std::sqrt(acc[c] / n)) << c;
}

TEST(CalcStdDev, UniformIsZeroAndSelectionUsesTheBoxMeans) {
    ViewFixture u(Image24(6, 6, {Px(10, 20, 30)}));
    EventLog log;
    log.Hook(u.Proc());
    EXPECT_EQ(u.Proc().CalcStdDev(), 0.0);
    // Even on a uniform image the call sends exactly one finished event.
    EXPECT_EQ(log.finished, 1);
    // The box (1, 0)..(3, 0) holds red 0, 200, 10; pixels 1 and 3 are selected. Pixel 0 (red 250)
    // lies outside the box and does not enter the mean.
    ViewFixture f(Image24(4, 1, {Px(250, 0, 0), Px(0, 0, 0), Px(200, 0, 0), Px(10, 0, 0)}));
    TIEMask m(4, 1, 8);
    m.SetPixel(1, 0, 255);
    m.SetPixel(3, 0, 255);
    f.view.SelectMask(m);
    // Only red varies, so the red deviation sqrt((4900 + 3600) / 2) is divided by 3 when averaged
    // with the zero green and blue deviations.
    EXPECT_EQ(f.Proc().CalcStdDev(), std::sqrt((70.0 * 70.0 + 60.0 * 60.0) / 2) / 3);
}

// ---- Number of colours ----

TEST(NumColors, OneBitKindsWithoutPadding) {
    TIEBitmap b(10, 3, ie1g); // 10 pixels: the row's last 22 bits are padding
    // An all-clear one-bit image has a single colour.
    EXPECT_EQ(IEGetImageNumColors(b, 0, 0, 10, 3), 1);
    b.ScanLine(1)[1] = 0x3F; // only padding bits set (pixels 8, 9 stay clear)
    EXPECT_EQ(IEGetImageNumColors(b, 0, 0, 10, 3), 1);
    // Setting the last real pixel of a row adds a second colour.
    b.SetPixels_ie1g(9, 2, true);
    EXPECT_EQ(IEGetImageNumColors(b, 0, 0, 10, 3), 2);
    // The rectangle covering just (9, 2) sees one colour, and the one stopping before column 9
    // also sees one.
    EXPECT_EQ(IEGetImageNumColors(b, 9, 2, 10, 3), 1);
    EXPECT_EQ(IEGetImageNumColors(b, 0, 0, 9, 3), 1);
    TIEBitmap all(10, 1, ie1g);
    for (int x = 0; x < 10; ++x) all.SetPixels_ie1g(x, 0, true);
    // An all-set row is still one colour, so the padding bits are not counted as a second.
    EXPECT_EQ(IEGetImageNumColors(all, 0, 0, 10, 1), 1);
}

TEST(NumColors, DistinctRGBValues) {
    auto u = Image24(7, 5, {Px(1, 2, 3)});
    EXPECT_EQ(IEGetImageNumColors(*u, 0, 0, 7, 5), 1);
    auto n = testimg::Noise(64, 48, ie24RGB, 6);
    // A few colours repeated on purpose.
    for (int x = 0; x < 10; ++x) n->Pixels_ie24RGB(x, 3) = Px(9, 9, 9);
    std::set<int> seen;
    for (int y = 2; y < 40; ++y)
        for (int x = 1; x < 60; ++x) {
            const TRGB c = n->Pixels_ie24RGB(x, y);
            // Packing red, green and blue into 24 bits gives one key per distinct colour, so the
            // set's size is the reference count.
            seen.insert(c.r << 16 | c.g << 8 | c.b);
        }
    EXPECT_EQ(IEGetImageNumColors(*n, 1, 2, 60, 40), static_cast<int>(seen.size()));
    // An empty rectangle counts 0; at 495 a grey bitmap also gives 0.
    EXPECT_EQ(IEGetImageNumColors(*n, 1, 2, 1, 40), 0);
    auto g = testimg::Noise(4, 4, ie8g);
    EXPECT_EQ(IEGetImageNumColors(*g, 0, 0, 4, 4), 0);
}

TEST(CalcImageNumColors, SelectionBoxCountsUnselectedPixels) {
    // The count covers every pixel of the selection's bounding box, mask or not, and nothing
    // outside it.
    auto img = Image24(4, 4, {Px(0, 0, 0)});
    img->Pixels_ie24RGB(1, 1) = Px(1, 0, 0);
    img->Pixels_ie24RGB(2, 2) = Px(2, 0, 0);
    img->Pixels_ie24RGB(1, 2) = Px(3, 0, 0); // inside the box, not selected
    img->Pixels_ie24RGB(3, 3) = Px(4, 0, 0); // outside the box
    ViewFixture f(std::move(img));
    TIEMask m(4, 4, 8);
    m.SetPixel(1, 1, 255);
    m.SetPixel(2, 2, 255);
    f.view.SelectMask(m);
    EXPECT_EQ(f.Proc().CalcImageNumColors(), 4); // 1, 2, 3 and the black (2, 1)
    ViewFixture g(std::make_unique<TIEBitmap>(5, 5, ie8g));
    // A grey image with conversion off is refused and counts 0.
    g.Proc().AutoConvertFormat = false;
    EXPECT_EQ(g.Proc().CalcImageNumColors(), 0);
}

// ---- Histograms ----

TEST(Histogram, LengthRules) {
    // The length depends on the format and the content: 256 for 8-bit channels, 65536 for 16-bit,
    // 2 for ie1g, 360 when hue is the only counter, and 0 for ie32f, zero width or no allocation.
    const TIEHistogramContent rgbg = IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray});
    const TIEHistogramContent hue = IEHistContent({iehcHue});
    struct Case { TIEPixelFormat f; int w; TIEHistogramContent c; size_t len; } cases[] = {
        {ie8g, 4, rgbg, 256},     {ie16g, 4, rgbg, 65536}, {ie24RGB, 4, rgbg, 256},
        {ie24RGB, 4, hue, 360},   {ie8g, 4, hue, 360},     {ie24RGB, 4, IEHistContent({iehcRed, iehcHue}), 256},
        {ie1g, 4, rgbg, 2},       {ie48RGB, 4, rgbg, 65536}, {ieCMYK, 4, rgbg, 256},
        {ie32f, 4, rgbg, 0},      {ie24RGB, 0, rgbg, 0},   {ienull, 0, rgbg, 0}};
    for (const Case& c : cases) {
        TIEBitmap b;
        // ienull leaves the bitmap unallocated.
        if (c.f != ienull) b.Allocate(c.w, 3, c.f);
        const TIEHistogram h = IEGetHistogram(b, 0, 0, c.w, 3, nullptr, c.c);
        EXPECT_EQ(h.size(), c.len) << PixelFormatName(c.f) << " content " << int(c.c);
    }
}

TEST(Histogram, CountsOfA24BitImage) {
    auto b = Image24(3, 1, {Px(255, 0, 0), Px(0, 255, 0), Px(0, 0, 255)});
    const TIEHistogram h = IEGetHistogram(*b, 0, 0, 3, 1, nullptr, IEHistContent({iehcRed, iehcGray, iehcHue}));
    ASSERT_EQ(h.size(), 256u);
    EXPECT_EQ(h[255].R, 1u);
    // The green and blue pixels both have red 0, so bin 0 counts two.
    EXPECT_EQ(h[0].R, 2u);
    EXPECT_EQ(h[0].G, 0u); // green not asked for
    EXPECT_EQ(h[53].Gray, 1u);  // 255 * 21 div 100
    EXPECT_EQ(h[181].Gray, 1u); // 255 * 71 div 100
    EXPECT_EQ(h[20].Gray, 1u);  // 255 * 8 div 100
    // Hue scaled to 256 entries: trunc(H / 360 * 256) for 0, 120, 240.
    EXPECT_EQ(h[0].Hue, 1u);
    EXPECT_EQ(h[85].Hue, 1u);
    EXPECT_EQ(h[170].Hue, 1u);
    // With hue as the only counter the table has 360 bins, and hue goes straight into bin H.
    const TIEHistogram d = IEGetHistogram(*b, 0, 0, 3, 1, nullptr, IEHistContent({iehcHue}));
    ASSERT_EQ(d.size(), 360u);
    EXPECT_EQ(d[0].Hue, 1u);
    EXPECT_EQ(d[120].Hue, 1u);
    EXPECT_EQ(d[240].Hue, 1u);
    EXPECT_EQ(d[0].R, 0u);
}

// Hue alone: one bin per degree, every degree in its own bin (a double quotient H / 360 * 360
// would file 20 degrees, 13 and 52 among them, one bin low). With other counters: 256 bins.
TEST(Histogram, HueBinsByDegree) {
    auto b = std::make_unique<TIEBitmap>(64, 64, ie24RGB);
    // i holds red in its low four bits, green in the next four and blue in the top four. Times 17
    // maps 0..15 onto 0..255, so the 4096 pixels cover every combination of 16 levels.
    for (int i = 0; i < 4096; ++i) b->Pixels_ie24RGB(i % 64, i / 64) = Px((i & 15) * 17, ((i >> 4) & 15) * 17, (i >> 8) * 17);
    std::vector<uint32_t> byDegree(360, 0), scaled(256, 0);
    for (int i = 0; i < 4096; ++i) {
        int H, S, V;
        RGB2HSV(b->Pixels_ie24RGB(i % 64, i / 64), H, S, V);
        ++byDegree[H];
        // Integer H * 256 / 360 is the 256-bin index the combined histogram is expected to use.
        ++scaled[H * 256 / 360];
    }
    // Degree 52 must occur, or the check could not catch the low-bin case the comment above names.
    ASSERT_GT(byDegree[52], 0u);
    const TIEHistogram d = IEGetHistogram(*b, 0, 0, 64, 64, nullptr, IEHistContent({iehcHue}));
    const TIEHistogram s = IEGetHistogram(*b, 0, 0, 64, 64, nullptr, IEHistContent({iehcBlue, iehcHue}));
    for (int i = 0; i < 360; ++i) ASSERT_EQ(d[i].Hue, byDegree[i]) << i;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(s[i].Hue, scaled[i]) << i;
    // A rectangle off the left edge, 57 wide (a whole-row conversion block and a tail).
    const std::vector<uint32_t> inRect = PlainHueCounts(*b, 5, 3, 62, 61);
    const TIEHistogram r = IEGetHistogram(*b, 5, 3, 62, 61, nullptr, IEHistContent({iehcHue}));
    for (int i = 0; i < 360; ++i) ASSERT_EQ(r[i].Hue, inRect[i]) << i;
}

TEST(Histogram, WholeImageCountsMatchAPlainCount) {
    auto b = testimg::PhotoLike(57, 33);
    const TIEHistogramContent rgbg = IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray});
    std::vector<THistogramItem> want(256);
    for (int y = 1; y < 30; ++y)
        for (int x = 2; x < 57; ++x) {
            const TRGB c = b->Pixels_ie24RGB(x, y);
            ++want[c.r].R;
            ++want[c.g].G;
            ++want[c.b].B;
            ++want[(c.r * 21 + c.g * 71 + c.b * 8) / 100].Gray;
        }
    TIEMask full(57, 33, 8);
    full.Fill(255);
    const TIEMask* masks[] = {nullptr, &full};
    for (const TIEMask* m : masks) {
        // x2 = 99 runs past the 57-pixel width and is clipped. The full mask and no mask must give
        // the same counts.
        const TIEHistogram h = IEGetHistogram(*b, 2, 1, 99, 30, m, rgbg);
        ASSERT_EQ(h.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(h[i].R, want[i].R) << i;
            ASSERT_EQ(h[i].G, want[i].G) << i;
            ASSERT_EQ(h[i].B, want[i].B) << i;
            ASSERT_EQ(h[i].Gray, want[i].Gray) << i;
            // Hue was not asked for, so its counters stay zero.
            ASSERT_EQ(h[i].Hue, 0u) << i;
        }
    }
    const TIEHistogram onlyBlue = IEGetHistogram(*b, 2, 1, 99, 30, nullptr, IEHistContent({iehcBlue}));
    // Asking for blue alone fills only B; R and Gray stay zero.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(onlyBlue[i].R == 0 && onlyBlue[i].Gray == 0 && onlyBlue[i].B == want[i].B);
}

TEST(Histogram, GreyImagesAndTheImageSelectionTest) {
    TIEBitmap g(4, 2, ie16g);
    g.Pixels_ie16g(0, 0) = 40000;
    g.Pixels_ie16g(1, 0) = 40000;
    g.Pixels_ie16g(2, 1) = 7;
    TIEMask m(4, 2, 8);
    m.SetPixel(1, 0, 255);
    m.SetPixel(2, 1, 255);
    // The histogram reads the image itself: the mask is tested at (x, y), no offset.
    const TIEHistogram h = IEGetHistogram(g, 1, 0, 3, 2, &m, IEHistContent({iehcGreen, iehcGray}));
    ASSERT_EQ(h.size(), 65536u);
    EXPECT_EQ(h[40000].G, 1u);
    EXPECT_EQ(h[40000].Gray, 1u);
    EXPECT_EQ(h[7].G, 1u);
    EXPECT_EQ(h[0].G, 0u);
    EXPECT_EQ(h[40000].R, 0u);
    // Hue is not counted on grey images.
    TIEBitmap e(2, 2, ie8g);
    // All four grey pixels are 0, so Gray bin 0 counts 4.
    const TIEHistogram hh = IEGetHistogram(e, 0, 0, 2, 2, nullptr, IEHistContent({iehcGray, iehcHue}));
    EXPECT_EQ(hh[0].Gray, 4u);
    EXPECT_EQ(hh[0].Hue, 0u);
}

TEST(Histogram, GreyWeightsBeyondOneHundredClamp) {
    // The guard puts the global grey coefficient back when the test ends. A weight of 300 on white
    // would pass 255 and is clamped into the last bin.
    TGrayCoefGuard restore;
    RedToGrayCoef = 300;
    auto b = Image24(1, 1, {Px(255, 255, 255)});
    const TIEHistogram h = IEGetHistogram(*b, 0, 0, 1, 1, nullptr, IEHistContent({iehcGray}));
    EXPECT_EQ(h[255].Gray, 1u);
}

TEST(GetHistogram, FillsTheFirst256ItemsOfTheSelection) {
    auto img = testimg::Noise(10, 8, ie24RGB, 12);
    auto original = Clone(*img);
    ViewFixture f(std::move(img));
    // SelectRect's corners are inclusive, matching the <= loops below: 4 by 4 pixels.
    f.view.SelectRect(2, 3, 5, 6);
    std::vector<THistogramItem> hist(256);
    f.Proc().GetHistogram(hist.data(), IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray}));
    std::vector<uint32_t> red(256, 0);
    for (int y = 3; y <= 6; ++y)
        for (int x = 2; x <= 5; ++x) ++red[original->Pixels_ie24RGB(x, y).r];
    for (int i = 0; i < 256; ++i) ASSERT_EQ(hist[i].R, red[i]) << i;
    uint32_t grey = 0;
    for (const auto& it : hist) grey += it.Gray;
    // The Gray counters add up to the 16 selected pixels.
    EXPECT_EQ(grey, 16u);

    // Hue alone has 360 bins by degree; only the first 256 are copied.
    f.view.Deselect();
    // After Deselect the whole image is counted.
    f.Proc().GetHistogram(hist.data(), IEHistContent({iehcHue}));
    const std::vector<uint32_t> hue = PlainHueCounts(*original, 0, 0, 10, 8);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(hist[i].Hue, hue[i]) << i;
}

TEST(GetHistogram, EmptyImageZeroesAndRefusalLeavesTheTable) {
    std::vector<THistogramItem> hist(256);
    for (auto& it : hist) it.R = it.Hue = 99;
    ViewFixture e(std::make_unique<TIEBitmap>(0, 0, ie24RGB));
    e.Proc().GetHistogram(hist.data(), IEHistContent({iehcRed}));
    // An empty image clears all 256 entries, Hue included.
    for (const auto& it : hist) ASSERT_TRUE(it.R == 0 && it.Hue == 0);

    for (auto& it : hist) it.R = 99;
    ViewFixture g(std::make_unique<TIEBitmap>(3, 3, ie8g));
    g.Proc().AutoConvertFormat = false;
    // With conversion off, the pointer overload refuses ie8g and leaves the table as it was.
    g.Proc().GetHistogram(hist.data(), IEHistContent({iehcRed}));
    EXPECT_EQ(hist[0].R, 99u);
    EXPECT_TRUE(g.Proc().GetHistogram(IEHistContent({iehcRed})).size() == 256u); // ie8g is allowed there

    ViewFixture c(std::make_unique<TIEBitmap>(3, 3, ieCMYK));
    c.Proc().AutoConvertFormat = false;
    // The returning overload still refuses ieCMYK when it cannot convert.
    EXPECT_TRUE(c.Proc().GetHistogram(IEHistContent({iehcRed})).empty());
}

TEST(GetHistogram, ConvertsInPlaceWithoutUndo) {
    auto g = std::make_unique<TIEBitmap>(3, 3, ie8g);
    g->Fill(50);
    ViewFixture f(std::move(g));
    std::vector<THistogramItem> hist(256);
    f.Proc().GetHistogram(hist.data(), IEHistContent({iehcRed}));
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(f.Proc().UndoCount(), 0);
    // The 3 by 3 image of grey 50 becomes ie24RGB with red 50, so bin 50 counts 9.
    EXPECT_EQ(hist[50].R, 9u);
    // The overload returning the array keeps 16-bit images as they are.
    ViewFixture w(std::make_unique<TIEBitmap>(2, 2, ie16g));
    EXPECT_EQ(w.Proc().GetHistogram(IEHistContent({iehcRed})).size(), 65536u);
    EXPECT_EQ(w.Bitmap().PixelFormat(), ie16g);
}

// ---- Grey-level histogram of any format ----

TEST(GreyHistogram, OneBitCountsWholeAndPartialBytes) {
    TIEBitmap b(10, 1, ie1g);
    // 0xBF sets pixel 8, clears pixel 9 and sets the six padding bits; byte 0 sets pixels 0..7.
    b.ScanLine(0)[1] = 0xBF; // pixels 8, 9 = 1, 0; the padding bits set
    b.ScanLine(0)[0] = 0xFF;
    b.ScanLine(0)[2] = 0xFF;
    std::array<int, 256> counts;
    // The prefill of 5 shows that _IEGetHistogram overwrites every counter.
    counts.fill(5);
    _IEGetHistogram(b, counts);
    // Set pixels count in bin 1: eight from byte 0 plus pixel 8. The padding bits are not counted.
    EXPECT_EQ(counts[1], 9);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(std::accumulate(counts.begin() + 2, counts.end(), 0), 0);
}

TEST(GreyHistogram, EveryFormat) {
    for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}) {
        auto b = testimg::Noise(13, 7, f, 21);
        std::array<int, 256> counts;
        _IEGetHistogram(*b, counts);
        // For every format the bins add up to the pixel count. ie1g then skips the per-bin check,
        // because its counts go into bins 0 and 1.
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), 13 * 7) << PixelFormatName(f);
        if (f == ie1g) continue;
        std::array<int, 256> want{};
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                int g;
                auto grey = [](TRGB c) { return (c.r * 21 + c.g * 71 + c.b * 8) / 100; };
                switch (f) {
                    case ie8p: g = grey(b->GetPalette(b->Pixels_ie8(x, y))); break;
                    case ie8g: g = b->Pixels_ie8(x, y); break;
                    // Sixteen-bit grey keeps its top byte, and 48-bit RGB shifts each channel down
                    // by 8 at 730.
                    case ie16g: g = b->Pixels_ie16g(x, y) / 256; break;
                    // Floats are scaled by 255 and truncated.
                    case ie32f: g = static_cast<int>(b->Pixels_ie32f(x, y) * 255.0); break;
                    case ieCMYK: g = grey(IECMYK2RGB(b->Pixels_ieCMYK(x, y))); break;
                    case ie48RGB: {
                        const TRGB48 w = b->Pixels_ie48RGB(x, y);
                        g = grey(Px(w.r >> 8, w.g >> 8, w.b >> 8));
                        break;
                    }
                    case ieCIELab: g = grey(IECIELAB2RGB(b->Pixels_ieCIELab(x, y))); break;
                    case ie32RGB: {
                        const TRGBA q = b->Pixels_ie32RGB(x, y);
                        g = grey(Px(q.r, q.g, q.b));
                        break;
                    }
                    default: g = grey(b->Pixels_ie24RGB(x, y)); break;
                }
                ++want[g];
            }
        EXPECT_EQ(counts, want) << PixelFormatName(f);
    }
}

TEST(GreyHistogram, FloatValuesOutsideTheRangeAreClamped) {
    TIEBitmap b(5, 1, ie32f);
    const float v[5] = {-0.5f, 2.0f, std::nanf(""), 0.5f, 1.0f};
    for (int x = 0; x < 5; ++x) b.Pixels_ie32f(x, 0) = v[x];
    std::array<int, 256> counts;
    _IEGetHistogram(b, counts);
    // Values below the range and NaN both land in bin 0, and 2.0 is clamped to 255; 0.5 becomes
    // trunc(127.5) = 127.
    EXPECT_EQ(counts[0], 2);   // -0.5 and NaN
    EXPECT_EQ(counts[255], 2); // 2.0 and 1.0
    EXPECT_EQ(counts[127], 1); // trunc(127.5)
    TIEBitmap none;
    // An unallocated bitmap clears the counts left from the previous call.
    _IEGetHistogram(none, counts);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), 0);
}
