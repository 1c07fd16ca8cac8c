// The canvas work a preview pass and the brush outline cost: pasting a client-sized buffer back
// (CopyRect 1:1, 24-bit), clearing it (FillRect), and the inverting brush outline (Ellipse).
#include <benchmark/benchmark.h>

#include "platform/vcl/Graphics.h"

namespace {

constexpr int kClientW = 1300, kClientH = 930;

void BM_CopyRectClient(benchmark::State& state) {
    vcl::TBitmap src(kClientW, kClientH), dst(kClientW, kClientH);
    vcl::TCanvas sc(&src), dc(&dst);
    for (auto _ : state) {
        // One row and column more than the buffer, as the flat preview asks; clipped.
        dc.CopyRect(vcl::Rect(0, 0, kClientW + 1, kClientH + 1), sc, vcl::Rect(0, 0, kClientW + 1, kClientH + 1));
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kClientW * kClientH);
}
BENCHMARK(BM_CopyRectClient)->Unit(benchmark::kMillisecond);

void BM_FillRectClient(benchmark::State& state) {
    vcl::TBitmap dst(kClientW, kClientH);
    vcl::TCanvas dc(&dst);
    dc.Brush.Color = 0x272727;
    for (auto _ : state) {
        dc.FillRect(vcl::Rect(0, 0, kClientW, kClientH));
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kClientW * kClientH);
}
BENCHMARK(BM_FillRectClient)->Unit(benchmark::kMillisecond);

void BM_BrushOutline(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    vcl::TBitmap dst(kClientW, kClientH);
    vcl::TCanvas dc(&dst);
    dc.Brush.Style = vcl::bsClear;
    dc.Pen.Mode = vcl::pmNotXor;
    dc.Pen.Color = 0x0000FF;
    for (auto _ : state) dc.Ellipse(600 - r, 400 - r, 600 + r, 400 + r);
}
BENCHMARK(BM_BrushOutline)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
