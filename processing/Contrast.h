// Contrast operations: a stretch about the image's mean colour, HSB brightness (and saturation)
// histogram equalisation with a power, a linear stretch about a pivot, and the one-pass
// brightness, contrast and saturation adjustment.
// "Whole" workers process every pixel of the bitmap they are given and report the fraction
// progress trunc((y / Height) * 100); rectangle workers take the half-open processing
// rectangle (clipped here) and report by the rows formula.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Mean colour as a mean of row means: each row's channel sums (64-bit) div Width, summed over
// the rows, div Height. Any pixel format (ie48RGB words shifted right by 8, ie16g values as
// they are); 128, 128, 128 for a bitmap without pixels or of no format.
void _GetMediaContrastRGB(const TIEBitmap& bitmap, int& mR, int& mG, int& mB);

// ie24RGB only: each channel through clamp(rnd(m + (i - m) * vi)) with vi = vv / 10 + 1 for
// vv >= 0, 1 - sqrt(-vv) / 10 below. A vv that is not finite changes nothing.
void _ContrastRGB(TIEBitmap& bitmap, double vv, int mR, int mG, int mB, int x1, int y1, int x2, int y2,
                  const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB, whole: the HSB brightness through its cumulative histogram of bins raised to the
// power Amount (single precision). A negative or non-finite power, or a power sum beyond
// single precision, changes nothing.
void IEContrast2(TIEBitmap& bitmap, float Amount, const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB, whole: the named channels stretched about Midpoint + 100 (Change clamped to
// -255..255, Midpoint to -100..100); Change 0 changes nothing.
void IEContrast3(TIEBitmap& bitmap, int Change, int Midpoint, bool DoRed, bool DoGreen, bool DoBlue,
                 const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB, whole: brightness factor b and saturation factor s (256 = unchanged) and contrast c
// (0 = unchanged, 100 taken as 99) in one pass; every channel from the pixel's original values.
void IEAdjustBrightnessContrastSaturation(TIEBitmap& bitmap, int b, int c, int s,
                                          const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB, whole: HSB saturation and brightness each through its cumulative histogram with the
// powers z1 and z2 (as IEContrast2, the same guards on each).
void IEAutoSBHist(TIEBitmap& bitmap, float z1, float z2, const TIEProgressEvent& OnProgress, TObject* Sender);

} // namespace pictor
