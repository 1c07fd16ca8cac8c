// The frame most operation benchmarks share: a fresh copy of a source each iteration, made
// outside the timing, with the pixels counted as items.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/pictor/IEBitmap.h"

namespace benchimg {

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
