// Every float work image is computed in double and stored as single at each step; the build
// never contracts b1 * x + b * A into a fused multiply-add, which would change the edge map.
#include "processing/EdgeDetect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pictor/IEBitmap_Convert.h"
#include "platform/pictor/IEParallel.h"
#include "processing/IEMath.h"
#include "processing/IERowKernel.h"
#include "processing/PictorProc.h"

namespace pictor {

namespace shencastan_detail {

namespace {

void Report(tsh_rc& rc, int stage) {
    if (rc.Progress.fOnProgress.Assigned())
        rc.Progress.fOnProgress(rc.Progress.Sender, IETrunc(rc.Progress.per1 * stage));
}

// The remainder in 0..m - 1 also for negative a.
inline int PosMod(int64_t a, int m) {
    const int64_t r = a % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

inline float F(double v) { return static_cast<float>(v); }

// Element-wise row kernels of the column filter. Each runs over whole blocks of kRun values
// (a fixed count the compiler turns into vector code) and then the tail one by one; every
// element gets the same double arithmetic either way.
constexpr int kRun = 64;

IE_ROW_KERNEL void ScaleBlock(const float* __restrict x, float* __restrict out, double k) {
    for (int c = 0; c < kRun; ++c) out[c] = F(k * x[c]);
}
IE_ROW_KERNEL void CausalBlock(const float* __restrict x, const float* __restrict prev, float* __restrict out, double b1,
                               double b) {
    for (int c = 0; c < kRun; ++c) out[c] = F(b1 * x[c] + b * prev[c]);
}
// y := A + B[r + 1] (y holds A), then bl := B[r] = b2 * x + b * B[r + 1].
IE_ROW_KERNEL void AntiCausalBlock(const float* __restrict x, float* __restrict y, float* __restrict bl, double b2,
                                   double b) {
    for (int c = 0; c < kRun; ++c) {
        const float bnext = bl[c];
        y[c] = F(static_cast<double>(y[c]) + bnext);
        bl[c] = F(b2 * x[c] + b * bnext);
    }
}

void ScaleRow(const float* x, float* out, double k, int n) {
    int c = 0;
    for (; c + kRun <= n; c += kRun) ScaleBlock(x + c, out + c, k);
    for (; c < n; ++c) out[c] = F(k * x[c]);
}
void CausalRow(const float* x, const float* prev, float* out, double b1, double b, int n) {
    int c = 0;
    for (; c + kRun <= n; c += kRun) CausalBlock(x + c, prev + c, out + c, b1, b);
    for (; c < n; ++c) out[c] = F(b1 * x[c] + b * prev[c]);
}
void AntiCausalRow(const float* x, float* y, float* bl, double b2, double b, int n) {
    int c = 0;
    for (; c + kRun <= n; c += kRun) AntiCausalBlock(x + c, y + c, bl + c, b2, b);
    for (; c < n; ++c) {
        const float bnext = bl[c];
        y[c] = F(static_cast<double>(y[c]) + bnext);
        bl[c] = F(b2 * x[c] + b * bnext);
    }
}

// The averages divide only when their sum is not 0, as the detector always has: a window whose
// off-pixels sum to 0 has an off average of 0, and no count of 0 is ever divided by.
inline double GradientOf(double on, double off, int numOn, int numAll) {
    const int numOff = numAll - numOn;
    const double avgOff = off != 0 ? off / numOff : 0.0;
    const double avgOn = on != 0 ? on / numOn : 0.0;
    return avgOff - avgOn;
}

// One window pixel into the on or off sum without a branch: the other sum gets +0.0, which leaves
// a sum that is never -0.0 (they start at +0.0) unchanged.
struct TWindowSums {
    double on = 0, off = 0;
    int numOn = 0;
    void Add(uint8_t bli, float value) {
        const uint64_t mask = 0 - static_cast<uint64_t>(bli != 0);
        const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(value));
        on += std::bit_cast<double>(bits & mask);
        off += std::bit_cast<double>(bits & ~mask);
        numOn += bli != 0;
    }
    double Gradient(int numAll) const { return GradientOf(on, off, numOn, numAll); }
};

// Adaptive gradients of the candidate columns cols[0..n - 1] of one row, four windows at a time so
// that their sums run side by side. Each sum still adds its window row by row, left to right.
void GradientsOfRow(const TIEWorkBitmap& bli, const TIEWorkBitmap& sm, int row, const int* cols, int n, double* out,
                    int windowSize) {
    if (windowSize <= 0) {
        for (int i = 0; i < n; ++i) out[i] = 0.0;
        return;
    }
    const int wd2 = windowSize / 2;
    const int numAll = (2 * wd2 + 1) * (2 * wd2 + 1);
    for (int g = 0; g < n; g += 4) {
        const int c0 = cols[g], c1 = cols[std::min(g + 1, n - 1)], c2 = cols[std::min(g + 2, n - 1)],
                  c3 = cols[std::min(g + 3, n - 1)];
        TWindowSums s0, s1, s2, s3;
        for (int i = row - wd2; i <= row + wd2; ++i) {
            const uint8_t* b = bli[i];
            const float* v = sm.FRow(i);
            for (int j = -wd2; j <= wd2; ++j) {
                s0.Add(b[c0 + j], v[c0 + j]);
                s1.Add(b[c1 + j], v[c1 + j]);
                s2.Add(b[c2 + j], v[c2 + j]);
                s3.Add(b[c3 + j], v[c3 + j]);
            }
        }
        out[g] = s0.Gradient(numAll);
        if (g + 1 < n) out[g + 1] = s1.Gradient(numAll);
        if (g + 2 < n) out[g + 2] = s2.Gradient(numAll);
        if (g + 3 < n) out[g + 3] = s3.Gradient(numAll);
    }
}

// One window row of kRun neighbouring windows at once, lane l taking the pixel at column l of b
// and v: the same masked additions as TWindowSums::Add, side by side in vector registers.
IE_ROW_KERNEL void WindowRowBlock(const uint8_t* __restrict b, const float* __restrict v, double* __restrict on,
                                  double* __restrict off, int32_t* __restrict numOn) {
    for (int l = 0; l < kRun; ++l) {
        const uint64_t mask = 0 - static_cast<uint64_t>(b[l] != 0);
        const uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(v[l]));
        on[l] += std::bit_cast<double>(bits & mask);
        off[l] += std::bit_cast<double>(bits & ~mask);
        numOn[l] += b[l] != 0;
    }
}

// Gradients of the candidates cols[0..n - 1] of one row (ascending). Where candidates are dense,
// the windows of kRun neighbouring columns are summed together in vector lanes, each lane in the
// window's own order; sparse candidates take four windows at a time.
void ZeroCrossingGradients(const TIEWorkBitmap& bli, const TIEWorkBitmap& sm, int row, int ncols, const int* cols, int n,
                           double* out, int windowSize) {
    constexpr int kDense = 12; // candidates in kRun columns from which the lanes are cheaper
    const int wd2 = windowSize > 0 ? windowSize / 2 : 0;
    const int numAll = (2 * wd2 + 1) * (2 * wd2 + 1);
    alignas(64) double on[kRun], off[kRun];
    alignas(64) int32_t numOn[kRun];
    int i = 0;
    while (i < n) {
        const int c0 = cols[i];
        int e = i;
        while (e < n && cols[e] < c0 + kRun) ++e;
        if (windowSize > 0 && e - i >= kDense && c0 + kRun - 1 + wd2 <= ncols - 1) {
            for (int l = 0; l < kRun; ++l) {
                on[l] = off[l] = 0.0;
                numOn[l] = 0;
            }
            for (int r = row - wd2; r <= row + wd2; ++r)
                for (int j = -wd2; j <= wd2; ++j) WindowRowBlock(bli[r] + c0 + j, sm.FRow(r) + c0 + j, on, off, numOn);
            for (int k = i; k < e; ++k) {
                const int l = cols[k] - c0;
                out[k] = GradientOf(on[l], off[l], numOn[l], numAll);
            }
        } else {
            GradientsOfRow(bli, sm, row, cols + i, e - i, out + i, windowSize);
        }
        i = e;
    }
}

} // namespace

TIEWorkBitmap sh_CreateGrayPixMap(const TIEBitmap& Source, tsh_rc&) {
    const int W = Source.Width(), H = Source.Height();
    TIEWorkBitmap im(W, H, TIEWorkPixel::Byte, TIEBlockFill::Overwrite);
    if (im.IsEmpty()) return im;
    // One row of the pack's grey conversion at a time, bands of rows on every processor.
    IEParallelRows(0, H, int64_t(W) * H, [&](int y0, int y1) {
        TIEBitmap row(W, 1, ie8g);
        for (int y = y0; y < y1; ++y) {
            IEConvertRow(Source, y, 0, row, 0, 0, W);
            std::memcpy(im[y], row.ScanLine(0), static_cast<size_t>(W));
        }
    });
    return im;
}

void sh_embed(TIEWorkBitmap& im, int width, tsh_rc&) {
    const int W = im.Width(), H = im.Height(), m = width + 2;
    if (W <= 0 || H <= 0) return;
    TIEWorkBitmap out(W + 2 * m, H + 2 * m, TIEWorkPixel::Byte, TIEBlockFill::Overwrite);
    std::vector<int> cols(static_cast<size_t>(out.Width()));
    for (int c = 0; c < out.Width(); ++c) cols[static_cast<size_t>(c)] = PosMod(static_cast<int64_t>(c) - m, W);
    IEForEachRow(0, out.Height(), out.Width(), [&](int r) {
        const uint8_t* s = im[PosMod(static_cast<int64_t>(r) - m, H)];
        uint8_t* d = out[r];
        for (int c = 0; c < out.Width(); ++c) d[c] = s[cols[static_cast<size_t>(c)]];
    }, [](int) {});
    im = std::move(out);
}

void sh_apply_ISEF_vertical(const TIEWorkBitmap& x, TIEWorkBitmap& y, int nrows, int ncols, tsh_rc& rc) {
    if (nrows <= 0 || ncols <= 0) return;
    const double b = rc.b, b1 = (1.0 - b) / (1.0 + b), b2 = b * b1;
    // Columns are independent: strips of kStrip columns on every processor. The causal
    // accumulator A is kept in y itself; the anti-causal B needs one row of the strip, as
    // y[r] = A[r] + B[r + 1] is formed while B runs upwards. Each step runs across the strip.
    constexpr int kStrip = 4 * kRun;
    const int strips = (ncols + kStrip - 1) / kStrip;
    TIEBandScratch scratch(IEWorkersFor(strips, int64_t(nrows) * ncols), kStrip * sizeof(float));
    IEParallelFor(strips, IEWorkersFor(strips, int64_t(nrows) * ncols), [&](int s) {
        const int c0 = s * kStrip, n = std::min(kStrip, ncols - c0);
        scratch.With([&](uint8_t* area) {
            float* bline = reinterpret_cast<float*>(area);
            ScaleRow(x.FRow(0) + c0, y.FRow(0) + c0, b1, n);
            for (int r = 1; r < nrows; ++r) CausalRow(x.FRow(r) + c0, y.FRow(r - 1) + c0, y.FRow(r) + c0, b1, b, n);
            ScaleRow(x.FRow(nrows - 1) + c0, bline, b2, n);
            // y[nrows - 1] = A[nrows - 1] stays.
            for (int r = nrows - 2; r >= 0; --r) AntiCausalRow(x.FRow(r) + c0, y.FRow(r) + c0, bline, b2, b, n);
        });
    });
}

namespace {

// The row filter of G rows at once: their causal and anti-causal sweeps are independent chains,
// run side by side. A and B hold G rows each; every row's accumulators are full before it is written.
template <int G>
void HorizontalRows(const TIEWorkBitmap& x, TIEWorkBitmap& y, int r0, int ncols, double b, double b1, double b2,
                    float* A, float* B) {
    const int n = ncols;
    const float* xr[G];
    float* a[G];
    float* bb[G];
    for (int k = 0; k < G; ++k) {
        xr[k] = x.FRow(r0 + k);
        a[k] = A + static_cast<size_t>(k) * n;
        bb[k] = B + static_cast<size_t>(k) * n;
        a[k][0] = F(b1 * xr[k][0]);
        bb[k][n - 1] = F(b2 * xr[k][n - 1]);
    }
    for (int c = 1; c < n; ++c) {
        const int d = n - 1 - c;
        for (int k = 0; k < G; ++k) {
            a[k][c] = F(b1 * xr[k][c] + b * a[k][c - 1]);
            bb[k][d] = F(b2 * xr[k][d] + b * bb[k][d + 1]);
        }
    }
    for (int k = 0; k < G; ++k) {
        float* yr = y.FRow(r0 + k);
        yr[n - 1] = a[k][n - 1];
        for (int c = 0; c < n - 1; ++c) yr[c] = F(static_cast<double>(a[k][c]) + bb[k][c + 1]);
    }
}

} // namespace

void sh_apply_ISEF_horizontal(const TIEWorkBitmap& x, TIEWorkBitmap& y, int nrows, int ncols, tsh_rc& rc) {
    if (nrows <= 0 || ncols <= 0) return;
    const double b = rc.b, b1 = (1.0 - b) / (1.0 + b), b2 = b * b1;
    constexpr int G = 4;
    // Rows are independent: bands of whole groups on every processor, each with its own accumulators.
    constexpr int kBandRows = 16 * G;
    const int64_t pixels = int64_t(nrows) * ncols;
    const int bands = (nrows + kBandRows - 1) / kBandRows;
    const size_t plane = static_cast<size_t>(ncols) * G;
    TIEBandScratch scratch(IEWorkersFor(bands, pixels), 2 * plane * sizeof(float));
    IEParallelBands(0, nrows, kBandRows, pixels, [&](int y0, int y1) {
        scratch.With([&](uint8_t* area) {
            float* A = reinterpret_cast<float*>(area);
            float* B = A + plane;
            int r = y0;
            for (; r + G <= y1; r += G) HorizontalRows<G>(x, y, r, ncols, b, b1, b2, A, B);
            for (; r < y1; ++r) HorizontalRows<1>(x, y, r, ncols, b, b1, b2, A, B);
        });
    }, [](int) {});
}

void sh_compute_ISEF(const TIEWorkBitmap& x, TIEWorkBitmap& y, int nrows, int ncols, tsh_rc& rc) {
    sh_apply_ISEF_vertical(x, y, nrows, ncols, rc);
    sh_apply_ISEF_horizontal(y, y, nrows, ncols, rc);
}

TIEWorkBitmap sh_compute_bli(const TIEWorkBitmap& buff1, const TIEWorkBitmap& buff2, int nrows, int ncols, tsh_rc&) {
    TIEWorkBitmap bli(ncols, nrows, TIEWorkPixel::Byte);
    IEForEachRow(EmbedWidth, nrows - EmbedWidth, ncols, [&](int row) {
        const float* s = buff1.FRow(row);
        const float* u = buff2.FRow(row);
        uint8_t* o = bli[row];
        for (int col = EmbedWidth; col <= ncols - EmbedWidth - 1; ++col)
            o[col] = static_cast<double>(s[col]) - static_cast<double>(u[col]) > 0.0 ? 1 : 0;
    }, [](int) {});
    return bli;
}

namespace {

// The candidate test on row pointers: b* are the sign rows above, at and below, s* the smoothed
// rows; the first case that matches decides.
inline bool CandidateAt(const uint8_t* bUp, const uint8_t* bAt, const uint8_t* bDown, const float* sUp,
                        const float* sAt, const float* sDown, int col) {
    if (bAt[col] != 1) return false;
    if (bDown[col] == 0) return static_cast<double>(sDown[col]) - static_cast<double>(sUp[col]) > 0.0;
    if (bAt[col + 1] == 0) return static_cast<double>(sAt[col + 1]) - static_cast<double>(sAt[col - 1]) > 0.0;
    if (bUp[col] == 0) return static_cast<double>(sDown[col]) - static_cast<double>(sUp[col]) < 0.0;
    if (bAt[col - 1] == 0) return static_cast<double>(sAt[col + 1]) - static_cast<double>(sAt[col - 1]) < 0.0;
    return false;
}

} // namespace

bool sh_is_candidate_edge(const TIEWorkBitmap& buff, const TIEWorkBitmap& orig, int row, int col, tsh_rc&) {
    return CandidateAt(buff[row - 1], buff[row], buff[row + 1], orig.FRow(row - 1), orig.FRow(row), orig.FRow(row + 1),
                       col);
}

double sh_compute_adaptive_gradient(const TIEWorkBitmap& BLI_buffer, const TIEWorkBitmap& orig_buffer, int row, int col,
                                    tsh_rc& rc) {
    // A window of no pixels finds no gradient.
    if (rc.window_size <= 0) return 0.0;
    const int wd2 = rc.window_size / 2;
    double sum_on = 0, sum_off = 0;
    int num_on = 0, num_off = 0;
    for (int i = row - wd2; i <= row + wd2; ++i) {
        const uint8_t* bli = BLI_buffer[i];
        const float* sm = orig_buffer.FRow(i);
        for (int j = col - wd2; j <= col + wd2; ++j) {
            if (bli[j] != 0) {
                sum_on += sm[j];
                ++num_on;
            } else {
                sum_off += sm[j];
                ++num_off;
            }
        }
    }
    // The test is on the sum, as the detector has always done: a window whose off-pixels sum to 0
    // counts as an average of 0.
    const double avg_off = sum_off != 0 ? sum_off / num_off : 0.0;
    const double avg_on = sum_on != 0 ? sum_on / num_on : 0.0;
    return avg_off - avg_on;
}

void sh_locate_zero_crossings(TIEWorkBitmap& orig, const TIEWorkBitmap& smoothed, const TIEWorkBitmap& bli, int nrows,
                              int ncols, tsh_rc& rc) {
    // Row by row: zeroed, then the gradients of its candidates. The gradients read only the
    // smoothed image and the sign map, so this is the same as zeroing all of orig first, and the
    // rows are independent: bands on every processor.
    if (nrows <= 0 || ncols <= 0) return;
    IEParallelRows(0, nrows, int64_t(nrows) * ncols, [&](int y0, int y1) {
    std::vector<int> cols;
    std::vector<double> grad;
    for (int row = y0; row < y1; ++row) {
        float* o = orig.FRow(row);
        std::memset(o, 0, static_cast<size_t>(ncols) * sizeof(float));
        if (row < EmbedWidth || row > nrows - EmbedWidth - 1) continue;
        cols.clear();
        const uint8_t *bUp = bli[row - 1], *bAt = bli[row], *bDown = bli[row + 1];
        const float *sUp = smoothed.FRow(row - 1), *sAt = smoothed.FRow(row), *sDown = smoothed.FRow(row + 1);
        for (int col = EmbedWidth; col <= ncols - EmbedWidth - 1; ++col)
            if (CandidateAt(bUp, bAt, bDown, sUp, sAt, sDown, col)) cols.push_back(col);
        grad.resize(cols.size());
        ZeroCrossingGradients(bli, smoothed, row, ncols, cols.data(), static_cast<int>(cols.size()), grad.data(),
                              rc.window_size);
        for (size_t i = 0; i < cols.size(); ++i) o[cols[i]] = F(grad[i]);
    }
    });
}

void sh_estimate_thresh(double& low, double& hi, int nr, int nc, tsh_rc& rc) {
    const TIEWorkBitmap& lap = *rc.lap;
    double vmin = 0, vmax = 0;
    if (nr > 20 && nc > 20) vmin = vmax = std::fabs(static_cast<double>(lap.FRow(20)[20]));
    // Both passes in bands of rows on every processor. A band keeps the first of its values that
    // is below (above) all before it, starting from an infinity that any other value replaces;
    // taking the bands' results in order the same way gives the very value of one pass in order
    // (of equal values, -0 and 0, the first). The counts are integers: their sum has no order.
    const int rows = std::max(0, nr - 2 * EmbedWidth);
    const int y0 = EmbedWidth, y1 = EmbedWidth + rows;
    const int64_t pixels = int64_t(rows) * std::max(0, nc - 2 * EmbedWidth);
    const size_t bands = static_cast<size_t>(IEResultBandCount(y0, y1));
    std::vector<double> lo(bands), hiv(bands);
    IEParallelResultBands(y0, y1, pixels, [&](int band, int b0, int b1) {
        double bmin = HUGE_VAL, bmax = -HUGE_VAL;
        for (int row = b0; row < b1; ++row) {
            const float* l = lap.FRow(row);
            for (int col = EmbedWidth; col <= nc - EmbedWidth - 1; ++col) {
                const double v = l[col];
                if (v < bmin) bmin = v;
                if (v > bmax) bmax = v;
            }
        }
        lo[static_cast<size_t>(band)] = bmin;
        hiv[static_cast<size_t>(band)] = bmax;
    }, [&](int band) {
        if (lo[static_cast<size_t>(band)] < vmin) vmin = lo[static_cast<size_t>(band)];
        if (hiv[static_cast<size_t>(band)] > vmax) vmax = hiv[static_cast<size_t>(band)];
    });
    const double scale = 256.0 / (vmax - vmin + 1.0);
    std::vector<std::array<int64_t, 256>> bandHist(bands);
    int64_t hist[256] = {};
    IEParallelResultBands(y0, y1, pixels, [&](int band, int b0, int b1) {
        std::array<int64_t, 256>& h = bandHist[static_cast<size_t>(band)];
        h.fill(0);
        for (int row = b0; row < b1; ++row) {
            const float* l = lap.FRow(row);
            for (int col = EmbedWidth; col <= nc - EmbedWidth - 1; ++col) {
                // Limited to the bins before the cast, so no value can index past them.
                const double bin = std::clamp((static_cast<double>(l[col]) - vmin) * scale, 0.0, 255.0);
                ++h[static_cast<size_t>(bin)];
            }
        }
    }, [&](int band) {
        for (int i = 0; i < 256; ++i) hist[i] += bandHist[static_cast<size_t>(band)][static_cast<size_t>(i)];
    });
    int k = 255;
    // The target counts every pixel of the embedded image, margins included. Limited before the
    // cast: the count can never pass 2^62.
    const double want = rc.ratio * nr * nc;
    const int64_t target = std::isnan(want) ? 0 : static_cast<int64_t>(std::clamp(want, -4.0e18, 4.0e18));
    int64_t count = hist[255];
    while (count < target) {
        --k;
        if (k < 0) break;
        count += hist[k];
    }
    hi = k / scale + vmin;
    low = hi / 2;
}

namespace {

// One frame per pending call of the recursive definition: position, level, the next neighbour to
// try and notChainEnd. A chain may run through millions of pixels, far deeper than the machine
// stack allows.
struct TChainFrame {
    int i, j;
    int64_t level;
    int next;
    bool notChainEnd;
};

// Entering a pixel is the recursive call's first two steps: enter(r, c) marks it and says true, or
// says false where the call refuses.
template <typename Enter>
bool MarkConnectedWith(int i, int j, int64_t level, tsh_rc& rc, std::vector<TChainFrame>& stack, Enter enter) {
    TIEWorkBitmap& edges = *rc.edges;
    static constexpr int di[8] = {0, 0, 1, 1, 1, -1, -1, -1};
    static constexpr int dj[8] = {1, -1, 1, 0, -1, -1, 0, 1};
    if (!enter(i, j)) return false;
    stack.clear();
    stack.push_back({i, j, level, 0, false});
    while (!stack.empty()) {
        TChainFrame& f = stack.back();
        if (!f.notChainEnd && f.next < 8) {
            const int k = f.next++;
            const int ni = f.i + di[k], nj = f.j + dj[k];
            const int64_t childLevel = f.level + 1;
            if (enter(ni, nj)) stack.push_back({ni, nj, childLevel, 0, false});
            continue;
        }
        // The call returns true; thinning comes after its child has returned.
        if (f.notChainEnd && f.level > 0 && rc.thinFactor > 0 && f.level % rc.thinFactor != 0) edges[f.i][f.j] = 255;
        stack.pop_back();
        if (!stack.empty()) stack.back().notChainEnd = true;
    }
    return true;
}

bool MarkConnected(int i, int j, int64_t level, tsh_rc& rc, std::vector<TChainFrame>& stack) {
    TIEWorkBitmap& edges = *rc.edges;
    const TIEWorkBitmap& lap = *rc.lap;
    return MarkConnectedWith(i, j, level, rc, stack, [&](int r, int c) {
        if (r < 0 || c < 0 || r >= rc.nr || c >= rc.nc) return false;
        uint8_t& e = edges[r][c];
        if (e != 0) return false;
        const double v = lap.FRow(r)[c];
        if (v == 0) return false;
        e = v > rc.low_thresh ? 1 : 255;
        return true;
    });
}

// States of the edge map while the thresholding follows its chains. Before: every pixel not yet
// entered carries what entering would decide (its gradient 0: refused; above the low threshold:
// an edge; else a visited non-edge), so that a chain reads one byte a pixel instead of the
// gradient's four. Entered pixels hold 1 or 255 as in the plain marking, and afterwards every
// pixel but the edges becomes 0: the same map as marking into a cleared one.
constexpr uint8_t kZeroGradient = 250, kAboveLow = 251, kAtOrBelowLow = 252;

} // namespace

bool sh_mark_connected(int i, int j, int level, tsh_rc& rc) {
    std::vector<TChainFrame> stack;
    return MarkConnected(i, j, level, rc, stack);
}

void sh_threshold_edges(TIEWorkBitmap& xin, TIEWorkBitmap& xout, int nrows, int ncols, tsh_rc& rc) {
    rc.lap = &xin;
    rc.edges = &xout;
    rc.nr = nrows;
    rc.nc = ncols;
    sh_estimate_thresh(rc.low_thresh, rc.high_thresh, rc.nr, rc.nc, rc);
    if (!rc.do_hysteresis) rc.low_thresh = rc.high_thresh;
    const double low = rc.low_thresh;
    IEForEachRow(0, rc.nr, rc.nc, [&](int row) {
        const float* l = xin.FRow(row);
        uint8_t* e = xout[row];
        for (int col = 0; col < rc.nc; ++col) {
            const double v = l[col];
            e[col] = v == 0 ? kZeroGradient : v > low ? kAboveLow : kAtOrBelowLow;
        }
    }, [](int) {});
    const int nr = rc.nr, nc = rc.nc;
    auto enter = [&](int r, int c) {
        if (r < 0 || c < 0 || r >= nr || c >= nc) return false;
        uint8_t& e = xout[r][c];
        if (e == kAboveLow) {
            e = 1;
            return true;
        }
        if (e == kAtOrBelowLow) {
            e = 255;
            return true;
        }
        return false;
    };
    std::vector<TChainFrame> stack; // one for every chain
    for (int row = EmbedWidth; row <= rc.nr - EmbedWidth - 1; ++row) {
        const float* l = xin.FRow(row);
        for (int col = EmbedWidth; col <= rc.nc - EmbedWidth - 1; ++col)
            if (static_cast<double>(l[col]) > rc.high_thresh) MarkConnectedWith(row, col, 0, rc, stack, enter);
    }
    IEForEachRow(0, rc.nr, rc.nc, [&](int row) {
        uint8_t* e = xout[row];
        for (int col = 0; col < rc.nc; ++col) e[col] = e[col] == 1 ? 1 : 0;
    }, [](int) {});
}

void sh_shen(TIEWorkBitmap& im, TIEWorkBitmap& res, tsh_rc& rc) {
    rc.Progress.per1 = 100.0 / 6.0;
    const int nrows = im.Height(), ncols = im.Width();
    // Every value of both float maps is written before it is read.
    TIEWorkBitmap buffer(ncols, nrows, TIEWorkPixel::Float, TIEBlockFill::Overwrite);
    IEForEachRow(0, nrows, ncols, [&](int r) {
        const uint8_t* s = im[r];
        float* d = buffer.FRow(r);
        for (int c = 0; c < ncols; ++c) d[c] = s[c];
    }, [](int) {});
    Report(rc, 1);
    {
        TIEWorkBitmap smoothed(ncols, nrows, TIEWorkPixel::Float, TIEBlockFill::Overwrite);
        sh_compute_ISEF(buffer, smoothed, nrows, ncols, rc);
        Report(rc, 2);
        TIEWorkBitmap bli = sh_compute_bli(smoothed, buffer, nrows, ncols, rc);
        Report(rc, 3);
        sh_locate_zero_crossings(buffer, smoothed, bli, nrows, ncols, rc);
        Report(rc, 4);
    }
    sh_threshold_edges(buffer, res, nrows, ncols, rc);
    Report(rc, 5);
    IEForEachRow(0, nrows, ncols, [&](int r) {
        uint8_t* e = res[r];
        for (int c = 0; c < ncols; ++c) e[c] = e[c] == 0 ? 255 : 0;
    }, [](int) {});
    rc.lap = nullptr;
    rc.edges = nullptr;
    Report(rc, 6);
}

void sh_debed2(const TIEWorkBitmap& im, TIEBitmap& Bitmap, int width, tsh_rc&) {
    const int m = width + 2;
    const int W = im.Width() - 2 * m, H = im.Height() - 2 * m;
    Bitmap.Allocate(std::max(W, 0), std::max(H, 0), ie1g);
    if (W <= 0 || H <= 0) return;
    IEForEachRow(0, H, W, [&](int row) {
        uint8_t* out = Bitmap.ScanLine(row);
        const uint8_t* src = im[row + m] + m;
        const bool lastRow = row == H - 1;
        for (int x0 = 0; x0 < W; x0 += 8) {
            uint8_t byte = 0;
            for (int b = 0; b < 8 && x0 + b < W; ++b) {
                const int col = x0 + b;
                if (lastRow || col == 0 || src[col] != 0) byte = static_cast<uint8_t>(byte | (0x80u >> b));
            }
            out[x0 >> 3] = byte;
        }
    }, [](int) {});
}

} // namespace shencastan_detail

using namespace shencastan_detail;

void _IEEdgeDetect_ShenCastan(const TIEBitmap& SrcBitmap, TIEBitmap& DstBitmap, double Ratio, double Smooth,
                              int WindowSize, int ThinFactor, bool DoHysteresis, TProgressRec& Progress) {
    if (!std::isfinite(Ratio) || !std::isfinite(Smooth) || std::fabs(Smooth) >= 1.0) return;
    tsh_rc rc;
    rc.imwidth = SrcBitmap.Width();
    rc.imheight = SrcBitmap.Height();
    rc.b = Smooth;
    rc.ratio = Ratio;
    rc.window_size = std::min(WindowSize, 50);
    rc.do_hysteresis = DoHysteresis;
    rc.thinFactor = ThinFactor;
    rc.Progress = Progress;
    if (SrcBitmap.IsEmpty()) {
        DstBitmap.Allocate(rc.imwidth, rc.imheight, ie1g);
        return;
    }
    TIEWorkBitmap res;
    {
        // The source is read completely before the destination, which may be the same bitmap, is replaced.
        TIEWorkBitmap im = sh_CreateGrayPixMap(SrcBitmap, rc);
        sh_embed(im, EmbedWidth, rc);
        // Cleared by the thresholding before it is read.
        res.Allocate(im.Width(), im.Height(), TIEWorkPixel::Byte, TIEBlockFill::Overwrite);
        sh_shen(im, res, rc);
    }
    sh_debed2(res, DstBitmap, EmbedWidth, rc);
}

void TPictorProc::EdgeDetect_ShenCastan(double Ratio, double Smooth, int WindowSize, int ThinFactor, bool DoHysteresis) {
    IERunWholeImage(*this, opEdgeDetect_ShenCastan, [&](TIEBitmap& bmp, TIERect) {
        TProgressRec progress;
        progress.fOnProgress = OnProgress;
        progress.Sender = this;
        _IEEdgeDetect_ShenCastan(bmp, bmp, Ratio, Smooth, WindowSize, ThinFactor, DoHysteresis, progress);
    });
}

} // namespace pictor
