// Targa files: colour-mapped, true-colour and grey images, uncompressed or run-length encoded,
// 8, 15, 16, 24 and 32 bits a pixel, either origin (bottom or top, left or right).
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

enum : unsigned { tgaMapped = 1, tgaTrueColour = 2, tgaGrey = 3, tgaRLE = 8 };

constexpr char TgaSignature[] = "TRUEVISION-XFILE.";

// A 5-5-5 pixel (with its top bit as the attribute) widened to 8 bits a channel by bit replication.
TRGB From555(unsigned v) {
    auto widen = [](unsigned c) { return static_cast<uint8_t>(c << 3 | c >> 2); };
    return CreateRGB(widen(v >> 10 & 31), widen(v >> 5 & 31), widen(v & 31));
}

// One stored pixel (or colour-map entry) of `bytes` bytes as colour and alpha.
struct TTgaColour {
    TRGB rgb;
    uint8_t alpha = 255;
};
TTgaColour DecodeColour(const uint8_t* p, unsigned bytes, bool withAlpha) {
    TTgaColour c;
    if (bytes == 2) {
        const unsigned v = p[0] | p[1] << 8;
        c.rgb = From555(v);
        if (withAlpha) c.alpha = v & 0x8000 ? 255 : 0;
    } else {
        c.rgb = CreateRGB(p[2], p[1], p[0]);
        if (bytes == 4 && withAlpha) c.alpha = p[3];
    }
    return c;
}

// Hands out the stored pixels one row at a time, expanding run-length packets (which may run on
// from one row into the next, as some writers make them).
class TTgaPixels {
public:
    TTgaPixels(ByteReader& r, unsigned bytes, bool rle) : fR(r), fBytes(bytes), fRle(rle) {}
    void Row(uint8_t* out, int width) {
        if (!fRle) {
            std::memcpy(out, fR.Take(static_cast<size_t>(width) * fBytes), static_cast<size_t>(width) * fBytes);
            return;
        }
        for (int x = 0; x < width; ++x, out += fBytes) {
            if (fLeft == 0) {
                const uint8_t head = fR.U8();
                fLeft = (head & 0x7Fu) + 1u;
                fRun = head & 0x80u;
                if (fRun) std::memcpy(fValue, fR.Take(fBytes), fBytes);
            }
            std::memcpy(out, fRun ? fValue : fR.Take(fBytes), fBytes);
            --fLeft;
        }
    }

private:
    ByteReader& fR;
    unsigned fBytes;
    bool fRle;
    unsigned fLeft = 0;
    bool fRun = false;
    uint8_t fValue[4] = {};
};

} // namespace

std::unique_ptr<TIEBitmap> ReadTGA(const uint8_t* data, size_t size) {
    ByteReader r(data, size, "TGA");
    const unsigned idLength = r.U8();
    const unsigned mapType = r.U8();
    const unsigned imageType = r.U8();
    const unsigned mapFirst = r.U16LE();
    const unsigned mapLength = r.U16LE();
    const unsigned mapEntryBits = r.U8();
    r.Skip(4); // screen origin
    const int64_t width = r.U16LE();
    const int64_t height = r.U16LE();
    const unsigned depth = r.U8();
    const unsigned descriptor = r.U8();
    const unsigned kind = imageType & ~unsigned(tgaRLE);
    const bool rle = imageType & tgaRLE;
    if (mapType > 1 || kind < tgaMapped || kind > tgaGrey || imageType > 11) Fail("not a TGA file");
    if (kind == tgaMapped && (mapType != 1 || (depth != 8 && depth != 16))) Fail("unsupported TGA colour map");
    if (kind == tgaTrueColour && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        Fail("unsupported TGA bit depth " + std::to_string(depth));
    if (kind == tgaGrey && depth != 8 && depth != 16) Fail("unsupported TGA bit depth " + std::to_string(depth));
    const unsigned alphaBits = descriptor & 15u;
    const bool rightToLeft = descriptor & 0x10u;
    const bool topDown = descriptor & 0x20u;
    detail::CheckImageSize(width, height, "TGA");
    r.Skip(idLength);

    // The colour map, also when the image does not use it (it sits before the pixels).
    std::vector<TTgaColour> map;
    if (mapType == 1) {
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
            Fail("unsupported TGA colour map");
        const unsigned entryBytes = (mapEntryBits + 7) / 8;
        const uint8_t* entries = r.Take(size_t(mapLength) * entryBytes);
        if (kind == tgaMapped) {
            map.resize(size_t(mapFirst) + mapLength);
            for (unsigned i = 0; i < mapLength; ++i)
                map[mapFirst + i] = DecodeColour(entries + size_t(i) * entryBytes, entryBytes, alphaBits > 0);
        }
    }

    const unsigned bytes = (depth + 7) / 8;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // A raw file holds every pixel; a run-length packet of one header and one pixel covers at most
    // 128 pixels. Sizes the data cannot fill are refused before anything is allocated.
    const uint64_t coverable = rle ? r.Remaining() / (1 + bytes) * 128 : r.Remaining() / bytes;
    if (pixels > coverable) Fail("truncated TGA data");

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const bool paletted = kind == tgaMapped && depth == 8 && map.size() <= 256 && alphaBits == 0;
    const bool grey = kind == tgaGrey;
    const bool colourAlpha = !grey && !paletted && alphaBits > 0 && (depth == 32 || depth == 16 || kind == tgaMapped);
    const bool greyAlpha = grey && depth == 16;
    const TIEPixelFormat format = paletted ? ie8p : grey ? ie8g : ie24RGB;
    // The bitmap, its alpha plane and one row of the file's pixels.
    detail::CheckImageMemory(w, h,
                             detail::BitmapBytes(w, h, format) +
                                 (colourAlpha || greyAlpha ? detail::BitmapBytes(w, h, ie8g) : 0) +
                                 uint64_t(width) * bytes,
                             "TGA");
    detail::TWorkBudget budget("TGA", int64_t(w) * h);
    auto bmp = std::make_unique<TIEBitmap>(w, h, format);
    std::unique_ptr<TIEBitmap> alpha;
    if (colourAlpha || greyAlpha) alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    if (paletted)
        for (size_t i = 0; i < map.size(); ++i) bmp->SetPalette(static_cast<int>(i), map[i].rgb);

    TTgaPixels source(r, bytes, rle);
    std::vector<uint8_t> row(static_cast<size_t>(w) * bytes);
    bool anyAlpha = false;
    for (int i = 0; i < h; ++i) {
        budget.Check(uint64_t(w));
        source.Row(row.data(), w);
        const int y = topDown ? i : h - 1 - i;
        uint8_t* d = bmp->ScanLine(y);
        uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        for (int sx = 0; sx < w; ++sx) {
            const int x = rightToLeft ? w - 1 - sx : sx;
            const uint8_t* p = row.data() + static_cast<size_t>(sx) * bytes;
            if (grey) {
                d[x] = p[0];
                if (a) a[x] = p[1];
            } else if (paletted) {
                d[x] = p[0];
            } else {
                TTgaColour c;
                if (kind == tgaMapped) {
                    const size_t index = depth == 8 ? p[0] : size_t(p[0] | p[1] << 8);
                    if (index < map.size()) c = map[index];
                    else c.rgb = CreateRGB(0, 0, 0); // outside the map: black, as an unset entry
                } else {
                    c = DecodeColour(p, bytes, colourAlpha);
                }
                reinterpret_cast<TRGB*>(d)[x] = c.rgb;
                if (a) a[x] = c.alpha;
            }
            if (a) anyAlpha = anyAlpha || a[x] != 0;
        }
    }
    // Writers that leave the alpha bits unused fill them with zero: an image with no alpha above
    // zero is taken as opaque, not as wholly transparent.
    if (alpha && anyAlpha) detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

std::vector<uint8_t> WriteTGA(const TIEBitmap& bitmap, bool compressed) {
    if (bitmap.IsEmpty()) Fail("empty image");
    if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF) Fail("image too large for TGA (at most 65535 pixels a side)");
    const bool withAlpha = detail::CarriesTransparency(bitmap);
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src = &bitmap;
    unsigned kind, bytes;
    if (withAlpha) { kind = tgaTrueColour; bytes = 4; src = &detail::InFormat(bitmap, ie24RGB, holder); }
    else if (f == ie8p) { kind = tgaMapped; bytes = 1; }
    else if (f == ie1g || f == ie8g || f == ie16g || f == ie32f) { kind = tgaGrey; bytes = 1; src = &detail::InFormat(bitmap, ie8g, holder); }
    else { kind = tgaTrueColour; bytes = 3; src = &detail::InFormat(bitmap, ie24RGB, holder); }

    const int w = src->Width(), h = src->Height();
    std::vector<uint8_t> out;
    ByteWriter wr(out);
    wr.U8(0); // no image id
    wr.U8(kind == tgaMapped ? 1 : 0);
    wr.U8(kind | (compressed ? tgaRLE : 0u));
    wr.U16LE(0);
    wr.U16LE(kind == tgaMapped ? 256 : 0);
    wr.U8(kind == tgaMapped ? 24 : 0);
    wr.U16LE(0);
    wr.U16LE(0);
    wr.U16LE(static_cast<unsigned>(w));
    wr.U16LE(static_cast<unsigned>(h));
    wr.U8(bytes * 8);
    wr.U8(withAlpha ? 8 : 0); // bottom-up, left to right
    if (kind == tgaMapped)
        for (int i = 0; i < 256; ++i) {
            const TRGB c = src->GetPalette(i);
            wr.U8(c.b);
            wr.U8(c.g);
            wr.U8(c.r);
        }

    const TIEBitmap* alpha = withAlpha ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(w) * bytes);
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* s = src->ScanLine(y);
        if (bytes == 4) {
            const uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                std::memcpy(&row[4 * size_t(x)], s + 3 * size_t(x), 3);
                row[4 * size_t(x) + 3] = a[x];
            }
        } else {
            std::memcpy(row.data(), s, row.size());
        }
        if (!compressed) {
            wr.Bytes(row.data(), row.size());
            continue;
        }
        // Packets stay inside the row: a run packet for two or more equal pixels, raw ones between.
        auto same = [&](int i, int j) { return std::memcmp(&row[size_t(i) * bytes], &row[size_t(j) * bytes], bytes) == 0; };
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 128 && same(x, x + run)) ++run;
            if (run >= 2) {
                wr.U8(0x80u | unsigned(run - 1));
                wr.Bytes(&row[size_t(x) * bytes], bytes);
                x += run;
                continue;
            }
            int n = 1;
            while (x + n < w && n < 128 && !(x + n + 1 < w && same(x + n, x + n + 1))) ++n;
            wr.U8(unsigned(n - 1));
            wr.Bytes(&row[size_t(x) * bytes], size_t(n) * bytes);
            x += n;
        }
    }
    // The version 2 footer (no extension or developer area): readers recognise the file by it.
    wr.U32LE(0);
    wr.U32LE(0);
    wr.Bytes(TgaSignature, sizeof TgaSignature);
    return out;
}

bool LooksLikeTGA(const uint8_t* data, size_t size) {
    constexpr size_t footer = sizeof TgaSignature; // the signature and its terminating zero
    if (size >= 18 + 8 + footer && std::memcmp(data + size - footer, TgaSignature, footer) == 0) return true;
    // Older files have no signature: a header whose every field is one a reader accepts.
    if (size < 18) return false;
    const unsigned mapType = data[1], imageType = data[2], mapBits = data[7], depth = data[16];
    const unsigned kind = imageType & ~unsigned(tgaRLE);
    if (mapType > 1 || imageType > 11 || kind < tgaMapped || kind > tgaGrey) return false;
    if (kind == tgaMapped && mapType != 1) return false;
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
    if (mapType == 0 && (data[3] | data[4] | data[5] | data[6] | data[7]) != 0) return false;
    const bool depthOk = kind == tgaMapped ? depth == 8 || depth == 16
                         : kind == tgaGrey  ? depth == 8 || depth == 16
                                            : depth == 15 || depth == 16 || depth == 24 || depth == 32;
    const unsigned w = data[12] | data[13] << 8, h = data[14] | data[15] << 8;
    return depthOk && w > 0 && h > 0 && (data[17] & 0xC0) == 0;
}

} // namespace pictor::io
