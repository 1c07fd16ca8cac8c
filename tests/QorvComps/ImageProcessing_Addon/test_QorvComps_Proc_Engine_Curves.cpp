/*
 * Tests the preset tone curves, the curve functions built from them, the colour-balance curve and
 * the lookup table built from it, and the engine's small arithmetic helpers. Expected values are
 * compared bit for bit against reference formulas in this file, so every narrowing from double to
 * float must happen at the same step as in the code under test. The concurrency test must stay
 * first, because it is the only one that reaches the curves before they have been built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"

using namespace qorvcomps;

namespace {

// Strip workers evaluate the curves at the same time; the first use builds them once
// (this runs first in the file, so it is the first use).
TEST(PresetToneCurves, ConcurrentFirstUseAgrees) {
    std::vector<std::thread> threads;
    std::vector<float> got(8);
    // Each thread writes only its own slot of got, and t is captured by value, so no element is
    // shared between threads; every result must equal the first.
    for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = SmartFlashCurve(64); });
    for (auto& th : threads) th.join();
    for (float g : got) EXPECT_EQ(g, got[0]);
}

// Only these preset indices exist; the gaps and the negative index checked below must throw.
const int kPresetIndices[] = {0, 1, 2, 3, 7, 11, 12, 13, 14};

TEST(PresetToneCurves, EveryCurveRunsFromZeroTo255) {
    for (int idx : kPresetIndices) {
        const TRGBCurves_DSplinevector& c = PresetToneCurve(idx);
        ASSERT_FALSE(c.empty()) << idx;
        // Inputs outside 0..255 clamp to the end values: -5 gives exactly 0 and 400 gives exactly
        // 255.
        EXPECT_EQ(EvalSpline(c, -5), 0.0) << idx;
        EXPECT_EQ(EvalSpline(c, 0), 0.0) << idx;
        EXPECT_EQ(EvalSpline(c, 255), 255.0) << idx;
        EXPECT_EQ(EvalSpline(c, 400), 255.0) << idx;
    }
    for (int idx : {4, 5, 6, 8, 9, 10, 15, -1}) EXPECT_THROW(PresetToneCurve(idx), rtl::EAssertionFailed) << idx;
}

TEST(PresetToneCurves, ControlPointsAreStoredAsPrinted) {
    // A few knots, including ones given with 15 significant digits.
    EXPECT_EQ(PresetToneCurve(0)[1].c4, 20.97);
    // Exact equality shows that each literal is stored without being rounded through float.
    EXPECT_EQ(PresetToneCurve(0)[1].c0, 81.964);
    EXPECT_EQ(PresetToneCurve(2)[1].c4, 38.5855255126953);
    EXPECT_EQ(PresetToneCurve(7)[6].c0, 255.0);
    EXPECT_EQ(PresetToneCurve(7).size(), 7u);
    EXPECT_EQ(PresetToneCurve(13)[2].c0, 61.9626159667969);
    EXPECT_EQ(PresetToneCurve(14).size(), 4u);
}

TEST(PresetToneCurves, CurvesStayUnclampedBetweenKnots) {
    // Between knots the spline is not clamped and may overshoot the range: preset 12 at 197 gives
    // about 262.68, and presets 13 and 2 at 64 fall below zero.
    EXPECT_NEAR(EvalSpline(PresetToneCurve(12), 197), 262.68, 0.005);
    EXPECT_NEAR(EvalSpline(PresetToneCurve(13), 64), -3.68, 0.005);
    EXPECT_NEAR(EvalSpline(PresetToneCurve(2), 64), -1.37, 0.005);
}

TEST(CurveFunctions, ReferenceValues) {
    EXPECT_NEAR(MidtoneCurve(128), 136.023, 0.0005);
    EXPECT_NEAR(SmartFlashCurve(64), 157.351, 0.0005);
    EXPECT_NEAR(FillLightCurve(64), 162.597, 0.0005);
    EXPECT_NEAR(ReduceHighlightsCurve(192), 66.878, 0.0005);
    EXPECT_NEAR(BackLightCurve(128), 53.759, 0.0005);
}

TEST(CurveFunctions, BlendsNarrowEachCurveBeforeTheDoubleSum) {
    for (int i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i);
        const float a = static_cast<float>(EvalSpline(PresetToneCurve(11), x));
        const float b = static_cast<float>(EvalSpline(PresetToneCurve(12), x));
        // SmartFlash is 0.72·preset 11 + 0.28·preset 12, and FillLight is 0.35/0.65 of the same
        // two. Each spline value is narrowed to float first, then the weighted sum is formed in
        // double and narrowed once; a different rounding order fails EXPECT_EQ.
        EXPECT_EQ(SmartFlashCurve(x), static_cast<float>(0.72 * a + 0.28 * b)) << i;
        EXPECT_EQ(FillLightCurve(x), static_cast<float>(0.35 * a + 0.65 * b)) << i;
        EXPECT_EQ(MidtoneCurve(x), static_cast<float>(EvalSpline(PresetToneCurve(7), x))) << i;
    }
}

// Straight from the formulas, for bit-exact comparison.
float RefColorBalance(float amount, float value, int range) {
    const double a = amount, v = value;
    // A magnitude below 0.01 returns the input untouched, so ±0.005 is the identity, while exactly
    // 0.01 goes through the formula.
    if (std::fabs(a) < 0.01) return value;
    // The float round trip reproduces the narrowing of each spline value in the code under test.
    auto P = [&](int k) { return static_cast<double>(static_cast<float>(EvalSpline(PresetToneCurve(k), v))); };
    switch (range) {
        // Range 0 blends toward preset 0 for positive amounts and away from preset 2 for negative
        // ones. At a = 255 the result is P(0); at a = -255 it is (0 − P(2)·(−255))/255 = P(2).
        case 0: return static_cast<float>(a > 0 ? (v * (255 - a) + P(0) * a) / 255 : (v * (255 + a) - P(2) * a) / 255);
        // Range 1 adds 2·a·v·(255−v)/255² to v, so v = 0 and v = 255 are fixed points for any
        // amount.
        case 1: return static_cast<float>((v * 255 + (255 - v) * 2 * a * v / 255) / 255);
        case 2: return static_cast<float>(a > 0 ? (v * (255 - a) + P(1) * a) / 255 : (v * (255 + a) - P(3) * a) / 255);
        case 3: return static_cast<float>(v + a);
        default: return value;
    }
}

TEST(ColorBalance, CurveMatchesTheFormulas) {
    // The amounts straddle the 0.01 threshold on both sides and include both extremes; range 4
    // exercises the default branch.
    const float amounts[] = {-255, -100, -37.5f, -0.01f, -0.005f, 0, 0.005f, 0.01f, 12, 50, 255};
    for (float a : amounts)
        for (int range = 0; range <= 4; ++range)
            for (int v = 0; v <= 255; v += 5)
                EXPECT_EQ(ColorBalanceCurve(a, static_cast<float>(v), static_cast<uint8_t>(range)),
                          RefColorBalance(a, static_cast<float>(v), range))
                    << a << " " << range << " " << v;
}

TEST(ColorBalance, EdgeCases) {
    for (int range = 0; range <= 3; ++range) {
        EXPECT_EQ(ColorBalanceCurve(0.005f, 77.25f, static_cast<uint8_t>(range)), 77.25f);
        EXPECT_EQ(ColorBalanceCurve(-0.005f, 77.25f, static_cast<uint8_t>(range)), 77.25f);
    }
    for (float a : {-255.f, -40.f, 40.f, 255.f}) {
        EXPECT_EQ(ColorBalanceCurve(a, 0, 1), 0.0f);
        EXPECT_EQ(ColorBalanceCurve(a, 255, 1), 255.0f);
    }
    EXPECT_EQ(ColorBalanceCurve(30, 100, 3), 130.0f);
    // An unknown range such as 9 returns the value unchanged, even with a nonzero amount.
    EXPECT_EQ(ColorBalanceCurve(30, 100, 9), 100.0f);
}

struct LutCase {
    // The amounts in the order BuildColorBalanceLUT takes them; entries are (index, expected byte)
    // pairs.
    int shadows, midtones, highlights, all;
    std::vector<std::pair<int, int>> entries;
};

TEST(ColorBalance, LutReferenceValues) {
    const LutCase cases[] = {
        {0, 50, 0, 0, {{0, 0}, {64, 83}, {128, 153}, {192, 211}, {255, 255}}},
        {50, 0, 0, 0, {{0, 0}, {32, 47}, {64, 78}, {128, 131}, {255, 255}}},
        {0, 0, 0, 300, {{0, 255}, {100, 255}, {255, 255}}},
        {0, 0, 0, -300, {{0, 0}, {100, 0}, {255, 0}}},
    };
    for (const auto& c : cases) {
        TbeLUT lut;
        BuildColorBalanceLUT(lut, c.shadows, c.midtones, c.highlights, c.all);
        for (auto [i, v] : c.entries) EXPECT_EQ(lut[static_cast<size_t>(i)], v) << "entry " << i;
    }
    TbeLUT id;
    BuildColorBalanceLUT(id, 0, 0, 0, 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(id[static_cast<size_t>(i)], i);
    BuildColorBalanceLUT(id, 0, 0, 0, 300);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(id[static_cast<size_t>(i)], 255);
    BuildColorBalanceLUT(id, 0, 0, 0, -300);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(id[static_cast<size_t>(i)], 0);
}

uint8_t RefRoundClamp(float v) {
    // nearbyint follows the current rounding mode, which is round-half-to-even by default; the
    // clamp to 0..255 comes afterwards.
    const double r = std::nearbyint(static_cast<double>(v));
    return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

TEST(ColorBalance, LutAppliesMidtonesShadowsHighlightsOffsetInThatOrder) {
    // Opposite-signed amounts make the order of stages visible in the rounded table.
    const int S = 80, M = -90, H = 60, O = -7;
    TbeLUT lut;
    BuildColorBalanceLUT(lut, S, M, H, O);
    bool orderMatters = false;
    for (int i = 0; i < 256; ++i) {
        // The table applies midtones (1), shadows (0), highlights (2) and offset (3) in turn. Each
        // stage returns a float, and rounding happens only once, at the end.
        float v = RefColorBalance(static_cast<float>(M), static_cast<float>(i), 1);
        v = RefColorBalance(static_cast<float>(S), v, 0);
        v = RefColorBalance(static_cast<float>(H), v, 2);
        v = RefColorBalance(static_cast<float>(O), v, 3);
        EXPECT_EQ(lut[static_cast<size_t>(i)], RefRoundClamp(v)) << i;
        // Shadows before midtones gives another table.
        float w = RefColorBalance(static_cast<float>(S), static_cast<float>(i), 0);
        w = RefColorBalance(static_cast<float>(M), w, 1);
        w = RefColorBalance(static_cast<float>(H), w, 2);
        w = RefColorBalance(static_cast<float>(O), w, 3);
        if (RefRoundClamp(w) != lut[static_cast<size_t>(i)]) orderMatters = true;
    }
    // At least one entry must differ under the other order; otherwise this test could not tell the
    // two orders apart.
    EXPECT_TRUE(orderMatters);
}

TEST(EngineArithmetic, Clamp255AndMixRGB) {
    const std::pair<int, int> clamps[] = {{-1000, 0}, {-1, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {99999, 255}};
    for (auto [in, out] : clamps) EXPECT_EQ(Clamp255(in), out) << in;

    uint8_t o0, o1, o2;
    // A weight of 255 selects the first triple and a weight of 0 selects the second.
    MixRGB(o0, o1, o2, 200, 10, 0, 100, 250, 255, 255);
    EXPECT_EQ(o0, 200);
    EXPECT_EQ(o1, 10);
    EXPECT_EQ(o2, 0);
    MixRGB(o0, o1, o2, 200, 10, 0, 100, 250, 255, 0);
    EXPECT_EQ(o0, 100);
    EXPECT_EQ(o1, 250);
    EXPECT_EQ(o2, 255);
    MixRGB(o0, o1, o2, 200, 1, 255, 100, 0, 0, 128);
    EXPECT_EQ(o0, 150); // (200 * 128 + 100 * 127) div 255
    EXPECT_EQ(o1, 0);   // 128 / 255 truncates
    EXPECT_EQ(o2, 128);

    // RoundClamp255 rounds half to even (0.5→0, 2.5→2, 254.5→254), clamps values below 0 and above
    // 255, and maps NaN to 0.
    const std::pair<double, int> rounds[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {254.5, 254}, {254.51, 255}, {-0.5, 0},
                                             {-3, 0}, {255.4, 255}, {300, 255}, {std::nan(""), 0}};
    for (auto [in, out] : rounds) EXPECT_EQ(RoundClamp255(in), out) << in;
}

} // namespace
