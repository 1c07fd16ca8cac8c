// Automatic linear stretch of red, green and blue, each over its own range (which also removes a
// colour cast), after letting a small share of the pixels go to black and to white.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gr32/GR32.h"

namespace tonvale {

// The two clip percentages both corrections share: the share of the pixels, in per cent, let go
// to black (shadows) and to white (highlights). A value written is kept between 0 and 9.99; NaN
// is stored as 0.
class TgmLinearClipPercents {
public:
    float ShadowsClipPercent() const { return FShadowsClipPercent; }
    void SetShadowsClipPercent(float AValue) { FShadowsClipPercent = Limited(AValue); }
    float HighlightsClipPercent() const { return FHighlightsClipPercent; }
    void SetHighlightsClipPercent(float AValue) { FHighlightsClipPercent = Limited(AValue); }

protected:
    static float Limited(float v);
    float FShadowsClipPercent = 0.1f;
    float FHighlightsClipPercent = 0.1f;
};

// The low and high level of red, green and blue (index 0, 1, 2) found by the common counting.
struct TgmLinearLevelRanges {
    std::array<int, 3> Low{};
    std::array<int, 3> High{};
};

// The common part of both corrections: counts the three channels over all N pixels, makes
// S = N x shadows x 0.01 and H = N x highlights x 0.01 (double, from the single percentages,
// rounded half to even) and finds each channel's low level (first from 0 whose running count
// reaches S) and high level (first from 255 whose running count from the top reaches H); a
// level not found is 0. False, with nothing to do, for an absent or empty bitmap or when low
// equals high in all three channels.
bool FindLinearLevelRanges(const gr32::TBitmap32* ABitmap, float AShadowsClipPercent, float AHighlightsClipPercent,
                           TgmLinearLevelRanges& ARanges);

// The same steps from the counts themselves (N = the sum of a channel's counts).
void LinearLevelRangesFromCounts(const std::array<std::array<uint64_t, 256>, 3>& ACounts, uint64_t ANPixels,
                                 float AShadowsClipPercent, float AHighlightsClipPercent, TgmLinearLevelRanges& ARanges);

// One stretch table entry: 0 at or below low; 255 at or above high (highIncluded) or above
// high; between them (i - low) / (high - low) x 255 rounded half to even, at most 255.
uint8_t LinearStretchEntry(int i, int low, int high, bool highIncluded);

// Replaces red, green and blue of every pixel by their tables' entries; alpha is kept.
void ApplyChannelTables(gr32::TBitmap32& ABitmap, const std::array<std::array<uint8_t, 256>, 3>& ATables);

class TgmLinearAutoLevel : public TgmLinearClipPercents {
public:
    TgmLinearAutoLevel() = default;
    // Stretches each channel's own range onto 0 to 255, in place.
    void Execute(gr32::TBitmap32* ABitmap) const;
};

} // namespace tonvale
