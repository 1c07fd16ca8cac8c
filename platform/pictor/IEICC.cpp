#include "IEICC.h"

namespace pictor {

bool TIEICC::Assign_CMYKProfile() {
    fValid = false;
    fHasTransform = false;
    return fValid;
}

bool TIEICC::Assign_sRGBProfile() {
    fValid = false;
    fHasTransform = false;
    return fValid;
}

bool TIEICC::InitTransform(const TIEICC& dest, TIEICCLayout, TIEICCLayout) {
    fHasTransform = fValid && dest.IsValid();
    return fHasTransform;
}

bool TIEICC::TranslateColors(const uint16_t*, uint16_t*, int) const {
    // Without a colour-management engine there is nothing to translate with.
    return false;
}

} // namespace pictor
