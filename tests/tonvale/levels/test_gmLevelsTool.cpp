#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/gr32/GR32.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Graphics.h"
#include "support/TestImages.h"
#include "tonvale/levels/gmLevelsTool.h"
#include "tonvale/levels/gmToneHistogram.h"

using namespace tonvale;
using gr32::Color32;
using gr32::TBitmap32;
using gr32::TColor32;

namespace {

void FillNoise(TBitmap32& bmp, int w, int h, uint32_t seed) {
    bmp.SetSize(w, h);
    testimg::Rng rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, rng.Next());
}

std::vector<uint8_t> Table(const TgmLevelsTool& tool, int t) { return tool.LUT().Table(t); }

TEST(LevelsTool, NewToolMapsItsOwnCopyUnchanged) {
    TBitmap32 src;
    FillNoise(src, 13, 7, 3);
    TgmLevelsTool tool(src);
    src.SetPixel(0, 0, 0x01020304u); // later changes of the source do not reach the tool
    EXPECT_EQ(tool.LUT().TableCount(), 0);
    EXPECT_TRUE(tool.IsColored());
    EXPECT_EQ(tool.Channel(), 0);
    EXPECT_EQ(tool.ActivePicker(), lapNone);
    EXPECT_EQ(tool.ActiveSlider(), 0);
    EXPECT_EQ(tool.DataErrorType(), ldetNone);
    EXPECT_EQ(tool.OutputMsg(), "");
    TBitmap32 dst(2, 2);
    tool.Map(dst, {csRed, csGreen, csBlue});
    ASSERT_EQ(dst.Width(), 13);
    ASSERT_EQ(dst.Height(), 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(dst.Pixel(x, y), tool.SourceBitmap()->Pixel(x, y));
    EXPECT_NE(dst.Pixel(0, 0), 0x01020304u);
    EXPECT_EQ(tool.LUT().TableCount(), 3);
    EXPECT_EQ(tool.LUT().NChannels, 3);
}

TEST(LevelsTool, TablesFollowTheLevelsAtEachMapping) {
    TBitmap32 src(256, 1);
    for (int x = 0; x < 256; ++x) src.SetPixel(x, 0, Color32(x, x, x, static_cast<uint8_t>(255 - x)));
    TgmLevelsTool tool(src);
    TBitmap32 dst;
    // Threshold on red: equal input levels 100.
    tool.SetChannel(1);
    tool.SetLevelsLowInput(100);
    tool.SetLevelsHighInput(100);
    // Inversion on green.
    tool.SetChannel(2);
    tool.SetLevelsLowOutput(255);
    tool.SetLevelsHighOutput(0);
    tool.Map(dst, {csRed, csGreen, csBlue});
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(Table(tool, 0)[v], v <= 100 ? 0 : 255) << v;
        EXPECT_EQ(Table(tool, 1)[v], 255 - v) << v;
        EXPECT_EQ(Table(tool, 2)[v], v) << v;
        EXPECT_EQ(dst.Pixel(v, 0), Color32(v <= 100 ? 0 : 255, 255 - v, v, static_cast<uint8_t>(255 - v)));
    }
    // The value channel on top of the colour channels: gamma 2 at 64 -> 128 for blue.
    tool.SetChannel(0);
    tool.SetLevelsGamma(2.0);
    EXPECT_EQ(tool.Levels()->GetGamma(0), 2.0);
    tool.Map(dst, {csBlue});
    EXPECT_EQ(Table(tool, 2)[64], 128);
    EXPECT_EQ(dst.Pixel(64, 0), Color32(64, 64, 128, 191));
    // A NaN from the levels formula gives table entries of 0.
    tool.Levels()->SetGamma(1, std::numeric_limits<double>::quiet_NaN());
    tool.LUTSetup(3);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(Table(tool, 0)[v], 0) << v;
    tool.Levels()->SetGamma(1, 1.0);
    tool.LUTSetup(3);
    // A copy of the record keeps the tables it had when the next LUTSetup makes new ones.
    const TgmToneLut before = tool.LUT();
    tool.Reset();
    tool.LUTSetup(3);
    EXPECT_EQ((*before.LUTs)[2][64], 128);
    EXPECT_EQ(Table(tool, 2)[64], 64);
}

TEST(LevelsTool, ColorPickedAndReset) {
    TBitmap32 src(1, 1);
    TgmLevelsTool tool(src);
    TgmLevels* l = tool.Levels();
    // lapNone changes nothing.
    tool.ColorPicked(0xFFFF0000u);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(l->GetHighInput(c), 255);
        EXPECT_EQ(l->GetLowInput(c), 0);
    }
    // White on pure red: value back to 255, red 255, green and blue 0. Black: value back to 0,
    // each colour's low input its own component.
    const struct { TgmLevelsActivePicker picker; TColor32 colour; bool high; int expected[4]; } picks[] = {
        {lapWhite, 0xFFFF0000u, true, {255, 255, 0, 0}},
        {lapBlack, Color32(10, 20, 30), false, {0, 10, 20, 30}},
    };
    for (const auto& p : picks) {
        TgmLevelsTool picked(src);
        TgmLevels& levels = *picked.Levels();
        p.high ? levels.SetHighInput(0, 99) : levels.SetLowInput(0, 99);
        picked.SetActivePicker(p.picker);
        picked.ColorPicked(p.colour);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(p.high ? levels.GetHighInput(c) : levels.GetLowInput(c), p.expected[c]) << p.picker << " " << c;
    }
    // Grey: value gamma back to 1.0.
    l->SetGamma(0, 3.0);
    tool.SetActivePicker(lapGray);
    tool.ColorPicked(Color32(128, 128, 128));
    EXPECT_EQ(l->GetGamma(0), 1.0);
    // Reset brings every channel back, not only the current one.
    l->SetHighInput(1, 7);
    l->SetLowInput(0, 9);
    tool.SetChannel(1);
    tool.Reset();
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(l->GetGamma(c), 1.0);
        EXPECT_EQ(l->GetLowInput(c), 0);
        EXPECT_EQ(l->GetHighInput(c), 255);
    }
    // LevelsChannelReset resets the current channel only; LevelsStretch uses the colour mode.
    l->SetLowInput(0, 5);
    l->SetLowInput(1, 5);
    tool.LevelsChannelReset();
    EXPECT_EQ(l->GetLowInput(1), 0);
    EXPECT_EQ(l->GetLowInput(0), 5);
    TgmToneHistogram hist;
    hist.tone_histogram_calculate(&src);
    tool.LevelsStretch(&hist);
    EXPECT_EQ(l->GetLowInput(0), 0) << "colour mode resets the value channel";
}

// The bar bitmap: opaque grey 0x40 so every drawn pixel is told apart, alpha 0x7F to see it kept.
constexpr TColor32 BarBackground = 0x7F404040u;

TEST(LevelsTool, InputTrianglePositions) {
    struct Case {
        const char* what;
        int barWidth, border, low, high;
        double gamma;
        int p0, p1, p2;
    };
    const Case cases[] = {
        // w = 308: 308 x 255 / 256 = 306.8 -> 307 + 3; mid 156.5 -> 156 (half to even).
        {"midway", 314, 3, 0, 255, 1.0, 3, 156, 310},
        {"gamma 10 on black", 314, 3, 0, 255, 10.0, 3, 3, 310},
        {"gamma 0.1 on white", 314, 3, 0, 255, 0.1, 3, 310, 310},
        {"gamma 0: t = 1", 314, 3, 0, 255, 0.0, 3, 310, 310},
        // w = 128: low 5 -> 2.5 -> 2, high 7 -> 3.5 -> 4; mid 3 + 0.
        {"ties to even", 128, 0, 5, 7, 1.0, 2, 3, 4},
        {"reversed", 256, 0, 200, 100, 1.0, 200, 150, 100},
    };
    for (const Case& c : cases) {
        TBitmap32 src(1, 1);
        TgmLevelsTool tool(src);
        tool.SetLevelsLowInput(c.low);
        tool.SetLevelsHighInput(c.high);
        tool.SetLevelsGamma(c.gamma);
        TBitmap32 bar(c.barWidth, 25);
        bar.Clear(BarBackground);
        tool.LevelsInputAreaExpose(*bar.Canvas(), c.border);
        EXPECT_EQ(tool.GetSliderPos(0), c.p0) << c.what;
        EXPECT_EQ(tool.GetSliderPos(1), c.p1) << c.what;
        EXPECT_EQ(tool.GetSliderPos(2), c.p2) << c.what;
    }
}

// The triangle's picture, row 12 at the top: '#' black, 'o' the triangle's colour, '.' untouched.
std::vector<std::string> TrianglePicture(const TBitmap32& bar, int x, TColor32 colour) {
    std::vector<std::string> rows;
    for (int y = 10; y <= 21; ++y) {
        std::string row;
        for (int px = x - 5; px <= x + 5; ++px) {
            const TColor32 p = bar.Pixel(px, y);
            EXPECT_EQ(gr32::AlphaComponent(p), 0x7F) << "the canvas keeps alpha";
            const TColor32 rgb = p & 0xFFFFFFu;
            row += rgb == 0 ? '#' : rgb == (colour & 0xFFFFFFu) ? 'o' : rgb == 0x404040u ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(LevelsTool, OutputTrianglesAndTheirPixels) {
    TBitmap32 src(1, 1);
    TgmLevelsTool tool(src);
    tool.SetLevelsLowOutput(64);
    tool.SetLevelsHighOutput(192);
    TBitmap32 bar(266, 25);
    bar.Clear(BarBackground);
    tool.LevelsOutputAreaExpose(*bar.Canvas(), 5); // w = 256: positions 64 + 5 and 192 + 5
    EXPECT_EQ(tool.GetSliderPos(3), 69);
    EXPECT_EQ(tool.GetSliderPos(4), 197);
    // Fill row i (row 12 + i) runs from x - i div 2 to x + i div 2 with its last pixel left out,
    // so rows 12 and 13 get no fill; the black outline (x, 12) to (x -+ 3, 19) covers the fill's
    // edges and the base (x - 3, 19) to (x + 4, 19) leaves out (x + 4, 19).
    const std::vector<std::string> white = {
        "...........",
        "...........",
        ".....#.....",
        ".....#.....",
        "....#o#....",
        "....#o#....",
        "...#ooo#...",
        "...#ooo#...",
        "..#ooooo#..",
        "..#######..",
        "...........",
        "...........",
    };
    EXPECT_EQ(TrianglePicture(bar, 197, 0xFFFFFF), white);
    std::vector<std::string> black = white;
    for (auto& row : black)
        for (char& ch : row)
            if (ch == 'o') ch = '#';
    EXPECT_EQ(TrianglePicture(bar, 69, 0x000000), black);
    // Nothing outside rows 12 to 19 or far from the two positions.
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 266; ++x)
            if (y < 12 || y > 19 || (std::abs(x - 69) > 4 && std::abs(x - 197) > 4)) {
                ASSERT_EQ(bar.Pixel(x, y), BarBackground) << x << "," << y;
            }
}

TEST(LevelsTool, AssignCopiesLevelsTablesAndChannelOnly) {
    TBitmap32 a, b;
    FillNoise(a, 3, 3, 1);
    FillNoise(b, 5, 5, 2);
    TgmLevelsTool from(a), to(b);
    from.Levels()->SetGamma(3, 0.5);
    from.Levels()->SetLowInput(1, 12);
    from.Levels()->SetHighOutput(4, 77);
    from.Levels()->CalculateTransfers();
    from.Map(a, {csRed});
    from.LUT().Table(0)[7] = 201; // bytes of the tables themselves, not rebuilt from the levels
    from.SetSliderPos(2, 123);
    from.SetChannel(3);
    from.SetActivePicker(lapWhite);
    from.SetActiveSlider(4);
    const TgmToneLut copyOfTo = to.LUT();
    to.Assign(&from);
    EXPECT_EQ(to.Levels()->GetGamma(3), 0.5);
    EXPECT_EQ(to.Levels()->GetLowInput(1), 12);
    EXPECT_EQ(to.Levels()->GetHighOutput(4), 77);
    EXPECT_EQ(to.Levels()->FInput, from.Levels()->FInput);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(Table(to, t), Table(from, t)) << t;
    EXPECT_EQ(to.GetSliderPos(2), 123);
    EXPECT_EQ(to.Channel(), 3);
    EXPECT_EQ(to.ActivePicker(), lapNone);
    EXPECT_EQ(to.ActiveSlider(), 0);
    EXPECT_EQ(to.SourceBitmap()->Width(), 5);
    EXPECT_EQ(copyOfTo.TableCount(), 0);
    to.Assign(nullptr);
    EXPECT_EQ(to.Channel(), 3);
}

TEST(LevelsTool, SliderPositionsOutsideTheFive) {
    TBitmap32 src(1, 1);
    TgmLevelsTool tool(src);
    tool.SetSliderPos(5, 9);
    tool.SetSliderPos(-1, 9);
    EXPECT_EQ(tool.GetSliderPos(5), 0);
    EXPECT_EQ(tool.GetSliderPos(-1), 0);
    tool.SetSliderPos(4, 9);
    EXPECT_EQ(tool.GetSliderPos(4), 9);
    // The level properties of a channel outside 0 to 4 read 0 (gamma 1.0) and write nothing.
    tool.SetChannel(9);
    tool.SetLevelsLowInput(5);
    EXPECT_EQ(tool.LevelsLowInput(), 0);
    EXPECT_EQ(tool.LevelsGamma(), 1.0);
}

TEST(LevelsTool, EveryBadIndexRaisesRangeError) {
    TBitmap32 src(2, 2);
    TgmLevelsTool tool(src);
    tool.Map(src, {csRed});
    TgmLevelsTool four(src);
    TgmToneLut lut;
    lut.LUTs = std::make_shared<TgmLutTables>(4, std::vector<uint8_t>(256, 9));
    lut.NChannels = 4;
    four.SetLUT(lut);
    TgmLevelsTool longTable(src);
    TgmToneLut longLut;
    longLut.LUTs = std::make_shared<TgmLutTables>(1, std::vector<uint8_t>(257, 8));
    longTable.SetLUT(longLut);
    TBitmap32 bar(314, 25);
    const struct { const char* what; std::function<void()> call; } cases[] = {
        {"LUTSetup(0)", [&] { tool.LUTSetup(0); }},
        {"LUTSetup(-1)", [&] { tool.LUTSetup(-1); }},
        {"LUTSetup(5)", [&] { tool.LUTSetup(5); }},
        {"LUTSetup(6)", [&] { tool.LUTSetup(6); }},
        {"Assign from four tables", [&] { tool.Assign(&four); }},
        {"Assign a 257-byte table", [&] { tool.Assign(&longTable); }},
        {"channel reset of channel 7", [&] { tool.SetChannel(7); tool.LevelsChannelReset(); }},
        {"triangle beyond 32 bits", [&] {
             tool.SetChannel(0);
             tool.SetLevelsHighInput(INT_MAX);
             tool.LevelsInputAreaExpose(*bar.Canvas(), 3);
         }},
        // w = 314 - 2 x border; w x (-1) / 256 rounds to 16777215, plus the border passes 2^31.
        {"position plus border beyond 32 bits", [&] {
             tool.SetLevelsLowOutput(-1);
             tool.LevelsOutputAreaExpose(*bar.Canvas(), INT_MAX);
         }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.call(), rtl::ERangeError) << c.what;
    // The 257-byte table was copied up to its last byte before the error; the refused LUTSetups
    // kept the tables.
    EXPECT_EQ(Table(tool, 0)[100], 8);
    // Assign from four tables copies three, then raises.
    TgmLevelsTool target(src);
    EXPECT_THROW(target.Assign(&four), rtl::ERangeError);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(Table(target, t)[100], 9) << t;
    EXPECT_EQ(tool.LUT().TableCount(), 3);
}

} // namespace
