// The cut-out core on a generated 24 MP photo (6000 x 4000 ie24RGB): a subject with a ragged
// outline over a noisy green background. Chroma-key removal (the cut-out window re-runs it on
// every control change), kFill on the alpha it makes, and the three magic-wand routines with a
// click on the background. One thread throughout.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"
#include "platform/rtl/SysUtils.h"
#include "processing/ChromaKey.h"
#include "processing/MagicWand.h"
#include "processing/NoiseRemoval.h"
#include "processing/PictorProc.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

constexpr int W = benchimg::PhotoWidth, H = benchimg::PhotoHeight;
const TRGB Green = CreateRGB(40, 180, 50);

// Deterministic noise.
struct Rng {
    uint32_t s = 2463534242u;
    uint32_t Next() { s ^= s << 13; s ^= s >> 17; s ^= s << 5; return s; }
    int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// The photo with a ragged ellipse of radii rx, ry centred on it: edge(angle) scales the outline
// (plus a little noise per pixel), paint(inside, photo pixel, rng) gives each pixel.
template <typename Edge, typename Paint>
std::unique_ptr<TIEBitmap> RaggedBlob(double rx, double ry, Edge edge, Paint paint) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
    Rng rng;
    for (int y = 0; y < H; ++y) {
        TRGB* row = b->Row<TRGB>(y);
        const TRGB* src = photo.Row<TRGB>(y);
        for (int x = 0; x < W; ++x) {
            const double dx = (x - W / 2) / rx, dy = (y - H / 2) / ry;
            const double e = edge(std::atan2(dy, dx));
            const bool inside = dx * dx + dy * dy < e * e + (rng.Int(0, 100) - 50) * 0.0004;
            row[x] = paint(inside, src[x], rng);
        }
    }
    return b;
}

TRGB NoisyGreen(Rng& rng, int spread) {
    return CreateRGB(static_cast<uint8_t>(Green.r + rng.Int(-spread, spread)),
                     static_cast<uint8_t>(Green.g + rng.Int(-spread, spread)),
                     static_cast<uint8_t>(Green.b + rng.Int(-spread, spread)));
}

const TIEBitmap& GreenScreen() {
    static std::unique_ptr<TIEBitmap> image = RaggedBlob(
        1800.0, 1300.0, [](double a) { return 1 + 0.08 * std::sin(a * 23) + 0.02 * std::sin(a * 211); },
        [](bool subject, TRGB src, Rng& rng) {
            if (subject) return src;
            if (rng.Int(0, 999) < 3) return CreateRGB(200, 40, 30); // specks the key leaves behind
            return NoisyGreen(rng, 12);
        });
    return *image;
}

// For the wand: a ragged blob of noisy green covering about three quarters of the image, with
// the photo around it, so the clicked region's outline follows the whole ragged border.
const TIEBitmap& WandImage() {
    static std::unique_ptr<TIEBitmap> image = RaggedBlob(
        2950.0, 1980.0, [](double a) { return 0.97 + 0.03 * std::sin(a * 37) + 0.01 * std::sin(a * 301); },
        [](bool blob, TRGB src, Rng& rng) { return blob ? NoisyGreen(rng, 7) : src; });
    return *image;
}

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
