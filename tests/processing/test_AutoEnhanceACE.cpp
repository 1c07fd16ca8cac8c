// Automatic colour equalisation against a plain transcription: a nearest-neighbour reduction, a
// distance row rebuilt for every reduced pixel, the per-channel sums in pair order, the stretch, and
// a lookup that scans the window of every pixel anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

#include "PerPixelTestSupport.h"
#include "platform/pictor/IEParallel.h"
#include "processing/AutoEnhanceACE.h"
#include "processing/PictorProc.h"
#include "support/TestImages.h"

using namespace pictor;
using perpixel::Px;

namespace {

struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

uint8_t& Byte(TIEBitmap& b, int x, int y, int c) { return b.ScanLine(y)[x * 3 + c]; }
int Byte(const TIEBitmap& b, int x, int y, int c) { return b.ScanLine(y)[x * 3 + c]; }

int RefClampRound(double v) {
    if (std::isnan(v)) return 0;
    v = std::nearbyint(v);
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

void RefLookup(const TIEBitmap& red, const TIEBitmap& res, TIEBitmap& img, int Neighbour, std::vector<int>* progress,
               int base, double span) {
    const int W = img.Width(), H = img.Height(), W2 = red.Width(), H2 = red.Height();
    const double ratio = static_cast<double>(W) / W2;
    int last = -1;
    for (int r = 0; r < H; ++r) {
        const int R = static_cast<int>(r / ratio);
        const int rowLo = std::max(0, R - 1), rowHi = std::min(H2 - 1, R + 1);
        for (int x = 0; x < W; ++x) {
            const int X = static_cast<int>(x / ratio);
            const long long colLo = std::max<long long>(0, static_cast<long long>(X) - Neighbour);
            const long long colHi = std::min<long long>(W2 - 1, static_cast<long long>(X) + Neighbour);
            const int old[3] = {Byte(img, x, r, 0), Byte(img, x, r, 1), Byte(img, x, r, 2)};
            for (int c = 2; c >= 0; --c) {
                const int v = old[c];
                int upO = 255, upP = 255, loO = 0, loP = 0, upD = 100000, loD = 100000;
                for (int row = rowLo; row <= rowHi; ++row)
                    for (long long col = colLo; col <= colHi; ++col) {
                        const int o = Byte(red, static_cast<int>(col), row, c);
                        const int p = Byte(res, static_cast<int>(col), row, c);
                        if (o >= v && o - v < upD) { upD = o - v; upO = o; upP = p; }
                        if (o <= v && v - o < loD) { loD = v - o; loO = o; loP = p; }
                    }
                const int prod = (v - loO) * (upP - loP);
                Byte(img, x, r, c) = static_cast<uint8_t>(
                    RefClampRound(static_cast<double>(prod) / std::max(1, upO - loO) + loP));
            }
            const int value = static_cast<int>(base + static_cast<double>(r) / H * span);
            if (progress && value != last) {
                progress->push_back(value);
                last = value;
            }
        }
    }
}

// Everything of IEACE as its steps read; returns the reduced pair through the out parameters.
void RefACE(TIEBitmap& img, int S, int Slope, int Cut, int Neighbour, std::vector<int>* progress) {
    const int W = img.Width(), H = img.Height();
    const double slope = std::tan(Slope * std::numbers::pi / 180);
    const double limit = Cut / 100.0 * slope * 255;
    int f = static_cast<int>(static_cast<double>(W) / S);
    if (f == 0) f = 1;
    const int W2 = W / f, H2 = H / f;
    TIEBitmap red(W2, H2, ie24RGB);
    for (int y = 0; y < H2; ++y)
        for (int x = 0; x < W2; ++x) {
            const int sx = std::min(W - 1, static_cast<int>(x * (static_cast<double>(W) / W2)));
            const int sy = std::min(H - 1, static_cast<int>(y * (static_cast<double>(H) / H2)));
            for (int c = 0; c < 3; ++c) Byte(red, x, y, c) = Byte(img, sx, sy, c);
        }
    std::vector<float> table(static_cast<size_t>(W2) * H2), response(static_cast<size_t>(W2) * H2 * 3);
    for (int y = 0; y < H2; ++y)
        for (int x = 0; x < W2; ++x)
            table[static_cast<size_t>(y) * W2 + x] = static_cast<float>(std::sqrt(static_cast<double>(x * x + y * y)));
    if (!table.empty()) table[0] = 1000000.0f;
    double mn[3] = {100000, 100000, 100000}, mx[3] = {-100000, -100000, -100000};
    std::vector<double> row(static_cast<size_t>(W2) * H2);
    for (int y = 0; y < H2; ++y) {
        for (int x = 0; x < W2; ++x) {
            for (int i = 0; i < H2; ++i)
                for (int j = 0; j < W2; ++j)
                    row[static_cast<size_t>(i) * W2 + j] = table[static_cast<size_t>(std::abs(y - i)) * W2 + std::abs(x - j)];
            for (int c = 0; c < 3; ++c) {
                const int v = Byte(red, x, y, c);
                double sum = 0, m = 0;
                for (int i = 0; i < H2; ++i)
                    for (int j = 0; j < W2; ++j) {
                        double s = slope * static_cast<double>(v - Byte(red, j, i, c));
                        if (s > limit) s = limit;
                        else if (s < -limit) s = -limit;
                        if (std::fabs(s) > m) m = std::fabs(s);
                        sum = sum + s / row[static_cast<size_t>(i) * W2 + j];
                    }
                double n = 0;
                for (double d : row) n = n + m / d;
                if (n == 0) n = 1;
                const float r = static_cast<float>(sum / n);
                response[(static_cast<size_t>(y) * W2 + x) * 3 + c] = r;
                if (r > mx[c]) mx[c] = r;
                if (r < mn[c]) mn[c] = r;
            }
        }
        if (progress) progress->push_back(static_cast<int>(static_cast<double>(y) / H2 * 50));
    }
    TIEBitmap res(W2, H2, ie24RGB);
    for (int c = 0; c < 3; ++c) {
        const double scale = mx[c] == mn[c] ? 255 : 255 / (mx[c] - mn[c]);
        for (int y = 0; y < H2; ++y)
            for (int x = 0; x < W2; ++x)
                Byte(res, x, y, c) = static_cast<uint8_t>(
                    RefClampRound(scale * (response[(static_cast<size_t>(y) * W2 + x) * 3 + c] - mn[c])));
    }
    RefLookup(red, res, img, Neighbour, progress, 50, 50.0);
}

struct AceCase {
    int w, h, S, slope, cut, neighbour;
};

} // namespace

TEST(IEACE, MatchesTheTranscription) {
    const AceCase cases[] = {
        {1, 1, 60, 20, 25, 2},        {1, 9, 60, 20, 25, 2},   {9, 1, 60, 20, 25, 2},
        {13, 9, 60, 20, 25, 2},       {7, 5, 3, 20, 25, 2},    {40, 30, 10, 20, 25, 2},  // f 4: window reuse
        {41, 23, 6, 20, 25, 1},       {33, 31, 4, 45, 100, 3}, {30, 20, 5, 0, 50, 2},    // slope 0
        {30, 20, 5, 90, 25, 2},       {30, 20, 5, 135, 25, 2}, // tan 90 degrees huge; 135 degrees negative limit
        {30, 20, 5, 20, 0, 2},        {30, 20, 5, 20, 250, 2}, {25, 18, 5, 20, 25, 0},
        {25, 18, 5, 20, 25, -1},      {25, 18, 5, 20, 25, INT_MAX}, {25, 18, 5, 20, 25, INT_MIN},
        {17, 29, 4, 20, 25, 2},       {90, 12, 9, 20, 25, 2},  {12, 90, 5, 20, 25, 2},   // tall: H2 > W2
    };
    uint32_t seed = 1;
    for (const AceCase& k : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " S " << k.S << " slope " << k.slope << " cut "
                                            << k.cut << " nb " << k.neighbour << " kind " << kind);
            auto img = kind == 0   ? testimg::Noise(k.w, k.h, ie24RGB, seed++)
                       : kind == 1 ? testimg::PhotoLike(k.w, k.h, seed++)
                                   : testimg::Checkerboard(k.w, k.h, 3);
            Dup want(*img);
            std::vector<int> wantProgress, gotProgress;
            RefACE(want, k.S, k.slope, k.cut, k.neighbour, &wantProgress);
            IEACE(*img, k.S, k.slope, k.cut, k.neighbour,
                  TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }), nullptr);
            ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
            ASSERT_EQ(gotProgress, wantProgress);
        }
    }
}

// Past the threading threshold the reduced rows and the lookup's bands run on many threads: the
// transcription's bytes and progress, and the same on one thread.
TEST(IEACE, OneAndManyThreadsMatchTheTranscription) {
    auto img = testimg::PhotoLike(1031, 1019, 3);
    Dup want(*img), one(*img);
    std::vector<int> wantProgress, gotProgress, oneProgress;
    RefACE(want, 40, 20, 25, 2, &wantProgress);
    {
        TIEThreadCount threads(1);
        IEACE(one, 40, 20, 25, 2, TIEProgressEvent([&](TObject*, int p) { oneProgress.push_back(p); }), nullptr);
    }
    TIEThreadCount threads(8);
    IEACE(*img, 40, 20, 25, 2, TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }), nullptr);
    ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
    ASSERT_EQ("", testimg::CompareBitmaps(one, want));
    ASSERT_EQ(gotProgress, wantProgress);
    ASSERT_EQ(oneProgress, wantProgress);
}

TEST(IEACE, ReductionFromTheWidthAlone) {
    // f = trunc(W / SubsampledSize) (1 when 0), H2 = H div f: the equalisation reports once per reduced
    // row, below 50, before the lookup's first report of 50.
    struct Case {
        int w, h, S, h2;
    } cases[] = {
        {100, 3, 10, 0},  // f 10: no reduced rows
        {10, 100, 5, 50}, // f 2 from the width; the tall side follows
        {59, 40, 60, 40}, // 59 / 60 truncates to 0: f 1
        {121, 30, 60, 15}, // f 2
        {119, 30, 60, 30}, // 1.98: f 1
        {180, 7, 60, 2},  // f 3
    };
    for (const Case& k : cases) {
        auto img = testimg::PhotoLike(k.w, k.h, 3);
        std::vector<int> progress;
        IEACE(*img, k.S, 20, 25, 2, TIEProgressEvent([&](TObject*, int p) { progress.push_back(p); }), nullptr);
        const auto first50 = std::find(progress.begin(), progress.end(), 50);
        ASSERT_NE(first50, progress.end());
        EXPECT_EQ(first50 - progress.begin(), k.h2) << k.w << "x" << k.h << " S " << k.S;
    }
}

TEST(IEACE, TwoPixelsStretchToTheEnds) {
    // f = 1 on 2 x 1. Blue 0 / 100: the clipped differences -limit and +limit give responses -r and +r
    // (the own pixel weighs 0 / 1000000), so the stretch makes them 0 and 255, and the lookup finds
    // each value itself in the window. Green the other way round; red constant: both 0.
    auto img = perpixel::Image24(2, 1, {Px(7, 200, 0), Px(7, 50, 100)});
    IEACE(*img, 60, 20, 25, 2, {}, nullptr);
    EXPECT_EQ(img->Pixels_ie24RGB(0, 0), Px(0, 255, 0));
    EXPECT_EQ(img->Pixels_ie24RGB(1, 0), Px(0, 0, 255));
}

TEST(IEACE, ConstantChannelsGoToZero) {
    // Uniform image: every channel constant, so all black. Then only red constant over a noisy image.
    auto uniform = perpixel::Image24(9, 7, {Px(40, 90, 200)});
    IEACE(*uniform, 4, 20, 25, 2, {}, nullptr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(uniform->Pixels_ie24RGB(x, y), Px(0, 0, 0));

    auto noisy = testimg::Noise(16, 12, ie24RGB, 5);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) noisy->Pixels_ie24RGB(x, y).r = 77;
    IEACE(*noisy, 5, 20, 25, 2, {}, nullptr);
    bool otherChannelsVary = false;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(noisy->Pixels_ie24RGB(x, y).r, 0);
            otherChannelsVary |= noisy->Pixels_ie24RGB(x, y).g != noisy->Pixels_ie24RGB(0, 0).g;
        }
    EXPECT_TRUE(otherChannelsVary);
}

TEST(IEACE, EmptyReducedImageLeavesValuesAndReportsTheLookup) {
    // 100 x 3 with S 10: f = 10, H div f = 0. No window rows: lower (0, 0), upper (255, 255) keep
    // every value. Progress: no reduced rows, then trunc(50 + r / 3 * 50) for r = 0, 1, 2.
    auto img = testimg::Noise(100, 3, ie24RGB, 9);
    Dup before(*img);
    std::vector<int> progress;
    IEACE(*img, 10, 20, 25, 2, TIEProgressEvent([&](TObject*, int p) { progress.push_back(p); }), nullptr);
    EXPECT_EQ("", testimg::CompareBitmaps(*img, before));
    EXPECT_EQ(progress, (std::vector<int>{50, 66, 83}));
}

TEST(IEACE, ProgressRunsToFiftyThenOnceEachFromFifty) {
    // 20 x 12, S 5: f 4, reduced 5 x 3: 0, 16, 33; then 12 rows give 12 distinct lookup values.
    auto img = testimg::PhotoLike(20, 12, 4);
    std::vector<int> progress;
    TObject* sender = reinterpret_cast<TObject*>(0x1234);
    std::vector<TObject*> senders;
    IEACE(*img, 5, 20, 25, 2, TIEProgressEvent([&](TObject* s, int p) {
              progress.push_back(p);
              senders.push_back(s);
          }),
          sender);
    EXPECT_EQ(progress, (std::vector<int>{0, 16, 33, 50, 54, 58, 62, 66, 70, 75, 79, 83, 87, 91, 95}));
    for (TObject* s : senders) EXPECT_EQ(s, sender);

    // 10 x 120: lookup values repeat over rows and are reported once each (50 .. 99).
    auto tall = testimg::PhotoLike(10, 120, 4);
    progress.clear();
    IEACE(*tall, 60, 20, 25, 2, TIEProgressEvent([&](TObject*, int p) { progress.push_back(p); }), nullptr);
    ASSERT_EQ(progress.size(), 120u + 50u); // 120 reduced rows (f = 1), then 50 .. 99 once each
    for (int v = 50; v < 100; ++v) EXPECT_EQ(progress[120 + static_cast<size_t>(v - 50)], v);
}

TEST(IEACE, BadInputChangesNothing) {
    struct Bad {
        std::unique_ptr<TIEBitmap> img;
        int S;
    };
    Bad bad[] = {{testimg::Noise(8, 6, ie8g, 1), 60},        {testimg::Noise(8, 6, ie48RGB, 1), 60},
                 {std::make_unique<TIEBitmap>(0, 5, ie24RGB), 60}, {std::make_unique<TIEBitmap>(5, 0, ie24RGB), 60},
                 {testimg::Noise(8, 6, ie24RGB, 2), 0},      {testimg::Noise(8, 6, ie24RGB, 3), -5}};
    for (Bad& b : bad) {
        Dup before(*b.img);
        int calls = 0;
        IEACE(*b.img, b.S, 20, 25, 2, TIEProgressEvent([&](TObject*, int) { ++calls; }), nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*b.img, before));
        EXPECT_EQ(calls, 0);
    }
}

TEST(IELLLUT, TiesDefaultsAndInterpolation) {
    // Reduced 3 x 1 with values 10, 10, 30 (blue) and results 100, 200, 50; the image 1 x 1 at ratio
    // 1/3 sees column 0, and Neighbour 5 reaches all three.
    TIEBitmap red(3, 1, ie24RGB), res(3, 1, ie24RGB);
    const int o[3] = {10, 10, 30}, p[3] = {100, 200, 50};
    for (int x = 0; x < 3; ++x) {
        Byte(red, x, 0, 0) = static_cast<uint8_t>(o[x]);
        Byte(res, x, 0, 0) = static_cast<uint8_t>(p[x]);
    }
    struct Case {
        int v, want;
    } cases[] = {
        {10, 100}, // equal to two: the first wins, as lower and upper
        {20, 75},  // lower (10, 100) first of two equally near, upper (30, 50): 10 * -50 / 20 + 100
        {5, 50},   // no lower: (0, 0); upper (10, 100): 5 * 100 / 10
        {40, 59},  // no upper: (255, 255); lower (30, 50): 10 * 205 / 225 + 50 = 59.1
        {30, 50},  // equal
        {0, 0},    // no lower; upper (10, 100): 0
        {255, 255},
    };
    for (const Case& k : cases) {
        TIEBitmap img(1, 1, ie24RGB);
        Byte(img, 0, 0, 0) = static_cast<uint8_t>(k.v);
        IELLLUT(red, res, img, 5, {}, nullptr, 50, 50.0);
        EXPECT_EQ(Byte(img, 0, 0, 0), k.want) << "v " << k.v;
        // Green: the reduced pair is 0 -> 0 and the image's 0 finds itself.
        EXPECT_EQ(Byte(img, 0, 0, 1), 0);
    }
    // A half-way quotient rounds to even: lower (10, 100), upper (30, 101), v 20 -> 100.5 -> 100;
    // upper result 103: 101.5 -> 102.
    for (int up : {101, 103}) {
        Byte(res, 2, 0, 0) = static_cast<uint8_t>(up);
        TIEBitmap img(1, 1, ie24RGB);
        Byte(img, 0, 0, 0) = 20;
        IELLLUT(red, res, img, 5, {}, nullptr, 50, 50.0);
        EXPECT_EQ(Byte(img, 0, 0, 0), up == 101 ? 100 : 102);
    }
}

TEST(IELLLUT, WindowRowsAndColumns) {
    // Reduced 6 x 6, value 10 * column + row + 1 in blue, result = value + 100. An image of 12 x 12
    // (ratio 2): pixel (x, y) has reduced position (x / 2, y / 2). A value found exactly in the window
    // maps to its result; one that is not maps between its neighbours in the window only.
    TIEBitmap red(6, 6, ie24RGB), res(6, 6, ie24RGB);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            Byte(red, x, y, 0) = static_cast<uint8_t>(10 * x + y + 1);
            Byte(res, x, y, 0) = static_cast<uint8_t>(10 * x + y + 101);
        }
    TIEBitmap img(12, 12, ie24RGB);
    // Pixel (4, 6): reduced (2, 3); rows 2..4 and, with Neighbour 1, columns 1..3.
    Byte(img, 4, 6, 0) = 23;  // column 2, row 2: inside
    Byte(img, 5, 6, 0) = 26;  // row 5: outside; nearest in the window 25 (-> 125) and 33 (-> 133)
    Byte(img, 4, 7, 0) = 41;  // column 4: outside; lower 35 (-> 135), no upper: (255, 255)
    IELLLUT(red, res, img, 1, {}, nullptr, 0, 0.0);
    EXPECT_EQ(Byte(img, 4, 6, 0), 123);
    EXPECT_EQ(Byte(img, 5, 6, 0), 126); // (26 - 25) * 8 / 8 + 125
    EXPECT_EQ(Byte(img, 4, 7, 0), 138); // (41 - 35) * 120 / 220 + 135 = 138.27
}

TEST(IELLLUT, MatchesTheTranscription) {
    // Random reduced pairs of sizes unrelated to the image, both below and above ratio 2, and
    // Neighbour from empty windows to beyond any width.
    struct Case {
        int w, h, w2, h2;
    } cases[] = {{1, 1, 1, 1}, {7, 5, 7, 5}, {9, 4, 3, 6}, {30, 20, 6, 4}, {31, 7, 4, 9}, {5, 40, 2, 11},
                 {64, 48, 8, 6}, {10, 10, 7, 3}, {3, 3, 0, 0}, {11, 6, 4, 0}};
    const int neighbours[] = {INT_MIN, -1, 0, 1, 2, 5, INT_MAX};
    uint32_t seed = 20;
    for (const Case& k : cases)
        for (int nb : neighbours) {
            SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " reduced " << k.w2 << "x" << k.h2 << " nb " << nb);
            auto red = testimg::Noise(k.w2, k.h2, ie24RGB, seed++);
            auto res = testimg::Noise(k.w2, k.h2, ie24RGB, seed++);
            // Few distinct values, so that ties and exact matches are common.
            for (int y = 0; y < k.h2; ++y)
                for (int x = 0; x < k.w2 * 3; ++x) red->ScanLine(y)[x] = static_cast<uint8_t>(red->ScanLine(y)[x] & 0xF0);
            auto img = testimg::Noise(k.w, k.h, ie24RGB, seed++);
            Dup want(*img);
            std::vector<int> wantProgress, gotProgress;
            RefLookup(*red, *res, want, nb, &wantProgress, 50, 50.0);
            IELLLUT(*red, *res, *img, nb, TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }), nullptr,
                    50, 50.0);
            ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
            ASSERT_EQ(gotProgress, wantProgress);
        }
}

// The lookup's bands on many threads, with and without the per-row cache (ratio 2 and more, or less).
TEST(IELLLUT, ManyThreadsMatchTheTranscription) {
    struct Case { int w, h, w2, h2; };
    uint32_t seed = 90;
    for (const Case k : {Case{1100, 1000, 600, 545}, Case{1100, 1000, 100, 90}}) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " reduced " << k.w2 << "x" << k.h2);
        auto red = testimg::Noise(k.w2, k.h2, ie24RGB, seed++);
        auto res = testimg::Noise(k.w2, k.h2, ie24RGB, seed++);
        auto img = testimg::PhotoLike(k.w, k.h, seed++);
        Dup want(*img);
        std::vector<int> wantProgress, gotProgress;
        RefLookup(*red, *res, want, 2, &wantProgress, 50, 50.0);
        TIEThreadCount threads(8);
        IELLLUT(*red, *res, *img, 2, TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }), nullptr, 50,
                50.0);
        ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
        ASSERT_EQ(gotProgress, wantProgress);
    }
}

TEST(AutoImageEnhance1, RunsInTheProcessingFrame) {
    auto img = testimg::PhotoLike(40, 26, 11);
    Dup want(*img);
    IEACE(want, 10, 20, 25, 2, {}, nullptr);
    perpixel::ViewFixture f(std::move(img));
    perpixel::EventLog log;
    log.Hook(f.Proc());
    f.Proc().AutoImageEnhance1(10, 20, 25, 2);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Auto-Enhance");
    EXPECT_EQ(log.finished, 1);
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back(), 100);
    for (TObject* s : log.senders) EXPECT_EQ(s, &f.Proc());

    // A grey image is made ie24RGB; SubsampledSize 0 leaves it, with its undo step and finish.
    perpixel::ViewFixture g(testimg::Noise(10, 10, ie8g, 2));
    perpixel::EventLog glog;
    glog.Hook(g.Proc());
    g.Proc().AutoImageEnhance1(0, 20, 25, 2);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie24RGB);
    EXPECT_EQ(g.Proc().UndoCount(), 1);
    EXPECT_EQ(glog.finished, 1);
}
