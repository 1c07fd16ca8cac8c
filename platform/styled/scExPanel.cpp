/*
 * A panel with a caption bar that can roll up to that bar alone, shrinking its height for
 * rkRollVertical or else its width to fCaptionHeight, and restoring the saved side when opened.
 * SetRollUpState asks OnCanResize through AskCanResize, then sets bounds with fRolling set so
 * SetBounds, which pins a rolled side for every caller, does not ask again. The rectangle methods
 * give hit testing and painting one geometry: MouseDown records the part pressed, MouseMove drags
 * the size grip, MouseUp acts only on release over the same part. AlignRect keeps children below
 * the bar.
 */
#include "scExPanel.h"

#include <algorithm>

#include "platform/vcl/Graphics.h"

namespace styled {

namespace {
// Thickness of the size grip strip along the free edge.
constexpr int kGripWidth = 4;
}

TscExPanel::TscExPanel(vcl::TComponent* owner) : vcl::TCustomControl(owner) { SetBounds(0, 0, 185, 41); }

TscExPanel::~TscExPanel() = default;

void TscExPanel::SetCaptionHeight(int h) {
    h = std::max(0, h);
    if (h == fCaptionHeight) return;
    fCaptionHeight = h;
    // Setting the current bounds again lets PinRolled snap the rolled side to the new height; this
    // may ask OnCanResize.
    if (fRolled) SetBounds(Left(), Top(), Width(), Height()); // the rolled side follows the bar
    Realign();
    Invalidate();
}

void TscExPanel::SetRollKind(TscExPanelRollKind k) {
    if (k == fRollKind) return;
    // A rolled panel is opened under its old kind first, so fRestoredSize returns to the side it
    // came from, then rolled along the new side; if the re-roll is refused the panel stays open
    // under the new kind.
    const bool rolled = fRolled;
    if (rolled) SetRollUpState(false);
    if (fRolled) return; // the unroll was refused: keep the kind the panel is rolled by
    fRollKind = k;
    if (rolled) SetRollUpState(true);
}

void TscExPanel::SetShowRollButton(bool s) {
    if (s == fShowRollButton) return;
    // Button rectangles derive from these flags, so hit testing follows at once and only a repaint
    // is needed.
    fShowRollButton = s;
    Invalidate();
}

void TscExPanel::SetShowCloseButton(bool s) {
    if (s == fShowCloseButton) return;
    fShowCloseButton = s;
    Invalidate();
}

// Forces the rolled side to the caption height; the other side stays as asked.
void TscExPanel::PinRolled(int& width, int& height) const {
    if (!fRolled) return;
    if (fRollKind == rkRollVertical) height = fCaptionHeight;
    else width = fCaptionHeight;
}

bool TscExPanel::AskCanResize(int& width, int& height) {
    // A nested SetBounds from the handler goes through unasked; the flag is cleared on normal and
    // exceptional exit.
    if (fAskingResize) return true; // a handler that sets bounds itself is not asked about them again
    // Allowed unless the handler clears resize; it may also change width and height, clamped at
    // zero afterwards.
    bool resize = true;
    fAskingResize = true;
    try {
        OnCanResize(this, width, height, resize);
    } catch (...) {
        fAskingResize = false;
        throw;
    }
    fAskingResize = false;
    width = std::max(0, width);
    height = std::max(0, height);
    return resize;
}

void TscExPanel::SetBounds(int left, int top, int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    // Pinned before the size test, so a vertically rolled panel with a bar of 20 asked for 200x300
    // is only asked about, and set to, 200x20.
    PinRolled(width, height);
    // Skipped while SetRollUpState sets bounds, since it already asked about that size.
    if ((width != Width() || height != Height()) && !fRolling) {
        if (!AskCanResize(width, height)) {
            // A refused resize keeps the current size; the position still changes.
            width = Width();
            height = Height();
        }
        // Pinned again because the handler may have changed the rolled side.
        PinRolled(width, height);
    }
    vcl::TCustomControl::SetBounds(left, top, width, height);
}

void TscExPanel::SetRollUpState(bool rolled) {
    if (rolled == fRolled) return;
    int w = Width(), h = Height();
    const bool vertical = fRollKind == rkRollVertical;
    // side refers to the copied dimension being rolled: a vertical panel 185x120 with a bar of 24
    // rolls to h 24 and keeps 120; opening brings back fRestoredSize and leaves it unchanged.
    int& side = vertical ? h : w;
    const int restored = rolled ? side : fRestoredSize;
    side = rolled ? fCaptionHeight : fRestoredSize;
    // A refusal returns before any state changes; sizes the handler edited are the ones applied.
    if ((w != Width() || h != Height()) && !AskCanResize(w, h)) return;

    // Set before SetBounds so PinRolled pins when rolling and leaves the side free when opening.
    fRolled = rolled;
    fRestoredSize = restored;
    if (rolled && HideControlsInRollUpState) {
        fHiddenByRoll.clear();
        for (int i = 0; i < ControlCount(); ++i)
            if (Controls(i)->Visible()) fHiddenByRoll.push_back(Controls(i));
        for (vcl::TControl* c : fHiddenByRoll) c->Hide();
    }
    // Keeps SetBounds from asking again; reset if it throws.
    fRolling = true;
    try {
        SetBounds(Left(), Top(), w, h); // the parent re-aligns its other controls here
    } catch (...) {
        fRolling = false;
        throw;
    }
    fRolling = false;
    if (!rolled) {
        // Only controls that are still ours: one freed or moved away while rolled is not touched.
        const std::vector<vcl::TControl*> hidden = std::move(fHiddenByRoll);
        // A moved-from vector is left unspecified, so it is cleared explicitly.
        fHiddenByRoll.clear();
        for (int i = 0; i < ControlCount(); ++i)
            if (std::find(hidden.begin(), hidden.end(), Controls(i)) != hidden.end()) Controls(i)->Show();
    }
    Invalidate();
    // Fires once bounds, children and repaint are all updated.
    OnChangeRollUpState(this);
}

int TscExPanel::ButtonSize() const { return fCaptionHeight; }

TRect TscExPanel::CaptionRect() const {
    // On a strip rolled sideways the whole strip is the bar; otherwise it is the top band, cut to
    // the height.
    if (fRolled && fRollKind == rkRollHorizontal) return rtl::Rect(0, 0, Width(), Height());
    return rtl::Rect(0, 0, Width(), std::min(fCaptionHeight, Height()));
}

// Buttons sit at the right end of the bar; on a strip rolled sideways they stack from its top.
TRect TscExPanel::RollButtonRect() const {
    if (!fShowRollButton) return TRect{};
    const int b = ButtonSize();
    if (fRolled && fRollKind == rkRollHorizontal) return rtl::Rect(0, 0, b, b);
    // Width 185, bar 24: roll button (161,0,185,24), close (137,0,161,24); without the roll
    // button, close takes the right end.
    return rtl::Rect(Width() - b, 0, Width(), b);
}

TRect TscExPanel::CloseButtonRect() const {
    if (!fShowCloseButton) return TRect{};
    const int b = ButtonSize();
    const int before = fShowRollButton ? 1 : 0;
    if (fRolled && fRollKind == rkRollHorizontal) return rtl::Rect(0, before * b, b, (before + 1) * b);
    return rtl::Rect(Width() - (before + 1) * b, 0, Width() - before * b, b);
}

// The edge opposite the one the panel is aligned to; a free panel grows the way it rolls.
TscExPanel::TEdge TscExPanel::FreeEdge() const {
    switch (Align()) {
    case vcl::alLeft: return TEdge::Right;
    case vcl::alRight: return TEdge::Left;
    case vcl::alTop: return TEdge::Bottom;
    case vcl::alBottom: return TEdge::Top;
    // A client-aligned panel has no free edge and so no grip.
    case vcl::alClient: return TEdge::None;
    default: return fRollKind == rkRollVertical ? TEdge::Bottom : TEdge::Right;
    }
}

TRect TscExPanel::SizeGripRect() const {
    if (!fSizeable || fRolled) return TRect{};
    const int w = Width(), h = Height();
    switch (FreeEdge()) {
    case TEdge::Right: return rtl::Rect(w - kGripWidth, 0, w, h);
    case TEdge::Left: return rtl::Rect(0, 0, kGripWidth, h);
    case TEdge::Bottom: return rtl::Rect(0, h - kGripWidth, w, h);
    case TEdge::Top: return rtl::Rect(0, 0, w, kGripWidth);
    default: return TRect{};
    }
}

void TscExPanel::Close() {
    OnClose(this);
    Hide();
}

TRect TscExPanel::AlignRect() const {
    TRect r = vcl::TCustomControl::AlignRect();
    // The bar is cut from the top, never past the bottom, and Bottom is raised to Top so the area
    // never inverts: (0,0,185,41) with a bar of 24 gives (0,24,185,41); height 10 gives the empty
    // (0,10,185,10).
    r.Top = std::min(r.Top + fCaptionHeight, std::max(r.Bottom, r.Top));
    r.Bottom = std::max(r.Bottom, r.Top);
    return r;
}

void TscExPanel::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    if (button == vcl::mbLeft) {
        const TPoint p = rtl::Point(x, y);
        // Tested in this order, so buttons win where the grip strip overlaps them, as on a right
        // free edge.
        if (rtl::PtInRect(RollButtonRect(), p)) fPress = TPress::Roll;
        else if (rtl::PtInRect(CloseButtonRect(), p)) fPress = TPress::Close;
        else if (rtl::PtInRect(SizeGripRect(), p)) {
            fPress = TPress::Grip;
            // Each move is measured from the press, not from the previous move.
            fGripStart = ClientToScreen(p);
            fGripBounds = BoundsRect();
        } else fPress = TPress::Body;
    }
    // Only the left button changes fPress; the base handler runs for every button.
    vcl::TCustomControl::MouseDown(button, shift, x, y);
}

void TscExPanel::MouseMove(vcl::TShiftState shift, int x, int y) {
    vcl::TCustomControl::MouseMove(shift, x, y);
    if (fPress != TPress::Grip) return;
    // Screen coordinates: the panel itself moves when its left or top edge is dragged.
    const TPoint s = ClientToScreen(rtl::Point(x, y));
    const int dx = s.X - fGripStart.X, dy = s.Y - fGripStart.Y;
    TRect b = fGripBounds;
    // The bar stays whole: no side drags below the caption height.
    const int minSide = fCaptionHeight;
    switch (FreeEdge()) {
    // Free edge Left, start Left 100, Right 300, bar 24: dragging 250 right gives Left min(276,
    // 350) = 276.
    case TEdge::Right: b.Right = std::max(b.Left + minSide, b.Right + dx); break;
    case TEdge::Left: b.Left = std::min(b.Right - minSide, b.Left + dx); break;
    case TEdge::Bottom: b.Bottom = std::max(b.Top + minSide, b.Bottom + dy); break;
    case TEdge::Top: b.Top = std::min(b.Bottom - minSide, b.Top + dy); break;
    default: return;
    }
    // SetBounds may still refuse the size through OnCanResize.
    SetBounds(b.Left, b.Top, b.Width(), b.Height());
}

void TscExPanel::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    // Read before the reset; a right-button release neither acts nor ends a left press.
    const TPress press = button == vcl::mbLeft ? fPress : TPress::None;
    if (button == vcl::mbLeft) fPress = TPress::None;
    vcl::TCustomControl::MouseUp(button, shift, x, y);
    const TPoint p = rtl::Point(x, y);
    switch (press) {
    case TPress::Roll:
        // Acts only on release over the part pressed, so moving off first cancels; a grip press
        // needs nothing here.
        if (rtl::PtInRect(RollButtonRect(), p)) SetRollUpState(!fRolled);
        break;
    case TPress::Close:
        if (rtl::PtInRect(CloseButtonRect(), p)) Close();
        break;
    case TPress::Body:
        if (rtl::PtInRect(ClientRect(), p) && Enabled()) Click();
        break;
    default: break;
    }
}

// The face, a bar in the shadow colour with the caption, and plain glyphs on the buttons: a
// chevron pointing the way the panel will roll, and a cross.
void TscExPanel::Paint() {
    vcl::TCanvas* c = Canvas();
    c->Brush.Style = vcl::bsSolid;
    c->Brush.Color = Color();
    c->FillRect(ClientRect());
    c->Brush.Color = rtl::clBtnShadow;
    c->FillRect(CaptionRect());
    c->Pen.Color = rtl::clBtnHighlight;
    if (!(fRolled && fRollKind == rkRollHorizontal) && !Caption().empty()) {
        // The panel's own font; the caption stops short of the buttons.
        c->Font = Font;
        c->Font.Color = rtl::clBtnHighlight;
        c->Brush.Style = vcl::bsClear;
        TRect bar = CaptionRect();
        for (const TRect& b : {RollButtonRect(), CloseButtonRect()})
            if (!rtl::IsRectEmpty(b)) bar.Right = std::min(bar.Right, b.Left);
        // Inset 4 pixels and centred in the bar; text taller than the bar starts at its top.
        c->TextRect(bar, 4, std::max(0, (std::min(fCaptionHeight, Height()) - c->TextHeight(Caption())) / 2), Caption());
        c->Brush.Style = vcl::bsSolid;
    }
    const auto centre = [](const TRect& r) { return rtl::Point((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); };
    const TRect roll = RollButtonRect();
    if (!rtl::IsRectEmpty(roll)) {
        const TPoint m = centre(roll);
        // Arm a fifth of the button width, at least 1: a bar of 24 gives 4.
        const int a = std::max(1, roll.Width() / 5);
        // Rolled up: points the way it opens; open: the way it closes.
        const bool vertical = fRollKind == rkRollVertical;
        const int dir = fRolled ? 1 : -1;
        // a+1 lines, each shorter at both ends and shifted half a step toward the tip, form a
        // triangle; dir sets the side the tip faces.
        for (int i = 0; i <= a; ++i) {
            if (vertical) {
                c->MoveTo(m.X - a + i, m.Y - dir * (a - i) / 2 + dir * a / 2);
                c->LineTo(m.X + a - i + 1, m.Y - dir * (a - i) / 2 + dir * a / 2);
            } else {
                c->MoveTo(m.X - dir * (a - i) / 2 + dir * a / 2, m.Y - a + i);
                c->LineTo(m.X - dir * (a - i) / 2 + dir * a / 2, m.Y + a - i + 1);
            }
        }
    }
    const TRect close = CloseButtonRect();
    if (!rtl::IsRectEmpty(close)) {
        const TPoint m = centre(close);
        const int a = std::max(1, close.Width() / 5);
        c->MoveTo(m.X - a, m.Y - a);
        c->LineTo(m.X + a + 1, m.Y + a + 1);
        c->MoveTo(m.X + a, m.Y - a);
        c->LineTo(m.X - a - 1, m.Y + a + 1);
    }
    // Runs last, so a handler draws over the panel's own picture.
    OnPaint(this);
}

} // namespace styled
