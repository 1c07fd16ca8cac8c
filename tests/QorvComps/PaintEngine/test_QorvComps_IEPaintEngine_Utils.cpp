/*
 * ReferenceChannel restates the per-channel blend formulas in 64-bit integers. Blendchannel and
 * the lookup table built by CalcBlendLUT are held to it for every byte pair, and the vectorised
 * row blend is held to the plain truncating blend. Blendpixel and BlendDirect are checked against
 * each other, with colourise and red-eye routed through a grey value whose weights each editor
 * keeps from its eye colour. The remaining tests pin hand-worked values for small colour routines,
 * the brightness curve, the pixel-format mapping, the shifted alpha-map lookup and the mask
 * rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "QorvComps/PaintEngine/QorvComps_IEPaintEngine_Utils.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEView.h"

using namespace qorvcomps;

namespace {

// The nine blend modes that every loop below runs through.
const Tbeblendmode kAllModes[] = {blmnormal,    blmaverage,    blmColorize, blmoverlay, blmhardlight,
                                  blmmultiply,  blmscreen,     blmdifference, blmredeye};

// Plain transcription of the channel formulas, in 64-bit integers.
int64_t ReferenceChannel(int64_t b, int64_t f, int64_t t, Tbeblendmode mode) {
    // v starts as the paint byte f. Normal, colourise and red-eye fall to the default branch and
    // keep f unchanged.
    int64_t v = f;
    switch (mode) {
    case blmaverage: v = (b + f) / 2; break;
    // Each division truncates where it stands. For b = 128 and f = 255: (16384 + 65280 - 32768) /
    // 255 = 48896 / 255 = 191.
    case blmoverlay: v = (b * b + 2 * f * b - (2 * f * b * b) / 255) / 255; break;
    case blmhardlight: {
        const int64_t m = (b * f) / 255;
        // For b = 100 and f = 200: m = 20000 / 255 = 78, then (200 * 222 + 78 * 55) / 255 = 48690
        // / 255 = 190.
        v = (f * (f + b - m) + m * (255 - f)) / 255;
        break;
    }
    case blmmultiply: v = (b * f) / 255; break;
    case blmscreen: v = 255 - ((255 - b) * (255 - f)) / 255; break;
    case blmdifference: v = b > f ? b - f : f - b; break;
    default: break;
    }
    // t weighs the background. For t = 128, b = 100 and v = 200: (12800 + 25400) / 255 = 149. t =
    // 255 returns b exactly, and t = 0 would give v on either branch.
    return t > 0 ? (b * t + v * (255 - t)) / 255 : v;
}

TEST(Blendchannel, TheFormulasWithTheirInnerDivisions) {
    struct Case {
        uint8_t b, f, t;
        Tbeblendmode mode;
        uint8_t expected;
    };
    // Multiply gives 128 * 128 / 255 = 64.25, so 64. Screen gives 255 - 16129 / 255 = 255 - 63 =
    // 192. At t = 255 the result is the background.
    const Case cases[] = {
        {100, 200, 128, blmnormal, 149}, {100, 200, 255, blmnormal, 100}, {100, 200, 255, blmscreen, 100},
        {128, 128, 0, blmmultiply, 64},  {128, 128, 0, blmscreen, 192},   {255, 254, 0, blmaverage, 254},
        {10, 250, 0, blmdifference, 240}, {128, 255, 0, blmoverlay, 191}, {64, 128, 0, blmoverlay, 64},
        {100, 200, 0, blmhardlight, 190}, {200, 100, 0, blmhardlight, 134},
        // The inner division drops 0.56 of (2fb^2)/255, so 16 where exact arithmetic gives 15.
        {42, 33, 0, blmoverlay, 16},
        // hardlight's m = 77 div 255 = 0 (not 0.3): 0 where exact arithmetic gives 1.
        {7, 11, 0, blmhardlight, 0},
        {0, 77, 0, blmColorize, 77},     {0, 77, 0, blmredeye, 77},        // the normal blend
    };
    for (const Case& c : cases)
        EXPECT_EQ(TpeBitmapEditor::Blendchannel(c.b, c.f, c.t, c.mode), c.expected)
            << int(c.b) << " " << int(c.f) << " " << int(c.t) << " mode " << int(c.mode);
}

// Exhaustive: 9 modes times 5 transparencies times all 65536 byte pairs. The reference is also
// checked to stay within 0 to 255, so a match cannot come from a wrapped byte.
TEST(Blendchannel, EveryPairMatchesThePlainFormulaAndStaysAByte) {
    for (Tbeblendmode mode : kAllModes)
        for (int t : {0, 1, 128, 254, 255})
            for (int b = 0; b < 256; ++b)
                for (int f = 0; f < 256; ++f) {
                    const int64_t ref = ReferenceChannel(b, f, t, mode);
                    ASSERT_TRUE(ref >= 0 && ref <= 255) << b << " " << f;
                    ASSERT_EQ(TpeBitmapEditor::Blendchannel(uint8_t(b), uint8_t(f), uint8_t(t), mode), ref)
                        << "mode " << int(mode) << " t " << t << " b " << b << " f " << f;
                }
}

TEST(CalcBlendLUT, TableEqualsTheFormulaForAll65536PairsPerMode) {
    TpeBitmapEditor ed;
    // Built at construction for (0, blmnormal).
    EXPECT_EQ(ed.BlendLutMode(), blmnormal);
    EXPECT_EQ(ed.BlendLutTransp(), 0);
    // The table is indexed [background][paint], as the loop below compares it to
    // ReferenceChannel(b, f). Under normal at t = 0, entry [3][200] is the paint byte.
    EXPECT_EQ(ed.BlendLut()[3][200], 200);
    for (Tbeblendmode mode : kAllModes) {
        // The transparency the table is built for is each mode's enum value times 29, cut to a
        // byte.
        const uint8_t t = static_cast<uint8_t>(mode * 29);
        ed.CalcBlendLUT(t, mode);
        EXPECT_EQ(ed.BlendLutMode(), mode);
        EXPECT_EQ(ed.BlendLutTransp(), t);
        for (int b = 0; b < 256; ++b)
            for (int f = 0; f < 256; ++f)
                ASSERT_EQ(ed.BlendLut()[size_t(b)][size_t(f)], ReferenceChannel(b, f, t, mode));
    }
}

TEST(Blendpixel, ColorizeAndRedEyeThroughTheGrey) {
    TpeBitmapEditor ed;
    const TbeBGRAbytearray back = {50, 100, 150, 77};
    const TbeBGRAbytearray paint = {0, 0, 255, 0};
    EXPECT_EQ(TpeBitmapEditor::GetGrayValue(back, beBGRAgrayconsts_a, 2), 112);
    // Colourise works through the background's grey, which is 112 with these weights and readby 2,
    // and it keeps the background's alpha of 77.
    const TbeBGRAbytearray out = ed.Blendpixel(back, paint, 0, blmColorize, 2);
    EXPECT_EQ(out, (TbeBGRAbytearray{49, 49, 174, 77}));  // alpha keeps the background's
    // The transparency step runs at t = 0 too; at 255 it keeps the background.
    EXPECT_EQ(ed.Blendpixel(back, paint, 255, blmColorize, 2), back);
    // t = 100: (back*100 + v*155)/255 per channel.
    EXPECT_EQ(ed.Blendpixel(back, paint, 100, blmColorize, 2),
              (TbeBGRAbytearray{uint8_t((50 * 100 + 49 * 155) / 255), uint8_t((100 * 100 + 49 * 155) / 255),
                                uint8_t((150 * 100 + 174 * 155) / 255), 77}));
    // Other modes channel by channel; channels above readby keep the background.
    EXPECT_EQ(ed.Blendpixel(back, paint, 0, blmnormal, 0), (TbeBGRAbytearray{0, 100, 150, 77}));
    // readby -1 blends no channel and 0 blends only the first. readby 7 blends all four channels,
    // which returns the paint whole, alpha included.
    EXPECT_EQ(ed.Blendpixel(back, paint, 0, blmnormal, -1), back);
    EXPECT_EQ(ed.Blendpixel(back, paint, 0, blmnormal, 7), paint);  // four channels at most
}

TEST(GreyValue, WeightsRoundingAndCap) {
    TpeBitmapEditor ed;
    const TbeBGRAbytearray white = {255, 255, 255, 255};
    EXPECT_EQ(TpeBitmapEditor::GetGrayValue(white, beBGRAgrayconsts_a, 2), 255);  // 26 + 140 + 89
    EXPECT_EQ(TpeBitmapEditor::GetGrayValue(white, beRedEyeBGRAGrayconsts_b, 2), 255);  // 92+133+31 capped
    // A negative readby reads no channel and gives 0.
    EXPECT_EQ(TpeBitmapEditor::GetGrayValue(white, beBGRAgrayconsts_a, -1), 0);
    // 0.35f * 150 in double is 52.49999..., so 52; 0.10f * 5 = 0.5000000074 -> 1.
    EXPECT_EQ(TpeBitmapEditor::GetGrayValue({0, 0, 150, 0}, beBGRAgrayconsts_a, 2), 52);
    EXPECT_EQ(TpeBitmapEditor::GetGrayValue({5, 0, 0, 0}, beBGRAgrayconsts_a, 0), 1);
    // The mode-based form gives 127 for white under blmnormal and blmmultiply. Under colourise it
    // matches the static form's 112 for the same pixel.
    EXPECT_EQ(ed.GetGrayValue(blmnormal, white, 2), 127);
    EXPECT_EQ(ed.GetGrayValue(blmmultiply, white, 2), 127);
    EXPECT_EQ(ed.GetGrayValue(blmColorize, TbeBGRAbytearray{50, 100, 150, 0}, 2), 112);
    // The row form reads the same pixel.
    uint8_t row[8] = {9, 9, 50, 100, 150, 0, 9, 9};
    const tperowarray rows = {row};
    EXPECT_EQ(ed.GetGrayValue(blmColorize, rows, 2, 0, 2), 112);
}

TEST(RedEye, WeightsFollowTheEyeColourPerEditor) {
    TpeBitmapEditor a, b;
    EXPECT_EQ(a.RedEyeGrayConsts(), beRedEyeBGRAGrayconsts_a);
    // These colour values keep red in the low byte. Pure red and black select the b weights, pure
    // blue selects the a weights, and equal red and blue land halfway between them.
    a.SetRedEyeGrayConsts(0x0000FF);  // pure red
    EXPECT_EQ(a.RedEyeGrayConsts(), beRedEyeBGRAGrayconsts_b);
    EXPECT_EQ(b.RedEyeGrayConsts(), beRedEyeBGRAGrayconsts_a);  // another editor keeps its own
    a.SetRedEyeGrayConsts(0x000000);  // black
    EXPECT_EQ(a.RedEyeGrayConsts(), beRedEyeBGRAGrayconsts_b);
    a.SetRedEyeGrayConsts(0xFF0000);  // pure blue
    EXPECT_EQ(a.RedEyeGrayConsts(), beRedEyeBGRAGrayconsts_a);
    a.SetRedEyeGrayConsts(0x800080);  // equal parts: halfway
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(a.RedEyeGrayConsts()[i], 0.5f * beRedEyeBGRAGrayconsts_a[i] + 0.5f * beRedEyeBGRAGrayconsts_b[i]);
    a.SetRedEyeGrayConsts(0x0000FF);
    const TbeBGRAbytearray white = {255, 255, 255, 255};
    EXPECT_EQ(a.GetGrayValue(blmredeye, white, 2), 255);
    // With the b weights, white sums to 256 and is capped at 255. Grey 100 gives 36 + 52 + 12.
    EXPECT_EQ(a.GetGrayValue(blmredeye, TbeBGRAbytearray{100, 100, 100, 0}, 2), 36 + 52 + 12);
}

TEST(BlendDirect, TableHitTagMissAndTheThreeSources) {
    std::mt19937 rng(7);
    for (Tbeblendmode mode : kAllModes) {
        TpeBitmapEditor ed;
        ed.SetRedEyeGrayConsts(0x402080);
        // The table is built for this mode at transparency 60, the value every blend below uses,
        // so the row-array call finds it ready.
        ed.CalcBlendLUT(60, mode);
        for (int trial = 0; trial < 200; ++trial) {
            uint8_t d1[8], d2[8], d3[8], d4[8], src[8];
            TbebyteArray srcRow{};
            for (int i = 0; i < 8; ++i) d1[i] = d2[i] = d3[i] = d4[i] = uint8_t(rng());
            // srcRow holds the same bytes from index 100 on, so offset 102 addresses the pixel
            // that src holds at byte 2.
            for (int i = 0; i < 8; ++i) src[i] = srcRow[size_t(i) + 100] = uint8_t(rng());
            // Row 0 of each destination is left null, and the pixel is at byte 2 of row 1.
            const tperowarray dests[4] = {{nullptr, d1}, {nullptr, d2}, {nullptr, d3}, {nullptr, d4}};
            const tperowarray srcRows = {src};
            const TbeBGRAbytearray srcPx = {src[2], src[3], src[4], src[5]};
            const int readby = trial % 4;
            // Expected: the pixel routine on the destination pixel.
            const TbeBGRAbytearray back = {d1[2], d1[3], d1[4], d1[5]};
            TbeBGRAbytearray want = ed.Blendpixel(back, srcPx, 60, mode, readby);
            ed.BlendDirect(dests[0], 2, 1, srcRows, 2, 0, 60, mode, readby);          // table hit
            ed.BlendDirect(dests[1], 2, 1, &srcRow, 102, 5, 60, mode, readby);        // row source
            ed.BlendDirect(dests[2], 2, 1, srcPx, 60, mode, readby);                  // pixel source
            // A fresh editor still holds its construction-time table for (0, normal), so this call
            // cannot use a table built for (60, mode).
            TpeBitmapEditor miss;                                                     // tags (0, normal)
            miss.SetRedEyeGrayConsts(0x402080);
            miss.BlendDirect(dests[3], 2, 1, srcPx, 60, mode, readby);                // tag miss
            for (int k = 0; k < 4; ++k) {
                // Channels up to readby take the blended value, and the others keep the
                // background.
                const uint8_t expect = k <= readby ? want[size_t(k)] : back[size_t(k)];
                ASSERT_EQ(d1[2 + k], expect) << int(mode) << " " << k;
                ASSERT_EQ(d2[2 + k], expect);
                ASSERT_EQ(d3[2 + k], expect);
                ASSERT_EQ(d4[2 + k], expect);
            }
            // Byte 0, outside the pixel, stays equal across two destinations that started equal.
            ASSERT_EQ(d1[0], d2[0]);  // nothing outside the pixel
        }
    }
}

TEST(BlendDirect, NegativeReadbyTouchesNothingAndRowsMayBeWide) {
    TpeBitmapEditor ed;
    uint8_t d[6] = {1, 2, 3, 4, 5, 6};
    const tperowarray rows = {d};
    // A negative readby leaves the row untouched, under colourise as well.
    ed.BlendDirect(rows, 0, 0, TbeBGRAbytearray{9, 9, 9, 9}, 0, blmnormal, -1);
    ed.BlendDirect(rows, 0, 0, TbeBGRAbytearray{9, 9, 9, 9}, 0, blmColorize, -5);
    EXPECT_EQ(d[0], 1);
    // The row-array form blends as many channels as readby asks.
    uint8_t s[6] = {10, 20, 30, 40, 50, 60};
    const tperowarray srcRows = {s};
    // The pixel form stops at four channels, but the row-array form with readby 5 also writes byte
    // 5.
    ed.BlendDirect(rows, 0, 0, srcRows, 0, 0, 0, blmnormal, 5);
    EXPECT_EQ(d[5], 60);
}

TEST(SmallRoutines, ColourInvertAmplify) {
    // The first three bytes become the colour from high byte to low, and alpha is dropped.
    EXPECT_EQ(TpeBitmapEditor::BGRAtoColor({0x11, 0x22, 0x33, 0x44}), 0x112233);
    // Every byte, alpha included, becomes 255 minus itself.
    EXPECT_EQ(TpeBitmapEditor::InvertedBGRA({0, 10, 255, 100}), (TbeBGRAbytearray{255, 245, 0, 155}));
    // max 200 -> 310 capped 255; 100/1.5 = 66.67 -> 67; 3/1.5 = 2; alpha kept.
    EXPECT_EQ(TpeBitmapEditor::AmplifyBGRA({100, 200, 3, 42}), (TbeBGRAbytearray{67, 255, 2, 42}));
    // 10 * 1.55 = 15.5 -> 16 (even); 3/1.5 = 2; two equal maxima both rise.
    EXPECT_EQ(TpeBitmapEditor::AmplifyBGRA({10, 3, 10, 0}), (TbeBGRAbytearray{16, 2, 16, 0}));
    // 30 * 1.55 = 46.5 -> 46 (even); 9 / 1.5 = 6.
    EXPECT_EQ(TpeBitmapEditor::AmplifyBGRA({9, 30, 0, 0}), (TbeBGRAbytearray{6, 46, 0, 0}));
}

TEST(BrightnessCurve, PerModeInSinglePrecision) {
    // Amounts of magnitude 0.005 leave the value as it is.
    EXPECT_EQ(BE_Brightness(0.005f, 100, bmAll), 100);
    EXPECT_EQ(BE_Brightness(-0.005f, 100, bmShadows), 100);
    EXPECT_EQ(BE_Brightness(10, 250, bmAll), 260);  // not limited
    const float amount = 51, x = 100;
    // Exact equality pins the shadow curve to this single-precision expression: 100 + 155 * 51 /
    // 255 = 131.
    EXPECT_EQ(BE_Brightness(amount, x, bmShadows), x + (255.0f - x) * amount / 255.0f);
    EXPECT_FLOAT_EQ(BE_Brightness(amount, x, bmShadows), 131.0f);
    EXPECT_FLOAT_EQ(BE_Brightness(amount, x, bmHilights), 120.0f);
    EXPECT_FLOAT_EQ(BE_Brightness(amount, x, bmMidlights), (100.0f * 255 + 155.0f * 2 * 51 * 100 / 255) / 255);
    // A negative amount lowers highlights: 200 goes to 160.
    EXPECT_FLOAT_EQ(BE_Brightness(-51, 200, bmHilights), 160.0f);
}

TEST(PixelFormat, OnlyPaletteAndTrueColour) {
    Tbepixelformat pf = bepf32;
    // Only the 8-bit palette and 24-bit RGB formats map to their own values. 8-bit grey, 1-bit,
    // 32-bit and 48-bit bitmaps give bepfother, and so does a null bitmap.
    const std::pair<pictor::TIEPixelFormat, Tbepixelformat> cases[] = {
        {pictor::ie8p, bepf8}, {pictor::ie24RGB, bepf24}, {pictor::ie8g, bepfother},
        {pictor::ie1g, bepfother}, {pictor::ie32RGB, bepfother}, {pictor::ie48RGB, bepfother}};
    for (const auto& [ie, be] : cases) {
        pictor::TIEBitmap bmp;
        bmp.Allocate(2, 2, ie);
        BE_Getpixelformat(pf, &bmp);
        EXPECT_EQ(pf, be) << int(ie);
    }
    BE_Getpixelformat(pf, nullptr);
    EXPECT_EQ(pf, bepfother);
}

TEST(AlphaMap, ShiftedLookupInsideTheMapOnly) {
    uint8_t r0[3] = {1, 2, 3}, r1[3] = {4, 5, 6};
    TPeAlphaMap m;
    m.Rows = {r0, r1};
    m.Width = 3;
    m.Height = 2;
    m.dx = 1;
    m.dy = 1;
    // Lookups read Rows[y + dy][x + dx]: (0, 0) reads r1[1] = 5 and (1, -1) reads r0[2] = 3.
    // Positions outside Width, Height or the rows given return 0.
    EXPECT_EQ(m.GetValue(0, 0), 5);
    EXPECT_EQ(m.GetValue(1, -1), 3);
    EXPECT_EQ(m.GetValue(2, 0), 0);   // x + dx = 3
    EXPECT_EQ(m.GetValue(0, 1), 0);   // y + dy = 2
    EXPECT_EQ(m.GetValue(-2, 0), 0);
    m.Height = 5;                     // more rows claimed than given
    EXPECT_EQ(m.GetValue(0, 2), 0);
    // Here x + dx would overflow int32, and the lookup must still give 0.
    m.dx = INT32_MAX;
    EXPECT_EQ(m.GetValue(INT32_MAX, 0), 0);  // no overflow into the map
}

TEST(BlendNormalRow, EveryByteTransparencyAndRowLengthAsThePlainBlend) {
    // Every (dest, src) pair under every transparency, as one long row: the vector blocks and
    // the plain tail must give the plain division's bytes.
    std::vector<uint8_t> dest(65536), src(65536), t(65536), want(65536);
    for (int tt = 0; tt < 256; ++tt) {
        for (size_t i = 0; i < 65536; ++i) {
            // Index i holds dest = i >> 8 and src = i & 255, so one row of 65536 bytes covers
            // every pair. want is the plain truncating blend.
            dest[i] = uint8_t(i >> 8);
            src[i] = uint8_t(i);
            t[i] = uint8_t(tt);
            want[i] = uint8_t((dest[i] * tt + src[i] * (255 - tt)) / 255);
        }
        BlendNormalRow(dest.data(), src.data(), t.data(), dest.size());
        ASSERT_EQ(dest, want) << "t " << tt;
    }
    // Lengths around the block size, from unaligned starts, with transparencies varying byte by
    // byte; bytes past the length stay as they were.
    std::mt19937 rnd(7);
    // The lengths fall on both sides of 64 and 128, from starts 0, 1 and 3. The 8 spare bytes past
    // each row catch any write beyond n.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{130}, size_t{2403}})
        for (const size_t start : {size_t{0}, size_t{1}, size_t{3}}) {
            std::vector<uint8_t> d(start + n + 8), s2(start + n + 8), tv(start + n + 8);
            for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(rnd()), s2[i] = uint8_t(rnd()), tv[i] = uint8_t(rnd());
            std::vector<uint8_t> expect = d;
            // BlendNormalByte supplies the expected byte inside the length. Bytes outside it keep
            // their random values.
            for (size_t i = start; i < start + n; ++i) expect[i] = BlendNormalByte(d[i], s2[i], tv[i]);
            BlendNormalRow(d.data() + start, s2.data() + start, tv.data() + start, n);
            EXPECT_EQ(d, expect) << "length " << n << " from " << start;
        }
}

TEST(MaskRect, WholeBitmapWithoutViewAndSelectionBoxWithOne) {
    TpeBitmapEditor ed;
    pictor::TIEBitmap bmp;
    bmp.Allocate(40, 30, pictor::ie24RGB);
    ed.SetAttachedIEBitmap(&bmp);
    int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1;
    // mask starts as a dummy non-null pointer so that its reset to null can be seen. The test
    // never dereferences it.
    pictor::TIEMask* mask = reinterpret_cast<pictor::TIEMask*>(1);
    // With only a bitmap attached, the rectangle is the whole bitmap, with an exclusive far corner
    // and no mask.
    ed.GetMaskRect(x1, y1, x2, y2, mask);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 40);
    EXPECT_EQ(y2, 30);
    EXPECT_EQ(mask, nullptr);

    pictor::TPictorView view;
    view.IEBitmap()->Allocate(50, 20, pictor::ie24RGB);
    ed.SetAttachedPictor(&view);
    // Once a view is attached, its bitmap sets the size and its selection mask is returned, even
    // with nothing selected.
    ed.GetMaskRect(x1, y1, x2, y2, mask);
    EXPECT_EQ(x2, 50);
    EXPECT_EQ(y2, 20);
    EXPECT_NE(mask, nullptr);  // the view's mask, empty
    view.SelectRect(5, 6, 15, 10);
    ed.GetMaskRect(x1, y1, x2, y2, mask);
    EXPECT_EQ(x1, 5);
    EXPECT_EQ(y1, 6);
    EXPECT_EQ(x2, 16);  // inclusive corners, exclusive box
    EXPECT_EQ(y2, 11);
    EXPECT_EQ(mask, view.SelectionMask());
}

} // namespace
