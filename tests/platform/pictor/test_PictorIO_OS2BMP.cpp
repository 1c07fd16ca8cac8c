// OS/2 bitmaps: the core header as written, and every kind read back by the Windows bitmap reader.
#include <gtest/gtest.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIOTestSupport.h"
#include "support/TestImages.h"

using namespace pictor;

TEST(PictorIOOS2BMP, CoreHeaderAndPalette) {
    struct Case {
        TIEPixelFormat format;
        unsigned bits, paletteCount;
    };
    // CMYK is expected to be written as 24-bit with no palette.
    const Case cases[] = {{ie1g, 1, 2}, {ie8g, 8, 256}, {ie8p, 8, 256}, {ie24RGB, 24, 0}, {ieCMYK, 24, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelFormatName(c.format));
        TIEBitmap b(5, 3, c.format);
        testimg::FillRandom(b, 11);
        const auto d = io::WriteBMPCore(b);
        // Rows pad to four bytes: at width 5, 1 bit gives 4 bytes and 24 bits gives (120+31)/32*4
        // = 16.
        const uint32_t row = (5 * c.bits + 31) / 32 * 4;
        // Pixels follow the 14-byte file header, the 12-byte core header and 3-byte palette
        // entries, so ie8p gives 794.
        const uint32_t off = 14 + 12 + 3 * c.paletteCount;
        EXPECT_EQ(d[0], 'B');
        EXPECT_EQ(d[1], 'M');
        // Only the low three size bytes are checked; 24-bit gives 26 + 48 = 74.
        EXPECT_EQ(d[2] | d[3] << 8 | d[4] << 16, off + 3 * row);
        EXPECT_EQ(d[10] | d[11] << 8, off);
        // Header size 12 marks the OS/2 core header, with 16-bit width and height fields.
        EXPECT_EQ(d[14], 12);
        EXPECT_EQ(d[18] | d[19] << 8, 5);
        EXPECT_EQ(d[20] | d[21] << 8, 3);
        EXPECT_EQ(d[22], 1);
        EXPECT_EQ(d[24], c.bits);
        ASSERT_EQ(d.size(), off + 3 * row);
        if (c.format == ie8p) {
            // Three-byte entries: blue, green, red.
            const TRGB p = b.GetPalette(7);
            // Entry 7 starts at 26 + 3*7 = 47.
            EXPECT_EQ(d[26 + 21], p.b);
            EXPECT_EQ(d[26 + 22], p.g);
            EXPECT_EQ(d[26 + 23], p.r);
        }
    }
}

TEST(PictorIOOS2BMP, RoundTripsThroughTheBitmapReader) {
    const iotest::TRoundTrip cases[] = {
        {ie1g, false, ie1g, false},       {ie8g, false, ie8g, false},    {ie8p, false, ie8p, false},
        {ie24RGB, false, ie24RGB, false}, {ie24RGB, true, ie24RGB, false}, {ie48RGB, false, ie24RGB, false},
    };
    // Widths 1, 5 and 13 give different amounts of row padding.
    for (int w : {1, 5, 13})
        for (const auto& c : cases)
            iotest::CheckRoundTrip(c, [](const TIEBitmap& b) { return io::WriteBMPCore(b); },
                                   [](const std::vector<uint8_t>& d) { return io::ReadBMP(d.data(), d.size()); }, w, 4);
    // 70000 exceeds the 16-bit width field, so writing must throw.
    TIEBitmap wide(70000, 1, ie1g);
    EXPECT_THROW(io::WriteBMPCore(wide), EIEException);
}
