// Automatic linear stretch of red, green and blue over one common range, keeping the colour
// balance; the clip percentages and the counting are those of the linear auto level.
#pragma once

#include "tonvale/levels/gmLinearAutoLevel.h"

namespace tonvale {

// Execute stretches the smallest channel low to the largest channel high onto 0 to 255.
class TgmLinearAutoContrast : public TgmLinearClipPercents {
public:
    TgmLinearAutoContrast() = default;
    bool ChannelTables(const TgmChannelCounts& ACounts, uint64_t ANPixels, TgmChannelTables& ATables) const override;
};

} // namespace tonvale
