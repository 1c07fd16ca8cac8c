// The cut-out core on a generated 24 MP photo (6000 x 4000 ie24RGB): a subject with a ragged
// outline over a noisy green background. Chroma-key removal (the cut-out window re-runs it on
// every control change), kFill on the alpha it makes, and the three magic-wand routines with a
// click on the background. One thread throughout.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/rtl/SysUtils.h"
#include "processing/ChromaKey.h"
#include "processing/MagicWand.h"
#include "processing/NoiseRemoval.h"
#include "processing/PictorProc.h"
#include "support/BenchImages.h"
#include "support/GreenScreen.h"

using namespace pictor;

namespace {

constexpr int W = benchimg::PhotoWidth, H = benchimg::PhotoHeight;
const TRGB& Green = benchimg::GreenKey;
using benchimg::GreenScreen;
using benchimg::WandImage;

constexpr double Tolerance = 0.15;
const TIEProgressEvent NoProgress;

void SetPixels(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * int64_t(W) * H); }

// A fresh copy of the green screen each iteration (not timed).
void BM_RemoveChromaKey_Worker(benchmark::State& state, int hueReduction, bool removeNoise, int feather) {
    TIEBitmap bmp;
    for (auto _ : state) {
        state.PauseTiming();
        bmp.Assign(GreenScreen());
        state.ResumeTiming();
        IERemoveChromaKey(bmp, nullptr, Green, Tolerance, 0, feather, hueReduction, removeNoise, 0, false, NoProgress,
                          nullptr);
        benchmark::DoNotOptimize(bmp.ScanLine(0));
    }
    SetPixels(state);
}
BENCHMARK_CAPTURE(BM_RemoveChromaKey_Worker, plain, 0, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RemoveChromaKey_Worker, hue3_noise_feather10, 3, true, 10)->Unit(benchmark::kMillisecond);

// The operation as the cut-out window runs it: AutoUndo on, so the undo snapshot is included.
void BM_RemoveChromaKey_Operation(benchmark::State& state) {
    rtl::SetCPUCountOverride(1);
    TIEBitmap bmp;
    TPictorProc proc;
    proc.AutoUndo = true;
    proc.SetAttachedIEBitmap(&bmp);
    for (auto _ : state) {
        state.PauseTiming();
        bmp.Assign(GreenScreen());
        proc.ClearAllUndo();
        state.ResumeTiming();
        proc.RemoveChromaKey(Green, Tolerance, 0, 0, 0, false);
        benchmark::DoNotOptimize(bmp.ScanLine(0));
    }
    rtl::SetCPUCountOverride(0);
    SetPixels(state);
}
BENCHMARK(BM_RemoveChromaKey_Operation)->Unit(benchmark::kMillisecond);

// kFill with window 6 on the alpha a plain removal leaves.
void BM_KFill_Alpha24MP_Window6(benchmark::State& state) {
    static std::unique_ptr<TIEBitmap> alpha = [] {
        TIEBitmap keyed;
        keyed.Assign(GreenScreen());
        IERemoveChromaKey(keyed, nullptr, Green, Tolerance, 0, 0, 0, false, 0, false, NoProgress, nullptr);
        return keyed.DetachAlphaChannel();
    }();
    IECachedKFillTables(6, false, false); // the tables are shared: build them outside the timing
    TIEBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(*alpha);
        state.ResumeTiming();
        _kf_kfill(work, false, false, 6, 6, false);
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    SetPixels(state);
}
BENCHMARK(BM_KFill_Alpha24MP_Window6)->Unit(benchmark::kMillisecond);

// What the table cache saves each call: one build of the window-6 tables.
void BM_KFill_BuildTables_Window6(benchmark::State& state) {
    std::vector<uint8_t> f0, f1;
    for (auto _ : state) {
        IEBuildKFillTables(6, false, false, f0, f1);
        benchmark::DoNotOptimize(f0.data());
    }
}
BENCHMARK(BM_KFill_BuildTables_Window6)->Unit(benchmark::kMillisecond);

// The wand clicked in the middle of the blob, a seed averaged over 5 x 5 pixels.
constexpr int ClickX = W / 2, ClickY = H / 2, WandTolerance = 15, WandSampleSize = 5;

void BM_MagicWand_Outline(benchmark::State& state) {
    const TIEBitmap& img = WandImage();
    size_t points = 0;
    for (auto _ : state) {
        TIEArrayOfTPoint p = IEMakeMagicWandPoints(img, ClickX, ClickY, false, WandTolerance, WandSampleSize);
        points = p.size();
        benchmark::DoNotOptimize(p.data());
    }
    state.counters["points"] = static_cast<double>(points);
    SetPixels(state);
}
BENCHMARK(BM_MagicWand_Outline)->Unit(benchmark::kMillisecond);

void BM_MagicWand_RegionMask(benchmark::State& state) {
    const TIEBitmap& img = WandImage();
    TIEMask mask(W, H);
    for (auto _ : state) {
        state.PauseTiming();
        mask.Clear();
        state.ResumeTiming();
        _MakeMagicWandPointsEx(img, ClickX, ClickY, false, WandTolerance, mask, 255, WandSampleSize);
        benchmark::DoNotOptimize(mask.ScanLine(0));
    }
    SetPixels(state);
}
BENCHMARK(BM_MagicWand_RegionMask)->Unit(benchmark::kMillisecond);

void BM_MagicWand_GlobalMask(benchmark::State& state) {
    const TIEBitmap& img = WandImage();
    TIEMask mask(W, H);
    for (auto _ : state) {
        state.PauseTiming();
        mask.Clear();
        state.ResumeTiming();
        _MakeMagicWandPointsEx2(img, ClickX, ClickY, WandTolerance, mask, 255, WandSampleSize);
        benchmark::DoNotOptimize(mask.ScanLine(0));
    }
    SetPixels(state);
}
BENCHMARK(BM_MagicWand_GlobalMask)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
