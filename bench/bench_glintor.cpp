// The effects window's work on the 24 MP photo with a 3000 x 2000 JPEG overlay: the effect
// double-click (decode, placement, first render at fit in a 1300 x 930 view) beside the bare
// decode; the flattening with overlay and mask as Save and the hand-back run it, then the
// hand-back's PNG write; a quarter turn and the inversion of the effect layer; and the listing of
// a 500-file effect folder (list only, thumbnails on demand).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "glintor/EffectLibrary.h"
#include "glintor/GlintorForm.h"
#include "platform/pictor/IEMView.h"
#include "platform/pictor/IEView.h"
#include "platform/pictor/PictorIO.h"
#include "processing/PictorProc.h"
#include "platform/vcl/Forms.h"
#include "support/BenchImages.h"

namespace {

constexpr int OverlayWidth = 3000, OverlayHeight = 2000;

// A folder of its own, removed at the end.
struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/bench_glintor_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string File(const std::string& n) const { return path + "/" + n; }
};

// An overlay as the library draws them: colour bands over a soft vignette.
std::unique_ptr<pictor::TIEBitmap> Overlay() {
    auto b = std::make_unique<pictor::TIEBitmap>(OverlayWidth, OverlayHeight, pictor::ie24RGB);
    for (int y = 0; y < OverlayHeight; ++y) {
        pictor::TRGB* row = b->Row<pictor::TRGB>(y);
        for (int x = 0; x < OverlayWidth; ++x) {
            const int dx = x - OverlayWidth / 2, dy = y - OverlayHeight / 2;
            const int v = 255 - static_cast<int>((int64_t(dx) * dx + int64_t(dy) * dy) / 20000 % 256);
            row[x] = pictor::TRGB{static_cast<uint8_t>(v), static_cast<uint8_t>((x / 7) & 255),
                                  static_cast<uint8_t>((y / 5) & 255)};
        }
    }
    return b;
}

// A grey oval mask, white inside.
std::unique_ptr<pictor::TIEBitmap> Mask() {
    auto b = std::make_unique<pictor::TIEBitmap>(360, 260, pictor::ie24RGB);
    for (int y = 0; y < 260; ++y) {
        pictor::TRGB* row = b->Row<pictor::TRGB>(y);
        for (int x = 0; x < 360; ++x) {
            const double u = (x - 180) / 180.0, v = (y - 130) / 130.0;
            const uint8_t g = u * u + v * v < 1.0 ? 255 : 0;
            row[x] = pictor::TRGB{g, g, g};
        }
    }
    return b;
}

// The view as the window holds it after a double-click and an Effect Style double-click: the
// photo, the overlay stretched over it with Screen, and an invisible mask layer above it.
void LayEffect(pictor::TPictorView& view, bool withMask) {
    auto photo = std::make_unique<pictor::TIEBitmap>();
    photo->Assign(benchimg::Photo24MP());
    view.CurrentLayer()->SetBitmap(std::move(photo));
    const int i = view.LayersAdd(Overlay());
    view.Layers(i)->SetWidth(benchimg::PhotoWidth);
    view.Layers(i)->SetHeight(benchimg::PhotoHeight);
    view.Layers(i)->Operation = pictor::ielScreen;
    if (withMask) {
        const int m = view.LayersAdd(Mask());
        view.Layers(m)->SetWidth(benchimg::PhotoWidth);
        view.Layers(m)->SetHeight(benchimg::PhotoHeight);
        view.Layers(m)->IsMask = true;
        view.Layers(m)->Visible = false;
        view.SetLayersCurrent(i);
    }
}

// The window over the photo with one "Cool Random" effect in its library, fitted in 1300 x 930.
glintor::TfrmGlintor* WindowWithPhoto(const Folder& dir) {
    const std::string effects = glintor::EffectFolderPath(dir.path, glintor::kEffectViews[1]);
    std::filesystem::create_directories(effects);
    vcl::Application->SetExeName(dir.File("Glintor_64"));
    {
        std::unique_ptr<pictor::TIEBitmap> o = Overlay();
        pictor::TPictorIO io(o.get());
        io.SaveToFileJpeg(effects + "/Glow.jpg");
        io.SaveToFileJpeg(effects + "/Glow.efc");
    }
    glintor::TfrmGlintor* f = nullptr;
    vcl::Application->CreateForm(f);
    for (int i = 0; i < glintor::kEffectViewCount; ++i) f->EffectView(i)->SetThreadCount(0);
    auto photo = std::make_unique<pictor::TIEBitmap>();
    photo->Assign(benchimg::Photo24MP());
    f->PictorView1->CurrentLayer()->SetBitmap(std::move(photo));
    f->PictorView1->SetClientSize(1300, 930);
    f->PictorView1->Fit(true);
    return f;
}

void BM_EffectDoubleClick(benchmark::State& state) {
    Folder dir;
    glintor::TfrmGlintor* f = WindowWithPhoto(dir);
    for (auto _ : state) {
        f->iemScreenDblClick(f);
        f->PictorView1->OwnScheduler().runPending();
    }
    vcl::Application->DestroyComponents();
}
BENCHMARK(BM_EffectDoubleClick)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareOverlayDecode(benchmark::State& state) {
    Folder dir;
    std::unique_ptr<pictor::TIEBitmap> o = Overlay();
    pictor::TPictorIO(o.get()).SaveToFileJpeg(dir.File("Glow.efc"));
    for (auto _ : state) {
        pictor::TIEBitmap b;
        pictor::TPictorIO(&b).LoadFromFileJpeg(dir.File("Glow.efc"));
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
}
BENCHMARK(BM_BareOverlayDecode)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FlattenOverlayAndMask(benchmark::State& state) {
    pictor::TPictorView view;
    LayEffect(view, true);
    for (auto _ : state) benchmark::DoNotOptimize(view.Flatten(true));
    state.SetItemsProcessed(state.iterations() * int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight);
}
BENCHMARK(BM_FlattenOverlayAndMask)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HandBackPNGWrite(benchmark::State& state) {
    Folder dir;
    pictor::TPictorView view;
    LayEffect(view, true);
    auto flat = view.Flatten(true);
    for (auto _ : state) pictor::TPictorIO(flat.get()).SaveToFile(dir.File("Temp.png"));
}
BENCHMARK(BM_HandBackPNGWrite)->Unit(benchmark::kMillisecond)->Iterations(2);

// The effect layer's own operations run on its 3000 x 2000 bitmap (the display size stays the
// photo's); a fresh copy each time, made outside the timing.
template <typename Op>
void RunOnEffectLayer(benchmark::State& state, Op op) {
    pictor::TPictorView view;
    LayEffect(view, false);
    const std::unique_ptr<pictor::TIEBitmap> overlay = Overlay();
    for (auto _ : state) {
        state.PauseTiming();
        view.CurrentLayer()->Bitmap()->Assign(*overlay);
        view.Proc().ClearAllUndo();
        state.ResumeTiming();
        op(view.Proc());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(OverlayWidth) * OverlayHeight);
}

void BM_RotateEffect(benchmark::State& state) {
    RunOnEffectLayer(state, [](pictor::TPictorProc& p) { p.Rotate(90.0, pictor::ierFast, -1); });
}
BENCHMARK(BM_RotateEffect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NegativeEffect(benchmark::State& state) {
    RunOnEffectLayer(state, [](pictor::TPictorProc& p) { p.Negative(); });
}
BENCHMARK(BM_NegativeEffect)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FillFromDirectory500(benchmark::State& state) {
    Folder dir;
    {
        pictor::TIEBitmap thumb(240, 160, pictor::ie24RGB);
        pictor::TPictorIO io(&thumb);
        io.SaveToFileJpeg(dir.File("Effect 000.jpg"));
        for (int i = 1; i < 500; ++i) {
            const std::string n = std::to_string(i);
            std::filesystem::copy_file(dir.File("Effect 000.jpg"),
                                       dir.File("Effect " + std::string(3 - n.size(), '0') + n + ".jpg"));
        }
    }
    pictor::TPictorMView thumbs;
    thumbs.SetThreadCount(0);
    for (auto _ : state) {
        thumbs.Clear();
        thumbs.FillFromDirectory(dir.path);
        if (thumbs.ImageCount() > 0) thumbs.SetSelectedImage(0);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_FillFromDirectory500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
