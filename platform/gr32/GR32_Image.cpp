/*
 * Implements the two image controls. TCustomImage32 derives a layout (offset and scale per axis
 * inside a viewport) from the scale mode, the alignment and the client size, and both Paint and
 * ControlToBitmap sample through MapBack with that layout, so the pixel a point names is the one
 * drawn there. Bitmap changes arrive through the bitmap's ChangeHook, and setters that alter the
 * layout end in Invalidate. TImgView32 replaces the viewport and the layout: Bars decides which
 * scroll bars take the client's edges, the scroll position replaces the centring offset on an
 * overflowing axis, and the mouse handlers drag the bars that PaintOverlay draws over the image.
 * Every query recomputes the layout from the current sizes.
 */
#include "GR32_Image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/vcl/Graphics.h"

namespace gr32 {

namespace {

// A double on its way to an integer coordinate: non-finite and far-off values are pinned
// to a range every caller can still add and compare in 64 bits.
int64_t ToCoord(double v) {
    constexpr double lim = 1e15;
    // NaN becomes 0 and infinities clamp to plus or minus 1e15, well inside int64, so a sum or
    // difference of two such values cannot overflow.
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -lim, lim));
}

int ToInt(double v) {
    return static_cast<int>(std::clamp<int64_t>(ToCoord(v), std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// Quotients that are whole numbers on paper (scales like 0.3 or 1/3 are not exact in binary)
// must not fall just below them and pick the pixel before.
constexpr double kMapEpsilon = 1e-9;

} // namespace

// ---- TCustomImage32 ----

TCustomImage32::TCustomImage32(vcl::TComponent* owner) : vcl::TCustomControl(owner), fBitmap(new TBitmap32) {
    // Every write to the bitmap that calls Changed now fires OnBitmapChange and repaints this
    // control.
    fBitmap->ChangeHook = [this] { BitmapChanged(); };
    SetBounds(0, 0, 192, 192);
}

// The hook captures this control, so it is cleared before the control's members, the bitmap among
// them, are destroyed.
TCustomImage32::~TCustomImage32() { fBitmap->ChangeHook = nullptr; }

void TCustomImage32::SetBitmap(const TBitmap32* source) {
    // A null source empties the bitmap; SetSize fires Changed only if it was not already 0x0.
    if (source) fBitmap->Assign(*source);
    else fBitmap->SetSize(0, 0);
}

void TCustomImage32::SetScaleMode(TScaleMode m) {
    if (m == fScaleMode) return;
    fScaleMode = m;
    LayoutChanged();
}

void TCustomImage32::SetScale(double s) {
    // !(s > 0) also rejects NaN, since every comparison with NaN is false.
    if (!(s > 0) || !std::isfinite(s) || s == fScale) return;
    fScale = s;
    LayoutChanged();
}

void TCustomImage32::SetBitmapAlign(TBitmapAlign a) {
    if (a == fBitmapAlign) return;
    fBitmapAlign = a;
    LayoutChanged();
}

void TCustomImage32::BitmapChanged() {
    OnBitmapChange(this);
    Invalidate();
}

// A layout change only repaints; no event fires, unlike a bitmap change.
void TCustomImage32::LayoutChanged() { Invalidate(); }

TRect TCustomImage32::GetViewportRect() const { return rtl::Rect(0, 0, ClientWidth(), ClientHeight()); }

int64_t TCustomImage32::MapBack(int64_t c, double offset, double scale) {
    // The control pixel's centre is mapped back and floored: with offset 10 and scale 2, column 13
    // gives (13.5 - 10) / 2 = 1.75 and so bitmap column 1; columns left of the image give negative
    // values.
    return ToCoord(std::floor((static_cast<double>(c) + 0.5 - offset) / scale + kMapEpsilon));
}

void TCustomImage32::ScaleFor(int viewW, int viewH, double& sx, double& sy) const {
    const int w = fBitmap->Width(), h = fBitmap->Height();
    sx = sy = 1.0;
    // An empty bitmap keeps scale 1 in every mode, avoiding a division by zero.
    if (w <= 0 || h <= 0) return;
    switch (fScaleMode) {
    case smNormal: break;
    case smScale: sx = sy = fScale; break;
    case smStretch:
        // A zero-sized viewport keeps scale 1 instead of stretching to nothing.
        if (viewW > 0 && viewH > 0) {
            sx = static_cast<double>(viewW) / w;
            sy = static_cast<double>(viewH) / h;
        }
        break;
    case smOptimal:
        // A 400x200 bitmap in a 200x200 view takes min(0.5, 1.0) = 0.5 on both axes and shows at
        // 200x100; a bitmap that fits stays 1:1.
        if ((w > viewW || h > viewH) && viewW > 0 && viewH > 0)
            sx = sy = std::min(static_cast<double>(viewW) / w, static_cast<double>(viewH) / h);
        break;
    }
}

TCustomImage32::TLayout TCustomImage32::PlaceScaled(double sx, double sy, const TRect& viewport, bool centre) const {
    TLayout l;
    l.ScaleX = sx;
    l.ScaleY = sy;
    l.Viewport = viewport;
    l.OffsetX = viewport.Left;
    l.OffsetY = viewport.Top;
    if (centre) {
        // Floored offset: a 50-pixel bitmap at scale 2 in a 200-pixel view starts at (200 - 100) /
        // 2 = 50; a bitmap larger than the view gets a negative offset.
        l.OffsetX += std::floor((viewport.Width() - fBitmap->Width() * sx) / 2);
        l.OffsetY += std::floor((viewport.Height() - fBitmap->Height() * sy) / 2);
    }
    return l;
}

TCustomImage32::TLayout TCustomImage32::Layout() const {
    const TRect vp = GetViewportRect();
    double sx, sy;
    ScaleFor(vp.Width(), vp.Height(), sx, sy);
    return PlaceScaled(sx, sy, vp, fBitmapAlign == baCenter);
}

TPoint TCustomImage32::ControlToBitmap(const TPoint& p, bool& outside) const {
    const TLayout l = Layout();
    const int64_t bx = MapBack(p.X, l.OffsetX, l.ScaleX), by = MapBack(p.Y, l.OffsetY, l.ScaleY);
    // A point on a scroll bar lies outside the viewport; an empty bitmap has width 0, so every
    // point counts as outside.
    outside = !rtl::PtInRect(l.Viewport, p) || bx < 0 || by < 0 || bx >= fBitmap->Width() || by >= fBitmap->Height();
    // MapBack can reach 1e15, hence the clamp into int range.
    return rtl::Point(static_cast<int>(std::clamp<int64_t>(bx, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())),
                      static_cast<int>(std::clamp<int64_t>(by, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
}

TPoint TCustomImage32::ControlToBitmap(const TPoint& p) const {
    bool outside;
    return ControlToBitmap(p, outside);
}

TPoint TCustomImage32::BitmapToControl(const TPoint& p) const {
    const TLayout l = Layout();
    // The first control pixel whose centre maps back to p or beyond: with offset 10 and scale 2,
    // bitmap column 1 gives ceil(11.5) = 12, and MapBack(12) = 1 while MapBack(11) = 0.
    return rtl::Point(ToInt(std::ceil(l.OffsetX + p.X * l.ScaleX - 0.5 - kMapEpsilon)),
                      ToInt(std::ceil(l.OffsetY + p.Y * l.ScaleY - 0.5 - kMapEpsilon)));
}

TRect TCustomImage32::GetBitmapRect() const {
    const TPoint tl = BitmapToControl(rtl::Point(0, 0));
    // Mapping the width and height gives the first control pixel past the image, so the
    // rectangle's right and bottom are exclusive.
    const TPoint br = BitmapToControl(rtl::Point(fBitmap->Width(), fBitmap->Height()));
    return rtl::Rect(tl.X, tl.Y, br.X, br.Y);
}

// Background first, then every viewport pixel that shows the bitmap, sampled through MapBack
// (a column map and a row map, so a frame costs one lookup per pixel).
void TCustomImage32::Paint() {
    rtl::TBitmap* surface = Canvas()->Target();
    const int cw = surface->Width(), ch = surface->Height();
    if (cw <= 0 || ch <= 0) return;
    uint8_t bg[3];
    // The whole surface is filled with the control's colour as 3-byte b, g, r pixels; whatever the
    // bitmap does not cover keeps it.
    Color32ToBGR(Color32(Color()), bg);
    for (int y = 0; y < ch; ++y) {
        uint8_t* d = surface->ScanLine(y);
        for (int x = 0; x < cw; ++x, d += 3) d[0] = bg[0], d[1] = bg[1], d[2] = bg[2];
    }
    const TLayout l = Layout();
    TRect vp;
    // Only the part of the viewport that lies on the surface is sampled.
    if (!fBitmap->Empty() && rtl::IntersectRect(vp, l.Viewport, rtl::Rect(0, 0, cw, ch))) {
        const int w = fBitmap->Width(), h = fBitmap->Height();
        std::vector<int> cols(static_cast<size_t>(vp.Width()));
        for (int x = vp.Left; x < vp.Right; ++x) {
            const int64_t bx = MapBack(x, l.OffsetX, l.ScaleX);
            // -1 marks a column that falls beside the bitmap, left as background below.
            cols[static_cast<size_t>(x - vp.Left)] = bx >= 0 && bx < w ? static_cast<int>(bx) : -1;
        }
        for (int y = vp.Top; y < vp.Bottom; ++y) {
            const int64_t by = MapBack(y, l.OffsetY, l.ScaleY);
            if (by < 0 || by >= h) continue;
            const TColor32* s = fBitmap->ScanLine(static_cast<int>(by));
            uint8_t* d = surface->ScanLine(y) + static_cast<size_t>(vp.Left) * 3;
            for (size_t i = 0; i < cols.size(); ++i, d += 3)
                if (cols[i] >= 0) Color32ToBGR(s[cols[i]], d);
        }
    }
    // The overlay (scroll bars) goes over the image, and OnPaint runs last, over both.
    PaintOverlay();
    OnPaint(this);
}

// ---- TImgView32 ----

TImgView32::TImgView32(vcl::TComponent* owner) : TCustomImage32(owner) {
    // The view starts scaled and centred; its own Layout centres by Centered, not BitmapAlign.
    SetScaleMode(smScale);
    SetBitmapAlign(baCenter);
}

void TImgView32::SetCentered(bool c) {
    if (c == fCentered) return;
    fCentered = c;
    LayoutChanged();
}

void TImgView32::SetScrollBarSize(int size) {
    size = std::max(0, size);
    if (size == fScrollBarSize) return;
    fScrollBarSize = size;
    LayoutChanged();
}

void TImgView32::SetScrollBarVisibility(TScrollBarVisibility v) {
    if (v == fScrollBarVisibility) return;
    fScrollBarVisibility = v;
    LayoutChanged();
}

// A bar is needed on an axis the scaled image overflows; a vertical bar narrows the view and
// may make a horizontal one needed too, hence the second pass.
TImgView32::TBars TImgView32::Bars() const {
    TBars b;
    const int cw = ClientWidth(), ch = ClientHeight();
    double sx, sy;
    // The scale comes from the full client, so showing bars never changes the zoom, only the view.
    ScaleFor(cw, ch, sx, sy);
    b.ScaledW = Bitmap()->Width() * sx;
    b.ScaledH = Bitmap()->Height() * sy;
    b.ViewW = cw;
    b.ViewH = ch;
    if (fScrollBarVisibility == svAlways) {
        b.H = b.V = true;
    } else if (fScrollBarVisibility == svAuto) {
        // With a 200x200 client, bar size 16 and a 190x210 image: the first pass needs only a
        // vertical bar, narrowing the view to 184; the second then needs a horizontal bar too,
        // leaving 184x184.
        for (int pass = 0; pass < 2; ++pass) {
            b.H = b.ScaledW > b.ViewW;
            b.V = b.ScaledH > b.ViewH;
            b.ViewW = std::max(0, cw - (b.V ? fScrollBarSize : 0));
            b.ViewH = std::max(0, ch - (b.H ? fScrollBarSize : 0));
        }
    }
    // Recomputed for every visibility: svHidden leaves the full client, svAlways subtracts both
    // bars.
    b.ViewW = std::max(0, cw - (b.V ? fScrollBarSize : 0));
    b.ViewH = std::max(0, ch - (b.H ? fScrollBarSize : 0));
    return b;
}

// The rounded-up scaled size less the view: a scaled width of 190.4 in a 184-pixel view allows
// ceil(190.4) - 184 = 7.
int TImgView32::MaxScrollX(const TBars& b) const { return std::max(0, ToInt(std::ceil(b.ScaledW)) - b.ViewW); }
int TImgView32::MaxScrollY(const TBars& b) const { return std::max(0, ToInt(std::ceil(b.ScaledH)) - b.ViewH); }

// The stored position is clamped on every read, because the bitmap, scale or client size may have
// shrunk since it was set.
int TImgView32::ScrollX() const { return std::clamp(fScrollX, 0, MaxScrollX(Bars())); }
int TImgView32::ScrollY() const { return std::clamp(fScrollY, 0, MaxScrollY(Bars())); }

void TImgView32::SetScroll(int x, int y) {
    const TBars b = Bars();
    x = std::clamp(x, 0, MaxScrollX(b));
    y = std::clamp(y, 0, MaxScrollY(b));
    // Compared with the clamped current position, so a request that changes nothing does not
    // repaint.
    if (x == ScrollX() && y == ScrollY()) return;
    fScrollX = x;
    fScrollY = y;
    LayoutChanged();
}

TRect TImgView32::GetViewportRect() const {
    const TBars b = Bars();
    return rtl::Rect(0, 0, b.ViewW, b.ViewH);
}

TCustomImage32::TLayout TImgView32::Layout() const {
    const TBars b = Bars();
    double sx, sy;
    ScaleFor(ClientWidth(), ClientHeight(), sx, sy);
    TLayout l = PlaceScaled(sx, sy, rtl::Rect(0, 0, b.ViewW, b.ViewH), fCentered);
    // An axis the image overflows scrolls instead of centring.
    if (b.ScaledW > b.ViewW) l.OffsetX = -static_cast<double>(ScrollX());
    if (b.ScaledH > b.ViewH) l.OffsetY = -static_cast<double>(ScrollY());
    return l;
}

bool TImgView32::MouseWheel(vcl::TShiftState shift, int wheelDelta, const TPoint& mousePos) {
    // A handler in the base class takes precedence; otherwise the wheel always scrolls and the
    // event counts as handled.
    if (TCustomImage32::MouseWheel(shift, wheelDelta, mousePos)) return true;
    // One notch (120) scrolls a tenth of the view, at least one pixel.
    const TBars b = Bars();
    const int along = (shift & vcl::ssShift) ? b.ViewW : b.ViewH;
    // With a 184-pixel view the step is 18 per notch: a delta of 120 or of 60 scrolls 18 towards
    // the top, and -240 scrolls 36 down.
    const int step = std::max(1, along / 10) * (wheelDelta / 120 != 0 ? wheelDelta / 120 : (wheelDelta > 0 ? 1 : -1));
    if (shift & vcl::ssShift) Scroll(-step, 0);
    else Scroll(0, -step);
    return true;
}

void TImgView32::Thumb(int track, double scaled, int pos, int& start, int& len) {
    // An image that does not overflow, or an empty track, gets a thumb filling the track.
    if (scaled <= track || track <= 0) {
        start = 0;
        len = track;
        return;
    }
    // The thumb takes the visible share of the track, at least 8 pixels: track 184 and scaled 368
    // give 92.
    len = std::min(track, std::max(8, ToInt(track * (track / scaled))));
    const double range = std::ceil(scaled) - track;
    // The same range as MaxScroll: with track 184, scaled 368 and thumb 92, position 92 of 184
    // puts the thumb at (184 - 92) * 0.5 = 46.
    start = range > 0 && track > len ? ToInt((track - len) * (pos / range)) : 0;
}

void TImgView32::DragBar(int x, int y) {
    const TBars b = Bars();
    const bool across = fBarDrag == TBarDrag::Horizontal;
    const int track = across ? b.ViewW : b.ViewH;
    const double scaled = across ? b.ScaledW : b.ScaledH;
    const int range = across ? MaxScrollX(b) : MaxScrollY(b);
    int start, len;
    Thumb(track, scaled, 0, start, len);
    // A thumb as long as the track has nowhere to move, so there is nothing to drag.
    if (track <= len) return;
    // The inverse of Thumb: the pointer holds the thumb's middle.
    const double at = static_cast<double>((across ? x : y) - len / 2) / (track - len);
    const int pos = ToInt(std::nearbyint(std::clamp(at, 0.0, 1.0) * range));
    if (across) SetScroll(pos, ScrollY());
    else SetScroll(ScrollX(), pos);
}

void TImgView32::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (button == vcl::mbLeft) {
        const TBars b = Bars();
        fBarDrag = TBarDrag::None;
        // Each strip ends where the other bar's strip begins, so a press in the corner square
        // between them starts no drag.
        if (b.H && y >= b.ViewH && x < b.ViewW) fBarDrag = TBarDrag::Horizontal;
        else if (b.V && x >= b.ViewW && y < b.ViewH) fBarDrag = TBarDrag::Vertical;
        // The press itself moves the thumb under the pointer before any move arrives.
        if (fBarDrag != TBarDrag::None) DragBar(x, y);
    }
    TCustomImage32::MouseDown(button, shift, x, y);
}

void TImgView32::MouseMove(vcl::TShiftState shift, int x, int y) {
    // The drag follows the pointer anywhere, even off the bar, until the left button is released.
    if (fBarDrag != TBarDrag::None) DragBar(x, y);
    TCustomImage32::MouseMove(shift, x, y);
}

void TImgView32::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (button == vcl::mbLeft) fBarDrag = TBarDrag::None;
    TCustomImage32::MouseUp(button, shift, x, y);
}

// Plain bars: a track in button face with a darker thumb whose place and length follow the
// scroll position and the visible share of the image.
void TImgView32::PaintOverlay() {
    const TBars b = Bars();
    if (!b.H && !b.V) return;
    vcl::TCanvas* c = Canvas();
    const int cw = ClientWidth(), ch = ClientHeight();
    c->Brush.Style = vcl::bsSolid;
    if (b.H) {
        c->Brush.Color = rtl::clBtnFace;
        c->FillRect(rtl::Rect(0, b.ViewH, b.ViewW, ch));
        int s, len;
        Thumb(b.ViewW, b.ScaledW, ScrollX(), s, len);
        c->Brush.Color = rtl::clGray;
        // The thumb is inset by 2 pixels from the long edges of the bar strip.
        c->FillRect(rtl::Rect(s, b.ViewH + 2, s + len, ch - 2));
    }
    if (b.V) {
        c->Brush.Color = rtl::clBtnFace;
        c->FillRect(rtl::Rect(b.ViewW, 0, cw, b.ViewH));
        int s, len;
        Thumb(b.ViewH, b.ScaledH, ScrollY(), s, len);
        c->Brush.Color = rtl::clGray;
        c->FillRect(rtl::Rect(b.ViewW + 2, s, cw - 2, s + len));
    }
    if (b.H && b.V) {
        c->Brush.Color = rtl::clBtnFace;
        c->FillRect(rtl::Rect(b.ViewW, b.ViewH, cw, ch)); // the grip corner
    }
}

} // namespace gr32
