// The filter engine on the 24 MP photo: the own tone filters as a full apply, on one thread and
// with 8 strip threads, and a cached slider move of smart flash on a preview-sized bitmap; the
// colour-correction window's 14-filter chain as a full apply (with each filter's share) and as
// one preview pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "platform/rtl/SysUtils.h"
#include "support/BenchImages.h"
#include "support/EngineBench.h"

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

using benchimg::RunEngineFullApply;

void BM_SmartFlash_R200(benchmark::State& s) { auto f = Tone(1, 128, 200); RunEngineFullApply(s, *f); }
void BM_ReduceHighlights_R200(benchmark::State& s) { auto f = Tone(2, 128, 200); RunEngineFullApply(s, *f); }
void BM_FillBackLight_R10(benchmark::State& s) { auto f = Tone(3, 100, 10, 60); RunEngineFullApply(s, *f); }
void BM_FillBackLight_R2(benchmark::State& s) { auto f = Tone(3, 100, 2, 60); RunEngineFullApply(s, *f); }
void BM_ColorBalance(benchmark::State& s) { auto f = Balance(); RunEngineFullApply(s, *f); }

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

// ---- The live chain ----

const char* kPreviewGUID = "{12345678-1234-1234-1234-123456789ABC}";

template <class T>
T* Add(std::vector<std::unique_ptr<TIEProc_EX_Filter>>& chain) {
    auto f = std::make_unique<T>();
    T* raw = f.get();
    chain.push_back(std::move(f));
    return raw;
}

// The window's chain in run order, every filter active, with the values a user would typically
// set; a preview pass carries its GUID, FullApply False, the scale and radii scaled by it.
std::vector<std::unique_ptr<TIEProc_EX_Filter>> MakeLiveChain(bool preview, double scale) {
    std::vector<std::unique_ptr<TIEProc_EX_Filter>> chain;
    const auto radius = [&](int r) { return Variant(static_cast<int32_t>(std::nearbyint(r * scale))); };
    Add<TIEProc_EX_Filter_IE_AutoImageEnhance1>(chain);
    Add<TIEProc_EX_Filter_IE_AutoImageEnhance2>(chain);
    Add<TIEProc_EX_Filter_IE_AutoImageEnhance3>(chain);
    auto* sf = Add<TIEProc_EX_Filter_SmartFlash>(chain);
    sf->SetParamValue("Amount", Variant(int32_t(128)));
    sf->SetParamValue("Radius", radius(200));
    auto* rh = Add<TIEProc_EX_Filter_ReduceHighlights>(chain);
    rh->SetParamValue("Amount", Variant(int32_t(128)));
    rh->SetParamValue("Radius", radius(200));
    Add<TIEProc_EX_Filter_IE_GammaCorrect>(chain)->SetParamValue("GAMMA", Variant(1.2));
    Add<TIEProc_EX_Filter_IE_AdjustTemperature>(chain)->SetParamValue("AMOUNT", Variant(int32_t(6000)));
    Add<TIEProc_EX_Filter_IE_AdjustTint>(chain)->SetParamValue("AMOUNT", Variant(int32_t(20)));
    auto* bcs = Add<TIEProc_EX_Filter_IE_AdjustBrightnessContrastSaturation>(chain);
    bcs->SetParamValue("CONTRAST", Variant(int32_t(20)));
    bcs->SetParamValue("SAT", Variant(int32_t(30)));
    auto* rgb = Add<TIEProc_EX_Filter_IE_IntensityRGBAll>(chain);
    rgb->SetParamValue("INTENSITYRED", Variant(int32_t(10)));
    rgb->SetParamValue("INTENSITYGREEN", Variant(int32_t(0)));
    rgb->SetParamValue("INTENSITYBLUE", Variant(int32_t(-10)));
    Add<TIEProc_EX_Filter_IE_WhiteBalance_AutoWhite>(chain);
    Add<TIEProc_EX_Filter_IE_AutoSharp>(chain); // "INTENSITY" 0, "RATE" 0, as the window keeps it
    Add<TIEProc_EX_Filter_AutoColor>(chain)->SetParamValue("Strength", Variant(int32_t(4)));
    auto* fb = Add<TIEProc_EX_Filter_FillBackLight>(chain);
    fb->SetParamValue("Fill Light Amount", Variant(int32_t(100)));
    fb->SetParamValue("Back Light Amount", Variant(int32_t(60)));
    fb->SetParamValue("Radius", radius(10));
    for (auto& f : chain) {
        f->Active = true;
        f->SetParamValue(FlagParam_FullApply, Variant(!preview));
        f->SetParamValue(FlagParam_PreviewID, Variant(preview ? kPreviewGUID : "{00000000-0000-0000-0000-000000000000}"));
        f->SetParamValue(FlagParam_PreviewScale, Variant(scale));
    }
    return chain;
}

// Whether the engine would cut this filter into strips on this rectangle during a full apply.
bool StripEligible(TIEProc_EX_Filter* f, const TRect& r) {
    TIEProc_EX_Filter_MultiThreadEnabled mt = mtDisabled;
    uint32_t overlap = 0;
    bool autoOverlap = false;
    TBE::QueryMultiThreadInfo(f, r, mt, overlap, autoOverlap);
    return mt != mtDisabled;
}

std::string CounterName(size_t i, const TIEProc_EX_Filter& f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02zu_", i);
    std::string n = buf + f.Name;
    for (char& c : n)
        if (c == ' ' || c == '/') c = '_';
    return n;
}

// The whole chain through ExecFilter as a full apply; per-filter seconds as counters (averaged
// over the iterations, the pool warmed first), plus the share of the filters the engine may cut into strips. The one-thread
// case pins the processor count to 1, so routines that spread their own work over threads (the
// retinex) run on one thread too.
void BM_LiveChain_FullApply(benchmark::State& state) {
    const bool threads = state.range(0) != 0;
    rtl::SetCPUCountOverride(threads ? 0 : 1);
    auto chain = MakeLiveChain(false, 1.0);
    TBE e;
    e.SetMultiThreadEnabled(threads);
    e.SetMultiThreadNrThreads(8);
    e.SetMultiThreadDefOverlapMethod(omAddExtraThreads);
    const TIEBitmap& photo = benchimg::Photo24MP();
    const TRect whole = rtl::Rect(0, 0, photo.Width() - 1, photo.Height() - 1);
    std::vector<double> seconds(chain.size(), 0.0);
    double stripSeconds = 0;
    TIEBitmap work;
    // One untimed pass first: every timed pass then finds the pixel pool as a user's second apply
    // does (a fresh process starts with it empty, so its first pass pays for fresh pages).
    work.Assign(photo);
    for (auto& f : chain) e.ExecFilter(nullptr, f.get(), &work, whole);
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(photo);
        state.ResumeTiming();
        for (size_t i = 0; i < chain.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            e.ExecFilter(nullptr, chain[i].get(), &work, whole);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            seconds[i] += s;
            if (StripEligible(chain[i].get(), whole)) stripSeconds += s;
        }
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < chain.size(); ++i)
        state.counters[CounterName(i, *chain[i])] = benchmark::Counter(seconds[i], benchmark::Counter::kAvgIterations);
    state.counters["strip_eligible"] = benchmark::Counter(stripSeconds, benchmark::Counter::kAvgIterations);
    rtl::SetCPUCountOverride(0);
}

// One preview pass of the chain on a 1500 x 1000 preview bitmap (scale 0.25) with the tone masks
// already cached by an earlier pass of the same preview.
void BM_LiveChain_PreviewPass_1500x1000(benchmark::State& state) {
    TIEBitmap preview(1500, 1000, pictor::ie24RGB);
    benchimg::Photo24MP().StretchRectTo(preview, 0, 0, 1500, 1000, 0, 0, benchimg::PhotoWidth,
                                        benchimg::PhotoHeight, pictor::rfFastLinear);
    auto chain = MakeLiveChain(true, 0.25);
    TBE e;
    const TRect whole = rtl::Rect(0, 0, 1499, 999);
    TIEBitmap work;
    work.Assign(preview);
    for (auto& f : chain) e.ExecFilter(nullptr, f.get(), &work, whole); // fills the mask cache
    std::vector<double> seconds(chain.size(), 0.0);
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(preview);
        state.ResumeTiming();
        for (size_t i = 0; i < chain.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            e.ExecFilter(nullptr, chain[i].get(), &work, whole);
            seconds[i] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < chain.size(); ++i)
        state.counters[CounterName(i, *chain[i])] = benchmark::Counter(seconds[i], benchmark::Counter::kAvgIterations);
    state.counters["cached_masks"] = static_cast<double>(e.PreviewMasks()->Count());
}

} // namespace

BENCHMARK(BM_SmartFlash_R200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReduceHighlights_R200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FillBackLight_R10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FillBackLight_R2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ColorBalance)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SmartFlash_CachedSliderMove_1500x1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveChain_FullApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_LiveChain_PreviewPass_1500x1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
