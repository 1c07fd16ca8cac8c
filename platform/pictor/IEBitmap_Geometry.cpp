// TIEBitmap geometry: rectangle copies, scaled drawing, canvas resize, region moves and alpha feathering.
#include "IEBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "../rtl/Graphics.h"
#include "IEBitmap_Convert.h"
#include "IEParallel.h"

namespace pictor {

namespace {

int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Clips a copy of a w x h rectangle from (sx, sy) of a srcW x srcH bitmap to (dx, dy) of a dstW x dstH
// bitmap so that both ends stay inside; a negative corner on either side shifts the rectangle.
// In 64 bits so that extreme arguments cannot overflow. False when nothing is left.
bool ClipCopy(int srcW, int srcH, int dstW, int dstH, int& srcX, int& srcY, int& dstX, int& dstY, int& w, int& h) {
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, cw = w, ch = h;
    if (sx < 0) { dx -= sx; cw += sx; sx = 0; }
    if (sy < 0) { dy -= sy; ch += sy; sy = 0; }
    if (dx < 0) { sx -= dx; cw += dx; dx = 0; }
    if (dy < 0) { sy -= dy; ch += dy; dy = 0; }
    cw = std::min({cw, srcW - sx, dstW - dx});
    ch = std::min({ch, srcH - sy, dstH - dy});
    if (cw <= 0 || ch <= 0) return false;
    srcX = static_cast<int>(sx); srcY = static_cast<int>(sy);
    dstX = static_cast<int>(dx); dstY = static_cast<int>(dy);
    w = static_cast<int>(cw); h = static_cast<int>(ch);
    return true;
}

// Up to 8 bits of a 1-bit row from bit position pos (leftmost pixel in the most significant bit),
// returned left-aligned in a byte. Reads the next byte only when those bits reach into it, so a span
// ending at the last pixel never reads past the row.
inline unsigned ReadBits(const uint8_t* row, int64_t pos, int count) {
    const uint8_t* p = row + (pos >> 3);
    const int shift = static_cast<int>(pos & 7);
    unsigned v = static_cast<unsigned>(p[0]) << shift;
    if (shift != 0 && shift + count > 8) v |= static_cast<unsigned>(p[1]) >> (8 - shift);
    return v & 0xFFu;
}

inline void WriteBits(uint8_t* row, int64_t pos, int count, unsigned leftAligned) {
    const int off = static_cast<int>(pos & 7);
    const unsigned mask = (0xFFu >> off) & (0xFFu << (8 - off - count));
    uint8_t& b = row[pos >> 3];
    b = static_cast<uint8_t>((b & ~mask) | ((leftAligned >> off) & mask));
}

// Copies count pixels of 1-bit rows at any bit offsets on either side; bits outside the span are kept.
void CopyBits(const uint8_t* src, int64_t srcBit, uint8_t* dst, int64_t dstBit, int64_t count) {
    if (count <= 0) return;
    if (const int off = static_cast<int>(dstBit & 7); off != 0) {
        const int n = static_cast<int>(std::min<int64_t>(8 - off, count));
        WriteBits(dst, dstBit, n, ReadBits(src, srcBit, n));
        srcBit += n; dstBit += n; count -= n;
    }
    const int64_t bytes = count >> 3;
    uint8_t* d = dst + (dstBit >> 3);
    if ((srcBit & 7) == 0) {
        std::memcpy(d, src + (srcBit >> 3), static_cast<size_t>(bytes));
    } else {
        for (int64_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(ReadBits(src, srcBit + 8 * i, 8));
    }
    srcBit += 8 * bytes; dstBit += 8 * bytes; count -= 8 * bytes;
    if (count > 0) WriteBits(dst, dstBit, static_cast<int>(count), ReadBits(src, srcBit, static_cast<int>(count)));
}

bool RectsOverlap(int ax, int ay, int bx, int by, int w, int h) {
    return ax < bx + w && bx < ax + w && ay < by + h && by < ay + h;
}

// ---------------------------------------------------------------------------------------------
// Resampling

bool IsStretchNative(TIEPixelFormat f) {
    return f == ie24RGB || f == ie32RGB || f == ie8g || f == ie16g || f == ie48RGB || f == ie32f;
}

// The part of a scaled rectangle that lands inside a bitmap, and the part of the source it reads.
struct StretchGeometry {
    int dstLo, dstHi;   // destination indices written (inclusive)
    int srcLo, srcHi;   // source indices that may be read (inclusive)
};

bool ClipAxis(int dstPos, int dstLen, int dstSize, int srcPos, int srcLen, int srcSize, StretchGeometry& g) {
    const int64_t dLo = std::max<int64_t>(0, dstPos), dHi = std::min<int64_t>(dstSize, int64_t(dstPos) + dstLen) - 1;
    const int64_t sLo = std::max<int64_t>(0, srcPos), sHi = std::min<int64_t>(srcSize, int64_t(srcPos) + srcLen) - 1;
    if (dLo > dHi || sLo > sHi) return false;
    g = {static_cast<int>(dLo), static_cast<int>(dHi), static_cast<int>(sLo), static_cast<int>(sHi)};
    return true;
}

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double Lanczos3(double x) {
    x = std::fabs(x);
    return x < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}

// Per destination index, the source indices and normalised weights of one axis. Taps falling outside
// the readable source repeat its edge pixel, so edges are not darkened.
struct AxisTaps {
    int count = 0;    // destination indices
    int stride = 1;   // weights stored per index
    std::vector<int> first, taps;
    std::vector<double> weights;
    int srcMin = 0, srcMax = -1; // source indices any tap reads
};

AxisTaps BuildTaps(int dstPos, int dstLen, int srcPos, int srcLen, const StretchGeometry& g, TResampleFilter filter) {
    AxisTaps a;
    a.count = g.dstHi - g.dstLo + 1;
    const double scale = static_cast<double>(srcLen) / dstLen;
    const bool lanczos = filter == rfLanczos3;
    // Lanczos widens its support by the reduction factor so that a reduction averages every source pixel.
    const double widen = std::max(1.0, scale);
    const double support = 3.0 * widen;
    a.stride = lanczos ? static_cast<int>(std::ceil(2.0 * support)) + 2 : 2;
    a.first.resize(a.count);
    a.taps.resize(a.count);
    a.weights.assign(static_cast<size_t>(a.count) * a.stride, 0.0);
    a.srcMin = g.srcHi;
    a.srcMax = g.srcLo;
    // Positions are taken relative to the source rectangle, so the weights do not depend on where the
    // rectangle lies in its bitmap.
    const int64_t lo = int64_t(g.srcLo) - srcPos, hi = int64_t(g.srcHi) - srcPos;
    for (int i = 0; i < a.count; ++i) {
        const int64_t di = int64_t(g.dstLo) + i - dstPos; // index within the destination rectangle
        // Centre of the destination pixel in source coordinates (pixel centres at .5).
        const double u = (static_cast<double>(di) + 0.5) * scale - 0.5;
        double* w = &a.weights[static_cast<size_t>(i) * a.stride];
        int64_t first;
        int n;
        if (lanczos) {
            const int64_t kLo = static_cast<int64_t>(std::ceil(u - support));
            const int64_t kHi = static_cast<int64_t>(std::floor(u + support));
            first = std::clamp(kLo, lo, hi);
            n = static_cast<int>(std::clamp(kHi, lo, hi) - first + 1);
            double sum = 0.0;
            for (int64_t k = kLo; k <= kHi; ++k) {
                const double v = Lanczos3((static_cast<double>(k) - u) / widen);
                w[std::clamp(k, lo, hi) - first] += v;
                sum += v;
            }
            if (sum > 0.0 && std::isfinite(sum)) {
                for (int t = 0; t < n; ++t) w[t] /= sum;
            } else { // cannot happen for a sane kernel; fall back to the nearest pixel
                first = std::clamp(static_cast<int64_t>(std::floor(u + 0.5)), lo, hi);
                n = 1;
                std::fill(w, w + a.stride, 0.0);
                w[0] = 1.0;
            }
        } else {
            const double uc = std::clamp(u, static_cast<double>(lo), static_cast<double>(hi));
            first = static_cast<int64_t>(std::floor(uc));
            const double f = uc - static_cast<double>(first);
            if (first >= hi || f == 0.0) {
                n = 1;
                w[0] = 1.0;
            } else {
                n = 2;
                w[0] = 1.0 - f;
                w[1] = f;
            }
        }
        const int start = static_cast<int>(first + srcPos);
        a.first[i] = start;
        a.taps[i] = n;
        a.srcMin = std::min(a.srcMin, start);
        a.srcMax = std::max(a.srcMax, start + n - 1);
    }
    return a;
}

// Source index of each destination index for nearest-neighbour: floor((i + 0.5) * srcLen / dstLen) in
// integers, so integer scale factors map exactly.
std::vector<int> NearestMap(int dstPos, int dstLen, int srcPos, int srcLen, const StretchGeometry& g) {
    std::vector<int> map(static_cast<size_t>(g.dstHi - g.dstLo + 1));
    for (size_t i = 0; i < map.size(); ++i) {
        const int64_t di = int64_t(g.dstLo) + static_cast<int64_t>(i) - dstPos;
        const int64_t s = int64_t(srcPos) + (2 * di + 1) * srcLen / (2 * int64_t(dstLen));
        map[i] = static_cast<int>(std::clamp<int64_t>(s, g.srcLo, g.srcHi));
    }
    return map;
}

template <typename T> constexpr double SampleMax() { return std::numeric_limits<T>::max(); }

// A filtered value stored into a channel: integers rounded half to even and limited to their range.
template <typename T> T ToSample(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (!(v > 0.0)) return 0;
        if (v >= SampleMax<T>()) return std::numeric_limits<T>::max();
        return static_cast<T>(std::nearbyint(v));
    }
}

// d := s*k + d*(1-k), stored like any filtered value.
template <typename T> T BlendSample(T s, T d, double k) {
    return ToSample<T>(static_cast<double>(s) * k + static_cast<double>(d) * (1.0 - k));
}

struct StretchJob {
    int dstX, dstY, dstW, dstH, srcX, srcY, srcW, srcH;
    StretchGeometry gx, gy;
    double k;   // weight of the source; 1 copies
};

template <typename T, int C>
void StretchNearest(const TIEBitmap& src, TIEBitmap& dst, const StretchJob& j) {
    const std::vector<int> mx = NearestMap(j.dstX, j.dstW, j.srcX, j.srcW, j.gx);
    const std::vector<int> my = NearestMap(j.dstY, j.dstH, j.srcY, j.srcH, j.gy);
    const bool copy = j.k >= 1.0;
    for (size_t r = 0; r < my.size(); ++r) {
        const T* s = src.Row<T>(my[r]);
        T* d = dst.Row<T>(j.gy.dstLo + static_cast<int>(r)) + static_cast<size_t>(j.gx.dstLo) * C;
        for (size_t i = 0; i < mx.size(); ++i, d += C) {
            const T* p = s + static_cast<size_t>(mx[i]) * C;
            for (int c = 0; c < C; ++c) d[c] = copy ? p[c] : BlendSample<T>(p[c], d[c], j.k);
        }
    }
}

// Separable filter: for each destination row the source rows are combined first (one row of doubles
// over the columns the horizontal taps read), then the columns.
template <typename T, int C>
void StretchFiltered(const TIEBitmap& src, TIEBitmap& dst, const StretchJob& j, TResampleFilter filter) {
    const AxisTaps hx = BuildTaps(j.dstX, j.dstW, j.srcX, j.srcW, j.gx, filter);
    const AxisTaps vy = BuildTaps(j.dstY, j.dstH, j.srcY, j.srcH, j.gy, filter);
    const int colLo = hx.srcMin;
    const size_t rowValues = static_cast<size_t>(hx.srcMax - hx.srcMin + 1) * C;
    std::vector<double> acc(rowValues);
    const bool copy = j.k >= 1.0;
    for (int r = 0; r < vy.count; ++r) {
        std::fill(acc.begin(), acc.end(), 0.0);
        const double* vw = &vy.weights[static_cast<size_t>(r) * vy.stride];
        // Rows are taken four at a time so that the accumulator row is read and written once per four.
        int t = 0;
        for (; t + 4 <= vy.taps[r]; t += 4) {
            const T* s0 = src.Row<T>(vy.first[r] + t) + static_cast<size_t>(colLo) * C;
            const T* s1 = src.Row<T>(vy.first[r] + t + 1) + static_cast<size_t>(colLo) * C;
            const T* s2 = src.Row<T>(vy.first[r] + t + 2) + static_cast<size_t>(colLo) * C;
            const T* s3 = src.Row<T>(vy.first[r] + t + 3) + static_cast<size_t>(colLo) * C;
            const double w0 = vw[t], w1 = vw[t + 1], w2 = vw[t + 2], w3 = vw[t + 3];
            for (size_t i = 0; i < rowValues; ++i)
                acc[i] += w0 * static_cast<double>(s0[i]) + w1 * static_cast<double>(s1[i]) +
                          w2 * static_cast<double>(s2[i]) + w3 * static_cast<double>(s3[i]);
        }
        for (; t < vy.taps[r]; ++t) {
            const T* s = src.Row<T>(vy.first[r] + t) + static_cast<size_t>(colLo) * C;
            const double w = vw[t];
            for (size_t i = 0; i < rowValues; ++i) acc[i] += w * static_cast<double>(s[i]);
        }
        T* d = dst.Row<T>(j.gy.dstLo + r) + static_cast<size_t>(j.gx.dstLo) * C;
        for (int i = 0; i < hx.count; ++i, d += C) {
            const double* hw = &hx.weights[static_cast<size_t>(i) * hx.stride];
            const double* a = &acc[static_cast<size_t>(hx.first[i] - colLo) * C];
            double sum[C] = {};
            for (int t = 0; t < hx.taps[i]; ++t)
                for (int c = 0; c < C; ++c) sum[c] += hw[t] * a[static_cast<size_t>(t) * C + c];
            for (int c = 0; c < C; ++c) {
                const T v = ToSample<T>(sum[c]);
                d[c] = copy ? v : BlendSample<T>(v, d[c], j.k);
            }
        }
    }
}

template <typename T, int C>
void StretchTyped(const TIEBitmap& src, TIEBitmap& dst, const StretchJob& j, TResampleFilter filter) {
    if (filter == rfNone || filter == rfNearest) StretchNearest<T, C>(src, dst, j);
    else StretchFiltered<T, C>(src, dst, j, filter);
}

// src and dst share one of the native formats and are different bitmaps.
void StretchNative(const TIEBitmap& src, TIEBitmap& dst, const StretchJob& j, TResampleFilter filter) {
    switch (src.PixelFormat()) {
        case ie8g: StretchTyped<uint8_t, 1>(src, dst, j, filter); break;
        case ie24RGB: StretchTyped<uint8_t, 3>(src, dst, j, filter); break;
        case ie32RGB: StretchTyped<uint8_t, 4>(src, dst, j, filter); break;
        case ie16g: StretchTyped<uint16_t, 1>(src, dst, j, filter); break;
        case ie48RGB: StretchTyped<uint16_t, 3>(src, dst, j, filter); break;
        case ie32f: StretchTyped<float, 1>(src, dst, j, filter); break;
        default: break;
    }
}

// ie1g and ie8p hold no values that can be mixed: nearest neighbour, and a blend copies the pixel when
// the source weighs at least half (as a mask value of 128 does).
void StretchIndexed(const TIEBitmap& src, TIEBitmap& dst, const StretchJob& j) {
    if (j.k < 128.0 / 255.0) return;
    const std::vector<int> mx = NearestMap(j.dstX, j.dstW, j.srcX, j.srcW, j.gx);
    const std::vector<int> my = NearestMap(j.dstY, j.dstH, j.srcY, j.srcH, j.gy);
    const bool bits = src.PixelFormat() == ie1g;
    for (size_t r = 0; r < my.size(); ++r) {
        const int y = j.gy.dstLo + static_cast<int>(r);
        const uint8_t* s = src.ScanLine(my[r]);
        uint8_t* d = dst.ScanLine(y);
        for (size_t i = 0; i < mx.size(); ++i) {
            const int x = j.gx.dstLo + static_cast<int>(i);
            if (bits) dst.SetPixels_ie1g(x, y, src.Pixels_ie1g(mx[i], my[r]));
            else d[x] = s[mx[i]];
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TIEBitmap::CopyRectTo(TIEBitmap& dest, int srcX, int srcY, int dstX, int dstY, int rectWidth, int rectHeight,
                           bool copyAlpha) const {
    if (BitCount() == 0 || dest.BitCount() == 0) return;
    if (!ClipCopy(fWidth, fHeight, dest.fWidth, dest.fHeight, srcX, srcY, dstX, dstY, rectWidth, rectHeight)) return;
    const int w = rectWidth, h = rectHeight;

    if (&dest == this && RectsOverlap(srcX, srcY, dstX, dstY, w, h)) {
        // Overlapping copy within one bitmap: through a temporary so no source pixel is read after
        // it was overwritten.
        TIEBitmap tmp(*this, srcX, srcY, w, h);
        tmp.CopyRectTo(dest, 0, 0, dstX, dstY, w, h, false);
    } else if (fPixelFormat == dest.fPixelFormat) {
        if (fPixelFormat == ie1g) {
            for (int y = 0; y < h; ++y) CopyBits(ScanLine(srcY + y), srcX, dest.ScanLine(dstY + y), dstX, w);
        } else {
            const size_t bpp = static_cast<size_t>(BitCount() / 8);
            for (int y = 0; y < h; ++y)
                std::memcpy(dest.ScanLine(dstY + y) + dstX * bpp, ScanLine(srcY + y) + srcX * bpp, w * bpp);
        }
        if (fPixelFormat == ie8p) dest.fPalette = fPalette;
    } else {
        for (int y = 0; y < h; ++y) IEConvertRow(*this, srcY + y, srcX, dest, dstY + y, dstX, w);
    }

    if (!copyAlpha) return;
    if (fAlpha) {
        TIEBitmap* da = dest.AlphaChannel();
        fAlpha->CopyRectTo(*da, srcX, srcY, dstX, dstY, w, h, false);
        if (da->Full && !fAlpha->Full) {
            // Only a non-opaque value written may clear the flag.
            bool opaque = true;
            for (int y = 0; y < h && opaque; ++y) {
                const uint8_t* r = da->ScanLine(dstY + y) + dstX;
                for (int x = 0; x < w; ++x)
                    if (r[x] != 255) { opaque = false; break; }
            }
            da->Full = opaque;
        }
    } else if (dest.fAlpha) {
        // A source without alpha is opaque.
        for (int y = 0; y < h; ++y) std::memset(dest.fAlpha->ScanLine(dstY + y) + dstX, 255, static_cast<size_t>(w));
    }
}

void TIEBitmap::StretchRectTo(TIEBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX, int srcY,
                              int srcWidth, int srcHeight, TResampleFilter filter, int transparency,
                              double opacity) const {
    if (dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return;
    if (BitCount() == 0 || dest.BitCount() == 0) return;
    double k = transparency / 255.0 * opacity;
    if (!(k > 0.0)) return; // fully transparent (or NaN): nothing to draw
    k = std::min(k, 1.0);

    StretchJob j{dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth, srcHeight, {}, {}, k};
    if (!ClipAxis(dstX, dstWidth, dest.fWidth, srcX, srcWidth, fWidth, j.gx)) return;
    if (!ClipAxis(dstY, dstHeight, dest.fHeight, srcY, srcHeight, fHeight, j.gy)) return;

    const TIEPixelFormat sf = fPixelFormat, df = dest.fPixelFormat;
    const bool indexed = sf == ie1g || sf == ie8p || df == ie1g || df == ie8p;
    if (sf == df && &dest != this && (sf == ie1g || sf == ie8p)) {
        StretchIndexed(*this, dest, j);
        if (sf == ie8p) dest.fPalette = fPalette;
        return;
    }
    if (sf == df && &dest != this && IsStretchNative(sf)) {
        StretchNative(*this, dest, j, filter);
        return;
    }

    // Other formats, mixed formats, or drawing onto itself: work on converted copies of the readable
    // source and of the destination area, then convert the result back into dest.
    const TIEPixelFormat work = IsStretchNative(df) ? df : ie24RGB;
    const int sw = j.gx.srcHi - j.gx.srcLo + 1, sh = j.gy.srcHi - j.gy.srcLo + 1;
    const int dw = j.gx.dstHi - j.gx.dstLo + 1, dh = j.gy.dstHi - j.gy.dstLo + 1;
    TIEBitmap s(sw, sh, work), d(dw, dh, work);
    CopyRectTo(s, j.gx.srcLo, j.gy.srcLo, 0, 0, sw, sh, false);
    if (k < 1.0) dest.CopyRectTo(d, j.gx.dstLo, j.gy.dstLo, 0, 0, dw, dh, false);
    StretchJob t = j;
    t.dstX = ClampToInt(int64_t(dstX) - j.gx.dstLo);
    t.dstY = ClampToInt(int64_t(dstY) - j.gy.dstLo);
    t.srcX = ClampToInt(int64_t(srcX) - j.gx.srcLo);
    t.srcY = ClampToInt(int64_t(srcY) - j.gy.srcLo);
    t.gx = {0, dw - 1, 0, sw - 1};
    t.gy = {0, dh - 1, 0, sh - 1};
    StretchNative(s, d, t, indexed ? rfNearest : filter);
    d.CopyRectTo(dest, 0, 0, j.gx.dstLo, j.gy.dstLo, dw, dh, false);
}

void TIEBitmap::Resize(int newWidth, int newHeight, double background, int alphaFill, TIEHAlign hAlign,
                       TIEVAlign vAlign) {
    if (newWidth < 0 || newHeight < 0) throw rtl::ERangeError("Invalid bitmap size");
    // Centring uses div (toward zero), also when shrinking, so the offset may be negative.
    const int ox = hAlign == TIEHAlign::iehLeft    ? 0
                   : hAlign == TIEHAlign::iehRight ? newWidth - fWidth
                                                   : (newWidth - fWidth) / 2;
    const int oy = vAlign == TIEVAlign::ievTop       ? 0
                   : vAlign == TIEVAlign::ievBottom ? newHeight - fHeight
                                                    : (newHeight - fHeight) / 2;

    TIEBitmap pixels(newWidth, newHeight, fPixelFormat);
    pixels.fPalette = fPalette;
    pixels.Fill(background);
    CopyRectTo(pixels, 0, 0, ox, oy, fWidth, fHeight, false);

    std::unique_ptr<TIEBitmap> alpha;
    if (fAlpha) {
        alpha = std::make_unique<TIEBitmap>(newWidth, newHeight, ie8g);
        alpha->Fill(std::clamp(alphaFill, 0, 255));
        fAlpha->CopyRectTo(*alpha, 0, 0, ox, oy, fWidth, fHeight, false);
        alpha->SyncFull();
    }

    if (fExternal) {
        // The wrapped TBitmap takes the new size and the rows are written into it.
        rtl::TBitmap* external = fExternal;
        fAlpha.reset();
        external->SetSize(newWidth, newHeight);
        Release();
        EncapsulateTBitmap(external, false);
        const size_t rowBytes = static_cast<size_t>(std::min(fRowLen, pixels.fRowLen));
        for (int y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), pixels.ScanLine(y), rowBytes);
    } else {
        fOwned = std::move(pixels.fOwned);
        fBits = fOwned.get();
        fWidth = newWidth;
        fHeight = newHeight;
        fRowLen = pixels.fRowLen;
    }
    fAlpha = std::move(alpha);
}

void TIEBitmap::MoveRegion(int x1, int y1, int x2, int y2, int dstX, int dstY, double fill) {
    if (x2 < x1 || y2 < y1 || BitCount() == 0) return;
    const int cx1 = std::max(0, x1), cy1 = std::max(0, y1);
    const int cx2 = std::min(fWidth - 1, x2), cy2 = std::min(fHeight - 1, y2);
    if (cx1 > cx2 || cy1 > cy2) return;
    const int w = cx2 - cx1 + 1, h = cy2 - cy1 + 1;
    // A region clipped at the left or top keeps its mapping: pixel x lands at dstX + (x - x1).
    const int tx = ClampToInt(int64_t(dstX) + (cx1 - int64_t(x1)));
    const int ty = ClampToInt(int64_t(dstY) + (cy1 - int64_t(y1)));
    TIEBitmap moved(*this, cx1, cy1, w, h);
    IEFillRect(*this, cx1, cy1, w, h, fill);
    moved.CopyRectTo(*this, 0, 0, tx, ty, w, h, false);
    if (fAlpha) {
        // The uncovered part becomes transparent: what was there has moved away, and nothing was
        // drawn in its place.
        fAlpha->MoveRegion(x1, y1, x2, y2, dstX, dstY, 0);
        fAlpha->SyncFull();
    }
}

void TIEBitmap::FeatherAlphaEdges(int depth) {
    if (depth <= 0 || !fAlpha || IsEmpty()) return;
    TIEBitmap& a = *fAlpha;
    const int w = fWidth, h = fHeight;
    // 3-4 chamfer distance to the nearest alpha-0 pixel, in thirds of a pixel, by a forward and a
    // backward pass. Only a distance under 3 x depth changes a pixel, and such a distance is at
    // least 3 x the rows between the two pixels: it comes from a zero fewer than depth rows away.
    // So each band of rows takes its distances from itself and `depth` rows on either side, and
    // gets exactly what one pass over the whole image gives its rows; bands run on every
    // processor. The caps go into a plane of their own first and into the alpha once every band
    // has read it.
    constexpr int32_t far = std::numeric_limits<int32_t>::max() / 2;
    const int halo = std::min(depth, h);
    // Bands at least four halos high, so the rows read twice stay under half the band.
    const int bandRows = static_cast<int>(std::min<int64_t>(h, std::max<int64_t>(64, int64_t(4) * halo)));
    const int bands = (h + bandRows - 1) / bandRows;
    const int64_t pixels = int64_t(w) * h;
    const int workers = IEWorkersFor(bands, pixels);
    const size_t scratchRows = static_cast<size_t>(std::min(h, bandRows + 2 * halo));
    TIEBandScratch scratch(workers, scratchRows * static_cast<size_t>(w) * sizeof(int32_t));
    TIEPixelBlock caps = IETakeBlock(static_cast<size_t>(pixels), TIEBlockFill::Overwrite);
    if (!caps) throw std::bad_alloc();
    std::atomic<bool> anyZero{false};
    IEParallelFor(bands, workers, [&](int band) {
        const int b0 = band * bandRows, b1 = std::min(h, b0 + bandRows);
        const int r0 = std::max(0, b0 - halo), r1 = std::min(h, b1 + halo);
        scratch.With([&](uint8_t* area) {
            int32_t* dist = reinterpret_cast<int32_t*>(area);
            auto distRow = [&](int y) { return dist + static_cast<size_t>(y - r0) * w; };
            bool zero = false;
            for (int y = r0; y < r1; ++y) {
                const uint8_t* r = a.ScanLine(y);
                int32_t* d = distRow(y);
                for (int x = 0; x < w; ++x) {
                    d[x] = r[x] == 0 ? 0 : far;
                    zero |= r[x] == 0;
                }
            }
            if (zero) anyZero.store(true, std::memory_order_relaxed);
            for (int y = r0; y < r1; ++y) {
                int32_t* d = distRow(y);
                const int32_t* up = y > r0 ? d - w : nullptr;
                for (int x = 0; x < w; ++x) {
                    int32_t v = d[x];
                    if (v == 0) continue;
                    if (x > 0) v = std::min(v, d[x - 1] + 3);
                    if (up) {
                        v = std::min(v, up[x] + 3);
                        if (x > 0) v = std::min(v, up[x - 1] + 4);
                        if (x + 1 < w) v = std::min(v, up[x + 1] + 4);
                    }
                    d[x] = v;
                }
            }
            // Rows above the band no longer feed its rows in the backward pass.
            for (int y = r1 - 1; y >= b0; --y) {
                int32_t* d = distRow(y);
                const int32_t* down = y + 1 < r1 ? d + w : nullptr;
                for (int x = w - 1; x >= 0; --x) {
                    int32_t v = d[x];
                    if (v == 0) continue;
                    if (x + 1 < w) v = std::min(v, d[x + 1] + 3);
                    if (down) {
                        v = std::min(v, down[x] + 3);
                        if (x + 1 < w) v = std::min(v, down[x + 1] + 4);
                        if (x > 0) v = std::min(v, down[x - 1] + 4);
                    }
                    d[x] = v;
                }
            }
            for (int y = b0; y < b1; ++y) {
                const int32_t* d = distRow(y);
                uint8_t* c = caps.get() + static_cast<size_t>(y) * w;
                for (int x = 0; x < w; ++x) {
                    const double dd = d[x] / 3.0;
                    // Under the depth the cap is at most 254: 255 leaves the pixel as it is.
                    c[x] = dd < depth ? static_cast<uint8_t>(static_cast<int>(255.0 * dd / depth)) : 255;
                }
            }
        });
    });
    if (!anyZero.load()) return; // no edge to feather towards
    IEParallelRows(0, h, pixels, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* r = a.ScanLine(y);
            const uint8_t* c = caps.get() + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x)
                if (r[x] > c[x]) r[x] = c[x];
        }
    });
    a.Full = false;
}

} // namespace pictor
