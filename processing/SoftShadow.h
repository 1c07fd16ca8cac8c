// Shadows from a bitmap's alpha channel: a soft drop shadow behind the opaque shape (optionally
// enlarging the bitmap so that it fits), an inner shadow inside the shape, and a soft shadow
// restricted to a rectangle. The pack's layers, thumbnails and vector objects call these on every
// redraw, so each is a plain routine over the bitmap with no state between calls.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// The room a shadow needs around the shape: max(2 * max(|OffSetX|, |OffSetY|) + trunc(Radius * 5), 1),
// the offsets taken in 64 bits and the result limited to the int range.
int IESoftShadowSize(double Radius, int OffSetX, int OffSetY);

// The shadow of the alpha channel, blurred with radius (Gaussian; none when radius <= 0) and moved by
// the offsets, is laid under the image: on ie24RGB transparent pixels take ShadowColor with the
// shadow's alpha divided by dint = 3 - 2 * clamp(Intensity, 0, 100) / 100 (truncating), partly
// transparent ones are composited over it, opaque ones keep colour and alpha; on ie1g the shadow
// clears the bit. Other formats keep their pixels and their alpha as it was (no blur, no move).
// AdaptBitmap enlarges the bitmap first by IESoftShadowSize on each axis, the image centred, the
// new area 0 and transparent; an enlargement that cannot be made raises before anything changes.
// The alpha channel's Full flag is cleared (an opaque one is made when there is none). A non-finite
// radius or an empty bitmap: unchanged. The blur's progress is the only progress.
void _IEAddSoftShadow(TIEBitmap& bitmap, double radius, int OffSetX, int OffSetY, int Intensity, bool AdaptBitmap,
                      const TRGB& ShadowColor, const TIEProgressEvent& fOnProgress, TObject* Sender);

// Each ie24RGB pixel moves toward ShadowColor by (255 - t) / 256 of the difference, rounded toward
// minus infinity, where t is the blurred, moved alpha of a copy enlarged like the soft shadow's.
// The alpha values stay; its Full flag is cleared. Other formats: no pixel changes. A non-finite
// radius or an empty bitmap: unchanged.
void _IEAddInnerShadow(TIEBitmap& bitmap, double radius, int OffSetX, int OffSetY, const TRGB& ShadowColor,
                       const TIEProgressEvent& fOnProgress, TObject* Sender);

// The soft shadow of the INCLUSIVE rectangle x1..x2, y1..y2: the alpha is blurred over the
// rectangle widened by sz div 2 (radius 0: the 3 x 3 "Blur" preset, which leaves that rectangle's
// last row and column as they were, with sz as for radius 2), moved by the offsets, and composited
// over the rectangle widened by sz; on ie1g the alpha keeps the blurred value. Returns sz. An
// inverted rectangle changes only the Full flag; other formats than ie24RGB and ie1g keep their
// alpha; a non-finite radius or an empty bitmap: unchanged. No progress.
int _IEAddSoftShadowRect(TIEBitmap& bitmap, double radius, int OffSetX, int OffSetY, int Intensity,
                         const TRGB& ShadowColor, int x1, int y1, int x2, int y2);

} // namespace pictor
