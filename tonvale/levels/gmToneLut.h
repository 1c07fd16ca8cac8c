// Byte lookup tables that apply the levels to a 32-bit bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gr32/GR32.h"
#include "tonvale/levels/gmTypes.h"

namespace tonvale {

using TgmLutTables = std::vector<std::vector<uint8_t>>;

// One 256-entry table per channel. Copies of the record share their tables: a byte written
// through one copy is seen by all; LUTSetup gives its tool new tables, leaving older copies with
// the old ones.
struct TgmToneLut {
    std::shared_ptr<TgmLutTables> LUTs; // null: no tables
    int NChannels = 0;

    int TableCount() const { return LUTs ? static_cast<int>(LUTs->size()) : 0; }
    // Table i; an index outside the tables held raises ERangeError.
    std::vector<uint8_t>& Table(int i) const;
};

// Red, green and blue of count pixels through three 256-entry tables, alpha kept; the source
// may be the destination.
void MapColorChannels(const gr32::TColor32* ASource, gr32::TColor32* ADest, int64_t ACount, const uint8_t* ARed,
                      const uint8_t* AGreen, const uint8_t* ABlue);
// Red, green and blue of count pixels of a b, g, r row through the three tables, in place, each
// result also written opaque into ADest (the row and its 32-bit copy in one pass).
void MapColorChannelsBGR(uint8_t* ARow, gr32::TColor32* ADest, int64_t ACount, const uint8_t* ARed,
                         const uint8_t* AGreen, const uint8_t* ABlue);

// Removes all tables; NChannels 0.
void LutInit(TgmToneLut& ALut);

// Maps the source into the destination (resized to the source): with csGrayscale in the set
// red, green and blue all become entry [blue] of table 2; otherwise each of csRed, csGreen and
// csBlue maps its channel through table 0, 1 or 2 and leaves the others as they were. Alpha is
// copied; csAlpha has no effect. The tables the set needs must hold 256 entries each, else
// ERangeError is raised before the destination is touched.
void LutProcess(TgmToneLut ALut, const gr32::TBitmap32& ASource, gr32::TBitmap32& ADest, TgmChannelSet AChannelSet);

} // namespace tonvale
