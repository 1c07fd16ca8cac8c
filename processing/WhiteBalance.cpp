#include "processing/WhiteBalance.h"

#include <cstdint>
#include <vector>

#include "processing/IEColorConv.h"
#include "processing/IELut.h"
#include "processing/IEMath.h"
#include "platform/pictor/IEParallel.h"

namespace pictor {

namespace {

// Progress of these workers: after row r, trunc((100.0 / H) * r), the quotient formed first.
inline void RowDone(const TIEProgressEvent& ev, TObject* sender, int r, int height) {
    if (ev.Assigned()) ev(sender, IETrunc((100.0 / height) * r));
}

// Byte sums of one channel stay below 2^53, so integer sums give the same double as adding
// the bytes one by one in double precision.
struct ChannelSums {
    uint64_t sum[3] = {0, 0, 0};
    int64_t count = 0;
};

// rowSum(y, sums) adds row y into sums, for every row, in bands on every processor for a large
// image: integer sums of bands add up to the same totals in any order.
template <typename RowSum>
ChannelSums SumRows(const TIEBitmap& bitmap, RowSum&& rowSum) {
    ChannelSums total;
    const int w = bitmap.Width(), h = bitmap.Height();
    std::vector<ChannelSums> bands(static_cast<size_t>(IEResultBandCount(0, h)));
    IEParallelResultBands(0, h, int64_t(w) * h, [&](int b, int b0, int b1) {
        ChannelSums band;
        for (int y = b0; y < b1; ++y) rowSum(y, band);
        bands[static_cast<size_t>(b)] = band;
    }, [&](int b) {
        const ChannelSums& band = bands[static_cast<size_t>(b)];
        for (int c = 0; c < 3; ++c) total.sum[c] += band.sum[c];
        total.count += band.count;
    });
    return total;
}

} // namespace

void IEApplyCoefficients(TIEBitmap& bitmap, const TIEChannelFactors& coefficients,
                         const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    TIELut24 lut;
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) lut.t[c][i] = static_cast<uint8_t>(blimit(IETrunc(i * coefficients[c])));
    const int w = bitmap.Width(), h = bitmap.Height();
    IEMapRect24(bitmap, 0, 0, w, h, lut, [&](int y) { RowDone(OnProgress, Sender, y, h); });
}

void IEGetAverageValues(const TIEBitmap& bitmap, TIEChannelFactors& averages) {
    averages = {0, 0, 0};
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    ChannelSums s = SumRows(bitmap, [&](int y, ChannelSums& sums) {
        const uint8_t* p = bitmap.ScanLine(y);
        uint64_t row[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x, p += 3) {
            row[0] += p[0];
            row[1] += p[1];
            row[2] += p[2];
        }
        for (int c = 0; c < 3; ++c) sums.sum[c] += row[c];
    });
    s.count = static_cast<int64_t>(w) * h;
    for (int c = 0; c < 3; ++c) averages[c] = static_cast<double>(s.sum[c]) / static_cast<double>(s.count);
}

void IEGetMinMax(const TIEBitmap& bitmap, TIEChannelLimits& minima, TIEChannelLimits& maxima) {
    minima = {0xFFFF, 0xFFFF, 0xFFFF};
    maxima = {0, 0, 0};
    const int w = bitmap.Width(), h = bitmap.Height();
    if (bitmap.PixelFormat() == ie24RGB) {
        // Which values occur, per channel; the extremes follow from the flags.
        uint8_t seen[3][256] = {};
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) {
                seen[0][p[0]] = 1;
                seen[1][p[1]] = 1;
                seen[2][p[2]] = 1;
            }
        }
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                if (seen[c][v]) {
                    if (v < minima[c]) minima[c] = v;
                    if (v > maxima[c]) maxima[c] = v;
                }
    } else if (bitmap.PixelFormat() == ie48RGB) {
        for (int y = 0; y < h; ++y) {
            const uint16_t* p = bitmap.Row<uint16_t>(y);
            for (int x = 0; x < w; ++x, p += 3)
                for (int c = 0; c < 3; ++c) {
                    if (p[c] < minima[c]) minima[c] = p[c];
                    if (p[c] > maxima[c]) maxima[c] = p[c];
                }
        }
    }
}

bool IEWhiteBalance_ToRemove(double hue) {
    return (hue >= 0.01 && hue <= 0.04) || (hue >= 0.35 && hue <= 0.5) || (hue >= 0.57 && hue <= 0.59);
}

void IEGetAverageWhites(const TIEBitmap& bitmap, TIEChannelFactors& averages) {
    averages = {255, 255, 255};
    if (bitmap.PixelFormat() != ie24RGB) return;
    const int w = bitmap.Width();
    const ChannelSums s = SumRows(bitmap, [&](int y, ChannelSums& sums) {
        const TRGB* p = bitmap.Row<TRGB>(y);
        ChannelSums row; // kept in registers, not through the reference
        for (int x = 0; x < w; ++x) {
            const TRGB c = p[x];
            // Quick rejections, far from the limits so that the double arithmetic cannot
            // disagree: lightness (hi + lo) / 510 > 0.7 needs hi + lo >= 357, and saturation
            // (hi - lo) / (510 - hi - lo) < 0.3 fails once 10 (hi - lo) > 3 (510 - hi - lo).
            uint8_t lo, hi;
            MinMaxByte(c.r, c.g, c.b, lo, hi);
            if (lo + hi <= 356 || 10 * (hi - lo) > 3 * (510 - hi - lo)) continue;
            double H, S, L;
            RGB2HSL(c, H, S, L);
            if (IEWhiteBalance_ToRemove(H) || !(S < 0.3) || !(L > 0.7)) continue;
            row.sum[0] += c.b;
            row.sum[1] += c.g;
            row.sum[2] += c.r;
            ++row.count;
        }
        for (int k = 0; k < 3; ++k) sums.sum[k] += row.sum[k];
        sums.count += row.count;
    });
    if (s.count == 0) return;
    for (int c = 0; c < 3; ++c) averages[c] = static_cast<double>(s.sum[c]) / static_cast<double>(s.count);
}

void IEWhiteBalance_grayworld(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    TIEChannelFactors avg;
    IEGetAverageValues(bitmap, avg);
    double m = 0;
    for (int c = 0; c < 3; ++c)
        if (avg[c] > m) m = avg[c];
    TIEChannelFactors coef;
    for (int c = 0; c < 3; ++c) coef[c] = avg[c] == 0 ? 1.0 : m / avg[c];
    IEApplyCoefficients(bitmap, coef, OnProgress, Sender);
}

void IEWhiteBalance_2(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    TIEChannelFactors avg;
    IEGetAverageWhites(bitmap, avg);
    TIEChannelFactors coef;
    for (int c = 0; c < 3; ++c) coef[c] = 255.0 / avg[c];
    IEApplyCoefficients(bitmap, coef, OnProgress, Sender);
}

void IEWhiteBalance_3(TIEBitmap& bitmap, int x, int y, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB) return;
    if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) return;
    TIEChannelLimits minima, maxima;
    IEGetMinMax(bitmap, minima, maxima);
    const uint8_t* p = bitmap.ScanLine(y) + static_cast<ptrdiff_t>(x) * 3;
    TIEChannelFactors coef;
    for (int c = 0; c < 3; ++c) coef[c] = static_cast<double>(maxima[c]) / imax(1, p[c]);
    IEApplyCoefficients(bitmap, coef, OnProgress, Sender);
}

void IEAdjustGainOffset(TIEBitmap& bitmap, const TIEProgressEvent& OnProgress, TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if ((f != ie24RGB && f != ie48RGB) || bitmap.IsEmpty()) return;
    TIEChannelLimits minima, maxima;
    IEGetMinMax(bitmap, minima, maxima);
    const double full = f == ie24RGB ? 255.0 : 65535.0;
    double gain[3];
    bool flat[3];
    for (int c = 0; c < 3; ++c) {
        flat[c] = maxima[c] == minima[c]; // no defined gain: the channel is left alone
        gain[c] = flat[c] ? 1.0 : full / (maxima[c] - minima[c]);
    }
    // trunc(gain * (v - min)) in that order: the products that fall just short of a whole
    // number (254.99999999999997 for a span of 25) keep their truncation.
    auto stretch = [&](int c, int v, int top) {
        return flat[c] ? v : ilimit(IETrunc(gain[c] * (v - minima[c])), 0, top);
    };
    const int w = bitmap.Width(), h = bitmap.Height();
    if (f == ie24RGB) {
        TIELut24 lut;
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) lut.t[c][v] = static_cast<uint8_t>(stretch(c, v, 255));
        IEMapRect24(bitmap, 0, 0, w, h, lut, [&](int y) { RowDone(OnProgress, Sender, y, h); });
    } else {
        for (int y = 0; y < h; ++y) {
            uint16_t* p = bitmap.Row<uint16_t>(y);
            for (int x = 0; x < w; ++x, p += 3)
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>(stretch(c, p[c], 65535));
            RowDone(OnProgress, Sender, y, h);
        }
    }
}

} // namespace pictor
