// The lasso on the 24 MP layer: a 2,000-point freehand outline rasterised into the selection
// mask by pixel centre, and the mask's outline (the segments the marching ants trace); also the
// whole lasso gesture through the view's mouse handlers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/pictor/IEView.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

// A wobbly closed loop of 2,000 points over most of the image, as a hand draws it: a radius that
// wanders around an ellipse, so the outline crosses each row a few times.
const std::vector<TPoint>& Lasso2000() {
    static const std::vector<TPoint> pts = [] {
        std::vector<TPoint> p;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> jitter(-1.0, 1.0);
        const double cx = benchimg::PhotoWidth / 2.0, cy = benchimg::PhotoHeight / 2.0;
        double wobble = 0;
        for (int i = 0; i < 2000; ++i) {
            const double t = 2 * M_PI * i / 2000.0;
            wobble = 0.97 * wobble + 0.03 * jitter(rng);
            const double r = 0.85 + 0.1 * std::sin(7 * t) + 0.3 * wobble;
            p.push_back(TPoint{static_cast<int>(cx + r * (cx - 10) * std::cos(t)),
                               static_cast<int>(cy + r * (cy - 10) * std::sin(t))});
        }
        return p;
    }();
    return pts;
}

void BM_Lasso2000_Rasterise_24MP(benchmark::State& state) {
    TIEMask mask(benchimg::PhotoWidth, benchimg::PhotoHeight, 8);
    for (auto _ : state) {
        mask.Clear();
        IEFillPolygon(mask, Lasso2000(), 255);
        benchmark::DoNotOptimize(mask.fX2);
    }
    state.counters["points"] = static_cast<double>(Lasso2000().size());
}
BENCHMARK(BM_Lasso2000_Rasterise_24MP)->Unit(benchmark::kMillisecond);

void BM_Lasso2000_Outline_24MP(benchmark::State& state) {
    TIEMask mask(benchimg::PhotoWidth, benchimg::PhotoHeight, 8);
    IEFillPolygon(mask, Lasso2000(), 255);
    size_t segments = 0;
    for (auto _ : state) {
        const auto outline = IEMaskOutline(mask);
        segments = outline.size();
        benchmark::DoNotOptimize(outline.data());
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_Lasso2000_Outline_24MP)->Unit(benchmark::kMillisecond);

// Press, 1,999 moves and release on a view at fit zoom (1300 x 930 client): each move is a
// selection step, the release rasterises the lasso into the 24 MP mask.
void BM_Lasso2000_Gesture_24MP(benchmark::State& state) {
    TPictorView view;
    view.Layers(0)->SetBitmap(std::make_unique<TIEBitmap>(benchimg::PhotoWidth, benchimg::PhotoHeight, ie24RGB));
    view.SetClientSize(1300, 930);
    view.Fit();
    view.MouseInteract = miSelectLasso;
    std::vector<TPoint> screen;
    for (const TPoint& p : Lasso2000()) screen.push_back(TPoint{view.XBmp2Scr(p.x), view.YBmp2Scr(p.y)});
    for (auto _ : state) {
        view.Deselect(); // else the press lands in the last lasso and moves it
        view.MouseDown(vcl::mbLeft, 0, screen[0].x, screen[0].y);
        for (size_t i = 1; i < screen.size(); ++i) view.MouseMove(vcl::ssLeft, screen[i].x, screen[i].y);
        view.MouseUp(vcl::mbLeft, 0, screen.back().x, screen.back().y);
        benchmark::DoNotOptimize(view.Selected());
    }
}
BENCHMARK(BM_Lasso2000_Gesture_24MP)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
