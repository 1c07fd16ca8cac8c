/*
 * Builds the auto contrast tables: one stretch from the lowest channel low to the highest channel
 * high, shared by red, green and blue.
 */
#include "gmLinearAutoContrast.h"

#include <algorithm>

namespace tonvale {

bool TgmLinearAutoContrast::ChannelTables(const TgmChannelCounts& ACounts, uint64_t ANPixels,
                                          TgmChannelTables& ATables) const {
    TgmLinearLevelRanges ranges;
    if (ANPixels == 0 ||
        !LinearLevelRangesFromCounts(ACounts, ANPixels, FShadowsClipPercent, FHighlightsClipPercent, ranges))
        return false;
    // This is the widest range over the three channels; for example, lows 12, 5 and 9 with highs
    // 240, 250 and 230 give 5 to 250.
    const int low = std::min({ranges.Low[0], ranges.Low[1], ranges.Low[2]});
    const int high = std::max({ranges.High[0], ranges.High[1], ranges.High[2]});
    for (int i = 0; i < 256; ++i) ATables[0][static_cast<size_t>(i)] = LinearStretchEntry(i, low, high, false);
    ATables[1] = ATables[2] = ATables[0];
    return true;
}

} // namespace tonvale
