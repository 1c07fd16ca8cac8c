// The grey value of a colour pixel with the pack's global grey weights, as the morphology and the
// bump relief read it: (RedToGrayCoef * r + GreenToGrayCoef * g + BlueToGrayCoef * b) div 100.
#pragma once

#include <cstdint>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IETypes.h"

namespace pictor {

// The weights are read once, when the object is made (at the start of a call or pass). 64-bit and
// clamped to 0..255: the weights are settings and need not sum to 100.
struct TIEGrayWeights {
    int64_t r = RedToGrayCoef, g = GreenToGrayCoef, b = BlueToGrayCoef;
    uint8_t operator()(const TRGB& c) const {
        const int64_t v = (r * c.r + g * c.g + b * c.b) / 100;
        return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
};

} // namespace pictor
