// The filter engine: tone curves and colour balance, pixel helpers (and, in later topics, the
// engine itself). Pixel code here works on TIEBitmap rows and inclusive rectangles only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QorvComps_MultiThreadProc.h"
#include "QorvComps_RGBCurves_Math.h"
#include "QorvComps_RGBCurves_Types.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Types.h"

namespace qorvcomps {

using pictor::TIEBitmap;
using rtl::TRect;

// =====================================================================================
// Arithmetic shared by the engine
// =====================================================================================

// 255 above 255, 0 below 0, else the value (inline: pixel loops call it per byte).
inline uint8_t Clamp255(int value) {
    return static_cast<uint8_t>(value > 255 ? 255 : value < 0 ? 0 : value);
}
// Clamp255(Round(v)) with rounding half to even; NaN gives 0.
uint8_t RoundClamp255(double v);
// out_k = (a_k * weight + b_k * (255 - weight)) div 255, truncating; weight is meant to be 0..255
// (255 gives a, 0 gives b); the result keeps its low 8 bits.
void MixRGB(uint8_t& out0, uint8_t& out1, uint8_t& out2, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t b0,
            uint8_t b1, uint8_t b2, int weight);

// =====================================================================================
// Tone curves and colour balance (QorvComps_Proc_Engine_Curves.cpp)
// =====================================================================================

// A tone 0..255 in, the new tone out (not clamped).
using TbeCurveFunction = float (*)(float);

// The fixed preset curves, indices 0, 1, 2, 3, 7, 11, 12, 13 and 14; built once on first use and
// only read afterwards, so strip workers may share them. Any other index is an assertion.
const TRGBCurves_DSplinevector& PresetToneCurve(int index);

// The curve functions of the own tone filters: a preset (or a blend of two, each evaluated to a
// single first, the weighted sum in double) narrowed to single.
float MidtoneCurve(float x);          // preset 7
float SmartFlashCurve(float x);       // 0.72 * preset 11 + 0.28 * preset 12
float ReduceHighlightsCurve(float x); // preset 13
float FillLightCurve(float x);        // 0.35 * preset 11 + 0.65 * preset 12
float BackLightCurve(float x);        // preset 14

// Colour-balance transfer of one value, in double: range 0 shadows, 1 midtones, 2 highlights,
// 3 plain offset, anything else unchanged; |amount| < 0.01 leaves the value unchanged.
float ColorBalanceCurve(float amount, float value, uint8_t range);

using TbeLUT = std::array<uint8_t, 256>;
// Tables 0 (blue), 1 (green), 2 (red) and 3 (all channels) for ApplyLUTs.
using TbeLUTSet = std::array<TbeLUT, 4>;

// lut[i] from i through midtones, then shadows, highlights and the offset (single values
// between the steps), rounded half to even and clamped.
void BuildColorBalanceLUT(TbeLUT& lut, int shadows, int midtones, int highlights, int all);

// =====================================================================================
// Pixel helpers (QorvComps_Proc_Engine_Pixels.cpp)
// =====================================================================================

// Pixel kinds: 0 one byte (ie8p, ie8g), 2 three bytes (ie24RGB), 3 four bytes (ie32RGB),
// 4 unsupported (every other format, and no bitmap). Engine routines leave kind 4 alone.
constexpr uint8_t PixelKind8 = 0;
constexpr uint8_t PixelKind24 = 2;
constexpr uint8_t PixelKind32 = 3;
constexpr uint8_t PixelKindUnsupported = 4;
uint8_t PixelKindOf(const TIEBitmap* bitmap);
// Bytes per pixel and last channel index processed: kind 0 (1, 0), 2 (3, 2), 3 (4, 2) or with
// alpha (4, 3). Kind 4 leaves both outputs unchanged.
void ChannelLayoutOf(int& bytesPerPixel, int& lastChannel, uint8_t kind, bool withAlpha);
// x1 = max(Left, 0), y1 = max(Top, 0), x2 = min(Right, width - 1), y2 = min(Bottom, height - 1).
// An outside rectangle gives x1 > x2 or y1 > y2, and loops over it run zero times.
void ClampRectToBitmap(int& x1, int& y1, int& x2, int& y2, const TRect& rect, int width, int height);
// Clamp255(changed + current - unchanged).
inline uint8_t ClampAddDiff(int changed, int unchanged, int current) { return Clamp255(changed + current - unchanged); }

// Byte image indexed [row][byte of the row]: rows of one length in one block of pixel memory (a
// tone mask of a large photo is tens of megabytes; a block per row cost a first touch per row, and
// a map built as an 8-bit bitmap becomes the mask without a copy).
class TbeMaskarray {
public:
    TbeMaskarray() = default;
    TbeMaskarray(std::initializer_list<std::initializer_list<uint8_t>> rows);
    TbeMaskarray(const TbeMaskarray& other) { *this = other; }
    TbeMaskarray& operator=(const TbeMaskarray& other);
    TbeMaskarray(TbeMaskarray&&) noexcept = default;
    TbeMaskarray& operator=(TbeMaskarray&&) noexcept = default;

    size_t size() const { return fRows; }
    bool empty() const { return fRows == 0; }
    size_t RowLength() const { return fLength; }
    std::span<uint8_t> operator[](size_t y) { return {Row(y), fLength}; }
    std::span<const uint8_t> operator[](size_t y) const { return {Row(y), fLength}; }
    uint8_t* Row(size_t y) { return fBits ? fBits->ScanLine(static_cast<int>(y)) : nullptr; }
    const uint8_t* Row(size_t y) const { return fBits ? fBits->ScanLine(static_cast<int>(y)) : nullptr; }

    // rows x length; bytes kept where the old and new sizes overlap, new bytes 0.
    void Resize(size_t rows, size_t length);
    // rows x length, every byte left to the caller to write.
    void ResizeForOverwrite(size_t rows, size_t length);
    void Fill(uint8_t value);
    // Takes the rows of an 8-bit bitmap as they are (its width is the row length).
    void Adopt(std::unique_ptr<TIEBitmap> rows);

    bool operator==(const TbeMaskarray& other) const;

private:
    size_t fRows = 0, fLength = 0;
    std::unique_ptr<TIEBitmap> fBits; // ie8g, fLength x fRows; none while either is 0
};
// Height rows of width (kind 0), 3 * width (kind 2) or 4 * width (kind 3) bytes; kind 4 leaves
// the array untouched.
void BitmapToByteArray(TbeMaskarray& bytes, const TIEBitmap* bitmap);

// Row-pointer tables of a bitmap. The rows stay the bitmap's: a table is stale after the
// bitmap is resized or reformatted.
class TbeScanlines : public rtl::TPersistent {
public:
    std::vector<uint8_t*> Scanlines;
    std::vector<pictor::TRGB*> Scanlines_RGB;

    // Every row of the bitmap (none without a bitmap).
    void CreateScanlines(TIEBitmap* theBMP);
    // Length is the full height, but only rows y1..y2 (clipped to the bitmap) are filled.
    void CreateScanlines(TIEBitmap* theBMP, int y1, int y2);
    // Every row, seen as blue-green-red triples.
    void CreateScanlines_RGB(TIEBitmap* theBMP);
};

void FillIdentityLUT(TbeLUT& lut);
// lut[i] = Clamp255(Round(curve(i))), i passed as single, the result widened to double.
void BuildLUTFromFunc(TbeLUT& lut, TbeCurveFunction curve);
// Tables 0 from blue, 1 from green, 2 from red, 3 from all (null: identity), then ApplyLUTs.
void ApplyToneCurves(TIEBitmap* bitmap, const TRect& rect, TbeCurveFunction red, TbeCurveFunction green,
                     TbeCurveFunction blue, TbeCurveFunction all);
// Each channel byte k of the rectangle := tables[3][tables[k][byte]]; an 8-bit pixel goes
// through table 0 then 3. The fourth byte of ie32RGB and the alpha plane are never touched.
void ApplyLUTs(const TbeLUTSet& tables, TIEBitmap* bitmap, const TRect& rect);

// The engine's own grey weights.
struct TbeGrayWeights {
    float Blue, Green, Red;
};
extern const TbeGrayWeights BEGrayWeights; // 0.07, 0.64, 0.29

// Makes the bitmap ie8g with Round(B * 0.07) + Round(G * 0.64) + Round(R * 0.29), each product in
// double from the single weight and rounded on its own. Works from ie24RGB (the callers' format)
// and ie32RGB; any other bitmap, or one wrapped around a TBitmap, is left unchanged.
void ToGray8(TIEBitmap* bitmap);
// Writes ToGray8's grey levels of an ie24RGB or ie32RGB source into grey, an ie8g bitmap of the
// source's size (anything else: nothing).
void GrayLevelsInto(const TIEBitmap& source, TIEBitmap& grey);

// Carries the change that processing made on a reduced copy (unprocessedCopy before,
// processedCopy after) over to the full-size target: each byte of the rectangle gets
// ClampAddDiff(processed, unprocessed, target) of the nearest reduced pixel (Trunc of the
// scaled coordinate). ie8g and ie24RGB only; nothing unless all three bitmaps exist, the copies
// are non-empty and alike in size and format, and share the target's format.
void TransferFromPreviewCopy(TIEBitmap* target, const TIEBitmap* processedCopy, const TIEBitmap* unprocessedCopy,
                             const TRect& rect);


// =====================================================================================
// Tone masks (QorvComps_Proc_Engine_Masks.cpp)
// =====================================================================================

enum TBEMaskSmartMode : uint8_t {
    sm_shadows, sm_hilights, sm_midtones, sm_shadows_midtones, sm_lum_Variation, sm_hue_Variation
};

// Block coefficients indexed [block column][block row].
using TBeMaskCoeffArray = std::vector<std::vector<uint8_t>>;

// Integer Gaussian weights w[-100..100] (index j + 100) summing to about 65536, used taps -s..s.
struct TbeGaussKernel {
    std::array<uint32_t, 201> w{};
    int s = 1;
    uint32_t Weight(int j) const { return w[static_cast<size_t>(j + 100)]; }
};
TbeGaussKernel MakeGaussianKernel(double radius);
// One pass over n values: out[i] = (32768 + sum of taps, outside taps taking the edge value) shr 16.
// The direct form, one multiply per tap.
void GaussianBlurLineDirect(const TbeGaussKernel& k, const uint8_t* in, uint8_t* out, int n, int stride);
// The same sums regrouped over runs of equal values (bit-identical).
void GaussianBlurLineRuns(const TbeGaussKernel& k, const uint8_t* in, uint8_t* out, int n);
// Rows then columns; ie8p/ie8g through runs (equal rows reuse their output), ie24RGB per channel
// directly; other formats and radius <= 0 change nothing.
void GaussianBlurBitmap(TIEBitmap* bitmap, double radius);
// GaussianBlurBitmap in the direct form only (also the 24-bit path).
void GaussianBlurBitmapDirect(TIEBitmap* bitmap, double radius);
// The strip procedure of BlurMap: the filter's "RADIUS" read as double.
void BlurMapStrip(rtl::TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                  const pictor::TIEProgressEvent& FilterProgress);
// "SmartID->" + mode + radius + flag (0 or -1), all decimal.
std::string MakeSmartMaskID(uint8_t mode, int radius, bool flag);

class TBEMask : public rtl::TObject {
public:
    TBEMask();
    ~TBEMask() override;
    TBEMask(const TBEMask&) = delete;
    TBEMask& operator=(const TBEMask&) = delete;

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    int X1() const { return fX1; }
    int y1() const { return fY1; }
    int X2() const { return fX2; }
    int y2() const { return fY2; }
    int BitsperPixel() const { return fBitsperpixel; }
    void SetX1(int v) { fX1 = v; fX2 = v + fWidth - 1; }
    void Sety1(int v) { fY1 = v; fY2 = v + fHeight - 1; }
    const TbeMaskarray& MaskArray() const { return fmaskarray; }

    void Define(int theWidth, int theHeight, int The_x1, int The_y1, uint8_t blankValue);
    void ReDefine(int theWidth, int theHeight, int The_x1, int The_y1);
    // 1-bit: 255 where set; 8-bit: the value; an empty selection gives a 0 x 0 mask.
    void DefineFromIeMask(const pictor::TIEMask* theIEMask);
    uint8_t GetValue(int x, int y) const { return fmaskarray.Row(static_cast<size_t>(y))[x]; }
    bool GetValue_bool(int x, int y) const { return GetValue(x, y) != 0; }
    void SetValue(int x, int y, uint8_t v) { fmaskarray.Row(static_cast<size_t>(y))[x] = v; }
    void SetValue_bool(int x, int y, bool v) { SetValue(x, y, v ? 1 : 0); } // 1, not 255
    // Copies the rows of an 8-bit bitmap; Inverted has no effect.
    void LoadFrom8bitBMP(const TIEBitmap* theBMP, bool Inverted);
    // Each byte = channel sum div bytes per pixel (inverted when asked).
    void LoadfromBMP(const TIEBitmap* theBMP, bool bInvertMAsk);
    void GetMap_Coefs(TBeMaskCoeffArray& coeffarray, int& blocksize, const TIEBitmap* theBMP, float radius,
                      TBEMaskSmartMode smartmask_mode, bool InvertCoef);
    void GetMap(bool bMultithreaded, const TBeMaskCoeffArray& coeffarray, TIEBitmap* BMP, int blocksize, float radius,
                bool bApplyBlur);
    void BlurMap(bool bMultithreaded, TIEBitmap* bitmap, double radius);
    void GetFromBMPTones(bool bMultiThreaded, TBEMaskSmartMode mode, const TIEBitmap* theBMP, int radius,
                         bool bInvertMAsk);
    // Dest_k = (Source_k * w + Dest_k * (255 - w)) div 255 with w = mask * amount div 255 (0..255).
    void CopyBitmap(TIEBitmap* Dest, const TIEBitmap* Source, int amount, bool alignSourcetoMask, bool bInverted) const;
    // The same as CopyBitmap(Dest, C, amount, False, bInverted) where C is a copy of Dest with every
    // colour byte mapped through curve (ApplyToneCurves with the all-channels table), in one pass
    // and without the copy.
    void CopyCurvedBitmap(TIEBitmap* Dest, const TbeLUT& curve, int amount, bool bInverted) const;

private:
    std::unique_ptr<TIEProc_EX_Filter> fTempFilter;
    std::unique_ptr<TIEMultiProc_EX> fMaskMTProc;
    TbeMaskarray fmaskarray;
    int fWidth = 0, fHeight = 0, fBitsperpixel = 8;
    int fX1 = 0, fY1 = 0, fX2 = 0, fY2 = 0;
};


// =====================================================================================
// Engine histogram and colour casts (QorvComps_Proc_Engine_Casts.cpp)
// =====================================================================================

// Channel arrays indexed 0 blue, 1 green, 2 red, 3 alpha, 4 grey.
using TbeBGRAGrayHistoEntries = std::array<int32_t, 1280>; // entry level * 5 + channel
using TbeBGRAGraybytearray = std::array<uint8_t, 5>;
using TbeBGRAGrayintarray = std::array<int32_t, 5>;
using TbeBGRAGrayint64array = std::array<int64_t, 5>;
using TbeBGRAGraysinglearray = std::array<float, 5>;
using TbeBGRAbytearray = std::array<uint8_t, 4>; // blue, green, red, alpha

// Five-channel histogram of a rectangle with its significant limits, means and tonal densities.
class TbeHistogram : public rtl::TObject {
public:
    TbeHistogram() { ResetGrayConsts(); }

    // Grey weights in percent; they must sum to at most 100 (a grey level above 255 is counted at 255).
    void SetGrayConsts(uint8_t BlueConst, uint8_t GreenConst, uint8_t RedConst);
    void ResetGrayConsts(); // blue 9, green 58, red 33

    // Counts the clamped rectangle (alpha never); a nil, empty or unsupported bitmap keeps the old
    // contents. A rectangle outside the bitmap counts no pixel.
    void GetHistogramfromBMP(const TIEBitmap* Bitmap, const TRect& editrect);
    // The histogram, then densities and limits; with bScale the thresholds scale with the bitmap's
    // mean side in thousands of pixels.
    void GetHistogramAndDatafromBMP(const TIEBitmap* Bitmap, const TRect& editrect, bool grayOnly, bool bScale);
    void AdjournHistogramData(bool grayOnly, float PicScale);
    void AdjournHistogramDensity(bool grayOnly);
    // Means and significant limits; a histogram that counted no pixel gets means 0.
    void AdjournHistogramLimits(bool grayOnly, float PicScale);
    void GetHistogramvariances(TbeBGRAGraysinglearray& variances, TbeBGRAGrayint64array& integralsS,
                               TbeBGRAGrayint64array& integralsM, TbeBGRAGrayint64array& integralsH) const;

    int32_t Count(int level, int channel) const { return fBGRAGraydata[static_cast<size_t>(level * 5 + channel)]; }
    int32_t NumberofValues() const { return fNumberOfValues; }
    const TbeBGRAGraysinglearray& BGRAGrayDensityS() const { return fBGRAGrayDensityS; }
    const TbeBGRAGraysinglearray& BGRAGrayDensityM() const { return fBGRAGrayDensityM; }
    const TbeBGRAGraysinglearray& BGRAGrayDensityH() const { return fBGRAGrayDensityH; }
    const TbeBGRAGrayintarray& BGRAGrayAverage() const { return fBGRAGrayAverage; }
    float Ssignificant_shadows_ratio() const { return fsignificant_shadows_ratio; }
    float Highest_hilights_ratio() const { return fHighest_hilights_ratio; }
    float AverageGrayDensityS() const { return fAverageGrayDensityS; }
    float AverageGrayDensityM() const { return fAverageGrayDensityM; }
    float AverageGrayDensityH() const { return fAverageGrayDensityH; }
    TbeBGRAGraybytearray& BGRAGrayMinEntry() { return fBGRAGrayMinEntry; }
    TbeBGRAGraybytearray& BGRAGrayMaxEntry() { return fBGRAGrayMaxEntry; }
    const TbeBGRAGrayintarray& NumberOfValuesinShadows() const { return fNumberOfValuesinShadows; }
    const TbeBGRAGrayintarray& NumberOfValuesinMidTones() const { return fNumberOfValuesinMidTones; }
    const TbeBGRAGrayintarray& NumberOfValuesinHilights() const { return fNumberOfValuesinHilights; }

private:
    TbeBGRAGrayHistoEntries fBGRAGraydata{};
    TbeBGRAGraybytearray fBGRAGrayMinEntry{};
    TbeBGRAGraybytearray fBGRAGrayMaxEntry{};
    TbeBGRAGrayintarray fBGRAGrayAverage{};
    int32_t fNumberOfValues = 0;
    TbeBGRAGrayintarray fNumberOfValuesinShadows{};
    TbeBGRAGrayintarray fNumberOfValuesinMidTones{};
    TbeBGRAGrayintarray fNumberOfValuesinHilights{};
    TbeBGRAGraysinglearray fBGRAGrayDensityS{}, fBGRAGrayDensityM{}, fBGRAGrayDensityH{};
    float fsignificant_shadows_ratio = 0, fHighest_hilights_ratio = 0;
    float fAverageGrayDensityS = 0, fAverageGrayDensityM = 0, fAverageGrayDensityH = 0;
    TbeBGRAbytearray fGRAYConsts{};
};

// =====================================================================================
// Filter engine (QorvComps_Proc_Engine_Dispatch.cpp)
// =====================================================================================

// Lets the owner override the strip decision per filter.
using TIEProc_Ex_CustomMultiThreadInfoEvent =
    rtl::TMethodEvent<TIEProc_EX_Filter*, TIEProc_EX_Filter_MultiThreadEnabled&, uint32_t&, uint32_t&, bool&,
                      TIEMultiProc_EX_OverlapMethod&>;

// One cached tone mask of a preview; owns the mask.
class TbePreviewMask : public rtl::TObject {
public:
    TbePreviewMask(const rtl::TGUID& thePreviewId, std::string theMaskId, std::unique_ptr<TBEMask> memoryMask)
        : fMask(std::move(memoryMask)), fPreviewID(thePreviewId), fMaskId(std::move(theMaskId)) {}
    TBEMask* Mask() const { return fMask.get(); }
    const rtl::TGUID& PreviewID() const { return fPreviewID; }
    const std::string& MaskID() const { return fMaskId; }

private:
    std::unique_ptr<TBEMask> fMask;
    rtl::TGUID fPreviewID;
    std::string fMaskId;
};

// The tone masks of one preview at a time: a request or save with another preview GUID empties
// the cache first. The cache owns the masks; RequireMask lends them.
class TbePreviewMasks : public rtl::TObject {
public:
    ~TbePreviewMasks() override;
    TBEMask* RequireMask(const rtl::TGUID& thePreviewId, const std::string& theMaskId);
    // Takes the mask; an entry of the same key is freed and replaced at its index.
    void SaveMask(const rtl::TGUID& thePreviewId, const std::string& theMaskId, std::unique_ptr<TBEMask> theMask);
    void Clear(); // frees from the last entry to the first
    int Count() const { return static_cast<int>(fItems.size()); }
    const TbePreviewMask* Item(int i) const { return fItems[static_cast<size_t>(i)].get(); }

private:
    // Empties the cache when its entries belong to another preview; the index of the entry with
    // this key, or -1. Called under fCS.
    int FindForPreview(const rtl::TGUID& thePreviewId, const std::string& theMaskId);
    std::vector<std::unique_ptr<TbePreviewMask>> fItems;
    rtl::TCriticalSection fCS;
};

class TBE : public rtl::TPersistent {
public:
    TBE();
    ~TBE() override;
    TBE(const TBE&) = delete;
    TBE& operator=(const TBE&) = delete;

    bool MultiThreadEnabled() const { return fMultiThreadEnabled; }
    void SetMultiThreadEnabled(bool v) { fMultiThreadEnabled = v; }
    uint32_t MultiThreadNrThreads() const { return fMultiThreadNrThreads; }
    void SetMultiThreadNrThreads(uint32_t v) { fMultiThreadNrThreads = v == 0 ? 1 : v; }
    TIEMultiProc_EX_OverlapMethod MultiThreadDefOverlapMethod() const { return fMultiThreadDefOverlapMethod; }
    void SetMultiThreadDefOverlapMethod(TIEMultiProc_EX_OverlapMethod m) { fMultiThreadDefOverlapMethod = m; }
    bool MultiIsRunning() const { return fMultiIsRunning.load(); }
    TbePreviewMasks* PreviewMasks() const { return fPreviewMasks.get(); }

    pictor::TIEProgressEvent OnProgress;
    rtl::TNotifyEvent OnFinishWork;
    TIEProc_Ex_CustomMultiThreadInfoEvent OnFilter_CustomMultiThreadInfo;

    // Runs the filter on the inclusive rectangle of the bitmap in place; progress goes to OnProgress
    // with the engine as sender. A nil filter is an assertion.
    void ExecFilter(rtl::TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* theiebitmap, const TRect& EditedRect);
    // The dispatcher: no-change test, strip decision (never from a strip worker), then the routine.
    void ExecFilter_Dispatch(rtl::TObject* sender, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap,
                             const TRect& EditRect, const pictor::TIEProgressEvent& FilterProgress);

    static void QueryMultiThreadInfo(TIEProc_EX_Filter* filter, const TRect& EditedRect,
                                     TIEProc_EX_Filter_MultiThreadEnabled& MtEnabled, uint32_t& theOverlap,
                                     bool& bAutoOverlap);
    void ForwardProgress(rtl::TObject* Sender, int percent);
    void ForwardFinishWork(rtl::TObject* Sender);

private:
    // The switch by ID (QorvComps_Proc_Engine_Adapters.cpp): false for an ID it does not know.
    bool ExecKnownFilter(TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                         const pictor::TIEProgressEvent& FilterProgress);

    // IDs 1 to 6 (QorvComps_Proc_Engine_ToneFilters.cpp): false for any other ID.
    bool ExecOwnFilter(TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect& EditRect,
                       const pictor::TIEProgressEvent& FilterProgress);

public:
    // The own filters (QorvComps_Proc_Engine_ToneFilters.cpp); rectangles inclusive.
    void Exec_SmartFlash(TIEBitmap* bitmap, const TRect& rect, int Amount, int Radius, const rtl::TGUID& previewID,
                         const pictor::TIEProgressEvent& FilterProgress);
    void Exec_ReduceHighlights(TIEBitmap* bitmap, const TRect& rect, int Amount, int Radius,
                               const rtl::TGUID& previewID, const pictor::TIEProgressEvent& FilterProgress);
    void Exec_FillBackLight(TIEBitmap* bitmap, const TRect& rect, int FillAmount, int BackAmount, int Radius,
                            const rtl::TGUID& previewID, const pictor::TIEProgressEvent& FilterProgress);
    void Exec_Midtones(TIEBitmap* bitmap, const TRect& rect, int Amount, int Radius, const rtl::TGUID& previewID,
                       const pictor::TIEProgressEvent& FilterProgress);
    // Amount sets in the order blue, green, red (the fourth entry is not read).
    void Exec_ColorBalance(TIEBitmap* bitmap, const TRect& rect, bool Uniform, const std::array<int, 4>& shadows,
                           const std::array<int, 4>& midtones, const std::array<int, 4>& highlights,
                           const std::array<int, 4>& all, const pictor::TIEProgressEvent& FilterProgress);

    // Colour casts and their removal (QorvComps_Proc_Engine_Casts.cpp).
    // Per channel 0..3 the significant minimum, maximum and low byte of the mean, and the grey ones.
    static void GetHistogramLimits(bool grayOnly, const TIEBitmap* bitmap, const TRect& rect,
                                   TbeBGRAbytearray& minEntry, TbeBGRAbytearray& maxEntry,
                                   TbeBGRAbytearray& average, uint8_t& grayMin, uint8_t& grayMax,
                                   uint8_t& grayAverage);
    // The neutral colour of shadows, midtones and highlights (blue, green, red; the fourth byte is
    // not written). Nothing is written unless the bitmap is 24- or 32-bit with pixels.
    void GetAutoColorCasts_SMH(int GuessAmount, TbeBGRAbytearray& Cast_Sh, TbeBGRAbytearray& Cast_Mid,
                               TbeBGRAbytearray& Cast_Hi, const TIEBitmap* bitmap, const TRect& editrect);
    // The casts fed to the colour balance with the opposite shifts; a bitmap that is not 24- or
    // 32-bit, or a rectangle empty after clamping, is left unchanged with progress 100.
    void Exec_AutoColor(TIEBitmap* bitmap, const TRect& rect, int Strength,
                        const pictor::TIEProgressEvent& FilterProgress);

private:
    void ToneBody(TIEBitmap* bitmap, int amount, int backAmount, int radius, const rtl::TGUID& previewID,
                  TBEMaskSmartMode mode, const pictor::TIEProgressEvent& FilterProgress);
    void ToneRect(TIEBitmap* bitmap, const TRect& rect, int amount, int backAmount, int radius,
                  const rtl::TGUID& previewID, TBEMaskSmartMode mode, const pictor::TIEProgressEvent& FilterProgress);

    std::unique_ptr<TIEMultiProc_EX> fMultiProc;
    std::unique_ptr<TbePreviewMasks> fPreviewMasks;
    bool fMultiThreadEnabled = false;
    std::atomic<bool> fMultiIsRunning{false};
    uint32_t fMultiThreadNrThreads = 2;
    TIEMultiProc_EX_OverlapMethod fMultiThreadDefOverlapMethod = omAddExtraThreads;
};

// Shared routines of the adapters and the own filters.
// Copies the clamped rectangle of source (without alpha) into destination, which takes the
// source's format and the rectangle's size. Nil destination raises "Destination cannot be nil";
// a nil or empty source, or a rectangle empty after clamping, frees destination (callers skip);
// an unprocessable source leaves it.
void CopyRectToBitmap(const TIEBitmap* source, const TRect& rect, std::unique_ptr<TIEBitmap>& destination);
bool IsWholeBitmapRect(const TRect& rect, int width, int height);
bool IsBitmapProcessable(const TIEBitmap* bitmap);
void FireProgress(rtl::TObject* sender, const pictor::TIEProgressEvent& FilterProgress, int percent);
// At least one parameter marked as no-change, and every marked one at its default.
bool IsFilterNoChange(const TIEProc_EX_Filter* filter);
// The named parameter; its absence is the assertion "Parameter not present".
const TIEProc_EX_Filter_Param& RequireParam(const TIEProc_EX_Filter* filter, const std::string& name);
// The preview GUID of "Flags_ID2_PreviewID" (EConvertError on malformed text).
rtl::TGUID FilterPreviewID(const TIEProc_EX_Filter* filter);

// =====================================================================================
// Pack-operation adapters (QorvComps_Proc_Engine_Adapters.cpp)
// =====================================================================================

// The side of the reduced preview copy: 400 on the longer side, the other
// Round(400 * short / max(long, 1)) (double division, half to even), at least 1.
void ReducedCopySize(int width, int height, int& newWidth, int& newHeight);

} // namespace qorvcomps
