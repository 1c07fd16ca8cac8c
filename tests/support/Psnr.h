// Peak signal-to-noise ratio of two pictures, for the tests and the benchmarks alike (lossy
// writers state the quality they reach in it).
#pragma once

#include <cmath>

#include "platform/pictor/IEBitmap.h"

namespace testimg {

// In dB over every channel byte of two bitmaps of one 8-bit format and size; 99 when equal.
inline double PSNR(const pictor::TIEBitmap& a, const pictor::TIEBitmap& b) {
    const int bytes = a.Width() * pictor::TIEBitmap::BitCountOf(a.PixelFormat()) / 8;
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int i = 0; i < bytes; ++i) {
            const double d = double(a.ScanLine(y)[i]) - double(b.ScanLine(y)[i]);
            sum += d * d;
        }
    const double mse = sum / (double(bytes) * a.Height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace testimg
