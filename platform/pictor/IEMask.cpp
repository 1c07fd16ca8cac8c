// TIEMask: the selection mask (1 or 8 bits a pixel), its exact bounding box and the masked copy.
#include "IEMask.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "IEBitmap.h"
#include "IEBitmap_Convert.h"

namespace pictor {

namespace {

// 1-bit rows: leftmost pixel in the most significant bit.
inline bool GetBit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Changes one bit of a 1-bit row in place and leaves the other seven bits of its byte as they
// were. For x = 10 it works on byte 1 with the bit 0x80 >> 2 = 0x20.
inline void PutBit(uint8_t* row, int64_t x, bool on) {
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    row[x >> 3] = on ? static_cast<uint8_t>(row[x >> 3] | bit) : static_cast<uint8_t>(row[x >> 3] & ~bit);
}

} // namespace

// Every check runs and the new block is taken before any field changes, so a throw leaves the old
// mask whole. The box starts empty because the block arrives zeroed. A width or height of 0 takes
// no block.
void TIEMask::AllocateBits(int width, int height, int bitsPerPixel) {
    if (width < 0 || height < 0) throw rtl::ERangeError("Invalid mask size");
    if (bitsPerPixel != 1 && bitsPerPixel != 8) throw EIEException("A mask has 1 or 8 bits per pixel");
    // Rows follow the bitmap's own row-length rule for the matching 1-bit or 8-bit gray format.
    const int rowLen = TIEBitmap::RowBytesOf(width, bitsPerPixel == 1 ? ie1g : ie8g);
    const size_t bytes = static_cast<size_t>(rowLen) * static_cast<size_t>(height);
    rtl::TPixelBlock bits;
    if (bytes > 0) {
        bits = rtl::TakePixelBlock(bytes, rtl::TPixelBlockFill::Zeroed);
        if (!bits) throw std::bad_alloc();
    }
    fBits = std::move(bits);
    fWidth = width;
    fHeight = height;
    fBitsPerPixel = bitsPerPixel;
    fRowLen = rowLen;
    fX1 = 0; fY1 = 0; fX2 = -1; fY2 = -1;
}

void TIEMask::Assign(const TIEMask& source) {
    if (&source == this) return;
    rtl::TPixelBlock bits;
    if (source.Bytes() > 0) {
        // An Overwrite block is enough because memcpy writes every byte of it. The copy is built
        // first, so a failed allocation leaves this mask unchanged.
        bits = rtl::TakePixelBlock(source.Bytes(), rtl::TPixelBlockFill::Overwrite);
        if (!bits) throw std::bad_alloc();
        std::memcpy(bits.get(), source.fBits.get(), source.Bytes());
    }
    fBits = std::move(bits);
    fWidth = source.fWidth;
    fHeight = source.fHeight;
    fBitsPerPixel = source.fBitsPerPixel;
    fRowLen = source.fRowLen;
    fX1 = source.fX1; fY1 = source.fY1; fX2 = source.fX2; fY2 = source.fY2;
}

void TIEMask::Clear() {
    // Row padding is zeroed as well, not only the pixel bits.
    if (fBits) std::memset(fBits.get(), 0, Bytes());
    fX1 = 0; fY1 = 0; fX2 = -1; fY2 = -1;
}

int TIEMask::GetPixel(int x, int y) const {
    // Unsigned compares also reject negatives.
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(fWidth) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(fHeight))
        return 0;
    const uint8_t* row = ScanLine(y);
    if (fBitsPerPixel == 1) return GetBit(row, x) ? 255 : 0;
    return row[x];
}

void TIEMask::SetPixel(int x, int y, int value) {
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(fWidth) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(fHeight))
        return;
    const int v = std::clamp(value, 0, 255);
    // This is read before the write, so clearing a pixel that was already zero starts no box
    // search.
    const bool wasSet = GetPixel(x, y) != 0;
    uint8_t* row = ScanLine(y);
    if (fBitsPerPixel == 1) PutBit(row, x, v != 0);
    else row[x] = static_cast<uint8_t>(v);
    // Setting a pixel can only widen the box, which takes constant time. Clearing searches only
    // when a set pixel actually went away.
    if (v) GrowBox(x, y);
    else if (wasSet) ShrinkBoxAfterClear(x, y);
}

void TIEMask::GrowBox(int x, int y) {
    // An empty box has fX1 = 0 and fX2 = -1, so taking min and max against it would be wrong. The
    // first pixel therefore opens the box by itself.
    if (IsEmpty()) {
        fX1 = fX2 = x;
        fY1 = fY2 = y;
        return;
    }
    fX1 = std::min(fX1, x); fX2 = std::max(fX2, x);
    fY1 = std::min(fY1, y); fY2 = std::max(fY2, y);
}

int TIEMask::FirstSetInRow(int y, int x1, int x2) const {
    const uint8_t* row = ScanLine(y);
    if (fBitsPerPixel == 8) {
        for (int x = x1; x <= x2; ++x)
            if (row[x]) return x;
        return -1;
    }
    for (int x = x1; x <= x2;) {
        // A zero byte is skipped whole only when x is its first column and all eight columns lie
        // within x2. For x1 = 3 and x2 = 20, columns 3..7 go bit by bit, byte 1 (columns 8..15)
        // may be skipped, and 16..20 go bit by bit because 16 + 7 > 20.
        if ((x & 7) == 0 && x + 7 <= x2 && row[x >> 3] == 0) { x += 8; continue; } // skip empty bytes
        if (GetBit(row, x)) return x;
        ++x;
    }
    return -1;
}

int TIEMask::LastSetInRow(int y, int x1, int x2) const {
    const uint8_t* row = ScanLine(y);
    if (fBitsPerPixel == 8) {
        for (int x = x2; x >= x1; --x)
            if (row[x]) return x;
        return -1;
    }
    for (int x = x2; x >= x1;) {
        // This mirrors the forward scan: a byte is skipped from its last column only when its
        // first column, x - 7, is still at or past x1.
        if ((x & 7) == 7 && x - 7 >= x1 && row[x >> 3] == 0) { x -= 8; continue; }
        if (GetBit(row, x)) return x;
        --x;
    }
    return -1;
}

// Only the edges through the cleared pixel can move, and only inward; each is searched from its old
// place, inside the old box, stopping at the first row or column that still holds a pixel.
void TIEMask::ShrinkBoxAfterClear(int x, int y) {
    // If the cleared pixel lies strictly inside the box, no branch below matches and every edge
    // stays where it was.
    if (IsEmpty() || x < fX1 || x > fX2 || y < fY1 || y > fY2) return;
    // The top edge is handled first, so the later searches run only over the rows that remain.
    // With rows 2..6, where row 2 lost its only pixel, row 3 is empty and row 4 is set, fY1
    // becomes 4.
    if (y == fY1) {
        int r = fY1;
        while (r <= fY2 && FirstSetInRow(r, fX1, fX2) < 0) ++r;
        if (r > fY2) { fX1 = 0; fY1 = 0; fX2 = -1; fY2 = -1; return; } // that was the last pixel
        fY1 = r;
    }
    if (y == fY2) {
        int r = fY2;
        while (r >= fY1 && FirstSetInRow(r, fX1, fX2) < 0) --r;
        // Row fY1 holds a pixel at this point, so r stops at fY1 at the latest and the box cannot
        // turn empty here.
        fY2 = r;
    }
    if (x == fX1) {
        // Leftmost set column over the rows: each row is searched only left of the best so far.
        int best = fX2;
        // The loop stops early once best reaches fX1, since no pixel can lie further left. Each
        // later row is searched only up to best - 1.
        for (int r = fY1; r <= fY2 && best > fX1; ++r) {
            const int f = FirstSetInRow(r, fX1, best - 1);
            if (f >= 0) best = f;
        }
        fX1 = best;
    }
    if (x == fX2) {
        int best = fX1;
        // This mirrors the left-edge search and uses the fX1 that may have just changed.
        for (int r = fY1; r <= fY2 && best < fX2; ++r) {
            const int l = LastSetInRow(r, best + 1, fX2);
            if (l >= 0) best = l;
        }
        fX2 = best;
    }
}

void TIEMask::RecomputeBoxWithin(int x1, int y1, int x2, int y2) {
    // The box starts empty so that the first row with a pixel opens it through the IsEmpty branch
    // below.
    fX1 = 0; fY1 = 0; fX2 = -1; fY2 = -1;
    x1 = std::max(x1, 0); y1 = std::max(y1, 0);
    // The area is clipped to the mask. With a width of 0, x2 becomes -1 and no row finds a pixel.
    x2 = std::min(x2, fWidth - 1); y2 = std::min(y2, fHeight - 1);
    for (int y = y1; y <= y2; ++y) {
        const int f = FirstSetInRow(y, x1, x2);
        if (f < 0) continue;
        // The last set pixel cannot lie left of f, so the backward scan runs only down to f.
        const int l = LastSetInRow(y, f, x2);
        if (IsEmpty()) {
            fX1 = f; fX2 = l; fY1 = fY2 = y;
        } else {
            // Rows run top to bottom, so fY1 keeps the first row found and each later hit becomes
            // the new bottom.
            fX1 = std::min(fX1, f); fX2 = std::max(fX2, l); fY2 = y;
        }
    }
}

// Scans every row, so its cost grows with width times height, unlike the edge searches that
// SetPixel uses.
void TIEMask::SyncRect() { RecomputeBoxWithin(0, 0, fWidth - 1, fHeight - 1); }

// Keeps the bits right of the last pixel of 1-bit rows clear, so whole-byte tests stay exact.
void TIEMask::ClearPaddingBits() {
    if (fBitsPerPixel != 1 || fWidth == 0) return;
    const int used = (fWidth + 7) / 8;
    const int rest = fWidth & 7;
    for (int y = 0; y < fHeight; ++y) {
        uint8_t* row = ScanLine(y);
        // For width 13, used = 2 and rest = 5. 0xFF00 >> 5 = 0x07F8, whose low byte 0xF8 keeps the
        // five pixel bits of byte 1 and clears its three padding bits.
        if (rest) row[used - 1] = static_cast<uint8_t>(row[used - 1] & (0xFF00u >> rest));
        std::memset(row + used, 0, static_cast<size_t>(fRowLen - used));
    }
}

void TIEMask::Fill(int value) {
    const int v = std::clamp(value, 0, 255);
    if (fBitsPerPixel == 1) {
        // The memset also sets the padding bits, which ClearPaddingBits clears again.
        if (fBits) std::memset(fBits.get(), v ? 0xFF : 0, Bytes());
        ClearPaddingBits();
    } else {
        for (int y = 0; y < fHeight; ++y) std::memset(ScanLine(y), v, static_cast<size_t>(fWidth));
    }
    // A mask with 0 width or 0 height stays empty even when value is non-zero.
    if (v && fWidth > 0 && fHeight > 0) {
        fX1 = 0; fY1 = 0; fX2 = fWidth - 1; fY2 = fHeight - 1;
    } else {
        fX1 = 0; fY1 = 0; fX2 = -1; fY2 = -1;
    }
}

void TIEMask::FillRect(int x1, int y1, int x2, int y2, int value) {
    x1 = std::max(x1, 0); y1 = std::max(y1, 0);
    x2 = std::min(x2, fWidth - 1); y2 = std::min(y2, fHeight - 1);
    // After clipping, a rectangle wholly outside the mask, or one given with x1 > x2, leaves
    // nothing to do.
    if (x1 > x2 || y1 > y2) return;
    const int v = std::clamp(value, 0, 255);
    for (int y = y1; y <= y2; ++y) {
        uint8_t* row = ScanLine(y);
        if (fBitsPerPixel == 8) {
            std::memset(row + x1, v, static_cast<size_t>(x2 - x1 + 1));
        } else {
            for (int x = x1; x <= x2; ++x) PutBit(row, x, v != 0);
        }
    }
    if (v) {
        // Both corners are set pixels, so two GrowBox calls cover the whole filled rectangle.
        GrowBox(x1, y1);
        GrowBox(x2, y2);
    } else if (!IsEmpty() && x1 <= fX2 && x2 >= fX1 && y1 <= fY2 && y2 >= fY1) {
        RecomputeBoxWithin(fX1, fY1, fX2, fY2); // nothing outside the old box was set
    }
}

void TIEMask::Negative() {
    for (int y = 0; y < fHeight; ++y) {
        uint8_t* row = ScanLine(y);
        // For a byte, 255 - b equals bitwise NOT, so on 1-bit rows it toggles every bit, padding
        // included; ClearPaddingBits then clears the padding.
        const int bytes = fBitsPerPixel == 1 ? (fWidth + 7) / 8 : fWidth;
        for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
    }
    ClearPaddingBits();
    // Inverted pixels can now be set anywhere, including outside the old box, so the box is
    // rebuilt from every row.
    SyncRect();
}

// ---------------------------------------------------------------------------------------------
// Masked copy

namespace {

inline uint8_t Mix8(unsigned s, unsigned d, unsigned m) {
    // The + 127 rounds to the nearest value: m = 255 gives s exactly and m = 0 gives d exactly.
    // For s = 200, d = 100, m = 128: (25600 + 12700 + 127) / 255 = 150.
    return static_cast<uint8_t>((s * m + d * (255u - m) + 127u) / 255u);
}

// n pixels of N bytes: m = 255 copies (runs at once), 0 leaves, else mixes each byte.
template <int N>
void BlendBytes(uint8_t* d, const uint8_t* s, const uint8_t* m, int n) {
    int i = 0;
    while (i < n) {
        const unsigned mv = m[i];
        if (mv == 0) {
            ++i;
        } else if (mv == 255) {
            // A run of fully set mask bytes is gathered into a single memcpy.
            int j = i + 1;
            while (j < n && m[j] == 255) ++j;
            std::memcpy(d + static_cast<size_t>(i) * N, s + static_cast<size_t>(i) * N, static_cast<size_t>(j - i) * N);
            i = j;
        } else {
            uint8_t* dp = d + static_cast<size_t>(i) * N;
            const uint8_t* sp = s + static_cast<size_t>(i) * N;
            for (int c = 0; c < N; ++c) dp[c] = Mix8(sp[c], dp[c], mv);
            ++i;
        }
    }
}

template <int N>
void BlendWords(uint16_t* d, const uint16_t* s, const uint8_t* m, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t mv = m[i];
        if (mv == 0) continue;
        uint16_t* dp = d + static_cast<size_t>(i) * N;
        const uint16_t* sp = s + static_cast<size_t>(i) * N;
        for (int c = 0; c < N; ++c)
            dp[c] = mv == 255 ? sp[c] : static_cast<uint16_t>((sp[c] * mv + dp[c] * (255u - mv) + 127u) / 255u);
    }
}

void BlendFloats(float* d, const float* s, const uint8_t* m, int n) {
    for (int i = 0; i < n; ++i) {
        const int mv = m[i];
        if (mv == 0) continue;
        // Floats are mixed with no rounding term, and the 255 test copies the value exactly.
        d[i] = mv == 255 ? s[i]
                         : s[i] * static_cast<float>(mv) / 255.0f + d[i] * static_cast<float>(255 - mv) / 255.0f;
    }
}

// a and b are signed: mixed as 0..255 values (offset by 128), so that a uniform area stays uniform
// (the +127 rounding of the formula would pull negative values toward zero).
void BlendLab(TCIELab* d, const TCIELab* s, const uint8_t* m, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned mv = m[i];
        if (mv == 0) continue;
        if (mv == 255) { d[i] = s[i]; continue; }
        d[i].l = Mix8(s[i].l, d[i].l, mv);
        // For a = -10 on both sides, the offset value is 118, and Mix8(118, 118, m) is 118 for any
        // m, so the result is -10 again.
        d[i].a = static_cast<int8_t>(Mix8(s[i].a + 128, d[i].a + 128, mv) - 128);
        d[i].b = static_cast<int8_t>(Mix8(s[i].b + 128, d[i].b + 128, mv) - 128);
    }
}

void CopyIndices(uint8_t* d, const uint8_t* s, const uint8_t* m, int n) {
    // Palette indices are not mixed: a mask value of 128 or more copies the index, and a lower
    // value leaves dest as it was.
    for (int i = 0; i < n; ++i)
        if (m[i] >= 128) d[i] = s[i];
}

void CopyBitsWhere(uint8_t* dRow, int dx, const uint8_t* sRow, int sx, const uint8_t* m, int n) {
    for (int i = 0; i < n; ++i) {
        // Bits are addressed from the start of each row, so source and dest may sit at different
        // bit positions within a byte.
        if (m[i] >= 128) PutBit(dRow, dx + i, GetBit(sRow, sx + i));
    }
}

// One span of n pixels of the same format: source pixels from column sx of sRow, dest from dx of dRow.
void BlendSpan(TIEPixelFormat f, uint8_t* dRow, int dx, const uint8_t* sRow, int sx, const uint8_t* m, int n) {
    switch (f) {
        case ie1g: CopyBitsWhere(dRow, dx, sRow, sx, m, n); break;
        case ie8p: CopyIndices(dRow + dx, sRow + sx, m, n); break;
        case ie8g: BlendBytes<1>(dRow + dx, sRow + sx, m, n); break;
        case ie24RGB: BlendBytes<3>(dRow + 3 * static_cast<size_t>(dx), sRow + 3 * static_cast<size_t>(sx), m, n); break;
        case ieCMYK:
        // CMYK takes the 4-byte path, so each of its channels is mixed a byte at a time.
        case ie32RGB: BlendBytes<4>(dRow + 4 * static_cast<size_t>(dx), sRow + 4 * static_cast<size_t>(sx), m, n); break;
        case ie16g:
            BlendWords<1>(reinterpret_cast<uint16_t*>(dRow) + dx, reinterpret_cast<const uint16_t*>(sRow) + sx, m, n);
            break;
        case ie48RGB:
            BlendWords<3>(reinterpret_cast<uint16_t*>(dRow) + 3 * static_cast<size_t>(dx),
                          reinterpret_cast<const uint16_t*>(sRow) + 3 * static_cast<size_t>(sx), m, n);
            break;
        case ie32f:
            BlendFloats(reinterpret_cast<float*>(dRow) + dx, reinterpret_cast<const float*>(sRow) + sx, m, n);
            break;
        case ieCIELab:
            BlendLab(reinterpret_cast<TCIELab*>(dRow) + dx, reinterpret_cast<const TCIELab*>(sRow) + sx, m, n);
            break;
        default: break;
    }
}

} // namespace

void TIEMask::CopyIEBitmap(TIEBitmap& dest, const TIEBitmap& source, bool dstOnlyMask, bool srcOnlyMask,
                           bool useAlphaChannel) const {
    if (IsEmpty() || dest.BitCount() == 0 || source.BitCount() == 0) return;
    // Mask pixel (x, y) reads source (x - offS, y - offSy) and writes dest (x - offD, y - offDy).
    const int64_t offSx = srcOnlyMask ? fX1 : 0, offSy = srcOnlyMask ? fY1 : 0;
    const int64_t offDx = dstOnlyMask ? fX1 : 0, offDy = dstOnlyMask ? fY1 : 0;
    // Clipping happens in mask coordinates. Mask column x reads source column x - offSx, so it
    // must lie between offSx and source.Width() - 1 + offSx, and dest is clipped the same way. For
    // a box of 10..19, srcOnlyMask and a source 6 wide, the range is 10..15, which reads source
    // columns 0..5.
    const int64_t x1 = std::max<int64_t>({fX1, 0, offSx, offDx});
    const int64_t x2 = std::min<int64_t>({fX2, fWidth - 1, source.Width() - 1 + offSx, dest.Width() - 1 + offDx});
    const int64_t y1 = std::max<int64_t>({fY1, 0, offSy, offDy});
    const int64_t y2 = std::min<int64_t>({fY2, fHeight - 1, source.Height() - 1 + offSy, dest.Height() - 1 + offDy});
    if (x1 > x2 || y1 > y2) return;
    const int n = static_cast<int>(x2 - x1 + 1);
    const int sx = static_cast<int>(x1 - offSx), dx = static_cast<int>(x1 - offDx);

    // The same bitmap read at another offset than it is written: read from a copy.
    const TIEBitmap* src = &source;
    std::unique_ptr<TIEBitmap> sourceCopy;
    // With equal offsets each pixel is read and written at one place, so no copy is needed. With
    // different offsets, a later pixel could read one that was already written.
    if (&source == &dest && (offSx != offDx || offSy != offDy)) {
        sourceCopy = std::make_unique<TIEBitmap>();
        sourceCopy->Assign(source);
        src = sourceCopy.get();
    }

    std::vector<uint8_t> maskRow;
    auto maskSpan = [&](int y) -> const uint8_t* {
        const uint8_t* row = ScanLine(y);
        // An 8-bit mask row is used in place. A 1-bit row is expanded to bytes of 0 or 255, and
        // that result is valid only until the next call reuses maskRow.
        if (fBitsPerPixel == 8) return row + x1;
        maskRow.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const int64_t x = x1 + i;
            maskRow[static_cast<size_t>(i)] = GetBit(row, x) ? 255 : 0;
        }
        return maskRow.data();
    };

    // Pixels: a source of another format is converted a row span at a time into dest's format.
    const TIEPixelFormat df = dest.PixelFormat();
    std::unique_ptr<TIEBitmap> converted;
    if (src->PixelFormat() != df) {
        // This one-row buffer, n pixels wide, is in dest's format and receives dest's 256 palette
        // entries before any row is converted.
        converted = std::make_unique<TIEBitmap>(n, 1, df);
        for (int i = 0; i < 256; ++i) converted->SetPalette(i, dest.GetPalette(i));
    }
    for (int64_t y = y1; y <= y2; ++y) {
        const uint8_t* m = maskSpan(static_cast<int>(y));
        const int sy = static_cast<int>(y - offSy), dy = static_cast<int>(y - offDy);
        if (converted) {
            IEConvertRow(*src, sy, sx, *converted, 0, 0, n);
            BlendSpan(df, dest.ScanLine(dy), dx, converted->ScanLine(0), 0, m, n);
        } else {
            BlendSpan(df, dest.ScanLine(dy), dx, src->ScanLine(sy), sx, m, n);
        }
    }

    // The alpha pass runs only when it is asked for and at least one side has an alpha channel.
    if (!useAlphaChannel || (!src->HasAlphaChannel() && !dest.HasAlphaChannel())) return;
    // A source without alpha is opaque.
    const TIEBitmap* sa = src->HasAlphaChannel() ? const_cast<TIEBitmap*>(src)->AlphaChannel() : nullptr;
    TIEBitmap* da = dest.AlphaChannel();
    // Without a source alpha, this row of n values of 255 serves as the source, so masked pixels
    // move toward opaque by the mask weight.
    const std::vector<uint8_t> opaque(sa ? 0 : static_cast<size_t>(n), 255);
    // Full can only change from true to false here, because pixels outside the mask keep their
    // alpha.
    bool allOpaque = da->Full;
    for (int64_t y = y1; y <= y2; ++y) {
        const uint8_t* m = maskSpan(static_cast<int>(y));
        uint8_t* d = da->ScanLine(static_cast<int>(y - offDy)) + dx;
        const uint8_t* s = sa ? sa->ScanLine(static_cast<int>(y - offSy)) + sx : opaque.data();
        BlendBytes<1>(d, s, m, n);
        // Only pixels the mask wrote are checked. Once allOpaque is false, later rows skip the
        // check.
        if (allOpaque)
            for (int i = 0; i < n; ++i)
                if (m[i] != 0 && d[i] != 255) { allOpaque = false; break; }
    }
    da->Full = allOpaque;
}

} // namespace pictor
