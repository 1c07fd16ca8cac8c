// The paint engine on a 12 MP ie24RGB layer with alpha: one dab per erase and history routine at
// radius 10, 50 and 400 (one thread), brush build and rebuild at 400, the three table builds,
// the session-buffer reset fresh and reused; and, on the real clock with the main thread
// pumping a 1920 x 1080 headless view, the stroke start latency and the trail lag of a pointer
// moving at 3,000 px/s.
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

void BM_StrokeStartLatency(benchmark::State& state) {
    Live l(10);
    double worst = 0;
    int y = 100;
    for (auto _ : state) {
        state.PauseTiming();
        y = y >= 1000 ? 100 : y + 30;
        vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(300, y)));
        l.view->SetMouseCapture(true);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        l.pem->StartPainting();
        int rendersAtDab = -1;
        while (true) {
            l.Pump();
            if (rendersAtDab < 0 && l.Alpha(300, y) != 255) rendersAtDab = l.view->RenderCount();
            if (rendersAtDab >= 0 && l.view->RenderCount() > rendersAtDab) break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        worst = std::max(worst, ms);
        state.PauseTiming();
        l.EndStroke();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_StrokeStartLatency)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrailLag(benchmark::State& state) {
    const auto radius = uint32_t(state.range(0));
    Live l(radius);
    double sumLag = 0, worstLag = 0, lastLag = 0;
    int samples = 0;
    const int y = 540;
    for (auto _ : state) {
        const int x0 = 450;
        vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(x0, y)));
        l.view->SetMouseCapture(true);
        l.pem->StartPainting();
        const auto t0 = Clock::now();
        int renders = l.view->RenderCount();
        int shown = x0 - 1;
        // At each render: the furthest dab centre on the row, and when the pointer was there.
        while (true) {
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            if (s >= 1.0) break;
            const int x = x0 + int(3000.0 * s);
            vcl::Mouse->SetCursorPos(l.view->ClientToScreen(rtl::Point(x, y)));
            l.Pump();
            if (l.view->RenderCount() != renders) {
                renders = l.view->RenderCount();
                int far = shown;
                for (int cx = std::max(shown, x0); cx <= std::min(x, kW - 1); ++cx)
                    if (l.Alpha(cx, y) == 0) far = cx;
                if (far > shown) {
                    shown = far;
                    // The solid core (alpha 0) reaches about 0.8 R past the dab's centre.
                    const int centre = far - int(0.8 * radius);
                    const double at = double(std::max(centre - x0, 0)) / 3000.0; // when the pointer was there
                    const double lag = (s - at) * 1000.0;
                    sumLag += lag;
                    worstLag = std::max(worstLag, lag);
                    lastLag = lag;
                    ++samples;
                }
            }
        }
        l.EndStroke();
        l.view->IEBitmap()->AlphaChannel()->Fill(255);
    }
    state.counters["mean_lag_ms"] = samples ? sumLag / samples : 0;
    state.counters["worst_lag_ms"] = worstLag;
    state.counters["last_lag_ms"] = lastLag; // a growing backlog shows here
    state.counters["repaints"] = samples;
}
BENCHMARK(BM_TrailLag)->Arg(10)->Arg(100)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
