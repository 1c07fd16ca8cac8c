// Pixel-format conversions of the 24 MP photo.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEBitmap_Convert.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

// Returns the shared 24 MP photo in format f. ie24RGB is the photo itself; any other format is
// converted once, on first request, and kept in the static array for the rest of the run, so later
// benchmarks reuse it and never pay that conversion. f indexes the array, so it must be below
// IEPixelFormatCount.
const TIEBitmap& PhotoIn(TIEPixelFormat f) {
    static std::unique_ptr<TIEBitmap> converted[IEPixelFormatCount];
    if (f == ie24RGB) return benchimg::Photo24MP();
    if (!converted[f]) {
        converted[f] = std::make_unique<TIEBitmap>();
        converted[f]->Assign(benchimg::Photo24MP());
        converted[f]->ConvertTo(f);
    }
    return *converted[f];
}

void BM_Convert(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to) {
    const TIEBitmap& src = PhotoIn(from);
    for (auto _ : state) {
        // The copy is untimed and made fresh each iteration: ConvertTo changes the bitmap in
        // place, so reusing one bitmap would time a conversion from the target format after the
        // first pass.
        state.PauseTiming();
        TIEBitmap b;
        b.Assign(src);
        state.ResumeTiming();
        b.ConvertTo(to);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    // Items are source pixels, so a 24 MP photo counts about 24 million per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}

// On a new thread, so the per-thread colour caches start empty (the first conversion of a run).
void BM_ConvertColdCache(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to) {
    const TIEBitmap& src = PhotoIn(from);
    for (auto _ : state) {
        state.PauseTiming();
        TIEBitmap b;
        b.Assign(src);
        state.ResumeTiming();
        // Starting and joining the thread are inside the timed region, so this result includes
        // thread start-up on top of the conversion.
        std::thread t([&b, to] { b.ConvertTo(to); });
        t.join();
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}

// The row routine alone, into a preallocated bitmap (what rectangle copies pay).
void BM_ConvertRows(benchmark::State& state, TIEPixelFormat from, TIEPixelFormat to) {
    const TIEBitmap& src = PhotoIn(from);
    // The destination is allocated once, in the target format, outside the loop; each iteration
    // overwrites every row, so allocation is never timed.
    TIEBitmap dst(src.Width(), src.Height(), to);
    for (auto _ : state) {
        for (int y = 0; y < src.Height(); ++y) IEConvertRow(src, y, 0, dst, y, 0, src.Width());
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}

} // namespace

BENCHMARK_CAPTURE(BM_Convert, ie24RGB_to_ie8g, ie24RGB, ie8g)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, ie8g_to_ie24RGB, ie8g, ie24RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, ie24RGB_to_ie48RGB, ie24RGB, ie48RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, ie24RGB_to_ieCIELab, ie24RGB, ieCIELab)->Unit(benchmark::kMillisecond);
// Real time is needed because the work runs on another thread, whose CPU time the calling thread's
// timer would not count.
BENCHMARK_CAPTURE(BM_ConvertColdCache, ie24RGB_to_ieCIELab, ie24RGB, ieCIELab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Convert, ieCIELab_to_ie24RGB, ieCIELab, ie24RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, ie24RGB_to_ie8p, ie24RGB, ie8p)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertRows, ie24RGB_to_ie8g, ie24RGB, ie8g)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertRows, ie8g_to_ie24RGB, ie8g, ie24RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertRows, ie24RGB_to_ie48RGB, ie24RGB, ie48RGB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertRows, ie24RGB_to_ieCIELab, ie24RGB, ieCIELab)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
