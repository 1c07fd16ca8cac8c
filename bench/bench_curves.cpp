// Curves dialog: the full-image mapping, one drag step on the default dialog's preview, and the
// preview's reduction from a 24 MP photo. Single-threaded.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"
#include "tonvale/uCurvesCorrection.h"

using namespace tonvale;

namespace {

const char* kCurves = "0,0,64,90,128,150,255,255|0,10,128,140,255,250|0,0,255,230|0,20,200,240";

// The default dialog on a view holding the 24 MP photo (made once).
struct DialogFixture {
    pictor::TPictorView view;
    TFormCurvesCorrection* dialog = nullptr;
    DialogFixture() {
        rtl::SetCPUCountOverride(1);
        // The dialog makes its preset folder beside the program: keep it out of the build tree.
        static char folder[] = "/tmp/bench_curves_XXXXXX";
        static const bool made = ::mkdtemp(folder) != nullptr;
        if (made) vcl::Application->SetExeName(std::string(folder) + "/Tonvale_64");
        view.SetClientSize(1200, 800);
        view.IEBitmap()->Assign(benchimg::Photo24MP());
        dialog = vcl::CreateForm<TFormCurvesCorrection>(nullptr, &view);
        dialog->LoadImage(*view.IEBitmap());
        dialog->SetCurve(kCurves);
    }
    ~DialogFixture() {
        dialog->Free();
        rtl::SetCPUCountOverride(0);
    }
};

void BM_ApplyCurveLUT(benchmark::State& state) {
    TCurveSet c;
    c.ResetAll();
    const int points[4][2] = {{64, 90}, {128, 140}, {200, 230}, {100, 160}};
    for (int k = 0; k < 4; ++k) {
        c.CurChannel = k;
        AddCurvePoint(c, points[k][0], points[k][1]);
    }
    BuildAllCurveTables(c);
    const TCurveLUTs lut = c.CurveLUT;
    benchimg::RunOnCopy(state, benchimg::Photo24MP(), [&](pictor::TIEBitmap& b) { ApplyCurveLUT(lut, b); });
}
BENCHMARK(BM_ApplyCurveLUT)->Unit(benchmark::kMillisecond);

void BM_DragStep(benchmark::State& state) {
    DialogFixture f;
    TFormCurvesCorrection& d = *f.dialog;
    if (d.PreviewSrc->Width() != 552 || d.PreviewSrc->Height() != 368) state.SkipWithError("preview is not 552x368");
    d.imgCurve->MouseDown(vcl::mbLeft, vcl::ssLeft, 64 + 8, 263 - 90); // picks up the point (64, 90)
    int step = 0;
    for (auto _ : state) {
        const int y = 80 + (step++ & 15);
        d.imgCurve->MouseMove(vcl::ssLeft, 64 + 8, 263 - y);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMillisecond);

void BM_MakePreviewImage(benchmark::State& state) {
    DialogFixture f;
    for (auto _ : state) f.dialog->MakePreviewImage();
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}
BENCHMARK(BM_MakePreviewImage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
