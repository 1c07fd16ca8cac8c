// Tone and colour operations on the 24 MP photo, single thread: each worker alone, then once
// through its framed operation with an undo step (so the snapshot's cost shows beside the
// worker's), and a plain byte-table pass over the same image as the memory-bound reference
// for the table-lookup operations.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/pictor/IEParallel.h"
#include "processing/Contrast.h"
#include "processing/HistogramEqualize.h"
#include "processing/HueSaturation.h"
#include "processing/PictorProc.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

using namespace pictor;

namespace {

// A fresh copy of the photo each iteration, outside the timing, on one thread.
template <typename Fn>
void RunOnCopy(benchmark::State& state, Fn fn) {
    TIEThreadCount one(1); // one thread for everything the platform might spread
    benchimg::RunOnCopy(state, benchimg::Photo24MP(), fn);
}

TIEProgressEvent NoProgress;

// ---- Workers ----

void BM_AdjustBrightnessContrastSaturation(benchmark::State& state) {
    // The operation's (10, 20, 30): b = 281, s = 332.
    RunOnCopy(state, [](TIEBitmap& b) { IEAdjustBrightnessContrastSaturation(b, 281, 20, 332, NoProgress, nullptr); });
}
BENCHMARK(BM_AdjustBrightnessContrastSaturation)->Unit(benchmark::kMillisecond);

void BM_AdjustTint(benchmark::State& state) {
    RunOnCopy(state, [](TIEBitmap& b) { IEAdjustTint(b, 10, false, TRGB{}, TRGB{}, NoProgress, nullptr); });
}
BENCHMARK(BM_AdjustTint)->Unit(benchmark::kMillisecond);

void BM_AdjustTemperature(benchmark::State& state) {
    RunOnCopy(state, [](TIEBitmap& b) { IEAdjustTemperature(b, 0, 0, b.Width(), b.Height(), 5000, NoProgress, nullptr); });
}
BENCHMARK(BM_AdjustTemperature)->Unit(benchmark::kMillisecond);

void BM_Contrast2(benchmark::State& state) {
    RunOnCopy(state, [](TIEBitmap& b) { IEContrast2(b, 0.3f, NoProgress, nullptr); });
}
BENCHMARK(BM_Contrast2)->Unit(benchmark::kMillisecond);

// Limits 15, 15, 15 and 255, 255, 255 (one table step in effect), and 15 to 240 (two).
void BM_HistEqualize(benchmark::State& state) {
    const uint8_t hi = static_cast<uint8_t>(state.range(0));
    RunOnCopy(state, [hi](TIEBitmap& b) {
        IEHistEqualize(b, CreateRGB(15, 15, 15), CreateRGB(hi, hi, hi), 0, 0, b.Width(), b.Height(), NoProgress, nullptr);
    });
}
BENCHMARK(BM_HistEqualize)->Arg(255)->Arg(240)->Unit(benchmark::kMillisecond);

void BM_HistAutoEqualize(benchmark::State& state) {
    RunOnCopy(state, [](TIEBitmap& b) { _HistAutoEqualize(b, 0, 0, b.Width(), b.Height(), NoProgress, nullptr); });
}
BENCHMARK(BM_HistAutoEqualize)->Unit(benchmark::kMillisecond);

void BM_HSLvar(benchmark::State& state) {
    RunOnCopy(state, [](TIEBitmap& b) { _HSLvar(b, 10, 10, 5, 0, 0, b.Width(), b.Height(), NoProgress, nullptr); });
}
BENCHMARK(BM_HSLvar)->Unit(benchmark::kMillisecond);

// ---- Framed, with an undo step ----

void BM_Framed(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    TPictorProc proc;
    proc.AutoUndo = true;
    proc.UndoLimit = 1;
    RunOnCopy(state, [&](TIEBitmap& b) {
        proc.SetAttachedIEBitmap(&b);
        switch (which) {
            case 0: proc.AdjustBrightnessContrastSaturation(10, 20, 30); break;
            case 1: proc.AdjustTint(10); break;
            case 2: proc.AdjustTemperature(5000); break;
            case 3: proc.Contrast2(0.3); break;
            case 4: proc.HistEqualize(CreateRGB(15, 15, 15), CreateRGB(240, 240, 240)); break;
            case 5: proc.HistEqualize(CreateRGB(15, 15, 15), CreateRGB(255, 255, 255)); break;
            case 6: proc.HistAutoEqualize(); break;
            default: proc.HSLvar(10, 10, 5); break;
        }
    });
    static const char* const names[] = {"AdjustBrightnessContrastSaturation(10,20,30)", "AdjustTint(10)",
                                        "AdjustTemperature(5000)", "Contrast2(0.3)", "HistEqualize(15,240)",
                                        "HistEqualize(15,255)", "HistAutoEqualize", "HSLvar(10,10,5)"};
    state.SetLabel(names[which]);
}
BENCHMARK(BM_Framed)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// The undo step alone, as the framed operations take it.
void BM_UndoStepOnly(benchmark::State& state) {
    TPictorProc proc;
    proc.AutoUndo = true;
    proc.UndoLimit = 1;
    RunOnCopy(state, [&](TIEBitmap& b) {
        proc.SetAttachedIEBitmap(&b);
        proc.SaveUndo("Edit");
    });
}
BENCHMARK(BM_UndoStepOnly)->Unit(benchmark::kMillisecond);

// ---- Reference: every byte of the image through one 256-entry table ----

// What cv::LUT does with a one-channel table on this image (OpenCV is not part of the suite):
// each byte of the source through the table into a destination, four bytes a step.
void BM_PlainByteLut(benchmark::State& state) {
    TIEThreadCount one(1);
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(255 - i);
    const TIEBitmap& src = benchimg::Photo24MP();
    TIEBitmap dst(src.Width(), src.Height(), ie24RGB);
    const int n = src.Width() * 3;
    for (auto _ : state) {
        for (int y = 0; y < src.Height(); ++y) {
            const uint8_t* s = src.ScanLine(y);
            uint8_t* d = dst.ScanLine(y);
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                const uint8_t v0 = lut[s[i]], v1 = lut[s[i + 1]], v2 = lut[s[i + 2]], v3 = lut[s[i + 3]];
                d[i] = v0;
                d[i + 1] = v1;
                d[i + 2] = v2;
                d[i + 3] = v3;
            }
            for (; i < n; ++i) d[i] = lut[s[i]];
        }
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}
BENCHMARK(BM_PlainByteLut)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
