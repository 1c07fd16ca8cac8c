// Resampling of a TIEBitmap into another size: nearest neighbour (rfNone, rfNearest, and always for
// ie1g and ie8p), bilinear (rfFastLinear and the other filters), Lanczos-3, and the area
// average of rfWICFant for reductions. Bilinear and
// Lanczos run as a horizontal then a vertical pass of precomputed taps, in single precision.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <vector>

#include "IEParallel.h"
#include "PictorProcCore.h"

namespace pictor {

namespace {

// Taps of one pass: output i reads the source samples start[i] .. start[i] + count[i] - 1 with the
// weights from weights[offset[i]]. The sum is formed around the heaviest tap ref[i]:
// v = p[ref] + sum over k != ref, ascending, of w[k] * (p[k] - p[ref]), so a uniform run of samples
// gives back exactly its value whatever the rounding of the weights.
struct Taps {
    std::vector<int> start, count, ref, offset;
    std::vector<float> weights;
    void Add(int first, const std::vector<double>& w, int n) {
        int heaviest = 0;
        for (int k = 1; k < n; ++k)
            if (w[static_cast<size_t>(k)] > w[static_cast<size_t>(heaviest)]) heaviest = k;
        start.push_back(first);
        count.push_back(n);
        ref.push_back(heaviest);
        offset.push_back(static_cast<int>(weights.size()));
        for (int k = 0; k < n; ++k) weights.push_back(static_cast<float>(w[static_cast<size_t>(k)]));
    }
    int MaxCount() const { return count.empty() ? 0 : *std::max_element(count.begin(), count.end()); }
};

// Bilinear with pixel centres aligned: s = (i + 0.5) * src/dst - 0.5, held at the edges.
Taps BilinearTaps(int srcLen, int dstLen) {
    Taps t;
    const double ratio = static_cast<double>(srcLen) / dstLen;
    std::vector<double> w(2);
    for (int i = 0; i < dstLen; ++i) {
        const double s = (i + 0.5) * ratio - 0.5;
        if (!(s > 0)) {
            w[0] = 1;
            t.Add(0, w, 1);
            continue;
        }
        const int i0 = static_cast<int>(s); // s is positive and below srcLen here
        const double f = s - i0;
        if (i0 >= srcLen - 1 || f == 0) {
            w[0] = 1;
            t.Add(std::min(i0, srcLen - 1), w, 1);
            continue;
        }
        w[0] = 1 - f;
        w[1] = f;
        t.Add(i0, w, 2);
    }
    return t;
}

double Lanczos3(double x) {
    if (x == 0) return 1;
    if (x <= -3 || x >= 3) return 0;
    const double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Lanczos-3; when reducing the kernel is stretched by the reduction so that every source sample
// counts. Samples beyond an edge are the edge sample; the weights are normalised to a sum of 1.
Taps LanczosTaps(int srcLen, int dstLen) {
    Taps t;
    std::vector<double> w;
    if (srcLen == dstLen) { // integer offsets weigh 0: a plain copy
        w.assign(1, 1.0);
        for (int i = 0; i < dstLen; ++i) t.Add(i, w, 1);
        return t;
    }
    const double ratio = static_cast<double>(srcLen) / dstLen;
    const double kernelScale = std::min(1.0, static_cast<double>(dstLen) / srcLen);
    const double support = 3 / kernelScale;
    for (int i = 0; i < dstLen; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        const int lo = static_cast<int>(std::ceil(centre - support));
        const int hi = static_cast<int>(std::floor(centre + support));
        const int first = std::clamp(lo, 0, srcLen - 1);
        const int last = std::clamp(hi, 0, srcLen - 1);
        w.assign(static_cast<size_t>(last - first + 1), 0.0);
        for (int j = lo; j <= hi; ++j)
            w[static_cast<size_t>(std::clamp(j, 0, srcLen - 1) - first)] += Lanczos3((j - centre) * kernelScale);
        int a = 0, b = last - first;
        while (a < b && w[static_cast<size_t>(a)] == 0) ++a;
        while (b > a && w[static_cast<size_t>(b)] == 0) --b;
        double sum = 0;
        for (int k = a; k <= b; ++k) sum += w[static_cast<size_t>(k)];
        if (!(sum > 0)) { // cannot happen with this kernel; the nearest sample then
            w.assign(1, 1.0);
            t.Add(std::clamp(static_cast<int>(std::floor(centre + 0.5)), 0, srcLen - 1), w, 1);
            continue;
        }
        std::vector<double> n(static_cast<size_t>(b - a + 1));
        for (int k = a; k <= b; ++k) n[static_cast<size_t>(k - a)] = w[static_cast<size_t>(k)] / sum;
        t.Add(first + a, n, b - a + 1);
    }
    return t;
}

// Samples enter the passes as floats; a CIELab a/b byte is signed and enters offset by 128
// (its bits xor 0x80), which keeps the rounding since 128 is even.
template <typename T> struct Sample;
template <> struct Sample<uint8_t> {
    static float Load(uint8_t v, uint8_t mask) { return static_cast<float>(v ^ mask); }
    static uint8_t Store(float v, uint8_t mask) {
        return static_cast<uint8_t>(static_cast<int>(std::nearbyint(std::clamp(v, 0.0f, 255.0f))) ^ mask);
    }
};
template <> struct Sample<uint16_t> {
    static float Load(uint16_t v, uint8_t) { return static_cast<float>(v); }
    static uint16_t Store(float v, uint8_t) {
        return static_cast<uint16_t>(std::nearbyint(std::clamp(v, 0.0f, 65535.0f)));
    }
};
template <> struct Sample<float> {
    static float Load(float v, uint8_t) { return v; }
    static float Store(float v, uint8_t) { return v; }
};

struct PassPlan {
    Taps h, v;
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
};

// One output band of rows [y0, y1): the horizontal pass fills a window of intermediate rows (each
// source row computed once per band), the vertical pass sums them.
template <typename T, int CH>
class SeparableBand {
public:
    SeparableBand(const TIEBitmap& src, TIEBitmap& dst, const PassPlan& p, const uint8_t* masks)
        : fSrc(src), fDst(dst), fP(p), fMasks(masks), fLanes(static_cast<size_t>(p.dstW) * CH) {}

    void Run(int y0, int y1) {
        int span = 0;
        for (int y = y0; y < y1; ++y) span = std::max(span, fP.v.count[static_cast<size_t>(y)]);
        // A window that would be huge (an extreme vertical reduction) is not kept: rows are then
        // recomputed for each output row that reads them.
        constexpr size_t WindowBytes = size_t(32) << 20;
        fCached = static_cast<size_t>(span) * fLanes * sizeof(float) <= WindowBytes;
        fSlots = fCached ? span : 2;
        fRows.assign(static_cast<size_t>(fSlots) * fLanes, 0.0f);
        fSlotRow.assign(static_cast<size_t>(fSlots), -1);
        std::vector<float> acc(fLanes);
        for (int y = y0; y < y1; ++y) {
            const size_t yi = static_cast<size_t>(y);
            const int start = fP.v.start[yi], n = fP.v.count[yi], r = fP.v.ref[yi];
            const float* w = fP.v.weights.data() + fP.v.offset[yi];
            const float* refRow = Horizontal(start + r, 0);
            std::copy(refRow, refRow + fLanes, acc.begin());
            for (int k = 0; k < n; ++k) {
                if (k == r) continue;
                const float* row = Horizontal(start + k, 1);
                const float wk = w[k];
                for (size_t j = 0; j < fLanes; ++j) acc[j] += wk * (row[j] - refRow[j]);
            }
            T* out = fDst.Row<T>(y);
            for (int x = 0; x < fP.dstW; ++x)
                for (int c = 0; c < CH; ++c) {
                    const size_t j = static_cast<size_t>(x) * CH + c;
                    out[j] = Sample<T>::Store(acc[j], fMasks[c]);
                }
        }
    }

private:
    // The intermediate row of source row sy; `slot` picks the scratch row when nothing is cached.
    const float* Horizontal(int sy, int slot) {
        const int s = fCached ? sy % fSlots : slot;
        float* out = fRows.data() + static_cast<size_t>(s) * fLanes;
        if (fCached && fSlotRow[static_cast<size_t>(s)] == sy) return out;
        fSlotRow[static_cast<size_t>(s)] = sy;
        // The source row as floats once: each sample is read by several taps.
        const float* in;
        if constexpr (std::is_same_v<T, float>) {
            in = fSrc.Row<float>(sy);
        } else {
            const T* raw = fSrc.Row<T>(sy);
            for (int x = 0; x < fP.srcW; ++x)
                for (int c = 0; c < CH; ++c) {
                    const size_t j = static_cast<size_t>(x) * CH + c;
                    fIn[j] = Sample<T>::Load(raw[j], fMasks[c]);
                }
            in = fIn.data();
        }
        const Taps& h = fP.h;
        for (int x = 0; x < fP.dstW; ++x) {
            const size_t xi = static_cast<size_t>(x);
            const float* p = in + static_cast<size_t>(h.start[xi]) * CH;
            const int n = h.count[xi], r = h.ref[xi];
            const float* w = h.weights.data() + h.offset[xi];
            // All channels of a tap together; each channel still sums its taps in ascending order.
            float refv[CH], acc[CH];
            for (int c = 0; c < CH; ++c) acc[c] = refv[c] = p[r * CH + c];
            for (int k = 0; k < r; ++k)
                for (int c = 0; c < CH; ++c) acc[c] += w[k] * (p[k * CH + c] - refv[c]);
            for (int k = r + 1; k < n; ++k)
                for (int c = 0; c < CH; ++c) acc[c] += w[k] * (p[k * CH + c] - refv[c]);
            for (int c = 0; c < CH; ++c) out[xi * CH + c] = acc[c];
        }
        return out;
    }

    const TIEBitmap& fSrc;
    TIEBitmap& fDst;
    const PassPlan& fP;
    const uint8_t* fMasks;
    size_t fLanes;
    bool fCached = true;
    int fSlots = 0;
    std::vector<float> fRows;
    std::vector<int> fSlotRow;
    std::vector<float> fIn = std::vector<float>(std::is_same_v<T, float> ? 0 : static_cast<size_t>(fP.srcW) * CH);
};

bool IsLarge(const TIEBitmap& src, const TIEBitmap& dst) {
    const int64_t ch = std::max(1, src.ChannelCount());
    return int64_t(src.Width()) * src.Height() * ch >= (int64_t(1) << 20) ||
           int64_t(dst.Width()) * dst.Height() * ch >= (int64_t(1) << 18);
}

// Splits the target rows into bands for the workers and reports progress on the caller's thread.
template <typename BandFn>
void RunBands(const TIEBitmap& src, const TIEBitmap& dst, const TIEProgressEvent& onProgress, TObject* sender,
              BandFn&& band) {
    const int h = dst.Height();
    const bool large = IsLarge(src, dst);
    const int workers = IEWorkerCount(h, large);
    const int bandRows = workers == 1 ? std::max(1, h) : std::max(16, (h + workers * 4 - 1) / (workers * 4));
    const int bands = (h + bandRows - 1) / bandRows;
    IEParallelFor(
        bands, IEWorkerCount(bands, large),
        [&](int b) { band(b * bandRows, std::min(h, (b + 1) * bandRows)); },
        [&](int done) {
            if (onProgress.Assigned() && done < bands) onProgress(sender, static_cast<int>(int64_t(done) * 100 / bands));
        });
    if (onProgress.Assigned()) onProgress(sender, 100);
}

template <typename T, int CH>
void Separable(const TIEBitmap& src, TIEBitmap& dst, bool lanczos, const uint8_t* masks,
               const TIEProgressEvent& onProgress, TObject* sender) {
    PassPlan p;
    p.srcW = src.Width();
    p.srcH = src.Height();
    p.dstW = dst.Width();
    p.dstH = dst.Height();
    p.h = lanczos ? LanczosTaps(p.srcW, p.dstW) : BilinearTaps(p.srcW, p.dstW);
    p.v = lanczos ? LanczosTaps(p.srcH, p.dstH) : BilinearTaps(p.srcH, p.dstH);
    RunBands(src, dst, onProgress, sender, [&](int y0, int y1) {
        SeparableBand<T, CH> band(src, dst, p, masks);
        band.Run(y0, y1);
    });
}

// Source index of target index i: min(n - 1, trunc(i * (n / n2))), the ratio in double precision.
std::vector<int> NearestIndices(int srcLen, int dstLen) {
    std::vector<int> idx(static_cast<size_t>(dstLen));
    const double ratio = static_cast<double>(srcLen) / dstLen;
    for (int i = 0; i < dstLen; ++i)
        idx[static_cast<size_t>(i)] = std::min(srcLen - 1, static_cast<int>(i * ratio));
    return idx;
}

template <int BYTES>
void NearestRow(const uint8_t* in, uint8_t* out, const std::vector<int>& cols) {
    for (size_t x = 0; x < cols.size(); ++x)
        std::memcpy(out + x * BYTES, in + static_cast<size_t>(cols[x]) * BYTES, BYTES);
}

void Nearest(const TIEBitmap& src, TIEBitmap& dst, const TIEProgressEvent& onProgress, TObject* sender) {
    const std::vector<int> cols = NearestIndices(src.Width(), dst.Width());
    const std::vector<int> rows = NearestIndices(src.Height(), dst.Height());
    const TIEPixelFormat f = src.PixelFormat();
    const int bytes = TIEBitmap::BitCountOf(f) / 8;
    const size_t rowBytes = static_cast<size_t>((int64_t(dst.Width()) * TIEBitmap::BitCountOf(f) + 7) / 8);
    const bool sameWidth = src.Width() == dst.Width();
    RunBands(src, dst, onProgress, sender, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in = src.ScanLine(rows[static_cast<size_t>(y)]);
            uint8_t* out = dst.ScanLine(y);
            if (sameWidth) { // the column map is the identity
                std::memcpy(out, in, rowBytes);
                continue;
            }
            switch (f) {
                case ie1g:
                    for (size_t x = 0; x < cols.size(); ++x) {
                        const int sx = cols[x];
                        const bool on = (in[sx >> 3] >> (7 - (sx & 7))) & 1;
                        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
                        out[x >> 3] = on ? static_cast<uint8_t>(out[x >> 3] | bit)
                                         : static_cast<uint8_t>(out[x >> 3] & ~bit);
                    }
                    break;
                default:
                    switch (bytes) {
                        case 1: NearestRow<1>(in, out, cols); break;
                        case 2: NearestRow<2>(in, out, cols); break;
                        case 3: NearestRow<3>(in, out, cols); break;
                        case 4: NearestRow<4>(in, out, cols); break;
                        case 6: NearestRow<6>(in, out, cols); break;
                        default: break;
                    }
            }
        }
    });
}

// ---- Area average (rfWICFant), reductions only ----
// Source pixel j covers [j * dst, (j + 1) * dst) and target pixel i covers [i * src, (i + 1) * src)
// on a common integer scale, so every weight is a whole overlap and a target's weights sum to src
// exactly: the sums are integers and the result is the exact mean, rounded half to even.

// Taps of one axis: target i reads source first[i] .. first[i] + count[i] - 1 with whole weights.
struct AreaTaps {
    std::vector<int> first, count, offset;
    std::vector<uint32_t> weights;
};

AreaTaps MakeAreaTaps(int srcLen, int dstLen) {
    AreaTaps t;
    const int64_t src = srcLen, dst = dstLen;
    for (int64_t i = 0; i < dst; ++i) {
        const int64_t lo = i * src, hi = (i + 1) * src;
        const int64_t j0 = lo / dst, j1 = (hi - 1) / dst;
        t.first.push_back(static_cast<int>(j0));
        t.count.push_back(static_cast<int>(j1 - j0 + 1));
        t.offset.push_back(static_cast<int>(t.weights.size()));
        for (int64_t j = j0; j <= j1; ++j)
            t.weights.push_back(static_cast<uint32_t>(std::min(hi, (j + 1) * dst) - std::max(lo, j * dst)));
    }
    return t;
}

template <typename T>
T AreaStore(uint64_t sum, uint64_t total, uint8_t mask) {
    uint64_t q = sum / total;
    const uint64_t twiceRest = 2 * (sum % total);
    if (twiceRest > total || (twiceRest == total && (q & 1))) ++q;
    if constexpr (std::is_same_v<T, uint8_t>) return static_cast<uint8_t>(static_cast<uint8_t>(q) ^ mask);
    else return static_cast<T>(q);
}

template <typename T, int CH>
void AreaAverage(const TIEBitmap& src, TIEBitmap& dst, const uint8_t* masks, const TIEProgressEvent& onProgress,
                 TObject* sender) {
    const AreaTaps h = MakeAreaTaps(src.Width(), dst.Width());
    const AreaTaps v = MakeAreaTaps(src.Height(), dst.Height());
    const uint64_t total = uint64_t(src.Width()) * uint64_t(src.Height());
    const size_t lanes = static_cast<size_t>(dst.Width()) * CH;
    RunBands(src, dst, onProgress, sender, [&](int y0, int y1) {
        std::vector<uint64_t> rowSums(lanes), acc(lanes);
        for (int y = y0; y < y1; ++y) {
            const size_t yi = static_cast<size_t>(y);
            std::fill(acc.begin(), acc.end(), 0);
            for (int k = 0; k < v.count[yi]; ++k) {
                const T* in = src.Row<T>(v.first[yi] + k);
                const uint64_t wy = v.weights[static_cast<size_t>(v.offset[yi] + k)];
                for (size_t x = 0; x < static_cast<size_t>(dst.Width()); ++x) {
                    const T* p = in + static_cast<size_t>(h.first[x]) * CH;
                    const uint32_t* w = h.weights.data() + h.offset[x];
                    uint64_t s[CH] = {};
                    for (int j = 0; j < h.count[x]; ++j)
                        for (int c = 0; c < CH; ++c) s[c] += uint64_t(w[j]) * (p[j * CH + c] ^ T(masks[c]));
                    for (int c = 0; c < CH; ++c) rowSums[x * CH + c] = s[c];
                }
                for (size_t j = 0; j < lanes; ++j) acc[j] += wy * rowSums[j];
            }
            T* out = dst.Row<T>(y);
            for (size_t j = 0; j < lanes; ++j) out[j] = AreaStore<T>(acc[j], total, masks[j % CH]);
        }
    });
}

// True when done: a reduction (no side larger) of a format with whole-number samples.
bool AreaReduce(const TIEBitmap& src, TIEBitmap& dst, const TIEProgressEvent& onProgress, TObject* sender) {
    if (dst.Width() > src.Width() || dst.Height() > src.Height()) return false;
    static const uint8_t plain[4] = {0, 0, 0, 0};
    static const uint8_t lab[4] = {0, 0x80, 0x80, 0};
    switch (src.PixelFormat()) {
        case ie8g: AreaAverage<uint8_t, 1>(src, dst, plain, onProgress, sender); return true;
        case ie16g: AreaAverage<uint16_t, 1>(src, dst, plain, onProgress, sender); return true;
        case ie24RGB: AreaAverage<uint8_t, 3>(src, dst, plain, onProgress, sender); return true;
        case ieCIELab: AreaAverage<uint8_t, 3>(src, dst, lab, onProgress, sender); return true;
        case ie48RGB: AreaAverage<uint16_t, 3>(src, dst, plain, onProgress, sender); return true;
        case ie32RGB:
        case ieCMYK: AreaAverage<uint8_t, 4>(src, dst, plain, onProgress, sender); return true;
        default: return false;
    }
}

bool NearestOnly(TIEPixelFormat f, TResampleFilter filter) {
    return f == ie1g || f == ie8p || filter == rfNone || filter == rfNearest;
}

// Pixels of src into dst, both allocated, same format, neither empty.
void ResamplePixels(const TIEBitmap& src, TIEBitmap& dst, TResampleFilter filter, const TIEProgressEvent& onProgress,
                    TObject* sender) {
    const TIEPixelFormat f = src.PixelFormat();
    if (NearestOnly(f, filter)) {
        Nearest(src, dst, onProgress, sender);
        return;
    }
    if (filter == rfWICFant && AreaReduce(src, dst, onProgress, sender)) return;
    const bool lanczos = filter == rfLanczos3;
    static const uint8_t plain[4] = {0, 0, 0, 0};
    static const uint8_t lab[4] = {0, 0x80, 0x80, 0};
    switch (f) {
        case ie8g: Separable<uint8_t, 1>(src, dst, lanczos, plain, onProgress, sender); break;
        case ie16g: Separable<uint16_t, 1>(src, dst, lanczos, plain, onProgress, sender); break;
        case ie32f: Separable<float, 1>(src, dst, lanczos, plain, onProgress, sender); break;
        case ie24RGB: Separable<uint8_t, 3>(src, dst, lanczos, plain, onProgress, sender); break;
        case ieCIELab: Separable<uint8_t, 3>(src, dst, lanczos, lab, onProgress, sender); break;
        case ie48RGB: Separable<uint16_t, 3>(src, dst, lanczos, plain, onProgress, sender); break;
        case ie32RGB:
        case ieCMYK: Separable<uint8_t, 4>(src, dst, lanczos, plain, onProgress, sender); break;
        default: break;
    }
}

} // namespace

void _IEResampleIEBitmap(const TIEBitmap& source, TIEBitmap& target, TResampleFilter filter,
                         const TIEProgressEvent& onProgress, TObject* sender) {
    if (&source == &target || source.IsEmpty() || target.IsEmpty()) return;
    if (source.PixelFormat() == ienull || target.PixelFormat() == ienull) return;
    if (target.PixelFormat() != source.PixelFormat()) {
        // Resampled in the source's format, then converted into the target's.
        TIEBitmap same(target.Width(), target.Height(), source.PixelFormat());
        _IEResampleIEBitmap(source, same, filter, onProgress, sender);
        same.CopyRectTo(target, 0, 0, 0, 0, same.Width(), same.Height(), same.HasAlphaChannel());
        return;
    }
    for (int i = 0; i < 256; ++i) target.SetPalette(i, source.GetPalette(i));
    ResamplePixels(source, target, filter, onProgress, sender);
    if (source.HasAlphaChannel()) {
        const TIEBitmap& alpha = *const_cast<TIEBitmap&>(source).AlphaChannel();
        if (!target.HasAlphaChannel())
            target.ReplaceAlphaChannel(std::make_unique<TIEBitmap>(target.Width(), target.Height(), ie8g));
        TIEBitmap& targetAlpha = *target.AlphaChannel();
        // The alpha follows the pixels: nearest where the pixels were taken nearest.
        const TResampleFilter alphaFilter = NearestOnly(source.PixelFormat(), filter) ? rfNone : filter;
        ResamplePixels(alpha, targetAlpha, alphaFilter, TIEProgressEvent(), nullptr);
        targetAlpha.SyncFull();
    }
}

void TPictorProcCore::ResampleTo(TIEBitmap& target, int newWidth, int newHeight, TResampleFilter filter) {
    TIEBitmap* src = IEBitmap();
    if (!src || src->IsEmpty() || newWidth < 1 || newHeight < 1) return;
    if (&target == src) { // resampled aside first: the source is read to the end
        TIEBitmap result(newWidth, newHeight, src->PixelFormat());
        _IEResampleIEBitmap(*src, result, filter, OnProgress, this);
        target.Assign(result);
        return;
    }
    target.Allocate(newWidth, newHeight, src->PixelFormat());
    target.RemoveAlphaChannel();
    _IEResampleIEBitmap(*src, target, filter, OnProgress, this);
}

void TPictorProcCore::Resample(int newWidth, int newHeight, TResampleFilter filter, bool keepAspect) {
    TIEBitmap* bmp = IEBitmap();
    if (!bmp || bmp->IsEmpty()) return;
    const int w = bmp->Width(), h = bmp->Height();
    if (keepAspect) {
        // Fit inside newWidth x newHeight keeping the ratio; a side below 1 leaves that side free.
        auto derive = [](double v) {
            if (!(v < 2147483647.0)) throw EIEException("Bitmap too large");
            return std::max(1, static_cast<int>(std::nearbyint(v)));
        };
        if (newWidth < 1 && newHeight < 1) return;
        if (newWidth < 1)
            newWidth = derive(static_cast<double>(w) * newHeight / h);
        else if (newHeight < 1)
            newHeight = derive(static_cast<double>(h) * newWidth / w);
        else if (int64_t(newWidth) * h <= int64_t(newHeight) * w)
            newHeight = derive(static_cast<double>(h) * newWidth / w);
        else
            newWidth = derive(static_cast<double>(w) * newHeight / h);
    }
    if (newWidth < 1 || newHeight < 1) return;
    TIEBitmap result(newWidth, newHeight, bmp->PixelFormat());
    if (AutoUndo) SaveUndo("Resample");
    _IEResampleIEBitmap(*bmp, result, filter, OnProgress, this);
    if (bmp->IsEncapsulated() && fBitmap && bmp == fWrapped.get()) {
        // A wrapped TBitmap takes the new size itself, so that the wrap stays valid.
        fBitmap->SetSize(newWidth, newHeight);
        bmp->EncapsulateTBitmap(fBitmap);
        const size_t rowBytes = static_cast<size_t>(std::min(bmp->RowLen(), result.RowLen()));
        for (int y = 0; y < newHeight; ++y) std::memcpy(bmp->ScanLine(y), result.ScanLine(y), rowBytes);
        bmp->ReplaceAlphaChannel(result.DetachAlphaChannel());
    } else {
        bmp->Assign(result);
    }
    Update();
}

} // namespace pictor
