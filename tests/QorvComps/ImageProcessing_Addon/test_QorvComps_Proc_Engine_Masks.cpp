/*
 * Tests for the mask engine's Gaussian blur, its per-block tone coefficients, the masks built from
 * them, and the mask's define, load and blend methods. RefKernel, RefLine and RefBlur8 transcribe
 * the blur tap by tap, and RefCoefs transcribes the block coefficients; the engine's results must
 * match these byte for byte. BlockMap and Uniform8 build the 8-bit inputs. Tests that raise the
 * CPU count override set it back to 0 before they end, so later tests run without it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using testimg::CompareBitmaps;

namespace {

// Plain transcription of the blur: kernel, then per output value the taps one by one, outside
// taps taking the edge value; rows first, then columns, each into a separate buffer.
std::vector<uint32_t> RefKernel(double r, int& s) {
    std::vector<double> e(201);
    double sum = 0;
    // Each weight is exp(-(j/r)^2 / 1.5); for r = 1 and j = 1 that is exp(-0.667), about 0.513.
    for (int j = -100; j <= 100; ++j) e[j + 100] = std::exp(-std::pow(j / r, 2) / 1.5);
    for (double v : e) sum += v;
    std::vector<uint32_t> w(201);
    // Each weight is scaled so that the whole set sums to about 65536, then rounded on its own.
    // The rounded total can therefore miss 65536 by up to half a unit per tap, which is where the
    // test's 101 tolerance over 201 taps comes from.
    for (int j = 0; j < 201; ++j) w[j] = static_cast<uint32_t>(std::nearbyint(e[j] * 65536 / sum));
    // The half-width shrinks while the outermost pair of weights is zero, and it stops at 1. For r
    // = 0.3 the weight at j = 2 is about exp(-29.6) and rounds to 0, while j = 1 keeps about 40,
    // so s ends at 1.
    s = 100;
    while (s > 1 && w[100 + s] == 0 && w[100 - s] == 0) --s;
    return w;
}

std::vector<uint8_t> RefLine(const std::vector<uint8_t>& in, const std::vector<uint32_t>& w, int s) {
    const int n = static_cast<int>(in.size());
    std::vector<uint8_t> out(in.size());
    for (int i = 0; i < n; ++i) {
        // Starting the sum at 32768 (half of 65536) makes the final shift by 16 round to nearest
        // instead of truncating. The largest possible sum, about 65636 * 255, still fits in 32
        // bits.
        uint32_t acc = 32768;
        for (int j = -s; j <= s; ++j) {
            // A tap that falls past either end reads the nearest edge value, so a uniform line
            // stays nearly uniform right up to its ends.
            const int p = std::clamp(i + j, 0, n - 1);
            acc += w[100 + j] * in[p];
        }
        out[i] = static_cast<uint8_t>(acc >> 16);
    }
    return out;
}

// Blurs an 8-bit bitmap in place, one byte per pixel. The column pass reads values the row pass
// has already written, so rows must come first to match the engine.
void RefBlur8(TIEBitmap& b, double r) {
    int s = 0;
    const auto w = RefKernel(r, s);
    for (int y = 0; y < b.Height(); ++y) {
        std::vector<uint8_t> line(b.ScanLine(y), b.ScanLine(y) + b.Width());
        const auto o = RefLine(line, w, s);
        std::copy(o.begin(), o.end(), b.ScanLine(y));
    }
    for (int x = 0; x < b.Width(); ++x) {
        std::vector<uint8_t> col(b.Height());
        for (int y = 0; y < b.Height(); ++y) col[y] = b.ScanLine(y)[x];
        const auto o = RefLine(col, w, s);
        for (int y = 0; y < b.Height(); ++y) b.ScanLine(y)[x] = o[y];
    }
}

// Fills the bitmap with bs-by-bs blocks, each holding one random byte drawn from the seed. The
// value grid has two extra cells in each direction, so the partial blocks at the right and bottom
// edges still index inside it. For example, with w = 37 and bs = 3 the grid has 14 columns, while
// x / bs reaches at most 12.
std::unique_ptr<TIEBitmap> BlockMap(int w, int h, int bs, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, pictor::ie8g);
    std::mt19937 rng(seed);
    std::vector<uint8_t> vals(static_cast<size_t>((w / bs + 2) * (h / bs + 2)));
    for (auto& v : vals) v = static_cast<uint8_t>(rng() & 255);
    const int cols = w / bs + 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->ScanLine(y)[x] = vals[static_cast<size_t>((y / bs) * cols + x / bs)];
    return b;
}

// 8-bit bitmap with every pixel set to v.
std::unique_ptr<TIEBitmap> Uniform8(int w, int h, uint8_t v) {
    auto b = std::make_unique<TIEBitmap>(w, h, pictor::ie8g);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->ScanLine(y)[x] = v;
    return b;
}

// Plain transcription of the block coefficients: every block on its own, its pixels rows first,
// each sum formed in Double and kept as Single.
TBeMaskCoeffArray RefCoefs(const TIEBitmap& g, float radius, TBEMaskSmartMode mode, int& bs) {
    bs = std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(radius) * 2)));
    const int w = g.Width(), h = g.Height();
    const int nCols = (w + bs - 1) / bs, nRows = (h + bs - 1) / bs;
    TBeMaskCoeffArray c(static_cast<size_t>(nCols), std::vector<uint8_t>(static_cast<size_t>(nRows)));
    // Each addition is done in double and then stored back as float. The float rounding therefore
    // happens at every step, and the pixel order decides the exact bits.
    auto add = [](float& a, double v) { a = static_cast<float>(static_cast<double>(a) + v); };
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            const int x1 = j * bs, x2 = std::min(w - 1, (j + 1) * bs - 1);
            const int y1 = i * bs, y2 = std::min(h - 1, (i + 1) * bs - 1);
            // The reference level is the block's truncated mean for the three modes that use it
            // and 127 otherwise. It is raised to at least 1 because the shadows-and-midtones mode
            // divides by it.
            int m = 127;
            if (mode == sm_midtones || mode == sm_shadows_midtones || mode == sm_lum_Variation) {
                int64_t sum = 0, cnt = 0;
                for (int y = y1; y <= y2; ++y)
                    for (int x = x1; x <= x2; ++x, ++cnt) sum += g.ScanLine(y)[x];
                m = static_cast<int>(sum / cnt);
            }
            m = std::max(m, 1);
            float S = 0, M = 0, H = 0, V = 0;
            int count = 0;
            for (int y = y1; y <= y2; ++y)
                for (int x = x1; x <= x2; ++x) {
                    const int p = g.ScanLine(y)[x];
                    ++count;
                    float t = 0;
                    switch (mode) {
                    case sm_shadows:
                    case sm_hilights:
                        // Shadows and highlights split at 128. Dark pixels feed M and its
                        // complement feeds S, with very dark pixels adding extra weight to S in
                        // the shadows mode. Bright pixels feed H and their complement feeds M.
                        if (p < 128) {
                            t = mode == sm_shadows ? static_cast<float>(std::sqrt(p / 127.0)) : static_cast<float>(p / 127.0);
                            add(M, t);
                            add(S, -static_cast<double>(t) + 1);
                            if (mode == sm_shadows && p < 30) add(S, 0.65);
                        } else {
                            t = static_cast<float>((p - 128) / 128.0);
                            add(H, t);
                            add(M, -static_cast<double>(t) + 1);
                        }
                        break;
                    case sm_midtones:
                        // The score is closeness to the block mean, lowered by 0.3 well below the
                        // mean and by 0.4 well above it. Negative scores count as 0. For a uniform
                        // block of 0, m is 1 and t = 1 - 1/255 - 0.3, about 0.696, which gives
                        // 177.5 at the end; the test accepts 177 or 178.
                        t = static_cast<float>(1 - std::fabs((p - m) / 255.0));
                        if (0.6 * m > p) t = static_cast<float>(t - 0.3);
                        if (p > 1.2 * m) t = static_cast<float>(t - 0.4);
                        add(M, std::max(t, 0.0f));
                        break;
                    case sm_shadows_midtones:
                        // Three bands: below the mean, from the mean up to 175, and above 175.
                        // Each band splits its weight among S, M and H as shown.
                        if (p < m) {
                            t = static_cast<float>(static_cast<double>(p) / m);
                            add(M, t);
                            add(S, -static_cast<double>(t) + 1);
                            if (0.35 * m > p) add(S, 0.85);
                        } else if (p < 175) {
                            t = static_cast<float>(static_cast<double>(p - m) / (175 - m));
                            add(H, 0.5 * t);
                            add(M, 0.5 * (1 - static_cast<double>(t)));
                        } else {
                            t = static_cast<float>((p - 175) / 80.0);
                            add(H, t);
                            if (p > 210) add(H, 0.75);
                        }
                        break;
                    // Weights the square root of the distance from the mean by the pixel's own
                    // brightness.
                    case sm_lum_Variation: add(V, std::sqrt(std::abs(p - m) / 255.0) * p / 255.0); break;
                    default: break;
                    }
                }
            // Each sum is averaged over the block's actual pixel count, so the cut edge blocks are
            // not biased toward zero.
            const float Sa = static_cast<float>(S / count), Ma = static_cast<float>(M / count),
                        Ha = static_cast<float>(H / count), Va = static_cast<float>(V / count);
            auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
            double E = 0;
            switch (mode) {
            // Example for a uniform block of 0: every pixel adds 1 + 0.65 to S, so Sa = 1.65. Then
            // 2.4 * 1.65 clamps to 1 and the coefficient is 255. For 255, Ha is about 0.992, E is
            // negative, and the coefficient is 0.
            case sm_shadows: E = clamp01(2.4 * Sa + 0.05 * Ma - 0.35 * Ha); break;
            case sm_hilights: E = clamp01(1.2 * Ha - 0.2 * Ma - 0.6 * Sa); break;
            case sm_midtones: E = clamp01(Ma); break;
            case sm_shadows_midtones: E = clamp01(3.2 * Sa + 0.8 * Ma - 0.3 * Ha); break;
            case sm_lum_Variation: E = clamp01(Va); break;
            default: break;
            }
            // E in 0..1 is scaled to 0..255 and rounded to nearest. Modes with no case here, such
            // as hue variation, give 0.
            c[static_cast<size_t>(j)][static_cast<size_t>(i)] = static_cast<uint8_t>(std::nearbyint(E * 255));
        }
    return c;
}

} // namespace

// The expected strings put the first and second arguments one after the other after the prefix,
// then 0 when the flag is false and -1 when it is true.
TEST(EngineMasks, SmartMaskID) {
    EXPECT_EQ(MakeSmartMaskID(0, 3, false), "SmartID->030");
    EXPECT_EQ(MakeSmartMaskID(2, 12, false), "SmartID->2120");
    EXPECT_EQ(MakeSmartMaskID(0, 1, false), "SmartID->010");
    EXPECT_EQ(MakeSmartMaskID(1, 5, true), "SmartID->15-1");
}

TEST(EngineMasks, KernelMatchesFormula) {
    // The radii run from a kernel trimmed to one tap up to one wide enough to keep all 100 taps on
    // each side.
    for (double r : {0.3, 1.0, 2.5, 10.0, 64.0, 1280.0}) {
        int s = 0;
        const auto w = RefKernel(r, s);
        const TbeGaussKernel k = MakeGaussianKernel(r);
        EXPECT_EQ(k.s, s) << r;
        uint64_t sum = 0;
        for (int j = -100; j <= 100; ++j) {
            EXPECT_EQ(k.Weight(j), w[100 + j]) << r << " " << j;
            EXPECT_EQ(k.Weight(j), k.Weight(-j));
            sum += k.Weight(j);
        }
        EXPECT_NEAR(static_cast<double>(sum), 65536.0, 101.0) << r;
    }
    // For r = 0.3 every weight past j = 1 rounds to zero, as RefKernel traces.
    EXPECT_EQ(MakeGaussianKernel(0.3).s, 1); // narrow kernel trimmed to one tap each side
}

TEST(EngineMasks, RunFormEqualsPlainBlurOnBlockMapsAndNoise) {
    struct Case { int w, h, bs; double r; };
    // The cases include a 1-pixel-wide and a 1-pixel-tall bitmap, and a block larger than the
    // bitmap, which gives a uniform map at a radius far beyond its size.
    const Case cases[] = {{37, 23, 1, 2.0}, {50, 41, 3, 6.4}, {64, 64, 7, 22.4}, {90, 33, 16, 51.2},
                          {1, 30, 2, 5.0}, {30, 1, 4, 3.0},  {120, 80, 400, 1280.0}, {200, 150, 40, 128.0}};
    for (const auto& c : cases) {
        auto a = BlockMap(c.w, c.h, c.bs, static_cast<uint32_t>(c.w * 7 + c.bs));
        TIEBitmap ref, direct;
        // Both copies are taken before a is blurred in place, so all three forms start from the
        // same pixels.
        ref.Assign(*a);
        direct.Assign(*a);
        RefBlur8(ref, c.r);
        GaussianBlurBitmap(a.get(), c.r);
        GaussianBlurBitmapDirect(&direct, c.r);
        EXPECT_EQ(CompareBitmaps(*a, ref), "") << c.w << "x" << c.h << " bs " << c.bs;
        EXPECT_EQ(CompareBitmaps(direct, ref), "") << c.w << "x" << c.h << " bs " << c.bs;
    }
    // Random noise has no runs, so here the run form cannot shorten its work along constant
    // stretches.
    for (double r : {0.7, 3.0, 40.0}) {
        TIEBitmap n(53, 47, pictor::ie8g), ref;
        testimg::FillRandom(n, 11);
        ref.Assign(n);
        RefBlur8(ref, r);
        GaussianBlurBitmap(&n, r);
        EXPECT_EQ(CompareBitmaps(n, ref), "") << r;
    }
}

TEST(EngineMasks, LineRunsEqualsDirect) {
    std::mt19937 rng(5);
    for (int n : {1, 2, 5, 17, 260}) {
        std::vector<uint8_t> in(n), a(n), b(n);
        // The values are 0, 100 or 200, which makes repeated runs and sharp steps that both forms
        // must handle alike.
        for (auto& v : in) v = static_cast<uint8_t>((rng() % 3) * 100); // long runs and changes
        for (double r : {0.5, 4.0, 90.0}) {
            const auto k = MakeGaussianKernel(r);
            GaussianBlurLineDirect(k, in.data(), a.data(), n, 1);
            GaussianBlurLineRuns(k, in.data(), b.data(), n);
            EXPECT_EQ(a, b) << n << " " << r;
        }
    }
}

TEST(EngineMasks, Blur24BitPerChannelAndNoOps) {
    auto rgb = testimg::Noise(21, 17, pictor::ie24RGB, 3);
    TIEBitmap before;
    before.Assign(*rgb);
    // A radius of zero or below must leave the bitmap untouched.
    GaussianBlurBitmap(rgb.get(), 0);
    GaussianBlurBitmap(rgb.get(), -2);
    EXPECT_EQ(CompareBitmaps(*rgb, before), "");
    // Each channel blurred like an 8-bit plane.
    GaussianBlurBitmap(rgb.get(), 3.0);
    // Each colour byte at stride 3 is pulled into its own 8-bit plane, blurred by the reference,
    // and compared with the engine's 24-bit result.
    for (int c = 0; c < 3; ++c) {
        TIEBitmap plane(21, 17, pictor::ie8g);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 21; ++x) plane.ScanLine(y)[x] = before.ScanLine(y)[x * 3 + c];
        RefBlur8(plane, 3.0);
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 21; ++x) ASSERT_EQ(rgb->ScanLine(y)[x * 3 + c], plane.ScanLine(y)[x]);
    }
    auto u = Uniform8(30, 20, 77);
    // The weights sum only to about 65536, so a flat field can move by one level. For example, a
    // sum of 65500 gives (77 * 65500 + 32768) >> 16 = 76.
    GaussianBlurBitmap(u.get(), 12.0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_NEAR(u->ScanLine(y)[x], 77, 1);
}

TEST(EngineMasks, BlockSizeAndGeometry) {
    TBEMask m;
    TBeMaskCoeffArray c;
    int bs = 0;
    auto g = Uniform8(10, 7, 100);
    struct R { float radius; int bs; };
    // These pairs pin the half-to-even rounding of 2 * radius: 4.5 becomes 4, 5.5 becomes 6, and
    // 0.4 is raised to 1.
    for (const R r : {R{0.2f, 1}, R{2.25f, 4}, R{2.75f, 6}, R{2.0f, 4}}) {
        m.GetMap_Coefs(c, bs, g.get(), r.radius, sm_shadows, false);
        EXPECT_EQ(bs, r.bs) << r.radius;
    }
    m.GetMap_Coefs(c, bs, g.get(), 2.0f, sm_shadows, false);
    // A 10 x 7 bitmap cut into 4-pixel blocks has 3 columns and 2 rows, and the coefficient array
    // is indexed by column first.
    ASSERT_EQ(c.size(), 3u);     // widths 4, 4, 2
    ASSERT_EQ(c[0].size(), 2u);  // heights 4, 3
}

TEST(EngineMasks, CoefficientsPerMode) {
    struct Case { TBEMaskSmartMode mode; uint8_t value; int lo, hi; };
    const Case cases[] = {
        {sm_shadows, 0, 255, 255},   {sm_shadows, 255, 0, 0},   {sm_hilights, 255, 255, 255},
        {sm_hilights, 0, 0, 0},      {sm_midtones, 90, 255, 255}, {sm_midtones, 0, 177, 178},
        {sm_hue_Variation, 40, 0, 0}, {sm_lum_Variation, 200, 0, 0}, {sm_shadows_midtones, 0, 255, 255},
    };
    TBEMask m;
    for (const auto& cs : cases) {
        // At radius 2 the block size is 4, so c[0][0] covers one full 4 x 4 block of the uniform
        // bitmap.
        auto g = Uniform8(8, 8, cs.value);
        TBeMaskCoeffArray c;
        int bs = 0;
        m.GetMap_Coefs(c, bs, g.get(), 2.0f, cs.mode, false);
        EXPECT_GE(c[0][0], cs.lo) << int(cs.mode) << " " << int(cs.value);
        EXPECT_LE(c[0][0], cs.hi) << int(cs.mode) << " " << int(cs.value);
        // With the inverted flag set, each coefficient is expected to be 255 minus the plain one.
        m.GetMap_Coefs(c, bs, g.get(), 2.0f, cs.mode, true);
        EXPECT_GE(255 - c[0][0], cs.lo);
        EXPECT_LE(255 - c[0][0], cs.hi);
    }
    // Coefficients are indexed [column][row]: a dark left half gives 255 only in column 0.
    auto g = Uniform8(8, 4, 255);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) g->ScanLine(y)[x] = 0;
    TBeMaskCoeffArray c;
    int bs = 0;
    m.GetMap_Coefs(c, bs, g.get(), 2.0f, sm_shadows, false);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0][0], 255);
    EXPECT_EQ(c[1][0], 0);
}

TEST(EngineMasks, ToneMaskFromBitmapIsBlurredMapAtOrigin) {
    // A single CPU keeps the tone mask on the non-strip path, so it can be rebuilt exactly by hand
    // below.
    rtl::SetCPUCountOverride(1);
    auto src = testimg::Gradient(40, 30, pictor::ie24RGB);
    TBEMask m;
    // The origin is moved first so the test can show that GetFromBMPTones puts it back to 0.
    m.SetX1(5);
    m.GetFromBMPTones(false, sm_shadows, src.get(), 3, false);
    EXPECT_EQ(m.Width(), 40);
    EXPECT_EQ(m.Height(), 30);
    EXPECT_EQ(m.X1(), 0);
    EXPECT_EQ(m.X2(), 39);
    EXPECT_EQ(m.y2(), 29);
    // Rebuild by hand: grey copy, coefficients, map, blur at 3.2 * blocksize.
    TIEBitmap grey;
    grey.Assign(*src);
    ToGray8(&grey);
    TBEMask h;
    TBeMaskCoeffArray c;
    int bs = 0;
    h.GetMap_Coefs(c, bs, &grey, 3.0f, sm_shadows, false);
    EXPECT_EQ(bs, 6);
    // The map is blurred at 3.2 times the block size, which is 19.2 for radius 3. GetMap writes
    // the blurred map into grey itself.
    h.GetMap(false, c, &grey, bs, static_cast<float>(3.2f * 6.0), true);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(m.GetValue(x, y), grey.ScanLine(y)[x]);
    TBEMask inv;
    inv.GetFromBMPTones(false, sm_shadows, src.get(), 3, true);
    EXPECT_EQ(inv.GetValue(7, 9), 255 - m.GetValue(7, 9));

    // Strips give another (cross-faded) mask: only its size and position are pinned.
    rtl::SetCPUCountOverride(4);
    TBEMask mt;
    mt.GetFromBMPTones(true, sm_shadows, src.get(), 3, false);
    EXPECT_EQ(mt.Width(), 40);
    EXPECT_EQ(mt.Height(), 30);
    rtl::SetCPUCountOverride(0);

    TBEMask none;
    // A null source and a 16-bit grey source must both leave the mask empty.
    none.GetFromBMPTones(false, sm_shadows, nullptr, 3, false);
    TIEBitmap g16(4, 4, pictor::ie16g);
    none.GetFromBMPTones(false, sm_shadows, &g16, 3, false);
    EXPECT_EQ(none.Width(), 0);
}

TEST(EngineMasks, DefineLoadAndValues) {
    TBEMask m;
    // Define takes the size, the origin and a fill value; X2 = 2 + 4 - 1 = 5 and y2 = 5 + 3 - 1 =
    // 7.
    m.Define(4, 3, 2, 5, 9);
    EXPECT_EQ(m.X2(), 5);
    EXPECT_EQ(m.y2(), 7);
    EXPECT_EQ(m.GetValue(3, 2), 9);
    m.SetValue_bool(1, 1, true);
    EXPECT_EQ(m.GetValue(1, 1), 1);
    // Resizing keeps values inside the overlap, (3, 1) still holds 9, while a cell past the old
    // width reads 0 here.
    m.ReDefine(6, 2, 0, 0);
    EXPECT_EQ(m.GetValue(3, 1), 9);
    EXPECT_EQ(m.GetValue(5, 0), 0);

    pictor::TIEMask empty(10, 10, 8);
    // A mask with no set pixel gives an empty mask.
    m.DefineFromIeMask(&empty);
    EXPECT_EQ(m.Width(), 0);
    EXPECT_EQ(m.Height(), 0);
    pictor::TIEMask bit(10, 10, 1);
    bit.SetPixel(3, 4, 1);
    bit.SetPixel(5, 6, 1);
    // The mask shrinks to the bounding box of the set pixels: x 3..5 and y 4..6, so it is 3 wide
    // at (3, 4). Set bits become 255.
    m.DefineFromIeMask(&bit);
    EXPECT_EQ(m.Width(), 3);
    EXPECT_EQ(m.X1(), 3);
    EXPECT_EQ(m.y1(), 4);
    EXPECT_EQ(m.GetValue(0, 0), 255);
    EXPECT_EQ(m.GetValue(1, 0), 0);
    pictor::TIEMask grey(10, 10, 8);
    grey.SetPixel(2, 2, 77);
    m.DefineFromIeMask(&grey);
    EXPECT_EQ(m.GetValue(0, 0), 77);

    auto g = Uniform8(3, 2, 40);
    m.LoadFrom8bitBMP(g.get(), true); // Inverted has no effect
    EXPECT_EQ(m.GetValue(2, 1), 40);
    TIEBitmap rgba(2, 1, pictor::ie32RGB);
    uint8_t* p = rgba.ScanLine(0);
    p[0] = 100; p[1] = 100; p[2] = 100; p[3] = 255;
    m.LoadfromBMP(&rgba, false);
    // (100 + 100 + 100) / 4 = 75; the inverted load gives 255 - 75 = 180.
    EXPECT_EQ(m.GetValue(0, 0), 75); // three channels summed, divided by four bytes
    m.LoadfromBMP(&rgba, true);
    EXPECT_EQ(m.GetValue(0, 0), 180);
}

TEST(EngineMasks, CopyBitmapBlend) {
    auto dest = testimg::Noise(6, 5, pictor::ie24RGB, 1);
    auto src = testimg::Noise(6, 5, pictor::ie24RGB, 2);
    TIEBitmap before;
    before.Assign(*dest);
    TBEMask m;
    m.Define(6, 5, 0, 0, 200);
    // An amount of 0, or a mask of zeros at full amount, must leave dest unchanged.
    m.CopyBitmap(dest.get(), src.get(), 0, false, false);
    EXPECT_EQ(CompareBitmaps(*dest, before), "");
    TBEMask zero;
    zero.Define(6, 5, 0, 0, 0);
    zero.CopyBitmap(dest.get(), src.get(), 255, false, false);
    EXPECT_EQ(CompareBitmaps(*dest, before), "");

    m.CopyBitmap(dest.get(), src.get(), 128, false, false);
    // The weight is mask * amount / 255 = 200 * 128 / 255 = 100 after truncation. Each byte then
    // becomes (src * 100 + dest * 155) / 255, across 18 bytes per row for 6 RGB pixels.
    const int w = 200 * 128 / 255;
    for (int y = 0; y < 5; ++y)
        for (int i = 0; i < 18; ++i)
            ASSERT_EQ(dest->ScanLine(y)[i], (src->ScanLine(y)[i] * w + before.ScanLine(y)[i] * (255 - w)) / 255);

    // Inverted zeros copy the source inside the region only.
    dest->Assign(before);
    TBEMask part;
    // This is a 2 x 2 region at (1, 1). Inverting its zeros gives full weight, so dest byte 3 on
    // row 1 (pixel 1, first channel) takes the source, while pixels outside the region keep their
    // old bytes.
    part.Define(2, 2, 1, 1, 0);
    part.CopyBitmap(dest.get(), src.get(), 255, false, true);
    EXPECT_EQ(dest->ScanLine(1)[3], src->ScanLine(1)[3]);
    EXPECT_EQ(dest->ScanLine(0)[0], before.ScanLine(0)[0]);
    EXPECT_EQ(dest->ScanLine(3)[9], before.ScanLine(3)[9]);
    // Aligned: source (0,0) lands on the mask's corner.
    dest->Assign(before);
    // With alignment on, the source is shifted so that its origin sits at the mask's corner.
    part.CopyBitmap(dest.get(), src.get(), 255, true, true);
    EXPECT_EQ(dest->ScanLine(1)[3], src->ScanLine(0)[0]);

    // An amount beyond a byte is held to full weight; a small source is not read past its edge.
    dest->Assign(before);
    TBEMask full;
    full.Define(6, 5, 0, 0, 255);
    // An amount of 100000 gives the same result as full weight: dest becomes exactly the source.
    full.CopyBitmap(dest.get(), src.get(), 100000, false, false);
    EXPECT_EQ(CompareBitmaps(*dest, *src), "");
    TIEBitmap small(2, 2, pictor::ie24RGB);
    dest->Assign(before);
    full.CopyBitmap(dest.get(), &small, 255, false, false);
    // Pixel (0, 0) lies inside the 2 x 2 source and is expected to be 0. Pixel (5, 4), bytes
    // 15..17 of row 4, lies past the source and keeps its old value.
    EXPECT_EQ(dest->ScanLine(0)[0], 0);
    EXPECT_EQ(dest->ScanLine(4)[15], before.ScanLine(4)[15]);
    // Dest takes the source's format.
    TIEBitmap g8(6, 5, pictor::ie8g);
    full.CopyBitmap(dest.get(), &g8, 255, false, false);
    EXPECT_EQ(dest->PixelFormat(), pictor::ie8g);
}

// A photo of more than a megapixel goes through the coefficients, the map, its blur and the curved
// blend in pieces on several processors; each step must give its plain form's bytes, with blocks
// cut by both edges.
TEST(EngineMasks, LargeMaskStepsOnSeveralProcessorsMatchPlainForms) {
    // With four CPUs forced, the large bitmap is expected to be split into pieces.
    rtl::SetCPUCountOverride(4);
    auto src = testimg::PhotoLike(1100, 1001, 5);
    TIEBitmap grey;
    grey.Assign(*src);
    ToGray8(&grey);
    TBEMask m;
    for (TBEMaskSmartMode mode : {sm_shadows, sm_hilights, sm_midtones, sm_shadows_midtones, sm_lum_Variation})
        for (float radius : {37.0f, 3.0f}) {
            int bs = 0, refBs = 0;
            TBeMaskCoeffArray c;
            m.GetMap_Coefs(c, bs, &grey, radius, mode, false);
            const TBeMaskCoeffArray want = RefCoefs(grey, radius, mode, refBs);
            EXPECT_EQ(bs, refBs);
            // Exact equality is required: the per-step float rounding in RefCoefs must be
            // reproduced whatever the split.
            EXPECT_TRUE(c == want) << "mode " << int(mode) << " radius " << radius;
        }

    // The map of 74-pixel blocks, blurred, against the blocks filled by hand and the plain blur.
    int bs = 0;
    const TBeMaskCoeffArray c = RefCoefs(grey, 37.0f, sm_shadows, bs);
    TIEBitmap map;
    map.Assign(grey);
    m.GetMap(false, c, &map, bs, 12.0f, true);
    TIEBitmap want(grey.Width(), grey.Height(), pictor::ie8g);
    for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x)
            want.ScanLine(y)[x] = c[static_cast<size_t>(x / bs)][static_cast<size_t>(y / bs)];
    RefBlur8(want, 12.0);
    EXPECT_EQ(CompareBitmaps(map, want), "");

    // The curved blend through the mask of the photo, in colour and in grey, against the curved
    // copy through CopyBitmap.
    TBEMask mask;
    mask.GetFromBMPTones(false, sm_shadows, src.get(), 37, false);
    for (const TIEBitmap* image : {static_cast<const TIEBitmap*>(src.get()), static_cast<const TIEBitmap*>(&grey)})
        for (bool inverted : {false, true}) {
            TIEBitmap got, copy, plain;
            got.Assign(*image);
            plain.Assign(*image);
            copy.Assign(*image);
            // copy is the whole image through the curve. Blending it with CopyBitmap gives the
            // plain result, which CopyCurvedBitmap must match using only the curve's table.
            ApplyToneCurves(&copy, rtl::Rect(0, 0, image->Width() - 1, image->Height() - 1), nullptr, nullptr,
                            nullptr, SmartFlashCurve);
            mask.CopyBitmap(&plain, &copy, 200, false, inverted);
            TbeLUT lut;
            BuildLUTFromFunc(lut, SmartFlashCurve);
            mask.CopyCurvedBitmap(&got, lut, 200, inverted);
            EXPECT_EQ(CompareBitmaps(got, plain), "") << int(image->PixelFormat()) << " " << inverted;
            // This guards against both paths passing by leaving the image untouched.
            EXPECT_NE(CompareBitmaps(got, *image), "") << "the blend changed nothing";
        }
    // The override is reset so later tests see the normal CPU count.
    rtl::SetCPUCountOverride(0);
}
