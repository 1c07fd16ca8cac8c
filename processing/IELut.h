// Per-level tables applied to ie24RGB rows: the inner loop of every operation whose result
// for a channel depends only on that channel's level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEParallel.h"

namespace pictor {

// One 256-entry byte table per channel, indexed in the byte order of a pixel (0 blue, 1 green, 2 red).
struct TIELut24 {
    uint8_t t[3][256];
    void SetIdentity(int channel) {
        for (int i = 0; i < 256; ++i) t[channel][i] = static_cast<uint8_t>(i);
    }
};

// Pixels x1..x2 - 1 of one ie24RGB row through their channels' tables (on processors with
// byte permutes, 64 bytes at a time: the same bytes).
void IEMapRow24(uint8_t* row, int x1, int x2, const TIELut24& lut);

// Pixels x1..x2 - 1 of rows y1..y2 - 1 of an ie24RGB bitmap through the tables, in bands on every
// processor for a large rectangle; rowDone(y) after each row, in order, on the caller's thread.
template <typename RowDone>
void IEMapRect24(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIELut24& lut, RowDone&& rowDone) {
    IEParallelRows(
        y1, y2, int64_t(x2 - x1) * (y2 - y1),
        [&](int b0, int b1) {
            for (int y = b0; y < b1; ++y) IEMapRow24(bitmap.ScanLine(y), x1, x2, lut);
        },
        std::forward<RowDone>(rowDone));
}

} // namespace pictor
