// Natural cubic splines through control points, evaluated with clamping at both ends.
#pragma once

#include "QorvComps_RGBCurves_Types.h"

namespace qorvcomps {

// Natural spline (second derivative zero at both ends), all in double. x must be strictly
// ascending (assertion, checked before anything changes). The result gets one entry per point;
// entries that already existed keep their old contents where the build does not write them.
void BuildSpline(TRGBCurves_DSplinevector& spline, const TRGBCurves_DoublePointsarray& points);

// The first knot's y at or left of it, the last knot's y at or right of it, else the cubic of
// the segment (a knot is the right end of the segment to its left). Not clamped to 0..255.
// The spline must have at least one entry (assertion).
double EvalSpline(const TRGBCurves_DSplinevector& spline, double x);

} // namespace qorvcomps
