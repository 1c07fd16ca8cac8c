// Blur, sharpening and edges on the 24 MP photo: each worker alone and once through its framed
// operation. The blur and the two sharpenings that use it also on every processor (threads:0;
// threads:1 pins one thread; wall and process CPU time).
#include <benchmark/benchmark.h>

#include <memory>

#include "processing/AutoSharp.h"
#include "processing/EdgeDetect.h"
#include "processing/GaussianBlur.h"
#include "processing/PictorProc.h"
#include "processing/Sharpen.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

using namespace pictor;

namespace {

// The shared photo with hard-edged shapes drawn in, so that the edge detector finds chains.
const TIEBitmap& PhotoWithEdges() {
    static std::unique_ptr<TIEBitmap> photo = [] {
        const TIEBitmap& src = benchimg::Photo24MP();
        auto p = std::make_unique<TIEBitmap>();
        p->Assign(src);
        const int w = p->Width(), h = p->Height();
        // Rectangles and discs of flat colour plus the noise already there.
        for (int i = 0; i < 40; ++i) {
            const int cx = (i * 1543) % w, cy = (i * 977) % h, r = 60 + (i * 37) % 300;
            const uint8_t shade = static_cast<uint8_t>((i * 71) % 256);
            for (int y = std::max(0, cy - r); y < std::min(h, cy + r); ++y) {
                TRGB* row = p->Row<TRGB>(y);
                for (int x = std::max(0, cx - r); x < std::min(w, cx + r); ++x) {
                    const int dx = x - cx, dy = y - cy;
                    if (i % 2 == 0 || dx * dx + dy * dy < r * r) {
                        row[x].r = static_cast<uint8_t>((row[x].r + shade) / 2);
                        row[x].g = static_cast<uint8_t>((row[x].g + 255 - shade) / 2);
                        row[x].b = shade;
                    }
                }
            }
        }
        return p;
    }();
    return *photo;
}

using benchimg::RunOnCopy;

const TIEBitmap& PhotoGrey() {
    static std::unique_ptr<TIEBitmap> grey = [] {
        auto g = std::make_unique<TIEBitmap>();
        g->Assign(PhotoWithEdges());
        g->SetPixelFormat(ie8g);
        return g;
    }();
    return *grey;
}

using benchimg::Threads;
using benchimg::ThreadsAndTimes;

// OpenCV 4.6's GaussianBlur of the same photo (8UC3, sigma 4) took 202 ms on one thread and 60 ms
// on eight; the goal on every processor is within 1.2 times that.
void BM_GBlur24(benchmark::State& state) {
    const auto threads = Threads(state, 1);
    const double r = static_cast<double>(state.range(0));
    RunOnCopy(state, PhotoWithEdges(), [&](TIEBitmap& b) { _IEGBlur(b, r, {}, nullptr); });
}
BENCHMARK(BM_GBlur24)->ArgsProduct({{1, 4, 10, 50}, {1, 0}})->ArgNames({"radius", "threads"})->Apply(ThreadsAndTimes);

void BM_GBlur8_Radius4(benchmark::State& state) {
    RunOnCopy(state, PhotoGrey(), [&](TIEBitmap& b) { _IEGBlur(b, 4, {}, nullptr); });
}
BENCHMARK(BM_GBlur8_Radius4)->Unit(benchmark::kMillisecond);

// "Clear Image 1" and "Clear Image 2": unsharp masks of the one-click corrections.
void BM_UnsharpMask(benchmark::State& state) {
    const auto threads = Threads(state, 2);
    const double radius = static_cast<double>(state.range(0)), amount = state.range(1) / 100.0;
    RunOnCopy(state, PhotoWithEdges(), [&](TIEBitmap& b) {
        IEUnsharpMask(b, 0, 0, b.Width(), b.Height(), radius, amount, 0.05, {}, nullptr);
    });
}
BENCHMARK(BM_UnsharpMask)->ArgsProduct({{2}, {90}, {1, 0}})->ArgsProduct({{4}, {100}, {1, 0}})->ArgNames({"radius", "amount", "threads"})->Apply(ThreadsAndTimes);

// "Clear Image 3". Before its stages ran in bands: 1.73 s wall (1.81 s CPU) on every processor,
// 1.77 s pinned to one; with them: 0.51 s wall (2.0 s CPU), 1.74 s pinned (6 processors, load
// about 1). The chain marking of the edge detector stays on one thread (its order decides the map)
// and is most of what is left of the wall time.
void BM_AutoSharp_68(benchmark::State& state) {
    const auto threads = Threads(state, 0);
    RunOnCopy(state, PhotoWithEdges(), [&](TIEBitmap& b) { IEAutoSharp(b, 68, 0.035, {}, nullptr); });
}
BENCHMARK(BM_AutoSharp_68)->Arg(1)->Arg(0)->ArgNames({"threads"})->Apply(ThreadsAndTimes);

// Intensity 0 stands in the live chain and runs on every preview pass. It leaves the image as it
// is, so the same bitmap serves every iteration (no copy).
void AutoSharpZero(benchmark::State& state, TIEBitmap& b) {
    for (auto _ : state) {
        IEAutoSharp(b, 0, 0, {}, nullptr);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(b.Width()) * b.Height());
}

void BM_AutoSharp_0(benchmark::State& state) {
    TIEBitmap b;
    b.Assign(PhotoWithEdges());
    AutoSharpZero(state, b);
}
BENCHMARK(BM_AutoSharp_0)->Unit(benchmark::kMicrosecond);

void BM_AutoSharp_0_Preview1500x1000(benchmark::State& state) {
    TIEBitmap preview(1500, 1000, ie24RGB);
    PhotoWithEdges().StretchRectTo(preview, 0, 0, 1500, 1000, 0, 0, benchimg::PhotoWidth, benchimg::PhotoHeight, rfNone);
    AutoSharpZero(state, preview);
}
BENCHMARK(BM_AutoSharp_0_Preview1500x1000)->Unit(benchmark::kMicrosecond);

void BM_EdgeDetect_ShenCastan(benchmark::State& state) {
    const TIEBitmap& photo = PhotoWithEdges();
    for (auto _ : state) {
        TIEBitmap edges;
        TProgressRec none = NullProgressRec();
        _IEEdgeDetect_ShenCastan(photo, edges, 0.035, 0.9, 7, 0, true, none);
        benchmark::DoNotOptimize(edges.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_EdgeDetect_ShenCastan)->Unit(benchmark::kMillisecond);

void BM_Sharpen(benchmark::State& state) {
    const int neighbourhood = static_cast<int>(state.range(0));
    RunOnCopy(state, PhotoWithEdges(),
              [&](TIEBitmap& b) { _Sharpen(b, 0, 0, b.Width(), b.Height(), 10, neighbourhood, {}, nullptr); });
}
BENCHMARK(BM_Sharpen)->Arg(3)->Arg(31)->Unit(benchmark::kMillisecond);

// The framed operations on a processing object without owner (no undo step), as the filter
// adapters run them.
void BM_Framed(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    TPictorProc proc;
    RunOnCopy(state, PhotoWithEdges(), [&](TIEBitmap& b) {
        proc.SetAttachedIEBitmap(&b);
        switch (which) {
            case 0: proc.Blur(4); break;
            case 1: proc.UnsharpMask(2, 0.9, 0.05); break;
            case 2: proc.AutoSharp(68, 0.035); break;
            case 3: proc.Sharpen(10, 3); break;
            default: proc.EdgeDetect_ShenCastan(0.035, 0.9, 7, 0, true); break;
        }
    });
    static const char* const names[] = {"Blur(4)", "UnsharpMask(2,0.9,0.05)", "AutoSharp(68,0.035)", "Sharpen(10,3)",
                                        "EdgeDetect_ShenCastan"};
    state.SetLabel(names[which]);
}
BENCHMARK(BM_Framed)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The framed AutoSharp at intensity 0 (no undo step; the frame's format check, Update and finish).
void BM_Framed_AutoSharp_0(benchmark::State& state) {
    TIEBitmap b;
    b.Assign(PhotoWithEdges());
    TPictorProc proc;
    proc.SetAttachedIEBitmap(&b);
    for (auto _ : state) proc.AutoSharp(0, 0);
    state.SetItemsProcessed(state.iterations() * int64_t(b.Width()) * b.Height());
}
BENCHMARK(BM_Framed_AutoSharp_0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
