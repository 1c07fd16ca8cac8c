#include "processing/Sharpen.h"

#include <algorithm>
#include <cmath>

#include "platform/pictor/IEParallel.h"
#include "processing/GaussianBlur.h"
#include "processing/IEWorkerRect.h"
#include "processing/PictorProc.h"

namespace pictor {

// ---------------------------------------------------------------- Neighbourhood means

namespace {

// sum div count for a mean of bytes (0..255): a double quotient, corrected to the exact integer
// one with two products, is cheaper than a 64-bit division.
inline int64_t MeanOf(int64_t sum, int64_t count) {
    int64_t m = static_cast<int64_t>(static_cast<double>(sum) / static_cast<double>(count));
    while (m * count > sum) --m;
    while ((m + 1) * count <= sum) ++m;
    return m;
}

} // namespace

int TIENeighbourhoodMean::HalfWidthOf(int width, int height, int Neighbourhood) {
    // A window wider than the image is the image: capping h keeps x +- h far from overflow.
    const int cap = std::max(width, height);
    return Neighbourhood < 2 ? 0 : std::min(Neighbourhood / 2, cap);
}

TIENeighbourhoodMean::TIENeighbourhoodMean(const TIEBitmap& source, int Neighbourhood)
    : fOwnRows(static_cast<size_t>(std::max(0, source.Height()))), fRows(fOwnRows.data()), fW(source.Width()),
      fHeight(source.Height()), fH(HalfWidthOf(source.Width(), source.Height(), Neighbourhood)) {
    for (int y = 0; y < fHeight; ++y) fOwnRows[static_cast<size_t>(y)] = source.Row<TRGB>(y);
}

TIENeighbourhoodMean::TIENeighbourhoodMean(const TRGB* const* rows, int width, int height, int Neighbourhood)
    : fRows(rows), fW(width), fHeight(height), fH(HalfWidthOf(width, height, Neighbourhood)) {}

void TIENeighbourhoodMean::AddRow(int y, int sign) {
    const TRGB* p = fRows[y];
    int64_t* s = fColSum.data();
    for (int x = fCx1; x < fCx2; ++x, s += 3) {
        s[0] += sign * static_cast<int64_t>(p[x].b);
        s[1] += sign * static_cast<int64_t>(p[x].g);
        s[2] += sign * static_cast<int64_t>(p[x].r);
    }
}

void TIENeighbourhoodMean::Row(int y, int x1, int x2, TRGB* means) {
    const int W = fW, H = fHeight, h = fH;
    const int top = std::max(0, y - h), bottom = std::min(H - 1, y + h);
    const int cx1 = std::max(0, x1 - h), cx2 = std::min(W, x2 + h);
    // Slide when the new rows follow the held ones and sliding reads fewer rows than a fresh sum.
    const bool slide = fValid && cx1 == fCx1 && cx2 == fCx2 && top >= fTop && bottom >= fBottom &&
                       static_cast<int64_t>(top - fTop) + (bottom - fBottom) <= bottom - top + 1;
    if (!slide) {
        fCx1 = cx1;
        fCx2 = cx2;
        fColSum.assign(static_cast<size_t>(cx2 - cx1) * 3, 0);
        for (int r = top; r <= bottom; ++r) AddRow(r, 1);
        fTop = top;
        fBottom = bottom;
        fValid = true;
    } else {
        while (fBottom < bottom) AddRow(++fBottom, 1);
        while (fTop < top) AddRow(fTop++, -1);
    }
    // Prefix sums over the held columns of the column sums (the box) and of the centre row.
    const size_t cols = static_cast<size_t>(cx2 - cx1);
    fBoxPrefix.resize((cols + 1) * 3);
    fRowPrefix.resize((cols + 1) * 3);
    fBoxPrefix[0] = fBoxPrefix[1] = fBoxPrefix[2] = 0;
    fRowPrefix[0] = fRowPrefix[1] = fRowPrefix[2] = 0;
    const TRGB* p = fRows[y];
    for (size_t i = 0; i < cols; ++i) {
        const TRGB& c = p[cx1 + static_cast<int>(i)];
        for (int ch = 0; ch < 3; ++ch) fBoxPrefix[(i + 1) * 3 + ch] = fBoxPrefix[i * 3 + ch] + fColSum[i * 3 + ch];
        fRowPrefix[(i + 1) * 3 + 0] = fRowPrefix[i * 3 + 0] + c.b;
        fRowPrefix[(i + 1) * 3 + 1] = fRowPrefix[i * 3 + 1] + c.g;
        fRowPrefix[(i + 1) * 3 + 2] = fRowPrefix[i * 3 + 2] + c.r;
    }
    const int64_t rowsOut = bottom - top; // window rows without the centre row
    for (int x = x1; x < x2; ++x) {
        const int left = std::max(0, x - h), right = std::min(W - 1, x + h);
        const int64_t count = static_cast<int64_t>(right - left) * rowsOut;
        TRGB& m = means[x - x1];
        if (count == 0) {
            m = TRGB{};
            continue;
        }
        const size_t li = static_cast<size_t>(left - cx1) * 3, ri = static_cast<size_t>(right + 1 - cx1) * 3;
        const size_t xi = static_cast<size_t>(x - cx1) * 3;
        const TRGB& c = p[x];
        const int centre[3] = {c.b, c.g, c.r};
        uint8_t out[3];
        for (int ch = 0; ch < 3; ++ch) {
            // Box minus the centre row's segment minus the centre column's segment; the centre
            // pixel lies in both segments and is added back once.
            const int64_t sum = (fBoxPrefix[ri + ch] - fBoxPrefix[li + ch]) - (fRowPrefix[ri + ch] - fRowPrefix[li + ch]) -
                                fColSum[xi + ch] + centre[ch];
            out[ch] = static_cast<uint8_t>(MeanOf(sum, count));
        }
        m.b = out[0];
        m.g = out[1];
        m.r = out[2];
    }
}

// ---------------------------------------------------------------- Sharpen

void _Sharpen(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, int Intensity, int Neighbourhood,
              const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !IEClipRect(bitmap, x1, y1, x2, y2)) return;
    const double k = Intensity / 10.0;
    // Every (value, mean) pair of bytes once: the result is then one lookup per channel.
    std::vector<uint8_t> table(256 * 256);
    for (int v = 0; v < 256; ++v)
        for (int m = 0; m < 256; ++m) table[static_cast<size_t>(v) * 256 + m] = IESharpChannel(v, m, k);
    const TIERowsProgress progress(OnProgress, Sender, y1, y2 - 1);
    IESharpenRows(bitmap, x1, y1, x2, y2, Neighbourhood,
                  [&](int, const TRGB* src, const TRGB* means, TRGB* out, int n) {
                      for (int i = 0; i < n; ++i) {
                          out[i].b = table[static_cast<size_t>(src[i].b) * 256 + means[i].b];
                          out[i].g = table[static_cast<size_t>(src[i].g) * 256 + means[i].g];
                          out[i].r = table[static_cast<size_t>(src[i].r) * 256 + means[i].r];
                      }
                  },
                  [&](int y) { progress.Row(y); });
}

// ---------------------------------------------------------------- Unsharp mask

void IEUnsharpMask(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, double Radius, double Amount,
                   double Threshold, const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || !std::isfinite(Amount) || !std::isfinite(Threshold)) return;
    // A radius that does not blur leaves every difference 0, and v + 0 is v: nothing changes.
    if (!(Radius > 0.0) || !std::isfinite(Radius)) return;
    if (!IEClipRect(bitmap, x1, y1, x2, y2)) return;
    TIEBitmap blurred(bitmap, 0, 0, bitmap.Width(), bitmap.Height());
    _IEGBlur(blurred, Radius, OnProgress, Sender);
    const double t = Threshold * 255.0;
    // The result for every (value, blurred value) pair: three lookups a pixel.
    std::vector<uint8_t> table(256 * 256);
    for (int v = 0; v < 256; ++v)
        for (int b = 0; b < 256; ++b) {
            const double d = static_cast<double>(v - b);
            table[static_cast<size_t>(v) * 256 + b] =
                std::fabs(d * 2.0) >= t ? static_cast<uint8_t>(blimit(IERound(v + d * Amount))) : static_cast<uint8_t>(v);
        }
    const size_t bytes = static_cast<size_t>(x2 - x1) * 3;
    // Rows are independent: bands on every processor for a large rectangle.
    const int rows = y2 - y1;
    const bool large = int64_t(rows) * (x2 - x1) >= (int64_t(1) << 20);
    const int bandRows = 64;
    const int bands = (rows + bandRows - 1) / bandRows;
    const uint8_t* lut = table.data();
    IEParallelFor(bands, IEWorkerCount(bands, large), [&](int b) {
        for (int y = y1 + b * bandRows; y < std::min(y2, y1 + (b + 1) * bandRows); ++y) {
            uint8_t* p = bitmap.ScanLine(y) + static_cast<size_t>(x1) * 3;
            const uint8_t* q = blurred.ScanLine(y) + static_cast<size_t>(x1) * 3;
            for (size_t i = 0; i < bytes; ++i) p[i] = lut[static_cast<size_t>(p[i]) * 256 + q[i]];
        }
    });
}

} // namespace pictor
