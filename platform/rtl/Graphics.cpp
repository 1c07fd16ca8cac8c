#include "Graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "SysUtils.h"

namespace rtl {

namespace {

// The light theme's system colours, by system-colour index, as 0x00BBGGRR.
constexpr TColor kSystemColors[] = {
    0xC8C8C8, // 0 scroll bar
    0x000000, // 1 background (desktop)
    0xD1B499, // 2 active caption
    0xDBCDBF, // 3 inactive caption
    0xF0F0F0, // 4 menu
    0xFFFFFF, // 5 window
    0x646464, // 6 window frame
    0x000000, // 7 menu text
    0x000000, // 8 window text
    0x000000, // 9 caption text
    0xB4B4B4, // 10 active border
    0xFCF7F4, // 11 inactive border
    0xABABAB, // 12 application workspace
    0xD77800, // 13 highlight
    0xFFFFFF, // 14 highlight text
    0xF0F0F0, // 15 button face
    0xA0A0A0, // 16 button shadow
    0x6D6D6D, // 17 grey text
    0x000000, // 18 button text
    0x000000, // 19 inactive caption text
    0xFFFFFF, // 20 button highlight
    0x696969, // 21 3-D dark shadow
    0xE3E3E3, // 22 3-D light
    0x000000, // 23 info text
    0xE1FFFF, // 24 info background
    0x000000, // 25 (unused)
    0xCC6600, // 26 hot light
    0xEAD1B9, // 27 gradient active caption
    0xF2E4D7, // 28 gradient inactive caption
    0xD77800, // 29 menu highlight
    0xF0F0F0, // 30 menu bar
};

int BytesPerPixel(TPixelFormat pf) {
    switch (pf) {
    case TPixelFormat::pf24bit: return 3;
    case TPixelFormat::pf32bit: return 4;
    default: throw EConvertError("Unsupported bitmap pixel format");
    }
}

} // namespace

TColor ColorToRGB(TColor c) {
    if (c >= 0) return c;
    // Negative values are system colours (0x80 or 0xFF in the top byte); an unknown index is black.
    const unsigned index = static_cast<uint32_t>(c) & 0xFFu;
    return index < std::size(kSystemColors) ? kSystemColors[index] : 0;
}

// ---- TGraphic ----

void TGraphic::LoadFromStream(TStream&) { throw EInvalidGraphic("Cannot load a " + ClassName() + " from a stream"); }
void TGraphic::SaveToStream(TStream&) const { throw EInvalidGraphic("Cannot save a " + ClassName() + " to a stream"); }

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

// Written whole in memory first, so a failure leaves the old file as it was.
void TGraphic::SaveToFile(const std::string& fileName) const {
    TMemoryStream data;
    SaveToStream(data);
    data.SaveToFile(fileName);
}

// ---- TBitmap ----

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int width, int height, TPixelFormat pf) { Reallocate(width, height, pf); }
TBitmap::~TBitmap() = default;

namespace {

// A block for a bitmap's rows; an empty picture has none.
TPixelBlock TakeRows(int64_t rowBytes, int height, TPixelBlockFill fill, int width) {
    const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    if (bytes == 0) return TPixelBlock();
    TPixelBlock block = TakePixelBlock(bytes, fill);
    if (!block)
        throw EOutOfMemory("Out of memory for a " + std::to_string(width) + " x " + std::to_string(height) + " bitmap");
    return block;
}

} // namespace

TBitmap::TBitmap(const TBitmap& other)
    : TGraphic(other), fWidth(other.fWidth), fHeight(other.fHeight), fRowBytes(other.fRowBytes),
      fPixelFormat(other.fPixelFormat),
      fBits(TakeRows(other.fRowBytes, other.fHeight, TPixelBlockFill::Overwrite, other.fWidth)) {
    if (fBits) std::memcpy(fBits.get(), other.fBits.get(), static_cast<size_t>(fRowBytes) * static_cast<size_t>(fHeight));
}

TBitmap& TBitmap::operator=(const TBitmap& other) {
    if (this != &other) Assign(&other);
    return *this;
}

void TBitmap::Assign(const TPersistent* source) {
    const auto* g = dynamic_cast<const TGraphic*>(source);
    const TBitmap* src = g ? g->AsBitmap() : nullptr;
    if (!g) { TPersistent::Assign(source); return; }
    if (src == this) return;
    if (!src) { Reallocate(0, 0, fPixelFormat); return; }
    // Copied first (padding too): a failed allocation leaves this bitmap alone.
    TPixelBlock bits = TakeRows(src->fRowBytes, src->fHeight, TPixelBlockFill::Overwrite, src->fWidth);
    if (bits) std::memcpy(bits.get(), src->fBits.get(), static_cast<size_t>(src->fRowBytes) * static_cast<size_t>(src->fHeight));
    fBits.swap(bits);
    fWidth = src->fWidth;
    fHeight = src->fHeight;
    fRowBytes = src->fRowBytes;
    fPixelFormat = src->fPixelFormat;
    Transparent = g->Transparent;
}

namespace {

void PutLE(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

} // namespace

// Uncompressed 24- and 32-bit files (32-bit with bit fields only in the usual b, g, r, a order);
// rows bottom-up or, with a negative height, top-down.
void TBitmap::LoadFromStream(TStream& stream) {
    uint8_t head[54];
    if (stream.Read(head, 54) != 54 || head[0] != 'B' || head[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
    const uint32_t dataOffset = GetLE(head + 10, 4);
    const uint32_t infoSize = GetLE(head + 14, 4);
    const int32_t width = static_cast<int32_t>(GetLE(head + 18, 4));
    const int32_t rawHeight = static_cast<int32_t>(GetLE(head + 22, 4));
    const uint32_t bpp = GetLE(head + 28, 2);
    const uint32_t compression = GetLE(head + 30, 4);
    if (infoSize < 40 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || (bpp != 24 && bpp != 32) ||
        !(compression == 0 || (compression == 3 && bpp == 32)))
        throw EInvalidGraphic("Bitmap image is not valid");
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    const int64_t fileRow = (static_cast<int64_t>(width) * bpp / 8 + 3) / 4 * 4;
    // The rows must be in the stream before a bitmap of the declared size is made.
    const int64_t avail = stream.Size() - (stream.Position() - 54) - static_cast<int64_t>(dataOffset);
    if (dataOffset < 54 || avail < 0 || height > avail / fileRow) throw EInvalidGraphic("Bitmap image is not valid");
    TBitmap tmp(width, height, bpp == 32 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    stream.Seek(static_cast<int64_t>(dataOffset) - 54, TSeekOrigin::soCurrent);
    std::vector<uint8_t> row(static_cast<size_t>(fileRow));
    for (int32_t i = 0; i < height; ++i) {
        if (stream.Read(row.data(), fileRow) != fileRow) throw EInvalidGraphic("Bitmap image is not valid");
        const int y = topDown ? i : height - 1 - i;
        std::memcpy(tmp.ScanLine(y), row.data(), static_cast<size_t>(width) * (bpp / 8));
    }
    Assign(&tmp);
}

void TBitmap::SaveToStream(TStream& stream) const {
    const int bpp = fPixelFormat == TPixelFormat::pf32bit ? 32 : 24;
    const uint32_t imageSize = static_cast<uint32_t>(fRowBytes) * static_cast<uint32_t>(fHeight);
    uint8_t head[54] = {'B', 'M'};
    PutLE(head + 2, 54 + imageSize, 4);
    PutLE(head + 10, 54, 4);
    PutLE(head + 14, 40, 4);
    PutLE(head + 18, static_cast<uint32_t>(fWidth), 4);
    PutLE(head + 22, static_cast<uint32_t>(fHeight), 4);
    PutLE(head + 26, 1, 2);
    PutLE(head + 28, static_cast<uint32_t>(bpp), 2);
    PutLE(head + 34, imageSize, 4);
    PutLE(head + 38, 2835, 4); // 72 dpi
    PutLE(head + 42, 2835, 4);
    stream.WriteBuffer(head, 54);
    for (int y = fHeight - 1; y >= 0; --y) stream.WriteBuffer(ScanLine(y), fRowBytes);
}

void TBitmap::SetSize(int width, int height) { Reallocate(width, height, fPixelFormat); }

void TBitmap::SetSizeForOverwrite(int width, int height) { Reallocate(width, height, fPixelFormat, false); }

void TBitmap::SetPixelFormat(TPixelFormat pf) { Reallocate(fWidth, fHeight, pf); }

uint8_t* TBitmap::ScanLine(int row) {
    if (row < 0 || row >= fHeight) throw ERangeError("Scan line index out of range");
    return fBits.get() + static_cast<size_t>(row) * static_cast<size_t>(fRowBytes);
}

const uint8_t* TBitmap::ScanLine(int row) const {
    if (row < 0 || row >= fHeight) throw ERangeError("Scan line index out of range");
    return fBits.get() + static_cast<size_t>(row) * static_cast<size_t>(fRowBytes);
}

// Keeps the pixels of the area both sizes share; new pixels are zero. A 24-bit picture
// turned 32-bit gets an opaque fourth byte, since it had no transparency to carry over. Without
// keep the new block is neither copied into nor cleared, but for the row padding.
void TBitmap::Reallocate(int width, int height, TPixelFormat pf, bool keep) {
    const int bpp = BytesPerPixel(pf);
    if (width < 0 || height < 0) throw ERangeError("Invalid bitmap size");
    const int64_t rowBytes = (static_cast<int64_t>(width) * bpp + 3) / 4 * 4;
    if (rowBytes > std::numeric_limits<int>::max()) throw ERangeError("Invalid bitmap size");
    if (width == fWidth && height == fHeight && pf == fPixelFormat) return;

    // The old pixels stay until the new block exists: a failed allocation changes nothing. A
    // fresh large block is zero already (no pass over it); a reused one is cleared.
    TPixelBlock bits = TakeRows(rowBytes, height, keep ? TPixelBlockFill::Zeroed : TPixelBlockFill::Overwrite, width);
    const size_t padding = static_cast<size_t>(rowBytes - int64_t(width) * bpp);
    if (!keep && padding)
        for (int y = 0; y < height; ++y)
            std::memset(bits.get() + static_cast<size_t>(y + 1) * static_cast<size_t>(rowBytes) - padding, 0, padding);
    const int oldBpp = BytesPerPixel(fPixelFormat);
    // A side of 0 on either size leaves nothing to copy (and no row to copy from or into: the
    // block of such a picture is empty, its data pointer null).
    const int w = keep ? std::min(width, fWidth) : 0, h = w > 0 ? std::min(height, fHeight) : 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = fBits.get() + static_cast<size_t>(y) * static_cast<size_t>(fRowBytes);
        uint8_t* dst = bits.get() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
        if (oldBpp == bpp) {
            std::memcpy(dst, src, static_cast<size_t>(w) * static_cast<size_t>(bpp));
            continue;
        }
        for (int x = 0; x < w; ++x, src += oldBpp, dst += bpp) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            if (bpp == 4) dst[3] = 255;
        }
    }
    fBits.swap(bits);
    fWidth = width;
    fHeight = height;
    fRowBytes = static_cast<int>(rowBytes);
    fPixelFormat = pf;
}

} // namespace rtl
