// Morphology against the plain window scan (rows outer, columns inner, strict comparison from the
// start value, positions clamped to the rectangle), on colour and 1-bit images, with progress.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IESimd.h"
#include "processing/IESimd.h"
#include "processing/IEGrayWeights.h"
#include "processing/Morphology.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::EventLog;
using perpixel::Px;
using perpixel::ViewFixture;

namespace {

struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// ---------------------------------------------------------------- plain transcription

void RefMorph(TIEBitmap& bmp, int ws, int op, int x1, int y1, int x2, int y2, std::vector<int>* progress) {
    const bool colour = bmp.PixelFormat() == ie24RGB;
    if (!colour && bmp.PixelFormat() != ie1g) return;
    std::vector<int> subops;
    if (op == 0) subops = {0};
    else if (op == 1) subops = {1};
    else if (op == 2) subops = {1, 0};
    else if (op == 3) subops = {0, 1};
    else return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, bmp.Width());
    const int last = std::min(y2, bmp.Height()) - 1;
    if (x2 <= x1 || last < y1) return;
    const int ww = x2 - x1, hh = last - y1 + 1;
    double per1 = 100.0 / (last - y1 + 0.5);
    if (subops.size() == 2) per1 /= 2;
    for (int it = 0; it < static_cast<int>(subops.size()); ++it) {
        const TIEGrayWeights gray;
        std::vector<uint8_t> graypix(static_cast<size_t>(ww) * hh);
        std::vector<TRGB> rgbpix(graypix.size());
        for (int yy = 0; yy < hh; ++yy)
            for (int xx = 0; xx < ww; ++xx) {
                const size_t i = static_cast<size_t>(yy) * ww + xx;
                if (colour) {
                    rgbpix[i] = bmp.Pixels_ie24RGB(x1 + xx, y1 + yy);
                    graypix[i] = gray(rgbpix[i]);
                } else {
                    graypix[i] = bmp.Pixels_ie1g(x1 + xx, y1 + yy) ? 255 : 0;
                }
            }
        for (int y = y1; y <= last; ++y) {
            for (int x = x1; x < x2; ++x) {
                const int yy = y - y1, xx = x - x1;
                int v = subops[it] == 0 ? 0 : 255;
                int cy = yy, cx = xx;
                for (int dy = -ws; dy <= ws; ++dy)
                    for (int dx = -ws; dx <= ws; ++dx) {
                        const int ry = std::clamp(yy + dy, 0, hh - 1), rx = std::clamp(xx + dx, 0, ww - 1);
                        const int g = graypix[static_cast<size_t>(ry) * ww + rx];
                        if (subops[it] == 0 ? g > v : g < v) {
                            v = g;
                            cy = ry;
                            cx = rx;
                        }
                    }
                const size_t c = static_cast<size_t>(cy) * ww + cx;
                if (colour) bmp.Pixels_ie24RGB(x, y) = rgbpix[c];
                else bmp.SetPixels_ie1g(x, y, graypix[c] != 0);
            }
            if (progress) progress->push_back(static_cast<int>(per1 * (y + it * hh - y1 + 1)));
        }
    }
}

// Colours with few grey levels and several colours per level, so that ties are common.
std::unique_ptr<TIEBitmap> TieProne(int w, int h, uint32_t seed) {
    const TRGB palette[] = {Px(71, 71, 71), Px(0, 100, 0), Px(0, 0, 0), Px(4, 0, 1), Px(255, 255, 255),
                            Px(200, 10, 30), Px(10, 60, 255)};
    testimg::Rng rng(seed);
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp->Pixels_ie24RGB(x, y) = palette[rng.Int(0, 6)];
    return bmp;
}

std::unique_ptr<TIEBitmap> Sparse1g(int w, int h, uint32_t seed, int percentSet) {
    testimg::Rng rng(seed);
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie1g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp->SetPixels_ie1g(x, y, rng.Int(0, 99) < percentSet);
    return bmp;
}

// Patches of one grey class, several colours per class, so that whole windows hold one grey level
// (the centre rule) and ties of different colours meet at strip, band and vector-lane edges. Read
// with the weights 50, 50, 50: the dark class is grey 0, the light class 255, the middle one 100.
std::unique_ptr<TIEBitmap> Patches(int w, int h, uint32_t seed) {
    const TRGB classes[3][4] = {{Px(0, 0, 0), Px(1, 0, 0), Px(0, 1, 0), Px(0, 0, 1)},
                                {Px(255, 255, 0), Px(255, 0, 255), Px(0, 255, 255), Px(255, 255, 255)},
                                {Px(100, 50, 50), Px(50, 100, 50), Px(50, 50, 100), Px(100, 50, 50)}};
    testimg::Rng rng(seed);
    const int bw = rng.Int(7, 40), bh = rng.Int(7, 40);
    std::vector<int> cls(static_cast<size_t>((w / bw + 1) * (h / bh + 1)));
    for (int& c : cls) c = rng.Int(0, 2);
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bmp->Pixels_ie24RGB(x, y) = classes[cls[static_cast<size_t>((y / bh) * (w / bw + 1) + x / bw)]][rng.Int(0, 3)];
    return bmp;
}

// Each check runs with every kernel level the processor has: 3 the AVX-512 kernels with byte
// permutes, 2 without them, 1 the AVX2 kernels alone, 0 the plain loops. The setting comes back
// when the check ends, even by a failed assertion.
constexpr int kKernelLevels[] = {3, 2, 1, 0};
struct KernelChoice {
    explicit KernelChoice(int level) {
        IEAvx2Allowed() = level >= 1;
        IEAvx512Allowed() = level >= 2;
        IEBytePermuteAllowed() = level >= 3;
    }
    ~KernelChoice() {
        IEAvx2Allowed() = true;
        IEAvx512Allowed() = true;
        IEBytePermuteAllowed() = true;
    }
};

EventLog RunWorker(TIEBitmap& bmp, int ws, int op, int x1, int y1, int x2, int y2) {
    EventLog log;
    TObject sender;
    IEMorphFilter(bmp, ws, op, x1, y1, x2, y2, log.Event(), &sender);
    for (TObject*& s : log.senders) s = (s == &sender) ? nullptr : s; // nullptr: the right sender
    return log;
}

} // namespace

// ---------------------------------------------------------------- fast path against the scan

TEST(Morphology, FastPathEqualsThePlainScanOnRandomImagesWindowsAndRectangles) {
    testimg::Rng rng(2024);
    int cases = 0;
    for (int round = 0; round < 120; ++round) {
        const int w = rng.Int(1, 19), h = rng.Int(1, 15);
        const int x1 = rng.Int(-3, w - 1), y1 = rng.Int(-3, h - 1);
        const int x2 = rng.Int(x1 + 1, w + 4), y2 = rng.Int(y1 + 1, h + 4);
        const int ws = rng.Int(-1, 7);
        const int op = rng.Int(0, 3);
        for (int kind = 0; kind < 3; ++kind) {
            std::unique_ptr<TIEBitmap> img = kind == 0   ? TieProne(w, h, static_cast<uint32_t>(round + 1))
                                             : kind == 1 ? testimg::Noise(w, h, ie24RGB, static_cast<uint32_t>(round + 7))
                                                         : Sparse1g(w, h, static_cast<uint32_t>(round + 3), rng.Int(5, 95));
            Dup want(*img);
            std::vector<int> wantProgress;
            RefMorph(want, ws, op, x1, y1, x2, y2, &wantProgress);
            for (const int level : kKernelLevels) {
                const KernelChoice kernels(level);
                Dup got(*img);
                const EventLog log = RunWorker(got, ws, op, x1, y1, x2, y2);
                ASSERT_EQ("", testimg::CompareBitmaps(got, want))
                    << w << "x" << h << " kind " << kind << " ws " << ws << " op " << op << " rect " << x1 << ","
                    << y1 << "," << x2 << "," << y2 << " kernels " << level;
                ASSERT_EQ(log.progress, wantProgress);
                for (TObject* s : log.senders) ASSERT_EQ(s, nullptr);
            }
            ++cases;
        }
    }
    EXPECT_EQ(cases, 360);
}

TEST(Morphology, TallRectanglesAreDoneInBandsWithTheSameResult) {
    // Taller than one band of output rows (256, or 8 x the radius): the band edges must not show.
    struct Case { int ws, op, y1, y2; };
    const Case cases[] = {{1, iemMaximum, 0, 700}, {3, iemClosing, 5, 690}, {40, iemOpening, 0, 700},
                          {40, iemMinimum, 30, 600}};
    int seed = 1;
    for (const Case& c : cases) {
        auto img = TieProne(7, 700, static_cast<uint32_t>(seed++));
        Dup want(*img);
        std::vector<int> wantProgress;
        RefMorph(want, c.ws, c.op, 1, c.y1, 6, c.y2, &wantProgress);
        const EventLog log = RunWorker(*img, c.ws, c.op, 1, c.y1, 6, c.y2);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.ws << " " << c.op;
        EXPECT_EQ(log.progress, wantProgress);
    }
}

TEST(Morphology, AWindowBeyondTheRectangleActsAsTheRectanglesSize) {
    for (int op = 0; op < 4; ++op)
        for (bool colour : {true, false}) {
            auto img = colour ? TieProne(9, 6, 5) : Sparse1g(9, 6, 5, 30);
            Dup want(*img);
            RefMorph(want, 9, op, 1, 1, 8, 6, nullptr);
            Dup capped(*img);
            IEMorphFilter(capped, 9, op, 1, 1, 8, 6, {}, nullptr);
            IEMorphFilter(*img, INT_MAX, op, 1, 1, 8, 6, {}, nullptr);
            EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << op << colour;
            EXPECT_EQ("", testimg::CompareBitmaps(capped, want)) << op << colour;
        }
}

TEST(Morphology, BandsAndStripsOfTheLargeImagePathEqualThePlainScan) {
    // Taller than a band of 128 output rows and wider than a strip of 512 columns, with windows at
    // the packed limit (64) and just beyond it (65), rows and columns of one pixel, and a
    // rectangle that starts inside the bitmap; tie-prone colours and noise; every kernel level.
    struct Case { int w, h, ws, op, x1, y1, x2, y2; };
    const Case cases[] = {
        {1100, 290, 2, iemMaximum, 0, 0, 1100, 290},    {1100, 290, 10, iemClosing, 3, 5, 1097, 280},
        {700, 300, 1, iemOpening, 0, 0, 700, 300},       {150, 300, 64, iemMinimum, 0, 0, 150, 300},
        {140, 270, 65, iemMaximum, 2, 1, 140, 270},      {1, 700, 10, iemMaximum, 0, 0, 1, 700},
        {700, 1, 10, iemMinimum, 0, 0, 700, 1},           {1, 700, 100, iemOpening, 0, 0, 1, 700},
        {700, 1, 100, iemClosing, 0, 0, 700, 1},          {520, 3, 2, iemMaximum, 0, 0, 520, 3},
        {3, 520, 2, iemMinimum, 0, 0, 3, 520},            {515, 257, 3, iemClosing, 1, 1, 514, 256},
        // Windows of fewer rows than columns (the rectangle caps them): 5 x 3 and 3 x 1.
        {600, 2, 2, iemMaximum, 0, 0, 600, 2},            {600, 1, 1, iemMinimum, 3, 0, 597, 1},
    };
    uint32_t seed = 40;
    for (const Case& c : cases)
        for (int kind = 0; kind < 2; ++kind) {
            auto img = kind == 0 ? TieProne(c.w, c.h, ++seed) : testimg::Noise(c.w, c.h, ie24RGB, ++seed);
            Dup want(*img);
            std::vector<int> wantProgress;
            RefMorph(want, c.ws, c.op, c.x1, c.y1, c.x2, c.y2, &wantProgress);
            for (const int level : kKernelLevels) {
                const KernelChoice kernels(level);
                Dup got(*img);
                const EventLog log = RunWorker(got, c.ws, c.op, c.x1, c.y1, c.x2, c.y2);
                EXPECT_EQ("", testimg::CompareBitmaps(got, want))
                    << c.w << "x" << c.h << " ws " << c.ws << " op " << c.op << " kind " << kind << " kernels " << level;
                EXPECT_EQ(log.progress, wantProgress) << c.w << "x" << c.h << " ws " << c.ws;
            }
        }
}

TEST(Morphology, WindowsOfOneGreyLevelAndTiesAcrossStripsBandsAndThreads) {
    // Patches of one grey class: whole windows of grey 0 under the maximum and of 255 under the
    // minimum keep their own (differing) colours, and ties between colours of one class fall on
    // strip edges (columns 512 and 1024 of the rectangle), band edges (rows 128 and 256) and vector
    // lanes; the last strip's width is no multiple of the vector width. A rectangle inside the
    // bitmap; one and eight threads (the larger cases are big enough to spread); every kernel level.
    TGrayCoefGuard guard;
    RedToGrayCoef = 50;
    GreenToGrayCoef = 50;
    BlueToGrayCoef = 50;
    struct Case { int w, h, ws, op, x1, y1, x2, y2; };
    const Case cases[] = {
        {1100, 300, 1, iemMaximum, 3, 2, 1097, 297},  {1100, 300, 2, iemMinimum, 0, 5, 1100, 300},
        {1100, 300, 7, iemOpening, 5, 0, 1091, 290},  {1100, 300, 10, iemClosing, 1, 1, 1099, 299},
        {3000, 400, 2, iemMaximum, 7, 3, 2990, 397},  {3000, 400, 2, iemMinimum, 0, 0, 3000, 400},
        {530, 140, 64, iemMaximum, 2, 1, 529, 140},
    };
    uint32_t seed = 90;
    for (const Case& c : cases) {
        auto img = Patches(c.w, c.h, ++seed);
        Dup want(*img);
        std::vector<int> wantProgress;
        RefMorph(want, c.ws, c.op, c.x1, c.y1, c.x2, c.y2, &wantProgress);
        for (const int threads : {1, 8})
            for (const int level : kKernelLevels) {
                const KernelChoice kernels(level);
                const TIEThreadCount count(threads);
                Dup got(*img);
                const EventLog log = RunWorker(got, c.ws, c.op, c.x1, c.y1, c.x2, c.y2);
                EXPECT_EQ("", testimg::CompareBitmaps(got, want)) << c.w << "x" << c.h << " ws " << c.ws << " op " << c.op
                                                                  << " threads " << threads << " kernels " << level;
                EXPECT_EQ(log.progress, wantProgress);
            }
    }
}

TEST(Morphology, OneBitRowsOfManyBytesEqualThePlainScan) {
    // Rectangles that start and end inside a byte, and on byte edges, over rows of many bytes;
    // windows from 1 to beyond the rectangle; sparse and dense pixels; the bits outside the
    // rectangle stay as they were.
    struct Case { int w, h, ws, op, x1, y1, x2, y2, percentSet; };
    const Case cases[] = {
        {203, 77, 1, iemMaximum, 3, 2, 197, 75, 5},   {203, 77, 2, iemMinimum, 0, 0, 203, 77, 90},
        {203, 77, 3, iemOpening, 8, 1, 200, 77, 40},  {203, 77, 7, iemClosing, 5, 0, 203, 70, 60},
        {130, 90, 40, iemMaximum, 1, 3, 129, 88, 2},  {130, 90, 40, iemMinimum, 16, 0, 128, 90, 97},
        {64, 40, 100, iemOpening, 7, 5, 61, 33, 50},   {333, 5, 2, iemClosing, 9, 1, 330, 5, 30},
    };
    uint32_t seed = 200;
    for (const Case& c : cases) {
        auto img = Sparse1g(c.w, c.h, ++seed, c.percentSet);
        Dup want(*img);
        std::vector<int> wantProgress;
        RefMorph(want, c.ws, c.op, c.x1, c.y1, c.x2, c.y2, &wantProgress);
        const EventLog log = RunWorker(*img, c.ws, c.op, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.w << "x" << c.h << " ws " << c.ws << " op " << c.op;
        EXPECT_EQ(log.progress, wantProgress);
    }
}

TEST(Morphology, OneAndManyThreadsGiveTheSameBytesAndProgress) {
    // Over a million pixels, so the bands spread over threads.
    for (const int ws : {2, 10, 70})
        for (const int op : {iemMaximum, iemOpening}) {
            auto src = testimg::Noise(1210, 870, ie24RGB, static_cast<uint32_t>(ws + op));
            Dup one(*src), many(*src);
            EventLog logOne, logMany;
            {
                TIEThreadCount threads(1);
                logOne = RunWorker(one, ws, op, 0, 2, 1210, 869);
            }
            {
                TIEThreadCount threads(8);
                logMany = RunWorker(many, ws, op, 0, 2, 1210, 869);
            }
            EXPECT_EQ("", testimg::CompareBitmaps(one, many)) << ws << " " << op;
            EXPECT_EQ(logOne.progress, logMany.progress);
            EXPECT_EQ(logOne.progress.size(), op == iemOpening ? 2u * 867 : 867u);
            EXPECT_NE("", testimg::CompareBitmaps(one, *src));
        }
}

// ---------------------------------------------------------------- rules shown on small fixtures

TEST(Morphology, TiesGoToTheFirstExtremeInScanOrder) {
    // (71, 71, 71) and (0, 100, 0) both have grey 71 with the weights 21, 71, 8.
    const TRGB grey71 = Px(71, 71, 71), green71 = Px(0, 100, 0), dark = Px(10, 10, 10);
    struct Case { std::vector<TRGB> row; int op; std::vector<TRGB> want; };
    const Case cases[] = {
        // Maximum, window 1: every window's first 71 is the leftmost one it holds.
        {{dark, green71, grey71, dark}, iemMaximum, {green71, green71, green71, grey71}},
        {{dark, grey71, green71, dark}, iemMaximum, {grey71, grey71, grey71, green71}},
        // Minimum of the same grey level: the darker pixel wins where present.
        {{grey71, green71, grey71, green71}, iemMinimum, {grey71, grey71, green71, grey71}},
    };
    for (const Case& c : cases) {
        auto img = perpixel::Image24(4, 1, c.row);
        IEMorphFilter(*img, 1, c.op, 0, 0, 4, 1, {}, nullptr);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(img->Pixels_ie24RGB(x, 0), c.want[static_cast<size_t>(x)]) << x;
    }
    // Rows come before columns: the upper-right 71 beats the lower-left one.
    auto img = perpixel::Image24(2, 2, {dark, grey71, green71, dark});
    IEMorphFilter(*img, 1, iemMaximum, 0, 0, 2, 2, {}, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(img->Pixels_ie24RGB(x, y), grey71);
}

TEST(Morphology, AWindowHoldingOnlyTheStartValueKeepsTheCentre) {
    // Grey 0 under the default weights, all of different colours: the maximum keeps each.
    const std::vector<TRGB> greyZero = {Px(4, 0, 1), Px(0, 1, 0), Px(0, 0, 12), Px(3, 0, 0)};
    auto img = perpixel::Image24(4, 1, greyZero);
    IEMorphFilter(*img, 3, iemMaximum, 0, 0, 4, 1, {}, nullptr);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img->Pixels_ie24RGB(x, 0), greyZero[static_cast<size_t>(x)]);

    // With the weights 50, 50, 50 many colours reach grey 255 (clamped): the minimum keeps each.
    TGrayCoefGuard guard;
    RedToGrayCoef = 50;
    GreenToGrayCoef = 50;
    BlueToGrayCoef = 50;
    const std::vector<TRGB> grey255 = {Px(255, 255, 0), Px(255, 0, 255), Px(0, 255, 255), Px(255, 255, 255)};
    auto img2 = perpixel::Image24(2, 2, grey255);
    IEMorphFilter(*img2, 1, iemMinimum, 0, 0, 2, 2, {}, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img2->Pixels_ie24RGB(i % 2, i / 2), grey255[static_cast<size_t>(i)]);
    // A single darker pixel in the window is copied everywhere.
    img2->Pixels_ie24RGB(1, 1) = Px(0, 0, 0);
    IEMorphFilter(*img2, 1, iemMinimum, 0, 0, 2, 2, {}, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img2->Pixels_ie24RGB(i % 2, i / 2), Px(0, 0, 0));
}

TEST(Morphology, GreyWeightsAreReadAtEachCall) {
    // Red (200, 0, 0) against green (0, 90, 0): grey 42 vs 63 by default, 200 vs 0 with red only.
    const std::vector<TRGB> row = {Px(200, 0, 0), Px(0, 90, 0)};
    auto a = perpixel::Image24(2, 1, row);
    IEMorphFilter(*a, 1, iemMaximum, 0, 0, 2, 1, {}, nullptr);
    EXPECT_EQ(a->Pixels_ie24RGB(0, 0), Px(0, 90, 0));
    TGrayCoefGuard guard;
    RedToGrayCoef = 100;
    GreenToGrayCoef = 0;
    BlueToGrayCoef = 0;
    auto b = perpixel::Image24(2, 1, row);
    IEMorphFilter(*b, 1, iemMaximum, 0, 0, 2, 1, {}, nullptr);
    EXPECT_EQ(b->Pixels_ie24RGB(1, 0), Px(200, 0, 0));
}

TEST(Morphology, EveryRangeOfGreyWeightsMatchesThePlainScan) {
    // The grey comes from 16-bit sums while 255 times the weights' sum fits 16 bits (up to 257),
    // else from wider sums; greys beyond 255 (sums from 25600 on) clamp, negative ones too; huge
    // weights. Noise over a rectangle wide enough for the vector kernels.
    struct Weights { int64_t r, g, b; };
    const Weights cases[] = {{21, 71, 8}, {57, 57, 57}, {171, 0, 0}, {0, 0, 257}, {86, 86, 85}, {0, 258, 0},
                             {200, -10, 5}, {int64_t(1) << 21, 3, 0}, {-30, 90, 90}};
    for (const Weights& w : cases) {
        TGrayCoefGuard guard;
        RedToGrayCoef = w.r;
        GreenToGrayCoef = w.g;
        BlueToGrayCoef = w.b;
        auto img = testimg::Noise(600, 40, ie24RGB, static_cast<uint32_t>(w.r + w.g + w.b));
        for (const int op : {iemMaximum, iemMinimum}) {
            Dup want(*img);
            RefMorph(want, 2, op, 1, 0, 599, 40, nullptr);
            for (const int level : kKernelLevels) {
                const KernelChoice kernels(level);
                Dup got(*img);
                IEMorphFilter(got, 2, op, 1, 0, 599, 40, {}, nullptr);
                EXPECT_EQ("", testimg::CompareBitmaps(got, want))
                    << w.r << "," << w.g << "," << w.b << " op " << op << " kernels " << level;
            }
        }
    }
}

TEST(Morphology, ReadsClampToTheRectangleAndOnlyItChanges) {
    // A white pixel just outside the rectangle is never seen; the rectangle's own edge repeats.
    auto img = perpixel::Image24(6, 3, {Px(20, 20, 20)});
    img->Pixels_ie24RGB(0, 1) = Px(255, 255, 255);
    img->Pixels_ie24RGB(4, 1) = Px(90, 90, 90);
    Dup before(*img);
    IEMorphFilter(*img, 2, iemMaximum, 1, 0, 5, 3, {}, nullptr);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(img->Pixels_ie24RGB(0, y), before.Pixels_ie24RGB(0, y));
        EXPECT_EQ(img->Pixels_ie24RGB(5, y), before.Pixels_ie24RGB(5, y));
        for (int x = 1; x < 5; ++x) EXPECT_EQ(img->Pixels_ie24RGB(x, y), x >= 2 ? Px(90, 90, 90) : Px(20, 20, 20)) << x << "," << y;
    }
}

TEST(Morphology, OneBitOpeningRemovesSpecksAndClosingFillsHoles) {
    // Opening with window 1 (3 x 3): a 2 x 2 speck goes, a 4 x 4 block stays whole.
    TIEBitmap img(16, 10, ie1g);
    for (int y = 2; y < 4; ++y)
        for (int x = 1; x < 3; ++x) img.SetPixels_ie1g(x, y, true);
    for (int y = 3; y < 7; ++y)
        for (int x = 8; x < 12; ++x) img.SetPixels_ie1g(x, y, true);
    IEMorphFilter(img, 1, iemOpening, 0, 0, 16, 10, {}, nullptr);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(img.Pixels_ie1g(x, y), x >= 8 && x < 12 && y >= 3 && y < 7) << x << "," << y;

    // Closing: a 2 x 2 hole in a set field is filled; the field's border stays set (edges repeat).
    TIEBitmap field(12, 9, ie1g);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) field.SetPixels_ie1g(x, y, !(x >= 5 && x < 7 && y >= 4 && y < 6));
    IEMorphFilter(field, 1, iemClosing, 0, 0, 12, 9, {}, nullptr);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_TRUE(field.Pixels_ie1g(x, y)) << x << "," << y;
}

TEST(Morphology, OneBitMaximumAndMinimum) {
    TIEBitmap img(7, 1, ie1g);
    img.SetPixels_ie1g(3, 0, true);
    IEMorphFilter(img, 2, iemMaximum, 0, 0, 7, 1, {}, nullptr);
    for (int x = 0; x < 7; ++x) EXPECT_EQ(img.Pixels_ie1g(x, 0), x >= 1 && x <= 5) << x;
    IEMorphFilter(img, 1, iemMinimum, 0, 0, 7, 1, {}, nullptr);
    for (int x = 0; x < 7; ++x) EXPECT_EQ(img.Pixels_ie1g(x, 0), x >= 2 && x <= 4) << x;
}

// ---------------------------------------------------------------- bad input

TEST(Morphology, NoChangeCases) {
    struct Case { const char* what; TIEPixelFormat pf; int ws, op, x1, y1, x2, y2; bool progress; };
    const Case cases[] = {
        {"op 4", ie24RGB, 2, 4, 0, 0, 9, 7, false},
        {"op -1", ie1g, 2, -1, 0, 0, 9, 7, false},
        {"ie8g", ie8g, 2, 0, 0, 0, 9, 7, false},
        {"ie32RGB", ie32RGB, 2, 1, 0, 0, 9, 7, false},
        {"window 0", ie24RGB, 0, 2, 0, 0, 9, 7, true},
        {"window -3", ie24RGB, -3, 3, 0, 0, 9, 7, true},
        {"window -3, 1 bit", ie1g, -3, 0, 0, 0, 9, 7, true},
        {"empty rectangle", ie24RGB, 2, 0, 4, 2, 4, 7, false},
        {"inverted rectangle", ie1g, 2, 1, 5, 5, 2, 2, false},
        {"rectangle outside", ie24RGB, 2, 0, 9, 0, 15, 7, false},
        {"negative rectangle", ie24RGB, 2, 0, -9, -9, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto img = testimg::Noise(9, 7, c.pf, 11);
        Dup want(*img);
        const EventLog log = RunWorker(*img, c.ws, c.op, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want)) << c.what;
        EXPECT_EQ(!log.progress.empty(), c.progress) << c.what;
    }
}

TEST(Morphology, EmptyBitmapsAreLeftAlone) {
    for (TIEPixelFormat pf : {ie24RGB, ie1g}) {
        TIEBitmap img;
        img.Allocate(0, 6, pf);
        const EventLog log = RunWorker(img, 2, iemOpening, 0, 0, 5, 6);
        EXPECT_EQ(img.Width(), 0);
        EXPECT_TRUE(log.progress.empty());
    }
}

TEST(Morphology, NegativeRectangleOriginIsRaisedToZero) {
    auto img = testimg::Noise(8, 6, ie24RGB, 4);
    Dup want(*img);
    RefMorph(want, 1, iemClosing, 0, 0, 5, 4, nullptr);
    IEMorphFilter(*img, 1, iemClosing, -4, -2, 5, 4, {}, nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
}

// ---------------------------------------------------------------- operations

TEST(MorphologyOps, EachOperationRunsItsPassesWithCaptionAndProgress) {
    struct Case { void (TPictorProc::*fn)(int); int op; const char* caption; };
    const Case cases[] = {
        {&TPictorProc::Maximum, iemMaximum, "Maximum"},
        {&TPictorProc::Minimum, iemMinimum, "Minimum"},
        {&TPictorProc::Opening, iemOpening, "Opening"},
        {&TPictorProc::Closing, iemClosing, "Closing"},
    };
    for (const Case& c : cases) {
        auto img = testimg::Noise(11, 10, ie24RGB, 21);
        Dup want(*img);
        std::vector<int> wantProgress;
        RefMorph(want, 2, c.op, 0, 0, 11, 10, &wantProgress);
        wantProgress.push_back(100);
        ViewFixture v(std::move(img));
        EventLog log;
        log.Hook(v.Proc());
        (v.Proc().*c.fn)(2);
        EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want)) << c.caption;
        EXPECT_EQ(v.Proc().UndoCaptions(0), c.caption);
        EXPECT_EQ(log.progress, wantProgress) << c.caption;
        EXPECT_EQ(log.finished, 1);
    }
}

TEST(MorphologyOps, OneBitStaysOneBitAndGreyBecomesGreyInColour) {
    auto bits = Sparse1g(13, 9, 3, 40);
    Dup want(*bits);
    RefMorph(want, 1, iemOpening, 0, 0, 13, 9, nullptr);
    ViewFixture v(std::move(bits));
    v.Proc().Opening(1);
    EXPECT_EQ(v.Bitmap().PixelFormat(), ie1g);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want));

    ViewFixture g(testimg::Noise(6, 6, ie8g, 3));
    g.Proc().Maximum(1);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie24RGB);
}

TEST(MorphologyOps, SelectionReadsOnlyItsBox) {
    auto img = testimg::Noise(15, 12, ie24RGB, 31);
    Dup want(*img);
    TIEBitmap box(want, 4, 3, 6, 5);
    RefMorph(box, 2, iemMaximum, 0, 0, 6, 5, nullptr);
    box.CopyRectTo(want, 0, 0, 4, 3, 6, 5);
    ViewFixture v(std::move(img));
    v.view.SelectRect(4, 3, 9, 7);
    v.Proc().Maximum(2);
    EXPECT_EQ("", testimg::CompareBitmaps(v.Bitmap(), want, false));
}
