/*
 * Draws all of one bitmap into all of another by nearest neighbour through StretchRectTo.
 */
#include "IEBmpStretch.h"

namespace pictor {

void _IEBmpStretchEx(const TIEBitmap& source, TIEBitmap& dest) {
    // An empty bitmap on either side leaves dest unchanged.
    if (source.IsEmpty() || dest.IsEmpty()) return;
    source.StretchRectTo(dest, 0, 0, dest.Width(), dest.Height(), 0, 0, source.Width(), source.Height(), rfNone);
}

} // namespace pictor
