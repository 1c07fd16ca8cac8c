// What the decoding helper and the program that starts it share: the descriptors it is handed,
// its arguments, and the header at the start of the result memfd. The pixels follow the header
// in the memfd, row by row as TIEBitmap lays them out, then the alpha plane's rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pictor::io::helper {

// The helper's name, beside the running program.
inline constexpr const char* HelperName = "pictor_decoder";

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
inline constexpr char WriteToResult = 'W';

// What a decode is: the decoder's id, the memory the picture may take (bytes), and the CPU
// budget (seconds, seconds a megapixel, ceiling; zero and zero: none).
struct THelperRequest {
    char decoder[32];
    int64_t allowance;
    double seconds, perMegapixel, ceiling;
};

enum class THelperState : int32_t { Running = 0, Decoded = 1, Refused = 2, Held = 3 };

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
    uint8_t palette[256][3]; // r, g, b
    char message[1024];
};

// Where the pixels start in the memfd: past the header, on a page of their own.
inline constexpr uint64_t PixelsOffset = (sizeof(THelperHeader) + 4095) / 4096 * 4096;

} // namespace pictor::io::helper
