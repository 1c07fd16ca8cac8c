// The pixel histogram of a 32-bit bitmap (value, red, green and blue) and its picture.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/gr32/GR32.h"

namespace tonvale {

using gr32::TBitmap32;
using gr32::TColor32;

enum TgmToneHistogramScale { TONE_HISTOGRAM_SCALE_LINEAR, TONE_HISTOGRAM_SCALE_LOGARITHMIC };

// Bins are doubles (counts), one array of 256 per channel: 0 value, 1 red, 2 green, 3 blue.
// Every channel and bin index is checked: one outside the arrays raises ERangeError.
class TgmToneHistogram {
public:
    TgmToneHistogram();
    ~TgmToneHistogram();
    TgmToneHistogram(const TgmToneHistogram&) = delete;
    TgmToneHistogram& operator=(const TgmToneHistogram&) = delete;

    // 256 x 256 unless a caller resizes it; drawn by tone_histogram_view_expose.
    TBitmap32* HistogramMap() const { return fHistogramMap.get(); }
    TColor32 LineColor() const { return fLineColor; }
    void SetLineColor(TColor32 c) { fLineColor = c; }
    TColor32 BackgroundColor() const { return fBackgroundColor; }
    void SetBackgroundColor(TColor32 c) { fBackgroundColor = c; }
    TgmToneHistogramScale Scale() const { return fScale; }
    void SetScale(TgmToneHistogramScale s) { fScale = s; }
    // 0 until the first calculation, then 4.
    int NChannels() const { return fNChannels; }

    // Counts every pixel of the region (alpha is not counted); an absent region changes nothing.
    void tone_histogram_calculate(const TBitmap32* ARegion);
    double tone_histogram_get_value(int AChannel, int ABin) const;
    // Sum of the bins from AStart to AEnd (clamped to 0..255); channel 5 sums red, green and blue.
    double tone_histogram_get_count(int AChannel, int AStart, int AEnd) const;
    // Draws one channel into HistogramMap.
    void tone_histogram_view_expose(int AChannel);

private:
    void AllocHistogramValues(int ABytes);
    void FreeHistogramValues();
    void CountHistogramPixels(const TBitmap32& ARegion);
    double ChannelMaximum(int AChannel) const;
    double ScaledChannelMaximum(int AChannel) const;
    void DrawHistogramColumn(int AChannel, int x, int i, int j, double m, int h);
    const std::array<double, 256>& Bins(int AChannel) const;

    std::unique_ptr<TBitmap32> fHistogramMap;
    TColor32 fLineColor = 0xFFBFBFBFu;
    TColor32 fBackgroundColor = 0xFFFFFFFFu;
    TgmToneHistogramScale fScale = TONE_HISTOGRAM_SCALE_LINEAR;
    std::vector<std::array<double, 256>> fValues;
    int fNChannels = 0;
};

} // namespace tonvale
