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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "IEParallel.h"
#include "processing/IERowKernel.h"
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

// ---- Bilinear with weights on a grid of 1/128 (halving, quartering, doubling, ...) ----
// When every weight the passes use is a whole multiple of 1/128, the single-precision passes over
// byte samples are exact: a horizontal value needs at most 8 + 7 bits, a vertical product 9 + 14,
// both within a float's 24. The result is then the exact weighted sum, rounded half to even, and
// integer arithmetic gives the very same bytes without converting any row to floats.
constexpr int kGridBits = 7;
constexpr int kGrid = 1 << kGridBits;

// Two taps for every output (a single tap gets a second of weight 0 on the same sample), weights
// on the grid; the reference tap takes what the others leave of the whole, as the passes do.
struct GridTaps {
    std::vector<int> first, second;
    std::vector<int32_t> w0, w1;
};

bool MakeGridTaps(const Taps& t, GridTaps& g) {
    const size_t n = t.start.size();
    g.first.resize(n);
    g.second.resize(n);
    g.w0.resize(n);
    g.w1.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int count = t.count[i];
        if (count > 2) return false;
        int32_t w[2] = {kGrid, 0};
        if (count == 2) {
            const int other = 1 - t.ref[i];
            const double scaled = static_cast<double>(t.weights[static_cast<size_t>(t.offset[i] + other)]) * kGrid;
            if (!(scaled >= 0 && scaled <= kGrid) || scaled != std::floor(scaled)) return false;
            w[other] = static_cast<int32_t>(scaled);
            w[t.ref[i]] = kGrid - w[other];
        }
        g.first[i] = t.start[i];
        g.second[i] = t.start[i] + (count == 2 ? 1 : 0);
        g.w0[i] = w[0];
        g.w1[i] = w[1];
    }
    return true;
}

// Samples per block of the vertical step: whole pixels of 3 and 4 channels, whole vectors.
constexpr int kGridBlock = 192;

// wa * a + wb * b over one block of samples, each sample xor its mask first (CIELab a/b).
IE_ROW_KERNEL void GridVertical(const uint8_t* __restrict a, const uint8_t* __restrict b, int32_t wa, int32_t wb,
                                const uint8_t* __restrict masks, uint16_t* __restrict out) {
    for (int i = 0; i < kGridBlock; ++i)
        out[i] = static_cast<uint16_t>(wa * static_cast<int32_t>(a[i] ^ masks[i]) +
                                       wb * static_cast<int32_t>(b[i] ^ masks[i]));
}

// Both columns of every output pixel: sample offsets and weights; `pairs` holds w0 | w1 << 16 four
// times per pixel (the multiply-add operand of the vector step, one load per pixel).
struct GridColumnTaps {
    std::vector<int> c0, c1;
    std::vector<int32_t> w0, w1, pairs;
};

constexpr int kGridShift = 2 * kGridBits;
// Samples read past the last one a column uses (the vector step loads four per tap).
constexpr int kGridRowPadding = 8;

// Outputs [x, n) of one row from the combined rows: sum / 2^14 rounded half to even (sum >= 0).
// Locals only, so that the byte stores do not make the compiler reload the tables.
template <int CH>
void GridColumns(const uint16_t* __restrict rows, const GridColumnTaps& taps, uint8_t* __restrict out, int x, int n,
                 const uint8_t* masks) {
    const int* __restrict c0 = taps.c0.data();
    const int* __restrict c1 = taps.c1.data();
    const int32_t* __restrict w0 = taps.w0.data();
    const int32_t* __restrict w1 = taps.w1.data();
    uint8_t m[CH];
    for (int c = 0; c < CH; ++c) m[c] = masks[c];
    for (; x < n; ++x) {
        const uint16_t* r0 = rows + c0[x];
        const uint16_t* r1 = rows + c1[x];
        const int32_t a = w0[x], b = w1[x];
        for (int c = 0; c < CH; ++c) {
            const int32_t sum = a * r0[c] + b * r1[c];
            const int32_t q = (sum + (1 << (kGridShift - 1)) - 1 + ((sum >> kGridShift) & 1)) >> kGridShift;
            out[x * CH + c] = static_cast<uint8_t>(q ^ m[c]);
        }
    }
}

#if defined(__SSE2__)
// The same step four pixels (one channel: eight outputs) at a time. A combined sample is at most
// 128 * 255 and a weight at most 128, so both fit signed 16-bit lanes and one multiply-add gives
// a * r0 + b * r1 exactly in 32 bits; the rounding is the scalar one lane by lane.
inline __m128i GridRound(__m128i sum) {
    const __m128i odd = _mm_and_si128(_mm_srli_epi32(sum, kGridShift), _mm_set1_epi32(1));
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(sum, _mm_set1_epi32((1 << (kGridShift - 1)) - 1)), odd),
                          kGridShift);
}

// One pixel of three or four channels: its taps' samples interleaved, weighed pairwise.
inline __m128i GridPixel(const uint16_t* rows, int c0, int c1, const int32_t* pair4) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + c0));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + c1));
    return GridRound(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair4))));
}

// Four outputs of one channel: their (r0, r1) pairs gathered into one vector.
inline __m128i GridFourSingles(const uint16_t* rows, const int* c0, const int* c1, const int32_t* pairs) {
    __m128i v = _mm_cvtsi32_si128(rows[c0[0]]);
    v = _mm_insert_epi16(v, rows[c1[0]], 1);
    v = _mm_insert_epi16(v, rows[c0[1]], 2);
    v = _mm_insert_epi16(v, rows[c1[1]], 3);
    v = _mm_insert_epi16(v, rows[c0[2]], 4);
    v = _mm_insert_epi16(v, rows[c1[2]], 5);
    v = _mm_insert_epi16(v, rows[c0[3]], 6);
    v = _mm_insert_epi16(v, rows[c1[3]], 7);
    return GridRound(_mm_madd_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs))));
}

// The vector step over as many outputs as it can store without writing past the row; returns
// the first output left to the scalar step.
template <int CH>
int GridColumnsVector(const uint16_t* __restrict rows, const GridColumnTaps& taps, uint8_t* __restrict out, int n,
                      const uint8_t* masks) {
    const int* c0 = taps.c0.data();
    const int* c1 = taps.c1.data();
    const int32_t* pairs = taps.pairs.data();
    int x = 0;
    if constexpr (CH == 1) {
        const __m128i m = _mm_set1_epi8(static_cast<char>(masks[0]));
        for (; x + 8 <= n; x += 8) {
            const __m128i lo = GridFourSingles(rows, c0 + x, c1 + x, pairs + x);
            const __m128i hi = GridFourSingles(rows, c0 + x + 4, c1 + x + 4, pairs + x + 4);
            const __m128i q = _mm_packs_epi32(lo, hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(_mm_packus_epi16(q, q), m));
        }
    } else {
        static_assert(CH == 3 || CH == 4);
        const __m128i m = _mm_setr_epi8(static_cast<char>(masks[0]), static_cast<char>(masks[1]),
                                        static_cast<char>(masks[2]), static_cast<char>(CH == 4 ? masks[3] : 0),
                                        static_cast<char>(masks[0]), static_cast<char>(masks[1]),
                                        static_cast<char>(masks[2]), static_cast<char>(CH == 4 ? masks[3] : 0),
                                        static_cast<char>(masks[0]), static_cast<char>(masks[1]),
                                        static_cast<char>(masks[2]), static_cast<char>(CH == 4 ? masks[3] : 0),
                                        static_cast<char>(masks[0]), static_cast<char>(masks[1]),
                                        static_cast<char>(masks[2]), static_cast<char>(CH == 4 ? masks[3] : 0));
        // Three-channel pixels are stored as 16 bytes of which the last four are overwritten by the
        // next four pixels: only while 16 bytes fit in the row.
        const int limit = CH == 4 ? n : n - 2;
        for (; x + 4 <= limit; x += 4) {
            const __m128i p0 = GridPixel(rows, c0[x], c1[x], pairs + 4 * x);
            const __m128i p1 = GridPixel(rows, c0[x + 1], c1[x + 1], pairs + 4 * (x + 1));
            const __m128i p2 = GridPixel(rows, c0[x + 2], c1[x + 2], pairs + 4 * (x + 2));
            const __m128i p3 = GridPixel(rows, c0[x + 3], c1[x + 3], pairs + 4 * (x + 3));
            __m128i bytes = _mm_xor_si128(_mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3)), m);
            if constexpr (CH == 3) { // drop every fourth byte
                const __m128i keep = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
                bytes = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(bytes, keep),
                                 _mm_srli_si128(_mm_and_si128(bytes, _mm_slli_si128(keep, 4)), 1)),
                    _mm_or_si128(_mm_srli_si128(_mm_and_si128(bytes, _mm_slli_si128(keep, 8)), 2),
                                 _mm_srli_si128(_mm_and_si128(bytes, _mm_slli_si128(keep, 12)), 3)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * CH), bytes);
        }
    }
    return x;
}
#endif

// One output row of the column step.
template <int CH>
void GridRow(const uint16_t* __restrict rows, const GridColumnTaps& taps, uint8_t* __restrict out, int n,
             const uint8_t* masks) {
    int x = 0;
#if defined(__SSE2__)
    x = GridColumnsVector<CH>(rows, taps, out, n, masks);
#endif
    GridColumns<CH>(rows, taps, out, x, n, masks);
}

// Byte formats, bilinear: true when done (the weights lie on the grid on both axes). Integer sums
// are exact in any order, so the two rows are combined first, then the two columns.
template <int CH>
bool GridBilinear(const TIEBitmap& src, TIEBitmap& dst, const PassPlan& p, const uint8_t* masks,
                  const TIEProgressEvent& onProgress, TObject* sender) {
    GridTaps h, v;
    if (!MakeGridTaps(p.h, h) || !MakeGridTaps(p.v, v)) return false;
    GridColumnTaps cols;
    for (size_t x = 0; x < h.first.size(); ++x) {
        cols.c0.push_back(h.first[x] * CH);
        cols.c1.push_back(h.second[x] * CH);
    }
    cols.w0 = h.w0;
    cols.w1 = h.w1;
    // One channel: a pair per output, four outputs per load; more channels: a pair per pixel, four times.
    for (size_t x = 0; x < h.w0.size(); ++x)
        for (int k = 0; k < (CH == 1 ? 1 : 4); ++k) cols.pairs.push_back(h.w0[x] | (h.w1[x] << 16));
    const int used = (h.second.back() + 1) * CH; // samples of a row that any column reads
    uint8_t blockMasks[kGridBlock];
    for (int i = 0; i < kGridBlock; ++i) blockMasks[i] = masks[i % CH];
    uint8_t m[CH];
    for (int c = 0; c < CH; ++c) m[c] = masks[c];
    RunBands(src, dst, onProgress, sender, [&](int y0, int y1) {
        std::vector<uint16_t> rows(static_cast<size_t>(used + kGridRowPadding));
        for (int y = y0; y < y1; ++y) {
            const size_t yi = static_cast<size_t>(y);
            const uint8_t* a = src.ScanLine(v.first[yi]);
            const uint8_t* b = src.ScanLine(v.second[yi]);
            const int32_t wa = v.w0[yi], wb = v.w1[yi];
            int j = 0;
            for (; j + kGridBlock <= used; j += kGridBlock)
                GridVertical(a + j, b + j, wa, wb, blockMasks, &rows[static_cast<size_t>(j)]);
            for (; j < used; ++j)
                rows[static_cast<size_t>(j)] = static_cast<uint16_t>(wa * (a[j] ^ m[j % CH]) + wb * (b[j] ^ m[j % CH]));
            GridRow<CH>(rows.data(), cols, dst.ScanLine(y), p.dstW, m);
        }
    });
    return true;
}

// ---- Whole-number samples: the same passes with eight source rows side by side ----
// The horizontal pass runs on kGroup source rows at once, lane l of every vector being row l:
// each lane performs exactly the operations of its own row in the same order (the taps of an
// output are the same for every row), so the results are the same floats, and the taps are plain
// contiguous loads instead of per-output gathers. The vertical pass and the store run over blocks
// of whole vectors.
constexpr int kGroup = 8;
constexpr int kLaneBlock = 64; // floats per block of the vertical pass and the store

// Horizontal pass of one group: in holds the group's samples interleaved (in[s * kGroup + l] is
// sample s of row l); rows[l] receives row l's intermediate row.
IE_ROW_KERNEL void HorizontalGroup(const float* __restrict in, int channels, const Taps& taps, int outputs,
                                   float* const* rows) {
    const int* start = taps.start.data();
    const int* count = taps.count.data();
    const int* ref = taps.ref.data();
    const int* offset = taps.offset.data();
    const float* weights = taps.weights.data();
    for (int x = 0; x < outputs; ++x) {
        const float* base = in + static_cast<size_t>(start[x]) * channels * kGroup;
        const float* w = weights + offset[x];
        const int n = count[x], r = ref[x];
        for (int c = 0; c < channels; ++c) {
            const float* __restrict p = base + static_cast<size_t>(c) * kGroup;
            const ptrdiff_t step = static_cast<ptrdiff_t>(channels) * kGroup;
            float refv[kGroup], acc[kGroup];
            for (int l = 0; l < kGroup; ++l) acc[l] = refv[l] = p[r * step + l];
            for (int k = 0; k < r; ++k) {
                const float wk = w[k];
                const float* __restrict q = p + k * step;
                for (int l = 0; l < kGroup; ++l) acc[l] += wk * (q[l] - refv[l]);
            }
            for (int k = r + 1; k < n; ++k) {
                const float wk = w[k];
                const float* __restrict q = p + k * step;
                for (int l = 0; l < kGroup; ++l) acc[l] += wk * (q[l] - refv[l]);
            }
            const size_t j = static_cast<size_t>(x) * channels + c;
            for (int l = 0; l < kGroup; ++l) rows[l][j] = acc[l];
        }
    }
}

// acc += wk * (row - refRow) over one block.
IE_ROW_KERNEL void VerticalBlock(float* __restrict acc, const float* __restrict row, const float* __restrict refRow,
                                 float wk) {
    for (int j = 0; j < kLaneBlock; ++j) acc[j] += wk * (row[j] - refRow[j]);
}

// nearbyint(clamp(v, 0, top)) over one block: adding and taking away 2^23 rounds a float in
// [0, 2^23) to the nearest whole number, ties to even, exactly as nearbyint does.
IE_ROW_KERNEL void RoundBlock(const float* __restrict acc, float top, int32_t* __restrict out) {
    for (int j = 0; j < kLaneBlock; ++j) {
        const float v = std::min(std::max(acc[j], 0.0f), top);
        out[j] = static_cast<int32_t>((v + 8388608.0f) - 8388608.0f);
    }
}

// The first samples of kGroup byte rows as floats, interleaved (out[s * kGroup + l] = rows[l][s]),
// eight samples of each row at a time: a byte transpose in vector registers. Returns how many
// samples were done (a multiple of 8 up to n; the caller does the rest).
inline size_t InterleaveBytes(const uint8_t* const* rows, size_t n, float* out) {
#if defined(__SSE2__)
    static_assert(kGroup == 8);
    const __m128i zero = _mm_setzero_si128();
    size_t s = 0;
    for (; s + 8 <= n; s += 8) {
        __m128i r[8];
        for (int l = 0; l < 8; ++l) r[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[l] + s));
        // Rows 0..7, bytes 0..7 -> for each sample s + i the eight rows' bytes side by side.
        const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
        const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
        const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
        const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
        const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                              _mm_unpackhi_epi32(b1, b3)};
        float* o = out + s * 8;
        for (int q = 0; q < 4; ++q) { // c[q] holds samples 2q and 2q + 1, eight rows each
            const __m128i lo = _mm_unpacklo_epi8(c[q], zero), hi = _mm_unpackhi_epi8(c[q], zero);
            _mm_storeu_ps(o + q * 16 + 0, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
            _mm_storeu_ps(o + q * 16 + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
            _mm_storeu_ps(o + q * 16 + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
            _mm_storeu_ps(o + q * 16 + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
        }
    }
    return s;
#else
    (void)rows;
    (void)n;
    (void)out;
    return 0;
#endif
}

template <typename T, int CH>
class GroupedBand {
public:
    GroupedBand(const TIEBitmap& src, TIEBitmap& dst, const PassPlan& p, const uint8_t* masks, int span)
        : fSrc(src), fDst(dst), fP(p), fMasks(masks), fLanes(static_cast<size_t>(p.dstW) * CH),
          fPadded((fLanes + kLaneBlock - 1) / kLaneBlock * kLaneBlock), fSlots(span + kGroup - 1),
          fRows(static_cast<size_t>(fSlots + 1) * fPadded, 0.0f), fIn(static_cast<size_t>(p.srcW) * CH * kGroup) {}

    void Run(int y0, int y1) {
        const Taps& v = fP.v;
        int next = v.start[static_cast<size_t>(y0)];
        int last = 0;
        for (int y = y0; y < y1; ++y)
            last = std::max(last, v.start[static_cast<size_t>(y)] + v.count[static_cast<size_t>(y)] - 1);
        std::vector<float> acc(fPadded);
        std::vector<int32_t> rounded(fPadded);
        for (int y = y0; y < y1; ++y) {
            const size_t yi = static_cast<size_t>(y);
            const int start = v.start[yi], n = v.count[yi], r = v.ref[yi];
            for (; next < start + n; next += kGroup) Group(next, std::min(last, next + kGroup - 1));
            const float* w = v.weights.data() + v.offset[yi];
            const float* refRow = Row(start + r);
            std::copy(refRow, refRow + fPadded, acc.begin());
            for (int k = 0; k < n; ++k) {
                if (k == r) continue;
                const float* row = Row(start + k);
                for (size_t b = 0; b < fPadded; b += kLaneBlock)
                    VerticalBlock(acc.data() + b, row + b, refRow + b, w[k]);
            }
            constexpr float top = std::is_same_v<T, uint8_t> ? 255.0f : 65535.0f;
            for (size_t b = 0; b < fPadded; b += kLaneBlock) RoundBlock(acc.data() + b, top, rounded.data() + b);
            T* __restrict out = fDst.Row<T>(y);
            T m[CH];
            for (int c = 0; c < CH; ++c) m[c] = fMasks[c];
            for (size_t x = 0; x < static_cast<size_t>(fP.dstW); ++x)
                for (int c = 0; c < CH; ++c) out[x * CH + c] = static_cast<T>(rounded[x * CH + c] ^ m[c]);
        }
    }

private:
    float* Row(int sy) { return fRows.data() + static_cast<size_t>(sy % fSlots) * fPadded; }

    // Intermediate rows first .. lastRow (at most kGroup of them).
    void Group(int first, int lastRow) {
        float* rows[kGroup];
        const T* raw[kGroup];
        float* spare = fRows.data() + static_cast<size_t>(fSlots) * fPadded;
        for (int l = 0; l < kGroup; ++l) {
            const int sy = first + l;
            rows[l] = sy <= lastRow ? Row(sy) : spare; // lanes past the last row are worked and dropped
            raw[l] = fSrc.Row<T>(std::min(sy, lastRow));
        }
        T m[CH];
        for (int c = 0; c < CH; ++c) m[c] = fMasks[c];
        float* __restrict in = fIn.data();
        size_t x = 0;
        if constexpr (std::is_same_v<T, uint8_t>)
            if (!fMasked) x = InterleaveBytes(raw, static_cast<size_t>(fP.srcW) * CH, in) / CH;
        for (; x < static_cast<size_t>(fP.srcW); ++x)
            for (int c = 0; c < CH; ++c) {
                const size_t s = x * CH + c;
                for (int l = 0; l < kGroup; ++l) in[s * kGroup + l] = static_cast<float>(raw[l][s] ^ m[c]);
            }
        HorizontalGroup(fIn.data(), CH, fP.h, fP.dstW, rows);
    }

    const TIEBitmap& fSrc;
    TIEBitmap& fDst;
    const PassPlan& fP;
    const uint8_t* fMasks;
    size_t fLanes, fPadded;
    int fSlots;
    std::vector<float> fRows; // fSlots ring rows and one spare
    std::vector<float> fIn;
    bool fMasked = std::any_of(fMasks, fMasks + CH, [](uint8_t m) { return m != 0; });
};

// The span of source rows the output rows of a band read, or 0 when the grouped passes do not
// apply: the window would be huge, or the taps do not move forward.
int GroupedSpan(const PassPlan& p, size_t lanes) {
    int span = 0;
    for (size_t y = 0; y < p.v.start.size(); ++y) {
        span = std::max(span, p.v.count[y]);
        if (y > 0 && (p.v.start[y] < p.v.start[y - 1] ||
                      p.v.start[y] + p.v.count[y] < p.v.start[y - 1] + p.v.count[y - 1]))
            return 0;
    }
    constexpr size_t WindowBytes = size_t(32) << 20;
    return static_cast<size_t>(span + kGroup) * (lanes + kLaneBlock) * sizeof(float) <= WindowBytes ? span : 0;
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
    if constexpr (std::is_same_v<T, uint8_t>)
        if (!lanczos && GridBilinear<CH>(src, dst, p, masks, onProgress, sender)) return;
    if constexpr (!std::is_same_v<T, float>) {
        if (const int span = GroupedSpan(p, static_cast<size_t>(p.dstW) * CH)) {
            RunBands(src, dst, onProgress, sender, [&](int y0, int y1) {
                GroupedBand<T, CH> band(src, dst, p, masks, span);
                band.Run(y0, y1);
            });
            return;
        }
    }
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

} // namespace pictor
