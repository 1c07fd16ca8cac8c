// The curves dialog "Curve tool": four tone curves (master, red, green, blue), each a natural
// cubic spline through its points, turned into 256-entry byte tables that map a 24-bit image.
//
// The spline, table and mapping routines (uCurvesCorrection_Spline.cpp) and the drawing of
// the curve area (uCurvesCorrection_Draw.cpp) are plain functions over a curve record and
// bitmaps; the form (uCurvesCorrection.cpp) and its presets (uCurvesCorrection_Presets.cpp)
// drive them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/rtl/Graphics.h"

namespace tonvale {

constexpr int CurveChannels = 4;  // 0 master ("RGB"), 1 red, 2 green, 3 blue
constexpr int CurveCapacity = 32; // points per curve, 1-based
constexpr int CurveEditorMaxPoints = 31;

using TCurveLUTs = std::array<std::array<uint8_t, 256>, CurveChannels>;

// The four curves, their spline data and tables. Point indexes are 1-based (index 0 unused).
struct TCurveSet {
    int nPts[CurveChannels] = {};
    int ptX[CurveChannels][CurveCapacity + 1] = {};
    int ptY[CurveChannels][CurveCapacity + 1] = {};
    float SplineD2[CurveChannels][CurveCapacity + 1] = {};
    float SplineH[CurveChannels][CurveCapacity + 1] = {};
    TCurveLUTs CurveLUT{};
    int CurChannel = 0; // the curve SplineInit and the table build work on

    // Curve k becomes (0, 0)-(255, 255) with the identity table.
    void ResetCurve(int k);
    void ResetAll();
    // Zeroes the spline data of all four curves.
    void ClearSplineData();
};

// One value the table build computed: input x, table value v (what the curve is drawn through).
struct TCurveSample {
    int x, v;
};

// Natural cubic spline of curve CurChannel (single precision): SplineH and SplineD2.
void SplineInit(TCurveSet& c);
// The spline of curve CurChannel in segment i (X[i] <= x <= X[i+1]), in single precision.
float SplineValue(const TCurveSet& c, int i, int x);
// SplineInit, then the table of curve CurChannel: each segment's whole-number values limited to
// 0..255 (a later segment wins at a shared point), Y[1] left of the first point, the last
// computed value right of the last. Each computed value is appended to trace when given.
void BuildCurveTable(TCurveSet& c, std::vector<TCurveSample>* trace = nullptr);
// Tables of all four curves (CurChannel is restored).
void BuildAllCurveTables(TCurveSet& c);
// Every pixel of a 24-bit bitmap through the channel table, then the master table (the two
// composed once per call). Other formats are left alone.
void ApplyCurveLUT(const TCurveLUTs& lut, pictor::TIEBitmap& bmp);
// Inserts (x, y) before the first point whose X >= x, moving points up (within the capacity);
// returns the new point's index.
int AddCurvePoint(TCurveSet& c, int x, int y);
// Removes point i (1..n) of curve CurChannel, moving later points down; false when out of range.
bool RemoveCurvePoint(TCurveSet& c, int i);

// Distance from (x1, y1) to (x2, y2) at most r.
bool PointInRadius(int x1, int y1, int x2, int y2, int r);
// The size of a w x h image shown in a maxW x maxH area: never enlarged, aspect kept.
std::pair<int, int> FitSize(int w, int h, int maxW, int maxH);

// ---- Drawing the curve area (272 x 272, plot square 256 x 256 at (8, 8)) ----

constexpr int CurveAreaSize = 272;
// Curve point (x, y) is drawn at pixel (x + CurvePlotLeft, CurvePlotBottom - y).
constexpr int CurvePlotLeft = 8;
constexpr int CurvePlotBottom = 263;

// Histograms of a 24-bit image: 0 (R + G + B) div 3, 1 R, 2 G, 3 B, and each one's largest bin.
struct TCurveHistograms {
    std::array<std::array<int, 256>, CurveChannels> Bins{};
    std::array<int, CurveChannels> Max{};
};
void GetHist(const pictor::TIEBitmap& bmp, TCurveHistograms& hist);

// c2 moved toward c1 by p per cent (weight round(p x 2.56) of 256).
rtl::TColor BlendColors(rtl::TColor c1, rtl::TColor c2, int p);
// A b, g, r pixel moved toward color by w / 256.
void BlendPixelToward(uint8_t* pixel, rtl::TColor color, int w);
// An anti-aliased line on a 24- or 32-bit bitmap in 8.8 fixed point; axis-parallel lines are the
// canvas's (end pixel excluded).
void DrawAALine(rtl::TBitmap& bmp, int x1, int y1, int x2, int y2, rtl::TColor color);
// Histogram bars of one channel, frame, grid and diagonal into bmp (272 x 272).
void PaintHistogram(rtl::TBitmap& bmp, const TCurveHistograms& hist, int channel);
// curveBmp := histBmp with the table of curve CurChannel built and drawn over it, with its
// point handles.
void DrawCurveOn(rtl::TBitmap& curveBmp, const rtl::TBitmap& histBmp, TCurveSet& c);
// The guide lines at input crossX (nothing outside 0..255) through the table value there.
void DrawCrosshairOn(rtl::TBitmap& bmp, const std::array<uint8_t, 256>& lut, int crossX);

} // namespace tonvale
