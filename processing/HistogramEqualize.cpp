// Histogram equalisation and matching: the workers and their operations.
#include "processing/HistogramEqualize.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEGlobals.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IELut.h"
#include "processing/IEMath.h"
#include "processing/IERowKernel.h"
#include "processing/IESimd.h"
#include "processing/IEWorkerRect.h"
#include "processing/ImageStatistics.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- Automatic equalisation

namespace {

// Pixels per block: a row is worked a block at a time, its sums, planes and greys kept small.
constexpr int kWindowBlock = 128;

// The 3 x 3 window means of kWindowBlock pixels, per channel: above, here and below hold the
// window rows from one pixel left of the block to one pixel right of it.
IE_ROW_KERNEL void WindowMeans(const uint8_t* __restrict above, const uint8_t* __restrict here,
                               const uint8_t* __restrict below, uint8_t* __restrict mean) {
    constexpr int n = 3 * kWindowBlock;
    uint16_t columns[n + 6];
    // Two loops: the compiler vectorises only whole vectors.
    for (int i = 0; i < n; ++i) columns[i] = static_cast<uint16_t>(above[i] + here[i] + below[i]);
    for (int i = n; i < n + 6; ++i) columns[i] = static_cast<uint16_t>(above[i] + here[i] + below[i]);
    for (int i = 0; i < n; ++i)
        mean[i] = static_cast<uint8_t>(IEDivNineBytesBy9(static_cast<uint16_t>(columns[i] + columns[i + 3] + columns[i + 6])));
}

// A block's pixels and their means, one plane a channel (blue, green, red), each plane the pixels
// followed by their means: one grey call covers both.
using TBlockPlanes = uint8_t[3][2 * kWindowBlock];

// Three bytes a pixel into planes: the grey levels and the choice of table then work plane by plane.
IE_ROW_KERNEL void SplitPlanes(const uint8_t* __restrict px, const uint8_t* __restrict mean,
                               uint8_t (*__restrict planes)[2 * kWindowBlock]) {
    for (int i = 0; i < kWindowBlock; ++i) {
        planes[0][i] = px[3 * i];
        planes[1][i] = px[3 * i + 1];
        planes[2][i] = px[3 * i + 2];
    }
    for (int i = 0; i < kWindowBlock; ++i) {
        planes[0][kWindowBlock + i] = mean[3 * i];
        planes[1][kWindowBlock + i] = mean[3 * i + 1];
        planes[2][kWindowBlock + i] = mean[3 * i + 2];
    }
}

// kWindowBlock pixels, each through the table its grey and its mean's grey choose: the lower
// table when the level's limits are equal or the mean's grey lies below them, the upper one when
// it lies above, else its mean (through the identity). limits[g] holds level g's lower limit in
// its low byte and its upper one in its high byte; tables is lower, upper, identity. The choice
// changes from pixel to pixel, so it is worked out in vector lanes without branches, as an index
// into tables for every channel, and only the table reads go one by one.
IE_ROW_KERNEL void MapBlock(const uint8_t (*__restrict planes)[2 * kWindowBlock], const uint8_t* __restrict grey,
                            const uint8_t* __restrict greyMean, const uint16_t* __restrict limits,
                            const uint8_t* __restrict tables, uint8_t* __restrict out) {
    constexpr int n = kWindowBlock;
    uint16_t lim[n];
    for (int i = 0; i < n; ++i) lim[i] = limits[grey[i]];
    uint16_t index[3][n];
    for (int i = 0; i < n; ++i) {
        const uint8_t lo = static_cast<uint8_t>(lim[i]), hi = static_cast<uint8_t>(lim[i] >> 8), gm = greyMean[i];
        const uint8_t split = lo != hi;
        const uint8_t between = split & (gm >= lo) & (gm <= hi);
        const uint16_t table = static_cast<uint16_t>(((split & (gm > hi)) + 2 * between) << 8);
        const uint8_t k = static_cast<uint8_t>(-between);
        index[0][i] = static_cast<uint16_t>(table | (planes[0][n + i] & k) | (planes[0][i] & ~k));
        index[1][i] = static_cast<uint16_t>(table | (planes[1][n + i] & k) | (planes[1][i] & ~k));
        index[2][i] = static_cast<uint16_t>(table | (planes[2][n + i] & k) | (planes[2][i] & ~k));
    }
    for (int i = 0; i < n; ++i) {
        out[3 * i] = tables[index[0][i]];
        out[3 * i + 1] = tables[index[1][i]];
        out[3 * i + 2] = tables[index[2][i]];
    }
}

#ifdef IE_BYTE_PERMUTE
// Where the 192 bytes of 64 pixels come from in their three planes: for each register of output,
// the index into the blue and green planes (green from 64 on), the index into the red plane, and
// the mask of the red bytes.
struct TInterleave {
    uint8_t blueGreen[3][64], red[3][64];
    __mmask64 redBytes[3];
    TInterleave() : redBytes{0, 0, 0} {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 64; ++j) {
                const int byte = 64 * k + j, pixel = byte / 3, channel = byte % 3;
                blueGreen[k][j] = static_cast<uint8_t>(channel == 1 ? 64 + pixel : pixel);
                red[k][j] = static_cast<uint8_t>(pixel);
                if (channel == 2) redBytes[k] |= __mmask64(1) << j;
            }
    }
};

// MapBlock on processors with byte permutes, 64 pixels at a time: the limits and the channels
// through the tables by permutes, the choice by byte masks, and the planes back into pixels.
[[IE_BYTE_PERMUTE_TARGET]] void MapBlockPermute(const uint8_t (*planes)[2 * kWindowBlock], const uint8_t* grey,
                                            const uint8_t* greyMean, const uint8_t* tables, uint8_t* out) {
    static const TInterleave order;
    __m512i lower[4], upper[4];
    for (int q = 0; q < 4; ++q) {
        lower[q] = _mm512_loadu_si512(tables + 64 * q);
        upper[q] = _mm512_loadu_si512(tables + 256 + 64 * q);
    }
    for (int i = 0; i < kWindowBlock; i += 64) {
        const __m512i g = _mm512_loadu_si512(grey + i), gm = _mm512_loadu_si512(greyMean + i);
        const __m512i lo = IELookUpBytes(lower, g), hi = IELookUpBytes(upper, g);
        const __mmask64 split = _mm512_cmpneq_epu8_mask(lo, hi);
        const __mmask64 above = split & _mm512_cmpgt_epu8_mask(gm, hi);
        const __mmask64 between = split & _mm512_cmpge_epu8_mask(gm, lo) & _mm512_cmple_epu8_mask(gm, hi);
        __m512i channel[3];
        for (int c = 0; c < 3; ++c) {
            const __m512i px = _mm512_loadu_si512(planes[c] + i);
            const __m512i mean = _mm512_loadu_si512(planes[c] + kWindowBlock + i);
            const __m512i mapped = _mm512_mask_blend_epi8(above, IELookUpBytes(lower, px), IELookUpBytes(upper, px));
            channel[c] = _mm512_mask_blend_epi8(between, mapped, mean);
        }
        for (int k = 0; k < 3; ++k) {
            const __m512i blueGreen = _mm512_permutex2var_epi8(
                channel[0], _mm512_loadu_si512(order.blueGreen[k]), channel[1]);
            const __m512i red = _mm512_permutex2var_epi8(channel[2], _mm512_loadu_si512(order.red[k]), channel[2]);
            _mm512_storeu_si512(out + 3 * i + 64 * k, _mm512_mask_blend_epi8(order.redBytes[k], blueGreen, red));
        }
    }
}
#endif

} // namespace

void _HistAutoEqualize(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, const TIEProgressEvent& OnProgress,
                       TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const int W = bitmap.Width(), H = bitmap.Height();

    // The grey histogram of the whole bitmap, whatever the rectangle.
    const TIEHistogram hist = IEGetHistogram(bitmap, 0, 0, W, H, nullptr, IEHistContent({iehcGray}));
    // L[i] and U[i]: the first and last output levels the input level i spreads over.
    int L[256], U[256];
    const double a = static_cast<double>(static_cast<int64_t>(W) * H) / 256.0;
    int r = 0;
    double s = 0.0;
    for (int i = 0; i < 256; ++i) {
        L[i] = imin(r, 255); // before this level's count is added
        s = s + hist[static_cast<size_t>(i)].Gray;
        while (s > a) {
            s = s - a;
            ++r;
        }
        U[i] = imin(r, 255);
    }

    // The grey weights read once. They are settings that need not sum to 100, so the greys are
    // limited to 0..255 (IEGrayPlanes8) before they index the tables.
    const int64_t wr = RedToGrayCoef, wg = GreenToGrayCoef, wb = BlueToGrayCoef;
    // Three tables side by side: lower, upper, and the identity through which a pixel takes its mean.
    uint8_t tables[3 * 256];
    for (int i = 0; i < 256; ++i) {
        tables[i] = static_cast<uint8_t>(L[i]);
        tables[256 + i] = static_cast<uint8_t>(U[i]);
        tables[512 + i] = static_cast<uint8_t>(i);
    }
    uint16_t limits[256];
    for (int i = 0; i < 256; ++i) limits[i] = static_cast<uint16_t>(L[i] | U[i] << 8);

    // Bands of rows on every processor. The window reads the original, so a result row goes
    // back only when no later window of its band reads it (row y - 1 once row y is done), and
    // the rows next to a band edge are read from copies made first.
    const int rw = x2 - x1;
    std::vector<TRGB*> rectRows(static_cast<size_t>(y2 - y1));
    for (int y = y1; y < y2; ++y) rectRows[static_cast<size_t>(y - y1)] = bitmap.Row<TRGB>(y);
    constexpr int kBandRows = 64;
    const int64_t pixels = int64_t(rw) * (y2 - y1);
    const TIEBandEdgeRows<TRGB> orig(rectRows, W, kBandRows, 1, pixels);
    auto original = [&](int y) -> const TRGB* {
        y = ilimit(y, 0, H - 1);
        return y >= y1 && y < y2 ? orig.Row(y - y1) : bitmap.Row<TRGB>(y);
    };
    // Rows are worked in whole blocks: the results are rounded up to them.
    const size_t padded = static_cast<size_t>((rw + kWindowBlock - 1) / kWindowBlock) * kWindowBlock;
#ifdef IE_BYTE_PERMUTE
    const bool permute = IEHasBytePermute();
#endif
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEParallelBands(y1, y2, kBandRows, pixels, [&](int b0, int b1) {
        std::vector<TRGB> pending(padded), current(padded);
        // A block's three window rows with the columns beyond the bitmap's edges repeated, the
        // pixels of a last block that reaches beyond the bitmap, the block's means and greys.
        uint8_t edge[3][3 * (kWindowBlock + 2)], tail[3 * kWindowBlock] = {}, mean[3 * kWindowBlock];
        uint8_t grey[2 * kWindowBlock]; // the pixels', then their means'

        TBlockPlanes planes;
        auto writeBack = [&](const std::vector<TRGB>& result, int y) {
            std::memcpy(bitmap.Row<TRGB>(y) + x1, result.data(), static_cast<size_t>(rw) * sizeof(TRGB));
        };
        for (int y = b0; y < b1; ++y) {
            const TRGB* window[3] = {original(y - 1), original(y), original(y + 1)};
            uint8_t* out = reinterpret_cast<uint8_t*>(current.data());
            for (int i = 0; i < rw; i += kWindowBlock) {
                const int x = x1 + i; // the block's window columns are x - 1 .. x + kWindowBlock
                const uint8_t* rows[3];
                if (x >= 1 && x + kWindowBlock <= W - 1) {
                    for (int j = 0; j < 3; ++j) rows[j] = reinterpret_cast<const uint8_t*>(window[j] + x - 1);
                } else {
                    for (int j = 0; j < 3; ++j) {
                        for (int c = 0; c < kWindowBlock + 2; ++c)
                            std::memcpy(edge[j] + 3 * c, window[j] + ilimit(x - 1 + c, 0, W - 1), 3);
                        rows[j] = edge[j];
                    }
                }
                WindowMeans(rows[0], rows[1], rows[2], mean);
                const uint8_t* px = reinterpret_cast<const uint8_t*>(window[1] + x);
                if (x + kWindowBlock > W) {
                    std::memcpy(tail, px, static_cast<size_t>(W - x) * sizeof(TRGB));
                    px = tail;
                }
                SplitPlanes(px, mean, planes);
                IEGrayPlanes8(planes[0], planes[1], planes[2], 2 * kWindowBlock, grey, wr, wg, wb);
#ifdef IE_BYTE_PERMUTE
                if (permute) {
                    MapBlockPermute(planes, grey, grey + kWindowBlock, tables, out + 3 * i);
                    continue;
                }
#endif
                MapBlock(planes, grey, grey + kWindowBlock, limits, tables, out + 3 * i);
            }
            if (y > b0) writeBack(pending, y - 1);
            std::swap(pending, current);
        }
        writeBack(pending, b1 - 1);
    }, [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- Stretch between limit colours

void IEHistEqualize(TIEBitmap& bitmap, const TRGB& LoThresh, const TRGB& HiThresh, int x1, int y1, int x2, int y2,
                    const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    TRGB hiT = HiThresh;
    if (hiT.r < 1) hiT.r = 1;
    if (hiT.g < 1) hiT.g = 1;
    if (hiT.b < 1) hiT.b = 1;
    if (LoThresh == hiT) return;
    const int lo[3] = {LoThresh.b, LoThresh.g, LoThresh.r};
    const int hi[3] = {hiT.b, hiT.g, hiT.r};
    TIELut24 lut;
    for (int c = 0; c < 3; ++c) {
        const int d = 255 - lo[c] == 0 ? 1 : 255 - lo[c];
        int A[256], B[256];
        for (int i = 0; i < 256; ++i) {
            A[i] = blimit(IERound(static_cast<double>(i - lo[c]) / d * 255));
            B[i] = blimit(IERound(static_cast<double>(i) / hi[c] * 255));
        }
        // Two table steps: the stretch of lo..255, then the stretch of 0..hi.
        for (int i = 0; i < 256; ++i) lut.t[c][i] = static_cast<uint8_t>(B[A[i]]);
    }
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IEMapRect24(bitmap, x1, y1, x2, y2, lut, [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- Histogram matching

void IEHistogramSpecification(TIEBitmap& bitmap, int channel, const TIELevelCounts& Histogram, int MaxLevel,
                              int64_t N) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if ((f != ie24RGB && f != ie48RGB) || bitmap.IsEmpty() || channel < 0 || channel > 2 || N <= 0 ||
        MaxLevel != 255)
        return;
    const int w = bitmap.Width(), h = bitmap.Height();
    const int word = 2 - channel; // ie48RGB words are r, g, b

    int64_t counts[256] = {};
    for (int y = 0; y < h; ++y) {
        if (f == ie24RGB) {
            const uint8_t* p = bitmap.ScanLine(y) + channel;
            for (int x = 0; x < w; ++x) ++counts[p[static_cast<ptrdiff_t>(x) * 3]];
        } else {
            const uint16_t* p = bitmap.Row<uint16_t>(y) + word;
            for (int x = 0; x < w; ++x) ++counts[p[static_cast<ptrdiff_t>(x) * 3] >> 8];
        }
    }

    // Equalise: the truncated cumulative share of each level.
    int equalised[256];
    const double scale = 255 / static_cast<double>(static_cast<int64_t>(w) * h);
    int64_t run = 0;
    for (int i = 0; i < 256; ++i) {
        run += counts[i];
        equalised[i] = blimit(IETrunc(static_cast<double>(run) * scale));
    }
    // The target's cumulative share, and for each level the nearest of it (lowest on ties).
    double tmap[256];
    const double tscale = 255 / static_cast<double>(N);
    int64_t trun = 0;
    for (int i = 0; i < 256; ++i) {
        trun += Histogram[static_cast<size_t>(i)];
        tmap[i] = static_cast<double>(trun) * tscale;
    }
    int lookup[256];
    for (int i = 0; i < 256; ++i) {
        int best = 0;
        double bestDist = std::fabs(i - tmap[0]);
        for (int j = 1; j < 256; ++j) {
            const double d = std::fabs(i - tmap[j]);
            if (d < bestDist) {
                bestDist = d;
                best = j;
            }
        }
        lookup[i] = best;
    }
    // Equalising in place and then looking up is one table step of the two composed.
    uint8_t final[256];
    for (int v = 0; v < 256; ++v) final[v] = static_cast<uint8_t>(lookup[equalised[v]]);

    for (int y = 0; y < h; ++y) {
        if (f == ie24RGB) {
            uint8_t* p = bitmap.ScanLine(y) + channel;
            for (int x = 0; x < w; ++x, p += 3) *p = final[*p];
        } else {
            uint16_t* p = bitmap.Row<uint16_t>(y) + word;
            for (int x = 0; x < w; ++x, p += 3) *p = static_cast<uint16_t>(final[*p >> 8] * 257);
        }
    }
}

void IEAdjustColors(const TIEBitmap& reference, TIEBitmap& target) {
    if (reference.PixelFormat() != ie24RGB || reference.IsEmpty()) return;
    if ((target.PixelFormat() != ie24RGB && target.PixelFormat() != ie48RGB) || target.IsEmpty()) return;
    TIELevelCounts counts[3] = {};
    const int w = reference.Width(), h = reference.Height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = reference.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            ++counts[0][p[0]];
            ++counts[1][p[1]];
            ++counts[2][p[2]];
        }
    }
    const int64_t n = static_cast<int64_t>(w) * h;
    for (int c = 0; c < 3; ++c) IEHistogramSpecification(target, c, counts[c], 255, n);
}

// ---------------------------------------------------------------- The operations

void TPictorProc::HistAutoEqualize() {
    IERunProcessing(*this, opHistAutoEqualize, [&](TIEBitmap& bmp, TIERect rc) {
        _HistAutoEqualize(bmp, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

void TPictorProc::HistEqualize(const TRGB& LoThresh, const TRGB& HiThresh) {
    IERunProcessing(*this, opHistEqualize, [&](TIEBitmap& bmp, TIERect rc) {
        IEHistEqualize(bmp, LoThresh, HiThresh, rc.x1, rc.y1, rc.x2, rc.y2, OnProgress, this);
    });
}

} // namespace pictor
