// Pixel memory: a 24 MP bitmap allocated and passed over once, fresh from the system and reused
// from the pool, beside a plain calloc block of the same size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEPixelMemory.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

// The first pass over the pixels: every row written once, as an operation's output would be.
void FirstPass(TIEBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) std::memset(b.ScanLine(y), 0x80, static_cast<size_t>(b.RowLen()));
}

void BM_Allocate24MP_Fresh(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        IEEmptyBlockPool(); // nothing to reuse
        state.ResumeTiming();
        TIEBitmap b(benchimg::PhotoWidth, benchimg::PhotoHeight, ie24RGB);
        FirstPass(b);
        benchmark::DoNotOptimize(b.ScanLine(0));
        state.PauseTiming();
        b.FreeImage();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Allocate24MP_Fresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Allocate24MP_Reused(benchmark::State& state) {
    { TIEBitmap warm(benchimg::PhotoWidth, benchimg::PhotoHeight, ie24RGB); } // one block in the pool
    for (auto _ : state) {
        TIEBitmap b(benchimg::PhotoWidth, benchimg::PhotoHeight, ie24RGB);
        FirstPass(b);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}
BENCHMARK(BM_Allocate24MP_Reused)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: what a bitmap cost before the pack had its own allocator.
void BM_Allocate24MP_PlainCalloc(benchmark::State& state) {
    const size_t bytes = size_t(benchimg::PhotoWidth) * 3 * benchimg::PhotoHeight;
    for (auto _ : state) {
        auto* p = static_cast<uint8_t*>(std::calloc(bytes, 1));
        std::memset(p, 0x80, bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_Allocate24MP_PlainCalloc)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
