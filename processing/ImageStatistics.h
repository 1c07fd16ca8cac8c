// Measurements that change nothing: average colour (exact, or sampled on a grid with the spread
// of hues), per-channel standard deviation, number of colours, histograms.
// Rectangles are half-open and clipped here. The selection test: a pixel counts when there is
// no mask, the mask is empty, or the mask is set there. Workers on a frame's copy of the
// selection's bounding box test (x + mask.fX1, y + mask.fY1); the histogram, which reads the
// image itself, tests (x, y).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEMask.h"

namespace pictor {

struct THistogramItem {
    uint32_t R = 0, G = 0, B = 0, Gray = 0, Hue = 0;
};
static_assert(sizeof(THistogramItem) == 20);
using TIEHistogram = std::vector<THistogramItem>;

enum TIEHistogramContentItem : uint8_t { iehcRed = 0, iehcGreen, iehcBlue, iehcGray, iehcHue };
// Bit n for item n.
using TIEHistogramContent = uint8_t;
constexpr TIEHistogramContent IEHistContent(std::initializer_list<TIEHistogramContentItem> items) {
    TIEHistogramContent s = 0;
    for (TIEHistogramContentItem i : items) s = static_cast<TIEHistogramContent>(s | (1u << i));
    return s;
}
constexpr bool IEHistHas(TIEHistogramContent s, TIEHistogramContentItem i) { return (s >> i) & 1u; }

// ie24RGB only: each channel trunc(sum / count) over the selected pixels; black when none
// counts or the format is another.
TRGB IEAverageRGB(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2);

// The average of a grid of about iSampleCount samples (at least 5 x 5), read through GetPixels in
// any format. Without a mask and with Elliptical, only samples inside the ellipse inscribed in
// the rectangle count. iHueVariance receives the spread of the sampled HSV hues (0 when no
// sample counts and the exact average is returned; not written when the grid degenerates to
// the rectangle's first pixel, or the rectangle is empty, which returns black).
TRGB IEAverageRGB_Sample(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2,
                         int& iHueVariance, int iSampleCount, bool Elliptical);

// ie24RGB only: deviation per channel (0 blue, 1 green, 2 red) of the selected pixels from the
// means of the whole bitmap. Other formats leave stddev as it was.
void IEGetStandardDeviation(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2,
                            std::array<double, 3>& stddev);
// The mean of the three deviations (0 for other formats).
double IEGetStandardDeviation(const TIEBitmap& bitmap, const TIEMask* mask, int x1, int y1, int x2, int y2);

// Distinct colours in the rectangle: ie1g 0, 1 or 2; ie24RGB the number of distinct RGB values;
// 0 for other formats.
int IEGetImageNumColors(const TIEBitmap& bitmap, int x1, int y1, int x2, int y2);

// Histogram of ie8g, ie16g or ie24RGB with the named counters. Length 360 (hue degrees) when
// Content is exactly {iehcHue}, otherwise 2^(bits per channel); empty for a bitmap of width 0, of
// no format, or of more than 16 bits a channel. Other formats give zeroed counters.
TIEHistogram IEGetHistogram(const TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEMask* mask,
                            TIEHistogramContent Content);

// Grey-level histogram of the whole bitmap in any format (weights clamp to 0..255; ie32f values
// are clamped into 0..255, NaN counting as 0).
void _IEGetHistogram(const TIEBitmap& bitmap, std::array<int, 256>& counts);

} // namespace pictor
