// Automatic linear stretch of red, green and blue over one common range, keeping the colour
// balance; the clip percentages and the counting are those of the linear auto level.
#pragma once

#include "tonvale/levels/gmLinearAutoLevel.h"

namespace tonvale {

class TgmLinearAutoContrast : public TgmLinearClipPercents {
public:
    TgmLinearAutoContrast() = default;
    // Stretches the smallest channel low to the largest channel high onto 0 to 255, in place.
    void Execute(gr32::TBitmap32* ABitmap) const;
};

} // namespace tonvale
