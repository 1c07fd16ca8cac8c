// Chroma key and transparency: workers and their operations.
#include "processing/ChromaKey.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEView.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/ImageStatistics.h"
#include "processing/NoiseRemoval.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- Chrominance

void RGBToCbCr(const TRGB& rgb, double& Cb, double& Cr) {
    // Cb and Cr are centred on 0.5, so any grey lands at about 0.5, 0.5; pure blue (0, 0, 255)
    // gives Cb 1.0 and Cr about 0.42.
    const double R = rgb.r, G = rgb.g, B = rgb.b;
    Cb = -0.000661725490196 * R - 0.00129905882353 * G + 0.00196078431373 * B + 0.5;
    Cr = 0.00196078431373 * R - 0.00164192156863 * G - 0.000318862745098 * B + 0.5;
}

// Halving each squared difference keeps the result within 0..1 for chrominances in 0..1, with 1
// only between opposite corners.
double IEChromaDistance(double Cb1, double Cr1, double Cb2, double Cr2) {
    const double dCb = Cb1 - Cb2, dCr = Cr1 - Cr2;
    return std::sqrt(dCb * dCb / 2 + dCr * dCr / 2);
}

namespace {

// Each term of RGBToCbCr per channel value, with its sign: a - b*v is exactly a + (-b)*v, so
// summing the terms in the same order gives the same bits as the formula.
struct CbCrTerms {
    // One table per term and channel value, filled once, so a pixel costs six lookups and four
    // additions instead of six multiplications.
    double cbR[256], cbG[256], cbB[256], crR[256], crG[256], crB[256];
    CbCrTerms() {
        for (int v = 0; v < 256; ++v) {
            const double d = v;
            cbR[v] = -0.000661725490196 * d;
            cbG[v] = -0.00129905882353 * d;
            cbB[v] = 0.00196078431373 * d;
            crR[v] = 0.00196078431373 * d;
            crG[v] = -0.00164192156863 * d;
            crB[v] = -0.000318862745098 * d;
        }
    }
    // The key goes through RGBToCbCr and pixels through this, so a pixel equal to the key measures
    // a distance of exactly 0.
    void Of(const TRGB& p, double& Cb, double& Cr) const {
        Cb = cbR[p.r] + cbG[p.g] + cbB[p.b] + 0.5;
        Cr = crR[p.r] + crG[p.g] + crB[p.b] + 0.5;
    }
};

// A function-local static: the tables are built on the first call only, and the language runs that
// initialisation once even when several threads reach it together.
const CbCrTerms& Terms() {
    static const CbCrTerms terms;
    return terms;
}

// Pixels of any format as TRGB; ie24RGB straight from the row.
inline TRGB PixelAt(const TIEBitmap& bitmap, int x, int y) {
    // A 24-bit row is read directly; every other format goes through the per-pixel GetPixels
    // conversion.
    if (bitmap.PixelFormat() == ie24RGB) return bitmap.Row<TRGB>(y)[x];
    return bitmap.GetPixels(x, y);
}

// The exponent and factor of a hue reduction type (1 strongest narrowing .. 5 strongest pull).
void HueReductionFactors(int HueReduction, int& iPower, int& iMult) {
    // Zero factors for a type of 0 or below; IERemoveChromaKey then skips the reduction. Type 3,
    // for example, gives power 2 and factor 1, so a pixel at hue distance 0.5 loses a quarter of
    // its saturation.
    iPower = 0;
    iMult = 0;
    if (HueReduction <= 0) return;
    switch (HueReduction) {
        case 1: iPower = 8; iMult = 1; break;
        case 2: iPower = 4; iMult = 1; break;
        case 3: iPower = 2; iMult = 1; break;
        case 4: iPower = 2; iMult = 2; break;
        default: iPower = 2; iMult = 3; break;
    }
}

} // namespace

// ---------------------------------------------------------------- Guesses

double IEGuessTolerance(const TIEBitmap& bitmap, const TIEMask* mask, const TRGB& key, int x1, int y1, int x2,
                        int y2) {
    // An empty or fully outside rectangle yields a tolerance of 0.
    if (!IEClipRect(bitmap, x1, y1, x2, y2)) return 0;
    double keyCb, keyCr;
    RGBToCbCr(key, keyCb, keyCr);
    const bool useMask = mask && !mask->IsEmpty();
    const CbCrTerms& terms = Terms();
    double largest = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) {
            // Mask coordinates are image coordinates, so the bitmap position is moved by the
            // mask's box origin.
            if (useMask && !mask->IsPointInside(x + mask->fX1, y + mask->fY1)) continue;
            double cb, cr;
            terms.Of(PixelAt(bitmap, x, y), cb, cr);
            const double d = IEChromaDistance(cb, cr, keyCb, keyCr);
            if (d > largest) largest = d;
        }
    // IERemoveChromaKey divides the tolerance by 3 again before comparing.
    return 3 * largest;
}

void IEGuessChromaKeyColor(const TIEBitmap& bitmap, TRGB& KeyColor, bool bGetTolerance, double& Tolerance) {
    constexpr int SAMPLES_COUNT_X = 3, SAMPLES_COUNT_Y = 3;
    constexpr int SAMPLE_COVERAGE = 66;    // percent of a cell a window covers
    constexpr int SAMPLE_EDGE_MARGIN = 10; // percent of a cell between an outer window and the edge
    constexpr int Sample_Analysis_Count = 225;

    // The defaults stay when no window competes.
    Tolerance = 210;
    KeyColor = TRGB{};
    // Example: 300 x 300 gives cells of 100, windows of 66 and margins 10, 17 and 24, so the
    // windows start at 10, 117 and 224 in each direction.
    const int iRegionWidth = bitmap.Width() / SAMPLES_COUNT_X;
    const int iRegionHeight = bitmap.Height() / SAMPLES_COUNT_Y;
    const int iSampleWidth = rtl::MulDiv(iRegionWidth, SAMPLE_COVERAGE, 100);
    const int iSampleHeight = rtl::MulDiv(iRegionHeight, SAMPLE_COVERAGE, 100);
    // Index 0 sits near the leading edge, index 1 is centred in its cell, and index 2 sits near
    // the trailing edge.
    auto margin = [](int index, int cell, int window) {
        if (index == 0) return rtl::MulDiv(cell, SAMPLE_EDGE_MARGIN, 100);
        if (index == 1) return (cell - window) / 2;
        return cell - rtl::MulDiv(cell, SAMPLE_EDGE_MARGIN, 100) - window;
    };

    bool found = false;
    int bestVariance = 0;
    TIERect best;
    TRGB bestColor;
    for (int i = 0; i < SAMPLES_COUNT_Y; ++i)
        for (int j = 0; j < SAMPLES_COUNT_X; ++j) {
            const int x1 = j * iRegionWidth + margin(j, iRegionWidth, iSampleWidth);
            const int y1 = i * iRegionHeight + margin(i, iRegionHeight, iSampleHeight);
            const int x2 = x1 + iSampleWidth, y2 = y1 + iSampleHeight;
            // A window under 2 pixels across reports no spread; it does not compete.
            int variance = -1;
            // The variance starts at -1 so a window for which the sampler reports nothing is
            // skipped by the next test.
            const TRGB c = IEAverageRGB_Sample(bitmap, nullptr, x1, y1, x2, y2, variance, Sample_Analysis_Count, false);
            if (variance < 0) continue;
            // Strictly smaller wins, so on a tie the window found first, row by row, is kept.
            if (!found || variance < bestVariance) {
                found = true;
                bestVariance = variance;
                best = TIERect{x1, y1, x2, y2};
                bestColor = c;
            }
        }
    if (!found) return;
    KeyColor = bestColor;
    // The tolerance is measured over the winning window only, not the whole image.
    if (bGetTolerance) Tolerance = IEGuessTolerance(bitmap, nullptr, KeyColor, best.x1, best.y1, best.x2, best.y2);
}

// ---------------------------------------------------------------- Removal

void IERemoveChromaKey(TIEBitmap& bitmap, TIEMask* SelMask, const TRGB& key, double Tolerance, int Saturation,
                       int FeatherEdges, int HueReduction, bool RemoveNoise, int SelIntensity, bool InvertSel,
                       const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    // Computed once: a guessed tolerance is 3 x a distance, and its boundary pixel must match.
    const double limit = Tolerance / 3;
    // White has saturation 0, so any positive limit would reject the key colour itself.
    if (key == CreateRGB(255, 255, 255)) Saturation = 0;
    double keyCb, keyCr;
    RGBToCbCr(key, keyCb, keyCr);
    int keyH, keyS, keyV;
    // Only the key hue is used, as the reference for hue reduction.
    RGB2HSV(key, keyH, keyS, keyV);
    int iPower, iMult;
    HueReductionFactors(HueReduction, iPower, iMult);

    const bool maskMode = SelMask != nullptr;
    TIEBitmap* alpha = maskMode ? nullptr : bitmap.AlphaChannel(); // mask mode leaves the alpha alone
    const CbCrTerms& terms = Terms();
    const int w = bitmap.Width(), h = bitmap.Height();
    auto keyRow = [&](int y) {
        TRGB* row = bitmap.Row<TRGB>(y);
        uint8_t* alphaRow = alpha ? alpha->ScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            TRGB& p = row[x];
            double cb, cr;
            terms.Of(p, cb, cr);
            // Example: with the guessed tolerance 3 x 0.1, pixels up to 0.1 from the key match.
            bool matchesKey = IEChromaDistance(cb, cr, keyCb, keyCr) <= limit;
            int H = 0, S = 0, V = 0;
            bool haveHSV = false;
            if (matchesKey && Saturation > 0) { // S >= 0 always passes a limit of 0 or below
                RGB2HSV(p, H, S, V);
                haveHSV = true;
                matchesKey = S >= Saturation;
            }
            if (maskMode) {
                // In mask mode the pixel and alpha are never written; only the mask receives
                // SelIntensity.
                if (InvertSel) matchesKey = !matchesKey;
                if (matchesKey) SelMask->SetPixel(x, y, SelIntensity);
                continue;
            }
            if (matchesKey) {
                // Matches become transparent black.
                p = TRGB{};
                alphaRow[x] = 0;
            } else if (HueReduction > 0) {
                if (!haveHSV) RGB2HSV(p, H, S, V);
                // No wrap-around: hues on both sides of 0 count as far apart.
                const double hueDist = 1 - static_cast<double>(std::abs(H - keyH)) / 180;
                if (hueDist > 0) {
                    S = S - IETrunc(static_cast<double>(S) * power(hueDist, iPower) * iMult);
                    HSV2RGB(p, H, S, V);
                    // Only pixels that were actually reduced are forced opaque.
                    alphaRow[x] = 255;
                }
            }
        }
    };
    auto rowDone = [&](int y) { IEFractionProgress(OnProgress, Sender, y, h); };
    if (maskMode) {
        // The mask keeps one bounding box for all its rows: one thread writes it.
        for (int y = 0; y < h; ++y) {
            keyRow(y);
            rowDone(y);
        }
    } else {
        // Every pixel depends on itself alone: rows on every processor, progress in row order.
        IEForEachRow(0, h, w, keyRow, rowDone);
    }
    if (maskMode) return;
    // The alpha may now hold zeros, so its Full flag is cleared.
    alpha->Full = false;
    // Noise removal runs on the alpha before feathering, so feathering softens the cleaned edges.
    if (RemoveNoise) _kf_kfill(*alpha, false, false, 6, 6, false);
    if (FeatherEdges > 0) bitmap.FeatherAlphaEdges(FeatherEdges);
}

// ---------------------------------------------------------------- Transparent colours

void _SetTransparentColors(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TRGB& MinColor,
                           const TRGB& MaxColor, int Alpha, const TIEProgressEvent& OnProgress, TObject* Sender) {
    const TIEPixelFormat format = bitmap.PixelFormat();
    // Only these two formats are handled; the frame passes no format set for this operation.
    if (format != ie24RGB && format != ie1g) return;
    if (!IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    TIEBitmap& alpha = *bitmap.AlphaChannel();
    // Only the low byte is used: 256 gives 0 and -1 gives 255.
    const uint8_t a = static_cast<uint8_t>(Alpha & 0xFF);
    // Example: MinColor red 1 makes set pixels transparent; red 0 makes clear pixels transparent.
    const bool setPixelsMatch = MinColor.r != 0; // ie1g: which kind of pixel matches
    for (int y = y1; y < y2; ++y) {
        uint8_t* alphaRow = alpha.ScanLine(y);
        if (format == ie24RGB) {
            const TRGB* row = bitmap.Row<TRGB>(y);
            for (int x = x1; x < x2; ++x) {
                const TRGB& p = row[x];
                if (p.r >= MinColor.r && p.r <= MaxColor.r && p.g >= MinColor.g && p.g <= MaxColor.g &&
                    p.b >= MinColor.b && p.b <= MaxColor.b)
                    alphaRow[x] = a;
            }
        } else {
            for (int x = x1; x < x2; ++x)
                if (bitmap.Pixels_ie1g(x, y) == setPixelsMatch) alphaRow[x] = a;
        }
        progress.Row(y);
    }
    // Recomputed after the writes, because a partial rectangle may leave the alpha fully opaque or
    // not.
    alpha.SyncFull();
}

// ---------------------------------------------------------------- Visible area

rtl::TRect IEGetVisibleArea(TIEBitmap& bitmap, const TIEProgressEvent&, TObject*) {
    const int w = bitmap.Width(), h = bitmap.Height();
    rtl::TRect r{0, 0, w - 1, h - 1};
    if (!bitmap.HasAlphaChannel()) return r;
    const TIEBitmap& alpha = *bitmap.AlphaChannel();
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = alpha.ScanLine(y);
        int first = 0;
        while (first < w && row[first] == 0) ++first;
        if (first == w) continue;
        int last = w - 1;
        while (row[last] == 0) --last;
        if (first < left) left = first;
        if (last > right) right = last;
        if (y < top) top = y;
        bottom = y;
    }
    // With nothing visible, the starting values w, -1, h, -1 are returned unchanged.
    r.Left = left;
    r.Right = right;
    r.Top = top;
    r.Bottom = bottom;
    return r;
}

// ---------------------------------------------------------------- Operations

void TPictorProc::GuessChromaKeyColorEx(TRGB& KeyColor, bool bGetTolerance, double& Tolerance) {
    // Set before any early return, so a failed format change leaves black and 210.
    KeyColor = TRGB{};
    Tolerance = 210;
    if (!MakeConsistentBitmap(IEOpInfo(opGuessChromaKeyColorEx).allowedFormats, true)) return;
    // Without a selection, the nine-window guess runs on the whole image.
    if (!fPictorView || !fPictorView->Selected()) {
        // Any pixel format; no finish notification on this path.
        IEGuessChromaKeyColor(*IEBitmap(), KeyColor, bGetTolerance, Tolerance);
        return;
    }
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TIEBitmap* bmp = nullptr;
    TIEMask* mask = nullptr;
    // This yields a working bitmap of the selection's box, its rectangle and its mask.
    if (!BeginImageAnalysis(PFSet({ie24RGB}), x1, y1, x2, y2, bmp, mask)) return;
    // If either call below throws, the destructor still ends the analysis.
    struct CopyGuard {
        TPictorProc& p;
        TIEBitmap* b;
        ~CopyGuard() { if (b) p.EndImageAnalysis(b); }
    } guard{*this, bmp};
    int variance = 0;
    // With a selection, the key is the selection's average colour, not the nine-window guess.
    KeyColor = IEAverageRGB_Sample(*bmp, mask, x1, y1, x2, y2, variance, 225, false);
    if (bGetTolerance) Tolerance = IEGuessTolerance(*bmp, mask, KeyColor, x1, y1, x2, y2);
    // The guard is disarmed so that EndImageAnalysis runs only once.
    guard.b = nullptr;
    EndImageAnalysis(bmp);
    // The finish notification is sent only on the selection path.
    DoFinishWork();
}

TRGB TPictorProc::GuessChromaKeyColor() {
    TRGB key;
    // The tolerance is not wanted, so it is discarded.
    double unused = 0;
    GuessChromaKeyColorEx(key, false, unused);
    return key;
}

TRGB TPictorProc::GuessChromaKeyColor(double& Tolerance) {
    TRGB key;
    GuessChromaKeyColorEx(key, true, Tolerance);
    return key;
}

void TPictorProc::RemoveChromaKey(int KeyPixelX, int KeyPixelY, double Tolerance, int Saturation, int FeatherEdges,
                                  int HueReduction, bool RemoveNoise) {
    CheckHaveValidBitmap();
    // -1, -1 asks for the key to be guessed from the bitmap the frame hands over.
    const bool guessKey = KeyPixelX == -1 && KeyPixelY == -1;
    if (!guessKey) {
        // The point is in the bitmap the frame will hand over: the selection's box, or the
        // image. Outside it nothing happens: no undo step, no read, no finish.
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0, polyCount = 0;
        std::vector<TPoint> poly;
        TIEMask* mask = nullptr;
        GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
        int frameWidth = IEBitmap()->Width(), frameHeight = IEBitmap()->Height();
        if (mask && !mask->IsEmpty()) {
            // The mask box is inclusive, hence + 1.
            frameWidth = mask->fX2 - mask->fX1 + 1;
            frameHeight = mask->fY2 - mask->fY1 + 1;
        }
        if (KeyPixelX < 0 || KeyPixelY < 0 || KeyPixelX >= frameWidth || KeyPixelY >= frameHeight) return;
    }
    // The worker reads three bytes a pixel, so a bi-level image is converted (after the undo step).
    IERunProcessing(*this, opRemoveChromaKey1, PFSet({ie24RGB}), [&](TIEBitmap& bmp, TIERect) {
        TRGB key;
        if (guessKey) {
            double unused = 0;
            // The guess runs on the bitmap handed to the worker, which is the selection's copy
            // when there is one.
            IEGuessChromaKeyColor(bmp, key, false, unused);
        } else {
            // The point is relative to that bitmap, which was checked against the same box above.
            key = bmp.GetPixels(KeyPixelX, KeyPixelY);
        }
        // A null mask selects alpha mode: the pixels and the alpha are rewritten.
        IERemoveChromaKey(bmp, nullptr, key, Tolerance, Saturation, FeatherEdges, HueReduction, RemoveNoise, 0, false,
                          OnProgress, this);
    });
}

void TPictorProc::RemoveChromaKey(const TRGB& KeyColorRGB, double Tolerance, int Saturation, int FeatherEdges,
                                  int HueReduction, bool RemoveNoise) {
    // The key is used as given; no point is checked and no guess is made.
    IERunProcessing(*this, opRemoveChromaKey2, PFSet({ie24RGB}), [&](TIEBitmap& bmp, TIERect) {
        IERemoveChromaKey(bmp, nullptr, KeyColorRGB, Tolerance, Saturation, FeatherEdges, HueReduction, RemoveNoise,
                          0, false, OnProgress, this);
    });
}

void TPictorProc::SetTransparentColors(const TRGB& MinColor, const TRGB& MaxColor, int Alpha) {
    IERunProcessing(*this, opSetTransparentColors1, [&](TIEBitmap& bmp, TIERect r) {
        _SetTransparentColors(bmp, r.x1, r.y1, r.x2, r.y2, MinColor, MaxColor, Alpha, OnProgress, this);
    });
}

void TPictorProc::SetTransparentColors(rtl::TColor MinColor, rtl::TColor MaxColor, int Alpha) {
    // Both colours are converted to TRGB and handed to the TRGB overload.
    SetTransparentColors(TColor2TRGB(MinColor), TColor2TRGB(MaxColor), Alpha);
}

void TPictorProc::CropTransparentBorder() {
    IERunFormatCheckOnly(*this, opCropTransparentBorder, TIEFrameEnd::Nothing, [&](TIEBitmap& bmp) {
        const rtl::TRect r = IEGetVisibleArea(bmp, OnProgress, this);
        // A Right or Bottom of -1 means no pixel is visible, so the image is left as it is rather
        // than cropped to nothing.
        if (r.Right < 0 || r.Bottom < 0) return; // nothing visible
        // No undo step; AutoUndo comes back on every path.
        struct AutoUndoRestore {
            TPictorProc& p;
            bool saved;
            ~AutoUndoRestore() { p.AutoUndo = saved; }
        } restore{*this, AutoUndo};
        AutoUndo = false;
        // Crop receives the inclusive rectangle exactly as IEGetVisibleArea returned it.
        Crop(r.Left, r.Top, r.Right, r.Bottom);
    });
}

} // namespace pictor
