// JPEG fixtures for the reader's tests and the fuzz seeds: plain libjpeg encoding in each of the
// codings a file may use, and the damage hostile or broken files arrive with (a frame size the
// data cannot fill, a cut with an end marker appended).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/pictor/IEBitmap.h"

namespace iotest {

enum class TJpegCoding { Baseline, Progressive, Arithmetic, ArithmeticProgressive };

struct TJpegCodingName {
    TJpegCoding coding;
    const char* name;
};
inline constexpr TJpegCodingName JpegCodings[] = {
    {TJpegCoding::Baseline, "baseline"},
    {TJpegCoding::Progressive, "progressive"},
    {TJpegCoding::Arithmetic, "arithmetic"},
    {TJpegCoding::ArithmeticProgressive, "arithmetic progressive"},
};

// libjpeg compressing w x h pixels of `components` samples in `space` into memory, set up with
// the library's defaults; adjust c, then Start (markers may follow) and WriteRows.
class TJpegMemoryEncoder {
public:
    jpeg_compress_struct c{};

    TJpegMemoryEncoder(int w, int h, int components, J_COLOR_SPACE space) {
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = static_cast<JDIMENSION>(w);
        c.image_height = static_cast<JDIMENSION>(h);
        c.input_components = components;
        c.in_color_space = space;
        jpeg_set_defaults(&c);
    }
    ~TJpegMemoryEncoder() {
        jpeg_destroy_compress(&c);
        std::free(buffer);
    }
    TJpegMemoryEncoder(const TJpegMemoryEncoder&) = delete; // c.err points into the object
    TJpegMemoryEncoder& operator=(const TJpegMemoryEncoder&) = delete;

    void Start() { jpeg_start_compress(&c, TRUE); }
    // Every row, rowAt(y) its first sample; returns the file.
    template <typename RowAt>
    std::vector<uint8_t> WriteRows(RowAt rowAt) {
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(rowAt(static_cast<int>(c.next_scanline)));
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        return std::vector<uint8_t>(buffer, buffer + size);
    }

private:
    jpeg_error_mgr err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// An ie24RGB (b, g, r) or ie8g bitmap encoded by libjpeg in the given coding.
inline std::vector<uint8_t> EncodeJpeg(const pictor::TIEBitmap& b, TJpegCoding coding, int quality = 90) {
    const bool grey = b.PixelFormat() == pictor::ie8g;
    TJpegMemoryEncoder e(b.Width(), b.Height(), grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_EXT_BGR);
    jpeg_set_quality(&e.c, quality, TRUE);
    e.c.arith_code = coding == TJpegCoding::Arithmetic || coding == TJpegCoding::ArithmeticProgressive;
    if (coding == TJpegCoding::Progressive || coding == TJpegCoding::ArithmeticProgressive) jpeg_simple_progression(&e.c);
    e.Start();
    return e.WriteRows([&](int y) { return b.ScanLine(y); });
}

// The file with the frame header's size rewritten (any start-of-frame marker: baseline,
// progressive, arithmetic); unchanged when it has none.
inline std::vector<uint8_t> JpegWithFrameSize(std::vector<uint8_t> d, unsigned w, unsigned h) {
    for (size_t i = 2; i + 9 < d.size(); ++i) {
        const unsigned m = d[i + 1];
        if (d[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            d[i + 5] = static_cast<uint8_t>(h >> 8);
            d[i + 6] = static_cast<uint8_t>(h);
            d[i + 7] = static_cast<uint8_t>(w >> 8);
            d[i + 8] = static_cast<uint8_t>(w);
            break;
        }
    }
    return d;
}

// The first `percent` per cent of the file with an end-of-image marker appended, as a broken
// transfer that someone "repaired" arrives.
inline std::vector<uint8_t> JpegCutWithEndMarker(const std::vector<uint8_t>& d, int percent) {
    std::vector<uint8_t> out(d.begin(), d.begin() + static_cast<ptrdiff_t>(d.size() * size_t(percent) / 100));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

} // namespace iotest
