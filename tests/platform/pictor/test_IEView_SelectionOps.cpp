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
