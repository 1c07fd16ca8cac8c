// What the readers and writers share: their failures and memory checks, the byte sinks, the
// bitmap steps several of them take, the formats' names, the test of a file's content, and the
// decode of the formats whose readers need no large library (DecodeLightFile). The decoding helper
// that opens most files (pictor_decoder_light) links this and those codecs only, not TPictorIO
// nor FFmpeg, DCMTK, LibRaw, OpenJPEG, jxrlib or libwmf, so that it starts in a few milliseconds.
#include "platform/pictor/PictorIO.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor {

namespace io::detail {

void TVectorSink::WriteAt(uint64_t pos, const uint8_t* data, size_t n) {
    if (pos + n > fOut.size()) fOut.resize(static_cast<size_t>(pos + n));
    if (n) std::memcpy(fOut.data() + pos, data, n);
}

void TFileSink::WriteAt(uint64_t pos, const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t k = ::pwrite(fFd, data + done, n - done, static_cast<off_t>(pos + done));
        if (k < 0) {
            if (errno == EINTR) continue;
            Fail(std::strerror(errno));
        }
        done += static_cast<size_t>(k);
    }
    fSize = std::max<uint64_t>(fSize, pos + n);
}

void Fail(const std::string& reason) { throw EIEException(reason); }
void FailShortOfMemory() { throw EIEOutOfMemory("not enough memory"); }

void CheckImageSize(int64_t width, int64_t height, const char* format) {
    if (width <= 0 || height <= 0)
        Fail(std::string("invalid ") + format + " image size (" + std::to_string(width) + " x " +
             std::to_string(height) + ")");
    if (width > MaxDimension || height > MaxDimension || width * height > TIEBitmap::MaxPixels)
        Fail(std::string(format) + " image too large (" + std::to_string(width) + " x " +
             std::to_string(height) + ")");
}

uint64_t BitmapBytes(int64_t width, int64_t height, TIEPixelFormat format) {
    if (width <= 0 || height <= 0) return 0;
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(TIEBitmap::BitCountOf(format));
    return (bits + 31) / 32 * 4 * static_cast<uint64_t>(height);
}

namespace {
TMemoryCheckHook gMemoryHook = nullptr;
}

void SetMemoryCheckHook(TMemoryCheckHook hook) { gMemoryHook = hook; }

void CheckImageMemory(int64_t width, int64_t height, uint64_t bytes, const char* format) {
    CheckImageMemory(width, height, bytes, format, IEPictureMemory());
}

void CheckImageMemory(int64_t width, int64_t height, uint64_t bytes, const char* format, int64_t allowance) {
    if (allowance < 0) allowance = 0;
    if (bytes <= static_cast<uint64_t>(allowance)) {
        if (gMemoryHook) gMemoryHook(width, height, bytes);
        return;
    }
    constexpr uint64_t MB = uint64_t(1) << 20;
    const uint64_t need = bytes / MB + (bytes % MB != 0);
    Fail(std::string(format) + ": the picture (" + std::to_string(width) + " x " + std::to_string(height) +
         ") needs " + std::to_string(need) + " MB of memory; this computer can give it " +
         std::to_string(static_cast<uint64_t>(allowance) / MB) + " MB");
}

bool CarriesTransparency(const TIEBitmap& bmp) {
    if (!bmp.HasAlphaChannel()) return false;
    const TIEBitmap& a = *const_cast<TIEBitmap&>(bmp).AlphaChannel();
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* row = a.ScanLine(y);
        for (int x = 0; x < a.Width(); ++x)
            if (row[x] != 255) return true;
    }
    return false;
}

void AttachAlphaIfTransparent(TIEBitmap& bmp, std::unique_ptr<TIEBitmap> alpha) {
    if (!alpha) return;
    alpha->SyncFull();
    if (alpha->Full) return;
    bmp.ReplaceAlphaChannel(std::move(alpha));
}

std::unique_ptr<TIEBitmap> Reorient(const TIEBitmap& src, int orientation) {
    const int w = src.Width(), h = src.Height();
    const bool swap = orientation >= 5;
    auto out = std::make_unique<TIEBitmap>(swap ? h : w, swap ? w : h, src.PixelFormat());
    for (int i = 0; i < 256; ++i) out->SetPalette(i, src.GetPalette(i));
    const bool bits = src.PixelFormat() == ie1g;
    const size_t bpp = static_cast<size_t>(src.BitCount() / 8);
    const int ow = out->Width(), oh = out->Height();
    for (int y = 0; y < oh; ++y) {
        uint8_t* dst = out->ScanLine(y);
        for (int x = 0; x < ow; ++x) {
            int sx, sy;
            switch (orientation) {
                case 2: sx = w - 1 - x; sy = y; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sx = x; sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: sx = x; sy = y; break;
            }
            if (bits) {
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
                if (src.Pixels_ie1g(sx, sy)) dst[x >> 3] |= mask;
                else dst[x >> 3] &= static_cast<uint8_t>(~mask);
            } else {
                std::memcpy(dst + static_cast<size_t>(x) * bpp, src.ScanLine(sy) + static_cast<size_t>(sx) * bpp, bpp);
            }
        }
    }
    if (src.HasAlphaChannel()) out->ReplaceAlphaChannel(Reorient(*const_cast<TIEBitmap&>(src).AlphaChannel(), orientation));
    return out;
}

const TIEBitmap& InFormat(const TIEBitmap& bmp, TIEPixelFormat format, std::unique_ptr<TIEBitmap>& holder) {
    if (bmp.PixelFormat() == format) return bmp;
    holder = std::make_unique<TIEBitmap>();
    holder->AssignImage(bmp);
    holder->ConvertTo(format);
    return *holder;
}

namespace {

// The name a format has in the file dialogs.
const char* FormatName(TIOFileType type) {
    for (const TIEFileFormatInfo& f : IEFileFormats())
        if (f.FileType == type) return f.FullName;
    return "unknown";
}

} // namespace

const char* ReaderName(TIOFileType type) {
    switch (type) {
        case ioJPEG: return "JPEG";
        case ioPNG: return "PNG";
        case ioTIFF: return "TIFF";
        case ioBMP: return "BMP";
        case ioPXM: return "PNM";
        case ioPSD: return "PSD";
        case ioTGA: return "TGA";
        case ioPCX: return "PCX";
        case ioDCX: return "DCX";
        case ioICO:
        case ioCUR: return "ICO";
        case ioWBMP: return "WBMP";
        case ioGIF: return "GIF";
        case ioJP2:
        case ioJ2K: return "JPEG 2000";
        case ioRAW: return "camera RAW";
        case ioDICOM: return "DICOM";
        case ioHDP: return "HD Photo";
        case ioWMF: return "Windows Metafile";
        case ioAVI:
        case ioMPEG:
        case ioWMV: return "video";
        default: return FormatName(type);
    }
}

bool ReadsOwnFiles(TIOFileType type) { return type == ioWMF; }

bool NeedsLargeLibrary(TIOFileType type) {
    switch (type) {
        case ioJP2:
        case ioJ2K:
        case ioRAW:
        case ioDICOM:
        case ioHDP:
        case ioWMF:
        case ioAVI:
        case ioMPEG:
        case ioWMV: return true;
        default: return false;
    }
}

TDecodedFile DecodeLightFile(const uint8_t* p, size_t n, TIOFileType type, bool adjustOrientation, bool flattenPSD) {
    TDecodedFile d;
    switch (type) {
        case ioJPEG: d.bitmap = io::ReadJPEG(p, n, adjustOrientation); break;
        case ioPNG: d.bitmap = io::ReadPNG(p, n); break;
        case ioTIFF: d.bitmap = io::ReadTIFF(p, n, adjustOrientation); break;
        case ioBMP: d.bitmap = io::ReadBMP(p, n); break;
        case ioPXM: d.bitmap = io::ReadPNM(p, n); break;
        case ioPSD:
            d.psd = flattenPSD ? io::ReadPSDFlattened(p, n) : io::ReadPSD(p, n);
            d.isPSD = true;
            break;
        case ioTGA: d.bitmap = io::ReadTGA(p, n); break;
        case ioPCX: d.bitmap = io::ReadPCX(p, n); break;
        case ioDCX: d.bitmap = io::ReadDCX(p, n); break;
        case ioICO:
        case ioCUR: d.bitmap = io::ReadICO(p, n); break;
        case ioWBMP: d.bitmap = io::ReadWBMP(p, n); break;
        case ioGIF: d.bitmap = io::ReadGIF(p, n); break;
        // No reader exists for these: enhanced metafiles have no library here, and the layout of
        // the pack's own vector and layer files is not known.
        case ioEMF:
        case ioIEV:
        case ioLYR:
        case ioALL: Fail("the format " + std::string(FormatName(type)) + " cannot be opened");
        default: Fail(NeedsLargeLibrary(type) ? std::string(ReaderName(type)) + ": not read here" : "unknown file format");
    }
    return d;
}

} // namespace io::detail

namespace io {

bool LooksLikeWMF(const uint8_t* data, size_t size) {
    // A plain metafile header: type 1 (memory) or 2 (disk), 9 header words, version 1.0 or 3.0,
    // and a file size in words that the file holds.
    constexpr size_t MetaHeaderSize = 18;
    if (size < MetaHeaderSize) return false;
    const auto u16 = [&](size_t at) { return unsigned(data[at] | data[at + 1] << 8); };
    const uint32_t words = uint32_t(u16(6)) | uint32_t(u16(8)) << 16;
    return (u16(0) == 1 || u16(0) == 2) && u16(2) == 9 && (u16(4) == 0x0100 || u16(4) == 0x0300) &&
           words >= MetaHeaderSize / 2 + 3 && uint64_t(words) * 2 <= size;
}

} // namespace io

const std::vector<TIEFileFormatInfo>& IEFileFormats() {
    // The read rows in the order of the Open dialog, then the write rows in the order of the Save
    // dialog (the two orders differ). A portable map is saved under the name of the kind it is
    // written as; a PSD document is written by name (SaveToFile), not offered by the Save dialog.
    static const std::vector<TIEFileFormatInfo> formats = {
        {ioJPEG, "JPEG Bitmap", "jpg;jpeg;jpe;jif;jfif", true, false},
        {ioTIFF, "TIFF Bitmap", "tif;tiff", true, false},
        {ioGIF, "CompuServe Bitmap", "gif", true, false},
        {ioPCX, "PaintBrush", "pcx", true, false},
        {ioBMP, "Windows Bitmap", "bmp;dib", true, false},
        {ioICO, "Windows Icon", "ico", true, false},
        {ioCUR, "Windows Cursor", "cur", true, false},
        {ioPNG, "Portable Network Graphics", "png", true, false},
        {ioDICOM, "DICOM Bitmap", "dcm;dic;dicom", true, false},
        {ioWMF, "Windows Metafile", "wmf", true, false},
        {ioEMF, "Enhanced Windows Metafile", "emf", true, false},
        {ioTGA, "Targa Bitmap", "tga;targa;vda;icb;vst", true, false},
        {ioPXM, "Portable Pixmap/GrayMap/BitMap", "pxm;ppm;pgm;pbm;pnm", true, false},
        {ioWBMP, "Wireless Bitmap", "wbmp", true, false},
        {ioJP2, "JPEG2000", "jp2", true, false},
        {ioJ2K, "JPEG2000 Code Stream", "j2k", true, false},
        {ioDCX, "Multipage PCX", "dcx", true, false},
        {ioRAW, "Camera RAW",
         "crw;cr2;nef;nrw;dng;orf;raf;pef;arw;sr2;srf;srw;rw2;mrw;dcr;kdc;x3f;3fr;erf;mef;mos;rwl", true, false},
        {ioPSD, "Photoshop PSD", "psd;psb", true, false},
        {ioIEV, "Vectorial objects", "iev", true, false},
        {ioLYR, "Layers", "lyr", true, false},
        {ioALL, "Layers and objects", "all", true, false},
        {ioHDP, "Microsoft HD Photo", "wdp;hdp;jxr", true, false},
        {ioAVI, "Video for Windows", "avi", true, false},
        {ioMPEG, "Mpeg", "mpg;mpeg", true, false},
        {ioWMV, "Windows Media Video", "wmv", true, false},

        {ioJPEG, "JPEG Bitmap", "jpg", false, true},
        {ioGIF, "CompuServe Bitmap", "gif", false, true},
        {ioTIFF, "TIFF Bitmap", "tif", false, true},
        {ioPCX, "PaintBrush", "pcx", false, true},
        {ioPNG, "Portable Network Graphics", "png", false, true},
        {ioBMP, "Windows Bitmap", "bmp", false, true},
        {ioBMPOS2, "OS/2 Bitmap", "bmp", false, true},
        {ioTGA, "Targa Bitmap", "tga", false, true},
        {ioPXM, "Portable PixMap", "pxm", false, true},
        {ioPXM, "Portable PixMap", "ppm", false, true},
        {ioPXM, "Portable GreyMap", "pgm", false, true},
        {ioPXM, "Portable Bitmap", "pbm", false, true},
        {ioJP2, "JPEG2000", "jp2", false, true},
        {ioJ2K, "JPEG2000 Code Stream", "j2k", false, true},
        {ioDCX, "Multipage PCX", "dcx", false, true},
    };
    return formats;
}

TIOFileType IEFindFormatFromContent(const uint8_t* data, size_t size) {
    auto starts = [&](const char* magic, size_t len) { return size >= len && std::memcmp(data, magic, len) == 0; };
    if (starts("\xFF\xD8\xFF", 3)) return ioJPEG;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return ioPNG;
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return ioTIFF;
    if (starts("8BPS", 4)) return ioPSD;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return ioGIF;
    if (starts("\0\0\0\x0CjP  \r\n\x87\n", 12)) return ioJP2;
    if (starts("\xFF\x4F\xFF\x51", 4)) return ioJ2K;
    // Camera RAW files of their own layout (most others are TIFF files and open by extension).
    if (starts("FUJIFILMCCD-RAW", 15) || starts("FOVb", 4) || starts("\0MRM", 4) || starts("IIRO", 4) ||
        starts("IIRS", 4) || starts("MMOR", 4) || starts("IIU\0", 4) ||
        (size >= 14 && std::memcmp(data + 6, "HEAPCCDR", 8) == 0))
        return ioRAW;
    // DICOM: a 128-byte preamble, then "DICM".
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0) return ioDICOM;
    if (starts("II\xBC", 3)) return ioHDP;
    // A placeable metafile's key.
    if (starts("\xD7\xCD\xC6\x9A", 4)) return ioWMF;
    if (size >= 12 && starts("RIFF", 4) && std::memcmp(data + 8, "AVI ", 4) == 0) return ioAVI;
    // MPEG program stream pack header, or a bare MPEG-1/2 video sequence header.
    if (starts("\0\0\x01\xBA", 4) || starts("\0\0\x01\xB3", 4)) return ioMPEG;
    // The ASF header object's GUID.
    if (starts("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) return ioWMV;
    if (starts("BM", 2) && size >= 26) return ioBMP;
    if (size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6' &&
        (std::isspace(data[2]) || data[2] == '#'))
        return ioPXM;
    if (io::LooksLikeDCX(data, size)) return ioDCX;
    // An enhanced metafile opens with its header record (type 1) holding " EMF" at byte 40.
    if (size >= 44 && starts("\x01\0\0\0", 4) && std::memcmp(data + 40, " EMF", 4) == 0) return ioEMF;
    if (io::LooksLikePCX(data, size)) return ioPCX;
    if (io::LooksLikeICO(data, size, 1)) return ioICO;
    if (io::LooksLikeICO(data, size, 2)) return ioCUR;
    // The weakest tests last: a wireless bitmap's rows must fill the file exactly, a plain metafile
    // header only has its fixed fields and a size the file holds, a Targa header only has fields in
    // range (or the version 2 footer).
    if (io::LooksLikeWBMP(data, size)) return ioWBMP;
    if (io::LooksLikeWMF(data, size)) return ioWMF;
    if (io::LooksLikeTGA(data, size)) return ioTGA;
    return ioUnknown;
}

uint64_t IEWorkingSetBytes(int64_t width, int64_t height, uint64_t pictureBytes, double programBytesPerPixel) {
    if (width <= 0 || height <= 0) return pictureBytes;
    const double own = std::max(0.0, programBytesPerPixel) * double(width) * double(height);
    // Past any allowance a machine can have: kept from overflowing the sum.
    if (own >= 9e18) return UINT64_MAX;
    const uint64_t copies = static_cast<uint64_t>(std::ceil(own));
    return copies > UINT64_MAX - pictureBytes ? UINT64_MAX : pictureBytes + copies;
}

} // namespace pictor
