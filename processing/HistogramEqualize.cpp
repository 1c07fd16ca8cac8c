// Histogram equalisation and matching: the workers and their operations.
#include "processing/HistogramEqualize.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/pictor/IEGlobals.h"
#include "processing/IELut.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/ImageStatistics.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- Automatic equalisation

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

    // The grey weights read once; 64-bit and limited to 0..255 because they are settings that
    // need not sum to 100, while the grey indexes the tables.
    const int64_t wr = RedToGrayCoef, wg = GreenToGrayCoef, wb = BlueToGrayCoef;
    auto grey = [wr, wg, wb](int R, int G, int B) {
        const int64_t v = (R * wr + G * wg + B * wb) / 100;
        return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };

    // The window reads the original, so a result row goes back only when no later window
    // reads that row: row y - 1 once row y is done. Two result rows stand in for a work
    // bitmap of the whole rectangle.
    const int rw = x2 - x1;
    std::vector<TRGB> pending(static_cast<size_t>(rw)), current(static_cast<size_t>(rw));
    auto writeBack = [&](const std::vector<TRGB>& result, int y) {
        std::memcpy(bitmap.Row<TRGB>(y) + x1, result.data(), static_cast<size_t>(rw) * sizeof(TRGB));
    };
    // Column sums of the three window rows for columns x1 - 1 .. x2 (edges repeated), per channel.
    std::vector<int> colSum(static_cast<size_t>(rw + 2) * 3);
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    for (int y = y1; y < y2; ++y) {
        const TRGB* above = bitmap.Row<TRGB>(imax(y - 1, 0));
        const TRGB* here = bitmap.Row<TRGB>(y);
        const TRGB* below = bitmap.Row<TRGB>(imin(y + 1, H - 1));
        for (int k = 0; k < rw + 2; ++k) {
            const int x = ilimit(x1 - 1 + k, 0, W - 1);
            int* cs = &colSum[static_cast<size_t>(k) * 3];
            cs[0] = above[x].b + here[x].b + below[x].b;
            cs[1] = above[x].g + here[x].g + below[x].g;
            cs[2] = above[x].r + here[x].r + below[x].r;
        }
        TRGB* out = current.data();
        for (int x = x1; x < x2; ++x) {
            // Window columns x - 1, x, x + 1 are entries k - 1, k, k + 1 with k = x - x1 + 1; the
            // clamped columns above already repeat the edge.
            const int* cs = &colSum[static_cast<size_t>(x - x1) * 3];
            const int mB = (cs[0] + cs[3] + cs[6]) / 9;
            const int mG = (cs[1] + cs[4] + cs[7]) / 9;
            const int mR = (cs[2] + cs[5] + cs[8]) / 9;
            const TRGB c = here[x];
            const int g = grey(c.r, c.g, c.b);
            const int gm = grey(mR, mG, mB);
            TRGB& o = out[x - x1];
            const int* through = nullptr;
            if (L[g] == U[g])
                through = L;
            else if (gm > U[g])
                through = U;
            else if (gm < L[g])
                through = L;
            if (through) {
                o.r = static_cast<uint8_t>(through[c.r]);
                o.g = static_cast<uint8_t>(through[c.g]);
                o.b = static_cast<uint8_t>(through[c.b]);
            } else {
                o.r = static_cast<uint8_t>(mR);
                o.g = static_cast<uint8_t>(mG);
                o.b = static_cast<uint8_t>(mB);
            }
        }
        if (y > y1) writeBack(pending, y - 1);
        std::swap(pending, current);
        progress.Row(y);
    }
    writeBack(pending, y2 - 1);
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
    for (int y = y1; y < y2; ++y) {
        IEMapRow24(bitmap.ScanLine(y), x1, x2, lut);
        progress.Row(y);
    }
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
