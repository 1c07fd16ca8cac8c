// Automatic sharpening: each pixel pushed away from the mean of its 5 x 5 neighbourhood (centre
// row and column left out) with a strength that falls from Intensity on and near the edges found
// by the Shen-Castan detector to nothing away from them.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Sharpens pixel (x, y) of source into target (both ie24RGB, same size): each channel becomes
// clamp(trunc(v + strength / 10 * (v - mean))) with the mean of the window of half-width
// neighbourhood div 2. A point outside either bitmap is ignored.
void SharpAt(const TIEBitmap& source, TIEBitmap& target, int x, int y, int strength, int neighbourhood);

// The worker, on a whole ie24RGB bitmap: edges (edge pixels 0) as ie8g blurred with radius 4
// give each pixel strength round((255 - e) / 255 * Intensity), applied as SharpAt with
// neighbourhood 4. Progress trunc(y / H * 100) after each row; nothing else reports. Intensity 0
// changes nothing and skips the detector (same progress). A non-finite rate, another format or
// an empty bitmap: unchanged.
void IEAutoSharp(TIEBitmap& bitmap, int Intensity, double rate, const TIEProgressEvent& OnProgress, TObject* Sender);

} // namespace pictor
