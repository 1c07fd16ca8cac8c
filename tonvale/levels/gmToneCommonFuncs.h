// Clamping helpers of the levels units.
#pragma once

namespace tonvale {

// lo when value < lo, else hi when value > hi, else value: lo is tested first, so a range with
// lo > hi gives lo for small values and hi for large ones. A NaN passes ClampDouble unchanged.
int ClampInt(int value, int lo, int hi);
double ClampDouble(double value, double lo, double hi);

// ClampInt of the value rounded to the nearest integer, halves to even (NaN counts as 0).
int RoundClamp(double value, int lo, int hi);

} // namespace tonvale
