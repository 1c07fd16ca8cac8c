// Per-channel levels settings, the levels formula and the transfer tables.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gr32/GR32.h"
#include "tonvale/levels/gmTypes.h"

namespace tonvale {

class TgmToneHistogram;

enum TgmLevelsActivePicker { lapNone, lapBlack, lapGray, lapWhite };

// Five channels (0 value, 1 red, 2 green, 3 blue, 4 alpha), each with a gamma and low/high input
// and output levels; no order between low and high is enforced. The accessors take any index
// (outside 0 to 4 a getter gives 0, or 1.0 for the gamma, and a setter does nothing); every
// other channel index is checked and raises ERangeError, the object left as far as it got.
class TgmLevels {
public:
    TgmLevels();

    void Init();
    void ChannelReset(int AChannel);

    double GetGamma(int AIndex) const;
    void SetGamma(int AIndex, double AValue);
    int GetLowInput(int AIndex) const;
    void SetLowInput(int AIndex, int AValue);
    int GetHighInput(int AIndex) const;
    void SetHighInput(int AIndex, int AValue);
    int GetLowOutput(int AIndex) const;
    void SetLowOutput(int AIndex, int AValue);
    int GetHighOutput(int AIndex) const;
    void SetHighOutput(int AIndex, int AValue);

    // Input range of the colour channels (or of the value channel alone) from a histogram, so
    // that about 0.6 % of the pixels fall beyond each end; nothing without a histogram.
    void Stretch(const TgmToneHistogram* AHist, bool AIsColor);
    // Black, grey or white picker: moves one channel's setting onto the picked colour.
    void AdjustByColors(int AChannel, TgmLevelsActivePicker AActivePicker, gr32::TColor32 AColor);
    // Rebuilds FInput from the input levels and gammas.
    void CalculateTransfers();
    // The levels formula on an intensity 0 to 1 for table AChannel of an NChannels-table image;
    // not clamped. A negative channel raises ERangeError.
    double LUTFunc(int NChannels, int AChannel, double AValue) const;

    // Input transfer table of each channel, rebuilt by CalculateTransfers; 0 at creation.
    std::array<std::array<uint8_t, 256>, LevelsChannelCount> FInput{};

private:
    void StretchOneChannel(const TgmToneHistogram& AHist, int AChannel);
    static int PixelChannelValue(int AChannel, gr32::TColor32 AColor);

    std::array<double, LevelsChannelCount> fGamma{};
    std::array<int, LevelsChannelCount> fLowInput{};
    std::array<int, LevelsChannelCount> fHighInput{};
    std::array<int, LevelsChannelCount> fLowOutput{};
    std::array<int, LevelsChannelCount> fHighOutput{};

    friend struct TgmLevelsTestAccess;
};

} // namespace tonvale
