// Colour triples and the lightness weighting of the levels units.
#pragma once

#include <cstdint>

namespace tonvale {

// Red, green and blue as doubles.
struct TgmRGB {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

void RGBSet(TgmRGB& rgb, double red, double green, double blue);

// 0.30 x red + 0.59 x green + 0.11 x blue, summed left to right in double.
double RGBIntensity(uint8_t red, uint8_t green, uint8_t blue);

} // namespace tonvale
