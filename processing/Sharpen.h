// Sharpening by the neighbourhood mean (_Sharpen, and SharpAt of the automatic sharpening) and the
// unsharp mask. The mean of a pixel's window leaves out the window's centre row and centre column;
// it is computed with exact 64-bit sliding sums, so its cost does not depend on the window size.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "processing/IEMath.h"

namespace pictor {

// Means of the window of half-width h = Neighbourhood div 2 (0 for a Neighbourhood below 2) around
// each pixel of an ie24RGB bitmap: columns max(0, x - h)..min(W - 1, x + h), rows likewise, the
// centre row and column left out; the integer sum div (right - left) * (bottom - top), 0 when that
// count is 0.
class TIENeighbourhoodMean {
public:
    TIENeighbourhoodMean(const TIEBitmap& source, int Neighbourhood);
    int HalfWidth() const { return fH; }
    // Means of columns x1..x2 - 1 of row y (inside the bitmap) into means[0..x2 - x1 - 1].
    // Rows asked in increasing order slide the column sums; other orders recompute them.
    void Row(int y, int x1, int x2, TRGB* means);

private:
    void AddRow(int y, int sign);
    const TIEBitmap& fSrc;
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
// non-empty): src the row's pixels, means their neighbourhood means, out where the n new pixels go.
// Each new row is written back once no later mean reads its old values, through a ring of h + 1
// rows, so the result is that of writing into a separate bitmap.
template <typename RowFn>
void IESharpenRows(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int Neighbourhood, RowFn fn) {
    TIENeighbourhoodMean mean(bitmap, Neighbourhood);
    const int n = x2 - x1, rows = y2 - y1, h = mean.HalfWidth();
    const int slots = rows < h + 1 ? rows : h + 1;
    std::vector<TRGB> ring(static_cast<size_t>(n) * static_cast<size_t>(slots)), means(static_cast<size_t>(n));
    auto slot = [&](int y) { return ring.data() + static_cast<size_t>((y - y1) % slots) * static_cast<size_t>(n); };
    int flushed = y1;
    auto flushTo = [&](int64_t limit) {
        for (; flushed < limit; ++flushed)
            std::memcpy(bitmap.Row<TRGB>(flushed) + x1, slot(flushed), static_cast<size_t>(n) * sizeof(TRGB));
    };
    for (int y = y1; y < y2; ++y) {
        mean.Row(y, x1, x2, means.data());
        flushTo(static_cast<int64_t>(y) - h); // rows before y - h are read no more
        fn(y, static_cast<const TRGB*>(bitmap.Row<TRGB>(y) + x1), static_cast<const TRGB*>(means.data()), slot(y), n);
    }
    flushTo(y2);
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
