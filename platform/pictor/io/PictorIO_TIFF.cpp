// TIFF through libtiff, opened over memory buffers (TIFFClientOpenExt). libtiff's messages go to
// per-file handlers that keep the first error for our exception; a process-wide fallback catches
// the few messages that reach the global handlers, so nothing is printed to stderr.
#include <bit>
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <tiffio.h>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Budget.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

constexpr uint64_t MaxExpansion = 4096;
constexpr uint64_t ExpansionSlack = uint64_t(64) << 20;

thread_local std::string tGlobalTiffError;

void GlobalError(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (tGlobalTiffError.empty()) tGlobalTiffError = std::string(module ? module : "") + ": " + text;
}
void GlobalWarning(const char*, const char*, va_list) {}

void InstallGlobalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(GlobalError);
        TIFFSetWarningHandler(GlobalWarning);
    });
}

// One open TIFF in memory: read from data/size, or write into out.
struct TMemTiff {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    detail::TByteSink* out = nullptr; // written to (a file's or memory's bytes)
    std::string error;
    bool dataEndedEarly = false; // a JPEG strip or tile ran out before its picture was whole
};

int FileError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TMemTiff*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (m->error.empty()) m->error = std::string(module ? module : "") + ": " + text;
    return 1;
}
// libjpeg runs out of a strip's data with a warning only, and fills the rest of the picture with
// grey: for us such a strip is truncated.
int FileWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (std::strstr(text, "Premature end of JPEG")) static_cast<TMemTiff*>(user)->dataEndedEarly = true;
    return 1;
}

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TMemTiff*>(h);
    if (n <= 0 || m->pos >= m->size) return 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TMemTiff*>(h);
    if (!m->out || n < 0) return -1;
    try {
        m->out->WriteAt(m->pos, static_cast<const uint8_t*>(buf), static_cast<size_t>(n));
        m->pos += static_cast<uint64_t>(n);
        return n;
    } catch (const std::exception& e) {
        // libtiff's own message names only the strip: the file's reason goes first.
        if (m->error.empty()) m->error = e.what();
        return -1;
    } catch (...) {
        return -1;
    }
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TMemTiff*>(h);
    const uint64_t size = m->out ? m->out->Size() : m->size;
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? size : 0;
    m->pos = base + off;
    return m->pos;
}

int MemClose(thandle_t) { return 0; }

toff_t MemSize(thandle_t h) {
    auto* m = static_cast<TMemTiff*>(h);
    return m->out ? m->out->Size() : m->size;
}

int MemMap(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<TMemTiff*>(h);
    if (m->out) return 0;
    *base = const_cast<uint8_t*>(m->data);
    *size = m->size;
    return 1;
}

void MemUnmap(thandle_t, void*, toff_t) {}

// maxAlloc (when not 0) caps every single allocation libtiff makes for the file.
TIFF* OpenMem(TMemTiff& m, const char* mode, uint64_t maxAlloc = 0) {
    InstallGlobalHandlers();
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) detail::FailShortOfMemory();
    if (maxAlloc) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(maxAlloc));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, FileError, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, FileWarning, &m);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                  MemUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

struct TTiffCloser {
    TIFF* tif;
    ~TTiffCloser() {
        if (tif) TIFFClose(tif);
    }
};

[[noreturn]] void FailTiff(const TMemTiff& m, const char* what) {
    std::string detail = m.error.empty() ? tGlobalTiffError : m.error;
    tGlobalTiffError.clear();
    Fail(detail.empty() ? std::string(what) : std::string(what) + " (" + detail + ")");
}

// The tags that decide how a page is read.
struct TTiffPage {
    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    int colorChannels = 1;
    int alphaIndex = -1;     // sample index of the alpha, -1 without
    bool associated = false; // alpha premultiplied into the colour
    bool tiled = false;
    uint16_t orientation = ORIENTATION_TOPLEFT; // 1..8
};

TTiffPage ReadPage(TIFF* tif, const TMemTiff& m) {
    TTiffPage p;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height))
        FailTiff(m, "invalid TIFF data");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &p.inkSet);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (extraCount > p.spp) extraCount = 0;
    p.colorChannels = p.spp - extraCount;
    if (extraCount > 0 && extra && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        p.alphaIndex = p.colorChannels;
        p.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    p.tiled = TIFFIsTiled(tif) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
    if (p.orientation < 1 || p.orientation > 8) p.orientation = ORIENTATION_TOPLEFT;
    return p;
}

// Tiles may overhang the image, but a tile larger than both the image (to the next multiple of
// 16, as tiles are) and the usual tile sizes, or than the data could fill, is refused before
// a tile buffer is made.
void CheckTiles(TIFF* tif, const TMemTiff& m, const TTiffPage& p, uint64_t mostThatFits) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const auto fits = [](uint32_t tile, uint32_t side) {
        return tile > 0 && tile <= std::max<uint64_t>((uint64_t(side) + 15) / 16 * 16, 1024);
    };
    if (!fits(tw, p.width) || !fits(th, p.height)) FailTiff(m, "invalid TIFF tile size");
    const uint64_t tileBytes = (uint64_t(tw) * p.spp * p.bps + 7) / 8 * th;
    if (tileBytes > mostThatFits) FailTiff(m, "invalid TIFF tile size");
}

// Floating-point samples read natively: half, single and double precision (half and double are
// turned into single precision once read).
bool FloatBits(uint16_t bps) { return bps == 16 || bps == 32 || bps == 64; }

// True when the page is one of the layouts read natively (else TIFFReadRGBAImage does it).
bool ReadNatively(const TTiffPage& p) {
    const bool uintSamples = p.sampleFormat == SAMPLEFORMAT_UINT;
    if (p.planar == PLANARCONFIG_SEPARATE && p.bps < 8) return false;
    if (p.bps < 8 && p.spp != 1) return false;
    switch (p.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            if (p.colorChannels != 1) return false;
            if (p.sampleFormat == SAMPLEFORMAT_IEEEFP) return FloatBits(p.bps);
            return uintSamples && (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8 || p.bps == 16);
        case PHOTOMETRIC_PALETTE:
            return uintSamples && p.colorChannels == 1 && (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8);
        case PHOTOMETRIC_RGB:
            if (p.colorChannels != 3) return false;
            if (p.sampleFormat == SAMPLEFORMAT_IEEEFP) return FloatBits(p.bps);
            return uintSamples && (p.bps == 8 || p.bps == 16);
        case PHOTOMETRIC_SEPARATED:
            return uintSamples && p.inkSet == INKSET_CMYK && p.colorChannels == 4 && (p.bps == 8 || p.bps == 16);
        case PHOTOMETRIC_CIELAB:
            if (p.colorChannels != 3) return false;
            if (p.sampleFormat == SAMPLEFORMAT_IEEEFP) return FloatBits(p.bps);
            return uintSamples && p.bps == 8;
        default:
            return false;
    }
}

// Copies one plane's samples (sampleBytes each) into every spp-th sample of the interleaved rows.
void Scatter(const uint8_t* plane, size_t planeRowBytes, uint8_t* dst, size_t rowBytes, int rows, uint32_t width,
             int x0, int count, int sample, int spp, int sampleBytes) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = plane + planeRowBytes * static_cast<size_t>(r);
        uint8_t* d = dst + rowBytes * static_cast<size_t>(r);
        for (int i = 0; i < count && static_cast<uint32_t>(x0 + i) < width; ++i)
            std::memcpy(d + (static_cast<size_t>(x0 + i) * spp + sample) * sampleBytes,
                        s + static_cast<size_t>(i) * sampleBytes, static_cast<size_t>(sampleBytes));
    }
}

// A strip or tile may decode to at most MostDecodedPerByte times its stored bytes (with a little
// slack for tiny ones): one that claims more is refused before anything is decoded.
constexpr uint64_t StripSlack = uint64_t(1) << 20;

// Huffman-coded JPEG spends at least a bit on every block of 64 samples (a one-bit DC code and
// runs of empty blocks in a progressive scan), so a byte describes at most 512 samples as libtiff
// counts them (chroma subsampled); flat real files reach 85 to 96 (ImageMagick, tiffcp).
constexpr uint64_t MaxJpegRatio = 512;

// How many bytes one stored byte can decode to: stored samples are what they are; no codec in use
// expands much beyond MaxExpansion to 1.
uint64_t MostDecodedPerByte(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_JPEG: return MaxJpegRatio;
        default: return MaxExpansion;
    }
}

// The strips (or tiles) of the page, in the order libtiff numbers them (every plane's in turn).
uint32_t StripCount(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); }

// The bytes a strip or tile really has within the file: from its offset, its byte count cut at
// the end of the file (none when it starts past the end).
struct TStoredRange {
    uint64_t begin = 0, end = 0;
};
TStoredRange StoredRangeInFile(TIFF* tif, const TMemTiff& m, uint32_t index) {
    const uint64_t offset = TIFFGetStrileOffset(tif, index), count = TIFFGetStrileByteCount(tif, index);
    if (offset >= m.size) return {};
    return {offset, offset + std::min(count, m.size - offset)};
}

// How many bytes of the file the ranges cover, each byte once however many ranges hold it.
uint64_t DistinctBytes(std::vector<TStoredRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const TStoredRange& a, const TStoredRange& b) { return a.begin < b.begin; });
    uint64_t covered = 0, reached = 0;
    for (const TStoredRange& r : ranges) {
        const uint64_t from = std::max(r.begin, reached);
        if (r.end > from) covered += r.end - from;
        reached = std::max(reached, r.end);
    }
    return covered;
}

// What decoding strip or tile `index` gives (libtiff's own measure: subsampled chroma counts as
// stored). A strip of the last band holds only the rows left.
uint64_t DecodedBytes(TIFF* tif, const TTiffPage& p, uint32_t index) {
    if (p.tiled) return static_cast<uint64_t>(TIFFTileSize64(tif));
    uint32_t rps = p.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > p.height) rps = p.height;
    const uint32_t perPlane = (p.height + rps - 1) / rps;
    const uint32_t y0 = (index % perPlane) * rps;
    return TIFFVStripSize64(tif, std::min(rps, p.height - y0));
}

// Only what the strips or tiles hold within the file pays for what decoding them makes: each may
// decode to at most MostDecodedPerByte times its own bytes, and all of them together (every
// tile's whole area, past the image or not) to at most that many times the distinct bytes they
// hold: strips or tiles sharing their bytes pay once. Checked before anything is allocated, so a
// tiny file declaring a huge page, padding that belongs to no strip, strips pointing past the end
// or a thousand tiles decoding the same bytes cost nothing. Gives the distinct bytes.
uint64_t CheckStripsPay(TIFF* tif, const TMemTiff& m, const TTiffPage& p) {
    const uint32_t count = StripCount(tif);
    if (count == 0 || count > m.size) Fail("truncated TIFF data");
    const uint64_t ratio = MostDecodedPerByte(p.compression);
    std::vector<TStoredRange> ranges(count);
    uint64_t decoded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ranges[i] = StoredRangeInFile(tif, m, i);
        const uint64_t made = DecodedBytes(tif, p, i);
        if (made > (ranges[i].end - ranges[i].begin) * ratio + StripSlack) Fail("truncated TIFF data");
        decoded += made;
    }
    const uint64_t distinct = DistinctBytes(ranges);
    if (decoded > distinct * ratio + ExpansionSlack) Fail("truncated TIFF data");
    return distinct;
}

// The bytes of the strips or tiles also pay for the picture built from them, the bitmap and its
// alpha (a 1-bit palette image becomes a byte a pixel, half floats single ones), MaxExpansion to
// one as for any data.
void CheckBuiltPictureIsPaid(uint64_t built, uint64_t distinctBytes) {
    if (built > distinctBytes * MaxExpansion + ExpansionSlack) Fail("truncated TIFF data");
}

// Half precision to single precision, exactly (subnormals, infinities and NaNs included).
float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | mantissa << 13;
    } else if (exponent != 0) {
        bits = sign | (exponent + 112) << 23 | mantissa << 13;
    } else if (mantissa == 0) {
        bits = sign;
    } else { // subnormal: normalise
        exponent = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | exponent << 23 | (mantissa & 0x3FFu) << 13;
    }
    return std::bit_cast<float>(bits);
}

// Half or double samples of one band's rows turned into single precision (rows of width * spp
// floats), so that the rows read as 32-bit float.
void ToSingleFloats(const uint8_t* in, size_t inRowBytes, uint8_t* out, size_t outRowBytes, uint32_t rows,
                    const TTiffPage& p) {
    const size_t samples = static_cast<size_t>(p.width) * p.spp;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* s = in + inRowBytes * r;
        auto* d = reinterpret_cast<float*>(out + outRowBytes * r);
        if (p.bps == 16)
            for (size_t i = 0; i < samples; ++i) d[i] = HalfToFloat(reinterpret_cast<const uint16_t*>(s)[i]);
        else
            for (size_t i = 0; i < samples; ++i) {
                // Beyond single precision's range the cast is undefined: limit first (NaN stays).
                const double v = reinterpret_cast<const double*>(s)[i];
                d[i] = v != v ? std::numeric_limits<float>::quiet_NaN()
                              : static_cast<float>(std::clamp<double>(v, -std::numeric_limits<float>::max(),
                                                                      std::numeric_limits<float>::max()));
        }
    }
}

void ConvertNativeRows(const TTiffPage& p, TIEBitmap& bmp, TIEBitmap* alpha, int y0, int y1, const uint8_t* band,
                       size_t bandRowBytes);

// The rows decoded at a time: a strip's, or a row of tiles' (within the image).
uint32_t BandRows(TIFF* tif, const TTiffPage& p) {
    uint32_t rows = p.height;
    if (p.tiled) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return rows == 0 || rows > p.height ? p.height : rows;
}

// The pixel format a natively read page is built in.
TIEPixelFormat NativeFormat(const TTiffPage& p) {
    const bool floats = p.sampleFormat == SAMPLEFORMAT_IEEEFP;
    switch (p.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return floats ? ie32f : p.bps == 1 ? ie1g : p.bps == 16 ? ie16g : ie8g;
        case PHOTOMETRIC_PALETTE: return ie8p;
        case PHOTOMETRIC_RGB: return p.bps == 8 && !floats ? ie24RGB : ie48RGB;
        case PHOTOMETRIC_SEPARATED: return ieCMYK;
        default: return ieCIELab;
    }
}

// The page read natively, band by band (a strip, or a row of tiles, of every plane): each band is
// decoded into one reused buffer and converted into the bitmap's own rows before the next is
// read, so a damaged strip stops the load having touched only the rows before it, and nothing but
// the bitmap and one band is ever held. The bitmap comes uncleared: the bands cover every row.
std::unique_ptr<TIEBitmap> ReadNativeBands(TIFF* tif, const TMemTiff& m, const TTiffPage& p, size_t rowBytes,
                                           detail::TWorkBudget& budget) {
    const uint32_t w = p.width, h = p.height;
    const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
    const int sampleBytes = p.bps / 8;
    const int planes = separate ? p.spp : 1;
    // Half and double samples are read as single precision.
    const bool widen = p.sampleFormat == SAMPLEFORMAT_IEEEFP && p.bps != 32;
    TTiffPage asRead = p;
    if (widen) asRead.bps = 32;

    const uint32_t bandRows = BandRows(tif, p);
    uint32_t tw = 0, th = 0;
    if (p.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0 || tw > 65536 || th > 65536) FailTiff(m, "invalid TIFF tile size");
    }

    auto bmp = std::make_unique<TIEBitmap>();
    const TIEPixelFormat format = NativeFormat(p);
    bmp->AllocateForOverwrite(static_cast<int>(w), static_cast<int>(h), format);
    std::unique_ptr<TIEBitmap> alpha;
    if (p.alphaIndex >= 0) {
        alpha = std::make_unique<TIEBitmap>();
        alpha->AllocateForOverwrite(static_cast<int>(w), static_cast<int>(h), ie8g);
    }
    if (format == ie8p) {
        uint16_t *cr = nullptr, *cg = nullptr, *cb = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &cr, &cg, &cb) || !cr || !cg || !cb)
            FailTiff(m, "TIFF palette missing");
        const int entries = 1 << p.bps;
        // Some writers store 8-bit values in the 16-bit colour map.
        bool eightBit = true;
        for (int i = 0; i < entries; ++i)
            if (cr[i] > 255 || cg[i] > 255 || cb[i] > 255) eightBit = false;
        const int shift = eightBit ? 0 : 8;
        for (int i = 0; i < entries; ++i)
            bmp->SetPalette(i, CreateRGB(static_cast<uint8_t>(cr[i] >> shift), static_cast<uint8_t>(cg[i] >> shift),
                                         static_cast<uint8_t>(cb[i] >> shift)));
    }

    // Tiles as wide as the image (or wider) are bands themselves: their rows are read in place.
    const bool tileIsBand = p.tiled && !separate && tw >= w;
    std::unique_ptr<uint8_t[]> band;
    if (!tileIsBand) band = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * bandRows);
    const size_t floatRowBytes = static_cast<size_t>(w) * p.spp * sizeof(float);
    std::unique_ptr<uint8_t[]> floats;
    if (widen) floats = std::make_unique_for_overwrite<uint8_t[]>(floatRowBytes * bandRows);
    // A strip or tile of one plane (or a tile of all planes) before it is spread into the band.
    std::unique_ptr<uint8_t[]> piece;
    size_t pieceRowBytes = 0;
    if (p.tiled) {
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tileSize <= 0) FailTiff(m, "invalid TIFF tile size");
        pieceRowBytes = separate ? static_cast<size_t>(tw) * sampleBytes : (static_cast<size_t>(tw) * p.spp * p.bps + 7) / 8;
        if (pieceRowBytes * th > static_cast<size_t>(tileSize)) FailTiff(m, "invalid TIFF tile size");
        piece = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(tileSize));
    } else if (separate) {
        pieceRowBytes = static_cast<size_t>(w) * sampleBytes;
        piece = std::make_unique_for_overwrite<uint8_t[]>(pieceRowBytes * bandRows);
    }

    const uint32_t bandsPerPlane = (h + bandRows - 1) / bandRows;
    for (uint32_t b = 0; b < bandsPerPlane; ++b) {
        const uint32_t y0 = b * bandRows;
        const uint32_t rows = std::min(bandRows, h - y0);
        for (int plane = 0; plane < planes; ++plane) {
            if (!p.tiled) {
                const size_t planeRowBytes = separate ? pieceRowBytes : rowBytes;
                const tmsize_t want = static_cast<tmsize_t>(planeRowBytes * rows);
                const uint32_t index = static_cast<uint32_t>(plane) * bandsPerPlane + b;
                uint8_t* target = separate ? piece.get() : band.get();
                if (TIFFReadEncodedStrip(tif, index, target, want) != want || m.dataEndedEarly)
                    FailTiff(m, "truncated TIFF data");
                budget.Check(uint64_t(w) * rows);
                if (separate)
                    Scatter(piece.get(), planeRowBytes, band.get(), rowBytes, static_cast<int>(rows), w, 0,
                            static_cast<int>(w), plane, p.spp, sampleBytes);
                continue;
            }
            for (uint32_t x = 0; x < w; x += tw) {
                if (TIFFReadTile(tif, piece.get(), x, y0, 0, static_cast<uint16_t>(plane)) < 0 || m.dataEndedEarly)
                    FailTiff(m, "truncated TIFF data");
                budget.Check(uint64_t(tw) * rows);
                const uint32_t cols = std::min(tw, w - x);
                if (tileIsBand) {
                    break;
                } else if (separate) {
                    Scatter(piece.get(), pieceRowBytes, band.get(), rowBytes, static_cast<int>(rows), w,
                            static_cast<int>(x), static_cast<int>(cols), plane, p.spp, sampleBytes);
                } else {
                    const size_t offset = static_cast<size_t>(x) * p.spp * p.bps / 8;
                    const size_t bytes = (static_cast<size_t>(cols) * p.spp * p.bps + 7) / 8;
                    for (uint32_t r = 0; r < rows; ++r)
                        std::memcpy(band.get() + rowBytes * r + offset, piece.get() + pieceRowBytes * r, bytes);
                }
            }
        }
        const uint8_t* rowsRead = tileIsBand ? piece.get() : band.get();
        size_t readRowBytes = tileIsBand ? pieceRowBytes : rowBytes;
        if (widen) {
            ToSingleFloats(rowsRead, readRowBytes, floats.get(), floatRowBytes, rows, p);
            rowsRead = floats.get();
            readRowBytes = floatRowBytes;
        }
        ConvertNativeRows(asRead, *bmp, alpha.get(), static_cast<int>(y0), static_cast<int>(y0 + rows), rowsRead,
                          readRowBytes);
    }
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

inline unsigned Packed(const uint8_t* row, uint32_t x, int bps) {
    switch (bps) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
        case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
        case 4: return (row[x >> 1] >> (4 - 4 * (x & 1))) & 15u;
        default: return row[x];
    }
}

float CleanFloat(float v) {
    if (!(v > 0.0f)) return 0.0f; // NaN and negatives
    return v > 1.0f ? 1.0f : v;
}

// Rows y0 to y1 of a natively read page, from a band holding them (rows of bandRowBytes), into the
// bitmap (in NativeFormat) and its alpha.
void ConvertNativeRows(const TTiffPage& p, TIEBitmap& bitmap, TIEBitmap* alpha, int y0, int y1, const uint8_t* band,
                       size_t bandRowBytes) {
    const int w = static_cast<int>(p.width);
    const int spp = p.spp;
    const bool whiteIsZero = p.photometric == PHOTOMETRIC_MINISWHITE;
    TIEBitmap* bmp = &bitmap;
    const int ai = p.alphaIndex;

    auto row8 = [&](int y) { return band + bandRowBytes * static_cast<size_t>(y - y0); };
    auto row16 = [&](int y) { return reinterpret_cast<const uint16_t*>(row8(y)); };

    switch (p.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            if (p.bps == 1) {
                const size_t bytes = (static_cast<size_t>(w) + 7) / 8;
                for (int y = y0; y < y1; ++y) {
                    uint8_t* d = bmp->ScanLine(y);
                    std::memcpy(d, row8(y), bytes);
                    if (whiteIsZero)
                        for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(~d[i]);
                }
            } else if (p.bps == 2 || p.bps == 4) {
                const unsigned maxv = (1u << p.bps) - 1u;
                for (int y = y0; y < y1; ++y) {
                    uint8_t* d = bmp->ScanLine(y);
                    for (int x = 0; x < w; ++x) {
                        const unsigned v = Packed(row8(y), static_cast<uint32_t>(x), p.bps) * 255u / maxv;
                        d[x] = static_cast<uint8_t>(whiteIsZero ? 255u - v : v);
                    }
                }
            } else if (p.bps == 8) {
                for (int y = y0; y < y1; ++y) {
                    const uint8_t* s = row8(y);
                    uint8_t* d = bmp->ScanLine(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        unsigned v = s[x * spp];
                        if (a) {
                            a[x] = s[x * spp + ai];
                            if (p.associated) v = detail::Unpremultiply(v, a[x]);
                        }
                        d[x] = static_cast<uint8_t>(whiteIsZero ? 255u - v : v);
                    }
                }
            } else if (p.bps == 16) {
                for (int y = y0; y < y1; ++y) {
                    const uint16_t* s = row16(y);
                    uint16_t* d = bmp->Row<uint16_t>(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        uint32_t v = s[x * spp];
                        if (a) {
                            const uint32_t a16 = s[x * spp + ai];
                            a[x] = static_cast<uint8_t>(a16 >> 8);
                            if (p.associated) v = a16 == 0 ? 0 : std::min<uint32_t>(65535u, (v * 65535u + a16 / 2) / a16);
                        }
                        d[x] = static_cast<uint16_t>(whiteIsZero ? 65535u - v : v);
                    }
                }
            } else { // 32-bit float, kept within 0..1
                for (int y = y0; y < y1; ++y) {
                    const float* s = reinterpret_cast<const float*>(row8(y));
                    float* d = bmp->Row<float>(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        float v = CleanFloat(s[x * spp]);
                        if (a) {
                            const float af = CleanFloat(s[x * spp + ai]);
                            a[x] = static_cast<uint8_t>(std::nearbyint(af * 255.0f));
                            if (p.associated) v = af > 0.0f ? CleanFloat(v / af) : 0.0f;
                        }
                        d[x] = whiteIsZero ? 1.0f - v : v;
                    }
                }
            }
            break;
        case PHOTOMETRIC_PALETTE: {
            for (int y = y0; y < y1; ++y) {
                const uint8_t* s = row8(y);
                uint8_t* d = bmp->ScanLine(y);
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                for (int x = 0; x < w; ++x) {
                    d[x] = p.bps == 8 ? s[x * spp] : static_cast<uint8_t>(Packed(s, static_cast<uint32_t>(x), p.bps));
                    if (a) a[x] = s[x * spp + ai];
                }
            }
            break;
        }
        case PHOTOMETRIC_RGB:
            if (p.bps == 8) {
                for (int y = y0; y < y1; ++y) {
                    const uint8_t* s = row8(y);
                    TRGB* d = bmp->Row<TRGB>(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* px = s + static_cast<size_t>(x) * spp;
                        d[x].r = px[0];
                        d[x].g = px[1];
                        d[x].b = px[2];
                        if (a) {
                            a[x] = px[ai];
                            if (p.associated) {
                                d[x].r = detail::Unpremultiply(px[0], a[x]);
                                d[x].g = detail::Unpremultiply(px[1], a[x]);
                                d[x].b = detail::Unpremultiply(px[2], a[x]);
                            }
                        }
                    }
                }
            } else if (p.bps == 32) {
                // Float RGB: clamped to 0..1 and rounded into 16 bits a channel.
                for (int y = y0; y < y1; ++y) {
                    const float* s = reinterpret_cast<const float*>(row8(y));
                    TRGB48* d = bmp->Row<TRGB48>(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        const float* px = s + static_cast<size_t>(x) * spp;
                        float c[3] = {px[0], px[1], px[2]};
                        if (a) {
                            const float af = CleanFloat(px[ai]);
                            a[x] = IEByteOfUnit(af);
                            if (p.associated)
                                for (float& v : c) v = af > 0.0f ? CleanFloat(v) / af : 0.0f;
                        }
                        d[x].r = IEWordOfUnit(c[0]);
                        d[x].g = IEWordOfUnit(c[1]);
                        d[x].b = IEWordOfUnit(c[2]);
                    }
                }
            } else {
                for (int y = y0; y < y1; ++y) {
                    const uint16_t* s = row16(y);
                    TRGB48* d = bmp->Row<TRGB48>(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        const uint16_t* px = s + static_cast<size_t>(x) * spp;
                        uint32_t c[3] = {px[0], px[1], px[2]};
                        if (a) {
                            const uint32_t a16 = px[ai];
                            a[x] = static_cast<uint8_t>(a16 >> 8);
                            if (p.associated)
                                for (uint32_t& v : c) v = a16 == 0 ? 0 : std::min<uint32_t>(65535u, (v * 65535u + a16 / 2) / a16);
                        }
                        d[x].r = static_cast<uint16_t>(c[0]);
                        d[x].g = static_cast<uint16_t>(c[1]);
                        d[x].b = static_cast<uint16_t>(c[2]);
                    }
                }
            }
            break;
        case PHOTOMETRIC_SEPARATED:
            // TIFF stores the ink; we store its complement.
            for (int y = y0; y < y1; ++y) {
                TCMYK* d = bmp->Row<TCMYK>(y);
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                for (int x = 0; x < w; ++x) {
                    unsigned ink[4];
                    unsigned av = 255;
                    if (p.bps == 8) {
                        const uint8_t* px = row8(y) + static_cast<size_t>(x) * spp;
                        for (int i = 0; i < 4; ++i) ink[i] = px[i];
                        if (a) av = px[ai];
                    } else {
                        const uint16_t* px = row16(y) + static_cast<size_t>(x) * spp;
                        for (int i = 0; i < 4; ++i) ink[i] = px[i] >> 8;
                        if (a) av = px[ai] >> 8;
                    }
                    if (a && p.associated)
                        for (unsigned& v : ink) v = detail::Unpremultiply(v, av);
                    d[x].c = static_cast<uint8_t>(255 - ink[0]);
                    d[x].m = static_cast<uint8_t>(255 - ink[1]);
                    d[x].y = static_cast<uint8_t>(255 - ink[2]);
                    d[x].k = static_cast<uint8_t>(255 - ink[3]);
                    if (a) a[x] = static_cast<uint8_t>(av);
                }
            }
            break;
        default: // PHOTOMETRIC_CIELAB, 8 bits: L scaled to 0..255, a and b signed, as TCIELab
            if (p.bps == 32) {
                // Float Lab: L in 0..100, a and b in levels; into TCIELab's L 0..255 and signed bytes.
                auto level = [](float v, float lo, float hi) {
                    if (!(v >= lo)) return lo; // NaN too
                    return v > hi ? hi : v;
                };
                for (int y = y0; y < y1; ++y) {
                    const float* s = reinterpret_cast<const float*>(row8(y));
                    TCIELab* d = bmp->Row<TCIELab>(y);
                    uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                    for (int x = 0; x < w; ++x) {
                        const float* px = s + static_cast<size_t>(x) * spp;
                        d[x].l = static_cast<uint8_t>(std::nearbyint(double(level(px[0], 0.0f, 100.0f)) * 255.0 / 100.0));
                        d[x].a = static_cast<int8_t>(std::nearbyint(level(px[1], -128.0f, 127.0f)));
                        d[x].b = static_cast<int8_t>(std::nearbyint(level(px[2], -128.0f, 127.0f)));
                        if (a) a[x] = IEByteOfUnit(px[ai]);
                    }
                }
                break;
            }
            for (int y = y0; y < y1; ++y) {
                const uint8_t* s = row8(y);
                uint8_t* d = bmp->ScanLine(y);
                uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
                for (int x = 0; x < w; ++x) {
                    std::memcpy(d + 3 * x, s + static_cast<size_t>(x) * spp, 3);
                    if (a) a[x] = s[static_cast<size_t>(x) * spp + ai];
                }
            }
            break;
    }
}

// libtiff's YCbCr conversion divides by terms of the luma coefficients (weights between 0 and 1):
// a zero, negative or non-finite one makes no colours, so the page is refused for what it is.
// JPEG pages are turned into RGB by the JPEG decoder and never use them.
void CheckYCbCrCoefficients(TIFF* tif, const TTiffPage& p) {
    if (p.photometric != PHOTOMETRIC_YCBCR || p.compression == COMPRESSION_JPEG) return;
    float* luma = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma) || !luma) return;
    if (std::all_of(luma, luma + 3, [](float v) { return std::isfinite(v) && v > 0 && v < 1; })) return;
    char text[160];
    std::snprintf(text, sizeof text, "invalid TIFF YCbCr coefficients (%g, %g, %g)", double(luma[0]), double(luma[1]),
                  double(luma[2]));
    Fail(text);
}

struct TRGBAImageEnder {
    TIFFRGBAImage* img;
    ~TRGBAImageEnder() { TIFFRGBAImageEnd(img); }
};

// Anything else: libtiff's RGBA reader (premultiplied when there is alpha) into ie24RGB, rows as
// stored (the orientation is applied afterwards, as on the native path), band by band (a strip or
// a row of tiles) through one band of raster into the bitmap's own rows: a damaged strip or tile
// stops the load having touched only the rows before it.
std::unique_ptr<TIEBitmap> ReadThroughRGBA(TIFF* tif, const TMemTiff& m, const TTiffPage& p, detail::TWorkBudget& budget) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) Fail(std::string("unsupported TIFF layout (") + message + ")");
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 1, message)) FailTiff(m, (std::string("unsupported TIFF layout (") + message + ")").c_str());
    TRGBAImageEnder ender{&img};
    // libtiff flips its raster from the page's orientation into the one asked for; asking for the
    // page's own (the flips of 5 to 8 are those of 1 to 4) keeps the stored order.
    static const uint16_t asStored[9] = {ORIENTATION_TOPLEFT,  ORIENTATION_TOPLEFT,  ORIENTATION_TOPRIGHT,
                                         ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT,  ORIENTATION_TOPLEFT,
                                         ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT};
    img.req_orientation = asStored[p.orientation];
    const uint32_t w = p.width, h = p.height;
    const uint32_t bandRows = BandRows(tif, p);
    const size_t bandPixels = static_cast<size_t>(w) * bandRows;
    const auto raster = std::make_unique_for_overwrite<uint32_t[]>(bandPixels);

    auto bmp = std::make_unique<TIEBitmap>();
    bmp->AllocateForOverwrite(static_cast<int>(w), static_cast<int>(h), ie24RGB);
    auto alpha = std::make_unique<TIEBitmap>();
    alpha->AllocateForOverwrite(static_cast<int>(w), static_cast<int>(h), ie8g);
    for (uint32_t y0 = 0; y0 < h; y0 += bandRows) {
        const uint32_t rows = std::min(bandRows, h - y0);
        // What the reader leaves unwritten reads as transparent black, as in a whole raster.
        std::fill_n(raster.get(), static_cast<size_t>(w) * rows, 0u);
        img.row_offset = static_cast<int>(y0);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.get(), w, rows) || m.dataEndedEarly) FailTiff(m, "truncated TIFF data");
        budget.Check(uint64_t(w) * rows);
        for (uint32_t r = 0; r < rows; ++r) {
            const int y = static_cast<int>(y0 + r);
            const uint32_t* s = raster.get() + static_cast<size_t>(r) * w;
            TRGB* d = bmp->Row<TRGB>(y);
            uint8_t* a = alpha->ScanLine(y);
            for (uint32_t x = 0; x < w; ++x) {
                const unsigned av = TIFFGetA(s[x]);
                d[x].r = detail::Unpremultiply(TIFFGetR(s[x]), av);
                d[x].g = detail::Unpremultiply(TIFFGetG(s[x]), av);
                d[x].b = detail::Unpremultiply(TIFFGetB(s[x]), av);
                a[x] = static_cast<uint8_t>(av);
            }
        }
    }
    detail::AttachAlphaIfTransparent(*bmp, std::move(alpha));
    return bmp;
}

// What the page is built into: the bitmap in its pixel format and its alpha (the RGBA reader
// always makes one, dropped when the page is opaque).
uint64_t BuiltBytes(const TTiffPage& p, bool native) {
    if (!native) return detail::BitmapBytes(p.width, p.height, ie24RGB) + detail::BitmapBytes(p.width, p.height, ie8g);
    return detail::BitmapBytes(p.width, p.height, NativeFormat(p)) +
           (p.alphaIndex >= 0 ? detail::BitmapBytes(p.width, p.height, ie8g) : 0);
}

// What reading the page holds at its peak: the picture as built; natively one band of decoded
// rows (with its single-precision copy when half or double samples are widened) and the tile or
// the strip of one plane being spread into it (a strip of all planes, or a tile as wide as the
// image, is a band itself); on the
// RGBA path one band of 32-bit raster and libtiff's buffer of the strip or tile it decodes. The
// stored data libtiff reads from is the file's own memory.
uint64_t ReadingBytes(TIFF* tif, const TTiffPage& p, bool native, size_t rowBytes) {
    const uint64_t bandRows = BandRows(tif, p), w = p.width;
    const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
    const uint64_t piece = p.tiled              ? static_cast<uint64_t>(TIFFTileSize64(tif))
                           : native && !separate ? 0
                                                 : TIFFVStripSize64(tif, static_cast<uint32_t>(bandRows));
    uint64_t bytes = BuiltBytes(p, native) + piece;
    if (!native) return bytes + w * bandRows * 4;
    uint32_t tileWidth = 0;
    if (p.tiled) TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    const bool tileIsBand = p.tiled && !separate && tileWidth >= p.width;
    if (!tileIsBand) bytes += rowBytes * bandRows;
    if (p.sampleFormat == SAMPLEFORMAT_IEEEFP && p.bps != 32) bytes += w * p.spp * sizeof(float) * bandRows;
    return bytes;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadTIFF(const uint8_t* data, size_t size, bool adjustOrientation) {
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        Fail("not a TIFF file");
    TMemTiff m;
    m.data = data;
    m.size = size;
    tGlobalTiffError.clear();
    // No codec in use expands much beyond MaxExpansion to 1: nothing libtiff allocates for this
    // file needs to be larger.
    const uint64_t mostThatFits = static_cast<uint64_t>(size) * MaxExpansion + ExpansionSlack;
    TIFF* tif = OpenMem(m, "r", mostThatFits);
    if (!tif) FailTiff(m, "invalid TIFF data");
    TTiffCloser closer{tif};
    TTiffPage p = ReadPage(tif, m);
    detail::CheckImageSize(p.width, p.height, "TIFF");
    const size_t rowBytes = (static_cast<size_t>(p.width) * p.spp * p.bps + 7) / 8;
    const bool native = ReadNatively(p);
    if (!native) CheckYCbCrCoefficients(tif, p);
    if (p.tiled) CheckTiles(tif, m, p, mostThatFits);
    // Samples the data cannot describe first, then a picture the process cannot hold, then one
    // its data does not pay for once built.
    const uint64_t distinctBytes = CheckStripsPay(tif, m, p);
    detail::CheckImageMemory(p.width, p.height, ReadingBytes(tif, p, native, rowBytes), "TIFF");
    CheckBuiltPictureIsPaid(BuiltBytes(p, native), distinctBytes);
    // Checked after each strip, tile or band libtiff decodes: a strip is decoded whole, its cost
    // bounded by the memory check above.
    detail::TWorkBudget budget("TIFF", int64_t(p.width) * p.height);
    std::unique_ptr<TIEBitmap> bmp;
    if (native) {
        bmp = ReadNativeBands(tif, m, p, rowBytes, budget);
    } else {
        bmp = ReadThroughRGBA(tif, m, p, budget);
    }
    if (adjustOrientation && p.orientation != ORIENTATION_TOPLEFT) bmp = detail::Reorient(*bmp, p.orientation);
    return bmp;
}

namespace {

// Writes a w x h TIFF of the given layout into out, row y built by fill into a row of rowBytes.
// palette: the colour map's source for a palette image.
void WriteTiffImage(detail::TByteSink& sink, int w, int h, uint16_t photometric, uint16_t bps, uint16_t spp,
                    uint16_t sampleFormat, bool withAlpha, const TIEBitmap* palette, int compression,
                    const std::function<void(int y, uint8_t* row)>& fill) {
    const size_t rowBytes = (static_cast<size_t>(w) * spp * bps + 7) / 8;
    TMemTiff m;
    m.out = &sink;
    tGlobalTiffError.clear();
    // Classic TIFF addresses 4 GB; bigger images go out as BigTIFF.
    const bool big = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(h) > 0xE0000000ull;
    TIFF* tif = OpenMem(m, big ? "w8" : "w");
    if (!tif) FailTiff(m, "cannot create TIFF data");
    TTiffCloser closer{tif};

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    uint16_t scheme = COMPRESSION_ADOBE_DEFLATE;
    switch (compression) {
        case ioTIFF_UNCOMPRESSED: scheme = COMPRESSION_NONE; break;
        case ioTIFF_LZW: scheme = COMPRESSION_LZW; break;
        case ioTIFF_PACKBITS: scheme = COMPRESSION_PACKBITS; break;
        default: break;
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    // The predictor helps the dictionary coders only.
    if ((scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_LZW) && (bps == 8 || bps == 16) &&
        photometric != PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (withAlpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint16_t> mapR, mapG, mapB;
    if (photometric == PHOTOMETRIC_PALETTE) {
        mapR.resize(256);
        mapG.resize(256);
        mapB.resize(256);
        for (int i = 0; i < 256; ++i) {
            const TRGB c = palette->GetPalette(i);
            mapR[i] = static_cast<uint16_t>(c.r * 257);
            mapG[i] = static_cast<uint16_t>(c.g * 257);
            mapB[i] = static_cast<uint16_t>(c.b * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, mapR.data(), mapG.data(), mapB.data());
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < h; ++y) {
        fill(y, row.data());
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) FailTiff(m, "cannot write TIFF data");
    }
    if (!TIFFWriteDirectory(tif)) FailTiff(m, "cannot write TIFF data");
    closer.tif = nullptr;
    TIFFClose(tif);
    if (!m.error.empty()) FailTiff(m, "cannot write TIFF data");
}

} // namespace

std::vector<uint8_t> WriteTIFF(const TIEBitmap& bitmap, int compression) {
    if (bitmap.IsEmpty()) Fail("empty image");
    const bool withAlpha = detail::CarriesTransparency(bitmap);
    const TIEBitmap* alpha = withAlpha ? const_cast<TIEBitmap&>(bitmap).AlphaChannel() : nullptr;
    std::unique_ptr<TIEBitmap> holder;
    // An alpha sample has the colour's bit depth: 1-bit with alpha goes out as 8-bit grey.
    const TIEBitmap& src = bitmap.PixelFormat() == ie1g && withAlpha ? detail::InFormat(bitmap, ie8g, holder)
                           : bitmap.PixelFormat() == ienull       ? detail::InFormat(bitmap, ie24RGB, holder)
                                                                  : bitmap;
    const TIEPixelFormat f = src.PixelFormat();
    const int w = src.Width(), h = src.Height();

    uint16_t photometric = PHOTOMETRIC_RGB, bps = 8, colour = 3, sampleFormat = SAMPLEFORMAT_UINT;
    switch (f) {
        case ie1g: photometric = PHOTOMETRIC_MINISBLACK; bps = 1; colour = 1; break;
        case ie8g: photometric = PHOTOMETRIC_MINISBLACK; colour = 1; break;
        case ie16g: photometric = PHOTOMETRIC_MINISBLACK; bps = 16; colour = 1; break;
        case ie32f: photometric = PHOTOMETRIC_MINISBLACK; bps = 32; colour = 1; sampleFormat = SAMPLEFORMAT_IEEEFP; break;
        case ie8p: photometric = PHOTOMETRIC_PALETTE; colour = 1; break;
        case ie48RGB: bps = 16; break;
        case ieCMYK: photometric = PHOTOMETRIC_SEPARATED; colour = 4; break;
        case ieCIELab: photometric = PHOTOMETRIC_CIELAB; break;
        default: break; // ie24RGB, ie32RGB
    }
    const uint16_t spp = static_cast<uint16_t>(colour + (withAlpha ? 1 : 0));
    const size_t rowBytes = (static_cast<size_t>(w) * spp * bps + 7) / 8;

    const auto fill = [&](int y, uint8_t* d) {
        const uint8_t* s = src.ScanLine(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        switch (f) {
            case ie1g:
                std::memcpy(d, s, rowBytes);
                break;
            case ie8g:
            case ie8p:
                for (int x = 0; x < w; ++x) {
                    d[x * spp] = s[x];
                    if (a) d[x * spp + 1] = a[x];
                }
                break;
            case ie16g: {
                auto* d16 = reinterpret_cast<uint16_t*>(d);
                const auto* s16 = reinterpret_cast<const uint16_t*>(s);
                for (int x = 0; x < w; ++x) {
                    d16[x * spp] = s16[x];
                    if (a) d16[x * spp + 1] = static_cast<uint16_t>(a[x] * 257);
                }
                break;
            }
            case ie32f: {
                auto* df = reinterpret_cast<float*>(d);
                const auto* sf = reinterpret_cast<const float*>(s);
                for (int x = 0; x < w; ++x) {
                    df[x * spp] = sf[x];
                    if (a) df[x * spp + 1] = static_cast<float>(a[x]) / 255.0f;
                }
                break;
            }
            case ie48RGB: {
                auto* d16 = reinterpret_cast<uint16_t*>(d);
                const auto* s48 = reinterpret_cast<const TRGB48*>(s);
                for (int x = 0; x < w; ++x) {
                    uint16_t* px = d16 + static_cast<size_t>(x) * spp;
                    px[0] = s48[x].r;
                    px[1] = s48[x].g;
                    px[2] = s48[x].b;
                    if (a) px[3] = static_cast<uint16_t>(a[x] * 257);
                }
                break;
            }
            case ieCMYK:
                for (int x = 0; x < w; ++x) {
                    uint8_t* px = d + static_cast<size_t>(x) * spp;
                    for (int i = 0; i < 4; ++i) px[i] = static_cast<uint8_t>(255 - s[4 * x + i]);
                    if (a) px[4] = a[x];
                }
                break;
            case ieCIELab:
                for (int x = 0; x < w; ++x) {
                    uint8_t* px = d + static_cast<size_t>(x) * spp;
                    std::memcpy(px, s + 3 * x, 3);
                    if (a) px[3] = a[x];
                }
                break;
            default: { // ie24RGB, ie32RGB: b, g, r in memory
                const int step = f == ie32RGB ? 4 : 3;
                for (int x = 0; x < w; ++x) {
                    uint8_t* px = d + static_cast<size_t>(x) * spp;
                    const uint8_t* sp = s + static_cast<size_t>(x) * step;
                    px[0] = sp[2];
                    px[1] = sp[1];
                    px[2] = sp[0];
                    if (a) px[3] = a[x];
                }
                break;
            }
        }
    };
    std::vector<uint8_t> out;
    detail::TVectorSink sink(out);
    WriteTiffImage(sink, w, h, photometric, bps, spp, sampleFormat, withAlpha, &src, compression, fill);
    return out;
}

namespace detail {

void WriteTIFFBands(TBandSource& source, bool withAlpha, int compression, TByteSink& sink) {
    const int w = source.Width(), h = source.Height();
    const uint16_t spp = withAlpha ? 4 : 3;
    // Rows taken from the band that holds them, the next band made when a row lies past it.
    const TIEBitmap* band = nullptr;
    int bandFirst = 0, bandRows = 0;
    const auto fill = [&](int y, uint8_t* d) {
        if (!band || y < bandFirst || y >= bandFirst + bandRows) {
            bandFirst = y;
            bandRows = std::min(std::max(1, source.BandRows()), h - y);
            band = &source.Band(bandFirst, bandRows);
        }
        const uint8_t* s = band->ScanLine(y - bandFirst);
        const uint8_t* a = withAlpha ? const_cast<TIEBitmap*>(band)->AlphaChannel()->ScanLine(y - bandFirst) : nullptr;
        for (int x = 0; x < w; ++x) {
            uint8_t* px = d + static_cast<size_t>(x) * spp;
            const uint8_t* sp = s + static_cast<size_t>(x) * 3;
            px[0] = sp[2];
            px[1] = sp[1];
            px[2] = sp[0];
            if (a) px[3] = a[x];
        }
    };
    WriteTiffImage(sink, w, h, PHOTOMETRIC_RGB, 8, spp, SAMPLEFORMAT_UINT, withAlpha, nullptr, compression, fill);
}

} // namespace detail

} // namespace pictor::io
