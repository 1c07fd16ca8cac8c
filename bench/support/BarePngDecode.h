// The floor of PNG decoding: plain libpng reading a file held in memory (png_set_read_fn over the
// bytes) into rows the caller made once and keeps from one decode to the next, with the default
// row transforms to the layout our bitmaps keep (b, g, r for colour, which libpng does for free
// while it copies the row). No checks or conversions of ours. Header-only: the benchmarks that use
// it link libpng themselves.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace benchimg {

struct TBarePngSource {
    const uint8_t* data;
    size_t size, pos;
};

inline void BarePngRead(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<TBarePngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Rows from the caller (each wide enough for a row of the image); false on a libpng error.
// Nothing here has a destructor, as libpng longjmps out of its calls.
inline bool BarePngDecode(const std::vector<uint8_t>& file, png_bytep* rows, size_t rowCount) {
    TBarePngSource src{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, BarePngRead);
    png_read_info(png, info);
    if (png_get_image_height(png, info) > rowCount) png_error(png, "too many rows");
    if (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace benchimg
