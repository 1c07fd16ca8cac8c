// A 256-step colour bar: the ramp of one channel, or three transfer tables side by side, painted
// into a 32-bit bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/gr32/GR32.h"
#include "tonvale/levels/gmGtkEnums.h"

namespace tonvale {

class TgmToneColorBar {
public:
    TgmToneColorBar() = default;

    // Paint only the upper half of a horizontal bar (set by the first horizontal paint).
    bool IsHalfProcess() const { return FHalfProcess; }
    void SetIsHalfProcess(bool v) { FHalfProcess = v; }
    int Channel() const { return FChannel; }
    // Builds the ramp from black to the channel's colour: 1 red, 2 green, 3 blue, any other white.
    void SetChannel(int AValue);
    TGtkOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TGtkOrientation o) { FOrientation = o; }

    // Entry j becomes (red j, green j, blue j) for j from 0 to 255; a shorter array raises
    // ERangeError once the entries before its missing element are written.
    void tone_color_bar_set_buffers(std::span<const uint8_t> ARedArray, std::span<const uint8_t> AGreenArray,
                                    std::span<const uint8_t> ABlueArray);
    // Paints the entries as a bar; nothing when a side of the bitmap is below 1. Alpha is kept.
    void tone_color_bar_expose(gr32::TBitmap32& ADestBmp);

    // Entry i as red, green, blue.
    gr32::TColor32 Entry(int i) const;

private:
    bool FHalfProcess = false;
    int FChannel = 0;
    TGtkOrientation FOrientation = GTK_ORIENTATION_HORIZONTAL;
    std::array<uint8_t, 768> FBuf{}; // 256 entries of blue, green, red
};

} // namespace tonvale
