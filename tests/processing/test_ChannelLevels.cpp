/*
 * Tests the channel and level workers on small bitmaps, then runs the same operations through
 * TPictorProc in a view fixture. The workers covered are per-channel offsets, tent-shaped
 * intensity tables, gamma, negative, colour-range cast, thresholds, grey conversion, channel shift
 * and channel reorder. Most direct tests run a worker on a Levels strip and compare every pixel
 * with a formula recomputed here. Tests that expect no change compare against a Clone taken first.
 * EventLog collects progress values, senders and finish counts, and several tests fix each
 * worker's own progress formula. The frame tests check undo captions, inclusive selections, format
 * conversion or refusal, and the exception raised when there is no bitmap.
 */
#include "processing/ChannelLevels.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "support/TestImages.h"
#include "PerPixelTestSupport.h"

using namespace pictor;
using namespace perpixel;

namespace {

// This default-constructed event is passed wherever progress is not under test.
TIEProgressEvent None;

// Reads the 24-bit pixel at (x, y). Row 0 of Levels() holds red x, green 255 - x and blue (x * 7)
// & 255, as the expectations below show.
TRGB At(TIEBitmap& b, int x, int y) { return b.Pixels_ie24RGB(x, y); }

// The tent tables of Intensity, transcribed: one addition per level.
void RefIntensityLuts(int lo, int hi, int change, int lut1[256], int lut2[256]) {
    // The peak is the midpoint rounded down. For 0..255 this is trunc(127.5) = 127, so steps = 127
    // and each level adds change / 127.
    const int mid = static_cast<int>(lo + (hi - lo) / 2.0);
    double steps = mid - lo;
    // Steps never fall below 1, so a span such as 10..11, where mid = 10 and steps = 0, does not
    // divide by zero.
    if (steps < 1) steps = 1;
    const double vinc = change / steps;
    double acc = 0;
    for (int i = 0; i < 256; ++i) { lut1[i] = i; lut2[i] = 0; }
    // The rising side adds vinc once per level instead of computing i * vinc. For lo 0 and change
    // 50, level 0 gets trunc(0 + 50/127) = 0. LUT2 keeps the bare offset, which the averaging mode
    // adds.
    for (int i = lo; i <= mid; ++i) { acc += vinc; lut1[i] = static_cast<int>(lut1[i] + acc); lut2[i] = static_cast<int>(acc); }
    for (int i = mid + 1; i <= hi; ++i) { acc -= vinc; lut1[i] = static_cast<int>(lut1[i] + acc); lut2[i] = static_cast<int>(acc); }
    // Only one side is clamped: a positive change caps at 255 and a negative one floors at 0.
    for (int i = 0; i < 256; ++i) lut1[i] = change < 0 ? std::max(lut1[i], 0) : std::min(lut1[i], 255);
}

} // namespace

// ---- IntensityRGBAll ----

TEST(IntensityRGBAll, OffsetsPerChannel) {
    auto b = Levels();
    auto before = Clone(*b);
    // Zero offsets over the whole 256 x 1 strip must leave it as it was.
    _IntensityRGBAll(*b, 0, 0, 0, 0, 0, 256, 1, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "");
    // Red 300 saturates every red at 255 and blue -300 floors every blue at 0, while green is
    // untouched.
    _IntensityRGBAll(*b, 300, 0, -300, 0, 0, 256, 1, None, nullptr);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(At(*b, x, 0), Px(255, 255 - x, 0)) << x;
    b = Levels();
    // INT_MAX on blue reaches 255 without wrapping. Red -10 floors at 0 for the first ten columns,
    // and green +20 caps at 255 for the first twenty.
    _IntensityRGBAll(*b, -10, 20, INT_MAX, 0, 0, 256, 1, None, nullptr);
    for (int x = 0; x < 256; ++x)
        ASSERT_EQ(At(*b, x, 0), Px(std::max(0, x - 10), std::min(255, 255 - x + 20), 255)) << x;
    b = Levels();
    // INT_MIN on red gives 0 even at level 255.
    _IntensityRGBAll(*b, INT_MIN, 0, 0, 0, 0, 256, 1, None, nullptr);
    EXPECT_EQ(At(*b, 255, 0).r, 0);
}

TEST(IntensityRGBAll, RectangleIsClippedAndHalfOpen) {
    // x2 and y2 are exclusive and the rectangle is clipped to the strip. changedFrom..changedTo is
    // the half-open run of columns whose blue should become 255. Equal or reversed x limits change
    // nothing, and rows 1..2 lie outside the one-row strip.
    struct Case { int x1, y1, x2, y2; int changedFrom, changedTo; } cases[] = {
        {2, 0, 5, 1, 2, 5}, {-3, -1, 2, 1, 0, 2}, {250, 0, 9999, 9, 250, 256}, {5, 0, 5, 1, 0, 0},
        {7, 0, 3, 1, 0, 0}, {0, 1, 256, 2, 0, 0}};
    for (const Case& c : cases) {
        auto b = Levels();
        _IntensityRGBAll(*b, 0, 0, 1000, c.x1, c.y1, c.x2, c.y2, None, nullptr);
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(At(*b, x, 0).b == 255, (x >= c.changedFrom && x < c.changedTo) || ((x * 7) & 255) == 255)
                << c.x1 << ".." << c.x2 << " x " << x;
    }
}

// Rows formula: factor 100 / (rows - 0.5); a single row reports 200, ten rows end at 105.
TEST(IntensityRGBAll, RowsProgress) {
    auto b = testimg::Noise(4, 20);
    EventLog log;
    int tag = 0;
    // The fake sender is only compared by address; it is never used as an object.
    TObject* sender = reinterpret_cast<TObject*>(&tag);
    // Rows 5..14 are 10 rows, so the factor is 100 / 9.5 and the tenth report is trunc(10 *
    // 10.526) = 105.
    _IntensityRGBAll(*b, 1, 1, 1, 0, 5, 4, 15, log.Event(), sender);
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.front(), 10); // trunc(100 / 9.5 * 1)
    EXPECT_EQ(log.progress.back(), 105);
    EXPECT_EQ(log.senders.back(), sender);
    log.progress.clear();
    // Rows 3..3 are a single row: 100 / 0.5 = 200, reported once.
    _IntensityRGBAll(*b, 1, 1, 1, 0, 3, 4, 4, log.Event(), sender);
    EXPECT_EQ(log.progress, std::vector<int>{200});
}

TEST(IntensityRGBAll, OtherFormatsUnchanged) {
    // This worker leaves 8-bit grey untouched.
    auto g = testimg::Noise(6, 3, ie8g);
    auto before = Clone(*g);
    _IntensityRGBAll(*g, 50, 50, 50, 0, 0, 6, 3, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *before), "");
}

// ---- Intensity ----

TEST(Intensity, TentPeaksAtTheMiddle) {
    auto b = Levels();
    // The arguments are limits 0..255, change 50, no averaging, and all three channels on.
    IEIntensity(*b, 0, 255, 50, false, true, true, true, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0).r, 0);     // trunc(0 + 50/127)
    EXPECT_EQ(At(*b, 127, 0).r, 177); // trunc(127 + 128 * 50/127)
    // Every level of every channel as the transcribed tables give it.
    int lut1[256], lut2[256];
    RefIntensityLuts(0, 255, 50, lut1, lut2);
    auto src = Levels();
    // Each channel is mapped through LUT1 of its own level, using the reference tables built
    // above.
    for (int x = 0; x < 256; ++x) {
        const TRGB s = At(*src, x, 0);
        ASSERT_EQ(At(*b, x, 0), Px(lut1[s.r], lut1[s.g], lut1[s.b])) << x;
    }
}

TEST(Intensity, AverageAddsTheSecondTable) {
    auto b = Image24(1, 1, {Px(100, 100, 100)});
    IEIntensity(*b, 0, 255, 50, true, true, true, true, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(139, 139, 139)); // LUT2[100] = trunc(101 * 50/127) = 39
    // The average is taken before any channel changes, and only the named channels move.
    b = Image24(1, 1, {Px(90, 100, 110)});
    // Only green is named. The mean of 90, 100 and 110 is 100, and its second-table value 39 puts
    // green at 139.
    IEIntensity(*b, 0, 255, 50, true, false, true, false, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(90, 139, 110));
}

// One addition per level: with Change 30 over 0..255 the sum after 127 additions is
// 29.999999999999954 (127 * 30/127 would be exactly 30), so levels 126 and 128 gain 29.
TEST(Intensity, AccumulatesByRepeatedAddition) {
    auto b = Image24(3, 1, {Px(126, 126, 126), Px(127, 127, 127), Px(128, 128, 128)});
    IEIntensity(*b, 0, 255, 30, true, true, true, true, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0).r, 126 + 29);
    EXPECT_EQ(At(*b, 1, 0).r, 127 + 30);
    EXPECT_EQ(At(*b, 2, 0).r, 128 + 29);
    // Further spans are checked against the reference tables, including a negative change. Green
    // in Levels is 255 - x, so each column is compared with lut1[255 - x].
    for (auto [lo, hi, change] : {std::tuple{10, 200, 7}, {0, 100, 10}, {20, 220, -33}, {0, 255, 3}}) {
        auto img = Levels();
        IEIntensity(*img, lo, hi, change, false, true, true, true, None, nullptr);
        int lut1[256], lut2[256];
        RefIntensityLuts(lo, hi, change, lut1, lut2);
        for (int x = 0; x < 256; ++x) ASSERT_EQ(At(*img, x, 0).g, lut1[255 - x]) << lo << " " << hi << " " << x;
    }
}

TEST(Intensity, DegenerateLimitsChangeNothing) {
    // Each case must leave the strip unchanged: a span of fewer than two levels, equal or reversed
    // limits, a zero change, or limits that clamp down to a single level, such as 255..300 to
    // 255..255 or -20..0 to 0..0.
    struct Case { int lo, hi, change; } cases[] = {
        {10, 11, 50}, {0, 0, 50}, {255, 255, 50}, {200, 100, 50}, {0, 255, 0}, {255, 300, 50}, {-20, 0, 50}};
    for (const Case& c : cases) {
        auto b = Levels();
        auto before = Clone(*b);
        IEIntensity(*b, c.lo, c.hi, c.change, false, true, true, true, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << c.lo << ".." << c.hi;
    }
}

TEST(Intensity, LimitsOutsideTheTablesAreClamped) {
    auto a = Levels(), b = Levels();
    // The limits -50..400 must give exactly what the clamped 0..255 gives.
    IEIntensity(*a, -50, 400, 40, false, true, true, true, None, nullptr);
    IEIntensity(*b, 0, 255, 40, false, true, true, true, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*a, *b), "");
}

TEST(Intensity, HugeChangeSaturates) {
    // With and without averaging, a change of INT_MAX or INT_MIN drives level 100 to white or
    // black without wrapping.
    for (int change : {INT_MAX, INT_MIN}) {
        for (bool avg : {false, true}) {
            auto b = Image24(2, 1, {Px(100, 100, 100), Px(0, 0, 0)});
            IEIntensity(*b, 0, 255, change, avg, true, true, true, None, nullptr);
            EXPECT_EQ(At(*b, 0, 0), change > 0 ? Px(255, 255, 255) : Px(0, 0, 0)) << change << avg;
        }
    }
}

TEST(Intensity, FractionProgress) {
    // Intensity reports trunc(row / height * 100). Row 0 gives 0, row 49 gives 98, and no report
    // reaches 100.
    auto b = testimg::Noise(2, 50);
    EventLog log;
    IEIntensity(*b, 0, 255, 10, false, true, true, true, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 50u);
    EXPECT_EQ(log.progress[0], 0);
    EXPECT_EQ(log.progress[29], 57); // 29 / 50 * 100 = 57.99999999999999
    EXPECT_EQ(log.progress[49], 98);
}

// ---- Gamma ----

TEST(Gamma, OneLeavesBothDepths) {
    auto b = testimg::Noise(9, 7);
    auto before = Clone(*b);
    // Gamma 1.0 must leave both the 8-bit and the 16-bit workers' images unchanged.
    _IEGammaCorrect_RGB8(*b, 1.0, iecAllChannels, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "");
    auto w = testimg::Noise(9, 7, ie48RGB);
    auto wBefore = Clone(*w);
    _IEGammaCorrect_RGB16(*w, 1.0, iecAllChannels, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*w, *wBefore), "");
}

TEST(Gamma, RoundsToNearestPerNamedChannel) {
    auto b = Image24(2, 1, {Px(64, 64, 64), Px(1, 254, 100)});
    // Gamma 2 applies the exponent 1/2 and rounds to the nearest value, only on red.
    _IEGammaCorrect_RGB8(*b, 2.0, IEChannelsOf({iecRed}), None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(128, 64, 64)); // rnd(255 * (64/255)^0.5) = rnd(127.75)
    EXPECT_EQ(At(*b, 1, 0).r, 16);            // rnd(15.97), not the truncated 15
    // Every level against the table formula, on the blue channel only.
    auto l = Levels();
    // Gamma 0.45 uses the exponent 1 / 0.45 on blue alone, so red x and green 255 - x stay as they
    // were.
    _IEGammaCorrect_RGB8(*l, 0.45, IEChannelsOf({iecBlue}), None, nullptr);
    for (int x = 0; x < 256; ++x) {
        const int v = (x * 7) & 255;
        const int want = std::clamp(static_cast<int>(std::nearbyint(power(v / 255.0, 1 / 0.45) * 255)), 0, 255);
        ASSERT_EQ(At(*l, x, 0), Px(x, 255 - x, want)) << x;
    }
}

TEST(Gamma, SixteenBitWordsByColour) {
    TIEBitmap w(1, 1, ie48RGB);
    w.Pixels_ie48RGB(0, 0) = TRGB48{16384, 16384, 1000};
    // Red and blue words go through the same rounded power on 0..65535, and green, which is not
    // named, keeps 16384.
    _IEGammaCorrect_RGB16(w, 2.0, IEChannelsOf({iecRed, iecBlue}), None, nullptr);
    const int r = static_cast<int>(std::nearbyint(power(16384 / 65535.0, 0.5) * 65535));
    const int b = static_cast<int>(std::nearbyint(power(1000 / 65535.0, 0.5) * 65535));
    EXPECT_EQ(w.Pixels_ie48RGB(0, 0), (TRGB48{static_cast<uint16_t>(r), 16384, static_cast<uint16_t>(b)}));
}

TEST(Gamma, EmptyChannelsAndInvalidGammaChangeNothing) {
    // The 2.0 case uses an empty channel set. The others are gammas with no usable exponent: zero,
    // negative, NaN, the infinities, and 1e-320, whose reciprocal exceeds the double range.
    for (double g : {2.0, 0.0, -1.0, double(NAN), double(INFINITY), -double(INFINITY), 1e-320}) {
        auto b = testimg::Noise(5, 5);
        auto before = Clone(*b);
        _IEGammaCorrect_RGB8(*b, g, g == 2.0 ? TIEChannels(0) : iecAllChannels, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << g;
        auto w = testimg::Noise(5, 5, ie48RGB);
        auto wBefore = Clone(*w);
        _IEGammaCorrect_RGB16(*w, g, g == 2.0 ? TIEChannels(0) : iecAllChannels, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*w, *wBefore), "") << g;
    }
}

TEST(Gamma, OwnProgressFormula) {
    auto b = testimg::Noise(2, 50);
    EventLog log;
    // Gamma computes 100 / height first: (100 / 50) * 29 = 58. Intensity and Shift divide first
    // instead, and get 29 / 50 * 100 = 57.99999999999999, which truncates to 57.
    _IEGammaCorrect_RGB8(*b, 1.5, iecAllChannels, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 50u);
    EXPECT_EQ(log.progress[29], 58); // (100 / 50) * 29
    log.progress.clear();
    auto w = testimg::Noise(2, 50, ie48RGB);
    _IEGammaCorrect_RGB16(*w, 1.5, iecAllChannels, log.Event(), nullptr);
    EXPECT_EQ(log.progress[29], 58);
}

// ---- Negative ----

TEST(Negative, TwiceRestoresTheInvertibleFormats) {
    // The widths give 1-bit rows with a partial byte, exactly one byte, and several bytes. One
    // pass must change seeded noise, and a second pass must restore it.
    for (TIEPixelFormat f : {ie1g, ie8g, ie16g, ie24RGB, ie32RGB, ie48RGB}) {
        for (int w : {1, 7, 8, 13, 33}) {
            auto b = testimg::Noise(w, 5, f, 3);
            auto before = Clone(*b);
            _Negative(*b, 0, 0, w, 5, None, nullptr);
            EXPECT_NE(testimg::CompareBitmaps(*b, *before), "") << PixelFormatName(f);
            _Negative(*b, 0, 0, w, 5, None, nullptr);
            EXPECT_EQ(testimg::CompareBitmaps(*b, *before), "") << PixelFormatName(f) << " width " << w;
        }
    }
}

TEST(Negative, ValuesPerFormat) {
    TIEBitmap g(1, 1, ie8g), g16(1, 1, ie16g), f32(1, 1, ie32f), w48(1, 1, ie48RGB), q(1, 1, ie32RGB);
    g.Pixels_ie8(0, 0) = 10;
    g16.Pixels_ie16g(0, 0) = 1000;
    f32.Pixels_ie32f(0, 0) = 0.3f;
    w48.Pixels_ie48RGB(0, 0) = TRGB48{1, 2, 65535};
    q.Pixels_ie32RGB(0, 0) = TRGBA{10, 20, 30, 77};
    for (TIEBitmap* b : {&g, &g16, &f32, &w48, &q}) _Negative(*b, 0, 0, 1, 1, None, nullptr);
    // Grey 255 - 10 = 245, and 16-bit grey 65535 - 1000 = 64535.
    EXPECT_EQ(g.Pixels_ie8(0, 0), 245);
    EXPECT_EQ(g16.Pixels_ie16g(0, 0), 64535);
    // The float is inverted in double, as 1 - 0.3f, and stored back as float.
    EXPECT_EQ(f32.Pixels_ie32f(0, 0), static_cast<float>(1.0 - static_cast<double>(0.3f)));
    // Every 48-bit word is complemented against 65535.
    EXPECT_EQ(w48.Pixels_ie48RGB(0, 0), (TRGB48{65534, 65533, 0}));
    EXPECT_EQ(q.Pixels_ie32RGB(0, 0), (TRGBA{245, 235, 225, 77})); // the fourth byte stays
}

TEST(Negative, CmykAndLabGoThroughRGB) {
    TIEBitmap c(2, 1, ieCMYK), l(2, 1, ieCIELab);
    // CMYK and Lab are converted to RGB, inverted there, and converted back.
    const TCMYK c0{200, 100, 50, 180}, c1{255, 255, 255, 0};
    const TCIELab l0{150, 20, -30}, l1{254, 0, 0};
    c.Pixels_ieCMYK(0, 0) = c0;
    c.Pixels_ieCMYK(1, 0) = c1;
    l.Pixels_ieCIELab(0, 0) = l0;
    l.Pixels_ieCIELab(1, 0) = l1;
    _Negative(c, 0, 0, 1, 1, None, nullptr); // the first pixel only
    _Negative(l, 0, 0, 2, 1, None, nullptr);
    auto inv = [](TRGB p) { return Px(255 - p.r, 255 - p.g, 255 - p.b); };
    EXPECT_EQ(c.Pixels_ieCMYK(0, 0), IERGB2CMYK(inv(IECMYK2RGB(c0))));
    // The second CMYK pixel lies outside the 1 x 1 rectangle and keeps its value.
    EXPECT_EQ(c.Pixels_ieCMYK(1, 0), c1);
    EXPECT_EQ(l.Pixels_ieCIELab(0, 0), IERGB2CIELAB(inv(IECIELAB2RGB(l0))));
    EXPECT_EQ(l.Pixels_ieCIELab(1, 0), IERGB2CIELAB(Px(1, 1, 1))); // (254, 0, 0) is RGB 254 grey
}

TEST(Negative, PaletteImageInvertsThePaletteOnly) {
    auto b = testimg::Noise(6, 4, ie8p, 5);
    auto before = Clone(*b);
    EventLog log;
    // For a palette image only the 256 palette entries are inverted. Index bytes stay put and no
    // progress is reported.
    _Negative(*b, 2, 1, 3, 2, log.Event(), nullptr); // the rectangle does not matter
    for (int i = 0; i < 256; ++i) {
        const TRGB p = before->GetPalette(i);
        ASSERT_EQ(b->GetPalette(i), Px(255 - p.r, 255 - p.g, 255 - p.b)) << i;
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(b->Pixels_ie8(x, y), before->Pixels_ie8(x, y));
    EXPECT_TRUE(log.progress.empty());
}

// Partial first and last bytes bit by bit, whole bytes at once: exactly columns x1..x2-1.
TEST(Negative, OneBitColumnsExactly) {
    // The cases cover: a run inside one byte (3..5), a full byte (0..7), partial bytes on both
    // sides of a whole one (5..20), an aligned byte (8..15), single bits at 0 and 15, and a run up
    // to the row's end (2..29).
    struct Case { int x1, x2; } cases[] = {{3, 6}, {0, 8}, {5, 21}, {8, 16}, {0, 1}, {15, 16}, {2, 30}};
    for (const Case& c : cases) {
        TIEBitmap b(30, 2, ie1g);
        // Every third pixel of row 0 is set. Row 1 stays clear and must stay clear, because the
        // rectangle's rows are 0..1 exclusive.
        for (int x = 0; x < 30; ++x) b.SetPixels_ie1g(x, 0, x % 3 == 0);
        TIEBitmap before;
        before.Assign(b);
        _Negative(b, c.x1, 0, c.x2, 1, None, nullptr);
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= c.x1 && x < c.x2;
            // Pixels inside the columns must flip and those outside must not, which is the same as
            // before XOR inside.
            ASSERT_EQ(b.Pixels_ie1g(x, 0), before.Pixels_ie1g(x, 0) != inside) << c.x1 << ".." << c.x2 << " x " << x;
            ASSERT_EQ(b.Pixels_ie1g(x, 1), false);
        }
        // Padding bits of the row are never touched by the rectangle worker.
        EXPECT_EQ(b.ScanLine(0)[3] & 0x03, 0);
    }
}

TEST(Negative, RowsProgressAndNothingFormat) {
    auto b = testimg::Noise(3, 10, ie16g);
    EventLog log;
    // Ten rows under the rows formula end at trunc(100 / 9.5 * 10) = 105.
    _Negative(*b, 0, 0, 3, 10, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.back(), 105);
    TIEBitmap none;
    // An empty bitmap must return without throwing.
    _Negative(none, 0, 0, 10, 10, None, nullptr);
}

TEST(Negative, BufferAndOneBitRows) {
    uint8_t buf[4] = {0x00, 0x0F, 0xF0, 0x55};
    // Counts of 0 and -3 touch nothing. A count of 3 inverts the first three bytes and leaves 0x55
    // in the fourth.
    _NegativeBuffer(buf, 0);
    _NegativeBuffer(buf, -3);
    EXPECT_EQ(buf[0], 0x00);
    _NegativeBuffer(buf, 3);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xF0);
    EXPECT_EQ(buf[2], 0x0F);
    EXPECT_EQ(buf[3], 0x55);

    // Every byte of each row, padding included (10 pixels: a 4-byte row).
    TIEBitmap b(10, 3, ie1g);
    // 0xA5 inverts to 0x5A, and every zero byte, padding included, becomes 0xFF.
    b.ScanLine(1)[0] = 0xA5;
    _Negative1BitEx(b);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < b.RowLen(); ++i) ASSERT_EQ(b.ScanLine(y)[i], y == 1 && i == 0 ? 0x5A : 0xFF) << y << "," << i;
    TIEBitmap g(4, 1, ie8g);
    // On 8-bit grey, _Negative1BitEx leaves the pixel at 0.
    _Negative1BitEx(g);
    EXPECT_EQ(g.Pixels_ie8(0, 0), 0);
}

// ---- CastColorRange, thresholds, grey ----

TEST(CastColorRange, InclusiveBoxPerChannel) {
    // Box red 10..20, green 100..100, blue 0..255.
    auto b = Image24(5, 1, {Px(10, 100, 0), Px(20, 100, 255), Px(21, 100, 7), Px(15, 99, 7), Px(9, 100, 7)});
    // A pixel is recoloured only when every channel lies within its inclusive range. Red 21, green
    // 99 and red 9 each fall outside.
    _CastColorRange(*b, Px(10, 100, 0), Px(20, 100, 255), Px(1, 2, 3), 0, 0, 5, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(1, 2, 3));
    EXPECT_EQ(At(*b, 1, 0), Px(1, 2, 3));
    EXPECT_EQ(At(*b, 2, 0), Px(21, 100, 7));
    EXPECT_EQ(At(*b, 3, 0), Px(15, 99, 7));
    EXPECT_EQ(At(*b, 4, 0), Px(9, 100, 7));
}

TEST(Threshold, LowerThenUpperPerChannel) {
    auto l = Levels();
    // Each channel at or below 100 becomes 0, and each channel above 200 becomes 255.
    IEApplyThreshold(*l, Px(100, 100, 100), Px(200, 200, 200), Px(0, 0, 0), Px(255, 255, 255), 0, 0, 256, 1, None,
                     nullptr);
    auto src = Levels();
    auto th = [](int v) { return v <= 100 ? 0 : (v > 200 ? 255 : v); };
    for (int x = 0; x < 256; ++x) {
        const TRGB s = At(*src, x, 0);
        ASSERT_EQ(At(*l, x, 0), Px(th(s.r), th(s.g), th(s.b))) << x;
    }
    // The upper test reads the lower one's result: 50 -> 250 -> 255.
    auto b = Image24(1, 1, {Px(50, 150, 250)});
    IEApplyThreshold(*b, Px(100, 100, 100), Px(200, 200, 200), Px(250, 250, 250), Px(255, 255, 255), 0, 0, 1, 1,
                     None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(255, 150, 255));
    // Limits per channel in their own byte.
    b = Image24(1, 1, {Px(50, 50, 50)});
    // Red 50 <= 60 becomes 1. Green 50 > 40 and blue 50 > 0 pass the lower test, and the upper
    // limit 255 is never exceeded.
    IEApplyThreshold(*b, Px(60, 40, 0), Px(255, 255, 255), Px(1, 2, 3), Px(0, 0, 0), 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(1, 50, 50));
}

TEST(Threshold, NeutralLimitsDoNothing) {
    auto b = Image24(2, 1, {Px(0, 0, 0), Px(255, 255, 255)});
    // A lower limit of 0 and an upper limit of 255 switch both tests off, so pixels at exactly 0
    // and 255 keep their values instead of taking 9 or 7.
    IEApplyThreshold(*b, Px(0, 0, 0), Px(255, 255, 255), Px(9, 9, 9), Px(7, 7, 7), 0, 0, 2, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(0, 0, 0));
    EXPECT_EQ(At(*b, 1, 0), Px(255, 255, 255));
}

TEST(Threshold2, TableCases) {
    struct Case { int lo, hi, level, want; } cases[] = {
        {0, 255, 0, 1}, {0, 255, 1, 1}, {0, 255, 77, 77}, {0, 255, 255, 255}, {0, 0, 255, 1}, {0, 0, 254, 0},
        {0, 0, 0, 0},
        // trunc(100 + 155 / 25.5) = 106 > 10, then 106 / 0.255 = 415.7: clamped to 255, not cut to 159
        {10, 1000, 100, 255},
        // a negative threshold only makes the divisor negative: the table clamps at 0
        {10, -5, 100, 0}};
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {Px(c.level, c.level, c.level)});
        // The green flag is false, so green keeps its level while red and blue take the table
        // value.
        IEThreshold2(*b, c.lo, c.hi, true, false, true, 0, 0, 1, 1, None, nullptr);
        EXPECT_EQ(At(*b, 0, 0), Px(c.want, c.level, c.want)) << c.lo << "/" << c.hi << " level " << c.level;
    }
}

TEST(ConvertToGray, WeightedGreyInAllThreeBytes) {
    auto b = Image24(3, 1, {Px(255, 255, 255), Px(255, 0, 0), Px(10, 20, 30)});
    // The weights are 21, 71 and 8 per hundred. Pure red gives 255 * 21 / 100 = 53, and the format
    // stays 24-bit.
    _ConvertToGray(*b, 0, 0, 3, 1, None, nullptr);
    EXPECT_EQ(b->PixelFormat(), ie24RGB);
    EXPECT_EQ(At(*b, 0, 0), Px(255, 255, 255));
    EXPECT_EQ(At(*b, 1, 0), Px(53, 53, 53));
    EXPECT_EQ(At(*b, 2, 0), Px(18, 18, 18)); // (210 + 1420 + 240) div 100
}

TEST(ConvertToGray, WeightsReadPerCallAndClamped) {
    TGrayCoefGuard restore;
    // The weights are globals that are read on each call. Setting only blue to 100 copies blue 30
    // into all three bytes.
    RedToGrayCoef = 0;
    GreenToGrayCoef = 0;
    BlueToGrayCoef = 100;
    auto b = Image24(1, 1, {Px(10, 20, 30)});
    _ConvertToGray(*b, 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(30, 30, 30));
    RedToGrayCoef = 200;
    GreenToGrayCoef = 200;
    BlueToGrayCoef = 200;
    b = Image24(2, 1, {Px(255, 255, 255), Px(1, 2, 3)});
    _ConvertToGray(*b, 0, 0, 2, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(255, 255, 255)); // 1530 clamped, not its low byte 250
    // 1 * 200 + 2 * 200 + 3 * 200 = 1200, and 1200 / 100 = 12.
    EXPECT_EQ(At(*b, 1, 0), Px(12, 12, 12));
    RedToGrayCoef = -100;
    GreenToGrayCoef = 0;
    BlueToGrayCoef = 0;
    b = Image24(1, 1, {Px(10, 20, 30)});
    _ConvertToGray(*b, 0, 0, 1, 1, None, nullptr);
    // The negative sum -1000 floors at 0.
    EXPECT_EQ(At(*b, 0, 0), Px(0, 0, 0));
}

// ---- Shift and dispose ----

TEST(Shift, MovesOneComponentWithFillOrEdge) {
    auto make = [] {
        auto b = std::make_unique<TIEBitmap>(20, 2, ie24RGB);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 20; ++x) b->Pixels_ie24RGB(x, y) = Px(100 + x, 50 + y, 200 - x);
        return b;
    };
    auto b = make();
    // Channel 2 is red. It moves 10 columns right, and columns 0..9 take the fill 0, while green
    // and blue stay.
    IEShift(*b, 10, 0, 2, 0, None, nullptr); // red, fill 0
    for (int x = 0; x < 20; ++x) ASSERT_EQ(At(*b, x, 1), Px(x < 10 ? 0 : 100 + x - 10, 51, 200 - x)) << x;
    b = make();
    // With fill -1, the vacated columns repeat the edge: column 0's red 100.
    IEShift(*b, 10, 0, 2, -1, None, nullptr); // edge repeated
    for (int x = 0; x < 20; ++x) ASSERT_EQ(At(*b, x, 0), Px(x < 10 ? 100 : 100 + x - 10, 50, 200 - x)) << x;
    b = make();
    // Pixel (0, 1) takes blue 197 from (3, 0). Row 0 and columns beyond 16 have no source and take
    // 300 & 255 = 44.
    IEShift(*b, -3, 1, 0, 300, None, nullptr); // blue up-left; fill's low byte 44
    EXPECT_EQ(At(*b, 0, 0), Px(100, 50, 44));
    EXPECT_EQ(At(*b, 0, 1), Px(100, 51, 197));
    EXPECT_EQ(At(*b, 18, 1), Px(118, 51, 44));
    b = make();
    // With offsets at the int limits, every pixel takes the fill, and green becomes 7 everywhere.
    IEShift(*b, INT_MIN, INT_MAX, 1, 7, None, nullptr); // far away: all fill, no overflow
    EXPECT_EQ(At(*b, 5, 1), Px(105, 7, 195));
    b = make();
    // In edge mode the source is clamped, so green at (5, 0) takes row 1's value 51.
    IEShift(*b, INT_MAX, INT_MIN, 1, -1, None, nullptr); // clamped to the corner (19, 1)
    EXPECT_EQ(At(*b, 5, 0), Px(105, 51, 195));
}

TEST(Shift, SixteenBitWordOfTheSameColour) {
    TIEBitmap w(3, 1, ie48RGB);
    for (int x = 0; x < 3; ++x) w.Pixels_ie48RGB(x, 0) = TRGB48{uint16_t(1000 + x), uint16_t(2000 + x), uint16_t(3000 + x)};
    // The red word moves one column right: (2, 0) gets column 1's 1001, and (0, 0) takes the fill.
    IEShift(w, 1, 0, 2, 70000, None, nullptr); // red word; fill's low 16 bits 4464
    EXPECT_EQ(w.Pixels_ie48RGB(0, 0), (TRGB48{4464, 2000, 3000}));
    EXPECT_EQ(w.Pixels_ie48RGB(2, 0), (TRGB48{1001, 2002, 3002}));
    // In edge mode (0, 0) keeps its own blue 3000, and (2, 0) gets column 1's 3001.
    IEShift(w, 1, 0, 0, -1, None, nullptr); // blue word, edge
    EXPECT_EQ(w.Pixels_ie48RGB(0, 0), (TRGB48{4464, 2000, 3000}));
    EXPECT_EQ(w.Pixels_ie48RGB(2, 0), (TRGB48{1001, 2002, 3001}));
}

TEST(Shift, KeepsAlphaAndIgnoresOtherFormatsAndChannels) {
    auto b = testimg::Noise(6, 4);
    testimg::AddRandomAlpha(*b, 9);
    auto alphaBefore = Clone(*b->AlphaChannel());
    // The alpha channel must come through unchanged.
    IEShift(*b, 2, 1, 1, 0, None, nullptr);
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(testimg::CompareBitmaps(*b->AlphaChannel(), *alphaBefore), "");
    auto g = testimg::Noise(6, 4, ie8g);
    auto gBefore = Clone(*g);
    IEShift(*g, 2, 1, 1, 0, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
    auto c = testimg::Noise(6, 4);
    auto cBefore = Clone(*c);
    // Channel 3 is none of 0..2, so nothing moves.
    IEShift(*c, 2, 1, 3, 0, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*c, *cBefore), "");
}

TEST(Shift, FractionProgress) {
    auto b = testimg::Noise(2, 50);
    EventLog log;
    // Shift uses the divide-first formula, so row 29 reports 57.
    IEShift(*b, 1, 1, 0, 0, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 50u);
    EXPECT_EQ(log.progress[29], 57);
}

TEST(DisposeChannels, TextNamesNewBlueGreenRed) {
    // The three characters name the sources of the new blue, green and red, in that order, read
    // from the original 30/20/10. '0' gives 0 and lowercase works. An unknown character keeps the
    // channel, as "gbX" and "B?G" show, a shorter text keeps the rest, and a fourth character is
    // ignored.
    struct Case { const char* text; TRGB want; } cases[] = {
        {"BGR", Px(30, 20, 10)}, {"bgr", Px(30, 20, 10)}, {"RGB", Px(10, 20, 30)}, {"0GR", Px(30, 20, 0)},
        {"000", Px(0, 0, 0)},   {"RRR", Px(30, 30, 30)},  {"gbX", Px(30, 10, 20)}, {"R", Px(30, 20, 30)},
        {"", Px(30, 20, 10)},   {"B?G", Px(20, 20, 10)},  {"RGBR", Px(10, 20, 30)}};
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {Px(30, 20, 10)}); // red 30, green 20, blue 10
        IEDisposeChannels(*b, c.text, None, nullptr);
        EXPECT_EQ(At(*b, 0, 0), c.want) << '"' << c.text << '"' << " got " << Str(At(*b, 0, 0));
    }
    TIEBitmap w(1, 1, ie48RGB);
    w.Pixels_ie48RGB(0, 0) = TRGB48{300, 200, 100};
    // "RGB" swaps the red and blue words, giving red 100, green 200, blue 300. "G0B" then gives
    // blue 200, green 0, red 300.
    IEDisposeChannels(w, "RGB", None, nullptr);
    EXPECT_EQ(w.Pixels_ie48RGB(0, 0), (TRGB48{100, 200, 300}));
    IEDisposeChannels(w, "G0B", None, nullptr);
    EXPECT_EQ(w.Pixels_ie48RGB(0, 0), (TRGB48{300, 0, 200}));
}

// ---- The operations in their frame ----

TEST(ChannelLevelOps, CaptionsAndSelection) {
    auto img = testimg::Noise(12, 10);
    auto original = Clone(*img);
    ViewFixture f(std::move(img));
    // The inclusive corners (5, 7) and (8, 8) cover 4 x 2 pixels.
    f.view.SelectRect(5, 7, 8, 8); // 4 x 2 at (5, 7)
    // Blue +255 saturates only inside the selection; everything outside keeps its original value.
    f.Proc().IntensityRGBAll(0, 0, 255);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 5 && x <= 8 && y >= 7 && y <= 8;
            TRGB want = At(*original, x, y);
            if (inside) want.b = 255;
            ASSERT_EQ(At(f.Bitmap(), x, y), want) << x << "," << y;
        }
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Adjust RGB");
    // Each operation's caption becomes the newest undo step, and Threshold and Threshold2 share
    // "Threshold".
    struct Op { void (*run)(TPictorProc&); const char* caption; } ops[] = {
        {[](TPictorProc& p) { p.Intensity(0, 255, 10, false, true, true, true); }, "Intensity"},
        {[](TPictorProc& p) { p.GammaCorrect(1.5, iecAllChannels); }, "Gamma correction"},
        {[](TPictorProc& p) { p.Negative(); }, "Negative"},
        {[](TPictorProc& p) { p.CastColorRange(Px(0, 0, 0), Px(9, 9, 9), Px(1, 1, 1)); }, "Cast Color Range"},
        {[](TPictorProc& p) { p.Threshold(Px(9, 9, 9), Px(200, 200, 200), Px(0, 0, 0), Px(255, 255, 255)); }, "Threshold"},
        {[](TPictorProc& p) { p.Threshold2(20, 200, true, true, true); }, "Threshold"},
        {[](TPictorProc& p) { p.ConvertToGray(); }, "Convert to Gray"},
        {[](TPictorProc& p) { p.ShiftChannel(1, 1, iecGreen, 0); }, "Shift Channel"},
        {[](TPictorProc& p) { p.DisposeChannels("RGB"); }, "Reorder Color Channels"},
    };
    for (const Op& op : ops) {
        op.run(f.Proc());
        EXPECT_EQ(f.Proc().UndoCaptions(0), op.caption);
    }
}

TEST(ChannelLevelOps, GammaOn48BitAndRefusedFormat) {
    auto w = testimg::Noise(4, 3, ie48RGB);
    auto expected = Clone(*w);
    // The processor must match the 16-bit worker on the 48-bit image, with green as the only
    // channel.
    _IEGammaCorrect_RGB16(*expected, 0.7, IEChannelsOf({iecGreen}), None, nullptr);
    ViewFixture f(std::move(w));
    f.Proc().GammaCorrect(0.7, IEChannelsOf({iecGreen}));
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *expected), "");

    ViewFixture g(testimg::Noise(4, 3, ie8g));
    // With AutoConvertFormat off, grey is refused: the format stays, no finish is fired, and yet
    // one undo step is recorded.
    g.Proc().AutoConvertFormat = false;
    EventLog log;
    log.Hook(g.Proc());
    g.Proc().GammaCorrect(2.0, iecAllChannels);
    EXPECT_EQ(g.Bitmap().PixelFormat(), ie8g);
    EXPECT_EQ(log.finished, 0);
    EXPECT_EQ(g.Proc().UndoCount(), 1);
}

TEST(ChannelLevelOps, GammaInvalidKeepsTheUndoStep) {
    auto img = testimg::Noise(4, 3);
    auto before = Clone(*img);
    ViewFixture f(std::move(img));
    EventLog log;
    log.Hook(f.Proc());
    // Gamma 0 and an empty channel set each finish and leave the image unchanged.
    f.Proc().GammaCorrect(0.0, iecAllChannels);
    f.Proc().GammaCorrect(1.0, 0);
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "");
    EXPECT_EQ(f.Proc().UndoCount(), 1); // UndoLimit 1: the newest step stays
    EXPECT_EQ(log.finished, 2);
}

TEST(ChannelLevelOps, NegativeOnAPaletteSelectionConvertsFirst) {
    auto p = testimg::Noise(6, 5, ie8p, 11);
    auto original = Clone(*p);
    ViewFixture f(std::move(p));
    // A selection on a palette image gives 24-bit RGB. Pixels inside are inverted and pixels
    // outside keep their palette colours.
    f.view.SelectRect(1, 1, 2, 3);
    f.Proc().Negative();
    ASSERT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const TRGB c = original->GetPalette(original->Pixels_ie8(x, y));
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 3;
            ASSERT_EQ(At(f.Bitmap(), x, y), inside ? Px(255 - c.r, 255 - c.g, 255 - c.b) : c) << x << "," << y;
        }
    // Undo restores the palette image exactly.
    f.Proc().Undo();
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *original), "");
}

TEST(ChannelLevelOps, NegativeOnAPaletteSelectionWithoutConversionIsRefused) {
    auto p = testimg::Noise(6, 5, ie8p, 11);
    auto original = Clone(*p);
    ViewFixture f(std::move(p));
    f.view.SelectRect(1, 1, 2, 3);
    f.Proc().AutoConvertFormat = false;
    EventLog log;
    log.Hook(f.Proc());
    // With conversion off, the selection is refused: pixels stay, no finish is fired, and one undo
    // step is still recorded.
    f.Proc().Negative();
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *original), "");
    EXPECT_EQ(log.finished, 0);
    EXPECT_EQ(f.Proc().UndoCount(), 1);
}

TEST(ChannelLevelOps, NegativeOnAWholePaletteImageStaysPalette) {
    auto p = testimg::Noise(6, 5, ie8p, 11);
    auto original = Clone(*p);
    ViewFixture f(std::move(p));
    // Without a selection, the image stays palette-based and its entries are inverted.
    f.Proc().Negative();
    ASSERT_EQ(f.Bitmap().PixelFormat(), ie8p);
    const TRGB c = original->GetPalette(7);
    EXPECT_EQ(f.Bitmap().GetPalette(7), Px(255 - c.r, 255 - c.g, 255 - c.b));
}

TEST(ChannelLevelOps, NegativeKeepsCmyk) {
    ViewFixture f(testimg::Noise(3, 3, ieCMYK));
    f.Proc().Negative();
    EXPECT_EQ(f.Bitmap().PixelFormat(), ieCMYK);
}

TEST(ChannelLevelOps, ShiftChannelWithAnUnknownChannelDoesNothing) {
    auto img = testimg::Noise(4, 3);
    auto before = Clone(*img);
    ViewFixture f(std::move(img));
    // Channel value 3 is rejected before any undo step is saved.
    f.Proc().ShiftChannel(1, 0, static_cast<TIEChannel>(3), 0);
    EXPECT_EQ(f.Proc().UndoCount(), 0);
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "");
    // Blue moves one column right: column 0 takes fill 0, and column 1 takes column 0's blue.
    f.Proc().ShiftChannel(1, 0, iecBlue, 0);
    EXPECT_EQ(At(f.Bitmap(), 0, 0).b, 0);
    EXPECT_EQ(At(f.Bitmap(), 1, 0).b, At(*before, 0, 0).b);
}

TEST(ChannelLevelOps, NoBitmapRaises) {
    TPictorProc lone;
    // With no attached bitmap, each operation throws EIEException.
    EXPECT_THROW(lone.Negative(), EIEException);
    EXPECT_THROW(lone.ShiftChannel(1, 1, iecRed, 0), EIEException);
    EXPECT_THROW(lone.IntensityRGBAll(1, 1, 1), EIEException);
}

TEST(ChannelLevelOps, FinishReportsHundredAfterTheRows) {
    ViewFixture f(testimg::Noise(3, 10));
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().Threshold(Px(9, 9, 9), Px(200, 200, 200), Px(0, 0, 0), Px(255, 255, 255));
    // Ten rows end at 105, and the finish adds 100 as the eleventh report.
    ASSERT_EQ(log.progress.size(), 11u);
    EXPECT_EQ(log.progress[9], 105);
    EXPECT_EQ(log.progress[10], 100);
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.senders[0], static_cast<TObject*>(&f.Proc())); // the operation passes itself
}
