// Pixel helpers every engine routine shares: kinds, rectangles, row tables, look-up tables,
// the engine's grey conversion and the transfer of a change from a reduced copy.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "QorvComps_Proc_Engine.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IERowKernel.h"

namespace qorvcomps {

using pictor::TIEPixelFormat;

const TbeGrayWeights BEGrayWeights = {0.07f, 0.64f, 0.29f};

uint8_t PixelKindOf(const TIEBitmap* bitmap) {
    if (!bitmap) return PixelKindUnsupported;
    switch (bitmap->PixelFormat()) {
        case pictor::ie8p:
        case pictor::ie8g: return PixelKind8;
        case pictor::ie24RGB: return PixelKind24;
        case pictor::ie32RGB: return PixelKind32;
        default: return PixelKindUnsupported;
    }
}

void ChannelLayoutOf(int& bytesPerPixel, int& lastChannel, uint8_t kind, bool withAlpha) {
    switch (kind) {
        case PixelKind8: bytesPerPixel = 1; lastChannel = 0; break;
        case PixelKind24: bytesPerPixel = 3; lastChannel = 2; break;
        case PixelKind32: bytesPerPixel = 4; lastChannel = withAlpha ? 3 : 2; break;
        default: break;
    }
}

void ClampRectToBitmap(int& x1, int& y1, int& x2, int& y2, const TRect& rect, int width, int height) {
    x1 = std::max(rect.Left, 0);
    y1 = std::max(rect.Top, 0);
    x2 = std::min(rect.Right, width - 1);
    y2 = std::min(rect.Bottom, height - 1);
}

// ---- Byte images ----

TbeMaskarray::TbeMaskarray(std::initializer_list<std::initializer_list<uint8_t>> rows) {
    size_t length = 0;
    for (const auto& r : rows) length = std::max(length, r.size());
    Resize(rows.size(), length);
    size_t y = 0;
    for (const auto& r : rows) std::copy(r.begin(), r.end(), Row(y++));
}

TbeMaskarray& TbeMaskarray::operator=(const TbeMaskarray& other) {
    if (this == &other) return *this;
    ResizeForOverwrite(other.fRows, other.fLength);
    for (size_t y = 0; fLength > 0 && y < fRows; ++y) std::memcpy(Row(y), other.Row(y), fLength);
    return *this;
}

void TbeMaskarray::ResizeForOverwrite(size_t rows, size_t length) {
    if (rows > size_t(INT32_MAX) || length > size_t(INT32_MAX)) throw std::length_error("mask too large");
    fRows = rows;
    fLength = length;
    if (rows == 0 || length == 0) {
        fBits.reset();
        return;
    }
    if (!fBits) fBits = std::make_unique<TIEBitmap>();
    // A block of the same length is used again as it is.
    fBits->AllocateForOverwrite(static_cast<int>(length), static_cast<int>(rows), pictor::ie8g);
}

void TbeMaskarray::Resize(size_t rows, size_t length) {
    if (rows == fRows && length == fLength) return;
    TbeMaskarray old(std::move(*this));
    ResizeForOverwrite(rows, length);
    Fill(0);
    const size_t keep = std::min(length, old.fLength);
    for (size_t y = 0; keep > 0 && y < std::min(rows, old.fRows); ++y) std::memcpy(Row(y), old.Row(y), keep);
}

void TbeMaskarray::Fill(uint8_t value) {
    for (size_t y = 0; fLength > 0 && y < fRows; ++y) std::memset(Row(y), value, fLength);
}

void TbeMaskarray::Adopt(std::unique_ptr<TIEBitmap> rows) {
    if (!rows || rows->IsEmpty()) {
        fBits.reset();
        fRows = rows ? static_cast<size_t>(rows->Height()) : 0;
        fLength = rows ? static_cast<size_t>(rows->Width()) : 0;
        return;
    }
    if (rows->PixelFormat() != pictor::ie8g) throw std::invalid_argument("mask rows must be 8-bit");
    fRows = static_cast<size_t>(rows->Height());
    fLength = static_cast<size_t>(rows->Width());
    fBits = std::move(rows);
}

bool TbeMaskarray::operator==(const TbeMaskarray& other) const {
    if (fRows != other.fRows || fLength != other.fLength) return false;
    for (size_t y = 0; fLength > 0 && y < fRows; ++y)
        if (std::memcmp(Row(y), other.Row(y), fLength) != 0) return false;
    return true;
}

void BitmapToByteArray(TbeMaskarray& bytes, const TIEBitmap* bitmap) {
    const uint8_t kind = PixelKindOf(bitmap);
    if (kind == PixelKindUnsupported) return;
    int bpp = 0, last = 0;
    ChannelLayoutOf(bpp, last, kind, false);
    const size_t rowBytes = static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bpp);
    // Each row copied from the bitmap's bytes (no zero fill first).
    bytes.ResizeForOverwrite(static_cast<size_t>(bitmap->Height()), rowBytes);
    for (int y = 0; rowBytes > 0 && y < bitmap->Height(); ++y)
        std::memcpy(bytes.Row(static_cast<size_t>(y)), bitmap->ScanLine(y), rowBytes);
}

// ---- Row tables ----

void TbeScanlines::CreateScanlines(TIEBitmap* theBMP) {
    Scanlines.clear();
    if (!theBMP) return;
    CreateScanlines(theBMP, 0, theBMP->Height() - 1);
}

void TbeScanlines::CreateScanlines(TIEBitmap* theBMP, int y1, int y2) {
    Scanlines.clear();
    if (!theBMP) return;
    Scanlines.assign(static_cast<size_t>(theBMP->Height()), nullptr);
    for (int y = std::max(y1, 0); y <= std::min(y2, theBMP->Height() - 1); ++y)
        Scanlines[static_cast<size_t>(y)] = theBMP->ScanLine(y);
}

void TbeScanlines::CreateScanlines_RGB(TIEBitmap* theBMP) {
    Scanlines_RGB.clear();
    if (!theBMP) return;
    Scanlines_RGB.resize(static_cast<size_t>(theBMP->Height()));
    for (int y = 0; y < theBMP->Height(); ++y) Scanlines_RGB[static_cast<size_t>(y)] = theBMP->Row<pictor::TRGB>(y);
}

// ---- Look-up tables ----

void FillIdentityLUT(TbeLUT& lut) {
    for (int i = 0; i < 256; ++i) lut[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
}

void BuildLUTFromFunc(TbeLUT& lut, TbeCurveFunction curve) {
    for (int i = 0; i < 256; ++i) {
        const float v = curve(static_cast<float>(i));
        lut[static_cast<size_t>(i)] = RoundClamp255(static_cast<double>(v));
    }
}

void ApplyToneCurves(TIEBitmap* bitmap, const TRect& rect, TbeCurveFunction red, TbeCurveFunction green,
                     TbeCurveFunction blue, TbeCurveFunction all) {
    TbeLUTSet tables;
    const TbeCurveFunction byTable[4] = {blue, green, red, all};
    for (size_t t = 0; t < 4; ++t) {
        if (byTable[t]) BuildLUTFromFunc(tables[t], byTable[t]);
        else FillIdentityLUT(tables[t]);
    }
    ApplyLUTs(tables, bitmap, rect);
}

void ApplyLUTs(const TbeLUTSet& tables, TIEBitmap* bitmap, const TRect& rect) {
    const uint8_t kind = PixelKindOf(bitmap);
    if (kind == PixelKindUnsupported || bitmap->Width() < 1 || bitmap->Height() < 1) return;
    int bpp = 0, last = 0;
    ChannelLayoutOf(bpp, last, kind, false);
    int x1, y1, x2, y2;
    ClampRectToBitmap(x1, y1, x2, y2, rect, bitmap->Width(), bitmap->Height());
    if (x1 > x2 || y1 > y2) return;

    // tables[3][tables[k][v]] composed once per call: one look-up per byte instead of two.
    TbeLUT composed[3];
    for (int k = 0; k <= last; ++k)
        for (int v = 0; v < 256; ++v)
            composed[k][static_cast<size_t>(v)] = tables[3][tables[static_cast<size_t>(k)][static_cast<size_t>(v)]];

    // The usual curve acts on all channels alike: the three tables are then one.
    const bool sameTables = last == 2 && composed[1] == composed[0] && composed[2] == composed[0];

    // Rows are independent: bands of rows on every processor for a large image, the same bytes at
    // any thread count.
    const int n = x2 - x1 + 1;
    auto row = [&](int y) {
        uint8_t* p = bitmap->ScanLine(y) + static_cast<ptrdiff_t>(x1) * bpp;
        switch (kind) {
            case PixelKind8: {
                const uint8_t* t0 = composed[0].data();
                for (int x = 0; x < n; ++x) p[x] = t0[p[x]];
                break;
            }
            case PixelKind24: {
                const uint8_t *t0 = composed[0].data(), *t1 = composed[1].data(), *t2 = composed[2].data();
                if (sameTables) { // one table for every byte of the span: four independent look-ups a step
                    const int bytes = 3 * n;
                    int i = 0;
                    for (; i + 4 <= bytes; i += 4) {
                        const uint8_t v0 = t0[p[i]], v1 = t0[p[i + 1]], v2 = t0[p[i + 2]], v3 = t0[p[i + 3]];
                        p[i] = v0;
                        p[i + 1] = v1;
                        p[i + 2] = v2;
                        p[i + 3] = v3;
                    }
                    for (; i < bytes; ++i) p[i] = t0[p[i]];
                    break;
                }
                for (int x = 0; x < n; ++x, p += 3) {
                    p[0] = t0[p[0]];
                    p[1] = t1[p[1]];
                    p[2] = t2[p[2]];
                }
                break;
            }
            default: { // ie32RGB: the fourth byte is left alone
                const uint8_t *t0 = composed[0].data(), *t1 = composed[1].data(), *t2 = composed[2].data();
                for (int x = 0; x < n; ++x, p += 4) {
                    p[0] = t0[p[0]];
                    p[1] = t1[p[1]];
                    p[2] = t2[p[2]];
                }
                break;
            }
        }
    };
    pictor::IEForEachRow(y1, y2 + 1, n, row, [](int) {});
}

// ---- Grey ----

namespace {

// Each rounded product v * weight as (v * W + 2^15) >> 16 in 32-bit lanes, for weights whose W
// gives the rounded product of every byte exactly (checked when the tables are made).
template <int BPP>
inline void GreyRowFixed(const uint8_t* __restrict s, int n, uint8_t* __restrict d, uint32_t wb, uint32_t wg,
                         uint32_t wr) {
    for (int x = 0; x < n; ++x) {
        const uint32_t b = (s[BPP * x] * wb + 0x8000u) >> 16, g = (s[BPP * x + 1] * wg + 0x8000u) >> 16,
                       r = (s[BPP * x + 2] * wr + 0x8000u) >> 16;
        d[x] = static_cast<uint8_t>(b + g + r);
    }
}
// The same products in 16-bit lanes for weights below 1 (W < 2^16, the usual case): the high half
// of (v << 8) * W is (v * W) >> 8, and adding 2^15 before a shift by 16 is adding 2^7 to that
// before a shift by 8, because 2^15 is a multiple of 2^8 (neither sum passes 16 bits).
inline uint16_t FixedProduct16(uint8_t v, uint16_t w) {
    const auto high = static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(v << 8)) * w) >> 16);
    return static_cast<uint16_t>((high + 0x80u) >> 8);
}
template <int BPP>
inline void GreyRowFixed16(const uint8_t* __restrict s, int n, uint8_t* __restrict d, uint16_t wb, uint16_t wg,
                           uint16_t wr) {
    for (int x = 0; x < n; ++x)
        d[x] = static_cast<uint8_t>(FixedProduct16(s[BPP * x], wb) + FixedProduct16(s[BPP * x + 1], wg) +
                                    FixedProduct16(s[BPP * x + 2], wr));
}

// Whole blocks of a fixed length, which the compiler vectorises (a loop of any length over
// three- or four-byte pixels it leaves scalar); the tail of a row through the same loop.
constexpr int kGreyBlock = 32;
IE_ROW_KERNEL void GreyBlockFixed3(const uint8_t* s, uint8_t* d, uint32_t wb, uint32_t wg, uint32_t wr) {
    GreyRowFixed<3>(s, kGreyBlock, d, wb, wg, wr);
}
IE_ROW_KERNEL void GreyBlockFixed4(const uint8_t* s, uint8_t* d, uint32_t wb, uint32_t wg, uint32_t wr) {
    GreyRowFixed<4>(s, kGreyBlock, d, wb, wg, wr);
}
IE_ROW_KERNEL void GreyBlockFixed16_3(const uint8_t* s, uint8_t* d, uint16_t wb, uint16_t wg, uint16_t wr) {
    GreyRowFixed16<3>(s, kGreyBlock, d, wb, wg, wr);
}
IE_ROW_KERNEL void GreyBlockFixed16_4(const uint8_t* s, uint8_t* d, uint16_t wb, uint16_t wg, uint16_t wr) {
    GreyRowFixed16<4>(s, kGreyBlock, d, wb, wg, wr);
}
template <int BPP>
void GreyRowFixedBlocks(const uint8_t* s, int n, uint8_t* d, uint32_t wb, uint32_t wg, uint32_t wr) {
    int x = 0;
    if (wb < 0x10000u && wg < 0x10000u && wr < 0x10000u) {
        const auto b = static_cast<uint16_t>(wb), g = static_cast<uint16_t>(wg), r = static_cast<uint16_t>(wr);
        for (; x + kGreyBlock <= n; x += kGreyBlock) {
            if constexpr (BPP == 3) GreyBlockFixed16_3(s + BPP * x, d + x, b, g, r);
            else GreyBlockFixed16_4(s + BPP * x, d + x, b, g, r);
        }
        GreyRowFixed16<BPP>(s + BPP * x, n - x, d + x, b, g, r);
        return;
    }
    for (; x + kGreyBlock <= n; x += kGreyBlock) {
        if constexpr (BPP == 3) GreyBlockFixed3(s + BPP * x, d + x, wb, wg, wr);
        else GreyBlockFixed4(s + BPP * x, d + x, wb, wg, wr);
    }
    GreyRowFixed<BPP>(s + BPP * x, n - x, d + x, wb, wg, wr);
}

// The rounded products of the three weights, as tables and, where exact, as 16-bit fixed point.
struct TGreyProducts {
    int tb[256], tg[256], tr[256];
    uint32_t wb = 0, wg = 0, wr = 0;
    bool fixed = true;
    TGreyProducts() {
        const double b = BEGrayWeights.Blue, g = BEGrayWeights.Green, r = BEGrayWeights.Red;
        auto fixedWeight = [this](double w, const int* table) {
            if (!(w >= 0 && w < 256)) {
                fixed = false;
                return uint32_t(0);
            }
            const auto W = static_cast<uint32_t>(std::nearbyint(w * 65536.0));
            for (uint32_t v = 0; v < 256; ++v)
                if (static_cast<int>((v * W + 0x8000u) >> 16) != table[v]) fixed = false;
            return W;
        };
        for (int v = 0; v < 256; ++v) {
            tb[v] = static_cast<int>(std::nearbyint(v * b));
            tg[v] = static_cast<int>(std::nearbyint(v * g));
            tr[v] = static_cast<int>(std::nearbyint(v * r));
        }
        wb = fixedWeight(b, tb);
        wg = fixedWeight(g, tg);
        wr = fixedWeight(r, tr);
    }
    void Row(const uint8_t* s, int n, int bpp, uint8_t* d) const {
        if (fixed) {
            if (bpp == 3) GreyRowFixedBlocks<3>(s, n, d, wb, wg, wr);
            else GreyRowFixedBlocks<4>(s, n, d, wb, wg, wr);
            return;
        }
        for (int x = 0; x < n; ++x, s += bpp) d[x] = static_cast<uint8_t>(tb[s[0]] + tg[s[1]] + tr[s[2]]);
    }
};

} // namespace

void GrayLevelsInto(const TIEBitmap& source, TIEBitmap& grey) {
    const TIEPixelFormat f = source.PixelFormat();
    if (f != pictor::ie24RGB && f != pictor::ie32RGB) return;
    if (grey.PixelFormat() != pictor::ie8g || grey.Width() != source.Width() || grey.Height() != source.Height())
        return;
    const int bpp = f == pictor::ie24RGB ? 3 : 4;
    // Each product rounded on its own.
    static const TGreyProducts products;
    const int w = source.Width(), h = source.Height();
    pictor::IEParallelRows(0, h, int64_t(w) * h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) products.Row(source.ScanLine(y), w, bpp, grey.ScanLine(y));
    });
}

void ToGray8(TIEBitmap* bitmap) {
    if (!bitmap || bitmap->IsEmpty() || bitmap->IsEncapsulated()) return;
    const TIEPixelFormat f = bitmap->PixelFormat();
    if (f != pictor::ie24RGB && f != pictor::ie32RGB) return;
    // The grey rows are written to a new block read from the original, which then takes the
    // original's place; the alpha plane stays (same size).
    TIEBitmap grey;
    grey.AllocateForOverwrite(bitmap->Width(), bitmap->Height(), pictor::ie8g);
    GrayLevelsInto(*bitmap, grey);
    bitmap->TakeImage(grey);
}

// ---- Transfer from a reduced copy ----

void TransferFromPreviewCopy(TIEBitmap* target, const TIEBitmap* processedCopy, const TIEBitmap* unprocessedCopy,
                             const TRect& rect) {
    if (!target || !processedCopy || !unprocessedCopy) return;
    const TIEPixelFormat f = target->PixelFormat();
    if (f != pictor::ie8g && f != pictor::ie24RGB) return;
    if (processedCopy->PixelFormat() != f || unprocessedCopy->PixelFormat() != f) return;
    if (processedCopy->IsEmpty() || target->IsEmpty()) return;
    if (unprocessedCopy->Width() != processedCopy->Width() || unprocessedCopy->Height() != processedCopy->Height())
        return;

    const double scaleY = static_cast<double>(processedCopy->Height()) / target->Height();
    const double scaleX = static_cast<double>(processedCopy->Width()) / target->Width();
    int x1, y1, x2, y2;
    ClampRectToBitmap(x1, y1, x2, y2, rect, target->Width(), target->Height());
    if (x1 > x2 || y1 > y2) return;

    // The nearest reduced column of every target column, once per call (as a byte offset).
    const int bpp = f == pictor::ie24RGB ? 3 : 1;
    const int maxSx = processedCopy->Width() - 1, maxSy = processedCopy->Height() - 1;
    std::vector<int> colOffset(static_cast<size_t>(x2 - x1 + 1));
    for (int x = x1; x <= x2; ++x)
        colOffset[static_cast<size_t>(x - x1)] = std::min(static_cast<int>(scaleX * x), maxSx) * bpp;

    // Target rows that share a reduced row share its difference, spread to target columns
    // once: the inner loop is then one add and clamp per byte.
    const size_t n = colOffset.size() * static_cast<size_t>(bpp);
    std::vector<int16_t> diff(n);
    int diffRow = -1;
    for (int y = y1; y <= y2; ++y) {
        const int sy = std::min(static_cast<int>(scaleY * y), maxSy);
        if (sy != diffRow) {
            const uint8_t* pr = processedCopy->ScanLine(sy);
            const uint8_t* un = unprocessedCopy->ScanLine(sy);
            for (size_t i = 0, k = 0; i < colOffset.size(); ++i)
                for (int c = 0; c < bpp; ++c, ++k)
                    diff[k] = static_cast<int16_t>(pr[colOffset[i] + c] - un[colOffset[i] + c]);
            diffRow = sy;
        }
        uint8_t* t = target->ScanLine(y) + static_cast<ptrdiff_t>(x1) * bpp;
        const int16_t* d = diff.data();
        for (size_t k = 0; k < n; ++k) t[k] = Clamp255(t[k] + d[k]); // ClampAddDiff, difference taken first
    }
}

} // namespace qorvcomps
