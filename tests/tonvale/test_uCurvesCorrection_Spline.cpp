// Curves: spline tables against an independent single-precision transcription, the table's
// ends, the mapping's composition order and its fast loop, point insertion and FitSize.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/TestImages.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;

namespace {

// A curve's points as plain vectors; the helpers below expect x strictly increasing and x, y
// within 0..255, as RandomPts makes them.
struct Pts {
    std::vector<int> x, y; // 0-based
};

// The natural spline and its table, transcribed on 0-based vectors in the precision T.
template <typename T>
std::array<uint8_t, 256> ReferenceTable(const Pts& p) {
    const size_t n = p.x.size();
    // d2 holds the second derivatives; it starts at zero so its first and last entries stay 0, the
    // natural spline's free ends, and only entries 1..n-2 are solved.
    std::vector<T> h(n), diag(n), rhs(n), d2(n, T(0));
    for (size_t s = 0; s + 1 < n; ++s) h[s] = static_cast<T>(p.x[s + 1] - p.x[s]);
    // Row j of the tridiagonal system for each inner point: the diagonal is 2(h[j-1] + h[j]), the
    // right side six times the change of slope at point j.
    for (size_t j = 1; j + 1 < n; ++j) {
        diag[j] = T(2) * static_cast<T>(p.x[j + 1] - p.x[j - 1]);
        const T rise = static_cast<T>(p.y[j + 1] - p.y[j]) / h[j];
        const T fall = static_cast<T>(p.y[j] - p.y[j - 1]) / h[j - 1];
        rhs[j] = T(6) * (rise - fall);
    }
    // Forward elimination: each row's off-diagonal h[j] is removed from the next row, whose
    // diagonal and right side are updated in place; with three points or fewer nothing is
    // eliminated.
    for (size_t j = 1; j + 2 < n; ++j) {
        const T m = rhs[j] * h[j] / diag[j];
        rhs[j + 1] = rhs[j + 1] - m;
        const T q = h[j] * h[j] / diag[j];
        diag[j + 1] = diag[j + 1] - q;
    }
    // Back substitution from the last inner point down; j is unsigned, so j >= 1 ends the loop
    // before it would wrap below 0, and with two points it does not run at all, leaving a straight
    // line.
    for (size_t j = n - 2; j >= 1 && j + 1 < n; --j) d2[j] = (rhs[j] - h[j] * d2[j + 1]) / diag[j];
    std::array<uint8_t, 256> t{};
    int last = 0;
    // Each segment fills x from its left to its right point inclusive, so a shared point is
    // written twice and the later segment's value stays; last ends as the value at the last point.
    for (size_t s = 0; s + 1 < n; ++s)
        for (int x = p.x[s]; x <= p.x[s + 1]; ++x) {
            const T a = static_cast<T>(x - p.x[s]) / h[s];
            const T b = T(1) - a;
            // At a = 0 or a = 1 both a*a*a - a and b*b*b - b are 0, so v equals that point's own y
            // there.
            const T cubic = (a * a * a - a) * d2[s + 1] + (b * b * b - b) * d2[s];
            const T v = a * static_cast<T>(p.y[s + 1]) + b * static_cast<T>(p.y[s]) + h[s] * h[s] * cubic / T(6);
            // Clamped to 0..255 and then truncated toward zero, so 114.99 becomes 114; this
            // truncation is where the float and double transcriptions part.
            last = v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
            t[static_cast<size_t>(x)] = static_cast<uint8_t>(last);
        }
    // Inputs left of the first point take the first y; inputs right of the last point take the
    // clamped value computed at it.
    for (int x = 0; x < p.x.front(); ++x) t[static_cast<size_t>(x)] = static_cast<uint8_t>(p.y.front());
    for (int x = p.x.back() + 1; x < 256; ++x) t[static_cast<size_t>(x)] = static_cast<uint8_t>(last);
    return t;
}

// n distinct inputs drawn by rejection (n must not exceed 256), then collected in ascending order;
// straight gives y = x, the identity line.
Pts RandomPts(testimg::Rng& rng, int n, bool straight) {
    std::vector<bool> used(256, false);
    for (int placed = 0; placed < n;) {
        const int x = rng.Int(0, 255);
        if (!used[static_cast<size_t>(x)]) {
            used[static_cast<size_t>(x)] = true;
            ++placed;
        }
    }
    Pts p;
    for (int x = 0; x < 256; ++x)
        if (used[static_cast<size_t>(x)]) {
            p.x.push_back(x);
            p.y.push_back(straight ? x : rng.Int(0, 255));
        }
    return p;
}

// Points go into the 1-based slots 1..n of channel k; slots beyond n keep whatever they held.
void Load(TCurveSet& c, int k, const Pts& p) {
    c.nPts[k] = static_cast<int>(p.x.size());
    for (size_t j = 0; j < p.x.size(); ++j) {
        c.ptX[k][j + 1] = p.x[j];
        c.ptY[k][j + 1] = p.y[j];
    }
}

// The points are loaded into channel 2, which is made current before the build, and the table is
// read back from the same slot.
std::array<uint8_t, 256> TableOf(const Pts& p) {
    TCurveSet c;
    c.ResetAll();
    c.CurChannel = 2;
    Load(c, 2, p);
    BuildCurveTable(c);
    return c.CurveLUT[2];
}

} // namespace

// 3000 random curves of 2 to 32 points must equal the float transcription exactly; the first
// mismatch stops the test and names its trial.
TEST(CurvesSpline, TablesMatchTheSinglePrecisionReference) {
    testimg::Rng rng(31);
    int floatDoubleDisagree = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const bool straight = trial % 3 == 0; // collinear points: the float sums land just below whole numbers
        const Pts p = RandomPts(rng, rng.Int(2, 32), straight);
        const auto expected = ReferenceTable<float>(p);
        ASSERT_EQ(TableOf(p), expected) << "trial " << trial;
        // Counts trials where a double transcription would give another table, which shows the
        // test really pins single precision.
        if (ReferenceTable<double>(p) != expected) ++floatDoubleDisagree;
    }
    // The precision matters: somewhere the double transcription truncates apart.
    EXPECT_GT(floatDoubleDisagree, 0);
}

TEST(CurvesSpline, TwoPointsAreAStraightLineWithFlatEnds) {
    TCurveSet c;
    c.ResetAll();
    BuildCurveTable(c);
    // After ResetAll channel 0 holds just its two end points, so the table is the identity and
    // both second derivatives are zero.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(c.CurveLUT[0][static_cast<size_t>(v)], v);
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(c.SplineD2[0][i], 0.0f);

    // Ends: Y[1] left of the first point, the value at the last point right of it.
    const auto t = TableOf({{30, 200}, {50, 180}});
    for (int x = 0; x < 30; ++x) EXPECT_EQ(t[static_cast<size_t>(x)], 50);
    for (int x = 200; x < 256; ++x) EXPECT_EQ(t[static_cast<size_t>(x)], 180);
    EXPECT_EQ(t[115], 115); // 50 + 130 * 85 / 170
}

TEST(CurvesSpline, TheTraceRunsEverySegmentWithBothEnds) {
    TCurveSet c;
    c.ResetAll();
    Load(c, 0, {{0, 64, 255}, {0, 100, 255}});
    std::vector<TCurveSample> trace;
    BuildCurveTable(c, &trace);
    // Segment [0, 64] yields 65 samples and [64, 255] yields 192, so x = 64 appears twice, at
    // indices 64 and 65.
    ASSERT_EQ(trace.size(), 65u + 192u);
    EXPECT_EQ(trace[64].x, 64);
    EXPECT_EQ(trace[65].x, 64); // the shared point, computed again by the next segment
    EXPECT_EQ(trace[64].v, 100);
    EXPECT_EQ(trace[65].v, 100);
    // Every sample, the doubled one included, agrees with the final table because both segments
    // give 100 at their shared point.
    for (const TCurveSample& s : trace) EXPECT_EQ(c.CurveLUT[0][static_cast<size_t>(s.x)], s.v);
    EXPECT_EQ(c.CurveLUT[0], ReferenceTable<float>({{0, 64, 255}, {0, 100, 255}}));
}

TEST(CurvesSpline, OvershootIsClampedAndEndsStayFlatAfterDeletingAnEnd) {
    // A steep bend overshoots 255 and dips below 0 between points.
    const Pts wild{{0, 30, 40, 70, 255}, {0, 0, 255, 255, 255}};
    TCurveSet w;
    w.ResetAll();
    Load(w, 0, wild);
    BuildCurveTable(w);
    EXPECT_EQ(w.CurveLUT[0], ReferenceTable<float>(wild));
    bool above = false, below = false;
    // Segments are 1-based, i from 1 to nPts - 1; SplineValue gives the value before clamping,
    // which is how above and below can be seen.
    for (int i = 1; i < w.nPts[0]; ++i)
        for (int x = w.ptX[0][i]; x <= w.ptX[0][i + 1]; ++x) {
            const float v = SplineValue(w, i, x);
            if (v > 255) {
                above = true;
                EXPECT_EQ(w.CurveLUT[0][static_cast<size_t>(x)], 255);
            }
            if (v < 0) {
                below = true;
                EXPECT_EQ(w.CurveLUT[0][static_cast<size_t>(x)], 0);
            }
        }
    EXPECT_TRUE(above);
    EXPECT_TRUE(below);

    // The point at x = 0 deleted: every input below the new first point takes its y.
    TCurveSet c;
    c.ResetAll();
    Load(c, 0, {{0, 60, 255}, {0, 90, 255}});
    // Index 1 is the 1-based first point (0, 0); (60, 90) and (255, 255) remain.
    ASSERT_TRUE(RemoveCurvePoint(c, 1));
    EXPECT_EQ(c.nPts[0], 2);
    BuildCurveTable(c);
    for (int x = 0; x < 60; ++x) EXPECT_EQ(c.CurveLUT[0][static_cast<size_t>(x)], 90);
    // Only indices 1 and 2 are valid now: 0 lies below the 1-based range and 3 past the two points
    // left, so both are refused.
    EXPECT_FALSE(RemoveCurvePoint(c, 0));
    EXPECT_FALSE(RemoveCurvePoint(c, 3));
}

TEST(CurvesSpline, AllTablesKeepTheCurrentChannel) {
    TCurveSet c;
    c.ResetAll();
    // Channel 1 gets a bend, channel 3 runs from (0, 0) to (200, 180), and channel 2 keeps its
    // reset identity.
    Load(c, 1, {{0, 128, 255}, {0, 200, 255}});
    Load(c, 3, {{0, 200}, {0, 180}});
    c.CurChannel = 2;
    BuildAllCurveTables(c);
    EXPECT_EQ(c.CurChannel, 2);
    EXPECT_EQ(c.CurveLUT[1], ReferenceTable<float>({{0, 128, 255}, {0, 200, 255}}));
    // Past its last point at 200, channel 3 stays flat at 180.
    EXPECT_EQ(c.CurveLUT[3][255], 180);
    EXPECT_EQ(c.CurveLUT[2][77], 77);
}

TEST(CurvesSpline, MappingAppliesTheChannelTableThenTheMaster) {
    TCurveSet c;
    c.ResetAll();
    Load(c, 1, {{0, 128, 255}, {0, 200, 255}});
    BuildAllCurveTables(c);
    auto bmp = testimg::Noise(37, 5);
    auto before = testimg::Clone(*bmp);
    // Only red's table differs from the identity and the master is still identity, so red maps
    // through CurveLUT[1] while green and blue pass through.
    ApplyCurveLUT(c.CurveLUT, *bmp);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
            const pictor::TRGB o = before->Pixels_ie24RGB(x, y), n = bmp->Pixels_ie24RGB(x, y);
            EXPECT_EQ(n.r, c.CurveLUT[1][o.r]);
            EXPECT_EQ(n.g, o.g);
            EXPECT_EQ(n.b, o.b);
        }
    // Tables that do not commute: master(red(v)), not red(master(v)).
    for (int v = 0; v < 256; ++v) {
        c.CurveLUT[0][static_cast<size_t>(v)] = static_cast<uint8_t>(v / 2);
        c.CurveLUT[1][static_cast<size_t>(v)] = static_cast<uint8_t>(255 - v);
        c.CurveLUT[2][static_cast<size_t>(v)] = static_cast<uint8_t>(v < 128 ? 0 : 255);
        c.CurveLUT[3][static_cast<size_t>(v)] = static_cast<uint8_t>((v * 7) & 255);
    }
    bmp = testimg::Clone(*before);
    ApplyCurveLUT(c.CurveLUT, *bmp);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
            const pictor::TRGB o = before->Pixels_ie24RGB(x, y), n = bmp->Pixels_ie24RGB(x, y);
            // For o.r = 100: red gives 155 and the master then 77; the reverse order would give
            // 255 - 50 = 205.
            EXPECT_EQ(n.r, (255 - o.r) / 2);
            EXPECT_EQ(n.g, (o.g < 128 ? 0 : 255) / 2);
            EXPECT_EQ(n.b, ((o.b * 7) & 255) / 2);
        }
}

TEST(CurvesSpline, FastMappingEqualsThePlainLoopOnEveryWidth) {
    testimg::Rng rng(8);
    TCurveLUTs lut;
    for (auto& t : lut)
        for (auto& v : t) v = static_cast<uint8_t>(rng.Int(0, 255));
    // Widths from 1 upward, odd and even, each with its own noise seed; every result must match
    // the two-lookup loop below byte for byte.
    for (int w : {1, 2, 3, 4, 5, 7, 8, 13, 64, 101}) {
        SCOPED_TRACE(w);
        auto bmp = testimg::Noise(w, 3, pictor::ie24RGB, static_cast<uint32_t>(w));
        auto plain = testimg::Clone(*bmp);
        ApplyCurveLUT(lut, *bmp);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w; ++x) {
                pictor::TRGB& p = plain->Pixels_ie24RGB(x, y);
                // The reference order: the channel's table first, then the master lut[0] on its
                // result.
                p.r = lut[0][lut[1][p.r]];
                p.g = lut[0][lut[2][p.g]];
                p.b = lut[0][lut[3][p.b]];
            }
        EXPECT_EQ(testimg::CompareBitmaps(*bmp, *plain), "");
    }
    // Another format is left alone (the dialog converts before mapping).
    auto grey = testimg::Noise(9, 4, pictor::ie8g, 3);
    auto greyBefore = testimg::Clone(*grey);
    // An 8-bit grey bitmap goes through the call and comes out unchanged.
    ApplyCurveLUT(lut, *grey);
    EXPECT_EQ(testimg::CompareBitmaps(*grey, *greyBefore), "");
}

TEST(CurvesSpline, PointsAreInsertedInInputOrderWithinTheCapacity) {
    TCurveSet c;
    c.ResetAll();
    c.CurChannel = 2;
    // After ResetAll the channel holds (0, 0) and (255, 255); 100 lands between them at 1-based
    // index 2, and that index is returned.
    EXPECT_EQ(AddCurvePoint(c, 100, 10), 2);
    // 50 also goes to index 2, pushing 100 to 3; 250 then goes to 4, just before 255.
    EXPECT_EQ(AddCurvePoint(c, 50, 20), 2);
    EXPECT_EQ(AddCurvePoint(c, 250, 30), 4);
    EXPECT_EQ(c.nPts[2], 5);
    const int xs[] = {0, 50, 100, 250, 255};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(c.ptX[2][i], xs[i - 1]);
    EXPECT_EQ(c.ptY[2][4], 30);
    while (c.nPts[2] < CurveCapacity) AddCurvePoint(c, 1 + c.nPts[2], 0);
    // Once the channel is full a further point is refused with -1 and the count stays at
    // CurveCapacity.
    EXPECT_EQ(AddCurvePoint(c, 3, 3), -1);
    EXPECT_EQ(c.nPts[2], CurveCapacity);
}

TEST(CurvesSpline, FitSizeFollowsEachBranch) {
    struct Case {
        int w, h, maxW, maxH, rw, rh;
    } cases[] = {
        {0, 10, 100, 100, 0, 0},
        {10, 0, 100, 100, 0, 0},
        {50, 40, 552, 368, 50, 40},         // smaller: never enlarged
        {552, 100, 552, 368, 552, 100},     // at the width: W = maxW, H' = 100
        {6000, 4000, 552, 368, 552, 368},   // landscape, H' = 368 exactly
        {6000, 4001, 552, 368, 552, 368},   // H' = trunc(368.09) = 368, not above maxH
        {6000, 5000, 552, 368, 441, 368},   // H' = 460 > 368: (trunc(6000 x 368 / 5000), 368)
        {1000, 999, 1200, 900, 900, 899},   // h < w, w < maxW: W = w, H' = 999 > 900 -> (900, 900)? see below
        {4000, 6000, 552, 368, 245, 368},   // portrait: W' = 245
        {300, 300, 200, 500, 200, 200},     // h >= w: H = 300, W' = 300 > 200 -> (200, trunc(300 x 200 / 300))
        {100, 900, 50, 200, 22, 200},       // portrait: H = 200, W' = 22
    };
    // Row 8 worked through: h < w; W = w = 1000 (w < maxW); H' = trunc(999 x 1000 / 1000) = 999 > 900,
    // so (trunc(1000 x 900 / 999), 900) = (900, 900).
    cases[7].rw = 900;
    cases[7].rh = 900;
    // Each case checks both sides of the returned pair, and the trace names the source size of a
    // failing case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto [w, h] = FitSize(c.w, c.h, c.maxW, c.maxH);
        EXPECT_EQ(w, c.rw);
        EXPECT_EQ(h, c.rh);
    }
}

TEST(CurvesSpline, PointInRadiusIsInclusive) {
    // (10, 10) and (13, 14) are 3 and 4 apart, 9 + 16 = 25, exactly the radius squared and
    // accepted; (14, 14) gives 32 and is out; a negative offset of 5 counts the same.
    EXPECT_TRUE(PointInRadius(10, 10, 13, 14, 5));
    EXPECT_FALSE(PointInRadius(10, 10, 14, 14, 5));
    EXPECT_TRUE(PointInRadius(0, 0, 0, -5, 5));
}
