#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "platform/gr32/GR32.h"
#include "platform/rtl/SysUtils.h"
#include "tonvale/levels/gmLevels.h"
#include "tonvale/levels/gmToneHistogram.h"

namespace tonvale {
// The colour rule of the pickers, reached for its table test.
struct TgmLevelsTestAccess {
    static int PixelChannelValue(int c, gr32::TColor32 color) { return TgmLevels::PixelChannelValue(c, color); }
};
} // namespace tonvale

using namespace tonvale;
using gr32::Color32;

namespace {

// The table step of the levels (clamp, then +0.5 and the integer part), as the levels tool fills it.
uint8_t TableEntry(const TgmLevels& levels, int nChannels, int channel, int v) {
    double t = 255.0 * levels.LUTFunc(nChannels, channel, v / 255.0) + 0.5;
    if (t < 0) t = 0;
    if (t > 255) t = 255;
    return static_cast<uint8_t>(std::isnan(t) ? 0 : static_cast<int>(t));
}

struct LevelsSnapshot {
    double gamma[5];
    int lowIn[5], highIn[5], lowOut[5], highOut[5];
    bool operator==(const LevelsSnapshot& o) const {
        for (int c = 0; c < 5; ++c)
            if (!(gamma[c] == o.gamma[c] && lowIn[c] == o.lowIn[c] && highIn[c] == o.highIn[c] &&
                  lowOut[c] == o.lowOut[c] && highOut[c] == o.highOut[c]))
                return false;
        return true;
    }
};

LevelsSnapshot Snapshot(const TgmLevels& l) {
    LevelsSnapshot s{};
    for (int c = 0; c < 5; ++c) {
        s.gamma[c] = l.GetGamma(c);
        s.lowIn[c] = l.GetLowInput(c);
        s.highIn[c] = l.GetHighInput(c);
        s.lowOut[c] = l.GetLowOutput(c);
        s.highOut[c] = l.GetHighOutput(c);
    }
    return s;
}

TEST(Levels, DefaultsGiveIdentityTablesAndTransfers) {
    TgmLevels levels;
    EXPECT_EQ(levels.FInput[0][200], 0) << "the transfer tables start at 0";
    levels.CalculateTransfers();
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(levels.GetGamma(c), 1.0);
        EXPECT_EQ(levels.GetLowInput(c), 0);
        EXPECT_EQ(levels.GetHighInput(c), 255);
        EXPECT_EQ(levels.GetLowOutput(c), 0);
        EXPECT_EQ(levels.GetHighOutput(c), 255);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(levels.FInput[c][v], v) << c;
    }
    for (int n = 1; n <= 4; ++n)
        for (int c = 0; c < n; ++c)
            for (int v = 0; v < 256; ++v) ASSERT_EQ(TableEntry(levels, n, c, v), v) << n << " " << c;
}

TEST(Levels, ThresholdInversionAndGammaTables) {
    TgmLevels threshold;
    threshold.SetLowInput(1, 100);
    threshold.SetHighInput(1, 100);
    threshold.CalculateTransfers();
    for (int v = 0; v < 256; ++v) {
        const int expected = v <= 100 ? 0 : 255;
        EXPECT_EQ(TableEntry(threshold, 3, 0, v), expected) << v;
        EXPECT_EQ(threshold.FInput[1][v], expected) << v;
    }

    TgmLevels inverted;
    inverted.SetLowOutput(2, 255);
    inverted.SetHighOutput(2, 0);
    inverted.CalculateTransfers();
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(TableEntry(inverted, 3, 1, v), 255 - v) << v;
        EXPECT_EQ(inverted.FInput[2][v], v) << "outputs play no part in the transfer table";
    }

    // Gamma 2 on the value channel: 64 -> 255 * sqrt(64 / 255) = 127.75 -> 128.
    TgmLevels gamma;
    gamma.SetGamma(0, 2.0);
    gamma.CalculateTransfers();
    EXPECT_EQ(TableEntry(gamma, 3, 2, 64), 128);
    EXPECT_EQ(gamma.FInput[0][64], 128);
    EXPECT_EQ(gamma.FInput[1][64], 64);
    // A NaN gamma reaches the table as NaN: the entry is 0.
    TgmLevels nan;
    nan.SetGamma(3, std::numeric_limits<double>::quiet_NaN());
    nan.CalculateTransfers();
    for (int v = 0; v < 256; ++v) EXPECT_EQ(nan.FInput[3][v], 0) << v;
    // A zero gamma skips the power step.
    TgmLevels zero;
    zero.SetGamma(0, 0.0);
    zero.CalculateTransfers();
    for (int v = 0; v < 256; ++v) EXPECT_EQ(zero.FInput[0][v], v);
}

TEST(Levels, LUTFuncCarriesTheSignOfANegativeValueThroughTheGamma) {
    TgmLevels levels;
    levels.SetLowInput(1, 100);
    levels.SetGamma(1, 2.0);
    // Red of a colour image: (0 - 100) / 155 -> -sqrt(100 / 155), then the value channel (identity).
    EXPECT_NEAR(levels.LUTFunc(3, 0, 0.0), -std::sqrt(100.0 / 155.0), 1e-12);
    EXPECT_EQ(TableEntry(levels, 3, 0, 0), 0);
    // Negative gamma as well: x^(1/g) with the sign kept, no clamp.
    levels.SetGamma(1, -1.0);
    EXPECT_NEAR(levels.LUTFunc(3, 0, 0.0), -155.0 / 100.0, 1e-12);
    // Equal input levels skip the division: 255 x - low.
    TgmLevels equal;
    equal.SetLowInput(0, 100);
    equal.SetHighInput(0, 100);
    EXPECT_DOUBLE_EQ(equal.LUTFunc(1, 0, 1.0), 155.0);
}

// Which channels' settings a table passes through: each channel scales by its own high output,
// so the result on 1.0 is the product of the scales applied.
TEST(Levels, LUTFuncChannelPassesForOneToFourTables) {
    TgmLevels levels;
    const int highOut[5] = {200, 150, 100, 50, 250};
    for (int c = 0; c < 5; ++c) levels.SetHighOutput(c, highOut[c]);
    auto scale = [&](std::initializer_list<int> channels) {
        double p = 1.0;
        for (int c : channels) p *= highOut[c] / 255.0;
        return p;
    };
    const struct { int n, channel; double expected; } cases[] = {
        {1, 0, scale({0})},       // grey: the value channel
        {2, 0, scale({0})},       // grey with alpha: grey
        {2, 1, scale({1})},       // its alpha: own settings (slot 1), value channel left out
        {3, 0, scale({1, 0})},    // red, then value
        {3, 1, scale({2, 0})},
        {3, 2, scale({3, 0})},
        {4, 0, scale({1, 0})},
        {4, 2, scale({3, 0})},
        {4, 3, scale({4})},       // alpha of a colour image: its own slot only
    };
    for (const auto& c : cases)
        EXPECT_NEAR(levels.LUTFunc(c.n, c.channel, 1.0), c.expected, 1e-12) << c.n << " " << c.channel;
}

// A histogram of the given red values (green and blue 0), through the real counting.
std::unique_ptr<TgmToneHistogram> RedHistogram(const std::vector<int>& reds) {
    gr32::TBitmap32 bmp(static_cast<int>(reds.size()), reds.empty() ? 0 : 1);
    for (size_t i = 0; i < reds.size(); ++i) bmp.SetPixel(static_cast<int>(i), 0, Color32(reds[i], 0, 0));
    auto hist = std::make_unique<TgmToneHistogram>();
    hist->tone_histogram_calculate(&bmp);
    return hist;
}

TEST(Levels, StretchStopConditions) {
    // Red only 10 and 200, half each: the first and last filled levels; value channel reset.
    {
        TgmLevels levels;
        levels.SetGamma(1, 3.0);
        levels.SetLowOutput(1, 9);
        levels.SetHighOutput(1, 99);
        levels.SetLowInput(0, 50);
        auto hist = RedHistogram({10, 200, 10, 200});
        levels.Stretch(hist.get(), true);
        EXPECT_EQ(levels.GetLowInput(1), 10);
        EXPECT_EQ(levels.GetHighInput(1), 200);
        EXPECT_EQ(levels.GetGamma(1), 1.0);
        EXPECT_EQ(levels.GetLowOutput(1), 0);
        EXPECT_EQ(levels.GetHighOutput(1), 255);
        EXPECT_EQ(levels.GetLowInput(0), 0);
        // Green and blue hold every pixel at 0: the low search never stops (the level stays),
        // the high search stops at once below the first filled level from the top.
        EXPECT_EQ(levels.GetLowInput(2), 0);
        EXPECT_EQ(levels.GetHighInput(2), 0);
    }
    // A loop that never stops leaves its level as it was.
    {
        TgmLevels levels;
        levels.SetLowInput(1, 77);
        levels.SetHighInput(1, 88);
        auto hist = RedHistogram({0, 0, 0});
        levels.Stretch(hist.get(), true);
        EXPECT_EQ(levels.GetLowInput(1), 77);
        EXPECT_EQ(levels.GetHighInput(1), 0);
        auto top = RedHistogram({255, 255});
        levels.SetHighInput(1, 88);
        levels.Stretch(top.get(), true);
        EXPECT_EQ(levels.GetLowInput(1), 255);
        EXPECT_EQ(levels.GetHighInput(1), 88);
    }
    // 0.6 %: 1000 pixels, a dark cluster at 5, a bright one at 250, the rest at 100. A cluster
    // below the target share is clipped (the level moves to the next filled one); a larger one
    // is kept (the search stops before it would move further from the target).
    {
        const struct { int dark, bright, low, high; } cases[] = {
            {3, 3, 100, 100}, {20, 20, 5, 250}, {3, 20, 100, 250}, {6, 13, 100, 250}, {13, 6, 5, 100},
        };
        for (const auto& c : cases) {
            std::vector<int> reds(1000, 100);
            for (int i = 0; i < c.dark; ++i) reds[i] = 5;
            for (int i = 0; i < c.bright; ++i) reds[999 - i] = 250;
            auto hist = RedHistogram(reds);
            TgmLevels levels;
            levels.Stretch(hist.get(), true);
            EXPECT_EQ(levels.GetLowInput(1), c.low) << c.dark;
            EXPECT_EQ(levels.GetHighInput(1), c.high) << c.bright;
        }
    }
    // No pixels: low and high input 0 for the channels concerned only.
    {
        TgmLevels levels;
        gr32::TBitmap32 empty;
        TgmToneHistogram hist;
        hist.tone_histogram_calculate(&empty);
        levels.Stretch(&hist, false);
        EXPECT_EQ(levels.GetLowInput(0), 0);
        EXPECT_EQ(levels.GetHighInput(0), 0);
        EXPECT_EQ(levels.GetHighInput(1), 255);
        TgmToneHistogram never;
        levels.Stretch(&never, true);
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(levels.GetHighInput(c), 0);
    }
    // No histogram: nothing.
    {
        TgmLevels levels;
        levels.SetLowInput(0, 3);
        const LevelsSnapshot before = Snapshot(levels);
        levels.Stretch(nullptr, true);
        EXPECT_TRUE(Snapshot(levels) == before);
    }
}

TEST(Levels, PickerAdjustments) {
    const gr32::TColor32 color = Color32(200, 100, 50, 30);
    const struct { int channel; TgmLevelsActivePicker picker; int lowIn, highIn; } cases[] = {
        {0, lapBlack, 200, 255}, {1, lapBlack, 200, 255}, {2, lapBlack, 100, 255}, {3, lapBlack, 50, 255},
        {4, lapBlack, 30, 255}, {0, lapWhite, 0, 200}, {3, lapWhite, 0, 50}, {4, lapWhite, 0, 30},
        {2, lapNone, 0, 255},
    };
    for (const auto& c : cases) {
        TgmLevels levels;
        levels.AdjustByColors(c.channel, c.picker, color);
        EXPECT_EQ(levels.GetLowInput(c.channel), c.lowIn) << c.channel << " " << c.picker;
        EXPECT_EQ(levels.GetHighInput(c.channel), c.highIn) << c.channel << " " << c.picker;
        EXPECT_EQ(levels.GetGamma(c.channel), 1.0);
    }
    const struct { int channel; int expected; } values[] = {{0, 200}, {1, 200}, {2, 100}, {3, 50}, {4, 30}, {5, 50}, {6, 0}, {-1, 0}};
    for (const auto& v : values) EXPECT_EQ(TgmLevelsTestAccess::PixelChannelValue(v.channel, color), v.expected) << v.channel;
}

TEST(Levels, GreyPickerStopConditions) {
    struct Case {
        const char* what;
        int low, high;
        gr32::TColor32 color;
        double expectedGamma;
    };
    const Case cases[] = {
        // Lightness of (100, 100, 100) is 100; range 200; v = 100 - 0: gamma = ln 0.5 / ln 0.5.
        {"picked", 0, 200, Color32(100, 100, 100), 1.0},
        // Red 150, lightness 45 + 59 + 11 = 115, range 255: ln(150/255) / ln(115/255).
        {"general", 0, 255, Color32(150, 100, 100), std::log(150.0 / 255.0) / std::log(115.0 / 255.0)},
        {"empty range", 100, 100, Color32(150, 150, 150), 7.0},
        {"reversed range", 200, 100, Color32(150, 150, 150), 7.0},
        {"below the low input", 160, 255, Color32(150, 150, 150), 7.0},
        {"black: lightness 0", 0, 255, Color32(0, 0, 0), 7.0},
        {"at the low input", 150, 255, Color32(150, 150, 150), 7.0},
        {"lightness equals the range", 0, 100, Color32(100, 100, 100), 7.0},
    };
    for (const Case& c : cases) {
        TgmLevels levels;
        levels.SetGamma(1, 7.0);
        levels.SetLowInput(1, c.low);
        levels.SetHighInput(1, c.high);
        levels.AdjustByColors(1, lapGray, c.color);
        EXPECT_DOUBLE_EQ(levels.GetGamma(1), c.expectedGamma) << c.what;
        EXPECT_EQ(levels.GetLowInput(1), c.low) << c.what;
        EXPECT_EQ(levels.GetHighInput(1), c.high) << c.what;
    }
    // A grey pick may give gamma 0 (v equal to the range while the lightness differs).
    TgmLevels levels;
    levels.SetHighInput(0, 200);
    levels.AdjustByColors(0, lapGray, Color32(200, 0, 0)); // v = 200, lightness 60
    EXPECT_EQ(levels.GetGamma(0), 0.0);
}

TEST(Levels, AccessorsOutsideTheChannelsAndChannelReset) {
    TgmLevels levels;
    for (int bad : {-1, 5, 100}) {
        levels.SetGamma(bad, 3.0);
        levels.SetLowInput(bad, 3);
        levels.SetHighInput(bad, 3);
        levels.SetLowOutput(bad, 3);
        levels.SetHighOutput(bad, 3);
        EXPECT_EQ(levels.GetGamma(bad), 1.0);
        EXPECT_EQ(levels.GetLowInput(bad), 0);
        EXPECT_EQ(levels.GetHighInput(bad), 0);
        EXPECT_EQ(levels.GetLowOutput(bad), 0);
        EXPECT_EQ(levels.GetHighOutput(bad), 0);
    }
    TgmLevels fresh;
    EXPECT_TRUE(Snapshot(levels) == Snapshot(fresh));
    levels.SetGamma(2, 0.5);
    levels.SetLowInput(2, 10);
    levels.SetHighOutput(3, 1);
    levels.ChannelReset(2);
    EXPECT_EQ(levels.GetGamma(2), 1.0);
    EXPECT_EQ(levels.GetLowInput(2), 0);
    EXPECT_EQ(levels.GetHighOutput(3), 1);
    levels.Init();
    EXPECT_TRUE(Snapshot(levels) == Snapshot(fresh));
}

TEST(Levels, EveryBadChannelIndexRaisesRangeError) {
    const gr32::TColor32 color = Color32(10, 20, 30);
    TgmLevels levels;
    TgmToneHistogram hist;
    const struct { const char* what; std::function<void()> call; } cases[] = {
        {"ChannelReset(-1)", [&] { levels.ChannelReset(-1); }},
        {"ChannelReset(5)", [&] { levels.ChannelReset(5); }},
        {"AdjustByColors black 5", [&] { levels.AdjustByColors(5, lapBlack, color); }},
        {"AdjustByColors white -1", [&] { levels.AdjustByColors(-1, lapWhite, color); }},
        {"AdjustByColors grey 6", [&] { levels.AdjustByColors(6, lapGray, color); }},
        {"LUTFunc 3 tables, channel 4", [&] { levels.LUTFunc(3, 4, 0.5); }},
        {"LUTFunc 5 tables, channel 4", [&] { levels.LUTFunc(5, 4, 0.5); }},
        {"LUTFunc 1 table, channel 5", [&] { levels.LUTFunc(1, 5, 0.5); }},
        {"LUTFunc channel -1 (would loop)", [&] { levels.LUTFunc(3, -1, 0.5); }},
        {"LUTFunc channel -1, one table", [&] { levels.LUTFunc(1, -1, 0.5); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.call(), rtl::ERangeError) << c.what;
    }
    TgmLevels fresh;
    EXPECT_TRUE(Snapshot(levels) == Snapshot(fresh)) << "a refused call changes nothing";
    // Channel 4 of a four-table image is its own alpha slot: legal.
    EXPECT_NO_THROW(levels.LUTFunc(4, 3, 0.5));
}

} // namespace
