// Live preview on the 24 MP photo, headless view of 1600 x 1000 at Fit (zoom 25, image area
// 1500 x 1000), the engine's strips off as the colour-correction program runs it: one update of
// that program's live chain (flat, flat with a new preview identity, full update on the half
// buffer) and its apply with the undo step; the same with a one-filter chain (Negative); and our
// loops alone: DrawTo, the flat compose, the write-back from the half buffer into the whole
// layer and the chain's table passes on the half buffer. The chain's and the table passes'
// figures come for threads:1 (every routine on the caller's thread) and threads:0 (the machine's
// processors): Time is the wall time a user waits, CPU the whole process's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc.h"
#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Filter_Lib.h"
#include "platform/pictor/IEParallel.h"
#include "processing/ChannelLevels.h"
#include "processing/Contrast.h"
#include "processing/HueSaturation.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"
#include "support/UserPace.h"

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

// The live chain of the colour-correction program in its start state (automatic enhancements,
// auto white balance and auto colour inactive; AutoSharp active at 0/0; fill/back light active
// at amounts 0; both radii 200), then gamma 1.2, temperature 6000, saturation 40, flash 80.
struct TonvaleChain {
    TIEProc_EX_Filter_Collection list;
    TIEProc_EX_Filter* sat = nullptr;
    TonvaleChain() {
        const int32_t ids[] = {1000023, 1000024, 1000025, 1, 2, 1000011, 1000017,
                               1000015, 1000014, 1000006, 1000022, 1000012, 6, 3};
        const bool active[] = {false, false, false, true, true, true, true,
                               true, true, true, false, true, false, true};
        for (int i = 0; i < 14; ++i) {
            list.AddFilter();
            std::unique_ptr<TIEProc_EX_Filter> f = CreateCatalogueFilter(ids[i]);
            f->Active = active[i];
            list.SetFilter(i, f.release());
        }
        auto set = [&](int idx, const char* name, const Variant& v, TIEProc_EX_Filter_Param_Type t) {
            list.GetFilter(idx)->Params()->Param_Byname(name)->SetValue(v, t);
        };
        set(3, "Radius", Variant(int32_t(200)), pt_Int);
        set(4, "Radius", Variant(int32_t(200)), pt_Int);
        set(5, "DORED", Variant(true), pt_boolean);
        set(5, "DOGREEN", Variant(true), pt_boolean);
        set(5, "DOBLUE", Variant(true), pt_boolean);
        set(5, "GAMMA", Variant(1.2), pt_double);
        set(6, "AMOUNT", Variant(int32_t(6000)), pt_Int);
        set(8, "SAT", Variant(int32_t(40)), pt_Int);
        set(3, "Amount", Variant(int32_t(80)), pt_Int);
        sat = list.GetFilter(8);
    }
    // One slider step: SAT 40 <-> 41, then the collection's update.
    void Step(int i) {
        sat->Params()->Param_Byname("SAT")->SetValue(Variant(int32_t(40 + (i & 1))), pt_Int);
        list.Update();
    }
};

// threads:1 pins one thread; threads:0 leaves the machine's count.
void OneAndAllThreads(benchmark::internal::Benchmark* b) {
    benchimg::ThreadsAndTimes(b->ArgName("threads")->Arg(1)->Arg(0));
}

void RunChainUpdates(benchmark::State& state, TIEUtils_IEPreview_Mode mode, bool newGuid,
                     const std::function<void(pictor::TPictorView&)>& place = {}) {
    const auto threads = benchimg::Threads(state, 0);
    auto view = FitView();
    if (place) place(*view);
    TIEProc_EX proc;
    proc.SetMultiThreadEnabled(false);
    proc.SetUseFastPreview(true);
    TonvaleChain chain;
    proc.SetPreviewMode(mode);
    proc.Preview_Register(view.get(), &chain.list);
    view->OwnScheduler().runPending();
    int i = 0;
    for (auto _ : state) {
        if (newGuid) proc.PreviewHandler()->Preview()->NewGuid(); // as a view change does
        chain.Step(++i);
        view->OwnScheduler().runPending();
    }
    proc.Preview_Unregister();
}

void BM_LivePreview_Flat(benchmark::State& state) { RunChainUpdates(state, pm_Auto, false); }
BENCHMARK(BM_LivePreview_Flat)->Apply(OneAndAllThreads)->Iterations(10);

void BM_LivePreview_Flat_NewGuid(benchmark::State& state) { RunChainUpdates(state, pm_Auto, true); }
BENCHMARK(BM_LivePreview_Flat_NewGuid)->Apply(OneAndAllThreads)->Iterations(5);

void BM_LivePreview_FullUpdate(benchmark::State& state) { RunChainUpdates(state, pm_FullUpdate, false); }
BENCHMARK(BM_LivePreview_FullUpdate)->Apply(OneAndAllThreads)->Iterations(5);

// The full-update pass at zoom 100 on the 1600 x 1000 client, scrolled into the middle: only
// the visible 1600 x 1000 of the layer is processed.
void BM_LivePreview_FullUpdate_Zoom100(benchmark::State& state) {
    RunChainUpdates(state, pm_FullUpdate, false, [](pictor::TPictorView& view) {
        view.SetZoom(100);
        view.SetViewXY(2000, 1500);
    });
}
BENCHMARK(BM_LivePreview_FullUpdate_Zoom100)->Apply(OneAndAllThreads)->Iterations(2);

void BM_LivePreview_Apply(benchmark::State& state) {
    const auto threads = benchimg::Threads(state, 0);
    auto view = FitView();
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner); // owned: the apply saves its undo step
    proc->SetMultiThreadEnabled(false);
    TonvaleChain chain;
    proc->Preview_Register(view.get(), &chain.list);
    for (auto _ : state) {
        proc->Preview_Lock();
        proc->Preview_Apply();
        proc->Preview_Unlock();
        view->OwnScheduler().runPending();
    }
    proc->Preview_Unregister();
}
BENCHMARK(BM_LivePreview_Apply)->Apply(OneAndAllThreads)->Iterations(2);

// The colour-correction program's Apply on one processor at a user's pace (one a second): the
// chain applied to the whole layer, with its undo step (argument 1, as the program runs it: the
// step compressed in the background, its CPU counted where it falls) or without it (0: the
// operation alone). Each Apply starts from the photo (put back outside the figures: applied over
// and over, the chain would flatten the tones into something else). The undo list is filled
// first (cpu_ms_first_steps), so each measured step's memory comes back from the one it drops.
void BM_LivePreview_ApplyAtUserPace(benchmark::State& state) {
    const bool withUndo = state.range(0) != 0;
    auto view = FitView();
    view->Proc().UndoLimit = 4;
    rtl::TComponent owner;
    auto* proc = new TIEProc_EX(&owner);
    proc->SetMultiThreadEnabled(false);
    proc->AutoUndo = withUndo;
    TonvaleChain chain;
    proc->Preview_Register(view.get(), &chain.list);
    view->OwnScheduler().runPending();
    pictor::TIEThreadCount oneThread(1);
    benchimg::StepsAtUserPace(state, view->Proc().UndoLimit + 1, std::chrono::milliseconds(1000), [&] {
        proc->Preview_Lock();
        proc->Preview_Apply();
        proc->Preview_Unlock();
        view->OwnScheduler().runPending();
    }, [&] {
        pictor::TIEBitmap& layer = *view->Layers(0)->Bitmap();
        for (int y = 0; y < layer.Height(); ++y)
            std::memcpy(layer.ScanLine(y), benchimg::Photo24MP().ScanLine(y), static_cast<size_t>(layer.Width()) * 3);
    });
    proc->Preview_Unregister();
}
BENCHMARK(BM_LivePreview_ApplyAtUserPace)
    ->ArgName("undo")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The chain's table passes alone on the half buffer a full update at fit processes (3000 x 2000),
// beside a plain per-channel byte-table loop over the same pixels.
const pictor::TIEBitmap& HalfPhoto() {
    static const std::unique_ptr<pictor::TIEBitmap> half = [] {
        auto b = std::make_unique<pictor::TIEBitmap>(benchimg::PhotoWidth / 2, benchimg::PhotoHeight / 2, pictor::ie24RGB);
        benchimg::Photo24MP().StretchRectTo(*b, 0, 0, b->Width(), b->Height(), 0, 0, benchimg::PhotoWidth,
                                            benchimg::PhotoHeight, pictor::rfFastLinear, 255, 1.0);
        return b;
    }();
    return *half;
}

void BM_LivePreview_TablePass(benchmark::State& state, int routine) {
    const auto threads = benchimg::Threads(state, 0);
    const pictor::TIEProgressEvent none;
    benchimg::RunOnCopy(state, HalfPhoto(), [&](pictor::TIEBitmap& b) {
        switch (routine) {
        case 0: pictor::_IEGammaCorrect_RGB8(b, 1.2, pictor::iecAllChannels, none, nullptr); break;
        case 1: pictor::IEAdjustTemperature(b, 0, 0, b.Width(), b.Height(), 6000, none, nullptr); break;
        case 2: pictor::IEAdjustBrightnessContrastSaturation(b, 256, 0, 358, none, nullptr); break;
        default: { // the plain loop
            uint8_t t[3][256];
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 256; ++i) t[c][i] = static_cast<uint8_t>(255 - i / (c + 1));
            for (int y = 0; y < b.Height(); ++y) {
                uint8_t* p = b.ScanLine(y);
                for (int x = 0; x < b.Width(); ++x, p += 3) {
                    p[0] = t[0][p[0]];
                    p[1] = t[1][p[1]];
                    p[2] = t[2][p[2]];
                }
            }
        }
        }
    });
}
BENCHMARK_CAPTURE(BM_LivePreview_TablePass, Gamma, 0)->Apply(OneAndAllThreads);
BENCHMARK_CAPTURE(BM_LivePreview_TablePass, Temperature, 1)->Apply(OneAndAllThreads);
BENCHMARK_CAPTURE(BM_LivePreview_TablePass, BrightnessContrastSaturation, 2)->Apply(OneAndAllThreads);
BENCHMARK_CAPTURE(BM_LivePreview_TablePass, BaselinePlainTables, 3)->Apply(OneAndAllThreads);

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
