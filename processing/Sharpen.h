// Sharpening by the neighbourhood mean (_Sharpen, and SharpAt of the automatic sharpening) and the
// unsharp mask. The mean of a pixel's window leaves out the window's centre row and centre column;
// it is computed with exact 64-bit sliding sums, so its cost does not depend on the window size.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEMath.h"

namespace pictor {

// Means of the window of half-width h = Neighbourhood div 2 (0 for a Neighbourhood below 2) around
// each pixel of an ie24RGB bitmap: columns max(0, x - h)..min(W - 1, x + h), rows likewise, the
// centre row and column left out; the integer sum div (right - left) * (bottom - top), 0 when that
// count is 0.
class TIENeighbourhoodMean {
public:
    TIENeighbourhoodMean(const TIEBitmap& source, int Neighbourhood);
    // The same means of an image of width x height pixels whose row y is read at rows[y] (the
    // array outlives this object).
    TIENeighbourhoodMean(const TRGB* const* rows, int width, int height, int Neighbourhood);
    int HalfWidth() const { return fH; }
    // The half-width the means of Neighbourhood use on an image of width x height pixels.
    static int HalfWidthOf(int width, int height, int Neighbourhood);
    // Means of columns x1..x2 - 1 of row y (inside the bitmap) into means[0..x2 - x1 - 1].
    // Rows asked in increasing order slide the column sums; other orders recompute them.
    void Row(int y, int x1, int x2, TRGB* means);

private:
    void AddRow(int y, int sign);
    std::vector<const TRGB*> fOwnRows; // the rows of a bitmap source
    const TRGB* const* fRows;
    int fW, fHeight;
    int fH;
    int fTop = 0, fBottom = -1;   // rows held in fColSum
    int fCx1 = 0, fCx2 = 0;       // columns held in fColSum
    bool fValid = false;
    std::vector<int64_t> fColSum; // per column, 3 channels
    std::vector<int64_t> fBoxPrefix, fRowPrefix;
};

// One channel pushed away from its mean: clamp(trunc(v + (v - mean) * k)).
inline uint8_t IESharpChannel(int v, int mean, double k) {
    return static_cast<uint8_t>(blimit(IETrunc(v + (v - mean) * k)));
}

// Runs fn(y, src, means, out, n) for the rows y1..y2 - 1 of columns x1..x2 - 1 (already clipped,
// non-empty): src the row's pixels, means their neighbourhood means, out where the n new pixels go;
// then rowDone(y) on the caller's thread, rows in order. The rows run in bands on every processor
// for a large rectangle (fn may run on any thread, bands at once). Rows within h of a band edge
// are read from copies taken first; inside a band each new row is written back once no later mean
// reads its old values, through a ring of h + 1 rows, so the result is that of writing into a
// separate bitmap.
template <typename RowFn, typename RowDone>
void IESharpenRows(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int Neighbourhood, RowFn fn, RowDone rowDone) {
    const int W = bitmap.Width(), H = bitmap.Height();
    const int n = x2 - x1, h = TIENeighbourhoodMean::HalfWidthOf(W, H, Neighbourhood);
    const int bandRows = h < 32 ? 64 : 2 * h;
    const int64_t pixels = int64_t(n) * (y2 - y1);
    std::vector<TRGB*> own(static_cast<size_t>(y2 - y1));
    for (int y = y1; y < y2; ++y) own[static_cast<size_t>(y - y1)] = bitmap.Row<TRGB>(y);
    const TIEBandEdgeRows<TRGB> edgeRows(own, W, bandRows, h, pixels);
    std::vector<const TRGB*> rows(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y)
        rows[static_cast<size_t>(y)] = y >= y1 && y < y2 ? edgeRows.Row(y - y1) : bitmap.Row<TRGB>(y);
    IEParallelBands(
        y1, y2, bandRows, pixels,
        [&](int b0, int b1) {
            TIENeighbourhoodMean mean(rows.data(), W, H, Neighbourhood);
            const int slots = b1 - b0 < h + 1 ? b1 - b0 : h + 1;
            std::vector<TRGB> ring(static_cast<size_t>(n) * static_cast<size_t>(slots)), means(static_cast<size_t>(n));
            auto slot = [&](int y) { return ring.data() + static_cast<size_t>((y - b0) % slots) * static_cast<size_t>(n); };
            int flushed = b0;
            auto flushTo = [&](int64_t limit) {
                for (; flushed < limit; ++flushed)
                    std::memcpy(bitmap.Row<TRGB>(flushed) + x1, slot(flushed), static_cast<size_t>(n) * sizeof(TRGB));
            };
            for (int y = b0; y < b1; ++y) {
                mean.Row(y, x1, x2, means.data());
                flushTo(static_cast<int64_t>(y) - h); // rows before y - h are read no more
                fn(y, rows[static_cast<size_t>(y)] + x1, static_cast<const TRGB*>(means.data()), slot(y), n);
            }
            flushTo(b1);
        },
        rowDone);
}

// Sharpens the rectangle x1..x2 - 1, y1..y2 - 1 (limited to the bitmap) of an ie24RGB bitmap: each
// channel := clamp(trunc(v + (v - mean) * Intensity / 10)) with the mean of its Neighbourhood,
// read from the unchanged image. Pixels outside the rectangle keep their values. Progress by the
// rows formula. Other formats or an empty rectangle: unchanged.
void _Sharpen(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int Intensity, int Neighbourhood,
              const TIEProgressEvent& OnProgress, TObject* Sender);

// Adds the difference to a copy blurred with Radius where it is large enough: for each channel of
// the rectangle, d = v - blurred; when |d * 2| >= Threshold * 255, v := clamp(round(v + d * Amount)).
// The whole copy is blurred; the blur's progress is the progress. ie24RGB only; a non-finite Amount
// or Threshold, a Radius not greater than 0 or an empty rectangle: unchanged.
void IEUnsharpMask(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, double Radius, double Amount,
                   double Threshold, const TIEProgressEvent& OnProgress, TObject* Sender);

} // namespace pictor
