// Camera RAW files through LibRaw: demosaiced to 8-bit sRGB with the camera's white balance and
// the file's orientation applied, as the camera would show the shot.
//
// LibRaw reports failures as return codes (it catches its own exceptions); its data and memory
// callbacks would print to the terminal, so both are replaced by silent ones.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <libraw/libraw.h>

#include "PictorIO.h"
#include "PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

// The densest raw encodings (lossless JPEG, Huffman) still spend at least a bit on a sample: a
// sensor size beyond this many pixels a byte cannot be filled by the file.
constexpr uint64_t MaxRawPixelsPerByte = 16;

void QuietData(void*, const char*, const int) {}
void QuietMemory(void*, const char*, const char*) {}

[[noreturn]] void FailRaw(int code) { Fail(std::string("camera RAW: ") + libraw_strerror(code)); }

struct TImage {
    libraw_processed_image_t* p = nullptr;
    ~TImage() {
        if (p) LibRaw::dcraw_clear_mem(p);
    }
};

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
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    detail::CheckImageSize(s.width, s.height, "camera RAW");
    detail::CheckImageSize(s.raw_width, s.raw_height, "camera RAW");
    if (uint64_t(s.raw_width) * s.raw_height > uint64_t(size) * MaxRawPixelsPerByte)
        Fail("camera RAW image size (" + std::to_string(s.raw_width) + " x " + std::to_string(s.raw_height) +
             ") larger than its data can fill");
    rc = raw->unpack();
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    rc = raw->dcraw_process();
    if (rc != LIBRAW_SUCCESS) FailRaw(rc);
    TImage img;
    img.p = raw->dcraw_make_mem_image(&rc);
    if (!img.p) FailRaw(rc);
    const libraw_processed_image_t& m = *img.p;
    if (m.type != LIBRAW_IMAGE_BITMAP || m.bits != 8 || (m.colors != 3 && m.colors != 1))
        Fail("camera RAW: unsupported decoded layout");
    detail::CheckImageSize(m.width, m.height, "camera RAW");
    if (size_t(m.width) * m.height * m.colors > m.data_size) Fail("camera RAW: short decoded image");
    auto bmp = std::make_unique<TIEBitmap>(m.width, m.height, ie24RGB);
    for (int y = 0; y < m.height; ++y) {
        const uint8_t* s8 = m.data + size_t(y) * m.width * m.colors;
        TRGB* d = bmp->Row<TRGB>(y);
        for (int x = 0; x < m.width; ++x) {
            if (m.colors == 3) d[x] = TRGB{s8[3 * x + 2], s8[3 * x + 1], s8[3 * x]};
            else d[x] = TRGB{s8[x], s8[x], s8[x]};
        }
    }
    return bmp;
}

} // namespace pictor::io
