// The three automatic enhancements at the filter catalogue's defaults, through their framed operations
// on a processing object without owner (as the filter adapters run them): on the 24 MP photo (the
// apply) and on the 400-pixel copy the adapters stretch from it (the preview); the colour
// equalisation also on the photo turned upright. Every iteration starts from an untimed fresh copy.
// Counter work_B_per_px: the largest amount of heap the call held at once, per pixel of the image.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "processing/PictorProc.h"
#include "support/BenchImages.h"

using namespace pictor;

// Heap accounting for the working-memory counter: every plain allocation carries its size in front.
namespace {
std::atomic<int64_t> gHeapNow{0}, gHeapPeak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* CountedAlloc(size_t n) {
    void* p = std::malloc(n + kHeader);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const int64_t now = gHeapNow.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
    int64_t peak = gHeapPeak.load();
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {}
    return static_cast<char*>(p) + kHeader;
}
void CountedFree(void* q) noexcept {
    if (!q) return;
    void* p = static_cast<char*>(q) - kHeader;
    gHeapNow.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(p)));
    std::free(p);
}
} // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

// The photo turned upright: 4000 x 6000.
const TIEBitmap& Portrait24MP() {
    static std::unique_ptr<TIEBitmap> portrait = [] {
        const TIEBitmap& src = benchimg::Photo24MP();
        auto p = std::make_unique<TIEBitmap>(src.Height(), src.Width(), ie24RGB);
        for (int y = 0; y < p->Height(); ++y) {
            TRGB* row = p->Row<TRGB>(y);
            for (int x = 0; x < p->Width(); ++x) row[x] = src.Row<TRGB>(x)[y];
        }
        return p;
    }();
    return *portrait;
}

// The adapters' preview copy: 400 on the longer side, the other side rounded, stretched with Lanczos-3.
std::unique_ptr<TIEBitmap> PreviewOf(const TIEBitmap& src) {
    const int W = src.Width(), H = src.Height();
    const int w = W > H ? 400 : static_cast<int>(std::nearbyint(400.0 * W / H));
    const int h = W > H ? static_cast<int>(std::nearbyint(400.0 * H / W)) : 400;
    auto u = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    src.StretchRectTo(*u, 0, 0, w, h, 0, 0, W, H, rfLanczos3, 255, 1.0);
    return u;
}

const TIEBitmap& Landscape(bool preview) {
    static std::unique_ptr<TIEBitmap> small = PreviewOf(benchimg::Photo24MP());
    return preview ? *small : benchimg::Photo24MP();
}
const TIEBitmap& Upright(bool preview) {
    static std::unique_ptr<TIEBitmap> small = PreviewOf(Portrait24MP());
    return preview ? *small : Portrait24MP();
}

template <typename Fn>
void RunOnCopy(benchmark::State& state, const TIEBitmap& src, Fn fn) {
    TIEBitmap work;
    TPictorProc proc;
    int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(src);
        proc.SetAttachedIEBitmap(&work);
        const int64_t base = gHeapNow.load();
        gHeapPeak.store(base);
        state.ResumeTiming();
        fn(proc);
        benchmark::DoNotOptimize(work.ScanLine(0));
        state.PauseTiming();
        peak = std::max(peak, gHeapPeak.load() - base);
        state.ResumeTiming();
    }
    const double pixels = static_cast<double>(src.Width()) * src.Height();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pixels));
    state.counters["work_B_per_px"] = static_cast<double>(peak) / pixels;
    state.SetLabel(std::to_string(src.Width()) + "x" + std::to_string(src.Height()));
}

// Arg: 1 preview, 0 apply.
void BM_AutoImageEnhance1(benchmark::State& state) {
    RunOnCopy(state, Landscape(state.range(0) != 0), [](TPictorProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); });
}
BENCHMARK(BM_AutoImageEnhance1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoImageEnhance1_Upright(benchmark::State& state) {
    RunOnCopy(state, Upright(state.range(0) != 0), [](TPictorProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); });
}
BENCHMARK(BM_AutoImageEnhance1_Upright)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Args: preview, Luminance, processors (the retinex spreads a large image's lines over that many
// threads; wall time is what the user waits).
void BM_AutoImageEnhance2(benchmark::State& state) {
    const bool luminance = state.range(1) != 0;
    rtl::SetCPUCountOverride(static_cast<int>(state.range(2)));
    RunOnCopy(state, Landscape(state.range(0) != 0),
              [luminance](TPictorProc& p) { p.AutoImageEnhance2(3, 2, 1.8, 200, luminance); });
    rtl::SetCPUCountOverride(0);
}
BENCHMARK(BM_AutoImageEnhance2)
    ->ArgsProduct({{0, 1}, {1, 0}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AutoImageEnhance3(benchmark::State& state) {
    RunOnCopy(state, Landscape(state.range(0) != 0), [](TPictorProc& p) { p.AutoImageEnhance3(0.35, 80); });
}
BENCHMARK(BM_AutoImageEnhance3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
