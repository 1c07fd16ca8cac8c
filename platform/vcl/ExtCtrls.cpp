/*
 * Paints the panel, bevel and image controls, keeps a radio group's selection valid, and drives
 * timers. TBevel draws onto a key-colour background and then turns every undrawn pixel
 * transparent, so only its lines show. Picture changes reach TImage through the picture's OnChange
 * hook, which can resize the image before it repaints. Each TTimer adds itself to
 * Application->fTimers when built and removes itself when destroyed; the message loop polls
 * CheckDue, which fires OnTimer and starts the next interval.
 */
#include "ExtCtrls.h"

#include <algorithm>

namespace vcl {

namespace {

// A 3-D edge: light on the top and left, dark on the bottom and right (or the other way).
void Frame3D(TCanvas& c, TRect r, TColor topLeft, TColor bottomRight) {
    // Sets the whole pen state so earlier settings on the canvas do not change the edge.
    c.Pen.Style = psSolid;
    c.Pen.Mode = pmCopy;
    c.Pen.Width = 1;
    c.Pen.Color = topLeft;
    // The first colour covers the left and top edges; the pen then changes and continues along the
    // right and bottom.
    c.MoveTo(r.Left, r.Bottom - 1);
    c.LineTo(r.Left, r.Top);
    c.LineTo(r.Right - 1, r.Top);
    c.Pen.Color = bottomRight;
    c.LineTo(r.Right - 1, r.Bottom - 1);
    c.LineTo(r.Left - 1, r.Bottom - 1);
}

} // namespace

// ---- TPanel ----

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) { SetBounds(0, 0, 185, 41); }

void TPanel::Paint() {
    TCanvas& c = *Canvas();
    c.Brush.Color = Color();
    c.Brush.Style = bsSolid;
    // The background is filled first, so the bevel and caption are drawn on top of it.
    c.FillRect(ClientRect());
    TRect r = ClientRect();
    const TColor light = rtl::clBtnHighlight, dark = rtl::clBtnShadow;
    if (BevelOuter == bvRaised) Frame3D(c, r, light, dark);
    else if (BevelOuter == bvLowered) Frame3D(c, r, dark, light);
    if (ShowCaption && !Caption().empty()) {
        c.Font = Font;
        // A clear brush stops the text from painting a box over the background or bevel.
        c.Brush.Style = bsClear;
        const int w = c.TextWidth(Caption()), h = c.TextHeight(Caption());
        // Example: client width 185 and text width 45, centred, gives x = 70. The caption is
        // always centred vertically.
        const int x = Alignment == taLeft ? 2 : Alignment == taRight ? r.Right - w - 2 : (r.Width() - w) / 2;
        c.TextOut(x, (r.Height() - h) / 2, Caption());
    }
}

// ---- TBevel ----

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 50, 50); }

void TBevel::Paint() {
    TCanvas& c = *Canvas();
    const TColor a = Style == bsLowered ? rtl::clBtnShadow : rtl::clBtnHighlight;
    const TColor b = Style == bsLowered ? rtl::clBtnHighlight : rtl::clBtnShadow;
    const TRect r = ClientRect();
    // The lines are drawn over a key colour that is neither of theirs; afterwards every pixel
    // still in the key turns clear and every drawn one opaque.
    TBitmap& s = *c.Target();
    // Both colours are reduced to 24-bit RGB so they compare with pixels read back from the
    // bitmap.
    const uint32_t ra = static_cast<uint32_t>(rtl::ColorToRGB(a)) & 0xFFFFFF;
    const uint32_t rb = static_cast<uint32_t>(rtl::ColorToRGB(b)) & 0xFFFFFF;
    uint32_t key = 0;
    while (key == ra || key == rb) ++key;
    // The whole target bitmap is filled, not only the client rectangle.
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) SetBitmapPixel(s, x, y, static_cast<TColor>(key));
    DrawLines(c, r, a, b);
    for (int y = 0; y < s.Height(); ++y) {
        uint8_t* row = s.ScanLine(y);
        for (int x = 0; x < s.Width(); ++x) {
            uint8_t* p = row + 4 * x;
            const bool drawn = static_cast<uint32_t>(BitmapPixel(s, x, y)) != key;
            // Undrawn pixels become fully transparent with zeroed colour; drawn pixels get alpha
            // 255.
            if (!drawn) p[0] = p[1] = p[2] = 0;
            p[3] = drawn ? 255 : 0;
        }
    }
}

void TBevel::DrawLines(TCanvas& c, const TRect& r, TColor a, TColor b) {
    c.Pen.Mode = pmCopy;
    c.Pen.Style = psSolid;
    switch (Shape) {
    case bsBox: Frame3D(c, r, a, b); break;
    case bsFrame:
        // Two nested single-colour rectangles, the second shifted one pixel down and right, give
        // the etched frame.
        Frame3D(c, Rect(r.Left, r.Top, r.Right - 1, r.Bottom - 1), a, a);
        Frame3D(c, Rect(r.Left + 1, r.Top + 1, r.Right, r.Bottom), b, b);
        break;
    case bsTopLine:
        c.Pen.Color = a; c.MoveTo(0, 0); c.LineTo(r.Right, 0);
        c.Pen.Color = b; c.MoveTo(0, 1); c.LineTo(r.Right, 1);
        break;
    case bsBottomLine:
        c.Pen.Color = a; c.MoveTo(0, r.Bottom - 2); c.LineTo(r.Right, r.Bottom - 2);
        c.Pen.Color = b; c.MoveTo(0, r.Bottom - 1); c.LineTo(r.Right, r.Bottom - 1);
        break;
    case bsLeftLine:
        c.Pen.Color = a; c.MoveTo(0, 0); c.LineTo(0, r.Bottom);
        c.Pen.Color = b; c.MoveTo(1, 0); c.LineTo(1, r.Bottom);
        break;
    case bsRightLine:
        c.Pen.Color = a; c.MoveTo(r.Right - 2, 0); c.LineTo(r.Right - 2, r.Bottom);
        c.Pen.Color = b; c.MoveTo(r.Right - 1, 0); c.LineTo(r.Right - 1, r.Bottom);
        break;
    // A spacer draws nothing, so after Paint the whole surface is transparent.
    case bsSpacer: break;
    }
}

// ---- TImage ----

TImage::TImage(TComponent* owner) : TGraphicControl(owner) {
    SetBounds(0, 0, 105, 105);
    // Every picture change goes through PictureChanged.
    fPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

// Unhooked in the body so that nothing fPicture does while it is destroyed afterwards can reach
// PictureChanged.
TImage::~TImage() { fPicture.OnChange = nullptr; }

void TImage::PictureChanged() {
    // AutoSize ignores an empty picture and keeps Left and Top.
    if (AutoSize && fPicture.Width() > 0 && fPicture.Height() > 0)
        SetBounds(Left(), Top(), fPicture.Width(), fPicture.Height());
    Invalidate();
}

void TImage::Paint() {
    TCanvas& c = *Canvas();
    const TGraphic* g = fPicture.Graphic();
    if (!g || g->Empty()) return;
    const int cw = ClientWidth(), ch = ClientHeight();
    // Proportional alone only shrinks a picture larger than the client area; enlarging needs
    // Stretch.
    if (Stretch || (Proportional && (g->Width() > cw || g->Height() > ch))) {
        TRect r = ClientRect();
        if (Proportional) {
            // The largest size of the picture's shape that fits, by integer arithmetic.
            int w = cw, h = static_cast<int>(static_cast<int64_t>(g->Height()) * cw / g->Width());
            if (h > ch) {
                h = ch;
                w = static_cast<int>(static_cast<int64_t>(g->Width()) * ch / g->Height());
            }
            r = Center ? Bounds((cw - w) / 2, (ch - h) / 2, w, h) : Bounds(0, 0, w, h);
        }
        c.StretchDraw(r, g);
        return;
    }
    // Centring a picture larger than the client gives a negative offset and crops it evenly on
    // both sides.
    const int x = Center ? (cw - g->Width()) / 2 : 0;
    const int y = Center ? (ch - g->Height()) / 2 : 0;
    c.Draw(x, y, g);
}

// ---- TPaintBox ----

TPaintBox::TPaintBox(TComponent* owner) : TGraphicControl(owner) { SetBounds(0, 0, 105, 105); }

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(TComponent* owner) : TCustomControl(owner) {
    SetBounds(0, 0, 185, 105);
    Items.Changed = [this] {
        // Shrinking the list below the selection clears the selection to -1.
        if (fItemIndex >= Items.Count()) fItemIndex = -1;
        PeerChanged(TPeerChange::Items);
    };
}

void TRadioGroup::SetItemIndex(int i) {
    // Reselecting the current index fires no OnClick; -1 is accepted and clears the selection.
    if (i < -1 || i >= Items.Count() || i == fItemIndex) return;
    fItemIndex = i;
    PeerChanged(TPeerChange::State);
    Click();
}

// ---- TTimer ----

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    // The interval starts counting at construction. A timer built while Application is null is
    // never added to the list the loop checks.
    Restart();
    if (Application) Application->fTimers.push_back(this);
}

TTimer::~TTimer() {
    if (Application) {
        auto& v = Application->fTimers;
        // Removal keeps the loop from calling a destroyed timer.
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void TTimer::Restart() { fStart = rtl::GetTickCount(); }

void TTimer::SetEnabled(bool e) {
    if (e == fEnabled) return;
    fEnabled = e;
    // Disabling keeps fStart; enabling again restarts the interval.
    if (e) Restart();
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == fInterval) return;
    fInterval = ms;
    Restart();
}

bool TTimer::CheckDue(uint32_t now) {
    if (!Running() || rtl::TicksBetween(fStart, now) < fInterval) return false;
    // The next interval counts from now and late ticks are not caught up: Interval 1000, start 0,
    // checked at 1500 gives the next due time 2500. fStart is set before OnTimer, so a restart
    // made inside the handler takes effect.
    fStart = now;
    OnTimer(this);
    return true;
}

} // namespace vcl
