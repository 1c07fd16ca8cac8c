#include "processing/HistogramEqualize.h"
#include "processing/IESimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEMath.h"
#include "support/TestImages.h"
#include "PerPixelTestSupport.h"

using namespace pictor;
using namespace perpixel;

namespace {

TIEProgressEvent None;

TRGB At(const TIEBitmap& b, int x, int y) { return b.GetPixels(x, y); }

std::unique_ptr<TIEBitmap> Grey(int w, int h, int level) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels_ie24RGB(x, y) = Px(level, level, level);
    return b;
}

// _HistAutoEqualize transcribed plainly: its own grey histogram of the whole bitmap, every
// window summed pixel by pixel from the original, a work bitmap of the bitmap's size.
void RefHistAutoEqualize(TIEBitmap& bmp, int x1, int y1, int x2, int y2) {
    const int W = bmp.Width(), H = bmp.Height();
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    const int lastX = std::min(x2, W) - 1, lastY = std::min(y2, H) - 1;
    if (lastX < x1 || lastY < y1) return;
    const int64_t wr = RedToGrayCoef, wg = GreenToGrayCoef, wb = BlueToGrayCoef;
    auto grey = [&](int r, int g, int b) {
        return static_cast<int>(std::clamp<int64_t>((r * wr + g * wg + b * wb) / 100, 0, 255));
    };
    int64_t hist[256] = {};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TRGB c = bmp.Pixels_ie24RGB(x, y);
            ++hist[grey(c.r, c.g, c.b)];
        }
    int L[256], U[256];
    const double a = static_cast<double>(W) * H / 256.0;
    int r = 0;
    double s = 0;
    for (int i = 0; i < 256; ++i) {
        L[i] = std::min(r, 255);
        s += static_cast<double>(hist[i]);
        while (s > a) {
            s -= a;
            ++r;
        }
        U[i] = std::min(r, 255);
    }
    TIEBitmap work(W, H, ie24RGB);
    for (int y = y1; y <= lastY; ++y)
        for (int x = x1; x <= lastX; ++x) {
            int sr = 0, sg = 0, sb = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const TRGB c = bmp.Pixels_ie24RGB(std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1));
                    sr += c.r;
                    sg += c.g;
                    sb += c.b;
                }
            const int mr = sr / 9, mg = sg / 9, mb = sb / 9;
            const TRGB c = bmp.Pixels_ie24RGB(x, y);
            const int g = grey(c.r, c.g, c.b), gm = grey(mr, mg, mb);
            TRGB& o = work.Pixels_ie24RGB(x, y);
            if (L[g] == U[g])
                o = Px(L[c.r], L[c.g], L[c.b]);
            else if (gm > U[g])
                o = Px(U[c.r], U[c.g], U[c.b]);
            else if (gm < L[g])
                o = Px(L[c.r], L[c.g], L[c.b]);
            else
                o = Px(mr, mg, mb);
        }
    for (int y = y1; y <= lastY; ++y)
        for (int x = x1; x <= lastX; ++x) bmp.Pixels_ie24RGB(x, y) = work.Pixels_ie24RGB(x, y);
}

// IEHistogramSpecification as written: equalise in place with trunc, then look up the nearest
// target level (lowest on ties), on a channel of an ie24RGB bitmap.
void RefSpecification24(TIEBitmap& bmp, int channel, const TIELevelCounts& T, int64_t N) {
    const int W = bmp.Width(), H = bmp.Height();
    int64_t counts[256] = {};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ++counts[bmp.ScanLine(y)[x * 3 + channel]];
    double map[256], tmap[256];
    int64_t run = 0, trun = 0;
    for (int i = 0; i < 256; ++i) {
        run += counts[i];
        map[i] = static_cast<double>(run) * (255.0 / (static_cast<double>(W) * H));
        trun += T[static_cast<size_t>(i)];
        tmap[i] = static_cast<double>(trun) * (255.0 / static_cast<double>(N));
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t& v = bmp.ScanLine(y)[x * 3 + channel];
            v = static_cast<uint8_t>(static_cast<int>(map[v]));
        }
    int lookup[256];
    for (int i = 0; i < 256; ++i) {
        int best = 0;
        for (int j = 1; j < 256; ++j)
            if (std::fabs(i - tmap[j]) < std::fabs(i - tmap[best])) best = j;
        lookup[i] = best;
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t& v = bmp.ScanLine(y)[x * 3 + channel];
            v = static_cast<uint8_t>(lookup[v]);
        }
}

// Runs check() with the processor's byte permutes allowed, then without (where the processor has
// none, both runs take the same path).
void BothPaths(const std::function<void()>& check) {
    for (bool permutes : {true, false}) {
        SCOPED_TRACE(permutes ? "byte permutes allowed" : "byte permutes off");
        IEBytePermuteAllowed() = permutes;
        check();
    }
    IEBytePermuteAllowed() = true;
}

} // namespace

// ---- Stretch between limit colours ----

TEST(HistEqualize, IdentityAndEqualLimits) {
    auto src = testimg::Noise(13, 7);
    auto b = Clone(*src);
    IEHistEqualize(*b, Px(0, 0, 0), Px(255, 255, 255), 0, 0, 13, 7, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "");
    EventLog log;
    IEHistEqualize(*b, Px(10, 20, 30), Px(10, 20, 30), 0, 0, 13, 7, log.Event(), nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "");
    EXPECT_TRUE(log.progress.empty());
}

// Both limits black: HiThresh is raised to 1, 1, 1 before the equality test, so the image is
// processed and every value above 0 becomes 255.
TEST(HistEqualize, BlackLimitsRaiseTheHighOne) {
    auto b = Levels();
    IEHistEqualize(*b, Px(0, 0, 0), Px(0, 0, 0), 0, 0, 256, 1, None, nullptr);
    auto src = Levels();
    for (int x = 0; x < 256; ++x) {
        const TRGB s = At(*src, x, 0);
        ASSERT_EQ(At(*b, x, 0), Px(s.r ? 255 : 0, s.g ? 255 : 0, s.b ? 255 : 0)) << x;
    }
    // The same with LoThresh 1, 1, 1: equal after the raise, nothing changes.
    b = Levels();
    IEHistEqualize(*b, Px(1, 1, 1), Px(0, 0, 0), 0, 0, 256, 1, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "");
}

TEST(HistEqualize, TwoTableStepsPerChannel) {
    // 0..128: 128 -> 255 and 64 -> round(127.5) = 128 (ties to even).
    auto b = Image24(3, 1, {Px(128, 128, 128), Px(64, 64, 64), Px(200, 200, 200)});
    IEHistEqualize(*b, Px(0, 0, 0), Px(128, 128, 128), 0, 0, 3, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(255, 255, 255));
    EXPECT_EQ(At(*b, 1, 0), Px(128, 128, 128));
    EXPECT_EQ(At(*b, 2, 0), Px(255, 255, 255));
    // lo 100, hi 200: 150 -> A round(50 / 155 * 255) = 82 -> B round(82 / 200 * 255) = 105,
    // not the single stretch of 100..200 (128). Each channel has its own limits: green and blue
    // keep the identity limits here.
    b = Image24(1, 1, {Px(150, 150, 150)});
    IEHistEqualize(*b, Px(100, 0, 0), Px(200, 255, 255), 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(105, 150, 150));
    // Every level of every channel against the two steps written out.
    const TRGB lo = Px(30, 0, 255), hi = Px(240, 0, 255);
    b = Levels();
    IEHistEqualize(*b, lo, hi, 0, 0, 256, 1, None, nullptr);
    auto step = [](int v, int l, int h) {
        h = std::max(h, 1);
        const int d = 255 - l == 0 ? 1 : 255 - l;
        const int a = blimit(IERound(static_cast<double>(v - l) / d * 255));
        return blimit(IERound(static_cast<double>(a) / h * 255));
    };
    auto src = Levels();
    for (int x = 0; x < 256; ++x) {
        const TRGB s = At(*src, x, 0);
        ASSERT_EQ(At(*b, x, 0), Px(step(s.r, lo.r, hi.r), step(s.g, lo.g, hi.g), step(s.b, lo.b, hi.b))) << x;
    }
    EXPECT_EQ(At(*b, 255, 0).b, 0); // lo 255: the divisor 0 becomes 1 and the stretch maps all to 0
}

TEST(HistEqualize, RectangleRowsProgressAndFormats) {
    auto b = testimg::Noise(5, 12);
    auto before = Clone(*b);
    EventLog log;
    IEHistEqualize(*b, Px(0, 0, 0), Px(100, 100, 100), 1, 2, 3, 12, log.Event(), nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 5; ++x) {
            if (x < 1 || x >= 3 || y < 2) {
                ASSERT_EQ(At(*b, x, y), At(*before, x, y)) << x << "," << y;
            }
        }
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.back(), 105);
    auto g = testimg::Noise(5, 5, ie48RGB);
    auto gBefore = Clone(*g);
    IEHistEqualize(*g, Px(0, 0, 0), Px(100, 100, 100), 0, 0, 5, 5, None, nullptr);
    _HistAutoEqualize(*g, 0, 0, 5, 5, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

// ---- Automatic equalisation ----

TEST(HistAutoEqualize, SingleColourKeepsItsColour) {
    auto b = Image24(7, 5, {Px(90, 140, 30)});
    auto before = Clone(*b);
    _HistAutoEqualize(*b, 0, 0, 7, 5, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "");
}

// 16 x 16 (a = 1): left half black, right half white. Black spreads over 0..127 and white over
// 127..255; every pixel's mean lies between its level's limits, so each pixel takes its 3 x 3
// mean: columns 7 and 8 become 85 and 170, the rest keep their values.
TEST(HistAutoEqualize, MeansBetweenTheLimits) {
    auto b = std::make_unique<TIEBitmap>(16, 16, ie24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) b->Pixels_ie24RGB(x, y) = x < 8 ? Px(0, 0, 0) : Px(255, 255, 255);
    _HistAutoEqualize(*b, 0, 0, 16, 16, None, nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int want = x < 7 ? 0 : x == 7 ? 85 : x == 8 ? 170 : 255;
            ASSERT_EQ(At(*b, x, y), Px(want, want, want)) << x << "," << y;
        }
}

// 16 x 16 of level 200 with two dark pixels of level 100 side by side. Level 100 spreads over
// 0..1; the dark pixels' means (177) lie above 1, so they go through the upper table: 1.
// Level 200 spreads over 1..255, so its pixels take their means. A lone dark pixel (count 1)
// has equal limits 0..0 and goes through the lower table: 0.
TEST(HistAutoEqualize, UpperAndEqualTables) {
    auto b = Grey(16, 16, 200);
    b->Pixels_ie24RGB(5, 5) = Px(100, 100, 100);
    b->Pixels_ie24RGB(6, 5) = Px(100, 100, 100);
    _HistAutoEqualize(*b, 0, 0, 16, 16, None, nullptr);
    EXPECT_EQ(At(*b, 5, 5), Px(1, 1, 1));
    EXPECT_EQ(At(*b, 6, 5), Px(1, 1, 1));
    EXPECT_EQ(At(*b, 5, 4), Px(177, 177, 177)); // (2 * 100 + 7 * 200) div 9
    EXPECT_EQ(At(*b, 4, 4), Px(188, 188, 188)); // (100 + 8 * 200) div 9
    EXPECT_EQ(At(*b, 12, 12), Px(200, 200, 200));

    b = Grey(16, 16, 200);
    b->Pixels_ie24RGB(5, 5) = Px(100, 100, 100);
    _HistAutoEqualize(*b, 0, 0, 16, 16, None, nullptr);
    EXPECT_EQ(At(*b, 5, 5), Px(0, 0, 0));
}

// The histogram is the whole bitmap's: on the rectangle of the two dark pixels alone the
// result is the same as on the whole image.
TEST(HistAutoEqualize, HistogramOfTheWholeBitmap) {
    auto b = Grey(16, 16, 200);
    b->Pixels_ie24RGB(5, 5) = Px(100, 100, 100);
    b->Pixels_ie24RGB(6, 5) = Px(100, 100, 100);
    auto before = Clone(*b);
    _HistAutoEqualize(*b, 5, 5, 7, 6, None, nullptr);
    EXPECT_EQ(At(*b, 5, 5), Px(1, 1, 1));
    EXPECT_EQ(At(*b, 6, 5), Px(1, 1, 1));
    EXPECT_EQ(At(*b, 5, 4), Px(200, 200, 200)); // outside the rectangle
    EXPECT_EQ(At(*b, 7, 5), Px(200, 200, 200));
}

// The sliding window and the rectangle's work bitmap against the plain transcription, with and
// without the processor's byte permutes.
TEST(HistAutoEqualize, MatchesThePlainTranscription) {
    std::vector<std::unique_ptr<TIEBitmap>> images;
    images.push_back(testimg::PhotoLike(37, 23));
    images.push_back(testimg::Noise(31, 17, ie24RGB, 3));
    images.push_back(testimg::Gradient(64, 9));
    images.push_back(testimg::Checkerboard(20, 20, 3));
    images.push_back(testimg::Noise(1, 1));
    images.push_back(testimg::Noise(1, 9));
    images.push_back(testimg::Noise(9, 1));
    images.push_back(testimg::Noise(2, 2));
    // Taller than a band of 64 rows: the rows next to band edges come from the copies.
    images.push_back(testimg::PhotoLike(23, 300));
    images.push_back(testimg::Noise(1, 200, ie24RGB, 5));
    // Around the blocks of pixels the rows are worked in (and those of the grey rows): blocks that
    // end inside the bitmap, at its edge, and beyond it.
    images.push_back(testimg::Noise(32, 4, ie24RGB, 6));
    images.push_back(testimg::Noise(33, 5, ie24RGB, 7));
    images.push_back(testimg::PhotoLike(97, 7));
    images.push_back(testimg::PhotoLike(65, 70, 3));
    images.push_back(testimg::Noise(128, 3, ie24RGB, 8));
    images.push_back(testimg::PhotoLike(131, 5, 4));
    for (const auto& img : images) {
        const int W = img->Width(), H = img->Height();
        const TIERect rects[] = {{0, 0, W, H}, {1, 1, W - 1, H - 1}, {W / 2, 0, W + 5, H / 2 + 1}, {-3, -3, 2, 2},
                                 {0, H - 1, W, H}, {W - 1, 0, W, H}, {3, 1, W - 2, H}};
        for (const TIERect& r : rects) {
            auto want = Clone(*img);
            RefHistAutoEqualize(*want, r.x1, r.y1, r.x2, r.y2);
            BothPaths([&] {
                auto got = Clone(*img);
                _HistAutoEqualize(*got, r.x1, r.y1, r.x2, r.y2, None, nullptr);
                ASSERT_EQ(testimg::CompareBitmaps(*got, *want), "")
                    << W << "x" << H << " rect " << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
            });
        }
    }
}

// Weights summing to more than 100 (or below 0) give grey levels outside 0..255: limited. Also
// the widest weights of 16-bit sums (257 in all), and weights beyond the grey row's range.
TEST(HistAutoEqualize, GreyLevelsLimited) {
    TGrayCoefGuard keep;
    for (auto w : {std::array<int, 3>{100, 100, 100}, std::array<int, 3>{-50, 30, 20}, std::array<int, 3>{300, 0, 0},
                   std::array<int, 3>{100, 100, 57}, std::array<int, 3>{1 << 21, 1, -(1 << 21)}}) {
        RedToGrayCoef = w[0];
        GreenToGrayCoef = w[1];
        BlueToGrayCoef = w[2];
        auto want = testimg::PhotoLike(71, 11);
        RefHistAutoEqualize(*want, 0, 0, 71, 11);
        BothPaths([&] {
            auto got = testimg::PhotoLike(71, 11);
            _HistAutoEqualize(*got, 0, 0, 71, 11, None, nullptr);
            EXPECT_EQ(testimg::CompareBitmaps(*got, *want), "") << w[0] << " " << w[1] << " " << w[2];
        });
    }
}

// An image large enough for every processor: the same bytes on one thread and on eight, and
// those of the plain transcription, on the whole image and on a rectangle; progress the same, on
// the caller's thread.
TEST(HistAutoEqualize, OneAndManyThreadsAgree) {
    auto src = testimg::PhotoLike(1031, 1025, 11); // just over a megapixel
    const TIERect rects[] = {{0, 0, 1031, 1025}, {5, 7, 1020, 1001}};
    for (const TIERect& r : rects) {
        auto want = Clone(*src);
        RefHistAutoEqualize(*want, r.x1, r.y1, r.x2, r.y2);
        BothPaths([&] {
            auto one = Clone(*src), many = Clone(*src);
            EventLog oneThread;
            {
                TIEThreadCount threads(1);
                _HistAutoEqualize(*one, r.x1, r.y1, r.x2, r.y2, oneThread.Event(), nullptr);
            }
            std::vector<int> progress;
            bool otherThread = false;
            const auto caller = std::this_thread::get_id();
            {
                TIEThreadCount threads(8);
                _HistAutoEqualize(*many, r.x1, r.y1, r.x2, r.y2, TIEProgressEvent([&](TObject*, int p) {
                                      progress.push_back(p);
                                      otherThread = otherThread || std::this_thread::get_id() != caller;
                                  }),
                                  nullptr);
            }
            EXPECT_EQ(testimg::CompareBitmaps(*one, *want), "") << r.x1;
            EXPECT_EQ(testimg::CompareBitmaps(*many, *want), "") << r.x1;
            ASSERT_EQ(progress.size(), static_cast<size_t>(r.y2 - r.y1));
            EXPECT_EQ(progress, oneThread.progress);
            EXPECT_FALSE(otherThread);
        });
    }
}

TEST(HistAutoEqualize, RowsProgressAndAlphaKept) {
    auto b = testimg::PhotoLike(6, 10);
    testimg::AddRandomAlpha(*b, 4);
    auto alpha = Clone(*b->AlphaChannel());
    EventLog log;
    _HistAutoEqualize(*b, 0, 0, 6, 10, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.front(), 10);
    EXPECT_EQ(log.progress.back(), 105);
    EXPECT_EQ(testimg::CompareBitmaps(*b->AlphaChannel(), *alpha), "");
    TIEBitmap empty(0, 0, ie24RGB);
    _HistAutoEqualize(empty, 0, 0, 0, 0, None, nullptr);
}

// Both rectangle workers on bitmaps without pixels and on formats they do not handle.
TEST(HistogramWorkers, EmptyBitmapsAndForeignFormats) {
    ExpectWorkersSkipEmptyAndForeign({
        [](TIEBitmap& b) { _HistAutoEqualize(b, 0, 0, b.Width(), b.Height(), None, nullptr); },
        [](TIEBitmap& b) { IEHistEqualize(b, Px(10, 10, 10), Px(200, 200, 200), 0, 0, b.Width(), b.Height(), None, nullptr); },
    });
}

// ---- Histogram matching ----

// Red 0, 0, 255, 255 equalises to 127, 127, 255, 255. The target (254 at level 100, 1 at 200,
// N 255) has shares 0 below 100, 254 from 100, 255 from 200: 127 lies as near 0 as 254 and
// takes the lowest level, 0; 255 takes 200.
TEST(HistogramSpecification, NearestLevelLowestOnTies) {
    auto b = Image24(4, 1, {Px(0, 7, 9), Px(0, 7, 9), Px(255, 7, 9), Px(255, 7, 9)});
    TIELevelCounts T{};
    T[100] = 254;
    T[200] = 1;
    IEHistogramSpecification(*b, 2, T, 255, 255);
    EXPECT_EQ(At(*b, 0, 0), Px(0, 7, 9));
    EXPECT_EQ(At(*b, 2, 0), Px(200, 7, 9));
    EXPECT_EQ(At(*b, 3, 0), Px(200, 7, 9));
}

// 48-bit: the high byte counts, channel c is word 2 - c, the result is written times 257.
TEST(HistogramSpecification, FortyEightBitWords) {
    auto b = std::make_unique<TIEBitmap>(4, 1, ie48RGB);
    const uint16_t reds[4] = {0x0012, 0x00FF, 0xFF00, 0xFFFF};
    for (int x = 0; x < 4; ++x) b->Pixels_ie48RGB(x, 0) = TRGB48{reds[x], 0x1234, 0x5678};
    TIELevelCounts T{};
    T[100] = 254;
    T[200] = 1;
    IEHistogramSpecification(*b, 2, T, 255, 255); // channel 2 (red) is word 0
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0), (TRGB48{0, 0x1234, 0x5678}));
    EXPECT_EQ(b->Pixels_ie48RGB(1, 0), (TRGB48{0, 0x1234, 0x5678}));
    EXPECT_EQ(b->Pixels_ie48RGB(2, 0), (TRGB48{200 * 257, 0x1234, 0x5678}));
    EXPECT_EQ(b->Pixels_ie48RGB(3, 0), (TRGB48{200 * 257, 0x1234, 0x5678}));
    // Channel 0 (blue) is word 2.
    IEHistogramSpecification(*b, 0, T, 255, 255);
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).b, 200 * 257); // one level equalises to 255 -> nearest 200
    EXPECT_EQ(b->Pixels_ie48RGB(0, 0).g, 0x1234);
}

TEST(HistogramSpecification, MatchesTheTwoPassTranscription) {
    testimg::Rng rng(11);
    for (int round = 0; round < 6; ++round) {
        auto src = testimg::PhotoLike(23, 14, static_cast<uint32_t>(round + 1));
        TIELevelCounts T{};
        int64_t N = 0;
        for (int i = 0; i < 256; ++i) {
            T[static_cast<size_t>(i)] = rng.Int(0, round % 2 ? 3 : 400);
            N += T[static_cast<size_t>(i)];
        }
        for (int c = 0; c < 3; ++c) {
            auto got = Clone(*src), want = Clone(*src);
            IEHistogramSpecification(*got, c, T, 255, N);
            RefSpecification24(*want, c, T, N);
            ASSERT_EQ(testimg::CompareBitmaps(*got, *want), "") << "round " << round << " channel " << c;
        }
    }
}

TEST(HistogramSpecification, BadInputLeavesTheBitmap) {
    auto src = testimg::Noise(6, 4);
    TIELevelCounts T{};
    T[50] = 10;
    struct Case { int channel, maxLevel; int64_t n; } cases[] = {{3, 255, 10}, {-1, 255, 10}, {0, 255, 0}, {1, 255, -5},
                                                               {2, 254, 10}, {2, 65535, 10}};
    for (const Case& c : cases) {
        auto b = Clone(*src);
        IEHistogramSpecification(*b, c.channel, T, c.maxLevel, c.n);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "") << c.channel << " " << c.maxLevel << " " << c.n;
    }
    auto g = testimg::Noise(6, 4, ie8g);
    auto gBefore = Clone(*g);
    IEHistogramSpecification(*g, 0, T, 255, 10);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
    TIEBitmap empty(0, 5, ie24RGB);
    IEHistogramSpecification(empty, 0, T, 255, 10);
}

// A one-colour reference (red 10, green 20, blue 30) leaves each target channel at 0 or at the
// reference level: values equalised below 128 go to 0, the others to the level.
TEST(AdjustColors, ChannelsFollowTheReference) {
    auto ref = Image24(3, 2, {Px(10, 20, 30)});
    auto target = Image24(2, 1, {Px(50, 50, 50), Px(200, 200, 200)});
    IEAdjustColors(*ref, *target);
    EXPECT_EQ(At(*target, 0, 0), Px(0, 0, 0));
    EXPECT_EQ(At(*target, 1, 0), Px(10, 20, 30));

    auto t48 = std::make_unique<TIEBitmap>(2, 1, ie48RGB);
    t48->Pixels_ie48RGB(0, 0) = TRGB48{0x3000, 0x3000, 0x3000};
    t48->Pixels_ie48RGB(1, 0) = TRGB48{0xC000, 0xC000, 0xC000};
    IEAdjustColors(*ref, *t48);
    EXPECT_EQ(t48->Pixels_ie48RGB(0, 0), (TRGB48{0, 0, 0}));
    EXPECT_EQ(t48->Pixels_ie48RGB(1, 0), (TRGB48{10 * 257, 20 * 257, 30 * 257}));
}

TEST(AdjustColors, BadReferenceOrTarget) {
    auto target = testimg::Noise(5, 5);
    auto before = Clone(*target);
    auto ref8 = testimg::Noise(5, 5, ie8g);
    IEAdjustColors(*ref8, *target);
    TIEBitmap emptyRef(0, 0, ie24RGB);
    IEAdjustColors(emptyRef, *target);
    EXPECT_EQ(testimg::CompareBitmaps(*target, *before), "");
    auto ref = testimg::Noise(5, 5);
    auto g = testimg::Noise(5, 5, ie8g);
    auto gBefore = Clone(*g);
    IEAdjustColors(*ref, *g);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

// ---- The operations in their frame ----

TEST(HistogramOps, CaptionsUndoAndFinish) {
    struct Case {
        const char* caption;
        std::function<void(TPictorProc&)> run;
    } cases[] = {
        {"Auto-Equalization", [](TPictorProc& p) { p.HistAutoEqualize(); }},
        {"Equalization", [](TPictorProc& p) { p.HistEqualize(Px(15, 15, 15), Px(240, 240, 240)); }},
    };
    for (const Case& c : cases) {
        ViewFixture f(testimg::PhotoLike(8, 6));
        auto before = Clone(f.Bitmap());
        EventLog log;
        log.Hook(f.Proc());
        c.run(f.Proc());
        EXPECT_NE(testimg::CompareBitmaps(f.Bitmap(), *before), "") << c.caption;
        EXPECT_EQ(f.Proc().UndoCount(), 1);
        EXPECT_EQ(f.Proc().UndoCaptions(0), c.caption);
        EXPECT_EQ(log.finished, 1);
        EXPECT_EQ(log.progress.back(), 100);
        f.Proc().Undo();
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "") << c.caption;
    }
}

// With a selection the workers see the box copy; HistAutoEqualize then takes the histogram of
// that copy, and only selected pixels change.
TEST(HistogramOps, SelectionBoxCopy) {
    auto src = testimg::PhotoLike(12, 10);
    ViewFixture f(Clone(*src));
    f.view.SelectRect(3, 2, 8, 6);
    f.Proc().HistAutoEqualize();
    TIEBitmap box(*src, 3, 2, 6, 5);
    _HistAutoEqualize(box, 0, 0, 6, 5, None, nullptr);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x <= 8 && y >= 2 && y <= 6;
            ASSERT_EQ(At(f.Bitmap(), x, y), inside ? At(box, x - 3, y - 2) : At(*src, x, y)) << x << "," << y;
        }

    ViewFixture g(Clone(*src));
    g.view.SelectRect(0, 0, 11, 4);
    g.Proc().HistEqualize(Px(0, 0, 0), Px(0, 0, 0));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const TRGB s = At(*src, x, y);
            const TRGB want = y <= 4 ? Px(s.r ? 255 : 0, s.g ? 255 : 0, s.b ? 255 : 0) : s;
            ASSERT_EQ(At(g.Bitmap(), x, y), want) << x << "," << y;
        }
}
