// Image files on the 24 MP photo: JPEG decoding, baseline and progressive (ours beside a bare libjpeg-turbo decode of the
// same bytes), JPEG and PNG encoding, PNG decoding (ours beside bare libpng), and the whole open of
// a JPEG, PNG and TIFF file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "support/BarePngDecode.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"
#include "tests/platform/pictor/JpegTestSupport.h"

using namespace pictor;

namespace {

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> bytes = io::WriteJPEG(benchimg::Photo24MP(), 90);
    return bytes;
}

// The photo as libjpeg writes it progressively (its default script), whose decode keeps every
// block's coefficients.
const std::vector<uint8_t>& PhotoJpegProgressive() {
    static const std::vector<uint8_t> bytes = iotest::EncodeJpeg(benchimg::Photo24MP(), iotest::TJpegCoding::Progressive);
    return bytes;
}

const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> bytes = io::WritePNG(benchimg::Photo24MP());
    return bytes;
}

void JpegDecode(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        auto bmp = io::ReadJPEG(bytes.data(), bytes.size(), false);
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
void BM_JpegDecode(benchmark::State& state) { JpegDecode(state, PhotoJpeg()); }
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: libjpeg-turbo decoding the same bytes as b, g, r into one buffer made (and its
// pages faulted in) before the timing and kept from one decode to the next, as a reused pooled
// block is.
void JpegDecodeBareLibjpeg(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    const size_t stride = (static_cast<size_t>(benchimg::PhotoWidth) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(stride * benchimg::PhotoHeight);
    std::vector<JSAMPROW> rows(benchimg::PhotoHeight);
    for (int y = 0; y < benchimg::PhotoHeight; ++y) rows[static_cast<size_t>(y)] = pixels.data() + stride * y;
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
void BM_JpegDecodeBareLibjpeg(benchmark::State& state) { JpegDecodeBareLibjpeg(state, PhotoJpeg()); }
BENCHMARK(BM_JpegDecodeBareLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The progressive photo, ours beside bare libjpeg-turbo.
void BM_JpegDecodeProgressive(benchmark::State& state) { JpegDecode(state, PhotoJpegProgressive()); }
BENCHMARK(BM_JpegDecodeProgressive)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_JpegDecodeProgressiveBareLibjpeg(benchmark::State& state) { JpegDecodeBareLibjpeg(state, PhotoJpegProgressive()); }
BENCHMARK(BM_JpegDecodeProgressiveBareLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    for (auto _ : state) {
        auto bytes = io::WriteJPEG(photo, 90);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoder's floor: libjpeg-turbo with our settings (quality 90, 4:4:4, b, g, r rows) writing
// into one buffer kept from one encode to the next.
void BM_JpegEncodeBareLibjpeg(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    std::vector<JSAMPROW> rows(static_cast<size_t>(photo.Height()));
    for (int y = 0; y < photo.Height(); ++y) rows[static_cast<size_t>(y)] = const_cast<uint8_t*>(photo.ScanLine(y));
    const unsigned long capacity = static_cast<unsigned long>(photo.Width()) * photo.Height() * 3;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    for (auto _ : state) {
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* out = buffer; // used as it is while the data fits
        unsigned long size = capacity;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = static_cast<JDIMENSION>(photo.Width());
        c.image_height = static_cast<JDIMENSION>(photo.Height());
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height)
            jpeg_write_scanlines(&c, rows.data() + c.next_scanline, c.image_height - c.next_scanline);
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        if (out != buffer) std::free(out); // libjpeg's own larger buffer
        benchmark::DoNotOptimize(out);
    }
    std::free(buffer);
}
BENCHMARK(BM_JpegEncodeBareLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: 1 for one thread, 0 for every processor.
void BM_PngEncode(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    const TIEBitmap& photo = benchimg::Photo24MP();
    size_t size = 0;
    for (auto _ : state) {
        auto bytes = io::WritePNG(photo);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_PngEncode)->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes)->Iterations(3);

// PNG opening on the 24 MP photo as our writer stores it (8-bit RGB, level 3), three side by side:
// our reader (BM_PngDecode), its floor (plain libpng from the same bytes into a buffer made before
// the timing and kept, as a reused pooled block is: BM_PngDecodeBareLibpng), and the whole open a
// program makes (BM_OpenFile/format:1: the file read and decoded into a fresh view through TPictorIO,
// as Tonvale's open and hand-in do). Medians of 5 repetitions in one run, RelWithDebInfo -O2, on a
// shared, heavily loaded machine (wall time; CPU time in brackets): before the reader decoded
// into the bitmap's own rows, 1121 (926) / 484 (405) / 1153 (915) ms, 2.3x the floor; after,
// 514 (420) / 512 (410) / 478 (405) ms, 1.0x.
void BM_PngDecode(benchmark::State& state) {
    const auto& bytes = PhotoPng();
    for (auto _ : state) {
        auto bmp = io::ReadPNG(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngDecodeBareLibpng(benchmark::State& state) {
    const auto& bytes = PhotoPng();
    const size_t stride = (static_cast<size_t>(benchimg::PhotoWidth) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(stride * benchimg::PhotoHeight);
    std::vector<png_bytep> rows(benchimg::PhotoHeight);
    for (int y = 0; y < benchimg::PhotoHeight; ++y) rows[static_cast<size_t>(y)] = pixels.data() + stride * y;
    for (auto _ : state) {
        if (!benchimg::BarePngDecode(bytes, rows.data(), rows.size())) {
            state.SkipWithError("libpng refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PngDecodeBareLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<uint8_t>& PhotoTiff() {
    static const std::vector<uint8_t> bytes = io::WriteTIFF(benchimg::Photo24MP());
    return bytes;
}

// The three formats a photo usually comes in, by the argument of BM_OpenFile and BM_DecodeFromMemory.
struct TPhotoFormat {
    const char* ext;
    const std::vector<uint8_t>& (*bytes)();
    std::unique_ptr<TIEBitmap> (*read)(const uint8_t*, size_t);
};
const TPhotoFormat PhotoFormats[] = {
    {"jpg", PhotoJpeg, [](const uint8_t* d, size_t n) { return io::ReadJPEG(d, n, false); }},
    {"png", PhotoPng, [](const uint8_t* d, size_t n) { return io::ReadPNG(d, n); }},
    {"tif", PhotoTiff, [](const uint8_t* d, size_t n) { return io::ReadTIFF(d, n); }},
};

// The whole open a program makes from a file, for the three formats a photo usually comes in:
// the file reached through TPictorIO and decoded into a fresh view. The file is written before
// the timing and stays in the page cache, as a file just saved or opened again does.
void BM_OpenFile(benchmark::State& state) {
    const TPhotoFormat& f = PhotoFormats[state.range(0)];
    state.SetLabel(f.ext);
    const std::string file = (std::filesystem::temp_directory_path() / (std::string("bench_io_photo.") + f.ext)).string();
    {
        const auto& bytes = f.bytes();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    for (auto _ : state) {
        TPictorView view;
        view.IO().LoadFromFile(file, true);
        benchmark::DoNotOptimize(view.IEBitmap()->ScanLine(0));
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_OpenFile)->Arg(0)->Arg(1)->Arg(2)->ArgName("format")->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of BM_OpenFile: the format's reader decoding the same bytes, already in memory, with
// no file, no view and no picture checks around it. What BM_OpenFile takes beyond it is the cost
// of reaching the file and of the view.
void BM_DecodeFromMemory(benchmark::State& state) {
    const TPhotoFormat& f = PhotoFormats[state.range(0)];
    state.SetLabel(f.ext);
    const auto& bytes = f.bytes();
    for (auto _ : state) {
        auto bmp = f.read(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
}
BENCHMARK(BM_DecodeFromMemory)->Arg(0)->Arg(1)->Arg(2)->ArgName("format")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
