// Image files on the 24 MP photo: JPEG decoding (ours beside a bare libjpeg-turbo decode of the
// same bytes), JPEG and PNG encoding.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "platform/pictor/PictorIO.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> bytes = io::WriteJPEG(benchimg::Photo24MP(), 90);
    return bytes;
}

const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> bytes = io::WritePNG(benchimg::Photo24MP());
    return bytes;
}

void BM_JpegDecode(benchmark::State& state) {
    const auto& bytes = PhotoJpeg();
    for (auto _ : state) {
        auto bmp = io::ReadJPEG(bytes.data(), bytes.size(), false);
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: libjpeg-turbo decoding the same bytes as b, g, r into one uninitialised buffer.
void BM_JpegDecodeBareLibjpeg(benchmark::State& state) {
    const auto& bytes = PhotoJpeg();
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        const size_t stride = (static_cast<size_t>(d.output_width) * 3 + 3) & ~size_t(3);
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * d.output_height]);
        std::vector<JSAMPROW> rows(d.output_height);
        for (JDIMENSION y = 0; y < d.output_height; ++y) rows[y] = pixels.get() + stride * y;
        while (d.output_scanline < d.output_height)
            jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_JpegDecodeBareLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    for (auto _ : state) {
        auto bytes = io::WriteJPEG(photo, 90);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngEncode(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    for (auto _ : state) {
        auto bytes = io::WritePNG(photo);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PngEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PngDecode(benchmark::State& state) {
    const auto& bytes = PhotoPng();
    for (auto _ : state) {
        auto bmp = io::ReadPNG(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
}
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
