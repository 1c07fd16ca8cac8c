// The cut-out window on the 24 MP green screen (6000 x 4000): one chroma-key application as a
// timer tick runs it (undo snapshot of layer 0, reset from the loaded copy, RemoveChromaKey with
// hue reduction 3 and feather 2) beside the bare routine on a copy, the set-up after a load
// (conversion, the two copies), PNG and PSD saves of the keyed RGBA layer, and the hand-back
// with and without a flatten. The tick, the bare routine, the saves and the hand-back on one thread (argument 1)
// and on every processor (0); the rest on one thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/pictor/PictorIO.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "processing/ChromaKey.h"
#include "snipvex/AutoCutting.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"
#include "support/GreenScreen.h"

using namespace pictor;
using snipvex::TfrmAutoCutting;

namespace {

constexpr int HueReduction = 3, Feather = 2;

std::string Folder() {
    static const std::string dir = [] {
        auto p = std::filesystem::temp_directory_path() / "bench_snipvex";
        std::filesystem::create_directories(p);
        return p.string();
    }();
    return dir;
}

// The window with the green screen loaded as "image.png" would load it, in Auto Cutting Mode
// with a click on the backdrop's key, hue reduction 3 and feather 2.
TfrmAutoCutting* Window() {
    static TfrmAutoCutting* f = [] {
        vcl::Application->SetExeName(Folder() + "/Snipvex_64");
        TfrmAutoCutting* w = nullptr;
        vcl::Application->CreateForm(w);
        auto bmp = std::make_unique<TIEBitmap>();
        bmp->Assign(benchimg::GreenScreen());
        bmp->AlphaChannel();
        w->PictorView1->Layers(0)->SetBitmap(std::move(bmp));
        w->SetupAutoCutting();
        w->rgModes->SetItemIndex(0);
        w->SetKeyColor(benchimg::GreenKey);
        w->trkTolerance->SetPosition(150);
        w->cmbHueReduction->SetItemIndex(HueReduction);
        w->updEdgeFeather->SetPosition(Feather);
        w->tmrUpdateChromaKey->SetEnabled(false);
        return w;
    }();
    return f;
}

void SetPixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}

void BM_ApplyChromaKey_TimerTick(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    TfrmAutoCutting* f = Window();
    for (auto _ : state) {
        state.PauseTiming();
        f->PictorView1->Proc().ClearAllUndo();
        f->DelayedApplyChromaKey();
        state.ResumeTiming();
        f->tmrUpdateChromaKeyTimer(f);
        benchmark::DoNotOptimize(f->PictorView1->Layers(0)->Bitmap()->ScanLine(0));
    }
    SetPixels(state);
}
BENCHMARK(BM_ApplyChromaKey_TimerTick)->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes);

// The routine alone on a fresh copy of the loaded image: what the window adds is the snapshot
// and the reset.
void BM_ApplyChromaKey_BareRoutine(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    TfrmAutoCutting* f = Window();
    TIEBitmap bmp;
    for (auto _ : state) {
        state.PauseTiming();
        bmp.Assign(*f->fForegroundSrc);
        state.ResumeTiming();
        IERemoveChromaKey(bmp, nullptr, benchimg::GreenKey, 0.15, 0, Feather, HueReduction, false, 0, false, {},
                          nullptr);
        benchmark::DoNotOptimize(bmp.ScanLine(0));
    }
    SetPixels(state);
}
BENCHMARK(BM_ApplyChromaKey_BareRoutine)->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes);

// The tick's own share: the undo snapshot of layer 0 and the reset from the loaded copy.
void BM_ApplyChromaKey_SnapshotAndReset(benchmark::State& state) {
    pictor::TIEThreadCount one(1);
    TfrmAutoCutting* f = Window();
    for (auto _ : state) {
        state.PauseTiming();
        f->PictorView1->Proc().ClearAllUndo();
        state.ResumeTiming();
        if (state.range(0) & 1) f->PictorView1->Proc().SaveUndo("Remove Chroma-Key");
        if (state.range(0) & 2) f->ResetChromaKeyImage();
    }
    SetPixels(state);
}
BENCHMARK(BM_ApplyChromaKey_SnapshotAndReset)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// After a load: the conversion to 24-bit colour with alpha, then the set-up with its two copies.
void BM_SetupAutoCutting(benchmark::State& state) {
    pictor::TIEThreadCount one(1);
    TfrmAutoCutting* f = Window();
    for (auto _ : state) {
        state.PauseTiming();
        auto bmp = std::make_unique<TIEBitmap>();
        bmp->Assign(benchimg::GreenScreen());
        f->PictorView1->Layers(0)->SetBitmap(std::move(bmp));
        f->PictorView1->Proc().ClearAllUndo();
        state.ResumeTiming();
        TIEBitmap* layer = f->PictorView1->Layers(0)->Bitmap();
        layer->ConvertTo(ie24RGB);
        layer->AlphaChannel();
        f->SetupAutoCutting();
    }
    SetPixels(state);
}
BENCHMARK(BM_SetupAutoCutting)->Unit(benchmark::kMillisecond);

// The keyed layer as a save writes it.
void KeyOnce(TfrmAutoCutting* f) {
    f->rgModes->SetItemIndex(0);
    f->DelayedApplyChromaKey();
    f->tmrUpdateChromaKeyTimer(f);
    f->PictorView1->Proc().ClearAllUndo();
}

void BM_Save(benchmark::State& state, const char* name) {
    const auto threads = benchimg::Threads(state, 0);
    TfrmAutoCutting* f = Window();
    KeyOnce(f);
    const std::string path = Folder() + "/" + name;
    for (auto _ : state) f->PictorView1->IO().SaveToFile(path, 0);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    SetPixels(state);
}
BENCHMARK_CAPTURE(BM_Save, png, "keyed.png")->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes);
BENCHMARK_CAPTURE(BM_Save, psd, "keyed.psd")->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes);

void BM_HandBack(benchmark::State& state, bool twoLayers) {
    const auto threads = benchimg::Threads(state, 0);
    TfrmAutoCutting* f = Window();
    KeyOnce(f);
    if (twoLayers && f->PictorView1->LayersCount() == 1) {
        auto top = std::make_unique<TIEBitmap>(800, 600, ie24RGB);
        top->Fill(0x0000FF);
        f->PictorView1->LayersAdd(std::move(top));
    }
    if (!twoLayers)
        while (f->PictorView1->LayersCount() > 1) f->PictorView1->LayersRemove(f->PictorView1->LayersCount() - 1);
    for (auto _ : state) f->SpeedButton21Click(f);
    SetPixels(state);
}
BENCHMARK_CAPTURE(BM_HandBack, one_layer, false)->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes);
BENCHMARK_CAPTURE(BM_HandBack, two_layers_flattened, true)->Arg(1)->Arg(0)->Apply(benchimg::ThreadsAndTimes);

} // namespace

BENCHMARK_MAIN();
