// The size of a picture from its file's header, without decoding: what a program needs to judge,
// before it reads the picture, whether it can work on it. Only fixed fields near the start are
// read; a header that does not say cheaply (or says something a reader would refuse) gives
// nothing, and the picture is judged once it is decoded.
#include <cctype>
#include <cstring>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

// Readers for unsigned big- and little-endian fields at p. The caller must have checked that the
// bytes lie inside the buffer. For example, bytes 00 00 01 00 give 256 through Be32 and 65536
// through Le32.
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// The picture as a reader builds it: colour (or grey) in `format`, and an alpha plane when alpha.
std::optional<TPictureHeader> Header(int64_t width, int64_t height, TIEPixelFormat format, bool alpha) {
    // A zero, negative or oversized side gives nothing, so each prober can pass raw header fields
    // here unchecked.
    if (width <= 0 || height <= 0 || width > detail::MaxDimension || height > detail::MaxDimension) return std::nullopt;
    TPictureHeader h;
    h.width = width;
    h.height = height;
    // An alpha plane is counted as a separate 8-bit grey bitmap of the same size, added to the
    // colour bitmap.
    h.bytes = detail::BitmapBytes(width, height, format) + (alpha ? detail::BitmapBytes(width, height, ie8g) : 0);
    return h;
}

std::optional<TPictureHeader> ProbePNG(const uint8_t* d, size_t n) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 8-byte signature, then a chunk length, then the IHDR type at offset 12. Width and height
    // follow at 16 and 20, then bit depth at 24 and colour type at 25.
    if (n < 26 || std::memcmp(d, signature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return std::nullopt;
    const unsigned depth = d[24], colour = d[25];
    const bool wide = depth == 16;
    // PNG colour types: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha. Palette and
    // grey-with-alpha pictures are built as 24-bit colour whatever their depth. Any other type
    // gives nothing.
    switch (colour) {
        case 0: return Header(Be32(d + 16), Be32(d + 20), wide ? ie16g : ie8g, false);
        case 2: return Header(Be32(d + 16), Be32(d + 20), wide ? ie48RGB : ie24RGB, false);
        case 3: return Header(Be32(d + 16), Be32(d + 20), ie24RGB, false);
        case 4: return Header(Be32(d + 16), Be32(d + 20), ie24RGB, true);
        case 6: return Header(Be32(d + 16), Be32(d + 20), wide ? ie48RGB : ie24RGB, true);
        default: return std::nullopt;
    }
}

std::optional<TPictureHeader> ProbeJPEG(const uint8_t* d, size_t n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    // Segments up to the frame header; a scan or the end before it gives nothing.
    size_t i = 2;
    while (i + 4 <= n) {
        if (d[i] != 0xFF) return std::nullopt;
        const unsigned marker = d[i + 1];
        // A run of 0xFF bytes is fill before a marker; step one byte and look again.
        if (marker == 0xFF) { ++i; continue; }
        // SOI, the restart markers RST0 to RST7, and TEM carry no length field, so only the two
        // marker bytes are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { i += 2; continue; }
        const size_t length = Be16(d + i + 2);
        // Start-of-frame markers are C0 to CF, except C4 (Huffman tables), C8 and CC (arithmetic
        // conditioning), which are not frames.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (i + 10 > n) return std::nullopt;
            const unsigned components = d[i + 9];
            // Frame header layout: length at +2, precision at +4, height at +5, width at +7,
            // component count at +9. Only one component counts as grey.
            return Header(Be16(d + i + 7), Be16(d + i + 5), components == 1 ? ie8g : ie24RGB, false);
        }
        // Reaching a scan or the end of the image first means there is no usable frame. A length
        // under 2 cannot cover its own field and would stall the walk.
        if (marker == 0xDA || marker == 0xD9 || length < 2) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

std::optional<TPictureHeader> ProbeBMP(const uint8_t* d, size_t n) {
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return std::nullopt;
    const uint32_t info = Le32(d + 14);
    int64_t w = 0, h = 0;
    unsigned bits = 0;
    // A 12-byte header has 16-bit sizes. A 40-byte or larger header has signed 32-bit sizes, so it
    // also needs bytes 28 and 29 for the bit count.
    if (info == 12) {
        w = Le16(d + 18);
        h = Le16(d + 20);
        bits = Le16(d + 24);
    } else if (info >= 40 && n >= 30) {
        w = static_cast<int32_t>(Le32(d + 18));
        h = static_cast<int32_t>(Le32(d + 22));
        // A negative height marks a top-down picture. For example, -200 becomes 200.
        if (h < 0) h = -h;
        bits = Le16(d + 28);
    } else {
        return std::nullopt;
    }
    if (bits == 1) return Header(w, h, ie1g, false);
    // 2- to 8-bit pictures are built as 8-bit palette pictures.
    if (bits <= 8) return Header(w, h, ie8p, false);
    // 16- and 32-bit pictures are given an alpha plane. 24-bit pictures, and any other count above
    // 8, are not.
    return Header(w, h, ie24RGB, bits == 16 || bits == 32);
}

std::optional<TPictureHeader> ProbeGIF(const uint8_t* d, size_t n) {
    if (n < 10 || std::memcmp(d, "GIF8", 4) != 0) return std::nullopt;
    // Both GIF87a and GIF89a match "GIF8". The logical screen size is read from offsets 6 and 8,
    // and the picture is always built as 24-bit colour.
    return Header(Le16(d + 6), Le16(d + 8), ie24RGB, false);
}

std::optional<TPictureHeader> ProbePSD(const uint8_t* d, size_t n) {
    if (n < 26 || std::memcmp(d, "8BPS", 4) != 0) return std::nullopt;
    const unsigned channels = Be16(d + 12);
    // Height is at 14 and width at 18. Two channels (grey with alpha) or more than three count as
    // having alpha.
    return Header(Be32(d + 18), Be32(d + 14), ie24RGB, channels > 3 || channels == 2);
}

std::optional<TPictureHeader> ProbeTGA(const uint8_t* d, size_t n) {
    if (n < 18 || !LooksLikeTGA(d, n)) return std::nullopt;
    // Masking bit 3 folds the run-length-encoded TGA types onto their plain ones, so 9 and 11 read
    // as 1 and 3.
    const unsigned bits = d[16], type = d[2] & ~8u;
    const bool grey = type == 3, mapped = type == 1;
    return Header(Le16(d + 12), Le16(d + 14), grey ? ie8g : mapped ? ie8p : ie24RGB, bits == 32);
}

std::optional<TPictureHeader> ProbePNM(const uint8_t* d, size_t n) {
    if (n < 3 || d[0] != 'P' || d[1] < '1' || d[1] > '6') return std::nullopt;
    const char kind = static_cast<char>(d[1]);
    const bool bitmap = kind == '1' || kind == '4';
    int64_t fields[3] = {0, 0, 1};
    size_t i = 2;
    // Bitmaps (P1, P4) have no maximum-value field, so fields[2] keeps 1 and the picture is not
    // wide.
    for (int f = 0; f < (bitmap ? 2 : 3); ++f) {
        // Whitespace and comments, then digits; a header this long is not a plain one.
        while (i < n && i < 4096 && (std::isspace(d[i]) || d[i] == '#')) {
            if (d[i] == '#')
                while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
            else
                ++i;
        }
        if (i >= n || !std::isdigit(d[i])) return std::nullopt;
        int64_t v = 0;
        while (i < n && std::isdigit(d[i]) && v <= detail::MaxDimension) v = v * 10 + (d[i++] - '0');
        fields[f] = v;
    }
    // A maximum value above 255 means two bytes per sample. For example, "P5 640 480 65535" gives
    // 16-bit grey.
    const bool wide = fields[2] > 255;
    if (bitmap) return Header(fields[0], fields[1], ie1g, false);
    if (kind == '2' || kind == '5') return Header(fields[0], fields[1], wide ? ie16g : ie8g, false);
    return Header(fields[0], fields[1], wide ? ie48RGB : ie24RGB, false);
}

std::optional<TPictureHeader> ProbeTIFF(const uint8_t* d, size_t n) {
    if (n < 8 || (std::memcmp(d, "II", 2) != 0 && std::memcmp(d, "MM", 2) != 0)) return std::nullopt;
    const bool little = d[0] == 'I';
    auto u16 = [&](size_t at) { return little ? Le16(d + at) : Be16(d + at); };
    auto u32 = [&](size_t at) { return little ? Le32(d + at) : Be32(d + at); };
    // The version field must read 42 in the file's own byte order.
    if (u16(2) != 42) return std::nullopt; // BigTIFF and others: judged once decoded
    const size_t ifd = u32(4);
    if (ifd + 2 > n) return std::nullopt;
    const size_t count = u16(ifd);
    int64_t w = 0, h = 0;
    unsigned samples = 1, bits = 1, extra = 0;
    for (size_t e = 0; e < count; ++e) {
        // Each directory entry is 12 bytes: tag, type, value count, then the value or an offset to
        // it.
        const size_t at = ifd + 2 + e * 12;
        if (at + 12 > n) return std::nullopt;
        const unsigned tag = u16(at), type = u16(at + 2);
        const uint32_t values = u32(at + 4);
        // A first value held in the entry itself (SHORT or LONG); BitsPerSample's list of
        // several shorts lies elsewhere, its first value then read there.
        uint32_t value = type == 3 ? u16(at + 8) : u32(at + 8);
        if (tag == 258 && type == 3 && values > 2) {
            const size_t where = u32(at + 8);
            if (where + 2 > n) return std::nullopt;
            value = u16(where);
        }
        // The tags read are 256 (width), 257 (height), 277 (samples per pixel), 258 (bits per
        // sample) and 338 (extra samples). For 338 only the count of values is used. Missing tags
        // keep their defaults: one sample of one bit.
        if (tag == 256) w = value;
        else if (tag == 257) h = value;
        else if (tag == 277) samples = value;
        else if (tag == 258) bits = value;
        else if (tag == 338) extra = values;
    }
    const bool wide = bits > 8, alpha = extra > 0;
    // Three colour samples plus the extra ones mean colour. For example, 4 samples with 1 extra
    // gives RGB with alpha, while 2 samples with 1 extra falls through to grey with alpha.
    if (samples >= extra + 3) return Header(w, h, wide ? ie48RGB : ie24RGB, alpha);
    if (bits == 1 && !alpha) return Header(w, h, ie1g, false);
    return Header(w, h, wide ? ie16g : ie8g, alpha);
}

} // namespace

// Dispatches on a type the caller has already chosen; nothing here sniffs the format. An
// unsupported type, a null buffer, or a header that fails its checks all give nothing.
std::optional<TPictureHeader> ProbeHeader(const uint8_t* data, size_t size, TIOFileType type) {
    if (!data) return std::nullopt;
    switch (type) {
        case ioPNG: return ProbePNG(data, size);
        case ioJPEG: return ProbeJPEG(data, size);
        case ioBMP: return ProbeBMP(data, size);
        case ioGIF: return ProbeGIF(data, size);
        case ioPSD: return ProbePSD(data, size);
        case ioTGA: return ProbeTGA(data, size);
        case ioPXM: return ProbePNM(data, size);
        case ioTIFF: return ProbeTIFF(data, size);
        default: return std::nullopt;
    }
}

} // namespace pictor::io
