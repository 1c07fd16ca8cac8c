// The working object of one opening of the levels dialog: its own copy of the source image, the
// levels of five channels, the current channel, picker and slider, the slider triangles, the
// lookup tables that map the source, and the ".glv" levels presets.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/gr32/GR32.h"
#include "tonvale/levels/gmLevels.h"
#include "tonvale/levels/gmToneLut.h"
#include "tonvale/levels/gmTypes.h"

namespace rtl { class TStream; }
namespace vcl { class TCanvas; }

namespace tonvale {

class TgmToneHistogram;

// Result of the last preset load. ldetDataError: the header was right but the rest is not a
// whole preset (a cut or padded file, a gamma that is not a finite number, no channel 0 to 4).
enum TgmLevelsDataErrorType { ldetNone, ldetIDError, ldetVersionError, ldetDataError };

class TgmLevelsTool {
public:
    explicit TgmLevelsTool(const gr32::TBitmap32& ASourceBmp);
    ~TgmLevelsTool();
    TgmLevelsTool(const TgmLevelsTool&) = delete;
    TgmLevelsTool& operator=(const TgmLevelsTool&) = delete;

    // Copies another tool's tables, slider positions, levels, transfer tables and channel; an
    // absent tool: nothing. An other with more than three tables raises ERangeError after three.
    void Assign(const TgmLevelsTool* ALevelsTool);
    // New tables (at least 1, else ERangeError) from the levels as they stand.
    void LUTSetup(int NChannels);
    // LUTSetup(3), then the source copy mapped into the destination.
    void Map(gr32::TBitmap32& ADestBmp, TgmChannelSet AChannelSet);
    // All five channels back to their defaults.
    void Reset();
    void LevelsCalculateTransfers();
    void LevelsChannelReset();
    void LevelsStretch(const TgmToneHistogram* AHist);
    // The active picker's adjustment of the value channel's setting and of red, green and blue.
    void ColorPicked(gr32::TColor32 AColor);
    // Positions and draws the slider triangles on a bar bitmap's canvas (rows 12 to 19).
    void LevelsInputAreaExpose(vcl::TCanvas& ACanvas, int ABorderSize);
    void LevelsOutputAreaExpose(vcl::TCanvas& ACanvas, int ABorderSize);
    int GetSliderPos(int AIndex) const;
    void SetSliderPos(int AIndex, int AValue);

    // The ".glv" preset (gmLevelsTool_Preset.cpp).
    void SaveToStream(rtl::TStream* AStream) const;
    bool LoadFromStream(rtl::TStream* AStream);
    void SaveToFile(const std::string& AFileName) const;
    bool LoadFromFile(const std::string& AFileName);

    const TgmToneLut& LUT() const { return FLUT; }
    void SetLUT(const TgmToneLut& ALut) { FLUT = ALut; }
    bool IsColored() const { return FColored; }
    int Channel() const { return FChannel; }
    void SetChannel(int AValue) { FChannel = AValue; }
    gr32::TBitmap32* SourceBitmap() const { return FSourceBmp.get(); }
    int ActiveSlider() const { return FActiveSlider; }
    void SetActiveSlider(int AValue) { FActiveSlider = AValue; }
    TgmLevelsActivePicker ActivePicker() const { return FActivePicker; }
    void SetActivePicker(TgmLevelsActivePicker AValue) { FActivePicker = AValue; }
    TgmLevels* Levels() const { return FLevels.get(); }
    const std::string& OutputMsg() const { return FOutputMsg; }
    TgmLevelsDataErrorType DataErrorType() const { return FDataErrorType; }

    // The levels of the current channel.
    double LevelsGamma() const { return FLevels->GetGamma(FChannel); }
    void SetLevelsGamma(double v) { FLevels->SetGamma(FChannel, v); }
    int LevelsLowInput() const { return FLevels->GetLowInput(FChannel); }
    void SetLevelsLowInput(int v) { FLevels->SetLowInput(FChannel, v); }
    int LevelsHighInput() const { return FLevels->GetHighInput(FChannel); }
    void SetLevelsHighInput(int v) { FLevels->SetHighInput(FChannel, v); }
    int LevelsLowOutput() const { return FLevels->GetLowOutput(FChannel); }
    void SetLevelsLowOutput(int v) { FLevels->SetLowOutput(FChannel, v); }
    int LevelsHighOutput() const { return FLevels->GetHighOutput(FChannel); }
    void SetLevelsHighOutput(int v) { FLevels->SetHighOutput(FChannel, v); }

private:
    void InitLevelsTool();
    void FreeLutArrays();
    static void DrawSliderTriangle(vcl::TCanvas& ACanvas, rtl::TColor AColor, int x);
    int TrianglePosition(vcl::TCanvas& ACanvas, int ALevel, int ABorderSize) const;

    TgmToneLut FLUT;
    bool FColored = true;
    int FChannel = 0;
    std::unique_ptr<gr32::TBitmap32> FSourceBmp;
    int FActiveSlider = 0;
    TgmLevelsActivePicker FActivePicker = lapNone;
    std::unique_ptr<TgmLevels> FLevels;
    std::array<int, 5> FSliderPos{};
    std::string FOutputMsg;
    TgmLevelsDataErrorType FDataErrorType = ldetNone;
};

} // namespace tonvale
