/*
 * Checks LutProcess, which maps a source bitmap through per-channel 256-entry tables into a
 * destination under a channel set. Also checks that copies of TgmToneLut share their tables. A
 * missing or short table needed by the set raises a range error before the destination changes.
 * ThreeTables supplies three distinct tables, and Reference restates the per-pixel rule that every
 * result is compared with.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/gr32/GR32.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"
#include "tonvale/levels/gmToneLut.h"

using namespace tonvale;
using gr32::TBitmap32;
using gr32::TColor32;

namespace {

TgmToneLut ThreeTables() {
    TgmToneLut lut;
    // The tables sit behind a shared pointer, so a copy of lut refers to the same tables.
    lut.LUTs = std::make_shared<TgmLutTables>(3, std::vector<uint8_t>(256));
    lut.NChannels = 3;
    for (int v = 0; v < 256; ++v) {
        lut.Table(0)[v] = static_cast<uint8_t>(255 - v);
        lut.Table(1)[v] = static_cast<uint8_t>(v / 2);
        // The cast wraps modulo 256, so v = 40 gives 280 -> 24.
        lut.Table(2)[v] = static_cast<uint8_t>(v * 7);
    }
    return lut;
}

void FillNoise(TBitmap32& bmp, uint32_t seed) {
    testimg::Rng rng(seed);
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) bmp.SetPixel(x, y, rng.Next());
}

// The rule written out per pixel.
TColor32 Reference(const TgmToneLut& lut, TColor32 p, TgmChannelSet set) {
    uint8_t r = gr32::RedComponent(p), g = gr32::GreenComponent(p), b = gr32::BlueComponent(p);
    // Grayscale overrides the colour members: blue goes through table 2 and fills all three
    // channels. Alpha is always kept, and csAlpha changes nothing.
    if (set.Contains(csGrayscale)) {
        const uint8_t grey = (*lut.LUTs)[2][b];
        r = g = b = grey;
    } else {
        if (set.Contains(csRed)) r = (*lut.LUTs)[0][r];
        if (set.Contains(csGreen)) g = (*lut.LUTs)[1][g];
        if (set.Contains(csBlue)) b = (*lut.LUTs)[2][b];
    }
    return gr32::Color32(r, g, b, gr32::AlphaComponent(p));
}

TEST(ToneLut, EveryChannelSetMatchesThePerPixelRule) {
    const TgmToneLut lut = ThreeTables();
    const TgmChannelSet sets[] = {
        {}, {csRed}, {csGreen}, {csBlue}, {csRed, csGreen}, {csGreen, csBlue}, {csRed, csBlue},
        {csRed, csGreen, csBlue}, {csGrayscale}, {csGrayscale, csRed, csAlpha}, {csAlpha}, {csRed, csAlpha},
    };
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {13, 9}};
    for (const auto& size : sizes) {
        TBitmap32 src(size[0], size[1]);
        FillNoise(src, 99u + size[0]);
        for (const TgmChannelSet set : sets) {
            // Starting the destination at 3 x 3 shows that LutProcess resizes it to the source.
            TBitmap32 dst(3, 3);
            LutProcess(lut, src, dst, set);
            ASSERT_EQ(dst.Width(), src.Width());
            ASSERT_EQ(dst.Height(), src.Height());
            for (int y = 0; y < src.Height(); ++y)
                for (int x = 0; x < src.Width(); ++x)
                    ASSERT_EQ(dst.Pixel(x, y), Reference(lut, src.Pixel(x, y), set)) << x << "," << y;
        }
    }
    // In place, and a 0 x 0 source empties the destination.
    TBitmap32 bmp(5, 4);
    FillNoise(bmp, 5);
    TBitmap32 copy;
    copy.Assign(bmp);
    // Source and destination are the same bitmap here.
    LutProcess(lut, bmp, bmp, {csRed});
    EXPECT_EQ(bmp.Pixel(3, 2), Reference(lut, copy.Pixel(3, 2), {csRed}));
    TBitmap32 empty;
    LutProcess(lut, empty, bmp, {csRed});
    EXPECT_TRUE(bmp.Empty());
}

TEST(ToneLut, CopiesShareTheirTablesAndInitRemovesThem) {
    TgmToneLut a = ThreeTables();
    // Writing through b's table 1 shows in a. LutInit then clears b's tables and channel count,
    // while a still holds 3 tables.
    TgmToneLut b = a;
    b.Table(1)[10] = 99;
    EXPECT_EQ(a.Table(1)[10], 99);
    LutInit(b);
    EXPECT_EQ(b.TableCount(), 0);
    EXPECT_EQ(b.NChannels, 0);
    EXPECT_EQ(a.TableCount(), 3);
}

TEST(ToneLut, MissingOrShortTablesRaiseBeforeTheDestinationIsTouched) {
    TgmToneLut two = ThreeTables();
    two.LUTs->pop_back();
    TgmToneLut shortTable = ThreeTables();
    shortTable.LUTs->at(0).resize(255);
    TgmToneLut none;
    TBitmap32 src(4, 4);
    FillNoise(src, 3);
    // two lacks table 2, shortTable's table 0 has 255 entries, and none has no tables at all.
    const struct { const char* what; TgmToneLut lut; TgmChannelSet set; } cases[] = {
        {"blue without table 2", two, {csBlue}},
        {"grey without table 2", two, {csGrayscale}},
        {"red from a 255-entry table", shortTable, {csRed, csGreen}},
        {"no tables", none, {csGreen}},
    };
    for (const auto& c : cases) {
        TBitmap32 dst(2, 3);
        dst.Clear(0x11223344u);
        EXPECT_THROW(LutProcess(c.lut, src, dst, c.set), rtl::ERangeError) << c.what;
        // The destination keeps its 2 x 3 size and its cleared colour, so the tables are checked
        // before it is resized or written.
        EXPECT_EQ(dst.Width(), 2) << c.what;
        EXPECT_EQ(dst.Pixel(1, 2), 0x11223344u) << c.what;
    }
    // Sets that need no missing table still run.
    TBitmap32 dst;
    EXPECT_NO_THROW(LutProcess(two, src, dst, {csRed, csGreen}));
    EXPECT_NO_THROW(LutProcess(shortTable, src, dst, {csGreen}));
    // With no table at all, an alpha-only set copies the source's pixels unchanged.
    EXPECT_NO_THROW(LutProcess(none, src, dst, {csAlpha}));
    EXPECT_EQ(dst.Pixel(2, 2), src.Pixel(2, 2));
    // Table indexes outside the tables present raise the range error.
    EXPECT_THROW(two.Table(2), rtl::ERangeError);
    EXPECT_THROW(two.Table(-1), rtl::ERangeError);
    EXPECT_THROW(none.Table(0), rtl::ERangeError);
}

} // namespace
