// Curves: the spline of a curve, its byte table and the mapping of a 24-bit image.
#include <algorithm>
#include <cstring>

#include "processing/IEMath.h"
#include "uCurvesCorrection.h"

namespace tonvale {

void TCurveSet::ResetCurve(int k) {
    // Only points 1 and 2 are written; old values in higher slots stay but lie beyond nPts, and
    // the spline data is not touched.
    nPts[k] = 2;
    ptX[k][1] = 0;
    ptY[k][1] = 0;
    ptX[k][2] = 255;
    ptY[k][2] = 255;
    for (int v = 0; v < 256; ++v) CurveLUT[static_cast<size_t>(k)][static_cast<size_t>(v)] = static_cast<uint8_t>(v);
}

void TCurveSet::ResetAll() {
    for (int k = 0; k < CurveChannels; ++k) ResetCurve(k);
}

void TCurveSet::ClearSplineData() {
    std::memset(SplineD2, 0, sizeof SplineD2);
    std::memset(SplineH, 0, sizeof SplineH);
}

// Every float operation below is written out one at a time, in the order of the formulas, so
// the results are those of single-precision arithmetic to the bit (the build never contracts).
void SplineInit(TCurveSet& c) {
    // Solves the tridiagonal system for the second derivatives D: H holds segment widths, B the
    // diagonal, R the right-hand side; forward elimination, then back substitution.
    const int k = c.CurChannel;
    const int n = std::clamp(c.nPts[k], 0, CurveCapacity);
    const int* X = c.ptX[k];
    const int* Y = c.ptY[k];
    float* H = c.SplineH[k];
    float* D = c.SplineD2[k];
    float B[CurveCapacity + 1] = {};
    float R[CurveCapacity + 1] = {};
    for (int i = 1; i <= n - 1; ++i) H[i] = static_cast<float>(X[i + 1] - X[i]);
    for (int i = 2; i <= n - 1; ++i) {
        // 2 * (X[i + 1] - X[i - 1]) is 2 * (H[i - 1] + H[i]).
        B[i] = 2.0f * static_cast<float>(X[i + 1] - X[i - 1]);
        const float up = static_cast<float>(Y[i + 1] - Y[i]) / H[i];
        const float down = static_cast<float>(Y[i] - Y[i - 1]) / H[i - 1];
        // Worked example: points (0,0), (128,64), (255,255) give H 128, 127, B[2] 510, R[2] = 6 *
        // (191/127 - 64/128) ≈ 6.024, so D[2] ≈ 0.0118.
        R[i] = 6.0f * (up - down);
    }
    for (int i = 2; i <= n - 2; ++i) {
        R[i + 1] -= R[i] * H[i] / B[i];
        B[i + 1] -= H[i] * H[i] / B[i];
    }
    // Natural end conditions set D to zero at both end points.
    if (n >= 1) {
        D[1] = 0;
        D[n] = 0;
    }
    // With two points there is no interior row, so D stays zero and the segment is a straight
    // line.
    for (int i = n - 1; i >= 2; --i) D[i] = (R[i] - H[i] * D[i + 1]) / B[i];
}

float SplineValue(const TCurveSet& c, int i, int x) {
    const int k = c.CurChannel;
    const int* X = c.ptX[k];
    const int* Y = c.ptY[k];
    const float* H = c.SplineH[k];
    const float* D = c.SplineD2[k];
    // a runs from 0 at X[i] to 1 at X[i + 1], where the value equals Y[i] and Y[i + 1].
    const float a = static_cast<float>(x - X[i]) / H[i];
    const float b = 1.0f - a;
    const float linear = a * static_cast<float>(Y[i + 1]) + b * static_cast<float>(Y[i]);
    const float bend = (a * a * a - a) * D[i + 1] + (b * b * b - b) * D[i];
    return linear + H[i] * H[i] * bend / 6.0f;
}

void BuildCurveTable(TCurveSet& c, std::vector<TCurveSample>* trace) {
    SplineInit(c);
    const int k = c.CurChannel;
    const int n = std::clamp(c.nPts[k], 0, CurveCapacity);
    const int* X = c.ptX[k];
    const int* Y = c.ptY[k];
    std::array<uint8_t, 256>& table = c.CurveLUT[static_cast<size_t>(k)];
    // v keeps the last computed value for the right-hand fill; it stays 0 when fewer than two
    // points leave no segment to compute.
    int v = 0;
    for (int i = 1; i <= n - 1; ++i) {
        // Segments whose X values decrease are skipped.
        if (X[i] > X[i + 1]) continue;
        for (int x = X[i]; x <= X[i + 1]; ++x) {
            // Clamped first, so the conversion never sees a value outside 0..255.
            v = pictor::IETrunc(std::clamp(SplineValue(c, i, x), 0.0f, 255.0f));
            // Inputs outside 0..255 still go into the trace but not into the table.
            if (x >= 0 && x <= 255) table[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
            if (trace) trace->push_back(TCurveSample{x, v});
        }
    }
    if (n < 1) return;
    // Left of the first point the table holds Y[1]; min with 256 keeps the fill within the table.
    for (int x = 0; x < std::min(X[1], 256); ++x) table[static_cast<size_t>(x)] = static_cast<uint8_t>(Y[1] & 0xFF);
    for (int x = std::max(X[n] + 1, 0); x <= 255; ++x) table[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
}

void BuildAllCurveTables(TCurveSet& c) {
    const int current = c.CurChannel;
    for (int k = 0; k < CurveChannels; ++k) {
        c.CurChannel = k;
        BuildCurveTable(c);
    }
    c.CurChannel = current;
}

void ApplyCurveLUT(const TCurveLUTs& lut, pictor::TIEBitmap& bmp) {
    if (bmp.PixelFormat() != pictor::ie24RGB || bmp.IsEmpty()) return;
    // Rows are b, g, r: one composed table per byte position of a pixel.
    uint8_t composed[3][256];
    const auto& master = lut[0];
    for (int v = 0; v < 256; ++v) {
        const size_t i = static_cast<size_t>(v);
        // The channel table applies first, then the master: red 100 with lut[1][100] = 120 and
        // master[120] = 130 becomes 130.
        composed[0][v] = master[lut[3][i]]; // blue
        composed[1][v] = master[lut[2][i]]; // green
        composed[2][v] = master[lut[1][i]]; // red
    }
    const uint8_t* tb = composed[0];
    const uint8_t* tg = composed[1];
    const uint8_t* tr = composed[2];
    const int w = bmp.Width();
    for (int y = 0; y < bmp.Height(); ++y) {
        uint8_t* p = bmp.ScanLine(y);
        uint8_t* const end = p + static_cast<ptrdiff_t>(w) * 3;
        // Four pixels a step: independent lookups the processor can overlap.
        for (; end - p >= 12; p += 12) {
            const uint8_t b0 = tb[p[0]], g0 = tg[p[1]], r0 = tr[p[2]];
            const uint8_t b1 = tb[p[3]], g1 = tg[p[4]], r1 = tr[p[5]];
            const uint8_t b2 = tb[p[6]], g2 = tg[p[7]], r2 = tr[p[8]];
            const uint8_t b3 = tb[p[9]], g3 = tg[p[10]], r3 = tr[p[11]];
            p[0] = b0; p[1] = g0; p[2] = r0;
            p[3] = b1; p[4] = g1; p[5] = r1;
            p[6] = b2; p[7] = g2; p[8] = r2;
            p[9] = b3; p[10] = g3; p[11] = r3;
        }
        for (; p < end; p += 3) {
            p[0] = tb[p[0]];
            p[1] = tg[p[1]];
            p[2] = tr[p[2]];
        }
    }
}

int AddCurvePoint(TCurveSet& c, int x, int y) {
    const int k = c.CurChannel;
    int& n = c.nPts[k];
    // A full curve returns -1 and nothing changes.
    if (n >= CurveCapacity) return -1;
    int i = 1;
    while (i <= n && c.ptX[k][i] < x) ++i;
    for (int j = CurveCapacity; j > i; --j) {
        c.ptX[k][j] = c.ptX[k][j - 1];
        c.ptY[k][j] = c.ptY[k][j - 1];
    }
    c.ptX[k][i] = x;
    c.ptY[k][i] = y;
    ++n;
    return i;
}

bool RemoveCurvePoint(TCurveSet& c, int i) {
    const int k = c.CurChannel;
    int& n = c.nPts[k];
    if (i < 1 || i > n) return false;
    // The last slot keeps its old value; it lies beyond the new nPts.
    for (int j = i; j < CurveCapacity; ++j) {
        c.ptX[k][j] = c.ptX[k][j + 1];
        c.ptY[k][j] = c.ptY[k][j + 1];
    }
    --n;
    return true;
}

bool PointInRadius(int x1, int y1, int x2, int y2, int r) {
    // 64-bit arithmetic keeps the squares from overflowing int.
    const int64_t dx = int64_t(x1) - x2, dy = int64_t(y1) - y2;
    return dx * dx + dy * dy <= int64_t(r) * r;
}

std::pair<int, int> FitSize(int w, int h, int maxW, int maxH) {
    if (w == 0 || h == 0) return {0, 0};
    // An image smaller than the area in both sizes keeps its size; equal sizes go through the
    // scaling below, which gives the same size.
    if (w < maxW && h < maxH) return {w, h};
    auto scaled = [](int a, int b, int c) { return pictor::IETrunc(static_cast<double>(int64_t(a) * b) / c); };
    if (h < w) {
        const int W = w >= maxW ? maxW : w;
        // Worked example: 800 x 600 in 400 x 400 gives W 400, H 600 * 400 / 800 = 300.
        const int H = scaled(h, W, w);
        if (H > maxH) return {scaled(w, maxH, h), maxH};
        return {W, H};
    }
    const int H = h >= maxH ? maxH : h;
    // Worked example: 300 x 900 in 400 x 400 gives H 400, W 300 * 400 / 900 = 133, truncated.
    const int W = scaled(w, H, h);
    if (W > maxW) return {maxW, scaled(h, maxW, w)};
    return {W, H};
}

} // namespace tonvale
