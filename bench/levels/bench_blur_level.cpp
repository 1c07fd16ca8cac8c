// The Gaussian blur built at one optimisation level, whatever the build type: CMake makes this
// benchmark twice, bench_blur_O2 and bench_blur_O3 (the -O3 one with the Release flags), each with
// its own copy of processing/GaussianBlur.cpp. GCC's -O3 loop passes once turned the blur's
// vectorised loops into scalar code (four to five times slower); run side by side, the pair shows
// such a drift at once.
#include <benchmark/benchmark.h>

#include "platform/rtl/SysUtils.h"
#include "processing/GaussianBlur.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

using namespace pictor;

namespace {

void BM_GBlur24_Level(benchmark::State& state) {
    const double radius = static_cast<double>(state.range(0));
    rtl::SetCPUCountOverride(1); // one thread: the figure is the kernel's, not the machine's
    benchimg::RunOnCopy(state, benchimg::Photo24MP(), [&](TIEBitmap& b) { _IEGBlur(b, radius, {}, nullptr); });
    rtl::SetCPUCountOverride(0);
    state.SetLabel(SUITE_BLUR_LEVEL);
}
BENCHMARK(BM_GBlur24_Level)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
