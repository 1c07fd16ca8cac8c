/*
 * Allocates a work bitmap's packed pixel block and zeroes it, one byte or four-byte float per
 * pixel; Allocate changes no field until the block is in hand.
 */
#include "IEWorkBitmap.h"

#include <cstring>
#include <string>

#include "IETypes.h"

namespace pictor {

void TIEWorkBitmap::Allocate(int width, int height, TIEWorkPixel pixel, TIEBlockFill fill) {
    if (width < 0 || height < 0) throw rtl::ERangeError("Invalid work bitmap size");
    const size_t bpp = pixel == TIEWorkPixel::Float ? 4 : 1;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    TIEPixelBlock bits;
    if (count > 0) {
        // Guards count * 4 for floats against wrapping size_t.
        if (count > SIZE_MAX / bpp) throw EIEException("Work bitmap too large");
        bits = IETakeBlock(count * bpp, fill);
        if (!bits)
            throw EIEOutOfMemory("Not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                               " work bitmap");
    }
    // With a zero width or height, bits stays empty and the old block is released.
    fBits = std::move(bits);
    fWidth = width;
    fHeight = height;
    fPixel = pixel;
}

void TIEWorkBitmap::Clear() {
    if (fBits) std::memset(fBits.get(), 0, static_cast<size_t>(fWidth) * static_cast<size_t>(fHeight) * BytesPerPixel());
}

} // namespace pictor
