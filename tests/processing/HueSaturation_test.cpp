/*
 * Tests the hue, saturation, colorize, tint and temperature pixel workers, the black-body table,
 * and the TPictorProc operations that wrap them. Each worker test runs the worker in place on a
 * small bitmap and checks every pixel against a reference. The reference is computed from an
 * untouched clone through the same HSL/HSV conversions, or through formulas written out in double.
 * Progress is captured by an EventLog and compared with each worker's own formula. The operation
 * tests go through a ViewFixture and check undo captions, the finish notification, selections,
 * palette handling and that parameters reach the workers unchanged.
 */
#include "processing/HueSaturation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/pictor/IEGlobals.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "support/TestImages.h"
#include "PerPixelTestSupport.h"

using namespace pictor;
using namespace perpixel;

namespace {

// Default-constructed progress event, passed to every worker call whose progress the test does not
// inspect.
TIEProgressEvent None;

// Reads a pixel as TRGB through GetPixels, so the comparisons work on any bitmap the tests build.
TRGB At(const TIEBitmap& b, int x, int y) { return b.GetPixels(x, y); }

// Expected colours go through HSV2RGB itself, so each expectation already carries that routine's
// own limiting and hue wrap, and the tests never restate them.
TRGB Hsv(int H, int S, int V) {
    TRGB c;
    HSV2RGB(c, H, S, V);
    return c;
}

TRGB Hsl(double H, double S, double L) {
    TRGB c;
    HSL2RGB(c, H, S, L);
    return c;
}

// Every pixel of a against a function of the same pixel of b.
::testing::AssertionResult EachPixel(const TIEBitmap& result, const TIEBitmap& source,
                                     const std::function<TRGB(const TRGB&)>& want) {
    // Walks the source's size, so result must be at least as large; stops at the first mismatch
    // and reports its coordinates and both colours, calling want a second time for the message.
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x)
            if (At(result, x, y) != want(At(source, x, y)))
                return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << Str(At(result, x, y))
                                                     << " want " << Str(want(At(source, x, y)));
    return ::testing::AssertionSuccess();
}

} // namespace

// ---- Offsets in HSL ----

TEST(HSLvar, ZeroOffsetsAreTheRoundTrip) {
    // Zero offsets still convert each pixel to HSL and back, so the expectation is the round trip
    // of the source rather than the source itself.
    auto src = testimg::Noise(16, 16);
    auto b = Clone(*src);
    _HSLvar(*b, 0, 0, 0, 0, 0, 16, 16, None, nullptr);
    EXPECT_TRUE(EachPixel(*b, *src, [](const TRGB& c) {
        double H, S, L;
        RGB2HSL(c, H, S, L);
        return Hsl(H, S, L);
    }));
}

// A pure saturation change leaves grey pixels grey; with a hue offset they take the saturation.
TEST(HSLvar, GreySkipsTheSaturationOnlyWithoutHueOffset) {
    // The grey pixel has no hue, so a saturation offset alone must leave it as it is, while the
    // coloured pixel beside it is changed.
    auto b = Image24(2, 1, {Px(128, 128, 128), Px(200, 100, 50)});
    _HSLvar(*b, 0, 50, 0, 0, 0, 2, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(128, 128, 128));
    double H, S, L;
    RGB2HSL(Px(200, 100, 50), H, S, L);
    // A saturation offset of 50 is added as 0.5 on HSL's 0..1 saturation scale.
    EXPECT_EQ(At(*b, 1, 0), Hsl(H, S + 0.5, L));

    b = Image24(1, 1, {Px(128, 128, 128)});
    // With a hue offset of 120 the grey pixel gets hue 120/360 = 1/3 and saturation 0.5, so its
    // channels stop being equal.
    _HSLvar(*b, 120, 50, 0, 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Hsl(120 / 360.0, 0.5, 128 / 255.0));
    EXPECT_NE(At(*b, 0, 0).r, At(*b, 0, 0).g);
}

// Lightness +1000 is +10 on the 0..1 scale and is limited, giving white everywhere; the second
// call drives lightness down to black whatever the hue and saturation offsets are.
TEST(HSLvar, AnyOffsetsAreWrappedAndLimited) {
    auto b = testimg::Noise(8, 4);
    _HSLvar(*b, 0, 0, 1000, 0, 0, 8, 4, None, nullptr);
    // The lambda ignores its argument, so comparing b with itself only supplies the size to walk.
    EXPECT_TRUE(EachPixel(*b, *b, [](const TRGB&) { return Px(255, 255, 255); }));
    _HSLvar(*b, INT_MAX, INT_MIN, -1000, 0, 0, 8, 4, None, nullptr);
    EXPECT_TRUE(EachPixel(*b, *b, [](const TRGB&) { return Px(0, 0, 0); }));
    auto c = testimg::Noise(8, 4);
    auto src = Clone(*c);
    _HSLvar(*c, INT_MIN, INT_MAX, 20, 0, 0, 8, 4, None, nullptr); // no overflow: the offsets are doubles
    EXPECT_TRUE(EachPixel(*c, *src, [](const TRGB& p) {
        double H, S, L;
        RGB2HSL(p, H, S, L);
        // The reference divides the offsets the same way: hue by 360, saturation and lightness by
        // 100, so 20 becomes +0.2.
        return Hsl(H + INT_MIN / 360.0, S + INT_MAX / 100.0, L + 0.2);
    }));
}

// The rectangle runs from column 1 to 3 and from row 2 to 12, end exclusive; every pixel outside
// it must match the copy taken before.
TEST(HSLvar, RectangleRowsProgressAndFormats) {
    auto b = testimg::Noise(5, 12);
    auto before = Clone(*b);
    EventLog log;
    _HSLvar(*b, 90, 0, 0, 1, 2, 3, 12, log.Event(), nullptr);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 5; ++x)
            if (x < 1 || x >= 3 || y < 2) {
                ASSERT_EQ(At(*b, x, y), At(*before, x, y)) << x << "," << y;
            }
    // One progress report for each of the 10 processed rows, 2 through 11.
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.back(), 105); // rows formula over 10 rows
    // Neither the HSL nor the HSV worker changes an 8-bit grey bitmap, whatever the offsets.
    auto g = testimg::Noise(5, 5, ie8g);
    auto gBefore = Clone(*g);
    _HSLvar(*g, 90, 10, 10, 0, 0, 5, 5, None, nullptr);
    _HSVvar(*g, 90, 10, 10, 0, 0, 5, 5, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

// ---- Offsets in HSV ----

TEST(HSVvar, RoundTripAndGreyRule) {
    auto b = Image24(3, 1, {Px(10, 20, 30), Px(128, 128, 128), Px(200, 100, 50)});
    _HSVvar(*b, 0, 0, 0, 0, 0, 3, 1, None, nullptr);
    // S and V live on a 0..99 integer scale, so even zero offsets move (10, 20, 30) by one level
    // in green and blue.
    EXPECT_EQ(At(*b, 0, 0), Px(10, 21, 31)); // H 210, S 66, V 12 and back
    // Grey 128 has value 50 on the 0..99 scale; 50 / 99 * 255 = 128.8 rounds to 129.
    EXPECT_EQ(At(*b, 1, 0), Px(129, 129, 129));
    b = Image24(1, 1, {Px(128, 128, 128)});
    _HSVvar(*b, 0, 40, 0, 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(129, 129, 129)); // grey stays grey
    b = Image24(1, 1, {Px(128, 128, 128)});
    _HSVvar(*b, 120, 40, 0, 0, 0, 1, 1, None, nullptr);
    // Once the hue moves, the grey pixel takes saturation 40 at its value 50.
    EXPECT_EQ(At(*b, 0, 0), Hsv(120, 40, 50));
}

// Only the rectangle changes, each pixel as converted alone (grey pixels keep their saturation
// when the hue is not moved); 37 columns: whole conversion blocks and a tail.
TEST(HSVvar, RectangleMatchesPixelByPixel) {
    auto src = testimg::Noise(41, 7);
    // Puts a grey pixel in every third column of row 3, at level x * 6 (0 to 240), so the grey
    // rule is met both inside and outside the rectangle.
    for (int x = 0; x < 41; x += 3) src->Pixels_ie24RGB(x, 3) = Px(x * 6, x * 6, x * 6);
    for (int oHue : {0, 75}) {
        auto b = Clone(*src);
        // Rectangle columns 3..39 and rows 1..5, end exclusive.
        _HSVvar(*b, oHue, 20, -5, 3, 1, 40, 6, None, nullptr);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 41; ++x) {
                const TRGB c = At(*src, x, y);
                TRGB want = c;
                if (x >= 3 && x < 40 && y >= 1 && y < 6) {
                    int H, S, V;
                    RGB2HSV(c, H, S, V);
                    // The saturation offset is skipped only for grey pixels and only when the hue
                    // offset is zero, matching RoundTripAndGreyRule.
                    const bool grey = c.r == c.g && c.g == c.b && oHue == 0;
                    // H + oHue is not wrapped here; Hsv does that, which matches the worker only
                    // inside the range the next test names.
                    want = Hsv(H + oHue, S + (grey ? 0 : 20), V - 5);
                }
                ASSERT_EQ(At(*b, x, y), want) << oHue << ": " << x << "," << y;
            }
    }
}

// Within -360..719 the true modulo equals HSV2RGB's single wrap; beyond, it keeps going round.
TEST(HSVvar, HueSumsByTrueModulo) {
    auto src = testimg::Noise(12, 6);
    // Each offset keeps H + oHue within -360..719 for any pixel hue 0..359, so Hsv's single wrap
    // gives the right hue.
    for (int oHue : {-360, -359, -200, -1, 1, 200, 359, 360}) {
        auto b = Clone(*src);
        _HSVvar(*b, oHue, 7, -3, 0, 0, 12, 6, None, nullptr);
        EXPECT_TRUE(EachPixel(*b, *src, [oHue](const TRGB& p) {
            int H, S, V;
            RGB2HSV(p, H, S, V);
            return Hsv(H + oHue, S + 7, V - 3);
        })) << oHue;
    }
    // The pixel has hue 0, so the result hue is oHue mod 360: 1000 gives 280, -1000 gives -1000 +
    // 1080 = 80, INT_MAX = 360 * 5965232 + 127 gives 127, and INT_MIN gives -2147483648 + 360 *
    // 5965233 = 232.
    struct Case { int oHue, hue; } cases[] = {{1000, 280}, {-1000, 80}, {720, 0}, {INT_MAX, 127}, {INT_MIN, 232}};
    for (const Case& c : cases) {
        auto b = Image24(1, 1, {Px(255, 0, 0)}); // H 0, S 99, V 99
        _HSVvar(*b, c.oHue, 0, 0, 0, 0, 1, 1, None, nullptr);
        EXPECT_EQ(At(*b, 0, 0), Hsv(c.hue, 99, 99)) << c.oHue;
    }
    // Saturation and value sums are limited without overflowing.
    auto b = Image24(1, 1, {Px(200, 100, 50)});
    // Saturation INT_MAX with value INT_MIN must limit to value 0, so black, instead of
    // overflowing the integer sums.
    _HSVvar(*b, 0, INT_MAX, INT_MIN, 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(0, 0, 0));
    b = Image24(1, 1, {Px(200, 100, 50)});
    // The reverse pair limits value to 99 and saturation to 0, giving white.
    _HSVvar(*b, 0, INT_MIN, INT_MAX, 0, 0, 1, 1, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(255, 255, 255));
}

// ---- Colorize ----

TEST(Colorize, GreyOnTheValueScale) {
    // (200 * 21 + 100 * 71 + 50 * 8) shr 8 = 11700 shr 8 = 45 -> round(45 / 99 * 255) = 116.
    auto b = Image24(3, 1, {Px(200, 100, 50), Px(255, 255, 255), Px(100, 100, 100)});
    // Hue 0, saturation 0 and luminosity 1.0 turn each pixel into a grey at its weighted value.
    IEColorize(*b, 0, 0, 1.0, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(116, 116, 116));
    EXPECT_EQ(At(*b, 1, 0), Px(255, 255, 255)); // 25500 shr 8 = 99
    // 39 / 99 * 255 = 100.45, which rounds back to 100.
    EXPECT_EQ(At(*b, 2, 0), Px(100, 100, 100)); // 10000 shr 8 = 39 -> 100.45
}

TEST(Colorize, HueSaturationAndLuminosity) {
    auto src = testimg::Noise(10, 5);
    // hueUsed is the hue reduced into 0..359 by a true modulo: 719 gives 359, -360 gives 0, 1000
    // gives 280, -1000 gives 80 and INT_MIN gives 232.
    struct Case { int hue, sat; double lum; int hueUsed; } cases[] = {
        {200, 50, 1.0, 200}, {30, 99, 1.7, 30}, {719, 80, 0.5, 359}, {-360, 60, 1.0, 0},
        {1000, 70, 1.0, 280}, {-1000, 70, 1.0, 80}, {INT_MIN, 40, 1.0, 232}, {10, 500, -2.0, 10},
    };
    for (const Case& c : cases) {
        auto b = Clone(*src);
        IEColorize(*b, c.hue, c.sat, c.lum, None, nullptr);
        EXPECT_TRUE(EachPixel(*b, *src, [&](const TRGB& p) {
            // The grey weights are 21, 71 and 8, summing to 100, and the shift by 8 divides by
            // 256, so white gives 99, the top of the value scale.
            const int grey = (p.r * 21 + p.g * 71 + p.b * 8) >> 8;
            // The scaled grey is truncated toward zero before it becomes the HSV value.
            return Hsv(c.hueUsed, c.sat, static_cast<int>(grey * c.lum));
        })) << c.hue << " " << c.sat << " " << c.lum;
    }
    // A NaN or infinite luminosity leaves the bitmap exactly as it was.
    for (double lum : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto b = Clone(*src);
        IEColorize(*b, 100, 50, lum, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "") << lum;
    }
}

// The weights are read at each call; weights summing to more than 100 push the grey off the
// 0..99 scale, where HSV2RGB limits it.
TEST(Colorize, GreyWeightsReadAtTheCall) {
    TGrayCoefGuard keep;
    RedToGrayCoef = 50;
    GreenToGrayCoef = 50;
    BlueToGrayCoef = 50;
    auto b = Image24(2, 1, {Px(100, 100, 100), Px(255, 255, 255)});
    IEColorize(*b, 0, 0, 1.0, None, nullptr);
    // 100 * 150 = 15000, shifted by 8 gives 58, and 58 / 99 * 255 = 149.4 rounds to 149.
    EXPECT_EQ(At(*b, 0, 0), Px(149, 149, 149)); // 15000 shr 8 = 58
    EXPECT_EQ(At(*b, 1, 0), Px(255, 255, 255)); // 38250 shr 8 = 149, limited to 99
    RedToGrayCoef = -1000;
    b = Image24(1, 1, {Px(255, 0, 0)});
    // Red weight -1000 makes 255 * -1000 = -255000, whose shift is negative, so the value is 0 and
    // the pixel black.
    IEColorize(*b, 0, 0, 1.0, None, nullptr); // negative grey: value 0
    EXPECT_EQ(At(*b, 0, 0), Px(0, 0, 0));
}

TEST(Colorize, PaletteImageRecoloursThePalette) {
    // A 3 x 2 palette image whose six pixels hold the indexes 0, 40, ..., 200.
    auto b = std::make_unique<TIEBitmap>(3, 2, ie8p);
    for (int i = 0; i < 256; ++i) b->SetPalette(i, Px(i, 255 - i, (i * 3) & 255));
    for (int i = 0; i < 6; ++i) b->Pixels_ie8(i % 3, i / 3) = static_cast<uint8_t>(i * 40);
    auto before = Clone(*b);
    EventLog log;
    IEColorize(*b, 200, 60, 1.0, log.Event(), nullptr);
    // Recolouring the palette reports no progress at all.
    EXPECT_TRUE(log.progress.empty());
    for (int i = 0; i < 256; ++i) {
        const TRGB p = before->GetPalette(i);
        // Each of the 256 entries is colorized from its own grey, including entries no pixel uses.
        ASSERT_EQ(b->GetPalette(i), Hsv(200, 60, (p.r * 21 + p.g * 71 + p.b * 8) >> 8)) << i;
    }
    // The pixel indexes themselves are left untouched.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b->Pixels_ie8(i % 3, i / 3), i * 40);
}

// After row y: trunc((100 / Height) * y). With 50 rows row 29 gives 58, where
// trunc(29 / 50 * 100) would be 57.
TEST(Colorize, ProgressFormulaAndOtherFormats) {
    // One pixel per row over 50 rows gives one report per row.
    auto b = testimg::Noise(1, 50);
    EventLog log;
    IEColorize(*b, 10, 10, 1.0, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 50u);
    EXPECT_EQ(log.progress[29], 58);
    EXPECT_EQ(log.progress[0], 0);
    // Row 49 gives (100 / 50) * 49 = 98, so the worker itself never reports 100.
    EXPECT_EQ(log.progress[49], 98);
    auto g = testimg::Noise(4, 4, ie8g);
    auto gBefore = Clone(*g);
    IEColorize(*g, 10, 10, 1.0, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
    // A palette image with no columns is left alone, palette included.
    TIEBitmap empty(0, 3, ie8p);
    empty.SetPalette(0, Px(1, 2, 3));
    IEColorize(empty, 10, 10, 1.0, None, nullptr);
    EXPECT_EQ(empty.GetPalette(0), Px(1, 2, 3));
}

// ---- Saturation about the luma ----

TEST(AdjustSaturation, PartExamplesAndNeutral) {
    // A default record with no handler, so no progress is reported.
    TProgressRec none;
    auto src = testimg::Noise(20, 20);
    auto b = Clone(*src);
    // Amount 100 is the neutral point and leaves every pixel unchanged.
    IEAdjustSaturation(*b, 100, none);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "");
    // Y = 200 * 0.3 + 100 * 0.59 + 40 * 0.11 = 60 + 59 + 4.4.
    b = Image24(1, 1, {Px(200, 100, 40)}); // Y = 123.4
    IEAdjustSaturation(*b, 0, none);
    // Amount 0 sets every channel to Y, which is rounded to 123.
    EXPECT_EQ(At(*b, 0, 0), Px(123, 123, 123));
    b = Image24(1, 1, {Px(200, 100, 40)});
    IEAdjustSaturation(*b, 200, none);
    // Amount 200 doubles each channel's distance from Y: red 123.4 + 153.2 = 276.6 limits to 255,
    // green 123.4 - 46.8 = 76.6 rounds to 77, and blue 123.4 - 166.8 = -43.4 limits to 0.
    EXPECT_EQ(At(*b, 0, 0), Px(255, 77, 0));
}

// Y = (R * 0.3 + G * 0.59) + B * 0.11 in that grouping, rounded half to even: (1, 4, 44) sums
// to exactly 7.5 (8), grouped the other way 7.4999... (7); (1, 12, 192) sums to exactly 28.5,
// which goes to the even 28.
TEST(AdjustSaturation, LumaGroupingAndTies) {
    TProgressRec none;
    auto b = Image24(2, 1, {Px(1, 4, 44), Px(1, 12, 192)});
    IEAdjustSaturation(*b, 0, none);
    EXPECT_EQ(At(*b, 0, 0), Px(8, 8, 8));
    EXPECT_EQ(At(*b, 1, 0), Px(28, 28, 28));
}

TEST(AdjustSaturation, ProgressRecordAndBadAmounts) {
    auto b = testimg::Noise(3, 4);
    EventLog log;
    int tag = 0;
    TProgressRec rec;
    rec.fOnProgress = log.Event();
    // The address of a local int serves only as a distinct Sender value to compare against the one
    // the handler receives.
    rec.Sender = reinterpret_cast<TObject*>(&tag);
    rec.tot = 40;
    rec.per1 = 0.5;
    IEAdjustSaturation(*b, 150, rec);
    // With 4 rows, per1 0.5 and tot 40: y = 1 gives 40 + 12.5, truncated to 52, and y = 3 gives 40
    // + 37.5, truncated to 77.
    EXPECT_EQ(log.progress, (std::vector<int>{40, 52, 65, 77})); // 40 + trunc(y / 4 * 0.5 * 100)
    EXPECT_EQ(log.senders.front(), rec.Sender);

    TProgressRec none;
    auto src = testimg::Noise(6, 6);
    // A NaN or infinite amount leaves the bitmap unchanged.
    for (double amount : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto c = Clone(*src);
        IEAdjustSaturation(*c, amount, none);
        EXPECT_EQ(testimg::CompareBitmaps(*c, *src), "") << amount;
    }
    // A huge amount is clamped before rounding: each channel goes to the end of its side of Y.
    auto c = Image24(1, 1, {Px(200, 100, 40)});
    // Red lies above Y and goes to 255; green and blue lie below it and go to 0.
    IEAdjustSaturation(*c, 1e300, none);
    EXPECT_EQ(At(*c, 0, 0), Px(255, 0, 0));
}

// ---- Tint ----

TEST(AdjustTint, PartExamples) {
    // In the double transcription at amount 0 (C 256, S 0), (200, 100, 50) gives ry1 = 75.5
    // rounded to 76, by1 = -74.5 rounded to -74, Y = 124.5 rounded to 124, and gy = (-3876 + 1406)
    // / 100 = -24.7 rounded to -25. Green comes back as 124 - 25 = 99.
    auto b = Image24(2, 1, {Px(200, 100, 50), Px(77, 77, 77)});
    IEAdjustTint(*b, 0, false, TRGB{}, TRGB{}, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(200, 99, 50)); // not neutral at 0
    // A grey pixel has ry1 = by1 = 0, so every difference is zero and it stays exact.
    EXPECT_EQ(At(*b, 1, 0), Px(77, 77, 77));  // grey is
    b = Image24(1, 1, {Px(200, 100, 50)});
    IEAdjustTint(*b, 180, false, TRGB{}, TRGB{}, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(48, 149, 198));
}

// The angle uses the literal 3.14159 (with pi, (79, 20, 40) at 30 degrees would give blue 20),
// and Theta, C and S are single precision (in double, (250, 6, 13) at 1000 degrees would give
// 176, 1, 236).
TEST(AdjustTint, LiteralAndSinglePrecision) {
    auto b = Image24(1, 1, {Px(79, 20, 40)});
    IEAdjustTint(*b, 30, false, TRGB{}, TRGB{}, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(74, 26, 21));
    b = Image24(1, 1, {Px(250, 6, 13)});
    IEAdjustTint(*b, 1000, false, TRGB{}, TRGB{}, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0), Px(175, 2, 236));
}

// The integer rounding of a quotient the tint uses, against the double one it stands for.
TEST(AdjustTint, IntegerRoundDivIsTheDoubleRound) {
    // Every numerator in -40000..40000 over 100 must round as the double quotient does, ties
    // included.
    for (int n = -40000; n <= 40000; ++n) ASSERT_EQ(IERoundDiv(n, 100), IERound(n / 100.0)) << n;
    testimg::Rng rng(3);
    for (int d : {1, 2, 3, 7, 255, 256, 1000, 65535, 65536})
        for (int i = 0; i < 20000; ++i) {
            // The random numbers cover the whole int range, negatives included.
            const int n = static_cast<int>(rng.Next());
            ASSERT_EQ(IERoundDiv(n, d), IERound(n / static_cast<double>(d))) << n << " / " << d;
        }
    // The int extremes test overflow, and ±50, ±150 and ±250 over 100 land exactly on halves, so
    // the tie rule must match IERound's.
    for (int n : {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, 150, 250, -150, -250, 50, -50})
        for (int d : {1, 100, 65536}) ASSERT_EQ(IERoundDiv(n, d), IERound(n / static_cast<double>(d))) << n << " / " << d;
}

// The tint of one pixel, the formulas written out in double; C and S as the worker stores them.
static TRGB RefTint(const TRGB& p, float C, float S) {
    const int R = p.r, G = p.g, B = p.b;
    // ry1 and by1 are the red and blue differences with percent weights, and Y is the weighted
    // luma, each rounded half to even by nearbyint.
    const int ry1 = static_cast<int>(std::nearbyint((70 * R - 59 * G - 11 * B) / 100.0));
    const int by1 = static_cast<int>(std::nearbyint((89 * B - 30 * R - 59 * G) / 100.0));
    const int Y = static_cast<int>(std::nearbyint((30 * R + 59 * G + 11 * B) / 100.0));
    // Rotates (by1, ry1) by the angle through C and S, which are scaled by 256, then divides by
    // 256 and rounds again.
    const int by = static_cast<int>(std::nearbyint((C * static_cast<double>(by1) - S * static_cast<double>(ry1)) / 256));
    const int ry = static_cast<int>(std::nearbyint((S * static_cast<double>(by1) + C * static_cast<double>(ry1)) / 256));
    // Green's difference is rebuilt from the rotated red and blue; each channel adds Y back and is
    // limited to 0..255.
    const int gy = static_cast<int>(std::nearbyint((-51 * ry - 19 * by) / 100.0));
    return Px(std::clamp(ry + Y, 0, 255), std::clamp(gy + Y, 0, 255), std::clamp(by + Y, 0, 255));
}

// Every one of the 2^24 colours, so every (by1, ry1) pair the worker looks up: the first pixel of
// a pair and every later one must give the transcription's result.
TEST(AdjustTint, EveryColourMatchesThePlainTranscription) {
    // 4096 * 4096 = 2^24 pixels: each red level fills 16 rows, row r * 16 + g / 16, with column (g
    // % 16) * 256 + b.
    auto src = std::make_unique<TIEBitmap>(4096, 4096, ie24RGB);
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            TRGB* row = src->Row<TRGB>(r * 16 + g / 16);
            for (int b = 0; b < 256; ++b) row[(g % 16) * 256 + b] = Px(r, g, b);
        }
    for (int amount : {20, -135}) {
        // The angle and the scaled cosine and sine are rounded to float exactly as the worker
        // stores them, so the reference sees the same C and S.
        const float theta = static_cast<float>(amount * 3.14159 / 180);
        const float C = static_cast<float>(std::cos(theta) * 256), S = static_cast<float>(std::sin(theta) * 256);
        auto got = Clone(*src);
        IEAdjustTint(*got, amount, false, TRGB{}, TRGB{}, None, nullptr);
        for (int y = 0; y < 4096; ++y) {
            const TRGB* in = src->Row<TRGB>(y);
            const TRGB* out = got->Row<TRGB>(y);
            // FAIL stops the test at the first wrong colour, so a broken tint reports one colour
            // rather than millions.
            for (int x = 0; x < 4096; ++x)
                if (!(out[x] == RefTint(in[x], C, S)))
                    FAIL() << "amount " << amount << " colour " << int(in[x].r) << "," << int(in[x].g) << ","
                           << int(in[x].b);
        }
    }
}

// The worker against the formulas written out in double, over a lattice of colours.
TEST(AdjustTint, MatchesThePlainTranscription) {
    // 52 levels per channel, step 5, so 0..255 with both ends; each red level gets its own row and
    // column g * 52 + b.
    auto src = std::make_unique<TIEBitmap>(52 * 52, 52, ie24RGB);
    for (int r = 0; r < 52; ++r)
        for (int g = 0; g < 52; ++g)
            for (int b = 0; b < 52; ++b) src->Pixels_ie24RGB(g * 52 + b, r) = Px(r * 5, g * 5, b * 5);
    // Amounts cover neutral, small, negative, past 360 and far negative angles.
    for (int amount : {0, 1, 10, -37, 90, 180, 271, 1000, -100000}) {
        const float theta = static_cast<float>(amount * 3.14159 / 180);
        const float C = static_cast<float>(std::cos(theta) * 256), S = static_cast<float>(std::sin(theta) * 256);
        auto got = Clone(*src);
        IEAdjustTint(*got, amount, false, TRGB{}, TRGB{}, None, nullptr);
        ASSERT_TRUE(EachPixel(*got, *src, [&](const TRGB& p) { return RefTint(p, C, S); })) << amount;
    }
}

TEST(AdjustTint, FixedColourBox) {
    auto src = testimg::Noise(10, 10);
    auto b = Clone(*src);
    // A box spanning all colours fixes every pixel, so nothing changes.
    IEAdjustTint(*b, 90, true, Px(0, 0, 0), Px(255, 255, 255), None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*b, *src), "");
    // A box of one colour keeps exactly the pixels of that colour; the box is inclusive per channel.
    auto two = Image24(4, 1, {Px(200, 100, 50), Px(201, 100, 50), Px(200, 100, 49), Px(200, 100, 50)});
    IEAdjustTint(*two, 0, true, Px(200, 100, 50), Px(200, 100, 50), None, nullptr);
    EXPECT_EQ(At(*two, 0, 0), Px(200, 100, 50));
    EXPECT_EQ(At(*two, 3, 0), Px(200, 100, 50));
    // The pixels that miss the box by one level in one channel must be tinted exactly as they
    // would be with no box.
    auto alone = Image24(2, 1, {Px(201, 100, 50), Px(200, 100, 49)});
    IEAdjustTint(*alone, 0, false, TRGB{}, TRGB{}, None, nullptr);
    EXPECT_EQ(At(*two, 1, 0), At(*alone, 0, 0));
    EXPECT_EQ(At(*two, 2, 0), At(*alone, 1, 0));
}

TEST(AdjustTint, FractionProgressAndOtherFormats) {
    auto b = testimg::Noise(2, 5);
    EventLog log;
    IEAdjustTint(*b, 10, false, TRGB{}, TRGB{}, log.Event(), nullptr);
    // Five rows report trunc(y / 5 * 100) for y = 0..4, so the worker never reports 100.
    EXPECT_EQ(log.progress, (std::vector<int>{0, 20, 40, 60, 80}));
    auto g = testimg::Noise(4, 4, ie8g);
    auto gBefore = Clone(*g);
    IEAdjustTint(*g, 10, false, TRGB{}, TRGB{}, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

// ---- Temperature ----

TEST(AdjustTemperature, ScalesByTheBlackBodyRow) {
    // The row is the temperature's distance from 1000 K in whole steps of 100, limited to 0..390:
    // 6599 gives 5599 / 100 truncated to 55, 1100 gives 1, 1099 gives 0, and anything from 40000
    // up gives 390.
    struct Case { int temperature, row; } cases[] = {
        {6500, 55}, {6599, 55}, {1000, 0}, {500, 0}, {INT_MIN, 0}, {40000, 390}, {45000, 390}, {INT_MAX, 390},
        {6600, 56}, {1099, 0}, {1100, 1},
    };
    for (const Case& c : cases) {
        auto b = Levels();
        IEAdjustTemperature(*b, 0, 0, 256, 1, c.temperature, None, nullptr);
        const TIEBlackBodyColor& bb = IEBlackBody[static_cast<size_t>(c.row)];
        auto src = Levels();
        for (int x = 0; x < 256; ++x) {
            const TRGB s = At(*src, x, 0);
            // Each channel is scaled by the row's channel over 255, in integer division that
            // truncates.
            ASSERT_EQ(At(*b, x, 0), Px(s.r * bb.r / 255, s.g * bb.g / 255, s.b * bb.b / 255))
                << c.temperature << " x " << x;
        }
    }
    // 6500 K keeps red and scales green by 249 / 255 and blue by 253 / 255; 1000 K removes blue.
    auto b = Image24(1, 1, {Px(255, 200, 100)});
    IEAdjustTemperature(*b, 0, 0, 1, 1, 6500, None, nullptr);
    // 200 * 249 / 255 = 195.3, truncated to 195; 100 * 253 / 255 = 99.2, truncated to 99.
    EXPECT_EQ(At(*b, 0, 0), Px(255, 195, 99));
    b = Image24(1, 1, {Px(255, 200, 100)});
    IEAdjustTemperature(*b, 0, 0, 1, 1, 1000, None, nullptr);
    EXPECT_EQ(At(*b, 0, 0).b, 0);
}

// Reported when it changes, from the top of the bitmap: trunc(y / (last - first) * 100).
TEST(AdjustTemperature, ProgressSequences) {
    auto b = testimg::Noise(3, 301);
    EventLog log;
    IEAdjustTemperature(*b, 0, 0, 3, 5, 5000, log.Event(), nullptr);
    // With rows 0..4, last - first is 4, giving steps of 25.
    EXPECT_EQ(log.progress, (std::vector<int>{0, 25, 50, 75, 100}));
    log.progress.clear();
    IEAdjustTemperature(*b, 0, 0, 3, 301, 5000, log.Event(), nullptr); // 300 steps of 1/3
    // 301 rows make 300 steps of one third, but a value is reported only when it changes, so there
    // are 101 reports, 0 through 100.
    ASSERT_EQ(log.progress.size(), 101u);
    for (int i = 0; i <= 100; ++i) ASSERT_EQ(log.progress[static_cast<size_t>(i)], i);
    log.progress.clear();
    IEAdjustTemperature(*b, 0, 2, 3, 6, 5000, log.Event(), nullptr); // rows 2..5 over a span of 3
    // Rows 2..5 are measured from the top of the bitmap: 2 / 3 gives 66 and 5 / 3 gives 166, so
    // the reports run past 100.
    EXPECT_EQ(log.progress, (std::vector<int>{66, 100, 133, 166}));
    log.progress.clear();
    IEAdjustTemperature(*b, 0, 7, 3, 8, 5000, log.Event(), nullptr); // one row: 100, not 0 / 0
    EXPECT_EQ(log.progress, (std::vector<int>{100}));
}

TEST(AdjustTemperature, RectangleAndFormats) {
    auto b = testimg::Noise(6, 6);
    auto before = Clone(*b);
    // The right edge 99 lies past the width of 6; the test expects columns 2..5 of rows 1..2 to be
    // processed and everything else to stay the same.
    IEAdjustTemperature(*b, 2, 1, 99, 3, 1000, None, nullptr);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && y >= 1 && y < 3;
            // Row 0 of the table has blue 0, so every processed pixel loses its blue.
            ASSERT_EQ(At(*b, x, y).b == 0 || !inside, true) << x << "," << y;
            if (!inside) {
                ASSERT_EQ(At(*b, x, y), At(*before, x, y)) << x << "," << y;
            }
        }
    auto g = testimg::Noise(4, 4, ie8g);
    auto gBefore = Clone(*g);
    IEAdjustTemperature(*g, 0, 0, 4, 4, 1000, None, nullptr);
    EXPECT_EQ(testimg::CompareBitmaps(*g, *gBefore), "");
}

// Every worker on bitmaps without pixels and on formats it does not handle: nothing changes.
TEST(HueSaturationWorkers, EmptyBitmapsAndForeignFormats) {
    ExpectWorkersSkipEmptyAndForeign({
        [](TIEBitmap& b) { _HSLvar(b, 30, 20, 10, 0, 0, b.Width(), b.Height(), None, nullptr); },
        [](TIEBitmap& b) { _HSVvar(b, 30, 20, 10, 0, 0, b.Width(), b.Height(), None, nullptr); },
        [](TIEBitmap& b) { IEColorize(b, 30, 20, 1.0, None, nullptr); },
        [](TIEBitmap& b) { TProgressRec r; IEAdjustSaturation(b, 150, r); },
        [](TIEBitmap& b) { IEAdjustTint(b, 30, false, TRGB{}, TRGB{}, None, nullptr); },
        [](TIEBitmap& b) { IEAdjustTemperature(b, 0, 0, b.Width(), b.Height(), 2000, None, nullptr); },
    }, {ie1g, ie8g, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}); // palettes are recoloured
}

// _HSVvar reports by the rows formula.
TEST(HSVvar, RowsProgress) {
    auto b = testimg::Noise(3, 10);
    EventLog log;
    _HSVvar(*b, 5, 5, 5, 0, 0, 3, 10, log.Event(), nullptr);
    ASSERT_EQ(log.progress.size(), 10u);
    EXPECT_EQ(log.progress.front(), 10);
    // One report per row; the last is 105, as in the HSL rectangle test.
    EXPECT_EQ(log.progress.back(), 105);
}

// ---- The black-body table ----

TEST(BlackBody, RowsEndsAndRuns) {
    // 391 rows cover 1000 K to 40000 K in steps of 100: (40000 - 1000) / 100 + 1.
    ASSERT_EQ(IEBlackBody.size(), 391u);
    auto row = [](int k) { const TIEBlackBodyColor& c = IEBlackBody[static_cast<size_t>(k)]; return Px(c.r, c.g, c.b); };
    EXPECT_EQ(row(0), Px(255, 56, 0));     // 1000 K
    EXPECT_EQ(row(9), Px(255, 131, 0));
    EXPECT_EQ(row(10), Px(255, 137, 18));
    EXPECT_EQ(row(55), Px(255, 249, 253)); // 6500 K
    EXPECT_EQ(row(56), Px(254, 249, 255)); // 6600 K
    EXPECT_EQ(row(390), Px(155, 188, 255)); // 40000 K
    // Up to 6500 K red stays at 255 and green rises row by row; blue stays at 0 through row 9 and
    // rises strictly after row 10.
    for (int k = 0; k <= 55; ++k) {
        ASSERT_EQ(row(k).r, 255) << k;
        if (k > 0) {
            ASSERT_GT(row(k).g, row(k - 1).g) << k;
        }
        if (k > 10) {
            ASSERT_GT(row(k).b, row(k - 1).b) << k;
        }
        if (k <= 9) {
            ASSERT_EQ(row(k).b, 0) << k;
        }
    }
    int runOf155 = 0, runOf188 = 0, runOf189 = 0;
    // From 6600 K on blue stays at 255 while red and green never rise; repeated values are
    // allowed, and their run lengths are counted below.
    for (int k = 56; k <= 390; ++k) {
        ASSERT_EQ(row(k).b, 255) << k;
        if (k > 56) {
            ASSERT_LE(row(k).r, row(k - 1).r) << k;
            ASSERT_LE(row(k).g, row(k - 1).g) << k;
        }
        runOf155 += row(k).r == 155;
        runOf188 += row(k).g == 188;
        runOf189 += row(k).g == 189;
    }
    EXPECT_EQ(runOf155, 17);
    EXPECT_EQ(runOf188, 29);
    EXPECT_EQ(runOf189, 38);
    // The first run of two in red (207) covers rows 86..87, where green is in its run of 221.
    EXPECT_EQ(row(85), Px(208, 222, 255));
    EXPECT_EQ(row(86), Px(207, 221, 255));
    EXPECT_EQ(row(87), Px(207, 221, 255));
    EXPECT_EQ(row(88), Px(206, 220, 255));
}

// ---- The operations in their frame ----

TEST(HueSaturationOps, CaptionsUndoAndFinish) {
    struct Case {
        const char* caption;
        std::function<void(TPictorProc&)> run;
    } cases[] = {
        {"Adjust HSL", [](TPictorProc& p) { p.HSLvar(30, 10, 5); }},
        {"Adjust HSV", [](TPictorProc& p) { p.HSVvar(30, 10, 5); }},
        {"Colorize", [](TPictorProc& p) { p.Colorize(120, 50, 1.0); }},
        {"Saturation", [](TPictorProc& p) { p.AdjustSaturation(40); }},
        {"Adjust Tint", [](TPictorProc& p) { p.AdjustTint(25); }},
        {"Adjust Tint", [](TPictorProc& p) { p.AdjustTint(25, Px(0, 0, 0), Px(100, 100, 100)); }},
        {"Adjust Tint", [](TPictorProc& p) { p.AdjustTint(25, TPoint{1, 1}); }},
        {"Adjust Temperature", [](TPictorProc& p) { p.AdjustTemperature(3000); }},
    };
    // Each case gets a fresh fixture, so the undo count and the event log start empty.
    for (const Case& c : cases) {
        ViewFixture f(testimg::Noise(8, 6));
        auto before = Clone(f.Bitmap());
        EventLog log;
        log.Hook(f.Proc());
        c.run(f.Proc());
        // The parameters are chosen so that every operation visibly changes the noise image.
        EXPECT_NE(testimg::CompareBitmaps(f.Bitmap(), *before), "") << c.caption;
        EXPECT_EQ(f.Proc().UndoCount(), 1);
        EXPECT_EQ(f.Proc().UndoCaptions(0), c.caption);
        EXPECT_EQ(log.finished, 1);
        ASSERT_FALSE(log.progress.empty());
        // Although workers stop short of 100, as in the progress tests above, every operation's
        // last report is 100.
        EXPECT_EQ(log.progress.back(), 100);
        f.Proc().Undo();
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "") << c.caption;
    }
}

TEST(HueSaturationOps, ParametersReachTheWorkers) {
    auto src = testimg::PhotoLike(12, 9);
    // Runs the operation on one clone and the bare worker over the whole 12 x 9 rectangle on
    // another, and returns their comparison, which is empty when they agree.
    auto run = [&](auto op, auto worker) {
        ViewFixture f(Clone(*src));
        op(f.Proc());
        auto want = Clone(*src);
        worker(*want);
        return testimg::CompareBitmaps(f.Bitmap(), *want);
    };
    EXPECT_EQ(run([](TPictorProc& p) { p.HSLvar(-40, 20, -10); },
                  [](TIEBitmap& b) { _HSLvar(b, -40, 20, -10, 0, 0, 12, 9, None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.HSVvar(500, -20, 10); },
                  [](TIEBitmap& b) { _HSVvar(b, 500, -20, 10, 0, 0, 12, 9, None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.Colorize(33, 44, 1.25); },
                  [](TIEBitmap& b) { IEColorize(b, 33, 44, 1.25, None, nullptr); }), "");
    // The operation adds 100: its 0 is the worker's 100.
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustSaturation(-30); },
                  [](TIEBitmap& b) { TProgressRec r; IEAdjustSaturation(b, 70, r); }), "");
    // INT_MAX + 100.0 is computed in double, so the expectation is that the operation adds 100
    // without integer overflow.
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustSaturation(INT_MAX); },
                  [](TIEBitmap& b) { TProgressRec r; IEAdjustSaturation(b, INT_MAX + 100.0, r); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustTint(-70); },
                  [](TIEBitmap& b) { IEAdjustTint(b, -70, false, TRGB{}, TRGB{}, None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustTint(15, Px(10, 20, 30), Px(200, 210, 220)); },
                  [](TIEBitmap& b) { IEAdjustTint(b, 15, true, Px(10, 20, 30), Px(200, 210, 220), None, nullptr); }), "");
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustTemperature(9000); },
                  [](TIEBitmap& b) { IEAdjustTemperature(b, 0, 0, 12, 9, 9000, None, nullptr); }), "");
    // The fixed colour is the one at the point.
    EXPECT_EQ(run([](TPictorProc& p) { p.AdjustTint(15, TPoint{3, 2}); },
                  [](TIEBitmap& b) {
                      // The fixed colour is read from the clean clone before the worker runs, and
                      // is used as both ends of the box.
                      const TRGB at = b.Pixels_ie24RGB(3, 2);
                      IEAdjustTint(b, 15, true, at, at, None, nullptr);
                  }), "");
}

// With a selection the point is in the selection's box copy; a point outside the processed
// bitmap changes nothing, with the undo step and the finish notification as usual.
TEST(HueSaturationOps, TintAtAPoint) {
    auto src = testimg::Noise(6, 4);
    src->Pixels_ie24RGB(3, 1) = Px(10, 200, 30);
    src->Pixels_ie24RGB(5, 3) = Px(10, 200, 30);
    ViewFixture f(Clone(*src));
    // The selection spans columns 2..5 and rows 1..3 inclusive, and the point is taken relative to
    // its top-left corner.
    f.view.SelectRect(2, 1, 5, 3);
    f.Proc().AdjustTint(60, TPoint{1, 0}); // image pixel (3, 1)
    EXPECT_EQ(At(f.Bitmap(), 3, 1), Px(10, 200, 30));
    // (5, 3) has the same colour as the point, so it falls inside the one-colour box and is kept.
    EXPECT_EQ(At(f.Bitmap(), 5, 3), Px(10, 200, 30)); // same colour: kept too
    EXPECT_NE(At(f.Bitmap(), 2, 1), At(*src, 2, 1));
    EXPECT_EQ(At(f.Bitmap(), 1, 1), At(*src, 1, 1)); // outside the selection

    // The box copy has coordinates 0..3 across and 0..2 down; each point lies just outside one of
    // its sides.
    for (TPoint outside : {TPoint{4, 0}, TPoint{-1, 0}, TPoint{0, 3}}) { // the box copy is 4 x 3
        ViewFixture g(Clone(*src));
        g.view.SelectRect(2, 1, 5, 3);
        EventLog log;
        log.Hook(g.Proc());
        g.Proc().AdjustTint(60, outside);
        EXPECT_EQ(testimg::CompareBitmaps(g.Bitmap(), *src), "") << outside.x << "," << outside.y;
        // Even when nothing changes, one undo step and one finish notification are recorded.
        EXPECT_EQ(g.Proc().UndoCount(), 1);
        EXPECT_EQ(log.finished, 1);
    }
}

// Without a selection a palette image keeps its format and recolours its palette; with one it
// is made ie24RGB after the undo step, only the selected pixels change, and undo brings the
// palette image back.
TEST(HueSaturationOps, ColorizeOnPaletteImages) {
    auto pal = std::make_unique<TIEBitmap>(4, 3, ie8p);
    for (int i = 0; i < 256; ++i) pal->SetPalette(i, Px(i, (i * 5) & 255, 255 - i));
    // The twelve pixels hold the indexes 0, 20, ..., 220.
    for (int i = 0; i < 12; ++i) pal->Pixels_ie8(i % 4, i / 4) = static_cast<uint8_t>(i * 20);

    {
        ViewFixture f(Clone(*pal));
        f.Proc().Colorize(200, 60, 1.0);
        // With no selection the palette is recoloured, as in the worker test, and the format stays
        // ie8p.
        EXPECT_EQ(f.Bitmap().PixelFormat(), ie8p);
        auto want = Clone(*pal);
        IEColorize(*want, 200, 60, 1.0, None, nullptr);
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *want), "");
        f.Proc().Undo();
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *pal), "");
    }
    {
        ViewFixture f(Clone(*pal));
        EventLog log;
        log.Hook(f.Proc());
        f.view.SelectRect(1, 1, 2, 2);
        f.Proc().Colorize(200, 60, 1.0);
        ASSERT_EQ(f.Bitmap().PixelFormat(), ie24RGB);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const TRGB orig = pal->GetPalette(pal->Pixels_ie8(x, y));
                // The selection (1, 1)-(2, 2) is inclusive, and the image has only rows 0..2, so y
                // >= 1 covers it.
                const bool inside = x >= 1 && x <= 2 && y >= 1;
                // Inside the selection the expectation is the colorize of the pixel's original
                // palette colour.
                const TRGB want = inside ? Hsv(200, 60, (orig.r * 21 + orig.g * 71 + orig.b * 8) >> 8) : orig;
                EXPECT_EQ(At(f.Bitmap(), x, y), want) << x << "," << y;
            }
        EXPECT_EQ(log.finished, 1);
        f.Proc().Undo();
        EXPECT_EQ(f.Bitmap().PixelFormat(), ie8p);
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *pal), "");
    }
    {
        // Without automatic conversion the palette image with a selection is refused.
        ViewFixture f(Clone(*pal));
        f.Proc().AutoConvertFormat = false;
        f.view.SelectRect(1, 1, 2, 2);
        f.Proc().Colorize(200, 60, 1.0);
        EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *pal), "");
        // The refused call still leaves one undo step.
        EXPECT_EQ(f.Proc().UndoCount(), 1);
    }
}

// A one-row selection gives the temperature worker a one-row rectangle: it reports 100.
TEST(HueSaturationOps, TemperatureOnOneRow) {
    ViewFixture f(testimg::Noise(5, 5));
    f.view.SelectRect(0, 2, 4, 2);
    EventLog log;
    log.Hook(f.Proc());
    f.Proc().AdjustTemperature(2000);
    // Two reports: the worker's one-row 100, followed by the final 100 that every operation ends
    // with in CaptionsUndoAndFinish.
    EXPECT_EQ(log.progress, (std::vector<int>{100, 100}));
}

TEST(HueSaturationOps, NoBitmapAndRefusedFormat) {
    TPictorView view;
    // A view whose only layer has no bitmap.
    view.Layers(0)->SetBitmap(nullptr);
    // Both the plain and the point form of an operation throw EIEException when there is no
    // bitmap.
    EXPECT_THROW(view.Proc().Colorize(1, 2, 1.0), EIEException);
    EXPECT_THROW(view.Proc().AdjustTint(3, TPoint{0, 0}), EIEException);
    ViewFixture f(testimg::Noise(4, 4, ie8g));
    f.Proc().AutoConvertFormat = false;
    auto before = Clone(f.Bitmap());
    // The HSV worker does not handle 8-bit grey, and without automatic conversion the operation
    // changes nothing but still records an undo step.
    f.Proc().HSVvar(10, 10, 10);
    EXPECT_EQ(testimg::CompareBitmaps(f.Bitmap(), *before), "");
    EXPECT_EQ(f.Proc().UndoCount(), 1);
}
