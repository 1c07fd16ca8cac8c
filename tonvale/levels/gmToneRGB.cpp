/*
 * Stores a colour triple and weighs red, green and blue into one lightness value.
 */
#include "gmToneRGB.h"

namespace tonvale {

void RGBSet(TgmRGB& rgb, double red, double green, double blue) {
    rgb.r = red;
    rgb.g = green;
    rgb.b = blue;
}

double RGBIntensity(uint8_t red, uint8_t green, uint8_t blue) {
    return 0.30 * red + 0.59 * green + 0.11 * blue;
}

} // namespace tonvale
