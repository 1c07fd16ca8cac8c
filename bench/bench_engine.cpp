// The filter engine on the 24 MP photo: the own tone filters as a full apply, on one thread and
// with 8 strip threads, and a cached slider move of smart flash on a preview-sized bitmap.
#include <benchmark/benchmark.h>

#include <memory>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "support/BenchImages.h"

using namespace qorvcomps;
using pictor::TIEBitmap;

namespace {

std::unique_ptr<TIEProc_EX_Filter> Tone(int id, int amount, int radius, int back = 0) {
    auto f = std::make_unique<TIEProc_EX_Filter>();
    f->ID = id;
    if (id == 3) {
        f->Params()->AddParam("Fill Light Amount", pt_Int, Variant(int32_t(amount)));
        f->Params()->AddParam("Back Light Amount", pt_Int, Variant(int32_t(back)));
    } else {
        f->Params()->AddParam("Amount", pt_Int, Variant(int32_t(amount)));
    }
    f->Params()->AddParam("Radius", pt_Int, Variant(int32_t(radius)));
    return f;
}

std::unique_ptr<TIEProc_EX_Filter> Balance() {
    auto f = std::make_unique<TIEProc_EX_Filter>();
    f->ID = 5;
    int v = 3;
    for (const char* z : {"SH", "MID", "HI", "ALL"})
        for (const char* c : {"Red", "Green", "Blue"})
            f->Params()->AddParam(std::string("Amount_") + z + "_" + c, pt_Int, Variant(int32_t(v++ % 7 - 3)));
    f->Params()->AddParam("Uniform", pt_boolean, Variant(true));
    return f;
}

void RunFull(benchmark::State& state, TIEProc_EX_Filter& f) {
    const bool threads = state.range(0) != 0;
    TBE e;
    e.SetMultiThreadEnabled(threads);
    e.SetMultiThreadNrThreads(8);
    e.SetMultiThreadDefOverlapMethod(omAddExtraThreads);
    const TIEBitmap& photo = benchimg::Photo24MP();
    TIEBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(photo);
        state.ResumeTiming();
        e.ExecFilter(nullptr, &f, &work, rtl::Rect(0, 0, work.Width() - 1, work.Height() - 1));
        benchmark::ClobberMemory();
    }
}

void BM_SmartFlash_R200(benchmark::State& s) { auto f = Tone(1, 128, 200); RunFull(s, *f); }
void BM_ReduceHighlights_R200(benchmark::State& s) { auto f = Tone(2, 128, 200); RunFull(s, *f); }
void BM_FillBackLight_R10(benchmark::State& s) { auto f = Tone(3, 100, 10, 60); RunFull(s, *f); }
void BM_FillBackLight_R2(benchmark::State& s) { auto f = Tone(3, 100, 2, 60); RunFull(s, *f); }
void BM_ColorBalance(benchmark::State& s) { auto f = Balance(); RunFull(s, *f); }

void BM_SmartFlash_CachedSliderMove_1500x1000(benchmark::State& state) {
    TIEBitmap preview(1500, 1000, pictor::ie24RGB);
    benchimg::Photo24MP().StretchRectTo(preview, 0, 0, 1500, 1000, 0, 0, benchimg::PhotoWidth,
                                        benchimg::PhotoHeight, pictor::rfFastLinear);
    auto f = Tone(1, 128, 50);
    f->Params()->Param_Byname(FlagParam_PreviewID)->SetValue(Variant("{12345678-1234-1234-1234-123456789ABC}"), pt_string);
    TBE e;
    TIEBitmap work;
    work.Assign(preview);
    e.ExecFilter(nullptr, f.get(), &work, rtl::Rect(0, 0, 1499, 999)); // fills the cache
    int amount = 100;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(preview);
        f->SetParamValue("Amount", Variant(int32_t(amount = amount % 200 + 1)));
        state.ResumeTiming();
        e.ExecFilter(nullptr, f.get(), &work, rtl::Rect(0, 0, 1499, 999));
    }
}

} // namespace

BENCHMARK(BM_SmartFlash_R200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReduceHighlights_R200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FillBackLight_R10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FillBackLight_R2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ColorBalance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SmartFlash_CachedSliderMove_1500x1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
