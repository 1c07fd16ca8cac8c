// Tone masks: block coefficients of the grey levels, the full-size map, the engine's integer
// Gaussian blur (direct and run-length forms, bit-identical) and the blend through a mask.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "QorvComps_Proc_Engine.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IERowKernel.h"

namespace qorvcomps {

using pictor::TIEPixelFormat;

// ---- Kernel and line passes ----

TbeGaussKernel MakeGaussianKernel(double radius) {
    TbeGaussKernel k;
    std::array<double, 201> e{};
    double sum = 0;
    for (int j = -100; j <= 100; ++j) {
        const double q = j / radius;
        e[static_cast<size_t>(j + 100)] = std::exp(-(q * q) / 1.5);
    }
    for (double v : e) sum += v;
    for (size_t i = 0; i < e.size(); ++i) {
        const double v = e[i] * 65536.0 / sum;
        // NaN (radius NaN) or out of range gives weight 0 rather than an undefined cast.
        k.w[i] = (v >= 0 && v < 4294967295.0) ? static_cast<uint32_t>(std::nearbyint(v)) : 0u;
    }
    k.s = 100;
    while (k.s > 1 && k.Weight(k.s) == 0 && k.Weight(-k.s) == 0) --k.s;
    return k;
}

void GaussianBlurLineDirect(const TbeGaussKernel& k, const uint8_t* in, uint8_t* out, int n, int stride) {
    const int s = k.s;
    for (int i = 0; i < n; ++i) {
        uint32_t acc = 32768u;
        uint32_t below = 0, above = 0;
        for (int j = -s; j <= s; ++j) {
            const int p = i + j;
            if (p < 0) below += k.Weight(j);
            else if (p > n - 1) above += k.Weight(j);
        }
        acc += below * in[0];
        for (int p = std::max(0, i - s); p <= std::min(n - 1, i + s); ++p)
            acc += k.Weight(p - i) * in[static_cast<ptrdiff_t>(p) * stride];
        acc += above * in[static_cast<ptrdiff_t>(n - 1) * stride];
        out[static_cast<ptrdiff_t>(i) * stride] = static_cast<uint8_t>(acc >> 16);
    }
}

namespace {

// Prefix sums of the used taps: P[t] = w(-s) + ... + w(-s + t - 1), t = 0..2s+1.
struct TapPrefix {
    std::array<uint32_t, 202> P{};
    int s = 1;
    explicit TapPrefix(const TbeGaussKernel& k) : s(k.s) {
        for (int t = 0; t <= 2 * s; ++t) P[static_cast<size_t>(t + 1)] = P[static_cast<size_t>(t)] + k.Weight(t - s);
    }
    // Sum of the taps j = ja..jb (inside -s..s).
    uint32_t Sum(int ja, int jb) const { return P[static_cast<size_t>(jb + s + 1)] - P[static_cast<size_t>(ja + s)]; }
};

struct Run {
    int a, b; // inclusive positions
};

// For window lo..hi over runs (the first stretched to -inf, the last to +inf), calls f(run, weight)
// for every run that meets the window; r0 advances monotonically with the window.
template <class F>
void ForRunsInWindow(const std::vector<Run>& runs, size_t& r0, int i, const TapPrefix& pre, F&& f) {
    const int lo = i - pre.s, hi = i + pre.s;
    const size_t last = runs.size() - 1;
    while (r0 < last && runs[r0].b < lo) ++r0;
    for (size_t r = r0; r <= last; ++r) {
        const int a = r == 0 ? lo : std::max(runs[r].a, lo);
        if (a > hi) break;
        const int b = r == last ? hi : std::min(runs[r].b, hi);
        f(r, pre.Sum(a - i, b - i));
        if (b >= hi) break;
    }
}

} // namespace

void GaussianBlurLineRuns(const TbeGaussKernel& k, const uint8_t* in, uint8_t* out, int n) {
    if (n <= 0) return;
    const TapPrefix pre(k);
    std::vector<Run> runs;
    int start = 0;
    for (int p = 1; p <= n; ++p)
        if (p == n || in[p] != in[start]) {
            runs.push_back({start, p - 1});
            start = p;
        }
    size_t r0 = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t acc = 32768u;
        ForRunsInWindow(runs, r0, i, pre, [&](size_t r, uint32_t w) { acc += w * in[runs[r].a]; });
        out[i] = static_cast<uint8_t>(acc >> 16);
    }
}

namespace {

bool IsBlurFormat(TIEPixelFormat f) { return f == pictor::ie8p || f == pictor::ie8g || f == pictor::ie24RGB; }

// Whole-image passes go on every processor from a megapixel on; smaller images stay on the
// caller's thread.
bool IsLargeMap(int64_t w, int64_t h) { return w * h >= (int64_t(1) << 20); }

// fn(y0, y1) over rows [0, h) in bands, on every processor for a large image. Each band writes only
// its own rows, so the result does not depend on the split.
template <class Fn>
void ForRowBands(int w, int h, Fn&& fn) {
    const bool large = IsLargeMap(w, h);
    const int bandRows = large ? std::max(16, h / 64) : std::max(h, 1);
    const int bands = (h + bandRows - 1) / bandRows;
    pictor::IEParallelFor(bands, pictor::IEWorkerCount(bands, large),
                          [&](int b) { fn(b * bandRows, std::min(h, (b + 1) * bandRows)); });
}

void BlurDirect(TIEBitmap& bmp, const TbeGaussKernel& k) {
    const int w = bmp.Width(), h = bmp.Height();
    const int bpp = bmp.PixelFormat() == pictor::ie24RGB ? 3 : 1;
    std::vector<uint8_t> in(static_cast<size_t>(std::max(w, h)) * bpp), out(in.size());
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int c = 0; c < bpp; ++c) GaussianBlurLineDirect(k, row + c, out.data() + c, w, bpp);
        std::memcpy(row, out.data(), static_cast<size_t>(w) * bpp);
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < bpp; ++c) in[static_cast<size_t>(y) * bpp + c] = bmp.ScanLine(y)[x * bpp + c];
        for (int c = 0; c < bpp; ++c) GaussianBlurLineDirect(k, in.data() + c, out.data() + c, h, bpp);
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < bpp; ++c) bmp.ScanLine(y)[x * bpp + c] = out[static_cast<size_t>(y) * bpp + c];
    }
}

// acc[x] += wt * src[x]: blocks of fixed length so that the loop is built as vectors (the same
// unsigned sums in any order of x), then the tail.
constexpr size_t kRowBlock = 64;
IE_ROW_KERNEL void AddWeightedBlock(uint32_t* __restrict acc, const uint8_t* __restrict src, uint32_t wt) {
    for (size_t x = 0; x < kRowBlock; ++x) acc[x] += wt * src[x];
}

void AddWeightedRow(uint32_t* acc, const uint8_t* src, uint32_t wt, size_t n) {
    size_t x = 0;
    for (; x + kRowBlock <= n; x += kRowBlock) AddWeightedBlock(acc + x, src + x, wt);
    for (; x < n; ++x) acc[x] += wt * src[x];
}

// The row pass when every row is constant on the same column segments (a block map: the block
// columns). A row's sum then regroups over those segments exactly as over its own runs (a run made
// of several segments adds the same weights), so each output column takes its segment weights
// once and applies them to all distinct rows at a time. False (nothing written) when the rows
// share too few segments for that to pay.
bool BlurRowsBySegments(TIEBitmap& bmp, const TbeGaussKernel& k) {
    const int w = bmp.Width(), h = bmp.Height();
    const size_t rw = static_cast<size_t>(w);
    std::vector<int> groupStart; // first row of each group of equal consecutive rows
    for (int y = 0; y < h; ++y)
        if (y == 0 || std::memcmp(bmp.ScanLine(y), bmp.ScanLine(y - 1), rw) != 0) groupStart.push_back(y);
    std::vector<uint8_t> boundary(rw, 0);
    boundary[0] = 1;
    for (int y : groupStart) {
        const uint8_t* r = bmp.ScanLine(y);
        for (size_t x = 1; x < rw; ++x) boundary[x] |= static_cast<uint8_t>(r[x] != r[x - 1]);
    }
    std::vector<Run> segs;
    for (int x = 0; x < w; ++x)
        if (boundary[static_cast<size_t>(x)]) segs.push_back({x, x});
    for (size_t i = 0; i < segs.size(); ++i) segs[i].b = i + 1 < segs.size() ? segs[i + 1].a - 1 : w - 1;
    if (segs.size() * 4 > rw) return false;

    const size_t nRows = groupStart.size();
    std::vector<uint8_t> values(segs.size() * nRows); // [segment][group]
    for (size_t g = 0; g < nRows; ++g) {
        const uint8_t* r = bmp.ScanLine(groupStart[g]);
        for (size_t sI = 0; sI < segs.size(); ++sI) values[sI * nRows + g] = r[segs[sI].a];
    }
    const TapPrefix pre(k);
    std::vector<uint32_t> acc(nRows);
    std::vector<uint8_t> out(nRows * rw);
    std::vector<std::pair<size_t, uint32_t>> weights;
    size_t r0 = 0;
    for (int i = 0; i < w; ++i) {
        weights.clear();
        ForRunsInWindow(segs, r0, i, pre, [&](size_t r, uint32_t wt) { weights.emplace_back(r, wt); });
        std::fill(acc.begin(), acc.end(), 32768u);
        for (const auto& [r, wt] : weights) AddWeightedRow(acc.data(), values.data() + r * nRows, wt, nRows);
        for (size_t g = 0; g < nRows; ++g) out[g * rw + static_cast<size_t>(i)] = static_cast<uint8_t>(acc[g] >> 16);
    }
    for (size_t g = 0; g < nRows; ++g) {
        const int last = g + 1 < nRows ? groupStart[g + 1] - 1 : h - 1;
        for (int y = groupStart[g]; y <= last; ++y) std::memcpy(bmp.ScanLine(y), out.data() + g * rw, rw);
    }
    return true;
}

// 8-bit: rows by shared segments or by each row's runs of equal values (a row equal to the
// previous input row reuses its output), then columns by runs of equal rows, each output row's
// run weights computed once.
void BlurRuns8(TIEBitmap& bmp, const TbeGaussKernel& k) {
    const int w = bmp.Width(), h = bmp.Height();
    const size_t rw = static_cast<size_t>(w);
    if (!BlurRowsBySegments(bmp, k)) {
        std::vector<uint8_t> prevIn(rw), out(rw);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bmp.ScanLine(y);
            if (y == 0 || std::memcmp(row, prevIn.data(), rw) != 0) {
                std::memcpy(prevIn.data(), row, rw);
                GaussianBlurLineRuns(k, row, out.data(), w);
            }
            std::memcpy(row, out.data(), rw);
        }
    }

    std::vector<Run> runs;
    int start = 0;
    for (int y = 1; y <= h; ++y)
        if (y == h || std::memcmp(bmp.ScanLine(y), bmp.ScanLine(start), rw) != 0) {
            runs.push_back({start, y - 1});
            start = y;
        }
    // One copy of each run's row: the output rows can then go straight into the bitmap.
    std::vector<uint8_t> distinct(rw * runs.size());
    for (size_t r = 0; r < runs.size(); ++r)
        if (rw) std::memcpy(distinct.data() + rw * r, bmp.ScanLine(runs[r].a), rw);
    const TapPrefix pre(k);
    // Output rows read only the distinct rows: bands of them are independent.
    ForRowBands(w, h, [&](int y0, int y1) {
        std::vector<uint32_t> acc(rw);
        std::vector<std::pair<size_t, uint32_t>> weights, prevWeights;
        size_t r0 = 0;
        for (int i = y0; i < y1; ++i) {
            weights.clear();
            ForRunsInWindow(runs, r0, i, pre, [&](size_t r, uint32_t wt) { weights.emplace_back(r, wt); });
            uint8_t* dst = bmp.ScanLine(i);
            if (i > y0 && weights == prevWeights) {
                std::memcpy(dst, bmp.ScanLine(i - 1), rw);
                continue;
            }
            std::fill(acc.begin(), acc.end(), 32768u);
            for (const auto& [r, wt] : weights) AddWeightedRow(acc.data(), distinct.data() + rw * r, wt, rw);
            for (size_t x = 0; x < rw; ++x) dst[x] = static_cast<uint8_t>(acc[x] >> 16);
            std::swap(weights, prevWeights);
        }
    });
}

} // namespace

void GaussianBlurBitmap(TIEBitmap* bitmap, double radius) {
    if (!bitmap || !(radius > 0) || bitmap->IsEmpty() || !IsBlurFormat(bitmap->PixelFormat())) return;
    const TbeGaussKernel k = MakeGaussianKernel(radius);
    if (bitmap->PixelFormat() == pictor::ie24RGB) BlurDirect(*bitmap, k);
    else BlurRuns8(*bitmap, k);
}

void GaussianBlurBitmapDirect(TIEBitmap* bitmap, double radius) {
    if (!bitmap || !(radius > 0) || bitmap->IsEmpty() || !IsBlurFormat(bitmap->PixelFormat())) return;
    BlurDirect(*bitmap, MakeGaussianKernel(radius));
}

void BlurMapStrip(rtl::TObject*, TIEProc_EX_Filter* theFilter, TIEBitmap* bitmap, const TRect&,
                  const pictor::TIEProgressEvent&) {
    const TIEProc_EX_Filter_Param* p = theFilter ? theFilter->Params()->Param_Byname("RADIUS") : nullptr;
    if (!p) return;
    GaussianBlurBitmap(bitmap, p->GetValue_double(qt_Value));
}

std::string MakeSmartMaskID(uint8_t mode, int radius, bool flag) {
    return "SmartID->" + std::to_string(mode) + std::to_string(radius) + (flag ? "-1" : "0");
}

// ---- TBEMask ----

TBEMask::TBEMask() : fTempFilter(std::make_unique<TIEProc_EX_Filter>()), fMaskMTProc(std::make_unique<TIEMultiProc_EX>()) {
    fMaskMTProc->ProcessMessagesWhileInProgress = false;
}

TBEMask::~TBEMask() = default;

void TBEMask::ReDefine(int theWidth, int theHeight, int The_x1, int The_y1) {
    theWidth = std::max(theWidth, 0);
    theHeight = std::max(theHeight, 0);
    fmaskarray.Resize(static_cast<size_t>(theHeight), static_cast<size_t>(theWidth));
    fWidth = theWidth;
    fHeight = theHeight;
    fX1 = The_x1;
    fY1 = The_y1;
    fX2 = fX1 + fWidth - 1;
    fY2 = fY1 + fHeight - 1;
}

void TBEMask::Define(int theWidth, int theHeight, int The_x1, int The_y1, uint8_t blankValue) {
    ReDefine(theWidth, theHeight, The_x1, The_y1);
    fmaskarray.Fill(blankValue);
}

void TBEMask::DefineFromIeMask(const pictor::TIEMask* theIEMask) {
    if (!theIEMask || theIEMask->IsEmpty()) {
        Define(0, 0, 0, 0, 0);
        return;
    }
    const int x1 = theIEMask->fX1, y1 = theIEMask->fY1, x2 = theIEMask->fX2, y2 = theIEMask->fY2;
    Define(x2 - x1 + 1, y2 - y1 + 1, x1, y1, 0);
    const int bits = theIEMask->BitsPerPixel();
    if (bits != 1 && bits != 8) return;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            const int v = theIEMask->GetPixel(x, y);
            SetValue(x - x1, y - y1, static_cast<uint8_t>(bits == 1 ? (v != 0 ? 255 : 0) : v));
        }
}

void TBEMask::LoadFrom8bitBMP(const TIEBitmap* theBMP, bool /*Inverted*/) {
    if (!theBMP) return;
    fWidth = theBMP->Width();
    fHeight = theBMP->Height();
    fX2 = fX1 + fWidth - 1;
    fY2 = fY1 + fHeight - 1;
    fBitsperpixel = 8;
    BitmapToByteArray(fmaskarray, theBMP);
}

void TBEMask::LoadfromBMP(const TIEBitmap* theBMP, bool bInvertMAsk) {
    const uint8_t kind = PixelKindOf(theBMP);
    if (kind == PixelKindUnsupported) return;
    int bpp = 1, last = 0;
    ChannelLayoutOf(bpp, last, kind, false);
    ReDefine(theBMP->Width(), theBMP->Height(), fX1, fY1);
    fBitsperpixel = 8;
    try {
        for (int y = 0; y < fHeight; ++y) {
            const uint8_t* s = theBMP->ScanLine(y);
            uint8_t* row = fmaskarray.Row(static_cast<size_t>(y));
            for (int x = 0; x < fWidth; ++x, s += bpp) {
                int sum = 0;
                for (int c = 0; c <= last; ++c) sum += s[c];
                const int v = sum / bpp;
                row[static_cast<size_t>(x)] = static_cast<uint8_t>(bInvertMAsk ? 255 - v : v);
            }
        }
    } catch (...) {
        // A row that cannot be read leaves the bytes not yet written as they were.
    }
}

namespace {

struct ToneSums {
    float S = 0, M = 0, H = 0;
};

// One pixel of a shadow or highlight block, t its level's term.
inline void AddToneTerm(ToneSums& a, int p, float t, bool shadows) {
    if (p < 128) {
        a.M = static_cast<float>(static_cast<double>(a.M) + t);
        a.S = static_cast<float>(static_cast<double>(a.S) - t + 1);
        if (shadows && p < 30) a.S = static_cast<float>(static_cast<double>(a.S) + 0.65);
    } else {
        a.H = static_cast<float>(static_cast<double>(a.H) + t);
        a.M = static_cast<float>(static_cast<double>(a.M) - t + 1);
    }
}

// The sums of blocks j0 .. j1 - 1 of one block row, add(sums, p, block mean) taking one pixel. Each
// block is still summed in its own pixel order (rows, then columns); four full blocks go side by
// side so that their chains of Single additions overlap instead of waiting on each other.
template <class AddPixel>
void SumsOfBlockRow(std::vector<ToneSums>& sums, const std::vector<int>& means, const TIEBitmap& bmp, int by1,
                    int by2, int bs, int j0, int j1, AddPixel add) {
    const int w = bmp.Width(), nFull = std::min(j1, w / bs);
    std::fill(sums.begin() + j0, sums.begin() + j1, ToneSums{});
    for (int y = by1; y <= by2; ++y) {
        const uint8_t* r = bmp.ScanLine(y);
        int j = j0;
        for (; j + 4 <= nFull; j += 4) {
            const size_t jj = static_cast<size_t>(j);
            ToneSums a0 = sums[jj], a1 = sums[jj + 1], a2 = sums[jj + 2], a3 = sums[jj + 3];
            const int m0 = means[jj], m1 = means[jj + 1], m2 = means[jj + 2], m3 = means[jj + 3];
            const uint8_t* q = r + jj * static_cast<size_t>(bs);
            for (int x = 0; x < bs; ++x) {
                add(a0, q[x], m0);
                add(a1, q[x + bs], m1);
                add(a2, q[x + 2 * bs], m2);
                add(a3, q[x + 3 * bs], m3);
            }
            sums[jj] = a0;
            sums[jj + 1] = a1;
            sums[jj + 2] = a2;
            sums[jj + 3] = a3;
        }
        for (; j < j1; ++j) {
            const int bx1 = j * bs, bx2 = static_cast<int>(std::min<int64_t>((int64_t(j) + 1) * bs - 1, w - 1));
            ToneSums a = sums[static_cast<size_t>(j)];
            const int m = means[static_cast<size_t>(j)];
            for (int x = bx1; x <= bx2; ++x) add(a, r[x], m);
            sums[static_cast<size_t>(j)] = a;
        }
    }
}

} // namespace

void TBEMask::GetMap_Coefs(TBeMaskCoeffArray& coeffarray, int& blocksize, const TIEBitmap* theBMP, float radius,
                           TBEMaskSmartMode mode, bool InvertCoef) {
    const double bs = std::nearbyint(static_cast<double>(radius) * 2);
    blocksize = (bs >= 1 && bs < 1e9) ? static_cast<int>(bs) : (bs >= 1e9 ? 1000000000 : 1);
    const int w = theBMP->Width(), h = theBMP->Height();
    const int nCols = w / blocksize + (w % blocksize > 0 ? 1 : 0);
    const int nRows = h / blocksize + (h % blocksize > 0 ? 1 : 0);
    coeffarray.assign(static_cast<size_t>(nCols), std::vector<uint8_t>(static_cast<size_t>(nRows), 0));
    const bool useMean = mode == sm_midtones || mode == sm_shadows_midtones || mode == sm_lum_Variation;
    // The shadow and highlight terms depend on the level alone: one Single per level, as computed per pixel.
    std::array<float, 256> toneTerm{};
    for (int p = 0; p < 256; ++p)
        toneTerm[static_cast<size_t>(p)] = p < 128 ? (mode == sm_shadows ? static_cast<float>(std::sqrt(p / 127.0))
                                                                         : static_cast<float>(p / 127.0))
                                                   : static_cast<float>((p - 128) / 128.0);

    // The shadow, highlight, midtone and shadow-midtone sums go a block row at a time (blocks side by
    // side); the other modes block by block below.
    const bool rowMode = mode == sm_shadows || mode == sm_hilights || mode == sm_midtones || mode == sm_shadows_midtones;
    auto blockMean = [&](int bx1, int by1, int bx2, int by2) {
        int m = 127;
        if (useMean) {
            int64_t sum = 0, cnt = 0;
            for (int y = by1; y <= by2; ++y) {
                const uint8_t* r = theBMP->ScanLine(y);
                for (int x = bx1; x <= bx2; ++x) sum += r[x];
                cnt += bx2 - bx1 + 1;
            }
            m = cnt > 0 ? static_cast<int>(sum / cnt) : 0;
        }
        return m < 1 ? 1 : m;
    };
    auto toneAdd = [&toneTerm, shadows = mode == sm_shadows](ToneSums& a, int p, int) {
        AddToneTerm(a, p, toneTerm[static_cast<size_t>(p)], shadows);
    };
    auto midtoneAdd = [](ToneSums& a, int p, int m) {
        float t = static_cast<float>(1 - std::fabs((p - m) / 255.0));
        if (0.6 * m > p) t = static_cast<float>(static_cast<double>(t) - 0.3);
        if (p > 1.2 * m) t = static_cast<float>(static_cast<double>(t) - 0.4);
        a.M = static_cast<float>(static_cast<double>(a.M) + std::max(t, 0.0f));
    };
    auto shadowMidtoneAdd = [](ToneSums& a, int p, int m) {
        if (p < m) {
            const float t = static_cast<float>(static_cast<double>(p) / m);
            a.M = static_cast<float>(static_cast<double>(a.M) + t);
            a.S = static_cast<float>(static_cast<double>(a.S) - t + 1);
            if (0.35 * m > p) a.S = static_cast<float>(static_cast<double>(a.S) + 0.85);
        } else if (p < 175) {
            const float t = static_cast<float>(static_cast<double>(p - m) / (175 - m));
            a.H = static_cast<float>(static_cast<double>(a.H) + 0.5 * t);
            a.M = static_cast<float>(static_cast<double>(a.M) + 0.5 * (1 - static_cast<double>(t)));
        } else {
            const float t = static_cast<float>((p - 175) / 80.0);
            a.H = static_cast<float>(static_cast<double>(a.H) + t);
            if (p > 210) a.H = static_cast<float>(static_cast<double>(a.H) + 0.75);
        }
    };

    // Every block is summed on its own: pieces of a few block rows by a few block columns (whole
    // groups of four, the side-by-side unit) go on every processor for a large image.
    const int rowsPerPiece = std::max(1, 64 / blocksize);
    const int colsPerPiece = std::min(nCols, 4 * std::max(1, 256 / blocksize));
    const int pieceCols = (nCols + colsPerPiece - 1) / colsPerPiece;
    const int pieces = (nRows + rowsPerPiece - 1) / rowsPerPiece * pieceCols;
    pictor::IEParallelFor(pieces, pictor::IEWorkerCount(pieces, IsLargeMap(w, h)), [&](int piece) {
    const int i0 = piece / pieceCols * rowsPerPiece, i1 = std::min(nRows, i0 + rowsPerPiece);
    const int j0 = piece % pieceCols * colsPerPiece, j1 = std::min(nCols, j0 + colsPerPiece);
    std::vector<ToneSums> rowSums(rowMode ? static_cast<size_t>(nCols) : 0);
    std::vector<int> rowMeans(rowMode ? static_cast<size_t>(nCols) : 0, 127);
    for (int i = i0; i < i1; ++i) {
        const int by1 = i * blocksize, by2 = std::min(h - 1, static_cast<int>(std::min<int64_t>(
                                                                 (int64_t(i) + 1) * blocksize - 1, h - 1)));
        if (rowMode) {
            for (int j = j0; j < j1; ++j)
                rowMeans[static_cast<size_t>(j)] =
                    blockMean(j * blocksize, by1,
                              static_cast<int>(std::min<int64_t>((int64_t(j) + 1) * blocksize - 1, w - 1)), by2);
            if (mode == sm_midtones)
                SumsOfBlockRow(rowSums, rowMeans, *theBMP, by1, by2, blocksize, j0, j1, midtoneAdd);
            else if (mode == sm_shadows_midtones)
                SumsOfBlockRow(rowSums, rowMeans, *theBMP, by1, by2, blocksize, j0, j1, shadowMidtoneAdd);
            else SumsOfBlockRow(rowSums, rowMeans, *theBMP, by1, by2, blocksize, j0, j1, toneAdd);
        }
        for (int j = j0; j < j1; ++j) {
            const int bx1 = j * blocksize, bx2 = static_cast<int>(std::min<int64_t>((int64_t(j) + 1) * blocksize - 1, w - 1));
            const int m = rowMode ? 0 : blockMean(bx1, by1, bx2, by2);
            float S = 0, M = 0, H = 0, V = 0;
            int count = 0;
            auto add = [](float& acc, double v) { acc = static_cast<float>(static_cast<double>(acc) + v); };
            if (rowMode) {
                const ToneSums& a = rowSums[static_cast<size_t>(j)];
                S = a.S;
                M = a.M;
                H = a.H;
                count = (bx2 - bx1 + 1) * (by2 - by1 + 1);
            }
            for (int y = rowMode ? by2 + 1 : by1; y <= by2; ++y) {
                const uint8_t* r = theBMP->ScanLine(y);
                for (int x = bx1; x <= bx2; ++x) {
                    const int p = r[x];
                    ++count;
                    // The shadow and midtone modes are summed above, a block row at a time.
                    switch (mode) {
                    case sm_lum_Variation:
                        add(V, std::sqrt(std::abs(p - m) / 255.0) * p / 255.0);
                        break;
                    default:
                        break;
                    }
                }
            }
            const double n = count > 0 ? count : 1;
            const float Sa = static_cast<float>(S / n), Ma = static_cast<float>(M / n), Ha = static_cast<float>(H / n),
                        Va = static_cast<float>(V / n);
            auto clamp01 = [](double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; };
            double E = 0;
            switch (mode) {
            case sm_shadows: E = clamp01(2.4 * Sa + 0.05 * Ma - 0.35 * Ha); break;
            case sm_hilights: E = clamp01(1.2 * Ha - 0.2 * Ma - 0.6 * Sa); break;
            case sm_midtones: E = clamp01(Ma); break;
            case sm_shadows_midtones: E = clamp01(3.2 * Sa + 0.8 * Ma - 0.3 * Ha); break;
            case sm_lum_Variation: E = clamp01(Va); break;
            case sm_hue_Variation: E = 0; break;
            }
            const int c = static_cast<int>(std::nearbyint(E * 255));
            coeffarray[static_cast<size_t>(j)][static_cast<size_t>(i)] = static_cast<uint8_t>(InvertCoef ? 255 - c : c);
        }
    }
    });
}

void TBEMask::GetMap(bool bMultithreaded, const TBeMaskCoeffArray& coeffarray, TIEBitmap* BMP, int blocksize,
                     float radius, bool bApplyBlur) {
    if (!BMP || blocksize < 1) return;
    const int w = BMP->Width(), h = BMP->Height();
    // Every byte is written below: a plain ie8g bitmap of this size keeps its rows instead of
    // taking fresh ones (only an alpha plane or outside rows make the re-allocation matter).
    if (BMP->PixelFormat() != pictor::ie8g || BMP->HasAlphaChannel() || BMP->IsEncapsulated()) {
        BMP->Allocate(0, 0, pictor::ie8g);
        BMP->Allocate(w, h, pictor::ie8g);
    }
    // A row is its block row's coefficients, each repeated over the block's columns; the other rows
    // of a block row repeat its first.
    ForRowBands(w, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* r = BMP->ScanLine(y);
            if (y > y0 && y % blocksize != 0) {
                std::memcpy(r, BMP->ScanLine(y - 1), static_cast<size_t>(w));
                continue;
            }
            const size_t by = static_cast<size_t>(y / blocksize);
            for (int x = 0; x < w; x += blocksize)
                std::memset(r + x, coeffarray[static_cast<size_t>(x / blocksize)][by],
                            static_cast<size_t>(std::min(blocksize, w - x)));
        }
    });
    if (bApplyBlur) BlurMap(bMultithreaded, BMP, radius);
}

void TBEMask::BlurMap(bool bMultithreaded, TIEBitmap* bitmap, double radius) {
    if (!bitmap || bitmap->IsEmpty()) return;
    const TIEPixelFormat original = bitmap->PixelFormat();
    if (!IsBlurFormat(original)) bitmap->ConvertTo(pictor::ie24RGB);
    fTempFilter->ClearParams();
    fTempFilter->Params()->AddParam("RADIUS", pt_double)->SetValue(Variant(radius), pt_double);
    const int nProc = TIEMultiProc_EX::NumberOfProcessors();
    if (bMultithreaded && nProc > 1) {
        fMaskMTProc->ProcessMessagesWhileInProgress = false;
        const double ov = std::nearbyint(radius);
        const uint32_t overlap = ov > 0 ? (ov < 4.0e9 ? static_cast<uint32_t>(ov) : 4000000000u) : 0u;
        const TIEMultiProc_EX_RunResult res = fMaskMTProc->Run(
            nProc, bitmap, rtl::Rect(0, 0, bitmap->Width() - 1, bitmap->Height() - 1),
            TIEMultiProc_EX_ProcFilterMethod(BlurMapStrip), fTempFilter.get(), overlap, omAddExtraPixels, true);
        // A strip that failed would leave a half-blurred map: let the error surface.
        if (res == RunAbortedWithError && fMaskMTProc->LastError()) std::rethrow_exception(fMaskMTProc->LastError());
    } else {
        BlurMapStrip(nullptr, fTempFilter.get(), bitmap, rtl::Rect(0, 0, bitmap->Width() - 1, bitmap->Height() - 1),
                     pictor::TIEProgressEvent());
    }
    if (bitmap->PixelFormat() != original) bitmap->ConvertTo(original);
}

void TBEMask::GetFromBMPTones(bool bMultiThreaded, TBEMaskSmartMode mode, const TIEBitmap* theBMP, int radius,
                              bool bInvertMAsk) {
    if (!theBMP || theBMP->Width() <= 0 || theBMP->Height() <= 0 || PixelKindOf(theBMP) == PixelKindUnsupported)
        return;
    std::unique_ptr<TIEBitmap> copy;
    if (theBMP->PixelFormat() == pictor::ie24RGB) {
        // The grey levels straight from the source rows: the same bytes as a full copy turned grey,
        // without allocating and filling the 24-bit copy.
        copy = std::make_unique<TIEBitmap>(theBMP->Width(), theBMP->Height(), pictor::ie8g);
        GrayLevelsInto(*theBMP, *copy);
    } else {
        copy = std::make_unique<TIEBitmap>();
        copy->Assign(*theBMP);
        if (copy->PixelFormat() != pictor::ie8g) {
            copy->ConvertTo(pictor::ie24RGB);
            ToGray8(copy.get());
        }
    }
    TBeMaskCoeffArray coefs;
    int blocksize = 1;
    GetMap_Coefs(coefs, blocksize, copy.get(), static_cast<float>(radius), mode, false);
    const float factor = mode == sm_midtones ? 3.1f : mode == sm_shadows_midtones ? 3.4f : 3.2f;
    const float blurRadius = static_cast<float>(static_cast<double>(factor) * blocksize);
    GetMap(bMultiThreaded, coefs, copy.get(), blocksize, blurRadius, true);
    fBitsperpixel = 8;
    fX1 = 0;
    fY1 = 0;
    if (bInvertMAsk) {
        LoadfromBMP(copy.get(), true);
    } else {
        // LoadFrom8bitBMP of the 8-bit map, which here becomes the mask's rows as they are.
        fWidth = copy->Width();
        fHeight = copy->Height();
        fmaskarray.Adopt(std::move(copy));
    }
    fX2 = fX1 + fWidth - 1;
    fY2 = fY1 + fHeight - 1;
}

void TBEMask::CopyBitmap(TIEBitmap* Dest, const TIEBitmap* Source, int amount, bool alignSourcetoMask,
                         bool bInverted) const {
    const uint8_t kind = PixelKindOf(Source);
    if (!Dest || kind == PixelKindUnsupported) return;
    if (Dest->PixelFormat() != Source->PixelFormat()) Dest->ConvertTo(Source->PixelFormat());
    int bpp = 1, last = 0;
    ChannelLayoutOf(bpp, last, kind, false);
    int x1 = std::max(fX1, 0), x2 = std::min(Dest->Width() - 1, fX2);
    int y1 = std::max(fY1, 0), y2 = std::min(Dest->Height() - 1, fY2);
    if (alignSourcetoMask) {
        x2 = x1 + std::min(Source->Width() - 1, x2 - x1);
        y2 = y1 + std::min(Source->Height() - 1, y2 - y1);
    } else {
        // Source is read at (x, y): never past its own edge.
        x2 = std::min(x2, Source->Width() - 1);
        y2 = std::min(y2, Source->Height() - 1);
    }
    for (int y = y1; y <= y2; ++y) {
        const uint8_t* mrow = fmaskarray.Row(static_cast<size_t>(y - fY1));
        uint8_t* d = Dest->ScanLine(y);
        const uint8_t* srow = Source->ScanLine(alignSourcetoMask ? y - fY1 : y);
        for (int x = x1; x <= x2; ++x) {
            int m = mrow[x - fX1];
            if (bInverted) m = 255 - m;
            // An amount outside 0..255 would push the weight past a byte.
            const int64_t wl = static_cast<int64_t>(m) * amount / 255;
            const int w = static_cast<int>(std::clamp<int64_t>(wl, 0, 255));
            uint8_t* dp = d + static_cast<ptrdiff_t>(x) * bpp;
            const uint8_t* sp = srow + static_cast<ptrdiff_t>(alignSourcetoMask ? x - fX1 : x) * bpp;
            if (last == 0) {
                dp[0] = static_cast<uint8_t>((sp[0] * w + dp[0] * (255 - w)) / 255);
            } else {
                MixRGB(dp[0], dp[1], dp[2], sp[0], sp[1], sp[2], dp[0], dp[1], dp[2], w);
            }
        }
    }
}

void TBEMask::CopyCurvedBitmap(TIEBitmap* Dest, const TbeLUT& curve, int amount, bool bInverted) const {
    const uint8_t kind = PixelKindOf(Dest);
    if (kind == PixelKindUnsupported) return;
    int bpp = 1, last = 0;
    ChannelLayoutOf(bpp, last, kind, false);
    const int x1 = std::max(fX1, 0), x2 = std::min(Dest->Width() - 1, fX2);
    const int y1 = std::max(fY1, 0), y2 = std::min(Dest->Height() - 1, fY2);
    if (x1 > x2 || y1 > y2) return;
    // CopyBitmap's weight per mask byte, and per weight the mixed byte of every level d with its
    // curved level: (curve[d] * w + d * (255 - w)) div 255.
    std::array<uint8_t, 256> weightOf{};
    for (int m = 0; m < 256; ++m) {
        const int64_t wl = static_cast<int64_t>(bInverted ? 255 - m : m) * amount / 255;
        weightOf[static_cast<size_t>(m)] = static_cast<uint8_t>(std::clamp<int64_t>(wl, 0, 255));
    }
    std::vector<std::array<uint8_t, 256>> mixed(256);
    std::array<bool, 256> built{};
    auto build = [&](uint8_t w) {
        for (int v = 0; v < 256; ++v)
            mixed[w][static_cast<size_t>(v)] =
                static_cast<uint8_t>((curve[static_cast<size_t>(v)] * w + v * (255 - w)) / 255);
        built[w] = true;
    };
    // A large region is split into bands on every processor, with every table made first; a small
    // one stays on this thread and makes only the tables its weights need.
    const bool large = IsLargeMap(x2 - x1 + 1, y2 - y1 + 1);
    if (large)
        for (int w = 0; w < 256; ++w) build(static_cast<uint8_t>(w));
    // The row loop in one compiled form per case, so the pixel loop tests neither.
    auto blendRows = [&]<bool kColour, bool kLazy>(int b0, int b1) {
        for (int y = y1 + b0; y < y1 + b1; ++y) {
            const uint8_t* m = fmaskarray.Row(static_cast<size_t>(y - fY1)) + (x1 - fX1);
            uint8_t* d = Dest->ScanLine(y) + static_cast<ptrdiff_t>(x1) * bpp;
            for (int i = 0; i <= x2 - x1; ++i, d += bpp) {
                const uint8_t w = weightOf[m[i]];
                if constexpr (kLazy) {
                    if (!built[w]) build(w);
                }
                const uint8_t* table = mixed[w].data();
                if constexpr (kColour) {
                    const uint8_t c0 = table[d[0]], c1 = table[d[1]], c2 = table[d[2]];
                    d[0] = c0;
                    d[1] = c1;
                    d[2] = c2;
                } else {
                    d[0] = table[d[0]];
                }
            }
        }
    };
    ForRowBands(x2 - x1 + 1, y2 - y1 + 1, [&](int b0, int b1) {
        if (large) {
            if (last > 0) blendRows.template operator()<true, false>(b0, b1);
            else blendRows.template operator()<false, false>(b0, b1);
        } else {
            if (last > 0) blendRows.template operator()<true, true>(b0, b1);
            else blendRows.template operator()<false, true>(b0, b1);
        }
    });
}

} // namespace qorvcomps
