// The strip runner with a pointwise procedure, and the engine's pixel helpers, on the 24 MP photo.
#include <benchmark/benchmark.h>

#include <memory>

#include "QorvComps/ImageProcessing_Addon/QorvComps_MultiThreadProc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

using namespace qorvcomps;
using pictor::TIEBitmap;

namespace {

// Each benchmark gets its own full copy of the shared photo, so the in-place runs below change the
// copy and not the photo other benchmarks read.
std::unique_ptr<TIEBitmap> PhotoCopy() {
    auto b = std::make_unique<TIEBitmap>();
    b->Assign(benchimg::Photo24MP());
    return b;
}

// Bounds are inclusive, running to width minus one and height minus one, so the rectangle covers
// the whole photo.
const TRect kWhole = rtl::Rect(0, 0, benchimg::PhotoWidth - 1, benchimg::PhotoHeight - 1);

// Tables 0 to 2 are identity and only table 3 carries MidtoneCurve, so the timed work is whatever
// ApplyLUTs does with that fourth table.
TbeLUTSet MidtoneTables() {
    TbeLUTSet t;
    FillIdentityLUT(t[0]);
    FillIdentityLUT(t[1]);
    FillIdentityLUT(t[2]);
    BuildLUTFromFunc(t[3], MidtoneCurve);
    return t;
}

void StripLut(rtl::TObject*, TIEBitmap* bitmap, const TRect& rect, const pictor::TIEProgressEvent&) {
    // The function-local static is built once, on the first strip of the first run, so later
    // strips time only ApplyLUTs over their rectangle.
    static const TbeLUTSet tables = MidtoneTables();
    ApplyLUTs(tables, bitmap, rect);
}

// Args: threads, method (0 extra pixels, 1 extra threads), overlap.
void BM_StripRunnerLut(benchmark::State& state) {
    auto bmp = PhotoCopy();
    TIEMultiProc_EX runner;
    const int threads = static_cast<int>(state.range(0));
    // Any method value other than 0 selects omAddExtraThreads.
    const auto method = state.range(1) == 0 ? omAddExtraPixels : omAddExtraThreads;
    const auto overlap = static_cast<uint32_t>(state.range(2));
    // The same bitmap is processed again on each iteration without being restored, so only the
    // time is of interest here.
    for (auto _ : state) {
        runner.Run(threads, bmp.get(), kWhole, StripLut, overlap, method, false);
        benchmark::ClobberMemory();
    }
    // Items are pixels of the whole photo, so the report reads as pixels per second.
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}
BENCHMARK(BM_StripRunnerLut)
    ->ArgNames({"threads", "method", "overlap"})
    ->ArgsProduct({{1, 8}, {0, 1}, {0, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread (argument 1) and every processor (0); run under taskset to pin the process.
void BM_ApplyToneCurvesAllChannels(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    auto bmp = PhotoCopy();
    for (auto _ : state) {
        // Null for the three single-channel curves, leaving MidtoneCurve as the only curve passed.
        ApplyToneCurves(bmp.get(), kWhole, nullptr, nullptr, nullptr, MidtoneCurve);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}
BENCHMARK(BM_ApplyToneCurvesAllChannels)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(benchimg::ThreadsAndTimes);

void BM_ToGray8(benchmark::State& state) {
    TIEBitmap bmp;
    for (auto _ : state) {
        // ToGray8 works in place, so each pass starts from a fresh colour copy made outside the
        // timing.
        state.PauseTiming();
        bmp.Assign(benchimg::Photo24MP());
        state.ResumeTiming();
        ToGray8(&bmp);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}
BENCHMARK(BM_ToGray8)->Unit(benchmark::kMillisecond);

void BM_TransferFromPreviewCopy(benchmark::State& state) {
    auto target = PhotoCopy();
    // The preview is 400 wide, and its height is the photo's aspect scaled to that width with
    // integer division.
    const int cw = 400, ch = 400 * benchimg::PhotoHeight / benchimg::PhotoWidth;
    TIEBitmap unprocessed(cw, ch, pictor::ie24RGB), processed(cw, ch, pictor::ie24RGB);
    benchimg::Photo24MP().StretchRectTo(unprocessed, 0, 0, cw, ch, 0, 0, benchimg::PhotoWidth, benchimg::PhotoHeight,
                                        pictor::rfFastLinear);
    processed.Assign(unprocessed);
    // The two small copies differ only by the midtone curve.
    ApplyToneCurves(&processed, rtl::Rect(0, 0, cw - 1, ch - 1), nullptr, nullptr, nullptr, MidtoneCurve);
    for (auto _ : state) {
        // The target is never reset, so each iteration works on the result of the previous one.
        TransferFromPreviewCopy(target.get(), &processed, &unprocessed, kWhole);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}
BENCHMARK(BM_TransferFromPreviewCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
