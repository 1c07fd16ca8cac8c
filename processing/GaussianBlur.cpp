// Both passes share one accumulator routine over blocks of flat channel values: the output is
// (32768 + w0 * c + sum over k of wk * (value at -k + value at +k)) >> 16. Integer sums are exact in
// any order, so padding a run with copies of its end pixels gives exactly the row routine's
// prefix-sum weights times the end pixel, also for runs shorter than the kernel; and so every
// split of the rows and columns over threads gives the same bytes.
#include "processing/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/pictor/IEParallel.h"
#include "processing/IEMath.h"
#include "processing/IERowKernel.h"

namespace pictor {

namespace {

constexpr int kBlock = 256; // flat values per accumulator block

// Sums `lanes` values of a block; inlined with the constant kBlock for whole blocks, so the usual
// case keeps its fixed-length loops.
[[gnu::always_inline]] inline void BlurLanes(const uint8_t* const* taps, const int32_t* w, int h, uint8_t* out,
                                             int count, int lanes) {
    int32_t acc[kBlock];
    const uint8_t* __restrict c = taps[h];
    const int32_t w0 = w[0];
    for (int i = 0; i < lanes; ++i) acc[i] = 32768 + w0 * static_cast<int32_t>(c[i]);
    for (int k = 1; k <= h; ++k) {
        const uint8_t* __restrict a = taps[h - k];
        const uint8_t* __restrict b = taps[h + k];
        const int32_t wk = w[k];
        for (int i = 0; i < lanes; ++i) acc[i] += wk * (static_cast<int32_t>(a[i]) + static_cast<int32_t>(b[i]));
    }
    uint8_t res[kBlock];
    // The weights sum to within 101 of 65536, so the result is at most 255.
    for (int i = 0; i < lanes; ++i) res[i] = static_cast<uint8_t>(acc[i] >> 16);
    std::memcpy(out, res, static_cast<size_t>(count));
}

// taps[0..2h] point at the values of offsets -h..h of the block; every pointer is readable for
// kBlock values. Writes count (<= kBlock) results to out. A short block (a narrow image's rows, a
// thin strip) sums only the lanes it needs, rounded up to whole vectors: a one-pixel-wide column
// would otherwise pay for 256 values a row.
IE_ROW_KERNEL void BlurBlock(const uint8_t* const* taps, const int32_t* w, int h, uint8_t* out, int count) {
    if (count == kBlock)
        BlurLanes(taps, w, h, out, kBlock, kBlock);
    else
        BlurLanes(taps, w, h, out, count, (count + 31) & ~31);
}

// The kernel's one-sided weights w[0..h] (w[-j] = w[j] by construction).
struct HalfKernel {
    int h;
    int32_t w[TIEGaussKernel::MaxHalfWidth + 1];
    explicit HalfKernel(const TIEGaussKernel& k) : h(k.h) {
        for (int j = 0; j <= h; ++j) w[j] = k.Weight(j);
    }
};

// Blurs runs of one channel layout; each thread of a call keeps its own, for the padded copy.
class TBlurEngine {
public:
    TBlurEngine(const HalfKernel& kernel, int channels) : fK(kernel), fC(channels), fTaps(2 * fK.h + 1) {}

    // Blurs the run of n pixels at src into dst (may be src).
    void Run(const uint8_t* src, uint8_t* dst, int n) {
        const int h = fK.h, C = fC;
        const size_t len = static_cast<size_t>(n) * C, side = static_cast<size_t>(h) * C;
        const size_t need = len + 2 * side + kBlock;
        if (fPad.size() < need) fPad.assign(need, 0);
        uint8_t* p = fPad.data();
        std::memcpy(p + side, src, len);
        for (int j = 0; j < h; ++j) {
            std::memcpy(p + static_cast<size_t>(j) * C, src, static_cast<size_t>(C));
            std::memcpy(p + side + len + static_cast<size_t>(j) * C, src + len - C, static_cast<size_t>(C));
        }
        for (size_t b = 0; b < len; b += kBlock) {
            const uint8_t* centre = p + side + b;
            for (int k = -h; k <= h; ++k) fTaps[static_cast<size_t>(k + h)] = centre + static_cast<ptrdiff_t>(k) * C;
            BlurBlock(fTaps.data(), fK.w, h, dst + b, static_cast<int>(std::min<size_t>(kBlock, len - b)));
        }
    }

private:
    const HalfKernel& fK;
    int fC;
    std::vector<const uint8_t*> fTaps;
    std::vector<uint8_t> fPad;
};

// The column pass over bytes b0 .. b1 - 1 of every row (b0 a multiple of kBlock): down the rows
// with a ring of the last 2h + 1 row-blurred rows, so it never walks a column and needs
// O((2h + 1) * (b1 - b0)) bytes. colRowDone(y) after output row y.
template <typename ColRowDone>
void BlurColumns(const HalfKernel& k, uint8_t* origin, ptrdiff_t stride, size_t b0, size_t b1, int rows,
                 ColRowDone colRowDone) {
    const int h = k.h, R = 2 * h + 1;
    const size_t len = b1 - b0;
    const size_t slot = (len + kBlock - 1) / kBlock * kBlock; // whole blocks are read
    const int slots = std::min(R, rows);
    std::vector<uint8_t> ring(slot * static_cast<size_t>(slots), 0);
    auto ringRow = [&](int r) { return ring.data() + slot * static_cast<size_t>(r % slots); };
    // A ring of min(R, rows) slots holds every row an output row needs: the rows y - h .. y + h
    // (clamped) span at most R rows, and at most rows rows exist.
    const uint8_t* rowTaps[2 * TIEGaussKernel::MaxHalfWidth + 1];
    const uint8_t* taps[2 * TIEGaussKernel::MaxHalfWidth + 1];
    int copied = 0;
    for (int y = 0; y < rows; ++y) {
        const int last = std::min(rows - 1, y + h);
        for (; copied <= last; ++copied) std::memcpy(ringRow(copied), origin + stride * copied + b0, len);
        for (int t = -h; t <= h; ++t) rowTaps[t + h] = ringRow(ilimit(y + t, 0, rows - 1));
        uint8_t* out = origin + stride * y + b0;
        for (size_t b = 0; b < len; b += kBlock) {
            for (int t = 0; t < R; ++t) taps[t] = rowTaps[t] + b;
            BlurBlock(taps, k.w, h, out + b, static_cast<int>(std::min<size_t>(kBlock, len - b)));
        }
        colRowDone(y);
    }
}

// Blurs rows pixels wide n of C channels, starting at origin with the given stride: each row, then
// each column. The rows run in bands and the columns in strips on every processor for a large
// plane; integer sums make every split give the same bytes. rowDone(r) runs on the caller's thread
// after row r of the first pass, in order; columnsDone(c) after the columns 0 .. c - 1 of the second.
template <typename RowDone, typename ColumnsDone>
void BlurPlane(const TIEGaussKernel& kernel, int C, uint8_t* origin, ptrdiff_t stride, int n, int rows,
               RowDone rowDone, ColumnsDone columnsDone) {
    const HalfKernel k(kernel);
    const int64_t pixels = int64_t(n) * rows;
    IEParallelBands(
        0, rows, std::max(8, (rows + 63) / 64), pixels,
        [&](int r0, int r1) {
            TBlurEngine engine(k, C);
            for (int r = r0; r < r1; ++r) engine.Run(origin + stride * r, origin + stride * r, n);
        },
        rowDone);
    // Strips of whole blocks, about four for each processor, so that uneven strips even out.
    const size_t len = static_cast<size_t>(n) * C;
    const size_t blocks = (len + kBlock - 1) / kBlock;
    const int workers = IEWorkersFor(static_cast<int>(std::min<size_t>(blocks, 1 << 20)), pixels);
    const size_t stripBlocks = std::max<size_t>(1, (blocks + 4 * workers - 1) / (4 * static_cast<size_t>(workers)));
    const int strips = static_cast<int>((blocks + stripBlocks - 1) / stripBlocks);
    IEParallelBands(
        0, strips, 1, pixels,
        [&](int s0, int s1) {
            const size_t b0 = static_cast<size_t>(s0) * stripBlocks * kBlock;
            const size_t b1 = std::min(len, static_cast<size_t>(s1) * stripBlocks * kBlock);
            BlurColumns(k, origin, stride, b0, b1, rows, [](int) {});
        },
        [&](int s) { columnsDone(static_cast<int>(std::min(len, static_cast<size_t>(s + 1) * stripBlocks * kBlock) / C)); });
}

bool UsableRadius(double radius) { return radius > 0.0 && std::isfinite(radius); }

} // namespace

void _IEMakeGaussKernel(TIEGaussKernel& kernel, double radius) {
    constexpr int M = TIEGaussKernel::MaxHalfWidth;
    if (!(radius > 0.0)) {
        std::fill(std::begin(kernel.real), std::end(kernel.real), 0.0);
        std::fill(std::begin(kernel.weights), std::end(kernel.weights), 0);
        kernel.real[M] = 1.0;
        kernel.weights[M] = 65536;
        kernel.h = 1;
        return;
    }
    double s = 0.0;
    for (int j = -M; j <= M; ++j) {
        const double t = j / radius;
        kernel.real[j + M] = std::exp(((0.0 - t) * t) / 2.0);
        s += kernel.real[j + M];
    }
    for (int j = -M; j <= M; ++j) kernel.weights[j + M] = IERound(kernel.real[j + M] * 65536.0 / s);
    int h = M;
    while (h > 1 && kernel.Weight(h) == 0 && kernel.Weight(-h) == 0) --h;
    kernel.h = h;
}

void _IEBlurRow24Bit(const TIEGaussKernel& kernel, const TRGB* src, TRGB* dst, int n) {
    if (n <= 0) return;
    const HalfKernel k(kernel);
    TBlurEngine(k, 3).Run(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), n);
}

void _IEBlurRow8Bit(const TIEGaussKernel& kernel, const uint8_t* src, uint8_t* dst, int n) {
    if (n <= 0) return;
    const HalfKernel k(kernel);
    TBlurEngine(k, 1).Run(src, dst, n);
}

void _IEGBlur(TIEBitmap& bitmap, double radius, const TIEProgressEvent& OnProgress, TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if ((f != ie8g && f != ie24RGB) || bitmap.IsEmpty() || !UsableRadius(radius)) return;
    const int W = bitmap.Width(), H = bitmap.Height();
    const double step = 100.0 / (static_cast<double>(H) + static_cast<double>(W));
    TIEGaussKernel kernel;
    _IEMakeGaussKernel(kernel, radius);
    const bool report = OnProgress.Assigned();
    // The columns are reported in order as their strips finish, so the sequence stays
    // trunc(step * (column + H)) for every column.
    int columnsReported = 0;
    BlurPlane(
        kernel, f == ie24RGB ? 3 : 1, bitmap.ScanLine(0), bitmap.RowLen(), W, H,
        [&](int r) {
            if (report) OnProgress(Sender, static_cast<int>(step * r));
        },
        [&](int upTo) {
            if (!report) return;
            for (; columnsReported < upTo; ++columnsReported)
                OnProgress(Sender, static_cast<int>(step * static_cast<double>(columnsReported + H)));
        });
}

void _IEGBlurRect8(TIEBitmap& bitmap, int x1, int y1, int x2, int y2, double radius) {
    if (bitmap.PixelFormat() != ie8g || bitmap.IsEmpty()) return;
    const int W = bitmap.Width(), H = bitmap.Height();
    x1 = ilimit(x1, 0, W - 1);
    x2 = ilimit(x2, 0, W - 1);
    y1 = ilimit(y1, 0, H - 1);
    y2 = ilimit(y2, 0, H - 1);
    if (!UsableRadius(radius) || x2 < x1 || y2 < y1) return;
    TIEGaussKernel kernel;
    _IEMakeGaussKernel(kernel, radius);
    BlurPlane(kernel, 1, bitmap.ScanLine(y1) + x1, bitmap.RowLen(), x2 - x1 + 1, y2 - y1 + 1, [](int) {}, [](int) {});
}

} // namespace pictor
