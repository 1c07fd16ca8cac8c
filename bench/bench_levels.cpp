// The levels engine on the 24 MP photo copied into a 32-bit
// bitmap with a varied alpha: the levels tool's Map (colour set and grey), the table pass alone,
// and the histogram count. The baseline is a plain 256-entry table pass over the same bitmap,
// written here. (The linear clip-percent corrections are in bench_tonvale_oneclick.cpp.)
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/gr32/GR32.h"
#include "support/BenchImages.h"
#include "tonvale/levels/gmLevelsTool.h"
#include "tonvale/levels/gmToneHistogram.h"
#include "tonvale/levels/gmToneLut.h"

namespace {

using gr32::TBitmap32;
using gr32::TColor32;
using namespace tonvale;

constexpr int64_t kPixels = int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight;

// The photo with an alpha that varies across it, made once.
const TBitmap32& Photo32() {
    static const std::unique_ptr<TBitmap32> photo = [] {
        auto b = std::make_unique<TBitmap32>();
        b->Assign(benchimg::Photo24MP());
        TColor32* p = b->Bits();
        for (int64_t k = 0; k < kPixels; ++k) p[k] = gr32::SetAlpha(p[k], static_cast<uint8_t>(k * 7 + k / 6000));
        return b;
    }();
    return *photo;
}

// A levels tool with settings away from the identity on every channel.
std::unique_ptr<TgmLevelsTool> WorkingTool() {
    auto tool = std::make_unique<TgmLevelsTool>(Photo32());
    TgmLevels& l = *tool->Levels();
    l.SetLowInput(0, 12);
    l.SetHighInput(0, 240);
    l.SetGamma(0, 1.3);
    l.SetLowInput(1, 5);
    l.SetGamma(2, 0.8);
    l.SetHighOutput(3, 230);
    return tool;
}

void BM_PlainTablePass(benchmark::State& state) {
    const TBitmap32& src = Photo32();
    TBitmap32 dst;
    dst.SetSize(src.Width(), src.Height());
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    for (auto _ : state) {
        const TColor32* s = src.Bits();
        TColor32* d = dst.Bits();
        for (int64_t k = 0; k < kPixels; ++k) {
            const TColor32 p = s[k];
            d[k] = (p & 0xFF000000u) | (TColor32{table[(p >> 16) & 0xFF]} << 16) |
                   (TColor32{table[(p >> 8) & 0xFF]} << 8) | table[p & 0xFF];
        }
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_PlainTablePass)->Unit(benchmark::kMillisecond);

void BM_LevelsMap(benchmark::State& state) {
    auto tool = WorkingTool();
    const TgmChannelSet set = state.range(0) ? TgmChannelSet{csGrayscale} : TgmChannelSet{csRed, csGreen, csBlue};
    TBitmap32 dst;
    tool->Map(dst, set); // the destination block exists; each pass rewrites it
    for (auto _ : state) {
        tool->Map(dst, set);
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.SetLabel(state.range(0) ? "csGrayscale" : "RGB");
}
BENCHMARK(BM_LevelsMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LutProcess(benchmark::State& state) {
    auto tool = WorkingTool();
    tool->LUTSetup(3);
    const TgmToneLut lut = tool->LUT();
    TBitmap32 dst;
    LutProcess(lut, Photo32(), dst, {csRed, csGreen, csBlue});
    for (auto _ : state) {
        LutProcess(lut, Photo32(), dst, {csRed, csGreen, csBlue});
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_LutProcess)->Unit(benchmark::kMillisecond);

void BM_HistogramCalculate(benchmark::State& state) {
    TgmToneHistogram hist;
    for (auto _ : state) {
        hist.tone_histogram_calculate(&Photo32());
        benchmark::DoNotOptimize(hist.tone_histogram_get_value(0, 128));
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_HistogramCalculate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
