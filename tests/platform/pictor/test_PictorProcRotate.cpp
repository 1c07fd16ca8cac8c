// Rotation in quarter turns: direction, exactness, alpha, display size and ignored angles.
#include <gtest/gtest.h>

#include "platform/pictor/IEView.h"
#include "processing/PictorProc.h"

using namespace pictor;

TEST(PictorProcRotate, QuarterTurnsCounterClockwise) {
    struct Case {
        double angle;
        int turns; // counter-clockwise quarter turns; -1 = unchanged
    };
    const Case cases[] = {{90, 1}, {-270, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}, {360, -1}, {45, -1}, {0, -1}};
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
