// TIEBitmap geometry: CopyRectTo, StretchRectTo, Resize, MoveRegion, FeatherAlphaEdges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/IEParallel.h"
#include "platform/rtl/Graphics.h"
#include "support/TestImages.h"

using namespace pictor;
using testimg::CompareBitmaps;

namespace {

// Plain per-pixel helpers, independent of the code under test.
int BytesPerPixel(TIEPixelFormat f) { return TIEBitmap::BitCountOf(f) / 8; }

// Copies one pixel between two bitmaps of the same format. ie1g needs its own branch: BitCountOf
// gives 1, so BytesPerPixel would give 1 / 8 = 0 and the memcpy would copy nothing. Other formats
// copy BytesPerPixel raw bytes from the pixel's offset in its scanline, with no conversion and no
// alpha.
void CopyPixelRef(const TIEBitmap& src, int sx, int sy, TIEBitmap& dst, int dx, int dy) {
    if (src.PixelFormat() == ie1g) {
        dst.SetPixels_ie1g(dx, dy, src.Pixels_ie1g(sx, sy));
        return;
    }
    const int b = BytesPerPixel(src.PixelFormat());
    std::memcpy(dst.ScanLine(dy) + dx * b, src.ScanLine(sy) + sx * b, static_cast<size_t>(b));
}

// Bounds test used to clip reference copies; a negative coordinate or one at or beyond Width() or
// Height() counts as outside.
bool Inside(const TIEBitmap& b, int x, int y) { return x >= 0 && y >= 0 && x < b.Width() && y < b.Height(); }

using testimg::Clone;

// A bitmap filled by testimg::FillRandom from the given seed. Source and destination use different
// seeds so that a copied pixel can be told apart from what the destination held before.
std::unique_ptr<TIEBitmap> RandomBitmap(int w, int h, TIEPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    testimg::FillRandom(*b, seed);
    return b;
}

// Reads one alpha byte. The bitmap is taken non-const because the read goes through
// AlphaChannel(), which other tests here also call on bitmaps that had no alpha until then.
uint8_t A(TIEBitmap& b, int x, int y) { return b.AlphaChannel()->ScanLine(y)[x]; }

// The ten pixel formats each CopyRectTo case runs in, covering bit, palette, grey, float, colour
// and CMYK/Lab layouts.
const TIEPixelFormat kAllFormats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB};

} // namespace

// ------------------------------------------------------------------------------------------ CopyRectTo

struct CopyCase {
    // Source origin, destination origin and size. Any of them may be negative or reach past either
    // bitmap; the reference clips pixel by pixel.
    int sx, sy, dx, dy, w, h;
};

// The expected result copies only the pixels whose source and destination points both lie inside,
// keeping the mapping src(sx + i) -> dst(dx + i). In case {-3, 0, 0, 0, 6, 4}, i = 0..2 fall left
// of the source, so source columns 0..2 land at destination columns 3..5.
TEST(CopyRectTo, ClippedAtEveryEdgeInEveryFormat) {
    const CopyCase cases[] = {
        {0, 0, 0, 0, 10, 8},      // whole source, dest smaller: clipped right and bottom of dest
        {-3, 0, 0, 0, 6, 4},      // source left edge: shifts the destination right
        {0, -2, 1, 1, 5, 5},      // source top edge
        {7, 5, 0, 0, 6, 6},       // source right and bottom edges
        {2, 2, -4, 0, 6, 3},      // dest left edge: shifts the source right
        {1, 1, 3, -3, 4, 6},      // dest top edge
        {0, 0, 6, 4, 8, 8},       // dest right and bottom edges
        {-2, -2, -1, -1, 20, 20}, // everything at once
        {4, 3, 2, 2, 0, 3},       // empty width
        {11, 0, 0, 0, 3, 3},      // entirely right of the source
        {0, 0, 0, 9, 3, 3},       // entirely below the dest
        {-5, -5, 0, 0, 3, 3},     // ends before the source starts
    };
    for (TIEPixelFormat f : kAllFormats) {
        auto src = RandomBitmap(10, 8, f, 3);
        for (const CopyCase& c : cases) {
            SCOPED_TRACE(testing::Message() << PixelFormatName(f) << " case " << c.sx << "," << c.sy << " -> " << c.dx
                                            << "," << c.dy << " " << c.w << "x" << c.h);
            auto dst = RandomBitmap(9, 7, f, 5);
            auto expected = Clone(*dst);
            // Records whether any pixel at all was copied; the palette expectation below applies
            // only then, so an empty or fully clipped copy must leave dst's palette alone.
            bool anything = false;
            for (int j = 0; j < c.h; ++j)
                for (int i = 0; i < c.w; ++i)
                    if (Inside(*src, c.sx + i, c.sy + j) && Inside(*expected, c.dx + i, c.dy + j)) {
                        CopyPixelRef(*src, c.sx + i, c.sy + j, *expected, c.dx + i, c.dy + j);
                        anything = true;
                    }
            // ie8p -> ie8p takes the source's palette along with the indices.
            if (f == ie8p && anything) for (int i = 0; i < 256; ++i) expected->SetPalette(i, src->GetPalette(i));
            // Every case starts from a fresh dst with seed 5, so one case's result never feeds the
            // next.
            src->CopyRectTo(*dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
            EXPECT_EQ(CompareBitmaps(*dst, *expected), "");
        }
    }
}

// Every pair of bit offsets 0..7 on both sides, crossed with widths below, at and past one and two
// bytes (7, 8, 9, 15, 16, 17). The widest span ends at 7 + 30 = 37, inside both the 45-pixel
// source and the 41-pixel destination, so no span is clipped and the expectation needs no Inside
// test.
TEST(CopyRectTo, OneBitRowsAtAnyOffsetOnBothSides) {
    // The named case first: 13 pixels from x = 3 to x = 6, then every offset pair and many widths.
    struct Span { int sx, dx, w; };
    std::vector<Span> spans = {{3, 6, 13}};
    for (int sx = 0; sx < 8; ++sx)
        for (int dx = 0; dx < 8; ++dx)
            for (int w : {1, 2, 5, 7, 8, 9, 15, 16, 17, 30}) spans.push_back({sx, dx, w});
    auto src = RandomBitmap(45, 3, ie1g, 11);
    for (const Span& s : spans) {
        SCOPED_TRACE(testing::Message() << "sx " << s.sx << " dx " << s.dx << " w " << s.w);
        auto dst = RandomBitmap(41, 3, ie1g, 12);
        auto expected = Clone(*dst);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < s.w; ++i) expected->SetPixels_ie1g(s.dx + i, y, src->Pixels_ie1g(s.sx + i, y));
        src->CopyRectTo(*dst, s.sx, 0, s.dx, 0, s.w, 3);
        // ASSERT stops at the first failing span, so one shift error doesn't flood the log with
        // hundreds of failures.
        ASSERT_EQ(CompareBitmaps(*dst, *expected), "");
    }
}

TEST(CopyRectTo, OneBitCopyEndingAtTheLastPixel) {
    // A span that reaches the last pixel of both rows, at offsets that straddle bytes: no read or
    // write past the rows (the sanitizer build checks the reads).
    auto src = RandomBitmap(32, 1, ie1g, 2);
    // The span ends at 5 + 27 = 32, the source's width, and at 2 + 27 = 29, the destination's
    // width. Only the copied pixels are checked, since dst's other pixels keep whatever the
    // constructor gave them.
    TIEBitmap dst(29, 1, ie1g);
    src->CopyRectTo(dst, 5, 0, 2, 0, 27, 1);
    for (int i = 0; i < 27; ++i) EXPECT_EQ(dst.Pixels_ie1g(2 + i, 0), src->Pixels_ie1g(5 + i, 0)) << i;
}

// A copy between two formats must equal ConvertTo applied to the source, for whole bitmaps and for
// a placed part.
TEST(CopyRectTo, OtherFormatConvertsLikeConvertTo) {
    const TIEPixelFormat pairs[][2] = {{ie24RGB, ie8g}, {ie8g, ie24RGB}, {ie24RGB, ie48RGB}, {ie16g, ie24RGB},
                                       {ie1g, ie8g},    {ie32f, ie16g}, {ie24RGB, ieCMYK},  {ie32RGB, ie24RGB}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << PixelFormatName(p[0]) << " -> " << PixelFormatName(p[1]));
        auto src = RandomBitmap(13, 5, p[0], 21);
        auto converted = Clone(*src);
        converted->ConvertTo(p[1]);
        TIEBitmap dst(13, 5, p[1]);
        src->CopyRectTo(dst, 0, 0, 0, 0, 13, 5);
        EXPECT_EQ(CompareBitmaps(dst, *converted), "");
        // A part lands at the right place.
        TIEBitmap part(6, 4, p[1]);
        // Source block (4, 1) of 3x2 goes to (2, 1). The expected bitmap takes those pixels from
        // the already converted source, and both bitmaps keep the constructor's content everywhere
        // else.
        src->CopyRectTo(part, 4, 1, 2, 1, 3, 2);
        auto expected = std::make_unique<TIEBitmap>(6, 4, p[1]);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) CopyPixelRef(*converted, 4 + x, 1 + y, *expected, 2 + x, 1 + y);
        EXPECT_EQ(CompareBitmaps(part, *expected), "");
    }
}

// Copies inside one bitmap with overlapping rectangles in four directions. The expected result
// reads from before, an untouched snapshot, so CopyRectTo must behave as if it copied from a
// separate source and never read a pixel it had already overwritten. All four rectangles lie fully
// inside 11x9, so no clipping is involved.
TEST(CopyRectTo, OverlappingCopyWithinOneBitmap) {
    for (TIEPixelFormat f : {ie24RGB, ie1g, ie16g}) {
        for (const CopyCase c : {CopyCase{0, 0, 2, 1, 8, 6}, CopyCase{2, 1, 0, 0, 8, 6}, CopyCase{0, 3, 1, 0, 9, 5},
                                 CopyCase{3, 0, 0, 2, 7, 6}}) {
            auto bmp = RandomBitmap(11, 9, f, 31);
            testimg::AddRandomAlpha(*bmp, 32);
            auto before = Clone(*bmp);
            auto expected = Clone(*bmp);
            for (int j = 0; j < c.h; ++j)
                for (int i = 0; i < c.w; ++i) {
                    CopyPixelRef(*before, c.sx + i, c.sy + j, *expected, c.dx + i, c.dy + j);
                    // Alpha follows its pixel, because the call below passes copyAlpha = true.
                    expected->AlphaChannel()->ScanLine(c.dy + j)[c.dx + i] = A(*before, c.sx + i, c.sy + j);
                }
            bmp->CopyRectTo(*bmp, c.sx, c.sy, c.dx, c.dy, c.w, c.h, true);
            EXPECT_EQ(CompareBitmaps(*bmp, *expected), "") << PixelFormatName(f);
        }
    }
}

TEST(CopyRectTo, AlphaChannel) {
    auto src = RandomBitmap(6, 5, ie24RGB, 1);
    testimg::AddRandomAlpha(*src, 2);
    // Pixel (1, 1) lies inside the copied rectangle, so dst receives a non-opaque value and Full
    // must come out false below.
    src->AlphaChannel()->ScanLine(1)[1] = 17; // surely not opaque

    // Without copyAlpha nothing happens to alpha; with it dest gains an opaque alpha with the rectangle.
    TIEBitmap plain(8, 8, ie24RGB);
    src->CopyRectTo(plain, 0, 0, 0, 0, 6, 5, false);
    EXPECT_FALSE(plain.HasAlphaChannel());
    TIEBitmap dst(8, 8, ie24RGB);
    // Source block (1, 1) of 4x3 goes to (3, 2), so destination x 3..6, y 2..4 map back to source
    // (x - 2, y - 1). Every destination pixel outside it reads 255 from the alpha channel the copy
    // created.
    src->CopyRectTo(dst, 1, 1, 3, 2, 4, 3, true);
    ASSERT_TRUE(dst.HasAlphaChannel());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool in = x >= 3 && x < 7 && y >= 2 && y < 5;
            EXPECT_EQ(A(dst, x, y), in ? A(*src, x - 2, y - 1) : 255) << x << "," << y;
        }
    EXPECT_FALSE(dst.AlphaChannel()->Full);

    // Copying only opaque values keeps Full.
    TIEBitmap opaqueSrc(4, 4, ie24RGB);
    opaqueSrc.AlphaChannel()->Fill(255);
    // Full is cleared by hand while every value is 255, so a true Full afterwards shows it was
    // recomputed from the values and not taken from the source's flag.
    opaqueSrc.AlphaChannel()->Full = false; // the flag may be stale; the values decide
    TIEBitmap dst2(4, 4, ie24RGB);
    dst2.AlphaChannel();
    opaqueSrc.CopyRectTo(dst2, 0, 0, 0, 0, 4, 4, true);
    EXPECT_TRUE(dst2.AlphaChannel()->Full);

    // A source without alpha makes the rectangle of dest's alpha opaque.
    TIEBitmap dst3(5, 5, ie24RGB);
    dst3.AlphaChannel()->Fill(9);
    dst3.AlphaChannel()->Full = false;
    TIEBitmap noAlpha(5, 5, ie24RGB);
    // Destination rectangle x 1..2, y 1..3 becomes 255 while the rest keeps 9; Full stays false
    // because the 9s remain.
    noAlpha.CopyRectTo(dst3, 0, 0, 1, 1, 2, 3, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(A(dst3, x, y), (x >= 1 && x < 3 && y >= 1 && y < 4) ? 255 : 9) << x << "," << y;
    EXPECT_FALSE(dst3.AlphaChannel()->Full);
}

// ---------------------------------------------------------------------------------------- Resize

struct ResizeCase {
    // Horizontal and vertical placement of the old image inside the new size, plus that new size.
    TIEHAlign h;
    TIEVAlign v;
    int newW, newH;
};

// Every one of the nine alignment pairs with growing, shrinking, mixed and unchanged sizes,
// checking both colour and alpha in every pixel of the result.
TEST(Resize, AlignmentsGrowingAndShrinking) {
    const TIEHAlign hs[] = {TIEHAlign::iehLeft, TIEHAlign::iehCenter, TIEHAlign::iehRight};
    const TIEVAlign vs[] = {TIEVAlign::ievTop, TIEVAlign::ievCenter, TIEVAlign::ievBottom};
    const int sizes[][2] = {{12, 10}, {4, 3}, {9, 4}, {7, 7}}; // grow, shrink, mixed, same
    const int oldW = 7, oldH = 5;
    // The low byte holds red, as the CreateRGB(0x99, 0x66, 0x33) expectation below confirms.
    const rtl::TColor background = 0x00336699; // r 0x99, g 0x66, b 0x33
    for (TIEHAlign h : hs)
        for (TIEVAlign v : vs)
            for (const auto& s : sizes) {
                SCOPED_TRACE(testing::Message() << "h " << int(h) << " v " << int(v) << " " << s[0] << "x" << s[1]);
                auto original = RandomBitmap(oldW, oldH, ie24RGB, 8);
                testimg::AddRandomAlpha(*original, 9);
                auto bmp = Clone(*original);
                // The background goes in as a double and 0.75 is dropped; 40 is the alpha given to
                // uncovered pixels.
                bmp->Resize(s[0], s[1], background + 0.75, 40, h, v); // the fraction is dropped
                ASSERT_EQ(bmp->Width(), s[0]);
                ASSERT_EQ(bmp->Height(), s[1]);
                // Offsets as the alignments define them; C++ '/' is the div (toward zero) of centring.
                const int ox = h == TIEHAlign::iehLeft ? 0 : h == TIEHAlign::iehRight ? s[0] - oldW : (s[0] - oldW) / 2;
                const int oy = v == TIEVAlign::ievTop ? 0 : v == TIEVAlign::ievBottom ? s[1] - oldH : (s[1] - oldH) / 2;
                for (int y = 0; y < s[1]; ++y)
                    for (int x = 0; x < s[0]; ++x) {
                        // Maps each new pixel back to the old image. A point that falls outside it
                        // must hold the background colour and alpha 40.
                        const int sx = x - ox, sy = y - oy;
                        const TRGB got = bmp->Pixels_ie24RGB(x, y);
                        if (Inside(*original, sx, sy)) {
                            ASSERT_EQ(got, original->Pixels_ie24RGB(sx, sy)) << x << "," << y;
                            ASSERT_EQ(A(*bmp, x, y), A(*original, sx, sy));
                        } else {
                            ASSERT_EQ(got, CreateRGB(0x99, 0x66, 0x33)) << x << "," << y;
                            ASSERT_EQ(A(*bmp, x, y), 40);
                        }
                    }
            }
}

TEST(Resize, CentredShrinkUsesDivTowardZero) {
    // 7 -> 4 wide, centred: offset (4 - 7) div 2 = -1 (a floor would give -2).
    auto bmp = testimg::Gradient(7, 1, ie8g);
    auto original = Clone(*bmp);
    bmp->Resize(4, 1, 0, 255, TIEHAlign::iehCenter, TIEVAlign::ievTop);
    // With offset -1, new column x shows old column x + 1, so old columns 0 and 5..6 are cropped.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bmp->Pixels_ie8(x, 0), original->Pixels_ie8(x + 1, 0));
}

TEST(Resize, RightTopPlacesAtNewMinusOld) {
    auto bmp = RandomBitmap(3, 2, ie8g, 4);
    auto original = Clone(*bmp);
    // Right alignment gives offset 5 - 3 = 2 and top gives 0, so the old pixels fill x 2..4, y
    // 0..1 and the rest holds background 0.
    bmp->Resize(5, 3, 0.5, 255, TIEHAlign::iehRight, TIEVAlign::ievTop); // 0.5 truncates to 0
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bmp->Pixels_ie8(x, y), (x >= 2 && y < 2) ? original->Pixels_ie8(x - 2, y) : 0);
}

// With a centred 4 -> 6 resize the offset is 1, so (0, 0) is new background (1234.9 truncated to
// 1234) and (2, 2) is an old pixel still holding the constructor's 0. Uncovered alpha is 255, so
// Full stays true.
TEST(Resize, FullRecomputedAndFormatsKept) {
    TIEBitmap bmp(4, 4, ie16g);
    bmp.AlphaChannel(); // opaque
    bmp.Resize(6, 6, 1234.9, 255, TIEHAlign::iehCenter, TIEVAlign::ievCenter);
    EXPECT_EQ(bmp.PixelFormat(), ie16g);
    EXPECT_TRUE(bmp.AlphaChannel()->Full);
    EXPECT_EQ(bmp.Pixels_ie16g(0, 0), 1234);
    EXPECT_EQ(bmp.Pixels_ie16g(2, 2), 0);
    // The new area gets alpha 0, so Full must turn false. The shrink that follows keeps only
    // pixels with alpha 255, so Full is set again: the flag is recomputed on each call.
    bmp.Resize(8, 6, 0, 0);
    EXPECT_FALSE(bmp.AlphaChannel()->Full);
    // Shrinking inside the opaque part makes it full again.
    bmp.Resize(3, 3, 0, 0);
    EXPECT_TRUE(bmp.AlphaChannel()->Full);

    // A bitmap without alpha gets none.
    TIEBitmap plain(2, 2, ie8p);
    plain.SetPalette(5, CreateRGB(1, 2, 3));
    // For ie8p the background is a palette index: the new pixel (3, 3) holds 5, and the palette is
    // kept.
    plain.Resize(4, 4, 5, 0);
    EXPECT_FALSE(plain.HasAlphaChannel());
    EXPECT_EQ(plain.Pixels_ie8(3, 3), 5);
    EXPECT_EQ(plain.GetPalette(5), CreateRGB(1, 2, 3));
}

TEST(Resize, WrappedTBitmapTakesTheNewSize) {
    // A 3x2 24-bit bitmap has 9 bytes per row. Each byte is set to 10 * y + x + 1, so every byte
    // is distinct and its position can be read back.
    rtl::TBitmap vcl(3, 2, rtl::TPixelFormat::pf24bit);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x) vcl.ScanLine(y)[x] = static_cast<uint8_t>(10 * y + x + 1);
    TIEBitmap bmp;
    bmp.EncapsulateTBitmap(&vcl);
    // Right-bottom alignment places the old 3x2 image at offset (5 - 3, 4 - 2) = (2, 2); the rest
    // is white.
    bmp.Resize(5, 4, 0xFFFFFF, 255, TIEHAlign::iehRight, TIEVAlign::ievBottom);
    ASSERT_EQ(vcl.Width(), 5);
    ASSERT_EQ(vcl.Height(), 4);
    EXPECT_TRUE(bmp.IsEncapsulated());
    // The same scanline pointer shows bmp still works on vcl's memory after the resize, and is not
    // on a copy of it.
    EXPECT_EQ(bmp.ScanLine(0), vcl.ScanLine(0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const TRGB got = bmp.Pixels_ie24RGB(x, y);
            if (x >= 2 && y >= 2) {
                // Bytes are stored blue, green, red. For new pixel (2, 2), the old pixel (0, 0)
                // holds bytes 1, 2, 3, giving r 3, g 2, b 1.
                const int b = 10 * (y - 2) + 3 * (x - 2) + 1;
                EXPECT_EQ(got, CreateRGB(uint8_t(b + 2), uint8_t(b + 1), uint8_t(b))) << x << "," << y;
            } else {
                EXPECT_EQ(got, CreateRGB(255, 255, 255)) << x << "," << y;
            }
        }
}

TEST(Resize, NegativeSizeRaisesRangeError) {
    TIEBitmap bmp(3, 3, ie24RGB);
    // A negative width or height throws and leaves the bitmap as it was; a zero size is accepted
    // and gives an empty bitmap.
    EXPECT_THROW(bmp.Resize(-1, 3, 0, 0), rtl::ERangeError);
    EXPECT_THROW(bmp.Resize(3, -1, 0, 0), rtl::ERangeError);
    EXPECT_EQ(bmp.Width(), 3);
    bmp.Resize(0, 0, 0, 0);
    EXPECT_TRUE(bmp.IsEmpty());
}

// ------------------------------------------------------------------------------------ MoveRegion

// Copy the region out, fill it, copy it back at the destination: the plain definition.
std::unique_ptr<TIEBitmap> MoveRegionRef(const TIEBitmap& bmp, int x1, int y1, int x2, int y2, int dx, int dy,
                                         TRGB fill) {
    // Two passes from a clone. The first fills every in-bounds pixel of the region with fill and
    // alpha 0; the second writes each in-bounds source pixel, read from the untouched original, to
    // its in-bounds target. Reading from the original is what makes overlapping moves come out
    // right.
    auto out = Clone(bmp);
    // Only read through; the const_cast is needed because Pixels_ie24RGB and A are called on a
    // non-const bitmap.
    auto& src = const_cast<TIEBitmap&>(bmp);
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            if (Inside(bmp, x, y)) {
                out->Pixels_ie24RGB(x, y) = fill;
                if (out->HasAlphaChannel()) out->AlphaChannel()->ScanLine(y)[x] = 0;
            }
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            // The target offset is measured from x1, y1 even when they are negative. For {-3, -2,
            // 4, 4, 1, 1}, source (0, 0) goes to (1 + 3, 1 + 2) = (4, 3), so a clipped region
            // keeps its mapping.
            const int tx = dx + (x - x1), ty = dy + (y - y1);
            if (!Inside(bmp, x, y) || !Inside(bmp, tx, ty)) continue;
            out->Pixels_ie24RGB(tx, ty) = src.Pixels_ie24RGB(x, y);
            if (out->HasAlphaChannel()) out->AlphaChannel()->ScanLine(ty)[tx] = A(src, x, y);
        }
    return out;
}

TEST(MoveRegion, OverlappingMovesInEveryDirection) {
    struct M { int x1, y1, x2, y2, dx, dy; };
    const M moves[] = {
        {2, 2, 8, 6, 4, 3},   // right and down
        {2, 2, 8, 6, 0, 1},   // left and up
        {2, 2, 8, 6, 3, 0},   // right and up
        {2, 2, 8, 6, 1, 4},   // left and down
        {1, 3, 9, 3, 2, 3},   // one row, horizontally
        {4, 0, 4, 8, 4, 2},   // one column, vertically
        {0, 0, 11, 8, 5, -4}, // the whole bitmap, partly off it
        {-3, -2, 4, 4, 1, 1}, // region clipped at the top left keeps its mapping
        {6, 5, 20, 20, 0, 0}, // clipped at the bottom right
        {2, 2, 5, 5, 40, 40}, // moved off the bitmap: only the fill remains
    };
    for (const M& m : moves) {
        SCOPED_TRACE(testing::Message() << m.x1 << "," << m.y1 << "-" << m.x2 << "," << m.y2 << " to " << m.dx << ","
                                        << m.dy);
        auto bmp = RandomBitmap(12, 9, ie24RGB, 50);
        testimg::AddRandomAlpha(*bmp, 51);
        auto expected = MoveRegionRef(*bmp, m.x1, m.y1, m.x2, m.y2, m.dx, m.dy, CreateRGB(0x10, 0x20, 0x30));
        // The fill 0x302010, with red in its low byte, is the colour CreateRGB(0x10, 0x20, 0x30)
        // passed to the reference.
        bmp->MoveRegion(m.x1, m.y1, m.x2, m.y2, m.dx, m.dy, 0x302010);
        EXPECT_EQ(CompareBitmaps(*bmp, *expected), "");
    }
}

TEST(MoveRegion, GreyAlphaLikeChannelAndFullFlag) {
    // The soft shadow moves a plain ie8g alpha with fill 0.
    TIEBitmap a(6, 4, ie8g);
    a.Fill(200);
    // Moving the whole 6x4 plane by (2, -1) puts source (x, y) at (x + 2, y - 1). Columns 2..5 of
    // rows 0..2 keep 200, while columns 0..1 and row 3 are left with the fill.
    a.MoveRegion(0, 0, 5, 3, 2, -1, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(a.Pixels_ie8(x, y), (x >= 2 && y < 3) ? 200 : 0) << x << "," << y;

    // An opaque alpha loses Full when part of it is uncovered.
    TIEBitmap bmp(5, 5, ie24RGB);
    bmp.AlphaChannel();
    // A shift right by one uncovers column 0, which gets alpha 0 while column 1 keeps 255.
    bmp.MoveRegion(0, 0, 4, 4, 1, 0, 0);
    EXPECT_FALSE(bmp.AlphaChannel()->Full);
    EXPECT_EQ(A(bmp, 0, 2), 0);
    EXPECT_EQ(A(bmp, 1, 2), 255);

    // An inverted rectangle does nothing.
    auto b = RandomBitmap(4, 4, ie8g, 3);
    auto before = Clone(*b);
    // x1 = 3 is greater than x2 = 1, so the rectangle is empty and the bitmap must not change.
    b->MoveRegion(3, 0, 1, 3, 0, 0, 0);
    EXPECT_EQ(CompareBitmaps(*b, *before), "");
}

// ---------------------------------------------------------------------------------- StretchRectTo

namespace {

// All twelve filters; each StretchRectTo test that loops over them must hold for every one.
const TResampleFilter kAllFilters[] = {rfNone,     rfTriangle, rfHermite, rfBell,       rfBSpline,   rfLanczos3,
                                       rfMitchell, rfNearest,  rfLinear,  rfFastLinear, rfBilinear, rfBicubic};

// Compares every pixel bytewise with pixel (0, 0). 1-bit pixels are compared through the bit
// accessor, because bpp / 8 would be 0 bytes.
bool IsUniform(const TIEBitmap& b) {
    const int bpp = TIEBitmap::BitCountOf(b.PixelFormat());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            if (bpp == 1) {
                if (b.Pixels_ie1g(x, y) != b.Pixels_ie1g(0, 0)) return false;
            } else if (std::memcmp(b.ScanLine(y) + x * bpp / 8, b.ScanLine(0), static_cast<size_t>(bpp / 8)) != 0) {
                return false;
            }
        }
    return true;
}

// Lanczos-3 evaluated directly in two dimensions, the support widened by the reduction factor and the
// weights normalised; outside taps repeat the edge.
double LanczosKernel(double x) {
    // Normalised sinc; the v == 0 branch gives the limit 1 and avoids 0 / 0 at the centre tap.
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(v * std::numbers::pi) / (v * std::numbers::pi); };
    x = std::fabs(x);
    // Lanczos-3 window: sinc(x) * sinc(x / 3) inside |x| < 3 and zero outside it.
    return x < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

// Weights of the source taps feeding output index i along one axis.
std::vector<std::pair<int, double>> LanczosWeights(int i, int dstLen, int srcLen) {
    // When shrinking, scale > 1 and s = scale stretches the kernel over more source pixels; when
    // growing, s = 1 keeps the plain 3-pixel radius.
    const double scale = double(srcLen) / dstLen, s = std::max(1.0, scale);
    // Maps the output pixel's centre into source coordinates. Shrinking 12 -> 4 gives scale 3, so
    // i = 0 lands at u = 0.5 * 3 - 0.5 = 1.0.
    const double u = (i + 0.5) * scale - 0.5;
    std::vector<std::pair<int, double>> w;
    double sum = 0;
    // Taps span every integer within 3 * s of u; for u = 1.0 and s = 3 that is k = -8..10.
    for (int k = int(std::ceil(u - 3 * s)); k <= int(std::floor(u + 3 * s)); ++k) {
        const double v = LanczosKernel((k - u) / s);
        // Taps outside the source are clamped to the nearest edge index, so the edge pixel repeats
        // and takes their weight.
        w.push_back({std::clamp(k, 0, srcLen - 1), v});
        sum += v;
    }
    // Normalising makes the weights sum to 1, so a uniform source gives the same value back.
    for (auto& p : w) p.second /= sum;
    return w;
}

} // namespace

// Every format, every filter and five target sizes (growing, shrinking, single pixel, unchanged,
// tall and narrow): a uniform source must give a uniform result of the same value.
TEST(StretchRectTo, UniformStaysUniformForEveryFilterAndFormat) {
    struct FormatValue { TIEPixelFormat f; double fill; };
    const FormatValue formats[] = {{ie24RGB, 0x3278C8}, {ie32RGB, 0x0A0B0C}, {ie8g, 201},  {ie16g, 40001},
                                   {ie48RGB, 0x123456}, {ie32f, 0.3},       {ieCMYK, 0x102030}, {ieCIELab, 0x808080},
                                   {ie8p, 7},           {ie1g, 1}};
    const int sizes[][2] = {{40, 7}, {5, 5}, {17, 13}, {1, 1}, {3, 60}};
    for (const auto& fv : formats)
        for (TResampleFilter filter : kAllFilters)
            for (const auto& sz : sizes) {
                SCOPED_TRACE(testing::Message() << PixelFormatName(fv.f) << " filter " << int(filter) << " to " << sz[0]
                                                << "x" << sz[1]);
                TIEBitmap src(17, 13, fv.f);
                src.Fill(fv.fill);
                TIEBitmap dst(sz[0], sz[1], fv.f);
                src.StretchRectTo(dst, 0, 0, sz[0], sz[1], 0, 0, 17, 13, filter);
                ASSERT_TRUE(IsUniform(dst));
                if (fv.f == ie1g) {
                    ASSERT_TRUE(dst.Pixels_ie1g(0, 0));
                } else if (fv.f != ieCMYK && fv.f != ieCIELab) { // those pass through RGB and may move by a step
                    // Comparing with a 1x1 bitmap filled the same way checks the exact bytes
                    // without the test knowing how Fill encodes the value in each format.
                    TIEBitmap one(1, 1, fv.f);
                    one.Fill(fv.fill);
                    ASSERT_EQ(std::memcmp(dst.ScanLine(0), one.ScanLine(0), size_t(dst.BitCount() / 8)), 0);
                }
            }
}

TEST(StretchRectTo, NearestMapsIntegerFactorsExactly) {
    auto src = RandomBitmap(4, 3, ie24RGB, 5);
    for (TResampleFilter filter : {rfNone, rfNearest}) {
        TIEBitmap big(12, 9, ie24RGB);
        src->StretchRectTo(big, 0, 0, 12, 9, 0, 0, 4, 3, filter);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) ASSERT_EQ(big.Pixels_ie24RGB(x, y), src->Pixels_ie24RGB(x / 3, y / 3));
        // Back down by 3 takes the centre of each block.
        auto large = RandomBitmap(12, 9, ie24RGB, 6);
        TIEBitmap small(4, 3, ie24RGB);
        large->StretchRectTo(small, 0, 0, 4, 3, 0, 0, 12, 9, filter);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) ASSERT_EQ(small.Pixels_ie24RGB(x, y), large->Pixels_ie24RGB(3 * x + 1, 3 * y + 1));
    }
    // Same size copies with every filter.
    for (TResampleFilter filter : kAllFilters) {
        TIEBitmap same(4, 3, ie24RGB);
        src->StretchRectTo(same, 0, 0, 4, 3, 0, 0, 4, 3, filter);
        EXPECT_EQ(CompareBitmaps(same, *src), "") << int(filter);
    }
}

TEST(StretchRectTo, BilinearOnARamp) {
    TIEBitmap src(2, 1, ie8g);
    src.Pixels_ie8(0, 0) = 0;
    src.Pixels_ie8(1, 0) = 100;
    // Pixel centres: u = (i + 0.5) / 2 - 0.5 = -0.25, 0.25, 0.75, 1.25, clamped to the edges.
    TIEBitmap dst(4, 1, ie8g);
    src.StretchRectTo(dst, 0, 0, 4, 1, 0, 0, 2, 1, rfBilinear);
    // Linear interpolation between 0 and 100: u = 0.25 gives 25 and u = 0.75 gives 75, while the
    // clamped ends give 0 and 100.
    const int expected[] = {0, 25, 75, 100};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Pixels_ie8(x, 0), expected[x]);
    // Six wide: u = -1/3, 0, 1/3, 2/3, 1, 4/3 -> 33.33 rounds to 33, 66.67 to 67.
    TIEBitmap dst6(6, 1, ie8g);
    // rfFastLinear is held to the same interpolation and rounding as rfBilinear.
    src.StretchRectTo(dst6, 0, 0, 6, 1, 0, 0, 2, 1, rfFastLinear);
    const int expected6[] = {0, 0, 33, 67, 100, 100};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst6.Pixels_ie8(x, 0), expected6[x]);
}

// The result is d + (s - d) * (t / 255) * o, rounded half to even. For s 200, d 100, t 51, o 0.5:
// k = 0.2 * 0.5 = 0.1, giving 110.
TEST(StretchRectTo, BlendsByTransparencyTimesOpacity) {
    struct B { int s, d, t; double o; int expected; };
    const B cases[] = {
        {200, 100, 255, 1.0, 200}, // copies
        {200, 100, 255, 0.5, 150},
        {200, 100, 128, 1.0, 150}, // 100 + 100*128/255 = 150.2
        {200, 100, 51, 0.5, 110},  // k = 0.1
        {101, 100, 255, 0.5, 100}, // 100.5: half to even
        {103, 100, 255, 0.5, 102}, // 101.5: half to even
        {200, 100, 0, 1.0, 100},   // invisible
        {200, 100, 255, 0.0, 100},
    };
    for (const B& c : cases) {
        TIEBitmap src(3, 3, ie8g), dst(6, 6, ie8g);
        src.Fill(c.s);
        dst.Fill(c.d);
        // The 3x3 source is stretched onto the 4x4 block at (1, 1). Because the source is uniform,
        // Lanczos adds no ripple and only the blend is under test; pixels outside the block keep
        // d.
        src.StretchRectTo(dst, 1, 1, 4, 4, 0, 0, 3, 3, rfLanczos3, c.t, c.o);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool in = x >= 1 && x < 5 && y >= 1 && y < 5;
                ASSERT_EQ(dst.Pixels_ie8(x, y), in ? c.expected : c.d) << c.s << " " << c.t << " " << c.o;
            }
    }
    // 16-bit and float follow the same rule.
    TIEBitmap s16(2, 2, ie16g), d16(2, 2, ie16g);
    s16.Fill(60000);
    d16.Fill(1001);
    s16.StretchRectTo(d16, 0, 0, 2, 2, 0, 0, 2, 2, rfNearest, 255, 0.5);
    // 60000 * 0.5 + 1001 * 0.5 = 30500.5, and half to even gives 30500.
    EXPECT_EQ(d16.Pixels_ie16g(1, 1), 30500); // 30500.5 -> even
    TIEBitmap sf(2, 2, ie32f), df(2, 2, ie32f);
    sf.Fill(1.0);
    df.Fill(0.0);
    sf.StretchRectTo(df, 0, 0, 2, 2, 0, 0, 2, 2, rfBilinear, 255, 0.25);
    // 1.0 blended over 0.0 at opacity 0.25 is 0.25, exact in float with no rounding step.
    EXPECT_FLOAT_EQ(df.Pixels_ie32f(0, 0), 0.25f);
}

TEST(StretchRectTo, ClippedAtDestKeepsTheMapping) {
    auto src = RandomBitmap(10, 8, ie24RGB, 70);
    for (TResampleFilter filter : {rfNearest, rfBilinear, rfLanczos3}) {
        TIEBitmap whole(30, 24, ie24RGB);
        src->StretchRectTo(whole, 0, 0, 30, 24, 0, 0, 10, 8, filter);
        TIEBitmap clipped(20, 15, ie24RGB);
        clipped.Fill(0xABCDEF);
        // A destination origin of (-5, -4) clips the top-left of the 30x24 target. What remains
        // must equal the unclipped result shifted by (5, 4), so clipping doesn't shift the
        // sampling.
        src->StretchRectTo(clipped, -5, -4, 30, 24, 0, 0, 10, 8, filter);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(clipped.Pixels_ie24RGB(x, y), whole.Pixels_ie24RGB(x + 5, y + 4)) << int(filter);
        // At an offset inside dest, nothing outside the target rectangle changes.
        TIEBitmap framed(40, 30, ie24RGB);
        framed.Fill(0x010203);
        src->StretchRectTo(framed, 3, 2, 30, 24, 0, 0, 10, 8, filter);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool in = x >= 3 && x < 33 && y >= 2 && y < 26;
                // The 30x24 target at (3, 2) covers x 3..32 and y 2..25. Every other pixel keeps
                // the fill 0x010203, which reads back as r 3, g 2, b 1.
                ASSERT_EQ(framed.Pixels_ie24RGB(x, y), in ? whole.Pixels_ie24RGB(x - 3, y - 2) : CreateRGB(3, 2, 1));
            }
    }
}

TEST(StretchRectTo, SourceRectangleInsideALargerBitmap) {
    // Stretching a part equals stretching a copy of that part: the taps never read beyond it.
    auto src = RandomBitmap(20, 16, ie24RGB, 80);
    // part holds the 9x7 block at (4, 3), the same rectangle stretched directly from src below.
    // Any tap read from outside that rectangle would make the two results differ.
    TIEBitmap part(*src, 4, 3, 9, 7);
    for (TResampleFilter filter : {rfNearest, rfBilinear, rfLanczos3}) {
        for (const auto& sz : {std::pair{25, 19}, std::pair{4, 3}}) {
            TIEBitmap a(sz.first, sz.second, ie24RGB), b(sz.first, sz.second, ie24RGB);
            src->StretchRectTo(a, 0, 0, sz.first, sz.second, 4, 3, 9, 7, filter);
            part.StretchRectTo(b, 0, 0, sz.first, sz.second, 0, 0, 9, 7, filter);
            EXPECT_EQ(CompareBitmaps(a, b), "") << int(filter);
        }
    }
}

TEST(StretchRectTo, LanczosAgainstADirectTwoDimensionalSum) {
    // Shrinking and growing; the separable evaluation sums in another order, so one step of rounding
    // may differ where a value falls on .5.
    const int sizes[][2] = {{4, 3}, {7, 11}, {33, 25}, {12, 2}};
    for (TIEPixelFormat f : {ie8g, ie24RGB, ie16g, ie48RGB, ie32f, ie32RGB}) {
        auto src = testimg::Noise(12, 10, f, 90);
        // Channel count per pixel, as the direct sum reads it; ie32RGB's fourth byte is resampled
        // and checked like the others.
        const int ch = f == ie24RGB || f == ie48RGB ? 3 : f == ie32RGB ? 4 : 1;
        for (const auto& sz : sizes) {
            SCOPED_TRACE(testing::Message() << PixelFormatName(f) << " " << sz[0] << "x" << sz[1]);
            TIEBitmap dst(sz[0], sz[1], f);
            src->StretchRectTo(dst, 0, 0, sz[0], sz[1], 0, 0, 12, 10, rfLanczos3);
            ASSERT_EQ(dst.Width(), sz[0]);
            ASSERT_EQ(dst.Height(), sz[1]);
            ASSERT_EQ(dst.PixelFormat(), f);
            for (int y = 0; y < sz[1]; ++y) {
                // The vertical weights depend only on y, so they are computed once per row; the
                // horizontal weights are computed per x.
                const auto wy = LanczosWeights(y, sz[1], 10);
                for (int x = 0; x < sz[0]; ++x) {
                    const auto wx = LanczosWeights(x, sz[0], 12);
                    for (int c = 0; c < ch; ++c) {
                        double sum = 0;
                        for (const auto& [sy, vw] : wy)
                            for (const auto& [sx, hw] : wx) {
                                double v;
                                switch (f) {
                                    case ie16g: v = src->Pixels_ie16g(sx, sy); break;
                                    // Reads channel c as an offset from the r member, covering r,
                                    // g and b in turn.
                                    case ie48RGB: v = (&src->Pixels_ie48RGB(sx, sy).r)[c]; break;
                                    case ie32f: v = src->Pixels_ie32f(sx, sy); break;
                                    // Byte formats read channel c directly from the scanline at x
                                    // * ch + c.
                                    default: v = src->ScanLine(sy)[sx * ch + c]; break;
                                }
                                sum += vw * hw * v;
                            }
                        double got;
                        switch (f) {
                            case ie16g: got = dst.Pixels_ie16g(x, y); break;
                            case ie48RGB: got = (&dst.Pixels_ie48RGB(x, y).r)[c]; break;
                            case ie32f: got = dst.Pixels_ie32f(x, y); break;
                            default: got = dst.ScanLine(y)[x * ch + c]; break;
                        }
                        if (f == ie32f) {
                            // Float output is not rounded, so it must match the sum within 1e-5.
                            ASSERT_NEAR(got, sum, 1e-5);
                        } else {
                            const double hi = f == ie16g || f == ie48RGB ? 65535 : 255;
                            // Integer formats round to nearest and clamp to their range, since
                            // Lanczos can overshoot below 0 or above the maximum. One step of
                            // slack allows for the different summing order.
                            ASSERT_NEAR(got, std::clamp(std::nearbyint(sum), 0.0, hi), 1.0) << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// Indexed and 1-bit formats must ignore the requested filter and sample nearest, since blending
// palette indices or bits would give meaningless values. Scaling by 2 maps x to x / 2, and the
// source's palette is carried over.
TEST(StretchRectTo, IndexedFormatsUseNearestWithTheirPalette) {
    auto src = RandomBitmap(5, 4, ie8p, 3);
    TIEBitmap dst(10, 8, ie8p);
    src->StretchRectTo(dst, 0, 0, 10, 8, 0, 0, 5, 4, rfLanczos3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(dst.Pixels_ie8(x, y), src->Pixels_ie8(x / 2, y / 2));
    EXPECT_EQ(dst.Palette(), src->Palette());

    auto bits = RandomBitmap(9, 5, ie1g, 4);
    TIEBitmap bits3(27, 15, ie1g);
    // Bilinear asked for on 1-bit data still maps x to x / 3 at a factor of 3.
    bits->StretchRectTo(bits3, 0, 0, 27, 15, 0, 0, 9, 5, rfBilinear);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 27; ++x) ASSERT_EQ(bits3.Pixels_ie1g(x, y), bits->Pixels_ie1g(x / 3, y / 3));
}

TEST(StretchRectTo, MixedFormatsAndDrawingOntoItself) {
    // ie24RGB into ie8g: the grey of the stretched colour.
    TIEBitmap src(4, 4, ie24RGB);
    src.Fill(0x808080);
    TIEBitmap grey(9, 9, ie8g);
    src.StretchRectTo(grey, 0, 0, 9, 9, 0, 0, 4, 4, rfLanczos3);
    EXPECT_TRUE(IsUniform(grey));
    // A uniform 0x808080 stretched into grey gives 128 in every pixel.
    EXPECT_EQ(grey.Pixels_ie8(4, 4), 128);

    // Onto itself: the same as from a copy.
    auto bmp = RandomBitmap(16, 12, ie24RGB, 7);
    auto copy = Clone(*bmp);
    auto expected = Clone(*bmp);
    // The expected result stretches the 8x6 block at (2, 2) over the whole bitmap from a separate
    // copy. Doing the same onto itself must not read pixels it has already overwritten.
    copy->StretchRectTo(*expected, 0, 0, 16, 12, 2, 2, 8, 6, rfBilinear);
    bmp->StretchRectTo(*bmp, 0, 0, 16, 12, 2, 2, 8, 6, rfBilinear);
    EXPECT_EQ(CompareBitmaps(*bmp, *expected), "");

    // Empty or outside rectangles change nothing.
    auto before = Clone(*bmp);
    // Zero-width target; then a source rectangle at (20, 20), past the 16x12 bitmap; then a target
    // at x -10..-6, entirely left of it.
    bmp->StretchRectTo(*bmp, 0, 0, 0, 5, 0, 0, 4, 4, rfBilinear);
    bmp->StretchRectTo(*bmp, 0, 0, 5, 5, 20, 20, 4, 4, rfBilinear);
    bmp->StretchRectTo(*bmp, -10, 0, 5, 5, 0, 0, 4, 4, rfBilinear);
    EXPECT_EQ(CompareBitmaps(*bmp, *before), "");
}

// ---------------------------------------------------------------------------------- FeatherAlphaEdges

namespace {

// Feathering by its definition: the 3-4 chamfer distance to the nearest alpha-0 pixel is
// 4 * min(|dx|, |dy|) + 3 * (max - min) thirds of a pixel, searched over every alpha-0 pixel.
std::vector<uint8_t> FeatherRef(TIEBitmap& bmp, int depth) {
    // Brute-force reference: for each pixel, take the minimum chamfer distance over every alpha-0
    // pixel, then cap the alpha. It costs width * height * holes, so it is only used on small
    // images.
    TIEBitmap& a = *bmp.AlphaChannel();
    const int w = a.Width(), h = a.Height();
    std::vector<std::pair<int, int>> zeros;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.ScanLine(y)[x] == 0) zeros.push_back({x, y});
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int best = std::numeric_limits<int>::max();
            for (auto [zx, zy] : zeros) {
                const int dx = std::abs(zx - x), dy = std::abs(zy - y);
                // Diagonal steps cost 4 and straight steps 3, both in thirds of a pixel. For dx 2,
                // dy 1: 4 * 1 + 3 * 1 = 7, that is 7 / 3 pixels.
                best = std::min(best, 4 * std::min(dx, dy) + 3 * (std::max(dx, dy) - std::min(dx, dy)));
            }
            int v = a.ScanLine(y)[x];
            const double d = best / 3.0;
            // Within depth the alpha is capped at 255 * d / depth, truncated; values already below
            // the cap are kept. With no holes nothing changes. For depth 3 and d 1 the cap is 85.
            if (!zeros.empty() && d < depth) v = std::min(v, static_cast<int>(255 * d / depth));
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    return out;
}

} // namespace

TEST(FeatherAlphaEdges, ValuesNearAHole) {
    TIEBitmap bmp(9, 9, ie24RGB);
    bmp.AlphaChannel()->Fill(255);
    // A single hole in the middle of an otherwise opaque 9x9 alpha.
    bmp.AlphaChannel()->ScanLine(4)[4] = 0;
    bmp.AlphaChannel()->ScanLine(8)[8] = 100; // already below its limit: kept
    bmp.AlphaChannel()->Full = false;
    bmp.FeatherAlphaEdges(3);
    // d = 1 -> 85; diagonal 4/3 -> 113; 2 -> 170; knight's move 7/3 -> 198; 8/3 -> 226; 3 and beyond kept.
    EXPECT_EQ(A(bmp, 4, 4), 0);
    // Caps with depth 3: 255 * (4/3) / 3 = 113.3 gives 113, 7/3 gives 198.3 -> 198, 8/3 gives
    // 226.7 -> 226. At (7, 4) the distance is 3, not less than depth, so 255 stays.
    EXPECT_EQ(A(bmp, 5, 4), 85);
    EXPECT_EQ(A(bmp, 4, 3), 85);
    EXPECT_EQ(A(bmp, 5, 5), 113);
    EXPECT_EQ(A(bmp, 6, 4), 170);
    EXPECT_EQ(A(bmp, 6, 5), 198);
    EXPECT_EQ(A(bmp, 6, 6), 226);
    EXPECT_EQ(A(bmp, 7, 4), 255);
    EXPECT_EQ(A(bmp, 8, 8), 100);
    EXPECT_FALSE(bmp.AlphaChannel()->Full);
}

TEST(FeatherAlphaEdges, TwoPassesMatchTheDefinition) {
    for (uint32_t seed : {1u, 2u, 3u})
        for (int depth : {1, 2, 5, 40}) {
            TIEBitmap bmp(23, 17, ie8g);
            testimg::AddRandomAlpha(bmp, seed);
            // A separate generator from the alpha fill, so the hole pattern differs from the
            // random alpha values.
            testimg::Rng rng(seed * 7);
            // Mostly opaque with a few holes, so distances grow large.
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 23; ++x) {
                    uint8_t& v = bmp.AlphaChannel()->ScanLine(y)[x];
                    // Rare holes, with every other value raised to at least 200 so the caps
                    // visibly lower it. Depth 40 exceeds the 23x17 image, so some pixels are
                    // capped by distant holes.
                    v = rng.Int(0, 30) == 0 ? 0 : static_cast<uint8_t>(std::max<int>(v, 200));
                }
            const auto expected = FeatherRef(bmp, depth);
            bmp.FeatherAlphaEdges(depth);
            for (int y = 0; y < 17; ++y)
                for (int x = 0; x < 23; ++x) ASSERT_EQ(A(bmp, x, y), expected[size_t(y) * 23 + x]) << x << "," << y;
        }
}

namespace {

// The feathering as one forward and one backward pass over a distance plane of the whole image.
std::vector<uint8_t> FeatherWholeImage(TIEBitmap& bmp, int depth) {
    TIEBitmap& a = *bmp.AlphaChannel();
    const int w = a.Width(), h = a.Height();
    // Half of the int32 maximum, so adding 3 or 4 to an unreached distance can't overflow.
    constexpr int32_t far = std::numeric_limits<int32_t>::max() / 2;
    std::vector<int32_t> dist(static_cast<size_t>(w) * h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    bool anyZero = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = a.ScanLine(y)[x];
            out[size_t(y) * w + x] = v;
            dist[size_t(y) * w + x] = v == 0 ? 0 : far;
            anyZero |= v == 0;
        }
    // With no hole every distance would stay at far, so the alpha is returned unchanged.
    if (!anyZero) return out;
    auto D = [&](int x, int y) -> int32_t& { return dist[size_t(y) * w + x]; };
    // Forward raster pass: the left, up, up-left and up-right neighbours are already final for
    // paths coming from above or the left.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int32_t v = D(x, y);
            if (v == 0) continue;
            if (x > 0) v = std::min(v, D(x - 1, y) + 3);
            if (y > 0) {
                v = std::min(v, D(x, y - 1) + 3);
                if (x > 0) v = std::min(v, D(x - 1, y - 1) + 4);
                if (x + 1 < w) v = std::min(v, D(x + 1, y - 1) + 4);
            }
            D(x, y) = v;
        }
    // Backward pass in reverse raster order with the mirrored neighbours. Together with the
    // forward pass this gives each pixel the same 3-4 chamfer distance as the brute-force search.
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            int32_t v = D(x, y);
            if (v == 0) continue;
            if (x + 1 < w) v = std::min(v, D(x + 1, y) + 3);
            if (y + 1 < h) {
                v = std::min(v, D(x, y + 1) + 3);
                if (x + 1 < w) v = std::min(v, D(x + 1, y + 1) + 4);
                if (x > 0) v = std::min(v, D(x - 1, y + 1) + 4);
            }
            D(x, y) = v;
        }
    for (size_t i = 0; i < out.size(); ++i) {
        const double dd = dist[i] / 3.0;
        // Written as !(dd < depth) so pixels at or beyond the depth skip the cap, exactly as in
        // FeatherRef.
        if (!(dd < depth)) continue;
        const int limit = static_cast<int>(255.0 * dd / depth);
        // The cap only lowers values; truncation matches FeatherRef, so both references agree.
        if (out[i] > limit) out[i] = static_cast<uint8_t>(limit);
    }
    return out;
}

} // namespace

// Large enough to be feathered in bands on several threads: every band edge, a hole just outside
// a band (its distances reach across), lone holes far apart (long distances), and depths from one
// pixel to more than the image's height.
TEST(FeatherAlphaEdges, BandsOnEveryThreadMatchTheWholeImagePasses) {
    TIEThreadCount threads(8);
    // 1100 rows is 17 full bands of 64 plus 12 rows, so the last band is partial; the odd width
    // 1031 leaves no row length that is a round number.
    const int w = 1031, h = 1100;
    // holeOdds controls how rare holes are: larger odds mean fewer holes and longer distances.
    // Depth 5000 exceeds the image height, so every capped pixel depends on holes in other bands.
    struct Case { int depth; int holeOdds; } cases[] = {{1, 50}, {2, 200}, {5, 3000}, {40, 20000}, {300, 400000},
                                                       {5000, 400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        TIEBitmap bmp(w, h, ie8g);
        testimg::Rng rng(static_cast<uint32_t>(c.depth));
        TIEBitmap& a = *bmp.AlphaChannel();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                a.ScanLine(y)[x] = rng.Int(0, c.holeOdds) == 0 ? 0 : static_cast<uint8_t>(rng.Int(1, 255));
        a.ScanLine(65)[500] = 0; // one row past the first band of 64
        // The corner hole keeps at least one zero even at odds of 400000, so feathering always has
        // something to reach.
        a.ScanLine(h - 1)[w - 1] = 0;
        // Full is set true on purpose; the feathering must clear it, as checked below.
        a.Full = true;
        const auto expected = FeatherWholeImage(bmp, c.depth);
        bmp.FeatherAlphaEdges(c.depth);
        EXPECT_FALSE(a.Full);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(a.ScanLine(y), &expected[size_t(y) * w], size_t(w)), 0) << "row " << y;
    }
}

TEST(FeatherAlphaEdges, NothingWithoutEdgesDepthOrAlpha) {
    TIEBitmap bmp(7, 5, ie24RGB);
    testimg::AddRandomAlpha(bmp, 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) bmp.AlphaChannel()->ScanLine(y)[x] |= 1; // no alpha-0 pixel
    auto before = Clone(bmp);
    bmp.FeatherAlphaEdges(4);
    EXPECT_EQ(CompareBitmaps(bmp, *before), "");

    bmp.AlphaChannel()->ScanLine(2)[3] = 0;
    before = Clone(bmp);
    // Depth 0 and negative depth are no-ops even though a hole exists.
    bmp.FeatherAlphaEdges(0);
    bmp.FeatherAlphaEdges(-3);
    EXPECT_EQ(CompareBitmaps(bmp, *before), "");

    TIEBitmap plain(4, 4, ie24RGB);
    // Feathering a bitmap without alpha must not create an alpha channel.
    plain.FeatherAlphaEdges(3);
    EXPECT_FALSE(plain.HasAlphaChannel());
}
