// The 32-bit bitmap library: TColor32 pixels and TBitmap32, a contiguous top-down block of them
// with its own fills, lines and copies, a class-library canvas, and copies to and from the
// class library's TBitmap and the imaging pack's TIEBitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/rtl/Graphics.h"
#include "platform/rtl/Types.h"

namespace vcl { class TCanvas; }
namespace pictor { class TIEBitmap; }

namespace gr32 {

using rtl::TColor;
using rtl::TNotifyEvent;
using rtl::TObject;
using rtl::TPoint;
using rtl::TRect;

// 0xAARRGGBB: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7. In memory (little-endian)
// a pixel is the bytes b, g, r, a, so a row of TColor32 is a 32-bit class-library row.
using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) {
    return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
constexpr TColor32 Gray32(uint8_t intensity, uint8_t a = 0xFF) { return Color32(intensity, intensity, intensity, a); }
constexpr uint8_t AlphaComponent(TColor32 c) { return static_cast<uint8_t>(c >> 24); }
constexpr uint8_t RedComponent(TColor32 c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t GreenComponent(TColor32 c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t BlueComponent(TColor32 c) { return static_cast<uint8_t>(c); }
constexpr TColor32 SetAlpha(TColor32 c, uint8_t a) { return (c & 0x00FFFFFFu) | (TColor32(a) << 24); }

// The three conversions, each in one place:
// TColor (0x00BBGGRR; system colours resolved to their fixed values) -> opaque TColor32.
TColor32 Color32(TColor c);
// TColor32 -> TColor; alpha is dropped.
constexpr TColor WinColor(TColor32 c) {
    return static_cast<TColor>(RedComponent(c) | (TColor(GreenComponent(c)) << 8) | (TColor(BlueComponent(c)) << 16));
}
// A pixel of a b, g, r row (TBitmap pf24bit, TIEBitmap ie24RGB, TRGB) <-> TColor32.
constexpr TColor32 Color32FromBGR(const uint8_t* bgr, uint8_t a = 0xFF) { return Color32(bgr[2], bgr[1], bgr[0], a); }
inline void Color32ToBGR(TColor32 c, uint8_t* bgr) {
    bgr[0] = BlueComponent(c);
    bgr[1] = GreenComponent(c);
    bgr[2] = RedComponent(c);
}

constexpr TColor32 clBlack32 = 0xFF000000u, clWhite32 = 0xFFFFFFFFu, clGray32 = 0xFF7F7F7Fu,
                   clRed32 = 0xFFFF0000u, clLime32 = 0xFF00FF00u, clBlue32 = 0xFF0000FFu,
                   clTransparent32 = 0x00000000u;

// Width x height pixels, row after row with no padding (Bits), top row first. Sizes are
// checked and multiplied in 64 bits; an allocation that fails raises EOutOfMemory and leaves the
// bitmap as it was. Fills and lines write whole TColor32 values (alpha included) and are
// clipped to the bitmap; the canvas draws through the class library (its pens and brushes
// leave alpha alone). Writing through Bits or ScanLine is the caller's: call Changed after.
class TBitmap32 : public TObject {
public:
    TBitmap32();
    TBitmap32(int width, int height);
    ~TBitmap32() override;
    TBitmap32(const TBitmap32&) = delete;
    TBitmap32& operator=(const TBitmap32&) = delete;

    int Width() const { return fPixels.Width(); }
    int Height() const { return fPixels.Height(); }
    bool Empty() const { return Width() == 0 || Height() == 0; }
    // Pixels of the area both sizes share are kept, new ones are 0; Changed when the size changed.
    void SetSize(int width, int height);
    // A new size whose pixels the caller then writes whole (no pixel kept or cleared first);
    // the caller calls Changed after.
    void SetSizeForOverwrite(int width, int height) { fPixels.SetSizeForOverwrite(width, height); }
    void SetWidth(int width) { SetSize(width, Height()); }
    void SetHeight(int height) { SetSize(Width(), height); }
    TRect BoundsRect() const { return rtl::Rect(0, 0, Width(), Height()); }
    TRect ClipRect() const { return BoundsRect(); }

    // The pixel block (null when empty) and its rows; a row outside raises ERangeError.
    TColor32* Bits();
    const TColor32* Bits() const;
    TColor32* ScanLine(int y) { return reinterpret_cast<TColor32*>(fPixels.ScanLine(y)); }
    const TColor32* ScanLine(int y) const { return reinterpret_cast<const TColor32*>(fPixels.ScanLine(y)); }
    // Unchecked access (the caller keeps inside) and the checked forms: 0 read outside, writes ignored.
    TColor32* PixelPtr(int x, int y) { return ScanLine(y) + x; }
    TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
    void SetPixel(int x, int y, TColor32 c) { ScanLine(y)[x] = c; }
    TColor32 PixelS(int x, int y) const;
    void SetPixelS(int x, int y, TColor32 c);

    void Clear(TColor32 c);
    // Right and bottom exclusive.
    void FillRect(int x1, int y1, int x2, int y2, TColor32 c);
    void FillRect(const TRect& r, TColor32 c) { FillRect(r.Left, r.Top, r.Right, r.Bottom, c); }
    // The class library's line: the end pixel is left out unless includeLast.
    void Line(int x1, int y1, int x2, int y2, TColor32 c, bool includeLast = false);
    // The source's pixels 1:1 with their top-left at (x, y), clipped; alpha copied as it is.
    void Draw(int x, int y, const TBitmap32& source);

    // Drawing with the class-library canvas (on these very pixels); its drawing calls mark the bitmap changed.
    vcl::TCanvas* Canvas();
    // The pixels as a pf32bit class-library bitmap (for a canvas to Draw from).
    const rtl::TBitmap& AsTBitmap() const { return fPixels; }

    // Size and pixels of another bitmap.
    void Assign(const TBitmap32& source);
    // From a class-library bitmap: 24-bit pixels arrive opaque (alpha 255); a 32-bit one's fourth byte is its alpha.
    void Assign(const rtl::TBitmap& source);
    // Into a class-library bitmap: pf24bit, alpha dropped.
    void AssignTo(rtl::TBitmap& dest) const;
    // From any pixel format of the imaging pack (read as b, g, r); alpha from its alpha channel, else 255.
    void Assign(const pictor::TIEBitmap& source);
    // Into an ie24RGB bitmap; it keeps an alpha channel only when some pixel is not opaque.
    void AssignTo(pictor::TIEBitmap& dest) const;
    // The colours of an ie24RGB bitmap, opaque (its alpha channel is not read): the same pixels
    // as its 24-bit class-library copy assigned, without that copy.
    void AssignColours(const pictor::TIEBitmap& source);
    // The colours into an ie24RGB bitmap of this size, in place: it keeps its block and alpha
    // channel (as a 24-bit copy given to its AssignImage, without that copy).
    void ColoursTo(pictor::TIEBitmap& dest) const;

    // Fires OnChange (and the owning control's hook).
    void Changed();
    TNotifyEvent OnChange;
    // For the control that shows this bitmap; callers use OnChange.
    std::function<void()> ChangeHook;

private:
    rtl::TBitmap fPixels; // pf32bit: its rows are exactly the TColor32 rows, contiguous
    bool fCanvasHooked = false;
};

} // namespace gr32
