// Curves: the curve area's pictures (histogram, frame, grid, diagonal, the curve, its handles,
// the guide lines) and the anti-aliased line they are drawn with.
#include <algorithm>
#include <cstdlib>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Graphics.h"
#include "processing/IEMath.h"
#include "uCurvesCorrection.h"

namespace tonvale {

namespace {

// old + floor(w * (target - old) / 256), kept to 8 bits. The shift floors negative
// differences too, where a division would round them toward zero.
inline uint8_t BlendChannel(int old, int target, int w) {
    // Worked example: old 10, target 9, w 1 gives (1 * -1) >> 8 = -1, so 9, where a division would
    // give 0 and leave 10; old 200, target 0, w 128 gives 200 - 100 = 100.
    return static_cast<uint8_t>((old + ((w * (target - old)) >> 8)) & 0xFF);
}

// Any format other than pf32bit is taken as 3 bytes per pixel.
int BytesPerPixel(const rtl::TBitmap& bmp) { return bmp.PixelFormat() == rtl::TPixelFormat::pf32bit ? 4 : 3; }

// A canvas line with a solid pen of that colour; the canvas's pen is left as it was.
void CanvasLine(rtl::TBitmap& bmp, int x1, int y1, int x2, int y2, rtl::TColor color,
                vcl::TPenStyle style = vcl::psSolid) {
    vcl::TCanvas* canvas = bmp.Canvas();
    // The pen is copied and restored, so callers such as PaintHistogram keep the pen they set for
    // their own Rectangle calls.
    const vcl::TPen saved = canvas->Pen;
    canvas->Pen.Color = color;
    canvas->Pen.Style = style;
    canvas->Pen.Mode = vcl::pmCopy;
    canvas->Pen.Width = 1;
    canvas->MoveTo(x1, y1);
    canvas->LineTo(x2, y2);
    canvas->Pen = saved;
}

} // namespace

rtl::TColor BlendColors(rtl::TColor c1, rtl::TColor c2, int p) {
    // Worked example: p 30 gives round(76.8) = 77; BlendColors(C, clWhite, 30) with C red 192
    // gives 255 + ((77 * -63) >> 8) = 255 - 19 = 236 for red.
    const int w = pictor::IERound(p * 2.56) & 0xFF;
    const rtl::TColor a = rtl::ColorToRGB(c1), b = rtl::ColorToRGB(c2);
    return rtl::RGBColor(BlendChannel(rtl::GetRValue(b), rtl::GetRValue(a), w),
                         BlendChannel(rtl::GetGValue(b), rtl::GetGValue(a), w),
                         BlendChannel(rtl::GetBValue(b), rtl::GetBValue(a), w));
}

void BlendPixelToward(uint8_t* pixel, rtl::TColor color, int w) {
    // ColorToRGB turns system colours into plain RGB first; the pixel bytes are in b, g, r order,
    // so blue is written to byte 0.
    const rtl::TColor c = rtl::ColorToRGB(color);
    pixel[0] = BlendChannel(pixel[0], rtl::GetBValue(c), w);
    pixel[1] = BlendChannel(pixel[1], rtl::GetGValue(c), w);
    pixel[2] = BlendChannel(pixel[2], rtl::GetRValue(c), w);
}

void DrawAALine(rtl::TBitmap& bmp, int x1, int y1, int x2, int y2, rtl::TColor color) {
    // Horizontal and vertical lines need no anti-aliasing; they go through the canvas, whose
    // LineTo leaves out the end pixel.
    if (x1 == x2 || y1 == y2) {
        CanvasLine(bmp, x1, y1, x2, y2, color);
        return;
    }
    const int width = bmp.Width(), height = bmp.Height();
    const int bpp = BytesPerPixel(bmp);
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    // The lambda writes into the scan line without bounds checks, so both loops below skip any
    // pixel pair that would fall outside.
    auto blend = [&](int x, int y, int w) { BlendPixelToward(bmp.ScanLine(y) + static_cast<ptrdiff_t>(x) * bpp, color, w); };
    // When dx equals dy, the line is drawn by the row-by-row branch.
    if (dx > dy) {
        // Left to right; y in 8.8 fixed point, the step truncated (its drift is part of the look).
        const bool leftFirst = x1 < x2;
        const int xa = leftFirst ? x1 : x2, ya = leftFirst ? y1 : y2;
        const int xb = leftFirst ? x2 : x1, yb = leftFirst ? y2 : y1;
        // The step is the slope in 1/256 pixel: dx 4, dy 1 gives 64 per column; dx 3, dy 1 gives
        // 85 instead of 85.33, so y falls 1/256 short over the line.
        const int step = (yb > ya ? 1 : -1) * (dy * 256 / dx);
        // Columns past the right edge are cut off; columns left of 0 are skipped in the loop while
        // pos still advances, so y stays where it belongs.
        const int xEnd = std::min(xb, width - 1);
        int pos = ya * 256;
        for (int x = xa; x <= xEnd; ++x, pos += step) {
            if (x < 0) continue;
            const int r = pos >> 8, f = pos & 0xFF;
            // The pixel below row r is also written, so the last row and anything outside are
            // skipped; f 0 puts the full weight 256 on row r, which sets it exactly to the colour.
            if (r < 0 || r > height - 2) continue;
            blend(x, r, 256 - f);
            blend(x, r + 1, f);
        }
    } else {
        // Same scheme with roles swapped: one pixel pair per row, x carried in 8.8 fixed point and
        // split between columns col and col + 1.
        const bool upperFirst = y1 < y2;
        const int ya = upperFirst ? y1 : y2, xa = upperFirst ? x1 : x2;
        const int yb = upperFirst ? y2 : y1, xb = upperFirst ? x2 : x1;
        const int step = (xb > xa ? 1 : -1) * (dx * 256 / dy);
        const int yEnd = std::min(yb, height - 1);
        int pos = xa * 256;
        for (int y = ya; y <= yEnd; ++y, pos += step) {
            if (y < 0) continue;
            const int col = pos >> 8, f = pos & 0xFF;
            if (col < 0 || col > width - 2) continue;
            blend(col, y, 256 - f);
            blend(col + 1, y, f);
        }
    }
}

void GetHist(const pictor::TIEBitmap& bmp, TCurveHistograms& hist) {
    // Everything is zeroed first, so an image that is not 24-bit yields all-zero bins and maxima,
    // which PaintHistogram draws as an empty histogram.
    hist = TCurveHistograms{};
    if (bmp.PixelFormat() != pictor::ie24RGB) return;
    auto& grey = hist.Bins[0];
    auto& red = hist.Bins[1];
    auto& green = hist.Bins[2];
    auto& blue = hist.Bins[3];
    for (int y = 0; y < bmp.Height(); ++y) {
        const pictor::TRGB* p = bmp.Row<pictor::TRGB>(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            // The grey bin is (r + g + b) / 3, at most 765 / 3 = 255, so it stays in range.
            ++grey[static_cast<size_t>((p[x].r + p[x].g + p[x].b) / 3)];
            ++red[p[x].r];
            ++green[p[x].g];
            ++blue[p[x].b];
        }
    }
    for (int k = 0; k < CurveChannels; ++k) {
        const auto& bins = hist.Bins[static_cast<size_t>(k)];
        hist.Max[static_cast<size_t>(k)] = *std::max_element(bins.begin(), bins.end());
    }
}

void PaintHistogram(rtl::TBitmap& bmp, const TCurveHistograms& hist, int channel) {
    static const rtl::TColor channelColors[CurveChannels] = {
        rtl::RGBColor(192, 192, 192), rtl::RGBColor(255, 190, 190), rtl::RGBColor(190, 220, 190),
        rtl::RGBColor(190, 190, 255)};
    // An out-of-range channel is clamped to the nearest of 0..3.
    const int k = std::clamp(channel, 0, CurveChannels - 1);
    vcl::TCanvas* canvas = bmp.Canvas();
    canvas->Brush.Color = rtl::clWhite;
    canvas->Brush.Style = vcl::bsSolid;
    canvas->FillRect(rtl::Rect(0, 0, bmp.Width(), bmp.Height()));

    const rtl::TColor C = channelColors[k];
    const rtl::TColor F = BlendColors(C, rtl::clWhite, 30);
    const auto& bins = hist.Bins[static_cast<size_t>(k)];
    const int largest = hist.Max[static_cast<size_t>(k)];
    // An empty histogram has no largest bin to scale by: every bar is 0 high.
    auto barHeight = [&](int i) { return largest > 0 ? rtl::MulDiv(bins[static_cast<size_t>(i)], 230, largest) : 0; };
    int previous = barHeight(0);
    CanvasLine(bmp, CurvePlotLeft, CurvePlotBottom, CurvePlotLeft, CurvePlotBottom - previous, C);
    for (int i = 1; i < 256; ++i) {
        const int h = barHeight(i);
        // Each bin is a column in the lighter fill F, then an anti-aliased segment in C from the
        // previous bar's top to this one, so the bars get an outline.
        CanvasLine(bmp, i + CurvePlotLeft, CurvePlotBottom, i + CurvePlotLeft, CurvePlotBottom - h, F);
        DrawAALine(bmp, i + CurvePlotLeft - 1, CurvePlotBottom - previous, i + CurvePlotLeft, CurvePlotBottom - h, C);
        previous = h;
    }

    canvas->Brush.Style = vcl::bsClear;
    canvas->Pen.Color = rtl::clGray;
    canvas->Pen.Style = vcl::psSolid;
    // The frame covers pixels 8..263, the plot square plus one pixel on each side.
    canvas->Rectangle(8, 8, 264, 264);
    for (int g : {64, 128, 192}) {
        CanvasLine(bmp, 8, g + 8, 264, g + 8, rtl::clSilver, vcl::psDot);
        CanvasLine(bmp, g + 8, 8, g + 8, 264, rtl::clSilver, vcl::psDot);
    }
    // The diagonal joins curve point (0, 0) at (8, 263) to (255, 255) at (263, 8): the identity
    // curve for reference.
    CanvasLine(bmp, 8, 263, 263, 8, rtl::clSilver);
}

void DrawCurveOn(rtl::TBitmap& curveBmp, const rtl::TBitmap& histBmp, TCurveSet& c) {
    // Each redraw starts from a copy of the histogram picture, so earlier curves are wiped.
    curveBmp.Assign(&histBmp);
    std::vector<TCurveSample> trace;
    trace.reserve(300);
    // This also rebuilds the spline data and the table of curve CurChannel, so the caller's tables
    // change as a side effect of drawing.
    BuildCurveTable(c, &trace);
    const int k = c.CurChannel;
    const int n = std::clamp(c.nPts[k], 0, CurveCapacity);
    if (n < 1) return;
    const int* X = c.ptX[k];
    const int* Y = c.ptY[k];
    vcl::TCanvas* canvas = curveBmp.Canvas();
    canvas->Pen.Color = rtl::clBlack;
    canvas->Pen.Style = vcl::psSolid;
    canvas->Brush.Style = vcl::bsClear;
    // Each handle is a 7 x 7 square, pixels X + 5..X + 11 by 260 - Y..266 - Y, centred on the
    // point's pixel (X + 8, 263 - Y).
    for (int i = 1; i <= n; ++i) canvas->Rectangle(X[i] + 5, 260 - Y[i], X[i] + 12, 267 - Y[i]);
    // Left of the first point the table holds Y[1], so a flat line is drawn there.
    if (X[1] > 0)
        DrawAALine(curveBmp, CurvePlotLeft, CurvePlotBottom - Y[1], X[1] + CurvePlotLeft, CurvePlotBottom - Y[1],
                   rtl::clBlack);
    int px = X[1] + CurvePlotLeft, py = CurvePlotBottom - Y[1];
    // The samples are joined in order; a shared point traced twice gives a zero-length line, which
    // draws nothing.
    for (const TCurveSample& s : trace) {
        const int nx = s.x + CurvePlotLeft, ny = CurvePlotBottom - s.v;
        DrawAALine(curveBmp, px, py, nx, ny, rtl::clBlack);
        px = nx;
        py = ny;
    }
    // The tail goes from the last traced sample to the right edge of the plot (263) at the height
    // of Y[n].
    if (X[n] < 255) DrawAALine(curveBmp, px, py, 263, CurvePlotBottom - Y[n], rtl::clBlack);
}

void DrawCrosshairOn(rtl::TBitmap& bmp, const std::array<uint8_t, 256>& lut, int crossX) {
    if (crossX < 0 || crossX > 255) return;
    // The horizontal guide sits at the output value t and the vertical one at the input crossX.
    const int t = lut[static_cast<size_t>(crossX)];
    CanvasLine(bmp, CurvePlotLeft, CurvePlotBottom - t, 263, CurvePlotBottom - t, rtl::clSilver);
    CanvasLine(bmp, crossX + CurvePlotLeft, 8, crossX + CurvePlotLeft, 263, rtl::clSilver);
}

} // namespace tonvale
