/*
 * Checks the tone colour bar's 256-entry ramp for each channel and its painting into a 32-bit
 * bitmap. Painting changes only the colour of each pixel and keeps its alpha. A half-process flag,
 * set by the first horizontal paint, limits later horizontal paints to the upper rows. FillMarked
 * gives every pixel its own alpha and the colour 0x123456, so any pixel a paint skips can be told
 * apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gr32/GR32.h"
#include "platform/rtl/SysUtils.h"
#include "tonvale/levels/gmToneColorBar.h"

using namespace tonvale;
using gr32::Color32;
using gr32::TBitmap32;
using gr32::TColor32;

namespace {

// A bitmap with a distinct alpha per pixel and colour 0x123456, to see what a paint keeps.
void FillMarked(TBitmap32& bmp, int w, int h) {
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, (TColor32(static_cast<uint8_t>(x * 7 + y)) << 24) | 0x123456u);
}

// Channels 1, 2 and 3 give red, green and blue ramps; 0, 4, 5 and -3 all give the grey ramp. Entry
// i puts i into each byte that top has set, so channel 2 at i = 200 gives 0x00C800.
TEST(ToneColorBar, RampsOfEachChannel) {
    const struct { int channel; TColor32 top; } cases[] = {
        {0, 0xFFFFFF}, {1, 0xFF0000}, {2, 0x00FF00}, {3, 0x0000FF}, {4, 0xFFFFFF}, {5, 0xFFFFFF}, {-3, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        TgmToneColorBar bar;
        bar.SetChannel(c.channel);
        EXPECT_EQ(bar.Channel(), c.channel);
        for (int i = 0; i < 256; ++i) {
            const TColor32 expected = (c.top & 0xFF0000 ? TColor32(i) << 16 : 0) | (c.top & 0x00FF00 ? TColor32(i) << 8 : 0) |
                                      (c.top & 0x0000FF ? TColor32(i) : 0);
            ASSERT_EQ(bar.Entry(i), expected) << c.channel << " " << i;
        }
    }
    // A bar whose channel was never set starts horizontal, with the flag clear and its entries 0.
    TgmToneColorBar fresh;
    EXPECT_FALSE(fresh.IsHalfProcess());
    EXPECT_EQ(fresh.Orientation(), GTK_ORIENTATION_HORIZONTAL);
    EXPECT_EQ(fresh.Entry(200), 0u);
}

TEST(ToneColorBar, HorizontalPaintsAllRowsFirstThenTheUpperHalf) {
    TgmToneColorBar bar;
    bar.SetChannel(1);
    TBitmap32 bmp;
    FillMarked(bmp, 100, 12);
    bar.tone_color_bar_expose(bmp);
    EXPECT_TRUE(bar.IsHalfProcess());
    // Column x of a 100-wide bar shows entry x * 256 / 100 on every row, so x = 50 shows 128.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(bmp.Pixel(x, y), (TColor32(static_cast<uint8_t>(x * 7 + y)) << 24) | (TColor32(x * 256 / 100) << 16));
    // Second paint with another ramp: rows 0 to 5 only.
    bar.SetChannel(3);
    bar.tone_color_bar_expose(bmp);
    for (int y = 0; y < 12; ++y) {
        // With the flag set, the blue repaint covers only rows 0 to 5 (12 / 2). Rows 6 to 11 keep
        // the red 128 from the first paint.
        const TColor32 rgb = y < 6 ? TColor32(50 * 256 / 100) : TColor32(50 * 256 / 100) << 16;
        EXPECT_EQ(bmp.Pixel(50, y) & 0xFFFFFFu, rgb) << y;
    }
    // A caller clearing the flag gets a full paint again; a 1-row bar paints no row when halved.
    bar.SetIsHalfProcess(false);
    bar.tone_color_bar_expose(bmp);
    EXPECT_EQ(bmp.Pixel(50, 11) & 0xFFFFFFu, TColor32(128));
    TBitmap32 one;
    FillMarked(one, 4, 1);
    // A 1-row bitmap halves to 0 rows, so the marked colour 0x123456 survives.
    bar.tone_color_bar_expose(one);
    EXPECT_EQ(one.Pixel(3, 0) & 0xFFFFFFu, 0x123456u);
}

TEST(ToneColorBar, VerticalPutsTheBrightestEntryOnTopAndIgnoresTheFlag) {
    TgmToneColorBar bar;
    bar.SetChannel(2);
    bar.SetOrientation(GTK_ORIENTATION_VERTICAL);
    bar.SetIsHalfProcess(true);
    TBitmap32 bmp;
    FillMarked(bmp, 3, 512);
    bar.tone_color_bar_expose(bmp);
    EXPECT_TRUE(bar.IsHalfProcess());
    // Row y of 512 rows shows entry 255 - y / 2: rows 0 and 1 get 255 and row 511 gets 0. The set
    // flag neither halves the rows nor gets cleared.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 3; ++x)
            ASSERT_EQ(bmp.Pixel(x, y), (TColor32(static_cast<uint8_t>(x * 7 + y)) << 24) | (TColor32(255 - y / 2) << 8)) << y;
    bar.SetIsHalfProcess(false);
    bar.tone_color_bar_expose(bmp);
    EXPECT_FALSE(bar.IsHalfProcess());
}

TEST(ToneColorBar, SetBuffersAndShortArrays) {
    TgmToneColorBar bar;
    const std::vector<uint8_t> red(256, 0), green(256, 128), blue(300, 255);
    // Entry i takes red[i], green[i] and blue[i]. The 300-element blue array raises no error, and
    // its first 256 values are used.
    bar.tone_color_bar_set_buffers(red, green, blue);
    TBitmap32 bmp;
    FillMarked(bmp, 17, 5);
    bar.tone_color_bar_expose(bmp);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(bmp.Pixel(x, y), (TColor32(static_cast<uint8_t>(x * 7 + y)) << 24) | Color32(0, 128, 255, 0));
    // A 10-element green array: entries 0 to 9 are written, then the range error; 10 on unchanged.
    const std::vector<uint8_t> ones(256, 1), shortGreen(10, 9);
    // Entries 0 to 9 are written before the range error and are not undone. Entry 10 keeps its
    // earlier value.
    EXPECT_THROW(bar.tone_color_bar_set_buffers(ones, shortGreen, ones), rtl::ERangeError);
    EXPECT_EQ(bar.Entry(9), Color32(1, 9, 1, 0));
    EXPECT_EQ(bar.Entry(10), Color32(0, 128, 255, 0));
    // Nothing happens on a bitmap with a side below 1.
    TBitmap32 empty(0, 7);
    bar.SetIsHalfProcess(false);
    // With a zero side, the paint returns before setting the flag.
    bar.tone_color_bar_expose(empty);
    EXPECT_FALSE(bar.IsHalfProcess());
    EXPECT_THROW(bar.Entry(256), rtl::ERangeError);
}

} // namespace
