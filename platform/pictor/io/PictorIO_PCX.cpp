// PaintBrush files (1 to 8 bits in one to four planes, run-length encoded) and Multipage PCX files
// (a table of pages, each a PCX file: the first is read, one is written).
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::ByteReader;
using detail::ByteWriter;
using detail::Fail;

constexpr size_t PcxHeaderSize = 128;
constexpr uint32_t DcxMagic = 0x3ADE68B1;
constexpr int DcxMaxPages = 1023;

// Hands out decoded bytes one line at a time; a run may go on from one line into the next, as
// some writers make them.
class TPcxLines {
public:
    TPcxLines(ByteReader& r, bool rle) : fR(r), fRle(rle) {}
    void Line(uint8_t* out, size_t n) {
        if (!fRle) {
            std::memcpy(out, fR.Take(n), n);
            return;
        }
        size_t i = 0;
        while (i < n) {
            if (fLeft == 0) {
                const uint8_t b = fR.U8();
                if ((b & 0xC0) == 0xC0) {
                    fLeft = b & 0x3Fu;
                    fValue = fR.U8();
                } else {
                    fLeft = 1;
                    fValue = b;
                }
                continue; // a run of length 0 gives nothing
            }
            const size_t take = std::min<size_t>(fLeft, n - i);
            std::memset(out + i, fValue, take);
            i += take;
            fLeft -= static_cast<unsigned>(take);
        }
    }

private:
    ByteReader& fR;
    bool fRle;
    unsigned fLeft = 0;
    uint8_t fValue = 0;
};

void EncodeRun(ByteWriter& wr, const uint8_t* s, size_t n) {
    size_t x = 0;
    while (x < n) {
        size_t run = 1;
        while (x + run < n && run < 63 && s[x + run] == s[x]) ++run;
        // A single byte below 0xC0 stands for itself; anything else needs a count byte.
        if (run > 1 || s[x] >= 0xC0) wr.U8(0xC0u | unsigned(run));
        wr.U8(s[x]);
        x += run;
    }
}

} // namespace

namespace {

// A PCX picture, alone or as a page of a DCX file, whose name its work budget's refusal carries.
std::unique_ptr<TIEBitmap> ReadPCXPicture(const uint8_t* data, size_t size, const char* budgetFormat) {
    if (size < PcxHeaderSize || data[0] != 0x0A) Fail("not a PCX file");
    ByteReader r(data, size, "PCX");
    r.Skip(2);
    const unsigned encoding = r.U8();
    const unsigned bits = r.U8();
    const int64_t xmin = r.U16LE(), ymin = r.U16LE(), xmax = r.U16LE(), ymax = r.U16LE();
    r.Skip(4); // resolution
    const uint8_t* headerPalette = r.Take(48);
    r.Skip(1);
    const unsigned planes = r.U8();
    const size_t bytesPerLine = r.U16LE();
    if (encoding > 1) Fail("unsupported PCX encoding");
    const bool packed = planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    const bool planar = bits == 1 && planes >= 2 && planes <= 4;
    const bool rgb = bits == 8 && (planes == 3 || planes == 4);
    if (!packed && !planar && !rgb)
        Fail("unsupported PCX layout (" + std::to_string(bits) + " bits, " + std::to_string(planes) + " planes)");
    detail::CheckImageSize(xmax - xmin + 1, ymax - ymin + 1, "PCX");
    const int w = static_cast<int>(xmax - xmin + 1), h = static_cast<int>(ymax - ymin + 1);
    if (bytesPerLine < (static_cast<size_t>(w) * bits + 7) / 8) Fail("invalid PCX line length");

    // The 256-colour palette of an 8-bit file follows the image after a 12 byte.
    size_t end = size;
    std::vector<TRGB> palette;
    if (bits == 8 && planes == 1 && size >= PcxHeaderSize + 769 && data[size - 769] == 0x0C) {
        end = size - 769;
        for (int i = 0; i < 256; ++i) palette.push_back(CreateRGB(data[end + 1 + 3 * i], data[end + 2 + 3 * i], data[end + 3 + 3 * i]));
    } else if (bits * planes <= 4) {
        for (int i = 0; i < 16; ++i) palette.push_back(CreateRGB(headerPalette[3 * i], headerPalette[3 * i + 1], headerPalette[3 * i + 2]));
    }

    // A count byte and a value decode to at most 63 bytes; raw data holds each byte itself.
    const uint64_t lineBytes = uint64_t(bytesPerLine) * planes;
    const uint64_t available = end - PcxHeaderSize;
    if (lineBytes * uint64_t(h) > (encoding ? available * 32 : available)) Fail("truncated PCX data");
    const bool blackWhite = bits == 1 && planes == 1 &&
                            ((palette[0] == CreateRGB(0, 0, 0) && palette[1] == CreateRGB(255, 255, 255)) ||
                             (palette[0] == CreateRGB(0, 0, 0) && palette[1] == CreateRGB(0, 0, 0)));
    // An 8-bit file without a palette, or with one of greys only, is a grey image.
    bool grey = bits == 8 && !rgb;
    for (const TRGB& c : palette) grey = grey && c.r == c.g && c.g == c.b;
    const TIEPixelFormat format = rgb ? ie24RGB : blackWhite ? ie1g : grey ? ie8g : ie8p;
    // The bitmap, the alpha plane of a fourth plane and one decoded line.
    detail::CheckImageMemory(w, h,
                             detail::BitmapBytes(w, h, format) + (rgb && planes == 4 ? detail::BitmapBytes(w, h, ie8g) : 0) +
                                 lineBytes,
                             "PCX");
    ByteReader body(data + PcxHeaderSize, end - PcxHeaderSize, "PCX");
    TPcxLines lines(body, encoding == 1);
    std::vector<uint8_t> line(lineBytes);

    detail::TWorkBudget budget(budgetFormat, int64_t(w) * h);
    std::unique_ptr<TIEBitmap> bmp;
    std::unique_ptr<TIEBitmap> alpha;
    if (rgb) {
        bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
        if (planes == 4) alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
        for (int y = 0; y < h; ++y) {
            budget.Check(lineBytes);
            lines.Line(line.data(), line.size());
            TRGB* d = bmp->Row<TRGB>(y);
            for (int x = 0; x < w; ++x)
                d[x] = CreateRGB(line[x], line[bytesPerLine + x], line[2 * bytesPerLine + x]);
            if (alpha) std::memcpy(alpha->ScanLine(y), &line[3 * bytesPerLine], static_cast<size_t>(w));
        }
        detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
        return bmp;
    }

    if (blackWhite) {
        // A set bit is white, as in ie1g (old writers leave the palette empty).
        bmp = std::make_unique<TIEBitmap>(w, h, ie1g);
        const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
        for (int y = 0; y < h; ++y) {
            budget.Check(lineBytes);
            lines.Line(line.data(), line.size());
            uint8_t* d = bmp->ScanLine(y);
            std::memcpy(d, line.data(), rowBytes);
            if (w % 8) d[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (w % 8));
        }
        return bmp;
    }

    uint8_t lookup[256];
    for (int i = 0; i < 256; ++i) lookup[i] = palette.empty() || !grey ? uint8_t(i) : palette[size_t(i)].r;
    bmp = std::make_unique<TIEBitmap>(w, h, format);
    if (!grey)
        for (size_t i = 0; i < palette.size(); ++i) bmp->SetPalette(static_cast<int>(i), palette[i]);
    for (int y = 0; y < h; ++y) {
        budget.Check(lineBytes);
        lines.Line(line.data(), line.size());
        uint8_t* d = bmp->ScanLine(y);
        if (bits == 8) {
            for (int x = 0; x < w; ++x) d[x] = lookup[line[size_t(x)]];
            continue;
        }
        for (int x = 0; x < w; ++x) {
            unsigned index = 0;
            if (planar) {
                for (unsigned p = 0; p < planes; ++p)
                    index |= ((line[p * bytesPerLine + static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1u) << p;
            } else {
                const size_t bit = static_cast<size_t>(x) * bits;
                index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1u);
            }
            d[x] = static_cast<uint8_t>(index);
        }
    }
    return bmp;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadPCX(const uint8_t* data, size_t size) { return ReadPCXPicture(data, size, "PCX"); }

std::vector<uint8_t> WritePCX(const TIEBitmap& bitmap) {
    if (bitmap.IsEmpty()) Fail("empty image");
    if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF) Fail("image too large for PCX (at most 65535 pixels a side)");
    const bool withAlpha = detail::CarriesTransparency(bitmap);
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src = &bitmap;
    unsigned bits = 8, planes = 1;
    bool grey = false;
    if (withAlpha || (f != ie1g && f != ie8p && f != ie8g && f != ie16g && f != ie32f)) {
        planes = withAlpha ? 4 : 3;
        src = &detail::InFormat(bitmap, ie24RGB, holder);
    } else if (f == ie1g) {
        bits = 1;
    } else if (f != ie8p) {
        grey = true;
        src = &detail::InFormat(bitmap, ie8g, holder);
    }
    const int w = src->Width(), h = src->Height();
    size_t bytesPerLine = (static_cast<size_t>(w) * bits + 7) / 8;
    bytesPerLine += bytesPerLine & 1; // lines are an even number of bytes long

    std::vector<uint8_t> out;
    ByteWriter wr(out);
    wr.U8(0x0A);
    wr.U8(5);
    wr.U8(1);
    wr.U8(bits);
    wr.U16LE(0);
    wr.U16LE(0);
    wr.U16LE(static_cast<unsigned>(w - 1));
    wr.U16LE(static_cast<unsigned>(h - 1));
    wr.U16LE(72);
    wr.U16LE(72);
    uint8_t headerPalette[48] = {};
    if (bits == 1) std::memset(headerPalette + 3, 255, 3); // black, white
    wr.Bytes(headerPalette, sizeof headerPalette);
    wr.U8(0);
    wr.U8(planes);
    wr.U16LE(static_cast<unsigned>(bytesPerLine));
    wr.U16LE(grey ? 2 : 1);
    wr.Zeros(PcxHeaderSize - out.size());

    const TIEBitmap* alpha = withAlpha ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;
    std::vector<uint8_t> plane(bytesPerLine, 0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src->ScanLine(y);
        if (planes == 1) {
            std::memcpy(plane.data(), s, (static_cast<size_t>(w) * bits + 7) / 8);
            EncodeRun(wr, plane.data(), plane.size());
            continue;
        }
        // Each plane is encoded on its own, so no run crosses from one into the next.
        for (unsigned p = 0; p < planes; ++p) {
            const TRGB* px = reinterpret_cast<const TRGB*>(s);
            for (int x = 0; x < w; ++x)
                plane[x] = p == 0 ? px[x].r : p == 1 ? px[x].g : p == 2 ? px[x].b : alpha->ScanLine(y)[x];
            EncodeRun(wr, plane.data(), plane.size());
        }
    }
    if (bits == 8 && planes == 1) {
        wr.U8(0x0C);
        for (int i = 0; i < 256; ++i) {
            const TRGB c = grey ? CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i)) : src->GetPalette(i);
            wr.U8(c.r);
            wr.U8(c.g);
            wr.U8(c.b);
        }
    }
    return out;
}

std::unique_ptr<TIEBitmap> ReadDCX(const uint8_t* data, size_t size) {
    ByteReader r(data, size, "DCX");
    if (r.U32LE() != DcxMagic) Fail("not a DCX file");
    const uint32_t first = r.U32LE();
    if (first == 0) Fail("DCX file without pages");
    // The page ends where the next one starts, or at the end of the file.
    const uint32_t second = r.Remaining() >= 4 ? r.U32LE() : 0;
    if (first < 8 || first >= size) Fail("corrupt DCX page table");
    const size_t end = second > first && second <= size ? second : size;
    return ReadPCXPicture(data + first, end - first, "DCX");
}

std::vector<uint8_t> WriteDCX(const TIEBitmap& bitmap) {
    const std::vector<uint8_t> page = WritePCX(bitmap);
    std::vector<uint8_t> out;
    ByteWriter wr(out);
    wr.U32LE(DcxMagic);
    // The full table of the format, the one page first and the rest empty.
    const uint32_t start = 4 + 4 * (DcxMaxPages + 1);
    wr.U32LE(start);
    wr.Zeros(4 * DcxMaxPages);
    wr.Bytes(page.data(), page.size());
    return out;
}

bool LooksLikePCX(const uint8_t* data, size_t size) {
    if (size < PcxHeaderSize || data[0] != 0x0A) return false;
    const unsigned version = data[1], encoding = data[2], bits = data[3];
    return (version == 0 || (version >= 2 && version <= 5)) && encoding <= 1 &&
           (bits == 1 || bits == 2 || bits == 4 || bits == 8);
}

bool LooksLikeDCX(const uint8_t* data, size_t size) {
    return size >= 8 && (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24) == DcxMagic;
}

} // namespace pictor::io
