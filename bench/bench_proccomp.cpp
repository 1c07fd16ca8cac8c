// The processing component on the 24 MP photo, one core: a full apply of one filter on the whole
// image and inside a feathered selection (mask, saved copy and write-back around the engine),
// and Preview_Apply of a small chain with its undo step.
#include <benchmark/benchmark.h>

#include <memory>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "support/BenchImages.h"

using namespace qorvcomps;

namespace {

std::unique_ptr<pictor::TPictorView> PhotoView() {
    auto view = std::make_unique<pictor::TPictorView>();
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    bmp->Assign(benchimg::Photo24MP());
    view->Layers(0)->SetBitmap(std::move(bmp));
    return view;
}

// A selection of the middle half with a 64-pixel ramp at its edges.
void SelectFeathered(pictor::TPictorView& view) {
    const int w = benchimg::PhotoWidth, h = benchimg::PhotoHeight;
    pictor::TIEMask m(w, h, 8);
    const int x1 = w / 4, x2 = 3 * w / 4, y1 = h / 4, y2 = 3 * h / 4;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            const int d = std::min(std::min(x - x1, x2 - x), std::min(y - y1, y2 - y));
            m.SetPixel(x, y, d >= 64 ? 255 : 4 * d);
        }
    view.SelectMask(m);
}

void BM_ProcessApply_Negative_Whole(benchmark::State& state) {
    auto view = PhotoView();
    TIEProc_EX proc;
    proc.AttachTarget(view.get());
    TIEProc_EX_Filter_IE_Negative filter;
    for (auto _ : state) proc.Process_Apply(&filter);
}
BENCHMARK(BM_ProcessApply_Negative_Whole)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_ProcessApply_Negative_FeatheredSelection(benchmark::State& state) {
    auto view = PhotoView();
    SelectFeathered(*view);
    TIEProc_EX proc;
    proc.AttachTarget(view.get());
    TIEProc_EX_Filter_IE_Negative filter;
    for (auto _ : state) proc.Process_Apply(&filter);
}
BENCHMARK(BM_ProcessApply_Negative_FeatheredSelection)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_PreviewApply_ChainWithUndo(benchmark::State& state) {
    auto view = PhotoView();
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner); // owned: AutoUndo on
    TIEProc_EX_Filter_Collection chain;
    chain.UserCaption = "Chain";
    auto add = [&](TIEProc_EX_Filter* f) {
        chain.AddFilter();
        chain.SetFilter(chain.Count() - 1, f);
    };
    auto* gamma = new TIEProc_EX_Filter_IE_GammaCorrect;
    gamma->SetParamValue("GAMMA", Variant(1.2));
    add(gamma);
    auto* temp = new TIEProc_EX_Filter_IE_AdjustTemperature;
    temp->SetParamValue("AMOUNT", Variant(int32_t(6000)));
    add(temp);
    auto* sat = new TIEProc_EX_Filter_IE_AdjustSaturation;
    sat->SetParamValue("AMOUNT", Variant(int32_t(40)));
    add(sat);
    proc->Preview_Register(view.get(), &chain);
    for (auto _ : state) {
        proc->Preview_Lock();
        proc->Preview_Apply();
        proc->Preview_Unlock();
    }
    proc->Preview_Unregister();
}
BENCHMARK(BM_PreviewApply_ChainWithUndo)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
