// Camera RAW files through LibRaw: demosaiced to 8-bit sRGB with the camera's white balance and
// the file's orientation applied, as the camera would show the shot.
//
// LibRaw reports failures as return codes (it catches its own exceptions); its data and memory
// callbacks would print to the terminal, so both are replaced by silent ones.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <libraw/libraw.h>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// The densest raw encodings (lossless JPEG, Huffman) still spend at least a bit on a sample: a
// sensor size beyond this many pixels a byte cannot be filled by the file.
constexpr uint64_t MaxRawPixelsPerByte = 16;

void QuietData(void*, const char*, const int) {}
void QuietMemory(void*, const char*, const char*) {}

[[noreturn]] void FailRaw(int code) { Fail(std::string("camera RAW: ") + libraw_strerror(code)); }

// LibRaw demosaics in tiles, on every processor at once: each of its threads holds about this
// much (measured), beside the thread's own stack (the default of 8 MB). Under the decoding
// helper's address-space limit an uncounted stack left a small picture's team short of its tiles,
// and the helper ended on the failed allocation inside the team.
constexpr uint64_t DemosaicBytesPerThread = 7000000 + (uint64_t(8) << 20);

// What LibRaw holds while it works, for the memory check: the raw samples (one a pixel of a
// colour-filter sensor, four otherwise), its image of four 16-bit samples a pixel, and, when
// processing changes the picture's shape (the pixel aspect, a rotated Fuji sensor), the reshaped
// image beside the one it is made from; and the demosaicing tiles.
uint64_t ProcessingBytes(const libraw_image_sizes_t& opened, unsigned filters, uint64_t processedPixels) {
    const uint64_t rawBytes = uint64_t(opened.raw_width) * opened.raw_height * (filters ? 2 : 8);
    const uint64_t imagePixels = uint64_t(opened.iwidth) * opened.iheight;
    const uint64_t imageBytes = 8 * processedPixels + (imagePixels != processedPixels ? 8 * imagePixels : 0);
    return rawBytes + imageBytes + DemosaicBytesPerThread * std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

std::unique_ptr<TIEBitmap> ReadRAW(const uint8_t* data, size_t size) {
    // The processor is large (hundreds of kilobytes): never on the stack.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(QuietData, nullptr);
    raw->set_memerror_handler(QuietMemory, nullptr);
    libraw_output_params_t& p = raw->imgdata.params;
    p.use_camera_wb = 1;
    p.output_color = 1; // sRGB
    p.output_bps = 8;
    p.user_flip = -1;   // the file's own orientation
    p.max_raw_memory_mb = 1024;

    int rc = raw->open_buffer(const_cast<uint8_t*>(data), size);
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    const libraw_image_sizes_t opened = raw->imgdata.sizes;
    const unsigned filters = raw->imgdata.idata.filters;
    detail::CheckImageSize(opened.width, opened.height, "camera RAW");
    detail::CheckImageSize(opened.raw_width, opened.raw_height, "camera RAW");
    const uint64_t filling = uint64_t(size) * MaxRawPixelsPerByte;
    if (uint64_t(opened.raw_width) * opened.raw_height > filling)
        Fail("camera RAW image size (" + std::to_string(opened.raw_width) + " x " + std::to_string(opened.raw_height) +
             ") larger than its data can fill");
    // The size processing gives (stretched to square pixels, a Fuji sensor turned upright) is
    // found without processing, and held to the sensor's bounds: stretching adds no data. The
    // processor then has to be opened again.
    const auto checkProcessed = [&](int64_t width, int64_t height) {
        detail::CheckImageSize(width, height, "camera RAW");
        if (uint64_t(width) * uint64_t(height) > filling)
            Fail("camera RAW image size after processing (" + std::to_string(width) + " x " + std::to_string(height) +
                 ") larger than its data can fill");
        detail::CheckImageMemory(width, height,
                                 ProcessingBytes(opened, filters, uint64_t(width) * uint64_t(height)) +
                                     detail::BitmapBytes(width, height, ie24RGB),
                                 "camera RAW");
    };
    rc = raw->adjust_sizes_info_only();
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    const bool turned = raw->imgdata.sizes.flip & 4;
    checkProcessed(turned ? raw->imgdata.sizes.iheight : raw->imgdata.sizes.iwidth,
                   turned ? raw->imgdata.sizes.iwidth : raw->imgdata.sizes.iheight);
    raw->recycle(); // opening again would keep the first opening's data stream for ever
    rc = raw->open_buffer(const_cast<uint8_t*>(data), size);
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    rc = raw->unpack();
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    rc = raw->dcraw_process();
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    int outW = 0, outH = 0, colors = 0, bps = 0;
    raw->get_mem_image_format(&outW, &outH, &colors, &bps);
    if (bps != 8 || (colors != 3 && colors != 1)) Fail("camera RAW: unsupported decoded layout");
    checkProcessed(outW, outH);
    // Written straight into the bitmap's rows (blue, green, red, as the bitmap keeps them); a
    // grey picture a byte a pixel, then spread over the three channels from the right.
    auto bmp = std::make_unique<TIEBitmap>(outW, outH, ie24RGB);
    rc = raw->copy_mem_image(bmp->ScanLine(0), bmp->RowLen(), 1);
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    if (colors == 1)
        for (int y = 0; y < outH; ++y) {
            uint8_t* row = bmp->ScanLine(y);
            for (int x = outW - 1; x >= 0; --x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
        }
    return bmp;
}

} // namespace pictor::io
