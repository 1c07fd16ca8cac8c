// The selection write-back: CopyIEBitmap of the 24 MP photo through a 24 MP elliptical mask.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/pictor/IEMask.h"
#include "support/BenchImages.h"

using namespace pictor;

namespace {

// An 8-bit ellipse inscribed in the image with a one-pixel antialiased edge (values 1..254 there).
const TIEMask& EllipseMask() {
    static std::unique_ptr<TIEMask> mask = [] {
        const int w = benchimg::PhotoWidth, h = benchimg::PhotoHeight;
        auto m = std::make_unique<TIEMask>(w, h, 8);
        const double cx = w / 2.0, cy = h / 2.0, a = w / 2.0 - 2, b = h / 2.0 - 2;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = m->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const double dx = (x + 0.5 - cx) / a, dy = (y + 0.5 - cy) / b;
                // Distance inside the edge in pixels, roughly: (1 - r) times the smaller radius.
                const double inside = (1.0 - std::sqrt(dx * dx + dy * dy)) * std::min(a, b);
                row[x] = static_cast<uint8_t>(std::clamp(std::nearbyint((inside + 0.5) * 255.0), 0.0, 255.0));
            }
        }
        m->SyncRect();
        return m;
    }();
    return *mask;
}

void BM_CopyIEBitmap_24MP_Ellipse(benchmark::State& state) {
    const TIEBitmap& photo = benchimg::Photo24MP();
    const TIEMask& mask = EllipseMask();
    TIEBitmap dest(photo.Width(), photo.Height(), ie24RGB);
    dest.Fill(0x808080);
    for (auto _ : state) {
        mask.CopyIEBitmap(dest, photo, false, false, false);
        benchmark::DoNotOptimize(dest.ScanLine(photo.Height() / 2));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}
BENCHMARK(BM_CopyIEBitmap_24MP_Ellipse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
