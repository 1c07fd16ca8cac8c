/*
 * Draws the effects window's command pictures in code, with no image files. DrawCommandGlyph first
 * fills a square 32-bit bitmap with the key colour and then hands the canvas to Draw. Draw picks
 * one recipe per glyph, built from shapes given on a 32-unit grid. Scaled, Line and Arrow share
 * the same integer scaling, so the grid point (16,16) lands at (11,11) when the size is 22. A
 * final pass over every pixel sets alpha to 0 where the key colour survived and to 255 everywhere
 * else.
 */
#include "glintor/GlintorArt.h"

#include <vector>

#include "platform/vcl/Graphics.h"

namespace glintor {

namespace {

// Never drawn: whatever keeps it after drawing becomes transparent.
constexpr rtl::TColor kKey = 0xFF00FF;

using rtl::TPoint;

// Points given on a 32-unit grid, scaled to the picture.
std::vector<TPoint> Scaled(std::initializer_list<TPoint> pts, int size) {
    // Each coordinate is multiplied before it is divided, so precision is lost only once. For
    // example, (29,16) at size 22 gives 638/32 = 19 and 352/32 = 11, which is (19,11).
    std::vector<TPoint> out;
    for (const TPoint& p : pts) out.push_back(TPoint{p.X * size / 32, p.Y * size / 32});
    return out;
}

// Draws with whatever pen the caller left on the canvas and scales both ends the same way Scaled
// does.
void Line(vcl::TCanvas& c, int size, TPoint a, TPoint b) {
    c.MoveTo(a.X * size / 32, a.Y * size / 32);
    c.LineTo(b.X * size / 32, b.Y * size / 32);
}

// Pen and brush share one colour, so the outline matches the fill. The left arrow mirrors the
// right one as 32 - x: 4 becomes 28, 18 becomes 14, and the tip at 29 becomes 3.
void Arrow(vcl::TCanvas& c, int size, bool right, rtl::TColor colour) {
    c.Pen.Color = colour;
    c.Brush.Color = colour;
    if (right) c.Polygon(Scaled({{4, 13}, {18, 13}, {18, 6}, {29, 16}, {18, 26}, {18, 19}, {4, 19}}, size));
    else c.Polygon(Scaled({{28, 13}, {14, 13}, {14, 6}, {3, 16}, {14, 26}, {14, 19}, {28, 19}}, size));
}

// The outline pen is set before the switch and the brush arrives white from DrawCommandGlyph.
// Cases change the pen or brush only for their own shapes, and each bitmap gets a fresh canvas, so
// no state reaches the next picture.
void Draw(vcl::TCanvas& c, TCommandGlyph g, int s) {
    const rtl::TColor outline = 0x3C4650;
    c.Pen.Color = outline;
    c.Pen.Width = 1;
    switch (g) {
    case TCommandGlyph::Open:
        // TColor keeps blue in the high byte and red in the low byte, which is why 0x50B8E8 is
        // yellow and 0xC8783A is blue.
        c.Brush.Color = 0x50B8E8; // yellow
        c.Polygon(Scaled({{3, 7}, {12, 7}, {14, 10}, {27, 10}, {27, 26}, {3, 26}}, s));
        c.Brush.Color = 0x80D8F8;
        c.Polygon(Scaled({{7, 14}, {30, 14}, {27, 26}, {3, 26}}, s));
        break;
    case TCommandGlyph::Save:
        c.Brush.Color = 0xC8783A; // blue
        c.Rectangle(3 * s / 32, 3 * s / 32, 29 * s / 32, 29 * s / 32);
        c.Brush.Color = 0xFAFAFA;
        c.Rectangle(8 * s / 32, 4 * s / 32, 24 * s / 32, 14 * s / 32);
        c.Brush.Color = 0x9AA4AE;
        c.Rectangle(9 * s / 32, 19 * s / 32, 23 * s / 32, 28 * s / 32);
        break;
    case TCommandGlyph::HandBack:
        c.Brush.Color = 0xFAFAFA;
        c.Rectangle(2 * s / 32, 6 * s / 32, 18 * s / 32, 27 * s / 32);
        Arrow(c, s, true, 0x40A040);
        break;
    case TCommandGlyph::Reset:
        c.Pen.Color = 0x3870D0;
        // The width is s/10 in whole pixels: 3 at size 32 and 2 at size 22. The clear brush makes
        // the ellipse a ring rather than a disc, and the solid style is restored before the
        // arrowhead is filled.
        c.Pen.Width = s / 10;
        c.Brush.Style = vcl::bsClear;
        c.Ellipse(6 * s / 32, 6 * s / 32, 26 * s / 32, 26 * s / 32);
        c.Brush.Style = vcl::bsSolid;
        c.Pen.Width = 1;
        c.Brush.Color = 0x3870D0;
        c.Polygon(Scaled({{14, 1}, {22, 6}, {14, 12}}, s));
        break;
    case TCommandGlyph::Corrections:
        c.Pen.Width = 2;
        // Three slider tracks stand at grid x 4, 16 and 28.
        for (int i = 0; i < 3; ++i) Line(c, s, {4 + 12 * i, 4}, {4 + 12 * i, 28});
        c.Pen.Width = 1;
        for (int i = 0; i < 3; ++i) {
            // The knobs sit at grid heights 9, 20 and 14 for tracks 0, 1 and 2. For i = 1 at size
            // 32, the knob spans x 13 to 20 and y 17 to 23.
            const int y = (i == 1 ? 20 : i == 0 ? 9 : 14) * s / 32;
            c.Brush.Color = i == 0 ? 0x3848D0 : i == 1 ? 0x40A040 : 0xC8783A;
            c.Rectangle((1 + 12 * i) * s / 32, y - 3 * s / 32, (8 + 12 * i) * s / 32, y + 3 * s / 32);
        }
        break;
    case TCommandGlyph::Rotate:
        c.Brush.Color = 0xE0E0E0;
        c.Rectangle(4 * s / 32, 12 * s / 32, 20 * s / 32, 28 * s / 32);
        c.Pen.Color = 0x3870D0;
        c.Pen.Width = 2;
        Line(c, s, {12, 6}, {22, 6});
        Line(c, s, {22, 6}, {26, 10});
        Line(c, s, {26, 10}, {26, 20});
        c.Pen.Width = 1;
        c.Brush.Color = 0x3870D0;
        c.Polygon(Scaled({{21, 18}, {31, 18}, {26, 25}}, s));
        break;
    case TCommandGlyph::Inverse:
        c.Brush.Color = 0x303030;
        c.Rectangle(4 * s / 32, 4 * s / 32, 28 * s / 32, 28 * s / 32);
        c.Brush.Color = 0xF0F0F0;
        // A dark square with a light lower-right triangle drawn over it.
        c.Polygon(Scaled({{27, 5}, {27, 27}, {5, 27}}, s));
        break;
    case TCommandGlyph::Close:
        c.Pen.Color = 0x3848D0;
        c.Pen.Width = 3;
        Line(c, s, {7, 7}, {25, 25});
        Line(c, s, {25, 7}, {7, 25});
        break;
    case TCommandGlyph::Undo: Arrow(c, s, false, 0x606060); break;
    case TCommandGlyph::Redo: Arrow(c, s, true, 0x606060); break;
    }
}

} // namespace

// The key fill comes first, so any pixel no shape touches ends up transparent. White is then set
// as the brush Draw starts from.
rtl::TBitmap DrawCommandGlyph(TCommandGlyph glyph, int size) {
    rtl::TBitmap bmp(size, size, rtl::TPixelFormat::pf32bit);
    vcl::TCanvas canvas(&bmp);
    canvas.Brush.Color = kKey;
    canvas.FillRect(rtl::Rect(0, 0, size, size));
    canvas.Brush.Color = rtl::clWhite;
    Draw(canvas, glyph, size);
    // Each scan line is pf32bit, so p steps 4 bytes per pixel and p[3] is that pixel's alpha byte.
    for (int y = 0; y < size; ++y) {
        uint8_t* p = bmp.ScanLine(y);
        for (int x = 0; x < size; ++x, p += 4) p[3] = vcl::BitmapPixel(bmp, x, y) == kKey ? 0 : 255;
    }
    return bmp;
}

} // namespace glintor
