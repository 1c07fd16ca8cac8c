// Multi-scale retinex against a plain transcription: nine planes of singles, one line at a time
// through a buffer of 3n samples, every logarithm taken where it is written.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "PerPixelTestSupport.h"
#include "processing/AutoEnhanceRetinex.h"
#include "processing/IEColorConv.h"
#include "processing/IEMath.h"
#include "processing/PictorProc.h"
#include "platform/pictor/IEParallel.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"

using namespace pictor;

namespace {

// A copy made through Assign, so the original stays available for comparison.
struct Dup : TIEBitmap {
    explicit Dup(const TIEBitmap& b) { Assign(b); }
};

// b0 is the normaliser, b1..b3 are the feedback weights and B is the gain of the recursive filter.
struct RefCoef {
    float b0, b1, b2, b3, B;
};

RefCoef RefCalcCoef(float sigma) {
    float q;
    if (sigma >= 2.5f) q = static_cast<float>(0.98711 * sigma - 0.9633);
    else if (sigma >= 0.5f) q = static_cast<float>(3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * sigma));
    else q = 0.1147705f;
    // q2 and q3 are formed in double and rounded to single, so every later term starts from
    // singles.
    const float q2 = static_cast<float>(static_cast<double>(q) * q);
    const float q3 = static_cast<float>(static_cast<double>(q) * q2);
    RefCoef c;
    c.b0 = static_cast<float>(2.44413 * q + 1.4281 * q2 + 0.422205 * q3 + 1.57825);
    c.b1 = static_cast<float>((2.44413 * q + 2.85619 * q2 + 1.26661 * q3) / c.b0);
    c.b2 = static_cast<float>(-(1.4281 * q2 + 1.26661 * q3) / c.b0);
    c.b3 = static_cast<float>(0.422205 * q3 / c.b0);
    // Gain plus feedback sum to 1, so a constant input held long enough comes out as itself. B is
    // taken from the already rounded b1..b3.
    c.B = static_cast<float>(1 - (static_cast<double>(c.b1) + c.b2 + c.b3));
    return c;
}

// One line, sample i at src[i * stride], through a buffer of 3n singles, written back to dst.
void RefGaussLine(const float* src, long stride, float* dst, long dstride, int n, const RefCoef& c) {
    // S holds the line mirrored, then as is, then mirrored again. For n = 3 and samples a, b, c it
    // holds c, b, a, a, b, c, c, b, a, so each end sample is repeated at the seam.
    std::vector<float> S(3 * static_cast<size_t>(n)), line(3 * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) S[k] = src[(n - 1 - k) * stride];
    for (int k = n; k < 2 * n; ++k) S[k] = src[(k - n) * stride];
    for (int k = 2 * n; k < 3 * n; ++k) S[k] = src[(3 * n - 1 - k) * stride];
    const double B = c.B, b1 = c.b1, b2 = c.b2, b3 = c.b3;
    const int T = 3 * n;
    // The causal pass starts from zero state and leaves out the terms that have no earlier sample;
    // each sum is taken in double and stored as a single.
    for (int k = 0; k < T; ++k) {
        double w = B * S[k];
        if (k >= 1) w = w + b1 * line[k - 1];
        if (k >= 2) w = w + b2 * line[k - 2];
        if (k >= 3) w = w + b3 * line[k - 3];
        line[k] = static_cast<float>(w);
    }
    // The anticausal pass runs from the far end down to the first real sample, overwriting line in
    // place and reading values it has already replaced. The leading mirror is never revisited.
    for (int k = T - 1; k >= n; --k) {
        double y = B * line[k];
        if (k + 1 < T) y = y + b1 * line[k + 1];
        if (k + 2 < T) y = y + b2 * line[k + 2];
        if (k + 3 < T) y = y + b3 * line[k + 3];
        line[k] = static_cast<float>(y);
    }
    // Only the middle third is written back. All reads from src finished when S was filled, so dst
    // may be src itself.
    for (int i = 0; i < n; ++i) dst[i * dstride] = line[n + i];
}

// Filters rows from src into dst, then every column of dst in place with stride W, so the column
// pass sees the row pass's results.
void RefDoGauss(const float* src, float* dst, int W, int H, const RefCoef& c) {
    for (int y = 0; y < H; ++y) RefGaussLine(src + static_cast<size_t>(y) * W, 1, dst + static_cast<size_t>(y) * W, 1, W, c);
    for (int x = 0; x < W; ++x) RefGaussLine(dst + x, W, dst + x, W, H, c);
}

// Non-positive arguments take the log of a tiny positive constant (about -744.44) instead of
// giving minus infinity or NaN.
double RefLN(double x) { return x <= 0 ? std::log(4.9406564584124654e-324) : std::log(x); }

// Returns n + 1 values. Entries 0 and 1 start as half of SH and SH, and only for n > 2 are entries
// 0..n-1 replaced by the chosen curve; an unknown curve keeps half, high and zeros. For curve 1, n
// = 3 and SH = 240, entry 1 is 240 - 238^(1/3), about 233.80.
std::vector<float> RefScales(int n, int curve, int SH) {
    std::vector<float> t(static_cast<size_t>(n) + 1, 0.0f);
    t[0] = static_cast<float>(SH / 2.0);
    t[1] = static_cast<float>(SH);
    if (n > 2)
        for (int i = 0; i < n; ++i) {
            const double e = i * (std::log(SH - 2.0) / n) / std::log(10.0);
            if (curve == 0) t[i] = static_cast<float>(power(10, e) + 2);
            else if (curve == 1) t[i] = static_cast<float>(SH - power(10, e));
            else if (curve == 2) t[i] = static_cast<float>(i * (SH / static_cast<double>(n)) + 2);
        }
    return t;
}

int RefClampTrunc(double v) { return std::isnan(v) ? 0 : v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v); }

// The nine planes after the multi-scale response and the colour restoration.
std::vector<float> RefResponse(const TIEBitmap& bmp, int SC, int curve, int SH, bool lum, std::vector<int>* progress) {
    auto report = [&](int p) { if (progress) progress->push_back(p); };
    const int W = bmp.Width(), H = bmp.Height();
    const size_t N = static_cast<size_t>(W) * H;
    std::vector<float> planes(9 * N, 0.0f);
    auto P = [&](int k) { return planes.data() + k * N; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t j = static_cast<size_t>(y) * W + x;
            const TRGB px = bmp.Row<TRGB>(y)[x];
            if (lum) {
                int Y, Cb, Cr;
                IERGB2YCbCr(px, Y, Cb, Cr);
                // Adding 1 keeps every input at least 1, so its logarithm is finite.
                P(0)[j] = static_cast<float>(Y + 1);
            } else {
                P(0)[j] = static_cast<float>(px.b + 1);
                P(1)[j] = static_cast<float>(px.g + 1);
                P(2)[j] = static_cast<float>(px.r + 1);
            }
        }
    report(10);
    const std::vector<float> scales = RefScales(SC, curve, SH);
    const int channels = lum ? 1 : 3;
    // Each scale adds with the equal weight 1 / SC, rounded to a single.
    const float w = static_cast<float>(1.0 / SC);
    for (int i = 0; i < SC; ++i) {
        report(static_cast<int>(static_cast<double>(i) / SC * 50 + 20));
        const RefCoef c = RefCalcCoef(scales[i]);
        for (int ch = 0; ch < channels; ++ch) RefDoGauss(P(ch), P(3 + ch), W, H, c);
        for (size_t j = 0; j < N; ++j)
            for (int ch = 0; ch < channels; ++ch)
                P(6 + ch)[j] = static_cast<float>(P(6 + ch)[j] + w * (RefLN(P(ch)[j]) - RefLN(P(3 + ch)[j])));
    }
    report(80);
    // Colour restoration multiplies each accumulator by log(128 * channel) minus the log of the
    // channel sum. In luminance mode the factor is log(128 * Y) - log(Y), about 4.852, off only by
    // L's rounding to single.
    for (size_t j = 0; j < N; ++j) {
        if (lum) {
            const float L = static_cast<float>(std::log(static_cast<double>(P(0)[j])));
            P(6)[j] = static_cast<float>((std::log(128.0 * P(0)[j]) - L) * P(6)[j]);
        } else {
            const float L = static_cast<float>(std::log(static_cast<double>(P(0)[j]) + P(1)[j] + P(2)[j]));
            for (int ch = 0; ch < 3; ++ch)
                P(6 + ch)[j] = static_cast<float>((std::log(128.0 * P(ch)[j]) - L) * P(6 + ch)[j]);
        }
    }
    return planes;
}

// Stretches the accumulators. It takes the mean and deviation over all of them, then maps low =
// mean - Variance * dev and high = mean + Variance * dev onto 0..255 with truncation and clamping.
// Progress runs 0, then the response's reports, then 90 and 100.
void RefRetinex(TIEBitmap& bmp, int SC, int curve, float Variance, int SH, bool lum, std::vector<int>* progress) {
    auto report = [&](int p) { if (progress) progress->push_back(p); };
    const int W = bmp.Width(), H = bmp.Height();
    const size_t N = static_cast<size_t>(W) * H;
    const int channels = lum ? 1 : 3;
    report(0);
    std::vector<float> planes = RefResponse(bmp, SC, curve, SH, lum, progress);
    auto P = [&](int k) { return planes.data() + k * N; };
    // Mean and deviation: sums in double in index order, variance clamped at 0.
    double sum = 0, sq = 0;
    // Planes 6, 7 and 8 are contiguous, so indexes up to 3N from P(6) cover all three accumulators
    // in colour mode.
    const size_t count = N * channels;
    for (size_t j = 0; j < count; ++j) {
        sum += P(6)[j];
        sq += static_cast<double>(P(6)[j]) * P(6)[j];
    }
    const float mean = static_cast<float>(sum / count);
    float var = static_cast<float>(sq / count - static_cast<double>(mean) * mean);
    // Rounding can make the variance slightly negative; clamping keeps the square root from giving
    // NaN.
    if (var < 0) var = 0;
    const float dev = static_cast<float>(std::sqrt(var));
    const float low = static_cast<float>(mean - Variance * static_cast<double>(dev));
    const float high = static_cast<float>(mean + Variance * static_cast<double>(dev));
    float range = static_cast<float>(static_cast<double>(high) - low);
    // A zero range (Variance 0 or a constant response) becomes 1. Each value then maps to
    // clamp(trunc((value - mean) * 255)) instead of being divided by zero.
    if (range == 0) range = 1;
    report(90);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t j = static_cast<size_t>(y) * W + x;
            TRGB& px = bmp.Pixels_ie24RGB(x, y);
            // Only Y is replaced; the pixel's own Cb and Cr are converted back along with it.
            if (lum) {
                int Y, Cb, Cr;
                IERGB2YCbCr(px, Y, Cb, Cr);
                IEYCbCr2RGB(px, RefClampTrunc((static_cast<double>(P(6)[j]) - low) * 255.0 / range), Cb, Cr);
            } else {
                px.b = static_cast<uint8_t>(RefClampTrunc((static_cast<double>(P(6)[j]) - low) * 255.0 / range));
                px.g = static_cast<uint8_t>(RefClampTrunc((static_cast<double>(P(7)[j]) - low) * 255.0 / range));
                px.r = static_cast<uint8_t>(RefClampTrunc((static_cast<double>(P(8)[j]) - low) * 255.0 / range));
            }
        }
    report(100);
}

// Exact equality on every field, so the library must round each coefficient as the transcription
// does.
bool SameCoef(const TRetinexCoef& a, const RefCoef& b) {
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.b3 == b.b3 && a.B == b.B;
}

// Sizes large enough for the lines to be spread over threads (over 2^18 pixels), neither side a
// multiple of the blur's 24- and 4-line blocks, so wide, narrow and padded blocks all run.
constexpr int kLargeSizes[][2] = {{523, 503}, {503, 523}};

// Integral values from 1 to 256, all positive, so any logarithm taken of them is finite.
std::vector<float> RandomPlane(int W, int H, uint32_t seed) {
    testimg::Rng rng(seed);
    std::vector<float> v(static_cast<size_t>(W) * H);
    for (float& f : v) f = static_cast<float>(1 + rng.Next() % 256);
    return v;
}

} // namespace

// Sigmas sit at each branch boundary or are negative, huge, beyond int range or NaN. Each is
// checked against the transcription and against the gain identity.
TEST(CalcCoef, BranchesAsWritten) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float sigmas[] = {-3.0f, 0.0f, 0.2f, 0.4999f, 0.5f, 1.0f, 2.4999f, 2.5f, 3.0f, 68.66667f, 135.33333f,
                            1e6f, 2147483648.0f, nan};
    for (float s : sigmas) {
        SCOPED_TRACE(s);
        TRetinexCoef got;
        CalcCoef(s, got);
        EXPECT_TRUE(SameCoef(got, RefCalcCoef(s)));
        EXPECT_EQ(got.B, static_cast<float>(1 - (static_cast<double>(got.b1) + got.b2 + got.b3)));
    }
    // Below 0.5 (and NaN) q is 0.1147705, the second formula's value at 0.5 rounded: near but not equal.
    TRetinexCoef low, nanCoef, at;
    CalcCoef(0.2f, low);
    CalcCoef(nan, nanCoef);
    CalcCoef(0.5f, at);
    // Every sigma below 0.5 gives the same q, so 0.2 and -3 agree exactly, and NaN agrees with 0.
    EXPECT_TRUE(SameCoef(low, RefCalcCoef(-3.0f)));
    EXPECT_TRUE(SameCoef(nanCoef, RefCalcCoef(0.0f)));
    EXPECT_NEAR(at.b0, low.b0, 1e-4);
    // The feedback of a large sigma nears 1 and the gain 0.
    TRetinexCoef wide;
    CalcCoef(135.33333f, wide);
    // A sigma far beyond the line pushes the feedback sum near 1, leaving the gain small but still
    // positive.
    EXPECT_LT(wide.B, 1e-4f);
    EXPECT_GT(wide.B, 0.0f);
}

TEST(IERetinexScales, PerCurve) {
    struct Case {
        int n, curve, high;
        std::vector<double> want; // exact singles, or approximate where marked below
        double tol;
    } cases[] = {
        {3, 2, 240, {2, 82, 162, 0}, 0},
        {3, 0, 240, {3, 8.1973, 40.4047, 0}, 5e-4}, // 238^(1/3) + 2, 238^(2/3) + 2
        {3, 1, 240, {239, 233.8027, 201.5953, 0}, 5e-4},
        {3, 2, 200, {2, 68.666664, 135.33333, 0}, 1e-4},
        {4, 7, 200, {100, 200, 0, 0, 0}, 0},     // another curve keeps half, high and zeros
        {1, 0, 201, {100.5, 201}, 0},            // one scale: half of ScaleHigh
        {2, 1, 240, {120, 240, 0}, 0},           // two: half and high, whatever the curve
        {3, 2, 2, {2, 2.6666667, 3.3333333, 0}, 1e-6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.n << " curve " << k.curve << " high " << k.high);
        // Each value is checked twice: near the written expectation, and exactly equal to the
        // transcription.
        const std::vector<float> got = IERetinexScales(k.n, k.curve, k.high);
        ASSERT_EQ(got.size(), k.want.size());
        const std::vector<float> ref = RefScales(k.n, k.curve, k.high);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], k.want[i], k.tol) << i;
            EXPECT_EQ(got[i], ref[i]) << i;
        }
    }
    // Zero or negative counts give an empty list.
    EXPECT_TRUE(IERetinexScales(0, 2, 200).empty());
    EXPECT_TRUE(IERetinexScales(-4, 2, 200).empty());
}

TEST(IELN, SmallestPositiveForNonPositive) {
    EXPECT_EQ(IELN(0.0), std::log(4.9406564584124654e-324));
    EXPECT_EQ(IELN(-5.0), IELN(0.0));
    EXPECT_NEAR(IELN(0.0), -744.44, 0.01);
    // A positive argument gives the plain logarithm, with no adjustment.
    EXPECT_EQ(IELN(128.0), std::log(128.0));
}

TEST(CalcMeanVar, DoubleSumsAndClampedVariance) {
    // 3, 5 (singles): mean 4, variance 1, deviation 1.
    const float two[] = {3, 5};
    float mean, dev;
    // Single-precision inputs with double sums: 3 and 5 give mean 4 and deviation 1.
    CalcMeanVar(two, 2, mean, dev);
    EXPECT_EQ(mean, 4.0f);
    EXPECT_EQ(dev, 1.0f);
    // 2^24 followed by ones: a single-precision sum would drop every 1 (mean 3355443.2); in double
    // the sum is 2^24 + 4 and the mean exactly 3355444.
    const float big[] = {16777216.0f, 1, 1, 1, 1};
    CalcMeanVar(big, 5, mean, dev);
    EXPECT_EQ(mean, 3355444.0f);
    // squares5 is 2^48 plus four ones, the double sum of squares the function should see.
    const double squares5 = 16777216.0 * 16777216.0 + 4;
    EXPECT_EQ(dev, static_cast<float>(std::sqrt(
                       static_cast<double>(static_cast<float>(squares5 / 5 - 3355444.0 * 3355444.0)))));
    EXPECT_NEAR(dev, 6710886.0, 1.0);
    // A constant run of 0.3 whose sums round: the variance comes out slightly negative; clamped, the
    // deviation is 0 (not NaN).
    std::vector<float> constant(1000, 0.3f);
    double sum = 0, squares = 0;
    for (float v : constant) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const float m = static_cast<float>(sum / 1000);
    // Precondition of this case: the unclamped variance really is negative for this data.
    ASSERT_LT(static_cast<float>(squares / 1000 - static_cast<double>(m) * m), 0.0f);
    CalcMeanVar(constant.data(), constant.size(), mean, dev);
    EXPECT_EQ(mean, m);
    EXPECT_EQ(dev, 0.0f);
    // No data gives 0 and 0 rather than a division by zero.
    CalcMeanVar(nullptr, 0, mean, dev);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(dev, 0.0f);
}

// Lines of 1 to 33 samples, across the sigma branches, are checked against RefGaussLine. The same
// line then goes through GaussY in place with stride 3.
TEST(GaussX, ShortAndLongLinesMatchTheTranscription) {
    const float sigmas[] = {0.3f, 1.0f, 2.0f, 3.0f, 40.0f, 135.33333f};
    for (int n : {1, 2, 3, 4, 5, 7, 16, 33}) {
        const std::vector<float> src = RandomPlane(n, 1, static_cast<uint32_t>(n));
        for (float s : sigmas) {
            SCOPED_TRACE(testing::Message() << "n " << n << " sigma " << s);
            TRetinexCoef c;
            CalcCoef(s, c);
            std::vector<float> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));
            GaussX(src.data(), got.data(), n, c);
            RefGaussLine(src.data(), 1, want.data(), 1, n, RefCalcCoef(s));
            ASSERT_EQ(got, want);
            // In place, with strides.
            std::vector<float> strided(static_cast<size_t>(n) * 3, -1.0f);
            for (int i = 0; i < n; ++i) strided[static_cast<size_t>(i) * 3] = src[static_cast<size_t>(i)];
            GaussY(strided.data(), 3, strided.data(), 3, n, c);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(strided[static_cast<size_t>(i) * 3], want[static_cast<size_t>(i)]);
                // The gaps between strided samples keep their -1, so the filter writes only its
                // own samples.
                ASSERT_EQ(strided[static_cast<size_t>(i) * 3 + 1], -1.0f);
            }
        }
    }
}

TEST(GaussX, ConstantLineFromZeroStateStaysBelowNearTheEnds) {
    // Zero initial state over the mirror: with a sigma far beyond the line the output of a constant
    // line is well below the constant; with a small sigma the middle reproduces it closely.
    std::vector<float> line(20, 100.0f), out(20);
    TRetinexCoef wide, narrow;
    CalcCoef(135.0f, wide);
    CalcCoef(1.0f, narrow);
    GaussX(line.data(), out.data(), 20, wide);
    // From zero state, the wide filter has nothing to settle on, so the first output stays under
    // half the constant.
    EXPECT_LT(out[0], 50.0f);
    GaussX(line.data(), out.data(), 20, narrow);
    EXPECT_NEAR(out[10], 100.0f, 0.01);
}

// Sizes straddle the blur's line blocks and their tails; got starts at -7 so that any sample left
// unwritten shows.
TEST(DoGauss, MatchesTheTranscription) {
    // Sizes around the 16- and 4-line blocks and their tails.
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 3}, {4, 4}, {17, 5}, {5, 17}, {33, 21}, {16, 16}, {21, 37}};
    const float sigmas[] = {0.3f, 2.0f, 3.0f, 80.0f};
    uint32_t seed = 3;
    for (const auto& s : sizes)
        for (float sigma : sigmas) {
            SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " sigma " << sigma);
            const std::vector<float> src = RandomPlane(s[0], s[1], seed++);
            std::vector<float> got(src.size(), -7.0f), want(src.size());
            TRetinexCoef c;
            CalcCoef(sigma, c);
            DoGauss(src.data(), got.data(), s[0], s[1], c);
            RefDoGauss(src.data(), want.data(), s[0], s[1], RefCalcCoef(sigma));
            ASSERT_EQ(got, want);
        }
}

TEST(MRSCR, AccumulatorsMatchTheTranscription) {
    // The response before the stretch, to the last bit: sizes around the blur's line blocks, both modes.
    const int sizes[][2] = {{1, 1}, {2, 5}, {7, 3}, {17, 19}, {33, 6}, {4, 40}};
    uint32_t seed = 70;
    for (const auto& sz : sizes)
        for (bool lum : {false, true})
            for (int curve : {0, 2}) {
                SCOPED_TRACE(testing::Message() << sz[0] << "x" << sz[1] << " lum " << lum << " curve " << curve);
                auto img = testimg::Noise(sz[0], sz[1], ie24RGB, seed++);
                // IERetinexScales returns n + 1 entries, and MRSCR is asked to use 3 of them.
                const std::vector<float> scales = IERetinexScales(3, curve, 60);
                std::vector<int> progress, wantProgress;
                const TIEPlane<float> acc = MRSCR(
                    *img, scales, 3, lum, TIEProgressEvent([&](TObject*, int p) { progress.push_back(p); }), nullptr);
                const std::vector<float> planes = RefResponse(*img, 3, curve, 60, lum, &wantProgress);
                const size_t N = static_cast<size_t>(sz[0]) * sz[1];
                ASSERT_TRUE(acc);
                // Only the accumulators are returned: one plane in luminance mode and three in
                // colour mode, in the same order as the transcription's planes from 6.
                for (size_t j = 0; j < N * (lum ? 1 : 3); ++j) ASSERT_EQ(acc[j], planes[6 * N + j]) << j;
                ASSERT_EQ(progress, wantProgress);
            }
    auto grey = testimg::Noise(4, 4, ie8g, 1);
    // A grey bitmap is rejected.
    EXPECT_FALSE(MRSCR(*grey, IERetinexScales(3, 2, 60), 3, false, {}, nullptr));
    auto img = testimg::Noise(4, 4, ie24RGB, 1);
    EXPECT_FALSE(MRSCR(*img, IERetinexScales(3, 2, 60), 5, false, {}, nullptr)); // fewer scales than asked
}

// Cases cover one to five scales, curves 0, 1, 2 and the unknown 7, Variance 0, negative and huge,
// and ScaleHigh down to 3. Each runs on a photo-like and a noise image in both modes.
TEST(IERetinex, MatchesTheTranscription) {
    struct Case {
        int w, h, n, curve;
        float variance;
        int high;
    } cases[] = {
        {1, 1, 3, 2, 1.8f, 200},  {2, 3, 3, 2, 1.8f, 200},  {3, 2, 1, 0, 1.8f, 16},    {1, 20, 2, 2, 1.8f, 200},
        {20, 1, 3, 0, 1.8f, 100}, {19, 17, 3, 2, 1.8f, 200}, {19, 17, 4, 1, 1.2f, 30}, {40, 23, 3, 0, 1.8f, 250},
        {23, 40, 5, 7, 1.8f, 40}, {18, 20, 3, 2, 0.0f, 200}, {18, 20, 2, 2, -1.0f, 60}, {35, 9, 3, 2, 1e30f, 200},
        {12, 12, 3, 2, 1.8f, 3},
    };
    uint32_t seed = 40;
    for (const Case& k : cases)
        for (bool lum : {true, false})
            for (int kind = 0; kind < 2; ++kind) {
                SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " n " << k.n << " curve " << k.curve << " var "
                                                << k.variance << " high " << k.high << " lum " << lum << " kind " << kind);
                auto img = kind == 0 ? testimg::PhotoLike(k.w, k.h, seed++) : testimg::Noise(k.w, k.h, ie24RGB, seed++);
                Dup want(*img);
                std::vector<int> wantProgress, gotProgress;
                RefRetinex(want, k.n, k.curve, k.variance, k.high, lum, &wantProgress);
                IERetinex(*img, k.n, k.curve, k.variance, k.high, lum,
                          TIEProgressEvent([&](TObject*, int p) { gotProgress.push_back(p); }), nullptr);
                ASSERT_EQ("", testimg::CompareBitmaps(*img, want));
                ASSERT_EQ(gotProgress, wantProgress);
            }
}

// The sequence depends only on the scale count: 0 at the start, 10 after loading, one report per
// scale, then 80, 90 and 100.
TEST(IERetinex, ProgressSequence) {
    auto img = testimg::PhotoLike(12, 10, 2);
    std::vector<int> progress;
    TObject* sender = reinterpret_cast<TObject*>(0x77);
    IERetinex(*img, 3, 2, 1.8f, 200, true, TIEProgressEvent([&](TObject* s, int p) {
                  progress.push_back(p);
                  EXPECT_EQ(s, sender);
              }),
              sender);
    // 20 + 50 i / 3: 20, 36, 53.
    EXPECT_EQ(progress, (std::vector<int>{0, 10, 20, 36, 53, 80, 90, 100}));
}

// A ramp of greys 0..255. In luminance mode Cb and Cr come back from the pixel itself, so every
// pixel must stay grey while some levels move.
TEST(IERetinex, GreyStaysGreyInLuminanceMode) {
    TIEBitmap img(16, 16, ie24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = static_cast<uint8_t>(y * 16 + x);
            img.Pixels_ie24RGB(x, y) = CreateRGB(v, v, v);
        }
    IERetinex(img, 3, 2, 1.8f, 200, true, {}, nullptr);
    bool changed = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const TRGB p = img.Pixels_ie24RGB(x, y);
            ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
            changed |= p.r != y * 16 + x;
        }
    EXPECT_TRUE(changed);
}

TEST(IERetinex, VarianceZeroThresholdsAboutTheMean) {
    // low = high = mean, range 1: each value clamp(trunc((value - mean) * 255)); most at the ends.
    auto img = testimg::PhotoLike(30, 20, 8);
    IERetinex(*img, 3, 2, 0.0f, 200, false, {}, nullptr);
    int ends = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 90; ++x) ends += img->ScanLine(y)[x] == 0 || img->ScanLine(y)[x] == 255;
    // More than three quarters of the 1800 channel values must sit at 0 or 255.
    EXPECT_GT(ends, 30 * 20 * 3 * 3 / 4);
}

TEST(IERetinex, UniformImageAtALargeScaleStillChanges) {
    // The zero start over the mirror leaves non-zero accumulators near the ends, so the stretch
    // separates them: a uniform image does not come back uniform.
    auto img = perpixel::Image24(24, 16, {perpixel::Px(120, 120, 120)});
    IERetinex(*img, 1, 2, 1.8f, 200, false, {}, nullptr);
    // A corner pixel and a centre pixel are compared, since the ends are where the zero start
    // leaves its mark.
    EXPECT_NE(img->Pixels_ie24RGB(0, 0), img->Pixels_ie24RGB(12, 8));
}

// Each case has one bad property: a grey or 32-bit format, a zero side, no or negative scales, an
// infinite or NaN Variance, or a ScaleHigh whose curve takes log(ScaleHigh - 2) of zero or less
// over three scales.
TEST(IERetinex, BadInputChangesNothing) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        TIEPixelFormat f;
        int w, h, n, curve;
        float variance;
        int high;
    } cases[] = {
        {ie8g, 8, 6, 3, 2, 1.8f, 200},   {ie32RGB, 8, 6, 3, 2, 1.8f, 200}, {ie24RGB, 0, 6, 3, 2, 1.8f, 200},
        {ie24RGB, 6, 0, 3, 2, 1.8f, 200}, {ie24RGB, 8, 6, 0, 2, 1.8f, 200}, {ie24RGB, 8, 6, -2, 2, 1.8f, 200},
        {ie24RGB, 8, 6, 3, 2, inf, 200},  {ie24RGB, 8, 6, 3, 2, -inf, 200}, {ie24RGB, 8, 6, 3, 2, nan, 200},
        {ie24RGB, 8, 6, 3, 0, 1.8f, 2},   {ie24RGB, 8, 6, 3, 1, 1.8f, -5},
    };
    for (const Case& k : cases)
        for (bool lum : {true, false}) {
            SCOPED_TRACE(testing::Message() << int(k.f) << " " << k.w << "x" << k.h << " n " << k.n << " curve " << k.curve
                                            << " var " << k.variance << " high " << k.high);
            auto img = std::make_unique<TIEBitmap>(k.w, k.h, ie24RGB);
            testimg::FillRandom(*img, 5);
            // The pixels are filled while 24-bit and then converted, so rejected formats carry
            // real content.
            if (k.f != ie24RGB) img->ConvertTo(k.f);
            Dup before(*img);
            int calls = 0;
            IERetinex(*img, k.n, k.curve, k.variance, k.high, lum, TIEProgressEvent([&](TObject*, int) { ++calls; }),
                      nullptr);
            EXPECT_EQ("", testimg::CompareBitmaps(*img, before));
            EXPECT_EQ(calls, 0);
        }
    // ScaleHigh 2 is fine for curve 2, and for curves 0 and 1 with at most two scales.
    for (int curve : {2, 0}) {
        auto img = testimg::PhotoLike(8, 6, 1);
        Dup want(*img);
        // With two scales the log-based curve formulas are never reached; curve 2 takes no
        // logarithm, so three scales are fine there.
        const int n = curve == 2 ? 3 : 2;
        RefRetinex(want, n, curve, 1.8f, 2, false, nullptr);
        IERetinex(*img, n, curve, 1.8f, 2, false, {}, nullptr);
        EXPECT_EQ("", testimg::CompareBitmaps(*img, want));
    }
}

// The processor's operation must match a direct call, record one undo step under its caption and
// finish once. Its progress is the worker's list followed by one more 100.
TEST(AutoImageEnhance2, RunsInTheProcessingFrame) {
    auto img = testimg::PhotoLike(30, 22, 12);
    Dup want(*img);
    // The operation takes Variance in single precision.
    IERetinex(want, 3, 2, static_cast<float>(1.8), 200, false, {}, nullptr);
    perpixel::ViewFixture f(std::move(img));
    perpixel::EventLog log;
    log.Hook(f.Proc());
    f.Proc().AutoImageEnhance2(3, 2, 1.8, 200, false);
    EXPECT_EQ("", testimg::CompareBitmaps(f.Bitmap(), want));
    EXPECT_EQ(f.Proc().UndoCaptions(0), "Auto-Enhance");
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.progress, (std::vector<int>{0, 10, 20, 36, 53, 80, 90, 100, 100}));

    // A Variance beyond single precision becomes infinite: nothing changes, the undo step and finish remain.
    auto noisy = testimg::Noise(9, 9, ie24RGB, 3);
    Dup before(*noisy);
    perpixel::ViewFixture g(std::move(noisy));
    perpixel::EventLog glog;
    glog.Hook(g.Proc());
    // 1e300 overflows a single to infinity, which the worker rejects. The frame still adds its
    // undo step, its finish and a single 100.
    g.Proc().AutoImageEnhance2(3, 2, 1e300, 200, true);
    EXPECT_EQ("", testimg::CompareBitmaps(g.Bitmap(), before));
    EXPECT_EQ(g.Proc().UndoCount(), 1);
    EXPECT_EQ(glog.finished, 1);
    EXPECT_EQ(glog.progress, (std::vector<int>{100}));
}

// Lines spread over threads must give the same singles as one thread, and both must equal the
// transcription.
TEST(DoGauss, ThreadedEqualsOneThreadAndTheTranscription) {
    uint32_t seed = 900;
    for (const auto& s : kLargeSizes)
        for (float sigma : {2.0f, 120.0f}) {
            SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " sigma " << sigma);
            const std::vector<float> src = RandomPlane(s[0], s[1], seed++);
            TRetinexCoef c;
            CalcCoef(sigma, c);
            // Both outputs start at -7 so that an unwritten sample would show in the comparison.
            std::vector<float> one(src.size(), -7.0f), many(src.size(), -7.0f), want(src.size());
            {
                TIEThreadCount g(1);
                DoGauss(src.data(), one.data(), s[0], s[1], c);
            }
            {
                TIEThreadCount g(8);
                DoGauss(src.data(), many.data(), s[0], s[1], c);
            }
            RefDoGauss(src.data(), want.data(), s[0], s[1], RefCalcCoef(sigma));
            // Many threads are compared against one thread first, so a threading difference is
            // reported apart from a transcription difference.
            ASSERT_EQ(many, one);
            ASSERT_EQ(one, want);
        }
}

TEST(MRSCR, ThreadedAccumulatorsEqualOneThreadAndTheTranscription) {
    const int W = kLargeSizes[0][0], H = kLargeSizes[0][1];
    const size_t N = static_cast<size_t>(W) * H;
    auto img = testimg::PhotoLike(W, H, 31);
    // These are the same scales RefResponse builds from 3, 2 and 200.
    const std::vector<float> scales = IERetinexScales(3, 2, 200);
    for (bool lum : {false, true}) {
        SCOPED_TRACE(testing::Message() << "lum " << lum);
        const size_t count = N * (lum ? 1 : 3);
        TIEPlane<float> one, many;
        {
            TIEThreadCount g(1);
            one = MRSCR(*img, scales, 3, lum, {}, nullptr);
        }
        {
            TIEThreadCount g(8);
            many = MRSCR(*img, scales, 3, lum, {}, nullptr);
        }
        ASSERT_TRUE(one && many);
        const std::vector<float> planes = RefResponse(*img, 3, 2, 200, lum, nullptr);
        for (size_t j = 0; j < count; ++j) {
            ASSERT_EQ(many[j], one[j]) << j;
            ASSERT_EQ(one[j], planes[6 * N + j]) << j;
        }
    }
}

// The luma plane's sums taken row by row while later rows are still worked, against one loop over
// the finished plane afterwards: the same doubles bit for bit (the additions in index order), on a
// plane large enough for bands on every processor (odd sizes), on one and eight threads.
TEST(MRSCR, LumaSumsEqualOneLoopOverThePlane) {
    // One plane is large enough for bands on every thread, and one is small. The sums must match
    // exactly, and Finish must give what CalcMeanVar gives on the same plane.
    for (const auto& s : {std::array<int, 2>{1031, 1021}, std::array<int, 2>{61, 37}}) {
        auto img = testimg::PhotoLike(s[0], s[1], 33);
        const size_t N = static_cast<size_t>(s[0]) * s[1];
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " threads " << threads);
            TIEThreadCount g(threads);
            TMeanVarSums sums;
            const TIEPlane<float> plane = MRSCR(*img, IERetinexScales(3, 2, 200), 3, true, {}, nullptr, &sums);
            ASSERT_TRUE(plane);
            TMeanVarSums want;
            want.Add(plane.get(), N);
            // Luminance mode has one plane, so the count is the pixel count.
            EXPECT_EQ(sums.count, N);
            EXPECT_EQ(sums.sum, want.sum);
            EXPECT_EQ(sums.squares, want.squares);
            float mean, dev, wantMean, wantDev;
            sums.Finish(mean, dev);
            CalcMeanVar(plane.get(), N, wantMean, wantDev);
            EXPECT_EQ(mean, wantMean);
            EXPECT_EQ(dev, wantDev);
        }
    }
}

TEST(IERetinex, ThreadedEqualsOneThreadWithProgressFromTheCaller) {
    // The whole worker on 1 and 8 threads: the same bytes, the same progress, every report from the
    // caller's thread; one run of each mode also against the transcription.
    uint32_t seed = 950;
    for (const auto& s : kLargeSizes)
        for (bool lum : {false, true}) {
            SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " lum " << lum);
            auto src = testimg::Noise(s[0], s[1], ie24RGB, seed++);
            // Every progress report must come from the thread that called IERetinex, even with
            // eight threads.
            const std::thread::id caller = std::this_thread::get_id();
            auto run = [&](int cpus, std::vector<int>& progress) {
                TIEThreadCount g(cpus);
                // Each run works on its own copy of src, so both start from the same bytes.
                auto img = std::make_unique<Dup>(*src);
                IERetinex(*img, 3, 0, 1.8f, 200, lum, TIEProgressEvent([&](TObject*, int p) {
                              EXPECT_EQ(std::this_thread::get_id(), caller);
                              progress.push_back(p);
                          }),
                          nullptr);
                return img;
            };
            std::vector<int> oneProgress, manyProgress;
            const auto one = run(1, oneProgress);
            const auto many = run(8, manyProgress);
            ASSERT_EQ("", testimg::CompareBitmaps(*many, *one));
            EXPECT_EQ(manyProgress, oneProgress);
            EXPECT_EQ(oneProgress, (std::vector<int>{0, 10, 20, 36, 53, 80, 90, 100}));
            // Only the first large size is also checked against the transcription.
            if (s[0] == kLargeSizes[0][0]) {
                Dup want(*src);
                RefRetinex(want, 3, 0, 1.8f, 200, lum, nullptr);
                ASSERT_EQ("", testimg::CompareBitmaps(*one, want));
            }
        }
}
