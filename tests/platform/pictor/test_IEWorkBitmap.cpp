// The working raster: zero-filled 8-bit and float forms, [row][col] addressing, replacement.
#include <gtest/gtest.h>

#include "platform/pictor/IEWorkBitmap.h"
#include "platform/pictor/IETypes.h"

using namespace pictor;

// A 5 x 3 raster starts as all-zero bytes, and indexing takes the row first, so m[2][4] is the
// last pixel of the bottom row.
TEST(IEWorkBitmap, EightBitIsZeroFilledAndAddressedRowThenColumn) {
    TIEWorkBitmap m(5, 3);
    EXPECT_EQ(m.Width(), 5);
    EXPECT_EQ(m.Height(), 3);
    EXPECT_EQ(m.Pixel(), TIEWorkPixel::Byte);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(m[r][c], 0);
    m[2][4] = 7;
    m[1][0] = 9;
    // Rows are packed: row r starts width bytes after row r - 1.
    EXPECT_EQ(&m[1][0] - &m[0][0], 5);
    EXPECT_EQ(m[2][4], 7);
    // The flat offset is row times width plus column, 2 * 5 + 4 = 14, which is the same cell as
    // m[2][4].
    EXPECT_EQ((&m[0][0])[2 * 5 + 4], 7);
    m.Clear();
    EXPECT_EQ(m[2][4], 0);
    EXPECT_EQ(m[1][0], 0);
}

TEST(IEWorkBitmap, FloatRowsHoldSinglePrecision) {
    TIEWorkBitmap m(4, 2, TIEWorkPixel::Float);
    EXPECT_EQ(m.BytesPerPixel(), 4u);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.FRow(r)[c], 0.0f);
    m.FRow(1)[3] = 0.1f;
    EXPECT_EQ(m.FRow(1)[3], 0.1f);
    // Float rows are packed too: one row is four floats, or 16 bytes, after the last.
    EXPECT_EQ(m.FRow(1) - m.FRow(0), 4);
    const TIEWorkBitmap& c = m;
    EXPECT_EQ(c.FRow(1)[3], 0.1f);
}

TEST(IEWorkBitmap, AllocateReplacesAndMovesHandOver) {
    TIEWorkBitmap m(3, 3);
    m[1][1] = 5;
    // Allocate drops the old 3 x 3 bytes and gives a zero-filled 6 x 2 float raster.
    m.Allocate(6, 2, TIEWorkPixel::Float);
    EXPECT_EQ(m.Width(), 6);
    EXPECT_EQ(m.Pixel(), TIEWorkPixel::Float);
    EXPECT_EQ(m.FRow(1)[5], 0.0f);
    TIEWorkBitmap n = std::move(m);
    EXPECT_EQ(n.Width(), 6);
    n.FRow(0)[0] = 2.5f;
    m = std::move(n);
    EXPECT_EQ(m.FRow(0)[0], 2.5f);
}

TEST(IEWorkBitmap, EmptyAndInvalidSizes) {
    TIEWorkBitmap e;
    EXPECT_TRUE(e.IsEmpty());
    e.Clear();
    // A zero width counts as empty, and Clear must still work on it as on a default raster.
    TIEWorkBitmap z(0, 7);
    EXPECT_TRUE(z.IsEmpty());
    z.Clear();
    EXPECT_THROW(TIEWorkBitmap(-1, 3), rtl::ERangeError);
    TIEWorkBitmap keep(2, 2);
    keep[0][1] = 3;
    // A refused size throws before anything is replaced, so the 2 x 2 content and its values stay.
    EXPECT_THROW(keep.Allocate(3, -2), rtl::ERangeError);
    EXPECT_EQ(keep.Width(), 2);
    EXPECT_EQ(keep[0][1], 3);
}
