#include "processing/Morphology.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "processing/IEGrayWeights.h"
#include "processing/IEMath.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace {

enum TSubOp { subMax = 0, subMin = 1 };

// The passes of an operation; none for an unknown code.
std::vector<TSubOp> Passes(int op) {
    switch (op) {
    case iemMaximum: return {subMax};
    case iemMinimum: return {subMin};
    case iemOpening: return {subMin, subMax};
    case iemClosing: return {subMax, subMin};
    default: return {};
    }
}

// Progress of the passes: the rows formula, halved when there are two passes and offset by the
// rows already done.
struct TMorphProgress {
    const TIEProgressEvent& ev;
    TObject* sender;
    int y1, hh;
    double per1;
    TMorphProgress(const TIEProgressEvent& e, TObject* s, int firstRow, int lastRow, int passes)
        : ev(e), sender(s), y1(firstRow), hh(lastRow - firstRow + 1),
          per1(100.0 / (static_cast<double>(lastRow - firstRow) + 0.5)) {
        if (passes == 2) per1 /= 2;
    }
    void Row(int y, int pass) const {
        if (ev.Assigned())
            ev(sender, IETrunc(per1 * (static_cast<double>(y) + static_cast<double>(pass) * hh - y1 + 1)));
    }
};

// out[i] := the least of in[clamp(j, 0, n - 1)] for j in i - r .. i + r (0 <= r <= n - 1), by van
// Herk / Gil-Werman: prefix and suffix minima over blocks of 2r + 1 of the edge-padded run, so
// each output costs one comparison whatever r is. g and h are scratch of at least n + 2r.
void SlidingMinClamped(const uint64_t* in, int n, int r, uint64_t* out, std::vector<uint64_t>& g,
                       std::vector<uint64_t>& h) {
    if (r == 0) {
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(uint64_t));
        return;
    }
    const int L = n + 2 * r, k = 2 * r + 1;
    if (static_cast<int>(g.size()) < L) g.resize(static_cast<size_t>(L));
    if (static_cast<int>(h.size()) < L) h.resize(static_cast<size_t>(L));
    auto pad = [&](int t) { return in[std::clamp(t - r, 0, n - 1)]; };
    for (int start = 0; start < L; start += k) {
        const int end = std::min(start + k, L);
        uint64_t m = pad(start);
        g[static_cast<size_t>(start)] = m;
        for (int t = start + 1; t < end; ++t) {
            const uint64_t v = pad(t);
            if (v < m) m = v;
            g[static_cast<size_t>(t)] = m;
        }
        m = pad(end - 1);
        h[static_cast<size_t>(end - 1)] = m;
        for (int t = end - 2; t >= start; --t) {
            const uint64_t v = pad(t);
            if (v < m) m = v;
            h[static_cast<size_t>(t)] = m;
        }
    }
    for (int i = 0; i < n; ++i) {
        const uint64_t a = h[static_cast<size_t>(i)], b = g[static_cast<size_t>(i + 2 * r)];
        out[i] = a < b ? a : b;
    }
}

// The positions one pass chooses, band by band of output rows, over the ww x hh rectangle whose
// grey keys are gk (255 - grey for the maximum, grey for the minimum, so both take the least):
// the index, row-major in the rectangle, of the position the plain scan picks, ignoring the
// start-value rule. The least key among the clamped positions, ties to the smaller index (smaller
// row, then column), is exactly the first extreme met in scan order, and that order is separable:
// the best of each window row, then the best of those rows. A band recomputes the row pass for its
// ry margin rows, so the working memory is a band, not the image.
class TChosenBands {
public:
    TChosenBands(const uint8_t* gk, int ww, int hh, int rx, int ry) : fGk(gk), fWw(ww), fHh(hh), fRx(rx), fRy(ry) {
        fBandRows = std::min(hh, std::max(256, 8 * ry));
        const int runRows = std::min(hh, fBandRows + 2 * ry);
        fRun.resize(static_cast<size_t>(runRows) * static_cast<size_t>(ww));
        fKeys.resize(static_cast<size_t>(std::max(ww, runRows)));
        fBest.resize(fKeys.size());
        fCols.resize(static_cast<size_t>(kGroup) * static_cast<size_t>(runRows));
    }
    int BandRows() const { return fBandRows; }

    // The chosen indices of rows j0..j1 - 1 (at most BandRows of them), ww apart.
    const uint32_t* Band(int j0, int j1) {
        const int lo = std::max(0, j0 - fRy), hi = std::min(fHh, j1 + fRy), n = hi - lo;
        const size_t ww = static_cast<size_t>(fWw);
        for (int j = lo; j < hi; ++j) {
            const uint32_t base = static_cast<uint32_t>(j) * static_cast<uint32_t>(fWw);
            for (int x = 0; x < fWw; ++x) fKeys[static_cast<size_t>(x)] = Key(base + static_cast<uint32_t>(x));
            SlidingMinClamped(fKeys.data(), fWw, fRx, fBest.data(), fG, fH);
            uint32_t* out = fRun.data() + static_cast<size_t>(j - lo) * ww;
            for (int x = 0; x < fWw; ++x) out[x] = static_cast<uint32_t>(fBest[static_cast<size_t>(x)]);
        }
        // The run's own clamping is the rectangle's: its ends are the rectangle's or lie ry beyond the band.
        const int ry = std::min(fRy, n - 1);
        if (ry > 0) {
            // Columns in groups, so that each row of a group is one cache line of the run.
            for (int x0 = 0; x0 < fWw; x0 += kGroup) {
                const int gw = std::min(kGroup, fWw - x0);
                for (int t = 0; t < n; ++t) {
                    const uint32_t* row = fRun.data() + static_cast<size_t>(t) * ww + x0;
                    for (int c = 0; c < gw; ++c) fCols[static_cast<size_t>(c) * n + t] = Key(row[c]);
                }
                for (int c = 0; c < gw; ++c) {
                    SlidingMinClamped(fCols.data() + static_cast<size_t>(c) * n, n, ry, fBest.data(), fG, fH);
                    std::memcpy(fCols.data() + static_cast<size_t>(c) * n, fBest.data(), static_cast<size_t>(n) * sizeof(uint64_t));
                }
                for (int t = j0 - lo; t < j1 - lo; ++t) {
                    uint32_t* row = fRun.data() + static_cast<size_t>(t) * ww + x0;
                    for (int c = 0; c < gw; ++c) row[c] = static_cast<uint32_t>(fCols[static_cast<size_t>(c) * n + t]);
                }
            }
        }
        return fRun.data() + static_cast<size_t>(j0 - lo) * ww;
    }

private:
    static constexpr int kGroup = 16;
    uint64_t Key(uint32_t idx) const { return (static_cast<uint64_t>(fGk[idx]) << 32) | idx; }
    const uint8_t* fGk;
    int fWw, fHh, fRx, fRy, fBandRows = 0;
    std::vector<uint32_t> fRun;
    std::vector<uint64_t> fKeys, fBest, fCols, fG, fH;
};

// The window radius along an extent: beyond extent - 1 every clamped range is the whole extent.
int CapRadius(int r, int extent) { return std::min(r, extent - 1); }

} // namespace

void IEMorphFilter_ie24RGB(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2,
                           int fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    const std::vector<TSubOp> passes = Passes(op);
    if (passes.empty()) return;
    const int ww = fSelx2 - fSelx1, hh = fSely2 - fSely1;
    const TMorphProgress progress(fOnProgress, Sender, fSely1, fSely2 - 1, static_cast<int>(passes.size()));
    const size_t count = static_cast<size_t>(ww) * static_cast<size_t>(hh);
    // Copies of the rectangle, shared by the passes; left uninitialised, every entry is written first.
    const auto gk = std::make_unique_for_overwrite<uint8_t[]>(count);
    const auto rgbBytes = std::make_unique_for_overwrite<uint8_t[]>(count * sizeof(TRGB)); // rows as the bitmap holds them
    const TRGB* rgb = reinterpret_cast<const TRGB*>(rgbBytes.get());
    for (int it = 0; it < static_cast<int>(passes.size()); ++it) {
        if (WindowSize < 1) {
            // Nothing beats the start value (or the window is the pixel itself): every pixel stays.
            for (int y = fSely1; y < fSely2; ++y) progress.Row(y, it);
            continue;
        }
        // The copies, from the image as the previous pass left it.
        const TIEGrayWeights gray;
        const bool maximum = passes[static_cast<size_t>(it)] == subMax;
        for (int j = 0; j < hh; ++j) {
            const TRGB* p = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
            std::memcpy(rgbBytes.get() + static_cast<size_t>(j) * ww * sizeof(TRGB), p, static_cast<size_t>(ww) * sizeof(TRGB));
            uint8_t* k = gk.get() + static_cast<size_t>(j) * ww;
            for (int x = 0; x < ww; ++x) {
                const uint8_t v = gray(p[x]);
                k[x] = maximum ? static_cast<uint8_t>(255 - v) : v;
            }
        }
        TChosenBands bands(gk.get(), ww, hh, CapRadius(WindowSize, ww), CapRadius(WindowSize, hh));
        for (int j0 = 0; j0 < hh; j0 += bands.BandRows()) {
            const int j1 = std::min(hh, j0 + bands.BandRows());
            const uint32_t* chosen = bands.Band(j0, j1);
            for (int j = j0; j < j1; ++j) {
                TRGB* p = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
                const uint32_t* c = chosen + static_cast<size_t>(j - j0) * ww;
                for (int x = 0; x < ww; ++x)
                    // Key 255: the whole window holds the start value, so the centre stays.
                    if (gk[c[x]] != 255) p[x] = rgb[c[x]];
                progress.Row(fSely1 + j, it);
            }
        }
    }
}

void IEMorphFilter_ie1g(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2, int fSely2,
                        const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie1g || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    const std::vector<TSubOp> passes = Passes(op);
    if (passes.empty()) return;
    const int ww = fSelx2 - fSelx1, hh = fSely2 - fSely1;
    const TMorphProgress progress(fOnProgress, Sender, fSely1, fSely2 - 1, static_cast<int>(passes.size()));
    // With grey 0 and 255 only, the chosen value is 255 for the maximum exactly when the window
    // holds a set pixel, and 0 for the minimum exactly when it holds a clear one; so a pass is
    // "does the clamped window hold a hit", by counts along rows, then along columns.
    std::vector<uint8_t> rowHit(static_cast<size_t>(ww) * static_cast<size_t>(hh));
    std::vector<int> prefix(static_cast<size_t>(ww) + 1), colCount(static_cast<size_t>(ww));
    for (int it = 0; it < static_cast<int>(passes.size()); ++it) {
        if (WindowSize < 1) {
            for (int y = fSely1; y < fSely2; ++y) progress.Row(y, it);
            continue;
        }
        const bool maximum = passes[static_cast<size_t>(it)] == subMax;
        const int rx = CapRadius(WindowSize, ww), ry = CapRadius(WindowSize, hh);
        for (int j = 0; j < hh; ++j) {
            const int y = fSely1 + j;
            prefix[0] = 0;
            for (int x = 0; x < ww; ++x)
                prefix[static_cast<size_t>(x) + 1] =
                    prefix[static_cast<size_t>(x)] + (bitmap.Pixels_ie1g(fSelx1 + x, y) == maximum ? 1 : 0);
            uint8_t* hit = rowHit.data() + static_cast<size_t>(j) * ww;
            for (int x = 0; x < ww; ++x) {
                const int lo = std::max(0, x - rx), hi = std::min(ww - 1, x + rx);
                hit[x] = prefix[static_cast<size_t>(hi) + 1] - prefix[static_cast<size_t>(lo)] > 0;
            }
        }
        // Rows held in colCount: lo..hi of the clamped window of the current row.
        std::fill(colCount.begin(), colCount.end(), 0);
        int lo = 0, hi = -1;
        auto addRow = [&](int j, int sign) {
            const uint8_t* hit = rowHit.data() + static_cast<size_t>(j) * ww;
            for (int x = 0; x < ww; ++x) colCount[static_cast<size_t>(x)] += sign * hit[x];
        };
        for (int j = 0; j < hh; ++j) {
            const int wantLo = std::max(0, j - ry), wantHi = std::min(hh - 1, j + ry);
            while (hi < wantHi) addRow(++hi, 1);
            while (lo < wantLo) addRow(lo++, -1);
            const int y = fSely1 + j;
            for (int x = 0; x < ww; ++x) {
                const bool any = colCount[static_cast<size_t>(x)] > 0;
                bitmap.SetPixels_ie1g(fSelx1 + x, y, maximum ? any : !any);
            }
            progress.Row(y, it);
        }
    }
}

void IEMorphFilter(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2, int fSely2,
                   const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() == ie1g)
        IEMorphFilter_ie1g(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
    else if (bitmap.PixelFormat() == ie24RGB)
        IEMorphFilter_ie24RGB(bitmap, WindowSize, op, fSelx1, fSely1, fSelx2, fSely2, fOnProgress, Sender);
}

void TPictorProc::Maximum(int WindowSize) {
    IERunProcessing(*this, opMaximum, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemMaximum, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

void TPictorProc::Minimum(int WindowSize) {
    IERunProcessing(*this, opMinimum, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemMinimum, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

void TPictorProc::Opening(int WindowSize) {
    IERunProcessing(*this, opOpening, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemOpening, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

void TPictorProc::Closing(int WindowSize) {
    IERunProcessing(*this, opClosing, [&](TIEBitmap& bmp, TIERect r) {
        IEMorphFilter(bmp, WindowSize, iemClosing, r.x1, r.y1, r.x2, r.y2, OnProgress, this);
    });
}

} // namespace pictor
