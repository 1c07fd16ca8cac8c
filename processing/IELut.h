// Per-level tables applied to ie24RGB rows: the inner loop of every operation whose result
// for a channel depends only on that channel's level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pictor {

// One 256-entry byte table per channel, indexed in the byte order of a pixel (0 blue, 1 green, 2 red).
struct TIELut24 {
    uint8_t t[3][256];
    void SetIdentity(int channel) {
        for (int i = 0; i < 256; ++i) t[channel][i] = static_cast<uint8_t>(i);
    }
};

// Pixels x1..x2 - 1 of one ie24RGB row through their channels' tables.
inline void IEMapRow24(uint8_t* row, int x1, int x2, const TIELut24& lut) {
    const uint8_t* tb = lut.t[0];
    const uint8_t* tg = lut.t[1];
    const uint8_t* tr = lut.t[2];
    uint8_t* p = row + static_cast<ptrdiff_t>(x1) * 3;
    uint8_t* const end = row + static_cast<ptrdiff_t>(x2) * 3;
    for (; p < end; p += 3) {
        const uint8_t b = tb[p[0]], g = tg[p[1]], r = tr[p[2]];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
}

} // namespace pictor
