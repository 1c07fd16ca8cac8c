// Wireless bitmaps (type 0): one bit a pixel, rows padded to whole bytes, a set bit white.
#include <cstring>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::ByteReader;
using detail::Fail;

// A multi-byte integer: seven bits a byte, most significant first, the top bit set on all but the
// last byte. Values past the largest side a reader takes are refused on the way.
uint64_t ReadMultiByte(ByteReader& r) {
    uint64_t v = 0;
    for (;;) {
        const uint8_t b = r.U8();
        v = v << 7 | (b & 0x7Fu);
        if (v > uint64_t(detail::MaxDimension)) Fail("WBMP image too large");
        if (!(b & 0x80)) return v;
    }
}

void WriteMultiByte(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

struct TWbmpHeader {
    uint64_t width = 0, height = 0;
    size_t dataStart = 0;
};

TWbmpHeader ReadHeader(const uint8_t* data, size_t size) {
    ByteReader r(data, size, "WBMP");
    if (ReadMultiByte(r) != 0) Fail("unsupported WBMP type");
    // The fixed header: its top bit announces extension headers, which say nothing a reader of
    // type 0 needs (each byte's top bit continues them).
    uint8_t fixed = r.U8();
    while (fixed & 0x80) fixed = r.U8();
    TWbmpHeader h;
    h.width = ReadMultiByte(r);
    h.height = ReadMultiByte(r);
    h.dataStart = r.Pos();
    return h;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadWBMP(const uint8_t* data, size_t size) {
    const TWbmpHeader hd = ReadHeader(data, size);
    detail::CheckImageSize(static_cast<int64_t>(hd.width), static_cast<int64_t>(hd.height), "WBMP");
    const size_t rowBytes = (static_cast<size_t>(hd.width) + 7) / 8;
    if (rowBytes * hd.height > size - hd.dataStart) Fail("truncated WBMP data");
    const int w = static_cast<int>(hd.width), h = static_cast<int>(hd.height);
    detail::CheckImageMemory(w, h, detail::BitmapBytes(w, h, ie1g), "WBMP");
    detail::TWorkBudget budget("WBMP", int64_t(w) * h);
    auto bmp = std::make_unique<TIEBitmap>(w, h, ie1g);
    for (int y = 0; y < h; ++y) {
        budget.Check(uint64_t(w));
        uint8_t* d = bmp->ScanLine(y);
        std::memcpy(d, data + hd.dataStart + rowBytes * static_cast<size_t>(y), rowBytes);
        if (w % 8) d[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (w % 8));
    }
    return bmp;
}

std::vector<uint8_t> WriteWBMP(const TIEBitmap& bitmap) {
    if (bitmap.IsEmpty()) Fail("empty image");
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap& src = detail::InFormat(bitmap, ie1g, holder);
    const int w = src.Width(), h = src.Height();
    std::vector<uint8_t> out = {0, 0};
    WriteMultiByte(out, static_cast<uint32_t>(w));
    WriteMultiByte(out, static_cast<uint32_t>(h));
    const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.ScanLine(y);
        out.insert(out.end(), s, s + rowBytes);
        if (w % 8) out.back() &= static_cast<uint8_t>(0xFF00u >> (w % 8));
    }
    return out;
}

// No signature: a type 0 header whose rows fill the rest of the file exactly.
bool LooksLikeWBMP(const uint8_t* data, size_t size) {
    if (size < 5 || data[0] != 0 || (data[1] & 0x7F) != 0) return false;
    try {
        const TWbmpHeader hd = ReadHeader(data, size);
        if (hd.width == 0 || hd.height == 0) return false;
        return (hd.width + 7) / 8 * hd.height == size - hd.dataStart;
    } catch (const EIEException&) {
        return false;
    }
}

} // namespace pictor::io
