// Per-pixel operations on the 24 MP photo: blend rows, levels, gamma, negative, threshold,
// white balance, gain/offset and the statistics. One thread; the operations run through their
// frame with AutoUndo off and no selection.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "processing/BlendFormulas.h"
#include "processing/PictorProc.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

const TIEBitmap& Photo48() {
    // The lambda runs only on the first call, so the 48-bit copy is built once and every later
    // call returns that same bitmap; it is only ever read, through AssignImage in RunOnCopy.
    static std::unique_ptr<TIEBitmap> b = [] {
        auto p = std::make_unique<TIEBitmap>();
        p->Assign(benchimg::Photo24MP());
        p->ConvertTo(ie48RGB);
        return p;
    }();
    return *b;
}

// The upper layer of the blend pair: the photo mirrored left to right, so both layers vary.
const TIEBitmap& UpperLayer() {
    static std::unique_ptr<TIEBitmap> b = [] {
        const TIEBitmap& photo = benchimg::Photo24MP();
        auto p = std::make_unique<TIEBitmap>(photo.Width(), photo.Height(), ie24RGB);
        for (int y = 0; y < photo.Height(); ++y) {
            const TRGB* s = photo.Row<TRGB>(y);
            TRGB* d = p->Row<TRGB>(y);
            // Each row is mirrored: with a width of 6000, column 0 takes source column 5999 and
            // column 5999 takes column 0, so the two blend layers differ everywhere except along
            // the centre line.
            for (int x = 0; x < photo.Width(); ++x) d[x] = s[photo.Width() - 1 - x];
        }
        return p;
    }();
    return *b;
}

// The width is widened before the multiply, so the product stays in 64 bits when the caller
// multiplies it again by the iteration count.
int64_t Pixels(const TIEBitmap& b) { return int64_t(b.Width()) * b.Height(); }

void BM_BlendRow(benchmark::State& state, TIERenderOperation op) {
    const TIEBitmap& upper = UpperLayer();
    TIEBitmap lower;
    lower.Assign(benchimg::Photo24MP());
    // The lower layer is restored from the photo outside the timing, so every timed pass blends
    // the same two inputs instead of blending onto the previous result.
    for (auto _ : state) {
        state.PauseTiming();
        lower.AssignImage(benchimg::Photo24MP());
        state.ResumeTiming();
        // Rows pair up one for one, which needs both layers to have the photo's height and width;
        // UpperLayer is built to exactly that size.
        for (int y = 0; y < lower.Height(); ++y)
            IEBlendRow(upper.Row<TRGB>(y), lower.Row<TRGB>(y), lower.Width(), op, y);
        benchmark::DoNotOptimize(lower.ScanLine(0));
    }
    // Items are counted in pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * Pixels(lower));
}

// An operation on a fresh copy of the source each iteration (the copy is not timed).
template <typename Run>
void RunOnCopy(benchmark::State& state, const TIEBitmap& source, Run run) {
    // The bitmap is filled once here so that its buffer exists and can be attached; inside the
    // loop AssignImage refills it from the source without timing.
    TIEBitmap image;
    image.Assign(source);
    TPictorProc proc;
    proc.AutoUndo = false;
    // The processor works on this local bitmap through the attached pointer, so both must stay
    // alive for the whole loop.
    proc.SetAttachedIEBitmap(&image);
    for (auto _ : state) {
        state.PauseTiming();
        image.AssignImage(source);
        state.ResumeTiming();
        run(proc);
        benchmark::DoNotOptimize(image.ScanLine(0));
    }
    // The count uses the source's size, so the 24-bit and 48-bit gamma runs report comparable
    // pixel rates.
    state.SetItemsProcessed(state.iterations() * Pixels(source));
}

// An analysis: nothing changes, so no copy is needed.
template <typename Run>
void RunAnalysis(benchmark::State& state, Run run) {
    TIEBitmap image;
    image.Assign(benchimg::Photo24MP());
    TPictorProc proc;
    proc.AutoUndo = false;
    proc.SetAttachedIEBitmap(&image);
    // No reset runs between iterations, so every call reads the same unchanged photo; each lambda
    // passes its result to DoNotOptimize so that the call is kept.
    for (auto _ : state) run(proc);
    state.SetItemsProcessed(state.iterations() * Pixels(image));
}

const TIEBitmap& P24() { return benchimg::Photo24MP(); }

} // namespace

// BENCHMARK_CAPTURE passes the third argument as op and appends the middle name to the test name,
// giving one entry per blend formula.
BENCHMARK_CAPTURE(BM_BlendRow, Normal, ielNormal)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, Mul, ielMul)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, Screen, ielScreen)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, Overlay, ielOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, SoftLight, ielSoftLight)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, Hue, ielHue)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, Color, ielColor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRow, StereoColorDubois, ielStereoColorDubois)->Unit(benchmark::kMillisecond);

static void BM_IntensityRGBAll(benchmark::State& s) {
    // The arguments are constants, so results from separate runs measure the same work.
    RunOnCopy(s, P24(), [](TPictorProc& p) { p.IntensityRGBAll(20, -10, 5); });
}
static void BM_GammaCorrect24(benchmark::State& s) {
    RunOnCopy(s, P24(), [](TPictorProc& p) { p.GammaCorrect(1.8, iecAllChannels); });
}
static void BM_GammaCorrect48(benchmark::State& s) {
    // The same gamma as the 24-bit case, run on the 48-bit source, so the two results show what
    // the wider channels cost.
    RunOnCopy(s, Photo48(), [](TPictorProc& p) { p.GammaCorrect(1.8, iecAllChannels); });
}
static void BM_Negative(benchmark::State& s) {
    RunOnCopy(s, P24(), [](TPictorProc& p) { p.Negative(); });
}
static void BM_Threshold(benchmark::State& s) {
    RunOnCopy(s, P24(), [](TPictorProc& p) {
        p.Threshold(CreateRGB(60, 60, 60), CreateRGB(200, 200, 200), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255));
    });
}
static void BM_WhiteBalance_AutoWhite(benchmark::State& s) {
    RunOnCopy(s, P24(), [](TPictorProc& p) { p.WhiteBalance_AutoWhite(); });
}
static void BM_WhiteBalance_GrayWorld(benchmark::State& s) {
    RunOnCopy(s, P24(), [](TPictorProc& p) { p.WhiteBalance_GrayWorld(); });
}
static void BM_AdjustGainOffset(benchmark::State& s) {
    RunOnCopy(s, P24(), [](TPictorProc& p) { p.AdjustGainOffset(); });
}
static void BM_GetHistogramRGBGray(benchmark::State& s) {
    // The table is allocated once with 256 entries, outside the timing, and the same table is
    // refilled on every iteration.
    std::vector<THistogramItem> hist(256);
    RunAnalysis(s, [&](TPictorProc& p) {
        // All four contents are requested in a single call.
        p.GetHistogram(hist.data(), IEHistContent({iehcRed, iehcGreen, iehcBlue, iehcGray}));
        benchmark::DoNotOptimize(hist.data());
    });
}
static void BM_CalcAverageRGB0(benchmark::State& s) {
    RunAnalysis(s, [](TPictorProc& p) { benchmark::DoNotOptimize(p.CalcAverageRGB(0)); });
}
static void BM_CalcAverageRGB225(benchmark::State& s) {
    // The same routine as the case with argument 0; only the argument differs, so the two results
    // can be compared directly.
    RunAnalysis(s, [](TPictorProc& p) { benchmark::DoNotOptimize(p.CalcAverageRGB(225)); });
}
static void BM_CalcStdDev(benchmark::State& s) {
    RunAnalysis(s, [](TPictorProc& p) { benchmark::DoNotOptimize(p.CalcStdDev()); });
}
static void BM_CalcImageNumColors(benchmark::State& s) {
    RunAnalysis(s, [](TPictorProc& p) { benchmark::DoNotOptimize(p.CalcImageNumColors()); });
}

BENCHMARK(BM_IntensityRGBAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GammaCorrect24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GammaCorrect48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Negative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Threshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhiteBalance_AutoWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhiteBalance_GrayWorld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjustGainOffset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHistogramRGBGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcAverageRGB0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcAverageRGB225)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcStdDev)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcImageNumColors)->Unit(benchmark::kMillisecond);

// BENCHMARK_MAIN provides main, which parses the library's command-line flags and runs every
// benchmark registered above.
BENCHMARK_MAIN();
