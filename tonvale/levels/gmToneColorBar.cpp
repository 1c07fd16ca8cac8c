/*
 * Keeps a 256-entry table of blue, green and red and paints it into a bitmap as a bar. SetChannel
 * fills the table with a ramp and tone_color_bar_set_buffers fills it from three tables.
 * tone_color_bar_expose reads each entry through Entry, painting left to right when horizontal or
 * with entry 255 at the top when vertical.
 */
#include "gmToneColorBar.h"

#include "platform/rtl/SysUtils.h"
#include "processing/IEMath.h"

namespace tonvale {

using gr32::TColor32;
using rtl::CheckedAt;

void TgmToneColorBar::SetChannel(int AValue) {
    FChannel = AValue;
    // Channel 1 keeps only red, 2 only green and 3 only blue; 0 or any other value gives a grey
    // ramp.
    double r = 1, g = 1, b = 1;
    switch (AValue) {
    case 1: g = b = 0; break;
    case 2: r = b = 0; break;
    case 3: r = g = 0; break;
    default: break;
    }
    for (int i = 0; i < 256; ++i) {
        // For example, channel 2 at i = 200 gives blue 0, green 200 and red 0.
        CheckedAt(FBuf, i * 3 + 0) = static_cast<uint8_t>(pictor::IERound(b * i));
        CheckedAt(FBuf, i * 3 + 1) = static_cast<uint8_t>(pictor::IERound(g * i));
        CheckedAt(FBuf, i * 3 + 2) = static_cast<uint8_t>(pictor::IERound(r * i));
    }
}

void TgmToneColorBar::tone_color_bar_set_buffers(std::span<const uint8_t> ARedArray, std::span<const uint8_t> AGreenArray,
                                                 std::span<const uint8_t> ABlueArray) {
    for (int j = 0; j < 256; ++j) {
        // All three read before the entry changes: a missing element leaves entry j as it was.
        const uint8_t red = CheckedAt(ARedArray, j), green = CheckedAt(AGreenArray, j), blue = CheckedAt(ABlueArray, j);
        CheckedAt(FBuf, j * 3 + 0) = blue;
        CheckedAt(FBuf, j * 3 + 1) = green;
        CheckedAt(FBuf, j * 3 + 2) = red;
    }
}

TColor32 TgmToneColorBar::Entry(int i) const {
    // Alpha is 0 so that expose can OR the entry into a pixel whose colour bits were cleared,
    // keeping that pixel's own alpha.
    return gr32::Color32(CheckedAt(FBuf, i * 3 + 2), CheckedAt(FBuf, i * 3 + 1), CheckedAt(FBuf, i * 3 + 0), 0);
}

void TgmToneColorBar::tone_color_bar_expose(gr32::TBitmap32& ADestBmp) {
    const int w = ADestBmp.Width(), h = ADestBmp.Height();
    if (w < 1 || h < 1) return;
    if (FOrientation == GTK_ORIENTATION_HORIZONTAL) {
        const int rows = FHalfProcess ? h / 2 : h;
        for (int y = 0; y < rows; ++y) {
            TColor32* row = ADestBmp.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                // The column maps to an entry as x x 256 / w, computed in 64 bits. For example, w
                // = 128 shows every second entry, and x = 127 gives entry 254.
                const TColor32 e = Entry(static_cast<int>(int64_t{x} * 256 / w));
                row[x] = (row[x] & 0xFF000000u) | e;
            }
        }
        // Later paints renew only the upper half; the lower keeps the first paint's picture.
        if (!FHalfProcess) FHalfProcess = true;
    } else {
        for (int y = 0; y < h; ++y) {
            // The top row shows entry 255 and the bottom row the lowest. For example, h = 256 and
            // y = 255 give entry 0.
            const TColor32 e = Entry(255 - static_cast<int>(int64_t{y} * 256 / h));
            TColor32* row = ADestBmp.ScanLine(y);
            for (int x = 0; x < w; ++x) row[x] = (row[x] & 0xFF000000u) | e;
        }
    }
    ADestBmp.Changed();
}

} // namespace tonvale
