// TPictorIO: loading and saving images, on a view (flat formats: the current layer; PSD: all
// layers) or on a TIEBitmap. Every failure raises EIEException naming the file and the reason and
// leaves the target unchanged (decoding goes into temporaries, swapped in on success).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "IEBitmap.h"

namespace pictor {

class TPictorView;
class TIELayer;
class TMappedFile;
namespace io::detail {
struct TDecodedFile;
struct THelperFileTold;
}

enum TIOFileType {
    ioUnknown = 0, ioJPEG, ioPNG, ioTIFF, ioBMP, ioPXM, ioPSD,
    // Our own small formats; ioBMPOS2 is written only (the Windows bitmap reader reads it), and
    // ioEMF and the pack's own vector and layer files (ioIEV, ioLYR, ioALL) are listed, not opened.
    ioTGA, ioPCX, ioDCX, ioICO, ioCUR, ioWBMP, ioBMPOS2, ioEMF, ioIEV, ioLYR, ioALL,
    // Formats read (and for GIF and JPEG 2000 written) through their own libraries.
    ioGIF, ioJP2, ioJ2K, ioRAW, ioHDP, ioAVI, ioMPEG, ioWMV, ioDICOM, ioWMF
};

// The formats the pack reads and writes, in the order its file dialogs list them. Suffixes are
// lower case, without dots, separated by ";"; the save dialog offers a row's first suffix (a
// format can have several write rows, one per name it is saved under).
struct TIEFileFormatInfo {
    TIOFileType FileType;
    const char* FullName;
    const char* Suffixes;
    bool ReadSupport;
    bool WriteSupport;
};
const std::vector<TIEFileFormatInfo>& IEFileFormats();

// File type from the extension (case-insensitive) through the read rows, ioUnknown otherwise.
TIOFileType IEExtToFileFormat(const std::string& fileName);
// File type from the first bytes of the content, ioUnknown otherwise.
TIOFileType IEFindFormatFromContent(const uint8_t* data, size_t size);

// zlib level 3: on a 24 MP photo less than half the time of the default level 6, for files a few
// percent larger.
inline constexpr int IEDefaultPNGCompression = 3;
// TIFF compression schemes the writer offers (TPictorIO::TIFF_Compression).
enum TIETIFFCompression : int { ioTIFF_UNCOMPRESSED = 0, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_DEFLATE };
namespace io {
// What a portable map is written as: by the image (P4 bitmap, P5 greymap, P6 pixmap), or as one
// kind, the image converted to it (the .ppm, .pgm and .pbm names of the Save dialog).
enum class TPnmKind { Any, Pixmap, Greymap, Bitmap };
}

class TPictorIO : public TObject {
public:
    explicit TPictorIO(TPictorView* view);
    explicit TPictorIO(TIEBitmap* bitmap);
    ~TPictorIO() override;

    int JPEG_Quality = 90;
    int PNG_Compression = IEDefaultPNGCompression; // zlib level 0..9
    int TIFF_Compression = ioTIFF_DEFLATE; // a TIETIFFCompression
    int TGA_Compressed = 1; // 1: Targa files are written run-length encoded, 0: plain
    // GIF: photos are reduced to 256 colours with error diffusion when on, nearest colour when off.
    bool GIF_Dithering = true;
    // JPEG 2000: lossless (reversible wavelet), or lossy at J2000_Rate, the fraction of the
    // uncompressed size the code stream may take (0 < rate < 1; 1 and above is lossless).
    bool J2000_Lossless = false;
    double J2000_Rate = 1.0;
    // After a load: what the file held that could not be shown as it is (see io::TPSDImage::notes);
    // empty for a file read in full.
    std::vector<std::string> LoadNotes;
    bool JPEG_EnableAdjustOrientation = false; // applies the EXIF (JPEG) and TIFF orientation on load
    // What the program keeps of an opened picture beside the picture itself, in bytes a pixel (its
    // view buffers, layers and masks, previews, first undo step, live chain). Above 0, a load
    // checks the picture with these copies (IEWorkingSetBytes) against WorkingSetAllowance
    // (IEPictureMemory() when negative): from the file's header before decoding where the header
    // says the size cheaply, else right after decoding, before the target is touched. A picture
    // past it is refused naming its size, what it needs and what the computer can give.
    double WorkingSetBytesPerPixel = 0;
    int64_t WorkingSetAllowance = -1;

    // The extension's reader; when it fails and tryContent, the content's reader.
    void LoadFromFile(const std::string& fileName, bool tryContent = true);
    // Reads by content only.
    void LoadFromFileAuto(const std::string& fileName);
    void LoadFromFileJpeg(const std::string& fileName);
    void LoadFromFilePNG(const std::string& fileName);
    void LoadFromFileTIFF(const std::string& fileName);
    void LoadFromFileBMP(const std::string& fileName);
    void LoadFromFilePXM(const std::string& fileName);
    void LoadFromFilePSD(const std::string& fileName);
    // fileType 0: by the extension.
    void SaveToFile(const std::string& fileName, int fileType = 0);
    void SaveToFileJpeg(const std::string& fileName);
    void SaveToFilePNG(const std::string& fileName);
    void SaveToFileTIFF(const std::string& fileName);
    void SaveToFileBMP(const std::string& fileName);
    void SaveToFilePXM(const std::string& fileName);
    void SaveToFilePSD(const std::string& fileName);
    // What the attached view shows, flattened as TPictorView::Flatten(true) makes it, saved as
    // SaveToFile saves that flattened bitmap, byte for byte. PNG, JPEG and TIFF take the composite
    // a band of rows at a time and go to the file as they are encoded: neither a flattened copy
    // nor the file's bytes are held whole. Other formats are flattened first. fileType 0: by
    // the extension.
    void SaveFlattenedToFile(const std::string& fileName, int fileType = 0);
    // The program's own files (its art, its effect library), as type (ioUnknown: by the extension):
    // read in this process, as no user hands them in. Every file a user can name goes through the
    // others, which read it in the decoding helper process.
    void LoadFromProgramFile(const std::string& fileName, TIOFileType type = ioUnknown);
    // Streams: the type is given (ioUnknown on load: by content).
    void LoadFromStream(rtl::TStream& stream, TIOFileType type = ioUnknown);
    void SaveToStream(rtl::TStream& stream, TIOFileType type);

    TPictorView* AttachedPictor() const { return fView; }
    TIEBitmap* AttachedIEBitmap() const { return fBitmap; }

private:
    void CheckWorkingSet(int64_t width, int64_t height, uint64_t pictureBytes, TIOFileType type) const;
    void CheckWorkingSetOf(const io::detail::TDecodedFile& decoded, TIOFileType type) const;
    // One reader's decode of type (ioUnknown: by content), in the decoding helper unless programFile
    // or the helper is off; told receives the format read and the one the content names.
    io::detail::TDecodedFile DecodeOnce(std::span<const uint8_t> data, TIOFileType type, bool tryContent,
                                        const TMappedFile* file, bool programFile,
                                        io::detail::THelperFileTold& told) const;
    // type: the named type (ioUnknown: by content); tryContent: the content's reader when the named
    // type's refuses. file: what the bytes are mapped from (its descriptor, its damage), null for a
    // stream; the decoding helper reads its descriptor instead of a copy of data, and never a byte
    // of them is read here unless programFile (or the helper is off).
    void LoadBytes(std::span<const uint8_t> data, TIOFileType type, bool tryContent, const std::string& name,
                   const TMappedFile* file = nullptr, bool programFile = false);
    std::vector<uint8_t> SaveBytes(TIOFileType type, const std::string& name, io::TPnmKind pnmKind = io::TPnmKind::Any);
    void SaveFile(const std::string& fileName, TIOFileType type);
    // The type SaveToFile saves fileName as.
    static TIOFileType SaveType(const std::string& fileName, int fileType);
    // The options of the writers, onto another object.
    void CopyOptionsTo(TPictorIO& io) const;
    void LoadFile(const std::string& fileName, TIOFileType type, bool tryContent, bool programFile);
    TIEBitmap* Target() const;
    TPictorView* fView = nullptr;
    TIEBitmap* fBitmap = nullptr;
};

// What a program needs to work on a width x height picture: the picture as read (pictureBytes,
// its bitmap and alpha as built) and the program's own copies of programBytesPerPixel a pixel.
uint64_t IEWorkingSetBytes(int64_t width, int64_t height, uint64_t pictureBytes, double programBytesPerPixel);

// Codecs: bytes <-> bitmap. Each raises EIEException with a reason (the caller adds the file name).
namespace io {
// A picture's size from its file's header, before decoding: width, height and the bytes its
// bitmap and alpha take as a reader builds them. PNG, JPEG, BMP, GIF, PSD, Targa, PNM and TIFF;
// nothing for other formats, or a header that does not say it plainly.
struct TPictureHeader {
    int64_t width = 0, height = 0;
    uint64_t bytes = 0;
};
std::optional<TPictureHeader> ProbeHeader(const uint8_t* data, size_t size, TIOFileType type);

std::unique_ptr<TIEBitmap> ReadJPEG(const uint8_t* data, size_t size, bool adjustOrientation);
std::vector<uint8_t> WriteJPEG(const TIEBitmap& bitmap, int quality);
std::unique_ptr<TIEBitmap> ReadPNG(const uint8_t* data, size_t size);
std::vector<uint8_t> WritePNG(const TIEBitmap& bitmap, int compressionLevel = IEDefaultPNGCompression); // zlib 0..9
// adjustOrientation: the orientation tag applied, as JPEG_EnableAdjustOrientation does for EXIF.
std::unique_ptr<TIEBitmap> ReadTIFF(const uint8_t* data, size_t size, bool adjustOrientation = false);
std::vector<uint8_t> WriteTIFF(const TIEBitmap& bitmap, int compression = ioTIFF_DEFLATE); // a TIETIFFCompression
std::unique_ptr<TIEBitmap> ReadBMP(const uint8_t* data, size_t size);
std::vector<uint8_t> WriteBMP(const TIEBitmap& bitmap);
std::unique_ptr<TIEBitmap> ReadPNM(const uint8_t* data, size_t size);
std::vector<uint8_t> WritePNM(const TIEBitmap& bitmap);
std::vector<uint8_t> WritePNM(const TIEBitmap& bitmap, TPnmKind kind);
// Our own small formats. Targa: written bottom-up with the version 2 footer, 8-bit grey, 8-bit
// colour-mapped, 24-bit, or 32-bit when the image carries transparency.
std::unique_ptr<TIEBitmap> ReadTGA(const uint8_t* data, size_t size);
std::vector<uint8_t> WriteTGA(const TIEBitmap& bitmap, bool compressed);
std::unique_ptr<TIEBitmap> ReadPCX(const uint8_t* data, size_t size);
std::vector<uint8_t> WritePCX(const TIEBitmap& bitmap);
// Multipage PCX: the first page read; one page written.
std::unique_ptr<TIEBitmap> ReadDCX(const uint8_t* data, size_t size);
std::vector<uint8_t> WriteDCX(const TIEBitmap& bitmap);
// Icons and cursors: the largest image (the deepest among equals), its AND mask as alpha.
std::unique_ptr<TIEBitmap> ReadICO(const uint8_t* data, size_t size);
std::unique_ptr<TIEBitmap> ReadWBMP(const uint8_t* data, size_t size);
std::vector<uint8_t> WriteWBMP(const TIEBitmap& bitmap);
// The OS/2 bitmap: a BMP file with the 12-byte core header.
std::vector<uint8_t> WriteBMPCore(const TIEBitmap& bitmap);
// Content tests of the formats without a plain signature (type: 1 icon, 2 cursor).
bool LooksLikeTGA(const uint8_t* data, size_t size);
bool LooksLikePCX(const uint8_t* data, size_t size);
bool LooksLikeDCX(const uint8_t* data, size_t size);
bool LooksLikeICO(const uint8_t* data, size_t size, unsigned type);
bool LooksLikeWBMP(const uint8_t* data, size_t size);
// GIF: the first image, drawn on the logical screen; transparent index -> alpha 0.
std::unique_ptr<TIEBitmap> ReadGIF(const uint8_t* data, size_t size);
// At most 256 colours (exact when the image has that few), alpha below 128 one transparent index.
std::vector<uint8_t> WriteGIF(const TIEBitmap& bitmap, bool dithering);
// JPEG 2000: a JP2 file or a bare code stream (told by the content).
std::unique_ptr<TIEBitmap> ReadJPEG2000(const uint8_t* data, size_t size);
// codeStream: a bare J2K code stream instead of a JP2 file. Reversible when lossless or rate >= 1,
// else the code stream takes about rate times the uncompressed size.
std::vector<uint8_t> WriteJPEG2000(const TIEBitmap& bitmap, bool codeStream, bool lossless, double rate);
// Camera RAW: demosaiced to 8-bit sRGB, camera white balance, the file's orientation applied.
std::unique_ptr<TIEBitmap> ReadRAW(const uint8_t* data, size_t size);
// DICOM: the first frame; grey windowed to 8 bits (the file's window, else the stored range), colour as RGB.
std::unique_ptr<TIEBitmap> ReadDICOM(const uint8_t* data, size_t size);
// Microsoft HD Photo (JPEG XR): 24-bit RGB, with alpha when the file has an alpha plane.
std::unique_ptr<TIEBitmap> ReadHDPhoto(const uint8_t* data, size_t size);
// Windows Metafile: the picture drawn at 96 dpi on white (24-bit). LooksLikeWMF tests for the
// plain metafile header (a placeable one starts with its own key).
std::unique_ptr<TIEBitmap> ReadWMF(const uint8_t* data, size_t size);
bool LooksLikeWMF(const uint8_t* data, size_t size);
// A video file (AVI, MPEG program or transport stream, MPEG video, ASF/WMV): its first frame.
std::unique_ptr<TIEBitmap> ReadVideoFrame(const uint8_t* data, size_t size);
// PSD: layers in bottom-to-top order, with groups, user masks and clipping resolved into their
// visibility, opacity and alpha (a group below full opacity or with a blend of its own merged
// into one layer); merged is filled when the file has no layer with pixels.
// Photoshop's limit on a side of a PSD document (larger ones are PSB, which are read, not written).
constexpr int PSDMaxSide = 30000;
struct TPSDImage {
    int width = 0, height = 0;
    std::vector<std::unique_ptr<TIELayer>> layers;
    std::unique_ptr<TIEBitmap> merged;
    // What the file holds that the layers could not show as it is (ignored vector masks,
    // adjustment layers, groups merged into one layer, layers without pixel data), one line each.
    std::vector<std::string> notes;
    // The pixels drawn compositing groups for the layers clipped to them: the work clipping took
    // beyond decoding, bounded by the layers' own pixels.
    int64_t clippingPixels = 0;
};
TPSDImage ReadPSD(const uint8_t* data, size_t size);
// The same with the memory the picture may take given (ReadPSD takes IEPictureMemory()): a
// document needing more is refused, and a group is merged into one layer only while it fits.
TPSDImage ReadPSD(const uint8_t* data, size_t size, int64_t memoryAllowance);
// The same for a bare bitmap: the layers are composited onto the canvas (as FlattenLayers does) as
// they are read and let go once nothing refers to them, so that the read holds the canvas and the
// layers in use rather than every layer. merged then holds the composite, its alpha kept only
// where it is transparent, and layers is empty; a document that comes to one layer is read as
// ReadPSD reads it.
TPSDImage ReadPSDFlattened(const uint8_t* data, size_t size);
TPSDImage ReadPSDFlattened(const uint8_t* data, size_t size, int64_t memoryAllowance);
std::vector<uint8_t> WritePSD(const std::vector<const TIELayer*>& layers, int width, int height,
                              const TIEBitmap& merged);
// The view's composite of the visible layers (IECompositeLayer, as TPictorView::Flatten) onto a
// transparent width x height canvas: ie24RGB with an alpha channel. The PSD merged image.
std::unique_ptr<TIEBitmap> FlattenLayers(const std::vector<const TIELayer*>& layers, int width, int height);
// The same over the width x height rectangle at (left, top) of canvas coordinates.
std::unique_ptr<TIEBitmap> FlattenLayersOver(const std::vector<const TIELayer*>& layers, int left, int top, int width,
                                             int height);
} // namespace io

} // namespace pictor
