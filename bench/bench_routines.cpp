// The routines of the speed table on the 24 MP photo, each on one thread (threads:1) and on every
// processor (threads:0), beside the plain loop that does the comparable job: a weighted grey row
// for the grey conversions, the equalisation of one channel for the automatic equalisation; the
// morphology beside OpenCV's figures. Wall and process CPU time are both reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "QorvComps/ImageProcessing_Addon/QorvComps_Proc_Engine.h"
#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEParallel.h"
#include "processing/HistogramEqualize.h"
#include "processing/Morphology.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

using namespace pictor;

namespace {

const TIEBitmap& Photo() { return benchimg::Photo24MP(); }

using benchimg::Threads;
using benchimg::ThreadsAndTimes;

// ---- One parallel call ----

// The cost of one call on every processor with items too small to matter: what a view repaint of
// a fraction of a megapixel pays beyond its pixels, many times a second during a stroke.
void BM_ParallelForCall(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    std::vector<int64_t> sums(static_cast<size_t>(items));
    for (auto _ : state) {
        IEParallelFor(items, IEWorkerCount(items, true), [&](int i) {
            int64_t s = 0;
            for (int k = 0; k < 1000; ++k) s += k ^ i;
            sums[static_cast<size_t>(i)] = s;
        });
        benchmark::DoNotOptimize(sums.data());
    }
}
BENCHMARK(BM_ParallelForCall)->Arg(16)->Arg(64)->ArgNames({"items"})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- Morphology ----

// The peer is OpenCV 4.6's dilate/erode of the same 6000 x 4000 photo (8UC3, rectangular
// kernel), measured on this machine: about 14 ms for 5 x 5 (window 2) on one thread. When our
// routine took 7.9 times that at 5 x 5 and 4.6 times at 21 x 21 (window 10) on one thread, it took
// 3.0 and 1.5 times OpenCV on every processor. Goal: within 1.5 times on one thread, at par on
// every processor. (A plain per-channel loop is no yardstick: its speed swings with the build type,
// 73 ms at -O3 against 547 ms at -O2.) With the vector strips (AVX-512 on this machine's processor:
// byte permutes fetch the chosen pixels up to 5 x 5, gathers beyond), one thread pinned, least of
// fifteen runs at load 3-7 (the same run swings by a third on this shared machine): maximum 21.6 ms
// at 5 x 5 (1.5 times OpenCV) and 33.6 ms at 21 x 21, from 114 and 129 ms; 96 MP takes 4.1 times
// as long. Every processor (8): 5.0 and 6.8 ms wall. Half to three fifths of a thread's time is the row pass
// and the fetch of the chosen pixels (whole pixels chosen by grey with position ties, which
// OpenCV's per-channel maxima need not do), a sixth the copy of each strip's span, an eighth the
// grey words.

// The photo, or four of it side by side (12000 x 8000, 96 MP) for the growth with the pixel count:
// the peer grows 4.3 times from 24 to 96 MP.
const TIEBitmap& MorphologyPhoto(int megapixels) {
    if (megapixels != 96) return Photo();
    static const std::unique_ptr<TIEBitmap> big = [] {
        auto b = std::make_unique<TIEBitmap>(2 * Photo().Width(), 2 * Photo().Height(), ie24RGB);
        for (int k = 0; k < 4; ++k)
            Photo().CopyRectTo(*b, 0, 0, (k % 2) * Photo().Width(), (k / 2) * Photo().Height(), Photo().Width(),
                               Photo().Height());
        return b;
    }();
    return *big;
}

void BM_Morphology(benchmark::State& state, int op) {
    const auto threads = Threads(state, 1);
    const int ws = static_cast<int>(state.range(0));
    benchimg::RunOnCopy(state, MorphologyPhoto(static_cast<int>(state.range(2))),
                        [&](TIEBitmap& b) { IEMorphFilter(b, ws, op, 0, 0, b.Width(), b.Height(), {}, nullptr); });
}
BENCHMARK_CAPTURE(BM_Morphology, Maximum, iemMaximum)->ArgsProduct({{2, 10}, {1, 0}, {24, 96}})->ArgNames({"window", "threads", "mp"})->Apply(ThreadsAndTimes);
BENCHMARK_CAPTURE(BM_Morphology, Minimum, iemMinimum)->ArgsProduct({{2, 10}, {1, 0}, {24, 96}})->ArgNames({"window", "threads", "mp"})->Apply(ThreadsAndTimes);
BENCHMARK_CAPTURE(BM_Morphology, Opening, iemOpening)->ArgsProduct({{2, 10}, {1, 0}, {24}})->ArgNames({"window", "threads", "mp"})->Apply(ThreadsAndTimes);
BENCHMARK_CAPTURE(BM_Morphology, Closing, iemClosing)->ArgsProduct({{2, 10}, {1, 0}, {24}})->ArgNames({"window", "threads", "mp"})->Apply(ThreadsAndTimes);

// The 1-bit path (one thread: it has no bands), on the photo converted to ie1g.
void BM_MorphologyOneBit(benchmark::State& state) {
    static const std::unique_ptr<TIEBitmap> bits = [] {
        auto b = std::make_unique<TIEBitmap>();
        b->Assign(Photo());
        b->ConvertTo(ie1g);
        return b;
    }();
    const int ws = static_cast<int>(state.range(0));
    benchimg::RunOnCopy(state, *bits,
                        [&](TIEBitmap& b) { IEMorphFilter(b, ws, iemMaximum, 0, 0, b.Width(), b.Height(), {}, nullptr); });
}
BENCHMARK(BM_MorphologyOneBit)->Arg(2)->Arg(10)->ArgNames({"window"})->Apply(ThreadsAndTimes);

// ---- Grey conversions ----

// ConvertTo(ie8g)'s row routine, into a bitmap made once.
void BM_ConvertRowsToGrey(benchmark::State& state) {
    const auto threads = Threads(state, 0);
    TIEBitmap dst(Photo().Width(), Photo().Height(), ie8g);
    for (auto _ : state) {
        for (int y = 0; y < Photo().Height(); ++y) IEConvertRow(Photo(), y, 0, dst, y, 0, Photo().Width());
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Photo().Width()) * Photo().Height());
}
BENCHMARK(BM_ConvertRowsToGrey)->Arg(1)->ArgNames({"threads"})->Apply(ThreadsAndTimes);

// The whole ConvertTo(ie8g) of a fresh copy.
void BM_ConvertToGrey(benchmark::State& state) {
    const auto threads = Threads(state, 0);
    benchimg::RunOnCopy(state, Photo(), [](TIEBitmap& b) { b.ConvertTo(ie8g); });
}
BENCHMARK(BM_ConvertToGrey)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(ThreadsAndTimes);

// The engine's ToGray8 in place on a fresh copy.
void BM_EngineToGray8(benchmark::State& state) {
    const auto threads = Threads(state, 0);
    benchimg::RunOnCopy(state, Photo(), [](TIEBitmap& b) { qorvcomps::ToGray8(&b); });
}
BENCHMARK(BM_EngineToGray8)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(ThreadsAndTimes);

// Baseline: (30 r + 59 g + 11 b) / 100 of every pixel into a fresh grey buffer, one thread.
void BM_BaselinePlainGrey(benchmark::State& state) {
    const TIEBitmap& src = Photo();
    for (auto _ : state) {
        TIEBitmap dst(src.Width(), src.Height(), ie8g);
        for (int y = 0; y < src.Height(); ++y) {
            const uint8_t* s = src.ScanLine(y);
            uint8_t* d = dst.ScanLine(y);
            for (int x = 0; x < src.Width(); ++x)
                d[x] = static_cast<uint8_t>((s[3 * x] * 11u + s[3 * x + 1] * 59u + s[3 * x + 2] * 30u) / 100u);
        }
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}
BENCHMARK(BM_BaselinePlainGrey)->Apply(ThreadsAndTimes);

// ---- Equalisation ----

void BM_HistAutoEqualize(benchmark::State& state) {
    const auto threads = Threads(state, 0);
    benchimg::RunOnCopy(state, Photo(),
                        [](TIEBitmap& b) { _HistAutoEqualize(b, 0, 0, b.Width(), b.Height(), {}, nullptr); });
}
BENCHMARK(BM_HistAutoEqualize)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(ThreadsAndTimes);

// Baseline: equalising one channel (the green plane of the photo) in place: its histogram, the
// cumulative table, one table pass.
void BM_BaselinePlainEqualizeOneChannel(benchmark::State& state) {
    const TIEBitmap& photo = Photo();
    TIEBitmap plane(photo.Width(), photo.Height(), ie8g), work(photo.Width(), photo.Height(), ie8g);
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x) plane.ScanLine(y)[x] = photo.ScanLine(y)[3 * x + 1];
    for (auto _ : state) {
        state.PauseTiming();
        work.AssignImage(plane);
        state.ResumeTiming();
        uint32_t hist[256] = {};
        for (int y = 0; y < work.Height(); ++y) {
            const uint8_t* p = work.ScanLine(y);
            for (int x = 0; x < work.Width(); ++x) ++hist[p[x]];
        }
        uint8_t lut[256];
        const double scale = 255.0 / (double(work.Width()) * work.Height());
        uint64_t sum = 0;
        for (int i = 0; i < 256; ++i) {
            sum += hist[i];
            lut[i] = static_cast<uint8_t>(std::min(255.0, sum * scale + 0.5));
        }
        for (int y = 0; y < work.Height(); ++y) {
            uint8_t* p = work.ScanLine(y);
            for (int x = 0; x < work.Width(); ++x) p[x] = lut[p[x]];
        }
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_BaselinePlainEqualizeOneChannel)->Apply(ThreadsAndTimes);

} // namespace

BENCHMARK_MAIN();
