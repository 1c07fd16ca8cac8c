// Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits, bottom-up or top-down (negative height), plain or
// with bit-field masks; 4 and 8 bits also run-length compressed (RLE4, RLE8). OS/2 bitmaps too:
// the 12-byte core header and the version-2 header of any length from 16 bytes.
#include <algorithm>
#include <bit>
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

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5, BI_ALPHABITFIELDS = 6 };

// One colour mask of a bit-field bitmap: the field's position and width, scaled to 0..255.
struct TMaskField {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t maxValue = 0;
    explicit TMaskField(uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        maxValue = m >> shift;
    }
    uint8_t operator()(uint32_t pixel) const {
        if (maxValue == 0) return 0;
        const uint64_t v = (pixel & mask) >> shift;
        if (maxValue == 255) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>((v * 255 + maxValue / 2) / maxValue);
    }
};

// Pixels a run-length image may have beyond what its codes stand for (rows a writer left blank
// after the last end of line): small enough to cost nothing.
constexpr uint64_t RleBlankAllowance = uint64_t(1) << 20;

bool SameColour(const TRGB& c, uint8_t r, uint8_t g, uint8_t b) { return c.r == r && c.g == g && c.b == b; }

// Walks RLE8 or RLE4 data, rows counted up from the bottom. Runs and absolute runs fill the row;
// escapes end a line (0, 0), end the bitmap (0, 1) or move ahead (0, 2, dx, dy); pixels never
// reached keep index 0. Many writers encode each row to its padded width (the row of an
// uncompressed file, 4 bytes): a run may end inside that padding, whose pixels are dropped; a run
// past it, or past the image, is corrupt. Each stretch of indices inside the image goes to
// put(row, x, count, index(i)). Returns how many pixels the codes can stand for: what runs and
// absolute runs fill, the rest of the row for an end of line, and at most 255 x 255 pixels for a
// delta, whatever the width (a file of deltas must not stand for an image of any height).
template <typename Put>
uint64_t WalkRLE(const uint8_t* src, size_t n, int w, int h, int paddedWidth, bool four, Put&& put) {
    ByteReader r(src, n, "BMP");
    int64_t x = 0, row = 0;
    uint64_t covered = 0;
    auto span = [&](unsigned count, auto index) {
        if (count == 0) return;
        if (row >= h || x + count > paddedWidth) Fail("corrupt BMP RLE data");
        const int64_t inside = std::clamp<int64_t>(w - x, 0, count);
        if (inside > 0) put(row, static_cast<int>(x), static_cast<int>(inside), index);
        covered += static_cast<uint64_t>(inside);
        x += count;
    };
    while (r.Remaining() > 0) {
        const unsigned count = r.U8();
        const unsigned value = r.U8();
        if (count > 0) {
            span(count, [four, value](unsigned i) { return four ? (i & 1 ? value & 15 : value >> 4) : value; });
            continue;
        }
        if (value == 0) { // end of line
            covered += static_cast<uint64_t>(std::max<int64_t>(w - x, 0));
            x = 0;
            ++row;
        } else if (value == 1) { // end of bitmap
            return covered;
        } else if (value == 2) { // delta
            const unsigned dx = r.U8(), dy = r.U8();
            const int64_t from = row * w + std::min<int64_t>(x, w);
            x += dx;
            row += dy;
            if (x > paddedWidth || row > h) Fail("corrupt BMP RLE data");
            covered += static_cast<uint64_t>(std::min<int64_t>(row * w + std::min<int64_t>(x, w) - from, 255 * 255));
        } else { // absolute run of `value` indices, padded to a 16-bit boundary
            const size_t bytes = four ? (value + 1) / 2 : value;
            const uint8_t* p = r.Take(bytes);
            span(value, [four, p](unsigned i) { return unsigned(four ? (i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]); });
            if (bytes & 1) r.Skip(1);
        }
        if (row > h) Fail("corrupt BMP RLE data");
    }
    return covered; // data ending without its end-of-bitmap mark: what was given is the image
}

} // namespace

std::unique_ptr<TIEBitmap> ReadBMP(const uint8_t* data, size_t size) { return detail::ReadBMP(data, size, "BMP"); }

std::unique_ptr<TIEBitmap> detail::ReadBMP(const uint8_t* data, size_t size, const char* budgetFormat) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') Fail("not a BMP file");
    ByteReader r(data, size, "BMP");
    r.Skip(10);
    const uint32_t offBits = r.U32LE();
    const uint32_t headerSize = r.U32LE();
    int64_t width, height;
    unsigned bits;
    uint32_t compression = BI_RGB, colorsUsed = 0;
    size_t paletteEntrySize = 4;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool haveMasks = false;
    // The fields the 40-byte layout shares with a short OS/2 2.x header, up to the colours used.
    auto readInfoFields = [&](ByteReader& in) {
        width = in.I32LE();
        height = in.I32LE();
        in.Skip(2);
        bits = in.U16LE();
        compression = in.U32LE();
        in.Skip(12); // image size, resolution
        colorsUsed = in.U32LE();
    };
    if (headerSize == 12) { // OS/2 core header
        width = r.U16LE();
        height = r.U16LE();
        r.Skip(2);
        bits = r.U16LE();
        paletteEntrySize = 3;
    } else if (headerSize >= 40 && headerSize <= 124) {
        readInfoFields(r);
        r.Skip(4);
        // Masks sit inside the larger headers, or follow the 40-byte one for bit-field files.
        const bool bitfields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
        if (headerSize >= 52 || (headerSize == 40 && bitfields)) {
            const int count = headerSize >= 56 || compression == BI_ALPHABITFIELDS ? 4 : 3;
            for (int i = 0; i < count; ++i) masks[i] = r.U32LE();
            haveMasks = bitfields;
        }
    } else if (headerSize >= 16 && headerSize < 40) {
        // An OS/2 2.x header cut short: the 40-byte layout with the fields past its length zero.
        // There, compression 3 and 4 are Huffman and 24-bit run-length coding, not bit fields.
        uint8_t full[36] = {};
        std::memcpy(full, r.Take(headerSize - 4), headerSize - 4);
        ByteReader h(full, sizeof full, "BMP");
        readInfoFields(h);
        if (compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4) Fail("unsupported BMP compression");
    } else {
        Fail("unsupported BMP header");
    }
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (rle && bits != (compression == BI_RLE8 ? 8u : 4u)) Fail("unsupported BMP compression");
    if (!rle && compression != BI_RGB && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
        Fail("unsupported BMP compression");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Fail("unsupported BMP bit depth " + std::to_string(bits));
    if (haveMasks && bits != 16 && bits != 32) Fail("unsupported BMP bit fields");
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (rle && topDown) Fail("corrupt BMP RLE data"); // run-length data is always bottom-up
    detail::CheckImageSize(width, height, "BMP");

    const uint64_t rowSize = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    if (offBits > size) Fail("truncated BMP data");
    if (!rle && rowSize * static_cast<uint64_t>(height) > size - offBits) Fail("truncated BMP data");
    // Run-length data is walked once before anything is made: an image larger than its codes can
    // stand for (beyond a small allowance for rows left blank at the end) claims more than the
    // file holds.
    const int paddedWidth = static_cast<int>(rowSize * 8 / bits);
    if (rle) {
        const uint64_t covered = WalkRLE(data + offBits, size - offBits, static_cast<int>(width), static_cast<int>(height),
                                         paddedWidth, compression == BI_RLE4, [](int, int, int, auto) {});
        if (uint64_t(width) * uint64_t(height) > covered + std::max<uint64_t>(uint64_t(width), RleBlankAllowance))
            Fail("BMP run-length data too short for its " + std::to_string(width) + " x " + std::to_string(height) + " image");
    }

    // Palette: right after the header (and the masks of a 40-byte bit-field header).
    std::vector<TRGB> palette;
    if (bits <= 8) {
        const size_t paletteStart = 14 + headerSize + (headerSize == 40 && haveMasks ? 12 : 0);
        size_t count = colorsUsed ? colorsUsed : (1u << bits);
        if (count > (1u << bits)) count = 1u << bits;
        if (paletteStart > offBits) Fail("truncated BMP data");
        count = std::min<size_t>(count, (offBits - paletteStart) / paletteEntrySize);
        r.Seek(paletteStart);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = r.Take(paletteEntrySize);
            palette.push_back(CreateRGB(e[2], e[1], e[0]));
        }
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    auto fileRow = [&](int y) { return data + offBits + rowSize * static_cast<uint64_t>(topDown ? y : h - 1 - y); };
    std::unique_ptr<TIEBitmap> bmp;
    // Indexed images become bits (black and white), greys or palette indices; the others colour,
    // with an alpha plane made beside it for 16 and 32 bits: what is built is checked first.
    const bool blackWhite = palette.size() == 2 && SameColour(palette[0], 0, 0, 0) && SameColour(palette[1], 255, 255, 255);
    const bool whiteBlack = palette.size() == 2 && SameColour(palette[0], 255, 255, 255) && SameColour(palette[1], 0, 0, 0);
    bool grey = !palette.empty();
    for (const TRGB& c : palette) grey = grey && c.r == c.g && c.g == c.b;
    const TIEPixelFormat format = bits > 8                                 ? ie24RGB
                                  : bits == 1 && (blackWhite || whiteBlack) ? ie1g
                                  : grey && bits > 1                        ? ie8g
                                                                            : ie8p;
    const bool alphaPlane = bits == 16 || bits == 32;
    detail::CheckImageMemory(w, h, detail::BitmapBytes(w, h, format) + (alphaPlane ? detail::BitmapBytes(w, h, ie8g) : 0), "BMP");
    detail::TWorkBudget budget(budgetFormat, int64_t(w) * h);

    if (bits <= 8) {
        if (format == ie1g) {
            bmp = std::make_unique<TIEBitmap>(w, h, ie1g);
            const size_t bytes = (static_cast<size_t>(w) + 7) / 8;
            for (int y = 0; y < h; ++y) {
                uint8_t* d = bmp->ScanLine(y);
                budget.Check(uint64_t(w));
                std::memcpy(d, fileRow(y), bytes);
                if (whiteBlack)
                    for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
            }
        } else {
            const bool toGrey = format == ie8g;
            bmp = std::make_unique<TIEBitmap>(w, h, format);
            uint8_t lookup[256] = {};
            for (size_t i = 0; i < palette.size(); ++i) {
                lookup[i] = toGrey ? palette[i].r : static_cast<uint8_t>(i);
                if (!toGrey) bmp->SetPalette(static_cast<int>(i), palette[i]);
            }
            if (!toGrey)
                for (int i = 0; i < 256; ++i) lookup[i] = static_cast<uint8_t>(i);
            if (rle) { // straight into the bitmap: no index plane beside it
                if (lookup[0] != 0)
                    for (int y = 0; y < h; ++y) std::memset(bmp->ScanLine(y), lookup[0], static_cast<size_t>(w));
                // A run may be a pixel long: the budget is looked at once a few thousand pixels,
                // not at every run.
                uint64_t unchecked = 0;
                WalkRLE(data + offBits, size - offBits, w, h, paddedWidth, compression == BI_RLE4,
                        [&](int row, int x, int count, auto index) {
                            if ((unchecked += uint64_t(count)) >= 4096) {
                                budget.Check(unchecked);
                                unchecked = 0;
                            }
                            uint8_t* d = bmp->ScanLine(h - 1 - row) + x;
                            for (int i = 0; i < count; ++i) d[i] = lookup[index(static_cast<unsigned>(i))];
                        });
                return bmp;
            }
            const unsigned mask = (1u << bits) - 1u;
            for (int y = 0; y < h; ++y) {
                budget.Check(uint64_t(w));
                const uint8_t* s = fileRow(y);
                uint8_t* d = bmp->ScanLine(y);
                for (int x = 0; x < w; ++x) {
                    const size_t bit = static_cast<size_t>(x) * bits;
                    const unsigned index = (s[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
                    d[x] = lookup[index];
                }
            }
        }
        return bmp;
    }

    bmp = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    if (bits == 24) {
        for (int y = 0; y < h; ++y) {
            budget.Check(uint64_t(w));
            std::memcpy(bmp->ScanLine(y), fileRow(y), static_cast<size_t>(w) * 3);
        }
        return bmp;
    }
    if (!haveMasks) {
        if (bits == 16) {
            masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F; masks[3] = 0;
        } else {
            masks[0] = 0x00FF0000; masks[1] = 0x0000FF00; masks[2] = 0x000000FF; masks[3] = 0xFF000000;
        }
    } else if (bits == 32 && masks[3] == 0 && headerSize < 56 && ((masks[0] | masks[1] | masks[2]) & 0xFF000000) == 0) {
        // No alpha mask in the header: the top byte may be a spare alpha byte, but only when no
        // colour field reaches into it (a red mask of 0xFF000000 is a colour, not alpha).
        masks[3] = 0xFF000000;
    }
    const TMaskField red(masks[0]), green(masks[1]), blue(masks[2]), alphaField(masks[3]);
    auto alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        budget.Check(uint64_t(w));
        const uint8_t* s = fileRow(y);
        TRGB* d = bmp->Row<TRGB>(y);
        uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t px = bits == 16 ? uint32_t(s[2 * x] | s[2 * x + 1] << 8)
                                           : uint32_t(s[4 * x]) | uint32_t(s[4 * x + 1]) << 8 |
                                                 uint32_t(s[4 * x + 2]) << 16 | uint32_t(s[4 * x + 3]) << 24;
            d[x].r = red(px);
            d[x].g = green(px);
            d[x].b = blue(px);
            a[x] = alphaField(px);
            anyAlpha = anyAlpha || a[x] != 0;
        }
    }
    // Many writers leave the spare byte zero: alpha only when some value is set.
    if (anyAlpha) {
        alpha->SyncFull();
        bmp->ReplaceAlphaChannel(std::move(alpha));
    }
    return bmp;
}

std::vector<uint8_t> WriteBMP(const TIEBitmap& bitmap) {
    if (bitmap.IsEmpty()) Fail("empty image");
    const bool withAlpha = detail::CarriesTransparency(bitmap);
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src = &bitmap;
    unsigned bits;
    int paletteCount = 0;
    // Alpha needs 32 bits, whatever the format.
    if (withAlpha) { bits = 32; src = &detail::InFormat(bitmap, ie24RGB, holder); }
    else if (f == ie1g) { bits = 1; paletteCount = 2; }
    else if (f == ie8g || f == ie8p) { bits = 8; paletteCount = 256; }
    else { bits = 24; src = &detail::InFormat(bitmap, ie24RGB, holder); }

    const int w = src->Width(), h = src->Height();
    const uint64_t rowSize = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
    const uint64_t offBits = 14 + 40 + static_cast<uint64_t>(paletteCount) * 4;
    const uint64_t fileSize = offBits + rowSize * static_cast<uint64_t>(h);
    if (fileSize > 0xFFFFFFFFull || h > 0x7FFFFFFF) Fail("image too large for BMP");

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(fileSize));
    ByteWriter wr(out);
    wr.Text("BM");
    wr.U32LE(static_cast<uint32_t>(fileSize));
    wr.U32LE(0);
    wr.U32LE(static_cast<uint32_t>(offBits));
    wr.U32LE(40);
    wr.U32LE(static_cast<uint32_t>(w));
    wr.U32LE(static_cast<uint32_t>(h)); // bottom-up
    wr.U16LE(1);
    wr.U16LE(bits);
    wr.U32LE(BI_RGB);
    wr.U32LE(static_cast<uint32_t>(rowSize * static_cast<uint64_t>(h)));
    wr.U32LE(2835); // 72 dpi
    wr.U32LE(2835);
    wr.U32LE(static_cast<uint32_t>(paletteCount));
    wr.U32LE(0);
    for (int i = 0; i < paletteCount; ++i) {
        TRGB c;
        if (f == ie1g) c = i ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0);
        else if (f == ie8g) c = CreateRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
        else c = src->GetPalette(i);
        wr.U8(c.b);
        wr.U8(c.g);
        wr.U8(c.r);
        wr.U8(0);
    }
    const TIEBitmap* alpha = withAlpha ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;
    const size_t dataBytes = bits == 32 ? static_cast<size_t>(w) * 4 : (static_cast<size_t>(w) * bits + 7) / 8;
    for (int y = h - 1; y >= 0; --y) {
        const size_t start = out.size();
        if (bits == 32) {
            const TRGB* s = src->Row<TRGB>(y);
            const uint8_t* a = alpha->ScanLine(y);
            out.resize(start + dataBytes);
            uint8_t* d = out.data() + start;
            for (int x = 0; x < w; ++x) {
                d[4 * x] = s[x].b;
                d[4 * x + 1] = s[x].g;
                d[4 * x + 2] = s[x].r;
                d[4 * x + 3] = a[x];
            }
        } else {
            wr.Bytes(src->ScanLine(y), dataBytes);
        }
        wr.Zeros(static_cast<size_t>(rowSize) - dataBytes);
    }
    return out;
}

} // namespace pictor::io
