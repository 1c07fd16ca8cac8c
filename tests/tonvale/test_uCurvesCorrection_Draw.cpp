// Curves: the blends and the anti-aliased line on small bitmaps, histogram bars, frame, grid
// and diagonal, the drawn curve with its handles and the guide lines.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/vcl/Graphics.h"
#include "support/TestImages.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;

namespace {

rtl::TBitmap WhiteBitmap(int w, int h) {
    rtl::TBitmap b(w, h, rtl::TPixelFormat::pf24bit);
    b.Canvas()->Brush.Color = rtl::clWhite;
    b.Canvas()->FillRect(rtl::Rect(0, 0, w, h));
    return b;
}

rtl::TColor At(rtl::TBitmap& b, int x, int y) { return vcl::BitmapPixel(b, x, y); }
rtl::TColor Grey(int v) { return rtl::RGBColor(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)); }

} // namespace

TEST(CurvesDraw, BlendsFloorNegativeDifferences) {
    struct Case {
        rtl::TColor c1, c2;
        int p;
        rtl::TColor expected;
    } cases[] = {
        // w = round(30 x 2.56) = 77; 255 + floor(77 x -63 / 256) = 255 - 19 (a division toward zero gives 237).
        {rtl::clSilver, rtl::clWhite, 30, Grey(236)},
        {rtl::RGBColor(255, 190, 190), rtl::clWhite, 30, rtl::RGBColor(255, 235, 235)},
        {rtl::RGBColor(190, 220, 190), rtl::clWhite, 30, rtl::RGBColor(235, 244, 235)},
        {rtl::clWhite, rtl::clBlack, 30, Grey(76)},
        {rtl::clWhite, rtl::clBlack, 50, Grey(127)},
        {rtl::clBlack, rtl::clWhite, 100, Grey(255)}, // 256 kept to a byte is 0
        {rtl::clBlack, rtl::clWhite, 0, Grey(255)},
    };
    for (const Case& c : cases) EXPECT_EQ(BlendColors(c.c1, c.c2, c.p), c.expected) << c.p;

    // Every old and target value for a few weights, against floor in real numbers.
    for (int w : {0, 1, 77, 128, 255, 256})
        for (int old = 0; old < 256; old += 3)
            for (int target = 0; target < 256; target += 5) {
                uint8_t px[3] = {static_cast<uint8_t>(old), static_cast<uint8_t>(255 - old), 7};
                BlendPixelToward(px, rtl::RGBColor(9, static_cast<uint8_t>(target), static_cast<uint8_t>(target)), w);
                const int expectB = old + static_cast<int>(std::floor(w * (target - old) / 256.0));
                const int expectG = (255 - old) + static_cast<int>(std::floor(w * (target - (255 - old)) / 256.0));
                const int expectR = 7 + static_cast<int>(std::floor(w * (9 - 7) / 256.0));
                ASSERT_EQ(px[0], expectB & 0xFF);
                ASSERT_EQ(px[1], expectG & 0xFF);
                ASSERT_EQ(px[2], expectR & 0xFF);
            }
}

TEST(CurvesDraw, AALineStepsInTruncatedFixedPoint) {
    rtl::TBitmap b = WhiteBitmap(10, 8);
    // dx 7, dy 3: step 768 div 7 = 109; the position drifts below the exact end.
    DrawAALine(b, 8, 4, 1, 1, rtl::clBlack); // walked from the left end whichever end comes first
    EXPECT_EQ(At(b, 1, 1), Grey(0));
    EXPECT_EQ(At(b, 1, 2), Grey(255));
    EXPECT_EQ(At(b, 2, 1), Grey(108)); // weight 147
    EXPECT_EQ(At(b, 2, 2), Grey(146)); // weight 109
    EXPECT_EQ(At(b, 8, 3), Grey(250)); // position 1019: row 3 weight 5
    EXPECT_EQ(At(b, 8, 4), Grey(4));   // row 4 weight 251, not fully black
    EXPECT_EQ(At(b, 0, 1), Grey(255));
    EXPECT_EQ(At(b, 9, 4), Grey(255));

    // Steep: walked downward, x in fixed point (step 256 div 7 = 36 from column 2).
    rtl::TBitmap s = WhiteBitmap(8, 8);
    DrawAALine(s, 3, 7, 2, 0, rtl::clBlack);
    EXPECT_EQ(At(s, 2, 0), Grey(0));
    EXPECT_EQ(At(s, 3, 0), Grey(255));
    EXPECT_EQ(At(s, 2, 1), Grey(35));  // weight 220
    EXPECT_EQ(At(s, 3, 1), Grey(219)); // weight 36
    EXPECT_EQ(At(s, 2, 7), Grey(251)); // position 764
    EXPECT_EQ(At(s, 3, 7), Grey(3));

    // Axis-parallel lines are the canvas's: end pixel left out.
    rtl::TBitmap a = WhiteBitmap(8, 8);
    DrawAALine(a, 1, 1, 5, 1, rtl::clBlack);
    DrawAALine(a, 6, 6, 6, 2, rtl::clBlack);
    for (int x = 1; x < 5; ++x) EXPECT_EQ(At(a, x, 1), Grey(0));
    EXPECT_EQ(At(a, 5, 1), Grey(255));
    for (int y = 3; y <= 6; ++y) EXPECT_EQ(At(a, 6, y), Grey(0));
    EXPECT_EQ(At(a, 6, 2), Grey(255));
    EXPECT_EQ(a.Canvas()->Pen.Color, rtl::clBlack); // the canvas's pen is left as it was
}

TEST(CurvesDraw, AALineClipsAndKeepsTheTwoPixelRule) {
    // The end beyond the last column is cut there; nothing outside is touched (sanitizers).
    rtl::TBitmap b = WhiteBitmap(10, 8);
    DrawAALine(b, 5, 1, 40, 3, rtl::clBlack);
    EXPECT_NE(At(b, 9, 1), Grey(255));
    DrawAALine(b, -6, 0, 4, 4, rtl::clBlack); // columns left of 0 skipped
    EXPECT_NE(At(b, 0, 2), Grey(255));
    DrawAALine(b, 3, -20, 5, 40, rtl::clBlack);
    DrawAALine(b, -50, -50, 60, 70, rtl::clBlack);
    // From the bottom row: r = 7 > height - 2 at the first column, which is skipped whole.
    rtl::TBitmap c = WhiteBitmap(10, 8);
    DrawAALine(c, 0, 7, 9, 6, rtl::clBlack); // step -(256 div 9) = -28
    EXPECT_EQ(At(c, 0, 7), Grey(255));
    EXPECT_EQ(At(c, 0, 6), Grey(255));
    EXPECT_NE(At(c, 1, 7), Grey(255));
    EXPECT_EQ(At(c, 9, 6), Grey(3)); // position 1540: weight 252
    EXPECT_EQ(At(c, 9, 7), Grey(251));
}

TEST(CurvesDraw, HistogramBarsFrameGridAndDiagonal) {
    TCurveHistograms hist;
    hist.Bins[1][50] = 460;
    for (int i = 150; i <= 152; ++i) hist.Bins[1][static_cast<size_t>(i)] = 230;
    hist.Bins[1][100] = 1; // 0.5 of a pixel: the platform's MulDiv rounds it away from zero
    hist.Max[1] = 460;
    rtl::TBitmap b = WhiteBitmap(272, 272);
    PaintHistogram(b, hist, 1);
    const rtl::TColor C = rtl::RGBColor(255, 190, 190);
    const rtl::TColor F = rtl::RGBColor(255, 235, 235);
    EXPECT_EQ(At(b, 159, 180), F);            // bar 151, 115 high: rows 149..262
    EXPECT_EQ(At(b, 159, 149), F);
    EXPECT_EQ(At(b, 159, 140), Grey(255));
    EXPECT_EQ(At(b, 159, 148), C);            // the outline through the bar tops
    EXPECT_EQ(At(b, 108, 262), C);            // bar 100 is 1 high
    EXPECT_EQ(At(b, 120, 262), Grey(255));    // empty bins: no bar
    for (auto [x, y] : {std::pair{100, 8}, {263, 100}, {8, 100}, {100, 263}}) EXPECT_EQ(At(b, x, y), rtl::clGray);
    EXPECT_EQ(At(b, 100, 171), rtl::clSilver); // diagonal
    EXPECT_EQ(At(b, 30, 241), rtl::clSilver);
    EXPECT_EQ(At(b, 3, 3), Grey(255));
    EXPECT_EQ(At(b, 268, 100), Grey(255));
    int gridRow = 0, gridColumn = 0;
    for (int t = 9; t < 263; ++t) {
        gridRow += At(b, t, 136) == rtl::clSilver;
        gridColumn += At(b, 200, t) == rtl::clSilver;
    }
    EXPECT_GT(gridRow, 60);
    EXPECT_GT(gridColumn, 60);

    // An empty histogram: every bar 0 high (no division by a largest bin of 0).
    rtl::TBitmap e = WhiteBitmap(272, 272);
    PaintHistogram(e, TCurveHistograms{}, 0);
    for (int x = 10; x < 263; ++x) { // column 9 is the diagonal's
        if (x != 72 && x != 136 && x != 200) {
            EXPECT_EQ(At(e, x, 262), Grey(255)) << x;
        }
    }
}

TEST(CurvesDraw, CurveHandlesEndLinesAndGuides) {
    const rtl::TBitmap hist = WhiteBitmap(272, 272);
    TCurveSet c;
    c.ResetAll();
    rtl::TBitmap curve;
    DrawCurveOn(curve, hist, c);
    ASSERT_EQ(curve.Width(), 272);
    EXPECT_EQ(At(curve, 108, 163), Grey(0)); // identity through (100, 100)
    EXPECT_EQ(At(curve, 5, 262), Grey(0));   // handle of (0, 0): 7 x 7 outline from (5, 260)
    EXPECT_EQ(At(curve, 11, 266), Grey(0));
    EXPECT_EQ(At(curve, 12, 266), Grey(255));
    EXPECT_EQ(At(curve, 266, 8), Grey(0));   // handle of (255, 255)
    EXPECT_EQ(At(curve, 267, 8), Grey(255));

    c.nPts[0] = 2;
    c.ptX[0][1] = 50;
    c.ptY[0][1] = 100;
    DrawCurveOn(curve, hist, c);
    EXPECT_EQ(At(curve, 20, 163), Grey(0)); // flat start drawn from the frame's edge
    EXPECT_EQ(c.CurveLUT[0][20], 100);

    c.ResetAll();
    c.ptX[0][2] = 200;
    c.ptY[0][2] = 180;
    DrawCurveOn(curve, hist, c);
    EXPECT_EQ(At(curve, 230, 83), Grey(0)); // flat end to the right edge, end pixel left out
    EXPECT_EQ(At(curve, 263, 83), Grey(255));

    c.ResetAll();
    rtl::TBitmap guides = WhiteBitmap(272, 272);
    DrawCrosshairOn(guides, c.CurveLUT[0], 100);
    EXPECT_EQ(At(guides, 50, 163), rtl::clSilver);
    EXPECT_EQ(At(guides, 108, 50), rtl::clSilver);
    EXPECT_EQ(At(guides, 263, 163), Grey(255));
    for (int off : {-1, 256, -300}) {
        rtl::TBitmap none = WhiteBitmap(272, 272);
        DrawCrosshairOn(none, c.CurveLUT[0], off);
        for (int t = 0; t < 272; t += 7) EXPECT_EQ(At(none, t, t), Grey(255));
    }
}

TEST(CurvesDraw, HistogramsOfTheFourChannels) {
    pictor::TIEBitmap b(3, 1, pictor::ie24RGB);
    b.Pixels_ie24RGB(0, 0) = pictor::CreateRGB(10, 20, 30);
    b.Pixels_ie24RGB(1, 0) = pictor::CreateRGB(10, 200, 30);
    b.Pixels_ie24RGB(2, 0) = pictor::CreateRGB(255, 255, 255);
    TCurveHistograms h;
    GetHist(b, h);
    EXPECT_EQ(h.Bins[0][20], 1);
    EXPECT_EQ(h.Bins[0][80], 1);
    EXPECT_EQ(h.Bins[0][255], 1);
    EXPECT_EQ(h.Bins[1][10], 2);
    EXPECT_EQ(h.Bins[2][200], 1);
    EXPECT_EQ(h.Bins[3][30], 2);
    EXPECT_EQ(h.Max[0], 1);
    EXPECT_EQ(h.Max[1], 2);
    EXPECT_EQ(h.Max[3], 2);
    pictor::TIEBitmap grey(4, 4, pictor::ie8g);
    GetHist(grey, h);
    EXPECT_EQ(h.Max[0], 0);
}
