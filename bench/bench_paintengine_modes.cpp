// The paint engine's painting modes on a 12 MP ie24RGB layer with alpha: one dab per routine and
// buffer form at radius 10, 50 and 400, one thread. Colour family: the airbrush in normal,
// overlay and Colorize with alpha editing off, and in normal with alpha editing on over a layer
// of partial alpha; the texture (256 x 256); the clone from a 12 MP source with alpha (its alpha
// map weighing); the restore layer. Then the retouch, convolution and warp routines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "QorvComps/PaintEngine/QorvComps_IEPaintengine.h"
#include "support/PaintEngineProbe.h"
#include "platform/pictor/IEView.h"

using namespace qorvcomps;

namespace {

constexpr int kW = 4000, kH = 3000; // 12 MP

// Colour bytes varying over the layer; alpha partly transparent (0..127 and 255 in bands), so
// the alpha paths and the restore layer have work on every dab.
std::unique_ptr<pictor::TIEBitmap> BigBitmap(int w, int h, uint8_t salt) {
    auto b = std::make_unique<pictor::TIEBitmap>(w, h, pictor::ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < w * 3; ++x) row[x] = uint8_t(x * 7 + y * 3 + salt);
        uint8_t* a = b->AlphaChannel()->ScanLine(y);
        for (int x = 0; x < w; ++x) a[x] = (y / 64) % 4 == 3 ? 255 : uint8_t((x + y) & 0x7F);
    }
    return b;
}

using BenchProbe = benchpe::TPaintBenchProbe;

enum Routine { kAirNormal, kAirOverlay, kAirColorize, kAirAlpha, kTexture, kClone, kRestore, kRoutines };
const char* const kNames[kRoutines] = {"airbrush normal",   "airbrush overlay", "airbrush Colorize",
                                       "airbrush alpha on", "texture 256",      "clone",
                                       "restore layer"};

struct Setup {
    std::unique_ptr<pictor::TPictorView> view;
    std::unique_ptr<pictor::TIEBitmap> texture, source;
    std::unique_ptr<BenchProbe> probe;
    Setup(Routine r, bool buffered, uint32_t radius) {
        view = std::make_unique<pictor::TPictorView>();
        view->LayersClear();
        view->Layers(0)->SetBitmap(BigBitmap(kW, kH, 0));
        view->SetBounds(0, 0, 1920, 1080);
        texture = std::make_unique<pictor::TIEBitmap>(256, 256, pictor::ie24RGB);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256 * 3; ++x) texture->ScanLine(y)[x] = uint8_t(x ^ y);
        source = BigBitmap(kW, kH, 91);
        const tpemode mode = r == kTexture ? pemTexture : r == kClone ? pemClone : r == kRestore ? pemRestoreLayer : pemColor;
        probe = std::make_unique<BenchProbe>();
        probe->Init(view.get(), mode);
        auto& p = *probe->Params_Paint();
        p.SetSessionMode(buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
        p.SetRadius(radius);
        p.SetTransp(60);
        p.SetBlendmode(r == kAirOverlay ? blmoverlay : r == kAirColorize ? blmColorize : blmnormal);
        p.SetEnableEditAlphaChannel(r == kAirAlpha || r == kTexture || r == kClone);
        probe->Params_Color()->SetColor(0x00336699);
        probe->Params_Texture()->SetTexturebitmap(texture.get());
        probe->Params_Cloning()->SetSourcebitmap(source.get());
        probe->Params_Cloning()->SetSrcPoint(rtl::Point(100, 140));
        probe->Params_Cloning()->SetTgtPoint(rtl::Point(137, 117));
        probe->Begin();
    }
};

// Dabs along a row, 3 pixels apart (overlapping, as a stroke lays them).
void RunDabs(benchmark::State& state, BenchProbe& probe) {
    int x = 500;
    for (auto _ : state) {
        probe.DabAt(x, 1500);
        x = x >= 3500 ? 500 : x + 3;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ModeDab(benchmark::State& state) {
    const auto r = Routine(state.range(0));
    const bool buffered = state.range(1) != 0;
    Setup s(r, buffered, uint32_t(state.range(2)));
    RunDabs(state, *s.probe);
    state.SetLabel(std::string(kNames[r]) + (buffered ? " with buffer" : " no buffer"));
}
BENCHMARK(BM_ModeDab)
    ->ArgsProduct({{kAirNormal, kAirOverlay, kAirColorize, kAirAlpha, kTexture, kClone, kRestore}, {1, 0}, {10, 50, 400}})
    ->Unit(benchmark::kMicrosecond);

// Retouch (saturate, dodge, an identity function of the caller's), convolution (blur, sharpen)
// and the four warps (StepTime 0, so no dab waits).
enum RetouchRoutine { kSaturate, kDodge, kIdentity, kBlur, kSharpen, kWhirlCW, kWhirlACW, kBulge, kPinch, kRetouchRoutines };
const char* const kRetouchNames[kRetouchRoutines] = {"saturate", "dodge",     "identity function", "blur",  "sharpen",
                                                     "whirl cw", "whirl acw", "bulge",             "pinch"};

struct TIdentity {
    TbeBGRAbytearray Apply(const TbeBGRAbytearray& p) { return p; }
};

void BM_RetouchDab(benchmark::State& state) {
    const auto r = RetouchRoutine(state.range(0));
    const bool buffered = state.range(1) != 0;
    const bool warp = r >= kWhirlCW;
    pictor::TPictorView view;
    view.LayersClear();
    view.Layers(0)->SetBitmap(BigBitmap(kW, kH, 0));
    view.SetBounds(0, 0, 1920, 1080);
    TIdentity identity;
    BenchProbe probe;
    probe.Init(&view, warp ? pemDeformations : pemRetouch);
    auto& p = *probe.Params_Paint();
    p.SetSessionMode(buffered ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory);
    p.SetRadius(uint32_t(state.range(2)));
    p.SetTransp(60);
    const TpeRetouchKind kinds[] = {rk_Saturate, rk_dodge, rk_Custom, rk_blur, rk_Sharpen};
    if (!warp) probe.Params_Retouch()->SetKind(kinds[r]);
    probe.Params_Retouch()->SetAmount(128);
    probe.Params_Retouch()->SetRetouchCustom(TPERetouchCustomFunction(&identity, &TIdentity::Apply));
    const TpeDeformationKind warps[] = {dk_WhirlCW, dk_WhirlACW, dk_Bulge, dk_Pinch};
    if (warp) probe.Params_Warp()->SetKind(warps[r - kWhirlCW]);
    probe.Params_Warp()->SetAmount(100);
    probe.Params_Warp()->SetStepTime(0);
    probe.Begin();
    RunDabs(state, probe);
    state.SetLabel(std::string(kRetouchNames[r]) + (warp ? "" : buffered ? " with buffer" : " no buffer"));
}
BENCHMARK(BM_RetouchDab)
    ->ArgsProduct({{kSaturate, kDodge, kIdentity, kBlur, kSharpen}, {1, 0}, {10, 50, 400}})
    ->ArgsProduct({{kWhirlCW, kWhirlACW, kBulge, kPinch}, {0}, {10, 50, 400}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
