// The colour-correction window headless on the 24 MP photo: start-up with a hand-in file to the
// first presented frame (against bare PNG decoding), the double-click path of a JPEG (against
// bare JPEG decoding), one Saturation step to the presented frame, the hand-back of two layers
// (against a bare PNG write of the flattening), the layer list of three layers, and Apply.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/pictor/PictorIO.h"
#include "platform/pictor/PictorIO_Internal.h"
#include "platform/rtl/PixelMemory.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/BarePngDecode.h"
#include "support/BenchImages.h"
#include "support/ProgramFolder.h"
#include "tonvale/AllLiveAdjustments.h"
#include "tonvale/TonvaleStartup.h"

using namespace tonvale;

namespace {

// The window's program folder, removed at the end.
struct Folder : benchimg::TProgramFolder {
    Folder() : TProgramFolder("Tonvale_64") {}
};

std::vector<uint8_t> Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WritePhoto(const std::string& file, pictor::TIOFileType type) {
    pictor::TIEBitmap copy;
    copy.Assign(benchimg::Photo24MP());
    pictor::TPictorIO io(&copy);
    if (type == pictor::ioPNG) io.SaveToFilePNG(file);
    else io.SaveToFileJpeg(file);
}

constexpr int ViewWidth = 1600, ViewHeight = 1000;

// The view fills the middle of the window's layout, which gives it its size at every re-layout
// (a size set on the view itself lasts only until then): the window grows by what the view lacks.
void SizeViewTo(TPellumin* f, int width, int height) {
    for (int i = 0; i < 3; ++i) {
        const int dw = width - f->PictorView1->ClientWidth(), dh = height - f->PictorView1->ClientHeight();
        if (dw == 0 && dh == 0) return;
        f->SetClientWidth(f->ClientWidth() + dw);
        f->SetClientHeight(f->ClientHeight() + dh);
    }
}

TPellumin* CreateWindow() {
    TPellumin* f = nullptr;
    vcl::Application->CreateForm(f);
    f->iemPhotos->SetThreadCount(0);
    f->iemLayers->SetThreadCount(0);
    SizeViewTo(f, ViewWidth, ViewHeight);
    f->IEProcEX1->SetMultiThreadEnabled(false);
    return f;
}

void Present(TPellumin* f) { f->PictorView1->OwnScheduler().runPending(); }

// Refuses to report figures of a view that is not the size the benchmarks claim.
bool ViewHasItsSize(benchmark::State& state, TPellumin* f) {
    state.counters["view_w"] = f->PictorView1->ClientWidth();
    state.counters["view_h"] = f->PictorView1->ClientHeight();
    if (f->PictorView1->ClientWidth() == ViewWidth && f->PictorView1->ClientHeight() == ViewHeight) return true;
    state.SkipWithError("the view is not 1600 x 1000");
    return false;
}

// The start with a 24 MP PNG handed in, to the presented frame: helper:1 the hand-in decoded in a
// decoding helper, as the program does (none is waiting at the start: the first is started then);
// helper:0 in this process, as before the readers moved there.
void BM_StartupHandIn(benchmark::State& state) {
    const bool helper = state.range(0) != 0;
    Folder dir;
    WritePhoto(dir.File("image.png"), pictor::ioPNG);
    pictor::io::detail::SetHelperDecoding(helper);
    for (auto _ : state) {
        state.PauseTiming();
        pictor::io::detail::EndSpareHelpers();
        state.ResumeTiming();
        auto plan = TonvaleStartupPlan();
        vcl::Application->OnIdle = [](rtl::TObject*) {
            auto* f = dynamic_cast<TPellumin*>(vcl::Application->MainForm());
            if (!f) return;
            Present(f);
            f->Close();
        };
        snipvex::RunStartup(plan);
        state.PauseTiming();
        vcl::Application->OnIdle = nullptr;
        vcl::Application->DestroyComponents();
        state.ResumeTiming();
    }
    pictor::io::detail::SetHelperDecoding(true);
}
BENCHMARK(BM_StartupHandIn)->Arg(0)->Arg(1)->ArgName("helper")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor of the hand-in's decode: plain libpng from the file's bytes, read before the timing,
// into rows made once and kept (bench/support/BarePngDecode.h).
void BM_BarePNGDecode(benchmark::State& state) {
    Folder dir;
    WritePhoto(dir.File("image.png"), pictor::ioPNG);
    const std::vector<uint8_t> data = Bytes(dir.File("image.png"));
    const size_t stride = (static_cast<size_t>(benchimg::PhotoWidth) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(stride * benchimg::PhotoHeight);
    std::vector<png_bytep> rows(benchimg::PhotoHeight);
    for (int y = 0; y < benchimg::PhotoHeight; ++y) rows[static_cast<size_t>(y)] = pixels.data() + stride * y;
    for (auto _ : state) {
        if (!benchimg::BarePngDecode(data, rows.data(), rows.size())) {
            state.SkipWithError("libpng refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_BarePNGDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

// The double-click path of the JPEG to the presented frame. Argument 0: the window's first photo,
// with nothing in the pixel pool (a program just started); 1: a later photo, after one open
// outside the timing (the photo before it, its undo step and planes are freed by the open).
void BM_OpenPhoto(benchmark::State& state) {
    Folder dir;
    WritePhoto(dir.File("photo.jpg"), pictor::ioJPEG);
    auto window = [&dir] {
        vcl::DialogScript().Directory(dir.path);
        TPellumin* f = CreateWindow();
        f->btnBrowseFolderClick(f);
        f->iemPhotos->SetSelectedImage(0);
        return f;
    };
    const bool later = state.range(0) != 0;
    TPellumin* f = later ? window() : nullptr;
    if (later) {
        f->iemPhotosDblClick(f);
        Present(f);
    }
    for (auto _ : state) {
        if (!later) {
            state.PauseTiming();
            vcl::Application->DestroyComponents();
            rtl::EmptyPixelBlockPool();
            f = window();
            state.ResumeTiming();
        }
        f->iemPhotosDblClick(f);
        Present(f);
    }
    vcl::Application->DestroyComponents();
    vcl::DialogScript().Clear();
}
BENCHMARK(BM_OpenPhoto)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The decode alone, of the file's bytes read before the timing: what the open adds is the rest.
void BM_BareJPEGDecode(benchmark::State& state) {
    Folder dir;
    WritePhoto(dir.File("photo.jpg"), pictor::ioJPEG);
    const std::vector<uint8_t> data = Bytes(dir.File("photo.jpg"));
    for (auto _ : state) benchmark::DoNotOptimize(pictor::io::ReadJPEG(data.data(), data.size(), false));
}
BENCHMARK(BM_BareJPEGDecode)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The window with the photo as its only layer (as opened), fitted into its 1600 x 1000 view.
TPellumin* WindowWithPhoto(int layers) {
    TPellumin* f = CreateWindow();
    auto bmp = std::make_unique<pictor::TIEBitmap>();
    bmp->Assign(benchimg::Photo24MP());
    f->PictorView1->CurrentLayer()->SetBitmap(std::move(bmp));
    for (int i = 1; i < layers; ++i) f->cmdDuplicateLayeryClick(f);
    f->PictorView1->Fit(true);
    f->RefreshControlStates();
    Present(f);
    return f;
}

// One Saturation step on one thread, as far as the frame presented in the 1600 x 1000 view.
void BM_BarMove(benchmark::State& state) {
    rtl::SetCPUCountOverride(1);
    TPellumin* f = WindowWithPhoto(1);
    ViewHasItsSize(state, f); // a skipped benchmark does not enter its loop
    int p = 0;
    for (auto _ : state) {
        f->TrackBar_Satu->SetPosition(p = (p + 1) % 128);
        Present(f);
    }
    vcl::Application->DestroyComponents();
    rtl::SetCPUCountOverride(0);
}
BENCHMARK(BM_BarMove)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HandBack(benchmark::State& state) {
    Folder dir;
    for (auto _ : state) {
        state.PauseTiming();
        TPellumin* f = WindowWithPhoto(2);
        f->PictorView1->Layers(1)->Opacity = 0.5;
        state.ResumeTiming();
        f->btnSaveToVemoraClick(f);
        state.PauseTiming();
        vcl::Application->DestroyComponents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HandBack)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BarePNGWriteOfTheFlattening(benchmark::State& state) {
    Folder dir;
    TPellumin* f = WindowWithPhoto(2);
    f->PictorView1->Layers(1)->Opacity = 0.5;
    auto flat = f->PictorView1->Flatten(true);
    for (auto _ : state) {
        const std::vector<uint8_t> png = pictor::io::WritePNG(*flat);
        std::ofstream(dir.File("Temp.png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                     static_cast<std::streamsize>(png.size()));
    }
    vcl::Application->DestroyComponents();
}
BENCHMARK(BM_BarePNGWriteOfTheFlattening)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RefreshLayerList(benchmark::State& state) {
    TPellumin* f = WindowWithPhoto(3);
    for (auto _ : state) f->RefreshLayerList();
    vcl::Application->DestroyComponents();
}
BENCHMARK(BM_RefreshLayerList)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Apply(benchmark::State& state) {
    TPellumin* f = WindowWithPhoto(1);
    for (auto _ : state) {
        f->TrackBar_Satu->SetPosition(40);
        f->btnApply1Click(f);
        Present(f);
    }
    vcl::Application->DestroyComponents();
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
