// Graph filters, morphology, distortions and shadows on the 24 MP photo, single thread. Each
// iteration works on a fresh copy made outside the timing.
#include <benchmark/benchmark.h>

#include <memory>

#include "processing/Distortion.h"
#include "processing/GraphFilter.h"
#include "processing/Morphology.h"
#include "processing/SoftShadow.h"
#include "support/BenchImages.h"
#include "support/BenchRun.h"

using namespace pictor;

namespace {

using benchimg::RunOnCopy;

const TIEBitmap& Photo() { return benchimg::Photo24MP(); }

// The photo as 1 bit: set where the green ramp plus noise passes the middle.
const TIEBitmap& Photo1g() {
    // Built on the first call only and kept for the life of the process, so each benchmark that
    // asks for it shares one 1-bit copy.
    static std::unique_ptr<TIEBitmap> bits = [] {
        const TIEBitmap& src = Photo();
        auto b = std::make_unique<TIEBitmap>(src.Width(), src.Height(), ie1g);
        for (int y = 0; y < src.Height(); ++y) {
            const TRGB* p = src.Row<TRGB>(y);
            // The set test averages green and red with integer division; for example, g = 130 and
            // r = 115 give 122, which is above 120, so the bit is set.
            for (int x = 0; x < src.Width(); ++x) b->SetPixels_ie1g(x, y, (p[x].g + p[x].r) / 2 > 120);
        }
        return b;
    }();
    return *bits;
}

// The photo with an alpha holding an opaque ellipse inscribed in the image.
const TIEBitmap& PhotoWithShape() {
    static std::unique_ptr<TIEBitmap> shaped = [] {
        auto b = std::make_unique<TIEBitmap>();
        b->Assign(Photo());
        TIEBitmap& a = *b->AlphaChannel();
        // The centre sits on the middle pixel and each radius is half the side; with a width of 5,
        // cx = 2 and rx = 2.5, so x = 0 gives dx = -0.8.
        const double cx = (b->Width() - 1) / 2.0, cy = (b->Height() - 1) / 2.0;
        const double rx = b->Width() / 2.0, ry = b->Height() / 2.0;
        for (int y = 0; y < b->Height(); ++y) {
            uint8_t* row = a.ScanLine(y);
            const double dy = (y - cy) / ry;
            for (int x = 0; x < b->Width(); ++x) {
                const double dx = (x - cx) / rx;
                // The test is strict, so pixels that land exactly on the ellipse stay transparent.
                row[x] = dx * dx + dy * dy < 1 ? 255 : 0;
            }
        }
        a.Full = false;
        return b;
    }();
    return *shaped;
}

void BM_ApplyFilter(benchmark::State& state) {
    // The argument indexes the built-in preset table directly; only entries 1 and 2 are run.
    const TGraphFilter& f = IEBuiltinFilterPresets[state.range(0)];
    RunOnCopy(state, Photo(), [&](TIEBitmap& b) {
        TProgressRec p = NullProgressRec();
        _ApplyFilter(b, f, 0, 0, b.Width(), b.Height(), p);
    });
}
BENCHMARK(BM_ApplyFilter)->Arg(1)->Arg(2)->ArgNames({"preset"})->Unit(benchmark::kMillisecond);

void BM_Morphology(benchmark::State& state) {
    const int op = static_cast<int>(state.range(0)), ws = static_cast<int>(state.range(1));
    // A nonzero third argument swaps the 24-bit photo for its 1-bit copy, with the same operation
    // and window.
    const TIEBitmap& src = state.range(2) ? Photo1g() : Photo();
    RunOnCopy(state, src, [&](TIEBitmap& b) { IEMorphFilter(b, ws, op, 0, 0, b.Width(), b.Height(), {}, nullptr); });
}
// The product gives 2 x 2 x 2 = 8 runs, one for each op, window and bit depth combination.
BENCHMARK(BM_Morphology)
    ->ArgsProduct({{iemMaximum, iemOpening}, {2, 10}, {0, 1}})
    ->ArgNames({"op", "window", "onebit"})
    ->Unit(benchmark::kMillisecond);

void BM_BumpMapping(benchmark::State& state) {
    RunOnCopy(state, Photo(), [](TIEBitmap& b) {
        TProgressRec p = NullProgressRec();
        // The light is placed a third of the way across and down, and the effect covers the whole
        // bitmap.
        _BumpMapping(b, b.Width() / 3, b.Height() / 3, 1500, 1500, 40, CreateRGB(255, 230, 200), 0, 0, b.Width(),
                     b.Height(), p);
    });
}
BENCHMARK(BM_BumpMapping)->Unit(benchmark::kMillisecond);

void BM_Lens(benchmark::State& state) {
    RunOnCopy(state, Photo(), [](TIEBitmap& b) {
        TProgressRec p = NullProgressRec();
        // The lens is centred on the image, with its extent set to the full width and height.
        _lens(b, b.Width() / 2, b.Height() / 2, b.Width(), b.Height(), 1.6, p);
    });
}
BENCHMARK(BM_Lens)->Unit(benchmark::kMillisecond);

void BM_Wave(benchmark::State& state) {
    const bool reflective = state.range(0) != 0;
    RunOnCopy(state, Photo(), [&](TIEBitmap& b) {
        TProgressRec p = NullProgressRec();
        IEWave(b, 12, 40, 30, reflective, p);
    });
}
BENCHMARK(BM_Wave)->Arg(0)->Arg(1)->ArgNames({"reflective"})->Unit(benchmark::kMillisecond);

void BM_SoftShadow(benchmark::State& state) {
    // The shadows need the alpha ellipse, so these runs copy the shaped photo instead of the plain
    // one.
    RunOnCopy(state, PhotoWithShape(), [](TIEBitmap& b) {
        _IEAddSoftShadow(b, 10, 5, 5, 60, true, CreateRGB(0, 0, 0), {}, nullptr);
    });
}
BENCHMARK(BM_SoftShadow)->Unit(benchmark::kMillisecond);

void BM_InnerShadow(benchmark::State& state) {
    RunOnCopy(state, PhotoWithShape(), [](TIEBitmap& b) {
        _IEAddInnerShadow(b, 10, 5, 5, CreateRGB(0, 0, 0), {}, nullptr);
    });
}
BENCHMARK(BM_InnerShadow)->Unit(benchmark::kMillisecond);

void BM_SoftShadowRect(benchmark::State& state) {
    const double radius = static_cast<double>(state.range(0));
    TIEBitmap work;
    for (auto _ : state) {
        // The copy is made with timing paused, because the call below changes work in place.
        state.PauseTiming();
        work.Assign(PhotoWithShape());
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            _IEAddSoftShadowRect(work, radius, 5, 5, 60, CreateRGB(0, 0, 0), 2000, 1500, 3999, 2499));
    }
    // 2000 * 1000 is the span from 2000 to 3999 and from 1500 to 2499, counting both ends.
    state.SetItemsProcessed(state.iterations() * 2000 * 1000);
}
BENCHMARK(BM_SoftShadowRect)->Arg(0)->Arg(4)->ArgNames({"radius"})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
