// RGB2HSV over every pixel of the shared 24 MP photo: the per-pixel cost the hue, chroma-key and
// cut-out tools pay when they look at a whole image, and the row form the whole-image routines use.
// Both write the same planar hue, saturation and value rows; threads:1 is one thread, threads:0
// every processor (rows in bands through the shared helper).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "processing/IEColorConv.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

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
            std::vector<uint16_t> H(static_cast<size_t>(w));
            std::vector<uint8_t> S(static_cast<size_t>(w)), V(static_cast<size_t>(w));
            for (int y = y0; y < y1; ++y) {
                convert(photo.Row<TRGB>(y), w, H.data(), S.data(), V.data());
                benchmark::DoNotOptimize(H.data());
                benchmark::DoNotOptimize(S.data());
                benchmark::DoNotOptimize(V.data());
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

} // namespace

BENCHMARK_MAIN();
