// Histogram equalisation and matching: grey-histogram equalisation steered by each pixel's 3 x 3
// neighbourhood, a two-step per-channel stretch between limit colours, and matching one
// channel (or all three, to another image) to a given histogram.
// Rectangles are half-open and clipped here; progress by the rows formula.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pictor/IEBitmap.h"

namespace pictor {

// ie24RGB: the lower and upper equalisation tables of the whole bitmap's grey histogram; each
// pixel of the rectangle becomes its channels through one of them, or its 3 x 3 mean, by how
// the grey of that mean compares with the table entries of the pixel's grey. Grey levels use
// the global weights, limited to 0..255.
void _HistAutoEqualize(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                       TObject* Sender);


// ie24RGB: each channel v of the rectangle becomes B[A[v]], A stretching lo..255 to 0..255 and
// B 0..hi to 0..255 (hi raised to at least 1 first); equal limits change nothing.
void IEHistEqualize(TIEBitmap& bitmap, const TRGB& LoThresh, const TRGB& HiThresh, int x1, int y1, int x2, int y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender);

using TIELevelCounts = std::array<int64_t, 256>;

// ie24RGB (byte `channel`: 0 blue, 1 green, 2 red) and ie48RGB (high byte of word 2 - channel,
// written back times 257): the channel equalised over the whole bitmap, then mapped to the
// level whose cumulative share of Histogram (total N) is nearest, the lowest on ties.
// MaxLevel is the histogram's last level: only 255 is handled. Unchanged for another
// MaxLevel, N <= 0, a channel outside 0..2, another format or a bitmap without pixels.
void IEHistogramSpecification(TIEBitmap& bitmap, int channel, const TIELevelCounts& Histogram, int MaxLevel,
                              int64_t N);

// Gives each channel of target (ie24RGB or ie48RGB) the histogram of the same channel of the
// reference (ie24RGB with pixels); otherwise nothing changes.
void IEAdjustColors(const TIEBitmap& reference, TIEBitmap& target);

} // namespace pictor
