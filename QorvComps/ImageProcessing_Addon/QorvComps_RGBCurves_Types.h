// Spline types of the tone curves: control points and per-knot cubic coefficients.
#pragma once

#include <vector>

namespace qorvcomps {

// One control point; both coordinates in tone units 0..255.
struct TRGBCurves_doublePoint {
    double x = 0.0;
    double y = 0.0;
};

// Control points with x strictly ascending.
using TRGBCurves_DoublePointsarray = std::vector<TRGBCurves_doublePoint>;

// The segment starting at knot x = c4 with y = c0: value c0 + t*(c1 + t*(c2 + t*c3)), t = x - c4.
struct TRGBCurves_SplineCoefficients {
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double c3 = 0.0;
    double c4 = 0.0;
};

// One entry per control point; the last carries only the end knot (c0 = y, c4 = x).
using TRGBCurves_DSplinevector = std::vector<TRGBCurves_SplineCoefficients>;

} // namespace qorvcomps
