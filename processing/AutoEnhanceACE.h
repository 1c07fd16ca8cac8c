// Automatic colour equalisation (ACE): every channel value replaced by the distance-weighted sum of
// its clipped differences to all other pixels, stretched to the full range. The equalisation runs on
// a nearest-neighbour reduction of the image; the full image then follows the reduced pair through a
// local lookup (IELLLUT).
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// The worker, on a whole ie24RGB bitmap. Reduction factor f = trunc(W / SubsampledSize) (1 when
// that is 0); slope = tan(Slope degrees); differences clipped at Cut / 100 * slope * 255. The work is
// (W div f * H div f)^2 per channel. Progress trunc(y / H2 * 50) after each reduced row, then the
// lookup's from 50 to 100. Another format, an empty bitmap or SubsampledSize <= 0: unchanged.
// A negative Neighbour keeps every value.
void IEACE(TIEBitmap& bitmap, int SubsampledSize, int Slope, int Cut, int Neighbour,
           const TIEProgressEvent& OnProgress, TObject* Sender);

// Maps every value of bitmap between the nearest values of the reduced image found in a window of
// rows R - 1..R + 1 and columns X - Neighbour..X + Neighbour around its reduced position, and the
// reduced result's values there (first of equals wins; none below: (0, 0), none above: (255, 255)).
// Progress trunc(progressBase + r / H * progressSpan) after each pixel, reported when it changes.
// reduced and reducedResult are ie24RGB of one size; anything else, or a bitmap that is not a
// non-empty ie24RGB, changes nothing.
void IELLLUT(const TIEBitmap& reduced, const TIEBitmap& reducedResult, TIEBitmap& bitmap, int Neighbour,
             const TIEProgressEvent& OnProgress, TObject* Sender, int progressBase, double progressSpan);

} // namespace pictor
