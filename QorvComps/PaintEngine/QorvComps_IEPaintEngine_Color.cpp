/*
 * Colour conversions for the paint engine: RGB to hue, lightness and saturation, a weighted
 * luminance, and proportional rescaling of channels to a new luminance.
 */
#include "QorvComps_IEPaintEngine_Color.h"

#include <algorithm>
#include <cmath>

namespace qorvcomps {

void rgb2hls(float c1, float c2, float c3, float& h, float& l, float& s) {
    const float kmax = std::max({c1, c2, c3});
    const float kmin = std::min({c1, c2, c3});
    l = (kmax + kmin) / 2.0f;
    if (kmax == kmin) {
        s = 0.0f;
        h = 0.0f;
        return;
    }
    const float delta = kmax - kmin;
    s = l < 0.5f ? delta / (kmax + kmin) : delta / (2.0f - kmax - kmin);
    // The hue sector follows the largest channel; pure red (1, 0, 0) gives h 0, l 0.5, s 1.
    if (c1 == kmax) h = (c2 - c3) / delta;
    else if (c2 == kmax) h = (c3 - c1) / delta + 2.0f;
    else h = (c1 - c2) / delta + 4.0f;
    h = h * 60.0f;
    if (h < 0.0f) h = h + 360.0f;
}

void RGBtoLum(uint8_t r, uint8_t g, uint8_t b, uint8_t& Lum) {
    Lum = static_cast<uint8_t>(std::nearbyint(0.3 * r + 0.6 * g + 0.1 * b));
}

namespace {
uint8_t Rescale(uint8_t v, uint8_t lumOld, uint8_t lum) {
    // A zero old luminance divides by 1; v 200, old 50, new 100 gives 400, capped at 255.
    const double scaled = std::nearbyint(static_cast<double>(v) / std::max(1, static_cast<int>(lumOld)) * lum);
    return static_cast<uint8_t>(std::min(255.0, scaled));
}
} // namespace

void LumRGBToLumRGB(uint8_t r_old, uint8_t g_old, uint8_t b_old, uint8_t Lum_old, uint8_t Lum, uint8_t& r,
                    uint8_t& g, uint8_t& b) {
    r = Rescale(r_old, Lum_old, Lum);
    g = Rescale(g_old, Lum_old, Lum);
    b = Rescale(b_old, Lum_old, Lum);
}

} // namespace qorvcomps
