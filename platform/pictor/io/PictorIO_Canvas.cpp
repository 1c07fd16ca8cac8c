// Decoders that write their pixels into a buffer of their own layout (R G B or R G B A bytes,
// rows of a stride they choose): the buffer is checked against the memory the picture may take
// before it is made, and the bitmap and its alpha are built from it once the decoder is done.
#include <cstring>
#include <memory>
#include <string>

#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io::detail {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

} // namespace

std::unique_ptr<TIEBitmap> DecodeOnCanvas(const char* format, const TPixelDecode& decode, int64_t allowance) {
    std::unique_ptr<uint8_t[]> buffer;
    int w = 0, h = 0, channels = 0;
    size_t stride = 0;
    const TPixelCanvas canvas = [&](int width, int height, int ch, size_t rowBytes, size_t rows,
                                    uint64_t workingBytes) -> uint8_t* {
        CheckImageSize(width, height, format);
        if (buffer || (ch != 3 && ch != 4) || rowBytes < size_t(width) * size_t(ch) || rows < size_t(height) ||
            rowBytes > (UINT64_MAX / 2) / rows)
            Fail("cannot decode the image");
        const uint64_t bytes = uint64_t(rowBytes) * rows;
        // The bitmap and its alpha are built from the canvas while it is still held.
        const uint64_t built = BitmapBytes(width, height, ie24RGB) + (ch == 4 ? BitmapBytes(width, height, ie8g) : 0);
        const uint64_t total = SaturatingAdd(SaturatingAdd(bytes, workingBytes), built);
        if (allowance < 0) CheckImageMemory(width, height, total, format);
        else CheckImageMemory(width, height, total, format, allowance);
        buffer.reset(new uint8_t[bytes]);
        w = width;
        h = height;
        channels = ch;
        stride = rowBytes;
        return buffer.get();
    };
    decode(canvas);
    if (!buffer) Fail(std::string(format) + ": cannot decode the image");

    // Every pixel is written below, so neither bitmap is cleared first.
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->AllocateForOverwrite(w, h, ie24RGB);
    std::unique_ptr<TIEBitmap> a;
    if (channels == 4) {
        a = std::make_unique<TIEBitmap>();
        a->AllocateForOverwrite(w, h, ie8g);
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = buffer.get() + stride * size_t(y);
        TRGB* d = bmp->Row<TRGB>(y);
        uint8_t* alpha = a ? a->ScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x, s += channels) {
            d[x] = TRGB{s[2], s[1], s[0]};
            if (alpha) alpha[x] = s[3];
        }
    }
    buffer.reset();
    AttachAlphaIfTransparent(*bmp, std::move(a));
    return bmp;
}

} // namespace pictor::io::detail
