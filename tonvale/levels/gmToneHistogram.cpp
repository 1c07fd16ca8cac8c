/*
 * Counts the pixels of a 32-bit bitmap into four 256-bin channels (0 is the largest of red, green
 * and blue, then 1 red, 2 green and 3 blue) and draws one channel as vertical lines in its own
 * bitmap. tone_histogram_calculate sizes and zeroes the bins through AllocHistogramValues, and
 * then CountHistogramPixels adds the counts. The getters read fValues, and
 * tone_histogram_view_expose scales each column against the channel's largest bin, either linearly
 * or by a logarithm. fValues and fNChannels are the shared state: they stay empty, with 0
 * channels, until the first calculation, so drawing must come after one.
 */
#include "gmToneHistogram.h"

#include <cmath>

#include "platform/rtl/SysUtils.h"

namespace tonvale {

using rtl::CheckedAt;

namespace {

// The logarithm's base is 2.71828, not exactly e.
double HistogramLog(double v) { return std::log(v) / std::log(2.71828); }

} // namespace

// The map bitmap is made once, here; the bins stay empty until tone_histogram_calculate runs.
TgmToneHistogram::TgmToneHistogram() : fHistogramMap(std::make_unique<TBitmap32>(256, 256)) {}

TgmToneHistogram::~TgmToneHistogram() { FreeHistogramValues(); }

void TgmToneHistogram::AllocHistogramValues(int ABytes) {
    // ABytes 3 gives 4 channels: the value channel plus red, green and blue.
    const int channels = ABytes + 1;
    // Storage is rebuilt only when the channel count changes; arrays that are reused are still
    // zeroed below.
    if (channels != fNChannels) {
        FreeHistogramValues();
        fValues.resize(static_cast<size_t>(channels));
        fNChannels = channels;
    }
    // Zeroing is required because CountHistogramPixels adds with +=, so each calculation starts
    // from empty bins and does not add onto the last one.
    for (auto& bins : fValues) bins.fill(0.0);
}

void TgmToneHistogram::FreeHistogramValues() {
    fValues.clear();
    fNChannels = 0;
}

const std::array<double, 256>& TgmToneHistogram::Bins(int AChannel) const { return CheckedAt(fValues, AChannel); }

void TgmToneHistogram::tone_histogram_calculate(const TBitmap32* ARegion) {
    // A null region returns before the bins are touched, so the previous histogram stays.
    if (!ARegion) return;
    AllocHistogramValues(3);
    CountHistogramPixels(*ARegion);
}

void TgmToneHistogram::CountHistogramPixels(const TBitmap32& ARegion) {
    // Whole-number counters, turned into the double bins once: exact below 2^53 pixels.
    uint64_t counts[4][256] = {};
    const int w = ARegion.Width();
    for (int y = 0; y < ARegion.Height(); ++y) {
        const TColor32* row = ARegion.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const TColor32 p = row[x];
            const uint8_t r = gr32::RedComponent(p), g = gr32::GreenComponent(p), b = gr32::BlueComponent(p);
            ++counts[1][r];
            ++counts[2][g];
            ++counts[3][b];
            // The value channel takes the largest of the three, e.g. (10, 200, 30) lands in bin
            // 200.
            uint8_t v = r > g ? r : g;
            if (b > v) v = b;
            ++counts[0][v];
        }
    }
    // The integer counts are added onto the bins that AllocHistogramValues just zeroed.
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 256; ++i) fValues[static_cast<size_t>(c)][static_cast<size_t>(i)] += static_cast<double>(counts[c][i]);
}

double TgmToneHistogram::tone_histogram_get_value(int AChannel, int ABin) const {
    return CheckedAt(Bins(AChannel), ABin);
}

double TgmToneHistogram::tone_histogram_get_count(int AChannel, int AStart, int AEnd) const {
    // Only a three-channel histogram treats 4 as red; with four channels, 4 fails the guard below
    // and gives 0.
    if (fNChannels == 3 && AChannel == 4) AChannel = 1;
    // Channel 5 recurses over red, green and blue with the same range, so it also gives 0 before
    // any calculation.
    if (AChannel == 5)
        return tone_histogram_get_count(1, AStart, AEnd) + tone_histogram_get_count(2, AStart, AEnd) +
               tone_histogram_get_count(3, AStart, AEnd);
    // A reversed range is rejected before clamping: (300, 10) gives 0, while (-5, 300) clamps to
    // 0..255 and sums every bin.
    if (fNChannels == 0 || AEnd < AStart || AChannel >= fNChannels) return 0.0;
    const auto& bins = Bins(AChannel);
    const int start = AStart < 0 ? 0 : (AStart > 255 ? 255 : AStart);
    const int end = AEnd < 0 ? 0 : (AEnd > 255 ? 255 : AEnd);
    double sum = 0.0;
    for (int i = start; i <= end; ++i) sum += bins[static_cast<size_t>(i)];
    return sum;
}

double TgmToneHistogram::ChannelMaximum(int AChannel) const {
    if (fNChannels == 3 && AChannel == 4) AChannel = 1;
    if (fNChannels == 0 || (AChannel != 5 && AChannel >= fNChannels)) return 0.0;
    const auto& bins = Bins(AChannel);
    // Starting from bin 0 means an all-zero channel has a maximum of 0.
    double m = bins[0];
    for (double v : bins)
        if (v > m) m = v;
    return m;
}

double TgmToneHistogram::ScaledChannelMaximum(int AChannel) const {
    const double m = ChannelMaximum(AChannel);
    // A maximum of 1000 becomes about 6.9; a maximum of 0 gives 1.0 rather than the logarithm of
    // 0.
    if (fScale == TONE_HISTOGRAM_SCALE_LOGARITHMIC) return m > 0.0 ? HistogramLog(m) : 1.0;
    return m;
}

void TgmToneHistogram::tone_histogram_view_expose(int AChannel) {
    TBitmap32& map = *fHistogramMap;
    map.FillRect(map.ClipRect(), fBackgroundColor);
    // The maximum is rounded to a whole number before use, e.g. 6.9 becomes 7.
    const double m = std::nearbyint(ScaledChannelMaximum(AChannel));
    const int w = map.Width(), h = map.Height();
    for (int x = 0; x < w; ++x) {
        // Column x covers bins i up to j-1: with w 128, column 0 covers bins 0 and 1; with w 512,
        // j can equal i, and the column then shows bin i alone.
        const int i = static_cast<int>(int64_t{x} * 256 / w);
        const int j = static_cast<int>((int64_t{x} + 1) * 256 / w);
        DrawHistogramColumn(AChannel, x, i, j, m, h);
    }
}

void TgmToneHistogram::DrawHistogramColumn(int AChannel, int x, int i, int j, double m, int h) {
    const auto& bins = Bins(AChannel);
    // The start is bin i, so every column shows at least one bin.
    double v = CheckedAt(bins, i);
    for (int k = i + 1; k < j; ++k) {
        const double b = CheckedAt(bins, k);
        if (b > v) v = b;
    }
    // Empty bins draw nothing, and the logarithm is never taken of 0.
    if (v <= 0.0) return;
    // A maximum that scales to 0 (a logarithmic channel whose largest bin is 1) leaves no
    // height to divide by: the column stays background.
    if (m == 0.0) return;
    int y = 0;
    // Linear example: h 256, v 400 and m 1000 give round(255 x 0.4) = 102 pixels.
    if (fScale == TONE_HISTOGRAM_SCALE_LINEAR)
        y = rtl::CheckedRound((h - 1) * v / m);
    else if (fScale == TONE_HISTOGRAM_SCALE_LOGARITHMIC)
        y = rtl::CheckedRound((h - 1) * HistogramLog(v) / m);
    // |y| stays near h (v is at most the maximum the height is scaled to), so the line is short.
    fHistogramMap->Line(x, h - 1, x, h - y - 1, fLineColor);
}

} // namespace tonvale
