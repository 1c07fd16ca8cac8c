// Multi-scale retinex. Memory: the input planes are the image bytes + 1 (or Y + 1), so they are read
// from the image (or one byte plane of Y), which is not written until the end; each channel is blurred
// into one reused plane; only the accumulators are kept. The recursive blur runs several lines side by
// side (adjacent columns directly, rows through a transposed tile), each lane with its own unchanged
// arithmetic, so the result is that of one line at a time. On large images the blocks of lines and the
// rows of the per-pixel steps run on several threads; each item is computed exactly as on one thread,
// and the one sum over all values (CalcMeanVar) stays serial, in index order.
#include "AutoEnhanceRetinex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "IEColorConv.h"
#include "IEMath.h"
#include "IERowKernel.h"
#include "PictorProc.h"
#include "platform/pictor/IEParallel.h"

namespace pictor {

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));

// Lines filtered side by side by the wide kernel, and by the narrow one (also the tails, padded).
constexpr int kWideGroups = 6;
constexpr int kWideLanes = 4 * kWideGroups;
constexpr int kNarrowLanes = 4;

// From this many pixels on, the work is spread over threads; the adapters' 400-pixel preview copy
// stays on the caller's thread, where starting threads would cost more than they save.
constexpr size_t kThreadedPixels = size_t{1} << 18;

void Report(const TIEProgressEvent& ev, TObject* sender, int percent) {
    if (ev.Assigned()) ev(sender, percent);
}

// Index of causal step k into a line of n samples mirrored at both ends: n - 1 .. 0, 0 .. n - 1,
// n - 1 .. 0.
inline int MirrorIndex(int k, int n) { return k < n ? n - 1 - k : k < 2 * n ? k - n : 3 * n - 1 - k; }

// 4 * G lines of n samples side by side: line l, sample i at in[i * inStep + l], output likewise
// (out may be in). work holds 2n * 4G singles: the causal values of the last two thirds.
template <int G>
[[gnu::always_inline]] inline void GaussLanesBody(const float* in, ptrdiff_t inStep, float* out, ptrdiff_t outStep,
                                                  int n, float* work, const TRetinexCoef& coef) {
    constexpr int L = 4 * G;
    const double Bs = coef.B, c1 = coef.b1, c2 = coef.b2, c3 = coef.b3;
    const v4d B = {Bs, Bs, Bs, Bs}, b1 = {c1, c1, c1, c1}, b2 = {c2, c2, c2, c2}, b3 = {c3, c3, c3, c3};
    v4f s1[G] = {}, s2[G] = {}, s3[G] = {}; // the last three stored values (w, then y)
    v4f xf;
    v4d x, r;
    // One step of group g from the input at src; `done` earlier steps give that many terms
    // (at most three), summed in this order and stored as single.
    auto advance = [&](int done, const float* src, int g) {
        std::memcpy(&xf, src, sizeof xf);
        x = __builtin_convertvector(xf, v4d);
        if (done >= 3)
            r = ((B * x + b1 * __builtin_convertvector(s1[g], v4d)) + b2 * __builtin_convertvector(s2[g], v4d)) +
                b3 * __builtin_convertvector(s3[g], v4d);
        else if (done == 2)
            r = (B * x + b1 * __builtin_convertvector(s1[g], v4d)) + b2 * __builtin_convertvector(s2[g], v4d);
        else if (done == 1)
            r = B * x + b1 * __builtin_convertvector(s1[g], v4d);
        else
            r = B * x;
        s3[g] = s2[g];
        s2[g] = s1[g];
        s1[g] = __builtin_convertvector(r, v4f);
    };
    const int total = 3 * n;
    // Causal pass, zero state: the first three steps have fewer terms.
    for (int k = 0; k < total; ++k) {
        const float* src = in + static_cast<ptrdiff_t>(MirrorIndex(k, n)) * inStep;
        float* keep = k >= n ? work + static_cast<ptrdiff_t>(k - n) * L : nullptr;
        for (int g = 0; g < G; ++g) {
            advance(k, src + 4 * g, g);
            if (keep) std::memcpy(keep + 4 * g, &s1[g], sizeof xf);
        }
    }
    // Anticausal pass from the end, zero state beyond it, down to the first sample of the middle third.
    for (int k = total - 1; k >= n; --k) {
        const int steps = total - 1 - k; // 0, 1, 2: fewer terms
        const float* w = work + static_cast<ptrdiff_t>(k - n) * L;
        float* dst = k < 2 * n ? out + static_cast<ptrdiff_t>(k - n) * outStep : nullptr;
        for (int g = 0; g < G; ++g) {
            advance(steps, w + 4 * g, g);
            if (dst) std::memcpy(dst + 4 * g, &s1[g], sizeof xf);
        }
    }
}

// The two widths, each also built for AVX2, where a vector of four doubles is one instruction: the
// same operations lane by lane, so the same bits.
IE_ROW_KERNEL [[gnu::flatten]] void GaussWide(const float* in, ptrdiff_t inStep, float* out, ptrdiff_t outStep,
                                              int n, float* work, const TRetinexCoef& coef) {
    GaussLanesBody<kWideGroups>(in, inStep, out, outStep, n, work, coef);
}
IE_ROW_KERNEL [[gnu::flatten]] void GaussNarrow(const float* in, ptrdiff_t inStep, float* out, ptrdiff_t outStep,
                                                int n, float* work, const TRetinexCoef& coef) {
    GaussLanesBody<1>(in, inStep, out, outStep, n, work, coef);
}
template <int G>
void GaussLanes(const float* in, ptrdiff_t inStep, float* out, ptrdiff_t outStep, int n, float* work,
                const TRetinexCoef& coef) {
    static_assert(G == kWideGroups || G == 1);
    if constexpr (G == kWideGroups) GaussWide(in, inStep, out, outStep, n, work, coef);
    else GaussNarrow(in, inStep, out, outStep, n, work, coef);
}

// Line buffers of one thread's blocks of lines. Every sample is written before it is read (the tile
// by the gather, padding lanes included; work by the causal pass), so they are not cleared.
struct TBlurBuffers {
    std::unique_ptr<float[]> tile, work;
    TBlurBuffers(int W, int H) {
        const size_t longest = static_cast<size_t>(std::max(W, H));
        tile = std::make_unique_for_overwrite<float[]>(
            std::max(static_cast<size_t>(W) * kWideLanes, static_cast<size_t>(H) * kNarrowLanes));
        work = std::make_unique_for_overwrite<float[]>(2 * longest * kWideLanes);
    }
};

// Line buffers handed to whichever thread runs a block: no more are made than threads run at once,
// and they are kept for every pass and scale of the call.
class TBlurBufferPool {
public:
    TBlurBufferPool(int W, int H) : W_(W), H_(H) {}

    // Runs fn(buffers) with buffers no other thread uses meanwhile.
    template <typename Fn>
    void With(Fn&& fn) {
        std::unique_ptr<TBlurBuffers> buf = Take();
        try {
            fn(*buf);
        } catch (...) {
            Give(std::move(buf));
            throw;
        }
        Give(std::move(buf));
    }

private:
    std::unique_ptr<TBlurBuffers> Take() {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!free_.empty()) {
                std::unique_ptr<TBlurBuffers> b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        return std::make_unique<TBlurBuffers>(W_, H_);
    }
    void Give(std::unique_ptr<TBlurBuffers> b) {
        std::lock_guard<std::mutex> g(lock_);
        free_.push_back(std::move(b));
    }

    int W_, H_;
    std::mutex lock_;
    std::vector<std::unique_ptr<TBlurBuffers>> free_;
};

// Threads for `count` independent items of an image of `pixels` pixels.
inline int Workers(int count, size_t pixels) { return IEWorkerCount(count, pixels >= kThreadedPixels); }

// fn(y) for every row y of an image of W x H pixels, rows spread over threads on a large image.
template <typename Fn>
void ForEachRow(int W, int H, Fn&& fn) {
    IEParallelFor(H, Workers(H, static_cast<size_t>(W) * static_cast<size_t>(H)), fn);
}

// A source plane: element i of row y at Row(y)[i * step]. Bytes are input values, standing for the
// plane values value + 1; singles are the plane values themselves.
template <typename T>
struct TSource {
    const T* base;
    ptrdiff_t pitch; // elements from one row to the next
    int step;
    const T* Row(int y) const { return base + y * pitch; }
    static float Value(T v) {
        if constexpr (std::is_same_v<T, uint8_t>) return static_cast<float>(v + 1);
        else return v;
    }
};

// Rows r0 .. r0 + rows - 1 (at most 4G) of the source into the target rows, through a transposed
// tile whose unused lanes hold zeros.
template <int G, typename T>
void RowBlock(const TSource<T>& src, float* target, int W, int r0, int rows, const TRetinexCoef& coef,
              TBlurBuffers& buf) {
    constexpr int L = 4 * G;
    float* tile = buf.tile.get();
    for (int l = 0; l < L; ++l) {
        const T* in = l < rows ? src.Row(r0 + l) : nullptr;
        for (int i = 0; i < W; ++i)
            tile[static_cast<size_t>(i) * L + l] = in ? TSource<T>::Value(in[static_cast<ptrdiff_t>(i) * src.step]) : 0.0f;
    }
    GaussLanes<G>(tile, L, tile, L, W, buf.work.get(), coef);
    for (int l = 0; l < rows; ++l) {
        float* t = target + static_cast<size_t>(r0 + l) * W;
        for (int i = 0; i < W; ++i) t[i] = tile[static_cast<size_t>(i) * L + l];
    }
}

// Rows in blocks: wide blocks of kWideLanes rows, then narrow ones of up to kNarrowLanes. Blocks
// write disjoint rows of target, so they run on any thread in any order.
template <typename T>
void RowPass(const TSource<T>& src, float* target, int W, int H, const TRetinexCoef& coef, TBlurBufferPool& pool) {
    const int wide = H / kWideLanes;
    const int rest = H - wide * kWideLanes;
    const int blocks = wide + (rest + kNarrowLanes - 1) / kNarrowLanes;
    const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    IEParallelFor(blocks, Workers(blocks, pixels), [&](int b) {
        pool.With([&](TBlurBuffers& buf) {
            if (b < wide) {
                RowBlock<kWideGroups>(src, target, W, b * kWideLanes, kWideLanes, coef, buf);
            } else {
                const int r = wide * kWideLanes + (b - wide) * kNarrowLanes;
                RowBlock<1>(src, target, W, r, std::min(kNarrowLanes, H - r), coef, buf);
            }
        });
    });
}

// The last W % kNarrowLanes columns of plane in place, through a tile padded with zero lanes.
void ColumnTail(float* plane, int W, int H, int x, const TRetinexCoef& coef, TBlurBuffers& buf) {
    const int cols = W - x;
    float* tile = buf.tile.get();
    for (int i = 0; i < H; ++i)
        for (int l = 0; l < kNarrowLanes; ++l)
            tile[static_cast<size_t>(i) * kNarrowLanes + l] = l < cols ? plane[static_cast<size_t>(i) * W + x + l] : 0.0f;
    GaussLanes<1>(tile, kNarrowLanes, tile, kNarrowLanes, H, buf.work.get(), coef);
    for (int i = 0; i < H; ++i)
        for (int l = 0; l < cols; ++l)
            plane[static_cast<size_t>(i) * W + x + l] = tile[static_cast<size_t>(i) * kNarrowLanes + l];
}

// Columns of plane in place: blocks of adjacent columns directly (wide, then narrow), the last few
// through a padded tile. Blocks own disjoint columns, so they run on any thread in any order.
void ColumnPass(float* plane, int W, int H, const TRetinexCoef& coef, TBlurBufferPool& pool) {
    const int wide = W / kWideLanes;
    const int narrow = (W - wide * kWideLanes) / kNarrowLanes;
    const int tailX = wide * kWideLanes + narrow * kNarrowLanes;
    const int blocks = wide + narrow + (tailX < W ? 1 : 0);
    const size_t pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    IEParallelFor(blocks, Workers(blocks, pixels), [&](int b) {
        pool.With([&](TBlurBuffers& buf) {
            if (b < wide) {
                float* p = plane + b * kWideLanes;
                GaussLanes<kWideGroups>(p, W, p, W, H, buf.work.get(), coef);
            } else if (b < wide + narrow) {
                float* p = plane + wide * kWideLanes + (b - wide) * kNarrowLanes;
                GaussLanes<1>(p, W, p, W, H, buf.work.get(), coef);
            } else {
                ColumnTail(plane, W, H, tailX, coef, buf);
            }
        });
    });
}

// The two-dimensional blur: rows of the source into target, then target's columns in place.
template <typename T>
void Blur(const TSource<T>& src, float* target, int W, int H, const TRetinexCoef& coef, TBlurBufferPool& pool) {
    RowPass(src, target, W, H, coef, pool);
    ColumnPass(target, W, H, coef, pool);
}

// The luma of a row's pixels.
IE_ROW_KERNEL void LumaRow(const TRGB* row, uint8_t* out, int W) {
    for (int x = 0; x < W; ++x) {
        int Y, Cb, Cr;
        IERGB2YCbCr(row[x], Y, Cb, Cr);
        out[x] = static_cast<uint8_t>(Y);
    }
}

// The luma rows' last step: each pixel's luma from its accumulator, its chroma kept.
IE_ROW_KERNEL void StretchLumaRow(TRGB* row, const float* acc, int W, double lo, double rg) {
    for (int x = 0; x < W; ++x) {
        int Y, Cb, Cr;
        IERGB2YCbCr(row[x], Y, Cb, Cr);
        IEYCbCr2RGB(row[x], IETruncToByte((acc[x] - lo) * 255 / rg), Cb, Cr);
    }
}

// The colour rows' last step: byte c of pixel x from accumulator c.
IE_ROW_KERNEL void StretchColourRow(const float* acc0, const float* acc1, const float* acc2, uint8_t* bytes, int W,
                                    double lo, double rg) {
    for (int x = 0; x < W; ++x) {
        bytes[x * 3] = static_cast<uint8_t>(IETruncToByte((acc0[x] - lo) * 255 / rg));
        bytes[x * 3 + 1] = static_cast<uint8_t>(IETruncToByte((acc1[x] - lo) * 255 / rg));
        bytes[x * 3 + 2] = static_cast<uint8_t>(IETruncToByte((acc2[x] - lo) * 255 / rg));
    }
}

} // namespace

TIEPlane<float> MRSCR(const TIEBitmap& bitmap, const std::vector<float>& scales, int ScaleCount, bool Luminance,
                      const TIEProgressEvent& OnProgress, TObject* Sender) {
    return MRSCR(bitmap, scales, ScaleCount, Luminance, OnProgress, Sender, nullptr);
}

TIEPlane<float> MRSCR(const TIEBitmap& bitmap, const std::vector<float>& scales, int ScaleCount, bool Luminance,
                      const TIEProgressEvent& OnProgress, TObject* Sender, TMeanVarSums* lumaSums) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty() || ScaleCount < 1 ||
        scales.size() < static_cast<size_t>(ScaleCount))
        return nullptr;
    const int W = bitmap.Width(), H = bitmap.Height();
    const size_t N = static_cast<size_t>(W) * static_cast<size_t>(H);
    const int channels = Luminance ? 1 : 3;
    // Written in full by the first scale (from 0) and by the row pass, so not cleared first.
    TIEPlane<float> accumulators = IETakePlane<float>(N * static_cast<size_t>(channels));
    TIEPlane<float> blurred = IETakePlane<float>(N);
    // Written in full by the conversion, so not cleared first.
    TIEPlane<uint8_t> luma = IETakePlane<uint8_t>(Luminance ? N : 0);
    if (Luminance)
        ForEachRow(W, H, [&](int y) { LumaRow(bitmap.Row<TRGB>(y), luma.get() + static_cast<size_t>(y) * W, W); });
    // Channel c's input values.
    auto input = [&](int c) {
        return Luminance ? TSource<uint8_t>{luma.get(), W, 1}
                         : TSource<uint8_t>{bitmap.ScanLine(0) + c, bitmap.RowLen(), 3};
    };
    auto Acc = [&](int c) { return accumulators.get() + N * static_cast<size_t>(c); };
    Report(OnProgress, Sender, 10);
    const float w = static_cast<float>(1.0 / ScaleCount);
    double lnInput[256]; // IELN of the plane values 1 .. 256
    for (int v = 0; v < 256; ++v) lnInput[v] = IELN(static_cast<float>(v + 1));
    TBlurBufferPool pool(W, H);
    for (int i = 0; i < ScaleCount; ++i) {
        Report(OnProgress, Sender, IETrunc(static_cast<double>(i) / ScaleCount * 50 + 20));
        TRetinexCoef coef;
        CalcCoef(scales[static_cast<size_t>(i)], coef);
        for (int c = 0; c < channels; ++c) {
            const TSource<uint8_t> src = input(c);
            Blur(src, blurred.get(), W, H, coef, pool);
            ForEachRow(W, H, [&](int y) {
                const uint8_t* in = src.Row(y);
                const size_t j0 = static_cast<size_t>(y) * W;
                float* acc = Acc(c) + j0;
                const float* blur = blurred.get() + j0;
                if (i == 0)
                    for (int x = 0; x < W; ++x)
                        acc[x] = static_cast<float>(0.0 + w * (lnInput[in[x * src.step]] - IELN(blur[x])));
                else
                    for (int x = 0; x < W; ++x)
                        acc[x] = static_cast<float>(acc[x] + w * (lnInput[in[x * src.step]] - IELN(blur[x])));
            });
        }
    }
    Report(OnProgress, Sender, 80);

    // Colour restoration with the plain logarithm: L of the channels' sum (stored as single), and
    // ln(128 x) of each input value.
    double ln128[256];
    for (int v = 0; v < 256; ++v) ln128[v] = std::log(128.0 * static_cast<float>(v + 1));
    blurred.reset();
    if (channels == 1) {
        float lnLuma[256]; // ln of the luma plane's values, as single
        for (int v = 0; v < 256; ++v) lnLuma[v] = static_cast<float>(std::log(static_cast<double>(v + 1)));
        // The sums of the finished values are taken row after row on this thread while later
        // rows are still being worked: the same additions in index order as one loop afterwards.
        IEParallelRows(0, H, static_cast<int64_t>(N), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const size_t j0 = static_cast<size_t>(y) * W;
                float* acc = Acc(0) + j0;
                const uint8_t* in = luma.get() + j0;
                for (int x = 0; x < W; ++x) {
                    const int v = in[x];
                    acc[x] = static_cast<float>((ln128[v] - lnLuma[v]) * acc[x]);
                }
            }
        }, [&](int y) {
            if (lumaSums) lumaSums->Add(Acc(0) + static_cast<size_t>(y) * W, static_cast<size_t>(W));
        });
        return accumulators;
    }
    float lnSum[3 * 256]; // ln(plane 0 + plane 1 + plane 2), the sum of three values 1 .. 256
    for (int s = 3; s <= 768; ++s) lnSum[s - 3] = static_cast<float>(std::log(static_cast<double>(s)));
    float* acc[3] = {Acc(0), Acc(1), Acc(2)};
    ForEachRow(W, H, [&](int y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            const size_t j = static_cast<size_t>(y) * W + x;
            const int v0 = row[x * 3], v1 = row[x * 3 + 1], v2 = row[x * 3 + 2];
            const double L = lnSum[v0 + v1 + v2];
            acc[0][j] = static_cast<float>((ln128[v0] - L) * acc[0][j]);
            acc[1][j] = static_cast<float>((ln128[v1] - L) * acc[1][j]);
            acc[2][j] = static_cast<float>((ln128[v2] - L) * acc[2][j]);
        }
    });
    return accumulators;
}


void CalcCoef(float sigma, TRetinexCoef& coef) {
    const double s = sigma;
    float q;
    if (s >= 2.5)
        q = IESingle(0.98711 * s - 0.9633);
    else if (s >= 0.5)
        q = IESingle(3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * s));
    else
        q = 0.1147705f;
    const double dq = q;
    const float q2 = IESingle(dq * dq);
    const float q3 = IESingle(dq * q2);
    const double dq2 = q2, dq3 = q3;
    coef.b0 = IESingle(((2.44413 * dq + 1.4281 * dq2) + 0.422205 * dq3) + 1.57825);
    coef.b1 = IESingle(((2.44413 * dq + 2.85619 * dq2) + 1.26661 * dq3) / coef.b0);
    coef.b2 = IESingle(-(1.4281 * dq2 + 1.26661 * dq3) / coef.b0);
    coef.b3 = IESingle(0.422205 * dq3 / coef.b0);
    coef.B = IESingle(1 - ((static_cast<double>(coef.b1) + coef.b2) + coef.b3));
}

double IELN(double x) {
    if (x <= 0) return std::log(4.9406564584124654e-324);
    return std::log(x);
}

void CalcMeanVar(const float* values, size_t count, float& mean, float& deviation) {
    TMeanVarSums sums;
    sums.Add(values, count);
    sums.Finish(mean, deviation);
}

void TMeanVarSums::Add(const float* values, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const double v = values[i];
        sum += v;
        squares += v * v;
    }
    count += n;
}

void TMeanVarSums::Finish(float& mean, float& deviation) const {
    mean = 0;
    deviation = 0;
    if (count == 0) return;
    mean = IESingle(sum / static_cast<double>(count));
    // Rounding can leave a nearly constant run a slightly negative variance.
    float variance = IESingle(squares / static_cast<double>(count) - static_cast<double>(mean) * mean);
    if (!(variance > 0)) variance = 0;
    deviation = IESingle(std::sqrt(static_cast<double>(variance)));
}

std::vector<float> IERetinexScales(int ScaleCount, int ScaleCurve, int ScaleHigh) {
    if (ScaleCount < 1) return {};
    std::vector<float> scales(static_cast<size_t>(ScaleCount) + 1, 0.0f);
    scales[0] = IESingle(ScaleHigh / 2.0);
    scales[1] = static_cast<float>(ScaleHigh);
    if (ScaleCount > 2 && ScaleCurve >= 0 && ScaleCurve <= 2) {
        const double n = ScaleCount;
        const double ln10 = std::log(10.0);
        for (int i = 0; i < ScaleCount; ++i) {
            double v;
            if (ScaleCurve == 2) {
                v = i * (ScaleHigh / n) + 2;
            } else {
                // (ScaleHigh - 2)^(i / n) as 10 to the power of its log10.
                const double e = (i * (std::log(ScaleHigh - 2.0) / n)) / ln10;
                v = ScaleCurve == 0 ? power(10, e) + 2 : ScaleHigh - power(10, e);
            }
            scales[static_cast<size_t>(i)] = IESingle(v);
        }
    }
    return scales;
}

void GaussY(const float* src, ptrdiff_t srcStride, float* dst, ptrdiff_t dstStride, int n, const TRetinexCoef& coef) {
    if (n <= 0) return;
    // One line in lane 0 of the narrow kernel.
    std::vector<float> tile(static_cast<size_t>(n) * kNarrowLanes, 0.0f), work(2 * static_cast<size_t>(n) * kNarrowLanes);
    for (int i = 0; i < n; ++i) tile[static_cast<size_t>(i) * kNarrowLanes] = src[i * srcStride];
    GaussLanes<1>(tile.data(), kNarrowLanes, tile.data(), kNarrowLanes, n, work.data(), coef);
    for (int i = 0; i < n; ++i) dst[i * dstStride] = tile[static_cast<size_t>(i) * kNarrowLanes];
}

void GaussX(const float* src, float* dst, int n, const TRetinexCoef& coef) { GaussY(src, 1, dst, 1, n, coef); }

void DoGauss(const float* source, float* target, int W, int H, const TRetinexCoef& coef) {
    if (W <= 0 || H <= 0) return;
    TBlurBufferPool pool(W, H);
    Blur(TSource<float>{source, W, 1}, target, W, H, coef, pool);
}

void IERetinex(TIEBitmap& bitmap, int ScaleCount, int ScaleCurve, float Variance, int ScaleHigh, bool Luminance,
               const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    if (ScaleCount < 1 || !std::isfinite(Variance)) return;
    // The curves' logarithm of ScaleHigh - 2 needs ScaleHigh > 2.
    if ((ScaleCurve == 0 || ScaleCurve == 1) && ScaleCount > 2 && ScaleHigh <= 2) return;
    Report(OnProgress, Sender, 0);

    const std::vector<float> scales = IERetinexScales(ScaleCount, ScaleCurve, ScaleHigh);
    TMeanVarSums lumaSums;
    const TIEPlane<float> accumulators = MRSCR(bitmap, scales, ScaleCount, Luminance, OnProgress, Sender, &lumaSums);
    const int W = bitmap.Width(), H = bitmap.Height();
    const size_t N = static_cast<size_t>(W) * static_cast<size_t>(H);

    float mean, deviation;
    if (Luminance) lumaSums.Finish(mean, deviation);
    else CalcMeanVar(accumulators.get(), N * 3, mean, deviation);
    const double spread = static_cast<double>(Variance) * deviation;
    const float low = IESingle(mean - spread);
    const float high = IESingle(mean + spread);
    float range = IESingle(static_cast<double>(high) - low);
    if (range == 0) range = 1;
    Report(OnProgress, Sender, 90);

    const double lo = low, rg = range;
    ForEachRow(W, H, [&](int y) {
        TRGB* row = bitmap.Row<TRGB>(y);
        const size_t j0 = static_cast<size_t>(y) * W;
        if (Luminance) {
            StretchLumaRow(row, accumulators.get() + j0, W, lo, rg);
        } else {
            const float* acc0 = accumulators.get() + j0;
            const float* acc1 = acc0 + N;
            const float* acc2 = acc1 + N;
            StretchColourRow(acc0, acc1, acc2, reinterpret_cast<uint8_t*>(row), W, lo, rg);
        }
    });
    Report(OnProgress, Sender, 100);
}

void TPictorProc::AutoImageEnhance2(int ScaleCount, int ScaleCurve, double Variance, int ScaleHigh, bool Luminance) {
    IERunProcessing(*this, opAutoImageEnhance2, [&](TIEBitmap& bmp, TIERect) {
        IERetinex(bmp, ScaleCount, ScaleCurve, IESingle(Variance), ScaleHigh, Luminance, OnProgress, this);
    });
}

} // namespace pictor
