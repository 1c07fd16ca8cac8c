// The plain stretch: whole source into whole destination, nearest neighbour.
#include <gtest/gtest.h>

#include "platform/pictor/IEBmpStretch.h"
#include "support/TestImages.h"

using namespace pictor;

TEST(IEBmpStretch, SameSizeCopiesAndWholeFactorsRepeatPixels) {
    // The same checks run for each of the three pixel formats.
    for (TIEPixelFormat f : {ie24RGB, ie8g, ie1g}) {
        auto src = testimg::Noise(7, 5, f, 4);
        TIEBitmap same(7, 5, f);
        _IEBmpStretchEx(*src, same);
        EXPECT_EQ("", testimg::CompareBitmaps(same, *src, false)) << PixelFormatName(f);

        // Widths 7 to 21 and heights 5 to 10 give whole factors 3 and 2, so each source pixel
        // fills a 3x2 block: destination (20,9) must equal source (6,4).
        TIEBitmap big(21, 10, f);
        _IEBmpStretchEx(*src, big);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 21; ++x)
                ASSERT_EQ(big.GetPixels(x, y), src->GetPixels(x / 3, y / 2)) << PixelFormatName(f) << " " << x << "," << y;
    }
}

TEST(IEBmpStretch, ShrinkingPicksOnePixelOfEachBlock) {
    auto src = testimg::Noise(8, 6, ie24RGB, 5);
    TIEBitmap small(4, 3, ie24RGB);
    _IEBmpStretchEx(*src, small);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Halving 8x6 to 4x3 maps each destination pixel onto a 2x2 source block, and the test
            // accepts any pixel of that block rather than a fixed corner.
            const TRGB p = small.Pixels_ie24RGB(x, y);
            bool found = false;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) found = found || p == src->Pixels_ie24RGB(2 * x + i, 2 * y + j);
            EXPECT_TRUE(found) << x << "," << y;
        }
}

TEST(IEBmpStretch, EmptyBitmapsChangeNothing) {
    // An empty source must leave the destination's fill of 9 in place, and an empty destination
    // must stay empty.
    TIEBitmap empty, dst(3, 3, ie8g);
    dst.Fill(9);
    _IEBmpStretchEx(empty, dst);
    EXPECT_EQ(dst.ScanLine(2)[2], 9);
    auto src = testimg::Noise(3, 3, ie8g, 1);
    TIEBitmap none;
    _IEBmpStretchEx(*src, none);
    EXPECT_TRUE(none.IsEmpty());
}
