// TPictorProc: the processing object with the operation frame that every image operation runs in.
// The operations themselves are declared here by topic and defined in their own files.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../platform/pictor/IEBitmap.h"
#include "../platform/pictor/IEMask.h"
#include "../platform/pictor/IEGlobals.h"
#include "../platform/pictor/PictorProcCore.h"
#include "../platform/pictor/iefft.h"
#include "ChannelLevels.h"
#include "GraphFilter.h"
#include "ImageStatistics.h"

namespace pictor {

// How an operation is framed.
enum class TIEFrame {
    Processing,                  // undo, format check, selection copy, write-back, Update, finish
    Analysis,                    // format check, selection copy without alpha; nothing written back
    WholeImage,                  // format check first, then undo; the whole bitmap, selection ignored
    FormatCheckOnly,             // format check, no undo
    FormatCheckOnlyThenAnalysis, // format check, then an analysis frame when the view has a selection
    SelectionNoCopy,             // format check, then the selection read in place
    Delegates,                   // converts its arguments and calls another overload
    Own,                         // its own order of the frame steps (RemoveNoise)
};

// Every public operation; overloads are numbered in the order the table lists them.
enum TIEOp {
    opCalcAverageRGB,
    opCalcImageNumColors,
    opCalcStdDev,
    opGetHistogram1,
    opGetHistogram2,
    opCropTransparentBorder,
    opGuessChromaKeyColor1,
    opGuessChromaKeyColor2,
    opGuessChromaKeyColorEx,
    opRemoveChromaKey1,
    opRemoveChromaKey2,
    opSetTransparentColors1,
    opSetTransparentColors2,
    opCastColorRange,
    opConvertToGray,
    opDisposeChannels,
    opGammaCorrect,
    opIntensity,
    opIntensityRGBAll,
    opNegative,
    opShiftChannel,
    opThreshold,
    opThreshold2,
    opAdjustBrightnessContrastSaturation,
    opAdjustLumSatHistogram,
    opContrast,
    opContrast2,
    opContrast3,
    opAdjustSaturation,
    opAdjustTemperature,
    opAdjustTint1,
    opAdjustTint2,
    opAdjustTint3,
    opColorize,
    opHSLvar,
    opHSVvar,
    opHistAutoEqualize,
    opHistEqualize,
    opAdjustGainOffset,
    opWhiteBalance_AutoWhite,
    opWhiteBalance_GrayWorld,
    opWhiteBalance_WhiteAt,
    opWhiteBalance_coef,
    opAutoImageEnhance1,
    opAutoImageEnhance2,
    opAutoImageEnhance3,
    opBlur,
    opSharpen,
    opUnsharpMask,
    opAutoSharp,
    opApplyFilter,
    opApplyFilterPreset,
    opClosing,
    opMaximum,
    opMinimum,
    opOpening,
    opRemoveIsolatedPixels,
    opRemoveNoise,
    opEdgeDetect_ShenCastan,
    opFTConvertFrom,
    opFTCreateImage,
    opFTDisplayFrom,
    opBumpMapping,
    opLens,
    opWave,
    opAddInnerShadow,
    opAddSoftShadow,
    IEOpCount
};

struct TIEOperationInfo {
    TIEOp op;
    const char* name;
    TIEFrame frame;
    TIEPixelFormatSet allowedFormats; // 0: any format
    int msgNumber;                    // undo caption in the message table; -1: no undo step
    int opID;                         // operation code of the undo step; -1: none
};

inline constexpr TIEOperationInfo IEOperations[] = {
    {opCalcAverageRGB, "CalcAverageRGB", TIEFrame::Analysis, PFSet({ie24RGB}), -1, -1}, // CalcAverageRGB(iSampleCount): TRGB
    {opCalcImageNumColors, "CalcImageNumColors", TIEFrame::Analysis, PFSet({ie1g, ie24RGB}), -1, -1}, // CalcImageNumColors: integer
    {opCalcStdDev, "CalcStdDev", TIEFrame::Analysis, PFSet({ie24RGB}), -1, -1}, // CalcStdDev: double
    {opGetHistogram1, "GetHistogram", TIEFrame::SelectionNoCopy, PFSet({ie24RGB}), -1, -1}, // GetHistogram(Hist, Content)
    {opGetHistogram2, "GetHistogram", TIEFrame::SelectionNoCopy, PFSet({ie8g, ie16g, ie24RGB}), -1, -1}, // GetHistogram(Content): TIEHistogram
    {opCropTransparentBorder, "CropTransparentBorder", TIEFrame::FormatCheckOnly, 0, -1, -1}, // CropTransparentBorder
    {opGuessChromaKeyColor1, "GuessChromaKeyColor", TIEFrame::Delegates, 0, -1, -1}, // GuessChromaKeyColor: TRGB
    {opGuessChromaKeyColor2, "GuessChromaKeyColor", TIEFrame::Delegates, 0, -1, -1}, // GuessChromaKeyColor(Tolerance): TRGB
    {opGuessChromaKeyColorEx, "GuessChromaKeyColorEx", TIEFrame::FormatCheckOnlyThenAnalysis, 0, -1, -1}, // GuessChromaKeyColorEx(key colour, tolerance wanted, tolerance)
    {opRemoveChromaKey1, "RemoveChromaKey", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 526, 78}, // RemoveChromaKey(KeyPixelX, KeyPixelY, Tolerance, Saturation, FeatherEdges, HueReduction, RemoveNoise)
    {opRemoveChromaKey2, "RemoveChromaKey", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 526, 78}, // RemoveChromaKey(KeyColorRGB, Tolerance, Saturation, FeatherEdges, HueReduction, RemoveNoise)
    {opSetTransparentColors1, "SetTransparentColors", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 60, 90}, // SetTransparentColors(MinColor, MaxColor: TRGB, Alpha)
    {opSetTransparentColors2, "SetTransparentColors", TIEFrame::Delegates, PFSet({ie1g, ie24RGB}), 60, 90}, // SetTransparentColors(MinColor, MaxColor: TColor, Alpha)
    {opCastColorRange, "CastColorRange", TIEFrame::Processing, PFSet({ie24RGB}), 493, 18}, // CastColorRange(BeginColor, EndColor, CastColor)
    {opConvertToGray, "ConvertToGray", TIEFrame::Processing, PFSet({ie24RGB}), 169, 34}, // ConvertToGray
    {opDisposeChannels, "DisposeChannels", TIEFrame::Processing, PFSet({ie24RGB, ie48RGB}), 503, 42}, // DisposeChannels(newDispo)
    {opGammaCorrect, "GammaCorrect", TIEFrame::Processing, PFSet({ie24RGB, ie48RGB}), 102, 51}, // GammaCorrect(Gamma, Channel)
    {opIntensity, "Intensity", TIEFrame::Processing, PFSet({ie24RGB}), 510, 56}, // Intensity(LoLimit, HiLimit, Change, UseAverageRGB, DoRed, DoGreen, DoBlue)
    {opIntensityRGBAll, "IntensityRGBAll", TIEFrame::Processing, PFSet({ie24RGB}), 541, 57}, // IntensityRGBAll(r, g, b)
    {opNegative, "Negative", TIEFrame::Processing, 0, 212, 68}, // Negative
    {opShiftChannel, "ShiftChannel", TIEFrame::Processing, PFSet({ie24RGB, ie48RGB}), 533, 92}, // ShiftChannel(offsetX, offsetY, channel, fillValue)
    {opThreshold, "Threshold", TIEFrame::Processing, PFSet({ie24RGB}), 24, 94}, // Threshold(DownLimit, UpLimit, DownVal, UpVal)
    {opThreshold2, "Threshold2", TIEFrame::Processing, PFSet({ie24RGB}), 24, 95}, // Threshold2(LoThreshold, HiThreshold, Red, Green, Blue)
    {opAdjustBrightnessContrastSaturation, "AdjustBrightnessContrastSaturation", TIEFrame::Processing, PFSet({ie24RGB}), 483, 3}, // AdjustBrightnessContrastSaturation(Brightness, Contrast, Saturation)
    {opAdjustLumSatHistogram, "AdjustLumSatHistogram", TIEFrame::Processing, PFSet({ie24RGB}), 485, 5}, // AdjustLumSatHistogram(Saturation, Luminance)
    {opContrast, "Contrast", TIEFrame::Processing, PFSet({ie24RGB}), 7, 23}, // Contrast(vv)
    {opContrast2, "Contrast2", TIEFrame::Processing, PFSet({ie24RGB}), 7, 24}, // Contrast2(Amount)
    {opContrast3, "Contrast3", TIEFrame::Processing, PFSet({ie24RGB}), 7, 25}, // Contrast3(Change, Midpoint, DoRed, DoGreen, DoBlue)
    {opAdjustSaturation, "AdjustSaturation", TIEFrame::Processing, PFSet({ie24RGB}), 10, 6}, // AdjustSaturation(Amount)
    {opAdjustTemperature, "AdjustTemperature", TIEFrame::Processing, PFSet({ie24RGB}), 486, 7}, // AdjustTemperature(temperature)
    {opAdjustTint1, "AdjustTint", TIEFrame::Processing, PFSet({ie24RGB}), 487, 8}, // AdjustTint(Amount)
    {opAdjustTint2, "AdjustTint", TIEFrame::Processing, PFSet({ie24RGB}), 487, 8}, // AdjustTint(Amount, FixedColorStart, FixedColorEnd)
    {opAdjustTint3, "AdjustTint", TIEFrame::Processing, PFSet({ie24RGB}), 487, 8}, // AdjustTint(Amount, FixedColorPos)
    {opColorize, "Colorize", TIEFrame::Processing, PFSet({ie8p, ie24RGB}), 495, 22}, // Colorize(hue, saturation, luminosity)
    {opHSLvar, "HSLvar", TIEFrame::Processing, PFSet({ie24RGB}), 540, 54}, // HSLvar(oHue, oSat, oLum)
    {opHSVvar, "HSVvar", TIEFrame::Processing, PFSet({ie24RGB}), 539, 55}, // HSVvar(oHue, oSat, oVal)
    {opHistAutoEqualize, "HistAutoEqualize", TIEFrame::Processing, PFSet({ie24RGB}), 509, 52}, // HistAutoEqualize
    {opHistEqualize, "HistEqualize", TIEFrame::Processing, PFSet({ie24RGB}), 23, 53}, // HistEqualize(LoThresh, HiThresh)
    {opAdjustGainOffset, "AdjustGainOffset", TIEFrame::Processing, PFSet({ie24RGB, ie48RGB}), 484, 4}, // AdjustGainOffset
    {opWhiteBalance_AutoWhite, "WhiteBalance_AutoWhite", TIEFrame::Processing, PFSet({ie24RGB}), 537, 103}, // WhiteBalance_AutoWhite
    {opWhiteBalance_GrayWorld, "WhiteBalance_GrayWorld", TIEFrame::Processing, PFSet({ie24RGB}), 537, 105}, // WhiteBalance_GrayWorld
    {opWhiteBalance_WhiteAt, "WhiteBalance_WhiteAt", TIEFrame::Processing, PFSet({ie24RGB}), 537, 106}, // WhiteBalance_WhiteAt(WhiteX, WhiteY)
    {opWhiteBalance_coef, "WhiteBalance_coef", TIEFrame::Processing, PFSet({ie24RGB}), 537, 104}, // WhiteBalance_coef(Red, Green, Blue)
    {opAutoImageEnhance1, "AutoImageEnhance1", TIEFrame::Processing, PFSet({ie24RGB}), 432, 10}, // AutoImageEnhance1(SubsampledSize, Slope, Cut, Neighbour)
    {opAutoImageEnhance2, "AutoImageEnhance2", TIEFrame::Processing, PFSet({ie24RGB}), 432, 11}, // AutoImageEnhance2(ScaleCount, ScaleCurve, Variance, ScaleHigh, Luminance)
    {opAutoImageEnhance3, "AutoImageEnhance3", TIEFrame::Processing, PFSet({ie24RGB}), 432, 12}, // AutoImageEnhance3(Gamma, Saturation)
    {opBlur, "Blur", TIEFrame::Processing, PFSet({ie8g, ie24RGB}), 490, 14}, // Blur(radius)
    {opSharpen, "Sharpen", TIEFrame::Processing, PFSet({ie24RGB}), 137, 91}, // Sharpen(Intensity, Neighbourhood)
    {opUnsharpMask, "UnsharpMask", TIEFrame::Processing, PFSet({ie24RGB}), 535, 100}, // UnsharpMask(Radius, Amount, Threshold)
    {opAutoSharp, "AutoSharp", TIEFrame::Processing, PFSet({ie24RGB}), 489, 13}, // AutoSharp(Intensity, rate)
    {opApplyFilter, "ApplyFilter", TIEFrame::Processing, PFSet({ie24RGB}), 66, 9}, // ApplyFilter(filter)
    {opApplyFilterPreset, "ApplyFilterPreset", TIEFrame::Delegates, PFSet({ie24RGB}), 66, 9}, // ApplyFilterPreset(filter)
    {opClosing, "Closing", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 78, 21}, // Closing(WindowSize)
    {opMaximum, "Maximum", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 75, 62}, // Maximum(WindowSize)
    {opMinimum, "Minimum", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 76, 66}, // Minimum(WindowSize)
    {opOpening, "Opening", TIEFrame::Processing, PFSet({ie1g, ie24RGB}), 77, 69}, // Opening(WindowSize)
    {opRemoveIsolatedPixels, "RemoveIsolatedPixels", TIEFrame::Processing, PFSet({ie1g}), 527, 79}, // RemoveIsolatedPixels(NoiseColor, PixelsCount, CheckDiagonals)
    {opRemoveNoise, "RemoveNoise", TIEFrame::Own, PFSet({ie1g}), 528, 80}, // RemoveNoise(Iterations, InvertImage)
    {opEdgeDetect_ShenCastan, "EdgeDetect_ShenCastan", TIEFrame::WholeImage, PFSet({ie24RGB}), 504, 43}, // EdgeDetect_ShenCastan(Ratio, Smooth, WindowSize, ThinFactor, DoHysteresis)
    {opFTConvertFrom, "FTConvertFrom", TIEFrame::FormatCheckOnly, 0, -1, -1}, // FTConvertFrom(ft)
    {opFTCreateImage, "FTCreateImage", TIEFrame::FormatCheckOnly, PFSet({ie24RGB}), -1, -1}, // FTCreateImage(ImageType, NewWidth, NewHeight): TIEFtImage
    {opFTDisplayFrom, "FTDisplayFrom", TIEFrame::FormatCheckOnly, 0, -1, -1}, // FTDisplayFrom(ft)
    {opBumpMapping, "BumpMapping", TIEFrame::Processing, PFSet({ie24RGB}), 90, 15}, // BumpMapping(LightX, LightY, LampX, LampY, pcf, Color)
    {opLens, "Lens", TIEFrame::Processing, PFSet({ie24RGB}), 35, 58}, // Lens(cx, cy, Width, Height, Refraction)
    {opWave, "Wave", TIEFrame::Processing, PFSet({ie8g, ie24RGB, ieCMYK, ie32RGB}), 67, 102}, // Wave(amplitude, wavelength, phase, reflective)
    {opAddInnerShadow, "AddInnerShadow", TIEFrame::WholeImage, 0, 482, 1}, // AddInnerShadow(radius, OffSetX, OffSetY, ShadowColor)
    {opAddSoftShadow, "AddSoftShadow", TIEFrame::WholeImage, 0, 427, 2}, // AddSoftShadow(radius, OffSetX, OffSetY, AdaptSize, ShadowColor, Intensity)
};
static_assert(sizeof(IEOperations) / sizeof(IEOperations[0]) == IEOpCount);

constexpr const TIEOperationInfo& IEOpInfo(TIEOp op) { return IEOperations[op]; }

// Progress by the rows formula: factor = 100 / (lastRow - firstRow + 0.5), after row j
// trunc(factor * (j - firstRow + 1)); may pass 100 on short rectangles (kept as is).
class TIERowsProgress {
public:
    TIERowsProgress(const TIEProgressEvent& ev, TObject* sender, int firstRow, int lastRow)
        : fEv(ev), fSender(sender), fFirst(firstRow),
          fFactor(100.0 / (static_cast<double>(lastRow - firstRow) + 0.5)) {}
    void Row(int j) const {
        if (fEv.Assigned()) fEv(fSender, static_cast<int>(fFactor * static_cast<double>(j - fFirst + 1)));
    }
private:
    const TIEProgressEvent& fEv;
    TObject* fSender;
    int fFirst;
    double fFactor;
};

// Progress by the fraction formula: trunc(j / height * 100), double division.
inline void IEFractionProgress(const TIEProgressEvent& ev, TObject* sender, int j, int height) {
    if (ev.Assigned() && height > 0)
        ev(sender, static_cast<int>(static_cast<double>(j) / static_cast<double>(height) * 100.0));
}

// The pages of the previews dialog, in the order it shows them: the corrections, then the effects.
enum TPreviewEffect : int {
    peContrast, peHSV, peHSL, peRGB, peEqualize, peFFT, peGamma, peSharpen, peAutoEnhance,
    peUserFilt, peBumpMap, peLens, peWave, peMorph, peRotate, peResize, peSoftShadow, peCrop,
    IEPreviewEffectCount
};
using TPreviewEffects = uint32_t;
constexpr TPreviewEffects PreviewEffects(std::initializer_list<TPreviewEffect> pages) {
    TPreviewEffects s = 0;
    for (TPreviewEffect p : pages) s |= 1u << p;
    return s;
}
constexpr bool PreviewEffectsHas(TPreviewEffects s, TPreviewEffect p) { return (s >> p) & 1u; }

class TPictorProc : public TPictorProcCore {
public:
    explicit TPictorProc(rtl::TComponent* owner = nullptr);
    ~TPictorProc() override;

    // ---- Operation frame ----
    // Raises EIEException "Active layer does not contain bitmap" when there is no bitmap.
    void CheckHaveValidBitmap();
    bool MakeConsistentBitmap(TIEPixelFormatSet allowedFormats, bool check);
    virtual bool GetReSel(int& fSX1, int& fSY1, int& fSX2, int& fSY2, std::vector<TPoint>& PolySel,
                          int& PolySelCount, TIEMask*& mask);
    bool BeginImageProcessing(TIEPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                              const std::string& OpName, TIEBitmap*& ProcBitmap, TIEMask*& mask, int OpID,
                              bool ExtractROI = true);
    void EndImageProcessing(TIEBitmap* ProcBitmap, TIEMask* mask);
    bool BeginImageAnalysis(TIEPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                            TIEBitmap*& ProcBitmap, TIEMask*& mask);
    void EndImageAnalysis(TIEBitmap* ProcBitmap);
    void CheckLegacyBitmap(TIEPixelFormat PixelFormat) override;
    virtual void DoFinishWork();
    // Frees ProcBitmap when it is a copy (the frame's own), leaving fIEBitmap alone.
    void DiscardProcBitmap(TIEBitmap* ProcBitmap);

protected:
    // The copies handed out by the begin calls and not yet ended; only these are ever freed,
    // so a stray pointer given to an end call can never free a caller's bitmap.
    std::vector<std::unique_ptr<TIEBitmap>> fFrameCopies;
    std::unique_ptr<TIEBitmap> TakeFrameCopy(TIEBitmap* ProcBitmap);
    // A frame copy of the mask's bounding box of the image; x1..y2 become the copy's extent.
    TIEBitmap* HandOutBoxCopy(const TIEMask& mask, bool withAlpha, int& x1, int& y1, int& x2, int& y2);
    // The formats of op, except that a palette image under a selection is made ie24RGB: a palette
    // operation recolours the palette, which the write-back through the selection would lose.
    TIEPixelFormatSet FormatsForPaletteOp(TIEOp op);

public:

    // ---- Histograms and image statistics ----
    TRGB CalcAverageRGB(int iSampleCount);
    double CalcStdDev();
    int CalcImageNumColors();
    // Hist: 256 items; all zero when the histogram is shorter, untouched when the format is refused.
    void GetHistogram(THistogramItem* Hist, TIEHistogramContent Content);
    TIEHistogram GetHistogram(TIEHistogramContent Content);

    // ---- Chroma key and transparency ----
    // Key colour (and tolerance) of the background: from the selection when the view has one,
    // else from the most uniform of nine sample windows. Black and 210 when nothing is found.
    TRGB GuessChromaKeyColor();
    TRGB GuessChromaKeyColor(double& Tolerance);
    void GuessChromaKeyColorEx(TRGB& KeyColor, bool bGetTolerance, double& Tolerance);
    // Key (-1, -1) is guessed; another point outside the frame's bitmap does nothing.
    void RemoveChromaKey(int KeyPixelX, int KeyPixelY, double Tolerance, int Saturation, int FeatherEdges,
                         int HueReduction, bool RemoveNoise);
    void RemoveChromaKey(const TRGB& KeyColorRGB, double Tolerance, int Saturation, int FeatherEdges,
                         int HueReduction, bool RemoveNoise);
    void SetTransparentColors(const TRGB& MinColor, const TRGB& MaxColor, int Alpha);
    void SetTransparentColors(rtl::TColor MinColor, rtl::TColor MaxColor, int Alpha);
    // Crops to the visible area without an undo step.
    void CropTransparentBorder();

    // ---- Channel levels, gamma, negative and threshold ----
    void IntensityRGBAll(int r, int g, int b);
    void Intensity(int LoLimit, int HiLimit, int Change, bool UseAverageRGB, bool DoRed, bool DoGreen,
                   bool DoBlue);
    void GammaCorrect(double Gamma, TIEChannels Channel);
    void Negative();
    void CastColorRange(const TRGB& BeginColor, const TRGB& EndColor, const TRGB& CastColor);
    void Threshold(const TRGB& DownLimit, const TRGB& UpLimit, const TRGB& DownVal, const TRGB& UpVal);
    void Threshold2(int LoThreshold, int HiThreshold, bool Red, bool Green, bool Blue);
    void ConvertToGray();
    void ShiftChannel(int offsetX, int offsetY, TIEChannel channel, int fillValue);
    void DisposeChannels(const std::string& newDispo);

    // ---- Contrast ----
    // Contrast takes the mean colour of the whole image (after any format conversion), also
    // when a selection is processed. A non-finite vv changes nothing.
    void Contrast(double vv);
    // A negative or non-finite power changes nothing (the undo step and finish remain).
    void Contrast2(double Amount);
    void Contrast3(int Change, int Midpoint, bool DoRed, bool DoGreen, bool DoBlue);
    void AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation);
    void AdjustLumSatHistogram(double Saturation, double Luminance);

    // ---- Hue, saturation, tint and temperature ----
    void HSLvar(int oHue, int oSat, int oLum);
    void HSVvar(int oHue, int oSat, int oVal);
    // A palette image with a selection is made ie24RGB first (undo restores the palette image);
    // without a selection its palette is recoloured. A non-finite luminosity changes nothing.
    void Colorize(int hue, int saturation, double luminosity);
    void AdjustSaturation(int Amount);
    void AdjustTint(int Amount);
    void AdjustTint(int Amount, const TRGB& FixedColorStart, const TRGB& FixedColorEnd);
    // The point is in the processed bitmap (the selection's box copy); outside it nothing changes.
    void AdjustTint(int Amount, const TPoint& FixedColorPos);
    void AdjustTemperature(int temperature);

    // ---- Histogram equalisation ----
    void HistAutoEqualize();
    void HistEqualize(const TRGB& LoThresh, const TRGB& HiThresh);

    // ---- White balance and gain/offset ----
    void WhiteBalance_coef(double Red, double Green, double Blue);
    void WhiteBalance_GrayWorld();
    void WhiteBalance_WhiteAt(int WhiteX, int WhiteY);
    void WhiteBalance_AutoWhite();
    void AdjustGainOffset();

    // ---- Automatic enhancements ----
    // Colour equalisation on a reduced copy, carried to the image by a local lookup. SubsampledSize
    // <= 0 changes nothing (the undo step and finish remain).
    void AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neighbour);
    // Multi-scale retinex with colour restoration; Variance is used in single precision. ScaleCount
    // < 1, a non-finite Variance, or ScaleCurve 0 or 1 with ScaleCount > 2 and ScaleHigh <= 2 change
    // nothing (the undo step and finish remain).
    void AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance);
    // Local luminance adaptation, gamma and saturation (100 = unchanged). Gamma <= 0 or not finite
    // changes nothing (the undo step and finish remain).
    void AutoImageEnhance3(double Gamma, int Saturation);

    // ---- Blur, sharpen, unsharp mask, automatic sharpening ----
    // A radius not greater than 0 or not finite changes nothing (the undo step and finish remain).
    void Blur(double radius);
    void Sharpen(int Intensity, int Neighbourhood);
    void UnsharpMask(double Radius, double Amount, double Threshold);
    // Intensity 0 changes nothing; a negative one softens. A non-finite rate changes nothing.
    void AutoSharp(int Intensity, double rate);

    // ---- Graph filters ----
    void ApplyFilter(const TGraphFilter& filter);
    // The stored preset of that index; outside the list the list-index exception, before any undo step.
    void ApplyFilterPreset(int filter);

    // ---- Morphology ----
    // WindowSize is the window's radius; below 1 every pixel stays.
    void Maximum(int WindowSize);
    void Minimum(int WindowSize);
    void Opening(int WindowSize);
    void Closing(int WindowSize);

    // ---- Noise removal ----
    // PixelsCount <= 0 does nothing (no undo step).
    void RemoveIsolatedPixels(int NoiseColor, int PixelsCount, bool CheckDiagonals);
    // Iterations <= 0 does nothing (no undo step).
    void RemoveNoise(int Iterations, bool InvertImage);

    // ---- Edge detection and Fourier images ----
    // A non-finite Ratio or Smooth, or |Smooth| >= 1, changes nothing (the undo step and finish remain).
    void EdgeDetect_ShenCastan(double Ratio, double Smooth, int WindowSize, int ThinFactor, bool DoHysteresis);
    // The caller owns the result; nullptr when the format is refused, the image is empty or a
    // target side is below 1 (then no finish). Negative sides: the image's own size, or by the aspect.
    std::unique_ptr<TIEFtImage> FTCreateImage(TIEFtImageType ImageType, int NewWidth, int NewHeight);
    // The image rebuilt from ft, or the picture of its spectrum; nothing (no Update, no finish)
    // for a null ft or one without a transform. No undo step.
    void FTConvertFrom(const TIEFtImage* ft);
    void FTDisplayFrom(const TIEFtImage* ft);

    // ---- Distortions ----
    // Positions are in the processed bitmap (the selection's box copy when there is a selection).
    void BumpMapping(int LightX, int LightY, int LampX, int LampY, int pcf, const TRGB& Color);
    // |Refraction| below 1 (or NaN), or a lens of width or height 0 or less, changes nothing.
    void Lens(int cx, int cy, int Width, int Height, double Refraction);
    void Wave(int amplitude, int wavelength, int phase, bool reflective);

    // ---- Shadows ----
    // Whole image, any format, the selection ignored. A non-finite radius changes nothing (the undo
    // step and finish remain); an enlargement that cannot be allocated raises.
    void AddSoftShadow(double radius, int OffSetX, int OffSetY, bool AdaptSize, rtl::TColor ShadowColor,
                       int Intensity);
    // Changes the pixels of ie24RGB images only; other formats still record the step and finish.
    void AddInnerShadow(double radius, int OffSetX, int OffSetY, rtl::TColor ShadowColor);

    // ---- Previews dialog (platform/pictor/PreviewsDialog.cpp) ----
    // The modal previews dialog on this object's image with the given pages; -1 for a side or a
    // coordinate means the default (centred on the screen). True when OK applied the shown
    // page, as one undo step; an empty image opens nothing and returns false.
    bool DoPreviews(TPreviewEffects pages, bool resizable = true, int left = -1, int top = -1, int width = -1,
                    int height = -1);
};

// Runs a worker in the processing frame of op: begin, worker(bitmap, rect), end, finish.
// The copy is freed on every path; a worker that raises leaves the undo step and skips Update.
// allowedFormats replaces the table's set when the operation chooses it at run time (Negative
// on a palette image with a selection).
template <typename Worker>
void IERunProcessing(TPictorProc& proc, TIEOp op, TIEPixelFormatSet allowedFormats, Worker&& worker) {
    const TIEOperationInfo& info = IEOpInfo(op);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEBitmap* bmp = nullptr;
    TIEMask* mask = nullptr;
    if (!proc.BeginImageProcessing(allowedFormats, x1, y1, x2, y2, iemsg(info.msgNumber), bmp, mask, info.opID,
                                   true))
        return;
    struct CopyGuard {
        TPictorProc& p;
        TIEBitmap* b;
        ~CopyGuard() { if (b) p.DiscardProcBitmap(b); }
    } guard{proc, bmp};
    worker(*bmp, TIERect{x1, y1, x2, y2});
    guard.b = nullptr;
    proc.EndImageProcessing(bmp, mask);
    proc.DoFinishWork();
}

// The same with the table's allowed formats.
template <typename Worker>
void IERunProcessing(TPictorProc& proc, TIEOp op, Worker&& worker) {
    IERunProcessing(proc, op, IEOpInfo(op).allowedFormats, std::forward<Worker>(worker));
}

// Runs a worker in the analysis frame of op; returns false when the format was refused.
template <typename Worker>
bool IERunAnalysis(TPictorProc& proc, TIEOp op, Worker&& worker) {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEBitmap* bmp = nullptr;
    TIEMask* mask = nullptr;
    if (!proc.BeginImageAnalysis(IEOpInfo(op).allowedFormats, x1, y1, x2, y2, bmp, mask)) return false;
    struct CopyGuard {
        TPictorProc& p;
        TIEBitmap* b;
        ~CopyGuard() { p.EndImageAnalysis(b); }
    } guard{proc, bmp};
    worker(*bmp, TIERect{x1, y1, x2, y2}, mask);
    return true;
}

// Whole-image frame: the format check comes first, so a refused format leaves no undo step; then
// the undo step, the worker on the whole bitmap (any selection ignored), Update and finish.
// Returns false when the format was refused.
template <typename Worker>
bool IERunWholeImage(TPictorProc& proc, TIEOp op, Worker&& worker) {
    const TIEOperationInfo& info = IEOpInfo(op);
    if (!proc.MakeConsistentBitmap(info.allowedFormats, true)) return false;
    if (proc.AutoUndo) proc.SaveUndo(iemsg(info.msgNumber), ieuImage, true, info.opID);
    TIEBitmap& bmp = *proc.IEBitmap();
    worker(bmp, TIERect{0, 0, bmp.Width(), bmp.Height()});
    proc.Update();
    proc.DoFinishWork();
    return true;
}

// What a format-check-only operation does after its worker.
enum class TIEFrameEnd { Nothing, Finish, UpdateAndFinish };

// Format check only: no undo step, no selection; the worker gets the whole bitmap.
// Returns false when the format was refused (then nothing else happens).
template <typename Worker>
bool IERunFormatCheckOnly(TPictorProc& proc, TIEOp op, TIEFrameEnd end, Worker&& worker) {
    if (!proc.MakeConsistentBitmap(IEOpInfo(op).allowedFormats, true)) return false;
    worker(*proc.IEBitmap());
    if (end == TIEFrameEnd::UpdateAndFinish) proc.Update();
    if (end != TIEFrameEnd::Nothing) proc.DoFinishWork();
    return true;
}

// Selection read in place: format check, then the worker reads the bitmap itself with the
// selection's rectangle and mask (the mask may be assigned yet empty: the worker then takes
// every pixel). Returns false when the format was refused.
template <typename Worker>
bool IERunSelectionNoCopy(TPictorProc& proc, TIEOp op, Worker&& worker) {
    if (!proc.MakeConsistentBitmap(IEOpInfo(op).allowedFormats, true)) return false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, polyCount = 0;
    std::vector<TPoint> poly;
    TIEMask* mask = nullptr;
    proc.GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    worker(*proc.IEBitmap(), TIERect{x1, y1, x2, y2}, mask);
    return true;
}

} // namespace pictor
