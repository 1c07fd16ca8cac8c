/*
 * Clamps ints and doubles into a range, and rounds a double before clamping it.
 */
#include "gmToneCommonFuncs.h"

#include "processing/IEMath.h"

namespace tonvale {

int ClampInt(int value, int lo, int hi) {
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

double ClampDouble(double value, double lo, double hi) {
    if (value < lo) return lo;
    if (value > hi) return hi;
    return value;
}

// For example, RoundClamp(300.4, 0, 255) gives 255.
int RoundClamp(double value, int lo, int hi) { return ClampInt(pictor::IERound(value), lo, hi); }

} // namespace tonvale
