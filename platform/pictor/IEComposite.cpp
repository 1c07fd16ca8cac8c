// A layer composited through position maps: the view's render and the PSD reader's flattening
// share it, so it stands apart from the view (the readers link without it).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "../../processing/BlendFormulas.h"
#include "IEView.h"

namespace pictor {

uint8_t IEMaskGrey(const TIEBitmap& b, int x, int y) {
    if (b.PixelFormat() == ie8g) return b.ScanLine(y)[x];
    const TRGB c = b.GetPixels(x, y);
    return static_cast<uint8_t>((int(c.r) + c.g + c.b) / 3);
}

namespace {

constexpr uint64_t kFullWeight = 255ull * 255 * 255 * 255; // alpha x opacity x transparency x mask

// Source index of each target column (row): the layer pixel under its layer-0 position, -1 off
// the layer. A layer spreads its srcCount pixels over display positions origin .. origin + display.
void LayerMap(const int* pos, int count, int origin, int display, int srcCount, std::vector<int>& out) {
    out.assign(static_cast<size_t>(std::max(count, 0)), -1);
    if (display <= 0 || srcCount <= 0) return;
    for (int i = 0; i < count; ++i) {
        if (pos[i] == IENoPos) continue;
        const int64_t p = int64_t(pos[i]) - origin;
        if (p < 0 || p >= display) continue;
        out[static_cast<size_t>(i)] = static_cast<int>(p * srcCount / display);
    }
}

// num / den rounded half to even (den > 0).
inline uint64_t DivEven(uint64_t num, uint64_t den) {
    uint64_t q = num / den;
    const uint64_t r2 = (num % den) * 2;
    if (r2 > den || (r2 == den && (q & 1))) ++q;
    return q;
}

// The same with the constant full weight as divisor (a multiply instead of a division).
inline uint8_t DivFull(uint64_t num) {
    uint64_t q = num / kFullWeight;
    const uint64_t r2 = (num - q * kFullWeight) * 2;
    if (r2 > kFullWeight || (r2 == kFullWeight && (q & 1))) ++q;
    return static_cast<uint8_t>(q);
}

// Over an opaque target C = (K*D + as*(B - D)) / K rounded; K = 255^4 is odd, so a quotient
// never ends in exactly one half and C = D + nearest(as*(B - D) / K), symmetric in the sign of
// B - D. Without a mask layer as = alpha * w: the correction for every alpha and difference is
// a table, made once per weight w (row a, column d + 255).
constexpr int kDiffs = 511;
using TWeightTable = std::shared_ptr<const std::vector<int16_t>>;
TWeightTable WeightTable(uint64_t w) {
    // Shared by the threads of a render; the last few weights are kept, so a render of several
    // layers (or a slider moving one) builds each table once.
    static std::mutex lock;
    static std::array<std::pair<uint64_t, TWeightTable>, 4> cache;
    static size_t next = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& e : cache)
            if (e.second && e.first == w) return e.second;
    }
    auto table = std::make_shared<std::vector<int16_t>>(256 * kDiffs);
    for (uint64_t a = 0; a < 256; ++a) {
        int16_t* row = table->data() + a * kDiffs + 255;
        for (int d = 0; d <= 255; ++d) {
            const int16_t v = static_cast<int16_t>(DivEven(a * w * uint64_t(d), kFullWeight));
            row[d] = v;
            row[-d] = static_cast<int16_t>(-v);
        }
    }
    std::lock_guard<std::mutex> g(lock);
    cache[next++ % cache.size()] = {w, table};
    return table;
}

// Reads out[i] = row[c[i]]. At zoomed-out scales the columns skip through a long source row,
// a new cache line every few pixels and a new page every few hundred: the reads ahead are
// requested early so the loop does not wait for each line in turn.
constexpr int kAhead = 256;
template <typename T>
inline void GatherRow(const T* row, const int* c, int n, T* out) {
    int i = 0;
    for (; i + kAhead + 4 <= n; i += 4) { // one request per four pixels: about a line at fit
        __builtin_prefetch(row + c[i + kAhead]);
        out[i] = row[c[i]];
        out[i + 1] = row[c[i + 1]];
        out[i + 2] = row[c[i + 2]];
        out[i + 3] = row[c[i + 3]];
    }
    for (; i < n; ++i) out[i] = row[c[i]];
}

} // namespace

// Source weight as = alpha * opacity * transparency * mask, each a byte, so as runs over
// 0..K with K = 255^4. With the destination alpha ad (0..255) and B = IEBlend(S, D):
//   num = as(255 - ad)S + as*ad*B + (K - as)*ad*D,  den = 255*as + (K - as)*ad  (= 255*K*alpha out)
//   C = num / den and alpha out = den / K, both rounded half to even: the one rounding.
// Full weight gives B (or S over nothing) exactly; weight 0 gives D exactly. Over an opaque
// target (ad = 255) both sides carry the factor 255: C = (as*B + (K - as)*D) / K, the same
// quotient, which the row-span path computes.
void IECompositeLayerMapped(const TIECompositeTarget& dst, const int* colPos, const int* rowPos, int rowParamOrigin,
                            const TIELayer& src, const TIELayer* mask, bool plain) {
    const TIEBitmap* sb = src.Bitmap();
    if (!sb || sb->IsEmpty() || dst.width <= 0 || dst.height <= 0 || !dst.bits) return;
    double opacity = src.Opacity;
    if (!(opacity >= 0)) opacity = 0; // NaN too
    if (opacity > 1) opacity = 1;
    const uint64_t op = static_cast<uint64_t>(std::nearbyint(opacity * 255));
    const uint64_t tr = static_cast<uint64_t>(std::clamp(src.Transparency, 0, 255));
    if (op == 0 || tr == 0) return;
    constexpr uint64_t K = kFullWeight;

    std::vector<int> cols, rows, mcols, mrows;
    LayerMap(colPos, dst.width, src.PosX, src.Width(), sb->Width(), cols);
    LayerMap(rowPos, dst.height, src.PosY, src.Height(), sb->Height(), rows);
    const TIEBitmap* mb = mask ? mask->Bitmap() : nullptr;
    if (mask) {
        const int mw = mb ? mb->Width() : 0, mh = mb ? mb->Height() : 0;
        LayerMap(colPos, dst.width, mask->PosX, mask->Width(), mw, mcols);
        LayerMap(rowPos, dst.height, mask->PosY, mask->Height(), mh, mrows);
    }
    const TIEBitmap* salpha = sb->HasAlphaChannel() ? const_cast<TIEBitmap*>(sb)->AlphaChannel() : nullptr;
    const bool s24 = sb->PixelFormat() == ie24RGB;
    const TIERenderOperation operation = src.Operation;
    const auto drowOf = [&](int y) { return reinterpret_cast<TRGB*>(dst.bits + y * dst.stride); };

    if (!plain && dst.alpha) {
        // Over a row that is opaque throughout the plain quotient is the row-span path's (both
        // sides carry 255) and alpha stays 255: such rows go that way. On a row that is clear
        // throughout, a layer of full weight with the normal blend leaves its own pixels (the
        // plain formula gives 255K*S / 255K) and alpha 255. A flattening meets both on every
        // row. Other rows take the plain loop.
        enum { kMixed, kOpaque, kClear };
        const bool fullNormal = !salpha && !mask && op == 255 && tr == 255 && operation == ielNormal;
        const auto kind = [&](int y) {
            if (rows[static_cast<size_t>(y)] < 0) return kOpaque; // nothing drawn: either way
            const uint8_t* a = dst.alpha + y * dst.alphaStride;
            const uint8_t first = a[0];
            if ((first != 255 && (first != 0 || !fullNormal))) return kMixed;
            for (int x = 1; x < dst.width; ++x)
                if (a[x] != first) return kMixed;
            return first == 255 ? kOpaque : kClear;
        };
        for (int y0 = 0; y0 < dst.height;) {
            const int k = kind(y0);
            int y1 = y0 + 1;
            while (y1 < dst.height && kind(y1) == k) ++y1;
            TIECompositeTarget part = dst;
            part.bits = dst.bits + y0 * dst.stride;
            part.alpha = k == kMixed ? dst.alpha + y0 * dst.alphaStride : nullptr;
            part.height = y1 - y0;
            IECompositeLayerMapped(part, colPos, rowPos + y0, rowParamOrigin + y0, src, mask, k == kMixed);
            if (k == kClear)
                for (int y = y0; y < y1; ++y) {
                    if (rows[static_cast<size_t>(y)] < 0) continue;
                    uint8_t* a = dst.alpha + y * dst.alphaStride;
                    for (int x = 0; x < dst.width; ++x)
                        if (cols[static_cast<size_t>(x)] >= 0) a[x] = 255;
                }
            y0 = y1;
        }
        return;
    }
    if (plain || dst.alpha) {
        for (int y = 0; y < dst.height; ++y) {
            const int sy = rows[static_cast<size_t>(y)];
            if (sy < 0) continue;
            const int my = mask ? mrows[static_cast<size_t>(y)] : 0;
            if (mask && my < 0) continue; // outside its mask layer nothing of the layer shows
            TRGB* drow = drowOf(y);
            uint8_t* darow = dst.alpha ? dst.alpha + y * dst.alphaStride : nullptr;
            const uint8_t* sarow = salpha ? salpha->ScanLine(sy) : nullptr;
            for (int x = 0; x < dst.width; ++x) {
                const int sx = cols[static_cast<size_t>(x)];
                if (sx < 0) continue;
                uint64_t m = 255;
                if (mask) {
                    const int mx = mcols[static_cast<size_t>(x)];
                    if (mx < 0) continue;
                    m = IEMaskGrey(*mb, mx, my);
                }
                const uint64_t as = (sarow ? sarow[sx] : 255u) * op * tr * m;
                if (as == 0) continue;
                const TRGB s = s24 ? sb->Row<TRGB>(sy)[sx] : sb->GetPixels(sx, sy);
                TRGB& d = drow[x];
                const uint64_t ad = darow ? darow[x] : 255u;
                TRGB b = d;
                IEBlend(s, b, operation, y + rowParamOrigin);
                const uint64_t den = 255 * as + (K - as) * ad;
                const uint64_t ws = as * (255 - ad), wb = as * ad, wd = (K - as) * ad;
                d.b = static_cast<uint8_t>(DivEven(ws * s.b + wb * b.b + wd * d.b, den));
                d.g = static_cast<uint8_t>(DivEven(ws * s.g + wb * b.g + wd * d.g, den));
                d.r = static_cast<uint8_t>(DivEven(ws * s.r + wb * b.r + wd * d.r, den));
                if (darow) darow[x] = static_cast<uint8_t>(DivEven(den, K));
            }
        }
        return;
    }

    // Row spans over an opaque target: runs of columns that show the layer (and its mask) are
    // gathered once per row, blended with the row formula, then weighted.
    std::vector<std::pair<int, int>> runs;
    std::vector<char> contiguous; // run maps to consecutive source columns (zoom 100): read in place
    for (int x = 0; x < dst.width;) {
        const auto shows = [&](int c) {
            return cols[static_cast<size_t>(c)] >= 0 && (!mask || mcols[static_cast<size_t>(c)] >= 0);
        };
        if (!shows(x)) { ++x; continue; }
        const int from = x;
        while (x < dst.width && shows(x)) ++x;
        runs.emplace_back(from, x);
        bool c = true;
        for (int i = from + 1; i < x && c; ++i) c = cols[static_cast<size_t>(i)] == cols[static_cast<size_t>(i - 1)] + 1;
        contiguous.push_back(c);
    }
    if (runs.empty()) return;
    const bool uniform = !salpha && !mask && op == 255 && tr == 255; // full weight everywhere
    const bool normal = operation == ielNormal;
    std::vector<TRGB> S(static_cast<size_t>(dst.width)), B(static_cast<size_t>(dst.width));
    std::vector<uint8_t> A(salpha ? static_cast<size_t>(dst.width) : 0);
    const uint64_t weight = op * tr; // times alpha and mask per pixel
    const TWeightTable weights = !uniform && !mask ? WeightTable(weight * 255) : nullptr;

    int nextY = 0; // the next target row that shows the layer
    const auto advance = [&](int from) {
        while (from < dst.height && rows[static_cast<size_t>(from)] < 0) ++from;
        return from;
    };
    nextY = advance(0);
    for (int y = nextY; y < dst.height; y = nextY) {
        nextY = advance(y + 1);
        const int sy = rows[static_cast<size_t>(y)];
        const int my = mask ? mrows[static_cast<size_t>(y)] : 0;
        if (mask && my < 0) continue;
        // The source lines of the next row are requested while this row is weighted, so the
        // arithmetic and the memory overlap.
        const TRGB* nsrow = s24 && nextY < dst.height ? sb->Row<TRGB>(rows[static_cast<size_t>(nextY)]) : nullptr;
        const uint8_t* nsarow = salpha && nsrow ? salpha->ScanLine(rows[static_cast<size_t>(nextY)]) : nullptr;
        TRGB* drow = drowOf(y);
        const TRGB* srow = s24 ? sb->Row<TRGB>(sy) : nullptr;
        const uint8_t* sarow = salpha ? salpha->ScanLine(sy) : nullptr;
        const uint8_t* mrow = mb && mb->PixelFormat() == ie8g ? mb->ScanLine(my) : nullptr;
        const int param = y + rowParamOrigin;
        for (size_t r = 0; r < runs.size(); ++r) {
            // Named copies, not a structured binding: the lambdas below use x0, which clang 14 (the
            // fuzz build's compiler) cannot capture from a binding.
            const int x0 = runs[r].first, x1 = runs[r].second;
            const int n = x1 - x0;
            const int* c = cols.data() + x0;
            const TRGB* sp = S.data();
            if (srow && contiguous[r]) sp = srow + c[0];
            else if (srow) {
                if (uniform && normal) { // full weight: the gathered pixels are the result
                    GatherRow(srow, c, n, drow + x0);
                    continue;
                }
                GatherRow(srow, c, n, S.data());
            } else
                for (int i = 0; i < n; ++i) S[static_cast<size_t>(i)] = sb->GetPixels(c[i], sy);
            if (uniform) {
                // Full weight: the result is the blend itself, written straight into the row.
                if (normal) std::memcpy(drow + x0, sp, static_cast<size_t>(n) * sizeof(TRGB));
                else IEBlendRow(sp, drow + x0, n, operation, param);
                continue;
            }
            const TRGB* b = sp;
            if (!normal) {
                std::memcpy(B.data(), drow + x0, static_cast<size_t>(n) * sizeof(TRGB));
                IEBlendRow(sp, B.data(), n, operation, param);
                b = B.data();
            }
            if (!mask) {
                const int16_t* table = weights->data() + 255;
                const uint8_t* a = nullptr;
                if (sarow) {
                    GatherRow(sarow, c, n, A.data());
                    a = A.data();
                }
                const auto weigh = [&](int i) {
                    const int16_t* t = table + (a ? a[i] : 255) * kDiffs;
                    TRGB& d = drow[x0 + i];
                    d.b = static_cast<uint8_t>(d.b + t[b[i].b - d.b]);
                    d.g = static_cast<uint8_t>(d.g + t[b[i].g - d.g]);
                    d.r = static_cast<uint8_t>(d.r + t[b[i].r - d.r]);
                };
                int i = 0;
                if (nsrow)
                    for (; i + 4 <= n; i += 4) {
                        __builtin_prefetch(nsrow + c[i]);
                        if (nsarow) __builtin_prefetch(nsarow + c[i]);
                        weigh(i);
                        weigh(i + 1);
                        weigh(i + 2);
                        weigh(i + 3);
                    }
                for (; i < n; ++i) weigh(i);
                continue;
            }
            for (int i = 0; i < n; ++i) {
                uint64_t m = 255;
                if (mask) {
                    const int mx = mcols[static_cast<size_t>(x0 + i)];
                    m = mrow ? mrow[mx] : IEMaskGrey(*mb, mx, my);
                }
                const uint64_t as = (sarow ? sarow[c[i]] : 255u) * weight * m;
                if (as == 0) continue;
                TRGB& d = drow[x0 + i];
                if (as == K) {
                    d = b[i];
                    continue;
                }
                const uint64_t wd = K - as;
                d.b = DivFull(as * b[i].b + wd * d.b);
                d.g = DivFull(as * b[i].g + wd * d.g);
                d.r = DivFull(as * b[i].r + wd * d.r);
            }
        }
    }
}

} // namespace pictor
