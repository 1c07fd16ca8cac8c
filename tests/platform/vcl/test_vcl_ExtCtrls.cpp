// Images, paint boxes, panels, bevels and image lists: what they paint.
#include <gtest/gtest.h>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"

using namespace vcl;

namespace {

// Colours each pixel from both its x and its y, so a pixel taken from the wrong place of the
// picture shows up as a different colour; the caller owns the returned bitmap.
TBitmap Picture(int w, int h) {
    TBitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetBitmapPixel(b, x, y, static_cast<TColor>(0x0A0B0C * (x + 1) + 0x010000 * y));
    return b;
}

} // namespace

TEST(TImage, PictureIsDrawnAtTheCornerNotStretchedAndClipped) {
    TImage img;
    img.SetBounds(0, 0, 6, 5);
    const TBitmap pic = Picture(8, 3);
    img.Picture()->SetGraphic(&pic);
    img.Canvas()->Brush.Color = 0x00FF00;
    img.PaintControl();
    const TBitmap& s = img.Surface();
    ASSERT_EQ(s.Width(), 6);
    ASSERT_EQ(s.Height(), 5);
    // The 8x3 picture is wider than the 6-pixel image, so only its first six columns land, at
    // unchanged positions; only the top three rows, the ones the picture covers, are compared.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(BitmapPixel(s, x, y), BitmapPixel(pic, x, y)) << x << "," << y;
    // Stretched on request.
    img.Stretch = true;
    img.PaintControl();
    // Stretching maps each surface pixel back by scaling: (5,4) on the 6x5 surface reads picture
    // pixel (5*8/6, 4*3/5) = (6,2).
    EXPECT_EQ(BitmapPixel(img.Surface(), 5, 4), BitmapPixel(pic, 5 * 8 / 6, 4 * 3 / 5));
    // Centred on request.
    img.Stretch = false;
    img.Center = true;
    img.SetBounds(0, 0, 10, 5);
    img.PaintControl();
    // On a 10x5 image the 8x3 picture is centred at ((10-8)/2, (5-3)/2) = (1,1), so the picture's
    // corner pixel appears there.
    EXPECT_EQ(BitmapPixel(img.Surface(), 1, 1), BitmapPixel(pic, 0, 0));
}

TEST(TImage, AutoSizeTakesThePicturesSize) {
    TImage img;
    // AutoSize is set before the picture arrives; assigning the graphic is what resizes the
    // control to 646x367.
    img.AutoSize = true;
    const TBitmap pic = Picture(646, 367);
    img.Picture()->SetGraphic(&pic);
    EXPECT_EQ(img.Width(), 646);
    EXPECT_EQ(img.Height(), 367);
    // A picture bitmap drawn on through its canvas is the picture's own.
    TImage other;
    // The picture's bitmap is changed in place: sizing and filling it through its own canvas
    // changes what Picture() reports, with no separate assignment.
    other.Picture()->Bitmap()->SetSize(4, 4);
    other.Picture()->Bitmap()->Canvas()->Brush.Color = 0x0000FF;
    other.Picture()->Bitmap()->Canvas()->FillRect(Rect(0, 0, 4, 4));
    EXPECT_EQ(other.Picture()->Width(), 4);
    EXPECT_EQ(BitmapPixel(*other.Picture()->Bitmap(), 3, 3), 0x0000FF);
}

TEST(TPaintBox, PaintRunsOnPaintOnASurfaceOfTheClientSize) {
    TPaintBox pb;
    pb.SetBounds(0, 0, 30, 20);
    int painted = 0;
    pb.OnPaint = [&](rtl::TObject* s) {
        ++painted;
        auto* box = static_cast<TPaintBox*>(s);
        box->Canvas()->Pen.Color = 0xFF0000;
        box->Canvas()->MoveTo(0, 0);
        box->Canvas()->LineTo(30, 0);
    };
    // Repaint paints at once: OnPaint runs exactly once, on a surface as large as the 30x20 client
    // area.
    pb.Repaint();
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(pb.Surface().Width(), 30);
    // Column 29 is the last column of the 30-wide surface, and the line drawn towards x=30 reaches
    // it in the pen colour.
    EXPECT_EQ(BitmapPixel(pb.Surface(), 29, 0), 0xFF0000);
    pb.Invalidate(); // deferred: the toolkit paints when it shows the control
    EXPECT_EQ(painted, 1);
}

TEST(TPanel, PaintsItsColourAndRaisedEdge) {
    TPanel p;
    p.SetBounds(0, 0, 20, 10);
    p.SetColor(0x303030);
    p.ShowCaption = false;
    p.PaintControl();
    const TBitmap& s = p.Surface();
    // The interior keeps the panel's colour, while the opposite corners carry the raised edge:
    // highlight at the top-left, shadow at the bottom-right.
    EXPECT_EQ(BitmapPixel(s, 5, 5), 0x303030);
    EXPECT_EQ(BitmapPixel(s, 0, 0), rtl::ColorToRGB(rtl::clBtnHighlight));
    EXPECT_EQ(BitmapPixel(s, 19, 9), rtl::ColorToRGB(rtl::clBtnShadow));
}

TEST(TBevel, LoweredBoxIsDarkAboveAndLightBelow) {
    TBevel b;
    b.SetBounds(0, 0, 3, 10);
    // With no shape or style set, the 3x10 bevel paints shadow at its top-left pixel and highlight
    // at its bottom-right pixel (2,9).
    b.PaintControl();
    EXPECT_EQ(BitmapPixel(b.Surface(), 0, 0), rtl::ColorToRGB(rtl::clBtnShadow));
    EXPECT_EQ(BitmapPixel(b.Surface(), 2, 9), rtl::ColorToRGB(rtl::clBtnHighlight));
}

// A bevel draws only its lines: every other pixel of its surface is clear (alpha 0), so the
// parent shows through; the lines are opaque in their colours.
TEST(TBevel, OnlyTheLinesAreOpaque) {
    const TColor shadow = rtl::ColorToRGB(rtl::clBtnShadow), light = rtl::ColorToRGB(rtl::clBtnHighlight);
    struct Case {
        TBevelShape shape;
        TBevelStyle style;
        int x, y;       // a pixel on a line
        TColor colour;  // its colour
    };
    const Case cases[] = {
        {bsBox, bsLowered, 0, 5, shadow},      {bsBox, bsRaised, 19, 5, shadow},
        {bsFrame, bsLowered, 1, 1, light},     {bsTopLine, bsLowered, 7, 1, light},
        {bsBottomLine, bsRaised, 7, 8, light}, {bsLeftLine, bsLowered, 0, 3, shadow},
        {bsRightLine, bsLowered, 19, 3, light},
    };
    for (const Case& c : cases) {
        TBevel b;
        b.Shape = c.shape;
        b.Style = c.style;
        b.SetBounds(0, 0, 20, 10);
        b.PaintControl();
        const TBitmap& s = b.Surface();
        ASSERT_EQ(s.PixelFormat(), rtl::TPixelFormat::pf32bit);
        EXPECT_EQ(BitmapPixel(s, c.x, c.y), c.colour) << c.shape;
        // In a pf32bit scan line each pixel takes four bytes and the fourth holds alpha, so byte
        // 4*x+3 is that pixel's opacity.
        EXPECT_EQ(s.ScanLine(c.y)[4 * c.x + 3], 255) << c.shape;
        // Pixel (10,5) is the middle of the 20x10 surface, and no shape may paint it.
        EXPECT_EQ(s.ScanLine(5)[4 * 10 + 3], 0) << c.shape; // the middle
        int opaque = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const uint8_t* p = s.ScanLine(y) + 4 * x;
                if (p[3] == 255) {
                    ++opaque;
                    EXPECT_TRUE(BitmapPixel(s, x, y) == shadow || BitmapPixel(s, x, y) == light) << c.shape;
                } else {
                    EXPECT_EQ(p[3], 0);
                }
            }
        // The upper bound 4*(20+10)=120 is twice a box's outline 2*(20+10), room for the two boxes
        // of a frame; more than that would mean a fill.
        EXPECT_LE(opaque, 4 * (20 + 10)) << c.shape; // lines only (a frame has two boxes), no fill
        // The lower bound is the surface width, so every shape must draw at least that many opaque
        // pixels.
        EXPECT_GE(opaque, 20) << c.shape;
    }
}

TEST(TImageList, ImagesKeepTheListsSize) {
    TImageList il;
    il.Width = 24;
    il.Height = 24;
    const TBitmap big = Picture(30, 10);
    // Add returns the new image's index; the 30x10 bitmap is accepted although it does not match
    // the list's 24x24 size.
    EXPECT_EQ(il.Add(big), 0);
    EXPECT_EQ(il.Add(Picture(24, 24)), 1);
    EXPECT_EQ(il.Count(), 2);
    TBitmap out;
    ASSERT_TRUE(il.GetBitmap(0, out));
    EXPECT_EQ(out.Width(), 24);
    EXPECT_EQ(out.Height(), 24);
    // The stored image has the list's 24x24 size and is cropped from the source's top-left, not
    // scaled: scaling would have read source pixel (28,3) for (23,9).
    EXPECT_EQ(BitmapPixel(out, 23, 9), BitmapPixel(big, 23, 9));
    // With two images, index 2 is out of range; GetBitmap reports this by returning false, while
    // Delete with a bad index throws EListError.
    EXPECT_FALSE(il.GetBitmap(2, out));
    il.Delete(0);
    EXPECT_EQ(il.Count(), 1);
    EXPECT_THROW(il.Delete(5), rtl::EListError);
}
