// Automatic linear stretch of red, green and blue, each over its own range (which also removes a
// colour cast), after letting a small share of the pixels go to black and to white.
#pragma once

#include <array>
#include <cstdint>

#include "platform/gr32/GR32.h"

namespace tonvale {

// Counts of red, green and blue levels (index 0, 1, 2) and one table per colour.
using TgmChannelCounts = std::array<std::array<uint64_t, 256>, 3>;
using TgmChannelTables = std::array<std::array<uint8_t, 256>, 3>;

// Counts the red, green and blue levels of pixels added in any number of runs. Pixels are counted
// in turn into four sets of 32-bit counters (a run of one colour then does not wait on one
// counter), added into the 64-bit totals before any counter could overflow.
class TgmChannelCounter {
public:
    void AddPixels(const gr32::TColor32* APixels, int64_t ACount);
    // Count pixels of a b, g, r row (an ie24RGB or pf24bit row).
    void AddBGR(const uint8_t* ARow, int64_t ACount);
    // The counts of every pixel added so far.
    const TgmChannelCounts& Counts();
    uint64_t PixelCount() const { return fTotal; }

private:
    // pixel(k) gives the k-th pixel's levels as 0x..RRGGBB.
    template <typename Pixel>
    void Add(int64_t count, Pixel&& pixel);
    void Flush();
    uint32_t fSets[4][3][256] = {};
    uint64_t fPending = 0, fTotal = 0; // pixels in the sets; pixels added
    TgmChannelCounts fCounts{};
};

// The two clip percentages both corrections share: the share of the pixels, in per cent, let go
// to black (shadows) and to white (highlights). A value written is kept between 0 and 9.99; NaN
// is stored as 0.
class TgmLinearClipPercents {
public:
    virtual ~TgmLinearClipPercents() = default;
    float ShadowsClipPercent() const { return FShadowsClipPercent; }
    void SetShadowsClipPercent(float AValue) { FShadowsClipPercent = Limited(AValue); }
    float HighlightsClipPercent() const { return FHighlightsClipPercent; }
    void SetHighlightsClipPercent(float AValue) { FHighlightsClipPercent = Limited(AValue); }

    // The correction's tables for the counts of n pixels; false when it changes nothing (no
    // pixels, or low equal to high in all three channels).
    virtual bool ChannelTables(const TgmChannelCounts& ACounts, uint64_t ANPixels, TgmChannelTables& ATables) const = 0;
    // Counts the bitmap's pixels and applies the tables, in place; alpha is kept.
    void Execute(gr32::TBitmap32* ABitmap) const;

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

// The common part of both corrections: from the counts of the three channels over all N pixels,
// makes S = N x shadows x 0.01 and H = N x highlights x 0.01 (double, from the single
// percentages, rounded half to even) and finds each channel's low level (first from 0 whose
// running count reaches S) and high level (first from 255 whose running count from the top
// reaches H); a level not found is 0. True when low differs from high in some channel (else
// there is nothing to do).
bool LinearLevelRangesFromCounts(const TgmChannelCounts& ACounts, uint64_t ANPixels, float AShadowsClipPercent,
                                 float AHighlightsClipPercent, TgmLinearLevelRanges& ARanges);

// One stretch table entry: 0 at or below low; 255 at or above high (highIncluded) or above
// high; between them (i - low) / (high - low) x 255 rounded half to even, at most 255.
uint8_t LinearStretchEntry(int i, int low, int high, bool highIncluded);

// Replaces red, green and blue of every pixel by their tables' entries; alpha is kept.
void ApplyChannelTables(gr32::TBitmap32& ABitmap, const TgmChannelTables& ATables);

// Execute stretches each channel's own range onto 0 to 255.
class TgmLinearAutoLevel : public TgmLinearClipPercents {
public:
    TgmLinearAutoLevel() = default;
    bool ChannelTables(const TgmChannelCounts& ACounts, uint64_t ANPixels, TgmChannelTables& ATables) const override;
};

} // namespace tonvale
