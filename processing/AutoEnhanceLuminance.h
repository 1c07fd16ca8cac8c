// Luminance enhancement: a local adaptation of the luma in two passes (surround sigma 3, then 1.5)
// through a third-order recursive Gaussian with Triggs-Sdika boundary values, the colours restored from
// the adapted luma, a gamma curve and a saturation step. The image is worked on with a black border of
// 8 columns on the left and 8 rows at the bottom, which is cut away again.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// What the steps of one run share. The coefficients and the matrix are set for each surround sigma.
struct TISCommonData {
    // Causal feedback: a1 weighs the previous output, a2 the one before, a3 the one three back.
    double a3 = 0, a2 = 0, a1 = 0;
    double B = 0; // gain
    // The same feedback for the anticausal pass.
    double aa1 = 0, aa2 = 0, aa3 = 0;
    double M[9] = {}; // Triggs-Sdika matrix, row by row
    double offset = 0; // adaptation offset: half the mean of the last luminance map
    // fOnProgress and Sender from the caller; tot the percent so far; per1 the share of one step.
    TProgressRec Progress;
};

// A luminance map: one single per pixel, row after row, from the pixel pool.
struct TISMap {
    int Width = 0, Height = 0;
    TIEPlane<float> Values;
    TISMap() = default;
    TISMap(int width, int height);
    float* Row(int y) { return Values.get() + static_cast<size_t>(y) * static_cast<size_t>(Width); }
    const float* Row(int y) const { return Values.get() + static_cast<size_t>(y) * static_cast<size_t>(Width); }
};

// An ie24RGB image as the steps see it: with a black border of padLeft columns on the left and
// padBottom rows at the bottom, which is not stored.
struct TISImage {
    const TIEBitmap& bitmap;
    int padLeft = 0, padBottom = 0;
    TISImage(const TIEBitmap& image, int left = 0, int bottom = 0);
    int Width() const { return bitmap.Width() + padLeft; }
    int Height() const { return bitmap.Height() + padBottom; }
    // The picture's pixels of row y (from column padLeft on), or nullptr in the bottom border.
    const TRGB* PictureRow(int y) const { return y < bitmap.Height() ? bitmap.Row<TRGB>(y) : nullptr; }
};

// Every map-producing step reports tot + trunc(r / (H - 1) * per1 * 100) after each row r (the
// anticausal column pass counting rows from the bottom) and then adds trunc(per1 * 100) to tot.

// Y / 255 of every pixel (Y of IERGB2YCbCr), as singles; the offset becomes
// sum * 0.5 / ((W - 1) * (H - 1)).
TISMap ISMakeLuminanceBitmap(TISCommonData& data, const TISImage& image);

// The coefficients of a surround sigma (Young and van Vliet), stored for both passes.
void ISYvVfilterCoef(TISCommonData& data, double sigma);
// The Triggs-Sdika matrix from the stored coefficients.
void ISTriggsM(TISCommonData& data);

// The steps below write into out, which may be one of their inputs (it is made the inputs' size).
// The map blurred along its rows (causal start x0 / B, anticausal start from the matrix).
void ISGaussX(TISCommonData& data, const TISMap& map, TISMap& out);
// The map blurred along its columns plus the offset (not on the last row); two progress steps.
void ISGaussY(TISCommonData& data, const TISMap& map, TISMap& out);
// (q + 1) p / (p + q) where p + q > 0, else 0; the offset from the result as above.
void ISNRprocess(TISCommonData& data, const TISMap& p, const TISMap& q, TISMap& out);

// entry i = clamp(round((i / top) to the power 1 / gamma * top)) for i = 0 .. top (top <= 255).
void ISBuildLUT(double gamma, uint8_t* table, int top);

// A new ie24RGB bitmap of the image's size: each byte G[clamp(trunc(A[byte] * N * 255 / A[trunc(L * 255)]))]
// with A the table of gamma1 (entry 0 set to 1) and G that of gamma2.
std::unique_ptr<TIEBitmap> ISRestoreChrominance(TISCommonData& data, double gamma1, double gamma2,
                                                const TISImage& image, const TISMap& L, const TISMap& N);

// The worker, on a whole ie24RGB bitmap; Saturation is the saturation step's amount (100 unchanged).
// Progress 0 .. 90 over ten steps, then 90 + trunc(r / (H + 8) * 9) per row. The image's alpha is
// kept; the image is written only at the end. Another format, an empty bitmap, or Gamma <= 0 or not
// finite: unchanged.
void IELuminanceEnhancement(TIEBitmap& bitmap, double Gamma, int Saturation, const TIEProgressEvent& OnProgress,
                            TObject* Sender);

} // namespace pictor
