// Live preview on the 24 MP photo, one core, headless view of 1600 x 1000 at Fit (zoom 25,
// image area 1500 x 1000): one update of the flat and the full-update kind with a one-filter
// chain (Negative), and our loops alone: DrawTo, the flat compose and the write-back from the
// half buffer into the whole layer.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "support/BenchImages.h"

using namespace qorvcomps;

namespace qorvcomps {
struct TIEUtils_IEPreview_TestAccess {
    static void Attach(TIEUtils_IEPreview& p, TPictorView* v) { p.SetAttachedIEView(v); }
    static void Compose(TIEUtils_IEPreview& p, TIEBitmap& A, const TIEBitmap& B, const TIEMask* m) {
        p.ComposeFlatPreview(A, B, m);
    }
    static void Reduced(TIEUtils_IEPreview& p, TIEBitmap* t, TIEBitmap* b, const TRect& r) {
        p.PreviewOnReducedBuffer(t, b, nullptr, r, false);
    }
};
} // namespace qorvcomps

namespace {

using A_ = TIEUtils_IEPreview_TestAccess;

std::unique_ptr<pictor::TPictorView> FitView() {
    auto view = std::make_unique<pictor::TPictorView>();
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    bmp->Assign(benchimg::Photo24MP());
    view->Layers(0)->SetBitmap(std::move(bmp));
    view->SetClientSize(1600, 1000);
    view->Fit();
    if (view->Zoom() != 25 || view->ExtentX() != 1500 || view->ExtentY() != 1000)
        throw std::logic_error("unexpected fit");
    return view;
}

void RunUpdates(benchmark::State& state, TIEUtils_IEPreview_Mode mode) {
    auto view = FitView();
    TIEProc_EX proc;
    proc.SetMultiThreadEnabled(false);
    TIEProc_EX_Filter_IE_Negative filter;
    proc.SetPreviewMode(mode);
    proc.Preview_Register(view.get(), &filter);
    view->OwnScheduler().runPending();
    for (auto _ : state) {
        proc.FilterUpdated(&filter);
        view->OwnScheduler().runPending(); // the front buffer presented
    }
    proc.Preview_Unregister();
}

void BM_LivePreview_Flat_Negative(benchmark::State& state) { RunUpdates(state, pm_Flat); }
BENCHMARK(BM_LivePreview_Flat_Negative)->Unit(benchmark::kMillisecond);

void BM_LivePreview_FullUpdate_Negative(benchmark::State& state) { RunUpdates(state, pm_FullUpdate); }
BENCHMARK(BM_LivePreview_FullUpdate_Negative)->Unit(benchmark::kMillisecond);

void BM_LivePreview_DrawTo(benchmark::State& state) {
    auto view = FitView();
    rtl::TBitmap screen(view->ExtentX(), view->ExtentY(), rtl::TPixelFormat::pf24bit);
    for (auto _ : state) view->DrawTo(screen);
}
BENCHMARK(BM_LivePreview_DrawTo)->Unit(benchmark::kMillisecond);

void BM_LivePreview_FlatCompose(benchmark::State& state) {
    auto view = FitView();
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    pictor::TIEBitmap A(1500, 1000, pictor::ie24RGB), B(1500, 1000, pictor::ie24RGB);
    A.Fill(0);
    B.Fill(0xFFFFFF);
    for (auto _ : state) A_::Compose(p, A, B, nullptr);
}
BENCHMARK(BM_LivePreview_FlatCompose)->Unit(benchmark::kMillisecond);

void BM_LivePreview_WriteBackFromHalf(benchmark::State& state) {
    auto view = FitView();
    TIEUtils_IEPreview p;
    A_::Attach(p, view.get());
    pictor::TIEBitmap half(3000, 2000, pictor::ie24RGB);
    half.Fill(0x808080);
    for (auto _ : state)
        A_::Reduced(p, view->IEBitmap(), &half, TRect{0, 0, benchimg::PhotoWidth - 1, benchimg::PhotoHeight - 1});
}
BENCHMARK(BM_LivePreview_WriteBackFromHalf)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
