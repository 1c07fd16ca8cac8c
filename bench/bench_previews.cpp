// The previews dialog on the 24 MP photo: the reduction of the layer to the preview (once, when
// the dialog opens) and one live preview update after a parameter change, for one page of each
// kind of operation (lookup table, per-pixel colour, histogram, Fourier, neighbourhood, automatic
// enhancement, convolution, distortion, morphology, geometry, shadow). Target: an update within
// 50 ms of the change.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/pictor/PreviewsDialog.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

TPictorView& PhotoView() {
    static TPictorView* view = [] {
        auto* v = new TPictorView();
        auto b = std::make_unique<TIEBitmap>();
        b->Assign(benchimg::Photo24MP());
        v->Layers(0)->SetBitmap(std::move(b));
        return v;
    }();
    return *view;
}

void BM_ReduceToPreview(benchmark::State& state) {
    TPictorView& v = PhotoView();
    TIEBitmap target;
    for (auto _ : state) {
        v.Proc().ResampleTo(target, TPreviewsDialog::PreviewBoxWidth, 240, rfFastLinear);
        benchmark::DoNotOptimize(target.ScanLine(0));
    }
}

struct Change {
    TPreviewEffect page;
    const char* name;
    int a, b; // the value alternates between the two
    const char* setup = nullptr;
    int setupValue = 0;
};

constexpr Change kChanges[] = {
    {peContrast, "Contrast", 20, 40},
    {peHSV, "Hue", 30, 60},
    {peEqualize, "Equalize", 1, 2},
    {peFFT, "Width", 30, 40, "Cut", 1},
    {peSharpen, "Intensity", 20, 40},
    {peAutoEnhance, "SLOPE", 20, 30},
    {peUserFilt, "W22", 5, 6, "Divisor", 1},
    {peWave, "Amplitude", 100, 60},
    {peMorph, "WindowSize", 20, 10},
    {peRotate, "Angle", 300, 450},
    {peResize, "Width", 3000, 4000},
    {peSoftShadow, "Radius", 40, 20},
};

void BM_PreviewUpdate(benchmark::State& state) {
    const Change& c = kChanges[state.range(0)];
    state.SetLabel(PreviewPageDef(c.page).Caption);
    TPreviewsDialog* d = vcl::CreateForm<TPreviewsDialog>(nullptr, PhotoView().Proc(), PreviewEffects({c.page}));
    if (c.setup) d->UserSet(c.setup, c.setupValue);
    bool flip = false;
    for (auto _ : state) {
        d->UserSet(c.name, flip ? c.a : c.b);
        flip = !flip;
    }
    d->Free();
}

} // namespace

BENCHMARK(BM_ReduceToPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewUpdate)->DenseRange(0, int(std::size(kChanges)) - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
