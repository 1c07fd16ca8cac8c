#include "processing/Morphology.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEGrayWeights.h"
#include "processing/IEMath.h"
#include "processing/IERowKernel.h"
#include "processing/IESimd.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace {

enum TSubOp { subMax = 0, subMin = 1 };

// The passes of an operation; none for an unknown code.
std::vector<TSubOp> Passes(int op) {
    switch (op) {
    case iemMaximum: return {subMax};
    case iemMinimum: return {subMin};
    case iemOpening: return {subMin, subMax};
    case iemClosing: return {subMax, subMin};
    default: return {};
    }
}

// Progress of the passes: the rows formula, halved when there are two passes and offset by the
// rows already done.
struct TMorphProgress {
    const TIEProgressEvent& ev;
    TObject* sender;
    int y1, hh;
    double per1;
    TMorphProgress(const TIEProgressEvent& e, TObject* s, int firstRow, int lastRow, int passes)
        : ev(e), sender(s), y1(firstRow), hh(lastRow - firstRow + 1),
          per1(100.0 / (static_cast<double>(lastRow - firstRow) + 0.5)) {
        if (passes == 2) per1 /= 2;
    }
    void Row(int y, int pass) const {
        if (ev.Assigned())
            ev(sender, IETrunc(per1 * (static_cast<double>(y) + static_cast<double>(pass) * hh - y1 + 1)));
    }
};

// out[i] := the least of in[clamp(j, 0, n - 1)] for j in i - r .. i + r (0 <= r <= n - 1), by van
// Herk / Gil-Werman: prefix and suffix minima over blocks of 2r + 1 of the edge-padded run, so
// each output costs one comparison whatever r is. g and h are scratch of at least n + 2r.
void SlidingMinClamped(const uint64_t* in, int n, int r, uint64_t* out, std::vector<uint64_t>& g,
                       std::vector<uint64_t>& h) {
    if (r == 0) {
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(uint64_t));
        return;
    }
    const int L = n + 2 * r, k = 2 * r + 1;
    if (static_cast<int>(g.size()) < L) g.resize(static_cast<size_t>(L));
    if (static_cast<int>(h.size()) < L) h.resize(static_cast<size_t>(L));
    auto pad = [&](int t) { return in[std::clamp(t - r, 0, n - 1)]; };
    for (int start = 0; start < L; start += k) {
        const int end = std::min(start + k, L);
        uint64_t m = pad(start);
        g[static_cast<size_t>(start)] = m;
        for (int t = start + 1; t < end; ++t) {
            const uint64_t v = pad(t);
            if (v < m) m = v;
            g[static_cast<size_t>(t)] = m;
        }
        m = pad(end - 1);
        h[static_cast<size_t>(end - 1)] = m;
        for (int t = end - 2; t >= start; --t) {
            const uint64_t v = pad(t);
            if (v < m) m = v;
            h[static_cast<size_t>(t)] = m;
        }
    }
    for (int i = 0; i < n; ++i) {
        const uint64_t a = h[static_cast<size_t>(i)], b = g[static_cast<size_t>(i + 2 * r)];
        out[i] = a < b ? a : b;
    }
}

// The positions one pass chooses, band by band of output rows, over the ww x hh rectangle whose
// grey keys are gk (255 - grey for the maximum, grey for the minimum, so both take the least):
// the index, row-major in the rectangle, of the position the plain scan picks, ignoring the
// start-value rule. The least key among the clamped positions, ties to the smaller index (smaller
// row, then column), is exactly the first extreme met in scan order, and that order is separable:
// the best of each window row, then the best of those rows. A band recomputes the row pass for its
// ry margin rows, so the working memory is a band, not the image.
class TChosenBands {
public:
    TChosenBands(const uint8_t* gk, int ww, int hh, int rx, int ry) : fGk(gk), fWw(ww), fHh(hh), fRx(rx), fRy(ry) {
        fBandRows = std::min(hh, std::max(256, 8 * ry));
        const int runRows = std::min(hh, fBandRows + 2 * ry);
        fRun.resize(static_cast<size_t>(runRows) * static_cast<size_t>(ww));
        fKeys.resize(static_cast<size_t>(std::max(ww, runRows)));
        fBest.resize(fKeys.size());
        fCols.resize(static_cast<size_t>(kGroup) * static_cast<size_t>(runRows));
    }
    int BandRows() const { return fBandRows; }

    // The chosen indices of rows j0..j1 - 1 (at most BandRows of them), ww apart.
    const uint32_t* Band(int j0, int j1) {
        const int lo = std::max(0, j0 - fRy), hi = std::min(fHh, j1 + fRy), n = hi - lo;
        const size_t ww = static_cast<size_t>(fWw);
        for (int j = lo; j < hi; ++j) {
            const uint32_t base = static_cast<uint32_t>(j) * static_cast<uint32_t>(fWw);
            for (int x = 0; x < fWw; ++x) fKeys[static_cast<size_t>(x)] = Key(base + static_cast<uint32_t>(x));
            SlidingMinClamped(fKeys.data(), fWw, fRx, fBest.data(), fG, fH);
            uint32_t* out = fRun.data() + static_cast<size_t>(j - lo) * ww;
            for (int x = 0; x < fWw; ++x) out[x] = static_cast<uint32_t>(fBest[static_cast<size_t>(x)]);
        }
        // The run's own clamping is the rectangle's: its ends are the rectangle's or lie ry beyond the band.
        const int ry = std::min(fRy, n - 1);
        if (ry > 0) {
            // Columns in groups, so that each row of a group is one cache line of the run.
            for (int x0 = 0; x0 < fWw; x0 += kGroup) {
                const int gw = std::min(kGroup, fWw - x0);
                for (int t = 0; t < n; ++t) {
                    const uint32_t* row = fRun.data() + static_cast<size_t>(t) * ww + x0;
                    for (int c = 0; c < gw; ++c) fCols[static_cast<size_t>(c) * n + t] = Key(row[c]);
                }
                for (int c = 0; c < gw; ++c) {
                    SlidingMinClamped(fCols.data() + static_cast<size_t>(c) * n, n, ry, fBest.data(), fG, fH);
                    std::memcpy(fCols.data() + static_cast<size_t>(c) * n, fBest.data(), static_cast<size_t>(n) * sizeof(uint64_t));
                }
                for (int t = j0 - lo; t < j1 - lo; ++t) {
                    uint32_t* row = fRun.data() + static_cast<size_t>(t) * ww + x0;
                    for (int c = 0; c < gw; ++c) row[c] = static_cast<uint32_t>(fCols[static_cast<size_t>(c) * n + t]);
                }
            }
        }
        return fRun.data() + static_cast<size_t>(j0 - lo) * ww;
    }

private:
    static constexpr int kGroup = 16;
    uint64_t Key(uint32_t idx) const { return (static_cast<uint64_t>(fGk[idx]) << 32) | idx; }
    const uint8_t* fGk;
    int fWw, fHh, fRx, fRy, fBandRows = 0;
    std::vector<uint32_t> fRun;
    std::vector<uint64_t> fKeys, fBest, fCols, fG, fH;
};

// The window radius along an extent: beyond extent - 1 every clamped range is the whole extent.
int CapRadius(int r, int extent) { return std::min(r, extent - 1); }

// ---- Windows up to kPackedRadius: packed words and bands on every processor

// A band of output rows is done in strips of columns. A strip first copies the pixels its windows
// read (its span: r rows and columns beyond it, the rectangle's edge pixels repeated outwards) into
// one block, so that every window position is an offset into that block and no clamping is left.
// A position packs into one word whose least value is the winner: the key (255 - grey for the
// maximum, grey for the minimum) on top, then the span row (8 bits), then the span column (16
// bits). Least key, then least row, then least column is the first extreme in scan order; where a
// repeated edge pixel wins, every copy of it is the same pixel, so the colour chosen is the scan's.
constexpr int kPackedRadius = 64;
constexpr int kBandRows = 128; // >= 2 kPackedRadius, so the rows near two band edges never meet
constexpr int kStripCols = 512;
// A span row of the copy, in bytes, stays below 2^15: the gather offsets are formed by 16-bit
// multiply-adds.
static_assert(3 * (kStripCols + 2 * kPackedRadius) + 64 + 63 < (1 << 15));

// Window minima by doubling: m1 = w, m2s[i] = min(ms[i], ms[i + s]); a window of L entries, s <= L
// < 2 s, is min(ms[i], ms[i + L - s]) (the two halves overlap, which a minimum does not mind). So
// about log2 L vector passes whatever the window, with no carried dependency along the row.
int PowerBelow(int n) {
    int s = 1;
    while (2 * s <= n) s *= 2;
    return s;
}

IE_ROW_KERNEL void MinInto16(uint16_t* __restrict d, const uint16_t* __restrict s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] < d[i] ? s[i] : d[i];
}

// Words key << 8 | row offset of n greys, the key being grey ^ flip.
IE_ROW_KERNEL void KeyRowWords(const uint8_t* __restrict grey, uint8_t flip, uint16_t rowOffset, uint16_t* __restrict out,
                               int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(((grey[i] ^ flip) << 8) | rowOffset);
}

#ifdef IE_AVX2
// The two word kernels above, sixteen words a step (the build's own vectoriser leaves them scalar).
[[IE_AVX2_TARGET]] void MinInto16Avx2(uint16_t* __restrict d, const uint16_t* __restrict s, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i* at = reinterpret_cast<__m256i*>(d + i);
        _mm256_storeu_si256(at, _mm256_min_epu16(_mm256_loadu_si256(at),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i))));
    }
    for (; i < n; ++i) d[i] = s[i] < d[i] ? s[i] : d[i];
}

[[IE_AVX2_TARGET]] void KeyRowWordsAvx2(const uint8_t* __restrict grey, uint8_t flip, uint16_t rowOffset,
                                        uint16_t* __restrict out, int n) {
    const __m256i f = _mm256_set1_epi8(static_cast<char>(flip)), row = _mm256_set1_epi8(static_cast<char>(rowOffset));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i k = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(grey + i)), f);
        // Bytes interleaved as (row, key) pairs give key << 8 | row; the lane order is restored
        // by taking the 64-bit quarters in the order 0, 2, 1, 3 first.
        const __m256i kq = _mm256_permute4x64_epi64(k, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_unpacklo_epi8(row, kq));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_unpackhi_epi8(row, kq));
    }
    for (; i < n; ++i) out[i] = static_cast<uint16_t>(((grey[i] ^ flip) << 8) | rowOffset);
}

// Words key << 8 | row offset straight from n pixels, for weights w >= 0 with 255 (wr + wg + wb)
// <= kFusedGreyMax: each pixel's weighted sum v then fits 16 bits, and there (v * 5243) >> 19 is v
// div 100 up to v = 43698 and at least 437 beyond, so both clamp to the same grey.
constexpr int kFusedGreyMax = 65535;

// Byte shuffles that widen channel c of pixels 0..4 (near) or 5..7 (far, from 8 bytes on) of
// each 128-bit lane to 16 bits.
struct TChannelPicks {
    alignas(32) int8_t m[2][3][32];
    constexpr TChannelPicks() : m{} {
        for (int far = 0; far < 2; ++far)
            for (int c = 0; c < 3; ++c)
                for (int lane = 0; lane < 2; ++lane)
                    for (int i = 0; i < 8; ++i) {
                        const bool mine = far ? i >= 5 : i <= 4;
                        m[far][c][16 * lane + 2 * i] = static_cast<int8_t>(mine ? 3 * i + c - 8 * far : -1);
                        m[far][c][16 * lane + 2 * i + 1] = -1;
                    }
    }
};
constexpr TChannelPicks kChannelPicks;

[[IE_AVX2_TARGET]] void PixelKeyWordsAvx2(const uint8_t* __restrict px, int n, uint16_t wr, uint16_t wg, uint16_t wb,
                                          uint8_t flip, uint16_t rowOffset, uint16_t* __restrict out) {
    // Sixteen pixels a step, eight to a 128-bit lane: pixels 0..4 of a lane from its first 16
    // bytes, 5..7 from the 16 bytes 8 further on; each channel widened to 16 bits.
    const __m256i* picks = reinterpret_cast<const __m256i*>(kChannelPicks.m);
    const __m256i near0 = _mm256_load_si256(picks + 0), near1 = _mm256_load_si256(picks + 1),
                  near2 = _mm256_load_si256(picks + 2);
    const __m256i far0 = _mm256_load_si256(picks + 3), far1 = _mm256_load_si256(picks + 4),
                  far2 = _mm256_load_si256(picks + 5);
    const __m256i kb = _mm256_set1_epi16(static_cast<short>(wb)), kg = _mm256_set1_epi16(static_cast<short>(wg)),
                  kr = _mm256_set1_epi16(static_cast<short>(wr));
    const __m256i hundredth = _mm256_set1_epi16(5243), top = _mm256_set1_epi16(255);
    const __m256i f = _mm256_set1_epi16(static_cast<short>(flip)), row = _mm256_set1_epi16(static_cast<short>(rowOffset));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8_t* p = px + 3 * static_cast<size_t>(i);
        const __m256i v0 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
        const __m256i v1 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
        const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(v0, near0), _mm256_shuffle_epi8(v1, far0));
        const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(v0, near1), _mm256_shuffle_epi8(v1, far1));
        const __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(v0, near2), _mm256_shuffle_epi8(v1, far2));
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(b, kb), _mm256_mullo_epi16(g, kg)),
                                             _mm256_mullo_epi16(r, kr));
        const __m256i grey = _mm256_min_epu16(_mm256_srli_epi16(_mm256_mulhi_epu16(sum, hundredth), 3), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_or_si256(_mm256_slli_epi16(_mm256_xor_si256(grey, f), 8), row));
    }
    for (; i < n; ++i) {
        const uint8_t* p = px + 3 * static_cast<size_t>(i);
        const unsigned v = (p[0] * wb + p[1] * wg + p[2] * wr) / 100u;
        out[i] = static_cast<uint16_t>(((std::min(v, 255u) ^ flip) << 8) | rowOffset);
    }
}
#endif

// One output row of a strip: the column minima are the least of a few word rows (key << 8 | span
// row) over the span's columns; the row pass adds the span column below them and takes window
// minima across; the chosen word addresses the pixel in the span copy. Windows of up to
// kDirectWindow entries take their minima directly, wider ones by doubling first.
constexpr int kDirectWindow = 7;
// The radius up to which the AVX-512 row pass picks the chosen pixels by byte permutes.
constexpr int kNearRadius = 2;
struct TStripRow {
    const uint16_t* top;   // the column minima are the least of `rows` word rows, rowStep apart
    int rows;
    size_t rowStep;
    int spanC;             // span columns: n + lc - 1
    int lc;                // window width
    int lr;                // window height
    int row0;              // the span row of the window's first row
    int n;                 // outputs
    const uint8_t* copy;   // the span's pixels, stride bytes a row, readable 64 bytes from every pixel
    int stride;
    uint32_t centre;       // offset in copy of output 0's own pixel
    uint8_t* out;          // n pixels
};

// The offset in the copy of the pixel a window's least word chooses; key 255 means the whole
// window holds the start value, so the centre stays.
inline uint32_t ChosenOffset(uint32_t w, const TStripRow& r, int x) {
    return (w >> 24) == 255 ? r.centre + 3 * static_cast<uint32_t>(x)
                            : ((w >> 16) & 255) * static_cast<uint32_t>(r.stride) + (w & 0xFFFF) * 3;
}

// The least of line[x + k step], k < terms.
inline uint32_t LeastOf(const uint32_t* line, int x, int terms, int step) {
    uint32_t w = line[x];
    for (int k = 1; k < terms; ++k) w = std::min(w, line[x + k * step]);
    return w;
}

// The row pass's doubling steps for a window of lc entries over spanC, between line and spare;
// the window's least is then the least of `terms` entries `step` apart.
void RowDoublingPlain(uint32_t*& line, uint32_t*& spare, int spanC, int lc, int& terms, int& step) {
    terms = lc;
    step = 1;
    if (lc <= kDirectWindow) return;
    int s = 1;
    for (; 2 * s <= lc; s *= 2) {
        const int m = spanC - 2 * s + 1; // entries whole after this step
        for (int q = 0; q < m; ++q) spare[q] = line[q + s] < line[q] ? line[q + s] : line[q];
        std::swap(line, spare);
    }
    terms = 2;
    step = lc - s;
}

void StripRowPlain(const TStripRow& r, uint32_t* line, uint32_t* spare) {
    for (int q = 0; q < r.spanC; ++q) {
        uint16_t w = r.top[q];
        for (int k = 1; k < r.rows; ++k) w = std::min(w, r.top[k * r.rowStep + q]);
        line[q] = static_cast<uint32_t>(w) << 16 | static_cast<uint32_t>(q);
    }
    int terms, step;
    RowDoublingPlain(line, spare, r.spanC, r.lc, terms, step);
    for (int x = 0; x < r.n; ++x)
        std::memcpy(r.out + 3 * static_cast<size_t>(x), r.copy + ChosenOffset(LeastOf(line, x, terms, step), r, x), 3);
}

#ifdef IE_AVX2
// The same, eight words a step; the chosen pixels come by one gather of four bytes each (the copy
// keeps a spare byte after its last pixel) and are packed back to three.
[[IE_AVX2_TARGET]] void StripRowAvx2(const TStripRow& r, uint32_t* line, uint32_t* spare) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int q = 0; q < r.spanC; q += 16) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.top + q));
        for (int k = 1; k < r.rows; ++k)
            w = _mm256_min_epu16(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.top + k * r.rowStep + q)));
        const __m256i at = _mm256_add_epi32(iota, _mm256_set1_epi32(q));
        const __m256i lo = _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(w)), 16);
        const __m256i hi = _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(w, 1)), 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + q), _mm256_or_si256(lo, at));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + q + 8),
                            _mm256_or_si256(hi, _mm256_add_epi32(at, _mm256_set1_epi32(8))));
    }
    int s = 1, terms = r.lc, step = 1;
    if (r.lc > kDirectWindow) {
        for (; 2 * s <= r.lc; s *= 2) {
            const int m = r.spanC - 2 * s + 1;
            for (int q = 0; q < m; q += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(spare + q),
                                    _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + q)),
                                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + q + s))));
            std::swap(line, spare);
        }
        terms = 2;
        step = r.lc - s;
    }
    // Without its key a word is two 16-bit halves, span row over span column, so one multiply-add
    // by (3, stride) gives the chosen pixel's offset.
    const __m256i byteMask = _mm256_set1_epi32(255), place = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i scale = _mm256_set1_epi32(r.stride << 16 | 3);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    __m256i centre = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(r.centre)),
                                      _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21));
    int x = 0;
    for (; x + 8 <= r.n; x += 8) {
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
        for (int k = 1; k < terms; ++k)
            w = _mm256_min_epu32(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x + k * step)));
        __m256i at = _mm256_madd_epi16(_mm256_and_si256(w, place), scale);
        at = _mm256_blendv_epi8(at, centre, _mm256_cmpeq_epi32(_mm256_srli_epi32(w, 24), byteMask));
        const __m256i px = _mm256_i32gather_epi32(reinterpret_cast<const int*>(r.copy), at, 1);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, pack), order);
        uint8_t* o = r.out + 3 * static_cast<size_t>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
        centre = _mm256_add_epi32(centre, _mm256_set1_epi32(24));
    }
    for (; x < r.n; ++x)
        std::memcpy(r.out + 3 * static_cast<size_t>(x), r.copy + ChosenOffset(LeastOf(line, x, terms, step), r, x), 3);
}

// The same, sixteen words a step: the gather of sixteen is cheaper per pixel than two of eight.
// (GCC 12's AVX-512 intrinsics fill unused lanes from a deliberately undefined vector, which its
// own uninitialised-value warnings flag.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The row's window minima, sixteen words a step; the least of a window is then the least of
// `terms` entries `step` apart from the returned line.
[[IE_AVX512_TARGET, gnu::always_inline]] inline uint32_t* RowMinimaAvx512(const TStripRow& r, uint32_t* line,
                                                                          uint32_t* spare, int& terms, int& step) {
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int q = 0; q < r.spanC; q += 32) {
        __m512i w = _mm512_loadu_si512(r.top + q);
        for (int k = 1; k < r.rows; ++k) w = _mm512_min_epu16(w, _mm512_loadu_si512(r.top + k * r.rowStep + q));
        const __m512i at = _mm512_add_epi32(iota, _mm512_set1_epi32(q));
        const __m512i lo = _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(w)), 16);
        const __m512i hi = _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w, 1)), 16);
        _mm512_storeu_si512(line + q, _mm512_or_si512(lo, at));
        _mm512_storeu_si512(line + q + 16, _mm512_or_si512(hi, _mm512_add_epi32(at, _mm512_set1_epi32(16))));
    }
    int s = 1;
    terms = r.lc;
    step = 1;
    if (r.lc > kDirectWindow) {
        for (; 2 * s <= r.lc; s *= 2) {
            const int m = r.spanC - 2 * s + 1;
            for (int q = 0; q < m; q += 16)
                _mm512_storeu_si512(spare + q,
                                    _mm512_min_epu32(_mm512_loadu_si512(line + q), _mm512_loadu_si512(line + q + s)));
            std::swap(line, spare);
        }
        terms = 2;
        step = r.lc - s;
    }
    return line;
}

[[IE_AVX512_TARGET]] void StripRowAvx512(const TStripRow& r, uint32_t* line, uint32_t* spare) {
    int terms = 0, step = 0;
    line = RowMinimaAvx512(r, line, spare, terms, step);
    const __m512i byteMask = _mm512_set1_epi32(255), place = _mm512_set1_epi32(0x00FFFFFF);
    const __m512i scale = _mm512_set1_epi32(r.stride << 16 | 3);
    const __m512i pack = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const __m512i order = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    __m512i centre = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(r.centre)),
                                      _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45));
    int x = 0;
    for (; x + 16 <= r.n; x += 16) {
        __m512i w = _mm512_loadu_si512(line + x);
        for (int k = 1; k < terms; ++k) w = _mm512_min_epu32(w, _mm512_loadu_si512(line + x + k * step));
        __m512i at = _mm512_madd_epi16(_mm512_and_si512(w, place), scale);
        at = _mm512_mask_mov_epi32(at, _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(w, 24), byteMask), centre);
        const __m512i px = _mm512_i32gather_epi32(at, r.copy, 1);
        // Twelve of the sixteen words are the pixels' 48 bytes.
        _mm512_mask_storeu_epi32(r.out + 3 * static_cast<size_t>(x), 0x0FFF,
                                 _mm512_permutexvar_epi32(order, _mm512_shuffle_epi8(px, pack)));
        centre = _mm512_add_epi32(centre, _mm512_set1_epi32(48));
    }
    for (; x < r.n; ++x)
        std::memcpy(r.out + 3 * static_cast<size_t>(x), r.copy + ChosenOffset(LeastOf(line, x, terms, step), r, x), 3);
}

// Windows of at most 5 x 5: the 16 + 4 candidate pixels of each of the window's rows fill one
// 64-byte load of the copy, so byte permutes pick the chosen pixels (row by row, where a lane's
// chosen row is that one) in place of the gather.
struct TNearPicks {
    alignas(64) int8_t spread[64]; // byte j of the 48 output bytes belongs to pixel j / 3
    alignas(64) int8_t iota[64];
    constexpr TNearPicks() : spread{}, iota{} {
        for (int j = 0; j < 64; ++j) {
            spread[j] = static_cast<int8_t>(j < 48 ? j / 3 : 0);
            iota[j] = static_cast<int8_t>(j);
        }
    }
};
constexpr TNearPicks kNearPicks;

[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi")]] void StripRowNearAvx512(const TStripRow& r, uint32_t* line,
                                                                            uint32_t* spare) {
    int terms = 0, step = 0;
    line = RowMinimaAvx512(r, line, spare, terms, step);
    const int rx = (r.lc - 1) / 2, ry = (r.lr - 1) / 2;
    const __m512i spread = _mm512_load_si512(kNearPicks.spread), iota = _mm512_load_si512(kNearPicks.iota);
    const __m512i byteMask = _mm512_set1_epi32(255);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i centreRow = _mm512_set1_epi32(ry), centreCol = _mm512_set1_epi32(rx);
    const uint8_t* rows = r.copy + static_cast<size_t>(r.row0) * r.stride;
    int x = 0;
    for (; x + 16 <= r.n; x += 16) {
        __m512i w = _mm512_loadu_si512(line + x);
        for (int k = 1; k < terms; ++k) w = _mm512_min_epu32(w, _mm512_loadu_si512(line + x + k * step));
        // The chosen position relative to the window's first row and column; the centre where the
        // window holds nothing but the start value.
        const __mmask16 centre = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(w, 24), byteMask);
        __m512i dy = _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(w, 16), byteMask), _mm512_set1_epi32(r.row0));
        __m512i dx = _mm512_sub_epi32(_mm512_and_si512(w, _mm512_set1_epi32(0xFFFF)),
                                      _mm512_add_epi32(lanes, _mm512_set1_epi32(x)));
        dy = _mm512_mask_mov_epi32(dy, centre, centreRow);
        dx = _mm512_mask_mov_epi32(dx, centre, centreCol);
        // Byte j of the 48 output bytes comes from byte 3 dx + j of its row's load.
        const __m512i dx3 = _mm512_castsi128_si512(_mm512_cvtepi32_epi8(_mm512_add_epi32(dx, _mm512_add_epi32(dx, dx))));
        const __m512i pick = _mm512_add_epi8(_mm512_permutexvar_epi8(spread, dx3), iota);
        const __m512i rowOf = _mm512_permutexvar_epi8(spread, _mm512_castsi128_si512(_mm512_cvtepi32_epi8(dy)));
        __m512i px = _mm512_setzero_si512();
        for (int d = 0; d < r.lr; ++d)
            px = _mm512_mask_permutexvar_epi8(px, _mm512_cmpeq_epi8_mask(rowOf, _mm512_set1_epi8(static_cast<char>(d))),
                                              pick, _mm512_loadu_si512(rows + static_cast<size_t>(d) * r.stride + 3 * x));
        _mm512_mask_storeu_epi8(r.out + 3 * static_cast<size_t>(x), (__mmask64(1) << 48) - 1, px);
    }
    for (; x < r.n; ++x)
        std::memcpy(r.out + 3 * static_cast<size_t>(x), r.copy + ChosenOffset(LeastOf(line, x, terms, step), r, x), 3);
}
#pragma GCC diagnostic pop
#endif

// One pass over the ww x hh rectangle whose rows are rows[j], for windows of radius rx, ry <=
// kPackedRadius. Bands of output rows run on every processor; a band reads the rows it shares with
// its neighbours from copies made first. Within a band a strip's result is written into the rows
// once the next strip has copied its span, since no later strip reads those columns.
class TPackedPass {
public:
    TPackedPass(std::vector<TRGB*> rows, int ww, int rx, int ry, bool maximum)
        : fRows(std::move(rows)), fWw(ww), fHh(static_cast<int>(fRows.size())), fRx(rx), fRy(ry),
          fFlip(maximum ? 255 : 0),
          fGreyRow(std::llabs(fGray.r) <= IEGrayRowMaxWeight && std::llabs(fGray.g) <= IEGrayRowMaxWeight &&
                   std::llabs(fGray.b) <= IEGrayRowMaxWeight) {
        const int spanC = std::min(fWw, kStripCols) + 2 * fRx;
        fSpanRows = kBandRows + 2 * fRy;
        fCopyStride = (3 * spanC + 64 + 63) / 64 * 64; // a 64-byte load from any pixel stays inside
        fWordStride = (spanC + 15) / 16 * 16 + 16;
        fLineLen = fWordStride + 16;
#ifdef IE_AVX2
        fAvx2 = IEHasAvx2();
        fAvx512 = IEHasAvx512();
        fNear = fAvx512 && IEHasBytePermute() && fRx <= kNearRadius && fRy <= kNearRadius;
#endif
    }

    template <typename RowDone>
    void Run(RowDone&& rowDone) {
        const int64_t pixels = int64_t(fWw) * fHh;
        const int bands = (fHh + kBandRows - 1) / kBandRows;
        const TIEBandEdgeRows<TRGB> orig(fRows, fWw, kBandRows, fRy, pixels);
        fOrig = &orig;
        const Layout at = Areas();
        TIEBandScratch scratch(IEWorkersFor(bands, pixels), at.total);
        IEParallelBands(0, fHh, kBandRows, pixels, [&](int j0, int j1) {
            scratch.With([&](uint8_t* area) {
                Band(j0, j1, area + at.copies, reinterpret_cast<uint16_t*>(area + at.words), area + at.grey,
                     reinterpret_cast<uint32_t*>(area + at.line0), reinterpret_cast<uint32_t*>(area + at.line1));
            });
        }, std::forward<RowDone>(rowDone));
    }

private:
    struct Layout {
        size_t copies, words, grey, line0, line1, total;
    };
    Layout Areas() const {
        auto align = [](size_t b) { return (b + 63) / 64 * 64; };
        Layout l{};
        size_t at = 0;
        auto take = [&](size_t bytes) {
            const size_t here = at;
            at += align(bytes);
            return here;
        };
        l.copies = take(2 * static_cast<size_t>(fSpanRows) * fCopyStride);
        l.words = take(static_cast<size_t>(fSpanRows) * fWordStride * sizeof(uint16_t));
        l.grey = take(static_cast<size_t>(fWordStride));
        l.line0 = take(static_cast<size_t>(fLineLen) * sizeof(uint32_t));
        l.line1 = take(static_cast<size_t>(fLineLen) * sizeof(uint32_t));
        l.total = at;
        return l;
    }

    void Band(int j0, int j1, uint8_t* copies, uint16_t* words, uint8_t* grey, uint32_t* line0, uint32_t* line1) const {
        const int rowsOut = j1 - j0, base = j0 - fRy, spanRows = rowsOut + 2 * fRy;
        const int lr = 2 * fRy + 1, lc = 2 * fRx + 1, sr = PowerBelow(lr);
        const size_t copyBytes = static_cast<size_t>(fSpanRows) * fCopyStride;
        auto wordRow = [&](int p) { return words + static_cast<size_t>(p) * fWordStride; };
        // Strip k's span goes into copy k % 2 before strip k - 1 writes its result: the two spans
        // share 2 rx columns.
        auto copyOf = [&](int c0) { return copies + (c0 / kStripCols % 2) * copyBytes; };
        auto copySpan = [&](int c0) {
            const int n = std::min(fWw, c0 + kStripCols) - c0, spanC = n + 2 * fRx, cbase = c0 - fRx;
            // The span's columns cbase .. cbase + spanC - 1, clamped to the rectangle.
            const int qLo = std::min(spanC, std::max(0, -cbase)), qHi = std::max(qLo, std::min(spanC, fWw - cbase));
            for (int p = 0; p < spanRows; ++p) {
                const TRGB* in = fOrig->Row(std::clamp(base + p, 0, fHh - 1));
                uint8_t* c = copyOf(c0) + static_cast<size_t>(p) * fCopyStride;
                for (int q = 0; q < qLo; ++q) std::memcpy(c + 3 * q, &in[0], 3);
                std::memcpy(c + 3 * qLo, in + cbase + qLo, static_cast<size_t>(qHi - qLo) * sizeof(TRGB));
                for (int q = qHi; q < spanC; ++q) std::memcpy(c + 3 * q, &in[fWw - 1], 3);
            }
        };
        copySpan(0);
        for (int c0 = 0; c0 < fWw; c0 += kStripCols) {
            const int n = std::min(fWw, c0 + kStripCols) - c0, spanC = n + 2 * fRx;
            if (c0 + kStripCols < fWw) copySpan(c0 + kStripCols);
            const uint8_t* copy = copyOf(c0);
            for (int p = 0; p < spanRows; ++p)
                SpanRowWords(reinterpret_cast<const TRGB*>(copy + static_cast<size_t>(p) * fCopyStride), spanC, grey,
                             wordRow(p), p);
            // Column pass: window minima down the span, whole rows at a time.
            const bool direct = lr <= kDirectWindow;
            for (int s = 1; !direct && 2 * s <= lr; s *= 2)
                for (int p = 0; p + s < spanRows; ++p) {
#ifdef IE_AVX2
                    if (fAvx2) {
                        MinInto16Avx2(wordRow(p), wordRow(p + s), spanC);
                        continue;
                    }
#endif
                    MinInto16(wordRow(p), wordRow(p + s), spanC);
                }
            for (int t = 0; t < rowsOut; ++t) {
                const TStripRow r{wordRow(t), direct ? lr : 2,
                                  static_cast<size_t>(direct ? 1 : lr - sr) * fWordStride, spanC, lc, lr, t, n, copy,
                                  fCopyStride,
                                  static_cast<uint32_t>((t + fRy) * fCopyStride + 3 * fRx),
                                  reinterpret_cast<uint8_t*>(fRows[static_cast<size_t>(j0 + t)] + c0)};
#ifdef IE_AVX2
                if (fNear) {
                    StripRowNearAvx512(r, line0, line1);
                    continue;
                }
                if (fAvx512) {
                    StripRowAvx512(r, line0, line1);
                    continue;
                }
                if (fAvx2) {
                    StripRowAvx2(r, line0, line1);
                    continue;
                }
#endif
                StripRowPlain(r, line0, line1);
            }
        }
    }

    // Words key << 8 | row offset of n <= kStripCols + 2 kPackedRadius pixels of a span row.
    void SpanRowWords(const TRGB* in, int n, uint8_t* grey, uint16_t* out, int rowOffset) const {
#ifdef IE_AVX2
        if (fAvx2 && fGray.r >= 0 && fGray.g >= 0 && fGray.b >= 0 && 255 * (fGray.r + fGray.g + fGray.b) <= kFusedGreyMax) {
            PixelKeyWordsAvx2(reinterpret_cast<const uint8_t*>(in), n, static_cast<uint16_t>(fGray.r),
                              static_cast<uint16_t>(fGray.g), static_cast<uint16_t>(fGray.b), static_cast<uint8_t>(fFlip),
                              static_cast<uint16_t>(rowOffset), out);
            return;
        }
#endif
        if (fGreyRow)
            IEGrayRow8(in, n, grey, static_cast<int32_t>(fGray.r), static_cast<int32_t>(fGray.g),
                       static_cast<int32_t>(fGray.b));
        else
            for (int i = 0; i < n; ++i) grey[i] = fGray(in[i]);
#ifdef IE_AVX2
        if (fAvx2) {
            KeyRowWordsAvx2(grey, static_cast<uint8_t>(fFlip), static_cast<uint16_t>(rowOffset), out, n);
            return;
        }
#endif
        KeyRowWords(grey, static_cast<uint8_t>(fFlip), static_cast<uint16_t>(rowOffset), out, n);
    }

    std::vector<TRGB*> fRows;
    const TIEBandEdgeRows<TRGB>* fOrig = nullptr; // the rows as they stood at the start of the pass
    int fWw, fHh, fRx, fRy, fFlip;
    const TIEGrayWeights fGray; // read once a pass
    bool fGreyRow;              // weights small enough for the 32-bit grey rows
    int fSpanRows = 0, fCopyStride = 0, fWordStride = 0, fLineLen = 0;
    bool fAvx2 = false, fAvx512 = false, fNear = false;
};

} // namespace

void IEMorphFilter_ie24RGB(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2,
                           int fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    const std::vector<TSubOp> passes = Passes(op);
    if (passes.empty()) return;
    const int ww = fSelx2 - fSelx1, hh = fSely2 - fSely1;
    const TMorphProgress progress(fOnProgress, Sender, fSely1, fSely2 - 1, static_cast<int>(passes.size()));
    const size_t count = static_cast<size_t>(ww) * static_cast<size_t>(hh);
    // Copies of the rectangle for the wider windows, shared by the passes; left uninitialised,
    // every entry is written first.
    std::unique_ptr<uint8_t[]> gk, rgbBytes;
    for (int it = 0; it < static_cast<int>(passes.size()); ++it) {
        if (WindowSize < 1) {
            // Nothing beats the start value (or the window is the pixel itself): every pixel stays.
            for (int y = fSely1; y < fSely2; ++y) progress.Row(y, it);
            continue;
        }
        const bool maximum = passes[static_cast<size_t>(it)] == subMax;
        const int rx = CapRadius(WindowSize, ww), ry = CapRadius(WindowSize, hh);
        if (rx <= kPackedRadius && ry <= kPackedRadius) {
            std::vector<TRGB*> rows(static_cast<size_t>(hh));
            for (int j = 0; j < hh; ++j) rows[static_cast<size_t>(j)] = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
            TPackedPass pass(std::move(rows), ww, rx, ry, maximum);
            pass.Run([&](int j) { progress.Row(fSely1 + j, it); });
            continue;
        }
        // Wider windows: the copies, from the image as the previous pass left it.
        if (!gk) {
            gk = std::make_unique_for_overwrite<uint8_t[]>(count);
            rgbBytes = std::make_unique_for_overwrite<uint8_t[]>(count * sizeof(TRGB)); // rows as the bitmap holds them
        }
        const TRGB* rgb = reinterpret_cast<const TRGB*>(rgbBytes.get());
        const TIEGrayWeights gray;
        for (int j = 0; j < hh; ++j) {
            const TRGB* p = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
            std::memcpy(rgbBytes.get() + static_cast<size_t>(j) * ww * sizeof(TRGB), p, static_cast<size_t>(ww) * sizeof(TRGB));
            uint8_t* k = gk.get() + static_cast<size_t>(j) * ww;
            for (int x = 0; x < ww; ++x) {
                const uint8_t v = gray(p[x]);
                k[x] = maximum ? static_cast<uint8_t>(255 - v) : v;
            }
        }
        TChosenBands bands(gk.get(), ww, hh, rx, ry);
        for (int j0 = 0; j0 < hh; j0 += bands.BandRows()) {
            const int j1 = std::min(hh, j0 + bands.BandRows());
            const uint32_t* chosen = bands.Band(j0, j1);
            for (int j = j0; j < j1; ++j) {
                TRGB* p = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
                const uint32_t* c = chosen + static_cast<size_t>(j - j0) * ww;
                for (int x = 0; x < ww; ++x)
                    // Key 255: the whole window holds the start value, so the centre stays.
                    if (gk[c[x]] != 255) p[x] = rgb[c[x]];
                progress.Row(fSely1 + j, it);
            }
        }
    }
}

namespace {

// d[i] := a[i] | b[i] over n bytes, eight at a time.
void OrBytes(uint8_t* __restrict d, const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t u, v;
        std::memcpy(&u, a + i, 8);
        std::memcpy(&v, b + i, 8);
        u |= v;
        std::memcpy(d + i, &u, 8);
    }
    for (; i < n; ++i) d[i] = a[i] | b[i];
}

// Element i of m := the OR of elements i .. i + L - 1 for i < n, an element being `unit` bytes
// and m holding n + L - 1 of them, by doubling between m and spare (OR is idempotent, so the two
// halves of the last step may overlap). Returns the buffer that holds the result.
uint8_t* WindowOr(uint8_t* m, uint8_t* spare, size_t n, int L, size_t unit) {
    int s = 1;
    for (; 2 * s <= L; s *= 2) {
        OrBytes(spare, m, m + s * unit, (n + static_cast<size_t>(L - 2 * s)) * unit);
        std::swap(m, spare);
    }
    if (s < L) {
        OrBytes(spare, m, m + static_cast<size_t>(L - s) * unit, n * unit);
        std::swap(m, spare);
    }
    return m;
}

// Pixels x0 .. x0 + n - 1 of a 1-bit row (first pixel in the top bit) as bytes 0/1, each xor flip.
void UnpackBits(const uint8_t* row, int x0, int n, uint8_t flip, uint8_t* out) {
    int x = 0;
    for (; x < n && ((x0 + x) & 7) != 0; ++x) out[x] = ((row[(x0 + x) >> 3] >> (7 - ((x0 + x) & 7))) & 1) ^ flip;
    for (; x + 8 <= n; x += 8) {
        const uint8_t b = row[(x0 + x) >> 3];
        for (int k = 0; k < 8; ++k) out[x + k] = ((b >> (7 - k)) & 1) ^ flip;
    }
    for (; x < n; ++x) out[x] = ((row[(x0 + x) >> 3] >> (7 - ((x0 + x) & 7))) & 1) ^ flip;
}

// The reverse: bytes 0/1, each xor flip, into pixels x0 .. x0 + n - 1; the row's other bits stay.
void PackBits(const uint8_t* in, uint8_t flip, int x0, int n, uint8_t* row) {
    auto one = [&](int x) {
        const int b = x0 + x;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (b & 7));
        row[b >> 3] = (in[x] ^ flip) ? static_cast<uint8_t>(row[b >> 3] | bit) : static_cast<uint8_t>(row[b >> 3] & ~bit);
    };
    int x = 0;
    for (; x < n && ((x0 + x) & 7) != 0; ++x) one(x);
    for (; x + 8 <= n; x += 8) {
        unsigned b = 0;
        for (int k = 0; k < 8; ++k) b |= static_cast<unsigned>(in[x + k] ^ flip) << (7 - k);
        row[(x0 + x) >> 3] = static_cast<uint8_t>(b);
    }
    for (; x < n; ++x) one(x);
}

} // namespace

void IEMorphFilter_ie1g(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2, int fSely2,
                        const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie1g || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    const std::vector<TSubOp> passes = Passes(op);
    if (passes.empty()) return;
    const int ww = fSelx2 - fSelx1, hh = fSely2 - fSely1;
    const TMorphProgress progress(fOnProgress, Sender, fSely1, fSely2 - 1, static_cast<int>(passes.size()));
    // With grey 0 and 255 only, the chosen value is 255 for the maximum exactly when the window
    // holds a set pixel, and 0 for the minimum exactly when it holds a clear one; so a pass is
    // "does the clamped window hold a hit", an OR of one byte a pixel, along rows and then down
    // columns. Repeated edge pixels add nothing to an OR, so the clamped window is the window with
    // zero bytes beyond the rectangle.
    for (int it = 0; it < static_cast<int>(passes.size()); ++it) {
        if (WindowSize < 1) {
            for (int y = fSely1; y < fSely2; ++y) progress.Row(y, it);
            continue;
        }
        const bool maximum = passes[static_cast<size_t>(it)] == subMax;
        const int rx = CapRadius(WindowSize, ww), ry = CapRadius(WindowSize, hh);
        const size_t w = static_cast<size_t>(ww), lineLen = w + 2 * static_cast<size_t>(rx);
        // A hit is a set pixel for the maximum, a clear one for the minimum.
        const uint8_t flip = maximum ? 0 : 1;
        // The row pass's results, with ry zero rows above and below.
        const size_t planeLen = (static_cast<size_t>(hh) + 2 * static_cast<size_t>(ry)) * w;
        // Planes from the pixel pool: fresh pages would cost more than the pass itself.
        const TIEPlane<uint8_t> plane = IETakePlane<uint8_t>(planeLen), other = IETakePlane<uint8_t>(planeLen);
        std::memset(plane.get(), 0, static_cast<size_t>(ry) * w);
        std::memset(plane.get() + (static_cast<size_t>(ry) + hh) * w, 0, static_cast<size_t>(ry) * w);
        std::vector<uint8_t> line(lineLen), spare(lineLen);
        for (int j = 0; j < hh; ++j) {
            // The doubling leaves its result in either buffer, so the zero ends are laid anew.
            std::fill(line.begin(), line.begin() + rx, 0);
            std::fill(line.end() - rx, line.end(), 0);
            UnpackBits(bitmap.ScanLine(fSely1 + j), fSelx1, ww, flip, line.data() + rx);
            const uint8_t* hits = WindowOr(line.data(), spare.data(), w, 2 * rx + 1, 1);
            std::memcpy(plane.get() + (static_cast<size_t>(ry) + j) * w, hits, w);
        }
        const uint8_t* any = WindowOr(plane.get(), other.get(), static_cast<size_t>(hh), 2 * ry + 1, w);
        for (int j = 0; j < hh; ++j) {
            const int y = fSely1 + j;
            PackBits(any + static_cast<size_t>(j) * w, flip, fSelx1, ww, bitmap.ScanLine(y));
            progress.Row(y, it);
        }
    }
}

void IEMorphFilter(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2, int fSely2,
                   const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() == ie1g)
        IEMorphFilter_ie1g(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
    else if (bitmap.PixelFormat() == ie24RGB)
        IEMorphFilter_ie24RGB(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
}

void TPictorProc::Maximum(int WindowSize) {
    IERunProcessing(*this, opMaximum, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemMaximum, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

void TPictorProc::Minimum(int WindowSize) {
    IERunProcessing(*this, opMinimum, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemMinimum, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

void TPictorProc::Opening(int WindowSize) {
    IERunProcessing(*this, opOpening, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemOpening, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

void TPictorProc::Closing(int WindowSize) {
    IERunProcessing(*this, opClosing, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemClosing, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

} // namespace pictor
