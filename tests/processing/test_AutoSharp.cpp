// Automatic sharpening against a plain transcription: the edge map blurred, a strength per pixel,
// and the 5 x 5 mean (centre row and column left out) summed anew for every pixel into a
// separate work bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEParallel.h"
#include "processing/AutoSharp.h"
#include "processing/EdgeDetect.h"
#include "processing/GaussianBlur.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// Copies another bitmap through Assign when it is built, so a test can keep a snapshot of the
// input and compare the processed bitmap against it.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// Returns v + k * (v - mean), truncated toward zero and kept to 0..255. For example, v = 0, mean =
// 16 and k = -0.5 give 0 + 8 = 8.
int RefChannel(int v, int mean, double k) {
    // The value is pinned to -1..256 before the int cast so that a large k cannot overflow the
    // conversion. Anything outside 0..255 still ends at 0 or 255 below, and -0.7 truncates to 0.
    const double r = std::min(std::max(v + k * (v - mean), -1.0), 256.0);
    const int t = static_cast<int>(r);
    return t < 0 ? 0 : t > 255 ? 255 : t;
}

// Sums the pixels of a window of half-width neighbourhood / 2, clipped to the bitmap, whose row
// differs from y and whose column differs from x. The integer mean of that sum feeds RefChannel.
// Only src is read, so the result never depends on pixels already written to dst.
void RefSharpAt(const TIEBitmap& src, TIEBitmap& dst, int x, int y, int strength, int neighbourhood) {
    const int h = neighbourhood / 2, W = src.Width(), H = src.Height();
    const int left = std::max(0, x - h), right = std::min(W - 1, x + h);
    const int top = std::max(0, y - h), bottom = std::min(H - 1, y + h);
    int sum[3] = {0, 0, 0};
    for (int j = top; j <= bottom; ++j)
        for (int i = left; i <= right; ++i)
            if (j != y && i != x)
                for (int c = 0; c < 3; ++c) sum[c] += src.ScanLine(j)[i * 3 + c];
    // The count is one less than the window's width times one less than its height. This matches
    // the summed pixels because x and y always lie inside the window. An interior pixel with
    // neighbourhood 4 gives 4 * 4 = 16, the corner (0, 0) gives 2 * 2 = 4, and neighbourhood 0 or
    // 1 gives 0.
    const int count = (right - left) * (bottom - top);
    // Strength is in tenths: -5 gives k = -0.5 and 68 gives k = 6.8.
    const double k = strength / 10.0;
    // With an empty window the mean is 0, so each channel becomes v + k * v.
    for (int c = 0; c < 3; ++c)
        dst.ScanLine(y)[x * 3 + c] =
            static_cast<uint8_t>(RefChannel(src.ScanLine(y)[x * 3 + c], count ? sum[c] / count : 0, k));
}

// Detects edges with Shen-Castan at the given rate, turns the map into 8-bit grey and blurs it
// with radius 4.0. Each pixel is then sharpened with neighbourhood 4, with a strength that falls
// as the blurred edge value rises. Results go to a separate bitmap and are copied back only at the
// end.
void RefAutoSharp(TIEBitmap& bmp, int intensity, double rate) {
    TIEBitmap work(bmp.Width(), bmp.Height(), ie24RGB), edges;
    TProgressRec none = NullProgressRec();
    _IEEdgeDetect_ShenCastan(bmp, edges, rate, 0.9, 7, 0, true, none);
    edges.SetPixelFormat(ie8g);
    _IEGBlur(edges, 4.0, {}, nullptr);
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            // e ranges 0..255. A fully edged pixel (255) gets strength 0, and a pixel with no edge
            // gets the whole intensity.
            const int e = edges.ScanLine(y)[x];
            // Rounded to nearest. For e = 128 and intensity 68: 127 / 255 * 68 = 33.87, which
            // gives 34. A negative intensity gives a negative strength.
            const int strength = static_cast<int>(std::nearbyint((255 - e) / 255.0 * intensity));
            RefSharpAt(bmp, work, x, y, strength, 4);
        }
    bmp.AssignImage(work);
}

// Draws a yellow rectangle and a dark blue block over a photo-like background so the edge detector
// has boundaries to find. The blue block stops 3 columns short of the right border. For a 1 x 1
// image both rectangles are empty.
std::unique_ptr<TIEBitmap> Shapes(int w, int h) {
    auto img = testimg::PhotoLike(w, h, 3);
    for (int y = h / 4; y < h / 2; ++y)
        for (int x = w / 5; x < w / 2; ++x) img->Pixels_ie24RGB(x, y) = CreateRGB(240, 230, 20);
    for (int y = h / 2; y < h; ++y)
        for (int x = w / 2; x < w - 3; ++x) img->Pixels_ie24RGB(x, y) = CreateRGB(10, 40, 90);
    return img;
}

} // namespace

TEST(SharpAt, CornerWindowAndInteriorSixteen) {
    // 5 x 5 grey values 10 * row + col.
    TIEBitmap src(5, 5, ie24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t v = static_cast<uint8_t>(10 * y + x);
            src.Pixels_ie24RGB(x, y) = CreateRGB(v, v, v);
        }
    TIEBitmap dst(5, 5, ie24RGB);
    // Corner: mean of (1,1), (2,1), (1,2), (2,2) = (11 + 12 + 21 + 22) / 4 = 16; v = 0, k = -0.5:
    // 0 - 0.5 * (0 - 16) = 8.
    SharpAt(src, dst, 0, 0, -5, 4);
    // Grey input means any channel can be checked; each of the three assertions reads a different
    // one.
    EXPECT_EQ(dst.Pixels_ie24RGB(0, 0).g, 8);
    // (4, 0): window columns 2..4 without 4, rows 0..2 without 0: 12, 13, 22, 23 -> mean 17;
    // v = 4, k = -1: 4 - (4 - 17) = 17.
    SharpAt(src, dst, 4, 0, -10, 4);
    EXPECT_EQ(dst.Pixels_ie24RGB(4, 0).r, 17);
    // Interior (2, 2): the 16 pixels outside row 2 and column 2 average 22; v = 22: unchanged.
    SharpAt(src, dst, 2, 2, 30, 4);
    EXPECT_EQ(dst.Pixels_ie24RGB(2, 2).b, 22);
    // Outside either bitmap: ignored.
    SharpAt(src, dst, 5, 0, 30, 4);
    SharpAt(src, dst, 0, -1, 30, 4);
}

TEST(SharpAt, MatchesTheTranscriptionEverywhere) {
    auto src = testimg::Noise(9, 7, ie24RGB, 4);
    TIEBitmap a(9, 7, ie24RGB), b(9, 7, ie24RGB);
    // Neighbourhoods 0 and 1 give an empty window, 3 behaves like 2, and 9 reaches past the 7-row
    // height. Strengths -30 and 68 push many results beyond the 0..255 clamp.
    for (int n : {0, 1, 3, 4, 5, 9})
        for (int s : {-30, 0, 7, 68})
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x) {
                    SharpAt(*src, a, x, y, s, n);
                    RefSharpAt(*src, b, x, y, s, n);
                    ASSERT_EQ(a.Pixels_ie24RGB(x, y), b.Pixels_ie24RGB(x, y)) << n << " " << s << " " << x << "," << y;
                }
}

TEST(AutoSharp, MatchesTheTranscription) {
    struct Case { int w, h, intensity; double rate; };
    // The cases cover a single pixel, one-column and one-row images, a 3 x 2 image, a negative
    // intensity and several rates.
    const Case cases[] = {{40, 30, 68, 0.035}, {40, 30, 200, 0.1}, {33, 21, -25, 0.2}, {1, 1, 50, 0.1},
                          {1, 15, 50, 0.1},    {15, 1, 50, 0.1},   {3, 2, 90, 0.5},    {57, 44, 7, 0.035}};
    for (const Case& c : cases) {
        auto img = Shapes(c.w, c.h);
        Dup want(*img);
        RefAutoSharp(want, c.intensity, c.rate);
        IEAutoSharp(*img, c.intensity, c.rate, {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.w << "x" << c.h << " " << c.intensity;
    }
}

// A megapixel and more runs in bands of rows: the detector's stages and the sharpening, on one
// thread and on eight, give the transcription's bytes (odd sizes, so the last band is short and
// the column strips end inside a vector block), with the row reports in order.
TEST(AutoSharp, LargeImageInBandsMatchesTheTranscription) {
    const int w = 1203, h = 877;
    auto src = Shapes(w, h);
    Dup want(*src);
    {
        // The reference runs on one thread inside this scope, so the bitmap it is compared with
        // does not depend on the thread count under test.
        TIEThreadCount one(1);
        RefAutoSharp(want, 68, 0.035);
    }
    std::vector<int> rows;
    // One report per row, floor(y / h * 100). For h = 877 the last row reports 99; 100 is not
    // expected from IEAutoSharp itself.
    for (int y = 0; y < h; ++y) rows.push_back(static_cast<int>(static_cast<double>(y) / h * 100));
    for (int threads : {1, 8}) {
        TIEThreadCount count(threads);
        Dup img(*src);
        std::vector<int> got;
        IEAutoSharp(img, 68, 0.035, TIEProgressEvent([&](TObject*, int p) { got.push_back(p); }), nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(img, want)) << threads << " threads";
        EXPECT_EQ(got, rows) << threads << " threads";
    }
}

TEST(AutoSharp, ChangesAPictureWithEdges) {
    auto img = Shapes(80, 60);
    Dup before(*img);
    IEAutoSharp(*img, 68, 0.035, {}, nullptr);
    EXPECT_NE("", testimg::CompareBitmaps(*img, before));
}

// Intensity 0 makes every strength 0, so k = 0 and each channel keeps v.
TEST(AutoSharp, IntensityZeroAndEdgeFreeImagesUnchanged) {
    auto img = Shapes(30, 20);
    Dup want(*img);
    std::vector<int> got;
    IEAutoSharp(*img, 0, 0.035, TIEProgressEvent([&](TObject*, int p) { got.push_back(p); }), nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
    std::vector<int> rows;
    // Even when nothing changes, one report per row still arrives: 0, 5, 10, ... 95 for 20 rows.
    for (int y = 0; y < 20; ++y) rows.push_back(static_cast<int>(static_cast<double>(y) / 20 * 100));
    EXPECT_EQ(got, rows);
    // Without edges the blurred map is 255 everywhere: strength 0.
    TIEBitmap flat(25, 18, ie24RGB);
    flat.Fill(0x80A0C0);
    Dup flatWant(flat);
    IEAutoSharp(flat, 100, 0.035, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(flat, flatWant));
}

TEST(AutoSharp, ProgressOnlyByRows) {
    auto img = Shapes(16, 7);
    std::vector<int> got;
    TObject sender;
    IEAutoSharp(*img, 50, 0.1, TIEProgressEvent([&](TObject* s, int p) {
                    got.push_back(p);
                    EXPECT_EQ(s, &sender);
                }),
                &sender);
    // floor(y / 7 * 100) for y = 0..6, for instance 1 / 7 * 100 = 14.28, which gives 14. The
    // sender given to IEAutoSharp is handed to every report.
    EXPECT_EQ(got, (std::vector<int>{0, 14, 28, 42, 57, 71, 85}));
}

TEST(AutoSharp, AlphaAndBadInput) {
    auto img = Shapes(20, 20);
    testimg::AddRandomAlpha(*img, 5);
    // The alpha plane is snapshotted separately because the sharpening may only touch colour; the
    // alpha must survive bit for bit.
    Dup alphaWant(*img->AlphaChannel());
    IEAutoSharp(*img, 60, 0.1, {}, nullptr);
    ASSERT_TRUE(img->HasAlphaChannel());
    EXPECT_EQ("", testimg::CompareBitmaps(*img->AlphaChannel(), alphaWant));

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Non-finite rates must leave the picture untouched and must produce no progress report.
    for (double rate : {nan, inf, -inf}) {
        auto b = Shapes(12, 9);
        Dup want(*b);
        int calls = 0;
        IEAutoSharp(*b, 60, rate, TIEProgressEvent([&](TObject*, int) { ++calls; }), nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*b, want));
        EXPECT_EQ(calls, 0);
    }
    auto grey = testimg::Noise(8, 8, ie8g, 1);
    Dup greyWant(*grey);
    // An 8-bit grey bitmap passed straight to IEAutoSharp stays as it is. The frame test below
    // expects the frame to convert it to ie24RGB instead.
    IEAutoSharp(*grey, 60, 0.1, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*grey, greyWant));
    TIEBitmap empty;
    IEAutoSharp(empty, 60, 0.1, {}, nullptr);
}

TEST(AutoSharpOp, RunsInTheProcessingFrame) {
    auto img = Shapes(24, 18);
    Dup want(*img);
    IEAutoSharp(want, 68, 0.035, {}, nullptr);
    perpixel::ViewFixture f(std::move(img));
    perpixel::EventLog log;
    log.Hook(f.Proc());
    f.Proc().AutoSharp(68, 0.035);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Auto Sharpen");
    EXPECT_EQ(log.finished, 1);
    // 18 row reports followed by a closing 100 make 19. The report for row 17 is floor(17 / 18 *
    // 100) = 94.
    ASSERT_EQ(log.progress.size(), 19u);
    EXPECT_EQ(log.progress[17], 94);
    EXPECT_EQ(log.progress.back(), 100);

    perpixel::ViewFixture g(testimg::Noise(10, 10, ie8g, 2));
    // Even at intensity 0 the frame converts the grey image to 24-bit RGB and records one undo
    // step.
    g.Proc().AutoSharp(0, 0.035);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(g.Proc().UndoCount(), 1);
}
