// JPEG through libjpeg-turbo. Colour is decoded straight into the bitmap's rows as b, g, r
// (JCS_EXT_BGR), grey into ie8g rows; CMYK/YCCK become ie24RGB through the pack's CMYK conversion.
//
// libjpeg reports errors by calling error_exit, which must not return. Ours longjmps back to the
// setjmp of the small step function that made the call; those functions hold no C++ object with a
// destructor, and everything they use lives in the caller, which raises once the step returns false.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "IEPixelMemory.h"
#include "PictorIO.h"
#include "PictorIO_Internal.h"

namespace pictor::io {

namespace {

using detail::Fail;

struct TJpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Warnings are silent, except running out of data: libjpeg would pad the image with grey and
// report success, so a truncated file is refused here, whether the file simply stops or its
// entropy-coded data ends early at a marker ("premature end of data segment", as when a cut
// file was given an end marker).
void JpegEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    ++err->pub.num_warnings;
    if (err->pub.msg_code == JWRN_JPEG_EOF || err->pub.msg_code == JWRN_HIT_MARKER) {
        std::snprintf(err->message, sizeof err->message, "truncated JPEG data");
        longjmp(err->jump, 1);
    }
}

void JpegOutputMessage(j_common_ptr) {}

void InitError(TJpegError& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.emit_message = JpegEmitMessage;
    err.pub.output_message = JpegOutputMessage;
    err.message[0] = '\0';
}

struct TJpegDecoder {
    jpeg_decompress_struct cinfo{};
    TJpegError err{};
    bool created = false;
    TJpegDecoder() = default;
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;
    ~TJpegDecoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Header, output colour space and start of decompression. The size is checked before libjpeg
// allocates its row buffers.
bool StartDecode(TJpegDecoder& d, const uint8_t* data, size_t size) {
    d.cinfo.err = &d.err.pub;
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 14, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    const int64_t w = d.cinfo.image_width, h = d.cinfo.image_height;
    if (w <= 0 || h <= 0 || w > detail::MaxDimension || h > detail::MaxDimension || w * h > TIEBitmap::MaxPixels) {
        std::snprintf(d.err.message, sizeof d.err.message, "JPEG image too large (%lld x %lld)",
                      static_cast<long long>(w), static_cast<long long>(h));
        return false;
    }
    // Huffman coding spends at least one bit on every 8 x 8 block of the first component, so
    // the data bounds the pixel count (with room for odd sampling). Arithmetic coding can spend
    // far less on a flat area, and past its data libjpeg feeds it zeros without a warning, so a
    // few hundred bytes could declare gigapixels: it is held to the same bound, which only a
    // nearly flat picture of more than 16 megapixels could exceed.
    if (w * h > int64_t(size) * 2048 + (int64_t(1) << 24)) {
        std::snprintf(d.err.message, sizeof d.err.message, "truncated JPEG data");
        return false;
    }
    switch (d.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: d.cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_CMYK:
        case JCS_YCCK: d.cinfo.out_color_space = JCS_CMYK; break;
        default: d.cinfo.out_color_space = JCS_EXT_BGR; break;
    }
    jpeg_start_decompress(&d.cinfo);
    return true;
}

bool ReadRows(TJpegDecoder& d, JSAMPROW* rows, JDIMENSION height) {
    if (setjmp(d.err.jump)) return false;
    while (d.cinfo.output_scanline < height)
        jpeg_read_scanlines(&d.cinfo, rows + d.cinfo.output_scanline, height - d.cinfo.output_scanline);
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

[[noreturn]] void FailWith(const TJpegError& err) {
    Fail(err.message[0] ? std::string(err.message) : std::string("invalid JPEG data"));
}

// The EXIF orientation (1..8) of the APP1 "Exif" block; 1 when there is none or it is unreadable.
int ExifOrientation(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        const uint8_t* t = m->data + 6;
        const size_t n = m->data_length - 6;
        bool little;
        if (t[0] == 'I' && t[1] == 'I') little = true;
        else if (t[0] == 'M' && t[1] == 'M') little = false;
        else continue;
        auto u16 = [&](size_t at) -> unsigned {
            return little ? unsigned(t[at] | t[at + 1] << 8) : unsigned(t[at] << 8 | t[at + 1]);
        };
        auto u32 = [&](size_t at) -> uint32_t {
            return little ? uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 | uint32_t(t[at + 2]) << 16 |
                                uint32_t(t[at + 3]) << 24
                          : uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 | uint32_t(t[at + 2]) << 8 |
                                uint32_t(t[at + 3]);
        };
        if (u16(2) != 42) continue;
        const uint32_t ifd = u32(4);
        if (ifd > n || n - ifd < 2) continue;
        const unsigned count = u16(ifd);
        for (unsigned i = 0; i < count; ++i) {
            const size_t e = ifd + 2 + size_t(i) * 12;
            if (e + 12 > n) break;
            if (u16(e) == 0x0112 && u16(e + 2) == 3 /* SHORT */) {
                const unsigned v = u16(e + 8);
                return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
            }
        }
    }
    return 1;
}

// The encoder's output goes into one block sized once from the image, from the pixel pool (a
// repeated save finds its pages already there); data that outgrows it moves to a block twice as
// large. libjpeg's own memory destination grew from 4 KB by doubling, faulting in fresh pages all
// the way.
struct TJpegSink {
    jpeg_destination_mgr pub{}; // first: libjpeg hands back a pointer to it
    TIEPixelBlock block;
    size_t capacity = 0;
};

void SinkStart(j_compress_ptr) {}
void SinkTerm(j_compress_ptr) {}

// Called with the block full; false when no larger block can be had.
bool GrowSink(TJpegSink& s) {
    const size_t used = s.capacity;
    TIEPixelBlock larger = IETakeBlock(used * 2, TIEBlockFill::Overwrite);
    if (!larger) return false;
    std::memcpy(larger.get(), s.block.get(), used);
    s.block = std::move(larger);
    s.capacity = used * 2;
    s.pub.next_output_byte = s.block.get() + used;
    s.pub.free_in_buffer = s.capacity - used;
    return true;
}

boolean SinkFull(j_compress_ptr cinfo) {
    if (!GrowSink(*reinterpret_cast<TJpegSink*>(cinfo->dest))) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

struct TJpegEncoder {
    jpeg_compress_struct cinfo{};
    TJpegError err{};
    bool created = false;
    TJpegSink sink;
    TJpegEncoder() = default;
    TJpegEncoder(const TJpegEncoder&) = delete;
    TJpegEncoder& operator=(const TJpegEncoder&) = delete;
    ~TJpegEncoder() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
    size_t Size() const { return sink.capacity - sink.pub.free_in_buffer; }
};

bool Encode(TJpegEncoder& e, JSAMPROW* rows, int width, int height, bool grey, int quality) {
    e.cinfo.err = &e.err.pub;
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    e.sink.pub.init_destination = SinkStart;
    e.sink.pub.empty_output_buffer = SinkFull;
    e.sink.pub.term_destination = SinkTerm;
    e.sink.pub.next_output_byte = e.sink.block.get();
    e.sink.pub.free_in_buffer = e.sink.capacity;
    e.cinfo.dest = &e.sink.pub;
    e.cinfo.image_width = static_cast<JDIMENSION>(width);
    e.cinfo.image_height = static_cast<JDIMENSION>(height);
    e.cinfo.input_components = grey ? 1 : 3;
    e.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    // Full colour resolution (4:4:4) at high quality, where halved chroma would show; 4:2:0 below.
    if (!grey && quality >= 90)
        for (int c = 0; c < e.cinfo.num_components; ++c) {
            e.cinfo.comp_info[c].h_samp_factor = 1;
            e.cinfo.comp_info[c].v_samp_factor = 1;
        }
    jpeg_start_compress(&e.cinfo, TRUE);
    while (e.cinfo.next_scanline < e.cinfo.image_height)
        jpeg_write_scanlines(&e.cinfo, rows + e.cinfo.next_scanline, e.cinfo.image_height - e.cinfo.next_scanline);
    jpeg_finish_compress(&e.cinfo);
    return true;
}

} // namespace

std::unique_ptr<TIEBitmap> ReadJPEG(const uint8_t* data, size_t size, bool adjustOrientation) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) Fail("not a JPEG file");
    TJpegDecoder d;
    InitError(d.err);
    if (!StartDecode(d, data, size)) FailWith(d.err);

    // The saved markers live in libjpeg's image pool, which finishing the decode frees.
    const int orientation = adjustOrientation ? ExifOrientation(d.cinfo) : 1;
    const int w = static_cast<int>(d.cinfo.output_width), h = static_cast<int>(d.cinfo.output_height);
    TIEPixelFormat format = ie24RGB;
    if (d.cinfo.out_color_space == JCS_GRAYSCALE) format = ie8g;
    else if (d.cinfo.out_color_space == JCS_CMYK) format = ieCMYK;
    // The decoder writes every pixel of every row, so the block is not cleared first.
    auto bmp = std::make_unique<TIEBitmap>();
    bmp->AllocateForOverwrite(w, h, format);
    std::vector<JSAMPROW> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = bmp->ScanLine(y);
    if (!ReadRows(d, rows.data(), static_cast<JDIMENSION>(h))) FailWith(d.err);

    if (format == ieCMYK) {
        // Adobe's files store the inks inverted, which is our complement convention already;
        // plain CMYK stores the ink amounts.
        if (!d.cinfo.saw_Adobe_marker)
            for (int y = 0; y < h; ++y) {
                uint8_t* row = bmp->ScanLine(y);
                for (int i = 0; i < w * 4; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
            }
        bmp->ConvertTo(ie24RGB);
    }
    if (orientation != 1) bmp = detail::Reorient(*bmp, orientation);
    return bmp;
}

std::vector<uint8_t> WriteJPEG(const TIEBitmap& bitmap, int quality) {
    if (bitmap.IsEmpty()) Fail("empty image");
    if (bitmap.Width() > 65500 || bitmap.Height() > 65500) Fail("image too large for JPEG (at most 65500 pixels a side)");
    // Every grey format (1-bit, 8- and 16-bit, float) goes out as one-channel grey JPEG.
    const TIEPixelFormat f = bitmap.PixelFormat();
    const bool grey = f == ie8g || f == ie16g || f == ie1g || f == ie32f;
    std::unique_ptr<TIEBitmap> holder;
    const TIEBitmap& src = detail::InFormat(bitmap, grey ? ie8g : ie24RGB, holder);
    std::vector<JSAMPROW> rows(static_cast<size_t>(src.Height()));
    for (int y = 0; y < src.Height(); ++y) rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(src.ScanLine(y));
    TJpegEncoder e;
    InitError(e.err);
    // The samples plus room for the headers: at the qualities photos are saved with, the data
    // stays well below it, so the block never grows.
    e.sink.capacity = static_cast<size_t>(src.Width()) * static_cast<size_t>(src.Height()) * (grey ? 1 : 3) + 65536;
    e.sink.block = IETakeBlock(e.sink.capacity, TIEBlockFill::Overwrite);
    if (!e.sink.block) Fail("not enough memory");
    const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    if (!Encode(e, rows.data(), src.Width(), src.Height(), grey, q)) FailWith(e.err);
    return std::vector<uint8_t>(e.sink.block.get(), e.sink.block.get() + e.Size());
}

} // namespace pictor::io
