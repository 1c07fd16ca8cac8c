// RGB2HSV over every pixel of the shared 24 MP photo: the per-pixel cost the hue, chroma-key and
// cut-out tools pay when they look at a whole image, and the row form the whole-image routines use.
// Both write the same planar hue, saturation and value rows; threads:1 is one thread, threads:0
// every processor (rows in bands through the shared helper). Then the whole-image routines that
// convert every pixel: the HSV adjustment and the hue histogram (row form), and the chroma-key
// removal with hue reduction (pixel by pixel: it converts only the pixels off the key).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/pictor/IEParallel.h"
#include "processing/ChromaKey.h"
#include "processing/HueSaturation.h"
#include "processing/IEColorConv.h"
#include "processing/ImageStatistics.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"
#include "support/GreenScreen.h"

using namespace pictor;

namespace {

// convert(row, w, H, S, V) over every row of the photo, each band into its own output rows.
template <typename Convert>
void EveryRow(benchmark::State& state, Convert convert) {
    const auto threads = benchimg::Threads(state, 0);
    const TIEBitmap& photo = benchimg::Photo24MP();
    const int w = photo.Width(), h = photo.Height();
    for (auto _ : state) {
        IEParallelRows(0, h, int64_t(w) * h, [&](int y0, int y1) {
            TIEHSVRow hsv(w);
            for (int y = y0; y < y1; ++y) {
                convert(photo.Row<TRGB>(y), w, hsv.H.data(), hsv.S.data(), hsv.V.data());
                benchmark::DoNotOptimize(hsv.H.data());
                benchmark::DoNotOptimize(hsv.S.data());
                benchmark::DoNotOptimize(hsv.V.data());
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void BM_RGB2HSV_24MP(benchmark::State& state) {
    EveryRow(state, [](const TRGB* in, int n, uint16_t* H, uint8_t* S, uint8_t* V) {
        for (int x = 0; x < n; ++x) {
            int h, s, v;
            RGB2HSV(in[x], h, s, v);
            H[x] = static_cast<uint16_t>(h);
            S[x] = static_cast<uint8_t>(s);
            V[x] = static_cast<uint8_t>(v);
        }
    });
}
BENCHMARK(BM_RGB2HSV_24MP)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(benchimg::ThreadsAndTimes);

void BM_RGB2HSVRow_24MP(benchmark::State& state) { EveryRow(state, RGB2HSVRow); }
BENCHMARK(BM_RGB2HSVRow_24MP)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(benchimg::ThreadsAndTimes);

void BM_HSVvar_24MP(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    benchimg::RunOnCopy(state, benchimg::Photo24MP(), [](TIEBitmap& b) {
        _HSVvar(b, 40, -30, 12, 0, 0, b.Width(), b.Height(), {}, nullptr);
    });
}
BENCHMARK(BM_HSVvar_24MP)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(benchimg::ThreadsAndTimes);

// The hue alone, as the histogram box shows it (360 bins).
void BM_HueHistogram_24MP(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    const TIEBitmap& photo = benchimg::Photo24MP();
    for (auto _ : state) {
        const TIEHistogram hist =
            IEGetHistogram(photo, 0, 0, photo.Width(), photo.Height(), nullptr, IEHistContent({iehcHue}));
        benchmark::DoNotOptimize(hist.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_HueHistogram_24MP)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(benchimg::ThreadsAndTimes);

// The green screen keyed with hue reduction 3 (every pixel off the key is reduced), no noise
// removal or feathering.
void BM_RemoveChromaKeyHue_24MP(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    benchimg::RunOnCopy(state, benchimg::GreenScreen(), [](TIEBitmap& b) {
        IERemoveChromaKey(b, nullptr, benchimg::GreenKey, 0.15, 0, 0, 3, false, 0, false, {}, nullptr);
    });
}
BENCHMARK(BM_RemoveChromaKeyHue_24MP)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(benchimg::ThreadsAndTimes);

} // namespace

BENCHMARK_MAIN();
