// RGB2HSV over every pixel of the shared 24 MP photo: the per-pixel cost the hue, chroma-key
// and cut-out tools pay when they look at a whole image.
#include <benchmark/benchmark.h>

#include "processing/IEColorConv.h"
#include "support/BenchImages.h"

using namespace pictor;

static void BM_RGB2HSV_24MP(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    for (auto _ : state) {
        int64_t sum = 0;
        for (int y = 0; y < photo.Height(); ++y) {
            const TRGB* row = photo.Row<TRGB>(y);
            for (int x = 0; x < photo.Width(); ++x) {
                int h, s, v;
                RGB2HSV(row[x], h, s, v);
                sum += h + s + v;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_RGB2HSV_24MP)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
