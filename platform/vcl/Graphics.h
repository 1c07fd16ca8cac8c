// Drawing on bitmaps: pens, brushes, fonts, the canvas and pictures. The raster code is our
// own, so headless tests and the Qt widgets see the same pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../rtl/Graphics.h"
#include "../rtl/Types.h"

namespace vcl {

using rtl::TBitmap;
using rtl::TColor;
using rtl::TGraphic;
using rtl::TNotifyEvent;
using rtl::TObject;
using rtl::TPixelFormat;
using rtl::TPoint;
using rtl::TRect;
using rtl::TSize;
using rtl::Bounds;
using rtl::Point;
using rtl::Rect;

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
// Raster operations of the pen, by their effect on the destination D with the pen colour P.
enum TPenMode {
    pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
    pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };
enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

class TPen {
public:
    TColor Color = rtl::clBlack;
    TPenStyle Style = psSolid;
    TPenMode Mode = pmCopy;
    int Width = 1;
};

class TBrush {
public:
    TColor Color = rtl::clWhite;
    TBrushStyle Style = bsSolid;
};

// Set either Size (points) or Height (pixels): a Height other than 0 wins. A negative Height is
// the character height, a positive one the cell height (ascent plus descent). The desktop family
// and pixel size come from the font table (Fonts.h).
class TFont {
public:
    std::string Name = "Tahoma";
    int Size = 8;
    int Height = 0;
    TColor Color = rtl::clWindowText;
    TFontStyles Style = 0;
    bool operator==(const TFont&) const = default;
};

// Draws on a pf24bit or pf32bit TBitmap. Pens, brushes and text leave a 32-bit target's fourth
// byte alone; copies between bitmaps of one format carry whole pixels. Rectangles are
// right- and bottom-exclusive; LineTo leaves out its end pixel; everything is clipped to the
// target. OnChange fires after each drawing call that may have changed pixels.
class TCanvas : public TObject {
public:
    TCanvas() = default;
    explicit TCanvas(TBitmap* target) : fTarget(target) {}
    TBitmap* Target() const { return fTarget; }
    void SetTarget(TBitmap* target) { fTarget = target; }

    TPen Pen;
    TBrush Brush;
    TFont Font;
    TPoint PenPos;
    TNotifyEvent OnChange;

    void MoveTo(int x, int y) { PenPos = Point(x, y); }
    void LineTo(int x, int y);
    void Polyline(const std::vector<TPoint>& points);
    // Outline with the pen and inside with the brush.
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void FillRect(const TRect& r);  // with the brush, no outline
    void FrameRect(const TRect& r); // one-pixel frame in the brush colour
    // The ellipse inscribed in the rectangle, outlined with the pen and filled with the brush.
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
    // Filled by the even-odd rule at pixel centres, then outlined with the pen.
    void Polygon(const std::vector<TPoint>& points);

    // Outside the target: -1 on read (no colour), nothing on write.
    TColor Pixels(int x, int y) const;
    void SetPixel(int x, int y, TColor c);

    // The graphic's pixels at (x, y), 1:1, clipped.
    void Draw(int x, int y, const TGraphic* graphic);
    // The graphic's pixels stretched (nearest) to fill the rectangle.
    void StretchDraw(const TRect& dest, const TGraphic* graphic);
    // Copies source rectangle of canvas onto dest. Equal sizes copy 1:1; both rectangles are
    // clipped to their own bitmaps and each clip is carried over to the other rectangle.
    // Unequal sizes stretch by nearest sample, skipping samples that fall outside the source.
    void CopyRect(const TRect& dest, const TCanvas& canvas, const TRect& source);

    // Text with (x, y) the top left of its line, measured and drawn by the desktop's text
    // service (Fonts.h) when one is installed; the brush fills the text's extent first unless its
    // style is bsClear. Headless, a built-in 6 x 8 cell font scaled by Font.Size / 8 (or by a
    // Height's pixels / 8) stands in.
    void TextOut(int x, int y, const std::string& text);
    int TextWidth(const std::string& text) const { return TextExtent(text).cx; }
    int TextHeight(const std::string& text) const { return TextExtent(text).cy; }
    TSize TextExtent(const std::string& text) const;
    void TextRect(const TRect& r, int x, int y, const std::string& text);

    TRect ClipRect() const;

private:
    void Changed() { OnChange(this); }
    // Pixel write through the pen mode, clipped.
    void PlotPen(int x, int y);
    void FillSpan(int y, int x1, int x2, TColor c); // x2 exclusive, clipped
    void TextOutClipped(int x, int y, const std::string& text, const TRect& clip);
    TBitmap* fTarget = nullptr;
};

// The pixel (x, y) of a bitmap as a TColor; bounds are the caller's.
TColor BitmapPixel(const TBitmap& bmp, int x, int y);
void SetBitmapPixel(TBitmap& bmp, int x, int y, TColor c);

// ---- Pictures ----

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// Holds one graphic of any registered kind; the file extension picks the kind on load.
class TPicture : public rtl::TPersistent {
public:
    TPicture();
    ~TPicture() override;
    std::string ClassName() const override { return "TPicture"; }

    TGraphic* Graphic() const { return fGraphic.get(); }
    void SetGraphic(const TGraphic* graphic); // takes a copy
    // The picture as a bitmap: a graphic of another kind is converted into one (pixels kept).
    TBitmap* Bitmap();
    int Width() const { return fGraphic ? fGraphic->Width() : 0; }
    int Height() const { return fGraphic ? fGraphic->Height() : 0; }
    void Clear() { fGraphic.reset(); Changed(); }

    // Case-insensitive extension lookup; an unknown one raises EInvalidGraphic.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void Assign(const TPersistent* source) override;

    TNotifyEvent OnChange;

    // The registry of picture kinds: extension without dot, description, factory. Bitmaps are
    // registered from the start; the image library adds the others (JPEG, PNG).
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   TGraphicFactory factory, const std::string& className);
    static void UnregisterFileFormat(const std::string& extension);
    // A factory for the extension, empty when none is registered.
    static TGraphicFactory FileFormatFor(const std::string& extension);

private:
    void Changed() { OnChange(this); }
    std::unique_ptr<TGraphic> fGraphic;
};

// Open-dialog filter of the registered kinds: "All (*.bmp;*.jpg)|*.bmp;*.jpg|Bitmaps (*.bmp)|*.bmp"...
// A class name limits it to that kind's extensions; empty means every kind.
std::string GraphicFilter(const std::string& className = "");
std::string GraphicExtension(const std::string& className);

} // namespace vcl
