// The canvas on our own raster code: lines, rectangles, ellipses, pen modes, pixels, copying,
// and the picture registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Graphics.h"

using namespace vcl;

namespace {

// Background of every test bitmap; Inked counts any pixel that differs from it as drawn, so it
// must differ from the ink and brush colours the tests draw with.
constexpr TColor kBack = 0x102030;
constexpr TColor kInk = 0x0000FF;

// Sets each of the w by h pixels to c through SetBitmapPixel, so every test starts from a known
// picture; pass pf32bit to get a fourth byte per pixel.
TBitmap Filled(int w, int h, TColor c, TPixelFormat pf = TPixelFormat::pf24bit) {
    TBitmap b(w, h, pf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetBitmapPixel(b, x, y, c);
    return b;
}

// The pixels that differ from the background.
std::set<std::pair<int, int>> Inked(const TBitmap& b, TColor back = kBack) {
    // A set of (x, y) pairs, so comparing it with an expected Pixels set ignores drawing order,
    // and a pixel drawn twice counts once.
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (BitmapPixel(b, x, y) != back) s.insert({x, y});
    return s;
}

// Differing sizes give false before any pixel is read; otherwise pixels are compared as
// BitmapPixel returns them.
bool Same(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (BitmapPixel(a, x, y) != BitmapPixel(b, x, y)) return false;
    return true;
}

using Pixels = std::set<std::pair<int, int>>;

} // namespace

TEST(TCanvasLines, LineToLeavesOutItsEndPixel) {
    struct Case {
        int x0, y0, x1, y1;
        Pixels pixels;
    };
    // The expected sets hold the start pixel but never the end pixel. For example, 2,3 -> 6,3 inks
    // x = 2..5, and a zero-length line inks nothing. The last case starts at x = -2, so only x = 0
    // and 1 fall on the bitmap.
    const Case cases[] = {
        {2, 3, 6, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {6, 3, 2, 3, {{6, 3}, {5, 3}, {4, 3}, {3, 3}}},
        {1, 1, 1, 4, {{1, 1}, {1, 2}, {1, 3}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {4, 4, 4, 4, {}},
        {-2, 1, 2, 1, {{0, 1}, {1, 1}}}, // clipped at the left edge
    };
    for (const Case& c : cases) {
        TBitmap b = Filled(8, 6, kBack);
        TCanvas cv(&b);
        cv.Pen.Color = kInk;
        cv.MoveTo(c.x0, c.y0);
        cv.LineTo(c.x1, c.y1);
        EXPECT_EQ(Inked(b), c.pixels) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        // The pen still moves to the end point it left undrawn, so a following LineTo starts there
        // and draws that pixel first.
        EXPECT_EQ(cv.PenPos, Point(c.x1, c.y1));
    }
}

// A closed polyline touches every pixel once: drawn twice with the inverting pen it leaves
// the picture as it was.
TEST(TCanvasLines, JoinedLinesDrawEachPixelOnce) {
    TBitmap b = Filled(20, 20, kBack);
    const TBitmap before = b;
    TCanvas cv(&b);
    // Not-xor is its own inverse: a pixel hit an even number of times ends as it was, so two
    // identical passes must restore the picture.
    cv.Pen.Mode = pmNotXor;
    // The path ends on its start point; since each segment leaves out its end pixel, each corner
    // is drawn only by the segment that starts there.
    const std::vector<TPoint> path{{2, 2}, {15, 4}, {11, 17}, {3, 12}, {2, 2}};
    cv.Polyline(path);
    // Without this check, a first pass that drew nothing would pass the restore check trivially.
    EXPECT_FALSE(Same(b, before));
    cv.Polyline(path);
    EXPECT_TRUE(Same(b, before));
}

TEST(TCanvasLines, DottedPenLeavesGaps) {
    TBitmap b = Filled(20, 1, kBack);
    TCanvas cv(&b);
    cv.Pen.Color = kInk;
    cv.Pen.Style = psDot;
    cv.MoveTo(0, 0);
    cv.LineTo(20, 0);
    // Runs of three inked pixels and three gaps from x = 0: x 0..2 inked, 3..5 not, 6..8 inked,
    // and so on up to x = 19.
    Pixels want;
    for (int x = 0; x < 20; ++x)
        if (x % 6 < 3) want.insert({x, 0});
    EXPECT_EQ(Inked(b), want);
    cv.Pen.Style = psClear;
    TBitmap c = Filled(5, 1, kBack);
    TCanvas cc(&c);
    // A clear pen draws nothing at all, even on a fresh bitmap.
    cc.Pen.Style = psClear;
    cc.MoveTo(0, 0);
    cc.LineTo(5, 0);
    EXPECT_TRUE(Inked(c).empty());
}

TEST(TCanvasPenModes, EachModeCombinesPenAndDestination) {
    const uint32_t p = 0x00F0A05A, d = 0x00336699;
    struct Case {
        TPenMode mode;
        uint32_t want;
    };
    // Each expected value is masked to three bytes because ~ also sets the top byte; for example,
    // pmNot gives ~d & 0xFFFFFF.
    const Case cases[] = {
        {pmBlack, 0},       {pmWhite, 0xFFFFFF},          {pmNop, d},          {pmNot, ~d & 0xFFFFFF},
        {pmCopy, p},        {pmNotCopy, ~p & 0xFFFFFF},   {pmMerge, p | d},    {pmMask, p & d},
        {pmXor, p ^ d},     {pmNotXor, ~(p ^ d) & 0xFFFFFF}, {pmMaskPenNot, p & ~d & 0xFFFFFF},
        {pmNotMerge, ~(p | d) & 0xFFFFFF},
    };
    for (const Case& c : cases) {
        TBitmap b = Filled(2, 1, static_cast<TColor>(d));
        TCanvas cv(&b);
        cv.Pen.Color = static_cast<TColor>(p);
        cv.Pen.Mode = c.mode;
        cv.MoveTo(0, 0);
        cv.LineTo(1, 0);
        EXPECT_EQ(static_cast<uint32_t>(cv.Pixels(0, 0)), c.want) << int(c.mode);
        // The line stops before (1,0), so that pixel must keep d in every mode, pmBlack and
        // pmWhite included.
        EXPECT_EQ(static_cast<uint32_t>(cv.Pixels(1, 0)), d) << int(c.mode);
    }
}

TEST(TCanvasShapes, RectangleAndFillRectExcludeRightAndBottom) {
    TBitmap b = Filled(10, 8, kBack);
    TCanvas cv(&b);
    cv.Brush.Color = 0x00FF00;
    // Right and Bottom are excluded: Rect(2, 1, 5, 3) fills x 2..4 on rows 1..2, six pixels.
    cv.FillRect(Rect(2, 1, 5, 3));
    Pixels want;
    for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 5; ++x) want.insert({x, y});
    EXPECT_EQ(Inked(b), want);

    TBitmap r = Filled(10, 8, kBack);
    TCanvas rc(&r);
    rc.Pen.Color = kInk;
    rc.Brush.Color = 0x00FF00;
    // The outline lies on x = 1 and 5 and on y = 1 and 4 in the pen colour, the brush fills x 2..4
    // on y 2..3, and nothing is drawn at x = 6 or y = 5.
    rc.Rectangle(1, 1, 6, 5);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 1 && x < 6 && y >= 1 && y < 5;
            const bool edge = inside && (x == 1 || x == 5 || y == 1 || y == 4);
            const TColor want2 = !inside ? kBack : edge ? kInk : 0x00FF00;
            EXPECT_EQ(rc.Pixels(x, y), want2) << x << "," << y;
        }
    // A clear brush leaves the inside alone; drawn twice with the inverting pen the outline goes.
    TBitmap o = Filled(10, 8, kBack);
    const TBitmap before = o;
    TCanvas oc(&o);
    oc.Brush.Style = bsClear;
    oc.Pen.Mode = pmNotXor;
    oc.Rectangle(Rect(0, 0, 10, 8));
    // Two rows of 10 plus two columns of the 6 rows between them make 32 pixels. A corner drawn
    // twice under not-xor would return to the background and lower the count.
    EXPECT_EQ(Inked(o).size(), 2u * 10 + 2u * 6);
    oc.Rectangle(Rect(0, 0, 10, 8));
    EXPECT_TRUE(Same(o, before));
}

TEST(TCanvasShapes, EllipseIsInscribedSymmetricAndTouchesEveryPixelOnce) {
    struct Case {
        TRect r;
    };
    // The cases include a 1x1 rectangle and a flat 14x2 one.
    const Case cases[] = {{Rect(2, 2, 12, 8)}, {Rect(0, 0, 7, 7)}, {Rect(3, 1, 4, 2)}, {Rect(1, 1, 15, 3)}};
    for (const Case& c : cases) {
        TBitmap b = Filled(16, 10, kBack);
        TCanvas cv(&b);
        cv.Pen.Color = kInk;
        cv.Brush.Style = bsClear;
        cv.Ellipse(c.r);
        const Pixels p = Inked(b);
        ASSERT_FALSE(p.empty());
        // These starting values lie outside every coordinate of the 16x10 bitmap, so the first
        // pixel sets all four.
        int minX = 99, maxX = -1, minY = 99, maxY = -1;
        for (auto [x, y] : p) {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            // Mirror images across the rectangle's centre lines are inked too.
            EXPECT_TRUE(p.count({c.r.Left + c.r.Right - 1 - x, y})) << x << "," << y;
            EXPECT_TRUE(p.count({x, c.r.Top + c.r.Bottom - 1 - y})) << x << "," << y;
        }
        // Inscribed: it reaches each side of the rectangle and stays inside it.
        EXPECT_EQ(minX, c.r.Left);
        EXPECT_EQ(maxX, c.r.Right - 1);
        EXPECT_EQ(minY, c.r.Top);
        EXPECT_EQ(maxY, c.r.Bottom - 1);
        // The brush outline of the paint engine: drawn twice with not-xor it leaves nothing.
        TBitmap x = Filled(16, 10, kBack);
        const TBitmap before = x;
        TCanvas xc(&x);
        xc.Brush.Style = bsClear;
        xc.Pen.Mode = pmNotXor;
        xc.Pen.Color = kInk;
        // Two not-xor passes cancel only when both passes change the same pixels.
        xc.Ellipse(c.r);
        xc.Ellipse(c.r);
        EXPECT_TRUE(Same(x, before));
    }
    // Filled, its inside takes the brush.
    TBitmap f = Filled(11, 11, kBack);
    TCanvas fc(&f);
    fc.Pen.Color = kInk;
    fc.Brush.Color = 0x00FF00;
    // On an 11x11 ellipse, the centre (5,5) takes the brush, (0,5) lies on the outline, and the
    // corner (0,0) lies outside and is left alone.
    fc.Ellipse(0, 0, 11, 11);
    EXPECT_EQ(fc.Pixels(5, 5), 0x00FF00);
    EXPECT_EQ(fc.Pixels(0, 5), kInk);
    EXPECT_EQ(fc.Pixels(0, 0), kBack);
}

// The row-span ellipse against a plain transcription that tests every pixel of the rectangle
// with the same rule: in the region when it overlaps the span at its row's centre height;
// outline when a 4-neighbour is outside the region.
TEST(TCanvasShapes, EllipseMatchesThePlainPixelTest) {
    const auto plain = [](TBitmap& b, int x1, int y1, int x2, int y2, TColor pen, TColor fill) {
        // Centre and half axes are measured in pixel-edge coordinates, so Rect(0, 0, 2, 2) has its
        // centre at 1,1 and both half axes 1.
        const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0, a = (x2 - x1) / 2.0, bb = (y2 - y1) / 2.0;
        const auto inside = [&](int x, int y) {
            if (x < x1 || x >= x2 || y < y1 || y >= y2) return false;
            const double v = std::fabs(y + 0.5 - cy) / bb;
            if (v >= 1.0) return false;
            const double hw = a * std::sqrt(1.0 - v * v);
            // v compares the row centre y+0.5 with the centre, and hw is the half width at that
            // height; the pixel is in when [x, x+1) overlaps the span. For Rect(0, 0, 2, 2), row 0
            // has v = 0.5 and hw ≈ 0.866, so both x = 0 and x = 1 are in, and all four pixels are
            // outline.
            return x < cx + hw && x + 1 > cx - hw;
        };
        // The loops clip to the bitmap, but inside() tests the unclipped rectangle, so a pixel on
        // the bitmap border is outline only where the ellipse itself ends there.
        for (int y = std::max(0, y1); y < std::min(y2, b.Height()); ++y)
            for (int x = std::max(0, x1); x < std::min(x2, b.Width()); ++x) {
                if (!inside(x, y)) continue;
                const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
                SetBitmapPixel(b, x, y, edge ? pen : fill);
            }
    };
    // The rectangles include 1x1 and 2x2, one and two pixels thin, hanging over the bitmap edges,
    // and larger than the 40x30 bitmap.
    const TRect rects[] = {Rect(0, 0, 1, 1), Rect(0, 0, 2, 2), Rect(3, 4, 5, 9),  Rect(1, 1, 40, 3),
                           Rect(2, 2, 3, 30), Rect(5, 1, 38, 29), Rect(-10, -7, 20, 25), Rect(17, 12, 60, 50),
                           Rect(0, 0, 40, 30), Rect(7, 3, 8, 4),  Rect(1, 2, 34, 27)};
    for (const TRect& r : rects) {
        TBitmap fast = Filled(40, 30, kBack), want = Filled(40, 30, kBack);
        TCanvas cv(&fast);
        cv.Pen.Color = kInk;
        cv.Brush.Color = 0x00FF00;
        cv.Ellipse(r);
        plain(want, r.Left, r.Top, r.Right, r.Bottom, kInk, 0x00FF00);
        EXPECT_TRUE(Same(fast, want)) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
}

TEST(TCanvasPixels, ReadAndWriteInsideOnlyAndKeepTheFourthByte) {
    TBitmap b = Filled(3, 2, kBack, TPixelFormat::pf32bit);
    // The fourth byte of pixel (2,1) in a 32-bit row is set before SetPixel, which must leave it
    // untouched.
    b.ScanLine(1)[2 * 4 + 3] = 77;
    TCanvas cv(&b);
    cv.SetPixel(2, 1, 0x123456);
    EXPECT_EQ(cv.Pixels(2, 1), 0x123456);
    EXPECT_EQ(b.ScanLine(1)[2 * 4 + 0], 0x12); // rows hold b, g, r
    EXPECT_EQ(b.ScanLine(1)[2 * 4 + 2], 0x56);
    EXPECT_EQ(b.ScanLine(1)[2 * 4 + 3], 77);
    // Reading outside the bitmap, at x = 3 of a 3-wide bitmap or at x = -1, gives -1.
    EXPECT_EQ(cv.Pixels(3, 0), -1);
    EXPECT_EQ(cv.Pixels(-1, 0), -1);
    cv.SetPixel(-1, 0, 0); // nothing
    // System colours are resolved before they are written.
    cv.SetPixel(0, 0, rtl::clBtnFace);
    EXPECT_EQ(cv.Pixels(0, 0), rtl::ColorToRGB(rtl::clBtnFace));
}

// The preview pastes a buffer back with rectangles one column and one row larger than the
// buffer: only the buffer's pixels arrive, the column and row beyond stay as they were.
TEST(TCanvasCopy, CopyRectClipsBothRectangles) {
    const int w = 5, h = 4, ox = 3, oy = 2;
    TBitmap src(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetBitmapPixel(src, x, y, static_cast<TColor>(0x010000 * x + 0x000100 * y + 7));
    TBitmap dst = Filled(12, 9, kBack);
    TCanvas sc(&src), dc(&dst);
    // Both rectangles are one larger than the source; clipping to the source drops its column w
    // and row h, so destination column ox+w and row oy+h stay kBack.
    dc.CopyRect(Rect(ox, oy, ox + w + 1, oy + h + 1), sc, Rect(0, 0, w + 1, h + 1));
    for (int y = 0; y < dst.Height(); ++y)
        for (int x = 0; x < dst.Width(); ++x) {
            const bool in = x >= ox && x < ox + w && y >= oy && y < oy + h;
            const TColor want = in ? BitmapPixel(src, x - ox, y - oy) : kBack;
            EXPECT_EQ(dc.Pixels(x, y), want) << x << "," << y;
        }
    // Hanging over the destination's edges too: clipped there, the rest in place.
    TBitmap small = Filled(4, 3, kBack);
    TCanvas smc(&small);
    // The destination rectangle is Rect(-2, 1, 3, 5) on a 4x3 bitmap. Source columns 0 and 1 fall
    // left of it and source rows 2..3 fall below, so (0,1) takes source (2,0) and row 0 stays
    // kBack.
    smc.CopyRect(Rect(-2, 1, -2 + w, 1 + h), sc, Rect(0, 0, w, h));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const int sx = x + 2, sy = y - 1;
            const TColor want = (sy >= 0 && sx < w) ? BitmapPixel(src, sx, sy) : kBack;
            EXPECT_EQ(smc.Pixels(x, y), want) << x << "," << y;
        }
}

// The row copy against a plain transcription: every destination pixel inside both bitmaps takes
// the source pixel at the same offset, read before anything is written (one bitmap may be both).
TEST(TCanvasCopy, RowCopyMatchesThePlainCopyAlsoWithinOneBitmap) {
    const auto fill = [](TBitmap& b) {
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) SetBitmapPixel(b, x, y, static_cast<TColor>((x * 7919 + y * 104729) & 0xFFFFFF));
    };
    struct Case {
        TRect dest, src;
    };
    // The cases shift down-right and back (overlap in both directions), hang over the top-left,
    // and hang over the right edge.
    const Case cases[] = {{Rect(2, 3, 9, 8), Rect(0, 0, 7, 5)},   {Rect(0, 0, 7, 5), Rect(2, 3, 9, 8)},
                          {Rect(1, 1, 10, 9), Rect(0, 0, 9, 8)},  {Rect(-3, -2, 6, 6), Rect(1, 1, 10, 9)},
                          {Rect(4, 0, 12, 3), Rect(0, 0, 8, 3)},  {Rect(0, 2, 11, 9), Rect(0, 0, 11, 7)}};
    for (bool same : {false, true}) {
        for (const Case& c : cases) {
            TBitmap src(11, 9), dst(11, 9);
            fill(src);
            fill(dst);
            TBitmap& from = same ? dst : src;
            // When same is true, source and destination are one bitmap; this copy keeps the
            // unmodified source for the expected picture.
            const TBitmap before = from;
            TBitmap want = dst;
            // Maps a source pixel to its destination: in the first case ox = 2 and oy = 3, so
            // source (0,0) lands at (2,3).
            const int ox = c.dest.Left - c.src.Left, oy = c.dest.Top - c.src.Top;
            for (int y = c.src.Top; y < c.src.Bottom; ++y)
                for (int x = c.src.Left; x < c.src.Right; ++x)
                    if (x >= 0 && y >= 0 && x < 11 && y < 9 && x + ox >= 0 && y + oy >= 0 && x + ox < 11 && y + oy < 9)
                        SetBitmapPixel(want, x + ox, y + oy, BitmapPixel(before, x, y));
            TCanvas fc(&from), dc(&dst);
            dc.CopyRect(c.dest, fc, c.src);
            EXPECT_TRUE(Same(dst, want)) << same << " " << c.dest.Left << "," << c.dest.Top;
        }
    }
}

TEST(TCanvasCopy, OneFormatCarriesWholePixelsMixedFormatsTheColoursOnly) {
    TBitmap a(2, 1, TPixelFormat::pf32bit), b(2, 1, TPixelFormat::pf32bit);
    a.ScanLine(0)[3] = 11;
    b.ScanLine(0)[3] = 99;
    TCanvas ac(&a), bc(&b);
    // Both bitmaps are 32-bit, so the whole four-byte pixel moves and the 11 arrives.
    bc.CopyRect(Rect(0, 0, 1, 1), ac, Rect(0, 0, 1, 1));
    EXPECT_EQ(b.ScanLine(0)[3], 11);
    TBitmap c(2, 1, TPixelFormat::pf24bit);
    SetBitmapPixel(c, 0, 0, 0x123456);
    TCanvas cc(&c);
    // Restores the fourth byte, since the first copy overwrote it with 11.
    b.ScanLine(0)[3] = 99;
    // Copying 24-bit into 32-bit carries the colour only, so the 99 must survive.
    bc.CopyRect(Rect(0, 0, 1, 1), cc, Rect(0, 0, 1, 1));
    EXPECT_EQ(bc.Pixels(0, 0), 0x123456);
    EXPECT_EQ(b.ScanLine(0)[3], 99);
}

TEST(TCanvasCopy, StretchedCopyTakesNearestSamples) {
    TBitmap src(2, 2);
    SetBitmapPixel(src, 0, 0, 0x111111);
    SetBitmapPixel(src, 1, 0, 0x222222);
    SetBitmapPixel(src, 0, 1, 0x333333);
    SetBitmapPixel(src, 1, 1, 0x444444);
    TBitmap dst = Filled(4, 4, kBack);
    TCanvas dc(&dst);
    // Each destination pixel takes source (x/2, y/2); for example, (3,1) takes (1,0).
    dc.StretchDraw(Rect(0, 0, 4, 4), &src);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dc.Pixels(x, y), BitmapPixel(src, x / 2, y / 2));
    // Draw is 1:1 and clipped.
    TBitmap d2 = Filled(3, 3, kBack);
    TCanvas c2(&d2);
    // At (2,2) on a 3x3 bitmap, only source (0,0) lands on the bitmap; the other three pixels are
    // clipped.
    c2.Draw(2, 2, &src);
    EXPECT_EQ(c2.Pixels(2, 2), 0x111111);
    EXPECT_EQ(c2.Pixels(1, 1), kBack);
    // Copying within one bitmap reads the source before writing.
    TBitmap one(4, 1);
    for (int x = 0; x < 4; ++x) SetBitmapPixel(one, x, 0, x + 1);
    TCanvas oc(&one);
    // The pixels hold 1, 2, 3, 4, and [0,3) is copied onto [1,4). Writing while reading left to
    // right would give 1, 1, 1, 1; reading first gives 1, 1, 2, 3.
    oc.CopyRect(Rect(1, 0, 4, 1), oc, Rect(0, 0, 3, 1));
    EXPECT_EQ(oc.Pixels(1, 0), 1);
    EXPECT_EQ(oc.Pixels(2, 0), 2);
    EXPECT_EQ(oc.Pixels(3, 0), 3);
}

TEST(TCanvasEvents, OnChangeFollowsDrawing) {
    TBitmap b = Filled(4, 4, kBack);
    TCanvas cv(&b);
    int changes = 0;
    cv.OnChange = [&](rtl::TObject*) { ++changes; };
    // MoveTo only moves the pen and fires nothing; LineTo, FillRect and SetPixel fire once each,
    // three in all.
    cv.MoveTo(0, 0);
    EXPECT_EQ(changes, 0);
    cv.LineTo(3, 0);
    cv.FillRect(Rect(0, 0, 1, 1));
    cv.SetPixel(1, 1, 0);
    EXPECT_EQ(changes, 3);
    // The bitmap's own canvas draws on it.
    TBitmap own(3, 3);
    own.Canvas()->Brush.Color = 0x0000FF;
    own.Canvas()->FillRect(Rect(0, 0, 3, 3));
    EXPECT_EQ(BitmapPixel(own, 2, 2), 0x0000FF);
}

TEST(TCanvasText, TextUsesFixedCellsAndTheBrushBehind) {
    TBitmap b = Filled(40, 10, kBack);
    TCanvas cv(&b);
    // Cells have a fixed size: at the default size 8, each character is 6 wide and 8 high, so
    // "abc" is 18 wide; size 16 doubles the width to 36.
    EXPECT_EQ(cv.TextWidth("abc"), 18);
    EXPECT_EQ(cv.TextHeight("abc"), 8);
    cv.Font.Size = 16;
    EXPECT_EQ(cv.TextWidth("abc"), 36);
    cv.Font.Size = 8;
    cv.Brush.Color = 0x00FF00;
    cv.Font.Color = kInk;
    // The cell of "I" covers x 1..6, so x = 7 is outside it, and the pen moves one cell right to x
    // = 7.
    cv.TextOut(1, 1, "I");
    // The cell is filled, the glyph drawn in the font colour, nothing outside the cell.
    EXPECT_EQ(cv.Pixels(1, 1), 0x00FF00);
    EXPECT_EQ(cv.Pixels(3, 1), kInk); // the middle column of "I"
    EXPECT_EQ(cv.Pixels(7, 1), kBack);
    EXPECT_EQ(cv.PenPos, Point(7, 1));
}

TEST(TPicture, RegistryFiltersAndBitmapFiles) {
    const std::string filter = GraphicFilter();
    // Entries read "Description (*.ext)|*.ext"; with more than one format, an "All" entry listing
    // every extension comes first.
    EXPECT_NE(filter.find("Bitmaps (*.bmp)|*.bmp"), std::string::npos);
    EXPECT_EQ(GraphicFilter("TBitmap"), "Bitmaps (*.bmp)|*.bmp");
    EXPECT_EQ(GraphicExtension("TBitmap"), "bmp");
    // Registered as ".XYZ", the extension is listed lowercase without its dot, and lookups ignore
    // case.
    TPicture::RegisterFileFormat(".XYZ", "Test pictures", [] { return std::make_unique<TBitmap>(); }, "TXyz");
    EXPECT_EQ(GraphicFilter(), "All (*.bmp;*.xyz)|*.bmp;*.xyz|Bitmaps (*.bmp)|*.bmp|Test pictures (*.xyz)|*.xyz");
    EXPECT_TRUE(static_cast<bool>(TPicture::FileFormatFor("xYz")));
    // Unregistering leaves only bitmaps for the rest of the test.
    TPicture::UnregisterFileFormat("xyz");
    EXPECT_FALSE(static_cast<bool>(TPicture::FileFormatFor("xyz")));

    // A 24-bit bitmap goes through a file and back unchanged; the extension picks the kind.
    TBitmap b(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) SetBitmapPixel(b, x, y, static_cast<TColor>(0x030507 * (x + 5 * y)));
    // The upper-case extension shows that the kind is chosen regardless of case.
    const std::string path = ::testing::TempDir() + "vcl_picture_test.BMP";
    b.SaveToFile(path);
    TPicture p;
    int changes = 0;
    p.OnChange = [&](rtl::TObject*) { ++changes; };
    p.LoadFromFile(path);
    // The whole load gives one change notice.
    EXPECT_EQ(changes, 1);
    ASSERT_NE(p.Bitmap(), nullptr);
    EXPECT_TRUE(Same(*p.Bitmap(), b));
    // An unregistered extension throws EInvalidGraphic.
    EXPECT_THROW(p.LoadFromFile(::testing::TempDir() + "x.unknown"), rtl::EInvalidGraphic);
    std::remove(path.c_str());
}
