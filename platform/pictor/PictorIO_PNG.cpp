// PNG through libpng. libpng reports errors by longjmp to the setjmp of the step function that
// called it; those functions hold no C++ object with a destructor (everything they use lives in the
// caller), and the caller raises once a step returns false.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include <png.h>

#include "PictorIO.h"
#include "PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// In-memory input for PngRead. pos only grows, and PngRead checks each request against size - pos
// first, so pos never passes size.
struct TPngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// Passed to libpng as its error pointer. PngError copies the message here before jumping, so
// FailWith can report it after a step function has returned false. An empty message falls back to
// generic text.
struct TPngState {
    char message[256];
};

// Error callback, which must not return. png_longjmp goes back to the setjmp in ReadHeader,
// ReadImage or WriteImage, whichever step made the call. A message longer than 255 characters is
// cut to fit.
void PngError(png_structp png, png_const_charp msg) {
    auto* st = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop reading or writing.
void PngWarning(png_structp, png_const_charp) {}

// Read callback. The bound is written as a subtraction so it cannot overflow. For example, with
// size 100, pos 96 and n 8, the check 8 > 4 raises "truncated PNG data" through png_error instead
// of copying.
void PngRead(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<TPngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated PNG data");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// What the header says, copied out of libpng's structures.
struct TPngHeader {
    // Values as png_get_IHDR reports them; rowBytes is filled in after the read transformations
    // are set.
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    size_t rowBytes = 0;
    // Only the first paletteCount entries are filled, and that count is clamped to 256.
    png_color palette[256]{};
    int paletteCount = 0;
    // Per-index alpha from tRNS in palette images. Only the first transCount entries are valid.
    uint8_t transAlpha[256]{};
    int transCount = 0;
    // Set when tRNS holds a single key colour (grey or RGB). Pixels equal to transColor get alpha
    // 0.
    bool hasTransColor = false;
    png_color_16 transColor{};
};

// Owns libpng's read structures. The destructor frees them whether or not reading finished, so a
// Fail raised by the caller after a failed step still releases them.
struct TPngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    TPngState state{};
    TPngSource source{};
    TPngReader() = default;
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;
    ~TPngReader() {
        // info is null when png_create_info_struct failed, and libpng accepts a null pointer in
        // its place.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// First step. It creates the structures and reads every chunk up to the image data. It copies the
// header, palette and tRNS into hd, then updates the info so rowBytes matches the rows
// png_read_image will deliver. It returns false with the message in r.state.
bool ReadHeader(TPngReader& r, TPngHeader& hd) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.state, PngError, PngWarning);
    // No setjmp is armed yet, so this failure writes its message directly.
    if (!r.png) {
        std::snprintf(r.state.message, sizeof r.state.message, "not enough memory");
        return false;
    }
    // From here on, any png_error in this function lands back here and returns false.
    if (setjmp(png_jmpbuf(r.png))) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) png_error(r.png, "not enough memory");
    png_set_read_fn(r.png, &r.source, PngRead);
    // Our own size checks apply; libpng's default limit of a million pixels a side would refuse
    // legitimate panoramas.
    png_set_user_limits(r.png, 0x7fffffffu, 0x7fffffffu);
    // No text or profile inflated from a chunk is kept larger than the file could hold.
    png_set_chunk_malloc_max(r.png, static_cast<png_alloc_size_t>(r.source.size) + 65536);
    // Limits how many ancillary chunks libpng keeps.
    png_set_chunk_cache_max(r.png, 1000);
    png_read_info(r.png, r.info);
    png_get_IHDR(r.png, r.info, &hd.width, &hd.height, &hd.bitDepth, &hd.colorType, &hd.interlace, nullptr,
                 nullptr);
    if (hd.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        // memcpy is bounded by the clamped count, so it cannot overrun the 256-entry array.
        if (png_get_PLTE(r.png, r.info, &pal, &n) & PNG_INFO_PLTE) {
            hd.paletteCount = n > 256 ? 256 : n;
            std::memcpy(hd.palette, pal, sizeof(png_color) * static_cast<size_t>(hd.paletteCount));
        }
    }
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) {
        png_bytep alpha = nullptr;
        int n = 0;
        png_color_16p color = nullptr;
        png_get_tRNS(r.png, r.info, &alpha, &n, &color);
        // In palette images tRNS lists an alpha for each index; for grey and RGB it gives one
        // transparent colour.
        if (hd.colorType == PNG_COLOR_TYPE_PALETTE && alpha) {
            hd.transCount = n > 256 ? 256 : n;
            std::memcpy(hd.transAlpha, alpha, static_cast<size_t>(hd.transCount));
        } else if (color) {
            hd.hasTransColor = true;
            hd.transColor = *color;
        }
    }
    // Only interlace handling is set, so Adam7 passes come back as whole rows. Samples stay in
    // file layout: sub-byte depths packed, 16-bit big-endian. Sample and BE16 exist to read that
    // layout.
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    hd.rowBytes = png_get_rowbytes(r.png, r.info);
    return true;
}

// Second step, with its own setjmp because ReadHeader's jump buffer belongs to a frame that has
// returned. png_read_end reads the chunks up to IEND, so errors there also fail the read.
bool ReadImage(TPngReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    png_read_end(r.png, nullptr);
    return true;
}

// libpng messages are preferred; an empty buffer means no message was recorded.
[[noreturn]] void FailWith(const TPngState& st) {
    Fail(st.message[0] ? std::string(st.message) : std::string("invalid PNG data"));
}

// Sample x of a row packed most significant bit first. For example, depth 2 and x 5 gives byte 1
// shifted right by 6 - 2 = 4, masked with 3. Depth 16 falls to the default, a big-endian pair.
inline unsigned Sample(const uint8_t* row, int x, int depth) {
    switch (depth) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
        case 4: return (row[x >> 1] >> (4 - 4 * (x & 1))) & 15u;
        case 8: return row[x];
        default: return unsigned(row[2 * x] << 8 | row[2 * x + 1]);
    }
}

// Big-endian 16-bit value, the byte order PNG uses for deep samples.
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Write target. out points at WritePNG's vector, which outlives the writer.
struct TPngSink {
    std::vector<uint8_t>* out;
};

// A failed insert is caught here, because C++ exceptions must not unwind through libpng's frames.
// It becomes png_error only after the catch handler has ended, so the longjmp never leaves from
// inside a handler.
void PngWrite(png_structp png, png_bytep data, size_t n) {
    auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        sink->out->insert(sink->out->end(), data, data + n);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "not enough memory");
}

// Nothing to flush: the output is a vector in memory.
void PngFlush(png_structp) {}

// Owns libpng's write structures and frees them on every path, as TPngReader does for reading.
struct TPngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    TPngState state{};
    TPngSink sink{};
    TPngWriter() = default;
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;
    ~TPngWriter() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// What to write: rows already in PNG layout (bgr tells libpng to swap b and r).
struct TPngPlan {
    // Defaults describe 8-bit RGB. WritePNG overrides them for each pixel format.
    int width = 0, height = 0, bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB;
    bool bgr = false;
    png_color palette[256]{};
    int paletteCount = 0;
    uint8_t transAlpha[256]{};
    int transCount = 0;
    // WriteImage uses fillRow whenever it is set and reads rows only otherwise.
    png_bytep* rows = nullptr; // the bitmap's own rows, or
    std::function<void(int, uint8_t*)> fillRow; // one row at a time into a buffer of rowBytes
    // Size of the buffer fillRow writes into; it stays 0 when the bitmap's rows are written
    // directly.
    size_t rowBytes = 0;
};

// Builds the whole stream into w.sink. rowBuffer must hold plan.rowBytes bytes whenever
// plan.fillRow is set.
bool WriteImage(TPngWriter& w, const TPngPlan& plan, uint8_t* rowBuffer) {
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.state, PngError, PngWarning);
    if (!w.png) {
        std::snprintf(w.state.message, sizeof w.state.message, "not enough memory");
        return false;
    }
    // Any png_error from here to the end of the function returns here with false.
    if (setjmp(png_jmpbuf(w.png))) return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info) png_error(w.png, "not enough memory");
    png_set_write_fn(w.png, &w.sink, PngWrite, PngFlush);
    // Output is never interlaced, so rows can be written one at a time in order.
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(plan.width), static_cast<png_uint_32>(plan.height),
                 plan.bitDepth, plan.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // tRNS is written only when some index is not opaque. Entries past transCount count as opaque
    // under the PNG standard.
    if (plan.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(w.png, w.info, plan.palette, plan.paletteCount);
        if (plan.transCount > 0)
            png_set_tRNS(w.png, w.info, plan.transAlpha, plan.transCount, nullptr);
    }
    // zlib level 3: on a 24 MP photo less than half the time of the default level 6, for files a
    // few percent larger.
    png_set_compression_level(w.png, 3);
    // Writes the signature and the header chunks (IHDR, PLTE, tRNS) before any row.
    png_write_info(w.png, w.info);
    // Set after the header and before the first row, so it applies to every row written.
    if (plan.bgr) png_set_bgr(w.png);
    // Row by row as png_write_image does (same stream); a converted row is made just before it
    // is written, so no second copy of the whole image is ever made.
    for (int y = 0; y < plan.height; ++y) {
        if (plan.fillRow) {
            plan.fillRow(y, rowBuffer);
            png_write_row(w.png, rowBuffer);
        } else {
            png_write_row(w.png, plan.rows[y]);
        }
    }
    // Flushes the compressed data and writes IEND.
    png_write_end(w.png, nullptr);
    return true;
}

} // namespace

// Validates the chunk lengths and the declared size before decoding. It then converts the raw rows
// for each colour type into a bitmap plus an optional 8-bit alpha plane.
std::unique_ptr<TIEBitmap> ReadPNG(const uint8_t* data, size_t size) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) Fail("not a PNG file");
    // libpng takes a chunk's declared length on trust and allocates it before reading (its
    // chunk limit only warns): every chunk must fit in the file first.
    for (size_t pos = 8; pos + 8 <= size;) {
        // The chunk length is read as a big-endian value from the first four bytes of the chunk
        // header.
        const uint64_t length = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 | data[pos + 3];
        // A chunk needs its 8 header bytes, its data and a 4-byte CRC. With size 100, pos 8 and
        // length 80, 4 bytes remain and the chunk is accepted; length 81 leaves 3 and fails. The
        // loop condition keeps size - pos - 8 from underflowing.
        if (length > size - pos - 8 || size - pos - 8 - length < 4) Fail("truncated PNG data");
        // Bytes after IEND are not examined.
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
        pos += 12 + static_cast<size_t>(length);
    }
    TPngReader r;
    // The source must be set before ReadHeader, which sizes the chunk allocation limit from
    // r.source.size.
    r.source = {data, size, 0};
    TPngHeader hd;
    if (!ReadHeader(r, hd)) FailWith(r.state);

    const int w = static_cast<int>(hd.width), h = static_cast<int>(hd.height);
    detail::CheckImageSize(hd.width, hd.height, "PNG");
    // Each row carries one filter byte in the inflated stream. If that data exceeds the file size
    // times MaxDeflateRatio, the file is refused before raw is allocated.
    const uint64_t rawBytes = static_cast<uint64_t>(hd.rowBytes + 1) * hd.height;
    if (rawBytes / detail::MaxDeflateRatio > size) Fail("truncated PNG data");

    std::vector<uint8_t> raw(hd.rowBytes * hd.height);
    std::vector<png_bytep> rows(hd.height);
    for (png_uint_32 y = 0; y < hd.height; ++y) rows[y] = raw.data() + static_cast<size_t>(y) * hd.rowBytes;
    if (!ReadImage(r, rows.data())) FailWith(r.state);

    const int depth = hd.bitDepth;
    const bool deep = depth == 16;
    std::unique_ptr<TIEBitmap> bmp;
    std::unique_ptr<TIEBitmap> alpha;
    // An alpha plane is made only where the colour type or tRNS calls for one; otherwise alpha
    // stays null.
    auto makeAlpha = [&] { alpha = std::make_unique<TIEBitmap>(w, h, ie8g); };

    switch (hd.colorType) {
        case PNG_COLOR_TYPE_GRAY: {
            // Largest sample at this depth: 15 at depth 4, 65535 at depth 16.
            const unsigned maxv = (1u << depth) - 1u;
            if (hd.hasTransColor) makeAlpha();
            const unsigned key = hd.transColor.gray & maxv;
            // A 1-bit row is copied whole. The loop below then writes no grey pixels at this depth
            // and only fills alpha.
            if (depth == 1) {
                // Grey level 1 is white, as a set bit of ie1g.
                bmp = std::make_unique<TIEBitmap>(w, h, ie1g);
                for (int y = 0; y < h; ++y) std::memcpy(bmp->ScanLine(y), rows[y], (static_cast<size_t>(w) + 7) / 8);
            } else {
                bmp = std::make_unique<TIEBitmap>(w, h, deep ? ie16g : ie8g);
            }
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                if (deep) {
                    uint16_t* dst = bmp->Row<uint16_t>(y);
                    for (int x = 0; x < w; ++x) dst[x] = BE16(src + 2 * x);
                } else if (depth > 1) {
                    uint8_t* dst = bmp->ScanLine(y);
                    // Scales to 0..255. For example, sample 7 at depth 4 becomes 7 * 255 / 15 =
                    // 119.
                    for (int x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(Sample(src, x, depth) * 255u / maxv);
                }
                if (a)
                    for (int x = 0; x < w; ++x) a[x] = Sample(src, x, depth) == key ? 0 : 255;
            }
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
            bmp = std::make_unique<TIEBitmap>(w, h, deep ? ie16g : ie8g);
            makeAlpha();
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* a = alpha->ScanLine(y);
                if (deep) {
                    uint16_t* dst = bmp->Row<uint16_t>(y);
                    for (int x = 0; x < w; ++x) {
                        // 16-bit grey-alpha has 4 bytes per pixel; alpha keeps only the high byte
                        // of its value.
                        dst[x] = BE16(src + 4 * x);
                        a[x] = src[4 * x + 2];
                    }
                } else {
                    uint8_t* dst = bmp->ScanLine(y);
                    for (int x = 0; x < w; ++x) {
                        dst[x] = src[2 * x];
                        a[x] = src[2 * x + 1];
                    }
                }
            }
            break;
        }
        case PNG_COLOR_TYPE_PALETTE: {
            bmp = std::make_unique<TIEBitmap>(w, h, ie8p);
            for (int i = 0; i < hd.paletteCount; ++i)
                bmp->SetPalette(i, CreateRGB(hd.palette[i].red, hd.palette[i].green, hd.palette[i].blue));
            // Indices with no tRNS entry, including any past paletteCount, stay opaque (255).
            uint8_t indexAlpha[256];
            std::memset(indexAlpha, 255, sizeof indexAlpha);
            std::memcpy(indexAlpha, hd.transAlpha, static_cast<size_t>(hd.transCount));
            if (hd.transCount > 0) makeAlpha();
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* dst = bmp->ScanLine(y);
                // Palette rows may be packed at 1, 2 or 4 bits; Sample unpacks each index.
                for (int x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(Sample(src, x, depth));
                if (alpha) {
                    uint8_t* a = alpha->ScanLine(y);
                    for (int x = 0; x < w; ++x) a[x] = indexAlpha[dst[x]];
                }
            }
            break;
        }
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA: {
            const bool hasAlpha = hd.colorType == PNG_COLOR_TYPE_RGB_ALPHA;
            const int channels = hasAlpha ? 4 : 3;
            bmp = std::make_unique<TIEBitmap>(w, h, deep ? ie48RGB : ie24RGB);
            if (hasAlpha || hd.hasTransColor) makeAlpha();
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = rows[y];
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                if (deep) {
                    TRGB48* dst = bmp->Row<TRGB48>(y);
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = src + static_cast<size_t>(x) * channels * 2;
                        dst[x].r = BE16(p);
                        dst[x].g = BE16(p + 2);
                        dst[x].b = BE16(p + 4);
                        // 16-bit alpha keeps only its high byte.
                        if (hasAlpha) a[x] = static_cast<uint8_t>(BE16(p + 6) >> 8);
                        else if (a)
                            a[x] = dst[x].r == hd.transColor.red && dst[x].g == hd.transColor.green &&
                                           dst[x].b == hd.transColor.blue ? 0 : 255;
                    }
                } else {
                    TRGB* dst = bmp->Row<TRGB>(y);
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = src + static_cast<size_t>(x) * channels;
                        dst[x].r = p[0];
                        dst[x].g = p[1];
                        dst[x].b = p[2];
                        if (hasAlpha) a[x] = p[3];
                        else if (a)
                            a[x] = p[0] == hd.transColor.red && p[1] == hd.transColor.green &&
                                           p[2] == hd.transColor.blue ? 0 : 255;
                    }
                }
            }
            break;
        }
        // Any other colour type is refused.
        default: Fail("unsupported PNG colour type");
    }
    // The alpha plane is handed to AttachAlphaIfTransparent even when it is null, that is, when
    // none was made.
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

// Picks a PNG colour type and depth from the pixel format and alpha, converting when the format
// has no direct PNG form. Rows are then either the bitmap's own or rebuilt one at a time, and the
// stream goes into a vector reserved up front.
std::vector<uint8_t> WritePNG(const TIEBitmap& bitmap) {
    if (bitmap.IsEmpty()) Fail("empty image");
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool withAlpha = detail::CarriesTransparency(bitmap);
    const TIEBitmap* alpha = withAlpha ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;

    TPngPlan plan;
    plan.width = w;
    plan.height = h;
    std::vector<png_bytep> rows;
    // libpng only reads these rows, so pointing it straight at the bitmap's scanlines avoids a
    // copy.
    auto useBitmapRows = [&](const TIEBitmap& b) {
        rows.resize(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(b.ScanLine(y));
    };
    // Rows rebuilt in PNG layout when the bitmap's own cannot be used, one at a time.
    auto useRowFill = [&](size_t rowBytes, std::function<void(int, uint8_t*)> fill) {
        plan.rowBytes = rowBytes;
        plan.fillRow = std::move(fill);
    };
    // Writes v as two big-endian bytes.
    auto put16 = [](uint8_t* p, unsigned v) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); };

    TIEPixelFormat f = bitmap.PixelFormat();
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap* src = &bitmap;
    // A palette image whose pixels of one index disagree about alpha cannot use tRNS: write RGBA.
    if (f == ie8p && withAlpha) {
        int seen[256];
        std::fill(std::begin(seen), std::end(seen), -1);
        bool consistent = true;
        for (int y = 0; y < h && consistent; ++y) {
            const uint8_t* idx = bitmap.ScanLine(y);
            const uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                // Records the first alpha seen for each index. For example, index 3 first seen at
                // alpha 0 and later at 255 breaks consistency and stops the scan.
                if (seen[idx[x]] < 0) seen[idx[x]] = a[x];
                else if (seen[idx[x]] != a[x]) { consistent = false; break; }
            }
        }
        if (consistent) {
            plan.transCount = 256;
            // Unused indices get 255. Trailing 255s are then trimmed: alphas 0, 255, 255, … give
            // transCount 1.
            for (int i = 0; i < 256; ++i) plan.transAlpha[i] = static_cast<uint8_t>(seen[i] < 0 ? 255 : seen[i]);
            while (plan.transCount > 0 && plan.transAlpha[plan.transCount - 1] == 255) --plan.transCount;
        } else {
            // Inconsistent alpha falls back to 24-bit colour, which is written as RGBA further on.
            f = ie24RGB;
        }
    }
    // 1-bit with alpha has no PNG form: grey and alpha, 8 bits each. Float grey keeps its depth
    // best as 16-bit grey.
    if (f == ie1g && withAlpha) f = ie8g;
    // Float grey is written as 16-bit grey; every format not listed next becomes 24-bit RGB.
    if (f == ie32f) f = ie16g;
    if (f != ie1g && f != ie8g && f != ie16g && f != ie8p && f != ie24RGB && f != ie48RGB) f = ie24RGB;
    // holder owns the converted copy until WritePNG returns, so src stays valid while rows and
    // fillRow use it.
    if (f != bitmap.PixelFormat()) src = &detail::InFormat(bitmap, f, holder);

    switch (f) {
        // ie1g rows are written as they are, with a set bit being white in both layouts.
        case ie1g:
            plan.bitDepth = 1;
            plan.colorType = PNG_COLOR_TYPE_GRAY;
            useBitmapRows(*src);
            break;
        case ie8g:
            plan.colorType = withAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
            if (!withAlpha) {
                useBitmapRows(*src);
            } else {
                // Interleaves grey and alpha, two bytes per pixel.
                useRowFill(static_cast<size_t>(w) * 2, [&](int y, uint8_t* d) {
                    const uint8_t* s = src->ScanLine(y);
                    const uint8_t* a = alpha->ScanLine(y);
                    for (int x = 0; x < w; ++x) { d[2 * x] = s[x]; d[2 * x + 1] = a[x]; }
                });
            }
            break;
        case ie16g: {
            plan.bitDepth = 16;
            plan.colorType = withAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
            const int step = withAlpha ? 4 : 2;
            // step is 4 bytes per pixel with alpha, 2 without. Alpha is widened by 257, so 255
            // becomes 65535 and 128 becomes 32896.
            useRowFill(static_cast<size_t>(w) * static_cast<size_t>(step), [&, step](int y, uint8_t* d) {
                const uint16_t* s = src->Row<uint16_t>(y);
                for (int x = 0; x < w; ++x) {
                    put16(d + x * step, s[x]);
                    if (withAlpha) put16(d + x * step + 2, alpha->ScanLine(y)[x] * 257u);
                }
            });
            break;
        }
        case ie8p:
            plan.colorType = PNG_COLOR_TYPE_PALETTE;
            plan.paletteCount = 256;
            // All 256 entries are written, whether or not every index is used.
            for (int i = 0; i < 256; ++i) {
                const TRGB c = src->GetPalette(i);
                plan.palette[i] = png_color{c.r, c.g, c.b};
            }
            useBitmapRows(*src);
            break;
        case ie48RGB: {
            plan.bitDepth = 16;
            plan.colorType = withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
            const int step = withAlpha ? 8 : 6;
            useRowFill(static_cast<size_t>(w) * static_cast<size_t>(step), [&, step](int y, uint8_t* d) {
                const TRGB48* s = src->Row<TRGB48>(y);
                for (int x = 0; x < w; ++x) {
                    uint8_t* p = d + x * step;
                    put16(p, s[x].r);
                    put16(p + 2, s[x].g);
                    put16(p + 4, s[x].b);
                    if (withAlpha) put16(p + 6, alpha->ScanLine(y)[x] * 257u);
                }
            });
            break;
        }
        // ie24RGB rows hold b, g, r, and bgr makes libpng swap them. The RGBA fill below also puts
        // b first for the same reason.
        default: // ie24RGB
            plan.bgr = true;
            if (!withAlpha) {
                plan.colorType = PNG_COLOR_TYPE_RGB;
                useBitmapRows(*src);
            } else {
                plan.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
                useRowFill(static_cast<size_t>(w) * 4, [&](int y, uint8_t* d) {
                    const TRGB* s = src->Row<TRGB>(y);
                    const uint8_t* a = alpha->ScanLine(y);
                    for (int x = 0; x < w; ++x) {
                        d[4 * x] = s[x].b;
                        d[4 * x + 1] = s[x].g;
                        d[4 * x + 2] = s[x].r;
                        d[4 * x + 3] = a[x];
                    }
                });
            }
            break;
    }
    // rows may be empty here; WriteImage reads it only when fillRow is unset.
    plan.rows = rows.data();

    // Zero bytes when the bitmap's rows are written directly.
    std::vector<uint8_t> rowBuffer(plan.rowBytes);
    std::vector<uint8_t> out;
    // Room for the whole stream at once (pages untouched until written): growing a vector of tens
    // of megabytes chunk by chunk copied it over and over.
    const size_t raw = ((plan.fillRow ? plan.rowBytes : static_cast<size_t>(src->RowLen())) + 1) * static_cast<size_t>(h);
    // Raw size plus 1/256 plus 64 KB, capped at 4 GiB. For example, 1000 x 1000 RGB gives raw =
    // 3001 * 1000 = 3,001,000, so about 3.08 MB is reserved.
    out.reserve(std::min(raw + raw / 256 + 65536, size_t(1) << 32));
    TPngWriter writer;
    writer.sink.out = &out;
    // On failure the writer's destructor frees libpng's state while Fail raises the stored
    // message.
    if (!WriteImage(writer, plan, rowBuffer.data())) FailWith(writer.state);
    return out;
}

} // namespace pictor::io
