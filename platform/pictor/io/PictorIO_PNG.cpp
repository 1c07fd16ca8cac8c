// PNG: read through libpng straight into the bitmap's rows, written by our own filters and zlib in
// pieces on several threads.
// libpng reports errors by longjmp to the setjmp of the step function that called it; those
// functions hold no C++ object with a destructor (everything they use lives in the caller), and
// the caller raises once a step returns false.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include <emmintrin.h>
#include <png.h>
#include <zlib.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;
using detail::TByteSink;

struct TPngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

struct TPngState {
    char message[256];
    detail::TWorkBudget* budget = nullptr; // checked after each row of each pass
    uint64_t rowPixels = 0;
    std::string refusal; // made before libpng runs: a longjmp would skip a temporary's destructor
};

void PngError(png_structp png, png_const_charp msg) {
    auto* st = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRowDone(png_structp png, png_uint_32, int) {
    auto* st = static_cast<TPngState*>(png_get_error_ptr(png));
    if (st->budget && st->budget->Over(st->rowPixels)) png_error(png, st->refusal.c_str());
}

void PngRead(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<TPngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated PNG data");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// What the header says, copied out of libpng's structures, and the rows libpng gives after the
// transforms ReadHeader asked for.
struct TPngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    size_t fileRowBytes = 0; // a row as stored (after its filter byte)
    size_t rowBytes = 0;     // a row as libpng gives it
    png_color palette[256]{};
    int paletteCount = 0;
    uint8_t transAlpha[256]{};
    int transCount = 0;
    bool hasTransColor = false;
    png_color_16 transColor{};
};

struct TPngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    TPngState state{};
    TPngSource source{};
    TPngReader() = default;
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;
    ~TPngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// 16-bit samples are kept in host order (libpng swaps them on a little-endian host); the byte of
// a 16-bit sample that holds its high half.
constexpr bool SwapSixteen = std::endian::native == std::endian::little;
constexpr size_t HighByte = SwapSixteen ? 1 : 0;

bool ReadHeader(TPngReader& r, TPngHeader& hd) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.state, PngError, PngWarning);
    if (!r.png) {
        std::snprintf(r.state.message, sizeof r.state.message, "not enough memory");
        return false;
    }
    if (setjmp(png_jmpbuf(r.png))) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) png_error(r.png, "not enough memory");
    png_set_read_fn(r.png, &r.source, PngRead);
    // Our own size checks apply; libpng's default limit of a million pixels a side would refuse
    // legitimate panoramas.
    png_set_user_limits(r.png, 0x7fffffffu, 0x7fffffffu);
    // The reader uses no ancillary chunk but tRNS: libpng skips every other one unread (its CRC
    // aside). Kept, each text chunk (zTXt, compressed iTXt) and the profile (iCCP) were inflated
    // before any budget: 999 zTXt chunks inflating to the file's size had cost 10 s in a 1.5 MB
    // file of a 1 x 1 picture. Nothing is inflated from a chunk larger than the file either.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(r.png, static_cast<png_alloc_size_t>(r.source.size) + 65536);
    png_set_chunk_cache_max(r.png, 1000);
    png_read_info(r.png, r.info);
    png_get_IHDR(r.png, r.info, &hd.width, &hd.height, &hd.bitDepth, &hd.colorType, &hd.interlace, nullptr,
                 nullptr);
    if (hd.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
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
        if (hd.colorType == PNG_COLOR_TYPE_PALETTE && alpha) {
            hd.transCount = n > 256 ? 256 : n;
            std::memcpy(hd.transAlpha, alpha, static_cast<size_t>(hd.transCount));
        } else if (color) {
            hd.hasTransColor = true;
            hd.transColor = *color;
        }
    }
    hd.fileRowBytes = png_get_rowbytes(r.png, r.info);
    // The rows come out in the layout the bitmap keeps: b, g, r for 8-bit colour, 16-bit samples
    // in host order, 2- and 4-bit grey scaled to 8 bits, palette indices one a byte. 1-bit grey
    // stays packed (ie1g); alpha stays beside the colour, split off row by row.
    if (hd.bitDepth == 16 && SwapSixteen) png_set_swap(r.png);
    switch (hd.colorType) {
        case PNG_COLOR_TYPE_GRAY:
            if (hd.bitDepth == 2 || hd.bitDepth == 4) png_set_expand_gray_1_2_4_to_8(r.png);
            break;
        case PNG_COLOR_TYPE_PALETTE:
            if (hd.bitDepth < 8) png_set_packing(r.png);
            break;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            if (hd.bitDepth == 8) png_set_bgr(r.png);
            break;
        default: break;
    }
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    hd.rowBytes = png_get_rowbytes(r.png, r.info);
    return true;
}

// Every row of every pass into `rows`: an interlaced image's rows are filled pass by pass, each
// pixel written in its own pass, so every pixel is written once the last pass is done.
bool ReadImage(TPngReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    png_read_end(r.png, nullptr);
    return true;
}

// Rows that carry alpha beside the colour: the colour goes to the bitmap, the alpha (the high byte
// of a 16-bit one) to its own plane.
struct TAlphaSplit {
    TIEBitmap* colour = nullptr;
    TIEBitmap* alpha = nullptr;
    int width = 0;
    int channels = 0; // 2: grey + alpha, 4: colour + alpha
    bool sixteen = false;
};

void SplitRow(const TAlphaSplit& s, const uint8_t* src, int y) {
    uint8_t* dst = s.colour->ScanLine(y);
    uint8_t* a = s.alpha->ScanLine(y);
    const int w = s.width;
    if (!s.sixteen) {
        if (s.channels == 2) {
            for (int x = 0; x < w; ++x) {
                dst[x] = src[2 * x];
                a[x] = src[2 * x + 1];
            }
        } else {
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
                a[x] = src[4 * x + 3];
            }
        }
    } else {
        const size_t colourBytes = 2 * static_cast<size_t>(s.channels - 1), step = colourBytes + 2;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = src + step * static_cast<size_t>(x);
            std::memcpy(dst + colourBytes * static_cast<size_t>(x), p, colourBytes);
            a[x] = p[colourBytes + HighByte];
        }
    }
}

// A plain image with alpha, row by row through one row buffer.
bool ReadRowsSplit(TPngReader& r, const TAlphaSplit& split, png_bytep row) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    for (int y = 0; y < split.colour->Height(); ++y) {
        png_read_row(r.png, row, nullptr);
        SplitRow(split, row, y);
    }
    png_read_end(r.png, nullptr);
    return true;
}

[[noreturn]] void FailWith(const TPngState& st) {
    Fail(st.message[0] ? std::string(st.message) : std::string("invalid PNG data"));
}

// What to write: rows already in PNG layout, but for bgr (blue before red in each 3- or 4-byte
// pixel of 8-bit colour, swapped on the way out).
struct TPngPlan {
    int width = 0, height = 0, bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB;
    bool bgr = false;
    png_color palette[256]{};
    int paletteCount = 0;
    uint8_t transAlpha[256]{};
    int transCount = 0;
    png_bytep* rows = nullptr; // the bitmap's own rows, or
    std::function<void(int, uint8_t*)> fillRow; // one row at a time into a buffer of PngRowBytes()
    int level = IEDefaultPNGCompression;         // zlib 0..9

    int Channels() const {
        switch (colorType) {
            case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
            case PNG_COLOR_TYPE_RGB: return 3;
            case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
            default: return 1;
        }
    }
    // Bytes of a row in the file (without its filter byte), and of a pixel for the filters (at least 1).
    size_t PngRowBytes() const { return (static_cast<size_t>(width) * Channels() * bitDepth + 7) / 8; }
    size_t FilterStep() const { return std::max<size_t>(1, static_cast<size_t>(Channels()) * bitDepth / 8); }
    // Palette and sub-byte images go unfiltered, as PNG writers commonly do: their bytes are not
    // magnitudes. Everything else takes the cheapest of the five filters row by row.
    bool Adaptive() const { return colorType != PNG_COLOR_TYPE_PALETTE && bitDepth >= 8; }
};

// Rows are deflated in pieces of about this many bytes, each on its own (on every processor for a
// large image). A piece ends on a sync flush, which leaves the stream byte-aligned with no final
// block, so the pieces follow each other as one deflate stream; the pieces' Adler-32 sums combine
// into the stream's. The cut depends on the rows only, so the file is the same on any number of
// threads. Each piece starts without the previous one's window: a few bytes more per piece.
constexpr size_t PngPieceBytes = size_t(2) << 20;

enum : uint8_t { FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth, FilterCount };

inline int PaethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The filter choice's measure: the sum of the filtered bytes taken as signed values, by size.
inline uint64_t FilteredCost(const uint8_t* f, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i));
        // min(v, 256 - v) is the size of v as a signed byte (128 stays 128).
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    for (; i < n; ++i) sum += f[i] < 128 ? f[i] : 256 - f[i];
    return sum;
}

// 16-bit |x| (SSE2 has no abs of its own).
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The Paeth predictor of eight 16-bit lanes: |p - a| = |b - c|, |p - b| = |a - c|,
// |p - c| = |a + b - 2c|; a on ties with either, then b.
inline __m128i Paeth16(__m128i a, __m128i b, __m128i c) {
    const __m128i pa = Abs16(_mm_sub_epi16(b, c));
    const __m128i pb = Abs16(_mm_sub_epi16(a, c));
    const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(takeC, b), _mm_and_si128(takeC, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}

// Row `row` under `prev` (zeros above the first row) in all five filters, into candidates
// [type * (n + 1)], each starting with its type byte; returns the one of least cost (the first of
// equal costs). Every filter of a byte reads only the unfiltered bytes to its left and above, so
// sixteen bytes go at a time.
const uint8_t* FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, bool adaptive,
                         uint8_t* candidates) {
    uint8_t* none = candidates;
    none[0] = FilterNone;
    std::memcpy(none + 1, row, n);
    if (!adaptive) return none;
    uint8_t* sub = candidates + (n + 1) * FilterSub;
    uint8_t* up = candidates + (n + 1) * FilterUp;
    uint8_t* avg = candidates + (n + 1) * FilterAverage;
    uint8_t* paeth = candidates + (n + 1) * FilterPaeth;
    sub[0] = FilterSub;
    up[0] = FilterUp;
    avg[0] = FilterAverage;
    paeth[0] = FilterPaeth;
    const size_t head = std::min(bpp, n);
    for (size_t i = 0; i < head; ++i) {
        sub[i + 1] = row[i];
        up[i + 1] = static_cast<uint8_t>(row[i] - prev[i]);
        avg[i + 1] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
        paeth[i + 1] = static_cast<uint8_t>(row[i] - prev[i]); // the predictor of (0, up, 0) is up
    }
    size_t i = head;
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
        const __m128i x = load(row + i), a = load(row + i - bpp), b = load(prev + i), c = load(prev + i - bpp);
        store(sub + i + 1, _mm_sub_epi8(x, a));
        store(up + i + 1, _mm_sub_epi8(x, b));
        // The rounded-up average less the carry of an odd sum is the floor.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        store(avg + i + 1, _mm_sub_epi8(x, mean));
        const __m128i lo = Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        store(paeth + i + 1, _mm_sub_epi8(x, _mm_packus_epi16(lo, hi)));
    }
    for (; i < n; ++i) {
        sub[i + 1] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        up[i + 1] = static_cast<uint8_t>(row[i] - prev[i]);
        avg[i + 1] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        paeth[i + 1] = static_cast<uint8_t>(row[i] - PaethPredictor(row[i - bpp], prev[i], prev[i - bpp]));
    }
    const uint8_t* best = none;
    uint64_t bestCost = FilteredCost(none + 1, n);
    for (int t = FilterSub; t < FilterCount; ++t) {
        const uint8_t* c = candidates + (n + 1) * static_cast<size_t>(t);
        const uint64_t cost = FilteredCost(c + 1, n);
        if (cost < bestCost) {
            bestCost = cost;
            best = c;
        }
    }
    return best;
}

// One piece of the image data: rows y0 .. y1 - 1, deflated into [offset, offset + bound) of the
// staging block.
struct TPngPiece {
    int y0 = 0, y1 = 0;
    size_t offset = 0, bound = 0, size = 0, rawBytes = 0;
    uLong adler = 0, crc = 0; // of the filtered rows; of the deflated bytes
};

// Row y in PNG layout: the bitmap's own row, or built into `buffer`.
const uint8_t* PngRow(const TPngPlan& plan, int y, uint8_t* buffer, size_t n) {
    const uint8_t* row = plan.rows ? plan.rows[y] : buffer;
    if (plan.fillRow) plan.fillRow(y, buffer);
    if (!plan.bgr) return row;
    const size_t step = static_cast<size_t>(plan.Channels());
    if (row != buffer) std::memcpy(buffer, row, n);
    for (size_t i = 0; i + 2 < n; i += step) std::swap(buffer[i], buffer[i + 2]);
    return buffer;
}

void DeflatePiece(const TPngPlan& plan, TPngPiece& piece, uint8_t* out, bool last) {
    const size_t n = plan.PngRowBytes(), bpp = plan.FilterStep();
    const bool adaptive = plan.Adaptive();
    std::vector<uint8_t> rowBuffers(2 * n), candidates((n + 1) * (adaptive ? FilterCount : 1));
    uint8_t* curBuffer = rowBuffers.data();
    uint8_t* prevBuffer = rowBuffers.data() + n;
    std::vector<uint8_t> zeros;
    const uint8_t* prev;
    if (piece.y0 > 0) {
        prev = PngRow(plan, piece.y0 - 1, prevBuffer, n);
    } else {
        zeros.assign(n, 0);
        prev = zeros.data();
    }
    z_stream zs{};
    if (deflateInit2(&zs, plan.level, Z_DEFLATED, -15, 8, adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        detail::FailShortOfMemory();
    struct End {
        z_stream& zs;
        ~End() { deflateEnd(&zs); }
    } end{zs};
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(piece.bound);
    uLong adler = adler32(0, Z_NULL, 0);
    for (int y = piece.y0; y < piece.y1; ++y) {
        const uint8_t* row = PngRow(plan, y, curBuffer, n);
        const uint8_t* filtered = FilterRow(row, prev, n, bpp, adaptive, candidates.data());
        adler = adler32(adler, filtered, static_cast<uInt>(n + 1));
        zs.next_in = const_cast<Bytef*>(filtered);
        zs.avail_in = static_cast<uInt>(n + 1);
        if (deflate(&zs, Z_NO_FLUSH) != Z_OK || zs.avail_in != 0) Fail("PNG compression failed");
        // The row just written is the next one's prior row; a built row keeps its buffer.
        if (row == curBuffer) std::swap(curBuffer, prevBuffer);
        prev = row;
    }
    const int done = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (done != (last ? Z_STREAM_END : Z_OK) || zs.avail_out == 0) Fail("PNG compression failed");
    piece.size = piece.bound - zs.avail_out;
    piece.adler = adler;
    piece.crc = crc32(0, out, static_cast<uInt>(piece.size));
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// A chunk of `type` holding head, then body (its CRC-32 given, or 0 to compute), then tail.
void PutChunk(TByteSink& out, const char* type, const std::vector<uint8_t>& head, const uint8_t* body,
              size_t bodySize, uLong bodyCrc, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> front;
    PutBE32(front, static_cast<uint32_t>(head.size() + bodySize + tail.size()));
    const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
    front.insert(front.end(), t, t + 4);
    // (crc32 of a null pointer gives the initial value, not the sum so far: empty parts are skipped.)
    uLong crc = crc32(0, t, 4);
    if (!head.empty()) crc = crc32(crc, head.data(), static_cast<uInt>(head.size()));
    front.insert(front.end(), head.begin(), head.end());
    out.Append(front.data(), front.size());
    if (bodySize) {
        crc = crc32_combine(crc, bodyCrc, static_cast<z_off_t>(bodySize));
        out.Append(body, bodySize);
    }
    std::vector<uint8_t> back = tail;
    if (!tail.empty()) crc = crc32(crc, tail.data(), static_cast<uInt>(tail.size()));
    PutBE32(back, static_cast<uint32_t>(crc));
    out.Append(back.data(), back.size());
}

void PutChunk(TByteSink& out, const char* type, const std::vector<uint8_t>& data) {
    PutChunk(out, type, data, nullptr, 0, 0, {});
}

// The plan's rows as one PNG into out. Without load every piece is deflated at once (on every
// processor); with it the pieces go `batch` at a time, load(first, last) called before each batch
// with the rows it reads (its own and the row before), so that only a band of rows need exist at
// a time. The pieces and their chunks are the same either way: so are the bytes.
void WriteImage(const TPngPlan& plan, TByteSink& out, const std::function<void(int, int)>& load = {}, int batch = 0) {
    const size_t n = plan.PngRowBytes();
    const int h = plan.height;
    const int rowsPerPiece = static_cast<int>(std::clamp<size_t>(PngPieceBytes / (n + 1), 1, static_cast<size_t>(h)));
    std::vector<TPngPiece> pieces;
    for (int y = 0; y < h; y += rowsPerPiece) {
        TPngPiece p;
        p.y0 = y;
        p.y1 = std::min(h, y + rowsPerPiece);
        p.rawBytes = (n + 1) * static_cast<size_t>(p.y1 - p.y0);
        // deflateBound for the raw stream, with room for the closing flush.
        p.bound = p.rawBytes + p.rawBytes / 1000 + (p.rawBytes >> 7) + 64;
        pieces.push_back(p);
    }
    const int count = static_cast<int>(pieces.size());
    if (!load || batch <= 0) batch = count;

    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // The zlib header (32 K window, deflate, the level's flags, check bits).
    const unsigned flags = plan.level <= 1 ? 0 : plan.level <= 5 ? 1 : plan.level == 6 ? 2 : 3;
    unsigned header = 0x78u << 8 | flags << 6;
    header += 31 - header % 31;
    uLong adler = adler32(0, Z_NULL, 0);
    for (int first = 0; first < count; first += batch) {
        const int last = std::min(count, first + batch);
        if (load) load(std::max(0, pieces[static_cast<size_t>(first)].y0 - 1), pieces[static_cast<size_t>(last - 1)].y1);
        size_t staged = 0;
        for (int i = first; i < last; ++i) {
            pieces[static_cast<size_t>(i)].offset = staged;
            staged += pieces[static_cast<size_t>(i)].bound;
        }
        TIEPixelBlock staging = IETakeBlock(staged, TIEBlockFill::Overwrite);
        if (!staging) detail::FailShortOfMemory();
        IEParallelFor(last - first, IEWorkersFor(last - first, int64_t(plan.width) * (pieces[static_cast<size_t>(last - 1)].y1 - pieces[static_cast<size_t>(first)].y0)), [&](int k) {
            TPngPiece& p = pieces[static_cast<size_t>(first + k)];
            DeflatePiece(plan, p, staging.get() + p.offset, first + k + 1 == count);
        });
        if (first == 0) {
            if (last == count) {
                size_t total = 8 + 25 + 3 * 256 + 12 + 256 + 12 + 12 + 6;
                for (const TPngPiece& p : pieces) total += p.size + 12;
                out.Reserve(total);
            }
            out.Append(signature, 8);
            std::vector<uint8_t> ihdr;
            PutBE32(ihdr, static_cast<uint32_t>(plan.width));
            PutBE32(ihdr, static_cast<uint32_t>(plan.height));
            ihdr.insert(ihdr.end(), {uint8_t(plan.bitDepth), uint8_t(plan.colorType), 0, 0, 0});
            PutChunk(out, "IHDR", ihdr);
            if (plan.colorType == PNG_COLOR_TYPE_PALETTE) {
                std::vector<uint8_t> plte;
                for (int i = 0; i < plan.paletteCount; ++i)
                    plte.insert(plte.end(), {plan.palette[i].red, plan.palette[i].green, plan.palette[i].blue});
                PutChunk(out, "PLTE", plte);
                if (plan.transCount > 0)
                    PutChunk(out, "tRNS", std::vector<uint8_t>(plan.transAlpha, plan.transAlpha + plan.transCount));
            }
        }
        for (int i = first; i < last; ++i) {
            const TPngPiece& p = pieces[static_cast<size_t>(i)];
            adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.rawBytes));
            std::vector<uint8_t> head, tail;
            if (i == 0) head = {uint8_t(header >> 8), uint8_t(header)};
            if (i + 1 == count) PutBE32(tail, static_cast<uint32_t>(adler));
            PutChunk(out, "IDAT", head, staging.get() + p.offset, p.size, p.crc, tail);
        }
    }
    PutChunk(out, "IEND", {});
}

} // namespace

std::unique_ptr<TIEBitmap> ReadPNG(const uint8_t* data, size_t size) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) Fail("not a PNG file");
    // libpng takes a chunk's declared length on trust and allocates it before reading (its
    // chunk limit only warns): every chunk must fit in the file first.
    for (size_t pos = 8; pos + 8 <= size;) {
        const uint64_t length = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length > size - pos - 8 || size - pos - 8 - length < 4) Fail("truncated PNG data");
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
        pos += 12 + static_cast<size_t>(length);
    }
    TPngReader r;
    r.source = {data, size, 0};
    TPngHeader hd;
    if (!ReadHeader(r, hd)) FailWith(r.state);

    const int w = static_cast<int>(hd.width), h = static_cast<int>(hd.height);
    detail::CheckImageSize(hd.width, hd.height, "PNG");
    const uint64_t rawBytes = static_cast<uint64_t>(hd.fileRowBytes + 1) * hd.height;
    if (rawBytes / detail::MaxDeflateRatio > size) Fail("truncated PNG data");

    const int depth = hd.bitDepth;
    const bool deep = depth == 16;
    TIEPixelFormat format;
    int channels = 1; // of libpng's rows
    switch (hd.colorType) {
        case PNG_COLOR_TYPE_GRAY: format = depth == 1 ? ie1g : deep ? ie16g : ie8g; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: format = deep ? ie16g : ie8g; channels = 2; break;
        case PNG_COLOR_TYPE_PALETTE: format = ie8p; break;
        case PNG_COLOR_TYPE_RGB: format = deep ? ie48RGB : ie24RGB; channels = 3; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: format = deep ? ie48RGB : ie24RGB; channels = 4; break;
        default: Fail("unsupported PNG colour type");
    }
    const bool split = channels == 2 || channels == 4;
    // libpng's rows must be what the bitmap's rows (or the split) take, or it would write past them.
    const size_t sampleBits = format == ie1g ? 1 : deep ? 16 : 8;
    if (hd.rowBytes != (static_cast<size_t>(w) * channels * sampleBits + 7) / 8) Fail("unsupported PNG layout");

    // What the read holds: the bitmap and its alpha as built, the row pointers handed to libpng,
    // the whole image in libpng's layout for an interlaced one with alpha (one row without
    // interlacing), and libpng's own current and previous rows.
    const bool withAlpha = split || hd.hasTransColor || (hd.colorType == PNG_COLOR_TYPE_PALETTE && hd.transCount > 0);
    const bool interlaced = hd.interlace != PNG_INTERLACE_NONE;
    const uint64_t rowBytes = hd.rowBytes, height = hd.height;
    uint64_t held = detail::BitmapBytes(w, h, format) + (withAlpha ? detail::BitmapBytes(w, h, ie8g) : 0) +
                    2 * (rowBytes + 1);
    if (!split || interlaced) held += height * sizeof(png_bytep);
    if (split) held += interlaced ? rowBytes * height : rowBytes;
    detail::CheckImageMemory(w, h, held, "PNG");
    detail::TWorkBudget budget("PNG", int64_t(w) * h);
    r.state.budget = &budget;
    r.state.rowPixels = uint64_t(w);
    r.state.refusal = budget.Refusal();
    png_set_read_status_fn(r.png, PngRowDone);

    // The decoder writes every pixel, so the rows come from the pool uncleared; 1-bit rows are
    // cleared, as an interlaced image's passes leave the bits past the last pixel alone.
    auto bmp = std::make_unique<TIEBitmap>();
    if (format == ie1g) bmp->Allocate(w, h, format);
    else bmp->AllocateForOverwrite(w, h, format);
    std::unique_ptr<TIEBitmap> alpha;
    if (withAlpha) {
        alpha = std::make_unique<TIEBitmap>();
        alpha->AllocateForOverwrite(w, h, ie8g);
    }
    const TAlphaSplit splitter{bmp.get(), alpha.get(), w, channels, deep};
    std::vector<png_bytep> rows;
    if (!split) {
        rows.resize(hd.height);
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = bmp->ScanLine(y);
        if (!ReadImage(r, rows.data())) FailWith(r.state);
    } else if (!interlaced) {
        std::vector<uint8_t> row(hd.rowBytes);
        if (!ReadRowsSplit(r, splitter, row.data())) FailWith(r.state);
    } else {
        // Adam7 fills every row in several passes: the whole image is held in libpng's layout.
        TIEPixelBlock image = IETakeBlock(hd.rowBytes * hd.height, TIEBlockFill::Overwrite);
        if (!image) detail::FailShortOfMemory();
        rows.resize(hd.height);
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = image.get() + static_cast<size_t>(y) * hd.rowBytes;
        if (!ReadImage(r, rows.data())) FailWith(r.state);
        for (int y = 0; y < h; ++y) SplitRow(splitter, rows[static_cast<size_t>(y)], y);
    }

    if (hd.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < hd.paletteCount; ++i)
            bmp->SetPalette(i, CreateRGB(hd.palette[i].red, hd.palette[i].green, hd.palette[i].blue));
        if (alpha) {
            uint8_t indexAlpha[256];
            std::memset(indexAlpha, 255, sizeof indexAlpha);
            std::memcpy(indexAlpha, hd.transAlpha, static_cast<size_t>(hd.transCount));
            for (int y = 0; y < h; ++y) {
                const uint8_t* idx = bmp->ScanLine(y);
                uint8_t* a = alpha->ScanLine(y);
                for (int x = 0; x < w; ++x) a[x] = indexAlpha[idx[x]];
            }
        }
    } else if (hd.hasTransColor && !split) {
        // The key colour is transparent, compared in the file's own sample values (2- and 4-bit
        // grey scaled as its pixels are).
        const png_color_16& key = hd.transColor;
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = bmp->ScanLine(y);
            uint8_t* a = alpha->ScanLine(y);
            if (format == ie1g) {
                const unsigned k = key.gray & 1u;
                for (int x = 0; x < w; ++x) a[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1u) == k ? 0 : 255;
            } else if (format == ie8g) {
                const unsigned maxv = (1u << depth) - 1u, k = (key.gray & maxv) * 255u / maxv;
                for (int x = 0; x < w; ++x) a[x] = src[x] == k ? 0 : 255;
            } else if (format == ie16g) {
                const uint16_t* g = bmp->Row<uint16_t>(y);
                for (int x = 0; x < w; ++x) a[x] = g[x] == key.gray ? 0 : 255;
            } else if (format == ie24RGB) {
                const TRGB* p = bmp->Row<TRGB>(y);
                for (int x = 0; x < w; ++x)
                    a[x] = p[x].r == key.red && p[x].g == key.green && p[x].b == key.blue ? 0 : 255;
            } else {
                const TRGB48* p = bmp->Row<TRGB48>(y);
                for (int x = 0; x < w; ++x)
                    a[x] = p[x].r == key.red && p[x].g == key.green && p[x].b == key.blue ? 0 : 255;
            }
        }
    }
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

std::vector<uint8_t> WritePNG(const TIEBitmap& bitmap, int compressionLevel) {
    if (bitmap.IsEmpty()) Fail("empty image");
    const int w = bitmap.Width(), h = bitmap.Height();
    const bool withAlpha = detail::CarriesTransparency(bitmap);
    const TIEBitmap* alpha = withAlpha ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;

    TPngPlan plan;
    plan.level = std::clamp(compressionLevel, 0, 9);
    plan.width = w;
    plan.height = h;
    std::vector<png_bytep> rows;
    auto useBitmapRows = [&](const TIEBitmap& b) {
        rows.resize(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(b.ScanLine(y));
    };
    // Rows rebuilt in PNG layout when the bitmap's own cannot be used, one at a time.
    auto useRowFill = [&](std::function<void(int, uint8_t*)> fill) { plan.fillRow = std::move(fill); };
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
                if (seen[idx[x]] < 0) seen[idx[x]] = a[x];
                else if (seen[idx[x]] != a[x]) { consistent = false; break; }
            }
        }
        if (consistent) {
            plan.transCount = 256;
            for (int i = 0; i < 256; ++i) plan.transAlpha[i] = static_cast<uint8_t>(seen[i] < 0 ? 255 : seen[i]);
            while (plan.transCount > 0 && plan.transAlpha[plan.transCount - 1] == 255) --plan.transCount;
        } else {
            f = ie24RGB;
        }
    }
    // 1-bit with alpha has no PNG form: grey and alpha, 8 bits each. Float grey keeps its depth
    // best as 16-bit grey.
    if (f == ie1g && withAlpha) f = ie8g;
    if (f == ie32f) f = ie16g;
    if (f != ie1g && f != ie8g && f != ie16g && f != ie8p && f != ie24RGB && f != ie48RGB) f = ie24RGB;
    if (f != bitmap.PixelFormat()) src = &detail::InFormat(bitmap, f, holder);

    switch (f) {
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
                useRowFill([&](int y, uint8_t* d) {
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
            useRowFill([&, step](int y, uint8_t* d) {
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
            useRowFill([&, step](int y, uint8_t* d) {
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
        default: // ie24RGB
            plan.bgr = true;
            if (!withAlpha) {
                plan.colorType = PNG_COLOR_TYPE_RGB;
                useBitmapRows(*src);
            } else {
                plan.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
                useRowFill([&](int y, uint8_t* d) {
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
    plan.rows = plan.fillRow ? nullptr : rows.data();
    std::vector<uint8_t> out;
    detail::TVectorSink sink(out);
    WriteImage(plan, sink);
    return out;
}

namespace detail {

void WritePNGBands(TBandSource& source, bool withAlpha, int compressionLevel, TByteSink& sink) {
    const int w = source.Width();
    TPngPlan plan;
    plan.level = std::clamp(compressionLevel, 0, 9);
    plan.width = w;
    plan.height = source.Height();
    plan.bgr = true;
    plan.colorType = withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    // The rows of the band loaded, in PNG layout (blue and red swapped by PngRow), as WritePNG
    // builds them from a bitmap.
    const TIEBitmap* band = nullptr;
    int bandFirst = 0;
    plan.fillRow = [&](int y, uint8_t* d) {
        const TRGB* s = band->Row<TRGB>(y - bandFirst);
        if (!withAlpha) {
            std::memcpy(d, s, static_cast<size_t>(w) * 3);
            return;
        }
        const uint8_t* a = const_cast<TIEBitmap*>(band)->AlphaChannel()->ScanLine(y - bandFirst);
        for (int x = 0; x < w; ++x) {
            d[4 * x] = s[x].b;
            d[4 * x + 1] = s[x].g;
            d[4 * x + 2] = s[x].r;
            d[4 * x + 3] = a[x];
        }
    };
    const size_t n = plan.PngRowBytes();
    const int rowsPerPiece = static_cast<int>(std::clamp<size_t>(PngPieceBytes / (n + 1), 1, static_cast<size_t>(plan.height)));
    const int batch = std::max(1, (source.BandRows() - 1) / rowsPerPiece);
    WriteImage(plan, sink, [&](int first, int last) {
        band = &source.Band(first, last - first);
        bandFirst = first;
    }, batch);
}

} // namespace detail

} // namespace pictor::io
