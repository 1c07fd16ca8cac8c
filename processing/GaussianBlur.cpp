// Both passes share one accumulator routine over blocks of flat channel values: the output is
// (32768 + w0 * c + sum over k of wk * (value at -k + value at +k)) >> 16. Integer sums are exact in
// any order, so padding a run with copies of its end pixels gives exactly the row routine's
// prefix-sum weights times the end pixel, also for runs shorter than the kernel. The column pass
// runs across whole rows with a ring of the last 2h + 1 row-blurred rows, so it never walks a
// column and needs O((2h + 1) * W) bytes.
#include "processing/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "processing/IEMath.h"
#include "processing/IERowKernel.h"

namespace pictor {

namespace {

constexpr int kBlock = 256; // flat values per accumulator block

// taps[0..2h] point at the values of offsets -h..h of the block; every pointer is readable for
// kBlock values. Writes count (<= kBlock) results to out.
IE_ROW_KERNEL void BlurBlock(const uint8_t* const* taps, const int32_t* w, int h, uint8_t* out, int count) {
    int32_t acc[kBlock];
    const uint8_t* __restrict c = taps[h];
    const int32_t w0 = w[0];
    for (int i = 0; i < kBlock; ++i) acc[i] = 32768 + w0 * static_cast<int32_t>(c[i]);
    for (int k = 1; k <= h; ++k) {
        const uint8_t* __restrict a = taps[h - k];
        const uint8_t* __restrict b = taps[h + k];
        const int32_t wk = w[k];
        for (int i = 0; i < kBlock; ++i) acc[i] += wk * (static_cast<int32_t>(a[i]) + static_cast<int32_t>(b[i]));
    }
    uint8_t res[kBlock];
    // The weights sum to within 101 of 65536, so the result is at most 255.
    for (int i = 0; i < kBlock; ++i) res[i] = static_cast<uint8_t>(acc[i] >> 16);
    std::memcpy(out, res, static_cast<size_t>(count));
}

// The kernel's one-sided weights w[0..h] (w[-j] = w[j] by construction).
struct HalfKernel {
    int h;
    int32_t w[TIEGaussKernel::MaxHalfWidth + 1];
    explicit HalfKernel(const TIEGaussKernel& k) : h(k.h) {
        for (int j = 0; j <= h; ++j) w[j] = k.Weight(j);
    }
};

// Buffers of one blur call, reused for every run.
class TBlurEngine {
public:
    TBlurEngine(const TIEGaussKernel& kernel, int channels) : fK(kernel), fC(channels), fTaps(2 * fK.h + 1) {}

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

    // Blurs rows pixels wide n, starting at origin with the given stride: each row, then each column.
    // rowDone(r) after row r of the first pass; colRowDone(y) after output row y of the second.
    template <typename RowDone, typename ColRowDone>
    void Plane(uint8_t* origin, ptrdiff_t stride, int n, int rows, RowDone rowDone, ColRowDone colRowDone) {
        for (int r = 0; r < rows; ++r) {
            uint8_t* row = origin + stride * r;
            Run(row, row, n);
            rowDone(r);
        }
        const int h = fK.h, R = 2 * h + 1;
        const size_t len = static_cast<size_t>(n) * fC;
        const size_t slot = (len + kBlock - 1) / kBlock * kBlock; // whole blocks are read
        std::vector<uint8_t> ring(slot * static_cast<size_t>(std::min(R, rows)), 0);
        const int slots = std::min(R, rows);
        auto ringRow = [&](int r) { return ring.data() + slot * static_cast<size_t>(r % slots); };
        // A ring of min(R, rows) slots holds every row an output row needs: the rows y - h .. y + h
        // (clamped) span at most R rows, and at most rows rows exist.
        int copied = 0;
        for (int y = 0; y < rows; ++y) {
            const int last = std::min(rows - 1, y + h);
            for (; copied <= last; ++copied) std::memcpy(ringRow(copied), origin + stride * copied, len);
            for (int k = -h; k <= h; ++k)
                fTaps[static_cast<size_t>(k + h)] = ringRow(ilimit(y + k, 0, rows - 1));
            uint8_t* out = origin + stride * y;
            for (size_t b = 0; b < len; b += kBlock) {
                const uint8_t* taps[2 * TIEGaussKernel::MaxHalfWidth + 1];
                for (int t = 0; t < R; ++t) taps[t] = fTaps[static_cast<size_t>(t)] + b;
                BlurBlock(taps, fK.w, h, out + b, static_cast<int>(std::min<size_t>(kBlock, len - b)));
            }
            colRowDone(y);
        }
    }

private:
    HalfKernel fK;
    int fC;
    std::vector<const uint8_t*> fTaps;
    std::vector<uint8_t> fPad;
};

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
    TBlurEngine(kernel, 3).Run(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), n);
}

void _IEBlurRow8Bit(const TIEGaussKernel& kernel, const uint8_t* src, uint8_t* dst, int n) {
    if (n <= 0) return;
    TBlurEngine(kernel, 1).Run(src, dst, n);
}

void _IEGBlur(TIEBitmap& bitmap, double radius, const TIEProgressEvent& OnProgress, TObject* Sender) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if ((f != ie8g && f != ie24RGB) || bitmap.IsEmpty() || !UsableRadius(radius)) return;
    const int W = bitmap.Width(), H = bitmap.Height();
    const double step = 100.0 / (static_cast<double>(H) + static_cast<double>(W));
    TIEGaussKernel kernel;
    _IEMakeGaussKernel(kernel, radius);
    TBlurEngine engine(kernel, f == ie24RGB ? 3 : 1);
    const bool report = OnProgress.Assigned();
    // The column pass runs across rows; its per-column reports are spread over the output rows so
    // that the sequence stays trunc(step * (column + H)) for every column in order.
    int64_t columnsReported = 0;
    engine.Plane(
        bitmap.ScanLine(0), bitmap.RowLen(), W, H,
        [&](int r) {
            if (report) OnProgress(Sender, static_cast<int>(step * r));
        },
        [&](int y) {
            if (!report) return;
            const int64_t upTo = static_cast<int64_t>(y + 1) * W / H;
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
    TBlurEngine engine(kernel, 1);
    engine.Plane(bitmap.ScanLine(y1) + x1, bitmap.RowLen(), x2 - x1 + 1, y2 - y1 + 1, [](int) {}, [](int) {});
}

} // namespace pictor
