// Selection operations: colour range, invert, feather through the 8-bit blur, alpha under the mask.
#include <gtest/gtest.h>

#include "platform/pictor/IEView.h"
#include "processing/GaussianBlur.h"

using namespace pictor;

namespace {
std::unique_ptr<TIEBitmap> Row(std::initializer_list<uint8_t> reds) {
    auto b = std::make_unique<TIEBitmap>(int(reds.size()), 1, ie24RGB);
    int x = 0;
    for (uint8_t r : reds) b->Pixels_ie24RGB(x++, 0) = TRGB{10, 10, r};
    return b;
}
} // namespace

TEST(IEViewSelectionOps, SelectColorsReplaceOrAdd) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Row({0, 50, 100, 150, 200}));
    v.SelectColors(TRGB{0, 0, 50}, TRGB{255, 255, 100}, false);
    const int a[5] = {0, 255, 255, 0, 0};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(v.SelectionMask()->GetPixel(x, 0), a[x]) << x;
    v.SelectColors(TRGB{0, 0, 200}, TRGB{255, 255, 200}, true);
    EXPECT_EQ(v.SelectionMask()->GetPixel(4, 0), 255);
    EXPECT_EQ(v.SelectionMask()->GetPixel(1, 0), 255);
    v.SelectColors(TRGB{0, 0, 0}, TRGB{255, 255, 0}, false);
    EXPECT_EQ(v.SelectionMask()->GetPixel(0, 0), 255);
    EXPECT_EQ(v.SelectionMask()->GetPixel(1, 0), 0);
    EXPECT_TRUE(v.Selected());
}

TEST(IEViewSelectionOps, InvertSelection) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Row({0, 0, 0, 0}));
    v.InvertSelection(); // nothing selected: all
    for (int x = 0; x < 4; ++x) EXPECT_EQ(v.SelectionMask()->GetPixel(x, 0), 255);
    v.SelectRect(1, 0, 2, 0);
    v.SelectionMask()->SetPixel(1, 0, 100);
    v.InvertSelection();
    const int e[4] = {255, 155, 0, 255};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(v.SelectionMask()->GetPixel(x, 0), e[x]) << x;
    EXPECT_EQ(v.SelectionMask()->fX1, 0);
    EXPECT_EQ(v.SelectionMask()->fX2, 3);
}

TEST(IEViewSelectionOps, FeatherIsTheEightBitBlurOfTheMask) {
    TPictorView v;
    v.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(20, 12, ie24RGB));
    v.SelectRect(5, 3, 12, 8);
    TIEBitmap expect(20, 12, ie8g);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) expect.ScanLine(y)[x] = uint8_t(v.SelectionMask()->GetPixel(x, y));
    _IEGBlurRect8(expect, 0, 0, 19, 11, 3.0);
    v.MakeSelectionFeather(0); // nothing
    EXPECT_EQ(v.SelectionMask()->GetPixel(4, 3), 0);
    v.MakeSelectionFeather(3.0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(v.SelectionMask()->GetPixel(x, y), expect.ScanLine(y)[x]) << x << "," << y;
    EXPECT_GT(v.SelectionMask()->GetPixel(4, 3), 0);
}

TEST(IEViewSelectionOps, SelectedAreaAlphaWeighsByTheMask) {
    TPictorView v;
    v.Layers(0)->SetBitmap(Row({0, 0, 0, 0}));
    v.SetSelectedAreaAlpha(0); // nothing selected: nothing
    EXPECT_FALSE(v.IEBitmap()->HasAlphaChannel());
    v.SelectRect(1, 0, 3, 0);
    v.SelectionMask()->SetPixel(2, 0, 100);
    v.SelectionMask()->SetPixel(3, 0, 1);
    v.IEBitmap()->AlphaChannel()->ScanLine(0)[3] = 200;
    v.SetSelectedAreaAlpha(40);
    const uint8_t* a = v.IEBitmap()->AlphaChannel()->ScanLine(0);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[1], 40);
    EXPECT_EQ(a[2], (100 * 40 + 155 * 255) / 255);
    EXPECT_EQ(a[3], (1 * 40 + 254 * 200) / 255);
}

namespace {
int64_t Area(const std::vector<rtl::TRect>& bands) {
    int64_t a = 0;
    for (const rtl::TRect& r : bands) a += int64_t(r.Width()) * r.Height();
    return a;
}
// Every corner point of the runs lies inside a band, at least margin pixels from its edges.
bool Covers(const std::vector<rtl::TRect>& bands, const std::vector<std::vector<TPoint>>& runs, int margin, int w, int h) {
    for (const auto& run : runs)
        for (size_t i = 0; i + 1 < run.size(); ++i) {
            // Every pixel of the step between two points.
            const int dx = (run[i + 1].x > run[i].x) - (run[i + 1].x < run[i].x);
            const int dy = (run[i + 1].y > run[i].y) - (run[i + 1].y < run[i].y);
            for (TPoint p = run[i];; p.x += dx, p.y += dy) {
                for (int oy = -margin; oy <= margin; ++oy)
                    for (int ox = -margin; ox <= margin; ++ox) {
                        const int x = p.x + ox, y = p.y + oy;
                        if (x < 0 || y < 0 || x >= w || y >= h) continue;
                        bool in = false;
                        for (const rtl::TRect& r : bands) in = in || (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom);
                        if (!in) return false;
                    }
                if (p == run[i + 1]) break;
            }
        }
    return true;
}
} // namespace

// An ants step repaints bands along the outline: their area follows its length, not the size of
// what it encloses, and every pixel the line may touch is inside them.
TEST(IEViewSelectionOps, OutlineBandsFollowTheOutlinesLength) {
    const int w = 1300, h = 930, m = 2;
    struct Case { const char* name; std::vector<std::vector<TPoint>> runs; int64_t length; };
    std::vector<TPoint> stairs;
    for (int i = 0; i < 300; ++i) {
        stairs.push_back({100 + i, 100 + i});
        stairs.push_back({101 + i, 100 + i});
    }
    const Case cases[] = {
        {"small rectangle", {{{10, 10}, {60, 10}, {60, 40}, {10, 40}, {10, 10}}}, 160},
        {"large rectangle", {{{5, 5}, {1290, 5}, {1290, 920}, {5, 920}, {5, 5}}}, 2 * (1285 + 915)},
        {"staircase", {stairs}, 600},
        {"two runs, one past the client's edge", {{{-50, 100}, {200, 100}, {200, 2000}}, {{700, 700}, {720, 700}}}, 250 + 830 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<rtl::TRect> bands = IEOutlineBands(c.runs, w, h, m);
        ASSERT_FALSE(bands.empty());
        EXPECT_TRUE(Covers(bands, c.runs, m, w, h));
        // At most a band of the thin side plus margins along the length (and the margins' ends).
        EXPECT_LE(Area(bands), (c.length + 8 * (IEAntBandThin + 2 * m + 1)) * (IEAntBandThin + 2 * m + 1));
        for (const rtl::TRect& r : bands) {
            EXPECT_GE(r.Left, 0);
            EXPECT_GE(r.Top, 0);
            EXPECT_LE(r.Right, w);
            EXPECT_LE(r.Bottom, h);
        }
    }
    // A straight edge costs a band of its own width only, whatever it encloses.
    EXPECT_EQ(Area(IEOutlineBands({{{100, 100}, {900, 100}}}, w, h, m)), int64_t(801 + 2 * m) * (2 * m + 1));
    // Out of sight: nothing; no client: nothing.
    EXPECT_TRUE(IEOutlineBands({{{-100, -100}, {-10, -100}}}, w, h, m).empty());
    EXPECT_TRUE(IEOutlineBands({{{1, 1}, {5, 1}}}, 0, 0, m).empty());
    // An outline that would take more than half the client in bands repaints the client once.
    std::vector<TPoint> zigzag;
    for (int x = 0; x < w; x += 30) {
        zigzag.push_back({x, 0});
        zigzag.push_back({x, h - 1});
        zigzag.push_back({x + 15, h - 1});
        zigzag.push_back({x + 15, 0});
    }
    EXPECT_EQ(IEOutlineBands({zigzag}, w, h, m), (std::vector<rtl::TRect>{rtl::Rect(0, 0, w, h)}));
}
