// The frame most operation benchmarks share: a fresh copy of a source each iteration, made
// outside the timing, with the pixels counted as items; and the one-thread / all-threads switch.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEParallel.h"

namespace benchimg {

// Argument `arg` of a benchmark as its thread count: 1 pins one thread while the result lives,
// 0 leaves the machine's count.
inline std::optional<pictor::TIEThreadCount> Threads(const benchmark::State& state, int arg) {
    if (state.range(arg) == 1) return std::optional<pictor::TIEThreadCount>(std::in_place, 1);
    return std::nullopt;
}

// Wall and process CPU time, in milliseconds: a run on every processor shows both.
inline void ThreadsAndTimes(benchmark::internal::Benchmark* b) {
    b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
}

template <typename Fn>
void RunOnCopy(benchmark::State& state, const pictor::TIEBitmap& src, Fn fn) {
    pictor::TIEBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(src);
        state.ResumeTiming();
        fn(work);
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}

} // namespace benchimg
