#include "gmLevelsTool.h"

#include <cmath>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Graphics.h"
#include "processing/IEMath.h"
#include "tonvale/levels/gmToneCommonFuncs.h"

namespace tonvale {

using rtl::CheckedAt;

TgmLevelsTool::TgmLevelsTool(const gr32::TBitmap32& ASourceBmp) : FSourceBmp(std::make_unique<gr32::TBitmap32>()) {
    FSourceBmp->Assign(ASourceBmp);
    FOutputMsg.clear();
    InitLevelsTool();
}

TgmLevelsTool::~TgmLevelsTool() { FreeLutArrays(); }

void TgmLevelsTool::InitLevelsTool() {
    LutInit(FLUT);
    FLevels = std::make_unique<TgmLevels>();
    FChannel = 0;
    FActivePicker = lapNone;
    FActiveSlider = 0;
    FColored = true;
}

void TgmLevelsTool::FreeLutArrays() { LutInit(FLUT); }

void TgmLevelsTool::LUTSetup(int NChannels) {
    if (NChannels < 1) rtl::RaiseRangeError();
    // Built aside and committed whole: a channel count the levels cannot serve raises and leaves
    // the tables as they were.
    auto tables = std::make_shared<TgmLutTables>(static_cast<size_t>(NChannels), std::vector<uint8_t>(256));
    for (int i = 0; i < NChannels; ++i) {
        auto& table = CheckedAt(*tables, i);
        for (int v = 0; v < 256; ++v) {
            const double f = FLevels->LUTFunc(NChannels, i, v / 255.0);
            // Clamp, then +0.5 and the integer part; a NaN gives 0.
            const double t = ClampDouble(255.0 * f + 0.5, 0.0, 255.0);
            CheckedAt(table, v) = static_cast<uint8_t>(pictor::IETrunc(t));
        }
    }
    FreeLutArrays();
    FLUT.LUTs = std::move(tables);
    FLUT.NChannels = NChannels;
}

void TgmLevelsTool::Map(gr32::TBitmap32& ADestBmp, TgmChannelSet AChannelSet) {
    LUTSetup(3);
    LutProcess(FLUT, *FSourceBmp, ADestBmp, AChannelSet);
}

void TgmLevelsTool::Reset() { FLevels->Init(); }

void TgmLevelsTool::LevelsCalculateTransfers() { FLevels->CalculateTransfers(); }

void TgmLevelsTool::LevelsChannelReset() { FLevels->ChannelReset(FChannel); }

void TgmLevelsTool::LevelsStretch(const TgmToneHistogram* AHist) { FLevels->Stretch(AHist, FColored); }

void TgmLevelsTool::ColorPicked(gr32::TColor32 AColor) {
    // Always as for a colour image: the value channel's setting goes back to its default, then
    // red, green and blue each take the picked colour.
    switch (FActivePicker) {
    case lapBlack: FLevels->SetLowInput(0, 0); break;
    case lapGray: FLevels->SetGamma(0, 1.0); break;
    case lapWhite: FLevels->SetHighInput(0, 255); break;
    case lapNone: break;
    }
    for (int c = 1; c <= 3; ++c) FLevels->AdjustByColors(c, FActivePicker, AColor);
}

int TgmLevelsTool::GetSliderPos(int AIndex) const {
    return AIndex >= 0 && AIndex < 5 ? FSliderPos[static_cast<size_t>(AIndex)] : 0;
}

void TgmLevelsTool::SetSliderPos(int AIndex, int AValue) {
    if (AIndex >= 0 && AIndex < 5) FSliderPos[static_cast<size_t>(AIndex)] = AValue;
}

namespace {

// A rounded position plus the border; a sum beyond 32 bits is a range error like the rounding.
int AddBorder(int64_t position, int border) {
    const int64_t p = position + border;
    if (p < INT32_MIN || p > INT32_MAX) rtl::RaiseRangeError();
    return static_cast<int>(p);
}

} // namespace

int TgmLevelsTool::TrianglePosition(vcl::TCanvas& ACanvas, int ALevel, int ABorderSize) const {
    const double w = static_cast<double>(ACanvas.ClipRect().Width()) - 2.0 * ABorderSize;
    // The divisor is 256, not 255.
    return AddBorder(rtl::CheckedRound(w * ALevel / 256.0), ABorderSize);
}

void TgmLevelsTool::LevelsInputAreaExpose(vcl::TCanvas& ACanvas, int ABorderSize) {
    const int p0 = TrianglePosition(ACanvas, LevelsLowInput(), ABorderSize);
    const int p2 = TrianglePosition(ACanvas, LevelsHighInput(), ABorderSize);
    const double d = static_cast<double>(int64_t{p2} - p0) / 2.0;
    const double mid = p0 + d;
    const double gamma = LevelsGamma();
    const double t = gamma > 0.0 ? std::log10(1.0 / gamma) : 1.0;
    const int p1 = rtl::CheckedRound(mid + d * t);
    FSliderPos[0] = p0;
    FSliderPos[1] = p1;
    FSliderPos[2] = p2;
    DrawSliderTriangle(ACanvas, 0x000000, p0);
    DrawSliderTriangle(ACanvas, 0x808080, p1);
    DrawSliderTriangle(ACanvas, 0xFFFFFF, p2);
}

void TgmLevelsTool::LevelsOutputAreaExpose(vcl::TCanvas& ACanvas, int ABorderSize) {
    FSliderPos[3] = TrianglePosition(ACanvas, LevelsLowOutput(), ABorderSize);
    FSliderPos[4] = TrianglePosition(ACanvas, LevelsHighOutput(), ABorderSize);
    DrawSliderTriangle(ACanvas, 0x000000, FSliderPos[3]);
    DrawSliderTriangle(ACanvas, 0xFFFFFF, FSliderPos[4]);
}

void TgmLevelsTool::DrawSliderTriangle(vcl::TCanvas& ACanvas, rtl::TColor AColor, int x) {
    // A triangle is 8 pixels wide: one further off the canvas than that shows nothing (and a
    // position near the 32-bit limits must not reach the line arithmetic).
    const int width = ACanvas.ClipRect().Width();
    if (x < -8 || x > width + 8) return;
    ACanvas.Pen.Color = AColor;
    for (int i = 0; i <= 7; ++i) {
        ACanvas.MoveTo(x - i / 2, 12 + i);
        ACanvas.LineTo(x + i / 2, 12 + i);
    }
    ACanvas.Pen.Color = 0x000000;
    ACanvas.MoveTo(x, 12);
    ACanvas.LineTo(x - 3, 19);
    ACanvas.MoveTo(x, 12);
    ACanvas.LineTo(x + 3, 19);
    ACanvas.MoveTo(x - 3, 19);
    ACanvas.LineTo(x + 4, 19);
}

void TgmLevelsTool::Assign(const TgmLevelsTool* ALevelsTool) {
    if (!ALevelsTool) return;
    LUTSetup(3);
    // Byte by byte into this tool's tables (seen by every copy of them); an other with more
    // tables than three raises once the three are copied.
    const int tables = ALevelsTool->FLUT.TableCount();
    for (int t = 0; t < tables; ++t) {
        const std::vector<uint8_t>& src = ALevelsTool->FLUT.Table(t);
        std::vector<uint8_t>& dst = FLUT.Table(t);
        for (size_t b = 0; b < src.size(); ++b) CheckedAt(dst, b) = src[b];
    }
    const TgmLevels& other = *ALevelsTool->FLevels;
    for (int i = 0; i < 5; ++i) {
        SetSliderPos(i, ALevelsTool->GetSliderPos(i));
        FLevels->SetGamma(i, other.GetGamma(i));
        FLevels->SetLowInput(i, other.GetLowInput(i));
        FLevels->SetHighInput(i, other.GetHighInput(i));
        FLevels->SetLowOutput(i, other.GetLowOutput(i));
        FLevels->SetHighOutput(i, other.GetHighOutput(i));
        CheckedAt(FLevels->FInput, i) = CheckedAt(other.FInput, i);
    }
    FChannel = ALevelsTool->FChannel;
}

} // namespace tonvale
