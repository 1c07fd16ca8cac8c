// White balance and gain/offset: each colour channel scaled linearly, the three factors found
// from the caller, the channel averages, the near-white pixels, one pixel, or the channel range.
// Every per-channel array is indexed as the bytes of a TRGB (0 blue, 1 green, 2 red); for
// ie48RGB by the word's position in the pixel (0 r, 1 g, 2 b). Workers process the whole bitmap.
#pragma once

#include <array>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

using TIEChannelFactors = std::array<double, 3>;
using TIEChannelLimits = std::array<int, 3>;

// Each byte of an ie24RGB bitmap through clamp(trunc(i * coefficient)) of its channel; progress
// trunc((100.0 / H) * r) after row r. Other formats stay unchanged.
void IEApplyCoefficients(TIEBitmap& bitmap, const TIEChannelFactors& coefficients,
                         const TIEProgressEvent& OnProgress, TObject* Sender);

// Mean of each channel of an ie24RGB bitmap; 0 for a bitmap without pixels or of another format.
void IEGetAverageValues(const TIEBitmap& bitmap, TIEChannelFactors& averages);

// Per-position minimum (from 65535) and maximum (from 0) of an ie24RGB or ie48RGB bitmap;
// other formats leave these start values.
void IEGetMinMax(const TIEBitmap& bitmap, TIEChannelLimits& minima, TIEChannelLimits& maxima);

// Hues (fractions of a turn) that never count as near-white: the closed bands 0.01..0.04,
// 0.35..0.5 and 0.57..0.59.
bool IEWhiteBalance_ToRemove(double hue);
// Mean of each channel over the near-white pixels (saturation < 0.3, lightness > 0.7, hue not
// removed); 255 when none counts.
void IEGetAverageWhites(const TIEBitmap& bitmap, TIEChannelFactors& averages);

// Grey world: every channel scaled so its mean meets the largest mean.
void IEWhiteBalance_grayworld(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);
// Automatic white: the mean of the near-white pixels becomes white.
void IEWhiteBalance_2(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);
// White at a point: the pixel at (x, y) is scaled to the channel maxima; a point outside the
// bitmap changes nothing.
void IEWhiteBalance_3(TIEBitmap& bitmap, int x, int y, const TIEProgressEvent& OnProgress, TObject* Sender);
// Each channel of an ie24RGB or ie48RGB bitmap stretched from its minimum..maximum to the full
// scale; a flat channel stays as it is.
void IEAdjustGainOffset(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender);

} // namespace pictor
