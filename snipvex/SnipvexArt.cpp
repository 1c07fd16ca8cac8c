/*
 * Draws the tool glyphs in code and hands out the about picture and icon from byte arrays made at
 * build time. DrawGlyph samples each pixel's centre in 0..1 glyph units and asks Covers whether
 * the glyph reaches it and in which colour. Covers composes each glyph from a few tests: distance
 * to a segment, an elliptic ring band, a filled box and a box outline.
 */
#include "SnipvexArt.h"

#include <algorithm>
#include <cmath>

#include "SplashScreen.h"

namespace snipvex {

// Drawn at build time (generate_splash_art), in the splash library.
extern const unsigned char kAboutSnipvex[], kIconAboutSnipvex[];
extern const unsigned long kAboutSnipvexSize, kIconAboutSnipvexSize;

// The JPEG bytes are returned as they are, and AboutIcon takes its bitmap through the same
// size-checked copy as the program icons.
TAboutPicture AboutPicture() { return {kAboutSnipvex, kAboutSnipvexSize}; }

rtl::TBitmap AboutIcon() { return BuildTimeIcon({kIconAboutSnipvex, kIconAboutSnipvexSize}); }

namespace {

// Distance from p to the segment a-b, in glyph units (0..1 across the glyph).
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double len2 = vx * vx + vy * vy;
    // t is the projection of p onto the segment, clamped to its ends; a zero-length segment
    // measures to a. For example, p (0.5, 0.5) with a (0, 0) and b (1, 0) gives t 0.5 and distance
    // 0.5.
    const double t = len2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}
// A stroke is everything closer than 0.055 to its segment, so lines are about 0.11 of the glyph
// wide.
bool Stroke(double d) { return d < 0.055; }
bool Ring(double px, double py, double cx, double cy, double rx, double ry) {
    // e is the point's radius measured in units of the ellipse, 1 on the ellipse itself. Scaling
    // the gap by the shorter radius makes the band about 0.05 wide each side. For example, a
    // circle of radius 0.12 and a point 0.16 from its centre give e 1.333, and 0.333 × 0.12 = 0.04
    // falls inside the band.
    const double e = std::hypot((px - cx) / rx, (py - cy) / ry);
    return std::fabs(e - 1.0) * std::min(rx, ry) < 0.05;
}
bool Box(double px, double py, double x1, double y1, double x2, double y2) {
    return px >= x1 && px <= x2 && py >= y1 && py <= y2;
}
bool BoxOutline(double px, double py, double x1, double y1, double x2, double y2, bool dashed) {
    // The outline is the band 0.04 either side of each edge. The dashed form keeps only the
    // diagonal stripes where (x + y) × 8 truncates to an even number, each 1/8 wide.
    const bool on = Box(px, py, x1 - 0.04, y1 - 0.04, x2 + 0.04, y2 + 0.04) && !Box(px, py, x1 + 0.04, y1 + 0.04, x2 - 0.04, y2 - 0.04);
    return on && (!dashed || static_cast<int>((px + py) * 8) % 2 == 0);
}

// Whether the glyph covers (x, y), and in which colour (b, g, r).
bool Covers(TGlyph g, double x, double y, uint32_t& colour) {
    // Each glyph sets the colour before the test it belongs to, so the returned colour matches the
    // part that was hit. The Wand stick, for example, keeps this default.
    colour = 0x303030;
    switch (g) {
    case TGlyph::Hand:
        return std::hypot(x - 0.5, y - 0.62) < 0.25 || (Box(x, y, 0.27, 0.2, 0.35, 0.6)) ||
               Box(x, y, 0.4, 0.12, 0.48, 0.6) || Box(x, y, 0.53, 0.14, 0.61, 0.6) || Box(x, y, 0.66, 0.24, 0.73, 0.6);
    case TGlyph::Cut:
        return Ring(x, y, 0.3, 0.75, 0.12, 0.12) || Ring(x, y, 0.7, 0.75, 0.12, 0.12) ||
               Stroke(SegmentDistance(x, y, 0.38, 0.66, 0.72, 0.12)) || Stroke(SegmentDistance(x, y, 0.62, 0.66, 0.28, 0.12));
    case TGlyph::Rectangle: return BoxOutline(x, y, 0.15, 0.22, 0.85, 0.78, true);
    case TGlyph::Ellipse: return Ring(x, y, 0.5, 0.5, 0.36, 0.28) && static_cast<int>((x + y) * 8) % 2 == 0;
    case TGlyph::Lasso:
        return Ring(x, y, 0.52, 0.4, 0.32, 0.22) || Stroke(SegmentDistance(x, y, 0.3, 0.55, 0.25, 0.88));
    case TGlyph::Wand:
    case TGlyph::WandSettings: {
        if (Stroke(SegmentDistance(x, y, 0.2, 0.85, 0.62, 0.43))) return true;
        colour = 0x20A0E0;
        const double d = std::hypot(x - 0.72, y - 0.3);
        const double a = std::atan2(y - 0.3, x - 0.72);
        // The radius swings between 0.02 and 0.18 with cos(5a), which gives the star its five
        // points around (0.72, 0.3).
        if (d < 0.1 + 0.08 * std::cos(5 * a)) return true;
        colour = 0x606060;
        return g == TGlyph::WandSettings && Ring(x, y, 0.25, 0.25, 0.13, 0.13);
    }
    case TGlyph::Feather:
        colour = 0x808080;
        // This is an ellipse turned along the rising diagonal, about 0.18 wide and 0.5 long from
        // its centre at (0.5, 0.5), with the quill stroke drawn across it.
        return (std::hypot((x - y) * 0.7 / 0.18, (x + y - 1.0) * 0.7 / 0.5) < 1.0) ||
               Stroke(SegmentDistance(x, y, 0.2, 0.8, 0.75, 0.25));
    case TGlyph::Inverse:
        if (!Box(x, y, 0.18, 0.18, 0.82, 0.82)) return false;
        // The square is split along x + y = 1: the upper-left half takes the dark colour and the
        // lower-right half the light one.
        colour = x + y < 1.0 ? 0x303030 : 0xE0E0E0;
        return true;
    case TGlyph::Deselect:
        return BoxOutline(x, y, 0.18, 0.18, 0.82, 0.82, true) || Stroke(SegmentDistance(x, y, 0.3, 0.3, 0.7, 0.7)) ||
               Stroke(SegmentDistance(x, y, 0.7, 0.3, 0.3, 0.7));
    case TGlyph::Open:
        colour = 0x40B0E8;
        return Box(x, y, 0.1, 0.3, 0.9, 0.82) || Box(x, y, 0.1, 0.2, 0.45, 0.3);
    case TGlyph::Save:
        colour = 0xA05020;
        if (Box(x, y, 0.3, 0.14, 0.7, 0.4)) { colour = 0xF0F0F0; return true; }
        return Box(x, y, 0.12, 0.12, 0.88, 0.88);
    case TGlyph::Restore:
        colour = 0x40A040;
        return std::hypot(x - 0.62, y - 0.38) < 0.22 || Stroke(SegmentDistance(x, y, 0.18, 0.85, 0.48, 0.52));
    case TGlyph::Eraser:
        colour = 0x9080F0;
        // This is a rectangle turned 45 degrees about the centre, 0.18 half-width across the
        // diagonal and 0.33 along it.
        return std::fabs((x - y) * 0.7071) < 0.18 && std::fabs((x + y - 1.0) * 0.7071) < 0.33;
    }
    return false;
}

} // namespace

// Pixel centres are sampled, so with size 16 column 0 is tested at x = 0.03125. Bytes 0 to 2 take
// the colour's top, middle and low bytes, and alpha is 255 only where the shape is hit.
rtl::TBitmap DrawGlyph(TGlyph glyph, int size) {
    rtl::TBitmap bmp(size, size, rtl::TPixelFormat::pf32bit);
    for (int y = 0; y < size; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < size; ++x) {
            uint32_t c = 0;
            const bool on = Covers(glyph, (x + 0.5) / size, (y + 0.5) / size, c);
            row[4 * x + 0] = uint8_t(c >> 16);
            row[4 * x + 1] = uint8_t(c >> 8);
            row[4 * x + 2] = uint8_t(c);
            row[4 * x + 3] = on ? 255 : 0;
            // Shown as colour only by some peers: the button face around the shape.
            if (!on) row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = 0xF0;
        }
    }
    return bmp;
}

} // namespace snipvex
