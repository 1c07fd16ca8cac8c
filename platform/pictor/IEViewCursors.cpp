// The view's cursors: small line drawings on a 32 x 32 picture, opaque where drawn. Which
// drawing a number gets beyond the five the windows name is ours (a guess by kind: zoom,
// cross-hairs with a sign for adding or taking away, selection shapes, move, wand, lasso).
#include "IEViewCursors.h"

#include <memory>
#include <vector>

#include "../vcl/Forms.h"

namespace pictor {

namespace {

using rtl::TBitmap;
using rtl::TColor;
using rtl::TPixelFormat;

// The drawings that Draw can make. The order here is free; kShapes alone decides which cursor
// number gets which drawing.
enum Shape {
    ZoomIn, ZoomOut, Zoom, Cross, Eraser, Hand, HandClosed, Pen, CrossAdd, CrossSub, Rect, Ellipse, Lasso, LassoAdd,
    LassoSub, Polygon, Move, SizeNS, SizeWE, SizeNWSE, SizeNESW, Wand, Picker, Fill, Brush, Text, Rotate, Forbidden,
    Arrow, Point
};

// Number 1779 + i draws kShapes[i].
constexpr Shape kShapes[] = {ZoomIn,   Cross,    Eraser,   Hand,    Pen,      ZoomOut,  Zoom,      HandClosed,
                             CrossAdd, CrossSub, Move,     SizeNS,  SizeWE,   SizeNWSE, Rect,      SizeNESW,
                             Wand,     Picker,   Fill,     Ellipse, Brush,    Text,     Rotate,    Forbidden,
                             Arrow,    Point,    Polygon,  LassoAdd, Lasso,   Lasso};
// kShapes needs exactly one entry for each number from IEFirstCursor to IELastCursor (30 entries),
// so IERegisterViewCursors can index it with n - IEFirstCursor; a number added without a shape
// stops the build here.
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == IELastCursor - IEFirstCursor + 1);

constexpr TColor kKey = 0x00FF00FF; // never drawn: marks the transparent pixels

// A 32 x 32 24-bit picture filled with kKey, its canvas, and a hot spot that starts at the centre
// (16, 16). The helpers draw onto it, and Draw turns it into the cursor image afterwards.
struct Pic {
    TBitmap bmp{32, 32, TPixelFormat::pf24bit};
    // Members are built in declaration order, so bmp exists before its Canvas is taken; swapping
    // these two fields would ask an unbuilt bitmap for its canvas.
    vcl::TCanvas* c = bmp.Canvas();
    int hx = 16, hy = 16;
    Pic() {
        c->Brush.Color = kKey;
        c->Brush.Style = vcl::bsSolid;
        c->FillRect(rtl::Rect(0, 0, 32, 32));
        // With a clear brush, Ellipse draws only the outline, so an oval's inside keeps the key
        // colour and stays transparent.
        c->Brush.Style = vcl::bsClear;
    }
    // Each stroke twice: a white halo one pixel around, then black, so it shows on any picture.
    template <typename F>
    void Stroke(F draw) {
        // The white halo goes down first at the eight neighbour offsets, then black at offset
        // zero, so black covers the white where they overlap; in the other order the line itself
        // would end up white.
        c->Pen.Color = rtl::clWhite;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy) draw(dx, dy);
        c->Pen.Color = rtl::clBlack;
        draw(0, 0);
    }
    void Line(int x1, int y1, int x2, int y2) {
        Stroke([&](int dx, int dy) {
            c->MoveTo(x1 + dx, y1 + dy);
            c->LineTo(x2 + dx, y2 + dy);
            // LineTo stops short of its end point, so without this pixel a one-pixel line would be
            // empty and Box's corners would have gaps.
            c->SetPixel(x2 + dx, y2 + dy, c->Pen.Color); // with its end pixel
        });
    }
    // Corners are inclusive pixel positions. Each corner pixel is the end of one line and the
    // start of the next.
    void Box(int x1, int y1, int x2, int y2) {
        Line(x1, y1, x2, y1);
        Line(x2, y1, x2, y2);
        Line(x2, y2, x1, y2);
        Line(x1, y2, x1, y1);
    }
    void Oval(int x1, int y1, int x2, int y2) {
        Stroke([&](int dx, int dy) { c->Ellipse(x1 + dx, y1 + dy, x2 + dx, y2 + dy); });
    }
    // The arms stop at 13 and start again at 19. Even with their halos, the pixels 15 to 17 around
    // the default hot spot stay transparent, so the picture under the point remains visible.
    void CrossHair() {
        Line(16, 4, 16, 13);
        Line(16, 19, 16, 28);
        Line(4, 16, 13, 16);
        Line(19, 16, 28, 16);
    }
    // A minus sign in the bottom-right corner: a bar on row 26 from 22 to 28. With plus, an
    // upright bar on column 25 (the bar's middle) from 23 to 29 is added.
    void Sign(bool plus) {
        Line(22, 26, 28, 26);
        if (plus) Line(25, 23, 25, 29);
    }
    // The lens spans 3 to 21, so its centre is 12. The hot spot moves there, and ZoomIn's and
    // ZoomOut's signs are centred on (12, 12).
    void Magnifier() {
        Oval(3, 3, 21, 21);
        Line(18, 18, 28, 28);
        hx = hy = 12;
    }
};

// Draws one shape into a fresh Pic. It then copies the picture into a 32-bit image, where pixels
// equal to the key become fully transparent and all other pixels become opaque.
std::shared_ptr<const vcl::TCursorImage> Draw(Shape s) {
    Pic p;
    switch (s) {
    case ZoomIn: p.Magnifier(); p.Line(8, 12, 16, 12); p.Line(12, 8, 12, 16); break;
    case ZoomOut: p.Magnifier(); p.Line(8, 12, 16, 12); break;
    case Zoom: p.Magnifier(); break;
    case Cross: p.CrossHair(); break;
    case CrossAdd: p.CrossHair(); p.Sign(true); break;
    case CrossSub: p.CrossHair(); p.Sign(false); break;
    case Eraser: p.Box(6, 14, 26, 24); p.Line(12, 14, 12, 24); p.hx = 8; p.hy = 22; break;
    case Hand: case HandClosed:
        // The open hand has its palm from row 12 and fingers from row 4. The closed hand has its
        // palm from row 16, and its fingers shrink to single dots on row 12. The loop draws four
        // fingers, at x = 10, 14, 18 and 22.
        p.Box(8, s == Hand ? 12 : 16, 24, 28);
        for (int x = 10; x <= 22; x += 4) p.Line(x, s == Hand ? 4 : 12, x, 12);
        break;
    case Pen: p.Line(4, 28, 24, 8); p.Line(8, 28, 28, 8); p.Line(24, 8, 28, 8); p.hx = 4; p.hy = 28; break;
    case Brush: p.Oval(4, 20, 12, 28); p.Line(10, 22, 28, 4); p.hx = 6; p.hy = 26; break;
    case Rect: p.CrossHair(); p.Box(20, 20, 28, 28); break;
    case Ellipse: p.CrossHair(); p.Oval(20, 20, 29, 29); break;
    case Polygon: p.CrossHair(); p.Line(20, 28, 24, 20); p.Line(24, 20, 28, 28); p.Line(28, 28, 20, 28); break;
    case Lasso: case LassoAdd: case LassoSub:
        p.Oval(8, 4, 28, 18);
        p.Line(10, 16, 6, 28);
        if (s != Lasso) p.Sign(s == LassoAdd);
        p.hx = 6; p.hy = 28;
        break;
    case Move: p.Line(16, 3, 16, 29); p.Line(3, 16, 29, 16); p.Line(12, 7, 16, 3); p.Line(20, 7, 16, 3);
        p.Line(12, 25, 16, 29); p.Line(20, 25, 16, 29); p.Line(7, 12, 3, 16); p.Line(7, 20, 3, 16);
        p.Line(25, 12, 29, 16); p.Line(25, 20, 29, 16); break;
    case SizeNS: p.Line(16, 3, 16, 29); p.Line(12, 7, 16, 3); p.Line(20, 7, 16, 3); p.Line(12, 25, 16, 29);
        p.Line(20, 25, 16, 29); break;
    case SizeWE: p.Line(3, 16, 29, 16); p.Line(7, 12, 3, 16); p.Line(7, 20, 3, 16); p.Line(25, 12, 29, 16);
        p.Line(25, 20, 29, 16); break;
    case SizeNWSE: p.Line(5, 5, 27, 27); p.Line(5, 5, 11, 5); p.Line(5, 5, 5, 11); p.Line(27, 27, 21, 27);
        p.Line(27, 27, 27, 21); break;
    case SizeNESW: p.Line(27, 5, 5, 27); p.Line(27, 5, 21, 5); p.Line(27, 5, 27, 11); p.Line(5, 27, 11, 27);
        p.Line(5, 27, 5, 21); break;
    case Wand: p.Line(4, 28, 20, 12); p.Line(22, 4, 22, 8); p.Line(26, 10, 30, 10); p.Line(25, 6, 28, 3);
        p.hx = 22; p.hy = 10; break;
    case Picker: p.Line(4, 28, 20, 12); p.Oval(18, 4, 28, 14); p.hx = 4; p.hy = 28; break;
    case Fill: p.Box(6, 10, 20, 24); p.Line(20, 14, 26, 22); p.hx = 26; p.hy = 22; break;
    case Text: p.Line(10, 4, 22, 4); p.Line(16, 4, 16, 28); p.Line(12, 28, 20, 28); p.hx = 16; p.hy = 28; break;
    case Rotate: p.Oval(6, 6, 26, 26); p.Line(26, 16, 22, 12); p.Line(26, 16, 29, 12); break;
    case Forbidden: p.Oval(4, 4, 28, 28); p.Line(8, 8, 24, 24); break;
    case Arrow: p.Line(4, 4, 4, 24); p.Line(4, 4, 18, 18); p.Line(4, 24, 18, 18); p.hx = p.hy = 4; break;
    case Point: p.Oval(13, 13, 19, 19); break;
    }
    auto img = std::make_shared<vcl::TCursorImage>();
    img->Image.SetPixelFormat(TPixelFormat::pf32bit);
    img->Image.SetSize(32, 32);
    for (int y = 0; y < 32; ++y) {
        const uint8_t* s = p.bmp.ScanLine(y);
        uint8_t* d = img->Image.ScanLine(y);
        for (int x = 0; x < 32; ++x, s += 3, d += 4) {
            // Source pixels are 3 bytes and target pixels 4. A pixel is treated as background only
            // when all three bytes match the key exactly, and then all four target bytes become 0.
            // Any other pixel keeps its colour bytes and gets alpha 255.
            const bool key = s[0] == 0xFF && s[1] == 0x00 && s[2] == 0xFF;
            d[0] = key ? 0 : s[0];
            d[1] = key ? 0 : s[1];
            d[2] = key ? 0 : s[2];
            d[3] = key ? 0 : 255;
        }
    }
    // The hot spot is (16, 16) unless the case moved it. For example, Arrow sets (4, 4) at its
    // tip.
    img->HotSpot = rtl::Point(p.hx, p.hy);
    return img;
}

} // namespace

// Does nothing without a screen. Otherwise it draws and registers all 30 cursors, unless this same
// screen was filled before and still holds the first cursor number.
void IERegisterViewCursors() {
    vcl::TScreen* screen = vcl::Screen;
    if (!screen) return;
    // The screen filled last. A different screen object is drawn for anew, even if an earlier
    // screen was already filled.
    static vcl::TScreen* done = nullptr;
    if (done == screen && screen->Cursors(IEFirstCursor)) return;
    for (int n = IEFirstCursor; n <= IELastCursor; ++n)
        screen->SetCursors(static_cast<vcl::TCursor>(n), Draw(kShapes[n - IEFirstCursor]));
    // Set only after every number is registered.
    done = screen;
}

} // namespace pictor
