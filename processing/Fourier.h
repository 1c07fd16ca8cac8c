// The Fourier operations hand the image to the pack's Fourier unit (iefft); this header holds the
// size rule of FTCreateImage.
#pragma once

#include "platform/pictor/iefft.h"

namespace pictor {

// The size FTCreateImage transforms: the image's own when both are negative; one negative side
// follows the other by the aspect (64-bit, div). False when a side is below 1 or beyond int.
bool IEFtTargetSize(int Width, int Height, int NewWidth, int NewHeight, int& OutWidth, int& OutHeight);

} // namespace pictor
