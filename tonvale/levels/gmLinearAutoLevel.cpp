#include "gmLinearAutoLevel.h"

#include <cmath>

#include "processing/IEMath.h"
#include "tonvale/levels/gmToneLut.h"

namespace tonvale {

using gr32::TColor32;

float TgmLinearClipPercents::Limited(float v) {
    if (std::isnan(v)) return 0.0f;
    if (v < 0.0f) return 0.0f;
    if (v > 9.99f) return 9.99f;
    return v;
}

namespace {

// N x percent x 0.01, left to right in double, rounded half to even. The percentage is at most
// 9.99, so the product stays below N and fits.
uint64_t ClipCount(uint64_t n, float percent) {
    return static_cast<uint64_t>(std::nearbyint(static_cast<double>(n) * static_cast<double>(percent) * 0.01));
}

} // namespace

void LinearLevelRangesFromCounts(const std::array<std::array<uint64_t, 256>, 3>& ACounts, uint64_t ANPixels,
                                 float AShadowsClipPercent, float AHighlightsClipPercent, TgmLinearLevelRanges& ARanges) {
    const uint64_t s = ClipCount(ANPixels, AShadowsClipPercent);
    const uint64_t h = ClipCount(ANPixels, AHighlightsClipPercent);
    for (int c = 0; c < 3; ++c) {
        const auto& counts = ACounts[static_cast<size_t>(c)];
        int low = 0, high = 0;
        uint64_t sum = 0;
        for (int i = 0; i <= 255; ++i) {
            sum += counts[static_cast<size_t>(i)];
            if (sum >= s) { low = i; break; }
        }
        sum = 0;
        for (int i = 255; i >= 0; --i) {
            sum += counts[static_cast<size_t>(i)];
            if (sum >= h) { high = i; break; }
        }
        ARanges.Low[static_cast<size_t>(c)] = low;
        ARanges.High[static_cast<size_t>(c)] = high;
    }
}

bool FindLinearLevelRanges(const gr32::TBitmap32* ABitmap, float AShadowsClipPercent, float AHighlightsClipPercent,
                           TgmLinearLevelRanges& ARanges) {
    if (!ABitmap || ABitmap->Width() <= 0 || ABitmap->Height() <= 0) return false;
    std::array<std::array<uint64_t, 256>, 3> counts{};
    const uint64_t n = static_cast<uint64_t>(ABitmap->Width()) * static_cast<uint64_t>(ABitmap->Height());
    const TColor32* p = ABitmap->Bits();
    for (uint64_t k = 0; k < n; ++k) {
        const TColor32 c = p[k];
        ++counts[0][(c >> 16) & 0xFF];
        ++counts[1][(c >> 8) & 0xFF];
        ++counts[2][c & 0xFF];
    }
    LinearLevelRangesFromCounts(counts, n, AShadowsClipPercent, AHighlightsClipPercent, ARanges);
    for (int c = 0; c < 3; ++c)
        if (ARanges.Low[static_cast<size_t>(c)] != ARanges.High[static_cast<size_t>(c)]) return true;
    return false;
}

uint8_t LinearStretchEntry(int i, int low, int high, bool highIncluded) {
    if (i <= low) return 0;
    if (highIncluded ? i >= high : i > high) return 255;
    const int v = pictor::IERound(static_cast<double>(i - low) / static_cast<double>(high - low) * 255.0);
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

void ApplyChannelTables(gr32::TBitmap32& ABitmap, const std::array<std::array<uint8_t, 256>, 3>& ATables) {
    const int64_t n = int64_t{ABitmap.Width()} * ABitmap.Height();
    if (n <= 0) return;
    MapColorChannels(ABitmap.Bits(), ABitmap.Bits(), n, ATables[0].data(), ATables[1].data(), ATables[2].data());
    ABitmap.Changed();
}

void TgmLinearAutoLevel::Execute(gr32::TBitmap32* ABitmap) const {
    TgmLinearLevelRanges ranges;
    if (!FindLinearLevelRanges(ABitmap, FShadowsClipPercent, FHighlightsClipPercent, ranges)) return;
    std::array<std::array<uint8_t, 256>, 3> tables;
    for (size_t c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            tables[c][static_cast<size_t>(i)] = LinearStretchEntry(i, ranges.Low[c], ranges.High[c], true);
    ApplyChannelTables(*ABitmap, tables);
}

} // namespace tonvale
