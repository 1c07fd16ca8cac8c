// Shared frame of the engine benchmarks: a full apply of one filter on the 24 MP photo, with the
// engine's multithreading off (range 0) or on with 8 strip threads added as extra threads (range 1).
#pragma once

#include <benchmark/benchmark.h>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/BenchImages.h"

namespace benchimg {

inline void RunEngineFullApply(benchmark::State& state, qorvcomps::TIEProc_EX_Filter& filter) {
    qorvcomps::TBE engine;
    engine.SetMultiThreadEnabled(state.range(0) != 0);
    engine.SetMultiThreadNrThreads(8);
    engine.SetMultiThreadDefOverlapMethod(qorvcomps::omAddExtraThreads);
    const pictor::TIEBitmap& photo = Photo24MP();
    pictor::TIEBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(photo);
        state.ResumeTiming();
        engine.ExecFilter(nullptr, &filter, &work, rtl::Rect(0, 0, work.Width() - 1, work.Height() - 1));
        benchmark::ClobberMemory();
    }
}

} // namespace benchimg
