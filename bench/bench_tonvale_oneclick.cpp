// The one-click corrections on the 24 MP photo, one thread: the two linear clip-percent
// corrections on a 32-bit bitmap; "Auto Levels ", "Auto Color" and AutoColor on a one-layer
// headless window, with the undo snapshot they take measured apart; an automatic lighting
// command with its copies (also as the first command after a fresh start: no pooled pixel block,
// an empty viewer, so every block it takes is new memory from the system); the resident memory
// of a session of one-click commands each followed by the toolbar's Undo; and the batch's
// per-file parts on a quality-90 JPEG (decode, the two corrections, encode, undo clearing)
// beside the whole per-file step, and a whole batch of 200 small photos through the decoding
// helper beside the same batch decoding in this process.
#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <string>

#include "platform/gr32/GR32.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/BenchImages.h"
#include "support/ProgramFolder.h"
#include "tonvale/AllLiveAdjustments.h"
#include "tonvale/levels/gmLinearAutoContrast.h"
#include "tonvale/levels/gmLinearAutoLevel.h"

using namespace tonvale;

namespace {

constexpr int64_t kPixels = int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight;

const gr32::TBitmap32& Photo32() {
    static const std::unique_ptr<gr32::TBitmap32> photo = [] {
        auto b = std::make_unique<gr32::TBitmap32>();
        b->Assign(benchimg::Photo24MP());
        return b;
    }();
    return *photo;
}

template <typename Correction>
void RunExecute(benchmark::State& state) {
    gr32::TBitmap32 work;
    Correction correction;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(Photo32());
        state.ResumeTiming();
        correction.Execute(&work);
        benchmark::DoNotOptimize(work.Bits());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_LinearAutoLevelExecute(benchmark::State& state) { RunExecute<TgmLinearAutoLevel>(state); }
BENCHMARK(BM_LinearAutoLevelExecute)->Unit(benchmark::kMillisecond);
void BM_LinearAutoContrastExecute(benchmark::State& state) { RunExecute<TgmLinearAutoContrast>(state); }
BENCHMARK(BM_LinearAutoContrastExecute)->Unit(benchmark::kMillisecond);

// ---- The window ----

// The window's program folder, removed at the end.
struct Folder : benchimg::TProgramFolder {
    Folder() : TProgramFolder("Tonvale_64") {}
};

TPellumin* WindowWithPhoto() {
    TPellumin* f = nullptr;
    vcl::Application->CreateForm(f);
    f->iemPhotos->SetThreadCount(0);
    f->iemLayers->SetThreadCount(0);
    f->IEProcEX1->SetMultiThreadEnabled(false);
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    bmp->Assign(benchimg::Photo24MP());
    f->PictorView1->CurrentLayer()->SetBitmap(std::move(bmp));
    f->RefreshControlStates();
    return f;
}

// The photo put back and the undo list emptied between iterations (not timed).
void Restore(TPellumin* f) {
    f->PictorView1->Proc().ClearAllUndo();
    f->PictorView1->CurrentLayer()->Bitmap()->Assign(benchimg::Photo24MP());
}

void RunHandler(benchmark::State& state, void (TPellumin::*handler)(rtl::TObject*), bool freshBlocks = false) {
    rtl::SetCPUCountOverride(1);
    Folder folder;
    TPellumin* f = WindowWithPhoto();
    for (auto _ : state) {
        state.PauseTiming();
        Restore(f);
        if (freshBlocks) {
            f->imgViewer->Bitmap()->SetSize(0, 0);
            rtl::EmptyPixelBlockPool();
        }
        state.ResumeTiming();
        (f->*handler)(f);
    }
    vcl::Application->DestroyComponents();
    rtl::SetCPUCountOverride(0);
}

void BM_AutoLevelsCommand(benchmark::State& state) { RunHandler(state, &TPellumin::cmdAutoLevelsClick); }
BENCHMARK(BM_AutoLevelsCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_AutoColorCommand(benchmark::State& state) { RunHandler(state, &TPellumin::btnSkinSpeedButton1Click); }
BENCHMARK(BM_AutoColorCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_AutoColorOffsetsCommand(benchmark::State& state) { RunHandler(state, &TPellumin::BtnAutoColorClick); }
BENCHMARK(BM_AutoColorOffsetsCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_AutoLightingCommand(benchmark::State& state) { RunHandler(state, &TPellumin::btnAutoLevelBatchClick); }
BENCHMARK(BM_AutoLightingCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_AutoLightingCommandFreshBlocks(benchmark::State& state) {
    RunHandler(state, &TPellumin::btnAutoLevelBatchClick, true);
}
BENCHMARK(BM_AutoLightingCommandFreshBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

// One undo snapshot of the layer, as each command takes (the store owns its cost).
void BM_UndoSnapshot(benchmark::State& state) {
    rtl::SetCPUCountOverride(1);
    Folder folder;
    TPellumin* f = WindowWithPhoto();
    for (auto _ : state) {
        f->PictorView1->Proc().SaveUndo("", pictor::ieuImage, false);
        state.PauseTiming();
        f->PictorView1->Proc().ClearAllUndo();
        state.ResumeTiming();
    }
    vcl::Application->DestroyComponents();
    rtl::SetCPUCountOverride(0);
}
BENCHMARK(BM_UndoSnapshot)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- A session's memory ----

// The process's resident bytes (VmRSS); 0 where it cannot be read.
double ResidentMiB() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            in >> kib;
            return kib / 1024;
        }
        std::getline(in, key);
    }
    return 0;
}

// Arguments: the number of one-click commands, each followed by the toolbar's Undo, on the 24 MP
// photo through the window's handlers (the tone buttons in turn, as a user trying them would);
// and the machine whose undo budget applies: 0 this one, else the share of a machine of that many
// GiB without a container limit. Every command leaves its undo steps behind (the Undo keeps
// them), so the view's list grows until its 99 steps or the undo budget stop it. Counters: the
// resident memory at the end (rss_MiB), the same process with the window and photo open before
// the first command (floor_MiB), the undo budget in force (budget_MiB) and the steps the view's
// list holds. Each repetition starts from a fresh window and an emptied pixel pool.
void BM_SessionResidentMemory(benchmark::State& state) {
    const int commands = static_cast<int>(state.range(0));
    const int64_t machineGiB = state.range(1);
    const int64_t budget = machineGiB == 0 ? pictor::UndoMemoryBudget.load()
                                           : pictor::IEUndoBudgetFor(machineGiB << 30, std::nullopt);
    struct Budget {
        int64_t old = pictor::UndoMemoryBudget.load();
        ~Budget() { pictor::UndoMemoryBudget = old; }
    } keep;
    pictor::UndoMemoryBudget = budget;
    void (TPellumin::*const handlers[])(rtl::TObject*) = {
        &TPellumin::btnRedPlus1yClick,    &TPellumin::btnRedMin1yClick, &TPellumin::btnYellowPlus1yClick,
        &TPellumin::btnYellowMin1yClick, &TPellumin::btnWhitPlus1yClick,
    };
    Folder folder;
    double floor = 0, rss = 0;
    int steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TPellumin* f = WindowWithPhoto();
        floor = ResidentMiB();
        state.ResumeTiming();
        for (int i = 0; i < commands; ++i) {
            (f->*handlers[i % std::size(handlers)])(f);
            f->btnSkinSpeedButton4Click(f);
        }
        state.PauseTiming();
        rss = ResidentMiB();
        steps = f->PictorView1->Proc().UndoCount();
        vcl::Application->DestroyComponents();
        rtl::EmptyPixelBlockPool();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        state.ResumeTiming();
    }
    state.counters["rss_MiB"] = rss;
    state.counters["floor_MiB"] = floor;
    state.counters["budget_MiB"] = double(budget) / (1 << 20);
    state.counters["steps"] = steps;
}
BENCHMARK(BM_SessionResidentMemory)
    ->ArgsProduct({{10, 50, 100}, {0, 4}})
    ->ArgNames({"commands", "machine_GiB"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// ---- The batch, per file ----

struct BatchFolder : Folder {
    std::string source, target;
    BatchFolder() {
        source = path + "/photos";
        target = source + "/Correction";
        std::filesystem::create_directories(target);
        pictor::TIEBitmap copy;
        copy.Assign(benchimg::Photo24MP());
        pictor::TPictorIO io(&copy);
        io.JPEG_Quality = 90;
        io.SaveToFileJpeg(source + "/photo.jpg");
    }
};

enum class TBatchPart { Decode, Corrections, Encode, UndoClear, WholeFile };

void RunBatchPart(benchmark::State& state, TBatchPart part) {
    rtl::SetCPUCountOverride(1);
    BatchFolder folder;
    TPellumin* f = WindowWithPhoto();
    auto load = [&] {
        TPreviewLock lock(*f->IEProcEX1);
        f->PictorView1->IO().LoadFromFileJpeg(folder.source + "/photo.jpg");
    };
    auto correct = [&] {
        f->BtnAutoColorClick(f);
        f->cmdAutoLevelsClick(f);
    };
    for (auto _ : state) {
        state.PauseTiming();
        f->PictorView1->Proc().ClearAllUndo();
        if (part != TBatchPart::Decode && part != TBatchPart::WholeFile) load();
        if (part == TBatchPart::Encode || part == TBatchPart::UndoClear) correct();
        if (part == TBatchPart::WholeFile) vcl::DialogScript().Directory(folder.source);
        state.ResumeTiming();
        switch (part) {
        case TBatchPart::Decode: load(); break;
        case TBatchPart::Corrections: correct(); break;
        case TBatchPart::Encode: {
            TPreviewLock lock(*f->IEProcEX1);
            f->PictorView1->IO().SaveToFileJpeg(folder.target + "/photo.jpg");
            break;
        }
        case TBatchPart::UndoClear: f->PictorView1->Proc().ClearAllUndo(); break;
        case TBatchPart::WholeFile: f->btnBatchAutoColorCorrectionClick(f); break;
        }
    }
    vcl::DialogScript().Clear();
    vcl::Application->DestroyComponents();
    rtl::SetCPUCountOverride(0);
}

void BM_BatchDecode(benchmark::State& state) { RunBatchPart(state, TBatchPart::Decode); }
BENCHMARK(BM_BatchDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_BatchCorrections(benchmark::State& state) { RunBatchPart(state, TBatchPart::Corrections); }
BENCHMARK(BM_BatchCorrections)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_BatchEncode(benchmark::State& state) { RunBatchPart(state, TBatchPart::Encode); }
BENCHMARK(BM_BatchEncode)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_BatchUndoClear(benchmark::State& state) { RunBatchPart(state, TBatchPart::UndoClear); }
BENCHMARK(BM_BatchUndoClear)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_BatchWholeFile(benchmark::State& state) { RunBatchPart(state, TBatchPart::WholeFile); }
BENCHMARK(BM_BatchWholeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole batch over a folder of 200 photos of a megapixel, as a user runs it (every core):
// helper:1 each photo decoded in a decoding helper, as the program does; helper:0 decoded in this
// process, as before the readers moved there.
void BM_BatchOf200(benchmark::State& state) {
    const bool helper = state.range(0) != 0;
    state.SetLabel(helper ? "200 JPEG of 1 MP, helper" : "200 JPEG of 1 MP, in-process");
    Folder folder;
    const std::string source = folder.path + "/photos";
    std::filesystem::create_directories(source);
    {
        pictor::TIEBitmap part(benchimg::Photo24MP(), 0, 0, 1155, 866);
        pictor::TPictorIO io(&part);
        io.JPEG_Quality = 90;
        io.SaveToFileJpeg(source + "/photo000.jpg");
        for (int i = 1; i < 200; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/photo%03d.jpg", i);
            std::filesystem::copy_file(source + "/photo000.jpg", source + name);
        }
    }
    pictor::io::detail::SetHelperDecoding(helper);
    TPellumin* f = WindowWithPhoto();
    for (auto _ : state) {
        vcl::DialogScript().Directory(source);
        f->btnBatchAutoColorCorrectionClick(f);
    }
    pictor::io::detail::SetHelperDecoding(true);
    vcl::DialogScript().Clear();
    vcl::Application->DestroyComponents();
}
BENCHMARK(BM_BatchOf200)->Arg(0)->Arg(1)->ArgName("helper")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
