// Paint-engine blending: the stroke-start table per mode, BlendDirect over one million 24-bit
// pixels (table hit, tag miss, Colorize), and reading every element of a 100,000-line tag.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "QorvComps/PaintEngine/QorvComps_DataParser.h"
#include "QorvComps/PaintEngine/QorvComps_IEPaintEngine_Utils.h"

using namespace qorvcomps;

namespace {

// dest and src are each kSide * kSide * 3 bytes: 3,000,000 bytes of 24-bit pixels.
constexpr int kSide = 1000;  // 1000 x 1000 pixels

// Two megapixel buffers of random bytes plus one row pointer per line into each; the fixed seed 3
// makes every run blend the same data.
struct Rows {
    std::vector<uint8_t> dest, src;
    tperowarray destRows, srcRows;
    Rows() : dest(size_t(kSide) * kSide * 3), src(dest.size()) {
        std::mt19937 rng(3);
        for (auto& b : dest) b = uint8_t(rng());
        for (auto& b : src) b = uint8_t(rng());
        for (int y = 0; y < kSide; ++y) {
            destRows.push_back(dest.data() + size_t(y) * kSide * 3);
            srcRows.push_back(src.data() + size_t(y) * kSide * 3);
        }
    }
};

// DenseRange registers one run for each mode value from blmnormal to blmredeye; reading one table
// entry keeps the build from being optimised away.
void BM_CalcBlendLUT(benchmark::State& state) {
    const auto mode = static_cast<Tbeblendmode>(state.range(0));
    TpeBitmapEditor ed;
    for (auto _ : state) {
        ed.CalcBlendLUT(37, mode);
        benchmark::DoNotOptimize(ed.BlendLut()[1][1]);
    }
}
BENCHMARK(BM_CalcBlendLUT)->DenseRange(blmnormal, blmredeye)->Unit(benchmark::kMicrosecond);

// One dab's worth of work repeated over a megapixel: each pixel blends 3 channels in place.
void RunBlend(benchmark::State& state, Tbeblendmode tableMode, Tbeblendmode strokeMode) {
    // Static, so it is built once and shared by all three blend benchmarks; blending writes into
    // dest in place, so later passes start from already blended bytes.
    static Rows rows;
    TpeBitmapEditor ed;
    // The table is built for tableMode, while each pixel is blended with strokeMode; the three
    // benchmarks below differ only in whether these two modes match.
    ed.CalcBlendLUT(40, tableMode);
    for (auto _ : state) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                ed.BlendDirect(rows.destRows, x * 3, y, rows.srcRows, x * 3, y, 40, strokeMode, 2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_BlendDirect_TableHit(benchmark::State& state) { RunBlend(state, blmoverlay, blmoverlay); }
void BM_BlendDirect_TagMiss(benchmark::State& state) { RunBlend(state, blmnormal, blmoverlay); }
void BM_BlendDirect_Colorize(benchmark::State& state) { RunBlend(state, blmnormal, blmColorize); }
BENCHMARK(BM_BlendDirect_TableHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendDirect_TagMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendDirect_Colorize)->Unit(benchmark::kMillisecond);

// Every ParseTag_ElementF call names the tag and one index, so a pass makes 33,333 separate
// lookups; only the values it reports as found are summed.
void BM_ParseTag_ElementF_AllElements(benchmark::State& state) {
    TQorvComps_DataParser p(false);
    p.AddOpenTag("Big");
    constexpr int kElements = 33333;  // three lines each: a 100,000-line tag
    for (int i = 0; i < kElements; ++i) p.AddValueF(i * 0.25);
    p.AddCloseTag("Big");
    for (auto _ : state) {
        double sum = 0, v = 0;
        for (int i = 0; i < kElements; ++i)
            if (p.ParseTag_ElementF("Big", i, v)) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ParseTag_ElementF_AllElements)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
