// Windows icons and cursors: a directory of images, of which the largest is read. An image is a
// PNG file or a device-independent bitmap followed by its AND mask (set bits are transparent).
#include <cstring>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::ByteReader;
using detail::ByteWriter;
using detail::Fail;

constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One image of the directory as its own data says it is (the directory's sizes stop at 256).
struct TIconImage {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool png = false;
    int64_t width = 0, height = 0;
    unsigned bits = 0;
};

bool Describe(TIconImage& im) {
    if (im.size >= 24 && std::memcmp(im.data, PngSignature, 8) == 0) {
        im.png = true;
        im.width = BE32(im.data + 16);
        im.height = BE32(im.data + 20);
        im.bits = 32; // PNG entries are taken as full colour
        return true;
    }
    if (im.size < 40 || LE32(im.data) < 40) return false;
    im.width = static_cast<int32_t>(LE32(im.data + 4));
    im.height = static_cast<int32_t>(LE32(im.data + 8)) / 2; // the colour image, then the mask
    im.bits = im.data[14] | im.data[15] << 8;
    return true;
}

// The colour part of a device-independent icon image, read as the BMP file it would be.
std::unique_ptr<TIEBitmap> ReadIconBitmap(const TIconImage& im) {
    ByteReader r(im.data, im.size, "ICO");
    const uint32_t headerSize = r.U32LE();
    r.Skip(10);
    const unsigned bits = r.U16LE();
    const uint32_t compression = r.U32LE();
    r.Skip(12);
    const uint32_t colorsUsed = r.U32LE();
    if (compression != 0) Fail("unsupported ICO compression");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        Fail("unsupported ICO bit depth " + std::to_string(bits));
    detail::CheckImageSize(im.width, im.height, "ICO");
    const uint64_t colours = bits <= 8 ? (colorsUsed && colorsUsed < (1u << bits) ? colorsUsed : 1u << bits) : 0;
    const uint64_t offBits = uint64_t(headerSize) + colours * 4;
    const uint64_t xorBytes = (uint64_t(im.width) * bits + 31) / 32 * 4 * uint64_t(im.height);
    if (offBits + xorBytes > im.size) Fail("truncated ICO data");

    std::vector<uint8_t> file;
    ByteWriter wr(file);
    wr.Text("BM");
    wr.U32LE(static_cast<uint32_t>(14 + offBits + xorBytes));
    wr.U32LE(0);
    wr.U32LE(static_cast<uint32_t>(14 + offBits));
    const size_t header = file.size();
    wr.Bytes(im.data, static_cast<size_t>(offBits + xorBytes));
    // The height in the directory image counts the mask too.
    const uint32_t h = static_cast<uint32_t>(im.height);
    for (int i = 0; i < 4; ++i) file[header + 8 + i] = static_cast<uint8_t>(h >> (8 * i));
    auto bmp = detail::ReadBMP(file.data(), file.size(), "ICO");

    if (bmp->HasAlphaChannel()) return bmp; // 32-bit images carry their own alpha
    // The AND mask: one bit a pixel, rows bottom-up and padded to 32 bits, a set bit transparent.
    const uint64_t maskRow = (uint64_t(im.width) + 31) / 32 * 4;
    const uint64_t maskStart = offBits + xorBytes;
    if (maskStart + maskRow * uint64_t(im.height) > im.size) return bmp; // no mask: opaque
    const int w = static_cast<int>(im.width), hh = static_cast<int>(im.height);
    // Beside the picture and the copy it was read from: the mask's alpha plane, and the picture
    // again in colour should the mask make it transparent.
    const bool toColour = bmp->PixelFormat() != ie24RGB;
    detail::CheckImageMemory(w, hh,
                             file.size() + detail::BitmapBytes(w, hh, bmp->PixelFormat()) + detail::BitmapBytes(w, hh, ie8g) +
                                 (toColour ? detail::BitmapBytes(w, hh, ie24RGB) : 0),
                             "ICO");
    auto alpha = std::make_unique<TIEBitmap>(w, hh, ie8g);
    for (int y = 0; y < hh; ++y) {
        const uint8_t* m = im.data + maskStart + maskRow * uint64_t(hh - 1 - y);
        uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) a[x] = (m[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    }
    alpha->SyncFull();
    if (alpha->Full) return bmp;
    if (bmp->PixelFormat() != ie24RGB) bmp->ConvertTo(ie24RGB);
    bmp->ReplaceAlphaChannel(std::move(alpha));
    return bmp;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadICO(const uint8_t* data, size_t size) {
    ByteReader r(data, size, "ICO");
    const unsigned reserved = r.U16LE();
    const unsigned type = r.U16LE();
    const unsigned count = r.U16LE();
    if (reserved != 0 || (type != 1 && type != 2)) Fail("not an ICO or CUR file");
    if (count == 0) Fail("ICO file without images");
    r.Need(size_t(count) * 16);

    TIconImage best;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* e = data + 6 + 16 * size_t(i);
        const uint32_t bytes = LE32(e + 8), offset = LE32(e + 12);
        if (offset >= size || bytes > size - offset) continue; // an entry outside the file is passed over
        TIconImage im;
        im.data = data + offset;
        im.size = bytes;
        if (!Describe(im) || im.width <= 0 || im.height <= 0) continue;
        // Sides no reader takes are passed over here (their area would not even fit a number).
        if (im.width > detail::MaxDimension || im.height > detail::MaxDimension) continue;
        const int64_t area = im.width * im.height, bestArea = best.width * best.height;
        if (!best.data || area > bestArea || (area == bestArea && im.bits > best.bits)) best = im;
    }
    if (!best.data) Fail("ICO file without a readable image");
    if (best.png) return ReadPNG(best.data, best.size);
    return ReadIconBitmap(best);
}

bool LooksLikeICO(const uint8_t* data, size_t size, unsigned type) {
    return size >= 22 && data[0] == 0 && data[1] == 0 && data[2] == type && data[3] == 0 && (data[4] | data[5]) != 0 &&
           data[9] == 0; // the first entry's reserved byte
}

} // namespace pictor::io
