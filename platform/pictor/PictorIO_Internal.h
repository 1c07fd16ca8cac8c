// Helpers shared by the file codecs of TPictorIO: failures, size checks, byte readers and writers,
// format preparation for writers and the alpha rules. Not part of the pack's public interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "IEBitmap.h"
#include "IECommand.h"
#include "PictorIO_Budget.h"
#include "PictorIO.h"
#include "../rtl/SysUtils.h"

namespace pictor::io::detail {

// Largest width or height the readers accept (keeps every row length inside an int).
constexpr int64_t MaxDimension = int64_t(1) << 24;

// Deflate cannot expand data by more than about 1032 to 1: a size that asks for more bytes than
// the compressed data could hold is refused before anything is allocated.
constexpr uint64_t MaxDeflateRatio = 1032;

// Runs a codec; any failure (ours, the runtime's, memory) comes back as its reason text. The caller
// takes an empty reason for success, so a failure whose message is empty still gets one.
// shortage, when given, tells whether the failure was for want of memory (IEIsOutOfMemory).
template <typename F>
auto WithReason(F&& f, std::string& reason, bool* shortage = nullptr) -> decltype(f()) {
    try {
        return f();
    } catch (const rtl::Exception& e) {
        reason = e.Message();
        if (shortage) *shortage = IEIsOutOfMemory(e);
    } catch (const std::bad_alloc&) {
        reason = "not enough memory";
        if (shortage) *shortage = true;
    } catch (const std::exception& e) {
        reason = e.what();
        if (shortage) *shortage = IEIsOutOfMemory(e);
    }
    if (reason.empty()) reason = "failed without giving a reason";
    return decltype(f())();
}

// Raises EIEException with the reason; TPictorIO adds the file name.
[[noreturn]] void Fail(const std::string& reason);
// Raises EIEOutOfMemory "not enough memory": a codec's memory that could not be had, told as a
// shortage (IEIsOutOfMemory) rather than as the file's fault.
[[noreturn]] void FailShortOfMemory();

// Refuses sizes that are not positive or exceed TIEBitmap::MaxPixels (before anything is allocated).
void CheckImageSize(int64_t width, int64_t height, const char* format);

// Bytes a TIEBitmap of width x height in format holds, its rows padded as the bitmap lays them out
// (an alpha channel is another such bitmap in ie8g).
uint64_t BitmapBytes(int64_t width, int64_t height, TIEPixelFormat format);

// Refuses a picture whose reading needs `bytes` of memory (the bitmap and its alpha as they will be
// built, plus the decoder's own buffers where they are known) when they exceed what the process may
// hold (IEPictureMemory, or `allowance`): "<format>: the picture (W x H) needs N MB of memory; this
// computer can give it M MB". Every reader calls it before it allocates the picture or calls a
// library that will.
void CheckImageMemory(int64_t width, int64_t height, uint64_t bytes, const char* format);
void CheckImageMemory(int64_t width, int64_t height, uint64_t bytes, const char* format, int64_t allowance);

// The stored image turned upright by an EXIF/TIFF orientation (2..8; 1 is upright): for each shown
// pixel the stored pixel it comes from. Any pixel format; palette and alpha follow.
std::unique_ptr<TIEBitmap> Reorient(const TIEBitmap& src, int orientation);

// True when bmp has an alpha channel with some value below 255: only then is alpha written.
bool CarriesTransparency(const TIEBitmap& bmp);

// Where a writer's bytes go as they are made: memory (the bytes of SaveToStream) or a file, so
// that a file's encoded bytes need not be held whole beside the picture. The TIFF writer seeks
// back to patch its directory: bytes go at a position. A failure raises EIEException.
class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual void WriteAt(uint64_t pos, const uint8_t* data, size_t n) = 0;
    virtual uint64_t Size() const = 0;
    virtual void Reserve(uint64_t) {}
    void Append(const uint8_t* data, size_t n) { WriteAt(Size(), data, n); }
};
class TVectorSink : public TByteSink {
public:
    explicit TVectorSink(std::vector<uint8_t>& out) : fOut(out) {}
    void WriteAt(uint64_t pos, const uint8_t* data, size_t n) override;
    uint64_t Size() const override { return fOut.size(); }
    void Reserve(uint64_t bytes) override { fOut.reserve(static_cast<size_t>(bytes)); }

private:
    std::vector<uint8_t>& fOut;
};
// An open file written from its start.
class TFileSink : public TByteSink {
public:
    explicit TFileSink(int fd) : fFd(fd) {}
    void WriteAt(uint64_t pos, const uint8_t* data, size_t n) override;
    uint64_t Size() const override { return fSize; }

private:
    int fFd;
    uint64_t fSize = 0;
};

// A 24-bit picture (with an alpha channel, or without) that a writer takes a band of rows at a
// time, each made when it is asked for: the view's composite flattened band by band
// (TPictorIO::SaveFlattenedToFile), or a whole bitmap's rows.
class TBandSource {
public:
    virtual ~TBandSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The most rows a band may hold.
    virtual int BandRows() const = 0;
    // Rows [first, first + count) as an ie24RGB bitmap of count rows (alpha with it when the
    // picture has one), valid until the next call; the last band's rows are asked again at most
    // once (a filter's previous row).
    virtual const TIEBitmap& Band(int first, int count) = 0;
};
// The writers of the formats that take a picture in bands, for an ie24RGB picture: the same
// bytes as WritePNG, WriteJPEG and WriteTIFF of the whole bitmap. withAlpha: the picture carries
// transparency (CarriesTransparency), so its alpha is written (JPEG has none).
void WritePNGBands(TBandSource& source, bool withAlpha, int compressionLevel, TByteSink& sink);
void WriteJPEGBands(TBandSource& source, int quality, TByteSink& sink);
void WriteTIFFBands(TBandSource& source, bool withAlpha, int compression, TByteSink& sink);

// Attaches alpha to bmp when it carries transparency (some value below 255); otherwise drops it.
void AttachAlphaIfTransparent(TIEBitmap& bmp, std::unique_ptr<TIEBitmap> alpha);

// bmp itself when it already has the format, else a converted copy (pixels only) kept in holder.
const TIEBitmap& InFormat(const TIEBitmap& bmp, TIEPixelFormat format, std::unique_ptr<TIEBitmap>& holder);

// Premultiplied colour back to straight colour: c * 255 / a rounded, limited to 255; 0 when a is 0.
inline uint8_t Unpremultiply(unsigned c, unsigned a) {
    if (a == 0) return 0;
    const unsigned v = (c * 255u + a / 2u) / a;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

// A decoder that writes its pixels into a buffer of its own layout asks the canvas, once, for
// room for width x height pixels of channels bytes (R G B, or R G B A), stride bytes a row and
// rows rows (rows >= height), naming the workingBytes it needs of its own beyond them, then
// writes the pixels there; it refuses by Fail. DecodeOnCanvas refuses the request by
// CheckImageMemory (against allowance, IEPictureMemory() when negative) when the canvas, the
// working memory and the bitmaps built from them exceed it, and builds the 24-bit bitmap (and
// its alpha, attached only when it carries transparency) from the canvas.
using TPixelCanvas =
    std::function<uint8_t*(int width, int height, int channels, size_t stride, size_t rows, uint64_t workingBytes)>;
using TPixelDecode = std::function<void(const TPixelCanvas& canvas)>;
std::unique_ptr<TIEBitmap> DecodeOnCanvas(const char* format, const TPixelDecode& decode, int64_t allowance = -1);

// The BMP reader for a bitmap inside another format's file (an icon's): past its work budget it
// is refused under that format's name.
std::unique_ptr<TIEBitmap> ReadBMP(const uint8_t* data, size_t size, const char* budgetFormat);

// What the video reader's decoder did before a frame came out or it gave up: the pictures it set
// up, their pixels, and the bytes of the packets it was sent.
struct TVideoWork {
    uint64_t pictures = 0, pixels = 0, packetBytes = 0;
};
std::unique_ptr<TIEBitmap> ReadVideoFrame(const uint8_t* data, size_t size, TVideoWork& work);

// Set in the decoding helper: what to do once a reader's memory check has passed for a picture
// (the helper raises its own limits to what that picture needs).
using TMemoryCheckHook = void (*)(int64_t width, int64_t height, uint64_t bytes);
void SetMemoryCheckHook(TMemoryCheckHook hook);

// The name a format's reader gives itself in its messages ("JPEG", "PNG", "camera RAW", ...).
const char* ReaderName(TIOFileType type);
// Whether the reader of type opens files to read while it decodes (libwmf its fonts).
bool ReadsOwnFiles(TIOFileType type);

// A file decoded, not yet applied to a target: a flat format's bitmap, or a PSD document.
struct TDecodedFile {
    std::unique_ptr<TIEBitmap> bitmap;
    TPSDImage psd;
    bool isPSD = false;
};
// Runs the reader of type on data in this process: what the decoding helper runs for every file a
// user hands in, and TPictorIO itself only where SetHelperDecoding(false) (the fuzz targets, the
// in-process side of the benchmarks) or for the program's own files (TPictorIO::ProgramOwnFile).
// flattenPSD: a PSD document is flattened as it is read, for a bare bitmap.
TDecodedFile DecodeFile(const uint8_t* data, size_t size, TIOFileType type, bool adjustOrientation, bool flattenPSD);
// Whether the reader of type needs one of the large libraries (FFmpeg, DCMTK, LibRaw, OpenJPEG,
// jxrlib, libwmf): those files decode in the full helper, every other in the light one.
bool NeedsLargeLibrary(TIOFileType type);
// DecodeFile for the formats that need no large library; a type that does is refused.
TDecodedFile DecodeLightFile(const uint8_t* data, size_t size, TIOFileType type, bool adjustOrientation, bool flattenPSD);

// The decoding helper process. Every reader stays a plain in-process function (io::ReadXxx, what
// the fuzz targets fuzz); TPictorIO::LoadBytes routes every file through the helper: a small
// executable beside the program (platform/pictor/decoder/), started by posix_spawn ahead of its
// decode and then handed the file's descriptor (or a memfd of its bytes) and a memfd for its
// result, which tells the format from the content when it must, refuses a picture the program
// could not work on from its header, and runs the same reader
// under a CPU-time limit from the format's budget (DecodeTimeOf), an address-space limit from the
// reader's memory estimate, no file size, no other descriptors and a seccomp filter that ends it
// when it opens a file to write, opens a socket or starts a program (opening a file to read
// fails). Its output goes to /dev/null. A helper that runs past its time (its CPU limit, or the parent's wall-clock watchdog at HelperWallPerCpu times
// the hard CPU limit of its request) is refused as "<format>: decoding this file takes too long",
// one that uses no CPU time for HelperStallSeconds() before it answers as "<format>: the decoder
// stopped responding", one that runs out of memory as "<format>: the decoder ran out of memory on
// this file", one that crashes, breaks its filter, says on its socket anything but its one answer
// or hands back a result whose figures do not hold as "<format>: the decoder failed on this file",
// one that cannot be started as "<format>: cannot start the decoder"; a refusal of the reader is
// its own message, cleaned by CleanHelperMessage.
struct THelperDecoder {
    TIOFileType type;  // a file type TPictorIO routes to it
    const char* id;    // the decoder's name on the helper's command line
    const char* format; // the reader's name in its messages and in the budget table
    std::unique_ptr<TIEBitmap> (*read)(const uint8_t* data, size_t size);
};
// Every such decoder, for the helper itself.
const std::vector<THelperDecoder>& HelperDecoders();

constexpr double HelperWallPerCpu = 10;
struct THelperCall {
    std::string decoder;          // the decoder's id
    std::string format;           // its name in messages and in the budget table
    std::string helper = "pictor_decoder"; // the executable, beside this program
    int64_t allowance = -1;       // IEPictureMemory() when negative
};
// Decodes in the helper: from fd when it is open (a regular file or a memfd, read from its
// start), else from a memfd holding data.
std::unique_ptr<TIEBitmap> DecodeInHelper(const THelperCall& call, const uint8_t* data, size_t size, int fd = -1);
// How long a helper that has not answered may go without using any CPU time (stopped, asleep,
// deadlocked) before it is ended: 10 s; tests shorten it.
double HelperStallSeconds();
void SetHelperStallSeconds(double seconds);
// The most characters of a helper's refusal a message box is given.
constexpr size_t HelperMessageChars = 300;
// A helper's refusal as it may be shown: its control characters (C0, DEL, C1; line breaks and tabs
// become spaces), the characters that reorder text, and bytes that are not UTF-8 removed, cut at
// HelperMessageChars characters on a character's boundary (ending in "...").
std::string CleanHelperMessage(const std::string& message);
// The files libwmf reads its fonts from, and the folders it reads font files beneath: the decoding
// helper lets a metafile's decoder read these, and nothing else.
std::vector<std::string> MetafileFontFiles();
// Loads every face libwmf may pick for a metafile's text, so that metafiles decoded afterwards in
// this process draw their text without opening a file (the decoding helper where the system
// cannot limit reading to the font files).
void LoadMetafileFontsAhead();

// A file a user hands in, as the program knows it without reading a byte of it: the type it names
// (the extension's, or the caller's; ioUnknown: by content), whether the content's reader is tried
// when that type's refuses, the reader's options, and the working set the program keeps beside a
// picture (TPictorIO::WorkingSetBytesPerPixel; the allowance IEPictureMemory() when negative).
struct THelperFileCall {
    TIOFileType type = ioUnknown;
    bool tryContent = false;
    bool adjustOrientation = false;
    bool flattenPSD = false;
    double workingSetBytesPerPixel = 0;
    int64_t workingSetAllowance = -1;
    bool tellOnly = false; // the helper tells the format (THelperFileTold) and decodes nothing
    std::string decoder = "file";
    std::string helper;     // the executable beside this program; "" the one HelperFor(type) names
    int64_t allowance = -1; // IEPictureMemory() when negative
};
// What the helper told of a file beside its result: the format it read, and the one the content
// names (ioUnknown when it was not looked at or names none), told even when the reader refused.
struct THelperFileTold {
    TIOFileType read = ioUnknown, content = ioUnknown;
};
// Decodes a file in the helper (from fd when it is open, else from a memfd holding data), every
// figure of its result checked before any is trusted. The CPU budget granted is the named type's,
// or for a file read by content the largest of the readers'. told, when given, receives what the
// helper told of the file, also when the decode is refused.
TDecodedFile DecodeFileInHelper(const THelperFileCall& call, const uint8_t* data, size_t size, int fd = -1,
                                THelperFileTold* told = nullptr);
// The format a file's content names (ioUnknown: none, or no helper), told by the decoding helper
// from the file at fd without decoding it.
TIOFileType FormatOfContentInHelper(int fd);
// The budget the program grants a decode of type (ioUnknown: by content, the largest of every
// reader's), scaled by BudgetScale().
TDecodeTime GrantedDecodeTime(TIOFileType type);
// The helper executable TPictorIO starts for every file, beside this program: tests name another,
// or one that is not there. "" restores the default (HelperFor).
void SetHelperExecutable(const std::string& name);
// The helper a file of type goes to: by default the light one ("pictor_decoder_light") for the
// formats that need no large library and for a file whose content tells its format (it sends a
// file of another format on to the full one, "pictor_decoder"), the full one for the others.
std::string HelperFor(TIOFileType type);
// Text a helper handed back, made safe to show: control characters and bytes that are not UTF-8
// become U+FFFD.
std::string CleanHelperText(const char* text, size_t length);

// Ends the helpers started ahead for the next decodes (each decode starts the next one), and
// waits until every helper whose picture was taken has been reaped, for a caller that must know
// this process has no child left.
void EndSpareHelpers();
// Waits until every helper whose picture was taken has been reaped (they are killed once it is,
// and reaped by a thread of their own, off the decode's path): for the tests that count this
// process's descriptors and mappings, which a helper not yet reaped still holds one of.
void AwaitReapedHelpers();
// How much memory the next helper started ahead faults in while it waits, for its decode's large
// blocks (HelperProtocol.h, WarmOption): set from what the last decode held; tests set it.
uint64_t HelperWarmBytes();
void SetHelperWarmBytes(uint64_t bytes);
// Benchmarks: whether the helpers started ahead fault any memory in (the default).
void SetHelperWarming(bool on);

// Whether TPictorIO decodes the files a user hands in in the helper (the default), or in this
// process: the fuzz targets and the in-process side of the benchmarks only.
void SetHelperDecoding(bool on);
bool HelperDecoding();
// Tests: whether the program copies a decoded picture out of the helper's memory (the default),
// or has the helper write it into the result memfd, as where the system does not let a process
// read its child's memory.
void SetHelperPixelsCopiedOut(bool on);

// Bounds-checked reading of a byte buffer; running past the end fails with "truncated <what> data".
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size, const char* what) : fData(data), fSize(size), fWhat(what) {}
    size_t Pos() const { return fPos; }
    size_t Size() const { return fSize; }
    size_t Remaining() const { return fSize - fPos; }
    const uint8_t* Here() const { return fData + fPos; }
    void Need(size_t n) const {
        if (n > fSize - fPos) Truncated();
    }
    void Skip(size_t n) { Need(n); fPos += n; }
    void Seek(size_t pos) {
        if (pos > fSize) Truncated();
        fPos = pos;
    }
    const uint8_t* Take(size_t n) { Need(n); const uint8_t* p = fData + fPos; fPos += n; return p; }
    uint8_t U8() { return *Take(1); }
    uint16_t U16BE() { const uint8_t* p = Take(2); return static_cast<uint16_t>(p[0] << 8 | p[1]); }
    uint32_t U32BE() {
        const uint8_t* p = Take(4);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
    int32_t I32BE() { return static_cast<int32_t>(U32BE()); }
    uint16_t U16LE() { const uint8_t* p = Take(2); return static_cast<uint16_t>(p[0] | p[1] << 8); }
    uint32_t U32LE() {
        const uint8_t* p = Take(4);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
    [[noreturn]] void Truncated() const { Fail(std::string("truncated ") + fWhat + " data"); }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
    const char* fWhat;
};

// Appends to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : fOut(out) {}
    size_t Pos() const { return fOut.size(); }
    void U8(unsigned v) { fOut.push_back(static_cast<uint8_t>(v)); }
    void U16BE(unsigned v) { U8(v >> 8); U8(v); }
    void U32BE(uint32_t v) { U8(v >> 24); U8(v >> 16); U8(v >> 8); U8(v); }
    void U16LE(unsigned v) { U8(v); U8(v >> 8); }
    void U32LE(uint32_t v) { U8(v); U8(v >> 8); U8(v >> 16); U8(v >> 24); }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        fOut.insert(fOut.end(), b, b + n);
    }
    void Text(const char* s) { Bytes(s, std::strlen(s)); }
    void Zeros(size_t n) { fOut.insert(fOut.end(), n, 0); }
    // Writes v big-endian at an earlier position (length fields filled in afterwards).
    void PatchU32BE(size_t pos, uint32_t v) {
        fOut[pos] = static_cast<uint8_t>(v >> 24);
        fOut[pos + 1] = static_cast<uint8_t>(v >> 16);
        fOut[pos + 2] = static_cast<uint8_t>(v >> 8);
        fOut[pos + 3] = static_cast<uint8_t>(v);
    }
    void PatchU32LE(size_t pos, uint32_t v) {
        fOut[pos] = static_cast<uint8_t>(v);
        fOut[pos + 1] = static_cast<uint8_t>(v >> 8);
        fOut[pos + 2] = static_cast<uint8_t>(v >> 16);
        fOut[pos + 3] = static_cast<uint8_t>(v >> 24);
    }

private:
    std::vector<uint8_t>& fOut;
};

} // namespace pictor::io::detail

struct opj_image;

namespace pictor::io::detail {

// Decodes a JPEG 2000 file or bare code stream under the JPEG 2000 reader's bounds and hands the
// decoded image (every component present, samples as decoded) to use while the decoder holds it.
// The memory check counts the decoder's buffers and the picture the JPEG 2000 reader would build
// (which is also what a caller keeping the samples at 8 or 16 bits holds).
void DecodeJPEG2000(const uint8_t* data, size_t size, const std::function<void(const opj_image& image)>& use);

} // namespace pictor::io::detail
