// The library-backed formats on the 24 MP photo: GIF quantising and writing (with the quality the
// quantiser reaches, as PSNR against the photo), JPEG 2000 reading and writing (lossless and at
// a tenth of the size), and a camera RAW decode of a 24 MP Bayer DNG.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/pictor/PictorIO.h"
#include "support/BenchImages.h"
#include "tests/platform/pictor/RawFixtures.h"
#include "tests/support/Psnr.h"

using namespace pictor;

namespace {

void BM_GifQuantiseAndWrite(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    const bool dithering = state.range(0) != 0;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes = io::WriteGIF(photo, dithering);
        benchmark::DoNotOptimize(bytes.data());
    }
    auto back = io::ReadGIF(bytes.data(), bytes.size());
    state.counters["PSNR_dB"] = testimg::PSNR(*back, photo);
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_GifQuantiseAndWrite)->Arg(1)->Arg(0)->ArgName("dithering")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Jpeg2000Write(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    const bool lossless = state.range(0) != 0;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes = io::WriteJPEG2000(photo, false, lossless, 0.1);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_Jpeg2000Write)->Arg(1)->Arg(0)->ArgName("lossless")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Jpeg2000Read(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    const std::vector<uint8_t> bytes = io::WriteJPEG2000(photo, false, state.range(0) != 0, 0.1);
    for (auto _ : state) {
        auto bmp = io::ReadJPEG2000(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
}
BENCHMARK(BM_Jpeg2000Read)->Arg(1)->Arg(0)->ArgName("lossless")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RawDecode(benchmark::State& state) {
    const double neutral[3] = {0.5, 1.0, 0.75};
    const TIEBitmap& photo = benchimg::Photo24MP();
    // The photo as a sensor behind an RGGB filter would record it (12 bits, tinted by the
    // filters' strengths, which the camera balance undoes).
    const std::vector<uint8_t> dng = rawfixture::MakeDng(benchimg::PhotoWidth, benchimg::PhotoHeight, 1, neutral,
                                                        [&](int x, int y, int c) {
        const TRGB p = photo.GetPixels(x, y);
        const int v = c == 0 ? p.r : c == 1 ? p.g : p.b;
        return static_cast<int>(v * 16 * neutral[c]);
    });
    for (auto _ : state) {
        auto bmp = io::ReadRAW(dng.data(), dng.size());
        benchmark::DoNotOptimize(bmp->ScanLine(0));
    }
}
BENCHMARK(BM_RawDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
