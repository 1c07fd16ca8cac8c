// The pack's plain stretch: a whole bitmap drawn into exactly the whole of another.
#pragma once

#include "IEBitmap.h"

namespace pictor {

// Stretches all of source into all of dest (allocated by the caller at the target size and
// format) by nearest neighbour, without progress. An empty source or dest changes nothing.
void _IEBmpStretchEx(const TIEBitmap& source, TIEBitmap& dest);

} // namespace pictor
