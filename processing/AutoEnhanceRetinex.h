// Multi-scale retinex with colour restoration: each channel (or only the luma) against Gaussian-blurred
// copies of itself in the log domain at several scales, the averaged differences weighted by a
// colour-restoration factor, the result stretched between mean -/+ Variance deviations. The blur is
// the recursive filter of Young and van Vliet over a line mirrored at both ends, from zero state.
// Stored values are single precision; each expression is formed in double from the stored values.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Filter coefficients of one sigma, as stored (single precision); b1..b3 normalised by b0.
struct TRetinexCoef {
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, B = 0;
};

// q = 0.98711 sigma - 0.9633 (sigma >= 2.5), 3.97156 - 4.14554 sqrt(1 - 0.26891 sigma) (0.5 <= sigma
// < 2.5), else 0.1147705; then b0..b3 and B = 1 - (b1 + b2 + b3), each stored as single.
void CalcCoef(float sigma, TRetinexCoef& coef);

// Natural logarithm; x <= 0 takes the smallest positive double instead.
double IELN(double x);

// Mean and standard deviation of count singles: sum and sum of squares in double in index order,
// the variance (stored as single) clamped at 0, mean and deviation stored as single. 0, 0 for none.
void CalcMeanVar(const float* values, size_t count, float& mean, float& deviation);
// CalcMeanVar's sums taken piece by piece: Add each run of values in index order, then Finish.
struct TMeanVarSums {
    double sum = 0, squares = 0;
    size_t count = 0;
    void Add(const float* values, size_t n);
    void Finish(float& mean, float& deviation) const;
};

// The scales, ScaleCount + 1 singles: ScaleHigh / 2, ScaleHigh, zeros; with ScaleCount > 2 the first
// ScaleCount follow the curve: 0 (ScaleHigh - 2)^(i / n) + 2, 1 ScaleHigh - (ScaleHigh - 2)^(i / n),
// 2 i * ScaleHigh / n + 2 (the powers as 10 to the power of their log10). Empty when ScaleCount < 1.
std::vector<float> IERetinexScales(int ScaleCount, int ScaleCurve, int ScaleHigh);

// One line of n samples (sample i at src[i * srcStride]) blurred into dst (may be src): the causal
// pass over the 3n samples of the line mirrored at both ends (edge samples repeated), then the
// anticausal pass back; the output is the middle third. GaussX is the same with unit strides.
void GaussY(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int n, const TRetinexCoef& coef);
void GaussX(const float* src, float* dst, int n, const TRetinexCoef& coef);

// Rows of source (W x H, row after row) into target, then the columns of target in place.
void DoGauss(const float* source, float* target, int W, int H, const TRetinexCoef& coef);

// The retinex response of a whole ie24RGB bitmap: W x H singles, row after row, per processed channel
// (blue, green, red, or the luma alone). For each scale i, w = 1 / ScaleCount times IELN(input + 1) -
// IELN(its blur at scales[i]) is added up from 0; then the colour restoration multiplies by
// ln(128 (input + 1)) - L, L = ln of the three inputs' sum (or of the luma), as single. Progress 10
// when the inputs are ready, trunc(i / ScaleCount * 50 + 20) before scale i, 80 at the end. The bitmap
// is only read. Another format, an empty bitmap, ScaleCount < 1 or fewer scales: nullptr, no progress.
// The planes come from the pixel pool.
TIEPlane<float> MRSCR(const TIEBitmap& bitmap, const std::vector<float>& scales, int ScaleCount,
                      bool Luminance, const TIEProgressEvent& OnProgress, TObject* Sender);
// The same; with Luminance, lumaSums (when given) also receives every value of the plane in index
// order, taken while the last rows are still being worked.
TIEPlane<float> MRSCR(const TIEBitmap& bitmap, const std::vector<float>& scales, int ScaleCount,
                      bool Luminance, const TIEProgressEvent& OnProgress, TObject* Sender, TMeanVarSums* lumaSums);

// The worker, on a whole ie24RGB bitmap. Progress 0, 10, trunc(i / ScaleCount * 50 + 20) before
// scale i, 80, 90, 100. Another format, an empty bitmap, ScaleCount < 1, a non-finite Variance, or
// ScaleCurve 0 or 1 with ScaleCount > 2 and ScaleHigh <= 2: unchanged, no progress. Working memory:
// 16 bytes a pixel in colour, 9 with Luminance, plus line buffers.
void IERetinex(TIEBitmap& bitmap, int ScaleCount, int ScaleCurve, float Variance, int ScaleHigh, bool Luminance,
               const TIEProgressEvent& OnProgress, TObject* Sender);

} // namespace pictor
