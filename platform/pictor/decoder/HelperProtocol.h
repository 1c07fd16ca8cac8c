// What the decoding helper and the program that starts it share: the descriptors it is handed,
// its request, the header at the start of the result memfd and the document after it (a PSD
// document's layers and notes, the format read). The pixels follow them in the memfd, row by row
// as TIEBitmap lays them out, then the alpha plane's rows, then each layer's planes. Nothing the
// helper writes is trusted before the program has checked it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pictor::io::helper {

// The helpers' names, beside the running program: the full helper, with every reader, and the
// light one, with the readers that need no large library (most files a user opens), which starts
// in milliseconds rather than a tenth of a second. A file the light helper finds to be of another
// format is answered THelperState::Elsewhere and decoded by the full helper.
inline constexpr const char* HelperName = "pictor_decoder";
inline constexpr const char* LightHelperName = "pictor_decoder_light";

// A helper is started ahead of its decode, so that loading its libraries (FFmpeg's codecs alone
// are a hundred) is not paid while a picture is opened: it holds only ControlFd, one end of a
// sequenced-packet socket, and waits there for one THelperRequest with the file's and the result's
// descriptors. It reads no byte of a file before that, and it leaves when the program's end of the
// socket closes.
inline constexpr int ControlFd = 3;

// Descriptors in the helper once its request came: the file's bytes (read only), the result
// memfd, its socket (moved), and nothing beyond.
inline constexpr int InputFd = 3;
inline constexpr int ResultFd = 4;
inline constexpr int ReplyFd = 5;

// Once decoded, the helper offers its picture where it lies in its own memory (THelperState::Held)
// and says so with PictureHeld on its socket, then waits there: the program copies the rows out
// (process_vm_readv, one copy made by the kernel) and closes its end, which ends the helper. Pages
// of the memfd are shared memory, which this system backs only with small pages, and a fresh
// process pays a slow fault for each one it touches: writing a 24 MP picture through them cost
// more than half a second. Where the system does not let the program read its child's memory, it
// answers WriteToResult, and the helper writes the rows into the memfd instead (THelperState::Decoded).
inline constexpr char PictureHeld = 'H';

// A fresh process pays a fault for every page it touches, and the kernel clears each one on the
// way (for a 24 MP picture about a sixth of its decode on some virtual machines): a spare is told
// on its command line, as WarmOption followed by a count of bytes (at most WarmMaxBytes), how much
// memory the decode before it held in large blocks at once, and faults that much in while it waits,
// stopping when its request comes. Its decode's large blocks are carved from there first.
inline constexpr const char* WarmOption = "--warm=";
inline constexpr uint64_t WarmMaxBytes = uint64_t(160) << 20;
inline constexpr char WriteToResult = 'W';

// The decoder id of the pack's readers, the one by which the programs open every file: the
// reader is chosen in the helper from what the request tells of the file (THelperFileRequest), and
// the result carries a document (THelperDocument) beside the header.
inline constexpr const char* FileDecoder = "file";

// What the program knows of a file without reading a byte of it, for FileDecoder: the type it
// names (the extension's, or the one the caller gave; 0, ioUnknown: by content), whether the
// content is told when that type's reader refuses it, the reader's options, the factor of every
// work budget, and the working set the program keeps beside a picture (bytes a pixel, and the
// memory it may take; a picture past it is refused from its header before it is decoded).
struct THelperFileRequest {
    int32_t type;
    int32_t tryContent;
    int32_t adjustOrientation; // the EXIF (JPEG) and TIFF orientation applied
    int32_t flattenPSD;        // a PSD document flattened as it is read, for a bare bitmap
    double budgetScale;
    double workingSetBytesPerPixel; // 0: no working-set check
    int64_t workingSetAllowance;
    int32_t tellOnly; // the format told (THelperDocument), nothing decoded
};

// What a decode is: the decoder's id, the memory the picture may take (bytes), and the CPU
// budget (seconds, seconds a megapixel, ceiling; zero and zero: none).
struct THelperRequest {
    char decoder[32];
    int64_t allowance;
    double seconds, perMegapixel, ceiling;
    THelperFileRequest file;
};

enum class THelperState : int32_t { Running = 0, Decoded = 1, Refused = 2, Held = 3, Elsewhere = 4 };

inline constexpr uint32_t HelperMagic = 0x50444831; // "PDH1"

struct THelperHeader {
    uint32_t magic;
    THelperState state;
    // The most pixels a memory check of the reader has passed so far: the parent's watchdog
    // allows the time of that picture. Written while the helper runs.
    int64_t askedPixels;
    // The CPU time the helper had used when its request came (starting up, waiting): its budget
    // counts from there.
    double startSeconds;
    int32_t width, height, pixelFormat, hasAlpha;
    uint64_t rowBytes;   // bytes a row of the pixels, as TIEBitmap lays them out
    uint64_t pixelBytes; // rowBytes x height; the alpha plane's rows follow, width bytes padded alike
    // Held: where the rows of the pixels and of the alpha plane (0: none) start in the helper's
    // memory, each plane's rows one after another as in the memfd.
    uint64_t pixelsAt, alphaAt;
    // The most bytes of large blocks the decode held at once: what the next spare faults in.
    uint64_t blocksWanted;
    uint8_t palette[256][3]; // r, g, b
    char message[1024];
};

// A picture of a document: its size and pixel format (none, when width and height are 0 and
// pixelFormat is 0), whether it has an alpha plane, and where its rows lie, as THelperHeader
// tells of its own picture (in the helper's memory when Held, in the memfd when Decoded).
struct THelperPicture {
    int32_t width, height, pixelFormat, hasAlpha;
    uint64_t rowBytes, pixelBytes, pixelsAt, alphaAt;
};

// A layer as the view receives it. Its name is nameLength bytes of the document's text from
// nameAt, no end mark; blendKey holds blendKeyLength (0 or 4) bytes.
struct THelperLayer {
    THelperPicture picture;
    int32_t hasBitmap; // 0: a layer without a bitmap
    int32_t posX, posY;
    int32_t transparency; // 0..255
    double opacity;       // 0..1
    int32_t operation;    // a TIERenderOperation
    int32_t visible, selected, locked, isMask;
    uint32_t blendKeyLength;
    char blendKey[4];
    uint32_t nameAt, nameLength;
};

// A note: length bytes of the document's text from at.
struct THelperNote {
    uint32_t at, length;
};

// The bounds of a document: PSD counts its layers in 16 bits, and a layer makes a few notes.
inline constexpr uint32_t MaxLayers = 32768;
inline constexpr uint32_t MaxNotes = 8 * MaxLayers;
inline constexpr uint32_t MaxTextBytes = uint32_t(8) << 20;

inline constexpr uint32_t DocumentMagic = 0x50444431; // "PDD1"

// What FileDecoder tells beside the picture, at DocumentOffset in the memfd: the format it reads
// and the one the content names (both told before it decodes, so that they stand when the reader
// refuses or the helper dies), and for a PSD document its canvas, its merged image (the header's
// picture; none when width is 0) and its layers and notes. layerCount THelperLayer entries follow
// this head, then noteCount THelperNote entries, then textBytes of text.
struct THelperDocument {
    uint32_t magic;
    int32_t readType;    // a TIOFileType; 0 until told
    int32_t contentType; // a TIOFileType; 0 when the content was not looked at or names none
    int32_t isPSD;
    int32_t width, height;
    int64_t clippingPixels;
    uint32_t layerCount, noteCount, textBytes;
};

inline constexpr uint64_t DocumentOffset = (sizeof(THelperHeader) + 4095) / 4096 * 4096;
inline constexpr uint64_t DocumentCapacity =
    (sizeof(THelperDocument) + uint64_t(MaxLayers) * sizeof(THelperLayer) + uint64_t(MaxNotes) * sizeof(THelperNote) +
     MaxTextBytes + 4095) / 4096 * 4096;

// Where the pixels start in the memfd: past the header and the document, on a page of their own.
inline constexpr uint64_t PixelsOffset = DocumentOffset + DocumentCapacity;

} // namespace pictor::io::helper
