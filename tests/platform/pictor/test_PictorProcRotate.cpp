// Rotation: quarter turns (direction, exactness, alpha, display size, ignored angles) and any
// other angle (bounding box, background corners, bilinear sampling, formats, undo).
#include <gtest/gtest.h>

#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"

#include <cmath>

using namespace pictor;

TEST(PictorProcRotate, QuarterTurnsCounterClockwise) {
    struct Case {
        double angle;
        int turns; // counter-clockwise quarter turns; -1 = unchanged
    };
    const Case cases[] = {{90, 1}, {-270, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}, {360, -1}, {0, -1}};
    for (const Case& c : cases) {
        TPictorView v;
        auto b = std::make_unique<TIEBitmap>(3, 2, ie24RGB); // pixel (x, y) holds r = 10x + y
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) b->Pixels_ie24RGB(x, y) = TRGB{0, 0, uint8_t(10 * x + y)};
        b->AlphaChannel()->ScanLine(0)[2] = 7; // top-right
        v.Layers(0)->SetBitmap(std::move(b));
        v.Layers(0)->SetWidth(6); // drawn stretched
        v.Proc().Rotate(c.angle);
        TIEBitmap& r = *v.IEBitmap();
        if (c.turns < 0) {
            EXPECT_EQ(r.Width(), 3) << c.angle;
            EXPECT_EQ(r.GetPixels(2, 1).r, 21);
            continue;
        }
        // Plain per-turn rule: one turn maps old (x, y) to (y, W-1-x).
        int w = 3, h = 2;
        auto at = [&](int x, int y) { // where old (x, y) lands
            for (int t = 0; t < c.turns; ++t) {
                const int nx = y, ny = w - 1 - x;
                x = nx;
                y = ny;
                std::swap(w, h);
            }
            return std::pair<int, int>{x, y};
        };
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                w = 3;
                h = 2;
                const auto p = at(x, y);
                ASSERT_EQ(r.GetPixels(p.first, p.second).r, 10 * x + y) << c.angle;
            }
        w = 3;
        h = 2;
        const auto tr = at(2, 0);
        EXPECT_EQ(r.AlphaChannel()->ScanLine(tr.second)[tr.first], 7) << c.angle;
        EXPECT_EQ(v.Layers(0)->Width(), c.turns & 1 ? 2 : 6) << c.angle;
        EXPECT_EQ(v.Layers(0)->Height(), c.turns & 1 ? 6 : 2) << c.angle;
    }
}

TEST(PictorProcRotate, NinetyMovesTheTopRightCornerToTheTopLeft) {
    TPictorView v;
    auto b = std::make_unique<TIEBitmap>(2, 1, ie24RGB);
    b->Pixels_ie24RGB(1, 0) = TRGB{0, 0, 200};
    v.Layers(0)->SetBitmap(std::move(b));
    v.Proc().Rotate(90);
    ASSERT_EQ(v.IEBitmap()->Width(), 1);
    ASSERT_EQ(v.IEBitmap()->Height(), 2);
    EXPECT_EQ(v.IEBitmap()->GetPixels(0, 0).r, 200);
}

TEST(PictorProcRotate, FortyFiveDegreesGrowsToTheBoundingBoxWithBackgroundCorners) {
    TPictorView v;
    auto b = std::make_unique<TIEBitmap>(10, 6, ie24RGB);
    b->Fill(0); // black; cleared in the middle below
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) b->Pixels_ie24RGB(x, y) = TRGB{50, 100, 150};
    v.Layers(0)->SetBitmap(std::move(b));
    v.Proc().Rotate(45);
    TIEBitmap& r = *v.IEBitmap();
    // ceil((10 + 6) * cos 45) on both sides
    EXPECT_EQ(r.Width(), 12);
    EXPECT_EQ(r.Height(), 12);
    EXPECT_EQ(r.PixelFormat(), ie24RGB);
    // Corners take the background (the view's, black by default), the middle the image.
    const TRGB corner = r.GetPixels(0, 0), middle = r.GetPixels(6, 6);
    EXPECT_EQ(corner.r + corner.g + corner.b, 0);
    EXPECT_EQ(middle.r, 150);
    EXPECT_EQ(middle.g, 100);
    EXPECT_EQ(middle.b, 50);
    // The bounding box of the box: back to 45 degrees in all, a square again, larger still.
    v.Proc().Rotate(-45.0);
    EXPECT_EQ(v.IEBitmap()->Width(), 17);
}

TEST(PictorProcRotate, AnyAngleTurnsCounterClockwiseAndSamplesBilinearly) {
    // A 21 x 21 image with a white mark at the right middle: turned by 30 degrees it must rise
    // (counter-clockwise, y pointing down) to about (10 + 8 cos 30, 10 - 8 sin 30) of the source
    // frame, shifted by the growth of the box.
    TIEBitmap* r = nullptr;
    TPictorView v;
    auto b = std::make_unique<TIEBitmap>(21, 21, ie8g);
    b->Fill(0);
    b->ScanLine(10)[18] = 255;
    v.Layers(0)->SetBitmap(std::move(b));
    v.Proc().Rotate(30, ierFast, rtl::clBlack);
    r = v.IEBitmap();
    int nw = 0, nh = 0;
    IERotatedSize(21, 21, 30, nw, nh);
    ASSERT_EQ(r->Width(), nw);
    ASSERT_EQ(r->Height(), nh);
    int best = -1, bx = 0, by = 0;
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            if (r->ScanLine(y)[x] > best) { best = r->ScanLine(y)[x]; bx = x; by = y; }
    const double ex = nw / 2.0 - 0.5 + 8 * std::cos(M_PI / 6), ey = nh / 2.0 - 0.5 - 8 * std::sin(M_PI / 6);
    EXPECT_LE(std::abs(bx - ex), 1.0);
    EXPECT_LE(std::abs(by - ey), 1.0);
    // Bilinear: the mark spreads over its neighbours and loses height; no value goes above it.
    EXPECT_GT(best, 0);
    EXPECT_LT(best, 255);
}

TEST(PictorProcRotate, AnyAngleFormatsAlphaAndUndo) {
    struct Case {
        TIEPixelFormat in, out;
    };
    for (const Case c : {Case{ie24RGB, ie24RGB}, Case{ie8g, ie8g}, Case{ie32RGB, ie32RGB}, Case{ie8p, ie24RGB},
                         Case{ie48RGB, ie24RGB}}) {
        TPictorView v;
        v.Proc().AutoUndo = true;
        v.Proc().UndoLimit = 5;
        auto b = std::make_unique<TIEBitmap>(8, 4, c.in);
        b->Fill(0);
        b->AlphaChannel()->Fill(255);
        v.Layers(0)->SetBitmap(std::move(b));
        v.Proc().Rotate(-20, ierBilinear, rtl::TColor(0x0000FF)); // red background
        TIEBitmap& r = *v.IEBitmap();
        EXPECT_EQ(r.PixelFormat(), c.out) << c.in;
        const TRGB corner = r.GetPixels(0, 0);
        if (c.out == ie8g) {
            EXPECT_GT(corner.r, 0) << "grey of red";
        } else {
            EXPECT_EQ(corner.r, 255) << c.in;
            EXPECT_EQ(corner.b, 0) << c.in;
        }
        ASSERT_TRUE(r.HasAlphaChannel());
        EXPECT_EQ(r.AlphaChannel()->ScanLine(0)[0], 0) << "corners are transparent";
        EXPECT_EQ(r.AlphaChannel()->ScanLine(r.Height() / 2)[r.Width() / 2], 255);
        ASSERT_EQ(v.Proc().UndoCount(), 1);
        EXPECT_EQ(v.Proc().UndoCaptions(0), "Rotate");
    }
    // Nothing to turn, or no angle worth the name: no step.
    TPictorView empty;
    empty.Proc().AutoUndo = true;
    empty.Proc().Rotate(33, ierFast, rtl::clWhite);
    empty.Proc().Rotate(NAN, ierFast, rtl::clWhite);
    EXPECT_EQ(empty.Proc().UndoCount(), 0);
}

TEST(PictorProcRotate, QuarterTurnsThroughTheAnyAngleOverloadStayExact) {
    TPictorView v;
    auto b = std::make_unique<TIEBitmap>(3, 2, ie24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) b->Pixels_ie24RGB(x, y) = TRGB{0, 0, uint8_t(10 * x + y)};
    v.Layers(0)->SetBitmap(std::move(b));
    v.Proc().Rotate(-90, ierBilinear, rtl::clWhite);
    TIEBitmap& r = *v.IEBitmap();
    ASSERT_EQ(r.Width(), 2);
    ASSERT_EQ(r.Height(), 3);
    // Three counter-clockwise turns: old (x, y) -> (H-1-y, x).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(r.GetPixels(1 - y, x).r, 10 * x + y);
}
