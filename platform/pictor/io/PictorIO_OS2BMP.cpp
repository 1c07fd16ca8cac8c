// OS/2 bitmaps as the Save dialog writes them: the 12-byte core header (16-bit sizes, three-byte
// palette entries), 1, 8 or 24 bits a pixel, bottom-up. They are read by the Windows bitmap reader.
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

std::vector<uint8_t> WriteBMPCore(const TIEBitmap& bitmap) {
    using detail::Fail;
    if (bitmap.IsEmpty()) Fail("empty image");
    if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF)
        Fail("image too large for an OS/2 bitmap (at most 65535 pixels a side)");
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src = &bitmap;
    unsigned bits;
    int paletteCount = 0;
    if (f == ie1g) { bits = 1; paletteCount = 2; }
    else if (f == ie8p || f == ie8g) { bits = 8; paletteCount = 256; }
    else { bits = 24; src = &detail::InFormat(bitmap, ie24RGB, holder); }

    const int w = src->Width(), h = src->Height();
    // Each row is padded to a multiple of 4 bytes. For example, w = 10 at 24 bits gives (240 + 31)
    // / 32 * 4 = 32 bytes, which is 30 bytes of data and 2 of padding.
    const uint64_t rowSize = (uint64_t(w) * bits + 31) / 32 * 4;
    // The file header takes 14 bytes, the core header 12, and each palette entry 3. An 8-bit image
    // therefore starts its pixels at 26 + 768 = 794.
    const uint64_t offBits = 14 + 12 + uint64_t(paletteCount) * 3;
    const uint64_t fileSize = offBits + rowSize * uint64_t(h);
    // The file-size field holds only 32 bits.
    if (fileSize > 0xFFFFFFFFull) Fail("image too large for an OS/2 bitmap");
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(fileSize));
    detail::ByteWriter wr(out);
    wr.Text("BM");
    wr.U32LE(static_cast<uint32_t>(fileSize));
    wr.U32LE(0);
    wr.U32LE(static_cast<uint32_t>(offBits));
    wr.U32LE(12);
    wr.U16LE(static_cast<unsigned>(w));
    wr.U16LE(static_cast<unsigned>(h));
    wr.U16LE(1);
    wr.U16LE(bits);
    for (int i = 0; i < paletteCount; ++i) {
        TRGB c;
        // Black comes first, so index 1 (a set bit in ie1g) is white. An ie8g image gets a grey
        // ramp instead.
        if (f == ie1g) c = i ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0);
        else if (f == ie8g) c = CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
        else c = src->GetPalette(i);
        wr.U8(c.b);
        wr.U8(c.g);
        wr.U8(c.r);
    }
    const size_t dataBytes = (size_t(w) * bits + 7) / 8;
    // Rows are written bottom-up, so the last scan line comes first.
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* s = src->ScanLine(y);
        wr.Bytes(s, dataBytes); // ie24RGB rows are b, g, r as the file's
        // This clears the bits past the last pixel. For w = 10, the mask 0xFF00 >> 2, truncated to
        // a byte, is 0xC0, which keeps two pixels.
        if (bits == 1 && w % 8) out.back() &= static_cast<uint8_t>(0xFF00u >> (w % 8));
        wr.Zeros(rowSize - dataBytes);
    }
    return out;
}

} // namespace pictor::io
