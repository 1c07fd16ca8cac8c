#include "gmLinearAutoContrast.h"

#include <algorithm>

namespace tonvale {

void TgmLinearAutoContrast::Execute(gr32::TBitmap32* ABitmap) const {
    TgmLinearLevelRanges ranges;
    if (!FindLinearLevelRanges(ABitmap, FShadowsClipPercent, FHighlightsClipPercent, ranges)) return;
    const int low = std::min({ranges.Low[0], ranges.Low[1], ranges.Low[2]});
    const int high = std::max({ranges.High[0], ranges.High[1], ranges.High[2]});
    std::array<uint8_t, 256> table;
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = LinearStretchEntry(i, low, high, false);
    ApplyChannelTables(*ABitmap, {table, table, table});
}

} // namespace tonvale
