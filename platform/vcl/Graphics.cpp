#include "Graphics.h"

#include "Fonts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace rtl {

// The bitmap's canvas lives with the forms library, which draws.
vcl::TCanvas* TBitmap::Canvas() {
    if (!fCanvas) fCanvas = std::make_unique<vcl::TCanvas>(this);
    return static_cast<vcl::TCanvas*>(fCanvas.get());
}

} // namespace rtl

namespace vcl {

// ---- Pixels ----

namespace {

int Bpp(const TBitmap& b) { return b.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3; }

inline uint32_t ColorOf(const uint8_t* p) { return p[2] | (p[1] << 8) | (p[0] << 16); }
inline void Store(uint8_t* p, uint32_t c) {
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
}

// The pen's raster operation on the destination colour d with pen colour p (24 bits).
uint32_t PenOp(TPenMode m, uint32_t p, uint32_t d) {
    const uint32_t mask = 0xFFFFFF;
    switch (m) {
    case pmBlack: return 0;
    case pmWhite: return mask;
    case pmNop: return d;
    case pmNot: return ~d & mask;
    case pmCopy: return p;
    case pmNotCopy: return ~p & mask;
    case pmMergePenNot: return (p | ~d) & mask;
    case pmMaskPenNot: return p & ~d & mask;
    case pmMergeNotPen: return (~p | d) & mask;
    case pmMaskNotPen: return ~p & d & mask;
    case pmMerge: return p | d;
    case pmNotMerge: return ~(p | d) & mask;
    case pmMask: return p & d;
    case pmNotMask: return ~(p & d) & mask;
    case pmXor: return p ^ d;
    case pmNotXor: return ~(p ^ d) & mask;
    }
    return p;
}

// On/off run lengths of the styled pens, from the start of each figure.
bool PenPatternOn(TPenStyle s, int step) {
    switch (s) {
    case psDash: return step % 24 < 18;
    case psDot: return step % 6 < 3;
    case psDashDot: { const int k = step % 24; return k < 9 || (k >= 15 && k < 18); }
    case psDashDotDot: { const int k = step % 30; return k < 9 || (k >= 15 && k < 18) || (k >= 24 && k < 27); }
    case psClear: return false;
    default: return true;
    }
}

uint32_t Rgb(TColor c) { return static_cast<uint32_t>(rtl::ColorToRGB(c)) & 0xFFFFFF; }

// The 5 x 7 glyphs of the characters 32..126, one byte per column, bit 0 at the top.
constexpr uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x56, 0x20, 0x50}, {0x00, 0x08, 0x07, 0x03, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x2A, 0x1C, 0x7F, 0x1C, 0x2A}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x10, 0x08, 0x08, 0x10, 0x08},
};

int FontScale(const TFont& f) { return std::max(1, f.Height != 0 ? std::abs(f.Height) / 8 : f.Size / 8); }

// Characters of UTF-8 text: one cell per code point; outside 32..126 shows '?'.
std::vector<int> Glyphs(const std::string& text) {
    std::vector<int> g;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue; // continuation byte
        g.push_back(c >= 32 && c <= 126 ? c - 32 : '?' - 32);
    }
    return g;
}

} // namespace

TColor BitmapPixel(const TBitmap& bmp, int x, int y) {
    return static_cast<TColor>(ColorOf(bmp.ScanLine(y) + x * Bpp(bmp)));
}

void SetBitmapPixel(TBitmap& bmp, int x, int y, TColor c) { Store(bmp.ScanLine(y) + x * Bpp(bmp), Rgb(c)); }

// ---- TCanvas ----

TRect TCanvas::ClipRect() const { return fTarget ? Rect(0, 0, fTarget->Width(), fTarget->Height()) : TRect{}; }

TColor TCanvas::Pixels(int x, int y) const {
    if (!fTarget || x < 0 || y < 0 || x >= fTarget->Width() || y >= fTarget->Height()) return -1;
    return BitmapPixel(*fTarget, x, y);
}

void TCanvas::SetPixel(int x, int y, TColor c) {
    if (!fTarget || x < 0 || y < 0 || x >= fTarget->Width() || y >= fTarget->Height()) return;
    SetBitmapPixel(*fTarget, x, y, c);
    Changed();
}

void TCanvas::PlotPen(int x, int y) {
    if (!fTarget) return;
    const int w = Pen.Width <= 1 ? 1 : Pen.Width;
    const int x0 = x - (w - 1) / 2, y0 = y - (w - 1) / 2;
    const uint32_t pc = Rgb(Pen.Color);
    const int bpp = Bpp(*fTarget);
    for (int yy = std::max(0, y0); yy < std::min(fTarget->Height(), y0 + w); ++yy) {
        uint8_t* row = fTarget->ScanLine(yy);
        for (int xx = std::max(0, x0); xx < std::min(fTarget->Width(), x0 + w); ++xx) {
            uint8_t* p = row + xx * bpp;
            Store(p, PenOp(Pen.Mode, pc, ColorOf(p)));
        }
    }
}

void TCanvas::FillSpan(int y, int x1, int x2, TColor c) {
    if (!fTarget || y < 0 || y >= fTarget->Height()) return;
    x1 = std::max(x1, 0);
    x2 = std::min(x2, fTarget->Width());
    if (x1 >= x2) return;
    const uint32_t v = Rgb(c);
    const int bpp = Bpp(*fTarget);
    uint8_t* p = fTarget->ScanLine(y) + x1 * bpp;
    for (int x = x1; x < x2; ++x, p += bpp) Store(p, v);
}

// Bresenham from the pen position to (x, y), the end pixel left out so that joined lines
// draw each pixel once.
void TCanvas::LineTo(int x, int y) {
    int x0 = PenPos.X, y0 = PenPos.Y;
    PenPos = Point(x, y);
    if (!fTarget || Pen.Style == psClear) return;
    const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    int err = dx + dy, step = 0;
    while (x0 != x || y0 != y) {
        if (PenPatternOn(Pen.Style, step++)) PlotPen(x0, y0);
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
    Changed();
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
    if (points.empty()) return;
    MoveTo(points[0].X, points[0].Y);
    for (size_t i = 1; i < points.size(); ++i) LineTo(points[i].X, points[i].Y);
}

void TCanvas::FillRect(const TRect& r) {
    if (!fTarget || Brush.Style == bsClear) return;
    for (int y = r.Top; y < r.Bottom; ++y) FillSpan(y, r.Left, r.Right, Brush.Color);
    Changed();
}

void TCanvas::FrameRect(const TRect& r) {
    if (!fTarget || r.Right <= r.Left || r.Bottom <= r.Top) return;
    FillSpan(r.Top, r.Left, r.Right, Brush.Color);
    if (r.Bottom - 1 > r.Top) FillSpan(r.Bottom - 1, r.Left, r.Right, Brush.Color);
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        FillSpan(y, r.Left, r.Left + 1, Brush.Color);
        if (r.Right - 1 > r.Left) FillSpan(y, r.Right - 1, r.Right, Brush.Color);
    }
    Changed();
}

// The outline runs over the rectangle's outermost pixels (right and bottom exclusive), each
// pixel once; the brush fills what lies inside it.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    if (!fTarget || x2 <= x1 || y2 <= y1) return;
    const bool pen = Pen.Style != psClear;
    if (Brush.Style != bsClear) {
        const int inset = pen ? 1 : 0;
        for (int y = y1 + inset; y < y2 - inset; ++y) FillSpan(y, x1 + inset, x2 - inset, Brush.Color);
    }
    if (pen) {
        int step = 0;
        const auto plot = [&](int x, int y) { if (PenPatternOn(Pen.Style, step++)) PlotPen(x, y); };
        for (int x = x1; x < x2; ++x) plot(x, y1);
        for (int y = y1 + 1; y < y2; ++y) plot(x2 - 1, y);
        if (y2 - 1 > y1)
            for (int x = x2 - 2; x >= x1; --x) plot(x, y2 - 1);
        if (x2 - 1 > x1)
            for (int y = y2 - 2; y > y1; --y) plot(x1, y);
    }
    Changed();
}

// The ellipse inscribed in the rectangle, row by row: a pixel belongs to it when it overlaps the
// ellipse's span at the height of the row's centre (so the figure reaches all four sides and is
// symmetric). The outline is the region's pixels that touch a pixel outside it (4-neighbours),
// the brush fills the rest; each pixel is drawn once. Each row's span is worked out once, so the
// cost follows the outline (and the filled area), not the whole rectangle.
void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    if (!fTarget || x2 <= x1 || y2 <= y1) return;
    const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
    const double a = (x2 - x1) / 2.0, b = (y2 - y1) / 2.0;
    // Row y holds the pixels x with x < cx + hw and x + 1 > cx - hw: [xa, xb), empty outside.
    const auto span = [&](int y, int& xa, int& xb) {
        xa = xb = 0;
        if (y < y1 || y >= y2) return;
        const double dy = std::fabs(y + 0.5 - cy);
        if (dy >= b) return;
        const double v = dy / b;
        const double hw = a * std::sqrt(1.0 - v * v);
        xa = std::max(x1, static_cast<int>(std::floor(cx - hw - 1.0)) + 1);
        xb = std::min(x2, static_cast<int>(std::ceil(cx + hw)));
        if (xb < xa) xb = xa;
    };
    const bool pen = Pen.Style != psClear;
    const bool brush = Brush.Style != bsClear;
    const int yFrom = std::max(y1, 0), yTo = std::min(y2, fTarget->Height());
    const int w = fTarget->Width();
    int pa, pb, ca, cb, na, nb;
    span(yFrom - 1, pa, pb);
    span(yFrom, ca, cb);
    for (int y = yFrom; y < yTo; ++y) {
        span(y + 1, na, nb);
        if (ca < cb) {
            // Inside pixels have all four neighbours in the region: not at the row's ends and
            // within the rows above and below.
            int lo = std::max({ca + 1, pa, na}), hi = std::min({cb - 1, pb, nb});
            if (lo >= hi) lo = hi = cb;
            const auto outline = [&](int from, int to) {
                from = std::max(from, 0);
                to = std::min(to, w);
                for (int x = from; x < to; ++x) {
                    if (pen) PlotPen(x, y);
                    else if (brush) FillSpan(y, x, x + 1, Brush.Color);
                }
            };
            outline(ca, lo);
            if (brush) FillSpan(y, lo, hi, Brush.Color);
            outline(hi, cb);
        }
        pa = ca;
        pb = cb;
        ca = na;
        cb = nb;
    }
    Changed();
}

// Even-odd fill at pixel centres, then the closed outline.
void TCanvas::Polygon(const std::vector<TPoint>& points) {
    if (!fTarget || points.size() < 2) return;
    if (Brush.Style != bsClear && points.size() >= 3) {
        int top = points[0].Y, bottom = points[0].Y;
        for (const TPoint& p : points) { top = std::min(top, p.Y); bottom = std::max(bottom, p.Y); }
        top = std::max(top, 0);
        bottom = std::min(bottom, fTarget->Height() - 1);
        std::vector<double> xs;
        for (int y = top; y <= bottom; ++y) {
            const double yc = y + 0.5;
            xs.clear();
            for (size_t i = 0; i < points.size(); ++i) {
                const TPoint& p = points[i];
                const TPoint& q = points[(i + 1) % points.size()];
                if ((p.Y <= yc) != (q.Y <= yc)) xs.push_back(p.X + (yc - p.Y) * (q.X - p.X) / static_cast<double>(q.Y - p.Y));
            }
            std::sort(xs.begin(), xs.end());
            for (size_t k = 0; k + 1 < xs.size(); k += 2) {
                // Pixels whose centre x + 0.5 lies in [xs[k], xs[k + 1]).
                const int xa = static_cast<int>(std::ceil(xs[k] - 0.5));
                const int xb = static_cast<int>(std::ceil(xs[k + 1] - 0.5));
                FillSpan(y, xa, xb, Brush.Color);
            }
        }
    }
    if (Pen.Style != psClear) {
        std::vector<TPoint> closed = points;
        closed.push_back(points[0]);
        Polyline(closed);
    }
    Changed();
}

void TCanvas::Draw(int x, int y, const TGraphic* graphic) {
    const TBitmap* src = graphic ? graphic->AsBitmap() : nullptr;
    if (!fTarget || !src || src->Width() <= 0 || src->Height() <= 0) return;
    TCanvas sc(const_cast<TBitmap*>(src));
    CopyRect(Bounds(x, y, src->Width(), src->Height()), sc, Rect(0, 0, src->Width(), src->Height()));
}

void TCanvas::StretchDraw(const TRect& dest, const TGraphic* graphic) {
    const TBitmap* src = graphic ? graphic->AsBitmap() : nullptr;
    if (!fTarget || !src || src->Width() <= 0 || src->Height() <= 0) return;
    TCanvas sc(const_cast<TBitmap*>(src));
    CopyRect(dest, sc, Rect(0, 0, src->Width(), src->Height()));
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& canvas, const TRect& source) {
    const TBitmap* src = canvas.fTarget;
    if (!fTarget || !src) return;
    const int dw = dest.Width(), dh = dest.Height(), sw = source.Width(), sh = source.Height();
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    const int sbpp = Bpp(*src), dbpp = Bpp(*fTarget);
    // A copy of the source rows first: source and destination may be one bitmap.
    std::vector<uint32_t> pixels;
    if (dw == sw && dh == sh) {
        // 1:1. Clip the source to its bitmap and the destination to its bitmap, each clip
        // carried over to the other rectangle by the same offset.
        const int ox = dest.Left - source.Left, oy = dest.Top - source.Top;
        const int l = std::max({source.Left, 0, -ox}), t = std::max({source.Top, 0, -oy});
        const int r = std::min({source.Right, src->Width(), fTarget->Width() - ox});
        const int b = std::min({source.Bottom, src->Height(), fTarget->Height() - oy});
        if (l >= r || t >= b) return;
        if (sbpp == dbpp) {
            // Whole pixels, row by row; within one bitmap the rows go in the order that never
            // overwrites a row still to be read.
            const size_t n = static_cast<size_t>(r - l) * static_cast<size_t>(sbpp);
            const bool upward = src == fTarget && oy > 0;
            for (int i = 0; i < b - t; ++i) {
                const int y = upward ? b - 1 - i : t + i;
                std::memmove(fTarget->ScanLine(y + oy) + (l + ox) * dbpp, src->ScanLine(y) + l * sbpp, n);
            }
            Changed();
            return;
        }
        pixels.resize(static_cast<size_t>(r - l) * static_cast<size_t>(b - t));
        size_t k = 0;
        for (int y = t; y < b; ++y) {
            const uint8_t* p = src->ScanLine(y) + l * sbpp;
            for (int x = l; x < r; ++x, p += sbpp) pixels[k++] = ColorOf(p);
        }
        k = 0;
        for (int y = t; y < b; ++y) {
            uint8_t* p = fTarget->ScanLine(y + oy) + (l + ox) * dbpp;
            for (int x = l; x < r; ++x, p += dbpp) Store(p, pixels[k++]);
        }
        Changed();
        return;
    }
    // Stretched: destination pixel (x, y) takes source (Left + (x - dest.Left) * sw / dw, ...),
    // skipped when that falls outside the source bitmap.
    const int l = std::max(dest.Left, 0), t = std::max(dest.Top, 0);
    const int r = std::min(dest.Right, fTarget->Width()), b = std::min(dest.Bottom, fTarget->Height());
    if (l >= r || t >= b) return;
    std::vector<int> cols(static_cast<size_t>(r - l));
    for (int x = l; x < r; ++x)
        cols[static_cast<size_t>(x - l)] =
            source.Left + static_cast<int>(static_cast<int64_t>(x - dest.Left) * sw / dw);
    pixels.resize(static_cast<size_t>(r - l) * static_cast<size_t>(b - t));
    std::vector<bool> valid(pixels.size(), false);
    size_t k = 0;
    for (int y = t; y < b; ++y) {
        const int sy = source.Top + static_cast<int>(static_cast<int64_t>(y - dest.Top) * sh / dh);
        const bool rowOk = sy >= 0 && sy < src->Height();
        const uint8_t* row = rowOk ? src->ScanLine(sy) : nullptr;
        for (int x = l; x < r; ++x, ++k) {
            const int sx = cols[static_cast<size_t>(x - l)];
            if (!rowOk || sx < 0 || sx >= src->Width()) continue;
            pixels[k] = ColorOf(row + sx * sbpp);
            valid[k] = true;
        }
    }
    k = 0;
    for (int y = t; y < b; ++y) {
        uint8_t* p = fTarget->ScanLine(y) + l * dbpp;
        for (int x = l; x < r; ++x, ++k, p += dbpp)
            if (valid[k]) Store(p, pixels[k]);
    }
    Changed();
}

TSize TCanvas::TextExtent(const std::string& text) const {
    if (const TTextService* service = TextService()) {
        const TTextMetrics m = service->Measure(Font, text);
        return TSize{m.Width, m.Height};
    }
    const int s = FontScale(Font);
    return TSize{static_cast<int>(Glyphs(text).size()) * 6 * s, 8 * s};
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    TextOutClipped(x, y, text, ClipRect());
    PenPos = Point(x + TextWidth(text), y);
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
    TRect clip;
    if (!rtl::IntersectRect(clip, r, ClipRect())) return;
    if (Brush.Style != bsClear)
        for (int yy = clip.Top; yy < clip.Bottom; ++yy) FillSpan(yy, clip.Left, clip.Right, Brush.Color);
    const TBrushStyle saved = Brush.Style;
    Brush.Style = bsClear;
    TextOutClipped(x, y, text, clip);
    Brush.Style = saved;
}

void TCanvas::TextOutClipped(int x, int y, const std::string& text, const TRect& clip) {
    if (!fTarget) return;
    const TTextService* service = TextService();
    const TSize extent = TextExtent(text);
    if (Brush.Style != bsClear) {
        TRect box;
        if (rtl::IntersectRect(box, Bounds(x, y, extent.cx, extent.cy), clip))
            for (int yy = box.Top; yy < box.Bottom; ++yy) FillSpan(yy, box.Left, box.Right, Brush.Color);
    }
    if (service) {
        service->Draw(TextTargetOf(*fTarget), clip, x, y, Font, text);
        Changed();
        return;
    }
    const int s = FontScale(Font);
    const std::vector<int> glyphs = Glyphs(text);
    const uint32_t c = Rgb(Font.Color);
    const int bpp = Bpp(*fTarget);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const int gx = x + static_cast<int>(i) * 6 * s;
        for (int col = 0; col < 5; ++col) {
            const uint8_t bits = kFont[glyphs[i]][col];
            for (int row = 0; row < 7; ++row) {
                if (!((bits >> row) & 1)) continue;
                for (int dy = 0; dy < s; ++dy)
                    for (int dx = 0; dx < s; ++dx) {
                        const int px = gx + col * s + dx, py = y + row * s + dy;
                        if (px < clip.Left || px >= clip.Right || py < clip.Top || py >= clip.Bottom) continue;
                        Store(fTarget->ScanLine(py) + px * bpp, c);
                    }
            }
        }
    }
    Changed();
}

// ---- Pictures ----

namespace {

struct TFormatEntry {
    std::string Extension; // lower case, no dot
    std::string Description;
    TGraphicFactory Factory;
    std::string ClassName;
};

std::string LowerExt(std::string e) {
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

std::mutex gFormatsMutex;
std::vector<TFormatEntry>& Formats() {
    static std::vector<TFormatEntry> formats{
        {"bmp", "Bitmaps", [] { return std::make_unique<TBitmap>(); }, "TBitmap"}};
    return formats;
}

std::string ExtensionOf(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return LowerExt(fileName.substr(dot + 1));
}

} // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicFactory factory, const std::string& className) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    const std::string ext = LowerExt(extension);
    for (TFormatEntry& e : Formats())
        if (e.Extension == ext) {
            e = TFormatEntry{ext, description, std::move(factory), className};
            return;
        }
    Formats().push_back(TFormatEntry{ext, description, std::move(factory), className});
}

void TPicture::UnregisterFileFormat(const std::string& extension) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    const std::string ext = LowerExt(extension);
    auto& f = Formats();
    f.erase(std::remove_if(f.begin(), f.end(), [&](const TFormatEntry& e) { return e.Extension == ext; }), f.end());
}

TGraphicFactory TPicture::FileFormatFor(const std::string& extension) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    const std::string ext = LowerExt(extension);
    for (const TFormatEntry& e : Formats())
        if (e.Extension == ext) return e.Factory;
    return {};
}

std::string GraphicExtension(const std::string& className) {
    std::lock_guard<std::mutex> lock(gFormatsMutex);
    for (const TFormatEntry& e : Formats())
        if (e.ClassName == className) return e.Extension;
    return "";
}

std::string GraphicFilter(const std::string& className) {
    std::vector<TFormatEntry> chosen;
    {
        std::lock_guard<std::mutex> lock(gFormatsMutex);
        for (const TFormatEntry& e : Formats())
            if (className.empty() || e.ClassName == className) chosen.push_back(e);
    }
    std::string all, entries;
    for (const TFormatEntry& e : chosen) {
        const std::string mask = "*." + e.Extension;
        all += (all.empty() ? "" : ";") + mask;
        entries += "|" + e.Description + " (" + mask + ")|" + mask;
    }
    if (chosen.empty()) return "";
    if (chosen.size() == 1) return entries.substr(1);
    return "All (" + all + ")|" + all + entries;
}

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* graphic) {
    if (!graphic) {
        Clear();
        return;
    }
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(graphic);
    fGraphic = std::move(copy);
    Changed();
}

TBitmap* TPicture::Bitmap() {
    auto* b = dynamic_cast<TBitmap*>(fGraphic.get());
    if (b) return b;
    auto bmp = std::make_unique<TBitmap>();
    if (fGraphic) bmp->Assign(fGraphic.get());
    b = bmp.get();
    fGraphic = std::move(bmp);
    b->OnChange = [this](TObject*) { Changed(); };
    return b;
}

void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string ext = ExtensionOf(fileName);
    TGraphicFactory factory = FileFormatFor(ext);
    if (!factory) throw rtl::EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    std::unique_ptr<TGraphic> g = factory();
    g->LoadFromFile(fileName);
    fGraphic = std::move(g);
    Changed();
}

void TPicture::SaveToFile(const std::string& fileName) const {
    if (fGraphic) fGraphic->SaveToFile(fileName);
}

void TPicture::Assign(const TPersistent* source) {
    if (!source) {
        Clear();
        return;
    }
    if (auto* p = dynamic_cast<const TPicture*>(source)) {
        SetGraphic(p->Graphic());
        return;
    }
    if (auto* g = dynamic_cast<const TGraphic*>(source)) {
        SetGraphic(g);
        return;
    }
    TPersistent::Assign(source);
}

} // namespace vcl
