// TImage32 and TImgView32: the control-to-bitmap mapping over a table of scales, centring,
// scrolling and points off the image, and the painted picture agreeing with that mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/gr32/GR32_Image.h"
#include "platform/vcl/Graphics.h"
#include "support/TestImages.h"

using namespace gr32;

namespace {

struct PointCase {
    int x, y;
    int bx, by; // expected bitmap pixel (only checked when inside)
    bool outside;
};

struct ViewCase {
    const char* name;
    int bw, bh;         // bitmap size
    int cw, ch;         // control size
    double scale;
    bool centred;
    int scrollX, scrollY;
    std::vector<PointCase> points;
};

// Expected values worked out by hand: offset = floor((view - size * scale) / 2) when centred and
// the image fits, minus the scroll position when it does not; pixel = floor((c + 0.5 - offset) / scale).
const std::vector<ViewCase>& ViewCases() {
    static const std::vector<ViewCase> cases = {
        {"scale 1 centred", 10, 6, 40, 30, 1.0, true, 0, 0,
         {{15, 12, 0, 0, false}, {24, 17, 9, 5, false}, {25, 12, 0, 0, true}, {14, 12, 0, 0, true},
          {15, 11, 0, 0, true}, {15, 18, 0, 0, true}, {0, 0, 0, 0, true}, {-1, 12, 0, 0, true},
          {40, 12, 0, 0, true}}},
        {"scale 2 centred", 10, 6, 40, 30, 2.0, true, 0, 0,
         {{10, 9, 0, 0, false}, {11, 10, 0, 0, false}, {12, 11, 1, 1, false}, {29, 20, 9, 5, false},
          {30, 20, 0, 0, true}, {9, 9, 0, 0, true}, {29, 21, 0, 0, true}}},
        {"scale 0.5 centred", 10, 6, 40, 30, 0.5, true, 0, 0,
         // offset (17, 13); control 17 samples bitmap 1, 21 samples 9, 22 would be 11
         {{17, 13, 1, 1, false}, {18, 14, 3, 3, false}, {21, 15, 9, 5, false}, {22, 13, 0, 0, true},
          {16, 13, 0, 0, true}, {17, 16, 0, 0, true}}},
        {"scale 3 odd leftover", 3, 3, 10, 10, 3.0, true, 0, 0,
         // 9 of 10 columns used: offset floor(0.5) = 0
         {{0, 0, 0, 0, false}, {2, 2, 0, 0, false}, {3, 8, 1, 2, false}, {8, 8, 2, 2, false}, {9, 0, 0, 0, true}}},
        {"scale 0.1*3 is three tenths on paper", 10, 10, 100, 100, 0.1 * 3, true, 0, 0,
         // offset 48: control 49 samples 1.5 / 0.3 = 5 exactly on paper (4.9999... in doubles)
         {{48, 48, 1, 1, false}, {49, 49, 5, 5, false}, {50, 50, 8, 8, false}, {51, 48, 0, 0, true}}},
        {"scale 1 not centred", 10, 6, 40, 30, 1.0, false, 0, 0,
         {{0, 0, 0, 0, false}, {9, 5, 9, 5, false}, {10, 0, 0, 0, true}, {0, 6, 0, 0, true}}},
        {"scrolled with bars", 100, 100, 50, 50, 1.0, true, 30, 20,
         // both bars (16) needed: viewport 34 x 34
         {{0, 0, 30, 20, false}, {33, 33, 63, 53, false}, {34, 5, 0, 0, true}, {5, 34, 0, 0, true},
          {49, 49, 0, 0, true}}},
        {"scrolled past the end is clamped", 100, 100, 50, 50, 1.0, true, 1000, 1000,
         // the last 34 of 100 columns show: scroll 66
         {{0, 0, 66, 66, false}, {33, 33, 99, 99, false}}},
        {"wide image scrolls across, centred down", 100, 4, 50, 50, 1.0, true, 10, 0,
         // a horizontal bar only: viewport 50 x 34, rows centred at floor(30 / 2) = 15
         {{0, 15, 10, 0, false}, {49, 18, 59, 3, false}, {0, 14, 0, 0, true}, {0, 19, 0, 0, true},
          {0, 40, 0, 0, true}}},
        {"empty bitmap", 0, 0, 40, 30, 1.0, true, 0, 0, {{20, 15, 0, 0, true}, {0, 0, 0, 0, true}}},
    };
    return cases;
}

void SetUpView(TImgView32& v, const ViewCase& k) {
    v.SetBounds(0, 0, k.cw, k.ch);
    v.Bitmap()->SetSize(k.bw, k.bh);
    v.SetScale(k.scale);
    v.SetCentered(k.centred);
    v.SetScroll(k.scrollX, k.scrollY);
}

} // namespace

TEST(TImgView32Mapping, ControlPointsMapToTheTablesPixels) {
    for (const ViewCase& k : ViewCases()) {
        SCOPED_TRACE(k.name);
        TImgView32 v;
        SetUpView(v, k);
        for (const PointCase& p : k.points) {
            SCOPED_TRACE(testing::Message() << "point " << p.x << "," << p.y);
            bool outside = false;
            const TPoint b = v.ControlToBitmap(rtl::Point(p.x, p.y), outside);
            EXPECT_EQ(outside, p.outside);
            if (!p.outside) {
                EXPECT_EQ(b.X, p.bx);
                EXPECT_EQ(b.Y, p.by);
            } else if (k.bw > 0) {
                // An outside point never names a pixel that a caller could read by mistake
                // unless it lies on a scroll bar or off the control.
                const TRect vp = v.GetViewportRect();
                if (rtl::PtInRect(vp, rtl::Point(p.x, p.y))) {
                    EXPECT_FALSE(b.X >= 0 && b.Y >= 0 && b.X < k.bw && b.Y < k.bh);
                }
            }
        }
    }
}

TEST(TImgView32Mapping, PaintedPixelsAreThoseTheMappingNames) {
    for (const ViewCase& k : ViewCases()) {
        if (k.bw == 0) continue;
        SCOPED_TRACE(k.name);
        TImgView32 v;
        SetUpView(v, k);
        v.Bitmap()->Assign(*testimg::Noise(k.bw, k.bh, pictor::ie24RGB, 5));
        v.SetColor(0x272727);
        v.PaintControl();
        const rtl::TBitmap& s = v.Surface();
        ASSERT_EQ(s.Width(), k.cw);
        ASSERT_EQ(s.Height(), k.ch);
        const TRect vp = v.GetViewportRect();
        for (int y = 0; y < vp.Bottom; ++y)
            for (int x = 0; x < vp.Right; ++x) {
                bool outside;
                const TPoint b = v.ControlToBitmap(rtl::Point(x, y), outside);
                const TColor want = outside ? 0x272727 : WinColor(v.Bitmap()->Pixel(b.X, b.Y));
                ASSERT_EQ(vcl::BitmapPixel(s, x, y), want) << x << "," << y;
            }
    }
}

TEST(TImgView32Mapping, BitmapToControlIsTheFirstControlPixelShowingThatPixel) {
    for (const ViewCase& k : ViewCases()) {
        if (k.bw == 0) continue;
        SCOPED_TRACE(k.name);
        TImgView32 v;
        SetUpView(v, k);
        for (int bx = 0; bx < k.bw; ++bx) {
            const TPoint c = v.BitmapToControl(rtl::Point(bx, 0));
            EXPECT_GE(v.ControlToBitmap(c).X, bx);
            EXPECT_LT(v.ControlToBitmap(rtl::Point(c.X - 1, c.Y)).X, bx);
        }
    }
}

TEST(TImgView32Mapping, ScaleIgnoresValuesThatAreNoZoom) {
    TImgView32 v;
    v.SetScale(1.5);
    for (double bad : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        v.SetScale(bad);
        EXPECT_EQ(v.Scale(), 1.5);
    }
    // Combo steps of the levels dialog: (index + 1) * 0.25.
    for (int i = 0; i < 8; ++i) {
        v.SetScale((i + 1) * 0.25);
        EXPECT_EQ(v.Scale(), (i + 1) * 0.25);
    }
}

TEST(TImgView32Mapping, TheViewKeepsItsOwnCopyOfTheBitmap) {
    TImgView32 v;
    TBitmap32 source(2, 2);
    source.Clear(clRed32);
    v.SetBitmap(&source);
    source.Clear(clBlue32);
    EXPECT_EQ(v.Bitmap()->Pixel(1, 1), clRed32);
    EXPECT_NE(v.Bitmap(), &source);
    int changes = 0;
    v.OnBitmapChange = [&](rtl::TObject*) { ++changes; };
    v.Bitmap()->Changed();
    EXPECT_EQ(changes, 1);
}

TEST(TImgView32Mapping, TheWheelScrollsAndSettlesAtTheEnds) {
    TImgView32 v;
    v.SetBounds(0, 0, 50, 50);
    v.Bitmap()->SetSize(200, 200);
    EXPECT_EQ(v.ScrollY(), 0);
    EXPECT_TRUE(v.MouseWheel(0, -120, rtl::Point(10, 10)));
    EXPECT_GT(v.ScrollY(), 0);
    EXPECT_EQ(v.ScrollX(), 0);
    v.MouseWheel(vcl::ssShift, -120, rtl::Point(10, 10));
    EXPECT_GT(v.ScrollX(), 0);
    for (int i = 0; i < 100; ++i) v.MouseWheel(0, 120, rtl::Point(10, 10));
    EXPECT_EQ(v.ScrollY(), 0);
}

TEST(TImgView32Mapping, DraggingABarsThumbScrollsFromEndToEnd) {
    // 100 x 100 at scale 1 in 50 x 50: both bars of 16, a 34-pixel view, 66 pixels to scroll.
    TImgView32 v;
    v.SetBounds(0, 0, 50, 50);
    v.Bitmap()->SetSize(100, 100);
    int downs = 0;
    v.OnMouseDown = [&](rtl::TObject*, vcl::TMouseButton, vcl::TShiftState, int x, int y) {
        ++downs;
        bool outside;
        v.ControlToBitmap(rtl::Point(x, y), outside);
        EXPECT_TRUE(outside) << "a bar is no part of the image";
    };
    v.MouseDown(vcl::mbLeft, vcl::ssLeft, 33, 45); // the far end of the bottom bar
    EXPECT_EQ(v.ScrollX(), 66);
    v.MouseMove(vcl::ssLeft, 0, 45);
    EXPECT_EQ(v.ScrollX(), 0);
    v.MouseMove(vcl::ssLeft, 17, 45);
    const int middle = v.ScrollX();
    EXPECT_GT(middle, 20);
    EXPECT_LT(middle, 46);
    v.MouseUp(vcl::mbLeft, 0, 17, 45);
    v.MouseMove(0, 33, 45); // released: moving no longer scrolls
    EXPECT_EQ(v.ScrollX(), middle);
    EXPECT_EQ(v.ScrollY(), 0);

    v.MouseDown(vcl::mbLeft, vcl::ssLeft, 45, 40); // the grip corner: neither bar
    EXPECT_EQ(v.ScrollY(), 0);
    v.MouseUp(vcl::mbLeft, 0, 45, 40);
    v.MouseDown(vcl::mbLeft, vcl::ssLeft, 45, 33); // the bottom of the right bar
    EXPECT_EQ(v.ScrollY(), 66);
    v.MouseUp(vcl::mbLeft, 0, 45, 33);
    EXPECT_EQ(downs, 3);

    // A press on the image itself scrolls nothing.
    v.OnMouseDown = nullptr;
    v.MouseDown(vcl::mbLeft, vcl::ssLeft, 10, 10);
    v.MouseMove(vcl::ssLeft, 30, 30);
    EXPECT_EQ(v.ScrollX(), middle);
    EXPECT_EQ(v.ScrollY(), 66);
}

TEST(TImage32Mapping, ScaleModesPlaceTheBitmap) {
    struct Case {
        TScaleMode mode;
        TBitmapAlign align;
        TPoint control;
        TPoint bitmap;
        bool outside;
    };
    // A 4 x 2 bitmap in an 8 x 8 control.
    const Case cases[] = {
        {smNormal, baTopLeft, {0, 0}, {0, 0}, false},
        {smNormal, baTopLeft, {3, 1}, {3, 1}, false},
        {smNormal, baTopLeft, {4, 0}, {0, 0}, true},
        {smNormal, baCenter, {2, 3}, {0, 0}, false},
        {smNormal, baCenter, {1, 3}, {0, 0}, true},
        {smStretch, baTopLeft, {7, 7}, {3, 1}, false}, // 2 across, 4 down
        {smStretch, baTopLeft, {1, 3}, {0, 0}, false},
        {smStretch, baTopLeft, {2, 4}, {1, 1}, false},
        {smOptimal, baTopLeft, {3, 1}, {3, 1}, false}, // fits: 1:1
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " align " << k.align << " at " << k.control.X << ","
                                        << k.control.Y);
        TImage32 img;
        img.SetBounds(0, 0, 8, 8);
        img.Bitmap()->SetSize(4, 2);
        img.SetScaleMode(k.mode);
        img.SetBitmapAlign(k.align);
        bool outside;
        const TPoint b = img.ControlToBitmap(k.control, outside);
        EXPECT_EQ(outside, k.outside);
        if (!k.outside) {
            EXPECT_EQ(b, k.bitmap);
        }
    }
}

TEST(TImage32Mapping, OptimalShrinksALargeBitmapKeepingItsProportions) {
    TImage32 img;
    img.SetBounds(0, 0, 10, 10);
    img.Bitmap()->SetSize(40, 20);
    img.SetScaleMode(smOptimal);
    EXPECT_EQ(img.GetBitmapRect(), rtl::Rect(0, 0, 10, 5));
    bool outside;
    // Control pixel 9 covers bitmap columns 36..39 and samples the middle one, 38.
    EXPECT_EQ(img.ControlToBitmap(rtl::Point(9, 4), outside), rtl::Point(38, 18));
    EXPECT_FALSE(outside);
    img.ControlToBitmap(rtl::Point(9, 5), outside);
    EXPECT_TRUE(outside);
}
