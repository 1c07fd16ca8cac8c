// Netpbm files P1 to P6 (plain and raw bitmaps, greymaps and pixmaps), maxval up to 65535.
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// A read cursor over a byte buffer it doesn't own. ReadPNM sets pos directly to skip the two magic
// bytes and reads raw samples through Here() instead of through the parser.
class TPnmParser {
public:
    TPnmParser(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
    size_t pos = 0;

    // Skips whitespace and comments ('#' to the end of the line).
    void SkipSpace() {
        while (pos < fSize) {
            // A comment runs up to a CR or LF. That line-end byte is left in place, and the next
            // pass consumes it as whitespace.
            if (fData[pos] == '#') {
                while (pos < fSize && fData[pos] != '\n' && fData[pos] != '\r') ++pos;
            } else if (std::isspace(fData[pos])) {
                ++pos;
            } else {
                break;
            }
        }
    }
    // A decimal number of the header or of a plain-format sample.
    uint64_t Number() {
        SkipSpace();
        if (pos >= fSize) Fail("truncated PNM data");
        if (!std::isdigit(fData[pos])) Fail("invalid PNM data");
        uint64_t v = 0;
        while (pos < fSize && std::isdigit(fData[pos])) {
            v = v * 10 + static_cast<uint64_t>(fData[pos] - '0');
            // The limit is checked after every digit, so v never goes past about ten times 2^32
            // and can't overflow. For example, "4294967296" fails on its last digit.
            if (v > 0xFFFFFFFFull) Fail("invalid PNM data");
            ++pos;
        }
        return v;
    }
    // One plain bitmap digit: P1 needs no separators between pixels.
    unsigned Bit() {
        SkipSpace();
        if (pos >= fSize) Fail("truncated PNM data");
        // Exactly one byte is consumed per call, so "0101" yields four pixels.
        const uint8_t c = fData[pos++];
        if (c != '0' && c != '1') Fail("invalid PNM data");
        return c - '0';
    }
    // pos never passes fSize. Number and Bit stop at the end, and ReadPNM only steps past the
    // separator after checking that one byte remains.
    size_t Remaining() const { return fSize - pos; }
    const uint8_t* Here() const { return fData + pos; }

private:
    const uint8_t* fData;
    size_t fSize;
};

// A sample of 0..maxval (values above limited to maxval) scaled to 0..full, rounded half to even.
struct TScale {
    unsigned maxval, full;
    std::vector<uint16_t> table;
    // The table has maxval + 1 entries. With maxval 100 and full 255, v = 50 gives 127.5, which
    // nearbyint makes 128 under the default rounding mode, and v = 1 gives 2.55, which becomes 3.
    // When maxval equals full, the mapping is the identity.
    TScale(unsigned m, unsigned f) : maxval(m), full(f), table(m + 1) {
        for (unsigned v = 0; v <= m; ++v)
            table[v] = static_cast<uint16_t>(m == f ? v : std::nearbyint(static_cast<double>(v) * f / m));
    }
    // Raw 8-bit samples can exceed maxval. With maxval 100, a byte of 200 is clamped to 100 and
    // then mapped to 255.
    uint16_t operator()(uint64_t v) const { return table[v > maxval ? maxval : v]; }
};

} // namespace

std::unique_ptr<TIEBitmap> ReadPNM(const uint8_t* data, size_t size) {
    if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6') Fail("not a PNM file");
    const int kind = data[1] - '0';
    TPnmParser p(data, size);
    p.pos = 2;
    const uint64_t width = p.Number();
    const uint64_t height = p.Number();
    const bool bitmap = kind == 1 || kind == 4;
    // Bitmaps have no maxval field in the header. Using 1 lets them pass the range check below.
    const uint64_t maxval = bitmap ? 1 : p.Number();
    if (maxval < 1 || maxval > 65535) Fail("invalid PNM maxval " + std::to_string(maxval));
    detail::CheckImageSize(static_cast<int64_t>(width), static_cast<int64_t>(height), "PNM");
    const bool raw = kind >= 4;
    if (raw) {
        // Exactly one whitespace byte separates the header from the samples.
        if (p.Remaining() < 1 || !std::isspace(*p.Here())) Fail("invalid PNM data");
        ++p.pos;
    }
    const int channels = kind == 3 || kind == 6 ? 3 : 1;
    const bool wide = maxval > 255;
    const uint64_t samples = width * height * channels;
    // Every sample takes at least one byte of the file (a plain bitmap: one digit a pixel).
    const uint64_t needed = kind == 4 ? (width + 7) / 8 * height : raw ? samples * (wide ? 2 : 1) : samples;
    if (needed > p.Remaining()) Fail("truncated PNM data");

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const TIEPixelFormat format = bitmap ? ie1g : channels == 3 ? (wide ? ie48RGB : ie24RGB) : (wide ? ie16g : ie8g);
    detail::CheckImageMemory(w, h, detail::BitmapBytes(w, h, format), "PNM");
    detail::TWorkBudget budget("PNM", int64_t(w) * h);
    std::unique_ptr<TIEBitmap> bmp;
    if (bitmap) {
        // PNM 1 is black; a set bit of ie1g is white.
        bmp = std::make_unique<TIEBitmap>(w, h, format);
        const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
        for (int y = 0; y < h; ++y) {
            // For bitmaps the budget is charged per pixel, and over all rows it sums to w·h.
            budget.Check(uint64_t(w));
            uint8_t* d = bmp->ScanLine(y);
            if (kind == 4) {
                const uint8_t* s = p.Here() + rowBytes * static_cast<size_t>(y);
                // P4 rows are padded to whole bytes, the same as ie1g scan lines, so whole bytes
                // are inverted, padding bits included.
                for (size_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(~s[i]);
            } else {
                // A digit 0 (white in PNM) sets the ie1g bit.
                for (int x = 0; x < w; ++x) bmp->SetPixels_ie1g(x, y, p.Bit() == 0);
            }
        }
        return bmp;
    }

    // Samples are stretched to the full 8-bit or 16-bit range. A maxval of 255 or 65535 leaves
    // values unchanged.
    const unsigned full = wide ? 65535u : 255u;
    const TScale scale(static_cast<unsigned>(maxval), full);
    bmp = std::make_unique<TIEBitmap>(w, h, format);
    const uint8_t* s = p.Here();
    // Raw samples are read through s, which only moves inside this lambda. The earlier needed
    // check keeps it inside the buffer. Raw 16-bit samples are big-endian. Plain samples are
    // parsed as text and advance p.pos.
    auto next = [&]() -> uint16_t {
        if (!raw) return scale(p.Number());
        uint64_t v;
        if (wide) { v = uint64_t(s[0]) << 8 | s[1]; s += 2; }
        else { v = s[0]; s += 1; }
        return scale(v);
    };
    for (int y = 0; y < h; ++y) {
        // Here the budget is charged per sample: three for each pixel of a pixmap.
        budget.Check(uint64_t(w) * channels);
        if (channels == 1) {
            if (wide) {
                uint16_t* d = bmp->Row<uint16_t>(y);
                for (int x = 0; x < w; ++x) d[x] = next();
            } else {
                uint8_t* d = bmp->ScanLine(y);
                for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(next());
            }
        } else if (wide) {
            TRGB48* d = bmp->Row<TRGB48>(y);
            for (int x = 0; x < w; ++x) {
                d[x].r = next();
                d[x].g = next();
                d[x].b = next();
            }
        } else {
            TRGB* d = bmp->Row<TRGB>(y);
            for (int x = 0; x < w; ++x) {
                d[x].r = static_cast<uint8_t>(next());
                d[x].g = static_cast<uint8_t>(next());
                d[x].b = static_cast<uint8_t>(next());
            }
        }
    }
    return bmp;
}

// The raw kind is picked from the format: ie1g gives P4, ie8g gives P5 with maxval 255, ie16g
// gives P5 with 65535, and ie48RGB gives P6 with 65535. Every other format is converted to
// ie24RGB, and holder keeps the converted copy alive until the function returns.
std::vector<uint8_t> WritePNM(const TIEBitmap& bitmap) {
    if (bitmap.IsEmpty()) Fail("empty image");
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src = &bitmap;
    char kind;
    unsigned maxval = 255;
    if (f == ie1g) kind = '4';
    else if (f == ie8g) kind = '5';
    else if (f == ie16g) { kind = '5'; maxval = 65535; }
    else if (f == ie48RGB) { kind = '6'; maxval = 65535; }
    else { kind = '6'; src = &detail::InFormat(bitmap, ie24RGB, holder); }

    const int w = src->Width(), h = src->Height();
    // The final newline is the single whitespace byte that ReadPNM expects before the samples.
    std::string header = std::string("P") + kind + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (kind != '4') header += std::to_string(maxval) + "\n";
    // For a 10-pixel row: P4 needs 2 bytes, 8-bit P6 needs 30, and 16-bit P6 needs 60.
    const size_t rowBytes = kind == '4' ? (static_cast<size_t>(w) + 7) / 8
                                        : static_cast<size_t>(w) * (kind == '6' ? 3 : 1) * (maxval > 255 ? 2 : 1);
    std::vector<uint8_t> out(header.begin(), header.end());
    out.resize(header.size() + rowBytes * static_cast<size_t>(h));
    uint8_t* d = out.data() + header.size();
    for (int y = 0; y < h; ++y, d += rowBytes) {
        const uint8_t* s = src->ScanLine(y);
        if (kind == '4') {
            // ie1g stores white as a set bit, while P4 stores black as 1.
            for (size_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(~s[i]);
            // With w = 10, w % 8 is 2, and 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps only
            // the two real pixels.
            if (w % 8) d[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (w % 8)); // padding bits 0
        } else if (maxval > 255) {
            // Native 16-bit words are written high byte first. n is w for grey and 3w for RGB.
            const auto* s16 = reinterpret_cast<const uint16_t*>(s); // ie16g words or ie48RGB r, g, b
            const size_t n = rowBytes / 2;
            for (size_t i = 0; i < n; ++i) {
                d[2 * i] = static_cast<uint8_t>(s16[i] >> 8);
                d[2 * i + 1] = static_cast<uint8_t>(s16[i]);
            }
        } else if (kind == '5') {
            // 8-bit grey rows need no reordering, only a copy.
            std::memcpy(d, s, rowBytes);
        } else {
            const TRGB* px = reinterpret_cast<const TRGB*>(s);
            // Channels are copied by name, so the output is always R, G, B whatever the TRGB
            // layout in memory is.
            for (int x = 0; x < w; ++x) {
                d[3 * x] = px[x].r;
                d[3 * x + 1] = px[x].g;
                d[3 * x + 2] = px[x].b;
            }
        }
    }
    return out;
}

namespace {

// A 16-bit greymap written as a 16-bit pixmap: each grey sample three times, big-endian.
std::vector<uint8_t> WriteGreyAsDeepPixmap(const TIEBitmap& grey) {
    const int w = grey.Width(), h = grey.Height();
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    // Each pixel takes three 2-byte samples.
    const size_t rowBytes = static_cast<size_t>(w) * 6;
    std::vector<uint8_t> out(header.begin(), header.end());
    out.resize(header.size() + rowBytes * static_cast<size_t>(h));
    uint8_t* d = out.data() + header.size();
    for (int y = 0; y < h; ++y, d += rowBytes) {
        const uint16_t* s = grey.Row<uint16_t>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // A grey sample 0x1234 becomes the bytes 12 34 12 34 12 34.
                d[6 * x + 2 * c] = static_cast<uint8_t>(s[x] >> 8);
                d[6 * x + 2 * c + 1] = static_cast<uint8_t>(s[x]);
            }
    }
    return out;
}

} // namespace

std::vector<uint8_t> WritePNM(const TIEBitmap& bitmap, TPnmKind kind) {
    if (bitmap.IsEmpty()) Fail("empty image");
    const TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    // 16-bit images keep their depth in the kinds that have one.
    switch (kind) {
        case TPnmKind::Pixmap:
            // Only 16-bit grey takes this path. ie48RGB is passed as it is, and any other format
            // is reduced to ie24RGB. The one-argument WritePNM then derives the kind again from
            // the resulting format.
            if (f == ie16g) return WriteGreyAsDeepPixmap(bitmap);
            return WritePNM(f == ie48RGB ? bitmap : detail::InFormat(bitmap, ie24RGB, holder));
        // Anything other than ie16g, ie48RGB included, is converted to ie8g.
        case TPnmKind::Greymap: return WritePNM(f == ie16g ? bitmap : detail::InFormat(bitmap, ie8g, holder));
        // holder owns any converted copy until the nested call returns.
        case TPnmKind::Bitmap: return WritePNM(detail::InFormat(bitmap, ie1g, holder));
        case TPnmKind::Any: break;
    }
    // With Any, the bitmap's own format alone decides the kind.
    return WritePNM(bitmap);
}

} // namespace pictor::io
