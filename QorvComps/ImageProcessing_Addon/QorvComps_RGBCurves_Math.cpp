#include "QorvComps_RGBCurves_Math.h"

#include "platform/rtl/SysUtils.h"

namespace qorvcomps {

void BuildSpline(TRGBCurves_DSplinevector& spline, const TRGBCurves_DoublePointsarray& points) {
    const size_t n = points.size();
    // Equal or descending x would divide by zero below.
    for (size_t j = 1; j < n; ++j) RTL_ASSERT(points[j].x > points[j - 1].x);

    spline.resize(n);
    if (n < 2) {
        // A single point is a constant curve at its y.
        if (n == 1) {
            spline[0].c0 = points[0].y;
            spline[0].c4 = points[0].x;
        }
        return;
    }
    const size_t N = n - 1;
    auto* s = spline.data();
    const auto* p = points.data();

    // Interior knots: c1 = lambda, c2 = mu, c3 = r of the tridiagonal system.
    for (size_t j = 1; j <= N - 1; ++j) {
        const double h0 = p[j].x - p[j - 1].x;
        const double h1 = p[j + 1].x - p[j].x;
        const double sum = h0 + h1;
        const double lambda = h1 / sum;
        s[j].c1 = lambda;
        s[j].c2 = 1.0 - lambda;
        s[j].c3 = 6.0 * ((p[j + 1].y - p[j].y) / h1 - (p[j].y - p[j - 1].y) / h0) / sum;
    }
    s[0].c1 = 0.0;
    s[0].c2 = 0.0;

    // Forward sweep; mu is read before c2 is overwritten.
    for (size_t j = 1; j <= N - 1; ++j) {
        const double lambda = s[j].c1;
        const double mu = s[j].c2;
        const double r = s[j].c3;
        const double b = mu * s[j - 1].c1 + 2.0;
        s[j].c1 = -lambda / b;
        s[j].c2 = (r - mu * s[j - 1].c2) / b;
    }

    // Back substitution from M_N = 0; entry 0's zeros give M_0 = 0.
    double mNext = 0.0;
    for (size_t jj = N; jj-- > 0;) {
        const double m = s[jj].c1 * mNext + s[jj].c2;
        const double h = p[jj + 1].x - p[jj].x;
        s[jj].c3 = (mNext - m) / h / 6.0;
        s[jj].c2 = m / 2.0;
        s[jj].c1 = (p[jj + 1].y - p[jj].y) / h - (s[jj].c2 + s[jj].c3 * h) * h;
        mNext = m;
    }

    for (size_t j = 0; j <= N; ++j) {
        s[j].c0 = p[j].y;
        s[j].c4 = p[j].x;
    }
}

double EvalSpline(const TRGBCurves_DSplinevector& spline, double x) {
    RTL_ASSERT(!spline.empty());
    const auto* s = spline.data();
    if (x <= s[0].c4) return s[0].c0;
    const size_t N = spline.size() - 1;
    if (x >= s[N].c4) return s[N].c0;
    // First entry whose knot is >= x.
    size_t lo = 0, count = N;
    while (count > 0) {
        const size_t half = count / 2;
        if (x > s[lo + half].c4) {
            lo = lo + half + 1;
            count = count - half - 1;
        } else {
            count = half;
        }
    }
    const auto& seg = s[lo - 1];
    const double t = x - seg.c4;
    return seg.c0 + t * (seg.c1 + t * (seg.c2 + t * seg.c3));
}

} // namespace qorvcomps
