// Luminance enhancement. The recursive filters run several lines side by side, each lane with exactly
// the arithmetic of a single line: the row pass eight rows through a transposed tile, the column pass
// four adjacent columns of a row at a time with per-column states (the column code is written once
// over a lane type: one double, or four in a vector).
#include "AutoEnhanceLuminance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "HueSaturation.h"
#include "IEColorConv.h"
#include "IEMath.h"
#include "IERowKernel.h"
#include "PictorProc.h"
#include "platform/pictor/IEParallel.h"

namespace pictor {

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));
constexpr int kLanes = 4;     // adjacent columns of the column pass
constexpr int kTileRows = 8;  // rows of the row pass side by side

// The lane helpers: the same kernel code for one double or four.
inline void Splat(double& v, double x) { v = x; }
inline void Splat(v4d& v, double x) { v = v4d{x, x, x, x}; }
inline void Load(double& v, const float* p) { v = *p; }
inline void Load(v4d& v, const float* p) {
    v4f f;
    std::memcpy(&f, p, sizeof f);
    v = __builtin_convertvector(f, v4d);
}
inline void Store(const double& v, float* p) { *p = static_cast<float>(v); }
inline void Store(const v4d& v, float* p) {
    const v4f f = __builtin_convertvector(v, v4f);
    std::memcpy(p, &f, sizeof f);
}
// The coefficients as lanes.
template <typename V>
struct TLaneCoef {
    V a1, a2, a3, aa1, aa2, aa3, B, B2, M[9], causalGain, anticausalGain, invB;
    explicit TLaneCoef(const TISCommonData& d) {
        Splat(a1, d.a1);
        Splat(a2, d.a2);
        Splat(a3, d.a3);
        Splat(aa1, d.aa1);
        Splat(aa2, d.aa2);
        Splat(aa3, d.aa3);
        Splat(B, d.B);
        Splat(B2, d.B * d.B);
        for (int i = 0; i < 9; ++i) Splat(M[i], d.M[i]);
        Splat(causalGain, 1 / (1 - (d.a1 + d.a2 + d.a3)));
        Splat(anticausalGain, 1 / (1 - (d.aa1 + d.aa2 + d.aa3)));
        Splat(invB, 1 / d.B);
    }
};

// Y / 255 of n pixels.
IE_ROW_KERNEL void LumaRow(const TRGB* px, float* out, int n) {
    for (int x = 0; x < n; ++x) {
        int Y, Cb, Cr;
        IERGB2YCbCr(px[x], Y, Cb, Cr);
        out[x] = static_cast<float>(Y * 0.00392156862745098);
    }
}

void RowProgress(TISCommonData& d, int r, int H) {
    TProgressRec& p = d.Progress;
    if (p.fOnProgress.Assigned())
        p.fOnProgress(p.Sender, p.tot + IETrunc(static_cast<double>(r) / (H - 1) * p.per1 * 100));
}
void StepDone(TISCommonData& d) { d.Progress.tot += IETrunc(d.Progress.per1 * 100); }

// fn(r0, r1) over bands of the map's rows, on every processor for a large map; each row's progress
// on the caller's thread, in order.
template <typename Fn>
void RowBands(TISCommonData& d, int W, int H, int bandRows, Fn&& fn) {
    IEParallelBands(0, H, bandRows, int64_t(W) * H, fn, [&](int r) { RowProgress(d, r, H); });
}

// RowBands over the rows of `map`, which fn writes, returning the sum of the map's values in row
// order, one after the other in double, as a single loop over the finished map makes it: each row
// is added on the caller's thread once its band is done, while later bands are still worked.
template <typename Fn>
double RowBandsSummed(TISCommonData& d, const TISMap& map, int bandRows, Fn&& fn) {
    double sum = 0;
    const int W = map.Width, H = map.Height;
    IEParallelBands(0, H, bandRows, int64_t(W) * H, fn, [&](int r) {
        const float* v = map.Row(r);
        for (int x = 0; x < W; ++x) sum += v[x];
        RowProgress(d, r, H);
    });
    return sum;
}

// Rows side by side in a transposed tile: sample j of row l at tile[j * kTileRows + l], blurred in
// place, each four rows in one vector with their own states (double, as for a single row).
[[gnu::always_inline]] inline void GaussRowTile(const TLaneCoef<v4d>& k, float* tile, int n) {
    constexpr int L = kTileRows, G = kTileRows / 4;
    v4d x, h, last[G], y1[G], y2[G], y3[G];
    for (int g = 0; g < G; ++g) {
        Load(last[g], tile + static_cast<ptrdiff_t>(n - 1) * L + 4 * g); // before the causal pass writes it
        Load(x, tile + 4 * g);
        y1[g] = x / k.B;
        y2[g] = y1[g];
        y3[g] = y1[g];
    }
    for (int j = 0; j < n; ++j) {
        float* t = tile + static_cast<ptrdiff_t>(j) * L;
        for (int g = 0; g < G; ++g) {
            Load(x, t + 4 * g);
            h = ((x + k.a1 * y1[g]) + k.a2 * y2[g]) + k.a3 * y3[g];
            Store(h, t + 4 * g);
            y3[g] = y2[g];
            y2[g] = y1[g];
            y1[g] = h;
        }
    }
    // The anticausal states reuse y1..y3 as z1..z3.
    float* end = tile + static_cast<ptrdiff_t>(n - 1) * L;
    for (int g = 0; g < G; ++g) {
        const v4d u = last[g] * k.causalGain;
        const v4d v = u * k.anticausalGain;
        const v4d e1 = y1[g] - u, e2 = y2[g] - u, e3 = y3[g] - u;
        y1[g] = k.B2 * (((k.M[0] * e1 + k.M[1] * e2) + k.M[2] * e3) + v);
        y2[g] = k.B2 * (((k.M[3] * e1 + k.M[4] * e2) + k.M[5] * e3) + v);
        y3[g] = k.B2 * (((k.M[6] * e1 + k.M[7] * e2) + k.M[8] * e3) + v);
        Store(y1[g], end + 4 * g);
    }
    for (int j = n - 2; j >= 0; --j) {
        float* t = tile + static_cast<ptrdiff_t>(j) * L;
        for (int g = 0; g < G; ++g) {
            Load(x, t + 4 * g);
            h = ((k.B2 * x + k.aa1 * y1[g]) + k.aa2 * y2[g]) + k.aa3 * y3[g];
            Store(h, t + 4 * g);
            y3[g] = y2[g];
            y2[g] = y1[g];
            y1[g] = h;
        }
    }
}

// Rows r .. r + rows - 1 (at most kTileRows) of map blurred into out through tile, whose unused rows
// are zeros; also built for AVX2, where a vector of four doubles is one instruction (the same
// operations lane by lane, so the same bits).
IE_ROW_KERNEL [[gnu::flatten]] void GaussRowBlock(const TLaneCoef<v4d>& k, const TISMap& map, TISMap& out, int r,
                                                  int rows, float* tile) {
    const int W = map.Width;
    for (int l = 0; l < kTileRows; ++l) {
        const float* in = l < rows ? map.Row(r + l) : nullptr;
        for (int j = 0; j < W; ++j) tile[static_cast<size_t>(j) * kTileRows + l] = in ? in[j] : 0.0f;
    }
    GaussRowTile(k, tile, W);
    for (int l = 0; l < rows; ++l) {
        float* dst = out.Row(r + l);
        for (int j = 0; j < W; ++j) dst[j] = tile[static_cast<size_t>(j) * kTileRows + l];
    }
}

// Columns j .. j + lanes - 1 of the states: each a float array of the map's width.
struct TColumnStates {
    std::vector<float> y1, y2, y3, u;
    explicit TColumnStates(int W) : y1(static_cast<size_t>(W)), y2(y1.size()), y3(y1.size()), u(y1.size()) {}
};

template <typename V>
void ColumnsStart(const TLaneCoef<V>& k, const float* first, const float* last, TColumnStates& s, int j) {
    V x, t;
    Load(x, first + j);
    t = x * k.invB;
    Store(t, &s.y1[j]);
    Store(t, &s.y2[j]);
    Store(t, &s.y3[j]);
    Load(x, last + j);
    Store(x * k.causalGain, &s.u[j]);
}

template <typename V>
void ColumnsCausalRow(const TLaneCoef<V>& k, const float* in, float* out, TColumnStates& s, int j) {
    V x, y1, y2, y3;
    Load(x, in + j);
    Load(y1, &s.y1[j]);
    Load(y2, &s.y2[j]);
    Load(y3, &s.y3[j]);
    const V h = ((x + k.a1 * y1) + k.a2 * y2) + k.a3 * y3;
    Store(h, out + j);
    Store(y2, &s.y3[j]); // the states are singles: widened and stored back unchanged
    Store(y1, &s.y2[j]);
    Store(h, &s.y1[j]);
}

template <typename V>
void ColumnsLastRow(const TLaneCoef<V>& k, float* out, TColumnStates& s, int j) {
    V u, y1, y2, y3;
    Load(u, &s.u[j]);
    Load(y1, &s.y1[j]);
    Load(y2, &s.y2[j]);
    Load(y3, &s.y3[j]);
    const V v = u * k.anticausalGain;
    const V e1 = y1 - u, e2 = y2 - u, e3 = y3 - u;
    const V z1 = k.B2 * (((k.M[0] * e1 + k.M[1] * e2) + k.M[2] * e3) + v);
    const V z2 = k.B2 * (((k.M[3] * e1 + k.M[4] * e2) + k.M[5] * e3) + v);
    const V z3 = k.B2 * (((k.M[6] * e1 + k.M[7] * e2) + k.M[8] * e3) + v);
    Store(z1, out + j);
    Store(z1, &s.y1[j]);
    Store(z2, &s.y2[j]);
    Store(z3, &s.y3[j]);
}

template <typename V>
void ColumnsAnticausalRow(const TLaneCoef<V>& k, const V& offset, float* out, TColumnStates& s, int j) {
    V x, z1, z2, z3;
    Load(x, out + j);
    Load(z1, &s.y1[j]);
    Load(z2, &s.y2[j]);
    Load(z3, &s.y3[j]);
    const V t = ((k.B2 * x + k.aa1 * z1) + k.aa2 * z2) + k.aa3 * z3;
    Store(t + offset, out + j);
    Store(z2, &s.y3[j]);
    Store(z1, &s.y2[j]);
    Store(t, &s.y1[j]);
}

// fn(coefficients, column) over columns x0 .. x1 - 1: groups of four adjacent columns, then one
// at a time.
template <typename Fn>
void ForColumns(const TLaneCoef<v4d>& wide, const TLaneCoef<double>& narrow, int x0, int x1, Fn&& fn) {
    int j = x0;
    for (; j + kLanes <= x1; j += kLanes) fn(wide, j);
    for (; j < x1; ++j) fn(narrow, j);
}

void ComputeOffset(TISCommonData& d, double sum, int W, int H) {
    d.offset = sum * 0.5 / static_cast<double>(int64_t(W - 1) * int64_t(H - 1));
}

// An output map of the input's size; the input itself when they are one map.
void FitMap(TISMap& out, int W, int H) {
    if (out.Width != W || out.Height != H || !out.Values) out = TISMap(W, H);
}

} // namespace

TISImage::TISImage(const TIEBitmap& image, int left, int bottom) : bitmap(image), padLeft(left), padBottom(bottom) {}

TISMap::TISMap(int width, int height)
    : Width(width), Height(height),
      Values(IETakePlane<float>(static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height)))) {}

TISMap ISMakeLuminanceBitmap(TISCommonData& data, const TISImage& image) {
    const int W = image.Width(), H = image.Height(), left = image.padLeft;
    TISMap map(W, H);
    const double sum = RowBandsSummed(data, map, 64, [&](int r0, int r1) {
        for (int y = r0; y < r1; ++y) {
            const TRGB* px = image.PictureRow(y);
            float* out = map.Row(y);
            std::fill(out, out + (px ? left : W), 0.0f);
            if (px) LumaRow(px, out + left, W - left);
        }
    });
    ComputeOffset(data, sum, W, H);
    StepDone(data);
    return map;
}

void ISYvVfilterCoef(TISCommonData& data, double sigma) {
    const double q = sigma < 3.556 ? sigma * 0.5784 + sigma * 0.0561 * sigma - 0.2568 : (sigma - 3.556) * 0.9804 + 2.5091;
    const double q2 = q * q;
    const double S = (q + 1.1668) * (q * 2.21566 + q2 + 3.2037296485000004);
    const double a1 = q * (q * 6.76492 + q2 * 3 + 5.788961736500001) / S;
    const double a2 = -q2 * (q * 3 + 3.38246) / S;
    const double a3 = q2 * q / S;
    data.a3 = a3;
    data.a2 = a2;
    data.a1 = a1;
    data.B = 3.7381117538698008 / S; // its own formula, not 1 - a1 - a2 - a3
    data.aa1 = a1;
    data.aa2 = a2;
    data.aa3 = a3;
}

void ISTriggsM(TISCommonData& data) {
    const double a1 = data.a1, a2 = data.a2, a3 = data.a3;
    const double D = 1 / ((a1 - a2 + a3 + 1) * (1 - (a1 + a2 + a3)) * (a2 + (a1 - a3) * a3 + 1));
    double* M = data.M;
    M[0] = D * (-a3 * a1 - a3 * a3 - a2 + 1);
    M[1] = D * (a3 + a1) * (a2 + a3 * a1);
    M[2] = D * a3 * (a1 + a3 * a2);
    M[3] = D * (a1 + a3 * a2);
    M[4] = -D * (a2 - 1) * (a2 + a3 * a1);
    M[5] = -D * a3 * (a3 * a1 + a3 * a3 + a2 - 1);
    M[6] = D * (a3 * a1 + a2 + a1 * a1 - a2 * a2);
    M[7] = D * (a1 * a2 + a3 * a2 * a2 - a1 * a3 * a3 - a3 * a3 * a3 - a3 * a2 + a3);
    M[8] = D * a3 * (a1 + a3 * a2);
}

void ISGaussX(TISCommonData& data, const TISMap& map, TISMap& out) {
    const int W = map.Width, H = map.Height;
    FitMap(out, W, H);
    if (W <= 0) return;
    const TLaneCoef<v4d> k(data);
    // Blocks of rows through a transposed tile. Bands of whole blocks, each with its own tile.
    RowBands(data, W, H, 8 * kTileRows, [&](int b0, int b1) {
        std::vector<float> tile(static_cast<size_t>(W) * kTileRows);
        for (int r = b0; r < b1; r += kTileRows) GaussRowBlock(k, map, out, r, std::min(kTileRows, b1 - r), tile.data());
    });
    StepDone(data);
}

void ISGaussY(TISCommonData& data, const TISMap& map, TISMap& out) {
    const int W = map.Width, H = map.Height;
    FitMap(out, W, H);
    if (W <= 0 || H <= 0) return;
    const TLaneCoef<v4d> wide(data);
    const TLaneCoef<double> narrow(data);
    v4d wideOffset;
    Splat(wideOffset, data.offset);
    const double offset = data.offset;
    // Strips of whole lane groups: columns are independent, so each strip runs down and back up
    // on its own thread with its own states (both passes of a column stay on one thread).
    const int groups = (W + kLanes - 1) / kLanes;
    const int64_t pixels = int64_t(W) * H;
    const int workers = IEWorkersFor(groups, pixels);
    const int stripGroups = std::max(1, (groups + 4 * workers - 1) / (4 * workers));
    const int strips = (groups + stripGroups - 1) / stripGroups;
    IEParallelFor(strips, workers, [&](int strip) {
        const int x0 = strip * stripGroups * kLanes, x1 = std::min(W, x0 + stripGroups * kLanes);
        TColumnStates s(W);
        auto columns = [&](auto&& fn) { ForColumns(wide, narrow, x0, x1, fn); };
        columns([&](const auto& k, int j) { ColumnsStart(k, map.Row(0), map.Row(H - 1), s, j); });
        for (int r = 0; r < H; ++r) {
            const float* in = map.Row(r);
            float* dst = out.Row(r);
            columns([&](const auto& k, int j) { ColumnsCausalRow(k, in, dst, s, j); });
        }
        float* last = out.Row(H - 1);
        columns([&](const auto& k, int j) { ColumnsLastRow(k, last, s, j); });
        for (int r = H - 2; r >= 0; --r) {
            float* dst = out.Row(r);
            int j = x0;
            for (; j + kLanes <= x1; j += kLanes) ColumnsAnticausalRow(wide, wideOffset, dst, s, j);
            for (; j < x1; ++j) ColumnsAnticausalRow(narrow, offset, dst, s, j);
        }
    });
    // The two steps' progress, as a row-by-row pass reports it.
    for (int r = 0; r < H; ++r) RowProgress(data, r, H);
    StepDone(data);
    for (int r = H - 2; r >= 0; --r) RowProgress(data, H - 1 - r, H);
    StepDone(data);
}

void ISNRprocess(TISCommonData& data, const TISMap& p, const TISMap& q, TISMap& out) {
    const int W = p.Width, H = p.Height;
    FitMap(out, W, H);
    const double sum = RowBandsSummed(data, out, 64, [&](int r0, int r1) {
        for (int y = r0; y < r1; ++y) {
            const float* pr = p.Row(y);
            const float* qr = q.Row(y);
            float* o = out.Row(y);
            for (int x = 0; x < W; ++x) {
                const double pv = pr[x], qv = qr[x];
                o[x] = pv + qv > 0 ? static_cast<float>((qv + 1) * pv / (pv + qv)) : 0.0f;
            }
        }
    });
    ComputeOffset(data, sum, W, H);
    StepDone(data);
}

void ISBuildLUT(double gamma, uint8_t* table, int top) {
    const double e = 1 / gamma;
    for (int i = 0; i <= top; ++i)
        table[i] = static_cast<uint8_t>(blimit(IERound(power(static_cast<double>(i) / top, e) * top)));
}

std::unique_ptr<TIEBitmap> ISRestoreChrominance(TISCommonData& data, double gamma1, double gamma2,
                                                const TISImage& image, const TISMap& L, const TISMap& N) {
    uint8_t A[256], G[256];
    ISBuildLUT(gamma1, A, 255);
    A[0] = 1;
    ISBuildLUT(gamma2, G, 255);
    const int W = image.Width(), H = image.Height();
    auto out = std::make_unique<TIEBitmap>();
    out->AllocateForOverwrite(W, H, ie24RGB); // every pixel written below
    const int left = image.padLeft;
    RowBands(data, W, H, 64, [&](int r0, int r1) {
        for (int y = r0; y < r1; ++y) {
            const TRGB* px = image.PictureRow(y);
            const uint8_t* src = reinterpret_cast<const uint8_t*>(px);
            uint8_t* dst = out->ScanLine(y);
            const float* l = L.Row(y);
            const float* n = N.Row(y);
            for (int x = 0; x < W; ++x) {
                const int yv = A[ilimit(IETrunc(l[x] * 255.0), 0, 255)];
                const double ratio = n[x] * 255.0 / yv;
                if (px && x >= left) {
                    const uint8_t* s = src + (x - left) * 3;
                    for (int c = 0; c < 3; ++c) dst[x * 3 + c] = G[blimit(IETrunc(A[s[c]] * ratio))];
                } else { // the black border
                    dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = G[blimit(IETrunc(A[0] * ratio))];
                }
            }
        }
    });
    StepDone(data);
    return out;
}

void IELuminanceEnhancement(TIEBitmap& bitmap, double Gamma, int Saturation, const TIEProgressEvent& OnProgress,
                            TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    if (!(Gamma > 0) || !std::isfinite(Gamma)) return;
    // The alpha channel stays aside and goes back on every path.
    struct AlphaGuard {
        TIEBitmap& bitmap;
        std::unique_ptr<TIEBitmap> alpha;
        ~AlphaGuard() { bitmap.ReplaceAlphaChannel(std::move(alpha)); }
    } guard{bitmap, bitmap.DetachAlphaChannel()};

    // The picture with a black border of 8 columns on the left and 8 rows at the bottom (the
    // background 0.5 truncated). The border is not stored, and the image is written only at the end.
    const int W = bitmap.Width(), H = bitmap.Height();
    const TISImage enlarged(bitmap, 8, 8);

    TISCommonData data;
    data.Progress.fOnProgress = OnProgress;
    data.Progress.Sender = Sender;
    data.Progress.val = 0;
    data.Progress.tot = 0;
    data.Progress.per1 = 0.09;

    // Each pass blurs into one map and adapts there: three maps in all.
    TISMap L = ISMakeLuminanceBitmap(data, enlarged);
    TISMap N1(L.Width, L.Height);
    ISYvVfilterCoef(data, 3);
    ISTriggsM(data);
    ISGaussX(data, L, N1);
    ISGaussY(data, N1, N1);
    ISNRprocess(data, L, N1, N1);
    TISMap N2(L.Width, L.Height);
    ISYvVfilterCoef(data, 1.5);
    ISTriggsM(data);
    ISGaussX(data, N1, N2);
    ISGaussY(data, N2, N2);
    ISNRprocess(data, N1, N2, N2);
    N1 = TISMap();
    std::unique_ptr<TIEBitmap> out = ISRestoreChrominance(data, 2.2, Gamma, enlarged, L, N2);
    L = TISMap();
    N2 = TISMap();
    // The amount as it is: 100 keeps the saturation.
    IEAdjustSaturation(*out, Saturation, data.Progress);

    // The picture's own pixels: the enlarged bitmap's right part of the top rows.
    const size_t rowBytes = static_cast<size_t>(W) * 3;
    IEParallelRows(0, H, int64_t(W) * H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) std::memcpy(bitmap.ScanLine(y), out->ScanLine(y) + 8 * 3, rowBytes);
    });
}

void TPictorProc::AutoImageEnhance3(double Gamma, int Saturation) {
    IERunProcessing(*this, opAutoImageEnhance3, [&](TIEBitmap& bmp, TIERect) {
        IELuminanceEnhancement(bmp, Gamma, Saturation, OnProgress, this);
    });
}

} // namespace pictor
