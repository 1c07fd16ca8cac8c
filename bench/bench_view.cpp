// The image view's rendering on the 24 MP photo plus a same-size alpha layer (screen, opacity
// 0.6) in a 1300 x 930 client: a repaint at fit and at 100 % scrolled, DrawTo of the image
// area, a 200 x 200 rectangle render, and the layer merges.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

constexpr int kClientW = 1300, kClientH = 930;

// The photo as layer 0 and its copy with a gradient alpha as a screen layer above it.
void Load(TPictorView& v) {
    auto base = std::make_unique<TIEBitmap>();
    base->Assign(benchimg::Photo24MP());
    v.Layers(0)->SetBitmap(std::move(base));
    auto top = std::make_unique<TIEBitmap>();
    top->Assign(benchimg::Photo24MP());
    TIEBitmap* a = top->AlphaChannel();
    for (int y = 0; y < a->Height(); ++y) {
        uint8_t* row = a->ScanLine(y);
        for (int x = 0; x < a->Width(); ++x) row[x] = static_cast<uint8_t>((x + y) & 255);
    }
    a->Full = false;
    v.LayersAdd(std::move(top));
    TIELayer& l = *v.Layers(1);
    l.Operation = ielScreen;
    l.Opacity = 0.6;
    v.SetClientSize(kClientW, kClientH);
}

struct View {
    TPictorView v;
    View() { Load(v); }
};

View& Shared() {
    static View* view = new View(); // kept for every benchmark (never freed: made once)
    return *view;
}

// Pins the processor count to one for a benchmark (the one-thread figures), restored after.
struct OneThread {
    explicit OneThread(bool on) : on(on) {
        if (on) rtl::SetCPUCountOverride(1);
    }
    ~OneThread() {
        if (on) rtl::SetCPUCountOverride(0);
    }
    bool on;
};

void BM_RepaintFit(benchmark::State& state) {
    const OneThread pin(state.range(0) == 1);
    TPictorView& v = Shared().v;
    v.Fit();
    v.Repaint();
    for (auto _ : state) {
        v.Repaint();
        benchmark::DoNotOptimize(v.FrontBuffer().ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kClientW) * kClientH);
}
// Argument: the threads (1 = one thread, 0 = the processor count).
BENCHMARK(BM_RepaintFit)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same with the upper layer hidden: what the opaque base alone costs (one thread).
void BM_RepaintFitBaseOnly(benchmark::State& state) {
    const OneThread pin(true);
    TPictorView& v = Shared().v;
    v.Fit();
    v.Layers(1)->Visible = false;
    v.Repaint();
    for (auto _ : state) {
        v.Repaint();
        benchmark::DoNotOptimize(v.FrontBuffer().ScanLine(0));
    }
    v.Layers(1)->Visible = true;
}
BENCHMARK(BM_RepaintFitBaseOnly)->Unit(benchmark::kMillisecond);

void BM_Repaint100Scrolled(benchmark::State& state) {
    const OneThread pin(state.range(0) == 1);
    TPictorView& v = Shared().v;
    v.SetZoom(100);
    v.SetViewXY(2345, 1234);
    v.Repaint();
    for (auto _ : state) {
        v.Repaint();
        benchmark::DoNotOptimize(v.FrontBuffer().ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kClientW) * kClientH);
}
BENCHMARK(BM_Repaint100Scrolled)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DrawToFit(benchmark::State& state) {
    const OneThread pin(state.range(0) == 1);
    TPictorView& v = Shared().v;
    v.Fit();
    rtl::TBitmap area(v.ExtentX(), v.ExtentY());
    for (auto _ : state) {
        v.DrawTo(area);
        benchmark::DoNotOptimize(area.ScanLine(0));
    }
}
BENCHMARK(BM_DrawToFit)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UpdateRect200(benchmark::State& state) {
    TPictorView& v = Shared().v;
    v.Fit();
    v.Repaint();
    const rtl::TRect r = rtl::Bounds(500, 400, 200, 200);
    for (auto _ : state) {
        v.UpdateRect(r);
        benchmark::DoNotOptimize(v.FrontBuffer().ScanLine(0));
    }
}
BENCHMARK(BM_UpdateRect200)->Unit(benchmark::kMillisecond);

void BM_LayersMerge(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<View>();
        state.ResumeTiming();
        view->v.LayersMerge(0, 1);
        benchmark::DoNotOptimize(view->v.Layers(0)->Bitmap());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LayersMerge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LayersMergeAll(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<View>();
        state.ResumeTiming();
        view->v.LayersMergeAll(false);
        benchmark::DoNotOptimize(view->v.Layers(0)->Bitmap());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LayersMergeAll)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
