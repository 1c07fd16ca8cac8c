// Colour profiles and the translation of colours between them.
// No colour-management engine and no profile ship with the suite: a profile never becomes
// valid, so callers take their own formulas. The translation path is kept whole so that an
// engine can be put behind it without touching the callers.
#pragma once

#include <cstdint>

namespace pictor {

// Colour layouts a transform reads and writes, 16 bits per channel.
enum class TIEICCLayout { RGB16, CMYK16 };

class TIEICC {
public:
    // Loads the pack's CMYK profile; false (and not valid) when none is available.
    bool Assign_CMYKProfile();
    // Loads the sRGB profile; false (and not valid) when none is available.
    bool Assign_sRGBProfile();
    bool IsValid() const { return fValid; }

    // Sets up the translation from this profile (colours laid out as `from`) to `dest`
    // (laid out as `to`); false when either profile is not valid.
    bool InitTransform(const TIEICC& dest, TIEICCLayout from, TIEICCLayout to);
    bool HasTransform() const { return fHasTransform; }
    // Translates `count` colours from src to dst; false, with dst untouched, when there is
    // no transform.
    bool TranslateColors(const uint16_t* src, uint16_t* dst, int count) const;

private:
    bool fValid = false;
    bool fHasTransform = false;
};

} // namespace pictor
