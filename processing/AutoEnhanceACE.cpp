// Automatic colour equalisation. The equalisation visits every pair of reduced pixels, so its inner
// loop runs four neighbouring pixels of a reduced row side by side: each lane keeps its own sums in
// the fixed pair order, so the vector code gives exactly the sequential results. The distances come
// from one table laid out mirrored, so a lane's distance row is a slice of it instead of a copy.
#include "AutoEnhanceACE.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "IEMath.h"
#include "PictorProc.h"
#include "platform/pictor/IEParallel.h"
#include "platform/pictor/PictorProcCore.h"

namespace pictor {

namespace {

// Four lanes as two SSE2 vectors of two: each lane is one reduced pixel with its own sums.
using v2d = double __attribute__((vector_size(16)));
constexpr int kHalves = 2;
constexpr int kLanes = 2 * kHalves;
// A pixel's distance to itself: large, so its own (zero) difference weighs nothing.
constexpr double kSelfDistance = 1000000.0;

inline void Load2(v2d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline bool SameLanes(const v2d (&a)[kHalves], const v2d (&b)[kHalves]) {
    for (int h = 0; h < kHalves; ++h)
        for (int l = 0; l < 2; ++l)
            if (a[h][l] != b[h][l]) return false;
    return true;
}

// The variables IEACE's nested steps share.
struct TACEState {
    int W2 = 0, H2 = 0;
    double slope = 0, limit = 0;
    // Row dy holds the distance table's row dy (singles widened to double) mirrored about column
    // W2 - 1, so entry W2 - 1 + t is the distance (|t|, dy); three spare entries serve the unused
    // lanes of a row's last group.
    size_t mirroredLen = 0;
    std::vector<double> mirrored;
    std::vector<double> values[3]; // the reduced image's channels, row order
    std::vector<float> response;   // three per reduced pixel, channel order
};

// The least and greatest responses per channel, of a band of rows or of all of them. Taking the
// extremes is exact in any order, so bands on any thread join to the sequential figures.
struct TACERange {
    double minimum[3] = {100000, 100000, 100000};
    double maximum[3] = {-100000, -100000, -100000};
    void Add(int c, double rv) {
        if (rv > maximum[c]) maximum[c] = rv;
        if (rv < minimum[c]) minimum[c] = rv;
    }
    void Join(const TACERange& o) {
        for (int c = 0; c < 3; ++c) {
            if (o.maximum[c] > maximum[c]) maximum[c] = o.maximum[c];
            if (o.minimum[c] < minimum[c]) minimum[c] = o.minimum[c];
        }
    }
};

void BuildDistances(TACEState& st) {
    const int W2 = st.W2, H2 = st.H2;
    st.mirroredLen = static_cast<size_t>(2 * W2 - 1 + (kLanes - 1));
    st.mirrored.assign(st.mirroredLen * static_cast<size_t>(H2), 1.0);
    for (int dy = 0; dy < H2; ++dy) {
        double* row = st.mirrored.data() + static_cast<size_t>(dy) * st.mirroredLen;
        for (int dx = 0; dx < W2; ++dx) {
            // Integer sum of squares, root in double, stored as single.
            const int64_t sq = int64_t(dx) * dx + int64_t(dy) * dy;
            const float entry = dx == 0 && dy == 0 ? static_cast<float>(kSelfDistance)
                                                   : static_cast<float>(std::sqrt(static_cast<double>(sq)));
            row[W2 - 1 + dx] = entry;
            row[W2 - 1 - dx] = entry;
        }
    }
}

// The distance row of the group at (x, y), reduced row i: lane l reads column j at p[l - j].
inline const double* CalcOpt1(const TACEState& st, int x, int y, int i) {
    const size_t dy = static_cast<size_t>(std::abs(y - i));
    return st.mirrored.data() + dy * st.mirroredLen + static_cast<size_t>(st.W2 - 1 + x);
}

// n of the lanes: the sum of m / d over all pairs, in pair order.
void DistanceWeightSum(const TACEState& st, int x, int y, const v2d (&m)[kHalves], v2d (&n)[kHalves]) {
    v2d dist[kHalves];
    for (int h = 0; h < kHalves; ++h) n[h] = v2d{0.0, 0.0};
    for (int i = 0; i < st.H2; ++i) {
        const double* d = CalcOpt1(st, x, y, i);
        for (int j = 0; j < st.W2; ++j)
            for (int h = 0; h < kHalves; ++h) {
                Load2(dist[h], d - j + 2 * h);
                n[h] += m[h] / dist[h];
            }
    }
}

// The responses of the pixels x .. x + lanes - 1 of reduced row y, channel after channel.
void ProcessPixelMid(TACEState& st, TACERange& range, int x, int y, int lanes) {
    const int W2 = st.W2;
    const double sl = st.slope, li = st.limit;
    const v2d slope = {sl, sl}, limit = {li, li}, negLimit = -limit, zero = {0.0, 0.0};
    v2d sum[3][kHalves], m[3][kHalves], n[3][kHalves];
    for (int c = 0; c < 3; ++c) {
        v2d v[kHalves], dist[kHalves];
        for (int h = 0; h < kHalves; ++h) {
            v[h] = sum[c][h] = m[c][h] = zero;
            for (int l = 0; l < 2 && 2 * h + l < lanes; ++l)
                v[h][l] = st.values[c][static_cast<size_t>(y) * W2 + x + 2 * h + l];
        }
        for (int i = 0; i < st.H2; ++i) {
            const double* d = CalcOpt1(st, x, y, i);
            const double* o = st.values[c].data() + static_cast<size_t>(i) * W2;
            for (int j = 0; j < W2; ++j)
                for (int h = 0; h < kHalves; ++h) {
                    Load2(dist[h], d - j + 2 * h);
                    // slope * (v - o), clipped: above limit first, then below -limit.
                    const v2d s0 = (v[h] - o[j]) * slope;
                    const v2d below = s0 < negLimit ? negLimit : s0;
                    const v2d s = s0 > limit ? limit : below;
                    const v2d a = s < zero ? -s : s;
                    m[c][h] = a > m[c][h] ? a : m[c][h];
                    sum[c][h] += s / dist[h];
                }
        }
    }
    // The channels' n are the same sum whenever their largest clipped differences agree.
    DistanceWeightSum(st, x, y, m[0], n[0]);
    for (int c = 1; c < 3; ++c) {
        int same = -1;
        for (int e = 0; e < c && same < 0; ++e)
            if (SameLanes(m[c], m[e])) same = e;
        if (same >= 0)
            for (int h = 0; h < kHalves; ++h) n[c][h] = n[same][h];
        else
            DistanceWeightSum(st, x, y, m[c], n[c]);
    }
    for (int l = 0; l < lanes; ++l)
        for (int c = 0; c < 3; ++c) {
            const double nl = n[c][l / 2][l % 2] == 0.0 ? 1.0 : n[c][l / 2][l % 2];
            const float r = static_cast<float>(sum[c][l / 2][l % 2] / nl);
            st.response[(static_cast<size_t>(y) * W2 + x + l) * 3 + c] = r;
            range.Add(c, r);
        }
}

// One value through the window: the nearest reduced values above and below v and their results.
uint8_t LookupValue(const TIEBitmap& reduced, const TIEBitmap& result, int c, int v, int rowLo, int rowHi,
                    int colLo, int colHi) {
    int upperO = 255, upperP = 255, lowerO = 0, lowerP = 0;
    int upperDist = 100000, lowerDist = 100000;
    // An equal value is both neighbours and nothing later can be strictly nearer: stop there.
    for (int row = rowLo; row <= rowHi && (upperDist | lowerDist) != 0; ++row) {
        const uint8_t* o = reduced.ScanLine(row);
        const uint8_t* p = result.ScanLine(row);
        for (int col = colLo; col <= colHi && (upperDist | lowerDist) != 0; ++col) {
            const int ov = o[col * 3 + c];
            if (ov >= v && ov - v < upperDist) {
                upperDist = ov - v;
                upperO = ov;
                upperP = p[col * 3 + c];
            }
            if (ov <= v && v - ov < lowerDist) {
                lowerDist = v - ov;
                lowerO = ov;
                lowerP = p[col * 3 + c];
            }
        }
    }
    const double span = static_cast<double>((v - lowerO) * (upperP - lowerP)) / std::max(1, upperO - lowerO);
    return static_cast<uint8_t>(blimit(IERound(span + lowerP)));
}

} // namespace

void IELLLUT(const TIEBitmap& reduced, const TIEBitmap& reducedResult, TIEBitmap& bitmap, int Neighbour,
             const TIEProgressEvent& OnProgress, TObject* Sender, int progressBase, double progressSpan) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty()) return;
    if (reduced.PixelFormat() != ie24RGB || reducedResult.PixelFormat() != ie24RGB ||
        reduced.Width() != reducedResult.Width() || reduced.Height() != reducedResult.Height())
        return;
    const int W = bitmap.Width(), H = bitmap.Height(), W2 = reduced.Width(), H2 = reduced.Height();
    const double ratio = static_cast<double>(W) / W2; // one ratio for rows and columns
    // Where a window serves several pixels, each (window, channel, value) is looked up once: the
    // entries of the windows of one reduced row, -1 until known; each band of rows keeps its own.
    const bool cached = ratio >= 2.0;
    // The reduced column of every image column, and its window's columns (computed in 64 bits, so
    // that any Neighbour is safe; colLo > colHi when the window is empty).
    std::vector<int> reducedColumn(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x) reducedColumn[static_cast<size_t>(x)] = IETrunc(x / ratio);
    auto colLo = [&](int X) { return static_cast<int>(std::clamp<int64_t>(int64_t(X) - Neighbour, 0, W2)); };
    auto colHi = [&](int X) {
        return static_cast<int>(std::clamp<int64_t>(int64_t(X) + Neighbour, -1, int64_t(W2) - 1));
    };
    auto band = [&](int r0, int r1) {
        std::vector<int16_t> cache(cached ? static_cast<size_t>(W2) * 3 * 256 : 0);
        int cachedRow = INT_MIN;
        for (int r = r0; r < r1; ++r) {
            const int R = IETrunc(r / ratio);
            const int rowLo = std::max(0, R - 1), rowHi = std::min(H2 - 1, R + 1);
            if (cached && R != cachedRow) {
                std::fill(cache.begin(), cache.end(), int16_t(-1));
                cachedRow = R;
            }
            uint8_t* px = bitmap.ScanLine(r);
            for (int x = 0; x < W; ++x) {
                const int X = reducedColumn[static_cast<size_t>(x)];
                uint8_t* bytes = px + 3 * x;
                int16_t* entries = cached && X >= 0 && X < W2 ? &cache[static_cast<size_t>(X) * 3 * 256] : nullptr;
                for (int c = 2; c >= 0; --c) { // red, green, blue, each from its own old value
                    const int v = bytes[c];
                    if (entries) {
                        int16_t& e = entries[c * 256 + v];
                        if (e < 0) e = LookupValue(reduced, reducedResult, c, v, rowLo, rowHi, colLo(X), colHi(X));
                        bytes[c] = static_cast<uint8_t>(e);
                    } else {
                        bytes[c] = LookupValue(reduced, reducedResult, c, v, rowLo, rowHi, colLo(X), colHi(X));
                    }
                }
            }
        }
    };
    // After every pixel, reported when it changes: within a row only the first can.
    int lastReported = -1;
    auto rowDone = [&](int r) {
        const int progress = IETrunc(progressBase + static_cast<double>(r) / H * progressSpan);
        if (progress != lastReported && OnProgress.Assigned()) {
            OnProgress(Sender, progress);
            lastReported = progress;
        }
    };
    // Rows are independent: bands on every processor for a large image, a few reduced rows per
    // band where the rows are cached, so that a band looks most windows up once for the whole
    // band; the ratio is capped, since an empty reduced image makes it infinite.
    const int bandRows = cached ? 4 * static_cast<int>(std::min(64.0, std::ceil(ratio))) : 64;
    IEParallelBands(0, H, bandRows, int64_t(W) * H, band, rowDone);
}

void IEACE(TIEBitmap& bitmap, int SubsampledSize, int Slope, int Cut, int Neighbour,
           const TIEProgressEvent& OnProgress, TObject* Sender) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.IsEmpty() || SubsampledSize <= 0) return;
    const int W = bitmap.Width(), H = bitmap.Height();
    TACEState st;
    st.slope = std::tan(Slope * std::numbers::pi / 180);
    st.limit = Cut / 100.0 * st.slope * 255;

    int f = IETrunc(static_cast<double>(W) / SubsampledSize);
    if (f == 0) f = 1;
    TIEBitmap reduced(W / f, H / f, ie24RGB);
    _IEResampleIEBitmap(bitmap, reduced, rfNone, TIEProgressEvent(), nullptr);
    st.W2 = reduced.Width();
    st.H2 = reduced.Height();
    const int W2 = st.W2, H2 = st.H2;
    const size_t N2 = static_cast<size_t>(W2) * static_cast<size_t>(H2);

    st.response.assign(N2 * 3, 0.0f);
    BuildDistances(st);
    for (int c = 0; c < 3; ++c) st.values[c].resize(N2);
    for (int y = 0; y < H2; ++y) {
        const uint8_t* row = reduced.ScanLine(y);
        for (int x = 0; x < W2; ++x)
            for (int c = 0; c < 3; ++c) st.values[c][static_cast<size_t>(y) * W2 + x] = row[x * 3 + c];
    }
    TIEBitmap result(W2, H2, ie24RGB);

    // Each reduced row on its own (a row's pixels each visit every pair), on every processor once
    // the pairs are many; the rows' ranges join on the caller's thread.
    std::vector<TACERange> rowRanges(static_cast<size_t>(H2));
    const int64_t pairs = static_cast<int64_t>(N2) * static_cast<int64_t>(N2);
    IEParallelBands(
        0, H2, 1, pairs,
        [&](int y, int) {
            for (int x = 0; x < W2; x += kLanes)
                ProcessPixelMid(st, rowRanges[static_cast<size_t>(y)], x, y, std::min(kLanes, W2 - x));
        },
        [&](int y) {
            if (OnProgress.Assigned()) OnProgress(Sender, IETrunc(static_cast<double>(y) / H2 * 50));
        });
    st.mirrored = std::vector<double>();
    TACERange range;
    for (const TACERange& r : rowRanges) range.Join(r);

    double scale[3];
    for (int c = 0; c < 3; ++c)
        scale[c] = range.maximum[c] == range.minimum[c] ? 255.0 : 255 / (range.maximum[c] - range.minimum[c]);
    for (int y = 0; y < H2; ++y) {
        uint8_t* row = result.ScanLine(y);
        for (int x = 0; x < W2; ++x)
            for (int c = 0; c < 3; ++c) {
                const double r = st.response[(static_cast<size_t>(y) * W2 + x) * 3 + c];
                row[x * 3 + c] = static_cast<uint8_t>(blimit(IERound(scale[c] * (r - range.minimum[c]))));
            }
    }
    st.response = std::vector<float>();

    IELLLUT(reduced, result, bitmap, Neighbour, OnProgress, Sender, 50, 50.0);
}

void TPictorProc::AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neighbour) {
    IERunProcessing(*this, opAutoImageEnhance1, [&](TIEBitmap& bmp, TIERect) {
        IEACE(bmp, SubsampledSize, Slope, Cut, Neighbour, OnProgress, this);
    });
}

} // namespace pictor
