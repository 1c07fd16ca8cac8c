/*
 * Applies the byte tables held in a TgmToneLut to 32-bit pixels. LutProcess picks a table for each
 * channel from the channel set and checks every table it needs: Table raises ERangeError when
 * there are no tables or the index is bad, and NeededTable raises it for a short table. Only then
 * does it size the destination and map it, either through a single grey table or through
 * MapColorChannels. MapColorChannelsBGR maps 24-bit b, g, r rows in place and writes a 32-bit copy
 * of each pixel as it goes.
 */
#include "gmToneLut.h"

#include <array>

#include "platform/rtl/SysUtils.h"

namespace tonvale {

using gr32::TColor32;

std::vector<uint8_t>& TgmToneLut::Table(int i) const {
    // Null LUTs raise the same error as a bad index.
    if (!LUTs) rtl::RaiseRangeError();
    return rtl::CheckedAt(*LUTs, i);
}

void LutInit(TgmToneLut& ALut) {
    // Only this record's reference is dropped; other copies keep the shared tables.
    ALut.LUTs.reset();
    ALut.NChannels = 0;
}

namespace {

const std::vector<uint8_t>& NeededTable(const TgmToneLut& lut, int i) {
    const std::vector<uint8_t>& table = lut.Table(i);
    // A table with fewer than 256 entries would let a byte index run past its end.
    if (table.size() < 256) rtl::RaiseRangeError();
    return table;
}

} // namespace

void MapColorChannels(const TColor32* ASource, TColor32* ADest, int64_t ACount, const uint8_t* ARed,
                      const uint8_t* AGreen, const uint8_t* ABlue) {
    // Each table turned into its part of a whole pixel once: three lookups and ors a pixel.
    TColor32 red[256], green[256], blue[256];
    for (int v = 0; v < 256; ++v) {
        // Each entry is pre-shifted into place, e.g. ARed[v] = 0x80 becomes 0x00800000.
        red[v] = TColor32{ARed[v]} << 16;
        green[v] = TColor32{AGreen[v]} << 8;
        blue[v] = TColor32{ABlue[v]};
    }
    for (int64_t k = 0; k < ACount; ++k) {
        const TColor32 p = ASource[k];
        // Each pixel is read before its own index is written, so this works in place.
        ADest[k] = (p & 0xFF000000u) | red[(p >> 16) & 0xFF] | green[(p >> 8) & 0xFF] | blue[p & 0xFF];
    }
}

void MapColorChannelsBGR(uint8_t* ARow, TColor32* ADest, int64_t ACount, const uint8_t* ARed, const uint8_t* AGreen,
                         const uint8_t* ABlue) {
    for (int64_t k = 0; k < ACount; ++k) {
        uint8_t* p = ARow + 3 * k;
        // Byte 0 of each 3-byte pixel is blue and byte 2 is red.
        const uint8_t b = ABlue[p[0]], g = AGreen[p[1]], r = ARed[p[2]];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        ADest[k] = gr32::Color32(r, g, b);
    }
}

// ALut is taken by value, but the copy still shares the caller's tables.
void LutProcess(TgmToneLut ALut, const gr32::TBitmap32& ASource, gr32::TBitmap32& ADest, TgmChannelSet AChannelSet) {
    // The variant is chosen once: the grey table, or one table per colour (the identity where the
    // set leaves a channel alone). Tables are checked before the destination changes.
    static const auto identity = [] {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
        return t;
    }();
    const bool gray = AChannelSet.Contains(csGrayscale);
    const uint8_t* tables[3] = {identity.data(), identity.data(), identity.data()};
    if (gray) {
        // Grayscale needs only table 2; red and green keep the identity pointers but are unused.
        tables[2] = NeededTable(ALut, 2).data();
    } else {
        if (AChannelSet.Contains(csRed)) tables[0] = NeededTable(ALut, 0).data();
        if (AChannelSet.Contains(csGreen)) tables[1] = NeededTable(ALut, 1).data();
        if (AChannelSet.Contains(csBlue)) tables[2] = NeededTable(ALut, 2).data();
    }
    // The same bitmap is mapped in place without being resized.
    if (&ADest != &ASource) ADest.SetSize(ASource.Width(), ASource.Height());
    const int64_t count = int64_t{ASource.Width()} * ASource.Height();
    // An empty source skips the mapping, but Changed is still signalled.
    if (count > 0) {
        const TColor32* src = ASource.Bits();
        TColor32* dst = ADest.Bits();
        if (gray) {
            TColor32 grey[256];
            // Multiplying by 0x010101 copies the byte into red, green and blue, e.g. 0x40 becomes
            // 0x404040.
            for (int v = 0; v < 256; ++v) grey[v] = TColor32{tables[2][v]} * 0x010101u;
            for (int64_t k = 0; k < count; ++k) {
                const TColor32 p = src[k];
                dst[k] = (p & 0xFF000000u) | grey[p & 0xFF];
            }
        } else {
            MapColorChannels(src, dst, count, tables[0], tables[1], tables[2]);
        }
    }
    ADest.Changed();
}

} // namespace tonvale
