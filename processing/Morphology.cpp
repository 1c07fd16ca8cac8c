#include "processing/Morphology.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEGrayWeights.h"
#include "processing/IEMath.h"
#include "processing/IERowKernel.h"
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

// ---- Windows up to kPackedRadius: packed words and bands on every processor

// A chosen position packs into one word whose least value is the winner: the key (255 - grey for
// the maximum, grey for the minimum) on top, then the row, then the column, each as an offset from
// a base that all candidates of a window share. Rows are offsets within a band's span of at most
// kBandRows + 2 r rows (8 bits), columns within a strip's span of kStripCols + 2 r columns (16
// bits). Least key, then least row, then least column is the first extreme in scan order.
constexpr int kPackedRadius = 64;
constexpr int kBandRows = 128; // >= 2 kPackedRadius, so the rows near two band edges never meet
constexpr int kStripCols = 512;

// Window minima along one direction by van Herk / Gil-Werman: over blocks of L entries, the
// prefix minima g and the suffix minima h within each block; the window of L entries from i meets
// at most two blocks, so its least is min(h[i], g[i + L - 1]). Three passes whatever the window.
IE_ROW_KERNEL void MinInto16(uint16_t* __restrict d, const uint16_t* __restrict s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] < d[i] ? s[i] : d[i];
}

IE_ROW_KERNEL void MinOf16(uint16_t* __restrict d, const uint16_t* __restrict a, const uint16_t* __restrict b, int n) {
    for (int i = 0; i < n; ++i) d[i] = b[i] < a[i] ? b[i] : a[i];
}

IE_ROW_KERNEL void WordsWithOffsets(const uint16_t* __restrict v, uint32_t first, uint32_t* __restrict line, int n) {
    for (int i = 0; i < n; ++i) line[i] = static_cast<uint32_t>(v[i]) << 16 | (first + static_cast<uint32_t>(i));
}

// Words key << 8 | row offset of n greys, the key being grey ^ flip.
IE_ROW_KERNEL void KeyRowWords(const uint8_t* __restrict grey, uint8_t flip, uint16_t rowOffset, uint16_t* __restrict out,
                               int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(((grey[i] ^ flip) << 8) | rowOffset);
}

IE_ROW_KERNEL void MinInto32(uint32_t* __restrict d, const uint32_t* __restrict s, int n) {
    for (int i = 0; i < n; ++i) d[i] = s[i] < d[i] ? s[i] : d[i];
}

// One pass over the ww x hh rectangle whose rows are rows[j], for windows of radius rx, ry <=
// kPackedRadius. Bands of output rows run on every processor; a band reads the rows it shares with
// its neighbours from copies made first, and writes its result rows only when it is done.
class TPackedPass {
public:
    TPackedPass(std::vector<TRGB*> rows, int ww, int rx, int ry, bool maximum)
        : fRows(std::move(rows)), fWw(ww), fHh(static_cast<int>(fRows.size())), fRx(rx), fRy(ry),
          fFlip(maximum ? 255 : 0),
          fGreyRow(std::llabs(fGray.r) <= IEGrayRowMaxWeight && std::llabs(fGray.g) <= IEGrayRowMaxWeight &&
                   std::llabs(fGray.b) <= IEGrayRowMaxWeight) {}

    template <typename RowDone>
    void Run(RowDone&& rowDone) {
        const int64_t pixels = int64_t(fWw) * fHh;
        const int bands = (fHh + kBandRows - 1) / kBandRows;
        const size_t rowBytes = static_cast<size_t>(fWw) * sizeof(TRGB);
        const TIEBandEdgeRows<TRGB> orig(fRows, fWw, kBandRows, fRy, pixels);
        fOrig = &orig;
        const int spanCols = std::min(fWw, kStripCols) + 2 * fRx;
        const size_t tableBytes = static_cast<size_t>(kBandRows + 2 * fRy) * spanCols * sizeof(uint16_t);
        const size_t lineBytes = static_cast<size_t>(spanCols) * sizeof(uint32_t);
        const size_t outBytes = static_cast<size_t>(kBandRows) * rowBytes;
        TIEBandScratch scratch(IEWorkersFor(bands, pixels), 2 * tableBytes + 2 * lineBytes + outBytes + 256);
        IEParallelBands(0, fHh, kBandRows, pixels, [&](int j0, int j1) {
            scratch.With([&](uint8_t* area) {
                auto align = [](size_t b) { return (b + 63) / 64 * 64; };
                uint16_t* table = reinterpret_cast<uint16_t*>(area);
                uint16_t* prefix = reinterpret_cast<uint16_t*>(area + align(tableBytes));
                uint32_t* line0 = reinterpret_cast<uint32_t*>(area + 2 * align(tableBytes));
                uint32_t* line1 = reinterpret_cast<uint32_t*>(area + 2 * align(tableBytes) + align(lineBytes));
                TRGB* out = reinterpret_cast<TRGB*>(area + 2 * align(tableBytes) + 2 * align(lineBytes));
                Band(j0, j1, table, prefix, line0, line1, out);
            });
        }, std::forward<RowDone>(rowDone));
    }

private:
    void Band(int j0, int j1, uint16_t* table, uint16_t* prefix, uint32_t* line0, uint32_t* line1, TRGB* out) const {
        const int rowsOut = j1 - j0, base = j0 - fRy, spanRows = rowsOut + 2 * fRy;
        const int Lr = 2 * fRy + 1, Lc = 2 * fRx + 1;
        for (int c0 = 0; c0 < fWw; c0 += kStripCols) {
            const int c1 = std::min(fWw, c0 + kStripCols);
            // Columns the strip's windows read, and the table's row length.
            const int cl = std::max(0, c0 - fRx), ch = std::min(fWw, c1 + fRx), tw = ch - cl;
            auto row = [&](uint16_t* t, int p) { return t + static_cast<size_t>(p) * tw; };
            // Column pass: each span row (edge rows repeated) as words, then window minima down,
            // whole rows at a time.
            for (int p = 0; p < spanRows; ++p) {
                const int src = std::clamp(base + p, 0, fHh - 1);
                SpanRowWords(fOrig->Row(src) + cl, tw, row(table, p), src - base);
            }
            if (Lr > 1) {
                for (int b = 0; b < spanRows; b += Lr) {
                    const int e = std::min(spanRows, b + Lr);
                    std::memcpy(row(prefix, b), row(table, b), static_cast<size_t>(tw) * sizeof(uint16_t));
                    for (int p = b + 1; p < e; ++p) MinOf16(row(prefix, p), row(prefix, p - 1), row(table, p), tw);
                    for (int p = e - 2; p >= b; --p) MinInto16(row(table, p), row(table, p + 1), tw);
                }
                for (int t = 0; t < rowsOut; ++t) MinInto16(row(table, t), row(prefix, t + Lr - 1), tw);
            }
            const int cbase = c0 - fRx, spanC = (c1 - c0) + 2 * fRx;
            // Each span row's pixels from the strip's first span column on: a word's row and
            // column offsets address the chosen pixel directly.
            const TRGB* spanRow[kBandRows + 2 * kPackedRadius];
            for (int p = 0; p < spanRows; ++p) spanRow[p] = fOrig->Row(std::clamp(base + p, 0, fHh - 1)) + cbase;
            for (int t = 0; t < rowsOut; ++t) {
                const uint16_t* v = row(table, t);
                // Row pass: the column words of the strip's span (edge columns repeated) with the
                // column offset below them, then window minima across.
                ColumnWords(v, cl, cbase, spanC, line0);
                if (Lc > 1) LineMinima(line0, line1, spanC, Lc, c1 - c0);
                const uint32_t* cur = line0;
                // The chosen colours, from the rows as they stood at the start of the pass.
                const TRGB* centre = fOrig->Row(j0 + t) + c0;
                TRGB* o = out + static_cast<size_t>(t) * fWw + c0;
                const int n = c1 - c0;
                for (int x = 0; x < n; ++x) {
                    const uint32_t w = cur[x];
                    // Key 255: the whole window holds the start value, so the centre stays.
                    o[x] = (w >> 24) == 255 ? centre[x] : spanRow[(w >> 16) & 255][w & 0xFFFF];
                }
            }
        }
        for (int t = 0; t < rowsOut; ++t)
            std::memcpy(fRows[static_cast<size_t>(j0 + t)], out + static_cast<size_t>(t) * fWw,
                        static_cast<size_t>(fWw) * sizeof(TRGB));
    }

    // line[q] := the word of span column q (column cbase + q, clamped) of the table row v, whose
    // entry 0 is column cl, with its column offset below it.
    void ColumnWords(const uint16_t* v, int cl, int cbase, int spanC, uint32_t* line) const {
        const int qLo = std::min(spanC, std::max(0, -cbase)), qHi = std::max(qLo, std::min(spanC, fWw - cbase));
        for (int q = 0; q < qLo; ++q) line[q] = static_cast<uint32_t>(v[0 - cl]) << 16 | static_cast<uint32_t>(0 - cbase);
        WordsWithOffsets(v + (cbase + qLo - cl), static_cast<uint32_t>(qLo), line + qLo, qHi - qLo);
        const int last = fWw - 1;
        for (int q = qHi; q < spanC; ++q)
            line[q] = static_cast<uint32_t>(v[last - cl]) << 16 | static_cast<uint32_t>(last - cbase);
    }

    // line[0 .. count - 1] := the least of line[i .. i + L - 1], over n >= count + L - 1 entries;
    // g is scratch of n entries.
    static void LineMinima(uint32_t* line, uint32_t* g, int n, int L, int count) {
        for (int b = 0; b < n; b += L) {
            const int e = std::min(n, b + L);
            uint32_t m = line[b];
            g[b] = m;
            for (int p = b + 1; p < e; ++p) g[p] = m = line[p] < m ? line[p] : m;
            m = line[e - 1];
            for (int p = e - 2; p >= b; --p) line[p] = m = line[p] < m ? line[p] : m;
        }
        MinInto32(line, g + L - 1, count);
    }

    // Words key << 8 | row offset of n <= kStripCols + 2 kPackedRadius pixels of a span row.
    void SpanRowWords(const TRGB* in, int n, uint16_t* out, int rowOffset) const {
        uint8_t grey[kStripCols + 2 * kPackedRadius];
        if (fGreyRow)
            IEGrayRow8(in, n, grey, static_cast<int32_t>(fGray.r), static_cast<int32_t>(fGray.g),
                       static_cast<int32_t>(fGray.b));
        else
            for (int i = 0; i < n; ++i) grey[i] = fGray(in[i]);
        KeyRowWords(grey, static_cast<uint8_t>(fFlip), static_cast<uint16_t>(rowOffset), out, n);
    }

    std::vector<TRGB*> fRows;
    const TIEBandEdgeRows<TRGB>* fOrig = nullptr; // the rows as they stood at the start of the pass
    int fWw, fHh, fRx, fRy, fFlip;
    const TIEGrayWeights fGray; // read once a pass
    bool fGreyRow;              // weights small enough for the 32-bit grey rows
};

} // namespace

void IEMorphFilter_ie24RGB(TIEBitmap& bitmap, int WindowSize, int op, int fSelx1, int fSely1, int fSelx2,
                           int fSely2, const TIEProgressEvent& fOnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, fSelx1, fSely1, fSelx2, fSely2)) return;
    const std::vector<TSubOp> passes = Passes(op);
    if (passes.empty()) return;
    const int ww = fSelx2 - fSelx1, hh = fSely2 - fSely1;
    const TMorphProgress progress(fOnProgress, Sender, fSely1, fSely2 - 1, static_cast<int>(passes.size()));
    const size_t count = static_cast<size_t>(ww) * static_cast<size_t>(hh);
    // Copies of the rectangle for the wider windows, shared by the passes; left uninitialised,
    // every entry is written first.
    std::unique_ptr<uint8_t[]> gk, rgbBytes;
    for (int it = 0; it < static_cast<int>(passes.size()); ++it) {
        if (WindowSize < 1) {
            // Nothing beats the start value (or the window is the pixel itself): every pixel stays.
            for (int y = fSely1; y < fSely2; ++y) progress.Row(y, it);
            continue;
        }
        const bool maximum = passes[static_cast<size_t>(it)] == subMax;
        const int rx = CapRadius(WindowSize, ww), ry = CapRadius(WindowSize, hh);
        if (rx <= kPackedRadius && ry <= kPackedRadius) {
            std::vector<TRGB*> rows(static_cast<size_t>(hh));
            for (int j = 0; j < hh; ++j) rows[static_cast<size_t>(j)] = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
            TPackedPass pass(std::move(rows), ww, rx, ry, maximum);
            pass.Run([&](int j) { progress.Row(fSely1 + j, it); });
            continue;
        }
        // Wider windows: the copies, from the image as the previous pass left it.
        if (!gk) {
            gk = std::make_unique_for_overwrite<uint8_t[]>(count);
            rgbBytes = std::make_unique_for_overwrite<uint8_t[]>(count * sizeof(TRGB)); // rows as the bitmap holds them
        }
        const TRGB* rgb = reinterpret_cast<const TRGB*>(rgbBytes.get());
        const TIEGrayWeights gray;
        for (int j = 0; j < hh; ++j) {
            const TRGB* p = bitmap.Row<TRGB>(fSely1 + j) + fSelx1;
            std::memcpy(rgbBytes.get() + static_cast<size_t>(j) * ww * sizeof(TRGB), p, static_cast<size_t>(ww) * sizeof(TRGB));
            uint8_t* k = gk.get() + static_cast<size_t>(j) * ww;
            for (int x = 0; x < ww; ++x) {
                const uint8_t v = gray(p[x]);
                k[x] = maximum ? static_cast<uint8_t>(255 - v) : v;
            }
        }
        TChosenBands bands(gk.get(), ww, hh, rx, ry);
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
