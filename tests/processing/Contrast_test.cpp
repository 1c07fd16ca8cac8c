#include "processing/Contrast.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <limits>

#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "support/TestImages.h"
#include "PerPixelTestSupport.h"

using namespace pictor;
using namespace perpixel;

namespace {

TIEProgressEvent None;

TRGB At(const TIEBitmap& b, int x, int y) { return b.GetPixels(x, y); }

// A grey image of w x h whose first `low` pixels (row by row) are lowLevel, the rest highLevel.
std::unique_ptr<TIEBitmap> TwoLevels(int w, int h, int low, int lowLevel, int highLevel) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int i = 0; i < w * h; ++i) {
        const int v = i < low ? lowLevel : highLevel;
        b->Pixels_ie24RGB(i % w, i / w) = Px(v, v, v);
    }
    return b;
}

std::unique_ptr<TIEBitmap> OneRow16(int w, uint16_t v) {
    auto b = std::make_unique<TIEBitmap>(w, 1, ie16g);
    for (int x = 0; x < w; ++x) b->Pixels_ie16g(x, 0) = v;
    return b;
}

struct Mean {
    int r, g, b;
    bool operator==(const Mean& o) const { return r == o.r && g == o.g && b == o.b; }
};
Mean MeanOf(const TIEBitmap& b) {
    Mean m{};
    _GetMediaContrastRGB(b, m.r, m.g, m.b);
    return m;
}

} // namespace

// ---- Single-precision power ----

TEST(PowerSingle, SpecialCases) {
    EXPECT_EQ(powerSingle(0.0f, 0.0f), 1.0f); // z = 0 counts an empty bin as 1
    EXPECT_EQ(powerSingle(12345.0f, 0.0f), 1.0f);
    EXPECT_EQ(powerSingle(0.0f, 0.3f), 0.0f);
    EXPECT_EQ(powerSingle(0.0f, 2.0f), 0.0f);
    EXPECT_TRUE(std::isinf(powerSingle(0.0f, -1.0f)));  // reciprocal of 0
    EXPECT_TRUE(std::isinf(powerSingle(0.0f, -0.5f)));  // exp(+inf)
    EXPECT_EQ(powerSingle(3.0f, 5.0f), 243.0f);
    EXPECT_EQ(powerSingle(7.0f, 1.0f), 7.0f);
}

// Whole exponents multiply in single precision by repeated squaring: x^3 = x * (x * x) and
// x^5 = x * ((x * x) * (x * x)), each product rounded to single. That is not powf, nor the
// double power rounded once: at least one count in the range shows it.
TEST(PowerSingle, WholeExponentsSquareInSinglePrecision) {
    bool differsFromDouble = false;
    for (int n = 1; n <= 20000; n += 7) {
        const float x = static_cast<float>(n);
        const float sq = x * x;
        ASSERT_EQ(powerSingle(x, 3.0f), x * sq) << n;
        ASSERT_EQ(powerSingle(x, 5.0f), x * (sq * sq)) << n;
        if (powerSingle(x, 3.0f) != static_cast<float>(std::pow(static_cast<double>(n), 3.0))) differsFromDouble = true;
    }
    EXPECT_TRUE(differsFromDouble);
}

TEST(PowerSingle, NegativeAndFractionalExponents) {
    // Negative whole: the reciprocal taken in double, rounded to single.
    for (int n : {3, 7, 10, 4097}) {
        const float x = static_cast<float>(n);
        EXPECT_EQ(powerSingle(x, -1.0f), static_cast<float>(1.0 / static_cast<double>(x))) << n;
        EXPECT_EQ(powerSingle(x, -2.0f), static_cast<float>(1.0 / static_cast<double>(x * x))) << n;
    }
    // Fractional: exp(e ln x) in double, rounded once.
    for (int n : {2, 50, 1000, 65536}) {
        for (float e : {0.3f, 0.5f, 1.7f, -0.25f}) {
            const float want = static_cast<float>(std::exp(static_cast<double>(e) * std::log(static_cast<double>(n))));
            EXPECT_EQ(powerSingle(static_cast<float>(n), e), want) << n << "^" << e;
        }
    }
}

// ---- Mean colour ----

TEST(MediaContrast, MeanOfRowMeansNotTheGlobalMean) {
    // Rows of red 1, 2 and 1, 0: row means 3 div 2 = 1 and 1 div 2 = 0, so (1 + 0) div 2 = 0,
    // while the global mean 4 div 4 would be 1.
    auto b = Image24(2, 2, {Px(1, 10, 0), Px(2, 10, 0), Px(1, 10, 0), Px(0, 10, 0)});
    EXPECT_EQ(MeanOf(*b), (Mean{0, 10, 0}));
}

TEST(MediaContrast, EmptyBitmapIsNeutral) {
    TIEBitmap none;
    EXPECT_EQ(MeanOf(none), (Mean{128, 128, 128}));
    TIEBitmap noRows(5, 0, ie24RGB);
    EXPECT_EQ(MeanOf(noRows), (Mean{128, 128, 128}));
    TIEBitmap noColumns(0, 3, ie8g);
    EXPECT_EQ(MeanOf(noColumns), (Mean{128, 128, 128}));
}

// Each format contributes its own reading of a pixel (one-pixel bitmaps: the mean is the value).
TEST(MediaContrast, EveryPixelFormat) {
    struct Case {
        const char* name;
        std::unique_ptr<TIEBitmap> bmp;
        Mean want;
    };
    std::vector<Case> cases;
    {
        auto b = std::make_unique<TIEBitmap>(2, 1, ie1g);
        b->SetPixels_ie1g(1, 0, true); // one set pixel of two: (0 + 255) div 2
        cases.push_back({"ie1g", std::move(b), {127, 127, 127}});
    }
    {
        auto b = std::make_unique<TIEBitmap>(1, 1, ie8p);
        b->SetPalette(9, Px(10, 20, 30));
        b->Pixels_ie8(0, 0) = 9;
        cases.push_back({"ie8p", std::move(b), {10, 20, 30}});
    }
    {
        auto b = std::make_unique<TIEBitmap>(1, 1, ie8g);
        b->Pixels_ie8(0, 0) = 77;
        cases.push_back({"ie8g", std::move(b), {77, 77, 77}});
    }
    cases.push_back({"ie16g", OneRow16(1, 1000), {1000, 1000, 1000}}); // the 16-bit value as it is
    {
        auto b = std::make_unique<TIEBitmap>(3, 1, ie32f);
        b->Pixels_ie32f(0, 0) = 0.5f; // trunc(127.5)
        b->Pixels_ie32f(1, 0) = std::numeric_limits<float>::quiet_NaN(); // counts 0
        b->Pixels_ie32f(2, 0) = 1.0f;
        cases.push_back({"ie32f", std::move(b), {127, 127, 127}}); // (127 + 0 + 255) div 3
    }
    {
        auto b = std::make_unique<TIEBitmap>(1, 1, ie48RGB);
        b->Pixels_ie48RGB(0, 0) = TRGB48{0x12FF, 0xFF00, 0x00FF};
        cases.push_back({"ie48RGB", std::move(b), {0x12, 0xFF, 0x00}});
    }
    {
        auto b = std::make_unique<TIEBitmap>(1, 1, ie32RGB);
        b->Pixels_ie32RGB(0, 0) = TRGBA{3, 2, 1, 99};
        cases.push_back({"ie32RGB", std::move(b), {1, 2, 3}});
    }
    {
        auto b = std::make_unique<TIEBitmap>(1, 1, ieCMYK);
        const TCMYK k{200, 100, 50, 180};
        b->Pixels_ieCMYK(0, 0) = k;
        const TRGB c = IECMYK2RGB(k);
        cases.push_back({"ieCMYK", std::move(b), {c.r, c.g, c.b}});
    }
    {
        auto b = std::make_unique<TIEBitmap>(1, 1, ieCIELab);
        const TCIELab l{150, 20, -30};
        b->Pixels_ieCIELab(0, 0) = l;
        const TRGB c = IECIELAB2RGB(l);
        cases.push_back({"ieCIELab", std::move(b), {c.r, c.g, c.b}});
    }
    {
        auto b = std::make_unique<TIEBitmap>(2, 1, ie24RGB);
        b->Pixels_ie24RGB(0, 0) = Px(11, 21, 31);
        b->Pixels_ie24RGB(1, 0) = Px(12, 22, 34);
        cases.push_back({"ie24RGB", std::move(b), {11, 21, 32}});
    }
    for (const Case& c : cases) {
        const Mean m = MeanOf(*c.bmp);
        EXPECT_EQ(m, c.want) << c.name << ": " << m.r << ", " << m.g << ", " << m.b;
    }
}

// A row of 40000 values of 65535 sums to more than 2^31.
TEST(MediaContrast, RowSumsDoNotOverflow) {
    EXPECT_EQ(MeanOf(*OneRow16(40000, 65535)), (Mean{65535, 65535, 65535}));
}

// ---- Contrast about the mean ----

TEST(ContrastRGB, IdentityDoublingAndCollapse) {
    auto noise = testimg::Noise(17, 5);
    auto before = Clone(*noise);
    _ContrastRGB(*noise, 0, 100, 50, 200, 0, 0, 17, 5, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*noise, *before), "");

    // vv 10: vi 2, every channel twice as far from its mean, clamped; the mean itself stays.
    auto b = Levels();
    _ContrastRGB(*b, 10, 100, 50, 200, 0, 0, 256, 1, None, nullptr);
    auto src = Levels();
    for (int x = 0; x < 256; ++x) {
        const TRGB s = At(*src, x, 0);
        ASSERT_EQ(At(*b, x, 0), Px(blimit(2 * s.r - 100), blimit(2 * s.g - 50), blimit(2 * s.b - 200))) << x;
    }
    // vv -100: vi 0, every pixel the mean colour.
    b = Levels();
    _ContrastRGB(*b, -100, 100, 50, 200, 0, 0, 256, 1, None, nullptr);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(At(*b, x, 0), Px(100, 50, 200)) << x;
}

// Levels land on halves: ties go to the even neighbour.
TEST(ContrastRGB, HalvesRoundToEven) {
    struct Case { double vv; int level, want; } cases[] = {
        {5, 1, 2},   {5, 3, 4},   {5, 5, 8},   {5, 7, 10}, // vi 1.5: 1.5, 4.5, 7.5, 10.5
        {-25, 1, 0}, {-25, 3, 2}, {-25, 5, 2}, {-25, 7, 4}, // vi 0.5: 0.5, 1.5, 2.5, 3.5
    };
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {Px(c.level, c.level, c.level)});
        _ContrastRGB(*b, c.vv, 0, 0, 0, 0, 0, 1, 1, None, nullptr);
        EXPECT_EQ(At(*b, 0, 0).r, c.want) << c.vv << " level " << c.level;
    }
}

TEST(ContrastRGB, BadValuesOfVv) {
    auto b = Levels();
    auto before = Clone(*b);
    for (double vv : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        _ContrastRGB(*b, vv, 100, 100, 100, 0, 0, 256, 1, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << vv;
    }
    // A huge vv is clamped: the mean itself is kept, the other levels go to the ends (mirrored
    // when vi is hugely negative).
    for (double vv : {1e300, -1e300}) {
        auto h = Levels();
        _ContrastRGB(*h, vv, 100, 100, 100, 0, 0, 256, 1, None, nullptr);
        const int below = vv > 0 ? 0 : 255, above = 255 - below;
        for (int x = 0; x < 256; ++x) ASSERT_EQ(At(*h, x, 0).r, x < 100 ? below : x > 100 ? above : 100) << x;
    }
}

TEST(ContrastRGB, RectangleFormatsAndRowsProgress) {
    auto b = testimg::Noise(6, 20);
    auto before = Clone(*b);
    EventLog log;
    _ContrastRGB(*b, -100, 9, 9, 9, 2, 5, 4, 15, log.Event(), nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 4 && y >= 5 && y < 15;
            ASSERT_EQ(At(*b, x, y), inside ? Px(9, 9, 9) : At(*before, x, y)) << x << "," << y;
        }
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.front(), 10);
    EXPECT_EQ(log.progress.back(), 105);

    auto g = testimg::Noise(6, 3, ie8g);
    auto gBefore = Clone(*g);
    _ContrastRGB(*g, 10, 0, 0, 0, 0, 0, 6, 3, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

// ---- Brightness histogram equalisation ----

TEST(Contrast2, TwoLevelsAndTheOrderOfTheQuotient) {
    // 16 x 16, half 50 and half 200: cumulative 128 and 256 of 256.
    auto b = TwoLevels(16, 16, 128, 50, 200);
    IEContrast2(*b, 1.0f, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(127, 127, 127));
    EXPECT_EQ(At(*b, 15, 15), Px(255, 255, 255));
    // 10 x 10: (255 / 100) * 100 is just below 255 in double, so the top level becomes 254.
    b = TwoLevels(10, 10, 50, 50, 200);
    IEContrast2(*b, 1.0f, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(127, 127, 127));
    EXPECT_EQ(At(*b, 9, 9), Px(254, 254, 254));
}

// The squares and their sum are single precision: 4127^2 = 17032129 becomes 17032128, the sum
// 34072512; (255 / q) * q is then exactly 255, where the exact double sum 34072513 would give
// 254.99999999999997 and the top level 254.
TEST(Contrast2, PowersAndSumsAreSinglePrecision) {
    auto b = TwoLevels(127, 65, 4127, 50, 200);
    IEContrast2(*b, 2.0f, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0).r, 127);
    EXPECT_EQ(At(*b, 126, 64).r, 255);
}

// z = 0 counts every bin as 1, empty ones too: B' = trunc(255 * (B + 1) / 256).
TEST(Contrast2, ZeroPowerLiftsBlack) {
    auto b = std::make_unique<TIEBitmap>(16, 16, ie24RGB);
    for (int v = 0; v < 256; ++v) b->Pixels_ie24RGB(v % 16, v / 16) = Px(v, v, v);
    IEContrast2(*b, 0.0f, None, nullptr);
    for (int v = 0; v < 256; ++v) {
        const int want = 255 * (v + 1) / 256;
        ASSERT_EQ(At(*b, v % 16, v / 16), Px(want, want, want)) << v;
    }
    EXPECT_EQ(At(*b, 0, 0).r, 0); // 255 / 256 truncates to 0; level 1 -> 1, level 255 -> 255
}

// Colours keep hue and saturation: each pixel is IEHSBtoRGB(H, S, level[B]).
TEST(Contrast2, ColoursGoThroughHsb) {
    auto b = testimg::Noise(9, 7);
    auto src = Clone(*b);
    IEContrast2(*b, 0.0f, None, nullptr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const TRGB s = At(*src, x, y);
            uint16_t H, S, B;
            IERGBtoHSB(s.r, s.g, s.b, H, S, B);
            TRGB want;
            IEHSBtoRGB(H, S, static_cast<uint16_t>(255 * (B + 1) / 256), want.r, want.g, want.b);
            ASSERT_EQ(At(*b, x, y), want) << x << "," << y;
        }
}

TEST(Contrast2, BadPowersLeaveTheImage) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float z : {-1.0f, -0.5f, std::nanf(""), inf, 40.0f /* 128^40 is beyond single precision */}) {
        auto b = TwoLevels(16, 16, 128, 50, 200);
        auto before = Clone(*b);
        IEContrast2(*b, z, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << z;
    }
    TIEBitmap empty(0, 4, ie24RGB);
    IEContrast2(empty, 1.0f, None, nullptr);
    auto g = testimg::Noise(4, 4, ie8g);
    auto gBefore = Clone(*g);
    IEContrast2(*g, 1.0f, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

TEST(Contrast2, FractionProgress) {
    auto b = testimg::Noise(3, 4);
    EventLog log;
    IEContrast2(*b, 0.5f, log.Event(), nullptr);
    EXPECT_EQ(log.progress, (std::vector<int>{0, 25, 50, 75}));
}

// ---- Saturation and brightness equalisation ----

TEST(AutoSBHist, ZeroPowersSpreadBothChannels) {
    auto b = testimg::Noise(11, 6);
    auto src = Clone(*b);
    EventLog log;
    IEAutoSBHist(*b, 0.0f, 0.0f, log.Event(), nullptr);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) {
            const TRGB s = At(*src, x, y);
            uint16_t H, S, B;
            IERGBtoHSB(s.r, s.g, s.b, H, S, B);
            TRGB want;
            IEHSBtoRGB(H, static_cast<uint16_t>(255 * (S + 1) / 256), static_cast<uint16_t>(255 * (B + 1) / 256),
                       want.r, want.g, want.b);
            ASSERT_EQ(At(*b, x, y), want) << x << "," << y;
        }
    EXPECT_EQ(log.progress, (std::vector<int>{0, 16, 33, 50, 66, 83}));
}

// The saturation, too, is taken as (255 / q1) * cumulative: on 10 x 10 pixels half grey (S 0)
// and half pure red (S 255), red keeps saturation trunc(2.55 * 100) = 254.
TEST(AutoSBHist, QuotientFirstOnSaturation) {
    auto b = Image24(10, 10, {Px(200, 200, 200), Px(200, 0, 0)});
    IEAutoSBHist(*b, 1.0f, 0.0f, None, nullptr);
    const TRGB red = At(*b, 1, 0);
    TRGB want;
    IEHSBtoRGB(0, 254, static_cast<uint16_t>(255 * 201 / 256), want.r, want.g, want.b);
    EXPECT_EQ(red, want);
}

TEST(AutoSBHist, EitherBadPowerLeavesTheImage) {
    for (auto z : {std::pair{-1.0f, 1.0f}, std::pair{1.0f, -1.0f}, std::pair{1.0f, std::nanf("")}}) {
        auto b = testimg::Noise(8, 8);
        auto before = Clone(*b);
        IEAutoSBHist(*b, z.first, z.second, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << z.first << ", " << z.second;
    }
}

// ---- Stretch about a pivot ----

namespace {
// The stretch table, transcribed from the formulas (clamps included).
int RefContrast3(int change, int midpoint, int i) {
    change = std::clamp(change, -255, 255);
    midpoint = std::clamp(midpoint, -100, 100);
    const double t = change + 100;
    const double contrast = t < 100 ? 1 / (5 - t / 25) : (t - 100) / 50 + 1;
    const int m = midpoint + 100;
    return std::clamp(static_cast<int>((i - m) * contrast + m), 0, 255);
}
} // namespace

TEST(Contrast3, PivotAtMidpointPlus100OnSelectedChannels) {
    auto b = Image24(3, 1, {Px(100, 100, 100), Px(150, 150, 150), Px(50, 50, 50)});
    IEContrast3(*b, 50, 0, true, false, true, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(100, 100, 100));
    EXPECT_EQ(At(*b, 1, 0), Px(200, 150, 200));
    EXPECT_EQ(At(*b, 2, 0), Px(0, 50, 0));
}

// The examples of the factor: 255 -> 6.1, -100 -> 0.2, -255 -> 1 / 11.2; and the table against
// the transcription for clamped and unclamped parameters.
TEST(Contrast3, FactorsAndTable) {
    struct Case { int change, midpoint, level, want; } cases[] = {
        {255, 0, 101, 106}, {255, 0, 99, 93},    // 100 +- 6.1, truncated toward zero
        {-100, 0, 255, 131}, {-100, 0, 200, 120}, // 100 + 0.2 * (level - 100)
        {-255, 0, 255, 113},                     // 100 + 155 / 11.2
        {1000, 0, 101, 106}, {50, 500, 250, 255}, {50, -100, 0, 0}, {50, -100, 10, 20},
    };
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {Px(c.level, c.level, c.level)});
        IEContrast3(*b, c.change, c.midpoint, true, true, true, None, nullptr);
        EXPECT_EQ(At(*b, 0, 0).g, c.want) << c.change << " " << c.midpoint << " level " << c.level;
    }
    for (int change : {-300, -255, -77, -1, 1, 33, 255, 256})
        for (int mid : {-150, -100, -3, 0, 41, 100}) {
            auto b = Levels();
            IEContrast3(*b, change, mid, true, true, true, None, nullptr);
            auto src = Levels();
            for (int x = 0; x < 256; ++x) {
                const TRGB s = At(*src, x, 0);
                ASSERT_EQ(At(*b, x, 0), Px(RefContrast3(change, mid, s.r), RefContrast3(change, mid, s.g),
                                           RefContrast3(change, mid, s.b)))
                    << change << " " << mid << " x " << x;
            }
        }
}

TEST(Contrast3, ZeroChangeAndProgress) {
    auto b = testimg::Noise(5, 5);
    auto before = Clone(*b);
    EventLog log;
    IEContrast3(*b, 0, 30, true, true, true, log.Event(), nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "");
    EXPECT_TRUE(log.progress.empty());
    IEContrast3(*b, 10, 30, true, true, true, log.Event(), nullptr);
    EXPECT_EQ(log.progress, (std::vector<int>{0, 20, 40, 60, 80}));
}

// ---- Brightness, contrast and saturation ----

namespace {
// One pixel by the formulas, without tables.
TRGB RefBCS(const TRGB& px, int b, int c, int s) {
    if (c == 100) c = 99;
    const double a = c > 0 ? 1 / std::cos(c * M_PI / 200) : std::cos(c * 0.015708);
    auto contrast = [&](int i) { return blimit(IERound(a * (i - 170) + 170)); };
    auto bc = [&](int i) {
        const int64_t v = (static_cast<int64_t>(b) * i + (256 - static_cast<int64_t>(b))) / 256;
        return contrast(static_cast<int>(std::clamp<int64_t>(v, 0, 255)));
    };
    auto W = [&](int k) { return static_cast<int>(static_cast<uint16_t>((uint32_t(k + 1) * uint32_t(s)) >> 8)); };
    const int k = (px.r + px.g + px.b) / 3;
    const int base = k - W(k);
    return Px(bc(blimit(base + W(px.r))), bc(blimit(base + W(px.g))), bc(blimit(base + W(px.b))));
}
} // namespace

TEST(BrightnessContrastSaturation, TablesMatchThePlainFormulas) {
    auto src = testimg::Noise(23, 11, ie24RGB, 5);
    struct Case { int b, c, s; } cases[] = {
        {256, 0, 256},  {384, 0, 256}, {128, 35, 256}, {256, -60, 512}, {300, 100, 0},
        {0, 0, 256},    {256, 99, 700}, {-5000, 7, 90}, {256, 250, -128}, {INT_MAX, -1000, INT_MIN},
    };
    // A small image and one large enough for the single-table form.
    auto large = testimg::Noise(300, 230, ie24RGB, 6);
    for (const TIEBitmap* img : {src.get(), large.get()})
        for (const Case& c : cases) {
            auto b = Clone(*img);
            IEAdjustBrightnessContrastSaturation(*b, c.b, c.c, c.s, None, nullptr);
            for (int y = 0; y < img->Height(); ++y)
                for (int x = 0; x < img->Width(); ++x)
                    ASSERT_EQ(At(*b, x, y), RefBCS(At(*img, x, y), c.b, c.c, c.s))
                        << c.b << " " << c.c << " " << c.s << " at " << x << "," << y << " of " << img->Width();
        }
}

TEST(BrightnessContrastSaturation, EdgeCases) {
    auto noise = testimg::Noise(9, 4);
    // Neutral factors: unchanged.
    auto b = Clone(*noise);
    IEAdjustBrightnessContrastSaturation(*b, 256, 0, 256, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *noise), "");
    // Contrast 100 is 99.
    auto b100 = Clone(*noise), b99 = Clone(*noise);
    IEAdjustBrightnessContrastSaturation(*b100, 256, 100, 256, None, nullptr);
    IEAdjustBrightnessContrastSaturation(*b99, 256, 99, 256, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b100, *b99), "");
    // s 0: every channel the sum div 3; s 512: 2v - sum div 3, clamped; both from the originals.
    auto px = Image24(1, 1, {Px(200, 100, 40)});
    IEAdjustBrightnessContrastSaturation(*px, 256, 0, 0, None, nullptr);
    EXPECT_EQ(At(*px, 0, 0), Px(113, 113, 113));
    px = Image24(1, 1, {Px(200, 100, 40)});
    IEAdjustBrightnessContrastSaturation(*px, 256, 0, 512, None, nullptr);
    EXPECT_EQ(At(*px, 0, 0), Px(255, 87, 0));
    // b 0: every level to ContrastLut[1], which is 1 without contrast.
    px = Image24(2, 1, {Px(200, 100, 40), Px(255, 0, 7)});
    IEAdjustBrightnessContrastSaturation(*px, 0, 0, 256, None, nullptr);
    EXPECT_EQ(At(*px, 0, 0), Px(1, 1, 1));
    EXPECT_EQ(At(*px, 1, 0), Px(1, 1, 1));
    // b 384 scales about level 1 with truncating division: 0 -> 0, 1 -> 1, 2 -> 2 (2.5), 3 -> 4.
    px = Image24(4, 1, {Px(0, 0, 0), Px(1, 1, 1), Px(2, 2, 2), Px(3, 3, 3)});
    IEAdjustBrightnessContrastSaturation(*px, 384, 0, 256, None, nullptr);
    EXPECT_EQ(At(*px, 0, 0).r, 0);
    EXPECT_EQ(At(*px, 1, 0).r, 1);
    EXPECT_EQ(At(*px, 2, 0).r, 2);
    EXPECT_EQ(At(*px, 3, 0).r, 4);
}

// The pivot is 170; the raising side uses 1 / cos(c pi / 200), the lowering side cos(c * 0.015708).
TEST(BrightnessContrastSaturation, PivotAndContrastFactors) {
    auto px = Image24(3, 1, {Px(170, 170, 170), Px(100, 100, 100), Px(0, 0, 0)});
    IEAdjustBrightnessContrastSaturation(*px, 256, 50, 256, None, nullptr); // factor sqrt 2
    EXPECT_EQ(At(*px, 0, 0).r, 170);
    EXPECT_EQ(At(*px, 1, 0).r, 71); // 170 - 70 sqrt 2 = 71.005
    EXPECT_EQ(At(*px, 2, 0).r, 0);
    // c -100: a tiny factor, every level 170.
    auto lv = Levels();
    IEAdjustBrightnessContrastSaturation(*lv, 256, -100, 256, None, nullptr);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(At(*lv, x, 0), Px(170, 170, 170)) << x;
    // Beyond 100 the formula goes on: c 200 gives the factor -1, a mirror about 170.
    px = Image24(3, 1, {Px(100, 100, 100), Px(85, 85, 85), Px(200, 200, 200)});
    IEAdjustBrightnessContrastSaturation(*px, 256, 200, 256, None, nullptr);
    EXPECT_EQ(At(*px, 0, 0).r, 240);
    EXPECT_EQ(At(*px, 1, 0).r, 255);
    EXPECT_EQ(At(*px, 2, 0).r, 140);
    // The literal 0.015708 is not pi / 200: at c = -42764000, cos(c pi / 200) is 1 (identity),
    // while cos(c * 0.015708) is about -1.3e-5, which sends every level to 170.
    lv = Levels();
    IEAdjustBrightnessContrastSaturation(*lv, 256, -42764000, 256, None, nullptr);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(At(*lv, x, 0), Px(170, 170, 170)) << x;
}

TEST(BrightnessContrastSaturation, FractionProgressAndOtherFormats) {
    auto b = testimg::Noise(2, 3);
    EventLog log;
    IEAdjustBrightnessContrastSaturation(*b, 300, 10, 300, log.Event(), nullptr);
    EXPECT_EQ(log.progress, (std::vector<int>{0, 33, 66}));
    auto g = testimg::Noise(3, 3, ie48RGB);
    auto before = Clone(*g);
    IEAdjustBrightnessContrastSaturation(*g, 300, 10, 300, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *before), "");
}

// Every worker on bitmaps without pixels and on formats it does not handle: nothing changes.
TEST(ContrastWorkers, EmptyBitmapsAndForeignFormats) {
    ExpectWorkersSkipEmptyAndForeign({
        [](TIEBitmap& b) { _ContrastRGB(b, 10, 100, 100, 100, 0, 0, b.Width(), b.Height(), None, nullptr); },
        [](TIEBitmap& b) { IEContrast2(b, 1.0f, None, nullptr); },
        [](TIEBitmap& b) { IEContrast3(b, 50, 0, true, true, true, None, nullptr); },
        [](TIEBitmap& b) { IEAdjustBrightnessContrastSaturation(b, 300, 20, 300, None, nullptr); },
        [](TIEBitmap& b) { IEAutoSBHist(b, 1.0f, 1.0f, None, nullptr); },
    });
}

// ---- The operations in their frame ----

TEST(ContrastOps, CaptionsUndoAndFinish) {
    struct Case {
        const char* caption;
        std::function<void(TPictorProc&)> run;
    } cases[] = {
        {"Contrast", [](TPictorProc& p) { p.Contrast(5); }},
        {"Contrast", [](TPictorProc& p) { p.Contrast2(0.3); }},
        {"Contrast", [](TPictorProc& p) { p.Contrast3(40, 10, true, true, true); }},
        {"Adjust Brightness/Contrast/Saturation", [](TPictorProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 30); }},
        {"Adjust Luminance/Saturation", [](TPictorProc& p) { p.AdjustLumSatHistogram(0.5, 0.7); }},
    };
    for (const Case& c : cases) {
        ViewFixture f(testimg::Noise(8, 6));
        auto before = Clone(f.Bitmap());
        EventLog log;
        log.Hook(f.Proc());
        c.run(f.Proc());
        EXPECT_NE(testimg::CompareBitmaps(f.Bitmap(), *before), "") << c.caption;
        EXPECT_EQ(f.Proc().UndoCount(), 1);
        EXPECT_EQ(f.Proc().UndoCaptions(0), c.caption);
        EXPECT_EQ(log.finished, 1);
        ASSERT_FALSE(log.progress.empty());
        EXPECT_EQ(log.progress.back(), 100);
        f.Proc().Undo();
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "") << c.caption;
    }
}

// The operations hand the workers what the table says: the same results as the workers.
TEST(ContrastOps, ParametersReachTheWorkers) {
    auto src = testimg::PhotoLike(12, 9);
    auto run = [&](auto op, auto worker) {
        ViewFixture f(Clone(*src));
        op(f.Proc());
        auto want = Clone(*src);
        worker(*want);
        return testimg::CompareBitmaps(f.Bitmap(), *want);
    };
    EXPECT_EQ(run([](TPictorProc& p) { p.Contrast2(0.3); },
                  [](TIEBitmap& b) { IEContrast2(b, 0.3f, None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustLumSatHistogram(0.25, 1.5); },
                  [](TIEBitmap& b) { IEAutoSBHist(b, 0.25f, 1.5f, None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.Contrast3(-40, 20, true, false, true); },
                  [](TIEBitmap& b) { IEContrast3(b, -40, 20, true, false, true, None, nullptr); }), "");
    // b = trunc((Brightness / 100 + 1) * 256), s likewise: 10 -> 281, 30 -> 332, -25 -> 192.
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustBrightnessContrastSaturation(10, -20, 30); },
                  [](TIEBitmap& b) { IEAdjustBrightnessContrastSaturation(b, 281, -20, 332, None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustBrightnessContrastSaturation(-25, 40, -25); },
                  [](TIEBitmap& b) { IEAdjustBrightnessContrastSaturation(b, 192, 40, 192, None, nullptr); }), "");
    // Any integers: the factors saturate in 32 bits instead of overflowing.
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustBrightnessContrastSaturation(INT_MAX, INT_MIN, INT_MIN); },
                  [](TIEBitmap& b) { IEAdjustBrightnessContrastSaturation(b, INT_MAX, INT_MIN, INT_MIN, None, nullptr); }), "");
    // A power beyond single precision reaches the worker as infinity: unchanged.
    EXPECT_EQ(run([](TPictorProc& p) { p.Contrast2(1e300); }, [](TIEBitmap&) {}), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.Contrast2(-0.5); }, [](TIEBitmap&) {}), "");
}

// Contrast on a selection stretches about the whole image's mean: 4 x 1 of 0, 0, 200, 200
// (mean 100) with the right half selected (whose own mean is 200).
TEST(ContrastOps, SelectionUsesTheWholeImagesMean) {
    ViewFixture f(Image24(4, 1, {Px(0, 0, 0), Px(0, 0, 0), Px(200, 200, 200), Px(150, 150, 150)}));
    f.view.SelectRect(2, 0, 3, 0);
    f.Proc().Contrast(10); // vi 2 about the mean (0 + 0 + 200 + 150) div 4 = 87
    EXPECT_EQ(At(f.Bitmap(), 0, 0), Px(0, 0, 0));
    EXPECT_EQ(At(f.Bitmap(), 1, 0), Px(0, 0, 0));
    EXPECT_EQ(At(f.Bitmap(), 2, 0), Px(255, 255, 255)); // 2 * 200 - 87
    EXPECT_EQ(At(f.Bitmap(), 3, 0), Px(213, 213, 213)); // 2 * 150 - 87
}

// The mean is taken after the frame has converted the image: a 16-bit grey image is averaged
// on its 24-bit form, not on its 16-bit values.
TEST(ContrastOps, MeanOfTheConvertedImage) {
    auto g = std::make_unique<TIEBitmap>(3, 2, ie16g);
    const uint16_t values[6] = {0x1000, 0x5000, 0x9000, 0x3000, 0xC000, 0x7700};
    for (int i = 0; i < 6; ++i) g->Pixels_ie16g(i % 3, i / 3) = values[i];
    auto want = Clone(*g);
    ASSERT_GT(MeanOf(*want).r, 255); // the 16-bit reading would be a mean off the byte scale
    want->ConvertTo(ie24RGB);
    const Mean m = MeanOf(*want);
    _ContrastRGB(*want, 7, m.r, m.g, m.b, 0, 0, 3, 2, None, nullptr);

    ViewFixture f(std::move(g));
    f.Proc().Contrast(7);
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *want), "");
    f.Proc().Undo();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ie16g);
}

TEST(ContrastOps, NoBitmapRaisesBeforeAnything) {
    TPictorView view;
    view.Layers(0)->SetBitmap(nullptr);
    try {
        view.Proc().Contrast(10);
        FAIL() << "no exception";
    } catch (const EIEException& e) {
        EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
    }
    EXPECT_EQ(view.Proc().UndoCount(), 0);
}

TEST(ContrastOps, RefusedFormatKeepsTheUndoStepOnly) {
    ViewFixture f(testimg::Noise(4, 4, ie8g));
    f.Proc().AutoConvertFormat = false;
    auto before = Clone(f.Bitmap());
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().Contrast2(1.0);
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "");
    EXPECT_EQ(log.finished, 0);
    EXPECT_TRUE(log.progress.empty());
    EXPECT_EQ(f.Proc().UndoCount(), 1);
}
