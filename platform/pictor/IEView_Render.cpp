// The view's rendering: the back buffer over the background, the layers composited through
// precomputed position maps, the drawing events, the front buffer, presenting, and the
// update and paint locks.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../processing/BlendFormulas.h"
#include "IEParallel.h"
#include "IEView.h"
#include "IEViewCursors.h"

namespace pictor {

using rtl::Rect;
using rtl::TRect;

// ---- Compositing through position maps ----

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

// ---- Background ----

TRGB IEChessboardAt(int x, int y) {
    constexpr TRGB light{255, 255, 255}, dark{192, 192, 192};
    // Floor division keeps the squares whole left of and above the origin.
    const int sx = (x >= 0 ? x : x - IEChessSquare + 1) / IEChessSquare;
    const int sy = (y >= 0 ? y : y - IEChessSquare + 1) / IEChessSquare;
    return ((sx + sy) & 1) ? dark : light;
}

namespace {

constexpr int kShadowSize = 6; // the photo-like style's shadow beside and under the image

TRGB RGBOf(rtl::TColor c) {
    const rtl::TColor v = rtl::ColorToRGB(c);
    return TRGB{static_cast<uint8_t>((v >> 16) & 255), static_cast<uint8_t>((v >> 8) & 255),
                static_cast<uint8_t>(v & 255)};
}

} // namespace

// ---- The render ----

void TPictorView::RenderInit() {
    IERegisterViewCursors();
    Canvas()->OnChange = [this](rtl::TObject*) { FrontBufferChanged(); };
}

void TPictorView::ComposeArea(rtl::TBitmap& dst, int dx, int dy, int w, int h, int cx, int cy) const {
    if (w <= 0 || h <= 0) return;
    const TRGB bg = RGBOf(Background);
    const TIELayer& base = *Layers(0);
    const int iw = base.Width(), ih = base.Height();
    // An emptied view (its one layer cleared to a pixel) is its background only.
    const bool image = iw > 0 && ih > 0 && !ShowsNothing();
    // The image area in client coordinates (for the photo-like shadow).
    const int ix1 = OffsetX() - ViewX(), iy1 = OffsetY() - ViewY();
    const int ix2 = ix1 + ExtentX(), iy2 = iy1 + ExtentY();

    // Screen to layer-0 positions once per pass, through the geometry's own mapping.
    std::vector<int> colPos(static_cast<size_t>(w), IENoPos), rowPos(static_cast<size_t>(h), IENoPos);
    int ia = w, ib = w; // the columns showing the image: ia .. ib - 1
    if (image) {
        for (int i = 0; i < w; ++i) {
            const int b = XScr2Bmp(cx + i);
            if (b < 0 || b >= iw) continue;
            colPos[static_cast<size_t>(i)] = b + base.PosX;
            if (ia == w) ia = i;
            ib = i + 1;
        }
        for (int j = 0; j < h; ++j) {
            const int b = YScr2Bmp(cy + j);
            rowPos[static_cast<size_t>(j)] = b >= 0 && b < ih ? b + base.PosY : IENoPos;
        }
    }
    // An opaque base layer drawn at full weight in the normal way covers the image area: the
    // background is only filled around it.
    const TIEBitmap* bb = base.Bitmap();
    const bool covered = image && base.Visible && !base.IsMask && bb && !bb->IsEmpty() && !bb->HasAlphaChannel() &&
                         base.Operation == ielNormal && base.Transparency >= 255 && base.Opacity >= 1.0 &&
                         !(LayersCount() > 1 && Layers(1)->IsMask);

    std::vector<TRGB> solid(static_cast<size_t>(w), bg);
    const TRGB shade{static_cast<uint8_t>(bg.b / 2), static_cast<uint8_t>(bg.g / 2), static_cast<uint8_t>(bg.r / 2)};
    const auto fill = [&](TRGB* row, int y, int i0, int i1) {
        if (i1 <= i0) return;
        switch (BackgroundStyle) {
        case iebsChessboard:
            for (int i = i0; i < i1; ++i) row[i] = IEChessboardAt(cx + i, y);
            break;
        case iebsPhotoLike:
            std::memcpy(row + i0, solid.data(), static_cast<size_t>(i1 - i0) * sizeof(TRGB));
            if (!image || y < iy1 + kShadowSize || y >= iy2 + kShadowSize) break;
            for (int i = i0; i < i1; ++i) {
                const int x = cx + i;
                if (x >= ix1 + kShadowSize && x < ix2 + kShadowSize && (x >= ix2 || y >= iy2)) row[i] = shade;
            }
            break;
        default: std::memcpy(row + i0, solid.data(), static_cast<size_t>(i1 - i0) * sizeof(TRGB)); break;
        }
    };
    for (int j = 0; j < h; ++j) {
        TRGB* row = reinterpret_cast<TRGB*>(dst.ScanLine(dy + j)) + dx;
        const int y = cy + j;
        if (rowPos[static_cast<size_t>(j)] != IENoPos) {
            fill(row, y, 0, ia);
            fill(row, y, ib, w);
            // Whatever the style, what the layers leave transparent shows the chessboard: a
            // cut-out must not look like white (or whatever colour lies around the image).
            if (!covered)
                for (int i = ia; i < ib; ++i) row[i] = IEChessboardAt(cx + i, y);
        } else {
            fill(row, y, 0, w);
        }
    }
    if (!image) return;

    std::vector<std::pair<const TIELayer*, const TIELayer*>> drawn; // layer and its mask layer
    const int n = LayersCount();
    for (int i = 0; i < n; ++i) {
        const TIELayer& l = *Layers(i);
        if (!l.Visible || l.IsMask) continue;
        drawn.emplace_back(&l, (i + 1 < n && Layers(i + 1)->IsMask) ? Layers(i + 1) : nullptr);
    }
    // Bands of rows, every layer over one band before the next: the band's target rows stay in
    // the cache between layers, and bands are independent, so threads give the same pixels.
    uint8_t* bits = dst.ScanLine(dy) + static_cast<ptrdiff_t>(dx) * 3;
    const ptrdiff_t stride = dst.RowBytes();
    constexpr int kBandRows = 32;
    const int bands = (h + kBandRows - 1) / kBandRows;
    IEParallelFor(bands, IEWorkerCount(bands, int64_t(w) * h >= IEViewParallelPixels), [&](int band) {
        const int y0 = band * kBandRows;
        TIECompositeTarget t;
        t.bits = bits + y0 * stride;
        t.stride = stride;
        t.width = w;
        t.height = std::min(kBandRows, h - y0);
        // The blend's row parameter is the client row, the same in a render and in DrawTo.
        for (const auto& [l, m] : drawn) IECompositeLayerMapped(t, colPos.data(), rowPos.data() + y0, cy + y0, *l, m);
    });
}

void TPictorView::RenderRect(TRect r) {
    if (fPaintLock > 0) return;
    const int cw = ClientWidth(), ch = ClientHeight();
    const TRect client = Rect(0, 0, cw, ch);
    if (fBackBuffer.PixelFormat() != rtl::TPixelFormat::pf24bit) fBackBuffer.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    // Both buffers are emptied before they take a new size: their content is drawn anew, and
    // the bitmap's resize would copy rows of a side of 0 (a null row) otherwise.
    if (fBackBuffer.Width() != cw || fBackBuffer.Height() != ch) {
        fBackBuffer.SetSize(0, 0);
        fBackBuffer.SetSize(cw, ch);
        r = client; // a new buffer holds nothing yet
    }
    if (FrontBuffer().Width() != cw || FrontBuffer().Height() != ch) {
        Canvas()->Target()->SetSize(0, 0);
        r = client;
    }
    TRect clipped;
    if (!rtl::IntersectRect(clipped, r, client)) clipped = Rect(0, 0, 0, 0);
    struct Scope {
        int& n;
        explicit Scope(int& c) : n(c) { ++n; }
        ~Scope() { --n; }
    } scope(fRendering);
    fRenderRect = clipped;
    if (clipped == client) fInvalidatePosted = false; // a pending invalidate is served by this render
    ComposeArea(fBackBuffer, clipped.Left, clipped.Top, clipped.Width(), clipped.Height(), clipped.Left,
                clipped.Top);
    OnDrawBackBuffer(this);
    PaintControl(); // front buffer sized to the client, then Paint: copy and OnDrawCanvas
    ++fRenderCount;
    Present(clipped);
}

void TPictorView::Paint() {
    // Outside a render PaintControl comes from an expose of a generic peer: never render from
    // there (in the flat preview a render runs a filter pass and asks for the next render).
    if (fRendering == 0) return;
    const TRect r = fRenderRect;
    rtl::TBitmap& front = *Canvas()->Target();
    if (front.PixelFormat() != rtl::TPixelFormat::pf24bit) front.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    for (int y = r.Top; y < r.Bottom; ++y)
        std::memcpy(front.ScanLine(y) + r.Left * 3, fBackBuffer.ScanLine(y) + r.Left * 3,
                    static_cast<size_t>(r.Width()) * 3);
    OnDrawCanvas(this, Canvas(), r);
}

void TPictorView::Present(const TRect& r) {
    if (fPresenter) fPresenter->Present(r);
    else PeerChanged(vcl::TPeerChange::Repaint);
}

void TPictorView::FrontBufferChanged() {
    if (fRendering > 0 || fPresentPosted) return; // a render presents at its end
    fPresentPosted = true;
    const rtl::TLifetimeToken alive = LifetimeToken();
    Scheduler().Post([this, alive] {
        if (!alive.Alive() || !fPresentPosted) return;
        fPresentPosted = false;
        Present(ClientRect());
    });
}

void TPictorView::SetScheduler(TIEViewScheduler* scheduler) {
    fScheduler = scheduler;
    if (scheduler && scheduler != &fOwnScheduler)
        for (auto& f : fOwnScheduler.TakePending()) scheduler->Post(std::move(f));
}

// Writes one outermost call to the view's call log.
struct TIEViewCallRecord {
    TPictorView& v;
    TIEViewCallRecord(TPictorView& view, const std::string& call) : v(view) {
        if (v.CallLog && v.fCallDepth == 0) v.CallLog->push_back(call);
        ++v.fCallDepth;
    }
    ~TIEViewCallRecord() { --v.fCallDepth; }
    TIEViewCallRecord(const TIEViewCallRecord&) = delete;
    TIEViewCallRecord& operator=(const TIEViewCallRecord&) = delete;
};

namespace {
std::string RectArgs(const char* name, const TRect& r) {
    return std::string(name) + "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," +
           std::to_string(r.Right) + "," + std::to_string(r.Bottom) + ")";
}
} // namespace

void TPictorView::SetZoomFilter(TResampleFilter filter) {
    if (filter == fZoomFilter) return;
    fZoomFilter = filter;
    Update();
}

void TPictorView::LockUpdate() {
    TIEViewCallRecord rec(*this, "LockUpdate");
    ++fUpdateLock;
}

void TPictorView::LockPaint() {
    TIEViewCallRecord rec(*this, "LockPaint");
    ++fPaintLock;
}

void TPictorView::Repaint() {
    TIEViewCallRecord rec(*this, "Repaint");
    RenderRect(ClientRect());
}

void TPictorView::Invalidate() {
    if (fInvalidatePosted) return;
    fInvalidatePosted = true;
    const rtl::TLifetimeToken alive = LifetimeToken();
    Scheduler().Post([this, alive] {
        if (!alive.Alive() || !fInvalidatePosted) return;
        fInvalidatePosted = false;
        RenderRect(ClientRect());
    });
}

void TPictorView::Update() {
    TIEViewCallRecord rec(*this, "Update");
    TIEView::Update();
    if (fUpdateLock > 0) {
        fUpdateHeld = true;
        return;
    }
    UpdateNoPaint();
    Repaint();
}

void TPictorView::UpdateNoPaint() {
    const int ox = ViewX(), oy = ViewY();
    ClampView();
    if (ViewX() != ox || ViewY() != oy) OnViewChange(this, 0);
}

int TPictorView::UnLockUpdate() {
    TIEViewCallRecord rec(*this, "UnLockUpdate");
    if (fUpdateLock > 0) --fUpdateLock;
    if (fUpdateLock == 0) {
        fUpdateHeld = false;
        Update();
    }
    return fUpdateLock;
}

int TPictorView::UnLockUpdateEx() {
    TIEViewCallRecord rec(*this, "UnLockUpdateEx");
    if (fUpdateLock > 0) --fUpdateLock;
    if (fUpdateLock == 0 && fUpdateHeld) {
        // Its callers repaint themselves right after: only the layout of the held update runs,
        // so the unlock never renders (a render inside a preview pass would ask for another).
        fUpdateHeld = false;
        UpdateNoPaint();
    }
    return fUpdateLock;
}

int TPictorView::UnLockPaint() {
    TIEViewCallRecord rec(*this, "UnLockPaint");
    if (fPaintLock > 0) --fPaintLock;
    return fPaintLock;
}

void TPictorView::UpdateRect(const TRect& r, bool) {
    TIEViewCallRecord rec(*this, RectArgs("UpdateRect", r));
    TRect clipped;
    if (rtl::IntersectRect(clipped, r, ClientRect())) RenderRect(clipped);
}

void TPictorView::PaintRect(const TRect& r) {
    TIEViewCallRecord rec(*this, RectArgs("PaintRect", r));
    UpdateRect(r, false);
}

void TPictorView::DrawTo(rtl::TBitmap& target) const {
    if (target.PixelFormat() != rtl::TPixelFormat::pf24bit) target.SetPixelFormat(rtl::TPixelFormat::pf24bit);
    ComposeArea(target, 0, 0, target.Width(), target.Height(), OffsetX(), OffsetY());
}

void TPictorView::DrawTo(vcl::TCanvas* canvas) const {
    if (canvas && canvas->Target()) DrawTo(*canvas->Target());
}

} // namespace pictor
