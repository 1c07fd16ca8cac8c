// Hue and chroma adjustments: offsets in HSL and in HSV, colouring by one hue, saturation about
// the luma, tint as a rotation of the chroma plane, colour temperature from a black-body table.
// Rectangle workers take the half-open processing rectangle (clipped here) and report by the
// rows formula; "whole" workers process every pixel of the bitmap they are given. A worker
// given a format it does not handle, or a bitmap without pixels, changes nothing.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// ie24RGB: HSL2RGB(H + oHue / 360, S + saturation offset, L + oLum / 100), where the
// saturation offset oSat / 100 skips grey pixels when the hue offset is 0.
void _HSLvar(TIEBitmap& bitmap, int oHue, int oSat, int oLum, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB: the same in the integer HSV model (degrees, 0..99 steps); the hue sum is brought
// into 0..359 by a true modulo, saturation and value sums are limited to 0..99.
void _HSVvar(TIEBitmap& bitmap, int oHue, int oSat, int oVal, int x1, int y1, int x2, int y2,
             const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB (every pixel, progress trunc((100 / Height) * y)) and ie8p (every palette entry,
// pixels untouched, no progress): the colour HSV2RGB(hue mod 360, saturation, v) with
// v = trunc((weighted grey shr 8) * luminosity), the grey weights read at the call.
// A non-finite luminosity changes nothing.
void IEColorize(TIEBitmap& bitmap, int hue, int saturation, double luminosity, const TIEProgressEvent& OnProgress,
                TObject* Sender);

// ie24RGB, whole: each channel about the luma Y = (R * 0.3 + G * 0.59) + B * 0.11 scaled by
// Amount / 100 (100 unchanged, 0 grey). After row y reports Progress.tot +
// trunc((y / Height) * Progress.per1 * 100). A non-finite Amount changes nothing.
void IEAdjustSaturation(TIEBitmap& bitmap, double Amount, TProgressRec& Progress);

// ie24RGB, whole: the chroma plane rotated by Amount degrees (not neutral at 0: the integer
// roundings remain). With UseFixedColor, pixels inside the inclusive box
// FixedColorStart..FixedColorEnd stay. Fraction progress.
void IEAdjustTint(TIEBitmap& bitmap, int Amount, bool UseFixedColor, const TRGB& FixedColorStart,
                  const TRGB& FixedColorEnd, const TIEProgressEvent& OnProgress, TObject* Sender);

// ie24RGB: each channel scaled by the black-body colour of temperature (clamped to
// 1000..40000 K, the row below for temperatures between two rows). Progress
// trunc(y / (last row - first row) * 100) after row y, reported when it changes; 100 for a
// rectangle of one row.
void IEAdjustTemperature(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int temperature,
                         const TIEProgressEvent& OnProgress, TObject* Sender);

// Black-body colours: row k for 1000 + 100 k kelvin.
struct TIEBlackBodyColor {
    uint8_t r = 0, g = 0, b = 0;
};
constexpr int IEBlackBodyRows = 391;
extern const std::array<TIEBlackBodyColor, IEBlackBodyRows> IEBlackBody;

} // namespace pictor
