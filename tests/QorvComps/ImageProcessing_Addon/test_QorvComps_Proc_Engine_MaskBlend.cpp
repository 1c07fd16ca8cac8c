// The one-pass forms of the tone filters checked against the steps they replace: the curved copy
// blended through the mask, and the grey map taken straight from a 24-bit source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/TestImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;
using testimg::CompareBitmaps;

namespace {

using testimg::Clone;

void RandomMask(TBEMask& m, int w, int h, int x1, int y1, uint32_t seed) {
    testimg::Rng rng(seed);
    m.Define(w, h, x1, y1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Runs of 0 and 255 beside every other value, as real masks have.
            const int r = rng.Int(0, 9);
            m.SetValue(x, y, static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng.Int(0, 255)));
        }
}

} // namespace

TEST(EngineMaskBlend, CurvedBlendEqualsCurvedCopyThroughCopyBitmap) {
    struct Geometry { int w, h, x1, y1; };
    const int W = 37, H = 23;
    // The last geometry puts one cell at x1=36, y1=22, which are W-1 and H-1. The one before it,
    // {5, 4, -2, -1}, starts at negative x1 and y1. These sit beside masks equal to, inside and
    // larger than the bitmap.
    const Geometry masks[] = {{W, H, 0, 0}, {W - 6, H - 4, 3, 2}, {W + 10, H + 5, 0, 0}, {5, 4, -2, -1}, {1, 1, 36, 22}};
    const TbeCurveFunction curves[] = {SmartFlashCurve, ReduceHighlightsCurve, FillLightCurve, BackLightCurve, MidtoneCurve};
    // Amounts outside 0..255 (400 and -20) are included, so both paths must treat out-of-range
    // amounts the same way.
    const int amounts[] = {0, 1, 77, 128, 255, 400, -20};
    // Counts the cases where the result differs from the source. Without it, both paths doing
    // nothing would still pass the equality check.
    int changed = 0;
    // The test checks the one-pass CopyCurvedBitmap against the two steps it replaces:
    // ApplyToneCurves on a copy, then CopyBitmap through the mask. It covers every format, mask
    // geometry, curve, amount and inversion flag, which is 4*5*5*7*2 = 1400 cases.
    for (auto fmt : {pictor::ie8g, pictor::ie8p, pictor::ie24RGB, pictor::ie32RGB}) {
        auto src = testimg::Noise(W, H, fmt, 5);
        for (size_t g = 0; g < std::size(masks); ++g) {
            TBEMask mask;
            RandomMask(mask, masks[g].w, masks[g].h, masks[g].x1, masks[g].y1, static_cast<uint32_t>(g + 1));
            for (size_t c = 0; c < std::size(curves); ++c)
                for (int amount : amounts)
                    for (bool inverted : {false, true}) {
                        // Plain form: the curved copy of the whole bitmap blended back.
                        auto want = Clone(*src);
                        TIEBitmap copy;
                        // The curve is applied only to copy. want still holds the unchanged source
                        // when CopyBitmap blends copy into it.
                        copy.Assign(*want);
                        // The rectangle's inclusive corners (0,0) and (W-1,H-1) cover the whole
                        // bitmap.
                        ApplyToneCurves(&copy, rtl::Rect(0, 0, W - 1, H - 1), nullptr, nullptr, nullptr, curves[c]);
                        mask.CopyBitmap(want.get(), &copy, amount, false, inverted);
                        auto got = Clone(*src);
                        TbeLUT lut;
                        // The same curve is turned into a table, so both paths apply one mapping.
                        BuildLUTFromFunc(lut, curves[c]);
                        mask.CopyCurvedBitmap(got.get(), lut, amount, inverted);
                        // ASSERT stops at the first mismatch, and the streamed values name the
                        // failing case.
                        ASSERT_EQ(CompareBitmaps(*got, *want), "")
                            << int(fmt) << " mask " << g << " curve " << c << " amount " << amount << " inv " << inverted;
                        if (CompareBitmaps(*got, *src) != "") ++changed;
                    }
        }
    }
    // More than 100 of the 1400 cases must actually change pixels.
    EXPECT_GT(changed, 100);
}

// A 48-bit bitmap is not one of the formats the blend handles. The call must leave its pixels as
// they were, and a null bitmap must simply return.
TEST(EngineMaskBlend, CurvedBlendLeavesOtherFormatsAlone) {
    TBEMask mask;
    RandomMask(mask, 8, 8, 0, 0, 3);
    TbeLUT lut;
    BuildLUTFromFunc(lut, SmartFlashCurve);
    auto deep = testimg::Noise(8, 8, pictor::ie48RGB, 2);
    auto before = Clone(*deep);
    mask.CopyCurvedBitmap(deep.get(), lut, 255, false);
    EXPECT_EQ(CompareBitmaps(*deep, *before), "");
    mask.CopyCurvedBitmap(nullptr, lut, 255, false); // nothing to do, no fault
}

// For 24- and 32-bit sources, GrayLevelsInto must write the same 8-bit grey as ToGray8 applied to
// a copy.
TEST(EngineMaskBlend, GreyLevelsEqualToGray8OfACopy) {
    for (auto fmt : {pictor::ie24RGB, pictor::ie32RGB}) {
        auto src = testimg::PhotoLike(41, 17, 3);
        // The 32-bit pass uses noise generated in that format instead of PhotoLike.
        if (fmt == pictor::ie32RGB) src = testimg::Noise(41, 17, fmt, 9);
        auto want = Clone(*src);
        ToGray8(want.get());
        TIEBitmap grey(41, 17, pictor::ie8g);
        GrayLevelsInto(*src, grey);
        EXPECT_EQ(CompareBitmaps(grey, *want, false), "") << int(fmt);
    }
    // Wrong target or source: nothing written.
    auto src = testimg::Noise(6, 6, pictor::ie24RGB, 1);
    // small is one column narrower than the 6x6 source, so its size is wrong. grey8 has the right
    // size, but its source below is 8-bit grey rather than 24-bit. The zero checks that follow
    // assert that both targets are still zero afterwards.
    TIEBitmap small(5, 6, pictor::ie8g), grey8(6, 6, pictor::ie8g);
    GrayLevelsInto(*src, small);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(small.ScanLine(y)[x], 0);
    auto g8 = testimg::Noise(6, 6, pictor::ie8g, 2);
    GrayLevelsInto(*g8, grey8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(grey8.ScanLine(y)[x], 0);
}

// GetFromBMPTones on a 24-bit image must produce the same mask as the steps written out: a grey
// copy, GetMap_Coefs, GetMap with blur factor*blocksize, and LoadFrom8bitBMP. Each mode is paired
// with its factor, and 1-wide and 1-high images are included.
TEST(EngineMaskBlend, ToneMaskFromTwentyFourBitsAsFromAGreyCopy) {
    struct Case { int w, h, radius; TBEMaskSmartMode mode; float factor; };
    const Case cases[] = {{90, 61, 4, sm_shadows, 3.2f}, {90, 61, 7, sm_hilights, 3.2f}, {64, 80, 3, sm_midtones, 3.1f},
                          {75, 33, 5, sm_shadows_midtones, 3.4f}, {1, 9, 1, sm_shadows, 3.2f}, {13, 1, 2, sm_shadows_midtones, 3.4f}};
    for (const auto& c : cases) {
        auto src = testimg::PhotoLike(c.w, c.h, static_cast<uint32_t>(c.w + c.radius));
        TBEMask got;
        got.GetFromBMPTones(false, c.mode, src.get(), c.radius, false);
        // The steps written out on a full copy turned grey.
        TIEBitmap grey;
        grey.Assign(*src);
        ToGray8(&grey);
        TBEMask want;
        TBeMaskCoeffArray coefs;
        // GetMap_Coefs overwrites this value from the radius (max(1, round(2*radius)), as a later
        // test asserts). Radius 4 therefore gives blocksize 8.
        int blocksize = 1;
        want.GetMap_Coefs(coefs, blocksize, &grey, static_cast<float>(c.radius), c.mode, false);
        // GetMap on the grey copy keeps its rows; on a 24-bit bitmap it takes fresh ones: same map.
        TIEBitmap other;
        other.Assign(*src);
        // The product is taken in double and then narrowed. Radius 4 with factor 3.2 gives 3.2*8 =
        // 25.6.
        const float blur = static_cast<float>(static_cast<double>(c.factor) * blocksize);
        want.GetMap(false, coefs, &grey, blocksize, blur, true);
        // GetMap turns the 24-bit other into an 8-bit map, which the next line compares with the
        // map built from grey.
        want.GetMap(false, coefs, &other, blocksize, blur, true);
        EXPECT_EQ(CompareBitmaps(grey, other), "") << c.w << "x" << c.h;
        // The finished grey map becomes want's mask array, compared byte for byte with got.
        want.LoadFrom8bitBMP(&grey, false);
        EXPECT_EQ(got.MaskArray(), want.MaskArray()) << c.w << "x" << c.h << " mode " << int(c.mode);
        EXPECT_EQ(got.Width(), c.w);
        EXPECT_EQ(got.Height(), c.h);
    }
}

namespace {

// Block coefficients of the four tone modes evaluated pixel by pixel, each term computed in place.
uint8_t ReferenceToneCoef(const TIEBitmap& g, int bx1, int by1, int bx2, int by2, TBEMaskSmartMode mode) {
    // m is 127 except in the two midtone modes, where it is the block's integer mean. Clamping it
    // to at least 1 keeps p / m finite. In the p < 175 branch, m <= p < 175 holds, so 175 - m is
    // positive.
    int m = 127;
    if (mode == sm_midtones || mode == sm_shadows_midtones) {
        int64_t sum = 0, cnt = 0;
        for (int y = by1; y <= by2; ++y)
            for (int x = bx1; x <= bx2; ++x, ++cnt) sum += g.ScanLine(y)[x];
        m = static_cast<int>(sum / cnt);
    }
    m = std::max(m, 1);
    // Each addition is done in double and rounded back to float. The sums therefore depend on
    // order, which is why the loop visits pixels row by row.
    auto add = [](float& acc, double v) { acc = static_cast<float>(static_cast<double>(acc) + v); };
    float S = 0, M = 0, H = 0;
    int count = 0;
    for (int y = by1; y <= by2; ++y)
        for (int x = bx1; x <= bx2; ++x) {
            const int p = g.ScanLine(y)[x];
            ++count;
            if (mode == sm_shadows || mode == sm_hilights) {
                if (p < 128) {
                    const float t = mode == sm_shadows ? static_cast<float>(std::sqrt(p / 127.0)) : static_cast<float>(p / 127.0);
                    add(M, t);
                    // S gains 1 - t. For shadows at p = 16: t = sqrt(16/127) ≈ 0.355, M += 0.355,
                    // S += 0.645, and since p < 30, S gains another 0.65.
                    S = static_cast<float>(static_cast<double>(S) - t + 1);
                    if (mode == sm_shadows && p < 30) add(S, 0.65);
                } else {
                    const float t = static_cast<float>((p - 128) / 128.0);
                    add(H, t);
                    M = static_cast<float>(static_cast<double>(M) - t + 1);
                }
            } else if (mode == sm_midtones) {
                // The closeness to the mean is cut by 0.3 for pixels below 0.6*m and by 0.4 for
                // pixels above 1.2*m. The result is then floored at 0.
                float t = static_cast<float>(1 - std::fabs((p - m) / 255.0));
                if (0.6 * m > p) t = static_cast<float>(static_cast<double>(t) - 0.3);
                if (p > 1.2 * m) t = static_cast<float>(static_cast<double>(t) - 0.4);
                add(M, std::max(t, 0.0f));
            } else if (p < m) {
                const float t = static_cast<float>(static_cast<double>(p) / m);
                add(M, t);
                S = static_cast<float>(static_cast<double>(S) - t + 1);
                if (0.35 * m > p) add(S, 0.85);
            } else if (p < 175) {
                const float t = static_cast<float>(static_cast<double>(p - m) / (175 - m));
                add(H, 0.5 * t);
                add(M, 0.5 * (1 - static_cast<double>(t)));
            } else {
                const float t = static_cast<float>((p - 175) / 80.0);
                add(H, t);
                if (p > 210) add(H, 0.75);
            }
        }
    const double n = count;
    const float Sa = static_cast<float>(S / n), Ma = static_cast<float>(M / n), Ha = static_cast<float>(H / n);
    // Each average term is weighted per mode. E is clamped to [0,1] and scaled to 0..255, and
    // nearbyint rounds halves to even by default: E = 0.5 gives 127.5, which becomes 128.
    double E = mode == sm_shadows    ? 2.4 * Sa + 0.05 * Ma - 0.35 * Ha
               : mode == sm_hilights ? 1.2 * Ha - 0.2 * Ma - 0.6 * Sa
               : mode == sm_midtones ? Ma
                                     : 3.2 * Sa + 0.8 * Ma - 0.3 * Ha;
    E = E < 0 ? 0 : E > 1 ? 1 : E;
    return static_cast<uint8_t>(std::nearbyint(E * 255));
}

} // namespace

// Every coefficient that GetMap_Coefs produces must equal the per-pixel reference above. This is
// checked for all four modes and for radii from 0.5 to 20.
TEST(EngineMaskBlend, ToneCoefficientsAsPerPixelTerms) {
    int distinct = 0;
    for (auto mode : {sm_shadows, sm_hilights, sm_midtones, sm_shadows_midtones})
        for (float radius : {0.5f, 1.5f, 3.0f, 7.0f, 20.0f}) {
            auto g = testimg::Noise(53, 37, pictor::ie8g, static_cast<uint32_t>(radius * 10) + mode);
            // Dark and bright patches so that both branches and the p < 30 term take part.
            for (int y = 0; y < 37; ++y)
                for (int x = 0; x < 53; ++x)
                    if ((x / 9 + y / 7) % 3 == 0) g->ScanLine(y)[x] = static_cast<uint8_t>(g->ScanLine(y)[x] / 8);
            TBEMask m;
            TBeMaskCoeffArray c;
            // bs starts at 0 and is set by GetMap_Coefs. Radius 0.5 gives nearbyint(1.0) = 1,
            // radius 1.5 gives 3, and radius 20 gives 40.
            int bs = 0;
            m.GetMap_Coefs(c, bs, g.get(), radius, mode, false);
            ASSERT_EQ(bs, std::max(1, static_cast<int>(std::nearbyint(radius * 2.0))));
            std::vector<int> seen(256);
            for (size_t j = 0; j < c.size(); ++j)
                for (size_t i = 0; i < c[j].size(); ++i) {
                    // Coefficients are indexed [column block][row block]. The last block is
                    // clipped to x 52 and y 36: with bs 40, column block 1 covers x 40..52.
                    const int bx1 = static_cast<int>(j) * bs, by1 = static_cast<int>(i) * bs;
                    const uint8_t want = ReferenceToneCoef(*g, bx1, by1, std::min(bx1 + bs - 1, 52),
                                                           std::min(by1 + bs - 1, 36), mode);
                    ASSERT_EQ(c[j][i], want) << int(mode) << " r" << radius << " block " << j << "," << i;
                    if (!seen[want]++) ++distinct;
                }
        }
    // The coefficients must take more than 20 different values, so the match is not between
    // near-constant maps.
    EXPECT_GT(distinct, 20);
}

// GaussianBlurBitmap on blocky maps must give exactly the same bitmap as GaussianBlurBitmapDirect.
// The cases include a single block, as in 50x50 with 50-pixel blocks, and radii larger than the
// image.
TEST(EngineMaskBlend, BlurOfBlockMapsEqualsDirectForm) {
    // Block maps whose blocks start at an offset (as in a strip not aligned to blocks), with runs of
    // equal neighbouring blocks, and maps whose rows change at different columns (top and bottom
    // halves with other block widths): the shared segments are then the union of both.
    struct Case { int w, h, bw, bh, ox, oy, bw2; double r; };
    const Case cases[] = {
        {97, 41, 8, 6, 3, 2, 8, 6.0},    {130, 70, 20, 20, 7, 11, 20, 64.0}, {64, 33, 4, 4, 0, 0, 4, 13.6},
        {211, 19, 5, 3, 1, 0, 7, 2.5},   {50, 50, 50, 50, 0, 0, 50, 160.0},   {33, 90, 12, 1, 5, 0, 9, 40.0},
        {400, 9, 40, 9, 13, 0, 40, 128.0}, {17, 5, 4, 5, 2, 1, 6, 0.8},
    };
    for (const auto& c : cases) {
        testimg::Rng rng(static_cast<uint32_t>(c.w * 31 + c.bw));
        TIEBitmap map(c.w, c.h, pictor::ie8g);
        // The narrower block width and a margin of 3 keep indices in range despite the offsets. In
        // the first case, nbx = 97/8 + 3 = 15, while the largest bx is (96+3)/8 = 12.
        const int nbx = c.w / std::min(c.bw, c.bw2) + 3, nby = c.h / c.bh + 3;
        std::vector<int> v(static_cast<size_t>(nbx * nby));
        for (auto& e : v) e = rng.Int(0, 3) == 0 ? 255 : rng.Int(0, 255);
        // Every fifth entry copies the previous one in flat order. Those pairs can sit side by
        // side in a row or straddle the end of one.
        for (size_t i = 1; i < v.size(); i += 5) v[i] = v[i - 1]; // equal neighbours
        for (int y = 0; y < c.h; ++y) {
            // The top half uses bw and the bottom half bw2, so block edges fall at different
            // columns in the two halves.
            const int bw = y < c.h / 2 ? c.bw : c.bw2;
            for (int x = 0; x < c.w; ++x) {
                const int bx = (x + c.ox) / bw, by = (y + c.oy) / c.bh;
                map.ScanLine(y)[x] = static_cast<uint8_t>(v[static_cast<size_t>(by * nbx + bx)]);
            }
        }
        TIEBitmap direct;
        direct.Assign(map);
        GaussianBlurBitmap(&map, c.r);
        GaussianBlurBitmapDirect(&direct, c.r);
        EXPECT_EQ(CompareBitmaps(map, direct), "") << c.w << "x" << c.h << " blocks " << c.bw << "/" << c.bw2;
    }
}

// With the last argument false, GetMap must give each pixel exactly the coefficient of its block,
// with no smoothing. Bitmaps starting as ie8g or ie24RGB both become ie8g.
TEST(EngineMaskBlend, MapRepeatsEachCoefficientOverItsBlock) {
    struct Case { int w, h, bs; };
    const Case cases[] = {{23, 17, 5}, {20, 20, 4}, {7, 3, 10}, {1, 9, 2}, {64, 1, 3}, {31, 29, 1}};
    for (const auto& c : cases) {
        // Ceiling division counts partial blocks: 23 wide with bs 5 gives 5 columns, and 17 high
        // gives 4 rows.
        const int nc = (c.w + c.bs - 1) / c.bs, nr = (c.h + c.bs - 1) / c.bs;
        testimg::Rng rng(static_cast<uint32_t>(c.w * c.h));
        TBeMaskCoeffArray coefs(static_cast<size_t>(nc), std::vector<uint8_t>(static_cast<size_t>(nr)));
        for (auto& col : coefs)
            for (auto& v : col) v = static_cast<uint8_t>(rng.Int(0, 255));
        for (auto start : {pictor::ie8g, pictor::ie24RGB}) {
            TIEBitmap bmp(c.w, c.h, start);
            // Random fill ensures that a pixel GetMap failed to write would show up as a mismatch.
            testimg::FillRandom(bmp, 3); // every byte is overwritten
            TBEMask m;
            m.GetMap(false, coefs, &bmp, c.bs, 1.0f, false);
            ASSERT_EQ(bmp.PixelFormat(), pictor::ie8g);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(bmp.ScanLine(y)[x], coefs[static_cast<size_t>(x / c.bs)][static_cast<size_t>(y / c.bs)])
                        << c.w << "x" << c.h << " at " << x << "," << y;
        }
    }
}
