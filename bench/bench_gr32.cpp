// The 32-bit bitmap library on the 24 MP photo: the copies the levels dialog and the automatic
// lighting commands make (TIEBitmap -> TBitmap32 and back, through a 24-bit TBitmap too), and a
// viewer frame at the levels dialog's client size.
#include <benchmark/benchmark.h>

#include "platform/gr32/GR32.h"
#include "platform/gr32/GR32_Image.h"
#include "platform/pictor/IEBitmap.h"
#include "support/BenchImages.h"

namespace {

constexpr int64_t kPixels = int64_t(benchimg::PhotoWidth) * benchimg::PhotoHeight;

void BM_IEBitmapToBitmap32(benchmark::State& state) {
    const pictor::TIEBitmap& photo = benchimg::Photo24MP();
    gr32::TBitmap32 b;
    b.Assign(photo); // the block exists; each pass rewrites it
    for (auto _ : state) {
        b.Assign(photo);
        benchmark::DoNotOptimize(b.Bits());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_IEBitmapToBitmap32)->Unit(benchmark::kMillisecond);

void BM_IEBitmapWithAlphaToBitmap32(benchmark::State& state) {
    pictor::TIEBitmap photo;
    photo.Assign(benchimg::Photo24MP());
    photo.AlphaChannel()->Fill(200);
    gr32::TBitmap32 b;
    for (auto _ : state) {
        b.Assign(photo);
        benchmark::DoNotOptimize(b.Bits());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_IEBitmapWithAlphaToBitmap32)->Unit(benchmark::kMillisecond);

void BM_Bitmap32ToIEBitmap(benchmark::State& state) {
    gr32::TBitmap32 b;
    b.Assign(benchimg::Photo24MP());
    pictor::TIEBitmap dest;
    b.AssignTo(dest);
    for (auto _ : state) {
        b.AssignTo(dest);
        benchmark::DoNotOptimize(dest.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Bitmap32ToIEBitmap)->Unit(benchmark::kMillisecond);

// The launcher's road: layer -> 24-bit TBitmap -> TBitmap32 and back.
void BM_RoundTripThroughTBitmap(benchmark::State& state) {
    const pictor::TIEBitmap& photo = benchimg::Photo24MP();
    rtl::TBitmap vclBitmap(photo.Width(), photo.Height(), rtl::TPixelFormat::pf24bit);
    for (int y = 0; y < photo.Height(); ++y)
        std::copy(photo.ScanLine(y), photo.ScanLine(y) + photo.Width() * 3, vclBitmap.ScanLine(y));
    gr32::TBitmap32 b;
    for (auto _ : state) {
        b.Assign(vclBitmap);
        b.AssignTo(vclBitmap);
        benchmark::DoNotOptimize(vclBitmap.ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_RoundTripThroughTBitmap)->Unit(benchmark::kMillisecond);

// One frame of the levels dialog's viewer (about 640 x 664 of the client) at 25 % and 100 %.
void BM_ImgView32Frame(benchmark::State& state) {
    gr32::TImgView32 view;
    view.SetBounds(0, 0, 640, 664);
    view.Bitmap()->Assign(benchimg::Photo24MP());
    view.SetScale(static_cast<double>(state.range(0)) / 100);
    for (auto _ : state) {
        view.PaintControl();
        benchmark::DoNotOptimize(view.Surface().ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * 640 * 664);
}
BENCHMARK(BM_ImgView32Frame)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
