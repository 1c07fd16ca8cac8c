// The engine's own filters beside bench_engine.cpp (which times IDs 1, 2, 3 and 5 and the cached
// slider move): the automatic colour (ID 6) as a full apply on the 24 MP photo, its cast
// measurement alone, and the tone-mask builds that IDs 1 to 3 start with.
#include <benchmark/benchmark.h>

#include <memory>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/BenchImages.h"
#include "support/EngineBench.h"

using namespace qorvcomps;
using pictor::TIEBitmap;

namespace {

void BM_AutoColor_Strength4(benchmark::State& state) {
    TIEProc_EX_Filter f;
    f.ID = 6;
    f.Params()->AddParam("Strength", pt_Int, Variant(int32_t(4)));
    benchimg::RunEngineFullApply(state, f);
}

void BM_AutoColorCasts_24MP(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    TBE e;
    for (auto _ : state) {
        TbeBGRAbytearray sh{}, mid{}, hi{};
        e.GetAutoColorCasts_SMH(88, sh, mid, hi, &photo, rtl::Rect(0, 0, photo.Width() - 1, photo.Height() - 1));
        benchmark::DoNotOptimize(sh);
    }
}

// One tone mask of the 24 MP photo; range 0: mode, range 1: radius, range 2: blur spread over threads.
void BM_ToneMaskBuild_24MP(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    for (auto _ : state) {
        TBEMask mask;
        mask.GetFromBMPTones(state.range(2) != 0, static_cast<TBEMaskSmartMode>(state.range(0)), &photo,
                             static_cast<int>(state.range(1)), false);
        benchmark::DoNotOptimize(mask.Width());
    }
}

} // namespace

BENCHMARK(BM_AutoColor_Strength4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AutoColorCasts_24MP)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ToneMaskBuild_24MP)
    ->Args({sm_shadows, 200, 0})
    ->Args({sm_shadows, 200, 1})
    ->Args({sm_hilights, 200, 0})
    ->Args({sm_shadows_midtones, 10, 0})
    ->Args({sm_shadows_midtones, 2, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_MAIN();
