// The processing rectangle as a worker receives it: half-open, possibly reaching past the bitmap.
#pragma once

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// Clips x1, y1 to at least 0 and x2, y2 to the bitmap's width and height; false when nothing
// is left (an empty or inverted rectangle, or an empty bitmap).
inline bool IEClipRect(const TIEBitmap& bitmap, int& x1, int& y1, int& x2, int& y2) {
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 > bitmap.Width()) x2 = bitmap.Width();
    if (y2 > bitmap.Height()) y2 = bitmap.Height();
    return x2 > x1 && y2 > y1;
}

} // namespace pictor
