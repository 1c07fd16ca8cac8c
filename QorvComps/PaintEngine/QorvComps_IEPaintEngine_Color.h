// Colour helpers of the paint engine: hue/lightness/saturation of the average colour sampled
// for selective painting, and the luminance pair the dodge and burn retouch work through.
#pragma once

#include <cstdint>

namespace qorvcomps {

// Red, green, blue in 0..1 to hue in degrees [0, 360), lightness and saturation in 0..1; single
// precision throughout.
void rgb2hls(float c1, float c2, float c3, float& h, float& l, float& s);
// Round(0.3 r + 0.6 g + 0.1 b), halves to even.
void RGBtoLum(uint8_t r, uint8_t g, uint8_t b, uint8_t& Lum);
// Each channel scaled from the old luminance to the new one, at most 255.
void LumRGBToLumRGB(uint8_t r_old, uint8_t g_old, uint8_t b_old, uint8_t Lum_old, uint8_t Lum, uint8_t& r,
                    uint8_t& g, uint8_t& b);

} // namespace qorvcomps
