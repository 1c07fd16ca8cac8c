// The separable Gaussian blur in fixed point: an integer kernel of at most 201 taps whose weights
// sum to about 65536, the row routines that replicate the end pixels of a run, the whole-bitmap
// blur (ie8g, ie24RGB) and the rectangle blur of 8-bit maps (feathering, shadows).
#pragma once

#include <cstdint>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

struct TIEGaussKernel {
    static constexpr int MaxHalfWidth = 100;
    int h = 1;                           // half-width 1..100: only offsets -h..h are used
    double real[2 * MaxHalfWidth + 1];   // offsets -100..100
    int32_t weights[2 * MaxHalfWidth + 1];
    double Real(int j) const { return real[j + MaxHalfWidth]; }
    int32_t Weight(int j) const { return weights[j + MaxHalfWidth]; }
};

// Weights exp(-(j/r)^2 / 2) scaled to 65536 in total and rounded, not renormalised; the half-width
// shrinks while both outer weights are 0. A radius not greater than 0 (or NaN) gives the identity.
void _IEMakeGaussKernel(TIEGaussKernel& kernel, double radius);

// Blur one run of n pixels into dst (which may be src); pixels beyond both ends repeat the end pixels.
void _IEBlurRow24Bit(const TIEGaussKernel& kernel, const TRGB* src, TRGB* dst, int n);
void _IEBlurRow8Bit(const TIEGaussKernel& kernel, const uint8_t* src, uint8_t* dst, int n);

// Blurs a whole ie8g or ie24RGB bitmap in place, rows first, the rows stored as bytes before the
// columns. Progress step 100 / (H + W): trunc(step * row) after each row, then
// trunc(step * (column + H)) for each column; it never reaches 100. Other formats, an empty bitmap,
// or a radius not greater than 0 or not finite: unchanged.
void _IEGBlur(TIEBitmap& bitmap, double radius, const TIEProgressEvent& OnProgress, TObject* Sender);

// Blurs the INCLUSIVE rectangle x1..x2, y1..y2 (limited to the bitmap) of an ie8g bitmap in place;
// the segment's own ends repeat, pixels outside are never read. No progress. Other formats, a radius
// not greater than 0 or not finite, an empty bitmap or an inverted rectangle: unchanged.
void _IEGBlurRect8(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, double radius);

} // namespace pictor
