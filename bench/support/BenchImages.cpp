/*
 * Builds the shared 24 MP test photo on first request and adds the build type and compiler flags
 * to every run's context. The photo is made under std::call_once, so concurrent first callers wait
 * for one build and all get the same image.
 */
#include "support/BenchImages.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

using namespace pictor;

namespace benchimg {

namespace {
// Printed in the context block of every benchmark run.
[[maybe_unused]] const bool kBuildContext = [] {
    // Runs at static initialisation, before any benchmark, so every report carries both entries.
    benchmark::AddCustomContext("build_type", SUITE_BUILD_TYPE);
    benchmark::AddCustomContext("cxx_flags", SUITE_CXX_FLAGS);
    return true;
}();
} // namespace

const TIEBitmap& Photo24MP() {
    static std::unique_ptr<TIEBitmap> photo;
    static std::once_flag once;
    std::call_once(once, [] {
        photo = std::make_unique<TIEBitmap>(PhotoWidth, PhotoHeight, ie24RGB);
        uint32_t s = 2463534242u;
        for (int y = 0; y < PhotoHeight; ++y) {
            TRGB* row = photo->Row<TRGB>(y);
            for (int x = 0; x < PhotoWidth; ++x) {
                s ^= s << 13; s ^= s >> 17; s ^= s << 5;
                // n spans -12 to 12; it is added to red and green and subtracted from blue.
                const int n = static_cast<int>(s % 25) - 12;
                auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
                row[x].r = clamp(30 + x * 190 / PhotoWidth + n);
                row[x].g = clamp(20 + y * 200 / PhotoHeight + n);
                row[x].b = clamp(40 + (x + y) * 150 / (PhotoWidth + PhotoHeight) - n);
            }
        }
    });
    return *photo;
}

} // namespace benchimg
