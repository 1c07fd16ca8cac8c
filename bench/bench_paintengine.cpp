// The paint engine on a 12 MP ie24RGB layer with alpha: one dab per erase and history routine at
// radius 10, 50 and 400 (one thread), brush build and rebuild at 400, the three table builds,
// the session-buffer reset fresh and reused; and, on the real clock with the main thread
// pumping a 1920 x 1080 headless view, the stroke start latency, the trail lag of a pointer
// moving at 3,000 px/s and what the view's repaints cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "QorvComps/PaintEngine/QorvComps_IEPaintengine.h"
#include "support/PaintEngineProbe.h"
#include "QorvComps/PaintEngine/QorvComps_IEPaintengine_Manager.h"
#include "platform/pictor/IEView.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Controls.h"

using namespace qorvcomps;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 4000, kH = 3000; // 12 MP

std::unique_ptr<pictor::TIEBitmap> BigLayer() {
    auto b = std::make_unique<pictor::TIEBitmap>(kW, kH, pictor::ie24RGB);
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < kW * 3; ++x) row[x] = uint8_t(x * 7 + y * 3);
    }
    b->AlphaChannel()->Fill(255);
    return b;
}

using BenchProbe = benchpe::TPaintBenchProbe;

struct Setup {
    std::unique_ptr<pictor::TPictorView> view;
    std::unique_ptr<pictor::TIEBitmap> history;
    std::unique_ptr<BenchProbe> probe;
    Setup(tpemode mode, tPeSessionMode session, uint32_t radius) {
        view = std::make_unique<pictor::TPictorView>();
        view->LayersClear();
        view->Layers(0)->SetBitmap(BigLayer());
        view->SetBounds(0, 0, 1920, 1080);
        history = BigLayer();
        probe = std::make_unique<BenchProbe>();
        probe->Init(view.get(), mode);
        probe->Params_Paint()->SetSessionMode(session);
        probe->Params_Paint()->SetRadius(radius);
        probe->Params_Paint()->SetTransp(60);
        probe->Params_History()->SetHistorybitmap(history.get());
        probe->Begin();
    }
};

void BM_Dab(benchmark::State& state) {
    const auto mode = state.range(0) == 0 ? pemEraseLayer : pemHistory;
    const auto session = state.range(1) == 0 ? sm_IgnoreSessionMemory : sm_KeepSessionMemory_UntilNext;
    const auto radius = uint32_t(state.range(2));
    Setup s(mode, session, radius);
    int x = 500;
    for (auto _ : state) {
        s.probe->DabAt(x, 1500);
        x = x >= 3500 ? 500 : x + 3;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(mode == pemEraseLayer ? "erase" : "history") +
                   (session == sm_IgnoreSessionMemory ? " no buffer" : " with buffer"));
}
BENCHMARK(BM_Dab)->ArgsProduct({{0, 1}, {0, 1}, {10, 50, 400}})->Unit(benchmark::kMicrosecond);

void BM_BrushBuild400(benchmark::State& state) {
    Setup s(pemEraseLayer, sm_IgnoreSessionMemory, 400);
    for (auto _ : state) {
        s.probe->Brush_BuildRound(400);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BrushBuild400)->Unit(benchmark::kMillisecond);

void BM_BrushRebuild400(benchmark::State& state) {
    // Radius 399 rebuilds at 398: a real resample of the 798-cell brush each time (cache cleared).
    Setup s(pemEraseLayer, sm_IgnoreSessionMemory, 399);
    for (auto _ : state) {
        s.probe->fRebuildCache.clear();
        s.probe->Brush_CalculateNew(true, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BrushRebuild400)->Unit(benchmark::kMillisecond);

void BM_Tables(benchmark::State& state) {
    Setup s(pemEraseLayer, state.range(0) ? sm_KeepSessionMemory_UntilNext : sm_IgnoreSessionMemory, 10);
    for (auto _ : state) {
        s.probe->CalcTranspTable();
        s.probe->CalcPaintToAlphaTable();
        s.probe->fpeBe->CalcBlendLUT(60, blmnormal);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Tables)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SessionBufferReset(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    Setup s(pemEraseLayer, sm_KeepSessionMemory_UntilNext, 10);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            s.probe->fpeStatus.Buffer = std::make_unique<pictor::TIEBitmap>();
            state.ResumeTiming();
        }
        s.probe->Begin(); // every stroke of this mode starts a session: the layer is copied
    }
    state.SetLabel(fresh ? "fresh" : "reused");
}
BENCHMARK(BM_SessionBufferReset)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// ---- Real clock, worker running, main thread pumping ----

struct Live {
    std::unique_ptr<pictor::TPictorView> view;
    std::unique_ptr<TPictorPaintEngineManager> pem;
    explicit Live(uint32_t radius) {
        view = std::make_unique<pictor::TPictorView>();
        view->LayersClear();
        view->Layers(0)->SetBitmap(BigLayer());
        view->SetBounds(0, 0, 1920, 1080);
        pem = std::make_unique<TPictorPaintEngineManager>();
        pem->Init(view.get(), pemEraseLayer);
        pem->Params_Paint()->SetSessionMode(sm_IgnoreSessionMemory);
        pem->Params_Paint()->SetRadius(radius);
        pem->Params_Paint()->Step = std::max<uint32_t>(1, radius / 5);
    }
    uint8_t Alpha(int x, int y) { return view->IEBitmap()->AlphaChannel()->ScanLine(y)[x]; }
    void Pump() {
        if (!rtl::TThread::CheckSynchronize()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void EndStroke() {
        view->SetMouseCapture(false);
        pem->Engine()->EndStrokeAndWait();
    }
};

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// StartPainting to the end of the render that first shows the dab; the request comes at a
// different moment of the worker's idle poll each time (0 .. 39 ms after the last stroke).
// Counters: the first stroke on a freshly shown view, the worst of the others, the StartPainting
// call itself and the hand-over to the worker (to the first cycle's OnStartedPainting), means,
// in milliseconds.
void BM_StrokeStartLatency(benchmark::State& state) {
    Live l(10);
    // The view is on screen before anyone paints on it: its first render (buffers sized to the
    // client, their pages made) belongs to showing it, and is told apart.
    const auto shown = Clock::now();
    l.view->Repaint();
    const double showMs = MsSince(shown);
    Clock::time_point firstCycle{};
    l.pem->SetOnStartedPainting([&](rtl::TObject*) { firstCycle = Clock::now(); });
    double worst = 0, first = 0, sumCall = 0, sumPickup = 0;
    int y = 100, n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        y = y >= 1000 ? 100 : y + 30;
        vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(300, y)));
        l.view->SetMouseCapture(true);
        std::this_thread::sleep_for(std::chrono::milliseconds((n * 7) % 40));
        state.ResumeTiming();
        const auto t0 = Clock::now();
        l.pem->StartPainting();
        sumCall += MsSince(t0);
        int rendersAtDab = -1;
        while (true) {
            l.Pump();
            if (rendersAtDab < 0 && l.Alpha(300, y) != 255) rendersAtDab = l.view->RenderCount();
            if (rendersAtDab >= 0 && l.view->RenderCount() > rendersAtDab) break;
        }
        const double ms = MsSince(t0);
        if (n == 0) first = ms; // the view fits its 12 MP selection mask to the layer at the first stroke
        else worst = std::max(worst, ms);
        sumPickup += std::chrono::duration<double, std::milli>(firstCycle - t0).count();
        ++n;
        state.PauseTiming();
        l.EndStroke();
        state.ResumeTiming();
    }
    state.counters["show_ms"] = showMs; // the view's first render, before any stroke
    state.counters["first_ms"] = first;
    state.counters["worst_ms"] = worst; // of the strokes after the first
    state.counters["start_call_ms"] = n ? sumCall / n : 0;
    state.counters["pickup_ms"] = n ? sumPickup / n : 0;
}
BENCHMARK(BM_StrokeStartLatency)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// How far the solid core of a dab (alpha 0) reaches right of its centre: one stroke with the
// pointer at rest on row y, read once the dab shows.
int CoreReach(Live& l, int x, int y) {
    vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(x, y)));
    l.view->SetMouseCapture(true);
    l.pem->StartPainting();
    while (l.Alpha(x, y) != 0) l.Pump();
    l.EndStroke();
    int far = x;
    while (far + 1 < kW && l.Alpha(far + 1, y) == 0) ++far;
    l.view->IEBitmap()->AlphaChannel()->Fill(255);
    return far - x;
}

// The pointer moves along row 540 at 3,000 px/s, from the brush's radius and a margin inside
// the client's left edge to as far inside its right edge (the view does not scroll, so a dab
// shows where the pointer was; a pass lasts 0.35 s at radius 400, 0.6 s at 10). At each render
// the furthest dab shown on the row gives its centre (the furthest solid pixel less the core's
// reach, measured first), and the lag is the time since the pointer was at that centre.
void BM_TrailLag(benchmark::State& state) {
    const auto radius = uint32_t(state.range(0));
    Live l(radius);
    const int y = 540, x0 = int(radius) + 40, xEnd = 1920 - x0;
    const int core = CoreReach(l, x0, y);
    double sumLag = 0, worstLag = 0, lastLag = 0, sumLateLag = 0;
    int samples = 0, lateSamples = 0;
    for (auto _ : state) {
        vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(x0, y)));
        l.view->SetMouseCapture(true);
        l.pem->StartPainting();
        const auto t0 = Clock::now();
        int renders = l.view->RenderCount();
        int shown = x0 - 1;
        while (true) {
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            const int x = x0 + int(3000.0 * s);
            if (x >= xEnd) break;
            vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(x, y)));
            l.Pump();
            if (l.view->RenderCount() == renders) continue;
            renders = l.view->RenderCount();
            int far = shown;
            for (int cx = std::max(shown, x0); cx <= std::min(x + core, kW - 1); ++cx)
                if (l.Alpha(cx, y) == 0) far = cx;
            if (far <= shown) continue;
            shown = far;
            const double at = double(std::max(far - core - x0, 0)) / 3000.0; // the pointer at the centre
            const double lag = (s - at) * 1000.0;
            sumLag += lag;
            worstLag = std::max(worstLag, lag);
            lastLag = lag;
            ++samples;
            if (x >= xEnd - (xEnd - x0) / 4) {
                sumLateLag += lag;
                ++lateSamples;
            }
        }
        l.EndStroke();
        l.view->IEBitmap()->AlphaChannel()->Fill(255);
    }
    state.counters["mean_lag_ms"] = samples ? sumLag / samples : 0;
    state.counters["worst_lag_ms"] = worstLag;
    // A growing backlog shows as the last quarter of a pass lagging more than the whole.
    state.counters["late_lag_ms"] = lateSamples ? sumLateLag / lateSamples : 0;
    state.counters["last_lag_ms"] = lastLag;
    state.counters["shown"] = samples;
}
BENCHMARK(BM_TrailLag)
    ->Arg(10)
    ->Arg(100)
    ->Arg(400)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// What the engine's repaints cost the view: the whole 1920 x 1080 client (a stroke's first
// refresh and its final one) and the dirty rectangle of one dab at radius 100 and 400.
void BM_ViewRender(benchmark::State& state) {
    Live l(10);
    const int side = int(state.range(0));
    if (state.range(1)) rtl::SetCPUCountOverride(1);
    const rtl::TRect r = side == 0 ? l.view->ClientRect() : rtl::Bounds(960 - side / 2, 540 - side / 2, side, side);
    l.view->Repaint();
    for (auto _ : state) l.view->UpdateRect(r);
    rtl::SetCPUCountOverride(0);
    state.SetLabel(std::string(side == 0 ? "whole client" : "dab rectangle") + (state.range(1) ? ", one thread" : ""));
}
BENCHMARK(BM_ViewRender)
    ->ArgsProduct({{0, 210, 840}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
