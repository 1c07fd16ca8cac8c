// Resampling: exact sizes and formats, the nearest-neighbour mapping, bilinear and Lanczos-3 checked
// bit for bit against a plain per-pixel evaluation, uniform images, alpha, and the processing
// object's Resample / ResampleTo frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/PictorProcCore.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

const TIEPixelFormat kFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};
const TResampleFilter kFilters[] = {rfNone,   rfTriangle, rfHermite, rfBell,   rfBSpline,   rfLanczos3,
                                    rfMitchell, rfNearest, rfLinear, rfFastLinear, rfBilinear, rfBicubic,
                                    rfWICFant};

std::string Name(TIEPixelFormat f, TResampleFilter r) {
    return std::string(PixelFormatName(f)) + " filter " + std::to_string(static_cast<int>(r));
}

std::unique_ptr<TIEBitmap> Random(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    return b;
}

// ResampleTo through a processing object attached to src.
std::unique_ptr<TIEBitmap> ResampleOf(TIEBitmap& src, int w, int h, TResampleFilter filter) {
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(&src);
    auto out = std::make_unique<TIEBitmap>();
    proc.ResampleTo(*out, w, h, filter);
    return out;
}

// ---- Plain reference: every output sample evaluated on its own from the formulas ----

struct RefTaps {
    int start = 0;
    std::vector<double> w;
};

// Pixel centres aligned, held at the edges.
RefTaps RefBilinear(int srcLen, int dstLen, int i) {
    const double s = (i + 0.5) * (static_cast<double>(srcLen) / dstLen) - 0.5;
    if (s <= 0) return {0, {1.0}};
    const int i0 = static_cast<int>(std::floor(s));
    if (i0 >= srcLen - 1) return {srcLen - 1, {1.0}};
    const double f = s - i0;
    if (f == 0) return {i0, {1.0}};
    return {i0, {1 - f, f}};
}

double RefLanczosKernel(double x) {
    if (x == 0) return 1;
    if (std::fabs(x) >= 3) return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Every source index gets the kernel values of the positions that fall on it (those beyond an edge
// fall on the edge); the kernel is widened by the reduction; the weights sum to 1.
RefTaps RefLanczos(int srcLen, int dstLen, int i) {
    if (srcLen == dstLen) return {i, {1.0}};
    const double ratio = static_cast<double>(srcLen) / dstLen;
    const double ks = dstLen < srcLen ? static_cast<double>(dstLen) / srcLen : 1.0;
    const double centre = (i + 0.5) * ratio - 0.5;
    std::vector<double> dense(static_cast<size_t>(srcLen), 0.0);
    for (int j = static_cast<int>(std::ceil(centre - 3 / ks)); j <= static_cast<int>(std::floor(centre + 3 / ks)); ++j)
        dense[static_cast<size_t>(std::clamp(j, 0, srcLen - 1))] += RefLanczosKernel((j - centre) * ks);
    int a = 0, b = srcLen - 1;
    while (a < b && dense[static_cast<size_t>(a)] == 0) ++a;
    while (b > a && dense[static_cast<size_t>(b)] == 0) --b;
    double sum = 0;
    for (int k = a; k <= b; ++k) sum += dense[static_cast<size_t>(k)];
    RefTaps t{a, {}};
    for (int k = a; k <= b; ++k) t.w.push_back(dense[static_cast<size_t>(k)] / sum);
    return t;
}

// Sum around the heaviest tap in single precision: p[ref] + w[k] * (p[k] - p[ref]) for k ascending.
float RefSum(const RefTaps& t, const std::vector<float>& p) {
    size_t ref = 0;
    for (size_t k = 1; k < t.w.size(); ++k)
        if (t.w[k] > t.w[ref]) ref = k;
    float acc = p[ref];
    for (size_t k = 0; k < t.w.size(); ++k)
        if (k != ref) acc += static_cast<float>(t.w[k]) * (p[k] - p[ref]);
    return acc;
}

// A channel as the passes see it: CIELab a and b offset by 128 to 0..255.
float RefGet(const TIEBitmap& b, int x, int y, int c) {
    const uint8_t* row = b.ScanLine(y);
    switch (b.PixelFormat()) {
        case ie16g: return reinterpret_cast<const uint16_t*>(row)[x];
        case ie32f: return reinterpret_cast<const float*>(row)[x];
        case ie48RGB: return reinterpret_cast<const uint16_t*>(row)[x * 3 + c];
        case ieCIELab: return c == 0 ? row[x * 3] : static_cast<float>(static_cast<int8_t>(row[x * 3 + c]) + 128);
        default: return row[x * b.ChannelCount() + c];
    }
}

void RefPut(TIEBitmap& b, int x, int y, int c, float v) {
    uint8_t* row = b.ScanLine(y);
    const auto r8 = [](float f) { return static_cast<int>(std::nearbyint(std::min(255.0f, std::max(0.0f, f)))); };
    switch (b.PixelFormat()) {
        case ie16g:
            reinterpret_cast<uint16_t*>(row)[x] =
                static_cast<uint16_t>(std::nearbyint(std::min(65535.0f, std::max(0.0f, v))));
            break;
        case ie48RGB:
            reinterpret_cast<uint16_t*>(row)[x * 3 + c] =
                static_cast<uint16_t>(std::nearbyint(std::min(65535.0f, std::max(0.0f, v))));
            break;
        case ie32f: reinterpret_cast<float*>(row)[x] = v; break;
        case ieCIELab:
            row[x * 3 + c] = c == 0 ? static_cast<uint8_t>(r8(v)) : static_cast<uint8_t>(static_cast<int8_t>(r8(v) - 128));
            break;
        default: row[x * b.ChannelCount() + c] = static_cast<uint8_t>(r8(v));
    }
}

std::unique_ptr<TIEBitmap> RefSeparable(const TIEBitmap& src, int w2, int h2, bool lanczos) {
    auto out = std::make_unique<TIEBitmap>(w2, h2, src.PixelFormat());
    auto taps = [lanczos](int n, int n2, int i) { return lanczos ? RefLanczos(n, n2, i) : RefBilinear(n, n2, i); };
    std::vector<RefTaps> columns;
    for (int x = 0; x < w2; ++x) columns.push_back(taps(src.Width(), w2, x));
    std::vector<float> column, p;
    for (int y = 0; y < h2; ++y) {
        const RefTaps ty = taps(src.Height(), h2, y);
        for (int x = 0; x < w2; ++x) {
            const RefTaps& tx = columns[static_cast<size_t>(x)];
            for (int c = 0; c < src.ChannelCount(); ++c) {
                column.clear();
                for (size_t r = 0; r < ty.w.size(); ++r) {
                    p.clear();
                    for (size_t k = 0; k < tx.w.size(); ++k)
                        p.push_back(RefGet(src, tx.start + static_cast<int>(k), ty.start + static_cast<int>(r), c));
                    column.push_back(RefSum(tx, p));
                }
                RefPut(*out, x, y, c, RefSum(ty, column));
            }
        }
    }
    return out;
}

// Target (x, y) takes source column min(W - 1, trunc(x * (W / W2))) and row min(H - 1, trunc(y * (H / H2))).
std::unique_ptr<TIEBitmap> RefNearest(const TIEBitmap& src, int w2, int h2) {
    auto out = std::make_unique<TIEBitmap>(w2, h2, src.PixelFormat());
    const int bits = TIEBitmap::BitCountOf(src.PixelFormat());
    const double rx = static_cast<double>(src.Width()) / w2, ry = static_cast<double>(src.Height()) / h2;
    for (int y = 0; y < h2; ++y) {
        const int sy = std::min(src.Height() - 1, static_cast<int>(y * ry));
        for (int x = 0; x < w2; ++x) {
            const int sx = std::min(src.Width() - 1, static_cast<int>(x * rx));
            if (bits == 1) {
                out->SetPixels_ie1g(x, y, src.Pixels_ie1g(sx, sy));
            } else {
                std::memcpy(out->ScanLine(y) + x * bits / 8, src.ScanLine(sy) + sx * bits / 8, static_cast<size_t>(bits / 8));
            }
        }
    }
    for (int i = 0; i < 256; ++i) out->SetPalette(i, src.GetPalette(i));
    return out;
}

bool IsNearestFor(TIEPixelFormat f, TResampleFilter r) {
    return f == ie1g || f == ie8p || r == rfNone || r == rfNearest;
}

struct SizeCase { int w, h, w2, h2; };
// Reductions, enlargements, mixed, odd sizes, 1 x 1 and 1 x N at both ends.
const SizeCase kSizes[] = {{23, 17, 7, 5},  {9, 6, 31, 20}, {20, 9, 13, 27}, {1, 1, 5, 3}, {1, 9, 1, 4},
                           {12, 1, 5, 1},   {14, 11, 1, 1}, {11, 7, 11, 7},  {16, 16, 8, 16}, {5, 40, 9, 3}};

} // namespace

TEST(IEResample, SizeAndFormatForEveryFilterAndFormat) {
    for (TIEPixelFormat f : kFormats)
        for (TResampleFilter r : kFilters) {
            SCOPED_TRACE(Name(f, r));
            auto src = Random(10, 7, f, 3);
            auto out = ResampleOf(*src, 4, 13, r);
            EXPECT_EQ(4, out->Width());
            EXPECT_EQ(13, out->Height());
            EXPECT_EQ(f, out->PixelFormat());
            EXPECT_FALSE(out->HasAlphaChannel());
            if (f == ie8p) {
                EXPECT_TRUE(out->Palette() == src->Palette());
            }
        }
}

TEST(IEResample, NearestMappingMatchesThePlainTranscription) {
    for (TIEPixelFormat f : kFormats)
        for (const SizeCase& s : kSizes) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                         " -> " + std::to_string(s.w2) + "x" + std::to_string(s.h2));
            auto src = Random(s.w, s.h, f, 11 + s.w);
            auto expected = RefNearest(*src, s.w2, s.h2);
            TIEBitmap target(s.w2, s.h2, f); // the routine fills an allocated target
            _IEResampleIEBitmap(*src, target, rfNone, TIEProgressEvent(), nullptr);
            EXPECT_EQ("", CompareBitmaps(*expected, target));
            // ie1g and ie8p are taken nearest whatever the filter, and so is rfNearest.
            for (TResampleFilter r : {rfLanczos3, rfFastLinear, rfNearest})
                if (IsNearestFor(f, r)) {
                    EXPECT_EQ("", CompareBitmaps(*expected, *ResampleOf(*src, s.w2, s.h2, r)));
                }
        }
}

// The nearest mapping of a ratio that is not exact in binary: 10 -> 3 columns take 0, 3, 6
// (x * 3.333...), and 3 -> 10 takes each source column for 3 or 4 targets.
TEST(IEResample, NearestPicksTheTruncatedColumn) {
    TIEBitmap src(10, 1, ie8g);
    for (int x = 0; x < 10; ++x) src.Pixels_ie8(x, 0) = static_cast<uint8_t>(x * 10);
    TIEBitmap down(3, 1, ie8g);
    _IEResampleIEBitmap(src, down, rfNone, TIEProgressEvent(), nullptr);
    EXPECT_EQ(0, down.Pixels_ie8(0, 0));
    EXPECT_EQ(30, down.Pixels_ie8(1, 0));
    EXPECT_EQ(60, down.Pixels_ie8(2, 0));

    TIEBitmap small(3, 1, ie8g);
    for (int x = 0; x < 3; ++x) small.Pixels_ie8(x, 0) = static_cast<uint8_t>(x + 1);
    TIEBitmap up(10, 1, ie8g);
    _IEResampleIEBitmap(small, up, rfNone, TIEProgressEvent(), nullptr);
    const uint8_t expected[10] = {1, 1, 1, 1, 2, 2, 2, 3, 3, 3}; // trunc(x * 0.3)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(expected[x], up.Pixels_ie8(x, 0)) << x;
}

TEST(IEResample, BilinearAndLanczosMatchThePlainEvaluation) {
    for (TIEPixelFormat f : {ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB})
        for (const SizeCase& s : kSizes)
            for (TResampleFilter r : {rfFastLinear, rfLanczos3, rfBicubic}) {
                SCOPED_TRACE(Name(f, r) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " +
                             std::to_string(s.w2) + "x" + std::to_string(s.h2));
                auto src = Random(s.w, s.h, f, 5 + s.h);
                auto expected = RefSeparable(*src, s.w2, s.h2, r == rfLanczos3);
                EXPECT_EQ("", CompareBitmaps(*expected, *ResampleOf(*src, s.w2, s.h2, r)));
            }
}

// Ratios whose bilinear weights are whole multiples of 1/128 (halving, quartering, doubling, 1/64)
// are worked out in integers; ratios just off that grid (1/128) and one-sided grids stay in floats.
// Both must give the plain evaluation's bytes, including odd sizes and single rows or columns.
TEST(IEResample, BilinearOnAWeightGridMatchesThePlainEvaluation) {
    const SizeCase sizes[] = {{26, 44, 13, 11}, {44, 26, 11, 13}, {7, 5, 14, 20},  {1, 30, 1, 15},
                              {30, 1, 15, 1},   {1, 7, 1, 14},    {9, 1, 18, 1},   {2, 1, 128, 1},
                              {2, 1, 256, 1},   {1, 3, 1, 192},   {24, 25, 6, 13}, {33, 16, 11, 4}};
    for (TIEPixelFormat f : {ie8g, ie24RGB, ieCMYK, ieCIELab, ie32RGB, ie16g})
        for (const SizeCase& s : sizes) {
            SCOPED_TRACE(Name(f, rfFastLinear) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " +
                         std::to_string(s.w2) + "x" + std::to_string(s.h2));
            auto src = Random(s.w, s.h, f, 21 + s.w + s.h2);
            EXPECT_EQ("", CompareBitmaps(*RefSeparable(*src, s.w2, s.h2, false), *ResampleOf(*src, s.w2, s.h2, rfFastLinear)));
        }
}

// The integer column step works on several pixels at a time and leaves the row's last few to a
// plain step: every row length from 1 to 24, halved and doubled, must give the plain evaluation's
// bytes, also into a reused target whose old bytes are not cleared first.
TEST(IEResample, BilinearGridEveryRowLengthMatchesThePlainEvaluation) {
    for (TIEPixelFormat f : {ie8g, ie24RGB, ieCIELab, ie32RGB}) {
        TPictorProcCore proc;
        TIEBitmap out;
        for (int n = 1; n <= 24; ++n)
            for (const auto& [w, w2] : {std::pair{2 * n, n}, std::pair{n, 2 * n}}) {
                SCOPED_TRACE(Name(f, rfFastLinear) + " " + std::to_string(w) + " -> " + std::to_string(w2));
                auto src = Random(w, 6, f, 40 + static_cast<uint32_t>(w));
                proc.SetAttachedIEBitmap(src.get());
                if (!out.IsEmpty()) std::memset(out.ScanLine(out.Height() - 1), 0xA5, static_cast<size_t>(out.RowLen()));
                proc.ResampleTo(out, w2, 3, rfFastLinear);
                EXPECT_EQ("", CompareBitmaps(*RefSeparable(*src, w2, 3, false), out));
                // The same length again: the block is reused as it is.
                for (int y = 0; y < out.Height(); ++y) std::memset(out.ScanLine(y), 0x5A, static_cast<size_t>(out.RowLen()));
                proc.ResampleTo(out, w2, 3, rfFastLinear);
                EXPECT_EQ("", CompareBitmaps(*RefSeparable(*src, w2, 3, false), out));
            }
    }
}

// Big enough for the rows to be split among threads; the result must not depend on the split.
TEST(IEResample, ThreadedBandsMatchThePlainEvaluation) {
    TIEThreadCount threads(4); // threads even on a one-processor machine
    auto src = testimg::PhotoLike(300, 200);
    for (TResampleFilter r : {rfFastLinear, rfLanczos3}) {
        SCOPED_TRACE(static_cast<int>(r));
        auto expected = RefSeparable(*src, 420, 260, r == rfLanczos3);
        EXPECT_EQ("", CompareBitmaps(*expected, *ResampleOf(*src, 420, 260, r)));
    }
    // Quartering and halving: the integer bilinear and the reduction the views make.
    for (const auto& [w2, h2] : {std::pair{75, 50}, std::pair{150, 100}}) {
        EXPECT_EQ("", CompareBitmaps(*RefSeparable(*src, w2, h2, false), *ResampleOf(*src, w2, h2, rfFastLinear)));
        EXPECT_EQ("", CompareBitmaps(*RefSeparable(*src, w2, h2, true), *ResampleOf(*src, w2, h2, rfLanczos3)));
    }
}

// A reduction to a couple of rows reads so many source rows per target row that their
// intermediate rows are not all kept; the result must not change.
TEST(IEResample, ExtremeVerticalReductionMatchesThePlainEvaluation) {
    auto src = Random(4000, 2100, ie8g, 12);
    auto expected = RefSeparable(*src, 4000, 2, true);
    EXPECT_EQ("", CompareBitmaps(*expected, *ResampleOf(*src, 4000, 2, rfLanczos3)));
}

// Hand-worked bilinear: 0 and 255 over four targets sit at source positions -0.25, 0.25, 0.75, 1.25.
// The area average evaluated plainly: every target pixel from every source pixel it overlaps,
// with the overlap measured on the common scale (source pixel j spans [j * W2, (j + 1) * W2),
// target pixel i spans [i * W, (i + 1) * W)), the exact mean rounded half to even.
std::unique_ptr<TIEBitmap> RefArea(const TIEBitmap& src, int w2, int h2) {
    const int w = src.Width(), h = src.Height();
    const int ch = src.ChannelCount();
    const bool words = src.PixelFormat() == ie16g || src.PixelFormat() == ie48RGB;
    const bool lab = src.PixelFormat() == ieCIELab;
    auto out = std::make_unique<TIEBitmap>(w2, h2, src.PixelFormat());
    auto overlap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0)); };
    for (int ty = 0; ty < h2; ++ty)
        for (int tx = 0; tx < w2; ++tx)
            for (int c = 0; c < ch; ++c) {
                uint64_t sum = 0;
                for (int sy = 0; sy < h; ++sy)
                    for (int sx = 0; sx < w; ++sx) {
                        const int64_t wx = overlap(int64_t(sx) * w2, int64_t(sx + 1) * w2, int64_t(tx) * w, int64_t(tx + 1) * w);
                        const int64_t wy = overlap(int64_t(sy) * h2, int64_t(sy + 1) * h2, int64_t(ty) * h, int64_t(ty + 1) * h);
                        if (!wx || !wy) continue;
                        int v = words ? src.Row<uint16_t>(sy)[sx * ch + c] : src.ScanLine(sy)[sx * ch + c];
                        if (lab && c > 0) v = static_cast<int8_t>(v) + 128;
                        sum += uint64_t(wx * wy) * uint64_t(v);
                    }
                const uint64_t total = uint64_t(w) * h;
                uint64_t q = sum / total;
                const uint64_t rest2 = 2 * (sum % total);
                if (rest2 > total || (rest2 == total && (q & 1))) ++q;
                if (words) out->Row<uint16_t>(ty)[tx * ch + c] = static_cast<uint16_t>(q);
                else out->ScanLine(ty)[tx * ch + c] = static_cast<uint8_t>(lab && c > 0 ? static_cast<int>(q) - 128 : q);
            }
    return out;
}

TEST(IEResample, AreaAverageMatchesThePlainEvaluation) {
    struct Case {
        int w, h, w2, h2;
    } sizes[] = {{1, 1, 1, 1}, {7, 1, 3, 1}, {1, 9, 1, 4}, {10, 7, 3, 2}, {13, 11, 13, 5},
                 {31, 17, 7, 17}, {40, 40, 9, 11}, {5, 3, 1, 1}, {64, 48, 63, 47}};
    for (TIEPixelFormat f : {ie8g, ie16g, ie24RGB, ieCMYK, ie48RGB, ieCIELab, ie32RGB})
        for (const Case& s : sizes) {
            SCOPED_TRACE(Name(f, rfWICFant) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " +
                         std::to_string(s.w2) + "x" + std::to_string(s.h2));
            auto src = Random(s.w, s.h, f, 11 + s.w);
            EXPECT_EQ("", CompareBitmaps(*RefArea(*src, s.w2, s.h2), *ResampleOf(*src, s.w2, s.h2, rfWICFant)));
        }
    // Large enough for bands on several threads: the same pixels as one thread.
    auto big = Random(1500, 1100, ie24RGB, 4);
    rtl::SetCPUCountOverride(1);
    auto one = ResampleOf(*big, 301, 203, rfWICFant);
    rtl::SetCPUCountOverride(0);
    EXPECT_EQ("", CompareBitmaps(*one, *ResampleOf(*big, 301, 203, rfWICFant)));
}

TEST(IEResample, AreaAverageAgreesWithBilinearAtHalfSizeAndEnlargesBilinear) {
    // At exactly half size the centred bilinear taps weigh two by two samples equally: the
    // same mean, rounded the same way.
    for (TIEPixelFormat f : {ie8g, ie24RGB, ie48RGB, ie32RGB}) {
        SCOPED_TRACE(PixelFormatName(f));
        auto src = Random(42, 30, f, 9);
        EXPECT_EQ("", CompareBitmaps(*ResampleOf(*src, 21, 15, rfFastLinear), *ResampleOf(*src, 21, 15, rfWICFant)));
    }
    // Not a reduction on both sides, or float samples: bilinear.
    auto src = Random(12, 9, ie24RGB, 2);
    EXPECT_EQ("", CompareBitmaps(*ResampleOf(*src, 30, 20, rfFastLinear), *ResampleOf(*src, 30, 20, rfWICFant)));
    EXPECT_EQ("", CompareBitmaps(*ResampleOf(*src, 6, 20, rfFastLinear), *ResampleOf(*src, 6, 20, rfWICFant)));
    auto flt = Random(12, 9, ie32f, 2);
    EXPECT_EQ("", CompareBitmaps(*ResampleOf(*flt, 5, 4, rfFastLinear), *ResampleOf(*flt, 5, 4, rfWICFant)));
    // An area average differs from bilinear where bilinear skips samples (a third of the size).
    auto fine = Random(30, 30, ie8g, 6);
    EXPECT_NE("", CompareBitmaps(*ResampleOf(*fine, 10, 10, rfFastLinear), *ResampleOf(*fine, 10, 10, rfWICFant)));
}

TEST(IEResample, BilinearAlignsPixelCentres) {
    TIEBitmap src(2, 1, ie8g);
    src.Pixels_ie8(1, 0) = 255;
    auto out = ResampleOf(src, 4, 1, rfFastLinear);
    EXPECT_EQ(0, out->Pixels_ie8(0, 0));   // held at the left edge
    EXPECT_EQ(64, out->Pixels_ie8(1, 0));  // 63.75
    EXPECT_EQ(191, out->Pixels_ie8(2, 0)); // 191.25
    EXPECT_EQ(255, out->Pixels_ie8(3, 0)); // held at the right edge
}

// Reducing one-pixel stripes by 3: a kernel not widened by the reduction would land on single
// stripes (0 or 255); widened, every target averages several stripes.
TEST(IEResample, LanczosWidensItsSupportWhenReducing) {
    TIEBitmap src(60, 4, ie8g);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 60; ++x) src.Pixels_ie8(x, y) = (x & 1) ? 255 : 0;
    auto out = ResampleOf(src, 20, 4, rfLanczos3);
    for (int x = 2; x < 18; ++x) { // away from the edges
        EXPECT_GT(out->Pixels_ie8(x, 1), 100) << x;
        EXPECT_LT(out->Pixels_ie8(x, 1), 155) << x;
    }
}

TEST(IEResample, UniformImagesStayUniform) {
    for (TIEPixelFormat f : kFormats)
        for (TResampleFilter r : kFilters)
            for (const SizeCase& s : kSizes) {
                SCOPED_TRACE(Name(f, r) + " -> " + std::to_string(s.w2) + "x" + std::to_string(s.h2));
                TIEBitmap src(s.w, s.h, f);
                auto pixel = Random(1, 1, f, 40 + f); // one random pixel repeated
                const int bytes = std::max(1, TIEBitmap::BitCountOf(f) / 8);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        if (f == ie1g) src.SetPixels_ie1g(x, y, pixel->Pixels_ie1g(0, 0));
                        else std::memcpy(src.ScanLine(y) + x * bytes, pixel->ScanLine(0), static_cast<size_t>(bytes));
                    }
                for (int i = 0; i < 256; ++i) src.SetPalette(i, pixel->GetPalette(i));
                auto out = ResampleOf(src, s.w2, s.h2, r);
                TIEBitmap expected(s.w2, s.h2, f);
                for (int y = 0; y < s.h2; ++y)
                    for (int x = 0; x < s.w2; ++x) {
                        if (f == ie1g) expected.SetPixels_ie1g(x, y, pixel->Pixels_ie1g(0, 0));
                        else std::memcpy(expected.ScanLine(y) + x * bytes, pixel->ScanLine(0), static_cast<size_t>(bytes));
                    }
                for (int i = 0; i < 256; ++i) expected.SetPalette(i, pixel->GetPalette(i));
                EXPECT_EQ("", CompareBitmaps(expected, *out));
            }
}

// CIELab a and b are signed: a sharp edge from -128 to 127 must not wrap around.
TEST(IEResample, SignedLabChannelsDoNotWrap) {
    TIEBitmap src(8, 1, ieCIELab);
    for (int x = 0; x < 8; ++x) {
        src.Pixels_ieCIELab(x, 0).l = x < 4 ? 0 : 255;
        src.Pixels_ieCIELab(x, 0).a = x < 4 ? -128 : 127;
        src.Pixels_ieCIELab(x, 0).b = x < 4 ? 127 : -128;
    }
    for (TResampleFilter r : {rfFastLinear, rfLanczos3}) {
        auto out = ResampleOf(src, 19, 1, r);
        int prevA = -1000;
        for (int x = 0; x < 19; ++x) {
            const TCIELab p = out->Pixels_ieCIELab(x, 0);
            // a follows l exactly (same values, offset by 128) and b mirrors it; ringing may overshoot
            // but is clamped, not wrapped.
            EXPECT_EQ(static_cast<int>(p.l) - 128, static_cast<int>(p.a)) << x;
            EXPECT_LE(std::abs(static_cast<int>(p.b) + 128 - (255 - static_cast<int>(p.l))), 1) << x;
            if (r == rfFastLinear) {
                EXPECT_GE(p.a, prevA) << x;
                prevA = p.a;
            }
        }
    }
}

// The alpha channel is resampled like an ie8g image with the filter the pixels got.
TEST(IEResample, AlphaFollowsThePixels) {
    for (TIEPixelFormat f : {ie24RGB, ie8p, ie48RGB})
        for (TResampleFilter r : {rfNone, rfFastLinear, rfLanczos3}) {
            SCOPED_TRACE(Name(f, r));
            auto src = Random(17, 12, f, 8);
            testimg::AddRandomAlpha(*src, 9);
            auto out = ResampleOf(*src, 7, 25, r);
            ASSERT_TRUE(out->HasAlphaChannel());
            auto alphaAlone = ResampleOf(*src->AlphaChannel(), 7, 25, IsNearestFor(f, r) ? rfNone : r);
            EXPECT_EQ("", CompareBitmaps(*alphaAlone, *out->AlphaChannel()));
            EXPECT_FALSE(out->AlphaChannel()->Full);
        }
    // An opaque alpha stays opaque, and Full says so.
    auto src = Random(9, 9, ie24RGB, 1);
    src->AlphaChannel();
    auto out = ResampleOf(*src, 20, 3, rfLanczos3);
    ASSERT_TRUE(out->HasAlphaChannel());
    EXPECT_TRUE(out->AlphaChannel()->Full);
    // A target that had an alpha channel loses it when the source has none.
    auto plain = Random(9, 9, ie24RGB, 2);
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(plain.get());
    TIEBitmap target(20, 3, ie24RGB);
    testimg::AddRandomAlpha(target, 3);
    proc.ResampleTo(target, 20, 3, rfFastLinear);
    EXPECT_FALSE(target.HasAlphaChannel());
}

TEST(IEResample, TargetOfAnotherFormatReceivesTheConvertedResult) {
    auto src = Random(13, 9, ie24RGB, 4);
    TIEBitmap same(6, 4, ie24RGB);
    _IEResampleIEBitmap(*src, same, rfFastLinear, TIEProgressEvent(), nullptr);
    same.ConvertTo(ie8g);
    TIEBitmap grey(6, 4, ie8g);
    _IEResampleIEBitmap(*src, grey, rfFastLinear, TIEProgressEvent(), nullptr);
    EXPECT_EQ("", CompareBitmaps(same, grey));
}

TEST(IEResample, ResampleReplacesTheWorkingBitmapWithOneUndoStep) {
    auto original = Random(30, 20, ie24RGB, 6);
    testimg::AddRandomAlpha(*original, 7);
    TIEBitmap work;
    work.Assign(*original);
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(&work);
    proc.AutoUndo = true;
    proc.Resample(12, 45, rfLanczos3);
    EXPECT_EQ("", CompareBitmaps(*ResampleOf(*original, 12, 45, rfLanczos3), work));
    ASSERT_EQ(1, proc.UndoCount());
    EXPECT_EQ("Resample", proc.UndoCaptions(0));
    proc.Undo();
    EXPECT_EQ("", CompareBitmaps(*original, work));

    proc.AutoUndo = false;
    proc.Resample(5, 5, rfFastLinear);
    EXPECT_EQ(5, work.Width());
    EXPECT_EQ(1, proc.UndoCount());
}

TEST(IEResample, SideBelowOneChangesNothing) {
    struct Case { int w, h; bool keepAspect; };
    const Case cases[] = {{0, 10, false}, {10, 0, false}, {-5, 10, false}, {0, 0, true}, {-1, -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto original = Random(8, 6, ie24RGB, 2);
        TIEBitmap work;
        work.Assign(*original);
        TPictorProcCore proc;
        proc.SetAttachedIEBitmap(&work);
        proc.AutoUndo = true;
        proc.Resample(c.w, c.h, rfFastLinear, c.keepAspect);
        EXPECT_EQ("", CompareBitmaps(*original, work));
        EXPECT_EQ(0, proc.UndoCount());

        TIEBitmap target(3, 3, ie8g);
        proc.ResampleTo(target, c.w, c.h, rfFastLinear);
        EXPECT_EQ(3, target.Width());
        EXPECT_EQ(ie8g, target.PixelFormat());
    }
}

// keepAspect fits the image inside the box (a side below 1 leaves that side free), sides rounded
// half to even and at least 1.
TEST(IEResample, KeepAspectFitsInsideTheBox) {
    struct Case { int w, h, boxW, boxH, expectW, expectH; };
    const Case cases[] = {
        {300, 200, 150, 150, 150, 100}, {300, 200, 300, 50, 75, 50},  {300, 200, 0, 50, 75, 50},
        {300, 200, 90, -1, 90, 60},     {300, 200, 100, 100, 100, 67}, {3, 2, 0, 1, 2, 1}, // 1.5 -> 2
        {5, 2, 0, 1, 2, 1},             // 2.5 -> 2
        {7, 2, 0, 1, 4, 1},             // 3.5 -> 4
        {1000, 1, 10, 10, 10, 1},       // 0.01 -> at least 1
        {200, 300, 600, 600, 400, 600}, // enlarging
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.boxW) + "x" +
                     std::to_string(c.boxH));
        TIEBitmap work(c.w, c.h, ie8g);
        TPictorProcCore proc;
        proc.SetAttachedIEBitmap(&work);
        proc.Resample(c.boxW, c.boxH, rfFastLinear, true);
        EXPECT_EQ(c.expectW, work.Width());
        EXPECT_EQ(c.expectH, work.Height());
    }
}

TEST(IEResample, WrappedTBitmapTakesTheNewSize) {
    rtl::TBitmap tb(21, 14, rtl::TPixelFormat::pf24bit);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 21 * 3; ++x) tb.ScanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
    TIEBitmap copy;
    {
        TIEBitmap wrap;
        wrap.EncapsulateTBitmap(&tb);
        copy.Assign(wrap);
    }
    TPictorProcCore proc;
    proc.SetAttachedBitmap(&tb);
    proc.Resample(9, 30, rfLanczos3);
    ASSERT_EQ(9, tb.Width());
    ASSERT_EQ(30, tb.Height());
    TIEBitmap result;
    result.EncapsulateTBitmap(&tb);
    EXPECT_EQ("", CompareBitmaps(*ResampleOf(copy, 9, 30, rfLanczos3), result));
    EXPECT_TRUE(tb.Modified);
}

TEST(IEResample, ResampleToItsOwnSourceAndEmptySources) {
    auto original = Random(10, 10, ie16g, 3);
    TIEBitmap work;
    work.Assign(*original);
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(&work);
    proc.ResampleTo(work, 4, 7, rfLanczos3); // source and target are one bitmap
    EXPECT_EQ("", CompareBitmaps(*ResampleOf(*original, 4, 7, rfLanczos3), work));

    TIEBitmap empty(0, 5, ie24RGB);
    proc.SetAttachedIEBitmap(&empty);
    proc.Resample(4, 4);
    EXPECT_EQ(0, empty.Width());
    TIEBitmap target(2, 2, ie8g);
    proc.ResampleTo(target, 4, 4);
    EXPECT_EQ(2, target.Width());

    TPictorProcCore none; // nothing attached
    none.Resample(4, 4);
    none.ResampleTo(target, 4, 4);
    EXPECT_EQ(2, target.Width());
}

TEST(IEResample, ProgressReachesOneHundredOnTheCallersThread) {
    auto src = testimg::PhotoLike(600, 500);
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(src.get());
    std::vector<int> seen;
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    proc.OnProgress = [&](TObject* sender, int percent) {
        EXPECT_EQ(&proc, sender);
        if (std::this_thread::get_id() != caller) otherThread = true;
        seen.push_back(percent);
    };
    TIEBitmap target;
    proc.ResampleTo(target, 300, 250, rfLanczos3);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(otherThread);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(100, seen.back());
}

// The brush rebuild of the paint engine resamples at the stroke's own size: fast linear at the
// same size must give back the very bytes, alpha included.
TEST(ResampleTo, FastLinearAtTheSameSizeCopiesExactly) {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{64, 3}}) {
        auto src = Random(w, h, ie24RGB, static_cast<uint32_t>(w * 31 + h));
        testimg::FillRandom(*src->AlphaChannel(), 99u + static_cast<uint32_t>(w));
        auto out = ResampleOf(*src, w, h, rfFastLinear);
        ASSERT_EQ(out->Width(), w);
        ASSERT_EQ(out->Height(), h);
        ASSERT_EQ(out->PixelFormat(), ie24RGB);
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(out->ScanLine(y), src->ScanLine(y), static_cast<size_t>(w) * 3), 0) << w << "x" << h;
        ASSERT_TRUE(out->HasAlphaChannel());
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(out->AlphaChannel()->ScanLine(y), src->AlphaChannel()->ScanLine(y),
                                  static_cast<size_t>(w)), 0);
    }
}
