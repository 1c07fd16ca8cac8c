// Undo steps and resampling on the 24 MP photo.
#include <benchmark/benchmark.h>


#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "platform/pictor/IEUndo.h"
#include "platform/pictor/PictorProcCore.h"
#include "processing/PictorProc.h"
#include "platform/rtl/SysUtils.h"
#include "support/BenchImages.h"
#include "support/UserPace.h"

using namespace pictor;

namespace {

// Argument 0: all processors; otherwise that many threads at most.
class ThreadsArg {
public:
    explicit ThreadsArg(const benchmark::State& state) { rtl::SetCPUCountOverride(static_cast<int>(state.range(0))); }
    ~ThreadsArg() { rtl::SetCPUCountOverride(0); }
};

// A processing object on its own copy of the photo, keeping one undo step.
struct AttachedPhoto {
    TIEBitmap work;
    TPictorProcCore proc;
    AttachedPhoto() {
        work.Assign(benchimg::Photo24MP());
        proc.SetAttachedIEBitmap(&work);
        proc.AutoUndo = true;
        proc.UndoLimit = 1;
    }
    int64_t Pixels() const { return int64_t(work.Width()) * work.Height(); }
};

// SaveUndo (snapshot of the whole image) then Undo (restore), as an edit and its undo do.
void BM_SaveUndoThenUndo(benchmark::State& state) {
    ThreadsArg threads(state);
    AttachedPhoto a;
    for (auto _ : state) {
        a.proc.SaveUndo("Edit");
        a.proc.Undo();
        benchmark::DoNotOptimize(a.work.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * a.Pixels());
}

// SaveUndo alone: the raw copy into a pooled block (its compression follows in the background).
void BM_SaveUndo(benchmark::State& state) {
    ThreadsArg threads(state);
    AttachedPhoto a;
    for (auto _ : state) a.proc.SaveUndo("Edit");
    state.SetItemsProcessed(state.iterations() * a.Pixels());
}

// Undo of a step just saved (still raw: its compression has only begun).
void BM_UndoRaw(benchmark::State& state) {
    ThreadsArg threads(state);
    AttachedPhoto a;
    for (auto _ : state) {
        state.PauseTiming();
        a.proc.SaveUndo("Edit");
        state.ResumeTiming();
        a.proc.Undo();
        benchmark::DoNotOptimize(a.work.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * a.Pixels());
}

// A framed tone operation with AutoUndo on: the whole command as the user gives it.
void BM_IntensityRGBAllWithUndo(benchmark::State& state) {
    ThreadsArg threads(state);
    TIEBitmap work;
    work.Assign(benchimg::Photo24MP());
    rtl::TComponent owner;
    auto* proc = new TPictorProc(&owner); // owned: AutoUndo on
    proc->SetAttachedIEBitmap(&work);
    for (auto _ : state) proc->IntensityRGBAll(5, -3, 2);
    state.SetItemsProcessed(state.iterations() * int64_t(work.Width()) * work.Height());
}

void BM_SnapshotTake(benchmark::State& state) {
    ThreadsArg threads(state);
    const TIEBitmap& photo = benchimg::Photo24MP();
    int64_t bytes = 0;
    for (auto _ : state) {
        auto s = TIEUndoSnapshot::Take(photo);
        bytes = s->ByteSize();
        benchmark::DoNotOptimize(s.get());
    }
    state.counters["stepMB"] = static_cast<double>(bytes) / 1e6;
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}

void BM_SnapshotRestore(benchmark::State& state) {
    ThreadsArg threads(state);
    const TIEBitmap& photo = benchimg::Photo24MP();
    auto s = TIEUndoSnapshot::Take(photo);
    s->WaitCompressed(); // the compressed step, as an older one is
    TIEBitmap target(photo.Width(), photo.Height(), photo.PixelFormat());
    for (auto _ : state) {
        s->Restore(target);
        benchmark::DoNotOptimize(target.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}

// Tone steps at a user's pace, one every 100 ms, with the whole process on one processor: the CPU
// of each step counts everything the process did meanwhile, so the background compression of the
// step just taken is paid where it falls. Argument 0: the operation alone (no undo); 1: with its
// undo step, as the program runs it (steps are kept, so each one is compressed). The first steps,
// until the undo list is full, each keep a block of their own; the figure is of the steps after
// (each one's memory comes back from the one it drops), and cpu_ms_first_steps of those before.
void BM_ToneStepsAtUserPace(benchmark::State& state) {
    const bool withUndo = state.range(0) != 0;
    TIEBitmap work;
    work.Assign(benchimg::Photo24MP());
    rtl::TComponent owner;
    auto* proc = new TPictorProc(&owner); // owned: AutoUndo on
    proc->SetAttachedIEBitmap(&work);
    proc->AutoUndo = withUndo;
    proc->UndoLimit = 8;
    TIEThreadCount oneThread(1);
    int sign = 1;
    benchimg::StepsAtUserPace(state, proc->UndoLimit + 1, std::chrono::milliseconds(100), [&] {
        proc->IntensityRGBAll(5 * sign, -3 * sign, 2 * sign);
        sign = -sign;
    });
    state.SetItemsProcessed(state.iterations() * int64_t(work.Width()) * work.Height());
}

void ResampleBench(benchmark::State& state, int divisor, TResampleFilter filter) {
    ThreadsArg threads(state);
    TIEBitmap source;
    source.Assign(benchimg::Photo24MP());
    TPictorProcCore proc;
    proc.SetAttachedIEBitmap(&source);
    TIEBitmap target;
    for (auto _ : state) {
        proc.ResampleTo(target, source.Width() / divisor, source.Height() / divisor, filter);
        benchmark::DoNotOptimize(target.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(source.Width()) * source.Height());
}

void BM_ResampleToQuarterFastLinear(benchmark::State& state) { ResampleBench(state, 4, rfFastLinear); }
void BM_ResampleToHalfLanczos3(benchmark::State& state) { ResampleBench(state, 2, rfLanczos3); }

} // namespace

BENCHMARK(BM_SaveUndoThenUndo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveUndo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndoRaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntensityRGBAllWithUndo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotTake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotRestore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToneStepsAtUserPace)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleToQuarterFastLinear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleToHalfLanczos3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
