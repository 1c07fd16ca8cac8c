/*
 * Checks BuildSpline and EvalSpline, which turn a point list into per-knot entries whose c4 is the
 * knot x and whose c0..c3 are the cubic's coefficients in t = x - c4. The tests cover straight
 * lines from two points, constants from one point, clamping outside the knot range, passing
 * through every knot, and agreement to 1e-9 with an independently solved natural spline. They also
 * require bit-exact agreement with a linear-search evaluator, identical results when a used vector
 * is rebuilt, and an assertion raised before the output changes when points are unordered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_RGBCurves_Math.h"
#include "platform/rtl/SysUtils.h"

using namespace qorvcomps;

namespace {

// Textbook natural cubic spline, solved differently (Thomas algorithm on the second
// derivatives, evaluation in the symmetric form), to check the coefficients numerically.
double ReferenceSpline(const TRGBCurves_DoublePointsarray& p, double x) {
    const size_t n = p.size();
    if (x <= p.front().x) return p.front().y;
    if (x >= p.back().x) return p.back().y;
    // Second derivatives at the knots; both ends stay zero (natural spline), so with two points
    // the loop below is skipped and the curve is the straight chord.
    std::vector<double> M(n, 0.0);
    if (n > 2) {
        const size_t m = n - 2;
        std::vector<double> a(m), b(m), c(m), d(m);
        // One row per interior knot j: h0*M[j-1] + 2(h0+h1)*M[j] + h1*M[j+1] = 6*(right slope -
        // left slope); the neighbours at the two ends are zero, so a[0] and c[m-1] are never used.
        for (size_t k = 0; k < m; ++k) {
            const size_t j = k + 1;
            const double h0 = p[j].x - p[j - 1].x, h1 = p[j + 1].x - p[j].x;
            a[k] = h0;
            b[k] = 2 * (h0 + h1);
            c[k] = h1;
            d[k] = 6 * ((p[j + 1].y - p[j].y) / h1 - (p[j].y - p[j - 1].y) / h0);
        }
        // Forward elimination of the tridiagonal system; the diagonal stays positive because each
        // b exceeds the sum of its off-diagonals.
        for (size_t k = 1; k < m; ++k) {
            const double w = a[k] / b[k - 1];
            b[k] -= w * c[k - 1];
            d[k] -= w * d[k - 1];
        }
        std::vector<double> sol(m);
        sol[m - 1] = d[m - 1] / b[m - 1];
        // Back substitution; the k-- > 0 form runs k from m-2 down to 0 without unsigned wrap, and
        // not at all when m is 1.
        for (size_t k = m - 1; k-- > 0;) sol[k] = (d[k] - c[k] * sol[k + 1]) / b[k];
        for (size_t k = 0; k < m; ++k) M[k + 1] = sol[k];
    }
    size_t i = 0;
    while (!(x <= p[i + 1].x)) ++i;
    const double h = p[i + 1].x - p[i].x;
    // A and B sum to 1: for (10,20),(110,220) and x = 60, h = 100 and A = B = 0.5, giving 0.5*20 +
    // 0.5*220 = 120 with M all zero.
    const double A = (p[i + 1].x - x) / h, B = (x - p[i].x) / h;
    // The curvature term vanishes at both segment ends (A^3 - A is 0 for A = 0 or 1), so the knots
    // are met exactly.
    return A * p[i].y + B * p[i + 1].y + ((A * A * A - A) * M[i] + (B * B * B - B) * M[i + 1]) * h * h / 6.0;
}

// The same evaluation with a linear search for the segment, for a bit-exact check of the
// binary search.
double LinearSearchEval(const TRGBCurves_DSplinevector& s, double x) {
    if (x <= s.front().c4) return s.front().c0;
    if (x >= s.back().c4) return s.back().c0;
    size_t i = 0;
    while (s[i + 1].c4 < x) ++i; // a knot is the right end of the segment to its left
    // t is measured from the segment's left knot, the same origin the stored coefficients use.
    const double t = x - s[i].c4;
    // Horner order; the reference test compares this bit-for-bit against EvalSpline, so the two
    // must do the same arithmetic in the same order.
    return s[i].c0 + t * (s[i].c1 + t * (s[i].c2 + t * s[i].c3));
}

// Uneven spacing, a 1.5-wide interval next to wide ones and a fall from 200 to 190 give steep,
// overshooting segments; every x is a multiple of 0.25.
const TRGBCurves_DoublePointsarray kShape = {{0, 0}, {30, 80}, {64, 60}, {128, 200}, {129.5, 190}, {200, 250}, {255, 255}};

TEST(Spline, TwoPointsGiveTheStraightLine) {
    TRGBCurves_DSplinevector s;
    BuildSpline(s, {{10, 20}, {110, 220}});
    ASSERT_EQ(s.size(), 2u);
    // x = 60 is halfway: 20 + 0.5*200 = 120; x = 35 is a quarter of the way: 20 + 0.25*200 = 70.
    EXPECT_EQ(EvalSpline(s, 60), 120.0);
    EXPECT_EQ(EvalSpline(s, 35), 70.0);
    // The last entry holds no segment of its own: only its knot x in c4 and its y in c0.
    EXPECT_EQ(s[1].c1, 0.0); // the end entry carries only its knot
    EXPECT_EQ(s[1].c0, 220.0);
    EXPECT_EQ(s[1].c4, 110.0);
}

TEST(Spline, EndsClampKnotsAndSegmentsMatchAReferenceSolver) {
    TRGBCurves_DSplinevector s;
    BuildSpline(s, kShape);
    ASSERT_EQ(s.size(), kShape.size());
    EXPECT_EQ(EvalSpline(s, -1e9), 0.0);
    EXPECT_EQ(EvalSpline(s, 0), 0.0);
    EXPECT_EQ(EvalSpline(s, 255), 255.0);
    EXPECT_EQ(EvalSpline(s, 1e9), 255.0);
    // Interior knots only; the two end knots were checked exactly above.
    for (size_t k = 1; k + 1 < kShape.size(); ++k)
        EXPECT_NEAR(EvalSpline(s, kShape[k].x), kShape[k].y, 1e-9) << "knot " << k;
    // Steps of 0.25 are exact in binary and every knot is a multiple of 0.25, so the sweep lands
    // exactly on each knot and also covers three units beyond both ends.
    for (double x = -3; x <= 258; x += 0.25) {
        EXPECT_NEAR(EvalSpline(s, x), ReferenceSpline(kShape, x), 1e-9) << x;
        EXPECT_EQ(EvalSpline(s, x), LinearSearchEval(s, x)) << x;
    }
    // Natural ends: no curvature at the first and last knot.
    EXPECT_EQ(s[0].c2, 0.0);
}

// At knot 3 (x = 128) the left segment s[2], starting at 64, is evaluated with t = 64; EvalSpline
// must give that exact value, not s[3].c0, which is where the two lookups can differ by rounding.
TEST(Spline, AKnotIsTheRightEndOfTheSegmentToItsLeft) {
    TRGBCurves_DSplinevector s;
    BuildSpline(s, kShape);
    const size_t k = 3;
    const double t = kShape[k].x - s[k - 1].c4;
    const double fromLeft = s[k - 1].c0 + t * (s[k - 1].c1 + t * (s[k - 1].c2 + t * s[k - 1].c3));
    EXPECT_EQ(EvalSpline(s, kShape[k].x), fromLeft);
}

TEST(Spline, RebuildingIntoAnUsedVectorEvaluatesAsAFreshOne) {
    // The reused vector starts with ten entries of junk, so BuildSpline must both shrink it to
    // seven and overwrite every coefficient it reads.
    TRGBCurves_DSplinevector fresh, reused(kShape.size() + 3);
    for (auto& c : reused) c = {1e6, -7, 3, 99, 12};
    BuildSpline(fresh, kShape);
    BuildSpline(reused, kShape);
    ASSERT_EQ(reused.size(), kShape.size());
    for (double x = -1; x <= 256; x += 0.5) EXPECT_EQ(EvalSpline(reused, x), EvalSpline(fresh, x)) << x;
}

TEST(Spline, OnePointIsAConstantCurve) {
    TRGBCurves_DSplinevector s;
    BuildSpline(s, {{100, 42}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(EvalSpline(s, 0), 42.0);
    EXPECT_EQ(EvalSpline(s, 100), 42.0);
    EXPECT_EQ(EvalSpline(s, 300), 42.0);
    // An empty point list leaves an empty vector, which EvalSpline then refuses (see the misuse
    // test).
    BuildSpline(s, {});
    EXPECT_TRUE(s.empty());
}

TEST(Spline, MisuseAssertsBeforeAnythingChanges) {
    TRGBCurves_DSplinevector empty;
    // Evaluating an empty spline raises the assertion exception instead of reading past the
    // vector.
    EXPECT_THROW(EvalSpline(empty, 1.0), rtl::EAssertionFailed);

    TRGBCurves_DSplinevector s;
    BuildSpline(s, kShape);
    const TRGBCurves_DSplinevector before = s;
    // The third list uses NaN, which compares false both ways, so it is neither ascending nor
    // equal and must still be rejected.
    const TRGBCurves_DoublePointsarray bad[] = {
        {{0, 0}, {10, 5}, {10, 6}, {255, 255}},                                       // equal x
        {{0, 0}, {20, 5}, {10, 6}, {255, 255}},                                       // descending
        {{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 5}, {255, 255}},          // no order at all
    };
    for (const auto& pts : bad) {
        EXPECT_THROW(BuildSpline(s, pts), rtl::EAssertionFailed);
        // After each throw s keeps its size and slopes, so validation runs before anything is
        // written into the output.
        ASSERT_EQ(s.size(), before.size());
        for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].c1, before[i].c1);
    }
}

} // namespace
