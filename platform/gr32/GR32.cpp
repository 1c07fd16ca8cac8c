/*
 * Implements TBitmap32 on a pf32bit class-library bitmap whose rows serve directly as TColor32
 * rows, together with the copies to and from 24-bit class-library bitmaps and imaging-pack
 * bitmaps. Each method here that writes pixels ends in Changed, which runs ChangeHook (set by a
 * showing control) before OnChange; AssignTo and ColoursTo write only into their destination and
 * call no Changed. Conversions between b, g, r rows and TColor32 all pass through the three row
 * helpers above the class. Copies that resize use SetSizeForOverwrite, because every pixel is
 * written right after.
 */
#include "GR32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/pictor/IEBitmap.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Graphics.h"

namespace gr32 {

namespace {

// Row converters with unaliased pointers, so the compiler may keep them in vector registers.
void RowFromBGR(const uint8_t* __restrict s, const uint8_t* __restrict alpha, TColor32* __restrict d, int w) {
    // A null alpha row gives every pixel alpha 255 through the default argument; otherwise each
    // pixel takes its own alpha byte.
    if (alpha)
        for (int x = 0; x < w; ++x) d[x] = Color32FromBGR(s + 3 * x, alpha[x]);
    else
        for (int x = 0; x < w; ++x) d[x] = Color32FromBGR(s + 3 * x);
}

void RowToBGR(const TColor32* __restrict s, uint8_t* __restrict d, int w) {
    for (int x = 0; x < w; ++x) Color32ToBGR(s[x], d + 3 * x);
}

void RowAlpha(const TColor32* __restrict s, uint8_t* __restrict a, int w) {
    for (int x = 0; x < w; ++x) a[x] = AlphaComponent(s[x]);
}

} // namespace

TColor32 Color32(TColor c) {
    const TColor rgb = rtl::ColorToRGB(c);
    return Color32(rtl::GetRValue(rgb), rtl::GetGValue(rgb), rtl::GetBValue(rgb));
}

TBitmap32::TBitmap32() { fPixels.SetPixelFormat(rtl::TPixelFormat::pf32bit); }

TBitmap32::TBitmap32(int width, int height) : TBitmap32() { SetSize(width, height); }

TBitmap32::~TBitmap32() = default;

void TBitmap32::SetSize(int width, int height) {
    // An unchanged size returns before Changed, so setting the same size fires no event and keeps
    // every pixel.
    if (width == Width() && height == Height()) return;
    fPixels.SetSize(width, height); // allocates before it lets go of the old block
    Changed();
}

// ScanLine(0) is the start of the whole block only because the rows are contiguous and top-down;
// an empty bitmap has no row 0, so null is returned instead.
TColor32* TBitmap32::Bits() { return Empty() ? nullptr : ScanLine(0); }
const TColor32* TBitmap32::Bits() const { return Empty() ? nullptr : ScanLine(0); }

TColor32 TBitmap32::PixelS(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    return Pixel(x, y);
}

void TBitmap32::SetPixelS(int x, int y, TColor32 c) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    SetPixel(x, y, c);
    // Unlike SetPixel, each checked write fires Changed, so a loop of SetPixelS calls notifies
    // once per pixel.
    Changed();
}

void TBitmap32::Clear(TColor32 c) { FillRect(0, 0, Width(), Height(), c); }

void TBitmap32::FillRect(int x1, int y1, int x2, int y2, TColor32 c) {
    // Clipping to the bitmap, e.g. FillRect(-5, 2, 10, 4) on an 8x8 bitmap fills x 0..7 and y
    // 2..3, 16 pixels; a rectangle clipped to nothing returns without Changed.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Width());
    y2 = std::min(y2, Height());
    if (x1 >= x2 || y1 >= y2) return;
    for (int y = y1; y < y2; ++y) std::fill(ScanLine(y) + x1, ScanLine(y) + x2, c);
    Changed();
}

// The same stepping as the class-library canvas's LineTo (so a line here and one drawn on the
// canvas cover the same pixels), in 64 bits so far-off end points cannot overflow.
void TBitmap32::Line(int x1, int y1, int x2, int y2, TColor32 c, bool includeLast) {
    // Error-term stepping: for (0,0) to (3,1), dx = 3, dy = -1 and err starts at 2; the loop plots
    // (0,0), (1,0) and (2,1), then stops on reaching (3,1), which is plotted only with
    // includeLast.
    int64_t x = x1, y = y1;
    const int64_t dx = std::llabs(int64_t(x2) - x1), dy = -std::llabs(int64_t(y2) - y1);
    const int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    const int64_t w = Width(), h = Height();
    // Each point is clipped on its own, so the stepping walks its full course even off the bitmap
    // and keeps the same pixels as an unclipped line.
    const auto plot = [&](int64_t px, int64_t py) {
        if (px >= 0 && py >= 0 && px < w && py < h) ScanLine(static_cast<int>(py))[px] = c;
    };
    while (x != x2 || y != y2) {
        plot(x, y);
        const int64_t e2 = 2 * err;
        if (e2 >= dy) { err += dy; x += sx; }
        if (e2 <= dx) { err += dx; y += sy; }
    }
    if (includeLast) plot(x2, y2);
    // Changed fires even when every point fell outside the bitmap.
    Changed();
}

void TBitmap32::Draw(int x, int y, const TBitmap32& source) {
    // Drawing a bitmap onto itself is skipped; memcpy may not copy between overlapping rows.
    if (&source == this) return;
    // The source range is cut to what lands inside: with x = -3, source width 10 and width 5 here,
    // sx0 = 3 and sx1 = min(10, 5 + 3) = 8, so source columns 3..7 go to columns 0..4.
    const int64_t sx0 = std::max<int64_t>(0, -int64_t(x)), sy0 = std::max<int64_t>(0, -int64_t(y));
    const int64_t sx1 = std::min<int64_t>(source.Width(), int64_t(Width()) - x);
    const int64_t sy1 = std::min<int64_t>(source.Height(), int64_t(Height()) - y);
    if (sx0 >= sx1 || sy0 >= sy1) return;
    for (int64_t sy = sy0; sy < sy1; ++sy)
        std::memcpy(ScanLine(static_cast<int>(sy + y)) + (sx0 + x), source.ScanLine(static_cast<int>(sy)) + sx0,
                    static_cast<size_t>(sx1 - sx0) * sizeof(TColor32));
    Changed();
}

vcl::TCanvas* TBitmap32::Canvas() {
    vcl::TCanvas* canvas = fPixels.Canvas();
    // The handler is set once, so every drawing call on the canvas marks this bitmap changed
    // through its OnChange.
    if (!fCanvasHooked) {
        canvas->OnChange = [this](TObject*) { Changed(); };
        fCanvasHooked = true;
    }
    return canvas;
}

void TBitmap32::Assign(const TBitmap32& source) {
    if (&source == this) return;
    fPixels.SetSizeForOverwrite(source.Width(), source.Height());
    // An empty source has no Bits to copy from, so only the size is taken; Changed still fires.
    if (!source.Empty())
        std::memcpy(Bits(), source.Bits(), static_cast<size_t>(Width()) * static_cast<size_t>(Height()) * 4);
    Changed();
}

void TBitmap32::Assign(const rtl::TBitmap& source) {
    // A 32-bit source row is copied byte for byte, its fourth byte becoming alpha; any other
    // format is read as 3-byte b, g, r rows made opaque.
    const bool has32 = source.PixelFormat() == rtl::TPixelFormat::pf32bit;
    fPixels.SetSizeForOverwrite(source.Width(), source.Height());
    for (int y = 0; y < Height(); ++y) {
        const uint8_t* s = source.ScanLine(y);
        TColor32* d = ScanLine(y);
        if (has32) std::memcpy(d, s, static_cast<size_t>(Width()) * 4);
        else RowFromBGR(s, nullptr, d, Width());
    }
    Changed();
}

void TBitmap32::AssignTo(rtl::TBitmap& dest) const {
    const auto fill = [this](rtl::TBitmap& to) {
        for (int y = 0; y < Height(); ++y) RowToBGR(ScanLine(y), to.ScanLine(y), Width());
    };
    // A pf24bit destination of the same size is written in place, keeping its own block.
    if (dest.PixelFormat() == rtl::TPixelFormat::pf24bit && dest.Width() == Width() && dest.Height() == Height()) {
        fill(dest);
    } else {
        // Built aside, so a failed allocation leaves dest as it was.
        rtl::TBitmap fresh(Width(), Height(), rtl::TPixelFormat::pf24bit);
        fill(fresh);
        dest.Assign(&fresh);
    }
}

void TBitmap32::Assign(const pictor::TIEBitmap& source) {
    using namespace pictor;
    fPixels.SetSizeForOverwrite(source.Width(), source.Height());
    // AlphaChannel() only creates a channel when there is none, which is checked first.
    const TIEBitmap* alpha =
        source.HasAlphaChannel() ? const_cast<TIEBitmap&>(source).AlphaChannel() : nullptr;
    const int w = Width();
    for (int y = 0; y < Height(); ++y) {
        TColor32* d = ScanLine(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        // ie24RGB rows convert directly; any other pixel format goes pixel by pixel through
        // GetPixels.
        if (source.PixelFormat() == ie24RGB) {
            RowFromBGR(source.ScanLine(y), a, d, w);
        } else {
            for (int x = 0; x < w; ++x) {
                const TRGB p = source.GetPixels(x, y);
                d[x] = Color32(p.r, p.g, p.b, a ? a[x] : 0xFF);
            }
        }
    }
    Changed();
}

void TBitmap32::AssignColours(const pictor::TIEBitmap& source) {
    // The format check comes before the resize, so a wrong source throws with this bitmap
    // unchanged.
    if (source.PixelFormat() != pictor::ie24RGB) throw pictor::EIEException("AssignColours needs a 24-bit bitmap");
    fPixels.SetSizeForOverwrite(source.Width(), source.Height());
    for (int y = 0; y < Height(); ++y) RowFromBGR(source.ScanLine(y), nullptr, ScanLine(y), Width());
    Changed();
}

void TBitmap32::ColoursTo(pictor::TIEBitmap& dest) const {
    // The check throws before any row is written; dest keeps its block and its alpha channel.
    if (dest.PixelFormat() != pictor::ie24RGB || dest.Width() != Width() || dest.Height() != Height())
        throw pictor::EIEException("ColoursTo needs a 24-bit bitmap of the same size");
    for (int y = 0; y < Height(); ++y) RowToBGR(ScanLine(y), dest.ScanLine(y), Width());
}

void TBitmap32::AssignTo(pictor::TIEBitmap& dest) const {
    using namespace pictor;
    const int w = Width(), h = Height();
    const bool reshape = dest.Width() != w || dest.Height() != h || dest.PixelFormat() != ie24RGB;
    // A wrapped bitmap cannot be reallocated, so this throws before anything has changed.
    if (reshape && dest.IsEncapsulated())
        throw EIEException("Cannot change the size or format of a bitmap wrapped around a TBitmap");
    bool opaque = true;
    for (int y = 0; y < h && opaque; ++y) {
        const TColor32* s = ScanLine(y);
        for (int x = 0; x < w; ++x)
            if (s[x] < 0xFF000000u) { opaque = false; break; }
    }
    // Every block is allocated before dest changes, so a failed allocation leaves it as it was.
    std::unique_ptr<TIEBitmap> alpha;
    if (!opaque) alpha = std::make_unique<TIEBitmap>(w, h, ie8g);
    if (reshape) dest.Allocate(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        RowToBGR(ScanLine(y), dest.ScanLine(y), w);
        if (alpha) RowAlpha(ScanLine(y), alpha->ScanLine(y), w);
    }
    if (alpha) {
        alpha->Full = false;
        dest.ReplaceAlphaChannel(std::move(alpha));
    } else {
        // A fully opaque image drops any alpha channel dest already had, rather than leaving an
        // old one in place.
        dest.RemoveAlphaChannel();
    }
}

void TBitmap32::Changed() {
    // The showing control's hook runs before the public OnChange event.
    if (ChangeHook) ChangeHook();
    OnChange(this);
}

} // namespace gr32
